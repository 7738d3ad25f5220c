// The six module functions: their method table entries (behaviour in module_functions.cpp).
#pragma once

#include "py/python.h"

namespace kelvane::py {

// Static method-table entries, bound to the module object by the execution step.
PyMethodDef& parse_display_definition();
PyMethodDef& versions_json_definition();
PyMethodDef& classify_json_text_definition();
PyMethodDef& json_classes_definition();
PyMethodDef& resolve_format_definition();
PyMethodDef& parse_geo_definition();

}  // namespace kelvane::py
