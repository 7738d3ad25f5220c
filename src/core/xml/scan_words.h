// Eight bytes of text looked at in one 64-bit word: which of them a scan stops at, and the first
// of those in the text's order.
//
// A word is loaded with the text's first byte in its lowest bits on every machine, so a flag's
// place, the first flag and a shift by whole bytes mean the same whatever the byte order. The
// flag tests are exact at the first byte they flag; a later byte may be flagged wrongly (a borrow
// runs from a flagged byte into the bytes after it), which only the first flag read makes harmless.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kelvane::core::xml::scan_words {

constexpr std::uint64_t k_ones = 0x0101010101010101ULL;
constexpr std::uint64_t k_highs = 0x8080808080808080ULL;

// High bit of every byte equal to `byte`.
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) noexcept {
  const std::uint64_t x = word ^ (k_ones * byte);
  return (x - k_ones) & ~x & k_highs;
}

// High bit of every byte below 0x20 or of 0x80 and above.
constexpr std::uint64_t bytes_control_or_high(std::uint64_t word) noexcept {
  return ((word - k_ones * 0x20) | word) & k_highs;
}

// The word's bytes in the other order.
constexpr std::uint64_t reversed_bytes(std::uint64_t word) noexcept {
  word = ((word & 0x00FF00FF00FF00FFULL) << 8) | ((word >> 8) & 0x00FF00FF00FF00FFULL);
  word = ((word & 0x0000FFFF0000FFFFULL) << 16) | ((word >> 16) & 0x0000FFFF0000FFFFULL);
  return (word << 32) | (word >> 32);
}

// The eight bytes from `p`, the first in the lowest bits.
inline std::uint64_t load_word(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = reversed_bytes(word);
  return word;
}

// The offset of the first flagged byte of a non-zero flag word.
constexpr unsigned first_flag(std::uint64_t flags) noexcept {
  return static_cast<unsigned>(std::countr_zero(flags)) / 8;
}

}  // namespace kelvane::core::xml::scan_words
