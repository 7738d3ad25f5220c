// Registered codes of the GO Challenge 3 readers (problem and solution documents) and the label of
// the network reader's failures.
#pragma once

#include <array>
#include <string_view>

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

// Label of the network reader's failures ("GO Challenge 3 JSON read error: ...").
inline constexpr std::string_view k_goc3_label = "GO Challenge 3 JSON";

inline constexpr core::DiagnosticInfo k_parse_goc3_malformed{
    "PARSE.GOC3.MALFORMED", core::Severity::Error, core::ErrorCategory::Parse,
    "a GO Challenge 3 data file is not well formed JSON", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_goc3_invalid_document{
    "READ.GOC3.INVALID_DOCUMENT", core::Severity::Error, core::ErrorCategory::Parse,
    "the GO Challenge 3 document decodes but is not a valid problem or solution file", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_goc3_retained_source_only{
    "READ.GOC3.RETAINED_SOURCE_ONLY", core::Severity::Warning, std::nullopt,
    "a GO Challenge 3 section survives in the retained source only", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_goc3_optional_field_untyped{
    "READ.GOC3.OPTIONAL_FIELD_UNTYPED", core::Severity::Remark, std::nullopt,
    "an optional GO Challenge 3 field is retained as untyped source metadata", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_goc3_value_inferred{
    "READ.GOC3.VALUE_INFERRED", core::Severity::Warning, std::nullopt,
    "a GO Challenge 3 value the document never states was inferred", core::CodeStatus::active()};

// The entries the GO Challenge 3 readers raise (the area "tx.format.goc3").
inline constexpr std::array<const core::DiagnosticInfo*, 5> k_goc3_diagnostics{
    &k_parse_goc3_malformed, &k_read_goc3_invalid_document, &k_read_goc3_retained_source_only,
    &k_read_goc3_optional_field_untyped, &k_read_goc3_value_inferred};

}  // namespace kelvane::tx
