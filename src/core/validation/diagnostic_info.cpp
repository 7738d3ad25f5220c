// Text forms of severities and categories.
#include "core/validation/diagnostic_info.h"

namespace kelvane::core {

// Turns severities and categories into fixed words and reads severity words back. The two severity
// functions must keep the same four words, or a severity written by one would not be read by the
// other.
std::string_view severity_text(Severity severity) noexcept {
  switch (severity) {
    case Severity::Note: return "note";
    case Severity::Remark: return "remark";
    case Severity::Warning: return "warning";
    case Severity::Error: return "error";
  }
  // Reached only by a value outside the enumerators, such as a cast 7, which then reads as the
  // gravest severity.
  return "error";
}

std::optional<Severity> parse_severity(std::string_view text) noexcept {
  if (text == "note") return Severity::Note;
  if (text == "remark") return Severity::Remark;
  if (text == "warning") return Severity::Warning;
  if (text == "error") return Severity::Error;
  return std::nullopt;
}

std::string_view category_name(ErrorCategory category) noexcept {
  switch (category) {
    case ErrorCategory::Io: return "Io";
    case ErrorCategory::Request: return "Request";
    case ErrorCategory::Parse: return "Parse";
    case ErrorCategory::Data: return "Data";
    case ErrorCategory::Output: return "Output";
  }
  return "Data";
}

}  // namespace kelvane::core
