// The sparse path of the sensitivities: the grounded matrix is factorised once (Eigen's simplicial
// Cholesky with an approximate-minimum-degree ordering), and the PTDF and LODF columns are solved in
// blocks of at most 32 right-hand sides and written column by column, never as dense matrices.
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>

#include "core/validation/text.h"
#include "matrix/matrix/sensitivity_internal.h"
#include "tx/collect/number_text.h"

namespace kelvane::matrix::internal {
namespace {

constexpr std::size_t k_block_width = 32;

using FactorIndex = std::int64_t;
using FactorMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, FactorIndex>;
using FactorSolver = Eigen::SimplicialLLT<FactorMatrix, Eigen::Lower, Eigen::AMDOrdering<FactorIndex>>;

// The Cholesky factor of B_g: P B_g P' = L L', L column-compressed with the diagonal first in each
// column. Right-hand sides live in factor order: reduced index i sits at row `order[i]`.
class GroundedFactor {
 public:
  // The factor of a 0 x 0 matrix (every bus a reference): nothing to solve.
  GroundedFactor() = default;
  explicit GroundedFactor(std::unique_ptr<FactorSolver> solver) : solver_(std::move(solver)) {
    const FactorMatrix& l = solver_->matrixL().nestedExpression();
    dimension_ = static_cast<std::uint64_t>(l.cols());
    offsets_ = l.outerIndexPtr();
    rows_ = l.innerIndexPtr();
    values_ = l.valuePtr();
    const auto& indices = solver_->permutationP().indices();
    order_.resize(dimension_);
    for (std::uint64_t i = 0; i < dimension_; ++i) order_[i] = static_cast<std::uint64_t>(indices[static_cast<Eigen::Index>(i)]);
  }

  std::uint64_t dimension() const noexcept { return dimension_; }
  // The factor-order row of a reduced index.
  std::uint64_t row_of(std::uint64_t reduced) const noexcept { return order_[reduced]; }

  // Whether every diagonal value of L is positive and finite.
  bool diagonal_is_positive() const noexcept {
    for (std::uint64_t j = 0; j < dimension_; ++j) {
      const double d = values_[offsets_[j]];
      if (!(d > 0.0) || !std::isfinite(d)) return false;
    }
    return true;
  }

  // Overwrites every column of the block (dimension() rows of `Width` values, row after row, in
  // factor order) with the solution of L L' z = y.
  template <std::size_t Width>
  void solve(double* block) const noexcept {
    const std::uint64_t n = dimension_;
    for (std::uint64_t j = 0; j < n; ++j) {
      double* yj = block + j * Width;
      bool nonzero = false;
      for (std::size_t c = 0; c < Width; ++c) nonzero |= yj[c] != 0.0;
      // A zero row changes nothing below it; right-hand sides of unit vectors keep most rows zero.
      if (!nonzero) continue;
      const FactorIndex begin = offsets_[j];
      const FactorIndex end = offsets_[j + 1];
      const double diagonal = values_[begin];
      for (std::size_t c = 0; c < Width; ++c) yj[c] /= diagonal;
      for (FactorIndex p = begin + 1; p < end; ++p) {
        double* yi = block + static_cast<std::uint64_t>(rows_[p]) * Width;
        const double l = values_[p];
        for (std::size_t c = 0; c < Width; ++c) yi[c] -= l * yj[c];
      }
    }
    for (std::uint64_t j = n; j-- > 0;) {
      double* yj = block + j * Width;
      const FactorIndex begin = offsets_[j];
      const FactorIndex end = offsets_[j + 1];
      for (FactorIndex p = begin + 1; p < end; ++p) {
        const double* yi = block + static_cast<std::uint64_t>(rows_[p]) * Width;
        const double l = values_[p];
        for (std::size_t c = 0; c < Width; ++c) yj[c] -= l * yi[c];
      }
      const double diagonal = values_[begin];
      for (std::size_t c = 0; c < Width; ++c) yj[c] /= diagonal;
    }
  }

 private:
  std::unique_ptr<FactorSolver> solver_;
  std::uint64_t dimension_ = 0;
  const FactorIndex* offsets_ = nullptr;
  const FactorIndex* rows_ = nullptr;
  const double* values_ = nullptr;
  std::vector<std::uint64_t> order_;
};

MatrixResult<GroundedFactor> factor_grounded_matrix(const CsrMatrix& grounded) {
  if (grounded.rows != grounded.cols) {
    return MatrixError{MatrixError::ShapeMismatch{"grounded DC bus susceptance matrix columns", grounded.rows, grounded.cols}};
  }
  const std::uint64_t n = grounded.rows;
  if (n == 0) return GroundedFactor{};
  // B_g is symmetric, so its rows are its columns: each must hold a positive, finite diagonal.
  for (std::uint64_t c = 0; c < n; ++c) {
    const auto begin = grounded.col_indices.begin() + static_cast<std::ptrdiff_t>(grounded.row_offsets[c]);
    const auto end = grounded.col_indices.begin() + static_cast<std::ptrdiff_t>(grounded.row_offsets[c + 1]);
    if (begin == end) return MatrixError{MatrixError::SingularNetwork{}};
    const auto diagonal = std::lower_bound(begin, end, c);
    if (diagonal == end || *diagonal != c) return MatrixError{MatrixError::SingularNetwork{}};
    const double value = grounded.values[static_cast<std::size_t>(diagonal - grounded.col_indices.begin())];
    if (!(value > 0.0) || !std::isfinite(value)) return MatrixError{MatrixError::SingularNetwork{}};
  }

  std::vector<Eigen::Triplet<double, FactorIndex>> triplets;
  triplets.reserve(grounded.entry_count());
  for (std::uint64_t row = 0; row < n; ++row) {
    for (std::uint64_t p = grounded.row_offsets[row]; p < grounded.row_offsets[row + 1]; ++p) {
      triplets.emplace_back(static_cast<FactorIndex>(row), static_cast<FactorIndex>(grounded.col_indices[p]),
                            grounded.values[p]);
    }
  }
  FactorMatrix matrix(static_cast<FactorIndex>(n), static_cast<FactorIndex>(n));
  matrix.setFromTriplets(triplets.begin(), triplets.end());
  triplets = {};

  auto solver = std::make_unique<FactorSolver>();
  solver->analyzePattern(matrix);
  if (solver->info() != Eigen::Success) return MatrixError{MatrixError::SingularNetwork{}};
  solver->factorize(matrix);
  if (solver->info() != Eigen::Success) return MatrixError{MatrixError::SingularNetwork{}};
  GroundedFactor factor(std::move(solver));
  if (!factor.diagonal_is_positive()) return MatrixError{MatrixError::SingularNetwork{}};
  return factor;
}

// Solves a block of `width` columns (at most 32) laid out with a row stride of 32.
void solve_block(const GroundedFactor& factor, std::vector<double>& block) { factor.solve<k_block_width>(block.data()); }

// The factor-order rows of each branch row's two ends; reference ends point at the extra zero row
// `dimension` of the work vector.
struct RowEnds {
  std::vector<std::uint64_t> from;
  std::vector<std::uint64_t> to;
};

RowEnds factor_row_ends(const SensitivityBranches& branches, const GroundedAxis& axis, const GroundedFactor& factor) {
  const std::uint64_t zero_row = factor.dimension();
  const auto row_of = [&](std::uint64_t bus) {
    const std::uint64_t reduced = axis.reduced[bus];
    return reduced == GroundedAxis::k_reference ? zero_row : factor.row_of(reduced);
  };
  RowEnds ends;
  ends.from.reserve(branches.row_count());
  ends.to.reserve(branches.row_count());
  for (std::uint64_t k = 0; k < branches.row_count(); ++k) {
    ends.from.push_back(row_of(branches.from[k]));
    ends.to.push_back(row_of(branches.to[k]));
  }
  return ends;
}

// The solved columns of a block, each as a work vector in factor order followed by one zero (the
// row that reference ends point at): column c starts at c * (dimension + 1).
void load_columns(const std::vector<double>& block, std::size_t width, std::vector<double>& columns) {
  const std::size_t stride = columns.size() / k_block_width;
  const std::size_t n = stride - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = block.data() + i * k_block_width;
    for (std::size_t c = 0; c < width; ++c) columns[c * stride + i] = row[c];
  }
  for (std::size_t c = 0; c < width; ++c) columns[c * stride + n] = 0.0;
}

CscMatrix sparse_ptdf_columns(const SensitivityBranches& branches, const GroundedAxis& axis,
                              const GroundedFactor& factor, const RowEnds& ends, double drop_tolerance) {
  const std::uint64_t n = factor.dimension();
  const std::uint64_t rows = branches.row_count();
  const double* b = branches.susceptance.data();
  const std::uint64_t* from = ends.from.data();
  const std::uint64_t* to = ends.to.data();
  ColumnAppender ptdf(rows, branches.bus_count);
  std::vector<double> block(n * k_block_width);
  std::vector<double> columns((n + 1) * k_block_width);
  for (std::uint64_t start = 0; start < n; start += k_block_width) {
    const std::size_t width = static_cast<std::size_t>(std::min<std::uint64_t>(k_block_width, n - start));
    std::fill(block.begin(), block.end(), 0.0);
    for (std::size_t i = 0; i < width; ++i) block[factor.row_of(start + i) * k_block_width + i] = 1.0;
    solve_block(factor, block);
    load_columns(block, width, columns);
    for (std::size_t i = 0; i < width; ++i) {
      const double* x = columns.data() + i * (n + 1);
      ptdf.start_column(axis.non_reference_buses[start + i], rows);
      for (std::uint64_t k = 0; k < rows; ++k) {
        const double value = b[k] * (x[from[k]] - x[to[k]]);
        ptdf.append_if(std::fabs(value) > drop_tolerance, static_cast<std::uint32_t>(k), value);
      }
    }
  }
  return std::move(ptdf).finish();
}

// Appends the LODF entries of monitored rows [first, last) for an outage whose solved column is x.
void append_outage_rows(ColumnAppender& lodf, const double* x, const double* b, const std::uint64_t* from,
                        const std::uint64_t* to, std::uint64_t first, std::uint64_t last, double denominator,
                        double drop_tolerance) {
  for (std::uint64_t m = first; m < last; ++m) {
    const double value = b[m] * (x[from[m]] - x[to[m]]) / denominator;
    lodf.append_if(std::fabs(value) > drop_tolerance, static_cast<std::uint32_t>(m), value);
  }
}

CscMatrix sparse_lodf_columns(const SensitivityBranches& branches, const GroundedFactor& factor, const RowEnds& ends,
                              double drop_tolerance) {
  const std::uint64_t n = factor.dimension();
  const std::uint64_t rows = branches.row_count();
  const double* b = branches.susceptance.data();
  const std::uint64_t* from = ends.from.data();
  const std::uint64_t* to = ends.to.data();
  const std::vector<bool> bridges = find_bridge_branches(branches.bus_count, branches.from, branches.to);
  ColumnAppender lodf(rows, rows);
  std::vector<double> block(n * k_block_width);
  std::vector<double> columns((n + 1) * k_block_width);
  std::vector<std::uint64_t> outages;  // the chunk's non-bridge rows, in block column order
  for (std::uint64_t start = 0; start < rows; start += k_block_width) {
    const std::uint64_t stop = std::min<std::uint64_t>(start + k_block_width, rows);
    outages.clear();
    std::fill(block.begin(), block.end(), 0.0);
    for (std::uint64_t o = start; o < stop; ++o) {
      if (bridges[o]) continue;
      const std::size_t column = outages.size();
      outages.push_back(o);
      if (from[o] != n) block[from[o] * k_block_width + column] += 1.0;
      if (to[o] != n) block[to[o] * k_block_width + column] -= 1.0;
    }
    if (!outages.empty()) {
      solve_block(factor, block);
      load_columns(block, outages.size(), columns);
    }
    std::size_t column = 0;
    for (std::uint64_t o = start; o < stop; ++o) {
      if (bridges[o]) {
        lodf.start_column(o, 1);
        lodf.append(static_cast<std::uint32_t>(o), -1.0);
        continue;
      }
      const double* x = columns.data() + (column++) * (n + 1);
      const double self = b[o] * (x[from[o]] - x[to[o]]);
      const double denominator = 1.0 - self;
      lodf.start_column(o, rows);
      if (std::fabs(1.0 - self) < k_islanding_tolerance) {
        lodf.append(static_cast<std::uint32_t>(o), -1.0);
        continue;
      }
      append_outage_rows(lodf, x, b, from, to, 0, o, denominator, drop_tolerance);
      lodf.append(static_cast<std::uint32_t>(o), -1.0);
      append_outage_rows(lodf, x, b, from, to, o + 1, rows, denominator, drop_tolerance);
    }
  }
  return std::move(lodf).finish();
}

}  // namespace

MatrixResult<std::pair<CscMatrix, CscMatrix>> sparse_sensitivities(const SensitivityBranches& branches,
                                                                   const GroundedAxis& axis, double drop_tolerance,
                                                                   SensitivityReport& report) {
  for (std::uint64_t k = 0; k < branches.row_count(); ++k) {
    const double b = branches.susceptance[k];
    if (!(b > 0.0) || !std::isfinite(b)) {
      return MatrixError{MatrixError::InvalidSensitivityOptions{core::str_cat(
          "the sparse sensitivity solver requires positive finite branch susceptances; branch ", k, " has ",
          tx::message_float(b), "; use solver=dense for nonsingular indefinite cases")}};
    }
  }
  // Row indices of the column-compressed results are 32-bit.
  constexpr std::uint64_t k_max_rows = std::numeric_limits<std::uint32_t>::max();
  if (branches.row_count() > k_max_rows) {
    return MatrixError{MatrixError::ShapeMismatch{"sensitivity branch rows", k_max_rows, branches.row_count()}};
  }
  const auto ptdf_start = std::chrono::steady_clock::now();
  const CsrMatrix grounded = ground_bus_matrix(weighted_laplacian_of(branches.incidence_transpose, branches.susceptance), axis);
  auto factored = factor_grounded_matrix(grounded);
  if (!factored.ok()) return std::move(factored).error();
  const GroundedFactor& factor = factored.value();
  const RowEnds ends = factor_row_ends(branches, axis, factor);
  CscMatrix ptdf = sparse_ptdf_columns(branches, axis, factor, ends, drop_tolerance);
  report.ptdf_seconds = seconds_since(ptdf_start);
  const auto lodf_start = std::chrono::steady_clock::now();
  CscMatrix lodf = sparse_lodf_columns(branches, factor, ends, drop_tolerance);
  report.lodf_seconds = seconds_since(lodf_start);
  return std::pair{std::move(ptdf), std::move(lodf)};
}

}  // namespace kelvane::matrix::internal
