// Text forms the binding shows Python: debug-quoted strings, debug float text and the fixed hash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::py {

// Appends `text` between double quotes: `"` `\` TAB CR LF NUL as \" \\ \t \r \n \0; every other
// non-printable code point (categories Cc Cf Cs Co Cn Zl Zp Zs, the space excepted) and every code
// point that extends the grapheme before it as \u{hex} (lower case, no leading zeros); everything
// else, single quotes and non-ASCII included, as itself. A byte sequence that is not UTF-8 shows as
// \u{fffd}.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// A float as the representations of the value classes write it (the repr style of
// core/json/float_text.h): shortest round-trip digits;
// exponent form (1e16, 2.5e-5) when the magnitude is at least 1e16 or non-zero below 1e-4,
// otherwise positional with a fractional part (2.0, -0.0, 0.0001); NaN, inf, -inf.
std::string debug_float_text(double value);

// SipHash-1-3 of `data` under the all-zero 128-bit key.
std::uint64_t siphash13_zero_key(std::string_view data) noexcept;

}  // namespace kelvane::py
