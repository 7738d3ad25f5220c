// Codes that the matrix package and the problem layer both raise about a network they build a
// problem from; declared once here, below both. The matrix error area registers them.
#pragma once

#include "core/validation/diagnostic_info.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_build_instance_no_generators{
    "BUILD.INSTANCE.NO_GENERATORS", core::Severity::Error, core::ErrorCategory::Data,
    "the case has no generator for the problem to dispatch", core::CodeStatus::active()};

}  // namespace kelvane::tx
