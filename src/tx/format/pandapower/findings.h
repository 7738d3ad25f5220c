// Registered findings of the pandapower JSON reader (READ.PANDAPOWER), and the format's label; the
// writer's EMIT.PANDAPOWER codes are the pandapower table of the writer code vocabulary
// (tx/format/mod/emit_vocabulary.h).
#pragma once

#include <array>
#include <string_view>

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

// Label of the reader's failures ("pandapower JSON read error: ...").
inline constexpr std::string_view k_pandapower_label = "pandapower JSON";

inline constexpr core::DiagnosticInfo k_read_pandapower_field_dropped{
    "READ.PANDAPOWER.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a pandapower field with no canonical home was dropped", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_pandapower_table_unsupported{
    "READ.PANDAPOWER.TABLE_UNSUPPORTED", core::Severity::Warning, std::nullopt,
    "a pandapower table is not mapped into the canonical model", core::CodeStatus::active()};

inline constexpr core::DiagnosticInfo k_read_pandapower_value_defaulted{
    "READ.PANDAPOWER.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a pandapower value the network needs was absent and was defaulted", core::CodeStatus::active()};

// Elements in service that the value does not hold: the read gives a module that is not the whole case.
inline constexpr core::DiagnosticInfo k_read_pandapower_element_dropped{
    "READ.PANDAPOWER.ELEMENT_DROPPED", core::Severity::Error, std::nullopt,
    "pandapower elements in service were left out of the value", core::CodeStatus::active()};

// Values the reader cannot apply as pandapower's power flow does (a tabular tap whose step the tap
// table does not hold): the element is read without them, so the value is not the case.
inline constexpr core::DiagnosticInfo k_read_pandapower_value_unsupported{
    "READ.PANDAPOWER.VALUE_UNSUPPORTED", core::Severity::Error, std::nullopt,
    "pandapower values of elements in service were not applied", core::CodeStatus::active()};

// The entries the pandapower reader raises (the area "tx.format.pandapower").
inline constexpr std::array<const core::DiagnosticInfo*, 5> k_pandapower_diagnostics{
    &k_read_pandapower_field_dropped, &k_read_pandapower_table_unsupported, &k_read_pandapower_value_defaulted,
    &k_read_pandapower_value_unsupported, &k_read_pandapower_element_dropped};

}  // namespace kelvane::tx
