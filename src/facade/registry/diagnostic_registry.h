// The list of every registered diagnostic area of the library, for the registry walk.
#pragma once

#include <span>

#include "core/validation/registry.h"

namespace kelvane::facade {

// Every area of every package below the binding: core, transmission, problem, matrix and facade.
// A package that gains areas adds its list function here.
std::span<const core::DiagnosticArea> all_diagnostic_areas() noexcept;

}  // namespace kelvane::facade
