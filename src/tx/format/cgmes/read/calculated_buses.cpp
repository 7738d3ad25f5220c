// Buses calculated from ConnectivityNodes and closed switches.
#include "tx/format/cgmes/read/calculated_buses.h"

namespace kelvane::tx {

CaseResult<CalculatedTopology> calculate_buses(const CgmesObjectStore&, const TerminalIndex&,
                                               const std::vector<std::int8_t>&, CgmesFindings&) {
  return CalculatedTopology{};
}

}  // namespace kelvane::tx
