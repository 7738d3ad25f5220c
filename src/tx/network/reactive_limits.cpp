#include "tx/network/reactive_limits.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "core/validation/text.h"

namespace kelvane::tx {

std::variant<ReactiveRange, std::string> evaluate_reactive_limits(std::string_view label, const ReactiveLimits& limits,
                                                                  double active_power_mw) {
  if (const auto* fixed = std::get_if<MinMaxReactiveLimits>(&limits)) {
    if (fixed->maximum_reactive_power_mvar < fixed->minimum_reactive_power_mvar) {
      return core::str_cat(label, " has minQ greater than maxQ");
    }
    return ReactiveRange{fixed->minimum_reactive_power_mvar, fixed->maximum_reactive_power_mvar};
  }
  const auto& curve = std::get<ReactiveCapabilityCurve>(limits);
  if (curve.points.size() < 2) return core::str_cat(label, " reactiveCapabilityCurve has fewer than two points");
  if (!std::isfinite(active_power_mw)) {
    return core::str_cat(label, " reactiveCapabilityCurve cannot be evaluated at a nonfinite active power");
  }

  std::vector<const ReactiveCapabilityCurvePoint*> points;
  points.reserve(curve.points.size());
  for (const auto& point : curve.points) points.push_back(&point);
  // A total order keeps the sort well defined even for points holding a not-a-number.
  std::stable_sort(points.begin(), points.end(), [](const auto* a, const auto* b) {
    return std::strong_order(a->active_power_mw, b->active_power_mw) < 0;
  });
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i - 1]->active_power_mw == points[i]->active_power_mw) {
      return core::str_cat(label, " reactiveCapabilityCurve has duplicate active power points");
    }
  }

  const auto& first = *points.front();
  const auto& last = *points.back();
  if (active_power_mw <= first.active_power_mw) {
    return ReactiveRange{first.minimum_reactive_power_mvar, first.maximum_reactive_power_mvar};
  }
  if (active_power_mw >= last.active_power_mw) {
    return ReactiveRange{last.minimum_reactive_power_mvar, last.maximum_reactive_power_mvar};
  }
  // The first point at or above the given power; the one before it lies below.
  std::size_t upper = 1;
  while (upper + 1 < points.size() && !(points[upper]->active_power_mw >= active_power_mw)) ++upper;
  const auto& a = *points[upper - 1];
  const auto& b = *points[upper];
  const double t = (active_power_mw - a.active_power_mw) / (b.active_power_mw - a.active_power_mw);
  double minimum = t * (b.minimum_reactive_power_mvar - a.minimum_reactive_power_mvar) + a.minimum_reactive_power_mvar;
  double maximum = t * (b.maximum_reactive_power_mvar - a.maximum_reactive_power_mvar) + a.maximum_reactive_power_mvar;
  if (!(maximum >= minimum)) minimum = maximum = (minimum + maximum) * 0.5;
  return ReactiveRange{minimum, maximum};
}

}  // namespace kelvane::tx
