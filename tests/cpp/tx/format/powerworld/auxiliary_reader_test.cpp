// The .aux reader: the five-bus fixture, record merging, field conventions, and the findings of
// what the network does not carry.
#include "tx/format/powerworld/auxiliary_reader.h"
#include "tx/format/powerworld/auxiliary_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/validation/text.h"
#include "support/data_dirs.h"

namespace kelvane::tx {
namespace {

// Opens the file in binary mode, so its line ends reach the reader as stored. A file that cannot
// be opened gives an empty string, not a failure at this point, so the trouble shows up in the
// caller's check of the read.
std::string powerworld_fixture(std::string_view name) {
  std::ifstream in(std::string{KELVANE_TEST_DATA_DIR} + "/powerworld/" + std::string{name}, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Runs one read and holds its outcome. The network starts as a placeholder error, because a
// CaseResult needs some state before the constructor body assigns the real one. Several tests pass
// a temporary string that is gone once the constructor returns, so nothing they check later may
// point into the text. Call net() only after asserting that the network is ok, and keep the Read
// alive while the reference is in use.
struct Read {
  FindingCollector findings;
  CaseResult<BalancedNetwork> network = CaseError{CaseError::FormatRead{"", ""}};
  explicit Read(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
    network = read_powerworld_aux(text, name, findings);
  }
  std::vector<std::string> lines() const { return core::diagnostic_lines(findings.findings); }
  std::string error() const { return network.ok() ? "" : display_case_error(network.error()); }
  const BalancedNetworkTables& net() const { return network.value().tables(); }
};

// A missing key and a value that is not a string both give nullopt, so EXPECT_FALSE on the result
// accepts either. An empty string is a value of its own: FieldConventions expects "" for a blank
// LineCircuit.
std::optional<std::string> extra(const Extras& extras, std::string_view key) {
  const auto value = extras.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string{value->as_string()};
}

// The expected numbers mirror five_bus.aux, so the two must change together. The name passed in
// becomes the network's name; FieldConventions covers the case where none is passed.
TEST(AuxReader, FiveBusFixture) {
  const std::string text = powerworld_fixture("five_bus.aux");
  Read read(text, "given");
  ASSERT_TRUE(read.network.ok()) << read.error();
  const BalancedNetworkTables& net = read.net();
  EXPECT_EQ(net.name, "given");
  EXPECT_EQ(net.base_mva, 100.0);
  EXPECT_EQ(net.source_format, SourceFormat::powerworld);
  ASSERT_EQ(net.buses.size(), 5u);
  EXPECT_EQ(net.buses[0].name, "North Bus");
  EXPECT_EQ(net.buses[0].kind, BusKind::ref);
  EXPECT_EQ(net.buses[1].kind, BusKind::pv);
  EXPECT_EQ(net.buses[2].kind, BusKind::pq);
  ASSERT_TRUE(net.buses[2].location.has_value());  // the row over two lines
  EXPECT_EQ(net.buses[2].location->y, 44.1);
  EXPECT_EQ(net.buses[2].location->x, -93.1);
  EXPECT_FALSE(net.buses[3].location.has_value());
  EXPECT_EQ(extra(net.buses[3].extras, "SubNum"), "30");
  EXPECT_EQ(net.buses[4].area, 2u);
  EXPECT_EQ(net.buses[4].kind, BusKind::pq);  // BusSlack NO from the second Bus section
  ASSERT_TRUE(net.geo.has_value());
  EXPECT_EQ(net.geo->space.kind, CoordinateSpaceKind::geographic);

  ASSERT_EQ(net.loads.size(), 3u);
  EXPECT_EQ(net.loads[0].p, 21.7);
  EXPECT_FALSE(extra(net.loads[0].extras, "LoadID"));  // "1" is its position
  // EXPECT_EQ compares doubles exactly, so the three parts are summed in the grouping the reader
  // must produce; another grouping could round to a different last bit.
  EXPECT_EQ(net.loads[1].p, (80.0 + 10.0) + 4.2);
  EXPECT_EQ(net.loads[1].q, (10.0 + 2.0) + 7.0);
  EXPECT_EQ(extra(net.loads[1].extras, "LoadIMW"), "10");
  // Position is counted from 1 over the whole load list, not per bus. This load is the second, so
  // its "1" differs from its position and has to be kept.
  EXPECT_EQ(extra(net.loads[1].extras, "LoadID"), "1");
  EXPECT_EQ(extra(net.loads[2].extras, "LoadID"), "A, B");
  EXPECT_FALSE(net.loads[2].in_service);

  ASSERT_EQ(net.shunts.size(), 1u);
  EXPECT_EQ(net.shunts[0].bus, 5u);  // by BusName_NomVolt label
  EXPECT_EQ(net.shunts[0].b, 19.0);

  ASSERT_EQ(net.generators.size(), 2u);
  ASSERT_TRUE(net.generators[0].cost.has_value());
  EXPECT_EQ(net.generators[0].cost->coeffs, (std::vector<double>{0.0, 0.0430293, 20.0, 100.0}));
  EXPECT_EQ(net.generators[1].cost->coeffs, (std::vector<double>{0.0, 0.5, 20.0, 100.0}));

  ASSERT_EQ(net.branches.size(), 5u);
  EXPECT_EQ(net.branches[3].tap, 0.978);  // updated by the Transformer section
  // A tap of 0.0 marks a line. A transformer with no tap value reads as 1.0 in FieldConventions,
  // which keeps the two apart.
  EXPECT_EQ(net.branches[0].tap, 0.0);
  EXPECT_TRUE(net.branches[0].extras.empty());
  EXPECT_FALSE(net.branches[4].in_service);

  // The whole list is compared, so an extra finding, a missing one or a change of order fails
  // here: object types come first, then scripts, SUBDATA, unread fields, and rows that match no
  // branch.
  EXPECT_EQ(read.lines(),
            (std::vector<std::string>{
                "READ.POWERWORLD.RETAINED_SOURCE_ONLY: PowerWorld .aux DATA of 3 object types, Area (2 row(s)), "
                "Substation (3 row(s)), Zone (2 row(s)), not modeled in BalancedNetwork; retained only in source "
                "text for same-format writeback",
                "READ.POWERWORLD.RETAINED_SOURCE_ONLY: PowerWorld .aux has 1 SCRIPT section(s), not run and not "
                "modeled in BalancedNetwork; retained only in source text for same-format writeback",
                "READ.POWERWORLD.RETAINED_SOURCE_ONLY: PowerWorld .aux SUBDATA LineLimit has 1 block(s) not modeled "
                "in BalancedNetwork; retained only in source text for same-format writeback",
                "READ.POWERWORLD.RETAINED_SOURCE_ONLY: PowerWorld .aux DATA Bus field(s) busnum_unread not modeled "
                "in BalancedNetwork; retained only in source text for same-format writeback",
                "READ.POWERWORLD.RETAINED_SOURCE_ONLY: PowerWorld .aux DATA Transformer has 1 row(s) matching no "
                "branch, not modeled in BalancedNetwork; retained only in source text for same-format writeback"}));
  // The second generator's GenID "1" is not its position: it is kept, the first one's is not.
  ASSERT_TRUE(net.detailed_connectivity);
  const auto& metadata = net.detailed_connectivity->get().component_metadata;
  // Two generators but one entry: metadata is written just for the generator whose GenID would
  // otherwise be lost. The entry points at it by uid, not by its index in the list.
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0].component.component_type(), "generator");
  EXPECT_EQ(metadata[0].component.local_id(), *net.generators[1].uid);
  const auto kept = metadata[0].properties.find(k_aux_generator_id_property);
  ASSERT_NE(kept, metadata[0].properties.end());
  EXPECT_EQ(kept->second, "1");
}

// One refused text, with the message that must follow the common "PowerWorld .aux read error: "
// prefix.
struct AuxiliaryReaderRefusal {
  const char* text;
  const char* message;
};

class AuxReaderRefusal : public ::testing::TestWithParam<AuxiliaryReaderRefusal> {};

// The full message is compared, so a change of wording in the reader must be carried over to the
// table.
TEST_P(AuxReaderRefusal, FailsWithTheFieldMessage) {
  Read read(GetParam().text);
  ASSERT_FALSE(read.network.ok());
  EXPECT_EQ(read.error(), std::string{"PowerWorld .aux read error: "} + GetParam().message);
}

// The cases pin down what counts as a value. Field names are case-sensitive, so busnum is no key.
// An empty "" is treated as absent, while a quoted blank is a value and fails as a number, which
// leaves three spaces in its message. 4294967296 is 2^32, one above the largest 32-bit id. Ids
// compare as numbers, so 01 repeats 1 within a section. Bus number 0 in a load row counts as no
// key at all.
INSTANTIATE_TEST_SUITE_P(
    Table, AuxReaderRefusal,
    ::testing::Values(
        AuxiliaryReaderRefusal{"SCRIPT {\n Run;\n}\n", "no DATA blocks found"},
        AuxiliaryReaderRefusal{"// nothing\n", "no DATA blocks found"},
        AuxiliaryReaderRefusal{"Bus (busnum) {\n 1\n}\n", "Bus block row missing a numeric BusNum/Number"},
        AuxiliaryReaderRefusal{"Bus (BusNum, Name) {\n \"\" x\n}\n", "Bus block row missing a numeric BusNum/Number"},
        AuxiliaryReaderRefusal{"Bus (BusNum) {\n 2.5\n}\n",
                "field BusNum 2.5 is not a valid bus id (a whole number in 0..=4294967295)"},
        AuxiliaryReaderRefusal{"Bus (BusNum) {\n 4294967296\n}\n",
                "field BusNum 4294967296 is not a valid bus id (a whole number in 0..=4294967295)"},
        AuxiliaryReaderRefusal{"Bus (BusNum) {\n 1\n}\nLoad (BusNum, LoadMW) {\n 1 \" \"\n}\n", "field LoadMW   is not a number"},
        AuxiliaryReaderRefusal{"Bus (BusNum, BusPUVolt) {\n 1 1,5\n}\n", "field BusPUVolt 1,5 is not a number"},
        AuxiliaryReaderRefusal{"Bus (BusNum) {\n 1\n 01\n}\n", "duplicate bus id 1"},
        AuxiliaryReaderRefusal{"Bus (BusNum) {\n 1\n}\nLoad (BusNum, LoadStatus) {\n 1 yes\n}\n",
                "field LoadStatus yes is not a number"},
        AuxiliaryReaderRefusal{"Bus (BusNum) {\n 1\n}\nLoad (BusNum, LoadMW) {\n 0 5\n}\n",
                "row missing a bus key (expected one of BusNum or BusName_NomVolt)"},
        AuxiliaryReaderRefusal{"Bus (BusNum) {\n 1\n}\nLoad (BusName_NomVolt, LoadMW) {\n X 5\n}\n",
                "unknown BusName_NomVolt label X"},
        AuxiliaryReaderRefusal{"Bus (BusNum) {\n 1\n}\nLoad (BusNum, LoadMW) {\n 7 5\n}\n", "load references unknown bus 7"},
        AuxiliaryReaderRefusal{"Bus (BusNum) {\n 1\n}\nBranch (BusNumFrom, LineR) {\n 1 0\n}\n",
                "row missing a bus key (expected one of BusNum:1/BusNumTo or BusName_NomVolt:1)"}));

// The second section lists the buses as 2, 1, so matching by place would swap the voltages; order
// stays that of the first section. The third section has no key field, and its row is counted in a
// finding and skipped. The refusal table shows the other outcome, where a keyless section is the
// only Bus section and the read fails.
TEST(AuxReader, MergesSectionsByKey) {
  Read read(
      "Bus (BusNum, BusName) {\n 1 A\n 2 B\n}\n"
      "Bus (BusNum, BusPUVolt) {\n 2 1.02\n 1 0.99\n}\n"
      "Bus (BusName) {\n Z\n}\n");
  ASSERT_TRUE(read.network.ok()) << read.error();
  ASSERT_EQ(read.net().buses.size(), 2u);
  EXPECT_EQ(read.net().buses[0].name, "A");
  EXPECT_EQ(read.net().buses[0].vm, 0.99);
  EXPECT_EQ(read.net().buses[1].vm, 1.02);
  EXPECT_EQ(read.lines(), (std::vector<std::string>{
                              "READ.POWERWORLD.RETAINED_SOURCE_ONLY: PowerWorld .aux DATA Bus has 1 row(s) in "
                              "sections without a BusNum or Number field, not modeled in BalancedNetwork; retained "
                              "only in source text for same-format writeback"}));
}

// Type names are counted by their exact spelling: the two Area sections add up to 2 + 3 = 5 rows,
// and AREA stays a type of its own. AREA is last in the text but first in the finding, as an
// upper-case R sorts before a lower-case r. A text with DATA but no buses still reads, as an empty
// network.
TEST(AuxReader, RetainedCountsPerTypeAsWritten) {
  Read read("Area (AreaNum) {\n 1\n 2\n}\nArea (AreaNum) {\n 3\n 4\n 5\n}\nAREA (AreaNum) {\n 1\n}\n");
  ASSERT_TRUE(read.network.ok()) << read.error();
  EXPECT_TRUE(read.net().buses.empty());
  const auto lines = read.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("DATA of 2 object types, AREA (1 row(s)), Area (5 row(s)), not modeled"), std::string::npos);
}

// A finding names five object types and counts the rest: 300000 - 5 = 299995. The names are in
// string order, hence T0, T1, T10, T100, T1000 and not T0 to T4. At this size, scanning all
// earlier types for each new one would take about 45 billion comparisons, so the reader's lookup
// by type must not be linear.
TEST(AuxReader, ManyUnmodelledTypesAndBlocksMakeOneFindingEach) {
  std::string text =
      "Bus (BusNum, BusName) {\n 1 A\n<SUBDATA First>\n x\n</SUBDATA>\n 2 B\n<SUBDATA Second>\n x\n</SUBDATA>\n}\n";
  for (std::size_t i = 0; i < 300'000; ++i) text += "T" + std::to_string(i) + " (A) {\n 1\n}\n";
  Read read(text);
  ASSERT_TRUE(read.network.ok()) << read.error();
  EXPECT_EQ(read.net().buses.size(), 2u);
  const auto lines = read.lines();
  ASSERT_EQ(lines.size(), 2u) << lines[0];
  EXPECT_EQ(lines[1],
            "READ.POWERWORLD.RETAINED_SOURCE_ONLY: PowerWorld .aux SUBDATA of 2 names, First (1 block(s)), Second (1 "
            "block(s)), not modeled in BalancedNetwork; retained only in source text for same-format writeback");
  EXPECT_EQ(lines[0],
            "READ.POWERWORLD.RETAINED_SOURCE_ONLY: PowerWorld .aux DATA of 300000 object types, T0 (1 row(s)), T1 (1 "
            "row(s)), T10 (1 row(s)), T100 (1 row(s)), T1000 (1 row(s)) and 299995 more, not modeled in "
            "BalancedNetwork; retained only in source text for same-format writeback");
}

// One text packs many small rules, so each row feeds particular checks below; change a row only
// together with them. Bus id 1.0 is accepted because it is a whole number, unlike the 2.5 in the
// refusal table.
TEST(AuxReader, FieldConventions) {
  Read read(
      "// baseMVA fifty\n"
      "// PowerWorld auxiliary file \xE2\x80\x94 kelvane export: named\n"
      "Bus (BusNum, BusName, Name, BusCat, Latitude, Longitude, Latitude:1) {\n"
      " 1.0 \"\" Alpha PV 91 10 5\n"
      " 2 B \"\" \"\" \"\" \"\" \"\"\n"
      " 3 C \"\" \"\" \"\" \"\" \"\"\n"
      " 4 D \"\" Slack \"\" \"\" \"\"\n"
      "}\n"
      "Load (BusNum, LoadID, LoadMW, LoadZMW) {\n 1 1 \"\" 9\n 2 1 4 0\n}\n"
      "Gen (BusNum, GenID, GenStatus, GenCostModel, GenIOC) {\n"
      " 2 1 Closed PiecewiseLinear 3\n 3 2 Open Cubic 0\n}\n"
      "Branch (BusNum, BusNum:1, LineCircuit, BranchDeviceType, LineTap, LinePhase) {\n"
      " 1 2 1 Line 0.95 0\n 1 2 2 \"Series Cap\" 1 0\n 2 1 \"\" Transformer \"\" 0\n 1 2 7 Transformer 1 5\n"
      " 1 4 1 Line 1 0\n}\n");
  ASSERT_TRUE(read.network.ok()) << read.error();
  const BalancedNetworkTables& net = read.net();
  EXPECT_EQ(net.name, "named");
  // "fifty" is not a number, so the base stays at 100 and the read goes on;
  // BaseMvaAndOpenQuoteFindings shows a numeric comment being taken.
  EXPECT_EQ(net.base_mva, 100.0);
  EXPECT_FALSE(net.buses[0].name.has_value());  // BusName empty decides; Name is not tried
  EXPECT_EQ(net.buses[0].kind, BusKind::pv);
  ASSERT_TRUE(net.buses[0].location.has_value());  // Latitude:1 without Longitude:1 falls back
  EXPECT_EQ(net.buses[0].location->y, 91.0);
  // The coordinate that was not used is kept as text, so the fallback to the plain pair loses
  // nothing.
  EXPECT_EQ(extra(net.buses[0].extras, "Latitude:1"), "5");
  // Latitude 91 lies outside the range of -90 to 90, so the coordinates cannot be called
  // geographic, though the point itself is kept.
  EXPECT_EQ(net.geo->space.kind, CoordinateSpaceKind::unknown);
  EXPECT_EQ(net.buses[1].kind, BusKind::pv);  // hosts an in-service generator
  EXPECT_EQ(net.buses[2].kind, BusKind::pq);  // only an out-of-service one
  EXPECT_EQ(net.loads[0].p, 0.0);             // LoadMW present but empty; ZIP ignored
  EXPECT_FALSE(extra(net.loads[0].extras, "LoadID"));
  EXPECT_EQ(extra(net.loads[1].extras, "LoadID"), "1");
  // Neither a PiecewiseLinear model with a coefficient of 3 nor a Cubic model whose one given
  // coefficient is 0 yields a cost.
  EXPECT_FALSE(net.generators[0].cost.has_value());
  EXPECT_FALSE(net.generators[1].cost.has_value());
  ASSERT_EQ(net.branches.size(), 5u);
  EXPECT_EQ(net.branches[0].tap, 0.0);  // a line keeps no tap
  EXPECT_TRUE(net.branches[0].extras.empty());
  EXPECT_EQ(extra(net.branches[1].extras, "BranchDeviceType"), "Series Cap");
  // Circuit 2 stands on the second branch and is dropped as implied, in the way a LoadID equal to
  // its position is; the 7 on the fourth branch is kept.
  EXPECT_FALSE(extra(net.branches[1].extras, "LineCircuit"));
  EXPECT_EQ(net.branches[2].tap, 1.0);  // a transformer without a tap value
  // A blank circuit is stored as an empty string, which differs from no entry, the sign of an
  // implied circuit.
  EXPECT_EQ(extra(net.branches[2].extras, "LineCircuit"), "");
  EXPECT_EQ(extra(net.branches[3].extras, "LineCircuit"), "7");
  EXPECT_FALSE(extra(net.branches[3].extras, "BranchDeviceType"));
}

TEST(AuxReader, BaseMvaAndOpenQuoteFindings) {
  Read read("// baseMVA 50\nBus (BusNum, BusName) {\n 1 \"open\n 2 ok\n}\nBus (BusNum, BusName) {\n 3 \"x\n}\n");
  ASSERT_TRUE(read.network.ok()) << read.error();
  EXPECT_EQ(read.net().base_mva, 50.0);
  EXPECT_EQ(read.net().buses[0].name, "open");
  EXPECT_EQ(read.lines(),
            (std::vector<std::string>{
                "READ.POWERWORLD.SOURCE_MALFORMED: line 3: a double quote left open in a value line of PowerWorld "
                ".aux DATA Bus runs to the end of the line",
                "READ.POWERWORLD.SOURCE_MALFORMED: line 7: a double quote left open in a value line of PowerWorld "
                ".aux DATA Bus runs to the end of the line"}));
}

// Twelve unknown fields, Fa to Fl, give ten names and "2 more"; the limit differs from the five
// used for object types. Header and row grow together, because a row must have as many values as
// there are declared fields.
TEST(AuxReader, UnmappedFieldsListTenNames) {
  std::string header = "Bus (BusNum";
  std::string row = " 1";
  for (char c = 'a'; c <= 'l'; ++c) {
    header += std::string{", F"} + c;
    row += " 0";
  }
  Read read(header + ") {\n" + row + "\n}\n");
  ASSERT_TRUE(read.network.ok()) << read.error();
  ASSERT_EQ(read.lines().size(), 1u);
  EXPECT_NE(read.lines()[0].find("DATA Bus field(s) Fa, Fb, Fc, Fd, Fe, Ff, Fg, Fh, Fi, Fj and 2 more not modeled"),
            std::string::npos);
}

// A bus kind the file states is kept; a bus without one is PV when an in-service machine with its
// AVR on stands at it.
TEST(AuxReader, BusKindsStatedAreKeptAndMachinesWithTheirAvrOffPromoteNothing) {
  // category and avr carry their own quotes, since they are pasted into the text as they are; kind
  // and regulating are the expected results.
  struct Case {
    std::string_view category;
    std::string_view avr;
    BusKind kind;
    bool regulating;
  };
  // The regulating flag follows the AVR value alone: an empty one counts as on, and NO is matched
  // in either case. The kind follows the category when there is one, so PV stays with the AVR off.
  // "PQ (Gens at Var Limit)" reads as PV although it begins with PQ.
  const std::vector<Case> cases = {
      {"\"PQ\"", "\"YES\"", BusKind::pq, true},     {"\"PQ\"", "\"NO\"", BusKind::pq, false},
      {"\"\"", "\"YES\"", BusKind::pv, true},       {"\"\"", "\"no\"", BusKind::pq, false},
      {"\"\"", "\"\"", BusKind::pv, true},          {"\"PV\"", "\"NO\"", BusKind::pv, false},
      {"\"Slack\"", "\"NO\"", BusKind::ref, false}, {"\"PQ (Gens at Var Limit)\"", "\"YES\"", BusKind::pv, true},
  };
  std::string buses = "DATA (Bus, [BusNum, BusCat])\n{\n";
  std::string gens = "DATA (Gen, [BusNum, GenID, GenAVRAble])\n{\n";
  // Every bus joined to the Slack bus 7, so that no island is left without a reference.
  std::string branches = "DATA (Branch, [BusNum, BusNum:1, LineX])\n{\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    buses += core::str_cat("  ", i + 1, " ", cases[i].category, "\n");
    gens += core::str_cat("  ", i + 1, " \"1\" ", cases[i].avr, "\n");
    // The literal 7 is the place of the Slack case, counted from 1. If the cases are reordered,
    // this test and the branch target must change too. Skipping it avoids a branch from bus 7 to
    // itself.
    if (i + 1 != 7) branches += core::str_cat("  ", i + 1, " 7 0.1\n");
  }
  Read read(buses + "}\n" + gens + "}\n" + branches + "}\n");
  ASSERT_TRUE(read.network.ok()) << read.error();
  // The message is evaluated only when the check fails, which means there is at least one line for
  // front() to return.
  EXPECT_TRUE(read.lines().empty()) << read.lines().front();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(read.net().buses.get()[i].kind, cases[i].kind) << i;
    EXPECT_EQ(read.net().generators.get()[i].voltage_regulation_on, cases[i].regulating) << i;
  }
}

// Calls the promotion step directly on default buses and generators. Bus 1 turns PV through its
// in-service machine, and bus 2 stays PQ as its only machine is out of service. The reference and
// isolated buses keep their kind although each has a machine in service, so promotion may touch PQ
// buses only.
TEST(AuxReader, PromoteGeneratorBuses) {
  std::vector<Bus> buses(4);
  for (std::size_t i = 0; i < 4; ++i) buses[i].id = i + 1;
  buses[2].kind = BusKind::ref;
  buses[3].kind = BusKind::isolated;
  std::vector<Generator> generators(4);
  generators[0].bus = 1;
  generators[1].bus = 2;
  generators[1].in_service = false;
  generators[2].bus = 3;
  generators[3].bus = 4;
  promote_generator_buses(buses, generators);
  EXPECT_EQ(buses[0].kind, BusKind::pv);
  EXPECT_EQ(buses[1].kind, BusKind::pq);
  EXPECT_EQ(buses[2].kind, BusKind::ref);
  EXPECT_EQ(buses[3].kind, BusKind::isolated);
}

}  // namespace
}  // namespace kelvane::tx
