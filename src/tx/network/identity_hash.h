// Hash containers keyed by outside input (uids, bus numbers), hashed with a per-process random key
// so that no input can make them quadratic. Their iteration order is never relied upon.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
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

// The slots of an open-addressed table whose free slots are all zero bytes, cleared as one block of
// memory: a value-initialised vector writes its elements one at a time, which for a table of a few
// hundred slots costs more than the look-ups into it.
template <class Slot>
class ZeroedSlots {
  static_assert(std::is_trivially_copyable_v<Slot> && std::is_trivially_destructible_v<Slot>);

 public:
  ZeroedSlots() noexcept = default;
  explicit ZeroedSlots(std::size_t count)
      : data_(count == 0 ? nullptr : static_cast<Slot*>(::operator new(count * sizeof(Slot)))), size_(count) {
    if (data_ != nullptr) std::memset(static_cast<void*>(data_), 0, count * sizeof(Slot));
  }
  ZeroedSlots(ZeroedSlots&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ZeroedSlots& operator=(ZeroedSlots&& other) noexcept {
    ZeroedSlots(std::move(other)).swap(*this);
    return *this;
  }
  ZeroedSlots(const ZeroedSlots&) = delete;
  ZeroedSlots& operator=(const ZeroedSlots&) = delete;
  ~ZeroedSlots() { ::operator delete(data_); }

  void swap(ZeroedSlots& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  Slot& operator[](std::size_t at) noexcept { return data_[at]; }
  const Slot& operator[](std::size_t at) const noexcept { return data_[at]; }
  const Slot* begin() const noexcept { return data_; }
  const Slot* end() const noexcept { return data_ + size_; }

 private:
  Slot* data_ = nullptr;
  std::size_t size_ = 0;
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
    static_assert(k_empty == 0, "the slots are taken zeroed");
    ZeroedSlots<std::uint64_t> old(capacity);
    old.swap(slots_);
    size_ = 0;
    for (std::uint64_t bus : old) {
      if (bus != k_empty) insert(bus);
    }
  }

  ZeroedSlots<std::uint64_t> slots_;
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
