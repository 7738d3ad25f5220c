#include "tx/network/uids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/json/reader.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

using fixtures::bus;
using fixtures::uid;

TEST(AssignMissingUids, LeavesFullyIdentifiedNetworksUntouched) {
  BalancedNetwork network = new_balanced_network("ids");
  Bus b = bus(1);
  b.uid = uid("B1");
  buses_mut(network).push_back(b);
  Load l = fixtures::load(1);
  l.uid = uid("");  // present, even empty, is kept
  loads_mut(network).push_back(l);
  const BalancedNetwork before = network;
  assign_missing_uids(network);
  EXPECT_TRUE(network.shares_body_with(before));
  EXPECT_EQ(network->loads[0].uid, uid(""));
  EXPECT_TRUE(network->generated_uids->empty());
}

TEST(AssignMissingUids, NumbersFollowListAndElementOrderWithSharedCounters) {
  BalancedNetwork network = new_balanced_network("ids");
  auto& buses = buses_mut(network);
  buses.push_back(bus(5));
  buses.push_back(bus(5));
  buses.push_back(bus(10));
  buses.push_back(bus(20));
  buses.push_back(bus(30));
  loads_mut(network).push_back(fixtures::load(5));
  loads_mut(network).push_back(fixtures::load(5));
  generators_mut(network).push_back(fixtures::generator(5));
  branches_mut(network).push_back(fixtures::branch(1, 2));
  branches_mut(network).push_back(fixtures::branch(1, 2));
  transformers_3w_mut(network).push_back(fixtures::transformer(10, 20, 30));
  Area area;
  areas_mut(network).push_back(area);
  const BalancedNetwork before = network;

  assign_missing_uids(network);

  EXPECT_EQ(network->buses[0].uid, uid("5"));
  EXPECT_EQ(network->buses[1].uid, uid("5-2"));
  EXPECT_EQ(network->loads[0].uid, uid("bus-5"));
  EXPECT_EQ(network->loads[1].uid, uid("bus-5-2"));
  EXPECT_EQ(network->generators[0].uid, uid("bus-5-3"));
  EXPECT_EQ(network->branches[0].uid, uid("1-2"));
  EXPECT_EQ(network->branches[1].uid, uid("1-2-2"));
  EXPECT_EQ(network->transformers_3w[0].uid, uid("10-20-30"));
  EXPECT_FALSE(network->areas[0].uid.has_value());
  EXPECT_EQ(*network->generated_uids,
            (UidSet{"1-2", "1-2-2", "10", "10-20-30", "20", "30", "5", "5-2", "bus-5", "bus-5-2", "bus-5-3"}));
  // Lists that gained nothing stay shared with the other holder; the others were copied.
  EXPECT_TRUE(network->areas.shares_with(before->areas));
  EXPECT_TRUE(network->hvdc.shares_with(before->hvdc));
  EXPECT_FALSE(network->buses.shares_with(before->buses));
  EXPECT_FALSE(before->buses[0].uid.has_value());
}

TEST(AssignMissingUids, SkipsTakenCandidates) {
  BalancedNetwork network = new_balanced_network("ids");
  buses_mut(network).push_back(bus(5));
  Load taken = fixtures::load(5);
  taken.uid = uid("5");
  loads_mut(network).push_back(taken);
  Area area;
  area.uid = uid("7");
  areas_mut(network).push_back(area);
  buses_mut(network).push_back(bus(7));
  assign_missing_uids(network);
  EXPECT_EQ(network->buses[0].uid, uid("5-2"));
  EXPECT_EQ(network->buses[1].uid, uid("7"));  // an area's uid does not block
}

TEST(AssignMissingUids, KeepsRepeatedGivenUidsAndLaterCallsNeverRepeat) {
  BalancedNetwork network = new_balanced_network("ids");
  buses_mut(network).push_back(bus(5));
  Load l1 = fixtures::load(5);
  l1.uid = uid("L1");
  loads_mut(network).push_back(l1);
  loads_mut(network).push_back(l1);
  assign_missing_uids(network);
  EXPECT_EQ(network->loads[0].uid, uid("L1"));
  EXPECT_EQ(network->loads[1].uid, uid("L1"));
  buses_mut(network).push_back(bus(5));
  assign_missing_uids(network);
  EXPECT_EQ(network->buses[1].uid, uid("5-2"));
  EXPECT_EQ(*network->generated_uids, (UidSet{"5", "5-2"}));
}

TEST(AssignMissingUids, DropsTheMarksOfListsItWrites) {
  BalancedNetwork network = new_balanced_network("ids");
  loads_mut(network).push_back(fixtures::load(1));
  DetailedConnectivity detail;
  detail.omitted_fields.push_back(
      OmittedField{core::new_component_id("load", "x").value(), OmittedFieldKind::active_power});
  network.body_mut().detailed_connectivity = SharedValue<DetailedConnectivity>(std::move(detail));
  assign_missing_uids(network);
  EXPECT_TRUE((*network->detailed_connectivity)->omitted_fields.empty());
}

TEST(CollectNetworkIdentifiers, ReadsTheTenLists) {
  BalancedNetwork network = new_balanced_network("ids");
  Bus b = bus(1);
  b.uid = uid("a");
  buses_mut(network).push_back(b);
  Hvdc h;
  h.uid = uid("h");
  hvdc_mut(network).push_back(h);
  Area area;
  area.uid = uid("area");
  areas_mut(network).push_back(area);
  const TextSet ids = collect_network_identifiers(network);
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_TRUE(ids.contains("a") && ids.contains("h"));
}

TEST(ComponentId, Bounds) {
  EXPECT_TRUE(core::new_component_id(std::string(65'536, 't'), std::string(65'536, 'l')).ok());
  for (auto [type, local] : std::vector<std::pair<std::string, std::string>>{
           {"", "x"}, {"bus", ""}, {std::string(65'537, 't'), "x"}, {"bus", std::string("a\0b", 3)}}) {
    auto id = core::new_component_id(type, local);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().diagnostics()[0].code(), "VALIDATE.COMPONENT.INVALID_ID");
    EXPECT_EQ(id.error().diagnostics()[0].message,
              "a component type and local identity must both be nonempty and bounded");
  }
}

// Candidates of one base collide with uids taken otherwise (given ones and those generated from
// other bases); each element still gets the first free candidate of its base's counter, and a
// later call continues from a fresh counter without handing out a taken uid.
TEST(AssignMissingUids, CollidingCandidatesSkipEveryTakenUid) {
  BalancedNetwork network = new_balanced_network("ids");
  auto& buses = buses_mut(network);
  buses.push_back(bus(5));
  buses.push_back(bus(5));  // 5-2, which the branch from 5 to 2 wanted as its base
  buses.push_back(bus(5));  // 5-3
  Bus given = bus(7);
  given.uid = uid("5-4");  // taken before any is generated
  buses.push_back(given);
  buses.push_back(bus(5));  // 5-5: 5-4 is taken
  branches_mut(network).push_back(fixtures::branch(5, 2));  // 5-2 is taken: 5-2-2
  branches_mut(network).push_back(fixtures::branch(5, 2));  // 5-2-3
  transformers_3w_mut(network).push_back(fixtures::transformer(5, 2, 2));  // 5-2-2 is taken: 5-2-2-2
  assign_missing_uids(network);
  EXPECT_EQ(network->buses[1].uid, uid("5-2"));
  EXPECT_EQ(network->buses[2].uid, uid("5-3"));
  EXPECT_EQ(network->buses[4].uid, uid("5-5"));
  EXPECT_EQ(network->branches[0].uid, uid("5-2-2"));
  EXPECT_EQ(network->branches[1].uid, uid("5-2-3"));
  EXPECT_EQ(network->transformers_3w[0].uid, uid("5-2-2-2"));
  EXPECT_EQ(*network->generated_uids, (UidSet{"5", "5-2", "5-2-2", "5-2-2-2", "5-2-3", "5-3", "5-5"}));

  buses_mut(network).push_back(bus(5));
  assign_missing_uids(network);
  EXPECT_EQ(network->buses[5].uid, uid("5-6"));
  EXPECT_EQ(network->generated_uids->size(), 8u);
}

// Many elements on one base are numbered in one pass: the counter goes on from where it stopped.
TEST(AssignMissingUids, ManyElementsOfOneBaseAreNumberedInOrder) {
  BalancedNetwork network = new_balanced_network("ids");
  buses_mut(network).push_back(bus(1));
  auto& loads = loads_mut(network);
  constexpr int k_loads = 50000;
  for (int i = 0; i < k_loads; ++i) loads.push_back(fixtures::load(1));
  assign_missing_uids(network);
  ASSERT_EQ(network->loads.size(), static_cast<std::size_t>(k_loads));
  EXPECT_EQ(network->loads[0].uid, uid("bus-1"));
  for (int i = 1; i < k_loads; ++i) ASSERT_EQ(network->loads[i].uid, uid("bus-1-" + std::to_string(i + 1))) << i;
  EXPECT_EQ(network->generated_uids->size(), static_cast<std::size_t>(k_loads) + 1);
  EXPECT_TRUE(std::is_sorted(network->generated_uids->begin(), network->generated_uids->end()));
}

}  // namespace
}  // namespace kelvane::tx
