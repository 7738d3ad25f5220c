/*
 * Checks how build_conductor_topology turns network tables into bus/terminal nodes, conductor
 * rows, islands and roots, or into a single failure text. The tests take radial_feeder() or
 * hand-made tables, edit them and pass them on through testing::share. The failure table fixes the
 * order of the checks as well as their wording, because several edits break more than one rule and
 * the first one found is reported. The success tests go through built(), which turns a failure
 * text into a test failure. The last test covers SmallestRootUnionFind alone, without a network.
 */
#include "prob/lindist/topology.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "prob/lindist/feeder.h"

namespace kelvane::prob {
namespace {

using testing::bus;
using testing::line;
using testing::radial_feeder;
using testing::source;

// ADD_FAILURE records the failure text but does not end the test, so after a failed build the
// caller carries on with an empty topology.
ConductorTopology built(dist::MulticonductorNetworkTables tables) {
  auto result = build_conductor_topology(testing::share(std::move(tables)));
  if (const auto* failure = std::get_if<std::string>(&result)) ADD_FAILURE() << *failure;
  return std::get_if<ConductorTopology>(&result) ? std::get<ConductorTopology>(result) : ConductorTopology{};
}

struct FailureCase {
  // Becomes the suffix of the gtest case name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::function<void(dist::MulticonductorNetworkTables&)> edit;
  const char* message;
};

// The leading `::` is needed: inside this namespace a plain `testing` finds the project's own
// fixture namespace, not gtest's.
class TopologyFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TopologyFailure, ReportsTheFirstFailure) {
  dist::MulticonductorNetworkTables tables = radial_feeder();
  GetParam().edit(tables);
  auto result = build_conductor_topology(testing::share(std::move(tables)));
  // Stops here if the build succeeded, since std::get below would throw on the other alternative.
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), GetParam().message);
}

// Some edits break two rules. repeated_terminal also drops terminal 3, which l1 still names, so
// buses must be checked before lines. unconnected_neutral leaves b2 in the physical island of s
// with its one source record, but no line conductor reaches b2/n, so only the check per conductor
// island can catch it. two_source_terminals_in_one_island ties s/1 and s/2 together through b1/1
// and leaves b1/2 with b2/2 without a source; the island rooted at s/1 comes first and is the one
// reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopologyFailure,
    ::testing::Values(
        FailureCase{"case_folded_duplicate",
                    [](auto& t) { t.buses = {bus("s"), bus("Bus1"), bus("bus1"), bus("b1"), bus("b2")}; },
                    "bus identity `bus1` is duplicated case-insensitively"},
        FailureCase{"repeated_terminal", [](auto& t) { t.buses[1].terminals = {"1", "2", "1"}; },
                    "bus `b1` repeats terminal `1`"},
        FailureCase{"no_terminals",
                    [](auto& t) {
                      for (auto& b : t.buses) b.terminals.clear();
                      t.lines[0].terminal_map_from.clear();  // lines are never examined
                    },
                    "the network has no retained bus terminals"},
        FailureCase{"unequal_maps", [](auto& t) { t.lines[1].terminal_map_to = {"1", "2"}; },
                    "line `l2` has empty or unequal terminal maps"},
        FailureCase{"empty_maps",
                    [](auto& t) {
                      // Two empty maps have equal lengths, so comparing lengths alone would accept
                      // this line.
                      t.lines[0].terminal_map_from.clear();
                      t.lines[0].terminal_map_to.clear();
                    },
                    "line `l1` has empty or unequal terminal maps"},
        FailureCase{"unknown_from_bus", [](auto& t) { t.lines[1].bus_from = "Nowhere"; },
                    "line `l2` names unknown from bus `Nowhere`"},
        FailureCase{"unknown_to_bus", [](auto& t) { t.lines[1].bus_to = "x"; }, "line `l2` names unknown to bus `x`"},
        FailureCase{"undeclared_from_terminal", [](auto& t) { t.lines[0].terminal_map_from.set(2, "4"); },
                    "line `l1` names undeclared from terminal `s/4`"},
        FailureCase{"labels_match_exactly", [](auto& t) { t.lines[1].terminal_map_to.set(0, "A"); },
                    "line `l2` names undeclared to terminal `b2/A`"},
        FailureCase{"source_unknown_bus",
                    [](auto& t) {
                      t.sources.push_back(source("second", "s"));  // would fail the island count later
                      t.sources.push_back(source("lost", "nowhere"));
                    },
                    "voltage source `lost` names unknown bus `nowhere`"},
        FailureCase{"source_undeclared_terminal", [](auto& t) { t.sources[0].terminal_map.set(1, "n"); },
                    "voltage source `src` names undeclared terminal `s/n`"},
        FailureCase{"two_sources", [](auto& t) { t.sources.push_back(source("other", "b2")); },
                    "physical island containing bus `s` has 2 voltage source records; exactly one is required"},
        FailureCase{"island_without_source", [](auto& t) { t.buses.push_back(bus("far")); },
                    "physical island containing bus `far` has 0 voltage source records; exactly one is required"},
        FailureCase{"unconnected_neutral", [](auto& t) { t.buses[2].terminals.push_back("n"); },
                    "conductor island rooted at `b2/n` contains 0 fixed-voltage source terminals; exactly one is "
                    "required"},
        FailureCase{"two_source_terminals_in_one_island",
                    [](auto& t) { t.lines[0].terminal_map_to = {"1", "1", "3"}; },
                    "conductor island rooted at `s/1` contains 2 fixed-voltage source terminals; exactly one is "
                    "required"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConductorTopology, RadialFeederHasOneRootPerPhase) {
  const ConductorTopology topology = built(radial_feeder());
  // Three buses with three terminals each, numbered bus by bus: s takes 0 to 2, b1 takes 3 to 5
  // and b2 takes 6 to 8. Phase 1 is therefore the island {0, 3, 6}, rooted at s/1.
  ASSERT_EQ(topology.nodes.size(), 9u);
  EXPECT_EQ(topology.nodes[3], (ConductorNode{"b1", "1"}));
  EXPECT_EQ(topology.roots,
            (std::vector<ConductorNode>{{"s", "1"}, {"s", "2"}, {"s", "3"}}));
  EXPECT_EQ(topology.islands, (std::vector<std::vector<std::size_t>>{{0, 3, 6}, {1, 4, 7}, {2, 5, 8}}));
  EXPECT_FALSE(topology.meshed);
  ASSERT_EQ(topology.conductors.size(), 6u);
  // Rows run line by line, three to a line, so row 4 is the second conductor of l2.
  EXPECT_EQ(topology.conductors[4],
            (ConductorRow{"l2", {"b1", "2"}, {"b2", "2"}, 1, 1, false}));
}

TEST(ConductorTopology, LineWrittenTowardsTheSourceIsReversed) {
  dist::MulticonductorNetworkTables tables = radial_feeder();
  tables.lines[1] = line("l2", "B2", "b1", {"3", "2", "1"});  // folded bus names, labels exact
  const ConductorTopology topology = built(std::move(tables));
  for (std::size_t k = 3; k < 6; ++k) {
    EXPECT_TRUE(topology.conductors[k].reversed);
    EXPECT_EQ(topology.conductors[k].parent.bus, "b1");
    EXPECT_EQ(topology.conductors[k].child.bus, "b2");
  }
  // The row order follows the line's own terminal map, which starts with label 3 here. The first
  // row of l2 is thus b1/3 to b2/3 at position 0, not phase 1.
  EXPECT_EQ(topology.conductors[3].parent, (ConductorNode{"b1", "3"}));
  EXPECT_EQ(topology.conductors[3].child, (ConductorNode{"b2", "3"}));
  EXPECT_EQ(topology.conductors[3].conductor_position, 0u);
}

TEST(ConductorTopology, ParallelLinesAndRingsAreMeshed) {
  dist::MulticonductorNetworkTables parallel = radial_feeder();
  // A second line beside l2 closes a loop on each phase although no new bus is reached.
  parallel.lines.push_back(line("l3", "b1", "b2"));
  EXPECT_TRUE(built(std::move(parallel)).meshed);

  // s feeds bus2 and bus10 at distance 1; the line between them runs from bus2 but bus10 sorts
  // first, so bus10 is the parent.
  dist::MulticonductorNetworkTables ring;
  // bus2 is declared before bus10, so declaration order would make bus2 the parent; as text, bus10
  // sorts first because `1` precedes `2`.
  ring.buses = {bus("s"), bus("bus2"), bus("bus10")};
  ring.linecodes = {testing::linecode("lc")};
  ring.lines = {line("a", "s", "bus2"), line("b", "s", "bus10"), line("c", "bus2", "bus10")};
  ring.sources = {source("src", "s")};
  const ConductorTopology topology = built(std::move(ring));
  EXPECT_TRUE(topology.meshed);
  // Lines a and b fill rows 0 to 5, so row 6 is the first conductor of line c.
  EXPECT_EQ(topology.conductors[6].parent.bus, "bus10");
  EXPECT_TRUE(topology.conductors[6].reversed);
}

TEST(ConductorTopology, TerminalLabelsDifferingInCaseAreTwoNodes) {
  dist::MulticonductorNetworkTables tables;
  tables.buses = {bus("s", {"a", "A"})};
  // The source names its bus as `S` and still resolves to `s`: bus names are folded, terminal
  // labels are not.
  tables.sources = {source("src", "S", {"a", "A"})};
  const ConductorTopology topology = built(std::move(tables));
  EXPECT_EQ(topology.nodes.size(), 2u);
  EXPECT_EQ(topology.roots, (std::vector<ConductorNode>{{"s", "a"}, {"s", "A"}}));
}

TEST(SmallestRootUnionFind, RootIsTheSmallestMember) {
  SmallestRootUnionFind sets(5);
  EXPECT_TRUE(sets.join(4, 3));
  EXPECT_TRUE(sets.join(3, 1));
  // 4 already hangs under 1 by way of 3, so this join merges nothing and returns false.
  EXPECT_FALSE(sets.join(4, 1));
  EXPECT_EQ(sets.find(4), 1u);
  EXPECT_EQ(sets.find(0), 0u);
}

}  // namespace
}  // namespace kelvane::prob
