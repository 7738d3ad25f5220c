// Instance transforms of network modules.
#include "facade/transform/instances.h"

#include <array>
#include <set>
#include <utility>

#include "core/validation/text.h"
#include "facade/transform/derive.h"
#include "facade/transform/lindist3flow.h"

namespace kelvane::facade {
namespace {

// Turns a network module into a module holding a problem instance. The public transforms differ
// only in the target kind, input kind, type names and builder they pass to one shared template.
// That template checks what the module holds, prepares a history entry, runs the builder and
// derives the new module from a copy of the input. Ids for the entry come from a search over the
// module's existing history.
constexpr std::string_view k_instance_balanced_network_type = "kelvane.BalancedNetwork";
constexpr std::string_view k_instance_network_type = "kelvane.MulticonductorNetwork";

// One table serves both the transforms here and the LinDist3Flow ones, so a diagnostic added to
// either has to be listed here to appear in the area.
constexpr std::array<const core::DiagnosticInfo*, 2> k_transform_entries{
    &k_request_module_wrong_model_kind, &k_transform_lindist3flow_options_serialize_failed};
constexpr std::array<core::DiagnosticArea, 1> k_transform_areas{
    core::DiagnosticArea{"facade.transform", k_transform_entries}};

// The frame shared by the instance transforms: `Instance` is the target kind, `Network` the input
// kind (named `input_type`), `build` the builder.
template <class Instance, class Network, class Build>
core::Result<GeneralModule> transform_to_instance(const GeneralModule& module, std::string_view name,
                                                  std::string_view input_type, std::string_view output_type,
                                                  Build build) {
  // Tested before the input kind, so repeating a transform on its own result adds no second
  // history entry and never reaches the builder.
  if (module.value().get_if<Instance>()) return GeneralModule{module};
  const Network* network = module.value().get_if<Network>();
  if (!network) {
    return core::new_error(k_request_module_wrong_model_kind,
                           core::str_cat(name, " requires ", input_type, "; the module contains ",
                                         type_name(module.value())));
  }
  // The id is chosen against the same history that the entry is later appended to, which keeps it
  // from colliding there. All entry steps come before the build, so their errors win over a
  // builder's.
  KEL_ASSIGN_OR_RETURN(HistoryId id, new_history_id(choose_history_id(module.envelope().history(), name)));
  // The operation keeps the plain name even when the id has gained a number.
  KEL_ASSIGN_OR_RETURN(HistoryEntry entry, new_history_operation(std::move(id), HistoryKind::transform, name));
  KEL_ASSIGN_OR_RETURN(entry, set_history_input_type(std::move(entry), input_type));
  KEL_ASSIGN_OR_RETURN(entry, set_history_output_type(std::move(entry), output_type));
  KEL_ASSIGN_OR_RETURN(Instance instance, build(*network));
  // The copy's envelope moves into the derived module; its value is the shared network only.
  return derive_module_envelope(GeneralModule{module}, ModuleValue{std::move(instance)}, new_producer(),
                                std::move(entry));
}

}  // namespace

// If the history holds "to_dc_pf_instance" and "to_dc_pf_instance-2", the loop tries 2, finds it
// taken, and returns "to_dc_pf_instance-3". A gap is reused: with only the plain name and "-3"
// taken, the result is "-2".
std::string choose_history_id(std::span<const HistoryEntry> history, std::string_view name) {
  if (history.empty()) return std::string{name};
  // Holds views rather than copies of the ids, so the history must stay unchanged during the
  // search.
  std::set<std::string_view, std::less<>> taken;
  for (const HistoryEntry& entry : history) taken.insert(entry.id.text());
  if (!taken.contains(name)) return std::string{name};
  // Ends: at most 65,536 entries, so one of the first 65,537 numbers is free.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = core::str_cat(name, "-", n);
    if (!taken.contains(candidate)) return candidate;
  }
}

// The name passed here serves three purposes: the base of the history id, the recorded operation
// and the start of the wrong-kind message.
core::Result<GeneralModule> to_dc_pf_instance(const GeneralModule& module) {
  return transform_to_instance<prob::DcPfInstance, tx::BalancedNetwork>(
      module, "to_dc_pf_instance", k_instance_balanced_network_type, "kelvane.DcPfInstance", &prob::build_dc_pf_instance);
}

core::Result<GeneralModule> to_ac_pf_instance(const GeneralModule& module) {
  return transform_to_instance<prob::AcPfInstance, tx::BalancedNetwork>(
      module, "to_ac_pf_instance", k_instance_balanced_network_type, "kelvane.AcPfInstance", &prob::build_ac_pf_instance);
}

core::Result<GeneralModule> to_dc_opf_instance(const GeneralModule& module) {
  return transform_to_instance<prob::DcOpfInstance, tx::BalancedNetwork>(
      module, "to_dc_opf_instance", k_instance_balanced_network_type, "kelvane.DcOpfInstance", &prob::build_dc_opf_instance);
}

core::Result<GeneralModule> to_ac_opf_instance(const GeneralModule& module) {
  return transform_to_instance<prob::AcOpfInstance, tx::BalancedNetwork>(
      module, "to_ac_opf_instance", k_instance_balanced_network_type, "kelvane.AcOpfInstance", &prob::build_ac_opf_instance);
}

// Takes the multiconductor network as its input kind, so a balanced network module is refused
// here.
core::Result<GeneralModule> to_mc_ac_pf_instance(const GeneralModule& module) {
  return transform_to_instance<prob::McAcPfInstance, dist::MulticonductorNetwork>(
      module, "to_mc_ac_pf_instance", k_instance_network_type, "kelvane.McAcPfInstance",
      &prob::build_mc_ac_pf_instance);
}

core::Result<GeneralModule> to_mc_ac_opf_instance(const GeneralModule& module) {
  return transform_to_instance<prob::McAcOpfInstance, dist::MulticonductorNetwork>(
      module, "to_mc_ac_opf_instance", k_instance_network_type, "kelvane.McAcOpfInstance",
      &prob::build_mc_ac_opf_instance);
}

// The span refers to a constant with static storage, so callers may keep it.
std::span<const core::DiagnosticArea> transform_diagnostic_areas() noexcept { return k_transform_areas; }

}  // namespace kelvane::facade
