/*
 * Checks the graph questions asked of an indexed network: how many islands it has, whether it is
 * radial, which buses stand alone and whether each island has a reference bus. A test builds a
 * small network from bus numbers and branch ends, takes an IndexedView of it and compares the
 * answers. The answers speak of buses by zero-based position in the table, not by number. The view
 * is taken again after the network changes.
 */
#include "tx/indexed/bus_graph.h"

#include <gtest/gtest.h>

#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

IndexedView view_of(const BalancedNetwork& network) {
  auto view = indexed_view(network);
  EXPECT_TRUE(view.ok());
  return std::move(view).value();
}

// The isolated list holds positions: in the chain {1, 2, 3}, bus 3 would appear as 2.
struct Topology {
  std::uint64_t islands;
  bool radial;
  std::uint64_t in_service;
  std::vector<std::uint64_t> isolated;
};

Topology topology_of(const BalancedNetwork& network) {
  const IndexedView view = view_of(network);
  const auto islands = count_islands(view);
  const auto radial = network_is_radial(view);
  const auto report = connectivity_report(view);
  EXPECT_TRUE(islands.ok() && radial.ok() && report.ok());
  // The report and the separate island count must agree, so every network run through here also
  // checks one against the other.
  EXPECT_EQ(report.value().n_components, islands.value());
  EXPECT_EQ(report.value().n_buses, view.tables().buses.size());
  return Topology{islands.value(), radial.value(), report.value().n_branches_in_service, report.value().isolated_buses};
}

TEST(BusGraph, IslandsRadialityAndReport) {
  struct Case {
    const char* name;
    BalancedNetwork network;
    Topology expected;
  };
  // Two branches side by side form a loop; with one out of service a single edge is left and the
  // network is radial again.
  BalancedNetwork parallel_one_out = fixtures::network_of({1, 2}, {{1, 2}, {1, 2}});
  branches_mut(parallel_one_out)[1].in_service = false;
  // No bus 99 exists, so the second branch joins nothing and leaves bus 3 alone, yet it still
  // counts as in service.
  BalancedNetwork dangling = fixtures::network_of({1, 2, 3}, {{1, 2}, {3, 99}});
  BalancedNetwork loop = fixtures::network_of({1, 2}, {{1, 1}});
  BalancedNetwork with_switch = fixtures::network_of({1, 2});
  Switch s;
  s.from = 1;
  s.to = 2;
  switches_mut(with_switch).push_back(s);
  // Radial means free of loops, not connected: two separate trees pass, and so does a network
  // without buses. A branch from a bus to itself is a loop, and its bus is not listed as isolated,
  // though it still forms an island of its own.
  const Case cases[] = {
      {"chain", fixtures::network_of({1, 2, 3}, {{1, 2}, {2, 3}}), {1, true, 2, {}}},
      {"ring", fixtures::network_of({1, 2, 3}, {{1, 2}, {2, 3}, {3, 1}}), {1, false, 3, {}}},
      {"parallel", fixtures::network_of({1, 2}, {{1, 2}, {1, 2}}), {1, false, 2, {}}},
      {"parallel one out", parallel_one_out, {1, true, 1, {}}},
      {"dangling end", dangling, {2, true, 2, {2}}},
      {"self loop", loop, {2, false, 1, {1}}},
      {"switches give no edge", with_switch, {2, true, 0, {0, 1}}},
      {"two trees", fixtures::network_of({1, 2, 3, 4}, {{1, 2}, {3, 4}}), {2, true, 2, {}}},
      {"no buses", new_balanced_network("none"), {0, true, 0, {}}},
  };
  for (const Case& c : cases) {
    const Topology got = topology_of(c.network);
    EXPECT_EQ(got.islands, c.expected.islands) << c.name;
    EXPECT_EQ(got.radial, c.expected.radial) << c.name;
    EXPECT_EQ(got.in_service, c.expected.in_service) << c.name;
    EXPECT_EQ(got.isolated, c.expected.isolated) << c.name;
  }
}

// The three windings meet at a star point, which makes a tree; joined pairwise they would form a
// triangle and the network would not be radial.
TEST(BusGraph, StarExpandedTransformerJoinsItsWindings) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3});
  transformers_3w_mut(network).push_back(fixtures::transformer(1, 2, 3));
  const Topology got = topology_of(network);
  EXPECT_EQ(got.islands, 1u);
  EXPECT_TRUE(got.radial);
}

TEST(BusGraph, IslandLabelsMatchAnIndependentComponentWalk) {
  // Two components {0, 1, 4} and {2, 3} plus a lone bus 5, built from bus numbers in another order.
  BalancedNetwork network = fixtures::network_of({10, 11, 12, 13, 14, 15}, {{10, 11}, {12, 13}, {14, 11}});
  const IndexedView view = view_of(network);
  const auto labels = island_labels(view);
  ASSERT_TRUE(labels.ok());
  // These numbers only mark the groups. The pairwise test below asks whether two buses share a
  // label, so it holds whichever bus the code picks to represent an island.
  const std::vector<int> component = {0, 0, 1, 1, 0, 2};
  for (std::size_t a = 0; a < 6; ++a) {
    EXPECT_EQ(labels.value()[labels.value()[a]], labels.value()[a]);  // representatives label themselves
    for (std::size_t b = 0; b < 6; ++b) {
      EXPECT_EQ(labels.value()[a] == labels.value()[b], component[a] == component[b]) << a << " " << b;
    }
  }
}

TEST(BusGraph, ReferenceBusChecks) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3, 4}, {{1, 2}, {3, 4}});
  buses_mut(network)[0].kind = BusKind::ref;
  IndexedView view = view_of(network);
  EXPECT_EQ(reference_bus_positions(view), (std::vector<std::uint64_t>{0}));
  const auto single = single_reference_bus(view);
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single.value(), 0u);
  const auto grounded = check_islands_grounded(view);
  // Buses 3 and 4 form an island without a reference, even though the network as a whole has
  // exactly one and passes the check above.
  ASSERT_FALSE(grounded.ok());
  EXPECT_EQ(display_case_error(grounded.error()),
            "1 connected component(s) have no reference (slack) bus to ground; DC sensitivities need at least one "
            "reference per island");

  // The second reference turns both answers round: each island is now grounded, but there is no
  // longer a single reference bus.
  buses_mut(network)[3].kind = BusKind::ref;
  view = view_of(network);
  EXPECT_TRUE(check_islands_grounded(view).ok());
  const auto two = single_reference_bus(view);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().get_if<CaseError::ReferenceBusCount>()->found, 2u);

  const IndexedView none = view_of(fixtures::network_of({1}));
  EXPECT_EQ(single_reference_bus(none).error().get_if<CaseError::ReferenceBusCount>()->found, 0u);
  // With no buses there is no island to ground, so the check passes.
  EXPECT_TRUE(check_islands_grounded(view_of(new_balanced_network("empty"))).ok());

  // Buses that no branch between two buses reaches need no reference; those that are not REF
  // buses are listed (bus 3 is one, bus 4 has only a branch to itself).
  BalancedNetwork alone = fixtures::network_of({1, 2, 3, 4, 5}, {{1, 2}, {4, 4}});
  buses_mut(alone)[0].kind = BusKind::ref;
  buses_mut(alone)[2].kind = BusKind::ref;
  const auto standalone = check_islands_grounded(view_of(alone));
  ASSERT_TRUE(standalone.ok());
  // Positions 3 and 4 are buses 4 and 5.
  EXPECT_EQ(standalone.value(), (std::vector<std::uint64_t>{3, 4}));
}

}  // namespace
}  // namespace kelvane::tx
