// The huge page hint on large buffers: it never changes what a buffer holds or how it is used.
#include "core/source/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace kelvane::core {
namespace {

// Sizes below, at and above the threshold, and spans that start and end off any 2 MiB boundary.
TEST(HugePages, AdvisedBuffersKeepTheirContent) {
  struct Case {
    std::size_t bytes;
    std::size_t offset;
  };
  const Case cases[] = {{0, 0},
                        {1, 0},
                        {k_huge_page_buffer_bytes - 1, 3},
                        {k_huge_page_buffer_bytes, 0},
                        {k_huge_page_buffer_bytes + 4097, 1},
                        {3 * k_huge_page_buffer_bytes + 12345, 4095}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> buffer(c.bytes + c.offset);
    std::iota(buffer.begin(), buffer.end(), std::uint8_t{7});
    advise_huge_pages(buffer.data() + c.offset, c.bytes);
    std::vector<std::uint8_t> expected(buffer.size());
    std::iota(expected.begin(), expected.end(), std::uint8_t{7});
    EXPECT_EQ(buffer, expected) << c.bytes << " bytes at offset " << c.offset;
  }
  advise_huge_pages(nullptr, k_huge_page_buffer_bytes);
}

TEST(HugePages, ReserveLargeReservesAndLeavesTheListUsable) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{10}, k_huge_page_buffer_bytes / 8 + 3}) {
    std::vector<std::uint64_t> list;
    reserve_large(list, count);
    EXPECT_GE(list.capacity(), count);
    EXPECT_TRUE(list.empty());
    for (std::size_t i = 0; i < count; ++i) list.push_back(i * 3);
    for (std::size_t i = 0; i < count; i += 997) EXPECT_EQ(list[i], i * 3);
  }
  // A list that already holds elements keeps them.
  std::vector<std::uint64_t> held = {1, 2, 3};
  reserve_large(held, k_huge_page_buffer_bytes / 8 + 1);
  EXPECT_EQ(held, (std::vector<std::uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace kelvane::core
