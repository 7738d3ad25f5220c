// Underlying causes that module-layer code attaches to its errors.
//
// Errors themselves are built with `core::new_error` from a registered entry: one error-severity
// diagnostic with the folded message (plus a note when the entry has no category), no cause.
#pragma once

#include "core/error.h"
#include "core/json/error.h"
#include "tx/collect/case_error.h"

namespace kelvane::facade {

// Each takes the error and the cause, replaces any cause the error held, and gives the error back;
// the diagnostics are untouched. The cause keeps its own display text.

// A JSON serialisation failure (its text, position included).
core::Error attach_json_cause(core::Error error, const core::json::Error& cause);
// A transmission case error (its display text).
core::Error attach_case_error_cause(core::Error error, const tx::CaseError& cause);
// A refused memory reservation.
core::Error attach_reserve_cause(core::Error error, core::ErrorCause cause = core::ErrorCause::allocation_failure());

}  // namespace kelvane::facade
