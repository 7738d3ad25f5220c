// Readers of GO Challenge 3 members over a held JSON value tree. Numbers keep their JSON kind:
// an integer reader refuses a float such as 2.0, a number reader takes any kind as a float.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "prob/goc3/decode_error.h"

namespace kelvane::prob {

// Member `key` as a float when it is a JSON number, else "missing numeric field `{key}`".
Goc3Result<double> json_number_field(core::json::Value object, std::string_view key);
// Member `key` as a signed 64-bit integer when it is a JSON integer in that range, else "missing
// integer field `{key}`" (also for 2.0 and for integers above the range).
Goc3Result<std::int64_t> json_integer_field(core::json::Value object, std::string_view key);
// Member `initial_status` when it is an object, else "missing object field `initial_status`".
Goc3Result<core::json::Value> read_initial_status(core::json::Value object);
// An array of JSON numbers as floats: "expected an array of numbers" for another kind, "expected a
// number" for an element of another kind.
Goc3Result<std::vector<double>> json_number_array(core::json::Value value);
// Every element of `elements` (an array) through `json_number_array`, in order.
Goc3Result<std::vector<std::vector<double>>> read_number_arrays(core::json::Value elements);
// Member `field` of the object labelled `label` when it has the JSON kind `kind`: "missing required
// `{label}.{field}`" when absent, "required `{label}.{field}` has the wrong JSON type or value" for
// another kind.
Goc3Result<core::json::Value> json_required_field(core::json::Value object, std::string_view label,
                                                  std::string_view field, core::json::ValueKind kind);

// The elements of an on/off array as booleans: only the non-negative JSON integers 0 and 1 pass;
// any other element fails with "{name}[{index}] is not the binary integer 0 or 1".
Goc3Result<std::vector<bool>> read_binary_flags(core::json::Value array, std::string_view name);

// Whether a value is the unsigned JSON integer 0 or 1 (and which).
bool is_binary_integer(core::json::Value value, bool& flag) noexcept;

}  // namespace kelvane::prob
