// Time series as the case readers build them (PyPSA snapshots, Egret time keys): the time points
// and one value per time point, each list behind its own shared, immutable handle.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "core/error.h"
#include "tx/format/mod/time_point.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_validate_time_series_shape{
    "VALIDATE.TIME_SERIES.SHAPE", core::Severity::Error, core::ErrorCategory::Data,
    "time point and value counts differ", core::CodeStatus::active()};

// The value at position i belongs to the time point at position i. Copies share both lists.
template <class Value>
struct TimeSeries {
  std::shared_ptr<const std::vector<TimePoint>> time_points;
  std::shared_ptr<const std::vector<Value>> values;
};

// VALIDATE.TIME_SERIES.SHAPE "time series has {values} values for {time points} time points".
core::Error time_series_shape_error(std::size_t value_count, std::size_t time_point_count);

// The one constructor of a time series: takes both lists over, in their order, each behind a new
// shared handle; the shape error (both lists released) when their lengths differ.
template <class Value>
core::Result<TimeSeries<Value>> new_time_series(std::vector<TimePoint> time_points, std::vector<Value> values) {
  if (values.size() != time_points.size()) return time_series_shape_error(values.size(), time_points.size());
  return TimeSeries<Value>{std::make_shared<const std::vector<TimePoint>>(std::move(time_points)),
                           std::make_shared<const std::vector<Value>>(std::move(values))};
}

}  // namespace kelvane::tx
