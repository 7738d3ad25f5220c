// The registry entries the module envelope and the collections declare, by area.
#pragma once

#include <span>

#include "core/validation/registry.h"

namespace kelvane::facade {

// "facade.module" (identifiers, module records, history) and "facade.collect" (time series,
// scenario sets, route findings). Entries shared with the core are listed where they are raised.
std::span<const core::DiagnosticArea> facade_diagnostic_areas() noexcept;

}  // namespace kelvane::facade
