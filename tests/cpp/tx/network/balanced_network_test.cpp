#include "tx/network/balanced_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/reader.h"
#include "support/test_support.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

using fixtures::bus;
using fixtures::generator;
using fixtures::load;

core::json::ValueTree held(std::string_view text) {
  auto tree = core::json::parse_value_tree(text, core::json::ObjectOrder::document);
  EXPECT_TRUE(tree.ok());
  return std::move(tree).value();
}

std::string mark(std::string_view type, std::string_view local, std::string_view field) {
  return "{\"component\": {\"component_type\": \"" + std::string{type} + "\", \"local_id\": \"" +
         std::string{local} + "\"}, \"field\": \"" + std::string{field} + "\"}";
}

// A network whose detailed connectivity holds these marks (object form, a second member after them).
BalancedNetwork with_marks(std::initializer_list<std::string> marks) {
  BalancedNetwork network = new_balanced_network("marked");
  std::string text = "{\"omitted_fields\": [";
  bool first = true;
  for (const std::string& m : marks) {
    if (!first) text += ", ";
    text += m;
    first = false;
  }
  text += "], \"substations\": [{\"component\": {\"component_type\": \"substation\", \"local_id\": \"S\"}}]}";
  network.body_mut().detailed_connectivity = held(text);
  return network;
}

// The marks left, as "type/local/field".
std::vector<std::string> marks_of(const BalancedNetwork& network) {
  std::vector<std::string> out;
  if (!network->detailed_connectivity) return out;
  const auto list = omitted_fields_list(network->detailed_connectivity->root());
  if (!list) return out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto m = read_omitted_field_mark(list->element(i));
    if (!m) {
      out.push_back("?");
      continue;
    }
    out.push_back(std::string{m->component_type} + "/" + std::string{m->local_id} + "/" +
                  std::string{k_omitted_field_kind_tokens[static_cast<std::size_t>(m->field)]});
  }
  return out;
}

TEST(BalancedNetwork, NewNetworkHasTheDefaults) {
  const BalancedNetwork network = new_balanced_network("case");
  EXPECT_EQ(network->name, "case");
  EXPECT_EQ(network->base_mva, 100.0);
  EXPECT_EQ(network->base_frequency, 60.0);
  EXPECT_EQ(network->source_format, SourceFormat::in_memory);
  EXPECT_FALSE(network->detailed_connectivity.has_value());
  EXPECT_FALSE(network->geo.has_value());
  EXPECT_FALSE(network->solver.has_value());
  EXPECT_EQ(network->case_metadata, CaseMetadata{});
  EXPECT_TRUE(network->buses.empty() && network->loads.empty() && network->areas.empty() &&
              network->transformers_3w.empty() && network->generated_uids->empty());
  const BalancedNetwork based = new_balanced_network_with_base("b", 250.0);
  EXPECT_EQ(based->base_mva, 250.0);
  EXPECT_EQ(based->name, "b");
  // Each fresh network owns its own lists.
  EXPECT_FALSE(network->buses.shares_with(based->buses));
}

TEST(BalancedNetwork, WritingOneListCopiesOnlyTheBodyAndThatList) {
  BalancedNetwork first = new_balanced_network("shared");
  buses_mut(first).push_back(bus(1));
  loads_mut(first).push_back(load(1, 10.0));
  const BalancedNetwork second = first;
  ASSERT_TRUE(first.shares_body_with(second));
  const std::vector<Load>* old_loads = &second->loads.get();
  const std::vector<Bus>* old_buses = &second->buses.get();

  loads_mut(first)[0].p = 20.0;

  EXPECT_FALSE(first.shares_body_with(second));
  EXPECT_EQ(second->loads[0].p, 10.0);
  EXPECT_EQ(first->loads[0].p, 20.0);
  EXPECT_EQ(&second->loads.get(), old_loads);
  EXPECT_NE(&first->loads.get(), old_loads);
  // The untouched lists stay one list.
  EXPECT_TRUE(first->buses.shares_with(second->buses));
  EXPECT_EQ(&first->buses.get(), old_buses);
  EXPECT_TRUE(first->generators.shares_with(second->generators));
}

TEST(BalancedNetwork, ASecondWriteCopiesNothing) {
  BalancedNetwork first = fixtures::network_of({1, 2});
  const BalancedNetwork second = first;
  std::vector<Bus>& written = buses_mut(first);
  EXPECT_FALSE(first->buses.shares_with(second->buses));
  EXPECT_EQ(&buses_mut(first), &written);
  EXPECT_EQ(second->buses.size(), 2u);
  // A handle that is the only holder writes in place.
  BalancedNetwork alone = fixtures::network_of({1});
  const std::vector<Bus>* before = &alone->buses.get();
  buses_mut(alone).push_back(bus(2));
  EXPECT_EQ(&alone->buses.get(), before);
}

TEST(BalancedNetwork, WriteAccessorWithoutDetailedConnectivity) {
  BalancedNetwork network = new_balanced_network("plain");
  const BalancedNetwork other = network;
  generators_mut(network).push_back(generator(1));
  EXPECT_FALSE(network.shares_body_with(other));
  EXPECT_EQ(network->generators.size(), 1u);
  EXPECT_TRUE(other->generators.empty());
  EXPECT_FALSE(network->detailed_connectivity.has_value());
}

TEST(OmittedFields, WriteAccessorsDropTheirOwnMarks) {
  const std::string load_p = mark("load", "L1", "active_power");
  const std::string gen_v = mark("generator", "G1", "voltage_setpoint");
  const std::string shunt_g = mark("shunt", "S1", "shunt_conductance_per_section");
  const std::string storage_q = mark("storage", "B1", "reactive_power");
  BalancedNetwork network = with_marks({load_p, gen_v, shunt_g, storage_q});

  (void)loads_mut(network);
  EXPECT_EQ(marks_of(network), (std::vector<std::string>{"generator/G1/voltage_setpoint",
                                                         "shunt/S1/shunt_conductance_per_section",
                                                         "storage/B1/reactive_power"}));
  (void)generators_mut(network);
  (void)buses_mut(network);
  (void)branches_mut(network);
  EXPECT_EQ(marks_of(network),
            (std::vector<std::string>{"shunt/S1/shunt_conductance_per_section", "storage/B1/reactive_power"}));
  (void)storage_mut(network);
  EXPECT_EQ(marks_of(network), (std::vector<std::string>{"shunt/S1/shunt_conductance_per_section"}));
  (void)shunts_mut(network);
  EXPECT_TRUE(marks_of(network).empty());
  // The rest of the detailed connectivity is kept as it was.
  const auto substations = network->detailed_connectivity->root().find("substations");
  ASSERT_TRUE(substations.has_value());
  EXPECT_EQ(substations->size(), 1u);
}

TEST(OmittedFields, ForgetOneFieldOfOneComponent) {
  BalancedNetwork network = with_marks({mark("load", "L1", "active_power"), mark("load", "L1", "reactive_power"),
                                        mark("load", "L2", "reactive_power")});
  forget_omitted_field(network, core::new_component_id("load", "L1").value(), OmittedFieldKind::reactive_power);
  EXPECT_EQ(marks_of(network), (std::vector<std::string>{"load/L1/active_power", "load/L2/reactive_power"}));
}

TEST(OmittedFields, MarksInPositionalFormAndTheOtherHolderUnchanged) {
  BalancedNetwork network = new_balanced_network("positional");
  network.body_mut().detailed_connectivity =
      held(R"([[[["load", "L1"], "active_power"], [["generator", "G1"], {"reactive_power": null}]], []])");
  const BalancedNetwork other = network;
  forget_omitted_fields(network, "generator", {OmittedFieldKind::reactive_power});
  EXPECT_EQ(marks_of(network), (std::vector<std::string>{"load/L1/active_power"}));
  EXPECT_EQ(marks_of(other), (std::vector<std::string>{"load/L1/active_power", "generator/G1/reactive_power"}));
  ASSERT_TRUE(network->detailed_connectivity->root().is_array());
  EXPECT_EQ(network->detailed_connectivity->root().size(), 2u);
}

TEST(OmittedFields, NothingMatchingLeavesTheValueAsItWas) {
  BalancedNetwork network = with_marks({mark("load", "L1", "active_power")});
  const core::json::ValueTree before = *network->detailed_connectivity;
  forget_omitted_fields(network, "generator", {OmittedFieldKind::active_power});
  EXPECT_EQ(*network->detailed_connectivity, before);
}

TEST(OmittedFields, ResetClearsAllMarks) {
  BalancedNetwork network = with_marks({mark("load", "L1", "active_power"), mark("shunt", "S", "shunt_conductance_per_section")});
  std::optional<core::json::ValueTree>& slot = reset_detailed_connectivity(network);
  ASSERT_TRUE(slot.has_value());
  EXPECT_TRUE(marks_of(network).empty());
  slot.reset();
  EXPECT_FALSE(network->detailed_connectivity.has_value());

  BalancedNetwork unmarked = with_marks({});
  const core::json::ValueTree before = *unmarked->detailed_connectivity;
  EXPECT_EQ(*reset_detailed_connectivity(unmarked), before);
}

TEST(BalancedNetwork, EqualityComparesValues) {
  BalancedNetwork a = fixtures::network_of({1, 2}, {{1, 2}});
  BalancedNetwork b = fixtures::network_of({1, 2}, {{1, 2}});
  EXPECT_TRUE(a == b);
  branches_mut(b)[0].x = -0.0;
  branches_mut(a)[0].x = 0.0;
  EXPECT_TRUE(a == b);
  buses_mut(b)[0].vm = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(b == b);  // a NaN never equals itself
  b.body_mut().name = "other";
  buses_mut(b)[0].vm = 1.0;
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace kelvane::tx
