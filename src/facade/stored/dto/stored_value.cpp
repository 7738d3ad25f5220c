// The typed value of a module document: tag table, reader and writers.
#include "facade/stored/dto/stored_value.h"

#include <array>
#include <span>
#include <type_traits>
#include <utility>

#include "core/json/record.h"
#include "core/json/held_reader.h"
#include "facade/stored/dto/balanced_network.h"
#include "facade/stored/dto/member_table.h"
#include "facade/stored/dto/multiconductor_network.h"

namespace kelvane::facade::stored {
namespace {

namespace json = core::json;

constexpr std::string_view k_type_member = "type";
constexpr std::string_view k_data_member = "data";
// How the reader names the two members where another one stands.
constexpr std::string_view k_expect_type_or_data = "\"type\" or \"data\"";

json::Result<StoredValueKind> read_stored_tag(json::Reader& reader) {
  KEL_ASSIGN_OR_RETURN(std::size_t index,
                            json::read_variant(reader, std::span<const std::string_view>(k_stored_value_tags)));
  return static_cast<StoredValueKind>(index);
}

// The body of the kind at the source, read by its record's codec.
template <std::size_t I, class Source>
json::Result<StoredValue> read_body_as(Source& source) {
  constexpr StoredValueKind kind = static_cast<StoredValueKind>(I);
  using Body = typename BodyOf<kind>::type;
  KEL_ASSIGN_OR_RETURN(Body body, DefaultCodec<Body>::read(source));
  return StoredValue::of<kind>(std::move(body));
}

template <class Source, std::size_t... I>
json::Result<StoredValue> read_body(Source& source, StoredValueKind kind, std::index_sequence<I...>) {
  using Reader = json::Result<StoredValue> (*)(Source&);
  static constexpr std::array<Reader, sizeof...(I)> readers = {&read_body_as<I, Source>...};
  return readers[static_cast<std::size_t>(kind)](source);
}

json::Result<StoredValue> read_body_text(json::Reader& reader, StoredValueKind kind) {
  return read_body(reader, kind, std::make_index_sequence<k_stored_value_kind_count>{});
}

// The held body, read once the tag is known; failures take the reader's position.
json::Result<StoredValue> read_body_held(const json::Reader& reader, json::Value body, StoredValueKind kind,
                                         std::size_t depth) {
  json::Result<StoredValue> value = read_stored_value_body(body, kind, depth);
  if (!value.ok()) return reader.locate(std::move(value).error());
  return value;
}

// How a value whose data comes before its tag is read.
enum class DataFirst {
  // The data is passed over by its brackets and read from the text once the tag is known, its
  // skipped parts under the held tree's rules. Any failure: the object is read again, holding the
  // data.
  pass_over,
  // The data is held as a tree, nested to any depth, and read from the tree once the tag is known:
  // the nesting limit applies to what the body's records read, as over text, so unknown members
  // are skipped however deep they nest. Refusals at the reader's place past the object.
  hold,
};

// The object's members; `passed_over` tells whether data was passed over before its tag.
json::Result<StoredValue> read_object_members(json::Reader& reader, DataFirst mode, bool& passed_over) {
  KEL_TRY(reader.begin_object(json::Expected(k_expect_stored_value)));
  std::optional<StoredValueKind> kind;
  std::optional<StoredValue> value;
  std::optional<json::ValueTree> held;
  std::size_t held_depth = 0;              // levels open around the held data
  std::optional<json::Reader::Mark> data;  // where passed-over data starts
  std::size_t data_end = 0;
  std::string_view name;
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, reader.next_member_name(name));
    if (!more) break;
    if (name == k_type_member) {
      if (kind) return reader.locate_at_next_character(json::duplicate_field(k_type_member));
      KEL_TRY(reader.read_colon());
      KEL_ASSIGN_OR_RETURN(kind, read_stored_tag(reader));
    } else if (name == k_data_member) {
      if (value || held || data) return reader.locate_at_next_character(json::duplicate_field(k_data_member));
      KEL_TRY(reader.read_colon());
      if (kind) {
        KEL_ASSIGN_OR_RETURN(value, read_body_text(reader, *kind));
        continue;
      }
      if (mode == DataFirst::pass_over) {
        const json::Reader::Mark start = reader.mark();
        if (reader.pass_over_container()) {
          passed_over = true;
          data = start;
          data_end = reader.offset();
          continue;
        }
      }
      held_depth = static_cast<std::size_t>(reader.depth());
      KEL_ASSIGN_OR_RETURN(held, json::read_held_value_tree(reader));
    } else {
      return reader.locate_at_next_character(
          json::invalid_value(json::Unexpected::string(name), json::Expected(k_expect_type_or_data)));
    }
  }
  if (!kind) return reader.locate(json::missing_field(k_type_member));
  if (value) return std::move(*value);
  if (data) {
    // Read where the data stands; the reader comes back past the object.
    const json::Reader::Mark after = reader.mark();
    reader.rewind(*data);
    reader.set_tree_rules_for_skips(true);
    json::Result<StoredValue> body = read_body_text(reader, *kind);
    reader.set_tree_rules_for_skips(false);
    if (body.ok() && reader.offset() != data_end) body = trailing_characters(reader);
    reader.rewind(after);
    return body;
  }
  if (!held) return reader.locate(json::missing_field(k_data_member));
  return read_body_held(reader, held->root(), *kind, held_depth);
}

// Data before the tag is read from the text when that read takes it: the text read takes no body
// that the held read refuses or reads otherwise. Every other case (the held read also takes forms
// the text read refuses: integer variant positions, `{}` tags, ...; and every failure) is read
// again by the held road, so that its outcome and messages are the held read's own.
json::Result<StoredValue> read_object_form(json::Reader& reader) {
  const json::Reader::Mark start = reader.mark();
  bool passed_over = false;
  json::Result<StoredValue> value = read_object_members(reader, DataFirst::pass_over, passed_over);
  if (value.ok() || !passed_over) return value;
  reader.rewind(start);
  return read_object_members(reader, DataFirst::hold, passed_over);
}

json::Result<StoredValue> read_array_form(json::Reader& reader) {
  const json::Expected expected(k_expect_stored_value);
  KEL_TRY(reader.begin_array(expected));
  KEL_ASSIGN_OR_RETURN(bool has_tag, reader.next_element());
  if (!has_tag) return reader.locate(json::invalid_length(0, expected));
  KEL_ASSIGN_OR_RETURN(StoredValueKind kind, read_stored_tag(reader));
  KEL_ASSIGN_OR_RETURN(bool has_body, reader.next_element());
  if (!has_body) return reader.locate(json::invalid_length(1, expected));
  KEL_ASSIGN_OR_RETURN(StoredValue value, read_body_text(reader, kind));
  KEL_ASSIGN_OR_RETURN(bool extra, reader.next_element());
  if (extra) return trailing_characters(reader);
  return value;
}

}  // namespace

std::string_view stored_value_tag(StoredValueKind kind) noexcept {
  return k_stored_value_tags[static_cast<std::size_t>(kind)];
}

std::optional<StoredValueKind> find_stored_value_kind(std::string_view tag) noexcept {
  const std::optional<std::size_t> index =
      json::find_name(std::span<const std::string_view>(k_stored_value_tags), tag);
  if (!index) return std::nullopt;
  return static_cast<StoredValueKind>(*index);
}

json::Result<StoredValue> read_stored_value_body(json::Value body, StoredValueKind kind, std::size_t depth) {
  json::HeldReader held(body, depth);
  return read_body(held, kind, std::make_index_sequence<k_stored_value_kind_count>{});
}

json::Result<StoredValue> read_stored_value_text(json::Reader& reader) {
  KEL_ASSIGN_OR_RETURN(json::ValueKind kind, reader.peek_kind());
  if (kind == json::ValueKind::array) return read_array_form(reader);
  return read_object_form(reader);  // refuses every kind but an object
}

void write_stored_value(json::Writer& writer, const StoredValue& value) {
  writer.begin_object();
  writer.key(k_type_member);
  writer.string_value(stored_value_tag(value.kind));
  writer.key(k_data_member);
  std::visit(
      [&](const auto& body) {
        using Body = std::remove_cvref_t<decltype(body)>;
        DefaultCodec<Body>::write(writer, body);
      },
      value.body);
  writer.end_object();
}

json::ValueTree write_stored_value_value(const StoredValue& value) {
  json::TreeBuilder builder;
  write_stored_value(builder, value);
  return builder.finish();
}

}  // namespace kelvane::facade::stored
