// Buses parted by open substation switches, through the calculation view.
#include "tx/indexed/bus_split.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tx/indexed/bus_graph.h"
#include "tx/indexed/index_core.h"
#include "tx/network/detailed_connectivity.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::indexed_bus_split_tests {
namespace {

ComponentId id(std::string_view type, std::string local) { return core::new_component_id(type, std::move(local)).value(); }

Terminal terminal_of(std::string_view type, std::string equipment, std::uint8_t number, std::string node) {
  return Terminal{.equipment = id(type, std::move(equipment)),
                  .terminal = number,
                  .voltage_level = id("voltage_level", "s2"),
                  .node = id("connectivity_node", std::move(node))};
}

struct SplitCase {
  const char* name;
  std::vector<std::tuple<const char*, const char*, bool>> switches;  // node, node, open
  const char* generator_node;
  std::vector<std::uint64_t> buses;
  std::vector<BusKind> kinds;
  std::vector<BusSplit> split;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> branches;  // from, to
  std::vector<bool> branches_in_service;
  std::uint64_t load_bus;
  std::uint64_t generator_bus;
  bool load_in_service;
  bool generator_in_service;
  std::uint64_t islands;
};

class BusSplits : public ::testing::TestWithParam<SplitCase> {};

// Buses 1 (REF), 2 (PV) and 3, branches a 1-2, b 2-3, c 3-4 and bus 4 radial beyond 3; bus 2 is a
// substation of two busbars (nodes n1, n2) with branch a on n3, branch b on n4, the generator on n5
// and the load on n6. Each feeder has its switch to a busbar; the coupler joins the busbars.
TEST_P(BusSplits, OpenSwitchesPartTheirBus) {
  const SplitCase& c = GetParam();
  BalancedNetwork network = fixtures::network_of({1, 2, 3, 4}, {{1, 2}, {2, 3}, {3, 4}});
  buses_mut(network)[0].kind = BusKind::ref;
  buses_mut(network)[1].kind = BusKind::pv;
  buses_mut(network)[1].uid = fixtures::uid("bus-2");
  const char* uids[] = {"a", "b", "c"};
  for (std::size_t i = 0; i < 3; ++i) branches_mut(network)[i].uid = fixtures::uid(uids[i]);
  loads_mut(network) = {fixtures::load(2, 10.0)};
  loads_mut(network)[0].uid = fixtures::uid("l");
  generators_mut(network) = {fixtures::generator(1), fixtures::generator(2)};
  generators_mut(network)[1].uid = fixtures::uid("g");

  DetailedConnectivity detail;
  for (const char* node : {"n1", "n2", "n3", "n4", "n5", "n6"}) {
    detail.connectivity_nodes.push_back(ConnectivityNode{
        .component = id("connectivity_node", node), .voltage_level = id("voltage_level", "s2"), .calculated_bus = 2});
  }
  detail.terminals = {terminal_of("busbar_section", "n1", 1, "n1"), terminal_of("busbar_section", "n2", 1, "n2"),
                      terminal_of("branch", "a", 2, "n3"),          terminal_of("branch", "b", 1, "n4"),
                      terminal_of("generator", "g", 1, c.generator_node), terminal_of("load", "l", 1, "n6")};
  for (const auto& [from, to, open] : c.switches) {
    detail.switches.push_back(
        TopologySwitch{.component = id("switch", std::string{from} + "-" + to),
                       .voltage_level = id("voltage_level", "s2"),
                       .endpoint1 = TopologyEndpoint{TopologyEndpointKind::node, id("connectivity_node", from)},
                       .endpoint2 = TopologyEndpoint{TopologyEndpointKind::node, id("connectivity_node", to)},
                       .open = open});
  }
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detail));

  const IndexCore index = build_index_core(network);
  CaseResult<IndexedView> built = calculation_view(network, index);
  ASSERT_TRUE(built.ok());
  const IndexedView& view = built.value();
  std::vector<std::uint64_t> buses;
  std::vector<BusKind> kinds;
  for (const Bus& bus : view.tables().buses) {
    buses.push_back(bus.id);
    kinds.push_back(bus.kind);
  }
  EXPECT_EQ(buses, c.buses);
  EXPECT_EQ(kinds, c.kinds);
  EXPECT_EQ(view.split_buses(), c.split);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> branches;
  std::vector<bool> in_service;
  for (const Branch& branch : view.tables().branches) {
    branches.emplace_back(branch.from, branch.to);
    in_service.push_back(branch.in_service);
  }
  EXPECT_EQ(branches, c.branches);
  EXPECT_EQ(in_service, c.branches_in_service);
  EXPECT_EQ(view.tables().loads[0].bus, c.load_bus);
  EXPECT_EQ(view.tables().generators[1].bus, c.generator_bus);
  EXPECT_EQ(view.tables().loads[0].in_service, c.load_in_service);
  EXPECT_EQ(view.tables().generators[1].in_service, c.generator_in_service);
  // The index follows the parted table: the load is summed at its new bus.
  const auto load_at = view.index().position_of(c.load_bus);
  ASSERT_TRUE(load_at);
  EXPECT_EQ(view.index().load_p[*load_at], c.load_in_service ? 10.0 : 0.0);
  CaseResult<std::uint64_t> islands = count_islands(view);
  ASSERT_TRUE(islands.ok());
  EXPECT_EQ(islands.value(), c.islands);
  // A split-off bus is a copy of its bus under a uid of its own.
  for (const Bus& bus : view.tables().buses) {
    if (bus.id == 5) {
      EXPECT_EQ(bus.uid, fixtures::uid("bus-2/part:1"));
    }
  }
  // The source network is left as it was.
  EXPECT_EQ(network->buses.size(), 4u);
  EXPECT_EQ(network->branches[1].from, 2u);
  EXPECT_EQ(network->buses[1].kind, BusKind::pv);
}

// PSS/E names two- and three-winding transformers alike: a part takes either, and star expansion
// numbers its star bus above the split-off buses.
TEST(BusSplits, TransformersOfEitherKindFollowTheirPart) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3}, {{1, 2}});
  branches_mut(network)[0].uid = fixtures::uid("t2");
  transformers_3w_mut(network) = {fixtures::transformer(1, 2, 3)};
  transformers_3w_mut(network)[0].uid = fixtures::uid("t3");
  DetailedConnectivity detail;
  for (const char* node : {"m1", "m2", "m3", "m4"}) {
    detail.connectivity_nodes.push_back(ConnectivityNode{
        .component = id("connectivity_node", node), .voltage_level = id("voltage_level", "s2"), .calculated_bus = 2});
  }
  detail.terminals = {terminal_of("busbar_section", "m1", 1, "m1"), terminal_of("busbar_section", "m2", 1, "m2"),
                      terminal_of("transformer", "t3", 2, "m3"), terminal_of("transformer", "t2", 2, "m4")};
  for (const auto& [from, to, open] : std::vector<std::tuple<const char*, const char*, bool>>{
           {"m1", "m2", true}, {"m1", "m3", false}, {"m2", "m4", false}}) {
    detail.switches.push_back(
        TopologySwitch{.component = id("switch", std::string{from} + "-" + to),
                       .voltage_level = id("voltage_level", "s2"),
                       .endpoint1 = TopologyEndpoint{TopologyEndpointKind::node, id("connectivity_node", from)},
                       .endpoint2 = TopologyEndpoint{TopologyEndpointKind::node, id("connectivity_node", to)},
                       .open = open});
  }
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detail));
  const IndexCore index = build_index_core(network);
  CaseResult<IndexedView> built = calculation_view(network, index);
  ASSERT_TRUE(built.ok());
  const IndexedView& view = built.value();
  std::vector<std::uint64_t> buses;
  for (const Bus& bus : view.tables().buses) buses.push_back(bus.id);
  EXPECT_EQ(buses, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(view.split_buses(), (std::vector<BusSplit>{{4, 2}}));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> branches;
  for (const Branch& branch : view.tables().branches) branches.emplace_back(branch.from, branch.to);
  EXPECT_EQ(branches, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 4}, {1, 5}, {2, 5}, {3, 5}}));
}

using K = BusKind;
constexpr bool kOpen = true;
constexpr bool kClosed = false;
const std::vector<std::tuple<const char*, const char*, bool>> k_all_closed = {
    {"n1", "n2", kClosed}, {"n1", "n3", kClosed}, {"n2", "n4", kClosed}, {"n1", "n5", kClosed}, {"n2", "n6", kClosed}};

std::vector<std::tuple<const char*, const char*, bool>> with(std::vector<std::tuple<const char*, const char*, bool>> base,
                                                             std::size_t open) {
  std::get<2>(base[open]) = kOpen;
  return base;
}

INSTANTIATE_TEST_SUITE_P(
    Switches, BusSplits,
    ::testing::Values(
        SplitCase{"AllClosed", k_all_closed, "n5", {1, 2, 3, 4}, {K::ref, K::pv, K::pq, K::pq}, {},
                  {{1, 2}, {2, 3}, {3, 4}}, {true, true, true}, 2, 2, true, true, 1},
        // The coupler parts the busbars: branch b and the load go to a bus of their own.
        SplitCase{"CouplerOpen", with(k_all_closed, 0), "n5", {1, 2, 3, 4, 5}, {K::ref, K::pv, K::pq, K::pq, K::pq},
                  {{5, 2}}, {{1, 2}, {5, 3}, {3, 4}}, {true, true, true}, 5, 2, true, true, 2},
        // With the generator on the second busbar, the bus's kind goes with it.
        SplitCase{"CouplerOpenGeneratorOnTheOtherBusbar",
                  {{"n1", "n2", kOpen}, {"n1", "n3", kClosed}, {"n2", "n4", kClosed}, {"n2", "n5", kClosed},
                   {"n2", "n6", kClosed}},
                  "n5", {1, 2, 3, 4, 5}, {K::ref, K::pq, K::pq, K::pq, K::pv}, {{5, 2}}, {{1, 2}, {5, 3}, {3, 4}},
                  {true, true, true}, 5, 5, true, true, 2},
        // An open switch beside a closed path parts nothing.
        SplitCase{"OpenSwitchBesideAClosedPath",
                  {{"n1", "n2", kOpen}, {"n2", "n1", kClosed}, {"n1", "n3", kClosed}, {"n2", "n4", kClosed},
                   {"n1", "n5", kClosed}, {"n2", "n6", kClosed}},
                  "n5", {1, 2, 3, 4}, {K::ref, K::pv, K::pq, K::pq}, {}, {{1, 2}, {2, 3}, {3, 4}},
                  {true, true, true}, 2, 2, true, true, 1},
        // A feeder switch opened leaves its element alone on its node: out of the calculation.
        SplitCase{"GeneratorSwitchOpen", with(k_all_closed, 3), "n5", {1, 2, 3, 4}, {K::ref, K::pv, K::pq, K::pq}, {},
                  {{1, 2}, {2, 3}, {3, 4}}, {true, true, true}, 2, 2, true, false, 1},
        SplitCase{"BranchSwitchOpen", with(k_all_closed, 1), "n5", {1, 2, 3, 4}, {K::ref, K::pv, K::pq, K::pq}, {},
                  {{1, 2}, {2, 3}, {3, 4}}, {false, true, true}, 2, 2, true, true, 2},
        // A generator and the load on one node make no bus: neither carries current to the other.
        SplitCase{"FeedersTogetherOnANodeOfTheirOwn", with(k_all_closed, 4), "n6", {1, 2, 3, 4},
                  {K::ref, K::pv, K::pq, K::pq}, {}, {{1, 2}, {2, 3}, {3, 4}}, {true, true, true}, 2, 2, false, false, 1}),
    [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace kelvane::tx::indexed_bus_split_tests
