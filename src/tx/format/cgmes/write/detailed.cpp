// The detailed connectivity as written: its substations, voltage levels and Line containers, the
// connectivity and topological nodes it keeps or generates, its busbar sections and junctions, and
// its switches.
#include <bit>
#include <map>
#include <set>
#include <unordered_map>

#include "core/validation/text.h"
#include "tx/format/cgmes/write/context.h"

namespace kelvane::tx::cgmes_write {
namespace {

// Turns a component into its mRID through the metadata index. Elements and the references to them
// both use this lookup, so a change here has to keep the two sides equal.
std::string component_mrid(const CgmesWriteContext& context, const ComponentId& component) {
  return cgmes_component_mrid(context.metadata_by_component, component);
}

std::string generated_level_name(const ComponentId& container) {
  return core::str_cat("Generated voltage level for ", container.to_string());
}

// Writes to EQ only, containers from the outside in: substations, then the voltage levels inside
// them, then Lines. The caller must have a non-null `context.detailed`, and passes the mRID of the
// region that the substations and Lines refer to.
void write_substations_and_levels(CgmesWriteContext& context, std::string_view sub_region) {
  const DetailedConnectivity& detailed = *context.detailed;
  const TopologyProjection& projection = context.projection;
  CimDocument& eq = context.eq;
  // Holds the substations that really get an element below. A level may name one outside this set,
  // and a reference to it would then point at nothing.
  std::set<ComponentId> substations;
  for (const Substation& substation : detailed.substations) substations.insert(substation.component);
  // Having a substation id is not enough: a level naming `S9` when `S9` is not in the list counts
  // as undeclared and goes to the default substation, just like a level with no id.
  const auto declared = [&](const VoltageLevel& level) {
    return level.substation && substations.contains(*level.substation);
  };
  bool undeclared = false;
  for (const VoltageLevel& level : detailed.voltage_levels) undeclared = undeclared || !declared(level);
  // Generated levels and the levels of absent buses refer to the default substation
  // unconditionally, so either kind forces it to be written even when each source level has a
  // declared one.
  const bool default_needed =
      undeclared || !projection.generated_voltage_levels.empty() || !projection.absent_buses.empty();
  for (const Substation& substation : detailed.substations) {
    eq.open_named("Substation", component_mrid(context, substation.component), display_name(context, substation.component));
    eq.local_ref("Substation.Region", sub_region);
    eq.close("Substation");
    // One note covers the three fields, so a substation with both a country and tags still yields
    // a single finding.
    if (substation.country || substation.operator_name || !substation.geographical_tags.empty()) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("substation `", substation.component.local_id(),
                                    "`: country, operator, and geographical tags are not emitted by the CGMES core "
                                    "equipment profile"));
    }
  }
  // Computed even when the element is not written, because the loops below refer to it.
  // `default_needed` has to stay true for each case in which one of those loops uses this mRID.
  const std::string default_substation = cgmes_object_uuid("substation", "kelvane");
  if (default_needed) {
    eq.open_named("Substation", default_substation, "Kelvane");
    eq.local_ref("Substation.Region", sub_region);
    eq.close("Substation");
    // Told once for the whole network rather than per level. Absent buses get their own note
    // further down.
    if (undeclared) {
      push_coded_note(context.findings, entry(EmitSlot::value_defaulted),
                      "voltage levels without a declared substation were placed in the Kelvane substation");
    }
  }
  for (const VoltageLevel& level : detailed.voltage_levels) {
    eq.open_named("VoltageLevel", component_mrid(context, level.component), display_name(context, level.component));
    eq.local_ref("VoltageLevel.Substation",
                 declared(level) ? component_mrid(context, *level.substation) : default_substation);
    eq.local_ref("VoltageLevel.BaseVoltage", context.base_voltage_mrid(level.nominal_kv));
    eq.optional_number("VoltageLevel.lowVoltageLimit", level.low_voltage_limit_kv);
    eq.optional_number("VoltageLevel.highVoltageLimit", level.high_voltage_limit_kv);
    eq.close("VoltageLevel");
  }
  // These containers are not typed voltage levels. The mRID comes from the same function that the
  // node writers call for `ConnectivityNodeContainer`, which is what makes their references land
  // on this element.
  for (const auto& [container, kv] : projection.generated_voltage_levels) {
    eq.open_named("VoltageLevel", cgmes_node_container_mrid(context, container), generated_level_name(container));
    eq.local_ref("VoltageLevel.Substation", default_substation);
    eq.local_ref("VoltageLevel.BaseVoltage", context.base_voltage_mrid(kv));
    eq.close("VoltageLevel");
  }
  // The numbers must be buses of the network, since the bus record supplies the base voltage.
  for (const std::uint64_t number : projection.absent_buses) {
    const Bus& bus = *context.find_bus(number);
    // The pair of `voltagelevel` and the bus number is a key shared with write_detailed_nodes,
    // which rebuilds it for the topological node and the fallback node container of the same bus.
    // Change it in all places together. Bus 12 gets the name `VL12`.
    eq.open_named("VoltageLevel", cgmes_object_uuid("voltagelevel", std::to_string(number)), core::str_cat("VL", number));
    eq.local_ref("VoltageLevel.Substation", default_substation);
    eq.local_ref("VoltageLevel.BaseVoltage", context.base_voltage_mrid(bus.base_kv));
    eq.close("VoltageLevel");
    push_coded_note(context.findings, entry(EmitSlot::value_defaulted),
                    core::str_cat("balanced bus ", number,
                                  " is absent from detailed connectivity; fresh CGMES emitted its TopologicalNode and a "
                                  "generated VoltageLevel and ConnectivityNode"));
  }
  for (const ComponentId& line : projection.line_containers) {
    eq.open_named("Line", component_mrid(context, line), display_name(context, line));
    eq.local_ref("Line.Region", sub_region);
    eq.close("Line");
  }
}

// A Line counts as typed although it is no voltage level, because it is written under its own
// mRID. Any other container unknown to the voltage level lookup is replaced by a generated level,
// which the caller reports.
bool typed_container(const CgmesWriteContext& context, const ComponentId& container) {
  return container.component_type() == "line" || find_voltage_level(context, container) != nullptr;
}

// Links a ConnectivityNode to its TopologicalNode in TP. The node itself is defined in EQ, so the
// element is opened with the `true` flag that this code also passes for terminals and switches
// already defined there.
void write_node_fragment(CgmesWriteContext& context, std::string_view node, std::string_view topological_node) {
  context.tp.open("ConnectivityNode", node, true);
  context.tp.local_ref("ConnectivityNode.TopologicalNode", topological_node);
  context.tp.close("ConnectivityNode");
}

// The element goes to TP, while the container it names is written to EQ. The caller has to pass
// the mRID of a voltage level or Line that write_substations_and_levels produces.
void write_topological_node(CgmesWriteContext& context, const std::string& mrid, std::string_view name, double kv,
                            std::string_view container) {
  context.tp.open_named("TopologicalNode", mrid, name);
  context.tp.local_ref("TopologicalNode.BaseVoltage", context.base_voltage_mrid(kv));
  context.tp.local_ref("TopologicalNode.ConnectivityNodeContainer", container);
  context.tp.close("TopologicalNode");
}

// The nominal voltage of a bus-breaker bus: its voltage level's, else (in a Line) its calculated
// bus's, else the one kept for its untyped container.
double promoted_bus_kv(const CgmesWriteContext& context, const BusBreakerBus& bus) {
  if (const VoltageLevel* level = find_voltage_level(context, bus.voltage_level)) return level->nominal_kv;
  // A bus in a Line must carry a calculated bus that exists in the network, as a Line has no
  // nominal voltage to fall back on.
  if (bus.voltage_level.component_type() == "line") return context.find_bus(*bus.calculated_bus)->base_kv;
  for (const auto& [container, value] : context.projection.generated_voltage_levels) {
    if (container == bus.voltage_level) return value;
  }
  // Reached when the container is neither a known level nor a Line and has no kept voltage.
  return 0.0;
}

// Works in passes: source nodes, calculated buses, absent buses, nodes for promoted buses,
// generated nodes, and last the topological nodes of bus-breaker buses. A calculated node whose
// bus is not in the network ends the run with an error, by which time earlier elements are already
// in the documents.
CaseResult<void> write_detailed_nodes(CgmesWriteContext& context) {
  const DetailedConnectivity& detailed = *context.detailed;
  const TopologyProjection& projection = context.projection;
  CimDocument& eq = context.eq;
  // The mRIDs of the connectivity nodes written so far. The promoted and generated passes insert
  // into it first and skip on a duplicate, so they depend on the source nodes having been recorded
  // before them.
  std::set<std::string> emitted;

  for (const ConnectivityNode* node : projection.retained_connectivity_nodes) {
    std::string mrid = component_mrid(context, node->component);
    const std::string container = cgmes_node_container_mrid(context, node->voltage_level);
    eq.open_named("ConnectivityNode", mrid, display_name(context, node->component));
    eq.local_ref("ConnectivityNode.ConnectivityNodeContainer", container);
    eq.close("ConnectivityNode");
    // A node without a calculated bus still gets its EQ element, but no TP fragment, as there is
    // no topological node to point to.
    const std::optional<std::uint64_t> bus = connectivity_node_calculated_bus(context, node->component);
    if (bus) write_node_fragment(context, mrid, cgmes_topological_node_mrid(context, *bus));
    // The container written above is then a generated voltage level rather than the source's own,
    // and the finding records that replacement along with the bus, if one is known.
    if (!typed_container(context, node->voltage_level)) {
      const std::string subject =
          bus ? core::str_cat("bus ", *bus, " through ConnectivityNode `", node->component.to_string(), "`")
              : core::str_cat("ConnectivityNode `", node->component.to_string(), "` with no calculated bus");
      push_coded_note(context.findings, entry(EmitSlot::value_defaulted),
                      core::str_cat("source ConnectivityNodeContainer `", node->voltage_level.to_string(), "` for ",
                                    subject,
                                    " was not a typed VoltageLevel; during fresh CGMES emission, that topology was "
                                    "placed in generated VoltageLevel `",
                                    container, "`"));
    }
    // Moved from here, so `mrid` must have no use after this line.
    emitted.insert(std::move(mrid));
  }

  for (const CalculatedNode& node : projection.calculated_nodes) {
    const Bus* bus = context.find_bus(node.bus);
    if (bus == nullptr) {
      // Checked before anything is written for this node, because the name, base voltage and
      // solved state all come from the bus.
      return emit_error(core::str_cat("calculated bus ", node.bus, " of source container `", node.container->to_string(),
                                      "` is not a bus of the network"));
    }
    const std::string mrid = cgmes_topological_node_mrid(context, node.bus);
    // Prefers the bus name, then its uid, then a fixed text. The views refer to strings held by
    // the bus, so no copy is made.
    const std::string_view name = bus->name ? std::string_view{*bus->name}
                                  : bus->uid ? std::string_view{*bus->uid}
                                             : std::string_view{"calculated bus"};
    write_topological_node(context, mrid, name, bus->base_kv, cgmes_node_container_mrid(context, *node.container));
    // The node is the calculated bus: its solved state is the bus's, as the network states it.
    write_sv_voltage(context, mrid, bus->vm * bus->base_kv, bus->va, false);
  }

  // Writes just the topological node and its voltage. A ConnectivityNode for such a bus comes from
  // the generated pass below, provided its number is listed there.
  for (const std::uint64_t number : projection.absent_buses) {
    const Bus& bus = *context.find_bus(number);
    const std::string mrid = cgmes_topological_node_mrid(context, number);
    write_topological_node(context, mrid, bus.name ? *bus.name : std::to_string(number), bus.base_kv,
                           cgmes_object_uuid("voltagelevel", std::to_string(number)));
    // `vm` is a factor of the base voltage: 1.02 on a 110 kV bus is written as 112.2 kV.
    write_sv_voltage(context, mrid, bus.vm * bus.base_kv, bus.va, false);
  }

  for (const BusBreakerBus* bus : projection.retained_bus_breaker_buses) {
    // Buses that are not promoted get no ConnectivityNode here, but still get their
    // TopologicalNode in the last pass.
    if (!projection.promoted_buses.contains(bus->component)) continue;
    // The bus's own mRID is taken by its TopologicalNode, so the ConnectivityNode needs a derived
    // one. Using component_mrid here would give two objects the same identity.
    std::string mrid = cgmes_object_uuid("connectivity_node", bus->component.to_string());
    if (!emitted.insert(mrid).second) continue;
    eq.open_named("ConnectivityNode", mrid, display_name(context, bus->component));
    eq.local_ref("ConnectivityNode.ConnectivityNodeContainer", cgmes_node_container_mrid(context, bus->voltage_level));
    eq.close("ConnectivityNode");
    // Refers ahead to the TopologicalNode that the last pass writes under this same mRID.
    const std::string topological_node = component_mrid(context, bus->component);
    write_node_fragment(context, mrid, topological_node);
    // A Line container gets the node but no busbar section.
    if (bus->voltage_level.component_type() != "line") {
      write_bus_busbar_section(context, mrid, topological_node, cgmes_node_container_mrid(context, bus->voltage_level),
                               promoted_bus_kv(context, *bus), display_name(context, bus->component));
    }
  }

  // Used at the end of the generated pass to hold back a second note: absent buses were already
  // reported when their voltage level was written.
  const std::set<std::uint64_t> absent(projection.absent_buses.begin(), projection.absent_buses.end());
  // The container of a generated node's bus: its first bus-breaker bus, else its first calculated
  // bus record, else the first connectivity node on it, else the first voltage level listing it.
  std::unordered_map<std::uint64_t, const ComponentId*> calculated_bus_levels;
  std::unordered_map<std::uint64_t, const ComponentId*> node_levels;
  // Both maps serve the generated pass alone, so the scans are skipped when it has nothing to do.
  if (!projection.generated_node_buses.empty()) {
    for (const CalculatedBus& record : detailed.calculated_buses) {
      // `try_emplace` keeps the first entry and ignores later ones, which gives the "first" in the
      // order described above. The stored pointers refer into `detailed`, which must not change
      // while the maps are in use.
      calculated_bus_levels.try_emplace(record.calculated_bus, &record.voltage_level);
    }
    for (const ConnectivityNode& node : detailed.connectivity_nodes) {
      if (const auto bus = connectivity_node_calculated_bus(context, node.component)) {
        node_levels.try_emplace(*bus, &node.voltage_level);
      }
    }
  }
  for (const std::uint64_t number : projection.generated_node_buses) {
    // With no bus-breaker bus and a source node already kept for the bus, the stray terminals join
    // that node. Example: if bus 12 has kept node `N3`, a note naming `N3` is pushed and no new
    // node is written. A bus that has a bus-breaker bus goes on to the mRID check instead.
    if (!context.index.bus_breaker_of_bus.contains(number)) {
      if (const auto kept = projection.bus_nodes.find(number); kept != projection.bus_nodes.end()) {
        push_coded_note(context.findings, entry(EmitSlot::value_defaulted),
                        core::str_cat("at least one balanced equipment terminal at bus ", number,
                                      " is absent from detailed connectivity; fresh CGMES attached it to "
                                      "ConnectivityNode `",
                                      kept->second.to_string(), "` of that bus"));
        continue;
      }
    }
    std::string mrid = cgmes_connectivity_node_mrid(context, nullptr, number);
    // The mRID for this bus may match a node written by an earlier pass; that element then serves,
    // and neither a second one nor a note is added.
    if (!emitted.insert(mrid).second) continue;
    const ComponentId* container = nullptr;
    const auto breaker = context.index.bus_breaker_of_bus.find(number);
    if (breaker != context.index.bus_breaker_of_bus.end()) container = &breaker->second->voltage_level;
    // The null test lets the earlier source win. A bus found in both maps takes its container from
    // the calculated bus record, and one with a bus-breaker bus ignores both maps.
    for (const auto* levels : {&calculated_bus_levels, &node_levels}) {
      const auto found = levels->find(number);
      if (container == nullptr && found != levels->end()) container = found->second;
    }
    const auto level = context.index.level_of_bus.find(number);
    if (container == nullptr && level != context.index.level_of_bus.end()) container = &level->second->component;
    // With no container found, the key is the one used for the levels of absent buses, so the
    // reference meets the `VL` element written for that number.
    const std::string node_container = container != nullptr ? cgmes_node_container_mrid(context, *container)
                                                            : cgmes_object_uuid("voltagelevel", std::to_string(number));
    eq.open_named("ConnectivityNode", mrid, core::str_cat("Generated connectivity node for bus ", number));
    eq.local_ref("ConnectivityNode.ConnectivityNodeContainer", node_container);
    eq.close("ConnectivityNode");
    const std::string topological_node = cgmes_topological_node_mrid(context, number);
    write_node_fragment(context, mrid, topological_node);
    // No container means a voltage level keyed by bus number, not a Line, so the busbar section is
    // written in that case too.
    if (container == nullptr || container->component_type() != "line") {
      write_bus_busbar_section(context, mrid, topological_node, node_container, context.find_bus(number)->base_kv,
                               core::str_cat("Generated busbar section for bus ", number));
    }
    if (!absent.contains(number)) {
      push_coded_note(context.findings, entry(EmitSlot::value_defaulted),
                      core::str_cat("at least one balanced equipment terminal at bus ", number,
                                    " is absent from detailed connectivity; fresh CGMES emitted a generated "
                                    "ConnectivityNode for that terminal"));
    }
  }

  // Unlike the calculated and absent buses, these have their own stored voltage and angle.
  // `voltage_kv` is passed on as it is, without scaling by a base voltage.
  for (const BusBreakerBus* bus : projection.retained_bus_breaker_buses) {
    const double kv = promoted_bus_kv(context, *bus);
    // The inverse of typed_container: neither a known level nor a Line, so the container mRID
    // below belongs to a generated level.
    const bool generated =
        find_voltage_level(context, bus->voltage_level) == nullptr && bus->voltage_level.component_type() != "line";
    const std::string mrid = component_mrid(context, bus->component);
    const std::string container = cgmes_node_container_mrid(context, bus->voltage_level);
    write_topological_node(context, mrid, display_name(context, bus->component), kv, container);
    if (generated) {
      push_coded_note(context.findings, entry(EmitSlot::value_defaulted),
                      core::str_cat("source ConnectivityNodeContainer `", bus->voltage_level.to_string(),
                                    "` for TopologicalNode `", bus->component.to_string(),
                                    "` was not a typed VoltageLevel; during fresh CGMES emission, that topology was "
                                    "placed in generated VoltageLevel `",
                                    container, "`"));
    }
    // Stays false without a metadata record, without the property, or with any text other than
    // exactly `true`. It is handed to write_sv_voltage with the voltage.
    bool mismatch = false;
    if (const ComponentMetadata* metadata = first_component_record(context.metadata_by_component, bus->component)) {
      const auto flag = metadata->properties.find("kelvane.cgmes.sv_voltage_authority_mismatch");
      mismatch = flag != metadata->properties.end() && flag->second == "true";
    }
    write_sv_voltage(context, mrid, bus->voltage_kv, bus->angle_degrees, mismatch);
  }
  return {};
}

// Picks the CIM class in two steps. A `cgmes_class` kept in the metadata wins if it is in the
// list; otherwise the switch kind decides. `Fuse` is kept as Fuse, while an unlisted text on a
// disconnector gives Disconnector.
std::string_view detailed_switch_class(const CgmesWriteContext& context, const TopologySwitch& item) {
  static constexpr std::string_view k_classes[] = {"Breaker", "Disconnector", "LoadBreakSwitch", "Switch",
                                                   "Fuse",    "Jumper",       "GroundDisconnector",
                                                   "DisconnectingCircuitBreaker"};
  if (const ComponentMetadata* metadata = find_metadata(context, k_switch_type, item.component.local_id())) {
    const auto found = metadata->properties.find("cgmes_class");
    if (found != metadata->properties.end()) {
      for (const std::string_view name : k_classes) {
        // Returns the entry of the static list, not the equal metadata string, so the view stays
        // valid whatever happens to the metadata.
        if (found->second == name) return name;
      }
    }
  }
  switch (item.kind) {
    case TopologySwitchKind::disconnector:
      return "Disconnector";
    case TopologySwitchKind::load_break_switch:
      return "LoadBreakSwitch";
    case TopologySwitchKind::breaker:
      break;
  }
  return "Breaker";
}

// An endpoint is either a node or a bus-breaker bus, and each has its own lookup. Empty means that
// no calculated bus is known, including when the bus-breaker bus itself is not in the index. The
// caller may then write the terminal only if it is not connected.
std::optional<std::uint64_t> endpoint_bus(const CgmesWriteContext& context, const TopologyEndpoint& endpoint) {
  if (endpoint.kind == TopologyEndpointKind::node) return connectivity_node_calculated_bus(context, endpoint.component);
  const auto found = context.index.bus_breaker_buses.find(endpoint.component);
  if (found == context.index.bus_breaker_buses.end()) return std::nullopt;
  return found->second->calculated_bus;
}

}  // namespace

void write_bus_busbar_section(CgmesWriteContext& context, std::string_view node, std::string_view topological_node,
                              std::string_view container, double kv, std::string_view name) {
  // Derived from the node's mRID, so a node can have one such section. A second call for the same
  // node would repeat the section and terminal mRIDs; the callers prevent this by checking
  // `emitted` first.
  const std::string mrid = cgmes_object_uuid("busbar_section", node);
  const std::string terminal = cgmes_terminal_mrid(context.metadata_by_component, nullptr, mrid, 1);
  CimDocument& eq = context.eq;
  eq.open_named("BusbarSection", mrid, name);
  eq.local_ref("Equipment.EquipmentContainer", container);
  eq.local_ref("ConductingEquipment.BaseVoltage", context.base_voltage_mrid(kv));
  eq.close("BusbarSection");
  // The one terminal appears three times under the same mRID: here with its equipment and
  // ConnectivityNode, in TP with its TopologicalNode, and in SSH with its connected state.
  eq.open("Terminal", terminal);
  eq.local_ref("Terminal.ConductingEquipment", mrid);
  eq.sequence_number(1);
  eq.local_ref("Terminal.ConnectivityNode", node);
  eq.close("Terminal");
  context.tp.open("Terminal", terminal, true);
  context.tp.local_ref("Terminal.TopologicalNode", topological_node);
  context.tp.close("Terminal");
  context.ssh.open("Terminal", terminal, true);
  context.ssh.boolean("ACDCTerminal.connected", true);
  context.ssh.close("Terminal");
}

// Containers go first, then the nodes that refer to them. `context.detailed` must be set before
// this call; the two equipment writers below return early without it instead.
CaseResult<void> write_detailed_containers(CgmesWriteContext& context) {
  write_substations_and_levels(context, cgmes_object_uuid("region", "SGR"));
  return write_detailed_nodes(context);
}

// Writes busbar sections, then junctions. A terminal marked connected but lacking a calculated bus
// is an error, and it stops the run with the preceding equipment already written.
CaseResult<void> write_node_equipment(CgmesWriteContext& context) {
  if (context.detailed == nullptr) return {};
  const DetailedConnectivity& detailed = *context.detailed;
  CimDocument& eq = context.eq;
  for (const BusbarSection& section : detailed.busbar_sections) {
    const VoltageLevel* level = find_voltage_level(context, section.voltage_level);
    // The section is left out only if its level is known, is of bus-breaker kind, and the
    // projection is not mixed. A section with an unknown level is still written, but without a
    // base voltage.
    if (level != nullptr && level->topology_kind == TopologyKind::bus_breaker && !context.projection.mixed_topology) {
      push_note(context.findings,
                core::str_cat("BusbarSection `", section.component.to_string(), "` belongs to bus breaker VoltageLevel `",
                              section.voltage_level.to_string(),
                              "`; it remains in Kelvane detailed connectivity but was omitted from fresh CGMES because "
                              "CIM100 represents that bus branch topology through TopologicalNode terminals"));
      continue;
    }
    const std::optional<std::uint64_t> bus = connectivity_node_calculated_bus(context, section.node);
    const std::string mrid = component_mrid(context, section.component);
    const std::string_view local = section.component.local_id();
    eq.open_named("BusbarSection", mrid, display_name(context, section.component));
    std::string fallback = component_mrid(context, section.voltage_level);
    std::optional<std::string> container = resolve_equipment_container(context, "busbar_section", local, fallback);
    // The section's own voltage level is the reference when the resolver gives no container.
    eq.local_ref("Equipment.EquipmentContainer", container ? *container : fallback);
    if (level != nullptr) eq.local_ref("ConductingEquipment.BaseVoltage", context.base_voltage_mrid(level->nominal_kv));
    eq.close("BusbarSection");
    // Storage for a terminal made up below. `terminal` may point into it, so it has to live until
    // the terminal is written.
    std::optional<Terminal> made;
    const Terminal* terminal = find_detailed_terminal(context, "busbar_section", local, 1);
    if (terminal == nullptr) {
      // `connected` follows from the bus here, so a made-up terminal cannot reach the error below.
      // That branch is for recorded terminals that claim a connection the topology does not show.
      terminal = &made.emplace(Terminal{.component = std::nullopt,
                                        .equipment = section.component,
                                        .terminal = 1,
                                        .connected = bus.has_value(),
                                        .voltage_level = section.voltage_level,
                                        .node = section.node});
    }
    if (bus) {
      write_cgmes_terminal(context, mrid, "busbar_section", local, 1, *bus, terminal->connected, terminal);
    } else if (terminal->connected) {
      return emit_error(core::str_cat("BusbarSection `", section.component.to_string(),
                                      "` terminal 1 is connected but its ConnectivityNode `", section.node.to_string(),
                                      "` has no calculated bus"));
    } else {
      write_busless_terminal(context, mrid, *terminal);
    }
    if (const auto in_service = retained_sv_in_service(context, section.component)) {
      write_sv_status(context, mrid, *in_service);
    }
  }
  // The terminals of each junction, in terminal order.
  std::map<ComponentId, std::vector<const Terminal*>> junction_terminals;
  // Seeding the map with the junctions first lets one pass over all terminals sort them, and
  // terminals of other equipment find no entry and are passed over.
  for (const Junction& junction : detailed.junctions) junction_terminals.try_emplace(junction.component);
  if (!junction_terminals.empty()) {
    for (const Terminal& terminal : detailed.terminals) {
      const auto found = junction_terminals.find(terminal.equipment);
      if (found != junction_terminals.end()) found->second.push_back(&terminal);
    }
  }
  for (const Junction& junction : detailed.junctions) {
    const std::string mrid = component_mrid(context, junction.component);
    const std::string_view local = junction.component.local_id();
    const std::vector<const Terminal*>& terminals = junction_terminals[junction.component];
    // The first terminal's voltage level gives the fallback container. A junction without
    // terminals has none, and if the resolver also returns nothing, the container reference is
    // omitted.
    std::optional<std::string> fallback;
    if (!terminals.empty()) fallback = cgmes_node_container_mrid(context, terminals.front()->voltage_level);
    eq.open_named("Junction", mrid, display_name(context, junction.component));
    if (auto container = resolve_equipment_container(context, "junction", local, std::move(fallback))) {
      eq.local_ref("Equipment.EquipmentContainer", *container);
    }
    eq.close("Junction");
    for (const Terminal* record : terminals) {
      const Terminal& terminal = *record;
      if (const auto bus = terminal_calculated_bus(context, terminal)) {
        write_cgmes_terminal(context, mrid, "junction", local, terminal.terminal, *bus, terminal.connected, &terminal);
      } else if (terminal.connected) {
        return emit_error(core::str_cat("Junction `", junction.component.to_string(), "` terminal ",
                                        static_cast<unsigned>(terminal.terminal),
                                        " is connected but has no calculated bus"));
      } else {
        write_busless_terminal(context, mrid, terminal);
      }
    }
    if (const auto in_service = retained_sv_in_service(context, junction.component)) {
      write_sv_status(context, mrid, *in_service);
    }
  }
  return {};
}

// Each switch goes through EQ, its two terminals, then SSH and, if a service state was retained,
// its status. The detailed record decides class, nodes and position; the network's switch table
// adds ratings and flows where a match exists.
CaseResult<void> write_detailed_switches(CgmesWriteContext& context) {
  if (context.detailed == nullptr) return {};
  const DetailedConnectivity& detailed = *context.detailed;
  const BalancedNetworkTables& network = *context.network;
  for (const TopologySwitch& item : detailed.switches) {
    const std::string_view local = item.component.local_id();
    const std::optional<std::uint64_t> buses[2] = {endpoint_bus(context, item.endpoint1),
                                                   endpoint_bus(context, item.endpoint2)};
    const std::string mrid = component_mrid(context, item.component);
    // Matched by uid against the local id, first hit wins. It may stay null, so each later use
    // tests it.
    const Switch* matching = nullptr;
    for (const Switch& candidate : network.switches) {
      if (candidate.uid && *candidate.uid == local) {
        matching = &candidate;
        break;
      }
    }
    const std::string_view class_name = detailed_switch_class(context, item);
    context.eq.open_named(class_name, mrid, display_name(context, item.component));
    std::string fallback = component_mrid(context, item.voltage_level);
    std::optional<std::string> container = resolve_equipment_container(context, k_switch_type, local, fallback);
    context.eq.local_ref("Equipment.EquipmentContainer", container ? *container : fallback);
    // The same `open` value is written here as the normal position and in SSH as the current one.
    context.eq.boolean("Switch.normalOpen", item.open);
    context.eq.boolean("Switch.retained", item.retained);
    if (matching != nullptr && matching->current_rating) {
      context.eq.number("Switch.ratedCurrent", *matching->current_rating);
    }
    context.eq.close(class_name);
    if (matching != nullptr && matching->thermal_rating) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("switch `", local, "` thermal rating ", decimal(*matching->thermal_rating),
                                    " MVA was not emitted: CGMES Switch carries rated current, not an apparent power "
                                    "limit"));
    }
    // Copies, not pointers into `detailed`, because flows are filled in below and the source
    // records must stay unchanged. Both sides are ready before either is written.
    std::optional<Terminal> sides[2];
    for (unsigned side = 1; side <= 2; ++side) {
      const TopologyEndpoint& endpoint = side == 1 ? item.endpoint1 : item.endpoint2;
      const std::optional<std::uint64_t>& bus = buses[side - 1];
      Terminal* made = nullptr;
      if (const Terminal* found = find_detailed_terminal(context, k_switch_type, local, side)) {
        made = &sides[side - 1].emplace(*found);
      } else {
        const bool node = endpoint.kind == TopologyEndpointKind::node;
        // Without a recorded terminal, one is built from the endpoint: a node endpoint fills
        // `node`, any other fills both bus fields. It is connected exactly when the endpoint has a
        // calculated bus.
        made = &sides[side - 1].emplace(Terminal{
            .component = std::nullopt,
            .equipment = item.component,
            .terminal = static_cast<std::uint8_t>(side),
            .connected = bus.has_value(),
            .voltage_level = item.voltage_level,
            .bus = node ? std::nullopt : OptionalComponentId{endpoint.component},
            .connectable_bus = node ? std::nullopt : OptionalComponentId{endpoint.component},
            .node = node ? OptionalComponentId{endpoint.component} : std::nullopt});
      }
      Terminal& record = *made;
      if (matching != nullptr) {
        // The order of the endpoints may differ from the from/to order in the network. For a
        // switch from bus 5 to bus 7 whose endpoint 1 is on bus 7, side 1 takes `pt` and `qt`.
        // With no bus known, side 2 is taken as the to side.
        const bool to_side = bus ? *bus == matching->to : side == 2;
        // Flows already recorded on the terminal win; active and reactive power are filled
        // separately, so one may be recorded and the other come from the switch table.
        if (!record.active_power_mw) record.active_power_mw = to_side ? matching->pt : matching->pf;
        if (!record.reactive_power_mvar) record.reactive_power_mvar = to_side ? matching->qt : matching->qf;
      }
    }
    for (unsigned side = 1; side <= 2; ++side) {
      const Terminal& record = *sides[side - 1];
      // Same rule as for busbar sections and junctions: with a bus the full terminal, without one
      // a busless terminal, and an error if it is marked connected.
      if (const auto& bus = buses[side - 1]) {
        write_cgmes_terminal(context, mrid, k_switch_type, local, record.terminal, *bus, record.connected, &record);
      } else if (record.connected) {
        return emit_error(core::str_cat("switch `", item.component.to_string(), "` terminal ", side,
                                        " is connected but its endpoint has no calculated bus"));
      } else {
        write_busless_terminal(context, mrid, record);
      }
    }
    // Must use the class name and mRID of the EQ element, so that both describe the same object.
    context.ssh.open(class_name, mrid, true);
    context.ssh.boolean("Switch.open", item.open);
    context.ssh.close(class_name);
    if (const auto in_service = retained_sv_in_service(context, item.component)) {
      write_sv_status(context, mrid, *in_service);
    }
  }
  // Internal connections get no element of their own; a single note reports how many there were.
  if (!detailed.internal_connections.empty()) {
    push_coded_note(context.findings, entry(EmitSlot::value_collapsed),
                    core::str_cat(detailed.internal_connections.size(),
                                  " internal connection(s) have no distinct CGMES equipment record; the nodes each "
                                  "joins were written as one ConnectivityNode"));
  }
  return {};
}

}  // namespace kelvane::tx::cgmes_write
