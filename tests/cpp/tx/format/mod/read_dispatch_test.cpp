/*
 * Covers the step that sends a case text to the reader for its format, and the checks around it.
 * The read tests give each reader an input it must refuse and look at the error, which shows how
 * far the text got. The others check the format labels, the rule for what counts as a case with
 * content, and the sniffers that recognise IIDM and CGMES from markers in the text.
 */
#include "tx/format/mod/read_dispatch.h"
#include "tx/format/cgmes/read/detect.h"

#include <gtest/gtest.h>

#include "core/json/writer.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

// This format is refused whatever the document holds, since it describes a calculation and not a
// network. The message has to point the caller to the entry point that does read it.
TEST(ReadCase, GoChallengeDocumentsAreRefused) {
  ReaderContext context;
  const CaseResult<BalancedNetwork> read = read_case("{}", CaseFormat::goc3_json, std::nullopt, context);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(display_case_error(read.error()),
            "unknown or unsupported case format: goc3-json defines a GO Challenge 3 calculation; use kelvane::parse "
            "to obtain AcScucInstance or AcScucSolution");
}

TEST(ReadCase, CgmesProfileDataReachesTheNetworkAssembly) {
  // The profile set is gathered and checked; the assembly refuses a node without a base voltage.
  ReaderContext context;
  // The error comes from the assembly, so reaching it shows that the profile header was accepted.
  // The identifier `_n` is reported as `n`, without its leading underscore.
  const CaseResult<BalancedNetwork> read = read_case(
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:cim='http://iec.ch/TC57/CIM100#' "
      "xmlns:md='http://iec.ch/TC57/61970-552/ModelDescription/1#'><md:FullModel><md:Model.profile>"
      "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile></md:FullModel>"
      "<cim:TopologicalNode rdf:ID='_n'/></rdf:RDF>",
      CaseFormat::cgmes, std::nullopt, context);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(display_case_error(read.error()).find("TopologicalNode `n` has no TopologicalNode.BaseVoltage reference"),
            std::string::npos);
}

TEST(ReadCase, IidmDocumentsAreRefusedByTheirReader) {
  for (const auto& [format, label] : {std::pair{CaseFormat::xiidm, "XIIDM XML read error: "},
                                      std::pair{CaseFormat::jiidm, "JIIDM JSON read error: "}}) {
    ReaderContext context;
    const CaseResult<BalancedNetwork> read = read_case("x", format, std::nullopt, context);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), CaseErrorKind::FormatRead);
    // `rfind` with position 0 matches only at the start, so this tests the prefix and leaves the
    // reader's own wording free.
    EXPECT_EQ(display_case_error(read.error()).rfind(label, 0), 0u) << display_case_error(read.error());
  }
}

TEST(ReadCase, LabelsOfEveryFormat) {
  EXPECT_EQ(case_format_label(CaseFormat::matpower), "MATPOWER .m");
  EXPECT_EQ(case_format_label(CaseFormat::opfdata_json), "DeepMind OPFData JSON");
  EXPECT_EQ(case_format_label(CaseFormat::cgmes), "CGMES 3.0 profile set");
}

// A container holding one record in the named list.
SharedValue<DetailedConnectivity> connectivity(std::string_view collection) {
  const ComponentId id = core::new_component_id("x", "1").value();
  DetailedConnectivity detail;
  // A name that matches neither list gives an empty record without complaint, so a mistyped
  // argument would look like missing content.
  if (collection == "dc_grounds") detail.dc_grounds.push_back(DcGround{.component = id});
  if (collection == "voltage_levels") detail.voltage_levels.push_back(VoltageLevel{.component = id});
  return SharedValue<DetailedConnectivity>(std::move(detail));
}

// Content means buses, DC equipment or, for an IIDM source only, voltage levels. The same kind of
// network is tried with and without the deciding property.
TEST(RequireCaseContent, BusesDcEquipmentOrIidmVoltageLevels) {
  EXPECT_TRUE(require_case_content(fixtures::network_of({1}), "MATPOWER .m").ok());
  const CaseResult<void> empty = require_case_content(new_balanced_network("x"), "MATPOWER .m");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(display_case_error(empty.error()), "MATPOWER .m read error: case has no buses or DC equipment");

  BalancedNetwork dc = new_balanced_network("x");
  dc.body_mut().detailed_connectivity = connectivity("dc_grounds");
  EXPECT_TRUE(require_case_content(dc, "L").ok());

  BalancedNetwork levels = new_balanced_network("x");
  levels.body_mut().detailed_connectivity = connectivity("voltage_levels");
  EXPECT_FALSE(require_case_content(levels, "L").ok());
  // Nothing but the source format changes between the two checks, so it alone turns the refusal
  // into acceptance.
  levels.body_mut().source_format = SourceFormat::xiidm;
  EXPECT_TRUE(require_case_content(levels, "L").ok());

  // An IIDM network without voltage levels is an empty case, not a missing one; other formats refuse.
  for (const SourceFormat format : {SourceFormat::xiidm, SourceFormat::jiidm}) {
    BalancedNetwork iidm = new_balanced_network("x");
    iidm.body_mut().source_format = format;
    EXPECT_TRUE(require_case_content(iidm, "L").ok());
  }
  // The counterpart to the loop above: an empty CGMES network is refused where an empty IIDM one
  // passes.
  BalancedNetwork cgmes = new_balanced_network("x");
  cgmes.body_mut().source_format = SourceFormat::cgmes;
  EXPECT_FALSE(require_case_content(cgmes, "L").ok());
}

// An IIDM text needs both a `network` root, with or without a prefix, and a known namespace; each
// of the two refused rows has just one of them.
TEST(ContentSniffers, IidmAndCgmes) {
  EXPECT_TRUE(looks_like_iidm_xml(R"(<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_7">)"));
  EXPECT_TRUE(looks_like_iidm_xml(R"(<network xmlns="http://www.itesla_project.eu/schema/iidm/1_0">)"));
  EXPECT_FALSE(looks_like_iidm_xml(R"(<network xmlns="http://example.org/">)"));
  EXPECT_FALSE(looks_like_iidm_xml(R"(<x xmlns="http://www.powsybl.org/schema/iidm/1_7"/>)"));
  // The blanks push the root element beyond the beginning that the sniffer looks at, so an
  // otherwise matching element goes unseen.
  const std::string far = std::string(16'400, ' ') + R"(<network xmlns="http://www.powsybl.org/schema/iidm/1_7">)";
  EXPECT_FALSE(looks_like_iidm_xml(far));

  EXPECT_TRUE(has_cgmes_markers("<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\"><md:FullModel/>"));
  EXPECT_TRUE(has_cgmes_markers("<rdf:RDF CIM-schema-cim16 FullModel"));
  // The CIM namespace alone is not enough; without `FullModel` the text is not taken for CGMES.
  EXPECT_FALSE(has_cgmes_markers("<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\">"));
}

}  // namespace
}  // namespace kelvane::tx
