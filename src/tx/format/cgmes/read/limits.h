// Operational limits: branch ratings, operational limit groups and voltage-level limits.
#pragma once

#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

CaseResult<std::vector<OperationalLimitGroup>> read_limit_groups(const CgmesReaderContext& context,
                                                                 CgmesRelease release, CgmesFindings& findings);

// Narrows the voltage levels' ranges by their voltage limits.
CaseResult<void> apply_voltage_limits(const CgmesObjectStore& store, CgmesRelease release,
                                      std::vector<VoltageLevel>& voltage_levels, CgmesFindings& findings);

}  // namespace kelvane::tx
