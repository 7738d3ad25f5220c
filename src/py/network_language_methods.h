// The contingency and subsystem language methods of `_BalancedNetwork`: resolution of a contingency
// text, expansion of its automatic entries, and the buses of one named subsystem.
#pragma once

#include "py/object_ref.h"
#include "py/python.h"

namespace kelvane::py {

// Bodies for the class's method table (keyword calling form).
ObjectRef resolve_contingencies(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef expand_contingencies(PyObject* self, PyObject* args, PyObject* kwargs);
ObjectRef select_subsystem_buses(PyObject* self, PyObject* args, PyObject* kwargs);

inline constexpr const char* k_resolve_contingencies_doc =
    "resolve_contingencies($self, text)\n--\n\nRead `text` as a PSS/E contingency description file and bind every "
    "case\nto this network. See `resolve_contingencies` in the Python wrapper for\nthe dict shape.";
inline constexpr const char* k_expand_contingencies_doc =
    "expand_contingencies($self, con_text, sub_text)\n--\n\nExpand the automatic specifications of `con_text` against "
    "this network\nand the subsystems of `sub_text`. Returns the expanded `.con` text and\nthe notes from both readers "
    "followed by the expansion's own notes.";
inline constexpr const char* k_select_subsystem_buses_doc =
    "select_subsystem_buses($self, sub_text, name)\n--\n\nThe bus numbers one named subsystem of `sub_text` selects "
    "over this\nnetwork, in ascending order.";

}  // namespace kelvane::py
