/*
 * Runs the preparation under its four policies and checks the converted network, the ordered list
 * of actions, the report in the extras and the refusals. Lowering replaces capacitors, switches
 * and line shunts by equivalent elements and reduces neutrals, while the approximating policies
 * also rewrite loads, inverters and controls. Most tests start from three_wire, add what they
 * need, and read the variant through the outcome or failure helper. The input network is often
 * compared afterwards, because preparation must not alter it.
 */
#include "dist/lindist3flow/preparation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "dist/support/networks.h"

namespace kelvane::dist::lindist3flow_preparation_tests {
namespace {

using testing::compact;
using testing::share;
using Kind = PreparationActionKind;

// The error text is logged before std::get throws, so a failed preparation explains itself. The
// result refers into the variant passed in, which therefore has to outlive it.
const PreparationOutcome& lindist3flow_outcome_of(const std::variant<PreparationOutcome, DistError>& result) {
  if (const auto* error = std::get_if<DistError>(&result)) ADD_FAILURE() << display_dist_error(*error);
  return std::get<PreparationOutcome>(result);
}

// The error kind is not checked here, because a refusal may come from the neutral reduction inside
// the preparation and then carries that step's own prefix.
std::string lindist3flow_failure_of(const std::variant<PreparationOutcome, DistError>& result) {
  const auto* error = std::get_if<DistError>(&result);
  return error == nullptr ? std::string("(prepared)") : display_dist_error(*error);
}

std::string lindist3flow_report_text(const MulticonductorNetwork& network) {
  std::optional<core::json::Value> report = network->extras.find(k_preparation_report_key);
  return report ? compact(*report) : std::string("(none)");
}

// "kind source -> target" per action.
std::vector<std::string> action_lines(const PreparationOutcome& outcome) {
  std::vector<std::string> lines;
  // The report's order is kept, so comparing these lines also fixes the sequence of the passes. An
  // action without a target, such as an omitted switch, gets no arrow.
  for (const PreparationAction& action : outcome.report.actions) {
    std::string line = std::string(preparation_action_kind_name(action.kind)) + " " + action.source;
    if (action.target) line += " -> " + *action.target;
    lines.push_back(std::move(line));
  }
  return lines;
}

DistCapacitor capacitor(std::string name, std::string at, StringList map, DistConfiguration configuration) {
  DistCapacitor out;
  out.name = std::move(name);
  out.bus = std::move(at);
  out.terminal_map = std::move(map);
  out.configuration = configuration;
  // With a rating of 300 and 0.4 nominal, a three-phase wye gets 100 / (0.4 / sqrt 3)^2 = 1875 per
  // phase.
  out.q_rated = 300.0;
  out.v_nom = 0.4;
  return out;
}

DistIbr pv(std::string name, std::string at) {
  DistIbr out;
  out.name = std::move(name);
  out.bus = std::move(at);
  out.terminal_map = {"1", "2", "3"};
  out.topology = DistIbrTopology::three_leg;
  out.prime_mover = DistPrimeMover::pv;
  // The ratings add up to the available power of 9, so an even split gives 3 per leg, which is
  // what the generator tests expect.
  out.s_max = {3, 3, 3};
  out.p_avail = 9.0;
  return out;
}

// Three-wire source bus s and load bus b joined by line l1 (linecode lc).
MulticonductorNetworkTables three_wire() {
  // This base has no neutral, switch, capacitor or line shunt, so any action in a lowering test
  // stems from what that test adds.
  MulticonductorNetworkTables tables;
  tables.buses = {testing::bus("s"), testing::bus("b")};
  tables.linecodes = {testing::linecode("lc", 3)};
  tables.lines = {testing::line("l1", "s", "b", {"1", "2", "3"}, "lc")};
  tables.sources = {testing::source("vs", "s", {"1", "2", "3"})};
  return tables;
}

// Under reject no pass runs, so inputs that lowering would refuse go through untouched and only
// the report is written.
TEST(PrepareLinDist3Flow, RejectChangesNothingButReportsItself) {
  MulticonductorNetworkTables tables = three_wire();
  tables.switches = {testing::switch_between("S9", "s", "b", {"1"}, {"1"}, true)};
  tables.capacitors = {capacitor("c", "b", {"1"}, DistConfiguration::wye)};
  tables.capacitors[0].v_nom = 0;  // never examined under reject
  // Lowering fails on a line whose linecode is missing. Success here shows that the line pass is
  // not entered either.
  tables.lines[0].linecode = "missing";
  tables.extras = testing::extras_of(R"({"kelvane_lindist3flow_preparation":"earlier","zeta":1})");
  const MulticonductorNetwork input = share(tables);
  auto prepared = prepare_lindist3flow(input, PreparationPolicy::reject);
  const PreparationOutcome& outcome = lindist3flow_outcome_of(prepared);
  EXPECT_TRUE(outcome.report.actions.empty());
  EXPECT_FALSE(outcome.reduction);
  // Writing the report needs a new record even though the tables are equal, so the outcome cannot
  // share the input's.
  EXPECT_FALSE(outcome.network.shares_record_with(input));
  // The new report replaces the earlier member under the same key, and zeta is carried over.
  EXPECT_EQ(compact(outcome.network->extras.object()),
            R"({"kelvane_lindist3flow_preparation":{"actions":[],"policy":"reject"},"zeta":1})");
  EXPECT_EQ(outcome.network->switches, tables.switches);
  EXPECT_EQ(outcome.network->capacitors, tables.capacitors);
  EXPECT_EQ(compact(input->extras.object()), R"({"kelvane_lindist3flow_preparation":"earlier","zeta":1})");
}

TEST(PrepareLinDist3Flow, CapacitorOnAGroundedNeutralBecomesAReducedShunt) {
  MulticonductorNetworkTables tables;
  // The grounded n lets the reduction run without permission to force a ground.
  tables.buses = {testing::bus("b", {"1", "2", "3", "n"}, {"n"})};
  tables.capacitors = {capacitor("C1", "b", {"1", "2", "3", "n"}, DistConfiguration::wye)};
  const MulticonductorNetwork input = share(tables);
  auto prepared = prepare_lindist3flow(input, PreparationPolicy::lower);
  const PreparationOutcome& outcome = lindist3flow_outcome_of(prepared);
  // The order matters: the neutral reduction refuses a capacitor that contains a neutral, so the
  // capacitor has to become a shunt first.
  EXPECT_EQ(action_lines(outcome), (std::vector<std::string>{"capacitor_lowered capacitor.C1 -> shunt.__l3f-capacitor-C1",
                                                             "neutral_kron_reduced network -> network"}));
  EXPECT_EQ(compact(outcome.report.actions[1].details.at("bus_count").root()), "1");
  ASSERT_EQ(outcome.network->shunts.size(), 1u);
  const DistShunt& shunt = outcome.network->shunts[0];
  EXPECT_EQ(shunt.terminal_map, (StringList{"1", "2", "3"}));
  const double y = (300.0 / 3.0) / std::pow(0.4 / std::sqrt(3.0), 2);
  // Before the reduction the matrix is four by four, with -y between each phase and n. Deleting
  // the row and column of n leaves y = 1875 on the diagonal and zeros between the phases.
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(shunt.b[i][j], i == j ? y : 0.0, 1e-9);
  }
  EXPECT_EQ(shunt.g, testing::zeros(3));
  EXPECT_TRUE(outcome.network->capacitors.empty());
  ASSERT_TRUE(outcome.reduction);
  // The outcome keeps the inner reduction's report and findings, so a caller can still see which
  // neutral was removed. The same report also stands in the extras under its own key.
  EXPECT_EQ(outcome.reduction->report.buses.size(), 1u);
  EXPECT_EQ(outcome.reduction->findings.size(), 1u);
  EXPECT_TRUE(outcome.network->extras.find("kelvane_neutral_kron"));
  // The capacitor was removed from the copy only.
  EXPECT_EQ(input->capacitors.size(), 1u);
}

TEST(PrepareLinDist3Flow, NewNamesAvoidTheirListIgnoringCase) {
  MulticonductorNetworkTables tables = three_wire();
  // These names occupy the plain form and the -2 form, the first in capitals. Capacitor c1
  // therefore ends at -3, and C1, which differs only by case, then finds -3 taken as well and gets
  // -4.
  tables.shunts = {testing::shunt("__L3F-CAPACITOR-c1", "b", {"1"}, {{0}}, {{0}}),
                   testing::shunt("__l3f-capacitor-c1-2", "b", {"1"}, {{0}}, {{0}})};
  tables.capacitors = {capacitor("c1", "b", {"1"}, DistConfiguration::wye),
                       capacitor("C1", "b", {"2"}, DistConfiguration::wye)};
  // Switches become lines, so their names are checked against the lines: this one blocks the plain
  // form and S1 becomes -2.
  tables.lines.push_back(testing::line("__l3f-switch-S1", "s", "b", {"1", "2", "3"}, "lc"));
  tables.switches = {testing::switch_between("S1", "s", "b", {"1"}, {"1"})};
  auto prepared = prepare_lindist3flow(share(tables), PreparationPolicy::lower);
  EXPECT_EQ(action_lines(lindist3flow_outcome_of(prepared)),
            (std::vector<std::string>{"capacitor_lowered capacitor.c1 -> shunt.__l3f-capacitor-c1-3",
                                      "capacitor_lowered capacitor.C1 -> shunt.__l3f-capacitor-C1-4",
                                      "closed_switch_lowered switch.S1 -> line.__l3f-switch-S1-2"}));
}

TEST(PrepareLinDist3Flow, SwitchesAndLineShunts) {
  MulticonductorNetworkTables tables = three_wire();
  tables.buses.push_back(testing::bus("c"));
  // The last argument marks S9 as open. It carries no current and is dropped without a
  // replacement, while S1 is closed and has to keep its two buses connected.
  tables.switches = {testing::switch_between("S9", "b", "c", {"1", "2", "3"}, {"1", "2", "3"}, true),
                     testing::switch_between("S1", "b", "c", {"1", "2", "3"}, {"1", "2", "3"})};
  tables.switches[1].i_max = FloatList{400, 400, 400};
  tables.linecodes.push_back(testing::linecode("shunted", 3));
  // Both ends hold 1e-6 per unit of length, so a line's length must be applied when the shunt
  // moves to a bus.
  tables.linecodes[1].b_from = tables.linecodes[1].b_to = testing::diagonal(3, 1e-6);
  // The linecode name is in capitals on purpose, since the lookup must ignore case. Line l1 keeps
  // the shunt-free linecode and produces no action.
  tables.lines.push_back(testing::line("L1", "s", "c", {"1", "2", "3"}, "SHUNTED"));
  tables.lines[1].length = 2.5;
  auto prepared = prepare_lindist3flow(share(tables), PreparationPolicy::lower);
  const PreparationOutcome& outcome = lindist3flow_outcome_of(prepared);
  // Switch actions follow the switch list and come before the line shunts. The two ends of a line
  // are reported separately, the from end first.
  EXPECT_EQ(action_lines(outcome), (std::vector<std::string>{
                                       "open_switch_omitted switch.S9",
                                       "closed_switch_lowered switch.S1 -> line.__l3f-switch-S1",
                                       "line_shunt_lowered line.L1 -> shunt.__l3f-line-L1-from-shunt",
                                       "line_shunt_lowered line.L1 -> shunt.__l3f-line-L1-to-shunt",
                                   }));
  EXPECT_FALSE(outcome.reduction);
  const MulticonductorNetworkTables& network = *outcome.network;
  EXPECT_TRUE(network.switches.empty());
  ASSERT_EQ(network.lines.size(), 3u);
  const DistLine& from_switch = network.lines[2];
  EXPECT_EQ(from_switch.name, "__l3f-switch-S1");
  EXPECT_EQ(from_switch.linecode, "__l3f-switch-S1-ideal");
  // The linecode of this line has zero series impedance, so the length has no effect on its
  // voltage drop.
  EXPECT_EQ(from_switch.length, 1.0);
  // The contact limits move to the new line. Without them the lowered network would permit more
  // current than the switch did.
  EXPECT_EQ(from_switch.i_max, (FloatList{400, 400, 400}));
  EXPECT_EQ(from_switch.bus_from, "b");
  // The new linecode takes its conductor count from the switch's maps, three here.
  const DistLineCode& ideal = network.linecodes[2];
  EXPECT_EQ(ideal.name, "__l3f-switch-S1-ideal");
  EXPECT_EQ(ideal.n_conductors, 3u);
  EXPECT_EQ(ideal.r_series, testing::zeros(3));
  EXPECT_EQ(ideal.x_series, testing::zeros(3));
  ASSERT_EQ(network.shunts.size(), 2u);
  // The from shunt lands on the line's from bus and the to shunt on its to bus, each with that
  // end's matrix.
  EXPECT_EQ(network.shunts[0].bus, "s");
  EXPECT_EQ(network.shunts[1].bus, "c");
  for (const DistShunt& shunt : network.shunts) {
    // The expected value is 1e-6 * 2.5 = 2.5e-6 at each end.
    EXPECT_EQ(shunt.b, testing::diagonal(3, 1e-6 * 2.5));
    EXPECT_EQ(shunt.g, testing::zeros(3));
  }
  // Once the shunts stand at the buses, the linecodes must hold zeros, or the charging would be
  // counted twice.
  for (const DistLineCode& code : network.linecodes) {
    EXPECT_EQ(code.b_from, testing::zeros(code.n_conductors)) << code.name;
    EXPECT_EQ(code.b_to, testing::zeros(code.n_conductors)) << code.name;
  }
  EXPECT_EQ(compact(outcome.report.actions[1].details.at("flow_identity").root()), "\"independent_contact_flow\"");
  const std::string report = lindist3flow_report_text(outcome.network);
  // Members without a value are left out, so the open switch has neither details nor target in the
  // JSON. Only the opening and the closing of the report are compared here.
  const std::string opening =
      R"({"actions":[{"kind":"open_switch_omitted","source":"switch.S9"},{"details":{"flow_identity":)"
      R"("independent_contact_flow"},"kind":"closed_switch_lowered","source":"switch.S1","target":"line.__l3f-switch-S1"},)";
  EXPECT_EQ(report.substr(0, opening.size()), opening);
  const std::string closing = R"(],"policy":"lower"})";
  EXPECT_EQ(report.substr(report.size() - closing.size()), closing);
}

TEST(PrepareLinDist3Flow, ApproximatePassesAndPolicies) {
  MulticonductorNetworkTables tables = three_wire();
  // Load ldp needs no approximation and must not show up in the actions. Load ld1 gets an
  // exponential model below and is the one rewritten.
  tables.loads = {testing::load("ldp", "b", {"1", "2", "3"}), testing::load("ld1", "b", {"1", "2", "3"})};
  tables.loads[1].voltage_model = ExponentialModel{{230}, {2}, {1.2}};
  tables.ibrs = {pv("pv1", "b")};
  // One profile is used by the inverter and the other by nothing, because the two are reported in
  // different places.
  tables.ibrs[0].control_profile = "vv1";
  tables.control_profiles = {DistControlProfile{}, DistControlProfile{}};
  tables.control_profiles[0].name = "vv1";
  tables.control_profiles[1].name = "pf2";
  // The three untyped objects separate the policies: RegControl is a control and is frozen under
  // approximate, while the load shape and the object with an empty class survive until permissive.
  tables.untyped = {UntypedObject{"RegControl", "reg1", {}}, UntypedObject{"LoadShape", "ls1", {}},
                    UntypedObject{"", "blank", {}}};
  const MulticonductorNetwork input = share(tables);

  // Lowering covers exact conversions only, so loads, inverters, profiles and untyped objects come
  // out equal to the input and no action is recorded.
  auto lower = prepare_lindist3flow(input, PreparationPolicy::lower);
  const MulticonductorNetworkTables& lowered = *lindist3flow_outcome_of(lower).network;
  EXPECT_TRUE(lindist3flow_outcome_of(lower).report.actions.empty());
  EXPECT_EQ(lowered.loads, tables.loads);
  EXPECT_EQ(lowered.ibrs, tables.ibrs);
  EXPECT_EQ(lowered.untyped, tables.untyped);
  EXPECT_EQ(lowered.control_profiles, tables.control_profiles);

  auto approximate = prepare_lindist3flow(input, PreparationPolicy::approximate);
  const PreparationOutcome& approximated = lindist3flow_outcome_of(approximate);
  // The profile vv1 is reported right after its inverter and points at the new generator. Profile
  // pf2 has no user, so it comes last and without a target.
  EXPECT_EQ(action_lines(approximated), (std::vector<std::string>{
                                            "load_approximated load.ld1 -> load.ld1",
                                            "ibr_approximated ibr.pv1 -> generator.__l3f-ibr-pv1",
                                            "static_control_frozen control_profile.vv1 -> generator.__l3f-ibr-pv1",
                                            "static_control_frozen RegControl.reg1",
                                            "static_control_frozen control_profile.pf2",
                                        }));
  const MulticonductorNetworkTables& network = *approximated.network;
  EXPECT_EQ(network.loads[0], tables.loads[0]);
  EXPECT_TRUE(std::holds_alternative<ZipModel>(network.loads[1].voltage_model.get()));
  EXPECT_TRUE(network.ibrs.empty());
  EXPECT_TRUE(network.control_profiles.empty());
  EXPECT_EQ(network.untyped, (std::vector<UntypedObject>{tables.untyped[1], tables.untyped[2]}));
  ASSERT_EQ(network.generators.size(), 1u);
  const DistGenerator& generator = network.generators[0];
  EXPECT_EQ(generator.name, "__l3f-ibr-pv1");
  EXPECT_EQ(generator.configuration, DistConfiguration::wye);
  // The available 9 is shared over the ratings 3, 3, 3, which gives 3 per phase. The reactive
  // setpoint becomes zero.
  EXPECT_EQ(generator.p_nom, (FloatList{3, 3, 3}));
  EXPECT_EQ(generator.q_nom, (FloatList{0, 0, 0}));
  // A PV unit cannot absorb active power, so the lower bound is zero, and the upper bound is the
  // phase's share of the available power.
  EXPECT_EQ(generator.p_min, (FloatList{0, 0, 0}));
  EXPECT_EQ(generator.p_max, (FloatList{3, 3, 3}));
  EXPECT_EQ(generator.s_max, (FloatList{3, 3, 3}));
  // The inverter gives no reactive bound on either side, so none is made up for the generator.
  EXPECT_FALSE(generator.q_min);
  EXPECT_TRUE(generator.extras.empty());
  EXPECT_EQ(compact(approximated.report.actions[1].details.at("control_profile").root()), "\"vv1\"");
  EXPECT_EQ(compact(approximated.report.actions[0].details.at("method").root()),
            "\"first_order_squared_voltage_at_nominal\"");

  auto permissive = prepare_lindist3flow(input, PreparationPolicy::permissive);
  const std::vector<std::string> lines = action_lines(lindist3flow_outcome_of(permissive));
  // The comparison starts at the fourth action, where permissive begins to differ. Untyped objects
  // are handled in input order, and an empty class leaves a source that begins with the dot.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            (std::vector<std::string>{"static_control_frozen RegControl.reg1", "untyped_object_omitted LoadShape.ls1",
                                      "untyped_object_omitted .blank", "static_control_frozen control_profile.pf2"}));
  EXPECT_TRUE(lindist3flow_outcome_of(permissive).network->untyped.empty());
  EXPECT_TRUE(input == share(tables));
}

TEST(PrepareLinDist3Flow, IbrGenerators) {
  struct Case {
    const char* name;
    std::function<void(DistIbr&)> edit;
    const char* outcome;  // the generator's shape, or the failure
  };
  // Turns a generator into one line of text, so that success and refusal can share a column of the
  // table. Values are cut to integers, so the cases use whole numbers, and a dash stands for a
  // bound that is not set.
  const auto shape = [](const DistGenerator& g) {
    const auto list = [](const std::optional<FloatList>& values) {
      if (!values) return std::string("-");
      std::string out;
      for (double value : *values) out += (out.empty() ? "" : ",") + std::to_string(static_cast<int>(value));
      return out;
    };
    return std::string(k_dist_configuration_tokens[static_cast<std::size_t>(g.configuration)]) + " p_nom " +
           list(g.p_nom) + " p_min " + list(g.p_min) + " p_max " + list(g.p_max);
  };
  const Case cases[] = {
      {"pv with available power", [](DistIbr&) {}, "wye p_nom 3,3,3 p_min 0,0,0 p_max 3,3,3"},
      {"generic with available power", [](DistIbr& i) { i.prime_mover = DistPrimeMover::generic; },
       "wye p_nom 3,3,3 p_min 0,0,0 p_max 3,3,3"},
      {"battery with its own lower bound",
       [](DistIbr& i) {
         i.prime_mover = DistPrimeMover::battery;
         // A battery may charge, so no zero lower bound is assumed for it. Its own -3 pairs with
         // the upper bound from the available power, and without it the conversion refuses because
         // only one side is known.
         i.p_min = FloatList{-3, -3, -3};
       },
       "wye p_nom 3,3,3 p_min -3,-3,-3 p_max 3,3,3"},
      {"no available power and no bounds", [](DistIbr& i) { i.p_avail.reset(); }, "wye p_nom 0,0,0 p_min - p_max -"},
      {"single phase on two terminals",
       [](DistIbr& i) {
         i.topology = DistIbrTopology::single_phase;
         // Two terminals make a single-phase connection between them. The case below has one
         // terminal and is mapped to wye instead.
         i.terminal_map = {"1", "2"};
         // The rating only sets the phase's share, so the whole 9 goes to this phase and is not
         // capped at 5.
         i.s_max = {5};
       },
       "single_phase p_nom 9 p_min 0 p_max 9"},
      {"single phase on one terminal",
       [](DistIbr& i) {
         i.topology = DistIbrTopology::single_phase;
         i.terminal_map = {"1"};
         i.s_max = {5};
       },
       "wye p_nom 9 p_min 0 p_max 9"},
      {"battery without bounds", [](DistIbr& i) { i.prime_mover = DistPrimeMover::battery; },
       "IBR `pv1` supplies only one side of its active-power bounds"},
      {"one reactive bound", [](DistIbr& i) { i.q_min = FloatList{-1, -1, -1}; },
       "IBR `pv1` supplies only one side of its reactive-power bounds"},
      {"single phase with two ratings",
       [](DistIbr& i) {
         i.topology = DistIbrTopology::single_phase;
         i.terminal_map = {"1", "2"};
         // A single-phase unit has one active phase and so needs exactly one rating. The second
         // one makes the dimensions ambiguous.
         i.s_max = {5, 5};
       },
       "IBR `pv1` topology and terminal/rating dimensions cannot be mapped to a static generator"},
      {"three legs on two terminals", [](DistIbr& i) { i.terminal_map = {"1", "2"}; },
       "IBR `pv1` topology and terminal/rating dimensions cannot be mapped to a static generator"},
      {"no ratings", [](DistIbr& i) { i.s_max.clear(); }, "IBR `pv1` has invalid phase ratings"},
      {"zero rating", [](DistIbr& i) { i.s_max[1] = 0; }, "IBR `pv1` has invalid phase ratings"},
  };
  for (const Case& c : cases) {
    MulticonductorNetworkTables tables = three_wire();
    tables.ibrs = {pv("pv1", "b")};
    c.edit(tables.ibrs[0]);
    auto prepared = prepare_lindist3flow(share(tables), PreparationPolicy::approximate);
    // The expected text is read as an error message or as a generator shape, whichever the
    // preparation returned, so a wrong success fails the comparison just as a wrong message does.
    if (const auto* error = std::get_if<DistError>(&prepared)) {
      EXPECT_EQ(error->kind, DistErrorKind::lindist3flow_preparation) << c.name;
      EXPECT_EQ(display_dist_error(*error), std::string("LinDist3Flow preparation failed: ") + c.outcome) << c.name;
    } else {
      EXPECT_EQ(shape(std::get<PreparationOutcome>(prepared).network->generators.at(0)), c.outcome) << c.name;
    }
  }
}

// Messages are written out in full, because one case fails in the neutral reduction and has a
// different prefix from the rest.
TEST(PrepareLinDist3Flow, Refusals) {
  struct Case {
    const char* name;
    PreparationPolicy policy;
    std::function<void(MulticonductorNetworkTables&)> edit;
    const char* message;
  };
  using T = MulticonductorNetworkTables;
  const PreparationPolicy lower = PreparationPolicy::lower;
  const Case cases[] = {
      {"capacitor rating", lower,
       [](T& t) {
         t.capacitors = {capacitor("C1", "b", {"1"}, DistConfiguration::wye)};
         // The rating has to be finite as well as present, since an infinite one would give an
         // infinite susceptance.
         t.capacitors[0].q_rated = std::numeric_limits<double>::infinity();
       },
       "LinDist3Flow preparation failed: capacitor `C1` has invalid rating, nominal voltage, or terminal map"},
      {"capacitor nominal voltage", lower,
       [](T& t) {
         t.capacitors = {capacitor("C1", "b", {"1"}, DistConfiguration::wye)};
         // The nominal voltage is squared in the divisor of the susceptance, so zero has to be
         // stopped before the conversion.
         t.capacitors[0].v_nom = 0;
       },
       "LinDist3Flow preparation failed: capacitor `C1` has invalid rating, nominal voltage, or terminal map"},
      {"capacitor without terminals", lower,
       [](T& t) { t.capacitors = {capacitor("C1", "b", {}, DistConfiguration::wye)}; },
       "LinDist3Flow preparation failed: capacitor `C1` has invalid rating, nominal voltage, or terminal map"},
      {"delta capacitor of four terminals", lower,
       [](T& t) { t.capacitors = {capacitor("C2", "b", {"1", "2", "3", "x"}, DistConfiguration::delta)}; },
       "LinDist3Flow preparation failed: capacitor `C2` Delta connection with 4 terminals is not supported"},
      {"single-phase capacitor of one terminal", lower,
       [](T& t) { t.capacitors = {capacitor("C3", "b", {"1"}, DistConfiguration::single_phase)}; },
       "LinDist3Flow preparation failed: capacitor `C3` SinglePhase connection with 1 terminals is not supported"},
      {"reduction failure passes up", lower,
       [](T& t) {
         // The grounded neutral on bus b makes the reduction run. It refuses the inverter's
         // neutral leg, and its error is passed on with its own wording, not wrapped in the
         // preparation's.
         t.buses[1] = testing::four_wire_bus("b");
         t.ibrs = {pv("pv1", "b")};
         t.ibrs[0].terminal_map = {"1", "4"};
       },
       "neutral Kron reduction failed: IBR `pv1` contains an active neutral leg; this projection cannot preserve "
       "neutral-current physics"},
      {"closed switch with unequal maps", lower,
       [](T& t) { t.switches = {testing::switch_between("S1", "s", "b", {"1", "2", "3"}, {"1", "2"})}; },
       "LinDist3Flow preparation failed: closed switch `S1` has empty or unequal terminal maps"},
      {"closed switch with empty maps", lower,
       [](T& t) { t.switches = {testing::switch_between("S1", "s", "b", {}, {})}; },
       "LinDist3Flow preparation failed: closed switch `S1` has empty or unequal terminal maps"},
      {"closed switch limits", lower,
       [](T& t) {
         t.switches = {testing::switch_between("S1", "s", "b", {"1", "2", "3"}, {"1", "2", "3"})};
         // Limits go with contacts one by one, and two values cannot be assigned to three
         // contacts.
         t.switches[0].i_max = FloatList{400, 400};
       },
       "LinDist3Flow preparation failed: closed switch `S1` current limits do not align with its terminal maps"},
      {"line with a missing linecode", lower, [](T& t) { t.lines[0].linecode = "gone"; },
       "LinDist3Flow preparation failed: line `l1` names missing linecode `gone`"},
      {"shunt matrices smaller than the maps", lower,
       [](T& t) {
         // Terminal 5 is not taken as a neutral, so no reduction interferes. The maps then have
         // four entries against the three conductors of lc, which only the shunt alignment check
         // catches.
         t.buses = {testing::bus("s", {"1", "2", "3", "5"}), testing::bus("b", {"1", "2", "3", "5"})};
         t.lines[0].terminal_map_from = t.lines[0].terminal_map_to = {"1", "2", "3", "5"};
       },
       "LinDist3Flow preparation failed: line `l1` shunt matrices do not align with its terminal maps"},
      {"load exponent", PreparationPolicy::approximate,
       [](T& t) {
         t.loads = {testing::load("ld1", "b", {"1", "2", "3"})};
         // The exponent list fits neither one value nor three phases. This case needs the
         // approximate policy, because lowering leaves voltage models alone.
         t.loads[0].voltage_model = ExponentialModel{{230}, {2, 2}, {1}};
       },
       "LinDist3Flow preparation failed: active exponent has length 2, expected 1 or 3"},
  };
  for (const Case& c : cases) {
    MulticonductorNetworkTables tables = three_wire();
    c.edit(tables);
    const MulticonductorNetwork input = share(tables);
    EXPECT_EQ(lindist3flow_failure_of(prepare_lindist3flow(input, c.policy)), c.message) << c.name;
    // Compares contents with a fresh network built from the same tables, so an edit to the input
    // in any compared table would show.
    EXPECT_TRUE(input == share(tables)) << c.name;
  }
}

TEST(PrepareLinDist3Flow, AFailureLeavesNothingOfEarlierConversions) {
  MulticonductorNetworkTables tables = three_wire();
  // Valid switches stand on both sides of the broken one, so the failure comes after S1 and S2
  // could already have been converted.
  for (int i = 1; i <= 5; ++i) {
    tables.switches.push_back(
        testing::switch_between("S" + std::to_string(i), "s", "b", {"1", "2", "3"}, {"1", "2", "3"}));
  }
  // Three terminals against one at the other end breaks the third switch, and the message has to
  // name S3.
  tables.switches[2].terminal_map_to = {"1"};
  const MulticonductorNetwork input = share(tables);
  EXPECT_EQ(lindist3flow_failure_of(prepare_lindist3flow(input, PreparationPolicy::lower)),
            "LinDist3Flow preparation failed: closed switch `S3` has empty or unequal terminal maps");
  EXPECT_EQ(input->switches, tables.switches);
  EXPECT_EQ(input->lines, tables.lines);
  EXPECT_EQ(input->linecodes, tables.linecodes);
  // No report is written for a failed run, not even a partial one with the conversions done so
  // far.
  EXPECT_TRUE(input->extras.empty());
}

TEST(PrepareLinDist3Flow, SecondPreparationReplacesTheReport) {
  MulticonductorNetworkTables tables = three_wire();
  tables.switches = {testing::switch_between("S9", "s", "b", {"1"}, {"1"}, true)};
  auto first = prepare_lindist3flow(share(tables), PreparationPolicy::lower);
  // The first run already dropped S9, so the second finds nothing to do. Its empty action list
  // replaces the earlier one instead of being appended, and the policy is that of the latest run.
  auto second = prepare_lindist3flow(lindist3flow_outcome_of(first).network, PreparationPolicy::approximate);
  EXPECT_EQ(lindist3flow_report_text(lindist3flow_outcome_of(second).network), R"({"actions":[],"policy":"approximate"})");
}

TEST(PreparationReport, ActionMembersInByteOrder) {
  PreparationAction action{Kind::closed_switch_lowered, "switch.S1", "line.__l3f-switch-S1", {}};
  core::json::TreeBuilder identity;
  identity.string_value("independent_contact_flow");
  // The detail is a finished JSON value and not a plain string, so the report can embed it as it
  // is.
  action.details.emplace("flow_identity", identity.finish());
  const PreparationAction open{Kind::open_switch_omitted, "switch.S9", std::nullopt, {}};
  // Keys come out sorted as details, kind, source, target, whatever the order of the struct's
  // fields. The second action has no details and no target, and both keys are absent instead of
  // null or empty.
  const core::Extras extras = extras_with_preparation_report({}, PreparationPolicy::lower, {action, open});
  EXPECT_EQ(compact(extras.object()),
            R"({"kelvane_lindist3flow_preparation":{"actions":[{"details":{"flow_identity":"independent_contact_flow"},)"
            R"("kind":"closed_switch_lowered","source":"switch.S1","target":"line.__l3f-switch-S1"},)"
            R"({"kind":"open_switch_omitted","source":"switch.S9"}],"policy":"lower"}})");
}

TEST(UniqueElementName, SuffixesUntilFreeIgnoringCase) {
  // The set holds lower-case names, and a candidate is lowered before the lookup. Entries added by
  // hand must follow that form, or a clash would be missed.
  std::set<std::string, std::less<>> used = {"__l3f-capacitor-c1", "other"};
  // The result keeps the caller's capitals, while the set receives the lower-case form. That
  // stored form is what pushes the next call past -2 to -3.
  EXPECT_EQ(unique_element_name("__L3F-capacitor-C1", used), "__L3F-capacitor-C1-2");
  EXPECT_EQ(unique_element_name("__l3f-capacitor-c1", used), "__l3f-capacitor-c1-3");
  EXPECT_EQ(unique_element_name("fresh", used), "fresh");
  EXPECT_TRUE(used.contains("__l3f-capacitor-c1-2"));
  // A name returned without a suffix is also recorded, so asking for it again would give a
  // different one.
  EXPECT_TRUE(used.contains("fresh"));
}

}  // namespace
}  // namespace kelvane::dist::lindist3flow_preparation_tests
