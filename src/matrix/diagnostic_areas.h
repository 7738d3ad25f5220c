// Every registry area of the matrix package, for the list of all areas.
#pragma once

#include <span>

#include "core/validation/registry.h"

namespace kelvane::matrix {

// "matrix.errors" and "matrix.dc_operators".
std::span<const core::DiagnosticArea> matrix_diagnostic_areas() noexcept;

}  // namespace kelvane::matrix
