// Causes of module-layer errors.
#include "facade/lib/errors.h"

#include <utility>

namespace kelvane::facade {

// Moves the caller's error into core::attach_error_cause together with one cause. The JSON and
// case-error forms first render their cause to text, while the reserve form forwards a ready-made
// ErrorCause.
core::Error attach_json_cause(core::Error error, const core::json::Error& cause) {
  return core::attach_error_cause(std::move(error), core::ErrorCause{cause.text(), 0});
}

core::Error attach_case_error_cause(core::Error error, const tx::CaseError& cause) {
  return core::attach_error_cause(std::move(error), core::ErrorCause{tx::display_case_error(cause), 0});
}

core::Error attach_reserve_cause(core::Error error, core::ErrorCause cause) {
  return core::attach_error_cause(std::move(error), std::move(cause));
}

}  // namespace kelvane::facade
