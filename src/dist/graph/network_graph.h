// The node-and-edge picture of a multiconductor network: one node per bus (and per bus name an
// element references but the bus table lacks), one edge per line, switch and winding pair.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dist/model/network.h"

namespace kelvane::dist {

enum class AttachmentKind : std::uint8_t { load, generator, ibr, shunt, source };
enum class EdgeKind : std::uint8_t { line, switch_, transformer };

struct GraphAttachment {
  AttachmentKind kind = AttachmentKind::load;
  std::string id;
};

struct GraphBus {
  std::string id;
  StringList terminals;
  StringList grounded;
  std::optional<std::pair<double, double>> xy;
  double load_kw = 0.0;
  double gen_kw = 0.0;
  bool has_source = false;
  // Terminal name to the elements filed under it, keys in byte order.
  std::map<std::string, std::vector<GraphAttachment>> terminal_attachments;
};

struct GraphEdge {
  EdgeKind kind = EdgeKind::line;
  std::string id;
  std::string from;
  std::string to;
  std::vector<StringPair> conductors;
  bool closed = true;
  std::uint64_t n_phases = 0;
};

struct NetworkGraph {
  std::vector<GraphBus> buses;
  std::vector<GraphEdge> edges;
};

// The graph of the network, read in place. Bus references resolve by ASCII-lower-cased name (the
// later of two equal names wins); an unknown name gets a node of its own at the end. Never fails.
NetworkGraph build_network_graph(const MulticonductorNetworkTables& network);

// The conductor pairs of two terminal maps: position k of one with position k of the other, for
// every k below the shorter length.
std::vector<StringPair> pair_terminal_maps(const StringList& from, const StringList& to);

// The graph as compact JSON text: {"buses":[...],"edges":[...]}; a non-finite number as null.
std::string network_graph_json(const NetworkGraph& graph);

}  // namespace kelvane::dist
