// Numbers in transmission messages: the plain style of the one float formatter.
#include "tx/collect/number_text.h"

#include "core/json/float_text.h"

namespace kelvane::tx {

void append_message_float(std::string& out, double value) {
  core::json::append_float(out, value, core::json::FloatStyle::plain);
}

std::string message_float(double value) { return core::json::float_text(value, core::json::FloatStyle::plain); }

}  // namespace kelvane::tx
