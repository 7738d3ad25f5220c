// Branches of the IIDM reader: lines and two-winding transformers with their tap changers, ratings
// from operational limits, and three-winding transformers.
#include "tx/format/xiidm/assembly_builder.h"
#include "tx/network/star_expansion.h"

namespace kelvane::tx::xiidm_assembly {

CaseResult<std::optional<BranchSolution>> Builder::terminal_flows(const Map& map) {
  static constexpr AttributeNames<4> k_names({"p1", "q1", "p2", "q2"});
  const std::array<std::optional<std::string_view>, 4> texts = gather_attributes(map, k_names);
  return terminal_flows(map, texts);
}

// A branch solution needs all four flows, so a partial set such as p1, q1 and p2 without q2 yields
// none. Each text is still converted before that check, so an unreadable number is refused even
// when another flow is absent.
CaseResult<std::optional<BranchSolution>> Builder::terminal_flows(const Map& map,
                                                                  std::span<const std::optional<std::string_view>, 4> texts) {
  static constexpr std::array<std::string_view, 4> k_names = {"p1", "q1", "p2", "q2"};
  std::array<std::optional<double>, 4> flows;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!plain_number(texts[i], flows[i])) {
      // The plain conversion handles an absent text too and leaves that flow empty. This slower
      // reader takes the texts it refuses and gives their value or a refusal naming the attribute.
      KEL_ASSIGN_OR_RETURN(flows[i], number_from(map, k_names[i], texts[i]));
    }
  }
  if (!flows[0] || !flows[1] || !flows[2] || !flows[3]) return std::optional<BranchSolution>{};
  return std::optional<BranchSolution>{BranchSolution{*flows[0], *flows[1], *flows[2], *flows[3]}};
}

// Texts and values are both checked because a value alone does not prove that the branch stated
// it. A record with "p" but no "p1" can have a first value while the first text is empty, and then
// has no solution.
std::optional<BranchSolution> Builder::read_terminal_flows(std::span<const std::optional<std::string_view>, 4> texts,
                                                          const FlowValues& values) noexcept {
  for (std::size_t i = 0; i < 4; ++i) {
    if (!texts[i] || !values[i]) return std::nullopt;
  }
  return BranchSolution{*values[0], *values[1], *values[2], *values[3]};
}

// The terminals are read through `made()` because a side may have been built in the shared
// terminal list instead of in its own `terminal` member, which would then hold no flows. The
// numbers are copied out, so later growth of that list does not affect them.
Builder::FlowValues Builder::side_flows(const Resolved& side1, const Resolved& side2) noexcept {
  const Terminal& one = side1.made();
  const Terminal& two = side2.made();
  return {one.active_power_mw, one.reactive_power_mvar, two.active_power_mw, two.reactive_power_mvar};
}

CaseResult<Branch> Builder::line_branch(const Map& map, std::uint64_t from, std::uint64_t to, double v1, double v2) {
  // The line's numbers, in the order they are read.
  static constexpr AttributeNames<10> k_names({"r", "x", "g1", "b1", "g2", "b2", "p1", "q1", "p2", "q2"});
  const std::array<std::optional<std::string_view>, 10> texts = gather_attributes(map, k_names);
  // The offsets follow the order of the names above: 0 to 5 are the line's numbers and 6 to 9 its
  // flows. `LineTexts` keeps just a pointer to the numbers, so `texts` has to outlive the call. No
  // side values are passed, so the flows are converted from their texts.
  return line_branch(map, LineTexts{texts.data(), {texts[6], texts[7], texts[8], texts[9]}}, from, to, v1, v2);
}

CaseResult<Branch> Builder::line_branch(const Map& map, const LineTexts& line, std::uint64_t from, std::uint64_t to,
                                        double v1, double v2) {
  Branch branch;
  XIIDM_TRY(line_branch_into(branch, map, line, from, to, v1, v2));
  return branch;
}

// The branch is filled step by step, so after a refusal it is partly written and must be dropped.
// Fields without a value to store, such as the solution, keep what they held, which is why a fresh
// record is expected.
CaseResult<void> Builder::line_branch_into(Branch& branch, const Map& map, const LineTexts& line, std::uint64_t from,
                                           std::uint64_t to, double v1, double v2) {
  const std::optional<std::string_view>* texts = line.numbers;
  branch.from = from;
  branch.to = to;
  // The numbers whose texts the plain conversion takes are read in line.
  double r = 0, x = 0;
  if (!required_plain(texts[0], r)) {
    KEL_ASSIGN_OR_RETURN(r, required_number_from(map, "r", texts[0]));
  }
  if (!required_plain(texts[1], x)) {
    KEL_ASSIGN_OR_RETURN(x, required_number_from(map, "x", texts[1]));
  }
  // Converts ohms to per unit on 100 MVA, with the product of both nominal voltages as the voltage
  // base. For 400 kV and 380 kV the base impedance is 1520 ohms, so 15.2 ohms becomes 0.01.
  const double scale = 100.0 / (v1 * v2);
  branch.r = r * scale;
  branch.x = x * scale;
  // The series admittance is taken from the unscaled ohms, as 1/(r + jx) = (r - jx)/(r² + x²).
  // With r = 3 and x = 4, m is 25, gs is 0.12 and bs is -0.16. A line with zero impedance gets
  // zero here instead of a division by zero.
  const double m = r * r + x * x;
  const double gs = m == 0 ? 0 : r / m;
  const double bs = m == 0 ? 0 : -x / m;
  static constexpr std::string_view k_charging_names[] = {"g1", "b1", "g2", "b2"};
  std::array<double, 4> ends{};
  for (std::size_t i = 0; i < 4; ++i) {
    // The four shunt values sit right after r and x in the texts, in the order of
    // `k_charging_names`. An absent one counts as 0.
    if (!plain_or(texts[2 + i], 0, ends[i])) {
      KEL_ASSIGN_OR_RETURN(ends[i], number_from_or(map, k_charging_names[i], texts[2 + i], 0));
    }
  }
  const auto [g1, b1, g2, b2] = ends;
  BranchCharging charging;
  // With different nominal voltages at its ends, a line has no single per-unit series element that
  // matches its ohms, so the mismatch goes into the end shunts. For v1 = 400, v2 = 380 and gs =
  // 0.01, the terms are 20 * 400 * 0.01 / 100 = 0.8 at the from end and -0.76 at the to end. With
  // equal voltages they vanish and just the stated shunts remain, each scaled by its own end's
  // voltage squared.
  charging.g_fr = ((v1 - v2) * v1 * gs + g1 * v1 * v1) / 100;
  charging.b_fr = ((v1 - v2) * v1 * bs + b1 * v1 * v1) / 100;
  charging.g_to = ((v2 - v1) * v2 * gs + g2 * v2 * v2) / 100;
  charging.b_to = ((v2 - v1) * v2 * bs + b2 * v2 * v2) / 100;
  // The total of both ends, while `charging` keeps the split. The two have to stay in agreement.
  branch.b = charging.b_fr + charging.b_to;
  branch.charging = charging;
  const std::span<const std::optional<std::string_view>, 4> flows(line.flows);
  // When the sides have converted the flows already, their values are final: an incomplete set
  // leaves the solution unset, and the texts are not parsed again.
  if (line.read_flows != nullptr) {
    if (const std::optional<BranchSolution> solution = read_terminal_flows(flows, *line.read_flows)) {
      branch.solution = *solution;
    }
    return {};
  }
  KEL_ASSIGN_OR_RETURN(const std::optional<BranchSolution> solution, terminal_flows(map, flows));
  if (solution) branch.solution = *solution;
  return {};
}

// Returns a pointer into the changer's own steps, so it lasts no longer than they do. Null means a
// stated position outside the table, or no stated position and an empty table.
const XiidmTapStep* Builder::chosen_step(const XiidmTapChanger& changer, bool phase) {
  if (changer.tap_position) {
    // The subtraction is done in 64 bits so that a far negative low position cannot overflow it.
    // With a low position of -2, position 1 gives index 3, the fourth step.
    const std::int64_t index = std::int64_t{*changer.tap_position} - changer.low_tap_position;
    if (index < 0 || index > std::numeric_limits<std::int32_t>::max() ||
        static_cast<std::uint64_t>(index) >= changer.steps.size()) {
      return nullptr;
    }
    return &changer.steps[static_cast<std::size_t>(index)];
  }
  // Without a stated position the first neutral step is used: a ratio of exactly 1 and, for a
  // phase changer, also an angle of exactly 0. If there is none, the first step of the table
  // stands in.
  for (const XiidmTapStep& step : changer.steps) {
    if (step.rho == 1.0 && (!phase || step.alpha == 0.0)) return &step;
  }
  return changer.steps.empty() ? nullptr : &changer.steps.front();
}

CaseResult<Branch> Builder::transformer_branch(const XiidmEquipment& equipment, std::uint64_t from, std::uint64_t to, double v1,
                                               double v2, const FlowValues* read_flows) {
  const Map& map = equipment.attributes;
  // The transformer's numbers and flows, found in one pass over its attributes.
  static constexpr AttributeNames<10> k_names({"ratedU1", "ratedU2", "r", "x", "g", "b", "p1", "q1", "p2", "q2"});
  const std::array<std::optional<std::string_view>, 10> texts = gather_attributes(map, k_names);
  KEL_ASSIGN_OR_RETURN(const double rated1, required_number_from(map, "ratedU1", texts[0]));
  KEL_ASSIGN_OR_RETURN(const double rated2, required_number_from(map, "ratedU2", texts[1]));
  // The tolerance is so small that, for voltages of 2 kV and up, any difference at all is
  // reported. It is a notice and changes nothing in the branch, whose ratio below uses both rated
  // voltages.
  if (std::fabs(rated2 - v2) > k_epsilon) {
    record_finding(findings, k_read_xiidm_field_unmapped,
                   core::str_cat("XIIDM two winding transformer ", quoted(equipment.id), " has ratedU1=",
                                 message_number(rated1), " kV and ratedU2=", message_number(rated2),
                                 " kV while terminal 2 has nominal voltage ", message_number(v2),
                                 " kV; fresh XIIDM output preserves the ratio but normalizes ratedU2 to the terminal "
                                 "voltage level"));
  }
  KEL_ASSIGN_OR_RETURN(double r, required_number_from(map, "r", texts[2]));
  KEL_ASSIGN_OR_RETURN(double x, required_number_from(map, "x", texts[3]));
  KEL_ASSIGN_OR_RETURN(double g, number_from_or(map, "g", texts[4], 0));
  KEL_ASSIGN_OR_RETURN(double b, number_from_or(map, "b", texts[5], 0));
  // The voltage ratio from side 1 to side 2 in per unit. With ratedU1 = 231 on a 220 kV level and
  // ratedU2 equal to its level, it is 1 / 1.05, and the tap stored below becomes 1.05.
  double rho = (rated2 / v2) / (rated1 / v1);
  double alpha = 0;
  // The ratio changer comes first, then the phase changer, and their effects multiply. Steps that
  // raise r by 10 and by 5 percent give a factor of 1.1 * 1.05 = 1.155.
  for (bool phase : {false, true}) {
    const XiidmTapChanger* changer = equipment.tap_changer(phase ? 1 : 0);
    if (changer == nullptr) continue;
    const XiidmTapStep* step = chosen_step(*changer, phase);
    // A position outside the table does not refuse the transformer: it is reported, and the values
    // stay as they were before this changer.
    if (step == nullptr) {
      record_finding(findings, k_read_xiidm_field_unmapped,
                     core::str_cat("transformer ", quoted(equipment.id), " ", phase ? "phase" : "ratio",
                                   " tap position is outside its step table"));
      continue;
    }
    rho *= step->rho;
    r *= 1 + step->r / 100;
    x *= 1 + step->x / 100;
    g *= 1 + step->g / 100;
    b *= 1 + step->b / 100;
    if (phase) alpha = step->alpha;
  }
  // The tap is the inverse of this ratio, so zero has to be refused before the division. Either a
  // step ratio of 0 or a ratedU2 of 0 leads here.
  if (rho == 0) return xiidm_error(core::str_cat("transformer ", quoted(equipment.id), " has zero effective voltage ratio"));
  // The impedances are referred to side 2, so its nominal voltage sets the base. At 20 kV the base
  // is 4 ohms: 0.2 ohms becomes 0.05, and a shunt of 0.01 siemens becomes 0.04, since admittances
  // are multiplied where impedances are divided.
  const double zb = v2 * v2 / 100;
  Branch branch;
  branch.from = from;
  branch.to = to;
  branch.r = r / zb;
  branch.x = x / zb;
  branch.b = b * zb;
  // The whole shunt goes into the first pair of values and the second pair is zero. The branch's
  // total `b` above is therefore the same number as the single charging susceptance here.
  branch.charging = BranchCharging{g * zb, b * zb, 0, 0};
  // `rho` goes from side 1 to side 2, while the tap is stored as its inverse. Inverting a complex
  // ratio also negates its angle, so the two lines have to change together.
  branch.tap = 1 / rho;
  branch.shift = -alpha;
  // The flows start at place 6 of `k_names`, so a name added before "p1" would shift this offset.
  const std::span<const std::optional<std::string_view>, 4> flows(texts.data() + 6, 4);
  if (read_flows != nullptr) {
    if (const std::optional<BranchSolution> solution = read_terminal_flows(flows, *read_flows)) branch.solution = *solution;
    return branch;
  }
  KEL_ASSIGN_OR_RETURN(const std::optional<BranchSolution> solution, terminal_flows(map, flows));
  if (solution) branch.solution = *solution;
  return branch;
}

// The selection comes from the first source present: the list attribute, then the single one, then
// the record's implicit groups. The ids may be views into `out.owned`, so a copied `SelectedIds`
// would still point into the original's strings.
CaseResult<void> Builder::selected_ids_into(const XiidmEquipment& equipment, int side, SelectedIds& out,
                                            const std::optional<std::string_view>* found) const {
  out.ids.clear();
  out.owned.clear();
  const bool plain = equipment.kind == XiidmEquipmentKind::dangling_line && side == 1;
  // The names by side (0: the plain names), spelled out for a side past the third.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> k_names = {{
      {"selectedOperationalLimitsGroupIds", "selectedOperationalLimitsGroupId"},
      {"selectedOperationalLimitsGroupIds1", "selectedOperationalLimitsGroupId1"},
      {"selectedOperationalLimitsGroupIds2", "selectedOperationalLimitsGroupId2"},
      {"selectedOperationalLimitsGroupIds3", "selectedOperationalLimitsGroupId3"},
  }};
  // Declared outside the branch below because `names` may view these strings until the last
  // look-up.
  std::string spelled_list, spelled_single;
  std::pair<std::string_view, std::string_view> names;
  if (plain) {
    names = k_names[0];
  } else if (side >= 1 && side <= 3) {
    names = k_names[static_cast<std::size_t>(side)];
  } else {
    spelled_list = core::str_cat(k_names[0].first, std::to_string(side));
    spelled_single = core::str_cat(k_names[0].second, std::to_string(side));
    names = {spelled_list, spelled_single};
  }
  const Map& map = equipment.attributes;
  // With `found` given, an empty entry means that the attribute is absent, and the map is not
  // asked again. The caller has to pass the texts of this same side.
  const std::optional<std::string_view> list = found != nullptr ? found[0] : map.find(names.first);
  if (list) {
    if (list->find('"') == std::string_view::npos) {
      // Without quotes the items are the texts between the commas, read in place.
      std::size_t start = 0;
      while (true) {
        const std::size_t comma = list->find(',', start);
        out.ids.push_back(list->substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      return {};
    }
    // The views are taken after `owned` is complete, because growing it later could move the
    // strings they point to.
    KEL_ASSIGN_OR_RETURN(out.owned, parse_quoted_id_list(*list));
    out.ids.assign(out.owned.begin(), out.owned.end());
    return {};
  }
  if (const std::optional<std::string_view> single = found != nullptr ? found[1] : map.find(names.second)) {
    out.ids.push_back(*single);
    return {};
  }
  // Reached when the record states neither attribute. A stated selection replaces the implicit
  // groups and is not added to them.
  for (const XiidmLimitGroup& group : equipment.limit_groups) {
    if (group.implicit && group.side == side) out.ids.push_back(group.id);
  }
  return {};
}

CaseResult<std::vector<std::string>> Builder::selected_ids(const XiidmEquipment& equipment, int side) const {
  SelectedIds selection;
  XIIDM_TRY(selected_ids_into(equipment, side, selection));
  // Copies the ids into strings, since the views may point into `selection`, which ends with this
  // call.
  return std::vector<std::string>(selection.ids.begin(), selection.ids.end());
}

// The groups come out in record order, each once, whatever the order or repeats of the selection:
// "b,a,b" over groups a and b gives a, then b. The pointers lead into the record's own groups, and
// the shared scratch selection is overwritten by the next call.
CaseResult<void> Builder::selected_groups_into(const XiidmEquipment& equipment, int side,
                                               std::vector<const XiidmLimitGroup*>& out,
                                               const std::optional<std::string_view>* found) {
  out.clear();
  XIIDM_TRY(selected_ids_into(equipment, side, selection_scratch, found));
  const std::vector<std::string_view>& ids = selection_scratch.ids;
  // This pass looks for ids without a group on this side. The collecting loop below goes by group,
  // so it would pass over such an id silently.
  for (const std::string_view id : ids) {
    const bool present = std::any_of(equipment.limit_groups.begin(), equipment.limit_groups.end(),
                                     [&](const XiidmLimitGroup& g) { return g.side == side && g.id == id; });
    if (!present) {
      return xiidm_error(core::str_cat("equipment ", quoted(equipment.id), " selects missing operational limits group ",
                                       quoted(id), " on side ", std::to_string(side)));
    }
  }
  for (const XiidmLimitGroup& group : equipment.limit_groups) {
    if (group.side == side && std::find(ids.begin(), ids.end(), std::string_view(group.id)) != ids.end()) {
      out.push_back(&group);
    }
  }
  return {};
}

// Keeps the two longest durations, longest first. After 600 s at 900, 60 s at 1000 and 1200 s at
// 800, the kept steps are 1200 s at 800 and 600 s at 900. A further 600 s at 850 lowers the second
// value to 850.
void Builder::Summary::add_temporary(std::int32_t duration, double value) {
  for (std::size_t i = 0; i < count; ++i) {
    if (longest[i].duration == duration) {
      longest[i].value = std::min(longest[i].value, value);
      return;
    }
  }
  // A duration pushed out of the two longest never returns: any later one of the same length is
  // shorter than both kept.
  if (count == 0 || duration > longest[0].duration) {
    // The old longest step has to move down before it is overwritten. For the first entry this
    // copies an unused step, which `count` keeps out of reach.
    longest[1] = longest[0];
    longest[0] = {duration, value};
    count = std::min<std::size_t>(count + 1, 2);
  } else if (count == 1 || duration > longest[1].duration) {
    longest[1] = {duration, value};
    count = 2;
  }
}

CaseResult<std::optional<Builder::Summary>> Builder::summarize(std::string_view id, const std::vector<const XiidmLimitGroup*>& groups,
                                                               XiidmLimitKind kind) {
  Summary summary;
  std::optional<double> minimum;
  for (const XiidmLimitGroup* group : groups) {
    const auto& limits = group->limits[static_cast<std::size_t>(kind)];
    if (!limits) continue;
    if (limits->permanent_limit) {
      if (*limits->permanent_limit < 0) {
        return xiidm_error(core::str_cat("equipment ", quoted(id), " has a negative permanent loading limit"));
      }
      minimum = minimum ? std::min(*minimum, *limits->permanent_limit) : *limits->permanent_limit;
    }
    for (const TemporaryLimit& limit : limits->temporary_limits) {
      const std::int32_t duration = read_duration(limit);
      // Checked before the value, so a negative duration is refused even when the limit has no
      // number.
      if (duration < 0) {
        return xiidm_error(core::str_cat("equipment ", quoted(id), " temporary limit ", quoted(limit.name),
                                         " has a negative acceptableDuration"));
      }
      // NaN stands for no limit and has to be left out: as the first value of its duration it
      // would stay, since `std::min(NaN, 900)` returns NaN.
      if (std::isnan(limit.value)) continue;
      if (limit.value < 0) {
        return xiidm_error(core::str_cat("equipment ", quoted(id), " temporary limit ", quoted(limit.name),
                                         " has a negative value"));
      }
      summary.add_temporary(duration, limit.value);
    }
  }
  // Zero stands for no permanent limit. With no temporary limit either, the result is empty, and
  // callers then leave the side out of the ratings.
  summary.minimum_permanent = minimum.value_or(0);
  if (summary.minimum_permanent > 0 || summary.count > 0) return std::optional<Summary>{summary};
  return std::optional<Summary>{};
}

// Returns the least positive permanent limit, then the values of the longest and second longest
// durations, with 0 for what is missing. Sides with 1000, 1200 s at 1100, 60 s at 1300 and with
// 900, 1200 s at 1150 give 900, 1100 and 1300. Two steps per side are enough: a duration among the
// two longest overall is also among the two longest of any side that has it.
std::array<double, 3> Builder::ratings_of(std::span<const Summary> summaries) {
  double a = 0;
  Summary merged;
  for (const Summary& summary : summaries) {
    if (summary.minimum_permanent > 0 && (a == 0 || summary.minimum_permanent < a)) a = summary.minimum_permanent;
    for (std::size_t i = 0; i < summary.count; ++i) merged.add_temporary(summary.longest[i].duration, summary.longest[i].value);
  }
  const double b = merged.count > 0 ? merged.longest[0].value : 0;
  const double c = merged.count > 1 ? merged.longest[1].value : 0;
  return {a, b, c};
}

CaseResult<void> Builder::rate_branch(const XiidmEquipment& equipment, Branch& branch,
                                      const std::optional<std::string_view>* found) {
  // At most one summary of each kind per side.
  std::array<Summary, 2> apparent, current;
  std::size_t apparent_count = 0, current_count = 0;
  std::map<std::string, double> rating_sets;
  // Cleared first and set again at the very end, so a refusal on the way cannot leave marks that
  // seem to belong to a finished record.
  selection_noted_for = nullptr;
  noted_selection.assign(equipment.limit_groups.size(), 0);
  for (int side = 1; side <= 2; ++side) {
    std::vector<const XiidmLimitGroup*>& selected = selected_scratch;
    XIIDM_TRY(selected_groups_into(equipment, side, selected, found != nullptr ? found + 2 * (side - 1) : nullptr));
    for (const XiidmLimitGroup* group : selected) {
      // The pointer's distance from the first group is its place in the record. The marks are set
      // now because the scratch list is reused for the next side.
      noted_selection[static_cast<std::size_t>(group - equipment.limit_groups.data())] = 1;
    }
    // A side that selects no group has nothing to summarize.
    if (!selected.empty()) {
      KEL_ASSIGN_OR_RETURN(std::optional<Summary> a, summarize(equipment.id, selected, XiidmLimitKind::apparent_power));
      // Summaries are packed from the front, so a branch with limits on side 2 alone has its
      // summary at place 0 and the count covers real ones only.
      if (a) apparent[apparent_count++] = *a;
      KEL_ASSIGN_OR_RETURN(std::optional<Summary> c, summarize(equipment.id, selected, XiidmLimitKind::current));
      if (c) current[current_count++] = *c;
      const bool active = std::any_of(selected.begin(), selected.end(), [](const XiidmLimitGroup* g) {
        return g->limits[static_cast<std::size_t>(XiidmLimitKind::active_power)].has_value();
      });
      if (active) {
        record_finding(findings, k_read_xiidm_field_unmapped,
                       core::str_cat("branch ", quoted(equipment.id), " side ", std::to_string(side),
                                     " active power limits have no source neutral branch field"));
      }
    }
    // Apparent power limits of groups that are not selected are kept as named rating sets instead
    // of entering the main ratings.
    for (const XiidmLimitGroup& group : equipment.limit_groups) {
      if (group.side != side) continue;
      if (std::find(selected.begin(), selected.end(), &group) != selected.end()) continue;
      const auto& limits = group.limits[static_cast<std::size_t>(XiidmLimitKind::apparent_power)];
      if (!limits) continue;
      const auto put = [&](std::string name, double value) {
        // Both sides share the map, so the same name can come up twice, and the lower value then
        // wins.
        const auto [it, inserted] = rating_sets.emplace(std::move(name), value);
        if (!inserted) it->second = std::min(it->second, value);
      };
      if (limits->permanent_limit) put(limits->permanent_limit_name.value_or(group.id), *limits->permanent_limit);
      for (const TemporaryLimit& limit : limits->temporary_limits) {
        if (std::isnan(limit.value)) continue;
        // The group, limit name and duration together form the key: limit L1 of group winter at
        // 1200 s becomes "winter L1 (1200 s)".
        put(core::str_cat(group.id, " ", limit.name, " (", std::to_string(read_duration(limit)), " s)"), limit.value);
      }
    }
  }
  const auto [a, b, c] = ratings_of(std::span<const Summary>(apparent.data(), apparent_count));
  branch.rate_a = a;
  branch.rate_b = b;
  branch.rate_c = c;
  if (current_count > 0) {
    const auto [ca, cb, cc] = ratings_of(std::span<const Summary>(current.data(), current_count));
    branch.current_ratings = BranchCurrentRatings{ca, cb, cc};
  }
  // The map hands the sets over in name order, so the output does not depend on the order of the
  // groups.
  for (auto& [name, value] : rating_sets) branch.rating_sets.push_back(BranchRatingSet{name, value});
  selection_noted_for = &equipment;
  return {};
}

// Reads each leg as a two-winding transformer to a star point, then stores the impedances by pairs
// of windings. `legs` has to hold the three sides in order. The record is appended at the end, so
// a refusal leaves the list of transformers unchanged.
CaseResult<void> Builder::build_three_winding(const XiidmEquipment& equipment, const std::vector<Resolved>& legs) {
  const Map& map = equipment.attributes;
  KEL_ASSIGN_OR_RETURN(const double rated0, required_number_attribute(map, "ratedU0"));
  if (rated0 <= 0) {
    return xiidm_error(core::str_cat("three winding transformer ", quoted(equipment.id), " has nonpositive ratedU0"));
  }
  // One base for all three legs, from the star point's rated voltage: 400 kV gives 1600 ohms. It
  // divides below, which is why a rated voltage of zero or less is refused first.
  const double zb = rated0 * rated0 / 100;
  Transformer3W transformer;
  std::array<double, 3> r{}, x{}, g{}, b{};
  std::array<double, 3> rated{};
  for (int leg = 0; leg < 3; ++leg) {
    const std::string digit = std::to_string(leg + 1);
    const auto n = static_cast<std::size_t>(leg);
    KEL_ASSIGN_OR_RETURN(r[n], required_number_attribute(map, core::str_cat("r", digit)));
    KEL_ASSIGN_OR_RETURN(x[n], required_number_attribute(map, core::str_cat("x", digit)));
    KEL_ASSIGN_OR_RETURN(g[n], number_attribute_or(map, core::str_cat("g", digit), 0));
    KEL_ASSIGN_OR_RETURN(b[n], number_attribute_or(map, core::str_cat("b", digit), 0));
    KEL_ASSIGN_OR_RETURN(rated[n], required_number_attribute(map, core::str_cat("ratedU", digit)));
    double ratio = 1.0, angle = 0.0;
    for (bool phase : {false, true}) {
      // Each leg has two places in turn, ratio then phase, so the second leg (n = 1) uses 2 and 3.
      const XiidmTapChanger* changer = equipment.tap_changer(2 * n + (phase ? 1 : 0));
      if (changer == nullptr) continue;
      const XiidmTapStep* step = chosen_step(*changer, phase);
      if (step == nullptr) {
        record_finding(findings, k_read_xiidm_field_unmapped,
                       core::str_cat("three winding transformer ", quoted(equipment.id), " winding ", digit,
                                     " tap position is outside its step table"));
        continue;
      }
      r[n] *= 1 + step->r / 100;
      x[n] *= 1 + step->x / 100;
      g[n] *= 1 + step->g / 100;
      b[n] *= 1 + step->b / 100;
      ratio *= step->rho;
      if (phase) angle = step->alpha;
    }
    // The winding's tap is divided by this ratio below.
    if (ratio == 0) {
      return xiidm_error(core::str_cat("three winding transformer ", quoted(equipment.id), " winding ", digit,
                                       " has zero effective voltage ratio"));
    }
    Winding& winding = transformer.windings[n];
    winding.bus = legs[n].bus;
    // A leg is a two-winding transformer from its bus (side 1) to the star point: its ratio is
    // V_star / V_bus = rho ratedU0 / ratedU_leg, so the per-unit tap at the bus, as for a
    // two-winding transformer, is the inverse of rho on the bus's nominal voltage.
    winding.tap = (rated[n] / nominal(legs[n])) / ratio;
    // The stored tap is the inverse of the leg's ratio, so the angle changes sign with it.
    winding.shift = -angle;
    winding.nominal_kv = rated[n];
    std::vector<const XiidmLimitGroup*>& selected = selected_scratch;
    XIIDM_TRY(selected_groups_into(equipment, leg + 1, selected));
    KEL_ASSIGN_OR_RETURN(const std::optional<Summary> apparent,
                         summarize(equipment.id, selected, XiidmLimitKind::apparent_power));
    if (apparent) {
      // Each winding is rated from its own side alone, unlike a two-winding branch, where both
      // sides are merged.
      const auto [ra, rb, rc] = ratings_of(std::span<const Summary>(&*apparent, 1));
      winding.rate_a = ra;
      winding.rate_b = rb;
      winding.rate_c = rc;
    }
    const bool unmapped = std::any_of(selected.begin(), selected.end(), [](const XiidmLimitGroup* group) {
      return group->limits[static_cast<std::size_t>(XiidmLimitKind::current)].has_value() ||
             group->limits[static_cast<std::size_t>(XiidmLimitKind::active_power)].has_value();
    });
    if (unmapped) {
      record_finding(findings, k_read_xiidm_field_unmapped,
                     core::str_cat("three winding transformer ", quoted(equipment.id), " winding ", digit,
                                   " current or active power limits have no Transformer3W field"));
    }
  }
  const auto connected = static_cast<int>(std::count_if(legs.begin(), legs.end(), [](const Resolved& l) { return l.connected; }));
  // Two legs connected still carry power between their buses (the peer solves it so): the record
  // stays in service with the third winding marked open, which the calculations leave out.
  std::optional<std::size_t> open;
  if (connected == 2) {
    // With two of three legs connected, exactly one is not, so the search finds it. The place
    // counts from 0, while the notice adds 1.
    open = static_cast<std::size_t>(std::find_if(legs.begin(), legs.end(), [](const Resolved& l) { return !l.connected; }) -
                                    legs.begin());
    record_finding(findings, k_read_xiidm_field_unmapped,
                   core::str_cat("three winding transformer ", quoted(equipment.id), " has 2 connected terminals; its "
                                 "calculation record is in service with winding ", *open + 1, " open (extras ",
                                 k_open_winding_extra, " ", open_winding_status(*open), ")"));
  } else if (connected != 0 && connected != 3) {
    record_finding(findings, k_read_xiidm_field_unmapped,
                   core::str_cat("three winding transformer ", quoted(equipment.id), " has ", std::to_string(connected),
                                 " connected terminals; its calculation record is out of service while detailed "
                                 "terminals retain each connection"));
  }
  transformer.in_service = connected == 3 || open.has_value();
  std::string extras;
  // The extras are built as the inside of a JSON object and gain their braces when parsed, so the
  // second entry below has to add the comma itself.
  if (open) extras = core::str_cat("\"", k_open_winding_extra, "\":", open_winding_status(*open));
  // The base voltage has no field of its own in the record, so it is kept here whenever it differs
  // from the first winding's rated voltage.
  if (std::fabs(rated0 - rated[0]) > k_epsilon) {
    if (!extras.empty()) extras += ',';
    extras += core::str_cat("\"xiidm_rated_u0\":", core::json::float_text(rated0, core::json::FloatStyle::stored));
  }
  if (!extras.empty()) {
    auto tree = core::json::parse_value_tree(core::str_cat("{", extras, "}"), core::json::ObjectOrder::sorted);
    if (tree.ok()) transformer.extras = core::Extras(std::move(tree).value());
  }
  // The shunts of all legs are added into one pair of values below. A shunt on the first leg alone
  // passes through that sum unchanged, so the notice depends on the other two.
  if (g[1] != 0 || g[2] != 0 || b[1] != 0 || b[2] != 0) {
    record_finding(findings, k_read_xiidm_field_unmapped,
                   core::str_cat("three winding transformer ", quoted(equipment.id),
                                 " leg shunt admittances were combined at the star point"));
  }
  // Each entry is the sum of two star legs, in the order 1-2, 2-3, 1-3. Leg resistances of 16, 32
  // and 48 ohms on a base of 1600 give 0.03, 0.05 and 0.04. The star can be recovered from them:
  // (0.03 + 0.04 - 0.05) / 2 = 0.01 for the first leg, which is 16 ohms again.
  transformer.z[0] = Impedance{(r[0] + r[1]) / zb, (x[0] + x[1]) / zb, 100.0};
  transformer.z[1] = Impedance{(r[1] + r[2]) / zb, (x[1] + x[2]) / zb, 100.0};
  transformer.z[2] = Impedance{(r[0] + r[2]) / zb, (x[0] + x[2]) / zb, 100.0};
  transformer.mag_g = (g[0] + g[1] + g[2]) * zb;
  transformer.mag_b = (b[0] + b[1] + b[2]) * zb;
  transformer.name = optional_text_attribute(map, "name");
  transformer.uid = equipment.id;
  transformers.push_back(std::move(transformer));
  return {};
}

}  // namespace kelvane::tx::xiidm_assembly
