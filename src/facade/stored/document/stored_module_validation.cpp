// The validation of a stored module into a runtime module.
#include "facade/stored/document/stored_module_validation.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/json/writer.h"
#include "core/validation/identifiers.h"
#include "core/validation/message_fold.h"
#include "facade/lib/history.h"
#include "facade/lib/identifiers.h"
#include "facade/lib/module.h"
#include "facade/lib/text_utilities.h"
#include "facade/stored/convert/envelope_convert.h"
#include "facade/stored/convert/selection_findings.h"
#include "facade/stored/convert/source_digest.h"

namespace kelvane::facade {
namespace {

// A failed check as READ.MODULE.INVALID "{code}: {message}".
template <class T>
core::Result<T> wrapped(core::Result<T> result) {
  // A success passes through untouched. Because the wrapping happens inside the argument of
  // KEL_ASSIGN_OR_RETURN or KEL_TRY, the error that leaves the function early is already the
  // wrapped one.
  if (!result.ok()) return module_validation_error(std::move(result).error());
  return result;
}

core::Result<void> insert_producer(const stored::Producer& stored, ModuleRecords& records) {
  KEL_ASSIGN_OR_RETURN(Producer producer, wrapped(new_producer_from(stored.name, stored.version)));
  records.envelope().set_producer(std::move(producer));
  return {};
}

// The stored source is taken by value so that its strings can be moved out. Each optional member
// stays absent in the result when the document has none.
core::Result<void> insert_source(stored::SourceDescriptor stored, ModuleRecords& records) {
  KEL_ASSIGN_OR_RETURN(SourceId id, wrapped(new_source_id(std::move(stored.id))));
  // The source name remains a plain string with no constructor to check it, unlike the id and the
  // format, so its rule is applied here by hand.
  if (!core::is_bounded_identifier(stored.name)) {
    return module_validation_error(
        core::new_error(core::k_request_record_invalid_identifier, "source name must be nonempty and bounded"));
  }
  std::optional<FormatId> format;
  if (stored.format) {
    KEL_ASSIGN_OR_RETURN(format, wrapped(new_format_id(std::move(*stored.format))));
  }
  std::optional<Digest> digest;
  if (stored.digest) {
    // The consistency check makes the same test on the way in from read_module_document, but
    // validate_stored_module can also be called directly, so the rule is kept here as well.
    if (!is_sha256_digest_value(stored.digest->value)) {
      return module_validation_error(core::new_error(
          k_request_record_invalid_digest, "a SHA-256 digest must contain 64 lowercase hexadecimal characters"));
    }
    digest = Digest{stored.digest->algorithm, std::move(stored.digest->value)};
  }
  return wrapped(records.insert_source(
      SourceDescriptor{std::move(id), std::move(stored.name), stored.byte_length, std::move(format), std::move(digest)}));
}

core::Result<std::vector<core::SourceSpan>> convert_spans(const std::vector<stored::SourceSpan>& stored) {
  std::vector<core::SourceSpan> spans;
  spans.reserve(stored.size());
  for (const stored::SourceSpan& span : stored) {
    // convert_stored_span already returns wrapped errors. Wrapping them again here would put a
    // second code in front of the message. The first bad span ends the conversion, and the spans
    // made so far are dropped.
    KEL_ASSIGN_OR_RETURN(core::SourceSpan converted, convert_stored_span(span));
    spans.push_back(std::move(converted));
  }
  return spans;
}

core::Result<void> insert_checked_source_map_entry(stored::SourceMapEntry stored, ModuleRecords& records) {
  KEL_ASSIGN_OR_RETURN(std::vector<core::SourceSpan> spans, convert_spans(stored.spans));
  // The spans are converted first because the entry is built from the target, the relation and the
  // finished span list in one call.
  KEL_ASSIGN_OR_RETURN(SourceMapEntry entry,
                       wrapped(new_source_map_entry(std::move(stored.target), stored.relation, std::move(spans))));
  return wrapped(records.insert_source_map_entry(std::move(entry)));
}

core::Result<void> insert_diagnostic(stored::Diagnostic stored, ModuleRecords& records) {
  KEL_ASSIGN_OR_RETURN(core::DiagnosticCode code, wrapped(core::new_diagnostic_code(std::move(stored.code))));
  // The code comes from the document as text, so the identity is an external one and not a
  // registry entry. The initializer is positional: its values must follow the member order of
  // core::Diagnostic. Members left empty here are filled below, through calls that check them.
  core::Diagnostic diagnostic{core::DiagnosticIdentity::external(std::move(code)),
                              std::nullopt,
                              decode_severity(stored.severity),
                              // Kept whole up to the document's own bound, not the composed one.
                              core::flatten_message_text_within(std::move(stored.message), stored::k_retained_text_bytes),
                              std::nullopt,
                              {},
                              {},
                              {},
                              std::nullopt};
  KEL_ASSIGN_OR_RETURN(diagnostic.id, wrapped(core::new_diagnostic_id(std::move(stored.id))));
  if (stored.target) {
    // The diagnostic is moved into the call and replaced by what comes back. On failure the
    // function returns at once, so the moved-from object is never used.
    KEL_ASSIGN_OR_RETURN(diagnostic,
                         wrapped(core::new_diagnostic_target(std::move(diagnostic), std::move(*stored.target))));
  }
  for (const stored::SourceSpan& span : stored.spans) {
    KEL_ASSIGN_OR_RETURN(core::SourceSpan converted, convert_stored_span(span));
    KEL_TRY(wrapped(core::push_diagnostic_span(diagnostic, std::move(converted))));
  }
  for (std::string& related : stored.related) {
    KEL_ASSIGN_OR_RETURN(core::DiagnosticId id, wrapped(core::new_diagnostic_id(std::move(related))));
    KEL_ASSIGN_OR_RETURN(diagnostic, wrapped(core::add_related_diagnostic(std::move(diagnostic), std::move(id))));
  }
  // Empty details are skipped, which leaves the member unset instead of holding an empty map.
  if (!stored.details.empty()) {
    core::DiagnosticDetails details;
    for (const auto& [key, value] : stored.details) {
      // Each value is carried over as compact JSON text. The end hint suits keys that arrive in
      // ascending order; a wrong hint would cost time but not change the result.
      details.emplace_hint(details.end(), key,
                           core::DetailValue::from_json_text(
                               core::json::to_json_text(value.root(), core::json::Layout::compact)));
    }
    KEL_ASSIGN_OR_RETURN(diagnostic, wrapped(core::set_diagnostic_details(std::move(diagnostic), std::move(details))));
  }
  if (stored.suggested_action) {
    diagnostic.suggested_action =
        core::flatten_message_text_within(std::move(*stored.suggested_action), stored::k_retained_text_bytes);
  }
  return wrapped(records.insert_diagnostic(std::move(diagnostic)));
}

core::Result<void> insert_checked_history_entry(stored::HistoryEntry stored, ModuleRecords& records) {
  KEL_ASSIGN_OR_RETURN(HistoryId id, wrapped(new_history_id(std::move(stored.id))));
  // The entry starts with its required parts only. Each later step moves it through a checking
  // call and takes back the result, so a failure at any step abandons the whole entry before it is
  // inserted.
  KEL_ASSIGN_OR_RETURN(HistoryEntry entry, wrapped(new_history_operation(std::move(id), stored.kind, stored.name)));
  if (stored.input_type) {
    KEL_ASSIGN_OR_RETURN(entry, wrapped(set_history_input_type(std::move(entry), *stored.input_type)));
  }
  if (stored.output_type) {
    KEL_ASSIGN_OR_RETURN(entry, wrapped(set_history_output_type(std::move(entry), *stored.output_type)));
  }
  if (!stored.parameters.empty()) {
    // The parameters are handed over together with the entry, and the returned entry carries on
    // from here. An empty set skips the call.
    KEL_ASSIGN_OR_RETURN(entry, wrapped(check_history_entry(std::move(entry), std::move(stored.parameters))));
  }
  // Notes are added one at a time in document order, assumptions before losses, so that order must
  // be kept for a module to read back as it was written.
  for (std::string& note : stored.assumptions) {
    KEL_ASSIGN_OR_RETURN(entry, wrapped(add_history_assumption(std::move(entry), std::move(note))));
  }
  for (std::string& note : stored.losses) {
    KEL_ASSIGN_OR_RETURN(entry, wrapped(add_history_loss(std::move(entry), std::move(note))));
  }
  return wrapped(records.insert_history_entry(std::move(entry)));
}

}  // namespace

// Builds the span through the checking constructors of core, without looking the source up in any
// list. Errors come back wrapped, so callers pass them on as they are.
core::Result<core::SourceSpan> convert_stored_span(const stored::SourceSpan& span) {
  KEL_ASSIGN_OR_RETURN(core::SourceId source, wrapped(core::new_source_id(span.source)));
  return wrapped(core::new_source_span(std::move(source), span.byte_start, span.byte_end));
}

// Builds the runtime module from a stored one: the value first, then the producer, sources, source
// map, diagnostics, history and extensions into one ModuleRecords. The first failure returns its
// error and drops everything built so far, so no caller sees a partly filled module. The parameter
// is taken by value because its parts are moved out along the way.
core::Result<GeneralModule> validate_stored_module(stored::StoredModule module) {
  // The errors of this call and the next are passed on unwrapped. A value kind that is not
  // available has its own error code, which wrapping would turn into READ.MODULE.INVALID.
  KEL_ASSIGN_OR_RETURN(ModuleValue value, stored_to_runtime_value(std::move(module.value)));
  KEL_TRY(validate_decoded_networks(value));
  ModuleRecords records;
  KEL_TRY(insert_producer(module.producer, records));
  for (stored::SourceDescriptor& source : module.sources) KEL_TRY(insert_source(std::move(source), records));
  for (stored::SourceMapEntry& entry : module.source_map) KEL_TRY(insert_checked_source_map_entry(std::move(entry), records));
  for (stored::Diagnostic& diagnostic : module.diagnostics) KEL_TRY(insert_diagnostic(std::move(diagnostic), records));
  // A finding the document already carries (read back from an earlier write) is not raised twice.
  for (core::Diagnostic& finding : constraint_selection_findings(value)) {
    // Two findings are the same when code and message agree; ids, spans and targets are not
    // compared.
    const auto same = [&](const core::Diagnostic& held) {
      return held.code() == finding.code() && held.message == finding.message;
    };
    // The document's own diagnostics must be inserted before this point, or a finding saved by an
    // earlier write would appear twice. The list is read afresh for each finding, so two equal
    // findings from this loop also end up as one.
    if (std::none_of(records.diagnostics().begin(), records.diagnostics().end(), same)) {
      KEL_TRY(wrapped(records.insert_diagnostic(std::move(finding))));
    }
  }
  for (stored::HistoryEntry& entry : module.history) KEL_TRY(insert_checked_history_entry(std::move(entry), records));
  for (auto& [key, extension] : module.extensions) {
    // The value of the extension is moved out of the stored module, while its key is passed along
    // as it stands.
    KEL_TRY(wrapped(records.insert_extension(key, std::move(extension))));
  }
  return GeneralModule{std::move(value), std::move(records)};
}

}  // namespace kelvane::facade
