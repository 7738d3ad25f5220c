// The weighted bus Laplacian of a set of branch rows, its reference-grounded form, and the bridge
// rows of the branch graph: the model both sensitivity solvers share.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "matrix/matrix/triplet.h"

namespace kelvane::matrix {

// The bus axis split by the reference buses: every non-reference bus has a reduced index (its
// position less the number of reference buses before it), in ascending bus order.
struct GroundedAxis {
  static constexpr std::uint64_t k_reference = std::numeric_limits<std::uint64_t>::max();

  std::vector<std::uint64_t> reduced;               // per bus position: its reduced index, or k_reference
  std::vector<std::uint64_t> non_reference_buses;  // per reduced index: the bus position

  std::uint64_t dimension() const noexcept { return non_reference_buses.size(); }
};

// `references` ascending and distinct, each below `bus_count`.
GroundedAxis grounded_axis(std::uint64_t bus_count, std::span<const std::uint64_t> references);

// B = A' diag(b) A from the bus-by-row incidence A' (+1 at the from bus, -1 at the to bus of each
// row) and the row weights b, by sparse products; diag(b) is accumulated, so a zero weight adds
// nothing.
CsrMatrix weighted_laplacian_of(const CsrMatrix& incidence_transpose, std::span<const double> weights);

// B with the rows and columns of the reference buses removed, renumbered by reduced index (exact
// zero sums dropped).
CsrMatrix ground_bus_matrix(const CsrMatrix& bus_matrix, const GroundedAxis& axis);

// Per row, whether it is a bridge of the multigraph whose edges are the rows (from[k], to[k]) over
// `bus_count` buses: removing it splits its island. Parallel rows are never bridges. The search is
// iterative (Tarjan's low-link rule, the entering edge itself excluded), so its depth is not bound
// by the call stack.
std::vector<bool> find_bridge_branches(std::uint64_t bus_count, std::span<const std::uint64_t> from,
                                       std::span<const std::uint64_t> to);

}  // namespace kelvane::matrix
