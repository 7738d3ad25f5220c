// Registered findings of the OPFData JSON reader (READ.OPFDATA) and the format's label.
#pragma once

#include <array>
#include <string_view>

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

// Label of the reader's failures ("DeepMind OPFData JSON read error: ...").
inline constexpr std::string_view k_opfdata_label = "DeepMind OPFData JSON";

inline constexpr core::DiagnosticInfo k_read_opfdata_field_dropped{
    "READ.OPFDATA.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "an OPFData field outside the published schema is not in the snapshot", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_opfdata_retained_source_only{
    "READ.OPFDATA.RETAINED_SOURCE_ONLY", core::Severity::Warning, std::nullopt,
    "an OPFData generator's solver initial values are carried in the parsed solution instead of the network "
    "snapshot",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_opfdata_value_inferred{
    "READ.OPFDATA.VALUE_INFERRED", core::Severity::Warning, std::nullopt,
    "OPFData carries no identity or frequency, so the reader synthesized them", core::CodeStatus::active()};

// The entries the OPFData reader raises (the area "tx.format.opfdata").
inline constexpr std::array<const core::DiagnosticInfo*, 3> k_opfdata_diagnostics{
    &k_read_opfdata_field_dropped, &k_read_opfdata_retained_source_only, &k_read_opfdata_value_inferred};

}  // namespace kelvane::tx
