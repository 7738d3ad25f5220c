// `_KelModule` and problem instances: the instance transforms, the network a calculation states and
// the inputs of an AC SCUC instance.
#include <string>

#include "facade/lib/payload.h"
#include "facade/transform/instances.h"
#include "py/boundary.h"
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

}  // namespace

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
