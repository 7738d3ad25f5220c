#include "tx/format/psse/record_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::tx::psse_detail {
namespace {

// Identities that differ in one part only are apart; the same identity finds its first entry,
// also after the table has grown well past its first size (no room reserved).
TEST(PsseRecordIds, FindsEachIdentityOnceAcrossGrowth) {
  RecordIds<int> ids;
  constexpr int k_records = 5000;
  for (int i = 0; i < k_records; ++i) {
    const auto bus = static_cast<std::uint64_t>(i / 4);
    const std::string id = std::to_string(i % 4);
    const auto [value, added] = ids.try_emplace(bus, bus % 3, id, i);
    ASSERT_TRUE(added) << i;
    EXPECT_EQ(*value, i);
  }
  for (int i = 0; i < k_records; ++i) {
    const auto bus = static_cast<std::uint64_t>(i / 4);
    const auto [value, added] = ids.try_emplace(bus, bus % 3, std::to_string(i % 4), -1);
    ASSERT_FALSE(added) << i;
    EXPECT_EQ(*value, i);
  }
  // Another second bus, or a longer identifier sharing a prefix, is another identity.
  EXPECT_TRUE(ids.try_emplace(0, 1, "0", 7).second);
  EXPECT_TRUE(ids.try_emplace(0, 0, "0 long identifier past the short string", 8).second);
  EXPECT_EQ(*ids.try_emplace(0, 0, "0 long identifier past the short string", 9).first, 8);
}

TEST(PsseRecordIds, EntriesChangedInPlaceStayChanged) {
  RecordIds<int> ids;
  ids.reserve(2);
  *ids.try_emplace(5, 0, "1", 1).first = 10;
  for (int i = 0; i < 100; ++i) (void)ids.try_emplace(6 + static_cast<std::uint64_t>(i), 0, "1", i);
  EXPECT_EQ(*ids.try_emplace(5, 0, "1", 0).first, 10);
}

}  // namespace
}  // namespace kelvane::tx::psse_detail
