// XIIDM node numbers of the connectivity nodes of node-breaker voltage levels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/network/detailed_connectivity.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// The key of a component identity in the writer's hash indexes (type, NUL, local id; neither part
// holds a NUL byte, so keys of distinct identities differ).
std::string component_key(const ComponentId& id);

// Node number by connectivity-node key: stated numbers are kept (and reserved first, level by
// level); every unnumbered node gets the smallest number from its level's counter upward that no
// node of the level holds. Refusals (`Emit` "XIIDM XML"): "node breaker voltage level `{}` repeats
// node number {}" and "node breaker voltage level `{}` has no available XIIDM node number".
CaseResult<TextMap<std::int64_t>> assign_node_numbers(const std::vector<ConnectivityNode>& nodes);

}  // namespace kelvane::tx
