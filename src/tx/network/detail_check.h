// Consistency of a network's detailed connectivity: part of the reference check.
#pragma once

#include <optional>
#include <string>

#include "tx/network/bus_numbers.h"
#include "tx/network/detailed_connectivity.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// The first rule the detailed connectivity of `body` breaks, as the message the reference check
// reports, or nothing. `buses` is the network's set of bus numbers. Rules, in this order: calculated
// buses name known buses and list known nodes; equipment containers and junctions resolve; then
// identities are unique per list, containers, buses, nodes, terminals and switch endpoints agree
// with their voltage levels, tap changers are unique per winding and kind and regulate declared
// terminals; then the DC side (converter units, nodes, equipment and converter terminals) and the
// regulating and PCC terminals of elements and stations name declared terminals.
std::optional<std::string> find_detailed_connectivity_violation(const BalancedNetworkTables& body,
                                                                const BusNumbers& buses);

}  // namespace kelvane::tx
