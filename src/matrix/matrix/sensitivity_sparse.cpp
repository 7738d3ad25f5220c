// The sparse path of the sensitivities: the grounded matrix is factorised once (Eigen's simplicial
// Cholesky with an approximate-minimum-degree ordering). Every PTDF and LODF row comes from one
// transfer solve of its branch row, y_k = B_g^-1 (e_f - e_t), in blocks of at most 16 right-hand
// sides; the rows are written in order, never as dense matrices. The blocks are solved and handed
// on in block order on the caller's thread, so a sink of rows may work in the caller's world.
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/validation/text.h"
#include "matrix/matrix/sensitivity_internal.h"
#include "tx/collect/number_text.h"

namespace kelvane::matrix::internal {
namespace {

// Sixteen right-hand sides to a block: a block and its solved columns stay within a core's
// second-level cache on networks of a few thousand buses (at 32 they spill, and the solves and the
// row gathers wait on memory).
constexpr std::size_t k_block_width = 16;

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
  // factor order) with the solution of L z = y.
  template <std::size_t Width>
  [[gnu::always_inline]] void forward(double* block) const noexcept {
    const std::uint64_t n = dimension_;
    for (std::uint64_t j = 0; j < n; ++j) {
      double* yj = block + j * Width;
      // A zero row changes nothing below it; right-hand sides of unit vectors keep many rows zero.
      // The bits of each value without its sign are gathered, so a row of zeros of either sign
      // is the one that gathers none.
      std::uint64_t bits = 0;
      for (std::size_t c = 0; c < Width; ++c) bits |= std::bit_cast<std::uint64_t>(yj[c]) << 1;
      if (bits == 0) continue;
      const FactorIndex begin = offsets_[j];
      const FactorIndex end = offsets_[j + 1];
      const double diagonal = values_[begin];
      // The solved row is copied out, so the updates below are seen not to touch it.
      std::array<double, Width> solved;
      for (std::size_t c = 0; c < Width; ++c) solved[c] = yj[c] /= diagonal;
      for (FactorIndex p = begin + 1; p < end; ++p) {
        double* yi = block + static_cast<std::uint64_t>(rows_[p]) * Width;
        const double l = values_[p];
        for (std::size_t c = 0; c < Width; ++c) yi[c] -= l * solved[c];
      }
    }
  }

  // Overwrites every column of the block (as for `forward`) with the solution of L L' z = y.
  template <std::size_t Width>
  [[gnu::always_inline]] void solve(double* block) const noexcept {
    forward<Width>(block);
    const std::uint64_t n = dimension_;
    for (std::uint64_t j = n; j-- > 0;) {
      double* yj = block + j * Width;
      const FactorIndex begin = offsets_[j];
      const FactorIndex end = offsets_[j + 1];
      // Summed apart from the block, which the rows below are read from.
      std::array<double, Width> sum;
      for (std::size_t c = 0; c < Width; ++c) sum[c] = yj[c];
      for (FactorIndex p = begin + 1; p < end; ++p) {
        const double* yi = block + static_cast<std::uint64_t>(rows_[p]) * Width;
        const double l = values_[p];
        for (std::size_t c = 0; c < Width; ++c) sum[c] -= l * yi[c];
      }
      const double diagonal = values_[begin];
      for (std::size_t c = 0; c < Width; ++c) yj[c] = sum[c] / diagonal;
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

// Solves a block of `width` columns (at most 16) laid out with a row stride of 16.
// The solve compiled for the baseline instruction set and again for AVX2 where the processor has it:
// the same operations in the same order (no fused multiply-add), so the same bits, four columns to
// an instruction instead of two. Other processors take the baseline solve.
void solve_block_baseline(const GroundedFactor& factor, double* block) { factor.solve<k_block_width>(block); }

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void solve_block_avx2(const GroundedFactor& factor, double* block) {
  factor.solve<k_block_width>(block);
}

void solve_block(const GroundedFactor& factor, std::vector<double>& block) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    solve_block_avx2(factor, block.data());
  } else {
    solve_block_baseline(factor, block.data());
  }
}
#else
void solve_block(const GroundedFactor& factor, std::vector<double>& block) { solve_block_baseline(factor, block.data()); }
#endif

// The factor-order row of every bus (the reduced index's place in the factor), and of each branch
// row's two ends; reference buses point at the extra zero row `dimension` of a work vector.
struct FactorRows {
  std::vector<std::uint64_t> of_bus;
  std::vector<std::uint64_t> from;
  std::vector<std::uint64_t> to;
};

FactorRows factor_rows(const SensitivityBranches& branches, const GroundedAxis& axis, const GroundedFactor& factor) {
  FactorRows rows;
  rows.of_bus.reserve(branches.bus_count);
  for (std::uint64_t bus = 0; bus < branches.bus_count; ++bus) {
    const std::uint64_t reduced = axis.reduced[bus];
    rows.of_bus.push_back(reduced == GroundedAxis::k_reference ? factor.dimension() : factor.row_of(reduced));
  }
  rows.from.reserve(branches.row_count());
  rows.to.reserve(branches.row_count());
  for (std::uint64_t k = 0; k < branches.row_count(); ++k) {
    rows.from.push_back(rows.of_bus[branches.from[k]]);
    rows.to.push_back(rows.of_bus[branches.to[k]]);
  }
  return rows;
}

// The solved columns of a block, each as a work vector in factor order followed by one zero (the
// row that reference ends point at): column c starts at c * (dimension + 1).
// The block is turned over a band of rows at a time, so the band's rows stay in the cache while
// every column takes its piece; two rows by two columns move at a time. Each value taken is set back
// to zero, so the block is left all zero (as the next block's right-hand sides need it).
void load_columns(std::vector<double>& block, std::size_t width, std::vector<double>& columns) {
  constexpr std::size_t k_band = 64;
  const std::size_t stride = columns.size() / k_block_width;
  const std::size_t n = stride - 1;
  const std::size_t paired_width = width & ~std::size_t{1};
  for (std::size_t first = 0; first < n; first += k_band) {
    const std::size_t last = std::min(n, first + k_band);
    const std::size_t paired_last = first + ((last - first) & ~std::size_t{1});
    for (std::size_t c = 0; c < paired_width; c += 2) {
      double* left = columns.data() + c * stride;
      double* right = left + stride;
      double* source = block.data() + c;
      const __m128d zero = _mm_setzero_pd();
      std::size_t i = first;
      for (; i < paired_last; i += 2) {
        const __m128d upper = _mm_loadu_pd(source + i * k_block_width);
        const __m128d lower = _mm_loadu_pd(source + (i + 1) * k_block_width);
        _mm_storeu_pd(source + i * k_block_width, zero);
        _mm_storeu_pd(source + (i + 1) * k_block_width, zero);
        _mm_storeu_pd(left + i, _mm_unpacklo_pd(upper, lower));
        _mm_storeu_pd(right + i, _mm_unpackhi_pd(upper, lower));
      }
      for (; i < last; ++i) {
        left[i] = source[i * k_block_width];
        right[i] = source[i * k_block_width + 1];
        source[i * k_block_width] = 0.0;
        source[i * k_block_width + 1] = 0.0;
      }
    }
    if (paired_width < width) {
      double* column = columns.data() + paired_width * stride;
      double* source = block.data() + paired_width;
      for (std::size_t i = first; i < last; ++i) {
        column[i] = source[i * k_block_width];
        source[i * k_block_width] = 0.0;
      }
    }
  }
  for (std::size_t c = 0; c < width; ++c) columns[c * stride + n] = 0.0;
}

// The kept entries of up to 16 result rows: row r's from r * stride, `counts[r]` of them (the
// stride is one more than the columns, for the write an unkept entry makes). Left uninitialised:
// only the written part of each row is read.
struct BlockRows {
  explicit BlockRows(std::uint64_t cols)
      : stride(cols + 1), cols(new std::uint64_t[stride * k_block_width]), values(new double[stride * k_block_width]) {}

  std::size_t stride;
  std::unique_ptr<std::uint64_t[]> cols;
  std::unique_ptr<double[]> values;
  std::array<std::size_t, k_block_width> counts{};
};

// What a block of up to 16 branch rows is worked in: the right-hand sides, the solved
// columns, and the block's rows of each matrix the run stores.
struct BlockWork {
  BlockWork(std::uint64_t dimension, std::optional<std::uint64_t> ptdf_cols, std::optional<std::uint64_t> lodf_cols)
      : block(dimension * k_block_width), columns((dimension + 1) * k_block_width) {
    if (ptdf_cols) ptdf.emplace(*ptdf_cols);
    if (lodf_cols) lodf.emplace(*lodf_cols);
  }

  std::vector<double> block;
  std::vector<double> columns;
  std::optional<BlockRows> ptdf;
  std::optional<BlockRows> lodf;
  std::size_t width = 0;
};

// Where the rows of one matrix go, a block of rows at a time and in order.
class RowTarget {
 public:
  // Takes `width` rows of the block, which start at row `first`.
  virtual void commit(std::uint64_t first, std::size_t width, const BlockRows& rows) = 0;

 protected:
  ~RowTarget() = default;
};

// The row-compressed result, its rows appended in order. The entry arrays are reserved for a full
// matrix when the system grants it: reserving touches no page, so only the stored entries take
// memory, and the arrays never move while they fill.
class RowAssembler final : public RowTarget {
 public:
  RowAssembler(std::uint64_t rows, std::uint64_t cols) : matrix_(empty_csr(rows, cols)) {
    std::uint64_t full = 0;
    if (__builtin_mul_overflow(rows, cols, &full)) return;
    try {
      matrix_.col_indices.reserve(static_cast<std::size_t>(full));
      matrix_.values.reserve(static_cast<std::size_t>(full));
    } catch (const std::exception&) {
      // Left to grow as the rows arrive.
    }
  }

  void commit(std::uint64_t first, std::size_t width, const BlockRows& rows) override {
    for (std::size_t r = 0; r < width; ++r) {
      const std::uint64_t* cols = rows.cols.get() + r * rows.stride;
      const double* values = rows.values.get() + r * rows.stride;
      matrix_.col_indices.insert(matrix_.col_indices.end(), cols, cols + rows.counts[r]);
      matrix_.values.insert(matrix_.values.end(), values, values + rows.counts[r]);
      matrix_.row_offsets[first + r + 1] = matrix_.values.size();
    }
  }

  CsrMatrix finish() && { return std::move(matrix_); }

 private:
  CsrMatrix matrix_;
};

// The rows handed to a caller's sink as they come.
class SinkTarget final : public RowTarget {
 public:
  explicit SinkTarget(SensitivityRowSink& sink) : sink_(sink) {}

  void commit(std::uint64_t first, std::size_t width, const BlockRows& rows) override {
    for (std::size_t r = 0; r < width; ++r) {
      sink_.row(first + r, std::span<const std::uint64_t>(rows.cols.get() + r * rows.stride, rows.counts[r]),
                std::span<const double>(rows.values.get() + r * rows.stride, rows.counts[r]));
    }
  }

 private:
  SensitivityRowSink& sink_;
};

// Runs `work(block, scratch)` then `commit(block, scratch)` for every block 0 .. blocks - 1 in
// ascending order, in one scratch.
template <class Work, class Commit>
void run_ordered_blocks(std::uint64_t blocks, BlockWork& scratch, Work work, Commit commit) {
  for (std::uint64_t block = 0; block < blocks; ++block) {
    work(block, scratch);
    commit(block, scratch);
  }
}

// Solves the block of branch rows [start, start + width): column c of the block becomes
// y = B_g^-1 (e_f - e_t) of row start + c, in factor order with the zero row after it.
void solve_transfers(const GroundedFactor& factor, const FactorRows& ends, std::uint64_t start, std::size_t width,
                     BlockWork& work) {
  const std::uint64_t n = factor.dimension();
  // The block is all zero: made so, and left so by the last block's `load_columns`. Columns past
  // `width` stay zero through the solve.
  for (std::size_t c = 0; c < width; ++c) {
    const std::uint64_t k = start + c;
    if (ends.from[k] != n) work.block[ends.from[k] * k_block_width + c] += 1.0;
    if (ends.to[k] != n) work.block[ends.to[k] * k_block_width + c] -= 1.0;
  }
  solve_block(factor, work.block);
  load_columns(work.block, width, work.columns);
  work.width = width;
}

// The outages that move flow elsewhere, ascending, with their denominators 1 - D_o; the other rows
// (bridges, and rows with |1 - D_o| below the islanding tolerance) give nothing but their diagonal.
struct Outages {
  std::vector<std::uint64_t> rows;
  std::vector<double> denominators;
  std::vector<std::uint64_t> from;  // the factor-order rows of each one's ends
  std::vector<std::uint64_t> to;
};

// PTDF row k = b_k (X[f_k, :] - X[t_k, :]) = b_k y_k by the symmetry of X, with y_k the transfer
// solve of row k's own ends (reference columns read the zero row and are never stored). The kept
// entries go to the start of `kept_cols` and `kept_values` (room for every bus); their count is
// returned.
template <class Col>
std::size_t ptdf_entries(const double* y, double weight, const std::uint64_t* of_bus, std::uint64_t buses,
                         double drop_tolerance, Col* kept_cols, double* kept_values) {
  std::size_t kept = 0;
  for (std::uint64_t j = 0; j < buses; ++j) {
    const double value = weight * y[of_bus[j]];
    kept_cols[kept] = static_cast<Col>(j);
    kept_values[kept] = value;
    kept += std::fabs(value) > drop_tolerance ? 1 : 0;
  }
  return kept;
}

void ptdf_row(const double* y, double weight, const std::uint64_t* of_bus, std::uint64_t buses, double drop_tolerance,
              BlockRows& rows, std::size_t r) {
  rows.counts[r] = ptdf_entries(y, weight, of_bus, buses, drop_tolerance, rows.cols.get() + r * rows.stride,
                                rows.values.get() + r * rows.stride);
}

// LODF row m: LODF[m, o] = (PTDF[m, f_o] - PTDF[m, t_o]) / (1 - D_o) = b_m (y_m[f_o] - y_m[t_o]) /
// (1 - D_o) over the usable outages o, and -1 at (m, m). The kept entries go to the start of
// `kept_cols` and `kept_values` (room for one more than the usable outages); their count is
// returned.
template <class Col>
std::size_t lodf_entries(const double* y, std::uint64_t m, double weight, const Outages& outages,
                         double drop_tolerance, Col* kept_cols, double* kept_values) {
  const std::uint64_t* from = outages.from.data();
  const std::uint64_t* to = outages.to.data();
  const std::size_t usable = outages.rows.size();
  // The usable outages below m, the diagonal, then those above it.
  const auto split =
      static_cast<std::size_t>(std::lower_bound(outages.rows.begin(), outages.rows.end(), m) - outages.rows.begin());
  std::size_t kept = 0;
  const auto outage_range = [&](std::size_t first, std::size_t last) {
    for (std::size_t u = first; u < last; ++u) {
      const std::uint64_t o = outages.rows[u];
      const double value = weight * (y[from[u]] - y[to[u]]) / outages.denominators[u];
      kept_cols[kept] = static_cast<Col>(o);
      kept_values[kept] = value;
      kept += std::fabs(value) > drop_tolerance ? 1 : 0;
    }
  };
  outage_range(0, split);
  kept_cols[kept] = static_cast<Col>(m);
  kept_values[kept] = -1.0;
  ++kept;
  outage_range(split < usable && outages.rows[split] == m ? split + 1 : split, usable);
  return kept;
}

void lodf_row(const double* y, std::uint64_t m, double weight, const Outages& outages, double drop_tolerance,
              BlockRows& rows, std::size_t r) {
  rows.counts[r] = lodf_entries(y, m, weight, outages, drop_tolerance, rows.cols.get() + r * rows.stride,
                                rows.values.get() + r * rows.stride);
}

// The transfer self-sensitivity D_o = b_o (e_f - e_t)' B_g^-1 (e_f - e_t) of every row that is not a
// bridge, as b_o |z|^2 with z = L^-1 P (e_f - e_t) (a forward substitution only), and the usable
// outages that follow from them.
Outages usable_outages(const SensitivityBranches& branches, const GroundedFactor& factor, const FactorRows& ends) {
  const std::uint64_t n = factor.dimension();
  const std::uint64_t rows = branches.row_count();
  const std::vector<bool> bridges = find_bridge_branches(branches.bus_count, branches.from, branches.to);
  std::vector<double> self(rows, 0.0);
  const std::uint64_t blocks = (rows + k_block_width - 1) / k_block_width;
  BlockWork scratch(n, std::nullopt, std::nullopt);
  run_ordered_blocks(
      blocks, scratch,
      [&](std::uint64_t index, BlockWork& work) {
        const std::uint64_t start = index * k_block_width;
        const std::uint64_t stop = std::min<std::uint64_t>(start + k_block_width, rows);
        // The block is all zero: made so, and set back to zero as the sums read it.
        for (std::uint64_t k = start; k < stop; ++k) {
          if (bridges[k]) continue;
          const auto c = static_cast<std::size_t>(k - start);
          if (ends.from[k] != n) work.block[ends.from[k] * k_block_width + c] += 1.0;
          if (ends.to[k] != n) work.block[ends.to[k] * k_block_width + c] -= 1.0;
        }
        factor.forward<k_block_width>(work.block.data());
        std::array<double, k_block_width> sums{};
        for (std::uint64_t i = 0; i < n; ++i) {
          double* z = work.block.data() + i * k_block_width;
          for (std::size_t c = 0; c < k_block_width; ++c) {
            sums[c] += z[c] * z[c];
            z[c] = 0.0;
          }
        }
        for (std::uint64_t k = start; k < stop; ++k) {
          self[k] = branches.susceptance[k] * sums[static_cast<std::size_t>(k - start)];
        }
      },
      [](std::uint64_t, const BlockWork&) {});
  Outages outages;
  for (std::uint64_t o = 0; o < rows; ++o) {
    if (bridges[o] || std::fabs(1.0 - self[o]) < k_islanding_tolerance) continue;
    outages.rows.push_back(o);
    outages.denominators.push_back(1.0 - self[o]);
    outages.from.push_back(ends.from[o]);
    outages.to.push_back(ends.to[o]);
  }
  return outages;
}

// The rows of the matrices asked for (a null assembler is a matrix not stored), from one pass of
// transfer solves over the branch rows: a PTDF row and an LODF row share their solve.
void sparse_rows(const SensitivityBranches& branches, const GroundedFactor& factor, const FactorRows& ends,
                 const Outages& outages, double drop_tolerance, RowTarget* ptdf, RowTarget* lodf) {
  const std::uint64_t n = factor.dimension();
  const std::uint64_t rows = branches.row_count();
  const std::uint64_t buses = branches.bus_count;
  const double* b = branches.susceptance.data();
  const std::uint64_t blocks = (rows + k_block_width - 1) / k_block_width;
  BlockWork scratch(n, ptdf ? std::optional{buses} : std::nullopt, lodf ? std::optional{rows} : std::nullopt);
  run_ordered_blocks(
      blocks, scratch,
      [&](std::uint64_t index, BlockWork& work) {
        const std::uint64_t start = index * k_block_width;
        solve_transfers(factor, ends, start, static_cast<std::size_t>(std::min<std::uint64_t>(k_block_width, rows - start)),
                        work);
        for (std::size_t r = 0; r < work.width; ++r) {
          const double* y = work.columns.data() + r * (n + 1);
          const std::uint64_t k = start + r;
          if (work.ptdf) ptdf_row(y, b[k], ends.of_bus.data(), buses, drop_tolerance, *work.ptdf, r);
          if (work.lodf) lodf_row(y, k, b[k], outages, drop_tolerance, *work.lodf, r);
        }
      },
      [&](std::uint64_t index, const BlockWork& work) {
        if (ptdf) ptdf->commit(index * k_block_width, work.width, *work.ptdf);
        if (lodf) lodf->commit(index * k_block_width, work.width, *work.lodf);
      });
}

// The rows of one matrix from one pass of transfer solves on the caller's thread, each written
// straight into the room the sink gives for it.
void rows_into_sink_room(const SensitivityBranches& branches, const GroundedFactor& factor, const FactorRows& ends,
                         const Outages& outages, double drop_tolerance, SensitivityMatrixKind kind,
                         SensitivityRowSink& sink) {
  const std::uint64_t n = factor.dimension();
  const std::uint64_t rows = branches.row_count();
  const std::uint64_t buses = branches.bus_count;
  const double* b = branches.susceptance.data();
  const bool lodf = kind == SensitivityMatrixKind::lodf;
  const std::size_t room = static_cast<std::size_t>(lodf ? outages.rows.size() + 1 : buses);
  BlockWork work(n, std::nullopt, std::nullopt);
  for (std::uint64_t start = 0; start < rows; start += k_block_width) {
    solve_transfers(factor, ends, start, static_cast<std::size_t>(std::min<std::uint64_t>(k_block_width, rows - start)),
                    work);
    for (std::size_t r = 0; r < work.width; ++r) {
      const double* y = work.columns.data() + r * (n + 1);
      const std::uint64_t k = start + r;
      const SensitivityRowSink::RowRoom space = sink.row_room(room);
      const std::size_t kept = lodf ? lodf_entries(y, k, b[k], outages, drop_tolerance, space.cols, space.values)
                                    : ptdf_entries(y, b[k], ends.of_bus.data(), buses, drop_tolerance, space.cols,
                                                   space.values);
      sink.commit_row(k, kept);
    }
  }
}

// The factor of a run and the factor-order ends of its rows, once the susceptances and the size
// have passed their checks.
struct PreparedRun {
  GroundedFactor factor;
  FactorRows ends;
};

MatrixResult<PreparedRun> prepare_run(const SensitivityBranches& branches, const GroundedAxis& axis) {
  for (std::uint64_t k = 0; k < branches.row_count(); ++k) {
    const double b = branches.susceptance[k];
    if (!(b > 0.0) || !std::isfinite(b)) {
      return MatrixError{MatrixError::InvalidSensitivityOptions{core::str_cat(
          "the sparse sensitivity solver requires positive finite branch susceptances; branch ", k, " has ",
          tx::message_float(b), "; use solver=dense for nonsingular indefinite cases")}};
    }
  }
  // Row indices of the results stay within 32 bits, as the Python crossing needs them.
  constexpr std::uint64_t k_max_rows = std::numeric_limits<std::uint32_t>::max();
  if (branches.row_count() > k_max_rows) {
    return MatrixError{MatrixError::ShapeMismatch{"sensitivity branch rows", k_max_rows, branches.row_count()}};
  }
  const CsrMatrix grounded = ground_bus_matrix(weighted_laplacian_of(branches.incidence_transpose, branches.susceptance), axis);
  auto factored = factor_grounded_matrix(grounded);
  if (!factored.ok()) return std::move(factored).error();
  PreparedRun run{std::move(factored).value(), {}};
  run.ends = factor_rows(branches, axis, run.factor);
  return run;
}

}  // namespace

MatrixResult<std::pair<CsrMatrix, CsrMatrix>> sparse_sensitivities(const SensitivityBranches& branches,
                                                                   const GroundedAxis& axis, double drop_tolerance,
                                                                   SensitivityOutputs outputs,
                                                                   SensitivityReport& report) {
  const auto ptdf_start = std::chrono::steady_clock::now();
  auto prepared = prepare_run(branches, axis);
  if (!prepared.ok()) return std::move(prepared).error();
  const GroundedFactor& factor = prepared.value().factor;
  const FactorRows& ends = prepared.value().ends;
  report.ptdf_seconds = seconds_since(ptdf_start);
  const bool stores_ptdf = outputs != SensitivityOutputs::lodf;
  const bool stores_lodf = outputs != SensitivityOutputs::ptdf;
  Outages outages;
  if (stores_lodf) {
    const auto lodf_start = std::chrono::steady_clock::now();
    outages = usable_outages(branches, factor, ends);
    report.lodf_seconds = seconds_since(lodf_start);
  }
  const auto rows_start = std::chrono::steady_clock::now();
  const std::uint64_t rows = branches.row_count();
  std::optional<RowAssembler> ptdf;
  std::optional<RowAssembler> lodf;
  if (stores_ptdf) ptdf.emplace(rows, branches.bus_count);
  if (stores_lodf) lodf.emplace(rows, rows);
  sparse_rows(branches, factor, ends, outages, drop_tolerance, ptdf ? &*ptdf : nullptr, lodf ? &*lodf : nullptr);
  // One pass writes the rows of both; its time goes to the stage of the matrix it serves, the PTDF's
  // when it serves both.
  (stores_ptdf ? report.ptdf_seconds : report.lodf_seconds) += seconds_since(rows_start);
  return std::pair{ptdf ? std::move(*ptdf).finish() : empty_csr(0, 0), lodf ? std::move(*lodf).finish() : empty_csr(0, 0)};
}

MatrixResult<SensitivityReport> sparse_sensitivity_rows(const SensitivityBranches& branches, const GroundedAxis& axis,
                                                        double drop_tolerance, SensitivityMatrixKind kind,
                                                        SensitivityRowSink& sink) {
  SensitivityReport report;
  report.path = SensitivityPath::sparse;
  const auto start = std::chrono::steady_clock::now();
  auto prepared = prepare_run(branches, axis);
  if (!prepared.ok()) return std::move(prepared).error();
  const GroundedFactor& factor = prepared.value().factor;
  const FactorRows& ends = prepared.value().ends;
  const bool lodf = kind == SensitivityMatrixKind::lodf;
  Outages outages;
  if (lodf) {
    report.ptdf_seconds = seconds_since(start);
    const auto lodf_start = std::chrono::steady_clock::now();
    outages = usable_outages(branches, factor, ends);
    report.lodf_seconds = seconds_since(lodf_start);
  }
  const auto rows_start = std::chrono::steady_clock::now();
  const std::uint64_t rows = branches.row_count();
  if (sink.shape(rows, lodf ? rows : branches.bus_count)) {
    if (sink.gives_room()) {
      rows_into_sink_room(branches, factor, ends, outages, drop_tolerance, kind, sink);
    } else {
      SinkTarget target(sink);
      sparse_rows(branches, factor, ends, outages, drop_tolerance, lodf ? nullptr : &target, lodf ? &target : nullptr);
    }
  }
  if (lodf) {
    report.lodf_seconds += seconds_since(rows_start);
  } else {
    report.ptdf_seconds = seconds_since(start);
  }
  return report;
}

}  // namespace kelvane::matrix::internal
