// Checks of the XIIDM writer before any text.
#include "tx/format/xiidm/emit_checks.h"

#include <variant>

#include "core/validation/text.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/xiidm/emit_text.h"

namespace kelvane::tx {
namespace {

// Two kinds of function work here: the check functions return the first problem they meet as a
// CaseError and stop, while the note functions add at most one finding per call to the collector
// and let the emission go on. Each refusal is built through emit_checks_error, so they all carry
// the same emit label. check_dc_detail_emittable drives the DC checks, going through nodes,
// grounds, lines, switches and then both converter kinds, with shared helpers for terminals and
// converters. The order of its loops and tests therefore decides which error a network with
// several gaps reports.
CaseError emit_checks_error(std::string message) {
  return CaseError{CaseError::Emit{k_xiidm_emit_label, std::move(message)}};
}

// std::get_if yields null when the variant holds another kind of limits, so those count as no
// match instead of throwing.
bool constant_y_curve(const ReactiveLimits& limits) {
  const auto* curve = std::get_if<ReactiveCapabilityCurve>(&limits);
  return curve != nullptr && curve->curve_style == CurveStyle::constant_y_value;
}

// The DC node and connected flag of a terminal, in that order.
CaseResult<void> check_dc_terminal(const ComponentId& owner, const DcTerminal& terminal, bool connected_required) {
  if (!terminal.dc_node) return required_value_error(owner, "dcNode");
  // DC switches pass false for connected_required; grounds, lines and converters pass true.
  if (connected_required && !terminal.connected) return required_value_error(owner, "connected");
  return {};
}

// Instantiated for both converter types, which must therefore share the field names used here.
// What only one type needs is tested by the caller after this returns.
template <class Converter>
CaseResult<void> check_converter_emittable(const Converter& converter) {
  const ComponentId& id = converter.component;
  if (auto checked = check_dc_terminal(id, converter.dc_terminal1, true); !checked.ok()) return checked;
  if (auto checked = check_dc_terminal(id, converter.dc_terminal2, true); !checked.ok()) return checked;
  if (!converter.idle_loss_mw) return required_value_error(id, "idleLoss");
  if (!converter.switching_loss_mw_per_ampere) return required_value_error(id, "switchingLoss");
  if (!converter.resistive_loss_ohm) return required_value_error(id, "resistiveLoss");
  if (!converter.control_mode) return required_value_error(id, "controlMode");
  if (!converter.pcc_terminal) return required_value_error(id, "pccTerminal");
  // The dereference relies on the presence test above. There is no default case, so a mode added
  // to the enumeration would reach the final return and be accepted unless it gets a case here.
  switch (*converter.control_mode) {
    case ConverterControlMode::dc_current:
      return emit_checks_error(core::str_cat("cannot emit `", id.to_string(), "`: XIIDM has no DC current converter control mode"));
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop:
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_with_compensation:
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_pilot:
      return emit_checks_error(core::str_cat("cannot emit `", id.to_string(), "`: CGMES scalar droop control is not XIIDM P_PCC_DROOP"));
    case ConverterControlMode::active_power_at_pcc:
      // An XIIDM reader needs the target of the mode it reads.
      if (!converter.target_active_power_mw) return required_value_error(id, "targetP");
      break;
    case ConverterControlMode::dc_voltage:
      if (!converter.target_dc_voltage_kv) return required_value_error(id, "targetVdc");
      break;
    // The curve mode is accepted without asking for either target value.
    case ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_curve:
      break;
  }
  return {};
}

}  // namespace

CaseError required_value_error(const ComponentId& component, std::string_view attribute) {
  return emit_checks_error(core::str_cat("cannot emit `", component.to_string(), "`: XIIDM requires `", attribute, "`"));
}

void note_reactive_curve_styles(const DetailedConnectivity& connectivity, FindingCollector& notes) {
  std::size_t count = 0;
  // Points into the connectivity rather than holding a copy, which is why the lambda takes the
  // owner by reference; a temporary passed there would leave this dangling.
  const ComponentId* first = nullptr;
  const auto count_curve = [&](const ReactiveLimits& limits, const ComponentId& owner) {
    if (!constant_y_curve(limits)) return;
    // The postfix increment lets only the first match set the pointer: with three matching curves,
    // count ends at 3 and first still names the first one met. The order of the loops below thus
    // decides which owner is named.
    if (count++ == 0) first = &owner;
  };
  for (const EquipmentReactiveLimits& limits : connectivity.equipment_reactive_limits) {
    count_curve(limits.limits, limits.equipment);
  }
  for (const BoundaryLine& line : connectivity.boundary_lines) {
    if (line.generation && line.generation->reactive_limits) count_curve(*line.generation->reactive_limits, line.component);
  }
  for (const VoltageSourceConverter& converter : connectivity.voltage_source_converters) {
    if (converter.reactive_limits) count_curve(*converter.reactive_limits, converter.component);
  }
  // Also guards the dereference of first below, which is null exactly when nothing was counted.
  if (count == 0) return;
  record_finding(notes, emit_entry(EmitFamily::xiidm, EmitSlot::value_collapsed),
                 core::str_cat(count, " reactive capability curve(s) hold each limit constant from one point to the "
                               "next (CurveStyle.constantYValue), which an XIIDM curve cannot state: each was written "
                               "with its points, between which XIIDM interpolates (first `", first->to_string(), "`)"));
}

CaseResult<void> check_dc_detail_emittable(const DetailedConnectivity& connectivity) {
  for (const DcNode& node : connectivity.dc_nodes) {
    if (!node.nominal_voltage_kv) return required_value_error(node.component, "nominalV");
  }
  for (const DcGround& ground : connectivity.dc_grounds) {
    if (auto checked = check_dc_terminal(ground.component, ground.dc_terminal, true); !checked.ok()) return checked;
    if (!ground.resistance_ohm) return required_value_error(ground.component, "r");
  }
  for (const DcLine& line : connectivity.dc_lines) {
    if (auto checked = check_dc_terminal(line.component, line.dc_terminal1, true); !checked.ok()) return checked;
    if (auto checked = check_dc_terminal(line.component, line.dc_terminal2, true); !checked.ok()) return checked;
    if (!line.resistance_ohm) return required_value_error(line.component, "r");
  }
  for (const DcSwitch& dc_switch : connectivity.dc_switches) {
    if (auto checked = check_dc_terminal(dc_switch.component, dc_switch.dc_terminal1, false); !checked.ok()) return checked;
    if (auto checked = check_dc_terminal(dc_switch.component, dc_switch.dc_terminal2, false); !checked.ok()) return checked;
    // Tested before the position and resistance, so a switch of this kind is refused for its kind
    // even when those are absent too.
    if (dc_switch.kind == DcSwitchKind::switch_device) {
      return emit_checks_error(core::str_cat("cannot emit `", dc_switch.component.to_string(),
                                      "`: XIIDM supports only breaker and disconnector DC switch kinds"));
    }
    if (!dc_switch.open) return required_value_error(dc_switch.component, "open");
    if (!dc_switch.resistance_ohm) return required_value_error(dc_switch.component, "r");
  }
  for (const VoltageSourceConverter& converter : connectivity.voltage_source_converters) {
    if (auto checked = check_converter_emittable(converter); !checked.ok()) return checked;
    // Tests that the flag is stated, not that it is true, and must precede the dereferences below.
    // A stated false passes here and then needs reactivePowerSetpoint but no voltageSetpoint; a
    // stated true needs the reverse.
    if (!converter.voltage_regulator_on) return required_value_error(converter.component, "voltageRegulatorOn");
    if (*converter.voltage_regulator_on && !converter.voltage_setpoint_kv) {
      return required_value_error(converter.component, "voltageSetpoint");
    }
    if (!*converter.voltage_regulator_on && !converter.reactive_power_setpoint_mvar) {
      return required_value_error(converter.component, "reactivePowerSetpoint");
    }
    // Presence is enough here, whatever the style of a curve; note_reactive_curve_styles reports
    // constant-y curves without refusing them.
    if (!converter.reactive_limits) return required_value_error(converter.component, "reactive limits");
  }
  for (const LineCommutatedConverter& converter : connectivity.line_commutated_converters) {
    if (auto checked = check_converter_emittable(converter); !checked.ok()) return checked;
    if (!converter.reactive_model) return required_value_error(converter.component, "reactiveModel");
    if (!converter.power_factor) return required_value_error(converter.component, "powerFactor");
  }
  return {};
}

void note_converter_active_power_limits(std::string_view converter, bool has_minimum, bool has_maximum,
                                        FindingCollector& notes) {
  if (!has_minimum && !has_maximum) return;
  std::string parts;
  if (has_minimum) parts = "minimum active power";
  // With both flags the text reads "minimum active power and maximum active power limits have";
  // with the maximum alone it reads "maximum active power limit has". The early return above
  // ensures that parts is never empty in the finding.
  if (has_maximum) parts += has_minimum ? " and maximum active power" : "maximum active power";
  record_finding(notes, emit_entry(EmitFamily::xiidm, EmitSlot::field_dropped),
                 core::str_cat("converter `", converter, "` ", parts, " ",
                               has_minimum && has_maximum ? "limits have" : "limit has", " no XIIDM 1.17 field"));
}

}  // namespace kelvane::tx
