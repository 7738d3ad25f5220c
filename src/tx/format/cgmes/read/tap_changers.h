// Ratio and phase tap changers: ratios and shifts at the current position, and the retained
// tap changer records.
#pragma once

#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/cgmes/read/store.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

CaseResult<std::vector<TapChanger>> map_tap_changers(const CgmesObjectStore& store, CgmesFindings& findings);

}  // namespace kelvane::tx
