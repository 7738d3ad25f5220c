// Held value trees: member order and repeated members, number kinds, RFC 6901 pointers, equality.
#include "core/json/value.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json/json_test_support.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace kelvane::core::json {
namespace {

// Parses and builds held JSON trees, then checks what their values report, how pointers find them,
// when trees are equal and how they print. parse() supplies most trees and keeps document order
// unless told otherwise, so tests of sorted objects ask for that order. Comparing compact text is
// the usual way to check a whole value at once. The last two tests read values out of a longer
// text and build a tree of 200,000 records.
ValueTree parse(std::string_view text, ObjectOrder order = ObjectOrder::document) {
  auto tree = parse_value_tree(text, order);
  EXPECT_TRUE(tree.ok()) << testing::failure_text(tree);
  // After a recorded failure the caller still gets a tree, with a null root, so the test can go on
  // to its own checks.
  return tree.ok() ? std::move(tree).value() : ValueTree();
}

TEST(JsonValueTree, DocumentOrderKeepsRepeatedMembers) {
  const ValueTree tree = parse("{\"b\": 1, \"a\": [true, null], \"b\": -2, \"c\": 2.0, \"d\": \"x\\ny\"}");
  const Value root = tree.root();
  ASSERT_TRUE(root.is_object());
  EXPECT_FALSE(root.is_sorted_object());
  // Both "b" members count in document order, and each keeps its own place and value.
  ASSERT_EQ(root.size(), 5u);
  const char* names[] = {"b", "a", "b", "c", "d"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(root.member_name(i), names[i]);
  // The kind follows the spelling: 1 is held as u64, -2 as i64, and 2.0 as f64 although it is a
  // whole number.
  EXPECT_EQ(root.member_value(0).as_number().kind, NumberKind::u64);
  EXPECT_EQ(root.member_value(2).as_number().kind, NumberKind::i64);
  EXPECT_EQ(root.member_value(2).as_number().i64, -2);
  EXPECT_EQ(root.member_value(3).as_number().kind, NumberKind::f64);
  EXPECT_EQ(root.member_value(4).as_string(), "x\ny");
  EXPECT_EQ(root.find("b")->as_number().u64, 1u);  // the first in document order
  const Value list = *root.find("a");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list.element(0).as_bool());
  EXPECT_TRUE(list.element(1).is_null());
}

TEST(JsonValueTree, SortedOrderKeepsTheLastOfRepeatedNames) {
  const ValueTree tree = parse("{\"b\": 1, \"a\": [true, null], \"b\": 2, \"B\": {}, \"ab\": 0}", ObjectOrder::sorted);
  const Value root = tree.root();
  ASSERT_TRUE(root.is_sorted_object());
  ASSERT_EQ(root.size(), 4u);
  // Names sort by byte, so "B" comes before "a", and "a" before the longer "ab". The second "b"
  // replaces the first, which leaves four members out of five.
  const char* names[] = {"B", "a", "ab", "b"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(root.member_name(i), names[i]);
  EXPECT_EQ(root.find("b")->as_number().u64, 2u);
  EXPECT_FALSE(root.find("c").has_value());
  EXPECT_EQ(to_json_text(root, Layout::compact), "{\"B\":{},\"a\":[true,null],\"ab\":0,\"b\":2}");
}

TEST(JsonValueTree, Pointers) {
  const ValueTree tree = parse(
      "{\"data\": {\"buses\": [{\"id\": 1}, {\"id\": 2}], \"a/b\": 3, \"m~n\": 4, \"\": 5, \"x\": null,"
      " \"s\": \"text\"}}");
  // An array index must be plain digits without a sign, space or leading zero, and
  // 18446744073709551616 is 2^64, one too large for 64 bits. In names ~1 stands for a slash and ~0
  // for a tilde; another character after a tilde, or none, finds nothing. "/data/" asks for the
  // member with the empty name and finds 5, while "/data//" would have to go on into that number.
  const struct {
    const char* pointer;
    const char* found;  // compact text of the value found, or nullptr
  } cases[] = {
      {"", "{\"data\":{\"buses\":[{\"id\":1},{\"id\":2}],\"a/b\":3,\"m~n\":4,\"\":5,\"x\":null,\"s\":\"text\"}}"},
      {"/data/buses/0", "{\"id\":1}"},
      {"/data/buses/1/id", "2"},
      {"/data/buses/2", nullptr},
      {"/data/buses/-", nullptr},
      {"/data/buses/01", nullptr},
      {"/data/buses/+1", nullptr},
      {"/data/buses/ 1", nullptr},
      {"/data/buses/18446744073709551616", nullptr},
      {"/data/a~1b", "3"},
      {"/data/a/b", nullptr},
      {"/data/m~0n", "4"},
      {"/data/m~n", nullptr},
      {"/data/m~2n", nullptr},
      {"/data/m~", nullptr},
      {"/data/", "5"},
      {"/data//", nullptr},
      {"/data/x", "null"},
      {"/data/s/0", nullptr},
      {"data", nullptr},
      {"/", nullptr},
  };
  for (const auto& c : cases) {
    const auto found = tree.root().at_pointer(c.pointer);
    // Absent and null are different answers: "/data/x" finds a value that prints as null, whereas
    // "/data/s/0" finds none because a string has no children.
    if (c.found == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.pointer;
    } else {
      ASSERT_TRUE(found.has_value()) << c.pointer;
      EXPECT_EQ(to_json_text(*found, Layout::compact), c.found) << c.pointer;
    }
  }
  // This check looks at the syntax alone, with no tree: a pointer is empty or starts with a slash,
  // and each tilde is followed by 0 or 1.
  EXPECT_TRUE(is_json_pointer(""));
  EXPECT_TRUE(is_json_pointer("/a~0~1"));
  EXPECT_FALSE(is_json_pointer("a"));
  EXPECT_FALSE(is_json_pointer("/a~2"));
  EXPECT_FALSE(is_json_pointer("/a~"));
}

TEST(JsonValueTree, EqualityAndCopies) {
  const ValueTree a = parse("{\"x\": [1, -1, 1.0, \"s\", {\"y\": null}]}");
  ValueTree b = parse("{ \"x\" : [ 1 , -1 , 1.0 , \"s\" , { \"y\" : null } ] }");
  EXPECT_EQ(a, b);
  const ValueTree copy = a;
  EXPECT_EQ(copy, a);
  EXPECT_NE(a, parse("{\"x\": [1, -1, 1, \"s\", {\"y\": null}]}"));  // 1.0 and 1 differ in kind
  EXPECT_NE(a, parse("{\"x\": [1, -1, 1.0, \"s\", {\"z\": null}]}"));
  // Assigning over a filled tree must leave nothing of the old members, hence the size of zero.
  b = parse("[]");
  EXPECT_EQ(b.root().size(), 0u);
  EXPECT_TRUE(ValueTree().root().is_null());
}

TEST(JsonValueTree, BuiltTreesKeepKindsAndSortObjects) {
  TreeBuilder builder;
  builder.begin_object();
  builder.key("b");
  builder.i64_value(5);
  builder.key("a");
  builder.begin_array();
  builder.i64_value(-5);
  builder.u64_value(7);
  builder.float_value(2.0);
  // float_value holds a non-finite number as a string, "NaN" or "-Infinity", while
  // plain_float_value turns the infinity below into null.
  builder.float_value(std::numeric_limits<double>::quiet_NaN());
  builder.float_value(-std::numeric_limits<double>::infinity());
  builder.plain_float_value(std::numeric_limits<double>::infinity());
  builder.end_array();
  // The second "b" takes the place of the first even though its value has another type, so the 5
  // does not appear in the output.
  builder.key("b");
  builder.string_value("last");
  builder.key("B");
  builder.begin_object();
  builder.end_object();
  builder.end_object();
  const ValueTree tree = builder.finish();
  EXPECT_EQ(to_json_text(tree.root(), Layout::compact),
            "{\"B\":{},\"a\":[-5,7,2.0,\"NaN\",\"-Infinity\",null],\"b\":\"last\"}");
  const Value list = *tree.root().find("a");
  EXPECT_EQ(list.element(0).as_number().kind, NumberKind::i64);
  EXPECT_EQ(list.element(2).as_number().kind, NumberKind::f64);
  EXPECT_EQ(tree.root().at_pointer("/a/3")->as_string(), "NaN");

  // The builder is reusable once finished.
  builder.u64_value(1);
  EXPECT_EQ(to_json_text(builder.finish().root(), Layout::compact), "1");
}

// Empty containers and scalars are held in the tree itself, and a value read from a longer text is
// sized by what it holds, never by the text after it.
TEST(JsonValueTree, TreesAreSizedByWhatTheyHold) {
  struct Case {
    std::string text;  // a value followed by more text
    ObjectOrder order;
    std::string held;  // compact form of the value read
    size_t offset;     // where the reader stops
  };
  // The tail holds 1 MiB of spaces after the value, so a tree sized by the remaining text would be
  // far larger than its value needs.
  const std::string tail = ", " + std::string(1 << 20, ' ') + "1]";
  const Case cases[] = {
      {"[{ \n}" + tail, ObjectOrder::sorted, "{}", 5},
      {"[[ ]" + tail, ObjectOrder::document, "[]", 4},
      {"[{\"b\":1,\"a\":[]}" + tail, ObjectOrder::sorted, "{\"a\":[],\"b\":1}", 15},
      {"[5" + tail, ObjectOrder::sorted, "5", 2},
  };
  for (const Case& c : cases) {
    Reader reader(c.text);
    // Entering the outer array and moving to its first element puts the reader right before the
    // value, which is then read on its own.
    ASSERT_TRUE(reader.begin_array().ok());
    ASSERT_TRUE(reader.next_element().ok());
    Result<ValueTree> tree = read_value_tree(reader, c.order);
    ASSERT_TRUE(tree.ok()) << c.held;
    EXPECT_EQ(to_json_text(tree->root(), Layout::compact), c.held);
    // The reader must stop directly after the value. For "[5" that is offset 2, at the comma, and
    // for "[{ \n}" it is 5, past the closing brace.
    EXPECT_EQ(reader.offset(), c.offset) << c.held;
    // Asking for sorted order marks only objects, so the number 5 read in that order is not a
    // sorted object.
    EXPECT_EQ(tree->root().is_sorted_object(), c.order == ObjectOrder::sorted && tree->root().is_object());
    // Nothing of the text after the value is held or reserved.
    const ValueTree copy = *tree;
    EXPECT_EQ(copy, *tree);
  }
  // An empty object read from text equals one built, and finds nothing.
  Result<ValueTree> empty = parse_value_tree("{}", ObjectOrder::sorted);
  ASSERT_TRUE(empty.ok());
  TreeBuilder builder(ObjectOrder::sorted);
  builder.begin_object();
  builder.end_object();
  const ValueTree built = builder.finish();
  EXPECT_EQ(*empty, built);
  EXPECT_EQ(empty->root().size(), 0u);
  EXPECT_FALSE(empty->root().find("a").has_value());
  // The nesting limit holds for empty containers as for any other.
  EXPECT_FALSE(parse_value_tree(std::string(128, '[') + std::string(128, ']')).ok());
  EXPECT_TRUE(parse_value_tree(std::string(127, '[') + std::string(127, ']')).ok());
  // Whitespace inside an empty container is allowed, but the closing bracket must still match the
  // opening one.
  EXPECT_FALSE(parse_value_tree("{ ]").ok());
}

// A tree whose nodes and string bytes grow past many megabytes reads back every value and copies
// whole, and an empty string is held as one.
TEST(JsonValueTree, LargeTreesHoldEveryValue) {
  constexpr size_t k_records = 200'000;
  std::string text = "[";
  for (size_t i = 0; i < k_records; ++i) {
    text += i == 0 ? "" : ",";
    // The record is spelled exactly as the compact writer prints it, with members in the order
    // name, n, e. The text comparison at the end therefore also needs document order, since
    // sorting would put "e" first.
    text += "{\"name\":\"element " + std::to_string(i) + "\",\"n\":" + std::to_string(i) + ",\"e\":\"\"}";
  }
  text += "]";
  const ValueTree tree = parse(text);
  ASSERT_EQ(tree.root().size(), k_records);
  // A step of 9,973 samples 21 records, from 0 to 199,460, which spreads the lookups over the
  // whole tree cheaply. The comparison of the full text covers the rest.
  for (size_t i = 0; i < k_records; i += 9'973) {
    const Value record = tree.root().element(i);
    EXPECT_EQ(record.find("name")->as_string(), "element " + std::to_string(i));
    EXPECT_EQ(record.find("n")->as_number().u64, i);
    EXPECT_EQ(record.find("e")->as_string(), "");
  }
  const ValueTree copy = tree;
  EXPECT_EQ(copy, tree);
  EXPECT_EQ(to_json_text(copy.root(), Layout::compact), text);
  EXPECT_EQ(parse("\"\"").root().as_string(), "");
}

}  // namespace
}  // namespace kelvane::core::json
