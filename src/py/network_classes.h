// The content of the two network handle classes and the making of `_BalancedNetwork` objects.
#pragma once

#include <utility>
#include <vector>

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

// A `_MulticonductorNetwork`: the shared network with the envelope records of the module it was
// taken from. Immutable: no method changes the module or the network, so no borrow state.
struct MulticonductorNetworkHandle {
  explicit MulticonductorNetworkHandle(facade::MulticonductorNetworkModule inner) : inner(std::move(inner)) {}

  facade::MulticonductorNetworkModule inner;
};

// A new `_MulticonductorNetwork` holding the module.
ObjectRef new_multiconductor_network_object(facade::MulticonductorNetworkModule inner);

// The methods and representation of `_MulticonductorNetwork` (multiconductor_network_members.cpp).
extern PyMethodDef multiconductor_network_methods[];
ObjectRef multiconductor_network_repr(PyObject* self);

// The state of a network handle derived from a new network (normalised, placed) of the handle
// whose module is `source`: a fresh envelope carrying the descriptors of the sources that the
// carried diagnostics' spans name (no retained source, source map, history or extensions); then
// `source`'s diagnostics followed by `notes`, inserted one by one under the module's rules (one
// refused is dropped); a diagnostic whose target does not resolve in the new network loses only
// its target. With the network as value and its index.
struct DerivedNetworkState {
  facade::BalancedNetworkModule module;
  tx::IndexCore index;
};
DerivedNetworkState derived_network_state(const facade::BalancedNetworkModule& source, tx::BalancedNetwork network,
                                          std::vector<core::Diagnostic> notes);

// A new `_BalancedNetwork` holding the record and its index, with a free borrow counter.
ObjectRef new_balanced_network_object(facade::BalancedNetworkModule inner, tx::IndexCore index);

}  // namespace kelvane::py
