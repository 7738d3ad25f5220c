/*
 * Builds time series and scenario sets from small networks and checks type names, sharing, uids
 * and probability rules. one_bus makes a network whose bus has no uid, so a uid found later was
 * assigned by a builder. Two roads lead to a scenario set: typed entries pass
 * check_scenario_probabilities before they reach their builder, while build_scenario_set takes
 * plain module values and reports problems itself. The last test follows a read module through
 * copies, payload swaps and a derivation to see when its value still counts as read.
 */
#include "facade/lib/value_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "facade/lib/payload.h"
#include "facade/transform/derive.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

using kelvane::testing::first_code;
using kelvane::testing::first_message;

// The result is unwrapped without a look at ok(), so callers must pass text that new_scenario_id
// accepts.
ScenarioId value_builders_id(std::string text) { return std::move(new_scenario_id(std::move(text))).value(); }

// The bus gets an id but no uid. Tests rely on that gap to tell an untouched network from one that
// went through a builder.
tx::BalancedNetwork one_bus(std::string name) {
  tx::BalancedNetwork network = tx::new_balanced_network(std::move(name));
  tx::Bus bus;
  bus.id = 1;
  tx::buses_mut(network).push_back(bus);
  return network;
}

// Axis and list are both empty, so their lengths agree. The value still has a full type name,
// because the builder fixes the element type without looking at an element.
ModuleValue series_value() {
  auto axis = std::make_shared<const std::vector<TimePoint>>();
  return ModuleValue{new_balanced_network_series(axis, std::make_shared<std::vector<tx::BalancedNetwork>>())};
}

// Each name serves both as scenario ID and as network name. Entries keep the order of specs and no
// set rule is applied here, so duplicate IDs and bad probabilities reach the code under test.
std::vector<ScenarioEntry<ModuleValue>> scenarios(std::vector<std::pair<std::string, std::optional<double>>> specs) {
  std::vector<ScenarioEntry<ModuleValue>> out;
  for (auto& [name, probability] : specs) out.push_back({probability, value_builders_id(name), ModuleValue{one_bus(name)}});
  return out;
}

TEST(BalancedNetworkSeries, SharesElementsAndAssignsUids) {
  auto axis = std::make_shared<const std::vector<TimePoint>>();
  const ModuleValue empty{new_balanced_network_series(axis, std::make_shared<std::vector<tx::BalancedNetwork>>())};
  EXPECT_EQ(type_name(empty), "kelvane.TimeSeries<kelvane.BalancedNetwork>");
  EXPECT_EQ(empty.get_if<TimeSeries<ModuleValue>>()->size(), 0u);

  auto list = std::make_shared<std::vector<tx::BalancedNetwork>>(std::vector{one_bus("a"), one_bus("b")});
  // With a second owner the builder cannot treat the list as its own: writing uids into it in
  // place would show through this pointer.
  const auto held = list;  // another holder keeps the list
  // The axis is still empty while the list holds two networks. The builder returns a plain series,
  // not a result, so it reports no length mismatch.
  const TimeSeries<ModuleValue> series = new_balanced_network_series(axis, list);
  ASSERT_EQ(held->size(), 2u);
  EXPECT_FALSE((*held)[0]->buses[0].uid.has_value());  // the other holder's list is left intact
  const auto* first = (*series.values)[0].get_if<tx::BalancedNetwork>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tables().buses[0].uid, "1");
  EXPECT_EQ(series.element_type, "kelvane.BalancedNetwork");
  // Compares pointers, not contents: the series must hold the very axis it was given.
  EXPECT_EQ(series.time_points, axis);
}

TEST(BalancedNetworkScenarioSet, KeepsOrderIndexAndAbsentProbabilities) {
  std::vector<ScenarioEntry<tx::BalancedNetwork>> entries;
  // s2 goes in before s1, so a set that sorted its entries by ID would fail the position check
  // below.
  entries.push_back({std::nullopt, value_builders_id("s2"), one_bus("x")});
  entries.push_back({std::nullopt, value_builders_id("s1"), one_bus("y")});
  auto checked = check_scenario_probabilities(std::move(entries));
  ASSERT_OK(checked);
  const ScenarioSetValue<ModuleValue> set = new_balanced_network_scenario_set(*checked);
  EXPECT_EQ(set.type_name, "kelvane.ScenarioSet<kelvane.BalancedNetwork>");
  ASSERT_EQ(set.size(), 2u);
  const ScenarioEntry<ModuleValue>* found = set.scenarios.find("s1");
  ASSERT_NE(found, nullptr);
  // Address equality shows that find leads to the stored entry itself. s1 was pushed second, hence
  // index 1.
  EXPECT_EQ(found, &(*set.scenarios.entries)[1]);
  EXPECT_FALSE(found->probability.has_value());
  EXPECT_TRUE(found->value.get_if<tx::BalancedNetwork>()->tables().buses[0].uid.has_value());
  const ModuleValue value{set};
  EXPECT_EQ(type_name(value), "kelvane.ScenarioSet<kelvane.BalancedNetwork>");
  EXPECT_EQ(value.kind(), ModuleValueKind::scenario_set);

  std::vector<ScenarioEntry<BalancedNetworkSeriesInput>> series_entries;
  series_entries.push_back({0.25, value_builders_id("a"), {std::make_shared<const std::vector<TimePoint>>(),
                                            std::make_shared<std::vector<tx::BalancedNetwork>>()}});
  series_entries.push_back({0.75, value_builders_id("b"), {std::make_shared<const std::vector<TimePoint>>(),
                                            std::make_shared<std::vector<tx::BalancedNetwork>>()}});
  // The result is dereferenced without a check, which holds because 0.25 + 0.75 is exactly 1 in
  // binary.
  const auto series_set = new_balanced_network_series_scenario_set(*check_scenario_probabilities(std::move(series_entries)));
  EXPECT_EQ(series_set.type_name, "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>");
  EXPECT_EQ((*series_set.scenarios.entries)[1].probability, 0.75);
}

// Several rows break more than one rule or come close to it, so the expected code also pins which
// check runs first.
TEST(BuildScenarioSet, ChecksInOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::optional<double>>> specs;
    const char* code;  // nullptr: accepted
    const char* message;
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // The row with s1 twice also sums to 2, yet the duplicate is reported. 1.5 and -0.5 sum to one,
  // so only the check of each single value can refuse them. The sum has a tolerance: an excess of
  // 5e-13 passes and 2e-12 does not. One scenario without a probability passes, but a gap between
  // weighted ones is refused. Negative zero counts as nonnegative.
  const Case cases[] = {
      {{{"s", std::nullopt}}, nullptr, nullptr},
      {{{"s", 1.0}}, nullptr, nullptr},
      {{{"s", 0.5}}, "VALIDATE.SCENARIO.PROBABILITY_SUM", "scenario probabilities must sum to one; found 0.5"},
      {{{"a", 0.6}, {"b", 0.3}}, "VALIDATE.SCENARIO.PROBABILITY_SUM",
       "scenario probabilities must sum to one; found 0.8999999999999999"},
      {{{"a", 0.5}, {"b", 0.5 + 5e-13}}, nullptr, nullptr},
      {{{"a", 0.5}, {"b", 0.5 + 2e-12}}, "VALIDATE.SCENARIO.PROBABILITY_SUM", nullptr},
      {{{"s1", 2.0}, {"s2", 0.0}, {"s1", 0.0}}, "VALIDATE.SCENARIO.DUPLICATE_ID", "duplicate scenario ID `s1`"},
      {{{"a", 0.5}, {"b", std::nullopt}, {"c", 0.5}}, "VALIDATE.SCENARIO.MISSING_PROBABILITY",
       "scenario `b` has no probability"},
      {{{"s1", 1.5}, {"s2", -0.5}}, "VALIDATE.SCENARIO.INVALID_PROBABILITY",
       "scenario `s2` probability must be finite and nonnegative; found -0.5"},
      {{{"s1", 1.0}, {"s2", nan}}, "VALIDATE.SCENARIO.INVALID_PROBABILITY",
       "scenario `s2` probability must be finite and nonnegative; found NaN"},
      {{{"s1", 1.0}, {"s2", inf}}, "VALIDATE.SCENARIO.INVALID_PROBABILITY",
       "scenario `s2` probability must be finite and nonnegative; found inf"},
      {{{"s1", 1.0}, {"s2", -0.0}}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto set = build_scenario_set(scenarios(c.specs));
    if (c.code == nullptr) {
      ASSERT_OK(set);
      EXPECT_EQ(set->type_name, "kelvane.ScenarioSet<kelvane.BalancedNetwork>");
      continue;
    }
    ASSERT_FALSE(set.ok()) << c.code;
    EXPECT_EQ(first_code(set.error()), c.code);
    // A row may leave the message null to pin the code alone, as the 2e-12 row does.
    if (c.message) {
      EXPECT_EQ(first_message(set.error()), c.message);
    }
  }
  // Adding 0.1 ten times in doubles gives 0.9999999999999999, so an exact comparison with one
  // would refuse this even split.
  std::vector<std::pair<std::string, std::optional<double>>> tenth;
  for (int i = 0; i < 10; ++i) tenth.emplace_back("s" + std::to_string(i), 0.1);
  EXPECT_TRUE(build_scenario_set(scenarios(tenth)).ok());
}

TEST(BuildScenarioSet, ElementTypeFromTheFirstValue) {
  // With no first value there is no element type to take, so an empty list is an error here.
  auto empty = build_scenario_set({});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(first_code(empty.error()), "VALIDATE.COLLECTION.EMPTY");
  EXPECT_EQ(first_message(empty.error()), "a scenario set needs at least one value to infer its element type");

  std::vector<ScenarioEntry<ModuleValue>> mixed = scenarios({{"s1", std::nullopt}});
  // The ID s1 is repeated on purpose. The type mismatch is still the first message, so element
  // types are compared before IDs.
  mixed.push_back({std::nullopt, value_builders_id("s1"), series_value()});
  auto refused = build_scenario_set(std::move(mixed));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(first_message(refused.error()),
            "collection starts with `kelvane.BalancedNetwork` but also contains "
            "`kelvane.TimeSeries<kelvane.BalancedNetwork>`");

  std::vector<ScenarioEntry<ModuleValue>> series;
  series.push_back({std::nullopt, value_builders_id("a"), series_value()});
  auto of_series = build_scenario_set(std::move(series));
  ASSERT_OK(of_series);
  EXPECT_EQ(of_series->type_name, "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>");

  std::vector<ScenarioEntry<ModuleValue>> nested;
  // A finished set is a valid module value but not a valid element, so sets do not nest.
  nested.push_back({std::nullopt, value_builders_id("a"), ModuleValue{*of_series}});
  auto refused_nested = build_scenario_set(std::move(nested));
  ASSERT_FALSE(refused_nested.ok());
  EXPECT_EQ(first_message(refused_nested.error()),
            "Kelvane IR does not define a scenario set of `kelvane.ScenarioSet<kelvane.TimeSeries<kelvane."
            "BalancedNetwork>>`");
  // The predicate works on the type name alone, without a value. A wrapper does not help a refused
  // element: GeoLayer fails both bare and inside a series.
  EXPECT_TRUE(is_scenario_set_element_type("kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>"));
  EXPECT_FALSE(is_scenario_set_element_type("kelvane.GeoLayer"));
  EXPECT_FALSE(is_scenario_set_element_type("kelvane.TimeSeries<kelvane.GeoLayer>"));
}

TEST(CloneModuleValue, SharesNetworksAndLists) {
  const ModuleValue series = series_value();
  const ModuleValue copy = clone_module_value(series);
  // Equal pointers mean that the clone shares the list and copies no elements.
  EXPECT_EQ(copy.get_if<TimeSeries<ModuleValue>>()->values, series.get_if<TimeSeries<ModuleValue>>()->values);
  const ModuleValue network{one_bus("n")};
  EXPECT_TRUE(clone_module_value(network).get_if<tx::BalancedNetwork>()->shares_body_with(
      *network.get_if<tx::BalancedNetwork>()));
}

TEST(ValueAsRead, SetByTheReadRoadKeptByCopiesClearedByDerivations) {
  core::Source source = std::move(core::source_from_memory("case.m", "x")).value();
  ModuleRecords records = std::move(assemble_read_records(source, {})).value();
  // Building the module from read records is what sets the mark; no separate call is made.
  const GeneralModule read{ModuleValue{one_bus("n")}, std::move(records)};
  EXPECT_TRUE(read.envelope().value_as_read());

  const GeneralModule copy = read;  // `_copy`
  EXPECT_TRUE(copy.envelope().value_as_read());

  // This is a reference to the module's own network, so the swap below changes the payload's
  // static type but not its value.
  const tx::BalancedNetwork& network = *read.value().get_if<tx::BalancedNetwork>();
  auto as_network = replace_module_payload(read, network);  // as_balanced_network
  ASSERT_OK(as_network);
  EXPECT_TRUE(as_network->envelope().value_as_read());
  auto back = replace_module_payload(*as_network, ModuleValue{as_network->value()});  // from_balanced_network
  ASSERT_OK(back);
  EXPECT_TRUE(back->envelope().value_as_read());

  // A newly built network loses the mark even though the swap succeeds and the module's records
  // carry over.
  auto other = replace_module_payload(read, ModuleValue{one_bus("other")});  // a derived value
  ASSERT_OK(other);
  EXPECT_FALSE(other->envelope().value_as_read());
  EXPECT_TRUE(other->envelope().retained_source().has_value());  // the source stays for reference only

  HistoryEntry entry{std::move(new_history_id("h1")).value(), HistoryKind::transform, "t", {}, {}, {}, {}, {}};
  // GeneralModule{read} hands over a copy, so `read` stays usable.
  auto derived = derive_module_envelope(GeneralModule{read}, ModuleValue{one_bus("d")}, new_producer(), entry);
  ASSERT_OK(derived);
  EXPECT_FALSE(derived->envelope().value_as_read());
}

}  // namespace
}  // namespace kelvane::facade
