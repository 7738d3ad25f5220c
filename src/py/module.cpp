// The native module `_kelvane`: definition, multi-phase initialisation and the attributes it publishes.
#include "py/module.h"

#include <cstdint>
#include <string>
#include <variant>

#include "core/version.h"
#include "py/arguments.h"
#include "py/boundary.h"
#include "py/classes.h"
#include "py/exceptions.h"
#include "py/module_functions.h"
#include "py/object_ref.h"

namespace kelvane::py {
namespace {

// Publishes the extension module in two phases: `PyInit__kelvane` hands over a static definition,
// and the interpreter later runs the exec slot on the module object it has created. That slot
// reaches `execute`, which checks the interpreter before it asks for a class object and then adds
// the attributes one by one. Exceptions, classes, functions and constants all pass through
// `add_attribute`, so `__all__` lists them in the order they are added. The first step that fails
// ends the chain and the import fails with it.
constexpr std::string_view k_panic_code = "BIND.PY.PANIC";

// The interpreter that first imported the module; class objects belong to it.
std::int64_t owning_interpreter = -1;

// Appends `name` to the module's `__all__` (creating the list when the module has none) and sets
// the attribute.
bool add_attribute(PyObject* module, std::string_view name, PyObject* value) {
  ObjectRef all{PyObject_GetAttrString(module, "__all__")};
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    // The fresh list is stored on the module before the append, so `all` and the module share one
    // list and the append below needs no second store.
    all = new_list(0);
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  if (!PyList_Check(all.get())) {
    raise_downcast_error(all.get(), "list");
    return false;
  }
  // There is no check for duplicates: adding a name twice would list it twice in `__all__`, while
  // the attribute keeps the later value.
  ObjectRef name_text = new_str(name);
  if (PyList_Append(all.get(), name_text.get()) < 0) {
    PyErr_Clear();
    panic("could not append __name__ to __all__");
  }
  return PyObject_SetAttr(module, name_text.get(), value) == 0;
}

bool add_class(PyObject* module, ClassId id) {
  PyObject* type = try_class_object(id);
  return type && add_attribute(module, class_name(id), type);
}

// The function object keeps the address of `definition`, so the entry must outlive it; that is why
// entries are passed by reference to static storage. The published name is read back from the
// function, so it cannot drift from the one in the table entry.
bool add_function(PyObject* module, PyMethodDef& definition) {
  ObjectRef module_name = created(PyModule_GetNameObject(module));
  ObjectRef function = created(PyCFunction_NewEx(&definition, module, module_name.get()));
  ObjectRef name{PyObject_GetAttrString(function.get(), "__name__")};
  if (!name) return false;
  if (!PyUnicode_Check(name.get())) {
    raise_downcast_error(name.get(), "str");
    return false;
  }
  auto text = utf8_of(name.get());
  return text && add_attribute(module, *text, function.get());
}

// Class objects are per interpreter: a second interpreter gets an ImportError, not shared classes.
bool check_interpreter() {
  const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (current < 0) return false;
  // Ids start at 0, so -1 can mean "not claimed yet". If interpreter 0 imports first, 0 is stored
  // for the life of the process; a repeated import there passes, and one from interpreter 1 is
  // refused.
  if (owning_interpreter < 0) owning_interpreter = current;
  if (owning_interpreter == current) return true;
  raise_message(PyExc_ImportError,
                "kelvane._kelvane is already loaded in another interpreter of this process and cannot be "
                "imported into a second one");
  return false;
}


ObjectRef execute(PyObject* module) {
  if (!PyModule_Check(module)) {
    raise_downcast_error(module, "module");
    return {};
  }
  if (!check_interpreter()) return {};
  prepare_thread_storage();

  ObjectRef version = new_str(core::k_release_version);
  ObjectRef panic_code = new_str(k_panic_code);
  const auto add_exception = [&](std::string_view name, PyObject* (*get_class)()) {
    return add_attribute(module, name, get_class());
  };
  bool ok = add_attribute(module, "__version__", version.get()) &&
            add_exception("KelvaneError", &kelvane_error_class) &&
            add_exception("KelvaneParseError", &kelvane_parse_error_class) &&
            add_exception("KelvaneDataError", &kelvane_data_error_class) &&
            add_exception("PanicException", &panic_exception_class) &&
            add_attribute(module, "PANIC_CODE", panic_code.get()) &&
            add_class(module, ClassId::balanced_network) && add_function(module, parse_display_definition());
  // Every id from this one up to the count is published, so a class appended to the enum needs no
  // edit here as long as the ids stay contiguous.
  for (std::size_t index = static_cast<std::size_t>(ClassId::multiconductor_network); ok && index < k_class_count;
       ++index) {
    ok = add_class(module, static_cast<ClassId>(index));
  }
  ok = ok && add_function(module, versions_json_definition()) &&
       add_function(module, classify_json_text_definition()) && add_function(module, json_classes_definition()) &&
       add_function(module, resolve_format_definition()) && add_function(module, parse_geo_definition()) &&
       add_attribute(module, "_has_gridfm", Py_True);
  if (!ok) return {};
  return new_none();
}

// The slot must answer 0 for success; the empty optional marks a failure whose Python error is
// already pending.
int execute_module(PyObject* module) noexcept {
  return run_number_entry<int>([&]() -> std::optional<int> {
    if (!execute(module)) return std::nullopt;
    return 0;
  });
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

// Returns the definition, not a finished module, so no attribute exists until the exec slot has
// run.
extern "C" PyMODINIT_FUNC PyInit__kelvane() { return PyModuleDef_Init(&kelvane::py::module_definition); }
