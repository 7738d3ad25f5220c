// Member readers and small name routines that the distribution JSON readers and writers share:
// bounded numbers (null as unbounded), scaled per-phase arrays, numeric terminal names, the
// "details" member of the transform reports and the agreement of two extras maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.h"
#include "core/json/writer.h"
#include "dist/shared/extras_compare.h"

namespace kelvane::dist {

// A member value as a double: a JSON number gives its value (integers to the nearest double);
// null gives +infinity under a name ending in "_ub" or "max", -infinity under one ending in "_lb"
// or "min" (exact last bytes; shorter names have no such ending); anything else gives NaN.
double pmd_bound_value(std::string_view member, core::json::Value value) noexcept;

// Whether two extras objects agree on every listed name: absent from both, or present in both
// with equal JSON values (an integer never equals a float: 1 and 1.0 differ).
template <class ExtrasMap>
bool extras_agree_on(std::span<const std::string_view> names, const ExtrasMap& a, const ExtrasMap& b) {
  return extras_agree_on_keys<ExtrasMap, std::string_view>(names, a, b);
}

// Writes the member "details" into the object open on the writer: an object holding a copy of every
// entry of the map in its name order.
template <class DetailsMap>
void serialize_details_member_value(core::json::Writer& writer, const DetailsMap& details) {
  writer.key("details");
  writer.begin_object();
  for (const auto& [key, value] : details) {
    writer.key(key);
    writer.value(value.root());
  }
  writer.end_object();
}

// The value of a decimal integer name: at most one leading sign, then one or more ASCII digits
// and nothing else, within the signed 64-bit range ("007" is 7; "", "+", "1.0", " 1" are not).
std::optional<std::int64_t> numeric_name_value(std::string_view name) noexcept;

// From `position` on, the value of the next numeric name, with `position` moved past it; nothing
// (and `position` at the end) when no numeric name remains.
std::optional<std::int64_t> next_numeric_name(std::span<const std::string> names, std::size_t& position) noexcept;

// The largest of `start` and the values of the numeric names.
std::int64_t fold_max_numeric_name(std::int64_t start, std::span<const std::string> names) noexcept;

// The member's array entries, each by `pmd_bound_value` under the member name, times 1000;
// nothing when the member is absent or not an array.
std::optional<std::vector<double>> read_scaled_array_member(core::json::Value object, std::string_view member);
// As above, an absent member or one that is not an array giving the empty list.
std::vector<double> read_scaled_array_member_or_empty(core::json::Value object, std::string_view member);

// The entries of the member's array at the positions (in position order), each by
// `pmd_bound_value` under the member name, times 1000: one value when all are bit-identical, the
// list otherwise (empty for no positions); nothing when the member is absent, not an array, or a
// position lies beyond its end.
using ScaledTerminalValue = std::variant<double, std::vector<double>>;
std::optional<ScaledTerminalValue> read_scaled_terminal_member(core::json::Value object, std::string_view member,
                                                               std::span<const std::size_t> positions);

// A list of floats as a JSON array: a finite entry as a number, any other as null.
void float_list_json(core::json::Writer& writer, std::span<const double> values);

// The decimal texts of two terminal numbers ("0" to "255").
std::vector<std::string> terminal_pair_names(std::uint8_t first, std::uint8_t second);

}  // namespace kelvane::dist
