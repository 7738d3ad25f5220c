#include "tx/network/identity_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::tx {
namespace {

TEST(FastTextHash, TailWordIsTheZeroPaddedCopyOfTheLastBytes) {
  // Texts of every length up to nine words, at every alignment, between bytes that must not count.
  for (std::size_t size = 0; size <= 72; ++size) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      std::string buffer(offset + size + 16, '\xAA');
      for (std::size_t i = 0; i < size; ++i) buffer[offset + i] = static_cast<char>('a' + (i * 7 + size) % 26);
      const std::string_view text(buffer.data() + offset, size);
      const std::size_t at = size - size % 8;
      std::uint64_t expected = 0;
      std::memcpy(&expected, text.data() + at, size - at);
      ASSERT_EQ(fast_text_tail(text.data(), size, at), expected) << size << " at offset " << offset;

      std::string other = buffer;
      for (std::size_t i = 0; i < offset; ++i) other[i] = '\x55';
      for (std::size_t i = offset + size; i < other.size(); ++i) other[i] = '\x55';
      ASSERT_EQ(fast_text_hash(std::string_view(other.data() + offset, size)), fast_text_hash(text)) << size;
    }
  }
}

TEST(FastTextHash, EveryByteCounts) {
  for (std::size_t size : {1, 2, 3, 4, 7, 8, 9, 12, 15, 16, 17, 23, 31, 32, 33, 36, 38, 48, 49, 70}) {
    const std::string text(size, 'q');
    std::set<std::uint64_t> hashes = {fast_text_hash(text)};
    for (std::size_t i = 0; i < size; ++i) {
      std::string changed = text;
      changed[i] = 'r';
      EXPECT_TRUE(hashes.insert(fast_text_hash(changed)).second) << size << " byte " << i;
    }
    EXPECT_TRUE(hashes.insert(fast_text_hash(text + '\0')).second) << size;  // the length counts too
  }
}

TEST(FastTextHash, LowAndHighBitsSpreadNumberedIds) {
  // The tables take a slot from the low bits and check the high half: ids that differ in a digit or
  // two (numbered records, UUIDs of one generator) must spread over both.
  for (const std::string_view prefix : {"", "B", "VL_400_", "cf5049a5-74d0-1b36-9e47-6c20b1e3db97/"}) {
    std::vector<int> low(1024), high(1024);
    for (int n = 0; n < 8192; ++n) {
      const std::uint64_t hash = fast_text_hash(std::string(prefix) + std::to_string(n));
      ++low[hash & 1023];
      ++high[(hash >> 32) & 1023];
    }
    // Eight a bucket on average; a fair hash leaves none past a few times that.
    EXPECT_LT(*std::max_element(low.begin(), low.end()), 32) << prefix;
    EXPECT_LT(*std::max_element(high.begin(), high.end()), 32) << prefix;
  }
}

TEST(FlatBusSet, HoldsWhatAnOrderedSetHoldsThroughGrowth) {
  // Tables made one after another take blocks the one before gave back, written all over: a table
  // whose free slots were not cleared would find numbers it never took.
  for (const std::size_t reserved : {std::size_t{0}, std::size_t{5}, std::size_t{300}}) {
    for (int round = 0; round < 3; ++round) {
      FlatBusSet buses;
      buses.reserve(reserved);
      std::set<std::uint64_t> expected;
      for (std::uint64_t i = 0; i < 700; ++i) {
        const std::uint64_t bus = (i * 2654435761u + round) % 1500;  // repeats some, 0 among them
        ASSERT_EQ(buses.insert(bus), expected.insert(bus).second) << bus;
      }
      for (std::uint64_t bus = 0; bus < 1600; ++bus) ASSERT_EQ(buses.contains(bus), expected.count(bus) == 1) << bus;
      {
        // A block of the next table's size, dirtied and given back before the next round.
        std::vector<std::uint64_t> dirty(4096, ~std::uint64_t{0});
        dirty.assign(dirty.size(), 0x5A5A5A5A5A5A5A5Au);
      }
    }
  }
}

TEST(ZeroedSlots, StartsAllZeroAndMovesItsBlock) {
  struct Slot {
    std::uint32_t held;
    std::uint32_t hash;
  };
  // Blocks of one slot to many pages, each in memory a dirtied block of its size gave back.
  for (const std::size_t count :
       {std::size_t{1}, std::size_t{16}, std::size_t{256}, std::size_t{257}, std::size_t{4096}}) {
    {
      std::vector<Slot> dirty(count, Slot{0xFFFFFFFFu, 0xFFFFFFFFu});
      ASSERT_EQ(dirty.back().held, 0xFFFFFFFFu);
    }
    ZeroedSlots<Slot> slots(count);
    ASSERT_EQ(slots.size(), count);
    for (const Slot& slot : slots) ASSERT_TRUE(slot.held == 0 && slot.hash == 0) << count;
    slots[count - 1].held = 3;
    ZeroedSlots<Slot> moved(std::move(slots));
    EXPECT_TRUE(slots.empty());
    EXPECT_EQ(moved[count - 1].held, 3u);
    ZeroedSlots<Slot> other(16);
    other.swap(moved);
    EXPECT_EQ(other.size(), count);
    EXPECT_EQ(moved.size(), 16u);
  }
  EXPECT_TRUE(ZeroedSlots<Slot>(0).empty());
}

}  // namespace
}  // namespace kelvane::tx
