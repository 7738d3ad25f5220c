// `_KelModule`: the handle that holds one module for Python code.
#include "py/kel_module.h"

#include "py/class_families.h"
#include "py/classes.h"

namespace kelvane::py {
namespace {

PyType_Slot kel_module_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refusing_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance<KelModuleHandle>)},
    {0, nullptr},
};
PyType_Spec kel_module_spec = class_spec_for<KelModuleHandle>("kelvane._kelvane._KelModule", kel_module_slots);

}  // namespace

PyType_Spec& kel_module_class_spec() { return kel_module_spec; }

}  // namespace kelvane::py
