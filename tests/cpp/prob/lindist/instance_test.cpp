/*
 * Checks how a base instance becomes a LinDist3Flow instance, for both optimal power flow and
 * fixed-dispatch power flow. A base and its options go into a builder, which returns either
 * diagnostics or an instance holding the given base, a prepared base, the list of preparation
 * actions and an assessment with findings. Refusal tests pin the exact code and message, and some
 * inputs carry two faults in order to fix which one is reported first. The remaining tests check
 * what preparation changes in the network and what it leaves alone in the given base.
 */
#include "prob/lindist/instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "prob/lindist/feeder.h"
#include "prob/operating/mod.h"
#include "support/test_support.h"

namespace kelvane::prob {
namespace {

using kelvane::testing::first_code;
using kelvane::testing::first_message;
using testing::radial_feeder;

// The generator and the source both come without a cost, so an objective with a dispatch cost term
// yields two missing-cost findings on this network.
dist::MulticonductorNetworkTables feeder_with_generator() {
  dist::MulticonductorNetworkTables t = radial_feeder();
  t.generators = {testing::generator("g", "b1")};
  return t;
}

TEST(DefaultBase, ReadinessThenVoltageSourceAnchor) {
  auto built = build_mc_ac_opf_instance(testing::share(radial_feeder()));
  ASSERT_OK(built);
  // The default builder supplies the dispatch cost term itself, whereas testing::base_of leaves
  // the objective without terms. Tests that expect cost findings from base_of must therefore add
  // the term by hand.
  EXPECT_EQ(built->objective.terms, std::vector<ObjectiveTerm>{ObjectiveTerm::active_power_dispatch_cost});
  EXPECT_EQ(built->constraints.conductor_limits.select, ConstraintSelect::all);
  EXPECT_FALSE(built->initial_point);

  dist::MulticonductorNetworkTables no_source = radial_feeder();
  no_source.sources.clear();
  auto refused = build_mc_ac_opf_instance(testing::share(no_source));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(first_code(refused.error()), "BUILD.INSTANCE.SHAPE_MISMATCH");
  EXPECT_EQ(first_message(refused.error()), "the multiconductor network states no voltage source to anchor the calculation");

  // The tables now have two faults, a zero length and no source. Getting the electrical code
  // instead of the source message proves the order of the two checks.
  no_source.lines[0].length = 0;  // readiness is asked first
  auto not_ready = build_mc_ac_opf_instance(testing::share(no_source));
  ASSERT_FALSE(not_ready.ok());
  EXPECT_EQ(first_code(not_ready.error()), "BUILD.DIST.ELECTRICAL_INCOMPLETE");
}

TEST(LinDist3FlowInstance, DefaultBaseBuildsWithCostWarnings) {
  auto base = build_mc_ac_opf_instance(testing::share(feeder_with_generator()));
  ASSERT_OK(base);
  // Copied before the base is moved into the builder, because the identity checks below still need
  // a handle on the original record.
  const dist::MulticonductorNetwork network = base->network;
  auto instance = build_lindist3flow_instance(std::move(base).value(), {});
  ASSERT_OK(instance);
  // No action: the prepared base is the base, on the very same network.
  EXPECT_TRUE(instance->prepared_base.network.shares_record_with(network));
  EXPECT_TRUE(instance->base.network.shares_record_with(network));
  EXPECT_TRUE(instance->preparation.actions.empty());
  // With no action taken, no report is written into the network extras either.
  EXPECT_FALSE(network->extras.find(k_preparation_report_key));
  // Findings follow a fixed order, generators before sources, and the targets are paths holding
  // the zero-based row of the record.
  ASSERT_EQ(instance->assessment.findings.size(), 2u);
  EXPECT_EQ(instance->assessment.findings[0].code(), "BUILD.LINDIST3FLOW.COST_MISSING");
  EXPECT_EQ(instance->assessment.findings[0].target, "/generators/0/cost");
  EXPECT_EQ(instance->assessment.findings[1].target, "/sources/0/energy_cost_rate");
  EXPECT_TRUE(instance->assessment.topology);
  EXPECT_TRUE(instance->assessment.coefficient_reference);
  EXPECT_FALSE(instance->assessment.has_errors);
}

// Each row starts from a buildable base, applies one edit to the base or the options, and expects
// a single known refusal.
TEST(LinDist3FlowInstance, Refusals) {
  struct Case {
    const char* name;
    std::function<void(McAcOpfInstance&, LinDist3FlowBuildOptions&)> edit;
    const char* code;
    const char* message;
  };
  // Adapts an edit of the tables to the signature used by the case table. It starts from fresh
  // tables and replaces the whole network of the base. The inner lambda captures the edit by
  // value, since it runs after this call has returned.
  auto edit_network = [](std::function<void(dist::MulticonductorNetworkTables&)> edit) {
    return [edit](McAcOpfInstance& base, LinDist3FlowBuildOptions&) {
      dist::MulticonductorNetworkTables t = feeder_with_generator();
      edit(t);
      base.network = testing::share(std::move(t));
    };
  };
  const Case cases[] = {
      {"device_before_topology",
       edit_network([](auto& t) {
         // Two faults at once: the load loses its nominal powers and bus `far` has no connection.
         // The device code is expected, so device checks must run before the topology is built.
         t.loads[0].p_nom.clear();
         t.buses.push_back(testing::bus("far"));
       }),
       "BUILD.LINDIST3FLOW.DEVICE_INVALID",
       "load `ld` has invalid channel, connection, nominal-power, or voltage-model dimensions"},
      {"topology", edit_network([](auto& t) { t.buses.push_back(testing::bus("far")); }),
       "BUILD.LINDIST3FLOW.TOPOLOGY_INVALID",
       "physical island containing bus `far` has 0 voltage source records; exactly one is required"},
      {"explicit_reference",
       [](McAcOpfInstance&, LinDist3FlowBuildOptions& o) { o.reference_policy = ReferencePolicy::explicit_reference; },
       "BUILD.LINDIST3FLOW.REFERENCE_INVALID", "the explicit reference policy requires a voltage initial point"},
      {"preparation",
       [](McAcOpfInstance& base, LinDist3FlowBuildOptions& o) {
         dist::MulticonductorNetworkTables t = feeder_with_generator();
         // The switch is closed, and its terminal maps hold three and two entries. Conductors
         // cannot be paired one to one across it, so preparation has to fail instead of producing
         // a line.
         t.switches = {dist::DistSwitch{"sw", "b1", "b2", {"1", "2", "3"}, {"1", "2"}, false, std::nullopt, {}}};
         base.network = testing::share(std::move(t));
         o.unsupported = UnsupportedPolicy::approximate;
       },
       "BUILD.LINDIST3FLOW.PREPARATION_FAILED",
       "LinDist3Flow preparation failed: closed switch `sw` has empty or unequal terminal maps"},
  };
  for (const Case& c : cases) {
    // Base and options are rebuilt for every row, so an edit from one case cannot leak into the
    // next.
    McAcOpfInstance base = testing::base_of(feeder_with_generator());
    LinDist3FlowBuildOptions options;
    c.edit(base, options);
    auto built = build_lindist3flow_instance(base, options);
    ASSERT_FALSE(built.ok()) << c.name;
    EXPECT_EQ(first_code(built.error()), c.code) << c.name;
    EXPECT_EQ(first_message(built.error()), c.message) << c.name;
    EXPECT_EQ(built.error().diagnostics().front().severity, core::Severity::Error);
    // A refusal carries no target path, unlike the findings of a successful build; the record is
    // identified in the message text.
    EXPECT_FALSE(built.error().diagnostics().front().target) << c.name;
  }
}

TEST(LinDist3FlowInstance, PreparedNetworkCarriesTheFormulation) {
  dist::MulticonductorNetworkTables t = feeder_with_generator();
  // Bus b3 hangs on the switch alone. Without a line in place of the switch it would be an island
  // with no source, which the topology step refuses, so the successful build also shows that the
  // topology is taken from the prepared network.
  t.buses.push_back(testing::bus("b3"));
  t.switches = {dist::DistSwitch{"sw", "b2", "b3", {"1", "2", "3"}, {"1", "2", "3"}, false, std::nullopt, {}}};
  const McAcOpfInstance base = testing::base_of(t);
  LinDist3FlowBuildOptions options;
  options.unsupported = UnsupportedPolicy::lower;
  auto built = build_lindist3flow_instance(base, options);
  ASSERT_OK(built);
  // The given base keeps its own record, switch included. The lowered network exists in the
  // prepared base only.
  EXPECT_TRUE(built->base.network.shares_record_with(base.network));
  EXPECT_EQ(built->base.network->switches.size(), 1u);
  const dist::MulticonductorNetworkTables& prepared = *built->prepared_base.network;
  EXPECT_TRUE(prepared.switches.empty());
  // The replacement line comes after l1 and l2, so the rows of the existing lines keep their
  // positions.
  EXPECT_EQ(prepared.lines.back().name, "__l3f-switch-sw");
  EXPECT_TRUE(prepared.extras.find(k_preparation_report_key));
  ASSERT_EQ(built->preparation.actions.size(), 1u);
  // The preparation action shows up as a finding as well, and ahead of any others.
  EXPECT_EQ(built->assessment.findings.front().code(), "BUILD.LINDIST3FLOW.COMPONENT_LOWERED");
  EXPECT_EQ(built->assessment.findings.front().message,
            "`switch.sw` was prepared by ClosedSwitchLowered as `line.__l3f-switch-sw`");
  EXPECT_TRUE(built->assessment.topology);
  EXPECT_FALSE(built->assessment.has_errors);
}

TEST(LinDist3FlowInstance, InitialPointOffThePreparedNetworkIsDropped) {
  dist::MulticonductorNetworkTables t = feeder_with_generator();
  t.buses[2] = testing::bus("b2", {"1", "2", "3", "4"});
  // A grounded fourth terminal on b2 is what preparation removes here; the last check of this test
  // expects terminals 1 to 3 on that bus.
  t.buses[2].grounded = {"4"};
  McAcOpfInstance base = testing::base_of(t);
  auto table = std::make_shared<QuantityTable>();
  table->rows = 1;
  QuantityColumn magnitudes;
  // Ten identities, one per terminal of the original network. After b2/4 is removed the prepared
  // network has nine terminals, so the same point no longer fits it.
  for (const char* identity : {"s/1", "s/2", "s/3", "b1/1", "b1/2", "b1/3", "b2/1", "b2/2", "b2/3", "b2/4"}) {
    ASSERT_TRUE(push_layout_identity(magnitudes.layout, "terminal_voltage_magnitude", identity).ok());
    // Identity and value are appended together, because a value belongs to the identity at the
    // same position.
    magnitudes.values.push_back(1.0);
  }
  table->columns.emplace("terminal_voltage_magnitude", std::move(magnitudes));
  base.initial_point = MulticonductorOperatingPoint{base.network, std::move(table), 0};
  LinDist3FlowBuildOptions options;
  options.unsupported = UnsupportedPolicy::lower;
  auto built = build_lindist3flow_instance(base, options);
  ASSERT_OK(built);
  // The point stays on the given base, whose network it still matches, and is dropped from the
  // prepared base alone.
  EXPECT_TRUE(built->base.initial_point);
  EXPECT_FALSE(built->prepared_base.initial_point);
  ASSERT_EQ(built->preparation.actions.size(), 2u);
  // The omission is recorded second, after the network change that made the point stop fitting.
  const PreparationAction& omitted = built->preparation.actions[1];
  EXPECT_EQ(omitted.kind, PreparationActionKind::initial_point_omitted);
  EXPECT_EQ(omitted.source, "initial_point");
  EXPECT_FALSE(omitted.target);
  const core::json::Value reason = omitted.details.at("reason").root();
  // The first 39 characters cover the 36 of the code, the colon and space, and the first letter of
  // the message. The rest of the wording is left open.
  EXPECT_EQ(reason.as_string().substr(0, 39), "BUILD.OPERATING_POINT.SHAPE_MISMATCH: t");
  // With the point gone, the reference voltages come from the source phasors instead.
  EXPECT_TRUE(built->assessment.reference_provenance == ReferenceProvenance::source_propagated);
  EXPECT_EQ(built->prepared_base.network->buses[2].terminals, (dist::StringList{"1", "2", "3"}));
}

TEST(LinDist3FlowInstance, WarningsOnlyBuild) {
  dist::MulticonductorNetworkTables t = feeder_with_generator();
  // A second line between b1 and b2 closes a loop with l2. A mesh is reported as a finding and
  // does not stop the build.
  t.lines.push_back(testing::line("l3", "b1", "b2"));
  McAcOpfInstance base = testing::base_of(std::move(t));
  // This term brings in the two cost findings, which are expected ahead of the mesh finding.
  base.objective.terms = {ObjectiveTerm::active_power_dispatch_cost};
  auto built = build_lindist3flow_instance(base, {});
  ASSERT_OK(built);
  std::vector<std::string> codes;
  for (const auto& finding : built->assessment.findings) codes.emplace_back(finding.code());
  EXPECT_EQ(codes, (std::vector<std::string>{"BUILD.LINDIST3FLOW.COST_MISSING", "BUILD.LINDIST3FLOW.COST_MISSING",
                                             "BUILD.LINDIST3FLOW.MESH_APPROXIMATION"}));
}

TEST(LinDist3FlowPfInstance, FixedDispatchBase) {
  McAcOpfInstance base = testing::base_of(feeder_with_generator());
  // The objective and two constraint selections are set to values the power flow builder may have
  // to change, so the checks below can tell an override from a default.
  base.objective.terms = {ObjectiveTerm::active_power_dispatch_cost};
  base.constraints.generator_capability = ConstraintSelection{ConstraintSelect::only, {}};
  base.constraints.terminal_voltage_bounds = ConstraintSelection{ConstraintSelect::none, {}};
  auto built = build_lindist3flow_pf_instance(base, {});
  ASSERT_OK(built);
  const LinDist3FlowOpfInstance& formulation = built->formulation;
  // The cost term is removed from both the given and the prepared base, since a fixed dispatch
  // leaves nothing to optimise.
  EXPECT_TRUE(formulation.base.objective.terms.empty());
  EXPECT_TRUE(formulation.prepared_base.objective.terms.empty());
  // Conductor limits go from `all` to `none`, generator capability goes from an empty `only` list
  // to `all`, and voltage bounds stay at `none`.
  EXPECT_EQ(formulation.base.constraints.conductor_limits.select, ConstraintSelect::none);
  EXPECT_EQ(formulation.base.constraints.generator_capability.select, ConstraintSelect::all);
  EXPECT_EQ(formulation.base.constraints.terminal_voltage_bounds.select, ConstraintSelect::none);
  EXPECT_TRUE(formulation.assessment.findings.empty());  // no COST_MISSING without objective terms
}

TEST(LinDist3FlowPfInstance, GeneratorWithARangeIsRefusedAfterTheAssessment) {
  dist::MulticonductorNetworkTables t = feeder_with_generator();
  // Only the second channel has a range, 0 to 10, while the others are pinned at 500. One free
  // channel is enough for refusal, even though the nominal values are finite.
  t.generators[0].p_min = dist::FloatList{500, 0, 500};
  t.generators[0].p_max = dist::FloatList{500, 10, 500};
  auto built = build_lindist3flow_pf_instance(testing::base_of(std::move(t)), {});
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(first_code(built.error()), "BUILD.LINDIST3FLOW.FIXED_DISPATCH_REQUIRED");
  EXPECT_EQ(first_message(built.error()),
            "generator `g` must state finite nominal P/Q or equal per-channel lower and upper bounds");
}

// A generator counts as fixed through finite nominal powers when it states no bounds, or through
// equal bounds on each channel. The failing rows show that finite nominal values do not make up
// for incomplete or malformed bounds.
TEST(CheckFixedDispatch, GeneratorTable) {
  struct Case {
    const char* name;
    std::function<void(dist::DistGenerator&)> edit;
    bool passes;
  };
  const Case cases[] = {
      {"nominal_only", [](auto&) {}, true},
      {"equal_bounds",
       [](auto& g) {
         // The chained assignment gives both bounds the same list, which makes the dispatch fixed
         // at 1, 2 and 3.
         g.p_min = g.p_max = dist::FloatList{1, 2, 3};
         g.q_min = g.q_max = dist::FloatList{0, 0, 0};
       },
       true},
      {"empty_p_nom",
       [](auto& g) {
         // Two empty lists agree in length with each other but not with the three terminals, so
         // they must not pass as trivially finite.
         g.p_nom.clear();
         g.q_nom.clear();
       },
       false},
      {"short_q_nom", [](auto& g) { g.q_nom.pop_back(); }, false},
      {"infinite_q_nom", [](auto& g) { g.q_nom[2] = INFINITY; }, false},
      {"only_p_min", [](auto& g) { g.p_min = dist::FloatList{1, 1, 1}; }, false},
      {"nan_bounds", [](auto& g) { g.q_min = g.q_max = dist::FloatList{0, NAN, 0}; }, false},
      {"short_bounds", [](auto& g) { g.p_min = g.p_max = dist::FloatList{1, 1}; }, false},
  };
  for (const Case& c : cases) {
    dist::MulticonductorNetworkTables t = radial_feeder();
    // The first generator stays valid and the edit goes to the second, so a message naming g2
    // proves that the check walks past the first record.
    t.generators = {testing::generator("fixed", "b1"), testing::generator("g2", "b2")};
    c.edit(t.generators[1]);
    auto checked = check_fixed_dispatch(testing::share(std::move(t)));
    EXPECT_EQ(checked.ok(), c.passes) << c.name;
    if (!checked.ok()) {
      EXPECT_EQ(first_message(checked.error()),
                "generator `g2` must state finite nominal P/Q or equal per-channel lower and upper bounds");
    }
  }
  // A network without generators passes, because there is no dispatch left to fix.
  EXPECT_TRUE(check_fixed_dispatch(testing::share(radial_feeder())).ok());
}

}  // namespace
}  // namespace kelvane::prob
