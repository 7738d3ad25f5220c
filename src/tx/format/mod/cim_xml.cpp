/*
 * Turns values into one-line CIM property elements appended to a caller's string. Text values pass
 * through one escaping loop on their way between the opening and closing tag, while numbers skip
 * it because their digits need no escaping. The escaping and the count of replaced characters rest
 * on the same character test, so the two agree. No state is kept between calls.
 */
#include "tx/format/mod/cim_xml.h"

#include <charconv>

#include "tx/collect/number_text.h"

namespace kelvane::tx {
namespace {

// The length of a character XML 1.0 cannot carry at `i` (a C0 control other than tab, line feed
// and carriage return, or U+FFFE / U+FFFF), else 0.
std::size_t forbidden_character_at(std::string_view text, std::size_t i) noexcept {
  // `i` must be below the text's size. The cast matters where char is signed: byte 0xEF would
  // otherwise be negative and pass as a control below 0x20.
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x20) return byte == '\t' || byte == '\n' || byte == '\r' ? 0 : 1;
  // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8. A sequence cut off by the end of the
  // text gives 0 and is copied as it stands.
  if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF) {
    const auto last = static_cast<unsigned char>(text[i + 2]);
    if (last == 0xBE || last == 0xBF) return 3;
  }
  return 0;
}

// Works in a single pass over the input, so the ampersand of an inserted entity is never escaped
// again: "<" gives "&lt;", not "&amp;lt;".
void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        // A raw carriage return would read back as a line feed.
        out += "&#13;";
        break;
      default:
        if (const std::size_t length = forbidden_character_at(text, i); length > 0) {
          out += "\xEF\xBF\xBD";  // U+FFFD
          // The loop's own increment adds the last step: a three-byte character at 4 moves `i` to
          // 6, then to 7.
          i += length - 1;
        } else {
          out += c;
        }
    }
  }
}

void open_property(std::string& out, std::string_view name) {
  out += "    <cim:";
  out += name;
  out += '>';
}

void close_property(std::string& out, std::string_view name) {
  out += "</cim:";
  out += name;
  out += ">\n";
}

template <class Integer>
void write_integer_property(std::string& out, std::string_view name, Integer value) {
  // The longest 64-bit value has 20 digits, so the conversion always fits and its error code needs
  // no check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  open_property(out, name);
  out.append(digits, end);
  close_property(out, name);
}

}  // namespace

std::size_t xml_forbidden_character_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::size_t length = forbidden_character_at(text, i); length > 0) {
      // Counts characters, not bytes: U+FFFF adds one although it spans three bytes.
      ++count;
      i += length - 1;
    }
  }
  return count;
}

std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

void write_cim_str_property(std::string& out, std::string_view name, std::string_view value) {
  open_property(out, name);
  append_escaped(out, value);
  close_property(out, name);
}

void write_cim_string_property(std::string& out, std::string_view name, std::string value) {
  write_cim_str_property(out, name, value);
}

void write_cim_display_property(std::string& out, std::string_view name, std::string_view display_text) {
  write_cim_str_property(out, name, display_text);
}

void write_cim_bool_property(std::string& out, std::string_view name, bool value) {
  write_cim_str_property(out, name, value ? "true" : "false");
}

void write_cim_float_property(std::string& out, std::string_view name, double value) {
  // Float texts hold no character that the escaping changes.
  open_property(out, name);
  append_message_float(out, value);
  close_property(out, name);
}

void write_cim_u64_property(std::string& out, std::string_view name, std::uint64_t value) {
  write_integer_property(out, name, value);
}

void write_cim_u32_property(std::string& out, std::string_view name, std::uint32_t value) {
  write_integer_property(out, name, value);
}

void write_cim_i32_property(std::string& out, std::string_view name, std::int32_t value) {
  write_integer_property(out, name, value);
}

void write_cim_sequence_number(std::string& out, std::uint8_t value) {
  // Widened to unsigned, so 2 is written as the digit "2", not as a raw byte.
  write_integer_property(out, "ACDCTerminal.sequenceNumber", static_cast<unsigned>(value));
}

void write_cim_acceptable_duration(std::string& out, std::uint64_t seconds) {
  write_integer_property(out, "OperationalLimitType.acceptableDuration", seconds);
}

}  // namespace kelvane::tx
