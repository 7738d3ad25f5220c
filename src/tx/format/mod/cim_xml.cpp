#include "tx/format/mod/cim_xml.h"

#include <charconv>

#include "tx/collect/number_text.h"

namespace kelvane::tx {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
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
      default:
        out += c;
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
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  open_property(out, name);
  out.append(digits, end);
  close_property(out, name);
}

}  // namespace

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
  write_integer_property(out, "ACDCTerminal.sequenceNumber", static_cast<unsigned>(value));
}

void write_cim_acceptable_duration(std::string& out, std::uint64_t seconds) {
  write_integer_property(out, "OperationalLimitType.acceptableDuration", seconds);
}

}  // namespace kelvane::tx
