// Tests of the circuit and its sources, linecodes, lines, switches and transformers in the script.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dist/dss/write/sections.h"
#include "dist/dss/write/values.h"
#include "dist/dss/write/write_support.h"
#include "dist/support/networks.h"
#include "support/non_finite.h"

namespace kelvane::dist::write_branches_tests {
namespace {

using testing::extras_of;
using testing::finding_lines;
using testing::script_lines;

using kelvane::testing::k_nan;
using kelvane::testing::k_inf;

// OpenDSS opens a script with its circuit, which brings a first source with it. The source named
// `source`, in any letter case, takes that line, and the others follow as Vsource elements.
TEST(DssSources, OrderNamesAndValues) {
  MulticonductorNetworkTables network;
  network.buses = {testing::four_wire_bus("a")};
  network.sources = {testing::source("main", "a", {"1", "2", "3", "4"}),
                     testing::source("SOURCE", "a", {"1", "2", "3", "4"})};
  network.sources[1].v_magnitude = {7200, 7200, 7200, 0};
  network.sources[0].v_magnitude = {230, 230, 230, 0};
  network.sources[0].v_angle = {0.5, 0, 0, 0};
  // Self and mutual values become sequence values: z0 is self plus twice mutual, 0.1 + 2 * 0.02 =
  // 0.14 and 0.3 + 2 * 0.1 = 0.5, and z1 is self minus mutual, 0.08 and 0.2.
  network.sources[0].extras = extras_of(R"({"pu": 1.05, "rs": [[0.1, 0.02]], "xs": [[0.3, 0.1]], "mvasc3": 200})");
  DssWriterState state = testing::prepared_state(network);
  emit_dss_sources(state, network);
  // Three-phase voltages go out line to line in kV, so 7200 V becomes 7200 * sqrt(3) / 1000 =
  // 12.47, and angles go from radians to degrees, 0.5 becoming 28.65. The stated pu of 1.05 is
  // written beside basekv and does not change it.
  EXPECT_EQ(script_lines(state.script),
            (std::vector<std::string>{
                "New Circuit.converted basekv=12.470765814495914 pu=1 angle=0 phases=3 bus1=a.1.2.3.0",
                "New Vsource.main basekv=0.39837168574084175 pu=1.05 angle=28.64788975654116 phases=3 bus1=a.1.2.3.0 "
                "z0=(0.14, 0.5) z1=(0.08, 0.19999999999999998) mvasc3=200",
                ""}));
  EXPECT_TRUE(state.findings.empty());

  // An empty network name is kept as it is, which leaves nothing after the dot in `New Circuit.`.
  network.name = "";
  network.sources = {testing::source("a", "a", {"1"}), testing::source("b", "a", {"1"}),
                     testing::source("Source", "a", {"1"})};
  DssWriterState three = testing::prepared_state(network);
  emit_dss_sources(three, network);
  const std::vector<std::string> lines = script_lines(three.script);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("New Circuit. basekv=0.23 "));
  // The chosen source trades places with the first one, so a, b, Source is written as Source, b,
  // a. Sliding it to the front would have given a before b.
  EXPECT_TRUE(lines[1].starts_with("New Vsource.b "));
  EXPECT_TRUE(lines[2].starts_with("New Vsource.a "));

  // Without sources no circuit line is made up; the section is just its closing blank line.
  DssWriterState none = testing::prepared_state(MulticonductorNetworkTables{});
  emit_dss_sources(none, MulticonductorNetworkTables{});
  EXPECT_EQ(none.script, "\n");
}

// One phase sees the self impedance (2 Z1 + Z0) / 3, so the writer has to pick a form from which
// OpenDSS gets that value. The three cases cover short-circuit values, ohms that need no change,
// and ohms replaced by the self impedance.
TEST(DssSources, OnePhaseSourceSolvesOnItsSelfImpedance) {
  struct Case {
    std::string extras;
    std::string written;
    std::vector<std::string> findings;
  };
  // In the first case 2 Z1 + Z0 is 0.5 + j5, the pair inside the mvasc1 term, and both X/R ratios
  // are 10. In the second Z0 equals Z1, so the self impedance is Z1 and the ohms stand. In the
  // third r1 is 0, which leaves x1/r1 without a value, so 1.5 / 3 = 0.5 and 5 / 3 = 1.667 go out
  // for both sequences, with a finding.
  const std::vector<Case> cases{
      // Short-circuit values give (2 Z1 + Z0) / 3 back; ohms would give Z1 alone.
      {R"({"basekv": 79.67, "r1": 0.1, "x1": 1, "r0": 0.3, "x0": 3})",
       " mvasc3=" + dss_number(79.67 * 79.67 / std::hypot(0.1, 1.0)) +
           " mvasc1=" + dss_number(3 * 79.67 * 79.67 / std::hypot(0.5, 5.0)) + " x1r1=10 x0r0=10",
       {}},
      {R"({"basekv": 79.67, "r1": 0.1, "x1": 1, "r0": 0.1, "x0": 1})", " r1=0.1 x1=1 r0=0.1 x0=1", {}},
      {R"({"basekv": 79.67, "r1": 0, "x1": 1, "r0": 1.5, "x0": 3})", " r1=0.5 x1=1.6666666666666667 r0=0.5 "
                                                                   "x0=1.6666666666666667",
       {"EMIT.DSS.VALUE_SUBSTITUTED: vsource source: a one-phase source with r1=0 x1=1 r0=1.5 x0=3 ohms has no "
        "short-circuit values that state it, and OpenDSS reads a one-phase source stated in ohms on r1 and x1 alone; "
        "written as its self impedance r1=0.5 x1=1.6666666666666667"}},
  };
  for (const Case& c : cases) {
    MulticonductorNetworkTables network;
    // Terminal 4 is grounded, so it is written as node 0 and not counted as a phase: `phases=1
    // bus1=s.1.0`.
    network.buses = {testing::bus("s", {"1", "4"}, {"4"})};
    network.sources = {testing::source("source", "s", {"1", "4"})};
    // A one-phase source keeps its voltage to ground, so 79670 V is written as 79.67 kV without
    // the factor sqrt(3).
    network.sources[0].v_magnitude = {79670, 0};
    network.sources[0].extras = extras_of(c.extras);
    DssWriterState state = testing::prepared_state(network);
    emit_dss_sources(state, network);
    const std::string line = script_lines(state.script).front();
    EXPECT_EQ(line, "New Circuit.converted basekv=79.67 pu=1 angle=0 phases=1 bus1=s.1.0" + c.written);
    EXPECT_EQ(finding_lines(state), c.findings);
  }
}

TEST(DssLinecodes, FullMatrixFormInMetres) {
  DistLineCode code = testing::linecode("lc", 3);
  // Resistance is given as a full matrix and reactance as a lower triangle. Both must come out as
  // the lower triangle, with bars between the rows.
  code.r_series = {{0.1, 0.02, 0.02}, {0.02, 0.1, 0.02}, {0.02, 0.02, 0.1}};
  code.x_series = {{0.3}, {0.1, 0.3}, {0.1, 0.1, 0.3}};
  code.b_from = {{1e-9, 0, 0}, {0, 1e-9, 0}, {0, 0, 1e-9}};
  code.b_to = code.b_from;
  code.i_max = FloatList{400, 400, 400};
  // A known property such as `normamps` is written after the fields. The linecode goes out in
  // metres whatever `units` says, without a finding, while the unknown `kron` is dropped with one.
  code.extras = extras_of(R"({"units": "km", "normamps": 300, "kron": [1]})");
  DssWriterState state;
  // The last argument is the angular frequency times 1e-9, which turns siemens into nanofarads.
  // The two ends are added first: 2e-9 / (2 pi * 60 * 1e-9) = 0.0053 on the diagonal.
  emit_dss_linecode(state, code, "lc", 6.283185307179586 * 60 * 1e-9);
  EXPECT_EQ(state.script,
            "New Linecode.lc nphases=3 units=m rmatrix=(0.1 | 0.02 0.1 | 0.02 0.02 0.1) xmatrix=(0.3 | 0.1 0.3 | 0.1 "
            "0.1 0.3) cmatrix=(0.005305164769729845 | 0 0.005305164769729845 | 0 0 0.005305164769729845) "
            "emergamps=400 normamps=300\n");
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{"EMIT.DSS.EXTRAS_DROPPED: linecode lc: extra `kron` is not a dss property; dropped from the output"}));

  struct Case {
    // Absent and empty limits differ: nullopt means none was stated and stays silent, while an
    // empty list leaves emergamps out and says so in a finding.
    std::optional<FloatList> i_max;
    double frequency;
    std::string tail;
    std::vector<std::string> findings;
  };
  // The first entry alone decides emergamps here, so the finite 400 after an infinite one is not
  // used. At 50 Hz the same susceptance needs more capacitance, 0.00637 against 0.00531 at 60 Hz.
  const std::vector<Case> cases{
      {FloatList{k_inf, 400}, 50, "cmatrix=(0.006366197723675814)",
       {"EMIT.DSS.FIELD_DROPPED: linecode one: first i_max entry is nonfinite (an unbounded conductor); emergamps not "
        "emitted"}},
      {FloatList{}, 60, "cmatrix=(0.005305164769729845)",
       {"EMIT.DSS.FIELD_DROPPED: linecode one: i_max is empty; emergamps not emitted"}},
      {std::nullopt, 60, "cmatrix=(0.005305164769729845)", {}},
  };
  for (const Case& c : cases) {
    DistLineCode one = testing::linecode("one", 1);
    one.b_from = one.b_to = {{1e-9}};
    one.i_max = c.i_max;
    DssWriterState single;
    emit_dss_linecode(single, one, "one", 6.283185307179586 * c.frequency * 1e-9);
    // Checking the end of the script, newline included, proves that no emergamps follows cmatrix.
    EXPECT_TRUE(single.script.ends_with(c.tail + "\n")) << single.script;
    EXPECT_EQ(finding_lines(single), c.findings);
  }

  DistLineCode lossy = testing::linecode("lossy", 1);
  lossy.g_from = {{1e-6}};
  // With no from-end shunt the matrix is written empty, as `cmatrix=()`, and the linecode counts
  // as one whose two ends differ.
  lossy.b_from = {};
  lossy.source = "geometry";
  lossy.s_max = FloatList{1};
  DssWriterState dropped;
  emit_dss_linecode(dropped, lossy, "lossy", 1);
  EXPECT_NE(dropped.script.find(" cmatrix=()\n"), std::string::npos);
  EXPECT_EQ(finding_lines(dropped),
            (std::vector<std::string>{
                "EMIT.DSS.FIELD_DROPPED: linecode lossy: shunt conductance has no dss linecode field; dropped",
                "EMIT.DSS.EXTRAS_DROPPED: linecode lossy: matrix provenance `source` has no dss field; dropped"}));
  // The to-end shunt and the power limit are counted for one finding each at the end of the script.
  EXPECT_EQ(dropped.uneven_shunt_linecodes, 1u);
  EXPECT_EQ(dropped.linecode_power_limits, 1u);
}

// The grounded return has to be the last conductor, and moving it in the node lists means moving
// the matrix rows and columns in step. Since the original linecode may serve other lines, the
// permuted matrices go into a derived linecode under a new name.
TEST(DssLines, GroundedReturnFirstDerivesAPermutedLinecode) {
  MulticonductorNetworkTables network;
  network.buses = {testing::bus("a", {"1", "2", "3", "n"}, {"n"}), testing::bus("b", {"1", "2", "3", "n"}, {"n"})};
  DistLineCode code = testing::linecode("LC", 4);
  // The ten entries all differ, so the place of each one can be checked after the move. Order n,
  // 1, 2, 3 becomes 1, 2, 3, n: the old second conductor's 3 comes first, and the last row is 2 4
  // 7 1, the return's mutual values and then its own.
  code.r_series = {{1}, {2, 3}, {4, 5, 6}, {7, 8, 9, 10}};
  // The limits move with the conductors. The first value belongs to the return, so the first phase
  // after the move has 200, which becomes emergamps.
  code.i_max = FloatList{100, 200, 300};
  network.linecodes = {code, testing::linecode("lc3", 3)};
  // The lines say `lc` and the linecode is named `LC`, so the lookup ignores case. l1 and l2 need
  // the same permutation and share one derived linecode. l3 has four conductors on a
  // three-conductor code, whose matrices cannot be permuted to fit.
  network.lines = {testing::line("l1", "a", "b", {"n", "1", "2", "3"}, "lc"),
                   testing::line("l2", "a", "b", {"n", "1", "2", "3"}, "lc"),
                   testing::line("l3", "a", "b", {"n", "1", "2", "3"}, "lc3")};
  DssWriterState state = testing::prepared_state(network);
  // Derived linecodes come before the lines, because the script must define a linecode ahead of
  // its use and the line writer takes the new name from the shared state.
  emit_dss_derived_linecodes(state, network, 1);
  emit_dss_lines(state, network);
  const std::vector<std::string> lines = script_lines(state.script);
  // The six lines are one derived linecode, a blank, three lines and a closing blank. A second
  // derived linecode for l2 would make seven.
  ASSERT_EQ(lines.size(), 6u) << state.script;
  EXPECT_TRUE(lines[0].starts_with(
      "New Linecode.lc_ret0 nphases=4 units=m rmatrix=(3 | 5 6 | 8 9 10 | 2 4 7 1) "))
      << lines[0];
  EXPECT_NE(lines[0].find(" emergamps=200"), std::string::npos);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "New Line.l1 bus1=a.1.2.3.0 bus2=b.1.2.3.0 phases=4 linecode=lc_ret0 length=1 units=m");
  EXPECT_EQ(lines[3], "New Line.l2 bus1=a.1.2.3.0 bus2=b.1.2.3.0 phases=4 linecode=lc_ret0 length=1 units=m");
  // Without a derived linecode l3 keeps its node order, with 0 in front, and gets a finding for
  // each of its two ends instead.
  EXPECT_EQ(lines[4], "New Line.l3 bus1=a.0.1.2.3 bus2=b.0.1.2.3 phases=4 linecode=lc3 length=1 units=m");
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{
                "EMIT.DSS.VALUE_SUBSTITUTED: line l1: grounded return moved last in both node lists; linecode "
                "`lc_ret0` carries the matrices permuted in step",
                "EMIT.DSS.VALUE_SUBSTITUTED: line l2: grounded return moved last in both node lists; linecode "
                "`lc_ret0` carries the matrices permuted in step",
                "EMIT.DSS.TERMINAL_ORDER_UNREPRESENTABLE: line l3 bus1 on bus a: grounded terminal `n` is at 1-based "
                "position 1 of 4; dss requires the grounded return last",
                "EMIT.DSS.TERMINAL_ORDER_UNREPRESENTABLE: line l3 bus2 on bus b: grounded terminal `n` is at 1-based "
                "position 1 of 4; dss requires the grounded return last"}));
}

TEST(DssLines, CurrentLimitsAndLength) {
  struct Case {
    FloatList i_max;
    std::string tail;
    std::vector<std::string> findings;
  };
  // emergamps is one number, so the first phase stands for all and 400, 400, 390 gives 400 with a
  // finding. A zero first entry takes the same way as an unbounded conductor.
  const std::vector<Case> cases{
      {{400, 400, 390}, " emergamps=400",
       {"EMIT.DSS.VALUE_COLLAPSED: line l: i_max is not equal on all phases; emergamps holds the first phase only"}},
      {{0, 400, 400}, "",
       {"EMIT.DSS.FIELD_DROPPED: line l: first i_max entry is nonfinite (an unbounded conductor); emergamps not "
        "emitted"}},
      {{}, "", {"EMIT.DSS.FIELD_DROPPED: line l: i_max is empty; emergamps not emitted"}},
  };
  for (const Case& c : cases) {
    MulticonductorNetworkTables network;
    network.buses = {testing::bus("a"), testing::bus("b")};
    network.lines = {testing::line("l", "a", "b", {"1", "2", "3"}, "lc")};
    network.linecodes = {DistLineCode{}};
    network.linecodes[0].name = "lc";
    network.lines[0].i_max = c.i_max;
    // NaN cannot be written in a script, so the length becomes 1 and a finding says so. That
    // finding comes ahead of the ones about current limits.
    network.lines[0].length = k_nan;
    // Lengths go out in metres, so the kept `ft` must not reach the script. The kept emergamps is
    // a fallback, tested below.
    network.lines[0].extras = extras_of(R"({"emergamps": 1, "units": "ft"})");
    DssWriterState state = testing::prepared_state(network);
    emit_dss_lines(state, network);
    // When i_max gives no limit, the kept value 1 is written; when it gives 400, that replaces the
    // kept value, so the property does not appear twice.
    const std::string emergamps = c.tail.empty() ? " emergamps=1" : c.tail;
    EXPECT_EQ(state.script, "New Line.l bus1=a.1.2.3 bus2=b.1.2.3 phases=3 linecode=lc length=1 units=m" + emergamps + "\n\n");
    std::vector<std::string> findings{"EMIT.DSS.VALUE_SUBSTITUTED: line l: length: NaN has no dss spelling; emitted 1"};
    findings.insert(findings.end(), c.findings.begin(), c.findings.end());
    EXPECT_EQ(finding_lines(state), findings);
  }
}

TEST(DssSwitches, SwitchControlsAndLimits) {
  MulticonductorNetworkTables network;
  network.buses = {testing::four_wire_bus("a"), testing::four_wire_bus("b")};
  // sw1 lists its grounded terminal first. A switch has no matrices to permute, so moving the
  // return last takes nothing but new node lists, unlike a line with a linecode.
  network.switches = {testing::switch_between("sw1", "a", "b", {"4", "1", "2", "3"}, {"4", "1", "2", "3"}, true),
                      testing::switch_between("sw2", "a", "b", {"1", "2", "3"}, {"1", "2", "3"}, false),
                      testing::switch_between("sw3", "a", "b", {"1", "2", "3"}, {"1", "2", "3"}, false),
                      testing::switch_between("sw4", "a", "b", {"1", "2", "3"}, {"1", "2", "3"}, false)};
  // A finite negative limit passes through as stated, `emergamps=-5`, without a finding.
  network.switches[0].i_max = FloatList{-5};
  // Kept texts the source assigned after switch=yes follow it in the order assigned; the others
  // precede it, where OpenDSS ignores them as it did in the source.
  network.switches[2].extras =
      extras_of(R"({"after_switch": "x1 length", "length": "2", "r1": "7", "units": "km", "x1": "600"})");
  // Without an `after_switch` list, impedances go before `switch=y`, while normamps still follows
  // it.
  network.switches[3].extras = extras_of(R"({"r1": "7", "x1": "9", "normamps": "300"})");
  // The matrices become sequence ohms and are multiplied by 1000, which offsets the length of
  // 0.001 that OpenDSS gives a line at `switch=y`. So r0 is (0.1 + 2 * 0.02) * 1000 = 140 and x1
  // is (0.2 - 0.05) * 1000 = 150.
  network.switches[1].extras = extras_of(R"({"pmd_rs": [[0.1, 0.02]], "pmd_xs": [[0.2, 0.05]], "pmd_status": "x"})");
  DssWriterState state = testing::prepared_state(network);
  emit_dss_switches(state, network);
  // Each switch is a line followed by its control, which names that line and so has to come
  // second. An open switch states both Action and State, a closed one just the action.
  EXPECT_EQ(script_lines(state.script),
            (std::vector<std::string>{
                "New Line.sw1 bus1=a.1.2.3.0 bus2=b.1.2.3.0 phases=4 switch=y emergamps=-5",
                "New SwtControl.sw1_state SwitchedObj=Line.sw1 Action=open State=open",
                "New Line.sw2 bus1=a.1.2.3 bus2=b.1.2.3 phases=3 switch=y c0=0 c1=0 r0=140 r1=80 "
                "x0=300.00000000000006 x1=150.00000000000003",
                "New SwtControl.sw2_state SwitchedObj=Line.sw2 Action=close",
                "New Line.sw3 bus1=a.1.2.3 bus2=b.1.2.3 phases=3 r1=7 units=km switch=y x1=600 length=2",
                "New SwtControl.sw3_state SwitchedObj=Line.sw3 Action=close",
                "New Line.sw4 bus1=a.1.2.3 bus2=b.1.2.3 phases=3 r1=7 x1=9 switch=y normamps=300",
                "New SwtControl.sw4_state SwitchedObj=Line.sw4 Action=close", ""}));
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{"EMIT.DSS.VALUE_SUBSTITUTED: switch sw1: grounded return moved last in both node "
                                      "lists; the switch carries no per conductor data to keep in step"}));
  // The status text is counted in the state, with no finding of its own among those above.
  EXPECT_EQ(state.pmd_statuses, 1u);
}

// This is the shared base case, a 12.47 kV delta to 0.48 kV wye unit of 500 kVA. Tests change
// their own copy, returned by value.
DistTransformer two_winding() {
  DistTransformer transformer;
  transformer.name = "T1";
  transformer.phases = 3;
  // The positional values are volts, volt-amperes, percent resistance and tap, then the neutral
  // resistance and reactance, left unset. The script has kV and kVA, so 12470 and 500000 appear as
  // 12.47 and 500.
  DistWinding primary{"hv", {"1", "2", "3"}, WindingConnection::delta, 12470, 500000, 0.5, 1, {}, {}};
  DistWinding secondary{"lv", {"1", "2", "3", "4"}, WindingConnection::wye, 480, 500000, 0.5, 1, {}, {}};
  transformer.windings = {primary, secondary};
  transformer.xsc_pct = {5.75};
  return transformer;
}

TEST(DssTransformers, WindingListsAndContinuationLines) {
  MulticonductorNetworkTables network;
  network.buses = {testing::bus("hv"), testing::four_wire_bus("lv")};
  DssWriterState state = testing::prepared_state(network);
  emit_dss_transformer(state, {two_winding()});
  EXPECT_EQ(state.script,
            "New Transformer.T1 phases=3 windings=2 buses=(hv.1.2.3, lv.1.2.3.0) conns=(delta, wye) kvs=(12.47, 0.48) "
            "kvas=(500, 500) %Rs=(0.5, 0.5) taps=(1, 1) xhl=5.75\n\n");
  EXPECT_TRUE(state.findings.empty());

  // One winding without a voltage rules out the whole `kvs` list, since a list needs a value for
  // each winding. The known voltage then moves to a `~ wdg=1` continuation line. A NaN resistance
  // is replaced by 0 instead, so `%Rs` stays a list.
  DistTransformer unrated = two_winding();
  unrated.windings[1].v_ref = k_nan;
  unrated.windings[1].r_pct = k_nan;
  // Zero is a stated neutral resistance and must be written as `rneut=0`; an unset one writes
  // nothing.
  unrated.windings[1].r_neutral = 0;
  unrated.windings[1].x_neutral = 5;
  DssWriterState missing = testing::prepared_state(network);
  emit_dss_transformer(missing, {unrated});
  EXPECT_EQ(missing.script,
            "New Transformer.T1 phases=3 windings=2 buses=(hv.1.2.3, lv.1.2.3.0) conns=(delta, wye) kvas=(500, 500) "
            "%Rs=(0.5, 0) taps=(1, 1) xhl=5.75\n~ wdg=1 kv=12.47\n~ wdg=2 rneut=0 xneut=5\n\n");
  EXPECT_EQ(finding_lines(missing),
            (std::vector<std::string>{
                "EMIT.DSS.VALUE_DEFAULTED: transformer T1: winding 2 has no rated voltage and bus `lv` has no voltage "
                "estimate; kv not emitted (the OpenDSS default applies)",
                "EMIT.DSS.VALUE_SUBSTITUTED: transformer T1: winding 2 %r: NaN has no dss spelling; emitted 0"}));

  DssWriterState estimated = testing::prepared_state(network);
  // The estimate is a voltage to ground, and this three-phase winding needs line to line: 277 *
  // sqrt(3) / 1000 = 0.4798 kV. With both voltages known the `kvs` list comes back.
  estimated.bus_voltage_estimates["lv"] = 277;
  unrated.windings[1].r_pct = 0.5;
  unrated.windings[1].r_neutral.reset();
  unrated.windings[1].x_neutral.reset();
  emit_dss_transformer(estimated, {unrated});
  EXPECT_NE(estimated.script.find(" kvs=(12.47, 0.479778073696579) "), std::string::npos);
  EXPECT_EQ(finding_lines(estimated),
            (std::vector<std::string>{"EMIT.DSS.VALUE_DEFAULTED: transformer T1: winding 2 has no rated voltage; "
                                      "kv=0.479778073696579 derived from the bus `lv` voltage estimate"}));
}

TEST(DssTransformers, Reactances) {
  struct Case {
    std::size_t windings;
    FloatList x;
    std::string written;
    std::vector<std::string> findings;
    // The default lets a case leave out extras, and an empty JSON object adds nothing to the
    // script.
    std::string extras = "{}";
  };
  // With 10, 10, 0 the primary arm is (10 + 10 - 0) / 2 = 10 and the other two are 0, so xlt goes
  // out as two thirds of xhl, 6.667. With 10, 8, 0 there is no such symmetry and the stated values
  // go into `xscarray`. Four windings have 4 * 3 / 2 = 6 pairs: six values replace the kept
  // `xscarray`, while five are written with the kept one after them.
  const std::vector<Case> cases{
      {3, {10, 10, 0}, " xhl=10 xht=10 xlt=6.666666666666666",
       {"EMIT.DSS.VALUE_COLLAPSED: transformer T: the source puts the whole leakage on the primary arm, leaving xlt=0; "
        "dss solves that star as a collapsed secondary, so xlt=6.666666666666666 went out instead, holding xhl=10"}},
      // OpenDSS reads a zero xlt as a hundred times its default, a zero in xscarray as zero.
      {3, {10, 8, 0}, " xscarray=(10, 8, 0)",
       {"EMIT.DSS.VALUE_SUBSTITUTED: transformer T: xlt=0 is not a reactance dss can solve, and the other two arms do "
        "not determine a replacement; emitted as stated"}},
      {3, {10, 8, 6}, " xhl=10 xht=8 xlt=6", {}},
      {3, {10, 8}, " xhl=10", {}},
      {2, {}, " xhl=0", {"EMIT.DSS.VALUE_DEFAULTED: transformer T: xsc_pct is empty; emitted xhl=0"}},
      {4, {1, 2, 3, 4, 5, 6}, " xscarray=(1, 2, 3, 4, 5, 6)", {}, R"j({"xscarray": "(9)"})j"},
      {4, {1, 2, 3, 4, 5}, " xscarray=(1, 2, 3, 4, 5) xscarray=[(9)]",
       {"EMIT.DSS.VALUE_DEFAULTED: transformer T: xsc_pct has 5 values; expected 6; OpenDSS defaults apply to absent "
        "pairs"},
       R"j({"xscarray": "(9)"})j"},
  };
  for (const Case& c : cases) {
    DistTransformer transformer;
    transformer.name = "T";
    transformer.phases = 1;
    // The windings are alike and share one bus, so the cases differ just in winding count,
    // reactances and extras.
    for (std::size_t i = 0; i < c.windings; ++i) {
      transformer.windings.push_back(DistWinding{"b", {"1"}, WindingConnection::wye, 1000, 1000, 0, 1, {}, {}});
    }
    transformer.xsc_pct = c.x;
    transformer.extras = extras_of(c.extras);
    DssWriterState state;
    emit_dss_transformer(state, {transformer});
    const std::string line = script_lines(state.script).front();
    EXPECT_TRUE(line.ends_with(c.written)) << line << "|" << c.written;
    EXPECT_EQ(finding_lines(state), c.findings);
  }
}

// A code sets values on the transformer when it is read, so what comes later in the line wins.
// Values the code could overwrite with something else must therefore follow `xfmrcode`.
TEST(DssTransformers, ACodeIsWrittenBeforeTheValuesStatedAfterIt) {
  // The winding count is written after the code only where the code states another one: there it
  // resets the windings the code set.
  struct Case {
    std::string code;
    std::string head;
  };
  // Phases and windings go before the code when it states the same value or none, and after it
  // when it states another. `like=base` brings in the base's one phase, so phases=3 follows. A
  // count that does not read, as in `phases=three`, puts both after the code.
  const std::vector<Case> cases{
      {"phases=3 windings=2", " phases=3 windings=2 xfmrcode=x buses="},
      {"windings=2", " phases=3 windings=2 xfmrcode=x buses="},
      {"phases=1 windings=2", " windings=2 xfmrcode=x phases=3 buses="},
      {"phases=3 windings=3", " xfmrcode=x phases=3 windings=2 buses="},
      {"like=base", " windings=2 xfmrcode=x phases=3 buses="},
      {"like=base windings=3 phases=3", " xfmrcode=x phases=3 windings=2 buses="},
      {"phases=three", " xfmrcode=x phases=3 windings=2 buses="},
  };
  for (const Case& c : cases) {
    MulticonductorNetworkTables network;
    network.buses = {testing::bus("hv"), testing::four_wire_bus("lv")};
    network.untyped.push_back(UntypedObject{"XfmrCode", "base", {{"phases", "1"}}});
    // The object is named `X` and the transformer asks for `x`, so the lookup must ignore case.
    UntypedObject code{"XfmrCode", "X", {}};
    for (std::string_view rest = c.code; !rest.empty();) {
      const std::string_view item = rest.substr(0, rest.find(' '));
      // The last item has no blank behind it, so its size plus one is more than what is left. The
      // min is needed because remove_prefix may not go past the end of the view.
      rest.remove_prefix(std::min(rest.size(), item.size() + 1));
      const std::size_t equals = item.find('=');
      code.props.push_back({std::string(item.substr(0, equals)), std::string(item.substr(equals + 1))});
    }
    network.untyped.push_back(code);
    DistTransformer transformer = two_winding();
    transformer.extras = extras_of(R"({"xfmrcode": "x", "%noloadloss": "0"})");
    network.transformers = {transformer};
    DssWriterState state = testing::prepared_state(network);
    // The writer looks the code up through this pointer. It does not own the network, which has to
    // outlive the call.
    state.defining_network = &network;
    emit_dss_transformer(state, network.transformers);
    const std::string line = script_lines(state.script).front();
    EXPECT_TRUE(line.starts_with("New Transformer.T1" + c.head)) << line << " | " << c.code;
    // Other kept properties such as `%noloadloss` come after the reactance, where the code can no
    // longer replace them.
    EXPECT_TRUE(line.ends_with(" xhl=5.75 %noloadloss=0")) << line;
  }
  // A code the network does not keep is written first, and named.
  DistTransformer transformer = two_winding();
  transformer.extras = extras_of(R"({"xfmrcode": "gone"})");
  MulticonductorNetworkTables network;
  // This network holds no code at all, so nothing tells which values `gone` would set. Phases and
  // windings are both written after it, and the reference itself stays in the line beside the
  // finding.
  network.transformers = {transformer};
  DssWriterState state = testing::prepared_state(network);
  state.defining_network = &network;
  emit_dss_transformer(state, network.transformers);
  EXPECT_TRUE(state.script.starts_with("New Transformer.T1 xfmrcode=gone phases=3 windings=2 buses=(")) << state.script;
  EXPECT_EQ(finding_lines(state), (std::vector<std::string>{"EMIT.DSS.FIELD_DROPPED: transformer T1: `xfmrcode` names "
                                                            "xfmrcode `gone`, which the script does not define"}));
}

TEST(DssTransformers, NoLoadShuntBecomesLossesAndMagnetisingCurrent) {
  DistTransformer transformer = two_winding();
  // The winding number counts from 1, so 2 picks the 480 V side. The kept `%imag` of 9 must give
  // way to the value worked out from the shunt.
  transformer.extras = extras_of(R"({"no_load_shunt": {"winding": 2, "g": 0.001, "b": -0.004}, "%imag": 9})");
  DssWriterState state;
  emit_dss_transformer(state, {transformer});
  // This factor turns siemens per phase into percent of rated power: the squared phase voltage,
  // 480^2 / 3 = 76800, times 3 phases and 100 percent, over 500000 VA, gives 46.08. So g = 0.001
  // becomes 0.04608 % loss, and b = -0.004 becomes 0.18432 % current, written without its sign.
  const double f = (480 / 1.7320508075688772) * (480 / 1.7320508075688772) * 300 / 500000;
  const std::string expected = " %imag=" + dss_number(f * 0.004) + " %noloadloss=" + dss_number(f * 0.001);
  EXPECT_TRUE(state.script.ends_with(expected + "\n\n")) << state.script;
}

}  // namespace
}  // namespace kelvane::dist::write_branches_tests
