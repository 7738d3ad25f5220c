// Building the graph view of a multiconductor network and writing it as JSON text.
#include "dist/graph/network_graph.h"

#include <array>
#include <cmath>

#include "core/json/writer.h"
#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Turns the network's tables into nodes and edges, then writes that graph as JSON text. The
// builder holds the growing graph and a map from lower-cased bus name to node position, and every
// bus reference goes through that map. Bus rows must be added first, so that later references find
// them instead of creating bare nodes. Edges follow, then single-bus elements, which add to their
// node's power totals or source flag and are filed under the terminals they use. The JSON step
// only reads the finished graph.
constexpr std::array<std::string_view, 5> k_attachment_kind_tokens = {"load", "generator", "ibr", "shunt", "source"};
// Both token tables are indexed by the numeric value of their enum, so the order here must follow
// the enum declarations: switch_ is 1 and gives "switch". A new enumerator needs its token at the
// same place, as the lookup has no range check.
constexpr std::array<std::string_view, 3> k_edge_kind_tokens = {"line", "switch", "transformer"};
// Caps the winding pairs per transformer, whose number grows with the square of the winding count:
// 64 windings give 64 * 63 / 2 = 2016 edges. Windings past the cap get no edge.
constexpr std::size_t k_max_graph_windings = 64;

class GraphBuilder {
 public:
  // Returns a position rather than a reference, because a later insertion can reallocate the bus
  // vector. A node created here keeps the spelling of the first reference as its id and has no
  // terminals, grounding or coordinates.
  std::size_t node_index_or_insert(std::string_view name) {
    std::string key = core::ascii_lower(name);
    auto found = index_.find(key);
    if (found != index_.end()) return found->second;
    GraphBus node;
    node.id = std::string(name);
    graph_.buses.push_back(std::move(node));
    const std::size_t position = graph_.buses.size() - 1;
    index_.emplace(std::move(key), position);
    return position;
  }

  void add_bus(const DistBus& bus) {
    // The size is read before the push, so it is the new node's position. Assignment replaces an
    // earlier entry: with "A1" then "a1", both nodes stay in the graph but references reach only
    // the second.
    index_[core::ascii_lower(bus.id)] = graph_.buses.size();
    GraphBus node;
    node.id = bus.id;
    node.terminals = bus.terminals;
    node.grounded = bus.grounded;
    node.xy = bus_coordinates(bus);
    // Gives each terminal an empty list up front, so one that nothing connects to still shows in
    // the attachments.
    for (const std::string& terminal : bus.terminals) node.terminal_attachments.try_emplace(terminal);
    graph_.buses.push_back(std::move(node));
  }

  void add_edge(EdgeKind kind, const std::string& id, std::string_view from_bus, const StringList& from_map,
                std::string_view to_bus, const StringList& to_map, bool closed, std::uint64_t n_phases) {
    // Both ends are resolved before either id is read, since the second insertion may move the
    // nodes. The edge takes the ids stored in the nodes, so its ends match a bus id exactly even
    // when the element spelled the name in another case.
    const std::size_t from = node_index_or_insert(from_bus);
    const std::size_t to = node_index_or_insert(to_bus);
    graph_.edges.push_back(GraphEdge{kind, id, graph_.buses[from].id, graph_.buses[to].id,
                                     pair_terminal_maps(from_map, to_map), closed, n_phases});
  }

  void attach_element(std::string_view bus, const StringList& terminals, AttachmentKind kind, const std::string& name) {
    attach_at(node_index_or_insert(bus), terminals, kind, name);
  }

  void attach_at(std::size_t node, const StringList& terminals, AttachmentKind kind, const std::string& name) {
    auto& attachments = graph_.buses[node].terminal_attachments;
    // An element without terminals is filed under the empty key, so it still appears on its bus.
    if (terminals.empty()) {
      attachments[std::string()].push_back(GraphAttachment{kind, name});
      return;
    }
    // A terminal the bus does not list gets a new key here, and one named twice in the map
    // receives the attachment twice.
    for (const std::string& terminal : terminals) attachments[terminal].push_back(GraphAttachment{kind, name});
  }

  // The reference holds only until the next node is inserted.
  GraphBus& node(std::size_t position) { return graph_.buses[position]; }
  // Moves the graph out, so this must be the last call on the builder.
  NetworkGraph finish() { return std::move(graph_); }

 private:
  // The first of `keys` in the extras whose value is a finite number.
  static std::optional<double> extras_coordinate(const Extras& extras, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
      std::optional<core::json::Value> value = extras.find(key);
      if (!value || !value->is_number()) continue;
      const double number = value->as_number().as_double();
      if (std::isfinite(number)) return number;
    }
    return std::nullopt;
  }

  static std::optional<std::pair<double, double>> bus_coordinates(const DistBus& bus) {
    // A location with a non-finite part is passed over as a whole, and the extras are tried
    // instead.
    if (bus.location && std::isfinite(bus.location->x) && std::isfinite(bus.location->y)) {
      return std::pair{bus.location->x, bus.location->y};
    }
    // Key order is priority: a missing, non-numeric or non-finite "x" lets "lon" be tried next.
    // Both coordinates must be found, or the bus has none.
    std::optional<double> x = extras_coordinate(bus.extras, {"x", "lon", "lng", "longitude"});
    std::optional<double> y = extras_coordinate(bus.extras, {"y", "lat", "latitude"});
    if (x && y) return std::pair{*x, *y};
    return std::nullopt;
  }

  NetworkGraph graph_;
  std::map<std::string, std::size_t> index_;
};

double sum_watts(const FloatList& values) {
  double sum = 0.0;
  for (double value : values) sum += value;
  return sum;
}

}  // namespace

std::vector<StringPair> pair_terminal_maps(const StringList& from, const StringList& to) {
  // The longer map's surplus is dropped: maps of 4 and 3 entries give 3 pairs.
  const std::size_t count = std::min(from.size(), to.size());
  std::vector<StringPair> pairs;
  pairs.reserve(count);
  for (std::size_t k = 0; k < count; ++k) pairs.emplace_back(from[k], to[k]);
  return pairs;
}

NetworkGraph build_network_graph(const MulticonductorNetworkTables& network) {
  GraphBuilder builder;
  for (const DistBus& bus : network.buses) builder.add_bus(bus);
  for (const DistLine& line : network.lines) {
    builder.add_edge(EdgeKind::line, line.name, line.bus_from, line.terminal_map_from, line.bus_to,
                     line.terminal_map_to, true,
                     std::min(line.terminal_map_from.size(), line.terminal_map_to.size()));
  }
  for (const DistSwitch& item : network.switches) {
    builder.add_edge(EdgeKind::switch_, item.name, item.bus_from, item.terminal_map_from, item.bus_to,
                     item.terminal_map_to, !item.open,
                     std::min(item.terminal_map_from.size(), item.terminal_map_to.size()));
  }
  for (const DistTransformer& transformer : network.transformers) {
    const std::size_t count = std::min(transformer.windings.size(), k_max_graph_windings);
    for (std::size_t i = 0; i < count; ++i) {
      // One edge per unordered winding pair, all under the transformer's name: three windings give
      // (0,1), (0,2) and (1,2). A single winding gives none, so its bus is not inserted from here.
      for (std::size_t j = i + 1; j < count; ++j) {
        const DistWinding& a = transformer.windings[i];
        const DistWinding& b = transformer.windings[j];
        builder.add_edge(EdgeKind::transformer, transformer.name, a.bus, a.terminal_map, b.bus, b.terminal_map, true,
                         transformer.phases);
      }
    }
  }
  for (const DistLoad& load : network.loads) {
    const std::size_t node = builder.node_index_or_insert(load.bus);
    // Per-phase watts are summed and added in kilowatts, so loads sharing a bus accumulate: 1000,
    // 2000 and 1500 W add 4.5.
    builder.node(node).load_kw += sum_watts(load.p_nom) / 1000.0;
    builder.attach_at(node, load.terminal_map, AttachmentKind::load, load.name);
  }
  for (const DistGenerator& generator : network.generators) {
    const std::size_t node = builder.node_index_or_insert(generator.bus);
    builder.node(node).gen_kw += sum_watts(generator.p_nom) / 1000.0;
    builder.attach_at(node, generator.terminal_map, AttachmentKind::generator, generator.name);
  }
  for (const DistIbr& ibr : network.ibrs) {
    const std::size_t node = builder.node_index_or_insert(ibr.bus);
    // Available power takes precedence, even when it is zero; the summed maximum serves only when
    // it is absent, and with neither the unit adds 0. The result joins the same total as the
    // generators.
    const double watts = ibr.p_avail ? *ibr.p_avail : (ibr.p_max ? sum_watts(*ibr.p_max) : 0.0);
    builder.node(node).gen_kw += watts / 1000.0;
    builder.attach_at(node, ibr.terminal_map, AttachmentKind::ibr, ibr.name);
  }
  for (const DistShunt& shunt : network.shunts) {
    builder.attach_element(shunt.bus, shunt.terminal_map, AttachmentKind::shunt, shunt.name);
  }
  for (const DistCapacitor& capacitor : network.capacitors) {
    // Capacitors share the shunt kind, so the graph does not tell the two apart.
    builder.attach_element(capacitor.bus, capacitor.terminal_map, AttachmentKind::shunt, capacitor.name);
  }
  for (const VoltageSource& source : network.sources) {
    const std::size_t node = builder.node_index_or_insert(source.bus);
    builder.node(node).has_source = true;
    builder.attach_at(node, source.terminal_map, AttachmentKind::source, source.name);
  }
  return builder.finish();
}

std::string network_graph_json(const NetworkGraph& graph) {
  core::json::TextWriter writer(core::json::Layout::compact);
  // Numbers in the stored float style; a non-finite one as null.
  const auto number = [&](double value) {
    // JSON has no literal for NaN or infinity.
    if (std::isfinite(value)) {
      writer.float_value(value);
    } else {
      writer.null_value();
    }
  };
  const auto strings = [&](const StringList& list) {
    writer.begin_array(list.size());
    for (const std::string& text : list) writer.string_value(text);
    writer.end_array();
  };
  writer.begin_object();
  writer.key("buses");
  writer.begin_array(graph.buses.size());
  for (const GraphBus& bus : graph.buses) {
    writer.begin_object();
    writer.key("id");
    writer.string_value(bus.id);
    writer.key("terminals");
    strings(bus.terminals);
    writer.key("grounded");
    strings(bus.grounded);
    // A bus without coordinates has no "xy" key at all, rather than a null.
    if (bus.xy) {
      writer.key("xy");
      writer.begin_array(2);
      number(bus.xy->first);
      number(bus.xy->second);
      writer.end_array();
    }
    writer.key("load_kw");
    number(bus.load_kw);
    writer.key("gen_kw");
    number(bus.gen_kw);
    writer.key("has_source");
    writer.bool_value(bus.has_source);
    // Also left out when empty, as for a node known only from edge references.
    if (!bus.terminal_attachments.empty()) {
      writer.key("terminal_attachments");
      writer.begin_object();
      for (const auto& [terminal, attachments] : bus.terminal_attachments) {
        writer.key(terminal);
        writer.begin_array(attachments.size());
        for (const GraphAttachment& attachment : attachments) {
          writer.begin_object();
          writer.key("kind");
          writer.string_value(k_attachment_kind_tokens[static_cast<std::size_t>(attachment.kind)]);
          writer.key("id");
          writer.string_value(attachment.id);
          writer.end_object();
        }
        writer.end_array();
      }
      writer.end_object();
    }
    writer.end_object();
  }
  writer.end_array();
  writer.key("edges");
  writer.begin_array(graph.edges.size());
  for (const GraphEdge& edge : graph.edges) {
    writer.begin_object();
    writer.key("kind");
    writer.string_value(k_edge_kind_tokens[static_cast<std::size_t>(edge.kind)]);
    writer.key("id");
    writer.string_value(edge.id);
    writer.key("from");
    writer.string_value(edge.from);
    writer.key("to");
    writer.string_value(edge.to);
    writer.key("conductors");
    writer.begin_array(edge.conductors.size());
    for (const StringPair& pair : edge.conductors) {
      writer.begin_array(2);
      writer.string_value(pair.first);
      writer.string_value(pair.second);
      writer.end_array();
    }
    writer.end_array();
    writer.key("closed");
    writer.bool_value(edge.closed);
    writer.key("n_phases");
    writer.u64_value(edge.n_phases);
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  return writer.take();
}

}  // namespace kelvane::dist
