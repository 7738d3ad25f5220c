// Time series and scenario set builders.
#include "facade/lib/value_builders.h"

#include "core/validation/text.h"
#include "tx/network/uids.h"

namespace kelvane::facade {
namespace {

// The elements of a list: taken over when the handle is the only reference, else copied (the
// elements are handles themselves, so a copy shares them).
template <class Element>
std::vector<Element> take_elements(ElementList<Element> elements) {
  // A null handle counts as an empty list, so the builders below can use the result without a
  // check of their own.
  if (!elements) return {};
  // The handle was passed by value: a count of 1 means the caller moved its only reference in, so
  // the vector can be emptied without anyone noticing. A caller that passed a copy still holds its
  // own reference, the count is at least 2, and the copy below leaves that list intact.
  if (elements.use_count() == 1) return std::move(*elements);
  return *elements;
}

// Wraps the element name without checking it: "kelvane.BalancedNetwork" gives
// "kelvane.ScenarioSet<kelvane.BalancedNetwork>". A name that already has angle brackets simply
// nests.
std::string scenario_set_type_name(std::string_view element_type) {
  return core::str_cat("kelvane.ScenarioSet<", element_type, ">");
}

// Rebuilds a scenario list with each value passed through `make`. Entries keep their order, ids
// and probabilities, which is why the scenario id index can be moved over unchanged; a `make`
// wrapper that dropped or reordered entries would break that match.
template <class Input, class Make>
ScenarioSetValue<ModuleValue> scenario_set_of(ScenarioSet<Input> scenarios, std::string_view element_type, Make make) {
  auto entries = std::make_shared<std::vector<ScenarioEntry<ModuleValue>>>();
  // A null list yields an empty list, not a null one, in the result.
  if (scenarios.entries) {
    entries->reserve(scenarios.entries->size());
    for (const ScenarioEntry<Input>& scenario : *scenarios.entries) {
      entries->push_back(ScenarioEntry<ModuleValue>{scenario.probability, scenario.id, make(scenario.value)});
    }
  }
  return ScenarioSetValue<ModuleValue>{
      std::string{element_type}, scenario_set_type_name(element_type),
      ScenarioSet<ModuleValue>{std::move(entries), std::move(scenarios.scenario_id_index)}};
}

// A series of operating points of either network kind as a module value, points and axis shared.
template <class Point>
TimeSeries<ModuleValue> operating_point_series(const prob::TimeSeries<Point>& series, std::string_view element_type,
                                               std::string_view series_type) {
  auto values = std::make_shared<std::vector<ModuleValue>>();
  if (series.values) {
    values->reserve(series.values->size());
    // Each point is copied into its own module value; the source series is const and keeps its
    // list.
    for (const Point& point : *series.values) values->emplace_back(point);
  }
  // A series without an axis gets an empty one, so the result holds a usable list even when the
  // source handle is null.
  auto time_points = series.time_points ? series.time_points : std::make_shared<const std::vector<TimePoint>>();
  return TimeSeries<ModuleValue>{std::string{element_type}, std::string{series_type}, std::move(time_points),
                                 std::move(values)};
}

}  // namespace

TimeSeries<ModuleValue> new_balanced_network_series(TimeAxis time_axis, ElementList<tx::BalancedNetwork> elements) {
  std::vector<tx::BalancedNetwork> networks = take_elements(std::move(elements));
  auto values = std::make_shared<std::vector<ModuleValue>>();
  values->reserve(networks.size());
  for (tx::BalancedNetwork& network : networks) {
    // Must come before the move on the next line, which leaves `network` without its contents. The
    // uids go into the local vector, so a list that the caller still holds does not change.
    tx::assign_missing_uids(network);
    values->emplace_back(std::move(network));
  }
  // The axis is handed on as it came, null included, unlike in `operating_point_series`, which
  // replaces a null one.
  return TimeSeries<ModuleValue>{std::string{k_balanced_network_type}, std::string{k_balanced_network_series_type},
                                 std::move(time_axis), std::move(values)};
}

TimeSeries<ModuleValue> new_balanced_operating_point_series(const prob::BalancedOperatingPointSeries& series) {
  return operating_point_series(series, prob::k_balanced_operating_point_type, prob::k_balanced_operating_series_type);
}

TimeSeries<ModuleValue> new_multiconductor_operating_point_series(const prob::MulticonductorOperatingPointSeries& series) {
  return operating_point_series(series, prob::k_multiconductor_operating_point_type,
                                prob::k_multiconductor_operating_series_type);
}

ScenarioSetValue<ModuleValue> new_balanced_network_scenario_set(ScenarioSet<tx::BalancedNetwork> scenarios) {
  // Taking the network by value gives the lambda its own copy, so the uids are assigned without
  // writing to the scenario list it came from.
  return scenario_set_of(std::move(scenarios), k_balanced_network_type, [](tx::BalancedNetwork network) {
    tx::assign_missing_uids(network);
    return ModuleValue{std::move(network)};
  });
}

ScenarioSetValue<ModuleValue> new_balanced_network_series_scenario_set(ScenarioSet<BalancedNetworkSeriesInput> scenarios) {
  return scenario_set_of(std::move(scenarios), k_balanced_network_series_type,
                         [](const BalancedNetworkSeriesInput& series) {
                           // The handles are copied out of a const input, so the element list has
                           // at least two holders here and `take_elements` copies it instead of
                           // emptying it.
                           return ModuleValue{new_balanced_network_series(series.time_axis, series.elements)};
                         });
}

bool is_scenario_set_element_type(std::string_view type_name) noexcept {
  if (is_time_series_element_type(type_name)) return true;
  constexpr std::string_view prefix = "kelvane.TimeSeries<";
  // The prefix ends in '<', so a name that passes both tests has at least 20 characters and the
  // length computed below cannot wrap around.
  if (!type_name.starts_with(prefix) || !type_name.ends_with('>')) return false;
  // Drops the 19 characters of the prefix and the closing '>':
  // "kelvane.TimeSeries<kelvane.BalancedNetwork>" has 43, which leaves the 23 of
  // "kelvane.BalancedNetwork". The inner name goes to the element test and not back to this
  // function, so one level of series is unwrapped.
  return is_time_series_element_type(type_name.substr(prefix.size(), type_name.size() - prefix.size() - 1));
}

core::Result<ScenarioSetValue<ModuleValue>> build_scenario_set(std::vector<ScenarioEntry<ModuleValue>> scenarios) {
  if (scenarios.empty()) {
    return core::new_error(k_validate_collection_empty,
                           "a scenario set needs at least one value to infer its element type");
  }
  // An owned copy, because `scenarios` is moved away before the name is used for the last time.
  std::string element_type{type_name(scenarios.front().value)};
  if (!is_scenario_set_element_type(element_type)) {
    return core::new_error(k_validate_collection_element_type,
                           core::str_cat("Kelvane IR does not define a scenario set of `", element_type, "`"));
  }
  for (const ScenarioEntry<ModuleValue>& scenario : scenarios) {
    const std::string_view this_type = type_name(scenario.value);
    if (this_type != element_type) {
      return core::new_error(k_validate_collection_element_type,
                             core::str_cat("collection starts with `", element_type, "` but also contains `",
                                           this_type, "`"));
    }
  }
  // Runs last because it consumes the list, which the loop above still has to read; its error is
  // returned as it is.
  KEL_ASSIGN_OR_RETURN(ScenarioSet<ModuleValue> checked, check_scenario_probabilities(std::move(scenarios)));
  // Built before the return statement, which moves `element_type` away.
  std::string set_type = scenario_set_type_name(element_type);
  return ScenarioSetValue<ModuleValue>{std::move(element_type), std::move(set_type), std::move(checked)};
}

}  // namespace kelvane::facade
