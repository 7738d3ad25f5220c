/*
 * Tests the bus-branch view of a network, in which buses joined by closed switches are written as
 * one. A test builds a network with mutable fixtures, calls bus_branch_view and inspects the
 * merged copy, the list of merges and the message that reports them. The copy exists only if
 * something had to change; otherwise the view hands back the source itself. Later tests add two
 * options, one that keeps voltage levels apart and one that treats branches of no impedance as
 * closed switches. They also check what becomes of the detailed connectivity.
 */
#include "tx/indexed/bus_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tx/support/network_fixtures.h"

namespace kelvane::tx::indexed_bus_merge_tests {
namespace {

ComponentId id(std::string_view type, std::string local) {
  return core::new_component_id(type, std::move(local)).value();
}

using Ends = std::pair<std::uint64_t, std::uint64_t>;

// Closed unless told otherwise, so a test marks just the switches that must not join.
Switch switch_of(std::uint64_t from, std::uint64_t to, bool closed = true) {
  Switch item;
  item.from = from;
  item.to = to;
  item.closed = closed;
  return item;
}

TEST(BusBranchView, WithoutClosedSwitchesTheSourceIsWritten) {
  BalancedNetwork network = fixtures::network_of({1, 2});
  // Neither switch joins two buses: the first is open, and the second ends at number 9, which no
  // bus has.
  switches_mut(network) = {switch_of(1, 2, false), switch_of(1, 9)};
  const BusBranchView view = bus_branch_view(network);
  EXPECT_FALSE(view.merged.has_value());
  // Compares addresses: with nothing merged the caller gets its own network back, not an equal
  // copy.
  EXPECT_EQ(&view.network_of(network), &network);
  EXPECT_EQ(bus_merge_message(view, "X"), std::nullopt);
}

TEST(BusBranchView, MergesEachGroupIntoItsFirstBusAndMovesEveryReference) {
  // The order matters: a group is written under the bus that stands first in the table, here 5,
  // although 3 is the lower number.
  BalancedNetwork network = fixtures::network_of({5, 3, 8, 4, 6});
  // Position 2 is bus 8, which is merged away, so its reference kind has to pass to bus 5 or the
  // network would lose its reference.
  bus_at_mut(network, 2).kind = BusKind::ref;
  // 5-3-8 one group (through two switches, in either order), 4 and 6 stand alone.
  switches_mut(network) = {switch_of(8, 3), switch_of(5, 3), switch_of(3, 5), switch_of(4, 4), switch_of(4, 6, false),
                           switch_of(8, 6, false), switch_of(6, 77), switch_of(6, 6, false)};
  // From here to the area, the elements point at bus 3 or 8, some through a second reference such
  // as a regulated or controlled bus. One left unmoved would name a bus that the merged network no
  // longer has.
  loads_mut(network) = {fixtures::load(8, 1.0)};
  Shunt shunt = fixtures::shunt(3, 0.0, 0.1);
  shunt.control = SwitchedShuntControl{};
  shunt.control->control_bus = 8;
  shunts_mut(network) = {shunt};
  Generator generator = fixtures::generator(3);
  generator.regulated_bus = 8;
  generators_mut(network) = {generator};
  Branch branch = fixtures::branch(8, 4);
  branch.control = TransformerControl{};
  branch.control->controlled_bus = 3;
  branches_mut(network) = {branch};
  transformers_3w_mut(network) = {fixtures::transformer(3, 4, 6)};
  Area area;
  area.number = 1;
  area.slack_bus = 8;
  areas_mut(network) = {area};

  const BusBranchView view = bus_branch_view(network);
  ASSERT_TRUE(view.merged.has_value());
  // Pairs of old and new number, in table order; bus 5 is not listed, as it keeps its number.
  EXPECT_EQ(view.merges, (std::vector<BusMerge>{{3, 5}, {8, 5}}));
  const BalancedNetworkTables& written = view.merged->tables();
  // Five buses less the two merged away leave 5, 4 and 6.
  ASSERT_EQ(written.buses.size(), 3u);
  EXPECT_EQ(written.buses[0].id, 5u);
  EXPECT_EQ(written.buses[0].kind, BusKind::ref);  // the strongest kind of the group
  EXPECT_EQ(written.loads[0].bus, 5u);
  EXPECT_EQ(written.shunts[0].bus, 5u);
  EXPECT_EQ(written.shunts[0].control->control_bus, std::optional<std::uint64_t>{5});
  EXPECT_EQ(written.generators[0].bus, 5u);
  EXPECT_EQ(written.generators[0].regulated_bus, std::optional<std::uint64_t>{5});
  EXPECT_EQ(written.branches[0].from, 5u);
  EXPECT_EQ(written.branches[0].control->controlled_bus, std::optional<std::uint64_t>{5});
  EXPECT_EQ(written.transformers_3w[0].windings[0].bus, 5u);
  EXPECT_EQ(written.areas[0].slack_bus, std::optional<std::uint64_t>{5});
  // The closed switches inside a merged bus leave, and so do those from a bus to itself, open or
  // closed; open ones and one with an end at no bus stay, their ends moved.
  ASSERT_EQ(written.switches.size(), 3u);
  EXPECT_EQ((Ends{written.switches[0].from, written.switches[0].to}), (Ends{4, 6}));
  EXPECT_EQ((Ends{written.switches[1].from, written.switches[1].to}), (Ends{5, 6}));
  EXPECT_EQ(written.switches[2].to, 77u);
  // The source is left as it was.
  EXPECT_EQ(network->buses.size(), 5u);
  EXPECT_EQ(bus_merge_message(view, "X has none"),
            std::optional<std::string>{"2 bus(es) joined to others by closed switches written as one bus, under the "
                                       "number of the first bus of each group, with every element moved to it (X has "
                                       "none): 3 into 5, 8 into 5; 2 switch(es) from a bus to itself left out, as "
                                       "they join nothing: 4-4, 6-6"});
}

TEST(BusBranchView, SwitchesFromABusToItselfLeaveWithoutAMerge) {
  BalancedNetwork network = fixtures::network_of({1, 2});
  switches_mut(network) = {switch_of(2, 2, false), switch_of(1, 2, false)};
  const BusBranchView view = bus_branch_view(network);
  // A merged network without merges: dropping the switch 2-2 is enough to need a rewritten copy.
  // Code that asks whether buses were joined must look at merges, not at merged.
  ASSERT_TRUE(view.merged.has_value());
  EXPECT_TRUE(view.merges.empty());
  ASSERT_EQ(view.merged->tables().switches.size(), 1u);
  EXPECT_EQ(view.merged->tables().switches[0].from, 1u);
  EXPECT_EQ(bus_merge_message(view, "X has none"),
            std::optional<std::string>{"1 switch(es) from a bus to itself left out, as they join nothing: 2-2"});
  // Without a switch that loops or joins, the view is the source.
  switches_mut(network) = {switch_of(1, 2, false)};
  EXPECT_FALSE(bus_branch_view(network).merged.has_value());
}

TEST(BusBranchView, VoltageLevelsOfTheDetailsStayApartWhenAsked) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3});
  // Both switches are closed, so the three buses form one chain; only the option decides whether
  // it is cut between 2 and 3.
  switches_mut(network) = {switch_of(1, 2), switch_of(2, 3)};
  DetailedConnectivity detail;
  const auto node = [](std::string name, std::string level, std::uint64_t bus) {
    return ConnectivityNode{.component = id("connectivity_node", std::move(name)),
                            .voltage_level = id("voltage_level", std::move(level)),
                            .calculated_bus = bus};
  };
  // Buses 1 and 2 belong to level "one" and bus 3 to "two". Level "two" appears only through its
  // node, not in the list of voltage levels.
  detail.connectivity_nodes = {node("a", "one", 1), node("b", "one", 2), node("c", "two", 3)};
  VoltageLevel level{.component = id("voltage_level", "one"), .buses = {1, 2}};
  detail.voltage_levels = {level};
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>{std::move(detail)};

  // Bus 2 joins bus 1 within level "one". The switch 2-3 crosses levels, so it is kept and becomes
  // 1-3.
  const BusBranchView apart = bus_branch_view(network, BusBranchLevels::kept_apart);
  EXPECT_EQ(apart.merges, (std::vector<BusMerge>{{2, 1}}));
  const BalancedNetworkTables& written = apart.merged->tables();
  ASSERT_EQ(written.switches.size(), 1u);  // the switch between the levels stays a switch
  EXPECT_EQ((Ends{written.switches[0].from, written.switches[0].to}), (Ends{1, 3}));
  const DetailedConnectivity& moved = written.detailed_connectivity->get();
  // The details follow the merge too: node "b" moves from bus 2 to 1, and the level's list {1, 2}
  // shrinks to {1} without a repeat.
  EXPECT_EQ(moved.connectivity_nodes[1].calculated_bus, std::optional<std::uint64_t>{1});
  EXPECT_EQ(moved.voltage_levels[0].buses, (std::vector<std::uint64_t>{1}));

  // By default levels are no barrier, and bus 3 joins the same group.
  EXPECT_EQ(bus_branch_view(network).merges, (std::vector<BusMerge>{{2, 1}, {3, 1}}));
}

// A tap of 0 makes a plain line and any other value a record with a ratio, the difference that
// transformers_switched goes by.
Branch jumper(std::uint64_t from, std::uint64_t to, double tap = 0.0) {
  Branch record = fixtures::branch(from, to);
  record.r = 0.0;
  record.x = 0.0;
  record.tap = tap;
  return record;
}

// Branches of no impedance are closed switches for the formats that divide by a branch's impedance:
// in service, of unit ratio and no shift; their charging stays as shunts at their ends.
TEST(BusBranchView, BranchesOfNoImpedanceJoinTheirBusesWhenAsked) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3, 4, 5, 6});
  Branch charged = jumper(1, 2);
  charged.b = 0.2;
  charged.uid = "J1";
  Branch shifted = jumper(2, 3, 1.0);
  shifted.shift = 5.0;
  Branch out = jumper(3, 4);
  out.in_service = false;
  Branch ideal = jumper(4, 5, 1.05);
  // Two of the six qualify: the charged 1-2 and the 5-6 of ratio 1. The others each miss one
  // condition: 2-3 has impedance, the second 2-3 a shift of 5, 3-4 is out of service, and 4-5 has
  // a ratio of 1.05.
  branches_mut(network) = {charged, fixtures::branch(2, 3), shifted, out, ideal, jumper(5, 6, 1.0)};

  // Branches of no impedance stay branches unless the caller asks for the change.
  EXPECT_FALSE(bus_branch_view(network).merged.has_value());
  const BusBranchView lines = bus_branch_view(network, BusBranchLevels::merged, ZeroImpedanceBranches::switched);
  // A branch is listed by its uid if it has one, else by its two ends.
  EXPECT_EQ(lines.jumpers, (std::vector<std::string>{"J1", "5-6"}));
  EXPECT_EQ(lines.merges, (std::vector<BusMerge>{{2, 1}, {6, 5}}));
  const BalancedNetworkTables& written = lines.merged->tables();
  // Six branches less the two joined. Those two do not turn up as switches either, since both
  // their ends now lie in one bus.
  ASSERT_EQ(written.branches.size(), 4u);
  EXPECT_TRUE(written.switches.empty());
  // One shunt for each end of the charged branch; 5-6 has no charging set and adds none.
  ASSERT_EQ(written.shunts.size(), 2u);
  EXPECT_EQ(written.shunts[0].bus, 1u);
  EXPECT_EQ(written.shunts[1].bus, 1u);  // the to end, moved with its bus
  // 0.2 pu of charging on the network's 100 MVA: the shunts draw 20 MVAr at 1 pu.
  EXPECT_DOUBLE_EQ(written.shunts[0].b + written.shunts[1].b, 20.0);
  EXPECT_EQ(jumper_message(lines, "X divides"),
            std::optional<std::string>{"2 branch(es) of no impedance (r = x = 0) written as closed switches, their "
                                       "buses joined (X divides): J1, 5-6"});

  // Only those with a ratio (transformer records where lines of no impedance are valid).
  const BusBranchView transformers =
      bus_branch_view(network, BusBranchLevels::merged, ZeroImpedanceBranches::transformers_switched);
  // The charged 1-2 has a tap of 0, so it counts as a line here and stays a branch.
  EXPECT_EQ(transformers.jumpers, (std::vector<std::string>{"5-6"}));
  EXPECT_EQ(transformers.merges, (std::vector<BusMerge>{{6, 5}}));
}

TEST(BusBranchView, BranchesOfNoImpedanceJoinBusesOfTwoLevelsAndLeaveTheDetailsOut) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3});
  // Bus 2 gets a base voltage of its own, so both jumpers cross from one voltage to another.
  buses_mut(network)[1].base_kv = 20.0;
  // Only 1-2 has a ratio, so transformers_switched takes it and leaves 2-3 as a line.
  branches_mut(network) = {jumper(1, 2, 1.0), jumper(2, 3)};
  switches_mut(network) = {switch_of(2, 3, false)};
  DetailedConnectivity detail;
  detail.voltage_levels = {VoltageLevel{.component = id("voltage_level", "one"), .buses = {1}},
                           VoltageLevel{.component = id("voltage_level", "two"), .buses = {2}}};
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>{std::move(detail)};

  const BusBranchView apart =
      bus_branch_view(network, BusBranchLevels::kept_apart, ZeroImpedanceBranches::transformers_switched);
  // A jumper joins buses across levels even under kept_apart, which holds back switches alone. The
  // merged bus would then belong to both "one" and "two", so the details are left out and the flag
  // says so.
  EXPECT_EQ(apart.merges, (std::vector<BusMerge>{{2, 1}}));
  EXPECT_TRUE(apart.details_left_out);
  EXPECT_FALSE(apart.merged->tables().detailed_connectivity.has_value());

  // pandapower's view: only the jumper between two base voltages joins; the open switch stays, its
  // end moved.
  const BusBranchView levels = jumpers_between_levels_view(network);
  EXPECT_EQ(levels.jumpers, (std::vector<std::string>{"1-2", "2-3"}));
  EXPECT_EQ(levels.merges, (std::vector<BusMerge>{{2, 1}, {3, 1}}));
  // Both ends of the switch 2-3 now lie in bus 1. It is kept all the same, unlike a switch that
  // ran from a bus to itself in the source.
  ASSERT_EQ(levels.merged->tables().switches.size(), 1u);
  EXPECT_EQ(levels.merged->tables().switches[0].from, 1u);
}

}  // namespace
}  // namespace kelvane::tx::indexed_bus_merge_tests
