/*
 * Checks how buses are grouped into islands, where a bus's label is the smallest bus position it
 * can reach through joining elements. Two slow reference readings, one over plain edges and one
 * over a balanced network, are compared with the library on random graphs, while small hand-made
 * networks pin single rules. Later tests put a quantity table over a network, so that the states
 * in one row decide which elements join. Labels are positions in the bus list, not bus ids.
 */
#include "prob/update/islands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>
#include <stdexcept>

#include "prob/support/multiconductor_fixtures.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::prob {
namespace {

namespace fx = tx::fixtures;
namespace mx = mc_fixtures;

// An independent reading: repeated relaxation of the island minimum until nothing changes.
IslandLabels by_relaxation(std::size_t count, const IslandEdges& edges) {
  IslandLabels label(count);
  std::iota(label.begin(), label.end(), 0);
  // Labels only go down and stop at zero, so the loop ends. With edges {1,2} and {2,0} over three
  // buses, the first pass gives {0,1,0}, the second {0,0,0}, and the third finds nothing to
  // change.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto [a, b] : edges) {
      const std::size_t low = std::min(label[a], label[b]);
      if (label[a] != low || label[b] != low) {
        label[a] = label[b] = low;
        changed = true;
      }
    }
  }
  return label;
}

// The balanced edges read independently: the later of two buses with one number, in-service
// branches, closed switches, in-service three-winding transformers.
IslandLabels balanced_by_relaxation(const tx::BalancedNetwork& network) {
  const auto& buses = network->buses.get();
  std::map<std::uint64_t, std::size_t> position;
  // Plain assignment lets a later bus overwrite an earlier one with the same id, which is the
  // duplicate rule stated above.
  for (std::size_t i = 0; i < buses.size(); ++i) position[buses[i].id] = i;
  IslandEdges edges;
  const auto add = [&](std::uint64_t a, std::uint64_t b) {
    // An edge with an end that names no bus is dropped. The count checks come first because
    // operator[] would insert the unknown id at position 0.
    if (position.count(a) && position.count(b)) edges.emplace_back(position[a], position[b]);
  };
  for (const auto& branch : network->branches.get()) if (branch.in_service) add(branch.from, branch.to);
  for (const auto& element : network->switches.get()) if (element.closed) add(element.from, element.to);
  for (const auto& t : network->transformers_3w.get()) {
    if (!t.in_service) continue;
    // Two edges are enough for three windings, since the second winding's bus links the other two.
    add(t.windings[0].bus, t.windings[1].bus);
    add(t.windings[1].bus, t.windings[2].bus);
  }
  return by_relaxation(buses.size(), edges);
}

TEST(LabelIslands, SmallestPositionWhateverTheEdgeOrder) {
  EXPECT_TRUE(label_islands(0, {}).empty());
  EXPECT_EQ(label_islands(3, {{2, 0}, {1, 2}}), (IslandLabels{0, 0, 0}));
  EXPECT_EQ(label_islands(3, {{1, 2}, {2, 0}, {1, 2}, {0, 2}}), (IslandLabels{0, 0, 0}));
  EXPECT_EQ(label_islands(4, {{3, 1}}), (IslandLabels{0, 1, 2, 1}));
  // Positions run from 0 to count - 1, so 2 is already outside a count of 2.
  EXPECT_THROW(label_islands(2, {{0, 2}}), std::out_of_range);
  std::srand(11);
  for (int trial = 0; trial < 20; ++trial) {
    IslandEdges edges;
    // Thirty edges over forty positions leave at least ten islands, because an edge merges two at
    // most. Self loops and repeated edges can occur.
    for (int k = 0; k < 30; ++k) edges.emplace_back(std::rand() % 40, std::rand() % 40);
    IslandEdges reversed(edges.rbegin(), edges.rend());
    EXPECT_EQ(label_islands(40, edges), by_relaxation(40, edges));
    // The reversed list is held against the reference for the forward list, so the labels may not
    // depend on edge order.
    EXPECT_EQ(label_islands(40, reversed), by_relaxation(40, edges));
  }
}

TEST(BalancedIslandLabels, JoinThroughLiveElementsOnly) {
  // Buses 7, 3, 9 with the branch 9 to 7.
  tx::BalancedNetwork ordered = fx::network_of({7, 3, 9}, {{9, 7}});
  // Bus 9 sits at position 2 and bus 7 at position 0, so both get label 0 although 3 is the
  // smallest id.
  EXPECT_EQ(balanced_island_labels(ordered), (IslandLabels{0, 1, 0}));

  tx::BalancedNetwork network = fx::network_of({10, 20, 30, 40, 50, 60, 70});
  // Only 70 to 20 joins here: the second branch is out of service and the third ends at bus 99,
  // which does not exist.
  tx::branches_mut(network) = {fx::branch(70, 20), fx::branch(10, 30, false), fx::branch(10, 99)};
  tx::Switch open;
  open.from = 30;
  open.to = 40;
  open.closed = false;
  tx::Switch closed = open;
  closed.from = 40;
  closed.to = 50;
  closed.closed = true;
  tx::switches_mut(network) = {open, closed};
  // An out-of-service three-winding transformer joins nothing; an in-service one joins its buses.
  tx::transformers_3w_mut(network) = {fx::transformer(60, 50, 30), fx::transformer(10, 20, 70, false)};
  // Bus 70 joins 20 at position 1. The transformer joins 60, 50 and 30, and the closed switch adds
  // 40, so positions 2 to 5 share label 2.
  EXPECT_EQ(balanced_island_labels(network), (IslandLabels{0, 1, 2, 2, 2, 2, 1}));
  EXPECT_EQ(balanced_island_labels(network), balanced_by_relaxation(network));
  // Now 10, 20 and 70 are joined, and label 1 gives way to 0.
  tx::transformers_3w_mut(network)[1].in_service = true;
  EXPECT_EQ(balanced_island_labels(network), (IslandLabels{0, 0, 2, 2, 2, 2, 0}));

  std::srand(7);
  for (int trial = 0; trial < 20; ++trial) {
    tx::BalancedNetwork random = fx::network_of({});
    for (std::uint64_t id = 1; id <= 30; ++id) tx::buses_mut(random).push_back(fx::bus(id * 3));
    for (int k = 0; k < 25; ++k) {
      // Bus ids end at 90, but the from end can be 93, so unknown ends are drawn too. About a
      // quarter of the branches are out of service.
      tx::branches_mut(random).push_back(
          fx::branch(3 * (1 + std::rand() % 31), 3 * (1 + std::rand() % 30), std::rand() % 4 != 0));
    }
    EXPECT_EQ(balanced_island_labels(random), balanced_by_relaxation(random));
  }
  EXPECT_TRUE(balanced_island_labels(fx::network_of({})).empty());
}

// Values are stored row after row, one per identity. The positions are filled before the
// identities are moved away.
QuantityColumn column_of(std::vector<std::string> identities, std::vector<double> values) {
  QuantityColumn column;
  for (std::size_t i = 0; i < identities.size(); ++i) {
    column.layout.positions.emplace(identities[i], static_cast<std::uint32_t>(i));
  }
  column.layout.identities = std::move(identities);
  column.values = std::move(values);
  return column;
}

TEST(BalancedPointIslandLabels, StatedStatesOverrideTheNetwork) {
  tx::BalancedNetwork network = fx::network_of({1, 2, 3, 4, 5, 6});
  // Branches 0..3 without uid; branch 4 (out of service in the network) is stated closed by its
  // generated identity; branch 1 with uid B1 is stated open; branch 2 has no stated value.
  tx::branches_mut(network) = {fx::branch(1, 2), fx::branch(2, 3), fx::branch(3, 4), fx::branch(4, 5, false),
                               fx::branch(5, 6, false)};
  tx::branches_mut(network)[1].uid = "B1";
  QuantityTable table;
  table.rows = 2;
  table.columns.emplace("branch_in_service",
                        column_of({"B1", "branches:4", "branches:0"}, {1.0, 0.0, 1.0, 0.0, 1.0, std::nan("")}));
  // Row 1 holds 0, 1 and NaN: B1 opens between buses 2 and 3, branches:4 joins 5 and 6, and
  // branches:0 still joins 1 and 2.
  EXPECT_EQ(balanced_point_island_labels(network, &table, 1), (IslandLabels{0, 0, 2, 2, 4, 4}));
  // Row 0 holds 1, 0 and 1, so buses 1 to 4 stay together while 5 and 6 stand alone.
  EXPECT_EQ(balanced_point_island_labels(network, &table, 0), (IslandLabels{0, 0, 0, 0, 4, 5}));
  EXPECT_EQ(balanced_point_island_labels(network, nullptr, 0), balanced_island_labels(network));
}

TEST(MulticonductorIslandLabels, CaseInsensitiveBusesAndEveryWindingPair) {
  dist::MulticonductorNetworkTables tables;
  tables.buses = {mx::bus("B1", {"1"}), mx::bus("b1", {"1"}), mx::bus("x", {"1"}), mx::bus("y", {"1"}),
                  mx::bus("z", {"1"})};
  dist::DistLine line;
  line.bus_from = "X";
  line.bus_to = "B1";  // attaches to the later of B1 and b1
  dist::DistLine dangling;
  dangling.bus_from = "y";
  dangling.bus_to = "nowhere";
  tables.lines = {line, dangling};
  dist::DistTransformer transformer;
  transformer.windings.resize(3);
  transformer.windings[0].bus = "missing";
  transformer.windings[1].bus = "y";
  transformer.windings[2].bus = "Z";
  tables.transformers = {transformer};
  const dist::MulticonductorNetwork network(tables);
  // The line joins x to b1 at position 1. The transformer still joins y and z although its first
  // winding names no bus.
  EXPECT_EQ(multiconductor_island_labels(network), (IslandLabels{0, 1, 1, 3, 3}));

  // Switches: the network's open flag, unless the point states a value for the switch's name.
  dist::MulticonductorNetworkTables switched = mx::feeder_tables();
  switched.switches.push_back(mx::switch_between("sw2", "b", "c"));
  switched.switches[1].open = true;
  const dist::MulticonductorNetwork feeder(switched);
  EXPECT_EQ(multiconductor_island_labels(feeder), (IslandLabels{0, 0, 2}));
  QuantityTable table;
  table.rows = 1;
  table.columns.emplace("switch_closed", column_of({"sw1"}, {0.0}));
  EXPECT_EQ(multiconductor_point_island_labels(feeder, &table, 0), (IslandLabels{0, 1, 2}));
  table.columns.at("switch_closed") = column_of({"sw2"}, {std::nan("")});
  // A stated NaN for sw2 counts as closed here, against the network's open flag, and sw1 falls
  // back to its network state.
  EXPECT_EQ(multiconductor_point_island_labels(feeder, &table, 0), (IslandLabels{0, 0, 0}));
}

}  // namespace
}  // namespace kelvane::prob
