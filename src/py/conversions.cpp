// JSON value trees, rows and float sequences converted between the library and Python.
#include "py/conversions.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "py/arguments.h"
#include "py/boundary.h"
#include "py/exceptions.h"
#include "py/text_forms.h"

namespace kelvane::py {

using core::json::NumberKind;
using core::json::Value;
using core::json::ValueKind;

// Arrays recurse directly and objects through `json_object_to_py`, which calls back here for each
// member. An empty result at any depth is passed up unchanged, with the exception still pending.
ObjectRef json_value_to_py(Value value) {
  switch (value.kind()) {
    case ValueKind::null:
      return new_none();
    case ValueKind::boolean:
      return new_bool(value.as_bool());
    case ValueKind::number: {
      const core::json::Number number = value.as_number();
      switch (number.kind) {
        case NumberKind::u64:
          return new_int(number.u64);
        case NumberKind::i64:
          return new_int(number.i64);
        case NumberKind::f64:
          return new_float(number.f64);
      }
      // Keeps an unlisted number kind from falling through into the string case.
      panic("unknown JSON number kind");
    }
    case ValueKind::string:
      return new_str(value.as_string());
    case ValueKind::array: {
      const std::size_t size = value.size();
      ObjectRef list = new_list(static_cast<Py_ssize_t>(size));
      for (std::size_t i = 0; i < size; ++i) {
        ObjectRef item = json_value_to_py(value.element(i));
        // Dropping the partly filled list is sound: slots not yet set are null, and the list's
        // deallocation skips them.
        if (!item) return {};
        // `PyList_SetItem` steals the reference, hence the release. The index stays below the
        // length the list was created with.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
      }
      return list;
    }
    case ValueKind::object:
      return json_object_to_py(value);
  }
  panic("unknown JSON value kind");
}

ObjectRef json_object_to_py(Value object) {
  ObjectRef dict = new_dict();
  const std::size_t size = object.size();
  // Sorts positions rather than members. For the names "b", "a", "b" the order becomes 1, 0, 2;
  // stability keeps the two "b" entries in source order, so the later value overwrites the earlier
  // one in the dict.
  std::vector<std::size_t> order(size);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (!object.is_sorted_object()) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return object.member_name(a) < object.member_name(b);
    });
  }
  for (std::size_t index : order) {
    ObjectRef item = json_value_to_py(object.member_value(index));
    if (!item) return {};
    ObjectRef key = new_str(object.member_name(index));
    // Unlike the list and tuple setters, `PyDict_SetItem` takes its own references, so `key` and
    // `item` are not released here.
    if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return {};
  }
  return dict;
}

ObjectRef json_member_to_python(Value value, std::string_view name) {
  std::optional<Value> member;
  if (value.is_object()) {
    // The last member of that name, as a map built from the object would hold it.
    for (std::size_t i = 0; i < value.size(); ++i) {
      // No break on a match, so that a later member of the same name replaces an earlier one, in
      // agreement with `json_object_to_py`.
      if (value.member_name(i) == name) member = value.member_value(i);
    }
  }
  // Also taken when `value` is not an object, since the search is then skipped.
  if (!member) {
    return raise_message(kelvane_error_class(), "the native model serialization has no " + quoted(name) + " field");
  }
  return json_value_to_py(*member);
}

namespace {

// `convert` must return a filled reference, as its result is stored unchecked; the callers below
// use `new_*` functions, which throw instead of returning empty. Each inner tuple takes its own
// row's length, so rows {1, 2} and {} give ((1.0, 2.0), ()).
template <class Row, class Convert>
ObjectRef rows_to_py(std::span<const Row> rows, Convert convert) {
  ObjectRef outer = new_tuple(static_cast<Py_ssize_t>(rows.size()));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    ObjectRef inner = new_tuple(static_cast<Py_ssize_t>(row.size()));
    for (std::size_t c = 0; c < row.size(); ++c) {
      PyTuple_SetItem(inner.get(), static_cast<Py_ssize_t>(c), convert(row[c]).release());
    }
    PyTuple_SetItem(outer.get(), static_cast<Py_ssize_t>(r), inner.release());
  }
  return outer;
}

}  // namespace

ObjectRef float_rows_to_py(std::span<const std::vector<double>> rows) {
  return rows_to_py(rows, [](double value) { return new_float(value); });
}

ObjectRef bool_rows_to_py(std::span<const std::vector<bool>> rows) {
  // Indexing a const `std::vector<bool>` yields a plain bool, which lets packed rows go through
  // the same template.
  return rows_to_py(rows, [](bool value) { return new_bool(value); });
}

ObjectRef int_rows_to_py(std::span<const std::vector<std::int64_t>> rows) {
  return rows_to_py(rows, [](std::int64_t value) { return new_int(value); });
}

ObjectRef floats_to_py_tuple(std::span<const double> values) {
  ObjectRef tuple = new_tuple(static_cast<Py_ssize_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), new_float(values[i]).release());
  }
  return tuple;
}

std::size_t capacity_hint(Py_ssize_t length) noexcept {
  constexpr Py_ssize_t k_max_reserved = 65'536;
  // Clamps while the value is still signed: -5 gives 0, 1,000 stays, and 1,000,000 gives 65,536.
  // Casting first would turn a negative length into a huge one.
  return static_cast<std::size_t>(std::clamp<Py_ssize_t>(length, 0, k_max_reserved));
}

void raise_str_as_sequence() {
  raise_message(PyExc_TypeError, "a str cannot be read as a sequence of items");
}

std::optional<std::vector<double>> extract_float_sequence(PyObject* value, std::string_view name) {
  return sequence_argument<double>(value, name, [](PyObject* item) -> std::optional<double> {
    const double number = PyFloat_AsDouble(item);
    // -1.0 is both a legal item and the C API's failure mark, so only a pending exception tells
    // them apart; a genuine -1.0 is kept. The empty result makes `sequence_argument` stop and add
    // the note naming the parameter.
    if (number == -1.0 && PyErr_Occurred()) return std::nullopt;
    return number;
  });
}

}  // namespace kelvane::py
