// Shunt compensators, static var compensators and equivalent injections.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/format/cgmes/read/context.h"

namespace kelvane::tx {

// Every LinearShuntCompensator, then every NonlinearShuntCompensator on a bus (each class in load
// order) as a shunt in MW and Mvar at the bus's nominal voltage, with its section blocks and
// switched-shunt control.
CaseResult<std::vector<Shunt>> map_shunt_compensators(const CgmesReaderContext& context);

// The sections of the shunt in service: the SSH `ShuntCompensator.sections`, else the first
// `SvShuntCompensatorSections.sections`, else `ShuntCompensator.normalSections`, else `fallback`;
// rounded, negative counts as 0, saturated. An SSH count the state variables contradict is kept,
// with a FIELD_UNMAPPED note.
CaseResult<std::uint64_t> shunt_section_count(const CgmesObjectStore& store, CgmesFindings& findings,
                                              std::string_view shunt, double fallback);

// Every StaticVarCompensator on a bus, with its susceptance bounds from the ratings, its control
// mode and set points, and its observed flow.
CaseResult<std::vector<StaticVarCompensator>> map_static_var_compensators(const CgmesReaderContext& context);

// Appends equivalent injections to the loads, or to the generators when they regulate.
CaseResult<void> map_equivalent_injections(const CgmesReaderContext& context, std::vector<Load>& loads,
                                           std::vector<Generator>& generators);

}  // namespace kelvane::tx
