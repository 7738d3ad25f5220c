// Findings on the OPF constraint selections of an instance read from a document: identities that
// name no element of their family.
#pragma once

#include <vector>

#include "core/validation/diagnostic.h"
#include "facade/lib/module_value.h"

namespace kelvane::facade {

inline constexpr core::DiagnosticInfo k_read_module_selection_unmatched{
    "READ.MODULE.SELECTION_UNMATCHED", core::Severity::Warning, std::nullopt,
    "a stored constraint selection names an identity that is no element of its family",
    core::CodeStatus::active()};

// One warning per selection and identity (a repeated identity folds into one) for every identity of
// an `only` selection that names no element of its family in the instance's network: "constraint
// selection `{family}` names `{type}/{local id}`, which is no {noun} of the network". The families:
// `generator_capability` generators, `voltage_bounds` buses and `thermal_limits` / `angle_bounds`
// branches ("branch" or "transformer") by uid on balanced OPF instances; `terminal_voltage_bounds`
// buses by id, `conductor_limits` lines, switches and transformers and `generator_capability`
// generators by name on multiconductor OPF instances (the base of a LinDist3Flow instance). In
// family order, identities in selection order. Nothing for other values. The selections are not
// changed.
std::vector<core::Diagnostic> constraint_selection_findings(const ModuleValue& value);

}  // namespace kelvane::facade
