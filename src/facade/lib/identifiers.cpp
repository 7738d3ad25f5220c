// Validating constructors of the envelope identifiers.
#include "facade/lib/identifiers.h"

#include "core/validation/text.h"


namespace kelvane::facade {

// Checks text before wrapping it in an identifier type, and holds the two helpers that normalise
// names for comparison. The id and producer constructors are private, so these friend functions
// are how outside text becomes a value, and a failed check returns an error before an object
// exists.
core::Result<HistoryId> new_history_id(std::string text) {
  if (!core::is_bounded_identifier(text)) {
    return core::new_error(k_request_record_invalid_identifier, "history ID must be nonempty and bounded");
  }
  text.shrink_to_fit();
  return HistoryId{std::move(text)};
}

core::Result<ScenarioId> new_scenario_id(std::string text) {
  if (!core::is_bounded_identifier(text)) {
    return core::new_error(k_validate_scenario_invalid_id, "a scenario ID must be nonempty and bounded");
  }
  text.shrink_to_fit();
  return ScenarioId{std::move(text)};
}

Producer new_producer() {
  // Takes the core's own identity without a bounds check here, unlike new_producer_from.
  core::ProducerIdentity identity = core::new_producer_identity();
  return Producer{std::move(identity.name), std::move(identity.version)};
}

core::Result<Producer> new_producer_from(std::string name, std::string version) {
  // Either text failing refuses the pair, with one message for both.
  if (!core::is_bounded_identifier(name) || !core::is_bounded_identifier(version)) {
    return core::new_error(k_request_record_invalid_identifier,
                           "producer name and version must be nonempty and bounded");
  }
  return Producer{std::move(name), std::move(version)};
}

core::Result<void> check_extension_key(std::string_view key) {
  if (!is_namespaced_extension_key(key)) {
    return core::new_error(k_request_record_invalid_extension, std::string{k_invalid_extension_key_message});
  }
  return {};
}

std::string strip_token_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Case is kept: "Geo_JSON" becomes "GeoJSON".
    if (c != '-' && c != '_') out += c;
  }
  return out;
}

std::string fold_token(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // For "X_B" the loop adds x, skips the underscore and adds b, giving "xb". Text made only of
    // separators folds to an empty string.
    if (c == '-' || c == '_') continue;
    out += core::ascii_lower(c);
  }
  return out;
}

}  // namespace kelvane::facade
