// Loading CGMES RDF/XML documents, merging them into one store and the checks around it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/validation/text.h"
#include "support/data_dirs.h"
#include "support/test_support.h"
#include "tx/format/cgmes/read/checks.h"
#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/cgmes/read/load.h"
#include "tx/format/cgmes/read/store.h"
#include "tx/format/cgmes/read/text_address_cache.h"
#include "tx/format/cgmes/settings.h"

namespace kelvane::tx {
namespace {

// Root attributes shared by every document that rdf() builds. NestingStopsAtTheLimit takes the
// length of this text when it works out an error column, so the text may change freely as long as
// it stays on one line; a line break here would upset the columns expected there and in the
// invalid byte case.
constexpr std::string_view k_namespaces =
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:cim='http://iec.ch/TC57/CIM100#' "
    "xmlns:md='http://iec.ch/TC57/61970-552/ModelDescription/1#'";
// Goes into rdf() as an extra declaration, next to the CIM100 one the root already has. Declaring
// both is accepted: the bus-branch document in SetFailures carries both and still loads, because
// its elements use one of them. The mixed release failure needs elements from both, as in the last
// row of DocumentsBecomeObjects.
constexpr std::string_view k_cim16 = "xmlns:c16='http://iec.ch/TC57/2013/CIM-schema-cim16#'";

// A CGMES 3.0 document with the body inside its root.
std::string rdf(std::string_view body, std::string_view extra_namespaces = "") {
  return core::str_cat("<rdf:RDF ", k_namespaces, " ", extra_namespaces, ">", body, "</rdf:RDF>");
}

std::string header(std::string_view profiles, std::string_view more = "") {
  std::string text = "<md:FullModel rdf:about='urn:uuid:h'>";
  std::string_view rest = profiles;
  while (!rest.empty()) {
    // For the last profile the search gives npos; substr(0, npos) then takes all that is left, and
    // the assignment below empties the rest to end the loop. Adding 1 to npos would wrap to 0 and
    // repeat the same profile forever, hence the separate case.
    const std::size_t cut = rest.find(' ');
    text += core::str_cat("<md:Model.profile>", rest.substr(0, cut), "</md:Model.profile>");
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  }
  return core::str_cat(text, more, "</md:FullModel>");
}

// The two CGMES 3.0 profiles the checks react to most. An EQ document of this profile may supply
// buses from its ConnectivityNodes without any operation profile, while the 2.4.15 core equipment
// profile needs EquipmentOperation beside it; BusConnectivity relies on that difference.
constexpr std::string_view k_eq30 = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0";
constexpr std::string_view k_tp30 = "http://iec.ch/TC57/ns/CIM/Topology-EU/3.0";

std::string failure_text(const CaseError& error) { return display_case_error(error); }
// Builds the full text of an expected failure, so the tables hold the message alone. Many tests
// tell success from failure by searching an outcome for this prefix or just for `CGMES`, so test
// bodies that should succeed must not contain that word in names or values.
std::string load_cgmes_failure(std::string_view message) { return core::str_cat("CGMES read error: ", message); }

// Binary mode keeps line ends and non-UTF-8 bytes as they are on disk. A path that cannot be
// opened gives an empty string and no error here, so a misplaced fixture first shows up as a
// failure in the test that loads it.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The document is named by its file name without the folder, and this name appears in messages:
// `edge/diagram_DL.xml` is reported as `diagram_DL.xml`. Fixtures of the same name in two folders
// could not be told apart in a finding.
CgmesProfileDocument fixture(std::string_view relative) {
  const std::filesystem::path path = std::filesystem::path(KELVANE_TEST_DATA_DIR) / "cgmes" / relative;
  return CgmesProfileDocument{path.filename().string(), file_text(path)};
}

// One line per object: "Class identity[*] name=T:text name=R:reference ...", '*' for a definition.
std::string cgmes_describe(const std::vector<CgmesObject>& objects) {
  // Objects and properties are written in stored order, so comparing this text also checks order.
  // An object without an identity still prints its class and a space, as in the expected `A `, and
  // an empty list gives an empty string. Values are not escaped; a line end inside a value appears
  // as it is.
  std::string text;
  for (const CgmesObject& object : objects) {
    if (!text.empty()) text += "\n";
    text += core::str_cat(object.class_name, " ", object.identity, object.defined ? "*" : "");
    for (const CgmesProperty& property : object.properties) {
      text += core::str_cat(" ", property.name, "=", property.value.is_reference() ? "R:" : "T:", property.value.text);
    }
  }
  return text;
}

// The objects of the document, or its failure.
std::string load_outcome(std::string text) {
  // Success and failure come back as the same kind of string, so one table can expect either. The
  // fixed name `doc.xml` is what the syntax error case expects to see. The header is not
  // described: a document holding nothing but a FullModel would look the same as an empty root.
  CaseResult<CgmesDocument> document = load_cgmes_document(CgmesProfileDocument{"doc.xml", std::move(text)});
  if (!document.ok()) return failure_text(document.error());
  return cgmes_describe(document.value().objects);
}

// Each row pairs a document with the description or failure it must give. Rows are independent,
// since every one is loaded as a document of its own, so a new row can go anywhere. Where a row
// holds several objects or properties, the later ones check that nothing remembered from earlier
// names or prefixes leaks into them.
TEST(CgmesLoad, DocumentsBecomeObjects) {
  const std::pair<std::string, std::string> cases[] = {
      // Identities in every written form; a definition is marked.
      {rdf("<cim:A rdf:ID='_x'/><cim:A rdf:about='#_y'/><cim:A rdf:about='urn:uuid:z'/>"
           "<cim:A rdf:about='http://h/p#_w'/><cim:A rdf:about='__v'/>"),
       "A x*\nA y\nA z\nA w\nA _v"},
      // The last identity attribute wins; an rdf:ID marks a definition whatever follows.
      {rdf("<cim:A rdf:ID='_a' rdf:about='#_b'/>"), "A b*"},
      // Trimmed text, references in the text, a resource with content, an empty element.
      {rdf("<cim:A rdf:ID='a'><cim:A.r>\n  1.5 \t</cim:A.r><cim:A.n>x &amp; &#x41;&lt;</cim:A.n>"
           "<cim:A.t rdf:resource='#_b'>ignored</cim:A.t><cim:A.e/></cim:A>"),
       "A a* A.r=T:1.5 A.n=T:x & A< A.t=R:b A.e=T:"},
      // Attribute values as written: no reference expanded in an identity.
      {rdf("<cim:A rdf:ID='a&amp;b'><cim:A.t rdf:resource='#_c&#38;d'/><cim:A.u rdf:resource='#_e&amp;f'/></cim:A>"),
       "A a&amp;b* A.t=R:38;d A.u=R:e&amp;f"},
      // Values made only of references, or of text whose line ends are normalised, and the same
      // element name under two namespaces: each value and name stays its own after later ones.
      {rdf("<cim:A rdf:ID='a'><cim:A.n>&amp;&lt;</cim:A.n><cim:A.m>&#x42;</cim:A.m><cim:A.l> p\r\nq </cim:A.l>"
           "<cim:A.k>&gt;x&amp;</cim:A.k><z:A.k xmlns:z='http://example.org/z#'>2</z:A.k></cim:A>"),
       "A a* A.n=T:&< A.m=T:B A.l=T:p\nq A.k=T:>x& z:A.k=T:2"},
      // CDATA keeps its line ends; text in nested elements belongs to the property.
      {rdf("<cim:A rdf:ID='a'><cim:A.n><![CDATA[x\r\ny]]></cim:A.n><cim:A.m>p<q>r</q>s</cim:A.m></cim:A>"),
       "A a* A.n=T:x\r\ny A.m=T:prs"},
      // Element names by namespace: none, undeclared prefix, CIM, extensions, RDF, others.
      {rdf("<cim:A rdf:ID='a'><B.x>1</B.x><zz:C.y>2</zz:C.y><e:D.z>3</e:D.z><eu:E.w>4</eu:E.w>"
           "<rdf:type>5</rdf:type><o:F.v>6</o:F.v><s:G.u>7</s:G.u></cim:A><n:H rdf:ID='h'/>",
           "xmlns:e='http://entsoe.eu/CIM/SchemaExtension/3/1#' xmlns:eu='http://iec.ch/TC57/CIM100-European#' "
           "xmlns:o='http://example.org/ext/other#' xmlns:s='urn:a:b/' xmlns:n='http://x/seg//#'"),
       "A a* B.x=T:1 C.y=T:2 entsoe:D.z=T:3 eu:E.w=T:4 rdf:type=T:5 other:F.v=T:6 urn:a:b:G.u=T:7\nseg:H h*"},
      // An unprefixed attribute is not an RDF identity.
      {rdf("<cim:A ID='a' about='b'/>"), "A "},
      // Prefixes declared below the root: `rdf` bound elsewhere there, another prefix bound to
      // RDF, and the root's binding again after them.
      {rdf("<cim:A rdf:ID='a'/><cim:A xmlns:rdf='http://example.org/not-rdf#' rdf:ID='b'/><cim:A rdf:ID='c'/>"),
       "A a*\nA \nA c*"},
      {rdf("<cim:A rdf:ID='a'><cim:A.t rdf:resource='#_y'/><cim:A.u xmlns:rdf='urn:other' rdf:resource='#_z'/>"
           "<cim:A.v rdf:resource='#_w'/></cim:A>"),
       "A a* A.t=R:y A.u=T: A.v=R:w"},
      {rdf("<cim:A xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#' r:about='#_x'><cim:A.t r:resource='#_y'/>"
           "</cim:A><cim:A r:about='#_z'/>"),
       "A x A.t=R:y\nA "},
      // A prefix bound again below the root, on the element named with it: the names met before
      // under the root's binding do not answer for it, nor for the names after it.
      {rdf("<z:B rdf:ID='a'><z:A.k>1</z:A.k></z:B><z:B xmlns:z='http://example.org/other#' rdf:ID='b'>"
           "<z:A.k>2</z:A.k></z:B><z:B rdf:ID='c'><z:A.k>3</z:A.k></z:B>",
           "xmlns:z='http://example.org/z#'"),
       "z:B a* z:A.k=T:1\nother:B b* other:A.k=T:2\nz:B c* z:A.k=T:3"},
      // Text between objects, comments and processing instructions are ignored.
      {rdf("text<!-- c --><?pi x?><cim:A rdf:ID='a'/>"), "A a*"},
      // An undeclared entity anywhere fails, between objects too.
      {rdf("<cim:A rdf:ID='a'><cim:A.n>&nbsp;</cim:A.n></cim:A>"),
       load_cgmes_failure("CGMES XML contains an undeclared or external entity reference")},
      {rdf("<cim:A rdf:ID='a'/>&nbsp;"), load_cgmes_failure("CGMES XML contains an undeclared or external entity reference")},
      // The root.
      {"<rdf:rdf xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>",
       load_cgmes_failure("top level element is `rdf:rdf`, not rdf:RDF")},
      {"<foo/>", load_cgmes_failure("top level element is `foo`, not rdf:RDF")},
      {"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>", ""},
      // Declarations that pass the search still stop the parser.
      {"<!DOCTYPE r><rdf:RDF/>", load_cgmes_failure("CGMES XML must not contain a DTD")},
      // A syntax error names the document it is in.
      {"<rdf:RDF", load_cgmes_failure("malformed XML: unclosed token at line 1 column 1 in document `doc.xml`")},
      // Mixed releases in one document.
      {rdf("<cim:A rdf:ID='a'/><c16:B rdf:ID='b'/>", k_cim16),
       load_cgmes_failure("one CGMES XML document mixes CIM16 and CIM100 namespaces: http://iec.ch/TC57/2013/"
                     "CIM-schema-cim16#, http://iec.ch/TC57/CIM100#")},
  };
  // The document is printed on a mismatch because the rows have no names; with a plain EXPECT the
  // remaining rows still run.
  for (const auto& [text, expected] : cases) EXPECT_EQ(load_outcome(text), expected) << text;
  // The declared encoding decodes text and raw attribute values alike.
  EXPECT_EQ(load_outcome("<?xml version='1.0' encoding='windows-1252'?>" +
                         rdf("<cim:A rdf:ID='\xE9'><cim:A.n>\x80\r\n</cim:A.n></cim:A>")),
            "A \xC3\xA9* A.n=T:\xE2\x82\xAC");
  // Bytes that are not UTF-8 are refused in attribute values too, never replaced.
  EXPECT_NE(load_outcome(rdf("<cim:A rdf:ID='\xFF'/>")).find("cannot decode input using UTF-8"), std::string::npos);
  // The document is a single line, so the column in the message is the zero-based offset of the
  // byte plus one. The position is searched for rather than written as a number, which keeps the
  // expectation right when the namespace text changes length.
  const std::string bad = rdf("<cim:A rdf:ID='a'><cim:A.n>\xFF</cim:A.n></cim:A>");
  EXPECT_EQ(load_outcome(bad), load_cgmes_failure(core::str_cat("cannot decode input using UTF-8: invalid byte sequence at "
                                                           "line 1 column ", std::to_string(bad.find('\xFF') + 1))));
}

TEST(CgmesLoad, NestingStopsAtTheLimit) {
  // Builds a document exactly `depth` elements deep. The root is the first level, so both loops
  // start at 1 and add depth - 1 inner elements: nested(1) is the bare root and nested(3) has two
  // `<a>` inside it.
  const auto nested = [](std::size_t depth) {
    std::string text = core::str_cat("<rdf:RDF ", k_namespaces, ">");
    for (std::size_t i = 1; i < depth; ++i) text += "<a>";
    for (std::size_t i = 1; i < depth; ++i) text += "</a>";
    return text + "</rdf:RDF>";
  };
  // The deepest permitted document is tested for the absence of a failure, not for a given
  // description, since its nested elements do become an object and properties.
  EXPECT_EQ(load_outcome(nested(MAX_CGMES_XML_DEPTH)).find("CGMES read error"), std::string::npos);
  // The column is that of the first element too deep. The root tag takes 9 characters, the
  // namespaces and a closing bracket, so the first `<a>` starts at column size + 11. One level
  // over the limit there are 4096 inner elements, and the last starts 3 * 4095 = 12285 characters
  // later. The message spells 4096 out, so changing the limit means changing this text too.
  EXPECT_EQ(load_outcome(nested(MAX_CGMES_XML_DEPTH + 1)),
            load_cgmes_failure(core::str_cat("XML nesting exceeds 4096 elements at line 1 column ",
                                        std::to_string(k_namespaces.size() + 11 + 3 * (MAX_CGMES_XML_DEPTH - 1)))));
}

TEST(CgmesLoad, ModelHeader) {
  CaseResult<CgmesDocument> loaded = load_cgmes_document(fixture("edge/header_notes.xml"));
  // Fatal on failure, because the next step dereferences the value and its optional header. The
  // reference taken there points into `loaded`, which has to outlive every use of `model`.
  ASSERT_TRUE(loaded.ok()) << failure_text(loaded.error());
  const CgmesModelHeader& model = *loaded.value().header;
  EXPECT_EQ(model.identity, "notes");
  EXPECT_EQ(model.dependent_on, (std::vector<std::string>{"d1", "d2", "d3", "d4", "d5", "d6", "d7"}));
  EXPECT_EQ(model.description, "Other name");
  // A header property whose content is XML structure is kept by name alone, apart from the
  // properties that have a text value; HeaderNotes shows that the two groups are reported in
  // separate findings.
  EXPECT_EQ(model.nested_properties, std::vector<std::string>{"md:Model.origin"});
  ASSERT_EQ(model.other_properties.size(), 3u);
  EXPECT_EQ(model.other_properties[0].value.text, "old");
  // The header is held beside the objects and not among them, so it never takes part in merging
  // and cannot clash with an object of the same identity.
  EXPECT_TRUE(loaded.value().objects.empty());
  EXPECT_TRUE(loaded.value().cim_namespaces.empty());
  // A second header continues the first; its identity replaces the first one's.
  CaseResult<CgmesDocument> twice = load_cgmes_document(CgmesProfileDocument{
      "d", rdf("<md:FullModel rdf:about='#_a'><md:Model.version>1</md:Model.version></md:FullModel>"
               "<md:FullModel rdf:ID='b'><md:Model.version>2</md:Model.version></md:FullModel>")});
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice.value().header->identity, "b");
  // A repeated single-valued header property takes the later value. Objects behave differently:
  // merging two values of a property such as `L.r` is refused as a conflict.
  EXPECT_EQ(twice.value().header->version, "2");
}

// Merges the documents (bodies of CGMES 3.0 documents, each with the given authority).
std::string merge_outcome(const std::vector<std::string>& bodies, CgmesObjectStore& store,
                          std::optional<std::string_view> authority = std::nullopt) {
  // Documents go in one by one and the first failure ends the call, leaving the store with what
  // was merged before it. The store is not cleared at the start, so a test can call this again to
  // add a later document to the same store. Objects are moved out of each loaded document, which
  // is of no use afterwards.
  for (const std::string& body : bodies) {
    CaseResult<CgmesDocument> document = load_cgmes_document(CgmesProfileDocument{"d", rdf(body)});
    if (!document.ok()) return failure_text(document.error());
    CaseResult<void> merged = merge_document_objects(store, std::move(document.value().objects), authority);
    if (!merged.ok()) return failure_text(merged.error());
  }
  // Describes the whole store, including objects from earlier calls. The objects are copied into a
  // vector for this, so with the large stores below the text and the copy are far bigger than the
  // documents just merged.
  return cgmes_describe(std::vector<CgmesObject>(store.objects().begin(), store.objects().end()));
}

// For tests that need the outcome alone: the store is local and gone on return. Tests that inspect
// the merged objects must pass their own store to the other overload.
std::string merge_outcome(const std::vector<std::string>& bodies) {
  CgmesObjectStore store;
  return merge_outcome(bodies, store);
}

TEST(CgmesStore, MergingByIdentity) {
  // A row is a list of document bodies merged in order, and the expected store or failure. In the
  // first row the second document states `L.x` and then a repeated `L.r`: the equal `L.r` is
  // dropped and `L.x` is appended, which gives r before x. On classes, the general `Equipment`
  // gives way to `ACLineSegment` or `Breaker` whichever comes first, while the unrelated L and M
  // are refused.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"<cim:L rdf:ID='_l'><cim:L.r>1</cim:L.r></cim:L><cim:M rdf:ID='m'/>",
        "<cim:M rdf:about='#_m'/><cim:L rdf:about='urn:uuid:l'><cim:L.x>2</cim:L.x><cim:L.r>1</cim:L.r></cim:L>"},
       "L l* L.r=T:1 L.x=T:2\nM m*"},
      {{"<cim:L rdf:about='#_l'/>", "<cim:L rdf:ID='_l'/>"}, "L l*"},
      {{"<cim:L rdf:ID='l'/>", "<cim:L rdf:ID='_l'/>"}, load_cgmes_failure("RDF identifier `l` is defined more than once")},
      {{"<cim:ACLineSegment rdf:ID='l'/><cim:Equipment rdf:about='#l'><cim:Equipment.inService>true"
        "</cim:Equipment.inService></cim:Equipment>"},
       "ACLineSegment l* Equipment.inService=T:true"},
      {{"<cim:Equipment rdf:about='#l'/>", "<cim:Breaker rdf:ID='l'/>"}, "Breaker l*"},
      {{"<cim:L rdf:ID='l'/><cim:M rdf:about='#l'/>"}, load_cgmes_failure("RDF identifier `l` is used for both L and M")},
      {{"<cim:ConnectivityNode rdf:about='#_n'/>"}, "ConnectivityNode n"},
      {{"<cim:L><cim:L.r>1</cim:L.r></cim:L>"}, load_cgmes_failure("L object has no rdf:ID or rdf:about identifier")},
      {{"<cim:L rdf:about='#_'/>"}, load_cgmes_failure("L object has no rdf:ID or rdf:about identifier")},
      // Property merging: equal values once, different single values refused, multi-valued kept.
      {{"<cim:L rdf:ID='l'><cim:L.r>1</cim:L.r></cim:L>", "<cim:L rdf:about='#l'><cim:L.r>2</cim:L.r></cim:L>"},
       load_cgmes_failure("RDF object `l` assigns conflicting `L.r` values: text `1` and text `2`")},
      {{"<cim:L rdf:ID='l'><cim:L.r>1</cim:L.r></cim:L>",
        "<cim:L rdf:about='#l'><cim:L.r rdf:resource='#_1'/></cim:L>"},
       load_cgmes_failure("RDF object `l` assigns conflicting `L.r` values: text `1` and reference `1`")},
      {{"<cim:TopologicalNode rdf:ID='n'><cim:TopologicalNode.ConnectivityNodes rdf:resource='#a'/></cim:TopologicalNode>",
        "<cim:TopologicalNode rdf:about='#n'><cim:TopologicalNode.ConnectivityNodes rdf:resource='#a'/>"
        "<cim:TopologicalNode.ConnectivityNodes rdf:resource='#b'/></cim:TopologicalNode>"},
       "TopologicalNode n* TopologicalNode.ConnectivityNodes=R:a TopologicalNode.ConnectivityNodes=R:b"},
      // A name repeated inside one first description: an equal value once, another value refused.
      {{"<cim:L rdf:ID='l'><cim:L.r>1</cim:L.r><cim:L.x>2</cim:L.x><cim:L.r>1</cim:L.r></cim:L>"}, "L l* L.r=T:1 L.x=T:2"},
      {{"<cim:L rdf:ID='l'><cim:L.r>1</cim:L.r><cim:L.x>2</cim:L.x><cim:L.r>3</cim:L.r></cim:L>"},
       load_cgmes_failure("RDF object `l` assigns conflicting `L.r` values: text `1` and text `3`")},
      {{"<cim:TopologicalNode rdf:ID='n'><cim:TopologicalNode.ConnectivityNodes rdf:resource='#a'/>"
        "<cim:IdentifiedObject.name>n</cim:IdentifiedObject.name>"
        "<cim:TopologicalNode.ConnectivityNodes rdf:resource='#b'/></cim:TopologicalNode>"},
       "TopologicalNode n* TopologicalNode.ConnectivityNodes=R:a IdentifiedObject.name=T:n "
       "TopologicalNode.ConnectivityNodes=R:b"},
      // Typed literals are checked before merging.
      {{"<cim:Breaker rdf:ID='b'><cim:Switch.open rdf:resource='#x'/></cim:Breaker>"},
       load_cgmes_failure("Breaker `b` property Switch.open is an RDF resource reference, not a typed literal")},
      // Each object of a document is checked, the name's type known from an earlier one.
      {{"<cim:SvVoltage rdf:ID='v1'><cim:SvVoltage.v>1</cim:SvVoltage.v><cim:X.y>z</cim:X.y></cim:SvVoltage>"
        "<cim:SvVoltage rdf:ID='v2'><cim:X.y>z</cim:X.y><cim:SvVoltage.v>x</cim:SvVoltage.v></cim:SvVoltage>"},
       load_cgmes_failure("SvVoltage `v2` property SvVoltage.v has invalid value `x`; expected a finite number")},
  };
  // Only the first body is printed on a mismatch, so each row needs at least one.
  for (const auto& [bodies, expected] : cases) EXPECT_EQ(merge_outcome(bodies), expected) << bodies.front();
}

// A later document may describe the objects of an earlier one in their order, in another order,
// or with new objects among them; references of one name may name neighbouring objects, the same
// one again, or one missing from the set. Whatever the order, every description lands on its own
// object and every reference on the object of its identity.
TEST(CgmesStore, LaterDescriptionsAndReferencesInAnyOrder) {
  // Five bare definitions. They have no properties, so whatever a later check reads from them must
  // have come from the second document.
  const std::string first =
      "<cim:T rdf:ID='t1'/><cim:T rdf:ID='t2'/><cim:T rdf:ID='t3'/><cim:T rdf:ID='t4'/><cim:T rdf:ID='t5'/>";
  // Describes an object through rdf:about, which defines nothing. `T.v` repeats the object's own
  // identity, so a description merged into the wrong object shows up as a wrong value, and `T.to`
  // names the target to be resolved.
  const auto description = [](std::string_view identity, std::string_view target) {
    return core::str_cat("<cim:T rdf:about='#", identity, "'><cim:T.v>", identity, "</cim:T.v><cim:T.to rdf:resource='#",
                         target, "'/></cim:T>");
  };
  // Each entry is an object and its reference target, in document order. The first row follows the
  // store order, the second reverses it, and the third mixes new objects in. The fourth describes
  // t1 twice with equal values, which must collapse into one, and leaves t4 and t5 undescribed.
  // `gone` and `lost` are the two targets that no row ever creates as an object.
  const std::vector<std::vector<std::pair<std::string, std::string>>> orders = {
      {{"t1", "t2"}, {"t2", "t3"}, {"t3", "t4"}, {"t4", "t5"}, {"t5", "t1"}},
      {{"t5", "t5"}, {"t4", "t5"}, {"t3", "t4"}, {"t2", "t2"}, {"t1", "t1"}},
      {{"t2", "t4"}, {"n1", "t5"}, {"t3", "n1"}, {"t1", "gone"}, {"n2", "t3"}, {"t4", "t1"}, {"t5", "n2"}},
      {{"t1", "t3"}, {"t1", "t3"}, {"t3", "t3"}, {"t2", "t1"}},
      // The same missing text again and again, between and after references that resolve.
      {{"t1", "gone"}, {"t2", "gone"}, {"t3", "t1"}, {"t4", "gone"}, {"t5", "lost"}},
      {{"t1", "lost"}, {"t2", "t2"}, {"t3", "lost"}, {"n1", "n1"}, {"t4", "lost"}, {"t5", "gone"}},
  };
  for (const auto& order : orders) {
    std::string later;
    for (const auto& [identity, target] : order) later += description(identity, target);
    CgmesObjectStore store;
    ASSERT_EQ(merge_outcome({first, later}, store).find("CGMES"), std::string::npos);
    // Linking comes after both documents are merged, because a target may be described later than
    // the reference to it, or be new in the second document: in the third row `t3` refers to `n1`
    // and `t5` to `n2`.
    link_reference_values(store);
    for (const auto& [identity, target] : order) {
      // Checked before use, since the position indexes the object list directly. Comparing the
      // identity at that position then shows that the index and the list agree.
      const std::optional<std::size_t> object = store.position_of(identity);
      ASSERT_TRUE(object) << identity;
      EXPECT_EQ(store.objects()[*object].identity, identity);
      const std::optional<PropertyHit> value = find_property_at(store, *object, "T.v");
      ASSERT_TRUE(value) << identity;
      EXPECT_EQ(value->value->text, identity);
      const std::optional<CgmesReferenceHit> to = read_reference_at(store, *object, "T.to");
      ASSERT_TRUE(to) << identity;
      EXPECT_EQ(to->identity, target);
      // A dangling reference still keeps the identity it was written with, which was compared just
      // above; it merely has no target position. These two names must stay in step with the rows
      // of `orders`.
      if (target == "gone" || target == "lost") {
        EXPECT_FALSE(to->resolved());
      } else {
        ASSERT_TRUE(to->resolved()) << identity << " -> " << target;
        EXPECT_EQ(store.objects()[to->target].identity, target);
      }
    }
    // Five first objects and the new ones, each once.
    std::size_t added = 0;
    // New objects are recognised by the first letter of their identity, so an object added to a
    // row must begin with `n` and be listed once there. The third row has n1 and n2, giving 5 + 2
    // = 7 objects; the last has n1 alone, giving 6.
    for (const auto& entry : order) added += entry.first.starts_with('n') ? 1 : 0;
    EXPECT_EQ(store.objects().size(), 5 + added);
  }
}

// Whether the documents merged so far state one modelling authority set (those stating none aside).
TEST(CgmesStore, OneAuthority) {
  // A row lists the authority stated by each document in turn, nullopt where none is stated. The
  // last row shows that a difference is remembered: after `a` and `b`, a further `a` does not
  // bring the answer back to true. An empty store counts as having one authority.
  const std::pair<std::vector<std::optional<std::string_view>>, bool> cases[] = {
      {{}, true},
      {{std::nullopt, std::nullopt}, true},
      {{"a", std::nullopt, "a"}, true},
      {{"a", "a", "a"}, true},
      {{"a", "b"}, false},
      {{"a", std::nullopt, "b", "a"}, false},
  };
  for (const auto& [authorities, expected] : cases) {
    CgmesObjectStore store;
    for (std::size_t i = 0; i < authorities.size(); ++i) {
      CaseResult<CgmesDocument> document = load_cgmes_document(
          CgmesProfileDocument{"d", rdf(core::str_cat("<cim:T rdf:ID='t", std::to_string(i), "'/>"))});
      ASSERT_TRUE(document.ok());
      // The authority belongs to the merge call and not to the objects, and differing authorities
      // do not make the merge fail; the store merely records the fact.
      ASSERT_TRUE(merge_document_objects(store, std::move(document.value().objects), authorities[i]).ok());
    }
    EXPECT_EQ(store.one_authority(), expected) << authorities.size();
  }
}

TEST(CgmesStore, IdentitiesAreNormalized) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"a", "a"},
      {"_a", "a"},
      {"__a", "_a"},
      {"#_a", "a"},
      {"#a", "a"},
      {"a#", ""},
      {"##", ""},
      {"http://example.org/model#_a", "a"},
      {"http://example.org/a#b#_c", "c"},
      {"urn:uuid:_a", "a"},
      {"urn:uuid:a#_b", "b"},
      {"x-urn:uuid:a", "x-urn:uuid:a"},
      {"_urn:uuid:a", "urn:uuid:a"},
      // The prefix whole and nothing else: cut short, in other letter cases, or the text alone.
      {"urn:uuid", "urn:uuid"},
      {"urn:uuid:", ""},
      {"URN:UUID:a", "URN:UUID:a"},
      {"urn:uuidxa", "urn:uuidxa"},
      {"u", "u"},
  };
  for (const auto& [written, identity] : cases) EXPECT_EQ(normalize_rdf_identity(written), identity) << written;
}

TEST(CgmesStore, LastHashMark) {
  // Positions count from zero and npos means no mark. `a#b#c` has marks at 1 and 3 and must give
  // 3. In the longest row 26 letters come before the mark and 10 digits after it, so the answer
  // cannot be found by looking at one end of the text alone.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", std::string_view::npos},  {"abc", std::string_view::npos}, {"#", 0},   {"a#", 1},
      {"#a", 0},                     {"a#b#c", 3},                     {"##", 1}, {"abcdefghijklmnopqrstuvwxyz#0123456789", 26},
  };
  for (const auto& [text, position] : cases) EXPECT_EQ(last_hash_mark(text), position) << text;
}

TEST(CgmesStore, MappedClassesKeptForTheLastText) {
  // Real class names the reader maps, of lengths from 4 to 30 characters.
  for (const std::string_view mapped : {"Terminal", "ACLineSegment", "SvVoltage", "DisconnectingCircuitBreaker", "Fuse",
                                        "AsynchronousMachine", "NonlinearShuntCompensatorPoint"}) {
    EXPECT_TRUE(is_mapped_class(mapped)) << mapped;
  }
  // The match is exact: `Terminax` has the length of `Terminal` and differs in the last letter,
  // `terminal` differs in case, and `Terminal ` has one character too many. The empty name is
  // simply unmapped.
  for (const std::string_view unmapped : {"", "Bay", "Terminax", "terminal", "Line", "GeographicalRegion", "Terminal "}) {
    EXPECT_FALSE(is_mapped_class(unmapped)) << unmapped;
  }
  // One text asked for in turn with others, and views of its own bytes that are shorter.
  const std::string terminal = "Terminal";
  const std::string bay = "Bay";
  const std::string other_terminal = "Terminal";
  MappedClassCache cache;
  EXPECT_TRUE(cache.is_mapped(terminal));
  EXPECT_TRUE(cache.is_mapped(terminal));
  // `Term` starts at the same address as the `Terminal` asked for just before. A cache that
  // compared addresses without lengths would repeat the earlier true here.
  EXPECT_FALSE(cache.is_mapped(std::string_view(terminal).substr(0, 4)));
  EXPECT_TRUE(cache.is_mapped(terminal));
  EXPECT_FALSE(cache.is_mapped(bay));
  EXPECT_TRUE(cache.is_mapped(other_terminal));
  // The default view has no address at all and must get its own answer, false, and not the true
  // kept from the line above.
  EXPECT_FALSE(cache.is_mapped(std::string_view{}));
}

// Two long lists in one object. The first holds 10'000 different references of a property that may
// have many values and must come through complete; the second holds values of a property that may
// have one and must be refused. The size matters because comparing every value with all before it
// would make the test very slow.
TEST(CgmesStore, ManyValuesOfOneObjectMergeAsAList) {
  std::string first = "<cim:TopologicalIsland rdf:ID='i'>";
  std::string second = "<cim:TopologicalIsland rdf:about='#i'>";
  for (int i = 0; i < 10'000; ++i) {
    // Each reference differs, so none may be dropped as a repeat and the property count afterwards
    // equals the number of turns.
    first += core::str_cat("<cim:TopologicalIsland.TopologicalNodes rdf:resource='#n", std::to_string(i), "'/>");
    // Every third value is `d0`, the others carry their own number: d0, d1, d2, d0, d4 and so on.
    // The conflict is already there at the second value, which is why the expected failure names
    // `d0` and `d1`, in the order they were written.
    second += core::str_cat("<cim:IdentifiedObject.description>d", std::to_string(i % 3 == 0 ? 0 : i),
                            "</cim:IdentifiedObject.description>");
  }
  CgmesObjectStore store;
  const std::string outcome = merge_outcome({first + "</cim:TopologicalIsland>"}, store);
  ASSERT_EQ(store.objects().size(), 1u);
  EXPECT_EQ(store.objects()[0].properties.size(), 10'000u);
  // The same store is used again, so this description lands on the island merged above and its
  // conflict arises within one later document, not between two.
  EXPECT_EQ(merge_outcome({second + "</cim:TopologicalIsland>"}, store),
            load_cgmes_failure("RDF object `i` assigns conflicting `IdentifiedObject.description` values: text `d0` and "
                          "text `d1`"));
}

// Identities are found across documents while the index grows: every object of several
// documents of different sizes, each description merged into its definition, nothing else found.
TEST(CgmesStore, IdentitiesFoundWhileTheIndexGrows) {
  // Each count is at least the sum of those before it: 40 against 3, 5'000 against 43, 20'000
  // against 5'043. That is what lets a single loop describe every earlier object again; a smaller
  // count placed later would leave some of them out. Together they define 25'043 objects.
  const int counts[] = {3, 40, 5'000, 20'000};
  CgmesObjectStore store;
  // The number of objects in the store so far and also the number of the next new identity. It
  // must not change while a document is built, so it is raised after the merge.
  int defined = 0;
  for (const int count : counts) {
    std::string definitions;
    std::string descriptions;
    for (int i = 0; i < count; ++i) {
      const std::string id = core::str_cat("node-", std::to_string(defined + i));
      // Written with a leading underscore, while the lookups below use the bare identity, so
      // normalisation is covered as well.
      definitions += core::str_cat("<cim:ConnectivityNode rdf:ID='_", id, "'/>");
      // Every earlier definition is described again by this document's second half.
      if (i < defined) {
        descriptions += core::str_cat("<cim:ConnectivityNode rdf:about='#_node-", std::to_string(i),
                                      "'><cim:IdentifiedObject.name>n", std::to_string(i),
                                      "</cim:IdentifiedObject.name></cim:ConnectivityNode>");
      }
    }
    // New definitions come first and the descriptions of older objects after them, so the index
    // has grown with this document's own objects before the old ones are looked up in it.
    const std::string outcome = merge_outcome({definitions + descriptions}, store);
    // On failure the outcome is a short message, but a wrongly matched success could run to
    // thousands of lines, so the printed part is cut at 200 characters.
    ASSERT_EQ(outcome.find("CGMES read error"), std::string::npos) << outcome.substr(0, 200);
    defined += count;
    // Descriptions must add no objects. If one missed its definition, it would become an object of
    // its own and the count would be too high.
    ASSERT_EQ(store.objects().size(), static_cast<std::size_t>(defined));
  }
  for (int i = 0; i < defined; ++i) {
    const std::string id = core::str_cat("node-", std::to_string(i));
    const std::optional<std::size_t> position = store.position_of(id);
    ASSERT_TRUE(position.has_value()) << id;
    EXPECT_EQ(store.objects()[*position].identity, id);
    // Objects are appended in the order they are first met and never moved, so `node-i` sits at
    // position i even after several rounds of growth.
    EXPECT_EQ(*position, static_cast<std::size_t>(i));
  }
  // Named once per later document that described it, the same value each time.
  EXPECT_EQ(object_name(store, "node-0"), "n0");
  // The last object the fourth document described: 3 + 40 + 5'000 objects existed before it, with
  // numbers 0 through 5042. `node-25042` is the very last definition and was never described, so
  // its name falls back to its identity.
  EXPECT_EQ(object_name(store, "node-5042"), "n5042");
  EXPECT_EQ(object_name(store, "node-25042"), "node-25042");
  // Near misses of real identities: a bare prefix, one number past the end, a doubled zero, a
  // trailing space. `_node-1` shows that the lookup takes an identity as given and strips no
  // underscore; callers have to normalise first.
  for (const std::string_view absent : {"node-", "node-25043", "node-00", "_node-1", "", "node-1 "}) {
    EXPECT_FALSE(store.position_of(absent).has_value()) << absent;
  }
}

TEST(CgmesStore, TypedLiterals) {
  // An expected failure is packed as property, value and requirement between bars, and empty means
  // accepted. The object is of class X throughout, so the checks go by property name and not by
  // the object's class. Integers may be written as `1.0` or `1e2`, since what counts is the number
  // and its range. The `imit.value` row shows that the limit rule needs the whole word `Limit`
  // before `.value`.
  const std::pair<std::string, std::string> cases[] = {
      {"<cim:Terminal.sequenceNumber>1</cim:Terminal.sequenceNumber>", ""},
      {"<cim:Terminal.sequenceNumber>255</cim:Terminal.sequenceNumber>", ""},
      {"<cim:Terminal.sequenceNumber> 1.0 </cim:Terminal.sequenceNumber>", ""},
      {"<cim:Terminal.sequenceNumber>1e2</cim:Terminal.sequenceNumber>", ""},
      {"<cim:Terminal.sequenceNumber>0</cim:Terminal.sequenceNumber>", "Terminal.sequenceNumber|0|an integer from 1 through 255"},
      {"<cim:Terminal.sequenceNumber>256</cim:Terminal.sequenceNumber>", "Terminal.sequenceNumber|256|an integer from 1 through 255"},
      {"<cim:Terminal.sequenceNumber>1.5</cim:Terminal.sequenceNumber>", "Terminal.sequenceNumber|1.5|an integer from 1 through 255"},
      {"<cim:Terminal.sequenceNumber>-1</cim:Terminal.sequenceNumber>", "Terminal.sequenceNumber|-1|an integer from 1 through 255"},
      {"<cim:TapChanger.lowStep>-2147483648</cim:TapChanger.lowStep>", ""},
      {"<cim:TapChanger.lowStep>2147483648</cim:TapChanger.lowStep>",
       "TapChanger.lowStep|2147483648|an integer from -2147483648 through 2147483647"},
      {"<cim:ShuntCompensator.normalSections>0</cim:ShuntCompensator.normalSections>", ""},
      {"<cim:ShuntCompensator.normalSections>-1</cim:ShuntCompensator.normalSections>",
       "ShuntCompensator.normalSections|-1|an integer from 0 through 4294967295"},
      {"<cim:NonlinearShuntCompensatorPoint.sectionNumber>0</cim:NonlinearShuntCompensatorPoint.sectionNumber>",
       "NonlinearShuntCompensatorPoint.sectionNumber|0|an integer from 1 through 4294967295"},
      {"<cim:IdentifiedObject.name rdf:resource='#n'/>", ""},
      {"<cim:Equipment.inService>yes</cim:Equipment.inService>", "Equipment.inService|yes|true, false, 1, or 0"},
      {"<cim:Equipment.inService> TRUE </cim:Equipment.inService>", ""},
      {"<cim:CurrentLimit.value>x</cim:CurrentLimit.value>", "CurrentLimit.value|x|a finite number"},
      {"<cim:ActivePowerLimit.normalValue>inf</cim:ActivePowerLimit.normalValue>",
       "ActivePowerLimit.normalValue|inf|a finite number"},
      {"<cim:Limit.value>x</cim:Limit.value>", "Limit.value|x|a finite number"},
      {"<cim:imit.value>x</cim:imit.value>", ""},
      {"<cim:ACLineSegment.r>1,5</cim:ACLineSegment.r>", "ACLineSegment.r|1,5|a finite number"},
      {"<cim:ACLineSegment.q>1,5</cim:ACLineSegment.q>", ""},
      {"<cim:Other.r>x</cim:Other.r>", ""},
      // Finite numbers: plain decimals short and long, signs, a lone point, exponents, overflow.
      {"<cim:ACLineSegment.r>-0.0375</cim:ACLineSegment.r>", ""},
      {"<cim:ACLineSegment.r>+.5</cim:ACLineSegment.r>", ""},
      {"<cim:ACLineSegment.r>5.</cim:ACLineSegment.r>", ""},
      {"<cim:ACLineSegment.r> 2.5 </cim:ACLineSegment.r>", ""},
      {"<cim:ACLineSegment.r>123456789012345</cim:ACLineSegment.r>", ""},
      {"<cim:ACLineSegment.r>1234567890.123456789</cim:ACLineSegment.r>", ""},
      {"<cim:ACLineSegment.r>0.00000000000000000000000000001</cim:ACLineSegment.r>", ""},
      {"<cim:ACLineSegment.r>2.5e-3</cim:ACLineSegment.r>", ""},
      {"<cim:ACLineSegment.r>.</cim:ACLineSegment.r>", "ACLineSegment.r|.|a finite number"},
      {"<cim:ACLineSegment.r>-</cim:ACLineSegment.r>", "ACLineSegment.r|-|a finite number"},
      {"<cim:ACLineSegment.r>+-1</cim:ACLineSegment.r>", "ACLineSegment.r|+-1|a finite number"},
      {"<cim:ACLineSegment.r>1.2.3</cim:ACLineSegment.r>", "ACLineSegment.r|1.2.3|a finite number"},
      {"<cim:ACLineSegment.r>1e400</cim:ACLineSegment.r>", "ACLineSegment.r|1e400|a finite number"},
      {"<cim:ACLineSegment.r>" + std::string(400, '9') + "</cim:ACLineSegment.r>",
       "ACLineSegment.r|" + std::string(400, '9') + "|a finite number"},
  };
  for (const auto& [property, expected] : cases) {
    std::string wanted;
    if (!expected.empty()) {
      // Splits at the first two bars. For `Terminal.sequenceNumber|0|an integer from 1 through
      // 255` this yields the property, the value `0` and the requirement, which go into the one
      // message form shared by all rows. No value in the table may contain a bar.
      const std::size_t bar = expected.find('|');
      const std::size_t second = expected.find('|', bar + 1);
      wanted = load_cgmes_failure(core::str_cat("X `x` property ", expected.substr(0, bar), " has invalid value `",
                                           expected.substr(bar + 1, second - bar - 1), "`; expected ",
                                           expected.substr(second + 1)));
    }
    const std::string outcome = merge_outcome({core::str_cat("<cim:X rdf:ID='x'>", property, "</cim:X>")});
    // An accepted literal leaves a description starting with `X x*`, which is reduced to an empty
    // string so that it equals the empty expectation; anything else is compared in full as a
    // failure.
    EXPECT_EQ(outcome.starts_with("X x*") ? std::string() : outcome, wanted) << property;
  }
}

TEST(CgmesStore, ReferenceTargets) {
  // Each case: the objects, the refusal (none when the check passes), and the state records it
  // drops as "{property} {count} {first record} {first target}" joined by "; ".
  struct Case {
    // Merged as a single document. The order of its objects matters where records are dropped,
    // since the first one of a kind is reported.
    std::string body;
    std::string failure;
    // Compared only when the check passes. In rows that expect a failure it is left empty and has
    // no effect.
    std::string dropped;
  };
  // Whether a dangling reference is refused or dropped depends on the property.
  // `Terminal.ConnectivityNode` and `RegulatingControl.Terminal` are refused, while state records
  // are dropped and counted. In the long row f1 and f3 dangle and f2 resolves, so
  // `SvPowerFlow.Terminal` is reported with 2, naming f1 and its target. An object known through
  // rdf:about alone is enough of a target.
  const Case cases[] = {
      {"<cim:Terminal rdf:ID='t'><cim:Terminal.ConnectivityNode>n</cim:Terminal.ConnectivityNode></cim:Terminal>",
       load_cgmes_failure("Terminal `t` property Terminal.ConnectivityNode is not an RDF resource reference"), ""},
      {"<cim:Terminal rdf:ID='t'><cim:Terminal.ConnectivityNode rdf:resource='#_n'/></cim:Terminal>",
       load_cgmes_failure("Terminal `t` property Terminal.ConnectivityNode references missing `n`"), ""},
      {"<cim:Terminal rdf:ID='t'><cim:Terminal.ConnectivityNode rdf:resource='#_n'/></cim:Terminal>"
       "<cim:ConnectivityNode rdf:about='#n'/>",
       "", ""},
      {"<cim:SvVoltage rdf:ID='v'><cim:SvVoltage.TopologicalNode rdf:resource='#_n'/></cim:SvVoltage>", "", ""},
      {"<cim:SvVoltage rdf:ID='v'><cim:SvVoltage.TopologicalNode rdf:resource='#_n'/></cim:SvVoltage>"
       "<cim:TopologicalNode rdf:ID='m'/>",
       "", "SvVoltage.TopologicalNode 1 v n"},
      // State records naming nothing the set holds are dropped, counted per kind; a literal stays
      // refused, and so does any other dangling reference.
      {"<cim:Terminal rdf:ID='t'/>"
       "<cim:SvPowerFlow rdf:ID='f1'><cim:SvPowerFlow.Terminal rdf:resource='#_gone1'/></cim:SvPowerFlow>"
       "<cim:SvPowerFlow rdf:ID='f2'><cim:SvPowerFlow.Terminal rdf:resource='#_t'/></cim:SvPowerFlow>"
       "<cim:SvTapStep rdf:ID='s'><cim:SvTapStep.TapChanger rdf:resource='#_x'/></cim:SvTapStep>"
       "<cim:SvPowerFlow rdf:ID='f3'><cim:SvPowerFlow.Terminal rdf:resource='#_gone3'/></cim:SvPowerFlow>"
       "<cim:SvStatus rdf:ID='u'><cim:SvStatus.ConductingEquipment rdf:resource='#_y'/></cim:SvStatus>",
       "", "SvPowerFlow.Terminal 2 f1 gone1; SvTapStep.TapChanger 1 s x; SvStatus.ConductingEquipment 1 u y"},
      {"<cim:SvPowerFlow rdf:ID='f'><cim:SvPowerFlow.Terminal>t</cim:SvPowerFlow.Terminal></cim:SvPowerFlow>",
       load_cgmes_failure("SvPowerFlow `f` property SvPowerFlow.Terminal is not an RDF resource reference"), ""},
      {"<cim:SvPowerFlow rdf:ID='f'><cim:SvPowerFlow.Terminal rdf:resource='#_t'/></cim:SvPowerFlow>"
       "<cim:RegulatingControl rdf:ID='r'><cim:RegulatingControl.Terminal rdf:resource='#_t'/></cim:RegulatingControl>",
       load_cgmes_failure("RegulatingControl `r` property RegulatingControl.Terminal references missing `t`"), ""},
  };
  for (const Case& c : cases) {
    CgmesObjectStore store;
    merge_outcome({c.body}, store);
    std::vector<DroppedStateRecords> dropped;
    // The flag says whether the set has TopologicalNodes at all. It decides the two SvVoltage
    // rows: with no such node in the store the dangling voltage record passes without being
    // reported, and with an unrelated node `m` present it is dropped and counted.
    CaseResult<void> checked =
        check_reference_targets(store, !objects_of_class(store, "TopologicalNode").empty(), dropped);
    EXPECT_EQ(checked.ok() ? std::string() : failure_text(checked.error()), c.failure) << c.body;
    if (!checked.ok()) continue;
    std::string described;
    // Kinds appear in the order they were first met in the store, here power flow, tap step and
    // status, and the joined text fixes that order.
    for (const DroppedStateRecords& d : dropped) {
      described += core::str_cat(described.empty() ? "" : "; ", d.property, " ", d.count, " ", d.first_record, " ",
                                 d.first_target);
    }
    EXPECT_EQ(described, c.dropped) << c.body;
  }
  // Guards the list of checked reference properties against an accidental loss or repeat; adding a
  // property to the list means raising this number.
  EXPECT_EQ(cgmes_reference_properties().size(), 33u);
}

TEST(CgmesStore, TypedReads) {
  CgmesObjectStore store;
  std::string body = "<cim:A rdf:ID='a'><cim:IdentifiedObject.name></cim:IdentifiedObject.name>";
  // The first seven are readable and the rest are refused, and the index of each becomes part of
  // its property name. `1e-400` is too small for a double and reads as 0, while `1e400` is too
  // large and is refused. An empty text is present but is not a number, so it fails and does not
  // count as absent.
  const char* numbers[] = {" 2.5 ", "1e3", "+4", "-0", ".5", "5.", "1e-400", "", "1,5", "0x10", "1 000",
                           "NaN", "-Infinity", "INF", "1e400"};
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    body += core::str_cat("<cim:A.n", std::to_string(i), ">", numbers[i], "</cim:A.n", std::to_string(i), ">");
  }
  // The first four are readable, the last three refused. Surrounding blanks are ignored, and whole
  // capitals or a capital first letter are accepted, but the mixed `tRue` is not.
  const char* booleans[] = {" TRUE ", "0", "1", "False", "tRue", "", "yes"};
  for (std::size_t i = 0; i < std::size(booleans); ++i) {
    body += core::str_cat("<cim:A.b", std::to_string(i), ">", booleans[i], "</cim:A.b", std::to_string(i), ">");
  }
  // `A.ref` points at an identity no object has, `A.x` is a literal and `A.x2` refers to the
  // object itself. Object `b` has a reference where its name should be, which the name lookup
  // below must not take for a name.
  body += "<cim:A.ref rdf:resource='#_t'/><cim:A.x>1</cim:A.x><cim:A.x2 rdf:resource='#a'/></cim:A>";
  body += "<cim:B rdf:ID='b'><cim:IdentifiedObject.name rdf:resource='#n'/><cim:A.x>7</cim:A.x></cim:B>";
  ASSERT_EQ(merge_outcome({body}, store).find("CGMES"), std::string::npos);

  // Matches the head of `numbers` by position; its length marks where the refused values begin, so
  // a new readable number has to go before that border in both arrays. Comparing doubles treats
  // -0.0 and 0.0 as equal, so the sign of `-0` is not checked.
  const std::optional<double> expected_numbers[] = {2.5, 1000, 4, -0.0, 0.5, 5, 0};
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    const std::string property = core::str_cat("A.n", std::to_string(i));
    CaseResult<std::optional<double>> read = read_number(store, "a", property);
    if (i < std::size(expected_numbers)) {
      ASSERT_TRUE(read.ok()) << numbers[i];
      EXPECT_EQ(read.value(), expected_numbers[i]) << numbers[i];
    } else {
      ASSERT_FALSE(read.ok()) << numbers[i];
      EXPECT_EQ(failure_text(read.error()), load_cgmes_failure(core::str_cat("A `a` property ", property, " must be a finite number")));
    }
  }
  const std::optional<bool> expected_booleans[] = {true, false, true, false};
  for (std::size_t i = 0; i < std::size(booleans); ++i) {
    const std::string property = core::str_cat("A.b", std::to_string(i));
    CaseResult<std::optional<bool>> read = read_boolean(store, "a", property);
    if (i < std::size(expected_booleans)) {
      ASSERT_TRUE(read.ok()) << booleans[i];
      EXPECT_EQ(read.value(), expected_booleans[i]);
    } else {
      ASSERT_FALSE(read.ok()) << booleans[i];
      EXPECT_EQ(failure_text(read.error()),
                load_cgmes_failure(core::str_cat("A `a` property ", property, " must be true, false, 1, or 0")));
    }
  }
  // A reference under the name is a failure, whereas an absent property or an absent object, tried
  // next, is a success without a value. Callers can thus tell a wrong value from one that was not
  // stated.
  EXPECT_FALSE(read_number(store, "a", "A.ref").ok());
  EXPECT_FALSE(read_boolean(store, "a", "A.ref").ok());
  EXPECT_EQ(read_number(store, "a", "A.none").value(), std::nullopt);
  EXPECT_EQ(read_number(store, "missing", "A.x").value(), std::nullopt);
  // The identity is returned although no object `t` exists: this read normalises the reference but
  // does not resolve it. A literal, as in the next line, gives no value and no failure.
  EXPECT_EQ(read_reference(store, "a", "A.ref"), "t");
  EXPECT_EQ(read_reference(store, "a", "A.x"), std::nullopt);
  // An empty name that was stated is returned as it is. The identity stands in when the name is a
  // reference, as for `b`, or when there is no such object, as for `zz`.
  EXPECT_EQ(object_name(store, "a"), "");
  EXPECT_EQ(object_name(store, "b"), "b");
  EXPECT_EQ(object_name(store, "zz"), "zz");
  EXPECT_EQ(class_of(store, "b"), "B");
  EXPECT_EQ(class_of(store, "zz"), std::nullopt);

  // Consumed marks: successful reads only; find_property marks nothing.
  const std::size_t a = *store.position_of("a");
  // False both for a property that is absent and for one not yet consumed, so a misspelt name
  // would make an EXPECT_FALSE pass. The lookup itself must leave the marks alone, or asking would
  // change the answer.
  const auto consumed = [&](std::string_view identity, std::string_view property) {
    const std::optional<PropertyHit> hit = find_property(store, identity, property);
    return hit && store.is_consumed(hit->object, hit->property);
  };
  EXPECT_TRUE(consumed("a", "A.n0"));
  // `A.n7` is the empty text that failed to read. Since it stays unmarked, a refused value is not
  // counted as taken over; the same holds for `A.x`, which was asked for as a reference but is a
  // literal.
  EXPECT_FALSE(consumed("a", "A.n7"));
  EXPECT_TRUE(consumed("a", "IdentifiedObject.name"));
  EXPECT_FALSE(consumed("b", "IdentifiedObject.name"));
  EXPECT_FALSE(consumed("a", "A.x"));
  // Position 0 of `a` is its name, already consumed by the lookup above; marking it a second time
  // changes nothing.
  mark_consumed(store, a, 0);
  EXPECT_TRUE(store.is_consumed(a, 0));

  // Reverse references mark every reference of the name on first use.
  EXPECT_EQ(referrers(store, "A.x2", "a"), std::vector<std::string_view>{"a"});
  EXPECT_TRUE(consumed("a", "A.x2"));
  // Nothing refers to `b`, so the list is empty and not an error.
  EXPECT_TRUE(referrers(store, "A.x2", "b").empty());
  EXPECT_EQ(objects_of_class(store, "B").size(), 1u);
  // Class names are matched with their letter case; an unknown class gives an empty list.
  EXPECT_TRUE(objects_of_class(store, "b").empty());
  // Merging more objects drops the caches.
  merge_outcome({"<cim:B rdf:ID='c'><cim:A.x2 rdf:resource='#a'/></cim:B>"}, store);
  // Both answers had been given before the merge, as one object of class B and one referrer. Had
  // they been kept, `c` would be absent from both.
  EXPECT_EQ(objects_of_class(store, "B").size(), 2u);
  EXPECT_EQ(referrers(store, "A.x2", "a"), (std::vector<std::string_view>{"a", "c"}));
}

// The names the builders follow back are gathered together: each is still marked consumed only
// when it is asked for, found in store order, literals and other names left out; merging drops
// what was gathered.
TEST(CgmesStore, ReverseReferencesOfSeveralNames) {
  // Object `o` holds the awkward cases: a literal under `Terminal.TopologicalNode`, a reference
  // under a property named for another class, and one under a name of its own. Reverse lookup goes
  // by property name, so `o` is found through `SvVoltage.TopologicalNode` although it is no
  // SvVoltage.
  const std::string first =
      "<cim:Terminal rdf:ID='t1'><cim:Terminal.TopologicalNode rdf:resource='#n1'/>"
      "<cim:Terminal.ConnectivityNode rdf:resource='#c1'/></cim:Terminal>"
      "<cim:SvVoltage rdf:ID='v1'><cim:SvVoltage.TopologicalNode rdf:resource='#n1'/></cim:SvVoltage>"
      "<cim:Terminal rdf:ID='t2'><cim:Terminal.TopologicalNode rdf:resource='#n1'/></cim:Terminal>"
      "<cim:Other rdf:ID='o'><cim:Terminal.TopologicalNode>n1</cim:Terminal.TopologicalNode>"
      "<cim:SvVoltage.TopologicalNode rdf:resource='#n2'/><cim:Other.to rdf:resource='#n1'/></cim:Other>";
  CgmesObjectStore store;
  ASSERT_EQ(merge_outcome({first}, store).find("CGMES"), std::string::npos);
  const auto consumed = [&](std::string_view identity, std::string_view property) {
    const std::optional<PropertyHit> hit = find_property(store, identity, property);
    return hit && store.is_consumed(hit->object, hit->property);
  };
  EXPECT_EQ(referrers(store, "SvVoltage.TopologicalNode", "n1"), std::vector<std::string_view>{"v1"});
  // Asking for `n1` under this name already marked the reference to `n2` too, because consumption
  // is recorded for the whole property name and not for the target asked about.
  EXPECT_EQ(referrers(store, "SvVoltage.TopologicalNode", "n2"), std::vector<std::string_view>{"o"});
  EXPECT_TRUE(consumed("v1", "SvVoltage.TopologicalNode"));
  EXPECT_TRUE(consumed("o", "SvVoltage.TopologicalNode"));
  // The terminals' references must still look unread after a question about voltages. Otherwise
  // report_unmapped_fields, which reports what was not consumed, would stay silent about fields
  // nobody used.
  EXPECT_FALSE(consumed("t1", "Terminal.TopologicalNode"));
  EXPECT_FALSE(consumed("t2", "Terminal.TopologicalNode"));
  EXPECT_FALSE(consumed("t1", "Terminal.ConnectivityNode"));
  EXPECT_EQ(referrers(store, "Terminal.TopologicalNode", "n1"), (std::vector<std::string_view>{"t1", "t2"}));
  EXPECT_TRUE(consumed("t1", "Terminal.TopologicalNode"));
  EXPECT_TRUE(consumed("t2", "Terminal.TopologicalNode"));
  // The literal `n1` under this name is no reference: `o` is not among the referrers above and the
  // value remains unconsumed.
  EXPECT_FALSE(consumed("o", "Terminal.TopologicalNode"));
  EXPECT_FALSE(consumed("t1", "Terminal.ConnectivityNode"));
  // An empty answer still counts as asking: t1 refers to `c1` and not to `n1`, yet its reference
  // is marked by the next check.
  EXPECT_TRUE(referrers(store, "Terminal.ConnectivityNode", "n1").empty());
  EXPECT_TRUE(consumed("t1", "Terminal.ConnectivityNode"));
  EXPECT_EQ(referrers(store, "Other.to", "n1"), std::vector<std::string_view>{"o"});
  merge_outcome({"<cim:Terminal rdf:ID='t3'><cim:Terminal.ConnectivityNode rdf:resource='#c1'/></cim:Terminal>"},
                store);
  // t3 was merged after the earlier answer for this name, so it must be gathered anew. The other
  // name gets no new referrer and gives the same two terminals as before.
  EXPECT_EQ(referrers(store, "Terminal.ConnectivityNode", "c1"), (std::vector<std::string_view>{"t1", "t3"}));
  EXPECT_EQ(referrers(store, "Terminal.TopologicalNode", "n1"), (std::vector<std::string_view>{"t1", "t2"}));
}

// Reads by position give what the reads by identity give, linked or not; a linked reference
// carries its target's position, a dangling one none.
TEST(CgmesStore, ReadsByPositionFollowReferences) {
  const std::string body =
      "<cim:A rdf:ID='a'><cim:A.to rdf:resource='#_b'/><cim:A.lost rdf:resource='#gone'/><cim:A.n>x</cim:A.n>"
      "</cim:A><cim:B rdf:ID='b'><cim:IdentifiedObject.name>Bee</cim:IdentifiedObject.name><cim:B.v>2</cim:B.v>"
      "</cim:B><cim:B rdf:about='#a2'/>";
  // The same expectations run with and without linking, because linking may change how a target is
  // found but not what a read returns.
  for (const bool linked : {false, true}) {
    CgmesObjectStore store;
    ASSERT_EQ(merge_outcome({body}, store).find("CGMES"), std::string::npos);
    if (linked) link_reference_values(store);
    const std::size_t a = *store.position_of("a");
    const std::size_t b = *store.position_of("b");
    const std::optional<CgmesReferenceHit> to = read_reference_at(store, a, "A.to");
    ASSERT_TRUE(to && to->resolved()) << linked;
    EXPECT_EQ(to->target, b);
    EXPECT_EQ(to->identity, "b");
    // This is the one visible difference. A linked hit views the identity stored in the target
    // object, an unlinked one views other bytes with the same content. Either way it is a view, so
    // it should not be kept beyond the store it came from.
    EXPECT_EQ(to->identity.data() == store.objects()[b].identity.data(), linked);
    const std::optional<CgmesReferenceHit> lost = read_reference_at(store, a, "A.lost");
    ASSERT_TRUE(lost);
    // A dangling reference is a hit without a target, unlike a literal or an absent property,
    // which give no hit at all. Code that uses the target position has to ask resolved() first.
    EXPECT_FALSE(lost->resolved());
    EXPECT_EQ(lost->identity, "gone");
    EXPECT_EQ(read_reference_at(store, a, "A.n"), std::nullopt);
    EXPECT_EQ(read_reference_at(store, a, "A.none"), std::nullopt);
    EXPECT_EQ(read_number_at(store, b, "B.v").value(), 2.0);
    const CaseResult<std::optional<double>> wrong = read_number_at(store, a, "A.n");
    ASSERT_FALSE(wrong.ok());
    // Both ways of reading must produce the same message, so it names the object by identity and
    // not by position.
    EXPECT_EQ(failure_text(wrong.error()), failure_text(read_number(store, "a", "A.n").error()));
    EXPECT_EQ(object_name_at(store, b), "Bee");
    EXPECT_EQ(object_name_at(store, a), "a");
    EXPECT_EQ(class_at(store, b), "B");
    // Property 0 of `a` is `A.to`, consumed by the read at the top of this loop.
    EXPECT_TRUE(store.is_consumed(a, 0));
    EXPECT_EQ(referrer_positions(store, "A.to", "b").size(), 1u);
  }
  // A released store holds nothing; a network built from it kept copies.
  CgmesObjectStore store;
  merge_outcome({body}, store);
  link_reference_values(store);
  // Asked before the release on purpose: this fills the list kept for class B, so the empty answer
  // after the release shows that kept lists go together with the objects.
  ASSERT_EQ(objects_of_class(store, "B").size(), 2u);
  release_cgmes_store(store);
  EXPECT_TRUE(store.objects().empty());
  EXPECT_EQ(store.position_of("a"), std::nullopt);
  EXPECT_EQ(store.position_of("b"), std::nullopt);
  EXPECT_TRUE(objects_of_class(store, "B").empty());
  EXPECT_TRUE(referrers(store, "A.to", "b").empty());
}

TEST(CgmesStore, BayContainers) {
  CgmesObjectStore store;
  // `bay` has a proper reference, `literal` has text where the reference belongs, `bare` states
  // nothing, and `chain` refers to another bay.
  merge_outcome({"<cim:Bay rdf:ID='bay'><cim:Bay.VoltageLevel rdf:resource='#_vl'/></cim:Bay>"
                 "<cim:Bay rdf:ID='literal'><cim:Bay.VoltageLevel>vl</cim:Bay.VoltageLevel></cim:Bay>"
                 "<cim:Bay rdf:ID='bare'/><cim:VoltageLevel rdf:ID='vl'/>"
                 "<cim:Bay rdf:ID='chain'><cim:Bay.VoltageLevel rdf:resource='#bay'/></cim:Bay>"},
                store);
  EXPECT_EQ(resolve_bay_container(store, "bay"), "vl");
  EXPECT_TRUE(store.is_consumed(*store.position_of("bay"), 0));
  // Without a usable reference the given identity comes back unchanged, and the literal stays
  // unconsumed so that it can still be reported as unmapped. Objects that are no Bay and
  // identities that do not exist are returned in the same way.
  EXPECT_EQ(resolve_bay_container(store, "literal"), "literal");
  EXPECT_FALSE(store.is_consumed(*store.position_of("literal"), 0));
  EXPECT_EQ(resolve_bay_container(store, "bare"), "bare");
  EXPECT_EQ(resolve_bay_container(store, "vl"), "vl");
  EXPECT_EQ(resolve_bay_container(store, "nowhere"), "nowhere");
  // One step is followed and no more: `chain` gives `bay`, not the voltage level behind it. A
  // cycle of bays could therefore not loop, but the result may itself be a Bay.
  EXPECT_EQ(resolve_bay_container(store, "chain"), "bay");
}

// Joins code and message so that one comparison covers both. The code is reached through a
// pointer, so each finding must have one.
std::vector<std::string> load_messages(const CgmesFindings& findings) {
  std::vector<std::string> texts;
  for (const CgmesFinding& finding : findings.entries) texts.push_back(core::str_cat(finding.code->code, " ", finding.message));
  return texts;
}

TEST(CgmesChecks, ReleasesAndProfiles) {
  using R = CgmesRelease;
  // The European extension belongs to the same release as the base namespace, so the two together
  // are no mixture.
  const std::vector<std::string> both = {"http://iec.ch/TC57/CIM100#", "http://iec.ch/TC57/CIM100-European#"};
  EXPECT_EQ(document_release(both).value(), R::Cim100);
  // An older CIM namespace states no release that is supported, and this is not a failure for the
  // document alone. The failure comes in decide_release, when no document of the set states one.
  EXPECT_EQ(document_release(std::vector<std::string>{"http://iec.ch/TC57/2010/CIM-schema-cim15#"}).value(), std::nullopt);
  EXPECT_EQ(document_release({}).value(), std::nullopt);
  EXPECT_EQ(failure_text(decide_release({}).error()),
            load_cgmes_failure("no file declares a CIM16/CIM100 namespace; not a CGMES set"));
  const std::vector<R> mixed = {R::Cim16, R::Cim100};
  EXPECT_EQ(failure_text(decide_release(mixed).error()),
            load_cgmes_failure("one profile set declares more than one CGMES release: CGMES 2.4.15 (CIM16), CGMES 3.0 (CIM100)"));
  EXPECT_EQ(decide_release(std::vector<R>{R::Cim16}).value(), R::Cim16);

  // The flags are EQ and TP in this order. EquipmentOperation alone counts as neither: it adds to
  // an EQ profile but does not replace it.
  const std::pair<std::vector<std::string>, std::pair<bool, bool>> profiles[] = {
      {{"http://entsoe.eu/CIM/EquipmentCore/3/1"}, {true, false}},
      {{"http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0", "http://iec.ch/TC57/ns/CIM/Topology-EU/3.0"}, {true, true}},
      {{"http://entsoe.eu/CIM/Topology/4/1"}, {false, true}},
      {{"http://entsoe.eu/CIM/EquipmentOperation/3/1"}, {false, false}},
  };
  for (const auto& [list, flags] : profiles) {
    const DeclaredProfiles declared = declared_profiles(list);
    EXPECT_EQ(std::make_pair(declared.eq, declared.tp), flags) << list.front();
  }
  CgmesModelHeader model;
  EXPECT_FALSE(is_presentation_document(model));
  // All the profiles have to be presentation ones. Two of them make the document a presentation
  // document, one EQ profile added below takes that away, and a header without profiles is not one
  // either.
  model.profiles = {"http://iec.ch/TC57/ns/CIM/DiagramLayout-EU/3.0", "http://x/GeographicalLocation/1"};
  EXPECT_TRUE(is_presentation_document(model));
  model.profiles.push_back(std::string(k_eq30));
  EXPECT_FALSE(is_presentation_document(model));
}

// Documents of profiles the network is not read from are told by their header: its profile URIs
// (`Model.profile`, `conformsTo`), else its keywords, in a FullModel or a dataset description.
TEST(CgmesChecks, DocumentsOfProfilesTheNetworkIsNotReadFrom) {
  constexpr std::string_view nc = "xmlns:dcat='http://www.w3.org/ns/dcat#' xmlns:dcterms='http://purl.org/dc/terms/#' "
                                  "xmlns:nc='http://entsoe.eu/ns/nc#'";
  constexpr std::string_view ra = "http://entsoe.eu/ns/CIM/RemedialAction-EU/2.3";
  // One object of a foreign profile. The expectation is the same for rows with and without it
  // where the header decides; with no header at all, the last row, the object alone does not mark
  // the document as unmapped.
  const std::string action = "<nc:RemedialAction rdf:ID='_a'/>";
  const struct {
    std::string text;
    // The profiles to be reported; empty means that the document is read as part of the network.
    std::vector<std::string> profiles;
  } cases[] = {
      {rdf(header(ra) + action, nc), {std::string{ra}}},
      {rdf(header(core::str_cat(ra, " ", k_eq30)) + action, nc), {}},  // one of the network's profiles
      {rdf(header(k_tp30), nc), {}},
      {rdf(header("http://iec.ch/TC57/ns/CIM/DiagramLayout-EU/3.0"), nc), {}},
      {rdf(header("http://entsoe.eu/CIM/EquipmentShortCircuit/3/1"), nc), {}},
      {rdf(header("", "<dcat:keyword>RA</dcat:keyword>") + action, nc), {"RA"}},
      {rdf(header("", "<dcat:keyword>SSH</dcat:keyword>"), nc), {}},
      {rdf(header("", core::str_cat("<dcat:keyword>AE</dcat:keyword><dcterms:conformsTo>", ra,
                                    "</dcterms:conformsTo>")), nc),
       {std::string{ra}}},
      {rdf(core::str_cat("<dcat:Dataset rdf:about='urn:uuid:d'><dcterms:conformsTo> ", ra,
                         " </dcterms:conformsTo></dcat:Dataset>", action), nc),
       {std::string{ra}}},
      {rdf(core::str_cat("<dcat:Dataset rdf:about='urn:uuid:d'><dcterms:conformsTo rdf:resource='", ra,
                         "'/></dcat:Dataset>", action), nc),
       {std::string{ra}}},
      {rdf(header("") + action, nc), {}},  // nothing declared: read as before
      {rdf(action, nc), {}},
  };
  for (const auto& c : cases) {
    CaseResult<CgmesDocument> loaded = load_cgmes_document(CgmesProfileDocument{"d.xml", c.text});
    ASSERT_TRUE(loaded.ok()) << failure_text(loaded.error());
    EXPECT_EQ(unmapped_document_profiles(loaded.value()), c.profiles) << c.text;
  }
}

TEST(CgmesChecks, HeaderNotes) {
  CaseResult<CgmesDocument> loaded = load_cgmes_document(fixture("edge/header_notes.xml"));
  ASSERT_TRUE(loaded.ok());
  CgmesFindings findings;
  // A copy, so that a creation time can be added without touching the loaded document.
  CgmesModelHeader model = *loaded.value().header;
  model.created = "c";
  report_model_header("h.xml", model, findings);
  // The notes come in this fixed order, one per kind. Of the seven dependencies five are listed
  // and two counted, and the three unmapped values are grouped by name: two of
  // `md:Model.Supersedes` and one of `md:Model.messageType`.
  const std::vector<std::string> expected = {
      "READ.CGMES.FIELD_UNMAPPED FullModel RDF identity `notes` in `h.xml` is not retained in the electrical model; "
      "fresh CGMES emission assigns a deterministic FullModel identity",
      "READ.CGMES.FIELD_UNMAPPED FullModel property `Model.created` in `h.xml` is `c` and is not retained; "
      "`Model.scenarioTime`, when present, remains the network case date",
      "READ.CGMES.FIELD_UNMAPPED FullModel in `h.xml` has 7 `Model.DependentOn` reference(s) [`d1`, `d2`, `d3`, "
      "`d4`, `d5`] and 2 more; the merged electrical model does not retain profile document dependencies and fresh "
      "emission rebuilds them",
      "READ.CGMES.FIELD_UNMAPPED FullModel in `h.xml` has 3 unmapped property value(s): `md:Model.Supersedes` (2), "
      "`md:Model.messageType` (1); fresh CGMES emission omits them",
      "READ.CGMES.FIELD_UNMAPPED FullModel in `h.xml` has 1 property value(s) encoded as nested RDF/XML: "
      "`md:Model.origin` (1); a header property reaches the electrical model as one text value and a nested "
      "structure has no such spelling",
  };
  EXPECT_EQ(load_messages(findings), expected);

  // Five references are all listed; the library's own authority silences the FullModel notes.
  CgmesFindings five;
  CgmesModelHeader own;
  own.identity = "x";
  own.dependent_on = {"a", "b", "c", "d", "e"};
  report_model_header("d.xml", own, five);
  // One note for the identity and one for the dependencies. With exactly five references the list
  // ends in `]; the`, without `and 0 more`, which the next check looks for.
  ASSERT_EQ(five.entries.size(), 2u);
  EXPECT_NE(five.entries[1].message.find("has 5 `Model.DependentOn` reference(s) [`a`, `b`, `c`, `d`, `e`]; the"),
            std::string::npos);
  own.modeling_authority_set = std::string(OWN_MODELING_AUTHORITY_SET);
  // Setting a scenario time adds no note here. It is handled by retain_case_date_and_name, which
  // needs the state to see whether an earlier document has set the case date.
  own.scenario_time = "t1";
  CgmesFindings quiet;
  report_model_header("d.xml", own, quiet);
  EXPECT_TRUE(quiet.entries.empty());

  CgmesReadState state;
  // The first call stores `t1`, the second brings the same time and adds nothing, and the third
  // differs and leaves one finding while the stored date stays. `quiet` was checked to be empty
  // above, so its single entry must come from the third call.
  retain_case_date_and_name(state, "d.xml", own, quiet);
  retain_case_date_and_name(state, "e.xml", own, quiet);
  own.scenario_time = "t2";
  retain_case_date_and_name(state, "f.xml", own, quiet);
  EXPECT_EQ(state.case_date, "t1");
  EXPECT_EQ(load_messages(quiet),
            std::vector<std::string>{"READ.CGMES.VALUE_APPROXIMATED FullModel `Model.scenarioTime` in `f.xml` is `t2`, "
                                     "which conflicts with the retained case date `t1`; Kelvane keeps the first "
                                     "declared scenario time"});
}

TEST(CgmesChecks, PresentationNote) {
  CaseResult<CgmesDocument> loaded = load_cgmes_document(fixture("edge/diagram_DL.xml"));
  ASSERT_TRUE(loaded.ok());
  // Objects are counted per class and at most three identities of a class are shown: five
  // DiagramObjects appear as three and `2 more`, and with the one Diagram they make up the total
  // of 6.
  EXPECT_EQ(presentation_note(loaded.value()),
            "`diagram_DL.xml` profiles [http://iec.ch/TC57/ns/CIM/DiagramLayout-EU/3.0] contain 6 "
            "presentation/dynamics object(s) that are not mapped (Diagram: 1 [`d1`]; DiagramObject: 5 [`do1`, `do2`, "
            "`do3`] and 2 more)");
}

// The connectivity check on one EQ document with these profiles and this body.
std::string connectivity_outcome(std::string_view profiles, std::string_view body, bool tp_declared = false) {
  // The merge outcome is not looked at, so a mistake in a body would show up as a connectivity
  // failure over an incomplete store.
  CgmesObjectStore store;
  merge_outcome({std::string(body)}, store);
  // The check takes one list of profiles per document; this is the list for the single document.
  // The loop below fills it with the same splitting as header(), so single spaces apply here too.
  std::vector<std::vector<std::string>> lists(1);
  std::string_view rest = profiles;
  while (!rest.empty()) {
    const std::size_t cut = rest.find(' ');
    lists[0].emplace_back(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  }
  CgmesFindings findings;
  CaseResult<void> checked = check_bus_connectivity(store, lists, tp_declared, findings);
  // A pass must leave no finding. If one is left, the returned text matches no expectation and the
  // calling test fails.
  if (checked.ok()) return findings.entries.empty() ? "" : "finding without failure";
  // A refusal has to be reported twice with the same words, as the failure and as exactly one
  // finding. The prefix of the failure is cut off by its length, because the finding carries a
  // code in its place.
  EXPECT_EQ(load_messages(findings), std::vector<std::string>{core::str_cat(
                                    "READ.CGMES.CONNECTIVITY_INSUFFICIENT ",
                                    failure_text(checked.error()).substr(std::string_view("CGMES read error: ").size()))});
  return failure_text(checked.error());
}

TEST(CgmesChecks, BusConnectivity) {
  // One terminal refers to the node and the other to nothing. The first is enough for the check to
  // pass; it does not demand a node for every terminal.
  constexpr std::string_view nodes =
      "<cim:ConnectivityNode rdf:ID='n'/><cim:Terminal rdf:ID='t'><cim:Terminal.ConnectivityNode rdf:resource='#n'/>"
      "</cim:Terminal><cim:Terminal rdf:ID='u'/>";
  constexpr std::string_view no_reference = "<cim:ConnectivityNode rdf:ID='n'/><cim:Terminal rdf:ID='t'/>";
  const std::string eq16 = "http://entsoe.eu/CIM/EquipmentCore/3/1";
  const std::string op16 = "http://entsoe.eu/CIM/EquipmentOperation/3/1";
  // Ends in the middle of a sentence because each case appends its own count of ConnectivityNodes.
  const std::string bus_branch =
      "the declared profiles describe bus branch equipment (no EquipmentOperation or CGMES 3 CoreEquipment profile "
      "with ConnectivityNodes), so nothing states which terminals share a bus; the set has ";
  // The frame common to all refusals: the reason tells whether TP data is undeclared or declared
  // but empty, the detail tells why EQ cannot take its place.
  const auto failure = [](std::string_view reason, std::string_view detail) {
    return load_cgmes_failure(core::str_cat(reason, " and buses cannot be calculated: ", detail,
                                       "; a TP profile, or an EQ profile with ConnectivityNode connectivity and "
                                       "switch positions, is required"));
  };
  // These calls vary one condition at a time. The same nodes pass with the operation profile and
  // fail without it, the 3.0 core profile passes alone, and a CoreEquipment profile of version 2.9
  // does not count as 3.0. With no nodes the wording depends on the profiles: the 3.0 profile is
  // then described as bus branch, while the operation profile yields the node breaker wording.
  EXPECT_EQ(connectivity_outcome(eq16 + " " + op16, nodes), "");
  EXPECT_EQ(connectivity_outcome(eq16, nodes),
            failure("the set declares no TP profile data", bus_branch + "1 ConnectivityNode record(s)"));
  EXPECT_EQ(connectivity_outcome(eq16, nodes, true),
            failure("the TP profile data defines no TopologicalNode records", bus_branch + "1 ConnectivityNode record(s)"));
  EXPECT_EQ(connectivity_outcome(k_eq30, nodes), "");
  EXPECT_EQ(connectivity_outcome("http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/2.9", nodes),
            failure("the set declares no TP profile data", bus_branch + "1 ConnectivityNode record(s)"));
  EXPECT_EQ(connectivity_outcome(k_eq30, ""),
            failure("the set declares no TP profile data", bus_branch + "0 ConnectivityNode record(s)"));
  EXPECT_EQ(connectivity_outcome(eq16 + " " + op16, ""),
            failure("the set declares no TP profile data", "the node breaker profiles define no ConnectivityNode records"));
  EXPECT_EQ(connectivity_outcome(k_eq30, no_reference),
            failure("the set declares no TP profile data", "none of the 1 Terminal record(s) references a ConnectivityNode"));
}

TEST(CgmesChecks, UnmappedFields) {
  std::string body;
  // Seven lines, enough to go past the five identities a note lists. The mRID of l1 normalises to
  // `l1`, equal to its RDF identity, and gives no note. That of l2 is trimmed to `other`, which
  // differs, and gives one.
  for (int i = 1; i <= 7; ++i) {
    body += core::str_cat("<cim:ACLineSegment rdf:ID='l", std::to_string(i), "'><cim:ACLineSegment.r>1</cim:ACLineSegment.r>");
    if (i == 1) body += "<cim:IdentifiedObject.mRID>urn:uuid:_l1</cim:IdentifiedObject.mRID>";
    if (i == 2) body += "<cim:IdentifiedObject.mRID> other </cim:IdentifiedObject.mRID>";
    body += "</cim:ACLineSegment>";
  }
  body += "<cim:Bay rdf:ID='b1'/><cim:Bay rdf:ID='b2'/><cim:GeographicalRegion rdf:ID='g'/>";
  body += "<cim:Substation rdf:ID='s'><cim:Substation.Region rdf:resource='#g'/></cim:Substation>";
  // Merges into a new store on every call, so consumption marks from one report cannot affect the
  // next; the two reports differ in the authority alone.
  const auto report = [&](std::optional<std::string_view> authority) {
    CgmesObjectStore store;
    merge_outcome({body}, store, authority);
    // Reading the resistance of l7 consumes it, which is why the note speaks of 6 values of 7 and
    // l7 is not among the objects. value() also makes sure the read succeeded.
    read_number(store, "l7", "ACLineSegment.r").value();
    CgmesFindings findings;
    report_unmapped_fields(store, findings);
    return load_messages(findings);
  };
  const std::vector<std::string> expected = {
      "READ.CGMES.FIELD_UNMAPPED ACLineSegment `l2` property `IdentifiedObject.mRID` is text `other`, but its RDF "
      "identity is `l2`; a CIM object has one identity in the balanced calculation view, taken from the RDF identity, "
      "and fresh CGMES output replaces this mRID",
      "READ.CGMES.RECORD_UNMAPPED 2 Bay object(s) state no electrical value and no container the balanced calculation "
      "view holds; their identity metadata is retained and nothing else",
      "READ.CGMES.RECORD_UNMAPPED 1 GeographicalRegion object(s) state no electrical value and no container the "
      "balanced calculation view holds; their identity metadata is retained and nothing else",
      "READ.CGMES.FIELD_UNMAPPED 6 ACLineSegment object(s) state 6 `ACLineSegment.r` value(s) that no field of the "
      "balanced calculation view holds (objects: [`l1`, `l2`, `l3`, `l4`, `l5`] and 1 more); fresh CGMES output "
      "omits this field",
      "READ.CGMES.FIELD_UNMAPPED 1 Substation object(s) state 1 `Substation.Region` value(s) that no field of the "
      "balanced calculation view holds (objects: [`s`]); fresh CGMES output omits this field",
  };
  EXPECT_EQ(report("https://grid.example"), expected);
  // Only the library's own documents: regions and the writer's own extra values are not reported.
  const std::vector<std::string> own = report(OWN_MODELING_AUTHORITY_SET);
  // Two of the five notes go away, the GeographicalRegion record and `Substation.Region`. The mRID
  // note remains in front, followed by the bays and the line values, so a document of the
  // library's own is not exempt from every report.
  ASSERT_EQ(own.size(), 3u);
  EXPECT_NE(own[1].find("2 Bay object(s)"), std::string::npos);
  EXPECT_NE(own[2].find("6 ACLineSegment object(s)"), std::string::npos);
}

// The whole read of fixture documents: its outcome and findings' codes.
struct DriverOutcome {
  // `network` when the read succeeded, otherwise the failure text.
  std::string result;
  std::vector<std::string> findings;
};

// Runs the whole reader, so it covers the order of the steps and not just each of them. Findings
// are collected from the context after a failure as well, since those made before it stay there.
DriverOutcome read_fixtures(const std::vector<std::string>& names) {
  CgmesProfileSet set;
  // The order of the names is the order of the documents in the set, which the tests rely on when
  // they expect header notes in sequence.
  for (const std::string& name : names) set.push_back(fixture(name));
  ReaderContext context;
  CaseResult<BalancedNetwork> read = read_cgmes_profile_set(std::move(set), "case", context);
  DriverOutcome outcome;
  outcome.result = read.ok() ? "network" : failure_text(read.error());
  for (const auto& diagnostic : context.findings) {
    outcome.findings.push_back(core::str_cat(diagnostic.code(), " ", diagnostic.message));
  }
  return outcome;
}

TEST(CgmesDriver, FixtureSetsReachTheAssembly) {
  const DriverOutcome north = read_fixtures(
      {"set_3_0/north_EQ.xml", "set_3_0/north_TP.xml", "set_3_0/north_SSH.xml", "set_3_0/north_SV.xml"});
  EXPECT_EQ(north.result, "network");
  // Header notes of the four documents come first: identity, authority for each; created and version of EQ;
  // DependentOn of TP.
  ASSERT_GT(north.findings.size(), 11u);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_TRUE(north.findings[i].starts_with("READ.CGMES.FIELD_UNMAPPED FullModel"));
  EXPECT_FALSE(north.findings[11].starts_with("READ.CGMES.FIELD_UNMAPPED FullModel"));
  // The south set's one node lies in a voltage level without a base voltage, and its breaker states none.
  const DriverOutcome south = read_fixtures({"set_2_4_15/south_EQ.xml", "set_2_4_15/south_SSH.xml"});
  // This failure comes from calculating the buses, so it also shows that the 2.4.15 set got
  // through loading, merging and the connectivity check on its EQ and SSH documents alone.
  EXPECT_EQ(south.result, load_cgmes_failure("calculated bus for ConnectivityNode `cn1` has no nominal voltage: its "
                                        "container `v1` is not a VoltageLevel with a BaseVoltage and no attached "
                                        "conducting equipment states a BaseVoltage"));
}

TEST(CgmesDriver, SetFailures) {
  // The diagram document is included to show the order of steps: the release decision fails before
  // the presentation note would be written.
  const DriverOutcome releases = read_fixtures({"set_2_4_15/south_EQ.xml", "set_3_0/north_EQ.xml", "edge/diagram_DL.xml"});
  EXPECT_EQ(releases.result, load_cgmes_failure("one profile set declares more than one CGMES release: CGMES 2.4.15 "
                                           "(CIM16), CGMES 3.0 (CIM100)"));
  // Header notes stay; the presentation note is never emitted.
  EXPECT_FALSE(releases.findings.empty());
  for (const std::string& finding : releases.findings) EXPECT_EQ(finding.find("presentation"), std::string::npos);

  // A document that cannot be loaded fails the set even though the one before it is a mere
  // presentation document.
  const DriverOutcome presentation = read_fixtures({"edge/diagram_DL.xml", "edge/mixed_namespaces.xml"});
  EXPECT_EQ(presentation.result, load_cgmes_failure("one CGMES XML document mixes CIM16 and CIM100 namespaces: "
                                               "http://iec.ch/TC57/2013/CIM-schema-cim16#, http://iec.ch/TC57/CIM100#"));

  // Only a presentation document and a header without profiles: missing EQ, after the presentation note.
  CgmesProfileSet set{fixture("edge/diagram_DL.xml"),
                      CgmesProfileDocument{"plain.xml", rdf("<cim:TopologicalNode rdf:ID='n'/>")}};
  ReaderContext context;
  CaseResult<BalancedNetwork> read = read_cgmes_profile_set(std::move(set), std::nullopt, context);
  ASSERT_FALSE(read.ok());
  // The message lists the profiles that were stated. `plain.xml` has no header and adds nothing to
  // the list, so the diagram profile stands there alone.
  EXPECT_EQ(failure_text(read.error()),
            load_cgmes_failure("CGMES profile set is missing required EQ profile data: no document of the set is of an "
                               "EQ profile; the profiles the documents state are "
                               "[`http://iec.ch/TC57/ns/CIM/DiagramLayout-EU/3.0`]"));
  ASSERT_FALSE(context.findings.empty());
  // Being the last finding, the presentation note was written before the failure and nothing was
  // added after it.
  EXPECT_EQ(context.findings.back().code(), "READ.CGMES.RECORD_UNMAPPED");
  EXPECT_NE(context.findings.back().message.find("presentation/dynamics"), std::string::npos);

  // Bus-branch equipment without TP data: a finding and the failure.
  CgmesProfileSet bus_branch{CgmesProfileDocument{
      "eq.xml", rdf(header("http://entsoe.eu/CIM/EquipmentCore/3/1") + "<c16:ConnectivityNode rdf:ID='n'/>", k_cim16)}};
  // A context of its own, because back() must look at findings of this read and not at those left
  // by the one before.
  ReaderContext bus_context;
  CaseResult<BalancedNetwork> refused = read_cgmes_profile_set(std::move(bus_branch), std::nullopt, bus_context);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(failure_text(refused.error()).find("bus branch equipment"), std::string::npos);
  ASSERT_FALSE(bus_context.findings.empty());
  EXPECT_EQ(bus_context.findings.back().code(), "READ.CGMES.CONNECTIVITY_INSUFFICIENT");

  // No release at all.
  CgmesProfileSet plain{CgmesProfileDocument{"x.xml", "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>"}};
  ReaderContext plain_context;
  CaseResult<BalancedNetwork> none = read_cgmes_profile_set(std::move(plain), std::nullopt, plain_context);
  // The root declares the RDF namespace alone and loads without complaint, so it is the set as a
  // whole that is refused.
  EXPECT_EQ(failure_text(none.error()), load_cgmes_failure("no file declares a CIM16/CIM100 namespace; not a CGMES set"));
}

TEST(CgmesDriver, PeerExportsLoadAndMerge) {
  const std::filesystem::path root = kelvane::testing::public_data_dir() / "cgmes";
  for (const char* folder : {"ieee14_cgmes_2_4_15", "ieee14_cgmes_3_0", "four_substations_node_breaker_cgmes_3_0"}) {
    SCOPED_TRACE(folder);
    // New for each folder, since the exports describe networks of their own and must not merge
    // with one another.
    CgmesReadState state;
    // A directory is listed in no particular order, so the documents may be merged with
    // descriptions ahead of definitions. The checks below therefore have to hold for any order.
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      CaseResult<CgmesDocument> document =
          load_cgmes_document(CgmesProfileDocument{entry.path().filename().string(), file_text(entry.path())});
      ASSERT_TRUE(document.ok()) << failure_text(document.error());
      ASSERT_TRUE(document.value().header.has_value());
      // Moving the objects out leaves the header of the document intact, so its authority can be
      // passed in the same call.
      ASSERT_TRUE(merge_document_objects(state.store, std::move(document.value().objects),
                                         document.value().header->modeling_authority_set)
                      .ok());
    }
    std::vector<DroppedStateRecords> dropped;
    EXPECT_TRUE(
        check_reference_targets(state.store, !objects_of_class(state.store, "TopologicalNode").empty(), dropped).ok());
    // In these complete sets every state record must find its target; a dropped one would point to
    // an identity normalised differently in two documents.
    EXPECT_TRUE(dropped.empty());
    // Without this the loop below would pass for a store that has no terminals at all.
    EXPECT_FALSE(objects_of_class(state.store, "Terminal").empty());
    // Every terminal's EQ definition and TP description are one object.
    for (const std::size_t terminal : objects_of_class(state.store, "Terminal")) {
      const std::string_view identity = state.store.objects()[terminal].identity;
      EXPECT_TRUE(read_reference(state.store, identity, "Terminal.ConductingEquipment").has_value()) << identity;
      EXPECT_TRUE(read_reference(state.store, identity, "Terminal.TopologicalNode").has_value()) << identity;
    }
  }
}

// The cache works an answer out once per text, told by its address and length: the same bytes at
// another address are another text, a shorter text at the same address takes the slot over, and
// the empty text without an address is not mistaken for an unused slot.
TEST(TextAddressCache, KeepsOneAnswerPerAddressAndLength) {
  // The same 15 characters twice in one buffer, with a space at index 15. `first` and `second`,
  // which starts at 16, are equal in content and differ in address, while `shorter` and `empty`
  // share the address of `first` and differ in length.
  const std::string names = "ACLineSegment.r ACLineSegment.r";
  const std::string_view first(names.data(), 15);
  const std::string_view second(names.data() + 16, 15);
  const std::string_view shorter(names.data(), 13);
  const std::string_view empty(names.data(), 0);
  TextAddressCache<std::size_t, 4> cache;
  std::vector<std::string_view> worked;
  // The answer encodes how it came about: ten times the length plus the number of answers worked
  // out so far, this one included. The first is 15 * 10 + 1 = 151, and a second working out of the
  // same text would give 152, so the number tells a kept answer from a new one.
  const auto answer_of = [&](std::string_view text) {
    worked.push_back(text);
    return text.size() * 10 + worked.size();
  };
  EXPECT_EQ(cache.answer(first, answer_of), 151u);
  EXPECT_EQ(cache.answer(first, answer_of), 151u);
  EXPECT_EQ(worked.size(), 1u);
  // Worked out second: 13 * 10 + 2 = 132. The two empty texts after it have length 0, so their
  // answers 3 and 4 are the count itself; the 4 shows that a view without an address is told apart
  // from the empty view at the address of `first`.
  EXPECT_EQ(cache.answer(shorter, answer_of), 132u);
  EXPECT_EQ(cache.answer(empty, answer_of), 3u);
  EXPECT_EQ(cache.answer(empty, answer_of), 3u);
  EXPECT_EQ(cache.answer(std::string_view{}, answer_of), 4u);
  EXPECT_EQ(cache.answer(std::string_view{}, answer_of), 4u);
  EXPECT_EQ(worked.size(), 4u);
  // `first` lost its slot to the texts at its address.
  EXPECT_EQ(cache.answer(second, answer_of), 155u);
  // 15 * 10 + 6 = 156 and not 151: the answer for `first` had to be worked out again as the sixth.
  EXPECT_EQ(cache.answer(first, answer_of), 156u);
  // Views compare by content here, so `first` and `second` look alike in this list, as do the two
  // empty ones. It checks the number and order of the calls, while the answers above tell the
  // addresses apart.
  EXPECT_EQ(worked, (std::vector<std::string_view>{first, shorter, empty, {}, second, first}));
  // A kept answer can be changed in place.
  cache.answer(first, answer_of) = 7;
  // The 7 could not come from `answer_of`, whose count is already past six, so the change was made
  // in the slot itself and the repeated question found it there.
  EXPECT_EQ(cache.answer(first, answer_of), 7u);
}

}  // namespace
}  // namespace kelvane::tx
