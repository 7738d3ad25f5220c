// Small list helpers kept beside the GO Challenge 3 code for other builders: text pairs gathered by
// groups of positions, and the values of an ordered map in key order.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::prob {

using TextPair = std::pair<std::string, std::string>;

// For each group in order, copies of the pairs its positions name in `table`, in the group's order.
// None when a position lies outside the table (a caller error: builders pass positions taken from
// the same table).
std::optional<std::vector<std::vector<TextPair>>> gather_text_pair_groups(
    const std::vector<std::vector<std::size_t>>& groups, std::span<const TextPair> table);

// The map's values in key order; the map is consumed.
template <class Key, class Value, class Compare>
std::vector<Value> collect_map_values(std::map<Key, Value, Compare> map) {
  std::vector<Value> values;
  values.reserve(map.size());
  for (auto& entry : map) values.push_back(std::move(entry.second));
  return values;
}

}  // namespace kelvane::prob
