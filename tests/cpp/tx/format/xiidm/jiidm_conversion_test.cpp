// The XIIDM to JIIDM conversion: the writer's own syntax, tokenised directly, gives the document or
// the refusal the conversion through the XML reader gives, and every other text is left to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/data_dirs.h"
#include "tx/format/xiidm/jiidm_writer.h"
#include "tx/format/xiidm/writer.h"
#include "xiidm_test_support.h"

namespace kelvane::tx {
namespace {

const std::string k_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Declares the slt prefix as well as iidm, because the extension case in the table uses slt
// without declaring it. The root is left open for a body to follow, and k_root_close has to end
// it.
const std::string k_root_open =
    "<iidm:network xmlns:iidm=\"http://www.powsybl.org/schema/iidm/1_17\" "
    "xmlns:slt=\"http://www.powsybl.org/schema/iidm/ext/slack_terminal/1_5\" id=\"n\" forecastDistance=\"0\">\n";
const std::string k_root_close = "</iidm:network>\n";

// Flattens a result into one string so that a single comparison covers the document text or the
// displayed error. The prefixes keep a document from ever comparing equal to an error with the
// same words.
std::string outcome(const CaseResult<std::string>& json) {
  return json.ok() ? "ok:" + json.value() : "error:" + display_case_error(json.error());
}

// Both roads give the same outcome; `converted` says whether the outcome is a document.
void expect_same(const std::string& xml, bool converted) {
  // Runs the same text down both roads. The flag is checked against the direct result alone, which
  // is enough because the comparison before it ties the other road to the same outcome. Both
  // checks are non-fatal, so a mismatch still reports each of them.
  const CaseResult<std::string> direct = convert_xiidm_to_jiidm(xml);
  const CaseResult<std::string> through_xml = convert_xiidm_to_jiidm_through_xml(xml);
  EXPECT_EQ(outcome(direct), outcome(through_xml)) << xml;
  EXPECT_EQ(direct.ok(), converted) << outcome(direct);
}

// One row of the table. The label becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores, or GoogleTest rejects the suite.
struct Case {
  const char* label;
  std::string body;  // inside the root
  bool converted;
};

// Carries only the parameter. The plain tests further down share the suite name without using this
// fixture; the parameterised ones run under the Documents prefix, so the two groups do not clash.
class DirectConversion : public ::testing::TestWithParam<Case> {};

TEST_P(DirectConversion, AgreesWithTheXmlReader) {
  // Each body is wrapped in the writer's own declaration and root, so whatever departs from the
  // writer's syntax comes from the body alone.
  expect_same(k_declaration + k_root_open + GetParam().body + k_root_close, GetParam().converted);
}

// The flag tells whether conversion succeeds, not which road handles the text: a comment or CDATA
// is outside the writer's syntax yet converts. Some rows come in pairs, such as the changing
// attribute orders, where only the unknown idx makes the first fail. In the eight-byte row, seven
// letters put the ampersand at offset 7 and split the two-byte character over offsets 7 and 8. The
// literal holding \x01 is broken before b because a hex escape would otherwise take b as another
// digit.
const Case k_cases[] = {
    // The writer's syntax.
    {"nested_groups",
     "  <iidm:substation id=\"S\" country=\"FR\">\n    <iidm:voltageLevel id=\"V\" nominalV=\"400\" "
     "topologyKind=\"BUS_BREAKER\">\n      <iidm:busBreakerTopology>\n        <iidm:bus id=\"B\" v=\"1.5e+3\"/>\n"
     "        <iidm:bus id=\"C\"/>\n      </iidm:busBreakerTopology>\n      <iidm:load id=\"L\" p0=\"1\" "
     "bus=\"B\" connectableBus=\"B\"/>\n    </iidm:voltageLevel>\n  </iidm:substation>\n",
     true},
    {"kinds_interleaved_gather_by_first_appearance",
     "<iidm:line id=\"a\" r=\"1\"/><iidm:substation id=\"s\"/><iidm:line id=\"b\" x=\"2\"/>"
     "<iidm:property name=\"k\" value=\"v\"/><iidm:substation id=\"t\"/>",
     true},
    {"singular_name_holding_a_plural_key", "<iidm:lines id=\"x\"/><iidm:line id=\"a\"/><iidm:line id=\"b\"/>",
     true},
    {"kinds_interleaved_inside_an_element",
     "<iidm:substation id=\"s\"><iidm:voltageLevel id=\"a\"><iidm:load id=\"l\"/></iidm:voltageLevel>"
     "<iidm:property name=\"k\" value=\"v\"/><iidm:voltageLevel id=\"b\"/></iidm:substation><iidm:line id=\"x\"/>",
     true},
    {"kinds_interleaved_after_deeper_groups",
     "<iidm:substation id=\"s\"><iidm:voltageLevel id=\"a\"/></iidm:substation><iidm:line id=\"x\"/>"
     "<iidm:substation id=\"t\"/>",
     true},
    {"single_children_repeating_a_key",
     "<iidm:voltageLevel id=\"v\"><iidm:busBreakerTopology/><iidm:busBreakerTopology><iidm:bus id=\"b\"/>"
     "</iidm:busBreakerTopology></iidm:voltageLevel>",
     true},
    {"attributes_out_of_order_and_unlisted",
     "<iidm:generator q=\"1\" id=\"g\" targetP=\"-0.5\" minP=\"0\" fictitious=\"true\" name=\"G &amp; H\"/>", true},
    {"references_in_attributes",
     "<iidm:load id=\"&lt;a&gt; &quot;q&quot; &apos;s&apos; &#9;&#10;&#13;\" p0=\"1\"/>", true},
    {"content_with_blanks_and_references",
     "<iidm:line id=\"l\"><iidm:alias type=\"t\">  a &amp; b  </iidm:alias><iidm:alias>&#10; x &#13;  "
     "</iidm:alias><iidm:alias>   </iidm:alias><iidm:alias></iidm:alias></iidm:line>",
     true},
    {"open_and_close_without_content", "<iidm:substation id=\"s\"></iidm:substation>", true},
    {"extension_with_prefix",
     "<iidm:extension id=\"V\"><slt:slackTerminal id=\"B\"/></iidm:extension>", true},
    {"integer_lists_and_id_lists",
     "<iidm:bus nodes=\"0, 1,2\"/><iidm:substation id=\"s\" geographicalTags=\"a,&quot;b,c&quot;\"/>", true},
    {"id_lists_of_one_id_and_of_several",
     "<iidm:line id=\"l\" selectedOperationalLimitsGroupIds1=\"g\" selectedOperationalLimitsGroupIds2=\"\"/>"
     "<iidm:substation id=\"s\" geographicalTags=\"Zürich\"/><iidm:substation id=\"t\" geographicalTags=\"a,b,,c\"/>"
     "<iidm:substation id=\"u\" geographicalTags=\"x\\y\"/>",
     true},
    {"multi_byte_text", "<iidm:substation id=\"s\" name=\"Zürich – Ω \xF0\x9F\x94\x8C\"/>", true},
    {"backslashes_in_values",
     "<iidm:load id=\"\\a\" name=\"c:\\dir\\file\\\" p0=\"1\"/><iidm:alias>x\\y</iidm:alias>", true},
    {"references_and_wide_characters_across_eight_byte_runs",
     "<iidm:substation id=\"abcdefg&amp;hijklmno&lt;p\" name=\"abcdefg\xC3\xA9hijklmn\xE2\x80\x93op\xF0\x9F\x94\x8Cq\"/>",
     true},
    {"wide_characters_in_content", "<iidm:line id=\"l\"><iidm:alias>Zürich – Ω</iidm:alias></iidm:line>", true},
    {"attribute_orders_changing_within_a_kind",
     "<iidm:load id=\"a\" p0=\"1\" q0=\"2\"/><iidm:load id=\"b\" p=\"1\" q0=\"2\" p0=\"3\"/>"
     "<iidm:load q0=\"1\" id=\"c\"/><iidm:load id=\"d\" p0=\"1\" q0=\"2\" q=\"4\"/><iidm:load idx=\"e\"/>",
     false},
    {"attribute_orders_changing_within_a_kind_all_known",
     "<iidm:load id=\"a\" p0=\"1\" q0=\"2\"/><iidm:load id=\"b\" p=\"1\" q0=\"2\" p0=\"3\"/>"
     "<iidm:load q0=\"1\" id=\"c\"/><iidm:load id=\"d\" p0=\"1\" q0=\"2\" q=\"4\"/>",
     true},
    {"repeated_attribute_after_the_kind_met_it", "<iidm:load id=\"a\" p0=\"1\"/><iidm:load id=\"b\" p0=\"1\" p0=\"2\"/>",
     false},
    // Refusals of the conversion are the XML reader road's.
    {"unknown_attribute", "<iidm:line id=\"a\" unknown=\"1\"/>", false},
    {"bad_boolean", "<iidm:switch id=\"s\" open=\"True\"/>", false},
    {"not_finite", "<iidm:load id=\"l\" p=\"1e400\"/>", false},
    {"bad_integer_list", "<iidm:bus nodes=\"1,\"/>", false},
    {"refused_after_kinds_interleave", "<iidm:line id=\"a\"/><iidm:load id=\"l\"/><iidm:line id=\"b\" unknown=\"1\"/>",
     false},
    // Outside the writer's syntax: the XML reader decides.
    {"comment", "<!-- note --><iidm:line id=\"a\"/>", true},
    {"cdata", "<iidm:line id=\"l\"><iidm:alias><![CDATA[x]]></iidm:alias></iidm:line>", true},
    {"tab_in_text", "<iidm:line id=\"l\"><iidm:alias>a\tb</iidm:alias></iidm:line>", true},
    {"carriage_return", "<iidm:line id=\"a\"/>\r\n", true},
    {"line_feed_in_attribute", "<iidm:line id=\"a\nb\"/>", true},
    {"single_quotes", "<iidm:line id='a'/>", true},
    {"blank_before_tag_end", "<iidm:line id=\"a\" />", true},
    {"undeclared_prefix", "<x:line id=\"a\"/>", false},
    {"prefixed_attribute", "<iidm:line iidm:id=\"a\"/>", true},
    {"repeated_attribute", "<iidm:line id=\"a\" id=\"b\"/>", false},
    {"mismatched_end_tag", "<iidm:line id=\"a\"></iidm:load>", false},
    {"declaration_on_a_child", "<iidm:line xmlns:x=\"u\" id=\"a\"/>", true},
    {"unknown_entity", "<iidm:line id=\"&nbsp;\"/>", false},
    {"other_character_reference", "<iidm:line id=\"&#65;\"/>", true},
    {"mixed_content", "<iidm:line id=\"l\">text<iidm:alias>a</iidm:alias></iidm:line>", true},
    {"text_after_a_child", "<iidm:line id=\"l\"><iidm:alias>a</iidm:alias>text</iidm:line>", true},
    {"reference_between_children", "<iidm:line id=\"l\"><iidm:alias>a</iidm:alias>&#10;</iidm:line>", true},
    {"invalid_utf8", "<iidm:line id=\"\xC3\"/>", false},
    {"noncharacter", "<iidm:line id=\"\xEF\xBF\xBE\"/>", false},
    {"control_character", "<iidm:line id=\"\x01\"/>", false},
    {"invalid_utf8_late_in_a_long_value", "<iidm:line id=\"abcdefghijklmnop\xC3\"/>", false},
    {"control_character_late_in_a_long_value", "<iidm:line id=\"abcdefghijk\x1F\"/>", false},
    {"invalid_utf8_in_content", "<iidm:line id=\"l\"><iidm:alias>ab\xC3</iidm:alias></iidm:line>", false},
    {"control_character_in_content", "<iidm:line id=\"l\"><iidm:alias>a\x01" "b</iidm:alias></iidm:line>", false},
    {"control_character_between_elements", "<iidm:line id=\"a\"/>\x01<iidm:line id=\"b\"/>", false},
    {"non_ascii_name", "<iidm:lîne id=\"a\"/>", true},
    {"cdata_end_in_text", "<iidm:line id=\"l\"><iidm:alias>a]]>b</iidm:alias></iidm:line>", false},
    {"processing_instruction", "<?pi x?>", true},
};

// Names each test after its row instead of its index, so a failure points to the row and inserting
// one does not rename the others.
std::string label_of(const ::testing::TestParamInfo<Case>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Documents, DirectConversion, ::testing::ValuesIn(k_cases), label_of);

// Covers what the table cannot, since its rows are all wrapped in one fixed declaration and root:
// text around the root, several roots or none, and other declarations and namespace bindings.
TEST(DirectConversion, WholeDocumentShapes) {
  // A root closed in its own tag, with its own namespace declaration, so it forms a full document
  // with or without k_declaration before it.
  const std::string empty_root = "<iidm:network xmlns:iidm=\"http://www.powsybl.org/schema/iidm/1_17\" id=\"n\"/>\n";
  const std::string line = "<iidm:line id=\"a\"/>";
  // Each entry pairs a whole document with whether it converts. Blank lines or a comment around
  // the root are accepted, while other text there is refused.
  const std::vector<std::pair<std::string, bool>> documents = {
      {k_declaration + empty_root, true},
      {k_declaration + "\n\n" + empty_root + "\n", true},
      {k_declaration + empty_root + empty_root, false},                  // a second root
      {k_declaration + "x" + empty_root, false},                          // text before the root
      {k_declaration + empty_root + "x", false},                          // text after the root
      {k_declaration + empty_root + "<!-- c -->", true},                  // a comment after the root
      {k_declaration + k_root_open + line, false},                        // the root left open
      {k_declaration, false},                                             // no root
      {"<?xml version=\"1.0\"?>\n" + empty_root, true},                    // not the writer's declaration
      {"\xEF\xBB\xBF" + k_declaration + empty_root, true},                // a byte-order mark
      {k_declaration + "<network xmlns=\"u\" id=\"n\"><line id=\"a\"/></network>", true},
      {k_declaration + "<network id=\"n\"><line id=\"a\"/></network>", true},
      {k_declaration + "<iidm:network xmlns:iidm=\"\" id=\"n\"/>", false},  // an empty prefix binding
  };
  for (const auto& [document, converted] : documents) expect_same(document, converted);
}

// `levels` elements open inside the root, the innermost holding `inner`.
std::string nested_around(std::size_t levels, const std::string& inner) {
  // Opens and closes the same number of elements, so the result is well formed whenever inner is.
  // With zero levels inner sits directly in the root. Substations within substations make no real
  // network, but the tests expect the conversion to take them, which allows any depth to be built
  // from one element.
  std::string xml = k_declaration + k_root_open;
  for (std::size_t i = 0; i < levels; ++i) xml += "<iidm:substation>";
  xml += inner;
  for (std::size_t i = 0; i < levels; ++i) xml += "</iidm:substation>";
  return xml + k_root_close;
}

// `levels` elements open inside the root, the innermost holding a line.
std::string nested(std::size_t levels) { return nested_around(levels, "<iidm:line id=\"a\"/>"); }

TEST(DirectConversion, NestingAtTheReaderLimit) {
  // Deep enough to exercise nesting while staying far below the limit, so both roads can be run
  // and their documents compared in full.
  expect_same(nested(300), true);
  // The XML reader takes 4096 open elements (the root, 4094 levels and the line) and refuses one
  // more. The reader road copies each object into its parent, so only the refusal is compared there.
  EXPECT_TRUE(convert_xiidm_to_jiidm(nested(4094)).ok());
  // The root, 4095 levels and the line make 4097 open elements, one above the limit, and both
  // roads must give the same refusal.
  expect_same(nested(4095), false);
}

// Interleaved kinds at the bottom of a deep nesting are gathered through the element tree, which
// is walked without a call per level as well.
TEST(DirectConversion, DeepNestingGatheredByTheTree) {
  // The load between the two lines forces the gathering: both lines belong in one list, yet the
  // second arrives after another kind has begun.
  const std::string interleaved = "<iidm:line id=\"a\"/><iidm:load id=\"l\"/><iidm:line id=\"b\"/>";
  expect_same(nested_around(300, interleaved), true);
  // Each of the three inner elements is a leaf, so no more than the root, 4094 levels and one leaf
  // are open at once: 4096, exactly the limit. Only the direct road is run at this depth.
  const CaseResult<std::string> deepest = convert_xiidm_to_jiidm(nested_around(4094, interleaved));
  ASSERT_TRUE(deepest.ok());
  // The innermost object gathers both lines before the load.
  const std::string& text = deepest.value();
  // The search text includes the spaces around the colon and the opening bracket, so it depends on
  // the layout of the written JSON as well as on the key.
  const std::size_t lines = text.find("\"lines\" : [");
  // Stops here if the list is absent, as the position is compared below.
  ASSERT_NE(lines, std::string::npos);
  // In the source, line b follows the load. Finding its id ahead of the loads key shows that it
  // was moved up into the list that line a began.
  EXPECT_LT(text.find("\"b\""), text.find("\"loads\""));
  EXPECT_LT(lines, text.find("\"loads\""));
  // One level more goes past the limit, and the refusal has to be the same as the reader's even
  // though this body needs gathering.
  expect_same(nested_around(4095, interleaved), false);
}

// Reads in binary mode so that line endings reach the reader unchanged on each platform. A file
// that cannot be opened gives an empty string, not an error.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The written JIIDM of every public XIIDM file and fixture is the XML reader road's conversion of
// the written XIIDM.
TEST(DirectConversion, WrittenNetworksMatchTheXmlReaderRoad) {
  std::vector<std::filesystem::path> files;
  for (const char* root : {KELVANE_PUBLIC_DATA_DIR, KELVANE_TEST_DATA_DIR}) {
    const std::filesystem::path folder = std::filesystem::path(root) / "xiidm";
    // A data folder may be absent, and iterating over a missing directory would throw.
    if (!std::filesystem::exists(folder)) continue;
    // Looks at the folder's direct entries only, so files in subfolders are not picked up.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".xiidm") files.push_back(entry.path());
    }
  }
  // Without a minimum, a wrong or empty data path would leave the loop below with nothing to do
  // and the test would pass.
  ASSERT_GE(files.size(), 8u);
  std::size_t written = 0;
  for (const std::filesystem::path& path : files) {
    FindingCollector findings;
    CaseResult<BalancedNetwork> network = read_xiidm_xml(file_text(path), findings);
    // A file that cannot be read, or whose network cannot be written as XIIDM, offers nothing to
    // compare and is skipped; the count at the end limits how many may drop out.
    if (!network.ok()) continue;
    CaseResult<CaseText> xml = emit_xiidm(network.value());
    if (!xml.ok()) continue;
    CaseResult<CaseText> json = emit_jiidm(network.value());
    // Once the XIIDM write has succeeded, the JIIDM write of the same network must succeed too, so
    // a failure here ends the test instead of skipping the file.
    ASSERT_TRUE(json.ok()) << path;
    // The written text is wrapped as a successful result so that both sides get the same prefix
    // from outcome and are compared character by character.
    EXPECT_EQ(outcome(CaseResult<std::string>(json.value().text)),
              outcome(convert_xiidm_to_jiidm_through_xml(xml.value().text)))
        << path;
    ++written;
  }
  // Counts the comparisons made, not the files found, so skipped files cannot quietly empty the
  // test.
  EXPECT_GE(written, 8u);
}

}  // namespace
}  // namespace kelvane::tx
