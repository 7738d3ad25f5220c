// Registered findings of the UCTE-DEF reader (READ.UCTE) and the writer entries it uses (EMIT.UCTE).
#pragma once

#include <array>
#include <optional>

#include "core/validation/diagnostic_info.h"
#include "tx/format/mod/emit_vocabulary.h"

namespace kelvane::tx {

// ---- Reader ----

inline constexpr core::DiagnosticInfo k_read_ucte_value_defaulted{
    "READ.UCTE.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a UCTE-DEF value the model needs was not in the record and was defaulted", core::CodeStatus::active()};
// The record did hold a value here, which sets this entry apart from VALUE_DEFAULTED, where there
// was none to use.
inline constexpr core::DiagnosticInfo k_read_ucte_value_substituted{
    "READ.UCTE.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "a UCTE-DEF value the record states could not be used as given", core::CodeStatus::active()};
// Covers a reference that leads nowhere: the regulation or description was read, but its target is
// not in the case. A record without a usable element of its own falls under RECORD_IGNORED.
inline constexpr core::DiagnosticInfo k_read_ucte_reference_dropped{
    "READ.UCTE.REFERENCE_DROPPED", core::Severity::Warning, std::nullopt,
    "a UCTE-DEF regulation or special description names a transformer the case does not declare",
    core::CodeStatus::active()};
// Applies to a record as a whole, where VALUE_DEFAULTED and VALUE_SUBSTITUTED concern one value
// inside it.
inline constexpr core::DiagnosticInfo k_read_ucte_record_ignored{
    "READ.UCTE.RECORD_IGNORED", core::Severity::Warning, std::nullopt,
    "a UCTE-DEF record names no usable electrical element and was ignored", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_ucte_retained_source_only{
    "READ.UCTE.RETAINED_SOURCE_ONLY", core::Severity::Warning, std::nullopt,
    "a UCTE-DEF block survives in the retained source only", core::CodeStatus::active()};
// An entry added here must also go into `k_ucte_diagnostics`, with the array size raised to match:
// more pointers than the size do not compile, while a size of 7 with six pointers compiles and
// leaves a null last element.
inline constexpr core::DiagnosticInfo k_read_ucte_source_malformed{
    "READ.UCTE.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "the UCTE-DEF text ends inside a record", core::CodeStatus::active()};

// The entries the UCTE-DEF reader declares itself, for the registry walk (the twelve writer entries
// belong to the area "tx.format.emit").
inline constexpr std::array<const core::DiagnosticInfo*, 6> k_ucte_diagnostics{
    &k_read_ucte_value_defaulted, &k_read_ucte_value_substituted, &k_read_ucte_reference_dropped,
    &k_read_ucte_record_ignored, &k_read_ucte_retained_source_only, &k_read_ucte_source_malformed,
};

}  // namespace kelvane::tx
