/*
 * These tests pin down how CSV text becomes a `CsvTable` and how its cells and names are looked
 * up. Most parse a short literal and compare header names, rows or the exact error text; the last
 * few open a folder or a file source to cover missing tables and listing errors. Blank records
 * vanish during parsing, so row positions, including those in the name indexes, count the rows
 * that remain and not the lines of the file. A cut last row is a finding, while an open quote or
 * invalid UTF-8 fails the parse.
 */
#include "tx/format/pypsa/table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tx/format/pypsa/pypsa_test_support.h"
#include "tx/support/case_reads.h"

namespace kelvane::tx {
namespace {

// Keeps just the cells, so that two tables can be compared without whatever else their rows carry.
std::vector<std::vector<std::string>> pypsa_rows_of(const CsvTable& table) {
  std::vector<std::vector<std::string>> rows;
  for (const CsvRow& row : table.rows) rows.push_back(row.fields);
  return rows;
}

// Parses without a collector. A failed parse is recorded with its message and gives an empty
// table, since the fatal GoogleTest assertions cannot be used in a function that returns a value.
CsvTable parse_ok(std::string_view text) {
  auto table = parse_pypsa_csv_table("t.csv", text);
  EXPECT_TRUE(table.ok()) << (table.ok() ? "" : display_case_error(table.error()));
  return table.ok() ? std::move(table).value() : CsvTable{};
}

TEST(PypsaCsvTable, ByteOrderMarkCrLfAndMissingFinalLineBreakReadAsPlainText) {
  const CsvTable plain = parse_ok("name,v\na,1\nb,2\n");
  // If the byte order mark stayed, it would become part of the first header name and a lookup of
  // `name` would miss. The last row has no line end but holds both fields, so it counts as whole.
  const CsvTable dressed = parse_ok("\xEF\xBB\xBFname,v\r\na,1\r\nb,2");
  EXPECT_EQ(plain.header_names, (std::vector<std::string>{"name", "v"}));
  EXPECT_EQ(dressed.header_names, plain.header_names);
  EXPECT_EQ(pypsa_rows_of(dressed), pypsa_rows_of(plain));
  EXPECT_EQ(pypsa_rows_of(plain), (std::vector<std::vector<std::string>>{{"a", "1"}, {"b", "2"}}));
}

// A last row that no line end closes and that holds fewer fields than the header is where the
// file was cut: it is reported with its line and not read.
TEST(PypsaCsvTable, RowCutByTheEndOfTheTextIsReportedAndLeftOut) {
  struct Case {
    std::string_view text;
    std::size_t rows;
    std::vector<std::string> findings;
  };
  // The text `2,2,0,,0.` holds five fields, the empty one included, against six in the header.
  const std::string cut =
      "READ.PYPSA.SOURCE_MALFORMED `t.csv` ends at line 3 inside a row of 5 of its 6 fields, with no line end "
      "after it; the file may have been cut short, and the row was not read";
  // A row is left out only when both signs meet: too few fields and no line end. With six fields
  // the third case is whole, and with a closing line feed the fourth is merely short. Line ends of
  // two characters do not change the reported line number.
  const Case cases[] = {
      {"name,bus0,bus1,r,x,s_nom\n1,1,2,0,0.1,100\n2,2,0,,0.", 1, {cut}},
      {"name,bus0,bus1,r,x,s_nom\r\n1,1,2,0,0.1,100\r\n2,2,0,,0.", 1, {cut}},
      {"name,bus0,bus1,r,x,s_nom\n1,1,2,0,0.1,100\n2,2,0,,0.1,100", 2, {}},  // a whole last row
      {"name,bus0,bus1,r,x,s_nom\n1,1,2,0,0.1,100\n2,2,0,,0.\n", 2, {}},    // a short row that a line end closes
      {"name,bus0,bus1,r,x,s_nom\n1,1,2\n  ", 1, {}},                        // blank text after the last line end
      {"name,bus0,bus1,r,x,s_nom", 0, {}},                                   // a header alone
  };
  for (const Case& c : cases) {
    FindingCollector findings;
    auto table = parse_pypsa_csv_table("t.csv", c.text, &findings);
    ASSERT_TRUE(table.ok()) << c.text;
    EXPECT_EQ(table.value().rows.size(), c.rows) << c.text;
    EXPECT_EQ(case_reads::finding_lines(findings.findings), c.findings) << c.text;
    // Without a collector the row is left out all the same.
    EXPECT_EQ(parse_ok(c.text).rows.size(), c.rows) << c.text;
  }
}

TEST(PypsaCsvTable, QuotingRules) {
  struct Case {
    std::string_view text;
    std::vector<std::string> fields;
  };
  // The header has one column and the rows have two, so these cases also show that a row may be
  // longer than the header. In the one without a final line end, two fields are more than the
  // header needs, so the row is not taken as cut.
  const Case cases[] = {
      {"h\n\"a,b\",c\n", {"a,b", "c"}},                 // commas inside quotes are data
      {"h\n\"say \"\"hi\"\"\",x\n", {"say \"hi\"", "x"}},  // doubled quote gives one
      {"h\nab\"cd\"ef,x\n", {"abcdef", "x"}},           // a quote opens a run anywhere in a field
      {"h\na\rb,x\n", {"a\rb", "x"}},                   // a lone carriage return is data
      {"h\n\"l1\nl2\",x\n", {"l1\nl2", "x"}},           // line feeds inside quotes are data
      {"h\n\"a\"x,y\n", {"ax", "y"}},                   // the character after a closing quote reads normally
      {"h\na,\"b\"", {"a", "b"}},                       // a closing quote ending the text
      {"h\na,\n", {"a", ""}},                           // an empty last field
  };
  for (const Case& c : cases) {
    const CsvTable table = parse_ok(c.text);
    ASSERT_EQ(table.rows.size(), 1u) << c.text;
    EXPECT_EQ(table.rows[0].fields, c.fields) << c.text;
  }
}

TEST(PypsaCsvTable, BlankRecordsAreDroppedWherever) {
  // The header is the first record that is not blank, wherever it stands. Spaces and tabs alone
  // still make a blank record.
  const CsvTable table = parse_ok("\n  \nname,v\n\na,1\n \t\nb,2\n\n");
  EXPECT_EQ(table.header_names, (std::vector<std::string>{"name", "v"}));
  EXPECT_EQ(pypsa_rows_of(table), (std::vector<std::vector<std::string>>{{"a", "1"}, {"b", "2"}}));
  // A record of two empty fields is not blank.
  EXPECT_EQ(parse_ok("h\n,\n").rows.size(), 1u);
  // Text with nothing but blank records parses without an error, so a caller that needs columns
  // has to check for an empty header itself.
  const CsvTable empty = parse_ok(" \n\n");
  EXPECT_TRUE(empty.header_names.empty());
  EXPECT_TRUE(empty.rows.empty());
}

TEST(PypsaCsvTable, HeaderMapTakesTheLaterOfRepeatedNamesAndCellsAreNotTrimmed) {
  // The name `a` stands for columns one and three, and the lookup gives the third. The row `5`
  // ends after its first field, so `b` has no value there, which is not the same as an empty one.
  const CsvTable table = parse_ok("a,b,a,v\n1,2,3, 4\n5\n");
  EXPECT_EQ(csv_row_field(table.rows[0], "a"), "3");
  EXPECT_EQ(csv_row_field(table.rows[0], "v"), " 4");
  EXPECT_FALSE(csv_row_number(table.rows[0], "v").has_value());  // surrounding space: not a number
  EXPECT_FALSE(csv_row_field(table.rows[1], "b").has_value());   // short row
  EXPECT_FALSE(csv_row_field(table.rows[0], "missing").has_value());
}

TEST(PypsaCsvTable, ActiveCellsReadAsBooleans) {
  // The blank line at the end is dropped, which leaves five rows.
  const CsvTable table = parse_ok("active\n1\nTRUE\nFalse\n0\nyes\n\n");
  ASSERT_EQ(table.rows.size(), 5u);
  EXPECT_EQ(csv_row_bool(table.rows[0]), true);
  EXPECT_EQ(csv_row_bool(table.rows[1]), true);
  EXPECT_EQ(csv_row_bool(table.rows[2]), false);
  EXPECT_EQ(csv_row_bool(table.rows[3]), false);
  // An unknown word gives no value, not false, so a caller can tell it from a stated 0. A table
  // without the `active` column gives the same result, as the last check shows.
  EXPECT_EQ(csv_row_bool(table.rows[4]), std::nullopt);
  EXPECT_EQ(csv_row_bool(parse_ok("name\nx\n").rows[0]), std::nullopt);
}

TEST(PypsaCsvTable, Failures) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The byte count in a message covers the part that was still a valid start. `E2 82` begins a
  // three-byte character, so it is incomplete at the end of the text and two invalid bytes when
  // `x` follows. After `ED` the byte `A0` is not allowed, as the pair would start a surrogate, so
  // only one byte is reported.
  const Case cases[] = {
      {"name\n\"open", "PyPSA CSV read error: t.csv: unterminated quoted field (unbalanced `\"`)"},
      {"name\n\xFFx\n", "PyPSA CSV read error: `t.csv` is not valid UTF-8: invalid utf-8 sequence of 1 bytes at line 2 column 1; the file must be UTF-8"},
      {"name\n\xE2\x82", "PyPSA CSV read error: `t.csv` is not valid UTF-8: incomplete utf-8 byte sequence at line 2 column 1; the file must be UTF-8"},
      {"n\xE2\x82x", "PyPSA CSV read error: `t.csv` is not valid UTF-8: invalid utf-8 sequence of 2 bytes at line 1 column 2; the file must be UTF-8"},
      {"\xED\xA0\x80", "PyPSA CSV read error: `t.csv` is not valid UTF-8: invalid utf-8 sequence of 1 bytes at line 1 column 1; the file must be UTF-8"},
  };
  for (const Case& c : cases) {
    auto table = parse_pypsa_csv_table("t.csv", c.text);
    ASSERT_FALSE(table.ok()) << c.message;
    EXPECT_EQ(table.error().kind(), CaseErrorKind::FormatRead);
    EXPECT_EQ(display_case_error(table.error()), c.message);
  }
}

TEST(PypsaCsvTable, FolderTablesAndNameIndex) {
  auto folder = PypsaFolder::open(pypsa_test::directory_source(pypsa_test::fixture_folder("grid")));
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(folder.value().lists("sub/inner.csv"));
  // A missing table is an empty optional inside a successful result, so optional tables need no
  // error handling; the required variant turns the same absence into an error.
  auto absent = read_pypsa_csv_table(folder.value(), "nothing.csv");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value().has_value());
  auto required = read_required_pypsa_csv_table(folder.value(), "nothing.csv");
  ASSERT_FALSE(required.ok());
  EXPECT_EQ(display_case_error(required.error()), "PyPSA CSV read error: missing required `nothing.csv`");

  auto index = pypsa_name_index(folder.value(), "generators.csv");
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index.value().size(), 3u);
  // Positions start at 0, so the third generator has 2.
  EXPECT_EQ(index.value().at("G3"), 2u);
  // For a missing table the index is empty and not an error.
  auto none = pypsa_name_index(folder.value(), "nothing.csv");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());

  // The blank line takes no position: the rows are a, b, a at 0, 1 and 2.
  const CsvTable repeated = parse_ok("name\na\n\nb\na\n");
  const auto names = pypsa_bus_name_index(repeated.rows);
  EXPECT_EQ(names.at("a"), 2u);  // the later row wins
  EXPECT_EQ(names.at("b"), 1u);
}

TEST(PypsaCsvTable, NameIndexLeavesOutRowsWithoutAName) {
  struct Case {
    std::string text;
    std::map<std::string, std::size_t> expected;
  };
  // Rows without a name are left out of the index but still take up a position. In the third case
  // `b` is therefore at 3, not at 1, and the result can be used directly to index `rows`.
  const std::vector<Case> cases = {
      {"v\n1\n2\n", {}},                                        // no `name` column
      {"name\n", {}},                                             // no rows
      {"v,name\n1,a\n2,\n3\n4,b\n", {{"a", 0}, {"b", 3}}},     // empty cell, short row
      {"name,v\nx,1\ny,2\nx,3\n", {{"x", 2}, {"y", 1}}},        // the later row wins
  };
  for (const Case& c : cases) {
    const CsvTable table = parse_ok(c.text);
    const auto index = pypsa_bus_name_index(table.rows);
    // The copy into an ordered map gives a fixed order for the comparison and for the failure
    // output.
    const std::map<std::string, std::size_t> got(index.begin(), index.end());
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// A single file is accepted as a source, and the failure comes only when the folder asks for its
// entries. The request error keeps its code and text behind the PyPSA prefix.
TEST(PypsaCsvTable, ListingFailureOfAFileSourceIsAReadError) {
  kelvane::testing::TempDir dir;
  dir.write("case.csv", "x\n");
  auto source = core::source_from_path(dir / "case.csv");
  ASSERT_TRUE(source.ok());
  auto folder = PypsaFolder::open(source.value());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(display_case_error(folder.error()),
            "PyPSA CSV read error: REQUEST.SOURCE.DIRECTORY_REQUIRED: entry listing requires a directory source");
}

}  // namespace
}  // namespace kelvane::tx
