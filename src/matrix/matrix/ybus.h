// The bus admittance matrix in two real parts, the matrices derived from it (fast-decoupled B' and
// B'', the linear AC power-flow matrix), the bus adjacency matrix and the analysis identities of
// their axes.
//
// Every builder reads an indexed view (the network after three-winding transformers are expanded
// into stars, with that network's index): the bus axis is the view's `buses` order. Nothing of the
// view is changed. Failures are `Transmission` errors carrying the `CaseError` of the first
// failing check, in branch order.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "matrix/matrix/matrix_error.h"
#include "matrix/matrix/triplet.h"
#include "tx/indexed/index_core.h"

namespace kelvane::matrix {

struct YbusOptions {
  bool drop_series_resistance = false;  // r read as 0
  bool drop_line_charging = false;      // neither `b` nor `charging` contributes
  bool unit_taps = false;               // the tap read as 1 (and not checked)
  bool zero_shifts = false;             // the phase shift read as 0
  bool skip_bus_shunts = false;         // bus shunts not added
  bool skip_zero_impedance = false;     // a zero-impedance branch left out instead of refused
};

// The contributions of one branch to Y at (from, from), (from, to), (to, from) and (to, to).
struct BranchAdmittance {
  std::complex<double> yff;
  std::complex<double> yft;
  std::complex<double> ytf;
  std::complex<double> ytt;
};

// The pi model of one branch with the tap and the phase shift on the from side. `shift` is the
// angle in radians, already zeroed by the caller under `zero_shifts`; `row` (the branch's position)
// only labels errors. Nothing when the branch has a zero impedance and `skip_zero_impedance` is
// set. Fails with ZeroImpedance (|r + jx| below 2^-511), NonFiniteSusceptance (|r + jx| or a
// result not finite) or DegenerateTap (the tap, 0 read as 1, not finite or below 2^-511).
MatrixResult<std::optional<BranchAdmittance>> branch_admittance(const tx::Branch& branch, const YbusOptions& options,
                                                                 double shift, std::uint64_t row);

// G = Re(Y) and B = Im(Y), both n x n for the n buses of the view.
struct YbusParts {
  CsrMatrix g;
  CsrMatrix b;
};

// Branches in table order, then bus shunts (divided by `base_mva` unless the network is
// normalized). Fails first with InvalidBaseMva when `base_mva` is not positive and finite, then
// with UnknownBus for a branch end the index lacks, then as `branch_admittance`.
MatrixResult<YbusParts> build_ybus_parts(const tx::IndexedView& view, const YbusOptions& options);

enum class FastDecoupledScheme : std::uint8_t { bx, xb };

// B' = -Im(Y) without line charging, taps and bus shunts (phase shifts kept), the series
// resistance dropped under XB.
MatrixResult<CsrMatrix> build_bprime(const tx::IndexedView& view, FastDecoupledScheme scheme,
                                     bool skip_zero_impedance);
// B'' = -Im(Y) without phase shifts (charging, taps and bus shunts kept), the series resistance
// dropped under BX.
MatrixResult<CsrMatrix> build_bdoubleprime(const tx::IndexedView& view, FastDecoupledScheme scheme,
                                           bool skip_zero_impedance);
// [[G, -B], [-B, -G]], 2n x 2n: rows and columns n..2n-1 are the buses again.
MatrixResult<CsrMatrix> build_lacpf_matrix(const tx::IndexedView& view, bool include_taps, bool include_shifts,
                                           bool skip_zero_impedance);
// 1.0 at (p, q) and (q, p) for every pair of distinct buses joined by an in-service branch; fails
// only with UnknownBus.
MatrixResult<CsrMatrix> build_adjacency(const tx::IndexedView& view);

// The identities of the matrix axes.
struct MatrixIndexMap {
  std::vector<std::uint64_t> bus_ids;             // every bus of the view, in table order
  std::vector<std::string> branch_ids;            // in-service branches between two different buses
  std::vector<std::uint64_t> skipped_branch_rows;  // in-service zero-impedance rows, when skipping
  std::vector<tx::BusMerge> merged_buses;          // buses closed switches merged into others
  std::vector<tx::BusSplit> split_buses;           // buses open substation switches parted from others
};

// The branch label of the matrix and DC operator axes: the branch's uid, else "branches:{row}".
std::string branch_label(const tx::Branch& branch, std::uint64_t row);

// Out-of-service branches are passed over. Only when `skip_zero_impedance` is set is the impedance
// looked at: hypot(r', x) with r' = 0 under `zero_resistance`; below 2^-511 the row is skipped, not
// finite it fails with NonFiniteSusceptance. Then a branch from a bus to itself is passed over.
MatrixResult<MatrixIndexMap> build_matrix_index_map(const tx::IndexedView& view, bool zero_resistance,
                                                    bool skip_zero_impedance);

}  // namespace kelvane::matrix
