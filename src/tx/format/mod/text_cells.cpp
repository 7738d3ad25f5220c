#include "tx/format/mod/text_cells.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include <fast_float/fast_float.h>

namespace kelvane::tx {
namespace {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the well-formed UTF-8 character starting at `at`; nothing when it is not one.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return std::nullopt;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair{value, length};
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) noexcept {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    const std::size_t at = end - length;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    auto decoded = decode_at(text, at);
    if (decoded && decoded->second == length && is_white_space(decoded->first)) return length;
    return 0;
  }
  return 0;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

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
  std::size_t i = 0;
  std::size_t digits = 0;
  std::size_t fraction = 0;
  while (i < body.size() && is_digit(body[i])) {
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(body[i] - '0');
    if (mantissa > k_exact_limit) return std::nullopt;
    ++i, ++digits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(body[i] - '0');
      if (mantissa > k_exact_limit) return std::nullopt;
      ++i, ++digits, ++fraction;
    }
  }
  if (digits == 0 || i != body.size() || fraction >= std::size(k_exact_powers_of_ten)) return std::nullopt;
  const double value = static_cast<double>(mantissa);
  return fraction == 0 ? value : value / k_exact_powers_of_ten[fraction];
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  // Fast path: ASCII at both ends, where white space is tab to carriage return and space.
  const auto ascii_space = [](unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; };
  std::size_t head = 0;
  while (head < text.size() && ascii_space(static_cast<unsigned char>(text[head]))) ++head;
  std::size_t tail = text.size();
  while (tail > head && ascii_space(static_cast<unsigned char>(text[tail - 1]))) --tail;
  if ((head == tail) || (static_cast<unsigned char>(text[head]) < 0x80 && static_cast<unsigned char>(text[tail - 1]) < 0x80)) {
    return text.substr(head, tail - head);
  }
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decode_at(text, begin);
    if (!decoded || !is_white_space(decoded->first)) break;
    begin += decoded->second;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

bool ascii_case_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::size_t white_space_length_at(std::string_view text, std::size_t at) noexcept {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return (lead >= 0x09 && lead <= 0x0D) || lead == 0x20 ? 1 : 0;
  auto decoded = decode_at(text, at);
  return decoded && is_white_space(decoded->first) ? decoded->second : 0;
}

std::optional<double> parse_number_cell(std::string_view text) noexcept {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (const std::optional<double> plain = plain_decimal(body)) return negative ? -*plain : *plain;
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) {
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
