// Diagnostics (coded findings), source spans and the builders that keep their limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/validation/diagnostic_info.h"
#include "core/validation/identifiers.h"

namespace kelvane::core {

// Limits of one diagnostic.
inline constexpr std::size_t k_max_message_bytes = 16'384;
inline constexpr std::size_t k_max_diagnostic_spans = 256;
inline constexpr std::size_t k_max_related_diagnostics = 256;
inline constexpr std::size_t k_max_detail_keys = 256;
inline constexpr std::size_t k_max_target_bytes = 8'192;

// --- Registry entries raised by the diagnostic builders ---

inline constexpr DiagnosticInfo k_request_diagnostic_missing_category{
    "REQUEST.DIAGNOSTIC.MISSING_CATEGORY", Severity::Error, ErrorCategory::Request,
    "an error was constructed from a registry entry without an error category",
    CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_record_too_large{
    "REQUEST.RECORD.TOO_LARGE", Severity::Error, ErrorCategory::Request,
    "a stored record exceeds a bound the constructors enforce", CodeStatus::active()};
inline constexpr DiagnosticInfo k_request_record_invalid_span{
    "REQUEST.RECORD.INVALID_SPAN", Severity::Error, ErrorCategory::Request,
    "a source span is reversed or outside its declared source", CodeStatus::active()};

// A half-open byte range [byte_start, byte_end) of an input source; never reversed.
// Made by `new_source_span`.
class SourceSpan {
 public:
  const SourceId& source() const noexcept { return source_; }
  std::uint64_t byte_start() const noexcept { return byte_start_; }
  std::uint64_t byte_end() const noexcept { return byte_end_; }
  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;

 private:
  SourceSpan(SourceId source, std::uint64_t byte_start, std::uint64_t byte_end)
      : source_(std::move(source)), byte_start_(byte_start), byte_end_(byte_end) {}
  friend Result<SourceSpan> new_source_span(SourceId source, std::uint64_t byte_start,
                                            std::uint64_t byte_end);
  SourceId source_;
  std::uint64_t byte_start_;
  std::uint64_t byte_end_;
};

// Which code a diagnostic carries: a registry entry (by reference to the constant), or a code
// that arrived as text and is never matched back to an entry.
class DiagnosticIdentity {
 public:
  static DiagnosticIdentity registered(const DiagnosticInfo& entry) noexcept {
    return DiagnosticIdentity{&entry};
  }
  static DiagnosticIdentity external(DiagnosticCode code) {
    return DiagnosticIdentity{std::move(code)};
  }

  bool is_registered() const noexcept { return std::holds_alternative<const DiagnosticInfo*>(value_); }
  // The entry of a registered identity; nullptr for an external one.
  const DiagnosticInfo* info() const noexcept {
    auto* entry = std::get_if<const DiagnosticInfo*>(&value_);
    return entry ? *entry : nullptr;
  }
  // The entry's code or the external code's text.
  std::string_view code() const noexcept {
    if (auto* entry = std::get_if<const DiagnosticInfo*>(&value_)) return (*entry)->code;
    return std::get<DiagnosticCode>(value_).text();
  }
  friend bool operator==(const DiagnosticIdentity&, const DiagnosticIdentity&) = default;

 private:
  explicit DiagnosticIdentity(const DiagnosticInfo* entry) : value_(entry) {}
  explicit DiagnosticIdentity(DiagnosticCode code) : value_(std::move(code)) {}
  std::variant<const DiagnosticInfo*, DiagnosticCode> value_;
};

// One JSON value of a diagnostic's details, held as its compact JSON text so that this layer
// does not depend on the JSON library. The factories produce valid JSON; `from_json_text`
// trusts its caller to hand in one complete compact JSON value.
class DetailValue {
 public:
  static DetailValue null() { return DetailValue{"null"}; }
  static DetailValue boolean(bool value) { return DetailValue{value ? "true" : "false"}; }
  static DetailValue unsigned_integer(std::uint64_t value);
  static DetailValue signed_integer(std::int64_t value);
  // A JSON string with the house escapes (\" \\ \b \t \n \f \r, other bytes below 0x20 as \u00xx).
  static DetailValue string(std::string_view text);
  static DetailValue from_json_text(std::string json) { return DetailValue{std::move(json)}; }

  const std::string& json_text() const noexcept { return json_; }
  friend bool operator==(const DetailValue&, const DetailValue&) = default;

 private:
  explicit DetailValue(std::string json) : json_(std::move(json)) {}
  std::string json_;
};

// Machine-readable facts of a diagnostic, iterated in ascending byte order of the keys.
using DiagnosticDetails = std::map<std::string, DetailValue, std::less<>>;

// One coded finding. Fields in declared order. A plain record: the builders below keep its
// limits (message folded to one line of at most 16,384 bytes, at most 256 spans, 256 related
// ids and 256 detail keys, target of 1 to 8,192 bytes without NUL).
struct Diagnostic {
  DiagnosticIdentity identity;
  std::optional<DiagnosticId> id;
  Severity severity = Severity::Error;
  std::string message;
  std::optional<std::string> target;
  std::vector<SourceSpan> spans;
  std::vector<DiagnosticId> related;
  DiagnosticDetails details;
  std::optional<std::string> suggested_action;

  std::string_view code() const noexcept { return identity.code(); }
  // The registry entry, or nullptr for an external code.
  const DiagnosticInfo* info() const noexcept { return identity.info(); }
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// Folds a message to one bounded line: split at every CR and LF, trim each piece of Unicode
// white space, drop empty pieces, join with one space; a result over 16,384 bytes is cut to at
// most 16,381 bytes at a character boundary and "…" appended. Never fails.
std::string flatten_message_text(std::string message);

// A diagnostic of the entry with its default severity and the folded message; nothing else set.
Diagnostic new_diagnostic(const DiagnosticInfo& entry, std::string message);

// A span of `source`; REQUEST.RECORD.INVALID_SPAN "source span {start}..{end} is reversed" when
// byte_end < byte_start.
Result<SourceSpan> new_source_span(SourceId source, std::uint64_t byte_start, std::uint64_t byte_end);

// Appends a span in place; at 256 spans fails with REQUEST.RECORD.TOO_LARGE "a diagnostic
// carries more than 256 source spans" and leaves the diagnostic unchanged.
Result<void> push_diagnostic_span(Diagnostic& diagnostic, SourceSpan span);

// By-value forms: on failure the diagnostic is dropped and the error returned.
Result<Diagnostic> with_diagnostic_span(Diagnostic diagnostic, SourceSpan span);
// Appends a related id; 257th: REQUEST.RECORD.TOO_LARGE "... 256 related records".
Result<Diagnostic> add_related_diagnostic(Diagnostic diagnostic, DiagnosticId related);
// Replaces the whole details map after `check_diagnostic_details`.
Result<Diagnostic> set_diagnostic_details(Diagnostic diagnostic, DiagnosticDetails details);
// Replaces the target; REQUEST.RECORD.INVALID_IDENTIFIER "a diagnostic target must be a nonempty
// bounded locator" unless it has 1 to 8,192 bytes and no NUL.
Result<Diagnostic> new_diagnostic_target(Diagnostic diagnostic, std::string target);

// More than 256 keys: REQUEST.RECORD.TOO_LARGE "a diagnostic carries more than 256 detail keys";
// otherwise the first key (ascending) that is empty, over 65,536 bytes or holds NUL:
// REQUEST.RECORD.INVALID_IDENTIFIER "diagnostic detail key `{}` is empty, contains NUL, or
// exceeds its bound" (key shown cut at 160 bytes + "…").
Result<void> check_diagnostic_details(const DiagnosticDetails& details);

// Adds or replaces one detail in place. A key with NUL (or empty / over 65,536 bytes) fails with
// REQUEST.RECORD.INVALID_IDENTIFIER "a diagnostic detail key must be nonempty and bounded"; an
// existing key has its value replaced; a new key beyond 256 fails with REQUEST.RECORD.TOO_LARGE
// "a diagnostic carries more than 256 detail keys". The diagnostic is unchanged on failure.
Result<void> insert_diagnostic_detail(Diagnostic& diagnostic, std::string key, DetailValue value);

// Where a reader's finding lies: offsets within the text the reader worked on, the source id
// text and the offset of that text within the whole source.
struct FindingLocator {
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;
  std::string source;
  std::uint64_t base_offset = 0;
};

// Gives a finding its span (start + base .. end + base) when it has none yet. A reversed span
// or an invalid source id is discarded silently. Never fails.
Diagnostic attach_finding_span(Diagnostic finding, const std::optional<FindingLocator>& locator);

// One line "{code}: {message}" per diagnostic, in order.
std::vector<std::string> diagnostic_lines(const std::vector<Diagnostic>& diagnostics);

// Developer-facing forms: fields in declared order.
std::string debug_string(const DiagnosticInfo& entry);
std::string debug_string(const CodeStatus& status);
std::string debug_string(const SourceSpan& span);
std::string debug_string(const Diagnostic& diagnostic);

}  // namespace kelvane::core

#include "core/error.h"
