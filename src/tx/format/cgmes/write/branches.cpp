// Branches (AC line segments, series compensators, two-winding transformers), three-winding
// transformers, their fixed tap changers and rating limits, and the operational limit types.
#include <array>
#include <cmath>

#include "core/validation/text.h"
#include "tx/format/cgmes/write/context.h"
#include "tx/format/mod/numeric_constants.h"
#include "tx/network/star_expansion.h"

namespace kelvane::tx::cgmes_write {
namespace {

// One row per rating slot, in the order rate_a, rate_b, rate_c: both writers below index this
// table and their local ratings array with the same k. The fields are name, kind, duration and the
// infinite flag. Pointers to these rows are kept in context.rating_types, so the table needs
// static storage, and a row's name is also the seed of its limit type's id.
constexpr std::array<RatingDescriptor, 3> k_ratings{{
    {"patl", "patl", 0, true},
    {"tatl-1200", "tatl", 1200, false},
    {"tatl-60", "tatl", 60, false},
}};

const ComponentMetadata* branch_metadata(const CgmesWriteContext& context, std::string_view local_id) {
  return find_metadata(context, "branch", local_id);
}

// Gives nothing for a null metadata pointer or a missing property, so callers need no check of
// their own. The view points into the metadata's own string and must not outlive it.
std::optional<std::string_view> cgmes_class(const ComponentMetadata* metadata) {
  if (metadata == nullptr) return std::nullopt;
  const auto found = metadata->properties.find("cgmes_class");
  if (found == metadata->properties.end()) return std::nullopt;
  return std::string_view{found->second};
}

// One rating of side 1 of a branch, or of a three-winding winding.
void write_rating_limit(CgmesWriteContext& context, const RatingDescriptor& descriptor, double rating,
                        std::string_view local_id, std::string_view name, std::string_view terminal, double kv) {
  // A rating of zero or less means no limit. Returning here, before the type is registered, keeps
  // a limit type that nothing refers to out of the output.
  if (rating <= 0.0) return;
  bool known = false;
  // Types are told apart by address, which works because the callers pass rows of k_ratings and
  // never copies. Each type is listed once, in order of first use, and write_limit_types later
  // walks this list.
  for (const RatingDescriptor* used : context.rating_types) known = known || used == &descriptor;
  if (!known) context.rating_types.push_back(&descriptor);
  // The set and the limit both derive their ids from local_id, so it has to be unique per
  // equipment, winding and rating. The callers build it as mrid, then the winding number for a
  // three-winding transformer, then the rating name.
  const std::string set = cgmes_object_uuid("limitset", local_id);
  CimDocument& limits = context.limits;
  limits.open("OperationalLimitSet", set);
  limits.local_ref("OperationalLimitSet.Terminal", terminal);
  limits.close("OperationalLimitSet");
  limits.open_named("CurrentLimit", cgmes_object_uuid("limit", local_id), name);
  limits.local_ref("OperationalLimit.OperationalLimitSet", set);
  // Refers ahead to an object that write_limit_types writes from the same seed; changing the seed
  // in one place alone leaves this reference dangling.
  limits.local_ref("OperationalLimit.OperationalLimitType", cgmes_object_uuid("limittype", descriptor.name));
  // Turns MVA into amperes with I = S / (sqrt(3) * U). A rating of 100 MVA at 110 kV gives 100 *
  // 1000 / (110 * 1.732), about 525 A.
  limits.number("CurrentLimit.normalValue", rating * 1000.0 / (kv * k_sqrt3));
  limits.close("CurrentLimit");
}

// A tap changer made up to carry one constant ratio or shift, for equipment that has no retained
// changer of that kind. `end` is the id of the transformer end it acts on.
struct FixedTapChanger {
  std::string_view class_name;  // "RatioTapChanger" or "PhaseTapChangerLinear"
  std::string mrid;
  std::string name;
  std::string end;
  // The rated voltage in kV of the end the changer sits on; both callers pass the same value they
  // wrote as that end's ratedU.
  double neutral_u = 0;
  double increment = 0;  // percent or degrees
  std::optional<double> x;  // PhaseTapChangerLinear xMin and xMax
};

// The changer runs from step 0 to 2 with its neutral at 0 and stands at 1, so the increment
// applies exactly once. A ratio of 1.05 arrives as an increment of 5 and reads back as 1 + (1 - 0)
// * 5 / 100 = 1.05; a shift of -30 degrees arrives as -30.
void write_fixed_tap_changer(CgmesWriteContext& context, const FixedTapChanger& tap) {
  const bool ratio = tap.class_name == "RatioTapChanger";
  CimDocument& eq = context.eq;
  eq.open_named(tap.class_name, tap.mrid, tap.name);
  eq.integer("TapChanger.lowStep", 0);
  eq.integer("TapChanger.highStep", 2);
  eq.integer("TapChanger.neutralStep", 0);
  eq.integer("TapChanger.normalStep", 1);
  eq.number("TapChanger.neutralU", tap.neutral_u);
  eq.boolean("TapChanger.ltcFlag", false);
  eq.local_ref(ratio ? "RatioTapChanger.TransformerEnd" : "PhaseTapChanger.TransformerEnd", tap.end);
  if (ratio) {
    eq.number("RatioTapChanger.stepVoltageIncrement", tap.increment);
  } else {
    eq.number("PhaseTapChangerLinear.stepPhaseShiftIncrement", tap.increment);
    // The same reactance goes into xMin and xMax, so the end's reactance does not vary with the
    // step.
    if (tap.x) {
      eq.number("PhaseTapChangerLinear.xMin", *tap.x);
      eq.number("PhaseTapChangerLinear.xMax", *tap.x);
    }
  }
  eq.close(tap.class_name);
  // The position is stated three times: normalStep in the equipment document, step here and the
  // solved position below. All three must stay 1, or the documents disagree on the ratio or shift
  // in force.
  context.ssh.open(tap.class_name, tap.mrid, true);
  context.ssh.integer("TapChanger.step", 1);
  context.ssh.boolean("TapChanger.controlEnabled", false);
  context.ssh.close(tap.class_name);
  context.sv.open("SvTapStep", cgmes_object_uuid("svtap", tap.mrid));
  context.sv.local_ref("SvTapStep.TapChanger", tap.mrid);
  context.sv.integer("SvTapStep.position", 1);
  context.sv.close("SvTapStep");
}

// The factors by which the current steps of a transformer's retained tap changers scale its series
// resistance and reactance and its shunt conductance and susceptance: the network states the values
// at those steps, the ends carry them at the nominal step and the table points the deviations.
struct StepDeviations {
  double r = 1;
  double x = 1;
  double g = 1;
  double b = 1;
};

// Multiplies the deviations of the ratio and phase changers of the named windings. Reactance
// deviations of +10 % and -5 % give 1.10 * 0.95 = 1.045. A winding without a changer, or a changer
// without an effective step, leaves the factors as they are, so equipment with no retained
// changers gets 1 throughout.
StepDeviations current_step_deviations(const CgmesWriteContext& context, std::string_view local_id,
                                       std::initializer_list<unsigned> windings,
                                       std::string_view transformer_type = k_branch_type) {
  StepDeviations factors;
  for (const unsigned winding : windings) {
    for (const TapChangerKind kind : {TapChangerKind::ratio, TapChangerKind::phase}) {
      const TapChanger* changer = find_retained_tap_changer(context, local_id, winding, kind, transformer_type);
      const TapChangerStep* step = changer != nullptr ? effective_step(*changer) : nullptr;
      if (step == nullptr) continue;
      factors.r *= 1.0 + step->resistance_deviation_percent / 100.0;
      factors.x *= 1.0 + step->reactance_deviation_percent / 100.0;
      factors.g *= 1.0 + step->conductance_deviation_percent / 100.0;
      factors.b *= 1.0 + step->susceptance_deviation_percent / 100.0;
    }
  }
  return factors;
}

// A value at the current step referred back to the nominal step; a step that cancels the value
// (a -100 % deviation) leaves nothing to refer back, and the value is kept.
double at_nominal_step(double value, double factor) { return factor != 0.0 ? value / factor : value; }

// What one end states in physical units: rated voltage in kV, series values in ohms and shunt
// values in siemens. Callers convert from per unit before filling it.
struct EndValues {
  double rated_u = 0;
  double r = 0;
  double x = 0;
  // When unset, the conductance element is left out altogether, unlike b, which is written even at
  // zero.
  std::optional<double> g;
  double b = 0;
};

void write_transformer_end(CgmesWriteContext& context, std::string_view mrid, std::string_view name,
                           std::string_view transformer, unsigned number, std::string_view terminal,
                           const EndValues& values) {
  CimDocument& eq = context.eq;
  eq.open_named("PowerTransformerEnd", mrid, name);
  eq.local_ref("PowerTransformerEnd.PowerTransformer", transformer);
  eq.integer("TransformerEnd.endNumber", number);
  eq.local_ref("TransformerEnd.Terminal", terminal);
  eq.number("PowerTransformerEnd.ratedU", values.rated_u);
  eq.number("PowerTransformerEnd.r", values.r);
  eq.number("PowerTransformerEnd.x", values.x);
  if (values.g) eq.number("PowerTransformerEnd.g", *values.g);
  eq.number("PowerTransformerEnd.b", values.b);
  eq.close("PowerTransformerEnd");
}

// What an ACLineSegment or SeriesCompensator states of a line: the series impedance in ohms and the
// charging in siemens, the totals of both ends.
struct LineValues {
  double r = 0;
  double x = 0;
  double gch = 0;
  double bch = 0;
  bool asymmetric = false;  // the ends' charging differ, or either has a conductance
  // Set when either end has a shunt value beyond k_epsilon. It looks at the ends and not at the
  // totals, since ends of +0.1 and -0.1 add up to zero and still are charging.
  bool charged = false;
};

// Picks a class for each branch, writes its equipment, then its terminals, flows, status and
// limits under the same mrid. Series values of a transformer all go on end 1, while a line is
// written with its totals. An error from a lookup ends the whole pass at that branch.
CaseResult<void> write_two_winding_branches(CgmesWriteContext& context) {
  const BalancedNetworkTables& network = *context.network;
  const double base_mva = network.base_mva;
  std::size_t split_lines = 0;
  std::string first_split;
  for (std::size_t i = 0; i < network.branches.size(); ++i) {
    const Branch& branch = network.branches[i];
    // Counts from 1 and is used in names and findings, whereas the fallback ids use i, which
    // counts from 0. The first branch, from bus 4 to bus 7 and without a uid, has the local id
    // 4-7-0 and appears in findings as 1 (4-7).
    const std::size_t number = i + 1;
    const std::string local_id = branch.uid ? *branch.uid : core::str_cat(branch.from, "-", branch.to, "-", i);
    const std::string mrid = cgmes_uid_mrid("branch", core::str_cat(branch.from, "-", branch.to, "-", i), branch.uid);
    const ComponentMetadata* metadata = branch_metadata(context, local_id);
    const std::string container = equipment_container(context, k_branch_type, local_id, branch.from);
    KEL_ASSIGN_OR_RETURN(const double vbase, lookup_bus_base_kv(context, branch.from));
    KEL_ASSIGN_OR_RETURN(const double vbase2, lookup_bus_base_kv(context, branch.to));
    // Decides the terminals further down: an open branch gets an open terminal at both ends,
    // whatever its in_service flag says. The charging shunt of a split branch receives the same
    // flag.
    const bool open = context.opens_at_isolated(context.isolated.opens(branch));
    // The impedance base in ohms, taken at the from bus: 110 kV and 100 MVA give 121 ohms. Only
    // the line values use it, and a line has the same base voltage at both ends, so either bus
    // would do.
    const double zbase = vbase * vbase / base_mva;

    // Without a charging record the branch's total susceptance is halved between the ends, so b =
    // 0.04 becomes 0.02 and 0.02 with no conductance. A record replaces all four values and
    // branch.b is then ignored.
    double g_fr = 0;
    double g_to = 0;
    double b_fr = branch.b * 0.5;
    double b_to = branch.b * 0.5;
    if (branch.charging) {
      g_fr = branch.charging->g_fr;
      b_fr = branch.charging->b_fr;
      g_to = branch.charging->g_to;
      b_to = branch.charging->b_to;
    }
    const std::string pair = core::str_cat(number, " (", branch.from, "-", branch.to, ")");
    // A branch between buses of different base voltages is a transformer whatever its ratio: a line
    // segment has one impedance base and one charging per end in siemens, a transformer's ends have
    // a rated voltage each and carry the branch's per-unit values exactly.
    const bool transformer = branch.tap != 0.0 || branch.shift != 0.0 || vbase2 != vbase ||
                             is_marked_power_transformer(context, local_id);
    LineValues line;
    // Impedances are multiplied by the base and admittances divided by it: at 121 ohms, x = 0.1
    // becomes 12.1 ohms and a total b of 0.04 becomes about 0.00033 siemens. For a transformer
    // `line` keeps its defaults, so the collapsed charging note and the class substitution below
    // cannot fire.
    if (!transformer) {
      line.r = branch.r * zbase;
      line.x = branch.x * zbase;
      line.gch = (g_fr + g_to) / zbase;
      line.bch = (b_fr + b_to) / zbase;
      line.asymmetric =
          !(std::fabs(g_fr) <= k_epsilon && std::fabs(g_to) <= k_epsilon && std::fabs(b_fr - b_to) <= k_epsilon);
      line.charged = std::fabs(g_fr) > k_epsilon || std::fabs(b_fr) > k_epsilon || std::fabs(g_to) > k_epsilon ||
                     std::fabs(b_to) > k_epsilon;
    }
    if (line.asymmetric) {
      push_coded_note(context.findings, entry(EmitSlot::value_collapsed),
                      core::str_cat("branch ", pair, ": asymmetric terminal charging folded into the symmetric bch/gch totals"));
    }
    if (branch.control) {
      push_coded_note(context.findings, entry(EmitSlot::field_dropped),
                      core::str_cat("branch ", pair, ": automatic tap/phase control data is not written (fixed in-service step only)"));
    }
    const std::optional<std::string_view> source_class = cgmes_class(metadata);
    // True only if the metadata exists and names this class, since an empty optional never equals
    // the one it is compared with. The code below relies on that when it dereferences metadata
    // without a null check.
    const bool series = source_class == std::optional<std::string_view>{"SeriesCompensator"};
    const bool charged = line.charged;
    // The SeriesCompensator written below has r and x but no place for charging, so a charged one
    // becomes an ACLineSegment. The note lists which of the source's own fields that class change
    // loses.
    if (!transformer && series && charged) {
      std::string present;
      for (const std::string_view key : {"SeriesCompensator.r0", "SeriesCompensator.x0", "SeriesCompensator.varistorPresent",
                                         "SeriesCompensator.varistorRatedCurrent",
                                         "SeriesCompensator.varistorVoltageThreshold"}) {
        if (metadata->properties.contains(key)) present += core::str_cat(present.empty() ? "" : ", ", key);
      }
      push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                      core::str_cat("SeriesCompensator `", local_id,
                                    "` has nonzero shunt charging and is written as ACLineSegment: positive-sequence "
                                    "r/x, charging, terminal connectivity, service status, and limits are preserved; "
                                    "the equipment class is projected; ",
                                    present.empty() ? "no r0, x0, or varistor fields were present"
                                                    : core::str_cat("unrepresented source fields: ", present)));
    }
    // Being a transformer takes precedence over the source class. The same name opens the
    // steady-state record below, which has to match the equipment class written under this mrid.
    const std::string_view class_name =
        transformer ? "PowerTransformer" : (series && !charged ? "SeriesCompensator" : "ACLineSegment");
    const std::string name = metadata != nullptr && metadata->name ? std::string(*metadata->name)
                             : branch.name                          ? *branch.name
                             : transformer                          ? core::str_cat("transformer", number)
                                                                    : core::str_cat("line", number);
    // Both ids are needed before the terminal objects are written, because the transformer ends
    // refer to them here, and the flows and limits do so later.
    const std::string terminal1 = equipment_terminal_mrid(context, k_branch_type, local_id, mrid, 1);
    const std::string terminal2 = equipment_terminal_mrid(context, k_branch_type, local_id, mrid, 2);
    CimDocument& eq = context.eq;
    if (transformer) {
      // Retained tap changers carry the ratio and shift of their effective steps.
      const auto rho = [&](unsigned winding) {
        // The product of the effective steps' rho over the ratio and phase changers of one
        // winding, or 1 when it has none.
        double ratio = 1.0;
        for (const TapChangerKind kind : {TapChangerKind::ratio, TapChangerKind::phase}) {
          const TapChanger* changer = find_retained_tap_changer(context, local_id, winding, kind);
          const TapChangerStep* step = changer != nullptr ? effective_step(*changer) : nullptr;
          if (step != nullptr) ratio *= step->rho;
        }
        return ratio;
      };
      const TapChanger* phase1 = find_retained_tap_changer(context, local_id, 1, TapChangerKind::phase);
      const TapChanger* phase2 = find_retained_tap_changer(context, local_id, 2, TapChangerKind::phase);
      if (phase1 != nullptr || phase2 != nullptr) {
        const auto alpha = [](const TapChanger* changer) {
          const TapChangerStep* step = changer != nullptr ? effective_step(*changer) : nullptr;
          return step != nullptr ? step->alpha_degrees : 0.0;
        };
        // A shift at end 2 counts against one at end 1, so angles of 5 and 2 degrees make a net
        // shift of 3.
        const double retained = alpha(phase1) - alpha(phase2);
        // A table whose effective angle is the negated shift states its angles in the opposite sense
        // (IIDM's alpha is the negated phase shift): its angles are written negated.
        const bool reversed = std::fabs(retained - branch.shift) > 1e-9 && std::fabs(retained + branch.shift) <= 1e-9;
        // Covers a table at 30 degrees on a branch whose shift is -30: the id is remembered and no
        // finding is raised. The entry must be in place before write_branches reaches the retained
        // tap changers.
        if (reversed) context.reversed_phase_angles.insert(local_id);
        // The two angles match in neither sense. The retained definition is kept and the branch's
        // own shift goes only into the finding.
        if (!reversed && std::fabs(retained - branch.shift) > 1e-9) {
          push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                          core::str_cat("branch ", pair, ": fixed phase shift ", decimal(branch.shift),
                                        " degrees differs from the retained tap changer position value ",
                                        decimal(retained), " degrees; the tap changer definition was emitted"));
        }
      }
      eq.open_named("PowerTransformer", mrid, name);
      eq.local_ref("Equipment.EquipmentContainer", container);
      eq.close("PowerTransformer");
      // A tap of 0 stands for a nominal ratio of 1.
      const double t = branch.tap == 0.0 ? 1.0 : branch.tap;
      // Divides out what the retained changers already contribute, so the ratio is not counted
      // twice. With a 110 kV base and a tap of 1.05, no changers give 115.5 kV and the rated
      // voltage alone carries the ratio; a changer at end 1 standing at rho 1.05 brings it back to
      // 110 kV.
      const double rated1 = vbase * t * rho(2) / rho(1);
      // The base follows the rated voltage just computed and not the bus base, because the ohms on
      // end 1 are read against its ratedU. At 115.5 kV and 100 MVA it is about 133.4 ohms.
      const double z1 = rated1 * rated1 / base_mva;
      const double z2 = vbase2 * vbase2 / base_mva;
      KEL_ASSIGN_OR_RETURN(const std::string end1, transformer_end_mrid(context, local_id, mrid, 1));
      KEL_ASSIGN_OR_RETURN(const std::string end2, transformer_end_mrid(context, local_id, mrid, 2));
      // The branch's values are referred to the to bus; the ends' values sit between the two ends'
      // ratios, so a ratio at end 2 refers them back by its square.
      const StepDeviations step = current_step_deviations(context, local_id, {1, 2});
      const double end2_ratio = rho(2) * rho(2);
      // The step's deviation comes off first, then the end 2 ratio, then the value is scaled to
      // ohms. With x = 0.11 at a step of +10 %, no ratio at end 2 and a base of 133.4 ohms, the
      // end states 0.11 / 1.1 * 133.4 = 13.34 ohms.
      const double r = at_nominal_step(branch.r, step.r) / end2_ratio * z1;
      const double x = at_nominal_step(branch.x, step.x) / end2_ratio * z1;
      write_transformer_end(context, end1, core::str_cat("transformer", number, "-end1"), mrid, 1, terminal1,
                            EndValues{rated1, r, x, at_nominal_step(g_fr, step.g) * end2_ratio / z1,
                                      at_nominal_step(b_fr, step.b) * end2_ratio / z1});
      // A branch charged at both ends (a line between base voltages, at ratio 0 or 1) keeps its
      // charging there, but a PowerTransformer's readers differ on where end 2's shunt admittance
      // sits (PowSybl joins it to end 1's across the ratio): the to-end charging becomes a shunt
      // compensator at the to end, which every reader places there. A transformer read as one keeps
      // its ends as stated; charging below a billionth of the series admittance (rounding left by a
      // conversion) stays put.
      const bool split = !is_marked_power_transformer(context, local_id) &&
                         std::hypot(g_to, b_to) * std::hypot(branch.r, branch.x) > 1e-9;
      // The series impedance is wholly on end 1, so r and x are zero here. The product tested
      // above is the to-end charging relative to the series admittance: 0.02 across an impedance
      // of 0.1 gives 0.002 and splits, while a branch of zero impedance gives 0 and keeps its
      // charging on this end. When split, the shunt values must be zero here, or the charging
      // would count twice.
      write_transformer_end(context, end2, core::str_cat("transformer", number, "-end2"), mrid, 2, terminal2,
                            split ? EndValues{vbase2, 0.0, 0.0, 0.0, 0.0}
                                  : EndValues{vbase2, 0.0, 0.0, at_nominal_step(g_to, step.g) * end2_ratio / z2,
                                              at_nominal_step(b_to, step.b) * end2_ratio / z2});
      if (split) {
        Shunt charging;
        charging.bus = branch.to;
        // Shunt values are stated as power at nominal voltage, not in per unit: b_to = 0.02 on 100
        // MVA becomes 2 MVAr.
        charging.g = g_to * base_mva;
        charging.b = b_to * base_mva;
        charging.in_service = branch.in_service;
        const std::string label = core::str_cat(local_id, "/charging2");
        // The shunt stands where the line's end 2 does.
        std::optional<Terminal> at_end2;
        if (const Terminal* end = find_detailed_terminal(context, k_branch_type, local_id, 2)) {
          // Works on a copy so that the branch's own terminal stays untouched. The shunt has a
          // single terminal, hence number 1, and the component reference and the flows are cleared
          // because they belong to the branch.
          at_end2 = *end;
          at_end2->component = std::nullopt;
          at_end2->terminal = 1;
          at_end2->active_power_mw = std::nullopt;
          at_end2->reactive_power_mvar = std::nullopt;
        }
        // The label adds a suffix to the branch's local id, so the shunt gets an identity of its
        // own that stays the same from one write to the next as long as the local id does.
        KEL_TRY(write_shunt_compensator(context, charging, label, cgmes_object_uuid("line_charging", label),
                                        core::str_cat(name, " charging 2"), at_end2 ? &*at_end2 : nullptr, open));
        if (split_lines++ == 0) first_split = local_id;
      }
      // Only the shift needs a made-up changer, as the ratio is already in rated1. A retained
      // phase changer at either end suppresses it, because its table carries the angle.
      if (branch.shift != 0.0 && phase1 == nullptr && phase2 == nullptr) {
        // The step reactances are on the end's rated voltage, as its x is.
        write_fixed_tap_changer(context, FixedTapChanger{"PhaseTapChangerLinear", cgmes_object_uuid("ptc", mrid),
                                                         core::str_cat("transformer", number, "-shift"), end1, rated1,
                                                         branch.shift, x});
      }
    } else if (class_name == "SeriesCompensator") {
      eq.open_named("SeriesCompensator", mrid, name);
      eq.number("SeriesCompensator.r", line.r);
      eq.number("SeriesCompensator.x", line.x);
      for (const std::string_view key : {"SeriesCompensator.r0", "SeriesCompensator.x0", "SeriesCompensator.varistorPresent",
                                         "SeriesCompensator.varistorRatedCurrent",
                                         "SeriesCompensator.varistorVoltageThreshold"}) {
        // Fields kept from the source are written back as their original text, and those it did
        // not state are left out.
        const auto found = metadata->properties.find(key);
        if (found != metadata->properties.end()) eq.text(key, found->second);
      }
      eq.local_ref("ConductingEquipment.BaseVoltage", context.base_voltage_mrid(vbase));
      eq.local_ref("Equipment.EquipmentContainer", container);
      eq.close("SeriesCompensator");
    } else {
      eq.open_named("ACLineSegment", mrid, name);
      eq.number("ACLineSegment.r", line.r);
      eq.number("ACLineSegment.x", line.x);
      eq.number("ACLineSegment.bch", line.bch);
      if (line.gch != 0.0) eq.number("ACLineSegment.gch", line.gch);
      eq.local_ref("ConductingEquipment.BaseVoltage", context.base_voltage_mrid(vbase));
      eq.local_ref("Equipment.EquipmentContainer", container);
      eq.close("ACLineSegment");
    }
    if (open) {
      write_open_terminal(context, mrid, k_branch_type, local_id, 1, branch.from);
      write_open_terminal(context, mrid, k_branch_type, local_id, 2, branch.to);
    } else {
      write_cgmes_terminal(context, mrid, k_branch_type, local_id, 1, branch.from, branch.in_service);
      write_cgmes_terminal(context, mrid, k_branch_type, local_id, 2, branch.to, branch.in_service);
    }
    if (context.detailed == nullptr && branch.solution) {
      write_sv_power_flow(context, terminal1, branch.solution->pf, branch.solution->qf);
      write_sv_power_flow(context, terminal2, branch.solution->pt, branch.solution->qt);
    }
    context.ssh.open(class_name, mrid, true);
    context.ssh.boolean("Equipment.inService", branch.in_service);
    context.ssh.close(class_name);
    write_sv_status(context, mrid, branch.in_service);
    const double ratings[3] = {branch.rate_a, branch.rate_b, branch.rate_c};
    // A detailed limit group for the branch replaces all three plain ratings. Otherwise they are
    // attached to terminal 1 and converted at the from bus's base voltage, also for a transformer
    // whose rated1 differs from it.
    for (std::size_t k = 0; k < 3 && !has_detailed_limit_group(context, k_branch_type, local_id, std::nullopt); ++k) {
      write_rating_limit(context, k_ratings[k], ratings[k], core::str_cat(mrid, ":", k_ratings[k].name),
                         core::str_cat("rate-", number, "-", k_ratings[k].name), terminal1, vbase);
    }
  }
  // One finding covers all split branches, giving their count and the first one's id.
  if (split_lines > 0) {
    push_coded_note(context.findings, entry(EmitSlot::element_relabeled),
                    core::str_cat(split_lines, " branch(es) charged at their to end written as PowerTransformers: ",
                                  "the from-end charging on end 1, the to-end charging as a LinearShuntCompensator of ",
                                  "one section at the to-end node, first `", first_split, "`"));
  }
  return {};
}

// Turns the pairwise impedances into a star and writes one end per winding on that winding's own
// rated voltage. Tap changers are looked up under k_transformer_3w_type, while the container,
// terminals and limit groups go by k_branch_type; the two must not be mixed up.
CaseResult<void> write_three_winding_transformers(CgmesWriteContext& context) {
  const BalancedNetworkTables& network = *context.network;
  const double base_mva = network.base_mva;
  for (std::size_t i = 0; i < network.transformers_3w.size(); ++i) {
    const Transformer3W& transformer = network.transformers_3w[i];
    const std::string fallback = core::str_cat("transformer3w-", i);
    const std::string local_id = transformer.uid ? *transformer.uid : fallback;
    const std::string mrid = cgmes_uid_mrid("transformer_3w", fallback, transformer.uid);
    const std::string name = transformer.name ? *transformer.name : local_id;
    context.eq.open_named("PowerTransformer", mrid, name);
    context.eq.local_ref("Equipment.EquipmentContainer",
                         equipment_container(context, k_branch_type, local_id, transformer.windings[0].bus));
    context.eq.close("PowerTransformer");
    // A winding out of service while the others carry power: its terminal is written disconnected,
    // as are those at isolated buses.
    const std::optional<std::size_t> open = open_winding(transformer);
    const std::array<bool, 3> cut = context.isolated.open_windings(transformer);
    context.opens_at_isolated(cut[0] || cut[1] || cut[2]);
    const auto& z = transformer.z;
    // The pairs are z[0] for windings 1-2, z[1] for 2-3 and z[2] for 3-1. Reactances of 0.10, 0.08
    // and 0.12 give legs of 0.07, 0.03 and 0.05, and legs 1 and 2 add back to 0.10. A leg may come
    // out negative and is written as it is.
    const double star_r[3] = {(z[0].r + z[2].r - z[1].r) / 2, (z[0].r + z[1].r - z[2].r) / 2, (z[1].r + z[2].r - z[0].r) / 2};
    const double star_x[3] = {(z[0].x + z[2].x - z[1].x) / 2, (z[0].x + z[1].x - z[2].x) / 2, (z[1].x + z[2].x - z[0].x) / 2};
    // k is the winding and end number, counted from 1; array accesses use k - 1.
    for (unsigned k = 1; k <= 3; ++k) {
      const Winding& winding = transformer.windings[k - 1];
      if (const auto& control = winding.control) {
        push_coded_note(
            context.findings, entry(EmitSlot::field_dropped),
            core::str_cat("three winding transformer `", local_id, "` winding ", k, ": automatic transformer control ",
                          token_of(control->mode, k_transformer_control_mode_tokens), " (enabled=",
                          control->enabled ? "true" : "false", ", tap range ", decimal(control->tap_min), " to ",
                          decimal(control->tap_max), ", controlled band ", decimal(control->band_min), " to ",
                          decimal(control->band_max), ", ", control->ntp,
                          " positions) has no CGMES writer mapping and was not emitted"));
      }
      KEL_ASSIGN_OR_RETURN(const std::string end, transformer_end_mrid(context, local_id, mrid, k));
      KEL_ASSIGN_OR_RETURN(const double vbus, lookup_bus_base_kv(context, winding.bus));
      const double rated = winding.nominal_kv > 0.0 ? winding.nominal_kv : vbus;
      const double quotient = rated / vbus;
      // Restates the tap from the bus base to the winding's rated voltage, since ratedU already
      // carries part of the ratio. With 115.5 kV rated on a 110 kV bus the quotient is 1.05: a tap
      // of 1.05 gives tau = 1 and needs no changer, while 1.1025 leaves 1.05.
      const double tau = quotient > 0.0 ? winding.tap / quotient : winding.tap;
      const double impedance_base = rated * rated / base_mva;
      const std::string terminal = equipment_terminal_mrid(context, k_branch_type, local_id, mrid, k);
      const StepDeviations step = current_step_deviations(context, local_id, {k}, k_transformer_3w_type);
      EndValues values{rated, at_nominal_step(star_r[k - 1], step.r) * impedance_base,
                       at_nominal_step(star_x[k - 1], step.x) * impedance_base, std::nullopt, 0.0};
      // The magnetizing admittance sits on winding 1 alone. The other ends state b = 0 and no g,
      // and winding 1 leaves g out too when it is zero.
      if (k == 1) {
        if (transformer.mag_g != 0.0) values.g = at_nominal_step(transformer.mag_g, step.g) / impedance_base;
        values.b = at_nominal_step(transformer.mag_b, step.b) / impedance_base;
      }
      write_transformer_end(context, end, core::str_cat(name, "-end", k), mrid, k, terminal, values);
      // The winding's own tap changers are written with the retained ones; a fixed one stands in
      // only for a winding that has none.
      const TapChanger* retained_ratio =
          find_retained_tap_changer(context, local_id, k, TapChangerKind::ratio, k_transformer_3w_type);
      const TapChanger* retained_phase =
          find_retained_tap_changer(context, local_id, k, TapChangerKind::phase, k_transformer_3w_type);
      const TapChangerStep* ratio_step = retained_ratio != nullptr ? effective_step(*retained_ratio) : nullptr;
      const TapChangerStep* phase_step = retained_phase != nullptr ? effective_step(*retained_phase) : nullptr;
      // Recognizes a table that states the reciprocal ratio: rho 0.8 against tau 1.25 matches
      // because 1 / 0.8 = 1.25. The winding is recorded instead of reported. The test for zero
      // keeps the division valid, and a rho of zero falls through to the finding.
      if (ratio_step != nullptr && std::fabs(ratio_step->rho - tau) > 1e-9 && ratio_step->rho != 0.0 &&
          std::fabs(1.0 / ratio_step->rho - tau) <= 1e-9) {
        context.inverted_ratios.insert(core::str_cat(local_id, ":", k));
      } else if (ratio_step != nullptr && std::fabs(ratio_step->rho - tau) > 1e-9) {
        push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                        core::str_cat("three winding transformer `", local_id, "` winding ", k, ": fixed tap ratio ",
                                      decimal(tau), " differs from the retained tap changer position value ",
                                      decimal(ratio_step->rho), "; the tap changer definition was emitted"));
      }
      if (phase_step != nullptr && std::fabs(phase_step->alpha_degrees - winding.shift) > 1e-9) {
        push_coded_note(context.findings, entry(EmitSlot::value_substituted),
                        core::str_cat("three winding transformer `", local_id, "` winding ", k, ": fixed phase shift ",
                                      decimal(winding.shift), " degrees differs from the retained tap changer position "
                                      "value ", decimal(phase_step->alpha_degrees),
                                      " degrees; the tap changer definition was emitted"));
      }
      // The increment is the deviation of tau from 1 in percent, so tau = 0.975 becomes -2.5. A
      // retained ratio changer suppresses it, or the winding would carry two.
      if (std::fabs(tau - 1.0) > 1e-12 && retained_ratio == nullptr) {
        write_fixed_tap_changer(context, FixedTapChanger{"RatioTapChanger", cgmes_object_uuid("rtc", core::str_cat(mrid, ":", k)),
                                                         core::str_cat(name, "-ratio-", k), end, rated,
                                                         (tau - 1.0) * 100.0, std::nullopt});
      }
      if (std::fabs(winding.shift) > 1e-12 && retained_phase == nullptr) {
        // The step reactances are the end's own, as for a two-winding transformer: a linear phase
        // tap changer without them reads as one that shifts nothing in pypowsybl.
        write_fixed_tap_changer(context, FixedTapChanger{"PhaseTapChangerLinear",
                                                         cgmes_object_uuid("ptc", core::str_cat(mrid, ":", k)),
                                                         core::str_cat(name, "-phase-", k), end, rated, winding.shift,
                                                         values.x});
      }
      // Holds for the one winding that is out by itself or for any cut at an isolated bus. An
      // empty `open` equals no index, so a transformer without an open winding passes on to the
      // ordinary terminal.
      if (open == k - 1 || cut[k - 1]) {
        // A detailed terminal states its own connection; an open winding's is written open at its node.
        write_open_terminal(context, mrid, k_branch_type, local_id, k, winding.bus);
      } else {
        write_cgmes_terminal(context, mrid, k_branch_type, local_id, k, winding.bus, transformer.in_service);
      }
      const double ratings[3] = {winding.rate_a, winding.rate_b, winding.rate_c};
      // Asked per winding, so a detailed group on one winding leaves the plain ratings of the
      // others in place. Currents are converted at the bus's base voltage, not at the winding's
      // rated voltage.
      for (std::size_t r = 0; r < 3 && !has_detailed_limit_group(context, k_branch_type, local_id, k); ++r) {
        write_rating_limit(context, k_ratings[r], ratings[r], core::str_cat(mrid, ":", k, ":", k_ratings[r].name),
                           core::str_cat("rate-3w-", i, "-", k, "-", k_ratings[r].name), terminal, vbus);
      }
    }
    // Service status is stated once for the whole transformer; a single winding that is out shows
    // only in its terminal.
    context.ssh.open("PowerTransformer", mrid, true);
    context.ssh.boolean("Equipment.inService", transformer.in_service);
    context.ssh.close("PowerTransformer");
    write_sv_status(context, mrid, transformer.in_service);
  }
  return {};
}

}  // namespace

// The retained tap changers go last because the two passes before them fill reversed_phase_angles
// and inverted_ratios. The first error stops the sequence, and later passes are not run.
CaseResult<void> write_branches(CgmesWriteContext& context) {
  if (auto written = write_two_winding_branches(context); !written.ok()) return written;
  if (auto written = write_three_winding_transformers(context); !written.ok()) return written;
  return write_retained_tap_changers(context);
}

// Writes the types used by the plain ratings, then those in source_limit_types under their own
// mrids. It has to run after write_branches, which is what fills rating_types; run earlier, it
// would miss the types the limits refer to.
void write_limit_types(CgmesWriteContext& context) {
  const CgmesNamespaces& namespaces = cgmes_namespaces();
  for (const RatingDescriptor* descriptor : context.rating_types) {
    CimDocument& types = context.limit_types;
    types.open_named("OperationalLimitType", cgmes_object_uuid("limittype", descriptor->name), descriptor->name);
    types.resource_ref("OperationalLimitType.direction", namespaces.cim, "OperationalLimitDirectionKind.absoluteValue");
    types.prefixed_resource_ref(namespaces.extension_prefix, "OperationalLimitType.kind",
                                core::str_cat(namespaces.extension, "LimitKind.", descriptor->kind));
    types.boolean("OperationalLimitType.isInfiniteDuration", descriptor->infinite);
    // A duration is stated only for a finite type: 1200 and 60 for the two temporary ratings, none
    // for the permanent one.
    if (!descriptor->infinite) {
      types.integer("OperationalLimitType.acceptableDuration", static_cast<std::int64_t>(descriptor->duration));
    }
    types.close("OperationalLimitType");
  }
  for (const auto& [mrid, kind, duration, infinite] : context.source_limit_types) {
    CimDocument& types = context.limit_types;
    // The name follows the infinite flag alone, so several source types can share it; the mrid is
    // what tells them apart.
    types.open_named("OperationalLimitType", mrid, infinite ? "PATL" : "TATL");
    types.resource_ref("OperationalLimitType.direction", namespaces.cim, "OperationalLimitDirectionKind.absoluteValue");
    types.prefixed_resource_ref(namespaces.extension_prefix, "OperationalLimitType.kind",
                                core::str_cat(namespaces.extension, "LimitKind.", kind));
    types.boolean("OperationalLimitType.isInfiniteDuration", infinite);
    if (!infinite) types.integer("OperationalLimitType.acceptableDuration", static_cast<std::int64_t>(duration));
    types.close("OperationalLimitType");
  }
}

}  // namespace kelvane::tx::cgmes_write
