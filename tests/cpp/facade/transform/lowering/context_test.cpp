// The lowering context: seeds, bus merging and numbering, and the history entry built from it.
#include "facade/transform/lowering/context.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "facade/transform/lowering/lowering_fixtures.h"

namespace kelvane::facade::lowering {
namespace {

namespace fx = fixtures;

// Checks the record a lowering keeps of its own decisions: seed notes, parameters, bus numbers,
// merges, and the history entry built from them. The plan is made first from the same network and
// power base, because the context is built on it. Buses joined by closed switches form one group,
// rooted at the lowest table position, and share one number counted from 1. The union-find helpers
// and the note cap are also called directly on plain vectors.
LoweringContext context_of(const dist::MulticonductorNetworkTables& network, double base_mva = 100.0) {
  return build_lowering_context(network, base_mva, plan_balanced_lowering(network, base_mva));
}

TEST(BuildLoweringContext, SeedsAndParameters) {
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  network.buses.push_back(fx::bus("b2"));
  // The last argument makes these switches open, whatever the helper is called. Two of them give
  // two diagnostics but only one loss note.
  network.switches = {fx::closed_switch("o1", "b1", "b2", true), fx::closed_switch("o2", "b1", "b2", true)};
  const LoweringContext context = context_of(network, 12.5);
  EXPECT_EQ(context.assumptions, (std::vector<std::string>{"sequence transform convention: FortescuePowerInvariant",
                                                           "balanced power base: 12.5 MVA",
                                                           "balanced bus ids are synthesized from multiconductor bus "
                                                           "order"}));
  EXPECT_EQ(context.approximations.size(), 3u);
  EXPECT_EQ(context.losses, std::vector<std::string>{"open switches dropped from balanced model"});
  ASSERT_EQ(context.parameters.size(), 2u);
  // The map is ordered by key, so begin and rbegin reach its two entries.
  EXPECT_EQ(context.parameters.begin()->first, "base_mva");
  EXPECT_EQ(context.parameters.begin()->second.root().as_number().as_double(), 12.5);
  EXPECT_EQ(context.parameters.rbegin()->second.root().as_string(), "fortescue_power_invariant");
  EXPECT_EQ(context.diagnostics.size(), 2u);  // the two open-switch remarks of the plan
}

TEST(BuildLoweringContext, MergeGroupsFollowTheLowestBusAndNotesFollowTheSwitchEnds) {
  dist::MulticonductorNetworkTables network;
  network.buses = {fx::bus("A"), fx::bus("B"), fx::bus("C"), fx::bus("D")};
  // S1 joins B and D, S2 joins C and B, so B, C and D form one group rooted at B. S3 ends at an
  // unknown bus and therefore merges nothing.
  network.switches = {fx::closed_switch("S1", "B", "d"), fx::closed_switch("S2", "C", "B"),
                      fx::closed_switch("S3", "A", "nowhere")};
  const LoweringContext context = context_of(network);
  EXPECT_EQ(lookup_bus_number(context, "a"), 1u);
  for (const char* name : {"B", "c", "D"}) EXPECT_EQ(lookup_bus_number(context, name), 2u) << name;
  EXPECT_FALSE(lookup_bus_number(context, "E"));
  // The keys carry the spelling of the bus table ("D"), though the switch wrote "d".
  EXPECT_EQ(context.merged_buses, (std::map<std::string, std::string, std::less<>>{{"C", "B"}, {"D", "B"}}));
  EXPECT_EQ(context.removed_switches, (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(context.assumptions[3], "closed switch S1 merged bus d into bus B and was removed; no impedance was invented for it");
  // The note puts the switch's second end into its first, so it reads B into C, while the map
  // above records C under its root B.
  EXPECT_EQ(context.assumptions[4], "closed switch S2 merged bus B into bus C and was removed; no impedance was invented for it");
  // Three seed notes and two merges; S3 adds no note.
  EXPECT_EQ(context.assumptions.size(), 5u);
}

TEST(UnionBuses, LowestPositionIsRootAndOutsidePositionsAreInternalFaults) {
  // A position that is its own parent is a root. Joining 3 and 1 makes 1 the root of 3, and
  // joining 2 with 3 then leads 2 to 1 as well.
  std::vector<std::size_t> parents{0, 1, 2, 3};
  union_buses(parents, 3, 1);
  union_buses(parents, 2, 3);
  EXPECT_EQ(find_bus_root(parents, 2), 1u);
  EXPECT_EQ(find_bus_root(parents, 0), 0u);
  // Four entries allow positions 0 to 3, so 4 is a caller's mistake and throws.
  EXPECT_THROW(union_buses(parents, 0, 4), std::logic_error);
  LoweringContext context = context_of(fx::two_bus_feeder());
  // A freshly built context has no voltage base for the bus yet, and asking for one this early
  // throws.
  EXPECT_THROW(bus_voltage_base(context, "src"), std::logic_error);
}

TEST(CapHistoryNotes, BoundsCountAndNotes) {
  std::vector<std::string> notes(257, "n");
  notes[0] = "";
  // The explicit length keeps the zero byte, which would otherwise end the string.
  notes[1] = std::string("a\0b", 3);
  const std::vector<std::string> capped = cap_history_notes(notes, "assumptions");
  ASSERT_EQ(capped.size(), 256u);
  EXPECT_EQ(capped[0], "(an empty note was elided)");
  // The zero byte becomes U+FFFD. The literal is split because "b" would be read as part of the
  // hex escape.
  EXPECT_EQ(capped[1], "a\xEF\xBF\xBD" "b");
  // The last of the 256 slots holds the count, so 255 notes survive and 257 - 255 = 2 are elided;
  // for 300 notes it is 45.
  EXPECT_EQ(capped[255], "2 more assumptions elided");
  EXPECT_EQ(cap_history_notes(std::vector<std::string>(300, "x"), "assumptions").back(), "45 more assumptions elided");
  EXPECT_EQ(cap_history_notes(std::vector<std::string>(256, "x"), "losses").size(), 256u);
}

TEST(BuildLoweringHistoryEntry, NotesInOrder) {
  dist::MulticonductorNetworkTables network;
  network.buses = {fx::bus("A"), fx::bus("B")};
  network.switches = {fx::closed_switch("S1", "A", "B"), fx::closed_switch("S0", "A", "B", true)};
  const HistoryEntry entry = build_lowering_history_entry(k_lowering_history_id, context_of(network));
  EXPECT_EQ(entry.id.text(), "multiconductor-to-balanced");
  EXPECT_EQ(entry.kind, HistoryKind::transform);
  EXPECT_EQ(entry.name, "to_balanced");
  EXPECT_EQ(entry.input_type, "kelvane.MulticonductorNetwork");
  EXPECT_EQ(entry.output_type, "kelvane.BalancedNetwork");
  // Approximations follow the context's assumptions with a prefix, then come the merged buses and
  // the removed switches.
  EXPECT_EQ(entry.assumptions,
            (std::vector<std::string>{
                "sequence transform convention: FortescuePowerInvariant", "balanced power base: 100 MVA",
                "balanced bus ids are synthesized from multiconductor bus order",
                "closed switch S1 merged bus B into bus A and was removed; no impedance was invented for it",
                "approximation: wire-coordinate branch and shunt matrices are projected to positive sequence",
                "approximation: phase injection records are aggregated into scalar balanced injections",
                "approximation: units are converted from W/var/V/ohm/siemens/radians to MW/MVAr/per-unit/degrees",
                "bus B merged into bus A", "switch S1 removed by its bus merge"}));
  EXPECT_EQ(entry.losses, std::vector<std::string>{"open switches dropped from balanced model"});
}

}  // namespace
}  // namespace kelvane::facade::lowering
