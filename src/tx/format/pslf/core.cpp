// The PSLF .epc number rule.
#include "tx/format/pslf/core.h"

#include <cmath>

#include "tx/collect/number_text.h"

namespace kelvane::tx {

void append_epc_number(std::string& out, double value, bool& non_finite) {
  if (std::isfinite(value)) {
    append_message_float(out, value);
    return;
  }
  // The flag is set but never cleared here, so a caller can pass one flag through many values and
  // test it once.
  non_finite = true;
  if (std::isnan(value)) {
    out.push_back('0');
  } else {
    out.append(value > 0 ? "10000000000" : "-10000000000");
  }
}

}  // namespace kelvane::tx
