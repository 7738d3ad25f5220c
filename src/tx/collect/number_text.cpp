#include "tx/collect/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kelvane::tx {

void append_message_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // The fixed form of the shortest round-trip digits is at most 1 sign + 309 integer digits,
  // or "0." + 323 zeros + 17 digits for the smallest subnormals.
  char digits[400];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  if (error == std::errc{}) out.append(digits, end);
}

std::string message_float(double value) {
  std::string out;
  append_message_float(out, value);
  return out;
}

}  // namespace kelvane::tx
