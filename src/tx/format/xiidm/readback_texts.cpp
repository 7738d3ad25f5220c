// Texts as an IIDM reader gets them back: identifiers written as attribute values, and case dates.
#include "tx/format/xiidm/readback_internal.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "core/validation/text.h"
#include "tx/format/xiidm/readback_repairs.h"

namespace kelvane::tx {
namespace xiidm_readback {

// ---- Identifier texts as a reader gets them back.

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the character at `at` as the writer's text rule writes it: a UTF-8 sequence keeps
// its bytes, while a byte that begins none, a control character XML 1.0 cannot carry, U+FFFE and
// U+FFFF become U+FFFD. Sets `length` to the bytes the character takes in `text`.
std::size_t read_back_width(std::string_view text, std::size_t at, std::size_t& length) {
  const unsigned char byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    length = 1;
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' ? k_replacement.size() : 1;
  }
  length = core::utf8_sequence_at(text, at);
  if (length == 0) {
    length = 1;
    return k_replacement.size();
  }
  return length;
}

}  // namespace

bool read_back_unchanged(std::string_view text) {
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')) return false;
  }
  return true;
}

// The text a reader gets back for `text` written as an attribute value.
std::string read_back_form(std::string_view text) {
  if (read_back_unchanged(text)) return std::string(text);
  std::string form;
  form.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    const std::size_t width = read_back_width(text, at, length);
    const std::string_view piece = text.substr(at, length);
    const bool kept = width == length && !(length == 3 && static_cast<unsigned char>(piece[0]) == 0xEF &&
                                           static_cast<unsigned char>(piece[1]) == 0xBF &&
                                           static_cast<unsigned char>(piece[2]) >= 0xBE);
    form += kept ? piece : k_replacement;
    at += length;
  }
  return form;
}

// The longest whole-character start of `text` whose read-back form takes at most `bound` bytes.
std::string_view cut_to_read_back_bound(std::string_view text, std::size_t bound) {
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    const std::size_t width = read_back_width(text, at, length);
    if (used + width > bound) break;
    used += width;
    at += length;
  }
  return text.substr(0, at);
}

namespace {

// ---- Date and time texts.

bool digits_within(std::string_view text, std::size_t at, std::size_t count, int low, int high, int* out = nullptr) {
  if (text.size() < at + count) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (out != nullptr) *out = value;
  return value >= low && value <= high;
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> k_days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : k_days[static_cast<std::size_t>(month - 1)];
}

// Whether `text` starts with a calendar day "YYYY-MM-DD" of years 1 to 9999.
bool starts_with_day(std::string_view text) {
  int year = 0, month = 0, day = 0;
  if (!digits_within(text, 0, 4, 1, 9999, &year) || text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  if (!digits_within(text, 5, 2, 1, 12, &month)) return false;
  return digits_within(text, 8, 2, 1, 31, &day) && day <= days_in_month(year, month);
}

// The length of the ISO time of day "hh:mm[:ss[.f]]" (one to nine fraction digits) at the start of
// `text`, or 0.
std::size_t time_of_day_length(std::string_view text) {
  if (!digits_within(text, 0, 2, 0, 23) || text.size() < 5 || text[2] != ':' || !digits_within(text, 3, 2, 0, 59)) {
    return 0;
  }
  std::size_t end = 5;
  if (text.size() > end + 2 && text[end] == ':' && digits_within(text, end + 1, 2, 0, 59)) {
    end += 3;
    if (text.size() > end + 1 && text[end] == '.' && text[end + 1] >= '0' && text[end + 1] <= '9') {
      std::size_t digits = 0;
      ++end;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
        ++digits;
      }
      if (digits > 9) return 0;
    }
  }
  return end;
}

// The length of the ISO offset at the start of `text`: "Z", or "+hh:mm" / "-hh:mm" within 18 hours.
std::size_t offset_length(std::string_view text) {
  if (text.starts_with('Z')) return 1;
  int hours = 0, minutes = 0;
  if (text.size() >= 6 && (text[0] == '+' || text[0] == '-') && digits_within(text, 1, 2, 0, 18, &hours) &&
      text[3] == ':' && digits_within(text, 4, 2, 0, 59, &minutes) && (hours < 18 || minutes == 0)) {
    return 6;
  }
  return 0;
}

// Whether `name` has the form of a region zone id ("Europe/Paris"): a letter, then letters,
// digits and "~/._+-". Whether the zone exists is the reader's time-zone data's to say.
bool zone_name(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.size() < 2 || !letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || std::string_view("~/._+-").find(c) != std::string_view::npos;
  });
}

}  // namespace
}  // namespace xiidm_readback

std::optional<std::string> readable_case_date(std::string_view text, std::string_view fallback) {
  if (!xiidm_readback::starts_with_day(text)) return std::string(fallback);
  if (text.size() == 10) return core::str_cat(text, "T00:00:00.000Z");
  const std::size_t time = text[10] == 'T' ? xiidm_readback::time_of_day_length(text.substr(11)) : 0;
  if (time == 0) return std::string(fallback);
  const std::string_view rest = text.substr(11 + time);
  if (rest.empty()) return core::str_cat(text, "Z");
  const std::size_t offset = xiidm_readback::offset_length(rest);
  if (offset == 0) return std::string(fallback);
  const std::string_view zone = rest.substr(offset);
  if (zone.empty()) return std::nullopt;
  if (zone.size() > 2 && zone.front() == '[' && zone.back() == ']') {
    if (xiidm_readback::zone_name(zone.substr(1, zone.size() - 2))) return std::nullopt;
    return std::string(text.substr(0, 11 + time + offset));
  }
  return std::string(fallback);
}

}  // namespace kelvane::tx
