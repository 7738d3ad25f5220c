// The contingency description language (`.con`): its reader, its writer and its reader codes.
//
// The reader is tolerant: a statement it cannot type is kept as text with a warning note; it fails
// only when a block is still open at the end of the text. The writer's text reads back into an
// equal set, apart from where retained statements stand relative to cases and their line numbers.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/validation/diagnostic_info.h"
#include "tx/collect/case_error.h"
#include "tx/contingency/records.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_read_con_statement_unrecognized{
    "READ.CON.STATEMENT_UNRECOGNIZED", core::Severity::Warning, std::nullopt,
    "a PSS/E contingency statement outside the grammar was kept as text", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_con_source_malformed{
    "READ.CON.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "a PSS/E contingency line could not be read as the statement its block requires", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_con_text_after_end{
    "READ.CON.TEXT_AFTER_END", core::Severity::Warning, std::nullopt,
    "a PSS/E contingency file states text after its file END", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_con_notes_truncated{
    "READ.CON.NOTES_TRUNCATED", core::Severity::Warning, std::nullopt,
    "the PSS/E contingency reader stopped recording notes at its budget", core::CodeStatus::active()};

inline constexpr std::array<const core::DiagnosticInfo*, 4> k_contingency_reader_diagnostics{
    &k_read_con_statement_unrecognized, &k_read_con_source_malformed, &k_read_con_text_after_end,
    &k_read_con_notes_truncated};

// The format label of the reader's failures.
inline constexpr std::string_view k_contingency_format_label = "psse contingency";

// Reads a contingency text into its set and notes. Keywords are case-insensitive; values are taken
// as written. Fails (`FormatRead` "psse contingency", no set and no notes) only when a CONTINGENCY
// starts inside an open case ("line {}: CONTINGENCY starts before case '{}' reached END") or the
// text ends inside a dispatch block ("line {}: a dispatch block has no END"), a case ("line {}:
// CONTINGENCY '{}' has no END") or a SKIP block ("line {}: SKIP has no END").
CaseResult<DescriptionRead<ContingencySet>> read_contingencies(std::string_view text);

// The text of a set: header, automatic entries, the SKIP block, the cases, the retained
// statements before the file END, the file END, the retained statements after it. Every line ends
// in "\n"; an empty set is "END\n".
std::string write_contingencies(const ContingencySet& set);

// One action as one statement, without a line terminator.
std::string write_contingency_action(const ContingencyAction& action);

// Whether an unrecognized action's text is a dispatch block as the reader keeps it: the opening
// line, the block's lines and its END alone on the last line, joined by line feeds. The writer's
// lines of such a text read back as the same text; any other line feed would split the action.
bool is_dispatch_block(std::string_view text);

// A bus number right-aligned in six characters (written in full when longer).
std::string padded_bus_number(BusId bus);

}  // namespace kelvane::tx
