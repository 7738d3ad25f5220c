#include "tx/network/balanced_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_support.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::balanced_network_tests {
namespace {

using fixtures::bus;
using fixtures::generator;
using fixtures::load;

ComponentId balanced_network_id(std::string_view type, std::string_view local) {
  return core::new_component_id(std::string{type}, std::string{local}).value();
}

OmittedField mark(std::string_view type, std::string_view local, OmittedFieldKind field) {
  return OmittedField{balanced_network_id(type, local), field};
}

// A network whose detailed connectivity holds these marks and one substation.
BalancedNetwork with_marks(std::initializer_list<OmittedField> marks) {
  BalancedNetwork network = new_balanced_network("marked");
  DetailedConnectivity detail;
  detail.omitted_fields.assign(marks.begin(), marks.end());
  detail.substations.push_back(Substation{.component = balanced_network_id("substation", "S")});
  network.body_mut().detailed_connectivity = SharedValue<DetailedConnectivity>(std::move(detail));
  return network;
}

// The marks left, as "type/local/field".
std::vector<std::string> marks_of(const BalancedNetwork& network) {
  std::vector<std::string> out;
  if (!network->detailed_connectivity) return out;
  for (const OmittedField& m : (*network->detailed_connectivity)->omitted_fields) {
    out.push_back(m.component.to_string() + "/" +
                  std::string{k_omitted_field_kind_tokens[static_cast<std::size_t>(m.field)]});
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

// The empty lists and uid set of a fresh network are written one by one: a write fills only its
// own list, never one of another network or of a copy taken before, and later writes stay in place.
TEST(BalancedNetwork, FreshListsAreWrittenOneByOne) {
  BalancedNetwork network = new_balanced_network("fresh");
  const BalancedNetwork before = network;
  const BalancedNetwork other = new_balanced_network("other");
  buses_mut(network).push_back(bus(1));
  std::vector<Load>& loads = loads_mut(network);
  loads.push_back(load(1, 5.0));
  EXPECT_EQ(&loads_mut(network), &loads);
  generators_mut(network).push_back(generator(1));
  EXPECT_TRUE(generated_uids_mut(network.body_mut()).insert("uid-1"));
  EXPECT_EQ(network->buses.size(), 1u);
  EXPECT_EQ(network->loads.size(), 1u);
  EXPECT_EQ(network->generators.size(), 1u);
  EXPECT_EQ(network->generated_uids->size(), 1u);
  EXPECT_TRUE(network->shunts.empty() && network->branches.empty() && network->switches.empty() &&
              network->storage.empty() && network->hvdc.empty() && network->transformers_3w.empty() &&
              network->areas.empty() && network->static_var_compensators.empty());
  for (const BalancedNetwork* untouched : {&before, &other}) {
    EXPECT_TRUE((*untouched)->buses.empty() && (*untouched)->loads.empty() && (*untouched)->generators.empty() &&
                (*untouched)->generated_uids->empty());
  }
  // A copy of the fresh body fills its own lists and leaves the original's empty ones empty.
  BalancedNetwork copy = before;
  areas_mut(copy).push_back(Area{});
  (void)generated_uids_mut(copy.body_mut()).insert("uid-2");
  EXPECT_EQ(copy->areas.size(), 1u);
  EXPECT_TRUE(before->areas.empty() && network->areas.empty() && other->areas.empty());
  EXPECT_TRUE(before->generated_uids->empty() && other->generated_uids->empty());
  EXPECT_FALSE(network->generated_uids->contains("uid-2"));
}

// A fresh network's lists and uid set are filled where the fresh block holds them while only that
// network holds the block; any other holder of it (a copy of the network taken before, a copy of its
// body, a list kept aside) keeps what it saw, and the write takes a list of its own instead.
TEST(BalancedNetwork, FreshListsAreFilledInPlaceWhileNoOtherHolderSharesThem) {
  BalancedNetwork network = new_balanced_network("fresh");
  const std::vector<Bus>* fresh_buses = &network->buses.get();
  buses_mut(network).push_back(bus(1));
  loads_mut(network).push_back(load(1, 5.0));
  bus_at_mut(network, 0).vm = 1.05;
  load_at_mut(network, 0).p = 6.0;
  EXPECT_TRUE(generated_uids_mut(network.body_mut()).insert("uid-1"));
  EXPECT_EQ(&network->buses.get(), fresh_buses);
  EXPECT_TRUE(network->buses.stored_with(network->loads));
  EXPECT_TRUE(network->loads.stored_with(network->generated_uids));
  EXPECT_EQ(network->buses[0].vm, 1.05);
  EXPECT_EQ(network->loads[0].p, 6.0);

  // Writes through either of two networks sharing the block leave the other as it was.
  const BalancedNetwork before = network;
  BalancedNetwork copy = network;
  buses_mut(copy).push_back(bus(2));
  bus_at_mut(copy, 0).vm = 0.95;
  load_at_mut(network, 0).p = 7.0;
  shunts_mut(network).push_back(Shunt{});
  (void)generated_uids_mut(copy.body_mut()).insert("uid-2");
  EXPECT_EQ(before->buses.size(), 1u);
  EXPECT_EQ(before->buses[0].vm, 1.05);
  EXPECT_EQ(before->loads[0].p, 6.0);
  EXPECT_TRUE(before->shunts.empty());
  EXPECT_FALSE(before->generated_uids->contains("uid-2"));
  EXPECT_EQ(network->buses.size(), 1u);
  EXPECT_EQ(network->buses[0].vm, 1.05);
  EXPECT_FALSE(network->generated_uids->contains("uid-2"));
  EXPECT_EQ(copy->buses.size(), 2u);
  EXPECT_EQ(copy->buses[0].vm, 0.95);
  EXPECT_EQ(copy->loads[0].p, 6.0);
  EXPECT_TRUE(copy->shunts.empty());
  EXPECT_EQ(network->loads[0].p, 7.0);
  EXPECT_EQ(network->shunts.size(), 1u);

  // A copy of the body itself, and a list kept aside, are holders of the block too.
  BalancedNetwork fresh = new_balanced_network("other");
  const BalancedNetwork twin{BalancedNetworkTables{fresh.tables()}};
  const SharedList<Generator> kept = fresh->generators;
  generators_mut(fresh).push_back(generator(1));
  areas_mut(fresh).push_back(Area{});
  EXPECT_TRUE(kept.empty());
  EXPECT_TRUE(twin->generators.empty() && twin->areas.empty());
  EXPECT_EQ(fresh->generators.size(), 1u);
  EXPECT_EQ(fresh->areas.size(), 1u);

  // The holders are counted, not assumed: with one list of its own and one kept aside, the block
  // has as many holders as a fresh body's lists, and still another list is not written in place.
  BalancedNetwork third = new_balanced_network("third");
  third.body_mut().buses.set({bus(3)});
  const SharedList<Load> aside = third->loads;
  loads_mut(third).push_back(load(3, 1.0));
  EXPECT_TRUE(aside.empty());
  EXPECT_FALSE(third->loads.stored_with(third->shunts));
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

using BalancedNetworkKind = OmittedFieldKind;

TEST(OmittedFields, WriteAccessorsDropTheirOwnMarks) {
  BalancedNetwork network =
      with_marks({mark("load", "L1", BalancedNetworkKind::active_power), mark("generator", "G1", BalancedNetworkKind::voltage_setpoint),
                  mark("shunt", "S1", BalancedNetworkKind::shunt_conductance_per_section), mark("storage", "B1", BalancedNetworkKind::reactive_power),
                  mark("shunt", "S1", BalancedNetworkKind::active_power)});

  (void)loads_mut(network);
  EXPECT_EQ(marks_of(network),
            (std::vector<std::string>{"generator/G1/voltage_setpoint", "shunt/S1/shunt_conductance_per_section",
                                      "storage/B1/reactive_power", "shunt/S1/active_power"}));
  (void)generators_mut(network);
  (void)buses_mut(network);
  (void)branches_mut(network);
  EXPECT_EQ(marks_of(network), (std::vector<std::string>{"shunt/S1/shunt_conductance_per_section",
                                                         "storage/B1/reactive_power", "shunt/S1/active_power"}));
  (void)storage_mut(network);
  EXPECT_EQ(marks_of(network),
            (std::vector<std::string>{"shunt/S1/shunt_conductance_per_section", "shunt/S1/active_power"}));
  // A shunt carries only its per-section conductance: the other shunt mark stays.
  (void)shunts_mut(network);
  EXPECT_EQ(marks_of(network), (std::vector<std::string>{"shunt/S1/active_power"}));
  // The rest of the detailed connectivity is kept as it was.
  EXPECT_EQ((*network->detailed_connectivity)->substations.size(), 1u);
}

TEST(OmittedFields, ForgetOneFieldOfOneComponent) {
  BalancedNetwork network = with_marks({mark("load", "L1", BalancedNetworkKind::active_power),
                                        mark("load", "L1", BalancedNetworkKind::reactive_power),
                                        mark("load", "L2", BalancedNetworkKind::reactive_power)});
  forget_omitted_field(network, balanced_network_id("load", "L1"), BalancedNetworkKind::reactive_power);
  EXPECT_EQ(marks_of(network), (std::vector<std::string>{"load/L1/active_power", "load/L2/reactive_power"}));
}

TEST(OmittedFields, DroppingAMarkCopiesTheContainerAndLeavesTheOtherHolder) {
  BalancedNetwork network =
      with_marks({mark("load", "L1", BalancedNetworkKind::active_power), mark("generator", "G1", BalancedNetworkKind::reactive_power)});
  const BalancedNetwork other = network;
  forget_omitted_fields(network, "generator", {BalancedNetworkKind::reactive_power});
  EXPECT_EQ(marks_of(network), (std::vector<std::string>{"load/L1/active_power"}));
  EXPECT_EQ(marks_of(other), (std::vector<std::string>{"load/L1/active_power", "generator/G1/reactive_power"}));
  EXPECT_FALSE(network->detailed_connectivity->shares_with(*other->detailed_connectivity));
}

TEST(DetailedConnectivityHolding, SharedUntilTheContainerItselfIsWritten) {
  BalancedNetwork network = with_marks({mark("load", "L1", BalancedNetworkKind::active_power)});
  const BalancedNetwork copy = network;
  const DetailedConnectivity* held = &(*network->detailed_connectivity).get();
  // Writing other lists, or dropping marks that do not match, keeps the one container.
  buses_mut(network).push_back(bus(1));
  (void)generators_mut(network);
  forget_omitted_fields(network, "generator", {BalancedNetworkKind::active_power});
  ASSERT_FALSE(network.shares_body_with(copy));
  EXPECT_TRUE(network->detailed_connectivity->shares_with(*copy->detailed_connectivity));
  EXPECT_EQ(&(*network->detailed_connectivity).get(), held);
  // Writing the container takes a private copy; the copy keeps the old one.
  DetailedConnectivity* own = detailed_connectivity_mut(network);
  ASSERT_NE(own, nullptr);
  own->junctions.push_back(Junction{balanced_network_id("junction", "J")});
  EXPECT_NE(own, held);
  EXPECT_EQ(&(*copy->detailed_connectivity).get(), held);
  EXPECT_TRUE((*copy->detailed_connectivity)->junctions.empty());
  EXPECT_EQ(detailed_connectivity_mut(network), own);
  BalancedNetwork plain = new_balanced_network("plain");
  EXPECT_EQ(detailed_connectivity_mut(plain), nullptr);
}

TEST(OmittedFields, NothingMatchingLeavesTheValueAsItWas) {
  BalancedNetwork network = with_marks({mark("load", "L1", BalancedNetworkKind::active_power)});
  const DetailedConnectivity before = (*network->detailed_connectivity).get();
  forget_omitted_fields(network, "generator", {BalancedNetworkKind::active_power});
  EXPECT_EQ((*network->detailed_connectivity).get(), before);
}

TEST(OmittedFields, ResetClearsAllMarks) {
  BalancedNetwork network =
      with_marks({mark("load", "L1", BalancedNetworkKind::active_power), mark("shunt", "S", BalancedNetworkKind::shunt_conductance_per_section)});
  std::optional<SharedValue<DetailedConnectivity>>& slot = reset_detailed_connectivity(network);
  ASSERT_TRUE(slot.has_value());
  EXPECT_TRUE(marks_of(network).empty());
  slot.reset();
  EXPECT_FALSE(network->detailed_connectivity.has_value());

  BalancedNetwork unmarked = with_marks({});
  const BalancedNetwork copy = unmarked;
  EXPECT_TRUE(reset_detailed_connectivity(unmarked)->shares_with(*copy->detailed_connectivity));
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
}  // namespace kelvane::tx::balanced_network_tests
