// What every equipment builder of the CGMES network assembly reads: the terminals of each
// equipment in sequence order, the node and bus of each terminal, the SvStatus and SvPowerFlow
// observations, and the buses made so far.
//
// Per-object state lives in flat vectors indexed by store position, never in maps keyed by
// identity text; the lookups by identity resolve the position once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/cgmes/read/store.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// "no object" in the position vectors below.
inline constexpr std::uint32_t k_no_cgmes_position = std::numeric_limits<std::uint32_t>::max();

// Terminals of each conducting equipment, their nodes and stated connection states.
struct TerminalIndex {
  // The terminals of the equipment at store position e are
  // `terminals[offsets[e] .. offsets[e + 1])`, in ascending sequence number (ties keep load order).
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> terminals;
  // By Terminal store position: the store position of the node it lies on (a ConnectivityNode in
  // calculated mode, a TopologicalNode otherwise), or k_no_cgmes_position.
  std::vector<std::uint32_t> terminal_nodes;
  // By Terminal store position: -1 when `ACDCTerminal.connected` is not stated, else 0 or 1.
  std::vector<std::int8_t> terminal_connected;
  // Whether any terminal stated `ACDCTerminal.connected`.
  bool any_connected_stated = false;

  // The terminal positions of the equipment at that store position (empty when it has none).
  std::span<const std::uint32_t> terminals_of(std::size_t equipment) const noexcept;
  // The node position of the terminal at that store position, if any.
  std::optional<std::size_t> node_of_terminal(std::size_t terminal) const noexcept;
};

// One bus of calculated mode: the container it was placed in, its member nodes that lie in that
// container (node-index order) and its number.
struct CalculatedBusEntry {
  std::string container;
  std::vector<std::string> nodes;
  std::uint64_t bus = 0;
};

// The bus numbers and nominal voltages of the nodes, as the bus source (topological nodes or
// calculated buses) made them.
struct CgmesBusMaps {
  // By node store position: the bus number (1-based), 0 for none.
  std::vector<std::uint64_t> node_bus_numbers;
  // By bus number - 1: the bus's nominal voltage in kV.
  std::vector<double> bus_nominal_kv;
};

// A complete SvPowerFlow observation of one terminal.
struct SvPowerFlow {
  double p = 0.0;  // MW
  double q = 0.0;  // MVAr
};

struct CgmesReaderContext {
  const CgmesObjectStore& store;
  const std::vector<Bus>& buses;  // bus number n is position n - 1
  const TerminalIndex& terminals;
  // By equipment store position: -1 without an SvStatus, else 0 or 1.
  const std::vector<std::int8_t>& sv_status;
  // By Terminal store position: index into `sv_power_flow_values`, or k_no_cgmes_position.
  const std::vector<std::uint32_t>& sv_power_flows;
  const std::vector<SvPowerFlow>& sv_power_flow_values;
  const CgmesBusMaps& bus_maps;
  bool calculated = false;
  // The calculated buses in calculated mode; empty otherwise.
  std::span<const CalculatedBusEntry> calculated_buses;
  CgmesFindings& findings;
};

// ---- Building the indexes (the assembly's steps 1, 2 and 5) ----

// The node a Terminal lies on in topological-node mode: its `Terminal.TopologicalNode`, else the
// `ConnectivityNode.TopologicalNode` of its `Terminal.ConnectivityNode`; every reference accepted is
// marked consumed.
std::optional<std::string_view> terminal_node(const CgmesObjectStore& store, std::string_view terminal);
// The same from the Terminal's position, with the node's position; a terminal on a boundary
// ConnectivityNode that no TopologicalNode holds (as a CGMES 3.0 boundary set has none) lies on
// that ConnectivityNode.
std::optional<CgmesReferenceHit> terminal_node_at(const CgmesObjectStore& store, std::size_t terminal);

// Whether the ConnectivityNode at that position lies in a Line (a node of the boundary set) and
// names no TopologicalNode: in topological-node mode it is a bus of its own.
bool is_boundary_connectivity_node(const CgmesObjectStore& store, std::size_t node);

// Every Terminal's equipment, sequence number, node and connection state.
CaseResult<TerminalIndex> build_terminal_index(const CgmesObjectStore& store, bool calculated);

// `SvStatus.inService` by equipment store position; conflicting values fail.
CaseResult<std::vector<std::int8_t>> read_sv_statuses(const CgmesObjectStore& store);

// Complete SvPowerFlow observations by Terminal store position, with the notes on partial and
// foreign-authority observations; conflicting observations of one terminal fail.
struct SvPowerFlows {
  std::vector<std::uint32_t> by_terminal;
  std::vector<SvPowerFlow> values;
};
CaseResult<SvPowerFlows> read_sv_power_flows(const CgmesObjectStore& store, CgmesFindings& findings);

// ---- Context lookups ----

// The Terminal identities of the equipment, in sequence order.
std::vector<std::string_view> terminals_of(const CgmesReaderContext& context, std::string_view equipment);

// The identity of the node the terminal lies on, if any.
std::optional<std::string_view> node_of_terminal(const CgmesReaderContext& context, std::string_view terminal);

// The in-service state: SvStatus first (with a note when SSH disagrees), then
// `Equipment.inService`, then the terminals' connection states.
CaseResult<bool> equipment_in_service(const CgmesReaderContext& context, std::string_view equipment);
// The in-service state SvStatus or `Equipment.inService` states (with the same note), if either does.
CaseResult<std::optional<bool>> stated_equipment_status(const CgmesReaderContext& context, std::string_view equipment);
// Whether the Terminal states `connected` false.
bool terminal_disconnected(const CgmesReaderContext& context, std::string_view terminal);

// A branch in service one of whose terminals is disconnected: the branch's position, the end
// (false: from, true: to) and that terminal.
struct OpenBranchEnd {
  std::size_t branch = 0;
  bool to_end = false;
  std::string_view terminal;
};

// The in-service state of a two-terminal branch (line, series compensator, two-winding
// transformer) about to take position `branch`, from its two terminals: out of service when both
// are disconnected; in service with one disconnected when its status is in service or unstated,
// that end then listed in `open_ends`; otherwise `equipment_in_service`.
CaseResult<bool> branch_in_service(const CgmesReaderContext& context, std::string_view equipment,
                                   const std::array<std::optional<std::string_view>, 2>& terminals, std::size_t branch,
                                   std::vector<OpenBranchEnd>& open_ends);

// The bus of a TopologicalNode; nothing in calculated mode.
std::optional<std::uint64_t> node_bus(const CgmesReaderContext& context, std::string_view node);

// The bus of the equipment's n-th terminal (from 0), in either mode.
std::optional<std::uint64_t> terminal_bus(const CgmesReaderContext& context, std::string_view equipment,
                                          std::size_t n);

// The nominal voltage of a bus number that `node_bus` or `terminal_bus` gave.
double bus_base_kv(const CgmesReaderContext& context, std::uint64_t bus);

// The steady-state p (MW) and q (MVAr) of an injection from `{prefix}.p` and `{prefix}.q`, falling
// back on its first terminal with a complete SvPowerFlow, then on zero, with one note per fallback.
CaseResult<std::pair<double, double>> read_injection_pq(const CgmesReaderContext& context,
                                                        std::string_view equipment, std::string_view prefix);

// The same from the named properties, `label` naming the injection in the notes.
CaseResult<std::pair<double, double>> read_injection_values(const CgmesReaderContext& context,
                                                            std::string_view equipment, std::string_view label,
                                                            std::string_view p_property,
                                                            std::string_view q_property);

// Numbers in the reader's messages: shortest round-trip digits, no exponent, no ".0" (110 kV).
std::string cgmes_number_text(double value);

}  // namespace kelvane::tx
