// `_KelModule` and problem instances: the instance transforms, the network a calculation states and
// the inputs of an AC SCUC instance.
#include <string>
#include <vector>

#include "core/json/writer.h"
#include "facade/lib/payload.h"
#include "facade/transform/instances.h"
#include "facade/transform/lindist3flow.h"
#include "py/boundary.h"
#include "py/conversions.h"
#include "py/dict_items.h"
#include "py/errors.h"
#include "py/exceptions.h"
#include "py/kel_module_internal.h"
#include "py/network_classes.h"
#include "py/scuc_classes.h"

namespace kelvane::py {
namespace {

using facade::GeneralModule;

template <core::Result<GeneralModule> (*Transform)(const GeneralModule&)>
ObjectRef transform_module(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    auto derived = Transform(module);
    if (!derived.ok()) return raise_error_report(derived.error());
    return new_module_handle(std::move(derived).value());
  });
}

// The zero build options: reference `auto`, preparation `reject`, no neutral provenance asked.
template <core::Result<GeneralModule> (*Transform)(const GeneralModule&, const prob::LinDist3FlowBuildOptions&)>
ObjectRef transform_module_with_default_options(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    auto derived = Transform(module, prob::LinDist3FlowBuildOptions{});
    if (!derived.ok()) return raise_error_report(derived.error());
    return new_module_handle(std::move(derived).value());
  });
}

// A node as the tuple (bus, terminal).
ObjectRef node_tuple(const prob::ConductorNode& node) {
  ObjectRef tuple = new_tuple(2);
  PyTuple_SetItem(tuple.get(), 0, new_str(node.bus).release());
  PyTuple_SetItem(tuple.get(), 1, new_str(node.terminal).release());
  return tuple;
}

ObjectRef float_pair(double first, double second) {
  ObjectRef tuple = new_tuple(2);
  PyTuple_SetItem(tuple.get(), 0, new_float(first).release());
  PyTuple_SetItem(tuple.get(), 1, new_float(second).release());
  return tuple;
}

template <class Item, class Convert>
ObjectRef list_of(const std::vector<Item>& items, Convert convert) {
  ObjectRef list = new_list(static_cast<Py_ssize_t>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    ObjectRef item = convert(items[i]);
    if (!item) return {};
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

const DictKeys<6>& conductor_keys() {
  static const DictKeys<6> keys({"line", "source_line_row", "conductor_position", "parent", "child", "reversed"});
  return keys;
}

const DictKeys<4>& action_keys() {
  static const DictKeys<4> keys({"kind", "source", "target", "details"});
  return keys;
}

const DictKeys<8>& metadata_keys() {
  static const DictKeys<8> keys({"nodes", "conductors", "meshed", "preparation_policy", "preparation_actions", "roots",
                                 "reference_voltages", "reference_provenance"});
  return keys;
}

ObjectRef action_dict(const prob::PreparationAction& action) {
  core::json::TreeBuilder details(core::json::ObjectOrder::sorted);
  details.begin_object();
  for (const auto& [key, value] : action.details) {
    details.key(key);
    details.value(value.root());
  }
  details.end_object();
  const core::json::ValueTree tree = details.finish();
  ObjectRef converted = json_value_to_py(tree.root());
  if (!converted) return {};
  return DictRow(action_keys())
      .str(prob::preparation_action_kind_name(action.kind))
      .str(action.source)
      .optional_str(action.target)
      .object(std::move(converted))
      .finish();
}

ObjectRef lindist3flow_metadata_dict(const prob::LinDist3FlowOpfInstance& instance) {
  const prob::LinDist3FlowAssessment& assessment = instance.assessment;
  static const prob::ConductorTopology k_no_topology;
  const prob::ConductorTopology& topology = assessment.topology ? *assessment.topology : k_no_topology;
  ObjectRef nodes = list_of(topology.nodes, node_tuple);
  ObjectRef conductors = list_of(topology.conductors, [](const prob::ConductorRow& row) {
    return DictRow(conductor_keys())
        .str(row.line)
        .integer(row.source_line_row)
        .integer(row.conductor_position)
        .object(node_tuple(row.parent))
        .object(node_tuple(row.child))
        .flag(row.reversed)
        .finish();
  });
  if (!conductors) return {};
  ObjectRef actions = list_of(instance.preparation.actions, action_dict);
  if (!actions) return {};
  ObjectRef roots = list_of(topology.roots, node_tuple);
  static const std::vector<prob::ReferenceVoltage> k_no_voltages;
  const auto& voltages = assessment.coefficient_reference ? assessment.coefficient_reference->reference_voltages
                                                          : k_no_voltages;
  ObjectRef reference_voltages =
      list_of(voltages, [](const prob::ReferenceVoltage& voltage) { return float_pair(voltage.magnitude, voltage.angle); });
  const prob::ReferenceProvenance provenance =
      assessment.reference_provenance.value_or(prob::ReferenceProvenance::source_propagated);
  return DictRow(metadata_keys())
      .object(std::move(nodes))
      .object(std::move(conductors))
      .flag(topology.meshed)
      .str(prob::unsupported_policy_text(instance.options.unsupported))
      .object(std::move(actions))
      .object(std::move(roots))
      .object(std::move(reference_voltages))
      .str(prob::reference_provenance_name(provenance))
      .finish();
}

}  // namespace

ObjectRef to_lindist3flow_pf_instance(PyObject* self) {
  return transform_module_with_default_options<&facade::to_lindist3flow_pf_instance>(self);
}
ObjectRef to_lindist3flow_opf_instance(PyObject* self) {
  return transform_module_with_default_options<&facade::to_lindist3flow_opf_instance>(self);
}

ObjectRef lindist3flow_metadata(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    if (const auto* instance = module.value().get_if<prob::LinDist3FlowPfInstance>()) {
      return lindist3flow_metadata_dict(instance->formulation);
    }
    if (const auto* instance = module.value().get_if<prob::LinDist3FlowOpfInstance>()) {
      return lindist3flow_metadata_dict(*instance);
    }
    if (const auto* solution = module.value().get_if<prob::LinDist3FlowPfSolution>()) {
      return lindist3flow_metadata_dict(solution->instance->formulation);
    }
    if (const auto* solution = module.value().get_if<prob::LinDist3FlowOpfSolution>()) {
      return lindist3flow_metadata_dict(*solution->instance);
    }
    return raise_message(PyExc_TypeError, "expected a LinDist3Flow calculation");
  });
}

ObjectRef to_dc_pf_instance(PyObject* self) { return transform_module<&facade::to_dc_pf_instance>(self); }
ObjectRef to_ac_pf_instance(PyObject* self) { return transform_module<&facade::to_ac_pf_instance>(self); }
ObjectRef to_dc_opf_instance(PyObject* self) { return transform_module<&facade::to_dc_opf_instance>(self); }
ObjectRef to_ac_opf_instance(PyObject* self) { return transform_module<&facade::to_ac_opf_instance>(self); }
ObjectRef to_mc_ac_pf_instance(PyObject* self) { return transform_module<&facade::to_mc_ac_pf_instance>(self); }
ObjectRef to_mc_ac_opf_instance(PyObject* self) { return transform_module<&facade::to_mc_ac_opf_instance>(self); }

ObjectRef balanced_calculation_network(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    const tx::BalancedNetwork* network = facade::balanced_calculation_network(module.value());
    if (!network) {
      return raise_message(PyExc_TypeError, std::string(facade::type_name(module.value())) +
                                                " does not contain a balanced calculation");
    }
    auto inner = facade::replace_module_payload(module, *network);
    if (!inner.ok()) return raise_error_report(inner.error());
    tx::IndexCore index = tx::build_index_core(*network);
    return new_balanced_network_object(std::move(inner).value(), std::move(index));
  });
}

ObjectRef multiconductor_calculation_network(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    const dist::MulticonductorNetwork* network = facade::multiconductor_calculation_network(module.value());
    if (!network) {
      return raise_message(PyExc_TypeError, std::string(facade::type_name(module.value())) +
                                                " does not contain a multiconductor calculation");
    }
    auto inner = facade::replace_module_payload(module, *network);
    if (!inner.ok()) return raise_error_report(inner.error());
    return new_multiconductor_network_object(std::move(inner).value());
  });
}

ObjectRef ac_scuc_inputs(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    const auto* instance = module.value().get_if<prob::AcScucInstance>();
    if (!instance) {
      return raise_message(PyExc_TypeError, std::string(facade::type_name(module.value())) +
                                                " is not an AC security constrained unit commitment instance");
    }
    return new_scuc_inputs_object(instance->inputs);
  });
}

}  // namespace kelvane::py
