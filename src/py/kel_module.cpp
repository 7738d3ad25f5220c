// `_KelModule`: the class, its copy, representation, type name and diagnostics, and the method
// table that binds the bodies of the other `kel_module_*.cpp` files.
#include "py/kel_module.h"

#include <string>

#include "facade/lib/payload.h"
#include "py/boundary.h"
#include "py/class_families.h"
#include "py/classes.h"
#include "py/diagnostic_classes.h"
#include "py/errors.h"
#include "py/kel_module_internal.h"

namespace kelvane::py {
namespace {

using facade::GeneralModule;
using facade::ModuleValue;

// --- _copy(), __repr__, _type_name, diagnostics ---

ObjectRef copy_module(PyObject* self) {
  // `new_module_handle` takes an rvalue, and the borrowed module must stay with its handle, so a
  // temporary copy is made while the shared borrow lasts. The new handle starts with its own
  // borrow counter and with `consumed` false, whatever the state of the source handle.
  return with_shared_module(self, [](const GeneralModule& module) { return new_module_handle(GeneralModule{module}); });
}

// Builds the text from the type name and two counts; the value's contents are not printed. A
// module with two diagnostics and one history entry gives `KelModule(value=<type name>,
// diagnostics=2, history=1)`. The text says `KelModule`, the public wrapper's name, although this
// class is registered as `_KelModule`.
ObjectRef module_repr(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) {
    std::string text = "KelModule(value=";
    text += facade::type_name(module.value());
    text += ", diagnostics=" + std::to_string(module.diagnostics().size());
    text += ", history=" + std::to_string(module.envelope().history().size()) + ")";
    return new_str(text);
  });
}

// Uses the same `facade::type_name` call as `module_repr`, so the property and the `value=` part
// of the representation agree.
ObjectRef module_type_name(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) { return new_str(facade::type_name(module.value())); });
}

// Converts the list whose size `module_repr` prints as `diagnostics=`. The conversion runs inside
// the callback because the reference to the module's diagnostics holds only while the handle is
// borrowed.
ObjectRef module_diagnostics(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) { return diagnostics_to_py_list(module.diagnostics()); });
}

// --- Tables ---

constexpr auto k_static = METH_VARARGS | METH_KEYWORDS | METH_STATIC;
// For instance methods: the interpreter passes the handle as `self`. Under `k_static` it passes
// null there instead, which is why bodies such as `parse_path` and `from_time_series` leave their
// first parameter unnamed and must not use it.
constexpr auto k_with_arguments = METH_VARARGS | METH_KEYWORDS;

// The flags of an entry decide how the interpreter calls its pointer, so `noargs_method` goes with
// `METH_NOARGS` and `call_method` with the two flag sets above; a mismatch would compile and fail
// at the call. In each docstring the part before `--` becomes `__text_signature__` and the rest
// `__doc__`. That signature is only text: the names a call accepts come from the method's
// `ArgumentSpec`, so a renamed parameter must be changed in both. The class keeps pointers into
// this array, so it needs static storage, and the null entry marks its end.
PyMethodDef kel_module_methods[] = {
    {"_copy", noargs_method<&copy_module>(), METH_NOARGS,
     "_copy($self)\n--\n\nClone this owner rooted module without serializing its value."},
    {"_parse_path", call_method<&parse_path>(), k_static,
     "_parse_path(path, format=None, *, include_root=None)\n--\n\nPrivate path acquisition used by the public `parse` function."},
    {"_parse_memory", call_method<&parse_memory>(), k_static,
     "_parse_memory(data, name, format=None, *, include_root=None)\n--\n\nPrivate memory acquisition used for bytes-like and file-like "
     "sources."},
    {"_emit_path", call_method<&emit_path>(), k_with_arguments, "_emit_path($self, format, path)\n--\n\n"},
    {"_emit_memory", call_method<&emit_memory>(), k_with_arguments, "_emit_memory($self, format)\n--\n\n"},
    {"_serialize_path", call_method<&serialize_path>(), k_with_arguments, "_serialize_path($self, path)\n--\n\n"},
    {"_serialize_memory", noargs_method<&serialize_memory>(), METH_NOARGS, "_serialize_memory($self)\n--\n\n"},
    {"_deserialize_path", call_method<&deserialize_path>(), k_static, "_deserialize_path(path)\n--\n\n"},
    {"_deserialize_memory", call_method<&deserialize_memory>(), k_static, "_deserialize_memory(data)\n--\n\n"},
    {"_from_time_series", call_method<&from_time_series>(), k_static,
     "_from_time_series(values, time_points)\n--\n\nConstruct one typed time series from owner rooted Kelvane values."},
    {"_from_scenario_set", call_method<&from_scenario_set>(), k_static,
     "_from_scenario_set(values, ids, probabilities=None)\n--\n\n"
     "Construct one typed scenario set from owner rooted Kelvane values."},
    {"_time_series_len", noargs_method<&time_series_len>(), METH_NOARGS, "_time_series_len($self)\n--\n\n"},
    {"_time_series_points", noargs_method<&time_series_points>(), METH_NOARGS, "_time_series_points($self)\n--\n\n"},
    {"_time_series_get", call_method<&time_series_get>(), k_with_arguments, "_time_series_get($self, index)\n--\n\n"},
    {"_scenario_entries", noargs_method<&scenario_entries>(), METH_NOARGS, "_scenario_entries($self)\n--\n\n"},
    {"_scenario_get", call_method<&scenario_get>(), k_with_arguments, "_scenario_get($self, id)\n--\n\n"},
    {"from_balanced_network", call_method<&from_balanced_network>(), k_static,
     "from_balanced_network(network)\n--\n\n"
     "Wrap an existing balanced network value in a module without serializing\n"
     "or reparsing it. Common records and retained source remain attached."},
    {"as_balanced_network", noargs_method<&as_balanced_network>(), METH_NOARGS,
     "as_balanced_network($self)\n--\n\nThe balanced network value as a network handle (cheap table share)."},
    {"from_multiconductor_network", call_method<&from_multiconductor_network>(), k_static,
     "from_multiconductor_network(network)\n--\n\n"
     "Wrap an existing multiconductor network value in a module without serializing\n"
     "or reparsing it. Common records and retained source remain attached."},
    {"as_multiconductor_network", noargs_method<&as_multiconductor_network>(), METH_NOARGS,
     "as_multiconductor_network($self)\n--\n\nThe multiconductor network value as a network handle (cheap table "
     "share)."},
    {"_to_dc_pf_instance", noargs_method<&to_dc_pf_instance>(), METH_NOARGS, "_to_dc_pf_instance($self)\n--\n\n"},
    {"_to_ac_pf_instance", noargs_method<&to_ac_pf_instance>(), METH_NOARGS, "_to_ac_pf_instance($self)\n--\n\n"},
    {"_to_dc_opf_instance", noargs_method<&to_dc_opf_instance>(), METH_NOARGS, "_to_dc_opf_instance($self)\n--\n\n"},
    {"_to_ac_opf_instance", noargs_method<&to_ac_opf_instance>(), METH_NOARGS, "_to_ac_opf_instance($self)\n--\n\n"},
    {"_to_mc_ac_pf_instance", noargs_method<&to_mc_ac_pf_instance>(), METH_NOARGS,
     "_to_mc_ac_pf_instance($self)\n--\n\n"},
    {"_to_mc_ac_opf_instance", noargs_method<&to_mc_ac_opf_instance>(), METH_NOARGS,
     "_to_mc_ac_opf_instance($self)\n--\n\n"},
    {"_to_lindist3flow_pf_instance", noargs_method<&to_lindist3flow_pf_instance>(), METH_NOARGS,
     "_to_lindist3flow_pf_instance($self)\n--\n\n"},
    {"_to_lindist3flow_opf_instance", noargs_method<&to_lindist3flow_opf_instance>(), METH_NOARGS,
     "_to_lindist3flow_opf_instance($self)\n--\n\n"},
    {"_balanced_calculation_network", noargs_method<&balanced_calculation_network>(), METH_NOARGS,
     "_balanced_calculation_network($self)\n--\n\n"
     "The balanced network shared by a balanced calculation instance or\n"
     "solution. `BalancedNetwork::clone` only retains its copy on write\n"
     "tables; it does not copy them."},
    {"_multiconductor_calculation_network", noargs_method<&multiconductor_calculation_network>(), METH_NOARGS,
     "_multiconductor_calculation_network($self)\n--\n\n"
     "The multiconductor network shared by a multiconductor calculation\n"
     "instance or solution."},
    {"_ac_scuc_inputs", noargs_method<&ac_scuc_inputs>(), METH_NOARGS,
     "_ac_scuc_inputs($self)\n--\n\n"
     "The source neutral scheduling, reserve, and contingency inputs of an\n"
     "AC security constrained unit commitment instance."},
    {"_lindist3flow_metadata", noargs_method<&lindist3flow_metadata>(), METH_NOARGS,
     "_lindist3flow_metadata($self)\n--\n\n"},
    {"lower_to_balanced", call_method<&lower_to_balanced>(), k_with_arguments,
     "lower_to_balanced($self, base_mva=100.0)\n--\n\n"
     "Lower the multiconductor value to a balanced network. Common records carry\n"
     "over, retained source is severed after the kind-changing pass, and the pass\n"
     "appends its findings and one transform history entry; on refusal the handle\n"
     "keeps its module."},
    {"lowering_readiness_json", call_method<&lowering_readiness_json>(), k_with_arguments,
     "lowering_readiness_json($self, base_mva=100.0)\n--\n\n"
     "Readiness of the multiconductor value for the balanced lowering as JSON,\n"
     "the inspect half of the transformation."},
    {"_operating_point_network", noargs_method<&operating_point_network>(), METH_NOARGS,
     "_operating_point_network($self)\n--\n\n"
     "The balanced network a balanced operating point states."},
    {"_apply_updates", call_method<&apply_updates>(), k_with_arguments,
     "_apply_updates($self, updates)\n--\n\nValidate and apply one homogeneous batch of typed updates atomically."},
    {"_apply_collection_updates", call_method<&apply_collection_updates>(), k_with_arguments,
     "_apply_collection_updates($self, updates, *, time_index=None, scenario_id=None)\n--\n\n"
     "Apply updates to one collection entry while retaining the collection."},
    {"_apply_bus_load_active_power", call_method<&apply_bus_load_active_power>(), k_with_arguments,
     "_apply_bus_load_active_power($self, bus_id, total, *, allocation=\"proportional_to_current_active_power\")"
     "\n--\n\nReplace one bus's aggregate active demand through a named allocation\nrule owned by Kelvane."},
    {"_calculation_solution_instance", noargs_method<&calculation_solution_instance>(), METH_NOARGS,
     "_calculation_solution_instance($self)\n--\n\nThe exact typed instance solved by a calculation solution."},
    {"_ac_scuc_solution_termination", noargs_method<&ac_scuc_solution_termination>(), METH_NOARGS,
     "_ac_scuc_solution_termination($self)\n--\n\nHow an AC security constrained unit commitment calculation ended."},
    {"_ac_scuc_solution_residuals", noargs_method<&ac_scuc_solution_residuals>(), METH_NOARGS,
     "_ac_scuc_solution_residuals($self)\n--\n\nNumerical residuals reported with an AC SCUC solution."},
    {"_ac_scuc_solution_producer", noargs_method<&ac_scuc_solution_producer>(), METH_NOARGS,
     "_ac_scuc_solution_producer($self)\n--\n\nProducer or solver identity recorded with an AC SCUC solution."},
    {"_ac_scuc_solution_network_outputs", noargs_method<&ac_scuc_solution_network_outputs>(), METH_NOARGS,
     "_ac_scuc_solution_network_outputs($self)\n--\n\nPer interval network outputs from an AC SCUC solution."},
    {"_ac_scuc_solution_device_outputs", noargs_method<&ac_scuc_solution_device_outputs>(), METH_NOARGS,
     "_ac_scuc_solution_device_outputs($self)\n--\n\nPer interval dispatchable device outputs from an AC SCUC "
     "solution."},
    {"_ac_scuc_solution_objective", noargs_method<&ac_scuc_solution_objective>(), METH_NOARGS,
     "_ac_scuc_solution_objective($self)\n--\n\nObjective value reported with an AC SCUC solution."},
    {"_lindist3flow_limit_checks", noargs_method<&lindist3flow_limit_checks>(), METH_NOARGS,
     "_lindist3flow_limit_checks($self)\n--\n\n"},
    {"_lindist3flow_solution_values", call_method<&lindist3flow_solution_values>(), k_with_arguments,
     "_lindist3flow_solution_values($self, quantity)\n--\n\n"},
    {"_lindist3flow_solution_objective", noargs_method<&lindist3flow_solution_objective>(), METH_NOARGS,
     "_lindist3flow_solution_objective($self)\n--\n\n"},
    {"_lindist3flow_solution_termination", noargs_method<&lindist3flow_solution_termination>(), METH_NOARGS,
     "_lindist3flow_solution_termination($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Both entries have a null setter, so assigning to either attribute raises `AttributeError`. As
// with the method table, the class's descriptors point into this array, and the null name ends it.
PyGetSetDef kel_module_getters[] = {
    {"_type_name", &getter_entry<&module_type_name>, nullptr,
     "Canonical structural type name; the wrapper exposes it as\n`KelModule.type_name`.", nullptr},
    {"diagnostics", &getter_entry<&module_diagnostics>, nullptr, "The module's diagnostics, in encounter order.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Slot functions travel as `void*`, so the compiler does not check them against the signature each
// slot expects. `Py_tp_new` has to be filled: a class without it inherits the one of `object`,
// which would hand Python an instance whose `KelModuleHandle` was never constructed. The
// deallocator is instantiated for the same handle type that `new_module_handle` builds, and the
// two must change together. The entry with slot number 0 ends the list.
PyType_Slot kel_module_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<KelModuleHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&module_repr>)},
    {Py_tp_methods, kel_module_methods},
    {Py_tp_getset, kel_module_getters},
    {0, nullptr},
};
// The part of the name before the last dot becomes the class's `__module__`, here
// `kelvane._kelvane`, and the rest its `__name__`. The handle type given here must be the one used
// by the deallocator slot and by `new_instance`.
PyType_Spec kel_module_spec = class_spec_for<KelModuleHandle>("kelvane._kelvane._KelModule", kel_module_slots);

}  // namespace

// Puts one value in a new handle, starting from the module it was taken out of; `time_series_get`
// and `scenario_get` use it to hand out a single entry. `source` is only read, so the collection's
// handle keeps its module, and the caller must hold its borrow until this returns. `value` is
// taken by value: an entry passed as an lvalue is copied, and that copy is then moved on.
ObjectRef derive_module_handle(const facade::GeneralModule& source, facade::ModuleValue value) {
  auto derived = facade::replace_module_payload(source, std::move(value));
  // The replacement can be refused. The result has to be tested before its value is taken; on
  // refusal the caller gets an empty `ObjectRef` with the exception pending and passes it straight
  // on.
  if (!derived.ok()) return raise_error_report(derived.error());
  return new_module_handle(std::move(derived).value());
}

// The spec is a non-const object in the unnamed namespace, so this accessor is how other source
// files reach it. It returns a reference to that one object and not a copy.
PyType_Spec& kel_module_class_spec() { return kel_module_spec; }

// The way from a C++ module to a Python object for the parse, copy, collection and derive bodies.
// The rvalue parameter makes the caller give the module up; a caller that holds only a const
// reference copies it first, as `copy_module` does. The class id is the one `extract_module_list`
// tests before it treats an object as a `KelModuleHandle`.
ObjectRef new_module_handle(facade::GeneralModule&& module) {
  return new_instance<KelModuleHandle>(ClassId::kel_module, std::move(module));
}

}  // namespace kelvane::py
