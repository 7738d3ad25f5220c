// The network value setters of typed updates and identity layouts from a list.
#include "prob/update/instance_updates.h"

#include <stdexcept>
#include <utility>
#include <variant>


namespace kelvane::prob {
namespace {

// Positions count from zero: for a list of 3, positions 0 to 2 pass and 3 throws, and an empty
// list refuses every position.
void check_position(std::size_t position, std::size_t size) {
  if (position >= size) {
    throw std::out_of_range("network element position " + std::to_string(position) + " lies past a list of " +
                            std::to_string(size));
  }
}

// The two member pointers choose the list in the tables and the number in its element, so each
// setter below is only a choice of list, field and omitted-field kind. The component serves the
// mark alone and the element is reached by position; nothing here compares the two, so the caller
// must pass a pair that belongs together.
template <class Element>
void set_field(tx::BalancedNetwork& network, tx::SharedList<Element> tx::BalancedNetworkTables::*list,
               double Element::*field, std::size_t position, const ComponentId& component, tx::OmittedFieldKind kind,
               double value) {
  // Checked before anything is written, so a bad position leaves the network as it was.
  check_position(position, (network.tables().*list).size());
  // The old value is not consulted: the mark is dropped and the value stored, as given and without
  // scaling, even when it equals the one already there.
  tx::forget_omitted_field(network, component, kind);
  (network.body_mut().*list).edit_at(position).*field = value;
}

}  // namespace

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
    // The layout keeps these strings, so spare capacity is given back before they are moved in.
    identity.shrink_to_fit();
    // The first error returns from here and the partly filled layout is dropped, so a caller gets
    // the whole layout or none.
    KEL_TRY(push_layout_identity(layout, label, std::move(identity)));
  }
  return layout;
}

}  // namespace kelvane::prob
