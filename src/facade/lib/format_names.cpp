// Front-door forms of the format registry and the JSON case classifier.
#include "facade/lib/format_names.h"

#include "core/validation/text.h"

namespace kelvane::facade {

// Turns the registry and classifier results of the tx layer into the forms handed to callers. Name
// lookups pass straight through, accepted tokens are filtered by use and written as a JSON array
// for an error's detail, and a classification becomes a status with optional domain and format.
std::optional<FormatInfo> resolve_format(std::string_view name) noexcept {
  return tx::lookup_format_info(name);
}

core::DetailValue accepted_format_names(FormatUse use) {
  std::string names = "[";
  for (const tx::FormatToken token : tx::all_format_tokens()) {
    const FormatInfo info = tx::format_info(token);
    const bool accepted = use == FormatUse::read ? tx::format_can_be_read(token) : info.can_emit;
    if (!accepted) continue;
    // A size above 1 means an entry already follows the opening bracket. Two accepted tokens a and
    // b give ["a","b"], and with none accepted the text stays a valid empty array.
    if (names.size() > 1) names += ",";
    // Tokens are plain ASCII letters, digits, '-', '@' and '.': nothing to escape.
    names += core::str_cat("\"", info.token, "\"");
  }
  names += "]";
  return core::DetailValue::from_json_text(std::move(names));
}

core::Error with_accepted_format_names(core::Error error, FormatUse use) {
  // An error without diagnostics is returned unchanged, because front() on an empty list is
  // undefined.
  if (!error.diagnostics().empty()) {
    (void)core::insert_diagnostic_detail(error.diagnostics().front(), std::string{k_accepted_names_detail},
                                         accepted_format_names(use));
  }
  return error;
}

JsonClassText json_class_text(const JsonClassification& classification) noexcept {
  switch (classification.family()) {
    case JsonFamily::transmission:
    // Both case families share the status "known", so the family text moves to the domain; the
    // other families put their text in the status itself.
    case JsonFamily::distribution:
      return {"known", tx::json_family_text(classification.family()), classification.format_token()};
    case JsonFamily::module:
    case JsonFamily::ambiguous:
    case JsonFamily::unknown: return {tx::json_family_text(classification.family()), std::nullopt, std::nullopt};
  }
  return {"unknown", std::nullopt, std::nullopt};  // not reached
}

JsonClassText classify_json_text(std::string_view text) {
  return json_class_text(tx::classify_json_text(text));
}

const std::array<std::string_view, 5>& json_classes() noexcept { return tx::json_family_texts(); }

}  // namespace kelvane::facade
