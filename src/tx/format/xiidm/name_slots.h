// A fixed set of element or member names found by one probe of a small open-addressed table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/validation/short_text.h"

namespace kelvane::tx::xiidm_names {

// The table holds each name's index (0xFF: empty) from the slot `slot_of` gives it, the next free
// slot on a clash; a set of under 255 distinct names filling under a third of it keeps probes short.
class NameSlots {
 public:
  template <class Names, class NameOf, class SlotOf>
  NameSlots(const Names& names, NameOf name_of, SlotOf slot_of) {
    slots_.fill(k_empty);
    for (std::size_t i = 0; i < std::size(names); ++i) {
      std::size_t slot = slot_of(name_of(names[i])) & 255;
      while (slots_[slot] != k_empty) slot = (slot + 1) & 255;
      slots_[slot] = static_cast<std::uint8_t>(i);
    }
  }

  // The index of `name` in the set, if it is one of them.
  template <class Names, class NameOf, class SlotOf>
  std::optional<std::size_t> find(std::string_view name, const Names& names, NameOf name_of,
                                  SlotOf slot_of) const {
    for (std::size_t slot = slot_of(name) & 255; slots_[slot] != k_empty; slot = (slot + 1) & 255) {
      if (core::same_short_text(name_of(names[slots_[slot]]), name)) return slots_[slot];
    }
    return std::nullopt;
  }

 private:
  static constexpr std::uint8_t k_empty = 0xFF;
  std::array<std::uint8_t, 256> slots_;
};

}  // namespace kelvane::tx::xiidm_names
