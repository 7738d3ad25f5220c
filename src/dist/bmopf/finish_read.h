// The last step of the distribution JSON readers: every bus and line-code reference of the network
// just read is checked against what the document declares.
#pragma once

#include <array>
#include <vector>

#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "dist/collect/dist_error.h"
#include "dist/model/records.h"

namespace kelvane::dist {

inline constexpr core::DiagnosticInfo k_validate_multiconductor_reference_undefined{
    "VALIDATE.MULTICONDUCTOR.REFERENCE_UNDEFINED", core::Severity::Warning, std::nullopt,
    "an element references a bus or linecode the document does not declare", core::CodeStatus::active()};
inline constexpr std::array<const core::DiagnosticInfo*, 1> k_finish_read_diagnostics{
    &k_validate_multiconductor_reference_undefined};

// Appends one VALIDATE.MULTICONDUCTOR.REFERENCE_UNDEFINED per bus reference that is empty or names
// no bus (lines, switches, transformer windings, loads, generators, shunts, capacitors, ibrs,
// voltage sources, in that order), then per line whose linecode is empty or names no linecode.
// Names compare with ASCII letters folded. The network is not changed.
void finish_json_dist_read(const MulticonductorNetworkTables& network, const SpanContext& span,
                           std::vector<core::Diagnostic>& findings);

}  // namespace kelvane::dist
