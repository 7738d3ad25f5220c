// LinDist3Flow preparation records and the preparation under its policies.
#include "dist/lindist3flow/preparation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "dist/convert/shared_routines.h"
#include "dist/dss/values.h"
#include "dist/kron/neutral_kron.h"
#include "dist/lindist3flow/approximation_passes.h"
#include "dist/lindist3flow/approximations.h"
#include "dist/shared/json_members.h"

namespace kelvane::dist {
namespace {

using core::str_cat;
using Failure = std::optional<std::string>;

// Indexed by the numeric value of DistConfiguration, so the order must stay wye, delta,
// single_phase.
constexpr std::array<std::string_view, 3> k_configuration_display_names{"Wye", "Delta", "SinglePhase"};

// The set holds lower-cased names, the same form unique_element_name looks up and stores, so names
// that differ only in case collide.
std::set<std::string, std::less<>> folded_names(const auto& elements) {
  std::set<std::string, std::less<>> names;
  for (const auto& element : elements) names.insert(core::ascii_lower(element.name));
  return names;
}

FloatMatrix zeros(std::size_t n) { return FloatMatrix(n, FloatList(n, 0.0)); }

// An empty matrix counts as zero, and so does -0.0.
bool all_zero(const FloatMatrix& matrix) {
  for (const FloatList& row : matrix) {
    for (double value : row) {
      if (!(value == 0.0)) return false;  // a NaN counts as non-zero
    }
  }
  return true;
}

// Every row is measured because records do not enforce matrix shapes. For n = 0 only an empty
// matrix passes.
bool is_square(const FloatMatrix& matrix, std::size_t n) {
  if (matrix.size() != n) return false;
  for (const FloatList& row : matrix) {
    if (row.size() != n) return false;
  }
  return true;
}

// Replaces each capacitor by a shunt on the same bus and terminals. A failure partway leaves the
// tables half changed, which is acceptable because the caller then drops its working network.
Failure lower_capacitors(MulticonductorNetworkTables& network, std::vector<PreparationAction>& actions) {
  std::vector<DistCapacitor> capacitors = std::move(network.capacitors);
  network.capacitors.clear();
  // Seeded with the existing shunts and extended with each name handed out. With a shunt
  // `__L3F-Capacitor-c1` already present, capacitor `c1` becomes `__l3f-capacitor-c1-2`.
  std::set<std::string, std::less<>> used = folded_names(network.shunts);
  network.shunts.reserve(network.shunts.size() + capacitors.size());
  actions.reserve(actions.size() + capacitors.size());
  for (const DistCapacitor& capacitor : capacitors) {
    // The rating may be zero or negative as long as it is finite, while the nominal voltage must
    // be finite and above zero.
    if (!std::isfinite(capacitor.q_rated) || !(std::isfinite(capacitor.v_nom) && capacitor.v_nom > 0) ||
        capacitor.terminal_map.empty()) {
      return str_cat("capacitor `", capacitor.name, "` has invalid rating, nominal voltage, or terminal map");
    }
    const std::size_t n = capacitor.terminal_map.size();
    std::optional<FloatMatrix> susceptance =
        capacitor_susceptance(capacitor.configuration, n, capacitor.q_rated, capacitor.v_nom);
    // The configuration and terminal count must fit together: a delta of 4 terminals gives no
    // matrix and fails with "Delta connection with 4 terminals is not supported".
    if (!susceptance) {
      return str_cat("capacitor `", capacitor.name, "` ",
                     k_configuration_display_names[static_cast<std::size_t>(capacitor.configuration)],
                     " connection with ", n, " terminals is not supported");
    }
    DistShunt shunt;
    shunt.name = unique_element_name(str_cat("__l3f-capacitor-", capacitor.name), used);
    shunt.bus = capacitor.bus;
    shunt.terminal_map = capacitor.terminal_map;
    shunt.g = zeros(n);
    shunt.b = std::move(*susceptance);
    // Recorded before the shunt is moved into the network, since the target is built from its
    // name.
    actions.push_back(PreparationAction{PreparationActionKind::capacitor_lowered, str_cat("capacitor.", capacitor.name),
                                        str_cat("shunt.", shunt.name), {}});
    network.shunts.push_back(std::move(shunt));
  }
  return std::nullopt;
}

// Open switches disappear, and closed ones become lines with a zero-impedance line code of their
// own. It runs before lower_line_shunts, which therefore also visits the new lines; their all-zero
// shunt matrices yield no shunts there.
Failure lower_switches(MulticonductorNetworkTables& network, std::vector<PreparationAction>& actions) {
  std::vector<DistSwitch> switches = std::move(network.switches);
  network.switches.clear();
  std::set<std::string, std::less<>> line_names = folded_names(network.lines);
  std::set<std::string, std::less<>> linecode_names = folded_names(network.linecodes);
  // Each closed switch adds one line and one linecode.
  const auto closed = static_cast<std::size_t>(
      std::count_if(switches.begin(), switches.end(), [](const DistSwitch& element) { return !element.open; }));
  network.lines.reserve(network.lines.size() + closed);
  network.linecodes.reserve(network.linecodes.size() + closed);
  actions.reserve(actions.size() + switches.size());
  for (DistSwitch& element : switches) {
    const std::string source = str_cat("switch.", element.name);
    // Handled ahead of the checks below, so an open switch with empty or unequal terminal maps is
    // dropped without a failure.
    if (element.open) {
      actions.push_back(PreparationAction{PreparationActionKind::open_switch_omitted, source, std::nullopt, {}});
      continue;
    }
    const std::size_t n = element.terminal_map_from.size();
    if (n == 0 || element.terminal_map_to.size() != n) {
      return str_cat("closed switch `", element.name, "` has empty or unequal terminal maps");
    }
    // Limits are per conductor and become the line's limits unchanged, so their count must equal
    // n. A switch without limits passes.
    if (element.i_max && element.i_max->size() != n) {
      return str_cat("closed switch `", element.name, "` current limits do not align with its terminal maps");
    }
    DistLine line;
    line.name = unique_element_name(str_cat("__l3f-switch-", element.name), line_names);
    DistLineCode code;
    // Lines and line codes keep separate sets of used names, because a name needs to be unique
    // only within its own list.
    code.name = unique_element_name(str_cat("__l3f-switch-", element.name, "-ideal"), linecode_names);
    code.n_conductors = n;
    // Zero series matrices mean no voltage drop between the two ends. The shunt matrices are full
    // n × n zeros rather than empty, since lower_line_shunts rejects a code whose matrices do not
    // match the line's terminal count.
    code.r_series = code.x_series = code.g_from = code.b_from = code.g_to = code.b_to = zeros(n);
    line.bus_from = std::move(element.bus_from);
    line.bus_to = std::move(element.bus_to);
    line.terminal_map_from = std::move(element.terminal_map_from);
    line.terminal_map_to = std::move(element.terminal_map_to);
    // Read while `code` still owns its name; the code is moved into the network further down.
    line.linecode = code.name;
    line.length = 1.0;
    line.i_max = std::move(element.i_max);
    PreparationAction action{PreparationActionKind::closed_switch_lowered, source, str_cat("line.", line.name), {}};
    core::json::TreeBuilder identity;
    identity.string_value("independent_contact_flow");
    action.details.emplace("flow_identity", identity.finish());
    actions.push_back(std::move(action));
    network.linecodes.push_back(std::move(code));
    network.lines.push_back(std::move(line));
  }
  return std::nullopt;
}

// Moves the shunt admittance at each line end into a separate shunt at that end's bus, then zeroes
// it in the line codes so that it is not counted twice.
Failure lower_line_shunts(MulticonductorNetworkTables& network, std::vector<PreparationAction>& actions) {
  std::set<std::string, std::less<>> used = folded_names(network.shunts);
  std::map<std::string, std::size_t, std::less<>> linecodes;  // first linecode of each folded name
  for (std::size_t c = 0; c < network.linecodes.size(); ++c) {
    linecodes.emplace(core::ascii_lower(network.linecodes[c].name), c);
  }
  // Collected apart and appended after the loop, so a failing line leaves the network's shunts as
  // they were.
  std::vector<DistShunt> made;
  for (const DistLine& line : network.lines) {
    auto found = linecodes.find(core::ascii_lower(line.linecode));
    if (found == linecodes.end()) return str_cat("line `", line.name, "` names missing linecode `", line.linecode, "`");
    const DistLineCode& code = network.linecodes[found->second];
    const std::size_t n = line.terminal_map_from.size();
    if (line.terminal_map_to.size() != n || !is_square(code.g_from, n) || !is_square(code.b_from, n) ||
        !is_square(code.g_to, n) || !is_square(code.b_to, n)) {
      return str_cat("line `", line.name, "` shunt matrices do not align with its terminal maps");
    }
    // The members refer into the line and its code, which is valid because neither list changes
    // while the loop runs.
    struct End {
      std::string_view word;
      const std::string& bus;
      const StringList& map;
      const FloatMatrix& g;
      const FloatMatrix& b;
    };
    const End ends[] = {{"from", line.bus_from, line.terminal_map_from, code.g_from, code.b_from},
                        {"to", line.bus_to, line.terminal_map_to, code.g_to, code.b_to}};
    for (const End& end : ends) {
      // Each end is judged alone: a code with only `b_to` non-zero gives one shunt, at the `to`
      // bus. A NaN entry keeps its end instead of being dropped.
      if (all_zero(end.g) && all_zero(end.b)) continue;
      DistShunt shunt;
      shunt.name = unique_element_name(str_cat("__l3f-line-", line.name, "-", end.word, "-shunt"), used);
      shunt.bus = end.bus;
      shunt.terminal_map = end.map;
      // The code's matrices are per unit length, while a shunt holds the total: 2e-6 S per metre
      // over 500 m becomes 1e-3 S.
      shunt.g = scale_matrix(end.g, line.length);
      shunt.b = scale_matrix(end.b, line.length);
      actions.push_back(PreparationAction{PreparationActionKind::line_shunt_lowered, str_cat("line.", line.name),
                                          str_cat("shunt.", shunt.name), {}});
      made.push_back(std::move(shunt));
    }
  }
  network.shunts.reserve(network.shunts.size() + made.size());
  network.shunts.insert(network.shunts.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  // Done only after all lines are read, because several lines can name one code and clearing it
  // earlier would lose the admittance of the later ones. Codes that no line names are cleared too,
  // so the size comes from `n_conductors`.
  for (DistLineCode& code : network.linecodes) {
    code.g_from = code.b_from = code.g_to = code.b_to = zeros(code.n_conductors);
  }
  return std::nullopt;
}

}  // namespace

// The suffix is added to the base, not to the previous candidate, and the returned name keeps its
// case. With `a` and `a-2` used, base `A` yields `A-3` and records `a-3`.
std::string unique_element_name(std::string_view base, std::set<std::string, std::less<>>& used) {
  std::string candidate(base);
  for (std::uint64_t counter = 2;; ++counter) {
    std::string folded = core::ascii_lower(candidate);
    if (!used.contains(folded)) {
      used.insert(std::move(folded));
      return candidate;
    }
    candidate = str_cat(base, "-", counter);
  }
}

namespace {

// The report {"actions", "policy"} where the writer expects a value.
void serialize_preparation_report(core::json::Writer& builder, PreparationPolicy policy,
                                  const std::vector<PreparationAction>& actions) {
  // Keys are written in ascending byte order, here and within each action (details, kind, source,
  // target). Keep that order when adding one.
  builder.begin_object();
  builder.key("actions");
  builder.begin_array(actions.size());
  for (const PreparationAction& action : actions) {
    builder.begin_object();
    // Empty details and an absent target are left out, so an omitted open switch is reported with
    // just its kind and source.
    if (!action.details.empty()) {
      serialize_details_member_value(builder, action.details);
    }
    builder.key("kind");
    builder.string_value(preparation_action_kind_name(action.kind));
    builder.key("source");
    builder.string_value(action.source);
    if (action.target) {
      builder.key("target");
      builder.string_value(*action.target);
    }
    builder.end_object();
  }
  builder.end_array();
  builder.key("policy");
  builder.string_value(preparation_policy_text(policy));
  builder.end_object();
}

// The extras with the preparation report and, when given, the reduction's report set (each
// replacing a member of its name), written in one pass so that no report is copied.
core::Extras extras_with_reports(const core::Extras& extras, PreparationPolicy policy,
                                 const std::vector<PreparationAction>& actions, const KronReductionReport* reduction) {
  // The sorted order puts the report members in their place among the copied ones, although they
  // are written last.
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  const core::json::Value object = extras.object();
  // Extras that hold no object contribute nothing, and the result then has only the reports.
  if (object.is_object()) {
    for (std::size_t i = 0; i < object.size(); ++i) {
      const std::string_view name = object.member_name(i);
      // Skipping the old member avoids a duplicate key. An earlier neutral reduction report is
      // dropped only when a new one replaces it.
      if (name == k_preparation_report_key || (reduction != nullptr && name == k_neutral_kron_key)) continue;
      builder.key(name);
      builder.value(object.member_value(i));
    }
  }
  if (reduction != nullptr) {
    builder.key(k_neutral_kron_key);
    serialize_kron_report(builder, *reduction);
  }
  builder.key(k_preparation_report_key);
  serialize_preparation_report(builder, policy, actions);
  builder.end_object();
  return core::Extras(builder.finish());
}

}  // namespace

core::Extras extras_with_preparation_report(const core::Extras& extras, PreparationPolicy policy,
                                            const std::vector<PreparationAction>& actions) {
  return extras_with_reports(extras, policy, actions, nullptr);
}

// Order matters: capacitors become shunts before the neutral reduction, so it meets them as
// matrices; switches and line shunts follow, working on the reduced terminal maps; load and IBR
// approximation comes after them.
std::variant<PreparationOutcome, DistError> prepare_lindist3flow(const MulticonductorNetwork& network,
                                                                PreparationPolicy policy) {
  const auto failed = [](std::string message) { return DistError::lindist3flow_preparation(std::move(message)); };
  PreparationOutcome outcome;
  // Shares the input's record at first. The first network_make_mut sees a second holder and
  // copies, which is what keeps the input unchanged.
  MulticonductorNetwork working = network;
  // Refers into the outcome, so the passes append straight to the report in the order they run.
  std::vector<PreparationAction>& actions = outcome.report.actions;
  if (policy != PreparationPolicy::reject) {
    if (Failure failure = lower_capacitors(network_make_mut(working), actions)) return failed(std::move(*failure));
    // The reduction holds the only reference to the working record, so it changes it in place; its
    // report joins the extras with the preparation's own, at the end.
    std::variant<KronReductionOutcome, DistError> reduced = neutral_kron_reduce_unrecorded(std::move(working));
    if (auto* error = std::get_if<DistError>(&reduced)) return std::move(*error);
    KronReductionOutcome& reduction = std::get<KronReductionOutcome>(reduced);
    // `working` was moved from and holds no record until this assignment; network_make_mut must
    // not be called on it before then.
    working = std::move(reduction.network);
    // Without an eliminated neutral, no action is recorded and `outcome.reduction` stays empty, so
    // a reduction report already in the extras survives.
    if (!reduction.report.buses.empty()) {
      PreparationAction action{PreparationActionKind::neutral_kron_reduced, "network", "network", {}};
      core::json::TreeBuilder count;
      // The count is taken before the report is moved into the outcome below.
      count.u64_value(reduction.report.buses.size());
      action.details.emplace("bus_count", count.finish());
      actions.push_back(std::move(action));
      outcome.reduction = PreparationReduction{std::move(reduction.report), std::move(reduction.findings)};
    }
    MulticonductorNetworkTables& tables = network_make_mut(working);
    if (Failure failure = lower_switches(tables, actions)) return failed(std::move(*failure));
    if (Failure failure = lower_line_shunts(tables, actions)) return failed(std::move(*failure));
    // Relies on the declaration order of the policies: `permissive` compares greater and so
    // includes these steps.
    if (policy >= PreparationPolicy::approximate) {
      if (Failure failure = approximate_loads(tables, actions)) return failed(std::move(*failure));
      if (Failure failure = approximate_ibrs(tables, actions)) return failed(std::move(*failure));
    }
  }
  // Under `reject` this is the first write access, so the record is copied here and the extras go
  // to the copy.
  MulticonductorNetworkTables& tables = network_make_mut(working);
  omit_untyped_objects(tables, policy, actions);
  if (policy >= PreparationPolicy::approximate) freeze_control_profiles(tables, actions);
  // Written after the last pass, so the report contains every recorded action. The old extras are
  // read in full before the result replaces them.
  tables.extras = extras_with_reports(tables.extras, policy, actions,
                                      outcome.reduction ? &outcome.reduction->report : nullptr);
  outcome.network = std::move(working);
  return outcome;
}

}  // namespace kelvane::dist
