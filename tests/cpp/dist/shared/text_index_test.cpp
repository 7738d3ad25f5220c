// The open-addressed text index: numbers in the order added, duplicates found, lookups across growth.
#include "dist/shared/text_index.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace kelvane::dist {
namespace {

// Checks that texts are numbered from zero in the order added, that an equal text gets its first
// number back, and that lookups match exactly. The long run uses generated names such as b0 and
// b999, enough entries to make the index grow.
std::string bus_name(int i) {
  std::string out(1, 'b');
  out += std::to_string(i);
  return out;
}

TEST(TextIndex, NumbersTextsInOrderAndFindsThemAcrossGrowth) {
  // Adding at the back of a deque does not move its elements, so views of earlier strings stay
  // valid.
  std::deque<std::string> texts;
  TextIndex index;
  EXPECT_FALSE(index.find("b0"));
  for (int i = 0; i < 1000; ++i) {
    const auto [number, added] = index.insert(texts.emplace_back(bus_name(i)));
    ASSERT_TRUE(added);
    ASSERT_EQ(number, static_cast<std::size_t>(i));
  }
  EXPECT_EQ(index.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    const std::string text = bus_name(i);
    ASSERT_EQ(index.find(text), static_cast<std::size_t>(i));
    ASSERT_EQ(index.text(static_cast<std::size_t>(i)), text);
  }
  EXPECT_FALSE(index.find("b1000"));
  EXPECT_FALSE(index.find("B1"));
  EXPECT_FALSE(index.find(""));
}

TEST(TextIndex, AnEqualTextKeepsItsFirstNumber) {
  const std::string first = "bus";
  const std::string again = "bus";
  TextIndex index;
  index.reserve(2);
  EXPECT_EQ(index.insert(""), (std::pair<std::size_t, bool>{0, true}));
  EXPECT_EQ(index.insert(first), (std::pair<std::size_t, bool>{1, true}));
  // The match is by content, not address: a second string object gets number 1 and `false`, and
  // the size does not change.
  EXPECT_EQ(index.insert(again), (std::pair<std::size_t, bool>{1, false}));
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.find(""), 0u);
}

}  // namespace
}  // namespace kelvane::dist
