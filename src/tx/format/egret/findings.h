// Registered findings of the Egret JSON reader (READ.EGRET), and the format's label; the writer's
// EMIT.EGRET codes are the Egret table of the writer code vocabulary (tx/format/mod/emit_vocabulary.h).
#pragma once

#include <array>
#include <string_view>

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

// Label of the reader's failures ("egret JSON read error: ...").
inline constexpr std::string_view k_egret_label = "egret JSON";

inline constexpr core::DiagnosticInfo k_read_egret_field_dropped{
    "READ.EGRET.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "an egret JSON member with no canonical home was dropped", core::CodeStatus::active()};

inline constexpr core::DiagnosticInfo k_read_egret_name_remapped{
    "READ.EGRET.NAME_REMAPPED", core::Severity::Warning, std::nullopt,
    "egret JSON bus names that are not bus numbers were given numbers in document order",
    core::CodeStatus::active()};

// The entries the Egret reader raises (the area "tx.format.egret").
inline constexpr std::array<const core::DiagnosticInfo*, 2> k_egret_diagnostics{&k_read_egret_field_dropped,
                                                                                &k_read_egret_name_remapped};

}  // namespace kelvane::tx
