// Registered findings of the PSS/E .raw reader (READ.PSSE) and writer (EMIT.PSSE).
#pragma once

#include <array>
#include <optional>

#include "core/validation/diagnostic_info.h"
#include "tx/format/mod/emit_vocabulary.h"

namespace kelvane::tx {

// ---- Reader ----

inline constexpr core::DiagnosticInfo k_read_psse_value_defaulted{
    "READ.PSSE.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a PSS/E record ended before fields its revision reads, which took their defaults", core::CodeStatus::active()};
// The reader raises this for records stated again: at most one finding each for loads, machines,
// lines, two-winding and three-winding transformers. The later record replaces the earlier one in
// place, so element indexes already handed out stay valid. A blank identifier counts as "1", and a
// line or transformer given as 5 to 7 repeats one given as 7 to 5.
inline constexpr core::DiagnosticInfo k_read_psse_value_substituted{
    "READ.PSSE.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "a PSS/E value the record states could not be used as given", core::CodeStatus::active()};
// Findings added while the raw text is read are folded when code and message both match: three
// identical ones become one ending in " (3 records)". A line number in the message keeps them
// apart.
inline constexpr core::DiagnosticInfo k_read_psse_value_unsupported{
    "READ.PSSE.VALUE_UNSUPPORTED", core::Severity::Warning, std::nullopt,
    "a PSS/E code word (CZ, CW, CM) outside the modeled set was read as the default", core::CodeStatus::active()};
// A non-blank second title line raises this; a blank one is passed over silently.
inline constexpr core::DiagnosticInfo k_read_psse_field_dropped{
    "READ.PSSE.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a PSS/E field with no canonical home was dropped", core::CodeStatus::active()};
// Raised once per section name with its count of record lines, so an empty section raises nothing.
// From revision 34 on, names starting with SUBSTATION are skipped, because that block has its own
// reader.
inline constexpr core::DiagnosticInfo k_read_psse_section_unsupported{
    "READ.PSSE.SECTION_UNSUPPORTED", core::Severity::Warning, std::nullopt,
    "a PSS/E section is preserved in a same-format echo only", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_psse_retained_source_only{
    "READ.PSSE.RETAINED_SOURCE_ONLY", core::Severity::Remark, std::nullopt,
    "a PSS/E field survives in extras rather than in a typed field", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_psse_reference_dropped{
    "READ.PSSE.REFERENCE_DROPPED", core::Severity::Warning, std::nullopt,
    "a PSS/E control pointer names a bus the case does not declare", core::CodeStatus::active()};
// Neither case stops the read by itself. Misnamed terminators are gathered into one finding and
// the revision's order still decides the section; an open quote becomes a refusal only when its
// record then cannot be read.
inline constexpr core::DiagnosticInfo k_read_psse_source_malformed{
    "READ.PSSE.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "a PSS/E record leaves a quoted field open, or a terminator's comment names another section than the "
    "revision's order gives",
    core::CodeStatus::active()};
// Despite the Error severity, the read goes on and assembles what came before the cut, leaving out
// a half-written last line. In revision 33, text ending right after the terminator that begins GNE
// DEVICE is accepted quietly, while ending one terminator earlier raises this, since SWITCHED
// SHUNT is still to come.
inline constexpr core::DiagnosticInfo k_read_psse_source_truncated{
    "READ.PSSE.SOURCE_TRUNCATED", core::Severity::Error, std::nullopt,
    "the PSS/E text ends inside a section: the case was cut short and what followed is not read",
    core::CodeStatus::active()};
// One finding covers the whole file and counts only the two-terminal DC lines in service.
inline constexpr core::DiagnosticInfo k_read_psse_value_unheld{
    "READ.PSSE.VALUE_UNHELD", core::Severity::Warning, std::nullopt,
    "a quantity the PSS/E records imply without stating it (a converter's reactive power) is not derived: the "
    "network holds zero for it",
    core::CodeStatus::active()};

// ---- Writer: the twelve entries of the PSS/E writer code table, then its two own ----

inline const core::DiagnosticInfo& k_emit_psse_field_dropped = emit_entry(EmitFamily::psse, EmitSlot::field_dropped);
// Code, severity and text come from emit_entry for this family and slot; only the name is bound
// here.
inline const core::DiagnosticInfo& k_emit_psse_record_dropped = emit_entry(EmitFamily::psse, EmitSlot::record_dropped);
inline const core::DiagnosticInfo& k_emit_psse_value_defaulted =
    emit_entry(EmitFamily::psse, EmitSlot::value_defaulted);
inline const core::DiagnosticInfo& k_emit_psse_value_collapsed =
    emit_entry(EmitFamily::psse, EmitSlot::value_collapsed);
inline const core::DiagnosticInfo& k_emit_psse_value_substituted =
    emit_entry(EmitFamily::psse, EmitSlot::value_substituted);
inline const core::DiagnosticInfo& k_emit_psse_rating_set_dropped =
    emit_entry(EmitFamily::psse, EmitSlot::rating_set_dropped);
inline const core::DiagnosticInfo& k_emit_psse_extras_dropped = emit_entry(EmitFamily::psse, EmitSlot::extras_dropped);
inline const core::DiagnosticInfo& k_emit_psse_not_a_number = emit_entry(EmitFamily::psse, EmitSlot::not_a_number);

inline constexpr core::DiagnosticInfo k_emit_psse_rating_set_remapped{
    "EMIT.PSSE.RATING_SET_REMAPPED", core::Severity::Remark, std::nullopt,
    "a branch rating set was written to another numbered PSS/E rating slot than its name gives",
    core::CodeStatus::active()};
// An entry defined in this header also needs its address in the array below, whose size of 12 is
// ten reader entries plus two writer ones. An extra address without a larger size does not
// compile, but a larger size without the address leaves a null pointer for the registry walk.
inline constexpr core::DiagnosticInfo k_emit_psse_downgraded{
    "EMIT.PSSE.DOWNGRADED", core::Severity::Warning, std::nullopt,
    "a newer PSS/E revision was written into an older layout", core::CodeStatus::active()};

// The entries the PSS/E reader and writer declare themselves, for the registry walk (the twelve
// writer entries belong to the area "tx.format.emit").
inline constexpr std::array<const core::DiagnosticInfo*, 12> k_psse_diagnostics{
    &k_read_psse_value_defaulted,    &k_read_psse_value_substituted,   &k_read_psse_value_unsupported,
    &k_read_psse_field_dropped,      &k_read_psse_section_unsupported, &k_read_psse_retained_source_only,
    &k_read_psse_reference_dropped,  &k_read_psse_source_malformed,    &k_read_psse_source_truncated,
    &k_read_psse_value_unheld,       &k_emit_psse_rating_set_remapped, &k_emit_psse_downgraded,
};

}  // namespace kelvane::tx
