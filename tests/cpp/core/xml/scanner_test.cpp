// The XML layer's own scanner against the expat session: the same events, positions, values and
// failures for every document, whichever of the two reads it.
#include "core/xml/scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kelvane::core::xml {
namespace {

// Writes every event with everything a sink can see of it; stops where asked.
class Transcript final : public EventSink {
 public:
  bool on_start(const StartElement& element) override {
    std::string line = "start " + std::string(element.qualified_name) + " prefix=" + std::string(element.prefix) +
                       " local=" + std::string(element.local_name) +
                       " ns=" + std::string(element.namespace_uri.value_or("-")) +
                       " empty=" + (element.empty ? "1" : "0") + " @" + std::to_string(element.position);
    for (const Attribute& attribute : element.attributes) {
      line += " [" + std::string(attribute.name) + "=" + std::string(attribute.value) + "|" +
              std::string(attribute.raw_value) + "]";
    }
    if (element.scope != nullptr) line += " d=" + std::string(element.scope->lookup("").value_or("-"));
    lines.push_back(line);
    return stop_at != "start " + std::string(element.local_name);
  }
  bool on_text(const Text& text) override {
    lines.push_back((text.kind == TextKind::reference ? "ref " : "text ") + std::string(text.text) + " @" +
                    std::to_string(text.position));
    return stop_at != (text.kind == TextKind::reference ? "ref " : "text ") + std::string(text.text);
  }
  bool on_end(const EndElement& element) override {
    lines.push_back("end " + std::string(element.qualified_name) + " local=" + std::string(element.local_name) +
                    " ns=" + std::string(element.namespace_uri.value_or("-")) + " @" +
                    std::to_string(element.position));
    return stop_at != "end " + std::string(element.local_name);
  }

  std::vector<std::string> lines;
  std::string stop_at;
};

std::string describe(const std::optional<XmlFailure>& failure) {
  if (!failure) return "ok";
  return "failure kind=" + std::to_string(static_cast<int>(failure->kind)) + " detail=" + failure->detail + " @" +
         std::to_string(failure->position) + " line=" + std::to_string(failure->line) +
         " column=" + std::to_string(failure->column);
}

std::vector<std::string> transcript(std::string_view bytes, const ReaderOptions& options, const std::string& stop_at,
                                    bool expat) {
  Transcript sink;
  sink.stop_at = stop_at;
  const auto failure = expat ? read_xml_with_expat(bytes, sink, options) : read_xml(bytes, sink, options);
  sink.lines.push_back(describe(failure));
  return sink.lines;
}

std::vector<ReaderOptions> option_sets() {
  std::vector<ReaderOptions> sets(4);
  sets[1].raw_attribute_values = true;
  sets[2].undeclared_prefix_unbound = true;
  sets[3].max_depth = 2;
  return sets;
}

void expect_same_as_expat(std::string_view bytes, const std::string& stop_at = {}) {
  for (const ReaderOptions& options : option_sets()) {
    EXPECT_EQ(transcript(bytes, options, stop_at, false), transcript(bytes, options, stop_at, true))
        << "options raw=" << options.raw_attribute_values << " unbound=" << options.undeclared_prefix_unbound
        << " depth=" << options.max_depth;
  }
}

bool taken(std::string_view body) {
  Transcript sink;
  return scan_utf8_document(body, sink, ReaderOptions{}).taken;
}

// Documents in the scanner's shape: it reads them itself, and exactly as expat does.
const char* const k_plain_documents[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r xmlns=\"urn:d\" xmlns:p=\"urn:p\">\n  <p:a x=\"1\" y='two'>"
    "text &amp; more&#x41;&#65;&lt;&gt;&quot;&apos;</p:a>\r\n<b/><!-- c -->tail\r\nend\r</r>\n<!-- after -->\n",
    "<r a=\"x\r\ny\" b=\"\t1&#10;2 \" c='' d=\"&#x1F600;&#13;\r\"/>",
    "<r>a<!--x-->b<!---->\r<!-- y -->\nc</r>",
    "<r>a]]b ] ]] &gt;</r   >",
    "<?xml version='1.0' standalone='yes' ?><r  a = \"1\"\n\tb\r\n=\n'2' />",
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?><r/>",
    "<r>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xC2\x85<e v=\"\xC3\xA9\xE2\x82\xAC\"/>\xEF\xBF\xBD</r>",
    "<r xml:lang=\"en\"><xml:x/><a xmlns=\"urn:a\"><b xmlns=\"\"/><c/></a><d/></r>",
    "<a:root xmlns:a=\"urn:a\" xmlns=\"urn:d\"><child/><a:x xmlns:a=\"urn:inner\"/><a:y/></a:root>",
    "<r>\n<a>\n  <q:b/></a></r>",
    "<p:r xmlns:q='urn:q'><q:e/></p:r>",
    "<a>\n  <b><c/></b></a>",
    "<_r.x-1 :a=\"1\" _b.c-d=\"2\"><_r.x-1/></_r.x-1>",
    "<r>&#0000065;&#x00041;&#xd7ff;&#xE000;&#x10FFFF;</r>",
    "<!-- first -->\n<r/>\n\n",
};

TEST(XmlScanner, ReadsPlainDocumentsExactlyAsExpat) {
  for (const char* document : k_plain_documents) {
    SCOPED_TRACE(document);
    EXPECT_TRUE(taken(document));
    expect_same_as_expat(document);
  }
}

TEST(XmlScanner, StoppingAndUndeclaredPrefixesKeepTheirPlaceAndLineAndColumn) {
  const std::string document =
      "<?xml version=\"1.0\"?>\n<r xmlns:p=\"urn:p\">\n  \xC3\xA9t\xC3\xA9 &amp; more\r\n  <p:a>x</p:a>\r\n"
      "  <b>tail</b>\n</r>";
  ASSERT_TRUE(taken(document));
  for (const std::string stop : {"start r", "start a", "text x", "end a", "ref &", "text \n  \xC3\xA9t\xC3\xA9 ",
                                 "text  more\n  ", "end b", "end r", "start b", "text tail"}) {
    SCOPED_TRACE(stop);
    expect_same_as_expat(document, stop);
    Transcript sink;
    sink.stop_at = stop;
    const auto failure = read_xml(document, sink);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, XmlFailureKind::stopped);
  }
  // An undeclared prefix on the third line, after a multi-byte character.
  const std::string undeclared = "<r>\n<a>\xC3\xA9\r\n \xE2\x82\xAC <q:b/></a></r>";
  ASSERT_TRUE(taken(undeclared));
  expect_same_as_expat(undeclared);
  Transcript sink;
  const auto failure = read_xml(undeclared, sink);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, XmlFailureKind::undeclared_prefix);
  EXPECT_EQ(failure->line, 3u);
  EXPECT_EQ(failure->column, 4u);
}

// Documents outside the scanner's shape or not well formed: it declines them before delivering
// anything, and expat's refusal (or reading) stands.
TEST(XmlScanner, DeclinesWhatItDoesNotReadAndExpatAnswers) {
  const std::string documents[] = {
      "<r>]]></r>", "<r a=\"1\"b=\"2\"/>", "<r>\x01</r>", "<r><![CDATA[x]]></r>", "<?xml version=\"1.1\"?><r/>",
      "<r><?pi x?></r>", " <?xml version=\"1.0\"?><r/>", "<r>", "<r/><s/>", "<r/>text", "<r>&#0;</r>",
      "<r>&#xD800;</r>", "<r a=\"<\"/>", "<r><!-- a -- b --></r>", "<r>\xEF\xBF\xBE</r>", "<r>\xED\xA0\x80</r>",
      "<\xC3\xA9/>", "<r \xC3\xA9=\"1\"/>", "<r></R>", "<r>&amp</r>", "<r a='1\"/>", "<r a=\"1\" a=\"2\"/>",
      "<r>&nbsp;</r>", "<r>&#x;</r>", "<r>&#X41;</r>", "<r>\xC0\x80</r>", "<r>\xE0\x80\x80</r>",
      "<r>\xF4\x90\x80\x80</r>", "<r>\xC3</r>", "<?xml version=\"1.0\" encoding=\"\"?><r/>",
      "<?xml version=\"1.0\"encoding=\"UTF-8\"?><r/>", "<?xml version=\"1.0\" standalone=\"maybe\"?><r/>",
      "<r/><?pi?>", "text<r/>", "<r><!-- open </r>", "<r/ >", "<r a/>", "<r a=1/>", "<1r/>", "<r></r x>",
      std::string("<r>\0</r>", 8), "<r>&#65</r>", "<r a=\"&#0;\"/>", "<r/>&amp;", "<!-- x --->\n<r/>",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    EXPECT_FALSE(taken(document));
    expect_same_as_expat(document);
  }
}

// A long document in the scanner's shape: many elements with attributes, namespaces, references,
// line ends of every kind and multi-byte characters, `fault` written near its end, then an element
// `late` before the root closes.
std::string long_document_with(const std::string& fault, bool after_root = false) {
  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root xmlns=\"urn:d\" xmlns:p=\"urn:p\">\r\n";
  document += "<early/>";
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    document += "  <p:item id=\"_" + n + "\" name='caf\xC3\xA9 " + n + "' note=\"a&amp;b\r\nc\">\r\n";
    document += "    <p:item.value>" + n + ".5 &lt;&#x20AC;&gt;\rnext\tline</p:item.value>\n";
    document += "    <ref resource=\"#_" + n + "\"/><!-- note " + n + " -->\n  </p:item>\n";
  }
  if (!after_root) document += fault;
  document += "<late/></root>\n";
  if (after_root) document += fault;
  return document;
}

// Faults and foreign tokens far into a document, after hundreds of events: the scanner declines
// there, expat reads the document past the events already delivered, and the sink sees exactly
// expat's own reading (its refusal, or the rest of the document), each event once.
TEST(XmlScanner, LateRefusalsAndForeignTokensAfterManyEventsReadAsExpat) {
  struct Case {
    std::string fault;
    bool after_root = false;
  };
  const Case cases[] = {
      {"\x01"}, {"text\xC3(more"}, {"\xEF\xBF\xBF"}, {"\xED\xA0\x80"}, {"\xF4\x90\x80\x80"}, {"&nbsp;"},
      {"&#0;"}, {"&#xD800;"}, {"]]>"}, {"<![CDATA[x\r\ny]]>"}, {"<?pi x?>"}, {"</wrong>"}, {"<s a=\"1\" a=\"2\"/>"},
      {"<s a=\"\x01\"/>"}, {"<s a=\"\xC3\"/>"}, {"<s a=\"&bogus;\"/>"}, {"<s a=\"<\"/>"}, {"<!-- a -- b -->"},
      {"<!-- \x02 -->"}, {"<\xC3\xA9l\xC3\xA9ment/>"}, {"<s \xC3\xA9=\"1\"/>"}, {"<s/ >"}, {"<a><b></a>"},
      {"<r/>", true}, {"text", true}, {"<!-- \x03 -->", true}, {"<?pi?>", true}, {"\xC3", true},
  };
  for (const Case& c : cases) {
    const std::string document = long_document_with(c.fault, c.after_root);
    SCOPED_TRACE(c.fault);
    Transcript sink;
    const ScanOutcome scanned = scan_utf8_document(document, sink, ReaderOptions{});
    EXPECT_FALSE(scanned.taken);
    EXPECT_GT(scanned.delivered, 1500u);
    EXPECT_EQ(scanned.delivered, sink.lines.size());
    // Stopping before the fault is the scanner's; at the element after it, expat's.
    for (const std::string stop : {"", "start early", "start late", "end root"}) {
      SCOPED_TRACE(stop);
      expect_same_as_expat(document, stop);
    }
  }
  // The same document without a fault is the scanner's alone.
  const std::string clean = long_document_with("");
  Transcript sink;
  const ScanOutcome scanned = scan_utf8_document(clean, sink, ReaderOptions{});
  EXPECT_TRUE(scanned.taken);
  EXPECT_FALSE(scanned.failure.has_value());
  EXPECT_EQ(scanned.delivered + 1, sink.lines.size() + 1);
  expect_same_as_expat(clean);
}

// Start tags of every attribute count around the sizes the scanner's list of attributes grows
// through, one tag after a longer one, values needing normalisation far into the list, and a
// repeated name at either end: the values as written, each exactly as expat reads the document.
TEST(XmlScanner, LongAttributeListsReadAsExpat) {
  struct Case {
    std::vector<int> counts;     // the attributes of each child element, in order
    int repeated_at = -1;        // in the last child, the attribute that repeats the name of the first
    bool taken = true;
  };
  const Case cases[] = {
      {{1, 15, 16, 17}}, {{47, 48, 49}}, {{300, 2, 120}}, {{0, 64, 0, 65}},
      {{20}, 19, false}, {{200}, 199, false}, {{49}, 1, false},
      // Either side of the count past which the names of a tag are compared sorted at its end.
      {{32}, 31, false}, {{33}, 32, false}, {{34}, 33, false}, {{5000}, 4999, false}, {{5000}},
  };
  for (const Case& c : cases) {
    std::string document = "<r xmlns:p=\"urn:p\">";
    std::vector<std::vector<std::string>> expected;
    for (std::size_t child = 0; child < c.counts.size(); ++child) {
      document += "<e";
      std::vector<std::string> values;
      for (int i = 0; i < c.counts[child]; ++i) {
        const bool repeat = child + 1 == c.counts.size() && i == c.repeated_at;
        const std::string name = repeat ? "a0" : (i % 7 == 3 ? "p:a" : "a") + std::to_string(i);
        // Every fifth value holds a reference and a tab, normalised into the scanner's buffer.
        const std::string written = i % 5 == 4 ? "v&amp;" + std::to_string(i) + "\tx" : "v" + std::to_string(i);
        values.push_back(i % 5 == 4 ? "v&" + std::to_string(i) + " x" : written);
        document += " " + name + "=\"" + written + "\"";
      }
      document += child % 2 == 0 ? "/>" : "></e>";
      expected.push_back(values);
    }
    document += "</r>";
    SCOPED_TRACE(document.substr(0, 120));
    EXPECT_EQ(taken(document), c.taken);
    expect_same_as_expat(document);
    if (!c.taken) continue;
    // The values, read back from the transcript of each child's start event.
    const std::vector<std::string> lines = transcript(document, ReaderOptions{}, {}, false);
    std::size_t child = 0;
    for (const std::string& line : lines) {
      if (!line.starts_with("start e ")) continue;
      ASSERT_LT(child, expected.size());
      std::vector<std::string> values;
      for (std::size_t at = line.find(" ["); at != std::string::npos; at = line.find(" [", at + 1)) {
        const std::size_t equals = line.find('=', at);
        values.push_back(line.substr(equals + 1, line.find('|', equals) - equals - 1));
      }
      EXPECT_EQ(values, expected[child]) << "child " << child;
      ++child;
    }
    EXPECT_EQ(child, expected.size());
  }
}

// The white space between attributes and the byte that ends a value's plain run, each way the
// scanner can meet them: read as expat reads them, and taken by the scanner where it should be.
TEST(XmlScanner, AttributeSeparatorsAndValueEndsReadAsExpat) {
  struct Case {
    const char* document;
    bool taken;
  };
  const Case cases[] = {
      {"<r a=\"1\" b=\"2\"/>", true},
      {"<r a=\"1\"  b=\"2\"/>", true},
      {"<r a=\"1\" \t\r\n b=\"2\"/>", true},
      {"<r a=\"1\"\nb=\"2\"/>", true},
      {"<r a=\"1\"\tb=\"2\"></r>", true},
      {"<r a=\"1\" />", true},
      {"<r a=\"1\" >x</r>", true},
      {"<r a=\"1\"b=\"2\"/>", false},
      {"<r a=\"1\" / >", false},
      {"<r a=\"1\" ", false},
      {"<r a=\"1\"", false},
      {"<r a=\"xy&amp;z\" b='&lt;'/>", true},
      {"<r a=\"xy\tz\" b=\"\r\n\"/>", true},
      {"<r a=\"xy\xC3\xA9\" b=\"\xE2\x82\xAC\"/>", true},
      {"<r a='x\"y' b=\"x'y\"/>", true},
      {"<r a=\"xy<\"/>", false},
      {"<r a=\"xy&bogus;\"/>", false},
      {"<r a=\"xy\x01\"/>", false},
      {"<r a=\"xy\xFF\"/>", false},
      {"<r a=\"xyz", false},
      {"<r a='xyz", false},
      {"<r a=\"1\" a=\"2\"/>", false},
      {"<r a= \"1\" b =\"2\" c\n=\n'3'/>", true},
      {"<r a=", false},
      {"<r a=\"", false},
      {"<r a=b/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(taken(c.document), c.taken);
    expect_same_as_expat(c.document);
  }
}

// Indentation (a line feed and spaces) of every length up to a few words, before markup, before
// character data going on and before each byte that stops character data.
TEST(XmlScanner, IndentationOfEveryLengthReadsAsExpat) {
  const char* const afters[] = {"<e/>", "</r>", "x</r>", "\t<e/>", "\r\n<e/>", "\n<e/>", "&amp;</r>",
                                "]]></r>", "]x</r>", "\xC3\xA9</r>", "\x01</r>", "<!--c--></r>", ""};
  for (int spaces = 0; spaces <= 26; ++spaces) {
    for (const char* after : afters) {
      std::string document = "<r>\n" + std::string(static_cast<std::size_t>(spaces), ' ') + after;
      if (std::string_view(after).find("</r>") == std::string_view::npos && !std::string_view(after).empty()) {
        document += "</r>";
      }
      SCOPED_TRACE(document);
      expect_same_as_expat(document);
    }
  }
}

// Every token at every offset from 0 to 40 into character data, an attribute value and a name, so
// each falls before, across and after the eight- and sixteen-byte loads of the wide searches.
TEST(XmlScanner, TokensAtEveryOffsetOfTheWideLoadsReadAsExpat) {
  const std::string text_tokens[] = {
      "&amp;", "&#x1F600;", "&#13;", "\r\n", "\r", "\n", "\t", "\r\r\n\n", "]]", "]", "]]]>", "\xC3\xA9",
      "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "<!-- c\r\n -->", "<![CDATA[a\r\nb]]>", "<?pi x?>", "<e/>",
      "</r>", "\x01", "\x7F", "\xC3", "\xE2\x82", "\xEF\xBF\xBE", "&nbsp;", "&amp", ">",
  };
  const std::string value_tokens[] = {"&amp;", "&#10;", "\r\n", "\r", "\n", "\t", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                      "'", "\x01", "\xC3", "<", "&", "]]>", ">"};
  ReaderOptions raw_cdata;
  raw_cdata.raw_cdata = true;
  for (std::size_t offset = 0; offset <= 40; ++offset) {
    const std::string pad(offset, 'x');
    for (const std::string& token : text_tokens) {
      const std::string document = "<r>" + pad + token + "tail" + pad + "</r>";
      SCOPED_TRACE(document);
      expect_same_as_expat(document);
      EXPECT_EQ(transcript(document, raw_cdata, {}, false), transcript(document, raw_cdata, {}, true));
    }
    for (const std::string& token : value_tokens) {
      for (const char quote : {'"', '\''}) {
        const std::string document = std::string("<r a=") + quote + pad + token + "v" + pad + quote + "/>";
        SCOPED_TRACE(document);
        expect_same_as_expat(document);
      }
    }
    // A prefixed name whose ':' and end fall anywhere in the loads, at its start tag and its end tag.
    for (const std::size_t local : {std::size_t{1}, std::size_t{8}, std::size_t{17}}) {
      const std::string prefix = offset == 0 ? "" : std::string(offset, 'p');
      const std::string name = (prefix.empty() ? "" : prefix + ":") + std::string(local, 'n');
      const std::string declaration = prefix.empty() ? "" : " xmlns:" + prefix + "=\"urn:p\"";
      for (const std::string& document :
           {"<r" + declaration + "><" + name + " a='1'>t</" + name + "></r>", "<r" + declaration + "><" + name + "/></r>",
            "<r" + declaration + "><" + name + "></" + name + "x></r>", "<" + name + declaration + "></" + name + " >"}) {
        SCOPED_TRACE(document);
        expect_same_as_expat(document);
      }
    }
  }
}

TEST(XmlScanner, PrefixesOfOneLengthDifferingInOneByteResolveApart) {
  // Sibling elements whose prefixes have the same length and differ in one byte only, of every
  // length to ten and at every place, declared or not, the last ones close to the end of the body.
  for (std::size_t length = 1; length <= 10; ++length) {
    for (std::size_t place = 0; place < length; ++place) {
      const std::string first(length, 'p');
      std::string second = first;
      second[place] = 'q';
      for (const bool declared : {true, false}) {
        const std::string declarations = " xmlns:" + first + "=\"urn:1\"" +
                                         (declared ? " xmlns:" + second + "=\"urn:2\"" : std::string());
        for (const std::string& document :
             {"<r" + declarations + "><" + first + ":a/><" + second + ":a/><" + first + ":b>t</" + first + ":b></r>",
              "<r" + declarations + "><" + first + ":a>x</" + first + ":a><" + second + ":c>y</" + second + ":c></r>",
              "<" + first + ":r" + declarations + "><" + second + ":e/></" + first + ":r>"}) {
          SCOPED_TRACE(document);
          expect_same_as_expat(document);
        }
      }
    }
  }
}

TEST(XmlScanner, EndTagsDifferingFromTheirStartTagInOneByteAreRefusedAsExpatRefusesThem) {
  // Names of every length to forty, the end tag's name changed at every place, and kept.
  for (std::size_t length = 1; length <= 40; ++length) {
    std::string name(length, 'n');
    for (std::size_t i = 0; i < length; ++i) name[i] = "abcdefghijklmnopqrstuvwxyz0123456789.-_A"[i];
    for (std::size_t place = 0; place <= length; ++place) {
      std::string closing = name;
      if (place < length) closing[place] = closing[place] == 'z' ? 'y' : 'z';
      for (const std::string& document : {"<r><" + name + ">t</" + closing + "></r>", "<" + name + "></" + closing + ">"}) {
        SCOPED_TRACE(document);
        expect_same_as_expat(document);
      }
    }
  }
}

TEST(XmlScanner, EveryCutOfADocumentReadsAsExpat) {
  // Cut after every byte, so the body ends inside each name, value and tag, in text and in markup;
  // and the same with name bytes at the end of the body.
  const std::string document =
      "<r xmlns:p=\"urn:p\" a1=\"v\" b.c-d:e_f='w'>t<p:x y=\"1\" zz=\"&amp;2\"/><q a=\"\"></q>u</r>";
  for (std::size_t length = 1; length <= document.size(); ++length) {
    for (const std::string& tail : {std::string(), std::string("abc"), std::string(" a")}) {
      const std::string cut = document.substr(0, length) + tail;
      SCOPED_TRACE(cut);
      expect_same_as_expat(cut);
    }
  }
  EXPECT_TRUE(taken(document));
}

// Random documents, and random damage to them: whichever reader takes a document, the transcript is
// expat's.
TEST(XmlScanner, RandomAndDamagedDocumentsReadAsExpatReadsThem) {
  std::mt19937 random(20261219);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::string> names = {"r", "a", "p:b", "q:c", "xml:d", "e-1", "_f.g"};
  const std::vector<std::string> texts = {"x", " ", "\n", "\r\n", "\r", "&amp;", "&#233;", "&#x1F600;", "\xC3\xA9",
                                          "]]", "<!-- c -->", "&lt;b&gt;", "\t"};
  const std::vector<std::string> foreign = {"&nbsp;", "]]>", "<![CDATA[z]]>", "<?pi?>", "&#0;"};
  const std::vector<std::string> values = {"1", "", "a b", "\t\r\n", "&amp;&#10;", "\xE2\x82\xAC", "&quot;&apos;", "urn:x"};
  const std::string junk = "<>&;\"'=/!?-]\r\n \t:x\xC3\xA9\x01";
  std::size_t scanned = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string document = pick(2) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "";
    std::vector<std::string> open;
    const auto start_tag = [&](const std::string& name, bool empty) {
      document += "<" + name;
      if (round % 3 != 0 && open.empty()) document += " xmlns:p=\"urn:p\" xmlns=\"urn:d\" xmlns:q=\"urn:q\"";
      const std::size_t count = pick(4);
      for (std::size_t i = 0; i < count; ++i) {
        document += (pick(2) ? " " : "\n ") + std::string(1, static_cast<char>('h' + i)) + (pick(2) ? "=" : " = ");
        const char quote = pick(2) ? '"' : '\'';
        document += quote + values[pick(values.size())] + quote;
      }
      if (pick(4) == 0) document += " xmlns:q=\"urn:q\"";
      document += empty ? "/>" : ">";
    };
    start_tag("r", false);
    open.push_back("r");
    for (int step = 0; step < 40 && !open.empty(); ++step) {
      const std::size_t action = pick(5);
      if (action == 0) {
        const std::string& name = names[pick(names.size())];
        start_tag(name, false);
        open.push_back(name);
      } else if (action == 1) {
        start_tag(names[pick(names.size())], true);
      } else if (action == 2 && open.size() > 1) {
        document += "</" + open.back() + (pick(4) ? ">" : " >");
        open.pop_back();
      } else {
        document += pick(60) ? texts[pick(texts.size())] : foreign[pick(foreign.size())];
      }
    }
    while (!open.empty()) {
      document += "</" + open.back() + ">";
      open.pop_back();
    }
    if (pick(3) == 0) document += "\n<!-- end -->\n";
    // Damage half the documents a little.
    const std::size_t damage = pick(2) ? 0 : 1 + pick(2);
    for (std::size_t i = 0; i < damage && !document.empty(); ++i) {
      const std::size_t at = pick(document.size());
      switch (pick(3)) {
        case 0: document.erase(at, 1); break;
        case 1: document.insert(at, 1, junk[pick(junk.size())]); break;
        default: document[at] = junk[pick(junk.size())]; break;
      }
    }
    SCOPED_TRACE(document);
    if (taken(document)) ++scanned;
    expect_same_as_expat(document, pick(4) == 0 ? "start a" : "");
    if (::testing::Test::HasFailure()) break;
  }
  // The comparison means something only when the scanner read a good share itself.
  EXPECT_GT(scanned, 500u);
}

}  // namespace
}  // namespace kelvane::core::xml
