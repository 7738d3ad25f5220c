// Findings of one transmission read or write: the collector with its source cursor, positioned
// read errors of the line-oriented formats, and the note lists of the CGMES reader and writer.
//
// Findings are never failures: they travel beside the result and end as the module's
// diagnostics. Nothing here fails; a span that cannot be formed is dropped and the finding kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/validation/decoded_text.h"
#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "tx/collect/case_error.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_parse_ieee_cdf_malformed{
    "PARSE.IEEE_CDF.MALFORMED", core::Severity::Error, core::ErrorCategory::Parse,
    "an IEEE CDF title card or record cannot be decoded", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_read_ieee_cdf_source_malformed{
    "READ.IEEE_CDF.SOURCE_MALFORMED", core::Severity::Warning, std::nullopt,
    "an IEEE CDF section header, item count, terminator, record placement, or bus reference "
    "disagrees with the records",
    core::CodeStatus::active()};

// Where spans of findings point: the source's name, the offset of the text being read within that
// source, and the byte range (relative to the offset) of the item currently reported on.
struct SourceCursor {
  std::string source_name;
  std::uint64_t base_offset = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> current_span;
  // The name the user gave the text (the path of a file read by path), for messages that say
  // where; empty when there is none.
  std::string display_name{};
};

// The findings of one reader or writer call, in the order recorded. Without a source cursor (or
// while it has no current span) findings are recorded without spans. A reader may suspend the
// cursor (set it absent) while it parses text it generated itself and restore it afterwards.
struct FindingCollector {
  std::optional<SourceCursor> source_cursor;
  std::vector<core::Diagnostic> findings;
};

// The finding with the cursor's current span added when the collector has one and the finding has
// no span yet; otherwise unchanged.
core::Diagnostic attach_collector_span(const FindingCollector& collector, core::Diagnostic finding);

// Builds the finding (`core::new_diagnostic`: the entry's default severity, the message folded),
// adds the cursor's current span as above and appends it.
void record_finding(FindingCollector& collector, const core::DiagnosticInfo& entry, std::string message);

// Appends every finding of `other` in order, unchanged; its cursor is dropped.
void record_findings(FindingCollector& collector, FindingCollector other);

// ---- Case text that may not be UTF-8 ----
//
// The text of a line-based case file whose bytes may not be UTF-8 (`core::DecodedText`), with the
// reader's one finding for a text read as windows-1252 and the spans of what the reader finds
// moved back onto the bytes.

// The text of `bytes`. When they are not UTF-8, one finding of `entry` is recorded with
// `core::windows_1252_reading_note`, as `record_decoding_finding` records it.
core::DecodedText decode_case_bytes(std::string_view bytes, FindingCollector& findings,
                                    const core::DiagnosticInfo& entry);

// Records one finding of `entry` with `message`, spanning the first bad byte of a decoded text
// while the collector has a source cursor (whose base offset is where the bytes start).
void record_decoding_finding(FindingCollector& findings, const core::DecodedText& text,
                             const core::DiagnosticInfo& entry, std::string message);

// `read(text.text())` with the spans of the findings it records, and the cursor's current span it
// leaves (where a failure lies), moved from offsets in the decoded text to offsets in the bytes.
template <class Read>
auto read_decoded_case(const core::DecodedText& text, FindingCollector& findings, Read&& read) {
  const std::size_t before = findings.findings.size();
  auto result = std::forward<Read>(read)(text.text());
  if (text.is_decoded() && findings.source_cursor) {
    SourceCursor& cursor = *findings.source_cursor;
    text.move_spans_to_bytes(std::span{findings.findings}.subspan(before), cursor.source_name, cursor.base_offset);
    if (cursor.current_span) {
      cursor.current_span = std::pair{text.byte_offset(cursor.current_span->first),
                                      text.byte_offset(cursor.current_span->second)};
    }
  }
  return result;
}

// Line of a line-oriented source: its number and the byte range of the line.
struct LinePosition {
  std::uint64_t line = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Records "line {line}: {message}"; when the collector has a source, the current span is set to
// (start, max(start, end)) for this finding and cleared afterwards.
void push_ucte_finding(FindingCollector& collector, const core::DiagnosticInfo& entry,
                       const LinePosition& position, std::string_view message);

// `FormatRead` errors of the UCTE-DEF reader ("UCTE-DEF .uct", "line {}: {}") and of the
// PowerWorld .aux reader ("PowerWorld .aux", "line {}: {}" with the smaller of the line count
// and the cursor). Nothing is recorded.
CaseError ucte_format_error(const LinePosition& position, std::string_view message);
CaseError aux_format_error(std::uint64_t line_count, std::uint64_t cursor, std::string_view message);

// The IEEE CDF reader's context: its collector, the optional source name spans point into and
// the offset of the text within that source.
struct CdfReadContext {
  FindingCollector& collector;
  std::optional<std::string> source_name;
  std::uint64_t base_offset = 0;
};

// One IEEE CDF card: its line number and the byte range of the line.
struct CdfRecord {
  std::uint64_t line = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Records PARSE.IEEE_CDF.MALFORMED "line {}: {}" with the record's span and returns the
// `FormatRead` error "IEEE CDF" with the same message.
CaseError cdf_record_error(CdfReadContext& context, const CdfRecord& record, std::string_view message);
// Records a finding of `entry` with "line {}: {}" and the record's span.
void push_cdf_record_finding(CdfReadContext& context, const core::DiagnosticInfo& entry,
                             const CdfRecord& record, std::string_view message);
// Records READ.IEEE_CDF.SOURCE_MALFORMED with "line {}: {}" and the record's span.
void push_cdf_source_finding(CdfReadContext& context, const CdfRecord& record, std::string_view message);

// Notes of the CGMES reader and writer that later become findings.
struct NoteList {
  explicit NoteList(const core::DiagnosticInfo& default_entry) : default_entry(&default_entry) {}

  std::vector<std::pair<std::string, const core::DiagnosticInfo*>> notes;
  const core::DiagnosticInfo* default_entry;
};

void push_note(NoteList& list, std::string message);
void push_coded_note(NoteList& list, const core::DiagnosticInfo& entry, std::string message);
// The fixed note the CGMES reader adds when a profile set gives no angle reference.
void push_no_angle_reference_note(NoteList& list);
inline constexpr std::string_view k_no_angle_reference_note =
    "no angle reference in the set (no TopologicalIsland, reference priority, or external "
    "injection); matrix consumers will report the missing slack";

// The name when present, otherwise "row {index + 1}".
std::string record_label(const std::optional<std::string>& name, std::uint64_t index);

}  // namespace kelvane::tx
