// LinDist3Flow instance builders.
#include "prob/lindist/instance.h"

#include <cmath>
#include <utility>
#include <variant>

#include "core/validation/text.h"
#include "prob/lindist/codes.h"
#include "prob/prob_error.h"

namespace kelvane::prob {
namespace {

bool fixed_pair(const std::optional<dist::FloatList>& lower, const std::optional<dist::FloatList>& upper,
                std::size_t n) {
  if (!lower && !upper) return true;
  if (!lower || !upper || lower->size() != n || upper->size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite((*lower)[i]) || !((*lower)[i] == (*upper)[i])) return false;
  }
  return true;
}

bool fixed_dispatch(const dist::DistGenerator& generator) {
  const std::size_t n = generator.p_nom.size();
  if (n < 1 || generator.q_nom.size() != n) return false;
  for (double value : generator.p_nom) {
    if (!std::isfinite(value)) return false;
  }
  for (double value : generator.q_nom) {
    if (!std::isfinite(value)) return false;
  }
  return fixed_pair(generator.p_min, generator.p_max, n) && fixed_pair(generator.q_min, generator.q_max, n);
}

}  // namespace

core::Result<LinDist3FlowOpfInstance> build_lindist3flow_instance(McAcOpfInstance base,
                                                                  const LinDist3FlowBuildOptions& options) {
  // 1. Prepare.
  std::variant<PreparationOutcome, dist::DistError> prepared = prepare_lindist3flow(base.network, options.unsupported);
  if (const auto* failure = std::get_if<dist::DistError>(&prepared)) {
    return prob_error(k_lindist3flow_preparation_failed, dist::display_dist_error(*failure));
  }
  PreparationOutcome& outcome = std::get<PreparationOutcome>(prepared);
  // 2. Re-anchor. A preparation that recorded no action changed nothing the formulation reads:
  // the base stays on its own network and the prepared copy is released.
  if (!outcome.report.actions.empty()) {
    // Every grade that can record an action is refused by the preparation in this build.
    return prob_error_str(k_lindist3flow_preparation_failed,
                          "LinDist3Flow preparation failed: re-anchoring a prepared network is not available in "
                          "this build");
  }
  McAcOpfInstance prepared_base = base;
  outcome.network = dist::MulticonductorNetwork();
  // 3. Assess.
  LinDist3FlowAssessment assessment = assess_strict_slice(prepared_base, options, outcome.report.actions);
  // 4. Refuse on the first error finding.
  for (const core::Diagnostic& finding : assessment.findings) {
    if (finding.severity != core::Severity::Error) continue;
    const core::DiagnosticInfo* entry = finding.info();
    if (entry == nullptr) entry = &k_lindist3flow_topology_invalid;  // findings are made from registered entries
    return prob_error_str(*entry, finding.message);
  }
  // 5.
  if (!assessment.topology) {
    return prob_error_str(k_lindist3flow_topology_invalid, "the applicable assessment did not produce a conductor topology");
  }
  if (!assessment.coefficient_reference) {
    return prob_error_str(k_lindist3flow_reference_invalid,
                          "the applicable assessment did not produce a coefficient reference");
  }
  // 6.
  return LinDist3FlowOpfInstance{std::move(base), std::move(prepared_base), std::move(assessment),
                                 std::move(outcome.report), options};
}

core::Result<LinDist3FlowPfInstance> build_lindist3flow_pf_instance(McAcOpfInstance base,
                                                                    const LinDist3FlowBuildOptions& options) {
  base.objective.terms.clear();
  base.constraints.conductor_limits = ConstraintSelection{ConstraintSelect::none, {}};
  base.constraints.generator_capability = ConstraintSelection{ConstraintSelect::all, {}};
  KEL_ASSIGN_OR_RETURN(LinDist3FlowOpfInstance formulation, build_lindist3flow_instance(std::move(base), options));
  KEL_TRY(check_fixed_dispatch(formulation.prepared_base.network));
  return LinDist3FlowPfInstance{std::move(formulation)};
}

core::Result<void> check_fixed_dispatch(const dist::MulticonductorNetwork& network) {
  for (const dist::DistGenerator& generator : network->generators) {
    if (fixed_dispatch(generator)) continue;
    return prob_error(k_lindist3flow_fixed_dispatch_required,
                      core::str_cat("generator `", generator.name,
                                    "` must state finite nominal P/Q or equal per-channel lower and upper bounds"));
  }
  return {};
}

}  // namespace kelvane::prob
