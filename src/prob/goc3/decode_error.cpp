// GO Challenge 3 decoding failures and identity construction.
#include "prob/goc3/decode_error.h"

#include "core/error.h"
#include "prob/prob_error.h"

namespace kelvane::prob {

std::string Goc3DecodeError::text() const {
  if (const auto* case_error = std::get_if<tx::CaseError>(&kind_)) return tx::display_case_error(*case_error);
  if (const auto* json_error = std::get_if<core::json::Error>(&kind_)) return json_error->text();
  // With the other two alternatives ruled out above, the variant holds the string, so this `get`
  // finds its type.
  return std::get<std::string>(kind_);
}

Goc3Result<core::ComponentId> goc3_component_id(std::string component_type, std::string local_id) {
  core::Result<core::ComponentId> id = core::new_component_id(std::move(component_type), std::move(local_id));
  // The core error is flattened to its text here, so callers see a message failure and can no
  // longer tell the core error's kind.
  if (!id.ok()) return goc3_message(core::display_error(id.error()));
  return std::move(id).value();
}

core::Diagnostic diagnostic_with_target(const core::DiagnosticInfo& entry, std::string message,
                                        std::optional<std::string_view> target) {
  core::Diagnostic diagnostic = build_diagnostic(entry, std::move(message));
  constexpr std::size_t k_max_target_bytes = 8192;
  // The limit is inclusive: 8,192 bytes are kept and 8,193 are dropped. A dropped target leaves
  // the diagnostic otherwise complete. The kept one is copied, so the view only has to outlive
  // this call.
  if (target && !target->empty() && target->size() <= k_max_target_bytes &&
      target->find('\0') == std::string_view::npos) {
    diagnostic.target = std::string(*target);
  }
  return diagnostic;
}

}  // namespace kelvane::prob
