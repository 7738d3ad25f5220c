// Bus calculation of an IIDM document.
#include "tx/format/xiidm/topology.h"

#include <algorithm>
#include <memory>
#include <span>
#include <tuple>
#include <utility>
#include <string_view>
#include <unordered_map>

#include "core/validation/short_text.h"
#include "core/validation/text.h"
#include "tx/format/mod/format_helpers.h"
#include "tx/format/xiidm/findings.h"

namespace kelvane::tx {
namespace {

std::string quoted_topology_id(std::string_view text) { return core::str_cat("`", text, "`"); }

// A node an equipment terminal names, and whether the equipment is a branch (a line, a
// transformer, a dangling line or an HVDC converter station) or an injection.
struct TerminalNode {
  std::int32_t node = 0;
  bool branch = false;
};

// The records of one voltage level, each list in document order.
struct LevelGroup {
  std::span<const XiidmBus* const> buses;
  std::span<const XiidmSwitch* const> switches;
  std::span<const XiidmBusbarSection* const> busbar_sections;
  std::span<const XiidmInternalConnection* const> internal_connections;
  std::span<const TerminalNode> terminal_nodes;
};

// The place given to a record of a level the document does not declare.
constexpr std::size_t k_undeclared_level = static_cast<std::size_t>(-1);

// The items of one list grouped by voltage level, the list's order kept within each level: one
// array, with the run of each level in it. Items of a level the document does not declare are left
// out.
template <class Item>
class LevelRuns {
 public:
  // `level_of(record)` gives the level id of a record, `item_of(record)` its item. `first` is room
  // for the runs' starts (`level_count + 1` entries) and `place` for the level place of each record,
  // both the caller's (the lists' runs share one block), `place` reused from one list to the next.
  template <class Records, class PlaceOf, class LevelOf, class ItemOf>
  LevelRuns(const Records& records, std::size_t level_count, const PlaceOf& place_of, LevelOf level_of,
            ItemOf item_of, std::span<std::size_t> first, std::span<std::size_t> place)
      : first_(first.first(level_count + 1)) {
    std::fill(first_.begin(), first_.end(), 0);
    for (std::size_t at = 0; at < records.size(); ++at) {
      place[at] = place_of(level_of(records[at]));
      if (place[at] != k_undeclared_level) ++first_[place[at] + 1];
    }
    for (std::size_t level = 0; level < level_count; ++level) first_[level + 1] += first_[level];
    items_.resize(first_.back());
    // Each run is filled from its start, which then moves to the run's end: the start of the next.
    for (std::size_t at = 0; at < records.size(); ++at) {
      if (place[at] != k_undeclared_level) items_[first_[place[at]]++] = item_of(records[at]);
    }
    for (std::size_t level = level_count; level > 0; --level) first_[level] = first_[level - 1];
    first_[0] = 0;
  }
  std::span<const Item> of(std::size_t level) const noexcept {
    return std::span<const Item>(items_.data() + first_[level], first_[level + 1] - first_[level]);
  }

 private:
  std::span<std::size_t> first_;
  std::vector<Item> items_;
};

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t p) {
  std::size_t root = p;
  while (parent[root] != root) root = parent[root];
  while (parent[p] != root) {
    const std::size_t next = parent[p];
    parent[p] = root;
    p = next;
  }
  return root;
}

std::uint64_t append_calculated_bus(XiidmTopology& topology, const XiidmVoltageLevel& level, std::optional<double> v,
                                    std::optional<double> angle, std::string name) {
  // Made where it stays.
  Bus& bus = topology.buses.emplace_back();
  bus.id = topology.buses.size();
  bus.kind = BusKind::pq;
  bus.vm = v ? *v / level.nominal_v : 1.0;
  bus.va = angle.value_or(0.0);
  bus.base_kv = level.nominal_v;
  bus.vmax = level.high_voltage_limit ? *level.high_voltage_limit / level.nominal_v : 1.1;
  bus.vmin = level.low_voltage_limit ? *level.low_voltage_limit / level.nominal_v : 0.9;
  bus.name = name;
  bus.uid = std::move(name);
  return bus.id;
}

// Components of the positions 0..n-1: roots ascending, members ascending.
std::vector<std::vector<std::size_t>> components(std::vector<std::size_t>& parent) {
  const std::size_t count = parent.size();
  std::vector<std::size_t> root_of(count), size_of(count, 0);
  for (std::size_t p = 0; p < count; ++p) ++size_of[root_of[p] = find_root(parent, p)];
  // Each root's place among the components, in the order of the roots, written over its size once
  // its list has the room.
  std::vector<std::size_t>& place_of = size_of;
  std::vector<std::vector<std::size_t>> out;
  for (std::size_t root = 0; root < count; ++root) {
    if (size_of[root] == 0) continue;
    out.emplace_back().reserve(size_of[root]);
    place_of[root] = out.size() - 1;
  }
  for (std::size_t p = 0; p < count; ++p) out[place_of[root_of[p]]].push_back(p);
  return out;
}

// What a node-breaker level knows of each of its nodes, by the node's place; the facts of a
// component stand at its root's place.
struct NodeFacts {
  static constexpr std::uint32_t k_none = static_cast<std::uint32_t>(-1);
  std::uint32_t root = 0;  // the place of the node's component's root, once every join is made
  // By root: the terminals, the branch terminals and the busbar sections the component holds.
  std::uint32_t feeders = 0, branches = 0, busbars = 0;
  std::uint32_t host = k_none;  // by root: the root of the component a dead one is kept on
  // By root: the first busbar section of the component, and the first that states a voltage.
  std::uint32_t first_section = k_none, first_voltage_section = k_none;
  std::uint32_t first_member = k_none;  // by root: the lowest place of the component's nodes
  const XiidmBus* stated = nullptr;  // by root: the bus record stated for the component
  std::uint64_t number = 0;          // by root: the calculated bus made of the component
  bool joined = false;  // whether a switch, an internal connection or a busbar section reaches the node
};

// The room node-breaker levels work in, kept from one level to the next so that each level
// allocates nothing its predecessors already did.
struct NodeBreakerScratch {
  std::vector<std::int32_t> nodes;
  std::vector<std::uint32_t> place_by_offset;
  std::vector<std::size_t> parent;
  std::vector<NodeFacts> facts;
  // The nodes each level notes detached, in runs of one level each (a node may stand in its run
  // more than once).
  struct DetachedRun {
    std::string_view level;
    std::size_t first = 0, last = 0;
  };
  std::vector<std::int32_t> detached;
  std::vector<DetachedRun> detached_runs;
  // The keys each level gives, in runs of one level each, its nodes ascending (a run holds each of
  // its nodes once).
  std::vector<DetachedRun> keyed_runs;
  // The id of the last level that gave keys, and whether the levels gave them in key order.
  std::string_view last_keyed_level;
  bool keys_in_order = true;

  void reserve(std::size_t named_nodes) {
    nodes.reserve(named_nodes);
    parent.reserve(named_nodes);
    facts.reserve(named_nodes);
  }
};

// The calculated bus of each configured bus (level and bus id), in the order the levels give them;
// the ordered list is filled from them once every level is read.
using ConfiguredBusNumbers = std::vector<std::pair<std::pair<std::string_view, std::string_view>, std::uint64_t>>;

// Fills the list from the numbers: put in key order first (the order given kept among equal keys,
// the last of which wins, as assignments in turn would leave it), each key then goes once at the
// list's end.
void fill_configured_buses(ConfiguredBusNumbers& numbers, XiidmTopology& topology) {
  const XiidmLevelKeyLess less;
  const auto by_key = [&](const auto& a, const auto& b) { return less(a.first, b.first); };
  // Levels given in key order leave nothing to move.
  if (!std::is_sorted(numbers.begin(), numbers.end(), by_key)) std::stable_sort(numbers.begin(), numbers.end(), by_key);
  auto& list = topology.bus_of_configured_bus;
  std::size_t keys = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i + 1 == numbers.size() || less(numbers[i].first, numbers[i + 1].first)) ++keys;
  }
  list.reserve(keys);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const auto& [key, number] = numbers[i];
    if (i + 1 < numbers.size() && !less(key, numbers[i + 1].first)) continue;
    list.emplace_back(std::piecewise_construct, std::forward_as_tuple(key.first, key.second), std::forward_as_tuple(number));
  }
}

CaseResult<void> bus_breaker_level(const XiidmVoltageLevel& level, const LevelGroup& group, XiidmTopology& topology,
                                   std::vector<std::pair<std::string, std::size_t>>& merged,
                                   ConfiguredBusNumbers& configured) {
  if (group.buses.empty()) return xiidm_error(core::str_cat("bus breaker voltage level ", quoted_topology_id(level.id), " has no buses"));
  if (group.switches.empty()) {
    // Nothing joins two buses: each is a calculated bus of its own, in the order stated.
    for (const XiidmBus* bus : group.buses) {
      const std::uint64_t number = append_calculated_bus(topology, level, bus->v, bus->angle, std::string(*bus->id));
      configured.push_back({{level.id, *bus->id}, number});
    }
    return {};
  }
  FastTextMap<std::size_t> position;
  for (std::size_t i = 0; i < group.buses.size(); ++i) position.emplace(*group.buses[i]->id, i);
  std::vector<std::size_t> parent(group.buses.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (const XiidmSwitch* sw : group.switches) {
    if (sw->open) continue;
    const auto* bus1 = std::get_if<std::string>(&sw->end1);
    const auto* bus2 = std::get_if<std::string>(&sw->end2);
    if (bus1 == nullptr || bus2 == nullptr) {
      return xiidm_error(core::str_cat("bus breaker switch ", quoted_topology_id(sw->id), " does not name bus endpoints"));
    }
    const auto a = position.find(*bus1);
    if (a == position.end()) return xiidm_error(core::str_cat("switch ", quoted_topology_id(sw->id), " references missing bus ", quoted_topology_id(*bus1)));
    const auto b = position.find(*bus2);
    if (b == position.end()) return xiidm_error(core::str_cat("switch ", quoted_topology_id(sw->id), " references missing bus ", quoted_topology_id(*bus2)));
    union_sets(parent, a->second, b->second);
  }
  for (const auto& members : components(parent)) {
    const XiidmBus& first = *group.buses[members.front()];
    const std::uint64_t number = append_calculated_bus(topology, level, first.v, first.angle, std::string(*first.id));
    for (std::size_t member : members) configured.push_back({{level.id, *group.buses[member]->id}, number});
    if (members.size() >= 2) merged.emplace_back(level.id, members.size());
  }
  return {};
}

CaseResult<void> node_breaker_level(const XiidmVoltageLevel& level, const LevelGroup& group, XiidmTopology& topology,
                                    std::vector<std::string>& empty_levels, std::vector<std::string>& derived_levels,
                                    NodeBreakerScratch& scratch) {
  // The level's nodes, ascending, each once.
  std::vector<std::int32_t>& nodes = scratch.nodes;
  nodes.clear();
  for (const XiidmBus* bus : group.buses) nodes.insert(nodes.end(), bus->nodes.begin(), bus->nodes.end());
  for (const XiidmBusbarSection* section : group.busbar_sections) nodes.push_back(section->node);
  for (const XiidmInternalConnection* connection : group.internal_connections) {
    nodes.push_back(connection->node1);
    nodes.push_back(connection->node2);
  }
  for (const XiidmSwitch* sw : group.switches) {
    if (const auto* node = std::get_if<std::int32_t>(&sw->end1)) nodes.push_back(*node);
    if (const auto* node = std::get_if<std::int32_t>(&sw->end2)) nodes.push_back(*node);
  }
  for (const TerminalNode& terminal : group.terminal_nodes) nodes.push_back(terminal.node);
  if (nodes.empty()) {
    empty_levels.emplace_back(level.id);
    return {};
  }
  // A node's place in `nodes`: read from a table over the nodes' range when they are numbered
  // closely (as they mostly are, from 0), searched for otherwise. Over such a range the table also
  // puts the nodes in order, each once, without a sort: each node named marks its offset, and the
  // marked offsets, read in turn, give the nodes ascending and their places.
  std::vector<std::uint32_t>& place_by_offset = scratch.place_by_offset;
  place_by_offset.clear();
  const auto [lowest, highest] = std::minmax_element(nodes.begin(), nodes.end());
  const std::int64_t low = *lowest;
  if (const std::int64_t span = std::int64_t{*highest} - low + 1; span <= 4 * std::int64_t(nodes.size()) + 64) {
    constexpr std::uint32_t k_unnamed = static_cast<std::uint32_t>(-1);
    place_by_offset.assign(static_cast<std::size_t>(span), k_unnamed);
    for (const std::int32_t node : nodes) place_by_offset[static_cast<std::size_t>(node - low)] = 0;
    nodes.clear();
    for (std::size_t offset = 0; offset < place_by_offset.size(); ++offset) {
      if (place_by_offset[offset] == k_unnamed) continue;
      place_by_offset[offset] = static_cast<std::uint32_t>(nodes.size());
      nodes.push_back(static_cast<std::int32_t>(low + static_cast<std::int64_t>(offset)));
    }
  } else {
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  }
  const auto position = [&](std::int32_t node) __attribute__((always_inline)) -> std::size_t {
    if (!place_by_offset.empty()) return place_by_offset[static_cast<std::size_t>(node - low)];
    return static_cast<std::size_t>(std::lower_bound(nodes.begin(), nodes.end(), node) - nodes.begin());
  };
  std::vector<std::size_t>& parent = scratch.parent;
  parent.resize(nodes.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  std::vector<NodeFacts>& facts = scratch.facts;
  facts.assign(nodes.size(), NodeFacts{});
  // The nodes that a switch, an internal connection or a busbar section reaches.
  for (const XiidmBusbarSection* section : group.busbar_sections) facts[position(section->node)].joined = true;
  for (const XiidmInternalConnection* connection : group.internal_connections) {
    facts[position(connection->node1)].joined = facts[position(connection->node2)].joined = true;
    union_sets(parent, position(connection->node1), position(connection->node2));
  }
  // One pass over the switches: each node end is joined, and a closed switch unites its ends.
  for (const XiidmSwitch* sw : group.switches) {
    const auto* node1 = std::get_if<std::int32_t>(&sw->end1);
    const auto* node2 = std::get_if<std::int32_t>(&sw->end2);
    const std::size_t place1 = node1 != nullptr ? position(*node1) : 0;
    const std::size_t place2 = node2 != nullptr ? position(*node2) : 0;
    if (node1 != nullptr) facts[place1].joined = true;
    if (node2 != nullptr) facts[place2].joined = true;
    if (sw->open) continue;
    if (node1 == nullptr || node2 == nullptr) {
      return xiidm_error(core::str_cat("node breaker switch ", quoted_topology_id(sw->id), " does not name node endpoints"));
    }
    union_sets(parent, place1, place2);
  }
  // A calculated bus that lists, beside its own nodes, a node that nothing joins: the node belongs
  // to the bus while its terminal stands disconnected from it. Where nothing joins any node it
  // lists, the first stands for the bus.
  std::vector<std::int32_t>& detached = scratch.detached;
  const std::size_t first_detached = detached.size();
  for (const XiidmBus* bus : group.buses) {
    if (bus->nodes.size() < 2) continue;
    auto anchor = std::find_if(bus->nodes.begin(), bus->nodes.end(),
                               [&](std::int32_t node) { return facts[position(node)].joined; });
    if (anchor == bus->nodes.end()) anchor = bus->nodes.begin();
    const std::size_t into = position(*anchor);
    for (auto at = bus->nodes.begin(); at != bus->nodes.end(); ++at) {
      const std::int32_t node = *at;
      if (at == anchor || facts[position(node)].joined) continue;
      union_sets(parent, into, position(node));
      detached.push_back(node);
    }
  }
  // Every join is made: each node's root is read once.
  for (std::size_t p = 0; p < nodes.size(); ++p) {
    const std::size_t root = find_root(parent, p);
    facts[p].root = static_cast<std::uint32_t>(root);
    if (facts[root].first_member == NodeFacts::k_none) facts[root].first_member = static_cast<std::uint32_t>(p);
  }
  const auto root_of = [&](std::int32_t node) -> NodeFacts& { return facts[facts[position(node)].root]; };
  // The bus record stated for each connected component, by its root.
  for (const XiidmBus* bus : group.buses) {
    if (bus->nodes.empty()) {
      return xiidm_error(core::str_cat("calculated bus in voltage level ", quoted_topology_id(level.id), " has no nodes"));
    }
    const std::uint32_t root = facts[position(bus->nodes.front())].root;
    for (std::int32_t node : bus->nodes) {
      if (facts[position(node)].root != root) {
        return xiidm_error(core::str_cat("calculated bus in voltage level ", quoted_topology_id(level.id),
                                         " lists nodes from distinct connected components"));
      }
    }
    if (std::exchange(facts[root].stated, bus) != nullptr) {
      return xiidm_error(core::str_cat("voltage level ", quoted_topology_id(level.id),
                                       " has more than one calculated bus for the same connected component"));
    }
  }
  // A set of nodes the document states no bus for forms a bus when a busbar section and a terminal
  // stand in it, or a branch terminal and one more terminal; a terminal in any other set is
  // disconnected (the peer forms no bus there). Such a set is kept on the bus an open switch leads
  // to, so that the branch or injection keeps a bus while it stands out of service.
  for (const TerminalNode& terminal : group.terminal_nodes) {
    NodeFacts& root = root_of(terminal.node);
    ++root.feeders;
    if (terminal.branch) ++root.branches;
  }
  for (std::size_t at = 0; at < group.busbar_sections.size(); ++at) {
    const XiidmBusbarSection* section = group.busbar_sections[at];
    NodeFacts& root = root_of(section->node);
    ++root.busbars;
    if (root.first_section == NodeFacts::k_none) root.first_section = static_cast<std::uint32_t>(at);
    if (section->v && root.first_voltage_section == NodeFacts::k_none) {
      root.first_voltage_section = static_cast<std::uint32_t>(at);
    }
  }
  const auto dead = [](const NodeFacts& root) {
    return root.stated == nullptr && root.feeders != 0 && root.busbars == 0 && !(root.branches != 0 && root.feeders >= 2);
  };
  // The root of the component each dead one is kept on, by the dead one's root (the first open
  // switch found decides).
  for (const XiidmSwitch* sw : group.switches) {
    if (!sw->open) continue;
    const auto* node1 = std::get_if<std::int32_t>(&sw->end1);
    const auto* node2 = std::get_if<std::int32_t>(&sw->end2);
    if (node1 == nullptr || node2 == nullptr) continue;
    const std::uint32_t a = facts[position(*node1)].root, b = facts[position(*node2)].root;
    const bool dead_a = dead(facts[a]), dead_b = dead(facts[b]);
    if (dead_a && !dead_b && facts[a].host == NodeFacts::k_none) facts[a].host = b;
    if (dead_b && !dead_a && facts[b].host == NodeFacts::k_none) facts[b].host = a;
  }
  // A bus for each component, in the order of the roots, but for those kept on another, which take
  // their host's bus.
  for (std::size_t p = 0; p < nodes.size(); ++p) {
    if (facts[p].root != p) continue;
    NodeFacts& root = facts[p];
    if (root.host != NodeFacts::k_none) continue;
    std::optional<double> v, angle;
    if (const XiidmBus* stated = root.stated) {
      v = stated->v;
      angle = stated->angle;
    } else if (root.first_voltage_section != NodeFacts::k_none) {
      const XiidmBusbarSection& section = *group.busbar_sections[root.first_voltage_section];
      v = section.v;
      angle = section.angle;
    }
    root.number = append_calculated_bus(
        topology, level, v, angle,
        root.first_section != NodeFacts::k_none ? std::string(group.busbar_sections[root.first_section]->id)
                                                : core::str_cat(level.id, "/", std::to_string(nodes[root.first_member])));
  }
  // The level's keys in the order of their nodes, which is their places'; a kept component takes
  // the bus of its host, and its nodes stand detached.
  if (!scratch.last_keyed_level.empty() || !topology.bus_of_node.empty()) {
    if (!(scratch.last_keyed_level < std::string_view(level.id))) scratch.keys_in_order = false;
  }
  scratch.last_keyed_level = level.id;
  scratch.keyed_runs.push_back({level.id, topology.bus_of_node.size(), topology.bus_of_node.size() + nodes.size()});
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const NodeFacts& root = facts[facts[at].root];
    std::uint64_t number = root.number;
    if (root.host != NodeFacts::k_none) {
      number = facts[root.host].number;
      detached.push_back(nodes[at]);
    } else if (dead(root)) {
      detached.push_back(nodes[at]);
    }
    topology.bus_of_node.emplace_back(std::piecewise_construct, std::forward_as_tuple(level.id, nodes[at]),
                                      std::forward_as_tuple(number));
  }
  if (detached.size() != first_detached) scratch.detached_runs.push_back({level.id, first_detached, detached.size()});
  if (group.buses.empty()) derived_levels.emplace_back(level.id);
  return {};
}

// Puts the keys the levels gave in key order. Each level's run holds its nodes ascending, so with
// level ids unique the runs, ordered by their levels, give the keys in order; runs of one level
// named twice meet in a sort of the keys.
void put_keys_in_order(std::vector<NodeBreakerScratch::DetachedRun>& runs,
                       std::vector<std::pair<std::pair<std::string_view, std::int32_t>, std::uint64_t>>& keys) {
  const auto by_level = [](const auto& a, const auto& b) { return a.level < b.level; };
  std::sort(runs.begin(), runs.end(), by_level);
  const bool unique_levels =
      std::adjacent_find(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return !(a.level < b.level); }) ==
      runs.end();
  if (!unique_levels) {
    const auto by_node_key = [less = XiidmLevelKeyLess{}](const auto& a, const auto& b) { return less(a.first, b.first); };
    std::sort(keys.begin(), keys.end(), by_node_key);
    return;
  }
  std::remove_reference_t<decltype(keys)> ordered;
  ordered.reserve(keys.size());
  for (const NodeBreakerScratch::DetachedRun& run : runs) {
    ordered.insert(ordered.end(), keys.begin() + static_cast<std::ptrdiff_t>(run.first),
                   keys.begin() + static_cast<std::ptrdiff_t>(run.last));
  }
  keys = std::move(ordered);
}

void report_node_breaker_levels(FindingCollector& findings, const std::vector<std::string>& levels,
                                std::string_view singular, std::string_view plural) {
  if (levels.empty()) return;
  if (levels.size() <= 8) {
    for (const std::string& level : levels) {
      record_finding(findings, k_read_xiidm_value_defaulted,
                     core::str_cat("node breaker voltage level ", quoted_topology_id(level), " ", singular));
    }
    return;
  }
  std::string samples;
  for (std::size_t i = 0; i < 5; ++i) samples += core::str_cat(i == 0 ? "" : ", ", quoted_topology_id(levels[i]));
  record_finding(findings, k_read_xiidm_value_defaulted,
                 core::str_cat(std::to_string(levels.size()), " node breaker voltage levels ", plural,
                               " (sample IDs: ", samples, ")"));
}

}  // namespace

CaseResult<std::string_view> equipment_side_voltage_level(const XiidmEquipment& equipment, int side) {
  if (xiidm_side_count(equipment.kind) > 1) {
    static constexpr std::string_view k_names[] = {"voltageLevelId1", "voltageLevelId2", "voltageLevelId3"};
    const std::string spelled = side >= 1 && side <= 3 ? std::string() : core::str_cat("voltageLevelId", std::to_string(side));
    const std::string_view name = side >= 1 && side <= 3 ? k_names[side - 1] : std::string_view(spelled);
    const std::optional<std::string_view> level = equipment.attributes.find(name);
    if (!level || level->empty()) return xiidm_error(core::str_cat("missing required attribute `", name, "`"));
    return *level;
  }
  if (!equipment.voltage_level) return xiidm_error("single terminal equipment has no voltage level");
  return std::string_view(*equipment.voltage_level);
}

CaseResult<void> calculate_xiidm_buses(const XiidmReadState& document, const LevelIndex& level_index,
                                       XiidmTopology& topology, FindingCollector& findings) {
  // The records of each level, by the level's place in the document.
  const std::vector<XiidmVoltageLevel>& levels = document.voltage_levels;
  // The records of a level mostly stand together: the previous record's level serves again.
  std::string_view last_id;
  std::size_t last_place = k_undeclared_level;
  bool has_last = false;
  const auto places = [&](std::string_view id) __attribute__((always_inline)) {
    if (has_last && core::same_short_text(id, last_id)) return last_place;
    const LevelIndex::Entry* found = level_index.find(id);
    last_place = found == level_index.end() ? k_undeclared_level
                                            : static_cast<std::size_t>(found->second.level - levels.data());
    last_id = id;
    has_last = true;
    return last_place;
  };
  const auto level_of = [](const auto& record) -> std::string_view { return record.voltage_level; };
  const auto address = [](const auto& record) { return &record; };
  // The nodes equipment terminals name in node-breaker levels, in equipment order, with their
  // levels' places.
  std::vector<std::pair<std::size_t, TerminalNode>> named_nodes;
  // Which topologies the levels have: only bus-breaker levels configure buses.
  bool any_node_breaker = false, any_bus_breaker = false;
  for (const XiidmVoltageLevel& level : levels) {
    (level.topology_kind == TopologyKind::node_breaker ? any_node_breaker : any_bus_breaker) = true;
    if (any_node_breaker && any_bus_breaker) break;
  }
  if (any_node_breaker) {
    named_nodes.reserve(document.equipment.size());
    for (const XiidmEquipment& equipment : document.equipment) {
      const int sides = xiidm_side_count(equipment.kind);
      for (int side = 1; side <= sides; ++side) {
        KEL_ASSIGN_OR_RETURN(const std::string_view level, equipment_side_voltage_level(equipment, side));
        // Level ids are unique, so a level's place tells its topology.
        const std::size_t place = places(level);
        if (place == k_undeclared_level || levels[place].topology_kind != TopologyKind::node_breaker) continue;
        static constexpr std::string_view k_node_names[] = {"node1", "node2", "node3"};
        // At most three sides; the first side's node may go without its number.
        std::string_view name = k_node_names[side - 1];
        std::optional<std::string_view> text = equipment.attributes.find(name);
        if (!text && side == 1) {
          name = "node";
          text = equipment.attributes.find(name);
        }
        if (!text) continue;
        std::optional<std::int32_t> node = parse_int32(*text);
        // The general reading words the refusal.
        if (!node) {
          KEL_ASSIGN_OR_RETURN(node, optional_int_attribute(equipment.attributes, name));
        }
        const bool branch = sides > 1 || equipment.kind == XiidmEquipmentKind::dangling_line ||
                            equipment.kind == XiidmEquipmentKind::vsc_station ||
                            equipment.kind == XiidmEquipmentKind::lcc_station;
        named_nodes.emplace_back(place, TerminalNode{*node, branch});
      }
    }
  }
  // The runs' starts of the five lists and the level places of one list's records at a time, in
  // one block.
  const std::size_t level_count = levels.size();
  const std::size_t most_records = std::max({document.buses.size(), document.switches.size(),
                                             document.busbar_sections.size(), document.internal_connections.size(),
                                             named_nodes.size()});
  // Each run's starts are filled by its list, and each place is written before it is read.
  const std::unique_ptr<std::size_t[]> run_room =
      std::make_unique_for_overwrite<std::size_t[]>(5 * (level_count + 1) + most_records);
  const auto starts = [&](std::size_t list) {
    return std::span<std::size_t>(run_room.get() + list * (level_count + 1), level_count + 1);
  };
  const std::span<std::size_t> record_places(run_room.get() + 5 * (level_count + 1), most_records);
  const LevelRuns<const XiidmBus*> buses(document.buses, level_count, places, level_of, address, starts(0),
                                         record_places);
  const LevelRuns<const XiidmSwitch*> switches(document.switches, level_count, places, level_of, address, starts(1),
                                               record_places);
  const LevelRuns<const XiidmBusbarSection*> sections(document.busbar_sections, level_count, places, level_of,
                                                      address, starts(2), record_places);
  const LevelRuns<const XiidmInternalConnection*> connections(document.internal_connections, level_count, places,
                                                              level_of, address, starts(3), record_places);
  const LevelRuns<TerminalNode> terminal_nodes(
      named_nodes, level_count, [](std::size_t place) { return place; },
      [](const auto& named) { return named.first; }, [](const auto& named) { return named.second; }, starts(4),
      record_places);
  std::vector<std::string> empty_levels, derived_levels;
  std::vector<std::pair<std::string, std::size_t>> merged;
  ConfiguredBusNumbers configured;
  if (any_bus_breaker) configured.reserve(document.buses.size());
  NodeBreakerScratch scratch;
  // A bus record gives at most one calculated bus, and most give one: the list seldom grows past this.
  topology.buses.reserve(document.buses.size());
  // Each node-breaker level gives at most a key for each node its records name.
  // The working lists take room for the largest level once.
  std::size_t named_node_count = 0, largest_level = 0;
  for (std::size_t at = 0; at < levels.size(); ++at) {
    if (levels[at].topology_kind != TopologyKind::node_breaker) continue;
    std::size_t named = 2 * switches.of(at).size() + sections.of(at).size() + 2 * connections.of(at).size() +
                        terminal_nodes.of(at).size();
    for (const XiidmBus* bus : buses.of(at)) named += bus->nodes.size();
    named_node_count += named;
    largest_level = std::max(largest_level, named);
  }
  topology.bus_of_node.reserve(named_node_count);
  scratch.reserve(largest_level);
  for (std::size_t at = 0; at < levels.size(); ++at) {
    const XiidmVoltageLevel& level = levels[at];
    const LevelGroup group{buses.of(at), switches.of(at), sections.of(at), connections.of(at), terminal_nodes.of(at)};
    if (level.topology_kind == TopologyKind::node_breaker) {
      XIIDM_TRY(node_breaker_level(level, group, topology, empty_levels, derived_levels, scratch));
    } else {
      XIIDM_TRY(bus_breaker_level(level, group, topology, merged, configured));
    }
  }
  fill_configured_buses(configured, topology);
  // Each level adds its keys in the order of their nodes, and level ids are unique: levels given in
  // key order leave nothing to move, and otherwise the sort meets each key once.
  if (!scratch.keys_in_order) put_keys_in_order(scratch.keyed_runs, topology.bus_of_node);
  // The detached nodes in key order, each once: the levels' runs by level id (unique), each run's
  // nodes ascending.
  std::vector<NodeBreakerScratch::DetachedRun>& runs = scratch.detached_runs;
  if (!std::is_sorted(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.level < b.level; })) {
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.level < b.level; });
  }
  std::size_t detached_count = 0;
  for (NodeBreakerScratch::DetachedRun& run : runs) {
    const auto first = scratch.detached.begin() + static_cast<std::ptrdiff_t>(run.first);
    const auto last = scratch.detached.begin() + static_cast<std::ptrdiff_t>(run.last);
    std::sort(first, last);
    run.last = run.first + static_cast<std::size_t>(std::unique(first, last) - first);
    detached_count += run.last - run.first;
  }
  topology.detached_nodes.reserve(detached_count);
  for (const NodeBreakerScratch::DetachedRun& run : runs) {
    for (std::size_t at = run.first; at < run.last; ++at) topology.detached_nodes.emplace_back(run.level, scratch.detached[at]);
  }
  report_node_breaker_levels(findings, empty_levels, "is empty and has no calculated bus",
                             "are empty and have no calculated bus");
  report_node_breaker_levels(
      findings, derived_levels,
      "has no calculated bus records; buses were derived from closed switches and internal connections",
      "have no calculated bus records; buses were derived from closed switches and internal connections");
  if (merged.size() >= 9) {
    std::string samples;
    for (std::size_t i = 0; i < 5; ++i) samples += core::str_cat(i == 0 ? "" : ", ", quoted_topology_id(merged[i].first));
    record_finding(findings, k_read_xiidm_field_unmapped,
                   core::str_cat(std::to_string(merged.size()),
                                 " bus breaker voltage levels join configured buses into energized calculation buses "
                                 "(sample IDs: ",
                                 samples, ")"));
  } else {
    for (const auto& [level, count] : merged) {
      record_finding(findings, k_read_xiidm_field_unmapped,
                     core::str_cat(std::to_string(count), " configured buses in voltage level ", quoted_topology_id(level),
                                   " form one energized calculation bus"));
    }
  }
  return {};
}

}  // namespace kelvane::tx
