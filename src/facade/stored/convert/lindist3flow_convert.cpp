// LinDist3Flow instances to their stored records.
#include "facade/stored/convert/lindist3flow_convert.h"

#include <utility>

#include "facade/stored/convert/envelope_convert.h"
#include "facade/stored/convert/instance_convert.h"

namespace kelvane::facade {

core::Result<stored::LinDist3FlowOpfInstance<dist::MulticonductorNetwork>> encode_lindist3flow_opf_instance(
    const prob::LinDist3FlowOpfInstance& instance) {
  const prob::McAcOpfInstance& base = instance.base;
  if (base.initial_point) {
    return unavailable_value_kind_error(stored::stored_value_tag(stored::StoredValueKind::multiconductor_operating_point));
  }
  stored::McAcOpfInstance<dist::MulticonductorNetwork> stored_base;
  stored_base.network = base.network;
  stored_base.objective = stored_objective(base.objective);
  stored_base.constraints = stored::MulticonductorActiveConstraints{
      stored_selection(base.constraints.terminal_voltage_bounds), stored_selection(base.constraints.conductor_limits),
      stored_selection(base.constraints.generator_capability)};
  return stored::LinDist3FlowOpfInstance<dist::MulticonductorNetwork>{std::move(stored_base), instance.options};
}

core::Result<stored::LinDist3FlowPfInstance<dist::MulticonductorNetwork>> encode_lindist3flow_pf_instance(
    const prob::LinDist3FlowPfInstance& instance) {
  KEL_ASSIGN_OR_RETURN(auto formulation, encode_lindist3flow_opf_instance(instance.formulation));
  return stored::LinDist3FlowPfInstance<dist::MulticonductorNetwork>{std::move(formulation)};
}

}  // namespace kelvane::facade
