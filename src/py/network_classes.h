// The content of the two network handle classes and the making of `_BalancedNetwork` objects.
#pragma once

#include <utility>

#include "facade/lib/module_value.h"
#include "py/classes.h"
#include "py/object_ref.h"
#include "tx/indexed/index_core.h"

namespace kelvane::py {

// A `_BalancedNetwork`: the shared network with the envelope records of the module it was taken
// from (`inner`), its index built once, and the borrow counter.
struct BalancedNetworkHandle {
  BalancedNetworkHandle(facade::BalancedNetworkModule inner, tx::IndexCore index)
      : inner(std::move(inner)), index(std::move(index)) {}

  facade::BalancedNetworkModule inner;
  tx::IndexCore index;
  BorrowCounter borrow;
};

// A `_MulticonductorNetwork`: the multiconductor network model has not landed yet, so the class
// exists without instances.
struct MulticonductorNetworkHandle {};

// A new `_BalancedNetwork` holding the record and its index, with a free borrow counter.
ObjectRef new_balanced_network_object(facade::BalancedNetworkModule inner, tx::IndexCore index);

}  // namespace kelvane::py
