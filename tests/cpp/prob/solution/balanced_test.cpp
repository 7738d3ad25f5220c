/*
 * Checks how solutions are built on a balanced network, what they refuse, and how their values are
 * found by element identity. The tests share a small four-bus network, wrap it in an instance, and
 * pass columns whose entries reveal their row, so a looked-up value shows which row was read.
 * Optional results such as dispatch, marginals, multipliers and duals are attached to a finished
 * solution by separate calls, which check lengths against the instance's tables again. Refusals
 * are compared by code and full message, so the order of the checks is part of what is tested. The
 * last test repeats the identity lookup on a network read from a MATPOWER case file.
 */
#include "prob/solution/balanced.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "support/test_support.h"
#include "tx/format/matpower/reader.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::prob {
namespace {

namespace fx = tx::fixtures;

// 4 buses (bus 1 REF), 5 branches (the second with uid "main"), 2 generators, no three-winding transformer.
tx::BalancedNetwork solved_network() {
  // Row order matters to the tests below: bus id n sits in row n - 1, and branch 2-3 is row 1.
  tx::BalancedNetwork network = fx::network_of({1, 2, 3, 4}, {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {1, 3}});
  tx::buses_mut(network)[0].kind = tx::BusKind::ref;
  // The other four branches keep no uid, so both kinds of label, given and synthesised, occur in
  // one table.
  tx::branches_mut(network)[1].uid = "main";
  tx::generators_mut(network) = {fx::generator(1), fx::generator(2)};
  return network;
}

// Fills in the network and leaves the other members at their defaults. No instance builder runs
// here, so a network edited to hold duplicate identities still reaches the solution builder under
// test.
template <class Instance>
std::shared_ptr<const Instance> solution_balanced_instance_of(const tx::BalancedNetwork& network) {
  Instance instance;
  instance.network = network;
  return std::make_shared<const Instance>(std::move(instance));
}

// Entries count up from start, so filled(3, 100.0) is 100, 101, 102. With the default start an
// entry equals its own row number.
Column filled(std::size_t n, double start = 0.0) {
  Column column(n);
  for (std::size_t i = 0; i < n; ++i) column[i] = start + static_cast<double>(i);
  return column;
}

// The three counts are the lengths a test may get wrong; the fixed lengths 4 and 5 match the buses
// and branches of solved_network. The right call for that network is dc_pf(network, 4, 5).
core::Result<DcPfSolution> dc_pf(const tx::BalancedNetwork& network, std::size_t angles, std::size_t flows,
                                 std::size_t transformers = 0) {
  return build_dc_pf_solution(solution_balanced_instance_of<DcPfInstance>(network), Termination::converged, filled(angles), filled(4),
                              filled(flows), filled(5), std::vector<ThreeWindingTransformerTerminalActivePower>(transformers));
}

// Column lengths follow the tables of solved_network: four bus columns of 4, four branch columns
// of 5 and two generator columns of 2. A network with other counts would be refused for its shape.
core::Result<AcOpfSolution> ac_opf(const tx::BalancedNetwork& network) {
  return build_ac_opf_solution(solution_balanced_instance_of<AcOpfInstance>(network), Termination::converged, filled(4), filled(4),
                               filled(4), filled(4), filled(5), filled(5), filled(5), filled(5), filled(2), filled(2),
                               12.5, {});
}

TEST(BalancedSolution, BuildsAndIndexesIdentities) {
  const tx::BalancedNetwork network = solved_network();
  ASSERT_OK_AND_ASSIGN(DcPfSolution solution, dc_pf(network, 4, 5));
  EXPECT_EQ(solution.termination, Termination::converged);
  // Residuals, producer and dispatch are not arguments of the builder, so a new solution must
  // carry them unset.
  EXPECT_EQ(solution.residuals, Residuals{});
  EXPECT_FALSE(solution.producer.has_value() || solution.generator_dispatch.has_value());
  // A branch with a uid is labelled by it, and one without gets its table name and zero-based row.
  // Row 1 is "main", so the numbering goes from branches:0 to branches:2 and is not closed up.
  EXPECT_EQ(branch_identity_labels(solution),
            (std::vector<std::string>{"branches:0", "main", "branches:2", "branches:3", "branches:4"}));
  EXPECT_EQ(generator_identity_labels(solution), (std::vector<std::string>{"generators:0", "generators:1"}));
  EXPECT_EQ(solution_value_by_identity(solution, solution.branch_from_active_flow, "main"), 1.0);
  EXPECT_EQ(solution_value_by_identity(solution, solution.branch_from_active_flow, "branches:4"), 4.0);
  // Row 1 has a uid, so its positional label does not exist as an alias; the lookup gives no value
  // instead of falling back to the row.
  EXPECT_EQ(solution_value_by_identity(solution, solution.branch_from_active_flow, "branches:1"), std::nullopt);
  // Buses are indexed by their number and not by a label: bus 3 is the third entry, hence row 2.
  EXPECT_EQ(solution.identity_index.buses.at(3), 2u);

  ASSERT_OK_AND_ASSIGN(AcOpfSolution opf, ac_opf(network));
  EXPECT_EQ(opf.objective, 12.5);
  EXPECT_FALSE(opf.bus_active_power_marginal.has_value() || opf.branch_to_limit_multiplier.has_value());
}

TEST(BalancedSolution, ShapeAndIdentityFailures) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; nullptr leaves the
    // network as solved_network made it.
    void (*edit)(tx::BalancedNetwork&);
    std::size_t angles, flows, transformers;
    const char* code;
    const char* message;
  };
  // The first case has both 3 angles for 4 buses and 4 flows for 5 branches, and the message must
  // name the angles alone. In the uid case, row 0 takes the label that row 2, which has no uid,
  // gets from its position; the two clash although no uid is given twice. The edits change no row
  // counts, so those cases pass the shape checks and fail on identity.
  const Case cases[] = {
      {"first mismatch only", nullptr, 3, 4, 0, "BUILD.SOLUTION.SHAPE_MISMATCH",
       "bus voltage angles carries 3 values; the instance's table has 4 rows"},
      {"branch flows", nullptr, 4, 6, 0, "BUILD.SOLUTION.SHAPE_MISMATCH",
       "branch from-side flows carries 6 values; the instance's table has 5 rows"},
      {"transformer entries without transformers", nullptr, 4, 5, 1, "BUILD.SOLUTION.SHAPE_MISMATCH",
       "three winding transformer terminal active powers carries 1 values; the instance's table has 0 rows"},
      {"uid equal to a synthesised label", [](tx::BalancedNetwork& n) { tx::branches_mut(n)[0].uid = "branches:2"; },
       4, 5, 0, "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "branch: duplicate element identity `branches:2`"},
      {"two buses of one number", [](tx::BalancedNetwork& n) { tx::buses_mut(n)[3].id = 3; }, 4, 5, 0,
       "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "bus: duplicate element identity `3`"},
      {"generators of one uid",
       [](tx::BalancedNetwork& n) { tx::generators_mut(n)[0].uid = "g"; tx::generators_mut(n)[1].uid = "g"; }, 4, 5, 0,
       "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "generator: duplicate element identity `g`"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh network for each case keeps one edit from leaking into the next.
    tx::BalancedNetwork network = solved_network();
    if (test.edit != nullptr) test.edit(network);
    ASSERT_ERROR(test.code, test.message, dc_pf(network, test.angles, test.flows, test.transformers));
  }
  tx::BalancedNetwork repeated = solved_network();
  // Rows 2 and 3 both become bus 7. The column lengths still fit, so the duplicate is what stops
  // the build, and this builder words its message differently from the DC one above.
  tx::buses_mut(repeated)[3].id = 7;
  tx::buses_mut(repeated)[2].id = 7;
  // Lengths in order: one bus column, two branch columns, two generator columns and four more
  // branch columns. The final member is left empty.
  SocwrOpfValues values{filled(4), filled(5), filled(5), filled(2), filled(2), filled(5), filled(5), filled(5), filled(5), {}};
  ASSERT_ERROR("BUILD.OPERATING_POINT.IDENTITY_UNKNOWN", "duplicate bus identity `7`",
               build_socwr_opf_solution(solution_balanced_instance_of<AcOpfInstance>(repeated), Termination::failed, values, 0.0));
  // Leaves one reactive value for two generators. The network is the unedited one this time, so
  // the length is the sole mismatch.
  values.generator_reactive_power.pop_back();
  ASSERT_ERROR("BUILD.SOLUTION.SHAPE_MISMATCH", "generator reactive power carries 1 values; expected 2",
               build_socwr_opf_solution(solution_balanced_instance_of<AcOpfInstance>(solved_network()), Termination::failed, values, 0.0));
  // A network without branches accepts empty branch columns.
  ASSERT_OK(build_dc_pf_solution(solution_balanced_instance_of<DcPfInstance>(fx::network_of({1})), Termination::not_reported, {0.0},
                                 {0.0}, {}, {}, {}));
}

TEST(BalancedSolution, GeneratorDispatchAndMarginals) {
  const tx::BalancedNetwork network = solved_network();
  ASSERT_OK_AND_ASSIGN(DcPfSolution solution, dc_pf(network, 4, 5));
  // An empty reactive column means that no reactive dispatch is given and is accepted. Once it
  // holds values, it must have one per generator, which is why {3} is refused below for two
  // generators.
  auto dispatched = with_generator_dispatch(solution, GeneratorDispatch{{1, 2}, {}});
  ASSERT_OK(dispatched);
  EXPECT_EQ(dispatched->generator_dispatch->active, (Column{1, 2}));
  EXPECT_TRUE(dispatched->generator_dispatch->reactive.empty());
  ASSERT_ERROR("BUILD.SOLUTION.SHAPE_MISMATCH", "generator reactive dispatch carries 1 values; the instance's table has 2 rows",
               with_generator_dispatch(solution, GeneratorDispatch{{1, 2}, {3}}));
  ASSERT_ERROR("BUILD.SOLUTION.SHAPE_MISMATCH", "generator dispatch carries 3 values; the instance's table has 2 rows",
               with_generator_dispatch(solution, GeneratorDispatch{{1, 2, 3}, {}}));

  ASSERT_OK_AND_ASSIGN(AcOpfSolution opf, ac_opf(network));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Marginals may be negative or NaN, unlike the thermal limit multipliers, which must be finite
  // and nonnegative. The returned solution is assigned back over the one that was moved in.
  ASSERT_OK_AND_ASSIGN(opf, with_bus_active_power_marginal(std::move(opf), {-1.0, nan, 0.0, 2.0}));
  ASSERT_ERROR("BUILD.SOLUTION.SHAPE_MISMATCH", "bus reactive power marginals carries 3 values; the instance's table has 4 rows",
               with_bus_reactive_power_marginal(opf, {1, 2, 3}));
  // NaN compares unequal to itself, so a comparison of whole columns could not confirm this entry.
  EXPECT_TRUE(std::isnan((*opf.bus_active_power_marginal)[1]));
}

TEST(BalancedSolution, BranchLimitMultipliers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    // The DC and AC solutions receive the same two columns but name them differently, "side"
    // against "terminal", so each case holds a message for both.
    Column from, to;
    const char* dc_message;  // nullptr when accepted
    const char* ac_message;
  };
  // Negative zero passes because it is not less than zero. In the case with both inf and -1, the
  // from column's row 4 is reported although the to column fails earlier, at row 0: the whole from
  // column is checked first.
  const Case cases[] = {
      {{0, -0.0, 1, 2, 3}, {0, 0, 0, 0, 0}, nullptr, nullptr},
      {{0, 0, 0, -0.5, 0}, {0, 0, 0, 0, 0},
       "branch from-side thermal limit multipliers row 3 is -0.5; multipliers must be finite and nonnegative",
       "branch from-terminal thermal limit multipliers row 3 is -0.5; multipliers must be finite and nonnegative"},
      {{0, 0, 0, 0, 0}, {nan, 0, 0, 0, 0},
       "branch to-side thermal limit multipliers row 0 is NaN; multipliers must be finite and nonnegative",
       "branch to-terminal thermal limit multipliers row 0 is NaN; multipliers must be finite and nonnegative"},
      {{0, 0, 0, 0, inf}, {-1, 0, 0, 0, 0},
       "branch from-side thermal limit multipliers row 4 is inf; multipliers must be finite and nonnegative",
       "branch from-terminal thermal limit multipliers row 4 is inf; multipliers must be finite and nonnegative"},
      // Lengths are checked before any entry.
      {{-1, 0, 0, 0, 0}, {0, 0, 0, 0},
       "branch to-side thermal limit multipliers carries 4 values; the instance's table has 5 rows",
       "branch to-terminal thermal limit multipliers carries 4 values; the instance's table has 5 rows"},
  };
  const tx::BalancedNetwork network = solved_network();
  for (const Case& test : cases) {
    // Both solutions are built anew in each pass because the calls below move them away.
    ASSERT_OK_AND_ASSIGN(DcOpfSolution dc,
                         build_dc_opf_solution(solution_balanced_instance_of<DcOpfInstance>(network), Termination::converged, filled(4),
                                               filled(4), filled(5), filled(5), filled(2), 1.0, {}));
    ASSERT_OK_AND_ASSIGN(AcOpfSolution ac, ac_opf(network));
    auto dc_result = with_branch_limit_multipliers(std::move(dc), test.from, test.to);
    auto ac_result = with_branch_limit_multipliers(std::move(ac), test.from, test.to);
    if (test.dc_message == nullptr) {
      ASSERT_OK(dc_result);
      ASSERT_OK(ac_result);
      EXPECT_EQ(*ac_result->branch_from_limit_multiplier, test.from);
    } else {
      // The expected code is derived from the wording of the message: length errors say "carries",
      // while errors about an entry say "multipliers must be". A new case whose message breaks
      // this pattern would be given the wrong code.
      const char* code = std::string_view{test.dc_message}.find("carries") != std::string_view::npos
                             ? "BUILD.SOLUTION.SHAPE_MISMATCH"
                             : "BUILD.SOLUTION.MULTIPLIER_INVALID";
      ASSERT_ERROR(code, test.dc_message, dc_result);
      ASSERT_ERROR(code, test.ac_message, ac_result);
    }
  }
}

TEST(BalancedSolution, SocwrDuals) {
  const tx::BalancedNetwork network = solved_network();
  const SocwrOpfValues values{filled(4), filled(5), filled(5), filled(2), filled(2), filled(5), filled(5), filled(5), filled(5), {}};
  ASSERT_OK_AND_ASSIGN(SocwrOpfSolution solution,
                       build_socwr_opf_solution(solution_balanced_instance_of<AcOpfInstance>(network), Termination::converged, values, 3.0));
  // A set of duals with no column present is valid, as each member is optional.
  ASSERT_OK_AND_ASSIGN(solution, with_socwr_duals(std::move(solution), SocwrOpfDuals{}));
  struct Case {
    SocwrOpfDuals duals;
    const char* code;
    const char* message;
  };
  // A present column is checked for length and then, for the limit multipliers, for its entries,
  // one column after another. So -1 in the from column wins over the one-entry to column, whereas
  // with_branch_limit_multipliers would report the length first.
  const Case cases[] = {
      {{std::nullopt, std::nullopt, std::nullopt, Column{0, 1, 2, 3, 4}}, nullptr, nullptr},
      {{std::nullopt, std::nullopt, std::nullopt, Column{0, 1, 2, -3, 4}}, "BUILD.SOLUTION.MULTIPLIER_INVALID",
       "branch to terminal thermal limit multiplier value 3 is -3; multipliers must be finite and nonnegative"},
      // The from column's entries are checked before the to column's length.
      {{std::nullopt, std::nullopt, Column{0, 0, -1, 0, 0}, Column{0}}, "BUILD.SOLUTION.MULTIPLIER_INVALID",
       "branch from terminal thermal limit multiplier value 2 is -1; multipliers must be finite and nonnegative"},
      {{Column{1, 2, 3}, std::nullopt, std::nullopt, std::nullopt}, "BUILD.SOLUTION.SHAPE_MISMATCH",
       "bus active power marginal carries 3 values; expected 4"},
  };
  for (const Case& test : cases) {
    // The solution is passed without being moved, so all cases start from the same one, with no
    // duals attached.
    auto result = with_socwr_duals(solution, test.duals);
    if (test.code == nullptr) {
      ASSERT_OK(result);
      EXPECT_TRUE(result->duals.branch_to_thermal_limit_multiplier.has_value());
    } else {
      ASSERT_ERROR(test.code, test.message, result);
    }
  }
}

TEST(BalancedSolutionRealCase, ValueByIdentityIsPositional) {
  const auto path = kelvane::testing::public_data_dir() / "matpower" / "pglib_opf_case30_ieee.m";
  ASSERT_TRUE(std::filesystem::exists(path)) << "missing " << path;
  // Binary mode hands the reader the bytes of the file without newline translation.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto read = tx::read_matpower(bytes.str(), std::nullopt, nullptr);
  ASSERT_TRUE(read.ok());
  ASSERT_OK_AND_ASSIGN(DcOpfInstance instance, build_dc_opf_instance(std::move(read).value()));
  // The solution builder takes a shared instance. This pointer stays alive to the end of the test,
  // which keeps the network reference below valid.
  const auto shared = std::make_shared<const DcOpfInstance>(std::move(instance));
  const tx::BalancedNetwork& network = shared->network;
  const std::size_t branches = network->branches.size();
  // The two flow columns start at 100 and 500, so a lookup that read the from side for the to side
  // would be off by 400 in the same row.
  ASSERT_OK_AND_ASSIGN(DcOpfSolution solution,
                       build_dc_opf_solution(shared, Termination::converged, filled(network->buses.size()),
                                             filled(network->buses.size()), filled(branches, 100.0),
                                             filled(branches, 500.0), filled(network->generators.size()), 0.0, {}));
  const std::vector<std::string> labels = branch_identity_labels(solution);
  ASSERT_EQ(labels.size(), branches);
  for (std::size_t row = 0; row < branches; ++row) {
    // The uid is dereferenced without a check, so the test relies on the reader giving every
    // branch one. For row 7 the label must find 507 in the to-side column.
    EXPECT_EQ(labels[row], *network->branches[row].uid);
    EXPECT_EQ(solution_value_by_identity(solution, solution.branch_to_active_flow, labels[row]), 500.0 + row);
  }
}

}  // namespace
}  // namespace kelvane::prob
