// Conversions of time series and scenario sets of networks and operating points of both network
// kinds to and from stored records.
#include "facade/stored/convert/collection_convert.h"

#include <array>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "facade/lib/scenario_set.h"
#include "facade/lib/value_builders.h"
#include "facade/lib/identifiers.h"
#include "facade/lib/text_utilities.h"
#include "facade/stored/convert/envelope_convert.h"
#include "facade/stored/convert/operating_point_convert.h"
#include "core/json/writer.h"
#include "tx/format/mod/time_series.h"
#include "tx/network/uids.h"

namespace kelvane::facade {
namespace {

using StoredNetworkSeries = stored::StoredTimeSeries<tx::BalancedNetwork>;
using StoredNetworkScenarios = stored::StoredScenarioSet<tx::BalancedNetwork>;
using StoredSeriesScenarios = stored::StoredScenarioSet<StoredNetworkSeries>;
using StoredPointSeries = stored::StoredOperatingPointTimeSeries<tx::BalancedNetwork>;
using StoredPointScenarios = stored::StoredOperatingPointScenarioSet<tx::BalancedNetwork>;
using StoredPointSeriesScenarios = stored::StoredScenarioSet<StoredPointSeries>;
using StoredMcSeries = stored::StoredTimeSeries<dist::MulticonductorNetwork>;
using StoredMcScenarios = stored::StoredScenarioSet<dist::MulticonductorNetwork>;
using StoredMcSeriesScenarios = stored::StoredScenarioSet<StoredMcSeries>;
// The `Of` aliases take the network kind as a parameter, so that one template body can encode or
// decode the operating point collections of both kinds. For `tx::BalancedNetwork` they name the
// same types as `StoredPointSeries`, `StoredPointScenarios` and `StoredPointSeriesScenarios`.
template <class Network>
using StoredPointSeriesOf = stored::StoredOperatingPointTimeSeries<Network>;
template <class Network>
using StoredPointScenariosOf = stored::StoredOperatingPointScenarioSet<Network>;
template <class Network>
using StoredPointSeriesScenariosOf = stored::StoredScenarioSet<StoredPointSeriesOf<Network>>;

// Collections are told apart by comparing such names with `element_type` as text. The decoders
// below write this constant into the runtime value and the encoders compare against it, so a
// decoded collection of multiconductor networks is recognised when it is encoded again.
constexpr std::string_view k_stored_multiconductor_network_type = "kelvane.MulticonductorNetwork";
// The text embeds the name above between `kelvane.TimeSeries<` and `>`. It is the series' own type
// name and, for a scenario set of such series, the element type name, so the two constants must
// change together.
constexpr std::string_view k_multiconductor_network_series_type = "kelvane.TimeSeries<kelvane.MulticonductorNetwork>";

// The element type name of a network kind.
template <class Network>
constexpr std::string_view network_type_of() {
  // The choice is made at compile time. The assertion depends on `Network`, so instantiating this
  // for a third network kind stops the build instead of quietly taking the multiconductor name.
  if constexpr (std::is_same_v<Network, tx::BalancedNetwork>) {
    return k_balanced_network_type;
  } else {
    static_assert(std::is_same_v<Network, dist::MulticonductorNetwork>);
    return k_stored_multiconductor_network_type;
  }
}

// The stored form of a runtime network: a balanced one gets its missing uids on a copy.
tx::BalancedNetwork stored_network(const tx::BalancedNetwork& network) {
  // The caller's value is const and keeps its own handle; the uids are assigned through the local
  // one. The encoders of series, of scenario sets and of base networks all push or return the
  // result of this function, so what they store has been through the assignment.
  tx::BalancedNetwork share = network;
  tx::assign_missing_uids(share);
  return share;
}
// Same name as the balanced overload, so the templates below can call `stored_network` for either
// kind; here the network is passed on as it is.
dist::MulticonductorNetwork stored_network(const dist::MulticonductorNetwork& network) { return network; }

// The element type names of the operating points over a network kind and of their series.
template <class Network>
constexpr std::string_view point_type_of() {
  // Unlike `network_type_of`, this has no assertion: whatever is not the balanced network takes
  // the multiconductor name. It must therefore be instantiated with just the two network kinds, as
  // is done below.
  return std::is_same_v<Network, tx::BalancedNetwork> ? prob::k_balanced_operating_point_type
                                                       : prob::k_multiconductor_operating_point_type;
}
template <class Network>
constexpr std::string_view point_series_type_of() {
  return std::is_same_v<Network, tx::BalancedNetwork> ? prob::k_balanced_operating_series_type
                                                       : prob::k_multiconductor_operating_series_type;
}

// Whether the two handles hold one network body.
bool same_body(const tx::BalancedNetwork& a, const tx::BalancedNetwork& b) { return a.shares_body_with(b); }
bool same_body(const dist::MulticonductorNetwork& a, const dist::MulticonductorNetwork& b) {
  return a.shares_record_with(b);
}

// The quantities of one entry of a collection over the base network: a balanced point's are bound
// to the base network's identities, a multiconductor point's keep their own.
core::Result<stored::QuantityCollection> encode_entry(const prob::BalancedOperatingPoint& point,
                                                      const tx::BalancedNetwork& base, QuantityIdentityCache& cache) {
  // The cache is handed through from the calling loop, which declares one per collection beside
  // its single base network. Identities worked out for one network are thus not carried over to a
  // collection with another.
  return encode_bound_balanced_operating_point(point, base, cache);
}
// The base network and the cache are unnamed because this kind does not use them; they stay in the
// signature so that the encoding templates can make one call for both kinds.
core::Result<stored::QuantityCollection> encode_entry(const prob::MulticonductorOperatingPoint& point,
                                                      const dist::MulticonductorNetwork&, QuantityIdentityCache&) {
  return encode_multiconductor_operating_point(point);
}

// The runtime point of a stored entry over the base network.
core::Result<prob::BalancedOperatingPoint> decode_entry(const tx::BalancedNetwork& base,
                                                        const stored::QuantityCollection& quantities) {
  // Used entry by entry by scenario sets, where an id has to be checked before each point; series
  // go through `decode_entries`, which takes the whole list at once.
  return decode_balanced_operating_point(base, quantities);
}
core::Result<prob::MulticonductorOperatingPoint> decode_entry(const dist::MulticonductorNetwork& base,
                                                              const stored::QuantityCollection& quantities) {
  return decode_multiconductor_operating_point(base, quantities);
}

// The runtime points of a series' stored entries over the base network.
core::Result<std::vector<prob::BalancedOperatingPoint>> decode_entries(
    const tx::BalancedNetwork& base, const std::vector<const stored::QuantityCollection*>& entries) {
  // The entries are passed as pointers to quantities owned by the stored series, so that series
  // must stay alive and unchanged until this call returns. `decode_point_series` holds it by value
  // for that reason.
  return decode_balanced_operating_points(base, entries);
}
core::Result<std::vector<prob::MulticonductorOperatingPoint>> decode_entries(
    const dist::MulticonductorNetwork& base, const std::vector<const stored::QuantityCollection*>& entries) {
  return decode_multiconductor_operating_points(base, entries);
}

// The two overloads let `decode_point_series` end in the same call for both network kinds and come
// back with the type-erased series of module values.
TimeSeries<ModuleValue> runtime_point_series(const prob::BalancedOperatingPointSeries& series) {
  return new_balanced_operating_point_series(series);
}
TimeSeries<ModuleValue> runtime_point_series(const prob::MulticonductorOperatingPointSeries& series) {
  return new_multiconductor_operating_point_series(series);
}

// Both directions use this one code for a malformed collection, whether an encoder finds a wrong
// element or a decoder finds a missing base network. Too many entries is reported under a
// different code, by `collection_record_cap_error`.
core::Error invalid(std::string message) { return core::new_error(k_read_module_invalid, std::move(message)); }

// The limit itself is allowed: a count equal to `k_max_collection_entries` passes and one more is
// refused. It is the same bound that the error text says the reader accepts, so the encoders test
// it before building a record.
core::Result<void> check_entry_count(std::size_t count) {
  if (count > stored::k_max_collection_entries) return collection_record_cap_error(count);
  return {};
}

// `declared` is the collection's own element type name and `found` the type name of the entry that
// did not match. A balanced network inside a series declared as `kelvane.MulticonductorNetwork` is
// refused with both names in the text.
core::Error element_mismatch(std::string_view declared, std::string_view found) {
  return invalid("collection declares `" + std::string(declared) + "` elements but contains `" + std::string(found) +
                 "`");
}

// A series of networks of one kind as its stored record; the element type is already known.
template <class Network>
core::Result<stored::StoredTimeSeries<Network>> encode_network_series(const TimeSeries<ModuleValue>& series) {
  // A null time axis counts as zero points and, further down, leaves the stored time points empty.
  const std::size_t points = series.time_points ? series.time_points->size() : 0;
  // Time points and values are capped separately, before anything is reserved or copied. Whether
  // the two counts agree is not tested here; that rule belongs to the stored value checks and, on
  // the way back, to the decoders.
  KEL_TRY(check_entry_count(points));
  KEL_TRY(check_entry_count(series.size()));
  stored::StoredTimeSeries<Network> out;
  if (series.time_points) out.time_points = *series.time_points;
  out.values.reserve(series.size());
  if (series.values) {
    for (const ModuleValue& entry : *series.values) {
      // The declared element type is a text and proves nothing about the entries, so every entry
      // is tested for its actual type. The first mismatch ends the encoding, and the part of the
      // record already built is dropped.
      const Network* network = entry.get_if<Network>();
      if (network == nullptr) return element_mismatch(series.element_type, type_name(entry));
      out.values.push_back(stored_network(*network));
    }
  }
  return out;
}

// Each scenario of a set of networks of one kind as its stored scenario.
template <class Network>
core::Result<stored::StoredScenarioSet<Network>> encode_network_scenarios(
    const ScenarioSetValue<ModuleValue>& set, const std::vector<ScenarioEntry<ModuleValue>>& entries) {
  // No count check is needed in the scenario encoders, because `encode_scenario_set_value` has
  // tested the size of the set before it calls them.
  stored::StoredScenarioSet<Network> out;
  out.scenarios.reserve(entries.size());
  for (const ScenarioEntry<ModuleValue>& entry : entries) {
    const Network* network = entry.value.get_if<Network>();
    if (network == nullptr) return element_mismatch(set.element_type, type_name(entry.value));
    // The stored scenario is filled in the order id, probability, value. The runtime
    // `ScenarioEntry` is filled as probability, id, value in the decoders below, so the two lists
    // cannot be copied from one another.
    out.scenarios.push_back({entry.id.text(), entry.probability, stored_network(*network)});
  }
  return out;
}

// Each scenario of a set of network series of one kind as its stored scenario.
template <class Network>
core::Result<stored::StoredScenarioSet<stored::StoredTimeSeries<Network>>> encode_series_scenarios(
    const ScenarioSetValue<ModuleValue>& set, const std::vector<ScenarioEntry<ModuleValue>>& entries) {
  stored::StoredScenarioSet<stored::StoredTimeSeries<Network>> out;
  out.scenarios.reserve(entries.size());
  for (const ScenarioEntry<ModuleValue>& entry : entries) {
    const TimeSeries<ModuleValue>* series = entry.value.get_if<TimeSeries<ModuleValue>>();
    // Two conditions must hold: the entry is a series at all, and that series declares networks of
    // this kind. The series' entries are then tested one by one in `encode_network_series`, so an
    // empty series is still held to its declared type.
    if (series == nullptr || series->element_type != network_type_of<Network>()) {
      return element_mismatch(set.element_type, type_name(entry.value));
    }
    // The nested series goes through the same function as a series stored by itself, so its time
    // points and values are held to the entry cap scenario by scenario, apart from the cap on the
    // number of scenarios.
    KEL_ASSIGN_OR_RETURN(stored::StoredTimeSeries<Network> stored_series, encode_network_series<Network>(*series));
    out.scenarios.push_back({entry.id.text(), entry.probability, std::move(stored_series)});
  }
  return out;
}

// The time points of a stored series, checked in order.
core::Result<std::vector<tx::TimePoint>> decode_time_points(std::vector<tx::TimePoint> stored) {
  std::vector<tx::TimePoint> out;
  out.reserve(stored.size());
  for (tx::TimePoint& point : stored) {
    // Nanoseconds are the remainder below one full second: 999,999,999 passes and 1,000,000,000 is
    // refused. A point without a duration skips the test. It runs before the label is moved away
    // because the message quotes the label.
    if (point.duration && point.duration->nanos >= 1'000'000'000u) {
      return invalid("time point `" + point.label + "` has an invalid nanosecond remainder " +
                     std::to_string(point.duration->nanos));
    }
    // `new_time_point` is given just the label, so the duration is set aside here and put back on
    // the checked point afterwards. Without that second step the decoded points would lose their
    // durations.
    std::optional<tx::Duration> duration = point.duration;
    core::Result<tx::TimePoint> checked = tx::new_time_point(std::move(point.label));
    if (!checked.ok()) return module_validation_error(std::move(checked).error());
    tx::TimePoint decoded = std::move(checked).value();
    decoded.duration = duration;
    out.push_back(std::move(decoded));
  }
  return out;
}

// A stored series of networks as the builder's input: checked time points and as many networks.
core::Result<BalancedNetworkSeriesInput> decode_network_series(StoredNetworkSeries stored) {
  // Time points are decoded first, so a bad label or remainder is reported ahead of a count
  // mismatch. The count is then taken from the decoded list, which has one point per stored point.
  KEL_ASSIGN_OR_RETURN(std::vector<tx::TimePoint> points, decode_time_points(std::move(stored.time_points)));
  // The builder receives the axis and the networks as two separate vectors matched by position, so
  // equal lengths must be settled here. Three networks over two time points are refused; zero over
  // zero passes and gives an empty series.
  if (stored.values.size() != points.size()) {
    return module_validation_error(tx::time_series_shape_error(stored.values.size(), points.size()));
  }
  return BalancedNetworkSeriesInput{std::make_shared<const std::vector<tx::TimePoint>>(std::move(points)),
                                    std::make_shared<std::vector<tx::BalancedNetwork>>(std::move(stored.values))};
}

// A stored series of multiconductor networks as a runtime series: checked time points and as many
// networks, each a module value.
core::Result<TimeSeries<ModuleValue>> decode_multiconductor_series(StoredMcSeries stored) {
  KEL_ASSIGN_OR_RETURN(std::vector<tx::TimePoint> points, decode_time_points(std::move(stored.time_points)));
  // Compared before the networks are moved out, with the same rule and the same error text as for
  // balanced series.
  if (stored.values.size() != points.size()) {
    return module_validation_error(tx::time_series_shape_error(stored.values.size(), points.size()));
  }
  std::vector<ModuleValue> values;
  values.reserve(stored.values.size());
  for (dist::MulticonductorNetwork& network : stored.values) values.emplace_back(std::move(network));
  // This kind's series is put together by hand, so both type names have to be supplied here: first
  // that of the elements, then that of the series. `encode_time_series_value` later selects its
  // branch by the first of them.
  return TimeSeries<ModuleValue>{std::string(k_stored_multiconductor_network_type),
                                 std::string(k_multiconductor_network_series_type),
                                 std::make_shared<const std::vector<tx::TimePoint>>(std::move(points)),
                                 std::make_shared<const std::vector<ModuleValue>>(std::move(values))};
}

// Each stored scenario as a checked entry: the id, then the value by `decode`.
template <class Value, class StoredValueT, class Decode>
core::Result<ScenarioSet<Value>> decode_scenarios(std::vector<stored::StoredScenario<StoredValueT>> stored,
                                                  Decode&& decode) {
  std::vector<ScenarioEntry<Value>> entries;
  entries.reserve(stored.size());
  for (stored::StoredScenario<StoredValueT>& scenario : stored) {
    // The id is checked before the value is decoded, so a scenario with a bad id costs no decoding
    // and its error comes first. Errors of the id and of the whole set are wrapped as module
    // validation errors, whereas an error from `decode` is passed on unchanged.
    core::Result<ScenarioId> id = new_scenario_id(std::move(scenario.id));
    if (!id.ok()) return module_validation_error(std::move(id).error());
    KEL_ASSIGN_OR_RETURN(Value value, decode(std::move(scenario.value)));
    entries.push_back(ScenarioEntry<Value>{scenario.probability, std::move(id).value(), std::move(value)});
  }
  // This needs the complete list, so it runs after the loop; a fault in one scenario's id or value
  // is therefore reported before a fault of the set as a whole.
  core::Result<ScenarioSet<Value>> checked = check_scenario_probabilities(std::move(entries));
  if (!checked.ok()) return module_validation_error(std::move(checked).error());
  return checked;
}

// The compact stored text of a network: two networks of one text are the same base network.
template <class Network>
std::string compact_network_text(const Network& network) {
  core::json::TextWriter writer(core::json::Layout::compact);
  stored::NetworkCodec<Network>::write(writer, network);
  return writer.take();
}

// The base network of operating-point entries: entry 0's in its stored form (a balanced one with
// its missing uids completed). An entry holding the very network of entry 0 agrees without a
// comparison; any other is compared in its stored form.
template <class Network>
core::Result<std::optional<Network>> base_network_of(const std::vector<const prob::OperatingPoint<Network>*>& points) {
  // Without entries there is no network to store, so the result is an empty optional. The callers'
  // loops then have nothing to run over and do not dereference it.
  if (points.empty()) return std::optional<Network>{};
  const Network& first = points.front()->network;
  // Filled on the first entry that does not share entry 0's body, then reused. With entries
  // holding handles A, A, B, entry 1 is skipped, and entry 2 causes A to be written once and B to
  // be compared with it. If all entries share one body, no text is written.
  std::optional<std::string> first_text;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Network& network = points[i]->network;
    if (same_body(network, first)) continue;
    if (!first_text) first_text = compact_network_text(first);
    if (compact_network_text(network) != *first_text) {
      // The index counts from 0, with entry 0 as the reference, so the smallest number that can
      // appear in this message is 1.
      return invalid("operating point collection entry " + std::to_string(i) + " uses a different base network");
    }
  }
  // Missing uids are completed on the returned network. The encoders bind the quantities to this
  // result and not to the network held by the individual point, so the stored identities match the
  // stored network.
  return std::optional<Network>{stored_network(first)};
}

// A series of operating points as its stored record: the base network once, then each point's
// quantities.
template <class Network>
core::Result<StoredPointSeriesOf<Network>> encode_point_series(const TimeSeries<ModuleValue>& series) {
  using Point = prob::OperatingPoint<Network>;
  const std::size_t count = series.time_points ? series.time_points->size() : 0;
  KEL_TRY(check_entry_count(count));
  KEL_TRY(check_entry_count(series.size()));
  // Pointers into the caller's series, collected in a first pass because `base_network_of` has to
  // see all points before the first one can be encoded. The series must not change until the
  // function returns.
  std::vector<const Point*> points;
  points.reserve(series.size());
  if (series.values) {
    for (const ModuleValue& entry : *series.values) {
      const auto* point = entry.get_if<Point>();
      if (point == nullptr) return element_mismatch(series.element_type, type_name(entry));
      points.push_back(point);
    }
  }
  StoredPointSeriesOf<Network> out;
  // Has to come before the loop below, which dereferences `out.network`. The optional is empty
  // just when `points` is empty, and then the loop does not run.
  KEL_ASSIGN_OR_RETURN(out.network, base_network_of(points));
  if (series.time_points) out.time_points = *series.time_points;
  out.values.reserve(points.size());
  // One cache for the whole series, which is sound because all its points are encoded against the
  // same base network.
  QuantityIdentityCache identities;
  for (const Point* point : points) {
    KEL_ASSIGN_OR_RETURN(stored::QuantityCollection quantities, encode_entry(*point, *out.network, identities));
    out.values.push_back(stored::StoredOperatingPointAssignment{std::move(quantities)});
  }
  return out;
}

// A stored series of operating points: checked time points, then each assignment decoded over the
// base network, all points sharing the one network.
template <class Network>
core::Result<TimeSeries<ModuleValue>> decode_point_series(StoredPointSeriesOf<Network> stored) {
  using Point = prob::OperatingPoint<Network>;
  // Tested first because decoding the assignments dereferences the network. A series without
  // values may come without one.
  if (!stored.values.empty() && !stored.network) {
    return invalid("a nonempty operating point time series needs its base network");
  }
  KEL_ASSIGN_OR_RETURN(std::vector<tx::TimePoint> time_points, decode_time_points(std::move(stored.time_points)));
  if (stored.values.size() != time_points.size()) {
    return module_validation_error(tx::time_series_shape_error(stored.values.size(), time_points.size()));
  }
  std::vector<const stored::QuantityCollection*> entries;
  entries.reserve(stored.values.size());
  // The pointers lead into `stored.values`, which is not touched again until the points have been
  // decoded.
  for (const stored::StoredOperatingPointAssignment& assignment : stored.values) entries.push_back(&assignment.quantities);
  std::vector<Point> points;
  // The guard is needed, not a shortcut: with no entries the network may be absent, and
  // dereferencing the empty optional would be undefined behaviour. `points` then stays empty,
  // which agrees with the zero time points required above.
  if (!entries.empty()) {
    KEL_ASSIGN_OR_RETURN(points, decode_entries(*stored.network, entries));
  }
  prob::TimeSeries<Point> series{std::make_shared<const std::vector<tx::TimePoint>>(std::move(time_points)),
                                 std::make_shared<const std::vector<Point>>(std::move(points))};
  return runtime_point_series(series);
}

// A scenario set of operating points: the base network once, then each scenario's quantities.
template <class Network>
core::Result<StoredPointScenariosOf<Network>> encode_point_scenarios(
    const ScenarioSetValue<ModuleValue>& set, const std::vector<ScenarioEntry<ModuleValue>>& entries) {
  using Point = prob::OperatingPoint<Network>;
  // Kept in step with `entries`: `points[i]` belongs to `entries[i]`, and the second loop relies
  // on this to pair a point's quantities with its id and probability. A mismatch returns at once,
  // so no gap can arise.
  std::vector<const Point*> points;
  points.reserve(entries.size());
  for (const ScenarioEntry<ModuleValue>& entry : entries) {
    const auto* point = entry.value.get_if<Point>();
    if (point == nullptr) return element_mismatch(set.element_type, type_name(entry.value));
    points.push_back(point);
  }
  StoredPointScenariosOf<Network> out;
  KEL_ASSIGN_OR_RETURN(out.network, base_network_of(points));
  out.scenarios.reserve(entries.size());
  // As with a series, the cache lives as long as the one base network of this set.
  QuantityIdentityCache identities;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    KEL_ASSIGN_OR_RETURN(stored::QuantityCollection quantities, encode_entry(*points[i], *out.network, identities));
    out.scenarios.push_back({entries[i].id.text(), entries[i].probability, std::move(quantities)});
  }
  return out;
}

// Each scenario of a set of operating-point series as its stored scenario.
template <class Network>
core::Result<StoredPointSeriesScenariosOf<Network>> encode_point_series_scenarios(
    const ScenarioSetValue<ModuleValue>& set, const std::vector<ScenarioEntry<ModuleValue>>& entries) {
  // There is no base network at this level. Each series is encoded with its own, so entries must
  // agree on a network within a series, while two series of one set may use different ones.
  StoredPointSeriesScenariosOf<Network> out;
  out.scenarios.reserve(entries.size());
  for (const ScenarioEntry<ModuleValue>& entry : entries) {
    const TimeSeries<ModuleValue>* series = entry.value.get_if<TimeSeries<ModuleValue>>();
    // The set declares a series type, but the series inside declares the type of its points, so
    // the comparison is with `point_type_of` and not `point_series_type_of`.
    if (series == nullptr || series->element_type != point_type_of<Network>()) {
      return element_mismatch(set.element_type, type_name(entry.value));
    }
    KEL_ASSIGN_OR_RETURN(StoredPointSeriesOf<Network> stored_series, encode_point_series<Network>(*series));
    out.scenarios.push_back({entry.id.text(), entry.probability, std::move(stored_series)});
  }
  return out;
}

// The set's type name is built around the element's. For
// `kelvane.TimeSeries<kelvane.MulticonductorNetwork>` it becomes
// `kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.MulticonductorNetwork>>`. The element name is
// stored as well, since `encode_scenario_set_value` selects by it.
ScenarioSetValue<ModuleValue> scenario_set_value(std::string_view element_type, ScenarioSet<ModuleValue> set) {
  return ScenarioSetValue<ModuleValue>{std::string(element_type), "kelvane.ScenarioSet<" + std::string(element_type) + ">",
                                       std::move(set)};
}

// A stored scenario set of operating points: ids, points over the one base network, then the set
// checks.
template <class Network>
core::Result<ScenarioSetValue<ModuleValue>> decode_point_scenarios(StoredPointScenariosOf<Network> stored) {
  using Point = prob::OperatingPoint<Network>;
  // This makes the dereference in the loop valid: once there is at least one scenario, the network
  // is known to be present.
  if (!stored.scenarios.empty() && !stored.network) {
    return invalid("a nonempty operating point scenario set needs its base network");
  }
  std::vector<ScenarioEntry<ModuleValue>> entries;
  entries.reserve(stored.scenarios.size());
  // Holds the network of the first decoded point. The points are decoded one at a time, so this is
  // what makes them end up with a common handle.
  std::optional<Network> shared;
  for (stored::StoredOperatingPointScenario& scenario : stored.scenarios) {
    core::Result<ScenarioId> id = new_scenario_id(std::move(scenario.id));
    if (!id.ok()) return module_validation_error(std::move(id).error());
    KEL_ASSIGN_OR_RETURN(Point point, decode_entry(*stored.network, scenario.quantities));
    // From the second scenario on, the point's network is replaced by the first one's. A shared
    // body is also what `same_body` looks for when such a set is encoded, so the entries need not
    // be compared as text.
    if (shared) {
      point.network = *shared;
    } else {
      shared = point.network;
    }
    entries.push_back(ScenarioEntry<ModuleValue>{scenario.probability, std::move(id).value(), ModuleValue(std::move(point))});
  }
  core::Result<ScenarioSet<ModuleValue>> checked = check_scenario_probabilities(std::move(entries));
  if (!checked.ok()) return module_validation_error(std::move(checked).error());
  return scenario_set_value(point_type_of<Network>(), std::move(checked).value());
}

// A stored scenario set of operating-point series: ids, each series decoded, then the set checks.
template <class Network>
core::Result<ScenarioSetValue<ModuleValue>> decode_point_series_scenarios(StoredPointSeriesScenariosOf<Network> stored) {
  // The stored series carry their base networks themselves, so the general scenario loop is enough
  // here, with the whole series decoder as its `decode` step.
  KEL_ASSIGN_OR_RETURN(ScenarioSet<ModuleValue> checked,
                       decode_scenarios<ModuleValue>(std::move(stored.scenarios),
                                                     [](StoredPointSeriesOf<Network> series) -> core::Result<ModuleValue> {
                                                       // On failure the macro returns from the lambda, not
                                                       // from the enclosing function. `decode_scenarios`
                                                       // receives that error and passes it on, and the
                                                       // outer macro then returns it to the caller.
                                                       KEL_ASSIGN_OR_RETURN(TimeSeries<ModuleValue> decoded,
                                                                            decode_point_series<Network>(std::move(series)));
                                                       return ModuleValue(std::move(decoded));
                                                     }));
  return scenario_set_value(point_series_type_of<Network>(), std::move(checked));
}

// The runtime value of a decoded collection, or its refusal.
template <class T>
core::Result<ModuleValue> as_module_value(core::Result<T> decoded) {
  // Changes a result of some collection type into a result of a module value. An error is carried
  // over as it is, so the text made by the decoder reaches the caller.
  if (!decoded.ok()) return std::move(decoded).error();
  return ModuleValue(std::move(decoded).value());
}

}  // namespace

// Takes the count that was refused and states it together with the limit. It stands outside the
// unnamed namespace, so other sources can report the same refusal in the same words.
core::Error collection_record_cap_error(std::uint64_t count) {
  return core::new_error(k_emit_module_record_cap, "a stored record would carry " + std::to_string(count) +
                                                       " collection entries; Kelvane IR reads at most " +
                                                       std::to_string(stored::k_max_collection_entries));
}

// Selects the encoder by the declared element type. The declaration is not taken on trust: the
// chosen encoder tests the entries against it. In each branch the stored kind must fit the record
// type, since the kind is given separately as a template argument.
core::Result<stored::StoredValue> encode_time_series_value(const TimeSeries<ModuleValue>& series) {
  if (series.element_type == k_balanced_network_type) {
    KEL_ASSIGN_OR_RETURN(StoredNetworkSeries out, encode_network_series<tx::BalancedNetwork>(series));
    return stored::StoredValue::of<stored::StoredValueKind::balanced_time_series>(std::move(out));
  }
  if (series.element_type == k_stored_multiconductor_network_type) {
    KEL_ASSIGN_OR_RETURN(StoredMcSeries out, encode_network_series<dist::MulticonductorNetwork>(series));
    return stored::StoredValue::of<stored::StoredValueKind::multiconductor_time_series>(std::move(out));
  }
  if (series.element_type == prob::k_balanced_operating_point_type) {
    KEL_ASSIGN_OR_RETURN(StoredPointSeries out, encode_point_series<tx::BalancedNetwork>(series));
    return stored::StoredValue::of<stored::StoredValueKind::balanced_operating_point_time_series>(std::move(out));
  }
  if (series.element_type == prob::k_multiconductor_operating_point_type) {
    KEL_ASSIGN_OR_RETURN(StoredPointSeriesOf<dist::MulticonductorNetwork> out,
                         encode_point_series<dist::MulticonductorNetwork>(series));
    return stored::StoredValue::of<stored::StoredValueKind::multiconductor_operating_point_time_series>(std::move(out));
  }
  // Reached when the element type is none of the four above. An empty series is refused here too,
  // because the choice rests on the declared name and not on the entries.
  return invalid("Kelvane IR cannot encode a time series of `" + series.element_type + "`");
}

core::Result<stored::StoredValue> encode_scenario_set_value(const ScenarioSetValue<ModuleValue>& set) {
  using stored::StoredValueKind;
  using Mc = dist::MulticonductorNetwork;
  const std::string_view element = set.element_type;
  // Every name listed here needs a branch below. The last branch has no test of its own and takes
  // whatever is left, so a name added to this list alone would be encoded as a set of
  // multiconductor operating point series.
  const bool known = element == k_balanced_network_type || element == k_balanced_network_series_type ||
                     element == k_stored_multiconductor_network_type || element == k_multiconductor_network_series_type ||
                     element == point_type_of<tx::BalancedNetwork>() || element == point_series_type_of<tx::BalancedNetwork>() ||
                     element == point_type_of<Mc>() || element == point_series_type_of<Mc>();
  // Comes before the size check, so a set of an unsupported type is reported as such even when it
  // also has too many scenarios.
  if (!known) return invalid("Kelvane IR cannot encode a scenario set of `" + set.element_type + "`");
  KEL_TRY(check_entry_count(set.size()));
  // Stands in when the set has no entry list. The branches below can then loop without a null
  // test, and such a set is stored as an empty set of its declared type. It is a named local so
  // that it outlives the reference to it.
  const std::vector<ScenarioEntry<ModuleValue>> empty;
  const auto& entries = set.scenarios.entries ? *set.scenarios.entries : empty;
  if (element == k_balanced_network_type) {
    KEL_ASSIGN_OR_RETURN(StoredNetworkScenarios out, encode_network_scenarios<tx::BalancedNetwork>(set, entries));
    return stored::StoredValue::of<StoredValueKind::balanced_scenario_set>(std::move(out));
  }
  if (element == k_balanced_network_series_type) {
    KEL_ASSIGN_OR_RETURN(StoredSeriesScenarios out, encode_series_scenarios<tx::BalancedNetwork>(set, entries));
    return stored::StoredValue::of<StoredValueKind::balanced_time_series_scenario_set>(std::move(out));
  }
  if (element == k_stored_multiconductor_network_type) {
    KEL_ASSIGN_OR_RETURN(StoredMcScenarios out, encode_network_scenarios<Mc>(set, entries));
    return stored::StoredValue::of<StoredValueKind::multiconductor_scenario_set>(std::move(out));
  }
  if (element == k_multiconductor_network_series_type) {
    KEL_ASSIGN_OR_RETURN(StoredMcSeriesScenarios out, encode_series_scenarios<Mc>(set, entries));
    return stored::StoredValue::of<StoredValueKind::multiconductor_time_series_scenario_set>(std::move(out));
  }
  if (element == point_type_of<tx::BalancedNetwork>()) {
    KEL_ASSIGN_OR_RETURN(StoredPointScenarios out, encode_point_scenarios<tx::BalancedNetwork>(set, entries));
    return stored::StoredValue::of<StoredValueKind::balanced_operating_point_scenario_set>(std::move(out));
  }
  if (element == point_series_type_of<tx::BalancedNetwork>()) {
    KEL_ASSIGN_OR_RETURN(StoredPointSeriesScenarios out,
                         encode_point_series_scenarios<tx::BalancedNetwork>(set, entries));
    return stored::StoredValue::of<StoredValueKind::balanced_operating_point_time_series_scenario_set>(std::move(out));
  }
  if (element == point_type_of<Mc>()) {
    KEL_ASSIGN_OR_RETURN(StoredPointScenariosOf<Mc> out, encode_point_scenarios<Mc>(set, entries));
    return stored::StoredValue::of<StoredValueKind::multiconductor_operating_point_scenario_set>(std::move(out));
  }
  // The one known element type not yet handled at this point is the series of multiconductor
  // operating points, which the test of `known` above guarantees.
  KEL_ASSIGN_OR_RETURN(StoredPointSeriesScenariosOf<Mc> out, encode_point_series_scenarios<Mc>(set, entries));
  return stored::StoredValue::of<StoredValueKind::multiconductor_operating_point_time_series_scenario_set>(
      std::move(out));
}

// The result has two layers. An empty optional says that the value is not one of the collections
// handled here; a filled one holds either the runtime value or the error that refused it. On a
// match the body is moved from, even if decoding then fails, so the caller must not use its
// contents afterwards.
std::optional<core::Result<ModuleValue>> stored_collection_to_runtime(stored::StoredValue& value) {
  if (auto* series = std::get_if<StoredNetworkSeries>(&value.body)) {
    core::Result<BalancedNetworkSeriesInput> input = decode_network_series(std::move(*series));
    // The error is wrapped in a `Result` explicitly so that the returned optional is filled: a
    // refused collection must not look like a value of another kind.
    if (!input.ok()) return core::Result<ModuleValue>(std::move(input).error());
    BalancedNetworkSeriesInput decoded = std::move(input).value();
    return core::Result<ModuleValue>(
        ModuleValue(new_balanced_network_series(std::move(decoded.time_axis), std::move(decoded.elements))));
  }
  // The operating point branches go through `as_module_value`, as their decoders already return
  // complete runtime collections. The balanced network branches instead produce typed input that a
  // builder still has to turn into a value.
  if (auto* series = std::get_if<StoredPointSeries>(&value.body)) {
    return as_module_value(decode_point_series<tx::BalancedNetwork>(std::move(*series)));
  }
  if (auto* set = std::get_if<StoredPointScenarios>(&value.body)) {
    return as_module_value(decode_point_scenarios<tx::BalancedNetwork>(std::move(*set)));
  }
  if (auto* set = std::get_if<StoredPointSeriesScenarios>(&value.body)) {
    return as_module_value(decode_point_series_scenarios<tx::BalancedNetwork>(std::move(*set)));
  }
  using Mc = dist::MulticonductorNetwork;
  if (auto* series = std::get_if<StoredPointSeriesOf<Mc>>(&value.body)) {
    return as_module_value(decode_point_series<Mc>(std::move(*series)));
  }
  if (auto* set = std::get_if<StoredPointScenariosOf<Mc>>(&value.body)) {
    return as_module_value(decode_point_scenarios<Mc>(std::move(*set)));
  }
  if (auto* set = std::get_if<StoredPointSeriesScenariosOf<Mc>>(&value.body)) {
    return as_module_value(decode_point_series_scenarios<Mc>(std::move(*set)));
  }
  if (auto* set = std::get_if<StoredNetworkScenarios>(&value.body)) {
    core::Result<ScenarioSet<tx::BalancedNetwork>> checked = decode_scenarios<tx::BalancedNetwork>(
        std::move(set->scenarios), [](tx::BalancedNetwork network) -> core::Result<tx::BalancedNetwork> {
          // The stored scenario already holds the runtime network type, so there is nothing to
          // convert; the call is made for the checks of the ids and of the set.
          return network;
        });
    if (!checked.ok()) return core::Result<ModuleValue>(std::move(checked).error());
    return core::Result<ModuleValue>(ModuleValue(new_balanced_network_scenario_set(std::move(checked).value())));
  }
  if (auto* set = std::get_if<StoredSeriesScenarios>(&value.body)) {
    core::Result<ScenarioSet<BalancedNetworkSeriesInput>> checked =
        decode_scenarios<BalancedNetworkSeriesInput>(std::move(set->scenarios), &decode_network_series);
    if (!checked.ok()) return core::Result<ModuleValue>(std::move(checked).error());
    return core::Result<ModuleValue>(
        ModuleValue(new_balanced_network_series_scenario_set(std::move(checked).value())));
  }
  if (auto* series = std::get_if<StoredMcSeries>(&value.body)) {
    core::Result<TimeSeries<ModuleValue>> decoded = decode_multiconductor_series(std::move(*series));
    if (!decoded.ok()) return core::Result<ModuleValue>(std::move(decoded).error());
    return core::Result<ModuleValue>(ModuleValue(std::move(decoded).value()));
  }
  if (auto* set = std::get_if<StoredMcScenarios>(&value.body)) {
    core::Result<ScenarioSet<ModuleValue>> checked = decode_scenarios<ModuleValue>(
        std::move(set->scenarios), [](dist::MulticonductorNetwork network) -> core::Result<ModuleValue> {
          // For this kind the networks are wrapped one by one, and the type names are added
          // afterwards by `scenario_set_value`.
          return ModuleValue(std::move(network));
        });
    if (!checked.ok()) return core::Result<ModuleValue>(std::move(checked).error());
    return core::Result<ModuleValue>(
        ModuleValue(scenario_set_value(k_stored_multiconductor_network_type, std::move(checked).value())));
  }
  if (auto* set = std::get_if<StoredMcSeriesScenarios>(&value.body)) {
    core::Result<ScenarioSet<ModuleValue>> checked = decode_scenarios<ModuleValue>(
        std::move(set->scenarios), [](StoredMcSeries series) -> core::Result<ModuleValue> {
          KEL_ASSIGN_OR_RETURN(TimeSeries<ModuleValue> decoded, decode_multiconductor_series(std::move(series)));
          return ModuleValue(std::move(decoded));
        });
    if (!checked.ok()) return core::Result<ModuleValue>(std::move(checked).error());
    // The element name given here is the series type, matching the values just decoded. With the
    // plain network name, a later encoding would choose the branch for sets of networks and refuse
    // the entries.
    return core::Result<ModuleValue>(
        ModuleValue(scenario_set_value(k_multiconductor_network_series_type, std::move(checked).value())));
  }
  // No collection type matched, and `get_if` has left the body untouched, so the caller can still
  // convert the value in another way.
  return std::nullopt;
}

}  // namespace kelvane::facade
