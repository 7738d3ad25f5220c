// Component metadata of CGMES objects: each loaded object's name, container, short name,
// identifier and the CIM values no record carries, kept for a later CGMES write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"
#include "tx/format/cgmes/read/store.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

// One record per object in store order; in a set written under the library's own modelling
// authority alone, the operational limit objects are passed over (the limit groups carry them).
CaseResult<std::vector<ComponentMetadata>> collect_component_metadata(const CgmesReaderContext& context);

// The record of the object at that store position; `sv_status` is the context's SvStatus by store
// position (-1 for none). Malformed typed values and refused identities fail.
CaseResult<ComponentMetadata> component_metadata_of(const CgmesObjectStore& store, std::size_t object,
                                                    const std::vector<std::int8_t>& sv_status);

}  // namespace kelvane::tx
