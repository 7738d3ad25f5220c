// An index of texts numbered in the order added, for the writers that look up every element of a
// large network by name: one open-addressed array of (hash, number) under the seeded fast text
// hash, so a lookup touches one slot and no node is allocated per text. The texts are viewed, not
// copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/validation/fast_text_hash.h"

namespace kelvane::dist {

class TextIndex {
 public:
  // Room for `count` texts without growing.
  void reserve(std::size_t count) {
    texts_.reserve(count);
    if (capacity_for(count) > slots_.size()) rehash(capacity_for(count));
  }

  std::size_t size() const noexcept { return texts_.size(); }
  std::string_view text(std::size_t number) const noexcept { return texts_[number]; }

  // The number of the text, or nothing.
  std::optional<std::size_t> find(std::string_view text) const noexcept {
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t hash = core::fast_text_hash(text);
    for (std::size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
      const auto& [stored, position] = slots_[slot];
      if (position == 0) return std::nullopt;
      if (stored == hash && texts_[position - 1] == text) return position - 1;
    }
  }

  // The number of the text and true when it was added (viewed: the text must outlive the index),
  // or the number it already has and false.
  std::pair<std::size_t, bool> insert(std::string_view text) {
    if (capacity_for(texts_.size() + 1) > slots_.size()) rehash(capacity_for(texts_.size() + 1));
    const std::uint64_t hash = core::fast_text_hash(text);
    for (std::size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
      auto& [stored, position] = slots_[slot];
      if (position == 0) {
        stored = hash;
        texts_.push_back(text);
        position = texts_.size();
        return {texts_.size() - 1, true};
      }
      if (stored == hash && texts_[position - 1] == text) return {position - 1, false};
    }
  }

 private:
  // At most half the slots in use.
  static std::size_t capacity_for(std::size_t count) noexcept {
    std::size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    return capacity;
  }

  void rehash(std::size_t capacity) {
    std::vector<std::pair<std::uint64_t, std::size_t>> slots(capacity, {0, 0});
    for (const auto& [hash, position] : slots_) {
      if (position == 0) continue;
      std::size_t slot = hash & (capacity - 1);
      while (slots[slot].second != 0) slot = (slot + 1) & (capacity - 1);
      slots[slot] = {hash, position};
    }
    slots_ = std::move(slots);
  }

  std::vector<std::string_view> texts_;
  // Per slot: the text's hash and its number plus one (0: free); a power-of-two count.
  std::vector<std::pair<std::uint64_t, std::size_t>> slots_;
};

}  // namespace kelvane::dist
