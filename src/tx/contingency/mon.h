// The monitored-element description language (`.mon`): branches, interfaces and bus voltages a
// security study watches; its reader, writer and reader codes. Nothing here binds a set to a network.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic_info.h"
#include "tx/collect/case_error.h"
#include "tx/contingency/lexer.h"
#include "tx/contingency/records.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_read_mon_statement_unrecognized{
    "READ.MON.STATEMENT_UNRECOGNIZED", core::Severity::Warning, std::nullopt,
    "a PSS/E monitored element statement outside the grammar was kept as its original line",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_mon_source_malformed{
    "READ.MON.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "a line inside a PSS/E monitored element block states no branch", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_mon_text_after_end{
    "READ.MON.TEXT_AFTER_END", core::Severity::Warning, std::nullopt,
    "a PSS/E monitored element file states text after its file END", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_mon_notes_truncated{
    "READ.MON.NOTES_TRUNCATED", core::Severity::Warning, std::nullopt,
    "the PSS/E monitored element reader stopped recording notes at its budget", core::CodeStatus::active()};

inline constexpr std::array<const core::DiagnosticInfo*, 4> k_monitored_reader_diagnostics{
    &k_read_mon_statement_unrecognized, &k_read_mon_source_malformed, &k_read_mon_text_after_end,
    &k_read_mon_notes_truncated};

inline constexpr std::string_view k_monitored_format_label = "psse monitored elements";

// The subsystem clause of a MONITOR statement from its third token: FROM or IN, SUBSYSTEM, a name
// (as written, trimmed), optionally 3WLOWVOLTAGE, nothing else.
struct SubsystemClause {
  std::string name;
  bool low_voltage_3w = false;
};
std::optional<SubsystemClause> parse_subsystem_clause(std::span<const std::string> upper,
                                                      std::span<const StatementToken> tokens);

// Reads a monitored-element text. Fails (`FormatRead` "psse monitored elements", nothing returned)
// only when the text ends inside a block: "line {}: {} has no END" with the block's MONITOR line
// and its head (MONITOR BRANCHES, or MONITOR INTERFACE with the quoted name). A subsystem,
// interface or scope name, or a circuit, holding both quote characters is refused with a
// SOURCE_MALFORMED note and its statement kept as text.
CaseResult<DescriptionRead<MonitoredSet>> read_monitored_elements(std::string_view text);

// The text of a set: header, statements, the retained statements before the file END, the file
// END, those after it. Names go through `quote_always`, real values through `format_kv_number`.
std::string write_monitored_elements(const MonitoredSet& set);

// "ALL BUSES", "SUBSYSTEM 'A'", "BUS 7", "AREA 1", "ZONE 2", "OWNER 3", "KV 138.0".
std::string format_monitor_scope(const MonitorScope& scope);

// The head line, one "{:>6} {:>6} {circuit}" line per branch, the retained texts, then END.
std::string write_monitored_block(std::string_view head, const std::vector<BranchRef>& branches,
                                  const std::vector<RetainedStatement>& retained);

}  // namespace kelvane::tx
