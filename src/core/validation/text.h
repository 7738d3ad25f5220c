// Small text helpers: concatenation, ASCII letter case, white-space trimming, UTF-8 checks and
// display cuts.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelvane::core {

namespace text_internal {
template <class T>
void append_piece(std::string& out, const T& piece) {
  if constexpr (std::is_same_v<T, bool>) {
    out += piece ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    out += piece;
  } else if constexpr (std::integral<T>) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, piece).ptr;
    out.append(digits, end);
  } else {
    out += std::string_view{piece};
  }
}
}  // namespace text_internal

// Concatenates texts and integers (integers in decimal), e.g.
// str_cat("source span ", start, "..", end, " is reversed").
template <class... Pieces>
std::string str_cat(const Pieces&... pieces) {
  std::string out;
  (text_internal::append_piece(out, pieces), ...);
  return out;
}

// ASCII letter case: only the letters A to Z and a to z change; every other byte (UTF-8
// sequences included) stays as it is.
constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Whether the two texts are equal when ASCII letters are compared without case.
bool ascii_case_equal(std::string_view a, std::string_view b) noexcept;

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The byte length of the Unicode white-space character that starts at `at`, or 0 when the
// character there is not one (or is not well-formed UTF-8). Precondition: `at` < size.
std::size_t white_space_length_at(std::string_view text, std::size_t at) noexcept;

// The text without leading and trailing Unicode white space (both ends, the start or the end).
// Bytes that are not well-formed UTF-8 are never trimmed.
std::string_view trim_white_space_start(std::string_view text) noexcept;
std::string_view trim_white_space_end(std::string_view text) noexcept;
// A text that begins and ends with an ASCII byte other than white space, as nearly every value a
// reader trims does, is its own trimmed form: told in line, without a call.
inline std::string_view trim_white_space(std::string_view text) noexcept {
  const auto kept = [](char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && byte != 0x20 && (byte < 0x09 || byte > 0x0D);
  };
  if (text.empty() || (kept(text.front()) && kept(text.back()))) return text;
  return trim_white_space_end(trim_white_space_start(text));
}

// XML white space: space, tab, line feed and carriage return (no vertical tab, form feed or
// character beyond ASCII).
constexpr bool is_xml_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text without leading and trailing XML white space.
std::string_view trim_xml_space(std::string_view text) noexcept;

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// The length of the well-formed UTF-8 sequence that starts at offset `at` (1 for an ASCII byte),
// or 0 when it is ill-formed or cut short by the end of the text.
std::size_t utf8_sequence_at(std::string_view text, std::size_t at) noexcept;

// The first ill-formed sequence of a text: where it starts and how many bytes of it were read
// before it failed (none when the text ends inside the sequence).
struct Utf8Fault {
  std::size_t index = 0;
  std::optional<std::size_t> length;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view text) noexcept;

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The largest length <= max_bytes at which the text can be cut without splitting a character
// (a cut never lands before a UTF-8 continuation byte).
std::size_t utf8_floor_boundary(std::string_view text, std::size_t max_bytes) noexcept;

// A rejected text as messages quote it: whole up to `limit` bytes (160 by default), otherwise cut
// at a character boundary at or below `limit` and followed by "…".
std::string display_cut(std::string_view text, std::size_t limit = 160);

}  // namespace kelvane::core
