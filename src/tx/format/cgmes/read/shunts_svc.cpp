// Shunt compensators, static var compensators and equivalent injections.
#include "tx/format/cgmes/read/shunts_svc.h"

namespace kelvane::tx {

CaseResult<std::vector<Shunt>> map_shunt_compensators(const CgmesReaderContext&) { return std::vector<Shunt>{}; }
CaseResult<std::vector<StaticVarCompensator>> map_static_var_compensators(const CgmesReaderContext&) {
  return std::vector<StaticVarCompensator>{};
}
CaseResult<void> map_equivalent_injections(const CgmesReaderContext&, std::vector<Load>&, std::vector<Generator>&) {
  return {};
}

}  // namespace kelvane::tx
