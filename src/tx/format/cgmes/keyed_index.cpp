// Keyed lookups of the CGMES reader.
#include "tx/format/cgmes/keyed_index.h"

namespace kelvane::tx {

// The span points into the index, so it holds only while that list stays unchanged. A key stored
// with an empty list looks the same as an absent one.
std::span<const std::string> lookup_key_list(const CgmesKeyedIndex& index, std::string_view key) noexcept {
  const auto found = index.lists.find(key);
  if (found == index.lists.end()) return {};
  return found->second;
}

// A key stored with an empty text gives an empty view, not none; the view lives as long as the
// stored text.
std::optional<std::string_view> lookup_key_text(const CgmesKeyedIndex& index, std::string_view key) noexcept {
  const auto found = index.texts.find(key);
  if (found == index.texts.end()) return std::nullopt;
  return std::string_view(found->second);
}

LimitSet copy_limit_set(const LimitSet& set) {
  LimitSet out;
  out.permanent_limit = set.permanent_limit;
  out.permanent_limit_name = set.permanent_limit_name;
  out.temporary_limits.reserve(set.temporary_limits.size());
  for (const TemporaryLimit& limit : set.temporary_limits) {
    out.temporary_limits.push_back(
        TemporaryLimit{std::string(limit.name), limit.value, limit.acceptable_duration_seconds, limit.fictitious});
  }
  return out;
}

}  // namespace kelvane::tx
