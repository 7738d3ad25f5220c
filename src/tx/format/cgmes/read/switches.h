// Switching devices between two buses.
#pragma once

#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"

namespace kelvane::tx {

// Every switching device (class by class: Breaker, Disconnector, LoadBreakSwitch, Switch, Fuse,
// Jumper, GroundDisconnector, DisconnectingCircuitBreaker; each in load order) whose two terminals
// lie on two different buses, as a switch with its position and rated current. Devices inside one
// bus are counted in one VALUE_APPROXIMATED note; devices without two buses are left out.
CaseResult<std::vector<Switch>> map_switches(const CgmesReaderContext& context);

}  // namespace kelvane::tx
