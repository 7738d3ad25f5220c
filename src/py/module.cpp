// The native module `_kelvane`: definition, multi-phase initialisation and the attributes it publishes.
#include "py/module.h"

#include "core/version.h"
#include "py/object_ref.h"

namespace kelvane::py {
namespace {

// Appends `name` to the module's `__all__` (creating the list on first use) and sets the attribute.
int add_public_attribute(PyObject* module, const char* name, PyObject* value) {
  ObjectRef all{PyObject_GetAttrString(module, "__all__")};
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = ObjectRef{PyList_New(0)};
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
  }
  if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "'__all__' of the module is not a list");
    return -1;
  }
  ObjectRef name_object{PyUnicode_FromString(name)};
  if (!name_object || PyList_Append(all.get(), name_object.get()) < 0) return -1;
  return PyObject_SetAttrString(module, name, value);
}

int add_string_attribute(PyObject* module, const char* name, std::string_view text) {
  ObjectRef value{PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))};
  if (!value) return -1;
  return add_public_attribute(module, name, value.get());
}

int execute_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "'_kelvane' execution step expects a module object");
    return -1;
  }
  if (add_string_attribute(module, "__version__", core::k_release_version) < 0) return -1;
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&execute_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_kelvane",
    "",  // the module's docstring is the empty string, not None
    0,   // no per-module state
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace kelvane::py

extern "C" PyMODINIT_FUNC PyInit__kelvane() {
  return PyModuleDef_Init(&kelvane::py::module_definition);
}
