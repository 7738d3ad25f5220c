/*
 * Tests the PTDF and LODF of DC networks on a dense and a sparse solver, stored as matrices or
 * streamed row by row into a sink. Expected matrices are either worked by hand or, for the meshes,
 * come from a separate plain elimination fed with the same branch ends and susceptances as the
 * network. The streaming test takes the stored matrix as the truth and compares against it
 * exactly. Bus ids in the networks count from 1, while list positions and the plain algebra count
 * from 0.
 */
#include "matrix/matrix/sensitivity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "matrix/support/matrix_checks.h"

namespace kelvane::matrix {
namespace {

using testing::Dense;
using testing::line;
using testing::network_with;
using testing::view_of;

const double k_sensitivity_nan = std::numeric_limits<double>::quiet_NaN();
const double k_sensitivity_inf = std::numeric_limits<double>::infinity();

SensitivityOptions with_solver(SensitivitySolver solver) {
  SensitivityOptions options;
  options.solver = solver;
  return options;
}

Dense dense_of(const SensitivityMatrix& matrix) {
  return std::visit([](const auto& m) { return testing::dense(m); }, matrix);
}

std::uint64_t rows_of(const SensitivityMatrix& matrix) {
  return std::visit([](const auto& m) { return m.rows; }, matrix);
}
std::uint64_t cols_of(const SensitivityMatrix& matrix) {
  return std::visit([](const auto& m) { return m.cols; }, matrix);
}
std::size_t entries_of(const SensitivityMatrix& matrix) {
  return std::visit([](const auto& m) { return m.entry_count(); }, matrix);
}

// Uses EXPECT because ASSERT works only in functions that return void. A failed build is reported
// with its message and yields a default Sensitivities, so the calling test runs on.
Sensitivities solve(const tx::BalancedNetwork& network, SensitivityOptions options = {}) {
  auto built = build_sensitivities(view_of(network), options);
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : matrix_error_message(built.error()));
  return built.ok() ? std::move(built).value() : Sensitivities{};
}

// The counterpart for builds that must be refused. If the build succeeds instead, that is recorded
// and a SingularNetwork stands in, so that there is an error to return.
MatrixError failure(const tx::BalancedNetwork& network, SensitivityOptions options = {}) {
  auto built = build_sensitivities(view_of(network), options);
  EXPECT_FALSE(built.ok());
  return built.ok() ? MatrixError{MatrixError::SingularNetwork{}} : std::move(built).error();
}

// Takes a position in the bus list, not a bus id: position 2 is bus 3 in the networks made here.
void set_kind(tx::BalancedNetwork& network, std::size_t position, tx::BusKind kind) {
  tx::buses_mut(network)[position].kind = kind;
}

constexpr SensitivitySolver k_both[] = {SensitivitySolver::dense, SensitivitySolver::sparse};

// The PTDF and LODF of a small network by plain dense algebra: X from Gauss-Jordan elimination on
// the grounded Laplacian, PTDF = diag(b) A X, LODF from the PTDF with islanding outages left empty.
struct Reference {
  // One row per branch and one column per bus: the flow over the branch, counted from its from end
  // to its to end, for a unit injected at the bus and taken out at the references.
  Dense ptdf;
  // Row m, column o: the share of branch o's flow that branch m picks up when o is out, with -1 on
  // the diagonal.
  Dense lodf;
};

// The caller has to give every island a reference and susceptances that leave the grounded matrix
// nonsingular, as the elimination divides by its pivots without testing them.
Reference reference_sensitivities(std::size_t buses, const std::vector<std::size_t>& from,
                                  const std::vector<std::size_t>& to, const std::vector<double>& b,
                                  const std::vector<bool>& is_reference) {
  // The value buses marks a reference. It can't pass for a reduced index: n is at most buses, so
  // the tests f < n and t < n turn it away even when no bus is a reference.
  std::vector<std::size_t> reduced(buses, buses);
  std::vector<std::size_t> bus_of;
  for (std::size_t i = 0; i < buses; ++i) {
    if (is_reference[i]) continue;
    reduced[i] = bus_of.size();
    bus_of.push_back(i);
  }
  const std::size_t n = bus_of.size();
  // The left half takes the grounded Laplacian and the right half the identity; the row operations
  // that turn the left into the identity leave the inverse X on the right.
  Dense a(n, std::vector<double>(2 * n, 0.0));
  for (std::size_t k = 0; k < from.size(); ++k) {
    const std::size_t f = reduced[from[k]];
    const std::size_t t = reduced[to[k]];
    // A branch that ends at a reference keeps only the diagonal term of its other end, which is
    // what striking the reference's row and column from the full Laplacian leaves.
    if (f < n) a[f][f] += b[k];
    if (t < n) a[t][t] += b[k];
    if (f < n && t < n) {
      a[f][t] -= b[k];
      a[t][f] -= b[k];
    }
  }
  for (std::size_t i = 0; i < n; ++i) a[i][n + i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      // The largest entry at or below the diagonal becomes the pivot, which holds rounding down
      // for the tight comparisons. Whole rows are swapped, both halves at once, so no swap back is
      // needed.
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    std::swap(a[c], a[pivot]);
    // Copied first, because the division turns a[c][c] itself into 1 partway through the row.
    const double p = a[c][c];
    for (double& v : a[c]) v /= p;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double factor = a[r][c];
      for (std::size_t j = 0; j < 2 * n; ++j) a[r][j] -= factor * a[c][j];
    }
  }
  const auto x = [&](std::size_t i, std::size_t j) {
    return reduced[i] < n && reduced[j] < n ? a[reduced[i]][n + reduced[j]] : 0.0;
  };
  Reference out;
  out.ptdf.assign(from.size(), std::vector<double>(buses, 0.0));
  for (std::size_t k = 0; k < from.size(); ++k) {
    // Susceptance times the angle difference across the branch. With b = 2 on 1-2 and b = 4 on
    // 2-3, grounded at bus 1, X is [[0.5, 0.5], [0.5, 0.75]], and 2-3 carries 4 * (0.5 - 0.75) =
    // -1 for an injection at bus 3: the flow runs against the branch's direction.
    for (std::size_t j = 0; j < buses; ++j) out.ptdf[k][j] = b[k] * (x(from[k], j) - x(to[k], j));
  }
  out.lodf.assign(from.size(), std::vector<double>(from.size(), 0.0));
  for (std::size_t o = 0; o < from.size(); ++o) {
    // The flow over o for a unit sent between its own ends. For two equal parallel lines it is
    // 0.5, and the other line picks up 0.5 / (1 - 0.5) = 1 of the lost flow. For a bridge with
    // references on one side only it is 1, the divisor vanishes, and the column keeps its zeros
    // off the diagonal.
    const double self = out.ptdf[o][from[o]] - out.ptdf[o][to[o]];
    for (std::size_t m = 0; m < from.size(); ++m) {
      if (m == o) {
        out.lodf[m][o] = -1.0;
      } else if (std::fabs(1.0 - self) >= 1e-9) {
        out.lodf[m][o] = (out.ptdf[m][from[o]] - out.ptdf[m][to[o]]) / (1.0 - self);
      }
    }
  }
  return out;
}

// Branches between 0-based bus indices with random reactances and resistances `r_over_x` times
// them, kept with their ends and positive-convention susceptances for the plain algebra.
struct RandomBranches {
  RandomBranches(std::uint64_t seed, double r_over_x) : random(seed), r_over_x(r_over_x) {}

  // One draw goes into both the network's branch and b, so index k means the same branch in all
  // four lists.
  void add(std::size_t f, std::size_t t) {
    const double x = reactance(random);
    const double r = x * r_over_x;
    branches.push_back(line(f + 1, t + 1, r, x));
    from.push_back(f);
    to.push_back(t);
    // With x = 0.2 and r = 0.02 this is 0.2 / 0.0404, about 4.95; with r = 0 it is 1 / x.
    b.push_back(x / (r * r + x * x));
  }

  std::mt19937_64 random;
  std::uniform_real_distribution<double> reactance{0.05, 0.5};
  double r_over_x;
  std::vector<tx::Branch> branches;
  std::vector<std::size_t> from;
  std::vector<std::size_t> to;
  std::vector<double> b;
};

TEST(Sensitivities, MeshedNetworkMatchesPlainAlgebraOnBothPaths) {
  // A 4 x 5 grid with diagonals and parallel lines, two reference buses, a radial tail and a
  // branch written backwards.
  RandomBranches mesh(11, 0.1);
  const auto add = [&](std::size_t f, std::size_t t) { mesh.add(f, t); };
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t col = 0; col < 5; ++col) {
      const std::size_t at = row * 5 + col;
      if (col + 1 < 5) add(at, at + 1);
      if (row + 1 < 4) add(at + 5, at);
      if (row + 1 < 4 && col + 1 < 5 && (row + col) % 2 == 0) add(at, at + 6);
    }
  }
  // Doubles the grid's own branch 3-4, then hangs buses 20 and 21 on the corner 19. Both tail
  // branches are written from the far end inwards. The last one added must stay a bridge, because
  // the check on the last LODF column relies on it.
  add(3, 4);
  add(20, 19);
  add(21, 20);
  tx::BalancedNetwork network = network_with(22, mesh.branches);
  set_kind(network, 12, tx::BusKind::ref);
  std::vector<bool> is_reference(22, false);
  // Index 0 is bus 1, the reference that network_with sets; index 12 has to match the set_kind
  // call, or the two sides would ground different buses.
  is_reference[0] = is_reference[12] = true;
  const Reference expected = reference_sensitivities(22, mesh.from, mesh.to, mesh.b, is_reference);
  for (SensitivitySolver solver : k_both) {
    SCOPED_TRACE(solver == SensitivitySolver::dense ? "dense" : "sparse");
    SensitivityOptions options = with_solver(solver);
    options.drop_tolerance = 0.0;
    const Sensitivities s = solve(network, options);
    EXPECT_EQ(s.report.path, solver == SensitivitySolver::dense ? SensitivityPath::dense : SensitivityPath::sparse);
    testing::expect_dense_near(dense_of(s.ptdf), expected.ptdf, 1e-12);
    testing::expect_dense_near(dense_of(s.lodf), expected.lodf, 1e-11);
    // The radial tail: its LODF columns hold only their -1.
    const Dense lodf = dense_of(s.lodf);
    for (std::size_t m = 0; m < lodf.size(); ++m) {
      // Compared exactly: the zeros in a bridge's column may not be rounding left over from a
      // division by almost 0.
      EXPECT_EQ(lodf[m][lodf.size() - 1], m + 1 == lodf.size() ? -1.0 : 0.0);
    }
  }
}

// A 15 x 15 mesh with a radial tail of three buses: enough grounded buses and rows for many blocks
// of solves on the sparse path.
constexpr std::size_t k_mesh_side = 15;
// 225 mesh buses and 3 in the tail, which leaves 227 once the reference is taken out. That is
// within the 512 that the automatic choice still solves densely, so the tests have to name the
// sparse solver themselves.
constexpr std::size_t k_mesh_buses = k_mesh_side * k_mesh_side + 3;

RandomBranches mesh_branches() {
  RandomBranches mesh(29, 0.0);
  const auto add = [&](std::size_t f, std::size_t t) { mesh.add(f, t); };
  for (std::size_t row = 0; row < k_mesh_side; ++row) {
    for (std::size_t col = 0; col < k_mesh_side; ++col) {
      const std::size_t at = row * k_mesh_side + col;
      if (col + 1 < k_mesh_side) add(at, at + 1);
      if (row + 1 < k_mesh_side) add(at + k_mesh_side, at);
    }
  }
  for (std::size_t tail = k_mesh_side * k_mesh_side; tail < k_mesh_buses; ++tail) add(tail - 1, tail);
  return mesh;
}

TEST(Sensitivities, ManyBlocksAndOneMatrixAtATime) {
  RandomBranches mesh = mesh_branches();
  constexpr std::size_t buses = k_mesh_buses;
  const tx::BalancedNetwork network = network_with(buses, mesh.branches);
  std::vector<bool> is_reference(buses, false);
  is_reference[0] = true;
  const Reference expected = reference_sensitivities(buses, mesh.from, mesh.to, mesh.b, is_reference);
  for (SensitivitySolver solver : k_both) {
    SCOPED_TRACE(solver == SensitivitySolver::dense ? "dense" : "sparse");
    SensitivityOptions options = with_solver(solver);
    options.drop_tolerance = 0.0;
    const Sensitivities both = solve(network, options);
    testing::expect_dense_near(dense_of(both.ptdf), expected.ptdf, 1e-11);
    testing::expect_dense_near(dense_of(both.lodf), expected.lodf, 1e-10);
    // Asked for one matrix, a run stores exactly that matrix and leaves the other empty.
    auto ptdf_only = build_sensitivities(view_of(network), options, SensitivityOutputs::ptdf);
    auto lodf_only = build_sensitivities(view_of(network), options, SensitivityOutputs::lodf);
    ASSERT_TRUE(ptdf_only.ok() && lodf_only.ok());
    // No tolerance here: leaving one matrix out may not change the values of the other.
    EXPECT_EQ(dense_of(ptdf_only.value().ptdf), dense_of(both.ptdf));
    EXPECT_EQ(dense_of(lodf_only.value().lodf), dense_of(both.lodf));
    EXPECT_EQ(entries_of(ptdf_only.value().lodf) + rows_of(ptdf_only.value().lodf), 0u);
    EXPECT_EQ(entries_of(lodf_only.value().ptdf) + cols_of(lodf_only.value().ptdf), 0u);
  }
  // The refusals do not depend on the matrix asked for.
  mesh.branches[7].x = -0.25;
  // The changed branch has r = 0, so its susceptance is 1 / -0.25 = -4, the value the message
  // names. mesh.b still holds the old one, but the expected matrices are no longer used from here
  // on.
  const tx::BalancedNetwork capacitive = network_with(buses, mesh.branches);
  for (SensitivityOutputs outputs : {SensitivityOutputs::both, SensitivityOutputs::ptdf, SensitivityOutputs::lodf}) {
    auto refused = build_sensitivities(view_of(capacitive), with_solver(SensitivitySolver::sparse), outputs);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(matrix_error_message(refused.error()),
              "invalid DC sensitivity option: the sparse sensitivity solver requires positive finite branch "
              "susceptances; branch 7 has -4; use solver=dense for nonsingular indefinite cases");
  }
}

// Keeps what a run hands on: the shape, then every row as a row-compressed matrix, and whether the
// calls came in the promised order. It can refuse the shape, or fail at one row; with `room` it
// takes the rows written into room of its own, and checks that nothing is written past the room.
class RecordingSink final : public SensitivityRowSink {
 public:
  // Starts a new matrix on each call while shapes goes on counting, so a second call shows up in
  // record, which wants exactly one. Returning false asks the run to stop before any row.
  bool shape(std::uint64_t rows, std::uint64_t cols) override {
    ++shapes;
    matrix = empty_csr(rows, cols);
    return accept;
  }
  void row(std::uint64_t row, std::span<const std::uint64_t> cols, std::span<const double> values) override {
    record(row, cols, values);
  }
  bool gives_room() const override { return room; }
  // Hands out space for count entries with k_guard more behind it that the writer isn't told of.
  // The columns are reset to the marker each time, so that a column written past the room shows at
  // the commit. The pointers hold only until the next call, as assign may move the storage.
  RowRoom row_room(std::size_t count) override {
    room_cols.assign(count + k_guard, k_untouched_col);
    room_values.assign(count + k_guard, 0.0);
    room_count = count;
    return RowRoom{room_cols.data(), room_values.data()};
  }
  // A row may use less than the room asked for, but not more. Columns arrive in 32 bits on this
  // route and are widened, so that both routes end in the same record.
  void commit_row(std::uint64_t row, std::size_t count) override {
    // Once false it stays false, so one check at the end of a run covers all its rows.
    in_order = in_order && room && count <= room_count &&
               std::all_of(room_cols.begin() + static_cast<std::ptrdiff_t>(room_count), room_cols.end(),
                           [](std::uint32_t col) { return col == k_untouched_col; });
    const std::vector<std::uint64_t> cols(room_cols.begin(), room_cols.begin() + static_cast<std::ptrdiff_t>(count));
    record(row, cols, std::span<const double>(room_values.data(), count));
    ++rows_in_room;
  }

  bool room = false;
  std::uint64_t rows_in_room = 0;
  bool accept = true;
  std::uint64_t fail_at = std::numeric_limits<std::uint64_t>::max();
  int shapes = 0;
  std::uint64_t next_row = 0;
  bool in_order = true;
  CsrMatrix matrix = empty_csr(0, 0);

 private:
  static constexpr std::size_t k_guard = 4;
  // No column of the networks here comes near this number, so a guard cell that differs from it
  // must have been written to.
  static constexpr std::uint32_t k_untouched_col = 0xFFFFFFFFu;

  // Both routes end here. The throw comes first, so a failing row leaves next_row and the matrix
  // as the row before it left them.
  void record(std::uint64_t row, std::span<const std::uint64_t> cols, std::span<const double> values) {
    if (row == fail_at) throw std::runtime_error("sink failed");
    in_order = in_order && shapes == 1 && row == next_row && cols.size() == values.size() &&
               std::is_sorted(cols.begin(), cols.end());
    ++next_row;
    matrix.col_indices.insert(matrix.col_indices.end(), cols.begin(), cols.end());
    matrix.values.insert(matrix.values.end(), values.begin(), values.end());
    // The offset is the running total after this row: rows of 2 and 3 entries give 0, 2, 5. That
    // holds only for rows that come in order. The test on row keeps a surplus one from writing
    // past the end of the offsets.
    if (row < matrix.rows) matrix.row_offsets[row + 1] = matrix.values.size();
  }

  std::vector<std::uint32_t> room_cols;
  std::vector<double> room_values;
  std::size_t room_count = 0;
};

TEST(Sensitivities, StreamedRowsAreTheStoredMatrix) {
  const RandomBranches mesh = mesh_branches();
  const tx::BalancedNetwork network = network_with(k_mesh_buses, mesh.branches);
  struct Kind {
    SensitivityMatrixKind kind;
    SensitivityOutputs outputs;
  };
  for (SensitivitySolver solver : k_both) {
    // The default tolerance drops entries, so rows differ in length.
    const SensitivityOptions options = with_solver(solver);
    for (const Kind kind : {Kind{SensitivityMatrixKind::ptdf, SensitivityOutputs::ptdf},
                            Kind{SensitivityMatrixKind::lodf, SensitivityOutputs::lodf}}) {
      SCOPED_TRACE(std::string(solver == SensitivitySolver::dense ? "dense " : "sparse ") +
                   (kind.kind == SensitivityMatrixKind::ptdf ? "ptdf" : "lodf"));
      auto stored = build_sensitivities(view_of(network), options, kind.outputs);
      ASSERT_TRUE(stored.ok());
      // std::get throws if the matrix is held in another form, so this also demands row-compressed
      // storage from both solvers. The reference points into stored, which has to outlive the loop
      // below.
      const CsrMatrix& expected = std::get<CsrMatrix>(
          kind.kind == SensitivityMatrixKind::ptdf ? stored.value().ptdf : stored.value().lodf);
      // Rows through `row`, and rows written into the sink's room.
      for (const bool room : {false, true}) {
        SCOPED_TRACE(room ? "into room" : "by row");
        RecordingSink sink;
        sink.room = room;
        auto streamed = stream_sensitivities(view_of(network), options, kind.kind, sink);
        ASSERT_TRUE(streamed.ok());
        EXPECT_EQ(streamed.value().path, stored.value().report.path);
        EXPECT_TRUE(sink.in_order);
        // A dense run hands its stored rows on through `row`.
        EXPECT_EQ(sink.rows_in_room, room && streamed.value().path == SensitivityPath::sparse ? expected.rows : 0u);
        EXPECT_EQ(sink.next_row, expected.rows);
        EXPECT_EQ(sink.matrix.rows, expected.rows);
        EXPECT_EQ(sink.matrix.cols, expected.cols);
        EXPECT_EQ(sink.matrix.row_offsets, expected.row_offsets);
        EXPECT_EQ(sink.matrix.col_indices, expected.col_indices);
        EXPECT_EQ(sink.matrix.values, expected.values);
        // Makes sure that entries were dropped; with a full matrix, rows of uneven length would go
        // untested.
        EXPECT_LT(expected.entry_count(), expected.rows * expected.cols);

        // A refused shape ends the run before any row; a sink's exception leaves the run, and the
        // next run is whole.
        RecordingSink refusing;
        refusing.room = room;
        refusing.accept = false;
        // Refusing the shape is no error: the run ends early and still reports ok.
        EXPECT_TRUE(stream_sensitivities(view_of(network), options, kind.kind, refusing).ok());
        EXPECT_EQ(refusing.shapes, 1);
        EXPECT_EQ(refusing.next_row, 0u);
        RecordingSink failing;
        failing.room = room;
        // Rows 0 to 39 are taken and row 40 throws before it is counted, which leaves next_row at
        // 40.
        failing.fail_at = 40;
        EXPECT_THROW((void)stream_sensitivities(view_of(network), options, kind.kind, failing), std::runtime_error);
        EXPECT_EQ(failing.next_row, 40u);
        RecordingSink again;
        again.room = room;
        ASSERT_TRUE(stream_sensitivities(view_of(network), options, kind.kind, again).ok());
        EXPECT_EQ(again.matrix.values, expected.values);
      }
    }
  }
  // A failing run hands nothing on, not even the shape.
  RandomBranches capacitive = mesh_branches();
  capacitive.branches[7].x = -0.25;
  RecordingSink untouched;
  // The negative susceptance has to be found before shape is called, or a sink would have begun on
  // output that never comes.
  auto refused = stream_sensitivities(view_of(network_with(k_mesh_buses, capacitive.branches)),
                                      with_solver(SensitivitySolver::sparse), SensitivityMatrixKind::lodf, untouched);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(matrix_error_entry(refused.error()).code, "BUILD.SENSITIVITY.INVALID_OPTION");
  EXPECT_EQ(untouched.shapes, 0);
}

TEST(Sensitivities, UngroundedIslandsAreCounted) {
  // Buses 3-4 form an island without a reference; buses 5 and 6 stand alone (bus 6 with a branch to
  // itself), which needs none.
  tx::BalancedNetwork network =
      network_with(7, {line(1, 2, 0, 0.1), line(3, 4, 0, 0.1), line(6, 6, 0, 0.1), line(5, 7, 0, 0.1)});
  set_kind(network, 4, tx::BusKind::isolated);
  // Takes away the only link of bus 7 as well, so that it needs no reference either. Of the
  // islands joined by a branch, 1-2 has its reference at bus 1 and 3-4 has none, hence the count
  // of 1.
  tx::branches_mut(network)[3].in_service = false;
  const MatrixError error = failure(network);
  EXPECT_EQ(matrix_error_entry(error).code, "BUILD.INDEX.UNGROUNDED_COMPONENT");
  EXPECT_EQ(matrix_error_message(error),
            "1 connected component(s) have no reference (slack) bus to ground; DC sensitivities need at least one "
            "reference per island");
  // An out-of-service link does not join islands: bus 3 has no other link and needs no reference,
  // while the second link, in service, joins buses 2 and 3 and the third makes buses 3-4 an island.
  tx::BalancedNetwork joined = network_with(4, {line(1, 2, 0, 0.1), line(2, 3, 0, 0.1), line(3, 4, 0, 0.1)});
  tx::branches_mut(joined)[1].in_service = false;
  // The path falls apart into 1-2, grounded at bus 1, and 3-4 without a reference. The space after
  // the 1 keeps a count such as 10 from matching.
  EXPECT_EQ(matrix_error_message(failure(joined)).substr(0, 2), "1 ");
}

TEST(Sensitivities, BusesNoBranchReachesGetEmptyColumns) {
  // A path 1-2-3 grounded at bus 1, and buses 4 (an injection of its own, its only link out of
  // service) and 5 (a branch to itself) that no branch reaches: the PTDF is the path's, with empty
  // columns for buses 4 and 5, and the LODF the path's.
  tx::BalancedNetwork network =
      network_with(5, {line(1, 2, 0, 0.5), line(2, 3, 0, 0.25), line(4, 1, 0, 0.1), line(5, 5, 0, 0.1)});
  tx::branches_mut(network)[2].in_service = false;
  set_kind(network, 3, tx::BusKind::pv);
  for (SensitivitySolver solver : k_both) {
    SCOPED_TRACE(solver == SensitivitySolver::dense ? "dense" : "sparse");
    const Sensitivities s = solve(network, with_solver(solver));
    // Two rows for four branches: the loop and the one out of service have none. The injection at
    // bus 2 leaves over 1-2 against its direction, hence -1, and the one at bus 3 passes both
    // branches.
    testing::expect_dense_near(dense_of(s.ptdf), {{0, -1, -1, 0, 0}, {0, 0, -1, 0, 0}}, 1e-15);
    EXPECT_EQ(dense_of(s.lodf), (Dense{{-1, 0}, {0, -1}}));
  }
}

TEST(Sensitivities, SeveralReferenceBusesShareTheInjection) {
  tx::BalancedNetwork network = network_with(3, {line(1, 2, 0, 1.0), line(2, 3, 0, 1.0)});
  set_kind(network, 2, tx::BusKind::ref);
  for (SensitivitySolver solver : k_both) {
    const Sensitivities s = solve(network, with_solver(solver));
    // Grounded on both sides, bus 2 has X = 1 / (1 + 1) = 0.5 and its injection splits evenly.
    // Between its own ends branch 1-2 then shows 0 - (-0.5) = 0.5, not the 1 of a bridge with a
    // single reference. The PTDF alone would therefore not give the empty LODF columns expected
    // below; they need the graph to tell that the branch is a bridge.
    testing::expect_dense_near(dense_of(s.ptdf), {{0, -0.5, 0}, {0, 0.5, 0}}, 1e-15);
    // Both rows are bridges of a path.
    EXPECT_EQ(dense_of(s.lodf), (Dense{{-1, 0}, {0, -1}}));
  }
}

TEST(Sensitivities, DegenerateAxes) {
  tx::BalancedNetwork all_reference = network_with(3, {line(1, 2, 0, 0.5), line(2, 3, 0, 0.5), line(3, 1, 0, 0.5)});
  set_kind(all_reference, 1, tx::BusKind::ref);
  set_kind(all_reference, 2, tx::BusKind::ref);
  tx::BalancedNetwork no_branches = network_with(2, {});
  set_kind(no_branches, 1, tx::BusKind::ref);
  for (SensitivitySolver solver : k_both) {
    // With each bus a reference there is nothing to solve for, and the PTDF keeps its 3 x 3 shape
    // without entries. The triangle has no bridges, but the LODF still comes to (0 - 0) / (1 - 0)
    // = 0 off the diagonal.
    const Sensitivities grounded = solve(all_reference, with_solver(solver));
    EXPECT_EQ(rows_of(grounded.ptdf), 3u);
    EXPECT_EQ(cols_of(grounded.ptdf), 3u);
    EXPECT_EQ(entries_of(grounded.ptdf), 0u);
    EXPECT_EQ(dense_of(grounded.lodf), (Dense{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}));

    const Sensitivities empty_rows = solve(no_branches, with_solver(solver));
    EXPECT_EQ(rows_of(empty_rows.ptdf), 0u);
    EXPECT_EQ(cols_of(empty_rows.ptdf), 2u);
    EXPECT_EQ(rows_of(empty_rows.lodf), 0u);
    EXPECT_EQ(cols_of(empty_rows.lodf), 0u);

    // A network without buses is a success with empty matrices, not an error about a missing
    // reference.
    const Sensitivities nothing = solve(network_with(0, {}), with_solver(solver));
    EXPECT_EQ(cols_of(nothing.ptdf), 0u);
    EXPECT_EQ(cols_of(nothing.lodf), 0u);
  }
}

TEST(Sensitivities, BranchRowsAndTheirRefusals) {
  // A zero-impedance loop and an out-of-service zero-impedance branch are no rows and raise nothing.
  tx::Branch dead = line(1, 2, 0, 0);
  dead.in_service = false;
  const tx::BalancedNetwork quiet = network_with(2, {line(2, 2, 0, 0), dead, line(1, 2, 0, 0.5)});
  const Sensitivities s = solve(quiet);
  testing::expect_dense_near(dense_of(s.ptdf), {{0, -1}}, 1e-15);

  struct Case {
    const char* name;
    tx::Branch branch;
    BranchSusceptanceFormula formula;
    const char* code;
    const char* message;
  };
  tx::Branch tiny_tap = line(1, 2, 0, 0.5);
  tiny_tap.tap = 1e-200;
  // The formula decides what counts as a fault: x = 0 with r = 0.1 is refused under
  // reactance_only, but is a plain susceptance of 0 under series_susceptance. Where the message is
  // null, only the code is compared.
  const Case cases[] = {
      {"zero impedance", line(1, 2, 0, 0), BranchSusceptanceFormula::series_susceptance, "BUILD.BRANCH.ZERO_IMPEDANCE",
       "branch row 2 has a zero matrix denominator under the selected build options"},
      {"zero reactance", line(1, 2, 0.1, 0), BranchSusceptanceFormula::reactance_only, "BUILD.BRANCH.ZERO_IMPEDANCE",
       nullptr},
      {"unknown bus", line(1, 8, 0, 0.5), BranchSusceptanceFormula::series_susceptance, "BUILD.INDEX.UNKNOWN_BUS",
       "element references unknown bus id 8 (in-service index 2)"},
      {"degenerate tap", tiny_tap, BranchSusceptanceFormula::tap_adjusted_reactance, "BUILD.BRANCH.DEGENERATE_TAP",
       nullptr},
      {"not a number", line(1, 2, 0, k_sensitivity_nan), BranchSusceptanceFormula::reactance_only, "BUILD.BRANCH.NOT_A_NUMBER",
       "branch row 2 has a non-finite susceptance (r or x is NaN or Inf, or the four terminal admittances overflow)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The branch under test stands third, after one out of service, and the messages call it 2:
    // the branch out of service is counted too.
    tx::BalancedNetwork network = network_with(2, {line(1, 2, 0, 0.5), dead, c.branch});
    SensitivityOptions options;
    options.formula = c.formula;
    const MatrixError error = failure(network, options);
    EXPECT_EQ(matrix_error_entry(error).code, c.code);
    if (c.message) {
      EXPECT_EQ(matrix_error_message(error), c.message);
    }
  }
  // The tiny tap is only a fault where the formula divides by it; a tap of 0 counts as 1.
  EXPECT_TRUE(build_sensitivities(view_of(network_with(2, {tiny_tap})), {}).ok());
  tx::Branch zero_tap = line(1, 2, 0, 0.5);
  tx::Branch unit_tap = zero_tap;
  unit_tap.tap = 1.0;
  SensitivityOptions tap_adjusted;
  tap_adjusted.formula = BranchSusceptanceFormula::tap_adjusted_reactance;
  EXPECT_EQ(dense_of(solve(network_with(2, {zero_tap}), tap_adjusted).ptdf),
            dense_of(solve(network_with(2, {unit_tap}), tap_adjusted).ptdf));
}

TEST(Sensitivities, ParallelBranchesCarryTheOutagedFlow) {
  for (const bool reversed : {false, true}) {
    const tx::BalancedNetwork network =
        network_with(2, {line(1, 2, 0, 1.0), reversed ? line(2, 1, 0, 1.0) : line(1, 2, 0, 1.0)});
    for (SensitivitySolver solver : k_both) {
      const Dense lodf = dense_of(solve(network, with_solver(solver)).lodf);
      // Each line carries 0.5 of a unit sent from bus 1 to bus 2, and its twin takes that over
      // whole: 0.5 / (1 - 0.5) = 1. Written the other way round, the twin counts the same flow
      // with the opposite sign, so the factor is -1.
      const double carried = reversed ? -1.0 : 1.0;
      testing::expect_dense_near(lodf, {{-1, carried}, {carried, -1}}, 1e-14);
    }
  }
}

TEST(Sensitivities, SeriesSusceptanceOfAPureResistance) {
  // x = 0, r != 0: b = 0, the island's only link adds nothing to B.
  const tx::BalancedNetwork network = network_with(2, {line(1, 2, 0.1, 0.0)});
  // The branch still joins bus 2 to the reference, so the grounding check passes and the trouble
  // shows only in the solve, where the 1 x 1 matrix is [0].
  const MatrixError dense = failure(network, with_solver(SensitivitySolver::dense));
  EXPECT_EQ(matrix_error_entry(dense).code, "BUILD.SENSITIVITY.SINGULAR");
  EXPECT_EQ(matrix_error_message(dense),
            "DC sensitivity solve failed: the reference-grounded Laplacian is singular even though every component "
            "is grounded");
  // The sparse solver objects to the susceptance itself, so the same network gives another code.
  const MatrixError sparse = failure(network, with_solver(SensitivitySolver::sparse));
  EXPECT_EQ(matrix_error_entry(sparse).code, "BUILD.SENSITIVITY.INVALID_OPTION");
  EXPECT_EQ(matrix_error_message(sparse),
            "invalid DC sensitivity option: the sparse sensitivity solver requires positive finite branch "
            "susceptances; branch 0 has 0; use solver=dense for nonsingular indefinite cases");
}

TEST(Sensitivities, IndefiniteGroundedMatrixOnTheDensePathOnly) {
  // A series capacitor makes B_g indefinite but nonsingular: the Cholesky pivot fails and the
  // pivoted elimination takes over. X = inv([[-2, 4], [4, -3]]) = [[0.3, 0.4], [0.4, 0.2]].
  tx::BalancedNetwork network =
      network_with(3, {line(1, 2, 0, 0.5), line(9, 9, 0, 1), line(2, 3, 0, -0.25), line(1, 3, 0, 1.0)});
  tx::buses_mut(network).push_back(tx::fixtures::bus(9, tx::BusKind::ref));
  const Sensitivities s = solve(network, with_solver(SensitivitySolver::dense));
  // The three rows have susceptances 2, -4 and 1. The column of bus 3 is then 2 * (0 - 0.4) =
  // -0.8, -4 * (0.4 - 0.2) = -0.8 and 1 * (0 - 0.2) = -0.2. Bus 9 is a reference with nothing but
  // a loop, so its column is empty.
  testing::expect_dense_near(dense_of(s.ptdf), {{0, -0.6, -0.8, 0}, {0, 0.4, -0.8, 0}, {0, -0.4, -0.2, 0}}, 1e-15);
  // The number in this message counts matrix rows, not places in the branch list: the capacitor
  // stands third in the list, but the loop at bus 9 has no row, which makes it branch 1.
  const MatrixError sparse = failure(network, with_solver(SensitivitySolver::sparse));
  EXPECT_EQ(matrix_error_message(sparse),
            "invalid DC sensitivity option: the sparse sensitivity solver requires positive finite branch "
            "susceptances; branch 1 has -4; use solver=dense for nonsingular indefinite cases");
}

TEST(Sensitivities, DropToleranceRule) {
  const tx::BalancedNetwork network = network_with(3, {line(1, 2, 0, 0.5), line(2, 3, 0, 0.5), line(3, 1, 0, 0.5)});
  struct Case {
    double tolerance;
    const char* message;
  };
  const Case refused[] = {
      {k_sensitivity_nan, "invalid DC sensitivity option: drop_tolerance must be finite and nonnegative, got NaN"},
      {k_sensitivity_inf, "invalid DC sensitivity option: drop_tolerance must be finite and nonnegative, got inf"},
      {-0.001, "invalid DC sensitivity option: drop_tolerance must be finite and nonnegative, got -0.001"},
  };
  for (const Case& c : refused) {
    SensitivityOptions options;
    options.drop_tolerance = c.tolerance;
    // The option is checked before anything else, even the grounding.
    tx::BalancedNetwork ungrounded = network;
    set_kind(ungrounded, 0, tx::BusKind::pq);
    const MatrixError error = failure(ungrounded, options);
    EXPECT_EQ(matrix_error_entry(error).code, "BUILD.SENSITIVITY.INVALID_OPTION");
    EXPECT_EQ(matrix_error_message(error), c.message);
  }
  for (SensitivitySolver solver : k_both) {
    SensitivityOptions options = with_solver(solver);
    // -0.0 has to pass as zero, so the option must be tested by value and not by sign bit. The 6
    // entries are three branches by the two buses that aren't references.
    for (double tolerance : {0.0, -0.0}) {
      options.drop_tolerance = tolerance;
      EXPECT_EQ(entries_of(solve(network, options).ptdf), 6u);
    }
    options.drop_tolerance = 1.5;  // above every PTDF and LODF entry of the triangle
    const Sensitivities s = solve(network, options);
    EXPECT_EQ(entries_of(s.ptdf), 0u);
    // Off the diagonal the triangle's LODF entries have magnitude 1 and are dropped. The diagonal
    // has magnitude 1 too, yet stays: the tolerance must not be applied to it.
    EXPECT_EQ(dense_of(s.lodf), (Dense{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}));
  }
}

TEST(Sensitivities, AutomaticPathByGroundedDimension) {
  // One bus is the reference, so 513 buses leave a dimension of 512, the last that goes dense by
  // default, and 514 leave 513.
  for (const std::uint64_t buses : {std::uint64_t{513}, std::uint64_t{514}}) {
    std::vector<tx::Branch> chain;
    for (std::uint64_t id = 1; id < buses; ++id) chain.push_back(line(id, id + 1, 0, 0.1));
    const Sensitivities s = solve(network_with(buses, chain));
    EXPECT_EQ(s.report.path, buses == 513 ? SensitivityPath::dense : SensitivityPath::sparse) << buses;
  }
  SensitivityOptions options;
  EXPECT_TRUE(selects_dense_path(options, 512, 600, 700));
  EXPECT_FALSE(selects_dense_path(options, 513, 600, 700));
  EXPECT_FALSE(selects_dense_path(options, 100, 100'000, 100'000));  // workspace above 2^31 bytes
  // Naming a solver overrides both the dimension limit and the byte limit.
  EXPECT_TRUE(selects_dense_path(with_solver(SensitivitySolver::dense), 100'000, 100'000, 100'000));
  EXPECT_FALSE(selects_dense_path(with_solver(SensitivitySolver::sparse), 1, 1, 1));
  EXPECT_EQ(dense_workspace_bytes(2, 3, 4), 16u * 4 + 8u * 12 + 8u * 16);
  // The square of 2^32 doesn't fit in 64 bits. Wrapped, the sum would come to 16 bytes and pass
  // for a tiny workspace, so the result has to stick at the maximum.
  EXPECT_EQ(dense_workspace_bytes(std::uint64_t{1} << 32, 1, 1), std::numeric_limits<std::uint64_t>::max());
}

TEST(Sensitivities, StarBusesAndBranchesJoinTheAxes) {
  tx::BalancedNetwork network = network_with(3, {line(1, 2, 0, 0.1)});
  tx::Transformer3W transformer = tx::fixtures::transformer(1, 2, 3);
  transformer.z = {tx::Impedance{0.0, 0.3, 100}, tx::Impedance{0.0, 0.4, 100}, tx::Impedance{0.0, 0.5, 100}};
  tx::transformers_3w_mut(network).push_back(transformer);
  const Sensitivities s = solve(network);
  // The rows are one line and three star branches, the columns three buses and the star bus. The
  // entry checked below is 1 whatever the impedances, as bus 3 has no second way out.
  EXPECT_EQ(rows_of(s.ptdf), 4u);
  EXPECT_EQ(cols_of(s.ptdf), 4u);
  // Bus 3 hangs on the star bus alone: an injection there flows out over its star branch, from bus 3
  // to the star bus.
  EXPECT_NEAR(dense_of(s.ptdf)[3][2], 1.0, 1e-12);
}

TEST(Sensitivities, SolverAndFormulaTokens) {
  EXPECT_EQ(parse_sensitivity_solver("auto"), SensitivitySolver::automatic);
  EXPECT_EQ(parse_sensitivity_solver("sparse"), SensitivitySolver::sparse);
  // Tokens match exactly: case isn't folded and, as the last check shows, a trailing space isn't
  // trimmed.
  EXPECT_FALSE(parse_sensitivity_solver("Dense").has_value());
  EXPECT_EQ(parse_branch_susceptance_formula("reactance_only"), BranchSusceptanceFormula::reactance_only);
  EXPECT_FALSE(parse_branch_susceptance_formula("Reactance_only").has_value());
  EXPECT_FALSE(parse_branch_susceptance_formula("reactance_only ").has_value());
}

}  // namespace
}  // namespace kelvane::matrix
