// The closing notes of the .raw writer: what the written case could not carry.
#include <cmath>
#include <set>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/text_cells.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/psse/findings.h"
#include "tx/format/psse/writer_internal.h"

namespace kelvane::tx::psse_detail {
namespace {

// The tolerance is relative, 1e-9 of the reference, but never smaller than 1e-9 because the
// reference is floored at 1.0: a reference of 200 allows 2e-7, and one of 0.5 still allows 1e-9. A
// NaN difference, as when one end has no stated power, counts as a match, so a missing value
// cannot contradict the other end.
bool within(double difference, double reference) {
  if (std::isnan(difference)) return true;
  return std::fabs(difference) <= std::max(std::fabs(reference), 1.0) * 1e-9;
}

// Whether the reader rebuilds this DC line from the written setpoint, RDC and VSCHD.
bool reproducible(const Hvdc& hvdc, double v) {
  // From here on the powers are taken by converter role, not by from and to side, because the loss
  // relation below depends on which end is the rectifier.
  const DcEnds ends = psse_dc_ends(hvdc);
  const double pf = ends.p_rectifier;
  const double pt = ends.p_inverter;
  const double r = psse_dc_resistance(hvdc);
  bool balanced = false;
  // An out-of-service line is checked without the resistance term: the two end powers must simply
  // agree.
  if (!hvdc.in_service) {
    balanced = within(pt - pf, pf);
  } else if (hvdc.extras.find("psse_dc_setvl_at_inverter")) {
    // With the setpoint held at the inverter, the rectifier must supply that power plus the
    // resistive loss. For an inverter power of 100, v = 500 and r = 10 the ratio is 0.2, the loss
    // 10 * 0.04 = 0.4, and the expected rectifier power 100.4. A voltage of zero or below leaves
    // the loss out, which also avoids dividing by zero.
    const double ratio = v > 0.0 ? pt / v : 0.0;
    const double expected = v > 0.0 ? pt + r * (ratio * ratio) : pt;
    balanced = within(pf - expected, pt);
  } else {
    // The mirror case: the rectifier power is the setpoint and the loss is subtracted. A rectifier
    // power of 100 with v = 500 and r = 10 expects 99.6 at the inverter.
    const double ratio = v > 0.0 ? pf / v : 0.0;
    const double expected = v > 0.0 ? pf - r * (ratio * ratio) : pf;
    balanced = within(pt - expected, pf);
  }
  if (!balanced) return false;
  // These comparisons are exact, unlike the power balance above, so even a tiny departure from 1.0
  // or 0.0 makes the line count as not reproducible.
  if (hvdc.vf != 1.0 || hvdc.vt != 1.0 || hvdc.pmin != 0.0) return false;
  // The larger magnitude of the two stated powers, taking the other one when one is NaN. If both
  // are NaN the result is NaN, which equals nothing, so the pmax test below fails. With pf = 100
  // and pt = 99.6, pmax has to be exactly 100.
  const double largest = std::isnan(hvdc.pf) ? std::fabs(hvdc.pt)
                         : std::isnan(hvdc.pt) ? std::fabs(hvdc.pf)
                                               : std::max(std::fabs(hvdc.pf), std::fabs(hvdc.pt));
  if (hvdc.pmax != largest) return false;
  // A NaN here also differs from 0.0 and so fails the line.
  for (double value : {hvdc.qf, hvdc.qt, hvdc.qminf, hvdc.qmaxf, hvdc.qmint, hvdc.qmaxt, hvdc.loss0, hvdc.loss1}) {
    if (value != 0.0) return false;
  }
  return true;
}

// One stated member is enough. The caller ORs the result over the generators and emits a single
// note without a count.
bool psse_states_caps(const GeneratorCaps& caps) {
  return caps.pc1 || caps.pc2 || caps.qc1min || caps.qc1max || caps.qc2min || caps.qc2max || caps.ramp_agc ||
         caps.ramp_10 || caps.ramp_30 || caps.ramp_q || caps.apf;
}

// Keys of an extras map the writer does not replay.
bool replayed_key(std::string_view key) { return key == "id" || key.starts_with("psse_"); }

// Called once per component list with the same set and counter, so a key found on both buses and
// loads is stored once while the elements add up across lists. The list's elements need an extras
// member.
template <class List>
void collect_unreplayed(const List& list, std::set<std::string, std::less<>>& keys, std::uint64_t& elements) {
  for (const auto& element : list) {
    const core::json::Value object = element.extras.object();
    // Makes an element count once however many foreign keys it has: two such keys on one bus add
    // two names to the set but one to the count.
    bool counted = false;
    for (std::size_t i = 0; i < object.size(); ++i) {
      const std::string_view key = object.member_name(i);
      if (replayed_key(key)) continue;
      // Stores an owned copy, since the view comes from an object that lives only for this pass of
      // the loop.
      keys.emplace(key);
      counted = true;
    }
    if (counted) ++elements;
  }
}

}  // namespace

// Run this after the section writers: it reports the counters, marks and written DC voltages held
// in the state, which are incomplete before then. Losses are summed up per kind, with a count
// where one is kept, instead of one finding per element. The order of the blocks is the order in
// which the findings are issued.
void write_closing_notes(WriterState& state) {
  const BalancedNetworkTables& tables = state.tables;
  const std::uint32_t revision = state.revision;

  for (std::size_t k = 0; k < tables.hvdc.size(); ++k) {
    const Hvdc& hvdc = tables.hvdc[k];
    // The check uses the voltage actually written, which may be a default the DC section chose,
    // and falls back to the stated one when no entry was recorded at this position. The vector
    // must therefore stay in step with tables.hvdc.
    const double v = k < state.dc_scheduled_kv.size() ? state.dc_scheduled_kv[k] : psse_dc_scheduled_kv(hvdc);
    if (reproducible(hvdc, v)) continue;
    state.note(k_emit_psse_value_defaulted,
               "DC line converter detail (firing angles, converter transformer taps, reactive output) defaulted: PSS/E "
               "two-terminal DC is written from the power setpoint and line resistance only");
    // The message names no line, so the first one that fails is enough.
    break;
  }
  if (!tables.storage.empty()) {
    state.note(k_emit_psse_record_dropped,
               core::str_cat(tables.storage.size(), " storage unit(s) dropped: PSS/E has no storage record"));
  }
  if (!tables.static_var_compensators.empty()) {
    state.note(k_emit_psse_record_dropped,
               core::str_cat(tables.static_var_compensators.size(),
                             " static var compensator(s) dropped: the PSS/E .raw writer has no FACTS or static var "
                             "compensator record"));
  }
  bool costs = false;
  // Indexed by the numeric value of the energy source, so the values other than
  // EnergySource::other must lie in 0 to 4 and match the order of k_energy_source_tokens. Adding a
  // source means enlarging this array and the sum below.
  std::array<std::uint64_t, 5> sources{};
  bool caps = false;
  std::uint64_t power_control = 0, regulation_off = 0;
  // One pass gathers everything needed from the generators; the capability, power control and
  // regulation results are held back and reported further down.
  for (const Generator& generator : tables.generators) {
    costs = costs || generator.cost.has_value();
    if (generator.energy_source != EnergySource::other) ++sources[static_cast<std::size_t>(generator.energy_source)];
    caps = caps || psse_states_caps(generator.caps);
    power_control += generator.active_power_control ? 1 : 0;
    regulation_off += generator.voltage_regulation_on ? 0 : 1;
  }
  if (costs) state.note(k_emit_psse_field_dropped, "generator cost curves dropped: PSS/E .raw has no cost data");
  const std::uint64_t source_total = sources[0] + sources[1] + sources[2] + sources[3] + sources[4];
  if (source_total > 0) {
    std::string list;
    // Lists only the sources that occur: counts of 2, 0, 3, 0, 0 give the first and third tokens
    // with =2 and =3, under a total of 5.
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (sources[i] == 0) continue;
      if (!list.empty()) list += ", ";
      list += core::str_cat(k_energy_source_tokens[i], "=", sources[i]);
    }
    state.note(k_emit_psse_field_dropped,
               core::str_cat(source_total, " generator energy source value(s) dropped (", list,
                             "): PSS/E RAW and RAWX generator records have no energy source field"));
  }
  for (const Hvdc& hvdc : tables.hvdc) {
    if (!hvdc.cost) continue;
    state.note(k_emit_psse_field_dropped, "DC line cost curves dropped: PSS/E .raw has no cost data");
    break;
  }
  for (const Branch& branch : tables.branches) {
    // Limits of -360 and 360 or wider count as no limit. An angmin of -30 triggers the note even
    // when angmax is 360.
    if (branch.angmin > -360.0 || branch.angmax < 360.0) {
      state.note(k_emit_psse_field_dropped,
                 "branch angle limits (angmin/angmax) dropped: PSS/E branch records carry none");
      break;
    }
  }
  if (revision == 33) {
    std::uint64_t names = 0;
    for (const Branch& branch : tables.branches) {
      // A name made only of white space carries nothing and is not counted.
      if (is_psse_line(branch) && branch.name && !trim_white_space(*branch.name).empty()) ++names;
    }
    if (names > 0) {
      state.note(k_emit_psse_field_dropped,
                 core::str_cat(names,
                               " non-transformer branch name(s) dropped: PSS/E revision 33 branch records have no "
                               "name field"));
    }
  }
  std::uint64_t count = 0;
  for (const Branch& branch : tables.branches) count += branch.current_ratings ? 1 : 0;
  if (count > 0) {
    state.note(k_emit_psse_field_dropped,
               core::str_cat(count, " branch current rating record(s) dropped: PSS/E branch ratings are MVA ratings"));
  }
  if (revision == 35) {
    std::uint64_t currents = 0, flows = 0, names = 0;
    for (const Switch& device : tables.switches) {
      currents += device.current_rating ? 1 : 0;
      // Counts switches, not values: one with all four flows set adds one, as does one with only
      // pf.
      flows += (device.pf || device.qf || device.pt || device.qt) ? 1 : 0;
      names += device.extras.find("psse_rsetnam") ? 1 : 0;
    }
    if (currents > 0) {
      state.note(k_emit_psse_field_dropped,
                 core::str_cat(currents,
                               " switch current rating(s) dropped: PSS/E system switching device records carry MVA "
                               "ratings, not current ratings"));
    }
    if (flows > 0) {
      state.note(k_emit_psse_field_dropped,
                 core::str_cat(flows,
                               " switch power flow result set(s) dropped: PSS/E system switching device records carry "
                               "no power flow result fields"));
    }
    // The rating set name is reported as lost only for standalone output.
    if (state.standalone && names > 0) {
      state.note(k_emit_psse_field_dropped,
                 core::str_cat(names,
                               " system switching device rating set name(s) dropped: PSS/E RAW revision 35 writes "
                               "explicit RATE1-RATE12 fields"));
    }
  }
  if (revision == 33) {
    // The shared check fills its own collector, and its findings are then moved over so that they
    // keep this place in the order.
    FindingCollector dropped;
    warn_dropped_rating_sets(emit_vocabulary(EmitFamily::psse), "PSS/E v33", tables.branches.get(), dropped);
    for (core::Diagnostic& finding : dropped.findings) state.findings.push_back(std::move(finding));
  }
  {
    std::set<std::string, std::less<>> keys;
    std::uint64_t elements = 0;
    collect_unreplayed(tables.buses, keys, elements);
    collect_unreplayed(tables.branches, keys, elements);
    collect_unreplayed(tables.loads, keys, elements);
    collect_unreplayed(tables.shunts, keys, elements);
    collect_unreplayed(tables.switches, keys, elements);
    collect_unreplayed(tables.storage, keys, elements);
    collect_unreplayed(tables.hvdc, keys, elements);
    collect_unreplayed(tables.transformers_3w, keys, elements);
    if (elements > 0) {
      std::string listed;
      std::size_t shown = 0;
      // The set is sorted, so the six keys shown are the first in byte order and do not depend on
      // element order.
      for (const std::string& key : keys) {
        if (shown == 6) break;
        // The separator closes one quoted key and opens the next; the message itself supplies the
        // outermost pair of quotes.
        if (shown > 0) listed += "`, `";
        listed += key;
        ++shown;
      }
      // Eight distinct keys show six names followed by "and 2 more".
      const std::string more = keys.size() > 6 ? core::str_cat(" and ", keys.size() - 6, " more") : std::string{};
      state.note(k_emit_psse_extras_dropped,
                 core::str_cat(elements, " element(s) state field(s) `", listed, "`", more,
                               " that no PSS/E .raw record holds; dropped"));
    }
  }
  // The counter is shared by several tallies in this function, so each must reset it first or it
  // would carry over the previous total.
  count = 0;
  for (const Branch& branch : tables.branches) count += branch.solution ? 1 : 0;
  if (count > 0) {
    state.note(k_emit_psse_field_dropped,
               core::str_cat(count,
                             " branch solution value set(s) dropped: PSS/E RAW power flow result fields are not "
                             "written"));
  }
  if (state.to_side_note) state.findings.push_back(*state.to_side_note);
  count = 0;
  // The double machine epsilon, used as an absolute threshold so that rounding residue on the to
  // side is not reported as an admittance.
  constexpr double k_tiny = 2.220446049250313e-16;
  for (const Branch& branch : tables.branches) {
    // Plain lines are passed over, as are transformers without a charging record. Only the to-side
    // values are tested, so an admittance held wholly on the from side raises no note.
    if (is_psse_line(branch) || !branch.charging) continue;
    if (std::fabs(branch.charging->g_to) > k_tiny || std::fabs(branch.charging->b_to) > k_tiny) ++count;
  }
  if (count > 0) {
    state.note(k_emit_psse_value_collapsed,
               core::str_cat(count,
                             " transformer terminal admittance record(s) collapsed to magnetizing admittance: PSS/E "
                             "transformer records cannot preserve terminal side assignment"));
  }
  if (caps) {
    state.note(k_emit_psse_field_dropped,
               "generator ramp/capability columns dropped: PSS/E .raw has no equivalent fields");
  }

  // Content no section above carries.
  if (revision == 33 && tables.solver) {
    state.note(k_emit_psse_field_dropped,
               "solver options dropped: PSS/E revision 33 output has no SYSTEM-WIDE data records");
  }
  if (power_control > 0) {
    state.note(k_emit_psse_field_dropped,
               core::str_cat(power_control,
                             " generator active power control record(s) dropped: PSS/E generator records have no "
                             "participation fields"));
  }
  if (regulation_off > 0) {
    state.note(k_emit_psse_field_dropped,
               core::str_cat(regulation_off,
                             " generator voltage regulation off flag(s) dropped: PSS/E generators regulate VS at IREG"));
  }
  count = 0;
  std::uint64_t sections = 0;
  for (const Shunt& shunt : tables.shunts) {
    // Counted before the control test below, so that shunts without a control are included.
    sections += shunt.section_count ? 1 : 0;
    if (!shunt.control) continue;
    // Conductance on the shunt itself or on any block marks it, and the shunt counts once: g = 0
    // with blocks of 0 and 0.1 adds one.
    bool conductance = shunt.g != 0.0;
    for (const ShuntBlock& block : shunt.control->blocks) conductance = conductance || block.g != 0.0;
    count += conductance ? 1 : 0;
  }
  if (count > 0) {
    state.note(k_emit_psse_field_dropped,
               core::str_cat(count,
                             " switched shunt conductance value set(s) dropped: PSS/E switched shunt records carry "
                             "susceptance only"));
  }
  if (sections > 0) {
    state.note(k_emit_psse_field_dropped,
               core::str_cat(sections, " shunt section count(s) dropped: PSS/E shunt records have no section count"));
  }
  count = 0;
  // The conditional operator binds last, so this adds one only when the branch is a plain line and
  // also has a control.
  for (const Branch& branch : tables.branches) count += is_psse_line(branch) && branch.control ? 1 : 0;
  if (count > 0) {
    state.note(k_emit_psse_field_dropped,
               core::str_cat(count,
                             " non-transformer branch control(s) dropped: PSS/E branch records carry no tap or phase "
                             "control"));
  }
  count = 0;
  // An absent type is not counted, and the comparison is exact, including letter case.
  for (const Area& area : tables.areas) count += area.area_type && *area.area_type != "ControlArea" ? 1 : 0;
  if (count > 0) {
    state.note(k_emit_psse_field_dropped,
               core::str_cat(count, " area type(s) dropped: PSS/E areas are control areas"));
  }
  const CaseMetadata& metadata = tables.case_metadata;
  if (metadata.case_date || metadata.forecast_distance || metadata.source_model_format ||
      metadata.minimum_validation_level) {
    state.note(k_emit_psse_field_dropped, "case metadata dropped: PSS/E .raw has no case metadata fields");
  }
  // Fed by clean() when called with counted false; the quoted fields have their own counter and
  // note at the end.
  if (state.free_text_changes > 0) {
    state.note(k_emit_psse_value_substituted,
               core::str_cat(state.free_text_changes,
                             " PSS/E case title or two-terminal DC tail text(s) contained a quote, '/' or line break; "
                             "replaced with spaces"));
  }
  if (state.control_changes > 0) {
    state.note(k_emit_psse_value_substituted,
               core::str_cat(state.control_changes,
                             " PSS/E text field(s) contained control characters (such as NUL or tab); replaced with "
                             "spaces"));
  }
  // The count covers all replacements, while the examples hold only the first few.
  if (state.replaced_ids > 0) {
    state.note(k_emit_psse_value_substituted,
               core::str_cat(state.replaced_ids,
                             " PSS/E identifier(s) already given to another record of the same bus or buses were "
                             "replaced by the first free number, since PSS/E keys a record by its buses in either "
                             "order and its identifier: ",
                             state.replaced_examples));
  }

  if (state.non_finite) {
    state.note(k_emit_psse_not_a_number, "non-finite values written as ±1e10 sentinels (PSS/E has no Inf/NaN)");
  }
  if (state.quoted_changes > 0) {
    state.note(k_emit_psse_value_substituted,
               core::str_cat(state.quoted_changes,
                             " quoted PSS/E field(s) contained a quote or '/' that would corrupt a record; replaced "
                             "with spaces"));
  }
}

}  // namespace kelvane::tx::psse_detail
