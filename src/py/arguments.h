// Argument extraction for every function and method with parameters, and the shared converters.
//
// `extract_call_arguments` matches the positional tuple and keyword dict of a call to the
// parameters of an `ArgumentSpec` and fills one slot per parameter (empty when not passed); the
// body then converts each slot and applies its own defaults. Every failure sets a Python exception
// and gives `false` / an empty optional; conversion failures carry the note
// "while processing '{name}'" naming the parameter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "py/object_ref.h"
#include "py/python.h"

namespace kelvane::py {

struct KeywordOnlyParameter {
  std::string_view name;
  bool required = false;
};

// One static record per function or method with parameters.
struct ArgumentSpec {
  std::string_view function_name;
  std::string_view class_name;  // empty for module functions
  std::span<const std::string_view> positional;
  std::size_t positional_only = 0;
  std::size_t required = 0;  // the first `required` positional parameters must be given
  std::span<const KeywordOnlyParameter> keyword_only = {};

  std::size_t slot_count() const noexcept { return positional.size() + keyword_only.size(); }
};

// Fills `slots` (positional parameters first, then keyword-only ones, in declared order) with new
// references to the passed values. Raises TypeError with the interpreter-style messages for
// surplus, unexpected, repeated and missing arguments.
bool extract_call_arguments(const ArgumentSpec& spec, PyObject* args, PyObject* kwargs, std::span<ObjectRef> slots);

// The slots of one call.
template <std::size_t N>
struct CallArguments {
  std::array<ObjectRef, N> slots;

  bool extract(const ArgumentSpec& spec, PyObject* args, PyObject* kwargs) {
    return extract_call_arguments(spec, args, kwargs, slots);
  }
  // The value passed for parameter `index`, or null when it was not passed.
  PyObject* operator[](std::size_t index) const noexcept { return slots[index].get(); }
  // Passed and not None.
  bool given(std::size_t index) const noexcept { return slots[index] && slots[index].get() != Py_None; }
};

// Attaches the note "while processing '{name}'" to the pending exception (where notes exist;
// failures to attach are ignored).
void argument_error(std::string_view name);

// Sets TypeError "'{type}' object is not an instance of '{expected}'" ("'None' is not an instance
// of '{expected}'" for None), {type} the qualified name of the value's type.
void raise_downcast_error(PyObject* value, std::string_view expected);

// The qualified name of an object's type, or "<failed to extract type name>".
std::string qualified_type_name(PyObject* value);

// Converters of one argument. Each raises the conversion's own exception with the note naming the
// parameter. Texts stay valid while the argument object lives.
std::optional<std::string_view> text_argument(PyObject* value, std::string_view name);
std::optional<std::string_view> bytes_argument(PyObject* value, std::string_view name);
// A file-system path: a str, refused like Python's own `os` functions refuse it when it holds a
// NUL character (ValueError "embedded null byte"), before any file is touched.
std::optional<std::string_view> path_argument(PyObject* value, std::string_view name);
std::optional<double> float_argument(PyObject* value, std::string_view name);
std::optional<bool> bool_argument(PyObject* value, std::string_view name);
std::optional<std::uint64_t> u64_argument(PyObject* value, std::string_view name);
// An instance of `type` (subclasses accepted); else the downcast error naming `expected`.
bool instance_argument(PyObject* value, PyObject* type, std::string_view expected, std::string_view name);

// Text of a Python `str` as UTF-8 (no note; the interpreter's error on failure).
std::optional<std::string_view> utf8_of(PyObject* text);

}  // namespace kelvane::py
