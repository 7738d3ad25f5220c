// The dense path of the sensitivities: a packed Cholesky factorisation of the grounded matrix with a
// pivoted Gauss-Jordan fallback, the dense PTDF, and the LODF built row by row from it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "matrix/matrix/sensitivity_internal.h"

namespace kelvane::matrix::internal {
namespace {

// The spacing of doubles just above 1 (2^-52). Both pivot tests multiply it by the dimension n, so
// a larger matrix, which gathers more rounding error, needs a larger pivot.
constexpr double k_machine_epsilon = 0x1p-52;

// Entries of one grounded column of Bf: the row and the value.
struct ColumnEntry {
  std::uint64_t row;
  double value;
};

// Per reduced index, the entries of its bus's column of Bf = diag(b) A in stored order.
struct BusColumns {
  // Holds one more offset than there are reduced indices: column c owns entries offsets[c] up to,
  // but not including, offsets[c + 1].
  std::vector<std::uint64_t> offsets;
  std::vector<ColumnEntry> entries;
};

BusColumns grounded_flow_columns(const SensitivityBranches& branches, const GroundedAxis& axis) {
  const CsrMatrix flow = scale_rows(transpose(branches.incidence_transpose), branches.susceptance);
  const std::uint64_t n = axis.dimension();
  BusColumns columns;
  columns.offsets.assign(n + 1, 0);
  for (std::uint64_t col : flow.col_indices) {
    const std::uint64_t reduced = axis.reduced[col];
    // Counts go one slot ahead so that the running sum below turns them into starts: column sizes
    // 2, 0, 3 are held as 0, 2, 0, 3 and become 0, 2, 2, 5.
    if (reduced != GroundedAxis::k_reference) ++columns.offsets[reduced + 1];
  }
  for (std::uint64_t c = 0; c < n; ++c) columns.offsets[c + 1] += columns.offsets[c];
  columns.entries.resize(columns.offsets.back());
  // A separate copy advances while the columns fill, so the offsets stay intact. Rows are visited
  // in ascending order, which leaves each column's entries ascending by row.
  std::vector<std::uint64_t> cursor(columns.offsets.begin(), columns.offsets.end() - 1);
  for (std::uint64_t row = 0; row < flow.rows; ++row) {
    for (std::uint64_t p = flow.row_offsets[row]; p < flow.row_offsets[row + 1]; ++p) {
      const std::uint64_t reduced = axis.reduced[flow.col_indices[p]];
      // Must skip exactly what the counting pass skipped, or a cursor would run into the next
      // column's entries.
      if (reduced == GroundedAxis::k_reference) continue;
      columns.entries[cursor[reduced]++] = ColumnEntry{row, flow.values[p]};
    }
  }
  return columns;
}

// Adds Bf[k, bus(c)] * x[i] to PTDF[k, bus(i)] for every entry of the column of reduced index c.
void add_column_contribution(std::vector<double>& ptdf, std::uint64_t buses, const BusColumns& columns,
                             const GroundedAxis& axis, std::uint64_t c, const double* x) {
  // One term of the product Bf X, where x holds the entries X[c, i] of the inverse. The calls
  // accumulate over c, so the caller must start from a zeroed array; columns of reference buses
  // are never written and stay zero.
  const std::uint64_t n = axis.dimension();
  for (std::uint64_t p = columns.offsets[c]; p < columns.offsets[c + 1]; ++p) {
    const ColumnEntry& entry = columns.entries[p];
    double* row = ptdf.data() + entry.row * buses;
    for (std::uint64_t i = 0; i < n; ++i) row[axis.non_reference_buses[i]] += entry.value * x[i];
  }
}

// Row r follows 1 + 2 + ... + r earlier entries, so row 3 starts at 6 and its entry (3, c) sits at
// 6 + c for c <= 3. Given n, it is the size of the whole triangle.
std::size_t packed_start(std::uint64_t row) noexcept { return static_cast<std::size_t>(row * (row + 1) / 2); }

// G with B_g = G G', G lower triangular in packed rows, or nothing when a pivot is not accepted.
std::optional<std::vector<double>> packed_cholesky(const std::vector<double>& a, std::uint64_t n) {
  // Built row by row, reading only the lower triangle of a. Rows above p are complete when row p
  // needs them; at c == p both pointers name the same row, so the sum subtracts squares.
  std::vector<double> g(packed_start(n), 0.0);
  const double pivot_scale = static_cast<double>(n) * k_machine_epsilon;
  for (std::uint64_t p = 0; p < n; ++p) {
    double* row_p = g.data() + packed_start(p);
    for (std::uint64_t c = 0; c <= p; ++c) {
      const double* row_c = g.data() + packed_start(c);
      double s = a[p * n + c];
      for (std::uint64_t l = 0; l < c; ++l) s -= row_p[l] * row_c[l];
      if (c < p) {
        row_p[c] = s / row_c[c];
      } else {
        // Measured against the original diagonal, so the test does not depend on the units of the
        // matrix. For rows (1, -1) and (-1, 1) the second pivot is 1 - 1 = 0 and is refused. The
        // negated comparison refuses NaN as well.
        if (!(s > std::fabs(a[p * n + p]) * pivot_scale)) return std::nullopt;
        row_p[p] = std::sqrt(s);
      }
    }
  }
  return g;
}

// Solves G G' x = e_c in place of x (length n).
void solve_unit(const std::vector<double>& g, std::uint64_t n, std::uint64_t c, std::vector<double>& x) {
  // The vector is reused between columns, and the forward pass writes only from c on, while the
  // backward pass reads every position.
  std::fill(x.begin(), x.end(), 0.0);
  // Forward: G y = e_c; y is zero above c.
  for (std::uint64_t i = c; i < n; ++i) {
    const double* row = g.data() + packed_start(i);
    double s = i == c ? 1.0 : 0.0;
    for (std::uint64_t l = c; l < i; ++l) s -= row[l] * x[l];
    x[i] = s / row[i];
  }
  // Backward: G' x = y.
  for (std::uint64_t i = n; i-- > 0;) {
    double s = x[i];
    // Row i of G' is column i of G, so the read steps from packed row to packed row. The x[l] used
    // here are already final.
    for (std::uint64_t l = i + 1; l < n; ++l) s -= g[packed_start(l) + i] * x[l];
    x[i] = s / g[packed_start(i) + i];
  }
}

// The inverse by Gauss-Jordan elimination with partial pivoting (row-major), or nothing when a
// column has no usable pivot.
std::optional<std::vector<double>> gauss_jordan_inverse(std::vector<double> a, std::uint64_t n) {
  // Taken from the matrix before elimination changes it, so each pivot is judged against its
  // column's original scale.
  std::vector<double> thresholds(n, 0.0);
  for (std::uint64_t c = 0; c < n; ++c) {
    double largest = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double magnitude = std::fabs(a[i * n + c]);
      if (magnitude > largest) largest = magnitude;
    }
    thresholds[c] = static_cast<double>(n) * k_machine_epsilon * largest;
  }
  std::vector<double> inverse(n * n, 0.0);
  for (std::uint64_t i = 0; i < n; ++i) inverse[i * n + i] = 1.0;
  for (std::uint64_t c = 0; c < n; ++c) {
    std::uint64_t pivot_row = c;
    double pivot_magnitude = -1.0;
    for (std::uint64_t r = c; r < n; ++r) {
      const double magnitude = std::fabs(a[r * n + c]);
      if (magnitude > pivot_magnitude) {
        pivot_magnitude = magnitude;
        pivot_row = r;
      }
    }
    // NaN never wins the comparison above, so a column of only NaN leaves the magnitude at -1 and
    // is refused here. An all-zero column has threshold 0 and is refused by the equality.
    if (!std::isfinite(pivot_magnitude) || pivot_magnitude < 0.0 || pivot_magnitude <= thresholds[c]) {
      return std::nullopt;
    }
    if (pivot_row != c) {
      for (std::uint64_t j = 0; j < n; ++j) {
        std::swap(a[pivot_row * n + j], a[c * n + j]);
        std::swap(inverse[pivot_row * n + j], inverse[c * n + j]);
      }
    }
    // Copied first, because the loop sets a[c, c] to 1 and the later columns still need the old
    // value. The factor below is copied for the same reason.
    const double pivot = a[c * n + c];
    for (std::uint64_t j = 0; j < n; ++j) {
      a[c * n + j] /= pivot;
      inverse[c * n + j] /= pivot;
    }
    // Rows above the pivot are cleared as well as those below, so a ends as the identity and no
    // back substitution is needed.
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i == c) continue;
      const double factor = a[i * n + c];
      if (factor == 0.0) continue;
      for (std::uint64_t j = 0; j < n; ++j) {
        a[i * n + j] -= factor * a[c * n + j];
        inverse[i * n + j] -= factor * inverse[c * n + j];
      }
    }
  }
  return inverse;
}

}  // namespace

MatrixResult<std::vector<double>> dense_ptdf(const CsrMatrix& grounded, const SensitivityBranches& branches,
                                             const GroundedAxis& axis) {
  const std::uint64_t n = axis.dimension();
  const std::uint64_t buses = branches.bus_count;
  std::vector<double> a(n * n, 0.0);
  for (std::uint64_t i = 0; i < grounded.rows; ++i) {
    for (std::uint64_t p = grounded.row_offsets[i]; p < grounded.row_offsets[i + 1]; ++p) {
      a[i * n + grounded.col_indices[p]] = grounded.values[p];
    }
  }
  const BusColumns columns = grounded_flow_columns(branches, axis);
  std::vector<double> ptdf(branches.row_count() * buses, 0.0);

  // The factorisation leaves a unchanged, so the fallback can still consume it. With n = 0 the
  // factor is present but empty, and the result is an all-zero PTDF, not an error.
  if (auto factor = packed_cholesky(a, n)) {
    std::vector<double> x(n);
    for (std::uint64_t c = 0; c < n; ++c) {
      if (columns.offsets[c] == columns.offsets[c + 1]) continue;
      // This gives column c of the inverse, which serves as row c because the grounded matrix is
      // symmetric. The fallback passes row c directly.
      solve_unit(*factor, n, c, x);
      add_column_contribution(ptdf, buses, columns, axis, c, x.data());
    }
    return ptdf;
  }
  auto inverse = gauss_jordan_inverse(std::move(a), n);
  if (!inverse) return MatrixError{MatrixError::SingularNetwork{}};
  for (std::uint64_t c = 0; c < n; ++c) add_column_contribution(ptdf, buses, columns, axis, c, inverse->data() + c * n);
  return ptdf;
}

CsrMatrix store_dense_ptdf(const std::vector<double>& ptdf, std::uint64_t rows, std::uint64_t cols,
                           double drop_tolerance) {
  CsrMatrix out = empty_csr(rows, cols);
  for (std::uint64_t k = 0; k < rows; ++k) {
    const double* row = ptdf.data() + k * cols;
    for (std::uint64_t j = 0; j < cols; ++j) {
      // The comparison is strict, so a tolerance of 0 still leaves exact zeros out.
      if (std::fabs(row[j]) > drop_tolerance) {
        out.col_indices.push_back(j);
        out.values.push_back(row[j]);
      }
    }
    out.row_offsets[k + 1] = out.values.size();
  }
  return out;
}

CsrMatrix lodf_from_ptdf(const std::vector<double>& ptdf, const SensitivityBranches& branches,
                         const std::vector<bool>& bridges, double drop_tolerance) {
  const std::uint64_t rows = branches.row_count();
  const std::uint64_t buses = branches.bus_count;
  std::vector<double> denominators(rows, 0.0);
  std::vector<bool> islanding(rows, false);
  for (std::uint64_t o = 0; o < rows; ++o) {
    const double* row = ptdf.data() + o * buses;
    // The share of a transfer between the row's own ends that the row itself carries. Two equal
    // parallel branches each carry 0.5, so the denominator is 0.5 and the other branch's LODF
    // entry is 0.5 / 0.5 = 1: it takes over the whole flow.
    const double self = row[branches.from[o]] - row[branches.to[o]];
    denominators[o] = 1.0 - self;
    // A bridge carries its whole transfer, so its denominator is zero up to rounding. The flag
    // catches it whatever the rounding; the tolerance catches other rows whose denominator is too
    // close to zero to divide by.
    islanding[o] = bridges[o] || std::fabs(1.0 - self) < k_islanding_tolerance;
  }
  CsrMatrix out = empty_csr(rows, rows);
  for (std::uint64_t m = 0; m < rows; ++m) {
    const double* row = ptdf.data() + m * buses;
    for (std::uint64_t o = 0; o < rows; ++o) {
      // Comes before the islanding and tolerance tests, so every row keeps its -1, even for a
      // bridge, and in its place in the ascending column order.
      if (o == m) {
        out.col_indices.push_back(o);
        out.values.push_back(-1.0);
        continue;
      }
      if (islanding[o]) continue;
      const double value = (row[branches.from[o]] - row[branches.to[o]]) / denominators[o];
      if (std::fabs(value) > drop_tolerance) {
        out.col_indices.push_back(o);
        out.values.push_back(value);
      }
    }
    out.row_offsets[m + 1] = out.values.size();
  }
  return out;
}

}  // namespace kelvane::matrix::internal
