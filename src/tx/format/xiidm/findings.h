// Registered findings of the XIIDM and JIIDM reader (READ.XIIDM, PARSE.XIIDM) and the reader's label.
#pragma once

#include <array>
#include <string_view>

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

// Label of every refusal of the XIIDM reader ("XIIDM XML read error: ..."), and of the JIIDM
// reader ("JIIDM JSON read error: ...").
inline constexpr std::string_view k_xiidm_label = "XIIDM XML";
inline constexpr std::string_view k_jiidm_read_label = "JIIDM JSON";

inline constexpr core::DiagnosticInfo k_read_xiidm_field_unmapped{
    "READ.XIIDM.FIELD_UNMAPPED", core::Severity::Warning, std::nullopt,
    "an XIIDM field is not represented in the Kelvane model", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_xiidm_element_unmapped{
    "READ.XIIDM.ELEMENT_UNMAPPED", core::Severity::Warning, std::nullopt,
    "an XIIDM element is not represented in the Kelvane model", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_xiidm_value_defaulted{
    "READ.XIIDM.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a Kelvane value absent from XIIDM was assigned a documented default", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_xiidm_calculation_view{
    "READ.XIIDM.CALCULATION_VIEW", core::Severity::Warning, std::nullopt,
    "an XIIDM value is retained in detailed connectivity but represented differently in the balanced "
    "calculation view",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_xiidm_version_compatibility{
    "READ.XIIDM.VERSION_COMPATIBILITY", core::Severity::Remark, std::nullopt,
    "an older XIIDM input version was read; fresh XIIDM output uses 1.17", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_parse_xiidm_version_unsupported{
    "PARSE.XIIDM.VERSION_UNSUPPORTED", core::Severity::Error, core::ErrorCategory::Parse,
    "the XIIDM namespace names a version Kelvane has not tested", core::CodeStatus::active()};

// The entries the IIDM reader raises (the area "tx.format.xiidm").
inline constexpr std::array<const core::DiagnosticInfo*, 6> k_xiidm_diagnostics{
    &k_read_xiidm_field_unmapped,   &k_read_xiidm_element_unmapped,      &k_read_xiidm_value_defaulted,
    &k_read_xiidm_calculation_view, &k_read_xiidm_version_compatibility, &k_parse_xiidm_version_unsupported};

}  // namespace kelvane::tx
