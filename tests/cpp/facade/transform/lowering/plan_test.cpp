// The lowering plan: its checks in order, with whole messages and targets.
#include "facade/transform/lowering/plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "facade/transform/lowering/lowering_fixtures.h"

namespace kelvane::facade::lowering {
namespace {

namespace fx = fixtures;

// Runs plan_balanced_lowering on feeders that are each spoiled in known ways and compares the
// resulting findings, in order, by code, full message and target. The findings are first reduced
// to this record, so a test can write its expectations as plain literals. Tests that put several
// defects in one network also fix the order in which the checks report. The last test covers the
// rules that sort terminals into neutral and active ones, on which the conductor counts in the
// other tests rest.
struct Expected {
  std::string code;
  std::string message;
  std::optional<std::string> target;
};

// Severity is left out of the copy, so a test that cares about it must look at the plan itself.
std::vector<Expected> findings_of(const LoweringPlan& plan) {
  std::vector<Expected> out;
  for (const core::Diagnostic& finding : plan.findings) {
    out.push_back({std::string(finding.code()), finding.message, finding.target});
  }
  return out;
}

void expect_findings(const LoweringPlan& plan, const std::vector<Expected>& expected) {
  const std::vector<Expected> actual = findings_of(plan);
  // Stops this helper before the loop could index past the shorter list. It returns only from the
  // helper; the calling test carries on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The streamed index tells which finding of the list differs.
    EXPECT_EQ(actual[i].code, expected[i].code) << i;
    EXPECT_EQ(actual[i].message, expected[i].message) << i;
    EXPECT_EQ(actual[i].target, expected[i].target) << i;
  }
}

const std::string k_prefix = "TRANSFORM.MULTI_TO_BALANCED.";

TEST(PlanBalancedLowering, CleanNetworkHasOnlyTheConvention) {
  const LoweringPlan plan = plan_balanced_lowering(fx::two_bus_feeder(), 100.0);
  EXPECT_EQ(plan.assumptions, std::vector<std::string>{"sequence transform convention: FortescuePowerInvariant"});
  EXPECT_TRUE(plan.approximations.empty());
  EXPECT_TRUE(plan.findings.empty());
}

// Zero, a negative number, NaN and infinity each give just one finding. The shown text pins how
// the value is printed: -5.0 appears as "-5", without decimals.
TEST(PlanBalancedLowering, BaseMvaRefusals) {
  const struct {
    double base;
    std::string shown;
  } cases[] = {{0.0, "0"}, {-5.0, "-5"}, {NAN, "NaN"}, {INFINITY, "inf"}};
  for (const auto& c : cases) {
    expect_findings(plan_balanced_lowering(fx::two_bus_feeder(), c.base),
                    {{k_prefix + "INVALID_BASE_MVA",
                      "base_mva must be positive and finite for multiconductor to balanced lowering; got " + c.shown,
                      std::nullopt}});
  }
}

// Counts active terminals per bus after neutrals are taken out: two is ambiguous, three is
// accepted, and 0, 1 or 4 is unsupported. Bus findings come in bus order, and the Kron remark for
// the whole network follows them.
TEST(PlanBalancedLowering, BusConductorSetsAndNeutral) {
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  // Four terminals with "4" grounded leave three active ones, so this bus gives no finding of its
  // own but makes Kron reduction necessary.
  network.buses[0] = fx::bus("src", {"1", "2", "3", "4"}, {"4"});
  network.buses.push_back(fx::bus("b2", {"1", "2"}));
  network.buses.push_back(fx::bus("b3", {"1"}));
  network.buses.push_back(fx::bus("b4", {}));
  // "5" is neither grounded nor a neutral name, so it counts as a fourth active terminal.
  network.buses.push_back(fx::bus("b5", {"1", "2", "3", "5"}));
  dist::DistBus phase_bounds = fx::bus("b6");
  // The values differ between phases. One balanced bus has a single bound for all three, so they
  // cannot be carried over.
  phase_bounds.v_min_phase = dist::FloatList{1, 2, 3};
  network.buses.push_back(phase_bounds);
  // "4" is grounded somewhere, so it is neutral on every element: the line's map keeps three.
  network.lines[0].terminal_map_from = {"1", "2", "3", "4"};
  // "N" is neutral by name wherever it stands in the map. Without it this end reads 1, 2, 3, the
  // same as the other end without "4".
  network.lines[0].terminal_map_to = {"1", "N", "2", "3"};
  // The linecode size is compared with the full map length, neutrals included. Both maps have four
  // entries, so a three conductor linecode would add a mismatch finding.
  network.linecodes[0] = fx::linecode("lc", 4);
  const LoweringPlan plan = plan_balanced_lowering(network, 100.0);
  EXPECT_EQ(plan.approximations, std::vector<std::string>{std::string(k_kron_approximation)});
  expect_findings(
      plan, {
                {k_prefix + "AMBIGUOUS_TERMINAL_MAP",
                 "bus b2 has two active terminals; no unique positive sequence projection is defined",
                 "/buses/2/terminals"},
                {k_prefix + "UNSUPPORTED_CONDUCTOR_SET",
                 "bus b3 has 1 active terminal; multiconductor to balanced lowering starts with three phase input",
                 "/buses/3/terminals"},
                {k_prefix + "UNSUPPORTED_CONDUCTOR_SET",
                 "bus b4 has 0 active terminal; multiconductor to balanced lowering starts with three phase input",
                 "/buses/4/terminals"},
                {k_prefix + "UNSUPPORTED_CONDUCTOR_SET",
                 "bus b5 has 4 active terminals; multiconductor to balanced lowering starts with three phase input",
                 "/buses/5/terminals"},
                {k_prefix + "UNSUPPORTED_OBJECT",
                 "bus b6 has nonuniform phase voltage bounds that a balanced bus cannot represent", "/buses/6"},
                {k_prefix + "KRON_REDUCTION_REQUIRED",
                 "neutral conductors require Kron reduction before the sequence transform", std::nullopt},
            });
  // Index 5 is the Kron finding, last of the six. It is a remark and so does not by itself block
  // the lowering.
  EXPECT_EQ(plan.findings[5].severity, core::Severity::Remark);
}

// Spoils the source and three added lines while l1 stays valid. Findings come for the source
// first, then line by line.
TEST(PlanBalancedLowering, SourceLinesAndLinecodes) {
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  // The only source now covers two phases, so no three phase reference is left.
  network.sources[0].terminal_map = {"1", "2"};
  network.lines.push_back(fx::line("l2", "src", "b1", "missing"));
  // l2 has two defects and gets two findings: a bad terminal map does not stop the linecode
  // lookup. With no linecode found there is no size to compare, so no mismatch is added.
  network.lines[1].terminal_map_to = {"1", "2"};
  // "LC" finds the linecode "lc", as the lookup ignores case, and the message uses the stored
  // name.
  network.lines.push_back(fx::line("l3", "src", "b1", "LC"));
  // "0" is neutral, so the active count is still three and passes. The full lengths are 4 and 3
  // against 3 conductors, which is what the mismatch reports.
  network.lines[2].terminal_map_from = {"1", "2", "3", "0"};
  network.linecodes.push_back(fx::linecode("odd"));
  // Leaves b_to with two rows of three. One matrix out of shape is enough to reject the linecode,
  // and the finding points at the line that uses it.
  network.linecodes[1].b_to.pop_back();
  network.lines.push_back(fx::line("l4", "src", "b1", "odd"));
  expect_findings(
      plan_balanced_lowering(network, 100.0),
      {
          {k_prefix + "MISSING_PHASE_REFERENCE",
           "multiconductor to balanced lowering requires a three phase voltage source reference", std::nullopt},
          {k_prefix + "UNSUPPORTED_CONDUCTOR_SET",
           "line l2 terminal_map_to has 2 active terminal(s); balanced branch lowering requires three active phase "
           "conductors",
           "/lines/1/terminal_map_to"},
          {k_prefix + "UNKNOWN_LINECODE", "line l2 references unknown linecode `missing`", "/lines/1/linecode"},
          {k_prefix + "LINECODE_TERMINAL_MISMATCH",
           "line l3 uses linecode lc with 3 conductor(s), but its terminal maps have 4 and 3 terminal(s)",
           "/lines/2/linecode"},
          {k_prefix + "INVALID_LINECODE_MATRIX", "linecode odd does not carry square 3 conductor matrices",
           "/lines/3/linecode"},
      });
}

// One network with seven switches, each meant to meet or to miss a certain check. A switch may
// give more than one finding, and s2 and s6 must give none.
TEST(PlanBalancedLowering, Switches) {
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  network.buses[1].v_min = 0.95;
  // Positions after this loop: 0 src, 1 b1, 2 B1, 3 b2, 4 b3, 5 b4. The bounds below are set by
  // these indices.
  for (const char* id : {"B1", "b2", "b3", "b4"}) network.buses.push_back(fx::bus(id));
  network.buses[2].v_min = 0.9500000000000001;  // "B1": no conflict with 0.95
  network.buses[3].v_min = 0.96;
  // b2 and b3 differ in v_max while b3 has no v_min. A bound given on one side only is no
  // conflict, so s4 reports v_max alone.
  network.buses[3].v_max = 1.05;
  network.buses[4].v_max = 1.06;
  // Gives b4 a source of its own. s5 names it as "B4" and still reaches it, so it joins two buses
  // with sources; s6 joins b3 and b4, where only one has a source.
  network.sources.push_back(fx::source("vs2", "b4"));
  network.switches = {
      fx::closed_switch("s0", "b1", "b2", true),
      fx::closed_switch("s1", "b1", "b2"),
      fx::closed_switch("s2", "b1", "B1"),
      fx::closed_switch("s3", "b1", "nowhere"),
      fx::closed_switch("s4", "b2", "b3"),
      fx::closed_switch("s5", "src", "B4"),
      fx::closed_switch("s6", "b3", "b4"),
  };
  // One finite entry among NaN values makes the switch rated. The all-NaN list on s2 below counts
  // as no rating.
  network.switches[1].i_max = dist::FloatList{NAN, 400, NAN};
  network.switches[2].i_max = dist::FloatList{NAN, NAN};
  // The same three conductors in another order. Merging would tie phase 1 to phase 2, so order
  // matters and not just the set. The bound check still runs after this mismatch.
  network.switches[4].terminal_map_to = {"2", "1", "3"};
  const std::string target = "/switches/";
  expect_findings(
      plan_balanced_lowering(network, 100.0),
      {
          {k_prefix + "DROPPED_OPEN_SWITCH", "open switch s0 is dropped by multiconductor to balanced lowering",
           target + "0"},
          {k_prefix + "RATED_CLOSED_SWITCH",
           "closed switch s1 carries a finite ampacity; merging its buses would remove the branch flow the limit "
           "constrains",
           target + "1"},
          {k_prefix + "SWITCH_MERGE_CONFLICT", "closed switch s1 joins buses stating different v_min bounds (0.95 and 0.96)",
           target + "1"},
          {k_prefix + "UNKNOWN_BUS", "switch s3 references unknown bus nowhere", target + "3"},
          {k_prefix + "SWITCH_TERMINAL_MISMATCH",
           "closed switch s4 does not map identical conductors on both ends, so its buses are not electrically "
           "identical",
           target + "4"},
          {k_prefix + "SWITCH_MERGE_CONFLICT", "closed switch s4 joins buses stating different v_max bounds (1.05 and 1.06)",
           target + "4"},
          {k_prefix + "SWITCH_MERGE_CONFLICT",
           "closed switch s5 joins two buses that both carry voltage source references", target + "5"},
      });
}

// Starts from a transformer that lowers and breaks one property per case, so each case must give
// exactly one finding.
TEST(PlanBalancedLowering, TransformersAndUntypedObjects) {
  using dist::WindingConnection;
  dist::MulticonductorNetworkTables network = fx::two_bus_feeder();
  // A lambda that builds a new transformer per call, so no edit leaks into the next case. Delta to
  // wye is one of the two accepted connections.
  const auto good = [] {
    return fx::transformer("T1", fx::winding("src", WindingConnection::delta, 12470, 5e5),
                           fx::winding("b1", WindingConnection::wye, 480, 5e5));
  };
  struct Case {
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    void (*edit)(dist::DistTransformer&);
    std::string reason;
  };
  const Case cases[] = {
      {[](dist::DistTransformer& t) { t.phases = 1; }, "has 1 phases; only a three phase transformer lowers"},
      {[](dist::DistTransformer& t) { t.windings.push_back(t.windings[0]); },
       "has 3 windings; only a two winding transformer lowers"},
      {[](dist::DistTransformer& t) { t.windings[0].conn = WindingConnection::wye; },
       "states a Wye-Wye connection; only wye_delta and delta_wye lower, with their representable thirty degree "
       "shift"},
      {[](dist::DistTransformer& t) { t.windings[1].bus = "gone"; }, "references unknown bus gone"},
      {[](dist::DistTransformer& t) { t.windings[0].terminal_map = {"1", "2"}; },
       "winding on bus src maps 2 active conductors; a full three phase map is required"},
      {[](dist::DistTransformer& t) { t.windings[1].v_ref = 0; },
       "winding on bus b1 has no finite positive voltage rating"},
      {[](dist::DistTransformer& t) { t.windings[0].r_pct = -1; },
       "winding on bus src has no finite nonnegative resistance"},
      {[](dist::DistTransformer& t) { t.windings[0].tap = NAN; }, "winding on bus src has no finite positive tap"},
      {[](dist::DistTransformer& t) { t.windings[0].s_rating = 0; }, "has no finite positive power rating"},
      {[](dist::DistTransformer& t) { t.windings[1].s_rating = INFINITY; },
       "has no finite positive low winding power rating"},
      {[](dist::DistTransformer& t) { t.xsc_pct.clear(); }, "states no finite short circuit reactance"},
      {[](dist::DistTransformer& t) { t.xsc_pct = {-0.1}; }, "states no finite short circuit reactance"},
  };
  for (const Case& c : cases) {
    // A copy per case keeps the shared network free of transformers.
    dist::MulticonductorNetworkTables copy = network;
    copy.transformers = {good()};
    c.edit(copy.transformers[0]);
    expect_findings(plan_balanced_lowering(copy, 100.0),
                    {{k_prefix + "UNSUPPORTED_TRANSFORMER", "transformer T1 " + c.reason, "/transformers/0"}});
  }
  network.transformers = {good()};
  // Zero reactance is accepted, whereas -0.1 above is refused. The transformer therefore adds
  // nothing, and the untyped object is the only finding.
  network.transformers[0].xsc_pct = {0.0};
  network.untyped = {dist::UntypedObject{"RegControl", "reg1", {}}};
  expect_findings(plan_balanced_lowering(network, 100.0),
                  {{k_prefix + "UNSUPPORTED_OBJECT", "RegControl reg1 is preserved as an untyped object and cannot be lowered",
                    "/untyped/0"}});
}

// A terminal is neutral if it has a neutral name, is grounded somewhere in the network, or is
// grounded on the bus at hand.
TEST(ConductorClassification, NeutralNamesAndFoldedComparison) {
  const GroundedNames grounded{"4"};
  const dist::DistBus bus = fx::bus("b", {"1", "2", "3", "g"}, {"g"});
  for (const char* neutral : {"0", "n", "N", "4", "g"}) EXPECT_TRUE(is_neutral_terminal(neutral, &bus, grounded)) << neutral;
  // "g" is neutral only through the bus that grounds it, so without a bus it is active.
  EXPECT_FALSE(is_neutral_terminal("g", nullptr, grounded));
  // Names are matched whole: "nn" is not "n".
  EXPECT_FALSE(is_neutral_terminal("nn", &bus, grounded));
  // Results are positions in the map, not names. "n" and "4" drop out, leaving 1 and 3; the
  // neutral call returns the rest, 0 and 2.
  EXPECT_EQ(active_conductor_positions({"n", "1", "4", "2"}, nullptr, grounded), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(neutral_conductor_positions({"n", "1", "4", "2"}, nullptr, grounded), (std::vector<std::size_t>{0, 2}));
  // Without neutrals the maps read A, b and a, B, which are equal when case is ignored. The
  // neutrals differ in name and place, and that has no effect.
  EXPECT_TRUE(same_active_conductors(nullptr, {"A", "b", "n"}, nullptr, {"a", "0", "B"}, grounded));
  EXPECT_FALSE(same_active_conductors(nullptr, {"a", "b"}, nullptr, {"b", "a"}, grounded));
  EXPECT_FALSE(same_active_conductors(nullptr, {"a", "b"}, nullptr, {"a"}, grounded));
  // A map of neutrals only has no active conductors and so equals an empty map.
  EXPECT_TRUE(same_active_conductors(nullptr, {"n"}, nullptr, {}, grounded));
  // Names from all buses form one set, so the "4" grounded twice is kept once.
  EXPECT_EQ(grounded_terminal_names({fx::bus("x", {}, {"4", "n"}), fx::bus("y", {}, {"4"})}), (GroundedNames{"4", "n"}));
}

}  // namespace
}  // namespace kelvane::facade::lowering
