// Text cells of the case readers: the number rule of numeric cells.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/validation/text.h"

namespace kelvane::tx {

// White-space trimming and ASCII case comparison are the core text primitives.
using core::ascii_case_equal;
using core::trim_white_space;
using core::white_space_length_at;

// A numeric cell as a 64-bit float: an optional sign, then decimal digits with an optional
// fraction and exponent (at least one digit before the exponent: "1.", ".5" and "1e-3" pass,
// "." and "e5" do not), or "inf", "infinity" or "nan" in any letter case. Anything else,
// surrounding white space included, gives nothing. Decimal values are correctly rounded; a value
// beyond the float range reads as an infinity of its sign.
std::optional<double> parse_number_cell(std::string_view text) noexcept;

// Reads a plain decimal: digits with at most one '.' among them, at least one digit, and nothing
// else (no sign, no exponent). `digit` is handed the value of each digit in order and ends the
// reading by returning false; `fraction` is set to the number of digits after the point. True
// when the text is one and `digit` took every digit.
template <class Digit>
constexpr bool read_plain_decimal(std::string_view text, std::size_t& fraction, Digit&& digit) noexcept {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  while (i < text.size() && is_digit(text[i])) {
    if (!digit(static_cast<unsigned>(text[i] - '0'))) return false;
    ++i;
  }
  const std::size_t whole = i;
  fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      if (!digit(static_cast<unsigned>(text[i] - '0'))) return false;
      ++i, ++fraction;
    }
  }
  return whole + fraction != 0 && i == text.size();
}

}  // namespace kelvane::tx
