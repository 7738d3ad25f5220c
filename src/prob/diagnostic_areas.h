// The registry areas of the problem layer's codes.
#pragma once

#include <span>

#include "core/validation/registry.h"

namespace kelvane::prob {

// "prob.operating", "prob.instance", "prob.solution" and "prob.update".
std::span<const core::DiagnosticArea> prob_diagnostic_areas() noexcept;

}  // namespace kelvane::prob
