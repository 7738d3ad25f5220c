/*
 * Builds a time point from a checked label, leaving its duration unset.
 */
#include "tx/format/mod/time_point.h"

#include <utility>

#include "core/validation/identifiers.h"

namespace kelvane::tx {

core::Result<TimePoint> new_time_point(std::string label) {
  if (!core::is_bounded_identifier(label)) {
    return core::new_error(k_validate_time_point_invalid_label,
                           "a time point label must be nonempty and bounded");
  }
  // Gives back spare capacity, as a series keeps one label per time point.
  label.shrink_to_fit();
  return TimePoint{std::move(label), std::nullopt};
}

}  // namespace kelvane::tx
