// Operating points: values of catalogue quantities over the elements of one network, held as a
// network handle, a shared table of columns and a row; and the time series of such points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "tx/format/mod/time_point.h"
#include "tx/network/identity_hash.h"

namespace kelvane::prob {

inline constexpr core::DiagnosticInfo k_build_operating_point_shape_mismatch{
    "BUILD.OPERATING_POINT.SHAPE_MISMATCH", core::Severity::Error, core::ErrorCategory::Data,
    "an operating point column disagrees with the resolved identity layout", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_operating_point_identity_unknown{
    "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", core::Severity::Error, core::ErrorCategory::Data,
    "an operating point names an element identity the network does not declare", core::CodeStatus::active()};

// Which element each position of a column stands for. Invariants: identities pairwise distinct,
// `positions[identities[i]] == i`, at most 2^32 identities.
struct IdentityLayout {
  std::vector<std::string> identities;
  tx::TextMap<std::uint32_t> positions;

  std::size_t width() const noexcept { return identities.size(); }
  // The position of the identity, or none.
  std::optional<std::uint32_t> position_of(std::string_view identity) const;
};

// Adds the identity at the next position. Fails with BUILD.OPERATING_POINT.SHAPE_MISMATCH
// "{quantity}: more than u32::MAX elements" when the position would not fit 32 bits, and with
// BUILD.OPERATING_POINT.IDENTITY_UNKNOWN "{quantity}: duplicate element identity `{identity}`"
// when the layout already holds it (the layout is then unchanged).
core::Result<void> push_layout_identity(IdentityLayout& layout, std::string_view quantity, std::string identity);

// One quantity over all rows of a table: row-major values, exactly rows × width long.
struct QuantityColumn {
  IdentityLayout layout;
  std::vector<double> values;
};

// The columns of a set of points, keyed by catalogue name, each `rows` rows long.
struct QuantityTable {
  tx::TextMap<QuantityColumn> columns;
  std::size_t rows = 0;

  // The column of the quantity, or nullptr.
  const QuantityColumn* column(std::string_view quantity) const;
};

// One operating point: the network its identities refer to, the table shared by the points built
// together with it, and its row there. Copying copies two handles and the row.
template <class Network>
struct OperatingPoint {
  Network network;
  std::shared_ptr<QuantityTable> table;
  std::size_t row = 0;
};

// Values over a time axis: value i belongs to time point i; both lists shared by copies.
template <class Value>
struct TimeSeries {
  std::shared_ptr<const std::vector<tx::TimePoint>> time_points;
  std::shared_ptr<const std::vector<Value>> values;
};

// The series of the values over the time points; VALIDATE.TIME_SERIES.SHAPE "time series has
// {values} values for {time points} time points" when the counts differ.
core::Error time_series_shape_error(std::size_t values, std::size_t time_points);
template <class Value>
core::Result<TimeSeries<Value>> new_time_series(std::vector<tx::TimePoint> time_points, std::vector<Value> values) {
  if (values.size() != time_points.size()) return time_series_shape_error(values.size(), time_points.size());
  return TimeSeries<Value>{std::make_shared<const std::vector<tx::TimePoint>>(std::move(time_points)),
                           std::make_shared<const std::vector<Value>>(std::move(values))};
}

// The value at (row, element) of a column of the given width. A position outside the column (an
// element at or past the width, or a row past the values) is a fault of the caller and throws
// std::out_of_range; nothing outside the column is read.
double operating_quantity_at(std::span<const double> values, std::size_t row, std::size_t element, std::size_t width);

// Stores the value at (row, element) and returns whether the stored bits changed (0.0 and -0.0
// differ, a NaN of the same bits is unchanged). Positions are checked as by
// `operating_quantity_at`. The caller holds the only handle of the table (`unshare_table`).
bool set_operating_quantity(std::span<double> values, std::size_t row, std::size_t element, std::size_t width,
                            double value);

// The value at the row of the element named by the identity, or none when the layout lacks it.
std::optional<double> quantity_value_of(const QuantityColumn& column, std::size_t row, std::string_view identity);

// The value of the element named by the identity in the named column at the row (names and
// identities matched byte for byte), or none when the table has no such column or its layout no
// such identity. A row at or past the table's rows is a caller's fault (throws std::out_of_range).
std::optional<double> quantity_value(const QuantityTable& table, std::size_t row, std::string_view quantity,
                                     std::string_view identity);

// One point's row of one column: the values of the row in position order.
struct QuantityRowView {
  const QuantityColumn* column = nullptr;
  std::size_t row = 0;
  std::span<const double> values;
};

// The row view of the named column at the point's row, or none when the table has no such column.
std::optional<QuantityRowView> quantity_row_view(const QuantityTable& table, std::string_view quantity,
                                                 std::size_t row);

// The point's table for writing: when another point or copy shares it, the whole table is copied
// first and the point switched to the copy; an unshared table is written in place.
template <class Network>
QuantityTable& unshare_table(OperatingPoint<Network>& point) {
  if (!point.table) {
    point.table = std::make_shared<QuantityTable>();
  } else if (point.table.use_count() > 1) {
    point.table = std::make_shared<QuantityTable>(*point.table);
  }
  return *point.table;
}

// One quantity as supplied to a series builder: its catalogue name and row-major values (time
// points × layout width).
struct QuantityInput {
  std::string_view name;
  std::vector<double> values;
};

// A column of the layout over `points` rows from a base row and one change set per row, each a
// list of (identity, value); an element's value in a row is its change there, else its base
// value. Checks, in order: the base row's length (BUILD.OPERATING_POINT.SHAPE_MISMATCH "{quantity}:
// base row has {count} values; the layout has {elements} elements"), the number of change sets
// ("{quantity}: {count} change sets supplied for {points} points"), each change's identity
// (BUILD.OPERATING_POINT.IDENTITY_UNKNOWN "{quantity}: unknown element identity `{identity}`").
// Within a change set the first value given for an element wins. The column is stored dense (the
// limits of `build_dense_column` apply).
core::Result<QuantityColumn> build_sparse_quantity_values(
    std::string_view quantity, IdentityLayout layout, std::size_t points, std::vector<double> base_row,
    std::vector<std::vector<std::pair<std::string, double>>> change_sets);

// true to 1.0, false to 0.0, order kept.
std::vector<double> status_values_to_floats(const std::vector<bool>& values);

// The identity layout of a named quantity on the builder's network.
using LayoutOf = std::function<core::Result<IdentityLayout>(std::string_view quantity)>;

// The table every series builder makes, whatever its network kind: `rows` rows (the time points),
// one column per input. Checks, in order: at least one row (BUILD.OPERATING_POINT.SHAPE_MISMATCH
// "an operating point series needs at least one time point"); then per input in supplied order
// its layout (`layout_of`), its column (`build_dense_column`) and a name not supplied before
// (BUILD.OPERATING_POINT.SHAPE_MISMATCH "{quantity} was supplied twice"). The first failure ends
// the build.
core::Result<std::shared_ptr<QuantityTable>> build_quantity_table(std::size_t rows, std::vector<QuantityInput> inputs,
                                                                  const LayoutOf& layout_of);

// The series of one point per time point over the table: point i holds the network, the table
// and row i.
template <class Network>
core::Result<TimeSeries<OperatingPoint<Network>>> points_over_table(std::vector<tx::TimePoint> time_points,
                                                                    const Network& network,
                                                                    std::shared_ptr<QuantityTable> table) {
  std::vector<OperatingPoint<Network>> points;
  points.reserve(time_points.size());
  for (std::size_t row = 0; row < time_points.size(); ++row) points.push_back(OperatingPoint<Network>{network, table, row});
  return prob::new_time_series(std::move(time_points), std::move(points));
}

// A column of the layout over `points` rows from row-major values. Fails with
// BUILD.OPERATING_POINT.SHAPE_MISMATCH "{quantity}: {points} points by {elements} elements exceeds
// addressable memory" when points × width overflows 64 bits, and "{quantity}: {supplied} values
// supplied; {points} points by {elements} elements needs {product}" when the count differs.
core::Result<QuantityColumn> build_dense_column(std::string_view quantity, IdentityLayout layout,
                                                std::size_t points, std::vector<double> values);

}  // namespace kelvane::prob
