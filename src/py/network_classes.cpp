// `_BalancedNetwork` and `_MulticonductorNetwork`: the class objects of the two network handles.
//
// The classes carry their docstring, refusing constructor and deallocation; `_BalancedNetwork` also
// its borrow counter, representation and the member tables binding the bodies of network_members.h.
#include "py/network_classes.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "facade/stored/dto/balanced_network.h"
#include "py/boundary.h"
#include "py/class_families.h"
#include "py/classes.h"
#include "py/network_geo_methods.h"
#include "py/network_language_methods.h"
#include "py/network_matrix_methods.h"
#include "py/network_members.h"

namespace kelvane::py {
namespace {

// Builds the type specs from which Python creates the two network handle classes, and makes the
// objects of the balanced one. Tables tie attribute and method names to bodies defined elsewhere;
// the slot arrays gather those tables, the specs wrap the slots, and network_class_spec hands out
// the spec for a class id. The constructor slot of both classes refuses calls from Python, so
// balanced handles come from new_balanced_network_object. Code that derives a changed network
// first passes it through derived_network_state, which gives it a new envelope and a matching
// index.
constexpr const char* k_balanced_network_doc =
    "Low level handle around a parsed [`BalancedNetwork`]. The public `kelvane.BalancedNetwork`\n"
    "(pure Python) wraps this: the IO getters and topology methods delegate\n"
    "straight to it, and the matrix methods turn its COO tuples into scipy.\n"
    "\n"
    "The derived [`IndexCore`] is built once and cached alongside `inner`, so the\n"
    "matrix calculations and topology getters reuse it instead of rebuilding the\n"
    "bus-id map per call.";

constexpr const char* k_multiconductor_network_doc =
    "Low-level handle around a parsed multiconductor distribution network in\n"
    "wire coordinates (OpenDSS, PMD ENGINEERING JSON, BMOPF JSON). The\n"
    "user-facing `kelvane.dist.MulticonductorNetwork` wraps it.";

using Tables = tx::BalancedNetworkTables;

// The null third field is the setter, so assigning to these attributes raises in Python. Each
// table count is one instantiation of network_count with a pointer to the table member, so a new
// count needs an entry but no new body. The counts name the stored tables, while is_radial and
// n_islands work on the calculation view, where buses may have been joined or split. Python reads
// entries until the all-null one, which must stay last.
PyGetSetDef balanced_network_getters[] = {
    {"name", &getter_entry<&network_name>, nullptr, nullptr, nullptr},
    {"base_mva", &getter_entry<&network_base_mva>, nullptr, nullptr, nullptr},
    {"base_frequency", &getter_entry<&network_base_frequency>, nullptr, nullptr, nullptr},
    {"source_format", &getter_entry<&network_source_format>, nullptr, nullptr, nullptr},
    {"n_buses", &getter_entry<&network_count<&Tables::buses>>, nullptr, nullptr, nullptr},
    {"n_branches", &getter_entry<&network_count<&Tables::branches>>, nullptr, nullptr, nullptr},
    {"n_generators", &getter_entry<&network_count<&Tables::generators>>, nullptr, nullptr, nullptr},
    {"n_loads", &getter_entry<&network_count<&Tables::loads>>, nullptr, nullptr, nullptr},
    {"n_shunts", &getter_entry<&network_count<&Tables::shunts>>, nullptr, nullptr, nullptr},
    {"n_static_var_compensators", &getter_entry<&network_count<&Tables::static_var_compensators>>, nullptr, nullptr,
     nullptr},
    {"n_switches", &getter_entry<&network_count<&Tables::switches>>, nullptr, nullptr, nullptr},
    {"n_storage", &getter_entry<&network_count<&Tables::storage>>, nullptr, nullptr, nullptr},
    {"n_hvdc", &getter_entry<&network_count<&Tables::hvdc>>, nullptr, nullptr, nullptr},
    {"n_transformers_3w", &getter_entry<&network_count<&Tables::transformers_3w>>, nullptr, nullptr, nullptr},
    {"n_areas", &getter_entry<&network_count<&Tables::areas>>, nullptr, nullptr, nullptr},
    {"is_radial", &getter_entry<&network_is_radial>, nullptr, nullptr, nullptr},
    {"n_islands", &getter_entry<&network_n_islands>, nullptr,
     "The number of connected components, in power system terminology.", nullptr},
    {"buses", &getter_entry<&bus_rows>, nullptr, nullptr, nullptr},
    {"loads", &getter_entry<&load_rows>, nullptr, nullptr, nullptr},
    {"shunts", &getter_entry<&shunt_rows>, nullptr, nullptr, nullptr},
    {"static_var_compensators", &getter_entry<&static_var_compensator_rows>, nullptr, nullptr, nullptr},
    {"branches", &getter_entry<&branch_rows>, nullptr, nullptr, nullptr},
    {"switches", &getter_entry<&switch_rows>, nullptr, nullptr, nullptr},
    {"generators", &getter_entry<&generator_rows>, nullptr, nullptr, nullptr},
    {"storage", &getter_entry<&storage_rows>, nullptr,
     "Complete storage rows using the balanced model's own serialized field\nnames. Returning copies keeps the "
     "native network immutable.",
     nullptr},
    {"hvdc", &getter_entry<&hvdc_rows>, nullptr,
     "Complete HVDC rows using the balanced model's own serialized field\nnames. Returning copies keeps the native "
     "network immutable.",
     nullptr},
    {"transformers_3w", &getter_entry<&transformer_3w_rows>, nullptr,
     "Complete three winding transformer rows using the balanced model's\nown serialized field names.", nullptr},
    {"areas", &getter_entry<&area_rows>, nullptr,
     "Complete area rows using the balanced model's own serialized field\nnames.", nullptr},
    {"detailed_connectivity", &getter_entry<&detailed_connectivity_rows>, nullptr,
     "The exact source neutral hierarchy and connectivity records, or\n`None` when the source supplied only the "
     "balanced calculation tables.\nPython's network tables are immutable dictionary copies, so this uses\nthe "
     "same representation as `hvdc`, `transformers_3w`, and `areas`.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both flags together make Python pass self, a positional tuple and a keyword dictionary, which is
// the signature the bodies bound through call_method take.
constexpr auto k_network_method_flags = METH_VARARGS | METH_KEYWORDS;

// This array has no end mark because it is never given to Python itself; balanced_network_methods
// copies it and adds one. The flags of an entry must agree with its wrapper: METH_NOARGS with
// noargs_method, the keyword flags with call_method. Python takes the text before the "--" line of
// a docstring as the signature shown by inspection tools.
PyMethodDef handle_methods[] = {
    {"resolve_contingencies", call_method<&resolve_contingencies>(), k_network_method_flags, k_resolve_contingencies_doc},
    {"expand_contingencies", call_method<&expand_contingencies>(), k_network_method_flags, k_expand_contingencies_doc},
    {"select_subsystem_buses", call_method<&select_subsystem_buses>(), k_network_method_flags, k_select_subsystem_buses_doc},
    {"reference_bus_index", noargs_method<&network_reference_bus_index>(), METH_NOARGS,
     "reference_bus_index($self)\n--\n\nDense `[0, n)` index of the single reference bus. Raises if not exactly\n"
     "one reference bus is present; for the multi-reference case use\n:meth:`reference_bus_indices`."},
    {"reference_bus_indices", noargs_method<&network_reference_bus_indices>(), METH_NOARGS,
     "reference_bus_indices($self)\n--\n\nDense `[0, n)` indices of every reference (slack) bus, ascending. May be\n"
     "empty (no reference) or hold several (a slack per island, or a normalized\ncase that kept the file's multiple "
     "references)."},
    {"calc_connectivity_report", noargs_method<&network_connectivity_report>(), METH_NOARGS,
     "calc_connectivity_report($self)\n--\n\n"},
    {"to_normalized", noargs_method<&network_to_normalized>(), METH_NOARGS,
     "to_normalized($self)\n--\n\nA normalized, computation-ready copy of this case: per unit, radians,\n"
     "out-of-service filtered, bus types\ncanonicalized. The raw case is unchanged; the result carries no "
     "retained\nsource, so writing it serializes the per-unit model rather than echoing."},
    {"to_normalized_with_options", call_method<&network_to_normalized_with_options>(), METH_VARARGS | METH_KEYWORDS,
     "to_normalized_with_options($self, *, clamp_angle_bounds=False, angle_bound_pad=None)\n--\n\n"},
    {"to_geo_layer_json", noargs_method<&balanced_to_geo_layer_json>(), METH_NOARGS, k_to_geo_layer_json_doc},
    {"apply_geo_layer", call_method<&balanced_apply_geo_layer>(), k_network_method_flags, k_balanced_apply_geo_layer_doc},
};

// Every method of `_BalancedNetwork`, gathered from the files that define them, with the end mark.
PyMethodDef* balanced_network_methods() {
  // Python keeps pointers into this table for as long as the class lives, so the vector is static
  // and must not change once built: a later insertion could move its storage. Being local to the
  // function, it is filled on the first call, which comes from the initialiser of
  // balanced_network_slots.
  static std::vector<PyMethodDef> methods = [] {
    std::vector<PyMethodDef> all(std::begin(handle_methods), std::end(handle_methods));
    // A further group of methods joins the class by being added to this braced list, provided it
    // has the same type as the first.
    for (auto group : {network_matrix_methods()}) all.insert(all.end(), group.begin(), group.end());
    // The null name tells Python where the table stops, so it has to follow the last group.
    all.push_back({nullptr, nullptr, 0, nullptr});
    return all;
  }();
  return methods.data();
}

// Python walks the slots until the one with id 0. The deallocation slot is instantiated for the
// handle type stored in the object, so it must name the same type as the spec below and
// new_balanced_network_object.
PyType_Slot balanced_network_slots[] = {
    {Py_tp_doc, const_cast<char*>(k_balanced_network_doc)},
    {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<BalancedNetworkHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&network_repr>)},
    {Py_tp_methods, balanced_network_methods()},
    {Py_tp_getset, balanced_network_getters},
    {0, nullptr},
};
// Python splits the dotted name at its last dot: "kelvane._kelvane" becomes the module of the
// class and "_BalancedNetwork" its name.
PyType_Spec balanced_network_spec =
    class_spec_for<BalancedNetworkHandle>("kelvane._kelvane._BalancedNetwork", balanced_network_slots);

// The method table is used here as it stands, without a gathering step, so the array must bring
// its own end mark.
PyType_Slot multiconductor_network_slots[] = {
    {Py_tp_doc, const_cast<char*>(k_multiconductor_network_doc)},
    {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<MulticonductorNetworkHandle>)},
    {Py_tp_methods, multiconductor_network_methods},
    {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<&multiconductor_network_repr>)},
    {0, nullptr},
};
PyType_Spec multiconductor_network_spec =
    class_spec_for<MulticonductorNetworkHandle>("kelvane._kelvane._MulticonductorNetwork", multiconductor_network_slots);

}  // namespace

// Shared by the normalising methods and the placing of a geographic layer. The source is only
// read; the new network and the notes are taken by value and moved onward.
DerivedNetworkState derived_network_state(const facade::BalancedNetworkModule& source, tx::BalancedNetwork network,
                                          std::vector<core::Diagnostic> notes) {
  // A copy, because targets may be cleared and entries moved out below while the source handle
  // keeps its own diagnostics.
  std::vector<core::Diagnostic> carried = source.diagnostics();
  carried.insert(carried.end(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));

  facade::BalancedNetworkModule module{std::move(network)};
  // Sources go in before the diagnostics, so a span's source is already present when its
  // diagnostic is inserted. With sources A and B and spans that name only B, B alone is carried
  // over; a diagnostic without spans brings in none.
  for (const facade::SourceDescriptor& descriptor : source.envelope().sources()) {
    const bool named = std::any_of(carried.begin(), carried.end(), [&](const core::Diagnostic& diagnostic) {
      return std::any_of(diagnostic.spans.begin(), diagnostic.spans.end(),
                         [&](const core::SourceSpan& span) { return span.source() == descriptor.id; });
    });
    if (named) (void)facade::insert_module_source(module, descriptor);  // held by `source`, so accepted
  }

  // Targets point into the old value; only those the new value still has are kept.
  std::optional<core::json::ValueTree> value_tree;
  // Works by reference on the carried copies, and has to finish before the next loop moves them
  // into the module.
  for (core::Diagnostic& diagnostic : carried) {
    if (!diagnostic.target) continue;
    // Writing the whole network as a value tree costs time and memory, so it waits for the first
    // diagnostic that has a target and then serves the rest. With no targets it is never built.
    if (!value_tree) value_tree = facade::write_balanced_network_value(module.value().tables());
    if (!value_tree->root().at_pointer(*diagnostic.target)) diagnostic.target.reset();
  }
  for (core::Diagnostic& diagnostic : carried) {
    (void)facade::insert_module_diagnostic(module, std::move(diagnostic));  // a refused one is dropped
  }
  // The index is built from the network now inside the module, since the parameter was moved from
  // above. Reusing the source's index would be wrong wherever the bus set has changed.
  tx::IndexCore index = tx::build_index_core(module.value());
  return DerivedNetworkState{std::move(module), std::move(index)};
}

// The index must have been built from this same module's network: nothing here compares them, and
// later calculations rely on the pair.
ObjectRef new_balanced_network_object(facade::BalancedNetworkModule inner, tx::IndexCore index) {
  return new_instance<BalancedNetworkHandle>(ClassId::balanced_network, std::move(inner), std::move(index));
}

// Every id other than balanced_network gets the multiconductor spec, so callers must pass one of
// the two network ids.
PyType_Spec& network_class_spec(ClassId id) {
  return id == ClassId::balanced_network ? balanced_network_spec : multiconductor_network_spec;
}

}  // namespace kelvane::py
