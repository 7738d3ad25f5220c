// Tests of OpenDSS number, matrix and list readers.
#include "dist/dss/values.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dist/dss/lex.h"

namespace kelvane::dist {
namespace {

// The quoted flag picks the reading: unquoted text must be one plain number, while quoted text
// runs as a postfix expression. An empty text reads as 0 either way, and so does a quoted text of
// blanks.
TEST(DssValuesTest, PlainAndExpressionNumbers) {
  struct Case {
    std::string_view text;
    bool quoted;
    double expected;
  };
  // Operands keep their written order, so `1 2 -` is 1 - 2 = -1 and adding `swap` turns it into 2
  // - 1 = 1. Angles are in degrees, both into `sin` and out of `atan2`. An operator short of an
  // operand still runs, so `5 +` leaves 5, and operator names ignore case, as `2 Sqrt` shows.
  const std::vector<Case> cases{
      {"12.47", false, 12.47},  {"1e3", false, 1000.0},   {"-.5", false, -0.5},    {"+2", false, 2.0},
      {"", false, 0.0},         {"", true, 0.0},          {"   ", true, 0.0},      {"2 3 *", true, 6.0},
      {"1 2 -", true, -1.0},    {"8 2 /", true, 4.0},     {"2 10 ^", true, 1024.0}, {"30 sin", true, 0.5},
      {"60 cos", true, 0.5},    {"45 tan", true, 1.0},    {"0.5 asin", true, 30.0}, {"1 1 atan2", true, 45.0},
      {"pi", true, std::numbers::pi}, {"2 sqr sqrt", true, 2.0}, {"1 2 swap -", true, 1.0},
      {"3 rollup +", true, 6.0}, {"1 2 3 rolldn", true, 2.0}, {"5 +", true, 5.0},  {"2 Sqrt", true, std::sqrt(2.0)},
      {"4 inv", true, 0.25},    {"1 exp ln", true, 1.0},  {"1000 log10", true, 3.0}, {"12.47", true, 12.47},
  };
  for (const auto& c : cases) {
    const DssNumber number = eval_dss_number(c.text, c.quoted);
    ASSERT_TRUE(number.ok()) << c.text << ": " << number.error->message();
    // The tolerance is relative above magnitude 1 and absolute below it: 1024 may be off by about
    // 1e-9, 0.25 by 1e-12. Without the floor of 1, an expected 0 would leave no room at all.
    EXPECT_NEAR(number.value, c.expected, 1e-12 * std::max(1.0, std::abs(c.expected))) << c.text;
  }
}

// Plain decimals read to the correctly rounded double, bit for bit as the C library's strtod
// reads them: short ones (up to fifteen digits, no exponent) and the longer or exponent forms
// around them, with signs, leading and trailing points, zeros and negative zero.
TEST(DssValuesTest, PlainDecimalsReadCorrectlyRounded) {
  // Fifteen digits always fit exactly in a double, because 999999999999999 is below 2^53, about
  // 9.007e15. Sixteen may not: 9999999999999999 lies above it and has to round, so both sides of
  // that border are listed.
  std::vector<std::string> texts{
      "0",     "-0",     "+0",        "0.0",      "-0.0",     "3",        "4.16",       "-1.0817",
      ".48",   "5.",     "-.5",       "+2.5",     "0.1",      "0.3",      "2.675",      "1.0000000000000002",
      "123456789012345", "1234567890123456", "999999999999999", "9999999999999999", "0.000000000000001",
      "0.00000000000000123", "1.234567890123456", "12345.6789012345", "4.35", "1e3", "-2.5E-3", "007.100",
      "0000000000000001", "1.7976931348623157e308", "2.2250738585072014e-308", "4e-320", "0.8",
      // Digit sums that overflow 64 bits, before and after the point.
      "18446744073709551616", "-18446744073709551617.5", "0.184467440737095516165", "+000000000000000",
  };
  // Numbers printed from a walk over magnitudes and digit counts, as scripts write them.
  for (int digits = 1; digits <= 17; ++digits) {
    // Thirds and sevenths have no finite decimal form, so a new digit count gives new digits. The
    // fixed form also yields zeros, as 1e-7 / 3 prints `0.0` at one digit, and the negated `%g`
    // form turns that same value into `-3e-08`, which brings in exponents.
    for (double value : {0.1, 1.0 / 3.0, 2.0 / 7.0, 12.47, 4160.0 / 3.0, 0.058, 1609.344, 1e-7 / 3.0}) {
      char text[64];
      std::snprintf(text, sizeof text, "%.*f", digits, value);
      texts.emplace_back(text);
      std::snprintf(text, sizeof text, "-%.*g", digits, value);
      texts.emplace_back(text);
    }
  }
  for (const std::string& text : texts) {
    const std::optional<double> value = parse_dss_plain_number(text);
    const double expected = std::strtod(text.c_str(), nullptr);
    ASSERT_TRUE(value.has_value()) << text;
    // Bits are compared because `==` holds 0.0 and -0.0 equal, so a lost sign on `-0` would pass
    // unseen.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(expected)) << text;
    const DssNumber number = eval_dss_number(text, false);
    ASSERT_TRUE(number.ok()) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(number.value), std::bit_cast<std::uint64_t>(expected)) << text;
  }
  // strtod cannot judge these refusals, since it stops at the first byte it cannot use and would
  // still return 1 for `1 ` or `1,5`. The plain reader must take the whole text, blanks included,
  // and `1e400` fails because it is beyond the range of a double.
  for (std::string_view text : {"", "+", "-", ".", "-.", "1.2.3", "1,5", "1 ", " 1", "--1", "+-1", "1e", "0x1", "1e400", "1..", "+.", "1-", "1.5.", ".1.", "-"}) {
    EXPECT_FALSE(parse_dss_plain_number(text).has_value()) << text;
  }
}

// These expressions are well formed and fail by their result alone: `10 1000 ^` overflows, `0 ln`
// is minus infinity, and `0 0 /` and `-1 sqrt` are not numbers. The kind must therefore be
// NotFinite and not BadRpnToken.
TEST(DssValuesTest, ExpressionsWithoutAFiniteResultDoNotEvaluate) {
  for (std::string_view text : {"1 0 /", "-1 sqrt", "0 0 /", "10 1000 ^", "0 ln"}) {
    const DssNumber number = eval_dss_number(text, true);
    ASSERT_FALSE(number.ok()) << text;
    EXPECT_EQ(number.error->kind, DssNumberError::Kind::NotFinite);
    EXPECT_EQ(number.error->message(), "`" + std::string{text} + "` does not evaluate to a finite number");
  }
  // A matrix holding such an entry does not read either.
  EXPECT_FALSE(parse_dss_matrix("1 (1 0 /) | 2").ok());
}

TEST(DssValuesTest, NumbersThatDoNotRead) {
  struct Case {
    std::string_view text;
    bool quoted;
    std::string message;
  };
  // An unquoted failure names the whole text, while a quoted one names the bad token and then the
  // expression around it. `inf` and `0x10` are refused although strtod reads both.
  const std::vector<Case> cases{
      {"kv", false, "`kv` is not a number"},
      {"1e400", false, "`1e400` is not a number"},
      {"2*3", false, "`2*3` is not a number"},
      {"inf", false, "`inf` is not a number"},
      {"1.2.3", false, "`1.2.3` is not a number"},
      {"0x10", false, "`0x10` is not a number"},
      {"2 3 frob", true, "bad RPN token `frob` in `2 3 frob`"},
  };
  for (const auto& c : cases) {
    const DssNumber number = eval_dss_number(c.text, c.quoted);
    ASSERT_FALSE(number.ok()) << c.text;
    EXPECT_EQ(number.error->message(), c.message);
  }
}

TEST(DssValuesTest, VariablesInsideExpressionsAndMatrices) {
  // The braces are part of the stored value. They are taken off on substitution, so `3 @k *` runs
  // as 3 * 2.
  const DssVariables braced_number{{"@k", "{2}"}};
  EXPECT_DOUBLE_EQ(eval_dss_number("3 @k *", true, &braced_number).value, 6.0);

  // As a matrix entry of its own, the variable is evaluated like a quoted expression: 2 + 3 gives
  // 5, and the row becomes 5 4.
  const DssVariables expression{{"@k", "{2 3 +}"}};
  const DssMatrixResult matrix = parse_dss_matrix("@k 4", &expression);
  ASSERT_TRUE(matrix.ok());
  EXPECT_EQ(matrix.matrix, (DssMatrix{{5.0, 4.0}}));
  // Within another expression a variable has to stand for a single number. Its text is not run as
  // a nested expression, and the error carries the substituted text without braces, not the name
  // `@k`.
  const DssNumber bad = eval_dss_number("@k 4 +", true, &expression);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error->kind, DssNumberError::Kind::BadRpnToken);
  EXPECT_EQ(bad.error->token, "2 3 +");
}

TEST(DssValuesTest, MatricesAndLists) {
  // Rows may differ in length. A comma parts entries as a blank does, a closing bar opens no
  // further row, and an empty text gives one row without entries, not a matrix without rows.
  const std::vector<std::pair<std::string_view, DssMatrix>> cases{
      {"1 2 | 3 4", {{1, 2}, {3, 4}}},
      {"1 | 2 3 | 4 5 6", {{1}, {2, 3}, {4, 5, 6}}},
      {"1 2 |", {{1, 2}}},
      {"1,2|3,4", {{1, 2}, {3, 4}}},
      {"", {{}}},
      {"(1 2 +) 4", {{3, 4}}},
  };
  for (const auto& [text, expected] : cases) {
    const DssMatrixResult result = parse_dss_matrix(text);
    ASSERT_TRUE(result.ok()) << text;
    EXPECT_EQ(result.matrix, expected) << text;
  }
  const DssMatrixResult bad = parse_dss_matrix("1 x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error->message(), "`x` is not a number");
  // The 1 before the bad entry had already been read, yet a failed read hands out no partial
  // matrix.
  EXPECT_TRUE(bad.matrix.empty());

  const DssListResult flat = parse_dss_matrix_value("1 2 | 3");
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(flat.values, (std::vector<double>{1, 2, 3}));

  EXPECT_EQ(split_dss_list("a, b c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split_dss_list(""), std::vector<std::string>{});
  // A bar ends a row in the matrix reader but is an ordinary character to the list splitter, so
  // `a|b` stays one text.
  EXPECT_EQ(split_dss_list("a|b"), std::vector<std::string>{"a|b"});
  // Scaling keeps the row lengths, so a ragged matrix such as a lower triangle stays ragged.
  EXPECT_EQ(scale_matrix({{1, 2}, {3}}, 2.0), (DssMatrix{{2, 4}, {6}}));
}

TEST(DssValuesTest, MatrixRowsEntriesAndSeparators) {
  // Each entry is checked bit for bit against the C library's reading of its text.
  struct Case {
    std::string_view text;
    // Rows hold spellings, not doubles, so that the expected bits come from strtod on the same
    // digits.
    std::vector<std::vector<std::string>> rows;
  };
  // A bar ends the row before it, even an empty one, so `1||2` has three rows and `| 1` has two,
  // while a lone `|` has one. `!` starts a comment that runs to the end of the text, which is why
  // `1 2 ! 3 | 4` leaves one row, and `=` parts entries like a blank.
  const std::vector<Case> cases{
      {"0.3465 | 0.1560 0.3375 | 0.1580 0.1535 0.3414", {{"0.3465"}, {"0.1560", "0.3375"}, {"0.1580", "0.1535", "0.3414"}}},
      {"  1\t2  |\t3 4  ", {{"1", "2"}, {"3", "4"}}},
      {"1||2", {{"1"}, {}, {"2"}}},
      {"1 | | 2", {{"1"}, {}, {"2"}}},
      {"| 1", {{}, {"1"}}},
      {"1 , 2 ,, 3 | 4", {{"1", "2", "3"}, {"4"}}},
      {"1 ,| 2", {{"1"}, {"2"}}},
      {"1 2 | ", {{"1", "2"}}},
      {"|", {{}}},
      {"   ", {{}}},
      {"-0 +7 -.25 5. .125", {{"-0", "7", "-.25", "5.", ".125"}}},
      {"1e3 -2.5E-2 +4e+1", {{"1e3", "-2.5E-2", "4e+1"}}},
      {"123456789012345 1234567890123456 0.1234567890123456789", {{"123456789012345", "1234567890123456",
                                                                    "0.1234567890123456789"}}},
      {"999999999999999.9 | 0.000000000000001", {{"999999999999999.9"}, {"0.000000000000001"}}},
      // An entry in quotes or a variable takes the lexer's road; the rows come out alike.
      {"1 (2 3 +) | 4", {{"1", "5"}, {"4"}}},
      {"'1' 2 | 3", {{"1", "2"}, {"3"}}},
      {"1 2 ! 3 | 4", {{"1", "2"}}},
      {"1 2=3", {{"1", "2", "3"}}},
  };
  for (const auto& c : cases) {
    const DssMatrixResult result = parse_dss_matrix(c.text);
    ASSERT_TRUE(result.ok()) << c.text;
    // The size checks must stop the test on failure, because the loops below index both tables by
    // the expected sizes.
    ASSERT_EQ(result.matrix.size(), c.rows.size()) << c.text;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      ASSERT_EQ(result.matrix[i].size(), c.rows[i].size()) << c.text << " row " << i;
      for (std::size_t j = 0; j < c.rows[i].size(); ++j) {
        const double expected = std::strtod(c.rows[i][j].c_str(), nullptr);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(result.matrix[i][j]), std::bit_cast<std::uint64_t>(expected))
            << c.text << " [" << i << "][" << j << "]";
      }
    }
  }
  // An entry that is no plain decimal stops the read, with the message of the number rule.
  const std::vector<std::pair<std::string_view, std::string>> bad{
      {"1 2 | 1.2.3", "`1.2.3` is not a number"}, {"1 +-1", "`+-1` is not a number"},
      {"1e400 | 1", "`1e400` is not a number"},   {"1 2e", "`2e` is not a number"},
      {"1 - 2", "`-` is not a number"},
  };
  // Operators count only inside quotes, so in `1 - 2` the bare `-` is taken as an entry of its own
  // and refused.
  for (const auto& [text, message] : bad) {
    const DssMatrixResult result = parse_dss_matrix(text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error->message(), message) << text;
    EXPECT_TRUE(result.matrix.empty()) << text;
  }
}

// Texts made of the bytes that matter to the number, matrix and list readers, drawn at random from
// a fixed seed: digits, signs, points, exponents, blanks, separators, quotes, comments, "=",
// letters and variables.
std::vector<std::string> generated_texts(std::string_view alphabet_of_pieces, std::size_t count, unsigned seed) {
  // Pieces are parted by `~` because blanks, tabs, commas and bars are themselves pieces. The
  // alphabet needs at least one piece, since the draw below takes a remainder by their number.
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < alphabet_of_pieces.size();) {
    const std::size_t space = alphabet_of_pieces.find('~', at);
    // For the last piece `space` is npos, so the length passed is larger than what is left and
    // substr cuts it at the end of the text.
    pieces.push_back(alphabet_of_pieces.substr(at, space - at));
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  // The standard fixes the output of mt19937 for a given seed, and plain remainders add nothing
  // that varies by library, so a failing text comes back on any platform.
  std::mt19937 random{seed};
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    // The length counts pieces, from 0 to 11, so empty texts occur and a text can hold more bytes
    // than pieces. A piece listed twice in the alphabet is drawn about twice as often.
    const std::size_t length = random() % 12;
    for (std::size_t j = 0; j < length; ++j) text += pieces[random() % pieces.size()];
    texts.push_back(std::move(text));
  }
  return texts;
}

// An unquoted value reads as a number exactly when the plain number rule takes it, to the same bits.
TEST(DssValuesTest, UnquotedValuesFollowThePlainNumberRule) {
  // Joined pieces reach the hard cases: three of `99999999` make 24 digits, more than 64 bits
  // hold, and `1e3` followed by `99999999` makes an exponent no double can have.
  for (const std::string& text : generated_texts("0~1~7~9~12~.~-~+~e~E~5.~x~ ~1e3~99999999", 20000, 7)) {
    const DssNumber number = eval_dss_number(text, false);
    const std::optional<double> plain = parse_dss_plain_number(text);
    // Empty text is the one place where the two rules part: the evaluator reads it as 0 and the
    // plain reader refuses it. It is checked apart and skipped.
    if (text.empty()) {
      EXPECT_TRUE(number.ok());
      EXPECT_EQ(number.value, 0.0);
      continue;
    }
    ASSERT_EQ(number.ok(), plain.has_value()) << text;
    if (plain) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(number.value), std::bit_cast<std::uint64_t>(*plain)) << text;
    } else {
      EXPECT_EQ(number.error->message(), "`" + text + "` is not a number");
    }
  }
}

// A matrix value read as one list holds the matrix reading's rows joined, or fails with its error;
// the list of texts is each token once substituted, as the lexer gives them.
TEST(DssValuesTest, ListReadingsAgreeWithTheirTokens) {
  // One variable holds an expression, one a bare number and one a bus name that is no number. The
  // texts also use `@zz`, which is not defined here.
  const DssVariables variables{{"@k", "{2 3 +}"}, {"@n", "7"}, {"@bus", "{b1.2}"}};
  const std::vector<std::string> texts =
      generated_texts("1~-2.5~3e1~ ~ ~|~,~(1 2 +)~'4'~\"5 sqrt\"~@k~@n~@zz~x~!~=~\t~1.2.3~[~]", 20000, 11);
  for (const std::string& text : texts) {
    // The cast gives both list elements one type. A bare nullptr beside `&variables` would leave
    // the loop's list type undeducible.
    for (const DssVariables* given : {static_cast<const DssVariables*>(nullptr), &variables}) {
      const DssMatrixResult matrix = parse_dss_matrix(text, given);
      const DssListResult list = parse_dss_matrix_value(text, given);
      ASSERT_EQ(list.ok(), matrix.ok()) << text;
      if (!matrix.ok()) {
        EXPECT_EQ(list.error, matrix.error) << text;
        EXPECT_TRUE(list.values.empty()) << text;
      } else {
        std::vector<double> joined;
        // An empty row adds nothing here, so `1||2` joins to 1, 2 and the row borders are lost.
        for (const auto& row : matrix.matrix) joined.insert(joined.end(), row.begin(), row.end());
        ASSERT_EQ(list.values.size(), joined.size()) << text;
        for (std::size_t i = 0; i < joined.size(); ++i) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(list.values[i]), std::bit_cast<std::uint64_t>(joined[i])) << text;
        }
      }
      std::vector<std::string> tokens;
      DssLexer lexer{text, skip_dss_blanks(text), given};
      while (auto token = next_dss_token(lexer)) {
        // Substitution comes after the token is cut, so a variable whose value has blanks, such as
        // `2 3 +`, stays one text. Tokens that are empty before substitution are left out.
        if (!token->text.empty()) tokens.push_back(substitute_dss_variable(given, token->text, token->quoted).text);
      }
      EXPECT_EQ(split_dss_list(text, given), tokens) << text;
    }
  }
}

}  // namespace
}  // namespace kelvane::dist
