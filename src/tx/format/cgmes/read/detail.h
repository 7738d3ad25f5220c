// The detailed connectivity of a CGMES read: containers, nodes, buses, terminals, switches, tap
// changers, limits, metadata and the DC network.
#pragma once

#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

CaseResult<DetailedConnectivity> build_detailed_connectivity(const CgmesReaderContext& context, CgmesRelease release,
                                                             std::vector<EquipmentReactiveLimits> reactive_limits);

}  // namespace kelvane::tx
