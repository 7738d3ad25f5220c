// Registered findings of the Brask JSON reader (READ.BRASK) and the format's label; the writer's
// EMIT.BRASK codes are the Brask table of the writer code vocabulary (tx/format/mod/emit_vocabulary.h).
#pragma once

#include <array>
#include <string_view>

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

// Label of the reader's failures ("Brask JSON read error: ...") and of the writer's notes.
inline constexpr std::string_view k_brask_label = "Brask JSON";

inline constexpr core::DiagnosticInfo k_read_brask_retained_source_only{
    "READ.BRASK.RETAINED_SOURCE_ONLY", core::Severity::Warning, std::nullopt,
    "a Brask section survives in the retained source only", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_brask_field_dropped{
    "READ.BRASK.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a Brask member given more than once was read from its last occurrence only", core::CodeStatus::active()};

// The entries the Brask reader raises (the area "tx.format.brask").
inline constexpr std::array<const core::DiagnosticInfo*, 2> k_brask_diagnostics{&k_read_brask_retained_source_only,
                                                                                &k_read_brask_field_dropped};

}  // namespace kelvane::tx
