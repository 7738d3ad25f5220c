// Reactive limits of a piece of equipment: a fixed minimum and maximum, or a capability curve.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane::tx {

using PropertyMap = std::map<std::string, std::string, std::less<>>;

struct MinMaxReactiveLimits {
  double minimum_reactive_power_mvar = 0;
  double maximum_reactive_power_mvar = 0;
  PropertyMap properties;
  friend bool operator==(const MinMaxReactiveLimits&, const MinMaxReactiveLimits&) = default;
};

enum class CurveStyle : std::uint8_t { constant_y_value, straight_line_y_values };

struct ReactiveCapabilityCurvePoint {
  double active_power_mw = 0;
  double minimum_reactive_power_mvar = 0;
  double maximum_reactive_power_mvar = 0;
  PropertyMap properties;
  friend bool operator==(const ReactiveCapabilityCurvePoint&, const ReactiveCapabilityCurvePoint&) = default;
};

struct ReactiveCapabilityCurve {
  CurveStyle curve_style = CurveStyle::straight_line_y_values;
  PropertyMap properties;
  std::vector<ReactiveCapabilityCurvePoint> points;  // as given, not sorted
  friend bool operator==(const ReactiveCapabilityCurve&, const ReactiveCapabilityCurve&) = default;
};

// The variant's index is its tag: "min_max", "capability_curve".
using ReactiveLimits = std::variant<MinMaxReactiveLimits, ReactiveCapabilityCurve>;

// Minimum and maximum reactive power in MVAr.
struct ReactiveRange {
  double minimum = 0;
  double maximum = 0;
  friend bool operator==(const ReactiveRange&, const ReactiveRange&) = default;
};

// The reactive range at the given active power (MW), or a message that begins with `label`:
// fixed limits as they stand ("{label} has minQ greater than maxQ" when the maximum is below the
// minimum); a curve is ordered by active power (the stored list is not changed), clamped to its
// end points and interpolated linearly in between; an interpolated maximum that is not at least the
// minimum makes both their mean. Curve refusals: fewer than two points, a non-finite active power,
// two points with the same active power.
std::variant<ReactiveRange, std::string> evaluate_reactive_limits(std::string_view label, const ReactiveLimits& limits,
                                                                  double active_power_mw);

}  // namespace kelvane::tx
