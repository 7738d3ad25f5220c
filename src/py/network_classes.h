// The content of the two network handle classes.
#pragma once

#include "py/classes.h"

namespace kelvane::py {

// A `_BalancedNetwork`: the shared network with the envelope records of its module and the cached
// index, and the borrow counter. The network model has not landed yet, so only the counter exists.
struct BalancedNetworkHandle {
  BorrowCounter borrow;
};

// A `_MulticonductorNetwork`: the shared network with the envelope records of its module.
struct MulticonductorNetworkHandle {};

}  // namespace kelvane::py
