// Bus calculation of an IIDM document.
#include "tx/format/xiidm/topology.h"

#include <algorithm>
#include <span>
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
  // `level_of(record)` gives the level id of a record, `item_of(record)` its item.
  // `place` is room for the level place of each record, reused from one list to the next.
  template <class Records, class PlaceOf, class LevelOf, class ItemOf>
  LevelRuns(const Records& records, std::size_t level_count, const PlaceOf& place_of, LevelOf level_of,
            ItemOf item_of, std::vector<std::size_t>& place)
      : first_(level_count + 1, 0) {
    place.resize(records.size());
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
  std::vector<std::size_t> first_;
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

// The room a node-breaker level works in, kept from one level to the next so that each level
// allocates nothing its predecessors already did.
struct NodeBreakerScratch {
  std::vector<std::int32_t> nodes;
  std::vector<std::uint32_t> place_by_offset;
  std::vector<std::size_t> parent;
  std::vector<bool> joined;
  std::vector<const XiidmBus*> stated_by_root;
  std::vector<std::uint32_t> feeders, branches, busbars;
  std::vector<std::size_t> host_of_dead, section_root;
  std::vector<std::uint64_t> number_of_root, number_at;
  std::vector<std::pair<std::size_t, std::size_t>> hosted;  // host root, component
  // The components of `parent`, as `components` gives them: component k holds
  // members[starts[k]] up to members[starts[k + 1]].
  std::vector<std::size_t> root_of, place_of, members, starts;

  std::span<const std::size_t> component(std::size_t k) const noexcept {
    return std::span<const std::size_t>(members.data() + starts[k], starts[k + 1] - starts[k]);
  }
  std::size_t component_count() const noexcept { return starts.size() - 1; }

  // Fills `members` and `starts` with the components of `parent` in the order `components` gives.
  void find_components() {
    const std::size_t count = parent.size();
    root_of.resize(count);
    place_of.assign(count, 0);
    for (std::size_t p = 0; p < count; ++p) ++place_of[root_of[p] = find_root(parent, p)];
    // Each root's first place among the members, in the order of the roots, written over its size.
    starts.clear();
    std::size_t next = 0;
    for (std::size_t root = 0; root < count; ++root) {
      if (place_of[root] == 0) continue;
      starts.push_back(next);
      next += std::exchange(place_of[root], next);
    }
    starts.push_back(next);
    members.resize(count);
    for (std::size_t p = 0; p < count; ++p) members[place_of[root_of[p]]++] = p;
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
    list.emplace_back(std::pair<std::string, std::string>(key.first, key.second), number);
  }
}

CaseResult<void> bus_breaker_level(const XiidmVoltageLevel& level, const LevelGroup& group, XiidmTopology& topology,
                                   std::vector<std::pair<std::string, std::size_t>>& merged,
                                   ConfiguredBusNumbers& configured) {
  if (group.buses.empty()) return xiidm_error(core::str_cat("bus breaker voltage level ", quoted_topology_id(level.id), " has no buses"));
  if (group.switches.empty()) {
    // Nothing joins two buses: each is a calculated bus of its own, in the order stated.
    for (const XiidmBus* bus : group.buses) {
      const std::uint64_t number = append_calculated_bus(topology, level, bus->v, bus->angle, *bus->id);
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
    const std::uint64_t number = append_calculated_bus(topology, level, first.v, first.angle, *first.id);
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
    empty_levels.push_back(level.id);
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
  const auto position = [&](std::int32_t node) -> std::size_t {
    if (!place_by_offset.empty()) return place_by_offset[static_cast<std::size_t>(node - low)];
    return static_cast<std::size_t>(std::lower_bound(nodes.begin(), nodes.end(), node) - nodes.begin());
  };
  std::vector<std::size_t>& parent = scratch.parent;
  parent.resize(nodes.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  // The nodes that a switch, an internal connection or a busbar section reaches.
  std::vector<bool>& joined = scratch.joined;
  joined.assign(nodes.size(), false);
  for (const XiidmBusbarSection* section : group.busbar_sections) joined[position(section->node)] = true;
  for (const XiidmInternalConnection* connection : group.internal_connections) {
    joined[position(connection->node1)] = joined[position(connection->node2)] = true;
    union_sets(parent, position(connection->node1), position(connection->node2));
  }
  for (const XiidmSwitch* sw : group.switches) {
    if (sw->open) continue;
    const auto* node1 = std::get_if<std::int32_t>(&sw->end1);
    const auto* node2 = std::get_if<std::int32_t>(&sw->end2);
    if (node1 == nullptr || node2 == nullptr) {
      return xiidm_error(core::str_cat("node breaker switch ", quoted_topology_id(sw->id), " does not name node endpoints"));
    }
    union_sets(parent, position(*node1), position(*node2));
  }
  for (const XiidmSwitch* sw : group.switches) {
    if (const auto* node = std::get_if<std::int32_t>(&sw->end1)) joined[position(*node)] = true;
    if (const auto* node = std::get_if<std::int32_t>(&sw->end2)) joined[position(*node)] = true;
  }
  // A calculated bus that lists, beside its own nodes, a node that nothing joins: the node belongs
  // to the bus while its terminal stands disconnected from it. Where nothing joins any node it
  // lists, the first stands for the bus.
  for (const XiidmBus* bus : group.buses) {
    if (bus->nodes.size() < 2) continue;
    auto anchor = std::find_if(bus->nodes.begin(), bus->nodes.end(),
                               [&](std::int32_t node) { return joined[position(node)]; });
    if (anchor == bus->nodes.end()) anchor = bus->nodes.begin();
    const std::size_t into = position(*anchor);
    for (auto at = bus->nodes.begin(); at != bus->nodes.end(); ++at) {
      const std::int32_t node = *at;
      if (at == anchor || joined[position(node)]) continue;
      union_sets(parent, into, position(node));
      topology.detached_nodes.emplace_back(level.id, node);
    }
  }
  // The bus record stated for each connected component, by its root.
  std::vector<const XiidmBus*>& stated_by_root = scratch.stated_by_root;
  stated_by_root.assign(nodes.size(), nullptr);
  for (const XiidmBus* bus : group.buses) {
    if (bus->nodes.empty()) {
      return xiidm_error(core::str_cat("calculated bus in voltage level ", quoted_topology_id(level.id), " has no nodes"));
    }
    const std::size_t root = find_root(parent, position(bus->nodes.front()));
    for (std::int32_t node : bus->nodes) {
      if (find_root(parent, position(node)) != root) {
        return xiidm_error(core::str_cat("calculated bus in voltage level ", quoted_topology_id(level.id),
                                         " lists nodes from distinct connected components"));
      }
    }
    if (std::exchange(stated_by_root[root], bus) != nullptr) {
      return xiidm_error(core::str_cat("voltage level ", quoted_topology_id(level.id),
                                       " has more than one calculated bus for the same connected component"));
    }
  }
  // A set of nodes the document states no bus for forms a bus when a busbar section and a terminal
  // stand in it, or a branch terminal and one more terminal; a terminal in any other set is
  // disconnected (the peer forms no bus there). Such a set is kept on the bus an open switch leads
  // to, so that the branch or injection keeps a bus while it stands out of service.
  std::vector<std::uint32_t>&feeders = scratch.feeders, &branches = scratch.branches, &busbars = scratch.busbars;
  feeders.assign(nodes.size(), 0);
  branches.assign(nodes.size(), 0);
  busbars.assign(nodes.size(), 0);
  for (const TerminalNode& terminal : group.terminal_nodes) {
    const std::size_t root = find_root(parent, position(terminal.node));
    ++feeders[root];
    if (terminal.branch) ++branches[root];
  }
  for (const XiidmBusbarSection* section : group.busbar_sections) ++busbars[find_root(parent, position(section->node))];
  const auto dead = [&](std::size_t root) {
    return stated_by_root[root] == nullptr && feeders[root] != 0 && busbars[root] == 0 &&
           !(branches[root] != 0 && feeders[root] >= 2);
  };
  // The root of the component each dead one is kept on, by the dead one's root (the first open
  // switch found decides).
  constexpr std::size_t k_no_host = static_cast<std::size_t>(-1);
  std::vector<std::size_t>& host_of_dead = scratch.host_of_dead;
  host_of_dead.assign(nodes.size(), k_no_host);
  for (const XiidmSwitch* sw : group.switches) {
    if (!sw->open) continue;
    const auto* node1 = std::get_if<std::int32_t>(&sw->end1);
    const auto* node2 = std::get_if<std::int32_t>(&sw->end2);
    if (node1 == nullptr || node2 == nullptr) continue;
    const std::size_t a = find_root(parent, position(*node1)), b = find_root(parent, position(*node2));
    if (dead(a) && !dead(b) && host_of_dead[a] == k_no_host) host_of_dead[a] = b;
    if (dead(b) && !dead(a) && host_of_dead[b] == k_no_host) host_of_dead[b] = a;
  }
  std::vector<std::pair<std::size_t, std::size_t>>& hosted = scratch.hosted;  // host root, component
  hosted.clear();
  // The component of each busbar section, by its root.
  std::vector<std::size_t>& section_root = scratch.section_root;
  section_root.resize(group.busbar_sections.size());
  for (std::size_t at = 0; at < section_root.size(); ++at) {
    section_root[at] = find_root(parent, position(group.busbar_sections[at]->node));
  }
  // The calculated bus of each component made here, by its root.
  std::vector<std::uint64_t>& number_of_root = scratch.number_of_root;
  number_of_root.assign(nodes.size(), 0);
  // The calculated bus of each node, by its place: every node is a member of one component.
  std::vector<std::uint64_t>& number_at = scratch.number_at;
  number_at.assign(nodes.size(), 0);
  scratch.find_components();
  for (std::size_t k = 0; k < scratch.component_count(); ++k) {
    const std::span<const std::size_t> members = scratch.component(k);
    const std::size_t root = find_root(parent, members.front());
    if (const std::size_t host = host_of_dead[root]; host != k_no_host) {
      hosted.emplace_back(host, k);
      continue;
    }
    std::optional<double> v, angle;
    if (const XiidmBus* stated = stated_by_root[root]) {
      v = stated->v;
      angle = stated->angle;
    } else {
      for (std::size_t at = 0; at < section_root.size(); ++at) {
        const XiidmBusbarSection* section = group.busbar_sections[at];
        if (section_root[at] == root && section->v) {
          v = section->v;
          angle = section->angle;
          break;
        }
      }
    }
    std::optional<std::string> name;
    for (std::size_t at = 0; at < section_root.size(); ++at) {
      if (section_root[at] == root) {
        name = group.busbar_sections[at]->id;
        break;
      }
    }
    // The members are ascending positions in `nodes`, so their nodes ascend too.
    if (!name) name = core::str_cat(level.id, "/", std::to_string(nodes[members.front()]));
    const std::uint64_t number = append_calculated_bus(topology, level, v, angle, std::move(*name));
    number_of_root[root] = number;
    for (std::size_t member : members) number_at[member] = number;
    if (dead(root)) {
      for (std::size_t member : members) topology.detached_nodes.emplace_back(level.id, nodes[member]);
    }
  }
  for (const auto& [host_root, k] : hosted) {
    const std::uint64_t number = number_of_root[host_root];
    for (std::size_t member : scratch.component(k)) {
      number_at[member] = number;
      topology.detached_nodes.emplace_back(level.id, nodes[member]);
    }
  }
  // The level's keys in the order of their nodes, which is their places'.
  for (std::size_t at = 0; at < nodes.size(); ++at) topology.bus_of_node.push_back({{level.id, nodes[at]}, number_at[at]});
  if (group.buses.empty()) derived_levels.push_back(level.id);
  return {};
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
  const auto places = [&](std::string_view id) {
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
  std::vector<std::size_t> record_places;
  const LevelRuns<const XiidmBus*> buses(document.buses, levels.size(), places, level_of, address, record_places);
  const LevelRuns<const XiidmSwitch*> switches(document.switches, levels.size(), places, level_of, address,
                                               record_places);
  const LevelRuns<const XiidmBusbarSection*> sections(document.busbar_sections, levels.size(), places, level_of,
                                                      address, record_places);
  const LevelRuns<const XiidmInternalConnection*> connections(document.internal_connections, levels.size(), places,
                                                              level_of, address, record_places);
  // The nodes equipment terminals name in node-breaker levels, in equipment order.
  std::vector<std::pair<std::string_view, TerminalNode>> named_nodes;
  // Level ids are unique, so a level's place tells its topology.
  const auto node_breaker = [&](std::string_view id) {
    const std::size_t place = places(id);
    return place != k_undeclared_level && levels[place].topology_kind == TopologyKind::node_breaker;
  };
  if (std::any_of(levels.begin(), levels.end(),
                  [](const XiidmVoltageLevel& level) { return level.topology_kind == TopologyKind::node_breaker; })) {
    for (const XiidmEquipment& equipment : document.equipment) {
      for (int side = 1; side <= xiidm_side_count(equipment.kind); ++side) {
        KEL_ASSIGN_OR_RETURN(const std::string_view level, equipment_side_voltage_level(equipment, side));
        if (!node_breaker(level)) continue;
        static constexpr std::string_view k_node_names[] = {"node1", "node2", "node3"};
        const std::string_view name = k_node_names[side - 1];  // at most three sides
        const bool suffixed = equipment.attributes.contains(name);
        KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> node,
                             optional_int_attribute(equipment.attributes, side == 1 && !suffixed ? "node" : name));
        const bool branch = xiidm_side_count(equipment.kind) > 1 || equipment.kind == XiidmEquipmentKind::dangling_line ||
                            equipment.kind == XiidmEquipmentKind::vsc_station ||
                            equipment.kind == XiidmEquipmentKind::lcc_station;
        if (node) named_nodes.emplace_back(level, TerminalNode{*node, branch});
      }
    }
  }
  const LevelRuns<TerminalNode> terminal_nodes(
      named_nodes, levels.size(), places, [](const auto& named) { return named.first; },
      [](const auto& named) { return named.second; }, record_places);
  std::vector<std::string> empty_levels, derived_levels;
  std::vector<std::pair<std::string, std::size_t>> merged;
  ConfiguredBusNumbers configured;
  configured.reserve(document.buses.size());
  NodeBreakerScratch scratch;
  // A bus record gives at most one calculated bus, and most give one: the list seldom grows past this.
  topology.buses.reserve(document.buses.size());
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
  const auto by_node_key = [less = XiidmLevelKeyLess{}](const auto& a, const auto& b) { return less(a.first, b.first); };
  if (!std::is_sorted(topology.bus_of_node.begin(), topology.bus_of_node.end(), by_node_key)) {
    std::sort(topology.bus_of_node.begin(), topology.bus_of_node.end(), by_node_key);
  }
  // A node may be noted detached more than once.
  std::vector<std::pair<std::string, std::int32_t>>& detached = topology.detached_nodes;
  std::sort(detached.begin(), detached.end(), XiidmLevelKeyLess{});
  detached.erase(std::unique(detached.begin(), detached.end()), detached.end());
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
