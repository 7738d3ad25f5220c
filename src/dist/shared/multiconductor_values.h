// Small operations on multiconductor values that the distribution readers and writers share: the
// finding of a defaulted frequency, and the lookups of extras and voltage-reference tokens. (The
// pairing of two terminal lists is `pair_terminal_maps` of the graph view; the two-phase test of a
// terminal map is `line_to_line_phase_pair`.)
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/validation/diagnostic.h"
#include "dist/collect/dist_error.h"
#include "dist/model/records.h"

namespace kelvane::dist {

inline constexpr core::DiagnosticInfo k_read_multiconductor_value_defaulted{
    "READ.MULTICONDUCTOR.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a value the document never states was defaulted while reading", core::CodeStatus::active()};
inline constexpr std::array<const core::DiagnosticInfo*, 1> k_multiconductor_value_diagnostics{
    &k_read_multiconductor_value_defaulted};

// For a document that states no frequency (`member` names the member it lacks): at the first
// linecode `b_from` or `b_to` entry (linecodes in order, `b_from` rows before `b_to` rows) that is
// finite and nonzero, appends one READ.MULTICONDUCTOR.VALUE_DEFAULTED "document states no {member}
// and carries line susceptance; read at {base_frequency} Hz" at the reader's current span. Without
// such an entry nothing is appended.
void report_defaulted_frequency(const MulticonductorNetworkTables& network, std::string_view member,
                                const SpanContext& span, std::vector<core::Diagnostic>& findings);

// The extras member named exactly "b_no_load", or nothing.
std::optional<core::json::Value> lookup_b_no_load_extra(const Extras& extras);

// The stored token of a voltage reference ("PN_PER_PHASE" ... "PG_PER_PHASE").
std::string_view voltage_reference_value(DistVoltageReference reference) noexcept;

}  // namespace kelvane::dist
