// Registered findings of the geographic sidecar reader (READ.GEO).
#pragma once

#include <array>
#include <optional>

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

// A row, record or feature of a geographic sidecar (or a display's drawing) that could not be read.
inline constexpr core::DiagnosticInfo k_read_geo_source_malformed{
    "READ.GEO.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "a geo layer row could not be read and was skipped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_geo_notes_truncated{
    "READ.GEO.NOTES_TRUNCATED", core::Severity::Warning, std::nullopt,
    "the geo reader stopped recording notes at its budget", core::CodeStatus::active()};

// The entries the geographic reader raises (the area "tx.geo").
inline constexpr std::array<const core::DiagnosticInfo*, 2> k_geo_diagnostics{&k_read_geo_source_malformed,
                                                                             &k_read_geo_notes_truncated};

}  // namespace kelvane::tx
