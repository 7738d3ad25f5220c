// The RAWX table layer: opening tables, cell tokens and readers, and .raw fields back into rows.
#include "tx/format/rawx/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace kelvane::tx::rawx {
namespace {

// Returns the tree by value, so the check has to be EXPECT_TRUE: the ASSERT_ macros only compile
// in functions that return void.
core::json::ValueTree parse(std::string_view text) {
  auto tree = core::json::parse_value_tree(text);
  EXPECT_TRUE(tree.ok());
  return std::move(tree).value();
}

// Gives the whole displayed message, including the "PSS/E RAWX 35 read error: " prefix, so the
// tests pin the exact wording.
std::string error_text(const CaseError& error) { return display_case_error(error); }

// Lookups use the lower-cased name: the header says "IBUS", the opened table says "ibus". A null
// cell and a column the table lacks both read as an empty optional.
TEST(RawxTables, OpenedTableLowerCasesFieldsAndFindsCells) {
  const auto tree = parse(R"({"bus": {"fields": ["IBUS", "Name"], "data": [[1, null], [2, "B"]]}})");
  FindingCollector context;
  auto opened = rawx_table_fields(tree.root(), "bus", context);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(opened.value().has_value());
  const JsonTable& table = *opened.value();
  EXPECT_EQ(table.fields, (std::vector<std::string>{"ibus", "name"}));
  EXPECT_FALSE(table.cell(table.row(0), "name").has_value());  // null counts as absent
  EXPECT_EQ(table.cell(table.row(1), "name")->as_string(), "B");
  EXPECT_FALSE(table.cell(table.row(1), "baskv").has_value());
  // A table that isn't in the document is no error: the result is ok and holds an empty optional.
  // That is why presence is checked separately from success.
  auto absent = rawx_table_fields(tree.root(), "load", context);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value().has_value());
}

// A row of twelve values under ten names marks the old layout. The opened table then reports
// twelve fields ending in `rate3`, a net gain of two names.
TEST(RawxTables, LegacySwitchingDeviceLayoutGetsThreeRatings) {
  const char* ten = R"(["isub","inode","jnode","swdid","name","type","stat","nstat","xpu","rsetnam"])";
  FindingCollector context;
  const auto legacy = parse(std::string{R"({"subswd": {"fields": )"} + ten +
                            R"(, "data": [[7,1,2,"1","",2,1,1,0.0,1,2,3]]}})");
  auto opened = rawx_table_fields(legacy.root(), "subswd", context);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened.value()->legacy);
  EXPECT_EQ(opened.value()->fields.back(), "rate3");
  EXPECT_EQ(opened.value()->fields.size(), 12u);
  // Eleven values fit neither the ten names nor the twelve of the old layout, so opening fails.
  // The message counts rows from 0 and quotes the ten names as given.
  const auto short_rows = parse(std::string{R"({"subswd": {"fields": )"} + ten +
                                R"(, "data": [[7,1,2,"1","",2,1,1,0.0,1,2]]}})");
  auto refused = rawx_table_fields(short_rows.root(), "subswd", context);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()),
            "PSS/E RAWX 35 read error: RAWX table `subswd` row 0 has 11 values for 10 fields");
}

// `bus` appears three times and `load` twice, yet there are two findings, because one finding
// covers a name however often it repeats. The last value wins, so `bus` reads as 3.
TEST(RawxTables, RepeatedMembersAreNotedOncePerName) {
  const auto tree = parse(R"({"bus": 1, "bus": 2, "load": 1, "bus": 3, "load": 2})");
  FindingCollector context;
  note_repeated_members(tree.root(), "`network`", context);
  ASSERT_EQ(context.findings.size(), 2u);
  EXPECT_EQ(context.findings[0].message,
            "PSS/E RAWX `network` member `bus` is given 3 times; the earlier value(s) were dropped");
  EXPECT_EQ(last_member(tree.root(), "bus")->as_number().u64, 3u);
}

struct TokenCase {
  // JSON text of one cell, parsed by the test; a string cell therefore carries its own escaped
  // quotes.
  const char* cell;
  bool quoted;
  const char* token;  // or the error message
  bool ok;
};

class RawxCellTokens : public ::testing::TestWithParam<TokenCase> {};

// Success and failure share one body: `ok` decides whether `token` is compared with the appended
// text or with the error.
TEST_P(RawxCellTokens, GiveTheRawField) {
  const TokenCase& param = GetParam();
  const auto tree = parse(param.cell);
  // JSON null is turned into an empty optional, the same form in which `JsonTable::cell` reports
  // it.
  const Cell cell = tree.root().is_null() ? std::nullopt : std::optional{tree.root()};
  std::string out;
  // The call needs a counter, but its value is checked in RewrittenTextsCountOncePerString
  // instead.
  std::uint64_t counter = 0;
  auto token = append_rawx_cell_token(out, cell, param.quoted, "bus", "vm", counter);
  if (param.ok) {
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(out, param.token);
  } else {
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(error_text(token.error()), std::string{"PSS/E RAWX 35 read error: "} + param.token);
  }
}

// Unquoted numbers are re-spelled without changing their value: 0.1000000E-03 becomes 0.0001 and
// 1e16 becomes 1e+16, while 35.0 keeps its decimal. Numeric text loses its blanks, but "inf" is
// refused as not finite. In a quoted field an apostrophe would end the text early, so it becomes a
// space.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawxCellTokens,
    ::testing::Values(TokenCase{"null", false, "", true}, TokenCase{"7", false, "7", true},
                    TokenCase{"-7", false, "-7", true}, TokenCase{"35.0", false, "35.0", true},
                    TokenCase{"0.1000000E-03", false, "0.0001", true}, TokenCase{"1e16", false, "1e+16", true},
                    TokenCase{"\" 12.5 \"", false, "12.5", true}, TokenCase{"1", true, "'1'", true},
                    TokenCase{"\"it's\"", true, "'it s'", true},
                    TokenCase{"\"high\"", false, "RAWX `bus.vm` is not a finite number", false},
                    TokenCase{"\"inf\"", false, "RAWX `bus.vm` is not a finite number", false},
                    TokenCase{"true", false, "RAWX `bus.vm` must be numeric or null", false},
                    TokenCase{"[1]", true, "RAWX `bus.vm` must be a string or number", false}));

// An integer may arrive as 35, 35.0 or "35"; what counts is the value, so 35.5 is refused rather
// than truncated.
TEST(RawxCells, IntegerCellsAcceptIntegralValuesOnly) {
  for (const char* text : {"35", "35.0", "\"35\""}) {
    const auto tree = parse(text);
    auto value = rawx_integer_cell(tree.root(), "caseid.rev", 35);
    ASSERT_TRUE(value.ok()) << text;
    EXPECT_EQ(value.value(), 35);
  }
  const auto half = parse("35.5");
  auto refused = rawx_integer_cell(half.root(), "caseid.rev", 35);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), "PSS/E RAWX 35 read error: `caseid.rev` is not an integer");
  // With neither a cell nor a third argument there is nothing to return, so the result is the
  // "missing" error.
  auto missing = rawx_number(std::nullopt, "sysswd.ibus", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_text(missing.error()), "PSS/E RAWX 35 read error: missing `sysswd.ibus`");
}

// The section name is what stands between BEGIN and DATA, upper-cased. The line must start with 0,
// and a line that only ends a section names none.
TEST(RawxRows, SectionMarkersAndRecords) {
  EXPECT_EQ(psse_section_name("0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA"), "GENERATOR");
  EXPECT_EQ(psse_section_name("0 / end of load data, begin fixed shunt data"), "FIXED SHUNT");
  EXPECT_EQ(psse_section_name("0 / END OF SUBSTATION DATA"), std::nullopt);
  EXPECT_EQ(psse_section_name("1 / BEGIN BUS DATA"), std::nullopt);
  // The header stops at the slash, and the `@` line is dropped. Q ends the reading, so `9, 9` is
  // not recorded, though LOAD still exists as an empty section because its marker was seen.
  auto records = rawx_records_from_raw(
      "0, 100.0, 35 / header\nTITLE\n\nGENERAL, THRSHZ=0.0001\n0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n"
      "  1,'ONE', 138.0\n@ comment\n0 / END OF BUS DATA, BEGIN LOAD DATA\nQ\n 9, 9\n");
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records.value().header, (std::vector<std::string>{"0", "100.0", "35"}));
  EXPECT_EQ(records.value().title, "TITLE");
  EXPECT_EQ(records.value().sections.at("BUS"), (std::vector<std::string_view>{"1,'ONE', 138.0"}));
  EXPECT_TRUE(records.value().sections.at("LOAD").empty());
  auto empty = rawx_records_from_raw("  \n\n");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(error_text(empty.error()), "PSS/E RAWX 35 read error: internal PSS/E writer returned no header");
}

// Fields pair with columns by position, and `strings` picks the columns written as text. 1e400
// overflows a double and becomes null, as nan does. 9223372036854775808 is one above the largest
// signed 64-bit integer, so it is written as a floating-point number.
TEST(RawxRows, FieldsBecomeTypedCells) {
  constexpr std::string_view columns[] = {"ibus", "name", "vm", "va", "evhi", "evlo", "big"};
  constexpr std::string_view strings[] = {"name"};
  const std::vector<std::string_view> fields = {"007", "", "1.50", "1e400", "nan", "-0", "9223372036854775808"};
  core::json::TextWriter out(core::json::Layout::compact);
  // The caller opens and closes the array; `write_rawx_cells` adds just the elements.
  out.begin_array();
  ASSERT_TRUE(write_rawx_cells(out, fields, columns, strings).ok());
  out.end_array();
  EXPECT_EQ(out.text(), R"([7,"",1.5,null,null,0,9.223372036854776e+18])");
  core::json::TextWriter bad(core::json::Layout::compact);
  const std::vector<std::string_view> abc = {"abc"};
  auto refused = write_rawx_cells(bad, abc, columns, strings);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), "PSS/E RAWX 35 read error: internal PSS/E field `ibus` is not numeric");
}

// Field names are checked even when there are no rows. The index in the message starts at 0, so
// the 3 is name 1.
TEST(RawxTables, FieldNamesMustBeStrings) {
  const auto tree = parse(R"({"bus": {"fields": ["ibus", 3], "data": []}})");
  FindingCollector context;
  auto refused = rawx_table_fields(tree.root(), "bus", context);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), "PSS/E RAWX 35 read error: RAWX table `bus` field name 1 is not a string");
}

// The counter runs across the loop: "it's" adds one, the text with two apostrophes and a newline
// also adds one, and "plain" and 7 add none, giving 2.
TEST(RawxCellTokens, RewrittenTextsCountOncePerString) {
  std::uint64_t counter = 0;
  for (const char* text : {"\"it's\"", "\"a'b'\\nc\"", "\"plain\"", "7"}) {
    const auto tree = parse(text);
    std::string out;
    ASSERT_TRUE(append_rawx_cell_token(out, tree.root(), true, "bus", "name", counter).ok()) << text;
  }
  EXPECT_EQ(counter, 2u);
  const auto seven = parse("7");
  std::string out;
  ASSERT_TRUE(append_rawx_cell_token(out, seven.root(), true, "bus", "name", counter).ok());
  EXPECT_EQ(out, "'7'");
}

struct RawxIdCase {
  const char* row;      // a row of the table {"fields": ["ibus"]}, or [] for a short row
  const char* result;   // the number, or the error message
};

class RawxIdCells : public ::testing::TestWithParam<RawxIdCase> {};

TEST_P(RawxIdCells, ReadTheIdRange) {
  // The table has two fields, so each case row supplies two values; `x` is only filler beside the
  // `ibus` under test.
  const auto tree = parse(std::string{R"({"t": {"fields": ["ibus", "x"], "data": [)"} + GetParam().row + "]}}");
  FindingCollector context;
  auto opened = rawx_table_fields(tree.root(), "t", context);
  ASSERT_TRUE(opened.ok()) << error_text(opened.error());
  const JsonTable& table = *opened.value();
  auto value = rawx_bus_number(table, table.row(0), "ibus");
  if (value.ok()) {
    EXPECT_EQ(std::to_string(value.value()), GetParam().result);
  } else {
    EXPECT_EQ(error_text(value.error()), std::string{"PSS/E RAWX 35 read error: "} + GetParam().result);
  }
}

// Null reads as 0, and fractions are cut, not rounded: 12.7 gives 12. The upper bound is
// exclusive: 9223372036854775807 becomes 2^63 as a double and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawxIdCells,
    ::testing::Values(RawxIdCase{"[null, 1]", "0"}, RawxIdCase{R"(["42", 1])", "42"}, RawxIdCase{"[3.9, 1]", "3"},
                      RawxIdCase{"[12.7, 1]", "12"}, RawxIdCase{"[9223372036854775807, 1]", "`t.ibus` value 9.223372036854776e18 is outside the id range 0..2^63"},
                      RawxIdCase{"[-1, 1]", "`t.ibus` value -1.0 is outside the id range 0..2^63"},
                      RawxIdCase{"[1e19, 1]", "`t.ibus` value 1e19 is outside the id range 0..2^63"},
                      RawxIdCase{"[true, 1]", "`t.ibus` is not numeric"}));

TEST(RawxRows, RecordIndexEdges) {
  // Section records are string_views, which own no characters, so the text sits in a local that
  // outlives `records`.
  const std::string text =
      "0, 100.0, 35\nTITLE ONE\nTITLE TWO\n0 / END OF SYSTEM-WIDE DATA, BEGIN LOAD DATA\n 1, 'A'\n"
      "/ comment\n0 / END OF LOAD DATA, BEGIN INDUCTION MACHINE DATA\n 5\n0 / END OF INDUCTION MACHINE DATA\n"
      "0 / BEGIN LOAD DATA\n 2, 'B'\n\n  q  \n 3, 'C'\n";
  auto records = rawx_records_from_raw(text);
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(records.value().title, "TITLE ONE");
  EXPECT_EQ(records.value().sections.size(), 2u);
  // LOAD is opened twice and its records are joined in order. The blank line inside it stays as an
  // empty record, while the comment line is dropped and the padded lower-case q ends the reading.
  EXPECT_EQ(records.value().sections.at("LOAD"), (std::vector<std::string_view>{"1, 'A'", "2, 'B'", ""}));
  // An END line that begins no new section doesn't close the current one; it is kept as an
  // ordinary record.
  EXPECT_EQ(records.value().sections.at("INDUCTION MACHINE"),
            (std::vector<std::string_view>{"5", "0 / END OF INDUCTION MACHINE DATA"}));
  // The same text with CRLF line ends must give equal results, so the carriage return may not
  // reach a title or record, nor make the blank line non-empty.
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto again = rawx_records_from_raw(crlf);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().header, records.value().header);
  EXPECT_EQ(again.value().title, records.value().title);
  EXPECT_EQ(again.value().sections, records.value().sections);
  // Blank lines before the header are skipped, and a header alone is enough: the title is then
  // empty and there are no sections.
  auto bare = rawx_records_from_raw("\n  0, 100.0, 35 / header");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare.value().header, (std::vector<std::string>{"0", "100.0", "35"}));
  EXPECT_EQ(bare.value().title, "");
  EXPECT_TRUE(bare.value().sections.empty());
  EXPECT_FALSE(rawx_records_from_raw("").ok());
}

// Four fields meet six columns, so the missing ones are filled in: "" for the text column `name`,
// null for the numeric `extra`. The same "0012" is 12 as a number but keeps its zeros as text.
TEST(RawxRows, FieldTextsOfOneRecord) {
  constexpr std::string_view columns[] = {"ibus", "id", "pl", "ql", "name", "extra"};
  constexpr std::string_view strings[] = {"id", "name"};
  const std::vector<std::string_view> fields = {"0012", "0012", "-3", "2.5e1"};
  core::json::TextWriter out(core::json::Layout::compact);
  out.begin_array();
  ASSERT_TRUE(write_rawx_cells(out, fields, columns, strings).ok());
  out.end_array();
  EXPECT_EQ(out.text(), R"([12,"0012",-3,25.0,"",null])");
  core::json::TextWriter bad(core::json::Layout::compact);
  // The "x" passes because `id` is a text column; the "q" falls under the numeric `ql` and is
  // refused.
  const std::vector<std::string_view> letter = {"1", "x", "1", "q"};
  auto refused = write_rawx_cells(bad, letter, columns, strings);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), "PSS/E RAWX 35 read error: internal PSS/E field `ql` is not numeric");
}

}  // namespace
}  // namespace kelvane::tx::rawx
