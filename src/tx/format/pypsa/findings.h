// Registered findings of the PyPSA CSV folder readers, and the format's label.
#pragma once

#include <array>
#include <string_view>

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

// Label of the reader's failures ("PyPSA CSV read error: ...") and of the writer's shared checks.
inline constexpr std::string_view k_pypsa_csv_label = "PyPSA CSV";

// --- Reader findings (warnings, no category) ---

inline constexpr core::DiagnosticInfo k_read_pypsa_value_approximated{
    "READ.PYPSA.VALUE_APPROXIMATED", core::Severity::Warning, std::nullopt,
    "a PyPSA element was read through the nearest canonical element", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pypsa_table_unsupported{
    "READ.PYPSA.TABLE_UNSUPPORTED", core::Severity::Warning, std::nullopt,
    "a PyPSA table is not mapped into the canonical model", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pypsa_field_dropped{
    "READ.PYPSA.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a PyPSA column with no canonical home was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pypsa_value_defaulted{
    "READ.PYPSA.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a PyPSA value the folder states only through a standard type was read as its default",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pypsa_record_dropped{
    "READ.PYPSA.RECORD_DROPPED", core::Severity::Warning, std::nullopt,
    "a PyPSA element whose values cannot be read was dropped", core::CodeStatus::active()};
// Raised by the writer when bus names cannot key the buses of the folder it writes.
inline constexpr core::DiagnosticInfo k_read_pypsa_name_remapped{
    "READ.PYPSA.NAME_REMAPPED", core::Severity::Warning, std::nullopt,
    "a PyPSA bus is written under another label because its name cannot identify it",
    core::CodeStatus::active()};

inline constexpr core::DiagnosticInfo k_read_pypsa_source_malformed{
    "READ.PYPSA.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "a PyPSA CSV file ends inside a row", core::CodeStatus::active()};

// The entries the PyPSA readers raise (the area "tx.format.pypsa"); the writer's EMIT.PYPSA codes
// are the PyPSA table of the writer code vocabulary (tx/format/mod/emit_vocabulary.h).
inline constexpr std::array<const core::DiagnosticInfo*, 7> k_pypsa_diagnostics{
    &k_read_pypsa_value_approximated, &k_read_pypsa_table_unsupported, &k_read_pypsa_field_dropped,
    &k_read_pypsa_value_defaulted,    &k_read_pypsa_name_remapped,    &k_read_pypsa_record_dropped,
    &k_read_pypsa_source_malformed};

}  // namespace kelvane::tx
