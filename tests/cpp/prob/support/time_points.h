// Time axes for the operating-point tests: "t0", "t1", ... without durations.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tx/format/mod/time_point.h"

namespace kelvane::prob::fixtures {

inline std::vector<tx::TimePoint> time_points(std::size_t count) {
  std::vector<tx::TimePoint> points;
  for (std::size_t i = 0; i < count; ++i) points.push_back(tx::TimePoint{"t" + std::to_string(i), {}});
  return points;
}

}  // namespace kelvane::prob::fixtures
