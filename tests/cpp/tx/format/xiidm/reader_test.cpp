// The XIIDM reader: document guards, encodings, element context and the walk's refusals.
#include "tx/format/xiidm/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "tx/format/xiidm/namespaces.h"
#include "tx/network/reference_mark.h"
#include "tx/format/xiidm/xiidm_test_support.h"
#include "tx/format/xiidm/attributes.h"

namespace kelvane::tx::xiidm_reader_tests {
namespace {

using xiidm_test::document;
using xiidm_test::read_xml;

// Opens `levels` elements one inside the other and closes them again: 2 gives
// `<iidm:x><iidm:x></iidm:x></iidm:x>`, 0 gives an empty string. The reader does not map `x` but
// still accepts it, so a document holding such a nest can be refused for its depth alone.
std::string nested_unknown(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "<iidm:x>";
    // The end tags are all alike, so appending them in opening order still closes the innermost
    // element first.
    close += "</iidm:x>";
  }
  return open + close;
}

// Blanks after the root element are legal XML, so padding changes the byte count and nothing that
// is read. 64 * 1024 * 1024 = 67108864 bytes are accepted, and 67108865 are refused.
TEST(XiidmReader, InputSizeLimitIsExactly64MiB) {
  const std::string doc = document("");
  // The subtraction is unsigned and relies on the unpadded document being smaller than the limit;
  // a larger one would wrap round to a huge padding length.
  std::string at_limit = doc + std::string(67'108'864 - doc.size(), ' ');
  // GoogleTest evaluates the streamed message only when the check fails, so the second read of 64
  // MiB does not happen on a passing run.
  EXPECT_TRUE(read_xml(at_limit).ok()) << read_xml(at_limit).error();
  at_limit.push_back(' ');
  EXPECT_EQ(read_xml(at_limit).error(), "XIIDM XML read error: XIIDM XML exceeds the 67108864 byte input limit");
}

// Depth counts the elements open at one time, mapped or not: 3 + 253 = 256 is the deepest nest
// read, and 3 + 254 = 257 is refused.
TEST(XiidmReader, NestingOf256LevelsIsReadAnd257Refused) {
  // network, substation and voltage level are three levels.
  EXPECT_TRUE(read_xml(document(nested_unknown(253))).ok());
  // The whole text is compared, so this refusal must carry no element name and no byte position.
  EXPECT_EQ(read_xml(document(nested_unknown(254))).error(),
            "XIIDM XML read error: XIIDM XML exceeds the 256 element nesting limit");
}

// The rows go from what is judged on the raw bytes (empty input, a doctype, the encoding) to what
// shows up among the elements (an undeclared prefix, entity references, a wrong root). Errors are
// compared whole, so any added context or changed wording fails its row.
TEST(XiidmReader, DocumentRefusals) {
  struct Case {
    // Held as std::string and not as a character pointer because the UTF-16 rows contain zero
    // bytes.
    std::string bytes;
    // The error without the prefix shared by every row. Positions in a malformed encoding
    // declaration count from the blank after `<?xml`: ` version="1.0" encoding` takes bytes 0 to
    // 22, so 23 is the byte right after the key and 24 the one where the value should begin.
    std::string message;
  };
  // Needed for the last row, which writes its own root element because document() supplies a
  // `network` one.
  const std::string ns = xiidm_test::k_ns17;
  // The two UTF-16 rows pass their lengths, 6 and 10 bytes, since a literal converted without one
  // would end at its first zero byte. One row has a byte order mark and the other none, so both
  // ways of recognising UTF-16LE are covered. In the encoding names, 0xC3 is followed by a byte
  // that cannot continue it (index 0), and 0xE2 0x82 lacks its third byte (index 5, after
  // `UTF-8`).
  const Case cases[] = {
      {"", "incomplete XIIDM document"},
      {"<!doctype x>" + document(""), "DTD declarations and entity definitions are not accepted"},
      {"<!-- a note -->\n<!DOCTYPE x>" + document(""), "DTD declarations and entity definitions are not accepted"},
      {std::string("\xFF\xFE<\0?\0", 6) + document(""),
       "unsupported XIIDM XML encoding `UTF-16LE`; use UTF-8 or a recognized single-byte encoding"},
      {std::string("<\0?\0x\0m\0l\0", 10),
       "unsupported XIIDM XML encoding `UTF-16LE`; use UTF-8 or a recognized single-byte encoding"},
      {"<?xml version=\"1.0\" encoding=\"latin-1\"?>" + document(""),
       "unsupported XIIDM XML encoding `latin-1`; use UTF-8 or a recognized single-byte encoding"},
      // The declaration's `encoding` is read before its label is looked up.
      {"<?xml version=\"1.0\" encoding=\"\xC3\x28\"?>" + document(""),
       "XML encoding name is not valid ASCII: invalid utf-8 sequence of 1 bytes from index 0"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\xE2\x82\"?>" + document(""),
       "XML encoding name is not valid ASCII: incomplete utf-8 byte sequence from index 5"},
      {"<?xml version=\"1.0\" encoding=UTF-8?>" + document(""),
       "malformed XML encoding declaration: position 24: attribute value must be enclosed in `\"` or `'`"},
      {"<?xml version=\"1.0\" encoding?>" + document(""),
       "malformed XML encoding declaration: position 23: attribute key must be directly followed by `=` or space"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8?>" + document(""),
       "malformed XML encoding declaration: position 24: attribute value has no closing quote"},
      {document("<p:x/>"), "XML namespace prefix `p` is not declared"},
      {document("<iidm:load id=\"L\" p0=\"1\" q0=\"0\" bus=\"B\">&nbsp;</iidm:load>"),
       "entity references other than the predefined XML entities are not accepted"},
      // Bad references are refused also inside a foreign extension the walk skips.
      {document("", "<iidm:extension id=\"B\"><f:x xmlns:f=\"urn:f\">&nbsp;</f:x></iidm:extension>"),
       "entity references other than the predefined XML entities are not accepted"},
      {document("<iidm:load id=\"L\" p0=\"1\" q0=\"0\" bus=\"B\"><iidm:alias>\xC3(</iidm:alias></iidm:load>"),
       "cannot decode input using UTF-8"},
      {"<iidm:substation xmlns:iidm=\"" + ns + "\" id=\"S\"/>", "root element is not `network` (element `substation` `S` at byte 0)"},
  };
  for (const Case& c : cases) {
    // Adds the row's message to any failure below. EXPECT does not stop the loop, so one run can
    // report several rows.
    SCOPED_TRACE(c.message);
    EXPECT_EQ(read_xml(c.bytes).error(), "XIIDM XML read error: " + c.message);
  }
  // A comment that mentions a declaration declares nothing.
  const xiidm_test::Read commented = read_xml(document("<!-- <!DOCTYPE x> <!ENTITY a 'b'> -->"));
  // The comment holds both a doctype and an entity declaration, so a plain search of the bytes for
  // either would refuse this document wrongly.
  EXPECT_TRUE(commented.ok()) << commented.error();
}

// Refusals come from two stages. One raised while an element is being walked ends with the
// element's name, its id and the byte where it starts; one raised later, when the tables are
// assembled from what the walk gathered, has no such ending. The missing `x` belongs to the second
// kind and the repeated id to the first.
TEST(XiidmReader, WalkRefusalsCarryTheElementAndItsPosition) {
  const std::string tail = "<iidm:line id=\"L1\" r=\"1\" voltageLevelId1=\"VL\" bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\"/>";
  const std::string doc = document("", tail);
  const std::size_t at = doc.find("<iidm:line");
  const xiidm_test::Read read = read_xml(doc);
  // The line's missing `x` is an assembly refusal: no element context.
  EXPECT_EQ(read.error(), "XIIDM XML read error: missing required numeric attribute `x`");
  // `B` is already the id of the bus that document() states. This line names no voltage levels or
  // buses either, yet the identifier is what gets reported, so identifiers are checked ahead of
  // the ends.
  const std::string duplicate = document("", "<iidm:line id=\"B\" r=\"1\" x=\"1\"/>");
  // The offset is looked up in the text instead of being written as a number, so it stays right
  // when the frame built by document() changes length.
  EXPECT_EQ(read_xml(duplicate).error(),
            "XIIDM XML read error: duplicate or empty XIIDM identifier `B` (element `line` `B` at byte " +
                std::to_string(duplicate.find("<iidm:line")) + ")");
  // The end tag does not match the open element. Only the reader's own prefix is looked for, as
  // the words after it describe the syntax error in detail.
  const std::string mismatch = document("<iidm:x></iidm:y>");
  EXPECT_NE(read_xml(mismatch).error().find("malformed XML: "), std::string::npos);
  (void)at;
}

// Every row holds exactly one switch, and the whole error is compared: the reason, the element
// name, the switch's id and the byte offset of its start tag.
TEST(XiidmReader, SwitchRefusalsNameTheSwitchAndItsPosition) {
  struct Case {
    // `body` is placed inside the voltage level and `tail` outside it. Each row fills one of the
    // two, and the row using `tail` is the one refused for its place.
    std::string body, tail, message;
  };
  // A switch that states `bus1` is asked for `bus2`, and one that states `node1` for `node2`,
  // although the level is a bus breaker one in both cases. 2147483648 is one more than the largest
  // signed 32-bit integer, so it is refused as not an integer instead of wrapping to a negative
  // node.
  const std::vector<Case> cases = {
      {R"(<iidm:switch id="SW" kind="FUSE" bus1="B" bus2="B"/>)", "", "switch `SW` has unknown kind `FUSE`"},
      {R"(<iidm:switch id="SW" bus1="B" bus2="B"/>)", "", "missing required attribute `kind`"},
      {R"(<iidm:switch id="SW" kind="BREAKER" bus1="B"/>)", "", "missing required attribute `bus2`"},
      {R"(<iidm:switch id="SW" kind="BREAKER" bus1="B" bus2="B" open="maybe"/>)", "",
       "attribute `open` is not a boolean: `maybe`"},
      {R"(<iidm:switch id="SW" kind="BREAKER" bus1="B" bus2="B" retained="yes"/>)", "",
       "attribute `retained` is not a boolean: `yes`"},
      {R"(<iidm:switch id="SW" kind="BREAKER" node1="1"/>)", "", "missing required integer attribute `node2`"},
      {R"(<iidm:switch id="SW" kind="BREAKER" node1="x" node2="2"/>)", "", "attribute `node1` is not an integer: `x`"},
      {R"(<iidm:switch id="SW" kind="BREAKER" node1="1" node2="2147483648"/>)", "",
       "attribute `node2` is not an integer: `2147483648`"},
      {"", R"(<iidm:switch id="SW" kind="BREAKER" bus1="B" bus2="B"/>)", "`switch` appears outside a voltage level"},
      {R"(<iidm:switch id="B" kind="BREAKER" bus1="B" bus2="B"/>)", "", "duplicate or empty XIIDM identifier `B`"},
  };
  for (const Case& c : cases) {
    const std::string doc = document(c.body, c.tail);
    // Only the duplicate row quotes `B` in its message, because there the switch itself takes the
    // id of the bus. In all other rows the switch is `SW`.
    const std::string id = c.message.find("`B`") != std::string::npos ? "B" : "SW";
    // With a single switch in the document, the first `<iidm:switch` is the one the error must
    // point at, whether it came from the body or the tail.
    EXPECT_EQ(read_xml(doc).error(), "XIIDM XML read error: " + c.message + " (element `switch` `" + id +
                                         "` at byte " + std::to_string(doc.find("<iidm:switch")) + ")")
        << c.body << c.tail;
  }
}

// Version 1.7 is the last one where such a switch is dropped. The same text is read as 1.7 and as
// the default 1.17, and then 1.7 is read once more with two different ends, so both conditions,
// the version and the equal ends, are shown to be needed.
TEST(XiidmReader, OldSwitchJoiningAnEndToItselfIsDroppedWithAFinding) {
  const std::string ns7 = "http://www.powsybl.org/schema/iidm/1_7";
  // Both ends name `B`, the bus that document() states, so the references resolve and the loop is
  // the only thing out of the ordinary.
  const std::string looped = R"(<iidm:switch id="SW" kind="BREAKER" bus1="B" bus2="B"/>)";
  const xiidm_test::Read old = read_xml(document(looped, "", ns7));
  ASSERT_TRUE(old.ok()) << old.error();
  // Dropping the switch loses input, so the read succeeds but has to say so in a finding that
  // names the version and the switch.
  EXPECT_TRUE(old.has_finding("READ.XIIDM.VERSION_COMPATIBILITY XIIDM 1.7 switch `SW` connects one end to itself; "
                              "PowSybl discards it and so does this reader"));
  // From 1.8 on the switch is kept, and a switch between two ends is kept in any version.
  const xiidm_test::Read kept = read_xml(document(looped));
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_FALSE(kept.has_finding("connects one end to itself"));
  // The level already has a topology element from document(). A second one in the same level is
  // accepted and adds `B2` beside `B`, which gives the switch two distinct ends.
  const std::string two_ends = R"(<iidm:busBreakerTopology><iidm:bus id="B2"/></iidm:busBreakerTopology>)"
                               R"(<iidm:switch id="SW" kind="BREAKER" bus1="B" bus2="B2"/>)";
  const xiidm_test::Read joined = read_xml(document(two_ends, "", ns7));
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_FALSE(joined.has_finding("connects one end to itself"));
}

// An alias may reach the reader in several pieces, split at character and entity references.
// Trimming belongs to the joined text: done piece by piece, ` a &amp; b ` would come out as `a&b`
// instead of `a & b`.
TEST(XiidmReader, AliasTextIsTrimmedOnceAtItsEnds) {
  // Reads a document whose load `L` has one alias with the given text and returns the value stored
  // for it, or `(none)` when `L` has no alias. `prolog` goes in front of the document, which is
  // where an XML declaration has to stand.
  const auto alias_of = [](std::string_view text, std::string_view prolog = "") {
    const std::string doc = std::string(prolog) + document("<iidm:load id=\"L\" p0=\"1\" q0=\"0\" bus=\"B\"><iidm:alias>" +
                                                           std::string(text) + "</iidm:alias></iidm:load>");
    const xiidm_test::Read read = read_xml(doc);
    // EXPECT and not ASSERT, because ASSERT expands to a plain `return;`, which does not compile
    // in a lambda that returns a value.
    EXPECT_TRUE(read.ok()) << read.error();
    const auto* metadata = &read.tables().detailed_connectivity->get().component_metadata;
    for (const ComponentMetadata& entry : *metadata) {
      // `read` is local to the lambda, so the value has to leave as a copy; a view or reference
      // into the metadata would dangle once the lambda returns.
      if (entry.component.local_id() == "L" && !entry.aliases.empty()) return entry.aliases.front().value;
    }
    // Spelled as std::string because all return statements of a lambda without a stated return
    // type must deduce the same type.
    return std::string("(none)");
  };
  EXPECT_EQ(alias_of(" a &amp; b "), "a & b");
  // The reference 233 is U+00E9, which takes the two UTF-8 bytes C3 A9.
  EXPECT_EQ(alias_of("x&#233;"), "x\xC3\xA9");
  // Blanks at one end only, at both, inside (kept), and text in pieces around a reference.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {"\n\t ab", "ab"}, {"ab \r\n", "ab"}, {"\r a b \t", "a b"}, {"a", "a"}, {"&amp;", "&"},
           {"  &lt; x &gt;\n", "< x >"}}) {
    // The row with only `&amp;` has no plain text around its reference, and the last row has
    // references next to the blanks that are trimmed, so both ends of the joined text are tested
    // beside a decoded character.
    EXPECT_EQ(alias_of(text), expected) << text;
  }
  // ISO-8859-1 is read as windows-1252: 0x80 is the euro sign.
  EXPECT_EQ(alias_of("\x80 \xE9", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"), "\xE2\x82\xAC \xC3\xA9");
  // The text is one blank and is empty after trimming, so trimming comes before the test for
  // emptiness.
  const std::string blank = document("<iidm:load id=\"L\" p0=\"1\" q0=\"0\" bus=\"B\"><iidm:alias> </iidm:alias></iidm:load>");
  // The position is that of the end tag, not of `<iidm:alias>`: whether the text is empty is known
  // only once the element closes. An alias has no id, so the context names just the element.
  EXPECT_EQ(read_xml(blank).error(), "XIIDM XML read error: XIIDM alias is empty (element `alias` at byte " +
                                         std::to_string(blank.find("</iidm:alias>")) + ")");
}

TEST(XiidmReader, AliasesAndPropertiesBelongToTheNearestRegisteredElement) {
  // Each alias and property states its expected owner as its text; elements that register nothing
  // (topology, limits groups and limits) lie between some of them and their owner, and the voltage
  // level's and the network's come after children that register components of their own.
  const std::string body =
      "<iidm:alias>VL</iidm:alias>"
      "<iidm:load id=\"L\" p0=\"1\" q0=\"0\" bus=\"B\"><iidm:property name=\"owner\" value=\"L\"/>"
      "<iidm:alias>L</iidm:alias></iidm:load>"
      "<iidm:property name=\"owner\" value=\"VL\"/>";
  const std::string tail =
      "<iidm:line id=\"LN\" r=\"1\" x=\"1\" voltageLevelId1=\"VL\" bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\">"
      "<iidm:operationalLimitsGroup1 id=\"G1\"><iidm:currentLimits permanentLimit=\"100\"/>"
      "</iidm:operationalLimitsGroup1><iidm:alias>LN</iidm:alias><iidm:property name=\"owner\" value=\"LN\"/>"
      "</iidm:line>"
      "<iidm:alias>n</iidm:alias><iidm:property name=\"owner\" value=\"n\"/>";
  // The topology element of document() closes before the level's alias, and the limits group of
  // `LN` closes before the line's. Both therefore depend on ownership returning to the outer
  // element when an inner one ends.
  const xiidm_test::Read read = read_xml(document(body, tail));
  ASSERT_TRUE(read.ok()) << read.error();
  // `n` is the network's own id, so the root element takes aliases and properties as the other
  // components do.
  const std::vector<std::string> owners = {"n", "VL", "L", "LN"};
  for (const ComponentMetadata& entry : read.tables().detailed_connectivity->get().component_metadata) {
    const std::string_view id = entry.component.local_id();
    // Components such as the substation and the bus state nothing and must stay empty. An alias
    // given to the wrong owner thus shows twice: as a surplus here and as a wrong or missing text
    // at its proper owner.
    if (std::find(owners.begin(), owners.end(), id) == owners.end()) {
      EXPECT_TRUE(entry.aliases.empty()) << id;
      EXPECT_TRUE(entry.properties.empty()) << id;
      continue;
    }
    // ASSERT, since the next line indexes the first alias. A count of exactly one also catches an
    // alias that several components received.
    ASSERT_EQ(entry.aliases.size(), 1u) << id;
    EXPECT_EQ(entry.aliases[0].value, id);
    // Comparing the whole map requires `owner` to be the only property, with the component's own
    // id as its value.
    EXPECT_EQ(entry.properties.value(), (PropertyMap{{"owner", std::string(id)}})) << id;
  }
}

// A property lands on the record its nearest parent stands for: a component's properties, a limits
// group's, or (under limits, a temporary limit or an element that registers nothing) a finding that
// quotes it; a later property of one name replaces the earlier, and empty names and values are values.
TEST(XiidmReader, PropertiesLandOnTheRecordTheirParentStandsFor) {
  // Three names are stated in four properties. `b` appears twice and ends as `second`, `a` has an
  // empty value that is kept, and the last one has an empty name that is stored like any other.
  const std::string body =
      "<iidm:load id=\"L\" p0=\"1\" q0=\"0\" bus=\"B\"><iidm:property name=\"b\" value=\"first\"/>"
      "<iidm:property name=\"a\" value=\"\"/><iidm:property name=\"b\" value=\"second\"/>"
      "<iidm:property name=\"\" value=\"unnamed\"/></iidm:load>";
  // The group states `g` before its limits and again after them, so the later value 4 has to reach
  // the same group although two nested elements opened and closed in between. `c` and `t` stand on
  // elements whose records hold no properties.
  const std::string tail =
      "<iidm:line id=\"LN\" r=\"1\" x=\"1\" voltageLevelId1=\"VL\" bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\">"
      "<iidm:operationalLimitsGroup1 id=\"G1\"><iidm:property name=\"g\" value=\"1\"/>"
      "<iidm:currentLimits permanentLimit=\"100\"><iidm:property name=\"c\" value=\"2\"/>"
      "<iidm:temporaryLimit name=\"T\" acceptableDuration=\"60\" value=\"120\">"
      "<iidm:property name=\"t\" value=\"3\"/></iidm:temporaryLimit></iidm:currentLimits>"
      "<iidm:property name=\"g\" value=\"4\"/></iidm:operationalLimitsGroup1></iidm:line>";
  const xiidm_test::Read read = read_xml(document(body, tail));
  ASSERT_TRUE(read.ok()) << read.error();
  const DetailedConnectivity& detail = read.tables().detailed_connectivity->get();
  // Shows that the loop did meet `L`; without it the test would pass if the load's metadata were
  // missing altogether.
  bool load_seen = false;
  for (const ComponentMetadata& entry : detail.component_metadata) {
    if (entry.component.local_id() == "L") {
      load_seen = true;
      EXPECT_EQ(entry.properties.value(), (PropertyMap{{"", "unnamed"}, {"a", ""}, {"b", "second"}}));
    } else {
      // `LN` is covered here too: none of the properties inside its limits group may climb up to
      // the line.
      EXPECT_TRUE(entry.properties.empty()) << entry.component.local_id();
    }
  }
  EXPECT_TRUE(load_seen);
  ASSERT_EQ(detail.operational_limit_groups.size(), 1u);
  // A single entry holding the later value shows that `c` and `t` were not stored on the group as
  // well.
  EXPECT_EQ(detail.operational_limit_groups[0].properties.value(), (PropertyMap{{"g", "4"}}));
  for (const std::string_view quoted :
       {"XIIDM operational limits group `G1` has property `c=2` on `currentLimits`",
        "XIIDM operational limits group `G1` has property `t=3` on `temporaryLimit`"}) {
    EXPECT_TRUE(read.has_finding(quoted)) << quoted;
  }

  struct Case {
    std::string body;
    std::string expected;
  };
  // The name and the value may be empty, as the load above shows, but neither may be absent.
  const std::vector<Case> cases = {
      {"<iidm:load id=\"L\" p0=\"1\" q0=\"0\" bus=\"B\"><iidm:property value=\"v\"/></iidm:load>",
       "missing required attribute `name`"},
      {"<iidm:load id=\"L\" p0=\"1\" q0=\"0\" bus=\"B\"><iidm:property name=\"n\"/></iidm:load>",
       "missing required attribute `value`"},
  };
  for (const Case& c : cases) {
    const xiidm_test::Read refused = read_xml(document(c.body));
    EXPECT_NE(refused.error().find(c.expected), std::string::npos) << refused.error();
    // A property has no id, so the context goes straight from the element name to its position.
    EXPECT_NE(refused.error().find("(element `property` at byte"), std::string::npos) << refused.error();
  }
  // Inside the level's topology element, which registers nothing.
  std::string topology = document("");
  // Inserted before the first closing topology tag, which makes the property a child of the
  // topology element and a sibling of the bus.
  topology.insert(topology.find("</iidm:busBreakerTopology>"), "<iidm:property name=\"k\" value=\"v\"/>");
  const xiidm_test::Read unowned = read_xml(topology);
  ASSERT_TRUE(unowned.ok()) << unowned.error();
  EXPECT_TRUE(unowned.has_finding("XIIDM `busBreakerTopology` has property `k=v`; the corresponding source neutral "
                                  "record does not represent properties"));
}

// The three aliases are split by a property and cover the three forms a type can take: stated,
// absent and stated as empty. Their order in the document must survive.
TEST(XiidmReader, AliasesOfOneOwnerKeepTheirOrderTypesAndTexts) {
  const std::string body =
      "<iidm:load id=\"L\" p0=\"1\" q0=\"0\" bus=\"B\"><iidm:alias type=\"code\"> first </iidm:alias>"
      "<iidm:alias>second</iidm:alias><iidm:property name=\"p\" value=\"v\"/>"
      "<iidm:alias type=\"\">third &amp; last</iidm:alias></iidm:load>";
  const xiidm_test::Read read = read_xml(document(body));
  ASSERT_TRUE(read.ok()) << read.error();
  for (const ComponentMetadata& entry : read.tables().detailed_connectivity->get().component_metadata) {
    if (entry.component.local_id() != "L") continue;
    // An absent type is nullopt and `type=""` is an empty string; the two are kept apart. The
    // texts are trimmed and decoded, the types are taken as written.
    const std::vector<ComponentAlias> expected = {
        {"first", "code"}, {"second", std::nullopt}, {"third & last", ""}};
    EXPECT_EQ(entry.aliases.value(), expected);
    // Leaving here ties success to having found `L`; running out of entries falls through to the
    // failure below.
    return;
  }
  ADD_FAILURE() << "no metadata for L";
}

// The namespace of the root decides the version, and every model element has to share it. Older
// supported versions are read with a finding, others are refused, and a child with another
// namespace or none is refused as well.
TEST(XiidmReader, RootNamespaceAndVersions) {
  const std::string ns10 = "http://www.powsybl.org/schema/iidm/1_10";
  const xiidm_test::Read old = read_xml(document("", "", ns10));
  ASSERT_TRUE(old.ok()) << old.error();
  // The minor version is a number: `1_10` stands for ten, older than 17 but newer than 1.9, and a
  // comparison as decimal fractions would confuse it with 1.1.
  EXPECT_TRUE(old.has_finding("READ.XIIDM.VERSION_COMPATIBILITY IIDM 1.10 input was read; fresh XIIDM and JIIDM output uses 1.17"));
  // The document is in the version the reader writes, so there is nothing to note.
  EXPECT_FALSE(read_xml(document("")).has_finding("VERSION_COMPATIBILITY"));

  const std::string ns20 = "http://www.powsybl.org/schema/iidm/2_0";
  const xiidm_test::Read unsupported = read_xml(document("", "", ns20));
  // rfind with a start position of 0 can match only at the front, so a result of 0 means that the
  // error begins with this text. What follows the version range is left open.
  EXPECT_EQ(unsupported.error().rfind("XIIDM XML read error: unsupported IIDM namespace `" + ns20 +
                                          "`; supported input versions are 1.0 through 1.17",
                                      0),
            0u);
  // Findings remain available after a refusal, so a caller can learn the code for an unsupported
  // version as well as the error text.
  EXPECT_TRUE(unsupported.has_finding("PARSE.XIIDM.VERSION_UNSUPPORTED IIDM namespace `" + ns20 + "` is unsupported"));

  // The load declares the prefix `iidm` again with another address. The prefix is spelled as in
  // the root, so only a comparison of the resolved namespaces can tell the two apart.
  std::string mixed = document("<iidm:load xmlns:iidm=\"" + ns10 + "\" id=\"L\" p0=\"1\" q0=\"0\" bus=\"B\"/>");
  EXPECT_NE(read_xml(mixed).error().find("XIIDM element `load` uses XML namespace `" + ns10 +
                                         "` instead of the root network namespace"),
            std::string::npos);
  // Without a prefix, and with no default namespace declared in the root, the element has no
  // namespace at all, which the message writes as `(none)`.
  EXPECT_NE(read_xml(document("<load id=\"L\"/>")).error().find("uses XML namespace `(none)`"), std::string::npos);
  // Version-bound element names.
  EXPECT_NE(read_xml(document("<iidm:shunt id=\"SH\"/>")).error().find(
                "XIIDM element `shunt` is not valid for the detected XIIDM version"),
            std::string::npos);
}

// Extensions of a kind the reader knows fill the model, and others are noted and skipped with all
// they contain. The second half covers attributes: an out of range extension value refuses the
// read, an unknown attribute on a level is only reported.
TEST(XiidmReader, ExtensionsAndUnreadAttributes) {
  // The `iidm:load` sits inside the foreign `thing`, whose content is skipped, so it is neither
  // registered nor refused. A model element standing directly in an extension is refused instead.
  const std::string tail =
      "<iidm:extension id=\"G\"><f:thing xmlns:f=\"urn:f\"><iidm:load id=\"X\"/></f:thing>"
      "<apc:activePowerControl xmlns:apc=\"http://www.powsybl.org/schema/iidm/ext/active_power_control/1_2\" "
      "participate=\"true\" droop=\"4\" minTargetP=\"10\" maxTargetP=\"90\"/></iidm:extension>";
  // minP 0 and maxP 100 form the range against which the extension's target limits are checked: 10
  // and 90 fit.
  const std::string body =
      "<iidm:generator id=\"G\" energySource=\"OTHER\" minP=\"0\" maxP=\"100\" targetP=\"50\" voltageRegulatorOn=\"false\" bus=\"B\"/>";
  xiidm_test::Read read = read_xml(document(body, tail));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(read.has_finding(
      "READ.XIIDM.ELEMENT_UNMAPPED XIIDM extension element `thing` on `G` is retained only by exact same format emission"));
  const auto& apc = read.tables().generators[0].active_power_control;
  ASSERT_TRUE(apc.has_value());
  EXPECT_EQ(apc->maximum_target_active_power_mw, 90.0);

  const std::string outside = tail;
  std::string bad = outside;
  // 15 is the length of `maxTargetP="90"`: ten letters, the equals sign and four characters for
  // the quoted number. The new value 190 lies above maxP 100.
  bad.replace(bad.find("maxTargetP=\"90\""), 15, "maxTargetP=\"190\"");
  EXPECT_NE(read_xml(document(body, bad)).error().find(
                "activePowerControl `maxTargetP` on `G` is outside equipment minP/maxP [0, 100]"),
            std::string::npos);

  // A voltage level attribute the walk does not read is reported once per element and name.
  const std::string level_attribute = document("");
  std::string with_unread = level_attribute;
  // The first `nominalV` belongs to the voltage level's start tag, so writing in front of it adds
  // `extra` to that element. 8 is the length of the word it replaces.
  with_unread.replace(with_unread.find("nominalV"), 8, "extra=\"1\" nominalV");
  read = read_xml(with_unread);
  ASSERT_TRUE(read.ok()) << read.error();
  // An unread attribute costs a finding, not the read, and the finding names the element as well
  // as the attribute.
  EXPECT_TRUE(read.has_finding("READ.XIIDM.FIELD_UNMAPPED XIIDM `voltageLevel` attribute `extra` is not represented"));
}

// A substation attribute is unread unless its whole name is one the walk reads, whatever its length;
// namespace declarations are never reported.
TEST(XiidmReader, UnreadAttributesAreTheNamesTheElementDoesNotRead) {
  // 70 characters, well beyond `geographicalTags`, the longest name in the first row.
  const std::string long_name(70, 'q');
  // Each row has the attributes added to the substation and the names expected back as unread.
  // Near misses share the length of a name that is read, or extend or shorten one by a character,
  // so comparing lengths or prefixes alone would give a wrong answer in some row.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"tso=\"T\" country=\"FR\" geographicalTags=\"a\" name=\"s\" fictitious=\"false\"", {}},
      {"ix=\"1\"", {"ix"}},              // the length of `id`
      {"countrx=\"FR\"", {"countrx"}},   // the length of `country`
      {"abcde=\"1\"", {"abcde"}},        // a length no read name has
      {long_name + "=\"1\"", {long_name}},  // longer than every read name
      {"xmlns:q=\"urn:q\"", {}},
      {"geographicalTag=\"a\" geographicalTagsX=\"b\" tso=\"T\"", {"geographicalTag", "geographicalTagsX"}},
  };
  for (const auto& [attributes, unread] : cases) {
    std::string text = document("");
    const std::string opening = "<iidm:substation id=\"S\"";
    // `id` stays the first attribute and the row's text follows it, so each document still has a
    // valid substation.
    text.replace(text.find(opening), opening.size(), opening + " " + attributes);
    const xiidm_test::Read read = read_xml(text);
    ASSERT_TRUE(read.ok()) << attributes << ": " << read.error();
    // The text looked for is common to the wording for one unread attribute and for several, so
    // either form is found.
    const auto line = std::find_if(read.findings.begin(), read.findings.end(), [](const std::string& finding) {
      return finding.find("XIIDM `substation` attribute") != std::string::npos;
    });
    if (unread.empty()) {
      // The message dereferences `line` only if the check fails, and it fails only when `line`
      // points at a finding, so the end iterator is not read.
      EXPECT_EQ(line, read.findings.end()) << attributes << ": " << *line;
      continue;
    }
    ASSERT_NE(line, read.findings.end()) << attributes;
    for (const std::string& name : unread) {
      // Including both backquotes forces a whole name: without them, looking for `geographicalTag`
      // would also succeed on `geographicalTagsX`.
      EXPECT_NE(line->find("`" + name + "` "), std::string::npos) << attributes << ": " << *line;
    }
    // `tso` is read, so it may not be listed even when the same element has other names that are.
    EXPECT_EQ(line->find("`tso`"), std::string::npos) << *line;
  }
}

// Required texts of the elements the walk reads itself: an absent and an empty one are refused alike,
// naming the attribute, with the element's position.
TEST(XiidmReader, RequiredTextsAbsentOrEmptyAreRefused) {
  // Replaces the first occurrence of `from`. The text has to contain it: find would otherwise give
  // npos, and replace throws std::out_of_range for that position.
  const auto edited = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Builds a complete line with one limits group and one temporary limit. Both arguments are
  // pasted directly after an element name, so each must be empty or begin with a blank.
  const auto line = [](std::string_view group, std::string_view limit) {
    return "<iidm:line id=\"LN\" r=\"1\" x=\"1\" g1=\"0\" b1=\"0\" g2=\"0\" b2=\"0\" voltageLevelId1=\"VL\" bus1=\"B\" "
           "voltageLevelId2=\"VL\" bus2=\"B\"><iidm:operationalLimitsGroup1" + std::string(group) +
           "><iidm:currentLimits permanentLimit=\"100\"><iidm:temporaryLimit" + std::string(limit) +
           " acceptableDuration=\"60\" value=\"120\"/></iidm:currentLimits></iidm:operationalLimitsGroup1></iidm:line>";
  };
  const std::string plain = document("");
  // With both texts stated the line is read, so the refusals of the same line below come from the
  // text left out or emptied.
  ASSERT_TRUE(read_xml(document("", line(" id=\"N\"", " name=\"20'\""))).ok());
  // The message tells absent from empty in its context only: an absent id leaves `substation`
  // followed by the position, while an empty one puts a pair of backquotes with nothing between
  // them first. A temporary limit is known by its name and not by an id, so both of its rows show
  // the bare element.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {edited(plain, "<iidm:substation id=\"S\"", "<iidm:substation"), "`id` (element `substation` at byte"},
      {edited(plain, "<iidm:substation id=\"S\"", "<iidm:substation id=\"\""), "`id` (element `substation` ``"},
      {edited(plain, "<iidm:bus id=\"B\"", "<iidm:bus id=\"\""), "`id` (element `bus` ``"},
      {edited(plain, "<iidm:voltageLevel id=\"VL\"", "<iidm:voltageLevel"), "`id` (element `voltageLevel` at byte"},
      {edited(plain, "topologyKind=\"BUS_BREAKER\"", "topologyKind=\"\""), "`topologyKind` (element `voltageLevel`"},
      {document("", line("", " name=\"20'\"")), "`id` (element `operationalLimitsGroup1` at byte"},
      {document("", line(" id=\"N\"", " name=\"\"")), "`name` (element `temporaryLimit` at byte"},
      {document("", line(" id=\"N\"", "")), "`name` (element `temporaryLimit` at byte"},
  };
  for (const auto& [text, message] : cases) {
    // No text expected here goes past the words `at byte`, so the rows need not work out the
    // offset in each edited document.
    const std::string error = read_xml(text).error();
    EXPECT_NE(error.find("XIIDM XML read error: missing required attribute " + message), std::string::npos)
        << message << ": " << error;
  }
}

// A topology kind is one of the two names exactly: a text one byte off either is refused.
TEST(XiidmReader, TopologyKindIsOneOfTwoNames) {
  const std::string plain = document("");
  // Makes sure that the text edited below is present; a changed default in document() then fails
  // here with a clear cause instead of throwing inside the loop.
  ASSERT_NE(plain.find("topologyKind=\"BUS_BREAKER\""), std::string::npos);
  // The variants change the case of the first or last letter, add a letter or drop one, which
  // rules out comparisons that ignore case, look at a prefix or skip an end byte.
  for (const std::string kind : {"BUS_BREAKEr", "bUS_BREAKER", "BUS_BREAKERS", "NODE_BREAKEr", "NODE_BREAKE", ""}) {
    std::string text = plain;
    // 11 is the length of `BUS_BREAKER`. Only the value between the quotes is replaced, so the
    // empty kind leaves the attribute present with no text.
    text.replace(text.find("BUS_BREAKER"), 11, kind);
    const std::string error = read_xml(text).error();
    // An empty kind is reported as a missing attribute and not as an unknown kind, the same
    // treatment that other required texts get.
    const std::string expected = kind.empty() ? "missing required attribute `topologyKind`"
                                              : "voltage level `VL` has unknown topologyKind `" + kind + "`";
    EXPECT_NE(error.find(expected), std::string::npos) << kind << ": " << error;
  }
}

// A two windings transformer has one place for a ratio tap changer. A second one is an error that
// names the equipment; it neither replaces the first nor gets added to it.
TEST(XiidmReader, SecondTapChangerInOneSlotIsRefused) {
  const std::string changer =
      "<iidm:ratioTapChanger lowTapPosition=\"0\" tapPosition=\"0\" loadTapChangingCapabilities=\"false\">"
      "<iidm:step r=\"0\" x=\"0\" g=\"0\" b=\"0\" rho=\"1\"/></iidm:ratioTapChanger>";
  // The changer is pasted twice unchanged, so the count is what refuses the document and not a
  // difference between the two.
  const std::string tail =
      "<iidm:twoWindingsTransformer id=\"T\" r=\"1\" x=\"1\" ratedU1=\"400\" ratedU2=\"400\" voltageLevelId1=\"VL\" "
      "bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\">" +
      changer + changer + "</iidm:twoWindingsTransformer>";
  EXPECT_NE(read_xml(document("", tail)).error().find("equipment `T` states `ratioTapChanger` more than once"),
            std::string::npos);
}

// A step's numbers are refused in the order the step reads them: rho, alpha (phase steps only), then
// r, x, g, b, which default to zero.
TEST(XiidmReader, TapStepNumbersAreReadInTurn) {
  struct Case {
    std::string changer, step, message;
  };
  // Holds the element name together with its attributes. The name has to come first and be
  // followed by a blank, because the end tag is later cut out of this string.
  const std::string ratio = "ratioTapChanger lowTapPosition=\"0\" tapPosition=\"0\" loadTapChangingCapabilities=\"false\"";
  const std::string phase = "phaseTapChanger lowTapPosition=\"0\" tapPosition=\"0\" loadTapChangingCapabilities=\"false\"";
  // Most rows hold two faults or a misleading order: `b="z" rho="1" x="y"` names `b` first, but
  // `x` is read before it and is the one reported. 1e999 is a well formed number too large for a
  // double, so it counts as not finite, the same as `NaN`, while `y` is not a number at all.
  const std::vector<Case> cases = {
      {ratio, R"(r="1")", "missing required numeric attribute `rho`"},
      {ratio, R"(rho="x" r="y")", "attribute `rho` is not a number: `x`"},
      {ratio, R"(rho="1" r="1e999")", "attribute `r` is not finite: `1e999`"},
      {ratio, R"(b="z" rho="1" x="y")", "attribute `x` is not a number: `y`"},
      {ratio, R"(rho="1" g="NaN")", "attribute `g` is not finite: `NaN`"},
      {phase, R"(rho="1" b="1")", "missing required numeric attribute `alpha`"},
      {phase, R"(rho="1" alpha="a" r="r")", "attribute `alpha` is not a number: `a`"},
  };
  for (const Case& c : cases) {
    // The end tag may hold only the name, so it takes the part of `changer` before the first
    // blank: `ratioTapChanger lowTapPosition=...` closes as `ratioTapChanger`.
    const std::string tail =
        "<iidm:twoWindingsTransformer id=\"T\" r=\"1\" x=\"1\" ratedU1=\"400\" ratedU2=\"400\" voltageLevelId1=\"VL\" "
        "bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\"><iidm:" + c.changer + "><iidm:step " + c.step + "/></iidm:" +
        c.changer.substr(0, c.changer.find(' ')) + "></iidm:twoWindingsTransformer>";
    const std::string error = read_xml(document("", tail)).error();
    // The context names the step itself, so a number is checked while its step is walked and not
    // later, when the transformer is put together.
    EXPECT_NE(error.find("XIIDM XML read error: " + c.message + " (element `step` at byte"), std::string::npos)
        << c.step << ": " << error;
  }
  // Absent numbers but rho read as zero, and a phase step's alpha is kept.
  const std::string tail =
      "<iidm:twoWindingsTransformer id=\"T\" r=\"1\" x=\"1\" ratedU1=\"400\" ratedU2=\"400\" voltageLevelId1=\"VL\" "
      "bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\"><iidm:" + phase + "><iidm:step x=\"0.5\" alpha=\"-2.5\" rho=\"1.25\"/>"
      "</iidm:phaseTapChanger></iidm:twoWindingsTransformer>";
  const xiidm_test::Read read = read_xml(document("", tail));
  ASSERT_TRUE(read.ok()) << read.error();
  const auto& changers = read.tables().detailed_connectivity->get().tap_changers;
  ASSERT_EQ(changers.size(), 1u);
  // Guards the index on the next line. One step in the document has to give one record.
  ASSERT_EQ(changers[0].steps.size(), 1u);
  const TapChangerStep& step = changers[0].steps[0];
  // After the leading 0 the fields are rho 1.25, alpha -2.5, r 0, x 0.5, g 0 and b 0. The step
  // states its attributes in the order x, alpha, rho, so they are matched by name.
  EXPECT_EQ(step, (TapChangerStep{0, 1.25, -2.5, 0.0, 0.5, 0.0, 0.0}));
}

// Every name of the numbered element families reaches its own reader: an element missing what that
// reader requires is refused with the reader's message (an element the walk did not know would only
// be noted as unmapped).
TEST(XiidmReader, NumberedElementFamiliesReachTheirReaders) {
  // Twelve empty elements: two kinds of tap changer and the limits group, each with no number and
  // with 1, 2 and 3. Having no attributes at all, each fails on the first thing its reader
  // demands.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<iidm:ratioTapChanger/>", "missing required `loadTapChangingCapabilities` attribute"},
      {"<iidm:ratioTapChanger1/>", "missing required `loadTapChangingCapabilities` attribute"},
      {"<iidm:ratioTapChanger2/>", "missing required `loadTapChangingCapabilities` attribute"},
      {"<iidm:ratioTapChanger3/>", "missing required `loadTapChangingCapabilities` attribute"},
      {"<iidm:phaseTapChanger/>", "missing required `loadTapChangingCapabilities` attribute"},
      {"<iidm:phaseTapChanger1/>", "missing required `loadTapChangingCapabilities` attribute"},
      {"<iidm:phaseTapChanger2/>", "missing required `loadTapChangingCapabilities` attribute"},
      {"<iidm:phaseTapChanger3/>", "missing required `loadTapChangingCapabilities` attribute"},
      {"<iidm:operationalLimitsGroup/>", "missing required attribute `id`"},
      {"<iidm:operationalLimitsGroup1/>", "missing required attribute `id`"},
      {"<iidm:operationalLimitsGroup2/>", "missing required attribute `id`"},
      {"<iidm:operationalLimitsGroup3/>", "missing required attribute `id`"},
  };
  // A copy to which the limits are added; together with the twelve generated below it holds 24
  // elements.
  std::vector<std::pair<std::string, std::string>> all = cases;
  for (std::string_view family : {"activePowerLimits", "apparentPowerLimits", "currentLimits"}) {
    for (std::string_view side : {"", "1", "2", "3"}) {
      // The limit is stated with a text that is no number, since the message must show that
      // `permanentLimit` was actually read.
      all.emplace_back(core::str_cat("<iidm:", family, side, " permanentLimit=\"x\"/>"),
                       "attribute `permanentLimit` is not a number: `x`");
    }
  }
  for (const auto& [element, message] : all) {
    // The transformer has nothing but an id, yet the error concerns its child: children are walked
    // before the transformer's own missing values are looked at.
    const std::string tail = "<iidm:threeWindingsTransformer id=\"T\">" + element + "</iidm:threeWindingsTransformer>";
    const xiidm_test::Read read = read_xml(document("", tail));
    ASSERT_FALSE(read.ok()) << element;
    EXPECT_NE(read.error().find(message), std::string::npos) << element << ": " << read.error();
  }
  // A name of no family, however close, is only noted.
  for (std::string_view element : {"ratioTapChanger4", "currentLimits0", "operationalLimitsGroup4", "phaseTapChangers"}) {
    // The line is complete here, in contrast to the transformer above, because these documents
    // must be read successfully for the finding to count.
    const std::string tail = core::str_cat("<iidm:line id=\"L\" r=\"1\" x=\"1\" voltageLevelId1=\"VL\" bus1=\"B\" ",
                                           "voltageLevelId2=\"VL\" bus2=\"B\"><iidm:", element, "/></iidm:line>");
    const xiidm_test::Read read = read_xml(document("", tail));
    ASSERT_TRUE(read.ok()) << element << ": " << read.error();
    EXPECT_TRUE(read.has_finding(core::str_cat("XIIDM element `", element, "` is not mapped"))) << element;
  }
}

// A closed switch makes one bus out of two. Both orders of its ends must give the same name and
// voltage, while the place of the merged bus in the table follows the switch's first end.
TEST(XiidmReader, BusBreakerMergeFollowsTheUnionOrder) {
  // Builds a level with buses `A` (101 kV), `B` (no voltage) and `C` (99 kV) and one switch
  // between the two given buses, and returns each resulting bus as its name and per unit voltage.
  // The switch states no `open`, which leaves it closed.
  const auto buses_of = [](std::string_view bus1, std::string_view bus2) {
    const std::string doc =
        "<iidm:network xmlns:iidm=\"" + xiidm_test::k_ns17 +
        "\" id=\"n\" caseDate=\"d\" sourceFormat=\"t\" minimumValidationLevel=\"EQUIPMENT\"><iidm:voltageLevel id=\"V\" "
        "nominalV=\"100\" topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology><iidm:bus id=\"A\" v=\"101\"/>"
        "<iidm:bus id=\"B\"/><iidm:bus id=\"C\" v=\"99\"/><iidm:switch id=\"S\" kind=\"BREAKER\" bus1=\"" +
        std::string(bus1) + "\" bus2=\"" + std::string(bus2) +
        "\"/></iidm:busBreakerTopology></iidm:voltageLevel></iidm:network>";
    const xiidm_test::Read read = read_xml(doc);
    EXPECT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(read.has_finding("2 configured buses in voltage level `V` form one energized calculation bus"));
    std::vector<std::string> names;
    // std::to_string writes six decimals, hence 1.010000 for 101 kV over a nominal 100 kV.
    for (const Bus& bus : read.tables().buses) names.push_back(*bus.name + ":" + std::to_string(bus.vm));
    return names;
  };
  // `C` is the switch's first end, so the merged bus stands in C's place, after `B`. It still
  // takes its name and voltage from `A`: 101 / 100 = 1.01, not the 0.99 of `C`. `B` has no voltage
  // and gets 1.
  EXPECT_EQ(buses_of("C", "A"), (std::vector<std::string>{"B:1.000000", "A:1.010000"}));
  // With `A` as the first end the merged bus stands in A's place, ahead of `B`; its name and
  // voltage are unchanged.
  EXPECT_EQ(buses_of("A", "C"), (std::vector<std::string>{"A:1.010000", "B:1.000000"}));
}

// With no calculated buses stated, the reader forms them from the connections between nodes. A bus
// holding a busbar section takes that section's id, the others are named after the level and their
// lowest node.
TEST(XiidmReader, NodeBreakerBusesAreDerivedAndNamed) {
  // The open switch must keep nodes 2 and 3 apart, the internal connection must join 0 and 1, and
  // the busbar section stands at the negative node -1, which is accepted. That leaves four groups:
  // {-1}, {0, 1}, {2} and {3}.
  const std::string doc =
      "<iidm:network xmlns:iidm=\"" + xiidm_test::k_ns17 +
      "\" id=\"n\" caseDate=\"d\" sourceFormat=\"t\" minimumValidationLevel=\"EQUIPMENT\"><iidm:voltageLevel id=\"VL\" "
      "nominalV=\"100\" topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology><iidm:switch id=\"S\" kind=\"BREAKER\" "
      "open=\"true\" node1=\"2\" node2=\"3\"/><iidm:internalConnection node1=\"0\" node2=\"1\"/>"
      "<iidm:busbarSection id=\"BBS\" node=\"-1\"/></iidm:nodeBreakerTopology></iidm:voltageLevel></iidm:network>";
  const xiidm_test::Read read = read_xml(doc);
  ASSERT_TRUE(read.ok()) << read.error();
  std::vector<std::string> names;
  for (const Bus& bus : read.tables().buses) names.push_back(*bus.name);
  // The order follows the lowest node of each group: -1, 0, 2, 3. Node 1 has no entry because it
  // is part of `VL/0`.
  EXPECT_EQ(names, (std::vector<std::string>{"BBS", "VL/0", "VL/2", "VL/3"}));
  EXPECT_TRUE(read.has_finding("READ.XIIDM.VALUE_DEFAULTED node breaker voltage level `VL` has no calculated bus records"));
}

// A calculated bus may list a node that nothing joins to its other nodes: the node is on the bus,
// and the terminal at it is disconnected (IIDM forms no bus of a lone terminal). A node that
// switches or internal connections join to other nodes still cannot share a record with a second
// component.
TEST(XiidmReader, NodeThatNothingJoinsStandsDisconnectedOnItsListedBus) {
  // Hides the shared document() inside this test. `joins` goes into the topology before the
  // calculated bus, and `nodes` is the list of nodes on that bus. Nodes 0 and 1 are always
  // connected, load `L1` stands at node 1 and `L2` at node 2.
  const auto document = [](std::string_view joins, std::string_view nodes) {
    return "<iidm:network xmlns:iidm=\"" + xiidm_test::k_ns17 +
           "\" id=\"n\" caseDate=\"d\" sourceFormat=\"t\" minimumValidationLevel=\"EQUIPMENT\"><iidm:voltageLevel "
           "id=\"VL\" nominalV=\"100\" topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology>"
           "<iidm:busbarSection id=\"BBS\" node=\"0\"/><iidm:internalConnection node1=\"0\" node2=\"1\"/>" +
           std::string(joins) + "<iidm:bus nodes=\"" + std::string(nodes) +
           "\" v=\"101\" angle=\"0\"/></iidm:nodeBreakerTopology>"
           "<iidm:load id=\"L1\" loadType=\"UNDEFINED\" p0=\"1\" q0=\"0\" node=\"1\"/>"
           "<iidm:load id=\"L2\" loadType=\"UNDEFINED\" p0=\"2\" q0=\"0\" node=\"2\"/>"
           "</iidm:voltageLevel></iidm:network>";
  };
  // The bus lists node 2, but no switch or internal connection touches that node.
  const xiidm_test::Read read = read_xml(document("", "0,1,2"));
  ASSERT_TRUE(read.ok()) << read.error();
  // The lone node makes no bus of its own, because the document has already placed it on one.
  ASSERT_EQ(read.tables().buses.size(), 1u);
  std::vector<std::tuple<std::string, std::uint64_t, bool>> loads;
  for (const Load& load : read.tables().loads) loads.emplace_back(*load.uid, load.bus, load.in_service);
  const std::uint64_t bus = read.tables().buses[0].id;
  // Both loads refer to the same bus and differ only in service: `L1` reaches it through the
  // internal connection, `L2` is merely listed there.
  EXPECT_EQ(loads, (std::vector<std::tuple<std::string, std::uint64_t, bool>>{{"L1", bus, true}, {"L2", bus, false}}));
  // Listed alone, the node is a bus of its own and its terminal connected.
  const xiidm_test::Read alone = read_xml(document("<iidm:bus nodes=\"2\"/>", "0,1"));
  ASSERT_TRUE(alone.ok()) << alone.error();
  // Node 2 now has its own stated bus, beside the one for nodes 0 and 1.
  ASSERT_EQ(alone.tables().buses.size(), 2u);
  for (const Load& load : alone.tables().loads) EXPECT_TRUE(load.in_service) << *load.uid;
  // Node 2 is now joined to node 3, so the listed nodes fall into two components, {0, 1} and {2,
  // 3}. Unlike a lone node, such a group cannot be set down as disconnected on the bus, and the
  // read is refused.
  const xiidm_test::Read joined = read_xml(document("<iidm:internalConnection node1=\"2\" node2=\"3\"/>", "0,1,2"));
  EXPECT_FALSE(joined.ok());
  EXPECT_NE(joined.error().find("lists nodes from distinct connected components"), std::string::npos) << joined.error();
}

// Nodes the document states no bus for form one where a busbar section and a terminal stand, or a
// branch terminal and one more terminal (IIDM's bus view); a terminal elsewhere is disconnected,
// its nodes on the bus an open switch leads to, else a bus of their own.
TEST(XiidmReader, TerminalsAtNodesThatFormNoBusAreDisconnected) {
  // Each case gives what follows the busbar section at node 0, what the level and network hold
  // besides, and the outcome: the number of buses and the service state of every load and branch.
  struct Case {
    const char* name;
    std::string topology;  // after the busbar section at node 0
    std::string equipment;
    std::size_t buses;
    // Loads come first and branches after them, each in table order, as the loop below collects
    // them.
    std::vector<std::pair<std::string, bool>> in_service;
  };
  const std::string load1 = "<iidm:load id=\"L1\" loadType=\"UNDEFINED\" p0=\"1\" q0=\"0\" node=\"1\"/>";
  const std::string load2 = "<iidm:load id=\"L2\" loadType=\"UNDEFINED\" p0=\"2\" q0=\"0\" node=\"2\"/>";
  // Writes a breaker between nodes `a` and `b`. Only a closed one joins its nodes; an open one
  // still shows which bus a disconnected group lies next to.
  const auto breaker = [](std::string_view id, int a, int b, bool open) {
    return core::str_cat("<iidm:switch id=\"", id, "\" kind=\"BREAKER\" open=\"", open ? "true" : "false",
                         "\" node1=\"", a, "\" node2=\"", b, "\"/>");
  };
  const std::string joined = "<iidm:internalConnection node1=\"1\" node2=\"2\"/>";
  // Starts by closing the voltage level, since a line has to stand outside it. A case using this
  // text must therefore place it last and must not close the level again.
  const std::string line = "</iidm:voltageLevel><iidm:line id=\"LN\" r=\"1\" x=\"10\" g1=\"0\" b1=\"0\" g2=\"0\" "
                           "b2=\"0\" node1=\"1\" voltageLevelId1=\"VL\" node2=\"3\" voltageLevelId2=\"VL\"/>";
  // For two loads without a busbar, nodes {1, 2} hold two terminals but neither a busbar section
  // nor a branch end, so they form no bus and join node 0's across the open breaker: one bus, both
  // loads off. Replace one load by a line end and {1, 2} is a bus, which with {0, 3} makes two. A
  // load that no switch reaches gets a second bus to stand on but stays off.
  const Case cases[] = {
      {"load behind an open breaker", breaker("B1", 0, 1, true), load1, 1, {{"L1", false}}},
      {"load behind a closed breaker", breaker("B1", 0, 1, false), load1, 1, {{"L1", true}}},
      {"two loads, no busbar", breaker("B1", 0, 1, true) + joined, load1 + load2, 1, {{"L1", false}, {"L2", false}}},
      {"load nothing reaches", "", load1, 2, {{"L1", false}}},
      {"load on a bus the document states", breaker("B1", 0, 1, true) + "<iidm:bus nodes=\"0\"/><iidm:bus nodes=\"1\"/>",
       load1, 2, {{"L1", true}}},
      {"branch end and a load", breaker("B1", 0, 1, true) + joined + breaker("B3", 0, 3, false), load2 + line, 2,
       {{"L2", true}, {"LN", true}}},
      {"branch end alone", breaker("B1", 0, 1, true) + breaker("B3", 0, 3, false), line, 1, {{"LN", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // True for the cases with a line, whose text has already closed the level; writing the end tag
    // twice would make the document malformed.
    const bool closes_level = c.equipment.find("</iidm:voltageLevel>") != std::string::npos;
    const std::string doc = "<iidm:network xmlns:iidm=\"" + xiidm_test::k_ns17 +
                            "\" id=\"n\" caseDate=\"d\" sourceFormat=\"t\" minimumValidationLevel=\"EQUIPMENT\">"
                            "<iidm:voltageLevel id=\"VL\" nominalV=\"100\" topologyKind=\"NODE_BREAKER\">"
                            "<iidm:nodeBreakerTopology><iidm:busbarSection id=\"BBS\" node=\"0\"/>" +
                            c.topology + "</iidm:nodeBreakerTopology>" + c.equipment +
                            (closes_level ? "" : "</iidm:voltageLevel>") + "</iidm:network>";
    const xiidm_test::Read read = read_xml(doc);
    ASSERT_TRUE(read.ok()) << read.error();
    // EXPECT lets the states below be compared as well, so a failing case shows both its bus count
    // and its terminals.
    EXPECT_EQ(read.tables().buses.size(), c.buses);
    std::vector<std::pair<std::string, bool>> states;
    for (const Load& load : read.tables().loads) states.emplace_back(*load.uid, load.in_service);
    // A branch has one service state for both ends, so `LN` is out of service as soon as its end
    // at node 1 is disconnected, although the end at node 3 is on a bus.
    for (const Branch& branch : read.tables().branches) states.emplace_back(*branch.uid, branch.in_service);
    EXPECT_EQ(states, c.in_service);
  }
}

// A generator and a battery without reactive limits, an unpaired boundary line whose generation
// does not regulate, and no slack terminal.
TEST(XiidmReader, UnstatedLimitsRegulationAndReference) {
  // The generator regulates its voltage and the boundary line's generation does not. None of the
  // three states reactive limits, and no slack terminal is given, so limits and reference have to
  // come from the reader.
  const std::string body =
      "<iidm:generator id=\"G\" energySource=\"OTHER\" minP=\"0\" maxP=\"100\" voltageRegulatorOn=\"true\" "
      "targetP=\"50\" targetV=\"400\" targetQ=\"5\" bus=\"B\" connectableBus=\"B\"/>"
      "<iidm:battery id=\"E\" targetP=\"1\" targetQ=\"2\" minP=\"-10\" maxP=\"10\" bus=\"B\" connectableBus=\"B\"/>"
      "<iidm:boundaryLine id=\"D\" p0=\"10\" q0=\"1\" r=\"1\" x=\"10\" g=\"0\" b=\"0\" "
      "generationVoltageRegulationOn=\"false\" generationMinP=\"-100\" generationMaxP=\"100\" "
      "generationTargetP=\"20\" generationTargetQ=\"3\" bus=\"B\" connectableBus=\"B\"/>";
  const xiidm_test::Read read = xiidm_test::read_xml(xiidm_test::document(body));
  ASSERT_TRUE(read.ok()) << read.error();
  const BalancedNetworkTables& t = read.tables();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // One record is the generator `G` and the other is made from the generation part of the boundary
  // line. The battery goes to the storage table.
  ASSERT_EQ(t.generators.size(), 2u);
  const Generator& machine = t.generators[0];
  // Unstated limits are read as infinite, not as zero, which would fix the reactive power at 0.
  // The outer parentheses keep the commas inside the braces from being taken as separators of the
  // macro's arguments.
  EXPECT_EQ((std::pair{machine.qmin, machine.qmax}), (std::pair{-inf, inf}));
  EXPECT_TRUE(read.has_finding("generator `G` has no reactive limits; both are unbounded"));
  ASSERT_EQ(t.storage.size(), 1u);
  EXPECT_EQ((std::pair{t.storage[0].qmin, t.storage[0].qmax}), (std::pair{-inf, inf}));
  // The boundary generation injects its target at the boundary bus, which stays a load bus.
  const Generator& generation = t.generators[1];
  EXPECT_FALSE(generation.voltage_regulation_on);
  // The stated targets of 20 and 3 are kept as the machine's output, and the boundary line's own
  // p0 and q0 are not subtracted from them.
  EXPECT_EQ((std::tuple{generation.pg, generation.qg, generation.qmin, generation.qmax}),
            (std::tuple{20.0, 3.0, -inf, inf}));
  // The configured bus `B`, and the bus made for the far end of the unpaired boundary line.
  ASSERT_EQ(t.buses.size(), 2u);
  // Bus numbers start at 1 and follow the table, so the record of bus `k` is at index `k - 1`. The
  // bus stays pq because its generation does not regulate.
  EXPECT_EQ(t.buses[generation.bus - 1].kind, BusKind::pq);
  // The reference the reader chose is marked as its own.
  EXPECT_EQ(t.buses[0].kind, BusKind::ref);
  // The mark separates a reference that the reader picked from one that the document states. It
  // may stand only on the bus picked.
  EXPECT_TRUE(is_defaulted_reference(t.buses[0]));
  EXPECT_FALSE(is_defaulted_reference(t.buses[1]));
}

// Covers the helpers that read versions out of namespaces: plain version texts, the base and
// equipment families, the supported extensions, and the quick test of whether a text looks like
// XIIDM.
TEST(XiidmNamespaces, VersionsAndExtensions) {
  EXPECT_EQ(parse_iidm_version("1_17"), 17u);
  // The minor part is parsed as a number, so a leading plus sign and leading zeros are accepted:
  // `1_+3` is 3 and `1_007` is 7.
  EXPECT_EQ(parse_iidm_version("1_+3"), 3u);
  EXPECT_EQ(parse_iidm_version("1_007"), 7u);
  // These fail for different reasons: past the newest version, another major version, no digits, a
  // sign alone, a negative number, trailing text, a wrong separator, and a major part that only
  // begins with 1.
  for (std::string_view bad : {"1_18", "2_0", "1_", "1_+", "1_-1", "1_3_1", "1.3", "10_1"}) {
    EXPECT_FALSE(parse_iidm_version(bad)) << bad;
  }
  const std::string base = "http://www.powsybl.org/schema/iidm/";
  // The equipment family begins at 1.7; the same address with 1_6 names no known version.
  EXPECT_FALSE(iidm_namespace_version(base + "equipment/1_6"));
  EXPECT_EQ(iidm_namespace_version(base + "equipment/1_7"), (IidmNamespaceVersion{IidmNamespaceFamily::equipment, 7}));
  // Version 1.0 belongs to the older base address only. The same version under the newer base is
  // not a known namespace, so the base and the version have to be checked together.
  EXPECT_FALSE(iidm_namespace_version(base + "1_0"));
  EXPECT_EQ(iidm_namespace_version("http://www.itesla_project.eu/schema/iidm/1_0"),
            (IidmNamespaceVersion{IidmNamespaceFamily::base, 0}));
  // True even though 2.0 cannot be read. Knowing the address as an IIDM one is a separate question
  // from supporting its version, and it is what lets an unsupported version be reported as such.
  EXPECT_TRUE(is_iidm_namespace(base + "2_0"));
  // Extension addresses share the base but do not count as model namespaces, or elements of an
  // extension would be mistaken for model elements.
  EXPECT_FALSE(is_iidm_namespace(base + "ext/active_power_control/1_1"));
  const std::string slack = "http://www.powsybl.org/schema/iidm/ext/slack_terminal/";
  EXPECT_TRUE(is_supported_extension_element("slackTerminal", slack + "1_12"));
  EXPECT_FALSE(is_supported_extension_element("slackTerminal", slack + "2_0"));
  // Without a namespace the element name alone is not enough to recognise an extension.
  EXPECT_FALSE(is_supported_extension_element("slackTerminal", std::nullopt));
  EXPECT_EQ(active_power_control_version("http://www.powsybl.org/schema/iidm/ext/active_power_control/1_1"), 1);
  EXPECT_FALSE(active_power_control_version("http://www.powsybl.org/schema/iidm/ext/active_power_control/1_3"));
  // As many blanks as the probe looks at, so everything after them lies outside its range.
  std::string far(16'384, ' ');
  EXPECT_FALSE(looks_like_xiidm(far + "<network xmlns=\"" + base + "1_7\">"));
  // The probe searches the text and does not parse it: a match inside a comment counts. A positive
  // answer therefore means that the text may be XIIDM, not that it can be read.
  EXPECT_TRUE(looks_like_xiidm("<!-- " + base + " <network -->"));
}

// The probe needs a schema base right before "/schema/iidm/", wherever the path comes first, and
// the whole namespace within the first 16,384 bytes.
TEST(XiidmNamespaces, ProbeFindsTheNamespaceAmongOtherPaths) {
  // The two schema bases the probe accepts. The version after the path plays no part in these
  // cases.
  const std::string legacy = "http://www.itesla_project.eu/schema/iidm/1_0";
  const std::string current = "http://www.powsybl.org/schema/iidm/1_7";
  // Sized for the last case: `<network>` takes 9 bytes and the blanks 16344, so the base runs from
  // 16353 to 16375, inside the bound, and the 13 bytes of the path end at 16388, four past it.
  const std::string tail(16'384 - 40, ' ');
  struct Case {
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {"<iidm:network xmlns:iidm=\"" + current + "\"/>", true},
      {"<network xmlns=\"" + legacy + "\"/>", true},
      {"/schema/iidm/ then <network xmlns=\"" + current + "\"/>", true},
      {"http://example.org/schema/iidm/1_7 <network>", false},
      {"www.powsybl.org/schema/iidm/1_7 <network>", false},
      {"http://www.powsybl.org/schema/iid <network>", false},
      {current + " network", false},
      {"{ \"network\" : \"http://www.powsybl.org\" }", false},
      // The namespace ends past the bound: its base lies within it, the path across it.
      {"<network>" + tail + "http://www.powsybl.org/schema/iidm/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_xiidm(c.text), c.expected) << c.text;
}

// Numbers are written without an exponent however large or small they are, whole numbers have no
// decimal point, and negative zero loses its sign.
TEST(XiidmNumbers, FormatNumberOrZero) {
  EXPECT_EQ(format_number_or_zero(-0.0), "0");
  EXPECT_EQ(format_number_or_zero(2.5), "2.5");
  EXPECT_EQ(format_number_or_zero(-3.0), "-3");
  EXPECT_EQ(format_number_or_zero(1e-3), "0.001");
  EXPECT_EQ(format_number_or_zero(1.5e-7), "0.00000015");
  // Twenty-two digits written out in full; the general format of printf would switch to an
  // exponent here.
  EXPECT_EQ(format_number_or_zero(1e21), "1000000000000000000000");
}

// Lookups match whole names only: names of one length that share their first and last bytes, or
// one of them, are told apart, and an empty name is a name like any other.
TEST(XiidmAttributes, LookupsMatchWholeNames) {
  // The entries are chosen so that each pair differs in one way: `bxs1` inside, `bus2` in the last
  // byte, `cus1` in the first. `connectableBus1` is there for long names.
  AttributeMap map;
  for (const auto& [name, value] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"bus1", "a"}, {"bxs1", "b"}, {"bus2", "c"}, {"cus1", "d"}, {"b1", "e"}, {"g1", "f"}, {"", "g"},
           {"connectableBus1", "h"}, {"x", "i"}}) {
    map.append(name, value);
  }
  // The absent names probe the same shortcuts from the other side: `bys1` has the length and end
  // bytes of stored names, `bus` and `bus12` are one character shorter and longer, and
  // `connectableBux1` differs from its stored twin in one byte near the end.
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"bus1", "a"}, {"bxs1", "b"}, {"bus2", "c"}, {"cus1", "d"}, {"b1", "e"}, {"g1", "f"}, {"", "g"},
      {"connectableBus1", "h"}, {"connectableBux1", std::nullopt}, {"x", "i"}, {"y", std::nullopt},
      {"bys1", std::nullopt}, {"bus3", std::nullopt}, {"bus", std::nullopt}, {"bus12", std::nullopt},
      {"b2", std::nullopt}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(map.find(name), expected) << "`" << name << "`";
  // Replaces the value of an existing name, and the next line removes its neighbour. The lookups
  // that follow check that neither change moved or hid another entry.
  map.set("bus1", "z");
  map.erase("bxs1");
  EXPECT_EQ(map.find("bus1"), std::optional<std::string_view>("z"));
  EXPECT_EQ(map.find("bxs1"), std::nullopt);
  EXPECT_EQ(map.find("bus2"), std::optional<std::string_view>("c"));
  // An empty map has no entry with an empty name, so the lookup must not take unused storage for
  // one.
  EXPECT_FALSE(AttributeMap().contains(""));
}

// Names stay found through every way a map changes: emptied and refilled, filled by `set`, built
// from pairs, copied; an erased name is gone while a name of the same length and end bytes stays.
TEST(XiidmAttributes, LookupsFollowEveryChange) {
  AttributeMap map;
  map.append("bus1", "a");
  map.append("bas1", "b");
  // The two names cleared here share their length and end bytes, so anything remembered about them
  // would show in the lookups of `bus1` and `bas1` further down.
  map.clear();
  EXPECT_EQ(map.find("bus1"), std::nullopt);
  map.append("q1", "c");
  // `set` on a name that is absent adds it, and on one that is present replaces its value, as the
  // next line does for `q1`.
  map.set("p1", "d");
  map.set("q1", "e");
  // The name went with `clear`, so erasing it has to leave the two present entries alone.
  map.erase("bas1");
  // `node1` is given twice and the later value 6 wins, while `nade1` between them has to remain a
  // name of its own.
  const AttributeMap built({{"node1", "4"}, {"nade1", "5"}, {"node1", "6"}});
  AttributeMap copied = built;
  // Erasing from the copy must not touch the original, where `nade1` is still expected to give 5.
  copied.erase("nade1");
  const std::vector<std::tuple<const AttributeMap*, std::string_view, std::optional<std::string_view>>> cases = {
      {&map, "q1", "e"},          {&map, "p1", "d"},       {&map, "bus1", std::nullopt}, {&map, "bas1", std::nullopt},
      {&built, "node1", "6"},     {&built, "nade1", "5"},  {&copied, "node1", "6"},      {&copied, "nade1", std::nullopt},
      {&copied, "nide1", std::nullopt}};
  for (const auto& [which, name, expected] : cases) EXPECT_EQ(which->find(name), expected) << "`" << name << "`";
}

// A lookup starts after the entry last found: names asked in document order, in reverse, at random
// and again after the map shrinks, grows, moves or is copied are all found, and absent ones not.
TEST(XiidmAttributes, LookupsFindEveryNameInAnyOrder) {
  // Thirteen names in the order a line states them, many alike but for their last digit, which
  // makes a wrong starting point easy to notice.
  const std::vector<std::string> names = {"id", "r", "x", "g1", "b1", "g2", "b2", "voltageLevelId1", "bus1",
                                          "connectableBus1", "voltageLevelId2", "bus2", "connectableBus2"};
  AttributeMap map;
  // Each value is the index of its name, so a lookup that lands on the wrong entry returns a
  // different number.
  for (std::size_t i = 0; i < names.size(); ++i) map.append(names[i], std::to_string(i));
  // Looks up every name in the given order. `skipped` is the index of the one name expected to be
  // gone; the number of names stands for no such name.
  const auto check = [&](const AttributeMap& which, const std::vector<std::size_t>& order, std::size_t skipped) {
    for (const std::size_t i : order) {
      const std::optional<std::string_view> found = which.find(names[i]);
      if (i == skipped) {
        EXPECT_EQ(found, std::nullopt) << names[i];
      } else {
        EXPECT_EQ(found, std::optional<std::string_view>(std::to_string(i))) << names[i];
      }
      // An absent name is asked for between every two present ones. It has to search all the
      // entries without a match and must not spoil the next lookup.
      EXPECT_EQ(which.find(names[i] + "9"), std::nullopt) << names[i];
    }
  };
  std::vector<std::size_t> forward(names.size()), backward, shuffled;
  for (std::size_t i = 0; i < names.size(); ++i) forward[i] = i;
  backward.assign(forward.rbegin(), forward.rend());
  shuffled = forward;
  // The seed is fixed, so the order is the same on every run with a given standard library and a
  // failure can be repeated.
  std::mt19937 random(78);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  const std::size_t none = names.size();
  // The forward order is run again at the end, now from wherever the shuffled order left off
  // instead of from a fresh map.
  for (const auto* order : {&forward, &backward, &shuffled, &forward}) check(map, *order, none);
  // The last name found sits at the end: erasing entries leaves the start beyond them.
  EXPECT_TRUE(map.find(names.back()).has_value());
  // Together with the next line this takes the map from 13 entries to 11 while the last hit was at
  // the 13th. A start position that was not brought back into range would read past the entries.
  map.erase(names.back());
  map.erase(names[names.size() - 2]);
  EXPECT_EQ(map.find(names.back()), std::nullopt);
  EXPECT_EQ(map.find(names[0]), std::optional<std::string_view>("0"));
  // The two names are put back in reverse, so the stored order now differs from that of `names`.
  // Their values are still their indices, which is what the check compares.
  map.set(names.back(), std::to_string(names.size() - 1));
  map.set(names[names.size() - 2], std::to_string(names.size() - 2));
  // Copied before the move below, which leaves `map` with unspecified content; it is not used
  // again.
  const AttributeMap copied = map;
  AttributeMap moved = std::move(map);
  AttributeMap assigned;
  assigned = copied;
  // The element type is written out because `copied` is const and `moved` is not, and a list of
  // both pointer types cannot be deduced.
  for (const AttributeMap* which : std::initializer_list<const AttributeMap*>{&copied, &moved, &assigned}) {
    for (const auto* order : {&shuffled, &backward, &forward}) check(*which, *order, none);
  }
  moved.erase("g1");
  // `g1` is at index 3 of `names`, after id, r and x, so that one lookup must now find nothing and
  // the other twelve are unaffected.
  check(moved, forward, 3);
  check(moved, backward, 3);
}

// Texts given from inside the held text are kept as places in it; any other text is copied, so the
// map reads it after its source is gone. Copies, `set`, `erase` and `clear` keep both kinds right.
TEST(XiidmAttributes, HeldTextIsPlacedAndOtherTextCopied) {
  // Offsets used below: the name `id` is at 0, its value `L1` at 4, the name `p0` at 8 and its
  // value `5.5` at 12. The string has to outlive both maps, since they keep places inside it.
  const std::string text = "id=\"L1\" p0=\"5.5\"";
  const std::string_view held(text);
  AttributeMap map;
  // Tells the map which text it may point into. It has to come before the appends for their views
  // to be recognised as lying inside.
  map.hold(held);
  map.append(held.substr(0, 2), held.substr(4, 2));
  {
    // These strings lie outside the held text. They are overwritten and then destroyed at the end
    // of the block, so a map that had kept views of them would give wrong bytes afterwards.
    std::string name = "q0", value = "a & b";
    map.append(name, value);
    name.assign("xx");
    value.assign("zzzzz");
  }
  map.append(held.substr(8, 2), held.substr(12, 3));
  // Comparing addresses and not texts proves that the value was kept as a place in the held text;
  // a copy with the same characters would fail.
  EXPECT_EQ(map.find("id")->data(), text.data() + 4);
  EXPECT_EQ(map.find("p0")->data(), text.data() + 12);
  const AttributeMap copied = map;
  // The new value is not part of the held text, so `id` turns from a place into copied text.
  // `copied` was taken earlier and has to keep `L1`.
  map.set("id", "L2");
  map.erase("p0");
  const std::vector<std::tuple<const AttributeMap*, std::string_view, std::optional<std::string_view>>> cases = {
      {&map, "id", "L2"},    {&map, "q0", "a & b"},    {&map, "p0", std::nullopt}, {&map, "xx", std::nullopt},
      {&copied, "id", "L1"}, {&copied, "q0", "a & b"}, {&copied, "p0", "5.5"}};
  for (const auto& [which, name, expected] : cases) EXPECT_EQ(which->find(name), expected) << "`" << name << "`";
  // Entry 2 is `p0`, after `id` and `q0`. Its name still points into the original text even in the
  // copy, so copying a map does not duplicate held text.
  EXPECT_EQ(copied.name(2).data(), text.data() + 8);
  map.clear();
  // No new call of `hold` is made after `clear`, so the map is expected to remember the held text
  // when it is emptied and to place new entries in it.
  map.append(held.substr(8, 2), held.substr(12, 3));
  EXPECT_EQ(map.find("p0")->data(), text.data() + 12);
}

// Equipment attributes the scanner decodes away from the document (character references, white
// space normalised, a single-byte document transcoded) reach the network as their plain UTF-8 twin.
TEST(XiidmReader, DecodedEquipmentAttributesMatchTheirPlainTwin) {
  // Returns the loads table and the load's name from the component metadata, so that two spellings
  // of one document can be compared as a pair. An absent name gives `(none)`, and a missing
  // metadata entry gives an empty string.
  const auto read_load = [](std::string_view p0, std::string_view name, std::string_view prolog = "") {
    const std::string doc = std::string(prolog) + document("<iidm:load id=\"L\" name=\"" + std::string(name) +
                                                           "\" p0=\"" + std::string(p0) + "\" q0=\"0\" bus=\"B\"/>");
    const xiidm_test::Read read = read_xml(doc);
    EXPECT_TRUE(read.ok()) << read.error();
    std::string seen;
    for (const ComponentMetadata& entry : read.tables().detailed_connectivity->get().component_metadata) {
      if (entry.component.local_id() == "L") seen = entry.name.value_or("(none)");
    }
    return std::pair{read.tables().loads, seen};
  };
  // The reference result, read from UTF-8 text with nothing to decode. Its name is checked on its
  // own first, as the comparisons below would otherwise agree on a wrong value too.
  const auto plain = read_load("42.5", "caf\xC3\xA9 a b");
  ASSERT_EQ(plain.first.size(), 1u);
  EXPECT_EQ(plain.second, "caf\xC3\xA9 a b");
  // Reference 52 is the digit 4, so `&#52;2.5` is 42.5 and the number has to be parsed from the
  // decoded text and not from the document's bytes.
  EXPECT_EQ(read_load("&#52;2.5", "caf&#233; a&#x20;b"), plain);
  // XML turns a literal tab or line break in an attribute value into a blank, so the name equals
  // the one written with blanks.
  EXPECT_EQ(read_load("42.5", "caf\xC3\xA9\ta\nb"), plain);
  EXPECT_EQ(read_load("42.5", "caf\xE9 a b", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"), plain);
}

// A configured bus named by several terminals (as `bus` and as `connectableBus` alone) is one identity
// for all of them and for its detail record, in levels whose order differs from their buses' order;
// a terminal naming a bus its level lacks is refused.
TEST(XiidmReader, ConfiguredBusesNamedByTerminals) {
  // One level with one configured bus of the given voltage, followed by the level's equipment.
  const auto level = [](std::string_view id, std::string_view bus, std::string_view v, std::string_view body) {
    return "<iidm:voltageLevel id=\"" + std::string(id) + "\" nominalV=\"400\" topologyKind=\"BUS_BREAKER\">"
           "<iidm:busBreakerTopology><iidm:bus id=\"" + std::string(bus) + "\" v=\"" + std::string(v) +
           "\"/></iidm:busBreakerTopology>" + std::string(body) + "</iidm:voltageLevel>";
  };
  // The levels come as `VL1`, `VL2` but their buses as `Z1`, `A2`, so the order of the levels is
  // the reverse of the order of the bus ids. Only the equipment of the first level varies.
  const auto network = [&](std::string_view first_body) {
    return "<iidm:network xmlns:iidm=\"" + xiidm_test::k_ns17 +
           "\" id=\"n\" caseDate=\"2026-01-01T00:00:00Z\" forecastDistance=\"0\" sourceFormat=\"t\" "
           "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\"><iidm:substation id=\"S\">" +
           level("VL1", "Z1", "401", first_body) +
           level("VL2", "A2", "99",
                 "<iidm:load id=\"L3\" p0=\"1\" q0=\"0\" bus=\"A2\"/>"
                 "<iidm:load id=\"L4\" p0=\"1\" q0=\"0\" connectableBus=\"A2\"/>") +
           "</iidm:substation></iidm:network>";
  };
  const xiidm_test::Read read = read_xml(network(
      "<iidm:load id=\"L1\" p0=\"1\" q0=\"0\" bus=\"Z1\" connectableBus=\"Z1\"/>"
      "<iidm:load id=\"L2\" p0=\"1\" q0=\"0\" connectableBus=\"Z1\"/>"));
  ASSERT_TRUE(read.ok()) << read.error();
  const DetailedConnectivity& detail = read.tables().detailed_connectivity->get();
  std::vector<std::string> seen;
  for (const Terminal& terminal : detail.terminals) {
    // Each terminal is written as equipment, bus, connectable bus and level, with `-` for a bus
    // that is absent.
    seen.push_back(std::string(terminal.equipment.local_id()) + ":" + (terminal.bus ? terminal.bus->to_string() : "-") + ":" +
                   (terminal.connectable_bus ? terminal.connectable_bus->to_string() : "-") + ":" +
                   std::string(terminal.voltage_level.local_id()));
  }
  // `bus` and `connectableBus` are recorded as stated and neither is filled in from the other:
  // `L3` has no connectable bus, while `L2` and `L4` are known to be connectable but not
  // connected.
  EXPECT_EQ(seen, (std::vector<std::string>{"L1:bus/Z1:bus/Z1:VL1", "L2:-:bus/Z1:VL1", "L3:bus/A2:-:VL2",
                                            "L4:-:bus/A2:VL2"}));
  seen.clear();
  for (const BusBreakerBus& bus : detail.bus_breaker_buses) {
    seen.push_back(bus.component.to_string() + ":" + std::string(bus.voltage_level.local_id()) + ":" +
                   std::to_string(bus.voltage_kv.value_or(0)));
  }
  // The bus records are ordered by id, so `A2` of the second level comes first. Each still has its
  // own level and voltage.
  EXPECT_EQ(seen, (std::vector<std::string>{"bus/A2:VL2:99.000000", "bus/Z1:VL1:401.000000"}));
  for (const char* load : {"<iidm:load id=\"L\" p0=\"1\" q0=\"0\" bus=\"A2\"/>",
                           "<iidm:load id=\"L\" p0=\"1\" q0=\"0\" connectableBus=\"A2\"/>"}) {
    // `A2` does exist, but in `VL2`. A lookup over all the buses of the network would accept it,
    // so the search has to stay within the terminal's level, for either attribute.
    EXPECT_NE(read_xml(network(load)).error().find("voltage level `VL1` references missing bus `A2`"), std::string::npos)
        << load;
  }
}

// Terminals find their configured bus in levels of few buses and of many, whatever the order the
// buses are stated in: a bus of another level is missing from this one, and each level's record
// lists its own calculated buses. The calculated buses are numbered in the order stated: the
// first level's bus is 1, then the second level's buses in their stated order.
TEST(XiidmReader, TerminalsFindTheirBusInLevelsOfFewAndManyBuses) {
  // The sizes run from a single bus to twenty and include the neighbours 8 and 9, so that any
  // change of search method with the number of buses gets exercised on both sides.
  for (const std::size_t count : {1u, 2u, 8u, 9u, 12u, 20u}) {
    SCOPED_TRACE(count);
    // Stated from the highest number down, so that neither the stated order nor the byte order of
    // the ids ("B10" before "B9") follows the numbers.
    std::vector<std::string> stated;
    // Counts down without the unsigned index going below zero: the test comes before the
    // decrement, so a count of 2 gives `B1`, then `B0`.
    for (std::size_t k = count; k-- > 0;) stated.push_back("B" + std::to_string(k));
    // The second level holds all the stated buses with one load on each; `extra_load` adds one
    // more at the end, used below to name a bus that is missing.
    const auto network = [&](std::string_view extra_load) {
      std::string buses, loads;
      for (const std::string& bus : stated) {
        buses += "<iidm:bus id=\"" + bus + "\"/>";
        loads += "<iidm:load id=\"L" + bus + "\" p0=\"1\" q0=\"0\" bus=\"" + bus + "\" connectableBus=\"" + bus +
                 "\"/>";
      }
      return "<iidm:network xmlns:iidm=\"" + xiidm_test::k_ns17 +
             "\" id=\"n\" caseDate=\"2026-01-01T00:00:00Z\" forecastDistance=\"0\" sourceFormat=\"t\" "
             "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\"><iidm:substation id=\"S\">"
             "<iidm:voltageLevel id=\"VLA\" nominalV=\"400\" topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology>"
             "<iidm:bus id=\"A\"/></iidm:busBreakerTopology><iidm:load id=\"LA\" p0=\"1\" q0=\"0\" bus=\"A\"/>"
             "</iidm:voltageLevel><iidm:voltageLevel id=\"VLB\" nominalV=\"400\" topologyKind=\"BUS_BREAKER\">"
             "<iidm:busBreakerTopology>" +
             buses + "</iidm:busBreakerTopology>" + loads + std::string(extra_load) +
             "</iidm:voltageLevel></iidm:substation></iidm:network>";
    };
    const xiidm_test::Read read = read_xml(network(""));
    ASSERT_TRUE(read.ok()) << read.error();
    const auto& loads = read.tables().loads;
    // One load in the first level and one for each bus of the second.
    ASSERT_EQ(loads.size(), count + 1);
    EXPECT_EQ(loads[0].bus, 1u);
    // Bus 1 belongs to the first level, so the bus at position `k` of the stated order has number
    // `k + 2`, whatever digits its id has.
    for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(loads[k + 1].bus, k + 2) << stated[k];
    const DetailedConnectivity& detail = read.tables().detailed_connectivity->get();
    ASSERT_EQ(detail.terminals.size(), count + 1);
    for (std::size_t k = 0; k < count; ++k) {
      const Terminal& terminal = detail.terminals[k + 1];
      // Terminals follow the order of the loads. Index 0 is `LA`, hence the shift by one.
      EXPECT_EQ(terminal.equipment.local_id(), "L" + stated[k]);
      ASSERT_TRUE(terminal.bus);
      EXPECT_EQ(terminal.bus->to_string(), "bus/" + stated[k]);
      EXPECT_EQ(terminal.connectable_bus, terminal.bus);
      EXPECT_EQ(terminal.voltage_level.local_id(), "VLB");
    }
    // The numbers 2 to `count + 1`: the second level may list only its own buses, in the order
    // stated.
    std::vector<std::uint64_t> numbers;
    for (std::size_t k = 0; k < count; ++k) numbers.push_back(k + 2);
    ASSERT_EQ(detail.voltage_levels.size(), 2u);
    EXPECT_EQ(detail.voltage_levels[0].buses, std::vector<std::uint64_t>{1});
    EXPECT_EQ(detail.voltage_levels[1].buses, numbers);
    // `A` exists only in the other level, `B` is a prefix of every id here, `B00` extends `B0` by
    // one character, and `C` sorts after them all.
    for (const std::string_view missing : {"A", "B", "B00", "C"}) {
      const std::string load = "<iidm:load id=\"LX\" p0=\"1\" q0=\"0\" bus=\"" + std::string(missing) + "\"/>";
      // The message ends with the bus name and has no element context, so the bus is looked up
      // while the tables are assembled, after the walk.
      EXPECT_EQ(read_xml(network(load)).error(), "XIIDM XML read error: voltage level `VLB` references missing bus `" +
                                                     std::string(missing) + "`")
          << missing;
    }
  }
}

// Each voltage level's detail record names the substation that holds it, whether the substations
// before it hold levels or not.
TEST(XiidmReader, VoltageLevelsNameTheirSubstations) {
  const auto level = [](std::string_view id) {
    return "<iidm:voltageLevel id=\"" + std::string(id) + "\" nominalV=\"400\" topologyKind=\"BUS_BREAKER\">"
           "<iidm:busBreakerTopology><iidm:bus id=\"B" + std::string(id) + "\"/></iidm:busBreakerTopology>"
           "</iidm:voltageLevel>";
  };
  const auto substation = [](std::string_view id, std::string_view body) {
    return "<iidm:substation id=\"" + std::string(id) + "\">" + std::string(body) + "</iidm:substation>";
  };
  // Empty substations stand alone (`S2`), in a pair (`S4`, `S5`) and before the last filled one,
  // so neither counting levels nor counting substations alone would give the right owner.
  const std::string doc = "<iidm:network xmlns:iidm=\"" + xiidm_test::k_ns17 +
                          "\" id=\"n\" caseDate=\"2026-01-01T00:00:00Z\" forecastDistance=\"0\" sourceFormat=\"t\" "
                          "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\">" +
                          substation("S1", level("VA") + level("VB")) + substation("S2", "") +
                          substation("S3", level("VC")) + substation("S4", "") + substation("S5", "") +
                          substation("S6", level("VD") + level("VE")) + "</iidm:network>";
  const xiidm_test::Read read = read_xml(doc);
  ASSERT_TRUE(read.ok()) << read.error();
  std::vector<std::string> seen;
  for (const VoltageLevel& record : read.tables().detailed_connectivity->get().voltage_levels) {
    // A level without a substation would show as `-`; none is expected in this document.
    seen.push_back(std::string(record.component.local_id()) + ":" + (record.substation ? record.substation->to_string() : "-"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"VA:substation/S1", "VB:substation/S1", "VC:substation/S3",
                                            "VD:substation/S6", "VE:substation/S6"}));
}

// A JIIDM substation with many attributes the reader does not read: read in time linear in their
// number, and reported as one finding for the substation with the count and the first names.
std::string jiidm_substation_with_members(std::size_t count) {
  // The count members are named `u0`, `u1` and so on, each with the value 1, and sit in the same
  // object as the members that the reader does know. The rest is the smallest network that can be
  // read: one level with one bus.
  return std::string{R"({"version": "1.17", "id": "n", "caseDate": "2026-01-01T00:00:00Z", "forecastDistance": 0, )"} +
         R"("sourceFormat": "t", "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS", "substations": [)" +
         case_reads::object_of_members(count, "u", "1",
                                       R"("id": "S", "country": "FR", "voltageLevels": [{"id": "VL", "nominalV": 400, )"
                                       R"("topologyKind": "BUS_BREAKER", "busBreakerTopology": {"buses": [{"id": "B"}]}}])") +
         "]}";
}

// Compares the CPU time of two sizes, a quarter and the whole, and then checks how the unread
// members are reported. The last part covers members that are repeated within one object.
TEST(XiidmReader, ManyUnreadJiidmMembersReadInLinearTimeAsOneFinding) {
  const std::string small = jiidm_substation_with_members(50'000);
  const std::string large = jiidm_substation_with_members(200'000);
  // Optional, so that the read can be built inside the timed lambda and used after it.
  std::optional<xiidm_test::Read> read_large;
  const double small_seconds = case_reads::cpu_seconds([&] { EXPECT_TRUE(xiidm_test::read_json(small).ok()); });
  const double large_seconds = case_reads::cpu_seconds([&] { read_large.emplace(xiidm_test::read_json(large)); }, 2);
  ASSERT_TRUE(read_large->ok()) << read_large->error();
  // Generous bounds, so that a loaded machine passes: a second is the mark, two the limit (five
  // times that for code instrumented by AddressSanitizer, which runs several times slower).
#if defined(__SANITIZE_ADDRESS__)
  constexpr double limit = 10.0;
#else
  constexpr double limit = 2.0;
#endif
  EXPECT_LT(large_seconds, limit);
  // Four times the members: quadratic work would take sixteen times as long; eight leaves room for the
  // caches and page faults of the larger read on a loaded machine.
  EXPECT_LT(large_seconds, 8 * small_seconds + 0.1) << small_seconds << " s for a quarter of the members";
  RecordProperty("seconds_for_50000_and_200000_members", std::to_string(small_seconds) + " " + std::to_string(large_seconds));
  std::vector<std::string> unmapped;
  for (const std::string& line : read_large->findings) {
    if (line.starts_with("READ.XIIDM.FIELD_UNMAPPED")) unmapped.push_back(line);
  }
  // The names come in byte order, not by number, so `u10`, `u100` and `u1000` precede `u2`. Five
  // are written out and 200000 - 5 = 199995 are only counted.
  EXPECT_EQ(unmapped,
            std::vector<std::string>{
                "READ.XIIDM.FIELD_UNMAPPED XIIDM `substation` attributes `u0` (1), `u1` (1), `u10` (1), `u100` (1), "
                "`u1000` (1) and 199995 more (200000 names) are not represented in the Kelvane model"});
  // A repeated member keeps its last value, in a small object and in one of many members.
  const std::string base = xiidm_test::fixture("bus_breaker.jiidm");
  // The fixture as it stands gives the voltage that both edited versions must reproduce.
  const xiidm_test::Read once = xiidm_test::read_json(base);
  ASSERT_TRUE(once.ok()) << once.error();
  ASSERT_FALSE(once.tables().buses.empty());
  // The two sizes put the repeated member into an object of few members and into one of more than
  // forty.
  for (const std::size_t fillers : {std::size_t{0}, std::size_t{40}}) {
    std::string twice = base;
    const std::string_view voltage = R"("v" : 404.0)";
    std::string members = R"("v" : 1.0, )";
    for (std::size_t i = 0; i < fillers; ++i) members += "\"w" + std::to_string(i) + "\" : 1, ";
    // The object then reads `"v"` as 1.0, the fillers, 2.0 and finally 404.0. The original value
    // is last, so taking the first or the middle one would change the bus voltage.
    twice.replace(twice.find(voltage), voltage.size(), members + R"("v" : 2.0, "v" : 404.0)");
    const xiidm_test::Read repeated = xiidm_test::read_json(twice);
    ASSERT_TRUE(repeated.ok()) << repeated.error();
    EXPECT_EQ(repeated.tables().buses[0].vm, once.tables().buses[0].vm) << fillers;
  }
}

// Picks out the findings about unmapped elements, for extensions and for plain elements alike, in
// the order they were reported. The tests compare the whole list, so a second finding of this kind
// would be noticed.
std::vector<std::string> unmapped_findings(const xiidm_test::Read& read) {
  std::vector<std::string> out;
  for (const std::string& line : read.findings) {
    if (line.starts_with("READ.XIIDM.ELEMENT_UNMAPPED")) out.push_back(line);
  }
  return out;
}

// Hundreds of thousands of like elements must not give as many findings: each kind is counted and
// all of them share one line.
TEST(XiidmReader, ManyUnmappedElementsMakeOneFindingPerKind) {
  const std::string body =
      "<iidm:generator id=\"G\" energySource=\"OTHER\" minP=\"0\" maxP=\"100\" targetP=\"50\" "
      "voltageRegulatorOn=\"false\" bus=\"B\"/>";
  std::string extension = "<iidm:extension id=\"G\">";
  // Every element declares its own namespace, as a document written piece by piece might, so the
  // declaration is processed 300000 times as well.
  for (std::size_t i = 0; i < 300'000; ++i) extension += "<f:x xmlns:f=\"urn:f\"/>";
  extension += "<f:y xmlns:f=\"urn:f\"/></iidm:extension>";
  const xiidm_test::Read extended = read_xml(document(body, extension));
  ASSERT_TRUE(extended.ok()) << extended.error();
  // `x` is counted 300000 times and `y` once, which makes 300001 elements of two names, with the
  // extension's id shown for each.
  EXPECT_EQ(unmapped_findings(extended),
            std::vector<std::string>{"READ.XIIDM.ELEMENT_UNMAPPED XIIDM extension elements `x` on `G` (300000), `y` on "
                                     "`G` (1) (300001 elements of 2 name(s)) are retained only by exact same format "
                                     "emission"});
  // Ordered by element name first, then by extension: `a` on `zz` before `ab` on `a`.
  const xiidm_test::Read ordered = read_xml(document(
      body, "<iidm:extension id=\"a\"><f:ab xmlns:f=\"urn:f\"/><f:ab xmlns:f=\"urn:f\"/></iidm:extension>"
            "<iidm:extension id=\"zz\"><f:a xmlns:f=\"urn:f\"/></iidm:extension>"));
  ASSERT_TRUE(ordered.ok()) << ordered.error();
  // The ids `a` and `zz` name no component of the document; an extension for an unknown id is
  // noted, not refused.
  EXPECT_EQ(unmapped_findings(ordered),
            std::vector<std::string>{"READ.XIIDM.ELEMENT_UNMAPPED XIIDM extension elements `a` on `zz` (1), `ab` on "
                                     "`a` (2) (3 elements of 2 name(s)) are retained only by exact same format "
                                     "emission"});
  std::string unknown;
  for (std::size_t i = 0; i < 300'000; ++i) unknown += "<iidm:oddity/>";
  const xiidm_test::Read odd = read_xml(document(body + unknown));
  ASSERT_TRUE(odd.ok()) << odd.error();
  // Outside an extension there is no id to show, so the entry has only the name and its count.
  EXPECT_EQ(unmapped_findings(odd), std::vector<std::string>{"READ.XIIDM.ELEMENT_UNMAPPED XIIDM elements `oddity` (300000) "
                                                   "(300000 elements of 1 name(s)) are not mapped"});
}

// The finding writes the first five (element, extension) pairs in byte order with their counts,
// and counts the rest, whatever order the document gave them in.
TEST(XiidmReader, UnmappedExtensionFindingWritesTheFirstPairsInOrder) {
  const std::string body =
      "<iidm:generator id=\"G\" energySource=\"OTHER\" minP=\"0\" maxP=\"100\" targetP=\"50\" "
      "voltageRegulatorOn=\"false\" bus=\"B\"/>";
  // Each case: element names in document order, all in one extension `G`, then a second extension
  // `A` holding the listed names too (pairs that share their first text order by the second).
  const std::vector<std::vector<std::string>> cases = {
      {"d", "b", "c", "a"},
      {"e", "d", "c", "b", "a"},
      {"f", "a", "e", "b", "d", "c"},
      {"q", "b", "zz", "b", "a", "m", "k", "c", "b", "y"},
  };
  // Every name occurs once for each mention under `G` and again under `A`, so pairs sharing a name
  // have to be ordered by the id, with `A` ahead of `G` although the document gives `G` first.
  for (const std::vector<std::string>& names : cases) {
    std::string extensions = "<iidm:extension id=\"G\">";
    for (const std::string& name : names) extensions += "<f:" + name + " xmlns:f=\"urn:f\"/>";
    extensions += "</iidm:extension><iidm:extension id=\"A\">";
    for (const std::string& name : names) extensions += "<f:" + name + " xmlns:f=\"urn:f\"/>";
    extensions += "</iidm:extension>";
    // A std::map of string pairs orders by the first text and then by the second, comparing bytes,
    // which is the order the finding must use. It also adds up repeats: `b` in the last case
    // counts 3 under each id.
    std::map<std::pair<std::string, std::string>, int> counts;
    for (const std::string& name : names) {
      ++counts[{name, "G"}];
      ++counts[{name, "A"}];
    }
    std::string written;
    int kept = 0;
    for (const auto& [pair, count] : counts) {
      // Stops at the sixth pair, after five have been written.
      if (kept++ == 5) break;
      if (!written.empty()) written += ", ";
      written += "`" + pair.first + "` on `" + pair.second + "` (" + std::to_string(count) + ")";
    }
    // The last case has 8 distinct names, so 16 pairs of which 11 are left over. The first case
    // has 8 pairs and leaves 3.
    if (counts.size() > 5) written += " and " + std::to_string(counts.size() - 5) + " more";
    const xiidm_test::Read read = read_xml(document(body, extensions));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(unmapped_findings(read),
              std::vector<std::string>{"READ.XIIDM.ELEMENT_UNMAPPED XIIDM extension elements " + written + " (" +
                                       std::to_string(2 * names.size()) + " elements of " +
                                       std::to_string(counts.size()) +
                                       " name(s)) are retained only by exact same format emission"})
        << names.size();
  }
}

// Inside an extension, an element of a foreign namespace is noted and one of an IIDM namespace is
// refused, however the namespaces before it ran (one, two or three foreign ones, repeated, in turn,
// or each once).
TEST(XiidmReader, ExtensionElementNamespacesAreTestedEachTime) {
  const std::string body =
      "<iidm:generator id=\"G\" energySource=\"OTHER\" minP=\"0\" maxP=\"100\" targetP=\"50\" "
      "voltageRegulatorOn=\"false\" bus=\"B\"/>";
  // The prefix and the local name are the same in all three, and only the address differs, so
  // nothing but the resolved namespace can tell them apart.
  const std::string a = "<f:x xmlns:f=\"urn:a\"/>", b = "<f:x xmlns:f=\"urn:b\"/>";
  const std::string c = "<f:x xmlns:f=\"urn:c\"/>";
  // Version 1.5 while the document is in 1.17: any IIDM model namespace is refused here, not just
  // the one of the root.
  const std::string iidm = "<e:x xmlns:e=\"http://www.powsybl.org/schema/iidm/1_5\"/>";
  // Begins like a model namespace but belongs to an extension, so it has to be treated as a
  // foreign one.
  const std::string ext = "<e:x xmlns:e=\"http://www.powsybl.org/schema/iidm/ext/x/1_0\"/>";
  // The second value tells whether the read succeeds with a finding. The rows place the model
  // element after runs, alternations and longer cycles, where a reader that remembers recent
  // namespaces might reuse an answer that belongs to another one.
  const std::vector<std::pair<std::string, bool>> cases = {
      {a + a + b + a, true},
      {ext + a + ext, true},
      {a + a + iidm, false},
      {a + b + iidm + a, false},
      {iidm, false},
      {ext + iidm, false},
      {a + b + a + b + a + b, true},
      {a + b + c + a + b + c + b + a, true},
      {a + b + a + b + iidm, false},
      {b + a + b + iidm, false},
      {a + b + c + iidm + c, false},
      {a + b + c + a + iidm, false},
      {ext + a + b + ext + a + iidm, false},
  };
  for (const auto& [inner, noted] : cases) {
    const xiidm_test::Read read = read_xml(document(body, "<iidm:extension id=\"G\">" + inner + "</iidm:extension>"));
    if (noted) {
      ASSERT_TRUE(read.ok()) << inner << ": " << read.error();
      const std::vector<std::string> found = unmapped_findings(read);
      // Elements from different namespaces still share one finding, because they are grouped by
      // local name and extension id.
      ASSERT_EQ(found.size(), 1u) << inner;
      // Every element is counted, whichever namespace it repeats.
      const auto elements = static_cast<std::size_t>(std::count(inner.begin(), inner.end(), '<'));
      if (elements > 1) {
        // The total is the sum over all namespaces; `1 name(s)` shows that three addresses with
        // the same local name make one kind.
        EXPECT_NE(found[0].find("(" + std::to_string(elements) + " elements of 1 name(s))"), std::string::npos)
            << inner << ": " << found[0];
      }
    } else {
      EXPECT_NE(read.error().find("XIIDM model element `x` appears inside an extension"), std::string::npos)
          << inner << ": " << read.error();
    }
  }
}

TEST(XiidmReader, NamesOneByteOffAKnownNameAreOnlyNoted) {
  // A near name has its known name's length, and past the first byte its first byte too, so only a
  // comparison of the whole text tells them apart.
  for (std::string_view known : {"load", "line", "alias", "generator", "temporaryLimit", "currentLimits1",
                                 "twoWindingsTransformer", "operationalLimitsGroup1",
                                 "selectedOperationalLimitsGroup"}) {
    // Replaces one byte at a time, `Qoad`, `lQad`, `loQd` and `loaQ` for `load`, so that skipping
    // the comparison of any single position is caught. No known name here contains a capital Q.
    for (std::size_t at = 0; at < known.size(); ++at) {
      std::string near(known);
      near[at] = 'Q';
      // All the names stand directly in the voltage level, even those that belong elsewhere, which
      // does not matter as an unmapped element is noted wherever it stands.
      const xiidm_test::Read read = read_xml(document(core::str_cat("<iidm:", near, "/>")));
      ASSERT_TRUE(read.ok()) << near << ": " << read.error();
      EXPECT_TRUE(read.has_finding(core::str_cat("XIIDM element `", near, "` is not mapped"))) << near;
    }
  }
}

// The metadata of every registered component is checked, including those of the frame that
// document() builds, and then that no id can be registered a second time.
TEST(XiidmReader, RegisteredComponentsKeepTheirNameAndFictitiousFlag) {
  struct Case {
    std::string id;
    std::optional<std::string> name;
    bool fictitious;
  };
  // One load has both a name and the flag, one has neither, and the generator states the flag as
  // false, so defaults and stated values appear side by side.
  const std::string body =
      "<iidm:load id=\"L1\" name=\"first load\" fictitious=\"true\" p0=\"1\" q0=\"0\" bus=\"B\"/>"
      "<iidm:load id=\"L2\" p0=\"1\" q0=\"0\" bus=\"B\"/>"
      "<iidm:generator id=\"G\" name=\"unit\" fictitious=\"false\" energySource=\"OTHER\" minP=\"0\" "
      "maxP=\"100\" targetP=\"50\" voltageRegulatorOn=\"false\" bus=\"B\"/>";
  // The flag is written as `1` here, which is accepted as true like the word. The line's name is
  // long enough to need storage outside a typical short string.
  const std::string tail =
      "<iidm:substation id=\"S2\" name=\"second\" fictitious=\"1\"/>"
      "<iidm:line id=\"LN\" name=\"a line with a name longer than a short string\" r=\"1\" x=\"1\" "
      "voltageLevelId1=\"VL\" bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\"/>";
  const xiidm_test::Read read = read_xml(document(body, tail));
  ASSERT_TRUE(read.ok()) << read.error();
  // An absent name is nullopt and an absent flag is false. The first four ids come from the frame
  // and state neither.
  const std::vector<Case> cases = {
      {"n", std::nullopt, false},
      {"S", std::nullopt, false},
      {"VL", std::nullopt, false},
      {"B", std::nullopt, false},
      {"L1", "first load", true},
      {"L2", std::nullopt, false},
      {"G", "unit", false},
      {"S2", "second", true},
      {"LN", "a line with a name longer than a short string", false},
  };
  const auto& metadata = read.tables().detailed_connectivity->get().component_metadata;
  for (const Case& expected : cases) {
    const auto found = std::find_if(metadata.begin(), metadata.end(), [&](const ComponentMetadata& entry) {
      return entry.component.local_id() == expected.id;
    });
    // ASSERT, because the next two lines dereference the iterator.
    ASSERT_NE(found, metadata.end()) << expected.id;
    EXPECT_EQ(found->name, expected.name) << expected.id;
    EXPECT_EQ(found->fictitious, expected.fictitious) << expected.id;
  }
  // Every identifier is registered once, whatever element kind repeats it, a voltage level of
  // another substation included (levels are then found by their id alone).
  const std::vector<std::pair<std::string_view, std::string_view>> repeats = {
      {"<iidm:load id=\"G\" p0=\"1\" q0=\"0\" bus=\"B\"/>", ""},
      {"<iidm:generator id=\"L1\" energySource=\"OTHER\" minP=\"0\" maxP=\"1\" "
       "targetP=\"0\" voltageRegulatorOn=\"false\" bus=\"B\"/>",
       ""},
      {"", "<iidm:substation id=\"S3\"><iidm:voltageLevel id=\"VL\" nominalV=\"225\" "
           "topologyKind=\"BUS_BREAKER\"/></iidm:substation>"},
  };
  for (const auto& [in_level, after] : repeats) {
    // Added to a document that was read successfully above, so the repeated id is the only thing
    // that can refuse it.
    const xiidm_test::Read repeated = read_xml(document(body + std::string(in_level), tail + std::string(after)));
    ASSERT_FALSE(repeated.ok()) << in_level << after;
    // Only the start of the message is compared, as the rows repeat different ids on different
    // elements.
    EXPECT_NE(repeated.error().find("duplicate or empty XIIDM identifier `"), std::string::npos) << repeated.error();
  }
}

}  // namespace
}  // namespace kelvane::tx::xiidm_reader_tests
