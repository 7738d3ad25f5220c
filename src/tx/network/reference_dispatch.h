// Reference generators at zero output below their minimum, for writers whose peers take such a
// unit for one that is stopped.
#pragma once

#include <cstddef>
#include <string>

#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// A reference generator: in service and regulating voltage at a bus of kind REF. One at zero output
// (below 0.001 MW in magnitude) with a positive minimum, as a pandapower external grid with power
// limits reads, is a unit that PowSyBl's load flow takes for stopped: it drops its voltage control,
// and the reference bus no longer holds its voltage. The reference bus balances the active power
// whatever the unit states, so a write can state the minimum instead.
bool has_stopped_looking_reference_generator(const BalancedNetworkTables& network);

struct HeldReferences {
  std::size_t count = 0;
  std::string first;  // the first one: its uid in backquotes, or "at bus {n}" when it has none
};

// Sets the output of each such generator of `network` (a writer's working copy) to its minimum.
HeldReferences hold_reference_generators_at_minimum(BalancedNetwork& network);

// The writers' finding on them.
std::string reference_generators_note(const HeldReferences& held);

}  // namespace kelvane::tx
