// The shared services of the writer's sections: bus and base-voltage lookups, equipment and
// terminal identities, Terminal objects and the state-variable objects.
#include <bit>
#include <cmath>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/cgmes/write/context.h"

namespace kelvane::tx::cgmes_write {

// Wraps the text as an Emit error of this format, so a function that returns a CaseResult can hand
// it back directly.
CaseError emit_error(std::string message) { return CaseError{CaseError::Emit{k_format, std::move(message)}}; }

// Base voltage identities are built from this text as well as messages, so another number format
// here would also change the mRIDs that register_base_voltage derives.
std::string decimal(double value) { return message_float(value); }

// Returns null for a number that is not in the bus table. The pointer leads into the network's own
// list, so it must not outlive a change to that list.
const Bus* CgmesWriteContext::find_bus(std::uint64_t number) const {
  const auto found = bus_positions.find(number);
  return found == bus_positions.end() ? nullptr : &network->buses[found->second];
}

// Uses the same position as find_bus, so bus_identities must stay in the order of the network's
// buses.
const BusIdentity* CgmesWriteContext::bus_identity(std::uint64_t number) const {
  const auto found = bus_positions.find(number);
  return found == bus_positions.end() ? nullptr : &bus_identities[found->second];
}

// Writes the BaseVoltage object when a value first appears and remembers its mRID for
// base_voltage_mrid. Values are told apart by their exact bits, so two doubles that differ in the
// last digit count as two voltages.
void CgmesWriteContext::register_base_voltage(double kv) {
  const auto bits = std::bit_cast<std::uint64_t>(kv);
  // A second call with the same value must stop here, or the same BaseVoltage would be written
  // twice under one mRID.
  if (base_voltage_positions.contains(bits)) return;
  const std::string text = decimal(kv);
  std::string mrid = cgmes_object_uuid("basevoltage", text);
  eq.open_named("BaseVoltage", mrid, core::str_cat(text, " kV"));
  eq.number("BaseVoltage.nominalVoltage", kv);
  eq.close("BaseVoltage");
  // The position is taken before the append, so it is the index of the entry added next: the first
  // voltage gets 0, the second 1.
  base_voltage_positions.emplace(bits, base_voltages.size());
  base_voltages.emplace_back(bits, std::move(mrid));
}

// A value that was not registered makes at() throw instead of giving an empty mRID. Use the
// reference before registering another voltage, since that call appends to the same list.
const std::string& CgmesWriteContext::base_voltage_mrid(double kv) const {
  // Every kV looked up was registered with the buses first.
  return base_voltages[base_voltage_positions.at(std::bit_cast<std::uint64_t>(kv))].second;
}

// Gives the base voltage of a bus once it is known to be usable, so callers need not test for a
// missing bus or a bad value themselves.
CaseResult<double> lookup_bus_base_kv(const CgmesWriteContext& context, std::uint64_t bus) {
  const Bus* found = context.find_bus(bus);
  if (found == nullptr) return emit_error(core::str_cat("bus ", bus, " does not exist"));
  // NaN and infinity are caught by isfinite, since infinity would pass the comparison with zero.
  // So 0, -110, NaN and infinity all end in the error, and 110 passes.
  if (!(std::isfinite(found->base_kv) && found->base_kv > 0.0)) {
    return emit_error(core::str_cat("bus ", bus, " has nonpositive or nonfinite base_kv ", decimal(found->base_kv)));
  }
  return found->base_kv;
}

// Fills the lookups that come straight from the detailed records. They keep pointers into
// component_metadata, so that list must not change while the context is in use. Without detailed
// connectivity they stay empty, and the find functions below then return null.
void index_component_records(CgmesWriteContext& context) {
  if (context.detailed == nullptr) return;
  context.metadata_by_component = index_component_metadata(context.detailed->component_metadata);
  for (const ComponentMetadata& record : context.detailed->component_metadata) {
    for (const ExternalIdentifier& identifier : record.external_identifiers) {
      if (is_cgmes_authority(identifier.authority)) {
        // When two records carry the same identifier, the first one listed keeps it.
        context.metadata_by_cgmes_identifier.try_emplace(identifier.value, &record);
      }
    }
  }
  for (const OmittedField& mark : context.detailed->omitted_fields) {
    // A mark is the triple of component type, local id and field name, so a repeated mark adds
    // nothing.
    context.omitted_marks.emplace(mark.component.component_type(), mark.component.local_id(), mark.field);
  }
  for (const TapChanger& changer : context.detailed->tap_changers) {
    // Only changers on branches go into this set, which is_marked_power_transformer uses to tell a
    // transformer from a line.
    if (changer.transformer.component_type() == k_branch_type) context.tap_changer_branches.insert(changer.transformer.local_id());
  }
  for (const OperationalLimitGroup& group : context.detailed->operational_limit_groups) {
    // The groups are noted twice, once for the equipment as a whole and once for the single
    // terminal, so either question can be answered without a scan of the groups.
    context.limit_group_equipment.emplace(group.equipment.component_type(), group.equipment.local_id());
    context.limit_group_terminals.emplace(group.equipment.component_type(), group.equipment.local_id(), group.terminal);
  }
  for (const ComponentMetadata& record : context.detailed->component_metadata) {
    const PropertyMap& properties = record.properties;
    const auto cls = properties.find("cgmes_class");
    const auto owner = properties.find("PowerTransformerEnd.PowerTransformer");
    // An end is listed under its owner only if it has the class, the owner and an end number. The
    // ends of one owner keep the order of the metadata, which need not be the order of their end
    // numbers.
    if (cls != properties.end() && cls->second == "PowerTransformerEnd" && owner != properties.end() &&
        properties.contains("TransformerEnd.endNumber")) {
      context.transformer_ends_by_owner[owner->second].push_back(&record);
    }
  }
}

const ComponentMetadata* find_metadata(const CgmesWriteContext& context, std::string_view type,
                                       std::string_view local_id) {
  const auto found = context.metadata_by_component.find({type, local_id});
  return found == context.metadata_by_component.end() ? nullptr : found->second;
}

// Finds a component by its source CGMES identifier rather than by type and local id. Null means
// that no record carries the value under a CGMES authority.
const ComponentMetadata* find_cgmes_identified_component(const CgmesWriteContext& context, std::string_view value) {
  const auto found = context.metadata_by_cgmes_identifier.find(value);
  return found == context.metadata_by_cgmes_identifier.end() ? nullptr : found->second;
}

namespace {

// The mRID of the record of the list whose uid is the local id, when there is one.
template <class Records>
std::optional<std::string> match_uid(const CgmesWriteContext& context, const Records& records, std::string_view kind,
                                     std::string_view local_id) {
  // The uids of a list are collected once per kind and kept in the context, even though it is
  // passed as const. A kind must therefore stand for the same list on each call, and records added
  // after the first call are not seen.
  const auto [uids, added] = context.list_uids.try_emplace(kind);
  if (added) {
    for (const auto& record : records) {
      // Records without a uid are left out, so a local id made up for such a record finds no match
      // here.
      if (record.uid) uids->second.insert(*record.uid);
    }
  }
  if (!uids->second.contains(local_id)) return std::nullopt;
  return cgmes_uid_mrid(kind, local_id, std::string{local_id});
}

}  // namespace

// Finds the mRID of equipment named by type and local id. The network tables answer for the types
// they hold, and the detailed metadata serves switches without a table row and the remaining
// types. The result is empty when neither source knows the equipment.
std::optional<std::string> equipment_mrid(const CgmesWriteContext& context, const ComponentId& equipment) {
  const BalancedNetworkTables& network = *context.network;
  const std::string& type = equipment.component_type();
  const std::string_view local = equipment.local_id();
  std::optional<std::string> found;
  if (type == k_load_type) {
    found = match_uid(context, network.loads, "load", local);
  } else if (type == k_shunt_type) {
    found = match_uid(context, network.shunts, "shunt", local);
  } else if (type == k_generator_type) {
    found = match_uid(context, network.generators, "generator", local);
  } else if (type == k_static_var_compensator_type) {
    found = match_uid(context, network.static_var_compensators, "static_var_compensator", local);
  } else if (type == k_transformer_3w_type) {
    found = match_uid(context, network.transformers_3w, "transformer_3w", local);
  } else if (type == k_branch_type) {
    found = match_uid(context, network.branches, "branch", local);
    // Three-winding transformers are also referred to by the branch type, as unattached_buses does
    // for their windings, so an id that is not a branch gets a second try here.
    if (!found) found = match_uid(context, network.transformers_3w, "transformer_3w", local);
  } else if (type == k_switch_type) {
    found = match_uid(context, network.switches, "switch", local);
    // A switch may exist only in the detailed connectivity, with no row in the network table, so
    // its metadata identity is the second choice.
    if (!found && context.detailed != nullptr) found = cgmes_component_mrid(context.metadata_by_component, equipment);
  } else if (context.detailed != nullptr) {
    found = cgmes_component_mrid(context.metadata_by_component, equipment);
  }
  return found;
}

// Turns a reference to an equipment end into the mRID of its Terminal. It is empty if the
// equipment cannot be resolved; a missing detailed record does not stop it, as the mRID is then
// asked for with a null record.
std::optional<std::string> resolve_regulating_terminal(const CgmesWriteContext& context,
                                                       const TerminalReference& reference) {
  const std::optional<std::string> equipment = equipment_mrid(context, reference.equipment);
  if (!equipment) return std::nullopt;
  const Terminal* record = find_detailed_terminal(context, reference.equipment.component_type(),
                                                  reference.equipment.local_id(), reference.terminal);
  return cgmes_terminal_mrid(context.metadata_by_component, record, *equipment, reference.terminal);
}

// Whether a terminal with a detailed record references a ConnectivityNode.
bool writes_connectivity_node(const CgmesWriteContext& context, const Terminal& record) {
  // The kind of a known level decides, whatever the record itself names. In a set that is not
  // mixed, a terminal of a bus breaker level therefore has no ConnectivityNode, even if its record
  // carries one.
  if (const VoltageLevel* level = find_voltage_level(context, record.voltage_level)) {
    return level->topology_kind == TopologyKind::node_breaker || context.projection.mixed_topology;
  }
  // Without a known level the record decides: a node is enough, while a bus counts only in a mixed
  // set, where buses are promoted to nodes.
  return record.node || (context.projection.mixed_topology && (record.bus || record.connectable_bus));
}

// Tries the bus of the record, then its node, and then the identity of the given bus number. The
// result is an empty string if the last step finds no such bus.
std::string terminal_topological_node(const CgmesWriteContext& context, const Terminal* record, std::uint64_t bus) {
  if (record != nullptr && record->bus) return cgmes_component_mrid(context.metadata_by_component, *record->bus);
  if (record != nullptr && record->node) {
    // The calculated bus of the node goes before the number passed in, which serves only when the
    // node has none.
    return cgmes_topological_node_mrid(context, connectivity_node_calculated_bus(context, *record->node).value_or(bus));
  }
  const BusIdentity* identity = context.bus_identity(bus);
  return identity != nullptr ? identity->topological_node : std::string{};
}

namespace {

void write_record_flows(CgmesWriteContext& context, std::string_view mrid, const Terminal& record) {
  const std::string& type = record.equipment.component_type();
  // The flows of converter terminals are not written from here, so a converter's record adds no
  // SvPowerFlow through this path.
  if (type == "voltage_source_converter" || type == "line_commutated_converter") return;
  write_sv_power_flow(context, mrid, record.active_power_mw, record.reactive_power_mvar);
}

}  // namespace

// Gives the mRID that write_cgmes_terminal uses for the same arguments when no record is handed
// in, so another object can refer to the Terminal without writing it.
std::string equipment_terminal_mrid(const CgmesWriteContext& context, std::string_view type,
                                    std::string_view local_id, std::string_view equipment_mrid, unsigned number) {
  return cgmes_terminal_mrid(context.metadata_by_component, find_detailed_terminal(context, type, local_id, number), equipment_mrid,
                             number);
}

// Writes one Terminal across the EQ, TP and SSH parts, plus its flow if there is a detailed
// record, and returns the mRID. A handed record takes the place of the lookup, which lets
// write_open_terminal pass a changed copy.
std::string write_cgmes_terminal(CgmesWriteContext& context, std::string_view equipment, std::string_view type,
                                 std::string_view local_id, unsigned number, std::uint64_t bus, bool connected,
                                 const Terminal* handed) {
  const Terminal* record = handed != nullptr ? handed : find_detailed_terminal(context, type, local_id, number);
  std::string mrid = cgmes_terminal_mrid(context.metadata_by_component, record, equipment, number);
  const BusIdentity* identity = context.bus_identity(bus);
  context.eq.open("Terminal", mrid);
  context.eq.local_ref("Terminal.ConductingEquipment", equipment);
  // The number is narrowed to 8 bits here, so it must not exceed 255.
  context.eq.sequence_number(static_cast<std::uint8_t>(number));
  // Bus mode writes only the nodes of the buses: every terminal attaches there.
  const Terminal* placed = context.projection.detailed_mode ? record : nullptr;
  const bool node_reference = placed == nullptr || writes_connectivity_node(context, *placed);
  if (placed == nullptr) {
    // The fallback is the name that cgmes_connectivity_node_mrid ends with, for example "bus:7"
    // for bus 7, so both ways lead to the same node.
    context.eq.local_ref("Terminal.ConnectivityNode",
                         identity != nullptr ? identity->connectivity_node
                                             : cgmes_object_uuid("connectivity_node", core::str_cat("bus:", bus)));
  } else if (node_reference) {
    context.eq.local_ref("Terminal.ConnectivityNode", cgmes_connectivity_node_mrid(context, record, bus));
  }
  context.eq.close("Terminal");
  // The state in the record overrides the argument, which counts only for terminals without a
  // record.
  if (record != nullptr) connected = record->connected;
  // A disconnected terminal with a ConnectivityNode gets no TP entry. Without such a node the
  // TopologicalNode is its one link to the network, so it is written even when the terminal is
  // disconnected.
  if (connected || !node_reference) {
    context.tp.open("Terminal", mrid, true);
    context.tp.local_ref("Terminal.TopologicalNode", terminal_topological_node(context, placed, bus));
    context.tp.close("Terminal");
  }
  context.ssh.open("Terminal", mrid, true);
  context.ssh.boolean("ACDCTerminal.connected", connected);
  context.ssh.close("Terminal");
  if (record != nullptr) write_record_flows(context, mrid, *record);
  return mrid;
}

std::string write_open_terminal(CgmesWriteContext& context, std::string_view equipment, std::string_view type,
                                std::string_view local_id, unsigned number, std::uint64_t bus, const Terminal* handed) {
  const Terminal* record = handed != nullptr ? handed : find_detailed_terminal(context, type, local_id, number);
  // With no record to override it, passing false is enough to open the terminal.
  if (record == nullptr) return write_cgmes_terminal(context, equipment, type, local_id, number, bus, false);
  // The record's own state would win over the argument, so a copy with connected set to false is
  // handed in. The source record stays as it was, and its flows are still written.
  Terminal opened = *record;
  opened.connected = false;
  return write_cgmes_terminal(context, equipment, type, local_id, number, bus, false, &opened);
}

std::string write_injection_terminal(CgmesWriteContext& context, std::string_view equipment, std::string_view type,
                                     std::string_view local_id, std::uint64_t bus, bool in_service,
                                     const Terminal* placed, bool open) {
  // An explicit open request skips the isolated-bus test. The injection has one terminal, so its
  // number is always 1.
  if (open || context.opens_at_isolated(context.isolated.opens(in_service, bus))) {
    return write_open_terminal(context, equipment, type, local_id, 1, bus, placed);
  }
  return write_cgmes_terminal(context, equipment, type, local_id, 1, bus, in_service, placed);
}

// Writes a terminal that has no calculated bus to attach to. It gets no TP entry and is marked
// disconnected in SSH whatever the record says, but keeps its node reference and flows.
std::string write_busless_terminal(CgmesWriteContext& context, std::string_view equipment, const Terminal& terminal) {
  std::string mrid = cgmes_terminal_mrid(context.metadata_by_component, &terminal, equipment, terminal.terminal);
  context.eq.open("Terminal", mrid);
  context.eq.local_ref("Terminal.ConductingEquipment", equipment);
  context.eq.sequence_number(terminal.terminal);
  if (writes_connectivity_node(context, terminal)) {
    if (terminal.node) {
      context.eq.local_ref("Terminal.ConnectivityNode",
                           cgmes_component_mrid(context.metadata_by_component,
                                                written_connectivity_node(context, *terminal.node)));
    } else if (const OptionalComponentId& bus = terminal.connectable_bus ? terminal.connectable_bus : terminal.bus) {
      // The name is built from the bus in the same way as in cgmes_connectivity_node_mrid, with
      // the connectable bus preferred in both, so the reference meets the same node.
      context.eq.local_ref("Terminal.ConnectivityNode", cgmes_object_uuid("connectivity_node", bus->to_string()));
    }
  }
  context.eq.close("Terminal");
  context.ssh.open("Terminal", mrid, true);
  context.ssh.boolean("ACDCTerminal.connected", false);
  context.ssh.close("Terminal");
  write_record_flows(context, mrid, terminal);
  return mrid;
}

// The mRID comes from the equipment alone, so this may be called once per piece of equipment; a
// second call would repeat the object.
void write_sv_status(CgmesWriteContext& context, std::string_view equipment, bool in_service) {
  context.sv.open("SvStatus", cgmes_object_uuid("svstatus", equipment));
  context.sv.local_ref("SvStatus.ConductingEquipment", equipment);
  context.sv.boolean("SvStatus.inService", in_service);
  context.sv.close("SvStatus");
}

// Writes the flow only as a complete, finite pair. One missing half leaves a finding, a nonfinite
// half goes to the ledger, and if both are missing nothing is said.
void write_sv_power_flow(CgmesWriteContext& context, std::string_view terminal, std::optional<double> p,
                         std::optional<double> q) {
  if (p && !q) {
    push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                    core::str_cat("terminal `", terminal, "`: retained active power field ", decimal(*p),
                                  " MW without reactive power; CGMES SvPowerFlow requires both p and q, so the "
                                  "partial observation was not emitted"));
    return;
  }
  if (q && !p) {
    push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                    core::str_cat("terminal `", terminal, "`: retained reactive power field ", decimal(*q),
                                  " MVAr without active power; CGMES SvPowerFlow requires both p and q, so the "
                                  "partial observation was not emitted"));
    return;
  }
  if (!p) return;
  // Each half is tested by itself before the return below, so two nonfinite values give two ledger
  // entries. With p NaN and q 5, only p is noted and no flow is written.
  if (!std::isfinite(*p)) context.ledger.note_left_out("SvPowerFlow", "SvPowerFlow.p", terminal);
  if (!std::isfinite(*q)) context.ledger.note_left_out("SvPowerFlow", "SvPowerFlow.q", terminal);
  if (!std::isfinite(*p) || !std::isfinite(*q)) return;
  context.sv.open("SvPowerFlow", cgmes_object_uuid("svpowerflow", terminal));
  context.sv.local_ref("SvPowerFlow.Terminal", terminal);
  context.sv.number("SvPowerFlow.p", *p);
  context.sv.number("SvPowerFlow.q", *q);
  context.sv.close("SvPowerFlow");
}

// Checks the control values against each other and against the limits of the equipment, and
// returns the first problem found. Values that are not set are skipped.
CaseResult<void> validate_active_power_control(std::string_view label, const ActivePowerControl& control,
                                               double pmin, double pmax) {
  // The order matters: the range check further down picks the two target limits by their
  // positions, 2 and 3.
  const std::pair<std::string_view, const std::optional<double>*> members[] = {
      {"droop_percent", &control.droop_percent},
      {"participation_factor", &control.participation_factor},
      {"minimum_target_active_power_mw", &control.minimum_target_active_power_mw},
      {"maximum_target_active_power_mw", &control.maximum_target_active_power_mw},
  };
  for (const auto& [name, value] : members) {
    // Finiteness comes first because comparisons with NaN are false, so a NaN would slip through
    // the checks that follow.
    if (*value && !std::isfinite(**value)) {
      return emit_error(core::str_cat("active power control `", name, "` on `", label, "` is not finite"));
    }
  }
  if (control.participation_factor && *control.participation_factor < 0.0) {
    return emit_error(core::str_cat("active power control participation_factor on `", label, "` is negative"));
  }
  for (std::size_t i = 2; i < 4; ++i) {
    const auto& value = *members[i].second;
    // The limits themselves are allowed. With pmin 0 and pmax 100, a target of 100 passes and
    // 100.5 is an error.
    if (value && (*value < pmin || *value > pmax)) {
      return emit_error(core::str_cat("active power control `", members[i].first, "` on `", label,
                                      "` is outside equipment active power limits [", decimal(pmin), ", ",
                                      decimal(pmax), "] MW"));
    }
  }
  // Equal minimum and maximum targets pass; the check needs both values to be set.
  if (control.minimum_target_active_power_mw && control.maximum_target_active_power_mw &&
      *control.minimum_target_active_power_mw > *control.maximum_target_active_power_mw) {
    return emit_error(core::str_cat("active power control minimum target on `", label, "` exceeds its maximum target"));
  }
  return {};
}

}  // namespace kelvane::tx::cgmes_write
