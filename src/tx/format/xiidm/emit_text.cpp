// The text primitives of the XIIDM writer.
#include "tx/format/xiidm/emit_text.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "core/xml/scan_words.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/xiidm/attributes.h"

namespace kelvane::tx {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";  // U+FFFD

const core::DiagnosticInfo& xiidm_text_entry(EmitSlot slot) { return emit_entry(EmitFamily::xiidm, slot); }

// The text of format_number_or_zero, formatted in place.
void append_number_attribute(std::string& tag, std::string_view name, double value) {
  char digits[core::json::k_float_text_capacity];
  std::size_t length = 1;
  // Negative zero also compares equal to 0.0, so both zeros are written as "0" and no "-0" comes
  // out of this branch.
  if (value == 0.0) {
    digits[0] = '0';
  } else {
    length = core::json::format_float(value, core::json::FloatStyle::plain, digits);
  }
  tag += ' ';
  tag += name;
  tag += "=\"";
  // The buffer is appended by length, because the zero branch sets one character and no
  // terminator.
  tag.append(digits, length);
  tag += '"';
}

// Whether an ASCII byte is copied into XIIDM text as it is.
constexpr bool xiidm_plain_byte(unsigned char byte) {
  // Bytes from 0x80 up are refused because they belong to multi-byte sequences that must be
  // validated first.
  return byte >= 0x20 && byte < 0x80 && byte != '&' && byte != '<' && byte != '>' && byte != '"' && byte != '\'';
}

// Whether one of eight bytes is not copied as it is.
bool xiidm_special_in(std::uint64_t word) {
  using namespace core::xml::scan_words;
  // This test has to flag every byte that xiidm_plain_byte refuses, since a word that passes is
  // copied whole and a missed byte would go out unescaped. Flagging too much only costs speed, as
  // the byte loop then decides.
  return (bytes_control_or_high(word) | bytes_equal(word, '&') | bytes_equal(word, '<') | bytes_equal(word, '>') |
          bytes_equal(word, '"') | bytes_equal(word, '\'')) != 0;
}

}  // namespace

// Serves attribute values and element content alike, so quotes are escaped in both. The text must
// not point into out, which may reallocate while it grows.
void append_xiidm_text(std::string& out, std::string_view text, XiidmEmitState& state) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of bytes copied as they are go in one append; they are looked at eight at a time.
    std::size_t run = i;
    // The bound keeps the eight-byte load inside the text. For "abcdefgh<x" the first word passes
    // and run becomes 8; the two bytes left are too few for a word, so the byte loop stops at '<'
    // and eight bytes are appended at once.
    while (run + 8 <= text.size()) {
      if (xiidm_special_in(core::xml::scan_words::load_word(text.data() + run))) break;
      run += 8;
    }
    while (run < text.size() && xiidm_plain_byte(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      // A run can end the text, and text[i] below would then be out of range.
      if (i == text.size()) break;
    }
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = core::utf8_sequence_at(text, i);
      if (length == 0) {
        out += k_replacement;
        ++state.invalid_utf8;
        // Only one byte is skipped, so decoding resumes at the very next one. A stray 0xFF before
        // "a" gives one U+FFFD and then "a", and each bad byte is counted separately.
        ++i;
        continue;
      }
      // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML characters.
      if (length == 3 && byte == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
          static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
        out += k_replacement;
        ++state.unsupported_characters;
      } else {
        out.append(text.substr(i, length));
      }
      // The whole sequence is passed over, so a U+FFFE counts as one unsupported character, not
      // three bytes.
      i += length;
      continue;
    }
    switch (byte) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Tab, newline and carriage return go out as character references because an XML parser
      // turns the literal characters into spaces inside attribute values.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        if (byte < 0x20) {
          out += k_replacement;
          ++state.unsupported_characters;
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
    ++i;
  }
}

std::string escape_xiidm_text(std::string_view text, XiidmEmitState& state) {
  std::string out;
  // This is a starting size only: an escaped or replaced byte takes more room, such as five
  // characters for '&'.
  out.reserve(text.size());
  append_xiidm_text(out, text, state);
  return out;
}

namespace {

void append_identifiable_attributes(std::string& out, const ComponentMetadata* metadata, XiidmEmitState& state) {
  if (metadata == nullptr) return;
  if (metadata->name) put_text(out, "name", *metadata->name, state);
  if (metadata->fictitious) out += " fictitious=\"true\"";
}

}  // namespace

std::string identifiable_attributes(const ComponentMetadata* metadata, XiidmEmitState& state) {
  std::string out;
  append_identifiable_attributes(out, metadata, state);
  return out;
}

// The tag is returned still open, so the caller can add further attributes and must close it. The
// id comes first, then name and fictitious.
std::string begin_identified_tag(std::string_view opening, std::string_view id, const ComponentMetadata* metadata,
                                 XiidmEmitState& state) {
  std::string tag = begin_tag(opening);
  put_text(tag, "id", id, state);
  append_identifiable_attributes(tag, metadata, state);
  return tag;
}

// A name in the metadata wins over the fallback, and an empty one still counts as present. The
// fallback does not suppress the fictitious mark.
std::string identifiable_attributes_or_name(const ComponentMetadata* metadata,
                                            const std::optional<std::string>& fallback, XiidmEmitState& state) {
  if (metadata != nullptr && metadata->name) return identifiable_attributes(metadata, state);
  std::string out;
  if (fallback) put_text(out, "name", *fallback, state);
  if (metadata != nullptr && metadata->fictitious) out += " fictitious=\"true\"";
  return out;
}

// True exactly when write_aliases_and_properties would write at least one line. A new kind of
// child line has to be added to both.
bool has_child_lines(const ComponentMetadata* metadata) noexcept {
  return metadata != nullptr &&
         (!metadata->aliases.empty() || !metadata->external_identifiers.empty() || !metadata->properties.empty());
}

void write_aliases_and_properties(const ComponentMetadata* metadata, int blanks, XiidmEmitState& state) {
  if (metadata == nullptr) return;
  const auto alias_line = [&](std::string_view value, const std::optional<std::string>& type) {
    indent(state.out, blanks);
    state.out += "<iidm:alias";
    if (type) put_text(state.out, "type", *type, state);
    state.out += '>';
    append_xiidm_text(state.out, value, state);
    state.out += "</iidm:alias>\n";
  };
  for (const ComponentAlias& alias : metadata->aliases) alias_line(alias.value, alias.alias_type);
  // External identifiers share the alias element, with the authority as its type, so the output
  // does not mark them apart from aliases.
  for (const ExternalIdentifier& external : metadata->external_identifiers) {
    alias_line(external.value, external.authority);
  }
  write_properties(metadata->properties, blanks, state);
}

void write_properties(const PropertyMap& properties, int blanks, XiidmEmitState& state) {
  for (const auto& [name, value] : properties) {
    indent(state.out, blanks);
    state.out += "<iidm:property";
    put_text(state.out, "name", name, state);
    put_text(state.out, "value", value, state);
    state.out += "/>\n";
  }
}

void put_required_number(std::string& tag, std::string_view name, double value, std::string_view element,
                         XiidmEmitState& state) {
  if (std::isnan(value)) {
    // Only the first refusal is kept. The function returns normally with the tag unchanged, so the
    // failure shows only in state.refusal.
    if (!state.refusal) {
      state.refusal = CaseError{CaseError::Emit{
          k_xiidm_emit_label, core::str_cat("cannot emit `", element, "`: `", name, "` is not a number")}};
    }
    return;
  }
  if (std::isinf(value)) {
    ++state.infinity_substituted[std::string(name)];
    // The sign survives: negative infinity becomes the lowest finite double, about -1.8e308.
    value = std::copysign(std::numeric_limits<double>::max(), value);
  }
  append_number_attribute(tag, name, value);
}

void put_optional_number(std::string& tag, std::string_view name, double value, XiidmEmitState& state) {
  if (!std::isfinite(value)) {
    // Infinities are counted here too, unlike in put_required_number, which substitutes them.
    ++state.nan_omitted[std::string(name)];
    return;
  }
  append_number_attribute(tag, name, value);
}

void put_text(std::string& tag, std::string_view name, std::string_view value, XiidmEmitState& state) {
  tag += ' ';
  tag += name;
  tag += "=\"";
  append_xiidm_text(tag, value, state);
  tag += '"';
}

// Turns the counters gathered while writing into findings, so it belongs after the last value is
// written. The counters are not reset, and a second call would go through the same counts again.
void append_value_notes(XiidmEmitState& state) {
  // Counts are kept by attribute name alone, so the same attribute on different elements shares
  // one finding.
  for (const auto& [name, count] : state.nan_omitted) {
    record_finding(state.notes, xiidm_text_entry(EmitSlot::not_a_number),
                   core::str_cat(count, " non-finite `", name,
                                 "` value(s) left out: XIIDM has no NaN or infinity, so the attribute reads back "
                                 "as undefined"));
  }
  for (const auto& [name, count] : state.infinity_substituted) {
    record_finding(state.notes, xiidm_text_entry(EmitSlot::not_a_number),
                   core::str_cat(count, " infinite `", name,
                                 "` value(s) written as the largest finite double with their sign: XIIDM has no "
                                 "infinity"));
  }
  if (state.unsupported_characters > 0) {
    record_finding(state.notes, xiidm_text_entry(EmitSlot::value_substituted),
                   core::str_cat(state.unsupported_characters,
                                 " character(s) XML 1.0 cannot carry (control characters, U+FFFE, U+FFFF) were "
                                 "written as U+FFFD"));
  }
  if (state.invalid_utf8 > 0) {
    record_finding(state.notes, xiidm_text_entry(EmitSlot::value_substituted),
                   core::str_cat(state.invalid_utf8, " byte(s) of text that is not UTF-8 were written as U+FFFD"));
  }
}

}  // namespace kelvane::tx
