// JSON string literals looked at in place: passing over one without decoding it, and decoding one
// that holds only the two-character escapes, for readers that walk a document's long texts faster
// than the JSON reader's general string read (which stays the answer for everything else).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvane::tx {

// Past the string literal whose opening quote is at `quote` (inside `text`): the byte after its
// closing quote, or null where the JSON reader refuses the string (an unknown or short escape, a
// lone surrogate, a control character, a byte that starts no UTF-8 sequence, no closing quote).
const char* past_json_string(std::string_view text, const char* quote) noexcept;

// The text of the literal between its quotes, `first` to `last` (a literal `past_json_string`
// took), written at `out` (room for `last - first` bytes): the number of bytes written, or none
// when it holds a `\u` escape.
std::optional<std::size_t> decode_short_escapes(const char* first, const char* last, char* out) noexcept;

}  // namespace kelvane::tx
