// The module's exception classes, created once per process and kept until it ends.
#pragma once

#include "py/python.h"

namespace kelvane::py {

// Each returns the class (a borrowed reference that lives as long as the process), creating it on
// first use. A class the interpreter refuses to create panics with "Failed to initialize new
// exception type." and the interpreter's error.
PyObject* kelvane_error_class();        // kelvane.KelvaneError(ValueError)
PyObject* kelvane_parse_error_class();  // kelvane.KelvaneParseError(KelvaneError)
PyObject* kelvane_data_error_class();   // kelvane.KelvaneDataError(KelvaneError)
PyObject* panic_exception_class();      // kelvane._kelvane.PanicException(BaseException)

// The panic class if it has been created, else null; never creates anything.
PyObject* existing_panic_exception_class() noexcept;

}  // namespace kelvane::py
