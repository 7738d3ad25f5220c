// Source names and source bytes.
#include "facade/collect/source_text.h"

#include <cstdint>
#include <cstring>

#include "core/validation/text.h"

namespace kelvane::facade {
namespace {

// Decodes one scalar value of valid UTF-8 at `position` and advances past it.
char32_t decode_at(std::string_view text, std::size_t& position) noexcept {
  // The cast to unsigned matters where char is signed: a lead byte such as 0xE2 would otherwise
  // turn negative and fail the comparisons below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(position);
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  // The length comes from the lead byte alone and nothing is checked against the end of the text,
  // so callers must pass valid UTF-8 and a position inside it. For E2 82 AC the length is 3 and
  // the value grows 0x02, 0x82, 0x20AC.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(position + i) & 0x3F);
  position += length;
  return value;
}

}  // namespace

std::string_view final_component(std::string_view name) noexcept {
  // The last slash, then the last backslash after it: two searches from the end over whole runs of
  // bytes rather than a test of each byte against both.
  if (name.empty()) return name;
  std::size_t start = 0;
  if (const void* slash = ::memrchr(name.data(), '/', name.size())) {
    start = static_cast<std::size_t>(static_cast<const char*>(slash) - name.data()) + 1;
  }
  // Searching only from `start` keeps a backslash before the last slash out of play: `a\b/c` gives
  // `c`, and `a/b\c` also gives `c`. After a trailing separator zero bytes remain, and the result
  // is empty.
  if (const void* backslash = ::memrchr(name.data() + start, '\\', name.size() - start)) {
    start = static_cast<std::size_t>(static_cast<const char*>(backslash) - name.data()) + 1;
  }
  return name.substr(start);
}

std::optional<std::string> name_extension(std::string_view name) {
  const std::string_view component = final_component(name);
  if (component == "..") return std::nullopt;
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A trailing dot yields an empty extension rather than none: `case.` gives "", while `.m` was
  // already turned away by the `dot == 0` test.
  const std::string_view extension = component.substr(dot + 1);
  if (!core::is_valid_utf8(extension)) return std::nullopt;
  return core::ascii_lower(extension);
}

std::optional<std::string> case_name_of_source(std::string_view source_name) {
  if (source_name.starts_with('<') || !core::is_valid_utf8(source_name)) return std::nullopt;
  const std::string_view component = final_component(source_name);
  const std::size_t dot = component.rfind('.');
  // Directories go only together with an extension: `runs/case14.m` becomes `case14`, but
  // `runs/case14` falls through and stays whole.
  if (component != ".." && dot != std::string_view::npos && dot != 0) return std::string{component.substr(0, dot)};
  return std::string{source_name};
}

std::size_t utf8_bom_length(std::string_view bytes) noexcept { return bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

std::string_view without_utf8_bom(std::string_view bytes) noexcept { return bytes.substr(utf8_bom_length(bytes)); }

std::optional<std::string> utf8_error_description(std::string_view bytes) { return core::describe_utf8_fault(bytes); }

tx::CaseResult<std::string_view> decode_case_text(std::string_view bytes) {
  const std::string_view text = without_utf8_bom(bytes);
  // The check runs on the text after the mark, which is why reported columns do not count its
  // three bytes.
  if (auto fault = utf8_error_description(text)) {
    return tx::CaseError{tx::CaseError::FormatRead{"case text", "not valid UTF-8: " + *fault}};
  }
  return text;
}

std::optional<char32_t> first_character_after_white_space(std::string_view text, bool skip_feff) {
  std::size_t position = 0;
  if (skip_feff) {
    while (position < text.size()) {
      // Decoding into a copy of the position leaves the first character other than U+FEFF unread
      // for the loop below. That loop does not skip U+FEFF, so a mark standing after white space
      // is returned as the first character.
      std::size_t next = position;
      if (decode_at(text, next) != 0xFEFF) break;
      position = next;
    }
  }
  while (position < text.size()) {
    const char32_t c = decode_at(text, position);
    if (!core::is_unicode_white_space(c)) return c;
  }
  return std::nullopt;
}

}  // namespace kelvane::facade
