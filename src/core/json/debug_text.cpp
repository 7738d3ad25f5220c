// Debug quoting of texts in messages.
#include "core/json/debug_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>

#include "core/json/unicode_tables.h"

namespace kelvane::core::json {
namespace {

// Writes a text between double quotes, escaping what would not show plainly. append_debug_quoted
// walks the bytes, lets decode_utf8 take one code point at a time, and picks a short escape, a
// hexadecimal escape or the original bytes. Tables searched by in_table decide which code points
// are escaped; they must be sorted and free of overlaps, because the search tests only the last
// range that starts at or before the code point. With ranges 10 to 20 and 30 to 40, the value 25
// is tested against the first and is not found.
template <std::size_t N>
bool in_table(const std::array<CodePointRange, N>& table, std::uint32_t code_point) noexcept {
  auto after = std::upper_bound(table.begin(), table.end(), code_point,
                                [](std::uint32_t value, const CodePointRange& range) { return value < range.first; });
  return after != table.begin() && code_point <= std::prev(after)->last;
}

bool is_escaped_code_point(std::uint32_t code_point, DebugQuoting quoting) noexcept {
  if (in_table(k_not_printable_code_points, code_point)) return true;
  return quoting == DebugQuoting::representation && in_table(k_grapheme_extend_code_points, code_point);
}

// Decodes one UTF-8 sequence at `text[index]`; gives its code point and length, or nothing for a
// malformed sequence (length then 1).
bool decode_utf8(std::string_view text, std::size_t index, std::uint32_t& code_point, std::size_t& length) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(index);
  length = 1;
  if (lead < 0x80) {
    code_point = lead;
    return true;
  }
  std::size_t count = 0;
  // The smallest code point that needs this many bytes; it rejects overlong forms such as C0 80,
  // which would otherwise decode to 0.
  std::uint32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    count = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    count = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  // Must come before the loop, which reads the continuation bytes without a bounds check of its
  // own.
  if (index + count > text.size()) return false;
  for (std::size_t i = 1; i < count; ++i) {
    const unsigned char next = byte(index + i);
    if ((next & 0xC0) != 0x80) return false;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return false;
  length = count;
  return true;
}

void append_unicode_escape(std::string& out, std::uint32_t code_point) {
  char digits[8];
  // Eight digits hold any 32-bit value in hexadecimal, so the conversion cannot run out of room;
  // it writes no terminator, hence the append up to end.
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, code_point, 16);
  (void)error;
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text, DebugQuoting quoting) {
  // The text must not be a view into out, because this reserve or a later append can move the
  // buffer.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t index = 0;
  while (index < text.size()) {
    std::uint32_t code_point = 0;
    std::size_t length = 1;
    if (!decode_utf8(text, index, code_point, length)) {
      append_unicode_escape(out, 0xFFFD);
      // Only one byte is skipped, so a truncated E2 82 shows as two replacement escapes.
      index += 1;
      continue;
    }
    switch (code_point) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0':
        if (quoting == DebugQuoting::representation) {
          out += "\\0";
        } else {
          append_unicode_escape(out, 0);
        }
        break;
      default:
        if (is_escaped_code_point(code_point, quoting)) {
          append_unicode_escape(out, code_point);
        } else {
          out.append(text.substr(index, length));
        }
    }
    index += length;
  }
  out += '"';
}

}  // namespace kelvane::core::json
