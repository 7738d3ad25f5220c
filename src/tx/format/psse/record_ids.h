// The identities (buses and identifier) of the records of one kind that a read has met, so that a
// record stating one again finds the earlier one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tx/network/identity_hash.h"

namespace kelvane::tx::psse_detail {

// The entries in one list, found through one open-addressed array of their places hashed with the
// seeded mixes: no allocation per record (identifiers of a few characters stay inside their
// string), about one cache miss a look-up.
template <class Value>
class RecordIds {
 public:
  // Room for `records` entries without growing.
  void reserve(std::size_t records) {
    entries_.reserve(records);
    std::size_t capacity = 16;
    while (capacity < records * 2) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  // The entry of the identity, and whether it was added now (holding `value`). The entry stays
  // where it is until the next entry is added. `third_bus` is 0 for records between two buses.
  std::pair<Value*, bool> try_emplace(std::uint64_t first_bus, std::uint64_t second_bus, std::string_view id,
                                      const Value& value, std::uint64_t third_bus = 0) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(first_bus, second_bus, third_bus, id) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == k_empty) {
        slots_[at] = entries_.size();
        entries_.push_back(Entry{first_bus, second_bus, third_bus, std::string{id}, value});
        return {&entries_.back().value, true};
      }
      Entry& entry = entries_[slots_[at]];
      if (entry.first_bus == first_bus && entry.second_bus == second_bus && entry.third_bus == third_bus &&
          entry.id == id) {
        return {&entry.value, false};
      }
    }
  }

 private:
  struct Entry {
    std::uint64_t first_bus;
    std::uint64_t second_bus;
    std::uint64_t third_bus;
    std::string id;
    Value value;
  };
  static constexpr std::size_t k_empty = SIZE_MAX;

  static std::size_t hash(std::uint64_t first_bus, std::uint64_t second_bus, std::uint64_t third_bus,
                          std::string_view id) noexcept {
    return static_cast<std::size_t>(
        mix_bits(fast_text_hash(id) ^ mix_bits(first_bus ^ fast_hash_seed()) ^ mix_bits(third_bus ^ second_bus) ^ second_bus));
  }

  void rehash(std::size_t capacity) {
    slots_.assign(capacity, k_empty);
    for (std::size_t index = 0; index < entries_.size(); ++index) {
      const Entry& entry = entries_[index];
      std::size_t at = hash(entry.first_bus, entry.second_bus, entry.third_bus, entry.id) & (capacity - 1);
      while (slots_[at] != k_empty) at = (at + 1) & (capacity - 1);
      slots_[at] = index;
    }
  }

  std::vector<Entry> entries_;
  std::vector<std::size_t> slots_;
};

}  // namespace kelvane::tx::psse_detail
