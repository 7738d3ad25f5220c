// Helpers for stored values read through a held JSON value.
#include "facade/stored/dto/held_values.h"

namespace kelvane::facade {

// Wraps the value in a HeldReader just to get its description from read_unexpected. If that read
// fails, its own error is returned in place of the type error.
json::Error invalid_type_of(json::Value value, const json::Expected& expected) {
  json::HeldReader held(value);
  json::Result<json::Unexpected> found = held.read_unexpected();
  if (!found.ok()) return std::move(found).error();
  return json::invalid_type(*found, expected);
}

json::ValueTree copy_value(json::Value value) {
  json::TreeBuilder builder(json::ObjectOrder::document);
  builder.value(value);
  return builder.finish();
}

json::ValueTree held_array_tail(json::Value array, std::size_t first) {
  json::TreeBuilder builder(json::ObjectOrder::document);
  const std::size_t count = array.size();
  // The sizes are unsigned, so the comparison keeps the difference from wrapping: 2 elements with
  // `first` 5 announce 0, and the loop below does not run.
  builder.begin_array(count > first ? count - first : 0);
  for (std::size_t i = first; i < count; ++i) builder.value(array.element(i));
  builder.end_array();
  return builder.finish();
}

json::Result<json::ValueTree> hold_value(json::Reader& reader) {
  return json::read_value_tree(reader, json::ObjectOrder::document);
}

json::Result<json::ValueTree> hold_value(json::HeldReader& reader) {
  KEL_ASSIGN_OR_RETURN(json::Value value, reader.take_whole());
  // Copying gives the caller a tree apart from the one the held reader walks.
  return copy_value(value);
}

}  // namespace kelvane::facade
