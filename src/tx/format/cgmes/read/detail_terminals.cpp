// How CGMES equipment attaches to the node-breaker and bus-breaker topology: busbar sections,
// terminals and switches of the detailed connectivity.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "core/error.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/cgmes_try.h"
#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/detail.h"

namespace kelvane::tx {
namespace {

// The position is not bounds-checked, so it must come from the same store, as the ones
// objects_of_class hands out do.
std::string_view terminal_identity_at(const CgmesObjectStore& store, std::size_t position) {
  return store.objects()[position].identity;
}

// Looks the class up by identity on each call, which suits the busbar and switch loops that hold
// only an identity. The terminal loop already has resolved references and goes through
// component_of_target with its caches instead.
CaseResult<ComponentId> component_of_class(const CgmesObjectStore& store, std::string_view identity) {
  return cgmes_component_id(component_kind_of_class(class_of(store, identity)), identity);
}

// The same for a followed reference: the class of its target, none when the store lacks it. The
// kinds of the targets' class names come from the caller's cache.
CaseResult<ComponentId> component_of_target(const CgmesObjectStore& store, const CgmesReferenceHit& reference,
                                            ComponentKindCache& kinds) {
  // An unresolved reference takes the kind given for no class, yet the id still carries the
  // identity the document names, so the terminal's record keeps pointing at it.
  const std::string_view kind =
      reference.resolved() ? kinds.kind_of(class_at(store, reference.target)) : component_kind_of_class(std::nullopt);
  return cgmes_component_id(kind, reference.identity);
}

// The placement of a busbar section's terminal: its node, or nothing with the reason noted.
CaseResult<OptionalComponentId> busbar_node(const CgmesReaderContext& context, std::string_view section,
                                                   std::string_view terminal, std::string_view container,
                                                   DetailedConnectivity& connectivity,
                                                   TerminalNodeMap& terminal_nodes) {
  // An empty result means the section is skipped and the read goes on; an error result ends the
  // read. The checks below run in order and the first that fails decides which finding is
  // reported, so a section yields at most one.
  const CgmesObjectStore& store = context.store;
  CgmesFindings& findings = context.findings;
  // A ConnectivityNode settles the placement at once: no synthetic node is made and the container
  // checks below do not apply.
  if (const auto node = read_reference(store, terminal, "Terminal.ConnectivityNode")) {
    KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("connectivity_node", *node));
    return OptionalComponentId{std::move(component)};
  }
  const std::optional<std::string_view> topological = read_reference(store, terminal, "Terminal.TopologicalNode");
  if (!topological) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat("BusbarSection ", object_name(store, section),
                               " has neither a ConnectivityNode nor a TopologicalNode and was skipped"));
    return OptionalComponentId{};
  }
  // Asks for the node's own container and not topological_node_container, whose fallback to the
  // first ConnectivityNode's container could differ from what the TopologicalNode itself states.
  const std::optional<std::string_view> own = topological_node_own_container(store, *topological);
  if (!own) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat("BusbarSection ", object_name(store, section),
                               " has no unambiguous VoltageLevel through TopologicalNode ",
                               object_name(store, *topological), " and was skipped"));
    return OptionalComponentId{};
  }
  // The synthetic node stores this bus number, so without one there is nothing to build it from.
  const std::optional<std::uint64_t> bus = node_bus(context, *topological);
  if (!bus) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat("BusbarSection ", object_name(store, section), " TopologicalNode ",
                               object_name(store, *topological), " has no calculated bus and was skipped"));
    return OptionalComponentId{};
  }
  // Two conditions in one: the TopologicalNode must lie in the container found through the
  // terminal, and that container must be a VoltageLevel. The code below relies on both when it
  // turns the container's identity into a voltage_level id without looking at its class again.
  if (*own != container || class_of(store, *own) != std::optional<std::string_view>("VoltageLevel")) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat("BusbarSection ", object_name(store, section),
                               " has inconsistent topology and equipment containers and was skipped"));
    return OptionalComponentId{};
  }
  // The prefix derives the node's id from the terminal: terminal `T1` gives the connectivity node
  // `terminal-T1`. Each terminal so gets its own synthetic node, even where several sections share
  // one TopologicalNode.
  KEL_ASSIGN_OR_RETURN(ComponentId node, cgmes_component_id("connectivity_node", core::str_cat("terminal-", terminal)));
  KEL_ASSIGN_OR_RETURN(ComponentId level, cgmes_component_id("voltage_level", container));
  // Both ids are built before anything is appended, so a failure in either leaves no half-recorded
  // node behind. The node id is copied here and into the map, and moved only in the return.
  connectivity.connectivity_nodes.push_back(ConnectivityNode{node, std::move(level), std::nullopt, *bus});
  // This entry is how map_detailed_terminals later gives the same terminal the same node; without
  // it the busbar section would sit on a node that its own terminal does not name.
  terminal_nodes.insert_or_assign(std::string{terminal}, node);
  return OptionalComponentId{std::move(node)};
}

// The terminal number: the sequence number truncated into 0 through 255. A terminal that states
// none takes its place among its equipment's terminals (1 for the first or only one), so that a
// line whose two terminals state no sequence number keeps two distinct terminal numbers.
CaseResult<std::uint8_t> terminal_number(const CgmesReaderContext& context, std::size_t terminal_position,
                                         const CgmesReferenceHit& equipment) {
  const CgmesObjectStore& store = context.store;
  // The two property names are tried in turn, and the second is read only when the first is
  // absent. A value that cannot be read as a number ends the read and does not fall back to the
  // place.
  KEL_ASSIGN_OR_RETURN(std::optional<double> sequence,
                       read_number_at(store, terminal_position, "ACDCTerminal.sequenceNumber"));
  if (!sequence) {
    KEL_ASSIGN_OR_RETURN(sequence, read_number_at(store, terminal_position, "Terminal.sequenceNumber"));
  }
  // The fraction is cut off before the clamp: 2.9 gives 2, -1 gives 0 and 300 gives 255.
  if (sequence) return static_cast<std::uint8_t>(std::clamp(std::trunc(*sequence), 0.0, 255.0));
  // Stays 1 when the equipment reference does not resolve, or when the equipment's list does not
  // hold this terminal.
  std::size_t place = 1;
  if (equipment.resolved()) {
    const std::span<const std::uint32_t> terminals = context.terminals.terminals_of(equipment.target);
    const auto found = std::find(terminals.begin(), terminals.end(), terminal_position);
    // The offset counts from zero and the place from one, so the second terminal in the list, at
    // offset 1, gets number 2.
    if (found != terminals.end()) place = static_cast<std::size_t>(found - terminals.begin()) + 1;
  }
  // The limit is applied before the narrowing cast; a place of 300 would otherwise wrap round to
  // 44.
  return static_cast<std::uint8_t>(std::min<std::size_t>(place, 255));
}

struct SwitchClass {
  std::string_view class_name;
  TopologySwitchKind kind;
};

// The table's order is the order of the switch records, so moving a row reorders the output. A
// class that is not listed yields no switch record here, and Switch, Fuse, Jumper and
// DisconnectingCircuitBreaker are recorded as breakers.
constexpr std::array<SwitchClass, 8> k_terminal_switch_classes{{
    {"Breaker", TopologySwitchKind::breaker},
    {"Disconnector", TopologySwitchKind::disconnector},
    {"LoadBreakSwitch", TopologySwitchKind::load_break_switch},
    {"Switch", TopologySwitchKind::breaker},
    {"Fuse", TopologySwitchKind::breaker},
    {"Jumper", TopologySwitchKind::breaker},
    {"GroundDisconnector", TopologySwitchKind::disconnector},
    {"DisconnectingCircuitBreaker", TopologySwitchKind::breaker},
}};

}  // namespace

// Must run before map_detailed_terminals, which reads the terminal_nodes filled here. Only a
// section's first terminal is used, both for its container and for its node. A section without
// terminals or without a container is passed over with no finding; the other skips are reported by
// busbar_node.
CaseResult<void> map_busbar_sections(const CgmesReaderContext& context, DetailedConnectivity& connectivity,
                                     TerminalNodeMap& terminal_nodes) {
  const CgmesObjectStore& store = context.store;
  for (const std::size_t position : objects_of_class(store, "BusbarSection")) {
    const std::string_view section = terminal_identity_at(store, position);
    const std::vector<std::string_view> terminals = terminals_of(context, section);
    if (terminals.empty()) continue;
    const std::optional<std::string_view> container = terminal_container(store, terminals.front());
    if (!container) continue;
    KEL_ASSIGN_OR_RETURN(OptionalComponentId node,
                         busbar_node(context, section, terminals.front(), *container, connectivity, terminal_nodes));
    if (!node) continue;
    KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("busbar_section", section));
    // The level's kind follows the container's class and is not fixed to voltage_level, because a
    // section placed by a ConnectivityNode has not had its container's class checked.
    KEL_ASSIGN_OR_RETURN(ComponentId level, component_of_class(store, *container));
    connectivity.busbar_sections.push_back(BusbarSection{std::move(component), std::move(level), std::move(*node)});
  }
  return {};
}

// Makes one record for each Terminal that names equipment and has a container; the others are
// dropped without a finding. A terminal that has these but no node or bus is kept and marked as
// not connected.
CaseResult<void> map_detailed_terminals(const CgmesReaderContext& context, const TerminalNodeMap& terminal_nodes,
                                        DetailedConnectivity& connectivity) {
  const CgmesObjectStore& store = context.store;
  std::size_t unplaced = 0;
  std::string_view first_unplaced;
  const std::span<const std::size_t> terminals = objects_of_class(store, "Terminal");
  connectivity.terminals.reserve(connectivity.terminals.size() + terminals.size());
  // Consecutive terminals mostly belong to equipment of one class and lie in containers of one.
  ComponentKindCache equipment_kinds;
  // Two caches, since equipment classes and container classes alternate within each pass and would
  // displace one another if a single cache remembers only the last class.
  ComponentKindCache container_kinds;
  for (const std::size_t position : terminals) {
    const std::string_view terminal = terminal_identity_at(store, position);
    const std::optional<CgmesReferenceHit> equipment = read_reference_at(store, position, "Terminal.ConductingEquipment");
    if (!equipment) continue;
    const std::optional<CgmesReferenceHit> container = terminal_container_at(store, position);
    if (!container) continue;
    KEL_ASSIGN_OR_RETURN(const std::uint8_t number, terminal_number(context, position, *equipment));
    const std::optional<CgmesReferenceHit> topological = read_reference_at(store, position, "Terminal.TopologicalNode");
    const std::optional<CgmesReferenceHit> connectivity_node =
        read_reference_at(store, position, "Terminal.ConnectivityNode");
    OptionalComponentId node;
    // The stated ConnectivityNode comes first; the map supplies the synthetic node of a busbar
    // terminal that has only a TopologicalNode.
    if (connectivity_node) {
      KEL_ASSIGN_OR_RETURN(node, cgmes_component_id("connectivity_node", connectivity_node->identity));
    } else if (const auto found = terminal_nodes.find(terminal); found != terminal_nodes.end()) {
      node = found->second;
    }
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> stated, read_boolean_at(store, position, "ACDCTerminal.connected"));
    // A terminal that does not state its connection counts as connected.
    bool connected = stated.value_or(true);
    if (!node && !topological) {
      // The short circuit means that only terminals otherwise connected are counted, and the first
      // of them becomes the sample. With three unplaced terminals of which one states false, the
      // count is 2.
      if (connected && unplaced++ == 0) first_unplaced = terminal;
      connected = false;
    }
    std::optional<double> active_power;
    std::optional<double> reactive_power;
    // sv_power_flows is indexed by object position and holds an index into sv_power_flow_values.
    // It may be shorter than the store, hence the size test first; the sentinel marks an object
    // without a flow. In both cases the powers stay empty, which is distinct from a flow of zero.
    if (position < context.sv_power_flows.size() && context.sv_power_flows[position] != k_no_cgmes_position) {
      const SvPowerFlow& flow = context.sv_power_flow_values[context.sv_power_flows[position]];
      active_power = flow.p;
      reactive_power = flow.q;
    }
    KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("terminal", terminal));
    KEL_ASSIGN_OR_RETURN(ComponentId equipment_component, component_of_target(store, *equipment, equipment_kinds));
    KEL_ASSIGN_OR_RETURN(ComponentId level, component_of_target(store, *container, container_kinds));
    OptionalComponentId bus;
    // A TopologicalNode names the bus directly. Otherwise a bus is given only when buses are not
    // calculated, the ConnectivityNode resolves, it is the node the terminal index holds for this
    // position, and it has a bus number; failing any of these the bus stays empty.
    if (topological) {
      KEL_ASSIGN_OR_RETURN(bus, cgmes_component_id("bus", topological->identity));
    } else if (connectivity_node && !context.calculated && connectivity_node->resolved() &&
               context.terminals.node_of_terminal(position) == connectivity_node->target &&
               node_bus(context, connectivity_node->identity)) {
      // A boundary ConnectivityNode that is a bus of its own.
      KEL_ASSIGN_OR_RETURN(bus, cgmes_component_id("bus", connectivity_node->identity));
    }
    // Built in place; the members are initialised in order, so the bus is copied before it is moved.
    connectivity.terminals.emplace_back(std::move(component), std::move(equipment_component), number, connected,
                                        std::move(level), bus, std::move(bus), std::move(node), active_power,
                                        reactive_power);
  }
  // One finding covers the whole read, however many terminals are affected.
  if (unplaced > 0) {
    context.findings.add(k_read_cgmes_record_unmapped,
                         core::str_cat(unplaced, " connected terminal(s) (sample `", first_unplaced,
                                       "`) reference neither a ConnectivityNode nor a TopologicalNode, so nothing "
                                       "places them on a bus; their records state no connection"));
  }
  return {};
}

// The returned kind tells which id space the endpoint is in: `connectivity_node` for a node, `bus`
// for a bus. Unlike a busbar section, a switch end without topology is an error and not a skip.
CaseResult<TopologyEndpoint> switch_terminal_endpoint(const CgmesObjectStore& store, std::string_view switch_id,
                                                      std::string_view terminal) {
  if (const auto node = read_reference(store, terminal, "Terminal.ConnectivityNode")) {
    KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("connectivity_node", *node));
    return TopologyEndpoint{TopologyEndpointKind::node, std::move(component)};
  }
  if (const auto node = read_reference(store, terminal, "Terminal.TopologicalNode")) {
    KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("bus", *node));
    return TopologyEndpoint{TopologyEndpointKind::bus, std::move(component)};
  }
  return cgmes_read_error(core::str_cat("switch `", switch_id, "` terminal has no topology connection"));
}

CaseResult<void> map_topology_switches(const CgmesReaderContext& context, DetailedConnectivity& connectivity) {
  const CgmesObjectStore& store = context.store;
  for (const SwitchClass& switch_class : k_terminal_switch_classes) {
    for (const std::size_t position : objects_of_class(store, switch_class.class_name)) {
      const std::string_view device = terminal_identity_at(store, position);
      const std::vector<std::string_view> terminals = terminals_of(context, device);
      // These skips come before the endpoints are resolved, so a switch with one terminal or no
      // container is left out quietly and cannot raise the endpoint error. Terminals after the
      // second are ignored.
      if (terminals.size() < 2) continue;
      const std::optional<std::string_view> container = terminal_container(store, terminals[0]);
      if (!container) continue;
      KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id("switch", device));
      KEL_ASSIGN_OR_RETURN(ComponentId level, component_of_class(store, *container));
      KEL_ASSIGN_OR_RETURN(TopologyEndpoint endpoint1, switch_terminal_endpoint(store, device, terminals[0]));
      KEL_ASSIGN_OR_RETURN(TopologyEndpoint endpoint2, switch_terminal_endpoint(store, device, terminals[1]));
      KEL_ASSIGN_OR_RETURN(std::optional<bool> open, read_boolean(store, device, "Switch.open"));
      // The actual position wins over the normal one: open false with normalOpen true gives a
      // closed switch. With neither stated the switch is closed.
      if (!open) {
        KEL_ASSIGN_OR_RETURN(open, read_boolean(store, device, "Switch.normalOpen"));
      }
      KEL_ASSIGN_OR_RETURN(const std::optional<bool> retained, read_boolean(store, device, "Switch.retained"));
      connectivity.switches.push_back(TopologySwitch{std::move(component), std::move(level), switch_class.kind,
                                                     std::move(endpoint1), std::move(endpoint2), open.value_or(false),
                                                     retained.value_or(false)});
    }
  }
  return {};
}

// Sorts small keys and moves the records once at the end, so that most comparisons are settled by
// two integers and need not compare ids.
void sort_detailed_terminals(std::vector<Terminal>& terminals) {
  // Keys that order as the equipment does (the rank of its type among those present, then the
  // first eight bytes of its local id read big-endian, zero-padded); equal keys compare in full.
  struct Key {
    std::uint32_t type_rank = 0;
    std::uint64_t prefix = 0;
    std::size_t index = 0;
  };
  const auto leading_bytes = [](std::string_view text) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      // The cast to unsigned char keeps bytes above 0x7F from being sign-extended over the bytes
      // already shifted in. `AB` gives 0x4142000000000000, which sorts before `ABC` as the strings
      // do.
      value = (value << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    }
    return value;
  };
  std::vector<std::string_view> types;
  for (const Terminal& terminal : terminals) {
    const std::string_view type = terminal.equipment.component_type();
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  // Sorting makes a type's index its rank: with `line` and `switch` present, they rank 0 and 1.
  // The lower_bound below needs this order and finds an exact match, as every type was collected
  // above.
  std::sort(types.begin(), types.end());
  std::vector<Key> keys(terminals.size());
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    const ComponentId& equipment = terminals[i].equipment;
    const auto rank = std::lower_bound(types.begin(), types.end(), std::string_view(equipment.component_type()));
    keys[i] = Key{static_cast<std::uint32_t>(rank - types.begin()), leading_bytes(equipment.local_id()), i};
  }
  // The comparator reads the records through the key's index, so they must stay in place until the
  // sort ends. Records equal in every respect keep their earlier order.
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.type_rank != b.type_rank) return a.type_rank < b.type_rank;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const Terminal& x = terminals[a.index];
    const Terminal& y = terminals[b.index];
    if (x.equipment < y.equipment) return true;
    if (y.equipment < x.equipment) return false;
    if (x.terminal != y.terminal) return x.terminal < y.terminal;
    // A terminal without an identity of its own stands before those with one.
    return y.component.has_value() && (!x.component.has_value() || *x.component < *y.component);
  });
  std::vector<Terminal> sorted;
  sorted.reserve(terminals.size());
  // Each index occurs in exactly one key, so no record is moved from twice.
  for (const Key& key : keys) sorted.push_back(std::move(terminals[key.index]));
  terminals = std::move(sorted);
}

}  // namespace kelvane::tx
