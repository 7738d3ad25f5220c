// The scenario-set value a module carries: the checked scenarios of one element kind with the
// element type name and the set's own type name, under which the value is reported.
#pragma once

#include <string>

#include "facade/lib/scenario_set.h"

namespace kelvane::facade {

// Copies share the scenario list and the index (both immutable); only the two names are copied.
template <class Value>
struct ScenarioSetValue {
  std::string element_type;  // e.g. "kelvane.BalancedNetwork"
  std::string type_name;     // "kelvane.ScenarioSet<{element_type}>"
  ScenarioSet<Value> scenarios;

  std::size_t size() const noexcept { return scenarios.size(); }
};

}  // namespace kelvane::facade
