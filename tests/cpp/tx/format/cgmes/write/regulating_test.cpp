// Regulating controls replaying what the CGMES reader retained on the equipment: identity and name,
// unit multipliers, retained targets and deadbands, the enable flags and their finding.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tx/format/cgmes/write/identity.h"
#include "tx/format/cgmes/write/written.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::write_regulating_tests {
namespace {

using cgmes_written::count;
using cgmes_written::emit;
using cgmes_written::Written;

// This text parses as a UUID, so it can serve as the identity of the control as it stands; the
// documents put an underscore in front of it.
constexpr std::string_view k_reference = "5d2f3a1e-1b2c-4d5e-8f90-0a1b2c3d4e5f";

ComponentId cgmes_write_id(std::string type, std::string local) { return core::new_component_id(type, local).value(); }

// Bus 1 at 230 kV with generator G1 (vg 1.0: a target of 230 kV), read from CGMES with the given
// retained properties; `regulating` sets its typed voltage regulation.
BalancedNetwork with_retained(std::map<std::string, std::string> properties, bool regulating = true,
                              bool from_cgmes = true) {
  BalancedNetwork network = fixtures::network_of({1, 2}, {{1, 2}});
  for (Bus& item : buses_mut(network)) item.base_kv = 230.0;
  buses_mut(network)[0].kind = BusKind::ref;
  network.body_mut().case_metadata.case_date = "2024-03-01T12:00:00Z";
  Generator generator = fixtures::generator(1);
  // The uid must equal the local id of the metadata record built below. That pair is what ties the
  // retained properties to this generator.
  generator.uid = "G1";
  generator.vg = 1.0;
  generator.voltage_regulation_on = regulating;
  generators_mut(network).push_back(generator);
  DetailedConnectivity detailed;
  ComponentMetadata metadata{cgmes_write_id("generator", "G1")};
  // This identifier is all that from_cgmes changes. It marks the machine as read from CGMES, which
  // decides whether a machine that does not regulate still gets a control.
  if (from_cgmes) metadata.external_identifiers.push_back(ExternalIdentifier{"_G1", "CGMES"});
  for (auto& [key, value] : properties) metadata.properties.emplace(key, value);
  detailed.component_metadata.push_back(metadata);
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detailed));
  return network;
}

// Returns the first control of the SSH document, from its opening tag up to but without its
// closing tag, or an empty string if there is none. The space before rdf:about keeps properties
// such as `<cim:RegulatingControl.enabled>` from matching. With several controls in the network,
// search the whole document instead.
std::string ssh_control(const Written& written) {
  const std::size_t at = written.ssh().find("<cim:RegulatingControl rdf:about=");
  if (at == std::string::npos) return {};
  return written.ssh().substr(at, written.ssh().find("</cim:RegulatingControl>", at) - at);
}

// Builds the element with both tags, so a search for the value 230 does not also match
// 230.0000000001.
std::string property(std::string_view name, std::string_view value) {
  return std::string{"<cim:"} + std::string{name} + ">" + std::string{value} + "</cim:" + std::string{name} + ">";
}

// The symbol is appended unchanged, so a bare k and UnitMultiplier.k give different resources and
// a test can tell which of them was written.
std::string cgmes_write_multiplier(std::string_view symbol) {
  return "<cim:RegulatingControl.targetValueUnitMultiplier rdf:resource=\"http://iec.ch/TC57/CIM100#" +
         std::string{symbol} + "\"/>";
}

TEST(CgmesRegulatingControls, TargetValuesAndMultipliers) {
  const std::string target = "RegulatingControl.targetValue";
  // The typed target is 1.0 x 230 kV = 230, which is 0.23 under the multiplier M. A bare k is
  // accepted and written back as it was, while a multiplier without a symbol, or with kV, falls
  // back to UnitMultiplier.k with a finding. The retained 230.0000000001 agrees with the typed
  // value closely enough to keep its own text; 231 does not, so the typed 230 replaces it.
  const struct {
    std::map<std::string, std::string> properties;
    bool regulating;
    std::string value;
    std::string symbol;
    bool unsupported;
  } cases[] = {
      {{}, true, "230", "UnitMultiplier.k", false},
      {{{"RegulatingControl.targetValueUnitMultiplier", "UnitMultiplier.M"}}, true, "0.23", "UnitMultiplier.M", false},
      {{{"RegulatingControl.targetValueUnitMultiplier", "k"}}, true, "230", "k", false},
      {{{"RegulatingControl.targetValueUnitMultiplier", "UnitMultiplier"}}, true, "230", "UnitMultiplier.k", true},
      {{{"RegulatingControl.targetValueUnitMultiplier", "UnitMultiplier.kV"}}, true, "230", "UnitMultiplier.k", true},
      {{{"RegulatingControl.targetValue", "230.0000000001"}}, true, "230.0000000001", "UnitMultiplier.k", false},
      {{{"RegulatingControl.targetValue", "231"}}, true, "230", "UnitMultiplier.k", false},
      // Neither represented nor typed regulation: the retained text stays, even when not a number.
      {{{"RegulatingCondEq.RegulatingControl", std::string{k_reference}}, {"RegulatingControl.targetValue", "n/a"}},
       false, "n/a", "UnitMultiplier.k", false},
  };
  for (const auto& row : cases) {
    const Written written = emit(with_retained(row.properties, row.regulating));
    const std::string control = ssh_control(written);
    EXPECT_NE(control.find(property(target, row.value)), std::string::npos) << control;
    EXPECT_NE(control.find(cgmes_write_multiplier(row.symbol)), std::string::npos) << control;
    // Compared with the flag of the row, so the supported rows also prove that no finding is
    // raised for them.
    EXPECT_EQ(written.has_finding("has unsupported RegulatingControl.targetValueUnitMultiplier"), row.unsupported)
        << row.value;
  }
}

TEST(CgmesRegulatingControls, IdentityNameAndEnableFlags) {
  // A retained reference that is a UUID names the control; a retained control record names it.
  BalancedNetwork network = with_retained({{"RegulatingCondEq.RegulatingControl", std::string{k_reference}},
                                           {"RegulatingControl.enabled", "true"},
                                           {"RegulatingControl.mode", "RegulatingControlModeKind.voltage"}});
  {
    // The record is found through its external identifier, which repeats the reference held by the
    // generator; its own local id RC1 plays no part in the expected output. The authority is in
    // lower case here and still matches.
    ComponentMetadata control{cgmes_write_id("regulating_control", "RC1")};
    control.name = "AVR one";
    control.external_identifiers.push_back(ExternalIdentifier{std::string{k_reference}, "cgmes"});
    // The detail sits in a shared value, so the tests copy it out, edit the copy and put a new
    // shared value back.
    auto detailed = network->detailed_connectivity->get();
    detailed.component_metadata.push_back(control);
    reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detailed));
  }
  const Written named = emit(network);
  // The line break and the indent in the expected text pin the name as the first property of the
  // control.
  EXPECT_NE(named.eq().find(std::string{"<cim:RegulatingControl rdf:ID=\"_"} + std::string{k_reference} +
                            "\">\n    <cim:IdentifiedObject.name>AVR one<"),
            std::string::npos);
  // The retained flag says enabled and the generator does regulate, so there is nothing to report.
  EXPECT_FALSE(named.has_finding("source RegulatingControl.enabled"));

  // Represented regulation (enabled, no controlEnabled) against a generator that does not regulate.
  const Written conflicting = emit(with_retained(
      {{"RegulatingCondEq.RegulatingControl", std::string{k_reference}}, {"RegulatingControl.enabled", "true"}},
      false));
  EXPECT_TRUE(conflicting.has_finding(
      "EMIT.CGMES.VALUE_SUBSTITUTED generator `G1` source RegulatingControl.enabled=true and "
      "RegulatingCondEq.controlEnabled=absent represented voltage regulation true; the typed value is false, so fresh "
      "CGMES output sets both enable flags to the typed value"));
  // Both flags follow the typed value, including controlEnabled, which the source did not state.
  // In the finding the missing flag is named as absent and does not count as false.
  EXPECT_NE(ssh_control(conflicting).find(property("RegulatingControl.enabled", "false")), std::string::npos);
  EXPECT_NE(conflicting.ssh().find(property("RegulatingCondEq.controlEnabled", "false")), std::string::npos);

  // Capitals are not a retained boolean; without a retained reference there is no finding.
  EXPECT_FALSE(emit(with_retained({{"RegulatingCondEq.RegulatingControl", std::string{k_reference}},
                                   {"RegulatingControl.enabled", "TRUE"}},
                                  false))
                   .has_finding("source RegulatingControl.enabled"));
  const Written unreferenced = emit(with_retained({{"RegulatingControl.enabled", "true"}}, true));
  EXPECT_FALSE(unreferenced.has_finding("source RegulatingControl.enabled"));

  // A machine read from CGMES without a control that does not regulate gets none.
  const Written without = emit(with_retained({}, false));
  // The space after the class name makes this count objects and not the properties whose names
  // begin with the same class.
  EXPECT_EQ(count(without.eq(), "<cim:RegulatingControl "), 0u);
  EXPECT_EQ(count(without.eq(), "RegulatingCondEq.RegulatingControl"), 0u);
  // The same machine without its CGMES identifier does get a control, although it does not
  // regulate.
  EXPECT_EQ(count(emit(with_retained({}, false, false)).eq(), "<cim:RegulatingControl "), 1u);
}

TEST(CgmesRegulatingControls, EquipmentSharingOneSourceControlWriteItOnce) {
  BalancedNetwork network = with_retained({{"RegulatingCondEq.RegulatingControl", std::string{k_reference}}});
  // A copy of G1, so both machines ask for the same target at the same bus; the uid is all that
  // differs.
  Generator second = network->generators[0];
  second.uid = "G2";
  generators_mut(network).push_back(second);
  auto detailed = network->detailed_connectivity->get();
  ComponentMetadata metadata = detailed.component_metadata[0];
  // The copied metadata keeps the retained reference. Pointing it at G2 is what makes two machines
  // name one source control.
  metadata.component = cgmes_write_id("generator", "G2");
  detailed.component_metadata.push_back(metadata);
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detailed));
  const Written written = emit(network);
  EXPECT_EQ(count(written.eq(), "<cim:RegulatingControl rdf:ID="), 1u);
  // One definition and two references: dropping the duplicate control must not drop the link from
  // the second machine.
  EXPECT_EQ(count(written.eq(), std::string{"<cim:RegulatingCondEq.RegulatingControl rdf:resource=\"#_"} +
                                    std::string{k_reference}),
            2u);
  EXPECT_EQ(count(written.ssh(), "<cim:RegulatingControl rdf:about="), 1u);
}

TEST(CgmesRegulatingControls, ShuntDeadbandAndEnableFinding) {
  const auto shunt_network = [](std::map<std::string, std::string> properties, SwitchedShuntMode mode) {
    // The network keeps the regulating generator G1, which has a control of its own. The checks
    // below therefore search the whole SSH document, as ssh_control returns the first control and
    // that need not be the one of the shunt.
    BalancedNetwork network = with_retained({});
    Shunt shunt = fixtures::shunt(2, 0.0, 20.0);
    shunt.uid = "SH1";
    SwitchedShuntControl control;
    control.mode = mode;
    control.vhigh = 1.02;
    control.vlow = 0.98;
    control.blocks = {ShuntBlock{2, 0.0, 10.0}};
    shunt.control = control;
    shunts_mut(network).push_back(shunt);
    auto detailed = network->detailed_connectivity->get();
    ComponentMetadata metadata{cgmes_write_id("shunt", "SH1")};
    metadata.external_identifiers.push_back(ExternalIdentifier{"_SH1", "cgmes"});
    for (auto& [key, value] : properties) metadata.properties.emplace(key, value);
    detailed.component_metadata.push_back(metadata);
    reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detailed));
    return network;
  };
  // A locked shunt counts as not regulating, which contradicts the retained enabled=true. RC-SH1
  // is no UUID, yet it counts as a retained reference and the finding is raised.
  const Written locked = emit(shunt_network(
      {{"RegulatingCondEq.RegulatingControl", "RC-SH1"}, {"RegulatingControl.enabled", "true"}}, SwitchedShuntMode::locked));
  EXPECT_TRUE(locked.has_finding(
      "shunt `SH1` source RegulatingControl.enabled=true and RegulatingCondEq.controlEnabled=absent represented "
      "automatic voltage control true; the typed value is false"));
  // The deadband is 230 kV x |1.02 - 0.98| = 9.2 kV; a retained deadband that states it is kept.
  const Written kept = emit(shunt_network({{"RegulatingControl.targetDeadband", "9.2000000000001"}},
                                          SwitchedShuntMode::continuous));
  EXPECT_NE(kept.ssh().find(property("RegulatingControl.targetDeadband", "9.2000000000001")), std::string::npos);
  const Written replaced =
      emit(shunt_network({{"RegulatingControl.targetDeadband", "5"}}, SwitchedShuntMode::continuous));
  // The retained 5 is far from 9.2 and must be gone. The next check leaves the element open after
  // 9.2 because 230 x (1.02 - 0.98) in floating point may carry rounding digits.
  EXPECT_EQ(replaced.ssh().find(property("RegulatingControl.targetDeadband", "5")), std::string::npos);
  EXPECT_NE(replaced.ssh().find("<cim:RegulatingControl.targetDeadband>9.2"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::tx::write_regulating_tests
