// Text cells of the case readers: white-space trimming and the number rule of numeric cells.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvane::tx {

// The text without leading and trailing Unicode white space (the White_Space characters:
// tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000). Bytes that are not well-formed UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view text) noexcept;

// The byte length of the white-space character (as above) that starts at `at`, or 0 when the
// character there is not one (or is not well-formed UTF-8). Precondition: `at` < size.
std::size_t white_space_length_at(std::string_view text, std::size_t at) noexcept;

// Whether the two texts are equal when ASCII letters are compared without case.
bool ascii_case_equal(std::string_view a, std::string_view b) noexcept;

// A numeric cell as a 64-bit float: an optional sign, then decimal digits with an optional
// fraction and exponent (at least one digit before the exponent: "1.", ".5" and "1e-3" pass,
// "." and "e5" do not), or "inf", "infinity" or "nan" in any letter case. Anything else,
// surrounding white space included, gives nothing. Decimal values are correctly rounded; a value
// beyond the float range reads as an infinity of its sign.
std::optional<double> parse_number_cell(std::string_view text) noexcept;

}  // namespace kelvane::tx
