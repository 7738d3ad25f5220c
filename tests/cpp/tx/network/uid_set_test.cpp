/*
 * Checks UidSet against a std::set built from the same texts. Each parameterized case constructs a
 * set from a range, merges a sorted list into it, and compares the contents in order after both
 * steps, with size and membership checked after the merge. A separate test covers single inserts,
 * lookup and equality.
 */
#include "tx/network/uid_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::tx {
namespace {

// Copies the set out in iteration order, so a comparison checks the order as well as the contents.
std::vector<std::string> held(const UidSet& uids) { return {uids.begin(), uids.end()}; }

// What a tree set of the same texts holds: ascending byte order, each text once.
std::vector<std::string> reference(std::vector<std::string> texts) {
  const std::set<std::string> tree(texts.begin(), texts.end());
  return {tree.begin(), tree.end()};
}

struct Case {
  const char* name;
  std::vector<std::string> first;   // given to the range constructor
  std::vector<std::string> merged;  // then added ascending with insert_sorted
};

class UidSetMerge : public ::testing::TestWithParam<Case> {};

TEST_P(UidSetMerge, HoldsWhatATreeSetHolds) {
  const Case& c = GetParam();
  UidSet uids(c.first.begin(), c.first.end());
  EXPECT_EQ(held(uids), reference(c.first));

  std::vector<std::string> ascending = c.merged;
  // The case lists are written in any order, while insert_sorted is to receive ascending texts.
  // Sorting keeps repeats, so "10" listed twice reaches the merge twice.
  std::sort(ascending.begin(), ascending.end());
  uids.insert_sorted(ascending);
  std::vector<std::string> all = c.first;
  all.insert(all.end(), c.merged.begin(), c.merged.end());
  EXPECT_EQ(held(uids), reference(all));
  EXPECT_EQ(uids.size(), reference(all).size());
  for (const std::string& text : all) EXPECT_TRUE(uids.contains(text)) << text;
  EXPECT_FALSE(uids.contains("absent"));
}

// In interleaved_with_duplicates, eight given texts leave six: 1-2, 1-2-2, 10, 5, 5-2, bus-5.
// "1-2" precedes "10" because '-' sorts below '0' in byte order.
INSTANTIATE_TEST_SUITE_P(
    Cases, UidSetMerge,
    ::testing::Values(Case{"empty", {}, {}}, Case{"into_empty", {}, {"5", "10", "bus-5", "10", "1-2"}},
                      Case{"nothing_added", {"b", "a", "b"}, {}},
                      Case{"interleaved_with_duplicates", {"5", "bus-5", "1-2"}, {"5", "5-2", "10", "1-2", "1-2-2"}},
                      // Bytes above 0x7f order after ASCII, as unsigned bytes.
                      Case{"high_bytes", {"\xc3\xa9t\xc3\xa9", "z"}, {"a", "\xff", "\xc3\xa9"}},
                      Case{"empty_text", {"a", ""}, {"", "", "b"}},
                      Case{"prefixes", {"bus-12345678", "bus-1234567"}, {"bus-123456789", "bus-1234567", "bus"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(UidSet, SingleInsertsKeepOrderAndReportNewTexts) {
  UidSet uids{"m", "c"};
  EXPECT_TRUE(uids.insert("a"));
  EXPECT_TRUE(uids.insert("z"));
  EXPECT_FALSE(uids.insert("m"));
  EXPECT_EQ(held(uids), (std::vector<std::string>{"a", "c", "m", "z"}));
  EXPECT_EQ(uids.find("c") - uids.begin(), 1);
  EXPECT_EQ(uids.find("b"), uids.end());
  EXPECT_EQ(uids.count("z"), 1u);
  // Equality depends on the texts held, not on the order or repeats they were given in.
  EXPECT_EQ(uids, (UidSet{"z", "a", "m", "c", "a"}));
  EXPECT_NE(uids, (UidSet{"a", "c", "m"}));
}

}  // namespace
}  // namespace kelvane::tx
