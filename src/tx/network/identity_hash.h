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
#include "core/validation/fast_text_hash.h"

namespace kelvane::tx {

// The seeded fast hashes live in core, where every package's indexes share them.
using core::fast_hash_seed;
using core::fast_text_hash;
using core::fast_text_tail;
using core::mix_bits;

// The seeded fast text hash of tables keyed by long texts (identities, component keys); look-ups
// may pass a view. Not noexcept: libstdc++'s tables then keep each entry's hash, so growing or
// probing them reads no key text again.
struct LongTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return static_cast<std::size_t>(fast_text_hash(text)); }
};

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
