// Small text helpers for building messages: concatenation, UTF-8 checks and display cuts.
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
