// One-line simple properties of CIM RDF/XML objects, and the XML text escaping they use.
//
// A property line is: four spaces, "<cim:{name}>", the escaped value text, "</cim:{name}>" and a
// line feed. The property name is written verbatim; appending to the buffer cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::tx {

// The text with "&" replaced by "&amp;", then "<" by "&lt;", then ">" by "&gt;", a carriage return
// by "&#13;" (raw, it would read back as a line feed) and every character XML 1.0 cannot carry (C0
// controls other than tab, line feed and carriage return; U+FFFE, U+FFFF) by U+FFFD; quotation
// marks, apostrophes and everything else unchanged.
std::string escape_xml_text(std::string_view text);
// The number of characters of the text that `escape_xml_text` replaces by U+FFFD.
std::size_t xml_forbidden_character_count(std::string_view text) noexcept;

void write_cim_string_property(std::string& out, std::string_view name, std::string value);
void write_cim_str_property(std::string& out, std::string_view name, std::string_view value);
// Any value whose text form the caller has rendered (the display form of a value).
void write_cim_display_property(std::string& out, std::string_view name, std::string_view display_text);
void write_cim_bool_property(std::string& out, std::string_view name, bool value);
// The shortest decimal that reads back to the value, positional: 1.0 gives "1", 1.5e-7 gives
// "0.00000015", -0.0 gives "-0"; "NaN", "inf", "-inf".
void write_cim_float_property(std::string& out, std::string_view name, double value);
void write_cim_u64_property(std::string& out, std::string_view name, std::uint64_t value);
void write_cim_u32_property(std::string& out, std::string_view name, std::uint32_t value);
void write_cim_i32_property(std::string& out, std::string_view name, std::int32_t value);
// `ACDCTerminal.sequenceNumber`.
void write_cim_sequence_number(std::string& out, std::uint8_t value);
// `OperationalLimitType.acceptableDuration`, in seconds.
void write_cim_acceptable_duration(std::string& out, std::uint64_t seconds);

}  // namespace kelvane::tx
