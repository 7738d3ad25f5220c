// `ActivePower`, `ReactivePower`, `ApparentPower`: a number with the unit the caller stated it in.
#pragma once

#include <optional>
#include <string_view>

#include "prob/update/update.h"
#include "py/python.h"

namespace kelvane::py {

// The quantity held by an object of the quantity's class (subclasses accepted); any other object
// (plain numbers, None, another quantity class) is refused with the downcast TypeError naming the
// class, with the note naming the parameter. The Python object is not kept.
std::optional<prob::ActivePower> active_power_argument(PyObject* value, std::string_view name);
std::optional<prob::ReactivePower> reactive_power_argument(PyObject* value, std::string_view name);
std::optional<prob::ApparentPower> apparent_power_argument(PyObject* value, std::string_view name);

}  // namespace kelvane::py
