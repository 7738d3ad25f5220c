// The detailed connectivity of a CGMES read: substations, voltage levels, connectivity nodes,
// bus-breaker and calculated buses, junctions, and the collections the other builders make.
#include "tx/format/cgmes/read/detail.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/error.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/buses.h"
#include "tx/format/cgmes/read/cgmes_try.h"
#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/dc.h"
#include "tx/format/cgmes/read/limits.h"
#include "tx/format/cgmes/read/metadata.h"
#include "tx/format/cgmes/read/tap_changers.h"
#include "tx/network/component_order.h"
#include "tx/network/dc_left_out.h"

namespace kelvane::tx {
namespace {

// There is no range check: the position must be one of this store's, as those from
// `objects_of_class` are.
std::string_view detail_identity_at(const CgmesObjectStore& store, std::size_t position) {
  return store.objects()[position].identity;
}

// A reference followed to its container, a Bay standing for its voltage level.
std::optional<std::string_view> container_reference(const CgmesObjectStore& store, std::string_view identity,
                                                    std::string_view property) {
  const std::optional<std::string_view> target = read_reference(store, identity, property);
  if (!target) return std::nullopt;
  return resolve_bay_container(store, *target);
}

// Null means that the node states no container. `map_connectivity_nodes` and `boundary_node_bus`
// both drop such a node, since their records are placed by container.
std::optional<std::string_view> connectivity_node_container(const CgmesObjectStore& store, std::string_view node) {
  return container_reference(store, node, "ConnectivityNode.ConnectivityNodeContainer");
}

// The same from positions, with the container's position.
std::optional<CgmesReferenceHit> container_reference_at(const CgmesObjectStore& store, std::size_t object,
                                                        std::string_view property) {
  const std::optional<CgmesReferenceHit> target = read_reference_at(store, object, property);
  if (!target) return std::nullopt;
  return resolve_bay_container_at(store, *target);
}

// An unresolved hit has an identity but no object in the store, so its `target` must not be used
// as a position; the check comes before the read for that reason.
std::optional<CgmesReferenceHit> connectivity_node_container_at(const CgmesObjectStore& store,
                                                                const CgmesReferenceHit& node) {
  if (!node.resolved()) return std::nullopt;
  return container_reference_at(store, node.target, "ConnectivityNode.ConnectivityNodeContainer");
}

// The returned view does not depend on the hit, whose identity is itself a view of the store's
// text, so callers may pass a temporary.
std::optional<std::string_view> identity_of_hit(const std::optional<CgmesReferenceHit>& hit) {
  if (!hit) return std::nullopt;
  return hit->identity;
}

// A container as a component: the kind of its class (the default kind when it is not in the store).
CaseResult<ComponentId> container_component(const CgmesObjectStore& store, std::string_view container) {
  return cgmes_component_id(component_kind_of_class(class_of(store, container)), container);
}

// Looks up the bus number held under an object's store position. Null covers three cases alike: no
// position, a position beyond the table, and the number 0, which stands for no bus. With the
// numbers {0, 7}, position 0 gives null, position 1 gives 7 and position 2 gives null. Callers can
// therefore pass the result of `position_of` straight in.
std::optional<std::uint64_t> bus_of_position(const CgmesReaderContext& context, std::optional<std::size_t> position) {
  if (!position || *position >= context.bus_maps.node_bus_numbers.size()) return std::nullopt;
  const std::uint64_t bus = context.bus_maps.node_bus_numbers[*position];
  if (bus == 0) return std::nullopt;
  return bus;
}

// The bus of a ConnectivityNode without a `ConnectivityNode.TopologicalNode`, in a topology profile
// that places only terminals: that of its first terminal placed on a TopologicalNode with a bus.
std::optional<std::uint64_t> terminal_placed_bus(const CgmesReaderContext& context, std::string_view node) {
  for (const std::string_view terminal : referrers(context.store, "Terminal.ConnectivityNode", node)) {
    if (const auto placed = read_reference(context.store, terminal, "Terminal.TopologicalNode")) {
      // A terminal whose TopologicalNode is not in the store or has no bus is passed over, and the
      // search goes on. With terminals on nodes of bus 0 and bus 12, in that order, the result is
      // 12.
      if (const std::optional<std::uint64_t> bus = bus_of_position(context, context.store.position_of(*placed))) {
        return bus;
      }
    }
  }
  // No terminal leads to a bus; `map_connectivity_nodes` then records the node with a null bus.
  return std::nullopt;
}

// A boundary ConnectivityNode that is a bus of its own (no TopologicalNode holds it): its bus and
// its container.
struct BoundaryNodeBus {
  std::uint64_t bus = 0;
  std::string_view container;
};
std::optional<BoundaryNodeBus> boundary_node_bus(const CgmesReaderContext& context, std::size_t position) {
  // In calculated mode the entry at a ConnectivityNode's position is its calculated bus, which
  // `map_connectivity_nodes` reads directly. Without this return, such nodes would pass here for
  // buses of their own.
  if (context.calculated) return std::nullopt;
  const std::optional<std::uint64_t> bus = bus_of_position(context, position);
  if (!bus) return std::nullopt;
  const std::optional<std::string_view> container =
      connectivity_node_container(context.store, detail_identity_at(context.store, position));
  // Both the bus-breaker and the calculated bus of a boundary node come through here, so a node
  // without a container is left out of both collections together.
  if (!container) return std::nullopt;
  return BoundaryNodeBus{*bus, *container};
}

// The ConnectivityNodes that lie on bus `bus` of TopologicalNode `topological` through their
// terminals alone, in terminal order, each once: those the connectivity-node records place there.
std::vector<std::string_view> nodes_placed_through_terminals(const CgmesReaderContext& context,
                                                             std::string_view topological, std::uint64_t bus) {
  const CgmesObjectStore& store = context.store;
  std::vector<std::string_view> nodes;
  for (const std::string_view terminal : referrers(store, "Terminal.TopologicalNode", topological)) {
    const std::optional<std::string_view> node = read_reference(store, terminal, "Terminal.ConnectivityNode");
    // A ConnectivityNode can have several terminals on the same TopologicalNode. The search
    // through the list keeps it once, at the place of its first terminal.
    if (!node || std::find(nodes.begin(), nodes.end(), *node) != nodes.end()) continue;
    // A node that states its own TopologicalNode is found through that reference in
    // `map_calculated_buses`, which joins both lists. Keeping it here would list it twice, or put
    // it on a bus other than the stated one.
    if (read_reference(store, *node, "ConnectivityNode.TopologicalNode")) continue;
    // Terminals of one ConnectivityNode may name different TopologicalNodes. `terminal_placed_bus`
    // settles on the first with a bus, so with terminals on buses 4 and 9, in that order, the node
    // is kept for bus 4 and skipped for bus 9. A null result also differs from `bus` and is
    // skipped.
    if (terminal_placed_bus(context, *node) != bus) continue;
    nodes.push_back(*node);
  }
  return nodes;
}

CaseResult<void> map_substations(const CgmesObjectStore& store, std::vector<Substation>& substations) {
  substations.reserve(substations.size() + objects_of_class(store, "Substation").size());
  for (const std::size_t position : objects_of_class(store, "Substation")) {
    const std::string_view substation = detail_identity_at(store, position);
    KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("substation", substation));
    Substation record{std::move(component)};
    // A substation without this reference is still recorded, with its country left as constructed.
    if (const std::optional<std::string_view> country = read_reference(store, substation, "entsoe:Substation.Country")) {
      const std::size_t dot = country->rfind('.');
      // Keeps what follows the last dot: `Country.BE` gives `BE`. Text without a dot is kept
      // whole, since `npos` must not go into the `dot + 1` arithmetic.
      record.country = std::string{dot == std::string_view::npos ? *country : country->substr(dot + 1)};
    }
    substations.push_back(std::move(record));
  }
  return {};
}

// Steps 2 to 4: which containers hold ConnectivityNodes, which TopologicalNodes each container owns,
// and the voltage-level records.
CaseResult<void> map_voltage_levels(const CgmesReaderContext& context, std::vector<VoltageLevel>& voltage_levels) {
  // The containers are gathered in one pass over the nodes each, before the levels are walked, so
  // that a level needs only lookups and not a search through all nodes.
  const CgmesObjectStore& store = context.store;
  // Keyed by views of the store's texts, read by the objects' positions.
  std::unordered_set<std::string_view, CgmesIdentityHash, std::equal_to<>> node_containers;
  for (const std::size_t position : objects_of_class(store, "ConnectivityNode")) {
    // Bays are already replaced by their voltage level here, so a node that sits in a bay marks
    // the level itself as holding ConnectivityNodes.
    if (const auto container = container_reference_at(store, position, "ConnectivityNode.ConnectivityNodeContainer")) {
      node_containers.insert(container->identity);
    }
  }
  CgmesViewMap<std::vector<std::size_t>> topological_nodes;
  for (const std::size_t position : objects_of_class(store, "TopologicalNode")) {
    // Groups by the container the TopologicalNode itself states, not by the one
    // `topological_node_container` picks with regard to its ConnectivityNodes.
    if (const auto container = topological_node_own_container_at(store, position)) {
      topological_nodes[container->identity].push_back(position);
    }
  }
  CgmesIdentityMap<std::vector<std::uint64_t>> calculated_buses;
  for (const CalculatedBusEntry& entry : context.calculated_buses) calculated_buses[entry.container].push_back(entry.bus);

  voltage_levels.reserve(voltage_levels.size() + objects_of_class(store, "VoltageLevel").size());
  for (const std::size_t position : objects_of_class(store, "VoltageLevel")) {
    const std::string_view level = detail_identity_at(store, position);
    // Stays 0 when the level has no BaseVoltage, when that object is not in the store, or when it
    // states no nominal voltage. A number that fails to read is different: it ends the whole build
    // with the error.
    double nominal_kv = 0.0;
    if (const std::optional<CgmesReferenceHit> base = read_reference_at(store, position, "VoltageLevel.BaseVoltage");
        base && base->resolved()) {
      KEL_ASSIGN_OR_RETURN(const std::optional<double> kv,
                           read_number_at(store, base->target, "BaseVoltage.nominalVoltage"));
      nominal_kv = kv.value_or(0.0);
    }
    std::vector<std::uint64_t> buses;
    // The bus numbers come from one source only: the calculated entries in calculated mode,
    // otherwise the TopologicalNodes. A level found in neither keeps an empty list and is still
    // recorded.
    if (context.calculated) {
      if (const auto found = calculated_buses.find(level); found != calculated_buses.end()) buses = found->second;
    } else if (const auto found = topological_nodes.find(level); found != topological_nodes.end()) {
      for (const std::size_t node : found->second) {
        if (const std::optional<std::uint64_t> bus = bus_of_position(context, node)) buses.push_back(*bus);
      }
    }
    // `std::unique` drops only equal neighbours, so the sort must come first: 7, 3, 7 becomes 3,
    // 7, 7 and then 3, 7. The list is therefore ascending and free of duplicates.
    std::sort(buses.begin(), buses.end());
    buses.erase(std::unique(buses.begin(), buses.end()), buses.end());

    KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("voltage_level", level));
    VoltageLevel record{std::move(component)};
    // Only the identity is needed for the id, so `resolved()` is not asked: a reference to a
    // substation that is absent from the store is still recorded.
    if (const std::optional<CgmesReferenceHit> substation = read_reference_at(store, position, "VoltageLevel.Substation")) {
      KEL_ASSIGN_OR_RETURN(record.substation, cgmes_component_id("substation", substation->identity));
    }
    record.nominal_kv = nominal_kv;
    KEL_ASSIGN_OR_RETURN(record.low_voltage_limit_kv, read_number_at(store, position, "VoltageLevel.lowVoltageLimit"));
    KEL_ASSIGN_OR_RETURN(record.high_voltage_limit_kv, read_number_at(store, position, "VoltageLevel.highVoltageLimit"));
    // One ConnectivityNode in the level, directly or through a bay, is enough for node_breaker,
    // even when TopologicalNodes lie there too.
    record.topology_kind = node_containers.contains(level) ? TopologyKind::node_breaker : TopologyKind::bus_breaker;
    record.buses = std::move(buses);
    voltage_levels.push_back(std::move(record));
  }
  return {};
}

// Makes one record for each ConnectivityNode that has a container. A missing bus does not drop the
// node: the record then carries a null bus.
CaseResult<void> map_connectivity_nodes(const CgmesReaderContext& context, std::vector<ConnectivityNode>& nodes) {
  const CgmesObjectStore& store = context.store;
  nodes.reserve(nodes.size() + objects_of_class(store, "ConnectivityNode").size());
  for (const std::size_t position : objects_of_class(store, "ConnectivityNode")) {
    const std::string_view node = detail_identity_at(store, position);
    const std::optional<std::string_view> container = connectivity_node_container(store, node);
    if (!container) continue;
    std::optional<std::uint64_t> bus;
    // The order of these cases sets which source wins. Calculated mode uses the node's own number.
    // Otherwise a stated TopologicalNode decides alone: if it has no bus, the result stays null
    // and the terminals are not asked. Only a node that states none tries its own number and then
    // its terminals.
    if (context.calculated) {
      bus = bus_of_position(context, position);
    } else if (const auto topological = read_reference(store, node, "ConnectivityNode.TopologicalNode")) {
      // The number belongs to the TopologicalNode, so its position is looked up, not the
      // ConnectivityNode's.
      bus = bus_of_position(context, store.position_of(*topological));
    } else if (!(bus = bus_of_position(context, position))) {
      bus = terminal_placed_bus(context, node);
    }
    KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("connectivity_node", node));
    KEL_ASSIGN_OR_RETURN(ComponentId level, container_component(store, *container));
    nodes.push_back(ConnectivityNode{std::move(component), std::move(level), std::nullopt, bus});
  }
  return {};
}

// Records the TopologicalNodes that have both a container and a bus, then, outside calculated
// mode, the boundary ConnectivityNodes that are buses themselves. The second group takes its bus
// id from the ConnectivityNode's identity.
CaseResult<void> map_bus_breaker_buses(const CgmesReaderContext& context, std::vector<BusBreakerBus>& buses) {
  const CgmesObjectStore& store = context.store;
  buses.reserve(buses.size() + objects_of_class(store, "TopologicalNode").size());
  for (const std::size_t position : objects_of_class(store, "TopologicalNode")) {
    const std::string_view node = detail_identity_at(store, position);
    const std::optional<std::string_view> container = topological_node_container(store, node);
    if (!container) continue;
    // Only the boundary nodes that nothing uses have no bus: they are no part of the network.
    const std::optional<std::uint64_t> bus = node_bus(context, node);
    if (!bus) continue;
    KEL_ASSIGN_OR_RETURN(const auto voltage, sv_voltage_of_node(store, node));
    KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("bus", node));
    KEL_ASSIGN_OR_RETURN(ComponentId level, container_component(store, *container));
    buses.push_back(BusBreakerBus{std::move(component), std::move(level), bus, voltage.first, voltage.second});
  }
  // `boundary_node_bus` gives null for every node in calculated mode, so the walk below could add
  // nothing.
  if (context.calculated) return {};
  for (const std::size_t position : objects_of_class(store, "ConnectivityNode")) {
    const std::optional<BoundaryNodeBus> boundary = boundary_node_bus(context, position);
    if (!boundary) continue;
    KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("bus", detail_identity_at(store, position)));
    KEL_ASSIGN_OR_RETURN(ComponentId level, container_component(store, boundary->container));
    // The two nulls take the place of the voltage pair, which the loop above reads for a
    // TopologicalNode; a boundary node has none to read it from.
    buses.push_back(BusBreakerBus{std::move(component), std::move(level), boundary->bus, std::nullopt, std::nullopt});
  }
  return {};
}

// Has two separate sources. In calculated mode the entries of the context are copied out with
// their nodes, and the function returns early. Otherwise each bus is derived from a
// TopologicalNode and its member ConnectivityNodes, followed by the boundary nodes as buses with a
// single member.
CaseResult<void> map_calculated_buses(const CgmesReaderContext& context, std::vector<CalculatedBus>& buses) {
  const CgmesObjectStore& store = context.store;
  if (context.calculated) {
    buses.reserve(buses.size() + context.calculated_buses.size());
    for (const CalculatedBusEntry& entry : context.calculated_buses) {
      KEL_ASSIGN_OR_RETURN(ComponentId level, container_component(store, entry.container));
      CalculatedBus record{std::move(level), entry.bus};
      for (const std::string& node : entry.nodes) {
        KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("connectivity_node", node));
        record.nodes.push_back(std::move(component));
      }
      buses.push_back(std::move(record));
    }
    return {};
  }
  buses.reserve(buses.size() + objects_of_class(store, "TopologicalNode").size());
  for (const std::size_t position : objects_of_class(store, "TopologicalNode")) {
    const std::string_view node = detail_identity_at(store, position);
    // The stated container is kept beside the chosen one so that the two can be compared below; a
    // difference is reported as a finding.
    const std::optional<std::string_view> own = topological_node_own_container(store, node);
    if (!own) continue;
    const std::optional<std::string_view> container = topological_node_container(store, node);
    if (!container) continue;
    const std::optional<std::uint64_t> bus = node_bus(context, node);
    if (!bus) continue;
    // The ConnectivityNodes the topology places in the node, and those that only their terminals
    // place there (a set may state the one for some nodes and leave the others to the terminals).
    std::vector<std::string_view> members = referrers(store, "ConnectivityNode.TopologicalNode", node);
    for (const std::string_view member : nodes_placed_through_terminals(context, node, *bus)) members.push_back(member);
    // A TopologicalNode without ConnectivityNodes gets no calculated bus, though
    // `map_bus_breaker_buses` may still record it. The test must follow the join of both lists, or
    // nodes placed only through terminals would be missed.
    if (members.empty()) continue;
    if (*own != *container) {
      context.findings.add(k_read_cgmes_value_approximated,
                           core::str_cat("TopologicalNode `", node, "` is contained by `", *own,
                                         "` while its ConnectivityNodes are contained by `", *container,
                                         "`; the topology records follow the ConnectivityNodes"));
    }
    std::vector<ComponentId> nodes;
    for (const std::string_view member : members) {
      // Keeps only the members that lie in the container the record is filed under. With the
      // container A and members in A, B and A, two nodes remain. A member without a container
      // compares unequal and is left out. The bus is recorded even when no member remains.
      if (connectivity_node_container(store, member) != container) continue;
      KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("connectivity_node", member));
      nodes.push_back(std::move(component));
    }
    KEL_ASSIGN_OR_RETURN(const auto voltage, sv_voltage_of_node(store, node));
    KEL_ASSIGN_OR_RETURN(ComponentId level, container_component(store, *container));
    buses.push_back(CalculatedBus{std::move(level), *bus, std::move(nodes), voltage.first, voltage.second});
  }
  for (const std::size_t position : objects_of_class(store, "ConnectivityNode")) {
    const std::optional<BoundaryNodeBus> boundary = boundary_node_bus(context, position);
    if (!boundary) continue;
    KEL_ASSIGN_OR_RETURN(ComponentId level, container_component(store, boundary->container));
    KEL_ASSIGN_OR_RETURN(ComponentId node, cgmes_component_id("connectivity_node", detail_identity_at(store, position)));
    // The id is moved in with `push_back`; an initializer list would have to copy it.
    std::vector<ComponentId> nodes;
    nodes.push_back(std::move(node));
    buses.push_back(CalculatedBus{std::move(level), boundary->bus, std::move(nodes), std::nullopt, std::nullopt});
  }
  return {};
}

CaseResult<void> map_junctions(const CgmesObjectStore& store, std::vector<Junction>& junctions) {
  for (const std::size_t position : objects_of_class(store, "Junction")) {
    KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("junction", detail_identity_at(store, position)));
    junctions.push_back(Junction{std::move(component)});
  }
  return {};
}

}  // namespace

// Gives the container the TopologicalNode itself states, with a bay replaced by its voltage level,
// whatever its ConnectivityNodes say. `node` must be a valid position in the store.
std::optional<CgmesReferenceHit> topological_node_own_container_at(const CgmesObjectStore& store, std::size_t node) {
  return container_reference_at(store, node, "TopologicalNode.ConnectivityNodeContainer");
}

// An identity that is not in the store gives null, the same answer as a node without a container,
// so callers can't tell the two apart.
std::optional<std::string_view> topological_node_own_container(const CgmesObjectStore& store,
                                                               std::string_view node) {
  const std::optional<std::size_t> position = store.position_of(node);
  if (!position) return std::nullopt;
  return identity_of_hit(topological_node_own_container_at(store, *position));
}

// Chooses between the node's stated container and those of its ConnectivityNodes. The stated one
// wins if at least one member lies in it; otherwise the first member's container is used. Stated A
// with members in B, A gives A; with members in B, C it gives B. A node that states no container
// gives null without a look at its members.
std::optional<CgmesReferenceHit> topological_node_container_at(const CgmesObjectStore& store, std::size_t node) {
  const std::optional<CgmesReferenceHit> own = topological_node_own_container_at(store, node);
  if (!own) return std::nullopt;
  const std::span<const std::size_t> members =
      referrer_positions(store, "ConnectivityNode.TopologicalNode", store.objects()[node].identity);
  // With no members stated there is nothing to weigh against the node's own container.
  // ConnectivityNodes placed only through their terminals are not counted here.
  if (members.empty()) return own;
  std::optional<CgmesReferenceHit> first_container;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::optional<CgmesReferenceHit> container =
        container_reference_at(store, members[i], "ConnectivityNode.ConnectivityNodeContainer");
    if (container && container->identity == own->identity) return own;
    // Only the first member can supply the replacement. If it has no container, a later member's
    // is not taken, and the result falls back to the stated one. The loop still runs on, since a
    // later member may match it.
    if (i == 0) first_container = container;
  }
  return first_container ? first_container : own;
}

// Looks the position up and hands over to the version that works on positions, so both apply the
// same choice; an identity unknown to the store gives null.
std::optional<std::string_view> topological_node_container(const CgmesObjectStore& store, std::string_view node) {
  const std::optional<std::size_t> position = store.position_of(node);
  if (!position) return std::nullopt;
  return identity_of_hit(topological_node_container_at(store, *position));
}

// Tries the ConnectivityNode, then the TopologicalNode, then the equipment. The first reference
// that is present decides: if it can't be followed or leads to no container, the result is null
// and the later ones are not tried. A change in the order would change the container of terminals
// that state several.
std::optional<CgmesReferenceHit> terminal_container_at(const CgmesObjectStore& store, std::size_t terminal) {
  if (const auto node = read_reference_at(store, terminal, "Terminal.ConnectivityNode")) {
    // No check for an unresolved hit is needed here, because `connectivity_node_container_at`
    // makes it.
    return connectivity_node_container_at(store, *node);
  }
  if (const auto node = read_reference_at(store, terminal, "Terminal.TopologicalNode")) {
    if (!node->resolved()) return std::nullopt;
    return topological_node_container_at(store, node->target);
  }
  if (const auto equipment = read_reference_at(store, terminal, "Terminal.ConductingEquipment")) {
    if (!equipment->resolved()) return std::nullopt;
    return container_reference_at(store, equipment->target, "Equipment.EquipmentContainer");
  }
  return std::nullopt;
}

std::optional<std::string_view> terminal_container(const CgmesObjectStore& store, std::string_view terminal) {
  const std::optional<std::size_t> position = store.position_of(terminal);
  if (!position) return std::nullopt;
  return identity_of_hit(terminal_container_at(store, *position));
}

// Fills the collections step by step, and the first step that fails ends the build with its error,
// so a half-filled result is never returned. Findings go to the context and do not stop it.
// `reactive_limits` is taken by value and moved into the result.
CaseResult<DetailedConnectivity> build_detailed_connectivity(const CgmesReaderContext& context, CgmesRelease release,
                                                             std::vector<EquipmentReactiveLimits> reactive_limits) {
  const CgmesObjectStore& store = context.store;
  DetailedConnectivity connectivity;
  KEL_CGMES_TRY(map_substations(store, connectivity.substations));
  KEL_CGMES_TRY(map_voltage_levels(context, connectivity.voltage_levels));
  // Works on the voltage levels already built, so it has to follow `map_voltage_levels`.
  KEL_CGMES_TRY(apply_voltage_limits(store, release, connectivity.voltage_levels, context.findings));
  KEL_CGMES_TRY(map_connectivity_nodes(context, connectivity.connectivity_nodes));
  KEL_CGMES_TRY(map_bus_breaker_buses(context, connectivity.bus_breaker_buses));
  KEL_CGMES_TRY(map_calculated_buses(context, connectivity.calculated_buses));
  // Shared by two steps: it starts empty, goes to `map_busbar_sections` first and then to
  // `map_detailed_terminals`. Keep them in that order.
  TerminalNodeMap terminal_nodes;
  KEL_CGMES_TRY(map_busbar_sections(context, connectivity, terminal_nodes));
  KEL_CGMES_TRY(map_junctions(store, connectivity.junctions));
  KEL_CGMES_TRY(map_detailed_terminals(context, terminal_nodes, connectivity));
  KEL_CGMES_TRY(map_topology_switches(context, connectivity));
  // Sorted once, after the busbar, terminal and switch steps have all been handed the
  // connectivity, so the final order covers whatever terminals are in it by then.
  sort_detailed_terminals(connectivity.terminals);

  KEL_ASSIGN_OR_RETURN(connectivity.component_metadata, collect_component_metadata(context));
  sort_component_metadata(connectivity.component_metadata);

  KEL_ASSIGN_OR_RETURN(connectivity.operational_limit_groups, read_limit_groups(context, release, context.findings));
  // Orders by equipment, then terminal, then id, so the groups of one piece of equipment stand
  // together. Groups equal in all three keep the order they were read in, which the stable sort
  // ensures.
  std::stable_sort(connectivity.operational_limit_groups.begin(), connectivity.operational_limit_groups.end(),
                   [](const OperationalLimitGroup& a, const OperationalLimitGroup& b) {
                     return std::tie(a.equipment, a.terminal, a.id) < std::tie(b.equipment, b.terminal, b.id);
                   });

  KEL_ASSIGN_OR_RETURN(connectivity.tap_changers, map_tap_changers(store, context.findings));
  connectivity.equipment_reactive_limits = std::move(reactive_limits);

  // The DC records arrive as one set and are moved over collection by collection, so `dc` must not
  // be read after this block. A collection added to the set needs its own line here to reach the
  // result.
  KEL_ASSIGN_OR_RETURN(DcNetworkRecords dc, map_dc_network(store, context.findings, release));
  connectivity.dc_converter_units = std::move(dc.dc_converter_units);
  connectivity.dc_topological_nodes = std::move(dc.dc_topological_nodes);
  connectivity.dc_nodes = std::move(dc.dc_nodes);
  connectivity.dc_grounds = std::move(dc.dc_grounds);
  connectivity.dc_busbars = std::move(dc.dc_busbars);
  connectivity.dc_lines = std::move(dc.dc_lines);
  connectivity.dc_series_devices = std::move(dc.dc_series_devices);
  connectivity.dc_switches = std::move(dc.dc_switches);
  connectivity.voltage_source_converters = std::move(dc.voltage_source_converters);
  connectivity.line_commutated_converters = std::move(dc.line_commutated_converters);
  // Has to come after the moves above, since it judges the connectivity as filled. Detail that is
  // left out is reported as a finding, and the build still succeeds.
  if (const std::optional<std::string> left_out = dc_detail_left_out(connectivity)) {
    context.findings.add(k_read_cgmes_record_unmapped, *left_out);
  }
  return connectivity;
}

}  // namespace kelvane::tx
