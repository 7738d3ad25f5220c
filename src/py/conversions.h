// Conversions of library values into Python objects shared by several classes and functions.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "py/arguments.h"
#include "py/object_ref.h"
#include "py/python.h"

namespace kelvane::py {

// A JSON value as Python objects: null None, booleans bool, numbers int or float by their held
// kind (unsigned values beyond 2^63 exact), strings str, arrays list, objects dict whose keys are
// inserted in ascending byte order whatever the tree's order (the last of repeated names wins).
// Empty with the interpreter's error when an insertion fails.
ObjectRef json_value_to_py(core::json::Value value);
ObjectRef json_object_to_py(core::json::Value object);

// The member `name` of a JSON object converted as above; KelvaneError (no `code`)
// "the native model serialization has no {quoted name} field" when the value is not an object or
// lacks the member.
ObjectRef json_member_to_python(core::json::Value value, std::string_view name);

// Rows of numbers or flags as a tuple of tuples (one inner tuple per row).
ObjectRef float_rows_to_py(std::span<const std::vector<double>> rows);
ObjectRef bool_rows_to_py(std::span<const std::vector<bool>> rows);
ObjectRef int_rows_to_py(std::span<const std::vector<std::int64_t>> rows);

// A sequence of floats as a tuple of float.
ObjectRef floats_to_py_tuple(std::span<const double> values);

// The items of a sequence argument: any object that passes the sequence check except a str,
// iterated with `convert` (item to std::optional<Item>, exception set on failure). Every failure,
// of the checks, the iteration or a conversion, carries the note naming the parameter.
template <class Item, class Convert>
std::optional<std::vector<Item>> sequence_argument(PyObject* value, std::string_view name, Convert convert);

// The `voltage_angles` argument: any sequence but a str, each item converted by the float
// conversion; failures carry the note naming the parameter.
std::optional<std::vector<double>> extract_float_sequence(PyObject* value, std::string_view name);

// How many items to reserve for a sequence that reports `length`: a length is only a hint (an
// object may report any number), so at most 65,536 items are reserved ahead; growth does the rest.
std::size_t capacity_hint(Py_ssize_t length) noexcept;

// The fixed TypeError for a str given where a sequence of items is expected.
void raise_str_as_sequence();

template <class Item, class Convert>
std::optional<std::vector<Item>> sequence_argument(PyObject* value, std::string_view name, Convert convert) {
  const auto fail = [&]() -> std::optional<std::vector<Item>> {
    argument_error(name);
    return std::nullopt;
  };
  if (PyUnicode_Check(value)) {
    raise_str_as_sequence();
    return fail();
  }
  if (!PySequence_Check(value)) {
    raise_downcast_error(value, "Sequence");
    return fail();
  }
  std::vector<Item> items;
  const Py_ssize_t hint = PySequence_Size(value);
  if (hint < 0) {
    PyErr_Clear();
  } else {
    items.reserve(capacity_hint(hint));
  }
  ObjectRef iterator{PyObject_GetIter(value)};
  if (!iterator) return fail();
  while (ObjectRef item{PyIter_Next(iterator.get())}) {
    std::optional<Item> converted = convert(item.get());
    if (!converted) return fail();
    items.push_back(std::move(*converted));
  }
  if (PyErr_Occurred()) return fail();
  return items;
}

}  // namespace kelvane::py
