/*
 * Checks the helpers that turn values into CIM XML: text escaping, the count of characters XML
 * forbids, and the writers that put one property on one line. Each writer appends to a string the
 * caller owns, so the tests compare complete output, including the four-space indent and the
 * closing newline. The typed writers run from a table through one shared loop.
 */
#include "tx/format/mod/cim_xml.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelvane::tx {
namespace {

TEST(CimXml, EscapesTextValuesOnly) {
  // Quotes stay as they are, since the text goes between tags and not into an attribute.
  EXPECT_EQ(escape_xml_text("a<b & c>d \"q\" 'a'"), "a&lt;b &amp; c&gt;d \"q\" 'a'");
  std::string out;
  // Input that already looks like an entity is escaped again: `&` becomes `&amp;`, so a reader
  // gets back the literal `&lt;x`.
  write_cim_str_property(out, "IdentifiedObject.name", "&lt;x");
  EXPECT_EQ(out, "    <cim:IdentifiedObject.name>&amp;lt;x</cim:IdentifiedObject.name>\n");
  out.clear();
  // The property name goes into both tags unescaped, so the caller must pass a valid one. An empty
  // value still gives an opening and a closing tag.
  write_cim_string_property(out, "A<&>", "");
  EXPECT_EQ(out, "    <cim:A<&>></cim:A<&>>\n");
}

TEST(CimXml, CharactersXmlCannotCarryBecomeReplacementCharacters) {
  const struct {
    std::string text;
    std::string escaped;
    // Counts substitutions only: the fifth case yields three replacement characters but counts 2,
    // because the third was already in the input. A carriage return becomes `&#13;` and counts 0,
    // since an XML parser would turn a raw one into a newline.
    std::size_t replaced;
  } cases[] = {
      {"a\tb\nc", "a\tb\nc", 0},
      {"a\rb", "a&#13;b", 0},
      {std::string{"a\x01" "b\x1F"}, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", 2},
      {std::string{"x\0y", 3}, "x\xEF\xBF\xBDy", 1},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 2},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_xml_text(c.text), c.escaped);
    EXPECT_EQ(xml_forbidden_character_count(c.text), c.replaced);
  }
}

TEST(CimXml, WritesTypedValues) {
  struct Case {
    void (*write)(std::string&);
    const char* line;
  };
  // Floats are written without an exponent or a trailing `.0`: 1.5e-7 gives 0.00000015 and 100.0
  // gives 100. Negative zero keeps its sign.
  const Case cases[] = {
      {[](std::string& o) { write_cim_bool_property(o, "P.b", false); }, "    <cim:P.b>false</cim:P.b>\n"},
      {[](std::string& o) { write_cim_float_property(o, "P.f", 0.1); }, "    <cim:P.f>0.1</cim:P.f>\n"},
      {[](std::string& o) { write_cim_float_property(o, "P.f", 2.5); }, "    <cim:P.f>2.5</cim:P.f>\n"},
      {[](std::string& o) { write_cim_float_property(o, "P.f", 100.0); }, "    <cim:P.f>100</cim:P.f>\n"},
      {[](std::string& o) { write_cim_float_property(o, "P.f", 1.5e-7); }, "    <cim:P.f>0.00000015</cim:P.f>\n"},
      {[](std::string& o) { write_cim_float_property(o, "P.f", -0.0); }, "    <cim:P.f>-0</cim:P.f>\n"},
      {[](std::string& o) { write_cim_float_property(o, "P.f", std::numeric_limits<double>::quiet_NaN()); },
       "    <cim:P.f>NaN</cim:P.f>\n"},
      {[](std::string& o) { write_cim_float_property(o, "P.f", -std::numeric_limits<double>::infinity()); },
       "    <cim:P.f>-inf</cim:P.f>\n"},
      {[](std::string& o) { write_cim_u64_property(o, "P.u", 18446744073709551615u); },
       "    <cim:P.u>18446744073709551615</cim:P.u>\n"},
      {[](std::string& o) { write_cim_u32_property(o, "P.u", 42); }, "    <cim:P.u>42</cim:P.u>\n"},
      {[](std::string& o) { write_cim_i32_property(o, "P.i", -7); }, "    <cim:P.i>-7</cim:P.i>\n"},
      {[](std::string& o) { write_cim_sequence_number(o, 0); },
       "    <cim:ACDCTerminal.sequenceNumber>0</cim:ACDCTerminal.sequenceNumber>\n"},
      {[](std::string& o) { write_cim_sequence_number(o, 255); },
       "    <cim:ACDCTerminal.sequenceNumber>255</cim:ACDCTerminal.sequenceNumber>\n"},
      {[](std::string& o) { write_cim_acceptable_duration(o, 600); },
       "    <cim:OperationalLimitType.acceptableDuration>600</cim:OperationalLimitType.acceptableDuration>\n"},
      {[](std::string& o) { write_cim_display_property(o, "P.d", "a>b"); }, "    <cim:P.d>a&gt;b</cim:P.d>\n"},
  };
  for (const Case& c : cases) {
    // Text already in the string must survive, which shows that a writer appends and does not
    // overwrite.
    std::string out = "prefix\n";
    c.write(out);
    EXPECT_EQ(out, std::string{"prefix\n"} + c.line);
  }
}

}  // namespace
}  // namespace kelvane::tx
