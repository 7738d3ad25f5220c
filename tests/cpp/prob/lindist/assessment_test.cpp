/*
 * Runs the strict-slice assessment on edited copies of one radial feeder and compares the whole
 * ordered list of findings. A scenario carries the base instance, the options and the preparation
 * actions; each case edits it, the parameterized test assesses it once, and the diagnostics are
 * flattened to code, message and target. Because the lists are compared whole, a missing, extra or
 * reordered finding fails the case. The tests after the case table read the other results:
 * topology, roots, islands and reference voltages, both when a topology was found and when it was
 * not.
 */
#include "prob/lindist/assessment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/json/writer.h"
#include "prob/lindist/feeder.h"

namespace kelvane::prob {
namespace {

using testing::bus;
using testing::radial_feeder;

struct Expected {
  std::string code;
  std::string message;
  std::string target;  // "" for none
  friend bool operator==(const Expected&, const Expected&) = default;
  // GoogleTest prints values through this operator, so a mismatch shows readable findings instead
  // of raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const Expected& e) {
    return out << e.code << " | " << e.message << " | " << e.target;
  }
};

// Starts as the unedited feeder with default options and no actions, a state the clean_feasibility
// case expects to give no findings. A case therefore only has to state what it changes.
struct Scenario {
  McAcOpfInstance base = testing::base_of(radial_feeder());
  LinDist3FlowBuildOptions options;
  std::vector<PreparationAction> actions;
};

std::vector<Expected> findings_of(const LinDist3FlowAssessment& assessment) {
  std::vector<Expected> out;
  for (const core::Diagnostic& finding : assessment.findings) {
    // An absent target becomes "", so a target that is present but empty would compare equal to
    // none.
    out.push_back(Expected{std::string(finding.code()), finding.message, finding.target.value_or("")});
  }
  return out;
}

// Edits the feeder's record before the base is made.
std::function<void(Scenario&)> edit_network(std::function<void(dist::MulticonductorNetworkTables&)> edit) {
  return [edit](Scenario& setup) {
    // The edit works on a fresh feeder, and the result replaces the network of the base already in
    // the scenario. The objective and options stay as they were, but an earlier network edit in
    // the same scenario would be lost.
    dist::MulticonductorNetworkTables tables = radial_feeder();
    edit(tables);
    setup.base.network = testing::share(std::move(tables));
  };
}

// The value is written as a JSON string and not parsed: the key "k" with the text "yes" gives
// {"k":"yes"}.
core::Extras extras_with(std::string_view key, std::string_view json_text_value) {
  core::json::TreeBuilder builder;
  builder.begin_object();
  builder.key(key);
  builder.string_value(json_text_value);
  builder.end_object();
  return core::Extras(builder.finish());
}

struct Case {
  const char* name;
  std::function<void(Scenario&)> edit;
  std::vector<Expected> findings;
};

class StrictSlice : public ::testing::TestWithParam<Case> {};

// Uses the expected findings twice: for the exact list, and to work out what has_errors must be.
TEST_P(StrictSlice, FindingsInCheckOrder) {
  Scenario setup;
  GetParam().edit(setup);
  const LinDist3FlowAssessment assessment = assess_strict_slice(setup.base, setup.options, setup.actions);
  EXPECT_EQ(findings_of(assessment), GetParam().findings);
  bool errors = false;
  for (const Expected& e : GetParam().findings) {
    // Missing costs, the mesh approximation and the COMPONENT_ codes do not count as errors. The
    // trailing underscore matters: COMPONENT_LOWERED contains the search text, but
    // UNSUPPORTED_COMPONENT does not and so still counts as an error.
    errors = errors || (e.code != "BUILD.LINDIST3FLOW.COST_MISSING" && e.code != "BUILD.LINDIST3FLOW.MESH_APPROXIMATION" &&
                        e.code.find("COMPONENT_") == std::string::npos);
  }
  EXPECT_EQ(assessment.has_errors, errors);
}

const char* k_lowered = "BUILD.LINDIST3FLOW.COMPONENT_LOWERED";
const char* k_device = "BUILD.LINDIST3FLOW.DEVICE_INVALID";
const char* k_unsupported = "BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT";
const char* k_neutral = "BUILD.LINDIST3FLOW.EXPLICIT_NEUTRAL";
const char* k_load_message = "load `ld` has invalid channel, connection, nominal-power, or voltage-model dimensions";
const char* k_generator_message =
    "generator `g` has invalid channel, connection, paired-bound, rating, or cost dimensions";

PreparationAction action(PreparationActionKind kind, std::string source, std::optional<std::string> target) {
  return PreparationAction{kind, std::move(source), std::move(target), {}};
}

// The feeder brings no generator of its own, so the one added on b1 has index 0 and findings about
// it point to /generators/0.
std::function<void(Scenario&)> with_generator(std::function<void(dist::DistGenerator&)> edit) {
  return edit_network([edit](auto& t) {
    t.generators.push_back(testing::generator("g", "b1"));
    edit(t.generators.back());
  });
}

std::function<void(Scenario&)> with_load(std::function<void(dist::DistLoad&)> edit) {
  return edit_network([edit](auto& t) { edit(t.loads[0]); });
}

// The shape the OpenDSS reader gives a feeder: every bus grounds a fourth terminal, the source
// holds 0 volts on it and a wye load or generator ends on it beyond its three channels.
void ground_star_points(dist::MulticonductorNetworkTables& t) {
  for (dist::DistBus& b : t.buses) {
    b.terminals = {"1", "2", "3", "4"};
    b.grounded = {"4"};
  }
  t.sources[0].terminal_map = {"1", "2", "3", "4"};
  // Magnitudes and angles must stay aligned with the four-entry terminal map, so terminal 4 needs
  // an explicit zero in both lists.
  t.sources[0].v_magnitude = {1.02, 1.02, 1.02, 0.0};
  t.sources[0].v_angle = {0.0, -120.0, 120.0, 0.0};
  t.loads[0].terminal_map = {"1", "2", "3", "4"};
  t.generators.push_back(testing::generator("g", "b1", {"1", "2", "3", "4"}));
  // Power is given per channel, not per terminal: three values for terminals 1 to 3 and none for
  // the grounded terminal 4.
  t.generators.back().p_nom.resize(3);
  t.generators.back().q_nom.resize(3);
}

// The grounding comes first, so an edit can undo or extend one part of it, such as clearing the
// grounded list of a single bus.
std::function<void(Scenario&)> grounded_with(std::function<void(dist::MulticonductorNetworkTables&)> edit) {
  return edit_network([edit](auto& t) {
    ground_star_points(t);
    edit(t);
  });
}

// The lambda at the end turns each case name into a test name, so names must be unique and hold
// only letters, digits and underscores. Expected lists follow the order in which the assessment
// reports, which matters in cases with several findings.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictSlice,
    ::testing::Values(
        Case{"clean_feasibility", [](Scenario&) {}, {}},
        Case{"preparation_actions",
             [](Scenario& s) {
               // With a target the message gains an "as" part; without one it ends after the
               // action's name. The finding's own target is the action's source either way. An
               // omitted open switch is reported as COMPONENT_LOWERED, while the omitted initial
               // point gets COMPONENT_OMITTED.
               s.actions = {action(PreparationActionKind::closed_switch_lowered, "sw1", "__l3f-switch-0"),
                            action(PreparationActionKind::closed_switch_lowered, "sw1", std::nullopt),
                            action(PreparationActionKind::open_switch_omitted, "switch.S9", std::nullopt),
                            action(PreparationActionKind::load_approximated, "load.L", "load.L"),
                            action(PreparationActionKind::initial_point_omitted, "initial_point", std::nullopt)};
             },
             {{k_lowered, "`sw1` was prepared by ClosedSwitchLowered as `__l3f-switch-0`", "sw1"},
              {k_lowered, "`sw1` was prepared by ClosedSwitchLowered", "sw1"},
              {k_lowered, "`switch.S9` was prepared by OpenSwitchOmitted", "switch.S9"},
              {"BUILD.LINDIST3FLOW.COMPONENT_APPROXIMATED", "`load.L` was prepared by LoadApproximated as `load.L`",
               "load.L"},
              {"BUILD.LINDIST3FLOW.COMPONENT_OMITTED", "`initial_point` was prepared by InitialPointOmitted",
               "initial_point"}}},
        Case{"dispatch_cost_without_costs",
             [](Scenario& s) {
               dist::MulticonductorNetworkTables t = radial_feeder();
               t.generators = {testing::generator("g0", "b1"), testing::generator("g1", "b2")};
               // Only g0 gets a cost, so g1 and the source are reported, generators before
               // sources. The clean case has the same source without a cost rate and reports
               // nothing, so the check depends on the dispatch-cost objective.
               t.generators[0].cost = dist::FloatList{1.0};
               s.base.network = testing::share(std::move(t));
               s.base.objective.terms = {ObjectiveTerm::active_power_dispatch_cost};
             },
             {{"BUILD.LINDIST3FLOW.COST_MISSING",
               "generator `g1` has no active-power dispatch cost; its coefficient is zero", "/generators/1/cost"},
              {"BUILD.LINDIST3FLOW.COST_MISSING",
               "voltage source `src` has no energy cost rate; its coefficient is zero", "/sources/0/energy_cost_rate"}}},
        Case{"network_generator_cost",
             [](Scenario& s) { s.base.objective.terms = {ObjectiveTerm::network_generator_cost}; },
             {{"BUILD.LINDIST3FLOW.OBJECTIVE_UNSUPPORTED",
               "the strict LinDist3Flow slice accepts feasibility or exactly one active-power dispatch-cost term, but "
               "received 1 term(s)",
               ""}}},
        Case{"two_dispatch_cost_terms",
             [](Scenario& s) {
               // Two copies of the accepted term are refused for their number, while the single
               // term of the case above is refused for its kind.
               s.base.objective.terms = {ObjectiveTerm::active_power_dispatch_cost,
                                         ObjectiveTerm::active_power_dispatch_cost};
             },
             {{"BUILD.LINDIST3FLOW.OBJECTIVE_UNSUPPORTED",
               "the strict LinDist3Flow slice accepts feasibility or exactly one active-power dispatch-cost term, but "
               "received 2 term(s)",
               ""}}},
        Case{"wye_load_two_channels_on_three_terminals", with_load([](auto& l) {
               // Two channels cannot cover three terminals of a wye load when none of them is
               // grounded.
               l.p_nom = {1, 2};
               l.q_nom = {1, 2};
             }),
             {{k_device, k_load_message, "/loads/0"}}},
        Case{"delta_loads_that_fit", edit_network([](auto& t) {
               t.loads[0].configuration = dist::DistConfiguration::delta;  // three terminals, three channels
               // A delta load across two terminals has a single channel between them, so it takes
               // one power value rather than two.
               t.loads.push_back(testing::load("d2", "b1", {"1", "2"}));
               t.loads.back().configuration = dist::DistConfiguration::delta;
               t.loads.back().p_nom = {1};
               t.loads.back().q_nom = {1};
               // The copy keeps the name d2, so two loads share a name and the case still expects
               // no finding. Only the configuration is changed next: a single-phase load across
               // two terminals also has one channel.
               t.loads.push_back(t.loads.back());
               t.loads.back().configuration = dist::DistConfiguration::single_phase;
             }),
             {}},
        Case{"load_with_nan_power", with_load([](auto& l) { l.q_nom[1] = NAN; }), {{k_device, k_load_message, "/loads/0"}}},
        Case{"impedance_load_with_zero_nominal_voltage",
             with_load([](auto& l) { l.voltage_model = dist::ConstantImpedanceModel{{0.0}}; }),
             {{k_device, k_load_message, "/loads/0"}}},
        Case{"zip_load_with_two_alpha_entries", with_load([](auto& l) {
               // The third list has two entries for a load with three channels. The next case
               // shows that one entry is accepted, so two fits neither the single-value form nor
               // one value per channel.
               l.voltage_model = dist::ZipModel{{7200.0}, {1.0}, {0.0, 0.0}, {0.0}, {1.0}, {0.0}, {0.0}};
             }),
             {{k_device, k_load_message, "/loads/0"}}},
        Case{"zip_current_share_within_epsilon", with_load([](auto& l) {
               // The third list is the current share. The cutoff lies between this 1e-17, treated
               // as zero, and the 1e-15 of the next case; the machine epsilon of double, about
               // 2.2e-16, falls between them.
               l.voltage_model = dist::ZipModel{{7200.0}, {0.5}, {1e-17}, {0.5}, {1.0}, {0.0}, {0.0}};
             }),
             {}},
        Case{"zip_current_share_beyond_epsilon", with_load([](auto& l) {
               // The dimensions are valid, so the finding is about an unsupported model, not an
               // invalid device, and it points to the voltage_model instead of the load.
               l.voltage_model = dist::ZipModel{{7200.0}, {0.5}, {1e-15}, {0.5}, {1.0}, {0.0}, {0.0}};
             }),
             {{k_unsupported, "load `ld` needs a current/exponential approximation outside the strict model",
               "/loads/0/voltage_model"}}},
        Case{"constant_current_load", with_load([](auto& l) { l.voltage_model = dist::ConstantCurrentModel{}; }),
             {{k_unsupported, "load `ld` needs a current/exponential approximation outside the strict model",
               "/loads/0/voltage_model"}}},
        Case{"generator_with_equal_bounds", with_generator([](auto& g) {
               // A lower bound equal to the upper one is accepted; only a lower bound above it
               // counts as crossed.
               g.p_min = g.p_nom;
               g.p_max = g.p_nom;
             }),
             {}},
        Case{"generator_with_crossed_bounds", with_generator([](auto& g) {
               // Only the second channel crosses, with 5 above 4, and that is enough to reject the
               // whole generator.
               g.p_min = dist::FloatList{0, 5, 0};
               g.p_max = dist::FloatList{1, 4, 1};
             }),
             {{k_device, k_generator_message, "/generators/0"}}},
        Case{"generator_with_only_p_min", with_generator([](auto& g) { g.p_min = dist::FloatList{0, 0, 0}; }),
             {{k_device, k_generator_message, "/generators/0"}}},
        Case{"generator_with_zero_rating", with_generator([](auto& g) { g.s_max = dist::FloatList{1, 0, 1}; }),
             {{k_device, k_generator_message, "/generators/0"}}},
        Case{"generator_with_two_costs", with_generator([](auto& g) { g.cost = dist::FloatList{1, 2}; }),
             {{k_device, k_generator_message, "/generators/0"}}},
        Case{"shunt_with_short_matrix", edit_network([](auto& t) {
               // The first matrix has the right size and the second does not; one message covers
               // both, so it does not tell which failed.
               t.shunts.push_back(dist::DistShunt{"sh", "b1", {"1", "2", "3"}, testing::zeros(3), testing::zeros(2), {}});
             }),
             {{k_device, "shunt `sh` admittance matrices are not finite 3x3 arrays", "/shunts/0"}}},
        Case{"source_with_short_angles", edit_network([](auto& t) { t.sources[0].v_angle = {0, 1}; }),
             {{k_device, "voltage source `src` has invalid terminal, phasor, or cost dimensions", "/sources/0"},
              {"BUILD.LINDIST3FLOW.REFERENCE_INVALID", "voltage source `src` values do not align with its terminal map",
               ""}}},
        Case{"four_wire_bus", edit_network([](auto& t) {
               // Line l4 ties the new terminal 4 of b2 to terminal 3 of b1. The terminal is thus
               // fed from the source and closes no loop, which keeps topology and mesh findings
               // out of the expected list.
               t.buses[2].terminals = {"1", "2", "3", "4"};
               t.lines.push_back(testing::line("l4", "b1", "b2", {"3"}));
               t.lines.back().terminal_map_to = {"4"};
             }),
             {{k_neutral, "bus `b2` still declares an explicit neutral conductor; apply neutral_kron_reduce first",
               "/buses/2/terminals"}}},
        Case{"conventions_name_no_neutral", edit_network([](auto& t) {
               t.buses[2].terminals = {"1", "2", "3", "4"};
               t.lines.push_back(testing::line("l4", "b1", "b2", {"3"}));
               t.lines.back().terminal_map_to = {"4"};
               // The network is the same as in four_wire_bus, so this entry alone is what removes
               // the explicit-neutral finding.
               t.extras = extras_with("bmopf_terminal_conventions", "none");  // a role value that is no object
             }),
             {}},
        Case{"grounded_star_points", grounded_with([](auto&) {}), {}},
        Case{"fourth_terminal_not_grounded", grounded_with([](auto& t) { t.buses[2].grounded.clear(); }),
             {{k_device, k_load_message, "/loads/0"},
              {k_neutral, "bus `b2` still declares an explicit neutral conductor; apply neutral_kron_reduce first",
               "/buses/2/terminals"},
              {"BUILD.LINDIST3FLOW.TOPOLOGY_INVALID",
               "conductor island rooted at `b2/4` contains 0 fixed-voltage source terminals; exactly one is required",
               ""}}},
        Case{"two_grounded_terminals_beyond_the_channels", grounded_with([](auto& t) {
               // A load may end on one grounded terminal beyond its channels, as it does on
               // terminal 4. With terminal 5 there are five terminals for three channels, and
               // grounding the extra one does not help.
               t.buses[2].terminals.push_back("5");
               t.buses[2].grounded.push_back("5");
               t.loads[0].terminal_map.push_back("5");
             }),
             {{k_device, k_load_message, "/loads/0"}}},
        Case{"generator_channels_short_of_grounded_map", grounded_with([](auto& t) {
               // The allowance covers the grounded terminal only: terminals 1 to 3 still need
               // three channels, and two are given.
               t.generators.back().p_nom.resize(2);
               t.generators.back().q_nom.resize(2);
             }),
             {{k_device, k_generator_message, "/generators/0"}}},
        Case{"source_zero_on_a_phase_terminal", grounded_with([](auto& t) { t.sources[0].v_magnitude[1] = 0.0; }),
             {{k_device, "voltage source `src` has invalid terminal, phasor, or cost dimensions", "/sources/0"},
              {"BUILD.LINDIST3FLOW.REFERENCE_INVALID", "voltage source `src` terminal `2` is zero or non-finite", ""}}},
        Case{"source_nan_on_the_grounded_terminal", grounded_with([](auto& t) { t.sources[0].v_magnitude[3] = NAN; }),
             {{k_device, "voltage source `src` has invalid terminal, phasor, or cost dimensions", "/sources/0"}}},
        Case{"parallel_line", edit_network([](auto& t) { t.lines.push_back(testing::line("l3", "b1", "b2")); }),
             {{"BUILD.LINDIST3FLOW.MESH_APPROXIMATION",
               "the retained conductor graph contains a cycle or parallel connection; the model keeps every line but "
               "adds no angle, loop-consistency, circulating-flow, or radialisation constraint",
               ""}}},
        Case{"neutral_provenance_required", [](Scenario& s) { s.options.require_neutral_provenance = true; },
             {{k_neutral, "the instance requires neutral-Kron provenance but the network carries none", ""}}},
        Case{"line_shunt", edit_network([](auto& t) {
               // The code is named "Cap" and the line asks for "cap", so the finding also shows
               // that linecodes are looked up without regard to letter case.
               t.linecodes.push_back(testing::linecode("Cap"));
               // A single nonzero entry at one end of the line is enough to count as shunt
               // admittance.
               t.linecodes.back().b_to[1][1] = 1e-6;
               t.lines[1].linecode = "cap";
             }),
             {{k_unsupported, "line `l2` has pi shunt admittance; endpoint-shunt lowering is not implemented yet",
               "/lines/1/linecode"}}},
        Case{"components_outside_the_slice", edit_network([](auto& t) {
               // Default-constructed records are enough, because the messages give only the number
               // of each kind. There is one finding per kind, not per record: 2 switches, 1
               // transformer and 3 untyped objects.
               t.switches.resize(2);
               t.transformers.resize(1);
               t.untyped.resize(3);
             }),
             {{k_unsupported, "the initial strict LinDist3Flow slice does not yet compile 2 switch record(s)", ""},
              {k_unsupported, "the initial strict LinDist3Flow slice does not yet compile 1 transformer record(s)", ""},
              {k_unsupported, "the initial strict LinDist3Flow slice does not yet compile 3 untyped object record(s)",
               ""}}},
        Case{"topology_failure", edit_network([](auto& t) { t.sources.clear(); }),
             {{"BUILD.LINDIST3FLOW.TOPOLOGY_INVALID",
               "physical island containing bus `s` has 0 voltage source records; exactly one is required", ""}}},
        Case{"explicit_policy_without_point",
             [](Scenario& s) { s.options.reference_policy = ReferencePolicy::explicit_reference; },
             {{"BUILD.LINDIST3FLOW.REFERENCE_INVALID", "the explicit reference policy requires a voltage initial point",
               ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every bus has four terminals here, yet the topology has nine nodes: three buses times three
// phases. Grounded terminals appear neither among the nodes nor among the roots, and they get no
// reference voltage.
TEST(StrictSliceSummary, GroundedTerminalsAreTheReferenceNotNodes) {
  dist::MulticonductorNetworkTables tables = radial_feeder();
  ground_star_points(tables);
  const LinDist3FlowAssessment assessment =
      assess_strict_slice(testing::base_of(std::move(tables)), LinDist3FlowBuildOptions{}, {});
  ASSERT_FALSE(assessment.has_errors);
  // Both results are optional and are dereferenced below, so the test must stop here if either is
  // absent.
  ASSERT_TRUE(assessment.topology && assessment.coefficient_reference);
  std::vector<std::string> nodes;
  for (const ConductorNode& node : assessment.topology->nodes) nodes.push_back(node.bus + "/" + node.terminal);
  EXPECT_EQ(nodes, (std::vector<std::string>{"s/1", "s/2", "s/3", "b1/1", "b1/2", "b1/3", "b2/1", "b2/2", "b2/3"}));
  EXPECT_EQ(assessment.roots, (std::vector<ConductorNode>{{"s", "1"}, {"s", "2"}, {"s", "3"}}));
  const std::vector<ReferenceVoltage>& voltages = assessment.coefficient_reference->reference_voltages;
  ASSERT_EQ(voltages.size(), 9u);
  const double angles[] = {0.0, -120.0, 120.0};
  // Voltages follow the node order, so i % 3 selects the phase: entry 4 belongs to b1/2 and must
  // have the angle -120. The comparison is exact, so the source's phasor has to reach every bus
  // unchanged.
  for (std::size_t i = 0; i < voltages.size(); ++i) {
    EXPECT_EQ(voltages[i].magnitude, 1.02);
    EXPECT_EQ(voltages[i].angle, angles[i % 3]);
  }
}

TEST(StrictSliceSummary, TopologyFailureLeavesNoTopologyOrReference) {
  McAcOpfInstance base = testing::base_of([] {
    auto t = radial_feeder();
    t.sources.clear();
    return t;
  }());
  const LinDist3FlowAssessment assessment = assess_strict_slice(base, {}, {});
  // Roots, islands and the reference all depend on the topology, so a failure there leaves them
  // empty or unset. Code using an assessment must check for a topology before reading them.
  EXPECT_FALSE(assessment.topology);
  EXPECT_FALSE(assessment.coefficient_reference);
  EXPECT_FALSE(assessment.reference_provenance);
  EXPECT_TRUE(assessment.roots.empty());
  EXPECT_TRUE(assessment.islands.empty());
}

TEST(StrictSliceSummary, MeshedFeederBuildsWithProvenanceReported) {
  auto t = radial_feeder();
  // Line l3 runs beside the existing connection from b1 to b2. The mesh this makes is reported
  // without being an error, so the results are still filled in.
  t.lines.push_back(testing::line("l3", "b1", "b2"));
  // The network carries the provenance entry while the action list records the reduction, so both
  // provenance and prepared are expected to be true.
  t.extras = extras_with("kelvane_neutral_kron", "yes");
  const std::vector<PreparationAction> actions = {
      action(PreparationActionKind::neutral_kron_reduced, "network", "network")};
  const LinDist3FlowAssessment assessment = assess_strict_slice(testing::base_of(std::move(t)), {}, actions);
  EXPECT_FALSE(assessment.has_errors);
  EXPECT_TRUE(assessment.neutral_kron_provenance);
  EXPECT_TRUE(assessment.prepared);
  ASSERT_TRUE(assessment.topology);
  EXPECT_TRUE(assessment.topology->meshed);
  EXPECT_EQ(assessment.roots, assessment.topology->roots);
  // One island for each phase: the parallel line closes a loop within every phase but joins no two
  // of them.
  EXPECT_EQ(assessment.islands.size(), 3u);
  EXPECT_EQ(assessment.reference_provenance, ReferenceProvenance::source_propagated);
}

}  // namespace
}  // namespace kelvane::prob
