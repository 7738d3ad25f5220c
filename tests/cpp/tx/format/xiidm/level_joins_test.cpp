// Voltage levels that switches join, written as one, and switches between areas written as lines.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "tx/format/xiidm/level_joins.h"
#include "xiidm_test_support.h"

namespace kelvane::tx::xiidm_level_join_tests {
namespace {

ComponentId id_of(std::string type, std::string local) {
  return std::move(core::new_component_id(std::move(type), std::move(local))).value();
}

TopologyEndpoint node_end(const std::string& local) {
  return TopologyEndpoint{.kind = TopologyEndpointKind::node, .component = id_of("connectivity_node", local)};
}

// Node-breaker levels A, B and C of 110 kV and D of 220 kV, each with one node numbered 0 (`a`,
// `b`, `c`, `d`) and a terminal there; a switch of A to B's node, one of C to B's, and one of C to D's.
DetailedConnectivity levels_joined_by_switches() {
  DetailedConnectivity detail;
  const std::vector<std::pair<std::string, double>> levels = {{"A", 110}, {"B", 110}, {"C", 110}, {"D", 220}};
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const auto& [name, kv] = levels[i];
    detail.voltage_levels.push_back(VoltageLevel{.component = id_of("voltage_level", name), .nominal_kv = kv,
                                                 .low_voltage_limit_kv = kv * (0.9 + 0.01 * static_cast<double>(i)),
                                                 .buses = {i + 1}});
    std::string node(1, static_cast<char>('a' + i));
    detail.connectivity_nodes.push_back(ConnectivityNode{.component = id_of("connectivity_node", node),
                                                         .voltage_level = id_of("voltage_level", name),
                                                         .node_number = 0, .calculated_bus = i + 1});
    detail.terminals.push_back(Terminal{.equipment = id_of("load", "L" + name),
                                        .voltage_level = id_of("voltage_level", name),
                                        .node = id_of("connectivity_node", node)});
  }
  const auto add_switch = [&](std::string name, std::string level, std::string one, std::string two) {
    detail.switches.push_back(TopologySwitch{.component = id_of("switch", std::move(name)),
                                             .voltage_level = id_of("voltage_level", std::move(level)),
                                             .endpoint1 = node_end(one), .endpoint2 = node_end(two)});
  };
  add_switch("S1", "A", "a", "b");
  add_switch("S2", "C", "c", "b");
  add_switch("S3", "C", "c", "d");
  detail.subnetworks.push_back(Subnetwork{.component = id_of("subnetwork", "N"),
                                          .parent = id_of("balanced_network", "case"),
                                          .components = {id_of("voltage_level", "B"), id_of("load", "LB")}});
  return detail;
}

TEST(XiidmLevelJoins, LevelsASwitchJoinsAreWrittenAsTheFirstOfTheirGroup) {
  DetailedConnectivity detail = levels_joined_by_switches();
  ASSERT_TRUE(has_switches_across_levels(detail));
  const LevelJoins joins = join_levels_across_switches(detail);
  EXPECT_EQ(joins.joined, 2u);
  EXPECT_EQ(joins.groups, 1u);
  EXPECT_EQ(joins.first_joined, "B");
  EXPECT_EQ(joins.first_kept, "A");
  // D stands at another nominal voltage: it keeps its level, and the switch to it is left out.
  EXPECT_EQ(joins.dropped, 1u);
  EXPECT_EQ(joins.first_dropped, "S3");
  ASSERT_EQ(detail.voltage_levels.size(), 2u);
  const VoltageLevel& kept = detail.voltage_levels[0];
  EXPECT_EQ(kept.component.local_id(), "A");
  EXPECT_EQ(kept.buses, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_DOUBLE_EQ(*kept.low_voltage_limit_kv, 110 * 0.92);  // the highest low limit of the three
  EXPECT_EQ(detail.voltage_levels[1].component.local_id(), "D");
  // One node keeps number 0 in the joined level; the others are numbered afresh.
  std::vector<std::optional<std::int32_t>> numbers;
  for (const ConnectivityNode& node : detail.connectivity_nodes) numbers.push_back(node.node_number);
  EXPECT_EQ(numbers, (std::vector<std::optional<std::int32_t>>{0, std::nullopt, std::nullopt, 0}));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(detail.connectivity_nodes[i].voltage_level.local_id(), "A");
    EXPECT_EQ(detail.terminals[i].voltage_level.local_id(), "A");
  }
  ASSERT_EQ(detail.switches.size(), 2u);
  for (const TopologySwitch& sw : detail.switches) EXPECT_EQ(sw.voltage_level.local_id(), "A");
  EXPECT_FALSE(has_switches_across_levels(detail));
  // A joined level is no subnetwork member any more; its equipment stays one.
  ASSERT_EQ(detail.subnetworks[0].components.size(), 1u);
  EXPECT_EQ(detail.subnetworks[0].components[0].local_id(), "LB");
}

TEST(XiidmLevelJoins, SwitchesInsideTheirLevelChangeNothing) {
  DetailedConnectivity detail = levels_joined_by_switches();
  detail.switches.clear();
  EXPECT_FALSE(has_switches_across_levels(detail));
  const DetailedConnectivity before = detail;
  const LevelJoins joins = join_levels_across_switches(detail);
  EXPECT_EQ(joins.joined + joins.dropped, 0u);
  EXPECT_EQ(detail, before);
}

// Buses 1 and 2 in area 1 and bus 3 in area 2 (or in an area of another type), a closed switch
// 1-2, a closed switch 2-3 and an open one 1-3 with a thermal rating.
BalancedNetwork areas_joined_by_switches(std::string second_type) {
  BalancedNetwork network = new_balanced_network("case");
  for (std::uint64_t number : {1, 2, 3}) {
    Bus bus;
    bus.id = number;
    bus.base_kv = 138;
    bus.area = number == 3 ? 2 : 1;
    buses_mut(network).push_back(bus);
  }
  Area first;
  first.number = 1;
  first.area_type = "ControlArea";
  Area second;
  second.number = 2;
  second.area_type = std::move(second_type);
  areas_mut(network) = {first, second};
  const auto add_switch = [&](std::uint64_t from, std::uint64_t to, bool closed, std::string uid) {
    Switch sw;
    sw.from = from;
    sw.to = to;
    sw.closed = closed;
    sw.uid = std::move(uid);
    if (!closed) sw.thermal_rating = 250;
    switches_mut(network).push_back(sw);
  };
  add_switch(1, 2, true, "S12");
  add_switch(2, 3, true, "S23");
  add_switch(1, 3, false, "S13");
  return network;
}

TEST(XiidmLevelJoins, OpenSwitchesBetweenAreasOfOneTypeBecomeOpenLinesOfZeroImpedance) {
  BalancedNetwork network = areas_joined_by_switches("ControlArea");
  ASSERT_TRUE(has_switches_between_areas(network.tables()));
  const auto [count, first] = switches_between_areas_as_lines(network);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(first, "S13");
  // A closed one joins its buses into one: it stays a switch.
  ASSERT_EQ(network->switches.size(), 2u);
  EXPECT_EQ(network->switches[0].uid, "S12");
  EXPECT_EQ(network->switches[1].uid, "S23");
  ASSERT_EQ(network->branches.size(), 1u);
  const Branch& line = network->branches[0];
  EXPECT_EQ((std::tuple{line.from, line.to, line.r, line.x, line.b, line.tap, line.in_service}),
            (std::tuple{std::uint64_t{1}, std::uint64_t{3}, 0.0, 0.0, 0.0, 0.0, false}));
  EXPECT_EQ(line.rate_a, 250);
  EXPECT_EQ(line.uid, "S13");
  EXPECT_FALSE(has_switches_between_areas(network.tables()));
}

TEST(XiidmLevelJoins, AreasOfAnotherTypeShareALevel) {
  BalancedNetwork network = areas_joined_by_switches("Zone");
  EXPECT_FALSE(has_switches_between_areas(network.tables()));
  EXPECT_EQ(switches_between_areas_as_lines(network).first, 0u);
  EXPECT_EQ(network->switches.size(), 3u);
}

}  // namespace
}  // namespace kelvane::tx::xiidm_level_join_tests
