// JSON string literals looked at in place.
#include "tx/format/mod/json_string_scan.h"

#include <algorithm>
#include <cstring>

#include "core/json/plain_run.h"
#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

bool is_decimal_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) noexcept { return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The UTF-16 unit of the four hex digits at `p` (precondition: they are hex digits).
unsigned hex_unit_at(const char* p) noexcept {
  unsigned unit = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    // Setting bit 0x20 folds upper case letters to lower case, so one subtraction serves both: 'C'
    // becomes 'c', giving 2 + 10 = 12.
    unit = unit * 16 + static_cast<unsigned>(is_decimal_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

}  // namespace

// `p` must point into `text` at the opening quote, which is stepped over without being checked.
// The result is the position just past the closing quote, or null when the literal is unterminated
// or malformed.
const char* past_json_string(std::string_view text, const char* p) noexcept {
  const char* const end = text.data() + text.size();
  ++p;
  while (true) {
    p += core::json::plain_run(p, end);
    if (p >= end) return nullptr;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c >= 0x80) {
      const std::size_t length = core::utf8_sequence_at(text, static_cast<std::size_t>(p - text.data()));
      if (length == 0) return nullptr;
      p += length;
      continue;
    }
    // Quotes and non-ASCII bytes are dealt with above, so anything here but a backslash, such as a
    // raw control character, is refused, as is a backslash ending the text.
    if (c != '\\' || end - p < 2) return nullptr;
    switch (p[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': p += 2; continue;
      case 'u': break;
      default: return nullptr;
    }
    // The length is tested first so that the digit check cannot read past the end.
    if (end - p < 6 || !std::all_of(p + 2, p + 6, is_hex_digit)) return nullptr;
    const unsigned unit = hex_unit_at(p + 2);
    p += 6;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return nullptr;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !std::all_of(p + 2, p + 6, is_hex_digit)) return nullptr;
      const unsigned low = hex_unit_at(p + 2);
      if (low < 0xDC00 || low > 0xDFFF) return nullptr;
      p += 6;
    }
  }
}

std::optional<std::size_t> decode_short_escapes(const char* first, const char* last, char* out) noexcept {
  char* const start = out;
  while (true) {
    const void* found = std::memchr(first, '\\', static_cast<std::size_t>(last - first));
    const char* const escape = found == nullptr ? last : static_cast<const char*>(found);
    std::memcpy(out, first, static_cast<std::size_t>(escape - first));
    out += escape - first;
    if (escape == last) return static_cast<std::size_t>(out - start);
    switch (escape[1]) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '/': *out++ = '/'; break;
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      case 'n': *out++ = '\n'; break;
      case 'r': *out++ = '\r'; break;
      case 't': *out++ = '\t'; break;
      default: return std::nullopt;  // `\u`
    }
    // Resuming after both bytes keeps the second backslash of an escaped pair from opening a new
    // escape.
    first = escape + 2;
  }
}

}  // namespace kelvane::tx
