// The detailed connectivity of a CGMES read: containers, nodes, buses, terminals, switches, tap
// changers, limits, metadata and the DC network.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

CaseResult<DetailedConnectivity> build_detailed_connectivity(const CgmesReaderContext& context, CgmesRelease release,
                                                             std::vector<EquipmentReactiveLimits> reactive_limits);

// ---- Containers (every reference followed is marked consumed; a Bay stands for its voltage level) ----

// The container of a Terminal: its ConnectivityNode's container (nothing when that node has none),
// else its TopologicalNode's `topological_node_container`, else its equipment's container.
std::optional<std::string_view> terminal_container(const CgmesObjectStore& store, std::string_view terminal);
std::optional<CgmesReferenceHit> terminal_container_at(const CgmesObjectStore& store, std::size_t terminal);

// The `TopologicalNode.ConnectivityNodeContainer` of the node.
std::optional<std::string_view> topological_node_own_container(const CgmesObjectStore& store,
                                                               std::string_view node);
std::optional<CgmesReferenceHit> topological_node_own_container_at(const CgmesObjectStore& store, std::size_t node);

// Where a TopologicalNode's topology lies: its own container, unless none of its ConnectivityNodes
// lies there, in which case the container of its first ConnectivityNode.
std::optional<std::string_view> topological_node_container(const CgmesObjectStore& store, std::string_view node);
std::optional<CgmesReferenceHit> topological_node_container_at(const CgmesObjectStore& store, std::size_t node);

// ---- The terminal, busbar-section and switch steps of `build_detailed_connectivity` ----

// Terminal identity to the synthetic node made for a busbar section that reaches only a
// TopologicalNode.
using TerminalNodeMap = CgmesIdentityMap<ComponentId>;

// BusbarSection records (with their synthetic nodes appended to `connectivity_nodes`); sections
// that cannot be placed are skipped, four of the ways with a RECORD_UNMAPPED finding.
CaseResult<void> map_busbar_sections(const CgmesReaderContext& context, DetailedConnectivity& connectivity,
                                     TerminalNodeMap& terminal_nodes);

// Terminal records in load order, with one finding for connected terminals that nothing places.
CaseResult<void> map_detailed_terminals(const CgmesReaderContext& context, const TerminalNodeMap& terminal_nodes,
                                        DetailedConnectivity& connectivity);

// TopologySwitch records, by switch class then load order.
CaseResult<void> map_topology_switches(const CgmesReaderContext& context, DetailedConnectivity& connectivity);

// The endpoint of one switch terminal: its ConnectivityNode, else its TopologicalNode; a terminal
// with neither fails with "switch `{}` terminal has no topology connection".
CaseResult<TopologyEndpoint> switch_terminal_endpoint(const CgmesObjectStore& store, std::string_view switch_id,
                                                      std::string_view terminal);

// Sorts terminal records by equipment, terminal number, then their own identity.
void sort_detailed_terminals(std::vector<Terminal>& terminals);

}  // namespace kelvane::tx
