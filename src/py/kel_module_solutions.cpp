// `_KelModule` and solutions: the instance a solution was solved for, and the accessors of AC SCUC
// and LinDist3Flow solutions.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "prob/lindist/solution.h"
#include "prob/scuc/solution.h"
#include "py/arguments.h"
#include "py/boundary.h"
#include "py/dict_items.h"
#include "py/errors.h"
#include "py/kel_module_internal.h"
#include "py/scuc_classes.h"

namespace kelvane::py {
namespace {

using facade::GeneralModule;

// The enumerator's number is the position in the name table, so the two must keep the same order;
// a new enumerator needs its name at the matching place.
std::string_view termination_name(prob::Termination termination) {
  return prob::k_termination_names[static_cast<std::size_t>(termination)];
}

// The AC SCUC solution of the module, or TypeError "{type} is not an AC security constrained unit
// commitment solution".
template <class Body>
ObjectRef with_ac_scuc_solution(PyObject* self, Body&& body) {
  // The body runs inside the shared access and gets a reference into the module's value. It must
  // finish with the solution before returning, and hand back an object of its own, never the
  // reference.
  return with_shared_module(self, [&](const GeneralModule& module) -> ObjectRef {
    const auto* solution = module.value().get_if<prob::AcScucSolution>();
    if (!solution) {
      return raise_message(PyExc_TypeError, std::string(facade::type_name(module.value())) +
                                                " is not an AC security constrained unit commitment solution");
    }
    return body(*solution);
  });
}

// Keeps the order of the vector, so position i in Python is position i in the solution. An empty
// vector gives an empty list.
ObjectRef solution_float_list(const std::vector<double>& values) {
  ObjectRef list = new_list(static_cast<Py_ssize_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // PyList_SetItem takes over the reference, so the ObjectRef must release it; otherwise its
    // destructor would drop a reference that the list now owns.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_float(values[i]).release());
  }
  return list;
}

// The keys are built on the first call and shared by the rows of later calls. Their order is the
// order in which limit_check_dict adds its values, so a change to one needs the same change in the
// other.
const DictKeys<9>& limit_check_keys() {
  static const DictKeys<9> keys({"line", "conductor", "kind", "unit", "value", "limit", "loading_ratio", "overloaded",
                                 "constraint_enforced"});
  return keys;
}

ObjectRef limit_check_dict(const prob::LinDist3FlowLimitCheck& check) {
  // The unit is not stored in the check but derived from its kind: line_apparent_power gives "VA",
  // and every other kind gives "A". A new kind measured in another unit would need its own case
  // here.
  const bool power = check.kind == prob::LinDist3FlowLimitKind::line_apparent_power;
  // Values are matched to keys by position alone: the fourth call, the unit, lands under the
  // fourth key, "unit". Swapping two calls of the same type would compile and mislabel the data.
  return DictRow(limit_check_keys())
      .str(check.line)
      .integer(check.conductor)
      .str(prob::k_lindist3flow_limit_kind_names[static_cast<std::size_t>(check.kind)])
      .str(power ? "VA" : "A")
      .number(check.value)
      .number(check.limit)
      .number(check.loading_ratio)
      .flag(check.overloaded)
      .flag(check.constraint_enforced)
      .finish();
}

// The value record of a LinDist3Flow solution, or nullptr.
const prob::LinDist3FlowOpfValues* lindist3flow_values(const facade::ModuleValue& value) {
  // Both solution types hold the same values record, which lets one table of quantities serve
  // both. The pointer leads into the given value and is good only while that value lives.
  if (const auto* solution = value.get_if<prob::LinDist3FlowPfSolution>()) return &solution->values;
  if (const auto* solution = value.get_if<prob::LinDist3FlowOpfSolution>()) return &solution->values;
  return nullptr;
}

// Pairs each name accepted from Python with a pointer to the member that holds it, so the lookup
// needs no chain of comparisons. Adding a quantity takes one row and a larger array count.
constexpr std::array<std::pair<std::string_view, std::vector<double> prob::LinDist3FlowOpfValues::*>, 7>
    k_lindist3flow_quantities{{
        {"terminal_voltage_magnitude_squared", &prob::LinDist3FlowOpfValues::terminal_voltage_magnitude_squared},
        {"line_active_power", &prob::LinDist3FlowOpfValues::line_active_power},
        {"line_reactive_power", &prob::LinDist3FlowOpfValues::line_reactive_power},
        {"generator_active_power", &prob::LinDist3FlowOpfValues::generator_active_power},
        {"generator_reactive_power", &prob::LinDist3FlowOpfValues::generator_reactive_power},
        {"source_active_power", &prob::LinDist3FlowOpfValues::source_active_power},
        {"source_reactive_power", &prob::LinDist3FlowOpfValues::source_reactive_power},
    }};

constexpr std::string_view k_quantity_parameter[] = {"quantity"};
constexpr ArgumentSpec k_lindist3flow_solution_values_spec{"_lindist3flow_solution_values", "_KelModule",
                                                           k_quantity_parameter, 0, 1};

}  // namespace

ObjectRef calculation_solution_instance(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    // The generic lambda is compiled once for each type the module value can hold, and the visit
    // runs the one that matches the current value.
    return std::visit(
        [&](const auto& kind) -> ObjectRef {
          // The choice is made at compile time by shape, not by a list of types: a value counts as
          // a solution if it has a termination and an instance that can be dereferenced. A new
          // solution type with both is handled without a change here, while one with only an
          // instance falls to the TypeError.
          if constexpr (requires { kind.termination; *kind.instance; }) {
            using Instance = std::remove_cvref_t<decltype(*kind.instance)>;
            // The instance is copied into a new value, so the solution keeps its own, and the new
            // handle is derived from the solution's module.
            return derive_module_handle(module, facade::ModuleValue(Instance(*kind.instance)));
          } else {
            return raise_message(PyExc_TypeError,
                                 std::string(facade::type_name(module.value())) + " is not a calculation solution");
          }
        },
        module.value().variant());
  });
}

ObjectRef ac_scuc_solution_termination(PyObject* self) {
  return with_ac_scuc_solution(
      self, [](const prob::AcScucSolution& solution) { return new_str(termination_name(solution.termination)); });
}

ObjectRef ac_scuc_solution_residuals(PyObject* self) {
  return with_ac_scuc_solution(
      self, [](const prob::AcScucSolution& solution) { return new_residuals_object(solution.residuals); });
}

// A solution without a producer gives None, not an error; TypeError is kept for modules that hold
// something else.
ObjectRef ac_scuc_solution_producer(PyObject* self) {
  return with_ac_scuc_solution(self, [](const prob::AcScucSolution& solution) {
    return solution.producer ? new_str(*solution.producer) : new_none();
  });
}

ObjectRef ac_scuc_solution_network_outputs(PyObject* self) {
  return with_ac_scuc_solution(self, [](const prob::AcScucSolution& solution) {
    return new_scuc_network_outputs_object(solution.network_outputs);
  });
}

ObjectRef ac_scuc_solution_device_outputs(PyObject* self) {
  return with_ac_scuc_solution(self, [](const prob::AcScucSolution& solution) {
    return new_scuc_device_outputs_object(solution.device_outputs);
  });
}

// The objective is optional here and gives None when absent, unlike
// lindist3flow_solution_objective, which returns a float for every solution it accepts.
ObjectRef ac_scuc_solution_objective(PyObject* self) {
  return with_ac_scuc_solution(self, [](const prob::AcScucSolution& solution) {
    return solution.objective ? new_float(*solution.objective) : new_none();
  });
}

// Only the fixed-dispatch solution is accepted. An OPF solution gets the TypeError too, although
// lindist3flow_solution_values takes both.
ObjectRef lindist3flow_limit_checks(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    const auto* solution = module.value().get_if<prob::LinDist3FlowPfSolution>();
    if (!solution) return raise_message(PyExc_TypeError, "expected a fixed-dispatch LinDist3Flow solution");
    ObjectRef list = new_list(static_cast<Py_ssize_t>(solution->limit_checks.size()));
    for (std::size_t i = 0; i < solution->limit_checks.size(); ++i) {
      ObjectRef row = limit_check_dict(solution->limit_checks[i]);
      // A failed row ends the call with its exception set. The partly filled list is released by
      // its ObjectRef and never reaches Python.
      if (!row) return {};
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row.release());
    }
    return list;
  });
}

ObjectRef lindist3flow_solution_values(PyObject* self, PyObject* args, PyObject* kwargs) {
  CallArguments<1> arguments;
  if (!arguments.extract(k_lindist3flow_solution_values_spec, args, kwargs)) return {};
  return with_shared_module(self, [&](const GeneralModule& module) -> ObjectRef {
    // The text is read before the solution is looked up, so a bad quantity argument is reported
    // even when the module holds no LinDist3Flow solution.
    auto quantity = text_argument(arguments[0], "quantity");
    if (!quantity) return {};
    const prob::LinDist3FlowOpfValues* values = lindist3flow_values(module.value());
    if (!values) return raise_message(PyExc_TypeError, "expected a LinDist3Flow solution");
    // Names are compared exactly, with no folding of case. For "line_active_power" the first row
    // does not match, the second does, and its member pointer picks the vector out of the values
    // record.
    for (const auto& [name, member] : k_lindist3flow_quantities) {
      if (name == *quantity) return solution_float_list(values->*member);
    }
    // The KeyError carries the caller's own object, as a failed dict lookup does.
    PyErr_SetObject(PyExc_KeyError, arguments[0]);
    return {};
  });
}

ObjectRef lindist3flow_solution_objective(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    const auto* solution = module.value().get_if<prob::LinDist3FlowOpfSolution>();
    if (!solution) return raise_message(PyExc_TypeError, "expected a LinDist3Flow OPF solution");
    return new_float(solution->objective);
  });
}

// Tries the two solution types in turn, since each has its own termination field outside the
// shared values record.
ObjectRef lindist3flow_solution_termination(PyObject* self) {
  return with_shared_module(self, [](const GeneralModule& module) -> ObjectRef {
    if (const auto* solution = module.value().get_if<prob::LinDist3FlowPfSolution>()) {
      return new_str(termination_name(solution->termination));
    }
    if (const auto* solution = module.value().get_if<prob::LinDist3FlowOpfSolution>()) {
      return new_str(termination_name(solution->termination));
    }
    return raise_message(PyExc_TypeError, "expected a LinDist3Flow solution");
  });
}

}  // namespace kelvane::py
