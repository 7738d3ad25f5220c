// Debug quoting, debug float text and SipHash-1-3 for the value classes' text forms and hash.
#include "py/text_forms.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/json/float_text.h"
#include "py/unicode_tables.h"

namespace kelvane::py {
namespace {

bool is_escaped_code_point(std::uint32_t code_point) noexcept {
  auto after = std::upper_bound(k_escaped_code_points.begin(), k_escaped_code_points.end(), code_point,
                                [](std::uint32_t value, const CodePointRange& range) { return value < range.first; });
  return after != k_escaped_code_points.begin() && code_point <= std::prev(after)->last;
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
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, code_point, 16);
  (void)error;
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t index = 0;
  while (index < text.size()) {
    std::uint32_t code_point = 0;
    std::size_t length = 1;
    if (!decode_utf8(text, index, code_point, length)) {
      append_unicode_escape(out, 0xFFFD);
      index += 1;
      continue;
    }
    switch (code_point) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_escaped_code_point(code_point)) {
          append_unicode_escape(out, code_point);
        } else {
          out.append(text.substr(index, length));
        }
    }
    index += length;
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::string debug_float_text(double value) { return core::json::float_text(value, core::json::FloatStyle::repr); }

namespace {

constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) noexcept {
  return (value << bits) | (value >> (64 - bits));
}

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() noexcept {
    v0 += v1; v1 = rotate_left(v1, 13); v1 ^= v0; v0 = rotate_left(v0, 32);
    v2 += v3; v3 = rotate_left(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotate_left(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotate_left(v1, 17); v1 ^= v2; v2 = rotate_left(v2, 32);
  }
  void absorb(std::uint64_t word) noexcept {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

}  // namespace

std::uint64_t siphash13_zero_key(std::string_view data) noexcept {
  SipState state;  // the key words are zero, so the initial state is the constants themselves
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t size = data.size();
  std::size_t index = 0;
  for (; index + 8 <= size; index += 8) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[index + static_cast<std::size_t>(i)];
    state.absorb(word);
  }
  std::uint64_t last = static_cast<std::uint64_t>(size & 0xFF) << 56;
  for (std::size_t i = 0; index + i < size; ++i) last |= static_cast<std::uint64_t>(bytes[index + i]) << (8 * i);
  state.absorb(last);
  state.v2 ^= 0xFF;
  state.round();
  state.round();
  state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace kelvane::py
