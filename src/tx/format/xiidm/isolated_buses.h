// What stands at the buses of kind ISOLATED (out of service) in an XIIDM write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tx/network/balanced_network.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

// An IIDM bus carries no status: what is connected at it is energised by whatever else is
// connected there. The terminals of the hierarchy that `IsolatedBusEnds` names are written
// disconnected, so that an isolated bus stays dead as the source's power flow leaves it out.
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
