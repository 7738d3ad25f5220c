// LinDist3Flow preparation records and the preparation under its policies.
#include "prob/lindist/preparation.h"

#include <utility>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "prob/lindist/topology.h"

namespace kelvane::prob {

// Names are compared without regard to ASCII case, so `used` must hold folded names, while the
// result keeps the case of `base`. With `used` = {"load", "load-2"} and base "Load", the tries are
// "Load", "Load-2" and "Load-3"; the last is returned and "load-3" is added, so the next call
// cannot hand it out again.
std::string unique_element_name(std::string_view base, std::set<std::string, std::less<>>& used) {
  std::string candidate(base);
  for (std::uint64_t counter = 2;; ++counter) {
    std::string folded = fold_ascii_lower(candidate);
    if (!used.contains(folded)) {
      used.insert(std::move(folded));
      return candidate;
    }
    candidate = core::str_cat(base, "-", counter);
  }
}

// Rebuilds the extras with one report at the top level. Extras that are not a JSON object carry
// nothing over, and the result then holds the report alone.
core::Extras extras_with_preparation_report(const core::Extras& extras, PreparationPolicy policy,
                                            const std::vector<PreparationAction>& actions) {
  core::json::TreeBuilder builder(core::json::ObjectOrder::sorted);
  builder.begin_object();
  const core::json::Value object = extras.object();
  if (object.is_object()) {
    for (std::size_t i = 0; i < object.size(); ++i) {
      // An earlier report is dropped here, so preparing a network again replaces the report
      // instead of writing the key twice.
      if (object.member_name(i) == k_preparation_report_key) continue;
      builder.key(object.member_name(i));
      builder.value(object.member_value(i));
    }
  }
  builder.key(k_preparation_report_key);
  builder.begin_object();
  builder.key("actions");
  builder.begin_array(actions.size());
  for (const PreparationAction& action : actions) {
    builder.begin_object();
    // Empty details and an absent target leave their keys out altogether, so readers of the report
    // must treat both as optional.
    if (!action.details.empty()) {
      builder.key("details");
      builder.begin_object();
      for (const auto& [key, value] : action.details) {
        builder.key(key);
        builder.value(value.root());
      }
      builder.end_object();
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
  builder.string_value(unsupported_policy_text(policy));
  builder.end_object();
  builder.end_object();
  return core::Extras(builder.finish());
}

std::variant<PreparationOutcome, dist::DistError> prepare_lindist3flow(const dist::MulticonductorNetwork& network,
                                                                      PreparationPolicy policy) {
  // Policies other than `reject` are refused before an outcome is made, so the caller gets an
  // error and not an unprepared network.
  if (policy != PreparationPolicy::reject) {
    return dist::DistError::lindist3flow_preparation(core::str_cat(
        "the `", unsupported_policy_text(policy), "` preparation policy is not available in this build"));
  }
  PreparationOutcome outcome;
  outcome.network = network;
  dist::MulticonductorNetworkTables& tables = dist::network_make_mut(outcome.network);
  // The report is written even though the action list is empty here, so the extras of the outcome
  // differ from the input's while the report shows no actions.
  tables.extras = extras_with_preparation_report(tables.extras, policy, outcome.report.actions);
  return outcome;
}

}  // namespace kelvane::prob
