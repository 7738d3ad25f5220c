#include "tx/format/psse/text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/validation/text.h"
#include "tx/collect/number_text.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// The White_Space characters outside ASCII, by code point.
bool is_unicode_white_space(char32_t c) noexcept {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_ascii_white_space(unsigned char c) noexcept { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Length of the well-formed UTF-8 character at `at` when it is a non-ASCII white-space character,
// otherwise 0.
std::size_t unicode_white_space_at(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || length == 4 || at + length > text.size()) return 0;  // no white space needs 4 bytes
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (length == 3 && value < 0x800) return 0;
  return is_unicode_white_space(value) ? length : 0;
}

}  // namespace

CaseError psse_format_error(std::string message) {
  return CaseError::FormatRead{k_psse_label, std::move(message)};
}

std::optional<PsseLine> next_line_with_offset(std::string_view text, std::size_t& cursor) noexcept {
  if (cursor >= text.size()) return std::nullopt;
  const std::size_t start = cursor;
  const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
  std::size_t end = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                                     : text.size();
  cursor = found != nullptr ? end + 1 : text.size();
  if (end > start && text[end - 1] == '\r') --end;
  return PsseLine{text.substr(start, end - start), start};
}

void split_psse_record(std::string_view line, PsseRecord& record) {
  record.fields_.clear();
  record.joined_.clear();
  // Pieces of the pending field: the runs of content between quote characters.
  std::string_view pieces[4];
  std::size_t piece_count = 0;
  std::string overflow;  // joined text once a field has more pieces than `pieces` holds
  bool overflowed = false;
  bool had_quote = false;
  bool comma_mark = false;
  bool quoted = false;
  std::size_t run_start = 0;

  const auto close_run = [&](std::size_t end) {
    if (end > run_start) {
      const std::string_view run = line.substr(run_start, end - run_start);
      if (overflowed) {
        overflow.append(run);
      } else if (piece_count < 4) {
        pieces[piece_count++] = run;
      } else {
        overflowed = true;
        overflow.clear();
        for (std::size_t i = 0; i < piece_count; ++i) overflow.append(pieces[i]);
        overflow.append(run);
      }
    }
  };
  const auto pending_text = [&]() -> std::string_view {
    if (overflowed) {
      record.joined_.push_back(overflow);
      return trim_white_space(record.joined_.back());
    }
    if (piece_count == 0) return {};
    if (piece_count == 1) return trim_white_space(pieces[0]);
    std::string joined;
    for (std::size_t i = 0; i < piece_count; ++i) joined.append(pieces[i]);
    record.joined_.push_back(std::move(joined));
    std::string_view held = record.joined_.back();
    const std::string_view trimmed = trim_white_space(held);
    return trimmed;
  };
  const auto pending_is_blank = [&]() {
    if (overflowed) return trim_white_space(overflow).empty();
    for (std::size_t i = 0; i < piece_count; ++i) {
      if (!trim_white_space(pieces[i]).empty()) return false;
    }
    return true;
  };
  const auto reset = [&](std::size_t next) {
    piece_count = 0;
    overflowed = false;
    had_quote = false;
    run_start = next;
  };
  // At a separator: emits the pending field when it has text or a quote; otherwise emits an empty
  // field only when asked to.
  const auto emit = [&](bool empty_too) {
    if (had_quote || !pending_is_blank()) {
      record.fields_.push_back(pending_text());
      return true;
    }
    if (empty_too) record.fields_.push_back(std::string_view{});
    return false;
  };

  std::size_t i = 0;
  const std::size_t size = line.size();
  while (i < size) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '\'') {
      close_run(i);
      quoted = !quoted;
      had_quote = true;
      run_start = ++i;
      continue;
    }
    if (quoted) {
      ++i;
      continue;
    }
    if (c == '/') break;
    if (c == ',') {
      close_run(i);
      emit(comma_mark);
      comma_mark = true;
      reset(++i);
      continue;
    }
    std::size_t white = 0;
    if (c < 0x80) {
      white = is_ascii_white_space(c) ? 1 : 0;
    } else {
      white = unicode_white_space_at(line, i);
    }
    if (white != 0) {
      close_run(i);
      if (emit(false)) comma_mark = false;
      i += white;
      reset(i);
      continue;
    }
    ++i;
  }
  close_run(i);
  emit(comma_mark);
}

PsseRecord split_psse_record(std::string_view line) {
  PsseRecord record;
  split_psse_record(line, record);
  return record;
}

std::optional<double> psse_finite_number(std::string_view text) noexcept {
  const auto value = parse_number_cell(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::int64_t psse_saturating_int(double value) noexcept {
  if (std::isnan(value)) return 0;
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
  const auto value = psse_finite_number(text);
  if (!value) return psse_field_error(position, text);
  return *value;
}

CaseResult<std::int64_t> psse_int_field(const PsseRecord& record, std::size_t position, std::int64_t fallback) {
  const std::string_view text = record.field(position);
  if (text.empty()) return fallback;
  const auto value = psse_finite_number(text);
  if (!value) return psse_field_error(position, text);
  return psse_saturating_int(*value);
}

CaseResult<std::uint64_t> psse_id_field(const PsseRecord& record, std::size_t position) {
  const std::string_view text = record.field(position);
  if (text.empty()) return std::uint64_t{0};
  const auto value = psse_finite_number(text);
  if (!value) return psse_field_error(position, text);
  if (!(*value >= 0.0 && *value < 9223372036854775808.0)) {
    return psse_id_range_error(core::str_cat("field ", position), *value);
  }
  return static_cast<std::uint64_t>(*value);
}

CaseResult<bool> psse_status_field(const PsseRecord& record, std::size_t position) {
  const std::string_view text = record.field(position);
  if (text.empty()) return true;
  const auto value = psse_finite_number(text);
  if (!value) return psse_field_error(position, text);
  return *value != 0.0;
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

std::string psse_ascii_upper(std::string_view text) {
  std::string out{text};
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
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

std::optional<std::string> psse_begin_section_name(std::string_view line) {
  const std::string upper = psse_ascii_upper(line);
  if (upper.find("BEGIN ") != std::string::npos) return name_after(upper, "BEGIN ");
  return name_after(upper, "START OF ");
}

std::optional<std::string> psse_end_section_name(std::string_view line) {
  return name_after(psse_ascii_upper(line), "END OF ");
}

bool is_system_wide_keyword(const PsseRecord& record) noexcept {
  if (record.empty()) return false;
  const std::string_view first = record.field(0);
  char upper[8];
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
  std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  text += 'e';
  text += std::to_string(exponent);
  return text;
}

}  // namespace kelvane::tx
