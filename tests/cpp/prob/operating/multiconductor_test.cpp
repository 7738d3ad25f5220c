/*
 * Checks operating points over multiconductor networks, where most values belong to a terminal and
 * not to a whole device. Layouts name them `bus/terminal` or `device/terminal`, while switches,
 * capacitors and transformers go by name alone. point_of builds a one-row table directly for the
 * view and rebase tests; the series tests go through the builder and its checks. A rebase rebuilds
 * the layouts of the quantities the point holds and succeeds only if identities and order are the
 * same. The networks are built from feeder tables, mostly after an edit.
 */
#include "prob/operating/multiconductor.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "prob/support/multiconductor_fixtures.h"
#include "prob/support/time_points.h"
#include "support/test_support.h"

namespace kelvane::prob {
namespace {

namespace mx = mc_fixtures;
using fixtures::time_points;

// Adds what the layout test needs to the plain feeder: a load with no connections, transformers
// with two and three windings, and a capacitor. The feeder's own loads, generator and switch stay
// in place.
dist::MulticonductorNetworkTables with_devices() {
  dist::MulticonductorNetworkTables tables = mx::feeder_tables();
  tables.loads.push_back(mx::load("idle", "b", {}));
  dist::DistTransformer two;
  two.name = "t2";
  two.windings.resize(2);
  dist::DistTransformer three;
  three.name = "t3";
  three.windings.resize(3);
  tables.transformers = {two, three};
  dist::DistCapacitor capacitor;
  capacitor.name = "cap1";
  tables.capacitors = {capacitor};
  return tables;
}

// A point of one row over the network holding the given columns.
MulticonductorOperatingPoint point_of(const dist::MulticonductorNetwork& network,
                                      const std::vector<std::pair<std::string, std::vector<double>>>& columns) {
  auto table = std::make_shared<QuantityTable>();
  // Must agree with the point count of 1 given to build_dense_column below; with one row, each
  // list needs exactly one value per identity of its quantity.
  table->rows = 1;
  for (const auto& [name, values] : columns) {
    auto layout = build_multiconductor_identity_layout(network, name);
    EXPECT_TRUE(layout.ok());
    auto column = build_dense_column(name, std::move(layout).value(), 1, values);
    EXPECT_TRUE(column.ok());
    table->columns.emplace(name, std::move(column).value());
  }
  // Row 0 is the table's only row.
  return MulticonductorOperatingPoint{network, table, 0};
}

TEST(MulticonductorLayout, IdentitiesPerQuantity) {
  const dist::MulticonductorNetwork network(with_devices());
  struct Case {
    std::string_view quantity;
    std::vector<std::string> identities;
  };
  // Bus s lists four terminals, b three and c one, so the terminal quantities have eight
  // identities in bus order. Positions run through that list: `b/1` is 4 and `c/1` is 7.
  const Case cases[] = {
      {"terminal_voltage_magnitude", {"s/1", "s/2", "s/3", "s/4", "b/1", "b/2", "b/3", "c/1"}},
      {"terminal_voltage_angle", {"s/1", "s/2", "s/3", "s/4", "b/1", "b/2", "b/3", "c/1"}},
      // A load without connections contributes nothing.
      {"load_active_power", {"ld1/1", "ld1/2", "ld1/3", "ld2/1"}},
      {"load_reactive_power", {"ld1/1", "ld1/2", "ld1/3", "ld2/1"}},
      {"generator_active_power", {"g1/1", "g1/2"}},
      {"generator_reactive_power", {"g1/1", "g1/2"}},
      // One identity per transformer whatever its windings.
      {"transformer_tap", {"t2", "t3"}},
      {"capacitor_steps", {"cap1"}},
      {"switch_closed", {"sw1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quantity);
    ASSERT_OK_AND_ASSIGN(IdentityLayout layout, build_multiconductor_identity_layout(network, c.quantity));
    EXPECT_EQ(layout.identities, c.identities);
    for (std::size_t i = 0; i < c.identities.size(); ++i) EXPECT_EQ(layout.position_of(c.identities[i]), i);
    EXPECT_TRUE(is_multiconductor_quantity(c.quantity));
  }
  EXPECT_EQ(quantity_name(MulticonductorQuantity::capacitor_steps), "capacitor_steps");
  // A name from the balanced catalogue is not accepted here: the query answers false, and building
  // a layout for it throws.
  EXPECT_FALSE(is_multiconductor_quantity("bus_voltage_magnitude"));
  EXPECT_THROW((void)build_multiconductor_identity_layout(network, "bus_voltage_magnitude"), std::invalid_argument);
}

TEST(MulticonductorLayout, EmptyCollectionsAndDuplicates) {
  dist::MulticonductorNetworkTables tables = mx::feeder_tables();
  tables.switches.clear();
  ASSERT_OK_AND_ASSIGN(IdentityLayout empty,
                       build_multiconductor_identity_layout(dist::MulticonductorNetwork(tables), "switch_closed"));
  // Without switches the layout is valid and empty, not an error.
  EXPECT_EQ(empty.width(), 0u);

  // Both switches are called `sw`. Switch identities hold the name alone, so the different buses
  // they join do not tell them apart.
  tables.switches = {mx::switch_between("sw", "s", "b"), mx::switch_between("sw", "b", "c")};
  tables.buses[1].terminals.push_back("2");  // terminal "2" listed twice on bus b
  const dist::MulticonductorNetwork network(tables);
  struct Case {
    std::string_view quantity;
    std::string message;  // empty: builds
  };
  // Each quantity is judged on its own collection: the doubled switch name and bus terminal do not
  // stop the load layout, and transformer_tap builds because the feeder has no transformers to
  // clash.
  const Case cases[] = {
      {"switch_closed", "switch_closed: duplicate element identity `sw`"},
      {"terminal_voltage_angle", "terminal_voltage_angle: duplicate element identity `b/2`"},
      {"load_active_power", ""},
      {"transformer_tap", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quantity);
    auto layout = build_multiconductor_identity_layout(network, c.quantity);
    if (c.message.empty()) {
      EXPECT_TRUE(layout.ok());
      continue;
    }
    ASSERT_FALSE(layout.ok());
    EXPECT_EQ(kelvane::testing::first_code(layout.error()), "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN");
    EXPECT_EQ(kelvane::testing::first_message(layout.error()), c.message);
  }
}

TEST(MulticonductorPoint, RowViewsByKind) {
  const dist::MulticonductorNetwork network = mx::feeder();
  // Four values for the four load connections: ld1/1, ld1/2, ld1/3 and ld2/1.
  const MulticonductorOperatingPoint point = point_of(network, {{"load_active_power", {1, 2, 3, 4}}});
  auto view = quantity_values_at(point, MulticonductorQuantity::load_active_power);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(std::vector<double>(view->values.begin(), view->values.end()), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_FALSE(quantity_values_at(point, MulticonductorQuantity::load_reactive_power).has_value());
  // A point with a null table answers like one that lacks the quantity and must not dereference
  // the pointer.
  EXPECT_FALSE(quantity_values_at(MulticonductorOperatingPoint{network, nullptr, 0},
                                  MulticonductorQuantity::terminal_voltage_angle)
                   .has_value());
}

TEST(MulticonductorPoint, RebaseKeepsValuesOrFailsOnIdentityOrder) {
  const dist::MulticonductorNetwork network = mx::feeder();
  // The last voltage is -0.0 so that the bit comparison below can tell whether the values were
  // carried over untouched.
  const MulticonductorOperatingPoint point =
      point_of(network, {{"terminal_voltage_magnitude", {1, 2, 3, 4, 5, 6, 7, -0.0}},
                         {"generator_active_power", {10, 20}},
                         {"switch_closed", {1}}});
  struct Case {
    std::string name;
    void (*edit)(dist::MulticonductorNetworkTables&);
    std::string failing;  // empty: the rebase succeeds
  };
  // Swapping buses b and c keeps the same set of identities but moves `c/1` ahead of `b/1`. That
  // has to fail, because columns are read by position and would give one bus the other's voltage.
  // Added and removed terminals or switches change the list itself. Changing powers, costs or the
  // open flag leaves the identities alone, so the point is kept.
  const Case cases[] = {
      {"unchanged identities, other members changed",
       [](dist::MulticonductorNetworkTables& t) {
         t.loads[0].p_nom = {9, 9, 9};
         t.switches[0].open = true;
         t.generators[0].cost = std::vector<double>{1.0};
       },
       ""},
      {"buses reordered", [](dist::MulticonductorNetworkTables& t) { std::swap(t.buses[1], t.buses[2]); },
       "terminal_voltage_magnitude"},
      {"terminal added", [](dist::MulticonductorNetworkTables& t) { t.buses[2].terminals.push_back("2"); },
       "terminal_voltage_magnitude"},
      {"generator connection removed",
       [](dist::MulticonductorNetworkTables& t) { t.generators[0].terminal_map.edit().pop_back(); },
       "generator_active_power"},
      {"switch added", [](dist::MulticonductorNetworkTables& t) { t.switches.push_back(mx::switch_between("sw2", "b", "c")); },
       "switch_closed"},
      // Quantities the point does not hold are not compared.
      {"load added", [](dist::MulticonductorNetworkTables& t) { t.loads.push_back(mx::load("ld3", "c", {"1"})); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh tables for each case, so that edits do not add up.
    dist::MulticonductorNetworkTables tables = mx::feeder_tables();
    c.edit(tables);
    const dist::MulticonductorNetwork edited(tables);
    auto rebased = rebase_multiconductor_operating_point(point, edited);
    if (c.failing.empty()) {
      ASSERT_TRUE(rebased.ok()) << kelvane::testing::describe_error(rebased.error());
      EXPECT_TRUE(rebased->network.shares_record_with(edited));
      // The rebased point refers to the same table and the same row; only its network is new.
      EXPECT_EQ(rebased->table, point.table);
      EXPECT_EQ(rebased->row, 0u);
      const auto* column = rebased->table->column("terminal_voltage_magnitude");
      // Compared by bits because -0.0 == 0.0 would hide a lost sign.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(column->values[7]), std::bit_cast<std::uint64_t>(-0.0));
      continue;
    }
    ASSERT_FALSE(rebased.ok());
    EXPECT_EQ(kelvane::testing::first_code(rebased.error()), "BUILD.OPERATING_POINT.SHAPE_MISMATCH");
    // The wording says `component` where the balanced rebase says `element`, so the two texts
    // cannot be swapped.
    EXPECT_EQ(kelvane::testing::first_message(rebased.error()),
              c.failing + ": edited network changes the initial point's component identity order");
  }
}

// The shared algorithm over the multiconductor layouts: terminal identities, switches by name.
TEST(MulticonductorSeries, BuildsPointsOverTheMulticonductorLayouts) {
  const dist::MulticonductorNetwork network = mx::feeder();
  // Two points by two generator connections give the rows {1, 2} and {3, 4}; the one switch is
  // closed at the first point and open at the second.
  ASSERT_OK_AND_ASSIGN(
      MulticonductorOperatingPointSeries series,
      build_multiconductor_operating_point_series(MulticonductorOperatingPointSeriesBuilder{time_points(2), {}, network}
                                                      .generator_active_power({1, 2, 3, 4})
                                                      .switch_closed({true, false})));
  ASSERT_EQ(series.values->size(), 2u);
  const MulticonductorOperatingPoint& last = series.values->back();
  EXPECT_EQ(last.row, 1u);
  // The first and last points hold the same table and are told apart by their row.
  EXPECT_EQ(last.table, series.values->front().table);
  EXPECT_TRUE(last.network.shares_record_with(network));
  const auto powers = quantity_values_at(last, MulticonductorQuantity::generator_active_power);
  ASSERT_TRUE(powers.has_value());
  EXPECT_EQ(powers->column->layout.identities, (std::vector<std::string>{"g1/1", "g1/2"}));
  EXPECT_EQ(std::vector<double>(powers->values.begin(), powers->values.end()), (std::vector<double>{3, 4}));
  // quantity_value takes the row as an argument, so one table answers for both points.
  EXPECT_EQ(quantity_value(*last.table, 0, "switch_closed", "sw1"), 1.0);
  EXPECT_EQ(quantity_value(*last.table, 1, "switch_closed", "sw1"), 0.0);
  EXPECT_EQ(quantity_values_at(last, MulticonductorQuantity::load_active_power), std::nullopt);
}

// The checks are the balanced builder's, over the multiconductor layouts.
TEST(MulticonductorSeries, RefusesInTheSharedOrder) {
  dist::MulticonductorNetworkTables tables = mx::feeder_tables();
  tables.loads.push_back(mx::load("ld1", "c", {"1"}));  // ld1/1 twice
  const dist::MulticonductorNetwork network(tables);
  // The first two cases each break two rules. With zero points, the missing time point is reported
  // before the doubled `ld1/1`. In the second, the empty load list is also too short for five
  // connections, yet the duplicate identity comes first, since the needed count depends on a valid
  // layout. The voltage case needs 2 * 8 = 16 values. Three points by no transformers need none,
  // so one value is already too many.
  const std::tuple<std::size_t, std::vector<QuantityInput>, std::string_view, std::string_view> refusals[] = {
      {0, {{"load_active_power", {}}}, "BUILD.OPERATING_POINT.SHAPE_MISMATCH",
       "an operating point series needs at least one time point"},
      {1, {{"switch_closed", {1}}, {"load_active_power", {}}}, "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN",
       "load_active_power: duplicate element identity `ld1/1`"},
      {2, {{"terminal_voltage_angle", {1, 2, 3}}}, "BUILD.OPERATING_POINT.SHAPE_MISMATCH",
       "terminal_voltage_angle: 3 values supplied; 2 points by 8 elements needs 16"},
      {1, {{"switch_closed", {1}}, {"switch_closed", {1}}}, "BUILD.OPERATING_POINT.SHAPE_MISMATCH",
       "switch_closed was supplied twice"},
      {3, {{"transformer_tap", {1}}}, "BUILD.OPERATING_POINT.SHAPE_MISMATCH",
       "transformer_tap: 1 values supplied; 3 points by 0 elements needs 0"},
  };
  for (const auto& [points, inputs, code, message] : refusals) {
    SCOPED_TRACE(message);
    ASSERT_ERROR(code, message,
                 build_multiconductor_operating_point_series(
                     MulticonductorOperatingPointSeriesBuilder{time_points(points), inputs, network}));
  }
  // A quantity over no element takes an empty list for any number of points.
  ASSERT_OK_AND_ASSIGN(MulticonductorOperatingPointSeries empty,
                       build_multiconductor_operating_point_series(
                           MulticonductorOperatingPointSeriesBuilder{time_points(3), {}, network}.capacitor_steps({})));
  EXPECT_EQ(empty.values->size(), 3u);
  // The empty column is still stored in the table, so a quantity supplied over no elements can be
  // told from one that was not supplied.
  EXPECT_EQ(empty.values->front().table->column("capacitor_steps")->layout.width(), 0u);
}

}  // namespace
}  // namespace kelvane::prob
