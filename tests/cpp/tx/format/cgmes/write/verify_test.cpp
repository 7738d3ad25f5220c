// The read-back check of a written CGMES profile set.
#include "tx/format/cgmes/write/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::tx {
namespace {

std::string document(std::string_view model, std::string_view dependencies, std::string_view body) {
  return std::string{"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
                     "         xmlns:cim=\"http://iec.ch/TC57/CIM100#\"\n"
                     "         xmlns:md=\"http://iec.ch/TC57/61970-552/ModelDescription/1#\">\n"
                     "  <md:FullModel rdf:about=\""} +
         std::string{model} + "\">\n" + std::string{dependencies} + "  </md:FullModel>\n" + std::string{body} +
         "</rdf:RDF>\n";
}

// Folds the check's outcome into one string, so a test can compare passes and failures alike:
// empty means the set passed, and `error()` is read only when the result is not ok.
std::string cgmes_write_failure(std::vector<CgmesArtifact> artifacts) {
  CaseResult<void> checked = check_emitted_profile_set(artifacts);
  return checked.ok() ? std::string{} : display_case_error(checked.error());
}

TEST(CgmesVerify, ReferencesResolveAcrossTheSet) {
  const std::string eq = document("urn:uuid:m1", "",
                                  "  <cim:Terminal rdf:ID=\"_t1\">\n    <cim:Terminal.TopologicalNode "
                                  "rdf:resource=\"#_n1\"/>\n    <cim:X.kind rdf:resource=\"http://iec.ch/TC57/CIM100#K.a\"/>\n"
                                  "    <cim:X.y rdf:resource=\"urn:uuid:\"/>\n  </cim:Terminal>\n");
  // The dependency on `m1` is met by the FullModel of the other file, and `rdf:about="#_t1"`
  // refers to the Terminal defined there rather than defining a second one.
  const std::string tp = document("urn:uuid:m2", "    <md:Model.DependentOn rdf:resource=\"urn:uuid:m1\"/>\n",
                                  "  <cim:TopologicalNode rdf:ID=\"_n1\"/>\n  <cim:Terminal rdf:about=\"#_t1\"/>\n");
  EXPECT_EQ(cgmes_write_failure({{"a_EQ.xml", eq}, {"a_TP.xml", tp}}), "");
}

TEST(CgmesVerify, Failures) {
  // One leading underscore of an `rdf:ID` is not part of the mRID, so `_x` here collides with
  // plain `x` in the first case, and `_` alone leaves an empty mRID.
  const std::string defines_x = document("urn:uuid:m1", "", "  <cim:A rdf:ID=\"_x\"/>\n");
  // A model dependency is held to a stricter form than other references: `#m0` would parse as a
  // reference to `m0`, yet here it is refused for not being a urn:uuid. In the last case the
  // DOCTYPE also pushes the XML declaration off the start of the text, and the DTD is still what
  // gets reported.
  const struct {
    std::vector<CgmesArtifact> artifacts;
    const char* message;
  } cases[] = {
      {{{"a.xml", defines_x}, {"b.xml", document("urn:uuid:m2", "", "  <cim:B rdf:ID=\"x\"/>\n")}},
       "generated CGMES defines mRID `x` more than once: first in `a.xml`, then in `b.xml`"},
      {{{"a.xml", document("urn:uuid:m1", "", "  <cim:A rdf:ID=\"_\"/>\n")}},
       "generated CGMES file `a.xml` defines an empty mRID"},
      {{{"a.xml", document("urn:uuid:m1", "", "  <cim:A rdf:ID=\"_a\">\n    <cim:A.b rdf:resource=\"#_zz\"/>\n  </cim:A>\n")}},
       "generated CGMES file `a.xml` contains a dangling rdf:resource reference to `zz`"},
      {{{"a.xml", document("urn:uuid:m1", "", "  <cim:A rdf:about=\"#_q\"/>\n")}},
       "generated CGMES file `a.xml` contains a dangling rdf:about reference to `q`"},
      {{{"a.xml", document("http://x/m1", "", "")}},
       "generated CGMES FullModel in `a.xml` has rdf:about `http://x/m1` instead of a urn:uuid identifier"},
      {{{"a.xml", document("urn:uuid:m1", "    <md:Model.DependentOn rdf:resource=\"#m0\"/>\n", "")}},
       "generated CGMES model dependency in `a.xml` has rdf:resource `#m0` instead of a urn:uuid identifier"},
      {{{"a.xml", document("urn:uuid:m1", "    <md:Model.DependentOn rdf:resource=\"urn:uuid:m0\"/>\n", "")}},
       "generated CGMES file `a.xml` contains a dangling model dependency reference to `m0`"},
      {{{"a.xml", "<!DOCTYPE x>" + defines_x}}, "generated CGMES file `a.xml` contains a DTD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cgmes_write_failure(c.artifacts), std::string{"CGMES emission failed: "} + c.message);
  }
  // Only the start is compared, because the XML reader's own description of the fault follows the
  // colon.
  EXPECT_TRUE(cgmes_write_failure({{"a.xml", "<rdf:RDF"}}).starts_with(
      "CGMES emission failed: generated CGMES file `a.xml` is not valid XML during RDF graph validation: "));
}

// Documents the writer never produces (comments, single quotes, references in attribute values,
// namespaces declared below the root, carriage returns) are still read as XML and judged alike.
TEST(CgmesVerify, OtherXmlFormsAreJudgedAlike) {
  const std::string root =
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:cim=\"http://iec.ch/TC57/CIM100#\">\n";
  // The `md` prefix is bound on the FullModel element itself, not on the root, so the model is
  // recognised only if namespaces are resolved per element.
  const std::string model = "  <md:FullModel xmlns:md=\"http://iec.ch/TC57/61970-552/ModelDescription/1#\" "
                            "rdf:about='urn:uuid:m1'/>\n";
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root + model;
  // Character references are decoded before identifiers are compared: `#&#95;a` becomes `#_a` and
  // resolves to `a`, while `_&#97;` becomes `_a` and duplicates the plain `a` after it. Both
  // definitions sit in one file, so the message names `a.xml` twice. In the last case `x` is bound
  // to the same namespace as `cim`; its `a` satisfies the `rdf:resource`, leaving only `c`
  // dangling.
  const struct {
    std::string body;
    const char* message;  // empty: the set passes
  } cases[] = {
      {"  <!-- c -->\n  <cim:A rdf:ID='_a'>\r\n    <cim:A.b rdf:resource=\"#&#95;a\"/>\n  </cim:A>\n", ""},
      {"  <cim:A rdf:ID=\"_&#97;\"/>\n  <cim:B rdf:ID=\"a\"/>\n",
       "generated CGMES defines mRID `a` more than once: first in `a.xml`, then in `a.xml`"},
      {"  <cim:A rdf:ID=\"_a\"><![CDATA[x]]></cim:A>\n  <cim:B rdf:about='#_b'/>\n",
       "generated CGMES file `a.xml` contains a dangling rdf:about reference to `b`"},
      {"  <x:A xmlns:x=\"http://iec.ch/TC57/CIM100#\" rdf:ID=\"_a\"/>\n"
       "  <cim:B rdf:resource=\"#_a\" rdf:about=\"#_c\"/>\n",
       "generated CGMES file `a.xml` contains a dangling rdf:about reference to `c`"},
  };
  for (const auto& c : cases) {
    const std::string text = head + c.body + "</rdf:RDF>\n";
    const std::string expected = *c.message == '\0' ? "" : std::string{"CGMES emission failed: "} + c.message;
    EXPECT_EQ(cgmes_write_failure({{"a.xml", text}}), expected) << c.body;
  }
}

// Faults of well-formedness in documents otherwise shaped as the writer writes them. Attributes the
// reader cannot parse and attribute values it cannot decode are told apart from other XML faults.
TEST(CgmesVerify, MalformedDocumentsFail) {
  const std::string head = "CGMES emission failed: generated CGMES file `a.xml` ";
  const std::string not_xml = head + "is not valid XML during RDF graph validation: ";
  const std::string attribute = head + "has an invalid XML attribute: ";
  const std::string value = head + "has an invalid RDF attribute value: ";
  // The same fault is classed by where it stands. An unknown entity or a broken UTF-8 sequence is
  // a plain XML fault in element text but a value fault inside an attribute, whereas the control
  // byte `\x01` in an attribute counts as an attribute fault. When adding bodies, keep hex digits
  // from directly following a `\x` escape, since C++ would absorb them into it.
  const struct {
    const char* body;
    // Refers to one of the three strings above, which therefore have to outlive the table.
    const std::string& prefix;
  } cases[] = {
      {"  <cim:A rdf:ID=\"_a\">\n  </cim:B>\n", not_xml},
      {"  <cim:A rdf:ID=\"_a\">\n", not_xml},
      {"  <zz:A rdf:ID=\"_a\"/>\n", not_xml},
      {"  <cim:A rdf:ID=\"_a\">\n    <cim:A.n>x &bogus; y</cim:A.n>\n  </cim:A>\n", not_xml},
      {"  <cim:A rdf:ID=\"_a\">\n    <cim:A.n>x & y</cim:A.n>\n  </cim:A>\n", not_xml},
      {"  <cim:A rdf:ID=\"_a\">\n    <cim:A.n>\x01</cim:A.n>\n  </cim:A>\n", not_xml},
      {"  <cim:A rdf:ID=\"_a\">\n    <cim:A.n>\xEF\xBF\xBF</cim:A.n>\n  </cim:A>\n", not_xml},
      {"  <cim:A rdf:ID=\"_a\">\n    <cim:A.n>\xC3</cim:A.n>\n  </cim:A>\n", not_xml},
      {"  <cim:A rdf:ID=\"_a\"/>\n  <1:B/>\n", not_xml},
      {"  <cim:A rdf:ID=\"_a\">\n    <cim:A.n a=\"1\">x &bogus; y</cim:A.n>\n  </cim:A>\n", not_xml},
      {"  <cim:A rdf:ID=\"_a\" rdf:ID=\"_b\"/>\n", attribute},
      {"  <cim:A rdf:ID=\"_a\"rdf:about=\"#_a\"/>\n", attribute},
      {"  <cim:A rdf:ID=\"_a<\"/>\n", attribute},
      {"  <cim:A rdf:ID=\"_a\"/ >\n", attribute},
      {"  <cim:A rdf:ID=_a/>\n", attribute},
      {"  <cim:A rdf:ID/>\n", attribute},
      {"  <cim:A rdf:ID=\"_a\x01\"/>\n", attribute},
      {"  <cim:A rdf:ID=\"_\xFF\"/>\n", value},
      {"  <cim:A rdf:ID=\"_\xC3\"/>\n", value},
      {"  <cim:A rdf:ID=\"_&bogus;\"/>\n", value},
      {"  <cim:A rdf:ID='_a&bogus;'/>\n", value},
      {"  <cim:A rdf:ID=\"_a\">\n    <cim:A.b rdf:resource=\"#_&#0;\"/>\n  </cim:A>\n", value},
      {"  <cim:A a=\"x>y\" rdf:ID=\"_&bogus;\"/>\n", value},
  };
  for (const auto& c : cases) {
    const std::string message = cgmes_write_failure({{"a.xml", document("urn:uuid:m1", "", c.body)}});
    EXPECT_TRUE(message.starts_with(c.prefix)) << c.body << "\n" << message;
    // The reader's own account follows, saying where it stands.
    EXPECT_NE(message.find(" at line "), std::string::npos) << message;
  }
  const std::string whole = document("urn:uuid:m1", "", "  <cim:A rdf:ID=\"_a\"/>\n");
  // Content after the root element, whether a tag or bare text, is refused, and so is a cut end:
  // dropping four characters leaves the text ending in `</rdf:R`.
  for (const std::string& text : {whole + "<cim:B/>\n", whole + "x\n", whole.substr(0, whole.size() - 4)}) {
    EXPECT_TRUE(cgmes_write_failure({{"a.xml", text}}).starts_with(not_xml)) << text;
  }
  // The whole text of an undecodable value: the reader stands at the tag, the seventh line's third column.
  EXPECT_EQ(cgmes_write_failure({{"a.xml", document("urn:uuid:m1", "", "  <cim:A rdf:ID=\"_&bogus;\"/>\n")}}),
            value + "undeclared or external entity reference at line 7 column 3");
}

// The underscore after `#` is dropped only when something follows it, so `#_` yields `_`, unlike
// an `rdf:ID` of `_`, which counts as empty. A urn:uuid with nothing after the prefix yields no
// reference at all.
TEST(CgmesVerify, ReferenceForms) {
  EXPECT_EQ(parse_rdf_reference("#_abc"), std::optional<std::string_view>{"abc"});
  EXPECT_EQ(parse_rdf_reference("#abc"), std::optional<std::string_view>{"abc"});
  EXPECT_EQ(parse_rdf_reference("#_"), std::optional<std::string_view>{"_"});
  EXPECT_EQ(parse_rdf_reference("urn:uuid:a"), std::optional<std::string_view>{"a"});
  EXPECT_EQ(parse_rdf_reference("urn:uuid:"), std::nullopt);
  EXPECT_EQ(parse_rdf_reference("http://iec.ch/TC57/CIM100#K.a"), std::nullopt);
  EXPECT_EQ(parse_rdf_reference(""), std::nullopt);
}

}  // namespace
}  // namespace kelvane::tx
