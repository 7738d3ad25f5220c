// Omitted-field marks: which values of which components a node-breaker source left unstated.
//
// The marks are the first member (`omitted_fields`) of the network's detailed connectivity, which
// the network body holds as the JSON value it was read as: an object with the member
// "omitted_fields", or the positional array whose first element is that list. Each mark is an
// object {"component": {"component_type": ..., "local_id": ...}, "field": token} or the positional
// form [component, token]; a token may also be given as a one-member object {"token": null}.
// Entries that do not have this shape are not marks: they never match and are always kept.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace kelvane::tx {

enum class OmittedFieldKind : std::uint8_t {
  active_power,
  reactive_power,
  voltage_setpoint,
  rated_apparent_power,
  shunt_conductance_per_section,
};
inline constexpr std::array<std::string_view, 5> k_omitted_field_kind_tokens = {
    "active_power", "reactive_power", "voltage_setpoint", "rated_apparent_power",
    "shunt_conductance_per_section"};

// One mark as read from the held value.
struct OmittedFieldMark {
  std::string_view component_type;
  std::string_view local_id;
  OmittedFieldKind field = OmittedFieldKind::active_power;
};

using OmittedFieldPredicate = std::function<bool(const OmittedFieldMark&)>;

// The held `omitted_fields` list of a detailed-connectivity value, when it has one that is an
// array.
std::optional<core::json::Value> omitted_fields_list(core::json::Value detailed_connectivity);

// The mark an entry of that list describes, or nothing when the entry is not a mark.
std::optional<OmittedFieldMark> read_omitted_field_mark(core::json::Value entry);

// Whether any mark of the value satisfies the predicate.
bool any_omitted_field_matches(core::json::Value detailed_connectivity, const OmittedFieldPredicate& matches);

// A copy of the value whose `omitted_fields` keeps, in order, exactly the entries that are not
// marks satisfying the predicate; everything else is copied as it is (object members in their held
// order, numbers of their kind).
core::json::ValueTree without_omitted_fields(core::json::Value detailed_connectivity,
                                             const OmittedFieldPredicate& drop);

}  // namespace kelvane::tx
