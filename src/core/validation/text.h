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
// One piece of a concatenation as bytes: texts are viewed where they are, integers and booleans
// are written into the piece itself, so that the result can be sized once before it is filled.
class Piece {
 public:
  template <class T>
  explicit Piece(const T& piece) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
      view_ = piece ? std::string_view{"true"} : std::string_view{"false"};
    } else if constexpr (std::is_same_v<T, char>) {
      digits_[0] = piece;
      size_ = 1;
    } else if constexpr (std::integral<T>) {
      size_ = static_cast<unsigned char>(std::to_chars(digits_, digits_ + sizeof digits_, piece).ptr - digits_);
    } else {
      view_ = std::string_view{piece};
    }
  }
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;

  // Valid while the piece and the argument it was made from live.
  std::string_view view() const noexcept { return size_ ? std::string_view{digits_, size_} : view_; }

 private:
  std::string_view view_;
  unsigned char size_ = 0;
  char digits_[23];
};

std::string concatenate(const Piece* pieces, std::size_t count);
}  // namespace text_internal

// Concatenates texts and integers (integers in decimal), e.g.
// str_cat("source span ", start, "..", end, " is reversed").
template <class... Pieces>
std::string str_cat(const Pieces&... pieces) {
  if constexpr (sizeof...(Pieces) == 0) {
    return std::string{};
  } else {
    const text_internal::Piece views[] = {text_internal::Piece{pieces}...};
    return text_internal::concatenate(views, sizeof...(Pieces));
  }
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

// Where a byte offset lies in a text, as text positions are reported: the line counted from 1 (one
// more than the line feeds before the offset) and the column counted from 1 in bytes.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};
TextPosition text_position_of(std::string_view text, std::size_t offset) noexcept;

// The first ill-formed sequence of a text, described where a reader refuses text that is not
// UTF-8: "invalid utf-8 sequence of {n} bytes at line {L} column {C}" or "incomplete utf-8 byte
// sequence at line {L} column {C}", then "; the file must be UTF-8". None for valid UTF-8.
std::optional<std::string> describe_utf8_fault(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The largest length <= max_bytes at which the text can be cut without splitting a character
// (a cut never lands before a UTF-8 continuation byte).
std::size_t utf8_floor_boundary(std::string_view text, std::size_t max_bytes) noexcept;

// A rejected text as messages quote it: whole up to `limit` bytes (160 by default), otherwise cut
// at a character boundary at or below `limit` and followed by "…".
std::string display_cut(std::string_view text, std::size_t limit = 160);

}  // namespace kelvane::core
