// DataFrame tables: the split form's refusals, and the typed reads of one cell.
#include "tx/format/pandapower/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/reader.h"
#include "pandapower_test_support.h"

namespace kelvane::tx {
namespace {

using pandapower_test::frame;
using pandapower_test::frame_of_text;
using pandapower_test::payload;

// Checks how a pandas DataFrame embedded in pandapower JSON becomes a PandasFrame, and how single
// cells, row labels and leftover columns are read from it. The test text is wrapped as member `t`
// of a map, parsed into a value tree with sorted members and handed to read_pandas_frame(), whose
// `_object` payload is itself JSON held as text. The frames outlive the trees they were read from,
// so the accessor tests rely on a frame owning its cells. Extras are read in two ways, by a
// FrameExtras kept across rows and by frame_row_extras() for one row, and the two must agree.
core::json::ValueTree pandapower_parse(std::string_view text) {
  auto tree = core::json::parse_value_tree(text, core::json::ObjectOrder::sorted);
  EXPECT_TRUE(tree.ok()) << text;
  return std::move(tree).value();
}

// The table `t` of a map holding only it, read.
CaseResult<std::optional<PandasFrame>> read_member(std::string_view member) {
  // This tree is destroyed on return, while callers go on to read cells of the returned frame.
  const core::json::ValueTree map = pandapower_parse(std::string{R"({"t":)"} + std::string{member} + "}");
  return read_pandas_frame(map.root(), "t");
}

std::string pandapower_error_of(std::string_view member) {
  CaseResult<std::optional<PandasFrame>> read = read_member(member);
  // The placeholder for a successful read cannot equal an expected refusal, so a member accepted
  // by mistake shows up as a mismatch.
  return read.ok() ? std::string{"(read)"} : display_case_error(read.error());
}

struct PandapowerRefusal {
  std::string member;
  std::string message;
};

TEST(PandasFrameRead, RefusalsNameTheTable) {
  const std::string head = "pandapower JSON read error: `t`";
  // The multi-column flag is refused ahead of the payload, whose `{}` would otherwise be reported
  // for its missing columns. An empty index fragment leaves the member out, which counts as length
  // 0. Positions count within the payload text: the one in the trailing-characters case is 38
  // characters long, so after a blank the stray brace stands at column 40. Of the 200 brackets,
  // the 128th is refused.
  const PandapowerRefusal cases[] = {
      {"[]", " table is not a DataFrame object"},
      {"{}", " table missing string `_object`"},
      {R"({"is_multicolumn":true,"_object":"{}"})", " table: multi-column frames are unsupported"},
      {R"({"_object":{"columns":[],"data":[],"index":[]}})", " table missing string `_object`"},
      {frame_of_text("[1]"), " split payload is not an object"},
      {frame_of_text(R"({"data":[]})"), " split payload missing columns"},
      {frame(R"(["a",2])", "[]", "[]"), " table: column names must be strings"},
      {frame(R"(["a"])", R"({})", "[]"), " split payload missing data"},
      {frame(R"(["a"])", R"([[1],[2],{}])", "[0,1,2]"), " table: row 2 is not an array"},
      {frame(R"(["a"])", R"([[1]])", ""), " table: index length 0 does not match data length 1"},
      {frame(R"(["a"])", R"([[1]])", "[0,1]"), " table: index length 2 does not match data length 1"},
      // pandas refuses rows of another length than the columns too.
      {frame(R"(["a","b"])", R"([[1,2],[1]])", "[0,1]"), " table: row 1 has 1 cell(s) for 2 column(s)"},
      {frame(R"(["a","b"])", R"([[1,2,3]])", "[0]"), " table: row 0 has 3 cell(s) for 2 column(s)"},
      {frame(R"(["a"])", R"([[]])", "[0]"), " table: row 0 has 0 cell(s) for 1 column(s)"},
      {frame_of_text(payload(R"(["a"])", "[]", "[]") + " {}"), " table: trailing characters at line 1 column 40"},
      {frame_of_text(std::string(200, '[')), " table: recursion limit exceeded at line 1 column 128"},
  };
  for (const PandapowerRefusal& refusal : cases) {
    EXPECT_EQ(pandapower_error_of(refusal.member), head + refusal.message) << refusal.member;
  }
}

TEST(PandasFrameRead, AcceptedForms) {
  // A table that is absent is a successful read with no value, which callers must tell apart from
  // a refusal.
  EXPECT_FALSE(read_pandas_frame(pandapower_parse("{}").root(), "t").value().has_value());
  std::string quoted;
  core::json::append_json_string(quoted, payload(R"(["a"])", "[]", "[]"));
  // Just the JSON boolean true marks a multi-column frame; the text "true" and the number 1 do
  // not.
  for (const std::string flag : {R"("true")", "1", "false"}) {
    const std::string member = R"({"is_multicolumn":)" + flag + R"(,"_object":)" + quoted + "}";
    CaseResult<std::optional<PandasFrame>> read = read_member(member);
    ASSERT_TRUE(read.ok()) << flag;
    // Column names survive when there are no rows.
    EXPECT_EQ(read.value()->columns, std::vector<std::string>{"a"});
    EXPECT_EQ(read.value()->row_count(), 0u);
  }
  // Trailing blanks after the payload are fine.
  CaseResult<std::optional<PandasFrame>> read =
      read_member(frame_of_text(payload(R"(["a","b"])", R"([[1,null],[1,2]])", "[0,1]") + " \n"));
  ASSERT_TRUE(read.ok());
  const PandasFrame& table = *read.value();
  // A null cell gives the caller's fallback, as a missing value does.
  EXPECT_EQ(frame_number_or(table, 0, "b", -1.0), -1.0);
  EXPECT_EQ(frame_number_or(table, 1, "b", -1.0), 2.0);
  EXPECT_TRUE(table.repeated_columns.empty());
  // A frame moved elsewhere keeps its cells.
  PandasFrame moved = std::move(*read.value());
  EXPECT_EQ(frame_number_or(moved, 1, "a", -1.0), 1.0);
}

// A frame of the given rows and columns; the frame owns its cells once read.
PandasFrame one_row(std::string_view cells, std::string_view columns, std::string_view index = "[0]") {
  // `cells` may hold several rows joined by commas. The index must then list as many labels,
  // because the default `[0]` fits one row and a length mismatch is refused.
  const std::string map = std::string{R"({"t":)"} + frame(columns, std::string{"["} + std::string{cells} + "]", index) + "}";
  const core::json::ValueTree tree = pandapower_parse(map);
  CaseResult<std::optional<PandasFrame>> read = read_pandas_frame(tree.root(), "t");
  EXPECT_TRUE(read.ok());
  return std::move(*read.value());
}

TEST(PandasFrameCells, NumbersFlagsAndTexts) {
  const PandasFrame table = one_row(R"(["1e3","NaN"," 1","",18446744073709551615,"TRUE","yes",0.0,2,"",null,"x"])",
                                    R"(["a","b","c","d","e","f","g","h","i","j","k","l"])");
  // Text cells are read as numbers when the whole text is one, so "1e3" gives 1000. The text
  // "NaN", a leading blank and the empty text give the fallback.
  EXPECT_EQ(frame_number_or(table, 0, "a", -1), 1000.0);
  EXPECT_EQ(frame_number_or(table, 0, "b", -1), -1.0);
  EXPECT_EQ(frame_number_or(table, 0, "c", -1), -1.0);
  EXPECT_EQ(frame_number_or(table, 0, "d", -1), -1.0);
  // The cell is 2^64 - 1, which a double cannot hold; it rounds to 2^64.
  EXPECT_EQ(frame_number_or(table, 0, "e", -1), 18446744073709551616.0);
  EXPECT_TRUE(frame_has_number(table, 0, "a"));
  EXPECT_FALSE(frame_has_number(table, 0, "b"));
  // Flags given as text are read regardless of case. An unrecognized text such as "yes" returns
  // the fallback, which is why column `g` is asked with both values, while numbers count as true
  // unless zero.
  EXPECT_TRUE(frame_bool_or(table, 0, "f", false));
  EXPECT_FALSE(frame_bool_or(table, 0, "g", false));
  EXPECT_TRUE(frame_bool_or(table, 0, "g", true));
  EXPECT_FALSE(frame_bool_or(table, 0, "h", true));
  EXPECT_TRUE(frame_bool_or(table, 0, "i", false));
  // An empty text and a null both read as no text.
  EXPECT_FALSE(frame_text(table, 0, "j").has_value());
  EXPECT_FALSE(frame_text(table, 0, "k").has_value());
  EXPECT_EQ(frame_text(table, 0, "l").value(), "x");
  // A column that does not exist and a row past the end both give no cell rather than a failure.
  EXPECT_FALSE(frame_cell(table, 0, "missing").has_value());
  EXPECT_FALSE(frame_cell(table, 1, "a").has_value());
}

TEST(PandasFrameCells, CellIndex) {
  struct Case {
    std::string cell;
    std::optional<std::uint64_t> index;
  };
  // An index is an integer or a text of digits with an optional plus sign, up to 2^63 - 1. 7.0 is
  // refused because it is written as a floating-point number, and "-0" because of its sign,
  // although both have integral values.
  const Case cases[] = {
      {"7", 7},          {R"("+7")", 7},      {"7.0", std::nullopt},   {R"("-0")", std::nullopt},
      {R"("+")", std::nullopt}, {R"("")", std::nullopt}, {R"("7 ")", std::nullopt}, {"-1", std::nullopt},
      {"9223372036854775807", 9223372036854775807u}, {"9223372036854775808", std::nullopt},
      {R"("9223372036854775808")", std::nullopt}, {"true", std::nullopt}, {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    const core::json::ValueTree tree = pandapower_parse(c.cell);
    EXPECT_EQ(cell_index(tree.root()), c.index) << c.cell;
  }
}

TEST(PandasFrameCells, TextsLabelsAndExtras) {
  for (const auto& [cell, text] : std::vector<std::pair<std::string, std::string>>{
           {"true", "true"}, {"null", "null"}, {"12", "12"}, {"2.5", "2.5"}, {R"("ab")", "ab"}, {"[1, 2]", "[1,2]"}}) {
    EXPECT_EQ(cell_text(pandapower_parse(cell).root()), text);
  }
  const PandasFrame labels = one_row(R"([1],[2],[3],[4],[5])", R"(["p_mw"])", R"([3,"x",-1,2.5,null])");
  EXPECT_EQ(frame_row_label(labels, 0), "3");
  EXPECT_EQ(frame_row_label(labels, 1), "x");
  // Labels are passed on as stated even where they could not serve as an index, like -1 and 2.5. A
  // null label falls back to the zero-based position.
  EXPECT_EQ(frame_row_label(labels, 2), "-1");
  EXPECT_EQ(frame_row_label(labels, 3), "2.5");
  EXPECT_EQ(frame_row_label(labels, 4), "position 4");

  // Two columns of one name: the accessors read the first, the extras keep the later.
  const PandasFrame twice = one_row(R"([1,2,null,"z"])", R"(["p_mw","p_mw","n","m"])");
  // Column `p_mw` is not in the known list, so it also appears among the extras, there with its
  // second value, 2. `n` is known and left out.
  EXPECT_EQ(frame_number_or(twice, 0, "p_mw", 0), 1.0);
  const std::vector<std::string_view> known = {"n"};
  const Extras extras = frame_row_extras(twice, 0, known);
  EXPECT_EQ(core::json::to_json_text(extras.object(), core::json::Layout::compact), R"({"m":"z","p_mw":2})");
}

// The extras of each row, by the per-table reader and by the one-row call: names ascending, of
// a repeated name the last cell present, null and NaN missing, an infinity held as its stored
// text, containers whole.
TEST(PandasFrameCells, RowExtrasOfEveryKind) {
  const PandasFrame table = one_row(
      R"([1,true,5,2,"x",-3,"txt"],[null,2.5,0,NaN,null,null,null],[null,null,1,null,null,null,null],)"
      R"([Infinity,[1,2],0,null,false,{"k":1},""],[-Infinity,7,0,18446744073709551615,true,null,"\u00e9"],)"
      R"([-Infinity,1,0,null,null,null,null])",
      R"(["zz","a","n","zz","b","a","s"])", "[0,1,2,3,4,5]");
  const std::vector<std::string_view> known = {"n"};
  // In row 1 the second `a` is null, so the earlier 2.5 stays; in row 0 both are present and -3
  // wins over true. The raw string in the input holds a JSON escape for the accented letter,
  // whereas here the C++ compiler turns the same spelling into the character itself, which is how
  // the writer gives it.
  const std::vector<std::string> expected = {
      R"({"a":-3,"b":"x","s":"txt","zz":2})",
      R"({"a":2.5})",
      "",
      R"({"a":{"k":1},"b":false,"s":"","zz":"Infinity"})",
      "{\"a\":7,\"b\":true,\"s\":\"\u00e9\",\"zz\":18446744073709551615}",
      R"({"a":1,"zz":"-Infinity"})",
  };
  // One reader goes through the rows in order while the one-row call starts afresh each time, so
  // their agreement shows that nothing from an earlier row leaks into a later one.
  FrameExtras extras(table, known);
  for (std::size_t row = 0; row < expected.size(); ++row) {
    for (const Extras& held : {extras.row(row), frame_row_extras(table, row, known)}) {
      // Row 2 has a value in the known column `n` alone, so nothing is left over and there is no
      // object to print.
      if (expected[row].empty()) {
        EXPECT_TRUE(held.empty()) << row;
        continue;
      }
      EXPECT_EQ(core::json::to_json_text(held.object(), core::json::Layout::compact), expected[row]) << row;
      EXPECT_TRUE(held.object().is_sorted_object()) << row;
      EXPECT_TRUE(held.find("a").has_value()) << row;
    }
  }
}

// Rows whose extras cells are the same give the same object; a cell of another number kind, sign
// of zero or text gives its own.
TEST(PandasFrameCells, RowExtrasOfRepeatedRows) {
  // Column `n` differs in each row but is known, so it must not keep two rows from counting as the
  // same. Comparing the `df` cells by numeric value would merge 1 with 1.0 and -0.0 with 0.0, and
  // the printed text tells those apart. The null in row 8 checks that the next row gets its `df`
  // back.
  const PandasFrame table = one_row(R"([1,"ol",0],[1,"ol",1],[1.0,"ol",2],[1.0,"ol",3],[-0.0,"ol",4],[0.0,"ol",5],)"
                                    R"([0.0,"cs",6],[0.0,"cs",7],[null,"cs",8],[0.0,"cs",9])",
                                    R"(["df","type","n"])", "[0,1,2,3,4,5,6,7,8,9]");
  const std::vector<std::string_view> known = {"n"};
  const std::vector<std::string> expected = {
      R"({"df":1,"type":"ol"})",    R"({"df":1,"type":"ol"})",    R"({"df":1.0,"type":"ol"})",
      R"({"df":1.0,"type":"ol"})",  R"({"df":-0.0,"type":"ol"})", R"({"df":0.0,"type":"ol"})",
      R"({"df":0.0,"type":"cs"})",  R"({"df":0.0,"type":"cs"})",  R"({"type":"cs"})",
      R"({"df":0.0,"type":"cs"})",
  };
  FrameExtras extras(table, known);
  for (std::size_t row = 0; row < expected.size(); ++row) {
    const Extras held = extras.row(row);
    EXPECT_EQ(core::json::to_json_text(held.object(), core::json::Layout::compact), expected[row]) << row;
    EXPECT_EQ(held, frame_row_extras(table, row, known)) << row;
  }
}

TEST(PandasFrameRead, RepeatedColumnsAreCountedAndReported) {
  const PandasFrame table = one_row("[1,2,3,4,5,6]", R"(["zz","p_mw","zz","p_mw","zz","q_mvar"])");
  using Counts = std::vector<std::pair<std::string, std::size_t>>;
  // The count includes the first occurrence, and the order is that of first appearance, `zz`
  // before `p_mw`; `q_mvar` occurs once and is not listed.
  EXPECT_EQ(table.repeated_columns, (Counts{{"zz", 3}, {"p_mw", 2}}));
  FindingCollector findings;
  report_repeated_columns(table, findings);
  ASSERT_EQ(findings.findings.size(), 2u);
  EXPECT_EQ(findings.findings[0].code(), "READ.PANDAPOWER.FIELD_DROPPED");
  EXPECT_EQ(findings.findings[0].message,
            "`t` table: column `zz` is given 3 times; one value per row is read and the others were dropped");
  EXPECT_EQ(findings.findings[1].message,
            "`t` table: column `p_mw` is given 2 times; one value per row is read and the others were dropped");
}

}  // namespace
}  // namespace kelvane::tx
