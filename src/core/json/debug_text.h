// Debug quoting of texts in messages: a text between double quotes, escaped as a C string literal.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::core::json {

// The two quotings in use.
enum class DebugQuoting : unsigned char {
  // Representations of value objects: NUL as \0; the code points that extend the grapheme before
  // them (combining marks) as \u{hex} too.
  representation,
  // Held values in reader messages: NUL as \u{0} like every other control character; combining
  // marks as themselves.
  held_value,
};

// Appends `text` between double quotes: `"` `\` TAB CR LF as \" \\ \t \r \n; every other
// non-printable code point (categories Cc Cf Cs Co Cn Zl Zp Zs, the space excepted) as \u{hex}
// (lower case, no leading zeros), NUL and combining marks as `quoting` says; everything else,
// single quotes and non-ASCII included, as itself. A byte sequence that is not UTF-8 shows as
// \u{fffd}.
void append_debug_quoted(std::string& out, std::string_view text, DebugQuoting quoting);

}  // namespace kelvane::core::json
