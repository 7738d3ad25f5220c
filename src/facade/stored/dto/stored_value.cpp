// The typed value of a module document: tag table, reader and writers.
#include "facade/stored/dto/stored_value.h"

#include <span>
#include <utility>

#include "core/json/record.h"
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

json::Result<StoredValueKind> read_tag(json::Reader& reader) {
  KEL_JSON_ASSIGN_OR_RETURN(std::size_t index,
                            json::read_variant(reader, std::span<const std::string_view>(k_stored_value_tags)));
  return static_cast<StoredValueKind>(index);
}

// A body without a reader in this build is read through (its syntax checked) and dropped.
json::Result<StoredValue> read_body_text(json::Reader& reader, StoredValueKind kind) {
  if (kind == StoredValueKind::balanced_network) {
    KEL_JSON_ASSIGN_OR_RETURN(tx::BalancedNetworkTables tables, read_balanced_network_tables_text(reader));
    return StoredValue::balanced(tx::BalancedNetwork(std::move(tables)));
  }
  if (kind == StoredValueKind::multiconductor_network) {
    KEL_JSON_ASSIGN_OR_RETURN(dist::MulticonductorNetworkTables tables, read_multiconductor_network_text(reader));
    return StoredValue::multiconductor(dist::MulticonductorNetwork(std::move(tables)));
  }
  KEL_JSON_TRY(reader.skip_value());
  return StoredValue{kind, std::monostate{}};
}

// The held body, read once the tag is known; failures take the reader's position.
json::Result<StoredValue> read_body_held(const json::Reader& reader, json::Value body, StoredValueKind kind) {
  if (kind == StoredValueKind::balanced_network) {
    json::Result<tx::BalancedNetworkTables> tables = read_balanced_network_tables_buffered(body);
    if (!tables.ok()) return reader.locate(std::move(tables).error());
    return StoredValue::balanced(tx::BalancedNetwork(std::move(tables).value()));
  }
  if (kind == StoredValueKind::multiconductor_network) {
    json::Result<dist::MulticonductorNetworkTables> tables = read_multiconductor_network_buffered(body);
    if (!tables.ok()) return reader.locate(std::move(tables).error());
    return StoredValue::multiconductor(dist::MulticonductorNetwork(std::move(tables).value()));
  }
  return StoredValue{kind, std::monostate{}};
}

json::Result<StoredValue> read_object_form(json::Reader& reader) {
  KEL_JSON_TRY(reader.begin_object(json::Expected(k_expect_stored_value)));
  std::optional<StoredValueKind> kind;
  std::optional<StoredValue> value;
  std::optional<json::ValueTree> held;
  std::string_view name;
  while (true) {
    KEL_JSON_ASSIGN_OR_RETURN(bool more, reader.next_member_name(name));
    if (!more) break;
    if (name == k_type_member) {
      if (kind) return reader.locate_at_next_character(json::duplicate_field(k_type_member));
      KEL_JSON_TRY(reader.read_colon());
      KEL_JSON_ASSIGN_OR_RETURN(kind, read_tag(reader));
    } else if (name == k_data_member) {
      if (value || held) return reader.locate_at_next_character(json::duplicate_field(k_data_member));
      KEL_JSON_TRY(reader.read_colon());
      if (kind) {
        KEL_JSON_ASSIGN_OR_RETURN(value, read_body_text(reader, *kind));
      } else {
        KEL_JSON_ASSIGN_OR_RETURN(held, json::read_value_tree(reader, json::ObjectOrder::document));
      }
    } else {
      return reader.locate_at_next_character(
          json::invalid_value(json::Unexpected::string(name), json::Expected(k_expect_type_or_data)));
    }
  }
  if (!kind) return reader.locate(json::missing_field(k_type_member));
  if (value) return std::move(*value);
  if (!held) return reader.locate(json::missing_field(k_data_member));
  return read_body_held(reader, held->root(), *kind);
}

json::Result<StoredValue> read_array_form(json::Reader& reader) {
  const json::Expected expected(k_expect_stored_value);
  KEL_JSON_TRY(reader.begin_array(expected));
  KEL_JSON_ASSIGN_OR_RETURN(bool has_tag, reader.next_element());
  if (!has_tag) return reader.locate(json::invalid_length(0, expected));
  KEL_JSON_ASSIGN_OR_RETURN(StoredValueKind kind, read_tag(reader));
  KEL_JSON_ASSIGN_OR_RETURN(bool has_body, reader.next_element());
  if (!has_body) return reader.locate(json::invalid_length(1, expected));
  KEL_JSON_ASSIGN_OR_RETURN(StoredValue value, read_body_text(reader, kind));
  KEL_JSON_ASSIGN_OR_RETURN(bool extra, reader.next_element());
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

json::Result<StoredValue> read_stored_value_text(json::Reader& reader) {
  KEL_JSON_ASSIGN_OR_RETURN(json::ValueKind kind, reader.peek_kind());
  if (kind == json::ValueKind::array) return read_array_form(reader);
  return read_object_form(reader);  // refuses every kind but an object
}

void write_stored_value(json::Writer& writer, const StoredValue& value) {
  writer.begin_object();
  writer.key(k_type_member);
  writer.string_value(stored_value_tag(value.kind));
  writer.key(k_data_member);
  if (const tx::BalancedNetwork* network = value.balanced_network()) {
    write_balanced_network(writer, network->tables());
  } else if (const dist::MulticonductorNetwork* multiconductor = value.multiconductor_network()) {
    write_multiconductor_network(writer, multiconductor->tables());
  } else {
    writer.null_value();  // a body this build does not carry; never part of a written document
  }
  writer.end_object();
}

json::ValueTree write_stored_value_value(const StoredValue& value) {
  json::TreeBuilder builder;
  write_stored_value(builder, value);
  return builder.finish();
}

}  // namespace kelvane::facade::stored
