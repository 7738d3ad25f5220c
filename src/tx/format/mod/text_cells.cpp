#include "tx/format/mod/text_cells.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include <fast_float/fast_float.h>

namespace kelvane::tx {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// True when the text is digits with an optional fraction and an optional exponent, with at
// least one digit in the mantissa.
bool is_decimal(std::string_view text) noexcept {
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

// Powers of ten held exactly by a 64-bit float.
constexpr double k_exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Most cells are short decimals without an exponent ("115.0", "-0.0375", "1"). When every digit
// fits a 53-bit integer m and the fraction has at most 22 digits, m / 10^f is one correctly
// rounded division of two exact values: the correctly rounded number itself. Anything else
// (exponents, long mantissas, stray characters) gives nothing and takes the general road.
std::optional<double> plain_decimal(std::string_view body) noexcept {
  constexpr std::uint64_t k_exact_limit = std::uint64_t{1} << 53;
  std::uint64_t mantissa = 0;
  std::size_t fraction = 0;
  const bool plain = read_plain_decimal(body, fraction, [&mantissa](unsigned digit) {
    mantissa = mantissa * 10 + digit;
    return mantissa <= k_exact_limit;
  });
  if (!plain || fraction >= std::size(k_exact_powers_of_ten)) return std::nullopt;
  const double value = static_cast<double>(mantissa);
  return fraction == 0 ? value : value / k_exact_powers_of_ten[fraction];
}

}  // namespace

std::optional<double> parse_number_cell(std::string_view text) noexcept {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (const std::optional<double> plain = plain_decimal(body)) return negative ? -*plain : *plain;
  if (ascii_case_equal(body, "inf") || ascii_case_equal(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ascii_case_equal(body, "nan")) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }
  if (!is_decimal(body)) return std::nullopt;
  double value = 0.0;
  const auto result = fast_float::from_chars(body.data(), body.data() + body.size(), value);
  if (result.ptr != body.data() + body.size()) return std::nullopt;
  // Out-of-range results: fast_float reports them but stores the rounded value (an infinity for
  // overflow, zero for underflow), which is what the number rule wants.
  return negative ? -value : value;
}

}  // namespace kelvane::tx
