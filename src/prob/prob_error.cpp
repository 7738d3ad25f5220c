// The problem layer's names for the core's diagnostic and error constructors.
#include "prob/prob_error.h"

#include <utility>

namespace kelvane::prob {

// Each function forwards a registered entry and its message to the core constructor, for a
// diagnostic or for an error. The string_view variants first copy the text into an owned string;
// the others move the string they receive.
core::Diagnostic build_diagnostic(const core::DiagnosticInfo& entry, std::string message) {
  return core::new_diagnostic(entry, std::move(message));
}

core::Diagnostic build_diagnostic_str(const core::DiagnosticInfo& entry, std::string_view message) {
  return core::new_diagnostic(entry, std::string{message});
}

core::Error prob_error(const core::DiagnosticInfo& entry, std::string message) {
  return core::new_error(entry, std::move(message));
}

core::Error prob_error_str(const core::DiagnosticInfo& entry, std::string_view message) {
  return core::new_error(entry, std::string{message});
}

}  // namespace kelvane::prob
