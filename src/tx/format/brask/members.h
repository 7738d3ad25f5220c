// Member and value readers of the Brask JSON reader, over a parsed value tree: the Brask number,
// integer and flag forms, absent and null members, aliases and the tests for data the balanced
// network has no place for. Internal to the Brask reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "tx/collect/case_error.h"

namespace kelvane::tx::brask {

using core::json::Value;

// The refusal of a Brask read: `FormatRead` "Brask JSON" with the message.
CaseError read_error(std::string message);

// The member of that name, the last one when the object repeats it; none for a non-object.
std::optional<Value> member(Value object, std::string_view name) noexcept;
// The member, or none when it is absent or null.
std::optional<Value> present_member(Value object, std::string_view name) noexcept;

// A finite double from a JSON number, or a string holding a whole decimal number. Refusals name
// `name`: "`{}` string is not a f64", "`{}` string is not a finite f64", "`{}` uses Brask tagged
// non-finite float values, which kelvane does not support", "`{}` is not a number".
CaseResult<double> read_number(Value value, std::string_view name);
// An unsigned integer below 2^63 (integers, whole numbers such as 5.0, digit strings with an
// optional leading "+").
CaseResult<std::uint64_t> read_integer(Value value, std::string_view name);

// `obj.name`: absent or null gives `fallback`.
CaseResult<double> number_member(Value object, std::string_view name, double fallback);
// The first name, or the alias when the first is absent; null or both absent gives `fallback`.
CaseResult<double> aliased_number(Value object, std::string_view name, std::string_view alias, double fallback);
// Required integer: "missing integer `{}`" when absent, "`{}` is not an integer" when null.
CaseResult<std::uint64_t> integer_member(Value object, std::string_view name);
// Absent or null gives 1.
CaseResult<std::uint64_t> integer_or_one(Value object, std::string_view name);
// Absent or null gives none.
CaseResult<std::optional<std::uint64_t>> optional_integer(Value object, std::string_view name);
// Absent or null gives true; "`{}` is not a bool" for anything that is not a flag.
CaseResult<bool> flag_member(Value object, std::string_view name);
// "missing object `{}`" when absent, "{} is not a JSON object" when of another kind.
CaseResult<Value> object_member(Value object, std::string_view name);
// An array (its handle), or none for an optional member absent or null. Required: "missing array
// `{}`" when absent; "`{}` must be an array" for any other kind (null included when required).
CaseResult<std::optional<Value>> array_member(Value object, std::string_view name, bool required);
// The string, or none for any other form.
std::optional<std::string_view> string_member(Value object, std::string_view name) noexcept;

// Truthy: true, a non-zero number, or a non-empty string, array or object.
bool carries_data(Value value) noexcept;
bool member_has_data(Value object, std::string_view name) noexcept;
// Whether the member reads as a number that differs from `no_data` by more than 1e-12 (a member
// that does not read counts as none).
bool number_differs(Value object, std::string_view name, double no_data);
// Whether the member is true or a non-zero number.
bool true_or_nonzero(Value object, std::string_view name) noexcept;
// Whether the member is a string other than `s`.
bool string_differs(Value object, std::string_view name, std::string_view s) noexcept;

}  // namespace kelvane::tx::brask
