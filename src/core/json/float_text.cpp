// Float text: shortest round-trip digits from std::to_chars, laid out per variant.
#include "core/json/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvane::core::json {
namespace {

// Significant digits as the layouts read them, wherever they are kept.
struct DigitView {
  const char* digits;
  int count;
  int exponent;  // decimal exponent of the first digit
};

struct Digits {
  char digits[20];
  int count = 0;
  int exponent = 0;  // decimal exponent of the first digit
  operator DigitView() const noexcept { return DigitView{digits, count, exponent}; }
};

// Shortest digits of a finite, non-zero magnitude.
Digits shortest_digits(double magnitude) noexcept {
  // A whole magnitude below 2^53 is held exactly and every double near it is at least a half away,
  // so its shortest digits are its own without their trailing zeros; they come from the integer.
  if (magnitude < 9007199254740992.0) {
    const auto whole = static_cast<std::uint64_t>(magnitude);
    if (static_cast<double>(whole) == magnitude) {
      Digits out;
      const auto result = std::to_chars(out.digits, out.digits + sizeof out.digits, whole);
      out.count = static_cast<int>(result.ptr - out.digits);
      out.exponent = out.count - 1;
      while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
      return out;
    }
  }
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  Digits out;
  const char* p = buffer;
  const char* end = result.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.') out.digits[out.count++] = *p;
    ++p;
  }
  // Drop trailing zeros (to_chars gives none for shortest output; kept for safety).
  while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
  if (p < end) {
    ++p;  // 'e'
    bool negative = *p == '-';
    ++p;
    int exponent = 0;
    while (p < end) exponent = exponent * 10 + (*p++ - '0');
    out.exponent = negative ? -exponent : exponent;
  }
  return out;
}

char* put(char* out, const char* text, size_t length) noexcept {
  std::memcpy(out, text, length);
  return out + length;
}

char* put_zeros(char* out, int count) noexcept {
  for (int i = 0; i < count; ++i) *out++ = '0';
  return out;
}

// Positional layout of the digits; a whole value ends ".0" when `whole_fraction` is set.
char* positional(char* out, const DigitView& d, bool whole_fraction) noexcept {
  if (d.exponent >= 0) {
    const int units = d.exponent + 1;
    if (d.count > units) {
      out = put(out, d.digits, static_cast<size_t>(units));
      *out++ = '.';
      out = put(out, d.digits + units, static_cast<size_t>(d.count - units));
    } else {
      out = put(out, d.digits, static_cast<size_t>(d.count));
      out = put_zeros(out, units - d.count);
      if (whole_fraction) out = put(out, ".0", 2);
    }
  } else {
    out = put(out, "0.", 2);
    out = put_zeros(out, -d.exponent - 1);
    out = put(out, d.digits, static_cast<size_t>(d.count));
  }
  return out;
}

// "d[.ddd]e" and the exponent, its sign written always (stored) or only when negative (repr).
char* scientific(char* out, const DigitView& d, bool plus_sign) noexcept {
  *out++ = d.digits[0];
  if (d.count > 1) {
    *out++ = '.';
    out = put(out, d.digits + 1, static_cast<size_t>(d.count - 1));
  }
  *out++ = 'e';
  if (d.exponent < 0) {
    *out++ = '-';
  } else if (plus_sign) {
    *out++ = '+';
  }
  auto result = std::to_chars(out, out + 4, d.exponent < 0 ? -d.exponent : d.exponent);
  return result.ptr;
}

// The layout of the `stored` variant.
char* stored_layout(char* out, const DigitView& d) noexcept {
  return (d.exponent >= -5 && d.exponent <= 15) ? positional(out, d, true) : scientific(out, d, true);
}

constexpr bool is_decimal_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

size_t format_float(double value, FloatStyle style, char* out) noexcept {
  char* start = out;
  if (std::isnan(value)) return static_cast<size_t>(put(out, "NaN", 3) - start);
  if (std::isinf(value)) {
    if (style == FloatStyle::stored) {
      return value < 0 ? static_cast<size_t>(put(out, "-Infinity", 9) - start)
                       : static_cast<size_t>(put(out, "Infinity", 8) - start);
    }
    return value < 0 ? static_cast<size_t>(put(out, "-inf", 4) - start)
                     : static_cast<size_t>(put(out, "inf", 3) - start);
  }
  if (std::signbit(value)) *out++ = '-';
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out = style == FloatStyle::plain ? put(out, "0", 1) : put(out, "0.0", 3);
    return static_cast<size_t>(out - start);
  }
  const Digits d = shortest_digits(magnitude);
  switch (style) {
    case FloatStyle::stored:
      out = stored_layout(out, d);
      break;
    case FloatStyle::geojson:
      out = (d.exponent >= -5 && d.exponent <= 15) ? positional(out, d, true) : scientific(out, d, false);
      break;
    case FloatStyle::message:
      out = positional(out, d, true);
      break;
    case FloatStyle::plain:
      out = positional(out, d, false);
      break;
    case FloatStyle::repr:
      out = (magnitude >= 1e16 || magnitude < 1e-4) ? scientific(out, d, false) : positional(out, d, true);
      break;
  }
  return static_cast<size_t>(out - start);
}

void append_float(std::string& out, double value, FloatStyle style) {
  char buffer[k_float_text_capacity];
  out.append(buffer, format_float(value, style, buffer));
}

std::string float_text(double value, FloatStyle style) {
  std::string out;
  append_float(out, value, style);
  return out;
}

bool append_stored_text_of_decimal(std::string& out, std::string_view number, bool* as_written) {
  const char* p = number.data();
  const char* const end = p + number.size();
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  // The digits of the whole part and the fraction, side by side; longer texts are left to the
  // conversion.
  char all[40];
  int count = 0;
  const char* const whole = p;
  while (p < end && is_decimal_digit(*p)) {
    if (count == 40) return false;
    all[count++] = *p++;
  }
  const int whole_digits = count;
  // The whole part is "0" or has no leading zero.
  if (whole_digits == 0 || (whole_digits > 1 && *whole == '0')) return false;
  bool fraction = false;
  if (p < end && *p == '.') {
    const char* const fraction_at = ++p;
    while (p < end && is_decimal_digit(*p)) {
      if (count == 40) return false;
      all[count++] = *p++;
    }
    if (p == fraction_at) return false;
    fraction = true;
  }
  int stated = 0;
  bool exponent = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    exponent = true;
    ++p;
    bool negative_exponent = false;
    if (p < end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
    const char* const digits = p;
    // Larger exponents than four digits are left to the conversion.
    while (p < end && is_decimal_digit(*p) && p - digits < 4) stated = stated * 10 + (*p++ - '0');
    if (p == digits) return false;
    if (negative_exponent) stated = -stated;
  }
  if (p != end || (!fraction && !exponent)) return false;

  int first = 0;
  while (first < count && all[first] == '0') ++first;
  if (first == count) {
    // Zero, signed as written.
    out += negative ? "-0.0" : "0.0";
    return true;
  }
  int last = count - 1;
  while (all[last] == '0') --last;
  if (last - first >= 15) return false;
  const int first_exponent = whole_digits - 1 - first + stated;
  if (first_exponent < -307 || first_exponent > 307) return false;
  // Positional text without an exponent is mostly its own stored text already: no zero after the
  // last significant digit but the one of ".0".
  if (!exponent && first_exponent >= -5 && first_exponent <= 15 &&
      (last == count - 1 || (last < whole_digits && count == whole_digits + 1))) {
    if (as_written != nullptr) {
      *as_written = true;
    } else {
      out += number;
    }
    return true;
  }
  char buffer[k_float_text_capacity];
  out.append(buffer, format_stored_digits(negative, all + first, last - first + 1, first_exponent, buffer));
  return true;
}

size_t format_stored_digits(bool negative, const char* digits, int count, int exponent, char* out) noexcept {
  char* at = out;
  if (negative) *at++ = '-';
  at = stored_layout(at, DigitView{digits, count, exponent});
  return static_cast<size_t>(at - out);
}

}  // namespace kelvane::core::json
