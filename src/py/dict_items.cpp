// Dictionary setters and the row builder over interned keys.
#include "py/dict_items.h"

#include <utility>

#include "py/boundary.h"

namespace kelvane::py {

PyObject* interned_text(std::string_view text) {
  PyObject* object = new_str(text).release();
  PyUnicode_InternInPlace(&object);
  return object;
}

bool set_object_item(PyObject* dict, PyObject* key, ObjectRef value) {
  return PyDict_SetItem(dict, key, value.get()) == 0;
}

bool set_str_item(PyObject* dict, PyObject* key, std::string_view value) {
  return set_object_item(dict, key, new_str(value));
}

bool set_optional_str_item(PyObject* dict, PyObject* key, const std::optional<std::string>& value) {
  return set_object_item(dict, key, value ? new_str(*value) : new_none());
}

bool set_float_item(PyObject* dict, PyObject* key, double value) { return set_object_item(dict, key, new_float(value)); }

bool set_optional_float_item(PyObject* dict, PyObject* key, std::optional<double> value) {
  return set_object_item(dict, key, value ? new_float(*value) : new_none());
}

bool set_int_item(PyObject* dict, PyObject* key, std::uint64_t value) {
  return set_object_item(dict, key, new_int(value));
}

bool set_optional_int_item(PyObject* dict, PyObject* key, std::optional<std::uint64_t> value) {
  return set_object_item(dict, key, value ? new_int(*value) : new_none());
}

bool set_bool_item(PyObject* dict, PyObject* key, bool value) { return set_object_item(dict, key, new_bool(value)); }

bool set_int_list_item(PyObject* dict, PyObject* key, std::span<const std::uint64_t> values) {
  ObjectRef list = new_list(static_cast<Py_ssize_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_int(values[i]).release());
  }
  return set_object_item(dict, key, std::move(list));
}

bool set_str_list_item(PyObject* dict, PyObject* key, std::span<const std::string> values) {
  ObjectRef list = new_list(static_cast<Py_ssize_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_str(values[i]).release());
  }
  return set_object_item(dict, key, std::move(list));
}

// --- DictRow ---

PyObject* prototype_dict(std::span<PyObject* const> keys) {
  ObjectRef dict = new_dict();
  for (PyObject* key : keys) {
    if (PyDict_SetItem(dict.get(), key, Py_None) != 0) panic("a row prototype cannot be built");
  }
  return dict.release();
}

ObjectRef DictRow::copy_of(PyObject* prototype) { return created(PyDict_Copy(prototype)); }

PyObject* DictRow::next_key() {
  if (next_ >= count_) panic("a row sets more entries than its key table holds");
  return keys_[next_++];
}

template <class Setter, class Value>
DictRow& DictRow::put(Setter setter, Value&& value) {
  PyObject* key = next_key();
  if (!failed_) failed_ = !setter(dict_.get(), key, std::forward<Value>(value));
  return *this;
}

DictRow& DictRow::object(ObjectRef value) { return put(set_object_item, std::move(value)); }
DictRow& DictRow::str(std::string_view value) { return put(set_str_item, value); }
DictRow& DictRow::optional_str(const std::optional<std::string>& value) { return put(set_optional_str_item, value); }
DictRow& DictRow::number(double value) { return put(set_float_item, value); }
DictRow& DictRow::optional_number(std::optional<double> value) { return put(set_optional_float_item, value); }
DictRow& DictRow::integer(std::uint64_t value) { return put(set_int_item, value); }
DictRow& DictRow::optional_integer(std::optional<std::uint64_t> value) { return put(set_optional_int_item, value); }
DictRow& DictRow::flag(bool value) { return put(set_bool_item, value); }
DictRow& DictRow::shared(PyObject* value) { return object(ObjectRef::borrow(value)); }

ObjectRef DictRow::finish() {
  if (failed_) return {};
  if (next_ != count_) panic("a row left keys of its key table unset");
  return std::move(dict_);
}

}  // namespace kelvane::py
