// Bus admittance parts, B', B'', the linear AC power-flow matrix, adjacency and the index map.
#include "matrix/matrix/ybus.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/validation/text.h"
#include "matrix/matrix/branch_susceptance.h"

namespace kelvane::matrix {
namespace {

// Turns the in-service branches and the bus shunts of an indexed view into sparse matrices on the
// bus axis. branch_admittance reduces one branch to four complex numbers, build_ybus_parts sums
// them into separate real and imaginary accumulators, and B', B'' and the linear AC matrix are
// that assembly under other option flags, followed by a sign flip or a block layout. The adjacency
// matrix and the index map walk the branch table themselves but count rows the same way, so row
// numbers in errors and labels agree. A failed check ends the build and is returned as a
// CaseError.
constexpr double k_degrees_to_radians = 0.017453292519943295;

using tx::CaseError;

bool is_normalized(const tx::BalancedNetworkTables& tables) noexcept {
  return tables.source_format == tx::SourceFormat::normalized;
}

bool all_finite(const BranchAdmittance& y) noexcept {
  for (const std::complex<double>& value : {y.yff, y.yft, y.ytf, y.ytt}) {
    if (!std::isfinite(value.real()) || !std::isfinite(value.imag())) return false;
  }
  return true;
}

// The positions of a branch's two ends, or UnknownBus for the first one the index lacks.
tx::CaseResult<std::pair<std::uint64_t, std::uint64_t>> branch_ends(const tx::IndexCore& index, const tx::Branch& branch,
                                                                   std::uint64_t row) {
  // The from end is looked up first, so a branch with two unknown ends reports its from bus.
  const auto from = index.position_of(branch.from);
  if (!from) return CaseError{CaseError::UnknownBus{branch.from, row}};
  const auto to = index.position_of(branch.to);
  if (!to) return CaseError{CaseError::UnknownBus{branch.to, row}};
  return std::pair{*from, *to};
}

}  // namespace

MatrixResult<std::optional<BranchAdmittance>> branch_admittance(const tx::Branch& branch, const YbusOptions& options,
                                                                 double shift, std::uint64_t row) {
  const double r = options.drop_series_resistance ? 0.0 : branch.r;
  const double x = branch.x;
  const double magnitude = impedance_magnitude(r, x);
  // The magnitude uses r after the option is applied: a branch with r = 0.01 and x = 0 counts as
  // zero impedance once resistance is dropped. A NaN magnitude fails this comparison and is caught
  // by the finite check below.
  if (magnitude < k_zero_impedance_threshold) {
    if (options.skip_zero_impedance) return std::optional<BranchAdmittance>{};
    return CaseError{CaseError::ZeroImpedance{row}};
  }
  if (!std::isfinite(magnitude)) return CaseError{CaseError::NonFiniteSusceptance{row}};

  double gs = 0.0;
  double bs = 0.0;
  const double denominator = r * r + x * x;
  if (std::isfinite(denominator)) {
    gs = r / denominator;
    bs = -x / denominator;
  } else {
    // The squares can overflow although the magnitude is finite, for example at x = 1e200.
    // Dividing by the larger part first avoids that and gives the same result: r = 3, x = 4 has s
    // = 4, rs = 0.75, xs = 1, scaled = 6.25, so gs = 0.12 and bs = -0.16, equal to 3/25 and -4/25.
    const double s = std::max(std::fabs(r), std::fabs(x));
    const double rs = r / s;
    const double xs = x / s;
    const double scaled = (rs * rs + xs * xs) * s;
    gs = rs / scaled;
    bs = -xs / scaled;
  }

  std::complex<double> y_fr{0.0, 0.0};
  std::complex<double> y_to{0.0, 0.0};
  if (!options.drop_line_charging) {
    // Explicit per-end charging replaces `b` entirely; the two are never added together.
    if (branch.charging) {
      y_fr = {branch.charging->g_fr, branch.charging->b_fr};
      y_to = {branch.charging->g_to, branch.charging->b_to};
    } else {
      // The total is split evenly, so b = 0.04 puts 0.02 at each end.
      y_fr = y_to = {0.0, branch.b / 2.0};
    }
  }

  double m = 1.0;
  if (!options.unit_taps) {
    m = effective_tap(branch.tap);
    // This has to come before the divisions by the squared tap below, which would blow up for a
    // vanishing tap.
    if (is_degenerate_tap(m)) return CaseError{CaseError::DegenerateTap{row, m}};
  }

  // a + js is the complex tap t, and q is its squared magnitude. yft is -ys / conj(t) and ytf is
  // -ys / t, so a nonzero shift makes them differ. With r = 0, x = 0.1, tap 0.5, no shift and no
  // charging: bs = -10, yff = -40j, yft = ytf = 20j and ytt = -10j.
  const double a = m * std::cos(shift);
  const double s = m * std::sin(shift);
  const double q = a * a + s * s;
  const double mm = m * m;
  BranchAdmittance y;
  y.yff = {(gs + y_fr.real()) / mm, (bs + y_fr.imag()) / mm};
  y.yft = {(-(gs * a) + bs * s) / q, (-(bs * a) - gs * s) / q};
  y.ytf = {(-(gs * a) - bs * s) / q, (-(bs * a) + gs * s) / q};
  y.ytt = {gs + y_to.real(), bs + y_to.imag()};
  // Finite inputs can still overflow in the divisions above, so the results are checked as well.
  if (!all_finite(y)) return CaseError{CaseError::NonFiniteSusceptance{row}};
  return std::optional<BranchAdmittance>{y};
}

MatrixResult<YbusParts> build_ybus_parts(const tx::IndexedView& view, const YbusOptions& options) {
  const tx::BalancedNetworkTables& tables = view.tables();
  const tx::IndexCore& index = view.index();
  const double base = tables.base_mva;
  // Written as a negated comparison so that NaN is refused too. The check runs even when no shunt
  // will be divided by the base.
  if (!(base > 0.0) || !std::isfinite(base)) return CaseError{CaseError::InvalidBaseMva{base}};

  const std::uint64_t n = tables.buses.size();
  // An upper bound on distinct positions: one diagonal per bus and at most four positions per
  // branch, so 3 buses and 2 branches give 11.
  const std::size_t capacity = n + 4 * tables.branches.size();
  CooAccumulator g(n, n, capacity);
  CooAccumulator b(n, n, capacity);
  const bool normalized = is_normalized(tables);

  std::uint64_t row = 0;
  for (const tx::Branch& branch : tables.branches) {
    // Counted before the service check, so the number is the row in the branch table and not a
    // count of in-service branches.
    const std::uint64_t position = row++;
    if (!branch.in_service) continue;
    auto ends = branch_ends(index, branch, position);
    if (!ends.ok()) return std::move(ends).error();
    const auto [f, t] = ends.value();
    const double shift = options.zero_shifts ? 0.0 : (normalized ? branch.shift : branch.shift * k_degrees_to_radians);
    auto admittance = branch_admittance(branch, options, shift, position);
    if (!admittance.ok()) return std::move(admittance).error();
    // An empty result is a skipped zero-impedance branch. Its ends were already looked up, so an
    // unknown bus still fails.
    if (!admittance.value()) continue;
    const BranchAdmittance& y = *admittance.value();
    // All four contributions fall on one diagonal position. Without charging, at unit tap and zero
    // shift, they cancel: with x = 0.1 the imaginary parts are -10 - 10 + 10 + 10 = 0.
    if (f == t) {
      g.add(f, f, y.yff.real() + y.ytt.real() + y.yft.real() + y.ytf.real());
      b.add(f, f, y.yff.imag() + y.ytt.imag() + y.yft.imag() + y.ytf.imag());
      continue;
    }
    // The accumulator ignores exact zeros, so a lossless branch leaves no entry in G while it does
    // in B. The two matrices need not share a sparsity pattern.
    g.add(f, f, y.yff.real());
    b.add(f, f, y.yff.imag());
    g.add(t, t, y.ytt.real());
    b.add(t, t, y.ytt.imag());
    g.add(f, t, y.yft.real());
    b.add(f, t, y.yft.imag());
    g.add(t, f, y.ytf.real());
    b.add(t, f, y.ytf.imag());
  }

  if (!options.skip_bus_shunts) {
    const double divisor = normalized ? 1.0 : base;
    for (std::uint64_t i = 0; i < n; ++i) {
      g.add(i, i, index.shunt_g[i] / divisor);
      b.add(i, i, index.shunt_b[i] / divisor);
    }
  }
  return YbusParts{std::move(g).into_csr(), std::move(b).into_csr()};
}

MatrixResult<CsrMatrix> build_bprime(const tx::IndexedView& view, FastDecoupledScheme scheme,
                                     bool skip_zero_impedance) {
  YbusOptions options;
  // Dropping r changes the susceptance itself: r = 3, x = 4 gives bs = -0.16, but -0.25 with r
  // read as 0. When r is kept, a phase shift makes the off-diagonal entries of B' unequal.
  options.drop_series_resistance = scheme == FastDecoupledScheme::xb;
  options.drop_line_charging = true;
  options.unit_taps = true;
  options.skip_bus_shunts = true;
  options.skip_zero_impedance = skip_zero_impedance;
  auto parts = build_ybus_parts(view, options);
  if (!parts.ok()) return std::move(parts).error();
  return negated(std::move(parts).value().b);
}

MatrixResult<CsrMatrix> build_bdoubleprime(const tx::IndexedView& view, FastDecoupledScheme scheme,
                                           bool skip_zero_impedance) {
  YbusOptions options;
  // The opposite scheme to build_bprime, so for a given scheme exactly one of the two matrices
  // ignores resistance.
  options.drop_series_resistance = scheme == FastDecoupledScheme::bx;
  options.zero_shifts = true;
  options.skip_zero_impedance = skip_zero_impedance;
  auto parts = build_ybus_parts(view, options);
  if (!parts.ok()) return std::move(parts).error();
  return negated(std::move(parts).value().b);
}

MatrixResult<CsrMatrix> build_lacpf_matrix(const tx::IndexedView& view, bool include_taps, bool include_shifts,
                                           bool skip_zero_impedance) {
  YbusOptions options;
  options.unit_taps = !include_taps;
  options.zero_shifts = !include_shifts;
  options.skip_zero_impedance = skip_zero_impedance;
  auto built = build_ybus_parts(view, options);
  if (!built.ok()) return std::move(built).error();
  const YbusParts& parts = built.value();
  const std::uint64_t n = parts.g.rows;

  // Every position is reached once, and each row's blocks come in ascending column order, so the
  // rows are written directly.
  CsrMatrix out = empty_csr(2 * n, 2 * n);
  // G and B each appear in two blocks, so this is the exact final count.
  const std::size_t entries = 2 * (parts.g.entry_count() + parts.b.entry_count());
  out.col_indices.reserve(entries);
  out.values.reserve(entries);
  const auto append_row = [&out](const CsrMatrix& part, std::uint64_t row, std::uint64_t col_offset, double sign) {
    for (std::uint64_t p = part.row_offsets[row]; p < part.row_offsets[row + 1]; ++p) {
      out.col_indices.push_back(col_offset + part.col_indices[p]);
      out.values.push_back(sign < 0 ? -part.values[p] : part.values[p]);
    }
  };
  for (std::uint64_t i = 0; i < n; ++i) {
    // G takes columns 0..n-1 and B columns n..2n-1; appending them in this order keeps the columns
    // of the row ascending.
    append_row(parts.g, i, 0, 1.0);
    append_row(parts.b, i, n, -1.0);
    out.row_offsets[i + 1] = out.col_indices.size();
  }
  // Must follow the first loop, because each row offset is the running number of entries written
  // so far.
  for (std::uint64_t i = 0; i < n; ++i) {
    append_row(parts.b, i, 0, -1.0);
    append_row(parts.g, i, n, -1.0);
    out.row_offsets[n + i + 1] = out.col_indices.size();
  }
  return out;
}

MatrixResult<CsrMatrix> build_adjacency(const tx::IndexedView& view) {
  const tx::BalancedNetworkTables& tables = view.tables();
  const std::uint64_t n = tables.buses.size();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  std::uint64_t row = 0;
  for (const tx::Branch& branch : tables.branches) {
    const std::uint64_t position = row++;
    if (!branch.in_service) continue;
    auto ends = branch_ends(view.index(), branch, position);
    if (!ends.ok()) return std::move(ends).error();
    const auto [f, t] = ends.value();
    // A self-loop would add 1.0 twice to the same diagonal position.
    if (f == t) continue;
    // Ordering the ends makes 1-3 and 3-1 the same pair. If both survived, the accumulator would
    // sum them to 2.0.
    pairs.emplace_back(std::min(f, t), std::max(f, t));
  }
  // Sorting drops parallel branches, so each connected pair is added once.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  CooAccumulator adjacency(n, n, 2 * pairs.size());
  for (const auto& [p, q] : pairs) {
    adjacency.add(p, q, 1.0);
    adjacency.add(q, p, 1.0);
  }
  return std::move(adjacency).into_csr();
}

std::string branch_label(const tx::Branch& branch, std::uint64_t row) {
  if (branch.uid) return *branch.uid;
  return core::str_cat("branches:", row);
}

MatrixResult<MatrixIndexMap> build_matrix_index_map(const tx::IndexedView& view, bool zero_resistance,
                                                    bool skip_zero_impedance) {
  const tx::BalancedNetworkTables& tables = view.tables();
  MatrixIndexMap map;
  map.bus_ids.reserve(tables.buses.size());
  for (const tx::Bus& bus : tables.buses) map.bus_ids.push_back(bus.id);
  map.merged_buses = view.merged_buses();
  map.split_buses = view.split_buses();
  std::uint64_t row = 0;
  for (const tx::Branch& branch : tables.branches) {
    const std::uint64_t position = row++;
    if (!branch.in_service) continue;
    if (skip_zero_impedance) {
      // The same test as in branch_admittance. `zero_resistance` has to match the resistance
      // option the matrix was built with, or the skipped rows listed here will differ from those
      // left out there.
      const double magnitude = impedance_magnitude(zero_resistance ? 0.0 : branch.r, branch.x);
      // Tested before the self-loop check, so a zero-impedance branch from a bus to itself is
      // still listed as skipped.
      if (magnitude < k_zero_impedance_threshold) {
        map.skipped_branch_rows.push_back(position);
        continue;
      }
      if (!std::isfinite(magnitude)) return CaseError{CaseError::NonFiniteSusceptance{position}};
    }
    // Compares the stored bus ids without consulting the index, so an unknown bus is not reported
    // here.
    if (branch.from == branch.to) continue;
    map.branch_ids.push_back(branch_label(branch, position));
  }
  return map;
}

}  // namespace kelvane::matrix
