// Conductor graph of a prepared multiconductor network.
#include "prob/lindist/topology.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "core/validation/text.h"

namespace kelvane::prob {
namespace {

using core::str_cat;

constexpr std::size_t k_unreached = std::numeric_limits<std::size_t>::max();

// The first label of the list that an earlier one repeats.
std::optional<std::string> first_repeat(const std::vector<std::string>& labels) {
  std::set<std::string_view> seen;
  for (const std::string& label : labels) {
    if (!seen.insert(label).second) return label;
  }
  return std::nullopt;
}

// A conductor as recorded before orientation.
struct RecordedConductor {
  // `from` and `to` are rows of the topology's nodes, while the bus fields are ordinals in the
  // network's bus table. Orientation needs the buses because distance is measured per bus.
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t line = 0;
  std::size_t position = 0;
  std::size_t bus_from = 0;
  std::size_t bus_to = 0;
};

}  // namespace

// Labels are matched exactly, case included, unlike bus names, which are folded for lookup.
bool is_grounded_terminal(const dist::DistBus& bus, std::string_view terminal) {
  return std::find(bus.grounded.begin(), bus.grounded.end(), terminal) != bus.grounded.end();
}

// Keeps pointers to the network's buses, so the tables must outlive this object. Buses with
// nothing grounded are left out, which makes an unknown bus and an ungrounded one answer alike.
GroundedTerminals::GroundedTerminals(const dist::MulticonductorNetworkTables& network) {
  for (const dist::DistBus& bus : network.buses) {
    if (!bus.grounded.empty()) buses_.emplace(core::ascii_lower(bus.id), &bus);
  }
}

bool GroundedTerminals::contains(std::string_view bus, std::string_view terminal) const {
  if (buses_.empty()) return false;
  const auto found = buses_.find(core::ascii_lower(bus));
  return found != buses_.end() && is_grounded_terminal(*found->second, terminal);
}

SmallestRootUnionFind::SmallestRootUnionFind(std::size_t size) : parent_(size) {
  for (std::size_t i = 0; i < size; ++i) parent_[i] = i;
}

// Walks to the root first, then points every index on the way straight at it. If 3 has parent 2, 2
// has parent 1 and 1 has parent 0, find(3) returns 0 and leaves all three with parent 0.
std::size_t SmallestRootUnionFind::find(std::size_t index) {
  std::size_t root = index;
  while (parent_[root] != root) root = parent_[root];
  while (parent_[index] != root) {
    const std::size_t next = parent_[index];
    parent_[index] = root;
    index = next;
  }
  return root;
}

// Returns false when both were already in one set. The smaller root wins, so a set's root is
// always its smallest member, and the island numbering depends on that. Joining {1, 4} with {0, 3}
// leaves 0 as the root.
bool SmallestRootUnionFind::join(std::size_t a, std::size_t b) {
  const std::size_t root_a = find(a);
  const std::size_t root_b = find(b);
  if (root_a == root_b) return false;
  if (root_a < root_b) {
    parent_[root_b] = root_a;
  } else {
    parent_[root_a] = root_b;
  }
  return true;
}

// The nodes of one bus must be adjacent: a run starts whenever the bus name differs from the node
// before, so a bus split in two stretches would get two runs. Run numbers count only buses that
// have nodes.
TerminalIndex::TerminalIndex(const std::vector<ConductorNode>& nodes, bool index_buses) {
  labels_.reserve(nodes.size());
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    if (n == 0 || nodes[n].bus != nodes[n - 1].bus) {
      if (!runs_.empty()) runs_.back().end = labels_.size();
      if (index_buses) buses_.emplace(core::ascii_lower(nodes[n].bus), runs_.size());
      runs_.push_back(Run{labels_.size(), labels_.size()});
    }
    labels_.emplace_back(nodes[n].terminal, n);
  }
  if (!runs_.empty()) runs_.back().end = labels_.size();
  // Sorting within each run allows the binary search in `node`. The node row travels with its
  // label, so the node order itself is untouched.
  for (const Run& run : runs_) {
    std::sort(labels_.begin() + static_cast<std::ptrdiff_t>(run.begin),
              labels_.begin() + static_cast<std::ptrdiff_t>(run.end));
  }
}

// Takes a name that is already folded, and finds nothing unless the index was built with
// `index_buses`.
std::optional<std::size_t> TerminalIndex::bus(std::string_view folded_bus) const {
  auto found = buses_.find(folded_bus);
  if (found == buses_.end()) return std::nullopt;
  return found->second;
}

// `bus` is a run number, not a network bus ordinal, and must be in range: take it from the lookup
// above or count the runs the same way as the constructor.
std::optional<std::size_t> TerminalIndex::node(std::size_t bus, std::string_view terminal) const {
  const Run& run = runs_[bus];
  auto first = labels_.begin() + static_cast<std::ptrdiff_t>(run.begin);
  auto last = labels_.begin() + static_cast<std::ptrdiff_t>(run.end);
  auto found = std::lower_bound(first, last, terminal,
                                [](const std::pair<std::string_view, std::size_t>& entry, std::string_view label) {
                                  return entry.first < label;
                                });
  // lower_bound gives the first label not below the one sought, which may be another label or the
  // end of the run.
  if (found == last || found->first != terminal) return std::nullopt;
  return found->second;
}

std::optional<std::size_t> TerminalIndex::node(std::string_view bus_as_written, std::string_view terminal) const {
  const std::optional<std::size_t> run = bus(core::ascii_lower(bus_as_written));
  if (!run) return std::nullopt;
  return node(*run, terminal);
}

// Numbers the nodes, joins buses and nodes along the lines into sets, demands one source per set,
// then orients each conductor by bus distance. The string alternative is an error message. Lines
// come before islands and sources because those steps ask the finished sets for their roots.
std::variant<ConductorTopology, std::string> build_conductor_topology(const dist::MulticonductorNetwork& network) {
  const dist::MulticonductorNetworkTables& tables = *network;
  ConductorTopology topology;

  // 1. Buses and their terminals.
  tx::TextMap<std::size_t> bus_ordinals;
  bus_ordinals.reserve(tables.buses.size());
  std::vector<std::string> folded_buses;
  folded_buses.reserve(tables.buses.size());
  std::vector<std::size_t> first_node(tables.buses.size() + 1, 0);
  std::vector<std::size_t> run_of_bus(tables.buses.size(), 0);  // its run in the terminal index
  std::size_t runs = 0;
  std::vector<std::pair<std::string_view, std::size_t>> sorted_labels;
  for (std::size_t b = 0; b < tables.buses.size(); ++b) {
    const dist::DistBus& bus = tables.buses[b];
    std::string folded = core::ascii_lower(bus.id);
    if (!bus_ordinals.emplace(folded, b).second) {
      return str_cat("bus identity `", bus.id, "` is duplicated case-insensitively");
    }
    folded_buses.push_back(std::move(folded));
    sorted_labels.clear();
    for (const std::string& terminal : bus.terminals) sorted_labels.emplace_back(terminal, 0);
    std::sort(sorted_labels.begin(), sorted_labels.end());
    if (std::adjacent_find(sorted_labels.begin(), sorted_labels.end(), [](const auto& a, const auto& c) {
          return a.first == c.first;
        }) != sorted_labels.end()) {
      return str_cat("bus `", bus.id, "` repeats terminal `", *first_repeat(bus.terminals), "`");
    }
    // Bus b owns the node rows from first_node[b] up to, but not including, first_node[b + 1]. The
    // range is empty when all its terminals are grounded, and the extra last entry closes the last
    // bus.
    first_node[b] = topology.nodes.size();
    run_of_bus[b] = runs;
    // A grounded terminal is the reference conductor, not a node.
    for (const std::string& terminal : bus.terminals) {
      if (!is_grounded_terminal(bus, terminal)) topology.nodes.push_back(ConductorNode{bus.id, terminal});
    }
    // A bus without nodes does not advance the count, matching how TerminalIndex numbers its runs.
    // Buses holding 2, 0 and 1 nodes get run numbers 0, 1 and 1.
    if (topology.nodes.size() > first_node[b]) ++runs;
  }
  first_node[tables.buses.size()] = topology.nodes.size();
  // 2.
  if (topology.nodes.empty()) return std::string("the network has no retained bus terminals");
  // Node lookups by bus ordinal and label; buses without terminals have no run.
  const TerminalIndex terminals(topology.nodes, false);
  auto lookup_bus = [&](std::string_view written) -> std::optional<std::size_t> {
    auto found = bus_ordinals.find(core::ascii_lower(written));
    if (found == bus_ordinals.end()) return std::nullopt;
    return found->second;
  };
  auto lookup_node = [&](std::size_t bus, const std::string& terminal) -> std::optional<std::size_t> {
    // A bus without nodes carries the run number of the next bus that has some, so without this
    // test it would find that bus's terminals, or index past the runs if none follows.
    if (first_node[bus] == first_node[bus + 1]) return std::nullopt;
    return terminals.node(run_of_bus[bus], terminal);
  };

  // 3. Lines.
  SmallestRootUnionFind bus_sets(tables.buses.size());
  SmallestRootUnionFind node_sets(topology.nodes.size());
  std::vector<RecordedConductor> recorded;
  std::vector<std::pair<std::size_t, std::size_t>> bus_edges;  // (from bus, to bus) in line order
  bus_edges.reserve(tables.lines.size());
  for (std::size_t l = 0; l < tables.lines.size(); ++l) {
    const dist::DistLine& line = tables.lines[l];
    if (line.terminal_map_from.empty() || line.terminal_map_from.size() != line.terminal_map_to.size()) {
      return str_cat("line `", line.name, "` has empty or unequal terminal maps");
    }
    const std::optional<std::size_t> bus_from = lookup_bus(line.bus_from);
    if (!bus_from) return str_cat("line `", line.name, "` names unknown from bus `", line.bus_from, "`");
    const std::optional<std::size_t> bus_to = lookup_bus(line.bus_to);
    if (!bus_to) return str_cat("line `", line.name, "` names unknown to bus `", line.bus_to, "`");
    bus_sets.join(*bus_from, *bus_to);
    bus_edges.emplace_back(*bus_from, *bus_to);
    for (std::size_t k = 0; k < line.terminal_map_from.size(); ++k) {
      // Grounded terminals are not nodes, so a line that maps one fails here as undeclared.
      const std::optional<std::size_t> from = lookup_node(*bus_from, line.terminal_map_from[k]);
      if (!from) {
        return str_cat("line `", line.name, "` names undeclared from terminal `", line.bus_from, "/",
                       line.terminal_map_from[k], "`");
      }
      const std::optional<std::size_t> to = lookup_node(*bus_to, line.terminal_map_to[k]);
      if (!to) {
        return str_cat("line `", line.name, "` names undeclared to terminal `", line.bus_to, "/",
                       line.terminal_map_to[k], "`");
      }
      // A join that finds one set means the two nodes were already connected, so this conductor
      // closes a loop; two parallel lines are enough. It is recorded all the same.
      if (!node_sets.join(*from, *to)) topology.meshed = true;
      recorded.push_back(RecordedConductor{*from, *to, l, k, *bus_from, *bus_to});
    }
  }

  // 4. Conductor islands: a root is its island's smallest node, so roots come in island order.
  std::vector<std::size_t> island_of(topology.nodes.size());
  // Ascending order gives the root its island number before another member asks for it. With 0
  // joined to 2 and 1 to 3, the islands come out as {0, 2} and {1, 3}.
  for (std::size_t n = 0; n < topology.nodes.size(); ++n) {
    const std::size_t root = node_sets.find(n);
    if (root == n) {
      island_of[n] = topology.islands.size();
      topology.islands.emplace_back();
    } else {
      island_of[n] = island_of[root];
    }
    topology.islands[island_of[n]].push_back(n);
  }

  // 5. Voltage sources.
  std::vector<std::size_t> physical_sources(tables.buses.size(), 0);
  std::vector<std::size_t> island_sources(topology.islands.size(), 0);
  std::vector<std::size_t> island_root(topology.islands.size(), 0);
  std::vector<std::size_t> source_buses;
  for (const dist::VoltageSource& source : tables.sources) {
    const std::optional<std::size_t> bus = lookup_bus(source.bus);
    if (!bus) return str_cat("voltage source `", source.name, "` names unknown bus `", source.bus, "`");
    // Counts gather at the set's root ordinal; entries of other members stay zero, and the check
    // in step 6 skips them.
    ++physical_sources[bus_sets.find(*bus)];
    source_buses.push_back(*bus);
    for (const std::string& label : source.terminal_map) {
      if (is_grounded_terminal(tables.buses[*bus], label)) continue;  // the source's reference
      const std::optional<std::size_t> node = lookup_node(*bus, label);
      if (!node) {
        return str_cat("voltage source `", source.name, "` names undeclared terminal `", source.bus, "/", label, "`");
      }
      const std::size_t island = island_of[*node];
      // The first source terminal becomes the island's root; further ones only raise the count,
      // which step 7 then refuses.
      if (island_sources[island]++ == 0) island_root[island] = *node;
    }
  }

  // 6. Physical islands, by root bus ordinal (the island's first bus).
  for (std::size_t b = 0; b < tables.buses.size(); ++b) {
    if (bus_sets.find(b) != b || physical_sources[b] == 1) continue;
    return str_cat("physical island containing bus `", tables.buses[b].id, "` has ", physical_sources[b],
                   " voltage source records; exactly one is required");
  }

  // 7. Conductor islands.
  for (std::size_t i = 0; i < topology.islands.size(); ++i) {
    if (island_sources[i] == 1) continue;
    const ConductorNode& first = topology.nodes[topology.islands[i].front()];
    return str_cat("conductor island rooted at `", first.bus, "/", first.terminal, "` contains ", island_sources[i],
                   " fixed-voltage source terminals; exactly one is required");
  }
  topology.roots.reserve(topology.islands.size());
  for (std::size_t i = 0; i < topology.islands.size(); ++i) topology.roots.push_back(topology.nodes[island_root[i]]);
  topology.root_nodes = std::move(island_root);

  // 8. Bus distances from every source bus.
  std::vector<std::size_t> distance(tables.buses.size(), k_unreached);
  std::deque<std::size_t> queue;
  // All source buses start at distance 0. Each physical island holds exactly one by now, so a
  // bus's distance is measured from its own source.
  for (std::size_t bus : source_buses) {
    if (distance[bus] != k_unreached) continue;
    distance[bus] = 0;
    queue.push_back(bus);
  }
  // Compressed adjacency in line order: bus b's neighbours are adjacency[offsets[b] .. offsets[b + 1]).
  std::vector<std::size_t> offsets(tables.buses.size() + 1, 0);
  // Neighbour counts go one slot to the right so that the running sum turns them into start
  // offsets. Edges (0, 1) and (1, 2) over three buses count 0, 1, 2, 1 and sum to 0, 1, 3, 4; the
  // adjacency then fills as 1, 0, 2, 1.
  for (const auto& [from, to] : bus_edges) {
    ++offsets[from + 1];
    ++offsets[to + 1];
  }
  for (std::size_t b = 0; b < tables.buses.size(); ++b) offsets[b + 1] += offsets[b];
  std::vector<std::size_t> adjacency(offsets.back());
  // Separate write cursors, because `offsets` must keep the starts for the search below.
  std::vector<std::size_t> filled(offsets.begin(), offsets.end() - 1);
  for (const auto& [from, to] : bus_edges) {
    adjacency[filled[from]++] = to;
    adjacency[filled[to]++] = from;
  }
  while (!queue.empty()) {
    const std::size_t bus = queue.front();
    queue.pop_front();
    for (std::size_t k = offsets[bus]; k < offsets[bus + 1]; ++k) {
      const std::size_t next = adjacency[k];
      if (distance[next] != k_unreached) continue;
      distance[next] = distance[bus] + 1;
      queue.push_back(next);
    }
  }
  for (std::size_t b = 0; b < tables.buses.size(); ++b) {
    if (distance[b] == k_unreached) {
      return str_cat("bus `", tables.buses[b].id, "` was not reached from its physical-island source");
    }
  }

  // 9-10. Orientation, away from the sources.
  topology.conductors.reserve(recorded.size());
  topology.conductor_nodes.reserve(recorded.size());
  for (const RecordedConductor& conductor : recorded) {
    // Both distances belong to buses, so all conductors of one line point the same way.
    const std::size_t d_from = distance[conductor.bus_from];
    const std::size_t d_to = distance[conductor.bus_to];
    bool parent_is_from = true;
    if (d_from > d_to) {
      parent_is_from = false;
    } else if (d_from == d_to) {
      // On a tie the bus whose folded name sorts first is the parent, whichever end was written
      // first: `b3` is the parent of `b7` either way. A line from a bus to itself keeps its from
      // end as parent.
      parent_is_from = !(folded_buses[conductor.bus_from] > folded_buses[conductor.bus_to]);
    }
    const std::size_t parent = parent_is_from ? conductor.from : conductor.to;
    const std::size_t child = parent_is_from ? conductor.to : conductor.from;
    // Rows stay in line order and then terminal position, not in order of distance, so a row may
    // come before the one that feeds its parent. `conductor_nodes` gains its entry in the same
    // pass and shares the row index.
    topology.conductors.push_back(ConductorRow{tables.lines[conductor.line].name, topology.nodes[parent],
                                               topology.nodes[child], conductor.line, conductor.position,
                                               !parent_is_from});
    topology.conductor_nodes.emplace_back(parent, child);
  }
  return topology;
}

}  // namespace kelvane::prob
