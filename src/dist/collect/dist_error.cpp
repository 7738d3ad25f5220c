// Findings and errors of the distribution side.
#include "dist/collect/dist_error.h"

#include <utility>

#include "dist/convert/shared_routines.h"

namespace kelvane::dist {
namespace {

// Turns a DistError into a coded library error and attaches source positions to findings. The
// error kind selects an entry here by position, so this array must keep the order of
// DistErrorKind: json is 1 and gives PARSE.DIST.MALFORMED. dist_error_to_error combines that entry
// with the display and debug texts, while writers append through push_writer_finding, which
// finishes each finding with finding_with_span.
constexpr std::array<const core::DiagnosticInfo*, 6> k_error_entries{
    &k_read_dist_io_failed,       &k_parse_dist_malformed, &k_parse_dist_source_malformed,
    &k_request_dist_format_unknown, &k_transform_dist_kron_reduction_failed,
    &k_transform_dist_lindist3flow_preparation_failed};

// Quotes a text for the debug form, putting a backslash before quotes and backslashes only: a"b
// becomes "a\"b". Other characters, line breaks included, pass through as they are.
std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::span<const core::DiagnosticInfo* const> dist_error_diagnostics() noexcept { return k_error_entries; }

const core::DiagnosticInfo& dist_error_entry(DistErrorKind kind) noexcept {
  // The cast is an unchecked index, so a kind added to the enum needs its entry at the same
  // position in the array.
  return *k_error_entries[static_cast<std::size_t>(kind)];
}

std::string display_dist_error(const DistError& error) {
  switch (error.kind) {
    case DistErrorKind::io: return "io error reading " + error.label + ": " + error.message;
    case DistErrorKind::json: return "malformed " + error.label + " JSON: " + error.message;
    case DistErrorKind::format_read: return error.label + " read error: " + error.message;
    case DistErrorKind::unknown_format:
      return "unknown distribution format `" + error.message + "` (expected dss, bmopf, or pmd)";
    case DistErrorKind::kron_reduction: return "neutral Kron reduction failed: " + error.message;
    case DistErrorKind::lindist3flow_preparation: return "LinDist3Flow preparation failed: " + error.message;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind lacks its case.
  return error.message;
}

std::string debug_dist_error(const DistError& error) {
  switch (error.kind) {
    case DistErrorKind::io:
      return "Io { path: " + debug_text(error.label) + ", source: " + debug_text(error.message) + " }";
    case DistErrorKind::json:
      return "Json { format: " + debug_text(error.label) + ", message: " + debug_text(error.message) + " }";
    case DistErrorKind::format_read:
      return "FormatRead { format: " + debug_text(error.label) + ", message: " + debug_text(error.message) + " }";
    case DistErrorKind::unknown_format: return "UnknownFormat(" + debug_text(error.message) + ")";
    case DistErrorKind::kron_reduction: return "KronReduction { message: " + debug_text(error.message) + " }";
    case DistErrorKind::lindist3flow_preparation:
      return "LinDist3FlowPreparation { message: " + debug_text(error.message) + " }";
  }
  return {};
}

core::Error dist_error_to_error(const DistError& error, std::vector<core::Diagnostic> findings,
                                const core::Source& source) {
  core::Error out = core::new_error(dist_error_entry(error.kind), display_dist_error(error));
  // The gathered findings go behind whatever the new error already holds, in their original order,
  // so they do not displace its own code from the front.
  for (core::Diagnostic& finding : findings) out.diagnostics().push_back(std::move(finding));
  out.set_cause(core::ErrorCause{debug_dist_error(error), 0});
  out.set_retained_source(source);
  return out;
}

core::Diagnostic finding_with_span(const SpanContext& context, core::Diagnostic finding) {
  // A span set earlier is kept, since it may be more precise than the writer's current position.
  if (!context.has_position || !finding.spans.empty()) return finding;
  core::Result<core::SourceId> source = core::new_source_id(context.source);
  if (!source.ok()) return finding;
  // Offsets in the context are relative to `base_offset`: bytes 10 to 14 with a base of 100 become
  // the span 110 to 114. If the source id or the span is rejected, the finding is returned without
  // a position and is not lost.
  core::Result<core::SourceSpan> span = core::new_source_span(
      std::move(source).value(), context.byte_start + context.base_offset, context.byte_end + context.base_offset);
  if (!span.ok()) return finding;
  auto pushed = core::push_diagnostic_span(finding, std::move(span).value());
  (void)pushed;  // a finding without spans is below the span limit
  return finding;
}

void push_writer_finding(WriterFindings& writer, const core::DiagnosticInfo& entry, std::string_view target,
                         std::string message, core::DiagnosticDetails details) {
  core::Diagnostic finding = core::new_diagnostic(entry, std::move(message));
  if (!details.empty()) {
    // The finding is moved in and comes back inside the result, so it has to be reassigned before
    // the target and span are added.
    core::Result<core::Diagnostic> detailed = core::set_diagnostic_details(std::move(finding), std::move(details));
    // Writers only build details within the record bounds.
    finding = std::move(detailed).value();
  }
  bound_diagnostic_target(finding, target);
  writer.findings.push_back(finding_with_span(writer.span, std::move(finding)));
}

void push_transformer_finding(WriterFindings& writer, std::string_view transformer, const core::DiagnosticInfo& entry,
                              std::string message, core::DiagnosticDetails details) {
  // Overwrites a "transformer" detail the caller may have set, so the detail and the target name
  // the same transformer.
  details.insert_or_assign("transformer", core::DetailValue::string(transformer));
  push_writer_finding(writer, entry, "transformer " + std::string(transformer), std::move(message), std::move(details));
}

}  // namespace kelvane::dist
