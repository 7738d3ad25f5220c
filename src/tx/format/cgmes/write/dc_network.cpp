// The DC grid of the detailed connectivity: DC converter units, DC topological nodes and nodes, DC
// line containers, DC grounds, busbars, line segments, series devices and switches with their DC
// terminals; the converters follow (dc_converters.cpp).
#include <array>
#include <span>
#include <cmath>

#include "core/validation/text.h"
#include "tx/format/cgmes/write/dc.h"

namespace kelvane::tx::cgmes_write {
namespace {

// The component type that marks a container as a DC line. The test for writing DCLine objects and
// the test for referring to them both use it, so the two stay in step.
constexpr std::string_view k_dc_line_container_type = "dc_line_container";

// Objects and references built through this helper agree because both read
// context.metadata_by_component. The resolve functions below read detailed.component_metadata
// instead, so the two must describe a component alike for a reference to meet its object.
std::string mrid_of(const CgmesWriteContext& context, const ComponentId& component) {
  return cgmes_component_mrid(context.metadata_by_component, component);
}

// A true result also means the container is stated, so a caller may dereference it afterwards.
bool is_dc_line_container(const OptionalComponentId& container) {
  return container && container->component_type() == k_dc_line_container_type;
}

// Whether this run writes the container: a DC converter unit of the list, the DCLine of a DC line,
// or, with the detailed topology written, a substation, voltage level or Line container.
bool container_written(const CgmesWriteContext& context, const ComponentId& container) {
  const DetailedConnectivity& detailed = *context.detailed;
  // Substations, voltage levels and Line containers count only in detailed mode. While the AC
  // topology is projected onto the buses, equipment placed in a voltage level gets false here, and
  // its container reference is dropped with a finding.
  if (context.projection.detailed_mode) {
    if (find_voltage_level(context, container) != nullptr) return true;
    for (const Substation& substation : detailed.substations) {
      if (substation.component == container) return true;
    }
    for (const ComponentId& line : context.projection.line_containers) {
      if (line == container) return true;
    }
  }
  for (const DcConverterUnit& unit : detailed.dc_converter_units) {
    if (unit.component == container) return true;
  }
  // DCLine objects are created from the containers that DC lines name, so the type alone is not
  // enough. A busbar in a DC line container that no DcLine record names gets false, because no
  // DCLine object is written for it.
  if (container.component_type() != k_dc_line_container_type) return false;
  for (const DcLine& line : detailed.dc_lines) {
    if (line.equipment_container == container) return true;
  }
  return false;
}

// The switch has no default, so a compiler can warn about a new mode that is not mapped. The
// return after it is reached only by a value outside the listed enumerators.
std::string_view enumeration(DcConverterUnitOperationMode mode) {
  switch (mode) {
    case DcConverterUnitOperationMode::bipolar: return "DCConverterOperatingModeKind.bipolar";
    case DcConverterUnitOperationMode::monopolar_ground_return: return "DCConverterOperatingModeKind.monopolarGroundReturn";
    case DcConverterUnitOperationMode::monopolar_metallic_return:
      return "DCConverterOperatingModeKind.monopolarMetallicReturn";
  }
  return "DCConverterOperatingModeKind.bipolar";
}

// Used for converter DC terminals only, after write_cgmes_dc_terminal has made sure that a
// polarity is stated. The final return serves values outside the three enumerators.
std::string_view enumeration(DcPolarity polarity) {
  switch (polarity) {
    case DcPolarity::positive: return "DCPolarityKind.positive";
    case DcPolarity::middle: return "DCPolarityKind.middle";
    case DcPolarity::negative: return "DCPolarityKind.negative";
  }
  return "DCPolarityKind.positive";
}

// The result names both the EQ object and the SSH object of a switch, so the caller computes it
// once and uses it for both.
std::string_view switch_class(DcSwitchKind kind) {
  switch (kind) {
    case DcSwitchKind::switch_device: return "DCSwitch";
    case DcSwitchKind::breaker: return "DCBreaker";
    case DcSwitchKind::disconnector: return "DCDisconnector";
  }
  return "DCSwitch";
}

// One required or optional float property of DC equipment, in table order.
struct DcProperty {
  // The name and the value are views of data held elsewhere: a string literal and a field of the
  // device record. A table of these entries is therefore valid only while the record is, which
  // holds for the loops in write_dc_network.
  std::string_view name;
  const std::optional<double>* value;
  bool required;
};

// The EQ object of one DC device, its terminals, and the finding for terminal quantities.
CaseResult<void> write_dc_device(CgmesWriteContext& context, std::string_view class_name, const ComponentId& component,
                                 const OptionalComponentId& container, bool container_required,
                                 std::span<const DcProperty> properties, std::span<const DcTerminal* const> terminals,
                                 bool terminal_finding) {
  // The container and the properties belong to the open EQ object, and the terminals are objects
  // of their own, so they follow after the close. An error in the first part returns with the
  // device object still open, so EQ must not be used after a failure.
  const DetailedConnectivity& detailed = *context.detailed;
  const std::string mrid = mrid_of(context, component);
  context.eq.open_named(class_name, mrid, dc_object_name(detailed, component));
  KEL_CGMES_TRY(write_dc_equipment_container(context, class_name, container, component, container_required));
  for (const DcProperty& property : properties) {
    // An unstated required value ends the export with an error naming the device and the property,
    // while an unstated optional one is skipped.
    if (property.required) {
      KEL_ASSIGN_OR_RETURN(const double value, require_cgmes_value(*property.value, component, property.name));
      context.eq.number(property.name, value);
    } else {
      context.eq.optional_number(property.name, *property.value);
    }
  }
  context.eq.close(class_name);
  // Collected over all terminals, so that a device whose two terminals both state a current gets
  // one finding and not two.
  bool quantities = false;
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    // Slots count from 1 while the index counts from 0. The slot only serves an error message; the
    // sequence number written to EQ is the one the terminal record states.
    KEL_CGMES_TRY(write_cgmes_dc_terminal(context, mrid, static_cast<unsigned>(i + 1), *terminals[i], false));
    quantities = quantities || has_dc_terminal_quantities(*terminals[i]);
  }
  if (terminal_finding && quantities) {
    push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                    core::str_cat(class_name, " `", component.to_string(),
                                  "`: CGMES DCTerminal has no active power or current field"));
  }
  return {};
}

// Looks at every list that write_dc_network walks. A new kind of DC record has to be added here
// too, or a grid holding nothing else would be skipped without a message.
bool has_dc_records(const DetailedConnectivity& detailed) {
  return !detailed.dc_converter_units.empty() || !detailed.dc_topological_nodes.empty() ||
         !detailed.dc_nodes.empty() || !detailed.dc_grounds.empty() || !detailed.dc_busbars.empty() ||
         !detailed.dc_lines.empty() || !detailed.dc_series_devices.empty() || !detailed.dc_switches.empty() ||
         !detailed.voltage_source_converters.empty() || !detailed.line_commutated_converters.empty();
}

}  // namespace

std::string dc_object_name(const DetailedConnectivity& detailed, const ComponentId& component) {
  for (const ComponentMetadata& record : detailed.component_metadata) {
    // The first record for the component decides. If it has no name, the local id is returned at
    // once and later records for the same component are not searched.
    if (record.component == component) return record.name ? std::string(*record.name) : std::string(component.local_id());
  }
  return std::string(component.local_id());
}

CaseResult<double> require_cgmes_value(const std::optional<double>& value, const ComponentId& owner,
                                       std::string_view property) {
  // Only an unstated value fails. A stated 0 is a value like any other and is returned.
  if (value) return *value;
  return emit_error(core::str_cat(owner.to_string(), " has no value for required CGMES property ", property));
}

CaseResult<std::string> resolve_dc_converter_unit(const DetailedConnectivity& detailed,
                                                  const OptionalComponentId& unit, const ComponentId& referrer) {
  // An unstated unit and an unknown one give different messages, so the user can tell a missing
  // reference from a broken one. Both name the referrer, the record that has to be corrected.
  if (!unit) return emit_error(core::str_cat(referrer.to_string(), " has no DCConverterUnit containment"));
  for (const DcConverterUnit& record : detailed.dc_converter_units) {
    if (record.component == *unit) return cgmes_component_mrid(detailed.component_metadata, *unit);
  }
  return emit_error(
      core::str_cat(referrer.to_string(), " references unknown DCConverterUnit ", unit->to_string()));
}

CaseResult<std::string> resolve_dc_topological_node(const DetailedConnectivity& detailed,
                                                    const OptionalComponentId& node,
                                                    const ComponentId& referrer) {
  if (!node) return emit_error(core::str_cat(referrer.to_string(), " has no DCTopologicalNode reference"));
  // The mRID is returned only for a node found in the records. Deriving it straight from the id
  // would let a mistyped reference through as a link to an object that TP does not contain.
  for (const DcTopologicalNode& record : detailed.dc_topological_nodes) {
    if (record.component == *node) return cgmes_component_mrid(detailed.component_metadata, *node);
  }
  return emit_error(
      core::str_cat(referrer.to_string(), " references unknown DCTopologicalNode ", node->to_string()));
}

CaseResult<void> write_dc_equipment_container(CgmesWriteContext& context, std::string_view class_name,
                                              const OptionalComponentId& container,
                                              const ComponentId& referrer, bool required) {
  // Must run while the equipment's EQ object is open. `required` matters only for an unstated
  // container: DC lines fail without one, and grounds go on.
  if (!container) {
    if (!required) return {};
    return emit_error(core::str_cat(referrer.to_string(), " has no required Equipment.EquipmentContainer"));
  }
  // A stated container that this run does not write gives a finding and success, even for required
  // containment. Writing the reference anyway would point at an object absent from EQ.
  if (!container_written(context, *container)) {
    push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                    core::str_cat(class_name, " `", referrer.to_string(), "`: container `", container->to_string(),
                                  "` is not written while the AC topology is projected onto the buses; "
                                  "Equipment.EquipmentContainer was left out"));
    return {};
  }
  context.eq.local_ref("Equipment.EquipmentContainer", mrid_of(context, *container));
  return {};
}

CaseResult<void> write_cgmes_dc_terminal(CgmesWriteContext& context, std::string_view owner_mrid, unsigned slot,
                                         const DcTerminal& terminal, bool converter) {
  const DetailedConnectivity& detailed = *context.detailed;
  const std::string_view class_name = converter ? "ACDCConverterDCTerminal" : "DCTerminal";
  // All checks come before the first open, so a refused terminal leaves no partial object in EQ,
  // TP or SSH. The mRID is not known yet at this point, so this message identifies the terminal by
  // owner and slot.
  if (!terminal.sequence_number) {
    return emit_error(core::str_cat("DC terminal ", owner_mrid, ":", slot, " has no sequence number"));
  }
  const std::uint32_t sequence = *terminal.sequence_number;
  // A terminal with a component of its own uses that mRID; otherwise a stable one is derived from
  // owner and sequence number, such as "{owner}:2" for sequence 2. Terminals without a component
  // therefore need distinct sequence numbers within one owner, or their mRIDs would be equal.
  const std::string mrid = terminal.component ? mrid_of(context, *terminal.component)
                                              : cgmes_object_uuid("dc_terminal", core::str_cat(owner_mrid, ":", sequence));
  // This test has to precede the next call, which names the DC node as referrer when the terminal
  // has no component.
  if (!terminal.dc_node) return emit_error(core::str_cat("DC terminal ", mrid, " has no physical DCNode reference"));
  KEL_ASSIGN_OR_RETURN(const std::string topological_node,
                       resolve_dc_topological_node(detailed, terminal.dc_topological_node,
                                                   terminal.component ? *terminal.component : *terminal.dc_node));
  // Here `connected` is optional, unlike on the AC Terminal records, and no default is assumed.
  // The TP object below is written for a disconnected DC terminal as well.
  if (!terminal.connected) return emit_error(core::str_cat("DC terminal ", mrid, " has no connected value"));
  if (converter && !terminal.polarity) {
    return emit_error(core::str_cat("converter DC terminal ", mrid, " has no required CGMES 3 polarity"));
  }

  CimDocument& eq = context.eq;
  eq.open_named(class_name, mrid, core::str_cat("DC terminal ", sequence));
  eq.local_ref(converter ? "ACDCConverterDCTerminal.DCConductingEquipment" : "DCTerminal.DCConductingEquipment",
               owner_mrid);
  eq.local_ref("DCBaseTerminal.DCNode", mrid_of(context, *terminal.dc_node));
  eq.integer("ACDCTerminal.sequenceNumber", sequence);
  if (converter) eq.resource_ref("ACDCConverterDCTerminal.polarity", cgmes_namespaces().cim, enumeration(*terminal.polarity));
  eq.close(class_name);

  // TP and SSH repeat the class and mRID of the EQ object, so the three describe one terminal. All
  // three are written together once the checks above have passed.
  context.tp.open(class_name, mrid, true);
  context.tp.local_ref("DCBaseTerminal.DCTopologicalNode", topological_node);
  context.tp.close(class_name);

  context.ssh.open(class_name, mrid, true);
  context.ssh.boolean("ACDCTerminal.connected", *terminal.connected);
  context.ssh.close(class_name);
  return {};
}

CaseResult<void> write_dc_network(CgmesWriteContext& context) {
  // The null test comes first, as the second test dereferences the pointer. Everything called from
  // here on relies on context.detailed being set.
  if (context.detailed == nullptr || !has_dc_records(*context.detailed)) return {};
  const DetailedConnectivity& detailed = *context.detailed;
  const std::string_view cim = cgmes_namespaces().cim;
  CimDocument& eq = context.eq;

  // The order below runs from containers to nodes, then equipment, then converters. References are
  // checked against the records and not against what has been written, so the order shapes the
  // output and does not decide which references resolve. The first error ends the whole export of
  // the DC grid.
  for (const DcConverterUnit& unit : detailed.dc_converter_units) {
    eq.open_named("DCConverterUnit", mrid_of(context, unit.component), dc_object_name(detailed, unit.component));
    eq.resource_ref("DCConverterUnit.operationMode", cim, enumeration(unit.operation_mode));
    // A stated substation exists (the references were checked), so the detailed topology is written.
    if (unit.substation) eq.local_ref("DCConverterUnit.Substation", mrid_of(context, *unit.substation));
    eq.close("DCConverterUnit");
  }

  for (const DcTopologicalNode& node : detailed.dc_topological_nodes) {
    // Resolved before the object is opened, so a node with a missing or unknown converter unit
    // fails without leaving an open object in TP.
    KEL_ASSIGN_OR_RETURN(const std::string unit,
                         resolve_dc_converter_unit(detailed, node.dc_converter_unit, node.component));
    context.tp.open_named("DCTopologicalNode", mrid_of(context, node.component), dc_object_name(detailed, node.component));
    context.tp.local_ref("DCTopologicalNode.DCEquipmentContainer", unit);
    context.tp.close("DCTopologicalNode");
  }

  // A DC node needs both a converter unit and a topological node. The unit goes to EQ and the
  // topological node to TP, under one mRID, and both are resolved before either document is
  // touched.
  for (const DcNode& node : detailed.dc_nodes) {
    KEL_ASSIGN_OR_RETURN(const std::string unit,
                         resolve_dc_converter_unit(detailed, node.dc_converter_unit, node.component));
    KEL_ASSIGN_OR_RETURN(const std::string topological_node,
                         resolve_dc_topological_node(detailed, node.dc_topological_node, node.component));
    const std::string mrid = mrid_of(context, node.component);
    eq.open_named("DCNode", mrid, dc_object_name(detailed, node.component));
    eq.local_ref("DCNode.DCEquipmentContainer", unit);
    eq.close("DCNode");
    context.tp.open("DCNode", mrid, true);
    context.tp.local_ref("DCNode.DCTopologicalNode", topological_node);
    context.tp.close("DCNode");
  }

  // Several DC lines may share a container, but its DCLine may be written only once. Lines in
  // containers A, A and B give two DCLine objects and later three DCLineSegment objects. The
  // pointers refer to the records in `detailed`, which stay unchanged throughout.
  std::vector<const ComponentId*> line_containers;
  for (const DcLine& line : detailed.dc_lines) {
    if (!is_dc_line_container(line.equipment_container)) continue;
    bool seen = false;
    for (const ComponentId* container : line_containers) {
      // Comparing local ids is enough because is_dc_line_container has let through a single
      // component type.
      seen = seen || container->local_id() == line.equipment_container->local_id();
    }
    if (!seen) line_containers.push_back(&*line.equipment_container);
  }
  for (const ComponentId* container : line_containers) {
    eq.open_named("DCLine", mrid_of(context, *container), dc_object_name(detailed, *container));
    eq.close("DCLine");
  }

  for (const DcGround& ground : detailed.dc_grounds) {
    // The order of the table is the order of the properties in EQ. The flag marks what must be
    // stated: a ground without ratedUdc fails, while one without r or inductance is written
    // without them.
    const std::array properties = {DcProperty{"DCConductingEquipment.ratedUdc", &ground.rated_dc_voltage_kv, true},
                                   DcProperty{"DCGround.r", &ground.resistance_ohm, false},
                                   DcProperty{"DCGround.inductance", &ground.inductance_h, false}};
    const std::array terminals = {&ground.dc_terminal};
    KEL_CGMES_TRY(write_dc_device(context, "DCGround", ground.component, ground.equipment_container, false,
                                        properties, terminals, true));
  }
  for (const DcBusbar& busbar : detailed.dc_busbars) {
    const std::array properties = {DcProperty{"DCConductingEquipment.ratedUdc", &busbar.rated_dc_voltage_kv, true}};
    const std::array terminals = {&busbar.dc_terminal};
    KEL_CGMES_TRY(write_dc_device(context, "DCBusbar", busbar.component, busbar.equipment_container, true,
                                        properties, terminals, true));
  }
  for (const DcLine& line : detailed.dc_lines) {
    // Resistance, inductance and capacitance must all be stated, so a line with no known
    // capacitance needs an explicit 0 to be exported. Only the length may be missing.
    const std::array properties = {DcProperty{"DCConductingEquipment.ratedUdc", &line.rated_dc_voltage_kv, true},
                                   DcProperty{"DCLineSegment.resistance", &line.resistance_ohm, true},
                                   DcProperty{"DCLineSegment.inductance", &line.inductance_h, true},
                                   DcProperty{"DCLineSegment.capacitance", &line.capacitance_f, true},
                                   DcProperty{"DCLineSegment.length", &line.length_km, false}};
    const std::array terminals = {&line.dc_terminal1, &line.dc_terminal2};
    KEL_CGMES_TRY(write_dc_device(context, "DCLineSegment", line.component, line.equipment_container, true,
                                        properties, terminals, true));
  }
  for (const DcSeriesDevice& device : detailed.dc_series_devices) {
    const std::array properties = {DcProperty{"DCConductingEquipment.ratedUdc", &device.rated_dc_voltage_kv, true},
                                   DcProperty{"DCSeriesDevice.resistance", &device.resistance_ohm, true},
                                   DcProperty{"DCSeriesDevice.inductance", &device.inductance_h, true}};
    const std::array terminals = {&device.dc_terminal1, &device.dc_terminal2};
    KEL_CGMES_TRY(write_dc_device(context, "DCSeriesDevice", device.component, device.equipment_container, true,
                                        properties, terminals, true));
  }
  for (const DcSwitch& device : detailed.dc_switches) {
    // A switch may lack a container, and its last argument turns off the finding for terminal
    // quantities that the other DC devices get.
    const std::string_view class_name = switch_class(device.kind);
    const std::array properties = {DcProperty{"DCConductingEquipment.ratedUdc", &device.rated_dc_voltage_kv, true}};
    const std::array terminals = {&device.dc_terminal1, &device.dc_terminal2};
    KEL_CGMES_TRY(write_dc_device(context, class_name, device.component, device.equipment_container, false,
                                        properties, terminals, false));
    // An unstated position writes no SSH object instead of assuming the switch is closed.
    if (device.open) {
      context.ssh.open(class_name, mrid_of(context, device.component), true);
      context.ssh.boolean("Switch.open", *device.open);
      context.ssh.close(class_name);
    }
    // A resistance of 0 loses nothing when it is left out, so it is not reported. A value such as
    // 0.05 would be lost and gives a finding.
    if (device.resistance_ohm && !(*device.resistance_ohm == 0.0)) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("DC switch `", device.component.to_string(), "`: resistance ",
                                    decimal(*device.resistance_ohm), " ohm has no CGMES DC switch field"));
    }
  }

  // Converters come last, after the units and nodes they refer to. Like the loops above, these
  // stop at the first converter that fails.
  for (const VoltageSourceConverter& converter : detailed.voltage_source_converters) {
    KEL_CGMES_TRY(write_vs_converter(context, converter));
  }
  for (const LineCommutatedConverter& converter : detailed.line_commutated_converters) {
    KEL_CGMES_TRY(write_cs_converter(context, converter));
  }
  return {};
}

}  // namespace kelvane::tx::cgmes_write
