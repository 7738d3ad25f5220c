// Field lookup by aliases.
#include "tx/format/mod/field_aliases.h"

#include "core/json/writer.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {

// Resolves a field through an ordered alias list and turns the hit into key text; when a record
// holds several accepted names, the list order decides, not the record's own order.
std::optional<core::json::Value> find_alias_value(const FieldRecord& record, std::span<const std::string_view> aliases) {
  for (std::string_view alias : aliases) {
    const auto found = record.find(alias);
    if (found != record.end()) return found->second;
  }
  return std::nullopt;
}

std::optional<std::string> format_element_key(const FieldRecord& record, std::span<const std::string_view> aliases) {
  const std::optional<core::json::Value> value = find_alias_value(record, aliases);
  if (!value) return std::nullopt;
  // The number 101 and the string " 101 " both become "101", so either spelling gives the same
  // key.
  if (value->is_number()) return core::json::to_json_text(*value, core::json::Layout::compact);
  if (!value->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_white_space(value->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string{trimmed};
}

}  // namespace kelvane::tx
