// The codes an update batch raises while it checks values, resolves components and terminals, and
// allocates a bus's demand. All are active, of category Data, default severity error.
#pragma once

#include "core/validation/diagnostic_info.h"

namespace kelvane::prob {

// Defines the diagnostics that tell apart the ways an update can be refused, as constants shared
// by the code that checks values, finds components and allocates demand. Each pairs a stable
// dotted name, which identifies the failure to a consumer, with a general message. They are
// `inline constexpr`, so including this header in several sources still gives one object per code.
inline constexpr core::DiagnosticInfo k_validate_update_value_invalid{
    "VALIDATE.UPDATE.VALUE_INVALID", core::Severity::Error, core::ErrorCategory::Data,
    "an update replacement value is outside the field's domain", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_update_terminal_unknown{
    "VALIDATE.UPDATE.TERMINAL_UNKNOWN", core::Severity::Error, core::ErrorCategory::Data,
    "an update names no terminal on its component", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_update_field_unsupported{
    "VALIDATE.UPDATE.FIELD_UNSUPPORTED", core::Severity::Error, core::ErrorCategory::Data,
    "the target electrical model does not define the requested field", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_update_component_type{
    "VALIDATE.UPDATE.COMPONENT_TYPE", core::Severity::Error, core::ErrorCategory::Data,
    "an update names the wrong component type for its field", core::CodeStatus::active()};
// Raised for the form of the identity itself, as opposed to a proper identity that finds nothing.
// Row positions are refused as targets.
inline constexpr core::DiagnosticInfo k_validate_update_stable_id_required{
    "VALIDATE.UPDATE.STABLE_ID_REQUIRED", core::Severity::Error, core::ErrorCategory::Data,
    "an update cannot target a table row position or an unidentified component", core::CodeStatus::active()};
// More than one match is an error of its own, so a caller can tell a duplicated identity from a
// missing one.
inline constexpr core::DiagnosticInfo k_validate_update_component_ambiguous{
    "VALIDATE.UPDATE.COMPONENT_AMBIGUOUS", core::Severity::Error, core::ErrorCategory::Data,
    "an update identity resolves to more than one component", core::CodeStatus::active()};
// The counterpart of the ambiguous case: the identity matches nothing.
inline constexpr core::DiagnosticInfo k_validate_update_component_unknown{
    "VALIDATE.UPDATE.COMPONENT_UNKNOWN", core::Severity::Error, core::ErrorCategory::Data,
    "an update names no component in the target value", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_validate_update_allocation_failed{
    "VALIDATE.UPDATE.ALLOCATION_FAILED", core::Severity::Error, core::ErrorCategory::Data,
    "an aggregate load update has no valid allocation basis", core::CodeStatus::active()};

}  // namespace kelvane::prob
