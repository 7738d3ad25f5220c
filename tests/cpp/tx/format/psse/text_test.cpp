// The .raw text layer: lines, record splitting, field readers, revisions and section names.
#include "tx/format/psse/text.h"

#include <gtest/gtest.h>

#include <cmath>

#include <limits>
#include <string>
#include <vector>

#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// Checks how .raw text becomes typed values: text is cut into lines, a line into fields, and a
// field read by index as a real, integer, id or status, with the wording of refusals. The helper
// copies a split record into plain strings so that a test can compare a whole record at once.
// Message quoting, float formatting, header revisions and section names are checked on their own
// inputs. The last test takes its expected values from parse_number_cell, so the two number
// readers have to change together.
std::vector<std::string> fields(std::string_view line) {
  const PsseRecord record = split_psse_record(line);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < record.size(); ++i) out.emplace_back(record.field(i));
  return out;
}

std::string psse_failure(const CaseError& error) { return display_case_error(error); }

TEST(PsseText, LinesCutAtLineFeedsWithOneCarriageReturnRemoved) {
  // Offsets count bytes of the whole text, line endings included: "a\r\n" fills 0 to 2, so "b"
  // starts at 3, the empty line at 7 and "c" at 8.
  const std::string_view text = "a\r\nb\r\r\n\nc";
  std::size_t cursor = 0;
  std::vector<std::pair<std::string, std::size_t>> lines;
  while (auto line = next_line_with_offset(text, cursor)) lines.emplace_back(std::string{line->text}, line->offset);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (std::pair<std::string, std::size_t>{"a", 0}));
  EXPECT_EQ(lines[1], (std::pair<std::string, std::size_t>{"b\r", 3}));
  EXPECT_EQ(lines[2], (std::pair<std::string, std::size_t>{"", 7}));
  EXPECT_EQ(lines[3], (std::pair<std::string, std::size_t>{"c", 8}));
  std::size_t end = 0;
  std::string_view trailing = "x\n";
  // The first call consumes the line feed and leaves the cursor at the end, so a final line feed
  // does not yield an extra empty line.
  ASSERT_TRUE(next_line_with_offset(trailing, end));
  EXPECT_FALSE(next_line_with_offset(trailing, end));
}

TEST(PsseText, RecordSplittingFollowsTheFieldRules) {
  // Commas at the edges differ: one leading comma opens no field, so ",2" is one field, while
  // ",,2" gives an empty one first and "1," an empty one last.
  const struct {
    std::string_view line;
    std::vector<std::string> expected;
  } cases[] = {
      {"1,,3", {"1", "", "3"}},
      {"1, ,3", {"1", "", "3"}},
      {"1 2", {"1", "2"}},
      {"1 ,2", {"1", "2"}},
      {"1, 2", {"1", "2"}},
      {",2", {"2"}},
      {",,2", {"", "2"}},
      {"1,", {"1", ""}},
      {"1 ,", {"1", ""}},
      {"''", {""}},
      {"'a/b' / c", {"a/b"}},
      {"/ c", {}},
      {"'O''BRIEN'", {"OBRIEN"}},
      {"101 'BUS 1' 138.0", {"101", "BUS 1", "138.0"}},
      {"ab'cd'ef, x", {"abcdef", "x"}},
      {"'  padded  ', 2", {"padded", "2"}},
      {"'open / quote, 3", {"open / quote, 3"}},
      {"1\t2\xC2\xA0" "3", {"1", "2", "3"}},  // tab and no-break space separate
      {"'a\"b'", {"a\"b"}},
      // Double quotes delimit text as single quotes do, each kind text inside the other.
      {"1, \"B 1         \", 345.0", {"1", "B 1", "345.0"}},
      {"\"O'BRIEN\" 2", {"O'BRIEN", "2"}},
      {"\"a/b, c\" / d", {"a/b, c"}},
      {"ab\"cd ef\"gh", {"abcd efgh"}},
      {"\"open / quote, 3", {"open / quote, 3"}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(std::string{item.line});
    EXPECT_EQ(fields(item.line), item.expected);
  }
}

TEST(PsseText, BlankSeparatedAndCommaSeparatedRecordsAgree) {
  EXPECT_EQ(fields("101 'BUS A' 138.0 1 1 1 1 1.02 0.0"), fields("101,'BUS A',138.0,1,1,1,1,1.02,0.0"));
}

TEST(PsseText, FieldReaders) {
  // Indexes used below: 0 is 1.5, 1 is blank, 2 is -2.7, 3 is 1e30, 4 is nan, 5 is 1.0x, 6 is -1,
  // 7 is 0.5, 8 is 0 and 9 is 2^63.
  const PsseRecord record = split_psse_record("1.5, , -2.7, 1e30, nan, 1.0x, -1, 0.5, 0, 9223372036854775808");
  EXPECT_EQ(psse_real_field(record, 0, 7.0).value(), 1.5);
  EXPECT_EQ(psse_real_field(record, 1, 7.0).value(), 7.0);
  // An index past the end behaves like a blank field and yields the caller's default.
  EXPECT_EQ(psse_real_field(record, 42, 7.0).value(), 7.0);
  // Truncation goes toward zero: -2.7 gives -2, where rounding down would give -3.
  EXPECT_EQ(psse_int_field(record, 2, 0).value(), -2);
  // A finite real too large for the integer type is clamped to its maximum, not refused.
  EXPECT_EQ(psse_int_field(record, 3, 0).value(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(psse_failure(psse_real_field(record, 4, 0.0).error()),
            "PSS/E .raw read error: field 4 \"nan\" is not a finite number");
  EXPECT_EQ(psse_failure(psse_int_field(record, 5, 0).error()),
            "PSS/E .raw read error: field 5 \"1.0x\" is not a finite number");
  // Ids are truncated as integers are (1.5 gives 1), but a value outside the range is an error
  // instead of being clamped.
  EXPECT_EQ(psse_id_field(record, 0).value(), 1u);
  EXPECT_EQ(psse_id_field(record, 1).value(), 0u);
  EXPECT_EQ(psse_failure(psse_id_field(record, 6).error()),
            "PSS/E .raw read error: `field 6` value -1.0 is outside the id range 0..2^63");
  EXPECT_EQ(psse_failure(psse_id_field(record, 9).error()),
            "PSS/E .raw read error: `field 9` value 9.223372036854776e18 is outside the id range 0..2^63");
  EXPECT_TRUE(psse_status_field(record, 6).value());
  // Status tests the real value against zero before any truncation: 0.5 counts as on, though as an
  // integer it would be 0. A blank field is on as well.
  EXPECT_TRUE(psse_status_field(record, 7).value());
  EXPECT_FALSE(psse_status_field(record, 8).value());
  EXPECT_TRUE(psse_status_field(record, 1).value());
  EXPECT_EQ(psse_text_field("  a b  "), "a b");
}

TEST(PsseText, MessageForms) {
  EXPECT_EQ(psse_quoted("1.0x"), "\"1.0x\"");
  EXPECT_EQ(psse_quoted("a\"b\\c\td\n"), "\"a\\\"b\\\\c\\td\\n\"");
  EXPECT_EQ(psse_quoted(std::string_view{"\x01", 1}), "\"\\u{1}\"");
  EXPECT_EQ(psse_quoted(""), "\"\"");
  // The pairs straddle both switches to exponent form: 1e16 uses it and 9999999999999998.0 does
  // not; 0.00001 uses it and 0.0001 does not.
  const std::pair<double, std::string_view> floats[] = {
      {-1.0, "-1.0"},   {1e20, "1e20"},    {0.5, "0.5"},   {1e16, "1e16"}, {9999999999999998.0, "9999999999999998.0"},
      {0.0001, "0.0001"}, {0.00001, "1e-5"}, {1.5e-7, "1.5e-7"}, {0.0, "0.0"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(psse_debug_float(value), text) << value;
  EXPECT_EQ(psse_debug_float(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(psse_debug_float(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(psse_debug_float(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(PsseText, Revisions) {
  // A missing or empty field means 33. Other spellings are compared by numeric value, so "3.3e1"
  // and "+33" also pass.
  const std::pair<std::optional<std::string_view>, std::uint32_t> accepted[] = {
      {std::nullopt, 33}, {"", 33}, {"33", 33}, {"33.0", 33}, {"3.3e1", 33}, {"+33", 33}, {"32", 32}, {"34.0", 34},
      {"35", 35}};
  for (const auto& [field, revision] : accepted) EXPECT_EQ(parse_psse_revision(field).value(), revision);
  // 33.5 lies inside the range but is not integral, so it is refused instead of being truncated to
  // 33.
  for (std::string_view refused : {"30", "31", "36", "33.5", "x"}) {
    const auto result = parse_psse_revision(refused);
    ASSERT_FALSE(result.ok()) << refused;
    EXPECT_EQ(psse_failure(result.error()),
              "PSS/E .raw read error: header REV \"" + std::string{refused} +
                  "\" is not a supported revision; expected integral 32, 33, 34, or 35");
  }
}

TEST(PsseText, SectionNames) {
  EXPECT_EQ(psse_begin_section_name("0 / END OF BUS DATA, BEGIN LOAD DATA"), "LOAD");
  EXPECT_EQ(psse_begin_section_name("0 / begin bus   data"), "BUS");
  EXPECT_EQ(psse_begin_section_name("0 / START OF GENERATOR DATA"), "GENERATOR");
  EXPECT_EQ(psse_begin_section_name("0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA"), "ZONE");
  EXPECT_FALSE(psse_begin_section_name("0 / END OF BUS DATA"));
  EXPECT_FALSE(psse_begin_section_name("0"));
  EXPECT_EQ(psse_end_section_name("0 / END OF FIXED SHUNT DATA"), "FIXED SHUNT");
  // The closing word DATA is required; without it the line names no section.
  EXPECT_FALSE(psse_end_section_name("0 / END OF BUS"));
  EXPECT_TRUE(is_system_wide_keyword(split_psse_record("general, thrshz=0.0001")));
  EXPECT_TRUE(is_system_wide_keyword(split_psse_record("RATING 1 'x'")));
  // Keywords match as whole fields and in either case, so "GENERALS" is not GENERAL.
  EXPECT_FALSE(is_system_wide_keyword(split_psse_record("GENERALS")));
  EXPECT_FALSE(is_system_wide_keyword(split_psse_record("/ only a comment")));
}

}  // namespace
}  // namespace kelvane::tx

namespace kelvane::tx {
namespace {

TEST(PsseText, FiniteNumbersFollowTheNumberCellRule) {
  for (std::string_view text : {"1", "-1", "+1", "1.", ".5", "-.5", "1e5", "1E+5", "1.e5", "2.5e-3", "007", "1e400",
                                "1e-400", ".", "e5", "1e", "1e+", "+", "-", "", "inf", "-Infinity", "nan", "0x10",
                                "1,0", " 1", "1 ", "+-1", "1..2", "١"}) {
    const auto cell = parse_number_cell(text);
    // Infinite and NaN cells are turned into no value. The filter also keeps the comparison
    // usable, since NaN is unequal to itself.
    const std::optional<double> expected =
        cell && std::isfinite(*cell) ? cell : std::optional<double>{};
    EXPECT_EQ(psse_finite_number(text), expected) << text;
  }
}

}  // namespace
}  // namespace kelvane::tx
