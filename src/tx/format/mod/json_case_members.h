// Member helpers the JSON case formats share: a lenient text member, the bare non-finite words,
// the cost group of PowerModels
// generator and DC line rows with the cost built from it, and the [kind, number] pairs that name
// source records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/value.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// Reads exactly one JSON value of any kind (nested ones included) at the reader: a string gives
// its text; null or any other kind gives none and is discarded. Fails only with the JSON reader's
// own errors.
core::json::Result<std::optional<std::string>> read_text_or_absent(core::json::Reader& reader);

// The bare words `Infinity`, `-Infinity` and `NaN` that Python and Julia JSON writers give
// non-finite floats, where a value begins. When the text at the reader (where `peek_kind` leaves
// it, at the first byte of a value) begins with one, the word is read and its value given;
// otherwise the reader is left as it was.
std::optional<double> take_non_finite_word(core::json::Reader& reader) noexcept;

// The five cost members of a PowerModels generator or DC line row; `ignored` stands for any other
// member name.
enum class PowerModelsCostMember : std::uint8_t { model, ncost, startup, shutdown, cost, ignored };

// The cost member a name is: the whole name compared byte for byte, case-sensitively ("Model",
// "nCost", "costs" and the empty name are `ignored`). The two forms differ only in how the name
// arrives.
PowerModelsCostMember match_powermodels_cost_field(std::string_view name) noexcept;
PowerModelsCostMember match_powermodels_cost_field_bytes(std::span<const std::byte> name) noexcept;

// The cost group of one row as read. `model` and `cost` take any value but null: the model is kept
// as its code (an integer of 0 or more capped at 255; any other value 2) and the cost as its
// elements (a number as a float, any other element NaN; a value that is not an array: none).
struct PowerModelsCostMembers {
  std::optional<std::uint64_t> ncost;
  std::optional<double> startup;
  std::optional<double> shutdown;
  std::optional<std::uint8_t> model;
  std::vector<double> cost;
};

// The element's cost, or none when the group has no `model`. The coefficients taken are the first
// `ncost` of a polynomial and the first 2 * `ncost` of a piecewise linear cost (all of them for an
// `ncost` of 2^63 or more), never more than the list holds, and of a piecewise linear cost only
// whole (power, cost) pairs; with `per_unit` the powers are scaled
// back by `base_mva` (piecewise breakpoints multiplied, polynomial coefficient k of n divided by
// base^(n-1-k)). `ncost` is the taken count (halved for model 1), no more than the row states;
// `startup` and `shutdown` default to 0. Never fails.
std::optional<GenCost> build_powermodels_cost(const PowerModelsCostMembers& members, double base_mva, bool per_unit);

// Whether `build_powermodels_cost` leaves out the last value of a piecewise linear cost that lists
// an odd number of values (of those its `ncost` takes).
bool powermodels_cost_leaves_value_unpaired(const PowerModelsCostMembers& members) noexcept;

// The held array [kind, number], for kind "bus" and number 7 written as ["bus",7].
core::json::ValueTree json_kind_number_pair(std::string_view kind, std::uint64_t number);

}  // namespace kelvane::tx
