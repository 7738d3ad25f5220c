// The conductor-resolved topology of a prepared multiconductor network: bus terminals as nodes,
// line conductors as edges, checked to be covered by voltage sources and oriented away from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "dist/convert/shared_routines.h"
#include "dist/model/network.h"
#include "tx/network/identity_hash.h"

namespace kelvane::prob {

// One bus terminal: the bus `id` and the terminal label as declared. Its lookup key is the bus
// folded to ASCII lower case with the label exactly as written.
struct ConductorNode {
  std::string bus;
  std::string terminal;
  friend bool operator==(const ConductorNode&, const ConductorNode&) = default;
};

// One conductor of one line, oriented: `parent` is the end nearer to the source.
struct ConductorRow {
  std::string line;
  ConductorNode parent;
  ConductorNode child;
  std::uint64_t source_line_row = 0;     // the line's position in the network's lines
  std::uint64_t conductor_position = 0;  // the position within the line's terminal maps
  bool reversed = false;                 // `parent` is the line's to-side node
  friend bool operator==(const ConductorRow&, const ConductorRow&) = default;
};

struct ConductorTopology {
  std::vector<ConductorNode> nodes;  // buses in network order, each bus's terminals in order
  std::vector<ConductorRow> conductors;  // lines in network order, conductors ascending
  std::vector<ConductorNode> roots;      // per conductor island, its source terminal
  std::vector<std::vector<std::size_t>> islands;  // node indices, islands by smallest node
  bool meshed = false;  // some conductor joined two nodes that were already connected
  // Node indices of each conductor row's parent and child, and of each root.
  std::vector<std::pair<std::size_t, std::size_t>> conductor_nodes;
  std::vector<std::size_t> root_nodes;
  friend bool operator==(const ConductorTopology&, const ConductorTopology&) = default;
};

// Finds nodes by (bus, terminal): the bus folded to ASCII lower case, the label exactly. Built
// over a node list that holds each bus's terminals side by side (a topology's `nodes`).
class TerminalIndex {
 public:
  TerminalIndex() = default;
  explicit TerminalIndex(const std::vector<ConductorNode>& nodes, bool index_buses = true);
  // The position of the bus (its run of nodes), by its folded id.
  std::optional<std::size_t> bus(std::string_view folded_bus) const;
  // The node of the terminal of the bus at that position (runs are numbered in node order).
  std::optional<std::size_t> node(std::size_t bus, std::string_view terminal) const;
  std::optional<std::size_t> node(std::string_view bus_as_written, std::string_view terminal) const;

 private:
  struct Run {
    std::size_t begin = 0;  // in `labels_`
    std::size_t end = 0;
  };
  tx::TextMap<std::size_t> buses_;
  std::vector<Run> runs_;
  std::vector<std::pair<std::string_view, std::size_t>> labels_;  // sorted within each run
};

// The topology, or the message of the first failure (buses, lines, voltage sources, physical
// islands with exactly one source record, conductor islands with exactly one source terminal,
// bus distances). Reads buses, lines and voltage sources only.
std::variant<ConductorTopology, std::string> build_conductor_topology(const dist::MulticonductorNetwork& network);

// Whether the bus lists the terminal as grounded: it is the reference conductor at zero volts,
// not a phase channel, so it is no conductor node and a device may end on it.
bool is_grounded_terminal(const dist::DistBus& bus, std::string_view terminal);

// The grounded terminals of each bus by folded bus id; buses grounding nothing are left out.
class GroundedTerminals {
 public:
  explicit GroundedTerminals(const dist::MulticonductorNetworkTables& network);
  // Whether the bus (as written, matched ignoring ASCII case) lists the terminal as grounded.
  bool contains(std::string_view bus, std::string_view terminal) const;

 private:
  std::map<std::string, const dist::DistBus*, std::less<>> buses_;
};

// A union-find over indices whose set root is always the smallest member.
class SmallestRootUnionFind {
 public:
  explicit SmallestRootUnionFind(std::size_t size);
  // The root of the index's set; compresses the path walked.
  std::size_t find(std::size_t index);
  // Joins the two sets; false when they were one set already.
  bool join(std::size_t a, std::size_t b);

 private:
  std::vector<std::size_t> parent_;
};

}  // namespace kelvane::prob
