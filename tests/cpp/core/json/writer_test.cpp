// Writers byte for byte: indented and compact layouts, string escapes, stored floats, held values.
#include "core/json/writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json/json_test_support.h"
#include "core/json/reader.h"

namespace kelvane::core::json {
namespace {

// A small record written once against the abstract writer.
void write_sample(Writer& w) {
  // Each key is followed by exactly one value, and containers close in the reverse order of
  // opening. The names are given in ascending order, so that a tree that sorts its members still
  // prints the same text.
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.end_array();
  w.key("b");
  w.begin_object();
  w.end_object();
  w.key("c");
  // The element count is passed here but not for the empty array above, and the output shows no
  // trace of it. It has to agree with the four values that follow.
  w.begin_array(4);
  w.u64_value(1);
  w.i64_value(-2);
  w.float_value(1.5);
  w.string_value("x");
  w.end_array();
  w.key("d");
  w.begin_object();
  w.key("e");
  w.null_value();
  w.key("f");
  w.bool_value(true);
  w.end_object();
  w.key("g");
  // A whole number written as a float keeps its ".0", which is what lets it be read back as f64
  // rather than as an integer.
  w.float_value(100.0);
  w.end_object();
}

TEST(JsonWriter, IndentedAndCompactLayouts) {
  TextWriter indented(Layout::indented);
  write_sample(indented);
  // Empty containers stay on one line even in the indented layout, and no line break follows the
  // last brace.
  EXPECT_EQ(indented.text(),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    -2,\n"
            "    1.5,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"d\": {\n"
            "    \"e\": null,\n"
            "    \"f\": true\n"
            "  },\n"
            "  \"g\": 100.0\n"
            "}");
  TextWriter compact(Layout::compact);
  write_sample(compact);
  EXPECT_EQ(compact.text(), "{\"a\":[],\"b\":{},\"c\":[1,-2,1.5,\"x\"],\"d\":{\"e\":null,\"f\":true},\"g\":100.0}");

  // The same calls build a tree with the same content (objects by name).
  TreeBuilder builder;
  // TreeBuilder takes the same calls as a text writer, so one function can feed both.
  write_sample(builder);
  EXPECT_EQ(to_json_text(builder.finish().root(), Layout::compact), compact.text());
}

TEST(JsonWriter, StoredFloatListsAtDepthOne) {
  const double values[] = {1.0, std::numeric_limits<double>::quiet_NaN(), 2.5};
  TextWriter indented(Layout::indented);
  indented.begin_object();
  indented.key("values");
  // A list inside an object indents its items by four spaces, one level deeper than its key, and a
  // NaN becomes a quoted string among the bare numbers.
  indented.float_list(values, 3);
  indented.key("empty");
  // A count of zero gives "[]" even though the pointer still refers to three values.
  indented.float_list(values, 0);
  indented.end_object();
  EXPECT_EQ(indented.text(), "{\n  \"values\": [\n    1.0,\n    \"NaN\",\n    2.5\n  ],\n  \"empty\": []\n}");
  TextWriter compact(Layout::compact);
  compact.begin_object();
  compact.key("values");
  compact.float_list(values, 3);
  compact.end_object();
  EXPECT_EQ(compact.text(), "{\"values\":[1.0,\"NaN\",2.5]}");
}

TEST(JsonWriter, ScalarsAtTheRoot) {
  const struct {
    // Lambdas without captures convert to plain function pointers, so the table can replay each
    // case against both writers.
    void (*write)(Writer&);
    const char* text;
  } cases[] = {
      {[](Writer& w) { w.null_value(); }, "null"},
      {[](Writer& w) { w.i64_value(std::numeric_limits<int64_t>::min()); }, "-9223372036854775808"},
      {[](Writer& w) { w.u64_value(std::numeric_limits<uint64_t>::max()); }, "18446744073709551615"},
      {[](Writer& w) { w.float_value(-0.0); }, "-0.0"},
      {[](Writer& w) { w.float_value(1e16); }, "1e+16"},
      {[](Writer& w) { w.float_value(std::numeric_limits<double>::infinity()); }, "\"Infinity\""},
      {[](Writer& w) { w.plain_float_value(-std::numeric_limits<double>::infinity()); }, "\"-Infinity\""},
      {[](Writer& w) { w.begin_array(); w.end_array(); }, "[]"},
      {[](Writer& w) { w.begin_object(); w.end_object(); }, "{}"},
  };
  // Both layouts must give the same text, since a lone scalar or empty container has nothing to
  // indent. Here plain_float_value writes a quoted "-Infinity", unlike TreeBuilder, which holds
  // null for it. The integer cases are the ends of the 64-bit ranges.
  for (const auto& c : cases) {
    TextWriter indented(Layout::indented);
    c.write(indented);
    EXPECT_EQ(indented.text(), c.text);
    TextWriter compact(Layout::compact);
    c.write(compact);
    EXPECT_EQ(compact.text(), c.text);
  }
}

TEST(JsonWriter, StringEscapes) {
  const struct {
    // A std::string with an explicit length can hold the NUL byte of the fifth case. The escaped
    // text has no raw NUL, so a C string is enough for it.
    std::string value;
    const char* text;
  } cases[] = {
      {"plain", "\"plain\""},
      {"\t\x01\"", "\"\\t\\u0001\\\"\""},
      {"\\", "\"\\\\\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {std::string("\0\x1f\x0b", 3), "\"\\u0000\\u001f\\u000b\""},
      {"/\x7f", "\"/\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.value);
    EXPECT_EQ(out, c.text);
    // And it reads back to the same bytes.
    Reader reader(out);
    auto back = reader.read_string();
    ASSERT_OK(back);
    EXPECT_EQ(*back, c.value);
  }
  TextWriter writer(Layout::compact);
  writer.begin_object();
  // Member names go through the same escaping as string values, so the quote inside this key gets
  // a backslash.
  writer.key("k\"ey");
  writer.string_value("v");
  writer.end_object();
  EXPECT_EQ(writer.text(), "{\"k\\\"ey\":\"v\"}");
}

TEST(JsonWriter, HeldValuesRoundTripInBothLayouts) {
  // The members are already in byte order at each level, so the text survives whether or not the
  // tree sorts them. The smallest 64-bit integer, and 2 beside 2.0, show that number kinds are
  // kept.
  const std::string compact =
      "{\"extras\":{\"B\":[],\"a\":[true,null,{}],\"b\":{\"x\":-9223372036854775808,\"y\":2,\"z\":2.0}},"
      "\"n\":[0.1,1e+21,\"NaN\"]}";
  auto tree = parse_value_tree(compact);
  ASSERT_OK(tree);
  EXPECT_EQ(to_json_text(tree->root(), Layout::compact), compact);
  const std::string indented = to_json_text(tree->root(), Layout::indented);
  EXPECT_EQ(indented,
            "{\n"
            "  \"extras\": {\n"
            "    \"B\": [],\n"
            "    \"a\": [\n"
            "      true,\n"
            "      null,\n"
            "      {}\n"
            "    ],\n"
            "    \"b\": {\n"
            "      \"x\": -9223372036854775808,\n"
            "      \"y\": 2,\n"
            "      \"z\": 2.0\n"
            "    }\n"
            "  },\n"
            "  \"n\": [\n"
            "    0.1,\n"
            "    1e+21,\n"
            "    \"NaN\"\n"
            "  ]\n"
            "}");
  auto again = parse_value_tree(indented);
  ASSERT_OK(again);
  // Equality of the trees shows that the indented layout adds whitespace and nothing else.
  EXPECT_EQ(*again, *tree);
  // A writer hands its text over and can start again.
  TextWriter writer(Layout::compact);
  writer.u64_value(1);
  // take() must leave the writer empty, otherwise the second call would return "12".
  EXPECT_EQ(writer.take(), "1");
  writer.u64_value(2);
  EXPECT_EQ(writer.take(), "2");
}

}  // namespace
}  // namespace kelvane::core::json
