// What the XIIDM writer does to a network's own detailed connectivity, stated before any text:
// the pieces XIIDM 1.17 leaves out or reshapes become notes, and the records it cannot express
// without changing connectivity (DC busbars, DC series devices, junctions) refuse the emission.
#pragma once

#include <string>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

// Notes, in this order: disconnected node-breaker terminals with no switch, terminal identities,
// connectivity node identities, tap changer positions, external identifiers, equipment
// containers; then the refusal "cannot emit {} records as XIIDM 1.17 without changing
// connectivity: {}"; then the DC record kinds and DC values XIIDM 1.17 has no place for.
CaseResult<void> check_xiidm_connectivity(const DetailedConnectivity& connectivity, FindingCollector& notes);

// The first eight texts joined with ", ", and ", ..." when there are more.
std::string join_capped_list(const std::vector<std::string>& items);

}  // namespace kelvane::tx
