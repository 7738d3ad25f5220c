// Node encoding of value trees, shared by the tree, its builder and the readers.
#pragma once

#include <cstdint>

#include "core/json/value.h"

namespace kelvane::core::json::internal {

// Low four bits of a node header.
enum class Tag : uint8_t { null, false_value, true_value, u64, i64, f64, string, array, object };

inline constexpr uint64_t k_tag_mask = 0x0F;
inline constexpr uint64_t k_sorted_flag = 0x10;  // object members by ascending unique name
inline constexpr int k_length_shift = 8;

constexpr uint64_t header(Tag tag, uint64_t length) noexcept {
  return (length << k_length_shift) | static_cast<uint64_t>(tag);
}
inline Tag tag_of(const ValueTree::Node& node) noexcept { return static_cast<Tag>(node.header & k_tag_mask); }
inline uint64_t length_of(const ValueTree::Node& node) noexcept { return node.header >> k_length_shift; }

}  // namespace kelvane::core::json::internal
