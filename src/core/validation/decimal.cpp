/*
 * Parses whole decimal text into 64-bit integers without a wider type or a wrapped sum. Both
 * parsers strip at most one sign and leave digits, range and empty text to one shared loop, so a
 * lone sign or a second one is refused there.
 */
#include "core/validation/decimal.h"

#include <limits>

namespace kelvane::core {
namespace {

// The digits as one unsigned value no larger than `limit`; nothing for an empty text, another
// character or a value past the limit.
std::optional<std::uint64_t> digits_value(std::string_view digits, std::uint64_t limit) noexcept {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the sum cannot wrap. With limit 9223372036854775807 and value
    // 922337203685477580, digit 7 passes (the quotient is 922337203685477580) and digit 8 is
    // refused (it is 922337203685477579).
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr auto k_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::optional<std::uint64_t> magnitude = digits_value(text, negative ? k_max + 1 : k_max);
  if (!magnitude) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(*magnitude);
  // A magnitude of 2^63 has no positive signed counterpart to negate, so the minimum is returned
  // by name.
  return *magnitude == k_max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return digits_value(text, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace kelvane::core
