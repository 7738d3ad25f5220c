/*
 * Checks how multiconductor AC power flow and optimal power flow instances are built and rebuilt
 * from a fixture feeder. Tables are edited first and then turned into a network, whose record the
 * instance must share. Power flow also copies load demands and source setpoints and extracts
 * static controls, while optimal power flow starts from a default objective and default
 * constraints. Builders and rebuilders refuse the same networks with the same messages, and a
 * rebuild carries the old instance's choices and initial point onto the new network.
 */
#include "prob/instance/multiconductor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "prob/support/multiconductor_fixtures.h"
#include "support/test_support.h"

namespace kelvane::prob {
namespace {

namespace mx = mc_fixtures;

constexpr std::string_view k_no_source = "the multiconductor network states no voltage source to anchor the calculation";

// The network, or a readiness-failing edit of it (a bus without terminals).
dist::MulticonductorNetworkTables unready(dist::MulticonductorNetworkTables tables) {
  // The tables are taken by value, so a caller such as the refusal test can pass sourceless here
  // and still use it unedited in another case.
  tables.buses.push_back(mx::bus("empty", {}));
  return tables;
}

TEST(MulticonductorInstance, PowerFlowCopiesLoadsAndSources) {
  dist::MulticonductorNetworkTables tables = mx::feeder_tables();
  // This joins the fixture's own source, so the test sees order as well as content: sources[1]
  // must land in source_setpoints[1].
  tables.sources.push_back(mx::source("vs2", "c", {"1"}));
  const dist::MulticonductorNetwork network(tables);
  ASSERT_OK_AND_ASSIGN(McAcPfInstance instance, build_mc_ac_pf_instance(network));
  ASSERT_EQ(instance.load_demands.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The network was built from an lvalue, so tables still holds its values and can serve as the
    // expectation.
    const dist::DistLoad& load = tables.loads[i];
    EXPECT_EQ(instance.load_demands[i], (McLoadDemand{load.name, load.terminal_map, load.p_nom, load.q_nom,
                                                      load.voltage_model}));
  }
  ASSERT_EQ(instance.source_setpoints.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const dist::VoltageSource& source = tables.sources[i];
    EXPECT_EQ(instance.source_setpoints[i],
              (McSourceSetpoint{source.name, source.terminal_map, source.v_magnitude, source.v_angle}));
  }
  EXPECT_TRUE(instance.static_controls.empty());
  EXPECT_TRUE(instance.network.shares_record_with(network));
  EXPECT_FALSE(instance.initial_point.has_value());
}

// Class names match in any letter case, but property keys must match exactly and the first match
// wins. A regcontrol is read through transformer and a capcontrol through capacitor; an object
// that does not fit yields no control and the build still succeeds.
TEST(MulticonductorInstance, StaticControlsOfRetainedObjects) {
  using Props = std::vector<std::pair<std::optional<std::string>, std::string>>;
  struct Case {
    std::string name;
    dist::UntypedObject object;
    std::vector<StaticControl> expected;
  };
  // In the positional case the first pair has no key and only the value "capacitor". That value
  // must not be taken for a key, so the control names c1 from the second pair.
  const Case cases[] = {
      {"regulator, any letter case", mx::untyped("ReGcOnTrOl", "rc1", Props{{"winding", "2"}, {"transformer", "reg1"}}),
       {{StaticControlKind::regulator, "reg1"}}},
      {"key compared exactly", mx::untyped("RegControl", "rc2", Props{{"Transformer", "reg1"}}), {}},
      {"first matching key", mx::untyped("regcontrol", "rc3", Props{{"transformer", "a"}, {"transformer", "b"}}),
       {{StaticControlKind::regulator, "a"}}},
      {"positional property skipped",
       mx::untyped("CapControl", "cc1", Props{{std::nullopt, "capacitor"}, {"capacitor", "c1"}}),
       {{StaticControlKind::capacitor, "c1"}}},
      {"capacitor control keyed transformer", mx::untyped("capcontrol", "cc2", Props{{"transformer", "t"}}), {}},
      {"other class", mx::untyped("SwtControl", "sc", Props{{"capacitor", "c1"}, {"transformer", "t"}}), {}},
      {"class only similar", mx::untyped("regcontrols", "x", Props{{"transformer", "t"}}), {}},
  };
  // Each object is built alone and also collected here. The final build sees all seven and must
  // give reg1, a and c1 in that order, with the four unmatched objects leaving no entry.
  std::vector<StaticControl> all;
  dist::MulticonductorNetworkTables tables = mx::feeder_tables();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dist::MulticonductorNetworkTables one = mx::feeder_tables();
    // Assigning replaces the fixture's list instead of extending it, so a control found here can
    // only come from this object.
    one.untyped = {c.object};
    ASSERT_OK_AND_ASSIGN(McAcPfInstance instance, build_mc_ac_pf_instance(dist::MulticonductorNetwork(one)));
    EXPECT_EQ(instance.static_controls, c.expected);
    tables.untyped.push_back(c.object);
    all.insert(all.end(), c.expected.begin(), c.expected.end());
  }
  // Together: network order.
  ASSERT_OK_AND_ASSIGN(McAcPfInstance instance, build_mc_ac_pf_instance(dist::MulticonductorNetwork(tables)));
  EXPECT_EQ(instance.static_controls, all);
}

TEST(MulticonductorInstance, OptimalPowerFlowDefaults) {
  dist::MulticonductorNetworkTables tables = mx::feeder_tables();
  // Guards the premise: dispatch cost is the default objective even though this generator states
  // no cost.
  ASSERT_FALSE(tables.generators[0].cost.has_value());
  const dist::MulticonductorNetwork network(tables);
  ASSERT_OK_AND_ASSIGN(McAcOpfInstance instance, build_mc_ac_opf_instance(network));
  EXPECT_EQ(instance.objective.terms, std::vector<ObjectiveTerm>{ObjectiveTerm::active_power_dispatch_cost});
  const ConstraintSelection all{ConstraintSelect::all, {}};
  EXPECT_EQ(instance.constraints, (MulticonductorActiveConstraints{all, all, all}));
  EXPECT_TRUE(instance.network.shares_record_with(network));
  EXPECT_FALSE(instance.initial_point.has_value());
}

TEST(MulticonductorInstance, GateAndAnchorRefusals) {
  dist::MulticonductorNetworkTables sourceless = mx::feeder_tables();
  sourceless.sources.clear();
  struct Case {
    std::string name;
    dist::MulticonductorNetworkTables tables;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"no voltage source", sourceless, "BUILD.INSTANCE.SHAPE_MISMATCH", std::string(k_no_source)},
      // Readiness comes first, even when the source is missing too.
      {"unready and sourceless", unready(sourceless), "BUILD.DIST.ELECTRICAL_INCOMPLETE",
       "READINESS.BUS.TERMINALS_EMPTY empty: bus has no terminals"},
      {"unready", unready(mx::feeder_tables()), "BUILD.DIST.ELECTRICAL_INCOMPLETE",
       "READINESS.BUS.TERMINALS_EMPTY empty: bus has no terminals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dist::MulticonductorNetwork network(c.tables);
    auto pf = build_mc_ac_pf_instance(network);
    auto opf = build_mc_ac_opf_instance(network);
    // A build that succeeded becomes a null pointer, so the assertion stops the test before an
    // error that does not exist is read.
    for (const core::Error* error : {pf.ok() ? nullptr : &pf.error(), opf.ok() ? nullptr : &opf.error()}) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(kelvane::testing::first_code(*error), c.code);
      EXPECT_EQ(kelvane::testing::first_message(*error), c.message);
    }
    // The rebuilds run the same checks.
    ASSERT_OK_AND_ASSIGN(McAcPfInstance old_pf, build_mc_ac_pf_instance(mx::feeder()));
    ASSERT_OK_AND_ASSIGN(McAcOpfInstance old_opf, build_mc_ac_opf_instance(mx::feeder()));
    auto rebuilt_pf = rebuild_mc_ac_pf_instance(old_pf, network);
    auto rebuilt_opf = rebuild_mc_ac_opf_instance(old_opf, network);
    ASSERT_FALSE(rebuilt_pf.ok());
    ASSERT_FALSE(rebuilt_opf.ok());
    EXPECT_EQ(kelvane::testing::first_message(rebuilt_pf.error()), c.message);
    EXPECT_EQ(kelvane::testing::first_message(rebuilt_opf.error()), c.message);
  }
}

TEST(MulticonductorInstance, RebuildsKeepChoicesAndRebaseThePoint) {
  ASSERT_OK_AND_ASSIGN(McAcOpfInstance opf, build_mc_ac_opf_instance(mx::feeder()));
  // Both choices are moved away from the builder's defaults, which are all limits and one
  // dispatch-cost term. A rebuild that fell back to the defaults would be caught.
  opf.constraints.conductor_limits = ConstraintSelection{ConstraintSelect::none, {}};
  opf.objective.terms = {};
  ASSERT_OK_AND_ASSIGN(IdentityLayout layout, build_multiconductor_identity_layout(opf.network, "load_active_power"));
  // One row with four values, laid out over the load identities of the network the instance
  // already holds.
  ASSERT_OK_AND_ASSIGN(QuantityColumn column, build_dense_column("load_active_power", layout, 1, {1, 2, 3, 4}));
  auto table = std::make_shared<QuantityTable>();
  table->rows = 1;
  table->columns.emplace("load_active_power", column);
  opf.initial_point = MulticonductorOperatingPoint{opf.network, table, 0};

  dist::MulticonductorNetworkTables edited_tables = mx::feeder_tables();
  // This changes a value but no load identity, so the point's column still fits the edited
  // network.
  edited_tables.loads[1].p_nom = {5.0};
  const dist::MulticonductorNetwork edited(edited_tables);
  ASSERT_OK_AND_ASSIGN(McAcOpfInstance rebuilt, rebuild_mc_ac_opf_instance(opf, edited));
  EXPECT_EQ(rebuilt.constraints.conductor_limits.select, ConstraintSelect::none);
  EXPECT_TRUE(rebuilt.objective.terms.empty());
  EXPECT_TRUE(rebuilt.network.shares_record_with(edited));
  ASSERT_TRUE(rebuilt.initial_point.has_value());
  EXPECT_TRUE(rebuilt.initial_point->network.shares_record_with(edited));
  // Pointer equality: rebasing swaps the network under the point but keeps the very same table
  // object.
  EXPECT_EQ(rebuilt.initial_point->table, table);

  // A default-constructed instance with only a point is enough here, because the rebuild takes the
  // demands from the edited network; hence the 5.0 below.
  McAcPfInstance pf;
  pf.initial_point = opf.initial_point;
  ASSERT_OK_AND_ASSIGN(McAcPfInstance rebuilt_pf, rebuild_mc_ac_pf_instance(pf, edited));
  EXPECT_EQ(rebuilt_pf.load_demands[1].p_nom, std::vector<double>{5.0});
  ASSERT_TRUE(rebuilt_pf.initial_point.has_value());

  // An edit that moves the point's identities fails the rebase.
  edited_tables.loads.pop_back();
  const dist::MulticonductorNetwork shorter(edited_tables);
  // The braced list copies both errors, so they outlive the temporary results they are read from.
  for (const core::Error& error : {rebuild_mc_ac_opf_instance(opf, shorter).error(),
                                   rebuild_mc_ac_pf_instance(pf, shorter).error()}) {
    EXPECT_EQ(kelvane::testing::first_code(error), "BUILD.OPERATING_POINT.SHAPE_MISMATCH");
    EXPECT_EQ(kelvane::testing::first_message(error),
              "load_active_power: edited network changes the initial point's component identity order");
  }
}

}  // namespace
}  // namespace kelvane::prob
