// Voltage levels joined across their switches, and switches between areas written as lines.
#include "tx/format/xiidm/level_joins.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "tx/format/xiidm/node_numbering.h"
#include "tx/indexed/union_find.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace {

// The level of each connectivity node and bus-breaker bus, by component key.
struct EndLevels {
  TextMap<std::string> of_node;
  TextMap<std::string> of_bus;

  // The keys are built once, so later changes to the detail do not show here; a caller that moves
  // levels has to build a new EndLevels. When a node or bus key repeats, the first entry holds.
  explicit EndLevels(const DetailedConnectivity& detail) {
    for (const ConnectivityNode& node : detail.connectivity_nodes) {
      of_node.try_emplace(component_key(node.component), component_key(node.voltage_level));
    }
    for (const BusBreakerBus& bus : detail.bus_breaker_buses) {
      of_bus.try_emplace(component_key(bus.component), component_key(bus.voltage_level));
    }
  }

  // The key of the level an end lies in, or none when the end names nothing the detail holds.
  std::optional<std::string> of(const TopologyEndpoint& end) const {
    const TextMap<std::string>& held = end.kind == TopologyEndpointKind::node ? of_node : of_bus;
    const auto found = held.find(component_key(end.component));
    if (found == held.end()) return std::nullopt;
    return found->second;
  }

  // An end with no known level does not count as crossing. Ends in one shared level still cross
  // when that level differs from the switch's own.
  bool crosses(const TopologySwitch& sw) const {
    const std::string own = component_key(sw.voltage_level);
    const auto one = of(sw.endpoint1);
    const auto two = of(sw.endpoint2);
    return (one && *one != own) || (two && *two != own);
  }
};

// One lookup is enough because `into` leads straight to the first level of a group, which is not
// itself joined into another. An id without an entry stays as it is.
void follow(ComponentId& level, const TextMap<ComponentId>& into) {
  if (const auto found = into.find(component_key(level)); found != into.end()) level = found->second;
}

}  // namespace

bool has_switches_across_levels(const DetailedConnectivity& detail) {
  if (detail.switches.empty()) return false;
  const EndLevels levels{detail};
  return std::any_of(detail.switches.begin(), detail.switches.end(),
                     [&](const TopologySwitch& sw) { return levels.crosses(sw); });
}

// Works in three passes: group the levels linked by crossing switches, merge each fitting level
// into the first of its group and redirect what refers to it, then drop the switches that still
// cross. The detail is changed in place, and the result carries the counts and the first names for
// each kind of change.
LevelJoins join_levels_across_switches(DetailedConnectivity& detail) {
  LevelJoins result;
  const EndLevels ends{detail};
  TextMap<std::size_t> position;
  for (std::size_t i = 0; i < detail.voltage_levels.size(); ++i) {
    position.try_emplace(component_key(detail.voltage_levels[i].component), i);
  }
  UnionFind groups(static_cast<std::uint32_t>(detail.voltage_levels.size()));
  for (const TopologySwitch& sw : detail.switches) {
    // Only crossing switches link levels, so a detail without any leaves each level in a group of
    // its own and the merge is skipped.
    if (!ends.crosses(sw)) continue;
    const auto own = position.find(component_key(sw.voltage_level));
    // A switch whose own level is not in the list has no index to unite with; it can still be
    // dropped at the end.
    if (own == position.end()) continue;
    for (const TopologyEndpoint* end : {&sw.endpoint1, &sw.endpoint2}) {
      const auto level = ends.of(*end);
      if (!level) continue;
      if (const auto other = position.find(*level); other != position.end()) {
        groups.unite(static_cast<std::uint32_t>(own->second), static_cast<std::uint32_t>(other->second));
      }
    }
  }
  // A group is kept under its first level in collection order.
  std::vector<std::size_t> first_of(detail.voltage_levels.size(), detail.voltage_levels.size());
  std::vector<std::size_t> root(detail.voltage_levels.size());
  for (std::size_t i = 0; i < detail.voltage_levels.size(); ++i) {
    // The union-find may pick any member as representative, so this maps the representative to the
    // lowest index seen. The vector's size stands for "not seen yet". With levels 0 to 3 and
    // groups {0, 2} and {1, 3}, root becomes 0, 1, 0, 1.
    std::size_t& first = first_of[groups.find(static_cast<std::uint32_t>(i))];
    if (first == detail.voltage_levels.size()) first = i;
    root[i] = first;
  }
  // Each level that goes into the first of its group, when the two agree in kind and voltage.
  TextMap<ComponentId> into;
  std::vector<bool> left_out(detail.voltage_levels.size(), false);
  std::set<std::size_t> roots;
  for (std::size_t i = 0; i < detail.voltage_levels.size(); ++i) {
    if (root[i] == i) continue;
    const VoltageLevel& first = detail.voltage_levels[root[i]];
    const VoltageLevel& level = detail.voltage_levels[i];
    // Each level is compared with the first of its group, not with its neighbour across the
    // switch. A 380 kV level grouped under a 400 kV one stays separate, and the switches between
    // them are dropped below.
    if (level.topology_kind != first.topology_kind || !(level.nominal_kv == first.nominal_kv)) continue;
    into.insert_or_assign(component_key(level.component), first.component);
    left_out[i] = true;
    roots.insert(root[i]);
    if (result.joined++ == 0) {
      result.first_joined = level.component.local_id();
      result.first_kept = first.component.local_id();
    }
  }
  // Counts the groups in which at least one level was joined, not all groups found.
  result.groups = roots.size();
  if (into.empty()) {
    // Nothing to join: what still crosses is left out below.
  } else {
    // Buses and limits go to the level kept: its range is the common one where there is one.
    std::map<std::size_t, BusSet> kept_buses;  // by kept level, the buses it lists
    for (std::size_t i = 0; i < detail.voltage_levels.size(); ++i) {
      if (!left_out[i]) continue;
      const VoltageLevel level = detail.voltage_levels[i];
      VoltageLevel& kept = detail.voltage_levels[root[i]];
      // The set is filled from the kept level's buses once, then shared by all levels joined into
      // it, so a bus listed by several levels is appended only once and the existing order holds.
      auto [listed, fresh] = kept_buses.try_emplace(root[i]);
      if (fresh) listed->second.insert(kept.buses.begin(), kept.buses.end());
      for (const std::uint64_t bus : level.buses) {
        if (listed->second.insert(bus).second) kept.buses.push_back(bus);
      }
      std::optional<double> low = kept.low_voltage_limit_kv;
      std::optional<double> high = kept.high_voltage_limit_kv;
      // The common range takes the higher low limit and the lower high limit; a limit missing on
      // one side comes from the other. Kept 380 to 420 with joined 390 to 410 gives 390 to 410.
      if (level.low_voltage_limit_kv) low = low ? std::max(*low, *level.low_voltage_limit_kv) : level.low_voltage_limit_kv;
      if (level.high_voltage_limit_kv) high = high ? std::min(*high, *level.high_voltage_limit_kv) : level.high_voltage_limit_kv;
      // Ranges that do not overlap leave the kept limits untouched: 380 to 400 with 405 to 420
      // would give low 405 above high 400.
      if (!(low && high && *low > *high)) {
        kept.low_voltage_limit_kv = low;
        kept.high_voltage_limit_kv = high;
      }
    }
    // Node numbers are the level's own: a joined node keeps its number unless the kept level's
    // nodes (or a node joined before it) hold it, and is numbered afresh otherwise.
    std::map<std::string, std::set<std::int32_t>> numbers;
    for (const ConnectivityNode& node : detail.connectivity_nodes) {
      // Numbers of nodes in levels that stay are collected first, so they win over joined nodes
      // wherever those stand in the list.
      if (node.node_number && !into.contains(component_key(node.voltage_level))) {
        numbers[component_key(node.voltage_level)].insert(*node.node_number);
      }
    }
    for (ConnectivityNode& node : detail.connectivity_nodes) {
      const auto target = into.find(component_key(node.voltage_level));
      if (target == into.end()) continue;
      node.voltage_level = target->second;
      // The level was reassigned just above, so this looks in the kept level's set. If that holds
      // 0, 1 and 2, a joined node 3 keeps its number and a joined node 2 loses it; a later joined
      // node 3 loses it too.
      if (node.node_number && !numbers[component_key(node.voltage_level)].insert(*node.node_number).second) {
        node.node_number.reset();
      }
    }
    for (BusBreakerBus& bus : detail.bus_breaker_buses) follow(bus.voltage_level, into);
    for (CalculatedBus& bus : detail.calculated_buses) follow(bus.voltage_level, into);
    for (BusbarSection& section : detail.busbar_sections) follow(section.voltage_level, into);
    for (Terminal& terminal : detail.terminals) follow(terminal.voltage_level, into);
    for (TopologySwitch& sw : detail.switches) follow(sw.voltage_level, into);
    for (InternalConnection& connection : detail.internal_connections) follow(connection.voltage_level, into);
    for (BoundaryLine& line : detail.boundary_lines) follow(line.voltage_level, into);
    for (ComponentMetadata& metadata : detail.component_metadata) {
      if (metadata.equipment_container) {
        ComponentId container = *metadata.equipment_container;
        follow(container, into);
        // The container may be something other than a voltage level, so it is written back only
        // when the lookup changed it.
        if (!(container == *metadata.equipment_container)) metadata.equipment_container = std::move(container);
      }
    }
    for (Subnetwork& subnetwork : detail.subnetworks) {
      // Joined levels disappear from the list below, so subnetworks must not go on naming them.
      std::erase_if(subnetwork.components, [&](const ComponentId& member) { return into.contains(component_key(member)); });
    }
    std::vector<VoltageLevel> levels;
    levels.reserve(detail.voltage_levels.size() - into.size());
    for (std::size_t i = 0; i < detail.voltage_levels.size(); ++i) {
      // Indices in `root` and `left_out` refer to the old list, so it is compacted only after the
      // last use of them.
      if (!left_out[i]) levels.push_back(std::move(detail.voltage_levels[i]));
    }
    detail.voltage_levels = std::move(levels);
  }
  // A switch whose ends still lie in two levels has no IIDM form.
  const EndLevels joined{detail};
  std::vector<TopologySwitch> kept;
  kept.reserve(detail.switches.size());
  for (TopologySwitch& sw : detail.switches) {
    if (joined.crosses(sw)) {
      if (result.dropped++ == 0) result.first_dropped = sw.component.local_id();
      continue;
    }
    kept.push_back(std::move(sw));
  }
  detail.switches = std::move(kept);
  return result;
}

namespace {

// The written area type of each area number (the first area of a number).
std::map<std::uint64_t, std::string> area_types(const BalancedNetworkTables& network) {
  std::map<std::uint64_t, std::string> types;
  // An area without a type counts as "ControlArea", so it matches areas that state that type.
  for (const Area& area : network.areas) types.try_emplace(area.number, area.area_type.value_or("ControlArea"));
  return types;
}

// True only for an open switch whose buses lie in two different areas of the same type. A bus or
// area number that is not in the tables gives false.
bool between_areas(const Switch& sw, const BusMap<std::uint64_t>& area_of,
                   const std::map<std::uint64_t, std::string>& types) {
  if (sw.closed) return false;
  const auto from = area_of.find(sw.from);
  const auto to = area_of.find(sw.to);
  if (from == area_of.end() || to == area_of.end() || from->second == to->second) return false;
  const auto one = types.find(from->second);
  const auto two = types.find(to->second);
  return one != types.end() && two != types.end() && one->second == two->second;
}

BusMap<std::uint64_t> bus_areas(const BalancedNetworkTables& network) {
  BusMap<std::uint64_t> area_of;
  area_of.reserve(network.buses.size());
  for (const Bus& bus : network.buses) area_of.try_emplace(bus.id, bus.area);
  return area_of;
}

}  // namespace

bool has_switches_between_areas(const BalancedNetworkTables& network) {
  // Two different area numbers must both be found in the table, so fewer than two areas can be
  // answered without building the maps.
  if (network.areas.size() < 2 || network.switches.empty()) return false;
  const auto types = area_types(network);
  const auto area_of = bus_areas(network);
  return std::any_of(network.switches.begin(), network.switches.end(),
                     [&](const Switch& sw) { return between_areas(sw, area_of, types); });
}

std::pair<std::size_t, std::string> switches_between_areas_as_lines(BalancedNetwork& network) {
  // With nothing to convert, the network is left before any mutable access to its tables.
  if (!has_switches_between_areas(network.tables())) return {0, {}};
  const auto types = area_types(network.tables());
  const auto area_of = bus_areas(network.tables());
  std::vector<Branch> lines;
  std::vector<Switch> kept;
  std::string first;
  for (const Switch& sw : network->switches) {
    if (!between_areas(sw, area_of, types)) {
      kept.push_back(sw);
      continue;
    }
    Branch line;
    line.from = sw.from;
    line.to = sw.to;
    // Only open switches get here, so the line is out of service and carries the same open state.
    line.in_service = false;
    // A switch without a thermal rating gives a line with rate_a 0.0.
    line.rate_a = sw.thermal_rating.value_or(0.0);
    // The flows are taken over only when all four are present; a partial set leaves the line
    // without a solution.
    if (sw.pf && sw.qf && sw.pt && sw.qt) line.solution = BranchSolution{*sw.pf, *sw.qf, *sw.pt, *sw.qt};
    line.uid = sw.uid;
    line.extras = sw.extras;
    if (first.empty()) first = sw.uid.value_or("");
    lines.push_back(std::move(line));
  }
  const std::size_t count = lines.size();
  // The switch table is replaced only after the loop that reads it has ended. Kept switches stay
  // in their order, and the new lines go after the existing branches, whose positions do not
  // change.
  switches_mut(network) = std::move(kept);
  std::vector<Branch>& branches = branches_mut(network);
  for (Branch& line : lines) branches.push_back(std::move(line));
  return {count, std::move(first)};
}

}  // namespace kelvane::tx
