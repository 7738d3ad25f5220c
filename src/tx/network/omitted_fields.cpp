/*
 * Reads the list of omitted-field marks inside a detailed connectivity value, and copies that
 * value with chosen marks left out. Both the object form and the positional array form are
 * accepted at each level. The public functions first locate the list, then decode its entries one
 * by one, and hand each readable mark to the caller's predicate. Input of an unexpected shape
 * yields an empty result instead of an error.
 */
#include "tx/network/omitted_fields.h"

#include "core/json/writer.h"

namespace kelvane::tx {
namespace {

using core::json::Value;

// The position in the token array is cast straight to the enumeration, so both must keep the same
// order: "voltage_setpoint" at index 2 becomes the enumerator with value 2.
std::optional<OmittedFieldKind> kind_of_token(std::string_view token) {
  for (std::size_t i = 0; i < k_omitted_field_kind_tokens.size(); ++i) {
    if (k_omitted_field_kind_tokens[i] == token) return static_cast<OmittedFieldKind>(i);
  }
  return std::nullopt;
}

// An enumeration value: a string, or a one-member object whose value is null.
std::optional<std::string_view> token_text(Value value) {
  if (value.is_string()) return value.as_string();
  // Accepts {"active_power": null} as the same token as "active_power"; a member with any other
  // value is refused.
  if (value.is_object() && value.size() == 1 && value.member_value(0).is_null()) return value.member_name(0);
  return std::nullopt;
}

// A component identity held as {"component_type", "local_id"} or [type, local id].
std::optional<std::pair<std::string_view, std::string_view>> component_of(Value value) {
  std::optional<Value> type;
  std::optional<Value> local;
  if (value.is_object()) {
    type = value.find("component_type");
    local = value.find("local_id");
  } else if (value.is_array() && value.size() == 2) {
    type = value.element(0);
    local = value.element(1);
  }
  // Either form may leave a part unset, so this one test covers a missing member, a wrong shape
  // and a part that is not text.
  if (!type || !local || !type->is_string() || !local->is_string()) return std::nullopt;
  return std::pair{type->as_string(), local->as_string()};
}

}  // namespace

std::optional<Value> omitted_fields_list(Value detailed_connectivity) {
  std::optional<Value> list;
  if (detailed_connectivity.is_object()) {
    list = detailed_connectivity.find("omitted_fields");
  } else if (detailed_connectivity.is_array() && detailed_connectivity.size() > 0) {
    // In the array form the list of marks is the first element.
    list = detailed_connectivity.element(0);
  }
  if (!list || !list->is_array()) return std::nullopt;
  return list;
}

std::optional<OmittedFieldMark> read_omitted_field_mark(Value entry) {
  std::optional<Value> component;
  std::optional<Value> field;
  if (entry.is_object()) {
    component = entry.find("component");
    field = entry.find("field");
  } else if (entry.is_array() && entry.size() == 2) {
    component = entry.element(0);
    field = entry.element(1);
  }
  if (!component || !field) return std::nullopt;
  const auto identity = component_of(*component);
  const auto token = token_text(*field);
  if (!identity || !token) return std::nullopt;
  const auto kind = kind_of_token(*token);
  // An unknown token makes the whole mark unreadable, not a mark without a kind.
  if (!kind) return std::nullopt;
  return OmittedFieldMark{identity->first, identity->second, *kind};
}

bool any_omitted_field_matches(Value detailed_connectivity, const OmittedFieldPredicate& matches) {
  const auto list = omitted_fields_list(detailed_connectivity);
  if (!list) return false;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto mark = read_omitted_field_mark(list->element(i));
    // Unreadable entries never reach the predicate and cannot count as a match.
    if (mark && matches(*mark)) return true;
  }
  return false;
}

core::json::ValueTree without_omitted_fields(Value detailed_connectivity, const OmittedFieldPredicate& drop) {
  // Document order keeps the members of the copy in the order of the source.
  core::json::TreeBuilder builder(core::json::ObjectOrder::document);
  const auto list = omitted_fields_list(detailed_connectivity);
  // With no list to filter, the value is copied whole.
  if (!list) {
    builder.value(detailed_connectivity);
    return builder.finish();
  }
  const auto write_kept_marks = [&] {
    builder.begin_array(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Value entry = list->element(i);
      const auto mark = read_omitted_field_mark(entry);
      // Only a readable mark can be dropped; an entry that cannot be decoded is copied as it
      // stands. If all are dropped, an empty list is still written.
      if (mark && drop(*mark)) continue;
      builder.value(entry);
    }
    builder.end_array();
  };
  if (detailed_connectivity.is_object()) {
    bool marks_written = false;
    builder.begin_object();
    for (std::size_t i = 0; i < detailed_connectivity.size(); ++i) {
      const std::string_view name = detailed_connectivity.member_name(i);
      builder.key(name);
      // Only the first member of this name is replaced by the filtered list; a repeated one is
      // copied unchanged.
      if (!marks_written && name == "omitted_fields") {
        write_kept_marks();
        marks_written = true;
      } else {
        builder.value(detailed_connectivity.member_value(i));
      }
    }
    builder.end_object();
  } else {
    builder.begin_array(detailed_connectivity.size());
    write_kept_marks();
    // Starts at 1 because element 0, the list of marks, has just been written.
    for (std::size_t i = 1; i < detailed_connectivity.size(); ++i) builder.value(detailed_connectivity.element(i));
    builder.end_array();
  }
  return builder.finish();
}

}  // namespace kelvane::tx
