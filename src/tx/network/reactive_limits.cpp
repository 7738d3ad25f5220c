#include "tx/network/reactive_limits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <span>
#include <vector>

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

  // The points in order of active power, ties in the order given. A total order keeps the sort well
  // defined even for points holding a not-a-number. A curve of a few points is sorted by insertion
  // in room on the stack; a longer one in a list of its own.
  using Point = const ReactiveCapabilityCurvePoint*;
  const auto before = [](Point a, Point b) { return std::strong_order(a->active_power_mw, b->active_power_mw) < 0; };
  constexpr std::size_t k_inline_points = 16;
  std::array<Point, k_inline_points> inline_points;
  std::vector<Point> listed_points;
  const std::size_t count = curve.points.size();
  Point* sorted = inline_points.data();
  if (count > k_inline_points) {
    listed_points.resize(count);
    sorted = listed_points.data();
  }
  for (std::size_t i = 0; i < count; ++i) sorted[i] = &curve.points[i];
  if (count > k_inline_points) {
    std::stable_sort(sorted, sorted + count, before);
  } else {
    for (std::size_t i = 1; i < count; ++i) {
      const Point moving = sorted[i];
      std::size_t at = i;
      for (; at > 0 && before(moving, sorted[at - 1]); --at) sorted[at] = sorted[at - 1];
      sorted[at] = moving;
    }
  }
  const std::span<const Point> points{sorted, count};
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
