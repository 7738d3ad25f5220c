// The sparse path of the sensitivities: the grounded matrix is factorised once (Eigen's simplicial
// Cholesky with an approximate-minimum-degree ordering). Every PTDF and LODF row comes from one
// transfer solve of its branch row, y_k = B_g^-1 (e_f - e_t), in blocks of at most 32 right-hand
// sides; the rows are written in order, never as dense matrices. The blocks are solved on several
// threads and appended in block order, so the result is the same whatever the number of threads.
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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
  // factor order) with the solution of L z = y.
  template <std::size_t Width>
  void forward(double* block) const noexcept {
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
  }

  // Overwrites every column of the block (as for `forward`) with the solution of L L' z = y.
  template <std::size_t Width>
  void solve(double* block) const noexcept {
    forward<Width>(block);
    const std::uint64_t n = dimension_;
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
void load_columns(const std::vector<double>& block, std::size_t width, std::vector<double>& columns) {
  const std::size_t stride = columns.size() / k_block_width;
  const std::size_t n = stride - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = block.data() + i * k_block_width;
    for (std::size_t c = 0; c < width; ++c) columns[c * stride + i] = row[c];
  }
  for (std::size_t c = 0; c < width; ++c) columns[c * stride + n] = 0.0;
}

// What one thread works a block of up to 32 result rows in: the right-hand sides and the solved
// columns, and the kept entries of the block's rows (row r's from r * stride, `counts[r]` of them;
// the stride is one more than the columns, for the write an unkept entry makes).
struct BlockWork {
  BlockWork(std::uint64_t dimension, std::uint64_t result_cols)
      : block(dimension * k_block_width), columns((dimension + 1) * k_block_width), stride(result_cols + 1),
        entry_cols(new std::uint64_t[stride * k_block_width]), entry_values(new double[stride * k_block_width]) {}

  std::vector<double> block;
  std::vector<double> columns;
  std::size_t stride;
  // Left uninitialised: only the written part of each row is read.
  std::unique_ptr<std::uint64_t[]> entry_cols;
  std::unique_ptr<double[]> entry_values;
  std::array<std::size_t, k_block_width> counts{};
  std::size_t width = 0;
};

// Asks the system to back the whole pages within [data, data + bytes) by large pages where it can,
// so that filling a large result takes a few page faults instead of one per 4 KiB. Advice only:
// nothing depends on it being taken.
void prefer_large_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t k_page = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + k_page - 1) & ~(k_page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(k_page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// The row-compressed result, its rows appended in order. The entry arrays are reserved for a full
// matrix when the system grants it: reserving touches no page, so only the stored entries take
// memory, and the arrays never move while they fill.
class RowAssembler {
 public:
  RowAssembler(std::uint64_t rows, std::uint64_t cols) : matrix_(empty_csr(rows, cols)) {
    std::uint64_t full = 0;
    if (__builtin_mul_overflow(rows, cols, &full)) return;
    try {
      matrix_.col_indices.reserve(static_cast<std::size_t>(full));
      matrix_.values.reserve(static_cast<std::size_t>(full));
    } catch (const std::exception&) {
      // Left to grow as the rows arrive.
      return;
    }
    prefer_large_pages(matrix_.col_indices.data(), matrix_.col_indices.capacity() * sizeof(std::uint64_t));
    prefer_large_pages(matrix_.values.data(), matrix_.values.capacity() * sizeof(double));
  }

  // Appends the block's rows, which start at row `first`.
  void commit(std::uint64_t first, const BlockWork& work) {
    for (std::size_t r = 0; r < work.width; ++r) {
      const std::uint64_t* cols = work.entry_cols.get() + r * work.stride;
      const double* values = work.entry_values.get() + r * work.stride;
      matrix_.col_indices.insert(matrix_.col_indices.end(), cols, cols + work.counts[r]);
      matrix_.values.insert(matrix_.values.end(), values, values + work.counts[r]);
      matrix_.row_offsets[first + r + 1] = matrix_.values.size();
    }
  }

  CsrMatrix finish() && { return std::move(matrix_); }

 private:
  CsrMatrix matrix_;
};

// The most threads a run uses: the machine's cores, at most 8, and never more than the blocks.
std::size_t thread_count(std::uint64_t blocks) {
  constexpr std::uint64_t k_max_threads = 8;
  const std::uint64_t cores = std::max<std::uint64_t>(1, std::thread::hardware_concurrency());
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min({cores, k_max_threads, blocks})));
}

std::vector<BlockWork> block_scratches(std::uint64_t blocks, std::uint64_t dimension, std::uint64_t result_cols) {
  std::vector<BlockWork> scratches;
  const std::size_t count = thread_count(blocks);
  scratches.reserve(count);
  for (std::size_t t = 0; t < count; ++t) scratches.emplace_back(dimension, result_cols);
  return scratches;
}

// Runs `work(block, scratch)` for every block 0 .. blocks - 1 on the scratches' threads (the caller's
// thread included), and `commit(block, scratch)` strictly in ascending block order, so the result is
// the one a single thread would give. A thread keeps at most one block uncommitted. A C++ exception
// in any of them stops the run and is rethrown on the caller's thread once every thread has ended; a
// thread the system cannot start leaves its share to the others.
template <class Work, class Commit>
void run_ordered_blocks(std::uint64_t blocks, std::vector<BlockWork>& scratches, Work work, Commit commit) {
  std::atomic<std::uint64_t> next{0};
  std::mutex mutex;
  std::condition_variable turn;
  std::uint64_t committed = 0;
  std::exception_ptr failure;
  const auto run = [&](BlockWork& scratch) {
    try {
      for (;;) {
        const std::uint64_t block = next.fetch_add(1);
        if (block >= blocks) return;
        work(block, scratch);
        std::unique_lock lock(mutex);
        turn.wait(lock, [&] { return failure != nullptr || committed == block; });
        if (failure) return;
        commit(block, scratch);
        ++committed;
        turn.notify_all();
      }
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      turn.notify_all();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(scratches.size());
  for (std::size_t t = 1; t < scratches.size(); ++t) {
    try {
      threads.emplace_back(run, std::ref(scratches[t]));
    } catch (const std::system_error&) {
      break;
    }
  }
  run(scratches[0]);
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

// Solves the block of branch rows [start, start + width): column c of the block becomes
// y = B_g^-1 (e_f - e_t) of row start + c, in factor order with the zero row after it.
void solve_transfers(const GroundedFactor& factor, const FactorRows& ends, std::uint64_t start, std::size_t width,
                     BlockWork& work) {
  const std::uint64_t n = factor.dimension();
  std::fill(work.block.begin(), work.block.end(), 0.0);
  for (std::size_t c = 0; c < width; ++c) {
    const std::uint64_t k = start + c;
    if (ends.from[k] != n) work.block[ends.from[k] * k_block_width + c] += 1.0;
    if (ends.to[k] != n) work.block[ends.to[k] * k_block_width + c] -= 1.0;
  }
  solve_block(factor, work.block);
  load_columns(work.block, width, work.columns);
  work.width = width;
}

// PTDF row k is b_k (X[f_k, :] - X[t_k, :]), which by the symmetry of X is b_k times the transfer
// solve y_k of its own ends: one solve per row, written row by row.
CsrMatrix sparse_ptdf_rows(const SensitivityBranches& branches, const GroundedFactor& factor, const FactorRows& ends,
                           double drop_tolerance) {
  const std::uint64_t n = factor.dimension();
  const std::uint64_t rows = branches.row_count();
  const std::uint64_t buses = branches.bus_count;
  const double* b = branches.susceptance.data();
  const std::uint64_t* of_bus = ends.of_bus.data();
  RowAssembler ptdf(rows, buses);
  const std::uint64_t blocks = (rows + k_block_width - 1) / k_block_width;
  std::vector<BlockWork> scratches = block_scratches(blocks, n, buses);
  run_ordered_blocks(
      blocks, scratches,
      [&](std::uint64_t index, BlockWork& work) {
        const std::uint64_t start = index * k_block_width;
        solve_transfers(factor, ends, start, static_cast<std::size_t>(std::min<std::uint64_t>(k_block_width, rows - start)),
                        work);
        for (std::size_t r = 0; r < work.width; ++r) {
          const double* y = work.columns.data() + r * (n + 1);
          const double weight = b[start + r];
          std::uint64_t* kept_cols = work.entry_cols.get() + r * work.stride;
          double* kept_values = work.entry_values.get() + r * work.stride;
          std::size_t kept = 0;
          for (std::uint64_t j = 0; j < buses; ++j) {
            const double value = weight * y[of_bus[j]];
            kept_cols[kept] = j;
            kept_values[kept] = value;
            kept += std::fabs(value) > drop_tolerance ? 1 : 0;
          }
          work.counts[r] = kept;
        }
      },
      [&](std::uint64_t index, const BlockWork& work) { ptdf.commit(index * k_block_width, work); });
  return std::move(ptdf).finish();
}

// The transfer self-sensitivity D_o = b_o (e_f - e_t)' B_g^-1 (e_f - e_t) of every row that is not a
// bridge, as b_o |z|^2 with z = L^-1 P (e_f - e_t) (a forward substitution only); bridges get NaN,
// which no later test takes for a usable denominator.
std::vector<double> self_sensitivities(const SensitivityBranches& branches, const GroundedFactor& factor,
                                       const FactorRows& ends, const std::vector<bool>& bridges) {
  const std::uint64_t n = factor.dimension();
  const std::uint64_t rows = branches.row_count();
  std::vector<double> self(rows, std::numeric_limits<double>::quiet_NaN());
  const std::uint64_t blocks = (rows + k_block_width - 1) / k_block_width;
  std::vector<BlockWork> scratches = block_scratches(blocks, n, 0);
  run_ordered_blocks(
      blocks, scratches,
      [&](std::uint64_t index, BlockWork& work) {
        const std::uint64_t start = index * k_block_width;
        const std::uint64_t stop = std::min<std::uint64_t>(start + k_block_width, rows);
        std::fill(work.block.begin(), work.block.end(), 0.0);
        for (std::uint64_t k = start; k < stop; ++k) {
          if (bridges[k]) continue;
          const std::size_t c = static_cast<std::size_t>(k - start);
          if (ends.from[k] != n) work.block[ends.from[k] * k_block_width + c] += 1.0;
          if (ends.to[k] != n) work.block[ends.to[k] * k_block_width + c] -= 1.0;
        }
        factor.forward<k_block_width>(work.block.data());
        std::array<double, k_block_width> sums{};
        for (std::uint64_t i = 0; i < n; ++i) {
          const double* z = work.block.data() + i * k_block_width;
          for (std::size_t c = 0; c < k_block_width; ++c) sums[c] += z[c] * z[c];
        }
        for (std::uint64_t k = start; k < stop; ++k) {
          if (!bridges[k]) self[k] = branches.susceptance[k] * sums[static_cast<std::size_t>(k - start)];
        }
      },
      [](std::uint64_t, const BlockWork&) {});
  return self;
}

// LODF[m, o] = (PTDF[m, f_o] - PTDF[m, t_o]) / (1 - D_o) = b_m (y_m[f_o] - y_m[t_o]) / (1 - D_o):
// row m comes from the transfer solve of row m, written row by row once every D_o is known.
CsrMatrix sparse_lodf_rows(const SensitivityBranches& branches, const GroundedFactor& factor, const FactorRows& ends,
                           double drop_tolerance) {
  const std::uint64_t n = factor.dimension();
  const std::uint64_t rows = branches.row_count();
  const double* b = branches.susceptance.data();
  const std::uint64_t* from = ends.from.data();
  const std::uint64_t* to = ends.to.data();
  const std::vector<bool> bridges = find_bridge_branches(branches.bus_count, branches.from, branches.to);
  const std::vector<double> self = self_sensitivities(branches, factor, ends, bridges);
  // The outages that move flow elsewhere, with their denominators 1 - D_o; the others (bridges and
  // rows with |1 - D_o| below the islanding tolerance) give nothing but their diagonal.
  std::vector<std::uint64_t> outages;
  std::vector<double> denominators;
  for (std::uint64_t o = 0; o < rows; ++o) {
    if (bridges[o] || std::fabs(1.0 - self[o]) < k_islanding_tolerance) continue;
    outages.push_back(o);
    denominators.push_back(1.0 - self[o]);
  }
  const std::size_t usable = outages.size();
  RowAssembler lodf(rows, rows);
  const std::uint64_t blocks = (rows + k_block_width - 1) / k_block_width;
  std::vector<BlockWork> scratches = block_scratches(blocks, n, rows);
  run_ordered_blocks(
      blocks, scratches,
      [&](std::uint64_t index, BlockWork& work) {
        const std::uint64_t start = index * k_block_width;
        solve_transfers(factor, ends, start, static_cast<std::size_t>(std::min<std::uint64_t>(k_block_width, rows - start)),
                        work);
        for (std::size_t r = 0; r < work.width; ++r) {
          const std::uint64_t m = start + r;
          const double* y = work.columns.data() + r * (n + 1);
          std::uint64_t* kept_cols = work.entry_cols.get() + r * work.stride;
          double* kept_values = work.entry_values.get() + r * work.stride;
          std::size_t kept = 0;
          bool diagonal = false;
          for (std::size_t u = 0; u < usable; ++u) {
            const std::uint64_t o = outages[u];
            if (!diagonal && o >= m) {
              kept_cols[kept] = m;
              kept_values[kept] = -1.0;
              ++kept;
              diagonal = true;
              if (o == m) continue;
            }
            const double value = b[m] * (y[from[o]] - y[to[o]]) / denominators[u];
            kept_cols[kept] = o;
            kept_values[kept] = value;
            kept += std::fabs(value) > drop_tolerance ? 1 : 0;
          }
          if (!diagonal) {
            kept_cols[kept] = m;
            kept_values[kept] = -1.0;
            ++kept;
          }
          work.counts[r] = kept;
        }
      },
      [&](std::uint64_t index, const BlockWork& work) { lodf.commit(index * k_block_width, work); });
  return std::move(lodf).finish();
}

}  // namespace

MatrixResult<std::pair<CsrMatrix, CsrMatrix>> sparse_sensitivities(const SensitivityBranches& branches,
                                                                   const GroundedAxis& axis, double drop_tolerance,
                                                                   SensitivityOutputs outputs,
                                                                   SensitivityReport& report) {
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
  const auto ptdf_start = std::chrono::steady_clock::now();
  const CsrMatrix grounded = ground_bus_matrix(weighted_laplacian_of(branches.incidence_transpose, branches.susceptance), axis);
  auto factored = factor_grounded_matrix(grounded);
  if (!factored.ok()) return std::move(factored).error();
  const GroundedFactor& factor = factored.value();
  const FactorRows ends = factor_rows(branches, axis, factor);
  CsrMatrix ptdf = empty_csr(0, 0);
  if (outputs != SensitivityOutputs::lodf) ptdf = sparse_ptdf_rows(branches, factor, ends, drop_tolerance);
  report.ptdf_seconds = seconds_since(ptdf_start);
  CsrMatrix lodf = empty_csr(0, 0);
  if (outputs != SensitivityOutputs::ptdf) {
    const auto lodf_start = std::chrono::steady_clock::now();
    lodf = sparse_lodf_rows(branches, factor, ends, drop_tolerance);
    report.lodf_seconds = seconds_since(lodf_start);
  }
  return std::pair{std::move(ptdf), std::move(lodf)};
}

}  // namespace kelvane::matrix::internal
