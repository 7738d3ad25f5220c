// Numeric constants the format readers and writers share: angle conversions, the double
// precision machine epsilon, sqrt(3) for three-phase quantities, and bounds of exact conversion.
#pragma once

#include <limits>
#include <string_view>

namespace kelvane::tx {

inline constexpr double k_degrees_per_radian = 57.29577951308232;  // 180 / pi
inline constexpr double k_radians_per_degree = 0.017453292519943295;  // pi / 180
inline constexpr double k_two_pi = 6.283185307179586;
inline constexpr double k_sqrt3 = 1.7320508075688772;
inline constexpr double k_epsilon = std::numeric_limits<double>::epsilon();
inline constexpr double k_infinity = std::numeric_limits<double>::infinity();
// 2^63: the first double past the int64 range.
inline constexpr double k_two_pow_63 = 9223372036854775808.0;
// The UTF-8 byte order mark.
inline constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

static_assert(k_epsilon == 2.220446049250313e-16);

}  // namespace kelvane::tx
