// Length units of OpenDSS "units" properties.
#pragma once

#include <optional>
#include <string_view>

namespace kelvane::dist {

// Metres per unit, from the first two characters folded to lower case: "m" alone 1; "mi", "kf",
// "km", "me", "ft", "in", "cm", "mm"; anything else nothing ("miles", "kft", "meter" and "feet"
// are recognised by their first two letters).
std::optional<double> length_unit_factor(std::string_view unit) noexcept;

}  // namespace kelvane::dist
