// Builders of the collection values a module carries (time series and scenario sets over the
// value kinds this build has), the copy of a module value, and scenario sets assembled from values
// of a kind found at run time.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "facade/lib/scenario_set.h"
#include "facade/lib/scenario_set_value.h"
#include "facade/lib/time_series.h"
#include "facade/lib/module_value.h"
#include "prob/operating/balanced.h"
#include "prob/operating/multiconductor.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade {

// The type names of the element kinds.
inline constexpr std::string_view k_balanced_network_type = "kelvane.BalancedNetwork";
inline constexpr std::string_view k_balanced_network_series_type = "kelvane.TimeSeries<kelvane.BalancedNetwork>";

// The shared time axis of a series and a list of elements handed to a builder. A list whose
// handle is the only reference to it is taken over; a list another holder still references is
// left intact for it, and the series shares its elements.
using TimeAxis = std::shared_ptr<const std::vector<TimePoint>>;
template <class Element>
using ElementList = std::shared_ptr<std::vector<Element>>;

// A time series of balanced networks over the axis: each network first gets uids for its elements
// that have none (`assign_missing_uids`, which copies only lists it changes); type name
// "kelvane.TimeSeries<kelvane.BalancedNetwork>". Counts are not compared here. Never fails.
TimeSeries<ModuleValue> new_balanced_network_series(TimeAxis time_axis, ElementList<tx::BalancedNetwork> elements);

// A series of balanced operating points as a module value:
// "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>", points and axis shared.
TimeSeries<ModuleValue> new_balanced_operating_point_series(const prob::BalancedOperatingPointSeries& series);
// The same over a multiconductor network:
// "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>".
TimeSeries<ModuleValue> new_multiconductor_operating_point_series(const prob::MulticonductorOperatingPointSeries& series);

// A time series of balanced networks as a scenario element: its axis and its networks.
struct BalancedNetworkSeriesInput {
  TimeAxis time_axis;
  ElementList<tx::BalancedNetwork> elements;
};

// A scenario set of balanced networks from checked scenarios (`check_scenario_probabilities`):
// each network gets its missing uids; probabilities, ids, order and the index are kept. Type name
// "kelvane.ScenarioSet<kelvane.BalancedNetwork>". Never fails.
ScenarioSetValue<ModuleValue> new_balanced_network_scenario_set(ScenarioSet<tx::BalancedNetwork> scenarios);
// The same over time series of balanced networks (each built by `new_balanced_network_series`):
// "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>".
ScenarioSetValue<ModuleValue> new_balanced_network_series_scenario_set(ScenarioSet<BalancedNetworkSeriesInput> scenarios);

// True exactly for the type names a scenario set may hold: the four series element types and the
// time series of each of them (byte-exact).
bool is_scenario_set_element_type(std::string_view type_name) noexcept;

// A scenario set of the caller's values (consumed), of a kind found from the first value. Checks,
// in order, the first failure ending the call (all Data errors):
// - no scenario: VALIDATE.COLLECTION.EMPTY "a scenario set needs at least one value to infer its
//   element type";
// - the first value's type cannot be a scenario element: VALIDATE.COLLECTION.ELEMENT_TYPE
//   "Kelvane IR does not define a scenario set of `{type}`";
// - a value of another type: VALIDATE.COLLECTION.ELEMENT_TYPE "collection starts with `{type}` but
//   also contains `{other}`";
// - then the id and probability checks of `check_scenario_probabilities` (reservation, duplicate
//   ids, probabilities for some but not all, invalid probability, sum).
// The scenarios become the set's list unchanged, in the caller's order.
core::Result<ScenarioSetValue<ModuleValue>> build_scenario_set(std::vector<ScenarioEntry<ModuleValue>> scenarios);

// A copy of a module value: networks, time axes, element and scenario lists and the scenario
// index are shared (reference counts only), the names are copied.
inline ModuleValue clone_module_value(const ModuleValue& value) { return value; }

}  // namespace kelvane::facade
