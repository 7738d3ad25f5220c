// The library's front for format names and JSON case classification, in the form the Python
// module functions `resolve_format`, `classify_json_text` and `json_classes` return.
//
// The registry and the classifier themselves live with the transmission formats
// (tx/format/mod/format_registry.h, tx/format/mod/json_case_classifier.h), because transmission
// readers name formats too; this header gives the front door its written-out forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/validation/diagnostic.h"

#include "tx/format/mod/format_registry.h"
#include "tx/format/mod/json_case_classifier.h"

namespace kelvane::facade {

using tx::FormatInfo;
using tx::JsonClassification;
using tx::JsonFamily;

// The registry entry of any format name (token, extension, directory, writable), or none when
// the name is not recognised. Never fails.
std::optional<FormatInfo> resolve_format(std::string_view name) noexcept;

// What a refusal of a format name lists: the canonical tokens a read request may declare, or the
// tokens that have a writer, in registry order, as the JSON array of the detail "accepted_names".
enum class FormatUse : std::uint8_t { read, write };
inline constexpr std::string_view k_accepted_names_detail = "accepted_names";
core::DetailValue accepted_format_names(FormatUse use);
// Adds that detail to the first diagnostic of the error.
core::Error with_accepted_format_names(core::Error error, FormatUse use);

// A classification written out as (status, domain, format): ("known", "transmission" or
// "distribution", the format's token) for a case document, else (the family text, none, none)
// for "module", "ambiguous" and "unknown". All texts are static.
struct JsonClassText {
  std::string_view status;
  std::optional<std::string_view> domain;
  std::optional<std::string_view> format;
  friend bool operator==(const JsonClassText&, const JsonClassText&) = default;
};

JsonClassText json_class_text(const JsonClassification& classification) noexcept;

// Classifies a complete JSON document (valid UTF-8) and writes the result out. Never fails.
JsonClassText classify_json_text(std::string_view text);

// The five family texts: "transmission", "distribution", "module", "ambiguous", "unknown".
const std::array<std::string_view, 5>& json_classes() noexcept;

}  // namespace kelvane::facade
