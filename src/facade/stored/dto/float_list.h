// Stored floats in list position: a list element that is a number or "NaN", "Infinity", "-Infinity".
#pragma once

#include "core/json/error.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace kelvane::facade {

// What the element readers expect, in their messages.
inline constexpr std::string_view k_expect_stored_float_element = "a number or one of \"Infinity\", \"-Infinity\", \"NaN\"";

// One list element from JSON text: a number (integers to the nearest double) or one of the three
// strings (exact); another string fails with "invalid stored float `{text}`"; null, booleans,
// arrays and objects with "invalid type: {found}, expected {k_expect_stored_float_element}" (an
// array or object counts one nesting level first).
core::json::Result<double> visit_stored_float_text(core::json::Reader& reader);
// The same for one element of a held list.
core::json::Result<double> visit_stored_float_buffered(core::json::Value element);

}  // namespace kelvane::facade
