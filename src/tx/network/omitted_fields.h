// Omitted-field kinds: which value of a component a node-breaker source left unstated.
//
// The marks themselves are the `omitted_fields` list of the network's detailed connectivity
// (tx/network/detailed_connectivity.h); the network drops them when a value they describe may
// change (tx/network/balanced_network.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvane::tx {

enum class OmittedFieldKind : std::uint8_t {
  active_power,
  reactive_power,
  voltage_setpoint,
  rated_apparent_power,
  shunt_conductance_per_section,
};
inline constexpr std::array<std::string_view, 5> k_omitted_field_kind_tokens = {
    "active_power", "reactive_power", "voltage_setpoint", "rated_apparent_power",
    "shunt_conductance_per_section"};

}  // namespace kelvane::tx
