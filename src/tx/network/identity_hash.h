// Hash containers keyed by outside input (uids, bus numbers), hashed with a per-process random key
// so that no input can make them quadratic. Their iteration order is never relied upon.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/validation/envelope_checks.h"

namespace kelvane::tx {

// The per-process random seed of the fast hashes below, drawn once from the keyed text hash.
inline std::uint64_t fast_hash_seed() noexcept {
  static const std::uint64_t seed = core::SeededHash{}("kelvane.tx.fast-hash-seed");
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

// Keyed hash of a bus number: the seeded bijective mix of its bits.
struct SeededBusHash {
  std::size_t operator()(std::uint64_t bus) const noexcept {
    return static_cast<std::size_t>(mix_bits(bus ^ fast_hash_seed()));
  }
};

// A set of bus numbers in one open-addressed array (one probe per lookup, no node per number),
// hashed with the seeded mix. For indexes built once over a whole network and then only read.
class FlatBusSet {
 public:
  // Room for `count` numbers without growing.
  void reserve(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }
  // False when the number was already present.
  bool insert(std::uint64_t bus) {
    if (bus == k_empty) return !std::exchange(has_empty_key_, true);
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    std::size_t index = slot_of(bus);
    while (slots_[index] != k_empty) {
      if (slots_[index] == bus) return false;
      index = (index + 1) & (slots_.size() - 1);
    }
    slots_[index] = bus;
    ++size_;
    return true;
  }
  bool contains(std::uint64_t bus) const noexcept {
    if (bus == k_empty) return has_empty_key_;
    if (slots_.empty()) return false;
    for (std::size_t index = slot_of(bus);; index = (index + 1) & (slots_.size() - 1)) {
      if (slots_[index] == bus) return true;
      if (slots_[index] == k_empty) return false;
    }
  }

 private:
  static constexpr std::uint64_t k_empty = 0;  // bus 0 is kept apart
  std::size_t slot_of(std::uint64_t bus) const noexcept {
    return static_cast<std::size_t>(mix_bits(bus ^ fast_hash_seed())) & (slots_.size() - 1);
  }
  void rehash(std::size_t capacity) {
    std::vector<std::uint64_t> old(capacity, k_empty);
    old.swap(slots_);
    size_ = 0;
    for (std::uint64_t bus : old) {
      if (bus != k_empty) insert(bus);
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
  bool has_empty_key_ = false;
};

using TextSet = std::unordered_set<std::string, core::SeededHash, std::equal_to<>>;
template <class Value>
using TextMap = std::unordered_map<std::string, Value, core::SeededHash, std::equal_to<>>;
using BusSet = std::unordered_set<std::uint64_t, SeededBusHash>;
template <class Value>
using BusMap = std::unordered_map<std::uint64_t, Value, SeededBusHash>;

}  // namespace kelvane::tx
