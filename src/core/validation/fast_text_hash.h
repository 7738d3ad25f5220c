// Seeded fast text hashes for the indexes that hash every element of a large input, where the
// keyed text hash (SipHash) would dominate. Keyed per process at random; iteration order of the
// containers using them is never relied upon.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/validation/envelope_checks.h"

namespace kelvane::core {

// The per-process random seed of the fast hashes below, drawn once from the keyed text hash.
inline std::uint64_t fast_hash_seed() noexcept {
  static const std::uint64_t seed = SeededHash{}("kelvane.fast-hash-seed");
  return seed;
}

// A bijective mix of 64 bits (the finaliser of SplitMix64).
constexpr std::uint64_t mix_bits(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  return x;
}

// The last `text.size() % 8` bytes of a text as the word a copy of them into a zeroed word gives
// (first byte lowest), read without a copy of variable length: the last eight bytes shifted down
// when the text has that many, else two overlapping loads or single bytes.
inline std::uint64_t fast_text_tail(const char* data, std::size_t size, std::size_t at) noexcept {
  const std::size_t rest = size - at;
  if (rest == 0) return 0;
  if (size >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data + size - 8, sizeof word);
    if constexpr (std::endian::native == std::endian::little) return word >> (8 * (8 - rest));
  }
  if (rest >= 4) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, data + at, sizeof low);
    std::memcpy(&high, data + size - 4, sizeof high);
    if constexpr (std::endian::native == std::endian::little) {
      return std::uint64_t{low} | (std::uint64_t{high} << (8 * (rest - 4)));
    }
  }
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < rest; ++i) word |= std::uint64_t{static_cast<unsigned char>(data[at + i])} << (8 * i);
  return word;
}

// The high and low halves of the full product of two words, folded by exclusive or: every bit of
// either word moves every bit of the result (a word of zeros aside).
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) noexcept {
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// The eight bytes at `data` as a word, as they lie in memory.
inline std::uint64_t fast_text_word(const char* data) noexcept {
  std::uint64_t word;
  std::memcpy(&word, data, sizeof word);
  return word;
}

// Seeded fast hash of a text: for the indexes that hash every element of a large network, where
// the keyed text hash would dominate. Sixteen bytes at a time are folded into the state by one wide
// product; the last sixteen (overlapping the ones before where the text is shorter) and the size
// meet the state in two more. A text of up to sixteen bytes is read as two words, overlapping where
// it is shorter (up to three bytes: the first, middle and last byte, which with the size tell them).
inline std::uint64_t fast_text_hash(std::string_view text) noexcept {
  constexpr std::uint64_t k_first = 0xA0761D6478BD642Fu, k_second = 0xE7037ED1A0B428DBu,
                          k_third = 0x8EBC6AF09C88C6E3u;
  const char* const data = text.data();
  const std::size_t size = text.size();
  // Both words of each product take the seed, so that no text chosen without it zeroes a product.
  const std::uint64_t seed = fast_hash_seed();
  const std::uint64_t secret = seed ^ k_second;
  std::uint64_t state = seed ^ k_first;
  std::uint64_t low, high;
  if (size <= 16) {
    if (size >= 8) {
      low = fast_text_word(data);
      high = fast_text_word(data + size - 8);
    } else if (size >= 4) {
      std::uint32_t first, last;
      std::memcpy(&first, data, sizeof first);
      std::memcpy(&last, data + size - 4, sizeof last);
      low = first;
      high = last;
    } else {
      low = size == 0 ? 0
                      : (std::uint64_t{static_cast<unsigned char>(data[0])} << 16) |
                            (std::uint64_t{static_cast<unsigned char>(data[size / 2])} << 8) |
                            static_cast<unsigned char>(data[size - 1]);
      high = 0;
    }
  } else {
    std::size_t at = 0;
    for (; size - at > 16; at += 16) {
      state = fold_multiply(fast_text_word(data + at) ^ secret, fast_text_word(data + at + 8) ^ state);
    }
    low = fast_text_word(data + size - 16);
    high = fast_text_word(data + size - 8);
  }
  return fold_multiply(k_third ^ size, fold_multiply(low ^ secret, high ^ state));
}

}  // namespace kelvane::core
