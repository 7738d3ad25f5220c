// The AC/DC converters of a CGMES set: VsConverter and CsConverter records with their control
// modes, PCC terminals and capability curves. No HVDC link is formed from them.
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/capability_curves.h"
#include "tx/format/cgmes/read/cgmes_try.h"
#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/dc.h"
#include "tx/format/cgmes/read/limits.h"

namespace kelvane::tx {
namespace {

// Turns each VsConverter and CsConverter object of the store into one typed record and appends it
// to the list for its class. For each object, start_converter builds the record from its component
// id, container and two DC terminals and fills the shared members through read_common; a
// class-specific function then reads the rest. Two kinds of trouble are kept apart: a failed read
// travels up as an error and ends the whole mapping, while too few DC terminals or an unknown
// enumeration value only adds a finding. The store is only read, and the findings collector is
// passed through nearly every step.
struct ControlModeEntry {
  // Compared as a whole, case-sensitive string with the value cut from the reference. It views a
  // string literal, so it stays valid for the life of the program.
  std::string_view value;
  ConverterControlMode mode;
};

// Three of these values begin with the text of `pPccAndUdcDroop`, so a lookup has to compare whole
// strings; a prefix match would take the pilot and compensation modes for the plain droop one.
// With whole-string comparison the order of the rows does not matter.
constexpr std::array<ControlModeEntry, 5> k_vs_control_modes{{
    {"pPcc", ConverterControlMode::active_power_at_pcc},
    {"udc", ConverterControlMode::dc_voltage},
    {"pPccAndUdcDroop", ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop},
    {"pPccAndUdcDroopWithCompensation", ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_with_compensation},
    {"pPccAndUdcDroopPilot", ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_pilot},
}};

// Two of these modes also appear in the VsConverter table under other spellings: `activePower`
// here and `pPcc` there both give active_power_at_pcc. `dcCurrent` exists only here, so on a
// VsConverter it counts as unknown.
constexpr std::array<ControlModeEntry, 3> k_cs_control_modes{{
    {"activePower", ConverterControlMode::active_power_at_pcc},
    {"dcVoltage", ConverterControlMode::dc_voltage},
    {"dcCurrent", ConverterControlMode::dc_current},
}};

// The 22 members both converter records share, read in their stated order.
template <class Converter>
CaseResult<void> read_common(const CgmesObjectStore& store, std::string_view converter, std::string_view class_name,
                             CgmesFindings& findings, Converter& record) {
  // Bound to this one converter, so the calls below name only a slot and a property. The first
  // malformed number ends the function, which makes the reading order decide which error is
  // reported when several values are bad.
  const DcNumberReader read{store, converter};
  KEL_CGMES_TRY(read(record.base_apparent_power_mva, "ACDCConverter.baseS"));
  KEL_CGMES_TRY(read(record.minimum_active_power_mw, "ACDCConverter.minP"));
  KEL_CGMES_TRY(read(record.maximum_active_power_mw, "ACDCConverter.maxP"));
  KEL_CGMES_TRY(read(record.minimum_dc_voltage_kv, "ACDCConverter.minUdc"));
  KEL_CGMES_TRY(read(record.maximum_dc_voltage_kv, "ACDCConverter.maxUdc"));
  KEL_CGMES_TRY(read(record.rated_dc_voltage_kv, "ACDCConverter.ratedUdc"));
  KEL_CGMES_TRY(read(record.valve_u0_kv, "ACDCConverter.valveU0"));
  // Read as a whole number rather than through the number reader, whose slots are doubles.
  KEL_ASSIGN_OR_RETURN(record.number_of_valves, read_unsigned(store, converter, "ACDCConverter.numberOfValves"));
  KEL_CGMES_TRY(read(record.idle_loss_mw, "ACDCConverter.idleLoss"));
  KEL_CGMES_TRY(read(record.switching_loss_mw_per_ampere, "ACDCConverter.switchingLoss"));
  KEL_CGMES_TRY(read(record.resistive_loss_ohm, "ACDCConverter.resistiveLoss"));
  // Not wrapped in a try macro because it cannot fail: an absent or unknown mode gives nothing,
  // and the reads after it go on.
  record.control_mode = read_converter_control_mode(store, converter, class_name, findings);
  KEL_CGMES_TRY(read(record.active_power_at_pcc_mw, "ACDCConverter.p"));
  KEL_CGMES_TRY(read(record.reactive_power_at_pcc_mvar, "ACDCConverter.q"));
  KEL_CGMES_TRY(read(record.target_active_power_mw, "ACDCConverter.targetPpcc"));
  KEL_CGMES_TRY(read(record.target_dc_voltage_kv, "ACDCConverter.targetUdc"));
  // A PCC terminal that cannot be fully resolved leaves the member empty and keeps the converter;
  // only an error from one of the reads on the way fails it.
  KEL_ASSIGN_OR_RETURN(record.pcc_terminal, read_pcc_terminal(store, converter));
  return {};
}

// The component, unit and two DC terminals of a converter; nothing (with the finding) when it has
// fewer than two DC terminals.
template <class Converter>
CaseResult<std::optional<Converter>> start_converter(const CgmesObjectStore& store, const DcTerminalIndex& index,
                                                     std::string_view converter, std::string_view class_name,
                                                     std::string_view kind, CgmesFindings& findings) {
  // Both positions are read before either is tested, so an error while reading the second terminal
  // is returned even when the first is absent.
  KEL_ASSIGN_OR_RETURN(std::optional<DcTerminal> first, read_dc_terminal(store, index, converter, 0));
  KEL_ASSIGN_OR_RETURN(std::optional<DcTerminal> second, read_dc_terminal(store, index, converter, 1));
  if (!first || !second) {
    // The code is dereferenced without a check, so the findings object must arrive with
    // record_unmapped_code set.
    findings.add(*findings.record_unmapped_code, core::str_cat(class_name, " ", object_name(store, converter),
                                                               ": fewer than two DC terminals; skipped"));
    // An empty optional inside a successful result means "skipped, carry on", which the caller
    // tells apart from an error. Returning here, before the id and the shared members are read,
    // means a skipped converter adds no control mode finding and cannot fail on a malformed
    // number.
    return std::optional<Converter>{};
  }
  KEL_ASSIGN_OR_RETURN(ComponentId component, cgmes_component_id(kind, converter));
  KEL_ASSIGN_OR_RETURN(OptionalComponentId unit, read_equipment_container(store, converter));
  // The initialisers are positional: component, unit, then the terminals at positions 0 and 1. The
  // two terminals have the same type, so swapping them would still compile and would silently
  // exchange the converter's DC ends.
  Converter record{std::move(component), std::move(unit), std::move(*first), std::move(*second)};
  KEL_CGMES_TRY(read_common(store, converter, class_name, findings, record));
  return std::optional<Converter>{std::move(record)};
}

// Completes a record that start_converter has already begun. On an error the record is left partly
// filled, and the caller drops it instead of appending it.
CaseResult<void> read_voltage_source_rest(const CgmesObjectStore& store, std::string_view converter,
                                          CgmesFindings& findings, VoltageSourceConverter& record) {
  const DcNumberReader read{store, converter};
  KEL_CGMES_TRY(read(record.droop, "VsConverter.droop"));
  KEL_CGMES_TRY(read(record.droop_compensation, "VsConverter.droopCompensation"));
  KEL_CGMES_TRY(read(record.q_share, "VsConverter.qShare"));
  KEL_CGMES_TRY(read(record.maximum_modulation_index, "VsConverter.maxModulationIndex"));
  KEL_CGMES_TRY(read(record.maximum_valve_current_a, "VsConverter.maxValveCurrent"));
  // Three outcomes reach the record: true, false, or nothing when the control is absent or
  // unknown. Nothing must not be read as false, which stands for an explicit `reactivePcc`.
  record.voltage_regulator_on = read_vsc_q_pcc_control(store, converter, findings);
  KEL_CGMES_TRY(read(record.voltage_setpoint_kv, "VsConverter.targetUpcc"));
  KEL_CGMES_TRY(read(record.reactive_power_setpoint_mvar, "VsConverter.targetQpcc"));
  KEL_ASSIGN_OR_RETURN(std::optional<ReactiveCapabilityCurve> curve,
                       read_vsc_capability_curve(store, converter, findings));
  // Without a curve the member keeps its initial state; no limits are made up for the converter.
  if (curve) record.reactive_limits = ReactiveLimits{std::move(*curve)};
  // These four ACDCConverter properties are read in read_line_commutated_rest as well, not in
  // read_common, so a change to how they are read has to be made in both places.
  KEL_CGMES_TRY(read(record.pole_loss_active_power_mw, "ACDCConverter.poleLossP"));
  KEL_CGMES_TRY(read(record.dc_current_a, "ACDCConverter.idc"));
  KEL_CGMES_TRY(read(record.ac_voltage_kv, "ACDCConverter.uc"));
  KEL_CGMES_TRY(read(record.dc_voltage_kv, "ACDCConverter.udc"));
  KEL_CGMES_TRY(read(record.delta_degrees, "VsConverter.delta"));
  KEL_CGMES_TRY(read(record.uf_kv, "VsConverter.uf"));
  KEL_CGMES_TRY(read(record.uv_kv, "VsConverter.uv"));
  return {};
}

// The counterpart of read_voltage_source_rest, with the same contract: the record comes from
// start_converter and is usable only if this succeeds.
CaseResult<void> read_line_commutated_rest(const CgmesObjectStore& store, std::string_view converter,
                                           CgmesFindings& findings, LineCommutatedConverter& record) {
  const DcNumberReader read{store, converter};
  // Read ahead of the numbers, so a finding about an unknown mode is recorded even if a later
  // value is malformed and fails the converter.
  record.operating_mode = read_lcc_operating_mode(store, converter, findings);
  KEL_CGMES_TRY(read(record.rated_dc_current_a, "CsConverter.ratedIdc"));
  KEL_CGMES_TRY(read(record.minimum_alpha_degrees, "CsConverter.minAlpha"));
  KEL_CGMES_TRY(read(record.maximum_alpha_degrees, "CsConverter.maxAlpha"));
  KEL_CGMES_TRY(read(record.minimum_gamma_degrees, "CsConverter.minGamma"));
  KEL_CGMES_TRY(read(record.maximum_gamma_degrees, "CsConverter.maxGamma"));
  KEL_CGMES_TRY(read(record.target_alpha_degrees, "CsConverter.targetAlpha"));
  KEL_CGMES_TRY(read(record.target_gamma_degrees, "CsConverter.targetGamma"));
  KEL_CGMES_TRY(read(record.target_dc_current_a, "CsConverter.targetIdc"));
  KEL_CGMES_TRY(read(record.pole_loss_active_power_mw, "ACDCConverter.poleLossP"));
  KEL_CGMES_TRY(read(record.dc_current_a, "ACDCConverter.idc"));
  KEL_CGMES_TRY(read(record.ac_voltage_kv, "ACDCConverter.uc"));
  KEL_CGMES_TRY(read(record.dc_voltage_kv, "ACDCConverter.udc"));
  KEL_CGMES_TRY(read(record.alpha_degrees, "CsConverter.alpha"));
  KEL_CGMES_TRY(read(record.gamma_degrees, "CsConverter.gamma"));
  return {};
}

// "{class} {name}: {property} `{value}` is unknown and was not assigned".
void note_unknown_value(const CgmesObjectStore& store, std::string_view class_name, std::string_view converter,
                        std::string_view property, std::string_view value, CgmesFindings& findings) {
  // Naming the object, the property and the raw value lets a reader locate the entry in the input.
  // The callers then return nothing, so the member stays unassigned and the converter is kept.
  findings.add(*findings.record_unmapped_code, core::str_cat(class_name, " ", object_name(store, converter), ": ",
                                                             property, " `", value, "` is unknown and was not assigned"));
}

}  // namespace

// Records are appended to whatever the two lists already hold; nothing is cleared. On an error the
// records appended so far remain in the lists, so a caller should use them only after success.
CaseResult<void> map_dc_converters(const CgmesObjectStore& store, const DcTerminalIndex& index,
                                   CgmesFindings& findings, std::vector<VoltageSourceConverter>& voltage_source,
                                   std::vector<LineCommutatedConverter>& line_commutated) {
  // The VsConverter pass finishes before the CsConverter pass begins, which also orders the
  // findings. An error in the first pass means no CsConverter is read at all.
  for (const std::size_t position : objects_of_class(store, "VsConverter")) {
    const std::string_view converter = store.objects()[position].identity;
    KEL_ASSIGN_OR_RETURN(std::optional<VoltageSourceConverter> record,
                         start_converter<VoltageSourceConverter>(store, index, converter, "VsConverter",
                                                                 "voltage_source_converter", findings));
    // The finding was already added by start_converter, so nothing more is reported here.
    if (!record) continue;
    // The append comes only after this succeeds, so the list never receives a half-read converter.
    KEL_CGMES_TRY(read_voltage_source_rest(store, converter, findings, *record));
    voltage_source.push_back(std::move(*record));
  }
  for (const std::size_t position : objects_of_class(store, "CsConverter")) {
    const std::string_view converter = store.objects()[position].identity;
    KEL_ASSIGN_OR_RETURN(std::optional<LineCommutatedConverter> record,
                         start_converter<LineCommutatedConverter>(store, index, converter, "CsConverter",
                                                                  "line_commutated_converter", findings));
    if (!record) continue;
    KEL_CGMES_TRY(read_line_commutated_rest(store, converter, findings, *record));
    line_commutated.push_back(std::move(*record));
  }
  return {};
}

std::optional<ConverterControlMode> read_converter_control_mode(const CgmesObjectStore& store,
                                                                std::string_view converter,
                                                                std::string_view class_name, CgmesFindings& findings) {
  // Kept in a local string because the property name depends on the class, for example
  // `VsConverter.pPccControl`, and is needed again for the finding below.
  const std::string property = core::str_cat(class_name, ".pPccControl");
  const std::optional<std::string_view> reference = read_reference(store, converter, property);
  // An absent control mode is accepted silently; only a value that is present but not in the table
  // is reported.
  if (!reference) return std::nullopt;
  const std::string_view value = cgmes_enumeration_value(*reference);
  // Every class name other than `VsConverter` selects the CsConverter table. The span hides the
  // different array lengths, 5 and 3, so one loop serves both.
  const std::span<const ControlModeEntry> table =
      class_name == "VsConverter" ? std::span<const ControlModeEntry>(k_vs_control_modes)
                                  : std::span<const ControlModeEntry>(k_cs_control_modes);
  for (const ControlModeEntry& entry : table) {
    if (entry.value == value) return entry.mode;
  }
  note_unknown_value(store, class_name, converter, property, value, findings);
  return std::nullopt;
}

// Follows two references, converter to terminal and terminal to equipment, then reads the
// terminal's sequence number. A missing link at any step returns nothing without a finding, while
// a failing number read or id construction is returned as an error.
CaseResult<std::optional<TerminalReference>> read_pcc_terminal(const CgmesObjectStore& store,
                                                               std::string_view converter) {
  const std::optional<std::string_view> terminal = read_reference(store, converter, "ACDCConverter.PccTerminal");
  if (!terminal) return std::optional<TerminalReference>{};
  const std::optional<std::string_view> equipment = read_reference(store, *terminal, "Terminal.ConductingEquipment");
  if (!equipment) return std::optional<TerminalReference>{};
  KEL_ASSIGN_OR_RETURN(std::optional<std::uint32_t> sequence,
                       read_unsigned(store, *terminal, "ACDCTerminal.sequenceNumber"));
  if (!sequence) return std::optional<TerminalReference>{};
  // The kind is taken from the equipment's own class, since a PCC terminal may belong to different
  // sorts of equipment and no fixed kind would fit them all.
  KEL_ASSIGN_OR_RETURN(ComponentId id,
                       cgmes_component_id(component_kind_of_class(class_of(store, *equipment)), *equipment));
  // The merge check admits sequence numbers 1 through 255 only.
  const auto terminal_number = static_cast<std::uint8_t>(std::min<std::uint32_t>(*sequence, 255));
  return std::optional<TerminalReference>{TerminalReference{std::move(id), terminal_number}};
}

// Absent gives nothing silently, and an unknown value gives nothing with a finding, the same
// convention as read_converter_control_mode.
std::optional<ConverterOperatingMode> read_lcc_operating_mode(const CgmesObjectStore& store,
                                                              std::string_view converter, CgmesFindings& findings) {
  const std::optional<std::string_view> reference = read_reference(store, converter, "CsConverter.operatingMode");
  if (!reference) return std::nullopt;
  const std::string_view value = cgmes_enumeration_value(*reference);
  if (value == "rectifier") return ConverterOperatingMode::rectifier;
  if (value == "inverter") return ConverterOperatingMode::inverter;
  note_unknown_value(store, "CsConverter", converter, "CsConverter.operatingMode", value, findings);
  return std::nullopt;
}

std::optional<bool> read_vsc_q_pcc_control(const CgmesObjectStore& store, std::string_view converter,
                                           CgmesFindings& findings) {
  const std::optional<std::string_view> reference = read_reference(store, converter, "VsConverter.qPccControl");
  if (!reference) return std::nullopt;
  const std::string_view value = cgmes_enumeration_value(*reference);
  if (value == "voltagePcc") return true;
  if (value == "reactivePcc") return false;
  note_unknown_value(store, "VsConverter", converter, "VsConverter.qPccControl", value, findings);
  return std::nullopt;
}

CaseResult<std::optional<ReactiveCapabilityCurve>> read_vsc_capability_curve(const CgmesObjectStore& store,
                                                                             std::string_view converter,
                                                                             CgmesFindings& findings) {
  const std::optional<std::string_view> curve = read_reference(store, converter, "VsConverter.CapabilityCurve");
  // Having no curve is an ordinary case, not an error, and adds no finding.
  if (!curve) return std::optional<ReactiveCapabilityCurve>{};
  return read_capability_curve(store, *curve, "VsCapabilityCurve", findings);
}

}  // namespace kelvane::tx
