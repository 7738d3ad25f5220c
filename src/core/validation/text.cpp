// ASCII letter case, white-space trimming, UTF-8 checks and display cuts.
#include "core/validation/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::core {
namespace {

// The end of the run of ASCII bytes that starts at `i`, read eight bytes at a time.
std::size_t skip_ascii(std::string_view text, std::size_t i) noexcept {
  constexpr std::uint64_t k_high_bits = 0x8080808080808080u;
#if defined(__SSE2__)
  // 128 bytes at a time in vector registers while the text is ASCII (a whole source file usually
  // is): one mask of their high bits says so.
  while (i + 128 <= text.size()) {
    const auto* at = reinterpret_cast<const __m128i*>(text.data() + i);
    const auto pair = [&](int k) { return _mm_or_si128(_mm_loadu_si128(at + k), _mm_loadu_si128(at + k + 1)); };
    const __m128i high = _mm_or_si128(_mm_or_si128(pair(0), pair(2)), _mm_or_si128(pair(4), pair(6)));
    if (_mm_movemask_epi8(high) != 0) break;
    i += 128;
  }
#endif
  // Four words at a time while the text is ASCII, the usual case, then word by word.
  while (i + 32 <= text.size()) {
    std::uint64_t words[4];
    std::memcpy(words, text.data() + i, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & k_high_bits) != 0) break;
    i += 32;
  }
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & k_high_bits) != 0) break;
    i += 8;
  }
  while (i < text.size() && static_cast<std::uint8_t>(text[i]) < 0x80) ++i;
  return i;
}

// Decodes the sequence at `i`: returns its length when it is well formed, otherwise 0 and sets
// `ill_formed` to the length of its maximal ill-formed prefix (at least 1), which one U+FFFD
// replaces.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i,
                                 std::size_t* ill_formed = nullptr) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  }
  std::size_t matched = 1;
  if (length != 0) {
    while (matched < length && i + matched < text.size()) {
      const std::uint8_t next = byte(i + matched);
      const bool fits = matched == 1 ? (next >= low && next <= high) : (next & 0xC0) == 0x80;
      if (!fits) break;
      ++matched;
    }
    if (matched == length) return length;
  }
  if (ill_formed) *ill_formed = matched;
  return 0;
}

bool is_ascii_white_space(unsigned char c) noexcept { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// Length of the white-space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) noexcept {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    const std::size_t at = end - length;
    if ((static_cast<std::uint8_t>(text[at]) & 0xC0) == 0x80) continue;
    return white_space_length_at(text.substr(0, end), at) == length ? length : 0;
  }
  return 0;
}

}  // namespace

namespace text_internal {

std::string concatenate(const Piece* pieces, std::size_t count) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += pieces[i].view().size();
  std::string out(total, '\0');
  char* at = out.data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view piece = pieces[i].view();
    if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
  return out;
}

}  // namespace text_internal

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      i = skip_ascii(text, i);
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  if (is_valid_utf8(text)) return std::string{text};
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t ill_formed = 1;
    const std::size_t length = utf8_sequence_length(text, i, &ill_formed);
    if (length != 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      i += ill_formed;
    }
  }
  return out;
}

std::size_t utf8_floor_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (max_bytes >= text.size()) return text.size();
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool ascii_case_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::size_t white_space_length_at(std::string_view text, std::size_t at) noexcept {
  const std::uint8_t lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) return is_ascii_white_space(lead) ? 1 : 0;
  // Every white-space character beyond ASCII takes two or three bytes.
  const std::size_t length = utf8_sequence_length(text, at);
  if (length != 2 && length != 3) return 0;
  char32_t value = lead & (length == 2 ? 0x1F : 0x0F);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<std::uint8_t>(text[at + i]) & 0x3F);
  return is_unicode_white_space(value) ? length : 0;
}

std::string_view trim_white_space_start(std::string_view text) noexcept {
  std::size_t begin = 0;
  // Most texts start with ASCII: only a byte beyond it needs decoding.
  while (begin < text.size() && is_ascii_white_space(static_cast<std::uint8_t>(text[begin]))) ++begin;
  while (begin < text.size() && static_cast<std::uint8_t>(text[begin]) >= 0x80) {
    const std::size_t length = white_space_length_at(text, begin);
    if (length == 0) break;
    begin += length;
    while (begin < text.size() && is_ascii_white_space(static_cast<std::uint8_t>(text[begin]))) ++begin;
  }
  return text.substr(begin);
}

std::string_view trim_white_space_end(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    const std::uint8_t last = static_cast<std::uint8_t>(text[end - 1]);
    if (last < 0x80) {
      if (!is_ascii_white_space(last)) break;
      --end;
      continue;
    }
    const std::size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(0, end);
}

std::string_view trim_xml_space(std::string_view text) noexcept {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string display_cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string{text};
  std::string out{text.substr(0, utf8_floor_boundary(text, limit))};
  out += "\xE2\x80\xA6";
  return out;
}

std::size_t utf8_sequence_at(std::string_view text, std::size_t at) noexcept { return utf8_sequence_length(text, at); }

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) noexcept {
  // Valid text, the usual case, is told by the fast check; the walk below only locates a fault.
  if (is_valid_utf8(text)) return std::nullopt;
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t ill_formed = 1;
    const std::size_t length = utf8_sequence_length(text, i, &ill_formed);
    if (length == 0) {
      // A sequence that runs to the end of the text without a misfit is incomplete, not invalid.
      if (i + ill_formed == text.size() && static_cast<std::uint8_t>(text[i]) >= 0xC2 &&
          static_cast<std::uint8_t>(text[i]) <= 0xF4) {
        return Utf8Fault{i, std::nullopt};
      }
      return Utf8Fault{i, ill_formed};
    }
    i += length;
  }
  return std::nullopt;
}

TextPosition text_position_of(std::string_view text, std::size_t offset) noexcept {
  const std::string_view before = text.substr(0, offset);
  const std::size_t last_feed = before.rfind('\n');
  TextPosition position;
  position.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  position.column = 1 + (last_feed == std::string_view::npos ? before.size() : before.size() - last_feed - 1);
  return position;
}

std::optional<std::string> describe_utf8_fault(std::string_view text) {
  const std::optional<Utf8Fault> fault = find_utf8_fault(text);
  if (!fault) return std::nullopt;
  const TextPosition at = text_position_of(text, fault->index);
  const std::string where = str_cat(" at line ", at.line, " column ", at.column, "; the file must be UTF-8");
  if (!fault->length) return str_cat("incomplete utf-8 byte sequence", where);
  return str_cat("invalid utf-8 sequence of ", *fault->length, " bytes", where);
}

}  // namespace kelvane::core
