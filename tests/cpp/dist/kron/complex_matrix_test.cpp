/*
 * Checks entrywise subtraction of complex matrices on unequal and ragged shapes and on NaN
 * entries. The shape helper cuts a result down to its row lengths, so which entries exist is
 * tested apart from what they hold.
 */
#include "dist/kron/complex_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvane::dist {
namespace {

using C = std::complex<double>;

std::vector<std::size_t> shape(const ComplexMatrix& m) {
  std::vector<std::size_t> out;
  for (const auto& row : m) out.push_back(row.size());
  return out;
}

TEST(ComplexMatrixDifference, CommonShape) {
  struct Case {
    ComplexMatrix a;
    ComplexMatrix b;
    std::vector<std::size_t> rows;
  };
  // The smaller extent wins at each level: three rows minus two give two, and in the last case row
  // lengths 0 and 1 meet 1 and 2 and stay 0 and 1.
  const Case cases[] = {
      {{{C{1, 1}}, {C{2, 2}}, {C{3, 3}}}, {{C{1, 0}}, {C{0, 1}}}, {1, 1}},
      {{{C{1, 1}, C{2, 2}, C{3, 3}}}, {{C{1, 0}, C{0, 1}}}, {2}},
      {{}, {}, {}},
      {{{}, {C{1, 2}}}, {{C{5, 5}}, {C{1, 1}, C{9, 9}}}, {0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(subtract_complex_matrices(c.a, c.b)), c.rows);
  const ComplexMatrix d = subtract_complex_matrices({{C{3, -1}, C{0.5, 2}}}, {{C{1, 1}, C{0.25, -2}}});
  EXPECT_EQ(d, (ComplexMatrix{{C{2, -2}, C{0.25, 4}}}));
}

TEST(ComplexMatrixDifference, SelfDifferenceIsZeroAndKeepsNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ComplexMatrix a{{C{1.5, -2}, C{nan, 3}}, {C{4, nan}}};
  const ComplexMatrix d = subtract_complex_matrices(a, a);
  ASSERT_EQ(shape(d), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(d[0][0], C(0, 0));
  EXPECT_TRUE(std::isnan(d[0][1].real()));
  // A NaN real part must not spread to the imaginary part, where 3 - 3 is exactly 0.
  EXPECT_EQ(d[0][1].imag(), 0.0);
  EXPECT_EQ(d[1][0].real(), 0.0);
  EXPECT_TRUE(std::isnan(d[1][0].imag()));
}

}  // namespace
}  // namespace kelvane::dist
