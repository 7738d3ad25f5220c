// Stored floats read by the value, element and plain rules over text and held values alike.
#include "core/json/stored_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "core/json/json_test_support.h"

namespace kelvane::core::json {
namespace {

// Reads stored floats from JSON text and from held value trees under the value, element and plain
// rules, and checks the resulting bits or the exact failure text. stored_float_read_text and
// read_held turn each outcome into one string, so a success and a refusal are compared the same
// way, against bits() or a message. Accepted inputs give one result under all three rules, while
// refusals are worded per rule. The last tests cover the nesting limit, optional values, the
// unquoted text form and writing followed by reading back.
constexpr uint64_t k_quiet_nan_bits = 0x7FF8000000000000;
const std::string k_null_message =
    "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\"";
// The two expectations are spliced in after "expected " in the refusals below, whereas the null
// message stands as a whole failure text under the value rule.
const std::string k_value_expectation = "a number or one of \"Infinity\", \"-Infinity\", \"NaN\"";
const std::string k_element_expectation = "a JSON number or \"Infinity\", \"-Infinity\", or \"NaN\"";

// Outcome of reading `text` as one stored float: the bits of the value in hex, or the failure text.
std::string stored_float_read_text(std::string_view text, FloatRule rule) {
  Reader reader(text);
  auto value = read_stored_float(reader, rule);
  if (!value.ok()) return value.error().text();
  // The end of the text is checked only once a value was read, so a failure in the value itself is
  // the one reported.
  if (auto end = reader.finish(); !end.ok()) return end.error().text();
  return std::to_string(std::bit_cast<uint64_t>(*value));
}

std::string read_held(std::string_view text, FloatRule rule) {
  auto tree = parse_value_tree(text);
  // This word matches no expected outcome, so a text that does not parse fails the comparison in
  // the caller.
  if (!tree.ok()) return "unparsed";
  HeldReader reader(tree->root());
  auto value = read_stored_float(reader, rule);
  if (!value.ok()) return value.error().text();
  return std::to_string(std::bit_cast<uint64_t>(*value));
}

// The bits are printed in decimal, so 1.0 becomes "4607182418800017408". Comparing bits rather
// than doubles tells -0.0 from 0.0 and lets a NaN match itself.
std::string bits(double value) { return std::to_string(std::bit_cast<uint64_t>(value)); }

TEST(StoredFloat, AcceptedByEveryRule) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"1", 1.0},
      {"-2", -2.0},
      {"3.5", 3.5},
      {"1E5", 100000.0},
      {"-0", -0.0},
      {"-0.0", -0.0},
      {"9007199254740993", 9007199254740992.0},
      {"18446744073709551615", 18446744073709551615.0},
      {"1e-400", 0.0},
      {"\"Infinity\"", std::numeric_limits<double>::infinity()},
      {"\"-Infinity\"", -std::numeric_limits<double>::infinity()},
      {"\"N\\u0061N\"", std::bit_cast<double>(k_quiet_nan_bits)},
      {"\"NaN\"", std::bit_cast<double>(k_quiet_nan_bits)},
  };
  for (FloatRule rule : {FloatRule::value, FloatRule::element, FloatRule::plain}) {
    for (const auto& c : cases) {
      EXPECT_EQ(stored_float_read_text(c.text, rule), bits(c.value)) << c.text;
      EXPECT_EQ(read_held(c.text, rule), bits(c.value)) << c.text;
    }
  }
}

TEST(StoredFloat, RefusalsByRule) {
  const std::string f64 = "f64";
  const struct {
    const char* text;
    std::string value, element, plain;  // messages without the position
    // Only the text reader adds this suffix. A refused scalar is reported at its last character,
    // so "nan" with its quotes gives column 5, while an array or object is refused at its opening
    // bracket, column 1.
    const char* position;
  } cases[] = {
      {"\"nan\"", "invalid value: string \"nan\", expected " + k_value_expectation, "invalid stored float `nan`",
       "invalid type: string \"nan\", expected f64", " at line 1 column 5"},
      {"\" NaN\"", "invalid value: string \" NaN\", expected " + k_value_expectation, "invalid stored float ` NaN`",
       "invalid type: string \" NaN\", expected f64", " at line 1 column 6"},
      {"\"+Infinity\"", "invalid value: string \"+Infinity\", expected " + k_value_expectation,
       "invalid stored float `+Infinity`", "invalid type: string \"+Infinity\", expected f64", " at line 1 column 11"},
      {"null", k_null_message, "invalid type: null, expected " + k_element_expectation,
       "invalid type: null, expected f64", " at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected f64", "invalid type: boolean `true`, expected " + k_element_expectation,
       "invalid type: boolean `true`, expected f64", " at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected f64", "invalid type: sequence, expected " + k_element_expectation,
       "invalid type: sequence, expected f64", " at line 1 column 1"},
      {"{}", "invalid type: map, expected f64", "invalid type: map, expected " + k_element_expectation,
       "invalid type: map, expected f64", " at line 1 column 1"},
  };
  // The value rule words a bad string with its long expectation but a wrong type with plain
  // "expected f64". The element rule does the reverse: it keeps bad strings short and gives the
  // long expectation for wrong types.
  for (const auto& c : cases) {
    EXPECT_EQ(stored_float_read_text(c.text, FloatRule::value), c.value + c.position);
    EXPECT_EQ(stored_float_read_text(c.text, FloatRule::element), c.element + c.position);
    EXPECT_EQ(stored_float_read_text(c.text, FloatRule::plain), c.plain + c.position);
    // A held value has no place in a text, so its failure is the bare message without line and
    // column.
    EXPECT_EQ(read_held(c.text, FloatRule::value), c.value);
    EXPECT_EQ(read_held(c.text, FloatRule::element), c.element);
    EXPECT_EQ(read_held(c.text, FloatRule::plain), c.plain);
  }
  EXPECT_EQ(k_null_message.size(), 86u);
  EXPECT_EQ(k_element_expectation.size(), 50u);
  EXPECT_EQ(k_value_expectation.size(), 49u);
}

// These texts fail in the same words under each rule, because they are not well-formed JSON values
// or do not fit a double. Overflow is refused, as in 1e400, although the underflow of 1e-400 is
// accepted as zero.
TEST(StoredFloat, SyntaxRefusalsAreTheReaders) {
  const struct {
    const char* text;
    const char* failure;
  } cases[] = {
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (FloatRule rule : {FloatRule::value, FloatRule::element, FloatRule::plain}) {
    for (const auto& c : cases) EXPECT_EQ(stored_float_read_text(c.text, rule), c.failure) << c.text;
  }
}

TEST(StoredFloat, ElementRuleCountsANestingLevel) {
  // The 127 outer brackets use up the permitted depth, so the inner "[1]" opens at column 128, one
  // level too deep.
  const std::string text = std::string(127, '[') + "[1]" + std::string(127, ']');
  for (FloatRule rule : {FloatRule::element, FloatRule::value}) {
    // Each rule gets a fresh reader, since the loop below moves the reader to the innermost
    // element.
    Reader reader(text);
    for (int i = 0; i < 127; ++i) {
      ASSERT_OK(reader.begin_array());
      ASSERT_TRUE(*reader.next_element());
    }
    // At the same bracket the element rule reports the depth limit, while the value rule refuses
    // the sequence by its type without counting a level.
    EXPECT_EQ(testing::failure_text(read_stored_float(reader, rule)),
              rule == FloatRule::element ? "recursion limit exceeded at line 1 column 128"
                                         : "invalid type: sequence, expected f64 at line 1 column 128");
  }
}

TEST(StoredFloat, OptionalAndTextForms) {
  Reader reader("[null, 2, \"-Infinity\"]");
  ASSERT_OK(reader.begin_array());
  ASSERT_TRUE(*reader.next_element());
  // The result has two layers: the outer one tells whether reading failed, the inner one whether
  // the value was null. The later reads therefore dereference twice to reach the double.
  auto absent = read_optional_stored_float(reader);
  ASSERT_OK(absent);
  EXPECT_FALSE(absent->has_value());
  ASSERT_TRUE(*reader.next_element());
  EXPECT_EQ(**read_optional_stored_float(reader), 2.0);
  ASSERT_TRUE(*reader.next_element());
  EXPECT_EQ(**read_optional_stored_float(reader), -std::numeric_limits<double>::infinity());
  // After the third value next_element answers false, which shows that each optional read consumed
  // exactly one element, the null included.
  ASSERT_FALSE(*reader.next_element());

  auto tree = parse_value_tree("[null, 3]");
  ASSERT_OK(tree);
  HeldReader held(tree->root());
  ASSERT_OK(held.begin_array());
  ASSERT_TRUE(*held.next_element());
  EXPECT_FALSE(read_optional_stored_float(held)->has_value());
  ASSERT_TRUE(*held.next_element());
  EXPECT_EQ(**read_optional_stored_float(held), 3.0);

  // The text form takes the bare word without JSON quotes, and its failure has no position.
  EXPECT_EQ(testing::failure_text(parse_stored_float_text_form("inf")), "invalid stored float `inf`");
  EXPECT_TRUE(std::isnan(*parse_stored_float_text_form("NaN")));
  EXPECT_EQ(std::bit_cast<uint64_t>(stored_nan()), k_quiet_nan_bits);

  // Written forms, read back bit for bit (any NaN as the quiet NaN).
  const double values[] = {-0.0, 5e-324, 1e16, std::numeric_limits<double>::max(), -std::numeric_limits<double>::quiet_NaN()};
  for (double value : values) {
    TextWriter writer(Layout::compact);
    writer.float_value(value);
    const std::string back = stored_float_read_text(writer.text(), FloatRule::value);
    // The negative NaN has its sign bit set, so its own bits would not match. It is written as
    // "NaN" and comes back as the one quiet NaN pattern, while the other values must return
    // unchanged.
    EXPECT_EQ(back, std::isnan(value) ? std::to_string(k_quiet_nan_bits) : bits(value)) << writer.text();
  }
}

}  // namespace
}  // namespace kelvane::core::json
