// The series builder both network kinds share: the quantity table over the network's layouts,
// then one point per time point.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "prob/operating/mod.h"

namespace kelvane::prob {

// The table of `build_quantity_table` over the network's layouts (`layout(network, quantity)`),
// then `points_over_table`: the first failure ends the build.
template <class Network, class Layout>
core::Result<TimeSeries<OperatingPoint<Network>>> build_operating_point_series(
    std::vector<tx::TimePoint> time_points, std::vector<QuantityInput> quantities, const Network& network,
    Layout&& layout) {
  KEL_ASSIGN_OR_RETURN(std::shared_ptr<QuantityTable> table,
                       build_quantity_table(time_points.size(), std::move(quantities),
                                            [&](std::string_view quantity) { return layout(network, quantity); }));
  return points_over_table(std::move(time_points), network, std::move(table));
}

}  // namespace kelvane::prob
