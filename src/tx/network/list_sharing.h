// Sharing of equal element lists between networks (many scenarios over one grid).
#pragma once

#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// For each of the eleven element lists, in order buses .. areas: when the target's list is equal,
// element for element, to the reference's (record equality: a NaN equals nothing, -0.0 equals
// +0.0), the target gives up its list and shares the reference's instead. Lists already shared are
// not compared; comparison stops at the first difference. The target's body is made private only
// when at least one list becomes shared; name, bases, metadata, generated uids, detailed
// connectivity and solver settings stay the target's own. Never fails.
void share_equal_lists(BalancedNetwork& target, const BalancedNetwork& reference);

}  // namespace kelvane::tx
