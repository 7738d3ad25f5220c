// Assembly of a transmission read.
#include "facade/collect/read_result.h"

#include <algorithm>

#include <string>
#include <utility>

#include "core/validation/text.h"
#include "tx/network/uids.h"

namespace kelvane::facade {
namespace {

core::Result<FormatId> recorded_format(const core::Source& source, const RecordedFormatFlags& flags,
                                       const tx::BalancedNetwork& network) {
  if (flags.rawx) return new_format_id("psse-rawx");
  if (flags.jiidm) return new_format_id("jiidm");
  if (flags.xiidm) return new_format_id("xiidm");
  if (flags.cgmes) return new_format_id("cgmes");
  if (source.declared_format()) return *source.declared_format();
  return new_format_id(std::string{tx::token_of(network->source_format, tx::k_source_format_tokens)});
}

// The located failure of the context as a span of the buffer, when it has one that is not reversed.
std::optional<core::SourceSpan> located_span(const tx::ReaderContext& context) {
  if (!context.source_cursor || !context.source_cursor->current_span) return std::nullopt;
  const tx::SourceCursor& cursor = *context.source_cursor;
  const auto [start, end] = *cursor.current_span;
  auto id = core::new_source_id(cursor.source_name);
  if (!id.ok()) return std::nullopt;
  auto span = core::new_source_span(std::move(id).value(), start + cursor.base_offset, end + cursor.base_offset);
  if (!span.ok()) return std::nullopt;
  return std::move(span).value();
}

// Where a located failure lies for the user: the line of the span's start in the primary buffer,
// and the path of a file source. A span on another buffer gives nothing (its source id names it).
core::DiagnosticDetails location_details(const core::Source& source, const core::SourceSpan& span) {
  core::DiagnosticDetails details;
  if (span.source().text() != core::k_primary_source_id) return details;
  const auto primary = core::acquire_primary_buffer(source);
  if (!primary.ok()) return details;
  const std::string_view text = primary.value()->text();
  if (span.byte_start() > text.size()) return details;
  const core::TextPosition at = core::text_position_of(text, static_cast<std::size_t>(span.byte_start()));
  details.emplace("line", core::DetailValue::unsigned_integer(at.line));
  if (source.kind() == core::SourceKind::File) details.emplace("path", core::DetailValue::string(source.name()));
  return details;
}

// A reader that gives its refusal details (a hint such as the setting that raises a limit) restates
// the refusal among its findings with them, and with the code the refusal is known by when that
// differs from its format error's (a set past its byte budget is a budget refusal): the refusal
// takes the restatement's code and details, and the restatement is dropped.
void take_refusal_details(core::Error& error, std::vector<core::Diagnostic>& findings) {
  for (core::Diagnostic& refusal : error.diagnostics()) {
    if (refusal.severity != core::Severity::Error) continue;
    const auto restated = std::find_if(findings.begin(), findings.end(), [&](const core::Diagnostic& finding) {
      return finding.severity == core::Severity::Error && !finding.details.empty() &&
             finding.message == refusal.message;
    });
    if (restated == findings.end()) continue;
    refusal.identity = restated->identity;
    for (const auto& [key, value] : restated->details) (void)core::insert_diagnostic_detail(refusal, key, value);
    findings.erase(restated);
  }
}

}  // namespace

core::Result<TransmissionRead> assemble_transmission_read(const core::Source& source, const RecordedFormatFlags& flags,
                                                          tx::ReaderContext context,
                                                          tx::CaseResult<tx::BalancedNetwork> outcome) {
  if (!outcome.ok()) {
    core::Error error = tx::case_error_to_error(std::move(outcome).error());
    take_refusal_details(error, context.findings);
    if (const std::optional<core::SourceSpan> span = located_span(context)) {
      const core::DiagnosticDetails where = location_details(source, *span);
      for (core::Diagnostic& diagnostic : error.diagnostics()) {
        if (diagnostic.severity != core::Severity::Error) continue;
        // A diagnostic already full of spans keeps the ones it has.
        (void)core::push_diagnostic_span(diagnostic, *span);
        // Details the reader gave are its own.
        for (const auto& [key, value] : where) {
          if (!diagnostic.details.contains(key)) (void)core::insert_diagnostic_detail(diagnostic, key, value);
        }
      }
    }
    for (core::Diagnostic& finding : context.findings) error.diagnostics().push_back(std::move(finding));
    return core::set_retained_source(std::move(error), source);
  }
  tx::BalancedNetwork network = std::move(outcome).value();
  tx::assign_missing_uids(network);
  KEL_ASSIGN_OR_RETURN(FormatId format, recorded_format(source, flags, network));
  const core::Source recorded = core::with_declared_format(source, std::move(format));
  // The records are assembled where the read keeps them.
  TransmissionRead read{ModuleRecords{}, std::move(network)};
  KEL_TRY(assemble_read_records_into(read.records, recorded, std::move(context.findings)));
  return read;
}

// The read's uids were assigned when it was assembled: no second pass over the elements.
GeneralModule module_from_network(TransmissionRead&& read) {
  return GeneralModule{ModuleValue{std::move(read.network)}, std::move(read.records)};
}

core::Error transmission_read_error(const core::Source& source, tx::CaseError error) {
  return core::set_retained_source(tx::case_error_to_error(std::move(error)), source);
}

}  // namespace kelvane::facade
