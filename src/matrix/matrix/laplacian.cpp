// Weighted Laplacian, its grounded form and the bridge search.
#include "matrix/matrix/laplacian.h"

#include <algorithm>

namespace kelvane::matrix {

// Builds the matrices of a weighted bus graph and finds the rows whose loss would split it.
// `grounded_axis` numbers the buses that stay, and `ground_bus_matrix` uses that numbering to cut
// the reference buses out of a matrix such as the one `weighted_laplacian_of` returns, so the axis
// must cover the rows and columns of that matrix. `find_bridge_branches` works alone from the
// endpoint lists. The references are matched in one forward pass, which is why they must ascend: 4
// buses with reference 1 give the reduced indices 0, `k_reference`, 1, 2.
GroundedAxis grounded_axis(std::uint64_t bus_count, std::span<const std::uint64_t> references) {
  GroundedAxis axis;
  axis.reduced.assign(bus_count, GroundedAxis::k_reference);
  // The minimum keeps the unsigned subtraction from wrapping when there are more references than
  // buses.
  axis.non_reference_buses.reserve(bus_count - std::min<std::uint64_t>(bus_count, references.size()));
  std::size_t next_reference = 0;
  for (std::uint64_t bus = 0; bus < bus_count; ++bus) {
    if (next_reference < references.size() && references[next_reference] == bus) {
      ++next_reference;
      continue;
    }
    axis.reduced[bus] = axis.non_reference_buses.size();
    axis.non_reference_buses.push_back(bus);
  }
  return axis;
}

CsrMatrix weighted_laplacian_of(const CsrMatrix& incidence_transpose, std::span<const double> weights) {
  const std::uint64_t rows = incidence_transpose.cols;
  CooAccumulator diagonal(rows, rows, rows);
  for (std::uint64_t k = 0; k < rows; ++k) diagonal.add(k, k, weights[k]);
  const CsrMatrix incidence = transpose(incidence_transpose);
  return multiply(incidence_transpose, multiply(std::move(diagonal).into_csr(), incidence));
}

CsrMatrix ground_bus_matrix(const CsrMatrix& bus_matrix, const GroundedAxis& axis) {
  const std::uint64_t n = axis.dimension();
  CooAccumulator grounded(n, n, bus_matrix.entry_count());
  for (std::uint64_t row = 0; row < bus_matrix.rows; ++row) {
    const std::uint64_t reduced_row = axis.reduced[row];
    if (reduced_row == GroundedAxis::k_reference) continue;
    for (std::uint64_t p = bus_matrix.row_offsets[row]; p < bus_matrix.row_offsets[row + 1]; ++p) {
      const std::uint64_t reduced_col = axis.reduced[bus_matrix.col_indices[p]];
      if (reduced_col == GroundedAxis::k_reference) continue;
      grounded.add(reduced_row, reduced_col, bus_matrix.values[p]);
    }
  }
  return std::move(grounded).into_csr();
}

std::vector<bool> find_bridge_branches(std::uint64_t bus_count, std::span<const std::uint64_t> from,
                                       std::span<const std::uint64_t> to) {
  const std::size_t edges = from.size();
  std::vector<bool> bridge(edges, false);

  // Incident edges per bus, in edge order.
  std::vector<std::uint64_t> offsets(bus_count + 1, 0);
  // Counts go one place up so that the running sum turns them into start positions: rows 0-1 and
  // 1-2 give 0, 1, 2, 1 and then 0, 1, 3, 4.
  for (std::size_t e = 0; e < edges; ++e) {
    ++offsets[from[e] + 1];
    ++offsets[to[e] + 1];
  }
  for (std::uint64_t bus = 0; bus < bus_count; ++bus) offsets[bus + 1] += offsets[bus];
  std::vector<std::uint64_t> incident(offsets.back());
  {
    std::vector<std::uint64_t> cursor(offsets.begin(), offsets.end() - 1);
    for (std::size_t e = 0; e < edges; ++e) {
      incident[cursor[from[e]]++] = e;
      incident[cursor[to[e]]++] = e;
    }
  }

  constexpr std::uint64_t k_unvisited = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t k_no_edge = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> discovery(bus_count, k_unvisited);
  std::vector<std::uint64_t> low(bus_count, 0);
  struct Frame {
    std::uint64_t bus;
    std::uint64_t entered_by;  // the edge the search came in by
    std::uint64_t next;        // the next position in `incident` to follow
  };
  std::vector<Frame> stack;
  std::uint64_t clock = 0;
  for (std::uint64_t start = 0; start < bus_count; ++start) {
    if (discovery[start] != k_unvisited) continue;
    discovery[start] = low[start] = clock++;
    stack.push_back(Frame{start, k_no_edge, offsets[start]});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const std::uint64_t bus = frame.bus;
      if (frame.next < offsets[bus + 1]) {
        const std::uint64_t edge = incident[frame.next++];
        // The edge is compared, not the bus it leads to, so a parallel row still reaches the
        // parent and lowers `low`.
        if (edge == frame.entered_by) continue;
        const std::uint64_t other = from[edge] == bus ? to[edge] : from[edge];
        if (discovery[other] == k_unvisited) {
          discovery[other] = low[other] = clock++;
          // The push may move the stack's storage and leave `frame` dangling, so nothing reads it
          // before the next pass fetches the top again.
          stack.push_back(Frame{other, edge, offsets[other]});
        } else {
          low[bus] = std::min(low[bus], discovery[other]);
        }
        continue;
      }
      const std::uint64_t entered_by = frame.entered_by;
      stack.pop_back();
      if (entered_by == k_no_edge) continue;
      const std::uint64_t parent = stack.back().bus;
      low[parent] = std::min(low[parent], low[bus]);
      // The subtree under `bus` has no other edge to the parent or to an earlier bus. Two buses
      // joined by one row end with discovery 0 and low 1, a bridge; a second row brings low to 0.
      if (discovery[parent] < low[bus]) bridge[entered_by] = true;
    }
  }
  return bridge;
}

}  // namespace kelvane::matrix
