// The error builders of the problem layer: every failure of an instance builder, operating point,
// solution or update check is one `Error` made here from a registered entry and a message.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/validation/diagnostic.h"

namespace kelvane::prob {

// A diagnostic of the entry with its default severity and the message folded to one bounded line
// (split at CR and LF, pieces trimmed, blank pieces dropped, joined by one space, cut to at most
// 16,384 bytes at a character boundary with "…" appended). Nothing else is set. Never fails.
core::Diagnostic build_diagnostic(const core::DiagnosticInfo& entry, std::string message);
core::Diagnostic build_diagnostic_str(const core::DiagnosticInfo& entry, std::string_view message);

// An error of one diagnostic of the entry with the folded message and severity error; an entry
// without a category gains a second, note-severity REQUEST.DIAGNOSTIC.MISSING_CATEGORY diagnostic
// "{code} declares no error category". Never fails.
core::Error prob_error(const core::DiagnosticInfo& entry, std::string message);
core::Error prob_error_str(const core::DiagnosticInfo& entry, std::string_view message);

}  // namespace kelvane::prob
