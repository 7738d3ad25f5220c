// The balanced network a balanced operating point states.
#pragma once

#include "prob/operating/balanced.h"
#include "tx/network/balanced_network.h"

namespace kelvane::facade {

// The point's network with the point's quantities written into a copy (`apply_operating_point`
// with the label "network"); its findings are dropped. The point is never changed; never fails.
tx::BalancedNetwork operating_point_network(const prob::BalancedOperatingPoint& point);

}  // namespace kelvane::facade
