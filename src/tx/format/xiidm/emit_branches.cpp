// Branches of the XIIDM writer: their ratings and limit groups, lines, and two- and three-winding
// transformers with their tap changers.
#include <algorithm>

#include "tx/format/xiidm/emit_elements.h"
#include "tx/network/star_expansion.h"

namespace kelvane::tx::xiidm_emit {

// Builds the solved-flow attributes that write_line and write_two_winding_transformer splice into
// their open start tag: pf and qf become side 1, pt and qt side 2. The text stays empty when the
// index suppresses flows for this id or the branch has no solution, so callers can append it
// unconditionally.
std::string Emitter::flows(const ComponentId& id, const Branch& branch) {
  std::string text;
  if (index_.flow_suppressed(id) || !branch.solution) return text;
  put_optional_number(text, "p1", branch.solution->pf, state_);
  put_optional_number(text, "q1", branch.solution->qf, state_);
  put_optional_number(text, "p2", branch.solution->pt, state_);
  put_optional_number(text, "q2", branch.solution->qt, state_);
  return text;
}

// Decides whether a branch without stored groups gets generated ones. selected_groups and
// branch_limit_groups both ask it, so an id is selected exactly when its group is written. The
// presence of current_ratings is enough, whatever its values, and so is one rating set.
bool Emitter::has_ratings(const Branch& branch) {
  return nonzero(branch.rate_a) || nonzero(branch.rate_b) || nonzero(branch.rate_c) || branch.current_ratings ||
         !branch.rating_sets.empty();
}

// Builds the attributes naming the limit groups in force on each side. Stored groups take
// precedence over ratings: a side whose stored groups are all unselected gets no attribute,
// because the fallback to the generated group applies only when the index returns no list at all.
std::string Emitter::selected_groups(const ComponentId& id, const Branch& branch) {
  std::string text;
  const auto* groups = index_.limit_groups_of(id);
  for (std::uint8_t side = 1; side <= 2; ++side) {
    std::vector<std::string_view> ids;
    if (groups != nullptr) {
      for (const OperationalLimitGroup* group : *groups) {
        if (group->terminal == side && group->selected) ids.push_back(group->id);
      }
    }
    if (!ids.empty()) {
      put_text(text, core::str_cat("selectedOperationalLimitsGroupIds", static_cast<int>(side)), join_quoted_id_list(ids), state_);
    } else if (groups == nullptr && has_ratings(branch)) {
      // This id must stay equal to the one generated_limit_groups writes, or the attribute would
      // point at a group the document does not hold.
      text += core::str_cat(" selectedOperationalLimitsGroupIds", static_cast<int>(side), "=\"kelvane\"");
    }
  }
  return text;
}

// Writes one limit set of a stored group as an element with its temporary limits nested inside.
// The permanent limit is checked before anything is appended, so a refused set leaves no
// half-written element and is counted under its owner instead.
void Emitter::limit_set(std::string_view element, const LimitSet& set, int blanks, std::string_view owner) {
  // IIDM requires the permanent limit of a limit set: a set without one is left out.
  if (!set.permanent_limit || std::isnan(*set.permanent_limit)) {
    w_.drop_field(core::str_cat(element, " without a permanent limit"), owner);
    return;
  }
  // Every piece is appended whole, so the lines go straight into the text.
  indent(out_, blanks);
  out_ += "<iidm:";
  out_ += element;
  if (set.permanent_limit_name) put_text(out_, "permanentLimitName", *set.permanent_limit_name, state_);
  if (set.permanent_limit) put_optional_number(out_, "permanentLimit", *set.permanent_limit, state_);
  out_ += ">\n";
  for (const TemporaryLimit& limit : set.temporary_limits) {
    indent(out_, blanks + 2);
    out_ += "<iidm:temporaryLimit";
    put_text(out_, "name", limit.name, state_);
    // 2147483647 is the largest 32-bit signed integer and is read as "no duration stated": 60 is
    // written as acceptableDuration="60", 2147483647 is omitted silently, and 2147483648 is
    // omitted with a note. The temporary limit itself is written in all three cases.
    if (limit.acceptable_duration_seconds < 2147483647u) {
      out_ += " acceptableDuration=\"";
      out_ += std::to_string(limit.acceptable_duration_seconds);
      out_ += '"';
    } else if (limit.acceptable_duration_seconds > 2147483647u) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("temporary limit `", limit.name, "` duration exceeds the XIIDM xs:int range"));
    }
    // The largest double marks a temporary limit without a value, so the attribute is left out
    // instead of printing that number.
    if (limit.value != std::numeric_limits<double>::max()) put_optional_number(out_, "value", limit.value, state_);
    if (limit.fictitious) out_ += " fictitious=\"true\"";
    out_ += "/>\n";
  }
  indent(out_, blanks);
  out_ += "</iidm:";
  out_ += element;
  out_ += ">\n";
}

// Turns up to three plain ratings into one limits element: the first is the permanent limit, b
// becomes a 1200 second limit and c a 60 second one. With 100, 120 and 0 the element holds
// permanentLimit 100 and the single temporary limit rate_b at 120. If all three are zero nothing
// is written or counted.
void Emitter::rating_limits(std::string_view element, double permanent, double b, double c, std::string_view owner) {
  if (!nonzero(permanent) && !nonzero(b) && !nonzero(c)) return;
  // IIDM requires the permanent limit: emergency ratings without a normal one are left out.
  if (!nonzero(permanent)) {
    // An empty owner tells this method that the same ratings were already counted, so the loss is
    // skipped silently.
    if (!owner.empty()) w_.drop_field(core::str_cat("emergency ratings without rate_a (", element, ")"), owner);
    return;
  }
  // Every piece is appended whole, so the lines go straight into the text.
  out_ += "        <iidm:";
  out_ += element;
  put_optional_number(out_, "permanentLimit", permanent, state_);
  out_ += ">\n";
  if (nonzero(b)) {
    out_ += "          <iidm:temporaryLimit name=\"rate_b\" acceptableDuration=\"1200\"";
    put_optional_number(out_, "value", b, state_);
    out_ += "/>\n";
  }
  if (nonzero(c)) {
    out_ += "          <iidm:temporaryLimit name=\"rate_c\" acceptableDuration=\"60\"";
    put_optional_number(out_, "value", c, state_);
    out_ += "/>\n";
  }
  out_ += "        </iidm:";
  out_ += element;
  out_ += ">\n";
}

// Writes the limit groups of a line or two-winding transformer after its start tag. It has to
// choose between stored and generated groups by the same tests as selected_groups, whose
// attributes are already in that tag.
void Emitter::branch_limit_groups(const ComponentId& id, const Branch& branch) {
  if (const auto* groups = index_.limit_groups_of(id)) {
    stored_limit_groups(*groups);
    return;
  }
  if (!has_ratings(branch)) return;
  generated_limit_groups(id, branch);
}

// Writes stored groups in list order, for two- and three-winding equipment alike: the digit in the
// element name comes from each group's terminal. Groups that are not selected are written too,
// since selection is stated only in the equipment's start tag.
void Emitter::stored_limit_groups(const std::vector<const OperationalLimitGroup*>& groups) {
  {
    for (const OperationalLimitGroup* group : groups) {
      const int side = group->terminal;
      out_ += "      <iidm:operationalLimitsGroup";
      out_ += std::to_string(side);
      put_text(out_, "id", group->id, state_);
      out_ += ">\n";
      write_properties(group->properties, 8, state_);
      if (group->active_power_limits) limit_set("activePowerLimits", *group->active_power_limits, 8, group->equipment.local_id());
      if (group->apparent_power_limits) limit_set("apparentPowerLimits", *group->apparent_power_limits, 8, group->equipment.local_id());
      if (group->current_limits) limit_set("currentLimits", *group->current_limits, 8, group->equipment.local_id());
      out_ += "      </iidm:operationalLimitsGroup";
      out_ += std::to_string(side);
      out_ += ">\n";
    }
  }
}

// Makes limit groups out of a branch's ratings. The "kelvane" group is opened on both sides even
// when rating_limits adds nothing to it, for example when the branch has only rating sets, because
// selected_groups has already named it for both sides.
void Emitter::generated_limit_groups(const ComponentId& id, const Branch& branch) {
  for (int side = 1; side <= 2; ++side) {
    out_ += side == 1 ? "      <iidm:operationalLimitsGroup1 id=\"kelvane\">\n" : "      <iidm:operationalLimitsGroup2 id=\"kelvane\">\n";
    // Each side states the same ratings: the ones left out are counted on side 1.
    const std::string_view owner = side == 1 ? std::string_view{id.local_id()} : std::string_view{};
    rating_limits("apparentPowerLimits", branch.rate_a, branch.rate_b, branch.rate_c, owner);
    if (branch.current_ratings) {
      rating_limits("currentLimits", branch.current_ratings->c_rating_a, branch.current_ratings->c_rating_b,
                    branch.current_ratings->c_rating_c, owner);
    }
    out_ += side == 1 ? "      </iidm:operationalLimitsGroup1>\n" : "      </iidm:operationalLimitsGroup2>\n";
    // Named rating sets are written once, under side 1, with ids counted from 1: two sets give
    // "rating-set-1" and "rating-set-2". They are extra groups that selected_groups does not
    // select.
    if (side != 1) continue;
    for (std::size_t k = 0; k < branch.rating_sets.size(); ++k) {
      const BranchRatingSet& set = branch.rating_sets[k];
      out_ += core::str_cat("      <iidm:operationalLimitsGroup1 id=\"rating-set-", k + 1, "\">\n");
      std::string line = begin_tag("        <iidm:apparentPowerLimits");
      put_required_number(line, "permanentLimit", set.rate_mva, id.local_id(), state_);
      put_text(line, "permanentLimitName", set.name, state_);
      out_ += line + "/>\n      </iidm:operationalLimitsGroup1>\n";
    }
  }
}

// Accounts for branch data that has no place in the element just written. Bounds of -360 and 360
// or wider count as no bounds, so angmin -30 is counted while angmin -360 is not.
void Emitter::report_dropped_branch_data(const std::string& uid, const Branch& branch) {
  if (branch.angmin > -360 || branch.angmax < 360) w_.drop_field("angle bounds of branches", uid);
  if (branch.control) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                   core::str_cat("transformer `", uid, "` ", control_mode_text(branch.control->mode),
                                 " data has no XIIDM transformer field"));
  }
}

// Writes the branches that belong outside substations. Calculation branches standing for tie lines
// or boundary lines are skipped without a count, as they are not network lines of their own. The
// check for a missing identity comes before the filter, so such branches are counted whatever the
// filter accepts.
void Emitter::lines() {
  for (const Branch& branch : index_.network().branches) {
    const OptionalComponentId found = identity_of("branch", branch.uid);
    if (found && (index_.tie_line_calculation_branch(*found) || index_.boundary_line_branch(*found))) continue;
    if (!found) {
      ++w_.records_dropped["branch"];
      continue;
    }
    const ComponentId& id = *found;
    if (!filter_.accepts(id)) continue;
    // A branch counts as a transformer when its tap or its phase shift is set, so a tap of 0 with
    // no shift means a plain line.
    const bool transformer = nonzero(branch.tap) || nonzero(branch.shift);
    // A transformer the index has placed in a substation is not a line and is passed over here.
    // One that is not placed is still written, as a line with a note, so that its connection is
    // not lost; its tap and shift do not enter the line's values.
    if (transformer && index_.transformer_placed(id)) continue;
    if (transformer) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::element_relabeled),
                     core::str_cat("transformer `", id.local_id(), "` is not contained by one substation and was emitted as a line"));
    }
    write_line(id, branch);
  }
}

// Converts a per-unit branch to ohms and siemens and writes it as a line. IIDM lines have no
// ratio, so where the two buses have different base voltages the mismatch is carried by the shunt
// terms g1, b1, g2 and b2.
void Emitter::write_line(const ComponentId& id, const Branch& branch) {
  const Bus* from = index_.bus(branch.from);
  const Bus* to = index_.bus(branch.to);
  const double s = index_.network().base_mva;
  // A bus that cannot be found counts as 1 kV, which keeps the divisions below defined.
  const double v1 = from ? from->base_kv : 1.0;
  const double v2 = to ? to->base_kv : 1.0;
  // The impedance base is v1 * v2 / s. With both buses at 100 kV and a base of 100 MVA it is 100
  // ohms, so a per-unit r of 0.01 becomes 1 ohm.
  const double r = branch.r * v1 * v2 / s;
  const double x = branch.x * v1 * v2 / s;
  const double d = r * r + x * x;
  // g and b are the series admittance 1 / (r + jx) in siemens. A branch with zero impedance would
  // divide by zero, so its admittance is taken as 0 and the base voltage corrections below vanish.
  const double g = d == 0.0 ? 0.0 : r / d;
  const double b = d == 0.0 ? 0.0 : -x / d;
  // Without explicit charging, the total b is split evenly: 0.04 gives 0.02 at each end. A
  // charging record replaces all four values, not just the ones that differ.
  double g_fr = 0, b_fr = branch.b / 2, g_to = 0, b_to = branch.b / 2;
  if (branch.charging) {
    g_fr = branch.charging->g_fr;
    b_fr = branch.charging->b_fr;
    g_to = branch.charging->g_to;
    b_to = branch.charging->b_to;
  }
  // The second term moves the base mismatch into the shunt. With v1 = 400 and v2 = 380 it
  // subtracts 0.05 of the series admittance at side 1, while at side 2 the factor 1 - 400/380 is
  // negative and adds about 0.053 of it. With equal bases both corrections are 0 and only the
  // converted charging remains.
  const double g1 = g_fr * s / (v1 * v1) - (1 - v2 / v1) * g;
  const double b1 = b_fr * s / (v1 * v1) - (1 - v2 / v1) * b;
  const double g2 = g_to * s / (v2 * v2) - (1 - v1 / v2) * g;
  const double b2 = b_to * s / (v2 * v2) - (1 - v1 / v2) * b;
  const ComponentMetadata* metadata = index_.metadata_of(id);
  std::string tag = begin_tag("  <iidm:line");
  put_text(tag, "id", id.local_id(), state_);
  tag += identifiable_attributes_or_name(metadata, branch.name, state_);
  put_required_number(tag, "r", r, id.local_id(), state_);
  put_required_number(tag, "x", x, id.local_id(), state_);
  put_required_number(tag, "g1", g1, id.local_id(), state_);
  put_required_number(tag, "b1", b1, id.local_id(), state_);
  put_required_number(tag, "g2", g2, id.local_id(), state_);
  put_required_number(tag, "b2", b2, id.local_id(), state_);
  append_connection(tag, id, 1, true);
  append_connection(tag, id, 2, true);
  tag += flows(id, branch);
  tag += selected_groups(id, branch);
  tag += ">\n";
  // The start tag must reach the output before the next calls, because the limit group methods
  // append their child elements directly to out_.
  out_ += tag;
  write_aliases_and_properties(metadata, 6, state_);
  branch_limit_groups(id, branch);
  out_ += "  </iidm:line>\n";
  report_dropped_branch_data(std::string(id.local_id()), branch);
  note_service(id, branch.in_service, 2);
}

namespace {

// The sense a phase tap changer's angles are stated in: IIDM's alpha is the negated phase shift,
// and a table whose current angle is the shift itself (as a CGMES read states it) is written
// negated. -1 for such a table, else 1.
double alpha_sense(const TapChanger& changer, double shift) {
  // The sense can be judged only for a phase changer with a current position and a shift to
  // compare against; in the other cases the angles are kept as stored.
  if (changer.kind != TapChangerKind::phase || !changer.tap_position || !nonzero(shift)) return 1.0;
  for (const TapChangerStep& step : changer.steps) {
    if (step.position != *changer.tap_position) continue;
    // The current step decides for the whole table. With a shift of 5, a current alpha of 5 gives
    // -1 and an alpha of -5 gives 1. The second test keeps the sign when the angle matches both
    // ways, as with values close to zero, and an angle matching neither is kept as well.
    return std::fabs(step.alpha_degrees - shift) <= 1e-9 && std::fabs(step.alpha_degrees + shift) > 1e-9 ? -1.0 : 1.0;
  }
  return 1.0;
}

// A CGMES ratio tap changer states each step's ratio on its end's side: the end's rated voltage
// times the ratio is its winding voltage, so IIDM's rho, the ratio seen from the other side, is its
// inverse. A record holding a step voltage increment (a CGMES RatioTapChanger quantity IIDM has no
// place for) was read so.
bool held_as_end_ratio(const TapChanger& changer) {
  return changer.kind == TapChangerKind::ratio && changer.voltage_step_increment_percent.has_value();
}

// Whether a three-winding transformer's winding holds its ratio tap changer's steps as the end's
// ratio rather than IIDM's leg rho. IIDM's leg ratio is V_star / V_bus = rho ratedU0 / ratedU_k, so
// a winding whose per-unit tap at its bus is `tap` (rated over bus kV being `m`) has rho = m / tap at
// the current step, and an end ratio of tap / m. The current step of a winding's only changer tells
// when it is not 1; else the record's origin does.
bool winding_ratio_inverted(const std::vector<const TapChanger*>& changers, double m, double tap) {
  // Only the first ratio changer of the winding is examined; a winding with phase changers alone
  // is never inverted.
  const auto ratio = std::find_if(changers.begin(), changers.end(),
                                  [](const TapChanger* changer) { return changer->kind == TapChangerKind::ratio; });
  if (ratio == changers.end()) return false;
  const TapChanger& changer = **ratio;
  if (changers.size() == 1 && changer.tap_position && m > 0.0 && tap != 0.0) {
    for (const TapChangerStep& step : changer.steps) {
      // A step with rho 0 is passed over because its inverse is needed just below.
      if (step.position != *changer.tap_position || step.rho == 0.0) continue;
      // With m = 1 and tap = 0.95 the expected rho is about 1.0526. A stored 1.0526 is already
      // IIDM's rho and gives false; a stored 0.95 has 1.0526 as its inverse and gives true.
      const double expected = m / tap;
      const bool as_rho = std::fabs(step.rho - expected) <= 1e-9;
      const bool as_end_ratio = std::fabs(1.0 / step.rho - expected) <= 1e-9;
      // When both readings fit, as at rho 1, or neither does, the step proves nothing and the
      // decision falls to how the record was read.
      if (as_rho != as_end_ratio) return as_end_ratio;
      break;
    }
  }
  return held_as_end_ratio(changer);
}

}  // namespace

// Writes one stored tap changer with all its steps. The suffix is empty for two-winding
// transformers and the winding digit for three-winding ones. The shift is used only to settle the
// sign of phase angles, and inverted tells whether the stored rho values must be turned over.
void Emitter::tap_changer(const TapChanger& changer, const ComponentId& transformer, std::string_view suffix,
                          double shift, bool inverted) {
  const double sense = alpha_sense(changer, shift);
  const bool phase = changer.kind == TapChangerKind::phase;
  const std::string_view base = phase ? "phaseTapChanger" : "ratioTapChanger";
  const std::string name = core::str_cat(base, suffix);
  // This test precedes all output, so a changer without steps leaves a note and no empty element.
  if (changer.steps.empty()) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::record_dropped),
                   core::str_cat("transformer `", transformer.local_id(), "` tap changer on winding ",
                                 static_cast<int>(changer.winding), " has no steps"));
    return;
  }
  // A mode is accepted only for the matching kind of changer. A phase changer in voltage mode
  // therefore gets a note here and the current limiter default below, while a ratio changer with
  // an unsuitable mode is written without a regulationMode.
  std::optional<std::string_view> mode;
  if (changer.regulation_mode) {
    const TapRegulationMode m = *changer.regulation_mode;
    if (phase && m == TapRegulationMode::active_power) mode = "ACTIVE_POWER_CONTROL";
    if (phase && m == TapRegulationMode::current) mode = "CURRENT_LIMITER";
    if (!phase && m == TapRegulationMode::voltage) mode = "VOLTAGE";
    if (!phase && m == TapRegulationMode::reactive_power) mode = "REACTIVE_POWER";
    if (!mode) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("transformer `", transformer.local_id(),
                                   "` tap changer regulation mode is not representable by XIIDM ", base));
    }
  }
  // A phase tap changer states its regulation mode in every document; one that states none (or none
  // XIIDM has) regulates nothing, which XIIDM spells as a current limiter that does not regulate.
  bool regulating = changer.regulating;
  if (phase && !mode) {
    mode = "CURRENT_LIMITER";
    regulating = false;
    ++w_.values_defaulted["phase tap changer regulationMode written as `CURRENT_LIMITER`, not regulating,"];
  }
  std::string tag = begin_tag("      <iidm:", name);
  if (changer.tap_position) tag += core::str_cat(" tapPosition=\"", *changer.tap_position, "\"");
  if (changer.solved_tap_position) tag += core::str_cat(" solvedTapPosition=\"", *changer.solved_tap_position, "\"");
  tag += core::str_cat(" lowTapPosition=\"", changer.low_tap_position, "\" loadTapChangingCapabilities=\"",
                       changer.load_tap_changing_capabilities, "\" regulating=\"", regulating, "\"");
  if (mode) tag += core::str_cat(" regulationMode=\"", *mode, "\"");
  if (changer.regulation_value) put_optional_number(tag, "regulationValue", *changer.regulation_value, state_);
  if (changer.target_deadband) put_optional_number(tag, "targetDeadband", *changer.target_deadband, state_);
  // The start tag is closed first because the regulated terminal and the steps are child elements.
  out_ += tag + ">\n";
  if (changer.regulation_terminal) {
    regulating_reference("terminalRef", *changer.regulation_terminal,
                         TerminalReference{changer.transformer, changer.winding});
  }
  // A written step carries no position: a reader counts from lowTapPosition, so the order is what
  // states it. Steps stored as 1, -1, 0 with a low position of -1 are written as -1, 0, 1. Sorting
  // pointers leaves the network's record untouched, and the stable sort keeps steps of equal
  // position in stored order.
  std::vector<const TapChangerStep*> steps;
  for (const TapChangerStep& step : changer.steps) steps.push_back(&step);
  std::stable_sort(steps.begin(), steps.end(),
                   [](const TapChangerStep* a, const TapChangerStep* b) { return a->position < b->position; });
  for (const TapChangerStep* step : steps) {
    std::string line = begin_tag("        <iidm:step");
    // An end ratio of 0.95 is written as about 1.0526. A rho of 0 has no inverse and is passed on
    // as it is.
    const double rho = inverted && step->rho != 0.0 ? 1.0 / step->rho : step->rho;
    put_required_number(line, "rho", rho, transformer.local_id(), state_);
    if (phase) put_required_number(line, "alpha", sense * step->alpha_degrees, transformer.local_id(), state_);
    put_required_number(line, "r", step->resistance_deviation_percent, transformer.local_id(), state_);
    put_required_number(line, "x", step->reactance_deviation_percent, transformer.local_id(), state_);
    put_required_number(line, "g", step->conductance_deviation_percent, transformer.local_id(), state_);
    put_required_number(line, "b", step->susceptance_deviation_percent, transformer.local_id(), state_);
    out_ += line + "/>\n";
  }
  close(6, name);
}

// Writes a transformer inside its substation. The branch holds its values at the current tap,
// while IIDM holds base values that the current step then modifies, so the step effects are
// divided out first. Ohms and siemens are referred to side 2.
void Emitter::write_two_winding_transformer(const Branch& branch) {
  const OptionalComponentId found = identity_of("branch", branch.uid);
  if (!found || !filter_.accepts(*found)) return;
  const ComponentId& id = *found;
  const Bus* from = index_.bus(branch.from);
  const Bus* to = index_.bus(branch.to);
  const double v1 = from ? from->base_kv : 1.0;
  const double v2 = to ? to->base_kv : 1.0;
  // Only changers on winding 1 take part in the calculation and are written; those on winding 2
  // are counted as dropped near the end.
  const std::vector<const TapChanger*> changers = index_.tap_changers_of(id, 1);
  // These products gather the current steps of all winding 1 changers. A changer without a tap
  // position, or whose position matches no step, leaves them unchanged.
  double rho = 1, kr = 1, kx = 1, kg = 1, kb = 1;
  bool has_phase = false;
  for (const TapChanger* changer : changers) {
    has_phase = has_phase || changer->kind == TapChangerKind::phase;
    if (!changer->tap_position) continue;
    for (const TapChangerStep& step : changer->steps) {
      if (step.position != *changer->tap_position) continue;
      // The ratio is inverted under the same test that is passed to tap_changer below. The two
      // must agree, or ratedU1 would be corrected with a different rho from the one the document
      // states.
      rho *= held_as_end_ratio(*changer) && step.rho != 0.0 ? 1.0 / step.rho : step.rho;
      // Deviations are percentages: a current step with +10 gives a factor of 1.1, and the written
      // r is the branch's r divided by 1.1, so a reader applying the step gets the branch's value
      // back.
      kr *= 1 + step.resistance_deviation_percent / 100;
      kx *= 1 + step.reactance_deviation_percent / 100;
      kg *= 1 + step.conductance_deviation_percent / 100;
      kb *= 1 + step.susceptance_deviation_percent / 100;
      break;
    }
  }
  // A deviation of -100 percent makes the factor 0. The value is then written undivided, which
  // avoids an infinite result.
  const auto divide = [](double value, double factor) {
    return std::fabs(factor) <= k_machine_epsilon ? value : value / factor;
  };
  // Side 2 sets the impedance base: 100 kV and 100 MVA give 100 ohms, so a per-unit x of 0.1
  // becomes 10 ohms. Admittances are divided by the same base.
  const double zb = v2 * v2 / index_.network().base_mva;
  // The element has a single shunt admittance, filled from the from side: half of b, or the
  // from-side charging where it is recorded. The to-side part is counted as dropped when it is not
  // zero.
  double gs = 0, bs = branch.b * 0.5;
  if (branch.charging) {
    gs = branch.charging->g_fr;
    bs = branch.charging->b_fr;
    if (nonzero(branch.charging->g_to) || nonzero(branch.charging->b_to)) {
      ++w_.fields_dropped["to-side charging of two-winding transformers"];
    }
  } else if (nonzero(branch.b)) {
    ++w_.fields_dropped["to-side half of the charging `b` of two-winding transformers"];
  }
  // A tap of 0 means nominal ratio, so it must not reach ratedU1 as a factor.
  const double t = branch.tap == 0.0 ? 1.0 : branch.tap;
  const ComponentMetadata* metadata = index_.metadata_of(id);
  std::string tag = begin_tag("    <iidm:twoWindingsTransformer");
  put_text(tag, "id", id.local_id(), state_);
  tag += identifiable_attributes_or_name(metadata, branch.name, state_);
  put_required_number(tag, "r", divide(branch.r * zb, kr), id.local_id(), state_);
  put_required_number(tag, "x", divide(branch.x * zb, kx), id.local_id(), state_);
  put_required_number(tag, "g", divide(gs / zb, kg), id.local_id(), state_);
  put_required_number(tag, "b", divide(bs / zb, kb), id.local_id(), state_);
  // IIDM's ratio is rho * ratedU2 / ratedU1, so multiplying by rho here cancels the current step.
  // With v1 = 225, tap 1.05 and a current rho of 1/1.05, ratedU1 comes out as 225 and the
  // effective ratio still matches the tap.
  put_required_number(tag, "ratedU1", rho * t * v1, id.local_id(), state_);
  put_required_number(tag, "ratedU2", v2, id.local_id(), state_);
  append_connection(tag, id, 1, true);
  append_connection(tag, id, 2, true);
  tag += flows(id, branch);
  tag += selected_groups(id, branch);
  out_ += tag + ">\n";
  write_aliases_and_properties(metadata, 6, state_);
  for (const TapChanger* changer : changers) tap_changer(*changer, id, {}, branch.shift, held_as_end_ratio(*changer));
  // A shift with no phase changer recorded would be lost, so a fixed one-step changer carries it.
  // IIDM's alpha has the opposite sign: a shift of 30 is written as alpha -30.
  if (nonzero(branch.shift) && !has_phase) {
    out_ += "      <iidm:phaseTapChanger tapPosition=\"0\" lowTapPosition=\"0\" loadTapChangingCapabilities=\"false\" "
            "regulationMode=\"CURRENT_LIMITER\" regulating=\"false\">\n";
    std::string line = begin_tag("        <iidm:step rho=\"1\"");
    put_required_number(line, "alpha", -branch.shift, id.local_id(), state_);
    out_ += line + "/>\n      </iidm:phaseTapChanger>\n";
  }
  if (!index_.tap_changers_of(id, 2).empty()) ++w_.fields_dropped["tap changers on winding 2 of two-winding transformers"];
  branch_limit_groups(id, branch);
  out_ += "    </iidm:twoWindingsTransformer>\n";
  report_dropped_branch_data(std::string(id.local_id()), branch);
  note_service(id, branch.in_service, 2);
}

// Writes a three-winding transformer as a star of three legs around a fictitious point at voltage
// U0. Leg impedances are derived from the pairwise ones and freed of the current tap deviations,
// and each leg then gets its connection, tap changers and limits.
void Emitter::write_three_winding_transformer(const Transformer3W& transformer) {
  const OptionalComponentId found = identity_of("transformer_3w", transformer.uid);
  if (!found || !filter_.accepts(*found)) return;
  const ComponentId& id = *found;
  const std::string_view uid = id.local_id();
  // Records the transformer as written. uncontained_three_winding_transformers reads this set and
  // must run after the substations are written, or it would report transformers that do have a
  // place.
  placed_3w_.insert(component_key(id));
  double bus_kv[3];
  for (int n = 0; n < 3; ++n) {
    const Bus* bus = index_.bus(transformer.windings[n].bus);
    bus_kv[n] = bus ? bus->base_kv : 1.0;
  }
  double u0 = 0;
  if (const auto extra = transformer.extras.find("xiidm_rated_u0"); extra && extra->is_number()) {
    u0 = extra->as_number().as_double();
  }
  // The fallback order is the recorded U0, the nominal voltage of winding 1, then the base voltage
  // of its bus. Writing the test as a negated comparison also catches NaN.
  if (!(u0 > 0)) u0 = transformer.windings[0].nominal_kv > 0 ? transformer.windings[0].nominal_kv : bus_kv[0];
  std::vector<const TapChanger*> changers[3];
  // Conductance and susceptance factors exist only for leg 1, because the magnetizing admittance
  // is written there alone. Such deviations on the other windings have nothing to act on and are
  // counted.
  double kr[3] = {1, 1, 1}, kx[3] = {1, 1, 1}, kg1 = 1, kb1 = 1;
  for (int n = 0; n < 3; ++n) {
    changers[n] = index_.tap_changers_of(id, static_cast<std::uint8_t>(n + 1));
    for (const TapChanger* changer : changers[n]) {
      if (!changer->tap_position) continue;
      for (const TapChangerStep& step : changer->steps) {
        if (step.position != *changer->tap_position) continue;
        kr[n] *= 1 + step.resistance_deviation_percent / 100;
        kx[n] *= 1 + step.reactance_deviation_percent / 100;
        if (n == 0) {
          kg1 *= 1 + step.conductance_deviation_percent / 100;
          kb1 *= 1 + step.susceptance_deviation_percent / 100;
        } else if (nonzero(step.conductance_deviation_percent) || nonzero(step.susceptance_deviation_percent)) {
          ++w_.fields_dropped["conductance and susceptance deviations of tap changers on windings 2 and 3"];
        }
        break;
      }
    }
  }
  const auto divide = [](double value, double factor) {
    return std::fabs(factor) <= k_machine_epsilon ? value : value / factor;
  };
  const double base = index_.network().base_mva;
  // All three legs use the base of U0, whatever their own rated voltages: U0 = 400 kV with 100 MVA
  // gives 1600 ohms per unit.
  const double zb = u0 * u0 / base;
  const Impedance& z12 = transformer.z[0];
  const Impedance& z23 = transformer.z[1];
  const Impedance& z31 = transformer.z[2];
  for (const Impedance& z : transformer.z) {
    // A base of 0 counts as unstated; one different from the network's has no field in the
    // document and is counted.
    if (nonzero(z.base_mva) && !(z.base_mva == base)) ++w_.fields_dropped["impedance base MVA of three-winding transformers"];
  }
  // Pairwise impedances become star legs: each leg is half the sum of the two pairs it belongs to
  // minus the third. With z12 = 0.10, z23 = 0.12 and z31 = 0.14 the legs are 0.06, 0.04 and 0.08,
  // and legs 1 and 2 add up to z12 again. A leg can come out negative, which is normal for this
  // conversion.
  const double r[3] = {(z12.r + z31.r - z23.r) * 0.5, (z12.r + z23.r - z31.r) * 0.5, (z23.r + z31.r - z12.r) * 0.5};
  const double x[3] = {(z12.x + z31.x - z23.x) * 0.5, (z12.x + z23.x - z31.x) * 0.5, (z23.x + z31.x - z12.x) * 0.5};
  double rated[3];
  for (int n = 0; n < 3; ++n) {
    rated[n] = transformer.windings[n].nominal_kv > 0 ? transformer.windings[n].nominal_kv : bus_kv[n];
  }
  std::string tag = begin_tag("    <iidm:threeWindingsTransformer");
  put_text(tag, "id", uid, state_);
  if (transformer.name) put_text(tag, "name", *transformer.name, state_);
  if (index_.metadata_of(id) != nullptr) ++w_.fields_dropped["component metadata of three-winding transformers"];
  put_required_number(tag, "ratedU0", u0, uid, state_);
  for (int n = 0; n < 3; ++n) {
    const std::string digit(1, static_cast<char>('1' + n));
    put_required_number(tag, "r" + digit, divide(r[n] * zb, kr[n]), uid, state_);
    put_required_number(tag, "x" + digit, divide(x[n] * zb, kx[n]), uid, state_);
    if (n == 0) {
      put_required_number(tag, "g1", divide(transformer.mag_g / zb, kg1), uid, state_);
      put_required_number(tag, "b1", divide(transformer.mag_b / zb, kb1), uid, state_);
    } else {
      tag += core::str_cat(" g", digit, "=\"0\" b", digit, "=\"0\"");
    }
    put_required_number(tag, "ratedU" + digit, rated[n], uid, state_);
  }
  // A winding out of service while the others carry power: its terminal is written disconnected. A
  // node-breaker terminal connects through the level's switches, which the writer does not open.
  const std::optional<std::size_t> open = transformer.in_service ? open_winding(transformer) : std::nullopt;
  // Terminals count from 1 and the open winding from 0, hence n - 1. With no open winding the
  // comparison is false for all three.
  for (std::uint8_t n = 1; n <= 3; ++n) append_connection(tag, id, n, true, true, open == n - 1);
  if (open) {
    const Terminal* terminal = index_.terminal_of(id, static_cast<std::uint8_t>(*open + 1));
    // Counts the open windings whose disconnection could not be stated, keeping the first uid.
    // They are reported together in one note by uncontained_three_winding_transformers.
    if (terminal != nullptr && terminal->connected && terminal->node) {
      if (open_windings_dropped_++ == 0) first_open_winding_dropped_ = uid;
    }
  }
  const auto* groups = index_.limit_groups_of(id);
  for (int n = 0; n < 3; ++n) {
    const Winding& winding = transformer.windings[n];
    std::vector<std::string_view> ids;
    if (groups != nullptr) {
      for (const OperationalLimitGroup* group : *groups) {
        if (group->terminal == n + 1 && group->selected) ids.push_back(group->id);
      }
    }
    if (!ids.empty()) {
      put_text(tag, core::str_cat("selectedOperationalLimitsGroupIds", n + 1), join_quoted_id_list(ids), state_);
    } else if (groups == nullptr && (nonzero(winding.rate_a) || nonzero(winding.rate_b) || nonzero(winding.rate_c))) {
      tag += core::str_cat(" selectedOperationalLimitsGroupIds", n + 1, "=\"kelvane\"");
    }
  }
  out_ += tag + ">\n";
  for (int n = 0; n < 3; ++n) {
    const std::string digit(1, static_cast<char>('1' + n));
    if (!changers[n].empty()) {
      // The direction of the ratio is settled once per winding and then applied to its ratio
      // changers only; phase changers keep their rho.
      const bool inverted = winding_ratio_inverted(changers[n], rated[n] / bus_kv[n], transformer.windings[n].tap);
      for (const TapChanger* changer : changers[n]) {
        tap_changer(*changer, id, digit, transformer.windings[n].shift,
                    inverted && changer->kind == TapChangerKind::ratio);
      }
      continue;
    }
    const Winding& winding = transformer.windings[n];
    // Without a stored changer, the leg's ratio is derived. Rated 231 kV on a 220 kV bus gives m =
    // 1.05: with tap 1.05 rho is 1 and no changer is needed, while with tap 1 rho is 1.05 and a
    // fixed one-step changer states it. A zero m or tap is treated as rho 1.
    const double m = rated[n] / bus_kv[n];
    const double rho = m == 0.0 || winding.tap == 0.0 ? 1.0 : m / winding.tap;
    if (std::fabs(rho - 1) > k_machine_epsilon) {
      std::string line = begin_tag("        <iidm:step");
      put_required_number(line, "rho", rho, uid, state_);
      out_ += core::str_cat("      <iidm:ratioTapChanger", digit,
                            " tapPosition=\"0\" lowTapPosition=\"0\" loadTapChangingCapabilities=\"false\">\n", line,
                            "/>\n      </iidm:ratioTapChanger", digit, ">\n");
    }
    // As for two windings, a shift becomes one fixed step with the opposite sign. It is separate
    // from the ratio step, so a winding can get both.
    if (nonzero(winding.shift)) {
      std::string line = begin_tag("        <iidm:step rho=\"1\"");
      put_required_number(line, "alpha", -winding.shift, uid, state_);
      out_ += core::str_cat("      <iidm:phaseTapChanger", digit,
                            " tapPosition=\"0\" lowTapPosition=\"0\" loadTapChangingCapabilities=\"false\">\n", line,
                            "/>\n      </iidm:phaseTapChanger", digit, ">\n");
    }
  }
  if (groups != nullptr) {
    stored_limit_groups(*groups);
  } else {
    for (int n = 0; n < 3; ++n) {
      const Winding& winding = transformer.windings[n];
      if (!nonzero(winding.rate_a) && !nonzero(winding.rate_b) && !nonzero(winding.rate_c)) continue;
      out_ += core::str_cat("      <iidm:operationalLimitsGroup", n + 1, " id=\"kelvane\">\n");
      // Each winding has ratings of its own, so the uid is passed every time and each loss is
      // counted, unlike the repeated sides of a branch.
      rating_limits("apparentPowerLimits", winding.rate_a, winding.rate_b, winding.rate_c, uid);
      out_ += core::str_cat("      </iidm:operationalLimitsGroup", n + 1, ">\n");
    }
  }
  out_ += "    </iidm:threeWindingsTransformer>\n";
  for (int n = 0; n < 3; ++n) {
    if (transformer.windings[n].control) {
      record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                     core::str_cat("three winding transformer `", uid, "` winding ", n + 1, " ",
                                   control_mode_text(transformer.windings[n].control->mode),
                                   " data has no XIIDM transformer field"));
    }
  }
  // 1 and 0 are the star point's flat values, so a note is made only when a different voltage was
  // stored.
  if (std::fabs(transformer.star_vm - 1) > k_machine_epsilon || std::fabs(transformer.star_va) > k_machine_epsilon) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                   core::str_cat("three winding transformer `", uid, "` star voltage has no XIIDM equipment field"));
  }
  note_service(id, transformer.in_service, 3);
}

// Closing step for three-winding transformers: it reports what write_three_winding_transformer
// collected, then the transformers that method never reached. It depends on the counter and the
// set filled there, so it belongs after all of those calls.
void Emitter::uncontained_three_winding_transformers() {
  if (open_windings_dropped_ > 0) {
    record_finding(state_.notes, xiidm_entry(EmitSlot::field_dropped),
                   core::str_cat(open_windings_dropped_,
                                 " three winding transformer(s) with one winding out of service written with that "
                                 "winding connected: its terminal is at a node-breaker node, first `",
                                 first_open_winding_dropped_, "`"));
    // Clearing the counter keeps a further call from repeating the note, and makes the next open
    // winding count as the first again.
    open_windings_dropped_ = 0;
  }
  for (const Transformer3W& transformer : index_.network().transformers_3w) {
    if (!transformer.uid) continue;
    const OptionalComponentId id = identity_of("transformer_3w", transformer.uid);
    // Transformers the filter rejects were left out on purpose and are not reported. One with a
    // uid but no valid identity passes both tests and is reported as dropped.
    if (id && !filter_.accepts(*id)) continue;
    if (id && placed_3w_.contains(component_key(*id))) continue;
    record_finding(state_.notes, xiidm_entry(EmitSlot::record_dropped),
                   core::str_cat("three winding transformer `", *transformer.uid, "` is not contained by one substation"));
  }
}

}  // namespace kelvane::tx::xiidm_emit
