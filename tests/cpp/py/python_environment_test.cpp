// Starts one interpreter for the binding's tests and imports the native module into it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "py/module.h"
#include "python_fixture.h"

// The interpreter's own allocations that live until exit are not the binding's to report.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libpython3\n"; }

namespace kelvane::py::testing {
namespace {

// Null until SetUp has run. The reference from the import is kept and never released, so
// native_module() can lend it out.
PyObject* imported_module = nullptr;

class PythonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Python picks its allocator at start-up, so this must come first. With plain malloc a leak
    // checker sees each object separately.
    setenv("PYTHONMALLOC", "malloc", 1);
    // Built-in modules can only be registered before the interpreter starts.
    ASSERT_EQ(PyImport_AppendInittab("_kelvane", &PyInit__kelvane), 0);
    // The 0 keeps Python from installing its signal handlers.
    Py_InitializeEx(0);
    imported_module = PyImport_ImportModule("_kelvane");
    ASSERT_NE(imported_module, nullptr) << take_exception_text();
  }
};

// Registration happens before main, and googletest takes ownership of the object.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

}  // namespace

PyObject* native_module() { return imported_module; }

std::string take_exception_text() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return "";
  PyErr_NormalizeException(&type, &value, &traceback);
  ObjectRef owned_type{type}, owned_value{value}, owned_traceback{traceback};
  std::string text;
  ObjectRef name{PyType_GetName(reinterpret_cast<PyTypeObject*>(type))};
  ObjectRef message{value ? PyObject_Str(value) : nullptr};
  for (PyObject* part : {name.get(), message.get()}) {
    if (!text.empty()) text += ": ";
    // A part that is null or cannot be encoded is left out; the failed call's own error is cleared
    // below.
    if (const char* utf8 = part ? PyUnicode_AsUTF8AndSize(part, nullptr) : nullptr) text += utf8;
  }
  PyErr_Clear();
  return text.empty() ? "<exception>" : text;
}

std::string run_python(std::string_view code, std::initializer_list<std::pair<const char*, PyObject*>> names) {
  // Fresh globals for each run, so no name carries over from one check to the next.
  ObjectRef globals{PyDict_New()};
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(globals.get(), "native", imported_module);
  for (const auto& [name, object] : names) PyDict_SetItemString(globals.get(), name, object);
  // A string_view need not end in a null character, which the compile call needs.
  const std::string source(code);
  ObjectRef compiled{Py_CompileString(source.c_str(), "<test>", Py_file_input)};
  if (!compiled) return take_exception_text();
  ObjectRef result{PyEval_EvalCode(compiled.get(), globals.get(), globals.get())};
  if (!result) return take_exception_text();
  return "";
}

}  // namespace kelvane::py::testing
