// The history of update applications: the entry that closes a batch of typed updates, the JSON
// values of its parameters ("updates", "changes", "connectivity_changed"), and the JSON object of
// the LinDist3Flow build options that the LinDist3Flow transforms record.
//
// JSON objects built here keep their members ordered by the bytes of their names; a non-finite
// number is written as null. Building these values cannot fail.
#pragma once

#include <span>
#include <string_view>

#include "core/json/value.h"
#include "core/json/writer.h"
#include "facade/lib/history.h"
#include "facade/lib/identifiers.h"
#include "facade/lib/module.h"
#include "prob/instance/lindist3flow_options.h"
#include "prob/update/update.h"

namespace kelvane::facade {

inline constexpr std::string_view k_apply_updates_history_id = "apply-updates";
inline constexpr std::string_view k_apply_updates_operation = "apply_updates";

// The HistoryId "apply-updates".
HistoryId apply_updates_history_id();

// The id of the next update application in a module: "apply-updates" when free, otherwise
// "apply-updates-N" for the smallest N from 2 not yet in the module's history ids.
HistoryId next_apply_updates_history_id(const ModuleEnvelope& envelope);

// An entry with that id, kind edit, name "apply_updates" and nothing else.
HistoryEntry new_apply_updates_history_entry(HistoryId id);

// Writers of one update as its JSON object (members in byte order of their names):
// - network update: "branch" (component id object), "field" ("branch_thermal_rating"), "rating"
//   ({"unit", "value"}), "terminal" (text or null);
// - operating-point update: "field", the element under its kind's member ("load", "generator",
//   "branch", "transformer", "switch"), "terminal" where the kind has one, and the value member
//   ("p", "q" with "unit" and "value"; "vm_pu", "in_service", "tap_ratio", "shift_degrees",
//   "closed").
void write_network_update_value(core::json::Writer& writer, const prob::NetworkUpdate& update);
void write_operating_point_update_value(core::json::Writer& writer, const prob::OperatingPointUpdate& update);
core::json::ValueTree serialize_network_update_value(const prob::NetworkUpdate& update);
core::json::ValueTree serialize_operating_point_update_value(const prob::OperatingPointUpdate& update);

// The "updates" array of a batch, one element per update in batch order. A calculation update is
// {"data_role": "network" or "operating_point", "update": the wrapped update's object}.
core::json::ValueTree operating_point_updates_to_values(std::span<const prob::OperatingPointUpdate> updates);
core::json::ValueTree network_updates_to_values(std::span<const prob::NetworkUpdate> updates);
core::json::ValueTree collect_calculation_updates(std::span<const prob::CalculationUpdate> updates);

// The "changes" array: per change {"component_id": {...}, "field": key, "terminal": text}, the
// terminal member present only when the change names one.
core::json::ValueTree collect_update_changes(std::span<const prob::UpdateChange> changes);

// The parameters of an update-application entry: "changes", "connectivity_changed", "updates".
HistoryParameters apply_updates_parameters(core::json::ValueTree updates, core::json::ValueTree changes,
                                           bool connectivity_changed);

// {"reference_policy", "require_neutral_provenance", "unsupported"}.
core::json::ValueTree write_reference_policy_options(const prob::LinDist3FlowBuildOptions& options);

// The options' members as history parameters (the LinDist3Flow transforms' parameters).
HistoryParameters reference_policy_parameters(const prob::LinDist3FlowBuildOptions& options);

}  // namespace kelvane::facade
