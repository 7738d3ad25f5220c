/*
 * Checks that keyed lookups match a key exactly and answer a miss with an empty span or nullopt,
 * and that a copied limit set can be changed without touching its source.
 */
#include "tx/format/cgmes/keyed_index.h"

#include <gtest/gtest.h>

namespace kelvane::tx {
namespace {

TEST(CgmesKeyedIndex, ExactKeys) {
  CgmesKeyedIndex index;
  EXPECT_TRUE(lookup_key_list(index, "a").empty());
  EXPECT_EQ(lookup_key_text(index, "a"), std::nullopt);
  index.lists.emplace("Terminal_1", std::vector<std::string>{"x", "y"});
  index.lists.emplace("empty", std::vector<std::string>{});
  index.texts.emplace("Terminal_1", "node");
  const std::span<const std::string> list = lookup_key_list(index, "Terminal_1");
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), (std::vector<std::string>{"x", "y"}));
  // A key stored with no values and a key that is absent both give an empty span, so this lookup
  // alone cannot tell them apart.
  EXPECT_TRUE(lookup_key_list(index, "empty").empty());
  EXPECT_TRUE(lookup_key_list(index, "terminal_1").empty());
  EXPECT_TRUE(lookup_key_list(index, "Terminal_1 ").empty());
  EXPECT_EQ(lookup_key_text(index, "Terminal_1"), "node");
  EXPECT_EQ(lookup_key_text(index, "TERMINAL_1"), std::nullopt);
}

TEST(CgmesKeyedIndex, LimitSetCopiesAreIndependent) {
  const LimitSet bare;
  LimitSet copy = copy_limit_set(bare);
  EXPECT_EQ(copy, bare);
  copy.permanent_limit = 5;
  EXPECT_FALSE(bare.permanent_limit);

  LimitSet full{400.0, "PATL", {TemporaryLimit{"TATL 60", 500, 60, false}, TemporaryLimit{"", 600, 0, true}}};
  LimitSet other = copy_limit_set(full);
  EXPECT_EQ(other, full);
  // The edits go into a string inside the nested vector and into the optional name, so a copy
  // sharing either would show in `full`.
  other.temporary_limits[0].name = "changed";
  other.permanent_limit_name.reset();
  EXPECT_EQ(full.temporary_limits[0].name, "TATL 60");
  EXPECT_EQ(full.permanent_limit_name, "PATL");
}

}  // namespace
}  // namespace kelvane::tx
