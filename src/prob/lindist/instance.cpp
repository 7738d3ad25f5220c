// LinDist3Flow instance builders.
#include "prob/lindist/instance.h"

#include <cmath>
#include <utility>
#include <variant>

#include "core/json/writer.h"
#include "core/validation/text.h"
#include "prob/lindist/codes.h"
#include "prob/prob_error.h"

namespace kelvane::prob {
namespace {

// Accepts a pair that pins n channels or is wholly absent. One bound without the other fails, as
// does a length other than n. For n = 2, lower {1, 2} with upper {1, 2} passes, while upper {1,
// 2.5} fails on the second channel.
bool fixed_pair(const std::optional<dist::FloatList>& lower, const std::optional<dist::FloatList>& upper,
                std::size_t n) {
  if (!lower && !upper) return true;
  if (!lower || !upper || lower->size() != n || upper->size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // Testing the lower value for finiteness is enough, because the upper one must equal it
    // exactly. Writing the test as a negated equality also makes a NaN upper bound fail.
    if (!std::isfinite((*lower)[i]) || !((*lower)[i] == (*upper)[i])) return false;
  }
  return true;
}

// The length of p_nom sets the channel count n that q_nom and the bounds are measured against.
// Zero channels fail here, before an empty list could pass the loops below.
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

// Each stage feeds the next, and the first failure ends the build. The result keeps two bases: the
// one given, on its own network, and the prepared one that the assessment read. Keep them apart
// when changing this function, since lindist3flow_network answers from the first.
core::Result<LinDist3FlowOpfInstance> build_lindist3flow_instance(McAcOpfInstance base,
                                                                  const LinDist3FlowBuildOptions& options) {
  // 1. Prepare.
  std::variant<PreparationOutcome, dist::DistError> prepared =
      dist::prepare_lindist3flow(base.network, options.unsupported);
  if (const auto* failure = std::get_if<dist::DistError>(&prepared)) {
    return prob_error(k_lindist3flow_preparation_failed, dist::display_dist_error(*failure));
  }
  PreparationOutcome& outcome = std::get<PreparationOutcome>(prepared);
  // 2. Re-anchor. A preparation that recorded no action changed nothing the formulation reads:
  // the base stays on its own network and the prepared copy is released. Otherwise the base moves
  // onto the prepared network and is validated again; an initial point that no longer fits it is
  // dropped, and the action says why.
  McAcOpfInstance prepared_base = base;
  if (outcome.report.actions.empty()) {
    outcome.network = dist::MulticonductorNetwork();
  } else {
    core::Result<McAcOpfInstance> moved = rebuild_mc_ac_opf_instance(base, outcome.network);
    // The retry is worth making only if there is a point to drop; without one, the first refusal
    // goes straight to the return below.
    if (!moved.ok() && base.initial_point) {
      const core::Error& refusal = moved.error();
      // The text has to be copied before the retry, because `refusal` refers into `moved`, which
      // the next rebuild overwrites.
      std::string reason = refusal.diagnostics().empty()
                               ? std::string()
                               : core::str_cat(refusal.diagnostics().front().code(), ": ",
                                               refusal.diagnostics().front().message);
      McAcOpfInstance without_point = base;
      without_point.initial_point.reset();
      moved = rebuild_mc_ac_opf_instance(std::move(without_point), outcome.network);
      // The omission is recorded only once dropping the point has cured the refusal. If the second
      // rebuild fails too, its error is the one returned and no action is added.
      if (moved.ok()) {
        PreparationAction omitted{PreparationActionKind::initial_point_omitted, "initial_point", std::nullopt, {}};
        core::json::TreeBuilder text;
        text.string_value(reason);
        omitted.details.emplace("reason", text.finish());
        // Appended before the assessment runs, so the omission is among the actions the checks
        // receive.
        outcome.report.actions.push_back(std::move(omitted));
      }
    }
    if (!moved.ok()) return std::move(moved).error();
    prepared_base = std::move(moved).value();
  }
  // 3. Assess.
  LinDist3FlowAssessment assessment = assess_strict_slice(prepared_base, options, outcome.report.actions);
  // 4. Refuse on the first error finding.
  for (const core::Diagnostic& finding : assessment.findings) {
    if (finding.severity != core::Severity::Error) continue;
    const core::DiagnosticInfo* entry = finding.info();
    // info() can yield null, and the entry is dereferenced in the next statement.
    if (entry == nullptr) entry = &k_lindist3flow_topology_invalid;  // findings are made from registered entries
    return prob_error_str(*entry, finding.message);
  }
  // 5.
  if (!assessment.topology) {
    return prob_error_str(k_lindist3flow_topology_invalid, "the applicable assessment did not produce a conductor topology");
  }
  // Together with the topology test above, this upholds what LinDist3FlowOpfInstance promises:
  // both optionals are set in a returned instance.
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
  // These three edits come before the build so that the assessment and both stored bases see the
  // power-flow form, not the caller's objective and limits.
  base.objective.terms.clear();
  base.constraints.conductor_limits = ConstraintSelection{ConstraintSelect::none, {}};
  base.constraints.generator_capability = ConstraintSelection{ConstraintSelect::all, {}};
  KEL_ASSIGN_OR_RETURN(LinDist3FlowOpfInstance formulation, build_lindist3flow_instance(std::move(base), options));
  // Dispatch is tested on the prepared network, since that is what the formulation is built on and
  // preparation may have changed it.
  KEL_TRY(check_fixed_dispatch(formulation.prepared_base.network));
  return LinDist3FlowPfInstance{std::move(formulation)};
}

core::Result<void> check_fixed_dispatch(const dist::MulticonductorNetwork& network) {
  // Stops at the first generator that fails; a network with no generators passes.
  for (const dist::DistGenerator& generator : network->generators) {
    if (fixed_dispatch(generator)) continue;
    return prob_error(k_lindist3flow_fixed_dispatch_required,
                      core::str_cat("generator `", generator.name,
                                    "` must state finite nominal P/Q or equal per-channel lower and upper bounds"));
  }
  return {};
}

}  // namespace kelvane::prob
