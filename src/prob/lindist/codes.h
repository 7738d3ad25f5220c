// The registered codes of the LinDist3Flow builders, their assessment findings and their solutions.
#pragma once

#include <array>
#include <optional>

#include "core/validation/diagnostic_info.h"

namespace kelvane::prob {

// Warnings kept as findings of a built instance; they carry no error category.
inline constexpr core::DiagnosticInfo k_lindist3flow_component_lowered{
    "BUILD.LINDIST3FLOW.COMPONENT_LOWERED", core::Severity::Warning, std::nullopt,
    "a distribution component was lowered to the LinDist3Flow vocabulary", core::CodeStatus::active()};
// Being a warning, this lets the build go on: build_lindist3flow_instance skips findings that are
// not errors and hands them back inside the assessment. A code added to this file also needs a
// slot in k_lindist3flow_entries, whose length is written out as 14: a pointer too many does not
// compile, and a length raised without its pointer leaves a null at the end.
inline constexpr core::DiagnosticInfo k_lindist3flow_component_approximated{
    "BUILD.LINDIST3FLOW.COMPONENT_APPROXIMATED", core::Severity::Warning, std::nullopt,
    "a distribution component was approximated for LinDist3Flow", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_lindist3flow_component_omitted{
    "BUILD.LINDIST3FLOW.COMPONENT_OMITTED", core::Severity::Warning, std::nullopt,
    "source data with no retained LinDist3Flow role was omitted", core::CodeStatus::active()};
// A zero contribution makes the resource free in the objective, so an optimum may lean on it. The
// instance is still built, and the finding is the place where a reader learns that the cost was
// absent.
inline constexpr core::DiagnosticInfo k_lindist3flow_cost_missing{
    "BUILD.LINDIST3FLOW.COST_MISSING", core::Severity::Warning, std::nullopt,
    "a dispatched resource has no active-power cost and contributes zero to the objective",
    core::CodeStatus::active()};
// A loop does not stop source propagation of the reference either: each walk marks the nodes it
// has met, so it ends on a mesh as it does on a tree.
inline constexpr core::DiagnosticInfo k_lindist3flow_mesh_approximation{
    "BUILD.LINDIST3FLOW.MESH_APPROXIMATION", core::Severity::Warning, std::nullopt,
    "a meshed LinDist3Flow model omits angle and loop-consistency equations", core::CodeStatus::active()};

// Errors.
inline constexpr core::DiagnosticInfo k_lindist3flow_objective_unsupported{
    "BUILD.LINDIST3FLOW.OBJECTIVE_UNSUPPORTED", core::Severity::Error, core::ErrorCategory::Data,
    "the LinDist3Flow objective is outside the implemented formulation", core::CodeStatus::active()};
// The builder returns one error, the first in the findings. With a device error ahead of a
// topology error, the caller sees this code alone and meets the other after mending the device.
inline constexpr core::DiagnosticInfo k_lindist3flow_device_invalid{
    "BUILD.LINDIST3FLOW.DEVICE_INVALID", core::Severity::Error, core::ErrorCategory::Data,
    "a LinDist3Flow device has inconsistent connection, channel, bound, or rating data", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_lindist3flow_explicit_neutral{
    "BUILD.LINDIST3FLOW.EXPLICIT_NEUTRAL", core::Severity::Error, core::ErrorCategory::Data,
    "LinDist3Flow requires a neutral-reduced conductor model", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_lindist3flow_unsupported_component{
    "BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT", core::Severity::Error, core::ErrorCategory::Data,
    "a network component is outside the implemented LinDist3Flow slice", core::CodeStatus::active()};
// Besides its use for findings, this is the builder's fallback code: it stands in for an error
// finding that has no registered entry, and it is returned when the assessment has no error but
// also no topology.
inline constexpr core::DiagnosticInfo k_lindist3flow_topology_invalid{
    "BUILD.LINDIST3FLOW.TOPOLOGY_INVALID", core::Severity::Error, core::ErrorCategory::Data,
    "the conductor-resolved network is not a valid source-covered graph", core::CodeStatus::active()};
// Shared by both ways of making the reference (initial point or source propagation), by
// require_reached_nodes, and by the builder when an assessment without errors carries no
// reference. The message tells these cases apart, not the code.
inline constexpr core::DiagnosticInfo k_lindist3flow_reference_invalid{
    "BUILD.LINDIST3FLOW.REFERENCE_INVALID", core::Severity::Error, core::ErrorCategory::Data,
    "the LinDist3Flow coefficient reference is missing or invalid", core::CodeStatus::active()};
// Raised before any assessment exists, so no findings accompany it; the message is the display
// text of the preparation's own error.
inline constexpr core::DiagnosticInfo k_lindist3flow_preparation_failed{
    "BUILD.LINDIST3FLOW.PREPARATION_FAILED", core::Severity::Error, core::ErrorCategory::Data,
    "a selected LinDist3Flow component preparation failed", core::CodeStatus::active()};
// Raised by check_fixed_dispatch, which the power-flow builder runs after the whole OPF build has
// succeeded. An error of the strict slice is therefore reported ahead of this one.
inline constexpr core::DiagnosticInfo k_lindist3flow_fixed_dispatch_required{
    "BUILD.LINDIST3FLOW.FIXED_DISPATCH_REQUIRED", core::Severity::Error, core::ErrorCategory::Data,
    "fixed-dispatch LinDist3Flow requires fixed generator active and reactive power", core::CodeStatus::active()};

// Solutions.
inline constexpr core::DiagnosticInfo k_build_solution_limit_check_invalid{
    "BUILD.SOLUTION.LIMIT_CHECK_INVALID", core::Severity::Error, core::ErrorCategory::Data,
    "a semantic limit check is inconsistent with its instance or reported values", core::CodeStatus::active()};

// The entries above (area "prob.lindist3flow").
inline constexpr std::array<const core::DiagnosticInfo*, 14> k_lindist3flow_entries{
    &k_lindist3flow_component_lowered,     &k_lindist3flow_component_approximated,
    &k_lindist3flow_component_omitted,     &k_lindist3flow_cost_missing,
    &k_lindist3flow_mesh_approximation,    &k_lindist3flow_objective_unsupported,
    &k_lindist3flow_device_invalid,        &k_lindist3flow_explicit_neutral,
    &k_lindist3flow_unsupported_component, &k_lindist3flow_topology_invalid,
    &k_lindist3flow_reference_invalid,     &k_lindist3flow_preparation_failed,
    &k_lindist3flow_fixed_dispatch_required, &k_build_solution_limit_check_invalid};

}  // namespace kelvane::prob
