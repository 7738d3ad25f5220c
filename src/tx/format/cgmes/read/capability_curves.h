// Reactive capability curves of machines and converters.
#pragma once

#include <optional>
#include <string_view>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/cgmes/read/store.h"
#include "tx/network/reactive_limits.h"

namespace kelvane::tx {

// The curve with that identity, expected of class `label` ("ReactiveCapabilityCurve" or
// "VsCapabilityCurve"); nothing when declined.
CaseResult<std::optional<ReactiveCapabilityCurve>> read_capability_curve(const CgmesObjectStore& store,
                                                                         std::string_view curve,
                                                                         std::string_view label,
                                                                         CgmesFindings& findings);

}  // namespace kelvane::tx
