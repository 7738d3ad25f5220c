// Shared pieces of the `_KelModule` method files: borrowing the handle and the method bodies the
// class's method table binds.
#pragma once

#include <utility>

#include "core/source/source.h"
#include "facade/lib/module_value.h"
#include "py/classes.h"
#include "py/kel_module.h"
#include "py/object_ref.h"
#include "py/python.h"

namespace kelvane::py {

inline KelModuleHandle& handle_of(PyObject* self) { return held<KelModuleHandle>(self); }

// Runs `body` on the handle's module under a shared borrow of the handle.
template <class Body>
ObjectRef with_shared_module(PyObject* self, Body&& body) {
  KelModuleHandle& handle = handle_of(self);
  auto borrow = borrow_shared(handle.borrow);
  if (!borrow) return {};
  return std::forward<Body>(body)(static_cast<const facade::GeneralModule&>(handle.module));
}

// A new handle around `value` carrying the whole envelope of `source`.
ObjectRef derive_module_handle(const facade::GeneralModule& source, facade::ModuleValue value);

// The caller's bytes object as the content of a source, read where it lies: bytes are immutable,
// and the buffer keeps a reference to the object, let go under the interpreter lock whichever
// thread ends the buffer (nothing is let go once the interpreter has finished). `bytes` is the
// object's content.
core::ByteBuffer held_bytes(PyObject* object, std::string_view bytes);

// Cases read and written (kel_module_cases.cpp).
ObjectRef parse_path(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef parse_memory(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef emit_path(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef emit_memory(PyObject* self, PyObject* args, PyObject* kwargs);

// Module documents (kel_module_documents.cpp).
ObjectRef serialize_path(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef serialize_memory(PyObject* self);
ObjectRef deserialize_path(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef deserialize_memory(PyObject* self, PyObject* args, PyObject* kwargs);

// Time series and scenario sets (kel_module_collections.cpp).
ObjectRef from_time_series(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef from_scenario_set(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef time_series_len(PyObject* self);
ObjectRef time_series_points(PyObject* self);
ObjectRef time_series_get(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef scenario_entries(PyObject* self);
ObjectRef scenario_get(PyObject* self, PyObject* args, PyObject* kwargs);

// Network handles (kel_module_networks.cpp).
ObjectRef from_balanced_network(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef as_balanced_network(PyObject* self);
ObjectRef from_multiconductor_network(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef as_multiconductor_network(PyObject* self);

// Problem instances (kel_module_instances.cpp).
ObjectRef to_dc_pf_instance(PyObject* self);
ObjectRef to_ac_pf_instance(PyObject* self);
ObjectRef to_dc_opf_instance(PyObject* self);
ObjectRef to_ac_opf_instance(PyObject* self);
ObjectRef to_mc_ac_pf_instance(PyObject* self);
ObjectRef to_mc_ac_opf_instance(PyObject* self);
ObjectRef to_lindist3flow_pf_instance(PyObject* self);
ObjectRef to_lindist3flow_opf_instance(PyObject* self);
ObjectRef lindist3flow_metadata(PyObject* self);
ObjectRef balanced_calculation_network(PyObject* self);
ObjectRef multiconductor_calculation_network(PyObject* self);
ObjectRef ac_scuc_inputs(PyObject* self);

// The refusal every method of the handle shares once its module was taken away: raises ValueError
// "the module handle was consumed" and answers true; false, with nothing raised, otherwise.
bool refuse_consumed(const KelModuleHandle& handle);

// The balanced lowering (kel_module_lowering.cpp).
ObjectRef lower_to_balanced(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef lowering_readiness_json(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef operating_point_network(PyObject* self);
// Typed update batches (kel_module_updates.cpp).
ObjectRef apply_updates(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef apply_collection_updates(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef apply_bus_load_active_power(PyObject* self, PyObject* args, PyObject* kwargs);

// kel_module_solutions.cpp
ObjectRef calculation_solution_instance(PyObject* self);
ObjectRef ac_scuc_solution_termination(PyObject* self);
ObjectRef ac_scuc_solution_residuals(PyObject* self);
ObjectRef ac_scuc_solution_producer(PyObject* self);
ObjectRef ac_scuc_solution_network_outputs(PyObject* self);
ObjectRef ac_scuc_solution_device_outputs(PyObject* self);
ObjectRef ac_scuc_solution_objective(PyObject* self);
ObjectRef lindist3flow_limit_checks(PyObject* self);
ObjectRef lindist3flow_solution_values(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef lindist3flow_solution_objective(PyObject* self);
ObjectRef lindist3flow_solution_termination(PyObject* self);

}  // namespace kelvane::py
