// Ratio and phase tap changers.
#include "tx/format/cgmes/read/tap_changers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "core/validation/text.h"
#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/context.h"
#include "tx/format/cgmes/read/limits.h"
#include "tx/format/cgmes/read/regulating_controls.h"
#include "tx/format/cgmes/read/transformers.h"
#include "tx/format/mod/numeric_constants.h"

namespace kelvane::tx {
namespace {

// Reads ratio and phase tap changers in two forms: the effect at the current position, and
// retained records that carry every step. Both forms draw on the same helpers:
// `read_tap_changer_table` reads the stated points, while `project_tap_changer_steps` computes
// steps from the increments and has `phase_step_reactance` adjust the reactance of phase steps.
// For the effect, `find_table_step` then picks the step at the rounded position. Numbers that
// cannot be read travel up as errors, whereas a position without a step becomes a finding and a
// fallback. No state is kept here between calls; what is shared lies in the store, whose typed
// reads mark values consumed, and in the findings passed in.
constexpr double k_tap_half_pi = 1.5707963267948966;
// The limit is on high minus low, so a projected range holds at most 10001 steps. It is tested
// before memory for the steps is reserved, which keeps a wild `highStep` from asking for billions
// of entries.
constexpr std::int64_t k_most_projected_steps = 10000;

// The phase tap changer classes found through the end they name, in the order they are tried.
constexpr std::array<std::string_view, 4> k_phase_classes_by_end{
    "PhaseTapChangerLinear", "PhaseTapChangerSymmetrical", "PhaseTapChangerAsymmetrical", "PhaseTapChangerTabular"};

// The order of the names is their priority: the first property with a value wins and the later
// ones are not read. An error ends the search too, so a malformed earlier property is reported and
// not hidden by a good later one.
CaseResult<std::optional<double>> first_number(const CgmesObjectStore& store, std::string_view identity,
                                               std::initializer_list<std::string_view> properties) {
  for (const std::string_view property : properties) {
    CaseResult<std::optional<double>> value = read_number(store, identity, property);
    if (!value.ok() || value.value()) return value;
  }
  return std::optional<double>{};
}

// Absent stays absent, so each caller chooses its own default; only a stated number goes through
// `cgmes_round_i32`.
CaseResult<std::optional<std::int32_t>> rounded_number(const CgmesObjectStore& store, std::string_view identity,
                                                       std::string_view property) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> value, read_number(store, identity, property));
  if (!value) return std::optional<std::int32_t>{};
  return std::optional{cgmes_round_i32(*value)};
}

// The first object naming `target` through `property` whose class is exactly `class_name`.
std::optional<std::string_view> first_referrer_of_class(const CgmesObjectStore& store, std::string_view property,
                                                        std::string_view target, std::string_view class_name) {
  for (const std::string_view identity : referrers(store, property, target)) {
    if (class_of(store, identity) == std::optional(class_name)) return identity;
  }
  return std::nullopt;
}

// The position the calculation uses: the steady-state hypothesis step, else the solved step, else
// the neutral step (0 when absent).
struct CurrentPosition {
  // Kept unrounded. The increment formulas use the fraction, while a table look-up rounds it: 2.4
  // counts as 2.4 steps in a formula but selects step 2 in a table.
  double position = 0.0;
  double neutral = 0.0;
};

CaseResult<CurrentPosition> current_position(const CgmesObjectStore& store, std::string_view tap_changer) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> neutral, read_number(store, tap_changer, "TapChanger.neutralStep"));
  KEL_ASSIGN_OR_RETURN(std::optional<double> position, read_number(store, tap_changer, "TapChanger.step"));
  // The solved step is looked up only when no step is stated, so a malformed `SvTapStep.position`
  // cannot fail this function for a tap changer that has one.
  if (!position) {
    KEL_ASSIGN_OR_RETURN(position, find_solved_tap_step(store, tap_changer));
  }
  return CurrentPosition{position.value_or(neutral.value_or(0.0)), neutral.value_or(0.0)};
}

// The winding connection angle of an asymmetrical phase tap changer in radians; π/2 when unstated.
CaseResult<double> winding_connection_angle(const CgmesObjectStore& store, std::string_view tap_changer) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> degrees,
                       read_number(store, tap_changer, "PhaseTapChangerAsymmetrical.windingConnectionAngle"));
  // The property is in degrees and the result in radians: a stated 60 gives about 1.047.
  return degrees ? *degrees * k_radians_per_degree : k_tap_half_pi;
}

// Gives the text that goes inside a finding when a failed projection is reported and not returned.
// A format read error supplies its bare message; other kinds go through the general display text.
std::string error_message(const CaseError& error) {
  if (const auto* read = error.get_if<CaseError::FormatRead>()) return read->message;
  return display_case_error(error);
}

// The members are filled by position, so this order must follow the declaration of
// `TapChangerEffect`. The step's values are all doubles, so two swapped lines would not be caught
// by their types.
TapChangerEffect effect_of_step(const TapChangerStep& step) {
  return TapChangerEffect{step.rho,
                          step.alpha_degrees,
                          step.resistance_deviation_percent,
                          step.reactance_deviation_percent,
                          step.conductance_deviation_percent,
                          step.susceptance_deviation_percent};
}

// ---- Retained records ----

std::optional<TapRegulationMode> tap_regulation_mode(std::string_view value) {
  // The match is exact and case-sensitive, on the value after `cgmes_enumeration_value` has been
  // applied. Any other text gives no mode, which `read_tap_control` turns into a finding.
  if (value == "voltage") return TapRegulationMode::voltage;
  if (value == "reactivePower") return TapRegulationMode::reactive_power;
  if (value == "activePower") return TapRegulationMode::active_power;
  if (value == "currentFlow") return TapRegulationMode::current;
  return std::nullopt;
}

// The regulation settings the tap changer's control gives the record.
CaseResult<void> read_tap_control(const CgmesObjectStore& store, std::string_view tap_changer,
                                  std::optional<std::string_view> control, TapChanger& record,
                                  CgmesFindings& findings) {
  KEL_ASSIGN_OR_RETURN(const std::optional<bool> control_enabled,
                       read_boolean(store, tap_changer, "TapChanger.controlEnabled"));
  std::optional<bool> enabled = control_enabled;
  // The tap changer's own flag has priority, even when it is false; the control's flag is
  // consulted only when the first is absent. With neither stated, the record is not regulating.
  if (!enabled && control) {
    KEL_ASSIGN_OR_RETURN(enabled, read_boolean(store, *control, "RegulatingControl.enabled"));
  }
  record.regulating = enabled.value_or(false);
  // This return must follow the assignment of `regulating`, because a tap changer without a
  // control can still state its own flag. The mode, target, deadband and terminal all come from
  // the control and are left untouched here.
  if (!control) return {};
  if (const std::optional<std::string_view> mode = read_reference(store, *control, "RegulatingControl.mode")) {
    const std::string_view value = cgmes_enumeration_value(*mode);
    record.regulation_mode = tap_regulation_mode(value);
    if (!record.regulation_mode) {
      findings.add(k_read_cgmes_value_approximated,
                   core::str_cat("tap changer `", tap_changer, "` RegulatingControl.mode `", value,
                                 "` has no Kelvane tap regulation mode; the typed control has no mode and fresh CGMES "
                                 "output selects the default for the tap changer kind"));
    }
  }
  KEL_ASSIGN_OR_RETURN(record.regulation_value, read_number(store, *control, "RegulatingControl.targetValue"));
  KEL_ASSIGN_OR_RETURN(record.target_deadband, read_number(store, *control, "RegulatingControl.targetDeadband"));
  if (const std::optional<std::string_view> terminal = read_reference(store, *control, "RegulatingControl.Terminal")) {
    KEL_ASSIGN_OR_RETURN(record.regulation_terminal, terminal_reference(store, *terminal));
  }
  return {};
}

// Builds the record of one tap changer. Unlike in `phase_tap_changer_effect`, a failed projection
// is returned as an error here, so an invalid step range stops the read at this point.
CaseResult<TapChanger> retained_tap_changer(const CgmesObjectStore& store, std::string_view tap_changer,
                                            TapChangerKind kind, std::string_view transformer, std::uint8_t winding,
                                            CgmesFindings& findings) {
  KEL_ASSIGN_OR_RETURN(core::ComponentId component, cgmes_component_id("tap_changer", tap_changer));
  KEL_ASSIGN_OR_RETURN(core::ComponentId branch, cgmes_component_id("branch", transformer));
  TapChanger record{.component = std::move(component), .transformer = std::move(branch), .winding = winding,
                    .kind = kind};
  KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> low, rounded_number(store, tap_changer, "TapChanger.lowStep"));
  // Only the low step gets a default of 0; the neutral and normal steps stay absent when unstated,
  // which the fallback for `tap_position` below relies on.
  record.low_tap_position = low.value_or(0);
  KEL_ASSIGN_OR_RETURN(record.neutral_tap_position, rounded_number(store, tap_changer, "TapChanger.neutralStep"));
  KEL_ASSIGN_OR_RETURN(record.normal_tap_position, rounded_number(store, tap_changer, "TapChanger.normalStep"));
  const std::optional<std::string_view> control = read_reference(store, tap_changer, "TapChanger.TapChangerControl");
  KEL_ASSIGN_OR_RETURN(std::optional<std::vector<TapChangerStep>> table,
                       read_tap_changer_table(store, tap_changer, kind));
  // Stated points replace the projection entirely, and the two are not mixed. A table without
  // usable points arrives here as absent, so it is projected as well.
  if (table) {
    record.steps = std::move(*table);
  } else {
    KEL_ASSIGN_OR_RETURN(record.steps, project_tap_changer_steps(store, tap_changer, kind));
  }
  KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> step, rounded_number(store, tap_changer, "TapChanger.step"));
  // The first value present wins, in the order step, normal, neutral, low. With no step and no
  // normal step, a neutral of 5 and a low of -10, the position is 5.
  record.tap_position =
      step.value_or(record.normal_tap_position.value_or(record.neutral_tap_position.value_or(record.low_tap_position)));
  // The solved step is kept beside `tap_position` and does not replace it, so the record can hold
  // a stated step of 3 and a solved step of 4 at once.
  KEL_ASSIGN_OR_RETURN(const std::optional<double> solved, find_solved_tap_step(store, tap_changer));
  if (solved) record.solved_tap_position = cgmes_round_i32(*solved);
  KEL_ASSIGN_OR_RETURN(record.voltage_step_increment_percent,
                       first_number(store, tap_changer,
                                    {"RatioTapChanger.stepVoltageIncrement",
                                     "PhaseTapChangerNonLinear.voltageStepIncrement"}));
  KEL_ASSIGN_OR_RETURN(const std::optional<bool> ltc, read_boolean(store, tap_changer, "TapChanger.ltcFlag"));
  record.load_tap_changing_capabilities = ltc.value_or(false);
  // The record is passed by reference and completed in place; on failure the half-filled record is
  // dropped and only the error is returned.
  if (auto read = read_tap_control(store, tap_changer, control, record, findings); !read.ok()) {
    return std::move(read).error();
  }
  return record;
}

}  // namespace

// Converting a double outside the target range to an integer is undefined, so the range is tested
// before the cast. NaN needs its own test because it would pass both comparisons as false. Halves
// round away from zero: 2.5 gives 3 and -2.5 gives -3, while 3e9 is clamped to 2147483647.
std::int32_t cgmes_round_i32(double value) noexcept {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

// The link may be stated from either side. The end's own reference wins and is returned without a
// look at the class of its target; the search from the other side accepts only an exact
// `RatioTapChanger`.
std::optional<std::string_view> find_ratio_tap_changer(const CgmesObjectStore& store, std::string_view end) {
  if (const auto stated = read_reference(store, end, "TransformerEnd.RatioTapChanger")) return stated;
  return first_referrer_of_class(store, "RatioTapChanger.TransformerEnd", end, "RatioTapChanger");
}

std::optional<std::string_view> find_phase_tap_changer(const CgmesObjectStore& store, std::string_view end) {
  if (const auto stated = read_reference(store, end, "TransformerEnd.PhaseTapChanger")) return stated;
  // All four classes name their end through the same property, so the class list decides between
  // several candidates, not the store order: a linear and a tabular changer on one end give the
  // linear one.
  for (const std::string_view class_name : k_phase_classes_by_end) {
    if (const auto found = first_referrer_of_class(store, "PhaseTapChanger.TransformerEnd", end, class_name)) {
      return found;
    }
  }
  return std::nullopt;
}

// The findings go to a local list that is dropped on return. A caller that has to report an
// unmatched table position must use `ratio_tap_changer_effect` with its own list.
CaseResult<double> ratio_tap_changer_ratio(const CgmesObjectStore& store, std::string_view tap_changer) {
  CgmesFindings scratch;
  KEL_ASSIGN_OR_RETURN(const TapChangerEffect effect, ratio_tap_changer_effect(store, scratch, tap_changer));
  return effect.ratio;
}

CaseResult<TapChangerEffect> ratio_tap_changer_effect(const CgmesObjectStore& store, CgmesFindings& findings,
                                                      std::string_view tap_changer) {
  KEL_ASSIGN_OR_RETURN(const CurrentPosition current, current_position(store, tap_changer));
  KEL_ASSIGN_OR_RETURN(const std::optional<std::vector<TapChangerStep>> table,
                       read_tap_changer_table(store, tap_changer, TapChangerKind::ratio));
  if (table) {
    // A matching point supplies the ratio and all deviations together. The increment is not read
    // in that case, so a malformed one does not fail this function.
    if (const TapChangerStep* step = find_table_step(current.position, *table)) return effect_of_step(*step);
  }
  KEL_ASSIGN_OR_RETURN(const std::optional<double> increment,
                       read_number(store, tap_changer, "RatioTapChanger.stepVoltageIncrement"));
  // Without a table the increment formula is the normal path and needs no note; the finding is
  // only for a table that was read but has no point at this position.
  if (table) {
    findings.add(k_read_cgmes_value_approximated,
                 core::str_cat("RatioTapChanger ", object_name(store, tap_changer), ": position ",
                               cgmes_round_i32(current.position),
                               " matches no table point; the ratio follows the step voltage increment and no "
                               "impedance deviation is applied"));
  }
  TapChangerEffect effect;
  // The increment is in percent per step: position 3, neutral 0 and increment 1.25 give 1 + 3 *
  // 1.25 / 100 = 1.0375. An absent increment leaves the ratio at 1.
  effect.ratio = 1.0 + (current.position - current.neutral) * increment.value_or(0.0) / 100.0;
  return effect;
}

// Passes on only the angle. The ratio and reactance that a phase tap changer may also change are
// available from `phase_tap_changer_effect`.
CaseResult<double> phase_tap_changer_angle(const CgmesObjectStore& store, CgmesFindings& findings,
                                           std::string_view tap_changer, bool second_end) {
  KEL_ASSIGN_OR_RETURN(const TapChangerEffect effect,
                       phase_tap_changer_effect(store, findings, tap_changer, second_end));
  return effect.angle_degrees;
}

CaseResult<TapChangerEffect> phase_tap_changer_effect(const CgmesObjectStore& store, CgmesFindings& findings,
                                                      std::string_view tap_changer, bool second_end) {
  // An object without a class gets a name that matches no branch below, so it ends in the last one
  // and is reported there as unsupported.
  const std::string_view class_name = class_of(store, tap_changer).value_or("PhaseTapChanger");
  KEL_ASSIGN_OR_RETURN(const CurrentPosition current, current_position(store, tap_changer));
  TapChangerEffect effect;
  // Only adds the finding. The zero shift itself comes from `effect` still holding its initial
  // values, so this must not be called after a branch has written to it.
  const auto zero_shift = [&](std::string_view reason) {
    findings.add(k_read_cgmes_value_approximated, core::str_cat(class_name, " ", object_name(store, tap_changer), ": ",
                                                                reason, "; using zero shift"));
  };
  const auto at_position = [&](std::span<const TapChangerStep> steps) {
    if (const TapChangerStep* step = find_table_step(current.position, steps)) {
      effect = effect_of_step(*step);
    } else {
      zero_shift(core::str_cat("position ", cgmes_round_i32(current.position), " matches no step"));
    }
  };
  if (class_name == "PhaseTapChangerLinear") {
    KEL_ASSIGN_OR_RETURN(const std::optional<double> increment,
                         read_number(store, tap_changer, "PhaseTapChangerLinear.stepPhaseShiftIncrement"));
    // The angle comes from the unrounded position: position 3.5, neutral 1 and an increment of 2
    // degrees give 5 degrees. The projected steps below supply the reactance alone, so they do not
    // replace this angle with that of a whole step.
    effect.angle_degrees = (current.position - current.neutral) * increment.value_or(0.0);
    // The step reactance follows the angle between xMin and xMax; steps that cannot be projected
    // leave the reactance nominal (the retained tap changer records report them).
    CaseResult<std::vector<TapChangerStep>> steps = project_tap_changer_steps(store, tap_changer, TapChangerKind::phase);
    if (steps.ok()) {
      if (const TapChangerStep* step = find_table_step(current.position, steps.value())) {
        effect.reactance_percent = step->reactance_deviation_percent;
      }
    }
  } else if (class_name == "PhaseTapChangerTabular") {
    // A table value that cannot be read fails the call, whereas a failed projection in the other
    // branches does not.
    KEL_ASSIGN_OR_RETURN(const std::optional<std::vector<TapChangerStep>> table,
                         read_tap_changer_table(store, tap_changer, TapChangerKind::phase));
    if (table) {
      at_position(*table);
    } else {
      zero_shift("no tap changer table");
    }
  } else if (class_name == "PhaseTapChangerSymmetrical" || class_name == "PhaseTapChangerAsymmetrical") {
    // Steps that cannot be projected leave the shift at zero without failing the read; the
    // retained tap changer records report them.
    CaseResult<std::vector<TapChangerStep>> steps = project_tap_changer_steps(store, tap_changer, TapChangerKind::phase);
    if (steps.ok()) {
      at_position(steps.value());
    } else {
      zero_shift(error_message(steps.error()));
    }
  } else {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat(class_name, " ", object_name(store, tap_changer),
                               ": phase tap changer type is not supported in the calculation projection; using zero "
                               "shift"));
  }
  // The sign changes once, after every branch, so table, projected and linear angles are treated
  // alike: 5 degrees becomes -5. The ratio and the deviations are not altered.
  if (second_end) effect.angle_degrees = -effect.angle_degrees;
  return effect;
}

CaseResult<std::optional<std::vector<TapChangerStep>>> read_tap_changer_table(const CgmesObjectStore& store,
                                                                              std::string_view tap_changer,
                                                                              TapChangerKind kind) {
  const bool ratio = kind == TapChangerKind::ratio;
  const std::optional<std::string_view> table = read_reference(
      store, tap_changer, ratio ? "RatioTapChanger.RatioTapChangerTable" : "PhaseTapChangerTabular.PhaseTapChangerTable");
  // An absent result has two causes, no table reference or no point of the expected class. Callers
  // therefore need not handle an empty vector.
  if (!table) return std::optional<std::vector<TapChangerStep>>{};
  const std::string_view point_class = ratio ? "RatioTapChangerTablePoint" : "PhaseTapChangerTablePoint";
  std::vector<TapChangerStep> points;
  for (const std::string_view point :
       referrers(store, ratio ? "RatioTapChangerTablePoint.RatioTapChangerTable"
                              : "PhaseTapChangerTablePoint.PhaseTapChangerTable",
                 *table)) {
    // The reference property alone does not prove the kind of object, so anything that is not a
    // table point of this kind is passed over before its numbers are read.
    if (class_of(store, point) != std::optional(point_class)) continue;
    TapChangerStep step;
    KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> position,
                         rounded_number(store, point, "TapChangerTablePoint.step"));
    step.position = position.value_or(0);
    KEL_ASSIGN_OR_RETURN(const std::optional<double> rho, read_number(store, point, "TapChangerTablePoint.ratio"));
    // An unstated value means no change: ratio 1, angle 0 and, further down, deviations of 0
    // percent.
    step.rho = rho.value_or(1.0);
    KEL_ASSIGN_OR_RETURN(const std::optional<double> alpha,
                         read_number(store, point, "PhaseTapChangerTablePoint.angle"));
    step.alpha_degrees = alpha.value_or(0.0);
    // The pointers lead into this iteration's `step`, so all four must be written before it is
    // copied into `points`.
    const std::array<std::pair<std::string_view, double*>, 4> deviations{{
        {"TapChangerTablePoint.r", &step.resistance_deviation_percent},
        {"TapChangerTablePoint.x", &step.reactance_deviation_percent},
        {"TapChangerTablePoint.g", &step.conductance_deviation_percent},
        {"TapChangerTablePoint.b", &step.susceptance_deviation_percent},
    }};
    for (const auto& [property, target] : deviations) {
      KEL_ASSIGN_OR_RETURN(const std::optional<double> value, read_number(store, point, property));
      *target = value.value_or(0.0);
    }
    points.push_back(step);
  }
  if (points.empty()) return std::optional<std::vector<TapChangerStep>>{};
  // The sort is stable, so points with the same step keep their store order, and `find_table_step`
  // returns the one merged first.
  std::stable_sort(points.begin(), points.end(),
                   [](const TapChangerStep& a, const TapChangerStep& b) { return a.position < b.position; });
  return std::optional{std::move(points)};
}

// Rounds the wanted position and scans for an exact match, without interpolation: 4.6 finds step 5
// or nothing. The pointer leads into the caller's points and is valid only while they are.
const TapChangerStep* find_table_step(double position, std::span<const TapChangerStep> points) noexcept {
  const std::int32_t wanted = cgmes_round_i32(position);
  for (const TapChangerStep& point : points) {
    if (point.position == wanted) return &point;
  }
  return nullptr;
}

// Of several solved records for one tap changer, the first in store order that states a position
// wins. Records without one are skipped, but one that cannot be read ends the search with its
// error.
CaseResult<std::optional<double>> find_solved_tap_step(const CgmesObjectStore& store, std::string_view tap_changer) {
  for (const std::string_view solved : referrers(store, "SvTapStep.TapChanger", tap_changer)) {
    KEL_ASSIGN_OR_RETURN(const std::optional<double> position, read_number(store, solved, "SvTapStep.position"));
    if (position) return position;
  }
  return std::optional<double>{};
}

CaseResult<std::vector<TapChangerStep>> project_tap_changer_steps(const CgmesObjectStore& store,
                                                                  std::string_view tap_changer, TapChangerKind kind) {
  KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> stated_low,
                       rounded_number(store, tap_changer, "TapChanger.lowStep"));
  KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> stated_high,
                       rounded_number(store, tap_changer, "TapChanger.highStep"));
  // The bounds are widened to 64 bits so that high minus low cannot overflow, even from the
  // smallest to the largest 32-bit step, and so that the loop below can count past the largest one
  // and end.
  const std::int64_t low = stated_low.value_or(0);
  // An unstated high step equals the low one, which gives a range of exactly one step.
  const std::int64_t high = stated_high.value_or(static_cast<std::int32_t>(low));
  if (high < low || high - low > k_most_projected_steps) {
    return cgmes_read_error(core::str_cat("tap changer `", tap_changer, "` has an invalid low/high step range"));
  }
  KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> stated_neutral,
                       rounded_number(store, tap_changer, "TapChanger.neutralStep"));
  // An unstated neutral step falls back to the low step, so the first projected step then has n =
  // 0 and no change.
  const double neutral = static_cast<double>(stated_neutral.value_or(static_cast<std::int32_t>(low)));
  KEL_ASSIGN_OR_RETURN(const std::optional<double> voltage_increment,
                       first_number(store, tap_changer,
                                    {"RatioTapChanger.stepVoltageIncrement",
                                     "PhaseTapChangerNonLinear.voltageStepIncrement"}));
  KEL_ASSIGN_OR_RETURN(const std::optional<double> angle_increment,
                       first_number(store, tap_changer,
                                    {"PhaseTapChangerLinear.stepPhaseShiftIncrement",
                                     "PhaseTapChangerSymmetrical.stepPhaseShiftIncrement"}));
  // Read before the class is known, so a malformed angle fails the projection whatever the class;
  // the value itself enters only the asymmetrical formula.
  KEL_ASSIGN_OR_RETURN(const double theta, winding_connection_angle(store, tap_changer));
  const double dv = voltage_increment.value_or(0.0);
  const double da = angle_increment.value_or(0.0);
  const std::string_view class_name = class_of(store, tap_changer).value_or("");
  std::vector<TapChangerStep> steps;
  steps.reserve(static_cast<std::size_t>(high - low + 1));
  for (std::int64_t s = low; s <= high; ++s) {
    const double n = static_cast<double>(s) - neutral;
    TapChangerStep step{.position = static_cast<std::int32_t>(s)};
    if (kind == TapChangerKind::ratio) {
      // With an increment of 1.5 percent, the step two below neutral gets 1 - 2 * 1.5 / 100 =
      // 0.97.
      step.rho = 1.0 + n * dv / 100.0;
    } else if (class_name == "PhaseTapChangerSymmetrical") {
      // A stated angle increment wins over the voltage increment. Otherwise the angle follows from
      // the voltage step, half of it on each side: n = 4 and dv = 2.5 give 2 * atan(0.05), about
      // 5.72 degrees. The ratio is not touched.
      step.alpha_degrees = angle_increment ? n * da : 2.0 * std::atan(n * dv / 200.0) * k_degrees_per_radian;
    } else if (class_name == "PhaseTapChangerAsymmetrical") {
      // The added voltage u is split into a part along the winding voltage and a part across it,
      // and their sum gives ratio and angle. With n = 4, dv = 2.5 and theta at 90 degrees, u is
      // 0.1, the ratio about 1.005 and the angle about 5.71 degrees.
      const double u = n * dv / 100.0;
      const double in_phase = 1.0 + u * std::cos(theta);
      const double quadrature = u * std::sin(theta);
      step.rho = std::hypot(in_phase, quadrature);
      step.alpha_degrees = std::atan2(quadrature, in_phase) * k_degrees_per_radian;
    } else {
      step.alpha_degrees = n * da;
    }
    steps.push_back(step);
  }
  // This has to follow the loop, because the reactance of each step depends on the largest angle
  // among all of them.
  if (kind == TapChangerKind::phase) {
    if (auto varied = phase_step_reactance(store, tap_changer, class_name, steps); !varied.ok()) {
      return std::move(varied).error();
    }
  }
  return steps;
}

// Writes only the reactance deviations, in place. Where the data do not allow a variation, it
// returns success and leaves the points as they were; every check and read comes before the loop
// that writes, so no range is left half changed.
CaseResult<void> phase_step_reactance(const CgmesObjectStore& store, std::string_view tap_changer,
                                      std::string_view class_name, std::span<TapChangerStep> points) {
  const std::optional<std::string_view> end = read_reference(store, tap_changer, "PhaseTapChanger.TransformerEnd");
  if (!end) return {};
  // The step reactances are stated on the rated voltage of the tap changer's end; a two-winding
  // transformer's reactance is that of both its ends, each referred to that voltage, while each end
  // of a three-winding transformer is a leg of its own.
  KEL_ASSIGN_OR_RETURN(const std::optional<double> end_x, read_number(store, *end, "PowerTransformerEnd.x"));
  double xe = end_x.value_or(0.0);
  KEL_ASSIGN_OR_RETURN(const std::optional<double> end_rated, read_number(store, *end, "PowerTransformerEnd.ratedU"));
  const std::optional<std::string_view> transformer = read_reference(store, *end, "PowerTransformerEnd.PowerTransformer");
  const std::vector<std::string_view> ends =
      transformer ? referrers(store, "PowerTransformerEnd.PowerTransformer", *transformer) : std::vector<std::string_view>{};
  // The rated voltage must be positive because the sum scales by it. With more than two ends, only
  // the tap changer's own reactance counts.
  if (transformer && end_rated && *end_rated > 0.0 && ends.size() <= 2) {
    for (const std::string_view other : ends) {
      if (other == *end) continue;
      KEL_ASSIGN_OR_RETURN(const std::optional<double> other_x, read_number(store, other, "PowerTransformerEnd.x"));
      KEL_ASSIGN_OR_RETURN(const std::optional<double> other_rated,
                           read_number(store, other, "PowerTransformerEnd.ratedU"));
      // An end without a reactance or a usable rated voltage adds nothing, which also keeps the
      // division below from meeting zero.
      if (!other_x || !other_rated || *other_rated <= 0.0) continue;
      // Reactance scales with the square of the voltage ratio. With 2 ohms on an end rated 110 and
      // 16 ohms on the other rated 220, the sum is 2 + 16 * 0.5 * 0.5 = 6.
      xe += *other_x * (*end_rated / *other_rated) * (*end_rated / *other_rated);
    }
  }
  // The deviations are percentages of `xe`, so a zero would be a divisor at the end.
  if (xe == 0.0) return {};
  KEL_ASSIGN_OR_RETURN(const std::optional<double> x_min,
                       first_number(store, tap_changer,
                                    {"PhaseTapChanger.xStepMin", "PhaseTapChangerLinear.xMin",
                                     "PhaseTapChangerNonLinear.xMin"}));
  KEL_ASSIGN_OR_RETURN(const std::optional<double> x_max,
                       first_number(store, tap_changer,
                                    {"PhaseTapChanger.xStepMax", "PhaseTapChangerLinear.xMax",
                                     "PhaseTapChangerNonLinear.xMax"}));
  if (!x_max) return {};
  // A missing or negative minimum is replaced by the nominal `xe`, so zero shift then means no
  // deviation.
  const double x0 = x_min && *x_min >= 0.0 ? *x_min : xe;
  if (x0 > *x_max || x0 < 0.0 || *x_max <= 0.0 || points.empty()) return {};
  // Starting from minus infinity lets the test below recognise points that have no usable angle at
  // all. A largest angle of zero is refused as well, since both formulas divide by a function of
  // it.
  double alpha_max = -std::numeric_limits<double>::infinity();
  for (const TapChangerStep& point : points) {
    if (!std::isnan(point.alpha_degrees)) alpha_max = std::max(alpha_max, point.alpha_degrees);
  }
  if (alpha_max == 0.0 || !std::isfinite(alpha_max)) return {};
  alpha_max *= k_radians_per_degree;
  const bool asymmetrical = class_name == "PhaseTapChangerAsymmetrical";
  double theta = 0.0;
  if (asymmetrical) {
    KEL_ASSIGN_OR_RETURN(theta, winding_connection_angle(store, tap_changer));
  }
  for (TapChangerStep& point : points) {
    const double alpha = point.alpha_degrees * k_radians_per_degree;
    double x = 0.0;
    if (asymmetrical) {
      // The factor m is the added voltage u of this step over that at the largest angle, recovered
      // from the two angles. It is 0 at zero shift and 1 at `alpha_max`, so x runs from `x0` to
      // `x_max`. With theta at 90 degrees it reduces to tan(alpha) / tan(alpha_max).
      const double m = std::tan(alpha) / std::tan(alpha_max) *
                       (std::sin(theta) - std::tan(alpha_max) * std::cos(theta)) /
                       (std::sin(theta) - std::cos(theta) * std::tan(alpha));
      x = m * m * (*x_max - x0) + x0;
    } else {
      // With `x0` 4, `x_max` 10 and a largest angle of 30 degrees, a step at 15 degrees has ratio
      // 0.504 and x of about 5.53. The square makes equal shifts in either direction give the same
      // reactance.
      const double ratio = std::sin(alpha / 2.0) / std::sin(alpha_max / 2.0);
      x = ratio * ratio * (*x_max - x0) + x0;
    }
    // Stored relative to the nominal value, not as ohms: x = 10 against `xe` = 6 gives about 66.7
    // percent.
    point.reactance_deviation_percent = (x - xe) * 100.0 / xe;
  }
  return {};
}

CaseResult<std::vector<TapChanger>> map_tap_changers(const CgmesObjectStore& store, CgmesFindings& findings) {
  KEL_ASSIGN_OR_RETURN(const std::vector<TransformerEndEntry> ends, transformer_ends(store));
  std::vector<TapChanger> records;
  for (const auto& [end, transformer, end_number] : ends) {
    // Clamped before the narrowing cast, which would otherwise wrap: an end number of 300 becomes
    // 255 and not 44. An end without a number counts as winding 1.
    const std::uint8_t winding =
        end_number ? static_cast<std::uint8_t>(std::clamp(cgmes_round_i32(*end_number), 0, 255)) : std::uint8_t{1};
    if (const std::optional<std::string_view> ratio = find_ratio_tap_changer(store, end)) {
      KEL_ASSIGN_OR_RETURN(TapChanger record,
                           retained_tap_changer(store, *ratio, TapChangerKind::ratio, transformer, winding, findings));
      records.push_back(std::move(record));
    }
    // Not an alternative to the ratio search: an end with both kinds gives two records with the
    // same winding, ratio first.
    if (const std::optional<std::string_view> phase = find_phase_tap_changer(store, end)) {
      KEL_ASSIGN_OR_RETURN(TapChanger record,
                           retained_tap_changer(store, *phase, TapChangerKind::phase, transformer, winding, findings));
      records.push_back(std::move(record));
    }
  }
  return records;
}

}  // namespace kelvane::tx
