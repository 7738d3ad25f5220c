// Entry writers: how library values are stored into the Python dictionaries of reports.
//
// Each writer converts one value, inserts it under its key and gives true, or gives false with the
// insertion's exception pending (the dictionary is then left without the entry). Absent optional
// values are stored as None, never left out; an existing key keeps its position and gets the value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "py/object_ref.h"
#include "py/python.h"

namespace kelvane::py {

bool set_object_entry(PyObject* dict, std::string_view key, ObjectRef value);
bool set_text_entry(PyObject* dict, std::string_view key, std::string_view text);
bool set_optional_text_entry(PyObject* dict, std::string_view key, const std::optional<std::string>& text);
bool set_optional_float_entry(PyObject* dict, std::string_view key, std::optional<double> value);
bool set_optional_count_entry(PyObject* dict, std::string_view key, std::optional<std::uint64_t> value);
bool set_count_entry(PyObject* dict, std::string_view key, std::uint64_t value);
bool set_text_list_entry(PyObject* dict, std::string_view key, std::span<const std::string> texts);
bool set_count_list_entry(PyObject* dict, std::string_view key, std::span<const std::uint64_t> counts);
bool set_text_pair_entry(PyObject* dict, std::string_view key, std::string_view first, std::string_view second);
bool set_text_pair_list_entry(PyObject* dict, std::string_view key,
                              std::span<const std::pair<std::string, std::string>> pairs);
// Fixed keys "details", "reference_voltages", "source", "meshed".
bool set_details_entry(PyObject* dict, ObjectRef details);
bool set_reference_voltages_entry(PyObject* dict, std::span<const std::pair<double, double>> voltages);
bool set_source_entry(PyObject* dict, std::string_view source);
bool set_meshed_entry(PyObject* dict, bool meshed);

// Appends `item` to a Python list; false with the exception pending when the append fails.
bool append_to_list(PyObject* list, ObjectRef item);

// A list of str in order.
ObjectRef texts_to_py_list(std::span<const std::string> texts);

}  // namespace kelvane::py
