/*
 * Checks how bus tables become positions and per-bus sums, and how the views built on them rewrite
 * a network for calculation. The first tests call build_index_core directly on tiny networks; the
 * view tests go through indexed_view, indexed_view_of_cached and calculation_view, which either
 * lend out the caller's tables or hold rewritten ones. The parameterized test runs a five-bus
 * network through a list of switch settings and compares the view's tables, index and island count
 * with the listed values. Vectors are compared element by element, so table order is part of the
 * expected result.
 */
#include "tx/indexed/index_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tx/indexed/bus_graph.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::indexed_index_core_tests {
namespace {

using fixtures::load;
using fixtures::shunt;

// Bus 7 stands in the table twice, at positions 0 and 2: the id maps to the last one, so
// bus_positions holds two entries while the sum vectors keep three slots, and position 0 stays at
// zero. Out-of-service items and the load at the unlisted bus 99 add nothing, which leaves 10.0 at
// position 1 and 1.5 at position 2.
TEST(BuildIndexCore, SumsInServiceLoadsAndShuntsPerBus) {
  BalancedNetwork network = fixtures::network_of({7, 3, 7});
  loads_mut(network) = {load(3, 10.0, 2.0), load(3, 5.0, 1.0, false), load(7, 1.5, -0.5), load(99, 100.0, 100.0)};
  shunts_mut(network) = {shunt(3, 0.1, 0.2), shunt(3, 0.3, 0.4), shunt(7, 9.0, 9.0, false)};
  const IndexCore index = build_index_core(network);
  EXPECT_EQ(index.bus_positions.size(), 2u);
  EXPECT_EQ(index.position_of(7), std::optional<std::uint64_t>{2});
  EXPECT_EQ(index.position_of(3), std::optional<std::uint64_t>{1});
  EXPECT_EQ(index.position_of(99), std::nullopt);
  EXPECT_EQ(index.load_p, (std::vector<double>{0.0, 10.0, 1.5}));
  EXPECT_EQ(index.load_q, (std::vector<double>{0.0, 2.0, -0.5}));
  EXPECT_EQ(index.shunt_g, (std::vector<double>{0.0, 0.1 + 0.3, 0.0}));
  // The sum is spelled out as 0.2 + 0.4 because the comparison is exact and that double differs
  // from the literal 0.6.
  EXPECT_EQ(index.shunt_b, (std::vector<double>{0.0, 0.2 + 0.4, 0.0}));
}

// Without buses there is no slot to add to, so the load at bus 1 is dropped and the vectors come
// out empty. A NaN load is not filtered out: NaN + -3.0 stays NaN, so it shows in the sum of its
// bus.
TEST(BuildIndexCore, EmptyNetworkAndNotANumber) {
  BalancedNetwork empty = new_balanced_network("none");
  loads_mut(empty).push_back(load(1, 1.0));
  const IndexCore nothing = build_index_core(empty);
  EXPECT_TRUE(nothing.load_p.empty() && nothing.shunt_b.empty() && nothing.bus_positions.empty());

  BalancedNetwork network = fixtures::network_of({1});
  loads_mut(network) = {load(1, std::numeric_limits<double>::quiet_NaN()), load(1, -3.0)};
  EXPECT_TRUE(std::isnan(build_index_core(network).load_p[0]));
}

TEST(IndexedView, ExpandsThreeWindingTransformers) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3});
  const IndexCore cached = build_index_core(network);
  auto borrowed = indexed_view_of_cached(network, cached);
  ASSERT_TRUE(borrowed.ok());
  // With no three-winding transformer to expand, the view refers to the caller's own network and
  // index, as the equal addresses show, so both must outlive it.
  EXPECT_EQ(&borrowed.value().network(), &network);
  EXPECT_EQ(&borrowed.value().index(), &cached);

  transformers_3w_mut(network).push_back(fixtures::transformer(1, 2, 3));
  // The cached index predates the transformer and knows no bus 4, so the view needs an index of
  // its own. The star bus takes the id above the highest one, 4, and is appended at position 3.
  auto owned = indexed_view_of_cached(network, cached);
  ASSERT_TRUE(owned.ok());
  EXPECT_EQ(owned.value().tables().buses.size(), 4u);
  EXPECT_EQ(owned.value().index().position_of(4), std::optional<std::uint64_t>{3});
  EXPECT_TRUE(owned.value().tables().transformers_3w.empty());

  auto direct = indexed_view(network);
  ASSERT_TRUE(direct.ok());
  // The view must still reach its expanded tables after being moved out of the result; they hold
  // one branch per winding.
  IndexedView moved = std::move(direct).value();
  EXPECT_EQ(moved.tables().branches.size(), 3u);
}

// Switch settings and the view expected from them. The kinds run parallel to the buses, and a
// merged pair gives the vanished bus first, then the bus that took it in: {3, 2} means bus 3 went
// into bus 2.
struct SwitchedCase {
  const char* name;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> switches;  // from, to, closed
  std::vector<std::uint64_t> buses;
  std::vector<BusMerge> merged;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> branches;
  std::vector<std::uint64_t> load_buses;
  std::uint64_t generator_bus;
  std::vector<BusKind> kinds;
  std::uint64_t islands;
};

class CalculationView : public ::testing::TestWithParam<SwitchedCase> {};

// Buses 1..5 (2 REF, 4 PV), branches 1-2, 3-4, 4-5, loads at 3 and 5, a generator at 4: a closed
// switch joins its buses into one, an open one or one to an unknown bus joins nothing.
TEST_P(CalculationView, ClosedSwitchesMergeTheirBuses) {
  const SwitchedCase& c = GetParam();
  BalancedNetwork network = fixtures::network_of({1, 2, 3, 4, 5}, {{1, 2}, {3, 4}, {4, 5}});
  buses_mut(network)[1].kind = BusKind::ref;
  buses_mut(network)[3].kind = BusKind::pv;
  loads_mut(network) = {fixtures::load(3, 10.0), fixtures::load(5, 4.0)};
  generators_mut(network) = {fixtures::generator(4)};
  for (const auto& [from, to, closed] : c.switches) {
    Switch item;
    item.from = from;
    item.to = to;
    item.closed = closed;
    switches_mut(network).push_back(item);
  }
  // Built over the five unmerged buses, so its positions do not fit a view with fewer buses.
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
  EXPECT_EQ(view.merged_buses(), c.merged);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> branches;
  // A branch with both ends in one group stays in the table as a loop, such as {3, 3}, so the
  // branches keep their count and order.
  for (const Branch& branch : view.tables().branches) branches.emplace_back(branch.from, branch.to);
  EXPECT_EQ(branches, c.branches);
  std::vector<std::uint64_t> load_buses;
  for (const Load& load : view.tables().loads) load_buses.push_back(load.bus);
  EXPECT_EQ(load_buses, c.load_buses);
  EXPECT_EQ(view.tables().generators[0].bus, c.generator_bus);
  // The index follows the merged table: the loads of a group are summed at its bus.
  double load_total = 0;
  // The loads of 10.0 and 4.0 must add up to 14.0 however the buses are grouped; a load lost or
  // counted twice in merging would change the total.
  for (const double p : view.index().load_p) load_total += p;
  EXPECT_EQ(load_total, 14.0);
  EXPECT_EQ(view.index().load_p.size(), c.buses.size());
  CaseResult<std::uint64_t> islands = count_islands(view);
  ASSERT_TRUE(islands.ok());
  EXPECT_EQ(islands.value(), c.islands);
  // The source network is left as it was.
  EXPECT_EQ(network->buses.size(), 5u);
  EXPECT_EQ(network->branches[1].from, 3u);
}

using K = BusKind;
// In the chain case, switches 5-4 and 4-3 group buses 3, 4 and 5 under bus 3, the first of them in
// the table. Bus 3 was PQ but takes PV from bus 4, branches 3-4 and 4-5 become loops, and both
// loads move to bus 3. The open switch 1-2 merges nothing, so {1, 2} and {3} remain as two
// islands. In the last case REF wins over PV.
INSTANTIATE_TEST_SUITE_P(
    Switches, CalculationView,
    ::testing::Values(
        SwitchedCase{"NoSwitch", {}, {1, 2, 3, 4, 5}, {}, {{1, 2}, {3, 4}, {4, 5}}, {3, 5}, 4,
                     {K::pq, K::ref, K::pq, K::pv, K::pq}, 2},
        SwitchedCase{"OpenSwitch", {{2, 3, false}}, {1, 2, 3, 4, 5}, {}, {{1, 2}, {3, 4}, {4, 5}}, {3, 5}, 4,
                     {K::pq, K::ref, K::pq, K::pv, K::pq}, 2},
        SwitchedCase{"SwitchToAnUnknownBus", {{2, 99, true}}, {1, 2, 3, 4, 5}, {}, {{1, 2}, {3, 4}, {4, 5}}, {3, 5},
                     4, {K::pq, K::ref, K::pq, K::pv, K::pq}, 2},
        SwitchedCase{"ClosedSwitchJoinsTheIslands", {{3, 2, true}}, {1, 2, 4, 5}, {{3, 2}}, {{1, 2}, {2, 4}, {4, 5}},
                     {2, 5}, 4, {K::pq, K::ref, K::pv, K::pq}, 1},
        SwitchedCase{"ChainKeepsItsFirstBusAndStrongestKind",
                     {{5, 4, true}, {4, 3, true}, {1, 2, false}},
                     {1, 2, 3},
                     {{4, 3}, {5, 3}},
                     {{1, 2}, {3, 3}, {3, 3}},
                     {3, 3},
                     3,
                     {K::pq, K::ref, K::pv},
                     2},
        SwitchedCase{"EverythingOneBus", {{1, 2, true}, {2, 3, true}, {3, 4, true}, {4, 5, true}}, {1},
                     {{2, 1}, {3, 1}, {4, 1}, {5, 1}}, {{1, 1}, {1, 1}, {1, 1}}, {1, 1}, 1, {K::ref}, 1}),
    [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace kelvane::tx::indexed_index_core_tests
