// The stored order of component metadata records.
#pragma once

#include <vector>

#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

// Orders the records in place by identity: component type, then local id, byte-wise; records of
// one identity keep their order. Linear in the records but for local ids that share their first
// eight bytes, which are ordered among themselves by comparison; each record moves at most once.
void sort_component_metadata(std::vector<ComponentMetadata>& records);

}  // namespace kelvane::tx
