// Registered findings of the PSS/E .raw reader (READ.PSSE) and writer (EMIT.PSSE).
#pragma once

#include <array>
#include <optional>

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

// ---- Reader ----

inline constexpr core::DiagnosticInfo k_read_psse_value_defaulted{
    "READ.PSSE.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a PSS/E record ended before fields its revision reads, which took their defaults", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_psse_value_substituted{
    "READ.PSSE.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "a PSS/E value the record states could not be used as given", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_psse_value_unsupported{
    "READ.PSSE.VALUE_UNSUPPORTED", core::Severity::Warning, std::nullopt,
    "a PSS/E code word (CZ, CW, CM) outside the modeled set was read as the default", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_psse_field_dropped{
    "READ.PSSE.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a PSS/E field with no canonical home was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_psse_section_unsupported{
    "READ.PSSE.SECTION_UNSUPPORTED", core::Severity::Warning, std::nullopt,
    "a PSS/E section is preserved in a same-format echo only", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_psse_retained_source_only{
    "READ.PSSE.RETAINED_SOURCE_ONLY", core::Severity::Remark, std::nullopt,
    "a PSS/E field survives in extras rather than in a typed field", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_psse_reference_dropped{
    "READ.PSSE.REFERENCE_DROPPED", core::Severity::Warning, std::nullopt,
    "a PSS/E control pointer names a bus the case does not declare", core::CodeStatus::active()};

// ---- Writer: the twelve writer entries of the PSS/E target, then its two own ----

inline constexpr core::DiagnosticInfo k_emit_psse_field_dropped{
    "EMIT.PSSE.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a field PSS/E .raw has no place for was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_record_dropped{
    "EMIT.PSSE.RECORD_DROPPED", core::Severity::Warning, std::nullopt,
    "an element PSS/E .raw does not model was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_value_defaulted{
    "EMIT.PSSE.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a value PSS/E .raw requires was synthesized", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_value_collapsed{
    "EMIT.PSSE.VALUE_COLLAPSED", core::Severity::Warning, std::nullopt,
    "structure reduced to what PSS/E .raw can carry", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_value_substituted{
    "EMIT.PSSE.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "a stated value was replaced by one PSS/E .raw can hold", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_value_truncated{
    "EMIT.PSSE.VALUE_TRUNCATED", core::Severity::Warning, std::nullopt,
    "a value was shortened to the width PSS/E .raw carries", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_rating_set_dropped{
    "EMIT.PSSE.RATING_SET_DROPPED", core::Severity::Warning, std::nullopt,
    "a branch rating set beyond rate_a/rate_b/rate_c was dropped: PSS/E .raw has no field for it",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_extras_dropped{
    "EMIT.PSSE.EXTRAS_DROPPED", core::Severity::Warning, std::nullopt,
    "source format passthrough fields the PSS/E .raw writer does not replay were dropped",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_areas_dropped{
    "EMIT.PSSE.AREAS_DROPPED", core::Severity::Warning, std::nullopt,
    "the area table was dropped: PSS/E .raw emits none", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_not_a_number{
    "EMIT.PSSE.NOT_A_NUMBER", core::Severity::Warning, std::nullopt,
    "a non-finite value was written as the sentinel PSS/E .raw uses, because it has no Inf or NaN",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_reference_missing{
    "EMIT.PSSE.REFERENCE_MISSING", core::Severity::Warning, std::nullopt,
    "the network has no reference bus, which PSS/E .raw consumers reject", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_element_relabeled{
    "EMIT.PSSE.ELEMENT_RELABELED", core::Severity::Warning, std::nullopt,
    "a normalized line reads as a transformer in the PSS/E .raw layout", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_rating_set_remapped{
    "EMIT.PSSE.RATING_SET_REMAPPED", core::Severity::Remark, std::nullopt,
    "a branch rating set was written to another numbered PSS/E rating slot than its name gives",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_psse_downgraded{
    "EMIT.PSSE.DOWNGRADED", core::Severity::Warning, std::nullopt,
    "a newer PSS/E revision was written into an older layout", core::CodeStatus::active()};

// Every entry of the PSS/E format, for the registry walk.
inline constexpr std::array<const core::DiagnosticInfo*, 21> k_psse_diagnostics{
    &k_read_psse_value_defaulted,     &k_read_psse_value_substituted,   &k_read_psse_value_unsupported,
    &k_read_psse_field_dropped,       &k_read_psse_section_unsupported, &k_read_psse_retained_source_only,
    &k_read_psse_reference_dropped,   &k_emit_psse_field_dropped,       &k_emit_psse_record_dropped,
    &k_emit_psse_value_defaulted,     &k_emit_psse_value_collapsed,     &k_emit_psse_value_substituted,
    &k_emit_psse_value_truncated,     &k_emit_psse_rating_set_dropped,  &k_emit_psse_extras_dropped,
    &k_emit_psse_areas_dropped,       &k_emit_psse_not_a_number,        &k_emit_psse_reference_missing,
    &k_emit_psse_element_relabeled,   &k_emit_psse_rating_set_remapped, &k_emit_psse_downgraded,
};

}  // namespace kelvane::tx
