// Registered findings of the MATPOWER reader (READ.MATPOWER); the writer's EMIT.MATPOWER codes are
// the MATPOWER table of the writer code vocabulary (tx/format/mod/emit_vocabulary.h).
#pragma once

#include <array>

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_read_matpower_field_dropped{
    "READ.MATPOWER.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a MATPOWER field, column or row with no canonical home was dropped", core::CodeStatus::active()};

// A statement after a table changes some of its values (MATPOWER's distribution cases convert
// their ohms and kW in code): the table's stated values are in the network unconverted.
inline constexpr core::DiagnosticInfo k_read_matpower_statement_unapplied{
    "READ.MATPOWER.STATEMENT_UNAPPLIED", core::Severity::Error, std::nullopt,
    "a statement that changes table values was not applied: the stated values stand", core::CodeStatus::active()};

// `baseMVA` is infinite, NaN, zero or negative (`100/0`, `Inf`): no per-unit value can be formed
// from it. The network holds it as read.
inline constexpr core::DiagnosticInfo k_read_matpower_base_invalid{
    "READ.MATPOWER.BASE_INVALID", core::Severity::Error, std::nullopt,
    "the case's baseMVA is not a finite positive number", core::CodeStatus::active()};

// A case text that is not UTF-8, read as windows-1252.
inline constexpr core::DiagnosticInfo k_read_matpower_value_substituted{
    "READ.MATPOWER.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "a MATPOWER value the case states could not be used as given", core::CodeStatus::active()};

// The entries the MATPOWER reader raises (the area "tx.format.matpower").
inline constexpr std::array<const core::DiagnosticInfo*, 4> k_matpower_diagnostics{
    &k_read_matpower_field_dropped, &k_read_matpower_statement_unapplied, &k_read_matpower_base_invalid,
    &k_read_matpower_value_substituted};

}  // namespace kelvane::tx
