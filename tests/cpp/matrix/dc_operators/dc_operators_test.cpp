/*
 * Checks the DC operators of small networks against values worked out by hand: susceptances,
 * matrices, flows, injections, phase shifts, axes and refusals. A test makes a network, turns it
 * into DcOperators through build, and hands the result to the calc functions; where an error is
 * expected it calls build_dc_operators directly. The sign convention matters throughout: a
 * positive reactance gives a negative susceptance, and flow is positive from the larger angle to
 * the smaller. Reactances are mostly chosen so that the quotients are exact and can be compared
 * with EXPECT_EQ, while results that involve rounding get a small tolerance.
 */
#include "matrix/dc_operators/dc_operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/validation/registry.h"
#include "matrix/support/matrix_checks.h"
#include "support/test_support.h"

namespace kelvane::matrix {
namespace {

using testing::Dense;
using testing::dense;
using testing::line;
using testing::network_with;

// For a branch with resistance r, reactance x and tap t the expected values are -x / (r² + x²) for
// series_susceptance, -1 / (x t) for tap_adjusted_reactance and -1 / x for reactance_only.
constexpr BranchSusceptanceFormula k_formulas[] = {BranchSusceptanceFormula::series_susceptance,
                                                   BranchSusceptanceFormula::tap_adjusted_reactance,
                                                   BranchSusceptanceFormula::reactance_only};

// On failure this records the error text and returns empty operators, because the function must
// return a value and so cannot use a fatal assertion. Tests that expect an error call
// build_dc_operators themselves.
DcOperators build(const tx::BalancedNetwork& network, BranchSusceptanceFormula formula, bool skip = false) {
  auto built = build_dc_operators(network, formula, skip);
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : core::display_error(built.error()));
  return built.ok() ? std::move(built).value() : DcOperators{};
}

TEST(DcOperators, TwoBusValuesUnderEveryFormula) {
  // With r = 0 and no tap the three formulas agree, so one set of numbers serves them all: b = -1
  // / 0.5 = -2.
  const tx::BalancedNetwork network = network_with(2, {line(1, 2, 0.0, 0.5)});
  for (BranchSusceptanceFormula formula : k_formulas) {
    SCOPED_TRACE(formula_token(formula));
    const DcOperators operators = build(network, formula);
    EXPECT_EQ(operators.bus_ids, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(operators.branch_rows, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(operators.susceptances, (std::vector<double>{-2.0}));
    // A row of the incidence matrix has +1 at the from bus and -1 at the to bus. Scaling it by b =
    // -2 gives the flow row {-2, 2}, and multiplying by the transposed incidence gives the bus
    // matrix.
    EXPECT_EQ(dense(calc_incidence_matrix(operators)), (Dense{{1, -1}}));
    EXPECT_EQ(dense(calc_branch_flow_matrix(operators)), (Dense{{-2, 2}}));
    EXPECT_EQ(dense(calc_bus_susceptance_matrix(operators)), (Dense{{-2, 2}, {2, -2}}));
    // The weighted Laplacian is the bus susceptance matrix with its sign turned, so its diagonal
    // is positive.
    EXPECT_EQ(dense(calc_weighted_laplacian(operators)), (Dense{{2, -2}, {-2, 2}}));
    const std::vector<double> angles{0.1, 0.0};
    // The flow is the negative of the flow matrix times the angles: -(-2 * 0.1 + 2 * 0.0) = 0.2,
    // from bus 1 to bus 2.
    EXPECT_NEAR(calc_branch_flow_dc(operators, angles).value()[0], 0.2, 1e-15);
    // An injection is the sum of the flows leaving a bus, so the single flow counts as +0.2 at bus
    // 1 and -0.2 at bus 2.
    const std::vector<double> injections = calc_bus_injection_dc(operators, angles).value();
    EXPECT_NEAR(injections[0], 0.2, 1e-15);
    EXPECT_NEAR(injections[1], -0.2, 1e-15);
  }
}

TEST(DcOperators, SusceptanceByFormula) {
  struct Case {
    const char* name;
    tx::Branch branch;
    double series;
    double tap_adjusted;
    double reactance;
  };
  // With x = 0.5 and tap 2 the tap-adjusted value is -1 / (0.5 * 2) = -1, while the other two
  // formulas ignore the tap and give -2.
  tx::Branch tapped = line(1, 2, 0.0, 0.5);
  tapped.tap = 2.0;
  const Case cases[] = {
      {"resistive", line(1, 2, 0.5, 0.5), -1.0, -2.0, -2.0},
      {"tap 2", tapped, -2.0, -1.0, -2.0},
      {"negative reactance", line(1, 2, 0.0, -0.25), 4.0, 4.0, 4.0},
  };
  // In the resistive case the series value is -0.5 / (0.25 + 0.25) = -1, and the others leave r
  // out and give -2. A reactance of -0.25 gives +4: the sign is carried through, not refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tx::BalancedNetwork network = network_with(2, {c.branch});
    EXPECT_EQ(build(network, BranchSusceptanceFormula::series_susceptance).susceptances[0], c.series);
    EXPECT_EQ(build(network, BranchSusceptanceFormula::tap_adjusted_reactance).susceptances[0], c.tap_adjusted);
    EXPECT_EQ(build(network, BranchSusceptanceFormula::reactance_only).susceptances[0], c.reactance);
  }
  // r = 0.1, x = 0: a zero-impedance branch for the reactance formulas, an active row with b = -0
  // under the series susceptance, present in every axis and matrix.
  const tx::BalancedNetwork resistive = network_with(2, {line(1, 2, 0.1, 0.0)});
  const DcOperators series = build(resistive, BranchSusceptanceFormula::series_susceptance);
  ASSERT_EQ(series.susceptances.size(), 1u);
  // Zero and negative zero compare equal, so the sign needs the signbit check of its own.
  EXPECT_EQ(series.susceptances[0], 0.0);
  EXPECT_TRUE(std::signbit(series.susceptances[0]));
  // Entries of value zero are stored, not dropped, so the sparsity pattern does not depend on the
  // susceptance.
  EXPECT_EQ(calc_branch_flow_matrix(series).entry_count(), 2u);
  EXPECT_EQ(calc_bus_susceptance_matrix(series).entry_count(), 4u);
  // These two divide by x alone or by x times the tap, so x = 0 leaves no finite value and the
  // build is refused.
  for (BranchSusceptanceFormula formula :
       {BranchSusceptanceFormula::tap_adjusted_reactance, BranchSusceptanceFormula::reactance_only}) {
    ASSERT_ERROR("BUILD.OPERATOR.ZERO_IMPEDANCE",
                 "zero impedance branch `branches:0` has no finite DC operator row; resolve it explicitly with "
                 "merge_zero_impedance_buses or build with skip_zero_impedance",
                 build_dc_operators(resistive, formula, false));
  }
}

TEST(DcOperators, PhaseShiftInjections) {
  tx::Branch shifted = line(1, 2, 0.0, 0.5);
  // The shift is stated in degrees here. Ten degrees are 0.174533 radians, and times b = -2 that
  // gives the -0.349066 expected below.
  shifted.shift = 10.0;
  const tx::BalancedNetwork network = network_with(3, {shifted, line(2, 3, 0.0, 0.25)});
  const DcOperators series = build(network, BranchSusceptanceFormula::series_susceptance);
  const std::vector<double> branch_shift = calc_branch_phase_shift_injection(series);
  EXPECT_NEAR(branch_shift[0], -0.3490658503988659, 1e-16);
  EXPECT_EQ(branch_shift[1], 0.0);
  // The branch value is added at the from bus and subtracted at the to bus. Bus 3 touches just the
  // unshifted line and stays at zero.
  const std::vector<double> bus_shift = calc_bus_phase_shift_injection(series);
  EXPECT_NEAR(bus_shift[0], -0.3490658503988659, 1e-16);
  EXPECT_NEAR(bus_shift[1], 0.3490658503988659, 1e-16);
  EXPECT_EQ(bus_shift[2], 0.0);
  // All angles zero: the flows and injections are the shift injections themselves.
  const std::vector<double> zero(3, 0.0);
  EXPECT_EQ(calc_branch_flow_dc(series, zero).value(), branch_shift);
  EXPECT_EQ(calc_bus_injection_dc(series, zero).value(), bus_shift);

  // This formula leaves phase shifts out altogether, so the 10 degrees have no effect on branches
  // or buses.
  const DcOperators reactance = build(network, BranchSusceptanceFormula::reactance_only);
  EXPECT_EQ(calc_branch_phase_shift_injection(reactance), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(calc_bus_phase_shift_injection(reactance), (std::vector<double>{0.0, 0.0, 0.0}));
  // f = (va[from] - va[to] - shift) / x under the reactance formulas.
  const std::vector<double> angles{0.3, 0.1, -0.2};
  // Both lines have r = 0, so the series susceptance also amounts to 1 / x. The second flow is
  // (0.1 + 0.2) / 0.25 = 1.2.
  const std::vector<double> flows = calc_branch_flow_dc(series, angles).value();
  EXPECT_NEAR(flows[0], (0.3 - 0.1 - 10 * M_PI / 180) / 0.5, 1e-15);
  EXPECT_NEAR(flows[1], (0.1 + 0.2) / 0.25, 1e-15);

  // A normalized network already holds its angles in radians, so the 10.0 must come through
  // without the degree conversion.
  tx::BalancedNetwork normalized = network;
  normalized.body_mut().source_format = tx::SourceFormat::normalized;
  EXPECT_EQ(build(normalized, BranchSusceptanceFormula::series_susceptance).phase_shifts[0], 10.0);
}

TEST(DcOperators, AxesSkipsAndLabels) {
  tx::Branch dead = line(1, 3, 0.0, 0.1);
  dead.in_service = false;
  tx::Branch named = line(3, 1, 0.0, 0.2);
  named.uid = "L31";
  // Five rows: 0 has zero impedance, 1 is out of service, 2 is a loop at bus 2 that also has zero
  // impedance, and 3 and 4 are ordinary lines, the last with a uid.
  const tx::BalancedNetwork network =
      network_with(3, {line(1, 2, 0.0, 0.0), dead, line(2, 2, 0.0, 0.0), line(2, 3, 0.0, 0.1), named});
  ASSERT_ERROR("BUILD.OPERATOR.ZERO_IMPEDANCE",
               "zero impedance branch `branches:0` has no finite DC operator row; resolve it explicitly with "
               "merge_zero_impedance_buses or build with skip_zero_impedance",
               build_dc_operators(network, BranchSusceptanceFormula::series_susceptance, false));
  const DcOperators skipping = build(network, BranchSusceptanceFormula::series_susceptance, true);
  // The list of skipped rows holds the zero-impedance line alone. Neither the line out of service
  // nor the loop at bus 2 is reported there, though both are missing from the axis.
  EXPECT_EQ(skipping.skipped_branch_rows, (std::vector<std::uint64_t>{0}));
  // Rows keep their positions in the network's branch table, so results can be traced back after
  // gaps. A branch without a uid is labelled by that position.
  EXPECT_EQ(skipping.branch_rows, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(skipping.branch_ids, (std::vector<std::string>{"branches:3", "L31"}));
  // The matrix rows follow the kept branches in order, 2 to 3 and then 3 to 1, and the columns
  // follow the buses 1, 2, 3.
  EXPECT_EQ(dense(calc_incidence_matrix(skipping)), (Dense{{0, 1, -1}, {-1, 0, 1}}));
  // No active branch: empty branch lists, zeros per bus.
  const DcOperators none = build(network_with(2, {}), BranchSusceptanceFormula::reactance_only);
  EXPECT_TRUE(none.branch_ids.empty());
  EXPECT_EQ(calc_bus_phase_shift_injection(none), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(calc_bus_injection_dc(none, std::vector<double>{1.0, 2.0}).value(), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(calc_incidence_matrix(none).rows, 0u);
}

TEST(DcOperators, RefusalsWithTheBranchLabel) {
  // Static storage lets the lambdas below use the value without a capture.
  static constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(tx::Branch&)> edit;
    BranchSusceptanceFormula formula;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"undeclared bus", [](tx::Branch& b) { b.to = 7; }, BranchSusceptanceFormula::series_susceptance,
       "BUILD.INSTANCE.SHAPE_MISMATCH", "branch `X` names bus 2 or 7 the network does not declare"},
      {"tiny tap", [](tx::Branch& b) { b.tap = 1e-200; }, BranchSusceptanceFormula::tap_adjusted_reactance,
       "BUILD.OPERATOR.NOT_A_NUMBER", "branch `X` states a tap the selected formula cannot divide by"},
      {"tiny tap before zero impedance", [](tx::Branch& b) { b.tap = 1e-200; b.x = 0; },
       BranchSusceptanceFormula::tap_adjusted_reactance, "BUILD.OPERATOR.NOT_A_NUMBER",
       "branch `X` states a tap the selected formula cannot divide by"},
      {"infinite reactance", [](tx::Branch& b) { b.x = inf; }, BranchSusceptanceFormula::reactance_only,
       "BUILD.OPERATOR.ZERO_IMPEDANCE",
       "branch `X` has no finite DC susceptance under the selected formula; resolve it explicitly with "
       "merge_zero_impedance_buses"},
      {"infinite shift", [](tx::Branch& b) { b.shift = inf; }, BranchSusceptanceFormula::series_susceptance,
       "BUILD.OPERATOR.NOT_A_NUMBER", "branch `X` states a non-finite phase shift"},
  };
  // The edited branch is the second row and has a uid, so the messages must use the label X. A tap
  // of 1e-200 is refused although it is not zero, and it is reported ahead of a zero reactance
  // when both are present. An infinite reactance shares the zero-impedance code but has its own
  // message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx::Branch branch = line(2, 3, 0.0, 0.5);
    branch.uid = "X";
    c.edit(branch);
    const tx::BalancedNetwork network = network_with(3, {line(1, 2, 0, 0.1), branch});
    ASSERT_ERROR(c.code, c.message, build_dc_operators(network, c.formula, false));
  }
  // The tiny tap matters only to the tap-adjusted formula; an infinite shift not under reactance_only.
  tx::Branch odd = line(1, 2, 0.0, 0.5);
  odd.tap = 1e-200;
  odd.shift = inf;
  EXPECT_OK(build_dc_operators(network_with(2, {odd}), BranchSusceptanceFormula::reactance_only, false));

  const DcOperators two = build(network_with(2, {line(1, 2, 0, 0.5)}), BranchSusceptanceFormula::series_susceptance);
  // One angle too few and one too many are both refused; the length must equal the bus count.
  for (std::size_t length : {1u, 3u}) {
    const std::vector<double> angles(length, 0.0);
    ASSERT_ERROR("BUILD.INSTANCE.SHAPE_MISMATCH",
                 "voltage_angles has length " + std::to_string(length) + "; expected 2 for the bus axis",
                 calc_branch_flow_dc(two, angles));
    ASSERT_ERROR_CODE("BUILD.INSTANCE.SHAPE_MISMATCH", calc_bus_injection_dc(two, angles));
  }
}

TEST(DcOperators, StarBusesFollowTheNetworksOwn) {
  tx::BalancedNetwork network = network_with(3, {line(1, 2, 0.0, 0.1)});
  tx::Transformer3W transformer = tx::fixtures::transformer(1, 2, 3);
  transformer.uid = "T";
  transformer.z = {tx::Impedance{0.0, 0.3, 100}, tx::Impedance{0.0, 0.4, 100}, tx::Impedance{0.0, 0.5, 100}};
  // The transformer brings in one extra bus, numbered 4 after the network's own three, and three
  // winding branches. These take rows 1 to 3, following the single line at row 0, and labels made
  // from the transformer's uid.
  tx::transformers_3w_mut(network).push_back(transformer);
  const DcOperators operators = build(network, BranchSusceptanceFormula::series_susceptance);
  EXPECT_EQ(operators.bus_ids, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(operators.branch_ids, (std::vector<std::string>{"branches:0", "T/winding:1", "T/winding:2", "T/winding:3"}));
  EXPECT_EQ(operators.branch_rows, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(DcOperators, RegistryArea) {
  EXPECT_TRUE(core::check_diagnostic_registry(dc_operator_diagnostic_areas()).empty());
}

}  // namespace
}  // namespace kelvane::matrix
