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

// One quantity as a caller supplies it: its catalogue name, the identities of the elements it
// covers (in list order) and one row of values per time point, one value per identity.
struct OperatingQuantityInput {
  std::string name;
  std::vector<std::string> identities;
  std::vector<std::vector<double>> rows;
};

// One quantity of a built series: identities and the values row-major (time point r, element e at
// r × identities + e).
struct OperatingQuantity {
  std::string name;
  std::vector<std::string> identities;
  std::vector<double> values;
};

// Operating points over one balanced network, one per time point: point i is row i of every
// quantity. The quantity table is shared by copies.
struct BalancedOperatingSeries {
  std::vector<tx::TimePoint> time_points;
  tx::BalancedNetwork network;
  std::shared_ptr<const std::vector<OperatingQuantity>> quantities;
};

// Builds the series, checking in this order: at least one time point (BUILD.OPERATING_POINT.
// SHAPE_MISMATCH "an operating point series needs at least one time point"); then per quantity in
// the given order: one row per time point (VALIDATE.TIME_SERIES.SHAPE "time series has {rows}
// values for {points} time points"), one value per identity in every row (BUILD.OPERATING_POINT.
// SHAPE_MISMATCH "{quantity}: {supplied} values supplied; {points} points by {elements} elements
// needs {product}"), a name not supplied before (BUILD.OPERATING_POINT.SHAPE_MISMATCH "{quantity}
// was supplied twice"). The first failure ends the build.
core::Result<BalancedOperatingSeries> build_operating_time_series(tx::BalancedNetwork network,
                                                                  std::vector<tx::TimePoint> time_points,
                                                                  std::vector<OperatingQuantityInput> quantities);

// What a PyPSA series folder reads as.
using PypsaSeriesValue = std::variant<tx::NetworkTimeSeries, BalancedOperatingSeries>;

// Reads a series folder (`read_pypsa_snapshots`; its failure becomes an error with the same code
// and display text). With an input series, or with no series at all, the result is the time
// series of the per-snapshot networks. With result series only, it is a series of operating points
// over the first snapshot's network after `assign_missing_uids`, with the quantities
// "bus_voltage_magnitude", "bus_voltage_angle" (degrees), "generator_active_power",
// "generator_reactive_power", "load_active_power" and "load_reactive_power" over every element of
// their kind (buses by decimal number, loads and generators by uid), one row per snapshot.
core::Result<PypsaSeriesValue> read_pypsa_operating_points(const core::Source& source, tx::FindingCollector& findings);

}  // namespace kelvane::prob
