// The detailed connectivity of a CGMES read.
#include "tx/format/cgmes/read/detail.h"

namespace kelvane::tx {

CaseResult<DetailedConnectivity> build_detailed_connectivity(const CgmesReaderContext&, CgmesRelease,
                                                             std::vector<EquipmentReactiveLimits> reactive_limits) {
  DetailedConnectivity connectivity;
  connectivity.equipment_reactive_limits = std::move(reactive_limits);
  return connectivity;
}

}  // namespace kelvane::tx
