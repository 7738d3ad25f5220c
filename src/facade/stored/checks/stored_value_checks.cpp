// Content checks of a stored value, by its kind.
#include "facade/stored/checks/stored_value_checks.h"

#include <cmath>
#include <set>
#include <string_view>
#include <type_traits>
#include <variant>

#include "tx/format/mod/text_cells.h"

namespace kelvane::facade::stored {
namespace {

using Failure = std::optional<std::string>;

// Largest remainder below a full second: 999999999 passes, while 1000000000 would be one more
// second and is refused.
constexpr std::uint32_t k_max_nanos = 999'999'999;

// Puts a name in backticks for a message; the two extra bytes reserved are the ticks. Backticks
// inside the text are not escaped.
std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.append("`").append(text).append("`");
  return out;
}

// Empty once trimmed of Unicode white space.
bool is_blank(std::string_view text) noexcept { return tx::trim_white_space(text).empty(); }

// Reports the first bad point. A point without a duration passes, and a label is refused only when
// it has no characters at all, so one made of spaces is accepted here, unlike the names tested
// with `is_blank`.
Failure check_time_points(const std::vector<tx::TimePoint>& points) {
  for (const tx::TimePoint& point : points) {
    if (point.label.empty()) return std::string("time point label cannot be empty");
    if (point.duration && point.duration->nanos > k_max_nanos) {
      return "time point " + quoted_text(point.label) + " has an invalid nanosecond remainder " +
             std::to_string(point.duration->nanos);
    }
  }
  return std::nullopt;
}

Failure check_retained_lines(const std::vector<RetainedStatement>& retained, std::string_view owner) {
  for (const RetainedStatement& statement : retained) {
    if (statement.line == 0) {
      return std::string(owner) + " states a statement kept as text whose line is 0, and lines are 1 based";
    }
  }
  return std::nullopt;
}

// False when either coordinate is infinite or not a number; the coordinate range is not tested.
bool is_finite_point(const GeoPoint& point) noexcept { return std::isfinite(point[0]) && std::isfinite(point[1]); }

// Stops at the first bad feature and names it by its position from 0, since a feature may have no
// key to quote.
Failure check_geo_layer(const GeoLayer& layer) {
  for (std::size_t i = 0; i < layer.features.size(); ++i) {
    const GeoFeature& feature = layer.features[i];
    const GeoFeatureKey& key = feature.key;
    // One identifier of any sort is enough.
    const bool keyed = key.uid || key.id || key.name || key.index;
    // A branch may also be named by its two ends, but both are needed: a keyless branch with
    // `from` alone is refused below.
    const bool ends = feature.target == GeoTarget::branch && feature.from && feature.to;
    // The GeoJSON reader keeps a Point feature without properties (an empty key, which places
    // nothing); a layer holding one must still read back, so only routes must name their element.
    const bool keyless_point = feature.target != GeoTarget::branch && std::holds_alternative<GeoPoint>(feature.geometry);
    if (!keyed && !ends && !keyless_point) return "geo feature " + std::to_string(i) + " names no element";
    // Starts as false so that a geometry that is neither a point nor a single line of points is
    // refused.
    bool finite = false;
    if (const GeoPoint* point = std::get_if<GeoPoint>(&feature.geometry)) {
      finite = is_finite_point(*point);
    } else if (const auto* line = std::get_if<std::vector<GeoPoint>>(&feature.geometry)) {
      // A line without points has no place and fails; one with a single finite point passes. In
      // the loop below, one bad point makes the result false for good.
      finite = !line->empty();
      for (const GeoPoint& point : *line) finite = finite && is_finite_point(point);
    }
    if (!finite) return "geo feature " + std::to_string(i) + " has no finite geometry";
  }
  return std::nullopt;
}

// Checks run in a fixed order: statements kept as text, then cases, then automatic specifications.
// The first failure is returned, so a set with several faults reports one.
Failure check_contingency_set(const ContingencySet& set) {
  if (auto failure = check_retained_lines(set.retained, "the contingency set")) return failure;
  for (std::size_t i = 0; i < set.cases.size(); ++i) {
    const ContingencyCase& contingency = set.cases[i];
    // An unnamed case is reported by its position from 0; the later message can quote the name
    // because it is known not to be blank by then.
    if (is_blank(contingency.name)) return "contingency case " + std::to_string(i) + " has no name";
    for (const ContingencyAction& action : contingency.actions) {
      // Stays null for actions that are neither of the two change kinds, and those pass without a
      // check. Both kinds carry the same `Change`, so one finiteness test serves them.
      const Change* change = nullptr;
      if (const auto* load = std::get_if<ChangeAction<0>>(&action)) change = &load->change;
      if (const auto* generation = std::get_if<ChangeAction<1>>(&action)) change = &generation->change;
      if (change != nullptr && !std::isfinite(change->amount)) {
        return "contingency case " + quoted_text(contingency.name) + " states a change amount that is not finite";
      }
    }
  }
  for (std::size_t i = 0; i < set.automatic.size(); ++i) {
    if (is_blank(set.automatic[i].subsystem)) return "automatic specification " + std::to_string(i) + " names no subsystem";
  }
  return std::nullopt;
}

Failure check_subsystem_set(const SubsystemSet& set) {
  if (auto failure = check_retained_lines(set.retained, "the subsystem set")) return failure;
  for (std::size_t i = 0; i < set.subsystems.size(); ++i) {
    const Subsystem& subsystem = set.subsystems[i];
    if (is_blank(subsystem.name)) return "subsystem " + std::to_string(i) + " has no name";
    // Built after the blank test so that the messages below quote a real name. It is also the
    // owner phrase for nested checks, as in "a selector group of subsystem `A`".
    const std::string named = "subsystem " + quoted_text(subsystem.name);
    if (auto failure = check_retained_lines(subsystem.retained, named)) return failure;
    for (const SelectorGroup& group : subsystem.groups) {
      if (auto failure = check_retained_lines(group.retained, "a selector group of " + named)) return failure;
      for (const SubsystemSelector& selector : group.selectors) {
        const auto* band = std::get_if<KvRangeSelector>(&selector);
        // Written as a negated whole so that infinite bounds and values that are not numbers fail
        // together with reversed ones. Equal bounds pass: 138 to 138 is accepted, 230 to 138 is
        // refused. Other selector kinds are not checked.
        if (band != nullptr && !(std::isfinite(band->lo) && std::isfinite(band->hi) && band->lo <= band->hi)) {
          return named + " states a base kV band that does not run low to high";
        }
      }
    }
  }
  return std::nullopt;
}

// `statement` is the phrase that opens the message. Scopes of other kinds pass, and a base kV only
// has to be finite; its sign is not tested.
Failure check_scope(const MonitorScope& scope, const std::string& statement) {
  if (const auto* subsystem = std::get_if<SubsystemScope>(&scope)) {
    if (is_blank(subsystem->name)) return statement + " states a scope that names no subsystem";
  } else if (const auto* kv = std::get_if<KvScope>(&scope)) {
    if (!std::isfinite(kv->kv)) return statement + " states a scope whose base kV is not finite";
  }
  return std::nullopt;
}

Failure check_monitored_set(const MonitoredSet& set) {
  if (auto failure = check_retained_lines(set.retained, "the monitored element set")) return failure;
  for (std::size_t i = 0; i < set.statements.size(); ++i) {
    const std::string statement = "monitor statement " + std::to_string(i);
    // The lambda is compiled once per statement type and the type picks its branch at compile
    // time. A type without a branch reaches the final return and passes, so a new statement kind
    // with rules of its own needs a branch here.
    const Failure failure = std::visit(
        [&](const auto& body) -> Failure {
          using Body = std::remove_cvref_t<decltype(body)>;
          if constexpr (std::is_same_v<Body, BranchesInSubsystemStatement> ||
                        std::is_same_v<Body, TiesFromSubsystemStatement>) {
            if (is_blank(body.subsystem)) return statement + " names no subsystem";
          } else if constexpr (std::is_same_v<Body, BranchesStatement>) {
            return check_retained_lines(body.retained, statement);
          } else if constexpr (std::is_same_v<Body, InterfaceStatement>) {
            // Kept text is checked before the name, so an interface with both faults reports the
            // line number first.
            if (auto retained = check_retained_lines(body.retained, statement)) return retained;
            if (is_blank(body.name)) return statement + " names no interface";
            // The rating is optional: a missing one passes, a stated one must be finite.
            if (body.rating_mw && !std::isfinite(*body.rating_mw)) {
              return statement + " states an interface rating that is not finite";
            }
          } else if constexpr (std::is_same_v<Body, VoltageRangeStatement>) {
            // Equal limits pass, so 0.95 to 0.95 is a valid range, while 1.05 to 0.95 is not. A
            // limit that is not a number also ends here.
            if (!(std::isfinite(body.vmin) && std::isfinite(body.vmax) && body.vmin <= body.vmax)) {
              return statement + " states a voltage range that does not run low to high";
            }
            return check_scope(body.scope, statement);
          } else if constexpr (std::is_same_v<Body, VoltageDeviationStatement>) {
            // `down` has to be finite in every such statement; `up` is tested only when it is
            // stated.
            if (!std::isfinite(body.down) || (body.up && !std::isfinite(*body.up))) {
              return statement + " states a voltage deviation that is not finite";
            }
            return check_scope(body.scope, statement);
          }
          return std::nullopt;
        },
        set.statements[i]);
    if (failure) return failure;
  }
  return std::nullopt;
}

// Whether the record is an instance of the record template, over either network kind.
template <class, template <class> class>
inline constexpr bool k_is_record_of = false;
// Matches a record whatever its network argument: `StoredTimeSeries<N>` against `StoredTimeSeries`
// is true for any N, and a different template falls back to the false above.
template <template <class> class Record, class Network>
inline constexpr bool k_is_record_of<Record<Network>, Record> = true;

// This flag and the three after it let `check_scenario_value` and `check_body` choose a branch by
// record family, without listing each network kind.
template <class Body>
inline constexpr bool k_is_network_series = k_is_record_of<Body, StoredTimeSeries>;
template <class Body>
inline constexpr bool k_is_point_series = k_is_record_of<Body, StoredOperatingPointTimeSeries>;
template <class Body>
inline constexpr bool k_is_point = k_is_record_of<Body, StoredOperatingPoint>;
template <class Body>
inline constexpr bool k_is_point_scenarios = k_is_record_of<Body, StoredOperatingPointScenarioSet>;

// The value of one scenario by the rule of its kind.
template <class Value>
Failure check_scenario_value(const Value& value) {
  // Of a network series only the number of values and the time points are checked; the networks
  // themselves are not looked into. A kind without a rule, such as a single network, passes.
  if constexpr (k_is_network_series<Value>) {
    return check_time_series_shape(value.values.size(), value.time_points);
  } else if constexpr (k_is_point_series<Value>) {
    return check_operating_point_time_series(value);
  } else {
    (void)value;
    return std::nullopt;
  }
}

// Walks the scenarios once, testing id, then uniqueness, then value for each. With a bad value in
// the first scenario and a repeated id in the second, the bad value is what gets reported.
// `check_value` receives the whole scenario, because its content sits in different members for
// different kinds.
template <class Scenario>
Failure check_scenario_ids(const std::vector<Scenario>& scenarios, auto&& check_value) {
  // Holds views into the scenarios' own ids; the list is const and outlives the set, so no id is
  // copied.
  std::set<std::string_view> ids;
  for (const Scenario& scenario : scenarios) {
    if (scenario.id.empty()) return std::string("scenario id cannot be empty");
    if (!ids.insert(scenario.id).second) return "duplicate scenario id " + quoted_text(scenario.id);
    if (auto failure = check_value(scenario)) return failure;
  }
  return std::nullopt;
}

// The initial point is optional and its absence is valid; when present, it follows the same
// quantity rules as a stored operating point.
template <class Instance>
Failure check_initial_point(const Instance& instance) {
  if (instance.initial_point) return check_stored_quantities(instance.initial_point->quantities);
  return std::nullopt;
}

// One overload per instance kind, each showing where that kind keeps its initial point. They must
// stand before `check_body`: being in an unnamed namespace, an overload declared later would not
// be found there, and its `requires` test would quietly turn false instead of failing to compile.
Failure check_instance_of(const DcPfInstance& instance) { return check_initial_point(instance); }
Failure check_instance_of(const AcPfInstance& instance) { return check_initial_point(instance); }
Failure check_instance_of(const DcOpfInstance& instance) { return check_initial_point(instance); }
Failure check_instance_of(const AcOpfInstance& instance) { return check_initial_point(instance); }
Failure check_instance_of(const McAcPfInstance<dist::MulticonductorNetwork>& instance) {
  return check_initial_point(instance);
}
Failure check_instance_of(const McAcOpfInstance<dist::MulticonductorNetwork>& instance) {
  return check_initial_point(instance);
}
// This kind keeps its initial point one level deeper, in the base of its formulation, while the
// overload below reads it from `base` directly.
template <class Network>
Failure check_instance_of(const LinDist3FlowPfInstance<Network>& instance) {
  return check_initial_point(instance.formulation.base);
}
template <class Network>
Failure check_instance_of(const LinDist3FlowOpfInstance<Network>& instance) {
  return check_initial_point(instance.base);
}
// No content rule applies to this kind. The overload still matters, because a record with such an
// instance in its `instance` member could not compile its call in `check_body` without it.
Failure check_instance_of(const AcScucInstance&) { return std::nullopt; }

// The first matching branch wins. Exact types and known record families come first, and the later
// branches go by the members a body has. A body that matches nothing passes, so a new stored kind
// compiles without a rule until a branch is added.
template <class Body>
Failure check_body(const Body& body) {
  if constexpr (std::is_same_v<Body, GeoLayer>) {
    return check_geo_layer(body);
  } else if constexpr (std::is_same_v<Body, ContingencySet>) {
    return check_contingency_set(body);
  } else if constexpr (std::is_same_v<Body, SubsystemSet>) {
    return check_subsystem_set(body);
  } else if constexpr (std::is_same_v<Body, MonitoredSet>) {
    return check_monitored_set(body);
  } else if constexpr (k_is_point<Body>) {
    return check_stored_quantities(body.quantities);
  } else if constexpr (k_is_network_series<Body> || k_is_point_series<Body>) {
    return check_scenario_value(body);
  } else if constexpr (k_is_point_scenarios<Body>) {
    // This test and the next tie the network to the list: it must be present exactly when there is
    // at least one scenario.
    if (body.scenarios.empty() && body.network) {
      return std::string("an empty operating point scenario set cannot carry a network");
    }
    if (!body.scenarios.empty() && !body.network) {
      return std::string("a nonempty operating point scenario set needs its base network");
    }
    return check_scenario_ids(body.scenarios, [](const StoredOperatingPointScenario& scenario) {
      return check_stored_quantities(scenario.quantities);
    });
  } else if constexpr (requires { body.scenarios.front().value; }) {
    return check_scenario_ids(body.scenarios, [](const auto& scenario) { return check_scenario_value(scenario.value); });
  } else if constexpr (requires { check_instance_of(body); }) {
    return check_instance_of(body);
  } else if constexpr (requires { body.instance; }) {
    // Reached by records that wrap an instance in a member; the check covers the instance and
    // ignores what stands beside it.
    return check_instance_of(body.instance);
  } else {
    (void)body;
    return std::nullopt;
  }
}

}  // namespace

// Values and identities are parallel lists, so their lengths must agree: 3 values with 2
// identities give "has 3 values; expected 2". An empty collection passes, and the values
// themselves are not tested, not even for being finite.
std::optional<std::string> check_stored_quantities(const QuantityCollection& quantities) {
  for (const auto& [name, quantity] : quantities) {
    if (name.empty()) return std::string("operating point quantity name cannot be empty");
    if (quantity.values.size() != quantity.identities.size()) {
      return "operating point quantity " + quoted_text(name) + " has " + std::to_string(quantity.values.size()) +
             " values; expected " + std::to_string(quantity.identities.size());
    }
    for (const std::string& identity : quantity.identities) {
      if (identity.empty()) return std::string("operating point identity cannot be empty");
    }
  }
  return std::nullopt;
}

// Compares the counts before looking at any point, so 3 values over 2 points are reported as a
// mismatch even when a label is also empty. No values and no points pass.
std::optional<std::string> check_time_series_shape(std::size_t value_count, const std::vector<tx::TimePoint>& points) {
  if (value_count != points.size()) {
    return "time series has " + std::to_string(value_count) + " values for " + std::to_string(points.size()) +
           " time points";
  }
  return check_time_points(points);
}

template <class Network>
std::optional<std::string> check_operating_point_time_series(const StoredOperatingPointTimeSeries<Network>& series) {
  // Here the points are checked before the counts, the reverse of `check_time_series_shape`, so a
  // bad label is reported ahead of a mismatch.
  if (auto failure = check_time_points(series.time_points)) return failure;
  if (series.values.size() != series.time_points.size()) {
    return "operating point time series has " + std::to_string(series.values.size()) + " values for " +
           std::to_string(series.time_points.size()) + " time points";
  }
  // The stored values are assignments to a network's elements and carry no network themselves, so
  // a series with values needs the shared one.
  if (!series.values.empty() && !series.network) {
    return std::string("a nonempty operating point time series needs its base network");
  }
  // The counts are known to be equal here, so a series without values has no time points either;
  // it may not carry a network.
  if (series.values.empty() && series.time_points.empty() && series.network) {
    return std::string("an empty operating point time series cannot carry a network");
  }
  for (const StoredOperatingPointAssignment& assignment : series.values) {
    if (auto failure = check_stored_quantities(assignment.quantities)) return failure;
  }
  return std::nullopt;
}

// The template body lives in this source file, so other files can link only against the
// instantiations listed here. A further network kind needs its own line.
template std::optional<std::string> check_operating_point_time_series(
    const StoredOperatingPointTimeSeries<tx::BalancedNetwork>&);
template std::optional<std::string> check_operating_point_time_series(
    const StoredOperatingPointTimeSeries<dist::MulticonductorNetwork>&);

// Entry point for a whole stored value: hands the held alternative to `check_body` and returns its
// first failure, or nothing when the content passes. The value is only read.
std::optional<std::string> check_stored_value_contents(const StoredValue& value) {
  return std::visit([](const auto& body) -> Failure { return check_body(body); }, value.body);
}

}  // namespace kelvane::facade::stored
