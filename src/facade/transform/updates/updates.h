// Typed update batches applied to a module: the choice of the frame by value kind and batch class,
// the history entry of a batch that changed something, one entry of a time series or scenario set,
// and the allocation of a bus's aggregate demand over its loads.
//
// Every operation works out of place and replaces the caller's module only when the whole call
// succeeded; any failure leaves it exactly as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "facade/lib/module_value.h"
#include "prob/update/update.h"

namespace kelvane::facade {

// One homogeneous batch: empty, or updates of one class in application order.
using UpdateBatch = std::variant<std::monostate, std::vector<prob::OperatingPointUpdate>,
                                 std::vector<prob::NetworkUpdate>, std::vector<prob::CalculationUpdate>>;

// A request refused before any update is looked at: the binding raises it as TypeError or
// ValueError. `quoted`, when present, is appended to the message in its quoted literal form.
struct UpdateRefusal {
  enum class Kind : std::uint8_t { type_error, value_error };
  Kind kind = Kind::type_error;
  std::string message;
  std::optional<std::string> quoted;
};

// The outcome of an update call: the report, a refusal, or a coded error.
using UpdateOutcome = std::variant<prob::UpdateReport, UpdateRefusal, core::Error>;

// "{class} cannot be applied to {type name}" when the value kind does not take the batch's class
// ("OperatingPointUpdate": networks and operating points; "NetworkUpdate": networks;
// "CalculationUpdate": the DC and AC power-flow and optimal-power-flow instances, balanced and
// multiconductor); none for an empty batch or an accepted kind.
std::optional<UpdateRefusal> update_batch_refusal(const ModuleValue& value, const UpdateBatch& batch);

// Applies the batch to the module's value through the frame of its kind (the kind must take the
// batch: `update_batch_refusal` gave none). A report with at least one change records one history
// entry ("apply-updates" or "apply-updates-N", kind edit, name "apply_updates", parameters
// "changes", "connectivity_changed", "updates") and commits the module as derived: this library's
// producer, no source map, no retained source, no value-as-read mark. A report without changes
// leaves the envelope as it was. On failure the module is unchanged.
UpdateOutcome apply_update_batch(GeneralModule& module, const UpdateBatch& batch);

// The batch applied to one entry of a time series or scenario set (selected by `time_index` and
// `scenario_id`), the collection kept with that one entry replaced. At least one selector must be
// given. Refusals: "a ScenarioSet entry update requires a scenario ID", "a TimeSeries entry update
// requires a time index", "the selected value is not a TimeSeries", "the selected value is not a
// ScenarioSet" (type errors); "time series index out of range", "unknown scenario ID " with the id
// quoted (value errors).
UpdateOutcome apply_collection_update_batch(GeneralModule& module, const UpdateBatch& batch,
                                            std::optional<std::uint64_t> time_index,
                                            std::optional<std::string> scenario_id);

// Spreads `total` over the in-service loads of bus `bus_id` of a DC or AC power-flow or
// optimal-power-flow instance ("equal" or "proportional_to_current_active_power") and applies the
// shares as one batch of load active-power updates, recorded as any batch.
UpdateOutcome allocate_bus_active_demand(GeneralModule& module, std::uint64_t bus_id, prob::ActivePower total,
                                         std::string_view allocation);

}  // namespace kelvane::facade
