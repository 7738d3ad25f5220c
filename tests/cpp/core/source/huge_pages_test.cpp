// The huge page hint on large buffers: it never changes what a buffer holds or how it is used.
#include "core/source/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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

// A block grown by realloc past the threshold, advised after every growth, keeps what it held.
TEST(HugePages, AdvisedAllocationsKeepTheirContentAsTheyGrow) {
  advise_huge_pages_for_allocation(nullptr);
  std::size_t count = 1000;
  auto* block = static_cast<std::uint64_t*>(std::malloc(count * sizeof(std::uint64_t)));
  ASSERT_NE(block, nullptr);
  std::iota(block, block + count, std::uint64_t{11});
  for (int step = 0; step < 12; ++step) {
    advise_huge_pages_for_allocation(block);
    const std::size_t larger = count * 2;
    auto* grown = static_cast<std::uint64_t*>(std::realloc(block, larger * sizeof(std::uint64_t)));
    ASSERT_NE(grown, nullptr);
    block = grown;
    advise_huge_pages_for_allocation(block);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(block[i], i + 11) << "step " << step;
    std::iota(block + count, block + larger, std::uint64_t{count + 11});
    count = larger;
  }
  EXPECT_GT(count * sizeof(std::uint64_t), 4 * k_huge_page_buffer_bytes);
  std::free(block);
}

}  // namespace
}  // namespace kelvane::core
