/*
 * Recognises an undeclared CDF text and cuts character-counted column ranges out of single lines.
 * The probe drops a byte order mark, decodes bytes that are not UTF-8, and then judges by the
 * first line and, failing that, by the next line that is not blank. The title test takes the MVA
 * base through cdf_field, so its columns are counted in characters as well.
 */
#include "tx/format/ieee_cdf/probe.h"

#include <cmath>

#include "core/validation/decoded_text.h"
#include "core/validation/text.h"
#include "tx/format/mod/text_cells.h"

namespace kelvane::tx {
namespace {

// Byte length of the character that starts with `lead`; a stray continuation byte counts as one.
std::size_t cdf_character_length(unsigned char lead) noexcept {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Byte offset of the character at zero-based position `index`, or npos when the text holds fewer
// characters.
std::size_t offset_of_character(std::string_view text, std::size_t index) noexcept {
  std::size_t at = 0;
  for (std::size_t count = 0; count < index; ++count) {
    // Running out of text gives npos, but landing exactly on the end does not: for "ab", index 2
    // returns 2 and index 3 returns npos.
    if (at >= text.size()) return std::string_view::npos;
    at += cdf_character_length(static_cast<unsigned char>(text[at]));
  }
  // A multi-byte character cut off at the end can push the offset past the text, so it is clamped.
  return at <= text.size() ? at : text.size();
}

bool title_test(std::string_view line) {
  if (line.size() <= 8 || line[3] != '/' || line[6] != '/') return false;
  const auto base = cdf_field(line, 32, 37);
  if (!base) return false;
  const auto value = parse_number_cell(*base);
  return value && std::isfinite(*value);
}

bool section_test(std::string_view line) {
  if (line.size() < 8) return false;
  // The eight matched bytes must end at a character boundary.
  if (line.size() > 8 && (static_cast<unsigned char>(line[8]) & 0xC0) == 0x80) return false;
  constexpr std::string_view header = "bus data";
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (core::ascii_lower(line[i]) != header[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> cdf_field(std::string_view line, std::size_t first, std::size_t last) {
  if (first == 0) first = 1;
  const std::size_t begin = offset_of_character(line, first - 1);
  if (begin == std::string_view::npos || begin >= line.size()) return std::nullopt;
  // Columns 32 to 37 skip 31 characters and take 6. A reversed range takes 0 and so yields
  // nothing.
  const std::size_t count = last >= first ? last - first + 1 : 0;
  const std::string_view rest = line.substr(begin);
  std::size_t end = offset_of_character(rest, count);
  if (end == std::string_view::npos) end = rest.size();
  const std::string_view field = trim_white_space(rest.substr(0, end));
  if (field.empty()) return std::nullopt;
  return field;
}

bool looks_like_ieee_cdf_text(std::string_view given) {
  if (given.starts_with("\xEF\xBB\xBF")) given.remove_prefix(3);
  // Bytes that are not UTF-8 are looked at as the reader reads them, as windows-1252; the cards
  // looked at lie at the start.
  constexpr std::size_t k_looked_at = 64 * 1024;
  // Lives outside the block because bytes may refer to its text until the function returns.
  std::optional<core::DecodedText> decoded;
  std::string_view bytes = given;
  if (!core::is_valid_utf8(given)) {
    decoded = core::DecodedText::of(given.substr(0, k_looked_at));
    bytes = decoded->text();
  }
  if (bytes.empty()) return false;

  std::size_t at = 0;
  const auto next_line = [&]() {
    const std::size_t feed = bytes.find('\n', at);
    std::string_view line;
    if (feed == std::string_view::npos) {
      line = bytes.substr(at);
      // One past the end makes has_line false after a last line without a line feed.
      at = bytes.size() + 1;
    } else {
      line = bytes.substr(at, feed - at);
      if (line.ends_with('\r')) line.remove_suffix(1);
      at = feed + 1;
    }
    return line;
  };
  const auto has_line = [&]() { return at < bytes.size(); };

  if (title_test(next_line())) return true;
  while (has_line()) {
    const std::string_view line = next_line();
    if (trim_white_space(line).empty()) continue;
    // The first line with content decides; later lines are not searched for a header.
    return section_test(line);
  }
  return false;
}

bool looks_like_ieee_cdf(const core::Result<std::string_view>& primary) {
  return primary.ok() && looks_like_ieee_cdf_text(primary.value());
}

}  // namespace kelvane::tx
