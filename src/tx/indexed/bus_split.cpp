// The parts of the buses open substation switches split, planned and applied for the calculation view.
#include "tx/indexed/bus_split.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/validation/text.h"
#include "tx/indexed/union_find.h"
#include "tx/network/detailed_connectivity.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace {

using List = ElementEnd::List;

// Stands for "no vertex" in lookups and for "no part yet" in the table of roots, so a real vertex
// number must stay below it.
constexpr std::uint32_t k_none = std::numeric_limits<std::uint32_t>::max();

// Texts by view: the keys point into the network, which outlives the index.
template <class Value>
using ViewMap = std::unordered_map<std::string_view, Value, LongTextHash, std::equal_to<>>;

// The vertices of the split: connectivity nodes and bus-breaker buses of known buses, in list order,
// each found by its local id among its own kind.
struct Vertices {
  // Both maps hand out numbers from one shared sequence, so a node and a bus-breaker bus with the
  // same local id remain two vertices.
  ViewMap<std::uint32_t> nodes;
  ViewMap<std::uint32_t> bus_breaker_buses;
  std::vector<std::uint64_t> bus;  // the calculated bus of each vertex

  static std::uint32_t find_in(const ViewMap<std::uint32_t>& map, const ComponentId& component) {
    const auto found = map.find(std::string_view(component.local_id()));
    return found == map.end() ? k_none : found->second;
  }
  std::uint32_t node(const ComponentId& component) const { return find_in(nodes, component); }
  std::uint32_t bus_breaker_bus(const ComponentId& component) const { return find_in(bus_breaker_buses, component); }
  // Any endpoint kind other than node is looked up among the bus-breaker buses; an id that has no
  // vertex gives k_none.
  std::uint32_t find(const TopologyEndpoint& endpoint) const {
    return endpoint.kind == TopologyEndpointKind::node ? node(endpoint.component) : bus_breaker_bus(endpoint.component);
  }
};

Vertices vertices_of(const DetailedConnectivity& detail, const BusMap<std::uint32_t>& buses) {
  Vertices vertices;
  const auto add = [&](ViewMap<std::uint32_t>& map, const ComponentId& component,
                       const std::optional<std::uint64_t>& calculated) {
    // A component with no calculated bus, or with one the bus table lacks, gets no vertex. Later
    // lookups return k_none for it, and the joins and terminals that name it are skipped.
    if (!calculated || !buses.contains(*calculated)) return;
    const auto next = static_cast<std::uint32_t>(vertices.bus.size());
    // The number is used up only when the id is new. A repeated id keeps its first vertex and adds
    // nothing to `bus`, so the vertex numbers and the positions in `bus` stay in step.
    if (map.try_emplace(std::string_view(component.local_id()), next).second) vertices.bus.push_back(*calculated);
  };
  vertices.nodes.reserve(detail.connectivity_nodes.size());
  for (const ConnectivityNode& node : detail.connectivity_nodes) add(vertices.nodes, node.component, node.calculated_bus);
  for (const BusBreakerBus& bus : detail.bus_breaker_buses) {
    add(vertices.bus_breaker_buses, bus.component, bus.calculated_bus);
  }
  return vertices;
}

// The element lists by uid, for the equipment that terminals name.
class Elements {
 public:
  // Keeps a reference to the tables and views of their uids, so the tables must outlive this
  // object and stay unchanged while it is in use.
  explicit Elements(const BalancedNetworkTables& tables) : tables_(tables) {
    index(List::loads, tables.loads);
    index(List::shunts, tables.shunts);
    index(List::static_var_compensators, tables.static_var_compensators);
    index(List::generators, tables.generators);
    index(List::storage, tables.storage);
    index(List::branches, tables.branches);
    index(List::hvdc, tables.hvdc);
    index(List::transformers_3w, tables.transformers_3w);
  }

  // The end of the element a terminal names that stands at `bus`: the terminal's own side when it
  // does, else the first side that does; nothing when the element is unknown or away from the bus.
  std::optional<ElementEnd> end_at(const Terminal& terminal, std::uint64_t bus) const {
    const std::string_view type = terminal.equipment.component_type();
    const auto lists = lists_of(type);
    // The first list that knows the uid settles the answer: when that element has no side at the
    // bus, the result is nothing, and the second list is not tried.
    for (const List list : lists) {
      if (list == k_no_list) continue;
      const auto found = uids_[static_cast<std::size_t>(list)].find(std::string_view(terminal.equipment.local_id()));
      if (found == uids_[static_cast<std::size_t>(list)].end()) continue;
      const std::uint64_t index = found->second;
      const std::uint8_t sides = side_count(list);
      // Terminals count from 1 and sides from 0, so terminal 2 is side 1; a terminal of 0 is taken
      // as side 0.
      const std::uint8_t own = terminal.terminal >= 1 ? static_cast<std::uint8_t>(terminal.terminal - 1) : 0;
      // The own side goes first so that an element with both ends at one bus gives each terminal
      // its own end. For a branch from 7 to 7, terminal 2 yields side 1, where the search below
      // would yield side 0 for both terminals.
      if (own < sides && bus_of(ElementEnd{list, index, own}) == bus) return ElementEnd{list, index, own};
      for (std::uint8_t side = 0; side < sides; ++side) {
        if (bus_of(ElementEnd{list, index, side}) == bus) return ElementEnd{list, index, side};
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

  // Reads the tables without a range check: the index must be a position in the named list and,
  // for windings, the side must be below 3. For branches and links any side but 0 means the `to`
  // end.
  std::uint64_t bus_of(const ElementEnd& end) const {
    switch (end.list) {
      case List::loads: return tables_.loads[end.index].bus;
      case List::shunts: return tables_.shunts[end.index].bus;
      case List::static_var_compensators: return tables_.static_var_compensators[end.index].bus;
      case List::generators: return tables_.generators[end.index].bus;
      case List::storage: return tables_.storage[end.index].bus;
      case List::branches: {
        const Branch& branch = tables_.branches[end.index];
        return end.side == 0 ? branch.from : branch.to;
      }
      case List::hvdc: {
        const Hvdc& link = tables_.hvdc[end.index];
        return end.side == 0 ? link.from : link.to;
      }
      case List::transformers_3w: return tables_.transformers_3w[end.index].windings[end.side].bus;
    }
    return 0;
  }

  static bool is_branch_end(List list) noexcept {
    return list == List::branches || list == List::hvdc || list == List::transformers_3w;
  }

 private:
  // A filler outside the enumerators. It must be tested for before a list is used as a position in
  // `uids_`, which has no slot for it.
  static constexpr List k_no_list = static_cast<List>(255);

  // The lists an equipment type names, most likely first ("transformer" is either kind).
  static std::array<List, 2> lists_of(std::string_view type) noexcept {
    if (type == k_load_type) return {List::loads, k_no_list};
    if (type == k_shunt_type) return {List::shunts, k_no_list};
    if (type == k_static_var_compensator_type) return {List::static_var_compensators, k_no_list};
    if (type == k_generator_type) return {List::generators, k_no_list};
    if (type == k_storage_type) return {List::storage, k_no_list};
    if (type == k_hvdc_type) return {List::hvdc, k_no_list};
    if (type == k_branch_type) return {List::branches, k_no_list};
    if (type == k_transformer_3w_type) return {List::transformers_3w, k_no_list};
    // A uid present in both lists resolves to the branch, as that list is searched first.
    if (type == "transformer") return {List::branches, List::transformers_3w};
    return {k_no_list, k_no_list};
  }

  static std::uint8_t side_count(List list) noexcept {
    switch (list) {
      case List::branches:
      case List::hvdc: return 2;
      case List::transformers_3w: return 3;
      case List::loads:
      case List::shunts:
      case List::static_var_compensators:
      case List::generators:
      case List::storage: break;
    }
    return 1;
  }

  // The position advances for records without a uid too, so the stored value is the record's place
  // in its table: with uids a, none, b, the entry for b is 2. When a uid repeats, the first record
  // keeps it.
  template <class Records>
  void index(List list, const Records& records) {
    ViewMap<std::uint64_t>& uids = uids_[static_cast<std::size_t>(list)];
    uids.reserve(records.size());
    std::uint64_t position = 0;
    for (const auto& record : records) {
      if (record.uid) uids.try_emplace(std::string_view(*record.uid), position);
      ++position;
    }
  }

  const BalancedNetworkTables& tables_;
  // One map for each enumerator of List, addressed by its value; a new enumerator needs a larger
  // array and its own `index` call in the constructor.
  std::array<ViewMap<std::uint64_t>, 8> uids_;
};

// One part of a parted bus.
struct Part {
  std::uint32_t root = 0;
  std::uint32_t busbar_sections = 0;
  std::uint32_t feeders = 0;  // every other terminal
  // Branch, link and winding ends; these are counted in `feeders` as well.
  std::uint32_t branch_ends = 0;
  std::vector<ElementEnd> ends;
  std::uint64_t bus = 0;  // the bus it is in the calculation; 0 while it carries nothing
  // A lone branch end gives feeders 1 and branch_ends 1, which is not live; a load beside it makes
  // feeders 2, which is. Two loads without a busbar section or a branch end are not live.
  bool live() const noexcept { return (busbar_sections >= 1 && feeders >= 1) || (branch_ends >= 1 && feeders >= 2); }
};

}  // namespace

CaseResult<BusSplitPlan> plan_bus_splits(const BalancedNetwork& network) {
  BusSplitPlan plan;
  // Without detailed connectivity, or with no open switch in it, no bus can be parted, so the
  // empty plan is returned before any index is built.
  if (!network->detailed_connectivity) return plan;
  const DetailedConnectivity& detail = network->detailed_connectivity->get();
  if (std::none_of(detail.switches.begin(), detail.switches.end(), [](const TopologySwitch& item) { return item.open; })) {
    return plan;
  }
  const BalancedNetworkTables& tables = network.tables();
  BusMap<std::uint32_t> bus_positions;
  bus_positions.reserve(tables.buses.size());
  for (std::uint32_t position = 0; position < tables.buses.size(); ++position) {
    bus_positions.insert_or_assign(tables.buses[position].id, position);
  }
  const Vertices vertices = vertices_of(detail, bus_positions);
  UnionFind groups(static_cast<std::uint32_t>(vertices.bus.size()));
  const auto join = [&](std::uint32_t a, std::uint32_t b) {
    // Uniting only vertices of the same calculated bus keeps each group inside one bus. The parts
    // below depend on it, since a root is given one part in the list of one bus.
    if (a != k_none && b != k_none && vertices.bus[a] == vertices.bus[b]) groups.unite(a, b);
  };
  // All closed switches and internal connections must be joined before the open switches are
  // tested, or a bus still held together by a later connection would count as parted.
  for (const TopologySwitch& item : detail.switches) {
    if (!item.open) join(vertices.find(item.endpoint1), vertices.find(item.endpoint2));
  }
  for (const InternalConnection& connection : detail.internal_connections) {
    join(vertices.node(connection.node1), vertices.node(connection.node2));
  }
  // A bus is parted when an open switch within it joins two vertices nothing else joins.
  BusSet parted;
  for (const TopologySwitch& item : detail.switches) {
    if (!item.open) continue;
    const std::uint32_t a = vertices.find(item.endpoint1);
    const std::uint32_t b = vertices.find(item.endpoint2);
    if (a == k_none || b == k_none || vertices.bus[a] != vertices.bus[b]) continue;
    // An open switch in parallel with a closed one parts nothing, because both its ends already
    // have the same root. Once a bus is parted, every group of its vertices becomes a part,
    // including groups the open switch does not touch.
    if (groups.find(a) != groups.find(b)) parted.insert(vertices.bus[a]);
  }
  if (parted.empty()) return plan;

  // The parts of each parted bus, in the order of their first vertex.
  BusMap<std::vector<Part>> parts_of;
  // Indexed by root vertex; the value is a position within the part list of that root's own bus,
  // so it means nothing without the bus.
  std::vector<std::uint32_t> part_of_root(vertices.bus.size(), k_none);
  for (std::uint32_t vertex = 0; vertex < vertices.bus.size(); ++vertex) {
    if (!parted.contains(vertices.bus[vertex])) continue;
    const std::uint32_t root = groups.find(vertex);
    if (part_of_root[root] != k_none) continue;
    std::vector<Part>& parts = parts_of[vertices.bus[vertex]];
    part_of_root[root] = static_cast<std::uint32_t>(parts.size());
    parts.emplace_back().root = root;
  }
  const Elements elements(tables);
  for (const Terminal& terminal : detail.terminals) {
    if (!terminal.connected) continue;
    // The connectivity node takes precedence; the bus-breaker bus is used when the terminal has no
    // node or its node has no vertex.
    std::uint32_t vertex = terminal.node ? vertices.node(*terminal.node) : k_none;
    if (vertex == k_none && terminal.bus) vertex = vertices.bus_breaker_bus(*terminal.bus);
    if (vertex == k_none) continue;
    const std::uint64_t bus = vertices.bus[vertex];
    if (!parted.contains(bus)) continue;
    // The entry exists for every vertex of a parted bus, since the loop above gave each such root
    // a part.
    Part& part = parts_of[bus][part_of_root[groups.find(vertex)]];
    if (terminal.equipment.component_type() == "busbar_section") {
      ++part.busbar_sections;
      continue;
    }
    // Counted before the element is looked up, so a terminal whose equipment is not found still
    // helps to make its part live, though it adds no end to move.
    ++part.feeders;
    const std::optional<ElementEnd> end = elements.end_at(terminal, bus);
    if (!end) continue;
    if (Elements::is_branch_end(end->list)) ++part.branch_ends;
    part.ends.push_back(*end);
  }

  // In-service generators at each parted bus, in list order.
  BusMap<std::vector<std::uint64_t>> generators_at;
  for (std::uint64_t index = 0; index < tables.generators.size(); ++index) {
    const Generator& generator = tables.generators[index];
    if (generator.in_service && parted.contains(generator.bus)) generators_at[generator.bus].push_back(index);
  }
  std::uint64_t largest = 0;
  for (const Bus& bus : tables.buses) largest = std::max(largest, bus.id);
  std::uint64_t next = largest;
  // Parted buses in bus order (a number the table repeats is parted once).
  BusSet done;
  for (const Bus& bus : tables.buses) {
    const auto found = parts_of.find(bus.id);
    if (found == parts_of.end() || !done.insert(bus.id).second) continue;
    std::vector<Part>& parts = found->second;
    // The first live part keeps the bus number. When no part is live the first one keeps it all
    // the same, so the bus does not lose all its elements.
    std::size_t kept = 0;
    while (kept < parts.size() && !parts[kept].live()) ++kept;
    if (kept == parts.size()) kept = 0;
    // Zero is also a valid position, so an entry may be read only for a part that is not the kept
    // one and has a bus.
    std::vector<std::size_t> made(parts.size(), 0);  // the new bus of each part, by position in the plan
    for (std::size_t at = 0; at < parts.size(); ++at) {
      Part& part = parts[at];
      if (at == kept) {
        part.bus = bus.id;
      } else if (part.live()) {
        // Checked before the increment, which would otherwise wrap to 0, the mark of a part that
        // carries nothing.
        if (next == std::numeric_limits<std::uint64_t>::max()) {
          return CaseError{CaseError::FormatRead{"network", "bus id space exhausted for bus splits"}};
        }
        part.bus = ++next;
        made[at] = plan.new_buses.size();
        plan.splits.push_back(BusSplit{part.bus, bus.id});
        Bus copy = bus;
        copy.id = part.bus;
        // The suffix counts new buses over the whole plan, not within one bus: if bus 3 yields one
        // new bus and bus 8 the next, the latter's uid ends in "/part:2".
        if (copy.uid) copy.uid = core::str_cat(*copy.uid, "/part:", plan.splits.size());
        plan.new_buses.push_back(std::move(copy));
      }
      // Ends in the kept part need no entry, as their records already name this bus.
      for (const ElementEnd& end : part.ends) {
        if (part.bus == 0) {
          plan.disconnected.push_back(end);
        } else if (part.bus != bus.id) {
          plan.moves.emplace_back(end, part.bus);
        }
      }
    }
    // For other kinds the new buses keep the kind copied with the record.
    if (bus.kind != BusKind::ref && bus.kind != BusKind::pv) continue;
    // The kind follows the in-service generators that stay; one without a terminal stays at the kept part.
    std::vector<std::pair<std::uint64_t, std::size_t>> generator_parts;
    for (std::size_t at = 0; at < parts.size(); ++at) {
      for (const ElementEnd& end : parts[at].ends) {
        if (end.list == List::generators) generator_parts.emplace_back(end.index, at);
      }
    }
    std::sort(generator_parts.begin(), generator_parts.end());
    std::optional<std::size_t> kind_part;
    std::vector<bool> has_generator(parts.size(), false);
    if (const auto at_bus = generators_at.find(bus.id); at_bus != generators_at.end()) {
      for (const std::uint64_t index : at_bus->second) {
        // Searching with part 0 lands on the lowest pair of that generator, if it has one. With
        // pairs (2,0) and (4,1), a search for (4,0) finds (4,1), so generator 4 is in part 1.
        const auto listed = std::lower_bound(generator_parts.begin(), generator_parts.end(),
                                             std::pair<std::uint64_t, std::size_t>{index, 0});
        const std::size_t at = listed != generator_parts.end() && listed->first == index ? listed->second : kept;
        // A generator in a part without a bus is to be taken out of service, so it can neither
        // hold the kind nor make its part PV.
        if (parts[at].bus == 0) continue;
        has_generator[at] = true;
        if (!kind_part) kind_part = at;
      }
    }
    // Take a REF bus whose first in-service generator is in the second live part: that new bus
    // becomes REF, and the kept part becomes PV if it has an in-service generator of its own, else
    // PQ.
    const auto kind_of = [&](std::size_t at) {
      if (at == kind_part.value_or(kept)) return bus.kind;
      return has_generator[at] ? BusKind::pv : BusKind::pq;
    };
    if (kind_of(kept) != bus.kind) plan.kinds.emplace_back(bus.id, kind_of(kept));
    // The new records were copied with the old kind before the generators were sorted out, so
    // their kind is set here.
    for (std::size_t at = 0; at < parts.size(); ++at) {
      if (at != kept && parts[at].bus != 0) plan.new_buses[made[at]].kind = kind_of(at);
    }
  }
  return plan;
}

// Element ends are addressed by list position, so the lists must be in the same order as when the
// plan was made; moving and disconnecting neither add nor remove records.
void apply_bus_splits(BalancedNetwork& network, const BusSplitPlan& plan) {
  if (plan.empty() && plan.kinds.empty()) return;
  const auto place = [&](const ElementEnd& end, std::uint64_t bus) {
    switch (end.list) {
      case List::loads: loads_mut(network)[end.index].bus = bus; return;
      case List::shunts: shunts_mut(network)[end.index].bus = bus; return;
      case List::static_var_compensators: static_var_compensators_mut(network)[end.index].bus = bus; return;
      case List::generators: generators_mut(network)[end.index].bus = bus; return;
      case List::storage: storage_mut(network)[end.index].bus = bus; return;
      case List::branches: {
        Branch& branch = branches_mut(network)[end.index];
        (end.side == 0 ? branch.from : branch.to) = bus;
        return;
      }
      case List::hvdc: {
        Hvdc& link = hvdc_mut(network)[end.index];
        (end.side == 0 ? link.from : link.to) = bus;
        return;
      }
      case List::transformers_3w: transformers_3w_mut(network)[end.index].windings[end.side].bus = bus; return;
    }
  };
  // Takes the whole element out of service: a branch with just one end in a part that carries
  // nothing is lost at both ends.
  const auto disconnect = [&](const ElementEnd& end) {
    switch (end.list) {
      case List::loads: loads_mut(network)[end.index].in_service = false; return;
      case List::shunts: shunts_mut(network)[end.index].in_service = false; return;
      case List::static_var_compensators: static_var_compensators_mut(network)[end.index].in_service = false; return;
      case List::generators: generators_mut(network)[end.index].in_service = false; return;
      case List::storage: storage_mut(network)[end.index].in_service = false; return;
      case List::branches: branches_mut(network)[end.index].in_service = false; return;
      case List::hvdc: hvdc_mut(network)[end.index].in_service = false; return;
      case List::transformers_3w: transformers_3w_mut(network)[end.index].in_service = false; return;
    }
  };
  for (const auto& [end, bus] : plan.moves) place(end, bus);
  for (const ElementEnd& end : plan.disconnected) disconnect(end);
  std::vector<Bus>& buses = buses_mut(network);
  if (!plan.kinds.empty()) {
    BusMap<BusKind> kinds;
    for (const auto& [bus, kind] : plan.kinds) kinds.insert_or_assign(bus, kind);
    // Every record with the number gets the kind, including repeated ones.
    for (Bus& record : buses) {
      if (const auto found = kinds.find(record.id); found != kinds.end()) record.kind = found->second;
    }
  }
  // Appending leaves the positions of the existing buses as they were.
  buses.insert(buses.end(), plan.new_buses.begin(), plan.new_buses.end());
}

}  // namespace kelvane::tx
