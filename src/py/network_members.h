// The members of `_BalancedNetwork` bound by the class's tables in network_classes.cpp: scalars,
// counts, topology, normalised copies and the representation (network_handle_members.cpp), and the
// record rows (network_rows.cpp).
//
// Every member reads the handle under a shared borrow (RuntimeError "Already mutably borrowed"
// while an exclusive holder exists) and never changes it.
#pragma once

#include <cstdint>
#include <utility>

#include "py/boundary.h"
#include "py/classes.h"
#include "py/network_classes.h"
#include "py/object_ref.h"
#include "py/python.h"

namespace kelvane::py {

// Runs `body` on the handle under a shared borrow, given back when the body returns.
template <class Body>
ObjectRef with_shared_network(PyObject* self, Body&& body) {
  BalancedNetworkHandle& handle = held<BalancedNetworkHandle>(self);
  auto borrow = borrow_shared(handle.borrow);
  if (!borrow) return {};
  return std::forward<Body>(body)(static_cast<const BalancedNetworkHandle&>(handle));
}

// --- Scalars and counts (network_handle_members.cpp) ---

ObjectRef network_name(PyObject* self);
ObjectRef network_base_mva(PyObject* self);
ObjectRef network_base_frequency(PyObject* self);
ObjectRef network_source_format(PyObject* self);

// The length of one element list of the network (a pointer to a list member of the tables).
template <auto List>
ObjectRef network_count(PyObject* self) {
  return with_shared_network(self, [](const BalancedNetworkHandle& handle) {
    return new_int(static_cast<std::uint64_t>((handle.inner.value().tables().*List).size()));
  });
}

// --- Topology on the calculation view (three-winding transformers expanded into stars) ---

ObjectRef network_is_radial(PyObject* self);
ObjectRef network_n_islands(PyObject* self);
ObjectRef network_reference_bus_index(PyObject* self);
ObjectRef network_reference_bus_indices(PyObject* self);
ObjectRef network_connectivity_report(PyObject* self);

// --- Normalised copies and the representation ---

ObjectRef network_to_normalized(PyObject* self);
ObjectRef network_to_normalized_with_options(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef network_repr(PyObject* self);

// --- Record rows (network_rows.cpp) ---

// Summary rows: fixed keys in a fixed order, floats passed through.
ObjectRef bus_rows(PyObject* self);
ObjectRef load_rows(PyObject* self);
ObjectRef shunt_rows(PyObject* self);
ObjectRef branch_rows(PyObject* self);
ObjectRef switch_rows(PyObject* self);
ObjectRef generator_rows(PyObject* self);
// Complete rows: the collection's member of the network's value tree (stored float convention).
ObjectRef static_var_compensator_rows(PyObject* self);
ObjectRef storage_rows(PyObject* self);
ObjectRef hvdc_rows(PyObject* self);
ObjectRef transformer_3w_rows(PyObject* self);
ObjectRef area_rows(PyObject* self);
// The detailed connectivity records as 28 lists of rows (plain float convention: a NaN or infinite
// float is None), or None when the network has none.
ObjectRef detailed_connectivity_rows(PyObject* self);

}  // namespace kelvane::py
