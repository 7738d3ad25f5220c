// The balanced quantity catalogue, its identity layouts, balanced operating points and their
// series builder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "prob/operating/mod.h"
#include "tx/network/balanced_network.h"

namespace kelvane::prob {

using BalancedOperatingPoint = OperatingPoint<tx::BalancedNetwork>;
using BalancedOperatingPointSeries = TimeSeries<BalancedOperatingPoint>;

inline constexpr std::string_view k_balanced_operating_point_type = "kelvane.OperatingPoint<kelvane.BalancedNetwork>";
inline constexpr std::string_view k_balanced_operating_series_type =
    "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>";

// Numeric quantities of the balanced catalogue, in catalogue order.
enum class BalancedQuantity : std::uint8_t {
  bus_voltage_magnitude,
  bus_voltage_angle,
  bus_active_injection,
  bus_reactive_injection,
  generator_active_power,
  generator_reactive_power,
  generator_voltage_setpoint,
  load_active_power,
  load_reactive_power,
  branch_tap_ratio,
  branch_phase_shift,
};

// On/off quantities of the balanced catalogue (1.0 on, 0.0 off), in catalogue order.
enum class BalancedStatusQuantity : std::uint8_t { generator_in_service, branch_in_service, switch_closed };

// The fourteen names in catalogue order: the numeric quantities, then the on/off ones.
inline constexpr std::array<std::string_view, 14> k_balanced_quantity_names{
    "bus_voltage_magnitude",  "bus_voltage_angle",         "bus_active_injection",       "bus_reactive_injection",
    "generator_active_power", "generator_reactive_power",  "generator_voltage_setpoint", "load_active_power",
    "load_reactive_power",    "branch_tap_ratio",          "branch_phase_shift",         "generator_in_service",
    "branch_in_service",      "switch_closed"};

constexpr std::string_view quantity_name(BalancedQuantity quantity) noexcept {
  return k_balanced_quantity_names[static_cast<std::size_t>(quantity)];
}
constexpr std::string_view quantity_name(BalancedStatusQuantity quantity) noexcept {
  return k_balanced_quantity_names[11 + static_cast<std::size_t>(quantity)];
}

// Whether the name is one of the balanced catalogue (matched byte for byte).
bool is_balanced_quantity(std::string_view name) noexcept;

// The identity of a balanced element of a collection without a uid: "{collection}:{index}".
// Buses are named by their number in decimal; other elements by their uid when they have one.

// The layout of the quantity on the network: its elements in network order, buses by number,
// loads, branches, switches and generators by uid or "{collection}:{index}". Fails with
// BUILD.OPERATING_POINT.IDENTITY_UNKNOWN "{quantity}: duplicate element identity `{identity}`" at
// the first repeated identity. A name outside the catalogue is a caller's fault (throws
// std::invalid_argument). The network is only read.
core::Result<IdentityLayout> build_balanced_identity_layout(const tx::BalancedNetwork& network,
                                                            std::string_view quantity);

// The point's row of the quantity's column, or none when its table has no such column.
std::optional<QuantityRowView> quantity_values_at(const BalancedOperatingPoint& point, BalancedQuantity quantity);
std::optional<QuantityRowView> quantity_values_at(const BalancedOperatingPoint& point,
                                                  BalancedStatusQuantity quantity);

// Moves the point onto an edited network: completes the identities of a private handle of the
// network (`assign_missing_uids`), rebuilds the layout of every column of the table in catalogue
// order and requires it equal, identity by identity, to the column's own; the first difference
// fails with BUILD.OPERATING_POINT.SHAPE_MISMATCH "{quantity}: edited network changes the initial
// point's element identity order". On success the point holds the network passed in, the same
// table and row; no value is touched.
core::Result<BalancedOperatingPoint> rebase_balanced_operating_point(BalancedOperatingPoint point,
                                                                     tx::BalancedNetwork network);

// Collects the time points, the network and quantity values of a balanced operating-point series.
// Each quantity method appends one input of that name; the on/off ones take booleans.
struct BalancedOperatingPointSeriesBuilder {
  std::vector<tx::TimePoint> time_points;
  std::vector<QuantityInput> quantities;
  tx::BalancedNetwork network;

  BalancedOperatingPointSeriesBuilder with_values(BalancedQuantity quantity, std::vector<double> values) &&;
  BalancedOperatingPointSeriesBuilder with_status_values(BalancedStatusQuantity quantity,
                                                         const std::vector<bool>& values) &&;

  BalancedOperatingPointSeriesBuilder bus_voltage_magnitude(std::vector<double> values) &&;
  BalancedOperatingPointSeriesBuilder bus_voltage_angle(std::vector<double> values) &&;
  BalancedOperatingPointSeriesBuilder bus_active_injection(std::vector<double> values) &&;
  BalancedOperatingPointSeriesBuilder bus_reactive_injection(std::vector<double> values) &&;
  BalancedOperatingPointSeriesBuilder generator_active_power(std::vector<double> values) &&;
  BalancedOperatingPointSeriesBuilder generator_reactive_power(std::vector<double> values) &&;
  BalancedOperatingPointSeriesBuilder generator_voltage_setpoint(std::vector<double> values) &&;
  BalancedOperatingPointSeriesBuilder load_active_power(std::vector<double> values) &&;
  BalancedOperatingPointSeriesBuilder load_reactive_power(std::vector<double> values) &&;
  BalancedOperatingPointSeriesBuilder branch_tap_ratio(std::vector<double> values) &&;
  BalancedOperatingPointSeriesBuilder branch_phase_shift(std::vector<double> values) &&;
  BalancedOperatingPointSeriesBuilder generator_in_service(const std::vector<bool>& values) &&;
  BalancedOperatingPointSeriesBuilder branch_in_service(const std::vector<bool>& values) &&;
  BalancedOperatingPointSeriesBuilder switch_closed(const std::vector<bool>& values) &&;
};

// Builds the series: one point per time point, all sharing the builder's network and one table,
// point i at row i. Checks, in order: at least one time point (BUILD.OPERATING_POINT.SHAPE_MISMATCH
// "an operating point series needs at least one time point"); then per input in supplied order its
// layout, its column (`build_dense_column`) and a name not supplied before
// (BUILD.OPERATING_POINT.SHAPE_MISMATCH "{quantity} was supplied twice"). The first failure ends
// the build.
core::Result<BalancedOperatingPointSeries> build_balanced_operating_point_series(
    BalancedOperatingPointSeriesBuilder builder);

// Net injections per bus in bus order (active, reactive): in-service generators add pg and qg,
// in-service loads subtract p and q; elements at a number no bus carries are skipped; of two buses
// with one number the later one takes the sums.
std::pair<std::vector<double>, std::vector<double>> bus_net_injections(const tx::BalancedNetwork& network);

}  // namespace kelvane::prob
