// The BMOPF value readers: matrix members, line-code matrices, extras, lists, configuration and
// the document-wide check of numeric members.
#include "dist/bmopf/read/values.h"

#include <gtest/gtest.h>

#include <cmath>

#include "read_support.h"

namespace kelvane::dist::bmopf_values_tests {
namespace {

using test::read_bmopf;
using test::tree;

// A name parses when the prefix is followed by exactly two indices, each introduced by an
// underscore and each from 1 to 64. A leading plus or zero is tolerated, so `R_series_+2_1` and
// `R_series_02_1` both give row 2, column 1. An index too long for an integer must give nullopt
// rather than wrap into the range.
TEST(BmopfMatrixNames, IndicesOfOneToSixtyFour) {
  using Index = std::optional<std::pair<std::size_t, std::size_t>>;
  const std::pair<const char*, Index> cases[] = {
      {"R_series_2_3", std::pair<std::size_t, std::size_t>{2, 3}},
      {"R_series_+2_1", std::pair<std::size_t, std::size_t>{2, 1}},
      {"R_series_02_1", std::pair<std::size_t, std::size_t>{2, 1}},
      {"R_series_64_64", std::pair<std::size_t, std::size_t>{64, 64}},
      {"R_series_65_1", std::nullopt},
      {"R_series_0_1", std::nullopt},
      {"R_series_1_1_1", std::nullopt},
      {"R_series_-1_1", std::nullopt},
      {"R_series_1", std::nullopt},
      {"R_series_+_1", std::nullopt},
      {"R_series_99999999999999999999999_1", std::nullopt},
      {"R_series", std::nullopt},
      {"R_seriesX1_1", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(parse_matrix_member_name(name, "R_series"), expected) << name;
  // The shunt's "G" never takes a line-code member: "from" is no row index.
  EXPECT_EQ(parse_matrix_member_name("G_from_1_1", "G"), std::nullopt);
}

// The fallback {{-1}} equals none of the matrices expected below, so an absent matrix shows up as
// a failed comparison instead of an exception.
FloatMatrix matrix_of(std::string_view text, std::string_view prefix) {
  const core::json::ValueTree document = tree(text);
  return read_bmopf_matrix(BmopfObject(document.root()), prefix).value_or(FloatMatrix{{-1}});
}

// The matrix is as large as the largest index named. In the repeated-position case `R_series_01_1`
// sorts before `R_series_1_1`, because '0' is less than '1', so 9 is stored first and 2 replaces
// it.
TEST(BmopfMatrix, OneTriangleIsMirroredAndBothSidesKept) {
  // One entry at (2,1) makes a 2 by 2 matrix: 5 is copied to (1,2), and the diagonal, which no
  // member states, is 0.
  EXPECT_EQ(matrix_of(R"({"R_series_2_1": 5})", "R_series"), (FloatMatrix{{0, 5}, {5, 0}}));
  // With both sides stated there is no mirroring or averaging; an asymmetric matrix stays
  // asymmetric.
  EXPECT_EQ(matrix_of(R"({"R_series_1_2": 1, "R_series_2_1": 3})", "R_series"), (FloatMatrix{{0, 1}, {3, 0}}));
  EXPECT_EQ(matrix_of(R"({"R_series_1_1": 7})", "R_series"), (FloatMatrix{{7}}));
  // A later name for the same position replaces the earlier one (byte order of the names).
  EXPECT_EQ(matrix_of(R"({"R_series_1_1": 2, "R_series_01_1": 9})", "R_series"), (FloatMatrix{{2}}));
  // A value that is not a number becomes NaN in its own cell; the matrix is still returned. NaN
  // compares unequal to itself, so the cell is tested on its own rather than through matrix
  // equality.
  const FloatMatrix text_entry = matrix_of(R"({"R_series_1_1": "x"})", "R_series");
  EXPECT_TRUE(std::isnan(text_entry[0][0]));
  // Members of another prefix do not count, and a matrix without members is nullopt, which callers
  // can tell apart from a matrix of zeros.
  const core::json::ValueTree none = tree(R"({"X_series_1_1": 1})");
  EXPECT_EQ(read_bmopf_matrix(BmopfObject(none.root()), "R_series"), std::nullopt);
}

TEST(BmopfMatrix, LinecodeMatricesPadToTheLargest) {
  // R names indices up to 3 and X up to 2, so the common dimension is 3 and the disagreement flag
  // is set.
  const core::json::ValueTree document = tree(
      R"({"R_series_1_1": 1, "R_series_2_2": 1, "R_series_3_3": 1, "X_series_1_1": 2, "X_series_2_2": 2})");
  const LinecodeMatrices m = read_linecode_matrices(BmopfObject(document.root()));
  EXPECT_EQ(m.dimension, 3u);
  EXPECT_TRUE(m.sizes_disagree);
  // The stated 2 by 2 part keeps its place in the upper left corner; the added third row and
  // column are 0.
  EXPECT_EQ(m.x_series, (FloatMatrix{{2, 0, 0}, {0, 2, 0}, {0, 0, 0}}));
  // A matrix with no members at all is also filled to 3 by 3, so code that loops to `dimension`
  // can index it.
  EXPECT_EQ(m.g_to, (FloatMatrix(3, FloatList(3, 0.0))));
  const core::json::ValueTree empty = tree("{}");
  const LinecodeMatrices none = read_linecode_matrices(BmopfObject(empty.root()));
  // Without matrix members the dimension stays 0 and the matrices stay empty; no 1 by 1 default is
  // made up on reading.
  EXPECT_EQ(none.dimension, 0u);
  EXPECT_FALSE(none.sizes_disagree);
  EXPECT_TRUE(none.r_series.empty() && none.b_to.empty());
}

// For the arrays in this table exactly one of the two readers answers: equal entries collapse to
// one number, differing ones stay a list. A bare number is not an array, so neither reader takes
// it.
TEST(BmopfLists, UniformAndPerTerminalNumbers) {
  struct Case {
    const char* value;
    std::optional<double> uniform;
    std::optional<FloatList> per_terminal;
  };
  // `[1, 1.0]` is uniform because both entries read as the same double. `[0.0, -0.0]` is not,
  // although the two compare equal with ==, so the uniformity check has to look at the sign of
  // zero too. An empty array has no common value and stays an empty list.
  const Case cases[] = {
      {"[0.95, 0.95, 0.95]", 0.95, std::nullopt},
      {"[0.95, 0.9]", std::nullopt, FloatList{0.95, 0.9}},
      {"[]", std::nullopt, FloatList{}},
      {"[1, 1.0]", 1.0, std::nullopt},
      {"[0.0, -0.0]", std::nullopt, FloatList{0.0, -0.0}},
      {"0.95", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const core::json::ValueTree value = tree(c.value);
    EXPECT_EQ(uniform_number_array(value.root()), c.uniform) << c.value;
    EXPECT_EQ(per_terminal_numbers(value.root()), c.per_terminal) << c.value;
  }
  // An array of one text still counts as uniform, with NaN as its number, so the bad value travels
  // on instead of looking like an absent field.
  const core::json::ValueTree text = tree(R"(["a"])");
  EXPECT_TRUE(std::isnan(*uniform_number_array(text.root())));
  const core::json::ValueTree mixed = tree(R"([1, "2", {}])");
  // The two string readers differ on entries that are not text: `read_string_list` puts "" in
  // their place so positions still line up, while `string_items` leaves them out.
  EXPECT_EQ(read_string_list(mixed.root()), (StringList{"", "2", ""}));
  EXPECT_EQ(string_items(mixed.root()), (StringList{"2"}));
  const core::json::ValueTree single = tree(R"("1")");
  EXPECT_TRUE(read_string_list(single.root()).empty());
  // A scalar field may be given as an array, whose first entry is then used: `[2.5, 3]` gives 2.5.
  // An empty array and a missing member give nullopt, whereas null and the text "5" are present
  // but not numbers and give NaN; numeric text is not converted.
  const core::json::ValueTree scalars = tree(R"({"a": [], "b": [2.5, 3], "c": null, "d": "5"})");
  const BmopfObject object(scalars.root());
  EXPECT_EQ(scalar_number(object.find("a")), std::nullopt);
  EXPECT_EQ(scalar_number(object.find("b")), 2.5);
  EXPECT_TRUE(std::isnan(*scalar_number(object.find("c"))));
  EXPECT_TRUE(std::isnan(*scalar_number(object.find("d"))));
  EXPECT_EQ(scalar_number(object.find("e")), std::nullopt);
}

TEST(BmopfConfiguration, CaseIgnoredAndUnknownReadAsWye) {
  // One context serves the whole loop, so its findings accumulate. Six values leave two findings:
  // the empty text and `Zigzag`. The number 5 and the absent value also read as WYE, but without a
  // finding here.
  BmopfReadContext context;
  const std::pair<const char*, DistConfiguration> cases[] = {
      {R"("delta")", DistConfiguration::delta}, {R"("Single_Phase")", DistConfiguration::single_phase},
      {R"("WYE")", DistConfiguration::wye},     {"5", DistConfiguration::wye},
      {R"("")", DistConfiguration::wye},        {R"("Zigzag")", DistConfiguration::wye}};
  for (const auto& [text, expected] : cases) {
    const core::json::ValueTree value = tree(text);
    EXPECT_EQ(read_bmopf_configuration(value.root(), "load L", context), expected) << text;
  }
  EXPECT_EQ(read_bmopf_configuration(std::nullopt, "load L", context), DistConfiguration::wye);
  ASSERT_EQ(context.findings.size(), 2u);
  EXPECT_EQ(context.findings[0].message, "load L: configuration `` is not WYE, DELTA, or SINGLE_PHASE; read as WYE");
  EXPECT_EQ(context.findings[1].message,
            "load L: configuration `Zigzag` is not WYE, DELTA, or SINGLE_PHASE; read as WYE");
  EXPECT_EQ(context.findings[1].code(), "READ.BMOPF.VALUE_UNSUPPORTED");
}

// Names are matched with case, so `Bus` is kept although `bus` is known. `G_1_1` is claimed by the
// prefix G, `G_from_1_1` is not because "from" is no index, and `R_series_1_1` is kept because its
// prefix is not among those passed in.
TEST(BmopfExtras, UnknownMembersKeptInByteOrder) {
  const core::json::ValueTree element =
      tree(R"({"bus": "b", "zeta": 1, "Bus": {"x": [1]}, "R_series_1_1": 2, "G_from_1_1": 3, "G_1_1": 4})");
  BmopfReadContext context;
  constexpr std::string_view known[] = {"bus", "terminal_map"};
  constexpr std::string_view prefixes[] = {"G", "B"};
  const Extras extras = retain_bmopf_extras(BmopfObject(element.root()), known, "shunt s", context, prefixes).finish();
  EXPECT_EQ(test::extra_text(extras, "Bus"), R"({"x":[1]})");
  EXPECT_EQ(test::extra_text(extras, "G_1_1"), "<absent>");
  EXPECT_TRUE(context.findings.empty());  // noted for the table's report
  // The notes gathered while reading elements become one finding per table, with names in byte
  // order, so upper case comes before lower case.
  report_outside_members(context, "shunt");
  std::vector<std::string> messages;
  for (const auto& finding : context.findings) messages.push_back(finding.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"shunt members `Bus` (1 element(s)), `G_from_1_1` (1 element(s)), "
                                                "`R_series_1_1` (1 element(s)), `zeta` (1 element(s)) (4 names, 4 "
                                                "members in all) are outside the schema; kept in extras"}));
  // A single member keeps the message that names its element; the report clears the notes.
  const core::json::ValueTree one = tree(R"({"bus": "b", "zeta": 1})");
  // The context is reused, so the finding for the first shunt stays at index 0 and the new one
  // lands at index 1. The returned extras are not needed; the call is made for the note it leaves.
  retain_bmopf_extras(BmopfObject(one.root()), known, "shunt t", context, prefixes);
  report_outside_members(context, "shunt");
  // The second report must add nothing, which the count of 2 below confirms.
  report_outside_members(context, "shunt");
  ASSERT_EQ(context.findings.size(), 2u);
  EXPECT_EQ(context.findings[1].message, "shunt t: `zeta` is outside the schema; kept in extras");
  EXPECT_EQ(context.findings[1].code(), "READ.BMOPF.RETAINED_SOURCE_ONLY");
}

// Findings come out in byte order of their paths, not in document order: `meta` stands first in
// the text but follows `bus` and `linecode`. The empty `vpn_min` array is accepted, and nothing
// below the top-level `extras` is checked.
TEST(BmopfNumericWalk, ReportsEveryNonNumericMemberOutsideExtras) {
  const test::BmopfRead read = read_bmopf(R"({
    "meta": {"frequency": "60"},
    "bus": {"b1": {"terminal_names": ["1"], "v_min": {"a": 1}, "v_max": [[1]], "vpn_min": []}},
    "linecode": {"lc": {"R_series_1_1": "x", "B_1_1": true}},
    "transformer": {"n_winding": {"t1": {"windings": [{"v_nom": null}]}}},
    "extras": {"x": {"v_min": "no"}}
  })");
  const std::vector<std::string> messages = read.messages("READ.BMOPF.FIELD_NOT_A_NUMBER");
  const std::string tail = "; it reads as NaN and anything derived from it is undefined";
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "/bus/b1/v_max: the schema types this field as a number and it holds an array holding a "
                          "value that is not a number" + tail,
                          "/bus/b1/v_min: the schema types this field as a number and it holds an object" + tail,
                          "/linecode/lc/B_1_1: the schema types this field as a number and it holds a boolean" + tail,
                          "/linecode/lc/R_series_1_1: the schema types this field as a number and it holds a string" +
                              tail,
                          "/meta/frequency: the schema types this field as a number and it holds a string" + tail,
                          "/transformer/n_winding/t1/windings/0/v_nom: the schema types this field as a number and it "
                          "holds null" + tail}));
  for (const core::Diagnostic& finding : read.findings) {
    if (finding.code() != "READ.BMOPF.FIELD_NOT_A_NUMBER") continue;
    EXPECT_EQ(finding.severity, core::Severity::Error);
    EXPECT_EQ(finding.suggested_action, "state a number, or omit the field");
    // The document path is a detail: it names nothing in the network value, so it is no target.
    EXPECT_FALSE(finding.target);
    const auto path = finding.details.find("member_path");
    ASSERT_NE(path, finding.details.end());
    // The detail is stored as JSON text with its quotes. Cutting the first and last character
    // turns "/meta/frequency" in quotes into the bare path that opens the message.
    const std::string& quoted = path->second.json_text();
    EXPECT_TRUE(finding.message.starts_with(quoted.substr(1, quoted.size() - 2) + ":")) << quoted;
  }
}

TEST(BmopfRepeatedMembers, EachRepeatedNameReportedOnceWithTheLastValueKept) {
  // Both levels are covered: a repeated element name within a table and a repeated field within an
  // element. The finding's path is that of the object holding the repeated name.
  const test::BmopfRead read = read_bmopf(R"({
    "bus": {"b1": {"terminal_names": ["1"]}, "b1": {"terminal_names": ["1", "2"]}, "b1": {"terminal_names": ["3"]}},
    "line": {"L": {"length": 1, "length": 2, "linecode": "x"}}
  })");
  ASSERT_EQ(read->buses.size(), 1u);
  EXPECT_EQ(read->buses[0].terminals, (StringList{"3"}));
  EXPECT_EQ(read->lines[0].length, 2.0);
  const std::vector<std::string> dropped = read.messages("READ.BMOPF.FIELD_DROPPED");
  // `b1` occurs three times yet gives one finding that carries the count, not one for each dropped
  // value.
  EXPECT_EQ(dropped, (std::vector<std::string>{"/bus: `b1` is given 3 times; the earlier value(s) were not read",
                                               "/line/L: `length` is given 2 times; the earlier value(s) were not read"}));
}

}  // namespace
}  // namespace kelvane::dist::bmopf_values_tests
