// Regulating controls: the shared handling of the RegulatingControl objects that machines,
// shunts, static var compensators and tap changers point to.
#include "tx/format/cgmes/read/regulating_controls.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/error.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/component_kinds.h"

namespace kelvane::tx {
namespace {

// Turns RegulatingControl objects into the regulation fields of generators and shunts, and
// supplies the terminal, bus and unit lookups this needs. Properties are read from the object
// store by the identities of the control, its terminal and the equipment. Voltage targets are
// brought to kV through a multiplier table and then divided by the base kV of the bus the
// control's terminal lies on. A failing read goes back to the caller as an error, while an
// unsupported unit or mode only adds a finding and mapping goes on.
struct UnitMultiplierFactor {
  std::string_view name;
  double factor;
};

// kV per unit of the target value, by multiplier.
constexpr UnitMultiplierFactor k_unit_multiplier_factors[] = {
    {"G", 1'000'000.0}, {"M", 1'000.0}, {"k", 1.0}, {"m", 0.000001}, {"none", 0.001}};

}  // namespace

// The result is a view into the argument's own characters, so that text must outlive it.
// `UnitMultiplier.k` gives `k`, a bare `k` stays `k`, and text ending in a dot gives an empty
// view.
std::string_view cim_enumeration_value(std::string_view reference) noexcept {
  const std::size_t dot = reference.rfind('.');
  return dot == std::string_view::npos ? reference : reference.substr(dot + 1);
}

// Goes from terminal identity to store position, to node, to bus number, and gives nothing as soon
// as one step has no answer. Callers here take that as a normal case, not as an error.
std::optional<std::uint64_t> bus_of_terminal(const CgmesReaderContext& context, std::string_view terminal) {
  const std::optional<std::size_t> position = context.store.position_of(terminal);
  if (!position) return std::nullopt;
  const std::optional<std::size_t> node = context.terminals.node_of_terminal(*position);
  if (!node || *node >= context.bus_maps.node_bus_numbers.size()) return std::nullopt;
  const std::uint64_t bus = context.bus_maps.node_bus_numbers[*node];
  // Number 0 marks a node without a bus, so it must not get out as if it were a bus.
  if (bus == 0) return std::nullopt;
  return bus;
}

// The side is clamped before the cast because converting an out-of-range double to an 8-bit
// integer is undefined. A stated 2.5 gives side 3, 300 gives 255 and -1 gives 0.
CaseResult<std::optional<TerminalReference>> terminal_reference(const CgmesObjectStore& store,
                                                                std::string_view terminal) {
  const std::optional<std::string_view> equipment = read_reference(store, terminal, "Terminal.ConductingEquipment");
  if (!equipment) return std::optional<TerminalReference>{};
  KEL_ASSIGN_OR_RETURN(std::optional<double> sequence, read_number(store, terminal, "ACDCTerminal.sequenceNumber"));
  // The `ACDCTerminal` property wins; the `Terminal` one is read only when the first is absent.
  if (!sequence) {
    KEL_ASSIGN_OR_RETURN(sequence, read_number(store, terminal, "Terminal.sequenceNumber"));
  }
  // std::round takes halves away from zero.
  const std::uint8_t side =
      sequence ? static_cast<std::uint8_t>(std::clamp(std::round(*sequence), 0.0, 255.0)) : std::uint8_t{1};
  KEL_ASSIGN_OR_RETURN(core::ComponentId id,
                       cgmes_component_id(component_kind_of_class(class_of(store, *equipment)), *equipment));
  return std::optional<TerminalReference>{TerminalReference{std::move(id), side}};
}

double unit_multiplier_kv_factor(const CgmesObjectStore& store, std::string_view control, CgmesFindings& findings) {
  const std::optional<std::string_view> multiplier =
      read_reference(store, control, "RegulatingControl.targetValueUnitMultiplier");
  if (!multiplier) return 1.0;
  const std::string_view name = cim_enumeration_value(*multiplier);
  // Names must match exactly, since `M` (1000) and `m` (0.000001) differ only in case. A value of
  // 0.4 with `M` and one of 400000 with `none` both come to 400 kV.
  for (const UnitMultiplierFactor& entry : k_unit_multiplier_factors) {
    if (entry.name == name) return entry.factor;
  }
  findings.add(k_read_cgmes_value_defaulted,
               core::str_cat("RegulatingControl ", object_name(store, control),
                             " has unsupported targetValueUnitMultiplier `", name,
                             "`; targetValue is interpreted as kV"));
  return 1.0;
}

CaseResult<std::optional<double>> target_value_kv(const CgmesObjectStore& store, std::string_view control,
                                                  CgmesFindings& findings) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> target, read_number(store, control, "RegulatingControl.targetValue"));
  if (!target) return std::optional<double>{};
  // The multiplier is looked up only once a target is known, so a control without a target adds no
  // finding about its unit.
  return std::optional<double>{*target * unit_multiplier_kv_factor(store, control, findings)};
}

CaseResult<void> apply_machine_regulating_control(const CgmesReaderContext& context, std::string_view machine,
                                                  Generator& generator) {
  const CgmesObjectStore& store = context.store;
  // Cleared first, so that a return before the enabled flags are read leaves regulation off
  // whatever the generator held on entry.
  generator.voltage_regulation_on = false;
  const std::optional<std::string_view> control = read_reference(store, machine, "RegulatingCondEq.RegulatingControl");
  if (!control) return {};
  const std::optional<PropertyHit> mode = find_property(store, *control, "RegulatingControl.mode");
  if (!mode || !mode->value->is_reference()) return {};
  mark_consumed(store, mode->object, mode->property);
  const std::string_view mode_name = cim_enumeration_value(mode->value->text);
  // Other modes return before the target is read, so a target that is not a voltage cannot end up
  // in `vg`.
  if (mode_name != "voltage") {
    context.findings.add(*context.findings.record_unmapped_code,
                         core::str_cat("SynchronousMachine ", object_name(store, machine),
                                       " uses RegulatingControl.mode `", mode_name,
                                       "`; the exact control is retained for CGMES emission but Generator voltage "
                                       "regulation fields do not model it"));
    return {};
  }
  KEL_ASSIGN_OR_RETURN(const std::optional<bool> enabled, read_boolean(store, *control, "RegulatingControl.enabled"));
  // The two flags default differently: the control must state `enabled` as true, while a machine
  // that states no `controlEnabled` counts as taking part.
  if (enabled == true) {
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> control_enabled,
                         read_boolean(store, machine, "RegulatingCondEq.controlEnabled"));
    generator.voltage_regulation_on = control_enabled.value_or(true);
  }
  const std::optional<std::string_view> terminal = read_reference(store, *control, "RegulatingControl.Terminal");
  if (!terminal) {
    generator.regulating_terminal.reset();
    return {};
  }
  // The terminal, and below it the target and regulated bus, are recorded even when regulation is
  // off.
  KEL_ASSIGN_OR_RETURN(generator.regulating_terminal, terminal_reference(store, *terminal));
  const std::optional<std::uint64_t> bus = bus_of_terminal(context, *terminal);
  // Without a bus there is no base voltage to divide by, so `vg` and `regulated_bus` keep their
  // earlier values.
  if (!bus) return {};
  KEL_ASSIGN_OR_RETURN(const std::optional<double> target_kv, target_value_kv(store, *control, context.findings));
  // The base is that of the regulated bus, not of the generator's own: 231 kV on a 220 kV base
  // gives 1.05. A zero, negative or missing target leaves `vg` as it was.
  if (target_kv && *target_kv > 0.0) generator.vg = *target_kv / bus_base_kv(context, *bus);
  // Needs `generator.bus` to be set before the call; `regulated_bus` is written only for remote
  // regulation.
  if (*bus != generator.bus) generator.regulated_bus = *bus;
  return {};
}

CaseResult<std::optional<SwitchedShuntControl>> switched_shunt_control(const CgmesReaderContext& context,
                                                                       std::string_view shunt,
                                                                       std::span<const ShuntBlock> blocks,
                                                                       bool always) {
  const CgmesObjectStore& store = context.store;
  const std::optional<std::string_view> control = read_reference(store, shunt, "RegulatingCondEq.RegulatingControl");
  if (!control && !always) return std::optional<SwitchedShuntControl>{};
  KEL_ASSIGN_OR_RETURN(const std::optional<bool> control_enabled,
                       read_boolean(store, shunt, "RegulatingCondEq.controlEnabled"));
  // Starts from the shunt's own flag, which stands when there is no control or the control states
  // no `enabled`.
  std::optional<bool> enabled = control_enabled;
  SwitchedShuntControl result;
  if (control) {
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> stated, read_boolean(store, *control, "RegulatingControl.enabled"));
    if (stated) enabled = stated;
    double base_kv = 1.0;
    if (const std::optional<std::string_view> terminal = read_reference(store, *control, "RegulatingControl.Terminal")) {
      KEL_ASSIGN_OR_RETURN(result.regulating_terminal, terminal_reference(store, *terminal));
      if (const std::optional<std::uint64_t> bus = bus_of_terminal(context, *terminal)) {
        result.control_bus = *bus;
        base_kv = bus_base_kv(context, *bus);
      }
    }
    const double factor = unit_multiplier_kv_factor(store, *control, context.findings);
    KEL_ASSIGN_OR_RETURN(const std::optional<double> target, read_number(store, *control, "RegulatingControl.targetValue"));
    KEL_ASSIGN_OR_RETURN(const std::optional<double> deadband,
                         read_number(store, *control, "RegulatingControl.targetDeadband"));
    const double target_kv = target.value_or(0.0) * factor;
    // The deadband is the full width of the band, so half lies on each side of the target. With
    // target 220 kV, deadband 4.4 kV and base 220 kV, `vhigh` is 1.01 and `vlow` is 0.99.
    const double half_band_kv = deadband.value_or(0.0) * factor * 0.5;
    result.vhigh = (target_kv + half_band_kv) / base_kv;
    result.vlow = (target_kv - half_band_kv) / base_kv;
  }
  // Comparing with true makes an absent flag count as not enabled, so a shunt without
  // `controlEnabled` is locked even if its control is enabled.
  result.mode = enabled == true && control_enabled == true ? SwitchedShuntMode::discrete : SwitchedShuntMode::locked;
  result.rmpct = 100.0;
  // The blocks are copied, so the span may point at a caller's local, as it does for linear
  // shunts.
  result.blocks.assign(blocks.begin(), blocks.end());
  return std::optional<SwitchedShuntControl>{std::move(result)};
}

}  // namespace kelvane::tx
