// Switching devices between two buses.
#pragma once

#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"

namespace kelvane::tx {

CaseResult<std::vector<Switch>> map_switches(const CgmesReaderContext& context);

}  // namespace kelvane::tx
