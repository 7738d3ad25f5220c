// How distribution values appear inside messages: number-evaluation errors, prime movers, winding
// connections, lists, and the include refusal payload.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dist/model/records.h"

namespace kelvane::dist {

// A failure of the OpenDSS number evaluator.
struct DssNumberEvaluationError {
  enum class Kind : std::uint8_t { not_a_number, bad_rpn_token };
  Kind kind = Kind::not_a_number;
  std::string value;       // the value text, or the offending token
  std::string expression;  // the whole expression (bad_rpn_token)
};
// "`{value}` is not a number", "bad RPN token `{token}` in `{expression}`".
std::string dss_number_error_text(const DssNumberEvaluationError& error);

// "Pv", "Battery", "Generic", "Statcom", "Dstatcom".
std::string_view prime_mover_display(DistPrimeMover mover) noexcept;
// "Wye", "Delta".
std::string_view winding_connection_display(WindingConnection connection) noexcept;
// "[Wye, Delta]".
std::string winding_connection_list(std::span<const WindingConnection> connections);

// ["a", "b\"c"]: each text in double quotes with backslash escapes.
std::string quoted_text_list(std::span<const std::string> items);
// [1, 2]: counts or positions in decimal.
std::string number_list(std::span<const std::uint64_t> items);

// The payload of an include refused by the containment rules: its text is its message, its debug
// form `Containment("message")`.
struct Containment {
  std::string message;
};
std::string containment_debug(const Containment& containment);

}  // namespace kelvane::dist
