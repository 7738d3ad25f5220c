// Sparse matrices of the matrix package: the summing coordinate accumulator every builder adds its
// contributions to, the row- and column-compressed forms, and the few operations the builders
// derive further matrices with (transpose, products, scaling).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kelvane::matrix {

// Row-compressed matrix: `row_offsets` has rows + 1 non-decreasing entries; the entries of row i
// are at positions row_offsets[i] .. row_offsets[i + 1] - 1 of `col_indices` and `values`, columns
// ascending and distinct within a row. Entries are explicit: a stored value may be zero.
struct CsrMatrix {
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  std::vector<std::uint64_t> row_offsets;
  std::vector<std::uint64_t> col_indices;
  std::vector<double> values;

  std::size_t entry_count() const noexcept { return values.size(); }
};

// Column-compressed matrix with 32-bit row indices (so fewer than 2^32 rows): the storage of
// results written column by column, such as the sensitivities of large networks. Rows ascending
// and distinct within a column.
struct CscMatrix {
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  std::vector<std::uint64_t> col_offsets;
  std::vector<std::uint32_t> row_indices;
  std::vector<double> values;

  std::size_t entry_count() const noexcept { return values.size(); }
};

// An empty rows x cols matrix (all row offsets 0).
CsrMatrix empty_csr(std::uint64_t rows, std::uint64_t cols);

// Sums contributions per position. A contribution of exactly zero (either sign) is ignored; NaN and
// infinities are added like other values; repeats are summed in the order of the `add` calls.
// Coordinates outside the shape are a defect of the caller: `add` then throws std::logic_error
// ("COO coordinate ({}, {}) out of bounds for shape {}x{}"), as it does when row x cols + col does
// not fit 64 bits ("COO matrix dimensions overflow usize").
class CooAccumulator {
 public:
  // `capacity` is the expected number of distinct positions; the table is sized for it once.
  CooAccumulator(std::uint64_t rows, std::uint64_t cols, std::size_t capacity);

  void add(std::uint64_t row, std::uint64_t col, double value);

  // The row-compressed matrix of the sums: a position whose sum is exactly zero is left out, a
  // NaN sum is kept. Consumes the accumulator.
  CsrMatrix into_csr() &&;

  std::uint64_t rows() const noexcept { return rows_; }
  std::uint64_t cols() const noexcept { return cols_; }

 private:
  void grow();

  std::uint64_t rows_;
  std::uint64_t cols_;
  std::vector<std::uint64_t> keys_;  // k_empty_key marks a free slot
  std::vector<double> sums_;
  std::size_t used_ = 0;
  unsigned shift_ = 64;
};

// Appends entries column by column into a column-compressed matrix without any intermediate
// table: columns in ascending order, rows ascending within a column, every position at most once.
// Entries are kept in large chunks while they arrive, and moved into arrays of the exact final size
// when the matrix is finished, each chunk freed as soon as it is copied, so the storage never holds
// much more than the result.
class ColumnAppender {
 public:
  ColumnAppender(std::uint64_t rows, std::uint64_t cols);

  // Starts column `col` (at or after the current one; columns skipped stay empty) with room for at
  // most `entries` entries.
  void start_column(std::uint64_t col, std::size_t entries);

  // Appends an entry to the current column. Precondition: row < rows, ascending within the column,
  // and within the room `start_column` gave.
  void append(std::uint32_t row, double value) noexcept {
    rows_[fill_] = row;
    values_[fill_] = value;
    ++fill_;
  }
  // The same, kept only when `keep` holds (the slot is written either way, without a branch).
  void append_if(bool keep, std::uint32_t row, double value) noexcept {
    rows_[fill_] = row;
    values_[fill_] = value;
    fill_ += keep ? 1 : 0;
  }

  CscMatrix finish() &&;

 private:
  struct Chunk {
    std::unique_ptr<std::uint32_t[]> rows;
    std::unique_ptr<double[]> values;
    std::size_t capacity = 0;
    std::size_t fill = 0;
  };
  void close_current_chunk() noexcept;

  std::uint64_t rows_count_;
  std::uint64_t cols_;
  std::vector<std::uint64_t> col_offsets_;
  std::vector<Chunk> chunks_;
  std::uint64_t closed_ = 0;  // entries in the chunks before the current one
  std::uint32_t* rows_ = nullptr;
  double* values_ = nullptr;
  std::size_t fill_ = 0;
  std::size_t capacity_ = 0;
};

// The distinct values of `indices` in ascending order.
std::vector<std::uint64_t> sorted_unique_indices(std::span<const std::uint64_t> indices);

// The transpose, row-compressed. Every stored entry is kept.
CsrMatrix transpose(const CsrMatrix& matrix);

// The same matrix in row-compressed form, every stored entry kept.
CsrMatrix to_csr(const CscMatrix& matrix);

// The product a x b. Every position the product reaches through stored entries is stored, even
// where the contributions cancel. Precondition: a.cols == b.rows.
CsrMatrix multiply(const CsrMatrix& a, const CsrMatrix& b);

// The matrix with row k multiplied by factors[k] (every position kept). Precondition:
// factors.size() == matrix.rows.
CsrMatrix scale_rows(CsrMatrix matrix, std::span<const double> factors);

// The matrix with every stored value's sign flipped (a NaN stays NaN).
CsrMatrix negated(CsrMatrix matrix);

}  // namespace kelvane::matrix
