// The batch glue between typed updates and balanced OPF instances, and the network value setters.
#include "prob/update/instance_updates.h"

#include <stdexcept>
#include <utility>
#include <variant>

#include "prob/update/batch.h"
#include "prob/update/connectivity.h"

namespace kelvane::prob {
namespace {

template <class Instance, class Rebuild>
core::Result<UpdateReport> apply_updates(Instance& instance, std::span<const CalculationUpdate> batch,
                                         const BalancedUpdateAppliers& appliers, Rebuild rebuild) {
  return apply_update_batch(instance, batch, appliers, &balanced_connectivity_signature, std::move(rebuild));
}

void check_position(std::size_t position, std::size_t size) {
  if (position >= size) {
    throw std::out_of_range("network element position " + std::to_string(position) + " lies past a list of " +
                            std::to_string(size));
  }
}

template <class Element>
void set_field(tx::BalancedNetwork& network, tx::SharedList<Element> tx::BalancedNetworkTables::*list,
               double Element::*field, std::size_t position, const ComponentId& component, tx::OmittedFieldKind kind,
               double value) {
  // Checked before anything is written, so a bad position leaves the network as it was.
  check_position(position, (network.tables().*list).size());
  tx::forget_omitted_field(network, component, kind);
  (network.body_mut().*list).edit()[position].*field = value;
}

}  // namespace

core::Result<UpdateReport> apply_updates_to_dc_opf_instance(DcOpfInstance& instance,
                                                            std::span<const CalculationUpdate> batch,
                                                            const BalancedUpdateAppliers& appliers) {
  return apply_updates(instance, batch, appliers, [](DcOpfInstance old, tx::BalancedNetwork network) {
    return rebuild_dc_opf_instance(std::move(old), std::move(network));
  });
}

core::Result<UpdateReport> apply_updates_to_ac_opf_instance(AcOpfInstance& instance,
                                                            std::span<const CalculationUpdate> batch,
                                                            const BalancedUpdateAppliers& appliers) {
  return apply_updates(instance, batch, appliers, [](AcOpfInstance old, tx::BalancedNetwork network) {
    return rebuild_ac_opf_instance(std::move(old), std::move(network));
  });
}

void network_set_load_p(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component, double value) {
  set_field(network, &tx::BalancedNetworkTables::loads, &tx::Load::p, position, component,
            tx::OmittedFieldKind::active_power, value);
}

void network_set_load_q(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component, double value) {
  set_field(network, &tx::BalancedNetworkTables::loads, &tx::Load::q, position, component,
            tx::OmittedFieldKind::reactive_power, value);
}

void network_set_generator_pg(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component,
                              double value) {
  set_field(network, &tx::BalancedNetworkTables::generators, &tx::Generator::pg, position, component,
            tx::OmittedFieldKind::active_power, value);
}

void network_set_generator_qg(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component,
                              double value) {
  set_field(network, &tx::BalancedNetworkTables::generators, &tx::Generator::qg, position, component,
            tx::OmittedFieldKind::reactive_power, value);
}

void network_set_generator_vg(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component,
                              double value) {
  set_field(network, &tx::BalancedNetworkTables::generators, &tx::Generator::vg, position, component,
            tx::OmittedFieldKind::voltage_setpoint, value);
}

core::Result<IdentityLayout> identity_layout_from_list(std::string_view label, std::vector<std::string> identities) {
  IdentityLayout layout;
  layout.identities.reserve(identities.size());
  layout.positions.reserve(identities.size());
  for (std::string& identity : identities) {
    identity.shrink_to_fit();
    KEL_TRY(push_layout_identity(layout, label, std::move(identity)));
  }
  return layout;
}

}  // namespace kelvane::prob
