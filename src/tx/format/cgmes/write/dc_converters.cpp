// The converters of the DC grid: VsConverter and CsConverter with their ratings, capability curve,
// AC and DC terminals, control settings and measured operating point.
#include <array>
#include <span>
#include <variant>
#include <vector>

#include "core/validation/text.h"
#include "tx/format/cgmes/write/dc.h"

namespace kelvane::tx::cgmes_write {
namespace {

// The ACDCConverter EQ properties; only the rated DC voltage is required.
template <class Converter>
CaseResult<void> write_acdc_converter_ratings(CimDocument& eq, const Converter& converter) {
  // These properties go into the object the caller has open in EQ, so the call belongs between its
  // open_named and close. A missing ratedUdc returns with that object still open, so EQ is
  // complete only when the whole converter call succeeds.
  eq.optional_number("ACDCConverter.baseS", converter.base_apparent_power_mva);
  eq.optional_number("ACDCConverter.minP", converter.minimum_active_power_mw);
  eq.optional_number("ACDCConverter.maxP", converter.maximum_active_power_mw);
  eq.optional_number("ACDCConverter.minUdc", converter.minimum_dc_voltage_kv);
  eq.optional_number("ACDCConverter.maxUdc", converter.maximum_dc_voltage_kv);
  KEL_ASSIGN_OR_RETURN(const double rated,
                       require_cgmes_value(converter.rated_dc_voltage_kv, converter.component, "ACDCConverter.ratedUdc"));
  eq.number("ACDCConverter.ratedUdc", rated);
  eq.optional_number("ACDCConverter.valveU0", converter.valve_u0_kv);
  // The valve count is an integer property, so it goes through eq.integer behind its own test. An
  // unstated count writes nothing, while a stated 0 is still written.
  if (converter.number_of_valves) eq.integer("ACDCConverter.numberOfValves", *converter.number_of_valves);
  eq.optional_number("ACDCConverter.idleLoss", converter.idle_loss_mw);
  eq.optional_number("ACDCConverter.switchingLoss", converter.switching_loss_mw_per_ampere);
  eq.optional_number("ACDCConverter.resistiveLoss", converter.resistive_loss_ohm);
  return {};
}

// The ACDCConverter SSH properties; p and q are required.
template <class Converter>
CaseResult<void> write_acdc_converter_setpoints(CimDocument& ssh, const Converter& converter) {
  // Both values are fetched before either is written, so a converter that states p but not q fails
  // without leaving p alone in the SSH object.
  KEL_ASSIGN_OR_RETURN(const double p,
                       require_cgmes_value(converter.active_power_at_pcc_mw, converter.component, "ACDCConverter.p"));
  KEL_ASSIGN_OR_RETURN(const double q,
                       require_cgmes_value(converter.reactive_power_at_pcc_mvar, converter.component, "ACDCConverter.q"));
  ssh.number("ACDCConverter.p", p);
  ssh.number("ACDCConverter.q", q);
  // The targets are optional here because the control mode decides which of them is needed, and
  // both callers have enforced that before opening the SSH object. A target the mode does not need
  // is still written when stated.
  ssh.optional_number("ACDCConverter.targetPpcc", converter.target_active_power_mw);
  ssh.optional_number("ACDCConverter.targetUdc", converter.target_dc_voltage_kv);
  return {};
}

// The converter unit containing the converter, its PCC terminal and the closing of the EQ object
// are shared by both classes; the container comes first.
template <class Converter>
CaseResult<void> write_converter_container(CgmesWriteContext& context, const Converter& converter) {
  // Containment is mandatory for a converter. One without a unit, or with a unit that is not in
  // dc_converter_units, fails here, so EQ never gets a container reference to a unit the records
  // do not hold.
  KEL_ASSIGN_OR_RETURN(const std::string unit, resolve_dc_converter_unit(*context.detailed, converter.dc_converter_unit,
                                                                           converter.component));
  context.eq.local_ref("Equipment.EquipmentContainer", unit);
  return {};
}

// Adds the PCC terminal reference to the converter object that is still open in EQ. The reference
// is optional, hence no result: without a pcc_terminal, or when resolve_regulating_terminal yields
// nothing, the property is left out and the converter is written all the same.
template <class Converter>
void write_pcc_terminal(CgmesWriteContext& context, const Converter& converter) {
  if (!converter.pcc_terminal) return;
  if (auto terminal = resolve_regulating_terminal(context, *converter.pcc_terminal)) {
    context.eq.local_ref("ACDCConverter.PccTerminal", *terminal);
  }
}

// The AC terminals of a converter: its detailed Terminal records, each on the node of its balanced
// bus, with the flows of the terminal in SV.
void write_converter_ac_terminals(CgmesWriteContext& context, const ComponentId& component, std::string_view mrid) {
  const DetailedConnectivity& detailed = *context.detailed;
  // Set as soon as a Terminal record matches, before the bus lookup, so it means "a record exists"
  // and not "a terminal was written". A converter whose one terminal has no bus gets the finding
  // for that terminal, but not the one about missing records at the end.
  bool any = false;
  for (const Terminal& terminal : detailed.terminals) {
    if (terminal.equipment != component) continue;
    any = true;
    const std::optional<std::uint64_t> bus = terminal_calculated_bus(context, terminal);
    // A terminal without a calculated bus and a bus without an identity both end as null, so one
    // test covers the two cases. Past that test `bus` holds a value, which the later uses of *bus
    // rely on.
    const BusIdentity* identity = bus ? context.bus_identity(*bus) : nullptr;
    if (identity == nullptr) {
      push_coded_note(context.findings, entry(EmitSlot::record_dropped),
                      core::str_cat("converter `", component.to_string(), "` terminal ",
                                    static_cast<unsigned>(terminal.terminal),
                                    " has no calculated AC bus and was not emitted"));
      continue;
    }
    // Derived once and used for the EQ, TP and SSH objects and the SV power flow, so that all of
    // them describe the same terminal.
    const std::string terminal_mrid = cgmes_terminal_mrid(context.metadata_by_component, &terminal, mrid, terminal.terminal);
    context.eq.open_named("Terminal", terminal_mrid, core::str_cat("AC terminal ", static_cast<unsigned>(terminal.terminal)));
    context.eq.local_ref("Terminal.ConductingEquipment", mrid);
    context.eq.sequence_number(terminal.terminal);
    // With the AC topology projected onto the buses, the terminal hangs on the connectivity node
    // of its bus. In detailed mode it names its own node, and only if writes_connectivity_node
    // accepts it; otherwise the EQ terminal carries no node reference at all.
    if (!context.projection.detailed_mode) {
      context.eq.local_ref("Terminal.ConnectivityNode", identity->connectivity_node);
    } else if (writes_connectivity_node(context, terminal)) {
      context.eq.local_ref("Terminal.ConnectivityNode", cgmes_connectivity_node_mrid(context, &terminal, *bus));
    }
    context.eq.close("Terminal");
    // A disconnected terminal belongs to no topological node, so it gets no TP object. It stays in
    // EQ, and its SSH object states connected as false.
    if (terminal.connected) {
      context.tp.open("Terminal", terminal_mrid, true);
      context.tp.local_ref("Terminal.TopologicalNode", context.projection.detailed_mode
                                                           ? terminal_topological_node(context, &terminal, *bus)
                                                           : identity->topological_node);
      context.tp.close("Terminal");
    }
    context.ssh.open("Terminal", terminal_mrid, true);
    context.ssh.boolean("ACDCTerminal.connected", terminal.connected);
    context.ssh.close("Terminal");
    write_sv_power_flow(context, terminal_mrid, terminal.active_power_mw, terminal.reactive_power_mvar);
  }
  // A converter without AC terminals is reported and not refused: its DC side is still written.
  if (!any) {
    push_coded_note(context.findings, entry(EmitSlot::reference_missing),
                    core::str_cat("converter `", component.to_string(),
                                  "` has no AC Terminal record; its DC equipment was emitted without an AC connection"));
  }
}

// The final `true` selects the converter terminal class and makes polarity mandatory. Each
// terminal is an EQ object of its own, so this runs after the converter object is closed. A
// failure on terminal 1 returns before terminal 2 is looked at.
template <class Converter>
CaseResult<void> write_converter_dc_terminals(CgmesWriteContext& context, const Converter& converter,
                                              std::string_view mrid) {
  KEL_CGMES_TRY(write_cgmes_dc_terminal(context, mrid, 1, converter.dc_terminal1, true));
  KEL_CGMES_TRY(write_cgmes_dc_terminal(context, mrid, 2, converter.dc_terminal2, true));
  return {};
}

// The SV object of a converter when all six values are stated; otherwise the finding naming the
// absent ones.
void write_converter_sv(CgmesWriteContext& context, std::string_view class_name, const ComponentId& component,
                        std::string_view mrid, std::span<const std::pair<std::string_view, std::optional<double>>> values) {
  // Collects the names of the unstated values for the finding. With only uc and udc missing, the
  // first pass through the test adds "ACDCConverter.uc" and the second adds ", ACDCConverter.udc",
  // so one message names both.
  std::string absent;
  for (const auto& [property, value] : values) {
    if (!value) absent += core::str_cat(absent.empty() ? "" : ", ", property);
  }
  if (!absent.empty()) {
    push_coded_note(context.findings, entry(EmitSlot::record_dropped),
                    core::str_cat(class_name, " `", component.to_string(), "`: converter SV object omitted because ",
                                  absent, " is absent"));
    return;
  }
  // Opened only once nothing is absent, so the SV object is written with its full set of values or
  // not at all. Each optional in the loop below therefore holds a value.
  context.sv.open(class_name, mrid, true);
  for (const auto& [property, value] : values) context.sv.optional_number(property, value);
  context.sv.close(class_name);
}

// Gives one finding per converter, whether one or both terminals state a quantity. The terminal
// values are not copied anywhere: the DC current that reaches SV is the converter's own
// dc_current_a.
void report_dc_terminal_quantities(CgmesWriteContext& context, std::string_view class_name, const ComponentId& component,
                                   const DcTerminal& terminal1, const DcTerminal& terminal2) {
  if (!has_dc_terminal_quantities(terminal1) && !has_dc_terminal_quantities(terminal2)) return;
  push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                  core::str_cat(class_name, " `", component.to_string(),
                                "`: XIIDM DC terminal current and active power have no CGMES DCTerminal fields; "
                                "converter dc_current_a owns ACDCConverter.idc"));
}

// The capability curve of a voltage-source converter from its direct or equipment limits record.
CaseResult<std::optional<std::string>> write_vs_capability_curve(CgmesWriteContext& context,
                                                                 const VoltageSourceConverter& converter,
                                                                 std::string_view mrid) {
  // A failed lookup is passed on as an error, while a converter without an equipment record shows
  // up as a null pointer and is a normal case.
  KEL_ASSIGN_OR_RETURN(const EquipmentReactiveLimits* equipment,
                       find_equipment_reactive_limits(context, converter.component));
  const ReactiveLimits* chosen = nullptr;
  // Limits can come from the converter itself or from a separate equipment record. Both may be
  // present if they compare equal, and the direct ones are then used. If they differ there is no
  // rule to prefer one, so the converter is refused.
  if (converter.reactive_limits) {
    if (equipment != nullptr && !(equipment->limits == *converter.reactive_limits)) {
      return emit_error(core::str_cat("VsConverter `", converter.component.to_string(),
                                      "` has conflicting direct and equipment reactive limits records"));
    }
    chosen = &*converter.reactive_limits;
  } else if (equipment != nullptr) {
    chosen = &equipment->limits;
  }
  // No limits from either source is valid: the empty result tells write_vs_converter to leave out
  // the CapabilityCurve reference.
  if (chosen == nullptr) return std::optional<std::string>{};
  ReactiveCapabilityCurve curve;
  if (const auto* range = std::get_if<MinMaxReactiveLimits>(chosen)) {
    if (!range->properties.empty()) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("equipment `", converter.component.to_string(),
                                    "`: min/max reactive limits properties have no CGMES field"));
    }
    // A min/max range does not depend on active power, so one point at 0 MW with the
    // constant_y_value style carries it. Limits of -50 and 60 Mvar become the single point {0.0,
    // -50, 60}.
    curve.curve_style = CurveStyle::constant_y_value;
    curve.points.push_back(
        ReactiveCapabilityCurvePoint{0.0, range->minimum_reactive_power_mvar, range->maximum_reactive_power_mvar, {}});
  } else {
    // Takes the curve as the only other alternative of the variant. If ReactiveLimits gained a
    // third one, std::get would throw here, so a new kind of limit needs its own branch above.
    curve = std::get<ReactiveCapabilityCurve>(*chosen);
  }
  const ComponentMetadata* metadata =
      find_metadata(context, converter.component.component_type(), converter.component.local_id());
  return write_capability_curve(context, k_converter_curve, converter.component, mrid, metadata, curve);
}

}  // namespace

// Writes the converter's EQ object first, then its AC and DC terminals, then SSH and SV, all under
// one mRID. Losses of data without a CGMES field become findings, while a missing required value
// ends the call with an error. EQ content may already be written by then, so the documents are
// usable only after success. context.detailed must not be null.
CaseResult<void> write_vs_converter(CgmesWriteContext& context, const VoltageSourceConverter& converter) {
  const DetailedConnectivity& detailed = *context.detailed;
  const ComponentId& component = converter.component;
  const std::string mrid = cgmes_component_mrid(context.metadata_by_component, component);
  const std::string_view cim = cgmes_namespaces().cim;
  // The curve is handled before the VsConverter object is opened, so nothing it writes can land
  // inside the converter, and its mRID is ready for the reference below.
  KEL_ASSIGN_OR_RETURN(const std::optional<std::string> curve, write_vs_capability_curve(context, converter, mrid));

  CimDocument& eq = context.eq;
  eq.open_named("VsConverter", mrid, dc_object_name(detailed, component));
  KEL_CGMES_TRY(write_converter_container(context, converter));
  KEL_CGMES_TRY(write_acdc_converter_ratings(eq, converter));
  eq.optional_number("VsConverter.maxModulationIndex", converter.maximum_modulation_index);
  eq.optional_number("VsConverter.maxValveCurrent", converter.maximum_valve_current_a);
  if (curve) eq.local_ref("VsConverter.CapabilityCurve", *curve);
  write_pcc_terminal(context, converter);
  eq.close("VsConverter");

  write_converter_ac_terminals(context, component, mrid);
  KEL_CGMES_TRY(write_converter_dc_terminals(context, converter, mrid));

  const std::string label = component.to_string();
  // There is no default control mode: an unstated one is an error, and the switch below can then
  // dereference it.
  if (!converter.control_mode) return emit_error(core::str_cat("VsConverter ", label, " has no pPcc control mode"));
  const std::pair<std::string_view, const std::optional<double>*> target_ppcc{"ACDCConverter.targetPpcc",
                                                                              &converter.target_active_power_mw};
  const std::pair<std::string_view, const std::optional<double>*> target_udc{"ACDCConverter.targetUdc",
                                                                             &converter.target_dc_voltage_kv};
  const std::pair<std::string_view, const std::optional<double>*> droop{"VsConverter.droop", &converter.droop};
  const std::pair<std::string_view, const std::optional<double>*> compensation{"VsConverter.droopCompensation",
                                                                               &converter.droop_compensation};
  // Each entry pairs a property name with a pointer to the converter's own optional, so the list
  // copies no values and must not outlive the converter. The switch picks the entries for the mode
  // and the loop after it checks them in one place.
  std::vector<std::pair<std::string_view, const std::optional<double>*>> required;
  std::string_view control;
  switch (*converter.control_mode) {
    case ConverterControlMode::active_power_at_pcc:
      required = {target_ppcc};
      control = "VsPpccControlKind.pPcc";
      break;
    case ConverterControlMode::dc_voltage:
      required = {target_udc};
      control = "VsPpccControlKind.udc";
      break;
    // Droop control needs both setpoints and the slope. A converter in this mode with targetPpcc
    // and targetUdc but no droop fails in the loop below, and the error names VsConverter.droop.
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop:
      required = {target_ppcc, target_udc, droop};
      control = "VsPpccControlKind.pPccAndUdcDroop";
      break;
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_with_compensation:
      required = {target_ppcc, target_udc, droop, compensation};
      control = "VsPpccControlKind.pPccAndUdcDroopWithCompensation";
      break;
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_pilot:
      required = {target_ppcc, target_udc, droop};
      control = "VsPpccControlKind.pPccAndUdcDroopPilot";
      break;
    // The control mode enumeration is shared with the line-commutated converter, so modes that
    // VsPpccControlKind cannot express have to be refused here. Writing a near match would change
    // how the converter is controlled.
    case ConverterControlMode::dc_current:
      return emit_error(core::str_cat("VsConverter ", label, " cannot use the CsConverter dcCurrent control"));
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_curve:
      return emit_error(core::str_cat("VsConverter ", label,
                                      " uses the XIIDM piecewise droop curve control, which has no CGMES "
                                      "VsPpccControlKind value"));
  }
  // Only presence is checked; the values are written later as optional numbers. Doing this before
  // the SSH object is opened means a missing target leaves no partial object there.
  for (const auto& [property, value] : required) KEL_CGMES_TRY(require_cgmes_value(*value, component, property));

  CimDocument& ssh = context.ssh;
  ssh.open("VsConverter", mrid, true);
  KEL_CGMES_TRY(write_acdc_converter_setpoints(ssh, converter));
  ssh.resource_ref("VsConverter.pPccControl", cim, control);
  // The flag has three states: unstated is an error, true means voltage control and false means
  // reactive power control. Testing it as a plain boolean would turn an unstated mode into
  // reactive control.
  if (!converter.voltage_regulator_on) {
    return emit_error(core::str_cat("VsConverter ", label, " has no qPcc control mode"));
  }
  if (*converter.voltage_regulator_on) {
    KEL_CGMES_TRY(require_cgmes_value(converter.voltage_setpoint_kv, component, "VsConverter.targetUpcc"));
    ssh.resource_ref("VsConverter.qPccControl", cim, "VsQpccControlKind.voltagePcc");
  } else {
    KEL_CGMES_TRY(require_cgmes_value(converter.reactive_power_setpoint_mvar, component, "VsConverter.targetQpcc"));
    ssh.resource_ref("VsConverter.qPccControl", cim, "VsQpccControlKind.reactivePcc");
  }
  // Both setpoints are written when stated, whichever one is active. With voltage regulation on, a
  // stated targetQpcc still reaches SSH, and qPccControl tells the reader which of the two
  // applies.
  ssh.optional_number("VsConverter.targetQpcc", converter.reactive_power_setpoint_mvar);
  ssh.optional_number("VsConverter.targetUpcc", converter.voltage_setpoint_kv);
  ssh.optional_number("VsConverter.droop", converter.droop);
  ssh.optional_number("VsConverter.droopCompensation", converter.droop_compensation);
  ssh.optional_number("VsConverter.qShare", converter.q_share);
  ssh.close("VsConverter");

  if (converter.droop_curve) {
    push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                    core::str_cat("VsConverter `", label,
                                  "`: Kelvane's segmented droop curve is not the CGMES scalar droop and was not emitted"));
  }
  // The order here is the order in SV and in the finding that lists absent names. uv falls back to
  // uf_kv: with uv_kv unstated and uf_kv at 320, uv is written as 320, and only when both are
  // unstated does uv count as absent.
  const std::array<std::pair<std::string_view, std::optional<double>>, 6> sv = {{
      {"ACDCConverter.poleLossP", converter.pole_loss_active_power_mw},
      {"ACDCConverter.idc", converter.dc_current_a},
      {"ACDCConverter.uc", converter.ac_voltage_kv},
      {"ACDCConverter.udc", converter.dc_voltage_kv},
      {"VsConverter.delta", converter.delta_degrees},
      {"VsConverter.uv", converter.uv_kv ? converter.uv_kv : converter.uf_kv},
  }};
  write_converter_sv(context, "VsConverter", component, mrid, sv);
  report_dc_terminal_quantities(context, "VsConverter", component, converter.dc_terminal1, converter.dc_terminal2);
  return {};
}

// Follows the same course as write_vs_converter, with the same need for a non-null
// context.detailed. It differs in having no capability curve, in accepting DC current control but
// no droop mode, and in requiring a rectifier or inverter operating mode.
CaseResult<void> write_cs_converter(CgmesWriteContext& context, const LineCommutatedConverter& converter) {
  const DetailedConnectivity& detailed = *context.detailed;
  const ComponentId& component = converter.component;
  const std::string mrid = cgmes_component_mrid(context.metadata_by_component, component);
  const std::string_view cim = cgmes_namespaces().cim;

  CimDocument& eq = context.eq;
  eq.open_named("CsConverter", mrid, dc_object_name(detailed, component));
  KEL_CGMES_TRY(write_converter_container(context, converter));
  KEL_CGMES_TRY(write_acdc_converter_ratings(eq, converter));
  eq.optional_number("CsConverter.ratedIdc", converter.rated_dc_current_a);
  eq.optional_number("CsConverter.minAlpha", converter.minimum_alpha_degrees);
  eq.optional_number("CsConverter.maxAlpha", converter.maximum_alpha_degrees);
  eq.optional_number("CsConverter.minGamma", converter.minimum_gamma_degrees);
  eq.optional_number("CsConverter.maxGamma", converter.maximum_gamma_degrees);
  write_pcc_terminal(context, converter);
  eq.close("CsConverter");

  write_converter_ac_terminals(context, component, mrid);
  KEL_CGMES_TRY(write_converter_dc_terminals(context, converter, mrid));

  const std::string label = component.to_string();
  if (!converter.control_mode) return emit_error(core::str_cat("CsConverter ", label, " has no pPcc control mode"));
  std::string_view control;
  // Each supported mode needs exactly one target, so it is checked in its own case instead of
  // through a list. The checks come before the SSH object is opened, and the targets themselves
  // are written further down.
  switch (*converter.control_mode) {
    case ConverterControlMode::active_power_at_pcc:
      KEL_CGMES_TRY(require_cgmes_value(converter.target_active_power_mw, component, "ACDCConverter.targetPpcc"));
      control = "CsPpccControlKind.activePower";
      break;
    case ConverterControlMode::dc_voltage:
      KEL_CGMES_TRY(require_cgmes_value(converter.target_dc_voltage_kv, component, "ACDCConverter.targetUdc"));
      control = "CsPpccControlKind.dcVoltage";
      break;
    case ConverterControlMode::dc_current:
      KEL_CGMES_TRY(require_cgmes_value(converter.target_dc_current_a, component, "CsConverter.targetIdc"));
      control = "CsPpccControlKind.dcCurrent";
      break;
    // CsPpccControlKind covers active power, DC voltage and DC current only, so all four droop
    // modes are refused together. The cases are spelled out without a default, which lets a
    // compiler warn when a new mode is not handled.
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_curve:
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop:
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_with_compensation:
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_pilot:
      return emit_error(core::str_cat("CsConverter ", label, " has no CGMES droop control kind"));
  }

  CimDocument& ssh = context.ssh;
  ssh.open("CsConverter", mrid, true);
  KEL_CGMES_TRY(write_acdc_converter_setpoints(ssh, converter));
  ssh.resource_ref("CsConverter.pPccControl", cim, control);
  // The operating mode has no default, since guessing would decide the direction of conversion.
  // The test also protects the dereference below, where any value other than rectifier is written
  // as inverter.
  if (!converter.operating_mode) {
    return emit_error(core::str_cat("CsConverter ", label, " has no rectifier/inverter operating mode"));
  }
  ssh.resource_ref("CsConverter.operatingMode", cim,
                   *converter.operating_mode == ConverterOperatingMode::rectifier ? "CsOperatingModeKind.rectifier"
                                                                                   : "CsOperatingModeKind.inverter");
  ssh.optional_number("CsConverter.targetAlpha", converter.target_alpha_degrees);
  ssh.optional_number("CsConverter.targetGamma", converter.target_gamma_degrees);
  ssh.optional_number("CsConverter.targetIdc", converter.target_dc_current_a);
  ssh.close("CsConverter");

  // These inputs are reported and do not stop the export, because p and q are required in SSH and
  // have been written by this point.
  if (converter.reactive_model || converter.power_factor) {
    push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                    core::str_cat("CsConverter `", label,
                                  "`: reactive model and power factor have no direct CGMES field; PCC p/q carries the "
                                  "available operating assignment"));
  }
  if (converter.droop_curve) {
    push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                    core::str_cat("CsConverter `", label,
                                  "`: Kelvane's segmented droop curve has no CGMES CsConverter field and was not "
                                  "emitted"));
  }
  // Alpha and gamma both count as required for the SV object. A converter that states alpha as 15
  // but no gamma loses the whole object, including its idc and udc, and the finding names
  // CsConverter.gamma.
  const std::array<std::pair<std::string_view, std::optional<double>>, 6> sv = {{
      {"ACDCConverter.poleLossP", converter.pole_loss_active_power_mw},
      {"ACDCConverter.idc", converter.dc_current_a},
      {"ACDCConverter.uc", converter.ac_voltage_kv},
      {"ACDCConverter.udc", converter.dc_voltage_kv},
      {"CsConverter.alpha", converter.alpha_degrees},
      {"CsConverter.gamma", converter.gamma_degrees},
  }};
  write_converter_sv(context, "CsConverter", component, mrid, sv);
  report_dc_terminal_quantities(context, "CsConverter", component, converter.dc_terminal1, converter.dc_terminal2);
  return {};
}

}  // namespace kelvane::tx::cgmes_write
