// Registered findings of the PowerModels JSON reader (READ.POWERMODELS), and the format's label; the
// writer's EMIT.POWERMODELS codes are the PowerModels table of the writer code vocabulary
// (tx/format/mod/emit_vocabulary.h).
#pragma once

#include <array>
#include <string_view>

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

// Label of the reader's failures ("PowerModels JSON read error: ...") and of the writer's notes.
inline constexpr std::string_view k_powermodels_label = "PowerModels JSON";

inline constexpr core::DiagnosticInfo k_read_powermodels_record_dropped{
    "READ.POWERMODELS.RECORD_DROPPED", core::Severity::Warning, std::nullopt,
    "a PowerModels document states more than the canonical snapshot holds", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_powermodels_field_dropped{
    "READ.POWERMODELS.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a PowerModels field the canonical model cannot state was dropped", core::CodeStatus::active()};

// The entries the PowerModels reader raises (the area "tx.format.powermodels").
inline constexpr std::array<const core::DiagnosticInfo*, 2> k_powermodels_diagnostics{
    &k_read_powermodels_record_dropped, &k_read_powermodels_field_dropped};

}  // namespace kelvane::tx
