// The DC detail of the XIIDM writer: DC nodes, grounds, lines and switches, and the AC/DC converters.
#include "tx/format/xiidm/emit_elements.h"

namespace kelvane::tx::xiidm_emit {

// A terminal without a DC node still goes through `put_text`, with an empty name. A node is named
// by its local id, the same text that `dc_detail_network` begins the dcNode element with.
void Emitter::dc_node_reference(std::string& tag, std::string_view name, const DcTerminal& terminal) {
  put_text(tag, name, terminal.dc_node ? std::string_view{terminal.dc_node->local_id()} : std::string_view{}, state_);
}

void Emitter::put_flag(std::string& tag, std::string_view name, bool value) {
  tag += core::str_cat(" ", name, "=\"", value, "\"");
}

// An absent value leaves the attribute out, so a reader can tell an unknown quantity from 0. The
// `value_or(0)` calls to `put_required_number` pass 0 instead.
void Emitter::put_present(std::string& tag, std::string_view name, const std::optional<double>& value, XiidmEmitState& state) {
  if (value) put_optional_number(tag, name, *value, state);
}

// `close` must follow the answer of `end_start_tag`: a tag already ended with "/>" takes no end
// tag, and a second one would break the XML. The 2 matches the two blanks the callers' start tags
// begin with.
void Emitter::end_dc_element(std::string& tag, const ComponentMetadata* metadata, std::string_view name) {
  if (end_start_tag(tag, metadata, false)) close(2, name);
}

// Each loop asks the filter first, so a refused record leaves no text. It then gathers the
// attributes in a local tag that `end_dc_element` finishes.
void Emitter::dc_detail_network() {
  const DetailedConnectivity& hierarchy = index_.hierarchy();
  for (const DcNode& node : hierarchy.dc_nodes) {
    if (!filter_.accepts(node.component)) continue;
    const ComponentMetadata* metadata = index_.metadata_of(node.component);
    std::string tag = begin_identified_tag("  <iidm:dcNode", node.component.local_id(), metadata, state_);
    put_required_number(tag, "nominalV", node.nominal_voltage_kv.value_or(0), node.component.local_id(), state_);
    put_present(tag, "v", node.voltage_kv, state_);
    end_dc_element(tag, metadata, "dcNode");
  }
  for (const DcSwitch& dc_switch : hierarchy.dc_switches) {
    if (!filter_.accepts(dc_switch.component)) continue;
    const std::string_view id = dc_switch.component.local_id();
    const ComponentMetadata* metadata = index_.metadata_of(dc_switch.component);
    std::string tag = begin_identified_tag("  <iidm:dcSwitch", id, metadata, state_);
    dc_node_reference(tag, "dcNode1", dc_switch.dc_terminal1);
    dc_node_reference(tag, "dcNode2", dc_switch.dc_terminal2);
    // Any kind other than `disconnector` becomes BREAKER, so a new enumerator would silently take
    // that text until it gets its own case.
    tag += dc_switch.kind == DcSwitchKind::disconnector ? " kind=\"DISCONNECTOR\"" : " kind=\"BREAKER\"";
    put_flag(tag, "open", dc_switch.open.value_or(false));
    put_required_number(tag, "r", dc_switch.resistance_ohm.value_or(0), id, state_);
    end_dc_element(tag, metadata, "dcSwitch");
  }
  for (const DcGround& ground : hierarchy.dc_grounds) {
    if (!filter_.accepts(ground.component)) continue;
    const std::string_view id = ground.component.local_id();
    const ComponentMetadata* metadata = index_.metadata_of(ground.component);
    std::string tag = begin_identified_tag("  <iidm:dcGround", id, metadata, state_);
    dc_node_reference(tag, "dcNode", ground.dc_terminal);
    put_required_number(tag, "r", ground.resistance_ohm.value_or(0), id, state_);
    put_flag(tag, "connected", ground.dc_terminal.connected.value_or(false));
    put_present(tag, "dcP", ground.dc_terminal.active_power_mw, state_);
    put_present(tag, "dcI", ground.dc_terminal.current_a, state_);
    end_dc_element(tag, metadata, "dcGround");
  }
  for (const DcLine& line : hierarchy.dc_lines) {
    if (!filter_.accepts(line.component)) continue;
    const std::string_view id = line.component.local_id();
    const ComponentMetadata* metadata = index_.metadata_of(line.component);
    std::string tag = begin_identified_tag("  <iidm:dcLine", id, metadata, state_);
    dc_node_reference(tag, "dcNode1", line.dc_terminal1);
    dc_node_reference(tag, "dcNode2", line.dc_terminal2);
    put_required_number(tag, "r", line.resistance_ohm.value_or(0), id, state_);
    // Each end keeps its own flag, so a line open at one end stays distinguishable; an end with no
    // recorded state is written as disconnected.
    put_flag(tag, "connected1", line.dc_terminal1.connected.value_or(false));
    put_flag(tag, "connected2", line.dc_terminal2.connected.value_or(false));
    put_present(tag, "dcP1", line.dc_terminal1.active_power_mw, state_);
    put_present(tag, "dcI1", line.dc_terminal1.current_a, state_);
    put_present(tag, "dcP2", line.dc_terminal2.active_power_mw, state_);
    put_present(tag, "dcI2", line.dc_terminal2.current_a, state_);
    end_dc_element(tag, metadata, "dcLine");
  }
}

// A converter without a recorded mode arrives here as `active_power_at_pcc`, which has no case of
// its own and takes the default text.
std::string_view Emitter::converter_control_text(ConverterControlMode mode) {
  switch (mode) {
    case ConverterControlMode::dc_voltage: return "V_DC";
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_curve: return "P_PCC_DROOP";
    default: return "P_PCC";  // the other modes are refused before any text
  }
}

// Returns text instead of writing to `out_`, because the caller is still building its start tag.
// The `false` passed to `connection` leaves out the voltage level id, and the `true` asks for
// numbered attributes, since both AC terminals share one tag.
std::string Emitter::converter_terminals(const ComponentId& id, const DcTerminal& first, const DcTerminal& second) {
  std::string text = connection(id, 1, true, false);
  text += connection(id, 2, true, false);
  put_present(text, "dcP1", first.active_power_mw, state_);
  put_present(text, "dcI1", first.current_a, state_);
  put_present(text, "dcP2", second.active_power_mw, state_);
  put_present(text, "dcI2", second.current_a, state_);
  return text;
}

// The attribute depends on whose terminal is meant: a converter's own terminal 2 gives
// number="TWO", while terminal 3 of another element gives side="THREE". The reference goes through
// `written_id`, so it carries the id the index holds for the document.
void Emitter::pcc_terminal(const ComponentId& owner, const TerminalReference& reference) {
  std::string line = begin_tag("        <iidm:pccTerminal");
  put_text(line, "id", index_.written_id(reference.equipment), state_);
  if (reference.equipment == owner) {
    line += reference.terminal == 2 ? " number=\"TWO\"" : " number=\"ONE\"";
  } else {
    line += reference.terminal == 2 ? " side=\"TWO\"" : reference.terminal == 3 ? " side=\"THREE\"" : " side=\"ONE\"";
  }
  out_ += line + "/>\n";
}

// An absent curve writes nothing, but a curve without segments still writes its start and end
// tags. Segments keep their stored order; nothing here sorts them or checks that their voltage
// ranges meet.
void Emitter::droop_curve(const std::optional<DroopCurve>& curve, const std::string& id) {
  if (!curve) return;
  out_ += "        <iidm:droopCurve>\n";
  for (const DroopCurveSegment& segment : curve->segments) {
    std::string line = begin_tag("          <iidm:segment");
    put_required_number(line, "minV", segment.minimum_voltage_kv, id, state_);
    put_required_number(line, "maxV", segment.maximum_voltage_kv, id, state_);
    put_required_number(line, "k", segment.k, id, state_);
    out_ += line + "/>\n";
  }
  out_ += "        </iidm:droopCurve>\n";
}

// Writes either converter kind from one body. Attributes must all be in `tag` before it is
// appended to `out_`; child elements are then written straight to `out_` in the order aliases and
// properties, PCC terminal, droop curve, reactive limits.
template <class Converter>
void Emitter::write_dc_converter(const Converter& converter) {
  constexpr bool vsc = std::is_same_v<Converter, VoltageSourceConverter>;
  constexpr std::string_view element = vsc ? "voltageSourceConverter" : "lineCommutatedConverter";
  if (!filter_.accepts(converter.component)) return;
  const ComponentId& component = converter.component;
  const std::string id(component.local_id());
  const ComponentMetadata* metadata = index_.metadata_of(component);
  // Passes on just whether each limit is present; the values themselves go into no attribute
  // below.
  note_converter_active_power_limits(id, converter.minimum_active_power_mw.has_value(),
                                     converter.maximum_active_power_mw.has_value(), state_.notes);
  std::string tag = begin_tag("      <iidm:", element);
  put_text(tag, "id", id, state_);
  tag += identifiable_attributes(metadata, state_);
  dc_node_reference(tag, "dcNode1", converter.dc_terminal1);
  put_flag(tag, "dcConnected1", converter.dc_terminal1.connected.value_or(false));
  dc_node_reference(tag, "dcNode2", converter.dc_terminal2);
  put_flag(tag, "dcConnected2", converter.dc_terminal2.connected.value_or(false));
  put_required_number(tag, "idleLoss", converter.idle_loss_mw.value_or(0), id, state_);
  put_required_number(tag, "switchingLoss", converter.switching_loss_mw_per_ampere.value_or(0), id, state_);
  put_required_number(tag, "resistiveLoss", converter.resistive_loss_ohm.value_or(0), id, state_);
  tag += core::str_cat(" controlMode=\"",
                       converter_control_text(converter.control_mode.value_or(ConverterControlMode::active_power_at_pcc)),
                       "\"");
  put_present(tag, "targetP", converter.target_active_power_mw, state_);
  put_present(tag, "targetVdc", converter.target_dc_voltage_kv, state_);
  tag += converter_terminals(component, converter.dc_terminal1, converter.dc_terminal2);
  // This has to be `if constexpr`: each branch reads members of its own converter type, and an
  // ordinary `if` would have to compile both branches for both types.
  if constexpr (vsc) {
    put_flag(tag, "voltageRegulatorOn", converter.voltage_regulator_on.value_or(false));
    put_present(tag, "voltageSetpoint", converter.voltage_setpoint_kv, state_);
    put_present(tag, "reactivePowerSetpoint", converter.reactive_power_setpoint_mvar, state_);
  } else {
    tag += converter.reactive_model == ConverterReactiveModel::calculated_power_factor
               ? " reactiveModel=\"CALCULATED_POWER_FACTOR\""
               : " reactiveModel=\"FIXED_POWER_FACTOR\"";
    put_required_number(tag, "powerFactor", converter.power_factor.value_or(0), id, state_);
  }
  // The tag is ended by hand with ">" and not through `end_start_tag`, so the element stays open
  // even without children and the `close` at the end is unconditional.
  out_ += tag + ">\n";
  write_aliases_and_properties(metadata, 6, state_);
  if (converter.pcc_terminal) pcc_terminal(component, *converter.pcc_terminal);
  droop_curve(converter.droop_curve, id);
  if constexpr (vsc) {
    if (converter.reactive_limits) write_reactive_limits(*converter.reactive_limits, component);
  }
  close(6, element);
}

// The template's body is visible in this source file alone, so other sources link against these
// two instantiations. A further converter type needs its own line here.
template void Emitter::write_dc_converter<VoltageSourceConverter>(const VoltageSourceConverter&);
template void Emitter::write_dc_converter<LineCommutatedConverter>(const LineCommutatedConverter&);

}  // namespace kelvane::tx::xiidm_emit
