// An embedded interpreter with the native module imported, for the binding's C++ tests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "py/object_ref.h"
#include "py/python.h"

namespace kelvane::py::testing {

// The imported native module (a borrowed reference, alive for the whole test run).
PyObject* native_module();

// Runs Python statements with `native` bound to the module and each given name to its object.
// Gives "" when they run to the end, else "{exception type}: {message}" (the exception is cleared).
std::string run_python(std::string_view code, std::initializer_list<std::pair<const char*, PyObject*>> names = {});

// The pending exception as "{type}: {message}", cleared; "" when none is pending.
std::string take_exception_text();

}  // namespace kelvane::py::testing
