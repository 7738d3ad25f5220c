// Ratio and phase tap changers.
#include "tx/format/cgmes/read/tap_changers.h"

namespace kelvane::tx {

CaseResult<std::vector<TapChanger>> map_tap_changers(const CgmesObjectStore&, CgmesFindings&) {
  return std::vector<TapChanger>{};
}

}  // namespace kelvane::tx
