// Buses of topological-node mode, their base voltages, and the SvVoltage observations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"

namespace kelvane::tx {

// One bus per TopologicalNode, in load order, with the node-to-bus and bus-voltage maps. A boundary
// node (one that lies in a Line) that no terminal uses is no bus of the network: it gets no bus
// number, and one finding counts such nodes.
struct TopologicalBuses {
  std::vector<Bus> buses;
  CgmesBusMaps maps;
};
CaseResult<TopologicalBuses> buses_from_topological_nodes(const CgmesObjectStore& store, CgmesFindings& findings);

// Appends a bus for each boundary ConnectivityNode that no TopologicalNode holds (a CGMES 3.0
// boundary set has none) and that a terminal lies on: the far end of a boundary line, with the
// nominal voltage of the bus at the line's other end (else its equipment's BaseVoltage). A node
// whose voltage nothing states gets no bus.
CaseResult<void> add_boundary_node_buses(const CgmesObjectStore& store, const TerminalIndex& terminals,
                                         TopologicalBuses& buses);

// Applies the SvVoltage observations (agreeing repeats only) to the buses in topological-node mode.
CaseResult<void> apply_sv_voltages(const CgmesObjectStore& store, bool calculated, std::vector<Bus>& buses,
                                   const CgmesBusMaps& maps, CgmesFindings& findings);

// Notes SvVoltages written under another modelling authority than their node's container.
CaseResult<void> report_sv_voltage_authorities(const CgmesObjectStore& store, CgmesFindings& findings);

// The SvVoltage of a node whose authority differs from its container's: (SvVoltage identity,
// SvVoltage authority, container authority).
std::optional<std::tuple<std::string, std::string, std::string>> find_sv_voltage_authority_mismatch(
    const CgmesObjectStore& store, std::string_view topological_node);

// The (v in kV, angle in degrees) an SvVoltage states for the node.
CaseResult<std::pair<std::optional<double>, std::optional<double>>> sv_voltage_of_node(const CgmesObjectStore& store,
                                                                                       std::string_view node);

CaseResult<void> check_equipment_base_voltages(const CgmesReaderContext& context);
CaseResult<void> report_shared_base_voltages(const CgmesObjectStore& store, CgmesFindings& findings);

}  // namespace kelvane::tx
