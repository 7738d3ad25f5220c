// The CGMES reader's keyed index of texts: lists of texts and single texts under exact text keys,
// and the deep copy of an operational limit set.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tx/network/detailed_connectivity.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// Keys are compared byte for byte: nothing is folded or trimmed.
struct CgmesKeyedIndex {
  TextMap<std::vector<std::string>> lists;
  TextMap<std::string> texts;
};

// The list stored under the key, or an empty list when the key is absent.
std::span<const std::string> lookup_key_list(const CgmesKeyedIndex& index, std::string_view key) noexcept;

// The text stored under the key, or none when the key is absent.
std::optional<std::string_view> lookup_key_text(const CgmesKeyedIndex& index, std::string_view key) noexcept;

// An independent copy of the limit set: the permanent limit, its name and every temporary limit.
LimitSet copy_limit_set(const LimitSet& set);

}  // namespace kelvane::tx
