// The network assembly of the CGMES reader: the merged and checked object store of one profile set
// made into a balanced network.
#pragma once

#include <optional>
#include <string>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/cgmes/read/store.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// Builds the network from the store. `calculated` tells that the set has no TopologicalNode, so
// buses come from connectivity nodes and switch positions; the network name is the set's first
// `Model.description`, else the case name.
CaseResult<BalancedNetwork> assemble_cgmes_network(const CgmesObjectStore& store, CgmesRelease release, bool calculated,
                                                   const std::optional<std::string>& network_name,
                                                   const std::optional<std::string>& case_date,
                                                   const std::optional<std::string>& case_name,
                                                   CgmesFindings& findings);

}  // namespace kelvane::tx
