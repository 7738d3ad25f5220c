// Full Unicode lower-casing over generated tables.
#include "dist/shared/unicode_lower.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/validation/text.h"

namespace kelvane::dist {
namespace {

// Lower-cases UTF-8 text by decoding it into code points, mapping each through sorted tables and
// encoding the result again. Pure ASCII text leaves early through the plain ASCII routine. Other
// text is decoded whole before anything is written, because the form of a capital sigma depends on
// the characters around it. A byte that cannot be decoded keeps its place as an entry without a
// code, and is copied as it stands.
struct CodePair {
  std::uint32_t from;
  std::uint32_t to;
};
// `length` tells how many entries of `to` are in use, at most three.
struct CodeSequence {
  std::uint32_t from;
  std::uint32_t length;
  std::uint32_t to[3];
};
struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
};

#include "dist/shared/unicode_lower_table.inc"

constexpr std::uint32_t k_capital_sigma = 0x3A3;
constexpr std::uint32_t k_small_sigma = 0x3C3;
constexpr std::uint32_t k_final_sigma = 0x3C2;

template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], std::uint32_t code) {
  // The search gives the first range that starts after the code, so only the range before it can
  // hold the code. The table must be sorted and free of overlaps. With ranges 10-20 and 30-40,
  // code 25 finds the second, steps back to the first and fails against 20.
  const auto* found = std::upper_bound(std::begin(table), std::end(table), code,
                                       [](std::uint32_t value, const CodeRange& range) { return value < range.first; });
  return found != std::begin(table) && code <= std::prev(found)->last;
}

// One decoded character: its code point and byte length, or nothing for a byte that starts no
// well-formed sequence (taken as one byte).
struct Decoded {
  std::optional<std::uint32_t> code;
  std::size_t length = 1;
};

Decoded decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // `minimum` refuses overlong forms: C0 80 decodes to 0, below 0x80, so C0 is taken as a lone
  // byte. Surrogates and codes past the Unicode range are refused too.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A capital sigma ends a word when a cased character precedes it and none follows it, case
// ignorable characters skipped on both sides.
bool ends_word(const std::vector<std::optional<std::uint32_t>>& codes, std::size_t at) {
  const auto cased_at = [&](std::size_t i, bool& decided) {
    decided = false;
    if (!codes[i]) return false;
    if (in_ranges(k_case_ignorable_ranges, *codes[i])) return false;
    decided = true;
    return in_ranges(k_cased_ranges, *codes[i]);
  };
  bool before = false;
  for (std::size_t i = at; i-- > 0;) {
    bool decided = false;
    const bool cased = cased_at(i, decided);
    // `cased_at` leaves `decided` false both for an ignorable character and for a malformed byte.
    // The second test tells them apart: the former is skipped, the latter ends the scan as
    // uncased.
    if (decided || !codes[i]) {
      before = cased;
      break;
    }
  }
  if (!before) return false;
  for (std::size_t i = at + 1; i < codes.size(); ++i) {
    bool decided = false;
    const bool cased = cased_at(i, decided);
    if (decided || !codes[i]) return !cased;
  }
  // Nothing but ignorable characters follows, so the word ends here.
  return true;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool plain = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      plain = false;
      break;
    }
  }
  if (plain) return core::ascii_lower(text);
  std::vector<std::optional<std::uint32_t>> codes;
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    const Decoded decoded = decode_at(text, at);
    codes.push_back(decoded.code);
    starts.push_back(at);
    at += decoded.length;
  }
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (!codes[i]) {
      out += text[starts[i]];
      continue;
    }
    const std::uint32_t code = *codes[i];
    // Handled before the tables, which map a code without regard to its neighbours.
    if (code == k_capital_sigma) {
      append_utf8(out, ends_word(codes, i) ? k_final_sigma : k_small_sigma);
      continue;
    }
    // The binary search relies on the table being sorted by `from`.
    const auto* single = std::lower_bound(std::begin(k_lower_singles), std::end(k_lower_singles), code,
                                          [](const CodePair& pair, std::uint32_t value) { return pair.from < value; });
    if (single != std::end(k_lower_singles) && single->from == code) {
      append_utf8(out, single->to);
      continue;
    }
    const auto* multiple = std::find_if(std::begin(k_lower_multiples), std::end(k_lower_multiples),
                                        [&](const CodeSequence& sequence) { return sequence.from == code; });
    if (multiple != std::end(k_lower_multiples)) {
      for (std::uint32_t k = 0; k < multiple->length; ++k) append_utf8(out, multiple->to[k]);
      continue;
    }
    // A character with no mapping, such as a digit or a letter already in lower case, is written
    // back unchanged.
    append_utf8(out, code);
  }
  return out;
}

}  // namespace kelvane::dist
