// Registry entries of diagnostic codes: severity, error category, status and the constant entry itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::core {

// How serious a finding is, ordered Note < Remark < Warning < Error.
enum class Severity : std::uint8_t { Note = 0, Remark = 1, Warning = 2, Error = 3 };

// The class of failure an error-capable code describes.
enum class ErrorCategory : std::uint8_t { Io = 0, Request = 1, Parse = 2, Data = 3, Output = 4 };

// Text form used wherever a severity is stored or shown: "note", "remark", "warning", "error".
std::string_view severity_text(Severity severity) noexcept;

// Reads the text form back; anything but the four lower-case words gives nothing.
std::optional<Severity> parse_severity(std::string_view text) noexcept;

// Name of a category as the debug forms show it: "Io", "Request", "Parse", "Data", "Output".
std::string_view category_name(ErrorCategory category) noexcept;

// Whether a code is in use, or retired (with the release that retired it).
struct CodeStatus {
  enum class Kind : std::uint8_t { Active, Retired };

  Kind kind = Kind::Active;
  std::string_view since;  // the retiring release; empty while active

  static constexpr CodeStatus active() noexcept { return CodeStatus{}; }
  static constexpr CodeStatus retired(std::string_view release) noexcept {
    return CodeStatus{Kind::Retired, release};
  }
  constexpr bool is_active() const noexcept { return kind == Kind::Active; }
  friend constexpr bool operator==(const CodeStatus&, const CodeStatus&) = default;
};

// One registry entry. Entries are constants with static storage duration, declared next to the
// code that raises them (`inline constexpr DiagnosticInfo k_read_io_open{...};`); a diagnostic
// refers to its entry by address. Codes follow the stable code grammar (identifiers.h).
struct DiagnosticInfo {
  std::string_view code;
  Severity severity = Severity::Error;
  std::optional<ErrorCategory> category;  // absent on most finding-only entries
  std::string_view summary;               // one line, lower-case start, no final period
  CodeStatus status;
};

// Entries compare by content; two declarations of one code must compare equal.
constexpr bool same_entry(const DiagnosticInfo& a, const DiagnosticInfo& b) noexcept {
  return a.code == b.code && a.severity == b.severity && a.category == b.category &&
         a.summary == b.summary && a.status == b.status;
}

}  // namespace kelvane::core
