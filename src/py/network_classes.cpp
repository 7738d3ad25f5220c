// `_BalancedNetwork` and `_MulticonductorNetwork`: the class objects of the two network handles.
//
// The getters, methods and representation of the handles come with the network handle layer; the
// classes carry their docstring, refusing constructor, deallocation and (balanced) borrow counter.
#include "py/network_classes.h"

#include "py/boundary.h"
#include "py/class_families.h"
#include "py/classes.h"

namespace kelvane::py {
namespace {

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

PyType_Slot balanced_network_slots[] = {
    {Py_tp_doc, const_cast<char*>(k_balanced_network_doc)},
    {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<BalancedNetworkHandle>)},
    {0, nullptr},
};
PyType_Spec balanced_network_spec =
    class_spec_for<BalancedNetworkHandle>("kelvane._kelvane._BalancedNetwork", balanced_network_slots);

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

DerivedNetworkState derived_network_state(tx::BalancedNetwork network, std::vector<core::Diagnostic> findings) {
  facade::BalancedNetworkModule module{std::move(network)};
  for (core::Diagnostic& finding : findings) {
    auto inserted = facade::insert_module_diagnostic(module, std::move(finding));
    (void)inserted;  // a refused finding is dropped; the derived network is still returned
  }
  tx::IndexCore index = tx::build_index_core(module.value());
  return DerivedNetworkState{std::move(module), std::move(index)};
}

ObjectRef new_balanced_network_object(facade::BalancedNetworkModule inner, tx::IndexCore index) {
  return new_instance<BalancedNetworkHandle>(ClassId::balanced_network, std::move(inner), std::move(index));
}

PyType_Spec& network_class_spec(ClassId id) {
  return id == ClassId::balanced_network ? balanced_network_spec : multiconductor_network_spec;
}

}  // namespace kelvane::py
