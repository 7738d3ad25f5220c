// The tap changers the detailed connectivity retains: tabular ratio and phase tap changers with
// their tables and controls, and the transformer ends a read source names.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/validation/text.h"
#include "tx/format/cgmes/write/context.h"
#include "tx/format/egret/lookups.h"

namespace kelvane::tx::cgmes_write {
namespace {

// The mode and target unit multiplier of a tap changer control.
std::pair<std::string_view, std::string_view> control_mode(const TapChanger& changer) {
  // A changer without a stated mode regulates voltage if it is a ratio changer and active power if
  // it is a phase changer.
  const TapRegulationMode mode = changer.regulation_mode.value_or(
      changer.kind == TapChangerKind::ratio ? TapRegulationMode::voltage : TapRegulationMode::active_power);
  switch (mode) {
    case TapRegulationMode::voltage: return {"RegulatingControlModeKind.voltage", "UnitMultiplier.k"};
    case TapRegulationMode::reactive_power: return {"RegulatingControlModeKind.reactivePower", "UnitMultiplier.M"};
    case TapRegulationMode::active_power: return {"RegulatingControlModeKind.activePower", "UnitMultiplier.M"};
    case TapRegulationMode::current: break;
  }
  return {"RegulatingControlModeKind.currentFlow", "UnitMultiplier.none"};
}

// The rated voltage of the winding a tap changer sits on, 0 when the transformer is not found.
double winding_voltage(const CgmesWriteContext& context, const TapChanger& changer) {
  const BalancedNetworkTables& network = *context.network;
  const std::string_view local = changer.transformer.local_id();
  // An unknown bus also yields 0, so a zero result does not prove that the transformer is missing.
  const auto kv = [&](std::uint64_t bus) {
    const Bus* found = context.find_bus(bus);
    return found != nullptr ? found->base_kv : 0.0;
  };
  for (const Transformer3W& transformer : network.transformers_3w) {
    // The range check must precede the array access below, because windings are numbered from 1
    // and the index is winding - 1.
    if (transformer.uid != std::optional<std::string>{local} || changer.winding < 1 || changer.winding > 3) continue;
    const Winding& winding = transformer.windings[changer.winding - 1];
    // The winding's own nominal voltage takes precedence; the base voltage of its bus is used only
    // when that is not positive.
    return winding.nominal_kv > 0.0 ? winding.nominal_kv : kv(winding.bus);
  }
  for (const Branch& branch : network.branches) {
    if (branch.uid != std::optional<std::string>{local}) continue;
    // Winding 2 is the to side of a branch, and every other number is read as the from side.
    return kv(changer.winding == 2 ? branch.to : branch.from);
  }
  return 0.0;
}

std::int32_t neutral_step(const TapChanger& changer) {
  if (changer.neutral_tap_position) return *changer.neutral_tap_position;
  const TapChangerStep* best = nullptr;
  for (const TapChangerStep& step : changer.steps) {
    // Closeness to neutral is the ratio's distance from 1 plus the angle in degrees. Ratio 1.01 at
    // 0 degrees scores 0.01 and beats ratio 1.0 at -5 degrees, which scores 5. The strict
    // comparison below keeps the earlier step on a tie.
    const double distance = std::fabs(step.rho - 1.0) + std::fabs(step.alpha_degrees);
    if (best == nullptr || distance < std::fabs(best->rho - 1.0) + std::fabs(best->alpha_degrees)) best = &step;
  }
  // The low position is returned only for an empty table, which write_retained_tap_changer rejects
  // before it calls this.
  return best != nullptr ? best->position : changer.low_tap_position;
}

// The voltage increment per step in percent a ratio tap changer states, else the one its table
// gives between the neutral step and the nearest other step (0 for a table of one step). Readers
// that know the table take their ratios from it; the increment is still a required attribute.
double step_voltage_increment(const TapChanger& changer, std::int32_t neutral) {
  if (changer.voltage_step_increment_percent) return *changer.voltage_step_increment_percent;
  // Stands in for the neutral ratio when no step in the table has the neutral position.
  double neutral_rho = 1.0;
  const TapChangerStep* nearest = nullptr;
  for (const TapChangerStep& step : changer.steps) {
    if (step.position == neutral) {
      neutral_rho = step.rho;
    } else if (nearest == nullptr ||
               std::llabs(std::int64_t{step.position} - neutral) < std::llabs(std::int64_t{nearest->position} - neutral)) {
      nearest = &step;
    }
  }
  if (nearest == nullptr) return 0.0;
  // The signed distance keeps the direction right on both sides: with neutral 10 at ratio 1.0,
  // step 11 at 1.0125 and step 8 at 0.975 both give 1.25 percent. The divisor cannot be zero,
  // because nearest never has the neutral position.
  return (nearest->rho - neutral_rho) * 100.0 / static_cast<double>(std::int64_t{nearest->position} - neutral);
}

// Writes one retained tap changer, or gives the reason it cannot be written.
CaseResult<std::optional<std::string>> write_retained_tap_changer(CgmesWriteContext& context, const TapChanger& changer) {
  // There are three outcomes: an error that stops the export, a reason text that skips this
  // changer, and an empty optional once it is written. The checks that can end early all come
  // before the first object is opened here, so a skipped changer leaves no half-written objects.
  const std::string transformer_text = changer.transformer.to_string();
  const std::optional<std::string> transformer = equipment_mrid(context, changer.transformer);
  if (!transformer) return std::optional<std::string>{core::str_cat("unknown transformer `", transformer_text, "`")};
  if (changer.winding == 0) {
    return std::optional<std::string>{core::str_cat("transformer `", transformer_text, "` has a tap changer on winding 0")};
  }
  if (changer.steps.empty()) {
    return std::optional<std::string>{core::str_cat("transformer `", transformer_text, "` winding ",
                                                    static_cast<unsigned>(changer.winding),
                                                    " has a tap changer with no steps")};
  }
  const bool ratio = changer.kind == TapChangerKind::ratio;
  const std::string_view kind = ratio ? "ratio" : "phase";
  // Any one of these is enough for a control object, so a changer that has a target but is not
  // regulating still keeps its settings, written with enabled=false.
  const bool controlled = changer.regulating || changer.regulation_mode || changer.regulation_value ||
                          changer.regulation_terminal;
  std::string regulated;
  if (controlled) {
    if (const auto& reference = changer.regulation_terminal) {
      std::optional<std::string> resolved = resolve_regulating_terminal(context, *reference);
      if (!resolved) {
        return std::optional<std::string>{core::str_cat("regulation terminal `", reference->equipment.to_string(),
                                                        "` terminal ", static_cast<unsigned>(reference->terminal),
                                                        " does not resolve to an emitted CGMES terminal")};
      }
      regulated = std::move(*resolved);
    } else {
      // With no regulation terminal given, the control points at the terminal of the changer's own
      // winding, keyed by the transformer's mRID and the winding number.
      regulated = cgmes_object_uuid("terminal", core::str_cat(*transformer, ":", static_cast<unsigned>(changer.winding)));
    }
  }
  KEL_ASSIGN_OR_RETURN(const std::string end,
                       transformer_end_mrid(context, changer.transformer.local_id(), *transformer, changer.winding));
  // The kind is part of the derived key, which keeps a ratio and a phase changer on the same
  // winding apart. The table, control, point and SvTapStep identifiers build on this mRID, so it
  // has to be settled first.
  const std::string mrid =
      changer.component ? cgmes_component_mrid(context.metadata_by_component, *changer.component)
                        : cgmes_object_uuid("source_tap_changer",
                                            core::str_cat(transformer_text, ":", static_cast<unsigned>(changer.winding),
                                                          ":", kind));
  const std::string_view class_name = ratio ? "RatioTapChanger" : "PhaseTapChangerTabular";
  const std::string_view table_class = ratio ? "RatioTapChangerTable" : "PhaseTapChangerTable";
  const std::string_view point_class = ratio ? "RatioTapChangerTablePoint" : "PhaseTapChangerTablePoint";
  const std::string table = cgmes_object_uuid("source_tap_table", mrid);
  const std::string control = cgmes_object_uuid("source_tap_control", mrid);
  std::int32_t high = changer.low_tap_position;
  for (std::size_t i = 0; i < changer.steps.size(); ++i) {
    // The first step replaces the initial value, so the result is the highest position in the
    // table whatever the step order: -3, 5, 2 gives 5.
    high = i == 0 ? changer.steps[i].position : std::max(high, changer.steps[i].position);
  }
  const std::int32_t neutral = neutral_step(changer);
  // Angle reversal applies to two-winding branches and ratio inversion to ratio changers on
  // three-winding transformers, the latter looked up per winding as "id:winding". At most one of
  // the two can hold for a changer.
  const bool reversed = changer.transformer.component_type() == k_branch_type &&
                        context.reversed_phase_angles.contains(std::string(changer.transformer.local_id()));
  const bool inverted = ratio && changer.transformer.component_type() == k_transformer_3w_type &&
                        context.inverted_ratios.contains(core::str_cat(changer.transformer.local_id(), ":",
                                                                       static_cast<unsigned>(changer.winding)));

  CimDocument& eq = context.eq;
  eq.open_named(class_name, mrid, core::str_cat(kind, " tap changer"));
  eq.integer("TapChanger.lowStep", changer.low_tap_position);
  eq.integer("TapChanger.highStep", high);
  eq.integer("TapChanger.neutralStep", neutral);
  // The normal step falls back to the current position and then to the neutral step, so the
  // attribute is always written.
  eq.integer("TapChanger.normalStep", changer.normal_tap_position.value_or(changer.tap_position.value_or(neutral)));
  eq.number("TapChanger.neutralU", winding_voltage(context, changer));
  eq.boolean("TapChanger.ltcFlag", changer.load_tap_changing_capabilities);
  // Uses the same condition as the block that writes the control below; if the two diverged, this
  // reference could point at an object that is not there.
  if (controlled) eq.local_ref("TapChanger.TapChangerControl", control);
  eq.local_ref(ratio ? "RatioTapChanger.TransformerEnd" : "PhaseTapChanger.TransformerEnd", end);
  if (ratio) eq.number("RatioTapChanger.stepVoltageIncrement", step_voltage_increment(changer, neutral));
  eq.local_ref(ratio ? "RatioTapChanger.RatioTapChangerTable" : "PhaseTapChangerTabular.PhaseTapChangerTable", table);
  eq.close(class_name);
  eq.open_named(table_class, table, core::str_cat(kind, " tap changer table"));
  eq.close(table_class);
  for (const TapChangerStep& step : changer.steps) {
    eq.open(point_class, cgmes_object_uuid("source_tap_point", core::str_cat(mrid, ":", step.position)));
    eq.integer("TapChangerTablePoint.step", step.position);
    // An inverted ratio of 1.25 is written as 0.8. A zero ratio is passed through unchanged to
    // avoid dividing by zero.
    eq.number("TapChangerTablePoint.ratio", inverted && step.rho != 0.0 ? 1.0 / step.rho : step.rho);
    if (!ratio) eq.number("PhaseTapChangerTablePoint.angle", reversed ? -step.alpha_degrees : step.alpha_degrees);
    eq.number("TapChangerTablePoint.r", step.resistance_deviation_percent);
    eq.number("TapChangerTablePoint.x", step.reactance_deviation_percent);
    eq.number("TapChangerTablePoint.g", step.conductance_deviation_percent);
    eq.number("TapChangerTablePoint.b", step.susceptance_deviation_percent);
    eq.local_ref(ratio ? "RatioTapChangerTablePoint.RatioTapChangerTable" : "PhaseTapChangerTablePoint.PhaseTapChangerTable",
                 table);
    eq.close(point_class);
  }
  const std::string_view cim = cgmes_namespaces().cim;
  if (controlled) {
    // The mode is needed even without a target, but the multiplier is used only together with a
    // target value, which is written unscaled.
    const auto [mode, multiplier] = control_mode(changer);
    eq.open_named("TapChangerControl", control, "tap changer control");
    eq.resource_ref("RegulatingControl.mode", cim, mode);
    eq.local_ref("RegulatingControl.Terminal", regulated);
    eq.close("TapChangerControl");
    context.ssh.open("TapChangerControl", control, true);
    context.ssh.boolean("RegulatingControl.discrete", true);
    context.ssh.boolean("RegulatingControl.enabled", changer.regulating);
    if (changer.regulation_value) {
      context.ssh.number("RegulatingControl.targetValue", *changer.regulation_value);
      context.ssh.resource_ref("RegulatingControl.targetValueUnitMultiplier", cim, multiplier);
    }
    context.ssh.optional_number("RegulatingControl.targetDeadband", changer.target_deadband);
    context.ssh.close("TapChangerControl");
  }
  context.ssh.open(class_name, mrid, true);
  // An unknown position is left out instead of being replaced by the neutral step, while
  // controlEnabled repeats the flag given to the control.
  if (changer.tap_position) context.ssh.integer("TapChanger.step", *changer.tap_position);
  context.ssh.boolean("TapChanger.controlEnabled", changer.regulating);
  context.ssh.close(class_name);
  // The solved position is kept apart from the SSH step and gets its own state object only when it
  // is known.
  if (changer.solved_tap_position) {
    context.sv.open("SvTapStep", cgmes_object_uuid("svtap", mrid));
    context.sv.local_ref("SvTapStep.TapChanger", mrid);
    context.sv.integer("SvTapStep.position", *changer.solved_tap_position);
    context.sv.close("SvTapStep");
  }
  return std::optional<std::string>{};
}

}  // namespace

// The first match in table order wins. The pointer refers into context.detailed, so it must not
// outlive that data or a change to the list.
const TapChanger* find_retained_tap_changer(const CgmesWriteContext& context, std::string_view local_id,
                                            unsigned winding, TapChangerKind kind, std::string_view transformer_type) {
  if (context.detailed == nullptr) return nullptr;
  for (const TapChanger& changer : context.detailed->tap_changers) {
    if (changer.transformer.component_type() == transformer_type && changer.transformer.local_id() == local_id &&
        changer.winding == winding && changer.kind == kind) {
      return &changer;
    }
  }
  return nullptr;
}

// Callers have to handle null: it is returned for an empty table and also when the stated position
// is not in the table, in which case no other step is substituted. The pointer refers into the
// changer's own steps.
const TapChangerStep* effective_step(const TapChanger& changer) {
  if (changer.tap_position) {
    for (const TapChangerStep& step : changer.steps) {
      if (step.position == *changer.tap_position) return &step;
    }
    return nullptr;
  }
  if (changer.steps.empty()) return nullptr;
  for (const TapChangerStep& step : changer.steps) {
    // Without a position, the first step with a ratio of exactly 1 is taken, and a phase changer's
    // step must also have a zero angle. For ratios 0.95, 1.0, 1.05 that is the second step; if
    // none qualifies, the first step is used.
    if (step.rho == 1.0 && (changer.kind == TapChangerKind::ratio || step.alpha_degrees == 0.0)) return &step;
  }
  return &changer.steps.front();
}

CaseResult<std::string> transformer_end_mrid(const CgmesWriteContext& context, std::string_view local_id,
                                             std::string_view transformer, unsigned end) {
  // This identifier, built from the transformer's mRID and the end number, is the result whenever
  // no retained end record matches.
  const std::string derived = cgmes_object_uuid("xfend", core::str_cat(transformer, ":", end));
  if (context.detailed == nullptr) return derived;
  // End records may be filed under the local id, the mRID or any CGMES identifier of the branch,
  // so all of them are gathered before the lookup.
  std::vector<std::string_view> identities{local_id, transformer};
  if (const ComponentMetadata* metadata = find_metadata(context, k_branch_type, local_id)) {
    for (const ExternalIdentifier& identifier : metadata->external_identifiers) {
      if (is_cgmes_authority(identifier.authority)) identities.push_back(identifier.value);
    }
  }
  // The end records of every identity of the transformer, each once.
  std::vector<const ComponentMetadata*> candidates;
  for (const std::string_view identity : identities) {
    const auto ends = context.transformer_ends_by_owner.find(identity);
    if (ends == context.transformer_ends_by_owner.end()) continue;
    for (const ComponentMetadata* record : ends->second) {
      // Two identities can lead to the same record. Without this check that record would be listed
      // twice and could be mistaken for two conflicting ends.
      if (std::find(candidates.begin(), candidates.end(), record) == candidates.end()) candidates.push_back(record);
    }
  }
  std::size_t position = 0;
  const std::span<const ComponentMetadata* const> ends(candidates);
  const ComponentMetadata* retained = find_cgmes_transformer_end(ends, position, identities, end);
  // The second call shares position with the first and looks for a further match. Two records for
  // one winding leave the identity ambiguous, so this is an error and neither is picked.
  if (retained != nullptr && find_cgmes_transformer_end(ends, position, identities, end) != nullptr) {
    return emit_error(core::str_cat("PowerTransformer `", transformer,
                                    "` has more than one retained PowerTransformerEnd identity for winding ", end));
  }
  return retained != nullptr ? cgmes_component_mrid(context.metadata_by_component, retained->component) : derived;
}

CaseResult<void> write_retained_tap_changers(CgmesWriteContext& context) {
  if (context.detailed == nullptr) return {};
  for (const TapChanger& changer : context.detailed->tap_changers) {
    CaseResult<std::optional<std::string>> written = write_retained_tap_changer(context, changer);
    // An error ends the loop and leaves the remaining changers unwritten, whereas a reason text
    // becomes a note and the next changer is still tried.
    if (!written.ok()) return std::move(written).error();
    if (const std::optional<std::string>& reason = written.value()) {
      push_note(context.findings, core::str_cat("tap changer on `", changer.transformer.to_string(), "` winding ",
                                                static_cast<unsigned>(changer.winding), " was not emitted: ", *reason));
    }
  }
  return {};
}

}  // namespace kelvane::tx::cgmes_write
