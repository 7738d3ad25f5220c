// Equality of the short texts the readers compare most (names, keywords, prefixes), in line:
// compared as overlapping words that never reach past either text, so a name of a few bytes costs a
// few loads and no library call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelvane::core {

// The word at `at`, of any alignment.
template <class Word>
[[gnu::always_inline]] inline Word load_unaligned(const char* at) noexcept {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether the `size` bytes at `a` are those at `b`. Eight bytes at a time, the last word
// overlapping the one before it; below eight, two overlapping words of four or two bytes; one to
// three bytes are their first, middle and last.
[[gnu::always_inline]] inline bool same_short_bytes(const char* a, const char* b, std::size_t size) noexcept {
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      if (load_unaligned<std::uint64_t>(a + at) != load_unaligned<std::uint64_t>(b + at)) return false;
    }
    return load_unaligned<std::uint64_t>(a + size - 8) == load_unaligned<std::uint64_t>(b + size - 8);
  }
  if (size >= 4) {
    return ((load_unaligned<std::uint32_t>(a) ^ load_unaligned<std::uint32_t>(b)) |
            (load_unaligned<std::uint32_t>(a + size - 4) ^ load_unaligned<std::uint32_t>(b + size - 4))) == 0;
  }
  if (size == 0) return true;
  return a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1];
}

// Whether two texts are equal: their sizes, then their bytes as above.
[[gnu::always_inline]] inline bool same_short_text(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && same_short_bytes(a.data(), b.data(), a.size());
}

}  // namespace kelvane::core
