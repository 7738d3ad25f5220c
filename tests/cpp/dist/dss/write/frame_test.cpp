// Tests of the OpenDSS script frame: header, bus coordinates, options, commands, voltage bases,
// the section order and the names the script can carry.
#include "dist/dss/write/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dist/dss/write/write_support.h"
#include "dist/support/networks.h"

namespace kelvane::dist::write_frame_tests {
namespace {

using testing::extras_of;
using testing::finding_lines;
using testing::script_lines;

// The writer state the dispatch prepares for the network.

DssWriterState prepared(const MulticonductorNetworkTables& network) {
  // Coordinates are written only when the state names a file for them. A default DssWriterState
  // has no such name, so tests that check the coordinates artifact build their state here.
  DssWriterState state = testing::prepared_state(network);
  state.buscoords_file = "buscoords.csv";
  return state;
}

// The script lines that begin with the prefix.
std::vector<std::string> lines_starting(const std::string& script, std::string_view prefix) {
  // The match is case sensitive and the lines stay in script order, so callers can compare the
  // whole vector. A trailing blank in the prefix matters: "Set " leaves out lines such as
  // "SetKVBase bus=a".
  std::vector<std::string> out;
  for (const std::string& line : script_lines(script)) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

// The exact text fixes the skeleton: sections with nothing to write still leave their blank lines.
// With no voltage bases known, neither Set VoltageBases nor Calcvoltagebases appears before Solve.
TEST(DssFrame, EmptyNetwork) {
  DssWriterState state;
  emit_dss(state, MulticonductorNetworkTables{});
  EXPECT_EQ(state.script, "Clear\nSet DefaultBaseFrequency=60\n\n\n\n\n\n\n\n\n\nSolve\n");
  EXPECT_TRUE(state.findings.empty());
  EXPECT_TRUE(state.artifacts.empty());
}

// One network is emitted four times while its data changes, so each block relies on the locations
// and the source left by the blocks before it.
TEST(DssFrame, BusCoordinates) {
  MulticonductorNetworkTables network;
  network.buses = {testing::bus("a"), testing::bus("b"), testing::bus("c")};
  // Negative zero must come out as plain "0", not "-0".
  network.buses[0].location = DistLocation{-0.0, 2.5, std::nullopt};
  network.buses[1].location = DistLocation{std::numeric_limits<double>::infinity(), 1, std::nullopt};
  // A small magnitude checks the number format: 1e-7 is written as 0.0000001, without an exponent.
  network.buses[2].location = DistLocation{1e-7, -3, std::nullopt};

  // With no file name the whole set of locations is dropped under one finding. The infinite
  // location of bus b gets no finding of its own here, since no row is attempted.
  DssWriterState without_name;
  emit_dss(without_name, network);
  EXPECT_TRUE(without_name.artifacts.empty());
  EXPECT_EQ(finding_lines(without_name),
            (std::vector<std::string>{"EMIT.DSS.FIELD_DROPPED: typed bus locations have no OpenDSS buscoords filename; dropped"}));
  EXPECT_TRUE(lines_starting(without_name.script, "Buscoords").empty());

  // With a file name the rows are judged one by one: a and c are written in stored order, and b is
  // skipped with a finding that names it.
  DssWriterState state = prepared(network);
  emit_dss(state, network);
  ASSERT_EQ(state.artifacts.size(), 1u);
  EXPECT_EQ(state.artifacts[0], (std::pair<std::string, std::string>{"buscoords.csv", "a,0,2.5\nc,0.0000001,-3\n"}));
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{"EMIT.DSS.FIELD_DROPPED: bus b: nonfinite location is not emitted to OpenDSS buscoords"}));
  // Without voltage bases the coordinates follow "Solve", where the engine knows the buses.
  EXPECT_TRUE(state.script.ends_with("\nSolve\nBuscoords buscoords.csv\n"));

  // A source gives the prepared state a voltage to derive bases from. Calcvoltagebases then makes
  // the buses known before the solution, so the Buscoords line moves from behind Solve to just
  // ahead of it.
  network.sources = {testing::source("source", "a", {"1", "2", "3"})};
  DssWriterState based = prepared(network);
  emit_dss(based, network);
  EXPECT_TRUE(based.script.ends_with("\nCalcvoltagebases\nBuscoords buscoords.csv\nSolve\n")) << based.script;

  // One bad coordinate is enough to reject a row. With a and c now holding a NaN and b still
  // infinite, no row is left, so neither the artifact nor the Buscoords line that would name it
  // may appear.
  network.buses[0].location->x = std::nan("");
  network.buses[2].location->y = std::nan("");
  DssWriterState rejected = prepared(network);
  emit_dss(rejected, network);
  EXPECT_TRUE(rejected.artifacts.empty());
  EXPECT_TRUE(lines_starting(rejected.script, "Buscoords").empty());
  // Only the coordinate findings are counted, one per bus, because the three-wire source adds a
  // finding of its own to the same list.
  EXPECT_EQ(std::count_if(rejected.findings.begin(), rejected.findings.end(),
                          [](const core::Diagnostic& d) { return d.message.ends_with("OpenDSS buscoords"); }),
            3);
}

// Option names are matched by abbreviation and without regard to case: `VOLT` is taken as
// VoltageBases and moves to the end of the Set lines, while `defaultb` adds no line of its own.
// `default` is not taken for the base frequency and passes through under its own name.
TEST(DssFrame, OptionsAndCommands) {
  MulticonductorNetworkTables network;
  network.options = {{"VOLT", "[1]"},         {"defaultb", "50"},  {"default", "x"},        {"", "lost"},
                     {"mode", "snap shot"},   {"bad name", "1"},   {"tolerance", "a\nb"},   {"x", "a )]}\"'"}};
  // The bare Solve and CalcVoltageBases are commands the script writes itself, so they are
  // absorbed without a finding. The other two are reported, Redirect without a trailing blank
  // although its argument is empty.
  network.commands = {{"Solve", ""}, {"CalcVoltageBases", ""}, {"show", "voltages"}, {"Redirect", ""}};
  DssWriterState state;
  emit_dss(state, network);
  // A value with a blank is wrapped in parentheses so that it scans as one token. The line break
  // in `a\nb` first becomes a blank, which then calls for the same wrapping and gives (a b).
  EXPECT_EQ(lines_starting(state.script, "Set "),
            (std::vector<std::string>{"Set DefaultBaseFrequency=60", "Set default=x", "Set mode=(snap shot)",
                                      "Set tolerance=(a b)", "Set VoltageBases=[1]"}));
  // Findings follow stored order, options before commands. Option `x` cannot be wrapped at all,
  // since its value contains every closing character and whichever one was chosen would end the
  // token early.
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{
                "EMIT.DSS.RECORD_DROPPED: option `lost` has no name; not regenerated in canonical dss output",
                "EMIT.DSS.RECORD_DROPPED: option `bad name` has a name dss cannot carry; not regenerated in canonical "
                "dss output",
                "EMIT.DSS.VALUE_SUBSTITUTED: option `tolerance`: value holds a line break; written with a blank in its "
                "place",
                "EMIT.DSS.VALUE_SUBSTITUTED: option `x`: value `a )]}\"'` contains every dss quote closer and splits "
                "when scanned bare; dropped",
                "EMIT.DSS.RECORD_DROPPED: command `show voltages` is not regenerated in canonical dss output",
                "EMIT.DSS.RECORD_DROPPED: command `Redirect` is not regenerated in canonical dss output"}));
}

TEST(DssFrame, VoltageBasesTheNetworkStatesAreWrittenAsStated) {
  DssWriterState state;
  // Left to themselves these estimates would produce bases near 12.47 and 0.48 kV. The expected
  // list also holds 69, 24.9 and 4.16, so it can only come from the option.
  state.bus_voltage_estimates = {{"a", 7200}, {"c", 277}};
  MulticonductorNetworkTables network;
  // The two voltagebases entries differ in their last values, which shows which one was used. The
  // `mode` entry between them checks that the repeats need not be adjacent.
  network.options = {{"voltagebases", "69, 24.9 4.16"}, {"mode", "snap"}, {"voltagebases", "69, 24.9, 4.16, 0.48"}};
  emit_dss(state, network);
  // The last statement holds, as in the engine; nothing is rebuilt from the bus voltages.
  EXPECT_EQ(lines_starting(state.script, "Set VoltageBases"),
            (std::vector<std::string>{"Set VoltageBases=[69, 24.9, 4.16, 0.48]"}));
  EXPECT_TRUE(state.script.ends_with("]\nCalcvoltagebases\nSolve\n"));
}

TEST(DssFrame, VoltageBasesKeepDistinctValues) {
  DssWriterState state;
  // Estimates are phase-to-neutral volts and bases are phase-to-phase kilovolts: 277 * sqrt(3) /
  // 1000 = 0.4798 and 7200 * sqrt(3) / 1000 = 12.4708. The 7200.0000001 is too close to 7200 to
  // count as another base, so three buses give two values, in ascending order and at full
  // precision.
  state.bus_voltage_estimates = {{"a", 7200}, {"b", 7200.0000001}, {"c", 277}};
  emit_dss(state, MulticonductorNetworkTables{});
  EXPECT_EQ(lines_starting(state.script, "Set VoltageBases"),
            (std::vector<std::string>{"Set VoltageBases=[0.479778073696579, 12.470765814495914]"}));
  EXPECT_TRUE(state.script.ends_with("]\nCalcvoltagebases\nSolve\n"));
}

TEST(DssFrame, BusBasesAreWrittenWhereTheVoltageBasesLeaveThem) {
  MulticonductorNetworkTables network;
  network.buses = {testing::four_wire_bus("a"), testing::four_wire_bus("bus one")};
  network.options = {{"voltagebases", "12.47"}};
  // A base set before the last CalcVoltageBases is set anew by it; the first value names the bus,
  // the second gives the base, phase to neutral only when named kVLN.
  network.commands = {{"setkvbase", "bus=a kvll=0.48"},   {"calcvoltagebases", ""},
                      {"SetKVBase", "\"bus one\" kVLN=(0.15 2 *)"}, {"setkvbase", "bus=a kvll=abc"},
                      {"setkvbase", "bus=a"},             {"setkvbase", "b=A kvl=0.48 kvln=1"}};
  DssWriterState state;
  emit_dss(state, network);
  // The command stored ahead of calcvoltagebases stays ahead of it, and those stored after it stay
  // behind. The bus is written under its script name, so "bus one" becomes bus_one, while the
  // reference A keeps its own case.
  EXPECT_TRUE(state.script.ends_with("\nSetKVBase bus=a kVLL=0.48\nSet VoltageBases=[12.47]\nCalcvoltagebases\n"
                                     "SetKVBase bus=bus_one kVLN=0.3\nSetKVBase bus=A kVLL=0.48\nSolve\n"))
      << state.script;
  EXPECT_EQ(lines_starting(state.script, "SetKVBase").size(), 3u);
  // Only the last two findings are compared, because renaming "bus one" is reported ahead of the
  // commands. A base that is not a number and a base that is missing are both dropped with the
  // command's text in the finding.
  const std::vector<std::string> findings = finding_lines(state);
  EXPECT_EQ(std::vector<std::string>(findings.end() - 2, findings.end()),
            (std::vector<std::string>{
                "EMIT.DSS.RECORD_DROPPED: command `setkvbase bus=a kvll=abc` is not regenerated in canonical dss output",
                "EMIT.DSS.RECORD_DROPPED: command `setkvbase bus=a` is not regenerated in canonical dss output"}));

  // With no voltage bases the engine knows the buses after Solve; a study's bases stay in its place.
  network.options.clear();
  // The first solve is the one the script writes itself; what follows it, from the mode change to
  // the second solve, forms the study.
  network.commands = {{"setkvbase", "bus=a kVLN=0.3"}, {"solve", ""}, {"set", "mode=harmonics"},
                      {"setkvbase", "bus=a kVLL=0.48"}, {"solve", ""}};
  DssWriterState unbased;
  emit_dss(unbased, network);
  // The first base is stored before the first solve but is written after it. The second keeps its
  // place between the mode change and the second Solve, so that it is in force for that solution
  // only.
  EXPECT_TRUE(unbased.script.ends_with("\nSolve\nSetKVBase bus=a kVLN=0.3\nSet mode=harmonics\n"
                                       "SetKVBase bus=a kVLL=0.48\nSolve\n"))
      << unbased.script;
}

TEST(DssFrame, DroppedNetworkData) {
  MulticonductorNetworkTables network;
  network.buses = {testing::bus("a")};
  // The keys test case sensitivity: lower-case x and y raise no finding, whereas `X` is reported
  // like the unrelated `zone`.
  network.buses[0].extras = extras_of(R"({"X": 1, "x": 2, "y": 3, "zone": "n"})");
  network.buses[0].v_min_phase = FloatList{0.9};
  network.buses[0].vneg_max = 0.02;
  network.sources = {testing::source("s", "a", {"1", "2", "3"})};
  network.sources[0].energy_cost_rate = FloatList{1};
  // An EnergyMeter is an untyped object that the script can carry, so it must not show up among
  // the findings below.
  network.untyped = {UntypedObject{"EnergyMeter", "m1", {}}};
  DssWriterState state;
  emit_dss(state, network);
  // The source's findings come before those of the bus. The per-phase limit is reported under the
  // plain name `v_min`.
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{
                "EMIT.DSS.FIELD_DROPPED: voltage source s: energy_cost_rate has no target field",
                "EMIT.DSS.VALUE_COLLAPSED: vsource s: terminal map lists 3 of 4 conductors; dss materializes a "
                "grounded neutral terminal and the reparsed model gains one",
                "EMIT.DSS.EXTRAS_DROPPED: bus a: extra `X` is not regenerated in canonical dss output",
                "EMIT.DSS.EXTRAS_DROPPED: bus a: extra `zone` is not regenerated in canonical dss output",
                "EMIT.DSS.FIELD_DROPPED: bus a: `v_min` voltage bounds have no dss expression; dropped",
                "EMIT.DSS.FIELD_DROPPED: bus a: `vneg_max` voltage bounds have no dss expression; dropped"}));
}

TEST(DssFrame, KeptDataObjectsComeBeforeTheCircuitAndKeptControlsAfterTheElements) {
  MulticonductorNetworkTables network;
  network.buses = {testing::bus("a")};
  network.sources = {testing::source("s", "a", {"1", "2", "3"})};
  // The stored order is deliberately not the written order: a control comes before the data object
  // it must follow. The unnamed property of the loadshape is positional and is written as the bare
  // value 3.
  network.untyped = {
      UntypedObject{"regcontrol", "r1", {UntypedProperty{"transformer", "t1"}, UntypedProperty{"vreg", "122"}}},
      UntypedObject{"loadshape", "ls", {UntypedProperty{"mult", "1 0.5 0.25"}, UntypedProperty{std::nullopt, "3"}}},
      UntypedObject{"dc_bus", "d1", {}},
      UntypedObject{"capcontrol", "c1", {UntypedProperty{"element", "line.l1"}, UntypedProperty{"note", "a\nb"}}},
      UntypedObject{"monitor", "m", {UntypedProperty{"element", "a )]}\"'"}}}};
  DssWriterState state;
  emit_dss(state, network);
  const std::size_t source = state.script.find("New Circuit.");
  const std::size_t shape = state.script.find("New loadshape.ls mult=(1 0.5 0.25) 3\n");
  const std::size_t control = state.script.find("New regcontrol.r1 transformer=t1 vreg=122\n");
  const std::size_t capacitor = state.script.find("New capcontrol.c1 element=line.l1 note=(a b)\n");
  // These checks must come before the comparisons. A failed find returns npos, the largest size_t,
  // so a missing line could otherwise satisfy EXPECT_LT.
  ASSERT_NE(source, std::string::npos);
  ASSERT_NE(shape, std::string::npos);
  ASSERT_NE(control, std::string::npos);
  ASSERT_NE(capacitor, std::string::npos);
  // Data classes first, ahead of the circuit, then the controls in stored order after the typed
  // elements.
  EXPECT_LT(shape, source);
  EXPECT_LT(source, control);
  EXPECT_LT(control, capacitor);
  // A class the script cannot carry and an object with one unscannable value both vanish whole.
  // Monitor m is not written without its `element` property.
  EXPECT_EQ(state.script.find("dc_bus"), std::string::npos);
  EXPECT_EQ(state.script.find("New monitor"), std::string::npos);
  // The filter leaves out the source's conductor finding. In the remaining list dc_bus comes last
  // although it is stored before capcontrol and monitor.
  std::vector<std::string> untyped;
  for (const std::string& line : finding_lines(state)) {
    if (line.find("untyped") != std::string::npos || line.find("line break") != std::string::npos) {
      untyped.push_back(line);
    }
  }
  EXPECT_EQ(untyped,
            (std::vector<std::string>{
                "EMIT.DSS.VALUE_SUBSTITUTED: capcontrol c1: property value holds a line break; written with a blank "
                "in its place",
                "EMIT.DSS.RECORD_DROPPED: monitor m: a property value splits when scanned; untyped object not "
                "regenerated in canonical dss output",
                "EMIT.DSS.RECORD_DROPPED: dc_bus d1: untyped object is not regenerated in canonical dss output"}));
}

TEST(DssFrame, NamesTheScriptCannotCarryAreRenamedEverywhere) {
  MulticonductorNetworkTables network;
  // Names that are already writable keep their spelling, whatever the stored order. "bus one"
  // would become bus_one, but the second bus owns that name, so it gets bus_one_1. The dot in
  // "b.2" is replaced because a dot after a bus name starts the node list.
  network.buses = {testing::four_wire_bus("bus one"), testing::four_wire_bus("bus_one"), testing::four_wire_bus("b.2")};
  network.buses[0].location = DistLocation{1, 2, std::nullopt};
  network.linecodes = {testing::linecode("lc a", 3), testing::linecode("lc_a", 3)};
  // The two line names differ only in a line break against a blank, so both reduce to the same
  // text and the second takes the suffix _1. Left in place, the line break would turn the rest of
  // the name into a Redirect command on its own script line.
  network.lines = {testing::line("x\nRedirect evil.dss", "bus one", "b.2", {"1", "2", "3"}, "lc a"),
                   testing::line("x Redirect evil.dss", "bus_one", "b.2", {"1", "2", "3"}, "lc_a"),
                   // OpenDSS matches names ignoring case: these are the first line's bus and linecode.
                   testing::line("y", "BUS One", "B.2", {"1", "2", "3"}, "LC A")};
  // The element reference has a blank where the first line's name has a line break, so it matches
  // the second line, ignoring case, and must be written with that line's suffix.
  network.untyped = {UntypedObject{"EnergyMeter", "m1", {{"element", "Line.X Redirect evil.dss"}, {"terminal", "1"}}}};
  network.sources = {testing::source("source", "bus one", {"1", "2", "3"})};
  DssWriterState state = prepared(network);
  emit_dss(state, network);
  EXPECT_EQ(lines_starting(state.script, "New Line."),
            (std::vector<std::string>{
                "New Line.x_Redirect_evil.dss bus1=bus_one_1.1.2.3 bus2=b_2.1.2.3 phases=3 linecode=lc_a_1 length=1 units=m",
                "New Line.x_Redirect_evil.dss_1 bus1=bus_one.1.2.3 bus2=b_2.1.2.3 phases=3 linecode=lc_a length=1 units=m",
                "New Line.y bus1=bus_one_1.1.2.3 bus2=b_2.1.2.3 phases=3 linecode=lc_a_1 length=1 units=m"}));
  EXPECT_EQ(lines_starting(state.script, "New EnergyMeter."),
            (std::vector<std::string>{"New EnergyMeter.m1 element=Line.x_Redirect_evil.dss_1 terminal=1"}));
  EXPECT_EQ(lines_starting(state.script, "New Linecode.").size(), 2u);
  // The blank that ends the prefix makes this match the whole name and not a longer one that
  // begins with it.
  EXPECT_TRUE(lines_starting(state.script, "New Linecode.lc_a_1 ").size() == 1);
  EXPECT_TRUE(lines_starting(state.script, "Redirect").empty());
  ASSERT_EQ(state.artifacts.size(), 1u);
  // The coordinates file has to use the written bus name too, or the engine could not match the
  // row to its bus.
  EXPECT_EQ(state.artifacts[0].second, "bus_one_1,1,2\n");
  // Renames are gathered into one finding for elements and one for buses, not one for each name.
  // References such as "BUS One" and "LC A" are not counted, since they add no object.
  EXPECT_EQ(std::count_if(state.findings.begin(), state.findings.end(),
                          [](const core::Diagnostic& d) { return d.code() == "EMIT.DSS.VALUE_SUBSTITUTED"; }),
            2);
  // The rename findings open the list, which is why they can be read by index. The message shows
  // the line break as a blank, so the first two original names look alike there.
  EXPECT_EQ(state.findings[0].message,
            "3 element name(s) hold characters dss reads as delimiters; written with \"_\" in their place: `line x Redirect "
            "evil.dss` as `x_Redirect_evil.dss`, `line x Redirect evil.dss` as `x_Redirect_evil.dss_1`, `linecode lc "
            "a` as `lc_a_1`");
  EXPECT_EQ(state.findings[1].message,
            "2 bus id(s) hold characters dss reads as delimiters; written with \"_\" in their place: `bus one` as "
            "`bus_one_1`, `b.2` as `b_2`");
}

TEST(DssFrame, ReferencesInAnotherCaseShareTheNameTheirObjectIsWrittenUnder) {
  MulticonductorNetworkTables network;
  // The written name takes its case from the object, not from the reference: "BUS ONE" and "bus
  // one" both give Bus_One.
  network.buses = {testing::bus("Bus One")};
  network.linecodes = {testing::linecode("my code", 3)};
  network.lines = {testing::line("l1", "BUS ONE", "bus one", {"1", "2", "3"}, "My Code")};
  // Two objects of their own whose names differ only in case stay two written names.
  network.transformers.resize(2);
  // Once cleaned, a_b and A_B are the same name to an engine that ignores case, so the second is
  // written as A_B_1. Lookups still tell the two apart because the exact spelling is preferred.
  network.transformers[0].name = "a b";
  network.transformers[1].name = "A B";
  const DssWrittenNames names(network);
  EXPECT_EQ(names.element("linecode", "My Code"), "my_code");
  EXPECT_EQ(names.element("linecode", "MY CODE"), "my_code");
  EXPECT_EQ(names.bus("BUS ONE"), "Bus_One");
  EXPECT_EQ(names.bus("bus one"), "Bus_One");
  EXPECT_EQ(names.element("transformer", "a b"), "a_b");
  EXPECT_EQ(names.element("transformer", "A B"), "A_B_1");
  // The three are the linecode and the two transformers. Line l1 needs no change, and looking up a
  // reference adds no entry.
  EXPECT_EQ(names.renamed_elements().size(), 3u);
  EXPECT_EQ(names.renamed_buses().size(), 1u);
}

}  // namespace
}  // namespace kelvane::dist::write_frame_tests

namespace kelvane::dist::write_frame_tests {
namespace {

TEST(DssFrame, CarriedDataFilesAreWrittenInsideTheFolderUnderNamesTheScriptGives) {
  MulticonductorNetworkTables network;
  // Each entry tests one path rule. "buscoords.csv" is the name prepared() gives the coordinates
  // file, "../up/x y.csv" leaves the folder, and "sub" cannot be a file beside "sub/y.csv"; these
  // three move under data/. No shape refers to "unused.csv", so it is not written.
  network.extras = testing::extras_of(
      R"({"dss_data_files": {"buscoords.csv": {"text": "1\n"}, "../up/x y.csv": {"text": "2\n"},
          "sub/y.csv": {"text": "3\n"}, "up/x_y.csv": {"text": "4\n"}, "unused.csv": {"text": "5\n"},
          "bin.dbl": {"base64": "AAEC/w=="}, "sub": {"text": "6\n"}}})");
  const auto shape = [](std::string name, std::string property, std::string value) {
    return UntypedObject{"loadshape", std::move(name), {UntypedProperty{std::move(property), std::move(value)}}};
  };
  // References are matched to the carried files after their paths are normalized: sub\y.csv finds
  // "sub/y.csv" and ./bin.dbl finds "bin.dbl". The file= and dblfile= prefixes are kept, and so
  // are the quotes in shape b.
  network.untyped = {shape("a", "mult", "file=buscoords.csv"), shape("b", "mult", "file=\"../up/x y.csv\""),
                     shape("c", "csvfile", "sub\\y.csv"), shape("d", "mult", "file=up/x_y.csv"),
                     shape("e", "mult", "dblfile=./bin.dbl"), shape("f", "mult", "file=gone.csv"),
                     shape("g", "mult", "file=gone.csv"), shape("h", "mult", "file=sub")};
  DssWriterState state = prepared(network);
  emit_dss(state, network);
  // A missing file keeps its reference unchanged, as in shapes f and g, since there is nothing to
  // rename it to.
  EXPECT_EQ(lines_starting(state.script, "New loadshape."),
            (std::vector<std::string>{"New loadshape.a mult=(file=data/buscoords.csv)",
                                      "New loadshape.b mult=(file=\"data/x_y.csv\")",
                                      "New loadshape.c csvfile=sub/y.csv",
                                      "New loadshape.d mult=(file=up/x_y.csv)",
                                      "New loadshape.e mult=(dblfile=bin.dbl)",
                                      "New loadshape.f mult=(file=gone.csv)",
                                      "New loadshape.g mult=(file=gone.csv)",
                                      "New loadshape.h mult=(file=data/sub)"}));
  std::map<std::string, std::string> artifacts(state.artifacts.begin(), state.artifacts.end());
  // The explicit length 4 is needed because the binary content starts with a zero byte, at which a
  // plain C string would end. Comparing maps leaves the order of the artifacts open.
  EXPECT_EQ(artifacts, (std::map<std::string, std::string>{{"bin.dbl", std::string("\x00\x01\x02\xff", 4)},
                                                           {"data/buscoords.csv", "1\n"},
                                                           {"data/sub", "6\n"},
                                                           {"data/x_y.csv", "2\n"},
                                                           {"sub/y.csv", "3\n"},
                                                           {"up/x_y.csv", "4\n"}}));
  // Shapes f and g both name gone.csv, but the missing file is reported once, for the first shape
  // that uses it. Moving or renaming a carried file raises no finding.
  EXPECT_EQ(finding_lines(state), (std::vector<std::string>{
                                      "EMIT.DSS.FIELD_DROPPED: loadshape f: `mult` names the data file `gone.csv`, "
                                      "which the network does not carry; the written script names a file its folder "
                                      "does not hold"}));
}

}  // namespace
}  // namespace kelvane::dist::write_frame_tests
