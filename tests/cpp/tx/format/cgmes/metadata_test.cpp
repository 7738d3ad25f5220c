// Component metadata of CGMES objects: names, containers, short names, identifiers and the CIM
// values no record carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/format/cgmes/read/metadata.h"
#include "tx/format/cgmes/support/assembly_fixture.h"

namespace kelvane::tx {
namespace {

using cgmes_test::assembly_fixture;

// Takes the kind first and the CGMES identity second; the tests below use it for both component
// and container ids, so an expectation fixes the kind as well as the local id.
ComponentId metadata_id(std::string_view kind, std::string_view identity) {
  return core::new_component_id(std::string{kind}, std::string{identity}).value();
}

// The record of the object with that identity, from the fixture's store.
ComponentMetadata metadata_of(cgmes_test::AssemblyFixture& fixture, std::string_view identity) {
  // EXPECT is used because gtest's ASSERT macros need a function returning void. An unknown
  // identity therefore fails the test but carries on with object 0, and the failures that follow
  // from that object are side effects of the first one.
  const std::optional<std::size_t> position = fixture.store.position_of(identity);
  EXPECT_TRUE(position.has_value()) << identity;
  // The fixture has already gathered the SvStatus records into sv_status, so a status held by a
  // separate object can reach the component it describes.
  CaseResult<ComponentMetadata> record = component_metadata_of(fixture.store, position.value_or(0), fixture.sv_status);
  EXPECT_TRUE(record.ok()) << display_case_error(record.error());
  return std::move(record).value();
}

// Prefixes the enumeration references with the full namespace. The expected texts hold just the
// part after '#', for example "UnitMultiplier.k".
constexpr std::string_view k_cim = "http://iec.ch/TC57/CIM100#";

TEST(CgmesMetadata, BreakerKeepsNameShortNameContainerAndClass) {
  auto fixture = assembly_fixture(
      "<cim:VoltageLevel rdf:ID='vl'/>"
      "<cim:Breaker rdf:ID='br'><cim:IdentifiedObject.name>BR 1</cim:IdentifiedObject.name>"
      "<cim:IdentifiedObject.shortName>B1</cim:IdentifiedObject.shortName>"
      "<cim:Equipment.EquipmentContainer rdf:resource='#vl'/>"
      "<cim:IdentifiedObject.isFictitious>true</cim:IdentifiedObject.isFictitious></cim:Breaker>"
      "<cim:SvStatus rdf:ID='st'><cim:SvStatus.ConductingEquipment rdf:resource='#br'/>"
      "<cim:SvStatus.inService>false</cim:SvStatus.inService></cim:SvStatus>");
  const ComponentMetadata record = metadata_of(*fixture, "br");
  // The whole record is compared, so a field not set here must keep its default. The id has the
  // general kind "switch", and the exact class survives as the cgmes_class property.
  ComponentMetadata expected{metadata_id("switch", "br")};
  expected.name = "BR 1";
  expected.equipment_container = metadata_id("voltage_level", "vl");
  expected.aliases = {ComponentAlias{"B1", "short_name"}};
  expected.external_identifiers = {ExternalIdentifier{"br", "CGMES"}};
  expected.fictitious = true;
  // SvStatus.inService comes from the separate object `st`, which points at the breaker. Values
  // that have a typed field, such as the name or isFictitious, must not appear here a second time.
  expected.properties = {{"SvStatus.inService", "false"}, {"cgmes_class", "Breaker"}};
  EXPECT_EQ(record, expected);

  // Every value taken is consumed, so none is reported as unmapped later.
  const std::size_t position = *fixture->store.position_of("br");
  // Covers the breaker's own properties; those of the SvStatus object are not looked at. The check
  // has to follow metadata_of, because reading the record is what should mark them.
  const std::size_t count = fixture->store.objects()[position].properties.size();
  for (std::size_t property = 0; property < count; ++property) {
    EXPECT_TRUE(fixture->store.is_consumed(position, property)) << property;
  }
}

// Number texts have two forms: targetValue 110.50 and nominalP 250.0 keep their digits, while the
// compensator's 0.50 and 2.0 become 0.5 and 2. Booleans become lower-case words, so aggregate 0
// and varistorPresent FALSE both give "false". The end refers to `pt` before that object appears,
// so document order must not matter.
TEST(CgmesMetadata, ClassValuesTakeTheirForms) {
  auto fixture = assembly_fixture(core::str_cat(
      "<cim:RegulatingControl rdf:ID='rc'><cim:RegulatingControl.targetValue>110.50</cim:RegulatingControl.targetValue>"
      "<cim:RegulatingControl.enabled>true</cim:RegulatingControl.enabled>"
      "<cim:RegulatingControl.mode rdf:resource='", k_cim, "RegulatingControlModeKind.voltage'/>"
      "<cim:RegulatingControl.targetValueUnitMultiplier rdf:resource='", k_cim, "UnitMultiplier.k'/>"
      "</cim:RegulatingControl>"
      "<cim:ThermalGeneratingUnit rdf:ID='gu'><cim:GeneratingUnit.nominalP>250.0</cim:GeneratingUnit.nominalP>"
      "<cim:IdentifiedObject.description>coal</cim:IdentifiedObject.description>"
      "<cim:Equipment.aggregate>0</cim:Equipment.aggregate>"
      "<cim:GeneratingUnit.genControlSource rdf:resource='", k_cim, "GeneratorControlSource.onAGC'/>"
      "</cim:ThermalGeneratingUnit>"
      "<cim:SynchronousMachine rdf:ID='sm'><cim:RotatingMachine.GeneratingUnit rdf:resource='#gu'/>"
      "<cim:SynchronousMachine.type rdf:resource='", k_cim, "SynchronousMachineKind.generator'/>"
      "<cim:SynchronousMachine.operatingMode rdf:resource='#plain'/>"
      "<cim:SynchronousMachine.referencePriority>1</cim:SynchronousMachine.referencePriority>"
      "<cim:RegulatingCondEq.controlEnabled>true</cim:RegulatingCondEq.controlEnabled>"
      "<cim:RegulatingCondEq.RegulatingControl rdf:resource='#rc'/>"
      "<cim:IdentifiedObject.name rdf:resource='#gu'/></cim:SynchronousMachine>"
      "<cim:SeriesCompensator rdf:ID='sc'><cim:SeriesCompensator.r0>0.50</cim:SeriesCompensator.r0>"
      "<cim:SeriesCompensator.x0>2.0</cim:SeriesCompensator.x0>"
      "<cim:SeriesCompensator.varistorPresent>FALSE</cim:SeriesCompensator.varistorPresent></cim:SeriesCompensator>"
      "<cim:PowerTransformerEnd rdf:ID='end'><cim:PowerTransformerEnd.PowerTransformer rdf:resource='#pt'/>"
      "<cim:TransformerEnd.endNumber>2</cim:TransformerEnd.endNumber></cim:PowerTransformerEnd>"
      "<cim:PowerTransformer rdf:ID='pt'/>"));

  const ComponentMetadata machine = metadata_of(*fixture, "sm");
  EXPECT_EQ(machine.component, metadata_id("generator", "sm"));
  // A name given as a reference is no name.
  EXPECT_EQ(machine.name, std::nullopt);
  // Values of the referenced control `rc` are copied in beside the machine's own, under their
  // RegulatingControl names. The bare reference '#plain' gains its enumeration name and becomes
  // SynchronousMachineOperatingMode.plain. Map equality also demands that no cgmes_class is
  // present, unlike in the records checked below.
  EXPECT_EQ(machine.properties, (PropertyMap{
                                    {"RegulatingCondEq.RegulatingControl", "rc"},
                                    {"RegulatingCondEq.controlEnabled", "true"},
                                    {"RegulatingControl.enabled", "true"},
                                    {"RegulatingControl.mode", "RegulatingControlModeKind.voltage"},
                                    {"RegulatingControl.targetValue", "110.50"},
                                    {"RegulatingControl.targetValueUnitMultiplier", "UnitMultiplier.k"},
                                    {"RotatingMachine.GeneratingUnit", "gu"},
                                    {"SynchronousMachine.operatingMode", "SynchronousMachineOperatingMode.plain"},
                                    {"SynchronousMachine.referencePriority", "1"},
                                    {"SynchronousMachine.type", "SynchronousMachineKind.generator"},
                                }));

  // The description stays a property under its CIM name and does not stand in for the name.
  EXPECT_EQ(metadata_of(*fixture, "gu").properties,
            (PropertyMap{{"Equipment.aggregate", "false"},
                         {"GeneratingUnit.genControlSource", "GeneratorControlSource.onAGC"},
                         {"GeneratingUnit.nominalP", "250.0"},
                         {"IdentifiedObject.description", "coal"},
                         {"cgmes_class", "ThermalGeneratingUnit"}}));
  EXPECT_EQ(metadata_of(*fixture, "sc").properties,
            (PropertyMap{{"SeriesCompensator.r0", "0.5"},
                         {"SeriesCompensator.varistorPresent", "false"},
                         {"SeriesCompensator.x0", "2"},
                         {"cgmes_class", "SeriesCompensator"}}));
  // A transformer end has no component kind of its own, so it takes cgmes_object and cgmes_class
  // tells what it was. Its reference is kept as the plain identity "pt", without the '#'.
  const ComponentMetadata end = metadata_of(*fixture, "end");
  EXPECT_EQ(end.component, metadata_id("cgmes_object", "end"));
  EXPECT_EQ(end.properties, (PropertyMap{{"PowerTransformerEnd.PowerTransformer", "pt"},
                                         {"TransformerEnd.endNumber", "2"},
                                         {"cgmes_class", "PowerTransformerEnd"}}));
  // Without a name, short name or container only the identifier is kept.
  const ComponentMetadata transformer = metadata_of(*fixture, "pt");
  EXPECT_EQ(transformer.name, std::nullopt);
  EXPECT_EQ(transformer.equipment_container, std::nullopt);
  EXPECT_TRUE(transformer.aliases.empty());
  EXPECT_FALSE(transformer.fictitious);
}

TEST(CgmesMetadata, ContainersOutsideTheStoreTakeTheDefaultKindAndBaysStay) {
  auto fixture = assembly_fixture(
      "<cim:VoltageLevel rdf:ID='vl'/><cim:Bay rdf:ID='bay'><cim:Bay.VoltageLevel rdf:resource='#vl'/></cim:Bay>"
      "<cim:Disconnector rdf:ID='d1'><cim:Equipment.EquipmentContainer rdf:resource='#bay'/></cim:Disconnector>"
      "<cim:Disconnector rdf:ID='d2'><cim:Equipment.EquipmentContainer rdf:resource='#elsewhere'/></cim:Disconnector>");
  // The bay is in the store and points at `vl`, yet the container stays the bay and is not
  // replaced by its voltage level. It gets the default kind, where a VoltageLevel container would
  // get voltage_level.
  EXPECT_EQ(metadata_of(*fixture, "d1").equipment_container, metadata_id("cgmes_object", "bay"));
  // No object `elsewhere` was loaded, but the reference is kept with the default kind and is
  // neither dropped nor treated as an error.
  EXPECT_EQ(metadata_of(*fixture, "d2").equipment_container, metadata_id("cgmes_object", "elsewhere"));
}

// Returns a whole document, because the authority set stands in the FullModel header beside the
// objects. The fixture reads it from there and passes it on when it merges the objects into the
// store.
std::string limit_set_document(std::string_view authority) {
  return core::str_cat("<rdf:RDF ", cgmes_test::k_cim100_namespaces,
                       "><md:FullModel rdf:about='urn:uuid:m1'><md:Model.modelingAuthoritySet>", authority,
                       "</md:Model.modelingAuthoritySet></md:FullModel>"
                       "<cim:OperationalLimitSet rdf:ID='ols'/><cim:OperationalLimitType rdf:ID='olt'/>"
                       "<cim:CurrentLimit rdf:ID='cl'/><cim:ACLineSegment rdf:ID='line'/></rdf:RDF>");
}

TEST(CgmesMetadata, OwnSetsLeaveLimitObjectsToTheLimitGroups) {
  struct Case {
    std::string authority;
    std::vector<std::string> identities;
  };
  // The objects are the same in both cases and just the authority differs. Under the first set the
  // three limit objects get no component record and `line` remains; under the second, all four are
  // kept in document order.
  const Case cases[] = {
      {"https://kelvane.org/cgmes", {"line"}},
      {"http://example.com/tso", {"ols", "olt", "cl", "line"}},
  };
  for (const Case& test : cases) {
    // The explicit vector picks the overload for complete documents. A plain string would convert
    // to string_view and be wrapped in a second rdf:RDF element.
    auto fixture = assembly_fixture(std::vector<std::string>{limit_set_document(test.authority)});
    const CgmesReaderContext context = fixture->context();
    CaseResult<std::vector<ComponentMetadata>> records = collect_component_metadata(context);
    ASSERT_TRUE(records.ok());
    std::vector<std::string> identities;
    for (const ComponentMetadata& record : records.value()) identities.emplace_back(record.component.local_id());
    // Vector equality checks the order of the records too, and that the FullModel header yields
    // none.
    EXPECT_EQ(identities, test.identities) << test.authority;
  }
}

}  // namespace
}  // namespace kelvane::tx
