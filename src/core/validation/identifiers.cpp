// Validating constructors of the identifier types.
#include "core/validation/identifiers.h"

#include <algorithm>

#include "core/error.h"
#include "core/validation/text.h"

namespace kelvane::core {
namespace {

bool is_code_byte(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string debug_tuple(std::string_view type_name, std::string_view text) {
  return str_cat(type_name, "(\"", text, "\")");
}

}  // namespace

bool is_stable_diagnostic_code(std::string_view text) noexcept {
  if (text.empty() || !(text.front() >= 'A' && text.front() <= 'Z')) return false;
  std::size_t segments = 1;
  bool segment_empty = false;  // the first segment starts with a letter, so it is not empty
  for (char c : text) {
    if (c == '.') {
      if (segment_empty) return false;
      ++segments;
      segment_empty = true;
    } else if (is_code_byte(c)) {
      segment_empty = false;
    } else {
      return false;
    }
  }
  return !segment_empty && segments >= 3;
}

bool is_valid_format_id(std::string_view text) noexcept {
  if (text.empty() || text.size() > k_max_format_id_bytes) return false;
  if (!(text.front() >= 'a' && text.front() <= 'z') || text.back() == '-') return false;
  char previous = '\0';
  for (char c : text) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '-') return false;
    if (c == '-' && previous == '-') return false;
    previous = c;
  }
  return true;
}

bool is_bounded_identifier(std::string_view text) noexcept {
  return !text.empty() && text.size() <= k_max_identifier_bytes &&
         text.find('\0') == std::string_view::npos;
}

Result<DiagnosticCode> new_diagnostic_code(std::string text) {
  if (!is_stable_diagnostic_code(text) || text.size() > k_max_diagnostic_code_bytes) {
    return new_error(k_request_diagnostic_invalid_code,
                     str_cat("invalid diagnostic code `", display_cut(text), "`"));
  }
  return DiagnosticCode{std::move(text)};
}

Result<DiagnosticId> new_diagnostic_id(std::string text) {
  if (!is_bounded_identifier(text)) {
    return new_error(k_request_record_invalid_identifier, "diagnostic ID must be nonempty and bounded");
  }
  return DiagnosticId{std::move(text)};
}

Result<SourceId> new_source_id(std::string text) {
  if (!is_bounded_identifier(text)) {
    return new_error(k_request_record_invalid_identifier, "source ID must be nonempty and bounded");
  }
  return SourceId{std::move(text)};
}

Result<FormatId> new_format_id(std::string text) {
  if (!is_valid_format_id(text)) {
    return new_error(k_request_format_invalid_id,
                     "a format ID must be bounded lower case ASCII segments separated by single hyphens");
  }
  return FormatId{std::move(text)};
}

Result<ComponentId> new_component_id(std::string component_type, std::string local_id) {
  if (!is_bounded_identifier(component_type) || !is_bounded_identifier(local_id)) {
    return new_error(k_validate_component_invalid_id,
                     "a component type and local identity must both be nonempty and bounded");
  }
  return ComponentId{std::move(component_type), std::move(local_id)};
}

std::string ComponentId::to_string() const { return str_cat(component_type_, "/", local_id_); }

std::string debug_string(const DiagnosticCode& code) { return debug_tuple("DiagnosticCode", code.text()); }
std::string debug_string(const DiagnosticId& id) { return debug_tuple("DiagnosticId", id.text()); }
std::string debug_string(const SourceId& id) { return debug_tuple("SourceId", id.text()); }
std::string debug_string(const FormatId& id) { return debug_tuple("FormatId", id.text()); }
std::string debug_string(const ComponentId& id) {
  return str_cat("ComponentId { component_type: \"", id.component_type(), "\", local_id: \"",
                 id.local_id(), "\" }");
}

}  // namespace kelvane::core
