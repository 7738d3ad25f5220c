// A value whose data precedes its type, read against the held road it must match: the data held as
// a tree in document order, nested to any depth, and read from the tree once the tag is known (the
// nesting limit counted from the document's root for what the records read), every refusal placed
// just past the value. Seeded mutations of the value-kind fixtures (member orders, duplicates, wrong
// types, non-finite strings, out-of-range numbers, deep nesting, broken syntax), each laid out
// compactly or indented, must give the same value or the same message at the same position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "facade/stored/dto/kind_fixtures.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade::stored::data_first_read_tests {
namespace {

namespace fs = std::filesystem;

using fixtures::kind_fixtures;
using fixtures::read_file;

// ---- The held road ----

json::Result<StoredValue> read_held_road(json::Reader& reader) {
  KEL_TRY(reader.begin_object(json::Expected(k_expect_stored_value)));
  std::optional<StoredValueKind> kind;
  std::optional<json::ValueTree> held;
  std::size_t depth = 0;
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, reader.next_member_name(name));
    if (!more) break;
    if (name == "type") {
      if (kind) return reader.locate_at_next_character(json::duplicate_field("type"));
      KEL_TRY(reader.read_colon());
      KEL_ASSIGN_OR_RETURN(std::size_t index,
                                json::read_variant(reader, std::span<const std::string_view>(k_stored_value_tags)));
      kind = static_cast<StoredValueKind>(index);
    } else if (name == "data") {
      if (held) return reader.locate_at_next_character(json::duplicate_field("data"));
      KEL_TRY(reader.read_colon());
      depth = static_cast<std::size_t>(reader.depth());
      KEL_ASSIGN_OR_RETURN(held, json::read_held_value_tree(reader));
    } else {
      return reader.locate_at_next_character(
          json::invalid_value(json::Unexpected::string(name), json::Expected("\"type\" or \"data\"")));
    }
  }
  if (!kind) return reader.locate(json::missing_field("type"));
  if (!held) return reader.locate(json::missing_field("data"));
  json::Result<StoredValue> value = read_stored_value_body(held->root(), *kind, depth);
  if (!value.ok()) return reader.locate(std::move(value).error());
  return value;
}

// "ok {compact text}" or "error: {message with position}"; then where the reader stopped.
template <class Read>
std::string outcome(std::string_view text, Read read) {
  json::Reader reader(text);
  json::Result<StoredValue> value = read(reader);
  if (!value.ok()) return "error: " + value.error().text();
  std::string out = "ok at " + std::to_string(reader.offset()) + " ";
  json::TextWriter writer(json::Layout::compact);
  write_stored_value(writer, *value);
  return out + writer.take();
}

// ---- A small editable document ----

std::string string_literal(std::string_view text) {
  std::string out;
  json::append_json_string(out, text);
  return out;
}

struct Node {
  enum class Kind { scalar, array, object } kind = Kind::scalar;
  std::string scalar;  // the JSON text of a scalar (or any raw text put in place of a value)
  std::vector<Node> elements;
  std::vector<std::pair<std::string, Node>> members;
};

Node from_value(json::Value value) {
  Node node;
  if (value.is_array()) {
    node.kind = Node::Kind::array;
    for (std::size_t i = 0; i < value.size(); ++i) node.elements.push_back(from_value(value.element(i)));
  } else if (value.is_object()) {
    node.kind = Node::Kind::object;
    for (std::size_t i = 0; i < value.size(); ++i) {
      node.members.emplace_back(std::string(value.member_name(i)), from_value(value.member_value(i)));
    }
  } else {
    node.scalar = json::to_json_text(value, json::Layout::compact);
  }
  return node;
}

void write_node(const Node& node, bool indented, int level, std::string& out) {
  auto newline = [&](int at) {
    if (!indented) return;
    out += '\n';
    out.append(static_cast<std::size_t>(2 * at), ' ');
  };
  switch (node.kind) {
    case Node::Kind::scalar: out += node.scalar; return;
    case Node::Kind::array:
      out += '[';
      for (std::size_t i = 0; i < node.elements.size(); ++i) {
        if (i > 0) out += ',';
        newline(level + 1);
        write_node(node.elements[i], indented, level + 1, out);
      }
      if (!node.elements.empty()) newline(level);
      out += ']';
      return;
    case Node::Kind::object:
      out += '{';
      for (std::size_t i = 0; i < node.members.size(); ++i) {
        if (i > 0) out += ',';
        newline(level + 1);
        out += string_literal(node.members[i].first);
        out += indented ? ": " : ":";
        write_node(node.members[i].second, indented, level + 1, out);
      }
      if (!node.members.empty()) newline(level);
      out += '}';
      return;
  }
}

// Every node of the document, parents before children.
void data_first_read_collect(Node& node, std::vector<Node*>& out) {
  out.push_back(&node);
  for (Node& element : node.elements) data_first_read_collect(element, out);
  for (auto& member : node.members) data_first_read_collect(member.second, out);
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::vector<std::string> k_replacements = {
    "null", "true", "0", "1", "-1", "-0", "1.5", "-2.5e3", "1e400", "-1e400", "18446744073709551615",
    "18446744073709551616", "-9223372036854775809", "4294967296", "256", "\"NaN\"", "\"Infinity\"",
    "\"-Infinity\"", "\"nan\"", "\"x\"", "\"\"", "\"\\u00e9\\ud83d\\ude00\"", "{}", "[]", "[0]", "{\"x\":null}",
    "[1,2,3]", "\"matpower\"", "\"pq\"", "{\"kind\":\"pq\"}"};

// One seeded mutation somewhere in the document.
void mutate(Node& root, std::mt19937& random) {
  std::vector<Node*> nodes;
  data_first_read_collect(root, nodes);
  auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
  std::vector<Node*> objects;
  std::vector<Node*> arrays;
  for (Node* node : nodes) {
    if (node->kind == Node::Kind::object && !node->members.empty()) objects.push_back(node);
    if (node->kind == Node::Kind::array && !node->elements.empty()) arrays.push_back(node);
  }
  switch (pick(9)) {
    case 0:  // member order shuffled
      if (!objects.empty()) {
        Node* object = objects[pick(objects.size())];
        std::shuffle(object->members.begin(), object->members.end(), random);
      }
      return;
    case 1:  // a member repeated, later in the object
      if (!objects.empty()) {
        Node* object = objects[pick(objects.size())];
        auto copy = object->members[pick(object->members.size())];
        object->members.insert(object->members.begin() + static_cast<std::ptrdiff_t>(pick(object->members.size()) + 1),
                               std::move(copy));
      }
      return;
    case 2:  // a member dropped
      if (!objects.empty()) {
        Node* object = objects[pick(objects.size())];
        object->members.erase(object->members.begin() + static_cast<std::ptrdiff_t>(pick(object->members.size())));
      }
      return;
    case 3:  // an unknown member, sometimes deeply nested
      if (!objects.empty()) {
        Node* object = objects[pick(objects.size())];
        Node extra;
        extra.scalar = pick(2) == 0 ? "[1e400]" : nested(118 + pick(14));
        object->members.emplace_back("zz_extra", std::move(extra));
      }
      return;
    case 4:  // an object in positional form
      if (!objects.empty()) {
        Node* object = objects[pick(objects.size())];
        object->kind = Node::Kind::array;
        for (auto& member : object->members) object->elements.push_back(std::move(member.second));
        object->members.clear();
      }
      return;
    case 5:  // an array element dropped or repeated
      if (!arrays.empty()) {
        Node* array = arrays[pick(arrays.size())];
        const std::size_t at = pick(array->elements.size());
        if (pick(2) == 0) {
          array->elements.erase(array->elements.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
          array->elements.push_back(array->elements[at]);
        }
      }
      return;
    case 6: {  // a value nested near the reader's limit
      Node* node = nodes[pick(nodes.size())];
      if (node == &root) return;
      *node = Node{};
      node->scalar = nested(118 + pick(14));
      return;
    }
    default: {  // a value of another kind or form
      Node* node = nodes[pick(nodes.size())];
      if (node == &root) return;
      *node = Node{};
      node->scalar = k_replacements[pick(k_replacements.size())];
      return;
    }
  }
}

std::string document(std::string_view tag, const Node& data, bool indented, std::mt19937& random) {
  std::string body;
  write_node(data, indented, 1, body);
  const std::string type = "\"type\": " + string_literal(tag);
  std::string out = indented ? "{\n  \"data\": " + body + ",\n  " + type : "{\"data\":" + body + "," + type;
  switch (std::uniform_int_distribution<int>(0, 19)(random)) {
    case 0: out += ", \"type\": \"kelvane.GeoLayer\""; break;
    case 1: out += ", \"data\": null"; break;
    case 2: out += ", \"extra\": 1"; break;
    case 3: out.resize(out.size() - type.size() - 1); break;  // no type
    default: break;
  }
  out += indented ? "\n}" : "}";
  return out;
}

TEST(DataFirstRead, MutatedBodiesReadAsTheHeldRoadReadsThem) {
  std::mt19937 random(20261217);
  std::size_t accepted = 0;
  std::size_t refused = 0;
  for (const fs::path& path : kind_fixtures()) {
    json::Result<json::ValueTree> tree = json::parse_value_tree(read_file(path), json::ObjectOrder::document);
    ASSERT_TRUE(tree.ok()) << path;
    const std::string tag(tree->root().find("type")->as_string());
    const Node original = from_value(*tree->root().find("data"));
    for (int round = 0; round < 120; ++round) {
      Node data = original;
      const int mutations = round == 0 ? 0 : 1 + round % 3;
      for (int i = 0; i < mutations; ++i) mutate(data, random);
      std::string text = document(tag, data, round % 2 == 1, random);
      if (round % 17 == 5) text.resize(text.size() * 2 / 3);                   // cut short
      if (round % 19 == 7) text.insert(text.size() / 2, 1, "x,]}\"\\"[round % 6]);  // a stray character
      const std::string expected = outcome(text, read_held_road);
      const std::string actual = outcome(text, [](json::Reader& reader) { return read_stored_value_text(reader); });
      ASSERT_EQ(actual, expected) << path.filename() << " round " << round << "\n" << text;
      (expected.starts_with("ok") ? accepted : refused) += 1;
    }
  }
  // The mutations reach both outcomes often.
  EXPECT_GT(accepted, 400u);
  EXPECT_GT(refused, 1000u);
}

// A body only the held road takes, and failures of the data's own syntax, nesting and numbers, at
// the held road's places.
TEST(DataFirstRead, HeldFormsAndSyntaxFailures) {
  const auto network = [](std::string_view source_format) {
    return R"({"name":"n","base_mva":100.0,"buses":[],"loads":[],"shunts":[],"branches":[],"generators":[],)"
           R"("storage":[],"hvdc":[],"source_format":)" +
           std::string(source_format) + "}";
  };
  const auto read_text = [](json::Reader& reader) { return read_stored_value_text(reader); };
  // An enumeration word as a one-member object with `{}`: the text road refuses it where the type
  // comes first, the held road takes it.
  const std::string held_only = network(R"({"matpower":{}})");
  const std::string type_first = R"({"type":"kelvane.BalancedNetwork","data":)" + held_only + "}";
  const std::string data_first = R"({"data":)" + held_only + R"(,"type":"kelvane.BalancedNetwork"})";
  EXPECT_TRUE(outcome(type_first, read_text).starts_with("error: ")) << outcome(type_first, read_text);
  EXPECT_TRUE(outcome(data_first, read_text).starts_with("ok ")) << outcome(data_first, read_text);
  EXPECT_EQ(outcome(data_first, read_text), outcome(data_first, read_held_road));

  const std::string cases[] = {
      R"({"data":)" + network(R"("matpower")") + R"(,"type":"kelvane.BalancedNetwork"})",
      R"({"data":{"a":[1,}},"type":"kelvane.BalancedNetwork"})",
      R"({"data":{"a":""}","b":[}},"type":"kelvane.BalancedNetwork"})",
      R"({"data":{"a":1e400},"type":"kelvane.BalancedNetwork"})",
      R"({"data":{"a":[1e400]}})",
      R"({"data":)" + nested(126) + R"(,"type":"kelvane.BalancedNetwork"})",
      R"({"data":)" + nested(127) + R"(,"type":"kelvane.BalancedNetwork"})",
      R"({"data":{"subsystems":[],"zz":)" + nested(125) + R"(},"type":"kelvane.SubsystemSet"})",
      R"({"data":{"subsystems":[]},"type":"kelvane.Nothing"})",
      R"({"data":{"subsystems":[]},"data":{}})",
      R"({"data":{"subsystems":[]}})",
      R"({"data":{"subsystems":[]} ,"type":"kelvane.SubsystemSet" , "x":1})",
      R"({"data":{"subsystems":[]} ,"type":"kelvane.SubsystemSet")",
      R"({"data":{"subsystems":[])",
      R"({"data":[[[{"a":"\"}]]],"type":"kelvane.SubsystemSet"})",
      R"({"data":5,"type":"kelvane.SubsystemSet"})",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(outcome(text, read_text), outcome(text, read_held_road)) << text;
  }
}

}  // namespace
}  // namespace kelvane::facade::stored::data_first_read_tests
