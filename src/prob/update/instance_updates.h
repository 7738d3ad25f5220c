// The single-value setters of the balanced network that typed updates write through, and identity
// layouts from a list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "prob/operating/mod.h"
#include "prob/update/update.h"
#include "tx/network/balanced_network.h"

namespace kelvane::prob {

// Setters of one value of one element at a position of its list. The omitted-field mark of (the
// component, active_power / reactive_power / voltage_setpoint) is dropped first; other marks stay.
// The network and its list are copied first when shared. A position past the list is a caller's
// fault (throws std::out_of_range) and writes nothing.
void network_set_load_p(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component, double value);
void network_set_load_q(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component, double value);
void network_set_generator_pg(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component,
                              double value);
void network_set_generator_qg(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component,
                              double value);
void network_set_generator_vg(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component,
                              double value);

// The layout of the identities in order, labelled `label` in messages: BUILD.OPERATING_POINT.
// IDENTITY_UNKNOWN "{label}: duplicate element identity `{identity}`" at the first repeat.
core::Result<IdentityLayout> identity_layout_from_list(std::string_view label, std::vector<std::string> identities);

}  // namespace kelvane::prob
