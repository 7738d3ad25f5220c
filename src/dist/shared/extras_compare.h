// Comparison of two extras maps (name to JSON value) on chosen keys.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelvane::dist {

// True when, for every key, both maps lack it or both hold equal values under it. Works for any
// ordered map keyed by text whose values compare with ==.
template <class ExtrasMap, class Key = std::string_view>
bool extras_agree_on_keys(std::span<const Key> keys, const ExtrasMap& a, const ExtrasMap& b) {
  for (const auto& key : keys) {
    const auto in_a = a.find(key);
    const auto in_b = b.find(key);
    const bool has_a = in_a != a.end();
    const bool has_b = in_b != b.end();
    if (has_a != has_b) return false;
    if (has_a && !(in_a->second == in_b->second)) return false;
  }
  return true;
}

}  // namespace kelvane::dist
