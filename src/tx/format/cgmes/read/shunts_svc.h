// Shunt compensators, static var compensators and equivalent injections.
#pragma once

#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"

namespace kelvane::tx {

CaseResult<std::vector<Shunt>> map_shunt_compensators(const CgmesReaderContext& context);
CaseResult<std::vector<StaticVarCompensator>> map_static_var_compensators(const CgmesReaderContext& context);
// Appends equivalent injections to the loads or the generators.
CaseResult<void> map_equivalent_injections(const CgmesReaderContext& context, std::vector<Load>& loads,
                                           std::vector<Generator>& generators);

}  // namespace kelvane::tx
