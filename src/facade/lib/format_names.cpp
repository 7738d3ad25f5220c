// Front-door forms of the format registry and the JSON case classifier.
#include "facade/lib/format_names.h"

namespace kelvane::facade {

std::optional<FormatInfo> resolve_format(std::string_view name) noexcept {
  return tx::lookup_format_info(name);
}

JsonClassText json_class_text(const JsonClassification& classification) noexcept {
  switch (classification.family()) {
    case JsonFamily::transmission:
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
