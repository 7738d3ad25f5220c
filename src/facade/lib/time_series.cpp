// Time series checks.
#include "facade/lib/time_series.h"

#include "core/validation/text.h"

namespace kelvane::facade {

// Holds the part of building a time series that does not depend on the value type: the header's
// template passes type names in and gets back an error, a pass or the series type name. It reports
// an empty collection first, then checks the types, and composes the name last.
bool is_time_series_element_type(std::string_view type_name) noexcept {
  return type_name == "kelvane.BalancedNetwork" || type_name == "kelvane.MulticonductorNetwork" ||
         type_name == "kelvane.OperatingPoint<kelvane.BalancedNetwork>" ||
         type_name == "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>";
}

namespace time_series_internal {

core::Error empty_series_error() {
  return core::new_error(k_validate_collection_empty,
                         "a time series needs at least one value to infer its element type");
}

// Support is tested before sameness, so a mixed collection with an unsupported first type reports
// that type and not the mixture.
core::Result<void> check_series_types(std::string_view first_type, std::optional<std::string_view> differing_type) {
  if (!is_time_series_element_type(first_type)) {
    return core::new_error(k_validate_collection_element_type,
                           core::str_cat("Kelvane IR does not define a time series of `", first_type, "`"));
  }
  if (differing_type) {
    return core::new_error(k_validate_collection_element_type,
                           core::str_cat("collection starts with `", first_type, "` but also contains `",
                                         *differing_type, "`"));
  }
  return {};
}

std::string series_type_name(std::string_view element_type) {
  return core::str_cat("kelvane.TimeSeries<", element_type, ">");
}

}  // namespace time_series_internal
}  // namespace kelvane::facade
