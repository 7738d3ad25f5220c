// Indexes from element identities (texts, numbers, pairs of numbers) to 0-based positions in a
// network list, built once per placement and then only read. Each lives in one open-addressed
// array probed linearly from a seeded hash, so that building one allocates nothing per element and
// a lookup touches one or two cache lines however large the network is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// Which of two entries of one key a table keeps.
enum class RepeatedKey : std::uint8_t { keep_first, keep_last };

// Numbers to positions, for keys that are a number or a pair of numbers.
template <class Key, class Hash>
class FlatPositionMap {
 public:
  // Room for `count` keys without growing.
  void reserve(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  void insert(const Key& key, std::size_t position, RepeatedKey repeated) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    Slot& slot = slots_[probe(key)];
    if (slot.position != 0) {
      if (repeated == RepeatedKey::keep_last) slot.position = position + 1;
      return;
    }
    slot = Slot{key, position + 1};
    ++size_;
  }

  std::optional<std::size_t> find(const Key& key) const noexcept {
    if (slots_.empty()) return std::nullopt;
    const Slot& slot = slots_[probe(key)];
    if (slot.position == 0) return std::nullopt;
    return slot.position - 1;
  }

 private:
  struct Slot {
    Key key{};
    std::size_t position = 0;  // the position plus one; zero marks a free slot
  };

  // The slot holding the key, or the free slot where it would go.
  std::size_t probe(const Key& key) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t index = Hash{}(key) & mask;; index = (index + 1) & mask) {
      const Slot& slot = slots_[index];
      if (slot.position == 0 || slot.key == key) return index;
    }
  }

  void rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.position != 0) slots_[probe(slot.key)] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Texts to positions. The texts are copied into one buffer and described by entries in the order
// first inserted; a slot keeps a text's hash and its entry, so a lookup that misses reads only
// slots and compares bytes only with texts of the same hash.
class FlatTextPositionMap {
 public:
  void reserve(std::size_t count, std::size_t text_bytes) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
    entries_.reserve(count);
    texts_.reserve(text_bytes);
  }

  void insert(std::string_view text, std::size_t position, RepeatedKey repeated) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::uint64_t hash = fast_text_hash(text);
    Slot& slot = slots_[probe(text, hash)];
    if (slot.entry != 0) {
      if (repeated == RepeatedKey::keep_last) entries_[slot.entry - 1].position = position;
      return;
    }
    entries_.push_back(Entry{texts_.size(), text.size(), position});
    texts_.append(text);
    slot = Slot{hash, entries_.size()};
  }

  std::optional<std::size_t> find(std::string_view text) const noexcept {
    if (slots_.empty()) return std::nullopt;
    const Slot& slot = slots_[probe(text, fast_text_hash(text))];
    if (slot.entry == 0) return std::nullopt;
    return entries_[slot.entry - 1].position;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t entry = 0;  // the entry's index plus one; zero marks a free slot
  };
  struct Entry {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t position = 0;
  };

  // The slot holding the text, or the free slot where it would go.
  std::size_t probe(std::string_view text, std::uint64_t hash) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t index = static_cast<std::size_t>(hash) & mask;; index = (index + 1) & mask) {
      const Slot& slot = slots_[index];
      if (slot.entry == 0) return index;
      if (slot.hash != hash) continue;
      const Entry& entry = entries_[slot.entry - 1];
      if (std::string_view(texts_).substr(entry.offset, entry.length) == text) return index;
    }
  }

  void rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    const std::size_t mask = capacity - 1;
    for (const Slot& slot : old) {
      if (slot.entry == 0) continue;
      std::size_t index = static_cast<std::size_t>(slot.hash) & mask;
      while (slots_[index].entry != 0) index = (index + 1) & mask;
      slots_[index] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  std::string texts_;
};

}  // namespace kelvane::tx
