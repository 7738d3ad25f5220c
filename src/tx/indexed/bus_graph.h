// The undirected bus graph of an indexed view and the topology questions answered on it: islands,
// radiality, the connectivity report and the reference-bus checks.
//
// Nodes are the buses in bus order; each in-service branch whose two ends are known buses is one
// edge (loops and parallel edges included). Switches and HVDC links never give edges (the
// calculation view has merged the buses closed switches join before any question is asked). Node
// positions are held in 32 bits: a network of 4,294,967,295 buses or more is refused with a
// `FormatRead` error labelled "network".
#pragma once

#include <cstdint>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/indexed/index_core.h"

namespace kelvane::tx {

struct BusGraphEdge {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::uint64_t branch = 0;  // position in the `branches` list
};

struct BusGraph {
  std::uint32_t node_count = 0;
  std::vector<BusGraphEdge> edges;  // in branch order
};

struct ConnectivityReport {
  std::uint64_t n_buses = 0;
  // In-service branches over the whole list, those with an unknown end included.
  std::uint64_t n_branches_in_service = 0;
  std::uint64_t n_components = 0;
  // Positions of the buses without any incident edge (a self-loop counts as an edge), in order.
  std::vector<std::uint64_t> isolated_buses;
};

CaseResult<BusGraph> build_bus_graph(const IndexedView& view);
// The number of islands (0 for a network without buses).
CaseResult<std::uint64_t> count_islands(const IndexedView& view);
// True when the bus graph is a forest: edges = buses - islands.
CaseResult<bool> network_is_radial(const IndexedView& view);
CaseResult<ConnectivityReport> connectivity_report(const IndexedView& view);
// For every bus position, the position of its island's representative (whose label is its own
// position); two buses share an island exactly when their labels are equal.
CaseResult<std::vector<std::uint64_t>> island_labels(const IndexedView& view);
// Positions of the REF buses in bus order.
std::vector<std::uint64_t> reference_bus_positions(const IndexedView& view);
// The position of the one REF bus, or `ReferenceBusCount` with the number found.
CaseResult<std::uint64_t> single_reference_bus(const IndexedView& view);
// Positions, in bus order, of the buses that no in-service branch between two different buses
// reaches (a branch from a bus to itself joins nothing and carries no flow).
CaseResult<std::vector<std::uint64_t>> unreached_buses(const IndexedView& view);
// Succeeds when every island that an in-service branch between two of its buses joins holds a REF
// bus, giving the positions, in bus order, of the buses no such branch reaches that are not REF
// buses themselves: no branch flow depends on them, so they need no reference. Otherwise
// `UngroundedComponent` with the number of joined islands without a REF bus.
CaseResult<std::vector<std::uint64_t>> check_islands_grounded(const IndexedView& view);

}  // namespace kelvane::tx
