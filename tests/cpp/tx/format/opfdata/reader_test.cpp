// Tests of the OPFData JSON document reading and the network reader.
#include "tx/format/opfdata/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "tx/format/opfdata/document.h"

namespace kelvane::tx::opfdata_reader_tests {
namespace {

// Checks OPFData reading at two levels, the schema parse on its own and the full read into network
// tables, mostly by changing one spot of a complete document and comparing the refusal text. A
// fixture is loaded as raw bytes, edited() swaps a fragment in it, and the text then goes to
// schema_error() for the parse or to read() for tables, solution and findings. Both report success
// as an empty error string. The edits depend on the exact spelling and layout of three_bus.json,
// so reformatting that fixture breaks the cases built on it.
std::string fixture(std::string_view name) {
  std::ifstream in{std::string{KELVANE_TEST_DATA_DIR} + "/opfdata/" + std::string{name}, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A complete document with `replace` substituted for the first occurrence of `find`.
std::string edited(std::string_view find, std::string_view replace) {
  // The search text must match the fixture byte for byte, indentation and line breaks included. A
  // fragment that is absent is reported, and the guard then skips the replacement, because
  // std::string::replace throws for a start of npos.
  std::string text = fixture("three_bus.json");
  const std::size_t at = text.find(find);
  EXPECT_NE(at, std::string::npos) << find;
  if (at != std::string::npos) text.replace(at, find.size(), replace);
  return text;
}

// Holds a read's outcome beside its findings as plain text, so a test can compare both after the
// collector is gone. error() is empty after a successful read, which makes an equality check on a
// refusal fail if the read went through.
struct Read {
  CaseResult<OpfdataRead> read;
  std::vector<std::string> findings;
  std::string error() const { return read.ok() ? std::string{} : display_case_error(read.error()); }
};

Read read(const std::string& text) {
  FindingCollector context;
  CaseResult<OpfdataRead> result = read_opfdata(text, std::nullopt, context);
  std::vector<std::string> lines;
  // Code and message are joined by one blank, the form in which the expected findings below are
  // written.
  for (const core::Diagnostic& d : context.findings) lines.push_back(std::string{d.code()} + " " + d.message);
  return Read{std::move(result), std::move(lines)};
}

std::string schema_error(std::string_view text) {
  const auto parsed = opfdata::parse_opfdata_document(text);
  return parsed.ok() ? std::string{} : parsed.error().text();
}

struct DocumentCase {
  std::string text;
  std::string prefix;  // the refusal starts with this text
};

class OpfdataDocumentRefusal : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(OpfdataDocumentRefusal, IsWordedAndPositioned) {
  const std::string error = schema_error(GetParam().text);
  // Compares just the leading part, so a case need not spell out the position; the next check asks
  // merely that one is given. An accepted document yields an empty error and fails both.
  EXPECT_EQ(error.substr(0, GetParam().prefix.size()), GetParam().prefix) << error;
  EXPECT_NE(error.find(" at line "), std::string::npos) << error;
}

// The `Grid` case shows that names are case-sensitive: the member is passed over and `grid` is
// still missing. A row that is too short is refused by its length (10 of 11), while a bus row with
// a fifth value is refused as trailing characters. In the last case the outer object plus 127
// arrays make 128 levels, one more than is accepted, and 1e400 lies beyond the largest double,
// about 1.8e308.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpfdataDocumentRefusal,
    ::testing::Values(
        DocumentCase{"{}", "missing field `grid`"},
        DocumentCase{"{\"Grid\": {}}", "missing field `grid`"},
        DocumentCase{"{\"grid\": []}", "invalid type: sequence, expected struct Grid"},
        DocumentCase{"{\"grid\": {\"nodes\": {\"bus\": [], \"generator\": []}}}", "missing field `load`"},
        DocumentCase{edited("[100.0, 0.5, 0.0, 3.0, 0.0, -3.0, 3.0, 1.01, 850.0, 120.0, 600.0]",
                            "[100.0, 0.5, 0.0, 3.0, 0.0, -3.0, 3.0, 1.01, 850.0, 120.0]"),
                     "invalid length 10, expected an array of length 11"},
        DocumentCase{edited("[230.0, 2.0, 0.94, 1.06]", "[230.0, 2.0, 0.94, 1.06, 5]"), "trailing characters"},
        DocumentCase{edited("[[2.2, 0.7]]", "[[2.2, 0.7,]]"), "trailing comma"},
        DocumentCase{edited("\"senders\": [0]", "\"senders\": [-1]"), "invalid value: integer `-1`, expected usize"},
        DocumentCase{edited("\"senders\": [0]", "\"senders\": [2.0]"),
                     "invalid type: floating point `2.0`, expected usize"},
        DocumentCase{edited("{\"objective\": 4615.0}", "{\"objective\": null}"), "invalid type: null, expected f64"},
        DocumentCase{edited("{\"objective\": 4615.0}", "{\"objective\": 1e400}"), "number out of range"},
        DocumentCase{edited("{\"objective\": 4615.0}", "{\"objective\": 1, \"objective\": 1}"),
                     "duplicate field `objective`"},
        DocumentCase{fixture("three_bus.json") + " {}", "trailing characters"},
        DocumentCase{"{\"x\": " + std::string(127, '[') + std::string(127, ']') + "}", "recursion limit exceeded"}));

TEST(OpfdataDocument, AcceptsUndefinedMembersNestedToTheLimitAndTheLaterOfTwo) {
  // The outer object plus 126 arrays is 127 levels, the deepest nesting accepted; one more bracket
  // gives the recursion refusal above.
  const std::string text = edited("\"metadata\": {", "\"x\": " + std::string(126, '[') + std::string(126, ']') +
                                                       ", \"y\": 1, \"y\": 2, \"metadata\": {");
  const auto parsed = opfdata::parse_opfdata_document(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  // Three members were inserted but two are held, since the second `y` replaces the first. A
  // repeated member of the schema, such as `objective`, is refused instead.
  ASSERT_EQ(parsed.value().other_members.size(), 2u);
  EXPECT_EQ(parsed.value().other_members.at("y").root().as_number().as_double(), 2.0);
}

TEST(OpfdataReader, ThreeBusSnapshotMapsEveryTable) {
  const Read r = read(fixture("three_bus.json"));
  ASSERT_TRUE(r.read.ok()) << r.error();
  const BalancedNetworkTables& t = r.read.value().network.tables();
  const double deg = 180.0 / std::numbers::pi;
  EXPECT_EQ(t.name, "opfdata");
  EXPECT_EQ(t.source_format, SourceFormat::opfdata_json);
  ASSERT_EQ(t.buses.size(), 3u);
  EXPECT_EQ(t.buses[0].kind, BusKind::ref);
  EXPECT_EQ(t.buses[2].id, 3u);
  EXPECT_EQ(t.buses[2].vm, 0.98);
  // Angles are radians in the document and degrees in the tables: -0.1 rad becomes about -5.73
  // degrees.
  EXPECT_DOUBLE_EQ(t.buses[2].va, -0.1 * deg);
  ASSERT_EQ(t.generators.size(), 2u);
  // Links out of row order still map each generator to its own bus.
  EXPECT_EQ(t.generators[0].bus, 1u);
  EXPECT_EQ(t.generators[1].bus, 2u);
  // The dispatch comes from the solution rows in per unit: 1.5 times the base of 100 gives 150.
  // The starting value of 100 in the grid rows is kept apart and checked further down.
  EXPECT_DOUBLE_EQ(t.generators[0].pg, 150.0);
  EXPECT_EQ(t.generators[0].vg, 1.02);
  EXPECT_EQ(t.generators[1].vg, 1.01);
  // Cost coefficients run from the highest power down and are rescaled from per unit to power, so
  // the quadratic one is divided by 100 squared. At an output of 150, 0.11 * 150^2 + 5 * 150 adds
  // 2475 + 750 to the objective.
  EXPECT_DOUBLE_EQ(t.generators[0].cost->coeffs[0], 1100.0 / 1e4);
  EXPECT_DOUBLE_EQ(t.generators[0].cost->coeffs[1], 5.0);
  EXPECT_EQ(t.shunts[0].b, 19.0);
  EXPECT_EQ(t.shunts[0].g, 1.0);
  EXPECT_EQ(t.loads[0].bus, 3u);
  ASSERT_EQ(t.branches.size(), 2u);
  // The two line ends carry different charging: the from end has 0.01 of the 0.03 total, so a
  // reader that split the sum evenly would give 0.015 and fail.
  EXPECT_DOUBLE_EQ(t.branches[0].b, 0.03);
  EXPECT_EQ(t.branches[0].charging->b_fr, 0.01);
  // A line has tap 0.0 and a transformer its stated ratio, here 1.025; the line's row comes before
  // the transformer's in the branch table.
  EXPECT_EQ(t.branches[0].tap, 0.0);
  EXPECT_DOUBLE_EQ(t.branches[0].solution->pf, 80.0);
  EXPECT_DOUBLE_EQ(t.branches[0].solution->pt, -79.0);
  EXPECT_EQ(t.branches[1].tap, 1.025);
  EXPECT_NEAR(t.branches[1].shift, 30.0, 1e-12);
  const OpfdataParsedSolution& s = r.read.value().solution;
  EXPECT_DOUBLE_EQ(s.initial_generator_pg[0], 100.0);
  EXPECT_EQ(s.initial_generator_vg[1], 1.01);
  EXPECT_EQ(s.objective, 4615.0);
  ASSERT_EQ(r.findings.size(), 2u);
  // rfind with start 0 can match at the beginning alone, so this tests how the finding starts and
  // leaves the rest of its message free.
  EXPECT_EQ(r.findings[0].rfind("READ.OPFDATA.RETAINED_SOURCE_ONLY", 0), 0u);
  EXPECT_EQ(r.findings[1],
            "READ.OPFDATA.VALUE_INFERRED OPFData does not carry original bus IDs/names, areas/zones, or base "
            "frequency; synthesized IDs 1..3, area/zone 1, and 60 Hz");
}

struct ReaderCase {
  std::string find;
  std::string replace;
  std::string message;
};

class OpfdataReaderRefusal : public ::testing::TestWithParam<ReaderCase> {};

// The whole message is compared here, not a prefix, so a change of wording in the reader has to be
// made in the cases as well.
TEST_P(OpfdataReaderRefusal, EndsTheRead) {
  const Read r = read(edited(GetParam().find, GetParam().replace));
  ASSERT_FALSE(r.read.ok());
  EXPECT_EQ(r.error(), "DeepMind OPFData JSON read error: " + GetParam().message);
}

// The reported shape follows the first element at each depth and gives 0 once a level is empty, so
// `[[], []]` is [2, 0, 0]. Negative zero is refused as a base because it is not greater than zero.
// Bus indices count from 0, which makes 3 the first one out of range for three buses. In the
// generator links the repeated node is refused even though the number of links is right.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpfdataReaderRefusal,
    ::testing::Values(
        ReaderCase{"[[[100.0]]]", "[[[100.0, 1]]]", "`grid.context` must have shape [1, 1, 1], got outer lengths [1, 1, 2]"},
        ReaderCase{"[[[100.0]]]", "[[], []]", "`grid.context` must have shape [1, 1, 1], got outer lengths [2, 0, 0]"},
        ReaderCase{"[[[100.0]]]", "[]", "`grid.context` must have shape [1, 1, 1], got outer lengths [0, 0, 0]"},
        ReaderCase{"[[[100.0]]]", "[[[-0.0]]]", "`grid.context` baseMVA must be positive and finite, got -0"},
        ReaderCase{"[[[100.0]]]", "[[[-100]]]", "`grid.context` baseMVA must be positive and finite, got -100"},
        ReaderCase{"[230.0, 3.0, 0.94, 1.06]", "[230.0, 5.0, 0.94, 1.06]",
                   "`grid.nodes.bus` row 0 has invalid bus type 5; expected 1, 2, 3, or 4"},
        ReaderCase{"[230.0, 3.0, 0.94, 1.06]", "[230.0, 2.5, 0.94, 1.06]",
                   "`grid.nodes.bus` row 0 has invalid bus type 2.5; expected 1, 2, 3, or 4"},
        ReaderCase{"\"senders\": [0],\n        \"receivers\": [1],", "\"senders\": [0],\n        \"receivers\": [3],",
                   "`grid.edges.ac_line` row 0 references bus indices (0, 3) but there are 3 buses"},
        ReaderCase{"\"generator_link\": {\"senders\": [1, 0]", "\"generator_link\": {\"senders\": [1, 1]",
                   "`grid.edges.generator_link` contains more than one link for node index 1"},
        ReaderCase{"\"load_link\": {\"senders\": [0]", "\"load_link\": {\"senders\": [4]",
                   "`grid.edges.load_link` row 0 references node index 4 but there are 1 node rows"},
        ReaderCase{"\"shunt_link\": {\"senders\": [0], \"receivers\": [2]}", "\"shunt_link\": {\"senders\": [], \"receivers\": []}",
                   "`grid.edges.shunt_link` length mismatch: `links` has 0 rows but `node rows` has 1"},
        ReaderCase{"\"generator\": [[1.5, 0.3], [0.8, 0.1]]", "\"generator\": [[1.5, 0.3]]",
                   "`nodes.generator` length mismatch: `grid rows` has 2 rows but `solution rows` has 1"}));

TEST(OpfdataReader, TopologyMismatchIsRefused) {
  const Read r = read(fixture("topology_mismatch.json"));
  ASSERT_FALSE(r.read.ok());
  EXPECT_EQ(r.error(),
            "DeepMind OPFData JSON read error: `solution.edges.transformer` row 0 topology differs between grid (1, 2) "
            "and solution (1, 0)");
}

TEST(OpfdataReader, UnlistedMembersAndObjectiveAreReported) {
  const Read r = read(edited("{\"objective\": 4615.0}", "{\"objective\": 4615.01, \"caseid\": \"x\"}"));
  ASSERT_TRUE(r.read.ok()) << r.error();
  // Two findings come with an unedited document too, as the three-bus test shows; the extra member
  // and the differing objective add one each, at the front and at the end.
  ASSERT_EQ(r.findings.size(), 4u);
  EXPECT_EQ(r.findings[0],
            "READ.OPFDATA.FIELD_DROPPED OPFData fields `metadata.caseid` are not part of the published schema; they "
            "remain in the retained source but are not represented in the canonical snapshot");
  EXPECT_EQ(r.findings[3],
            "READ.OPFDATA.FIELD_DROPPED `metadata.objective` is 4615.01, but the solved generator dispatch and costs "
            "evaluate to 4615");
  // The comparison of objectives has a tolerance: a difference of 0.01 on 4615 is reported above,
  // while one of 1e-8 leaves just the two usual findings.
  const Read close = read(edited("{\"objective\": 4615.0}", "{\"objective\": 4615.00000001}"));
  EXPECT_EQ(close.findings.size(), 2u);
}

}  // namespace
}  // namespace kelvane::tx::opfdata_reader_tests
