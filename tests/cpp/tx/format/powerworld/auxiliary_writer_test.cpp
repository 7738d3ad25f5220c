// The .aux writer: the block layout byte for byte, value forms, identifier claims and findings,
// and read-back through the .aux reader.
#include "tx/format/powerworld/auxiliary_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/writer.h"
#include "tx/format/powerworld/auxiliary_reader.h"
#include "tx/support/network_fixtures.h"
#include "support/non_finite.h"

namespace kelvane::tx::powerworld_auxiliary_writer_tests {
namespace {

using fixtures::bus;

using kelvane::testing::k_inf;

// Builds small networks in memory, writes them with write_powerworld_aux and compares the text,
// its blocks and its findings exactly. powerworld_network_of wraps record lists into a network,
// block_rows cuts one DATA block out of the written text, and powerworld_finding_lines turns the
// diagnostics into comparable lines. Three of the tests then pass the text to read_powerworld_aux,
// to show that records stay apart and flags survive. The expected strings pin column order, number
// format and finding order, so a change in any of these in the writer shows up here.
std::vector<std::string> powerworld_finding_lines(const CaseText& written) { return core::diagnostic_lines(written.diagnostics); }

// Every value is stored as a JSON string, so an ID such as "1" reaches the writer as text and not
// as a number. Each key has to be given to the builder before its value.
Extras text_extras(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  core::json::TreeBuilder builder;
  builder.begin_object();
  for (const auto& [key, value] : entries) {
    builder.key(key);
    builder.string_value(value);
  }
  builder.end_object();
  return Extras(builder.finish());
}

// Tables without a parameter here, such as shunts and switches, stay as new_balanced_network
// leaves them; tests that need them set them through body_mut afterwards. The name "case9" appears
// in the first line of the written text.
BalancedNetwork powerworld_network_of(std::vector<Bus> buses, std::vector<Generator> generators = {},
                           std::vector<Branch> branches = {}, std::vector<Load> loads = {}) {
  BalancedNetwork network = new_balanced_network("case9");
  BalancedNetworkTables& body = network.body_mut();
  body.buses = SharedList<Bus>(std::move(buses));
  body.generators = SharedList<Generator>(std::move(generators));
  body.branches = SharedList<Branch>(std::move(branches));
  body.loads = SharedList<Load>(std::move(loads));
  return network;
}

// Returns the lines between the braces of one block, with their two leading spaces kept. The block
// must be present in the text. The comma in the search text ends the type name, so a longer type
// that begins the same way does not match.
std::vector<std::string> block_rows(const std::string& text, std::string_view type) {
  std::vector<std::string> rows;
  const std::size_t start = text.find(std::string{"DATA ("} + std::string{type} + ",");
  // The search starts at the block's own header because every block has the same opening brace;
  // adding 2 steps over the brace and its line break to the first row.
  std::size_t at = text.find("{\n", start) + 2;
  // The closing brace is looked for at the start of a line, so a brace inside a quoted value would
  // not end the block. An empty block has it straight away and gives no rows.
  while (text.compare(at, 2, "}\n") != 0) {
    const std::size_t end = text.find('\n', at);
    rows.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return rows;
}

// Load, Shunt and Branch have no records, yet their headers and empty braces are still expected.
// No coordinate, AVR or cost columns appear, because no bus is located, the one machine regulates
// at the reference bus and it has no cost curve.
TEST(AuxWriter, ExampleLayoutByteForByte) {
  Bus alpha = bus(1, BusKind::ref);
  alpha.name = "Alpha";
  alpha.base_kv = 345;
  Bus second = bus(2);
  second.base_kv = 345;
  second.vm = 0.987;
  second.va = -2.5;
  Generator generator;
  generator.bus = 1;
  generator.pg = 71.6;
  generator.qg = 27;
  generator.pmax = 250;
  generator.pmin = 10;
  generator.qmax = 300;
  generator.qmin = -300;
  generator.vg = 1.04;
  const CaseText written = write_powerworld_aux(powerworld_network_of({alpha, second}, {generator}));
  EXPECT_EQ(written.text,
            "// PowerWorld auxiliary file \xE2\x80\x94 kelvane export: case9\n"
            "// baseMVA 100\n"
            "\n"
            "DATA (Bus, [BusNum, BusName, BusNomVolt, BusPUVolt, BusAngle, AreaNum, ZoneNum, BusVMax, BusVMin, "
            "BusCat])\n"
            "{\n"
            "  1 \"Alpha\" 345 1 0 1 1 1.1 0.9 \"Slack\"\n"
            "  2 \"\" 345 0.987 -2.5 1 1 1.1 0.9 \"PQ\"\n"
            "}\n"
            "\n"
            "DATA (Load, [BusNum, LoadID, LoadMW, LoadMVR, LoadStatus])\n"
            "{\n"
            "}\n"
            "\n"
            "DATA (Shunt, [BusNum, ShuntID, ShuntMW, ShuntMVR, ShuntStatus])\n"
            "{\n"
            "}\n"
            "\n"
            "DATA (Gen, [BusNum, GenID, GenMW, GenMVR, GenMWMax, GenMWMin, GenMVRMax, GenMVRMin, GenVoltSet, "
            "GenMVABase, GenStatus])\n"
            "{\n"
            "  1 \"1\" 71.6 27 250 10 300 -300 1.04 100 \"Closed\"\n"
            "}\n"
            "\n"
            "DATA (Branch, [BusNum, BusNum:1, LineCircuit, LineR, LineX, LineC, LineAMVA, LineBMVA, LineCMVA, "
            "LineXFRatio, LinePhase, LineStatus, BranchDeviceType])\n"
            "{\n"
            "}\n"
            "\n");
  // The unnamed second bus is written as an empty quoted name, which counts as no loss and gives
  // no finding.
  EXPECT_TRUE(written.diagnostics.empty());
}

// One record that needs optional columns adds them to its whole block: bus 2 has no location but
// gets two empty strings, and the generator without a cost gets zero coefficients.
TEST(AuxWriter, CoordinatesCostsAndSentinels) {
  Bus located = bus(1);
  // The pair is written in the opposite order, 44.25 before -93.5. As -93.5 is beyond 90 degrees
  // it can only be a longitude, so a swap would be plain to see.
  located.location = Location{-93.5, 44.25, std::nullopt};
  Bus quoted = bus(2);
  quoted.name = "a\"b";
  Generator cubic;
  cubic.bus = 1;
  // Coefficients run from the highest power down: 1.5 P² + 2 P + 3. The row runs from the constant
  // up, so it ends in 3 2 1.5 0, and the added cubic zero is why the curve is reported as read
  // back with four coefficients.
  cubic.cost = GenCost{2, 0, 0, 3, {1.5, 2, 3}};
  Generator plain;
  plain.bus = 2;
  Generator quintic;
  quintic.bus = 2;
  // Five coefficients reach the fourth power. The row keeps the lowest four, reversed to 1 2 3 4,
  // and the leading 9 is lost, which the truncation finding counts.
  quintic.cost = GenCost{2, 0, 0, 5, {9, 4, 3, 2, 1}};
  Branch inf_branch = fixtures::branch(1, 2);
  // Infinity is written as 10000000000 and the NaN reactance below as 0; both are covered by one
  // finding without a count.
  inf_branch.r = k_inf;
  inf_branch.x = std::nan("");
  Branch shifted = fixtures::branch(1, 2);
  // A phase shift alone makes the branch a transformer: no tap is set here, and the row still
  // states ratio 1 and "Transformer".
  shifted.shift = 30;
  // Circuits are numbered per ordered pair of buses. This branch runs from 2 to 1, so it gets
  // circuit 1 although the pair 1 to 2 already holds 1 and 2.
  Branch reverse = fixtures::branch(2, 1);
  reverse.tap = 0.98;
  const CaseText written =
      write_powerworld_aux(powerworld_network_of({located, quoted}, {cubic, plain, quintic}, {inf_branch, shifted, reverse}));
  EXPECT_EQ(block_rows(written.text, "Bus"),
            (std::vector<std::string>{"  1 \"\" 0 1 0 1 1 1.1 0.9 \"PQ\" 44.25 -93.5",
                                      "  2 \"a b\" 0 1 0 1 1 1.1 0.9 \"PQ\" \"\" \"\""}));
  // The default ID is the generator's place in the network's list, not a count at its bus: the two
  // machines at bus 2 are "2" and "3", though "1" is free there.
  EXPECT_EQ(block_rows(written.text, "Gen"),
            (std::vector<std::string>{"  1 \"1\" 0 0 0 0 0 0 1 100 \"Closed\" \"NO\" \"Cubic\" 1 3 2 1.5 0",
                                      "  2 \"2\" 0 0 0 0 0 0 1 100 \"Closed\" \"NO\" \"Cubic\" 1 0 0 0 0",
                                      "  2 \"3\" 0 0 0 0 0 0 1 100 \"Closed\" \"NO\" \"Cubic\" 1 1 2 3 4"}));
  EXPECT_EQ(block_rows(written.text, "Branch"),
            (std::vector<std::string>{"  1 2 \"1\" 10000000000 0 0 0 0 0 1 0 \"Closed\" \"Line\"",
                                      "  1 2 \"2\" 0.01 0.1 0 0 0 0 1 30 \"Closed\" \"Transformer\"",
                                      "  2 1 \"1\" 0.01 0.1 0 0 0 0 0.98 0 \"Closed\" \"Transformer\""}));
  // The generator without a cost curve is in neither cost count, so each of the two findings
  // states 1.
  EXPECT_EQ(powerworld_finding_lines(written),
            (std::vector<std::string>{
                "EMIT.POWERWORLD.VALUE_TRUNCATED: 1 generator cost curve(s) truncated to a cubic: a PowerWorld .aux "
                "Gen row states GenFixedCost, GenIOB, GenIOC, and GenIOD and no higher power of MW",
                "EMIT.POWERWORLD.VALUE_DEFAULTED: 1 generator cost curve(s) read back as four coefficients: a "
                "PowerWorld .aux Gen row states GenFixedCost, GenIOB, GenIOC, and GenIOD and no coefficient count, "
                "so a shorter curve returns padded with leading zeros",
                "EMIT.POWERWORLD.NOT_A_NUMBER: non-finite values written as ±1e10 sentinels",
                "EMIT.POWERWORLD.VALUE_SUBSTITUTED: 1 bus name(s) contained a double quote that would corrupt a "
                "PowerWorld value; replaced with spaces"}));
}

// A machine on a PQ bus (or one that does not regulate on a PV bus) is written with its AVR off, so
// that PowerWorld holds its reactive power; the read keeps every bus kind and each flag, and a
// second write of the read is the first.
TEST(AuxWriter, MachinesThatHoldNoVoltageAreWrittenWithTheirAvrOff) {
  // avr is both the text expected at the end of the Gen row and, as YES or NO, the regulation flag
  // expected after the read.
  struct Case {
    BusKind kind;
    bool regulating;
    std::string_view avr;
  };
  // The order matters: case i becomes bus i + 1, the first case must be the reference that the
  // branches start from, and the first two must both write YES for the last check of the test.
  const std::vector<Case> cases = {
      {BusKind::ref, true, "YES"}, {BusKind::pv, true, "YES"}, {BusKind::pv, false, "NO"},
      {BusKind::pq, true, "NO"},   {BusKind::pq, false, "NO"}, {BusKind::isolated, true, "YES"},
  };
  std::vector<Bus> buses;
  std::vector<Generator> generators;
  // Every bus joined to the reference bus 1, so that no island reads back without a reference.
  std::vector<Branch> branches;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    buses.push_back(bus(i + 1, cases[i].kind));
    Generator generator;
    generator.bus = i + 1;
    generator.voltage_regulation_on = cases[i].regulating;
    generators.push_back(generator);
    if (i == 0) continue;
    Branch branch;
    branch.from = 1;
    branch.to = i + 1;
    branch.x = 0.1;
    branches.push_back(branch);
  }
  const CaseText written = write_powerworld_aux(powerworld_network_of(buses, generators, branches));
  // The column is added to the whole block as soon as one machine needs NO, and it stands last,
  // which the ends_with check below relies on.
  EXPECT_NE(written.text.find("GenMVABase, GenStatus, GenAVRAble])"), std::string::npos);
  const std::vector<std::string> rows = block_rows(written.text, "Gen");
  ASSERT_EQ(rows.size(), cases.size());
  FindingCollector findings;
  const CaseResult<BalancedNetwork> back = read_powerworld_aux(written.text, std::nullopt, findings);
  ASSERT_TRUE(back.ok());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(rows[i].ends_with(std::string{"\"Closed\" \""} + std::string{cases[i].avr} + "\"")) << rows[i];
    EXPECT_EQ(back.value()->buses.get()[i].kind, cases[i].kind) << i;
    // The flag is compared with avr and not with regulating: the machine on a PQ bus that was set
    // to regulate reads back as not regulating.
    EXPECT_EQ(back.value()->generators.get()[i].voltage_regulation_on, cases[i].avr == "YES") << i;
  }
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(findings.findings.empty()) << core::diagnostic_lines(findings.findings).front();
  EXPECT_EQ(write_powerworld_aux(back.value()).text, written.text);
  // Every machine holding a voltage: no AVR column at all.
  generators.erase(generators.begin() + 2, generators.end());
  buses.erase(buses.begin() + 2, buses.end());
  EXPECT_EQ(write_powerworld_aux(powerworld_network_of(buses, generators)).text.find("GenAVRAble"), std::string::npos);
}

TEST(AuxWriter, IdentifiersStayUniqueAndClean) {
  std::vector<Load> loads;
  // The second argument comes back as LoadMW, 1 to 5 in this test, so each row can be traced to
  // its load whatever ID it was given.
  loads.push_back(fixtures::load(5, 1));
  loads.push_back(fixtures::load(5, 2));
  loads.back().extras = text_extras({{"LoadID", "1"}});  // taken later by nobody: extras first
  loads.push_back(fixtures::load(5, 3));
  loads.back().extras = text_extras({{"LoadID", " 1 "}});  // collides with the second once trimmed
  loads.push_back(fixtures::load(6, 4));
  // The line break and the quote each become a space, and the trailing one is kept: "x y ".
  loads.back().extras = text_extras({{"LoadID", "x\ny\""}});
  loads.push_back(fixtures::load(6, 5));
  // Load 3 at bus 5 also ends up as "3". IDs need to be unique only within a bus, so this claim
  // stands.
  loads.back().extras = text_extras({{"LoadID", "3"}});  // a number as text
  std::vector<Branch> branches{fixtures::branch(5, 6), fixtures::branch(5, 6), fixtures::branch(5, 6)};
  // The first branch claims circuit 2, so the two without a claim get 1 and 3.
  branches[0].extras = text_extras({{"LineCircuit", "2"}});
  branches[2].extras = text_extras({{"BranchDeviceType", "Series\rCap"}});
  const CaseText written = write_powerworld_aux(powerworld_network_of({bus(5), bus(6)}, {}, branches, loads));
  EXPECT_EQ(block_rows(written.text, "Load"),
            (std::vector<std::string>{"  5 \"2\" 1 0 \"Closed\"", "  5 \"1\" 2 0 \"Closed\"",
                                      "  5 \"3\" 3 0 \"Closed\"", "  6 \"x y \" 4 0 \"Closed\"",
                                      "  6 \"3\" 5 0 \"Closed\""}));
  EXPECT_EQ(block_rows(written.text, "Branch"),
            (std::vector<std::string>{"  5 6 \"2\" 0.01 0.1 0 0 0 0 1 0 \"Closed\" \"Line\"",
                                      "  5 6 \"1\" 0.01 0.1 0 0 0 0 1 0 \"Closed\" \"Line\"",
                                      "  5 6 \"3\" 0.01 0.1 0 0 0 0 1 0 \"Closed\" \"Series Cap\""}));
  const auto lines = powerworld_finding_lines(written);
  // The first finding counts the load ID with a line break and the device type with a carriage
  // return. The second counts the " 1 " claim alone: the first load also gives way to a claimed
  // "1", but it had no text from extras to lose.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "EMIT.POWERWORLD.VALUE_SUBSTITUTED: 2 identifier, circuit or device type text(s) from extras contained "
            "a double quote or line break that would corrupt a PowerWorld value; replaced with spaces");
  EXPECT_EQ(lines[1],
            "EMIT.POWERWORLD.VALUE_SUBSTITUTED: 1 identifier or circuit text(s) from extras were already taken at "
            "their bus or bus pair, where the PowerWorld .aux reader would merge the two records; written as the "
            "first free number");
  // Every load and branch reads back as its own record.
  FindingCollector findings;
  auto back = read_powerworld_aux(written.text, std::nullopt, findings);
  ASSERT_TRUE(back.ok()) << display_case_error(back.error());
  // Two loads with the same bus and ID would be merged by the reader, so a full count shows that
  // the IDs were kept apart.
  EXPECT_EQ(back.value()->loads.size(), 5u);
  EXPECT_EQ(back.value()->branches.size(), 3u);
}

// The susceptance both ends share is LineC; the rest stands at its end as a fixed shunt, the from
// end's inside the tap. A shunt ID taken at the bus is not claimed again.
TEST(AuxWriter, UnevenEndAdmittancesAreWrittenAsFixedShunts) {
  std::vector<Branch> branches{fixtures::branch(1, 2), fixtures::branch(2, 1), fixtures::branch(1, 2)};
  branches[0].tap = 1.25;
  // The fields are conductance and susceptance at the from end, then at the to end. The ends share
  // 0.05, so LineC is 0.1. The from end keeps 0.01 and 0.15, which divided by 1.25² and multiplied
  // by 100 give the shunt 0.64 and 9.6 at bus 1.
  branches[0].charging = BranchCharging{0.01, 0.2, 0.0, 0.05};
  // The shared 0.03 gives LineC 0.06. The rest is at the to end, again bus 1: 0.002 becomes 0.2,
  // and 0.04 - 0.03 becomes 1.0000000000000002, the rounding of doubles written out in full.
  branches[1].charging = BranchCharging{0.0, 0.03, 0.002, 0.04};
  branches[2].charging = BranchCharging{0.0, 0.03, 0.0, 0.04};
  // An open branch gets no fixed shunts: its two susceptances are summed into LineC 0.07.
  branches[2].in_service = false;
  BalancedNetwork network = powerworld_network_of({bus(1), bus(2)}, {}, branches);
  Shunt held;
  held.bus = 1;
  held.b = 7.0;
  // The held shunt keeps "2" at bus 1, so the two added there take "1" and "3".
  held.extras = text_extras({{"ShuntID", "2"}});
  network.body_mut().shunts = SharedList<Shunt>({held});
  const CaseText written = write_powerworld_aux(network);
  EXPECT_EQ(block_rows(written.text, "Shunt"),
            (std::vector<std::string>{"  1 \"2\" 0 7 \"Closed\"", "  1 \"1\" 0.64 9.6 \"Closed\"",
                                      "  1 \"3\" 0.2 1.0000000000000002 \"Closed\""}));
  const std::vector<std::string> rows = block_rows(written.text, "Branch");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "  1 2 \"1\" 0.01 0.1 0.1 0 0 0 1.25 0 \"Closed\" \"Transformer\"");
  EXPECT_EQ(rows[1], "  2 1 \"1\" 0.01 0.1 0.06 0 0 0 1 0 \"Closed\" \"Line\"");
  EXPECT_EQ(rows[2], "  1 2 \"2\" 0.01 0.1 0.07 0 0 0 1 0 \"Open\" \"Line\"");  // out of service: collapsed
  EXPECT_EQ(powerworld_finding_lines(written),
            (std::vector<std::string>{
                "EMIT.POWERWORLD.VALUE_SUBSTITUTED: 2 branch(es) with terminal conductance or uneven terminal "
                "charging written with the susceptance their ends share as LineC and the rest as 2 fixed shunt(s) "
                "at their end buses: a PowerWorld .aux Branch row states one LineC, split evenly, and no terminal "
                "conductance (admittance matrix kept)",
                "EMIT.POWERWORLD.VALUE_COLLAPSED: 1 branch terminal admittance record(s) collapsed to total "
                "susceptance: a PowerWorld .aux Branch row states one LineC and no terminal conductance"}));
  FindingCollector findings;
  auto back = read_powerworld_aux(written.text, std::nullopt, findings);
  ASSERT_TRUE(back.ok()) << display_case_error(back.error());
  // The held shunt and the two added ones all stand at bus 1; three records show that none were
  // merged on reading.
  EXPECT_EQ(back.value()->shunts.size(), 3u);
}

TEST(AuxWriter, DroppedRecordsAndExtras) {
  BalancedNetwork network = powerworld_network_of({bus(1), bus(2)});
  BalancedNetworkTables& body = network.body_mut();
  body.switches = SharedList<Switch>({Switch{}, Switch{}});
  body.static_var_compensators = SharedList<StaticVarCompensator>({StaticVarCompensator{}});
  std::vector<Bus> buses = body.buses.get();
  // Eight of the nine keys are reported, six by name and two as a number. LoadID is left out of
  // the finding because an .aux record type does have that field, even though a bus does not.
  buses[0].extras = text_extras({{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}, {"e", "1"}, {"f", "1"},
                                 {"g", "1"}, {"h", "1"}, {"LoadID", "1"}});
  buses[1].evhi = 1.2;
  body.buses = SharedList<Bus>(std::move(buses));
  const auto lines = powerworld_finding_lines(write_powerworld_aux(network));
  // The findings do not follow the order in which the tables were filled: compensators come before
  // switches.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "EMIT.POWERWORLD.FIELD_DROPPED: emergency voltage band(s) (EVHI/EVLO) dropped: a PowerWorld "
                       ".aux Bus row states one BusVMax/BusVMin pair",
                       "EMIT.POWERWORLD.RECORD_DROPPED: 1 static var compensator(s) dropped: a PowerWorld .aux file "
                       "written here has no block for them",
                       "EMIT.POWERWORLD.RECORD_DROPPED: 2 switch(es) dropped: a PowerWorld .aux file written here has "
                       "no block for them",
                       "EMIT.POWERWORLD.EXTRAS_DROPPED: 1 element(s) state field(s) `a`, `b`, `c`, `d`, `e`, `f` and 2 "
                       "more that no PowerWorld .aux record holds; dropped"}));
}

}  // namespace
}  // namespace kelvane::tx::powerworld_auxiliary_writer_tests
