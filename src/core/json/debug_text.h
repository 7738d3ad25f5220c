// Debug quoting of texts in messages: a text between double quotes, escaped as a C string literal.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::core::json {

// How a NUL character is written: `\0`, or `\u{0}` like any other control character.
enum class NulEscape : unsigned char { backslash_zero, code_point };

// Appends `text` between double quotes: `"` `\` TAB CR LF as \" \\ \t \r \n, NUL as `nul` says;
// every other non-printable code point (categories Cc Cf Cs Co Cn Zl Zp Zs, the space excepted)
// and every code point that extends the grapheme before it as \u{hex} (lower case, no leading
// zeros); everything else, single quotes and non-ASCII included, as itself. A byte sequence that
// is not UTF-8 shows as \u{fffd}.
void append_debug_quoted(std::string& out, std::string_view text, NulEscape nul);

}  // namespace kelvane::core::json
