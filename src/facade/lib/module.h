// The module: one value with its diagnostics and its envelope (sources, source map, history,
// producer, identity indexes, extensions, retained source), and the only operations by which its
// collections grow.
//
// Every insertion tests its collection's limit first, then the record's identity and spans, and
// changes nothing when it fails; nothing is ever removed or reordered by these operations. So the
// limits, the unique ids and the span rule hold for every module built through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json/value.h"
#include "core/source/source.h"
#include "core/validation/diagnostic.h"
#include "core/validation/envelope_checks.h"
#include "facade/lib/history.h"
#include "facade/lib/identifiers.h"

namespace kelvane::facade {

inline constexpr core::DiagnosticInfo k_request_record_duplicate_id{
    "REQUEST.RECORD.DUPLICATE_ID", core::Severity::Error, core::ErrorCategory::Request,
    "a module record repeats an existing local identity", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_request_record_invalid_pointer{
    "REQUEST.RECORD.INVALID_POINTER", core::Severity::Error, core::ErrorCategory::Request,
    "a source map or diagnostic target is not an RFC 6901 pointer", core::CodeStatus::active()};

// Collection limits (the first four are the core's).
using core::k_max_module_diagnostics;
using core::k_max_module_history_entries;
using core::k_max_module_source_map_entries;
using core::k_max_module_sources;
inline constexpr std::size_t k_max_module_extensions = 4'096;
inline constexpr std::size_t k_max_source_map_spans = 256;

// Digest of a source's content; only sha256 exists.
enum class DigestAlgorithm : std::uint8_t { sha256 };
struct Digest {
  DigestAlgorithm algorithm = DigestAlgorithm::sha256;
  std::string value;
  friend bool operator==(const Digest&, const Digest&) = default;
};

// One input of a module: the id its spans refer to, its name and size, its format, its digest.
struct SourceDescriptor {
  SourceId id;
  std::string name;
  std::uint64_t byte_length = 0;
  std::optional<FormatId> format;
  std::optional<Digest> digest;
  friend bool operator==(const SourceDescriptor&, const SourceDescriptor&) = default;
};

// How a part of the value relates to the input bytes, in declaration order.
enum class SourceRelation : std::uint8_t {
  exact,
  defaulted,
  inferred,
  converted_units,
  aggregated,
  split,
  synthetic,
  transformed,
  retained_extra,
};

// The stored token ("converted_units") and the debug name ("ConvertedUnits") of a relation.
std::string_view source_relation_text(SourceRelation relation) noexcept;
std::string_view source_relation_debug_name(SourceRelation relation) noexcept;
std::optional<SourceRelation> parse_source_relation(std::string_view text) noexcept;
// Whether an entry of this relation may carry no span (defaulted, synthetic, transformed).
bool source_relation_allows_no_span(SourceRelation relation) noexcept;

// One source-map entry: a part of the value (empty target: the whole value; otherwise an RFC 6901
// pointer), its relation and the byte spans it came from. Made by `new_source_map_entry`.
class SourceMapEntry {
 public:
  const std::string& target() const noexcept { return target_; }
  SourceRelation relation() const noexcept { return relation_; }
  const std::vector<core::SourceSpan>& spans() const noexcept { return spans_; }
  friend bool operator==(const SourceMapEntry&, const SourceMapEntry&) = default;

 private:
  SourceMapEntry(std::string target, SourceRelation relation, std::vector<core::SourceSpan> spans)
      : target_(std::move(target)), relation_(relation), spans_(std::move(spans)) {}
  friend core::Result<SourceMapEntry> new_source_map_entry(std::string target, SourceRelation relation,
                                                           std::vector<core::SourceSpan> spans);
  std::string target_;
  SourceRelation relation_;
  std::vector<core::SourceSpan> spans_;
};

// Failures (REQUEST.RECORD.*): a non-empty target that is not a pointer: INVALID_POINTER "a source
// map target must be an RFC 6901 pointer"; no span for a relation that needs one: INVALID_SPAN
// "this source relation requires at least one byte span"; more than 256 spans: TOO_LARGE "a
// source map entry carries more than 256 byte spans".
core::Result<SourceMapEntry> new_source_map_entry(std::string target, SourceRelation relation,
                                                  std::vector<core::SourceSpan> spans);

// Extension values by namespaced key, ordered by the keys' bytes; at most 4,096 keys.
using ExtensionMap = std::map<std::string, core::json::ValueTree, std::less<>>;

// The envelope of a module. Its lists grow only through `ModuleRecords`; the members that carry no
// identity (producer, retained source) and the clearing of the source map are open to derivations.
class ModuleEnvelope {
 public:
  // A new envelope: empty lists, indexes and extensions, this library's producer, no retained source.
  ModuleEnvelope() : producer_(new_producer()) {}

  const std::vector<SourceDescriptor>& sources() const noexcept { return sources_; }
  const std::vector<SourceMapEntry>& source_map() const noexcept { return source_map_; }
  const std::vector<HistoryEntry>& history() const noexcept { return history_; }
  const Producer& producer() const noexcept { return producer_; }
  const core::SourceIndex& source_index() const noexcept { return source_index_; }
  const core::IdentityIndex& diagnostic_ids() const noexcept { return diagnostic_ids_; }
  const core::IdentityIndex& history_ids() const noexcept { return history_ids_; }
  const ExtensionMap& extensions() const noexcept { return extensions_; }
  // The input a read module came from, with every buffer acquired from it; shared with the reader.
  const std::optional<core::Source>& retained_source() const noexcept { return retained_source_; }
  // Whether the module's value is still the value read from the retained source: set by the read
  // road, kept by a copy of the module and by re-wrapping the very same value, cleared by every
  // other derivation. Writers replay the retained source only while it is set.
  bool value_as_read() const noexcept { return value_as_read_; }

  void set_producer(Producer producer) { producer_ = std::move(producer); }
  void set_retained_source(std::optional<core::Source> source) { retained_source_ = std::move(source); }
  void set_value_as_read(bool as_read) noexcept { value_as_read_ = as_read; }
  void clear_source_map() noexcept { source_map_.clear(); }

 private:
  friend class ModuleRecords;
  friend struct ModuleRecordsUnchecked;  // tests only: builds records that break the rules
  std::vector<SourceDescriptor> sources_;
  std::vector<SourceMapEntry> source_map_;
  std::vector<HistoryEntry> history_;
  Producer producer_;
  core::SourceIndex source_index_;
  core::IdentityIndex diagnostic_ids_;
  core::IdentityIndex history_ids_;
  ExtensionMap extensions_;
  std::optional<core::Source> retained_source_;
  bool value_as_read_ = false;
};

ModuleEnvelope new_module_envelope();

// Each span, in order, must name a source of the envelope and end within it; the first that does
// not gives REQUEST.RECORD.INVALID_SPAN "source span refers to unknown source `{}`" or "source span
// end {} exceeds source `{}` length {}".
core::Result<void> check_spans_in_sources(const std::vector<core::SourceSpan>& spans,
                                          const ModuleEnvelope& envelope);

// Everything of a module but its value: its diagnostics (held beside the envelope) and its envelope.
// Failures of the insertions (each leaves the records exactly as they were):
// - full collection: REQUEST.RECORD.TOO_LARGE "the module already holds the maximum {n} {label}"
//   (labels "sources", "source map entries", "diagnostics", "history entries"); a full extension
//   map and a new key: "a module carries at most 4096 extension keys";
// - repeated id: REQUEST.RECORD.DUPLICATE_ID "duplicate source ID `{}`" (diagnostic, history);
// - a span naming no source of the module, or ending past it: REQUEST.RECORD.INVALID_SPAN;
// - an identity index that cannot grow: REQUEST.RECORD.ALLOCATION_REFUSED;
// - an extension key that is not namespaced: REQUEST.RECORD.INVALID_EXTENSION.
class ModuleRecords {
 public:
  const std::vector<core::Diagnostic>& diagnostics() const noexcept { return diagnostics_; }
  const ModuleEnvelope& envelope() const noexcept { return envelope_; }
  ModuleEnvelope& envelope() noexcept { return envelope_; }

  core::Result<void> insert_source(SourceDescriptor descriptor);
  // Its spans must name sources inserted before.
  core::Result<void> insert_source_map_entry(SourceMapEntry entry);
  core::Result<void> insert_diagnostic(core::Diagnostic diagnostic);
  // Each in order, as by `insert_diagnostic`; on a failure the records keep the diagnostics before
  // the failing one. Into records that hold none yet, the list itself is kept (no copies).
  core::Result<void> insert_diagnostics(std::vector<core::Diagnostic> diagnostics);
  core::Result<void> insert_history_entry(HistoryEntry entry);
  // A key already present has its value replaced, even at the limit.
  core::Result<void> insert_extension(std::string key, core::json::ValueTree value);

  // Removes the target of every diagnostic (a derived value no longer has the old targets).
  void clear_diagnostic_targets() noexcept;

 private:
  friend struct ModuleRecordsUnchecked;  // tests only: builds records that break the rules
  // The checks of `insert_diagnostic` for a diagnostic that would follow `count` others; records
  // its id.
  core::Result<void> admit_diagnostic(const core::Diagnostic& diagnostic, std::size_t count);
  std::vector<core::Diagnostic> diagnostics_;
  ModuleEnvelope envelope_;
};

// A module over a value of type `Value`: the tagged union of every kind (`ModuleValue`), or a value
// of one fixed kind (a shared network, an operating point, an instance). Copying a module copies
// its records and its value (a network inside stays shared).
template <class Value>
class Module {
 public:
  using value_type = Value;

  // The value with no diagnostics and a new envelope.
  explicit Module(Value value) : value_(std::move(value)) {}
  Module(Value value, ModuleRecords&& records) : value_(std::move(value)), records_(std::move(records)) {}
  Module(Value value, const ModuleRecords& records) : value_(std::move(value)), records_(records) {}

  const Value& value() const& noexcept { return value_; }
  Value& value() & noexcept { return value_; }
  Value&& value() && noexcept { return std::move(value_); }

  const std::vector<core::Diagnostic>& diagnostics() const noexcept { return records_.diagnostics(); }
  const ModuleEnvelope& envelope() const noexcept { return records_.envelope(); }
  ModuleEnvelope& envelope() noexcept { return records_.envelope(); }
  const ModuleRecords& records() const& noexcept { return records_; }
  ModuleRecords& records() & noexcept { return records_; }
  ModuleRecords&& records() && noexcept { return std::move(records_); }

 private:
  Value value_;
  ModuleRecords records_;
};

// The insertion operations by their module-level names.
template <class Value>
core::Result<void> insert_module_source(Module<Value>& module, SourceDescriptor descriptor) {
  return module.records().insert_source(std::move(descriptor));
}
template <class Value>
core::Result<void> insert_source_map_entry(Module<Value>& module, SourceMapEntry entry) {
  return module.records().insert_source_map_entry(std::move(entry));
}
template <class Value>
core::Result<void> insert_module_diagnostic(Module<Value>& module, core::Diagnostic diagnostic) {
  return module.records().insert_diagnostic(std::move(diagnostic));
}
template <class Value>
core::Result<void> insert_history_entry(Module<Value>& module, HistoryEntry entry) {
  return module.records().insert_history_entry(std::move(entry));
}
template <class Value>
core::Result<void> insert_module_extension(Module<Value>& module, std::string key, core::json::ValueTree value) {
  return module.records().insert_extension(std::move(key), std::move(value));
}

// The records of a module read from `source`: one descriptor per acquired buffer (in the source's
// order; named by the final component of the buffer's name, with the source's declared format),
// root source-map entries of relation aggregated covering each buffer whole (at most 256 spans
// each), the source as retained source with the value marked as read, then the findings as
// diagnostics. A buffer name that is not bounded text fails with REQUEST.RECORD.INVALID_IDENTIFIER
// "source name must be nonempty and bounded"; a finding whose span names a buffer that was not
// acquired fails the whole assembly.
core::Result<ModuleRecords> assemble_read_records(const core::Source& source,
                                                  std::vector<core::Diagnostic> findings);
// The same into the records of a new module (no sources, source map or diagnostics yet), where
// they stay: the read's module is then moved once, not its records again on their own.
core::Result<void> assemble_read_records_into(ModuleRecords& records, const core::Source& source,
                                              std::vector<core::Diagnostic> findings);

// A module built from a value a reader produced, the source it was read from and the findings.
template <class Value>
core::Result<Module<Value>> assemble_read_module(Value value, const core::Source& source,
                                                 std::vector<core::Diagnostic> findings) {
  Module<Value> module{std::move(value)};
  KEL_TRY(assemble_read_records_into(module.records(), source, std::move(findings)));
  return module;
}

// Records the format a caller declared for an input before it is acquired; the name must be a
// format id (REQUEST.FORMAT.INVALID_ID otherwise, the source released). Replaces an earlier one.
core::Result<core::Source> declare_source_format(core::Source source, std::string format_name);

}  // namespace kelvane::facade
