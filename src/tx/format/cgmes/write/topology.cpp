// Which nodes of the detailed connectivity a run keeps and which it generates, and the lookups the
// sections share to name nodes, containers and terminals.
#include <bit>
#include <cmath>
#include <set>

#include "core/validation/text.h"
#include "tx/format/cgmes/write/context.h"

namespace kelvane::tx::cgmes_write {
namespace {

// Line containers get special treatment below: they are listed for writing, and no VoltageLevel is
// generated for them.
constexpr std::string_view k_line = "line";

// Keeps the line containers in first-seen order; `seen` holds those already kept.
void add_line_container(TopologyProjection& projection, std::set<ComponentId>& seen, const ComponentId& container) {
  // The type is tested before the insert, so other containers never enter the set.
  if (container.component_type() != k_line || !seen.insert(container).second) return;
  projection.line_containers.push_back(container);
}

// A null level is of no kind, so callers can pass the result of find_voltage_level without a test.
bool is_kind(const VoltageLevel* level, TopologyKind kind) { return level != nullptr && level->topology_kind == kind; }

// Builds the lookups that the find functions below rely on. They point into the detailed records,
// which must stay in place. Since try_emplace leaves an existing entry alone, the first record
// wins wherever a key repeats.
void build_index(CgmesWriteContext& context) {
  const DetailedConnectivity& detailed = *context.detailed;
  DetailedIndex& index = context.index;
  for (const VoltageLevel& level : detailed.voltage_levels) {
    index.voltage_levels.try_emplace(level.component, &level);
    // A bus listed by two voltage levels belongs to the first of them.
    for (const std::uint64_t bus : level.buses) index.level_of_bus.try_emplace(bus, &level);
  }
  for (const ConnectivityNode& node : detailed.connectivity_nodes) {
    index.connectivity_nodes.try_emplace(node.component, &node);
  }
  for (const CalculatedBus& record : detailed.calculated_buses) {
    // This is the second source for the bus of a node; connectivity_node_calculated_bus asks the
    // node's own record first.
    for (const ComponentId& node : record.nodes) index.calculated_bus_members.try_emplace(node, record.calculated_bus);
  }
  for (const BusBreakerBus& bus : detailed.bus_breaker_buses) {
    index.bus_breaker_buses.try_emplace(bus.component, &bus);
    // This is the way back from a bus number to its bus breaker bus. If several carry the same
    // number, the first one gives the bus its TopologicalNode identity.
    if (bus.calculated_bus) index.bus_breaker_of_bus.try_emplace(*bus.calculated_bus, &bus);
  }
  for (const Terminal& terminal : detailed.terminals) {
    index.terminals.try_emplace(std::tuple<std::string_view, std::string_view, unsigned>{
                                    terminal.equipment.component_type(), terminal.equipment.local_id(), terminal.terminal},
                                &terminal);
  }
  for (const EquipmentReactiveLimits& record : detailed.equipment_reactive_limits) {
    // The flag tells whether the equipment has more than one record. The first record is kept, and
    // the flag turns true at the second.
    const auto [found, added] = index.reactive_limits.try_emplace(record.equipment, &record, false);
    if (!added) found->second.second = true;
  }
}

// Joins the nodes of each internal connection: every node of a group maps to the group's node
// listed first among the connectivity nodes (else its least identity).
void join_internal_connections(CgmesWriteContext& context) {
  const DetailedConnectivity& detailed = *context.detailed;
  if (detailed.internal_connections.empty()) return;
  std::map<ComponentId, std::size_t> rank;
  // The rank is the place of a node among the distinct nodes listed, starting from 0; a repeated
  // node keeps its first rank.
  for (const ConnectivityNode& node : detailed.connectivity_nodes) rank.try_emplace(node.component, rank.size());
  std::map<ComponentId, ComponentId> parent;
  // Follows the parents up to the node that is its own parent. A node not met before is added as a
  // group of its own, so the parent lookups cannot miss.
  const auto root = [&](const ComponentId& node) {
    const ComponentId* at = &parent.try_emplace(node, node).first->first;
    while (parent.at(*at) != *at) at = &parent.at(*at);
    return *at;
  };
  // Orders any two nodes: listed nodes by rank, a listed node ahead of an unlisted one, and two
  // unlisted nodes by identity. This makes the node that stands for a group independent of the
  // order of the connections.
  const auto before = [&](const ComponentId& a, const ComponentId& b) {
    const auto x = rank.find(a);
    const auto y = rank.find(b);
    if (x != rank.end() && y != rank.end()) return x->second < y->second;
    if (x != rank.end() || y != rank.end()) return x != rank.end();
    return a < b;
  };
  for (const InternalConnection& connection : detailed.internal_connections) {
    const ComponentId a = root(connection.node1);
    const ComponentId b = root(connection.node2);
    // The two nodes are already in one group, as happens when connections form a ring.
    if (a == b) continue;
    if (before(a, b)) {
      // The later root goes under the earlier one, so a root is always the first node of its
      // group. With A, B, C listed in that order and the connections B-C and A-C, C goes under B,
      // then B under A, and all three end at A.
      parent.at(b) = a;
    } else {
      parent.at(a) = b;
    }
  }
  for (const auto& [node, up] : parent) {
    const ComponentId first = root(node);
    // The first node of a group gets no entry, so being in joined_nodes means that a node is
    // written as another one.
    if (first != node) context.projection.joined_nodes.emplace(node, first);
  }
}

// Keeps the voltage base of a container that is neither a VoltageLevel nor a Line for a node in it.
CaseResult<void> preserve_container_voltage_base(CgmesWriteContext& context, const ComponentId& container,
                                                 std::optional<std::uint64_t> bus, std::string_view kind,
                                                 std::string_view node) {
  // A typed VoltageLevel is handled by its own record, so nothing has to be generated for it.
  if (find_voltage_level(context, container) != nullptr) return {};
  const bool line = container.component_type() == k_line;
  // A ConnectivityNode in a Line needs no bus, so this must come before the check for a missing
  // one.
  if (line && kind == "ConnectivityNode") return {};
  // The voltage base is read from the bus, so a node without one leaves nothing to derive it from,
  // and the run stops with an error.
  if (!bus) {
    return emit_error(core::str_cat("source ConnectivityNodeContainer `", container.to_string(), "` for ", kind, " `",
                                    node, "` has no calculated bus from which to preserve its required voltage base"));
  }
  const Bus* found = context.find_bus(*bus);
  if (found == nullptr) {
    return emit_error(core::str_cat("source ConnectivityNodeContainer `", container.to_string(), "` for ", kind, " `",
                                    node, "` references unknown calculated bus ", *bus));
  }
  // For a TopologicalNode in a Line, the bus had to exist, but no VoltageLevel is generated.
  if (line) return {};
  for (const auto& [known, kv] : context.projection.generated_voltage_levels) {
    if (known != container) continue;
    // The voltages must match bit for bit. Two nodes at 110 kV share one entry, while a node at
    // 110 and another at 20 in the same container end in the error below.
    if (std::bit_cast<std::uint64_t>(kv) == std::bit_cast<std::uint64_t>(found->base_kv)) return {};
    return emit_error(core::str_cat("source ConnectivityNodeContainer `", container.to_string(), "` gives ", kind, " `",
                                    node, "` voltage base ", decimal(found->base_kv),
                                    " kV, inconsistent with its other retained topology at ", decimal(kv), " kV"));
  }
  // The first node of a container sets its voltage; later nodes are compared with this entry.
  context.projection.generated_voltage_levels.emplace_back(container, found->base_kv);
  return {};
}

// The buses with an equipment end that no detailed terminal attaches.
std::set<std::uint64_t> unattached_buses(const CgmesWriteContext& context) {
  const BalancedNetworkTables& network = *context.network;
  std::set<std::uint64_t> buses;
  // An end counts as attached as soon as a detailed terminal exists for it, whether that terminal
  // is connected or not.
  const auto attach = [&](std::string_view type, const std::string& local, unsigned end, std::uint64_t bus) {
    if (find_detailed_terminal(context, type, local, end) == nullptr) buses.insert(bus);
  };
  // Without a uid the local id is made from the bus and the row, so the load in row 2 at bus 5 is
  // looked up as "5-2". The detailed terminals must use the same form to be found.
  const auto key = [](const std::optional<std::string>& uid, std::uint64_t bus, std::size_t i) {
    return uid ? *uid : core::str_cat(bus, "-", i);
  };
  for (std::size_t i = 0; i < network.loads.size(); ++i) {
    attach(k_load_type, key(network.loads[i].uid, network.loads[i].bus, i), 1, network.loads[i].bus);
  }
  for (std::size_t i = 0; i < network.generators.size(); ++i) {
    attach(k_generator_type, key(network.generators[i].uid, network.generators[i].bus, i), 1, network.generators[i].bus);
  }
  for (std::size_t i = 0; i < network.shunts.size(); ++i) {
    attach(k_shunt_type, key(network.shunts[i].uid, network.shunts[i].bus, i), 1, network.shunts[i].bus);
  }
  for (std::size_t i = 0; i < network.static_var_compensators.size(); ++i) {
    const StaticVarCompensator& svc = network.static_var_compensators[i];
    attach(k_static_var_compensator_type, key(svc.uid, svc.bus, i), 1, svc.bus);
  }
  // The network's switches count only if the detailed connectivity has none of its own.
  if (context.detailed->switches.empty()) {
    for (std::size_t i = 0; i < network.switches.size(); ++i) {
      const Switch& item = network.switches[i];
      // The made-up id has both buses and the row, for example "3-4-0" for the first switch, from
      // bus 3 to bus 4.
      const std::string local = item.uid ? *item.uid : core::str_cat(item.from, "-", item.to, "-", i);
      attach(k_switch_type, local, 1, item.from);
      attach(k_switch_type, local, 2, item.to);
    }
  }
  for (std::size_t i = 0; i < network.branches.size(); ++i) {
    const Branch& branch = network.branches[i];
    const std::string local = branch.uid ? *branch.uid : core::str_cat(branch.from, "-", branch.to, "-", i);
    attach(k_branch_type, local, 1, branch.from);
    attach(k_branch_type, local, 2, branch.to);
  }
  for (std::size_t i = 0; i < network.transformers_3w.size(); ++i) {
    const Transformer3W& transformer = network.transformers_3w[i];
    const std::string local = transformer.uid ? *transformer.uid : core::str_cat("transformer3w-", i);
    // The windings are looked up under the branch type, with terminal numbers 1 to 3 for the
    // windings at index 0 to 2.
    for (unsigned k = 1; k <= 3; ++k) attach(k_branch_type, local, k, transformer.windings[k - 1].bus);
  }
  return buses;
}

// A DC terminal may name a node, a topological node, both or neither, so it adds up to two
// references.
void add_node_references(std::vector<ComponentId>& references, const DcTerminal& terminal) {
  if (terminal.dc_node) references.push_back(*terminal.dc_node);
  if (terminal.dc_topological_node) references.push_back(*terminal.dc_topological_node);
}

// Collects what both ends of a DC device name, up to four references. Lines, switches, series
// devices and converters are all read through this.
template <class Device>
std::vector<ComponentId> two_terminal_references(const Device& device) {
  std::vector<ComponentId> references;
  add_node_references(references, device.dc_terminal1);
  add_node_references(references, device.dc_terminal2);
  return references;
}

// Adds all references of the device if at least one is already in the island; otherwise the island
// is left as it is.
template <class Device>
void extend_dc_island(std::set<ComponentId>& island, const Device& device) {
  const std::vector<ComponentId> references = two_terminal_references(device);
  bool touches = false;
  for (const ComponentId& reference : references) touches = touches || island.contains(reference);
  if (touches) island.insert(references.begin(), references.end());
}

// Transformer terminals of bus-breaker levels whose node only converters of a DC island with a
// series device share: the peer tool drops such converters and reloads the terminal disconnected.
void report_transformers_at_series_dc_islands(CgmesWriteContext& context) {
  const DetailedConnectivity& detailed = *context.detailed;
  std::set<ComponentId> island;
  // The search starts from both ends of the series devices. Without any, the island stays empty
  // and the function returns before the terminals are scanned.
  for (const DcSeriesDevice& device : detailed.dc_series_devices) {
    for (const ComponentId& reference : two_terminal_references(device)) island.insert(reference);
  }
  // Passes repeat until one adds nothing, because a device may be listed before the one that links
  // it to the island. From {a, b} with lines c-d and b-c in that order, the first pass adds c, the
  // second d, and the third ends the loop. The start value of size + 1 makes sure the first pass
  // runs.
  for (std::size_t size = island.size() + 1; size != island.size();) {
    size = island.size();
    for (const DcLine& device : detailed.dc_lines) extend_dc_island(island, device);
    for (const DcSeriesDevice& device : detailed.dc_series_devices) extend_dc_island(island, device);
    for (const DcSwitch& device : detailed.dc_switches) extend_dc_island(island, device);
  }
  std::set<ComponentId> isolated;
  const auto isolate = [&](const auto& converters) {
    for (const auto& converter : converters) {
      for (const ComponentId& reference : two_terminal_references(converter)) {
        // One end in the island is enough to count the converter.
        if (island.contains(reference)) isolated.insert(converter.component);
      }
    }
  };
  isolate(detailed.voltage_source_converters);
  isolate(detailed.line_commutated_converters);
  if (isolated.empty()) return;
  // Takes the connectable bus first, so a terminal that is disconnected at the moment is still
  // compared at the place where it belongs.
  const auto configured = [](const Terminal& terminal) {
    return terminal.connectable_bus ? terminal.connectable_bus : terminal.bus;
  };
  for (const Terminal& terminal : detailed.terminals) {
    if (terminal.equipment.component_type() != k_branch_type) continue;
    if (!is_kind(find_voltage_level(context, terminal.voltage_level), TopologyKind::bus_breaker)) continue;
    const std::string_view local = terminal.equipment.local_id();
    bool transformer = false;
    for (const Branch& branch : context.network->branches) {
      // A branch counts as a transformer if its tap or shift is not zero or if the source marks it
      // as one. Branches without a uid cannot match here.
      transformer = transformer || (branch.uid == std::optional<std::string>{local} &&
                                    (!(branch.tap == 0.0) || !(branch.shift == 0.0) ||
                                     is_marked_power_transformer(context, local)));
    }
    const OptionalComponentId bus = configured(terminal);
    if (!transformer || !bus) continue;
    // A set is used so that a converter with two terminals at this bus is named once.
    std::set<ComponentId> sharing;
    bool shared_with_other = false;
    for (const Terminal& other : detailed.terminals) {
      if (configured(other) != bus) continue;
      if (isolated.contains(other.equipment)) {
        // Other terminals of the same transformer and generic CGMES objects do not count as
        // sharing. Any other equipment keeps the node in use and cancels the note.
        sharing.insert(other.equipment);
      } else if (other.equipment != terminal.equipment && other.equipment.component_type() != "cgmes_object") {
        shared_with_other = true;
      }
    }
    // The note applies only if at least one isolated converter, and no other equipment, shares the
    // bus.
    if (sharing.empty() || shared_with_other) continue;
    std::string converters;
    for (const ComponentId& converter : sharing) {
      converters += core::str_cat(converters.empty() ? "" : ", ", converter.to_string());
    }
    // This only reports: the transformer terminal and its connection state are left unchanged.
    push_note(context.findings,
              core::str_cat("mixed topology projection preserves transformer `", terminal.equipment.to_string(),
                            "` terminal ", static_cast<unsigned>(terminal.terminal), " as connected at configured bus `",
                            bus->to_string(), "`, but its projected ConnectivityNode is shared only with converter(s) [",
                            converters,
                            "] in a DC island containing DCSeriesDevice; PowSybl 7.3.0 reports that source island as "
                            "unsupported BACK_TO_BACK, drops the converter(s), and reloads this transformer terminal "
                            "as disconnected; Kelvane retains the source connection"));
  }
}

}  // namespace

// Says whether the source data describes a branch as a transformer, even when its tap and shift
// are zero. The recorded class is asked first, then the presence of a tap changer.
bool is_marked_power_transformer(const CgmesWriteContext& context, std::string_view local_id) {
  if (context.detailed == nullptr) return false;
  const auto record = context.metadata_by_component.find({k_branch_type, local_id});
  if (record != context.metadata_by_component.end()) {
    const auto found = record->second->properties.find("cgmes_class");
    if (found != record->second->properties.end() && found->second == "PowerTransformer") return true;
  }
  return context.tap_changer_branches.contains(local_id);
}

// Returns null without detailed connectivity or for an unknown end. The index is filled by
// build_index, so project_topology has to run before the sections use this.
const Terminal* find_detailed_terminal(const CgmesWriteContext& context, std::string_view type,
                                       std::string_view local_id, unsigned number) {
  if (context.detailed == nullptr) return nullptr;
  const auto found = context.index.terminals.find(std::tuple<std::string_view, std::string_view, unsigned>{type, local_id, number});
  return found == context.index.terminals.end() ? nullptr : found->second;
}

// Null means that the component is not a typed VoltageLevel. It may then be a Line or some other
// container, which callers treat separately.
const VoltageLevel* find_voltage_level(const CgmesWriteContext& context, const ComponentId& component) {
  const auto found = context.index.voltage_levels.find(component);
  return found == context.index.voltage_levels.end() ? nullptr : found->second;
}

std::optional<std::uint64_t> connectivity_node_calculated_bus(const CgmesWriteContext& context,
                                                              const ComponentId& node) {
  const auto record = context.index.connectivity_nodes.find(node);
  // The bus given on the node itself goes before the member lists of the calculated buses. A node
  // without a record of its own can still be found through those lists.
  if (record != context.index.connectivity_nodes.end() && record->second->calculated_bus) {
    return record->second->calculated_bus;
  }
  const auto member = context.index.calculated_bus_members.find(node);
  if (member != context.index.calculated_bus_members.end()) return member->second;
  return std::nullopt;
}

std::optional<std::uint64_t> terminal_calculated_bus(const CgmesWriteContext& context, const Terminal& terminal) {
  // The bus the terminal is connected to comes first here, while the ConnectivityNode lookups
  // prefer the connectable bus.
  if (const OptionalComponentId& bus = terminal.bus ? terminal.bus : terminal.connectable_bus) {
    const auto found = context.index.bus_breaker_buses.find(*bus);
    // A bus without a calculated number does not end the search; the node of the terminal is tried
    // next.
    if (found != context.index.bus_breaker_buses.end() && found->second->calculated_bus) {
      return found->second->calculated_bus;
    }
  }
  if (terminal.node) return connectivity_node_calculated_bus(context, *terminal.node);
  return std::nullopt;
}

std::string bus_topological_node_mrid(const Bus& bus) {
  // A uid that is already a UUID is used unchanged, so the identity survives the write. Any other
  // uid is turned into a derived UUID, and a bus without a uid uses its number, for example "12"
  // for bus 12.
  if (bus.uid) return parses_as_cgmes_uuid(*bus.uid) ? *bus.uid : cgmes_object_uuid("bus", *bus.uid);
  return cgmes_object_uuid("bus", std::to_string(bus.id));
}

// Prefers the identity of the bus breaker bus that stands for the number, so references meet the
// retained TopologicalNode. An unknown bus gives an empty string.
std::string cgmes_topological_node_mrid(const CgmesWriteContext& context, std::uint64_t bus) {
  if (context.detailed != nullptr) {
    const auto found = context.index.bus_breaker_of_bus.find(bus);
    if (found != context.index.bus_breaker_of_bus.end()) {
      return cgmes_component_mrid(context.metadata_by_component, found->second->component);
    }
  }
  const Bus* record = context.find_bus(bus);
  return record == nullptr ? std::string{} : bus_topological_node_mrid(*record);
}

// Returns the very argument when the node is not joined, so the reference lives no longer than
// what was passed in. project_topology relies on this when it compares addresses.
const ComponentId& written_connectivity_node(const CgmesWriteContext& context, const ComponentId& node) {
  const auto found = context.projection.joined_nodes.find(node);
  return found == context.projection.joined_nodes.end() ? node : found->second;
}

// Goes from the most specific source to the most general: the terminal, the bus breaker bus, a
// retained node of the bus and at last a name made from the bus number. Sections that refer to a
// node must come through here or build the same name.
std::string cgmes_connectivity_node_mrid(const CgmesWriteContext& context, const Terminal* terminal,
                                         std::uint64_t bus) {
  if (context.detailed != nullptr) {
    if (terminal != nullptr) {
      // In a mixed set the source nodes of bus breaker levels are not written. A terminal there
      // must skip its own node and use the one generated for its bus.
      if (terminal->node && !(context.projection.mixed_topology &&
                              is_kind(find_voltage_level(context, terminal->voltage_level), TopologyKind::bus_breaker))) {
        return cgmes_component_mrid(context.metadata_by_component, written_connectivity_node(context, *terminal->node));
      }
      // The connectable bus goes first, the same order in which project_topology picks the buses
      // to promote.
      if (terminal->connectable_bus) return cgmes_object_uuid("connectivity_node", terminal->connectable_bus->to_string());
      if (terminal->bus) return cgmes_object_uuid("connectivity_node", terminal->bus->to_string());
    }
    const auto found = context.index.bus_breaker_of_bus.find(bus);
    if (found != context.index.bus_breaker_of_bus.end()) {
      return cgmes_object_uuid("connectivity_node", found->second->component.to_string());
    }
    // At this point the bus has no bus breaker bus, so a node already kept for it is used before a
    // new name is made.
    const auto node = context.projection.bus_nodes.find(bus);
    if (node != context.projection.bus_nodes.end()) return cgmes_component_mrid(context.metadata_by_component, node->second);
  }
  return cgmes_object_uuid("connectivity_node", core::str_cat("bus:", bus));
}

std::string cgmes_node_container_mrid(const CgmesWriteContext& context, const ComponentId& container) {
  if (container.component_type() == k_line || find_voltage_level(context, container) != nullptr) {
    return cgmes_component_mrid(context.metadata_by_component, container);
  }
  // The name depends only on the container, so all nodes of that container share one generated
  // VoltageLevel.
  return cgmes_object_uuid("voltagelevel",
                           core::str_cat("generated-for-connectivity-node-container:", container.to_string()));
}

// Picks the container from the terminal if there is one, then from the level that lists the bus,
// and otherwise names a VoltageLevel after the bus number.
std::string cgmes_equipment_container_mrid(const CgmesWriteContext& context, const Terminal* terminal,
                                           std::uint64_t bus) {
  if (context.detailed != nullptr) {
    if (terminal != nullptr) return cgmes_node_container_mrid(context, terminal->voltage_level);
    const auto level = context.index.level_of_bus.find(bus);
    if (level != context.index.level_of_bus.end()) {
      return cgmes_component_mrid(context.metadata_by_component, level->second->component);
    }
  }
  return cgmes_object_uuid("voltagelevel", std::to_string(bus));
}

// Returns the container recorded in the metadata, or nothing if none is recorded. A container that
// is only a generic CGMES object cannot be referred to, so it is replaced by the fallback or
// dropped, with a finding in both cases.
std::optional<std::string> resolve_equipment_container(CgmesWriteContext& context, std::string_view type,
                                                       std::string_view local_id,
                                                       std::optional<std::string> fallback) {
  const ComponentMetadata* metadata = find_metadata(context, type, local_id);
  if (metadata == nullptr || !metadata->equipment_container) return std::nullopt;
  const ComponentId& container = *metadata->equipment_container;
  if (container.component_type() != "cgmes_object") {
    return cgmes_component_mrid(context.metadata_by_component, container);
  }
  const std::string head = core::str_cat("component `", type, "/", local_id, "` references source EquipmentContainer `",
                                         container.to_string(),
                                         "`, whose CGMES class has no typed fresh-emission mapping; ");
  // The finding differs by outcome: with a fallback a value was substituted, without one the field
  // was dropped.
  if (fallback) {
    push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                    core::str_cat(head, "fresh CGMES uses the equipment terminal's VoltageLevel instead"));
    return fallback;
  }
  push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                  core::str_cat(head, "the EquipmentContainer reference was omitted"));
  return std::nullopt;
}

std::string equipment_container(CgmesWriteContext& context, std::string_view type, std::string_view local_id,
                                std::uint64_t bus) {
  // Bus mode writes no detailed container: equipment stays in the VoltageLevel of its bus.
  if (!context.projection.detailed_mode) {
    const BusIdentity* identity = context.bus_identity(bus);
    return identity != nullptr ? identity->voltage_level : cgmes_object_uuid("voltagelevel", std::to_string(bus));
  }
  // The place of the first terminal is worked out beforehand and passed as a copy, since it is
  // needed again below if no container is recorded.
  std::string fallback =
      cgmes_equipment_container_mrid(context, find_detailed_terminal(context, type, local_id, 1), bus);
  std::optional<std::string> resolved = resolve_equipment_container(context, type, local_id, fallback);
  return resolved ? std::move(*resolved) : std::move(fallback);
}

std::optional<bool> retained_sv_in_service(const CgmesWriteContext& context, const ComponentId& component) {
  const ComponentMetadata* record = first_component_record(context.metadata_by_component, component);
  if (record == nullptr) return std::nullopt;
  const auto found = record->properties.find("SvStatus.inService");
  if (found == record->properties.end()) return std::nullopt;
  // Only the exact words "true" and "false" count. Any other text is treated like a missing status
  // and leaves the choice to the caller.
  if (found->second == "true") return true;
  if (found->second == "false") return false;
  return std::nullopt;
}

// A component without a recorded name is shown by its local id.
std::string display_name(const CgmesWriteContext& context, const ComponentId& component) {
  const ComponentMetadata* record = first_component_record(context.metadata_by_component, component);
  if (record != nullptr && record->name) return std::string(*record->name);
  return std::string(component.local_id());
}

// Decides what the sections will write, in steps that build on each other: indexes, the mixed
// decision, promoted buses, retained nodes, calculated nodes, generated nodes and voltage bases.
// It must succeed before the sections run, as they read their choices from the projection.
CaseResult<void> project_topology(CgmesWriteContext& context) {
  if (context.detailed == nullptr) return {};
  // Indexes and joined groups come first, because the lookups used in the rest of this function
  // read them.
  index_component_records(context);
  build_index(context);
  join_internal_connections(context);
  const DetailedConnectivity& detailed = *context.detailed;
  TopologyProjection& projection = context.projection;
  // Any of these four lists is enough for detailed mode. Terminals or metadata alone leave the
  // writer in bus mode.
  projection.detailed_mode = !detailed.substations.empty() || !detailed.voltage_levels.empty() ||
                             !detailed.connectivity_nodes.empty() || !detailed.bus_breaker_buses.empty();
  bool node_breaker = false;
  std::size_t bus_breaker = 0;
  for (const VoltageLevel& level : detailed.voltage_levels) {
    node_breaker = node_breaker || level.topology_kind == TopologyKind::node_breaker;
    if (level.topology_kind == TopologyKind::bus_breaker) ++bus_breaker;
  }
  // Equipment ends without a detailed terminal, and buses no detailed record covers, get generated
  // ConnectivityNodes; a set that writes any ConnectivityNode must write one for every terminal, so
  // such nodes in a bus breaker set promote it as a mixed set is promoted.
  std::size_t generated_nodes = 0;
  // Counted only for sets that have bus breaker levels and no node breaker level. With a node
  // breaker level present the set is mixed anyway, so the count is not needed.
  if (!node_breaker && bus_breaker > 0) {
    std::set<std::uint64_t> generated = unattached_buses(context);
    std::set<std::uint64_t> described;
    for (const BusBreakerBus& bus : detailed.bus_breaker_buses) {
      if (bus.calculated_bus) described.insert(*bus.calculated_bus);
    }
    for (const CalculatedBus& record : detailed.calculated_buses) described.insert(record.calculated_bus);
    for (const VoltageLevel& level : detailed.voltage_levels) described.insert(level.buses.begin(), level.buses.end());
    for (const ConnectivityNode& node : detailed.connectivity_nodes) {
      // Nodes of bus breaker levels are not kept, so they cannot stand for their bus.
      if (is_kind(find_voltage_level(context, node.voltage_level), TopologyKind::bus_breaker)) continue;
      if (const auto bus = connectivity_node_calculated_bus(context, node.component)) described.insert(*bus);
    }
    for (const Bus& bus : context.network->buses) {
      if (!described.contains(bus.id)) generated.insert(bus.id);
    }
    // A bus with an unattached end that is also undescribed is counted once, because both reasons
    // feed the same set.
    generated_nodes = generated.size();
  }
  // Two bus breaker levels next to one node breaker level are mixed, and so are two bus breaker
  // levels with one bus that needs a generated node. Without a bus breaker level, nothing is
  // mixed.
  projection.mixed_topology = bus_breaker > 0 && (node_breaker || generated_nodes > 0);
  const bool mixed = projection.mixed_topology;
  // The two findings exclude each other, so a mixed set is explained once, by its node breaker
  // levels if it has any.
  if (mixed && node_breaker) {
    push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                    core::str_cat("source detailed connectivity contains both node breaker and bus breaker "
                                  "VoltageLevels; fresh CGMES emission promotes ",
                                  bus_breaker,
                                  " bus breaker VoltageLevel(s) to node breaker connectivity by adding one "
                                  "ConnectivityNode per TopologicalNode because PowSybl imports one topology mode per "
                                  "CGMES profile set; Kelvane's typed voltage level topology is unchanged"));
  } else if (mixed) {
    push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                    core::str_cat("equipment at ", generated_nodes,
                                  " bus(es) has no bus breaker terminal in the source detailed connectivity, so fresh "
                                  "CGMES emission generates ConnectivityNodes for it and promotes ",
                                  bus_breaker,
                                  " bus breaker VoltageLevel(s) to node breaker connectivity by adding one "
                                  "ConnectivityNode per TopologicalNode because PowSybl imports one topology mode per "
                                  "CGMES profile set; Kelvane's typed voltage level topology is unchanged"));
  }
  if (mixed) report_transformers_at_series_dc_islands(context);

  // Starts from the containers already in the projection, so none is added twice by the steps
  // below.
  std::set<ComponentId> seen_line_containers(projection.line_containers.begin(), projection.line_containers.end());
  for (const ComponentMetadata& record : detailed.component_metadata) {
    if (record.equipment_container) add_line_container(projection, seen_line_containers, *record.equipment_container);
  }

  std::set<ComponentId> terminal_nodes;
  std::set<ComponentId> terminal_buses;
  for (const Terminal& terminal : detailed.terminals) {
    // Generic CGMES objects are not counted as equipment here, so they neither keep a node or bus
    // alive nor promote one.
    if (terminal.equipment.component_type() == "cgmes_object") continue;
    const VoltageLevel* level = find_voltage_level(context, terminal.voltage_level);
    const OptionalComponentId& reference = terminal.connectable_bus ? terminal.connectable_bus : terminal.bus;
    // A terminal of a bus breaker level promotes its bus if the set is mixed. In another known
    // level it does so when it names no node, and without a known level both conditions must hold.
    const bool promote = level != nullptr ? (level->topology_kind == TopologyKind::bus_breaker ? mixed : !terminal.node)
                                          : (!terminal.node && mixed);
    if (promote && reference) projection.promoted_buses.insert(*reference);
    if (terminal.node) terminal_nodes.insert(*terminal.node);
    if (terminal.bus) terminal_buses.insert(*terminal.bus);
    // Both buses of the terminal are noted, so a bus that is merely connectable is still retained
    // below.
    if (terminal.connectable_bus) terminal_buses.insert(*terminal.connectable_bus);
  }
  // A node counts as used if a terminal, a switch end, a busbar section or a calculated bus names
  // it.
  std::set<ComponentId> used_nodes = terminal_nodes;
  for (const TopologySwitch& item : detailed.switches) {
    for (const TopologyEndpoint* endpoint : {&item.endpoint1, &item.endpoint2}) {
      if (endpoint->kind == TopologyEndpointKind::node) used_nodes.insert(endpoint->component);
    }
  }
  for (const BusbarSection& section : detailed.busbar_sections) used_nodes.insert(section.node);
  for (const CalculatedBus& record : detailed.calculated_buses) used_nodes.insert(record.nodes.begin(), record.nodes.end());

  // A node joined to an earlier one is written as that node, which stands for the whole group.
  std::set<ComponentId> used_groups;
  for (const ConnectivityNode& node : detailed.connectivity_nodes) {
    const ComponentId& first = written_connectivity_node(context, node.component);
    // Different addresses mean that the node is joined to another. If such a node is used or has a
    // bus, the first node of its group must be kept, even when nothing refers to that first node
    // directly.
    if (&first != &node.component &&
        (connectivity_node_calculated_bus(context, node.component) || used_nodes.contains(node.component))) {
      used_groups.insert(first);
    }
  }
  for (const ConnectivityNode& node : detailed.connectivity_nodes) {
    // Joined nodes are dropped without a note, since their group's first node takes their place.
    if (projection.joined_nodes.contains(node.component)) continue;
    if (is_kind(find_voltage_level(context, node.voltage_level), TopologyKind::bus_breaker)) {
      const ComponentMetadata* metadata = first_component_record(context.metadata_by_component, node.component);
      bool identified = false;
      // The note is for levels that stay bus breaker and for nodes that came with a CGMES
      // identity. In a mixed set the level is promoted, so the message would not hold.
      if (!mixed && metadata != nullptr) {
        for (const ExternalIdentifier& identifier : metadata->external_identifiers) {
          identified = identified || is_cgmes_authority(identifier.authority);
        }
      }
      if (identified) {
        push_note(context.findings,
                  core::str_cat("source CGMES ConnectivityNode `", node.component.to_string(),
                                "` belongs to typed bus breaker VoltageLevel `", node.voltage_level.to_string(),
                                "` and was omitted from fresh emission so the voltage level remains bus breaker"));
      }
      continue;
    }
    // A node is kept for its own bus, its own use, or the use of a node joined to it.
    if (connectivity_node_calculated_bus(context, node.component) || used_nodes.contains(node.component) ||
        used_groups.contains(node.component)) {
      projection.retained_connectivity_nodes.push_back(&node);
      add_line_container(projection, seen_line_containers, node.voltage_level);
      continue;
    }
    // The node is reported and not an error: as it is never retained, it does not reach the
    // voltage base check at the end.
    push_note(context.findings,
              core::str_cat("source CGMES ConnectivityNode `", node.component.to_string(),
                            "` in ConnectivityNodeContainer `", node.voltage_level.to_string(),
                            "` is not connected to a calculated bus or retained equipment and was omitted from fresh "
                            "CGMES emission; no VoltageLevel or BaseVoltage was generated for that container"));
  }

  std::set<std::uint64_t> covered;
  for (const BusBreakerBus& bus : detailed.bus_breaker_buses) {
    // A bus breaker bus is kept if it has a calculated bus or if a terminal names it. The rest are
    // reported and left out.
    if (bus.calculated_bus || terminal_buses.contains(bus.component)) {
      projection.retained_bus_breaker_buses.push_back(&bus);
      if (mixed && is_kind(find_voltage_level(context, bus.voltage_level), TopologyKind::bus_breaker)) {
        // Buses without any terminal are promoted as well, so each retained bus of a promoted
        // level gets its ConnectivityNode.
        projection.promoted_buses.insert(bus.component);
      }
      add_line_container(projection, seen_line_containers, bus.voltage_level);
      // From here on the number is taken, so no second TopologicalNode is added for it below.
      if (bus.calculated_bus) covered.insert(*bus.calculated_bus);
      continue;
    }
    push_note(context.findings,
              core::str_cat("source CGMES TopologicalNode `", bus.component.to_string(),
                            "` in ConnectivityNodeContainer `", bus.voltage_level.to_string(),
                            "` is not connected to a calculated bus or retained equipment and was omitted from fresh "
                            "CGMES emission; no VoltageLevel or BaseVoltage was generated for that container"));
  }

  const auto add_calculated = [&](CalculatedNode node) {
    // The first source to name a bus decides its container. The calls below go from calculated
    // buses to retained nodes and then to voltage levels, so changing their order could move a bus
    // to another container.
    if (covered.insert(node.bus).second) projection.calculated_nodes.push_back(node);
  };
  for (const CalculatedBus& record : detailed.calculated_buses) {
    add_calculated({&record.voltage_level, record.calculated_bus});
  }
  for (const ConnectivityNode* node : projection.retained_connectivity_nodes) {
    if (const auto bus = connectivity_node_calculated_bus(context, node->component)) {
      add_calculated({&node->voltage_level, *bus});
    }
  }
  for (const VoltageLevel& level : detailed.voltage_levels) {
    for (const std::uint64_t bus : level.buses) add_calculated({&level.component, bus});
  }

  if (projection.detailed_mode) {
    std::set<ComponentId> retained;
    for (const ConnectivityNode* node : projection.retained_connectivity_nodes) retained.insert(node->component);
    // Busbar sections go first, so a bus with a busbar is represented by the node of that busbar.
    // The loop after this one fills in the buses that have none.
    for (const BusbarSection& section : detailed.busbar_sections) {
      const ComponentId& node = written_connectivity_node(context, section.node);
      // Only a node that will be written may stand for a bus, or references would lead to an
      // object that does not exist.
      if (!retained.contains(node)) continue;
      if (const auto bus = connectivity_node_calculated_bus(context, node)) projection.bus_nodes.try_emplace(*bus, node);
    }
    for (const ConnectivityNode* node : projection.retained_connectivity_nodes) {
      if (const auto bus = connectivity_node_calculated_bus(context, node->component)) {
        projection.bus_nodes.try_emplace(*bus, node->component);
      }
    }
    const BalancedNetworkTables& network = *context.network;
    for (const Bus& bus : network.buses) {
      // No detailed source has claimed this bus, so it still needs objects of its own.
      if (!covered.contains(bus.id)) projection.absent_buses.push_back(bus.id);
    }
    const std::set<std::uint64_t> unattached = unattached_buses(context);
    const std::set<std::uint64_t> absent(projection.absent_buses.begin(), projection.absent_buses.end());
    for (const Bus& bus : network.buses) {
      // A bus gets a generated node if one of its equipment ends lacks a detailed terminal or if
      // no detailed record covers it. Going through the bus table keeps the table's order and
      // names each bus once.
      if (unattached.contains(bus.id) || absent.contains(bus.id)) projection.generated_node_buses.push_back(bus.id);
    }
  }

  // The voltage checks come last because they need the final lists. Leftover nodes are no longer
  // in these, so they can cause neither an error nor a generated VoltageLevel.
  for (const BusBreakerBus* bus : projection.retained_bus_breaker_buses) {
    if (auto done = preserve_container_voltage_base(context, bus->voltage_level, bus->calculated_bus,
                                                        "TopologicalNode", bus->component.to_string()); !done.ok()) return done;
  }
  for (const ConnectivityNode* node : projection.retained_connectivity_nodes) {
    // A retained node without a bus is accepted in a typed VoltageLevel or a Line; in any other
    // container it ends the projection with an error.
    if (auto done = preserve_container_voltage_base(context, node->voltage_level,
                                                        connectivity_node_calculated_bus(context, node->component),
                                                        "ConnectivityNode", node->component.to_string()); !done.ok()) return done;
  }
  // These nodes have no component of their own, so messages name them by their bus, for example
  // "calculated_bus/7".
  for (const CalculatedNode& node : projection.calculated_nodes) {
    if (auto done = preserve_container_voltage_base(context, *node.container, node.bus, "TopologicalNode",
                                                        core::str_cat("calculated_bus/", node.bus)); !done.ok()) return done;
  }
  return {};
}

}  // namespace kelvane::tx::cgmes_write
