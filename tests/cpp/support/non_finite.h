// The non-finite values the tests write into cases and expect back.
#pragma once

#include <limits>

namespace kelvane::testing {

inline constexpr double k_inf = std::numeric_limits<double>::infinity();
inline constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

}  // namespace kelvane::testing
