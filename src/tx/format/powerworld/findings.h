// Registered findings of the PowerWorld readers (READ.POWERWORLD); the writer's EMIT.POWERWORLD
// codes are the PowerWorld table of the writer code vocabulary (tx/format/mod/emit_vocabulary.h).
#pragma once

#include <array>
#include <optional>

#include "core/validation/diagnostic_info.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/geo/diagnostics.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_read_powerworld_retained_source_only{
    "READ.POWERWORLD.RETAINED_SOURCE_ONLY", core::Severity::Warning, std::nullopt,
    "a PowerWorld aux data block survives in the retained source only", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_powerworld_source_malformed{
    "READ.POWERWORLD.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "a PowerWorld aux value line leaves a double quote open", core::CodeStatus::active()};

inline constexpr core::DiagnosticInfo k_read_powerworld_value_defaulted{
    "READ.POWERWORLD.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a PowerWorld value the file does not state, or this binary vintage does not locate, was defaulted", core::CodeStatus::active()};

// An .aux text that is not UTF-8, read as windows-1252.
inline constexpr core::DiagnosticInfo k_read_powerworld_value_substituted{
    "READ.POWERWORLD.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "a PowerWorld value the file states could not be used as given", core::CodeStatus::active()};

// The entries the PowerWorld readers raise (the area "tx.format.powerworld").
inline constexpr std::array<const core::DiagnosticInfo*, 4> k_powerworld_diagnostics{
    &k_read_powerworld_retained_source_only, &k_read_powerworld_source_malformed, &k_read_powerworld_value_defaulted,
    &k_read_powerworld_value_substituted};

// The label the PowerWorld writer names its target with in findings.
inline constexpr std::string_view k_powerworld_emit_label = "PowerWorld .aux";

}  // namespace kelvane::tx
