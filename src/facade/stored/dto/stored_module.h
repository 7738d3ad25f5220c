// The module document envelope (`StoredModule`) with its indented writer and its reader over JSON
// text, and the lenient header read that decides how an unreadable document is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/json/error.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "facade/stored/dto/envelope_records.h"
#include "facade/stored/dto/member_table.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade::stored {

// The schema and version this build writes and reads.
inline constexpr std::string_view k_module_schema = "kel-ir";
inline constexpr std::uint64_t k_module_version = 2;

// The envelope, members in write order (also the positional order and the order of the names in
// the unknown-member message). The four lists and the extensions are omitted when empty.
struct StoredModule {
  std::string schema;
  std::uint64_t version = 0;
  Producer producer;
  StoredValue value;
  std::vector<SourceDescriptor> sources;
  std::vector<SourceMapEntry> source_map;
  std::vector<Diagnostic> diagnostics;
  std::vector<HistoryEntry> history;
  JsonMap extensions;
};

// Writes the envelope as indented text (two spaces per level, no final line feed) into a buffer
// that starts at 128 bytes. Cannot fail. Precondition: the value holds its body.
std::string write_stored_module_pretty(const StoredModule& module);
// The same into any writer positioned where a value is expected.
void write_stored_module(json::Writer& writer, const StoredModule& module);

// Reads a whole text (a byte-order mark already skipped) as one envelope: an object (members by
// name in any order; unknown and repeated members refused; `schema`, `version`, `producer`,
// `value` required in this order; the rest empty when missing) or an array of at least four and at
// most nine members; then only blanks. The first failure ends the read; its text carries the
// position. Bounds as in the records' header.
json::Result<StoredModule> read_stored_module_text(std::string_view text);

// The version as the header read takes it: an unsigned integer, or any other JSON value kept as it
// was (a negative or fractional number, a string, a boolean, an array or an object).
struct StoredVersion {
  std::variant<std::uint64_t, json::ValueTree> value;

  const std::uint64_t* integer() const noexcept { return std::get_if<std::uint64_t>(&value); }
  // "2", or the compact JSON text of the other value ("\"2\"", "2.0", "-1").
  std::string text() const;
};

// What the lenient header read keeps: all three optional, null read as absent.
struct StoredHeader {
  std::optional<std::string> schema;
  std::optional<StoredVersion> version;
  std::optional<json::ValueTree> producer;
};

// Reads the text (a byte-order mark already skipped) for its header alone: in the object form every
// member but `schema`, `version` and `producer` is skipped (still checked as JSON), a repeated one
// of the three is refused; the array form takes its first three elements. `schema` must be null or
// a string ("invalid type: {found}, expected a string"). Then only blanks may follow.
json::Result<StoredHeader> read_stored_header_text(std::string_view text);

// The value member's codec: the typed value reader and writer.
struct StoredValueCodec {
  static json::Result<StoredValue> read(json::Reader& reader) { return read_stored_value_text(reader); }
  static void write(json::Writer& writer, const StoredValue& value) { write_stored_value(writer, value); }
};

// `version`: an unsigned 64-bit integer ("u64" where another kind stands).
struct VersionCodec {
  template <class Source>
  static json::Result<std::uint64_t> read(Source& source) {
    return source.read_u64(json::k_expect_u64);
  }
  static void write(json::Writer& writer, std::uint64_t value) { writer.u64_value(value); }
};

}  // namespace kelvane::facade::stored

namespace kelvane::facade {

template <>
struct RecordTable<stored::StoredModule> {
  static constexpr std::string_view name = "StoredModule";
  static constexpr auto members = MemberList{
      member<&stored::StoredModule::schema>("schema", Presence::required),
      member<&stored::StoredModule::version, stored::VersionCodec>("version", Presence::required),
      member<&stored::StoredModule::producer, stored::StrictRecordCodec<stored::Producer>>("producer",
                                                                                           Presence::required),
      member<&stored::StoredModule::value, stored::StoredValueCodec>("value", Presence::required),
      member<&stored::StoredModule::sources, stored::SourceListCodec>("sources", Presence::defaulted_sparse),
      member<&stored::StoredModule::source_map, stored::SourceMapListCodec>("source_map", Presence::defaulted_sparse),
      member<&stored::StoredModule::diagnostics, stored::DiagnosticListCodec>("diagnostics",
                                                                              Presence::defaulted_sparse),
      member<&stored::StoredModule::history, stored::HistoryListCodec>("history", Presence::defaulted_sparse),
      member<&stored::StoredModule::extensions, stored::ExtensionsCodec>("extensions", Presence::defaulted_sparse)};
};

}  // namespace kelvane::facade
