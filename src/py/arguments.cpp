// Argument matching with the interpreter's messages, the note of failed conversions and converters.
#include "py/arguments.h"

#include <string>
#include <vector>

#include "py/boundary.h"

namespace kelvane::py {
namespace {

// Matches the arguments of a Python call to a parameter record and converts single values to C++
// types. extract_call_arguments fills the slots; a converter then takes one object together with
// its parameter name. A failure leaves a Python exception pending, and the converters pass it
// through argument_error before they return empty or false. All of this works on the interpreter's
// own state, so the calling thread must hold the GIL.
std::string function_label(const ArgumentSpec& spec) {
  std::string label;
  if (!spec.class_name.empty()) {
    label += spec.class_name;
    label += '.';
  }
  label += spec.function_name;
  label += "()";
  return label;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_name_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() > 2) out += ',';
      if (i + 1 == names.size()) {
        out += " and ";
      } else {
        out += ' ';
      }
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

// Returns false in every case, so a caller can raise and leave in one return statement.
bool raise_type_error(const std::string& message) {
  raise_message(PyExc_TypeError, message);
  return false;
}

// Runs the object's own __str__, which may raise. That exception is dropped, since the text only
// serves the message of another error.
std::string str_of(PyObject* value) {
  ObjectRef rendered{PyObject_Str(value)};
  if (rendered) {
    if (auto text = utf8_of(rendered.get())) return std::string(*text);
  }
  PyErr_Clear();
  return "<unprintable>";
}

// Two names and the kind "positional" give "f() missing 2 required positional arguments: 'a' and
// 'b'". The callers make sure that names is not empty.
bool raise_missing(const std::string& label, const std::vector<std::string_view>& names, std::string_view kind) {
  std::string message = label + " missing " + std::to_string(names.size()) + " required " + std::string(kind) +
                        (names.size() == 1 ? " argument: " : " arguments: ") + quoted_name_list(names);
  return raise_type_error(message);
}

}  // namespace

// The view points into the UTF-8 buffer cached in the str object, so nothing is copied. A lone
// surrogate has no UTF-8 form and fails with an exception pending.
std::optional<std::string_view> utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (!data) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(size));
}

// Works in stages: positionals, surplus, keywords, missing ones; the first stage that fails
// decides the message. The slots must be empty on entry, because a filled one means "already
// passed", and there must be slot_count() of them. After a failure some may be filled.
bool extract_call_arguments(const ArgumentSpec& spec, PyObject* args, PyObject* kwargs, std::span<ObjectRef> slots) {
  const std::size_t positional_count = spec.positional.size();
  const std::size_t given = args ? static_cast<std::size_t>(PyTuple_Size(args)) : 0;
  // The second bound keeps surplus arguments out of the keyword-only slots, which follow the
  // positional ones.
  for (std::size_t i = 0; i < given && i < positional_count; ++i) {
    slots[i] = ObjectRef::borrow(PyTuple_GetItem(args, static_cast<Py_ssize_t>(i)));
  }
  if (given > positional_count) {
    const std::string verb = given == 1 ? "was" : "were";
    std::string message = function_label(spec);
    // With 1 required of 3 positional parameters and 4 arguments given, the other branch says
    // "takes from 1 to 3 positional arguments but 4 were given".
    if (spec.required == positional_count) {
      message += " takes " + std::to_string(positional_count) + " positional arguments but " +
                 std::to_string(given) + " " + verb + " given";
    } else {
      message += " takes from " + std::to_string(spec.required) + " to " + std::to_string(positional_count) +
                 " positional arguments but " + std::to_string(given) + " " + verb + " given";
    }
    return raise_type_error(message);
  }

  // Collected during the loop so that one message can name them all; an unexpected or repeated
  // keyword still fails first.
  std::vector<std::string_view> positional_only_by_keyword;
  if (kwargs) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      std::optional<std::string_view> name;
      if (PyUnicode_Check(key)) {
        name = utf8_of(key);
        // A key without a UTF-8 form cannot match a parameter, so its encoding error gives way to
        // the unexpected-keyword message.
        if (!name) PyErr_Clear();
      }
      if (!name) {
        return raise_type_error(function_label(spec) + " got an unexpected keyword argument '" + str_of(key) + "'");
      }
      std::optional<std::size_t> slot;
      for (std::size_t k = 0; k < spec.keyword_only.size(); ++k) {
        // Keyword-only slots start after the positional ones: with 2 positional parameters, the
        // second keyword-only one (k = 1) has slot 3.
        if (spec.keyword_only[k].name == *name) slot = positional_count + k;
      }
      if (!slot) {
        for (std::size_t p = 0; p < positional_count; ++p) {
          if (spec.positional[p] == *name) slot = p;
        }
      }
      if (!slot) {
        return raise_type_error(function_label(spec) + " got an unexpected keyword argument '" + std::string(*name) + "'");
      }
      // Catches a parameter already filled by position, as in f(1, a=2) where a comes first. It
      // runs before the positional-only test, so a positional-only parameter passed both ways is
      // reported here.
      if (slots[*slot]) {
        return raise_type_error(function_label(spec) + " got multiple values for argument '" + std::string(*name) + "'");
      }
      if (*slot < spec.positional_only) {
        positional_only_by_keyword.push_back(spec.positional[*slot]);
        continue;
      }
      slots[*slot] = ObjectRef::borrow(value);
    }
  }
  if (!positional_only_by_keyword.empty()) {
    return raise_type_error(function_label(spec) +
                            " got some positional-only arguments passed as keyword arguments: " +
                            quoted_name_list(positional_only_by_keyword));
  }
  if (given < spec.required) {
    std::vector<std::string_view> missing;
    // Slots below given are already filled, and keywords may have filled later ones. With 3
    // required, one positional argument and the third passed by keyword, only the second is
    // missing.
    for (std::size_t p = given; p < spec.required; ++p) {
      if (!slots[p]) missing.push_back(spec.positional[p]);
    }
    if (!missing.empty()) return raise_missing(function_label(spec), missing, "positional");
  }
  std::vector<std::string_view> missing_keywords;
  for (std::size_t k = 0; k < spec.keyword_only.size(); ++k) {
    if (spec.keyword_only[k].required && !slots[positional_count + k]) missing_keywords.push_back(spec.keyword_only[k].name);
  }
  if (!missing_keywords.empty()) return raise_missing(function_label(spec), missing_keywords, "keyword");
  return true;
}

void argument_error(std::string_view name) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Takes the pending exception out of the interpreter, so the calls below run with none set;
  // PyErr_Restore hands the three references back.
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return;
  // The fetched value need not be an exception instance yet, and add_note can only be called on
  // one.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value) {
    const std::string note = "while processing '" + std::string(name) + "'";
    ObjectRef note_text = new_str(note);
    ObjectRef result{PyObject_CallMethod(value, "add_note", "O", note_text.get())};
    // Where exceptions have no add_note, the call raises an error of its own; it is dropped so
    // that the original one is restored.
    if (!result) PyErr_Clear();
    if (traceback) PyException_SetTraceback(value, traceback);
  }
  PyErr_Restore(type, value, traceback);
}

std::string qualified_type_name(PyObject* value) {
  ObjectRef name{PyType_GetQualName(Py_TYPE(value))};
  if (name) {
    if (auto text = utf8_of(name.get())) return std::string(*text);
  }
  PyErr_Clear();
  return "<failed to extract type name>";
}

// An int passed for a str gives "'int' object is not an instance of 'str'".
void raise_downcast_error(PyObject* value, std::string_view expected) {
  std::string message;
  if (value == Py_None) {
    message.append("'None' is not an instance of '").append(expected).append("'");
  } else {
    message.append("'").append(qualified_type_name(value)).append("' object is not an instance of '").append(expected).append("'");
  }
  raise_message(PyExc_TypeError, message);
}

std::optional<std::string_view> text_argument(PyObject* value, std::string_view name) {
  if (!PyUnicode_Check(value)) {
    raise_downcast_error(value, "str");
    argument_error(name);
    return std::nullopt;
  }
  // Even a real str can fail here, when it holds a lone surrogate; the encoding error stays
  // pending and gets the note.
  auto text = utf8_of(value);
  if (!text) argument_error(name);
  return text;
}

std::optional<std::string_view> path_argument(PyObject* value, std::string_view name) {
  auto text = text_argument(value, name);
  // C file functions stop at the first NUL, so "a\0b" would name the file "a". An empty text
  // already has its exception and note.
  if (text && text->find('\0') != std::string_view::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null byte");
    argument_error(name);
    return std::nullopt;
  }
  return text;
}

std::optional<std::string_view> bytes_argument(PyObject* value, std::string_view name) {
  if (!PyBytes_Check(value)) {
    raise_downcast_error(value, "bytes");
    argument_error(name);
    return std::nullopt;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  // With a size pointer passed, NUL bytes inside the data are accepted and counted.
  if (PyBytes_AsStringAndSize(value, &data, &size) < 0) {
    argument_error(name);
    return std::nullopt;
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<double> float_argument(PyObject* value, std::string_view name) {
  const double number = PyFloat_AsDouble(value);
  // -1.0 is both a valid result and the error mark, so only a pending exception tells them apart.
  if (number == -1.0 && PyErr_Occurred()) {
    argument_error(name);
    return std::nullopt;
  }
  return number;
}

namespace {

// A NumPy boolean scalar: a type named bool_ or bool defined in the module numpy.
bool is_numpy_bool(PyObject* value) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  // Comparing names avoids importing NumPy just for this test.
  ObjectRef type_name{PyType_GetName(Py_TYPE(value))};
  ObjectRef module_name{PyObject_GetAttrString(type, "__module__")};
  if (!type_name || !module_name || !PyUnicode_Check(type_name.get()) || !PyUnicode_Check(module_name.get())) {
    PyErr_Clear();
    return false;
  }
  auto type_text = utf8_of(type_name.get());
  auto module_text = utf8_of(module_name.get());
  if (!type_text || !module_text) {
    PyErr_Clear();
    return false;
  }
  return *module_text == "numpy" && (*type_text == "bool_" || *type_text == "bool");
}

}  // namespace

std::optional<bool> bool_argument(PyObject* value, std::string_view name) {
  // True and False are single objects and bool cannot be subclassed, so comparing identity is
  // enough.
  if (PyBool_Check(value)) return value == Py_True;
  if (is_numpy_bool(value)) {
    if (!PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__bool__")) {
      raise_message(PyExc_TypeError,
                    "object of type '" + qualified_type_name(value) + "' does not define a '__bool__' conversion");
      argument_error(name);
      return std::nullopt;
    }
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) {
      argument_error(name);
      return std::nullopt;
    }
    return truth == 1;
  }
  // Other truthy or falsy objects are refused: the int 1 raises TypeError here.
  raise_downcast_error(value, "bool");
  argument_error(name);
  return std::nullopt;
}

std::optional<std::uint64_t> u64_argument(PyObject* value, std::string_view name) {
  // Goes through __index__, so integer-like objects are accepted while a float such as 3.0 raises
  // TypeError and is not truncated.
  ObjectRef index{PyNumber_Index(value)};
  if (!index) {
    argument_error(name);
    return std::nullopt;
  }
  const unsigned long long number = PyLong_AsUnsignedLongLong(index.get());
  // The largest value, 2^64 - 1, equals the error mark and is valid when no exception is pending.
  // Negative or larger numbers raise OverflowError.
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    argument_error(name);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(number);
}

// type must be a type object, because the cast does not check it.
bool instance_argument(PyObject* value, PyObject* type, std::string_view expected, std::string_view name) {
  if (PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(type))) return true;
  raise_downcast_error(value, expected);
  argument_error(name);
  return false;
}

}  // namespace kelvane::py
