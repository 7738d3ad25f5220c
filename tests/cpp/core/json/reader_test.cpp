// The pull reader: syntax failures with their positions, numbers at their limits, strings and
// escapes, nesting, skipping and typed reads.
#include "core/json/reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/json/held_reader.h"
#include "core/json/json_test_support.h"
#include "core/json/writer.h"

namespace kelvane::core::json {
namespace {

using testing::failure_text;

// A whole document parsed into a tree: "ok" or the failure text.
std::string parse_text(std::string_view text) { return failure_text(parse_value_tree(text)); }

TEST(JsonReader, SyntaxFailuresAndPositions) {
  const struct {
    std::string text;
    const char* failure;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals e", "expected ident at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\x\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"ok\xe2\x82\"", "invalid unicode code point at line 1 column 4"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"{\r\n\"a\":\t[1,\r\n2,]}", "trailing comma at line 3 column 3"},
      {"\x0b" "1", "expected value at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.text), c.failure) << c.text;
}

TEST(JsonReader, SkipGivesTheSameSyntaxFailures) {
  const struct {
    const char* text;
    const char* failure;
  } cases[] = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":[{\"b\" 1}]}", "expected `:` at line 1 column 12"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[[[\"\\q\"]]]", "invalid escape at line 1 column 6"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1e400]", "ok"},
      {"{\"a\":[1,{\"b\":[null,true,false,\"x\\u00e9\",-0.5e-3]}],\"c\":{}}", "ok"},
      {"[[[[", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":{", "EOF while parsing an object at line 1 column 6"},
  };
  for (const auto& c : cases) {
    Reader reader(c.text);
    auto skipped = reader.skip_value();
    std::string text = failure_text(skipped);
    if (skipped.ok()) text = failure_text(reader.finish());
    EXPECT_EQ(text, c.failure) << c.text;
  }
}

// Python's `json` writes floats that are not finite as bare words. A reader asked to take them reads
// each as an f64 in the one pass; every other reader keeps JSON's refusal, and other spellings fail
// where they stop matching.
TEST(JsonReader, PythonNonFiniteWordsOnlyWhenAsked) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    const char* json;    // the failure of a plain reader
    const char* python;  // the failure with Python's words, "ok" when read
  } cases[] = {
      {"[NaN, Infinity, -Infinity, 1.5]", "expected value at line 1 column 2", "ok"},
      {"{\"a\": -Infinity}", "invalid number at line 1 column 8", "ok"},
      {"{\"a\": \"NaN\"}", "ok", "ok"},
      {"[nan]", "expected ident at line 1 column 3", "expected ident at line 1 column 3"},
      {"[NaNa]", "expected value at line 1 column 2", "expected `,` or `]` at line 1 column 5"},
      {"[Infinit]", "expected value at line 1 column 2", "expected ident at line 1 column 9"},
      {"[-Inf]", "invalid number at line 1 column 3", "expected ident at line 1 column 6"},
      {"[-NaN]", "invalid number at line 1 column 3", "invalid number at line 1 column 3"},
      {"[Infinity", "expected value at line 1 column 2", "EOF while parsing a list at line 1 column 9"},
      {"[NaN, [}", "expected value at line 1 column 2", "expected value at line 1 column 8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_text(c.text), c.json) << c.text;
    EXPECT_EQ(failure_text(parse_value_tree(c.text, ObjectOrder::document, NumberWords::python_non_finite)), c.python)
        << c.text;
    // Skipping reads the words as the tree does.
    Reader skipping(c.text, NumberWords::python_non_finite);
    auto skipped = skipping.skip_value();
    std::string text = failure_text(skipped);
    if (skipped.ok()) text = failure_text(skipping.finish());
    EXPECT_EQ(text, c.python) << c.text;
  }

  auto tree =
      parse_value_tree("[NaN, Infinity, -Infinity, 1.5]", ObjectOrder::document, NumberWords::python_non_finite);
  ASSERT_TRUE(tree.ok());
  const Value list = tree.value().root();
  ASSERT_EQ(list.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(list.element(i).as_number().kind, NumberKind::f64);
  EXPECT_TRUE(std::isnan(list.element(0).as_number().f64));
  EXPECT_EQ(list.element(1).as_number().f64, inf);
  EXPECT_EQ(list.element(2).as_number().f64, -inf);

  // The typed reads take them too.
  Reader reader("[NaN, -Infinity, Infinity]", NumberWords::python_non_finite);
  ASSERT_TRUE(reader.begin_array().ok());
  ASSERT_TRUE(reader.next_element().value());
  EXPECT_EQ(reader.peek_kind().value(), ValueKind::number);
  EXPECT_TRUE(std::isnan(reader.read_f64().value()));
  ASSERT_TRUE(reader.next_element().value());
  EXPECT_EQ(reader.read_number_text().value(), "-Infinity");
  ASSERT_TRUE(reader.next_element().value());
  EXPECT_EQ(reader.read_number().value().f64, inf);
  EXPECT_FALSE(reader.next_element().value());
  EXPECT_TRUE(reader.finish().ok());
}

TEST(JsonReader, NumbersKeepTheirKindAtTheLimits) {
  const struct {
    const char* text;
    NumberKind kind;
  } cases[] = {
      {"0", NumberKind::u64},
      {"18446744073709551615", NumberKind::u64},
      {"18446744073709551616", NumberKind::f64},
      {"123456789012345678901234567890", NumberKind::f64},
      {"-1", NumberKind::i64},
      {"-9223372036854775808", NumberKind::i64},
      {"-9223372036854775809", NumberKind::f64},
      {"-0", NumberKind::f64},
      {"-0.0", NumberKind::f64},
      {"1.0", NumberKind::f64},
      {"1E5", NumberKind::f64},
      {"1e-400", NumberKind::f64},
      {"4.9e-324", NumberKind::f64},
      {"2.2250738585072011e-308", NumberKind::f64},
      {"1.7976931348623157e308", NumberKind::f64},
      {"1.7976931348623158e308", NumberKind::f64},
      {"9007199254740993", NumberKind::u64},
      {"9007199254740993.0", NumberKind::f64},
      {"0.1", NumberKind::f64},
      {"-123.456e-7", NumberKind::f64},
      // Twenty integer digits on both sides of 2^64, and fractions past nineteen significant digits.
      {"12345678901234567890", NumberKind::u64},
      {"99999999999999999999", NumberKind::f64},
      {"-0.000", NumberKind::f64},
      {"0.0000000000000000000012345678901234567891", NumberKind::f64},
      {"1234567890.1234567890123", NumberKind::f64},
      {"1234567890123456789.5", NumberKind::f64},
      {"724.952270083612575", NumberKind::f64},
  };
  for (const auto& c : cases) {
    Reader reader(c.text);
    auto number = reader.read_number();
    ASSERT_OK(number);
    ASSERT_OK(reader.finish());
    EXPECT_EQ(number->kind, c.kind) << c.text;
    // Independent: strtod rounds correctly.
    const double expected = std::strtod(c.text, nullptr);
    EXPECT_EQ(std::bit_cast<uint64_t>(number->as_double()), std::bit_cast<uint64_t>(expected)) << c.text;
    if (c.kind == NumberKind::u64) {
      EXPECT_EQ(number->u64, std::strtoull(c.text, nullptr, 10));
    }
    if (c.kind == NumberKind::i64) {
      EXPECT_EQ(number->i64, std::strtoll(c.text, nullptr, 10));
    }
  }
  EXPECT_EQ(failure_text(parse_value_tree("1.7976931348623159e308")), "number out of range at line 1 column 22");
}

TEST(JsonReader, StringsAndEscapes) {
  const struct {
    std::string text;
    std::string value;
  } cases[] = {
      {"\"plain\"", "plain"},
      {"\"\"", ""},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"\\u0069d\"", "id"},
      {"\"\\u00e9\\u00E9\"", "\xc3\xa9\xc3\xa9"},
      {"\"\\u20ac\"", "\xe2\x82\xac"},
      {"\"\\uD83D\\uDE00\"", "\xf0\x9f\x98\x80"},
      {"\"\\u0000\"", std::string("\0", 1)},
      {"\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\"\x7f/\"", "\x7f/"},
      {"\"a long string with an escape at the very end of sixteen-byte chunks\\n\"",
       "a long string with an escape at the very end of sixteen-byte chunks\n"},
      {"\"\xc3\xa9 then \\t after raw UTF-8 \xe2\x82\xac\"", "\xc3\xa9 then \t after raw UTF-8 \xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    Reader reader(c.text);
    auto value = reader.read_string();
    ASSERT_OK(value);
    EXPECT_EQ(*value, c.value) << c.text;
    ASSERT_OK(reader.finish());
  }
  // Into a tree, where an escaped string is decoded straight into the tree's text: each string of
  // an array, after another and before one, reads the same.
  for (const auto& c : cases) {
    const std::string text = "[\"a\\n\"," + c.text + "," + c.text + ",\"z\"]";
    auto tree = parse_value_tree(text);
    ASSERT_OK(tree);
    const Value root = tree->root();
    ASSERT_EQ(root.size(), 4u) << text;
    EXPECT_EQ(root.element(0).as_string(), "a\n") << text;
    EXPECT_EQ(root.element(1).as_string(), c.value) << text;
    EXPECT_EQ(root.element(2).as_string(), c.value) << text;
    EXPECT_EQ(root.element(3).as_string(), "z") << text;
  }
}

TEST(JsonReader, NestingLimit) {
  const auto nested = [](int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); };
  EXPECT_EQ(parse_text(nested(127)), "ok");
  EXPECT_EQ(parse_text(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse_text(std::string(126, '[') + "{"), "EOF while parsing an object at line 1 column 127");

  // A million open brackets fail cleanly on every road.
  const std::string deep(1000000, '[');
  EXPECT_EQ(parse_text(deep), "recursion limit exceeded at line 1 column 128");
  Reader skipper(deep);
  EXPECT_EQ(failure_text(skipper.skip_value()), "EOF while parsing a list at line 1 column 1000000");

  // Skipped values nest without limit, and the reader's own levels are unaffected.
  const std::string skipped = "{\"a\":" + nested(100000) + ",\"b\":1}";
  Reader reader(skipped);
  ASSERT_OK(reader.begin_object());
  std::string_view name;
  ASSERT_OK(reader.next_member(name));
  ASSERT_OK(reader.skip_value());
  auto more = reader.next_member(name);
  ASSERT_OK(more);
  EXPECT_TRUE(*more);
  EXPECT_EQ(name, "b");
  EXPECT_EQ(reader.depth(), 1);
  ASSERT_OK(reader.read_u64());
  ASSERT_OK(reader.next_member(name));
  EXPECT_EQ(reader.depth(), 0);
  ASSERT_OK(reader.finish());
}

// A value held before it is known what will be read of it nests to any depth; the held reader,
// given the levels open around the value, refuses what is read past the limit as the text reader
// does, and lets deeper parts be skipped.
TEST(JsonReader, HeldValuesApplyTheLimitToWhatIsRead) {
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string text = "{\"skipped\":" + nested(1000) + ",\"read\":" + nested(125) + "}";
  Reader reader(text);
  auto held = read_held_value_tree(reader);
  ASSERT_OK(held);
  ASSERT_OK(reader.finish());
  EXPECT_EQ(parse_text(text), "recursion limit exceeded at line 1 column 138");

  // Around the object: `open` levels. "read" opens levels open + 2 to open + 126.
  for (const size_t open : {0u, 1u, 2u}) {
    SCOPED_TRACE(open);
    HeldReader members(held->root(), open);
    ASSERT_OK(members.begin_object());
    std::string_view name;
    ASSERT_OK(members.next_member(name));
    ASSERT_OK(members.skip_value());
    ASSERT_OK(members.next_member(name));
    EXPECT_EQ(members.depth(), open + 1);
    EXPECT_EQ(failure_text(members.take_whole()), open <= 1 ? "ok" : "recursion limit exceeded");
  }
  // Stepping in opens levels one by one, the 128th refused.
  HeldReader stepping(held->root(), 2);
  ASSERT_OK(stepping.begin_object());
  std::string_view name;
  ASSERT_OK(stepping.next_member(name));
  ASSERT_OK(stepping.skip_value());
  ASSERT_OK(stepping.next_member(name));
  for (size_t level = 4; level <= 127; ++level) {
    ASSERT_OK(stepping.begin_array());
    ASSERT_OK(stepping.next_element());
  }
  EXPECT_EQ(failure_text(stepping.begin_array()), "recursion limit exceeded");
  // Scalars and empty containers at the limit.
  const ValueTree scalar = *parse_value_tree("[1,[]]");
  HeldReader edge(scalar.root(), 126);
  ASSERT_OK(edge.begin_array());
  ASSERT_OK(edge.next_element());
  EXPECT_EQ(failure_text(edge.take_whole()), "ok");
  ASSERT_OK(edge.next_element());
  EXPECT_EQ(failure_text(edge.take_whole()), "recursion limit exceeded");
}

TEST(JsonReader, TypedReadsRefuseOtherKinds) {
  // Each text holds one member `a`; the read fails just past the offending value (at the bracket of
  // an array or object, which is not entered).
  const struct {
    const char* text;
    int read;  // 0 u64, 1 u8, 2 i32, 3 i64, 4 f64, 5 bool, 6 string, 7 u32
    const char* failure;
  } cases[] = {
      {"{\"a\": true}", 0, "invalid type: boolean `true`, expected u64 at line 1 column 10"},
      {"{\"a\": -1}", 0, "invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {"{\"a\": 1.5}", 0, "invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
      {"{\"a\": 1e2}", 0, "invalid type: floating point `100.0`, expected u64 at line 1 column 9"},
      {"{\"a\": \"7\"}", 0, "invalid type: string \"7\", expected u64 at line 1 column 9"},
      {"{\"a\": null}", 0, "invalid type: null, expected u64 at line 1 column 10"},
      {"{\"a\": [1]}", 0, "invalid type: sequence, expected u64 at line 1 column 7"},
      {"{\"a\": {}}", 0, "invalid type: map, expected u64 at line 1 column 7"},
      {"{\"a\": 256}", 1, "invalid value: integer `256`, expected u8 at line 1 column 9"},
      {"{\"a\": 2147483648}", 2, "invalid value: integer `2147483648`, expected i32 at line 1 column 16"},
      {"{\"a\": -2147483649}", 2, "invalid value: integer `-2147483649`, expected i32 at line 1 column 17"},
      {"{\"a\": 9223372036854775808}", 3, "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
      {"{\"a\": \"NaN\"}", 4, "invalid type: string \"NaN\", expected f64 at line 1 column 11"},
      {"{\"a\": 1}", 5, "invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {"{\"a\": 1}", 6, "invalid type: integer `1`, expected a string at line 1 column 7"},
      {"{\"a\": 4294967296}", 7, "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
      {"{\"a\": nul}", 0, "expected ident at line 1 column 10"},
  };
  for (const auto& c : cases) {
    Reader reader(c.text);
    ASSERT_OK(reader.begin_object());
    std::string_view name;
    ASSERT_OK(reader.next_member(name));
    std::string text;
    switch (c.read) {
      case 0: text = failure_text(reader.read_u64()); break;
      case 1: text = failure_text(reader.read_u8()); break;
      case 2: text = failure_text(reader.read_i32()); break;
      case 3: text = failure_text(reader.read_i64()); break;
      case 4: text = failure_text(reader.read_f64()); break;
      case 5: text = failure_text(reader.read_bool()); break;
      case 6: text = failure_text(reader.read_string()); break;
      case 7: text = failure_text(reader.read_u32()); break;
    }
    EXPECT_EQ(text, c.failure) << c.text;
  }
}

TEST(JsonReader, TypedReadsAcceptTheirRanges) {
  Reader reader("[0, 18446744073709551615, -9223372036854775808, 255, -2147483648, 5, 2.5, true, null]");
  ASSERT_OK(reader.begin_array());
  auto next = [&] { ASSERT_TRUE(*reader.next_element()); };
  next();
  EXPECT_EQ(*reader.read_u64(), 0u);
  next();
  EXPECT_EQ(*reader.read_u64(), std::numeric_limits<uint64_t>::max());
  next();
  EXPECT_EQ(*reader.read_i64(), std::numeric_limits<int64_t>::min());
  next();
  EXPECT_EQ(*reader.read_u8(), 255);
  next();
  EXPECT_EQ(*reader.read_i32(), std::numeric_limits<int32_t>::min());
  next();
  EXPECT_EQ(*reader.read_f64(), 5.0);
  next();
  EXPECT_EQ(*reader.read_f64(), 2.5);
  next();
  EXPECT_TRUE(*reader.read_bool());
  next();
  EXPECT_TRUE(*reader.try_null());
  EXPECT_FALSE(*reader.next_element());
  ASSERT_OK(reader.finish());
}

TEST(JsonReader, MembersAndPositions) {
  Reader reader("{\n  \"a\\u0062\" : 1,\n  \"c\": \"x\\ty\"\n}");
  ASSERT_OK(reader.begin_object());
  std::string_view name;
  ASSERT_TRUE(*reader.next_member_name(name));
  EXPECT_EQ(name, "ab");
  EXPECT_EQ(reader.position(), (Position{2, 12}));
  ASSERT_OK(reader.read_colon());
  EXPECT_EQ(*reader.read_u64(), 1u);
  ASSERT_TRUE(*reader.next_member(name));
  EXPECT_EQ(name, "c");
  EXPECT_EQ(*reader.read_string(), "x\ty");
  ASSERT_FALSE(*reader.next_member(name));
  EXPECT_EQ(reader.position(), (Position{4, 1}));
  ASSERT_OK(reader.finish());
}

// Reads every member of the object at the start of `text` as `next_member` does, or by its two
// steps, skipping the values: the names, the offsets after each member and the closing failure.
std::string member_walk(std::string_view text, bool in_one_go) {
  Reader reader(text);
  std::string out;
  if (!reader.begin_object().ok()) return "not an object";
  std::string_view name;
  for (int members = 0; members < 16; ++members) {
    Result<bool> more = false;
    if (in_one_go) {
      more = reader.next_member(name);
    } else {
      more = reader.next_member_name(name);
      if (more.ok() && *more) {
        const Status colon = reader.read_colon();
        if (!colon.ok()) more = colon.error();
      }
    }
    if (!more.ok()) return out + "failure: " + more.error().text() + " at " + std::to_string(reader.offset());
    if (!*more) return out + "end at " + std::to_string(reader.offset()) + " depth " + std::to_string(reader.depth());
    out += std::string(name) + "@" + std::to_string(reader.offset()) + " ";
    if (const Status skipped = reader.skip_value(); !skipped.ok()) return out + "value failure: " + skipped.error().text();
  }
  return out;
}

// As `member_walk`, by `try_next_member`: a failure is told without its text.
std::string member_walk_trying(std::string_view text) {
  Reader reader(text);
  std::string out;
  if (!reader.begin_object().ok()) return "not an object";
  std::string_view name;
  for (int members = 0; members < 16; ++members) {
    bool more = false;
    if (!reader.try_next_member(name, more)) return out + "failure";
    if (!more) return out + "end at " + std::to_string(reader.offset()) + " depth " + std::to_string(reader.depth());
    out += std::string(name) + "@" + std::to_string(reader.offset()) + " ";
    if (const Status skipped = reader.skip_value(); !skipped.ok()) return out + "value failure: " + skipped.error().text();
  }
  return out;
}

// The text of a number is read by the rules of a skipped number: the same acceptance, failure
// and place, for every shape of sign, digits, fraction and exponent.
TEST(JsonReader, NumberTextKeepsTheNumberRules) {
  const char* texts[] = {"0",     "-0",     "7",      "-12",   "1.5",    "-0.25",  "1e5",    "1E+5",   "2.5e-3",
                         "1e400", "-1e400", "00",     "01",    "-01",    "-",      "-a",     "1.",     "1.e5",
                         "1.5e",  "1.5e+",  "1.5e-x", ".5",    "1.5.5",  "12,",    "3]",     "4}",     "5 ",
                         "18446744073709551616", "123456789012345678901234567890.5e-10", "0.0000", "1e00001",
                         "0e", "0.", "-0.0e-0"};
  for (const char* text : texts) {
    Reader read(text);
    Reader skipped(text);
    const Result<std::string_view> number = read.read_number_text();
    const Status skip = skipped.skip_value();
    ASSERT_EQ(number.ok(), skip.ok()) << text;
    EXPECT_EQ(read.offset(), skipped.offset()) << text;
    if (number.ok()) {
      EXPECT_EQ(*number, std::string_view(text).substr(0, skipped.offset())) << text;
    } else {
      EXPECT_EQ(number.error().text(), skip.error().text()) << text;
    }
  }
  Reader other("\"x\"");
  EXPECT_EQ(other.read_number_text().error().text(), "invalid type: string \"x\", expected f64 at line 1 column 3");
}

// A member in one go is read exactly as by its steps, for every shape of separator, name and colon.
TEST(JsonReader, MemberInOneGoMatchesItsSteps) {
  const char* texts[] = {
      "{}",
      "{ }",
      "{\"a\":1}",
      "{ \"a\" : 1 , \"bc\" : 2 }",
      "{\n  \"a\" : 1,\n  \"b\" : {\"c\": 3}\n}",
      "{\"a\":1,}",
      "{\"a\":1 \"b\":2}",
      "{,\"a\":1}",
      "{\"a\" 1}",
      "{\"a\"",
      "{\"a\" ",
      "{\"a\":1,",
      "{\"a\":1, ",
      "{\"a",
      "{a:1}",
      "{\"a\\u0062\":1,\"c\\n\":2}",
      "{\"\xc3\xa9t\xc3\xa9\":1}",
      "{\"\xff\":1}",
      "{\"a\tb\":1}",
      "{\"\":1,\"\":2}",
      "{\"a\":1\t,\r\n\"b\"\t:\t2}",
      "{\"a\":1,\"b\":2,\"c\":3,\"d\":4}",
      "{\"a\":1;\"b\":2}",
      "{\"a\"::1}",
      "{\"a\":1,}   ",
      "{\"a\" :1 ,\"b\"  : 2}",
      "{\"abcdefghijklmnopqrstuvwxyz0123\" : 1, \"abcdefghijklmnopq\\u0072\" : 2}",
      "{\"a\" :",
      "{\"a\": 1,\n",
  };
  for (const char* text : texts) {
    EXPECT_EQ(member_walk(text, true), member_walk(text, false)) << text;
    // The trying form stops at the same member (its failure is not kept) and reads the rest alike.
    std::string stepped = member_walk(text, true);
    const std::size_t failed = stepped.find("failure: ");
    if (failed != std::string::npos && (failed == 0 || stepped[failed - 1] == ' ') &&
        stepped.compare(failed >= 6 ? failed - 6 : 0, 6, "value ") != 0) {
      stepped.erase(failed);
      stepped += "failure";
    }
    EXPECT_EQ(member_walk_trying(text), stepped) << text;
  }
}

}  // namespace
}  // namespace kelvane::core::json

namespace kelvane::core::json {
namespace {

// Damaged documents: building a tree and skipping agree on acceptance and on the failure's position
// whenever the tree accepts the nesting, and a written tree reads back unchanged.
TEST(JsonReader, TreeAndSkipAgreeOnDamagedDocuments) {
  const std::string base =
      "{\"buses\": [{\"id\": 1, \"vm\": 1.02, \"name\": \"B\\u00e9 \\\"1\\\"\", \"extras\": {}},\n"
      " {\"id\": 2, \"vm\": -0.5e-3, \"name\": null, \"on\": [true, false, [], {}]}], \"t\": \"\\uD83D\\uDE00\"}";
  const char replacements[] = {'"', '\\', ',', ':', '[', ']', '{', '}', 'e', '-', '0', ' ', '\n', 'x', '\x01', '\xc3'};
  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>(state >> 33);
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(next() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t at = next() % text.size();
      switch (next() % 3) {
        case 0: text[at] = replacements[next() % sizeof replacements]; break;
        case 1: text.erase(at, 1); break;
        case 2: text.resize(at); break;
      }
      if (text.empty()) text = "[";
    }
    auto tree = parse_value_tree(text);
    Reader skipper(text);
    auto skipped = skipper.skip_value();
    std::string skip_outcome = failure_text(skipped);
    if (skipped.ok()) skip_outcome = failure_text(skipper.finish());
    ASSERT_EQ(failure_text(tree), skip_outcome) << text;
    if (tree.ok()) {
      for (Layout layout : {Layout::compact, Layout::indented}) {
        auto again = parse_value_tree(to_json_text(tree->root(), layout));
        ASSERT_OK(again);
        ASSERT_EQ(*again, *tree) << text;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::core::json

namespace kelvane::core::json {
namespace {

// Random decimal texts of every shape convert exactly as strtod does (correct rounding).
TEST(JsonReader, DecimalConversionMatchesStrtod) {
  uint64_t state = 987654321;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    if (next() % 2) text += '-';
    const int integer_digits = 1 + static_cast<int>(next() % 20);
    text += static_cast<char>('1' + next() % 9);
    for (int d = 1; d < integer_digits; ++d) text += static_cast<char>('0' + next() % 10);
    if (next() % 3 != 0) {
      text += '.';
      const int fraction_digits = 1 + static_cast<int>(next() % 20);
      for (int d = 0; d < fraction_digits; ++d) text += static_cast<char>('0' + next() % 10);
    }
    if (next() % 3 == 0) {
      text += next() % 2 ? 'e' : 'E';
      const int exponent = static_cast<int>(next() % 60) - 30;
      text += std::to_string(exponent);
    }
    Reader reader(text);
    auto number = reader.read_number();
    ASSERT_OK(number);
    ASSERT_EQ(std::bit_cast<uint64_t>(number->as_double()), std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr)))
        << text;
  }
}


// Shortest round-trip texts (up to 17 significant digits), fractions with leading zeros and
// exponents reaching the subnormal and overflow ends, read one by one and inside an array tree:
// the double is strtod's, and a text strtod takes to an infinity is refused as out of range.
TEST(JsonReader, DecimalConversionMatchesStrtodAcrossTheRange) {
  uint64_t state = 123456789;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  std::string array = "[";
  std::vector<double> expected;
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    if (next() % 2) text += '-';
    const int significant = 1 + static_cast<int>(next() % 21);
    std::string digits(1, static_cast<char>('1' + next() % 9));
    for (int d = 1; d < significant; ++d) digits += static_cast<char>('0' + next() % 10);
    switch (next() % 3) {
      case 0: text += "0." + std::string(next() % 25, '0') + digits; break;
      case 1: {
        const size_t point = 1 + next() % digits.size();
        text += digits.substr(0, point);
        if (point < digits.size()) text += "." + digits.substr(point);
        break;
      }
      default: text += digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : std::string()); break;
    }
    if (next() % 4 != 0) {
      text += next() % 2 ? 'e' : 'E';
      const int exponent = static_cast<int>(next() % 680) - 340;
      if (exponent >= 0 && next() % 2) text += '+';
      text += std::to_string(exponent);
    }
    const double reference = std::strtod(text.c_str(), nullptr);
    Reader reader(text);
    auto number = reader.read_number();
    if (std::isinf(reference)) {
      ASSERT_FALSE(number.ok()) << text;
      EXPECT_EQ(number.error().message(), "number out of range") << text;
      continue;
    }
    ASSERT_OK(number);
    if (number->kind != NumberKind::f64) continue;  // an integer keeps its own kind
    ASSERT_EQ(std::bit_cast<uint64_t>(number->f64), std::bit_cast<uint64_t>(reference)) << text;
    if (!expected.empty()) array += ',';
    array += text;
    expected.push_back(reference);
  }
  array += ']';
  auto tree = parse_value_tree(array);
  ASSERT_OK(tree);
  ASSERT_EQ(tree->root().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(std::bit_cast<uint64_t>(tree->root().element(i).as_number().as_double()),
              std::bit_cast<uint64_t>(expected[i]));
  }
}

// Decimals ending in zeros (as Python writes `1.0` and pandas `0.50`), zeros of either sign, with
// and without exponents: bit for bit the double strtod reads, of the float kind.
TEST(JsonReader, DecimalsWithTrailingZerosMatchStrtod) {
  const char* const heads[] = {"0", "1", "7", "12", "138", "4503599627370495", "9007199254740993", "0.05", "3.25"};
  const char* const exponents[] = {"", "e0", "e-1", "e3", "E-20", "e-22", "e-23", "e22", "e+16", "e-300", "e290"};
  int checked = 0;
  for (const char* head : heads) {
    for (int zeros = 0; zeros <= 24; ++zeros) {
      for (const char* exponent : exponents) {
        for (const char* sign : {"", "-"}) {
          std::string text = std::string(sign) + head;
          if (std::string(head).find('.') == std::string::npos) text += '.';
          text += std::string(static_cast<size_t>(zeros), '0');
          if (text.back() == '.') text += '0';
          text += exponent;
          const double reference = std::strtod(text.c_str(), nullptr);
          Reader reader(text);
          auto number = reader.read_number();
          ASSERT_OK(number);
          ASSERT_EQ(number->kind, NumberKind::f64) << text;
          ASSERT_EQ(std::bit_cast<uint64_t>(number->f64), std::bit_cast<uint64_t>(reference)) << text;
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 9 * 25 * 11 * 2);
}

// Passing over a container by its brackets and quotes: the end found agrees with a plain byte walk
// on random texts whose strings hold brackets, quotes and escapes across 64-byte boundaries; a text
// that ends before the container closes leaves the reader where it was. The containers counted
// ahead from inside the outer array, and the bytes to its end, agree with the same walk; a text
// that ends before the array closes counts none.
TEST(PassOverContainer, AgreesWithAByteWalk) {
  uint64_t state = 7;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  // Where the container starting at `start` ends (one past its closing bracket), or npos; and
  // the arrays and objects that open its second level.
  struct Walked {
    size_t end = std::string::npos;
    size_t second_level = 0;
  };
  auto walk_counting = [](const std::string& text, size_t start) {
    Walked walked;
    size_t depth = 0;
    for (size_t i = start; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        if (i >= text.size()) return walked;
      } else if (c == '[' || c == '{') {
        if (++depth == 2) ++walked.second_level;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) {
          walked.end = i + 1;
          return walked;
        }
      }
    }
    return walked;
  };
  auto walk = [&](const std::string& text, size_t start) { return walk_counting(text, start).end; };
  const std::string string_bytes = "ab[]{}\\\\\\\"  ,:x";
  for (int round = 0; round < 3000; ++round) {
    std::string text(next() % 5, ' ');
    const size_t start = text.size();
    std::string closers;
    const int parts = 1 + static_cast<int>(next() % 120);
    for (int part = 0; part < parts; ++part) {
      switch (next() % 6) {
        case 0:
        case 1:
          text += next() % 2 ? '[' : '{';
          closers += text.back() == '[' ? ']' : '}';
          break;
        case 2:
          if (!closers.empty()) {
            text += closers.back();
            closers.pop_back();
          }
          break;
        case 3: {
          text += '"';
          const size_t length = next() % 90;
          for (size_t i = 0; i < length; ++i) {
            const char c = string_bytes[next() % string_bytes.size()];
            text += c;
            if (c == '\\' || c == '"') {
              text.back() = '\\';
              text += next() % 2 ? '"' : '\\';
            }
          }
          text += '"';
          break;
        }
        default:
          text.append(next() % 70, next() % 2 ? ' ' : '1');
          text += ',';
      }
    }
    if (closers.empty()) {
      text.insert(start, "[");
      closers = "]";
    }
    text.insert(start, "[");
    closers += ']';
    const std::string closed = text + std::string(closers.rbegin(), closers.rend()) + " [1]";
    SCOPED_TRACE(closed);
    Reader whole(closed);
    ASSERT_TRUE(whole.pass_over_container());
    EXPECT_EQ(whole.offset(), walk(closed, start));
    // Cut before the last closing bracket: the text ends inside the container.
    const std::string open = closed.substr(0, walk(closed, start) - 1);
    Reader cut(open);
    EXPECT_FALSE(cut.pass_over_container());
    EXPECT_EQ(cut.offset(), start);

    Reader inside(closed);
    ASSERT_OK(inside.begin_array());
    const Reader::ElementsAhead ahead = inside.container_elements_ahead();
    EXPECT_EQ(ahead.containers, walk_counting(closed, start).second_level);
    EXPECT_EQ(ahead.bytes, walk(closed, start) - (start + 1));
    EXPECT_EQ(inside.offset(), start + 1);
    Reader cut_inside(open);
    ASSERT_OK(cut_inside.begin_array());
    const Reader::ElementsAhead none = cut_inside.container_elements_ahead();
    EXPECT_EQ(none.containers, 0u);
    EXPECT_EQ(none.bytes, 0u);
  }
}

// Elements whose text runs past the bytes allowed each are not counted: the walk gives up.
TEST(PassOverContainer, CountAheadGivesUpOnLongElements) {
  const std::string text = "[{\"a\": \"" + std::string(1000, 'x') + "\"}, {}, [1]]";
  for (const auto& [allowed, containers] : {std::pair<size_t, size_t>{100, 0}, {2000, 3}}) {
    Reader reader(text);
    ASSERT_OK(reader.begin_array());
    const Reader::ElementsAhead ahead = reader.container_elements_ahead(allowed);
    EXPECT_EQ(ahead.containers, containers) << allowed;
    EXPECT_EQ(ahead.bytes, containers == 0 ? 0 : text.size() - 1) << allowed;
  }
}

}  // namespace
}  // namespace kelvane::core::json
