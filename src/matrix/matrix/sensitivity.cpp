// The checks, the sensitivity branch set and the choice between the two solution paths.
#include "matrix/matrix/sensitivity.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/validation/text.h"
#include "matrix/matrix/laplacian.h"
#include "matrix/matrix/sensitivity_internal.h"
#include "tx/collect/number_text.h"
#include "tx/indexed/bus_graph.h"
#include "tx/indexed/union_find.h"

namespace kelvane::matrix {
namespace {

using tx::CaseError;

// Clamping matters because the products feed a size limit: with 2^32 grounded buses, the square
// 2^64 would wrap to 0 and look tiny, whereas here it becomes the largest 64-bit value.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

// Clamps like the multiplication, so a term that is already at the maximum keeps the whole sum
// there instead of wrapping round to a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

// The positive-convention susceptance of a branch that passed the zero-impedance and tap tests.
double row_susceptance(BranchSusceptanceFormula formula, const tx::Branch& branch, double tap) noexcept {
  // Only the tap-adjusted case reads `tap`: x = 0.1 with tap 1.25 gives 1 / 0.125 = 8, while the
  // reactance-only case gives 10 for the same branch.
  switch (formula) {
    case BranchSusceptanceFormula::series_susceptance:
      return series_susceptance(branch.r, branch.x);
    case BranchSusceptanceFormula::tap_adjusted_reactance:
      return 1.0 / (branch.x * tap);
    case BranchSusceptanceFormula::reactance_only:
      return 1.0 / branch.x;
  }
  // Reached only when `formula` holds no listed enumerator; the NaN then fails the finiteness test
  // in build_sensitivity_branches and is reported as a non-finite susceptance.
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

// The index of the matching token becomes the enumerator, so the token array must keep the order
// of the enumerators' values. The match is exact, including case, and an unknown text yields an
// empty optional.
std::optional<SensitivitySolver> parse_sensitivity_solver(std::string_view text) noexcept {
  for (std::size_t i = 0; i < k_sensitivity_solver_tokens.size(); ++i) {
    if (k_sensitivity_solver_tokens[i] == text) return static_cast<SensitivitySolver>(i);
  }
  return std::nullopt;
}

// Estimates bytes as 16 per cell of the grounded square, plus 8 per bus-by-row cell and 8 per
// row-by-row cell. For grounded 1999, buses 2000 and rows 3000 that is 63,936,016 + 48,000,000 +
// 72,000,000 = 183,936,016.
std::uint64_t dense_workspace_bytes(std::uint64_t grounded, std::uint64_t buses, std::uint64_t rows) noexcept {
  const std::uint64_t grounded_bytes = saturating_multiply(16, saturating_multiply(grounded, grounded));
  const std::uint64_t ptdf_bytes = saturating_multiply(8, saturating_multiply(buses, rows));
  const std::uint64_t lodf_bytes = saturating_multiply(8, saturating_multiply(rows, rows));
  return saturating_add(saturating_add(grounded_bytes, ptdf_bytes), lodf_bytes);
}

// An explicit solver choice wins whatever the size; only `automatic` looks at the dimensions.
bool selects_dense_path(const SensitivityOptions& options, std::uint64_t grounded, std::uint64_t buses,
                        std::uint64_t rows) noexcept {
  switch (options.solver) {
    case SensitivitySolver::dense:
      return true;
    case SensitivitySolver::sparse:
      return false;
    case SensitivitySolver::automatic:
      // Both limits are inclusive, and the second is 2 GiB (2,147,483,648 bytes). The estimate
      // counts both output matrices even when the caller wants one, so the choice does not depend
      // on the outputs requested.
      return grounded <= options.auto_dense_max_buses &&
             dense_workspace_bytes(grounded, buses, rows) <= (std::uint64_t{1} << 31);
  }
  return false;
}

// Fills parallel vectors with one entry per kept branch, then derives the incidence matrix from
// them. The first bad branch in table order ends the scan with its error.
MatrixResult<SensitivityBranches> build_sensitivity_branches(const tx::IndexedView& view,
                                                             BranchSusceptanceFormula formula) {
  const tx::BalancedNetworkTables& tables = view.tables();
  const tx::IndexCore& index = view.index();
  SensitivityBranches branches;
  branches.bus_count = tables.buses.size();
  std::uint64_t position = 0;
  for (const tx::Branch& branch : tables.branches) {
    // Counts skipped branches too, so `row` stays a position in the branch table. If branch 1 of
    // three is out of service, the kept rows 0 and 1 carry positions 0 and 2.
    const std::uint64_t row = position++;
    // Runs before the bus lookups, so an out-of-service branch may name an unknown bus or have
    // zero impedance without causing a failure.
    if (!branch.in_service) continue;
    const auto from = index.position_of(branch.from);
    if (!from) return CaseError{CaseError::UnknownBus{branch.from, row}};
    const auto to = index.position_of(branch.to);
    if (!to) return CaseError{CaseError::UnknownBus{branch.to, row}};
    // A branch from a bus to itself would add +1 and -1 to the same incidence cell, which cancel.
    // It is dropped before the impedance test, so its r and x are not checked.
    if (*from == *to) continue;
    if (is_zero_impedance(formula, branch.r, branch.x)) return CaseError{CaseError::ZeroImpedance{row}};
    double tap = 1.0;
    if (formula == BranchSusceptanceFormula::tap_adjusted_reactance) {
      tap = effective_tap(branch.tap);
      if (is_degenerate_tap(tap)) return CaseError{CaseError::DegenerateTap{row, tap}};
    }
    const double susceptance = row_susceptance(formula, branch, tap);
    // A quotient can still overflow, as 1 / 1e-310 does, and NaN inputs carry through to here. A
    // susceptance of exactly zero is finite and is kept; singular_network deals with its
    // consequences.
    if (!std::isfinite(susceptance)) return CaseError{CaseError::NonFiniteSusceptance{row}};
    branches.from.push_back(*from);
    branches.to.push_back(*to);
    branches.susceptance.push_back(susceptance);
    branches.positions.push_back(row);
  }
  const std::uint64_t rows = branches.row_count();
  // Buses are the rows and kept branches the columns, with two entries per branch. A branch k = 1
  // from bus 0 to bus 2 puts +1 at (0, 1) and -1 at (2, 1).
  CooAccumulator incidence(branches.bus_count, rows, 2 * rows);
  for (std::uint64_t k = 0; k < rows; ++k) {
    incidence.add(branches.from[k], k, 1.0);
    incidence.add(branches.to[k], k, -1.0);
  }
  branches.incidence_transpose = std::move(incidence).into_csr();
  return branches;
}

namespace {

// What both ways of running share once the checks have passed: the rows, the axis and the path.
struct SensitivityModel {
  SensitivityBranches branches;
  GroundedAxis axis;
  bool dense = false;
};

// The refusal of a singular grounded matrix, naming the branch that makes it singular where one
// does: the first row of zero susceptance (a zero reactance beside a resistance, under the series
// susceptance formula) whose ends the rows of nonzero susceptance do not both join to a reference
// bus. Such a row joins the buses into one island, so the island is grounded, yet it weighs nothing
// in the matrix and leaves the angles on one side of it undetermined.
MatrixError singular_network(const tx::IndexedView& view, const SensitivityModel& model) {
  const SensitivityBranches& branches = model.branches;
  // Joins buses through nonzero rows only, so each set holds the buses that the matrix really
  // couples. The casts need bus positions that fit in 32 bits.
  tx::UnionFind joined(static_cast<std::uint32_t>(branches.bus_count));
  for (std::uint64_t k = 0; k < branches.row_count(); ++k) {
    if (branches.susceptance[k] != 0.0) {
      joined.unite(static_cast<std::uint32_t>(branches.from[k]), static_cast<std::uint32_t>(branches.to[k]));
    }
  }
  // Flags are stored at each set's representative, so this must follow the last unite, and a
  // lookup has to go through `find` first.
  std::vector<bool> grounded(branches.bus_count, false);
  for (std::uint64_t bus = 0; bus < branches.bus_count; ++bus) {
    if (model.axis.reduced[bus] == GroundedAxis::k_reference) {
      grounded[joined.find(static_cast<std::uint32_t>(bus))] = true;
    }
  }
  const auto reaches_reference = [&](std::uint64_t bus) {
    return grounded[joined.find(static_cast<std::uint32_t>(bus))];
  };
  // With reference bus 0, a row 0-1 of susceptance 10 and a row 1-2 of susceptance 0, the sets are
  // {0, 1} and {2}. Bus 2 reaches no reference, so the second row is named. A zero row whose ends
  // both reach a reference is harmless here and is passed over.
  for (std::uint64_t k = 0; k < branches.row_count(); ++k) {
    if (branches.susceptance[k] != 0.0 || (reaches_reference(branches.from[k]) && reaches_reference(branches.to[k]))) {
      continue;
    }
    // `k` counts kept rows only, so the stored position is needed to find the branch in the table.
    const std::uint64_t position = branches.positions[k];
    const tx::Branch& branch = view.tables().branches[position];
    // When neither end reaches a reference, the from bus is the one reported. These are the bus
    // identifiers of the branch table, not positions.
    const std::uint64_t detached = reaches_reference(branches.from[k]) ? branch.to : branch.from;
    std::string element = branch.uid ? *branch.uid : core::str_cat("row ", position);
    std::string reason = core::str_cat(
        "branch `", element, "` (row ", position, ", buses ", branch.from, " and ", branch.to, ") has r = ",
        tx::message_float(branch.r), " and x = ", tx::message_float(branch.x),
        " pu, so a DC susceptance of zero, and it alone joins bus ", detached,
        " (and what lies beyond it) to the rest of its island: their angles are not determined");
    return MatrixError{MatrixError::SingularNetwork{std::move(element), std::move(reason)}};
  }
  // Nonzero susceptances can also cancel, as with parallel branches of 10 and -10. No single row
  // is to blame then, and both texts stay empty.
  return MatrixError{MatrixError::SingularNetwork{}};
}

// The checks in their order and the model they leave.
MatrixResult<SensitivityModel> sensitivity_model(const tx::IndexedView& view, const SensitivityOptions& options) {
  // The finiteness test is what catches NaN, since NaN < 0.0 is false. Zero is accepted.
  if (!std::isfinite(options.drop_tolerance) || options.drop_tolerance < 0.0) {
    return MatrixError{MatrixError::InvalidSensitivityOptions{
        core::str_cat("drop_tolerance must be finite and nonnegative, got ", tx::message_float(options.drop_tolerance))}};
  }
  auto standalone = tx::check_islands_grounded(view);
  if (!standalone.ok()) return std::move(standalone).error();
  // A bus no branch reaches is held at angle zero with the reference buses: its column stays empty.
  std::vector<std::uint64_t> references = tx::reference_bus_positions(view);
  // The two lists may overlap and the insertion breaks their order, so they are sorted and
  // stripped of duplicates before the axis is built.
  references.insert(references.end(), standalone.value().begin(), standalone.value().end());
  references = sorted_unique_indices(references);

  auto built = build_sensitivity_branches(view, options.formula);
  if (!built.ok()) return std::move(built).error();
  // The axis needs the bus count taken from the branches and the path needs the axis dimension, so
  // both are filled in after construction.
  SensitivityModel model{std::move(built).value(), {}, false};
  const std::uint64_t buses = model.branches.bus_count;
  model.axis = grounded_axis(buses, references);
  model.dense = selects_dense_path(options, model.axis.dimension(), buses, model.branches.row_count());
  return model;
}

// A failure of either path, with a singular matrix's refusal naming the branch behind it.
MatrixError named_singularity(const tx::IndexedView& view, const SensitivityModel& model, MatrixError error) {
  // Other failures pass through unchanged. A singular one is replaced entirely, so any text the
  // solver put in it is lost.
  if (!std::holds_alternative<MatrixError::SingularNetwork>(error.value())) return error;
  return singular_network(view, model);
}

// The dense path: the matrices `outputs` asks for (the other an empty 0 x 0 matrix), with the
// report's stage times.
MatrixResult<std::pair<CsrMatrix, CsrMatrix>> dense_sensitivities(const SensitivityModel& model,
                                                                  const SensitivityOptions& options,
                                                                  SensitivityOutputs outputs,
                                                                  SensitivityReport& report) {
  const SensitivityBranches& branches = model.branches;
  const std::uint64_t buses = branches.bus_count;
  const std::uint64_t rows = branches.row_count();
  const auto ptdf_start = std::chrono::steady_clock::now();
  // The Laplacian is built over all buses first and then cut down to the axis, which takes out the
  // buses held at angle zero.
  const CsrMatrix grounded =
      ground_bus_matrix(weighted_laplacian_of(branches.incidence_transpose, branches.susceptance), model.axis);
  // Needed even when only the LODF is requested, because that matrix is computed from this one.
  auto dense = internal::dense_ptdf(grounded, branches, model.axis);
  if (!dense.ok()) return std::move(dense).error();
  CsrMatrix ptdf = empty_csr(0, 0);
  if (outputs != SensitivityOutputs::lodf) {
    // The tolerance shapes only this stored copy; the LODF step below receives the dense values
    // instead.
    ptdf = internal::store_dense_ptdf(dense.value(), rows, buses, options.drop_tolerance);
  }
  report.ptdf_seconds = internal::seconds_since(ptdf_start);
  CsrMatrix lodf = empty_csr(0, 0);
  if (outputs != SensitivityOutputs::ptdf) {
    const auto lodf_start = std::chrono::steady_clock::now();
    // A bridge carries the whole of a transfer between its own ends, so its self-PTDF is 1 and the
    // LODF divisor 1 - 1 is zero. Such branches must be known before dividing.
    const std::vector<bool> bridges = find_bridge_branches(buses, branches.from, branches.to);
    lodf = internal::lodf_from_ptdf(dense.value(), branches, bridges, options.drop_tolerance);
    report.lodf_seconds = internal::seconds_since(lodf_start);
  }
  return std::pair{std::move(ptdf), std::move(lodf)};
}

}  // namespace

MatrixResult<Sensitivities> build_sensitivities(const tx::IndexedView& view, const SensitivityOptions& options,
                                                SensitivityOutputs outputs) {
  auto model = sensitivity_model(view, options);
  if (!model.ok()) return std::move(model).error();
  SensitivityReport report;
  report.path = model.value().dense ? SensitivityPath::dense : SensitivityPath::sparse;
  auto solved = model.value().dense
                    ? dense_sensitivities(model.value(), options, outputs, report)
                    : internal::sparse_sensitivities(model.value().branches, model.value().axis,
                                                     options.drop_tolerance, outputs, report);
  // The model is passed on by reference rather than moved into the solver, because naming the
  // singular branch needs its rows and axis afterwards.
  if (!solved.ok()) return named_singularity(view, model.value(), std::move(solved).error());
  auto [ptdf, lodf] = std::move(solved).value();
  return Sensitivities{std::move(ptdf), std::move(lodf), report};
}

MatrixResult<SensitivityReport> stream_sensitivities(const tx::IndexedView& view, const SensitivityOptions& options,
                                                     SensitivityMatrixKind kind, SensitivityRowSink& sink) {
  auto model = sensitivity_model(view, options);
  if (!model.ok()) return std::move(model).error();
  // The sparse path hands rows to the sink itself, and its report is returned as it stands.
  if (!model.value().dense) {
    auto streamed = internal::sparse_sensitivity_rows(model.value().branches, model.value().axis,
                                                      options.drop_tolerance, kind, sink);
    if (!streamed.ok()) return named_singularity(view, model.value(), std::move(streamed).error());
    return streamed;
  }
  // A dense run is small: its matrix is stored, then handed on row by row.
  SensitivityReport report;
  const bool lodf = kind == SensitivityMatrixKind::lodf;
  auto solved = dense_sensitivities(model.value(), options,
                                    lodf ? SensitivityOutputs::lodf : SensitivityOutputs::ptdf, report);
  // On the dense path a failure returns before the sink has been called at all.
  if (!solved.ok()) return named_singularity(view, model.value(), std::move(solved).error());
  // Refers into `solved`, which must stay alive until the last row is sent.
  const CsrMatrix& matrix = lodf ? solved.value().second : solved.value().first;
  // This clock also covers the time spent inside the sink, and the result is added to the stage
  // time of the kind being sent.
  const auto rows_start = std::chrono::steady_clock::now();
  // The shape comes before any row. If the sink answers false, no rows follow, yet the call still
  // succeeds and returns the report.
  if (sink.shape(matrix.rows, matrix.cols)) {
    for (std::uint64_t row = 0; row < matrix.rows; ++row) {
      // Offsets {0, 2, 2, 5} give row 1 a count of 0, so it is sent as empty spans, and row 2 a
      // count of 3. The spans point into a matrix that is destroyed on return, so a sink must copy
      // what it wants to keep.
      const std::size_t begin = matrix.row_offsets[row];
      const std::size_t count = matrix.row_offsets[row + 1] - begin;
      sink.row(row, std::span<const std::uint64_t>(matrix.col_indices.data() + begin, count),
               std::span<const double>(matrix.values.data() + begin, count));
    }
  }
  (lodf ? report.lodf_seconds : report.ptdf_seconds) += internal::seconds_since(rows_start);
  return report;
}

namespace internal {

// The steady clock never runs backwards, so changes to the system time cannot distort a stage;
// 1500 ms comes back as 1.5.
double seconds_since(std::chrono::steady_clock::time_point start) noexcept {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace internal

}  // namespace kelvane::matrix
