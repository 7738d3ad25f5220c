// LinDist3Flow instances to their stored records and back.
#include "facade/stored/convert/lindist3flow_convert.h"

#include <utility>

#include "facade/lib/text_utilities.h"
#include "facade/stored/convert/instance_convert.h"
#include "prob/lindist/codes.h"
#include "prob/prob_error.h"

namespace kelvane::facade {
namespace {

// Whether the formulation has the fixed-dispatch shape a power-flow instance needs.
bool has_fixed_dispatch_shape(const prob::McAcOpfInstance& formulation) {
  // The voltage bound selection is not examined, so it may take any value. The capability test
  // looks at the choice itself: an `only` selection that names every generator is still refused.
  return formulation.objective.terms.empty() &&
         formulation.constraints.conductor_limits.select == prob::ConstraintSelect::none &&
         formulation.constraints.generator_capability.select == prob::ConstraintSelect::all;
}

}  // namespace

// Delegates the base to the multiconductor OPF encoder, so a change to that record also changes
// this one.
core::Result<StoredLinDist3FlowOpfInstance> encode_lindist3flow_opf_instance(
    const prob::LinDist3FlowOpfInstance& instance) {
  KEL_ASSIGN_OR_RETURN(StoredMcAcOpfInstance base, encode_mc_ac_opf_instance(instance.base));
  return StoredLinDist3FlowOpfInstance{std::move(base), instance.options};
}

// The power-flow record is a thin wrapper around the OPF record; its fixed-dispatch shape is not
// tested when writing, only when reading back.
core::Result<StoredLinDist3FlowPfInstance> encode_lindist3flow_pf_instance(const prob::LinDist3FlowPfInstance& instance) {
  KEL_ASSIGN_OR_RETURN(StoredLinDist3FlowOpfInstance formulation, encode_lindist3flow_opf_instance(instance.formulation));
  return StoredLinDist3FlowPfInstance{std::move(formulation)};
}

core::Result<prob::LinDist3FlowOpfInstance> decode_lindist3flow_opf_instance(StoredLinDist3FlowOpfInstance stored) {
  // Errors from this decoder already have their final form and pass through as they are. Only the
  // error of the builder below is wrapped, which avoids wrapping one error twice.
  KEL_ASSIGN_OR_RETURN(prob::McAcOpfInstance base, decode_mc_ac_opf_instance(std::move(stored.base)));
  core::Result<prob::LinDist3FlowOpfInstance> built = prob::build_lindist3flow_instance(std::move(base), stored.options);
  if (!built.ok()) return module_validation_error(std::move(built).error());
  return built;
}

core::Result<prob::LinDist3FlowPfInstance> decode_lindist3flow_pf_instance(StoredLinDist3FlowPfInstance stored) {
  KEL_ASSIGN_OR_RETURN(prob::LinDist3FlowOpfInstance formulation,
                       decode_lindist3flow_opf_instance(std::move(stored.formulation)));
  // Both checks look at the prepared base, the one the builder produced from the stored base and
  // options, so they can run only after the formulation has been decoded. The shape test comes
  // first and hides any refusal check_fixed_dispatch would give.
  if (!has_fixed_dispatch_shape(formulation.prepared_base)) {
    return module_validation_error(prob::prob_error_str(
        prob::k_lindist3flow_fixed_dispatch_required,
        "a fixed-dispatch formulation must have no objective, enforce every generator's fixed capability bounds, "
        "and monitor rather than enforce conductor limits"));
  }
  // Yields no value, only success or an error; the formulation is moved into the result unchanged
  // once it passes.
  core::Result<void> fixed = prob::check_fixed_dispatch(formulation.prepared_base.network);
  if (!fixed.ok()) return module_validation_error(std::move(fixed).error());
  return prob::LinDist3FlowPfInstance{std::move(formulation)};
}

}  // namespace kelvane::facade
