// The four exception classes of the module: names, bases and docstrings, created at most once.
#include "py/exceptions.h"

#include <string>

#include "py/boundary.h"
#include "py/object_ref.h"

namespace kelvane::py {
namespace {

// Python code sees this text as the class's `__doc__`. It promises `ValueError` as base and the
// `.code` and `.diagnostics` attributes, so it has to change together with the base passed in
// `kelvane_error_class` and with the functions that raise the class.
constexpr const char* k_kelvane_error_doc =
    "Base error raised by the kelvane parser, emitter, or matrix calculations.\n"
    "\n"
    "Subclasses `ValueError`: every failure it covers is a statement about a value the caller "
    "supplied. I/O failures do not reach it; they raise the matching `OSError` subclass by value. "
    "Failures mapped from the library core carry the diagnostic code string as a `.code` attribute "
    "and their diagnostics as `.diagnostics`, a list of `Diagnostic` (code, message, spans, details).";

constexpr const char* k_parse_error_doc =
    "A case file is malformed or unparseable (missing/short rows, bad numbers, unbalanced brackets, "
    "format read failures).";

constexpr const char* k_data_error_doc =
    "A well-formed case cannot satisfy a requested operation (no generators, wrong reference bus "
    "count, an unknown bus reference, zero/non-finite branch impedance, a disconnected or singular "
    "network, a scenario batch shape mismatch, or a dimension/cost mismatch).";

constexpr const char* k_panic_exception_doc =
    "\n"
    "Raised when the library's native code, called from Python, panics: an internal invariant\n"
    "failed and the call could not finish.\n"
    "\n"
    "Like `SystemExit`, it derives from `BaseException`, so it normally propagates through the\n"
    "whole stack and makes the interpreter exit; a handler for `Exception` does not catch it.\n";

// Process-wide cells. The interpreter lock guards them: creation runs under it, and a creation
// that let go of the lock and lost the race keeps the class stored first.
PyObject* kelvane_error_cell = nullptr;
// Filled only after `kelvane_error_cell`, because the class stored here derives from that one.
PyObject* parse_error_cell = nullptr;
PyObject* data_error_cell = nullptr;
// Independent of the other three cells; it stays null until `panic_exception_class` first runs.
PyObject* panic_exception_cell = nullptr;

// Takes the pending exception out of the interpreter and returns its `str()` text, or an empty
// string when there is none or it cannot be rendered. Fetching clears the error indicator and
// hands over three references, which the `ObjectRef` locals release.
std::string pending_error_text() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  ObjectRef owned_type{type}, owned_value{value}, owned_traceback{traceback};
  std::string text;
  if (value) {
    ObjectRef rendered{PyObject_Str(value)};
    if (rendered) {
      Py_ssize_t size = 0;
      // The UTF-8 buffer belongs to `rendered`, so the text is copied before that object goes.
      if (const char* utf8 = PyUnicode_AsUTF8AndSize(rendered.get(), &size)) text.assign(utf8, static_cast<std::size_t>(size));
    }
    // Rendering can itself fail, for example on a lone surrogate; that second error is dropped so
    // that none stays pending.
    PyErr_Clear();
  }
  return text;
}

PyObject* create_exception_class(PyObject*& cell, const char* qualified_name, const char* doc, PyObject* base) {
  if (cell) return cell;
  PyObject* created_class = PyErr_NewExceptionWithDoc(qualified_name, doc, base, nullptr);
  if (!created_class) panic("Failed to initialize new exception type.: " + pending_error_text());
  // Tests the cell again, since creating the class can let another thread run. If A and B both
  // start with an empty cell and B stores first, A drops its own class and returns B's, so
  // `except` clauses match one class object.
  if (cell) {
    Py_DECREF(created_class);
    return cell;
  }
  cell = created_class;
  return cell;
}

}  // namespace

PyObject* kelvane_error_class() {
  return create_exception_class(kelvane_error_cell, "kelvane.KelvaneError", k_kelvane_error_doc, PyExc_ValueError);
}

PyObject* kelvane_parse_error_class() {
  // Returns before the base class is asked for, so later calls cost one pointer test.
  if (parse_error_cell) return parse_error_cell;
  PyObject* base = kelvane_error_class();
  return create_exception_class(parse_error_cell, "kelvane.KelvaneParseError", k_parse_error_doc, base);
}

PyObject* kelvane_data_error_class() {
  if (data_error_cell) return data_error_cell;
  PyObject* base = kelvane_error_class();
  return create_exception_class(data_error_cell, "kelvane.KelvaneDataError", k_data_error_doc, base);
}

PyObject* panic_exception_class() {
  return create_exception_class(panic_exception_cell, "kelvane._kelvane.PanicException", k_panic_exception_doc,
                                PyExc_BaseException);
}

PyObject* existing_panic_exception_class() noexcept { return panic_exception_cell; }

}  // namespace kelvane::py
