// Kron reduction, the Fortescue transform and the positive-sequence phasor.
#include "facade/transform/lowering/sequence.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cmath>
#include <utility>

#include "core/validation/text.h"

namespace kelvane::facade::lowering {
namespace {

// 1/√3 and its products with a and a², as double constants (never recomputed).
constexpr double k_c = 0.5773502691896258;
// The real and imaginary digits of this constant and the next are not exact mirror images, so
// conjugating one does not reproduce the other bit for bit. Swapping conjugate(k_c_a2) for k_c_a
// in a formula can therefore change the last digits of a result.
constexpr Complex k_c_a{-0.2886751345948128, 0.5000000000000001};
constexpr Complex k_c_a2{-0.2886751345948131, -0.4999999999999999};

// The power-invariant Fortescue matrix: rows phases a, b, c; columns sequences 0, 1, 2.
constexpr std::array<std::array<Complex, 3>, 3> k_fortescue{{
    {Complex{k_c, 0}, Complex{k_c, 0}, Complex{k_c, 0}},
    {Complex{k_c, 0}, k_c_a2, k_c_a},
    {Complex{k_c, 0}, k_c_a, k_c_a2},
}};

// Serves only to rank pivot candidates without a square root; the tolerance tests use modulus
// instead.
double squared_modulus(Complex a) noexcept { return a.re * a.re + a.im * a.im; }

// A dense row-major block of the Kron reduction: one allocation instead of one per row.
struct FlatBlock {
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::vector<Complex> entries;
  // The entries start as zero, which invert_block relies on for the off-diagonal part of its
  // identity half.
  FlatBlock(std::size_t r, std::size_t c) : rows(r), columns(c), entries(r * c) {}
  // Unchecked access. In a block of 2 rows and 3 columns, (1, 2) is entry 1 * 3 + 2 = 5.
  Complex& at(std::size_t r, std::size_t c) noexcept { return entries[r * columns + c]; }
  const Complex& at(std::size_t r, std::size_t c) const noexcept { return entries[r * columns + c]; }
};

// Rows and columns at the given positions of a square matrix whose positions were checked.
FlatBlock flat_sub_block(const ComplexMatrix& matrix, std::span<const std::size_t> rows,
                         std::span<const std::size_t> columns) {
  FlatBlock out(rows.size(), columns.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Neither index is checked here; kron_reduce_neutral has already refused ragged matrices and
    // positions outside them.
    const std::vector<Complex>& row = matrix[rows[r]];
    for (std::size_t k = 0; k < columns.size(); ++k) out.at(r, k) = row[columns[k]];
  }
  return out;
}

bool is_zero_block(const FlatBlock& block) noexcept {
  // A NaN entry fails the comparison, so a block holding one does not count as zero and goes on to
  // the inversion.
  return std::all_of(block.entries.begin(), block.entries.end(),
                     [](const Complex& entry) { return modulus(entry) <= k_zero_tolerance; });
}

// The product of two blocks whose inner sizes agree, summed in index order from zero.
FlatBlock flat_product(const FlatBlock& a, const FlatBlock& b) {
  FlatBlock out(a.rows, b.columns);
  for (std::size_t i = 0; i < a.rows; ++i) {
    for (std::size_t j = 0; j < b.columns; ++j) {
      Complex sum{};
      for (std::size_t k = 0; k < a.columns; ++k) sum = sum + a.at(i, k) * b.at(k, j);
      out.at(i, j) = sum;
    }
  }
  return out;
}

// Gauss–Jordan inverse of a square block with partial pivoting; nothing when a pivot's modulus is
// at most the tolerance (a NaN pivot is not singular).
std::optional<FlatBlock> invert_block(const FlatBlock& matrix) {
  const std::size_t m = matrix.rows;
  const std::size_t width = 2 * m;
  FlatBlock augmented(m, width);
  // Builds the block with the identity to its right. Row operations that turn the left half into
  // the identity turn the right half into the inverse: for the single entry 2, the row [2, 1]
  // becomes [1, 0.5].
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < m; ++k) augmented.at(i, k) = matrix.at(i, k);
    augmented.at(i, m + i) = Complex{1, 0};
  }
  for (std::size_t k = 0; k < m; ++k) {
    // The largest squared modulus in the total order of doubles; on equal values the later row.
    std::size_t pivot = k;
    for (std::size_t row = k + 1; row < m; ++row) {
      const double candidate = squared_modulus(augmented.at(row, k));
      const double best = squared_modulus(augmented.at(pivot, k));
      // The total order also ranks NaN, with a positive NaN above infinity, so the choice is the
      // same for the same bits. For a column holding 2, 2, 1 the second row is taken, because an
      // equal value replaces the earlier one.
      if (std::strong_order(candidate, best) >= 0) pivot = row;
    }
    // Must come before the division below. As the column's pivot was selected first, a tiny
    // diagonal entry alone does not make the block singular.
    if (modulus(augmented.at(pivot, k)) <= k_zero_tolerance) return std::nullopt;
    if (pivot != k) {
      // Swaps whole rows, identity half included, so the right half keeps recording the same
      // operations. The pivot row lies below row k, so the two ranges cannot overlap.
      std::swap_ranges(augmented.entries.begin() + static_cast<std::ptrdiff_t>(pivot * width),
                       augmented.entries.begin() + static_cast<std::ptrdiff_t>((pivot + 1) * width),
                       augmented.entries.begin() + static_cast<std::ptrdiff_t>(k * width));
    }
    // Held as a copy because the loop overwrites this very entry with the quotient at column k.
    const Complex divisor = augmented.at(k, k);
    for (std::size_t column = 0; column < width; ++column) augmented.at(k, column) = augmented.at(k, column) / divisor;
    // Clears column k above the pivot as well as below it, so no back substitution follows.
    for (std::size_t row = 0; row < m; ++row) {
      if (row == k) continue;
      // Also a copy, since the entry it comes from is changed partway through the row.
      const Complex factor = augmented.at(row, k);
      // The negated comparison skips a NaN factor too; writing it as a plain "at most" test would
      // change that. What a skipped row keeps in column k stays in the left half, which is not
      // copied out.
      if (!(modulus(factor) > k_zero_tolerance)) continue;
      for (std::size_t column = 0; column < width; ++column) {
        augmented.at(row, column) = augmented.at(row, column) - factor * augmented.at(k, column);
      }
    }
  }
  FlatBlock inverse(m, m);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < m; ++k) inverse.at(i, k) = augmented.at(i, m + k);
  }
  return inverse;
}

}  // namespace

Complex operator+(Complex a, Complex b) noexcept { return {a.re + b.re, a.im + b.im}; }
Complex operator-(Complex a, Complex b) noexcept { return {a.re - b.re, a.im - b.im}; }
Complex operator*(Complex a, Complex b) noexcept { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
Complex operator/(Complex a, Complex b) noexcept {
  // A zero divisor gives non-finite parts, not an error. For (1 + 2j) / j the norm is 1 and the
  // result is 2 - j.
  const double norm = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / norm, (a.im * b.re - a.re * b.im) / norm};
}
Complex conjugate(Complex a) noexcept { return {a.re, -a.im}; }
// hypot avoids the overflow or underflow that squaring the parts directly could cause.
double modulus(Complex a) noexcept { return std::hypot(a.re, a.im); }

ComplexMatrix complex_matrix_from_parts(const dist::FloatMatrix& real, const dist::FloatMatrix& imaginary,
                                        double scale) {
  const std::size_t rows = std::min(real.size(), imaginary.size());
  ComplexMatrix out(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t columns = std::min(real[i].size(), imaginary[i].size());
    out[i].resize(columns);
    for (std::size_t k = 0; k < columns; ++k) out[i][k] = Complex{real[i][k] * scale, imaginary[i][k] * scale};
  }
  return out;
}

ComplexMatrix complex_sub_matrix(const ComplexMatrix& matrix, std::span<const std::size_t> rows,
                                 std::span<const std::size_t> columns) {
  ComplexMatrix out(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out[r].resize(columns.size());
    // Unlike flat_sub_block, this uses checked access, so a position outside the matrix throws
    // std::out_of_range.
    for (std::size_t k = 0; k < columns.size(); ++k) out[r][k] = matrix.at(rows[r]).at(columns[k]);
  }
  return out;
}

ComplexMatrix complex_matrix_product(const ComplexMatrix& a, const ComplexMatrix& b) {
  if (a.empty() || b.empty()) return {};
  const std::size_t columns = b.front().size();
  ComplexMatrix out(a.size(), std::vector<Complex>(columns));
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < columns; ++j) {
      Complex sum{};
      const std::size_t inner = std::min(a[i].size(), b.size());
      for (std::size_t k = 0; k < inner; ++k) {
        // Entries that a shorter row of b lacks add nothing, as if they were zero.
        if (j < b[k].size()) sum = sum + a[i][k] * b[k][j];
      }
      out[i][j] = sum;
    }
  }
  return out;
}

ComplexMatrix complex_matrix_difference(const ComplexMatrix& a, const ComplexMatrix& b) {
  const std::size_t rows = std::min(a.size(), b.size());
  ComplexMatrix out(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t columns = std::min(a[i].size(), b[i].size());
    out[i].resize(columns);
    for (std::size_t k = 0; k < columns; ++k) out[i][k] = a[i][k] - b[i][k];
  }
  return out;
}

bool is_zero_matrix(const ComplexMatrix& matrix) noexcept {
  for (const auto& row : matrix) {
    for (const Complex& entry : row) {
      // Negated so that a NaN entry makes the matrix non-zero.
      if (!(modulus(entry) <= k_zero_tolerance)) return false;
    }
  }
  return true;
}

std::variant<ComplexMatrix, std::string> kron_reduce_neutral(const ComplexMatrix& matrix,
                                                             std::span<const std::size_t> active,
                                                             std::span<const std::size_t> neutral) {
  // The checks run before any indexing, and the later steps depend on them: the final loop assumes
  // a 3×3 phase block, and the flat blocks assume a square matrix.
  if (active.size() != 3) return core::str_cat("expected three active conductors, got ", active.size());
  const std::size_t n = matrix.size();
  for (const auto& row : matrix) {
    if (row.size() != n) return std::string{"matrix is not square"};
  }
  const auto outside = [n](std::size_t position) { return position >= n; };
  if (std::any_of(active.begin(), active.end(), outside) || std::any_of(neutral.begin(), neutral.end(), outside)) {
    return std::string{"terminal map references a conductor outside the matrix"};
  }
  ComplexMatrix phase = complex_sub_matrix(matrix, active, active);
  if (neutral.empty()) return phase;
  // The blocks are dense and square by the checks above.
  const FlatBlock phase_neutral = flat_sub_block(matrix, active, neutral);
  const FlatBlock neutral_phase = flat_sub_block(matrix, neutral, active);
  const FlatBlock neutral_block = flat_sub_block(matrix, neutral, neutral);
  // An all-zero neutral, such as a padded conductor, would otherwise be reported as singular. All
  // three blocks must be zero: a zero neutral block with non-zero coupling still reaches the
  // inversion and is refused.
  if (is_zero_block(phase_neutral) && is_zero_block(neutral_phase) && is_zero_block(neutral_block)) return phase;
  std::optional<FlatBlock> inverse = invert_block(neutral_block);
  if (!inverse) return std::string{"neutral block is singular"};
  // With 10 on the phase diagonal, 2 for every mutual entry and a single neutral entry of 4, each
  // coupling entry is 2 * 2 / 4 = 1, so the diagonal becomes 9 and the off-diagonal 1.
  const FlatBlock coupling = flat_product(flat_product(phase_neutral, *inverse), neutral_phase);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < 3; ++k) phase[i][k] = phase[i][k] - coupling.at(i, k);
  }
  return phase;
}

ComplexMatrix fortescue_sequence_matrix(const ComplexMatrix& matrix) {
  ComplexMatrix out(3);
  for (std::size_t i = 0; i < 3; ++i) {
    out[i].resize(3);
    for (std::size_t j = 0; j < 3; ++j) {
      Complex sum{};
      for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t l = 0; l < 3; ++l) {
          // The conjugate with swapped indices is the entry (i, k) of Tᴴ. A matrix with 9 on the
          // diagonal and 1 elsewhere gives, up to rounding, 9 + 2 * 1 = 11 for the zero sequence,
          // 9 - 1 = 8 for the other two, and zero off the diagonal.
          sum = sum + conjugate(k_fortescue[k][i]) * matrix[k][l] * k_fortescue[l][j];
        }
      }
      out[i][j] = sum;
    }
  }
  return out;
}

std::optional<Complex> positive_sequence_voltage(std::span<const double> magnitudes, std::span<const double> angles,
                                                 std::span<const std::size_t> positions) {
  if (positions.size() != 3) return std::nullopt;
  std::array<Complex, 3> phasors;
  for (std::size_t k = 0; k < 3; ++k) {
    // The order of the positions assigns phases a, b and c; exchanging two of them makes a
    // balanced positive-sequence set come out as about zero.
    const std::size_t position = positions[k];
    if (position >= magnitudes.size() || position >= angles.size()) return std::nullopt;
    const double magnitude = magnitudes[position];
    const double angle = angles[position];
    if (!std::isfinite(magnitude) || !std::isfinite(angle)) return std::nullopt;
    // Angles are in radians, as the standard cosine and sine expect.
    phasors[k] = Complex{magnitude * std::cos(angle), magnitude * std::sin(angle)};
  }
  // Conjugating the stored a² term gives the factor a/√3, and the other gives a²/√3. Because the
  // transform is power invariant, balanced magnitudes of 1 at 0, -2π/3 and 2π/3 give about 1.732,
  // not 1.
  return Complex{k_c, 0} * phasors[0] + conjugate(k_c_a2) * phasors[1] + conjugate(k_c_a) * phasors[2];
}

}  // namespace kelvane::facade::lowering
