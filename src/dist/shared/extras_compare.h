// Comparison of two extras maps (name to JSON value) on chosen keys.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelvane::dist {

// True when, for every key, both maps lack it or both hold equal values under it; an empty key
// list gives true. Works for ordered maps keyed by text (find gives an iterator) and for JSON
// object holders whose find gives an optional value; values compare with ==.
template <class ExtrasMap, class Key = std::string_view>
bool extras_agree_on_keys(std::span<const Key> keys, const ExtrasMap& a, const ExtrasMap& b) {
  for (const auto& key : keys) {
    if constexpr (requires { a.end(); }) {
      const auto in_a = a.find(key);
      const auto in_b = b.find(key);
      const bool has_a = in_a != a.end();
      if (has_a != (in_b != b.end())) return false;
      if (has_a && !(in_a->second == in_b->second)) return false;
    } else {
      const auto in_a = a.find(key);
      const auto in_b = b.find(key);
      if (in_a.has_value() != in_b.has_value()) return false;
      if (in_a && !(*in_a == *in_b)) return false;
    }
  }
  return true;
}

}  // namespace kelvane::dist
