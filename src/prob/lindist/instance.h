// LinDist3Flow OPF and power-flow instances: a multiconductor OPF base prepared for the
// formulation, assessed against the strict slice, with its topology and coefficient reference.
#pragma once

#include "core/error.h"
#include "prob/instance/lindist3flow_options.h"
#include "prob/lindist/assessment.h"
#include "prob/instance/multiconductor.h"

namespace kelvane::prob {

// A built instance: the assessment holds a topology and a coefficient reference, no error finding.
struct LinDist3FlowOpfInstance {
  McAcOpfInstance base;           // as given: its network is the network before preparation
  McAcOpfInstance prepared_base;  // what the formulation is built on
  LinDist3FlowAssessment assessment;
  PreparationReport preparation;
  LinDist3FlowBuildOptions options;
};

// The fixed-dispatch form: its base has no objective terms, `conductor_limits` none and
// `generator_capability` all, and every generator states a fixed dispatch.
struct LinDist3FlowPfInstance {
  LinDist3FlowOpfInstance formulation;
};

// Prepare (a failure is BUILD.LINDIST3FLOW.PREPARATION_FAILED with the preparation's display
// text), re-anchor the base on the prepared network, assess, then refuse with the first error
// finding (its own code and message) or return the instance with its warnings.
core::Result<LinDist3FlowOpfInstance> build_lindist3flow_instance(McAcOpfInstance base,
                                                                  const LinDist3FlowBuildOptions& options);

// The fixed-dispatch base (objective emptied, `conductor_limits` none, `generator_capability`
// all), built as above, then `check_fixed_dispatch` on the prepared network.
core::Result<LinDist3FlowPfInstance> build_lindist3flow_pf_instance(McAcOpfInstance base,
                                                                    const LinDist3FlowBuildOptions& options);

// Every generator in order: at least one channel, `q_nom` as long as `p_nom`, all finite, and
// each of the pairs (`p_min`, `p_max`), (`q_min`, `q_max`) either absent or n finite channels with
// lower exactly equal to upper. The first one that breaks a rule fails with
// BUILD.LINDIST3FLOW.FIXED_DISPATCH_REQUIRED "generator `{}` must state finite nominal P/Q or
// equal per-channel lower and upper bounds".
core::Result<void> check_fixed_dispatch(const dist::MulticonductorNetwork& network);

// The network the instance is stated on (its base's).
inline const dist::MulticonductorNetwork& lindist3flow_network(const LinDist3FlowOpfInstance& instance) noexcept {
  return instance.base.network;
}

}  // namespace kelvane::prob
