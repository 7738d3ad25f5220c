// pandapower element tables: the split payload of a DataFrame read in one pass.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/value.h"

namespace kelvane::tx {

// The `_object` text of a DataFrame as pandas writes it in the split orientation (no blanks,
// `columns`, `index` and `data` in that order, column names as strings, rows of scalars), as the
// tree of sorted objects the general parse of the same text gives; nothing for any other text,
// which is then read by the general parse.
std::optional<core::json::ValueTree> read_split_payload(std::string_view text);

}  // namespace kelvane::tx
