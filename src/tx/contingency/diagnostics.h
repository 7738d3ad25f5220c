// The registry areas of the description languages: the three readers and the expansion.
#pragma once

#include <span>

#include "core/validation/registry.h"

namespace kelvane::tx {

// "tx.contingency.con", "tx.contingency.sub", "tx.contingency.mon", "tx.contingency.expand".
std::span<const core::DiagnosticArea> contingency_diagnostic_areas() noexcept;

}  // namespace kelvane::tx
