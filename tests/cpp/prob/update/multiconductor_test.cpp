/*
 * Applies batches of updates to a multiconductor network, to an operating point over such a
 * network, and to problem instances built from one. Copies of a network share one record until an
 * edit detaches them, and the tests use this to see whether a refused batch touched anything.
 * Network updates write the network itself, while point updates write one row of a quantity table
 * and leave the network alone. Instance updates also renew the lists derived from the network.
 * Most tests apply several batches in turn to the same object, so later expectations rest on
 * earlier edits.
 */
#include "prob/update/multiconductor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "prob/support/multiconductor_fixtures.h"
#include "prob/update/frames.h"
#include "support/non_finite.h"
#include "support/test_support.h"

namespace kelvane::prob {
namespace {

namespace mx = mc_fixtures;
using UpdateMulticonductorOp = OperatingPointUpdate;
using kelvane::testing::k_inf;

ComponentId update_multiconductor_id(const char* type, const char* local) { return *core::new_component_id(type, local); }

// The unit is stored beside the value without conversion, so a test can check that the update
// itself converts to watts.
UpdateMulticonductorOp update_multiconductor_load_p(const char* load, double value, std::optional<std::string> terminal,
          ActivePowerUnit unit = ActivePowerUnit::watts) {
  return UpdateMulticonductorOp{UpdateMulticonductorOp::LoadActivePower{update_multiconductor_id("load", load), std::move(terminal), {value, unit}}};
}
UpdateMulticonductorOp switch_closed(const char* element, bool closed) { return UpdateMulticonductorOp{UpdateMulticonductorOp::SwitchClosed{update_multiconductor_id("switch", element), closed}}; }

// The feeder with a line L1 from s to b (from-terminals 1, 2, 3, no s_max) and a second switch
// parallel to sw1.
dist::MulticonductorNetworkTables feeder_with_line() {
  // The line joins s and b beside sw1, so opening sw1 alone leaves the islands as they are,
  // whereas c hangs on sw2 alone.
  dist::MulticonductorNetworkTables tables = mx::feeder_tables();
  dist::DistLine line;
  line.name = "L1";
  line.bus_from = "s";
  line.bus_to = "b";
  line.terminal_map_from = {"1", "2", "3"};
  line.terminal_map_to = {"1", "2", "3"};
  tables.lines = {line};
  tables.switches.push_back(mx::switch_between("sw2", "b", "c"));
  return tables;
}

// Several rows carry two faults, and the expected code shows which is found first. The order is
// field support, a named terminal, the value, the component type, the component lookup, and last
// the terminal lookup.
TEST(MulticonductorUpdates, RefusalsInTheirOrder) {
  struct Row {
    const char* name;
    UpdateMulticonductorOp update;
    const char* code;
    const char* message;
  };
  // In the overflow row 1e303 megawatts is a finite number, but times 1e6 it passes the largest
  // double, about 1.8e308. The finite check must therefore see the value in watts.
  const Row rows[] = {
      {"refused field before the lookup", UpdateMulticonductorOp{UpdateMulticonductorOp::GeneratorVoltageMagnitude{update_multiconductor_id("generator", "nope"), 1.0}},
       "VALIDATE.UPDATE.FIELD_UNSUPPORTED", "MulticonductorNetwork does not define a generator voltage setpoint"},
      {"tap", UpdateMulticonductorOp{UpdateMulticonductorOp::TransformerTapRatio{update_multiconductor_id("transformer", "t"), 1.0}}, "VALIDATE.UPDATE.FIELD_UNSUPPORTED",
       "MulticonductorNetwork does not define one transformer tap ratio without a winding number"},
      {"no terminal even with NaN", update_multiconductor_load_p("ld1", std::nan(""), std::nullopt), "VALIDATE.UPDATE.TERMINAL_UNKNOWN",
       "a conductor resolved load active power update must name a terminal"},
      {"value before type", UpdateMulticonductorOp{UpdateMulticonductorOp::LoadActivePower{update_multiconductor_id("generator", "ld1"), "1", {std::nan("")}}},
       "VALIDATE.UPDATE.VALUE_INVALID", "active power must be finite"},
      {"overflow in watts", update_multiconductor_load_p("ld1", 1e303, "1", ActivePowerUnit::megawatts), "VALIDATE.UPDATE.VALUE_INVALID",
       "active power must be finite"},
      {"type", UpdateMulticonductorOp{UpdateMulticonductorOp::LoadActivePower{update_multiconductor_id("generator", "ld1"), "1", {1.0}}}, "VALIDATE.UPDATE.COMPONENT_TYPE",
       "generator/ld1 has component type `generator`; this field requires `load`"},
      {"unknown", update_multiconductor_load_p("ld9", 1.0, "1"), "VALIDATE.UPDATE.COMPONENT_UNKNOWN",
       "the target contains no component `load/ld9`"},
      {"terminal", update_multiconductor_load_p("ld1", 1.0, "4"), "VALIDATE.UPDATE.TERMINAL_UNKNOWN", "load/ld1 has no terminal `4`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a new network, so no row can depend on the one before it.
    dist::MulticonductorNetwork network(feeder_with_line());
    const dist::MulticonductorNetwork before = network;
    const std::vector<UpdateMulticonductorOp> batch{row.update};
    ASSERT_ERROR(row.code, row.message, apply_operating_point_updates_to_multiconductor_network(network, batch));
    // Sharing is lost once the network is detached for writing, so this is stricter than comparing
    // values: a refusal must come before the network is opened for editing or leave it unreplaced.
    EXPECT_TRUE(network.shares_record_with(before));
  }
  // Only the terminals that carry values can be addressed.
  dist::MulticonductorNetworkTables short_values = feeder_with_line();
  // The load has three terminals but two values, so terminal 3 exists in the map and is still
  // refused.
  short_values.loads[0].p_nom = {1.0, 2.0};
  dist::MulticonductorNetwork network(short_values);
  const std::vector<UpdateMulticonductorOp> third{update_multiconductor_load_p("ld1", 1.0, "3")};
  ASSERT_ERROR("VALIDATE.UPDATE.TERMINAL_UNKNOWN", "load/ld1 has no terminal `3`",
               apply_operating_point_updates_to_multiconductor_network(network, third));
  // A second copy of ld2 makes its name ambiguous, and the update must refuse instead of picking
  // the first match.
  short_values.loads.push_back(short_values.loads[1]);
  dist::MulticonductorNetwork twice(short_values);
  const std::vector<UpdateMulticonductorOp> ambiguous{update_multiconductor_load_p("ld2", 1.0, "1")};
  ASSERT_ERROR("VALIDATE.UPDATE.COMPONENT_AMBIGUOUS", "the target contains more than one component `load/ld2`",
               apply_operating_point_updates_to_multiconductor_network(twice, ambiguous));
}

TEST(MulticonductorUpdates, PowersSwitchesAndRatings) {
  dist::MulticonductorNetwork network(feeder_with_line());
  const dist::MulticonductorNetwork before = network;
  // Of three assignments only the first changes anything: 2.5 megawatts becomes 2,500,000 watts.
  // Terminal 1 already holds 1000 and sw1 is already closed.
  const std::vector<UpdateMulticonductorOp> batch{update_multiconductor_load_p("ld1", 2.5, "2", ActivePowerUnit::megawatts), update_multiconductor_load_p("ld1", 1000.0, "1"),
                              switch_closed("sw1", true)};
  ASSERT_OK_AND_ASSIGN(UpdateReport report, apply_operating_point_updates_to_multiconductor_network(network, batch));
  EXPECT_EQ(network->loads[0].p_nom, (std::vector<double>{1000.0, 2'500'000.0, 1000.0}));
  // The earlier copy keeps its values because the edit detached the network from the shared
  // record.
  EXPECT_EQ(before->loads[0].p_nom, (std::vector<double>{1000.0, 1000.0, 1000.0}));
  ASSERT_EQ(report.changes.size(), 1u);
  EXPECT_EQ(report.changes[0].terminal, "2");
  EXPECT_FALSE(report.connectivity_changed);

  // The first assignment repeats the present value of 1000, and still counts as the one allowed
  // assignment for that field and terminal.
  const std::vector<UpdateMulticonductorOp> repeat{update_multiconductor_load_p("ld1", 1000.0, "1"), update_multiconductor_load_p("ld1", 5.0, "1")};
  ASSERT_ERROR("VALIDATE.UPDATE.DUPLICATE_FIELD", "the batch assigns load/ld1 LoadActivePower more than once",
               apply_operating_point_updates_to_multiconductor_network(network, repeat));

  // sw2 (b to c) is the only path to c: opening it splits an island.
  const std::vector<UpdateMulticonductorOp> opening{switch_closed("sw2", false)};
  ASSERT_OK_AND_ASSIGN(UpdateReport opened, apply_operating_point_updates_to_multiconductor_network(network, opening));
  EXPECT_TRUE(opened.connectivity_changed);
  // sw1 is parallel to the line: opening it changes nothing in the islands.
  const std::vector<UpdateMulticonductorOp> parallel{switch_closed("sw1", false)};
  // sw2 is still open from the batch before. The flag compares islands before and after this
  // batch, and s and b stay joined through L1.
  ASSERT_OK_AND_ASSIGN(UpdateReport open_parallel,
                       apply_operating_point_updates_to_multiconductor_network(network, parallel));
  EXPECT_EQ(open_parallel.changes.size(), 1u);
  EXPECT_FALSE(open_parallel.connectivity_changed);

  // The component type is a parameter so that a row below can name a branch where a line is
  // required.
  const auto rating = [](const char* type, const char* line, double value, std::optional<std::string> terminal) {
    return NetworkUpdate{update_multiconductor_id(type, line), std::move(terminal), {value, ApparentPowerUnit::volt_amperes}};
  };
  const std::vector<NetworkUpdate> ratings{rating("line", "L1", 0.0, "2")};
  ASSERT_OK_AND_ASSIGN(UpdateReport rated, apply_network_updates_to_multiconductor_network(network, ratings));
  // L1 had no ratings, so a list with one entry per from-terminal is created. Infinity stands for
  // unlimited on the terminals not named, and zero is accepted as a rating.
  EXPECT_EQ(*network->lines[0].s_max, (std::vector<double>{k_inf, 0.0, k_inf}));
  ASSERT_EQ(rated.changes.size(), 1u);
  // The field keeps its branch name in the report although the component must be a line here.
  EXPECT_EQ(rated.changes[0].field, UpdateField::branch_thermal_rating);
  const std::vector<NetworkUpdate> branch{rating("branch", "L1", 1.0, "1")};
  ASSERT_ERROR("VALIDATE.UPDATE.COMPONENT_TYPE", "branch/L1 has component type `branch`; this field requires `line`",
               apply_network_updates_to_multiconductor_network(network, branch));
  // Zero passed above, so the lower limit itself is allowed and only values below it are refused.
  const std::vector<NetworkUpdate> negative{rating("line", "L1", -1.0, "1")};
  ASSERT_ERROR("VALIDATE.UPDATE.VALUE_INVALID", "apparent power rating must be nonnegative",
               apply_network_updates_to_multiconductor_network(network, negative));
  const std::vector<NetworkUpdate> untermed{rating("line", "L1", 1.0, std::nullopt)};
  ASSERT_ERROR("VALIDATE.UPDATE.TERMINAL_UNKNOWN", "a conductor resolved line thermal rating update must name a terminal",
               apply_network_updates_to_multiconductor_network(network, untermed));
  // One rating against three terminals cannot be matched by position, so the batch that succeeded
  // earlier is now refused.
  dist::network_make_mut(network).lines[0].s_max = std::vector<double>{1.0};
  ASSERT_ERROR("BUILD.OPERATING_POINT.SHAPE_MISMATCH",
               "line/L1 has a thermal rating count that differs from its terminal count",
               apply_network_updates_to_multiconductor_network(network, ratings));
}

// A point over the feeder without quantities, two rows, at row 1.
MulticonductorOperatingPoint point_over(dist::MulticonductorNetworkTables tables) {
  // The table has rows but no columns, so the first update of a quantity has to create its column.
  // Using row 1 lets the tests see that row 0 is left alone.
  auto table = std::make_shared<QuantityTable>();
  table->rows = 2;
  return MulticonductorOperatingPoint{dist::MulticonductorNetwork(std::move(tables)), table, 1};
}

TEST(MulticonductorPointUpdates, CreatesMissingQuantitiesFromTheNetwork) {
  dist::MulticonductorNetworkTables tables = mx::feeder_tables();
  tables.loads[0] = mx::load("L1", "b", {"1", "2"});
  // Different defaults for the terminals make a mix-up in the order of the new column visible.
  tables.loads[0].p_nom = {1000.0, 2000.0};
  tables.loads[1] = mx::load("L2", "c", {"1"}, 500.0);
  MulticonductorOperatingPoint point = point_over(tables);
  const MulticonductorOperatingPoint before = point;
  const std::vector<UpdateMulticonductorOp> batch{update_multiconductor_load_p("L2", 0.7, "1", ActivePowerUnit::megawatts)};
  ASSERT_OK_AND_ASSIGN(UpdateReport report, apply_operating_point_updates_to_multiconductor_point(point, batch));
  const QuantityColumn* column = point.table->column("load_active_power");
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->layout.identities, (std::vector<std::string>{"L1/1", "L1/2", "L2/1"}));
  // Two rows of three values. Both rows are first filled from the network, then index 1 * 3 + 2 =
  // 5 receives 0.7 megawatts as 700,000 watts, while row 0 keeps 500.
  EXPECT_EQ(column->values, (std::vector<double>{1000.0, 2000.0, 500.0, 1000.0, 2000.0, 700'000.0}));
  EXPECT_EQ(report.changes.size(), 1u);
  // The older copy of the point still has no such column, so the update gave the point a new table
  // and did not write into the shared one.
  EXPECT_EQ(before.table->column("load_active_power"), nullptr);
  EXPECT_TRUE(point.network.shares_record_with(before.network));

  // A column without the identity refuses, and the point stays as it was.
  const std::vector<UpdateMulticonductorOp> again{update_multiconductor_load_p("L2", 1.0, "1")};
  QuantityColumn* held = &point.table->columns.at("load_active_power");
  // The identity stays in the list and goes from the position map alone, so the refusal shows that
  // the lookup goes through the map.
  held->layout.positions.erase("L2/1");
  const auto table_before = point.table;
  ASSERT_ERROR("BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "load_active_power: unknown component identity `L2/1`",
               apply_operating_point_updates_to_multiconductor_point(point, again));
  // This compares pointers: a refused batch must not even swap in an equal table.
  EXPECT_EQ(point.table, table_before);

  // Short value lists give 0.0 defaults; a NaN anywhere fails every update of the quantity.
  dist::MulticonductorNetworkTables padded = mx::feeder_tables();
  padded.loads[0].p_nom = {5.0};
  MulticonductorOperatingPoint padded_point = point_over(padded);
  const std::vector<UpdateMulticonductorOp> second{update_multiconductor_load_p("ld2", 1.0, "1")};
  ASSERT_OK(apply_operating_point_updates_to_multiconductor_point(padded_point, second));
  // Two rows of four values: ld1 fills three places with 5, 0 and 0, and ld2 follows with 300.
  // Only the last place, row 1 of ld2, takes the new value.
  EXPECT_EQ(padded_point.table->column("load_active_power")->values,
            (std::vector<double>{5.0, 0.0, 0.0, 300.0, 5.0, 0.0, 0.0, 1.0}));
  // Editing a copy and putting it back changes the network under the point while its table keeps
  // the column made above.
  dist::MulticonductorNetwork changed = padded_point.network;
  dist::network_make_mut(changed).loads[0].p_nom = {std::nan(""), 1.0, 1.0};
  padded_point.network = changed;
  // The update names ld2 and the NaN sits in ld1, so the defaults of the whole quantity are
  // checked even when its column already exists.
  ASSERT_ERROR("BUILD.OPERATING_POINT.SHAPE_MISMATCH", "load_active_power defaults do not align with the component terminals",
               apply_operating_point_updates_to_multiconductor_point(padded_point, second));

  const std::vector<UpdateMulticonductorOp> refused{UpdateMulticonductorOp{UpdateMulticonductorOp::GeneratorInService{update_multiconductor_id("generator", "g1"), false}}};
  ASSERT_ERROR("VALIDATE.UPDATE.FIELD_UNSUPPORTED",
               "OperatingPoint<MulticonductorNetwork> does not define generator service status",
               apply_operating_point_updates_to_multiconductor_point(padded_point, refused));
}

TEST(MulticonductorPointUpdates, SwitchesJudgedByThePoint) {
  dist::MulticonductorNetworkTables tables = mx::feeder_tables();
  // sw2 runs beside sw1 from s to b, so both must be open before the islands change.
  tables.switches.push_back(mx::switch_between("sw2", "s", "b"));
  MulticonductorOperatingPoint point = point_over(tables);
  const std::vector<UpdateMulticonductorOp> parallel{switch_closed("sw1", false)};
  ASSERT_OK_AND_ASSIGN(UpdateReport one, apply_operating_point_updates_to_multiconductor_point(point, parallel));
  EXPECT_EQ(one.changes.size(), 1u);
  EXPECT_FALSE(one.connectivity_changed);
  // The new state lives in the point's table; the network's own flag stays closed.
  EXPECT_FALSE(point.network->switches[0].open);
  const std::vector<UpdateMulticonductorOp> both{switch_closed("sw1", false), switch_closed("sw2", false)};
  ASSERT_OK_AND_ASSIGN(UpdateReport split, apply_operating_point_updates_to_multiconductor_point(point, both));
  EXPECT_EQ(split.changes.size(), 1u);  // sw1 was already open in the point
  // Before this batch sw2 still held s and b together. With both switches open in row 1 they part.
  EXPECT_TRUE(split.connectivity_changed);
}

TEST(MulticonductorInstanceUpdates, BatchesRebuildTheInstance) {
  const dist::MulticonductorNetwork original = mx::feeder();
  ASSERT_OK_AND_ASSIGN(McAcPfInstance instance, build_mc_ac_pf_instance(original));
  ASSERT_OK_AND_ASSIGN(UpdateReport empty, apply_calculation_updates_to_instance(instance, {}));
  EXPECT_TRUE(empty.changes.empty());
  // An empty batch leaves the instance on the caller's own record, with no copy made.
  EXPECT_TRUE(instance.network.shares_record_with(original));

  const std::vector<CalculationUpdate> batch{CalculationUpdate{update_multiconductor_load_p("ld1", 42.0, "2")}};
  ASSERT_OK_AND_ASSIGN(UpdateReport report, apply_calculation_updates_to_instance(instance, batch));
  EXPECT_FALSE(report.connectivity_changed);
  // The demand list is derived from the network, so the new value here shows that it was renewed
  // after the edit.
  EXPECT_EQ(instance.load_demands[0].p_nom, (std::vector<double>{1000.0, 42.0, 1000.0}));
  EXPECT_EQ(original->loads[0].p_nom, (std::vector<double>{1000.0, 1000.0, 1000.0}));

  const std::vector<CalculationUpdate> opening{CalculationUpdate{switch_closed("sw1", false)}};
  ASSERT_OK_AND_ASSIGN(UpdateReport opened, apply_calculation_updates_to_instance(instance, opening));
  // This feeder has no line beside sw1, so opening the switch does split an island.
  EXPECT_TRUE(opened.connectivity_changed);

  ASSERT_OK_AND_ASSIGN(McAcOpfInstance opf, build_mc_ac_opf_instance(mx::feeder()));
  const McAcOpfInstance before = opf;
  // The first update is valid and the second names an unknown load, so the edit to ld1 must be
  // dropped along with the batch.
  const std::vector<CalculationUpdate> failing{CalculationUpdate{update_multiconductor_load_p("ld1", 7.0, "1")},
                                               CalculationUpdate{update_multiconductor_load_p("nope", 1.0, "1")}};
  ASSERT_ERROR("VALIDATE.UPDATE.COMPONENT_UNKNOWN", "the target contains no component `load/nope`",
               apply_calculation_updates_to_instance(opf, failing));
  EXPECT_TRUE(opf.network.shares_record_with(before.network));
  EXPECT_EQ(opf.objective, before.objective);
}

}  // namespace
}  // namespace kelvane::prob
