// The XML event reader: events, namespaces, references, encodings and refusals.
#include "core/xml/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::core::xml {
namespace {

// Writes every event as one line: "start {qname} ns={uri} empty={0|1} @{pos} [a=v ...]", "text {text}",
// "ref {text}", "end {qname} @{pos}".
class Recorder final : public EventSink {
 public:
  // The line is stored before the return value is worked out, so the element that stops the read
  // is itself recorded. A missing namespace is written as "-".
  bool on_start(const StartElement& element) override {
    std::string line = "start " + std::string(element.qualified_name) + " local=" + std::string(element.local_name) +
                       " ns=" + std::string(element.namespace_uri.value_or("-")) +
                       " empty=" + (element.empty ? "1" : "0") + " @" + std::to_string(element.position);
    for (const Attribute& attribute : element.attributes) {
      line += " " + std::string(attribute.name) + "=" + std::string(attribute.value);
      // An empty raw value adds nothing, so a line looks the same whether raw values were not
      // asked for or the attribute was empty.
      if (!attribute.raw_value.empty()) line += "|raw=" + std::string(attribute.raw_value);
    }
    lines.push_back(line);
    // False asks the reader to stop. With the default empty name no element matches, so the
    // recorder reads to the end.
    return stop_at_start != element.local_name;
  }
  bool on_text(const Text& text) override {
    // The prefix keeps expanded references apart from ordinary text, which the text alone could
    // not show.
    lines.push_back((text.kind == TextKind::reference ? "ref " : "text ") + std::string(text.text));
    return true;
  }
  bool on_end(const EndElement& element) override {
    lines.push_back("end " + std::string(element.qualified_name) + " @" + std::to_string(element.position));
    return true;
  }

  std::vector<std::string> lines;
  std::string stop_at_start;
};

// A failed read is reported without ending the test, and the lines gathered so far still come
// back. Callers that index the result therefore assert its size first.
std::vector<std::string> events(std::string_view bytes) {
  Recorder recorder;
  const auto failure = read_xml(bytes, recorder);
  EXPECT_FALSE(failure.has_value()) << (failure ? failure->detail : "");
  return recorder.lines;
}

// The events are thrown away; only the outcome counts, and an empty result means the document was
// read to its end.
std::optional<XmlFailure> failure_of(std::string_view bytes, std::uint32_t max_depth = 4096) {
  Recorder recorder;
  ReaderOptions options;
  options.max_depth = max_depth;
  return read_xml(bytes, recorder, options);
}

TEST(XmlReader, EmptyElementsReferencesAndPositions) {
  // Positions are byte offsets of the tags: the first start tag takes 10 bytes, so e is at 10, and
  // its 4 bytes plus 9 of text put the end tag at 23. The empty element has no end event of its
  // own.
  const std::vector<std::string> expected = {
      "start r local=r ns=- empty=0 @0 id=1",
      "start e local=e ns=- empty=1 @10",
      "text a ",
      "ref &",
      "text  b",
      "end r @23",
  };
  EXPECT_EQ(events("<r id=\"1\"><e/>a &amp; b</r>"), expected);
  // Character references and CDATA: a reference is one event; CDATA text is never a reference.
  EXPECT_EQ(events("<r>&#233;<![CDATA[&x]]></r>"),
            (std::vector<std::string>{"start r local=r ns=- empty=0 @0", "ref \xC3\xA9", "text &x", "end r @23"}));
}

TEST(XmlReader, NamespacesResolveThroughTheirScope) {
  const auto lines = events(
      "<a:root xmlns:a=\"urn:a\" xmlns=\"urn:d\"><child/><a:x xmlns:a=\"urn:inner\"/><a:y/></a:root>");
  // Four starts and one end: the three empty children add no end lines.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "start a:root local=root ns=urn:a empty=0 @0 xmlns:a=urn:a xmlns=urn:d");
  EXPECT_NE(lines[1].find("local=child ns=urn:d"), std::string::npos);
  EXPECT_NE(lines[2].find("local=x ns=urn:inner"), std::string::npos);
  // The binding made on a:x ends with that element, although it is empty, so its sibling sees the
  // outer urn:a again.
  EXPECT_NE(lines[3].find("local=y ns=urn:a"), std::string::npos);
  // An undeclared prefix is refused, naming it.
  const auto undeclared = failure_of("<p:x/>");
  ASSERT_TRUE(undeclared);
  EXPECT_EQ(undeclared->kind, XmlFailureKind::undeclared_prefix);
  EXPECT_EQ(undeclared->detail, "p");
}

TEST(XmlReader, AttributeValuesAreNormalised) {
  const auto lines = events("<r a=\"x\r\ny\" b=\"\t1&#10;2 \"/>");
  ASSERT_EQ(lines.size(), 1u);
  // The line end \r\n becomes one space and the literal tab becomes a space, but the newline
  // written as &#10; stays a newline. The space at the end is kept.
  EXPECT_EQ(lines[0], "start r local=r ns=- empty=1 @0 a=x y b= 1\n2 ");
}

TEST(XmlReader, NestingLimitCountsOpenElements) {
  // Builds depth - 1 wrappers around one innermost element, so the deepest nesting is exactly
  // depth, whether that last element is an empty tag or a start and end pair.
  const auto nested = [](int depth, bool empty_last) {
    std::string text;
    for (int i = 0; i < depth - 1; ++i) text += "<e>";
    text += empty_last ? "<e/>" : "<e></e>";
    for (int i = 0; i < depth - 1; ++i) text += "</e>";
    return text;
  };
  // The limit is inclusive: 256 open elements pass with a limit of 256 and 257 are refused. An
  // empty tag counts as a level like any other.
  EXPECT_FALSE(failure_of(nested(256, false), 256));
  EXPECT_FALSE(failure_of(nested(256, true), 256));
  for (bool empty : {false, true}) {
    const auto refused = failure_of(nested(257, empty), 256);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, XmlFailureKind::nesting);
  }
}

// The scan has to step over comments and CDATA sections whole, including the empty comment, and
// must not take a lone '!' in text or in a value for a declaration.
TEST(XmlReader, DeclarationsMentionedInCommentsOrCdataAreText) {
  for (const std::string bytes :
       {"<r><!-- <!ENTITY x \"y\"> --></r>", "<!-- <!DOCTYPE r> --><r/>", "<r><![CDATA[<!DOCTYPE r>]]></r>",
        "<!----><!-- <!DOCTYPE r> --><r>!<!--!--><![CDATA[!<!ENTITY]]>!</r>", "<r a=\"!\">!!</r><!--<!DOCTYPE-->"}) {
    SCOPED_TRACE(bytes);
    // The scan and the full read are both checked, since they have to agree on what counts as a
    // declaration.
    EXPECT_FALSE(has_declaration_markup(bytes));
    EXPECT_FALSE(failure_of(bytes));
  }
}

TEST(XmlReader, RefusalsByKind) {
  struct Case {
    std::string bytes;
    XmlFailureKind kind;
    std::string detail;
  };
  // Declarations are found in any letter case, after the root element and even inside an attribute
  // value. Texts with NUL bytes give their length, as a plain literal would be cut at the first
  // NUL. The UTF-32LE mark begins with the two bytes of the UTF-16LE mark, so the longer one must
  // win. A declared encoding is reported in the document's own spelling.
  const Case cases[] = {
      {"<!doctype r><r/>", XmlFailureKind::declarations, ""},
      {"<!-- a note --><!DOCTYPE r><r/>", XmlFailureKind::declarations, ""},
      {"<r><!-- --></r><!ENTITY x \"y\">", XmlFailureKind::declarations, ""},
      {"<r a=\"<!eNtItY\"/>", XmlFailureKind::declarations, ""},
      {"<r>wow!</r><!DOCTYPE r>", XmlFailureKind::declarations, ""},
      {"<!----><!DOCTYPE r><r/>", XmlFailureKind::declarations, ""},
      {"<r><![CDATA[]]><!ENTITY x \"y\"></r>", XmlFailureKind::declarations, ""},
      {std::string("\xFF\xFE<\0r\0/\0>\0", 10), XmlFailureKind::unsupported_encoding, "UTF-16LE"},
      {std::string("\xFF\xFE\0\0<\0\0\0r\0\0\0", 12), XmlFailureKind::unsupported_encoding, "UTF-32LE"},
      {std::string("\0\0\xFE\xFF\0\0\0<", 8), XmlFailureKind::unsupported_encoding, "UTF-32BE"},
      {std::string("\xFE\xFF\0<\0r\0/\0>", 10), XmlFailureKind::unsupported_encoding, "UTF-16BE"},
      {std::string("<\0?\0x\0m\0l\0", 10), XmlFailureKind::unsupported_encoding, "UTF-16LE"},
      {std::string("\0<\0?\0x\0m\0l", 10), XmlFailureKind::unsupported_encoding, "UTF-16BE"},
      {"<?xml version=\"1.0\" encoding=\"latin-1\"?><r/>", XmlFailureKind::unsupported_encoding, "latin-1"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", XmlFailureKind::unsupported_encoding, "UTF-16"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-16\"?><r/>", XmlFailureKind::unsupported_encoding, "utf-16"},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r/>", XmlFailureKind::unsupported_encoding, "Shift_JIS"},
      {"<r>&nbsp;</r>", XmlFailureKind::undefined_entity, ""},
      {"<r>&#xZZ;</r>", XmlFailureKind::undefined_entity, ""},
      {"<r><s a=\"&nbsp;\"/></r>", XmlFailureKind::undefined_entity, ""},
      {"<r>\xC3(</r>", XmlFailureKind::decode, "UTF-8"},
      {"<r></s>", XmlFailureKind::syntax, ""},
      {"<r a=\"1\" a=\"2\"/>", XmlFailureKind::syntax, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto failure = failure_of(c.bytes);
    // A missing failure ends the whole test here, so later cases do not run; a wrong kind or
    // detail lets the loop go on.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, c.kind) << failure->detail;
    // The detail of a syntax failure is only printed, not compared, so its wording may change
    // freely.
    if (c.kind != XmlFailureKind::syntax) {
      EXPECT_EQ(failure->detail, c.detail);
    }
  }
}

TEST(XmlReader, DeclaredSingleByteEncodingsDecodeThroughTheWhatwgTables) {
  // ISO-8859-1 is windows-1252 on the web: 0x80 is the euro sign, 0xE9 e acute.
  for (std::string_view label : {"ISO-8859-1", "iso-8859-1", "us-ascii", "windows-1252", "Latin1"}) {
    SCOPED_TRACE(label);
    // Both high bytes are single bytes that would be ill-formed as UTF-8, so the expected output
    // appears only if the declared label picks the decoder. That holds for us-ascii too.
    const std::string doc = "<?xml version=\"1.0\" encoding=\"" + std::string(label) + "\"?><r a=\"\x80\">\xE9</r>";
    const auto lines = events(doc);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("a=\xE2\x82\xAC"), std::string::npos);
    EXPECT_EQ(lines[1], "text \xC3\xA9");
  }
  // A UTF-8 byte-order mark gives way to the declaration; positions start after the mark.
  const auto lines = events("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?><r>\xC0</r>");
  ASSERT_EQ(lines.size(), 3u);
  // The declaration is 45 bytes long; counting the three bytes of the mark would give 48.
  EXPECT_EQ(lines[0], "start r local=r ns=- empty=0 @45");
  EXPECT_EQ(lines[1], "text \xD0\x90");
  // A byte the index leaves unmapped is refused by name.
  const auto unmapped = failure_of("<?xml version=\"1.0\" encoding=\"windows-1253\"?><r>\xAA</r>");
  ASSERT_TRUE(unmapped);
  EXPECT_EQ(unmapped->kind, XmlFailureKind::decode);
  EXPECT_EQ(unmapped->detail, "windows-1253");
}

TEST(XmlReader, StoppingSinkEndsTheRead) {
  Recorder recorder;
  recorder.stop_at_start = "b";
  const auto failure = read_xml("<a><b/><c/></a>", recorder);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, XmlFailureKind::stopped);
  // Only the starts of a and b are recorded: nothing is delivered after the sink returns false,
  // not even the end of a.
  EXPECT_EQ(recorder.lines.size(), 2u);
}

// Like events, but with the reader options chosen by the caller.
std::vector<std::string> events_with(std::string_view bytes, const ReaderOptions& options) {
  Recorder recorder;
  const auto failure = read_xml(bytes, recorder, options);
  EXPECT_FALSE(failure.has_value()) << (failure ? failure->detail : "");
  return recorder.lines;
}

// With the option set, an unbound prefix gives an element without a namespace; the prefix survives
// only in the qualified name. Declared prefixes such as q still resolve as usual.
TEST(XmlReaderOptions, UndeclaredPrefixesComeBackUnboundOnlyWhenAsked) {
  constexpr std::string_view document = "<p:r xmlns:q='urn:q'><q:e/></p:r>";
  const std::optional<XmlFailure> refused = failure_of(document);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->kind, XmlFailureKind::undeclared_prefix);
  EXPECT_EQ(refused->detail, "p");
  ReaderOptions options;
  options.undeclared_prefix_unbound = true;
  const std::vector<std::string> expected = {
      "start p:r local=r ns=- empty=0 @0 xmlns:q=urn:q",
      "start q:e local=e ns=urn:q empty=1 @21",
      "end p:r @27",
  };
  EXPECT_EQ(events_with(document, options), expected);
}

TEST(XmlReaderOptions, RawAttributeValuesAreTheStartTagBytes) {
  ReaderOptions options;
  options.raw_attribute_values = true;
  // References stay unexpanded and white space unnormalised; a single-byte document's bytes are
  // decoded to UTF-8; empty values stay empty.
  const std::vector<std::string> expected = {
      "start r local=r ns=- empty=1 @0 a=x&y|raw=x&amp;y b=  t  \"|raw=\t t\n &#34; c=",
  };
  // Either quote style and blanks around '=' are accepted, and the raw value leaves out the
  // quotes. In b the tab and the newline become spaces and &#34; becomes a quote, while its raw
  // form keeps all three as written.
  EXPECT_EQ(events_with("<r a = 'x&amp;y'\nb=\"\t t\n &#34;\" c=''/>", options), expected);
  const std::vector<std::string> latin = {
      "start r local=r ns=- empty=1 @39 a=\xC3\xA9|raw=\xC3\xA9",
  };
  EXPECT_EQ(events_with("<?xml version='1.0' encoding='latin1'?><r a='\xE9'/>", options), latin);
}

TEST(XmlReaderOptions, RawCdataKeepsItsLineEnds) {
  constexpr std::string_view document = "<r>a\r\nb<![CDATA[c\r\nd\re&amp;]]>f</r>";
  // Text and CDATA that touch arrive as one text event, and &amp; inside CDATA stays literal. The
  // end position 31 counts the source bytes, before \r\n shrinks to \n.
  const std::vector<std::string> normalised = {"start r local=r ns=- empty=0 @0", "text a\nbc\nd\ne&amp;f", "end r @31"};
  EXPECT_EQ(events(document), normalised);
  ReaderOptions options;
  options.raw_cdata = true;
  // Only the CDATA part keeps \r\n and the lone \r; the line end between a and b, outside it, is
  // still normalised.
  const std::vector<std::string> raw = {"start r local=r ns=- empty=0 @0", "text a\nbc\r\nd\re&amp;f", "end r @31"};
  EXPECT_EQ(events_with(document, options), raw);
}

TEST(XmlReaderOptions, FailuresCarryLineAndColumn) {
  // Element c is the third level under a limit of 2. On its line two spaces and the three bytes of
  // the b tag come first, so its column, counted from 1, is 6.
  const std::optional<XmlFailure> deep = failure_of("<a>\n  <b><c/></b></a>", 2);
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(deep->kind, XmlFailureKind::nesting);
  EXPECT_EQ(deep->line, 2u);
  EXPECT_EQ(deep->column, 6u);
  const std::optional<XmlFailure> syntax = failure_of("<a>\n<b></a>");
  ASSERT_TRUE(syntax.has_value());
  EXPECT_EQ(syntax->line, 2u);
}

// Names are passed without the '&' and ';' around them.
TEST(XmlEntities, PredefinedAndCharacterReferencesOnly) {
  EXPECT_EQ(resolve_xml_entity("amp"), "&");
  EXPECT_EQ(resolve_xml_entity("apos"), "'");
  EXPECT_EQ(resolve_xml_entity("#233"), "\xC3\xA9");
  EXPECT_EQ(resolve_xml_entity("#x1F600"), "\xF0\x9F\x98\x80");
  // These fail in turn as an HTML name, bad hex digits, a surrogate, a value past U+10FFFF, a
  // reference with no digits, and a predefined name in the wrong letter case.
  for (std::string_view refused : {"nbsp", "#xZZ", "#xD800", "#x110000", "#", "Amp"}) {
    EXPECT_FALSE(resolve_xml_entity(refused)) << refused;
  }
}

TEST(Encodings, LabelsAndWindows1252) {
  EXPECT_EQ(Encoding::for_label("ISO-8859-1")->name(), "windows-1252");
  EXPECT_EQ(Encoding::for_label("\tUTF8 ")->name(), "UTF-8");
  // A label can be known without its encoding being readable: Shift_JIS has a name to report in a
  // refusal but cannot be decoded here.
  EXPECT_EQ(Encoding::for_label("csshiftjis")->name(), "Shift_JIS");
  EXPECT_FALSE(Encoding::for_label("Shift_JIS")->readable());
  // The hyphen matters: latin-1 is not a label, while latin1 is one and decodes as windows-1252.
  EXPECT_FALSE(Encoding::for_label("latin-1"));
  EXPECT_EQ(Encoding::for_label("x-user-defined")->code_point(0x80), U'\xF780');
  // Byte 0x81 becomes the control character U+0081 rather than a failure, unlike the unmapped byte
  // of windows-1253 above.
  EXPECT_EQ(decode_windows_1252("a\x80\xFF\x81"), "a\xE2\x82\xAC\xC3\xBF\xC2\x81");
}

}  // namespace
}  // namespace kelvane::core::xml
