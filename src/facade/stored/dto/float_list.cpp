// Stored floats in list position.
#include "facade/stored/dto/float_list.h"

#include "core/json/stored_float.h"
#include "facade/stored/dto/held_values.h"

namespace kelvane::facade {

// Peeking the kind leaves the value in the reader, so each case can take it with the read that
// fits. Number and string cases return from inside the switch, while arrays and objects are opened
// first and then refused.
json::Result<double> visit_stored_float_text(json::Reader& reader) {
  KEL_JSON_ASSIGN_OR_RETURN(json::ValueKind kind, reader.peek_kind());
  switch (kind) {
    case json::ValueKind::number: {
      KEL_JSON_ASSIGN_OR_RETURN(json::Number number, reader.read_number(k_expect_stored_float_element));
      return number.as_double();
    }
    case json::ValueKind::string: {
      KEL_JSON_ASSIGN_OR_RETURN(std::string_view text, reader.read_string(k_expect_stored_float_element));
      json::Result<double> value = json::parse_stored_float_text_form(text);
      // The text parser is given only the characters, so its error gains a place in the input
      // here.
      if (!value.ok()) return reader.locate(std::move(value).error());
      return value;
    }
    case json::ValueKind::array: {
      // The element still counts one nesting level before it is refused.
      KEL_JSON_TRY(reader.begin_array(json::k_expect_sequence));
      return reader.locate(json::invalid_type(json::Unexpected::sequence(), k_expect_stored_float_element));
    }
    case json::ValueKind::object: {
      KEL_JSON_TRY(reader.begin_object(json::k_expect_map));
      return reader.locate(json::invalid_type(json::Unexpected::map(), k_expect_stored_float_element));
    }
    // Null and booleans fall out to the shared refusal below, where the reader itself describes
    // what it found.
    case json::ValueKind::null:
    case json::ValueKind::boolean:
      break;
  }
  KEL_JSON_ASSIGN_OR_RETURN(json::Unexpected found, reader.read_unexpected());
  return reader.locate(json::invalid_type(found, k_expect_stored_float_element));
}

// Errors go back without a position, because no reader is at hand to supply one.
json::Result<double> visit_stored_float_buffered(json::Value element) {
  if (element.is_number()) return element.as_number().as_double();
  // Strings go through the same parser as in the text form, so both forms accept the same words.
  if (element.is_string()) return json::parse_stored_float_text_form(element.as_string());
  return invalid_type_of(element, k_expect_stored_float_element);
}

}  // namespace kelvane::facade
