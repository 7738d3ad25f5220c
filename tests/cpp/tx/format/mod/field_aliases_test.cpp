/*
 * Checks how a record's value is found under one of several field names and turned into an element
 * key. Each JSON object becomes a record, which is then searched with an ordered alias list.
 */
#include "tx/format/mod/field_aliases.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>

#include "core/json/reader.h"

namespace kelvane::tx {
namespace {

// A record from a JSON object's members; the parsed objects live as long as the test binary.
FieldRecord field_aliases_record(std::string_view object) {
  // A deque does not move its elements when it grows at the end, so values taken from earlier
  // trees stay usable.
  static std::deque<core::json::ValueTree> trees;
  const core::json::Value root = trees.emplace_back(std::move(core::json::parse_value_tree(object)).value()).root();
  FieldRecord out;
  for (std::size_t i = 0; i < root.size(); ++i) out.emplace(std::string{root.member_name(i)}, root.member_value(i));
  return out;
}

constexpr std::array<std::string_view, 2> k_bus_aliases{"bus", "busid"};

// The first alias present decides even when its value is unusable: a blank, null, boolean or array
// `bus` gives no key, and `busid` 5 is not tried. Strings are trimmed, numbers keep their spelling
// (101.0 stays `101.0`), and names are case-sensitive.
TEST(FieldAliases, FirstHeldAliasDecides) {
  struct Case {
    std::string object;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {R"({"busid": 7, "bus": 12})", "12"},
      {R"({"busid": "  12 "})", "12"},
      {R"({"bus": 101.5})", "101.5"},
      {R"({"bus": 101.0})", "101.0"},
      {R"({"bus": -4})", "-4"},
      {R"({"bus": "   ", "busid": 5})", std::nullopt},
      {R"({"bus": null, "busid": 5})", std::nullopt},
      {R"({"bus": true, "busid": 5})", std::nullopt},
      {R"({"bus": [1], "busid": 5})", std::nullopt},
      {R"({"Bus": 5})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(format_element_key(field_aliases_record(c.object), k_bus_aliases), c.key);
  }
  // `busid` comes first in the object, yet 12 wins: priority follows the alias list.
  const FieldRecord both = field_aliases_record(R"({"busid": 7, "bus": 12})");
  const auto found = find_alias_value(both, k_bus_aliases);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->as_number().u64, 12u);
  EXPECT_FALSE(find_alias_value(FieldRecord{}, k_bus_aliases).has_value());
}

}  // namespace
}  // namespace kelvane::tx
