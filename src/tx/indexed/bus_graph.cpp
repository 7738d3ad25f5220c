/*
 * Reduces an indexed view to bus positions joined by branches and answers island questions on them
 * with a union-find. The functions that treat positions as nodes first call `node_count_of` and
 * return its error unchanged, then take their edges from `for_each_edge`, the one place that
 * decides which branches give an edge. Some collect the edges in a `BusGraph`; others unite them
 * while walking and hold no list. Results are not cached, so a second question walks the tables
 * again. Reference-bus positions follow the same bus order and so index the same arrays.
 */
#include "tx/indexed/bus_graph.h"

#include <algorithm>
#include <limits>

#include "core/validation/text.h"
#include "tx/indexed/union_find.h"

namespace kelvane::tx {
namespace {

// The largest 32-bit value is reserved, so at most this many nodes.
constexpr std::uint64_t k_max_nodes = std::numeric_limits<std::uint32_t>::max();

// The size is checked before it is narrowed: a larger count would wrap to a small one, and the
// arrays sized from it would be too short for the positions `for_each_edge` hands out.
CaseResult<std::uint32_t> node_count_of(const IndexedView& view) {
  const std::uint64_t buses = view.tables().buses.size();
  if (buses > k_max_nodes) {
    return CaseError{CaseError::FormatRead{
        "network", core::str_cat("the bus graph holds at most ", k_max_nodes, " buses, the network has ", buses)}};
  }
  return static_cast<std::uint32_t>(buses);
}

// Calls `visit(from, to, branch position)` for each branch that gives an edge.
template <class Visit>
void for_each_edge(const IndexedView& view, Visit visit) {
  const IndexCore& index = view.index();
  if (index.bus_positions.empty()) return;
  std::uint64_t position = 0;
  for (const Branch& branch : view.tables().branches) {
    // The counter moves on before the filters below, so skipped branches are counted too. With
    // branch 0 out of service and branch 1 in service, the first edge carries 1, its place in the
    // full list.
    const std::uint64_t branch_position = position++;
    if (!branch.in_service) continue;
    const auto from = index.position_of(branch.from);
    if (!from) continue;
    const auto to = index.position_of(branch.to);
    if (!to) continue;
    visit(static_cast<std::uint32_t>(*from), static_cast<std::uint32_t>(*to), branch_position);
  }
}

// Counts the distinct roots by sorting them and dropping repeats. Four nodes with edges 0-1 and
// 1-2 have one root for the first three and 3 for the last, which gives 2; no nodes give 0.
std::uint64_t islands_of(std::uint32_t node_count, const std::vector<BusGraphEdge>& edges) {
  UnionFind sets(node_count);
  for (const BusGraphEdge& edge : edges) sets.unite(edge.from, edge.to);
  std::vector<std::uint32_t> roots(node_count);
  for (std::uint32_t node = 0; node < node_count; ++node) roots[node] = sets.find(node);
  std::sort(roots.begin(), roots.end());
  return static_cast<std::uint64_t>(std::unique(roots.begin(), roots.end()) - roots.begin());
}

}  // namespace

CaseResult<BusGraph> build_bus_graph(const IndexedView& view) {
  auto nodes = node_count_of(view);
  if (!nodes.ok()) return std::move(nodes).error();
  BusGraph graph;
  graph.node_count = nodes.value();
  for_each_edge(view, [&](std::uint32_t from, std::uint32_t to, std::uint64_t branch) {
    graph.edges.push_back(BusGraphEdge{from, to, branch});
  });
  return graph;
}

CaseResult<std::uint64_t> count_islands(const IndexedView& view) {
  auto graph = build_bus_graph(view);
  if (!graph.ok()) return std::move(graph).error();
  return islands_of(graph.value().node_count, graph.value().edges);
}

CaseResult<bool> network_is_radial(const IndexedView& view) {
  auto graph = build_bus_graph(view);
  if (!graph.ok()) return std::move(graph).error();
  const std::uint64_t islands = islands_of(graph.value().node_count, graph.value().edges);
  // A forest of n buses in k trees has n - k edges, and an edge inside an existing island adds to
  // the left side without lowering k. Three buses with edges 0-1 and 1-2 give 2 == 3 - 1; a second
  // 0-1 branch gives 3 and the answer is false. Islands cannot exceed buses, so the subtraction
  // does not wrap.
  return graph.value().edges.size() == graph.value().node_count - islands;
}

CaseResult<ConnectivityReport> connectivity_report(const IndexedView& view) {
  auto built = build_bus_graph(view);
  if (!built.ok()) return std::move(built).error();
  const BusGraph& graph = built.value();
  ConnectivityReport report;
  report.n_buses = graph.node_count;
  report.n_components = islands_of(graph.node_count, graph.edges);
  std::vector<bool> touched(graph.node_count, false);
  for (const BusGraphEdge& edge : graph.edges) touched[edge.from] = touched[edge.to] = true;
  for (std::uint32_t node = 0; node < graph.node_count; ++node) {
    if (!touched[node]) report.isolated_buses.push_back(node);
  }
  for (const Branch& branch : view.tables().branches) report.n_branches_in_service += branch.in_service ? 1 : 0;
  return report;
}

CaseResult<std::vector<std::uint64_t>> island_labels(const IndexedView& view) {
  auto nodes = node_count_of(view);
  if (!nodes.ok()) return std::move(nodes).error();
  UnionFind sets(nodes.value());
  for_each_edge(view, [&](std::uint32_t from, std::uint32_t to, std::uint64_t) { sets.unite(from, to); });
  std::vector<std::uint64_t> labels(nodes.value());
  // The label is whichever position the union-find holds as root. Nothing here makes it the lowest
  // of the island, so callers should compare labels and not read an order into them.
  for (std::uint32_t node = 0; node < nodes.value(); ++node) labels[node] = sets.find(node);
  return labels;
}

std::vector<std::uint64_t> reference_bus_positions(const IndexedView& view) {
  std::vector<std::uint64_t> positions;
  std::uint64_t position = 0;
  for (const Bus& bus : view.tables().buses) {
    if (bus.kind == BusKind::ref) positions.push_back(position);
    ++position;
  }
  return positions;
}

CaseResult<std::uint64_t> single_reference_bus(const IndexedView& view) {
  const std::vector<std::uint64_t> positions = reference_bus_positions(view);
  if (positions.size() != 1) return CaseError{CaseError::ReferenceBusCount{positions.size()}};
  return positions.front();
}

CaseResult<std::vector<std::uint64_t>> unreached_buses(const IndexedView& view) {
  auto nodes = node_count_of(view);
  if (!nodes.ok()) return std::move(nodes).error();
  std::vector<bool> joined(nodes.value(), false);
  for_each_edge(view, [&](std::uint32_t from, std::uint32_t to, std::uint64_t) {
    // A self-loop leaves its bus unjoined here, whereas `connectivity_report` counts that bus as
    // touched.
    if (from != to) joined[from] = joined[to] = true;
  });
  std::vector<std::uint64_t> positions;
  for (std::uint32_t node = 0; node < nodes.value(); ++node) {
    if (!joined[node]) positions.push_back(node);
  }
  return positions;
}

CaseResult<std::vector<std::uint64_t>> check_islands_grounded(const IndexedView& view) {
  auto nodes = node_count_of(view);
  if (!nodes.ok()) return std::move(nodes).error();
  const std::uint32_t count = nodes.value();
  UnionFind sets(count);
  // A branch from a bus to itself joins nothing and carries no flow.
  std::vector<bool> joined(count, false);
  for_each_edge(view, [&](std::uint32_t from, std::uint32_t to, std::uint64_t) {
    if (from == to) return;
    sets.unite(from, to);
    joined[from] = joined[to] = true;
  });
  std::vector<bool> grounded(count, false);
  // The mark goes on the island's root, so one REF bus anywhere in the island grounds all of it.
  for (std::uint64_t position : reference_bus_positions(view)) grounded[sets.find(static_cast<std::uint32_t>(position))] = true;
  std::vector<std::uint64_t> standalone;
  std::uint64_t ungrounded = 0;
  for (std::uint32_t node = 0; node < count; ++node) {
    // An unjoined bus was never united with another and is its own root, so `grounded[node]` is
    // its own mark. A joined island is counted once, at its root. With 0-1 joined and 2 alone, a
    // REF at 0 gives the list {2}; a REF at 2 gives an error with count 1.
    if (!joined[node]) {
      if (!grounded[node]) standalone.push_back(node);
    } else if (sets.find(node) == node && !grounded[node]) {
      ++ungrounded;
    }
  }
  if (ungrounded != 0) return CaseError{CaseError::UngroundedComponent{ungrounded}};
  return standalone;
}

}  // namespace kelvane::tx
