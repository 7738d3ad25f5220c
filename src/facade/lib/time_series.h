// Time series values: elements of one structural type over a time axis, and their assembly from
// values a caller already holds.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "tx/format/mod/time_point.h"
#include "tx/format/mod/time_series.h"

namespace kelvane::facade {

using tx::TimePoint;
using tx::k_validate_time_series_shape;

inline constexpr core::DiagnosticInfo k_validate_collection_empty{
    "VALIDATE.COLLECTION.EMPTY", core::Severity::Error, core::ErrorCategory::Data,
    "a dynamically constructed collection needs at least one value to infer its type", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_collection_element_type{
    "VALIDATE.COLLECTION.ELEMENT_TYPE", core::Severity::Error, core::ErrorCategory::Data,
    "all values in a collection must have the same supported structural type", core::CodeStatus::active()};

// True exactly for the element types a time series may hold: "kelvane.BalancedNetwork",
// "kelvane.MulticonductorNetwork" and the operating points over either (byte-exact).
bool is_time_series_element_type(std::string_view type_name) noexcept;

// Elements of one structural type in time-axis order: value i belongs to time point i. The axis
// and the elements are shared and immutable; copies share them.
template <class Value>
struct TimeSeries {
  std::string element_type;  // e.g. "kelvane.BalancedNetwork"
  std::string type_name;     // "kelvane.TimeSeries<{element_type}>"
  std::shared_ptr<const std::vector<TimePoint>> time_points;
  std::shared_ptr<const std::vector<Value>> values;

  std::size_t size() const noexcept { return values ? values->size() : 0; }
};

namespace time_series_internal {
// The type checks of `time_series_from_values` over the values' type names, in their order.
core::Result<void> check_series_types(std::string_view first_type, std::optional<std::string_view> differing_type);
core::Error empty_series_error();
std::string series_type_name(std::string_view element_type);
}  // namespace time_series_internal

// A time series of the caller's values over the caller's time points (both consumed). The element
// type is the structural type name of the first value (`type_name(value)`, found by argument-
// dependent lookup). Checks, in order (all Data errors):
// - no value: VALIDATE.COLLECTION.EMPTY "a time series needs at least one value to infer its
//   element type";
// - the first value's type cannot be a series element: VALIDATE.COLLECTION.ELEMENT_TYPE
//   "Kelvane IR does not define a time series of `{}`";
// - a later value of another type: VALIDATE.COLLECTION.ELEMENT_TYPE "collection starts with `{}`
//   but also contains `{}`";
// - counts differ: VALIDATE.TIME_SERIES.SHAPE "time series has {values} values for {points} time
//   points" (the series itself is made by `tx::new_time_series`).
template <class Value>
core::Result<TimeSeries<Value>> time_series_from_values(std::vector<TimePoint> time_points,
                                                        std::vector<Value> values) {
  if (values.empty()) return time_series_internal::empty_series_error();
  const std::string_view first_type = type_name(values.front());
  std::optional<std::string_view> differing_type;
  for (const Value& value : values) {
    const std::string_view this_type = type_name(value);
    if (this_type != first_type) {
      differing_type = this_type;
      break;
    }
  }
  KEL_TRY(time_series_internal::check_series_types(first_type, differing_type));
  std::string element_type{first_type};
  KEL_ASSIGN_OR_RETURN(tx::TimeSeries<Value> lists, tx::new_time_series(std::move(time_points), std::move(values)));
  std::string series_type = time_series_internal::series_type_name(element_type);
  return TimeSeries<Value>{std::move(element_type), std::move(series_type), std::move(lists.time_points),
                           std::move(lists.values)};
}

}  // namespace kelvane::facade
