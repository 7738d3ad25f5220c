/*
 * Checks the balanced-network side of operating points: naming the elements behind each quantity,
 * building a series of points, moving a point onto an edited network, and summing power per bus. A
 * layout gives each element an identity and a position, and a column stores its values row by row
 * in that order. The points of a series share one table and differ in their row. Rebasing depends
 * on the same identities, so it must refuse an edit that would make a stored value belong to
 * another element.
 */
#include "prob/operating/balanced.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prob/support/time_points.h"
#include "support/test_support.h"
#include "tx/network/uids.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::prob {
namespace {

namespace fx = tx::fixtures;
using fixtures::time_points;

// Buses 1, 2 and 14; two loads and two generators without uids; one branch with a uid.
tx::BalancedNetwork small_network() {
  tx::BalancedNetwork network = fx::network_of({1, 2, 14}, {{1, 2}, {2, 14}});
  // Only the second branch gets a uid, so the branch identities mix both forms: `branches:0` and
  // `line-b`. The number in a fallback identity is the position in the collection.
  tx::branches_mut(network)[1].uid = "line-b";
  tx::loads_mut(network) = {fx::load(2, 4.0), fx::load(14, 1.0)};
  tx::generators_mut(network) = {fx::generator(1), fx::generator(2)};
  return network;
}

TEST(BalancedLayout, IdentitiesPerCollection) {
  const tx::BalancedNetwork network = small_network();
  struct Case {
    std::string_view quantity;
    std::vector<std::string> identities;
  };
  // Buses are identified by their id, the other collections by uid or by collection name and
  // position. switch_closed is a valid quantity with nothing to list here, so its layout is empty
  // and not an error.
  const Case cases[] = {
      {"bus_voltage_magnitude", {"1", "2", "14"}},
      {"bus_reactive_injection", {"1", "2", "14"}},
      {"load_active_power", {"loads:0", "loads:1"}},
      {"generator_voltage_setpoint", {"generators:0", "generators:1"}},
      {"generator_in_service", {"generators:0", "generators:1"}},
      {"branch_tap_ratio", {"branches:0", "line-b"}},
      {"branch_in_service", {"branches:0", "line-b"}},
      {"switch_closed", {}},
  };
  for (const Case& test : cases) {
    ASSERT_OK_AND_ASSIGN(IdentityLayout layout, build_balanced_identity_layout(network, test.quantity));
    EXPECT_EQ(layout.identities, test.identities) << test.quantity;
    // position_of must be the inverse of the identity list, because values are found by that
    // position.
    for (std::size_t i = 0; i < layout.identities.size(); ++i) EXPECT_EQ(layout.position_of(layout.identities[i]), i);
  }
  // An unknown quantity name throws, whereas bad network data comes back as an error result.
  EXPECT_THROW((void)build_balanced_identity_layout(network, "bus_voltage"), std::invalid_argument);
}

TEST(BalancedLayout, DuplicateIdentitiesFailOnlyTheirQuantities) {
  tx::BalancedNetwork network = small_network();
  tx::loads_mut(network)[0].uid = "loads:1";  // equals the fallback identity of the second load
  // The bus ids become 1, 2, 2. Generator identities do not depend on them, so the generator
  // layout below still builds.
  tx::buses_mut(network)[2].id = 2;
  ASSERT_ERROR("BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "load_reactive_power: duplicate element identity `loads:1`",
               build_balanced_identity_layout(network, "load_reactive_power"));
  ASSERT_ERROR("BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "bus_voltage_angle: duplicate element identity `2`",
               build_balanced_identity_layout(network, "bus_voltage_angle"));
  EXPECT_OK(build_balanced_identity_layout(network, "generator_active_power"));
}

TEST(BalancedSeries, BuildsPointsSharingOneTable) {
  const tx::BalancedNetwork network = small_network();
  // Values are given point after point: six angles for three buses make the rows {1, 2, 3} and {4,
  // 5, 6}, and four flags for two branches make {true, false} and {false, true}.
  ASSERT_OK_AND_ASSIGN(BalancedOperatingPointSeries series,
                       build_balanced_operating_point_series(BalancedOperatingPointSeriesBuilder{time_points(2), {}, network}
                                                                 .bus_voltage_angle({1, 2, 3, 4, 5, 6})
                                                                 .branch_in_service({true, false, false, true})));
  ASSERT_EQ(series.values->size(), 2u);
  EXPECT_EQ(series.time_points->at(1).label, "t1");
  for (std::size_t row = 0; row < 2; ++row) {
    const BalancedOperatingPoint& point = series.values->at(row);
    EXPECT_EQ(point.row, row);
    // Compares pointers: the points must refer to the very same table, not to equal copies.
    EXPECT_EQ(point.table, series.values->at(0).table);
    EXPECT_TRUE(point.network.shares_body_with(network));
    const auto angles = quantity_values_at(point, BalancedQuantity::bus_voltage_angle);
    ASSERT_TRUE(angles.has_value());
    // The expected row starts at 3 * row + 1, so row 1 gives 4, 5, 6.
    EXPECT_EQ(std::vector<double>(angles->values.begin(), angles->values.end()),
              (std::vector<double>{3.0 * row + 1, 3.0 * row + 2, 3.0 * row + 3}));
    const auto status = quantity_values_at(point, BalancedStatusQuantity::branch_in_service);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->values[0], row == 0 ? 1.0 : 0.0);
    // A quantity that was not supplied yields no view at all, which differs from a view of zeros.
    EXPECT_EQ(quantity_values_at(point, BalancedQuantity::load_active_power), std::nullopt);
    EXPECT_EQ(quantity_values_at(point, BalancedStatusQuantity::switch_closed), std::nullopt);
  }
}

TEST(BalancedSeries, ChecksInOrder) {
  struct Case {
    const char* name;
    std::size_t points;
    std::vector<QuantityInput> inputs;
    const char* code;
    const char* message;
  };
  // The cases fix which check wins. With zero points the lone angle would also have the wrong
  // count, yet the missing time point is reported. A quantity given twice is reported as such only
  // if its values have the right shape; when the second list is malformed, the shape message comes
  // first. Zero elements need zero values for three points as much as for one.
  const Case cases[] = {
      {"no time point", 0, {{"bus_voltage_angle", {1}}}, "BUILD.OPERATING_POINT.SHAPE_MISMATCH",
       "an operating point series needs at least one time point"},
      {"short column", 1, {{"load_active_power", {1}}}, "BUILD.OPERATING_POINT.SHAPE_MISMATCH",
       "load_active_power: 1 values supplied; 1 points by 2 elements needs 2"},
      {"twice, both well formed", 1, {{"switch_closed", {}}, {"switch_closed", {}}},
       "BUILD.OPERATING_POINT.SHAPE_MISMATCH", "switch_closed was supplied twice"},
      {"repeated and malformed reports its shape", 1, {{"switch_closed", {}}, {"switch_closed", {1.0}}},
       "BUILD.OPERATING_POINT.SHAPE_MISMATCH", "switch_closed: 1 values supplied; 1 points by 0 elements needs 0"},
      {"width zero accepts an empty list for many points", 3, {{"switch_closed", {}}}, nullptr, nullptr},
      {"no quantity", 1, {}, nullptr, nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto series = build_balanced_operating_point_series(
        BalancedOperatingPointSeriesBuilder{time_points(test.points), test.inputs, small_network()});
    // A null code marks a case that must build.
    if (test.code == nullptr) {
      ASSERT_OK(series);
      EXPECT_EQ(series->values->front().table->columns.size(), test.inputs.size());
      // The row count comes from the time points, so it holds even when no quantity was supplied
      // and there is no column to take it from.
      EXPECT_EQ(series->values->front().table->rows, test.points);
    } else {
      ASSERT_ERROR(test.code, test.message, series);
    }
  }
  EXPECT_EQ(status_values_to_floats({true, false}), (std::vector<double>{1.0, 0.0}));
}

TEST(BalancedRebase, KeepsThePointOnlyWhenEveryIdentityStays) {
  tx::BalancedNetwork base = small_network();
  // With stored uids, swapping two loads carries their identities along and the change of order
  // shows. Fallback identities depend on position alone and would read the same after the swap.
  tx::assign_missing_uids(base);
  // bus_voltage_magnitude is supplied last, yet the case that changes both buses and loads expects
  // it to be reported first, so the report does not follow the order of supply. The empty
  // switch_closed column matters too: adding a switch must fail against it even though it holds no
  // values.
  ASSERT_OK_AND_ASSIGN(BalancedOperatingPointSeries series,
                       build_balanced_operating_point_series(BalancedOperatingPointSeriesBuilder{time_points(1), {}, base}
                                                                 .switch_closed({})
                                                                 .load_active_power({4, 1})
                                                                 .bus_voltage_magnitude({1, 1, 1})));
  const BalancedOperatingPoint point = series.values->front();
  struct Case {
    const char* name;
    void (*edit)(tx::BalancedNetwork&);
    const char* message;  // nullptr when the rebase succeeds
  };
  const Case cases[] = {
      {"values edited", [](tx::BalancedNetwork& n) { tx::loads_mut(n)[0].p = 99; tx::buses_mut(n)[0].vm = 1.05; },
       nullptr},
      {"loads reordered", [](tx::BalancedNetwork& n) { std::swap(tx::loads_mut(n)[0], tx::loads_mut(n)[1]); },
       "load_active_power: edited network changes the initial point's element identity order"},
      {"load added", [](tx::BalancedNetwork& n) { tx::loads_mut(n).push_back(fx::load(1)); },
       "load_active_power: edited network changes the initial point's element identity order"},
      // Both the bus and the load columns differ: the bus quantity comes first in catalogue order.
      {"bus removed and load added",
       [](tx::BalancedNetwork& n) { tx::buses_mut(n).pop_back(); tx::loads_mut(n).push_back(fx::load(1)); },
       "bus_voltage_magnitude: edited network changes the initial point's element identity order"},
      {"switch added", [](tx::BalancedNetwork& n) { tx::switches_mut(n).emplace_back(); },
       "switch_closed: edited network changes the initial point's element identity order"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case edits its own copy, so one case's edit does not carry over into the next.
    tx::BalancedNetwork edited = base;
    test.edit(edited);
    auto rebased = rebase_balanced_operating_point(point, edited);
    if (test.message == nullptr) {
      ASSERT_OK(rebased);
      EXPECT_TRUE(rebased->network.shares_body_with(edited));
      // Rebasing replaces the network and keeps the table itself, without copying the values.
      EXPECT_EQ(rebased->table, point.table);
      // The edit set this load's p to 99, but the point still answers 4.0: its values stay those
      // of the series, not those of the edited network.
      EXPECT_EQ(quantity_value_of(*rebased->table->column("load_active_power"), 0, *base->loads[0].uid), 4.0);
    } else {
      ASSERT_ERROR("BUILD.OPERATING_POINT.SHAPE_MISMATCH", test.message, rebased);
    }
  }
}

TEST(BalancedRebase, ComparesAfterCompletingIdentities) {
  // Points are built on completed networks; an edited network without uids is completed the same way.
  tx::BalancedNetwork completed = small_network();
  tx::assign_missing_uids(completed);
  ASSERT_OK_AND_ASSIGN(BalancedOperatingPointSeries series,
                       build_balanced_operating_point_series(
                           BalancedOperatingPointSeriesBuilder{time_points(1), {}, completed}.load_active_power({4, 1})));
  const tx::BalancedNetwork edited = small_network();
  ASSERT_OK_AND_ASSIGN(BalancedOperatingPoint rebased, rebase_balanced_operating_point(series.values->front(), edited));
  EXPECT_TRUE(rebased.network.shares_body_with(edited));
  // Completing the identities is done for the comparison only. The caller's network still has no
  // uid, and the rebased point shares that same body.
  EXPECT_FALSE(edited->loads[0].uid.has_value());
}

TEST(BusNetInjections, SumsInServiceElementsPerBus) {
  tx::BalancedNetwork network = fx::network_of({1, 2});
  auto& generators = tx::generators_mut(network);
  // The generator at bus 7 has no bus in this network. Its 1000 must be left out of the sums and
  // must not add an entry to the result.
  generators = {fx::generator(1), fx::generator(2, 100.0, false), fx::generator(7)};
  generators[0].pg = 10;
  generators[0].qg = 3;
  generators[1].pg = 50;
  generators[2].pg = 1000;
  tx::loads_mut(network) = {fx::load(1, 4.0, 1.0), fx::load(2, 8.0, 2.0, false)};
  const auto [active, reactive] = bus_net_injections(network);
  // Generation minus load at bus 1: 10 - 4 = 6 active and 3 - 1 = 2 reactive. Both elements at bus
  // 2 are out of service, so it keeps a zero entry.
  EXPECT_EQ(active, (std::vector<double>{6.0, 0.0}));
  EXPECT_EQ(reactive, (std::vector<double>{2.0, 0.0}));
}

}  // namespace
}  // namespace kelvane::prob
