// Registered findings of the PSLF .epc reader (READ.PSLF) and writer (EMIT.PSLF).
#pragma once

#include <array>
#include <optional>

#include "core/validation/diagnostic_info.h"
#include "tx/format/mod/emit_vocabulary.h"

namespace kelvane::tx {

// ---- Reader ----

inline constexpr core::DiagnosticInfo k_read_pslf_value_defaulted{
    "READ.PSLF.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a PSLF value the model needs was not in the source and was defaulted", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pslf_value_approximated{
    "READ.PSLF.VALUE_APPROXIMATED", core::Severity::Warning, std::nullopt,
    "a PSLF value was read through an approximation the .epc model forces", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pslf_record_dropped{
    "READ.PSLF.RECORD_DROPPED", core::Severity::Warning, std::nullopt,
    "a PSLF record could not be mapped and was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pslf_source_malformed{
    "READ.PSLF.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "a PSLF section header, count, or end marker disagrees with the records", core::CodeStatus::active()};
// A section that holds fewer records than it declares, or a text that ends without its end marker:
// the file was cut short and the network lacks what the rest of it held.
inline constexpr core::DiagnosticInfo k_read_pslf_source_truncated{
    "READ.PSLF.SOURCE_TRUNCATED", core::Severity::Error, std::nullopt,
    "a PSLF section holds fewer records than it declares, or the text ends before its end marker",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pslf_retained_source_only{
    "READ.PSLF.RETAINED_SOURCE_ONLY", core::Severity::Remark, std::nullopt,
    "a PSLF section survives in the retained source or in extras only", core::CodeStatus::active()};
// A case text that is not UTF-8, read as windows-1252.
inline constexpr core::DiagnosticInfo k_read_pslf_value_substituted{
    "READ.PSLF.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "a PSLF value the case states could not be used as given", core::CodeStatus::active()};

// ---- Writer: the twelve entries of the PSLF writer code table ----

inline const core::DiagnosticInfo& k_emit_pslf_field_dropped = emit_entry(EmitFamily::pslf, EmitSlot::field_dropped);
inline const core::DiagnosticInfo& k_emit_pslf_record_dropped = emit_entry(EmitFamily::pslf, EmitSlot::record_dropped);
inline const core::DiagnosticInfo& k_emit_pslf_value_collapsed =
    emit_entry(EmitFamily::pslf, EmitSlot::value_collapsed);
inline const core::DiagnosticInfo& k_emit_pslf_value_substituted =
    emit_entry(EmitFamily::pslf, EmitSlot::value_substituted);
inline const core::DiagnosticInfo& k_emit_pslf_extras_dropped = emit_entry(EmitFamily::pslf, EmitSlot::extras_dropped);
inline const core::DiagnosticInfo& k_emit_pslf_not_a_number = emit_entry(EmitFamily::pslf, EmitSlot::not_a_number);

// The entries the PSLF reader declares itself, for the registry walk (the twelve writer entries
// belong to the area "tx.format.emit").
inline constexpr std::array<const core::DiagnosticInfo*, 7> k_pslf_diagnostics{
    &k_read_pslf_value_defaulted,      &k_read_pslf_value_approximated, &k_read_pslf_record_dropped,
    &k_read_pslf_source_malformed,     &k_read_pslf_source_truncated,   &k_read_pslf_retained_source_only,
    &k_read_pslf_value_substituted,
};

}  // namespace kelvane::tx
