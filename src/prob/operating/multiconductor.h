// The multiconductor quantity catalogue, its identity layouts, and multiconductor operating points:
// lookup of a quantity's row, the move of a point onto an edited network, and the series builder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dist/model/network.h"
#include "prob/operating/mod.h"

namespace kelvane::prob {

using MulticonductorOperatingPoint = OperatingPoint<dist::MulticonductorNetwork>;
using MulticonductorOperatingPointSeries = TimeSeries<MulticonductorOperatingPoint>;

inline constexpr std::string_view k_multiconductor_operating_point_type =
    "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>";
inline constexpr std::string_view k_multiconductor_operating_series_type =
    "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>";

// Numeric quantities of the multiconductor catalogue, in catalogue order. `switch_closed` (on/off)
// has no member: it is found by its name.
enum class MulticonductorQuantity : std::uint8_t {
  terminal_voltage_magnitude,
  terminal_voltage_angle,
  load_active_power,
  load_reactive_power,
  generator_active_power,
  generator_reactive_power,
  transformer_tap,
  capacitor_steps,
};

// The nine names in catalogue order: the eight numeric quantities, then `switch_closed`.
inline constexpr std::array<std::string_view, 9> k_multiconductor_quantity_names{
    "terminal_voltage_magnitude", "terminal_voltage_angle",  "load_active_power",
    "load_reactive_power",        "generator_active_power",  "generator_reactive_power",
    "transformer_tap",            "capacitor_steps",         "switch_closed"};

constexpr std::string_view quantity_name(MulticonductorQuantity quantity) noexcept {
  return k_multiconductor_quantity_names[static_cast<std::size_t>(quantity)];
}

// Whether the name is one of the multiconductor catalogue (matched byte for byte).
bool is_multiconductor_quantity(std::string_view name) noexcept;

// The layout of the quantity on the network, elements in network order: terminals as "{bus
// id}/{terminal}" bus by bus in each bus's terminal order; load and generator connections as
// "{name}/{terminal}" over each `terminal_map`; transformers, capacitors and switches by name.
// Fails with BUILD.OPERATING_POINT.IDENTITY_UNKNOWN "{quantity}: duplicate element identity
// `{identity}`" at the first repeated identity. A name outside the catalogue is a caller's fault
// (throws std::invalid_argument). The network is only read.
core::Result<IdentityLayout> build_multiconductor_identity_layout(const dist::MulticonductorNetwork& network,
                                                                  std::string_view quantity);

// The point's row of the quantity's column, or none when its table has no such column.
std::optional<QuantityRowView> quantity_values_at(const MulticonductorOperatingPoint& point,
                                                  MulticonductorQuantity quantity);

// Moves the point onto an edited network: rebuilds the layout of every column of the table in
// catalogue order and requires it equal, identity by identity, to the column's own; the first
// difference fails with BUILD.OPERATING_POINT.SHAPE_MISMATCH "{quantity}: edited network changes
// the initial point's component identity order". On success the point holds the network passed
// in, the same table and row; no value is touched.
core::Result<MulticonductorOperatingPoint> rebase_multiconductor_operating_point(MulticonductorOperatingPoint point,
                                                                                 dist::MulticonductorNetwork network);

// Collects the time points, the network and quantity values of a multiconductor operating-point
// series. Each quantity method appends one input of that name; `switch_closed` takes booleans.
struct MulticonductorOperatingPointSeriesBuilder {
  std::vector<tx::TimePoint> time_points;
  std::vector<QuantityInput> quantities;
  dist::MulticonductorNetwork network;

  MulticonductorOperatingPointSeriesBuilder with_values(MulticonductorQuantity quantity, std::vector<double> values) &&;

  MulticonductorOperatingPointSeriesBuilder terminal_voltage_magnitude(std::vector<double> values) &&;
  MulticonductorOperatingPointSeriesBuilder terminal_voltage_angle(std::vector<double> values) &&;
  MulticonductorOperatingPointSeriesBuilder load_active_power(std::vector<double> values) &&;
  MulticonductorOperatingPointSeriesBuilder load_reactive_power(std::vector<double> values) &&;
  MulticonductorOperatingPointSeriesBuilder generator_active_power(std::vector<double> values) &&;
  MulticonductorOperatingPointSeriesBuilder generator_reactive_power(std::vector<double> values) &&;
  MulticonductorOperatingPointSeriesBuilder transformer_tap(std::vector<double> values) &&;
  MulticonductorOperatingPointSeriesBuilder capacitor_steps(std::vector<double> values) &&;
  MulticonductorOperatingPointSeriesBuilder switch_closed(const std::vector<bool>& values) &&;
};

// Builds the series as `build_balanced_operating_point_series` does, with the multiconductor
// layouts: one point per time point, all sharing the builder's network and one table, point i at
// row i; the same checks in the same order, the first failure ending the build.
core::Result<MulticonductorOperatingPointSeries> build_multiconductor_operating_point_series(
    MulticonductorOperatingPointSeriesBuilder builder);

}  // namespace kelvane::prob
