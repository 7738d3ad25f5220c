// Every registered diagnostic entry of the transmission package, listed area by area.
#pragma once

#include <span>

#include "core/validation/registry.h"

namespace kelvane::tx {

// The areas of the transmission package: case errors, network checks, normalisation, the shared
// format layer and each format. A new format area is added here.
std::span<const core::DiagnosticArea> tx_diagnostic_areas() noexcept;

}  // namespace kelvane::tx
