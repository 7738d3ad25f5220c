// Stored records of the module document envelope: producer, source descriptors and digests, source
// map entries and spans, diagnostics and history entries, with their member tables and bounds.
//
// The records are loose on read: they bound sizes and counts but keep empty or repeated ids, bad
// digests and pointers that resolve nowhere; the module document checks refuse those after the
// read. Unknown members are refused (never skipped). Every count and byte bound fails with the
// messages "a stored record carries more than {N} {noun}", "a stored {noun} exceeds {N} bytes" and
// "a stored record carries an invalid {noun} key". Writers never check bounds: they write what the
// records hold, omitting absent optional members and empty lists and maps.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/record.h"
#include "core/json/value.h"
#include "facade/lib/history.h"
#include "facade/lib/module.h"
#include "facade/stored/dto/member_table.h"

namespace kelvane::facade::stored {

// Free JSON values by key, keys in ascending byte order: diagnostic details, history parameters
// and the envelope's extensions.
using JsonMap = core::json::KeyMap;

// Severities in their stored order.
enum class StoredSeverity : std::uint8_t { error, warning, remark, note };

// ---- Bounds (nouns and counts of the messages) ----
inline constexpr std::string_view k_record_identifier_noun = "record identifier";
inline constexpr std::uint64_t k_record_identifier_bytes = 65'536;
inline constexpr std::string_view k_record_target_noun = "record target";
inline constexpr std::uint64_t k_record_target_bytes = 8'192;
inline constexpr std::string_view k_diagnostic_code_noun = "diagnostic code";
inline constexpr std::uint64_t k_diagnostic_code_bytes = 255;
inline constexpr std::uint64_t k_retained_text_bytes = 65'536;
inline constexpr std::string_view k_source_spans_noun = "source spans";
inline constexpr std::uint64_t k_max_stored_spans = 256;
inline constexpr std::string_view k_related_noun = "related diagnostics";
inline constexpr std::uint64_t k_max_stored_related = 256;
inline constexpr std::string_view k_detail_keys_noun = "detail keys";
inline constexpr std::uint64_t k_max_stored_detail_keys = 256;
inline constexpr std::string_view k_parameter_keys_noun = "parameter keys";
inline constexpr std::uint64_t k_max_stored_parameter_keys = 256;
inline constexpr std::string_view k_history_notes_noun = "history notes";
inline constexpr std::uint64_t k_max_stored_history_notes = 256;
inline constexpr std::string_view k_sources_noun = "sources";
inline constexpr std::uint64_t k_max_stored_sources = 262'144;
inline constexpr std::string_view k_source_map_noun = "source map entries";
inline constexpr std::uint64_t k_max_stored_source_map = 262'144;
inline constexpr std::string_view k_diagnostics_noun = "diagnostics";
inline constexpr std::uint64_t k_max_stored_diagnostics = 262'144;
inline constexpr std::string_view k_history_entries_noun = "history entries";
inline constexpr std::uint64_t k_max_stored_history = 65'536;
inline constexpr std::string_view k_extension_keys_noun = "extension keys";
inline constexpr std::uint64_t k_max_stored_extension_keys = 4'096;

// ---- Records ----

struct Producer {
  std::string name;
  std::string version;
  friend bool operator==(const Producer&, const Producer&) = default;
};

struct Digest {
  DigestAlgorithm algorithm = DigestAlgorithm::sha256;
  std::string value;
  friend bool operator==(const Digest&, const Digest&) = default;
};

struct SourceDescriptor {
  std::string id;
  std::string name;
  std::uint64_t byte_length = 0;
  std::optional<std::string> format;
  std::optional<Digest> digest;
  friend bool operator==(const SourceDescriptor&, const SourceDescriptor&) = default;
};

struct SourceSpan {
  std::string source;
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;
  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

struct SourceMapEntry {
  std::string target;
  SourceRelation relation = SourceRelation::exact;
  std::vector<SourceSpan> spans;
  friend bool operator==(const SourceMapEntry&, const SourceMapEntry&) = default;
};

struct Diagnostic {
  std::string id;
  StoredSeverity severity = StoredSeverity::error;
  std::string code;
  std::string message;
  std::optional<std::string> target;
  std::vector<SourceSpan> spans;
  std::vector<std::string> related;
  std::optional<std::string> suggested_action;
  JsonMap details;
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

struct HistoryEntry {
  std::string id;
  HistoryKind kind = HistoryKind::parse;
  std::string name;
  std::optional<std::string> input_type;
  std::optional<std::string> output_type;
  JsonMap parameters;
  std::vector<std::string> assumptions;
  std::vector<std::string> losses;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// Stored words of the enumerations, in declaration order.
inline constexpr std::string_view k_digest_algorithm_tokens[] = {"sha256"};
inline constexpr std::string_view k_source_relation_tokens[] = {
    "exact", "defaulted", "inferred", "converted_units", "aggregated", "split", "synthetic", "transformed",
    "retained_extra"};
inline constexpr std::string_view k_severity_tokens[] = {"error", "warning", "remark", "note"};
inline constexpr std::string_view k_history_kind_tokens[] = {"parse", "transform", "edit", "repair", "solve"};

// ---- Codecs of the envelope's members ----

// A string of at most `Bound` bytes ("a stored {noun} exceeds {N} bytes").
template <const std::string_view& Noun, std::uint64_t Bound>
struct BoundedTextCodec {
  template <class Source>
  static json::Result<std::string> read(Source& source) {
    KEL_ASSIGN_OR_RETURN(std::string_view text, json::read_bounded_string(source, Noun, Bound));
    return std::string(text);
  }
  static void write(json::Writer& writer, const std::string& value) { writer.string_value(value); }
};
using RecordIdentifierCodec = BoundedTextCodec<k_record_identifier_noun, k_record_identifier_bytes>;
using RecordTargetCodec = BoundedTextCodec<k_record_target_noun, k_record_target_bytes>;
using DiagnosticCodeCodec = BoundedTextCodec<k_diagnostic_code_noun, k_diagnostic_code_bytes>;

// A string kept up to 65,536 bytes: a longer one is cut at a character boundary, silently.
struct RetainedTextCodec {
  template <class Source>
  static json::Result<std::string> read(Source& source) {
    return json::read_retained_text(source, k_retained_text_bytes);
  }
  static void write(json::Writer& writer, const std::string& value) { writer.string_value(value); }
};

// A list of at most `Bound` elements, refused once element Bound + 1 has been read.
template <class ElementCodec, class Element, const std::string_view& Noun, std::uint64_t Bound>
struct BoundedListCodec {
  template <class Source>
  static json::Result<std::vector<Element>> read(Source& source) {
    std::vector<Element> out;
    KEL_TRY(json::read_bounded_list(source, Noun, Bound, out, [](Source& s) { return ElementCodec::read(s); }));
    return out;
  }
  static void write(json::Writer& writer, const std::vector<Element>& values) {
    writer.begin_array(values.size());
    for (const Element& value : values) ElementCodec::write(writer, value);
    writer.end_array();
  }
  static bool is_empty(const std::vector<Element>& values) noexcept { return values.empty(); }
};

// An object of at most `Bound` keys (1 to 65,536 bytes, no NUL) holding free JSON values; a
// repeated key keeps its last value; written with the keys in ascending byte order.
template <const std::string_view& Noun, std::uint64_t Bound>
struct JsonMapCodec {
  template <class Source>
  static json::Result<JsonMap> read(Source& source);
  static void write(json::Writer& writer, const JsonMap& map);
  static bool is_empty(const JsonMap& map) noexcept { return map.empty(); }
};

// Writes the map as one object; each value through the free-value writer (floats as stored floats).
void write_json_map(json::Writer& writer, const JsonMap& map);

template <const std::string_view& Noun, std::uint64_t Bound>
template <class Source>
json::Result<JsonMap> JsonMapCodec<Noun, Bound>::read(Source& source) {
  return json::read_bounded_key_map(source, Noun, Bound);
}
template <const std::string_view& Noun, std::uint64_t Bound>
void JsonMapCodec<Noun, Bound>::write(json::Writer& writer, const JsonMap& map) {
  write_json_map(writer, map);
}

// A nested record whose unknown members are refused with "unknown field `x`, expected {members}".
template <class R>
struct StrictRecordLayout {
  static constexpr json::RecordShape shape{RecordTable<R>::name, std::span<const json::MemberRule>(RecordLayout<R>::rules),
                                           json::UnknownMembers::refuse};
};

// Reads one record of a table in the object or positional form, refusing unknown members.
template <class R, class Source>
json::Result<R> read_strict_record(Source& source) {
  static constexpr auto readers =
      member_table_internal::member_readers<R, Source>(std::make_index_sequence<RecordLayout<R>::count>{});
  json::RecordReader<Source> reader(source, StrictRecordLayout<R>::shape);
  KEL_TRY(reader.open());
  R record = blank_record<R>();
  while (true) {
    KEL_ASSIGN_OR_RETURN(std::size_t index, reader.next());
    if (index == json::RecordReader<Source>::k_end) break;
    KEL_TRY(readers[index](source, record));
  }
  return record;
}

template <class R>
struct StrictRecordCodec {
  template <class Source>
  static json::Result<R> read(Source& source) {
    return read_strict_record<R>(source);
  }
  static void write(json::Writer& writer, const R& value) { write_record(writer, value); }
};

using SourceSpanListCodec =
    BoundedListCodec<StrictRecordCodec<SourceSpan>, SourceSpan, k_source_spans_noun, k_max_stored_spans>;
using RelatedListCodec = BoundedListCodec<RecordIdentifierCodec, std::string, k_related_noun, k_max_stored_related>;
using HistoryNotesCodec =
    BoundedListCodec<DefaultCodec<std::string>, std::string, k_history_notes_noun, k_max_stored_history_notes>;
using DetailsCodec = JsonMapCodec<k_detail_keys_noun, k_max_stored_detail_keys>;
using ParametersCodec = JsonMapCodec<k_parameter_keys_noun, k_max_stored_parameter_keys>;
using ExtensionsCodec = JsonMapCodec<k_extension_keys_noun, k_max_stored_extension_keys>;

using SourceListCodec = BoundedListCodec<StrictRecordCodec<SourceDescriptor>, SourceDescriptor, k_sources_noun,
                                         k_max_stored_sources>;
using SourceMapListCodec = BoundedListCodec<StrictRecordCodec<SourceMapEntry>, SourceMapEntry, k_source_map_noun,
                                            k_max_stored_source_map>;
using DiagnosticListCodec = BoundedListCodec<StrictRecordCodec<Diagnostic>, Diagnostic, k_diagnostics_noun,
                                             k_max_stored_diagnostics>;
using HistoryListCodec = BoundedListCodec<StrictRecordCodec<HistoryEntry>, HistoryEntry, k_history_entries_noun,
                                          k_max_stored_history>;

// ---- List readers by their envelope names (JSON text) ----

// The `sources` list ("sources", 262,144).
json::Result<std::vector<SourceDescriptor>> read_sources_text(json::Reader& reader);
// The `source_map` list ("source map entries", 262,144).
json::Result<std::vector<SourceMapEntry>> read_source_map_text(json::Reader& reader);
// The `diagnostics` list ("diagnostics", 262,144).
json::Result<std::vector<Diagnostic>> read_stored_diagnostics(json::Reader& reader);
// The `history` list ("history entries", 65,536).
json::Result<std::vector<HistoryEntry>> read_history_entries(json::Reader& reader);
// The `producer` record.
json::Result<Producer> read_producer_text(json::Reader& reader);

}  // namespace kelvane::facade::stored

namespace kelvane::facade {

template <>
struct RecordTable<stored::Producer> {
  static constexpr std::string_view name = "Producer";
  static constexpr auto members = MemberList{
      member<&stored::Producer::name>("name", Presence::required),
      member<&stored::Producer::version>("version", Presence::required)};
};

template <>
struct RecordTable<stored::Digest> {
  static constexpr std::string_view name = "Digest";
  static constexpr auto members = MemberList{
      member<&stored::Digest::algorithm, EnumCodec<DigestAlgorithm, stored::k_digest_algorithm_tokens>>(
          "algorithm", Presence::required),
      member<&stored::Digest::value>("value", Presence::required)};
};

template <>
struct RecordTable<stored::SourceDescriptor> {
  static constexpr std::string_view name = "SourceDescriptor";
  static constexpr auto members = MemberList{
      member<&stored::SourceDescriptor::id, stored::RecordIdentifierCodec>("id", Presence::required),
      member<&stored::SourceDescriptor::name>("name", Presence::required),
      member<&stored::SourceDescriptor::byte_length, UnsignedCodec>("byte_length", Presence::required),
      member<&stored::SourceDescriptor::format>("format", Presence::optional_omitted, Positional::needed),
      member<&stored::SourceDescriptor::digest, stored::StrictRecordCodec<stored::Digest>>(
          "digest", Presence::optional_omitted, Positional::needed)};
};

template <>
struct RecordTable<stored::SourceSpan> {
  static constexpr std::string_view name = "SourceSpan";
  static constexpr auto members = MemberList{
      member<&stored::SourceSpan::source, stored::RecordIdentifierCodec>("source", Presence::required),
      member<&stored::SourceSpan::byte_start, UnsignedCodec>("byte_start", Presence::required),
      member<&stored::SourceSpan::byte_end, UnsignedCodec>("byte_end", Presence::required)};
};

template <>
struct RecordTable<stored::SourceMapEntry> {
  static constexpr std::string_view name = "SourceMapEntry";
  static constexpr auto members = MemberList{
      member<&stored::SourceMapEntry::target, stored::RecordTargetCodec>("target", Presence::required),
      member<&stored::SourceMapEntry::relation, EnumCodec<SourceRelation, stored::k_source_relation_tokens>>(
          "relation", Presence::required),
      member<&stored::SourceMapEntry::spans, stored::SourceSpanListCodec>("spans", Presence::defaulted_sparse)};
};

template <>
struct RecordTable<stored::Diagnostic> {
  static constexpr std::string_view name = "Diagnostic";
  static constexpr auto members = MemberList{
      member<&stored::Diagnostic::id, stored::RecordIdentifierCodec>("id", Presence::required),
      member<&stored::Diagnostic::severity, EnumCodec<stored::StoredSeverity, stored::k_severity_tokens>>(
          "severity", Presence::required),
      member<&stored::Diagnostic::code, stored::DiagnosticCodeCodec>("code", Presence::required),
      member<&stored::Diagnostic::message, stored::RetainedTextCodec>("message", Presence::required),
      member<&stored::Diagnostic::target, stored::RecordTargetCodec>("target", Presence::optional_omitted,
                                                                     Positional::takes_outcome),
      member<&stored::Diagnostic::spans, stored::SourceSpanListCodec>("spans", Presence::defaulted_sparse),
      member<&stored::Diagnostic::related, stored::RelatedListCodec>("related", Presence::defaulted_sparse),
      member<&stored::Diagnostic::suggested_action, stored::RetainedTextCodec>(
          "suggested_action", Presence::optional_omitted, Positional::takes_outcome),
      member<&stored::Diagnostic::details, stored::DetailsCodec>("details", Presence::defaulted_sparse)};
};

template <>
struct RecordTable<stored::HistoryEntry> {
  static constexpr std::string_view name = "HistoryEntry";
  static constexpr auto members = MemberList{
      member<&stored::HistoryEntry::id, stored::RecordIdentifierCodec>("id", Presence::required),
      member<&stored::HistoryEntry::kind, EnumCodec<HistoryKind, stored::k_history_kind_tokens>>(
          "kind", Presence::required),
      member<&stored::HistoryEntry::name, stored::RecordIdentifierCodec>("name", Presence::required),
      member<&stored::HistoryEntry::input_type>("input_type", Presence::optional_omitted, Positional::needed),
      member<&stored::HistoryEntry::output_type>("output_type", Presence::optional_omitted, Positional::needed),
      member<&stored::HistoryEntry::parameters, stored::ParametersCodec>("parameters", Presence::defaulted_sparse),
      member<&stored::HistoryEntry::assumptions, stored::HistoryNotesCodec>("assumptions",
                                                                             Presence::defaulted_sparse),
      member<&stored::HistoryEntry::losses, stored::HistoryNotesCodec>("losses", Presence::defaulted_sparse)};
};

}  // namespace kelvane::facade
