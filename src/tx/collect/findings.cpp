/*
 * Turns what a reader or writer notices into diagnostics, error values or notes, with the place in
 * the source where it is known. Most findings go through record_finding, which builds the
 * diagnostic, lets attach_collector_span add the cursor's current span, and appends it to the
 * collector. The IEEE CDF functions take a route of their own, because their span comes from the
 * record and not from the cursor. Functions that set the cursor's span do so just before recording
 * and clear it right after, so the span is shared state that holds for one finding only. Notes
 * stay apart from the collector as pairs of text and entry.
 */
#include "tx/collect/findings.h"

#include <algorithm>

#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

std::string line_message(std::uint64_t line, std::string_view message) {
  return core::str_cat("line ", line, ": ", message);
}

// The record's span in the context's source, when it has one and the span can be formed.
std::optional<core::SourceSpan> cdf_record_span(const CdfReadContext& context, const CdfRecord& record) {
  if (!context.source_name) return std::nullopt;
  auto source = core::new_source_id(*context.source_name);
  if (!source.ok()) return std::nullopt;
  // Record offsets count from the start of the text being read, and the base offset moves them
  // into the whole source: a record at 80 to 160 in a text that begins at 1000 spans 1080 to 1160.
  auto span = core::new_source_span(std::move(source).value(), record.start + context.base_offset,
                                    record.end + context.base_offset);
  if (!span.ok()) return std::nullopt;
  return std::move(span).value();
}

// The record's own span is attached first. The collector's cursor is consulted afterwards and only
// matters when no record span could be formed, since a finding that already has a span is left as
// it is.
void record_cdf_finding(CdfReadContext& context, const core::DiagnosticInfo& entry,
                        const CdfRecord& record, std::string message) {
  core::Diagnostic finding = core::new_diagnostic(entry, std::move(message));
  if (auto span = cdf_record_span(context, record)) {
    // A fresh finding always has room for one span.
    (void)core::push_diagnostic_span(finding, std::move(*span));
  }
  context.collector.findings.push_back(attach_collector_span(context.collector, std::move(finding)));
}

// The room a collector's list takes at its first finding.
constexpr std::size_t k_first_findings_room = 8;

}  // namespace

// The finding is taken by value and handed back, so callers can move it through. Without a cursor
// or a current span it comes back untouched. The offsets are passed on still relative to the text,
// with the base offset beside them in the locator, so they must not be shifted beforehand.
core::Diagnostic attach_collector_span(const FindingCollector& collector, core::Diagnostic finding) {
  if (!collector.source_cursor || !collector.source_cursor->current_span) return finding;
  const SourceCursor& cursor = *collector.source_cursor;
  core::FindingLocator locator;
  locator.byte_start = cursor.current_span->first;
  locator.byte_end = cursor.current_span->second;
  locator.source = cursor.source_name;
  locator.base_offset = cursor.base_offset;
  return core::attach_finding_span(std::move(finding), locator);
}

void record_finding(FindingCollector& collector, const core::DiagnosticInfo& entry, std::string message) {
  core::Diagnostic finding = core::new_diagnostic(entry, std::move(message));
  // A read that notes anything mostly notes a few things: their room is taken at once, rather than
  // the findings being moved at each of the list's first doublings.
  if (collector.findings.capacity() == 0) collector.findings.reserve(k_first_findings_room);
  collector.findings.push_back(attach_collector_span(collector, std::move(finding)));
}

// The findings are moved over as they are: the cursor of the receiving collector is not applied,
// so one recorded without a span stays without it. Taking `other` by value lets a caller give up
// its collector with std::move.
void record_findings(FindingCollector& collector, FindingCollector other) {
  collector.findings.reserve(collector.findings.size() + other.findings.size());
  for (core::Diagnostic& finding : other.findings) collector.findings.push_back(std::move(finding));
}

core::DecodedText decode_case_bytes(std::string_view bytes, FindingCollector& findings,
                                    const core::DiagnosticInfo& entry) {
  core::DecodedText text = core::DecodedText::of(bytes);
  // Text that needed no decoding returns here without a finding, and the note is composed only for
  // text that was decoded.
  if (!text.is_decoded()) return text;
  record_decoding_finding(findings, text, entry, core::windows_1252_reading_note(text));
  return text;
}

void record_decoding_finding(FindingCollector& findings, const core::DecodedText& text,
                             const core::DiagnosticInfo& entry, std::string message) {
  if (!text.fault()) return;
  const std::uint64_t at = text.fault()->index;
  // The span covers exactly the one faulty byte: a fault at index 41 gives 41 to 42. It replaces
  // whatever span the cursor held, and the reset below leaves none, so a caller that still needs
  // its earlier span has to set it again.
  if (findings.source_cursor) findings.source_cursor->current_span = std::pair{at, at + 1};
  record_finding(findings, entry, std::move(message));
  if (findings.source_cursor) findings.source_cursor->current_span.reset();
}

void push_ucte_finding(FindingCollector& collector, const core::DiagnosticInfo& entry,
                       const LinePosition& position, std::string_view message) {
  if (collector.source_cursor) {
    // A position whose end lies before its start would give a reversed range; the maximum turns it
    // into an empty one, so start 50 with end 40 becomes 50 to 50.
    collector.source_cursor->current_span = std::pair{position.start, std::max(position.start, position.end)};
  }
  record_finding(collector, entry, line_message(position.line, message));
  // Without this reset, the next finding recorded through the same collector would be placed on
  // this line.
  if (collector.source_cursor) collector.source_cursor->current_span.reset();
}

CaseError ucte_format_error(const LinePosition& position, std::string_view message) {
  return CaseError::FormatRead{"UCTE-DEF .uct", line_message(position.line, message)};
}

CaseError aux_format_error(std::uint64_t line_count, std::uint64_t cursor, std::string_view message) {
  return CaseError::FormatRead{"PowerWorld .aux", line_message(std::min(line_count, cursor), message)};
}

CaseError cdf_record_error(CdfReadContext& context, const CdfRecord& record, std::string_view message) {
  std::string text = line_message(record.line, message);
  // The text is copied into the finding here and moved into the error below; the order matters,
  // because after the move it could no longer be relied on.
  record_cdf_finding(context, k_parse_ieee_cdf_malformed, record, text);
  return CaseError::FormatRead{"IEEE CDF", std::move(text)};
}

void push_cdf_record_finding(CdfReadContext& context, const core::DiagnosticInfo& entry,
                             const CdfRecord& record, std::string_view message) {
  record_cdf_finding(context, entry, record, line_message(record.line, message));
}

void push_cdf_source_finding(CdfReadContext& context, const CdfRecord& record, std::string_view message) {
  record_cdf_finding(context, k_read_ieee_cdf_source_malformed, record, line_message(record.line, message));
}

// The default entry is read when the note is pushed, so changing it on the list later affects only
// notes added from then on.
void push_note(NoteList& list, std::string message) {
  list.notes.emplace_back(std::move(message), list.default_entry);
}

// The note keeps the address of the entry, not a copy, so the entry must outlive the list. The
// registered constexpr entries do.
void push_coded_note(NoteList& list, const core::DiagnosticInfo& entry, std::string message) {
  list.notes.emplace_back(std::move(message), &entry);
}

void push_no_angle_reference_note(NoteList& list) {
  push_note(list, std::string{k_no_angle_reference_note});
}

// The index counts from zero and the label from one, so index 0 without a name gives "row 1". A
// name that is present but empty is returned as it is and does not fall back to the row.
std::string record_label(const std::optional<std::string>& name, std::uint64_t index) {
  if (name) return *name;
  return core::str_cat("row ", index + 1);
}

}  // namespace kelvane::tx
