// Switching devices between two buses.
#include "tx/format/cgmes/read/switches.h"

namespace kelvane::tx {

CaseResult<std::vector<Switch>> map_switches(const CgmesReaderContext&) { return std::vector<Switch>{}; }

}  // namespace kelvane::tx
