// PTDF and LODF sensitivities of the lossless DC model, on a dense path for small networks and a
// sparse path (one sparse Cholesky factor, blocks of 16 solves) for everything else.
//
// Rows of both matrices are the sensitivity branch set: the in-service branches whose two ends
// resolve to different bus positions, in `branches` order. PTDF columns are the buses (the columns
// of reference buses, and of buses no branch reaches, stay empty); LODF columns are the outaged
// rows. An entry is stored only when its magnitude exceeds `drop_tolerance`; the LODF diagonal
// holds -1 always.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "matrix/matrix/branch_susceptance.h"
#include "matrix/matrix/matrix_error.h"
#include "matrix/matrix/triplet.h"
#include "tx/indexed/index_core.h"

namespace kelvane::matrix {

enum class SensitivitySolver : std::uint8_t { automatic, dense, sparse };

// "auto", "dense", "sparse".
inline constexpr std::array<std::string_view, 3> k_sensitivity_solver_tokens = {"auto", "dense", "sparse"};

// The solver named exactly by one of the tokens, or nothing (callers fold the caller's text first).
std::optional<SensitivitySolver> parse_sensitivity_solver(std::string_view text) noexcept;

struct SensitivityOptions {
  double drop_tolerance = 1e-12;           // finite and not below zero
  std::uint64_t auto_dense_max_buses = 512;  // the largest grounded dimension `automatic` solves densely
  BranchSusceptanceFormula formula = BranchSusceptanceFormula::series_susceptance;
  SensitivitySolver solver = SensitivitySolver::automatic;
};

enum class SensitivityPath : std::uint8_t { dense, sparse };

// Which of the two matrices a run stores. Every check and refusal is the same whichever is asked
// for; only the storing of the other matrix (and, on the sparse path, its solves) is left out.
enum class SensitivityOutputs : std::uint8_t { both, ptdf, lodf };

// Both paths store their results row-compressed (the column-compressed form is kept for callers
// that hold one).
using SensitivityMatrix = std::variant<CsrMatrix, CscMatrix>;

// How the run went: the path taken and the time of its two stages (for benchmarks; no result
// depends on them). The PTDF stage runs from the grounded matrix to the stored PTDF, factorisation
// included; the LODF stage holds the rest. On the sparse path one pass of solves writes the rows of
// both matrices, and counts to the PTDF stage when it stores a PTDF.
struct SensitivityReport {
  SensitivityPath path = SensitivityPath::dense;
  double ptdf_seconds = 0.0;
  double lodf_seconds = 0.0;
};

// A matrix the run was not asked for is left as an empty 0 x 0 matrix.
struct Sensitivities {
  SensitivityMatrix ptdf;  // M x L
  SensitivityMatrix lodf;  // M x M
  SensitivityReport report;
};

// Both matrices of the view's network, in one run. Checks in this order, the first failure
// deciding: the drop tolerance (InvalidSensitivityOptions), the grounding of every island that a
// branch joins (UngroundedComponent; a bus that no branch reaches needs no reference and is held at
// angle zero with the reference buses, its PTDF column empty), then per in-service branch the unknown bus, zero impedance, degenerate tap
// (tap-adjusted formula only) and non-finite susceptance tests (their `CaseError`s with the branch's
// list position), then the chosen path's own failures (SingularNetwork; on the sparse path also
// InvalidSensitivityOptions for a susceptance that is not positive and finite). `outputs` says which
// matrices are stored; the sparse path spreads its solves over the machine's cores.
MatrixResult<Sensitivities> build_sensitivities(const tx::IndexedView& view, const SensitivityOptions& options,
                                                SensitivityOutputs outputs = SensitivityOutputs::both);

// Receives the rows of one sensitivity matrix, in ascending row order and on the caller's thread:
// each row's stored entries, columns ascending (the spans are valid only during the call). `shape`
// comes once, after every check has passed and before any row; returning false from it ends the
// run there, with nothing more solved.
class SensitivityRowSink {
 public:
  virtual bool shape(std::uint64_t rows, std::uint64_t cols) = 0;
  virtual void row(std::uint64_t row, std::span<const std::uint64_t> cols, std::span<const double> values) = 0;

  // A sink that gives room takes the rows of a sparse run written straight into it instead of
  // through `row`: for each row, room for at most `count` entries (columns as 32-bit values, which
  // holds every column of a shape of fewer than 2^32 columns), then `commit_row` with the row and
  // the number of entries written at the start of that room.
  struct RowRoom {
    std::uint32_t* cols = nullptr;
    double* values = nullptr;
  };
  virtual bool gives_room() const { return false; }
  virtual RowRoom row_room(std::size_t count) {
    static_cast<void>(count);
    return {};
  }
  virtual void commit_row(std::uint64_t row, std::size_t count) {
    static_cast<void>(row);
    static_cast<void>(count);
  }

 protected:
  ~SensitivityRowSink() = default;
};

enum class SensitivityMatrixKind : std::uint8_t { ptdf, lodf };

// One of the two matrices, handed to `sink` row by row as the solves give them, so that it is
// never held whole: the checks, their order, the refusals and the stored entries are those of
// `build_sensitivities`, and the report's stage times are those of a run storing that matrix alone
// (the time the sink takes included). An exception thrown by the sink stops the run and leaves it.
MatrixResult<SensitivityReport> stream_sensitivities(const tx::IndexedView& view, const SensitivityOptions& options,
                                                     SensitivityMatrixKind kind, SensitivityRowSink& sink);

// --- The shared model, public for the tests ---

// Rows of the sensitivity branch set.
struct SensitivityBranches {
  std::uint64_t bus_count = 0;
  std::vector<std::uint64_t> from;      // bus position of each row's from end
  std::vector<std::uint64_t> to;        // bus position of each row's to end
  std::vector<double> susceptance;      // positive for an inductive branch
  std::vector<std::uint64_t> positions; // position of each row's branch in the network's branch list
  CsrMatrix incidence_transpose;        // L x M: +1 at (from, k), -1 at (to, k)

  std::uint64_t row_count() const noexcept { return from.size(); }
};

MatrixResult<SensitivityBranches> build_sensitivity_branches(const tx::IndexedView& view,
                                                             BranchSusceptanceFormula formula);

// The dense workspace estimate 16 N^2 + 8 L M + 8 M^2 in bytes, saturating at the largest
// unsigned 64-bit value.
std::uint64_t dense_workspace_bytes(std::uint64_t grounded, std::uint64_t buses, std::uint64_t rows) noexcept;

// Whether the options select the dense path for these dimensions.
bool selects_dense_path(const SensitivityOptions& options, std::uint64_t grounded, std::uint64_t buses,
                        std::uint64_t rows) noexcept;

}  // namespace kelvane::matrix
