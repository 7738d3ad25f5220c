// Small list helpers kept beside the GO Challenge 3 code.
#include "prob/goc3/pair_lists.h"

namespace kelvane::prob {

std::optional<std::vector<std::vector<TextPair>>> gather_text_pair_groups(
    const std::vector<std::vector<std::size_t>>& groups, std::span<const TextPair> table) {
  std::vector<std::vector<TextPair>> gathered;
  gathered.reserve(groups.size());
  for (const std::vector<std::size_t>& group : groups) {
    // An empty group still adds its empty list, so result index i always belongs to group i.
    std::vector<TextPair>& pairs = gathered.emplace_back();
    pairs.reserve(group.size());
    for (const std::size_t position : group) {
      // One bad position discards everything gathered so far; no partial result is returned. With
      // 3 pairs in the table, position 3 is the first one refused.
      if (position >= table.size()) return std::nullopt;
      pairs.push_back(table[position]);
    }
  }
  return gathered;
}

}  // namespace kelvane::prob
