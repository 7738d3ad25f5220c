// The .aux section parser: headers in both forms, value rows, SUBDATA blocks and every refusal.
#include "tx/format/powerworld/auxiliary_syntax.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::tx {
namespace {

// The line list goes back to the caller because the parsed sections hold views, such as script
// lines, into the source text. That text must outlive the result.
CaseResult<AuxSections> powerworld_parse(std::string_view text, std::vector<std::string_view>& lines) {
  lines = split_aux_lines(text);
  return parse_aux_sections(lines);
}

// Keeps the text, its lines and the result together so the views stay valid. The source is moved
// into the member first and parsed from there, not from the parameter. Do not copy a Parsed: the
// copy would get its own text while its views still pointed into the original's.
struct Parsed {
  std::string text;
  std::vector<std::string_view> lines;
  CaseResult<AuxSections> result = AuxSections{};
  explicit Parsed(std::string source) : text(std::move(source)) { result = powerworld_parse(text, lines); }
  // Needs a successful result. An index past the end, or a section that is a SCRIPT, throws and so
  // fails the test.
  const AuxDataSection& data(std::size_t index = 0) const {
    return std::get<AuxDataSection>(result.value().sections.at(index));
  }
};

// Copies the values into plain strings, so that rows can be compared with literal lists whatever
// container the row uses.
std::vector<std::string> values_of(const AuxRow& row) { return {row.values.begin(), row.values.end()}; }

// Blank lines are kept and the final newline adds none, so an index plus one is the line number
// used in errors. A keyword matches in any case but must end at a word boundary: "SCRIPT{" passes,
// "DATASET" and "SCRIPT_x" do not. The field list splits at every comma, even within quotes, and
// drops empty names, while comment removal does respect quotes.
TEST(AuxSyntax, LinesAndKeywords) {
  EXPECT_EQ(split_aux_lines("a\r\nb\n\nc\n"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_TRUE(split_aux_lines("").empty());
  EXPECT_TRUE(starts_with_aux_keyword("script", "SCRIPT"));
  EXPECT_TRUE(starts_with_aux_keyword("SCRIPT{", "SCRIPT"));
  EXPECT_TRUE(starts_with_aux_keyword("Data", "DATA"));
  EXPECT_FALSE(starts_with_aux_keyword("DATASET", "DATA"));
  EXPECT_FALSE(starts_with_aux_keyword("SCRIPT_x", "SCRIPT"));
  EXPECT_FALSE(starts_with_aux_keyword("SCR", "SCRIPT"));
  EXPECT_EQ(split_aux_field_list(" a, ,b ,\"c,d\""), (std::vector<std::string>{"a", "b", "\"c", "d\""}));
  EXPECT_EQ(clean_aux_line("  x \"a//b\" // note"), "x \"a//b\"");
}

// No sections is a valid result at this level; it is the reader that refuses such a text with "no
// DATA blocks found".
TEST(AuxSyntax, EmptyTextsYieldNoSections) {
  for (const char* text : {"", "// only a comment\n\n   \n"}) {
    Parsed parsed(text);
    ASSERT_TRUE(parsed.result.ok());
    EXPECT_TRUE(parsed.result.value().sections.empty());
  }
}

// A legacy header may run over several lines and be followed by blank lines before the brace.
// AUXDEF names the value format, so it must not end up as the create option.
TEST(AuxSyntax, ConciseAndLegacyHeadersAgree) {
  for (const char* text : {"Bus (BusNum, BusName) {\n}\n", "DATA (Bus, [BusNum, BusName], AUXDEF)\n{\n}\n",
                           "DATA (Bus, [BusNum,\n   BusName])\n\n{\n}\n"}) {
    Parsed parsed(text);
    ASSERT_TRUE(parsed.result.ok()) << text << display_case_error(parsed.result.error());
    const AuxDataSection& section = parsed.data();
    EXPECT_EQ(section.object_type, "Bus");
    EXPECT_EQ(section.fields, (std::vector<std::string>{"BusNum", "BusName"}));
    EXPECT_FALSE(section.name.has_value());
    EXPECT_FALSE(section.create_option.has_value());
  }
}

// CSV selects comma-separated values and YES is stored as the create option. In the concise form,
// a second word before the parenthesis is the section name.
TEST(AuxSyntax, LegacyHeaderNameAndOptions) {
  Parsed parsed("DATA Buses (Bus, [BusNum, BusName], CSV, YES)\n{\n1, \"A, B\"\n}\n");
  ASSERT_TRUE(parsed.result.ok());
  EXPECT_EQ(parsed.data().name, "Buses");
  EXPECT_EQ(parsed.data().create_option, "YES");
  EXPECT_EQ(values_of(parsed.data().rows.at(0)), (std::vector<std::string>{"1", "A, B"}));
  Parsed concise("Bus second (BusNum) {\n 1\n}\n");
  ASSERT_TRUE(concise.result.ok());
  EXPECT_EQ(concise.data().name, "second");
}

TEST(AuxSyntax, ValueTokens) {
  Parsed parsed(
      "Bus (A, B, C) {\n"
      "  \"North Bus\" ab\"c d\"e \"\"\n"
      "  1 // comment\n"
      "  \"x//y\" 3\n"
      "}\n"
      "DATA (Load, [A, B, C], CSV)\n{\n one,\"A, B\", \n a,b,\"\n}\n");
  ASSERT_TRUE(parsed.result.ok()) << display_case_error(parsed.result.error());
  const AuxDataSection& tokens = parsed.data(0);
  ASSERT_EQ(tokens.rows.size(), 2u);
  // Quotes may open inside a token: ab"c d"e joins to one value, "abc de". An empty pair of quotes
  // still fills a field.
  EXPECT_EQ(values_of(tokens.rows[0]), (std::vector<std::string>{"North Bus", "abc de", ""}));
  // A row goes on over line ends until each field has a value, so 1 from one line joins the two
  // values on the next.
  EXPECT_EQ(values_of(tokens.rows[1]), (std::vector<std::string>{"1", "x//y", "3"}));
  EXPECT_FALSE(tokens.open_quote_line.has_value());
  const AuxDataSection& csv = parsed.data(1);
  ASSERT_EQ(csv.rows.size(), 2u);
  // The comma at the end of the line opens a third value, which is empty.
  EXPECT_EQ(values_of(csv.rows[0]), (std::vector<std::string>{"one", "A, B", ""}));
  // In CSV form a lone quote is kept as the value itself, unlike in the space-separated form,
  // where an open quote takes the rest of the line.
  EXPECT_EQ(values_of(csv.rows[1]), (std::vector<std::string>{"a", "b", "\""}));
}

TEST(AuxSyntax, OpenQuoteRunsToLineEndAndIsMarked) {
  Parsed parsed("Bus (A, B) {\n 1 \"open text\n 2 3\n 4 \"again\n}\n");
  ASSERT_TRUE(parsed.result.ok());
  const AuxDataSection& section = parsed.data();
  ASSERT_EQ(section.rows.size(), 3u);
  EXPECT_EQ(values_of(section.rows[0]), (std::vector<std::string>{"1", "open text"}));
  EXPECT_EQ(section.open_quote_line, 2u);
}

// A brace followed by a comment does not close a section. In the DATA section it becomes the
// second value of the row begun by 1; in the script it is the second stored line.
TEST(AuxSyntax, ClosingBraceWithCommentIsAValue) {
  Parsed parsed("Bus (A, B) {\n 1\n } // not the end\n}\n");
  ASSERT_TRUE(parsed.result.ok());
  EXPECT_EQ(values_of(parsed.data().rows.at(0)), (std::vector<std::string>{"1", "}"}));
  Parsed script("SCRIPT {\n  Run; \n } // not the end\n}\n");
  ASSERT_TRUE(script.result.ok());
  EXPECT_EQ(std::get<AuxScriptSection>(script.result.value().sections.at(0)).lines.size(), 2u);
}

// Script lines are stored untouched, with their indentation and comments. The name is optional,
// and the brace may follow the keyword directly or come after blank lines.
TEST(AuxSyntax, ScriptSections) {
  Parsed parsed("script Named\n\n{\n  Cmd1;\n  // kept\n}\nSCRIPT{\n}\n");
  ASSERT_TRUE(parsed.result.ok());
  const auto& sections = parsed.result.value().sections;
  ASSERT_EQ(sections.size(), 2u);
  const auto& first = std::get<AuxScriptSection>(sections[0]);
  EXPECT_EQ(first.name, "Named");
  EXPECT_EQ(first.lines, (std::vector<std::string_view>{"  Cmd1;", "  // kept"}));
  EXPECT_FALSE(std::get<AuxScriptSection>(sections[1]).name.has_value());
}

// A block belongs to the row completed just before it. The closing tag matches in any case, but
// the opening tag must be in upper case, so with one declared field <subdata:Lower> becomes the
// third row.
TEST(AuxSyntax, SubdataBlocksFollowTheirRow) {
  Parsed parsed("Gen (A) {\n 1\n<SUBDATA BidCurve>\n  x y\n</subdata>\n 2\n<subdata:Lower>\n}\n");
  ASSERT_TRUE(parsed.result.ok()) << display_case_error(parsed.result.error());
  const AuxDataSection& section = parsed.data();
  ASSERT_EQ(section.rows.size(), 3u);  // the lower-case opening tag is read as a value line
  ASSERT_EQ(section.rows[0].subdata.size(), 1u);
  EXPECT_EQ(section.rows[0].subdata[0].name, "BidCurve");
  EXPECT_EQ(section.rows[0].subdata[0].lines, (std::vector<std::string_view>{"  x y"}));
}

// One malformed text, with the line number and fault that must follow the common prefix.
struct AuxiliarySyntaxRefusal {
  const char* text;
  const char* message;
};

class AuxSyntaxRefusal : public ::testing::TestWithParam<AuxiliarySyntaxRefusal> {};

// Besides the message, each refusal must map to the same error code, so callers can tell malformed
// source without reading the wording.
TEST_P(AuxSyntaxRefusal, NamesTheLineAndFault) {
  Parsed parsed(GetParam().text);
  ASSERT_FALSE(parsed.result.ok());
  EXPECT_EQ(display_case_error(parsed.result.error()),
            std::string{"PowerWorld .aux read error: "} + GetParam().message);
  EXPECT_EQ(case_error_entry(parsed.result.error().kind()).code, "PARSE.SOURCE.MALFORMED");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AuxSyntaxRefusal,
    ::testing::Values(
        AuxiliarySyntaxRefusal{"Bus (A\n", "line 1: unterminated section header (unbalanced parentheses)"},
        AuxiliarySyntaxRefusal{"DATA (Bus, [A], maybe)\n{\n}\n", "line 1: unknown DATA header argument maybe"},
        AuxiliarySyntaxRefusal{"a b c (A) {\n}\n", "line 1: concise header has more than two words before `(`"},
        AuxiliarySyntaxRefusal{"(A) {\n}\n", "line 1: concise header has no object type"},
        AuxiliarySyntaxRefusal{"Bus (,,) {\n}\n", "line 1: empty field list"},
        AuxiliarySyntaxRefusal{"Bus (A) { 1 }\n", "line 1: unexpected text after section header: { 1 }"},
        AuxiliarySyntaxRefusal{"DATA (Bus, A)\n{\n}\n", "line 1: legacy DATA header has no `[fields]` list"},
        AuxiliarySyntaxRefusal{"DATA (Bus, [A)\n{\n}\n", "line 1: legacy DATA header has no closing `]`"},
        AuxiliarySyntaxRefusal{"DATA (Bus, ]A[)\n{\n}\n", "line 1: legacy DATA header `]` precedes `[`"},
        AuxiliarySyntaxRefusal{"DATA (, [A])\n{\n}\n", "line 1: legacy DATA header has no object type"},
        AuxiliarySyntaxRefusal{"Bus (A)\n\nx\n", "line 3: expected `{` after DATA header, found x"},
        AuxiliarySyntaxRefusal{"Bus (A)\n\n", "line 2: DATA section with no `{`"},
        AuxiliarySyntaxRefusal{"Bus (A, B) {\n 1\n", "line 2: unterminated DATA section (no closing `}`)"},
        AuxiliarySyntaxRefusal{"Bus (A, B) {\n 1\n}\n", "line 3: row ended with 1 of 2 values at the closing brace"},
        AuxiliarySyntaxRefusal{"Bus (A, B) {\n 1 2 3\n}\n", "line 2: row has 3 values for 2 declared fields"},
        AuxiliarySyntaxRefusal{"Bus (A, B) {\n 1\n<SUBDATA X>\n</SUBDATA>\n}\n", "line 3: SUBDATA after an incomplete row (1 of 2 values)"},
        AuxiliarySyntaxRefusal{"Bus (A) {\n<SUBDATA X>\n y\n</SUBDATA>\n}\n", "line 4: SUBDATA before any value row"},
        AuxiliarySyntaxRefusal{"Bus (A) {\n 1\n<SUBDATA X>\n y\n", "line 4: unterminated SUBDATA X"},
        AuxiliarySyntaxRefusal{"SCRIPT\n", "line 1: SCRIPT section with no `{`"},
        AuxiliarySyntaxRefusal{"SCRIPT x\nRun;\n", "line 2: expected `{` after SCRIPT header"},
        AuxiliarySyntaxRefusal{"SCRIPT {\n Run;\n", "line 2: unterminated SCRIPT section"}));

TEST(AuxSyntax, HeaderOver201LinesIsRefused) {
  std::string text = "DATA (Bus, [A,\n";
  for (int i = 0; i < 200; ++i) text += "B,\n";
  text += "C])\n{\n}\n";
  Parsed parsed(text);
  ASSERT_FALSE(parsed.result.ok());
  EXPECT_EQ(display_case_error(parsed.result.error()),
            "PowerWorld .aux read error: line 201: unterminated section header (unbalanced parentheses)");
  // A parenthesis inside quotes does not count towards the balance, so this header closes on its
  // own line.
  Parsed quoted("Bus (A, \"(\" , B) {\n}\n");
  EXPECT_TRUE(quoted.result.ok());
}

// The flat layout holds the same values and blocks as the one-row-each layout, row by row.
class AuxSyntaxFlatRows : public ::testing::TestWithParam<const char*> {};

// Both parses use the same lines, and their views point into text, which therefore has to stay
// alive to the end of the test.
TEST_P(AuxSyntaxFlatRows, HoldTheSameRowsAsRowByRow) {
  const std::string text = GetParam();
  const std::vector<std::string_view> lines = split_aux_lines(text);
  const CaseResult<AuxSections> by_row = parse_aux_sections(lines);
  const CaseResult<AuxSections> flat = parse_aux_sections(lines, AuxRowLayout::flat);
  ASSERT_EQ(flat.ok(), by_row.ok());
  // A refused text must give the same message in both layouts; there is then no value to compare,
  // hence the early return.
  if (!by_row.ok()) {
    EXPECT_EQ(display_case_error(flat.error()), display_case_error(by_row.error()));
    return;
  }
  ASSERT_EQ(by_row.value().sections.size(), flat.value().sections.size());
  for (std::size_t index = 0; index < flat.value().sections.size(); ++index) {
    // std::get throws on a SCRIPT section, so the texts listed below may hold DATA sections only.
    const auto& rows = std::get<AuxDataSection>(by_row.value().sections[index]);
    const auto& values = std::get<AuxDataSection>(flat.value().sections[index]);
    const std::size_t width = values.fields.size();
    EXPECT_TRUE(values.rows.empty());
    EXPECT_TRUE(rows.flat_values.empty());
    ASSERT_EQ(values.flat_rows, rows.rows.size());
    // Value c of row r sits at r * width + c. With two fields, row 1 is the slice from 2 up to 4.
    // This size check has to come before the slices below, which would otherwise run past the end.
    ASSERT_EQ(values.flat_values.size(), values.flat_rows * width);
    std::vector<std::pair<std::size_t, std::string_view>> blocks;
    for (std::size_t row = 0; row < rows.rows.size(); ++row) {
      EXPECT_EQ(values_of(rows.rows[row]),
                (std::vector<std::string>{values.flat_values.begin() + static_cast<std::ptrdiff_t>(row * width),
                                          values.flat_values.begin() + static_cast<std::ptrdiff_t>((row + 1) * width)}));
      // Blocks are compared as pairs of row index and name, in text order. The Gen text gives (0,
      // X), (0, Y), (2, X), so a block moved to another row is caught even when the names agree.
      for (const AuxSubdata& block : rows.rows[row].subdata) blocks.emplace_back(row, block.name);
    }
    std::vector<std::pair<std::size_t, std::string_view>> flat_blocks;
    for (const auto& [row, block] : values.flat_subdata) flat_blocks.emplace_back(row, block.name);
    EXPECT_EQ(flat_blocks, blocks);
    EXPECT_EQ(values.open_quote_line, rows.open_quote_line);
  }
}

// The third and fourth texts are refused for incomplete rows and exercise the error path. The last
// has a section with no rows, where both layouts must come out empty.
INSTANTIATE_TEST_SUITE_P(
    Texts, AuxSyntaxFlatRows,
    ::testing::Values("Bus (A, B) {\n 1 \"x y\"\n 2\n \"z\"\n}\n",
                    "DATA (Load, [A, B], CSV)\n{\n1, \"p, q\"\n2, \"r\"\n}\n",
                    "Bus (A, B) {\n 1 2\n 3\n}\n", "Bus (A, B) {\n 1\n<SUBDATA X>\n</SUBDATA>\n}\n",
                    "Gen (A) {\n 1\n<SUBDATA X>\n a\n</SUBDATA>\n<SUBDATA Y>\n</SUBDATA>\n 2\n 3\n<SUBDATA X>\n</SUBDATA>\n}\n",
                    "Bus (A, B) {\n 1 \"open\n 2 b\n}\n",
                    "Bus (A) {\n}\nBranch (A, B, C) {\n 1 2 3 // note\n a\"b\"c \"\" \"d\"e\n}\n"));

}  // namespace
}  // namespace kelvane::tx
