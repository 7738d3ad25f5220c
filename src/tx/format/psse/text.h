// PSS/E .raw text: lines, records and fields, the identification record and the section names.
//
// Everything here works on slices of the case text; a record's fields point into its line except
// the rare field joined around quotes, which the record owns. Failures are `FormatRead` errors
// with the label "PSS/E .raw" (field positions in messages count from 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/collect/case_error.h"

namespace kelvane::tx {

// The format label of every reader and writer failure and of the writer's findings.
inline constexpr std::string_view k_psse_label = "PSS/E .raw";

// A failure of the .raw reader: `FormatRead` with the label "PSS/E .raw".
CaseError psse_format_error(std::string message);

// ---- Lines ----

// One line of the text without its line feed (and without one carriage return before it), and the
// byte offset of its first byte.
struct PsseLine {
  std::string_view text;
  std::size_t offset = 0;
};

// The next line at `cursor`, which moves past the line feed; nothing at the end of the text. A text
// that ends with a line feed yields no further empty line.
std::optional<PsseLine> next_line_with_offset(std::string_view text, std::size_t& cursor) noexcept;

// ---- Records ----

// The fields of one record line. Reuse one record for many lines: its storage is kept.
class PsseRecord {
 public:
  std::size_t size() const noexcept { return fields_.size(); }
  bool empty() const noexcept { return fields_.empty(); }
  // The field at `position`, or the empty text beyond the last field.
  std::string_view field(std::size_t position) const noexcept {
    return position < fields_.size() ? fields_[position] : std::string_view{};
  }
  // Whether the field at `position` is present and not empty.
  bool stated(std::size_t position) const noexcept { return !field(position).empty(); }
  // Whether a quote was left open: its field ran to the end of the line.
  bool open_quote() const noexcept { return open_quote_; }
  // Whether the field at `position` (of the first 64) held a quote: it was written as text.
  bool quoted(std::size_t position) const noexcept { return position < 64 && ((quoted_ >> position) & 1u) != 0; }

 private:
  friend void split_psse_record(std::string_view line, PsseRecord& record);
  std::vector<std::string_view> fields_;
  std::deque<std::string> joined_;  // fields joined around quotes (stable addresses)
  std::uint64_t quoted_ = 0;        // bit k: field k held a quote
  bool open_quote_ = false;
};

// Splits one record line into `record` (its former fields are dropped): the comment after the
// first '/' outside quotes is cut; commas and white space outside quotes separate fields; quotes
// are dropped and the text around them joined; each field is trimmed. A quoted run opens at a
// single or a double quote and closes at the next quote of the same kind, so each kind is text
// inside a run of the other ('a"b' reads as a"b, "B 1" as B 1).
void split_psse_record(std::string_view line, PsseRecord& record);
PsseRecord split_psse_record(std::string_view line);

// ---- Field readers ----

// The real at `position`, `fallback` when not stated; a stated field that is not a finite number
// fails with "field {} {} is not a finite number".
CaseResult<double> psse_real_field(const PsseRecord& record, std::size_t position, double fallback);
// As a real, truncated toward zero and saturated to the signed 64-bit range.
CaseResult<std::int64_t> psse_int_field(const PsseRecord& record, std::size_t position, std::int64_t fallback);
// An identifier 0 <= v < 2^63 (fraction truncated), 0 when not stated; outside that range:
// "`{label}` value {} is outside the id range 0..2^63" with the label "field {position}".
CaseResult<std::uint64_t> psse_id_field(const PsseRecord& record, std::size_t position);
// In service unless the field is a finite 0; not stated gives in service.
CaseResult<bool> psse_status_field(const PsseRecord& record, std::size_t position);
// An owned copy of the text trimmed of white space.
std::string psse_text_field(std::string_view text);

// The failure "field {} {} is not a finite number" for the field at `position`.
CaseError psse_field_error(std::size_t position, std::string_view text);
// The failure "`{label}` value {} is outside the id range 0..2^63".
CaseError psse_id_range_error(std::string_view label, double value);
// A number field as a finite real, or nothing.
std::optional<double> psse_finite_number(std::string_view text) noexcept;
// The same, as a flag and an out value (the form the field readers use).
bool parse_psse_finite(std::string_view text, double& value) noexcept;
// A finite real truncated toward zero and saturated to the signed 64-bit range.
std::int64_t psse_saturating_int(double value) noexcept;

// ---- Identification record and sections ----

// The revision of a REV field: absent or empty gives 33; a number equal to 32, 33, 34 or 35 gives
// it; anything else fails with "header REV {} is not a supported revision; expected integral 32,
// 33, 34, or 35".
CaseResult<std::uint32_t> parse_psse_revision(std::optional<std::string_view> field);

// The upper-case section name a terminator line begins ("0 / END OF BUS DATA, BEGIN LOAD DATA"
// gives "LOAD"), or nothing: the text after the first "BEGIN " (else "START OF ") up to the
// following " DATA", trimmed.
std::optional<std::string> psse_begin_section_name(std::string_view line);
// The name after the first "END OF " up to the next " DATA", trimmed; nothing without both.
std::optional<std::string> psse_end_section_name(std::string_view line);

// Whether the record's first field names a SYSTEM-WIDE record (GENERAL, GAUSS, NEWTON, ADJUST,
// TYSL, SOLVER, RATING; ASCII case ignored).
bool is_system_wide_keyword(const PsseRecord& record) noexcept;

// ---- Load components ----

// A load record's YQ is the reactive part of a constant admittance, signed as a shunt's
// susceptance: negative for an inductive load, positive for a capacitive one. The reactive power
// the part draws at 1 pu (the sign of QL and IQ, and of the typed load) is its negation, and YQ is
// the negation of that power again; a zero stays 0.0 either way.
constexpr double psse_drawn_q_of_yq(double yq) noexcept { return yq == 0.0 ? 0.0 : -yq; }
constexpr double psse_yq_of_drawn_q(double q) noexcept { return q == 0.0 ? 0.0 : -q; }

// ---- Message forms ----

// A text in its quoted message form: between double quotes, with a backslash before a double
// quote or a backslash, \t \r \n \0 for those characters and \u{..} for other control characters.
std::string psse_quoted(std::string_view text);
// A float in its debug form: shortest round-trip digits with at least one fractional digit,
// exponent notation below 1e-4 and from 1e16 in magnitude (-1 prints -1.0, 1e20 prints 1e20);
// NaN, inf, -inf.
std::string psse_debug_float(double value);

}  // namespace kelvane::tx
