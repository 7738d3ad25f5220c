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

// The storage of the payloads read, reused from one table to the next and one read to the next on
// the same thread: the largest room a dropped payload left (up to a cap) is kept and the next
// payload is laid out in it, so that a read neither allocates nor faults in its largest buffer
// again. `keep_payload_storage` takes a tree no longer looked at.
core::json::ValueTree take_payload_storage() noexcept;
void keep_payload_storage(core::json::ValueTree&& tree) noexcept;

}  // namespace kelvane::tx
