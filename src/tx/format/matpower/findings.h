// Registered findings of the MATPOWER reader (READ.MATPOWER); the writer's EMIT.MATPOWER codes are
// the MATPOWER table of the writer code vocabulary (tx/format/mod/emit_vocabulary.h).
#pragma once

#include <array>

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_read_matpower_field_dropped{
    "READ.MATPOWER.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a MATPOWER field, column or row with no canonical home was dropped", core::CodeStatus::active()};

// The entries the MATPOWER reader raises (the area "tx.format.matpower").
inline constexpr std::array<const core::DiagnosticInfo*, 1> k_matpower_diagnostics{&k_read_matpower_field_dropped};

}  // namespace kelvane::tx
