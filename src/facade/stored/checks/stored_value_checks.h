// Content checks of a stored value, by its kind: what the record readers leave open (empty and
// repeated ids, counts that must agree, time points, finite geometry, retained statement lines).
// Run by the stored module check on both roads of the module document, before a byte is written
// and after a document has been read; the first failure's text is the result.
#pragma once

#include <optional>
#include <string>

#include "facade/stored/dto/collection_records.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade::stored {

// The value tested by its kind, in this order (nothing for networks and AC SCUC values):
// - geographic layer, feature {i} in order: "geo feature {i} names no element" (no key member and,
//   for a branch, not both `from` and `to`), "geo feature {i} has no finite geometry" (a point
//   with a non-finite coordinate, an empty line string or one with a non-finite coordinate);
// - contingency, subsystem and monitored sets: retained statement lines from 1, names, finite
//   change amounts, bands and ranges;
// - operating point: its quantities; time series of networks: `check_time_series_shape`; time
//   series of operating points: `check_operating_point_time_series`;
// - scenario sets: for operating points first the base network rule ("an empty operating point
//   scenario set cannot carry a network", "a nonempty operating point scenario set needs its base
//   network"), then each scenario: "scenario id cannot be empty", "duplicate scenario id `{id}`",
//   then its value by the rule of its kind;
// - instances and solutions: the quantities of the instance's initial point.
std::optional<std::string> check_stored_value_contents(const StoredValue& value);

// Quantity by quantity in name order: "operating point quantity name cannot be empty",
// "operating point quantity `{name}` has {values} values; expected {identities}", "operating
// point identity cannot be empty".
std::optional<std::string> check_stored_quantities(const QuantityCollection& quantities);

// "time series has {values} values for {points} time points", then each time point: "time point
// label cannot be empty", "time point `{label}` has an invalid nanosecond remainder {nanos}" (a
// nanosecond part above 999,999,999).
std::optional<std::string> check_time_series_shape(std::size_t value_count, const std::vector<tx::TimePoint>& points);

// Each time point as above; "operating point time series has {values} values for {points} time
// points"; "a nonempty operating point time series needs its base network"; "an empty operating
// point time series cannot carry a network"; then each assignment's quantities.
template <class Network>
std::optional<std::string> check_operating_point_time_series(const StoredOperatingPointTimeSeries<Network>& series);

}  // namespace kelvane::facade::stored
