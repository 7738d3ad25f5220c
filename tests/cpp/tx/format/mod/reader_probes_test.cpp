/*
 * Feeds literal inputs to the parsing helpers declared in the included tx/format/mod headers and
 * checks their exact results, covering number cells, white space, CSV fields, JSON uids, attribute
 * maps and time point labels. Most helpers report unusable input as an empty optional, so the
 * checks compare whole optionals, while time point construction returns a result that carries an
 * error. Number parsing is checked from two sides: a table fixes which texts are accepted, and a
 * seeded random run compares values with strtod. The digit reader is checked through the callback
 * it drives, so the order of its calls matters as well as its return value.
 */
#include "tx/format/mod/reader_probes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "support/test_support.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/mod/time_point.h"

namespace kelvane::tx {
namespace {

TEST(NumberCell, FollowsTheNumberRule) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"1", 1.0},      {"-40", -40.0},    {"+2.5", 2.5},    {"1.", 1.0},       {".5", 0.5},
      {"1e3", 1000.0}, {"1E-2", 0.01},    {"-0", -0.0},     {"", std::nullopt}, {" 1", std::nullopt},
      {"1 ", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt},
      {"abc", std::nullopt}, {"0x10", std::nullopt}, {"+-1", std::nullopt}, {"1,5", std::nullopt},
      {"nan(1)", std::nullopt},
  };
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so this table does not pin the sign of "-0"; the bit
  // comparison in the next test does.
  for (const Case& c : cases) EXPECT_EQ(parse_number_cell(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isinf(*parse_number_cell("INF")));
  EXPECT_LT(*parse_number_cell("-Infinity"), 0.0);
  // NaN compares unequal to itself, so it needs isnan and cannot sit in the table above.
  EXPECT_TRUE(std::isnan(*parse_number_cell("NaN")));
  // A number out of range is still a number: 1e400 overflows to infinity and 1e-400 underflows to
  // zero, and neither gives an empty optional.
  EXPECT_TRUE(std::isinf(*parse_number_cell("1e400")));
  EXPECT_EQ(*parse_number_cell("1e-400"), 0.0);
  EXPECT_EQ(*parse_number_cell("0.1"), 0.1);
}

// Every decimal form the short road takes, and those beside it, agree bit for bit with strtod.
TEST(ParseNumberCell, AgreesWithStrtodBitForBit) {
  // The fixed seed gives the same engine output on each run, so a failing text can be reproduced.
  std::mt19937_64 random(20261218);
  // 9007199254740992 is 2^53, and the next integer is the first one a double cannot hold; it lies
  // halfway between two doubles and rounds to the even one.
  std::vector<std::string> texts = {"0", "-0", "+0.0", "9007199254740992", "9007199254740993", "0.1", "0.3",
                                    "123456789012345.6", "1.0000000000000000000001", "0.0000000000000000000001",
                                    "0.00000000000000000000001", "4503599627370497.5", "-.5", "7."};
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t integer = random() % 100000000000ull;
    const std::uint64_t fraction = random() % 1000000000ull;
    const int fraction_digits = static_cast<int>(random() % 12);
    // The modulus is a power of two from 1 to 2^39, which spreads the integer part over many
    // lengths; a shift of 0 leaves the integer 0.
    std::string text = (random() % 2 ? "-" : "") + std::to_string(integer % (std::uint64_t{1} << (random() % 40)));
    if (fraction_digits > 0) {
      std::string digits = std::to_string(fraction);
      // Cuts the digits to the wanted length or pads them with 7s: 123456789 becomes "1234" for 4
      // digits and "12345678977" for 11.
      digits.resize(static_cast<std::size_t>(fraction_digits), '7');
      text += "." + digits;
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const std::optional<double> cell = parse_number_cell(text);
    ASSERT_TRUE(cell.has_value()) << text;
    const double expected = std::strtod(text.c_str(), nullptr);
    // Comparing bit patterns catches a last-bit rounding difference and a lost sign on zero, which
    // == on doubles would let through for zero.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*cell), std::bit_cast<std::uint64_t>(expected)) << text;
  }
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_white_space("\xC2\xA0x\xE3\x80\x80"), "x");  // U+00A0 and U+3000
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not white space
}

TEST(ReaderProbes, NonDefaultCircuit) {
  // The cell is trimmed before it is compared with the default "1", and a missing cell counts as
  // the default too. The comparison is by text, so "01" below is not the default.
  EXPECT_EQ(non_default_circuit(" 1 "), std::nullopt);
  EXPECT_EQ(non_default_circuit(std::nullopt), std::nullopt);
  EXPECT_EQ(non_default_circuit("2"), std::optional<std::string_view>{"2"});
  EXPECT_EQ(non_default_circuit("01"), std::optional<std::string_view>{"01"});
}

TEST(ReaderProbes, GeneratorNominalPowers) {
  CsvTable table;
  table.header_names = {"name", "p_nom", "p_set"};
  table.header = make_csv_header_map(table.header_names);
  // Each row is copied out of the temporary list so that it can be moved into the table. The last
  // row has one field for three columns.
  for (std::vector<std::string> fields : std::vector<std::vector<std::string>>{
           {"g1", "abc", "-40"}, {"g2", "", ""}, {"g3", "120", "-5"}, {"g4"}}) {
    table.rows.push_back(CsvRow{std::move(fields), table.header});
  }
  // The result has one entry per row, in row order. Text that is no number, an empty cell and a
  // missing cell all give 0.0, and the -40 in p_set does not stand in for the bad p_nom of g1.
  EXPECT_EQ(generator_nominal_powers(&table), (std::vector<double>{0.0, 0.0, 120.0, 0.0}));
  EXPECT_TRUE(generator_nominal_powers(nullptr).empty());
  EXPECT_EQ(csv_row_field(table.rows[0], "missing"), std::nullopt);
  // The column is in the header, but this row ends before it, so the lookup gives nothing instead
  // of reading past the fields.
  EXPECT_EQ(csv_row_field(table.rows[3], "p_nom"), std::nullopt);
}

TEST(ReaderProbes, Goc3GeneralUid) {
  auto parse = [](std::string_view text) { return core::json::parse_value_tree(text); };
  auto with_uid = parse(R"({"general": {"uid": "case7"}})");
  ASSERT_TRUE(with_uid.ok());
  // An identifier passed in wins over the one in the document; general.uid is read when none is
  // passed.
  EXPECT_EQ(goc3_general_uid("top", with_uid->root()), std::optional<std::string>{"top"});
  EXPECT_EQ(goc3_general_uid(std::nullopt, with_uid->root()), std::optional<std::string>{"case7"});
  auto number_uid = parse(R"({"general": {"uid": 5}})");
  ASSERT_TRUE(number_uid.ok());
  // A uid that is a JSON number is not turned into the text "5".
  EXPECT_EQ(goc3_general_uid(std::nullopt, number_uid->root()), std::nullopt);
  EXPECT_EQ(goc3_general_uid(std::nullopt, std::nullopt), std::nullopt);
}

TEST(ReaderProbes, DefaultAttributeFalse) {
  std::map<std::string, std::string> attributes{{"voltageRegulatorOn", "true"}};
  default_attribute_false(attributes, std::string{"voltageRegulatorOn"});
  EXPECT_EQ(attributes["voltageRegulatorOn"], "true");
  // With the key gone, the second call has to add it; the first call had to leave the stated
  // "true" alone.
  attributes.clear();
  default_attribute_false(attributes, std::string{"voltageRegulatorOn"});
  EXPECT_EQ(attributes["voltageRegulatorOn"], "false");
}

TEST(TimePoint, LabelBounds) {
  // The upper bound is inclusive: 65,536 characters pass and 65,537 are refused below.
  EXPECT_OK(new_time_point(std::string(65'536, 'x')));
  std::string wide;
  for (int i = 0; i < 20'000; ++i) wide += "\xE2\x82\xAC";  // 60,000 bytes
  EXPECT_OK(new_time_point(wide));
  // The explicit length 3 keeps the embedded NUL; without it the string would end at "a" and be a
  // valid label.
  for (std::string bad : {std::string(65'537, 'x'), std::string{}, std::string("a\0b", 3)}) {
    auto result = new_time_point(bad);
    ASSERT_ERROR("VALIDATE.TIME_POINT.INVALID_LABEL", "a time point label must be nonempty and bounded", result);
    EXPECT_EQ(result.error().category(), core::ErrorCategory::Data);
  }
  ASSERT_OK_AND_ASSIGN(TimePoint point, new_time_point("t1"));
  EXPECT_EQ(point.label, "t1");
  EXPECT_FALSE(point.duration.has_value());
}

// The plain-decimal reading hands over every digit in order and counts the fraction's; it refuses
// signs, exponents, a second point and a lone point, and stops where the digit step says so.
TEST(ReadPlainDecimal, TakesDigitsWithOnePointAndNothingElse) {
  struct Case {
    std::string_view text;
    bool plain;
    std::string digits;    // the digits handed over, in order
    std::size_t fraction;  // when plain
  };
  const Case cases[] = {
      {"0", true, "0", 0},       {"115.0", true, "1150", 1}, {"-1", false, "", 0},     {"+1", false, "", 0},
      {".5", true, "5", 1},      {"7.", true, "7", 0},       {".", false, "", 0},      {"", false, "", 0},
      {"1.2.3", false, "12", 0},  {"1e5", false, "1", 0},    {"12a", false, "12", 0},  {"0.0375", true, "00375", 4},
      {" 1", false, "", 0},      {"1 ", false, "1", 0},      {"00.00", true, "0000", 2},
  };
  for (const Case& c : cases) {
    std::string digits;
    // No case expects 99, so a reading that succeeds without setting the fraction count fails the
    // check below.
    std::size_t fraction = 99;
    const bool plain = read_plain_decimal(c.text, fraction, [&](unsigned digit) {
      digits += static_cast<char>('0' + digit);
      return true;
    });
    EXPECT_EQ(plain, c.plain) << c.text;
    // The digits are compared for refused texts too: "1.2.3" hands over 1 and 2 before the second
    // point ends it. A caller that accumulates digits must therefore discard them when the reading
    // returns false.
    EXPECT_EQ(digits, c.digits) << c.text;
    if (c.plain) {
      EXPECT_EQ(fraction, c.fraction) << c.text;
    }
  }
  // The digit step ends the reading: at the third digit, before the point and after it.
  for (const std::string_view text : {"12345", "12.345", "1.2345"}) {
    std::size_t taken = 0;
    std::size_t fraction = 0;
    // The step returns true for the first two digits and false for the third, so a count of 3
    // shows that no further digit was handed over.
    EXPECT_FALSE(read_plain_decimal(text, fraction, [&](unsigned) { return ++taken < 3; })) << text;
    EXPECT_EQ(taken, 3u) << text;
  }
}

}  // namespace
}  // namespace kelvane::tx
