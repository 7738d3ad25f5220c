// Energy consumers as loads.
#include "tx/format/cgmes/read/consumers.h"

namespace kelvane::tx {

CaseResult<std::vector<Load>> map_energy_consumers(const CgmesReaderContext&) { return std::vector<Load>{}; }

}  // namespace kelvane::tx
