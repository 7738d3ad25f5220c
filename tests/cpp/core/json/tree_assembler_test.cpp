// Trees laid out by the caller read, compare and print as the general builder's trees.
#include "core/json/tree_assembler.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json/writer.h"

namespace kelvane::core::json {
namespace {

using Tree = TreeAssembler;

// Lays out one JSON tree twice, through TreeBuilder calls and by placing nodes at computed indices
// with TreeAssembler, then checks that both compare, print and look up alike. A parent node names
// the index where its children start before they are pushed, so the order of the pushes must match
// those numbers. The root node comes last, as the argument of finish.
std::string compact(const ValueTree& tree) { return to_json_text(tree.root(), Layout::compact); }

// [{"kind": "x", "values": {"a": 1.5, "b": NaN}}, {"kind": "x", "values": {"a": true, "b": "y"}}, []]
ValueTree general() {
  TreeBuilder builder;
  builder.begin_array();
  builder.begin_object();
  // The first object gets "values" before "kind" and "b" before "a", so the result matches the
  // assembled tree only if the builder sorts members by name.
  builder.key("values");
  builder.begin_object();
  builder.key("b");
  builder.plain_float_value(std::numeric_limits<double>::quiet_NaN());
  builder.key("a");
  builder.plain_float_value(1.5);
  builder.end_object();
  builder.key("kind");
  builder.string_value("x");
  builder.end_object();
  builder.begin_object();
  builder.key("kind");
  builder.string_value("x");
  builder.key("values");
  builder.begin_object();
  builder.key("a");
  builder.bool_value(true);
  builder.key("b");
  builder.string_value("y");
  builder.end_object();
  builder.end_object();
  builder.begin_array();
  builder.end_array();
  builder.end_array();
  return builder.finish();
}

ValueTree assembled() {
  // There are 3 element nodes, and each of the two objects takes 4 nodes for its two name and
  // value pairs and 4 for its nested object's, 19 in all. The texts below add up to 14 bytes,
  // within the 16 given.
  Tree assembler(3 + 2 * (4 + 4), 16);
  // Elements 0..2, then each object's block: its two members, then its nested object's members.
  assembler.push(Tree::sorted_object_node(3, 2));
  // The first object's block fills indices 3 to 10, with its nested members from 7, so the second
  // starts at 3 + 8 = 11 and its nested members at 15.
  assembler.push(Tree::sorted_object_node(11, 2));
  // With size 0 the start index refers to no node; 19 is simply the index after the last push.
  assembler.push(Tree::array_node(19, 0));
  const Tree::Text kind = assembler.text("kind");
  const Tree::Text values = assembler.text("values");
  const Tree::Text x = assembler.text("x");  // backs both "kind" values
  const Tree::Text a = assembler.text("a");
  const Tree::Text b = assembler.text("b");
  // Members are pushed in ascending name order, as the sorted object nodes promise: "kind" before
  // "values" and "a" before "b".
  assembler.push_member(kind, Tree::string_node(x));
  assembler.push_member(values, Tree::sorted_object_node(7, 2));
  assembler.push_member(a, Tree::plain_float_node(1.5));
  assembler.push_member(b, Tree::plain_float_node(std::numeric_limits<double>::quiet_NaN()));
  assembler.push_member(kind, Tree::string_node(x));
  assembler.push_member(values, Tree::sorted_object_node(15, 2));
  assembler.push_member(a, Tree::bool_node(true));
  assembler.push_member(b, Tree::string_node(assembler.text("y")));
  // This catches a push that is missing or extra, which would shift the start indices written by
  // hand above.
  EXPECT_EQ(assembler.next_index(), 19u);
  return std::move(assembler).finish(Tree::array_node(0, 3));
}

TEST(JsonTreeAssembler, ReadsAsTheGeneralBuildersTree) {
  const ValueTree expected = general();
  const ValueTree tree = assembled();
  // The trees are equal even though both were given a NaN for "b", which as a double would not
  // equal itself.
  EXPECT_EQ(tree, expected);
  EXPECT_EQ(compact(tree), compact(expected));
  EXPECT_EQ(compact(tree), R"([{"kind":"x","values":{"a":1.5,"b":null}},{"kind":"x","values":{"a":true,"b":"y"}},[]])");
  const Value second = tree.root().element(1);
  EXPECT_TRUE(second.is_sorted_object());
  EXPECT_EQ(second.find("kind")->as_string(), "x");
  EXPECT_TRUE(second.find("values")->find("a")->as_bool());
  // "value" is only a prefix of the member "values", so a lookup must match the whole name.
  EXPECT_FALSE(second.find("value"));
  EXPECT_EQ(tree.root().at_pointer("/0/values/a")->as_number().f64, 1.5);
  const ValueTree copy = tree;
  EXPECT_EQ(copy, expected);
}

TEST(JsonTreeAssembler, ScalarAndEmptyRoots) {
  // A root that has no children needs no pushed nodes, so both capacities can be zero.
  EXPECT_EQ(compact(Tree(0, 0).finish(Tree::array_node(0, 0))), "[]");
  EXPECT_EQ(Tree(0, 0).finish(Tree::array_node(0, 0)), ValueTree::empty_container(ValueKind::array, ObjectOrder::sorted));
  EXPECT_EQ(compact(Tree(0, 0).finish(Tree::bool_node(false))), "false");
  EXPECT_EQ(compact(Tree(0, 0).finish(Tree::plain_float_node(-std::numeric_limits<double>::infinity()))), "null");
  Tree assembler(0, 2);
  const Tree::Text text = assembler.text("ab");
  EXPECT_EQ(compact(std::move(assembler).finish(Tree::string_node(text))), R"("ab")");
}

}  // namespace
}  // namespace kelvane::core::json
