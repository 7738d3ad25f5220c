// The UCTE-DEF reader: block order, record refusals, defaults and findings, and the network build.
#include "tx/format/ucte/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "tx/support/case_reads.h"

namespace kelvane::tx::ucte_reader_tests {
namespace {

using case_reads::Read;

// Runs `read_ucte` through the shared case-reading helper. Without a `name` the reader gets none,
// which is the case that falls back to the network name `ucte`.
Read read(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
  return case_reads::read_with(read_ucte, text, name);
}

// Columns 1-based as the format states them: {column, text}.
std::string record(std::initializer_list<std::pair<std::size_t, std::string_view>> fields) {
  std::string line;
  for (const auto& [column, text] : fields) {
    // Columns start at 1; a column of 0 would wrap in `column - 1`.
    if (line.size() < column - 1 + text.size()) line.resize(column - 1 + text.size(), ' ');
    line.replace(column - 1, text.size(), text);
  }
  return line;
}

const std::string k_head = "##C 2007.05.01\n##N\n##ZDE\n";
const std::string k_nodes = k_head + record({{1, "DNODEA11"}, {23, "0"}, {25, "0"}}) + "\n" +
                            record({{1, "DNODEB11"}, {23, "0"}, {25, "0"}}) + "\n" +
                            record({{1, "DNODEC21"}, {23, "0"}, {25, "0"}}) + "\n";

TEST(UcteReader, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The identity takes columns 1 to 19 and the blank column 20, so whatever is appended starts at
  // the status in column 21.
  const std::string id_line = "DNODEA11 DNODEB11 1 ";
  // Each case fails in its last line with content, which the line number in the error confirms.
  // Some order rules show here: a new ##N key forgets the country of the one before, so its nodes
  // need a ##Z line again. When both nodes are undeclared, a line names node 1 in the error but a
  // transformer names node 2. An unknown key is quoted with at most four characters (`##Xa`).
  const Case cases[] = {
      {"", "empty file: expected a ##C comment block"},
      {"\n  \r\n\t\n", "empty file: expected a ##C comment block"},
      {"##C 2003.09.02\n", "line 1: revision \"2003.09.02\" is not supported; expected ##C 2003.09.01 or ##C 2007.05.01"},
      {"##C\n", "line 1: revision \"\" is not supported; expected ##C 2003.09.01 or ##C 2007.05.01"},
      {"##", "line 1: unknown block key \"##\"; expected ##C, ##N, ##Z, ##L, ##T, ##R, ##TT, or ##E"},
      {"##C 2007.05.01\n##Xabc\n",
       "line 2: unknown block key \"##Xa\"; expected ##C, ##N, ##Z, ##L, ##T, ##R, ##TT, or ##E"},
      {"DNODEA11\n", "line 1: expected a ## key line before the first record"},
      {"\n##N\n", "line 2: the first block must be a ##C comment block"},
      {"##ZDE\n", "line 1: a ##Z country line belongs inside the ##N block"},
      {"##C 2007.05.01\n##ZDE\n", "line 2: a ##Z country line belongs inside the ##N block"},
      {"##C 2007.05.01\n##N\n##L\n##ZDE\n", "line 4: a ##Z country line belongs inside the ##N block"},
      {"##C 2007.05.01\n##N\nDNODEA11\n", "line 3: a node must be defined under a ##Z country line"},
      {"##C 2007.05.01\n##N\n##ZDE\n##N\nDNODEA11\n", "line 5: a node must be defined under a ##Z country line"},
      {k_head + "DNODE\n", "line 4: node code \"DNODE\" is not a UCTE node code (country letter, five character "
                           "geographical spot, voltage level digit, busbar)"},
      {k_head + record({{1, "DNODEA11"}, {23, "2"}}), "line 4: node status must be 0 (real) or 1 (equivalent)"},
      {k_head + record({{1, "DNODEA11"}, {25, "4"}}), "line 4: node type code must be 0 (PQ), 1 (QT), 2 (PU), or 3 (UT)"},
      {k_head + record({{1, "DNODEA11"}, {128, "Q"}}), "line 4: power plant type 'Q' is not one of H, N, L, C, G, O, W, F"},
      {k_head + record({{1, "DNODEA11"}, {34, "1.2.3"}}), "line 4: active load \"1.2.3\" is not a number"},
      {k_nodes + "##L\n" + id_line, "line 8: element status is blank"},
      {k_nodes + "##L\n" + id_line + "5", "line 8: element status 5 is not one of 0, 8 (real), 1, 9 (equivalent), 2, 7 (busbar coupler)"},
      {k_nodes + "##L\n" + id_line + "x", "line 8: element status 'x' is not a digit"},
      {k_nodes + "##L\nDNODEZ11 DNODEY11 1 0", "line 8: node \"DNODEZ11\" is not declared in the ##N block"},
      {k_nodes + "##L\nDNODEA11 DNODEC21 1 0 1.0 10.0",
       "line 8: line \"DNODEA11 DNODEC21 1\" joins two different voltage levels (380 kV and 220 kV); UCTE-DEF states "
       "such an element as a transformer"},
      {k_nodes + "##L\n" + id_line + "0 1.0000 10.000 0.000000   12.5",
       "line 8: current limit \"12.5\" is not an integer"},
      {k_nodes + "##T\nDNODEA11 DNODEC21 1 2", "line 8: transformer \"DNODEA11 DNODEC21 1\" carries busbar coupler status 2"},
      {k_nodes + "##T\nDNODEZ11 DNODEY21 1 0", "line 8: node \"DNODEY21\" is not declared in the ##N block"},
      {k_nodes + "##R\n" + record({{1, "DNODEA11 DNODEC21 1"}, {65, "SYM"}}),
       "line 8: angle regulation type \"SYM\" is not ASYM or SYMM"},
      {k_nodes + "##TT\nDNODEA11 DNODEC21", "line 8: \"DNODEA11 DNODEC21\" is not a UCTE element id (node code, "
                                             "blank, node code, blank, order code)"},
  };
  // Each refusal is of a whole record, so each text ends with a line end: a last record that the
  // end of the text cuts short is the cut-short finding's (TextCutShortIsReported).
  for (const Case& c : cases) {
    // `error()` is compared as the full text with its prefix, and the kind is checked as well, so
    // that a refusal can't come from another layer with a similar message.
    const Read result = read(c.text + "\n");
    ASSERT_FALSE(result.ok()) << c.text.substr(0, 200);
    EXPECT_EQ(result.error(), "UCTE-DEF .uct read error: " + c.error) << c.text.substr(0, 200);
    EXPECT_EQ(result.network.error().kind(), CaseErrorKind::FormatRead);
  }
}

TEST(UcteReader, HostileTextsFailCleanlyOrRead) {
  // A megabyte line: the fields past column 128 are ignored.
  const Read wide = read(k_head + "DNODEA11 0 0" + std::string(1 << 20, 'x') + "\n");
  // The `x` run starts at column 13 and so also covers the status and type columns 23 and 25. The
  // error names the plant type in column 128, which shows that it is checked before those digits.
  EXPECT_EQ(wide.error(), "UCTE-DEF .uct read error: line 4: power plant type 'x' is not one of H, N, L, C, G, O, W, F");
  const Read long_blank = read(k_head + record({{1, "DNODEA11"}, {25, "0"}}) + std::string(1 << 20, ' ') + "\n");
  EXPECT_TRUE(long_blank.ok()) << long_blank.error();
  // A million blank lines before a bare key.
  std::string blanks(1'000'000, '\n');
  EXPECT_EQ(read(blanks + "##").error(),
            "UCTE-DEF .uct read error: line 1000001: unknown block key \"##\"; expected ##C, ##N, ##Z, ##L, ##T, ##R, "
            "##TT, or ##E");
  EXPECT_EQ(read(blanks).error(), "UCTE-DEF .uct read error: empty file: expected a ##C comment block");
  // A record cut inside a node code: reported, and not read.
  const Read cut = read(k_nodes + "##T\nDNODEA11 DNO");
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_TRUE(cut.tables().branches.empty());
  EXPECT_TRUE(cut.has_finding("READ.UCTE.SOURCE_MALFORMED line 8: the text ends inside a ##T record of 12 characters "
                              "(a whole record has 89)"));
  // The same characters on a whole line are a record, and refused.
  EXPECT_EQ(read(k_nodes + "##T\nDNODEA11 DNO\n").error(),
            "UCTE-DEF .uct read error: line 8: node 2 code \"DNO\" is not a UCTE node code (country letter, five "
            "character geographical spot, voltage level digit, busbar)");
}

TEST(UcteReader, EmptyNetworkAndCaseDate) {
  // A lone ##C line with no line end is a whole text: it gives a network with no buses and no
  // findings. The cut-short rule concerns records, not this key line.
  const Read alone = read("##C 2007.05.01");
  ASSERT_TRUE(alone.ok()) << alone.error();
  EXPECT_EQ(alone.tables().name, "ucte");
  EXPECT_EQ(alone.tables().base_mva, 100);
  EXPECT_EQ(alone.tables().base_frequency, 50);
  EXPECT_EQ(alone.tables().source_format, SourceFormat::ucte);
  EXPECT_TRUE(alone.tables().buses.empty());
  EXPECT_TRUE(alone.findings.empty());
  // Text after the revision date, blank lines, line ends with carriage returns and blank-only
  // lines between blocks all read.
  EXPECT_TRUE(read("##C 2003.09.01 extra\r\n\r\n##N\r\n   \r\n##L\r\n").ok());
  struct Case {
    std::string_view name;
    std::optional<std::string> date;
  };
  // The date comes from the start of the case name, in the form YYYYMMDD_HHMM, and what follows is
  // ignored. Month 13, day 32, hour 24 and a time of three digits leave the date unset; none of
  // them makes the read fail.
  const Case dates[] = {{"20070501_1030_FO3_UX1", "2007-05-01T10:30"}, {"20071301_1030", std::nullopt},
                        {"20070501_103", std::nullopt}, {"20070532_1030", std::nullopt}, {"20070501_2400", std::nullopt},
                        {"grid", std::nullopt}};
  for (const Case& c : dates) EXPECT_EQ(read("##C 2007.05.01", c.name).tables().case_metadata.case_date, c.date);
  EXPECT_EQ(read("##C 2007.05.01", "grid").tables().name, "grid");
}

TEST(UcteReader, CommentLinesAreReportedOnce) {
  // The finding counts over both ##C blocks: `first`, `second` and `third` make 3, the blank line
  // is left out. The second ##C has no revision and is accepted, unlike a bare ##C on the first
  // line.
  const Read result = read("##C 2007.05.01\nfirst\n\nsecond\n##N\n##C\nthird\n");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.findings, std::vector<std::string>{"READ.UCTE.RETAINED_SOURCE_ONLY ##C block: 3 comment line(s) "
                                                      "have no typed field; they survive in the retained source only"});
}

TEST(UcteReader, NodesBecomeBusesGeneratorsLoadsAndAreas) {
  const std::string text =
      "##C 2007.05.01\n##N\n##ZFR\n" + record({{1, "DNODEA11"}, {23, "0"}, {25, "3"}, {27, "400.00"}}) + "\n" +
      record({{1, "DNODEB11"}, {23, "0"}, {25, "0"}, {50, "-100.00"}}) + "\n##Zde\n" +
      record({{1, "DNODEC11"}, {23, "0"}, {25, "0"}, {50, "-600.00"}, {66, "0.00000"}, {74, "-500.00"}}) + "\n" +
      record({{1, "DNODED11"}, {23, "1"}, {25, "3"}, {27, "0.0000"}, {34, "12.0000"}}) + "\n##ZXX\n" +
      record({{1, "XNODEE11"}, {10, "Border"}, {23, "0"}, {25, "1"}, {128, "W"}}) + "\n" +
      record({{1, "DNODEB11"}, {23, "0"}, {25, "0"}, {50, "-100.00"}, {58, "-10.000"}}) + "\n";
  const Read result = read(text);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& t = result.tables();
  ASSERT_EQ(t.buses.size(), 5u);
  EXPECT_EQ(t.buses[0].kind, BusKind::ref);
  // Voltages are stored per unit of the level of the node code, here 380 kV, not of the stated
  // reference.
  EXPECT_DOUBLE_EQ(t.buses[0].vm, 400.0 / 380.0);
  // Type 3 without a voltage reference reads as PQ (the finding below); with no branch, each other
  // node with a generator is an island of its own, and its bus that island's reference.
  EXPECT_EQ(t.buses[1].kind, BusKind::ref);
  EXPECT_EQ(t.buses[2].kind, BusKind::ref);
  EXPECT_EQ(t.buses[3].kind, BusKind::ref);
  EXPECT_EQ(t.buses[4].kind, BusKind::pq);
  EXPECT_EQ(t.buses[4].name, "XNODEE11");
  // The areas follow the country letter of the node codes, so ##ZFR leaves no FR area behind. The
  // lower-case ##Zde agrees with the letter D and brings no finding.
  ASSERT_EQ(t.areas.size(), 2u);
  EXPECT_EQ(t.areas[0].name, "DE");
  EXPECT_EQ(t.areas[0].area_type, "ControlArea");
  EXPECT_EQ(t.areas[1].name, "XX");
  EXPECT_EQ(t.areas[1].area_type, "CrossBorder");
  // Bus and area references count from 1, so area 2 is `areas[1]`, the one named XX.
  EXPECT_EQ(t.buses[4].area, 2u);
  ASSERT_EQ(t.generators.size(), 4u);
  EXPECT_DOUBLE_EQ(t.generators[0].vg, 400.0 / 380.0);
  EXPECT_TRUE(t.generators[0].voltage_regulation_on);
  // The repeated node keeps bus 2 and takes the later values.
  EXPECT_EQ(t.generators[1].bus, 2u);
  // The sign is turned on reading: -100 and -10 in the later record become 100 MW and 10 MVAr
  // produced. The first record of this node had no reactive power, so a value of 10 also proves
  // that the replacement took place.
  EXPECT_EQ(t.generators[1].pg, 100);
  EXPECT_EQ(t.generators[1].qg, 10);
  // Limits that the record leaves blank become -9999 and 9999 without a finding.
  EXPECT_EQ(t.generators[1].pmin, -9999);
  EXPECT_EQ(t.generators[1].pmax, 9999);
  // Node C states -600 MW against a limit of -500 MW; the limit is widened to 600 so that the set
  // point stays inside it.
  EXPECT_EQ(t.generators[2].pmax, 600);
  EXPECT_FALSE(t.generators[3].voltage_regulation_on);
  ASSERT_EQ(t.loads.size(), 1u);
  EXPECT_EQ(t.loads[0].bus, 4u);
  EXPECT_EQ(t.loads[0].p, 12);
  EXPECT_EQ(core::json::to_json_text(t.buses[4].extras.object(), core::json::Layout::compact),
            "{\"ucte_geographical_name\":\"Border\",\"ucte_power_plant_type\":\"W\"}");
  // Bus 4's island names no slack node: its reference is the reader's own choice, and says so.
  EXPECT_EQ(core::json::to_json_text(t.buses[3].extras.object(), core::json::Layout::compact),
            "{\"ucte_node_status\":1,\"xiidm_reference\":\"defaulted\"}");
  const std::vector<std::string> expected = {
      "READ.UCTE.VALUE_SUBSTITUTED line 11: node \"DNODEB11\" repeats the node of line 5; the later record replaces "
      "the earlier one",
      "READ.UCTE.VALUE_SUBSTITUTED line 4: node \"DNODEA11\" sits under ##ZFR but its country letter 'D' means DE; "
      "the letter decides the area",
      "READ.UCTE.VALUE_DEFAULTED line 4: node \"DNODEA11\" hosts a generator with no active power; read as 0 MW",
      "READ.UCTE.VALUE_SUBSTITUTED line 11: node \"DNODEB11\" sits under ##ZXX but its country letter 'D' means DE; "
      "the letter decides the area",
      "READ.UCTE.VALUE_SUBSTITUTED line 7: node \"DNODEC11\" active power -600 MW exceeds the maximum permissible "
      "generation -500 MW; the limit follows the value",
      "READ.UCTE.VALUE_DEFAULTED line 7: node \"DNODEC11\" hosts a generator that does not regulate voltage and states "
      "no reactive power; read as 0 MVAr",
      "READ.UCTE.VALUE_SUBSTITUTED line 8: node \"DNODED11\" regulates voltage but states no voltage reference; read "
      "as PQ",
      "READ.UCTE.VALUE_DEFAULTED line 8: node \"DNODED11\" hosts a generator with no active power; read as 0 MW",
      "READ.UCTE.VALUE_DEFAULTED line 8: node \"DNODED11\" hosts a generator that does not regulate voltage and states "
      "no reactive power; read as 0 MVAr",
      "READ.UCTE.VALUE_SUBSTITUTED line 10: node \"XNODEE11\" has type code 1 (Q and angle constant), which the "
      "balanced model has no bus type for; read as PQ",
  };
  std::vector<std::string> with_references = expected;
  // Buses 1 to 4 have one generator each, in the same order, so the generator number equals the
  // bus number. Bus 1 is a stated slack node and bus 5 has no generator to choose, so neither gets
  // this finding.
  for (int bus = 2; bus <= 4; ++bus) {
    with_references.push_back(core::str_cat(
        "READ.UCTE.VALUE_DEFAULTED no slack node (type code 3) there: the island of bus ", bus,
        " (1 bus(es)) has no reference bus; bus ", bus, ", at generator `generators:", bus,
        "` with the largest maximum active power there, is its calculation reference"));
  }
  EXPECT_EQ(result.findings, with_references);
}

TEST(UcteReader, LinesCouplersAndImpedanceRules) {
  const std::string text =
      k_nodes + "##L\n" +
      record({{1, "DNODEA11 DNODEB11 1"}, {21, "0"}, {23, "2.0000"}, {37, "100.0000"}, {46, "1500"}, {53, "Line AB"}}) +
      "\n" + record({{1, "DNODEA11 DNODEB11 2"}, {21, "9"}, {23, "1.0000"}, {30, "-0.010"}, {46, "0"}}) + "\n" +
      record({{1, "DNODEA11 DNODEB11 3"}, {21, "7"}, {46, "  800"}, {53, "Open"}}) + "\n" +
      record({{1, "DNODEA11 DNODEA11 4"}, {21, "2"}}) + "\n" +
      record({{1, "DNODEA11 DNODEB11 1"}, {21, "0"}, {23, "3.0000"}, {30, "30.000"}}) + "\n";
  const Read result = read(text);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& t = result.tables();
  ASSERT_EQ(t.branches.size(), 2u);
  // Base impedance 380 kV squared over 100 MVA, that is 1444 ohm; a resistance of 3 ohm is stored
  // as 3 / 1444.
  const double zbase = 380.0 * 380.0 / 100.0;
  // The repeated line replaced the first in place.
  EXPECT_DOUBLE_EQ(t.branches[0].r, 3.0 / zbase);
  EXPECT_DOUBLE_EQ(t.branches[0].x, 30.0 / zbase);
  // The floor applies to the magnitude and keeps the sign: -0.01 ohm becomes -0.05, not 0.05.
  EXPECT_DOUBLE_EQ(t.branches[1].x, -0.05 / zbase);
  EXPECT_FALSE(t.branches[1].in_service);
  // A rating of 0 stands for unrated, which is how a current limit that is not positive is read.
  EXPECT_EQ(t.branches[1].rate_a, 0);
  ASSERT_EQ(t.switches.size(), 1u);
  // A coupler becomes a switch, not a branch, and its current limit stays in ampere instead of
  // being turned into a power rating. Its name and order code go to the extras.
  EXPECT_FALSE(t.switches[0].closed);
  EXPECT_EQ(t.switches[0].current_rating, 800);
  EXPECT_EQ(core::json::to_json_text(t.switches[0].extras.object(), core::json::Layout::compact),
            "{\"ucte_element_name\":\"Open\",\"ucte_order_code\":\"3\"}");
  EXPECT_EQ(core::json::to_json_text(t.branches[1].extras.object(), core::json::Layout::compact),
            "{\"ucte_equivalent\":true,\"ucte_order_code\":\"2\"}");
  const std::vector<std::string> expected = {
      "READ.UCTE.VALUE_DEFAULTED line 8: element \"DNODEA11 DNODEB11 1\" states no reactance; read as 0 ohm",
      "READ.UCTE.VALUE_SUBSTITUTED line 8: element \"DNODEA11 DNODEB11 1\" reactance 0 ohm is below the 0.05 ohm "
      "floor the reference importer applies; read as 0.05 ohm",
      "READ.UCTE.VALUE_SUBSTITUTED line 9: element \"DNODEA11 DNODEB11 2\" reactance -0.01 ohm is below the 0.05 ohm "
      "floor the reference importer applies; read as -0.05 ohm",
      "READ.UCTE.VALUE_SUBSTITUTED line 9: element \"DNODEA11 DNODEB11 2\" current limit 0 A is not positive; read as "
      "unrated",
      "READ.UCTE.RECORD_IGNORED line 11: busbar coupler \"DNODEA11 DNODEA11 4\" names the same node at both ends; "
      "PowSybl UcteImporter ignores it",
      "READ.UCTE.VALUE_SUBSTITUTED line 12: line \"DNODEA11 DNODEB11 1\" repeats the record of line 8; the later "
      "record replaces it",
  };
  EXPECT_EQ(result.findings, expected);
  // A line with no reactance: x = 0.05 ohm over the base impedance and two findings.
  const Read bare = read(k_nodes + "##L\nDNODEA11 DNODEB11 1 0 1.0000\n");
  EXPECT_DOUBLE_EQ(bare.tables().branches[0].x, 0.05 / zbase);
  // The current limit is blank as well, but a blank one brings no finding, unlike the stated 0 in
  // the text above.
  EXPECT_EQ(bare.findings.size(), 2u);
}

// A repeated line is found whichever earlier line it repeats: one of the first two lines of its
// node 1, or one of the later ones, also after a second ##N block adds nodes; a line between the
// same two nodes the other way round, or with another order code, is a line of its own.
TEST(UcteReader, RepeatedLinesAreFoundAmongManyOfOneNode) {
  const auto node = [](std::string_view code) { return record({{1, code}, {23, "0"}, {25, "0"}}) + "\n"; };
  // The reactance of 10 ohm lies well above the 0.05 ohm floor, so no other finding mixes with the
  // repeats that the test compares as a full list.
  const auto line = [](std::string_view id, std::string_view r) {
    return record({{1, id}, {21, "0"}, {23, r}, {30, "10.000"}}) + "\n";
  };
  const std::string text = k_head + node("DNODEA11") + node("DNODEB11") + node("DNODED11") + "##L\n" +
                           line("DNODEA11 DNODEB11 1", "1.0000") +    // line 8, bus 1 to bus 2
                           line("DNODEA11 DNODEB11 2", "2.0000") +    // 9
                           line("DNODEA11 DNODEB11 3", "3.0000") +    // 10: node A's third line
                           line("DNODEA11 DNODED11 1", "4.0000") +    // 11
                           line("DNODEB11 DNODEA11 1", "5.0000") +    // 12: the other way round
                           "##N\n##ZDE\n" + node("DNODEE11") + "##L\n" +  // 13 to 16: bus 4
                           line("DNODEA11 DNODEE11 1", "6.0000") +    // 17
                           line("DNODEE11 DNODEA11 1", "7.0000") +    // 18
                           line("DNODEA11 DNODED11 1", "104.00") +    // 19 repeats 11
                           line("DNODEA11 DNODEB11 1", "101.00") +    // 20 repeats 8
                           line("DNODEA11 DNODEB11 3", "103.00") +    // 21 repeats 10
                           line("DNODEE11 DNODEA11 1", "107.00") +    // 22 repeats 18
                           line("DNODEB11 DNODEA11 1", "105.00") +    // 23 repeats 12
                           line("DNODEA11 DNODEE11 2", "8.0000");     // 24
  const Read result = read(text);
  ASSERT_TRUE(result.ok()) << result.error();
  struct Expected {
    std::uint64_t from;
    std::uint64_t to;
    double r;
  };
  // A replaced line shows a resistance of 100 plus the first value, so 101, 103, 104, 105 and 107
  // mark the five repeats, and 2, 6 and 8 the lines left alone. The order is that of first
  // appearance: a repeat takes the place of the earlier record instead of being appended.
  const Expected expected[] = {{1, 2, 101}, {1, 2, 2}, {1, 2, 103}, {1, 3, 104},
                               {2, 1, 105}, {1, 4, 6},  {4, 1, 107}, {1, 4, 8}};
  const auto& branches = result.tables().branches;
  ASSERT_EQ(branches.size(), std::size(expected));
  const double zbase = 380.0 * 380.0 / 100.0;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(branches[i].from, expected[i].from) << i;
    EXPECT_EQ(branches[i].to, expected[i].to) << i;
    // Multiplying by the base impedance brings the per-unit value back to the ohms written in the
    // text.
    EXPECT_DOUBLE_EQ(branches[i].r * zbase, expected[i].r) << i;
  }
  const auto repeat = [](int at, std::string_view id, int earlier) {
    return core::str_cat("READ.UCTE.VALUE_SUBSTITUTED line ", at, ": line \"", id, "\" repeats the record of line ",
                         earlier, "; the later record replaces it");
  };
  const std::vector<std::string> findings = {
      repeat(19, "DNODEA11 DNODED11 1", 11), repeat(20, "DNODEA11 DNODEB11 1", 8),
      repeat(21, "DNODEA11 DNODEB11 3", 10), repeat(22, "DNODEE11 DNODEA11 1", 18),
      repeat(23, "DNODEB11 DNODEA11 1", 12)};
  EXPECT_EQ(result.findings, findings);
}

// A file cut short says so: a last record with no line end that stops inside a code or number
// field is reported and not read; one that stops where a field ends, or inside its name, is read
// as the record it is with a line end.
TEST(UcteReader, TextCutShortIsReported) {
  // The blank at column 126 pads the record to the 126 characters that the finding gives as the
  // whole length of a node record.
  const auto node = [](std::string_view code) { return record({{1, code}, {23, "0"}, {25, "0"}, {126, " "}}); };
  const std::string nodes = k_head + node("DNODEA11") + "\n" + node("DNODEB11") + "\n";
  // A whole line record: the name field starts at column 53 and takes 12 characters, which makes
  // 64. The cuts below rely on these columns: susceptance 37 to 44, current limit 46 to 51.
  const std::string line = record({{1, "DNODEA11 DNODEB11 1"}, {21, "0"}, {23, "1.0000"}, {30, "10.000"},
                                   {37, "0.000000"}, {46, "  1000"}, {53, "Line AB     "}});
  ASSERT_EQ(line.size(), 64u);
  const auto cut = [](int line_number, std::string_view key, int size, int whole) {
    return core::str_cat("READ.UCTE.SOURCE_MALFORMED line ", line_number, ": the text ends inside a ", key,
                         " record of ", size, " characters (a whole record has ", whole,
                         "), with no line end after it; the file may have been cut short, and the record was not "
                         "read");
  };
  struct Case {
    std::string name;
    std::string text;
    std::size_t buses;
    std::size_t branches;
    std::vector<std::string> cut_findings;
  };
  // A cut number can still look like a number, so the missing line end is what gives it away.
  // After 49 characters the current limit `  1000` has become `  10` and would read as 10 A; after
  // 40 the susceptance has become `0.00`. With a line end the 40 characters are accepted as a
  // short record. Cuts at 44, 51, 56 and 96 leave no code or number field half written, and those
  // records are read.
  const Case cases[] = {
      {"whole records, no final line end", nodes + "##L\n" + line, 2, 1, {}},
      {"whole records and a final line end", nodes + "##L\n" + line + "\r\n", 2, 1, {}},
      {"cut inside a line record", nodes + "##L\n" + line.substr(0, 40), 2, 0, {cut(7, "##L", 40, 64)}},
      {"cut inside a node record", nodes + node("DNODEC11").substr(0, 60), 2, 0, {cut(6, "##N", 60, 126)}},
      {"a whole last node record without its line end", nodes + node("DNODEC11"), 3, 0, {}},
      {"a short last record that its line end closes", nodes + "##L\n" + line.substr(0, 40) + "\n", 2, 1, {}},
      {"a last line record that ends with its current limit", nodes + "##L\n" + line.substr(0, 51), 2, 1, {}},
      {"a last line record that ends with its susceptance", nodes + "##L\n" + line.substr(0, 44), 2, 1, {}},
      {"a last line record that ends inside its name", nodes + "##L\n" + line.substr(0, 56), 2, 1, {}},
      {"cut inside the current limit", nodes + "##L\n" + line.substr(0, 49), 2, 0, {cut(7, "##L", 49, 64)}},
      {"a last node record that ends with a generation limit", nodes + node("DNODEC11").substr(0, 96), 3, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read result = read(c.text);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.tables().buses.size(), c.buses);
    EXPECT_EQ(result.tables().branches.size(), c.branches);
    std::vector<std::string> cut_findings;
    for (const std::string& finding : result.findings) {
      // Other findings, such as those on defaults, are not this test's subject and are left out of
      // the comparison.
      if (finding.starts_with("READ.UCTE.SOURCE_MALFORMED")) cut_findings.push_back(finding);
    }
    EXPECT_EQ(cut_findings, c.cut_findings);
  }
}

// Node codes are found by their first eight bytes before their whole text: codes of several-byte
// characters that share those bytes stay distinct nodes, each line joins the nodes it names.
TEST(UcteReader, NodeCodesSharingTheirFirstBytesStayApart) {
  struct Case {
    std::string_view code;  // the node the line names at its far end
    std::uint64_t bus;      // its position among the nodes, from 1
  };
  // "DN\u00d6DEB1" takes eight bytes, so the last character alone tells the two codes apart.
  const std::string nodes = k_head + record({{1, "DNODEA11"}, {23, "0"}, {25, "0"}}) + "\n" +
                            record({{1, "DN\u00d6DEB11"}, {23, "0"}, {25, "0"}}) + "\n" +
                            record({{1, "DN\u00d6DEB12"}, {23, "0"}, {25, "0"}}) + "\n" +
                            record({{1, "DNODEB1\u00c4"}, {23, "0"}, {25, "0"}}) + "\n" +
                            record({{1, "DNODEB11"}, {23, "0"}, {25, "0"}}) + "\n";
  // Two pairs share leading bytes. The codes of buses 2 and 3 have the same first eight bytes and
  // differ in the ninth. `DNODEB11` and the code of bus 4 share seven and part at the eighth,
  // where the two-byte letter begins.
  const Case cases[] = {{"DN\u00d6DEB11", 2}, {"DN\u00d6DEB12", 3}, {"DNODEB1\u00c4", 4}, {"DNODEB11", 5}};
  for (const Case& c : cases) {
    const Read result = read(nodes + "##L\nDNODEA11 " + std::string{c.code} + " 1 0 1.0000 10.000\n");
    ASSERT_TRUE(result.ok()) << c.code << ": " << result.error();
    ASSERT_EQ(result.tables().buses.size(), 5u) << c.code;
    ASSERT_EQ(result.tables().branches.size(), 1u) << c.code;
    EXPECT_EQ(result.tables().branches[0].from, 1u) << c.code;
    EXPECT_EQ(result.tables().branches[0].to, c.bus) << c.code;
  }
  // Lines in one pass: each node is first tried where the line before left off (the last line's
  // node 1, the node after this line's node 1), a node whose first eight bytes are the same
  // included.
  const Read several = read(nodes + "##L\nDN\u00d6DEB11 DNODEA11 1 0 1.0000 10.000\n"
                                    "DN\u00d6DEB12 DN\u00d6DEB11 1 0 1.0000 10.000\n"
                                    "DN\u00d6DEB12 DNODEB1\u00c4 1 0 1.0000 10.000\n"
                                    "DNODEB1\u00c4 DN\u00d6DEB12 1 0 1.0000 10.000\n");
  ASSERT_TRUE(several.ok()) << several.error();
  // The second line is the telling one: its node 1 is bus 3, and the place tried first is bus 2,
  // node 1 of the line before, with the same first eight bytes. A match on those bytes alone would
  // give {2, 2} instead of {3, 2}.
  const std::pair<std::uint64_t, std::uint64_t> ends[] = {{2, 1}, {3, 2}, {3, 4}, {4, 3}};
  ASSERT_EQ(several.tables().branches.size(), std::size(ends));
  for (std::size_t i = 0; i < std::size(ends); ++i) {
    EXPECT_EQ(several.tables().branches[i].from, ends[i].first) << i;
    EXPECT_EQ(several.tables().branches[i].to, ends[i].second) << i;
  }
  // This code has the same first eight bytes as buses 2 and 3 but is declared nowhere; it must be
  // refused, not taken for one of them.
  const Read missing = read(nodes + "##L\nDNODEA11 DN\u00d6DEB13 1 0 1.0000 10.000\n");
  EXPECT_EQ(missing.error(),
            "UCTE-DEF .uct read error: line 10: node \"DN\u00d6DEB13\" is not declared in the ##N block");
  const Read repeated = read(nodes + record({{1, "DN\u00d6DEB12"}, {23, "0"}, {25, "0"}}) + "\n");
  EXPECT_TRUE(repeated.has_finding("line 9: node \"DN\u00d6DEB12\" repeats the node of line 6"));
}

// A mesh of some thousand nodes and lines: every line joins the buses of the codes it names, and
// lines of one order code and status carry the same extras.
TEST(UcteReader, LargeMeshJoinsEveryLineToItsNodes) {
  constexpr std::size_t k_nodes_in_all = 3000;
  // Writes the index in base 36 into the five-character spot, last digit first, and adds level 1
  // and busbar 1. Index 37 gives the spot `00011` and the code `D0001111`. Five places hold far
  // more than 3000 values, so the codes are distinct.
  const auto code = [](std::size_t index) {
    std::string spot(5, '0');
    for (std::size_t at = 5; at-- > 0; index /= 36) spot[at] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[index % 36];
    return "D" + spot + "11";
  };
  std::string text = k_head;
  for (std::size_t i = 0; i < k_nodes_in_all; ++i) text += record({{1, code(i)}, {23, "0"}, {25, "0"}}) + "\n";
  text += "##L\n";
  for (std::size_t i = 0; i + 1 < k_nodes_in_all; ++i) {
    // Node i to node i + 1 with status 0 (real), then every third line again as an equivalent (1).
    text += code(i) + " " + code(i + 1) + " 1 0 1.0000 10.000\n";
    // The extra line runs the other way round and has order code 2, so it is a line of its own and
    // not a repeat. It directly follows its forward line, an order that the check below relies on.
    if (i % 3 == 0) text += code(i + 1) + " " + code(i) + " 2 1 1.0000 10.000\n";
  }
  const Read result = read(text);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& t = result.tables();
  ASSERT_EQ(t.buses.size(), k_nodes_in_all);
  // 2999 forward lines plus one extra for i = 0, 3, ..., 2997. That is 2999 / 3 rounded up, 1000,
  // so 3999 in all.
  ASSERT_EQ(t.branches.size(), (k_nodes_in_all - 1) + (k_nodes_in_all - 1 + 2) / 3);
  // Position in the branch table. It moves on once or twice per pass, as the text was written,
  // while node i is bus i + 1.
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < k_nodes_in_all; ++i) {
    ASSERT_EQ(t.branches[at].from, i + 1) << i;
    ASSERT_EQ(t.branches[at].to, i + 2) << i;
    EXPECT_EQ(core::json::to_json_text(t.branches[at].extras.object(), core::json::Layout::compact),
              "{\"ucte_order_code\":\"1\"}");
    ++at;
    if (i % 3 != 0) continue;
    ASSERT_EQ(t.branches[at].from, i + 2) << i;
    ASSERT_EQ(t.branches[at].to, i + 1) << i;
    EXPECT_EQ(core::json::to_json_text(t.branches[at].extras.object(), core::json::Layout::compact),
              "{\"ucte_equivalent\":true,\"ucte_order_code\":\"2\"}");
    ++at;
  }
}

TEST(UcteReader, TransformersAndRegulation) {
  const std::string text =
      k_nodes + "##R\n" + record({{1, "DNODEA11 DNODEC21 1"}, {21, "1.25"}, {27, "16"}, {30, "3"}, {34, "225.0"}}) +
      "\n" + record({{1, "DNODEB11 DNODEC21 1"}, {40, "1.000"}, {46, "90.00"}, {53, "1"}, {55, "1"}, {65, "SYMM"}}) +
      "\n" + record({{1, "DNODEA11 DNODEB11 7"}, {21, "1.25"}}) + "\n##T\n" +
      record({{1, "DNODEA11 DNODEC21 1"}, {21, "0"}, {35, "600.0"}, {41, "0.5000"}, {48, "40.000"}, {55, "2.000000"},
              {64, "0.5000"}, {71, "1000"}}) +
      "\n" + record({{1, "DNODEB11 DNODEC21 1"}, {21, "8"}, {23, "400.0"}, {29, "220.0"}, {48, "40.000"}}) +
      "\n##R\n" + record({{1, "DNODEA11 DNODEC21 2"}, {40, "1.0"}}) + "\n";
  const Read result = read(text);
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& t = result.tables();
  ASSERT_EQ(t.branches.size(), 2u);
  const Branch& phase = t.branches[0];
  // The branch runs from node 2 to node 1, against the order in the record, so `from` is the 220
  // kV node C and `to` the 380 kV node A.
  EXPECT_EQ(phase.from, 3u);  // the node 2 winding
  EXPECT_EQ(phase.to, 1u);
  // Impedances are taken to the 380 kV side, the level of node 1. The susceptance and conductance
  // columns are in microsiemens, hence the factors 2e-6 and 0.5e-6 on the same base.
  const double zbase = 380.0 * 380.0 / 100.0;
  EXPECT_DOUBLE_EQ(phase.r, 0.5 / zbase);
  EXPECT_DOUBLE_EQ(phase.b, zbase * 2e-6);
  EXPECT_DOUBLE_EQ(phase.charging->g_fr, zbase * 0.5e-6);
  // Phase regulation at position 3 with steps of 1.25 %: 1 + 3 * 0.0125 = 1.0375.
  EXPECT_DOUBLE_EQ(phase.tap, 1.0375);
  ASSERT_TRUE(phase.control);
  // A tap count of 16 means 16 steps each way and the middle one, 2 * 16 + 1 = 33 positions. The
  // range follows from it: 16 * 1.25 % = 20 %, so 0.8 to 1.2.
  EXPECT_EQ(phase.control->ntp, 33u);
  EXPECT_EQ(phase.control->mode, TransformerControlMode::voltage);
  EXPECT_TRUE(phase.control->enabled);
  // The voltage target of 225 kV is per unit of the 220 kV side. Its presence is what puts the
  // control into voltage mode; the second transformer states none and stays fixed.
  EXPECT_DOUBLE_EQ(phase.control->band_min, 225.0 / 220.0);
  EXPECT_DOUBLE_EQ(phase.control->tap_min, 0.8);
  EXPECT_DOUBLE_EQ(phase.control->tap_max, 1.2);
  EXPECT_DOUBLE_EQ(phase.control->mva_base, 600);
  // The limit of 1000 A at 380 kV becomes 380 * sqrt(3), about 658 MVA. The rated power of 600 MVA
  // from column 35 does not enter the rating but is kept as `mva_base`.
  EXPECT_NEAR(phase.rate_a, 380 * std::sqrt(3.0), 1e-9);
  // SYMM angle regulation at one step of 1 % and 90 degrees over a 400/220 kV winding pair.
  const Branch& angle = t.branches[1];
  // A symmetrical regulator puts half of the added voltage on each side, so the shift is twice the
  // angle of the half: 2 * atan(0.005), about 0.573 degrees. At 90 degrees the added voltage has
  // no part along the main one, so the ratio is left as the rated voltages give it.
  const double s = 0.01 * 0.5;
  const double expected_shift = 2 * std::atan2(s, 1.0) * 180 / M_PI;
  EXPECT_NEAR(angle.shift, expected_shift, 1e-12);
  // Node 2 is rated at its level of 220 kV, node 1 at 400 kV against a level of 380, so the tap is
  // 1 / (400 / 380) = 0.95.
  EXPECT_NEAR(angle.tap, (220.0 / 220.0) / (400.0 / 380.0), 1e-12);
  EXPECT_EQ(angle.control->mode, TransformerControlMode::fixed);
  EXPECT_FALSE(angle.in_service);
  // Rated voltage 1 is kept because it differs from the node's level; rated voltage 2 equals its
  // level and is left out. The blank power of the angle regulation is kept as null.
  EXPECT_EQ(core::json::to_json_text(angle.extras.object(), core::json::Layout::compact),
            "{\"ucte_angle_regulation\":{\"du\":1.0,\"n\":1,\"np\":1,\"p\":null,\"theta\":90.0,\"type\":\"SYMM\"},"
            "\"ucte_order_code\":\"1\",\"ucte_rated_voltage_1\":400.0}");
  // Findings on the transformers come first. Regulations without a transformer follow at the end,
  // since a regulation can't be called unmatched until the last ##T record has been read.
  const std::vector<std::string> expected = {
      "READ.UCTE.VALUE_DEFAULTED line 12: transformer \"DNODEA11 DNODEC21 1\" states no positive rated voltage 1; "
      "read as the node voltage level 380 kV",
      "READ.UCTE.VALUE_DEFAULTED line 12: transformer \"DNODEA11 DNODEC21 1\" states no positive rated voltage 2; "
      "read as the node voltage level 220 kV",
      "READ.UCTE.VALUE_DEFAULTED line 13: element \"DNODEB11 DNODEC21 1\" states no resistance; read as 0 ohm",
      "READ.UCTE.REFERENCE_DROPPED line 10: ##R regulation names transformer \"DNODEA11 DNODEB11 7\", which the ##T "
      "block does not declare; dropped",
      "READ.UCTE.REFERENCE_DROPPED line 15: ##R regulation names transformer \"DNODEA11 DNODEC21 2\", which the ##T "
      "block does not declare; dropped",
  };
  EXPECT_EQ(result.findings, expected);
}

TEST(UcteReader, IncompleteAndDegenerateRegulations) {
  struct Case {
    // Built with `record`, so it begins with 19 blanks where the identity belongs; these are cut
    // off before the text is joined to `id`.
    std::string regulation;  // columns 20 on
    std::string finding;
  };
  const std::string id = "DNODEA11 DNODEC21 1";
  // The last case shows the ratio check: three steps of -50 % give 1 - 1.5 = -0.5, which can't be
  // a ratio. A tap count of 0 counts as missing, and so does a blank one. A missing type alone
  // does not drop an angle regulation.
  const Case cases[] = {
      {record({{21, "1.25"}, {27, "16"}, {30, "3"}, {34, "0.0"}}),
       "READ.UCTE.VALUE_SUBSTITUTED line 10: phase regulation of \"DNODEA11 DNODEC21 1\" has voltage target 0 kV, which "
       "is not positive; the target is dropped"},
      {record({{21, "1.25"}, {30, "3"}}),
       "READ.UCTE.VALUE_SUBSTITUTED line 10: phase regulation of \"DNODEA11 DNODEC21 1\" is incomplete (needs a nonzero "
       "tap count, a tap position, and a voltage step); dropped"},
      {record({{40, "1.0"}, {46, "90.0"}, {52, " 0"}, {55, "1"}}),
       "READ.UCTE.VALUE_SUBSTITUTED line 10: angle regulation of \"DNODEA11 DNODEC21 1\" is incomplete (needs a nonzero "
       "tap count, a tap position, a voltage step, and an angle); dropped"},
      {record({{40, "1.0"}, {46, "90.0"}, {52, " 4"}, {55, "1"}}),
       "READ.UCTE.VALUE_DEFAULTED line 10: angle regulation of \"DNODEA11 DNODEC21 1\" states no type; read as ASYM"},
      {record({{21, "-50.0"}, {27, " 3"}, {30, "  3"}}),
       "READ.UCTE.VALUE_SUBSTITUTED line 10: phase regulation of \"DNODEA11 DNODEC21 1\" at tap 3 with step -50 % gives "
       "a non positive ratio; the ratio is ignored"},
  };
  for (const Case& c : cases) {
    const std::string text = k_nodes + "##T\n" + id + " 0 380.0 220.0\n##R\n" + id + c.regulation.substr(19) + "\n";
    const Read result = read(text);
    ASSERT_TRUE(result.ok()) << result.error();
    // Looks for the one finding instead of comparing the whole list, because the short transformer
    // record brings findings of its own.
    EXPECT_NE(std::find(result.findings.begin(), result.findings.end(), c.finding), result.findings.end())
        << c.regulation << "\n" << ::testing::PrintToString(result.findings);
  }
  // The zero target keeps the phase regulation, in fixed mode.
  const Read zero = read(k_nodes + "##T\n" + id + " 0 380.0 220.0\n##R\n" + id +
                         record({{21, "1.25"}, {27, "16"}, {30, "3"}, {34, "0.0"}}).substr(19) + "\n");
  EXPECT_EQ(zero.tables().branches[0].control->mode, TransformerControlMode::fixed);
  EXPECT_DOUBLE_EQ(zero.tables().branches[0].tap, 1.0375);
}

TEST(UcteReader, SpecialDescriptionsAndExchanges) {
  const std::string text = k_nodes + "##TT\nDNODEA11 DNODEC21 1 first note\nDNODEA11 DNODEB11 1 nobody\n##T\n" +
                           "DNODEA11 DNODEC21 1 0 380.0 220.0       0.5000 40.000\n##TT\nDNODEA11 DNODEC21 1 second\n" +
                           "##E\nDE FR  100.00\nDE NL  abc   \n";
  const Read result = read(text);
  ASSERT_TRUE(result.ok()) << result.error();
  // Both records of the transformer are kept, in text order and with their identity in front,
  // although they come from different blocks.
  EXPECT_EQ(core::json::to_json_text(*result.tables().branches[0].extras.find("ucte_special_description"),
                                     core::json::Layout::compact),
            "[\"DNODEA11 DNODEC21 1 first note\",\"DNODEA11 DNODEC21 1 second\"]");
  // The block finding counts 3 records but names each identity once, here with B before C although
  // the first record names C. An exchange whose amount is not a number is quoted as written and
  // still counted, without failing the read.
  const std::vector<std::string> expected = {
      "READ.UCTE.REFERENCE_DROPPED line 9: ##TT special description names transformer \"DNODEA11 DNODEB11 1\", which "
      "the ##T block does not declare; kept in the retained source only",
      "READ.UCTE.RETAINED_SOURCE_ONLY ##TT block: 3 special transformer description record(s) for \"DNODEA11 DNODEB11 "
      "1\", \"DNODEA11 DNODEC21 1\" have no typed field; they survive in the retained source and in the transformer "
      "extras `ucte_special_description`, which only fresh UCTE output replays",
      "READ.UCTE.RETAINED_SOURCE_ONLY ##E block: 2 scheduled exchange record(s) (DE-FR 100 MW; \"DE NL  abc\") have "
      "no typed field; they survive in the retained source only and no other target carries them",
  };
  EXPECT_EQ(result.findings, expected);
}

TEST(UcteReader, FindingsCarryTheirRecordSpans) {
  FindingCollector context;
  // The cursor says that the text starts at byte 3 of the source, so each expected span is the
  // position in the text plus 3.
  context.source_cursor = SourceCursor{"/input", 3, std::nullopt};
  // The key lines take 15, 4 and 6 bytes, so the node record covers bytes 25 to 33, its line end
  // not included.
  const std::string text = "##C 2007.05.01\n##N\n##ZDE\nDNODEA11\n";
  ASSERT_TRUE(read_ucte(text, std::nullopt, context).ok());
  ASSERT_EQ(context.findings.size(), 1u);
  ASSERT_EQ(context.findings[0].spans.size(), 1u);
  EXPECT_EQ(context.findings[0].spans[0].byte_start(), 25u + 3u);
  EXPECT_EQ(context.findings[0].spans[0].byte_end(), 33u + 3u);
}

// A file written a byte per character reads as windows-1252, with one finding; the spans of later
// findings still point at the file's own bytes.
TEST(UcteReader, TextThatIsNotUtf8ReadsAsLatin1) {
  FindingCollector context;
  context.source_cursor = SourceCursor{"/input", 3, std::nullopt};
  // "DNODEA11 M\xF6nch" takes bytes 25 to 38; the short record "DNODEB11" bytes 40 to 48.
  const std::string text = "##C 2007.05.01\n##N\n##ZDE\nDNODEA11 M\xF6nch\nDNODEB11\n";
  const CaseResult<BalancedNetwork> network = read_ucte(text, std::nullopt, context);
  ASSERT_TRUE(network.ok()) << display_case_error(network.error());
  ASSERT_GE(context.findings.size(), 2u);
  EXPECT_EQ(context.findings[0].code(), "READ.UCTE.VALUE_SUBSTITUTED");
  EXPECT_EQ(context.findings[0].message,
            "text is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 35); read as ISO 8859-1");
  ASSERT_EQ(context.findings[0].spans.size(), 1u);
  EXPECT_EQ(context.findings[0].spans[0].byte_start(), 35u + 3u);
  const core::Diagnostic& last = context.findings.back();
  ASSERT_EQ(last.spans.size(), 1u);
  // The decoded letter takes two bytes instead of one, so in the decoded text the second record
  // starts at 41. The span has to give 40, the position in the bytes as they were passed in.
  EXPECT_EQ(last.spans[0].byte_start(), 40u + 3u);
  EXPECT_EQ(last.spans[0].byte_end(), 48u + 3u);
  // Gives an empty string when the name is absent or not a string, so a missing name fails the
  // comparison instead of stopping the test.
  const auto geographical_name = [](const Bus& bus) {
    const auto name = bus.extras.find("ucte_geographical_name");
    return name && name->is_string() ? std::string(name->as_string()) : std::string();
  };
  EXPECT_EQ(geographical_name(*network.value()->buses.begin()), "M\u00f6nch");
  // 0x80 is the euro sign in windows-1252 (three bytes of UTF-8), not U+0080.
  FindingCollector euro;
  const CaseResult<BalancedNetwork> priced =
      read_ucte("##C 2007.05.01\n##N\n##ZDE\nDNODEA11 \x80uro\n", std::nullopt, euro);
  ASSERT_TRUE(priced.ok());
  EXPECT_EQ(geographical_name(*priced.value()->buses.begin()), "\u20acuro");
}

TEST(UcteReader, ShortTextThatIsNotUtf8ReadsAsItsPaddedForm) {
  // A decoded copy short enough to live inside the string object itself: the text read must be
  // the copy that was returned, whatever its length. Blank lines after it change no message.
  struct Case {
    std::string text;
    std::string error;
  };
  // The first key is quoted with its trailing blank: the decoded letter counts as one character,
  // which makes four.
  const Case cases[] = {
      {"##\xDA ", "line 1: unknown block key \"##\u00da \"; expected ##C, ##N, ##Z, ##L, ##T, ##R, ##TT, or ##E"},
      {"##C \xE9\n", "line 1: revision \"\u00e9\" is not supported; expected ##C 2003.09.01 or ##C 2007.05.01"},
  };
  for (const Case& c : cases) {
    // The 40 line ends make a second, longer form of each text, too long for the in-object storage
    // of common string implementations. Both forms must give the same message.
    for (const std::string& text : {c.text, c.text + std::string(40, '\n')}) {
      const Read result = read(text);
      ASSERT_FALSE(result.ok()) << text.size();
      EXPECT_EQ(result.error(), "UCTE-DEF .uct read error: " + c.error) << text.size();
    }
  }
}

TEST(UcteReader, FixturesOfBothRevisionsReadAlike) {
  const Read old_revision = read(case_reads::fixture_text("ucte", "two_country_2003.uct"));
  const Read new_revision = read(case_reads::fixture_text("ucte", "two_country_2007.uct"));
  ASSERT_TRUE(old_revision.ok()) << old_revision.error();
  ASSERT_TRUE(new_revision.ok()) << new_revision.error();
  const auto& t = new_revision.tables();
  EXPECT_EQ(t.buses.size(), 8u);
  EXPECT_EQ(t.branches.size(), 5u);
  EXPECT_EQ(t.switches.size(), 2u);
  EXPECT_EQ(t.areas.size(), 3u);
  // The bus tables are compared whole, so the choice of revision must not change anything in how
  // nodes are read.
  EXPECT_EQ(old_revision.tables().buses, t.buses);
  // The 2003 fixture states its angle regulation as ASYM, the 2007 one as SYMM.
  EXPECT_NE(old_revision.tables().branches[4].shift, t.branches[4].shift);
}

}  // namespace
}  // namespace kelvane::tx::ucte_reader_tests
