// What the matrix methods of the network handle share: matrices and vectors as Python values, the
// matrix package's failures as exceptions, the option texts, and the DC operator set of a network.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "matrix/dc_operators/dc_operators.h"
#include "matrix/matrix/branch_susceptance.h"
#include "matrix/matrix/matrix_error.h"
#include "matrix/matrix/sensitivity.h"
#include "matrix/matrix/triplet.h"
#include "matrix/matrix/ybus.h"
#include "py/object_ref.h"
#include "py/python.h"
#include "tx/network/balanced_network.h"

namespace kelvane::py {

// `(values, rows, cols, (n_rows, n_cols))`: three lists (float, int, int) with the stored entries in
// row-major order (rows ascending, columns ascending within a row); a column-compressed matrix is
// reordered on the way. A row or column count of 2^31 or more raises ValueError "matrix is {}x{};
// an index exceeds i32 range; rebuild with i64 indices".
ObjectRef sparse_to_coo_tuple(const matrix::CsrMatrix& matrix);
ObjectRef sparse_to_coo_tuple(const matrix::CscMatrix& matrix);
ObjectRef sparse_to_coo_tuple(const matrix::SensitivityMatrix& matrix);

// The 4-tuple of `sparse_to_coo_tuple`, built from the rows of a sensitivity run as they come, so
// that the matrix is never held whole on the way. A shape of 2^31 or more rows or columns is refused
// with the same ValueError, before any row is solved.
class CooTupleSink final : public matrix::SensitivityRowSink {
 public:
  bool shape(std::uint64_t rows, std::uint64_t cols) override;
  void row(std::uint64_t row, std::span<const std::uint64_t> cols, std::span<const double> values) override;
  // The entries of a row are written straight into the staged ones.
  bool gives_room() const override { return true; }
  RowRoom row_room(std::size_t count) override;
  void commit_row(std::uint64_t row, std::size_t count) override;

  // The tuple; nothing, with the error set, when the shape was refused.
  ObjectRef finish() &&;

 private:
  // Moves the staged entries to the ends of the three lists.
  void flush();
  // Makes room for `count` more staged entries, flushing the staged ones first when they leave too
  // little.
  void make_room(std::size_t count);

  bool refused_ = false;
  std::uint64_t rows_ = 0;
  std::uint64_t cols_ = 0;
  ObjectRef values_;
  ObjectRef row_indices_;
  ObjectRef col_indices_;
  std::vector<ObjectRef> col_objects_;  // the int of every column up to the highest stored so far
  // The entries not yet in the lists, in order: the first `staged_count_` values and columns of
  // the staging arrays, and per staged row its int and its number of entries.
  std::size_t staged_count_ = 0;
  std::vector<double> staged_values_;
  std::vector<std::uint32_t> staged_cols_;
  std::vector<ObjectRef> staged_rows_;
  std::vector<std::uint32_t> staged_row_counts_;
};

// A list of float.
ObjectRef floats_to_py_list(std::span<const double> values);

// Raises a matrix failure: a transmission error as its case error (an I/O one as the OSError of its
// kind), an I/O error as the OSError of its kind, every other kind with the class of its category,
// its registered code as `code` and its message.
ObjectRef matrix_error_to_py_err(const matrix::MatrixError& error);

// The scheme folded (ASCII letters lowered, '-' and '_' removed): "bx" or "xb"; anything else raises
// ValueError "unknown scheme {folded text, quoted}; expected 'bx' or 'xb'".
std::optional<matrix::FastDecoupledScheme> extract_fast_decoupled_scheme(std::string_view text);

// The formula named exactly; anything else raises ValueError "unknown branch susceptance formula
// {text, quoted}; expected 'series_susceptance', 'tap_adjusted_reactance', or 'reactance_only'".
std::optional<matrix::BranchSusceptanceFormula> extract_dc_formula(std::string_view text);

// The options of `ptdf` and `lodf`: the formula (default "series_susceptance") read first, then the
// solver folded (default "auto"; anything else raises ValueError "unknown solver {folded text,
// quoted}; expected 'auto', 'dense', or 'sparse'"); tolerance 1e-12, dense limit 512.
std::optional<matrix::SensitivityOptions> extract_sensitivity_options(std::optional<std::string_view> formula,
                                                                      std::optional<std::string_view> solver);

// The DC operator set of the network under the named formula: the formula read first, then the
// network's DC power-flow instance (refusing a network without a reference bus), then the set; a
// failure is raised (the formula's ValueError, or the error report) and gives nothing.
std::optional<matrix::DcOperators> call_dc_operator_method(const tx::BalancedNetwork& network,
                                                           std::string_view formula, bool skip_zero_impedance);

}  // namespace kelvane::py
