// What stands at the buses of kind ISOLATED (out of service) in an XIIDM write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tx/network/balanced_network.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

// An IIDM bus carries no status: what is connected at it is energised by whatever else is
// connected there. The ends written disconnected so that an isolated bus stays dead, as the
// source's power flow leaves it out: an injection (load, generator, storage, shunt, static var
// compensator) in service at one; both ends of a branch in service with an end at one, and both
// stations of an HVDC link in service with an end at one; the winding of a three-winding
// transformer at one, or all three when more than that winding would be open.
struct XiidmIsolatedBusEnds {
  // A copy of the hierarchy with those terminals disconnected; none when no terminal changed.
  std::optional<DetailedConnectivity> hierarchy;
  std::size_t buses = 0;     // buses of kind ISOLATED
  std::size_t opened = 0;    // elements with at least one terminal written disconnected
  std::size_t at_nodes = 0;  // elements left connected: their terminal lies at a node-breaker node
  std::string first_at_node;
};

XiidmIsolatedBusEnds open_ends_at_isolated_buses(const BalancedNetworkTables& network,
                                                 const DetailedConnectivity& hierarchy);

}  // namespace kelvane::tx
