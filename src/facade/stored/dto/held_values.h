// Helpers for stored values read through a held (buffered) JSON value, from text or from a held tree.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "core/json/error.h"
#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace kelvane::facade {

namespace json = core::json;

// "invalid type: {what the value is}, expected {expected}".
json::Error invalid_type_of(json::Value value, const json::Expected& expected);

// A copy of `value` as a tree of its own, objects kept in their held order.
json::ValueTree copy_value(json::Value value);

// The elements of `array` from `first` on, as an array tree of their own.
json::ValueTree held_array_tail(json::Value array, std::size_t first);

// Takes the value at the source whole: over text it is read into a tree (document order, the
// reader's nesting limit applying); a held source hands over a copy of its current value.
json::Result<json::ValueTree> hold_value(json::Reader& reader);
json::Result<json::ValueTree> hold_value(json::HeldReader& reader);

// Gives the value at the source to `interpret(json::Value) -> json::Result<T>` as a held value; a
// failure of the interpretation is placed at the text reader's position.
template <class Source, class Interpret>
auto with_held_value(Source& source, Interpret&& interpret) -> decltype(interpret(json::Value{})) {
  if constexpr (std::is_same_v<Source, json::Reader>) {
    KEL_ASSIGN_OR_RETURN(json::ValueTree tree, json::read_value_tree(source, json::ObjectOrder::document));
    auto result = interpret(tree.root());
    if (!result.ok()) return source.locate(std::move(result).error());
    return result;
  } else {
    KEL_ASSIGN_OR_RETURN(json::Value value, source.take_whole());
    return interpret(value);
  }
}

}  // namespace kelvane::facade
