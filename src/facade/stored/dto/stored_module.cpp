// The module document envelope: writer, reader and the lenient header read.
#include "facade/stored/dto/stored_module.h"

#include <utility>

#include "core/json/record.h"

namespace kelvane::facade::stored {
namespace {

// Writes a module document and reads it back in two ways. The strict read takes the whole envelope
// through its record table. The lenient read picks out only schema, version and producer, so a
// document the strict read refuses can still say what it is. Both reads parse one value from the
// text and then call finish, so anything but blanks after that value fails.
constexpr std::string_view k_schema_member = "schema";
constexpr std::string_view k_version_member = "version";
constexpr std::string_view k_producer_member = "producer";
constexpr std::size_t k_module_document_initial_capacity = 128;

json::Status read_header_schema(json::Reader& reader, StoredHeader& header) {
  KEL_ASSIGN_OR_RETURN(bool is_null, reader.try_null());
  if (is_null) return {};
  KEL_ASSIGN_OR_RETURN(std::string_view text, reader.read_string(json::k_expect_string));
  header.schema = std::string(text);
  return {};
}

json::Status read_header_version(json::Reader& reader, StoredHeader& header) {
  KEL_ASSIGN_OR_RETURN(bool is_null, reader.try_null());
  if (is_null) return {};
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, reader.peek_kind());
  if (kind != json::ValueKind::number) {
    KEL_ASSIGN_OR_RETURN(json::ValueTree other, json::read_free_value(reader));
    header.version = StoredVersion{std::move(other)};
    return {};
  }
  KEL_ASSIGN_OR_RETURN(json::Number number, reader.read_number());
  if (number.kind == json::NumberKind::u64) {
    header.version = StoredVersion{number.u64};
    return {};
  }
  // The number is already consumed here, so it cannot be read again as a free value; a one-value
  // tree is built from it instead. For example, 2 returned above as an integer, while -1 and 2.0
  // end up in a tree.
  json::TreeBuilder builder;
  if (number.kind == json::NumberKind::i64) {
    builder.i64_value(number.i64);
  } else {
    builder.f64_number(number.f64);
  }
  header.version = StoredVersion{builder.finish()};
  return {};
}

json::Status read_header_producer(json::Reader& reader, StoredHeader& header) {
  KEL_ASSIGN_OR_RETURN(bool is_null, reader.try_null());
  if (is_null) return {};
  KEL_ASSIGN_OR_RETURN(header.producer, json::read_free_value(reader));
  return {};
}

using HeaderMemberReader = json::Status (*)(json::Reader&, StoredHeader&);
// Runs parallel to the name list below: an index found by name, or an array position, selects the
// reader. Reordering one list alone would put values into the wrong header fields.
constexpr HeaderMemberReader k_header_readers[] = {&read_header_schema, &read_header_version, &read_header_producer};
constexpr std::string_view k_header_members[] = {k_schema_member, k_version_member, k_producer_member};

json::Result<StoredHeader> read_header_value(json::Reader& reader) {
  // The header is read from a module document: a document of another kind is refused as that.
  const json::Expected expected = json::Expected::structure("StoredModule");
  StoredHeader header;
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, reader.peek_kind());
  if (kind == json::ValueKind::array) {
    KEL_TRY(reader.begin_array(expected));
    std::size_t index = 0;
    while (true) {
      KEL_ASSIGN_OR_RETURN(bool more, reader.next_element());
      if (!more) break;
      // A short array is accepted: ["kel-ir", 2] leaves the producer absent, and [] leaves all
      // three absent. Elements from the fourth on are skipped.
      if (index < std::size(k_header_readers)) {
        KEL_TRY(k_header_readers[index](reader, header));
      } else {
        KEL_TRY(reader.skip_value());
      }
      ++index;
    }
    return header;
  }
  KEL_TRY(reader.begin_object(expected));
  bool seen[std::size(k_header_members)] = {};
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, reader.next_member_name(name));
    if (!more) break;
    const std::optional<std::size_t> index = json::find_name(k_header_members, name);
    if (!index) {
      KEL_TRY(reader.read_colon());
      KEL_TRY(reader.skip_value());
      continue;
    }
    // Repeats are tracked apart from the header's optionals, because a null leaves its optional
    // empty: {"schema": null, "schema": "x"} is still refused. The check comes before the colon is
    // read, so the error is located near the repeated name.
    if (seen[*index]) return reader.locate_at_next_character(json::duplicate_field(k_header_members[*index]));
    seen[*index] = true;
    KEL_TRY(reader.read_colon());
    KEL_TRY(k_header_readers[*index](reader, header));
  }
  return header;
}

}  // namespace

void write_stored_module(json::Writer& writer, const StoredModule& module) { write_record(writer, module); }

std::string write_stored_module_pretty(const StoredModule& module) {
  json::TextWriter writer(json::Layout::indented, k_module_document_initial_capacity);
  // The text writer goes through the general writer overload, so indented text and other outputs
  // share one member order and the same omissions.
  write_stored_module(writer, module);
  return writer.take();
}

json::Result<StoredModule> read_stored_module_text(std::string_view text) {
  json::Reader reader(text);
  KEL_ASSIGN_OR_RETURN(StoredModule module, read_strict_record<StoredModule>(reader));
  KEL_TRY(reader.finish());
  return module;
}

std::string StoredVersion::text() const {
  if (const std::uint64_t* number = integer()) return std::to_string(*number);
  // The variant has just two alternatives, so without an integer it holds the tree.
  return json::to_json_text(std::get<json::ValueTree>(value).root(), json::Layout::compact);
}

json::Result<StoredHeader> read_stored_header_text(std::string_view text) {
  json::Reader reader(text);
  KEL_ASSIGN_OR_RETURN(StoredHeader header, read_header_value(reader));
  KEL_TRY(reader.finish());
  return header;
}

}  // namespace kelvane::facade::stored
