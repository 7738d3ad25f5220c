// The shape error of time series.
#include "tx/format/mod/time_series.h"

#include "core/validation/text.h"

namespace kelvane::tx {

// Stands outside the new_time_series template, so its text does not depend on the value type: 3
// and 4 give "time series has 3 values for 4 time points".
core::Error time_series_shape_error(std::size_t value_count, std::size_t time_point_count) {
  return core::new_error(k_validate_time_series_shape, core::str_cat("time series has ", value_count, " values for ",
                                                                     time_point_count, " time points"));
}

}  // namespace kelvane::tx
