// Tests of the shared terminal-map and extras helpers.
#include "dist/shared/terminal_maps.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "dist/shared/extras_compare.h"

namespace kelvane::dist {
namespace {

using Labels = std::vector<std::string>;

TEST(TerminalMapsTest, LineToLinePhasePair) {
  using Pair = std::optional<std::pair<unsigned, unsigned>>;
  // Each label must be a number from 1 to 3 and the two must differ. Order is kept, so {"3", "1"}
  // gives 3 then 1. One plus sign and leading zeros are allowed, so "+2" and "03" read as 2 and 3,
  // but a trailing space is not.
  const std::vector<std::pair<Labels, Pair>> cases{
      {{"1", "2"}, std::pair{1u, 2u}},  {{"3", "1"}, std::pair{3u, 1u}}, {{"+2", "03"}, std::pair{2u, 3u}},
      {{"1", "1"}, std::nullopt},       {{"1", "4"}, std::nullopt},      {{"0", "1"}, std::nullopt},
      {{"1"}, std::nullopt},            {{"1", "2", "3"}, std::nullopt}, {{"", "1"}, std::nullopt},
      {{"+", "1"}, std::nullopt},       {{"-1", "2"}, std::nullopt},     {{"1 ", "2"}, std::nullopt},
      {{"256", "1"}, std::nullopt},     {{"a", "b"}, std::nullopt},      {{"++1", "2"}, std::nullopt},
  };
  for (const auto& [labels, expected] : cases) {
    EXPECT_EQ(line_to_line_phase_pair(labels), expected) << labels.front();
  }
}

TEST(TerminalMapsTest, NonGroundTerminals) {
  using Views = std::vector<std::string_view>;
  // Only the exact label "0" is ground; "00" is kept, which makes three of these five labels
  // count.
  const Labels labels{"1", "0", "2", "00", "0"};
  // Room for more labels than there are: the ones past the count are left as they were.
  Views all(4, "x");
  EXPECT_EQ(non_ground_terminals(labels, all), 3u);
  EXPECT_EQ(all, (Views{"1", "2", "00", "x"}));
  // Room for fewer: the first ones, and the count of all of them.
  Views two(2);
  EXPECT_EQ(non_ground_terminals(labels, two), 3u);
  EXPECT_EQ(two, (Views{"1", "2"}));
  Views none;
  EXPECT_EQ(non_ground_terminals(labels, none), 3u);
  // Nothing is written when every label is ground, so `two` still holds the labels from the
  // earlier call. Callers must go by the count, not by what the buffer contains.
  EXPECT_EQ(non_ground_terminals(Labels{"0", "0"}, two), 0u);
  EXPECT_EQ(two, (Views{"1", "2"}));
  EXPECT_EQ(non_ground_terminals(Labels{}, two), 0u);
  // The labels are views of the map's own.
  non_ground_terminals(labels, two);
  // Equal addresses show that no text is copied, so the label list must outlive the views and stay
  // unmodified while they are used.
  EXPECT_EQ(two[0].data(), labels[0].data());
}

TEST(ExtrasCompareTest, AgreesOnChosenKeys) {
  const auto value = [](std::string_view json) {
    auto tree = core::json::parse_value_tree(json);
    // ASSERT_TRUE returns without a value, so it cannot be used in a lambda that returns the tree.
    EXPECT_TRUE(tree.ok());
    return std::move(tree).value();
  };
  using Extras = std::map<std::string, core::json::ValueTree, std::less<>>;
  // The two sides agree on `kv`, differ on `conn`, and each has one key that the other lacks.
  const Extras a{{"kv", value("12.47")}, {"conn", value("\"wye\"")}, {"x", value("1")}};
  const Extras b{{"kv", value("12.47")}, {"conn", value("\"delta\"")}, {"y", value("1")}};
  const auto agree = [&](std::vector<std::string_view> keys) {
    return extras_agree_on_keys(std::span<const std::string_view>{keys}, a, b);
  };
  EXPECT_TRUE(agree({}));
  EXPECT_TRUE(agree({"kv"}));
  // A key missing from both sides counts as agreement.
  EXPECT_TRUE(agree({"kv", "absent"}));
  EXPECT_FALSE(agree({"kv", "conn"}));
  // A key on one side only is a disagreement; `x` and `y` test this in both directions.
  EXPECT_FALSE(agree({"x"}));
  EXPECT_FALSE(agree({"y"}));

  // JSON objects held as values answer the same questions.
  const auto object_a = value(R"({"conn": "wye", "kv": 12.47, "x": 1})");
  const auto object_b = value(R"({"conn": "delta", "kv": 12.47, "y": 1})");
  const auto agree_objects = [&](std::vector<std::string_view> keys) {
    return extras_agree_on_keys(std::span<const std::string_view>{keys}, object_a.root(), object_b.root());
  };
  EXPECT_TRUE(agree_objects({"kv", "absent"}));
  EXPECT_FALSE(agree_objects({"conn"}));
  EXPECT_FALSE(agree_objects({"x"}));
}

}  // namespace
}  // namespace kelvane::dist
