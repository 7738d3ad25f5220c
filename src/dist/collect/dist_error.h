// Findings and errors of the distribution side: the coded findings readers and writers raise, the
// source position they attach, and `DistError`, the six ways a distribution operation stops.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/source/source.h"
#include "core/validation/diagnostic.h"
#include "core/validation/diagnostic_info.h"
#include "core/validation/registry.h"

namespace kelvane::dist {

inline constexpr core::DiagnosticInfo k_read_dist_io_failed{
    "READ.DIST.IO_FAILED", core::Severity::Error, core::ErrorCategory::Io,
    "a distribution case file could not be read", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_parse_dist_malformed{
    "PARSE.DIST.MALFORMED", core::Severity::Error, core::ErrorCategory::Parse,
    "a distribution document is not valid JSON for its format", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_parse_dist_source_malformed{
    "PARSE.DIST.SOURCE_MALFORMED", core::Severity::Error, core::ErrorCategory::Parse,
    "a distribution reader refused the source it was given", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_request_dist_format_unknown{
    "REQUEST.DIST_FORMAT.UNKNOWN", core::Severity::Error, core::ErrorCategory::Request,
    "the named distribution format is not one kelvane reads", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_transform_dist_kron_reduction_failed{
    "TRANSFORM.DIST.KRON_REDUCTION_FAILED", core::Severity::Error, core::ErrorCategory::Data,
    "a neutral Kron projection could not preserve the network semantics", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_transform_dist_lindist3flow_preparation_failed{
    "TRANSFORM.DIST.LINDIST3FLOW_PREPARATION_FAILED", core::Severity::Error, core::ErrorCategory::Data,
    "a distribution component cannot be prepared for LinDist3Flow", core::CodeStatus::active()};

// The entries above (area "dist.collect").
std::span<const core::DiagnosticInfo* const> dist_error_diagnostics() noexcept;

// The error kinds, in declaration order.
enum class DistErrorKind : std::uint8_t { io, json, format_read, unknown_format, kron_reduction, lindist3flow_preparation };

// What stops a distribution operation. `label` is the path (io) or the format label (json,
// format_read); `message` the error text (io: the operating-system error; unknown_format: the
// one text).
struct DistError {
  DistErrorKind kind = DistErrorKind::unknown_format;
  std::string label;
  std::string message;

  static DistError io(std::string path, std::string error) { return {DistErrorKind::io, std::move(path), std::move(error)}; }
  static DistError json(std::string format, std::string message) {
    return {DistErrorKind::json, std::move(format), std::move(message)};
  }
  static DistError format_read(std::string format, std::string message) {
    return {DistErrorKind::format_read, std::move(format), std::move(message)};
  }
  static DistError unknown_format(std::string text) { return {DistErrorKind::unknown_format, {}, std::move(text)}; }
  static DistError kron_reduction(std::string message) { return {DistErrorKind::kron_reduction, {}, std::move(message)}; }
  static DistError lindist3flow_preparation(std::string message) {
    return {DistErrorKind::lindist3flow_preparation, {}, std::move(message)};
  }
};

// "io error reading {path}: {error}", "malformed {format} JSON: {message}", "{format} read error:
// {message}", "unknown distribution format `{text}` (expected dss, bmopf, or pmd)", "neutral Kron
// reduction failed: {message}", "LinDist3Flow preparation failed: {message}".
std::string display_dist_error(const DistError& error);
// The kind's registered entry.
const core::DiagnosticInfo& dist_error_entry(DistErrorKind kind) noexcept;
// The kind name and its fields: `Json { format: "PMD", message: "x" }`, `UnknownFormat("x")`.
std::string debug_dist_error(const DistError& error);

// The library error: the kind's code with the display text, then the findings gathered so far, the
// debug form as cause and the input source as retained source.
core::Error dist_error_to_error(const DistError& error, std::vector<core::Diagnostic> findings,
                                const core::Source& source);

// The current source position of a reader or writer; without a position it attaches nothing.
struct SpanContext {
  bool has_position = false;
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;
  std::string source;
  std::uint64_t base_offset = 0;
};

// The finding with the context's position attached, unless the context has none, the span would
// be reversed, or the finding already has a span.
core::Diagnostic finding_with_span(const SpanContext& context, core::Diagnostic finding);

// A writer's current position and its findings, appended in order.
struct WriterFindings {
  SpanContext span;
  std::vector<core::Diagnostic> findings;
};

// Appends a finding of the entry with the message, details and (bounded) target, at the writer's
// position.
void push_writer_finding(WriterFindings& writer, const core::DiagnosticInfo& entry, std::string_view target,
                         std::string message, core::DiagnosticDetails details = {});
// The same about one transformer: the detail "transformer" and the target "transformer {name}".
void push_transformer_finding(WriterFindings& writer, std::string_view transformer, const core::DiagnosticInfo& entry,
                              std::string message, core::DiagnosticDetails details = {});

}  // namespace kelvane::dist
