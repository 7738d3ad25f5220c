// The module document: writing a module and reading one back.
#include "facade/stored/document/module_document.h"

#include <cstdint>
#include <utility>

#include "core/json/writer.h"
#include "core/source/source.h"
#include "core/validation/text.h"
#include "facade/stored/document/stored_module_checks.h"
#include "facade/stored/document/stored_module_validation.h"
#include "facade/lib/text_utilities.h"
#include "tx/collect/number_text.h"

namespace kelvane::facade {
namespace {

// Turns a module into document text and back, with stored::StoredModule as the step between.
// Writing fills that structure from the value, the envelope and the diagnostics; reading parses
// the text into it. Both directions run check_stored_module_consistency on it, so the writer
// refuses what the reader's check would refuse. Reading passes through the schema and version gate
// before the checks, and validate_stored_module builds the module last. A text that does not parse
// is read again for its header alone, only to choose the error.
constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view k_not_kelvane_ir = "the document is not Kelvane IR";
constexpr std::string_view k_later_version_hint = "upgrade Kelvane to a release that supports this later IR version";
constexpr std::string_view k_regenerate_hint =
    "this build reads `kel-ir` version 2; regenerate this document from its source data";

// The result is a view into the caller's text, not a copy, so that text must outlive it. A text
// without the mark comes back unchanged.
std::string_view skip_byte_order_mark(std::string_view text) noexcept {
  if (text.starts_with(k_byte_order_mark)) text.remove_prefix(k_byte_order_mark.size());
  return text;
}

core::Error invalid_document(std::string message) { return core::new_error(k_read_module_invalid, std::move(message)); }

// The producer text of a header whose `producer` is an object: "{name} {version}", "version
// {version}" or "{name}" by which of the two members are strings; nothing otherwise.
std::optional<std::string> header_producer_text(const std::optional<core::json::ValueTree>& producer) {
  if (!producer || !producer->root().is_object()) return std::nullopt;
  const core::json::Value root = producer->root();
  const std::optional<core::json::Value> name = root.find("name");
  const std::optional<core::json::Value> version = root.find("version");
  // A member of another JSON type counts as absent: a numeric name next to the version "1.2" gives
  // "version 1.2".
  const bool has_name = name && name->is_string();
  const bool has_version = version && version->is_string();
  if (has_name && has_version) return std::string(name->as_string()) + " " + std::string(version->as_string());
  if (has_version) return "version " + std::string(version->as_string());
  if (has_name) return std::string(name->as_string());
  return std::nullopt;
}

// The refusal of a text whose envelope could not be read, decided by its header.
core::Error refuse_unreadable_document(std::string_view text, const core::json::Error& envelope_failure) {
  // When even the header cannot be read, nothing is known about the schema, so the header's own
  // failure is reported and the envelope's is dropped.
  core::json::Result<stored::StoredHeader> header = stored::read_stored_header_text(text);
  if (!header.ok()) return invalid_document(header.error().text());
  if (!header->schema) return core::new_error(k_read_module_unsupported, std::string(k_not_kelvane_ir));
  // The pointer is null both when the version is absent and when it is not an integer, so neither
  // case is taken for the supported version below.
  const std::uint64_t* version = header->version ? header->version->integer() : nullptr;
  // The header claims exactly the format read here, so the trouble lies in the rest of the
  // document, and the failure of the first read is the one that describes it.
  if (*header->schema == stored::k_module_schema && version != nullptr && *version == stored::k_module_version) {
    return invalid_document(envelope_failure.text());
  }
  return unsupported_module_error(*header->schema, header->version, header_producer_text(header->producer));
}

}  // namespace

core::Error unsupported_module_error(std::string_view schema, const std::optional<stored::StoredVersion>& version,
                                     const std::optional<std::string>& producer) {
  const std::uint64_t* integer = version ? version->integer() : nullptr;
  // Only an integer version counts as later: "kel-ir" with 3 gets the upgrade hint, while "kel-ir"
  // with 1, "kel-ir" without a version, or another schema with 3 gets the regenerate hint.
  const bool later = schema == stored::k_module_schema && integer != nullptr && *integer >= 3;
  std::string message = "unsupported stored module `";
  message.append(schema).append("` version ");
  message.append(version ? version->text() : std::string("<none>"));
  if (producer) message.append(" written by ").append(*producer);
  message.append(": ").append(later ? k_later_version_hint : k_regenerate_hint);
  return core::new_error(k_read_module_unsupported, std::move(message));
}

core::Result<std::string> write_module_document(const GeneralModule& module) {
  stored::StoredModule document;
  KEL_ASSIGN_OR_RETURN(document.value, runtime_to_stored_value(module.value()));
  const ModuleEnvelope& envelope = module.envelope();
  document.producer = stored::Producer{envelope.producer().name(), envelope.producer().version()};
  document.sources.reserve(envelope.sources().size());
  for (const SourceDescriptor& source : envelope.sources()) document.sources.push_back(encode_source_descriptor(source));
  document.source_map.reserve(envelope.source_map().size());
  for (const SourceMapEntry& entry : envelope.source_map()) document.source_map.push_back(encode_source_map_entry(entry));
  // The consistency check below refuses an empty or repeated diagnostic id, so the ids must be
  // complete once this step is done.
  KEL_ASSIGN_OR_RETURN(document.diagnostics, encode_module_diagnostics(module.diagnostics()));
  document.history.reserve(envelope.history().size());
  for (const HistoryEntry& entry : envelope.history()) document.history.push_back(encode_history_entry(entry));
  document.extensions = envelope.extensions();
  document.schema = std::string(stored::k_module_schema);
  document.version = stored::k_module_version;
  // This has to come after every list is filled: the check matches span source ids against the
  // sources and resolves targets inside the value. It also comes before any text is produced, so a
  // failure leaves no partial output.
  if (std::optional<std::string> failure = check_stored_module_consistency(document)) {
    return invalid_document(std::move(*failure));
  }
  return stored::write_stored_module_pretty(document);
}

core::Result<GeneralModule> read_module_document(std::string_view text) {
  // The shortened view is used for both the envelope read and the header read, so the two count
  // positions from the same start.
  text = skip_byte_order_mark(text);
  core::json::Result<stored::StoredModule> read = stored::read_stored_module_text(text);
  if (!read.ok()) return refuse_unreadable_document(text, read.error());
  stored::StoredModule document = std::move(read).value();
  // A document can parse and still name another schema or version. The gate stands before the
  // consistency checks so that such a document is reported as unsupported and not as malformed.
  if (document.schema != stored::k_module_schema || document.version != stored::k_module_version) {
    // Built in place: no temporary variant is moved into the optional.
    const std::optional<stored::StoredVersion> version(std::in_place, document.version);
    return unsupported_module_error(document.schema, version, document.producer.name + " " + document.producer.version);
  }
  if (std::optional<std::string> failure = check_stored_module_consistency(document)) {
    return invalid_document(std::move(*failure));
  }
  // The stored module is handed over whole; its strings and lists are moved into the runtime
  // module, and nothing here uses it afterwards.
  return validate_stored_module(std::move(document));
}

core::Result<GeneralModule> read_module_document_bytes(std::span<const std::byte> bytes) {
  // The bytes are viewed as characters without a copy, so the caller's buffer must stay alive
  // until the call returns.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  text = skip_byte_order_mark(text);
  if (std::optional<core::Utf8Fault> fault = core::find_utf8_fault(text)) {
    // A fault with a length names a broken sequence; one without a length is a sequence that is
    // cut short, such as a text that ends in E2 82, the first two bytes of a three-byte character.
    std::string reason = fault->length ? "invalid utf-8 sequence of " + std::to_string(*fault->length) +
                                             " bytes from index " + std::to_string(fault->index)
                                       : "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
    return invalid_document("Kelvane IR is not valid UTF-8: " + reason);
  }
  return read_module_document(text);
}

core::Result<core::EmittedOutput> serialize_module_document(const GeneralModule& module,
                                                            const core::OutputTarget& target) {
  // The whole text is built in memory before the target is touched, so a module that cannot be
  // converted or fails the checks writes nothing.
  KEL_ASSIGN_OR_RETURN(std::string text, write_module_document(module));
  KEL_ASSIGN_OR_RETURN(core::ArtifactPath name, core::new_artifact_path(std::string(k_module_document_artifact_name)));
  std::vector<core::Diagnostic> findings;
  // The size has to be taken here, before the text is moved into the artifact below. The finding
  // is a warning that travels with the output; it does not stop the write.
  if (std::optional<core::Diagnostic> large = core::read_budget_finding(k_emit_module_primary_budget,
                                                                        "the module document", "", "a read",
                                                                        text.size())) {
    findings.push_back(std::move(*large));
  }
  std::vector<core::Artifact> inventory;
  inventory.push_back(core::Artifact{std::move(name), std::move(text)});
  return core::write_artifacts(target, core::OutputLayout::File, core::OutputFidelity::Canonical, std::move(inventory),
                               std::move(findings));
}

}  // namespace kelvane::facade
