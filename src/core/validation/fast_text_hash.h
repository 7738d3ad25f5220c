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

// Seeded fast hash of a text, eight bytes at a time: for the indexes that hash every element of
// a large network, where the keyed text hash would dominate.
inline std::uint64_t fast_text_hash(std::string_view text) noexcept {
  std::uint64_t hash = mix_bits(fast_hash_seed() ^ (text.size() * 0x9E3779B97F4A7C15u));
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    hash = mix_bits(hash ^ word) + 0x9E3779B97F4A7C15u;
  }
  if (at < text.size()) hash = mix_bits(hash ^ fast_text_tail(text.data(), text.size(), at));
  return hash;
}

}  // namespace kelvane::core
