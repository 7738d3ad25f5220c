// `_KelModule` and the balanced network handles: a module's network as a handle and back.
#include <string>

#include "facade/lib/payload.h"
#include "py/arguments.h"
#include "py/boundary.h"
#include "py/errors.h"
#include "py/exceptions.h"
#include "py/kel_module_internal.h"
#include "py/network_classes.h"

namespace kelvane::py {
namespace {

// One name list serves both specs, because each constructor takes a single argument called
// network. It fills slot 0 of the CallArguments<1> that both functions read.
constexpr std::string_view k_network_parameter[] = {"network"};
constexpr ArgumentSpec k_from_balanced_network_spec{"from_balanced_network", "_KelModule", k_network_parameter, 0, 1};
constexpr ArgumentSpec k_from_multiconductor_network_spec{"from_multiconductor_network", "_KelModule",
                                                          k_network_parameter, 0, 1};

}  // namespace

using facade::GeneralModule;
using facade::ModuleValue;

// The type test comes first because get_if gives null when the module carries some other value;
// the error then names the type it does carry. The network pointer points into the module, so all
// use of it stays inside the lambda.
ObjectRef as_balanced_network(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    const auto* network = module.value().get_if<tx::BalancedNetwork>();
    if (!network) {
      return raise_message(kelvane_data_error_class(), "the module carries a " +
                                                           std::string(facade::type_name(module.value())) +
                                                           " value; as_balanced_network takes a balanced network");
    }
    // The handle gets a whole module holding the network, not a bare network. That is what lets
    // from_balanced_network hand handle.inner to this same call on the way back.
    auto inner = facade::replace_module_payload(module, *network);
    if (!inner.ok()) return raise_error_report(inner.error());
    // The index is built here from the same network that went into inner, so the two describe the
    // same data when the handle is made.
    tx::IndexCore index = tx::build_index_core(*network);
    return new_balanced_network_object(std::move(inner).value(), std::move(index));
  });
}

ObjectRef from_balanced_network(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_from_balanced_network_spec, args, kwargs)) return {};
  PyObject* network = arguments[0];
  // held names its C++ type outright, so the class check has to come before it. A wrong object
  // returns here with the exception set.
  if (!instance_argument(network, reinterpret_cast<PyObject*>(class_object(ClassId::balanced_network)),
                         "_BalancedNetwork", "network")) {
    return {};
  }
  BalancedNetworkHandle& handle = held<BalancedNetworkHandle>(network);
  // The borrow is a local, so it lasts until the function returns and covers both reads of
  // handle.inner below.
  auto borrow = borrow_shared(handle.borrow);
  if (!borrow) return {};
  auto module = facade::replace_module_payload(handle.inner, ModuleValue{handle.inner.value()});
  if (!module.ok()) return raise_error_report(module.error());
  return new_module_handle(std::move(module).value());
}

// Follows the same steps as as_balanced_network, except that no index is built: the handle is made
// from the inner module alone.
ObjectRef as_multiconductor_network(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    const auto* network = module.value().get_if<dist::MulticonductorNetwork>();
    if (!network) {
      return raise_message(kelvane_data_error_class(),
                           "the module carries a " + std::string(facade::type_name(module.value())) +
                               " value; as_multiconductor_network takes a multiconductor network");
    }
    auto inner = facade::replace_module_payload(module, *network);
    if (!inner.ok()) return raise_error_report(inner.error());
    return new_multiconductor_network_object(std::move(inner).value());
  });
}

ObjectRef from_multiconductor_network(PyObject*, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_from_multiconductor_network_spec, args, kwargs)) return {};
  PyObject* network = arguments[0];
  if (!instance_argument(network, reinterpret_cast<PyObject*>(class_object(ClassId::multiconductor_network)),
                         "_MulticonductorNetwork", "network")) {
    return {};
  }
  const MulticonductorNetworkHandle& handle = held<MulticonductorNetworkHandle>(network);
  // The network is wrapped as a ModuleValue and put into a module derived from handle.inner, so
  // the handle is only read and the caller gets a separate module handle.
  auto module = facade::replace_module_payload(handle.inner, ModuleValue{handle.inner.value()});
  if (!module.ok()) return raise_error_report(module.error());
  return new_module_handle(std::move(module).value());
}

}  // namespace kelvane::py
