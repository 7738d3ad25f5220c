// Small readings of source names and source bytes shared by the read routes: the final component
// of a name and its extension, the case name a reader is given, a UTF-8 byte-order mark, the
// description of invalid UTF-8 and the first character after white space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tx/collect/case_error.h"

namespace kelvane::facade {

// The part of a source name after its last "/" or "\" (the whole name without one); may be empty.
std::string_view final_component(std::string_view name) noexcept;

// The ASCII-lower-cased text after the last "." of the final component, when that dot is not the
// component's first character and the component is not ".."; none otherwise or when the
// extension is not valid UTF-8.
std::optional<std::string> name_extension(std::string_view name);

// The name a text reader gives the network: none when the source name begins with "<" (an
// in-memory name) or is not valid UTF-8; the final component without its extension when it has
// one; otherwise the whole source name.
std::optional<std::string> case_name_of_source(std::string_view source_name);

// The bytes without one leading UTF-8 byte-order mark (EF BB BF); its length (3 or 0).
std::string_view without_utf8_bom(std::string_view bytes) noexcept;
std::size_t utf8_bom_length(std::string_view bytes) noexcept;

// None for valid UTF-8; otherwise the description of the first fault with its line and column
// (`core::describe_utf8_fault`): "invalid utf-8 sequence of {n} bytes at line {L} column {C}; the
// file must be UTF-8", or "incomplete utf-8 byte sequence at ...".
std::optional<std::string> utf8_error_description(std::string_view bytes);

// The case text of a buffer's bytes, for every read route that decodes one: the bytes after one
// leading UTF-8 byte-order mark (a second mark stays text), viewed, not copied. Bytes that are not
// valid UTF-8 are the `FormatRead` {"case text", "not valid UTF-8: {description}"}, lines and
// columns counted after the mark (PARSE.SOURCE.MALFORMED once the source is attached).
tx::CaseResult<std::string_view> decode_case_text(std::string_view bytes);

// The first character of a valid UTF-8 text after leading Unicode white space (tab, line feed,
// vertical tab, form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000), any U+FEFF before it skipped too when `skip_feff`;
// none for a text that holds nothing else.
std::optional<char32_t> first_character_after_white_space(std::string_view text, bool skip_feff);

}  // namespace kelvane::facade
