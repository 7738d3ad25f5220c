// PyPSA operating points: a series folder read as a time series of networks, or, when it states
// only results, as a time series of operating points over its first snapshot's network.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/source/source.h"
#include "prob/operating/balanced.h"
#include "tx/collect/findings.h"
#include "tx/format/mod/time_point.h"
#include "tx/format/pypsa/snapshots.h"
#include "tx/network/balanced_network.h"

namespace kelvane::prob {

// What a PyPSA series folder reads as.
using PypsaSeriesValue = std::variant<tx::NetworkTimeSeries, BalancedOperatingPointSeries>;

// Reads a series folder (`read_pypsa_snapshots`; its failure becomes an error with the same code
// and display text). With an input series, or with no series at all, the result is the time
// series of the per-snapshot networks. With result series only, it is a series of operating points
// over the first snapshot's network after `assign_missing_uids`, with the quantities
// "bus_voltage_magnitude", "bus_voltage_angle" (degrees), "generator_active_power",
// "generator_reactive_power", "load_active_power" and "load_reactive_power" over every element of
// their kind (buses by decimal number, loads and generators by uid), one row per snapshot, built by
// `build_balanced_operating_point_series` (whose failure is the read's).
core::Result<PypsaSeriesValue> read_pypsa_operating_points(const core::Source& source, tx::FindingCollector& findings);

}  // namespace kelvane::prob
