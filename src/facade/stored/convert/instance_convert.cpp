// Stored records of the balanced problem instances.
#include "facade/stored/convert/instance_convert.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "facade/stored/convert/envelope_convert.h"
#include "tx/network/uids.h"

namespace kelvane::facade {
namespace {

constexpr std::string_view k_balanced_operating_point_type = "kelvane.OperatingPoint<kelvane.BalancedNetwork>";

tx::BalancedNetwork stored_network(const tx::BalancedNetwork& network) {
  tx::BalancedNetwork share = network;
  tx::assign_missing_uids(share);
  return share;
}

core::Result<std::optional<stored::StoredOperatingPointAssignment>> stored_initial_point(
    const std::optional<prob::BalancedOperatingPoint>& point) {
  if (point) return unavailable_value_kind_error(k_balanced_operating_point_type);
  return std::optional<stored::StoredOperatingPointAssignment>{};
}

stored::Objective stored_objective(const prob::Objective& objective) {
  stored::Objective out;
  out.terms.reserve(objective.terms.size());
  for (prob::ObjectiveTerm term : objective.terms) {
    out.terms.push_back(stored::ObjectiveTerm{term == prob::ObjectiveTerm::network_generator_cost
                                                  ? stored::ObjectiveTermKind::network_generator_cost
                                                  : stored::ObjectiveTermKind::active_power_dispatch_cost});
  }
  return out;
}

stored::ConstraintSelection stored_selection(const prob::ConstraintSelection& selection) {
  stored::ConstraintSelection out;
  switch (selection.select) {
    case prob::ConstraintSelect::all:
      out.select = stored::ConstraintSelect::all;
      break;
    case prob::ConstraintSelect::none:
      out.select = stored::ConstraintSelect::none;
      break;
    case prob::ConstraintSelect::only:
      out.select = stored::ConstraintSelect::only;
      out.identities.reserve(selection.identities.size());
      for (const core::ComponentId& id : selection.identities) out.identities.push_back(id.to_string());
      break;
  }
  return out;
}

stored::ActiveConstraints stored_constraints(const prob::ActiveConstraints& constraints) {
  return stored::ActiveConstraints{
      stored_selection(constraints.generator_capability), stored_selection(constraints.voltage_bounds),
      stored_selection(constraints.thermal_limits), stored_selection(constraints.angle_bounds)};
}

stored::AcBusSpecification stored_specification(const prob::AcBusSpecification& specification) {
  return std::visit(
      [](const auto& kind) -> stored::AcBusSpecification {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, prob::PqSpecification>) {
          return stored::PqSpecification{kind.p, kind.q};
        } else if constexpr (std::is_same_v<Kind, prob::PvSpecification>) {
          return stored::PvSpecification{kind.p, kind.vm};
        } else if constexpr (std::is_same_v<Kind, prob::ReferenceSpecification>) {
          return stored::ReferenceSpecification{kind.vm, kind.va};
        } else {
          static_assert(std::is_same_v<Kind, prob::IsolatedSpecification>);
          return stored::IsolatedSpecification{};
        }
      },
      specification);
}

template <stored::StoredValueKind Kind, class Instance, class Body>
core::Result<stored::StoredValue> stored_instance(const Instance& instance,
                                                  core::Result<Body> (*encode)(const Instance&)) {
  KEL_ASSIGN_OR_RETURN(Body body, encode(instance));
  return stored::StoredValue::of<Kind>(std::move(body));
}

}  // namespace

core::Result<stored::DcPfInstance> encode_dc_pf_instance(const prob::DcPfInstance& instance) {
  KEL_ASSIGN_OR_RETURN(auto point, stored_initial_point(instance.initial_point));
  return stored::DcPfInstance{stored_network(instance.network),
                              std::string{prob::dc_approximation_name(instance.approximation)}, std::move(point)};
}

core::Result<stored::AcPfInstance> encode_ac_pf_instance(const prob::AcPfInstance& instance) {
  KEL_ASSIGN_OR_RETURN(auto point, stored_initial_point(instance.initial_point));
  std::vector<stored::AcBusSpecification> specifications;
  specifications.reserve(instance.specifications.size());
  for (const prob::AcBusSpecification& specification : instance.specifications) {
    specifications.push_back(stored_specification(specification));
  }
  return stored::AcPfInstance{stored_network(instance.network), std::move(specifications), std::move(point)};
}

core::Result<stored::DcOpfInstance> encode_dc_opf_instance(const prob::DcOpfInstance& instance) {
  KEL_ASSIGN_OR_RETURN(auto point, stored_initial_point(instance.initial_point));
  return stored::DcOpfInstance{stored_network(instance.network),
                               std::string{prob::dc_approximation_name(instance.approximation)},
                               stored_objective(instance.objective), stored_constraints(instance.constraints),
                               std::move(point)};
}

core::Result<stored::AcOpfInstance> encode_ac_opf_instance(const prob::AcOpfInstance& instance) {
  KEL_ASSIGN_OR_RETURN(auto point, stored_initial_point(instance.initial_point));
  return stored::AcOpfInstance{stored_network(instance.network), stored_objective(instance.objective),
                               stored_constraints(instance.constraints), std::move(point)};
}

std::optional<core::Result<stored::StoredValue>> runtime_instance_to_stored(const ModuleValue& value) {
  using stored::StoredValueKind;
  if (const auto* instance = value.get_if<prob::DcPfInstance>()) {
    return stored_instance<StoredValueKind::dc_pf_instance>(*instance, &encode_dc_pf_instance);
  }
  if (const auto* instance = value.get_if<prob::AcPfInstance>()) {
    return stored_instance<StoredValueKind::ac_pf_instance>(*instance, &encode_ac_pf_instance);
  }
  if (const auto* instance = value.get_if<prob::DcOpfInstance>()) {
    return stored_instance<StoredValueKind::dc_opf_instance>(*instance, &encode_dc_opf_instance);
  }
  if (const auto* instance = value.get_if<prob::AcOpfInstance>()) {
    return stored_instance<StoredValueKind::ac_opf_instance>(*instance, &encode_ac_opf_instance);
  }
  return std::nullopt;
}

}  // namespace kelvane::facade
