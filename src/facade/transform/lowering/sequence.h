// Complex conductor matrices of the balanced lowering: neutral elimination by Kron reduction, the
// power-invariant Fortescue transform and the positive-sequence phasor of a three-phase source.
//
// The arithmetic is written out by hand (products, the division by a pivot, moduli as hypot) so
// that every build gives the same bits; nothing here rejects non-finite entries, they pass through.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "dist/model/records.h"

namespace kelvane::facade::lowering {

struct Complex {
  double re = 0;
  double im = 0;
  friend bool operator==(const Complex&, const Complex&) = default;
};

// Rows of complex entries; rows may differ in length until a routine checks them.
using ComplexMatrix = std::vector<std::vector<Complex>>;

// Zero and singularity tolerance, compared with moduli: 2^-52.
inline constexpr double k_zero_tolerance = 2.220446049250313e-16;

Complex operator+(Complex a, Complex b) noexcept;
Complex operator-(Complex a, Complex b) noexcept;
Complex operator*(Complex a, Complex b) noexcept;
// (a.re c + a.im d, a.im c - a.re d) / (c² + d²) for b = c + jd.
Complex operator/(Complex a, Complex b) noexcept;
Complex conjugate(Complex a) noexcept;
// The hypotenuse of the real and imaginary part.
double modulus(Complex a) noexcept;

// Entry (i, k) is (real[i][k] × scale, imaginary[i][k] × scale), over the rows both lists have and,
// per row, the entries both rows have.
ComplexMatrix complex_matrix_from_parts(const dist::FloatMatrix& real, const dist::FloatMatrix& imaginary,
                                        double scale);

// Row r, column k of the result is matrix[rows[r]][columns[k]]. The caller keeps the positions
// inside the matrix.
ComplexMatrix complex_sub_matrix(const ComplexMatrix& matrix, std::span<const std::size_t> rows,
                                 std::span<const std::size_t> columns);
// A's row count by B's first-row length; empty when A or B has no rows.
ComplexMatrix complex_matrix_product(const ComplexMatrix& a, const ComplexMatrix& b);
// Entrywise A − B over the common rows and, per row, the common columns.
ComplexMatrix complex_matrix_difference(const ComplexMatrix& a, const ComplexMatrix& b);
// Every entry has modulus at most 2^-52 (true for an empty matrix).
bool is_zero_matrix(const ComplexMatrix& matrix) noexcept;

// The 3×3 phase block with the neutral conductors eliminated: Zpp − Zpn · Znn⁻¹ · Znp, or Zpp alone
// when there is no neutral position or the neutral block and its couplings are zero. A reason text
// instead: "expected three active conductors, got {}", "matrix is not square", "terminal map
// references a conductor outside the matrix", "neutral block is not square", "neutral block is
// singular".
std::variant<ComplexMatrix, std::string> kron_reduce_neutral(const ComplexMatrix& matrix,
                                                             std::span<const std::size_t> active,
                                                             std::span<const std::size_t> neutral);

// Tᴴ · Z · T over the first three rows and columns (index 0 zero, 1 positive, 2 negative sequence).
// Precondition: at least three rows of at least three entries.
ComplexMatrix fortescue_sequence_matrix(const ComplexMatrix& matrix);

// The positive-sequence component (1/√3)(Va + a·Vb + a²·Vc) of the phases at the three positions;
// nothing for another count of positions, a position outside either list, or a non-finite
// magnitude or angle.
std::optional<Complex> positive_sequence_voltage(std::span<const double> magnitudes, std::span<const double> angles,
                                                 std::span<const std::size_t> positions);

}  // namespace kelvane::facade::lowering
