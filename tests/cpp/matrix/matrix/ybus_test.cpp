/*
 * Builds small networks whose admittances can be worked out by hand and checks the matrices
 * derived from them: the conductance and susceptance parts, the fast decoupled pair, the linear AC
 * block matrix, the adjacency and the index map. Each test shapes a network, wraps it in an
 * indexed view and passes that view to a builder, which returns either a matrix or an error.
 * Options decide whether taps, shifts, bus shunts and zero-impedance branches count, so many cases
 * run one network under differing options. Refusals are checked by kind, code or message, and some
 * by which fault is reported first.
 */
#include "matrix/matrix/ybus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "matrix/support/matrix_checks.h"

namespace kelvane::matrix {
namespace {

using testing::Dense;
using testing::dense;
using testing::line;
using testing::network_with;
using testing::view_of;

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Buses 1 and 2 and one branch of r = 0, x = 0.5 (base 100), changed by `edit`.
tx::BalancedNetwork two_bus(const std::function<void(tx::Branch&)>& edit = {}) {
  // With r = 0 and x = 0.5 the series susceptance is -1 / 0.5 = -2, so the unedited susceptance
  // matrix is {{-2, 2}, {2, -2}}, the baseline for many expectations below.
  tx::Branch branch = line(1, 2, 0.0, 0.5);
  if (edit) edit(branch);
  return network_with(2, {branch});
}

YbusParts parts_of(const tx::BalancedNetwork& network, YbusOptions options = {}) {
  auto built = build_ybus_parts(view_of(network), options);
  // A non-fatal check is needed because the fatal gtest macros only work in functions returning
  // void. After a failure the caller gets default-constructed parts.
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : matrix_error_message(built.error()));
  return built.ok() ? std::move(built).value() : YbusParts{};
}

// The case error kind a matrix failure wraps.
tx::CaseErrorKind case_kind(const MatrixError& error) {
  const auto* transmission = std::get_if<MatrixError::Transmission>(&error.value());
  EXPECT_NE(transmission, nullptr) << matrix_error_message(error);
  // `Io` is a fallback that no test here expects, so an error of another category also fails the
  // caller's comparison.
  return transmission ? transmission->error.kind() : tx::CaseErrorKind::Io;
}

TEST(YbusParts, TwoBusBranchesUnderTheirOptions) {
  const double c30 = std::cos(M_PI / 6);
  struct Case {
    const char* name;
    tx::BalancedNetwork network;
    YbusOptions options;
    Dense g;
    Dense b;
  };
  tx::BalancedNetwork parallel = two_bus();
  tx::branches_mut(parallel).push_back(line(1, 2, 0.0, 0.5));
  tx::BalancedNetwork cancelling = two_bus();
  tx::branches_mut(cancelling).push_back(line(1, 2, 0.0, -0.5));
  YbusOptions no_shifts;
  no_shifts.zero_shifts = true;
  YbusOptions no_taps;
  no_taps.unit_taps = true;
  // The from side carries the tap: its diagonal is divided by 1.25 squared (-2 / 1.5625 = -1.28),
  // the off-diagonals by 1.25 (2 / 1.25 = 1.6), and the to side stays at -2. A 30 degree shift
  // turns the off-diagonal 2j into -1 + 2cos(30)j one way and 1 + 2cos(30)j the other, so the
  // conductance part is not symmetric. Charging of 0.2 adds 0.1 at each end, but explicit terminal
  // values replace `b` entirely, which is why the 5 leaves no trace.
  const Case cases[] = {
      {"plain", two_bus(), {}, {{0, 0}, {0, 0}}, {{-2, 2}, {2, -2}}},
      {"tap 1.25", two_bus([](tx::Branch& b) { b.tap = 1.25; }), {}, {{0, 0}, {0, 0}}, {{-1.28, 1.6}, {1.6, -2}}},
      {"tap ignored", two_bus([](tx::Branch& b) { b.tap = 1.25; }), no_taps, {{0, 0}, {0, 0}}, {{-2, 2}, {2, -2}}},
      {"shift 30", two_bus([](tx::Branch& b) { b.shift = 30; }), {}, {{0, -1}, {1, 0}}, {{-2, 2 * c30}, {2 * c30, -2}}},
      {"shift dropped", two_bus([](tx::Branch& b) { b.shift = 30; }), no_shifts, {{0, 0}, {0, 0}}, {{-2, 2}, {2, -2}}},
      {"parallel", parallel, {}, {{0, 0}, {0, 0}}, {{-4, 4}, {4, -4}}},
      {"cancelling", cancelling, {}, {{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}},
      {"charging halves", two_bus([](tx::Branch& b) { b.b = 0.2; }), {}, {{0, 0}, {0, 0}}, {{-1.9, 2}, {2, -1.9}}},
      {"explicit terminal shunts", two_bus([](tx::Branch& b) { b.b = 5; b.charging = tx::BranchCharging{0.1, 0.2, 0.3, 0.4}; }),
       {}, {{0.1, 0}, {0, 0.3}}, {{-1.8, 2}, {2, -1.6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const YbusParts parts = parts_of(c.network, c.options);
    testing::expect_dense_near(dense(parts.g), c.g, 1e-15);
    testing::expect_dense_near(dense(parts.b), c.b, 1e-15);
  }
  // Exact zero sums leave no entry at all.
  EXPECT_EQ(parts_of(cancelling).b.entry_count(), 0u);
  EXPECT_EQ(parts_of(two_bus()).g.entry_count(), 0u);
}

TEST(YbusParts, BusShuntsOnTheSystemBaseUnlessNormalized) {
  tx::BalancedNetwork network = two_bus();
  tx::shunts_mut(network).push_back(tx::fixtures::shunt(2, 3.0, 19.0));
  // The last argument takes this shunt out of service; its 100 + 100j would otherwise add 1.0 to
  // both diagonals. The first shunt is divided by the base of 100, so 19 becomes 0.19.
  tx::shunts_mut(network).push_back(tx::fixtures::shunt(2, 100.0, 100.0, false));
  const YbusParts per_unit = parts_of(network);
  EXPECT_DOUBLE_EQ(dense(per_unit.b)[1][1], -2 + 0.19);
  EXPECT_DOUBLE_EQ(dense(per_unit.g)[1][1], 0.03);
  YbusOptions skip;
  skip.skip_bus_shunts = true;
  EXPECT_EQ(dense(parts_of(network, skip).b)[1][1], -2.0);
  // Normalized values are already per unit, so the 19 is added undivided.
  network.body_mut().source_format = tx::SourceFormat::normalized;
  EXPECT_DOUBLE_EQ(dense(parts_of(network).b)[1][1], -2 + 19.0);
  // In a normalized network the shift is already in radians.
  tx::BalancedNetwork shifted = two_bus([](tx::Branch& b) { b.shift = M_PI / 6; });
  shifted.body_mut().source_format = tx::SourceFormat::normalized;
  // pi/6 read as radians gives -2 * sin(30°) = -1. Read as degrees it would leave this entry close
  // to zero.
  EXPECT_NEAR(dense(parts_of(shifted).g)[0][1], -1.0, 1e-15);
}

TEST(YbusParts, ZeroImpedanceLoopsAndTheEmptyNetwork) {
  tx::BalancedNetwork out_of_service = two_bus();
  tx::Branch dead = line(1, 2, 0.0, 0.0);
  // An out-of-service branch must be passed over before its impedance is examined, or this zero
  // would be refused like the in-service one below.
  dead.in_service = false;
  tx::branches_mut(out_of_service).push_back(dead);
  EXPECT_EQ(dense(parts_of(out_of_service).b), (Dense{{-2, 2}, {2, -2}}));

  tx::BalancedNetwork in_service = two_bus();
  tx::branches_mut(in_service).push_back(line(1, 2, 0.0, 0.0));
  auto refused = build_ybus_parts(view_of(in_service), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(matrix_error_entry(refused.error()).code, "BUILD.BRANCH.ZERO_IMPEDANCE");
  EXPECT_EQ(matrix_error_message(refused.error()),
            "branch row 1 has a zero matrix denominator under the selected build options");
  YbusOptions skip;
  // Skipping drops only the offending branch; the healthy one beside it still yields the baseline
  // matrix.
  skip.skip_zero_impedance = true;
  EXPECT_EQ(dense(parts_of(in_service, skip).b), (Dense{{-2, 2}, {2, -2}}));

  // A plain series branch from a bus to itself contributes nothing; with charging it adds both halves.
  tx::BalancedNetwork loop = two_bus();
  // All four terminal admittances land on the same diagonal: y + y - y - y = 0. The charging set
  // below has no opposite terms, so its halves add up to 0.2 + 0.2 = 0.4.
  tx::branches_mut(loop).push_back(line(2, 2, 0.1, 0.3));
  EXPECT_EQ(dense(parts_of(loop).b), (Dense{{-2, 2}, {2, -2}}));
  EXPECT_EQ(parts_of(loop).g.entry_count(), 0u);
  tx::branches_mut(loop).back().b = 0.4;
  EXPECT_NEAR(dense(parts_of(loop).b)[1][1], -2 + 0.4, 1e-15);

  const YbusParts empty = parts_of(network_with(0, {}));
  EXPECT_EQ(empty.g.rows, 0u);
  EXPECT_EQ(empty.b.cols, 0u);
  // The offsets hold their leading element even with no rows.
  EXPECT_EQ(empty.b.row_offsets.size(), 1u);
}

TEST(YbusParts, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(tx::BalancedNetwork&)> edit;
    YbusOptions options;
    tx::CaseErrorKind kind;
    // Null means that only the error kind is checked.
    const char* message;
  };
  YbusOptions no_taps;
  no_taps.unit_taps = true;
  // The negative base is paired with an unknown bus to fix the order: the base is reported first.
  // Bus and branch indices in the messages count from zero, so the branch appended to the two-bus
  // network is index 1.
  const Case cases[] = {
      {"base zero", [](tx::BalancedNetwork& n) { n.body_mut().base_mva = 0; }, {}, tx::CaseErrorKind::InvalidBaseMva,
       "base MVA must be a positive, finite number, got 0"},
      {"base negative with an unknown bus", [](tx::BalancedNetwork& n) {
         n.body_mut().base_mva = -100;
         tx::branches_mut(n).push_back(line(1, 9, 0, 1));
       }, {}, tx::CaseErrorKind::InvalidBaseMva, "base MVA must be a positive, finite number, got -100"},
      {"base infinite", [](tx::BalancedNetwork& n) { n.body_mut().base_mva = inf; }, {},
       tx::CaseErrorKind::InvalidBaseMva, "base MVA must be a positive, finite number, got inf"},
      {"base NaN", [](tx::BalancedNetwork& n) { n.body_mut().base_mva = nan; }, {}, tx::CaseErrorKind::InvalidBaseMva,
       "base MVA must be a positive, finite number, got NaN"},
      {"unknown to bus", [](tx::BalancedNetwork& n) { tx::branches_mut(n).push_back(line(2, 9, 0, 1)); }, {},
       tx::CaseErrorKind::UnknownBus, "element references unknown bus id 9 (in-service index 1)"},
      {"degenerate tap", [](tx::BalancedNetwork& n) { tx::branches_mut(n)[0].tap = 1e-200; }, {},
       tx::CaseErrorKind::DegenerateTap, nullptr},
      {"infinite tap", [](tx::BalancedNetwork& n) { tx::branches_mut(n)[0].tap = inf; }, {},
       tx::CaseErrorKind::DegenerateTap, "branch row 0 has a tap ratio of inf too small to divide by"},
      {"reactance NaN", [](tx::BalancedNetwork& n) { tx::branches_mut(n)[0].x = nan; }, {},
       tx::CaseErrorKind::NonFiniteSusceptance,
       "branch row 0 has a non-finite susceptance (r or x is NaN or Inf, or the four terminal admittances overflow)"},
      {"charging infinite", [](tx::BalancedNetwork& n) { tx::branches_mut(n)[0].b = inf; }, {},
       tx::CaseErrorKind::NonFiniteSusceptance, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx::BalancedNetwork network = two_bus();
    c.edit(network);
    auto built = build_ybus_parts(view_of(network), c.options);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(case_kind(built.error()), c.kind);
    if (c.message) {
      EXPECT_EQ(matrix_error_message(built.error()), c.message);
    }
  }
  // 1e-200 squared underflows to zero, which makes the tap unusable as a divisor. With unit taps
  // it is never divided by, so the same branch is accepted.
  tx::BalancedNetwork tiny_tap = two_bus([](tx::Branch& b) { b.tap = 1e-200; });
  EXPECT_EQ(dense(parts_of(tiny_tap, no_taps).b), (Dense{{-2, 2}, {2, -2}}));
}

TEST(YbusParts, LargeImpedancesScaleInsteadOfOverflowing) {
  // Squaring 3e200 would overflow to infinity and turn the admittance into zero. The true value is
  // (3 - 4j) / 25 * 1e-200.
  auto admittance = branch_admittance(line(1, 2, 3e200, 4e200), {}, 0.0, 0);
  ASSERT_TRUE(admittance.ok());
  ASSERT_TRUE(admittance.value().has_value());
  // The ratio is compared with 1 because the values are near 1e-201, where an absolute tolerance
  // of 1e-14 would accept even zero.
  EXPECT_NEAR(admittance.value()->ytt.real() / (3.0 / 25.0 * 1e-200), 1.0, 1e-14);
  EXPECT_NEAR(admittance.value()->ytt.imag() / (-4.0 / 25.0 * 1e-200), 1.0, 1e-14);
}

TEST(FastDecoupled, BprimeAndBdoubleprimeOfATappedChargedBranch) {
  const auto tapped = two_bus([](tx::Branch& b) {
    b.b = 0.2;
    b.tap = 1.25;
  });
  const tx::IndexedView view = view_of(tapped);
  auto prime = build_bprime(view, FastDecoupledScheme::xb, false);
  ASSERT_TRUE(prime.ok());
  // These matrices carry the opposite sign to the susceptance part, so diagonals are positive. B'
  // ignores both the tap and the charging of this branch.
  EXPECT_EQ(dense(prime.value()), (Dense{{2, -2}, {-2, 2}}));
  auto double_prime = build_bdoubleprime(view, FastDecoupledScheme::bx, false);
  ASSERT_TRUE(double_prime.ok());
  // B'' keeps both: the from diagonal is (2 - 0.1) / 1.5625, the to diagonal 2 - 0.1 = 1.9, and
  // the off-diagonals -2 / 1.25 = -1.6.
  testing::expect_dense_near(dense(double_prime.value()), {{1.9 / 1.5625, -1.6}, {-1.6, 1.9}}, 1e-15);

  tx::BalancedNetwork with_shunt = tapped;
  // On the base of 100 this is 0.1 per unit. It leaves B' unchanged and lowers the first diagonal
  // of B'' by 0.1.
  tx::shunts_mut(with_shunt).push_back(tx::fixtures::shunt(1, 0.0, 10.0));
  const tx::IndexedView shunted = view_of(with_shunt);
  EXPECT_EQ(dense(build_bprime(shunted, FastDecoupledScheme::xb, false).value()), (Dense{{2, -2}, {-2, 2}}));
  EXPECT_NEAR(dense(build_bdoubleprime(shunted, FastDecoupledScheme::bx, false).value())[0][0],
              1.9 / 1.5625 - 0.1, 1e-15);
}

TEST(FastDecoupled, ResistanceDroppedPerSchemeAndShiftsKeptInBprime) {
  // r = 0.1, x = 0: zero impedance once r is dropped (B' under XB), otherwise an entry-free branch.
  const tx::IndexedView resistive = view_of(network_with(2, {line(1, 2, 0.1, 0.0)}));
  auto refused = build_bprime(resistive, FastDecoupledScheme::xb, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(case_kind(refused.error()), tx::CaseErrorKind::ZeroImpedance);
  auto accepted = build_bprime(resistive, FastDecoupledScheme::bx, false);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted.value().entry_count(), 0u);
  EXPECT_TRUE(build_bprime(resistive, FastDecoupledScheme::xb, true).ok());
  // The schemes swap roles between the matrices: BX keeps r in B' but drops it in B'', so the same
  // branch is refused here.
  EXPECT_FALSE(build_bdoubleprime(resistive, FastDecoupledScheme::bx, false).ok());

  // B'(f, t) = b_s cos + g_s sin and B'(t, f) = b_s cos - g_s sin (BX keeps r); B'' drops the shift.
  tx::Branch shifted = line(1, 2, 0.3, 0.4);
  shifted.shift = 20;
  const tx::IndexedView view = view_of(network_with(2, {shifted}));
  // r² + x² = 0.09 + 0.16 = 0.25, giving a conductance of 1.2 and a susceptance of -1.6.
  const double gs = 0.3 / 0.25;
  const double bs = -0.4 / 0.25;
  const double th = 20 * M_PI / 180;
  const Dense prime = dense(build_bprime(view, FastDecoupledScheme::bx, false).value());
  EXPECT_NEAR(prime[0][1], bs * std::cos(th) + gs * std::sin(th), 1e-14);
  EXPECT_NEAR(prime[1][0], bs * std::cos(th) - gs * std::sin(th), 1e-14);
  const Dense xb = dense(build_bprime(view, FastDecoupledScheme::xb, false).value());
  // XB drops r, so the susceptance is -1 / 0.4 = -2.5 and there is no conductance left for the
  // sine term. That makes both directions equal, unlike under BX.
  EXPECT_NEAR(xb[0][1], -2.5 * std::cos(th), 1e-14);
  EXPECT_NEAR(xb[1][0], -2.5 * std::cos(th), 1e-14);
  const Dense double_prime = dense(build_bdoubleprime(view, FastDecoupledScheme::xb, false).value());
  EXPECT_NEAR(double_prime[0][1], bs, 1e-14);
  EXPECT_NEAR(double_prime[1][0], bs, 1e-14);
}

TEST(LinearAcMatrix, BlocksOfTheAdmittanceParts) {
  tx::Branch branch = line(1, 2, 0.3, 0.4);
  branch.shift = 10;
  branch.tap = 1.1;
  branch.b = 0.05;
  tx::BalancedNetwork network = network_with(3, {branch, line(2, 3, 0.01, 0.2)});
  const tx::IndexedView view = view_of(network);
  for (const auto& [taps, shifts] : {std::pair{true, true}, std::pair{false, true}, std::pair{true, false}}) {
    YbusOptions options;
    // The builder's flags say what to keep while the options say what to ignore, hence the
    // negations.
    options.unit_taps = !taps;
    options.zero_shifts = !shifts;
    const YbusParts parts = build_ybus_parts(view, options).value();
    const CsrMatrix lacpf = build_lacpf_matrix(view, taps, shifts, false).value();
    ASSERT_EQ(lacpf.rows, 6u);
    ASSERT_EQ(lacpf.cols, 6u);
    // The layout is {{G, -B}, {-B, -G}}, so each part appears twice and no extra zeros are stored.
    EXPECT_EQ(lacpf.entry_count(), 2 * (parts.g.entry_count() + parts.b.entry_count()));
    const Dense l = dense(lacpf);
    const Dense g = dense(parts.g);
    const Dense b = dense(parts.b);
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        // Exact equality is intended: the blocks must hold the same numbers as the parts, at most
        // with the sign flipped.
        EXPECT_EQ(l[i][j], g[i][j]);
        EXPECT_EQ(l[3 + i][3 + j], -g[i][j]);
        EXPECT_EQ(l[i][3 + j], -b[i][j]);
        EXPECT_EQ(l[3 + i][j], -b[i][j]);
      }
    }
  }
  const CsrMatrix empty = build_lacpf_matrix(view_of(network_with(0, {})), true, true, false).value();
  EXPECT_EQ(empty.rows, 0u);
  EXPECT_EQ(empty.cols, 0u);
}

TEST(Adjacency, OneEntryPerConnectedPair) {
  tx::Branch dead = line(2, 3, 0.0, 0.1);
  dead.in_service = false;
  // The second branch joins the same pair in reverse and has zero impedance, yet it is accepted
  // and the value stays 1 rather than 2. The out-of-service branch and the self-loop add nothing,
  // so bus 3 has no entry.
  const tx::BalancedNetwork network =
      network_with(3, {line(1, 2, 0.0, 0.1), line(2, 1, 0.0, 0.0), dead, line(3, 3, 0.1, 0.1)});
  const CsrMatrix adjacency = build_adjacency(view_of(network)).value();
  EXPECT_EQ(testing::positions(adjacency), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {1, 0}}));
  EXPECT_EQ(adjacency.values, (std::vector<double>{1.0, 1.0}));

  auto unknown = build_adjacency(view_of(network_with(2, {line(1, 2, 0, 1), line(7, 1, 0, 1)})));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(matrix_error_message(unknown.error()), "element references unknown bus id 7 (in-service index 1)");
  EXPECT_EQ(build_adjacency(view_of(network_with(0, {}))).value().rows, 0u);
}

TEST(AnalysisView, ThreeWindingTransformersBecomeStars) {
  tx::BalancedNetwork network = network_with(3, {line(1, 2, 0.0, 0.1)});
  tx::Transformer3W transformer = tx::fixtures::transformer(1, 2, 3);
  transformer.uid = "T1";
  transformer.z = {tx::Impedance{0.0, 0.3, 100}, tx::Impedance{0.0, 0.4, 100}, tx::Impedance{0.0, 0.5, 100}};
  tx::transformers_3w_mut(network).push_back(transformer);
  const tx::IndexedView view = view_of(network);
  // The star point becomes a fourth bus, so three network buses give four rows.
  EXPECT_EQ(build_ybus_parts(view, {}).value().b.rows, 4u);
  const MatrixIndexMap map = build_matrix_index_map(view, false, false).value();
  EXPECT_EQ(map.bus_ids, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // A branch without a uid is named by its table row, while the star's legs take the transformer's
  // uid plus a winding number.
  EXPECT_EQ(map.branch_ids, (std::vector<std::string>{"branches:0", "T1/winding:1", "T1/winding:2", "T1/winding:3"}));
}

TEST(MatrixIndexMap, SkipsFollowTheOptions) {
  tx::Branch dead = line(1, 2, 0.1, 0.1);
  dead.in_service = false;
  tx::Branch named = line(2, 3, 0.1, 0.2);
  named.uid = "L23";
  // Rows 0 and 4 have zero impedance, row 1 has it only once resistance is dropped, row 2 is out
  // of service, and row 4 is also a self-loop.
  const tx::BalancedNetwork network = network_with(3, {line(1, 2, 0.0, 0.0), line(2, 3, 0.5, 0.0), dead,
                                                       line(3, 1, 0.1, 0.1), line(3, 3, 0.0, 0.0), named});
  struct Case {
    bool zero_resistance;
    bool skip_zero_impedance;
    std::vector<std::string> ids;
    std::vector<std::uint64_t> skipped;
  };
  // The self-loop never gets an id, but it is listed as skipped when zero impedances are skipped.
  // The out-of-service row 2 appears in neither list. Dropping resistance matters only together
  // with skipping, where it adds row 1.
  const Case cases[] = {
      {false, false, {"branches:0", "branches:1", "branches:3", "L23"}, {}},
      {true, false, {"branches:0", "branches:1", "branches:3", "L23"}, {}},
      {false, true, {"branches:1", "branches:3", "L23"}, {0, 4}},
      {true, true, {"branches:3", "L23"}, {0, 1, 4}},
  };
  const tx::IndexedView view = view_of(network);
  for (const Case& c : cases) {
    const MatrixIndexMap map = build_matrix_index_map(view, c.zero_resistance, c.skip_zero_impedance).value();
    EXPECT_EQ(map.bus_ids, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(map.branch_ids, c.ids);
    EXPECT_EQ(map.skipped_branch_rows, c.skipped);
  }
  // The NaN reactance matters only when skipping is on, because that is when the impedance has to
  // be tested for zero.
  const tx::BalancedNetwork not_a_number = network_with(2, {line(1, 2, 0.0, nan)});
  EXPECT_TRUE(build_matrix_index_map(view_of(not_a_number), false, false).ok());
  auto refused = build_matrix_index_map(view_of(not_a_number), false, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(matrix_error_entry(refused.error()).code, "BUILD.BRANCH.NOT_A_NUMBER");
}

}  // namespace
}  // namespace kelvane::matrix
