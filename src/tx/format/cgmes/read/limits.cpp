// Operational limits.
#include "tx/format/cgmes/read/limits.h"

namespace kelvane::tx {

CaseResult<std::vector<OperationalLimitGroup>> read_limit_groups(const CgmesReaderContext&, CgmesRelease,
                                                                 CgmesFindings&) {
  return std::vector<OperationalLimitGroup>{};
}
CaseResult<void> apply_voltage_limits(const CgmesObjectStore&, CgmesRelease, std::vector<VoltageLevel>&,
                                      CgmesFindings&) {
  return {};
}

}  // namespace kelvane::tx
