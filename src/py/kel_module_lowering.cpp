// `_KelModule` and the balanced lowering: `lower_to_balanced`, `lowering_readiness_json` and the
// network a balanced operating point states.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "facade/lib/payload.h"
#include "facade/transform/lowering/module.h"
#include "facade/transform/operating_point_network.h"
#include "py/arguments.h"
#include "py/boundary.h"
#include "py/diagnostic_classes.h"
#include "py/dict_items.h"
#include "py/errors.h"
#include "py/exceptions.h"
#include "py/kel_module_internal.h"
#include "py/network_classes.h"
#include "tx/indexed/index_core.h"

namespace kelvane::py {
namespace {

using facade::GeneralModule;

constexpr std::string_view k_base_mva_parameters[] = {"base_mva"};
constexpr ArgumentSpec k_lower_spec{"lower_to_balanced", "_KelModule", k_base_mva_parameters, 0, 0};
constexpr ArgumentSpec k_readiness_spec{"lowering_readiness_json", "_KelModule", k_base_mva_parameters, 0, 0};

// `base_mva` as passed, 100.0 when left out.
std::optional<double> base_mva_argument(const CallArguments<1>& arguments) {
  if (!arguments[0]) return 100.0;
  return float_argument(arguments[0], "base_mva");
}

// KelvaneDataError with the first error finding's message and code, and every finding as a Diagnostic.
ObjectRef raise_lowering_refusal(const facade::lowering::LoweringRefusal& refusal) {
  const core::Diagnostic* cause = nullptr;
  for (const core::Diagnostic& diagnostic : refusal.diagnostics) {
    if (diagnostic.severity == core::Severity::Error) {
      cause = &diagnostic;
      break;
    }
  }
  ObjectRef findings = diagnostics_to_py_list(refusal.diagnostics);
  if (!findings) return {};
  PyObject* type = kelvane_data_error_class();
  ObjectRef text = new_str(cause ? std::string_view(cause->message)
                                 : std::string_view("multiconductor to balanced transformation failed"));
  ObjectRef instance{PyObject_CallFunctionObjArgs(type, text.get(), nullptr)};
  if (!instance) return {};
  if (cause) {
    ObjectRef code = new_str(cause->code());
    if (PyObject_SetAttrString(instance.get(), "code", code.get()) < 0) return {};
  }
  if (PyObject_SetAttrString(instance.get(), "diagnostics", findings.get()) < 0) return {};
  PyErr_SetObject(type, instance.get());
  return {};
}

}  // namespace

bool refuse_consumed(const KelModuleHandle& handle) {
  if (!handle.consumed) return false;
  raise_message(PyExc_ValueError, "the module handle was consumed");
  return true;
}

ObjectRef lower_to_balanced(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_lower_spec, args, kwargs)) return {};
  const std::optional<double> base_mva = base_mva_argument(arguments);
  if (!base_mva) return {};
  if (refuse_consumed(handle_of(self))) return {};
  return with_shared_module(self, [&](const GeneralModule& module) -> ObjectRef {
    if (!module.value().get_if<dist::MulticonductorNetwork>()) {
      auto readiness = facade::lowering::assess_lowering_readiness(module, *base_mva);
      if (!readiness.ok()) return raise_error_report(readiness.error());
    }
    auto lowered = facade::lowering::lower_module_to_balanced(module, *base_mva);
    if (auto* refusal = std::get_if<facade::lowering::LoweringRefusal>(&lowered)) {
      return raise_lowering_refusal(*refusal);
    }
    return new_module_handle(std::get<GeneralModule>(std::move(lowered)));
  });
}

ObjectRef lowering_readiness_json(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_readiness_spec, args, kwargs)) return {};
  const std::optional<double> base_mva = base_mva_argument(arguments);
  if (!base_mva) return {};
  if (refuse_consumed(handle_of(self))) return {};
  return with_shared_module(self, [&](const GeneralModule& module) -> ObjectRef {
    auto plan = facade::lowering::assess_lowering_readiness(module, *base_mva);
    if (!plan.ok()) return raise_error_report(plan.error());
    return new_str(facade::lowering::lowering_readiness_json(plan.value()));
  });
}

ObjectRef operating_point_network(PyObject* self) {
  if (refuse_consumed(handle_of(self))) return {};
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    const auto* point = module.value().get_if<prob::BalancedOperatingPoint>();
    if (!point) {
      return raise_message(PyExc_TypeError,
                           std::string(facade::type_name(module.value())) + " is not a balanced operating point");
    }
    tx::BalancedNetwork network = facade::operating_point_network(*point);
    tx::IndexCore index = tx::build_index_core(network);
    auto inner = facade::replace_module_payload(module, std::move(network));
    if (!inner.ok()) return raise_error_report(inner.error());
    return new_balanced_network_object(std::move(inner).value(), std::move(index));
  });
}

}  // namespace kelvane::py
