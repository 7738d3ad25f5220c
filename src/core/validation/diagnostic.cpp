// Diagnostic builders: message folding, spans, related ids, details and targets.
#include "core/validation/diagnostic.h"

#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "core/validation/message_fold.h"
#include "core/validation/text.h"

namespace kelvane::core {
namespace {

// Its three bytes count towards the bound when a folded message is cut.
constexpr std::string_view k_ellipsis = "\xE2\x80\xA6";

bool is_valid_target(std::string_view target) noexcept {
  return !target.empty() && target.size() <= k_max_target_bytes &&
         target.find('\0') == std::string_view::npos;
}

// The position of the first carriage return or line feed at or after `start`, or npos.
std::size_t line_break_at(std::string_view text, std::size_t start) noexcept {
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') return i;
  }
  return std::string_view::npos;
}

// The shared refusal for spans, related records and detail keys; `noun` must be plural to fit the
// sentence.
Error too_many(std::string_view noun, std::size_t limit) {
  return new_error(k_request_record_too_large,
                   str_cat("a diagnostic carries more than ", limit, " ", noun));
}

}  // namespace

std::string flatten_message_text(std::string message) {
  return flatten_message_text_within(std::move(message), k_max_message_bytes);
}

// Joins the trimmed, nonempty lines of a message with single spaces, then cuts the result to the
// bound. "a \r\n b" splits into "a", an empty piece between the two break characters, and "b", and
// gives "a b".
std::string flatten_message_text_within(std::string message, std::size_t bound) {
  const std::string_view view{message};
  // Most messages are one line: two vectorised scans tell so in a few dozen instructions.
  const bool single_line = std::memchr(view.data(), '\n', view.size()) == nullptr &&
                           std::memchr(view.data(), '\r', view.size()) == nullptr;
  // Returns the string untouched, without a second allocation, when folding would change nothing.
  // All three conditions are needed: a message with outer white space or over the bound must still
  // take the slow path.
  if (single_line && view.size() <= bound &&
      trim_white_space(view).size() == view.size()) {
    return message;
  }
  std::string folded;
  folded.reserve(view.size());
  std::size_t start = 0;
  // The last piece sets `start` to size + 1, which ends the loop; a text ending in a break merely
  // yields one more empty piece, which is skipped.
  while (start <= view.size()) {
    std::size_t end = line_break_at(view, start);
    if (end == std::string_view::npos) end = view.size();
    const std::string_view piece = trim_white_space(view.substr(start, end - start));
    if (!piece.empty()) {
      if (!folded.empty()) folded += ' ';
      folded += piece;
    }
    start = end + 1;
  }
  // Measured after folding, since trimming and joining may already have brought a long message
  // under the bound.
  if (folded.size() > bound) {
    // Leaves room for the ellipsis without splitting a character: a bound of 10 keeps at most 7
    // bytes of text. The test for a small bound keeps the unsigned subtraction from wrapping.
    folded.resize(utf8_floor_boundary(folded, bound < k_ellipsis.size() ? 0 : bound - k_ellipsis.size()));
    folded += k_ellipsis;
  }
  return folded;
}

// Folds the message here, so callers may pass text with line breaks. The initialisers are
// positional and must follow the field order of `Diagnostic`; id, target, spans, related records,
// details and suggested action start empty.
Diagnostic new_diagnostic(const DiagnosticInfo& entry, std::string message) {
  return Diagnostic{DiagnosticIdentity::registered(entry), std::nullopt, entry.severity,
                    flatten_message_text(std::move(message)), std::nullopt, {}, {}, {}, std::nullopt};
}

// Only the order of the ends is checked: 5..5 is accepted as an empty span, 5..4 is refused.
// Nothing here compares the offsets with the length of the source.
Result<SourceSpan> new_source_span(SourceId source, std::uint64_t byte_start, std::uint64_t byte_end) {
  if (byte_end < byte_start) {
    return new_error(k_request_record_invalid_span,
                     str_cat("source span ", byte_start, "..", byte_end, " is reversed"));
  }
  return SourceSpan{std::move(source), byte_start, byte_end};
}

// The limit is tested before the append, so a refused span leaves the diagnostic as it was.
Result<void> push_diagnostic_span(Diagnostic& diagnostic, SourceSpan span) {
  if (diagnostic.spans.size() >= k_max_diagnostic_spans) {
    return too_many("source spans", k_max_diagnostic_spans);
  }
  diagnostic.spans.push_back(std::move(span));
  return {};
}

// Takes the diagnostic by value, so a refusal returns the error alone. A caller that must keep its
// diagnostic then uses `push_diagnostic_span` on it instead.
Result<Diagnostic> with_diagnostic_span(Diagnostic diagnostic, SourceSpan span) {
  KEL_TRY(push_diagnostic_span(diagnostic, std::move(span)));
  return diagnostic;
}

// Ids are appended in call order and duplicates are kept, each counting towards the limit.
Result<Diagnostic> add_related_diagnostic(Diagnostic diagnostic, DiagnosticId related) {
  if (diagnostic.related.size() >= k_max_related_diagnostics) {
    return too_many("related records", k_max_related_diagnostics);
  }
  diagnostic.related.push_back(std::move(related));
  return diagnostic;
}

// Checks the number of keys first, then each key; the first bad key decides the error. Values are
// not examined.
Result<void> check_diagnostic_details(const DiagnosticDetails& details) {
  if (details.size() > k_max_detail_keys) return too_many("detail keys", k_max_detail_keys);
  for (const auto& [key, value] : details) {
    if (!is_bounded_identifier(key)) {
      return new_error(k_request_record_invalid_identifier,
                       str_cat("diagnostic detail key `", display_cut(key),
                               "` is empty, contains NUL, or exceeds its bound"));
    }
  }
  return {};
}

// Replaces the whole set instead of merging, and only once the new one has passed the check.
Result<Diagnostic> set_diagnostic_details(Diagnostic diagnostic, DiagnosticDetails details) {
  KEL_TRY(check_diagnostic_details(details));
  diagnostic.details = std::move(details);
  return diagnostic;
}

Result<void> insert_diagnostic_detail(Diagnostic& diagnostic, std::string key, DetailValue value) {
  if (!is_bounded_identifier(key)) {
    return new_error(k_request_record_invalid_identifier,
                     "a diagnostic detail key must be nonempty and bounded");
  }
  // Looked up before the limit test, so a diagnostic already holding the maximum number of keys
  // can still have an existing value overwritten.
  auto found = diagnostic.details.find(key);
  if (found != diagnostic.details.end()) {
    found->second = std::move(value);
    return {};
  }
  if (diagnostic.details.size() >= k_max_detail_keys) return too_many("detail keys", k_max_detail_keys);
  diagnostic.details.emplace(std::move(key), std::move(value));
  return {};
}

// Overwrites an earlier target; the empty, oversized or NUL-holding ones are refused.
Result<Diagnostic> new_diagnostic_target(Diagnostic diagnostic, std::string target) {
  if (!is_valid_target(target)) {
    return new_error(k_request_record_invalid_identifier,
                     "a diagnostic target must be a nonempty bounded locator");
  }
  diagnostic.target = std::move(target);
  return diagnostic;
}

// Adds a location only where a finding has none, and never fails: without a locator, with a span
// already present, or when the source id or span is refused, the finding comes back unchanged.
Diagnostic attach_finding_span(Diagnostic finding, const std::optional<FindingLocator>& locator) {
  if (!locator || !finding.spans.empty()) return finding;
  // Locator offsets count from `base_offset`, so 5..9 with a base of 100 becomes 105..109 in the
  // source.
  const std::uint64_t start = locator->byte_start + locator->base_offset;
  const std::uint64_t end = locator->byte_end + locator->base_offset;
  auto source = new_source_id(locator->source);
  if (!source.ok()) return finding;
  auto span = new_source_span(std::move(source).value(), start, end);
  if (!span.ok()) return finding;
  finding.spans.push_back(std::move(span).value());
  return finding;
}

std::vector<std::string> diagnostic_lines(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> lines;
  lines.reserve(diagnostics.size());
  for (const Diagnostic& diagnostic : diagnostics) {
    lines.push_back(str_cat(diagnostic.code(), ": ", diagnostic.message));
  }
  return lines;
}

// The decimal digits are themselves the JSON number, hence no quotes; holding text keeps every
// digit of a 64-bit value.
DetailValue DetailValue::unsigned_integer(std::uint64_t value) { return DetailValue{str_cat(value)}; }
DetailValue DetailValue::signed_integer(std::int64_t value) { return DetailValue{str_cat(value)}; }

// Builds a quoted JSON string. Quotes, backslashes and control characters are escaped, while bytes
// from 0x80 pass through as they are, so the result is UTF-8 only if the input was.
DetailValue DetailValue::string(std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string json;
  json.reserve(text.size() + 2);
  json += '"';
  for (char c : text) {
    switch (c) {
      case '"': json += "\\\""; break;
      case '\\': json += "\\\\"; break;
      case '\b': json += "\\b"; break;
      case '\t': json += "\\t"; break;
      case '\n': json += "\\n"; break;
      case '\f': json += "\\f"; break;
      case '\r': json += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          json += "\\u00";
          json += k_hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
          json += k_hex[static_cast<unsigned char>(c) & 0xF];
        } else {
          json += c;
        }
    }
  }
  json += '"';
  return DetailValue{std::move(json)};
}

// --- Debug forms ---

namespace {

// Adds the quotes without escaping what is inside, so the debug forms are for reading and cannot
// be parsed back reliably.
std::string quoted(std::string_view text) { return str_cat("\"", text, "\""); }

std::string optional_text(const std::optional<std::string>& text) {
  return text ? str_cat("Some(", quoted(*text), ")") : std::string{"None"};
}

}  // namespace

std::string debug_string(const CodeStatus& status) {
  if (status.is_active()) return "Active";
  return str_cat("Retired { since: ", quoted(status.since), " }");
}

std::string debug_string(const DiagnosticInfo& entry) {
  return str_cat("DiagnosticInfo { code: ", quoted(entry.code), ", severity: ",
                 severity_text(entry.severity), ", category: ",
                 entry.category ? str_cat("Some(", category_name(*entry.category), ")") : "None",
                 ", summary: ", quoted(entry.summary), ", status: ", debug_string(entry.status), " }");
}

std::string debug_string(const SourceSpan& span) {
  return str_cat("SourceSpan { source: ", debug_string(span.source()), ", byte_start: ",
                 span.byte_start(), ", byte_end: ", span.byte_end(), " }");
}

// Prints the fields in a fixed order. A diagnostic without a registry entry shows as External
// under its own code.
std::string debug_string(const Diagnostic& diagnostic) {
  std::string out = "Diagnostic { identity: ";
  if (const DiagnosticInfo* entry = diagnostic.info()) {
    out += str_cat("Registered(", quoted(entry->code), ")");
  } else {
    out += str_cat("External(", quoted(diagnostic.code()), ")");
  }
  out += str_cat(", id: ", diagnostic.id ? str_cat("Some(", debug_string(*diagnostic.id), ")") : "None");
  out += str_cat(", severity: ", severity_text(diagnostic.severity), ", message: ",
                 quoted(diagnostic.message), ", target: ", optional_text(diagnostic.target), ", spans: [");
  for (std::size_t i = 0; i < diagnostic.spans.size(); ++i) {
    out += str_cat(i ? ", " : "", debug_string(diagnostic.spans[i]));
  }
  out += "], related: [";
  for (std::size_t i = 0; i < diagnostic.related.size(); ++i) {
    out += str_cat(i ? ", " : "", debug_string(diagnostic.related[i]));
  }
  out += "], details: {";
  bool first = true;
  for (const auto& [key, value] : diagnostic.details) {
    // The value is already JSON text, so a string brings its own quotes and only the key is quoted
    // here.
    out += str_cat(first ? "" : ", ", quoted(key), ": ", value.json_text());
    first = false;
  }
  out += str_cat("}, suggested_action: ", optional_text(diagnostic.suggested_action), " }");
  return out;
}

}  // namespace kelvane::core
