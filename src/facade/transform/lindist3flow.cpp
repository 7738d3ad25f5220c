// LinDist3Flow instance transforms of multiconductor network modules.
#include "facade/transform/lindist3flow.h"

#include <utility>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "facade/transform/derive.h"
#include "facade/transform/instances.h"
#include "prob/lindist/instance.h"

namespace kelvane::facade {
namespace {

// Builds LinDist3Flow instances from multiconductor network modules and records the build options
// in the result's history. The two public transforms share one template, which checks the module's
// kind, turns the options into history parameters, completes the entry, and only then builds.
// Building takes two stages: an AC OPF base from the network, then the requested instance from
// that base and the options.
constexpr std::string_view k_lindist_network_type = "kelvane.MulticonductorNetwork";

template <class Instance, class Build>
core::Result<GeneralModule> transform_to_lindist3flow(const GeneralModule& module, std::string_view name,
                                                      std::string_view output_type,
                                                      const prob::LinDist3FlowBuildOptions& options, Build build) {
  // The options play no part in this case: a module that already holds the target kind is copied
  // even if it was built under different ones.
  if (module.value().get_if<Instance>()) return GeneralModule{module};
  const dist::MulticonductorNetwork* network = module.value().get_if<dist::MulticonductorNetwork>();
  if (!network) {
    return core::new_error(k_request_module_wrong_model_kind,
                           core::str_cat(name, " requires ", k_lindist_network_type, "; the module contains ",
                                         type_name(module.value())));
  }
  // The options, as the entry's parameters.
  const core::json::ValueTree recorded = lindist3flow_options_json(options);
  // A view into the tree above, which therefore has to stay alive until the parameters are filled.
  const core::json::Value object = recorded.root();
  // The loop below reads member names, which only an object has.
  if (!object.is_object()) {
    return core::new_error(k_transform_lindist3flow_options_serialize_failed,
                           "LinDist3Flow build options did not serialize as an object");
  }
  HistoryParameters parameters;
  for (std::size_t i = 0; i < object.size(); ++i) {
    // Each parameter owns a tree of its own, so every member is rebuilt separately. The member
    // "require_neutral_provenance": true becomes a parameter of that name whose whole tree is the
    // value true.
    core::json::TreeBuilder member;
    member.value(object.member_value(i));
    parameters.emplace(std::string(object.member_name(i)), member.finish());
  }
  KEL_ASSIGN_OR_RETURN(HistoryId id, new_history_id(choose_history_id(module.envelope().history(), name)));
  KEL_ASSIGN_OR_RETURN(HistoryEntry entry, new_history_operation(std::move(id), HistoryKind::transform, name));
  KEL_ASSIGN_OR_RETURN(entry, set_history_input_type(std::move(entry), k_lindist_network_type));
  KEL_ASSIGN_OR_RETURN(entry, set_history_output_type(std::move(entry), output_type));
  // The parameters join the entry here, so an entry that breaks a rule stops the transform before
  // any network work.
  KEL_ASSIGN_OR_RETURN(entry, check_history_entry(std::move(entry), std::move(parameters)));
  // The power-flow target starts from this OPF base as well; the two targets part ways only in the
  // builder called next.
  KEL_ASSIGN_OR_RETURN(prob::McAcOpfInstance base, prob::build_mc_ac_opf_instance(*network));
  KEL_ASSIGN_OR_RETURN(Instance instance, build(std::move(base), options));
  return derive_module_envelope(GeneralModule{module}, ModuleValue{std::move(instance)}, new_producer(),
                                std::move(entry));
}

}  // namespace

// The member names become the parameter names in the history entry, so renaming one changes what
// is recorded. Both policies are written as text, not as enum numbers.
core::json::ValueTree lindist3flow_options_json(const prob::LinDist3FlowBuildOptions& options) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  builder.key("reference_policy");
  builder.string_value(prob::reference_policy_text(options.reference_policy));
  builder.key("require_neutral_provenance");
  builder.bool_value(options.require_neutral_provenance);
  builder.key("unsupported");
  builder.string_value(prob::unsupported_policy_text(options.unsupported));
  builder.end_object();
  return builder.finish();
}

// Differs from the OPF transform only in the instance type, the recorded names and the final
// builder.
core::Result<GeneralModule> to_lindist3flow_pf_instance(const GeneralModule& module,
                                                        const prob::LinDist3FlowBuildOptions& options) {
  return transform_to_lindist3flow<prob::LinDist3FlowPfInstance>(module, "to_lindist3flow_pf_instance",
                                                                 "kelvane.LinDist3FlowPfInstance", options,
                                                                 &prob::build_lindist3flow_pf_instance);
}

core::Result<GeneralModule> to_lindist3flow_opf_instance(const GeneralModule& module,
                                                         const prob::LinDist3FlowBuildOptions& options) {
  return transform_to_lindist3flow<prob::LinDist3FlowOpfInstance>(module, "to_lindist3flow_opf_instance",
                                                                  "kelvane.LinDist3FlowOpfInstance", options,
                                                                  &prob::build_lindist3flow_instance);
}

}  // namespace kelvane::facade
