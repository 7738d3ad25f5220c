// Energy consumers as loads.
#pragma once

#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"

namespace kelvane::tx {

CaseResult<std::vector<Load>> map_energy_consumers(const CgmesReaderContext& context);

}  // namespace kelvane::tx
