// The subsystem description language (`.sub`): named subsystems of bus selectors, their reader,
// writer and reader codes.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/diagnostic_info.h"
#include "tx/collect/case_error.h"
#include "tx/contingency/lexer.h"
#include "tx/contingency/records.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_read_sub_statement_unrecognized{
    "READ.SUB.STATEMENT_UNRECOGNIZED", core::Severity::Warning, std::nullopt,
    "a PSS/E subsystem statement outside the grammar was kept as its original line", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_sub_source_malformed{
    "READ.SUB.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "a PSS/E subsystem selector states a keyword whose values are not the numbers it needs",
    core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_sub_text_after_end{
    "READ.SUB.TEXT_AFTER_END", core::Severity::Warning, std::nullopt,
    "a PSS/E subsystem description file states text after its file END", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_sub_notes_truncated{
    "READ.SUB.NOTES_TRUNCATED", core::Severity::Warning, std::nullopt,
    "the PSS/E subsystem reader stopped recording notes at its budget", core::CodeStatus::active()};

inline constexpr std::array<const core::DiagnosticInfo*, 4> k_subsystem_reader_diagnostics{
    &k_read_sub_statement_unrecognized, &k_read_sub_source_malformed, &k_read_sub_text_after_end,
    &k_read_sub_notes_truncated};

inline constexpr std::string_view k_subsystem_format_label = "psse subsystem";

// The selectors of a statement from a start position to its end.
struct SelectorRun {
  enum class Outcome : std::uint8_t {
    read,          // `selectors` hold the run; `ended` tells whether the line ended with END
    unrecognized,  // the token at the start position is not a selector keyword
    malformed,     // a selector keyword without the numbers it needs, or a stray token after one
  };
  Outcome outcome = Outcome::read;
  std::vector<SubsystemSelector> selectors;
  bool ended = false;
};

// AREA n, AREAS a b, ZONE n, ZONES a b, OWNER n, OWNERS a b, BUS n, BUSES a b, KVRANGE lo hi (finite,
// lo not above hi), several on one line; END only as the last token. Integer ranges are taken as
// written (AREAS 5 2 is the range 5..2).
SelectorRun parse_selectors(std::span<const StatementToken> tokens, std::span<const std::string> upper,
                            std::size_t start);

// BUS, AREA, ZONE, AREAS, ZONES, OWNER, BUSES, OWNERS, KVRANGE.
bool is_selector_keyword(std::string_view upper) noexcept;

// Reads a subsystem text. Fails (`FormatRead` "psse subsystem", nothing returned) when SUBSYSTEM or
// SYSTEM opens inside a subsystem ("line {}: SUBSYSTEM starts before subsystem '{}' reached END") or
// the text ends inside a JOIN group ("line {}: JOIN has no END") or a subsystem ("line {}: SUBSYSTEM
// '{}' has no END"). A subsystem or JOIN name holding both quote characters is refused with a
// SOURCE_MALFORMED note and its statement kept as text.
CaseResult<DescriptionRead<SubsystemSet>> read_subsystems(std::string_view text);

// The text of a set: header, each subsystem with its groups (JOIN blocks indented), the retained
// statements before the file END, the file END, those after it. Names are written through
// `quote_always`.
std::string write_subsystems(const SubsystemSet& set);

// "AREA 1", "AREAS 1 5", ..., "KVRANGE 100.0 230.0".
std::string format_selector(const SubsystemSelector& selector);

// The shortest text that reads back to the value, never an exponent, ".0" added to an integral
// finite value: 138 gives 138.0, 0.5 stays 0.5, -12 gives -12.0.
std::string format_kv_number(double value);

}  // namespace kelvane::tx
