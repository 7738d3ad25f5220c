// Text of 64-bit floats: one formatter with named variants, all built on the shortest round-trip digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane::core::json {

enum class FloatStyle : unsigned char {
  // Stored documents. Shortest round-trip digits; positional when the decimal exponent of the first
  // digit is in -5..15, an integral value ending ".0" (1.0, 1000000000000000.0, 0.00001, -0.0);
  // otherwise "d[.ddd]e±X" with the sign always written and no exponent padding (1e+16, 1.5e-7,
  // 5e-324). Non-finite values give NaN, Infinity, -Infinity (without quotes: the JSON writers quote
  // them).
  stored,
  // Numbers quoted in reader messages ("floating point `1.5`"): shortest round-trip digits, always
  // positional (1e300 is written out in full), ".0" appended when there is no point; NaN, inf, -inf.
  message,
  // Numbers inside library messages and notes ("got 0", "angle_bound_pad: -5"): shortest
  // round-trip digits, always positional, a whole value without a fraction (100, 0, -0,
  // 1000000000000000000000, 0.0000001); NaN, inf, -inf.
  plain,
  // Python representations of value objects: shortest round-trip digits; "d[.ddd]e[-]X" (1e16,
  // 2.5e-5, no plus sign, no padding) when the magnitude is at least 1e16 or below 1e-4 and not
  // zero, otherwise positional with a fraction (2.0, -0.0, 0.0001); NaN, inf, -inf.
  repr,
  // Numbers of GeoJSON documents: as `stored`, but the exponent carries a sign only when negative
  // (1e16, 1.2e-6, 2.0, -0.0, 0.00001); NaN, inf, -inf (the writers put null for those).
  geojson,
};

// Room enough for every variant's text.
inline constexpr size_t k_float_text_capacity = 360;

// Writes the text of `value` into `out` (at least k_float_text_capacity bytes); returns its length.
size_t format_float(double value, FloatStyle style, char* out) noexcept;
// Appends the text of `value` to `out`.
void append_float(std::string& out, double value, FloatStyle style);
// The text of `value`.
std::string float_text(double value, FloatStyle style);

// Appends the `stored` text of the double nearest a JSON number text that has a fraction or an
// exponent, straight from its digits and without building the double, and gives true; gives false
// and appends nothing when the text is not such a number or its digits alone cannot tell the text
// (more than 15 significant digits, a value of 1e308 or more or, other than zero, below 1e-307).
// With at most 15 significant digits in the normal range, the shortest round-trip digits of the
// nearest double are the text's own significant digits. When `as_written` is given and the text
// is its own stored text, it is set and nothing is appended.
bool append_stored_text_of_decimal(std::string& out, std::string_view number, bool* as_written = nullptr);

// Writes into `out` (at least k_float_text_capacity bytes) the `stored` text of the decimal of the
// `count` significant digits `digits` (1 to 17 of them, the first and the last not 0) whose first
// digit stands at the power of ten `exponent`, after a minus sign when `negative`; returns its
// length. The shortest round-trip digits of a double are laid out so.
size_t format_stored_digits(bool negative, const char* digits, int count, int exponent, char* out) noexcept;

}  // namespace kelvane::core::json
