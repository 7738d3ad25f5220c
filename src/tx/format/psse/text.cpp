/*
 * Cuts PSS/E case text into lines, splits each line into fields, and turns single fields into
 * numbers, flags, ids and strings. Records hold views, so a record is usable only while the line
 * it was split from stays alive. The numeric field readers share one pattern: an empty field
 * yields a default, other text goes through one finite-number parser, and failures become format
 * errors that quote the text. Further helpers pick section names out of marker lines, recognise
 * system-wide keywords and check the header revision. The quoting and float printing at the end
 * serve the error messages.
 */
#include "tx/format/psse/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fast_float/fast_float.h>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// What a byte is to the record splitter: part of a plain field, or something to look at.
enum PsseByteClass : unsigned char { k_plain = 0, k_white = 1, k_special = 2, k_high = 3 };

// Built at compile time, so the splitter classifies a byte with one table load instead of a chain
// of comparisons. Bytes not assigned below stay 0, which is k_plain.
constexpr std::array<unsigned char, 256> make_byte_classes() {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    // The range 0x09 to 0x0D covers tab, line feed, vertical tab, form feed and carriage return.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      classes[c] = k_white;
    } else if (c == ',' || c == '/' || c == '\'' || c == '"') {
      classes[c] = k_special;
    } else if (c >= 0x80) {
      // A byte of 0x80 or above can't be judged alone: it may start a multi-byte white-space
      // character or be ordinary text, so the splitter decodes it before choosing.
      classes[c] = k_high;
    }
  }
  return classes;
}
constexpr std::array<unsigned char, 256> k_byte_classes = make_byte_classes();

// Indexed by the count of fraction digits, which the parser's 16-digit limit keeps at 16 or below.
// 1e22 is the largest power of ten a double holds exactly.
constexpr double k_psse_exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Length of the well-formed UTF-8 character at `at` when it is a non-ASCII white-space character,
// otherwise 0.
std::size_t unicode_white_space_at(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // Leads below 0xC2 are ASCII, continuation bytes or the starts of overlong two-byte forms, so
  // they get length 0.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || length == 4 || at + length > text.size()) return 0;  // no white space needs 4 bytes
  // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three. For C2 A0
  // this gives 2, and the loop then makes (2 << 6) | 0x20 = 0xA0.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Three bytes that encode a value below 0x800 are overlong. Without this check E0 80 A0 would
  // decode to 0x20 and pass for a space.
  if (length == 3 && value < 0x800) return 0;
  return core::is_unicode_white_space(value) ? length : 0;
}

}  // namespace

CaseError psse_format_error(std::string message) {
  return CaseError::FormatRead{k_psse_label, std::move(message)};
}

// Returns the line at the cursor without its ending and moves the cursor past the newline; the
// offset is that of the line's first byte in the text. Blank lines come back as empty views, while
// a newline at the very end adds no extra line: "a\n" gives just "a".
std::optional<PsseLine> next_line_with_offset(std::string_view text, std::size_t& cursor) noexcept {
  if (cursor >= text.size()) return std::nullopt;
  const std::size_t start = cursor;
  const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
  std::size_t end = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                                     : text.size();
  cursor = found != nullptr ? end + 1 : text.size();
  // Drops one carriage return before the line end; the end > start test keeps an empty line from
  // reading the byte before it.
  if (end > start && text[end - 1] == '\r') --end;
  return PsseLine{text.substr(start, end - start), start};
}

// Fields are separated by white space or commas, and a slash outside quotes ends the record. A
// comma next to white space counts as one separator, so "1 , 2" gives two fields, whereas "1,,2"
// gives "1", "" and "2". A leading comma adds no empty field, but a trailing one does: "1," gives
// "1" and "".
void split_psse_record(std::string_view line, PsseRecord& record) {
  // The caller may pass a record that was used before, so all its state is reset here. Views taken
  // from its earlier contents are no longer valid afterwards.
  record.fields_.clear();
  record.joined_.clear();
  record.open_quote_ = false;
  record.quoted_ = 0;
  const std::size_t size = line.size();
  const char* const data = line.data();
  // Length of the separator at `at` (a comma is not one here), or 0.
  const auto white_at = [&](std::size_t at) -> std::size_t {
    const unsigned char kind = k_byte_classes[static_cast<unsigned char>(data[at])];
    if (kind == k_white) return 1;
    return kind == k_high ? unicode_white_space_at(line, at) : 0;
  };
  bool comma_mark = false;  // the separator that closed the last field was a comma
  std::size_t i = 0;
  while (true) {
    // Between fields: white space is one separator; a comma with nothing pending emits an empty
    // field only after another comma.
    while (i < size) {
      const std::size_t white = white_at(i);
      if (white == 0) break;
      i += white;
    }
    if (i >= size || data[i] == '/') {
      // The last comma promised another field, so one is added, empty, before the record ends.
      if (comma_mark) record.fields_.emplace_back();
      return;
    }
    if (data[i] == ',') {
      if (comma_mark) record.fields_.emplace_back();
      comma_mark = true;
      ++i;
      continue;
    }
    // A field. The common one is a run of plain bytes: a slice of the line that needs no trimming,
    // since every white-space character would have ended it.
    const std::size_t start = i;
    while (i < size) {
      const unsigned char kind = k_byte_classes[static_cast<unsigned char>(data[i])];
      if (kind == k_plain) {
        ++i;
        continue;
      }
      // A high byte that doesn't start a white-space character belongs to the field. Stepping one
      // byte is enough, because continuation bytes are classed high too and decode to length 0.
      if (kind != k_high || unicode_white_space_at(line, i) != 0) break;
      ++i;
    }
    if (i >= size || (data[i] != '\'' && data[i] != '"')) {
      // Stopping at a slash or white space leaves that byte for the outer loop; a comma is
      // consumed here so that comma_mark can record it.
      record.fields_.emplace_back(data + start, i - start);
      if (i < size && data[i] == ',') {
        comma_mark = true;
        ++i;
      } else {
        comma_mark = false;
      }
      continue;
    }
    // A field with quotes: the runs around and between the quotes are joined, then trimmed.
    std::string_view pieces[4];
    std::size_t piece_count = 0;
    std::string joined;
    bool overflowed = false;
    const auto add_piece = [&](std::size_t from, std::size_t to) {
      if (to <= from) return;
      const std::string_view piece{data + from, to - from};
      if (!overflowed && piece_count < 4) {
        pieces[piece_count++] = piece;
        return;
      }
      if (!overflowed) {
        overflowed = true;
        // The pieces held so far go in first to keep the text in order; from then on each new
        // piece is appended directly.
        for (std::size_t k = 0; k < piece_count; ++k) joined.append(pieces[k]);
      }
      joined.append(piece);
    };
    add_piece(start, i);
    // The quote that opened the current quoted run (a run opened by one kind holds the other as
    // text), or 0 outside quotes.
    char quote = 0;
    std::size_t run = i;
    bool closed_by_comma = false;
    while (i < size) {
      const char c = data[i];
      // Inside a run only the same kind of quote closes it; outside, either kind opens one.
      // Commas, slashes and white space inside quotes are therefore text, and AB'C, D'E becomes
      // the single field ABC, DE.
      if (quote != 0 ? c == quote : (c == '\'' || c == '"')) {
        add_piece(run, i);
        quote = quote != 0 ? 0 : c;
        run = ++i;
        continue;
      }
      if (quote != 0) {
        ++i;
        continue;
      }
      if (c == '/') break;
      if (c == ',') {
        closed_by_comma = true;
        break;
      }
      if (white_at(i) != 0) break;
      ++i;
    }
    add_piece(run, i);
    // The line ended inside a quoted run. The text up to the end is still kept as a field, and the
    // flag tells the caller.
    if (quote != 0) record.open_quote_ = true;
    // Bit n marks field n as quoted. It is set before the field is added, while size() still
    // equals its index; fields from 64 on get no bit, since a shift by 64 or more is undefined.
    if (record.fields_.size() < 64) record.quoted_ |= std::uint64_t{1} << record.fields_.size();
    std::string_view text;
    if (overflowed) {
      // A joined field is not contiguous in the line, so the record owns its text and the field
      // views that copy.
      record.joined_.push_back(std::move(joined));
      text = record.joined_.back();
    } else if (piece_count == 1) {
      text = pieces[0];
    } else if (piece_count > 1) {
      std::string all;
      for (std::size_t k = 0; k < piece_count; ++k) all.append(pieces[k]);
      record.joined_.push_back(std::move(all));
      text = record.joined_.back();
    }
    // Trimming also removes white space inside the quotes, so ' A ' becomes A. An empty pair of
    // quotes has no pieces and still adds an empty field.
    record.fields_.push_back(trim_white_space(text));
    if (closed_by_comma) {
      comma_mark = true;
      ++i;
    } else {
      comma_mark = false;
      if (i < size && data[i] != '/') i += white_at(i);
    }
  }
}

PsseRecord split_psse_record(std::string_view line) {
  PsseRecord record;
  split_psse_record(line, record);
  return record;
}

// Writes to value only on success. The whole text must be a number: nothing may follow it, and
// surrounding white space is not skipped.
bool parse_psse_finite(std::string_view text, double& value) noexcept {
  // The decimal syntax of number cells; its words (inf, nan) never give a finite number.
  const char* first = text.data();
  const char* const last = first + text.size();
  bool negative = false;
  // The sign is taken off by hand because fast_float by default rejects a leading plus.
  if (first != last && (*first == '+' || *first == '-')) {
    negative = *first == '-';
    ++first;
  }
  // Requiring a digit or a point here also turns away a second sign, as in "+-1".
  if (first == last || !((*first >= '0' && *first <= '9') || *first == '.')) return false;
  // Short plain decimals (most fields) are an exact integer over an exact power of ten, which one
  // division rounds correctly; anything longer, or with an exponent, goes to the full parser.
  {
    const char* at = first;
    std::uint64_t mantissa = 0;
    int digits = 0;
    int fraction = 0;
    while (at != last && *at >= '0' && *at <= '9' && digits < 16) {
      mantissa = mantissa * 10 + static_cast<unsigned>(*at - '0');
      ++digits;
      ++at;
    }
    if (at != last && *at == '.') {
      ++at;
      while (at != last && *at >= '0' && *at <= '9' && digits < 16) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*at - '0');
        ++digits;
        ++fraction;
        ++at;
      }
    }
    // "12.50" arrives here with mantissa 1250 and fraction 2, giving 1250 / 100 = 12.5. A lone "."
    // has no digits and falls through to the full parser, which rejects it.
    if (at == last && digits > 0) {
      const double magnitude = static_cast<double>(mantissa) / k_psse_exact_powers_of_ten[fraction];
      value = negative ? -magnitude : magnitude;
      return true;
    }
  }
  double parsed = 0.0;
  const auto result = fast_float::from_chars(first, last, parsed);
  // A number too large for a double, such as 1e400, is parsed to infinity, so the finiteness test
  // is what refuses it.
  if (result.ptr != last || !std::isfinite(parsed)) return false;
  value = negative ? -parsed : parsed;
  return true;
}

std::optional<double> psse_finite_number(std::string_view text) noexcept {
  double value = 0.0;
  if (!parse_psse_finite(text, value)) return std::nullopt;
  return value;
}

// Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2. The limits come first because casting
// an out-of-range or NaN double to an integer is undefined.
std::int64_t psse_saturating_int(double value) noexcept {
  if (std::isnan(value)) return 0;
  // This constant is 2^63. The largest int64 has no exact double, so the comparison uses the next
  // value up, with >=.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

CaseError psse_field_error(std::size_t position, std::string_view text) {
  return psse_format_error(core::str_cat("field ", position, " ", psse_quoted(text), " is not a finite number"));
}

CaseError psse_id_range_error(std::string_view label, double value) {
  return psse_format_error(
      core::str_cat("`", label, "` value ", psse_debug_float(value), " is outside the id range 0..2^63"));
}

CaseResult<double> psse_real_field(const PsseRecord& record, std::size_t position, double fallback) {
  const std::string_view text = record.field(position);
  if (text.empty()) return fallback;
  double value = 0.0;
  if (!parse_psse_finite(text, value)) return psse_field_error(position, text);
  return value;
}

CaseResult<std::int64_t> psse_int_field(const PsseRecord& record, std::size_t position, std::int64_t fallback) {
  const std::string_view text = record.field(position);
  if (text.empty()) return fallback;
  double value = 0.0;
  if (!parse_psse_finite(text, value)) return psse_field_error(position, text);
  return psse_saturating_int(value);
}

// An empty field gives 0, and a fraction is cut off: 3.7 becomes 3. The upper bound is exclusive,
// which keeps each accepted id within a signed 64-bit integer as well.
CaseResult<std::uint64_t> psse_id_field(const PsseRecord& record, std::size_t position) {
  const std::string_view text = record.field(position);
  if (text.empty()) return std::uint64_t{0};
  double value = 0.0;
  if (!parse_psse_finite(text, value)) return psse_field_error(position, text);
  if (!(value >= 0.0 && value < 9223372036854775808.0)) {
    return psse_id_range_error(core::str_cat("field ", position), value);
  }
  return static_cast<std::uint64_t>(value);
}

// An empty field counts as true, and so does any nonzero number, negative ones included.
CaseResult<bool> psse_status_field(const PsseRecord& record, std::size_t position) {
  const std::string_view text = record.field(position);
  if (text.empty()) return true;
  double value = 0.0;
  if (!parse_psse_finite(text, value)) return psse_field_error(position, text);
  return value != 0.0;
}

std::string psse_text_field(std::string_view text) { return std::string{trim_white_space(text)}; }

CaseResult<std::uint32_t> parse_psse_revision(std::optional<std::string_view> field) {
  if (!field || field->empty()) return std::uint32_t{33};
  const auto value = parse_number_cell(*field);
  if (value) {
    for (std::uint32_t revision : {32u, 33u, 34u, 35u}) {
      if (*value == static_cast<double>(revision)) return revision;
    }
  }
  return psse_format_error(core::str_cat("header REV ", psse_quoted(*field),
                                         " is not a supported revision; expected integral 32, 33, 34, or 35"));
}

namespace {

// The trimmed text after `marker` up to the next " DATA", or nothing.
std::optional<std::string> name_after(std::string_view upper, std::string_view marker) {
  const std::size_t at = upper.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + marker.size();
  const std::size_t end = upper.find(" DATA", start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string{trim_white_space(upper.substr(start, end - start))};
}

}  // namespace

// Matching ignores ASCII case, and the name comes back in upper case. "0 / END OF BUS DATA, BEGIN
// LOAD DATA" gives LOAD here and BUS from psse_end_section_name. Once "BEGIN " is present, "START
// OF " is not tried, even if no " DATA" follows.
std::optional<std::string> psse_begin_section_name(std::string_view line) {
  const std::string upper = core::ascii_upper(line);
  if (upper.find("BEGIN ") != std::string::npos) return name_after(upper, "BEGIN ");
  return name_after(upper, "START OF ");
}

std::optional<std::string> psse_end_section_name(std::string_view line) {
  return name_after(core::ascii_upper(line), "END OF ");
}

bool is_system_wide_keyword(const PsseRecord& record) noexcept {
  if (record.empty()) return false;
  const std::string_view first = record.field(0);
  char upper[8];
  // The keywords are 4 to 7 characters long; this check also keeps the loop below within the
  // 8-byte buffer.
  if (first.size() < 4 || first.size() > 7) return false;
  for (std::size_t i = 0; i < first.size(); ++i) {
    char c = first[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper[i] = c;
  }
  const std::string_view name{upper, first.size()};
  return name == "GENERAL" || name == "GAUSS" || name == "NEWTON" || name == "ADJUST" || name == "TYSL" ||
         name == "SOLVER" || name == "RATING";
}

// Wraps text in double quotes and escapes quotes, backslashes and control characters so that an
// error message stays on one line. Other bytes, including the rest of UTF-8, pass through
// unchanged.
std::string psse_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          const auto end = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(c), 16).ptr;
          out += "\\u{";
          out.append(hex, end);
          out += '}';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // C1 control characters.
          char hex[8];
          const auto end =
              std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])), 16).ptr;
          out += "\\u{";
          out.append(hex, end);
          out += '}';
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Magnitudes from 1e-4 up to, but not including, 1e16, and zero, are printed in the plain form,
// with ".0" added when there is no point. Others use the shortest scientific form that reads back
// to the same double.
std::string psse_debug_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    std::string text = message_float(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific{buffer, static_cast<std::size_t>(result.ptr - buffer)};
  const std::size_t e = scientific.find('e');
  std::string text{scientific.substr(0, e)};
  int exponent = 0;
  std::string_view digits = scientific.substr(e + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Reading the exponent as an integer drops the padding zero that to_chars writes: "1.5e-05"
  // becomes "1.5e-5". The plus sign had to go first because from_chars doesn't accept one, so
  // "1e+16" becomes "1e16".
  std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  text += 'e';
  text += std::to_string(exponent);
  return text;
}

}  // namespace kelvane::tx
