// What the pieces of the RAWX reader share.
#pragma once

#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/psse/reader_internal.h"
#include "tx/format/rawx/tables.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx::rawx {

// Appends one switch per `sysswd` row to the network: buses, status and first rating typed, the
// other fields kept in extras under "psse_{field}".
CaseResult<void> read_rawx_system_switches(Value network_object, BalancedNetwork& network, FindingCollector& context);

// Reads `sub`, `subnode`, `subswd` and `subterm` into the network's detailed connectivity, the
// terminals resolved through the equipment records of the .raw read. Without any of the four the
// network is not touched; the other three need `sub`.
CaseResult<void> read_rawx_node_breaker(Value network_object, BalancedNetwork& network,
                                        const std::vector<PsseEquipmentRecord>& equipment,
                                        FindingCollector& context);

}  // namespace kelvane::tx::rawx
