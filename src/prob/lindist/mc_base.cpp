// The default multiconductor AC OPF base.
#include "prob/lindist/mc_base.h"

#include <utility>

#include "dist/convert/readiness.h"
#include "prob/instance/balanced.h"
#include "prob/prob_error.h"

namespace kelvane::prob {

// Both gates read through the handle, so they must run before it is moved into the instance. The
// constraints and the initial point are left at their defaults, which means the instance starts
// without a point.
core::Result<McAcOpfInstance> build_mc_ac_opf_instance(dist::MulticonductorNetwork network) {
  KEL_TRY(dist::require_conversion_readiness(*network));
  if (network->sources.empty()) {
    return prob_error_str(k_build_instance_shape_mismatch,
                          "the multiconductor network states no voltage source to anchor the calculation");
  }
  McAcOpfInstance instance;
  instance.objective.terms = {ObjectiveTerm::active_power_dispatch_cost};
  instance.network = std::move(network);
  return instance;
}

}  // namespace kelvane::prob
