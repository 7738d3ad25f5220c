// The entry writers of report dictionaries.
#include "py/report.h"

#include "py/boundary.h"

namespace kelvane::py {

// The `set_` writers all end here, directly or through another writer. PyDict_SetItem takes its
// own references to key and value, so both are passed with `get()` and the two ObjectRefs drop
// theirs on return, whether the insertion worked or not. It returns 0 on success, hence the
// comparison.
bool set_object_entry(PyObject* dict, std::string_view key, ObjectRef value) {
  ObjectRef key_text = new_str(key);
  return PyDict_SetItem(dict, key_text.get(), value.get()) == 0;
}

bool set_text_entry(PyObject* dict, std::string_view key, std::string_view text) {
  return set_object_entry(dict, key, new_str(text));
}

// A present but empty text is stored as an empty str; only an absent one becomes None.
bool set_optional_text_entry(PyObject* dict, std::string_view key, const std::optional<std::string>& text) {
  return set_object_entry(dict, key, text ? new_str(*text) : new_none());
}

bool set_optional_float_entry(PyObject* dict, std::string_view key, std::optional<double> value) {
  return set_object_entry(dict, key, value ? new_float(*value) : new_none());
}

// A count of 0 is kept as 0, so readers can tell "none found" from "not counted".
bool set_optional_count_entry(PyObject* dict, std::string_view key, std::optional<std::uint64_t> value) {
  return set_object_entry(dict, key, value ? new_int(*value) : new_none());
}

bool set_count_entry(PyObject* dict, std::string_view key, std::uint64_t value) {
  return set_object_entry(dict, key, new_int(value));
}

ObjectRef texts_to_py_list(std::span<const std::string> texts) {
  ObjectRef list = new_list(static_cast<Py_ssize_t>(texts.size()));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Here `release()` is required: PyList_SetItem takes over the reference, unlike the dictionary
    // insertion above.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_str(texts[i]).release());
  }
  return list;
}

bool set_text_list_entry(PyObject* dict, std::string_view key, std::span<const std::string> texts) {
  return set_object_entry(dict, key, texts_to_py_list(texts));
}

bool set_count_list_entry(PyObject* dict, std::string_view key, std::span<const std::uint64_t> counts) {
  // An empty span still creates the entry, with an empty list as its value.
  ObjectRef list = new_list(static_cast<Py_ssize_t>(counts.size()));
  for (std::size_t i = 0; i < counts.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), new_int(counts[i]).release());
  }
  return set_object_entry(dict, key, std::move(list));
}

namespace {

// Both items come in by value and are released into the tuple, which then owns them; the caller
// has nothing left to drop.
ObjectRef pair_tuple(ObjectRef first, ObjectRef second) {
  ObjectRef tuple = new_tuple(2);
  PyTuple_SetItem(tuple.get(), 0, first.release());
  PyTuple_SetItem(tuple.get(), 1, second.release());
  return tuple;
}

}  // namespace

bool set_text_pair_entry(PyObject* dict, std::string_view key, std::string_view first, std::string_view second) {
  return set_object_entry(dict, key, pair_tuple(new_str(first), new_str(second)));
}

bool set_text_pair_list_entry(PyObject* dict, std::string_view key,
                              std::span<const std::pair<std::string, std::string>> pairs) {
  // Pairs go into a list and not a dictionary, so repeated first texts and the original order are
  // kept.
  ObjectRef list = new_list(static_cast<Py_ssize_t>(pairs.size()));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i),
                   pair_tuple(new_str(pairs[i].first), new_str(pairs[i].second)).release());
  }
  return set_object_entry(dict, key, std::move(list));
}

// `std::move` hands over the caller's reference; a copy would only add an increment and a
// decrement.
bool set_details_entry(PyObject* dict, ObjectRef details) {
  return set_object_entry(dict, "details", std::move(details));
}

bool set_reference_voltages_entry(PyObject* dict, std::span<const std::pair<double, double>> voltages) {
  ObjectRef list = new_list(static_cast<Py_ssize_t>(voltages.size()));
  for (std::size_t i = 0; i < voltages.size(); ++i) {
    // Each pair becomes a two-item tuple: (1.0, 0.5) in the span is the tuple `(1.0, 0.5)` at the
    // same index.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i),
                   pair_tuple(new_float(voltages[i].first), new_float(voltages[i].second)).release());
  }
  return set_object_entry(dict, "reference_voltages", std::move(list));
}

bool set_source_entry(PyObject* dict, std::string_view source) { return set_text_entry(dict, "source", source); }

bool set_meshed_entry(PyObject* dict, bool meshed) { return set_object_entry(dict, "meshed", new_bool(meshed)); }

// PyList_Append takes its own reference, so `item` keeps and later drops its own; releasing it
// here would leak the object.
bool append_to_list(PyObject* list, ObjectRef item) { return PyList_Append(list, item.get()) == 0; }

}  // namespace kelvane::py
