// Kron reduction, the Fortescue transform and the positive-sequence phasor.
#include "facade/transform/lowering/sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

namespace kelvane::facade::lowering {
namespace {

// Exercises the matrix steps of the lowering on small inputs whose results can be worked out by
// hand. Kron reduction folds the neutral rows and columns into the phase block and returns either
// a matrix or a reason string. The Fortescue transform then turns a 3 by 3 phase matrix into
// sequence quantities, and the phasor test does the same for a source voltage. This helper builds
// the inputs with zero imaginary parts.
ComplexMatrix real_matrix(const std::vector<std::vector<double>>& rows) {
  ComplexMatrix out;
  for (const auto& row : rows) {
    out.emplace_back();
    for (double value : row) out.back().push_back(Complex{value, 0});
  }
  return out;
}

const std::vector<std::size_t> k_phases{0, 1, 2};
const std::vector<std::size_t> k_neutral{3};

// Each case must fail at its own check. "four" has the same entries as "singular", so the first
// and third cases also show that bad index lists are reported before the neutral block is
// inverted.
TEST(KronReduceNeutral, RefusesWithItsReasons) {
  const ComplexMatrix four = real_matrix({{2, 1, 1, 1}, {1, 2, 1, 1}, {1, 1, 2, 1}, {1, 1, 1, 0}});
  // The neutral self entry is 0 while its couplings are 1, so the reduction would have to divide
  // by zero.
  const ComplexMatrix singular = real_matrix({{2, 1, 1, 1}, {1, 2, 1, 1}, {1, 1, 2, 1}, {1, 1, 1, 0}});
  struct Case {
    ComplexMatrix matrix;
    std::vector<std::size_t> active;
    std::vector<std::size_t> neutral;
    std::string reason;
  };
  const Case cases[] = {
      {four, {0, 1}, {3}, "expected three active conductors, got 2"},
      {real_matrix({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}), k_phases, {}, "matrix is not square"},
      {four, k_phases, {5}, "terminal map references a conductor outside the matrix"},
      {singular, k_phases, k_neutral, "neutral block is singular"},
  };
  for (const Case& c : cases) {
    auto result = kron_reduce_neutral(c.matrix, c.active, c.neutral);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.reason;
    EXPECT_EQ(std::get<std::string>(result), c.reason);
  }
}

TEST(KronReduceNeutral, SchurComplementOrPhaseBlockUnchanged) {
  // One neutral: Zpp − Zpn·Znp / znn.
  const ComplexMatrix z = real_matrix({{3, 1, 1, 0.5}, {1, 3, 1, 0.25}, {1, 1, 3, 0.125}, {0.5, 0.25, 0.125, 2}});
  auto reduced = std::get<ComplexMatrix>(kron_reduce_neutral(z, k_phases, k_neutral));
  const double coupling[3] = {0.5, 0.25, 0.125};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      // For i = 0, k = 1 this is 1 - 0.5 * 0.25 / 2 = 0.9375. The inputs are sums of powers of
      // two, so no rounding enters.
      EXPECT_DOUBLE_EQ(reduced[i][k].re, z[i][k].re - coupling[i] * coupling[k] / 2.0);
      EXPECT_EQ(reduced[i][k].im, 0.0);
    }
  }
  // A neutral row and column of zeros: the phase block, the neutral self entry never inverted.
  const ComplexMatrix open_neutral = real_matrix({{3, 1, 1, 0}, {1, 3, 1, 0}, {1, 1, 3, 0}, {0, 0, 0, 0}});
  auto kept = std::get<ComplexMatrix>(kron_reduce_neutral(open_neutral, k_phases, k_neutral));
  EXPECT_EQ(kept, real_matrix({{3, 1, 1}, {1, 3, 1}, {1, 1, 3}}));
}

TEST(KronReduceNeutral, TwoNeutralsAndNonFiniteEntries) {
  // A 2×2 neutral block whose first column holds two pivot candidates of equal modulus.
  const ComplexMatrix z = real_matrix({{4, 0, 0, 1, 1},
                                      {0, 4, 0, 1, 1},
                                      {0, 0, 4, 1, 1},
                                      {1, 1, 1, 1, 1},
                                      {1, 1, 1, -1, 1}});
  auto reduced = std::get<ComplexMatrix>(kron_reduce_neutral(z, k_phases, std::vector<std::size_t>{3, 4}));
  // Znn⁻¹ = [[0.5, -0.5], [0.5, 0.5]], so Zpn·Znn⁻¹·Znp is 1 in every entry.
  for (std::size_t i = 0; i < 3; ++i) {
    // Diagonal entries become 4 - 1 = 3 and the others 0 - 1 = -1.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(reduced[i][k].re, (i == k ? 4.0 : 0.0) - 1.0);
  }
  // NaN is not taken for a singular block. The reduction succeeds and the NaN spreads into the
  // phase entries, so a caller must check for finite values itself.
  ComplexMatrix nan_entry = real_matrix({{3, 1, 1, 0.5}, {1, 3, 1, 0.5}, {1, 1, 3, 0.5}, {0.5, 0.5, 0.5, NAN}});
  auto passed = kron_reduce_neutral(nan_entry, k_phases, k_neutral);
  ASSERT_TRUE(std::holds_alternative<ComplexMatrix>(passed));
  EXPECT_TRUE(std::isnan(std::get<ComplexMatrix>(passed)[0][0].re));
}

// With equal self and mutual terms the sequences decouple. Zero sequence is self + 2 * mutual =
// 0.5 + 1.7i; the other two are self - mutual = 0.2 + 0.5i.
TEST(FortescueSequenceMatrix, BalancedMatrixBecomesDiagonal) {
  const Complex self{0.3, 0.9};
  const Complex mutual{0.1, 0.4};
  ComplexMatrix z(3, std::vector<Complex>(3, mutual));
  for (std::size_t i = 0; i < 3; ++i) z[i][i] = self;
  const ComplexMatrix sequence = fortescue_sequence_matrix(z);
  EXPECT_NEAR(sequence[0][0].re, 0.5, 1e-15);
  EXPECT_NEAR(sequence[0][0].im, 1.7, 1e-15);
  for (std::size_t i : {1, 2}) {
    EXPECT_NEAR(sequence[i][i].re, 0.2, 1e-15);
    EXPECT_NEAR(sequence[i][i].im, 0.5, 1e-15);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      if (i != j) {
        // The terms cancel only up to rounding, hence a bound instead of zero.
        EXPECT_LT(modulus(sequence[i][j]), 1e-15);
      }
    }
  }
}

TEST(PositiveSequenceVoltage, BalancedSetAndRefusals) {
  const double third = 2.0 * std::numbers::pi / 3.0;
  const std::vector<double> magnitudes{1, 1, 1};
  const std::vector<double> angles{0, -third, third};
  const auto v1 = positive_sequence_voltage(magnitudes, angles, k_phases);
  ASSERT_TRUE(v1);
  // The power invariant form scales by 1/sqrt(3). Three unit phasors turned into line add up to 3,
  // and 3 / sqrt(3) = sqrt(3), not 1.
  EXPECT_NEAR(modulus(*v1), std::sqrt(3.0), 1e-15);
  EXPECT_NEAR(v1->im, 0.0, 1e-15);
  // No value comes back for a NaN angle, for fewer than three positions, or for position 3 in
  // lists that end at 2.
  EXPECT_FALSE(positive_sequence_voltage(magnitudes, std::vector<double>{0, NAN, third}, k_phases));
  EXPECT_FALSE(positive_sequence_voltage(magnitudes, angles, std::vector<std::size_t>{0, 1}));
  EXPECT_FALSE(positive_sequence_voltage(magnitudes, angles, std::vector<std::size_t>{0, 1, 3}));
}

TEST(ComplexArithmetic, DivisionAndHelpers) {
  // (1 + 2i)(3 - 4i) = 11 + 2i, over 3 * 3 + 4 * 4 = 25.
  const Complex q = Complex{1, 2} / Complex{3, 4};
  EXPECT_DOUBLE_EQ(q.re, 11.0 / 25.0);
  EXPECT_DOUBLE_EQ(q.im, 2.0 / 25.0);
  EXPECT_TRUE(is_zero_matrix({}));
  // Zero is judged with a tolerance that lies between 1e-17 and 1e-15, and an empty matrix counts
  // as zero.
  EXPECT_TRUE(is_zero_matrix(real_matrix({{1e-17, 0}})));
  EXPECT_FALSE(is_zero_matrix(real_matrix({{1e-15}})));
  EXPECT_TRUE(complex_matrix_product({}, real_matrix({{1}})).empty());
  // Rows and columns are cut to what both parts have, then scaled by 2. Row 0 keeps one entry, 1 +
  // 4i, giving 2 + 8i; row 1 gives 6 + 10i; the third imaginary row has no real partner and is
  // dropped.
  const auto parts = complex_matrix_from_parts({{1, 2}, {3}}, {{4}, {5, 6}, {7}}, 2.0);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], (std::vector<Complex>{{2, 8}}));
  EXPECT_EQ(parts[1], (std::vector<Complex>{{6, 10}}));
}

}  // namespace
}  // namespace kelvane::facade::lowering
