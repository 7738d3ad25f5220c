// The shared UCTE-DEF layout: node codes, element identities, typed fields and fixed-width texts.
#include "tx/format/ucte/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

UcteRecordLine line_of(std::string_view text) {
  UcteRecordLine line;
  line.reset(text, 7, 0);
  return line;
}

std::string error_of(const CaseError& error) { return display_case_error(error); }

TEST(UcteNodeCodes, AcceptedAndRefused) {
  struct Case {
    std::string_view text;
    bool accepted;
  };
  // The code is eight characters, not bytes: a two-byte letter is accepted in the geographical
  // spot but not as the country letter. A blank inside the spot is allowed (`DABC1 11`), a letter
  // in place of the level digit is not (`DABCDEX1`).
  const Case cases[] = {
      {"DABCDE11", true},  {"dABCDE11", false}, {"DABCDE1", false},   {"DABCDEX1", false},
      {"DABC1 11", true},  {"XABCDE01", true},  {"_ABCDE91", true},   {"DÄBCDE11", true},
      {"ÄABCDE11", false}, {"", false},         {"DABCDE111", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ucte_node_code(c.text).has_value(), c.accepted) << c.text;
  // The level is the seventh character. In bytes that position holds the `E` of this code, because
  // the umlaut takes two.
  EXPECT_EQ(parse_ucte_node_code("DÄBCDE21")->level(), 2);
  EXPECT_EQ(parse_ucte_node_code("DABCDE81")->level_kv(), 330);
}

TEST(UcteNodeCodes, CountryTable) {
  EXPECT_EQ(ucte_country_code(U'D'), "DE");
  EXPECT_EQ(ucte_country_code(U'_'), "KS");
  EXPECT_EQ(ucte_country_code(U'X'), "XX");
  EXPECT_FALSE(ucte_country_code(U'd'));
  EXPECT_EQ(ucte_country_character("fr"), 'F');
  EXPECT_FALSE(ucte_country_character("ZZ"));
  std::size_t with_country = 0;
  // Counts the ASCII characters that have a country code. The table accepts 37, one more than the
  // 36 characters of the ISO-ordered list checked below.
  for (char32_t c = 0; c < 128; ++c) with_country += ucte_country_code(c) ? 1 : 0;
  EXPECT_EQ(with_country, 37u);
  // The ISO-ordered list runs through the codes in ascending order.
  std::string previous;
  for (const char c : k_ucte_iso_countries) {
    const std::string code{*ucte_country_code(static_cast<unsigned char>(c))};
    // The strict comparison also shows that no code appears twice in the list.
    EXPECT_LT(previous, code);
    previous = code;
  }
  EXPECT_EQ(k_ucte_iso_countries.size(), 36u);
}

TEST(UcteElementIds, ColumnsOneToNineteen) {
  struct Case {
    std::string_view line;
    std::string_view expected;  // the identity text, or the error
  };
  // A line that ends after the second blank (18 characters) reads with a blank order code, while
  // the same line without that blank (17) is refused. The node codes have errors of their own: a
  // bad one is named as node 1 or node 2 instead of the whole identity being quoted.
  const Case cases[] = {
      {"DABCDE11 DABCDF11 ", "DABCDE11 DABCDF11  "},
      {"DABCDE11 DABCDF11 2 0 1.0", "DABCDE11 DABCDF11 2"},
      {"DABCDE11 DABCDF11", "UCTE-DEF .uct read error: line 7: \"DABCDE11 DABCDF11\" is not a UCTE element id (node "
                            "code, blank, node code, blank, order code)"},
      {"DABCDE11 DABCDF11 a 0", "UCTE-DEF .uct read error: line 7: \"DABCDE11 DABCDF11 a\" is not a UCTE element id "
                                "(node code, blank, node code, blank, order code)"},
      {"DABCDE11xDABCDF11 1", "UCTE-DEF .uct read error: line 7: \"DABCDE11xDABCDF11 1\" is not a UCTE element id "
                              "(node code, blank, node code, blank, order code)"},
      {"dABCDE11 DABCDF11 1", "UCTE-DEF .uct read error: line 7: node 1 code \"dABCDE11\" is not a UCTE node code "
                              "(country letter, five character geographical spot, voltage level digit, busbar)"},
      {"DABCDE11 DAB", "UCTE-DEF .uct read error: line 7: node 2 code \"DAB\" is not a UCTE node code (country "
                       "letter, five character geographical spot, voltage level digit, busbar)"},
      {"DABCDE11", "UCTE-DEF .uct read error: line 7: node 2 code \"\" is not a UCTE node code (country letter, five "
                   "character geographical spot, voltage level digit, busbar)"},
      {"DÄBCDE11 DABCDF11 .", "DÄBCDE11 DABCDF11 ."},
  };
  for (const Case& c : cases) {
    const UcteRecordLine line = line_of(c.line);
    const CaseResult<UcteElementId> id = read_ucte_element_id(line);
    EXPECT_EQ(id.ok() ? format_ucte_element_id(id.value()) : error_of(id.error()), c.expected) << c.line;
  }
}

TEST(UcteFields, RealsIntegersAndDigits) {
  struct Case {
    std::string_view field;
    std::optional<double> real;         // NaN: refused
    std::optional<std::int64_t> integer;  // -1 with `integer_refused`: refused
    // An empty `integer` alone can't mark a refusal, since a blank field also gives no value but
    // is no error.
    bool integer_refused;
  };
  const double refused = std::numeric_limits<double>::quiet_NaN();
  // 9223372036854775808 is 2^63, one above the largest 64-bit integer, so it reads as a real but
  // is refused as an integer; its negative is exactly the smallest one and reads as both. `12.0`
  // is refused as an integer although its value is whole. A blank field gives no value and no
  // error in either reader.
  const Case cases[] = {
      {"1e3", 1000.0, std::nullopt, true},      {" 380.0  ", 380.0, std::nullopt, true},
      {"inf", refused, std::nullopt, true},     {"NaN", refused, std::nullopt, true},
      {"1,5", refused, std::nullopt, true},     {"-0", -0.0, 0, false},
      {"+7", 7.0, 7, false},                    {"+", refused, std::nullopt, true},
      {"12.0", 12.0, std::nullopt, true},       {"9223372036854775808", 9223372036854775808.0, std::nullopt, true},
      {"-9223372036854775808", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min(), false},
      {"   ", std::nullopt, std::nullopt, false}, {"+-5", refused, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const UcteRecordLine line = line_of(c.field);
    const auto real = read_ucte_real_field(line, 0, 40, "reactance");
    // NaN compares unequal to itself, so the marker has to be tested with `isnan` before any
    // comparison of values.
    if (c.real && std::isnan(*c.real)) {
      ASSERT_FALSE(real.ok()) << c.field;
      EXPECT_EQ(error_of(real.error()), core::str_cat("UCTE-DEF .uct read error: line 7: reactance ",
                                                      ucte_quoted(trim_white_space(c.field)), " is not a number"));
    } else {
      ASSERT_TRUE(real.ok()) << c.field;
      EXPECT_EQ(real.value(), c.real) << c.field;
    }
    const auto integer = read_ucte_integer_field(line, 0, 40, "current limit");
    EXPECT_EQ(integer.ok(), !c.integer_refused) << c.field;
    if (integer.ok()) {
      EXPECT_EQ(integer.value(), c.integer) << c.field;
    } else {
      EXPECT_NE(error_of(integer.error()).find("is not an integer"), std::string::npos);
    }
  }
  // Columns count from 0 here: the `x` sits at 22 and the `2` at 24. A blank column (21) and one
  // past the end of the line (40) both read as no value, not as an error.
  const UcteRecordLine node = line_of("DABCDE11              x 2");
  EXPECT_EQ(error_of(read_ucte_digit_field(node, 22, "node status").error()),
            "UCTE-DEF .uct read error: line 7: node status 'x' is not a digit");
  EXPECT_EQ(read_ucte_digit_field(node, 24, "node type code").value(), 2);
  EXPECT_FALSE(read_ucte_digit_field(node, 21, "node status").value());
  EXPECT_FALSE(read_ucte_digit_field(node, 40, "node status").value());
  // Columns count characters: a name holding a two-byte letter does not shift the fields after it.
  const UcteRecordLine wide = line_of("DABCDE11 Mönchberg    0 2");
  EXPECT_EQ(read_ucte_text_field(wide, 9, 21), "Mönchberg");
  EXPECT_EQ(read_ucte_digit_field(wide, 24, "node type code").value(), 2);
  EXPECT_FALSE(read_ucte_text_field(wide, 30, 40));
}

TEST(UcteFields, FixedWidthReals) {
  struct Case {
    double value;
    std::size_t width;
    std::optional<std::string> text;
  };
  // Examples of the rule that the reference further down spells out: 9.999996 in 6 columns would
  // take four decimals, but rounds to `10.0000`, seven characters, so it gets three. 1234 in 5 has
  // room for the point alone. -99999.5 in 6 rounds to `-100000`, which doesn't fit even without
  // decimals, so there is no text.
  const Case cases[] = {
      {0, 6, "0.0000"},      {380, 6, "380.00"},   {380, 5, "380.0"},      {12345, 5, "12345"},
      {1234, 5, "1234."},    {100.5, 7, "100.500"}, {0, 8, "0.000000"},    {-0.5, 7, "-0.5000"},
      {-0.0, 7, "-0.0000"},  {9.999996, 6, "10.000"}, {123456, 5, std::nullopt}, {14.44, 6, "14.440"},
      {144.4, 6, "144.40"},  {13.850415512465375, 8, "13.85042"}, {-99999.5, 6, std::nullopt},
      {0.000004, 6, "0.0000"}, {-1234567, 7, std::nullopt}, {-999999, 7, "-999999"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_fixed_width_real(c.value, c.width), c.text) << c.value;
  // Integers are right-aligned with blanks, and one with more digits than columns (seven in six)
  // gives no text rather than a shortened number.
  EXPECT_EQ(format_fixed_width_integer(1519, 6), "  1519");
  EXPECT_EQ(format_fixed_width_integer(-3, 3), " -3");
  EXPECT_FALSE(format_fixed_width_integer(2500000, 6));
}

TEST(UcteText, MessagesAndLines) {
  EXPECT_EQ(abbreviate_name_list({"a", "b", "c", "d", "e"}), "a, b, c, d, e");
  // Five names are listed in full; from the sixth on they are replaced by the dots.
  EXPECT_EQ(abbreviate_name_list({"a", "b", "c", "d", "e", "f"}), "a, b, c, d, e, ...");
  EXPECT_EQ(format_ucte_case_time("2024", "02", "29", "23", "59"), "2024-02-29T23:59");
  EXPECT_EQ(ucte_quoted("a\"b\\c\td\x01"), "\"a\\\"b\\\\c\\td\\u{1}\"");
  EXPECT_EQ(ucte_quoted_char(U'\''), "'\\''");
  FixedColumnLine line;
  line.put_at_column(20, "x");
  EXPECT_EQ(std::move(line).finish(), std::string(20, ' ') + "x");
  FixedColumnLine overlap;
  overlap.put_at_column(0, "Mönch   ");
  // Columns are characters: column 2 is the `n`, whereas byte 2 would fall inside the two-byte
  // letter. The write replaces `nc`, and `finish` drops the trailing blanks, including the one put
  // at column 12.
  overlap.put_at_column(2, "ab");
  overlap.put_at_column(12, " ");
  EXPECT_EQ(std::move(overlap).finish(), "Möabh");
}

// A field holds the value rounded (as printf rounds) to as many decimals as fit, at most five,
// padded with zeros; checked against printf over values of every magnitude a field can hold,
// short decimals, halfway cases, and values next to them.
TEST(UcteFields, FixedWidthRealsRoundAsPrintf) {
  // Independent model of the formatter, built on `snprintf`. `k` counts the characters before the
  // decimal point, with the minus sign, and gives the first guess at the number of decimals.
  const auto reference = [](double value, std::size_t width) -> std::optional<std::string> {
    char buffer[512];
    const double magnitude = std::fabs(value);
    std::size_t k = 1;
    if (magnitude >= 1.0) k = static_cast<std::size_t>(std::snprintf(buffer, sizeof buffer, "%.0f", std::floor(magnitude)));
    if (value < 0) ++k;
    if (k > width) return std::nullopt;
    // The case `k == width` has to be split off: `width - k - 1` is unsigned and would wrap to a
    // huge number there.
    int decimals = k == width ? 0 : static_cast<int>(std::min<std::size_t>(width - k - 1, 5));
    std::size_t length = 0;
    // The first guess can be one too many, as rounding may add a digit (9.999996 becomes 10.0000)
    // and -0.0 prints a sign that `value < 0` didn't count. One decimal is given up per pass until
    // the text fits.
    for (;;) {
      length = static_cast<std::size_t>(std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value));
      if (length <= width) break;
      if (decimals == 0) return std::nullopt;
      --decimals;
    }
    std::string text{buffer, length};
    // Without the point, the zero padding would turn 1234 in 5 columns into 12340.
    if (text.find('.') == std::string::npos && text.size() < width) text += '.';
    text.resize(width, '0');
    return text;
  };
  std::mt19937_64 random(20261228);
  // Values such as 0.125, 0.375 and 2.5 are exact in binary and so are true ties for some number
  // of decimals; 1.005 and 2.675 have no exact binary form and lie slightly off the tie.
  std::vector<double> values = {0.125, 0.375, 2.5, 0.5, 1.5, 99999.5, 9.999995, 0.000005, 0.0000049999, 1e15 - 1,
                                1e15, 123456789012345.6, 4503599627370495.5, 0.1, 0.7, 1.005, 2.675};
  // The magnitudes run from 1e-9, which vanishes in five decimals, to 1e17, whose digits overflow
  // the widest field of 12.
  std::uniform_real_distribution<double> exponent(-9.0, 17.0);
  std::uniform_int_distribution<int> digits(0, 7);
  for (int i = 0; i < 20000; ++i) {
    const double value = std::pow(10.0, exponent(random));
    values.push_back(value);
    // Values of few decimals, as cases state them, and their neighbours.
    const double scale = std::pow(10.0, digits(random));
    const double decimal = std::round(value * scale) / scale;
    values.push_back(decimal);
    values.push_back(std::nextafter(decimal, 0.0));
    values.push_back(std::nextafter(decimal, 1e300));
  }
  for (const double magnitude : values) {
    for (const double value : {magnitude, -magnitude}) {
      // The sign takes a column of its own, so both signs are tried at each width, in all about
      // 1.9 million comparisons. `ASSERT_EQ` ends the test at the first mismatch instead of
      // printing them all.
      for (std::size_t width = 1; width <= 12; ++width) {
        ASSERT_EQ(format_fixed_width_real(value, width), reference(value, width)) << value << " in " << width;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::tx
