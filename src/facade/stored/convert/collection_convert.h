// Conversions of time series and scenario sets between their runtime values and their stored
// records in the module document: time series of networks or of operating points, of either
// network kind, and scenario sets of those and of time series of them.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "facade/lib/module_value.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade {

inline constexpr core::DiagnosticInfo k_emit_module_record_cap{
    "EMIT.MODULE.RECORD_CAP", core::Severity::Error, core::ErrorCategory::Request,
    "a stored record would exceed a bound the Kelvane IR reader enforces", core::CodeStatus::active()};

// EMIT.MODULE.RECORD_CAP "a stored record would carry {n} collection entries; Kelvane IR reads at
// most 65536".
core::Error collection_record_cap_error(std::uint64_t count);

// ---- Runtime to stored ----

// The stored record of a time series, chosen by its declared element type: "kelvane.BalancedNetwork"
// gives a stored time series of networks, each after `assign_missing_uids` on a copy (the
// series' own networks are never changed); "kelvane.MulticonductorNetwork" a stored time series
// of those networks as they are; operating points of either kind a stored operating-point series
// carrying the entries' one base network (a balanced one with its missing uids completed and the
// quantities bound to its identities; a multiconductor one as it is, the quantities keeping their
// own identities). Refusals, in order: more than 65,536 time points or entries
// (EMIT.MODULE.RECORD_CAP); an element type without a stored kind (READ.MODULE.INVALID "Kelvane IR
// cannot encode a time series of `{tag}`"); an entry of another kind (READ.MODULE.INVALID
// "collection declares `{declared}` elements but contains `{entry tag}`"); operating points over
// different networks (READ.MODULE.INVALID "operating point collection entry {i} uses a different
// base network").
core::Result<stored::StoredValue> encode_time_series_value(const TimeSeries<ModuleValue>& series);

// The stored record of a scenario set, chosen by its declared element type (a network kind, a time
// series of either, operating points of either kind or a time series of them); ids and
// probabilities are copied untested.
// Refusals as for time series (the unknown element type: "Kelvane IR cannot encode a scenario set
// of `{tag}`"), the bound applying to the scenarios and to each scenario's series.
core::Result<stored::StoredValue> encode_scenario_set_value(const ScenarioSetValue<ModuleValue>& set);

// ---- Stored to runtime ----

// The arms of the stored time series and scenario sets this build carries; any other stored
// value kind gives nothing (the caller keeps its own arm for it).
//
// A time series: each time point's label (VALIDATE.TIME_POINT.INVALID_LABEL) and nanosecond part
// (READ.MODULE.INVALID "time point `{label}` has an invalid nanosecond remainder {nanos}", never
// carried into the seconds), then the entry count (VALIDATE.TIME_SERIES.SHAPE). A scenario set:
// each id (VALIDATE.SCENARIO.INVALID_ID) and value in order, then the set checks of
// `check_scenario_probabilities`. Codes other than READ.MODULE.INVALID come re-wrapped as
// READ.MODULE.INVALID "{code}: {message}". Every balanced network gets its missing uids.
std::optional<core::Result<ModuleValue>> stored_collection_to_runtime(stored::StoredValue& value);

}  // namespace kelvane::facade
