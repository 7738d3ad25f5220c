#include "tx/network/identity_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>

namespace kelvane::tx {
namespace {

TEST(FastTextHash, TailWordIsTheZeroPaddedCopyOfTheLastBytes) {
  // Texts of every length up to five words, at every alignment, between bytes that must not count.
  for (std::size_t size = 0; size <= 40; ++size) {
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
  for (std::size_t size : {1, 3, 4, 7, 8, 9, 12, 15, 16, 23}) {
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

}  // namespace
}  // namespace kelvane::tx
