// The network of a balanced operating point.
#include "facade/transform/operating_point_network.h"

#include <utility>

#include "facade/write/emit.h"

namespace kelvane::facade {

tx::BalancedNetwork operating_point_network(const prob::BalancedOperatingPoint& point) {
  // The one finding (net bus injections have no place in the network) is not the caller's concern.
  return std::move(apply_operating_point(point, "network").network);
}

}  // namespace kelvane::facade
