/*
 * Checks four pieces around the CGMES reader: the mapping from class name to component kind with
 * its cache, the making of component identities, the file extension of each case format, and the
 * refusals of the one-buffer read. Tables drive the mapping and extension tests, one row per
 * expected answer, while the reader test feeds three documents through one shared context. Each
 * document gets further than the one before, so the error text shows where the read stopped.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/driver.h"
#include "tx/format/mod/format_extensions.h"

namespace kelvane::tx {
namespace {

TEST(CgmesComponentKinds, KindTable) {
  // Matching is exact in case and in every letter: `Switcj` differs from `Switch` only at the end
  // and `topologicalnode` only in case, and both fall back to `cgmes_object`. An empty and an
  // absent class name take the same fallback instead of failing.
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {"TopologicalNode", "bus"},
      {"ACLineSegment", "branch"},
      {"PowerTransformer", "branch"},
      {"Line", "line"},
      {"DisconnectingCircuitBreaker", "switch"},
      {"EquivalentInjection", "load"},
      {"ExternalNetworkInjection", "generator"},
      {"NonlinearShuntCompensator", "shunt"},
      {"StaticVarCompensator", "static_var_compensator"},
      {"ACDCConverterDCTerminal", "dc_terminal"},
      {"DCLine", "dc_line_container"},
      {"DCLineSegment", "dc_line"},
      {"DCBreaker", "dc_switch"},
      {"VsConverter", "voltage_source_converter"},
      {"CsConverter", "line_commutated_converter"},
      // Every name of lengths 4, 6 and 8, and names of those lengths that are none of them.
      {"Fuse", "switch"},
      {"Switch", "switch"},
      {"Jumper", "switch"},
      {"DCNode", "dc_node"},
      {"Terminal", "terminal"},
      {"Junction", "junction"},
      {"DCGround", "dc_ground"},
      {"DCBusbar", "dc_busbar"},
      {"Lime", "cgmes_object"},
      {"Switcj", "cgmes_object"},
      {"Terminax", "cgmes_object"},
      {"", "cgmes_object"},
      {"Bay", "cgmes_object"},
      {"topologicalnode", "cgmes_object"},
      {std::nullopt, "cgmes_object"},
  };
  for (const auto& [class_name, kind] : cases) {
    EXPECT_EQ(component_kind_of_class(class_name), kind) << class_name.value_or("(none)");
  }
}

TEST(CgmesComponentKinds, KindKeptForTheLastText) {
  const std::string terminal = "Terminal";
  const std::string node = "TopologicalNode";
  const std::string other_terminal = "Terminal";
  ComponentKindCache cache;
  EXPECT_EQ(cache.kind_of(terminal), "terminal");
  EXPECT_EQ(cache.kind_of(terminal), "terminal");
  // This view starts at the same address as the cached text but is only `Term`, so a cache
  // comparing addresses without lengths would wrongly answer `terminal`.
  EXPECT_EQ(cache.kind_of(std::string_view(terminal).substr(0, 4)), "cgmes_object");
  EXPECT_EQ(cache.kind_of(node), "bus");
  // Equal text held in another string, asked for after `node` was the last text, must still give
  // the same kind.
  EXPECT_EQ(cache.kind_of(other_terminal), "terminal");
  EXPECT_EQ(cache.kind_of(std::string_view{}), "cgmes_object");
}

TEST(CgmesComponentKinds, IdentitiesAreCheckedComponentIds) {
  const CaseResult<core::ComponentId> id = cgmes_component_id("bus", "abc");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value().component_type(), "bus");
  EXPECT_EQ(id.value().local_id(), "abc");
  // The explicit length 3 keeps the zero byte inside the string; without it the literal would end
  // at `a` and test nothing about embedded zeros.
  for (const std::string& identity : {std::string{}, std::string("a\0b", 3), std::string(65'537, 'x')}) {
    const CaseResult<core::ComponentId> refused = cgmes_component_id("bus", identity);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(display_case_error(refused.error()),
              "CGMES read error: VALIDATE.COMPONENT.INVALID_ID: a component type and local identity must both be "
              "nonempty and bounded");
  }
}

TEST(CaseFormatExtensions, ExtensionsAndDefaultArtifactNames) {
  const std::pair<CaseFormat, std::string_view> cases[] = {
      {CaseFormat::powermodels_json, "case.json"}, {CaseFormat::egret_json, "case.json"},
      {CaseFormat::psse, "case.raw"},              {CaseFormat::psse_rawx, "case.rawx"},
      {CaseFormat::powerworld, "case.aux"},        {CaseFormat::pandapower_json, "case.json"},
      {CaseFormat::matpower, "case.m"},            {CaseFormat::pslf, "case.epc"},
      {CaseFormat::goc3_json, "case.json"},        {CaseFormat::brask_json, "case.json"},
      {CaseFormat::opfdata_json, "case.json"},     {CaseFormat::xiidm, "case.xiidm"},
      {CaseFormat::jiidm, "case.jiidm"},           {CaseFormat::cgmes, "case.xml"},
      {CaseFormat::ucte, "case.uct"},
  };
  // A format added to the count without a row here stops the build, so the table cannot fall
  // behind.
  static_assert(std::size(cases) == k_case_format_count);
  for (const auto& [format, path] : cases) {
    EXPECT_EQ(default_case_artifact_path(format).text(), path);
    EXPECT_EQ("case." + std::string{format_extension(format)}, path);
  }
  EXPECT_EQ(format_extension(CaseFormat::cgmes), "xml");
}

TEST(CgmesReadDriver, OneBufferRoadRefusesDeclarationsBeforeReading) {
  ReaderContext context;
  // The `rdf` prefix is undeclared here too, yet the error names the DTD, so that check comes
  // before the root element is judged.
  const CaseResult<BalancedNetwork> declared = read_cgmes_buffer("<!DOCTYPE x><rdf:RDF/>", std::nullopt, context);
  ASSERT_FALSE(declared.ok());
  EXPECT_EQ(display_case_error(declared.error()),
            "CGMES read error: CGMES XML must not contain a DTD or entity declaration");
  // Without its namespace declaration the root is just `RDF`.
  const CaseResult<BalancedNetwork> unbound = read_cgmes_buffer("<rdf:RDF/>", std::nullopt, context);
  ASSERT_FALSE(unbound.ok());
  EXPECT_EQ(display_case_error(unbound.error()), "CGMES read error: top level element is `RDF`, not rdf:RDF");
  // Root and model header pass this time, and the read stops at the node, which has no base
  // voltage. The identity `_n` is reported as `n`, without its leading underscore.
  const CaseResult<BalancedNetwork> read = read_cgmes_buffer(
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:cim='http://iec.ch/TC57/CIM100#' "
      "xmlns:md='http://iec.ch/TC57/61970-552/ModelDescription/1#'><md:FullModel><md:Model.profile>"
      "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile></md:FullModel>"
      "<cim:TopologicalNode rdf:ID='_n'/></rdf:RDF>",
      std::nullopt, context);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(display_case_error(read.error()),
            "CGMES read error: TopologicalNode `n` has no TopologicalNode.BaseVoltage reference");
  // All three failed reads used this context, and none may leave a finding in it.
  EXPECT_TRUE(context.findings.empty());
  EXPECT_TRUE(core::check_diagnostic_registry(cgmes_read_diagnostic_areas()).empty());
}

}  // namespace
}  // namespace kelvane::tx
