/*
 * Checks that groups of indexes pick pairs out of a shared table and that a map yields its values
 * in key order.
 */
#include "prob/goc3/pair_lists.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kelvane::prob {
namespace {

TEST(GatherTextPairGroups, CopiesThePairsOfEachGroupInOrder) {
  const std::vector<TextPair> table = {{"b1", "1"}, {"b1", "2"}, {"b2", "1"}};
  // Group {2, 0} takes table[2] before table[0], and the empty group keeps its place as an empty
  // list.
  const auto gathered = gather_text_pair_groups({{2, 0}, {}, {1}}, table);
  ASSERT_TRUE(gathered.has_value());
  EXPECT_EQ(*gathered, (std::vector<std::vector<TextPair>>{{{"b2", "1"}, {"b1", "1"}}, {}, {{"b1", "2"}}}));
  EXPECT_EQ(gather_text_pair_groups({}, table), std::vector<std::vector<TextPair>>{});
  // Index 3 is one past the three pairs; it voids the whole result although index 0 is valid.
  EXPECT_FALSE(gather_text_pair_groups({{0, 3}}, table).has_value());
}

TEST(CollectMapValues, GivesTheValuesInKeyOrder) {
  std::map<std::string, int> map = {{"zeta", 1}, {"alpha", 2}, {"mid", 3}};
  EXPECT_EQ(collect_map_values(std::move(map)), (std::vector<int>{2, 3, 1}));
  EXPECT_TRUE(collect_map_values(std::map<int, std::string>{}).empty());
}

}  // namespace
}  // namespace kelvane::prob
