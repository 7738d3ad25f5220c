// The balanced lowering of a module and its readiness report.
#include "facade/transform/lowering/module.h"

#include <array>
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

constexpr std::array<const core::DiagnosticInfo*, 25> k_lowering_entries{
    &k_invalid_base_mva,         &k_unsupported_object,         &k_unsupported_conductor_set,
    &k_ambiguous_terminal_map,   &k_kron_reduction_required,    &k_missing_phase_reference,
    &k_linecode_terminal_mismatch, &k_unknown_linecode,         &k_invalid_linecode_matrix,
    &k_dropped_open_switch,      &k_rated_closed_switch,        &k_unknown_bus,
    &k_switch_terminal_mismatch, &k_switch_merge_conflict,      &k_unsupported_transformer,
    &k_phase_map_mismatch,       &k_nonfinite_line_length,      &k_sequence_coupling_dropped,
    &k_dropped_load_voltage_model, &k_invalid_shunt_matrix,     &k_unknown_source_bus,
    &k_invalid_phase_reference,  &k_balanced_value_domain,      &k_wrong_model_kind,
    &k_record_cap};
constexpr std::array<core::DiagnosticArea, 1> k_lowering_areas{
    core::DiagnosticArea{"facade.transform.lowering", k_lowering_entries}};

std::string wrong_kind_message(const GeneralModule& module) {
  return core::str_cat("the module carries a ", type_name(module.value()),
                       " value; the balanced lowering takes a multiconductor network");
}

LoweringRefusal single_refusal(const core::DiagnosticInfo& entry, std::string message, double base_mva) {
  LoweringRefusal refusal;
  refusal.diagnostics.push_back(core::new_diagnostic(entry, std::move(message)));
  refusal.base_mva = base_mva;
  return refusal;
}

template <class T>
void expect_inserted(const core::Result<T>& inserted) {
  // The room check ran before: a finding without id and spans and the entry with a fresh id fit.
  if (!inserted.ok()) {
    throw std::logic_error("the lowered module refused a record after its room check: " +
                           core::display_error(inserted.error()));
  }
}

}  // namespace

std::variant<LoweringResult, LoweringRefusal> run_lowering_pass(const dist::MulticonductorNetworkTables& network,
                                                                double base_mva) {
  LoweringPlan plan = plan_balanced_lowering(network, base_mva);
  if (has_error(plan.findings)) return LoweringRefusal{std::move(plan.findings), base_mva};
  return run_lowering_core(network, build_lowering_context(network, base_mva, std::move(plan)));
}

std::variant<GeneralModule, LoweringRefusal> lower_module_to_balanced(const GeneralModule& module, double base_mva) {
  const auto* network = module.value().get_if<dist::MulticonductorNetwork>();
  if (!network) return single_refusal(k_wrong_model_kind, wrong_kind_message(module), base_mva);
  auto pass = run_lowering_pass(network->tables(), base_mva);
  if (auto* refusal = std::get_if<LoweringRefusal>(&pass)) return std::move(*refusal);
  LoweringResult result = std::get<LoweringResult>(std::move(pass));

  const std::size_t held = module.diagnostics().size();
  const std::size_t room = held >= k_max_module_diagnostics ? 0 : k_max_module_diagnostics - held;
  if (result.diagnostics.size() > room || module.envelope().history().size() >= k_max_module_history_entries) {
    return single_refusal(k_record_cap,
                          "the module cannot hold the lowering's findings and history entry; export a fresh module "
                          "before lowering",
                          base_mva);
  }
  HistoryEntry entry = std::move(result.entry);
  entry.id = expect_static_history_id(
      new_history_id(choose_history_id(module.envelope().history(), k_lowering_history_id)));

  // A copy of the records only: the multiconductor value stays with the input module.
  ModuleRecords records = module.records();
  ModuleEnvelope& envelope = records.envelope();
  envelope.set_retained_source(std::nullopt);
  envelope.set_value_as_read(false);
  envelope.clear_source_map();
  records.clear_diagnostic_targets();
  for (core::Diagnostic& finding : result.diagnostics) {
    finding.target.reset();
    expect_inserted(records.insert_diagnostic(std::move(finding)));
  }
  expect_inserted(records.insert_history_entry(std::move(entry)));
  return GeneralModule{ModuleValue{std::move(result.network)}, std::move(records)};
}

core::Result<LoweringPlan> assess_lowering_readiness(const GeneralModule& module, double base_mva) {
  const auto* network = module.value().get_if<dist::MulticonductorNetwork>();
  if (!network) return core::new_error(k_wrong_model_kind, wrong_kind_message(module));
  return plan_balanced_lowering(network->tables(), base_mva);
}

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
  writer.bool_value(!has_error(plan.findings));
  writer.end_object();
  return writer.take();
}

std::span<const core::DiagnosticArea> lowering_diagnostic_areas() noexcept { return k_lowering_areas; }

}  // namespace kelvane::facade::lowering
