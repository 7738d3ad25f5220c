/*
 * Converts collections between their stored form and runtime module values in both directions and
 * checks what each direction refuses. Stored bodies are built by hand, tagged with a kind and
 * passed to stored_to_runtime_value, which assigns uids and applies the runtime rules for points,
 * IDs and probabilities. Runtime values come from the builders and go through
 * runtime_to_stored_value, which must leave the module as it was. Network content is a separate
 * step: validate_decoded_networks runs on a value that has already been converted.
 */
#include "facade/stored/convert/collection_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "facade/lib/value_builders.h"
#include "facade/stored/convert/envelope_convert.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

using kelvane::testing::first_code;
using kelvane::testing::first_message;
using StoredSeries = stored::StoredTimeSeries<tx::BalancedNetwork>;
using StoredKind = stored::StoredValueKind;

// The outer code of the conversion errors below. Where a runtime rule refuses the data, that
// rule's own code is kept as a prefix of the message, as in `VALIDATE.TIME_SERIES.SHAPE: ...`.
constexpr std::string_view k_collection_convert_invalid = "READ.MODULE.INVALID";

// The bus has no uid, so the tests can see on which side of a conversion one was added.
tx::BalancedNetwork collection_convert_one_bus(std::string name) {
  tx::BalancedNetwork network = tx::new_balanced_network(std::move(name));
  tx::Bus bus;
  bus.id = 1;
  tx::buses_mut(network).push_back(bus);
  return network;
}

tx::TimePoint point(std::string label, std::optional<tx::Duration> duration = std::nullopt) {
  return tx::TimePoint{std::move(label), duration};
}

// The number of networks and the points are independent, so a caller can make them disagree on
// purpose.
StoredSeries stored_series(std::size_t networks, std::vector<tx::TimePoint> points) {
  StoredSeries series;
  series.time_points = std::move(points);
  for (std::size_t i = 0; i < networks; ++i) series.values.push_back(collection_convert_one_bus("n" + std::to_string(i)));
  return series;
}

core::Result<ModuleValue> convert_series(StoredSeries series) {
  // The kind given to `of` must match the body type. The conversion takes its target type from
  // this tag.
  return stored_to_runtime_value(stored::StoredValue::of<StoredKind::balanced_time_series>(std::move(series)));
}

// ---- Stored to runtime: time series ----

TEST(StoredTimeSeriesToRuntime, BuildsTheSeriesWithUidsAndDurations) {
  // The largest duration that is still valid: one more nanosecond would have to carry into seconds
  // that are already at their maximum.
  const tx::Duration longest{std::numeric_limits<std::uint64_t>::max(), 999'999'999};
  ASSERT_OK_AND_ASSIGN(ModuleValue value, convert_series(stored_series(2, {point("a"), point("b", longest)})));
  EXPECT_EQ(type_name(value), "kelvane.TimeSeries<kelvane.BalancedNetwork>");
  const auto* series = value.get_if<TimeSeries<ModuleValue>>();
  ASSERT_NE(series, nullptr);
  ASSERT_EQ(series->size(), 2u);
  EXPECT_EQ((*series->time_points)[1].duration, longest);  // kept as stored, never carried
  // The stored bus had no uid, so the conversion assigned it.
  EXPECT_TRUE((*series->values)[0].get_if<tx::BalancedNetwork>()->tables().buses[0].uid.has_value());
}

TEST(StoredTimeSeriesToRuntime, RefusesBadPointsThenCounts) {
  struct Case {
    std::size_t networks;
    std::vector<tx::TimePoint> points;
    std::string message;
  };
  // Only the first row has sound points. The others also have a wrong count, for example 1 network
  // for 2 points, yet the bad point is reported, so points are checked first. The explicit length
  // 3 keeps the zero byte inside the label; without it the string would end at `x` and be a valid
  // label.
  const std::vector<Case> cases = {
      {3, {point("a"), point("b")}, "VALIDATE.TIME_SERIES.SHAPE: time series has 3 values for 2 time points"},
      {1, {point("a"), point("b", tx::Duration{5, 1'000'000'000})},
       "time point `b` has an invalid nanosecond remainder 1000000000"},
      {0, {point(std::string("x\0y", 3))},
       "VALIDATE.TIME_POINT.INVALID_LABEL: a time point label must be nonempty and bounded"},
      {2, {point("")}, "VALIDATE.TIME_POINT.INVALID_LABEL: a time point label must be nonempty and bounded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_ERROR(k_collection_convert_invalid, c.message, convert_series(stored_series(c.networks, c.points)));
  }
}

// ---- Stored to runtime: scenario sets ----

stored::StoredScenario<tx::BalancedNetwork> scenario(std::string id, std::optional<double> probability) {
  // The stored form puts the ID first and the probability second, while the runtime ScenarioEntry
  // starts with the probability.
  return {std::move(id), probability, collection_convert_one_bus("x")};
}

core::Result<ModuleValue> convert_set(std::vector<stored::StoredScenario<tx::BalancedNetwork>> scenarios) {
  return stored_to_runtime_value(stored::StoredValue::of<StoredKind::balanced_scenario_set>(
      stored::StoredScenarioSet<tx::BalancedNetwork>{std::move(scenarios)}));
}

TEST(StoredScenarioSetToRuntime, AcceptsEmptyUnweightedAndBoundedIds) {
  // An empty stored set is accepted, unlike in build_scenario_set, because the stored kind already
  // names the element type.
  ASSERT_OK_AND_ASSIGN(ModuleValue empty, convert_set({}));
  EXPECT_EQ(type_name(empty), "kelvane.ScenarioSet<kelvane.BalancedNetwork>");
  EXPECT_EQ(empty.get_if<ScenarioSetValue<ModuleValue>>()->size(), 0u);

  // 65,536 characters is the longest ID accepted; the next test refuses one more.
  ASSERT_OK_AND_ASSIGN(ModuleValue value,
                       convert_set({scenario(std::string(65'536, 'a'), std::nullopt), scenario("A", std::nullopt)}));
  const auto& set = value.get_if<ScenarioSetValue<ModuleValue>>()->scenarios;
  ASSERT_EQ(set.size(), 2u);
  EXPECT_NE(set.find("A"), nullptr);
  EXPECT_FALSE((*set.entries)[0].probability.has_value());
  EXPECT_TRUE((*set.entries)[1].value.get_if<tx::BalancedNetwork>()->tables().buses[0].uid.has_value());
}

TEST(StoredScenarioSetToRuntime, RefusesIdsAndProbabilities) {
  struct Case {
    std::vector<stored::StoredScenario<tx::BalancedNetwork>> scenarios;
    std::string message;
  };
  // Each row breaks one rule only. The duplicate IDs have weights that sum to one, and so do the
  // two weights around the missing one, so the sum check cannot be what refuses them.
  std::vector<Case> cases;
  cases.push_back({{scenario("", 1.0)}, "VALIDATE.SCENARIO.INVALID_ID: a scenario ID must be nonempty and bounded"});
  cases.push_back({{scenario(std::string(65'537, 'a'), 1.0)},
                   "VALIDATE.SCENARIO.INVALID_ID: a scenario ID must be nonempty and bounded"});
  cases.push_back({{scenario("a", 0.5), scenario("a", 0.5)}, "VALIDATE.SCENARIO.DUPLICATE_ID: duplicate scenario ID `a`"});
  cases.push_back({{scenario("a", 0.5), scenario("b", std::nullopt), scenario("c", 0.5)},
                   "VALIDATE.SCENARIO.MISSING_PROBABILITY: scenario `b` has no probability"});
  cases.push_back({{scenario("a", 0.5), scenario("b", 0.6)},
                   "VALIDATE.SCENARIO.PROBABILITY_SUM: scenario probabilities must sum to one; found 1.1"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Moving out of the row is fine because each row is used once; this is why the loop variable
    // is not const.
    ASSERT_ERROR(k_collection_convert_invalid, c.message, convert_set(std::move(c.scenarios)));
  }
}

// Three faults are present at once: a repeated ID, a missing probability and a series with 2
// values for 1 point. The series fault must win, since each element is decoded before the set is
// looked at as a whole.
TEST(StoredScenarioSetToRuntime, SeriesValuesAreDecodedBeforeTheSetChecks) {
  stored::StoredScenarioSet<StoredSeries> set;
  set.scenarios.push_back({"same", 0.5, stored_series(1, {point("t")})});
  set.scenarios.push_back({"same", 0.5, stored_series(1, {point("t")})});
  set.scenarios.push_back({"third", std::nullopt, stored_series(2, {point("t")})});
  ASSERT_ERROR(k_collection_convert_invalid, "VALIDATE.TIME_SERIES.SHAPE: time series has 2 values for 1 time points",
               stored_to_runtime_value(stored::StoredValue::of<StoredKind::balanced_time_series_scenario_set>(set)));

  // Dropping the third entry and renaming the second leaves 0.5 + 0.5 under distinct IDs, which is
  // a valid set.
  set.scenarios.pop_back();
  set.scenarios[1].id = "other";
  ASSERT_OK_AND_ASSIGN(ModuleValue value, stored_to_runtime_value(
                                              stored::StoredValue::of<StoredKind::balanced_time_series_scenario_set>(set)));
  EXPECT_EQ(type_name(value), "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>");
  const auto& entry = (*value.get_if<ScenarioSetValue<ModuleValue>>()->scenarios.entries)[1];
  EXPECT_EQ(type_name(entry.value), "kelvane.TimeSeries<kelvane.BalancedNetwork>");
}

// ---- Runtime to stored ----

TimeSeries<ModuleValue> runtime_series(std::size_t count) {
  std::vector<tx::TimePoint> points;
  for (std::size_t i = 0; i < count; ++i) points.push_back(point("t" + std::to_string(i)));
  // Axis and list get the same length, so a test that wants a refusal must change the series
  // afterwards.
  return new_balanced_network_series(std::make_shared<const std::vector<tx::TimePoint>>(std::move(points)),
                                     std::make_shared<std::vector<tx::BalancedNetwork>>(count, collection_convert_one_bus("n")));
}

TEST(RuntimeCollectionToStored, StoresSeriesWithoutChangingTheModule) {
  TimeSeries<ModuleValue> series = runtime_series(2);
  // An entry without uids: the stored copy gets them, the module's entry keeps none.
  auto entries = std::make_shared<std::vector<ModuleValue>>(*series.values);
  (*entries)[1] = ModuleValue(collection_convert_one_bus("bare"));
  // The list is swapped for an edited copy, because the builder has already given uids to the
  // entries of its own list.
  series.values = entries;
  ASSERT_OK_AND_ASSIGN(stored::StoredValue value, runtime_to_stored_value(ModuleValue(series)));
  EXPECT_EQ(value.kind, StoredKind::balanced_time_series);
  const auto* body = value.get_if<StoredSeries>();
  ASSERT_NE(body, nullptr);
  // Both sides are vectors here, so this compares the points themselves and not pointers.
  EXPECT_EQ(body->time_points, *series.time_points);
  EXPECT_TRUE(body->values[1].tables().buses[0].uid.has_value());
  // The uid went into the stored copy only. Writing it through the shared list would change a
  // module that the caller is merely saving.
  EXPECT_FALSE((*series.values)[1].get_if<tx::BalancedNetwork>()->tables().buses[0].uid.has_value());
}

TEST(RuntimeCollectionToStored, RefusesWhatCannotBeStoredOrReadBack) {
  TimeSeries<ModuleValue> nested = runtime_series(1);
  // Only element_type is changed and the entries stay networks. The declared type is judged before
  // any entry, so the message speaks of encoding and not of a mismatch.
  nested.element_type = "kelvane.TimeSeries<kelvane.BalancedNetwork>";
  ASSERT_ERROR(k_collection_convert_invalid, "Kelvane IR cannot encode a time series of `kelvane.TimeSeries<kelvane.BalancedNetwork>`",
               runtime_to_stored_value(ModuleValue(nested)));

  TimeSeries<ModuleValue> mixed = runtime_series(1);
  // Here the declaration is fine and the entry is wrong, so the check of the contents has to catch
  // it.
  mixed.values = std::make_shared<const std::vector<ModuleValue>>(std::vector<ModuleValue>{ModuleValue(runtime_series(1))});
  ASSERT_ERROR(k_collection_convert_invalid,
               "collection declares `kelvane.BalancedNetwork` elements but contains "
               "`kelvane.TimeSeries<kelvane.BalancedNetwork>`",
               runtime_to_stored_value(ModuleValue(mixed)));

  // This declared type passes the first check, so the refusal comes from comparing it with the
  // network inside.
  TimeSeries<ModuleValue> multiconductor = runtime_series(1);
  multiconductor.element_type = "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>";
  multiconductor.type_name = "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>";
  ASSERT_ERROR(k_collection_convert_invalid,
               "collection declares `kelvane.OperatingPoint<kelvane.MulticonductorNetwork>` elements but contains "
               "`kelvane.BalancedNetwork`",
               runtime_to_stored_value(ModuleValue(multiconductor)));

  // The limit itself is allowed and one more is refused. The writer applies the reader's cap, so
  // it never produces a record of this kind that could not be read back. This error has its own
  // code, since the value is valid and only too large to store.
  ASSERT_OK(runtime_to_stored_value(ModuleValue(runtime_series(65'536))));
  ASSERT_ERROR("EMIT.MODULE.RECORD_CAP",
               "a stored record would carry 65537 collection entries; Kelvane IR reads at most 65536",
               runtime_to_stored_value(ModuleValue(runtime_series(65'537))));
}

TEST(RuntimeCollectionToStored, ScenarioSetsChooseTheirStoredKind) {
  std::vector<ScenarioEntry<BalancedNetworkSeriesInput>> entries;
  const TimeSeries<ModuleValue> series = runtime_series(2);
  // Only the axis of the series is reused; the networks are a fresh list of the same length 2.
  entries.push_back({1.0, std::move(new_scenario_id("only")).value(),
                     {series.time_points, std::make_shared<std::vector<tx::BalancedNetwork>>(2, collection_convert_one_bus("n"))}});
  auto checked = check_scenario_probabilities(std::move(entries));
  ASSERT_OK(checked);
  const ScenarioSetValue<ModuleValue> set = new_balanced_network_series_scenario_set(std::move(checked).value());
  ASSERT_OK_AND_ASSIGN(stored::StoredValue value, runtime_to_stored_value(ModuleValue(set)));
  EXPECT_EQ(value.kind, StoredKind::balanced_time_series_scenario_set);
  const auto* body = value.get_if<stored::StoredScenarioSet<StoredSeries>>();
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->scenarios.size(), 1u);
  EXPECT_EQ(body->scenarios[0].id, "only");
  EXPECT_EQ(body->scenarios[0].probability, 1.0);
  EXPECT_EQ(body->scenarios[0].value.values.size(), 2u);

  ScenarioSetValue<ModuleValue> unknown = set;
  // The entries still hold series, so it is the declared element type alone that leads to the
  // refusal.
  unknown.element_type = "kelvane.ContingencySet";
  ASSERT_ERROR(k_collection_convert_invalid, "Kelvane IR cannot encode a scenario set of `kelvane.ContingencySet`",
               runtime_to_stored_value(ModuleValue(unknown)));
}

TEST(DecodedNetworkCheck, WalksScenarioSetsOfSeries) {
  tx::BalancedNetwork broken = collection_convert_one_bus("broken");
  tx::Branch branch;
  branch.from = 1;
  // The network has only bus 1, so this end of the branch points at nothing.
  branch.to = 7;
  tx::branches_mut(broken).push_back(branch);
  stored::StoredScenarioSet<StoredSeries> set;
  set.scenarios.push_back({"a", std::nullopt, stored_series(1, {point("t")})});
  set.scenarios.push_back({"b", std::nullopt, stored_series(1, {point("t")})});
  // The broken network sits in the second scenario, inside its series. A walk that stopped at the
  // first entry, or did not go down into series, would miss it.
  set.scenarios[1].value.values[0] = broken;
  // The conversion itself succeeds with the broken network, so a caller that needs sound networks
  // must run the validation as well.
  ASSERT_OK_AND_ASSIGN(ModuleValue value, stored_to_runtime_value(
                                              stored::StoredValue::of<StoredKind::balanced_time_series_scenario_set>(set)));
  const core::Result<void> checked = validate_decoded_networks(value);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(first_code(checked.error()), k_collection_convert_invalid);
  // Only a part of the message is matched, which leaves the validator free to word its own
  // details.
  EXPECT_NE(first_message(checked.error()).find("decoded network fails validation"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::facade
