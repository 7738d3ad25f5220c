// The balanced lowering of a module and its readiness report.
#include "facade/transform/lowering/module.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "facade/lib/module.h"
#include "facade/lib/text_utilities.h"
#include "facade/transform/instances.h"
#include "facade/transform/lowering/context.h"
#include "facade/transform/lowering/elements.h"

namespace kelvane::facade::lowering {
namespace {

// The count is written out, so a new code needs both its pointer here and a larger number. Too
// many initializers do not compile, while too few would leave null pointers at the end of the
// array.
constexpr std::array<const core::DiagnosticInfo*, 27> k_lowering_entries{
    &k_invalid_base_mva,         &k_unsupported_object,         &k_unsupported_conductor_set,
    &k_ambiguous_terminal_map,   &k_kron_reduction_required,    &k_missing_phase_reference,
    &k_linecode_terminal_mismatch, &k_unknown_linecode,         &k_invalid_linecode_matrix,
    &k_dropped_open_switch,      &k_rated_closed_switch,        &k_unknown_bus,
    &k_switch_terminal_mismatch, &k_switch_merge_conflict,      &k_unsupported_transformer,
    &k_phase_map_mismatch,       &k_nonfinite_line_length,      &k_sequence_coupling_dropped,
    &k_dropped_load_voltage_model, &k_invalid_shunt_matrix,     &k_unknown_source_bus,
    &k_invalid_phase_reference,  &k_balanced_value_domain,      &k_wrong_model_kind,
    &k_record_cap,               &k_element_left_out,           &k_load_multiplier_left_out};
// The area refers to the entries array above, and `lowering_diagnostic_areas` hands out a span
// over this one. Both need static storage, because a caller may keep the span.
constexpr std::array<core::DiagnosticArea, 1> k_lowering_areas{
    core::DiagnosticArea{"facade.transform.lowering", k_lowering_entries}};

std::string wrong_kind_message(const GeneralModule& module) {
  return core::str_cat("the module carries a ", type_name(module.value()),
                       " value; the balanced lowering takes a multiconductor network");
}

// Builds a refusal of exactly one finding without a target, for the cases where the module as a
// whole is turned down rather than an element of its network.
LoweringRefusal single_refusal(const core::DiagnosticInfo& entry, std::string message, double base_mva) {
  LoweringRefusal refusal;
  refusal.diagnostics.push_back(core::new_diagnostic(entry, std::move(message)));
  refusal.base_mva = base_mva;
  return refusal;
}

// A failure here throws instead of becoming a refusal: `lower_module_to_balanced` has already
// returned RECORD_CAP for a module without room, so a rejected record means that check and the
// insertion disagree.
template <class T>
void expect_inserted(const core::Result<T>& inserted) {
  // The room check ran before: a finding without id and spans and the entry with a fresh id fit.
  if (!inserted.ok()) {
    throw std::logic_error("the lowered module refused a record after its room check: " +
                           core::display_error(inserted.error()));
  }
}

// The network a power flow of the source solves: the elements a reader kept out of service
// (disabled by their own `enabled` or by a standing `Disable`) are no part of it, nor are the
// buses that only they reach. Without such an element the network is used as it is.
struct InServiceNetwork {
  // Empty when nothing was left out. The caller then reads the source network itself, and the two
  // position lists below stay empty too.
  std::optional<dist::MulticonductorNetworkTables> network;
  // Per bus and per untyped object of the copy: its position in the source network.
  std::vector<std::size_t> bus_positions;
  // Indexed by the position in the copy. With source objects 0, 1 and 2, of which 1 is out of
  // service, this holds {0, 2}.
  std::vector<std::size_t> untyped_positions;
  std::vector<std::string> notes;
};

// Only the first character decides, in either case: "No", "false" and "0" all count as no. An
// empty text does not, so it leaves the element in service.
bool says_no(std::string_view text) noexcept {
  return !text.empty() && std::string_view{"nf0"}.find(core::ascii_lower(text.front())) != std::string_view::npos;
}

// Both parts are folded, so a command naming "Line.L1" and an object of class "line" named "l1"
// meet under the same key "line.l1".
std::string element_key(std::string_view class_name, std::string_view name) {
  return fold_name(class_name) + "." + fold_name(name);
}

// The folded bus names an untyped object connects to (its bus1, bus2, bus and buses texts).
void untyped_buses(const dist::UntypedObject& object, std::set<std::string, std::less<>>& out) {
  const auto add = [&out](std::string_view text) {
    text = text.substr(0, text.find('.'));
    if (!text.empty()) out.insert(fold_name(text));
  };
  for (const dist::UntypedProperty& property : object.props) {
    if (!property.name) continue;
    const std::string name = fold_name(*property.name);
    if (name == "bus1" || name == "bus2" || name == "bus") {
      add(property.value);
    } else if (name == "buses") {
      std::string_view rest = property.value;
      // Splits the list at blanks, commas, brackets and quotes: "[b1.1, b2.1]" yields "b1.1" and
      // "b2.1", which `add` reduces to "b1" and "b2". Each round removes at least one character,
      // so the loop ends.
      while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(" \t,[](){}\"'");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        // Without a further delimiter the search gives npos; the minimum turns that into the
        // remaining length, so the last name is still taken.
        const std::size_t stop = std::min(rest.find_first_of(" \t,[](){}\"'"), rest.size());
        add(rest.substr(0, stop));
        rest.remove_prefix(stop);
      }
    }
  }
}

InServiceNetwork in_service_network(const dist::MulticonductorNetworkTables& network) {
  InServiceNetwork out;
  // Only untyped objects can be found out of service below, so without them there is nothing to
  // leave out and no copy is made.
  if (network.untyped.empty()) return out;
  // The last `Disable` or `Enable` of each element the commands name.
  std::map<std::string, bool, std::less<>> commanded;
  for (const auto& [command, arguments] : network.commands) {
    const std::string folded = fold_name(command);
    if (folded != "disable" && folded != "enable") continue;
    // The target ends at the first blank or tab. The split at the first dot then keeps later dots
    // in the name: "Line.a.b" is class "Line", name "a.b". A target without a dot names no class
    // and is ignored.
    const std::string_view target = std::string_view{arguments}.substr(0, arguments.find_first_of(" \t"));
    const std::size_t dot = target.find('.');
    if (dot == std::string_view::npos) continue;
    // Assignment rather than insertion lets the later command win: `Disable` followed by `Enable`
    // of the same element ends as false, meaning in service.
    commanded[element_key(target.substr(0, dot), target.substr(dot + 1))] = folded == "disable";
  }
  std::vector<bool> left_out(network.untyped.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < network.untyped.size(); ++i) {
    const dist::UntypedObject& object = network.untyped[i];
    std::optional<std::string> reason;
    // A command outranks the element's own property. Once the element is named by one, `enabled`
    // is not looked at, so a standing `Enable` keeps an element in service even if it says
    // enabled=no.
    if (const auto found = commanded.find(element_key(object.class_name, object.name)); found != commanded.end()) {
      if (found->second) reason = "`Disable`";
    } else {
      for (const dist::UntypedProperty& property : object.props) {
        if (property.name && fold_name(*property.name) == "enabled") {
          // Overwritten for each `enabled` found, so the last one counts: enabled=no followed by
          // enabled=yes clears the reason again.
          reason = says_no(property.value) ? std::optional<std::string>("enabled=no") : std::nullopt;
        }
      }
    }
    if (!reason) continue;
    left_out[i] = true;
    any = true;
    out.notes.push_back(core::str_cat(object.class_name, " ", object.name, " is out of service (", *reason,
                                      ") and left out of the lowered network"));
  }
  if (!any) return out;
  // Two sets are needed to tell a bus that only out-of-service elements use from a bus that
  // nothing uses. The first kind is dropped, the second kept.
  std::set<std::string, std::less<>> reached;
  std::set<std::string, std::less<>> reached_out;
  const auto reach = [&reached](std::string_view bus) { reached.insert(fold_name(bus)); };
  for (const auto& line : network.lines) reach(line.bus_from), reach(line.bus_to);
  for (const auto& element : network.switches) reach(element.bus_from), reach(element.bus_to);
  for (const auto& transformer : network.transformers) {
    for (const auto& winding : transformer.windings) reach(winding.bus);
  }
  for (const auto& load : network.loads) reach(load.bus);
  for (const auto& generator : network.generators) reach(generator.bus);
  for (const auto& ibr : network.ibrs) reach(ibr.bus);
  for (const auto& shunt : network.shunts) reach(shunt.bus);
  for (const auto& capacitor : network.capacitors) reach(capacitor.bus);
  for (const auto& source : network.sources) reach(source.bus);
  // Untyped objects that stay in service protect their buses just as the typed elements above do;
  // those left out only mark theirs as candidates for removal.
  for (std::size_t i = 0; i < network.untyped.size(); ++i) untyped_buses(network.untyped[i], left_out[i] ? reached_out : reached);
  // The source is only read, so the whole network is copied and just the untyped objects and buses
  // are rebuilt. Typed elements keep their positions, which is why targets such as "/lines/3" need
  // no translation.
  dist::MulticonductorNetworkTables copy = network;
  copy.untyped.clear();
  for (std::size_t i = 0; i < network.untyped.size(); ++i) {
    if (left_out[i]) continue;
    copy.untyped.push_back(network.untyped[i]);
    out.untyped_positions.push_back(i);
  }
  copy.buses.clear();
  for (std::size_t i = 0; i < network.buses.size(); ++i) {
    const dist::DistBus& bus = network.buses[i];
    const std::string folded = fold_name(bus.id);
    // A bus shared by a disabled object and a working line is in both sets and stays. One used by
    // the disabled object alone is in `reached_out` only and goes.
    if (!reached.contains(folded) && reached_out.contains(folded)) {
      out.notes.push_back(core::str_cat("bus ", bus.id,
                                        " is reached only by elements out of service and left out of the lowered "
                                        "network"));
      continue;
    }
    copy.buses.push_back(bus);
    // Pushed in step with the bus, so entry k always belongs to bus k of the copy.
    out.bus_positions.push_back(i);
  }
  out.network = std::move(copy);
  return out;
}

// A target into the copy made a target into the source network: the positions of buses and
// untyped objects are those of the source.
void restore_targets(const InServiceNetwork& in_service, std::vector<core::Diagnostic>& diagnostics) {
  if (!in_service.network) return;
  for (core::Diagnostic& finding : diagnostics) {
    if (!finding.target) continue;
    const std::string& target = *finding.target;
    for (const auto& [prefix, positions] : {std::pair<std::string_view, const std::vector<std::size_t>*>{
                                                "/buses/", &in_service.bus_positions},
                                            {"/untyped/", &in_service.untyped_positions}}) {
      if (!target.starts_with(prefix)) continue;
      // The number ends at the next slash or at the end of the target, so both
      // "/buses/1/terminals" and "/untyped/1" are read correctly.
      const std::size_t end = std::min(target.find('/', prefix.size()), target.size());
      std::size_t position = 0;
      const auto [stop, failure] = std::from_chars(target.data() + prefix.size(), target.data() + end, position);
      // A target whose position is not a plain number, or lies outside the copy, is left as it
      // stands.
      if (failure != std::errc() || stop != target.data() + end || position >= positions->size()) break;
      // With `bus_positions` {0, 2, 3}, "/buses/1/terminals" becomes "/buses/2/terminals". The new
      // text is complete before the assignment replaces the string that `target` still refers to.
      finding.target = core::str_cat(prefix, (*positions)[position], std::string_view{target}.substr(end));
      break;
    }
  }
}

}  // namespace

// Runs in a fixed order: filter out-of-service elements, plan, then context and core. The context
// is built only from a plan without errors, and a refusal at that point carries all of the plan's
// findings, not just the errors.
std::variant<LoweringResult, LoweringRefusal> run_lowering_pass(const dist::MulticonductorNetworkTables& network,
                                                                double base_mva) {
  const InServiceNetwork in_service = in_service_network(network);
  // May refer into `in_service`, which therefore has to live until the core has finished.
  const dist::MulticonductorNetworkTables& used = in_service.network ? *in_service.network : network;
  LoweringPlan plan = plan_balanced_lowering(used, base_mva);
  restore_targets(in_service, plan.findings);
  if (has_error(plan.findings)) return LoweringRefusal{std::move(plan.findings), base_mva};
  LoweringContext context = build_lowering_context(used, base_mva, std::move(plan));
  // The notes go in front, so the report of what was left out precedes the losses the context
  // already lists.
  context.losses.insert(context.losses.begin(), in_service.notes.begin(), in_service.notes.end());
  auto pass = run_lowering_core(used, std::move(context));
  if (auto* refusal = std::get_if<LoweringRefusal>(&pass)) {
    restore_targets(in_service, refusal->diagnostics);
  } else {
    restore_targets(in_service, std::get<LoweringResult>(pass).diagnostics);
  }
  return pass;
}

std::variant<GeneralModule, LoweringRefusal> lower_module_to_balanced(const GeneralModule& module, double base_mva) {
  const auto* network = module.value().get_if<dist::MulticonductorNetwork>();
  if (!network) return single_refusal(k_wrong_model_kind, wrong_kind_message(module), base_mva);
  auto pass = run_lowering_pass(network->tables(), base_mva);
  if (auto* refusal = std::get_if<LoweringRefusal>(&pass)) return std::move(*refusal);
  LoweringResult result = std::get<LoweringResult>(std::move(pass));

  const std::size_t held = module.diagnostics().size();
  // Guarding the subtraction matters because the sizes are unsigned: with more records held than
  // the maximum it would wrap to a huge room.
  const std::size_t room = held >= k_max_module_diagnostics ? 0 : k_max_module_diagnostics - held;
  // Checked before anything is inserted, so the findings and the history entry go in together or
  // not at all. Three findings with room for two are refused.
  if (result.diagnostics.size() > room || module.envelope().history().size() >= k_max_module_history_entries) {
    return single_refusal(k_record_cap,
                          "the module cannot hold the lowering's findings and history entry; export a fresh module "
                          "before lowering",
                          base_mva);
  }
  HistoryEntry entry = std::move(result.entry);
  // The id is chosen against the input module's history, so lowering a module whose history
  // already has this id gives a new one instead of a duplicate.
  entry.id = expect_static_history_id(
      new_history_id(choose_history_id(module.envelope().history(), k_lowering_history_id)));

  // A copy of the records only: the multiconductor value stays with the input module.
  ModuleRecords records = module.records();
  ModuleEnvelope& envelope = records.envelope();
  // The retained source, the as-read mark and the source map all describe the multiconductor
  // value, which the new module no longer holds.
  envelope.set_retained_source(std::nullopt);
  envelope.set_value_as_read(false);
  envelope.clear_source_map();
  records.clear_diagnostic_targets();
  for (core::Diagnostic& finding : result.diagnostics) {
    // Positions in the target point into the multiconductor network and would name the wrong
    // element, or none, in the balanced one.
    finding.target.reset();
    expect_inserted(records.insert_diagnostic(std::move(finding)));
  }
  expect_inserted(records.insert_history_entry(std::move(entry)));
  return GeneralModule{ModuleValue{std::move(result.network)}, std::move(records)};
}

// Runs the plan alone, without context or core. Errors found in the network are part of a
// successful result; the error result is kept for a module of another kind.
core::Result<LoweringPlan> assess_lowering_readiness(const GeneralModule& module, double base_mva) {
  const auto* network = module.value().get_if<dist::MulticonductorNetwork>();
  if (!network) return core::new_error(k_wrong_model_kind, wrong_kind_message(module));
  const InServiceNetwork in_service = in_service_network(network->tables());
  LoweringPlan plan =
      plan_balanced_lowering(in_service.network ? *in_service.network : network->tables(), base_mva);
  restore_targets(in_service, plan.findings);
  return plan;
}

// Keys are written in alphabetical order at both levels, so the same plan gives the same text.
// Each array states its length up front, which must match the number of elements written.
std::string lowering_readiness_json(const LoweringPlan& plan) {
  core::json::TextWriter writer(core::json::Layout::compact);
  const auto strings = [&writer](const std::vector<std::string>& texts) {
    writer.begin_array(texts.size());
    for (const std::string& text : texts) writer.string_value(text);
    writer.end_array();
  };
  writer.begin_object();
  writer.key("approximations");
  strings(plan.approximations);
  writer.key("assumptions");
  strings(plan.assumptions);
  writer.key("base_mva");
  // JSON has no literal for NaN or infinity, and a plan made with such a base still has to be
  // reported.
  if (std::isfinite(plan.base_mva)) {
    writer.float_value(plan.base_mva);
  } else {
    writer.null_value();
  }
  writer.key("convention");
  writer.string_value(k_lowering_convention);
  writer.key("diagnostics");
  writer.begin_array(plan.findings.size());
  for (const core::Diagnostic& finding : plan.findings) {
    writer.begin_object();
    writer.key("code");
    writer.string_value(finding.code());
    writer.key("message");
    writer.string_value(finding.message);
    writer.key("severity");
    writer.string_value(core::severity_text(finding.severity));
    writer.key("target");
    if (finding.target) {
      writer.string_value(*finding.target);
    } else {
      writer.null_value();
    }
    writer.end_object();
  }
  writer.end_array();
  writer.key("ready");
  // Uses the same test as `run_lowering_pass`, so findings below error severity leave this true.
  // It covers the plan only: the core can still refuse afterwards.
  writer.bool_value(!has_error(plan.findings));
  writer.end_object();
  return writer.take();
}

std::span<const core::DiagnosticArea> lowering_diagnostic_areas() noexcept { return k_lowering_areas; }

}  // namespace kelvane::facade::lowering
