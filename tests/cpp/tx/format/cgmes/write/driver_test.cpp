// The CGMES writer run: preparation and refusals, naming, the documents' text, non-finite values,
// characters XML cannot carry, closing notes and determinism.
#include "tx/format/cgmes/write/driver.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tx/format/cgmes/write/identity.h"
#include "tx/format/cgmes/write/written.h"
#include "tx/support/case_reads.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::write_driver_tests {
namespace {

using fixtures::bus;
using fixtures::network_of;

using cgmes_written::count;
using cgmes_written::emit;
using cgmes_written::emit_failure;
using cgmes_written::Written;

// The shortest positional text that reads back as the value, computed here on its own.
std::string fixed(double value) {
  // 400 characters hold the positional form of every finite double: the largest has 309 digits
  // before the point, and the smallest need fewer than 350 characters counting leading zeros,
  // digits and sign. That is why the result's error code is not read.
  char digits[400];
  // `to_chars` writes no terminating null, so the string has to be built from the returned end
  // pointer and not from the buffer alone.
  const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed).ptr;
  return std::string(digits, end);
}

// A two-bus network with a reference bus, a line, a load and a generator.
BalancedNetwork small_network() {
  // Rows carry no uid here unless a test sets one. The writer then keys them by bus numbers and an
  // ordinal, which is where `1-2-0` for the line, `2-0` for the load and `1-0` for the generator
  // in the expected texts come from. Changing these buses or the row order changes those keys.
  BalancedNetwork network = network_of({1, 2}, {{1, 2}});
  // A bus left without a nominal voltage would be written at 1 kV with a VALUE_SUBSTITUTED
  // finding, and the ohm, ampere and kV values other tests compute on 230 kV would no longer
  // match.
  for (Bus& item : buses_mut(network)) item.base_kv = 230.0;
  buses_mut(network)[0].kind = BusKind::ref;
  loads_mut(network).push_back(fixtures::load(2, 50.0, 10.0));
  generators_mut(network).push_back(fixtures::generator(1));
  // An absent case date adds a closing VALUE_DEFAULTED finding. `UnstatedSetPointsWithoutANumber`
  // expects no finding with that code, so it depends on this date being set.
  network.body_mut().case_metadata.case_date = "2024-03-01T12:00:00Z";
  return network;
}

// Three refusals from different stages: a network that fails validation, a detailed voltage level
// without a usable base, and a line value that cannot be written. `emit_failure` yields the
// message, which carries the same `CGMES emission failed: ` prefix each time.
TEST(CgmesDriver, RefusalsBeforeAnythingIsWritten) {
  BalancedNetwork dangling = small_network();
  // The network has no bus 9, so this load dangles.
  loads_mut(dangling).push_back(fixtures::load(9));
  // Just the prefix is compared, so the wording of the validation detail that follows can change
  // without breaking this test.
  EXPECT_TRUE(emit_failure(dangling).starts_with("CGMES emission failed: network validation failed before CGMES "
                                                 "emission: "))
      << emit_failure(dangling);

  // Two values that a careless check lets through: NaN makes `kv <= 0` false, and negative zero is
  // not below zero. Both must be refused as not positive, and the message has to keep them apart
  // as `NaN` and `-0`.
  for (const double kv : {-0.0, std::nan("")}) {
    BalancedNetwork network = small_network();
    DetailedConnectivity detailed;
    VoltageLevel level{.component = core::new_component_id("voltage_level", "VL1").value()};
    level.nominal_kv = kv;
    detailed.voltage_levels.push_back(level);
    // Detailed connectivity is built apart and then put in place as one shared value, as in the
    // later tests that need it.
    reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detailed));
    EXPECT_EQ(emit_failure(network),
              std::string{"CGMES emission failed: VoltageLevel voltage_level/VL1 has nonpositive or nonfinite "
                          "nominal_kv "} +
                  (std::isnan(kv) ? "NaN" : "-0") + "; CGMES emission requires an exact positive voltage base");
  }

  BalancedNetwork line_x = small_network();
  branches_mut(line_x)[0].x = std::nan("");
  // The object identifier is a function of the kind and the row key, so the test can work out the
  // identifier the message will name: line from bus 1 to bus 2, ordinal 0.
  const std::string line = cgmes_object_uuid("branch", "1-2-0");
  EXPECT_EQ(emit_failure(line_x),
            "CGMES emission failed: cannot emit ACLineSegment `" + line + "`: `ACLineSegment.x` is not a finite number");
}

// Each case makes one change to a fresh `small_network` and compares the whole message, so a case
// that trips an earlier check than intended fails here. The end of the test shows that a value
// exactly on the limit is accepted.
TEST(CgmesDriver, SectionFailures) {
  const struct {
    // A plain function pointer: the lambdas in the table must stay without captures to convert to
    // it.
    void (*change)(BalancedNetwork&);
    const char* message;
  } cases[] = {
      {[](BalancedNetwork& n) {
         // The id is well formed but no load has it, so the failure comes from resolving the
         // reference and not from building the id.
         generators_mut(n)[0].regulating_terminal = TerminalReference{core::new_component_id("load", "nope").value(), 2};
       },
       "generator `1-0` references terminal load/nope number 2, which cannot be identified in CGMES output"},
      {[](BalancedNetwork& n) {
         Shunt shunt = fixtures::shunt(2, 0.0, 1.0);
         // The shunt has no switched blocks, and the message gives its maximum as one section, so
         // 2 is the smallest count that exceeds it.
         shunt.section_count = 2;
         shunts_mut(n).push_back(shunt);
       },
       "shunt `2-0` assigned section count 2 exceeds its maximum section count 1"},
      {[](BalancedNetwork& n) {
         ActivePowerControl control;
         // The generator's active power limits are [0, 100] MW, as the message shows. 120 lies
         // outside them although it is a minimum target: both ends of the target range are held to
         // the equipment limits.
         control.minimum_target_active_power_mw = 120.0;
         generators_mut(n)[0].active_power_control = control;
       },
       "active power control `minimum_target_active_power_mw` on `1-0` is outside equipment active power limits [0, "
       "100] MW"},
      {[](BalancedNetwork& n) {
         Storage unit;
         unit.bus = 2;
         // The NaN sits in the droop field. The storage unit is named `2-0` even though bus 2
         // already has a load `2-0`, because ordinals are counted separately for each kind of
         // equipment.
         unit.active_power_control = ActivePowerControl{true, std::nan(""), std::nullopt, std::nullopt, std::nullopt};
         storage_mut(n).push_back(unit);
       },
       "active power control `droop_percent` on `2-0` is not finite"},
  };
  for (const auto& c : cases) {
    // A fresh network for each case, since the writer stops at the first failure and a leftover
    // change would hide the next one.
    BalancedNetwork network = small_network();
    c.change(network);
    EXPECT_EQ(emit_failure(network), std::string{"CGMES emission failed: "} + c.message);
  }
  // A passing control of a generator that is exactly at its limit.
  BalancedNetwork network = small_network();
  ActivePowerControl control;
  control.participate = true;
  control.participation_factor = 0.25;
  // Equal to the generator's upper limit of 100 MW, so this pins the range check as inclusive.
  control.maximum_target_active_power_mw = 100.0;
  generators_mut(network)[0].active_power_control = control;
  const Written written = emit(network);
  // The participation factor has a place in the steady-state document, whereas the target limit,
  // though checked against the range, has none and is reported as dropped.
  EXPECT_NE(written.ssh().find("<cim:GeneratingUnit.normalPF>0.25</cim:GeneratingUnit.normalPF>"), std::string::npos);
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.FIELD_DROPPED generator `1-0`: active power control target limits have "
                                  "no CGMES property"));
}

TEST(CgmesDriver, BusesWithoutNominalVoltageAreWrittenAtOneKilovolt) {
  BalancedNetwork network = new_balanced_network("seven");
  // The fixture bus is used as it comes, with `base_kv` 0, which the writer takes as no nominal
  // voltage stated.
  for (std::uint64_t id = 1; id <= 7; ++id) buses_mut(network).push_back(bus(id));
  const Written written = emit(network);
  // Seven buses are enough to exceed the list in the message, which names five and then ends in an
  // ellipsis while the count stays at 7.
  EXPECT_TRUE(written.has_finding(
      "EMIT.CGMES.VALUE_SUBSTITUTED 7 bus(es) state no nominal voltage; a CGMES BaseVoltage requires one, so each was "
      "written at 1 kV, on which the ohm, siemens, and kV values are computed: bus 1, 2, 3, 4, 5, ..."));
  // The trailing space in the tag keeps `<cim:BaseVoltage.nominalVoltage>` out of the count. All
  // seven buses share a single BaseVoltage object.
  EXPECT_EQ(count(written.eq(), "<cim:BaseVoltage "), 1u);
  EXPECT_NE(written.eq().find("<cim:BaseVoltage.nominalVoltage>1</cim:BaseVoltage.nominalVoltage>"), std::string::npos);
  EXPECT_EQ(network->buses[0].base_kv, 0.0);  // the caller's network is unchanged
}

TEST(CgmesDriver, InfiniteReactiveLimitIsTheLargestDouble) {
  BalancedNetwork network = small_network();
  generators_mut(network)[0].qmax = std::numeric_limits<double>::infinity();
  const Written written = emit(network);
  // The expected text is the 17 shortest round-trip digits 17976931348623157 padded with zeros: 18
  // characters here plus 291 zeros make the 309 digits of a number near 1.8e308. It is spelled out
  // and not taken from `fixed`, so the padding itself is pinned.
  const std::string largest = "179769313486231570" + std::string(291, '0');
  ASSERT_EQ(largest.size(), 309u);
  EXPECT_NE(written.eq().find("<cim:SynchronousMachine.maxQ>" + largest + "</cim:SynchronousMachine.maxQ>"),
            std::string::npos);
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.VALUE_SUBSTITUTED 1 unbounded reactive limit(s) written as the largest"));
  // The substitution happens in what is written; the caller's network keeps its infinity.
  EXPECT_TRUE(std::isinf(network->generators[0].qmax));
}

TEST(CgmesDriver, NamesHeadersAndDependencies) {
  BalancedNetwork network = small_network();
  // An empty name falls back to `case`, both in the model set identifier and in the description
  // checked below.
  network.body_mut().name = "";
  network.body_mut().case_metadata.case_date.reset();
  const Written written = emit(network);
  // Everything in the set is named from this string: file names append `_EQ` and so on, and model
  // identifiers hash it joined to the profile by a colon.
  const std::string model_set = "kelvane_" + cgmes_object_uuid("model_set", "case");
  // The order of this list is the order of `artifacts`; the index in the loop ties the two
  // together.
  const char* profiles[] = {"EQ", "TP", "SSH", "SV"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(written.artifacts[i].name, model_set + "_" + profiles[i] + ".xml");
    const std::string& text = written.artifacts[i].content;
    EXPECT_NE(text.find("<md:Model.description>case</md:Model.description>"), std::string::npos);
    EXPECT_NE(text.find("<md:Model.scenarioTime>2000-01-01T00:00:00Z</md:Model.scenarioTime>"), std::string::npos);
    EXPECT_NE(text.find("<md:Model.created>2000-01-01T00:00:00Z</md:Model.created>"), std::string::npos);
    EXPECT_NE(text.find("<md:FullModel rdf:about=\"urn:uuid:" +
                        cgmes_object_uuid("model", model_set + ":" + profiles[i]) + "\">"),
              std::string::npos);
    EXPECT_NE(text.find("<md:Model.modelingAuthoritySet>https://kelvane.org/cgmes</md:Model.modelingAuthoritySet>"),
              std::string::npos);
  }
  // EQ is the base of the set and depends on no other model.
  EXPECT_EQ(count(written.eq(), "md:Model.DependentOn"), 0u);
  // The pattern stops before the closing quote, so it fixes which model is referred to and leaves
  // the end of the element free.
  const std::string tp = "<md:Model.DependentOn rdf:resource=\"urn:uuid:" + cgmes_object_uuid("model", model_set + ":TP");
  const std::string ssh =
      "<md:Model.DependentOn rdf:resource=\"urn:uuid:" + cgmes_object_uuid("model", model_set + ":SSH");
  // The state variables depend on TP and on SSH, in that order. A count of 2 for the bare tag name
  // also means that the elements close themselves, as a separate closing tag would be counted too.
  EXPECT_EQ(count(written.sv(), "md:Model.DependentOn"), 2u);
  EXPECT_LT(written.sv().find(tp), written.sv().find(ssh));
  // Asserted, not expected, because `back()` on an empty vector is undefined.
  ASSERT_FALSE(written.findings.empty());
  // The finding about the absent date has to be the last one of the run.
  EXPECT_EQ(written.findings.back(),
            "EMIT.CGMES.VALUE_DEFAULTED case date is absent; CGMES Model.scenarioTime and Model.created use "
            "2000-01-01T00:00:00Z");
  // Checks that the document is complete to its closing tag and ends with a newline.
  EXPECT_TRUE(written.eq().ends_with("</rdf:RDF>\n"));
}

TEST(CgmesDriver, ClosingNotes) {
  BalancedNetwork network = small_network();
  Hvdc first;
  first.from = 1;
  first.to = 2;
  first.uid = "DC-A";
  Hvdc second = first;
  // Without a uid the line is reported by its position, counted from one: the second record
  // becomes `row 2`.
  second.uid.reset();
  hvdc_mut(network) = {first, second};
  areas_mut(network).push_back(Area{});
  const Written written = emit(network);
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.RECORD_DROPPED HVDC line `DC-A` is a two terminal calculation record"));
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.RECORD_DROPPED HVDC line `row 2` is a two terminal calculation record"));
  EXPECT_TRUE(written.has_finding(
      "EMIT.CGMES.RECORD_DROPPED 1 area record(s) dropped: a CGMES ControlArea states a net interchange and a "
      "tolerance, and CGMES states no              control area membership for a node and no area swing bus"));
  // Areas are reported once under the RECORD_DROPPED code, with no separate finding of another
  // name beside it.
  for (const std::string& line : written.findings) EXPECT_EQ(line.find("AREAS_DROPPED"), std::string::npos);
}

// Pins the order as well as the wording: subnetworks, then case metadata fields, then the system
// base, ahead of whatever else the writer reports.
TEST(CgmesDriver, ContentFindings) {
  BalancedNetwork network = small_network();
  // A base other than 100 MVA, so that the note on per-unit values appears.
  network.body_mut().base_mva = 50.0;
  // Zero is a stated value and must be reported; only an absent field goes without a finding.
  network.body_mut().case_metadata.forecast_distance = 0;
  network.body_mut().case_metadata.source_model_format = "CGMES";
  DetailedConnectivity detailed;
  // Two of the four metadata fields are absent, and the expected bracket lists just the two that
  // are stated.
  detailed.subnetworks.push_back(Subnetwork{core::new_component_id("subnetwork", "S").value(),
                                            core::new_component_id("network", "N").value(),
                                            CaseMetadata{"2024-01-01T00:00:00Z", std::nullopt, "X", std::nullopt},
                                            {}});
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detailed));
  const Written written = emit(network);
  const std::vector<std::string> expected = {
      "EMIT.CGMES.VALUE_COLLAPSED subnetwork `subnetwork/S` with parent `network/N` and 0 component reference(s) is "
      "flattened into the single fresh CGMES model set; its component grouping and subnetwork case metadata "
      "[case_date=`2024-01-01T00:00:00Z`, source_model_format=`X`] are not emitted separately",
      "EMIT.CGMES.FIELD_DROPPED network case metadata `forecast_distance=0` has no field in the fresh CGMES EQ, TP, "
      "SSH, or SV FullModel headers",
      "EMIT.CGMES.FIELD_DROPPED network case metadata `source_model_format=`CGMES`` has no field in the fresh CGMES "
      "EQ, TP, SSH, or SV FullModel headers",
      "EMIT.CGMES.VALUE_COLLAPSED system base 50 MVA: CGMES carries no MVA base, so a reparse lands per-unit values on "
      "100 MVA",
  };
  // Guards the `begin() + 4` below, which would run past the end of a shorter list.
  ASSERT_GE(written.findings.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(written.findings.begin(), written.findings.begin() + 4), expected);
}

TEST(CgmesDriver, RetainedPropertiesAndOmittedFieldsWithoutPlace) {
  BalancedNetwork network = small_network();
  const auto id = [](std::string type, std::string local) { return core::new_component_id(type, local).value(); };
  DetailedConnectivity detailed;
  ComponentMetadata metadata{id("load", "L1")};
  // Of these three properties only `Foo.bar` is reported. The description and `cgmes_class`
  // produce no such finding, so the list below would fail if either did.
  metadata.properties = {{"IdentifiedObject.description", "kept"}, {"Foo.bar", "x"}, {"cgmes_class", "EnergyConsumer"}};
  detailed.component_metadata.push_back(metadata);
  OperationalLimitGroup group{id("branch", "B1"), 1, "G"};
  // Given out of order on purpose: the findings come in key order a, b, c, which keeps the report
  // independent of the order in the input.
  group.properties = {{"c", "3"}, {"a", "1"}, {"b", "2"}};
  detailed.operational_limit_groups.push_back(group);
  detailed.omitted_fields = {
      OmittedField{id("load", "2-0"), OmittedFieldKind::reactive_power},      // the first load, at bus 2
      OmittedField{id("load", "2-1"), OmittedFieldKind::active_power},        // no second load
      OmittedField{id("generator", "1-0"), OmittedFieldKind::voltage_setpoint},
      OmittedField{id("load", "2-0"), OmittedFieldKind::voltage_setpoint},    // not a load assignment
  };
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detailed));
  const Written written = emit(network);
  // Component metadata comes first, then limit groups, then omitted field records that match
  // nothing. The two records that do match, the load's reactive power and the generator's voltage
  // set point, are absent here and checked further down.
  const std::vector<std::string> expected = {
      "EMIT.CGMES.FIELD_DROPPED component `load/L1` metadata property `Foo.bar` has no fresh CGMES mapping",
      "EMIT.CGMES.FIELD_DROPPED operational limit group `G` on equipment `branch/B1` metadata property `a` has no fresh "
      "CGMES mapping",
      "EMIT.CGMES.FIELD_DROPPED operational limit group `G` on equipment `branch/B1` metadata property `b` has no fresh "
      "CGMES mapping",
      "EMIT.CGMES.FIELD_DROPPED operational limit group `G` on equipment `branch/B1` metadata property `c` has no fresh "
      "CGMES mapping",
      "EMIT.CGMES.FIELD_DROPPED omitted field record for component `load/2-1` field `active_power` does not match a "
      "CGMES assignment the writer can suppress and has no effect on fresh output",
      "EMIT.CGMES.FIELD_DROPPED omitted field record for component `load/2-0` field `voltage_setpoint` does not match "
      "a CGMES assignment the writer can suppress and has no effect on fresh output",
  };
  ASSERT_GE(written.findings.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(written.findings.begin(), written.findings.begin() + 6), expected);
  // The set points left unstated are written all the same, each kind with one finding: a record of
  // the steady-state hypothesis that leaves one out loses the others in a reader.
  const std::string tail = "`: it is written as the value the read gave it, since the steady-state hypothesis states an "
                           "equipment's set points together and a reader takes none of them from a record that leaves "
                           "one out";
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.VALUE_DEFAULTED 1 load(s) (first `2-0`) state no `EnergyConsumer.q" + tail));
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.VALUE_DEFAULTED 1 generator(s) (first `1-0`) state no "
                                  "`RegulatingControl.targetValue" + tail));
  // Every load record that states p must also state q; comparing the two counts catches a record
  // that leaves one out without fixing how many there are.
  EXPECT_EQ(count(written.ssh(), "<cim:EnergyConsumer.q>"), count(written.ssh(), "<cim:EnergyConsumer.p>"));
  EXPECT_EQ(count(written.ssh(), "<cim:RegulatingControl.targetValue>"),
            count(written.ssh(), "<cim:RegulatingControl.enabled>"));
}

// A set point the source left unstated and the read left without a number stays unstated: there
// is nothing to write for it, and it refuses nothing.
TEST(CgmesDriver, UnstatedSetPointsWithoutANumber) {
  BalancedNetwork network = small_network();
  const auto id = [](std::string type, std::string local) { return core::new_component_id(type, local).value(); };
  // The three NaN values pair with the three omitted field records below. The record marks the
  // value as unstated and the NaN leaves no number to fall back on, in contrast to the previous
  // test, where the fixture's number was written.
  loads_mut(network)[0].q = std::nan("");
  generators_mut(network)[0].qg = std::nan("");
  generators_mut(network)[0].vg = std::nan("");
  DetailedConnectivity detailed;
  detailed.omitted_fields = {OmittedField{id("load", "2-0"), OmittedFieldKind::reactive_power},
                             OmittedField{id("generator", "1-0"), OmittedFieldKind::reactive_power},
                             OmittedField{id("generator", "1-0"), OmittedFieldKind::voltage_setpoint}};
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detailed));
  const Written written = emit(network);
  EXPECT_EQ(count(written.ssh(), "<cim:EnergyConsumer.q>"), 0u);
  // Leaving out q does not take p or the load's record with it.
  EXPECT_EQ(count(written.ssh(), "<cim:EnergyConsumer.p>"), 1u);
  EXPECT_EQ(count(written.ssh(), "<cim:RotatingMachine.q>"), 0u);
  EXPECT_EQ(count(written.ssh(), "<cim:RegulatingControl.targetValue>"), 0u);
  // No default was written, so none may be reported. This holds because `small_network` also
  // states a case date.
  for (const std::string& finding : written.findings) EXPECT_FALSE(finding.starts_with("EMIT.CGMES.VALUE_DEFAULTED")) << finding;
}

// NaN and infinity are treated differently: NaN has no nearest value, so the object is left out,
// while an infinity is replaced by the largest finite double of the same sign. Both are reported
// as NOT_A_NUMBER and neither stops the run.
TEST(CgmesDriver, NonFiniteValues) {
  BalancedNetwork network = small_network();
  buses_mut(network)[1].vm = std::nan("");
  const Written written = emit(network);
  // Two buses but one SvVoltage: the bus with the NaN magnitude gets none.
  EXPECT_EQ(count(written.sv(), "<cim:SvVoltage "), 1u);
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.NOT_A_NUMBER 1 SvVoltage value(s) of `SvVoltage.v` are not finite"));

  BalancedNetwork infinite = small_network();
  loads_mut(infinite)[0].q = -std::numeric_limits<double>::infinity();
  const Written large = emit(infinite);
  // Comparing the sign and the 17 significant digits is enough here; the zeros after them are
  // covered by the reactive limit test.
  EXPECT_NE(large.ssh().find("<cim:EnergyConsumer.q>-17976931348623157"), std::string::npos);
  EXPECT_TRUE(large.has_finding(
      "EMIT.CGMES.NOT_A_NUMBER 1 infinite EnergyConsumer value(s) of `EnergyConsumer.q` were written as the largest "
      "finite double with their sign"));
}

TEST(CgmesDriver, CharactersXmlCannotCarry) {
  BalancedNetwork network = small_network();
  // The literal is split after `\x01` because a hex escape takes as many hex digits as follow, and
  // `B` is one. The name mixes a control character XML 1.0 forbids, a carriage return and the
  // markup characters.
  buses_mut(network)[0].name = std::string{"A\x01" "B\rC&<>\""};
  const Written written = emit(network);
  // The control character becomes U+FFFD, here as its three UTF-8 bytes. The carriage return is
  // written as a character reference, since a parser would turn a raw one into a line feed. The
  // double quote needs no escape in element text.
  EXPECT_NE(written.tp().find("<cim:IdentifiedObject.name>A\xEF\xBF\xBD" "B&#13;C&amp;&lt;&gt;\"</cim:IdentifiedObject.name>"),
            std::string::npos);
  // Only the control character counts as substituted; the escaped ones read back unchanged, hence
  // 1 character in 1 value.
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.VALUE_SUBSTITUTED 1 character(s) that XML 1.0 cannot carry in 1 text "
                                  "value(s) were written as U+FFFD; the first in `" +
                                  cgmes_object_uuid("bus", "1") + "`"));
}

TEST(CgmesDriver, BusModeObjectsAndValues) {
  BalancedNetwork network = small_network();
  Bus& seven = buses_mut(network)[1];
  // Renumbering the bus means that the branch end and the load below must follow, or the network
  // would fail validation as a dangling reference.
  seven.id = 7;
  seven.vmin = 0.95;
  seven.vmax = 1.05;
  seven.vm = 1.02;
  seven.va = -3.5;
  branches_mut(network)[0].to = 7;
  branches_mut(network)[0].rate_a = 100.0;
  loads_mut(network)[0].bus = 7;
  const Written written = emit(network);
  const auto has = [](const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; };
  // The name is formed from the bus number 7, not from the row position.
  EXPECT_TRUE(has(written.eq(), "<cim:IdentifiedObject.name>S7</cim:IdentifiedObject.name>"));
  // Per-unit limits are written in kV on the bus base: 0.95 of 230 kV is 218.5 kV. The expectation
  // repeats the multiplication so that both sides round alike.
  EXPECT_TRUE(has(written.eq(), "<cim:VoltageLevel.lowVoltageLimit>" + fixed(0.95 * 230.0)));
  EXPECT_TRUE(has(written.eq(), "<cim:VoltageLevel.highVoltageLimit>" + fixed(1.05 * 230.0)));
  EXPECT_TRUE(has(written.sv(), "<cim:SvVoltage.v>" + fixed(1.02 * 230.0) + "</cim:SvVoltage.v>"));
  // 230 kV squared over the 100 MVA base gives 529 ohm, so the line's reactance of 0.1 per unit is
  // written as 52.9 ohm.
  const double zbase = 230.0 * 230.0 / 100.0;
  EXPECT_TRUE(has(written.eq(), "<cim:ACLineSegment.x>" + fixed(0.1 * zbase) + "</cim:ACLineSegment.x>"));
  // The MVA rating turns into a current at nominal voltage: 100 MVA is 100000 kVA, divided by 230
  // kV times the square root of 3, or about 251 A. The order of operations matters, because the
  // text is compared digit for digit.
  EXPECT_TRUE(has(written.eq(), "<cim:CurrentLimit.normalValue>" +
                                    fixed(100.0 * 1000.0 / (230.0 * 1.7320508075688772))));
  // A machine's injection is written with its sign reversed, so an output of zero appears as `-0`.
  // The load on the next line keeps its sign.
  EXPECT_TRUE(has(written.ssh(), "<cim:RotatingMachine.p>-0</cim:RotatingMachine.p>"));
  EXPECT_TRUE(has(written.ssh(), "<cim:EnergyConsumer.p>50</cim:EnergyConsumer.p>"));
  // Both buses belong to one island, and it lists each as a node.
  EXPECT_EQ(count(written.sv(), "<cim:TopologicalIsland.TopologicalNodes "), 2u);
  // Objects come in bus order: the island's reference is bus 1.
  EXPECT_TRUE(has(written.sv(), "<cim:TopologicalIsland.AngleRefTopologicalNode rdf:resource=\"#_" +
                                    cgmes_object_uuid("bus", "1") + "\"/>"));
}

TEST(CgmesDriver, GeneratorReactiveLimitsOfTheDetailedConnectivity) {
  // Builds the same network around a given curve, so that the valid curve and the one that is too
  // short differ in nothing else.
  const auto with_limits = [](std::vector<ReactiveCapabilityCurvePoint> points) {
    BalancedNetwork network = small_network();
    // The limits are attached by component id, so the generator needs the uid that `generator/G1`
    // names.
    generators_mut(network)[0].uid = "G1";
    generators_mut(network)[0].pg = 50.0;
    // Differs from the 50 MVAr the curve yields at this output, which is what makes the writer
    // report that the typed limits replace those of the row.
    generators_mut(network)[0].qmax = 80.0;
    ReactiveCapabilityCurve curve;
    curve.points = std::move(points);
    DetailedConnectivity detailed;
    detailed.equipment_reactive_limits.push_back(
        EquipmentReactiveLimits{core::new_component_id("generator", "G1").value(), curve});
    detailed.equipment_reactive_limits.push_back(
        EquipmentReactiveLimits{core::new_component_id("load", "L9").value(), MinMaxReactiveLimits{}});
    reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detailed));
    return network;
  };
  // Each point is active power, minimum and maximum reactive power. At 50 MW, midway between 0 and
  // 100, the maximum is (60 + 40) / 2 = 50 and the minimum (-40 - 20) / 2 = -30.
  const Written written = emit(with_limits({{0.0, -40.0, 60.0, {}}, {100.0, -20.0, 40.0, {}}, {200.0, -10.0, 20.0, {}}}));
  EXPECT_EQ(count(written.eq(), "<cim:CurveData "), 3u);
  // Halfway between the first two points.
  EXPECT_NE(written.eq().find("<cim:SynchronousMachine.maxQ>50</cim:SynchronousMachine.maxQ>"), std::string::npos);
  EXPECT_NE(written.eq().find("<cim:SynchronousMachine.minQ>-30</cim:SynchronousMachine.minQ>"), std::string::npos);
  // The curve's identifier is derived from the identifier of its machine, so the two stay linked
  // from run to run.
  EXPECT_NE(written.eq().find("<cim:SynchronousMachine.InitialReactiveCapabilityCurve rdf:resource=\"#_" +
                              cgmes_object_uuid("reactive_capability_curve", cgmes_object_uuid("generator", "G1"))),
            std::string::npos);
  EXPECT_TRUE(written.has_finding(
      "EMIT.CGMES.VALUE_SUBSTITUTED generator `generator/G1`: typed reactive limits evaluate to minQ=-30 MVAr and "
      "maxQ=50 MVAr at p=50 MW, while the balanced generator row contains minQ=0 MVAr and maxQ=80 MVAr; fresh CGMES "
      "uses the typed limits"));
  // The generator's record is carried; the load's is reported.
  EXPECT_FALSE(written.has_finding("equipment reactive limits for `generator/G1`"));
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.RECORD_DROPPED equipment reactive limits for `load/L9` were not emitted"));

  // One point gives no segment to evaluate, so the writer refuses instead of treating the curve as
  // a constant.
  EXPECT_EQ(emit_failure(with_limits({{0.0, -40.0, 60.0, {}}})),
            "CGMES emission failed: generator `generator/G1` reactiveCapabilityCurve has fewer than two points");
}

// Every equipment family of bus mode in one network; the set passes its own read-back check.
TEST(CgmesDriver, EquipmentFamiliesOfBusMode) {
  BalancedNetwork network = network_of({1, 2, 3, 4});
  for (Bus& item : buses_mut(network)) item.base_kv = 110.0;
  buses_mut(network)[0].kind = BusKind::ref;
  // The third winding of the three-winding transformer ends on this bus, which gives the set a
  // second voltage level.
  buses_mut(network)[3].base_kv = 20.0;
  Branch transformer = fixtures::branch(1, 2);
  // Tap and shift are both off nominal, so this two-winding unit needs a phase tap changer besides
  // the adjusted rated voltage.
  transformer.tap = 1.05;
  transformer.shift = 5.0;
  transformer.rate_a = 100.0;
  transformer.rate_b = 120.0;
  transformer.rate_c = 150.0;
  branches_mut(network).push_back(transformer);
  Transformer3W three = fixtures::transformer(1, 2, 4);
  three.windings[2].tap = 1.1;
  three.z = {Impedance{0.01, 0.1, 100.0}, Impedance{0.02, 0.2, 100.0}, Impedance{0.03, 0.3, 100.0}};
  three.windings[0].rate_a = 80.0;
  transformers_3w_mut(network).push_back(three);
  Load zip = fixtures::load(2, 100.0, 20.0);
  // The shares are absolute, not fractions: 60, 10 and 30 add up to the 100 MW of the load, and 5,
  // 10 and 5 to its 20 MVAr. The writer divides by those totals.
  zip.voltage_model = LoadVoltageModel{ZipLoadModel{60, 10, 30, 5, 10, 5, std::nullopt, std::nullopt, 1.0}};
  loads_mut(network).push_back(zip);
  Shunt switched = fixtures::shunt(3, 0.0, 20.0);
  // Two steps of 10 and one of 5 make three sections. The shunt's 20 MVAr equals the first two, so
  // two sections are in service.
  switched.control = SwitchedShuntControl{SwitchedShuntMode::discrete, 1.05, 0.95, std::nullopt, std::nullopt, 0.0,
                                          {ShuntBlock{2, 0.0, 10.0}, ShuntBlock{1, 0.0, 5.0}}};
  shunts_mut(network).push_back(switched);
  StaticVarCompensator svc;
  svc.bus = 3;
  svc.b_min_siemens = -0.01;
  svc.b_max_siemens = 0.02;
  svc.voltage_setpoint_kv = 111.0;
  svc.p = 0.0;
  svc.q = 5.0;
  static_var_compensators_mut(network).push_back(svc);
  Switch breaker;
  breaker.from = 2;
  breaker.to = 3;
  breaker.closed = false;
  // Active power flow without a reactive one; the finding for the switch terminal below comes from
  // this half-stated pair.
  breaker.pf = 1.0;
  switches_mut(network).push_back(breaker);
  Generator machine = fixtures::generator(1);
  // Regulation of another bus, which leads to the last finding of this test.
  machine.regulated_bus = 2;
  generators_mut(network).push_back(machine);

  const Written written = emit(network);
  const auto has = [](const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; };
  EXPECT_EQ(count(written.eq(), "<cim:PowerTransformer "), 2u);
  // Two ends for the two-winding transformer and three for the other.
  EXPECT_EQ(count(written.eq(), "<cim:PowerTransformerEnd "), 5u);
  // The tap is folded into the rated voltage: 110 kV times 1.05 is 115.5 kV.
  EXPECT_TRUE(has(written.eq(), "<cim:PowerTransformerEnd.ratedU>" + fixed(110.0 * 1.05) + "</cim:PowerTransformerEnd.ratedU>"));
  EXPECT_TRUE(has(written.eq(), "<cim:PhaseTapChangerLinear.stepPhaseShiftIncrement>5</cim:PhaseTapChangerLinear.stepPhaseShiftIncrement>"));
  // A tap of 1.1 becomes a step of about 10 percent. The subtraction is repeated here because it
  // is not exact in binary and the text shows every digit.
  EXPECT_TRUE(has(written.eq(), "<cim:RatioTapChanger.stepVoltageIncrement>" + fixed((1.1 - 1.0) * 100.0)));
  // One for the phase tap changer and one for the ratio tap changer on the third winding.
  EXPECT_EQ(count(written.sv(), "<cim:SvTapStep "), 2u);
  // Three ratings of the first transformer plus the single rating on winding 0 of the second. The
  // three limit types are shared, so the fourth limit adds none.
  EXPECT_EQ(count(written.eq(), "<cim:CurrentLimit "), 4u);
  EXPECT_EQ(count(written.eq(), "<cim:OperationalLimitType "), 3u);
  // Limit types come after all equipment, then the limit sets.
  EXPECT_LT(written.eq().rfind("<cim:Terminal "), written.eq().find("<cim:OperationalLimitType "));
  EXPECT_LT(written.eq().rfind("<cim:OperationalLimitType "), written.eq().find("<cim:OperationalLimitSet "));
  EXPECT_TRUE(has(written.eq(), "<cim:LoadResponseCharacteristic.pConstantPower>" + fixed(60.0 / 100.0)));
  EXPECT_TRUE(has(written.eq(), "<cim:LoadResponseCharacteristic.qConstantImpedance>" + fixed(5.0 / 20.0)));
  // One point for each section, three in all, while the steady-state document states that two are
  // in use.
  EXPECT_EQ(count(written.eq(), "<cim:NonlinearShuntCompensatorPoint "), 3u);
  EXPECT_TRUE(has(written.ssh(), "<cim:ShuntCompensator.sections>2</cim:ShuntCompensator.sections>"));
  // The rating is a reactance: the inverse of 0.02 S is 50 ohm.
  EXPECT_TRUE(has(written.eq(), "<cim:StaticVarCompensator.capacitiveRating>50</cim:StaticVarCompensator.capacitiveRating>"));
  EXPECT_TRUE(has(written.ssh(), "<cim:Switch.open>true</cim:Switch.open>"));
  // The switched shunt, the static var compensator and the generator each bring one.
  EXPECT_EQ(count(written.eq(), "<cim:RegulatingControl "), 3u);
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.FIELD_DROPPED load at bus 2: nominal voltage, source load type, and "
                                  "scaling metadata have no LoadResponseCharacteristic fields and were omitted"));
  // Identifiers nest: the terminal's key is the switch's identifier followed by `:1` for its first
  // side.
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.FIELD_DROPPED terminal `" +
                                  cgmes_object_uuid("terminal", cgmes_object_uuid("switch", "2-3-0") + ":1") +
                                  "`: retained active power field 1 MW without reactive power"));
  // Bus 2's elements have no uid a terminal could name: the generator holds its own terminal.
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.VALUE_SUBSTITUTED generator `1-0` regulates bus 2, where no element is "
                                  "written to name as its regulating terminal; it regulates its own terminal at "));
}

// A set larger than a read takes by default is reported with how to read it; up to that size, nothing.
TEST(CgmesDriver, SetLargerThanTheDefaultReadLimit) {
  struct Case {
    std::uint64_t bytes;
    std::uint64_t budget;
    bool reported;
  };
  // The limit itself is still allowed: 1000 bytes against 1000 gives no finding and 1001 does. The
  // large pair checks the same boundary at realistic sizes, where the message must print the full
  // byte counts.
  for (const Case& c : {Case{1000, 1000, false}, Case{999, 1000, false}, Case{1001, 1000, true},
                        Case{92'000'000, 67'108'864, true}, Case{67'108'864, 67'108'864, false}}) {
    const std::optional<core::Diagnostic> finding = cgmes_set_size_finding(c.bytes, c.budget);
    ASSERT_EQ(finding.has_value(), c.reported) << c.bytes;
    // The assertion above has already matched presence to expectation, so an empty result here is
    // a passing case with nothing left to inspect.
    if (!finding) continue;
    EXPECT_EQ(finding->code(), "EMIT.CGMES.REFERENCE_MISSING");
    EXPECT_EQ(finding->severity, core::Severity::Warning);
    const std::string bytes = std::to_string(c.bytes);
    EXPECT_EQ(finding->message, "the profile set holds " + bytes + " bytes of XML, more than the " +
                                    std::to_string(c.budget) +
                                    " byte limit a CGMES read takes by default; read it with "
                                    "KELVANE_MAX_PRIMARY_BYTES set to at least " + bytes);
    ASSERT_EQ(finding->details.size(), 2u);
    // The details are JSON values: the setting is a string and keeps its quotes, while the byte
    // count is a bare number.
    EXPECT_EQ(finding->details.at("setting").json_text(), "\"KELVANE_MAX_PRIMARY_BYTES\"");
    EXPECT_EQ(finding->details.at("bytes_needed").json_text(), bytes);
  }
  // A small set is well within the limit.
  EXPECT_FALSE(emit(small_network()).has_finding("bytes of XML"));
}

TEST(CgmesDriver, TwoWritesAreByteIdentical) {
  // Const, and used for both runs, so any difference must come from the writer. Identifiers are
  // derived from names and keys, and times from the case date or a fixed default; a random
  // identifier or a clock reading would show up here.
  const BalancedNetwork network = small_network();
  const Written first = emit(network);
  const Written second = emit(network);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(first.artifacts[i].content, second.artifacts[i].content);
}

}  // namespace
}  // namespace kelvane::tx::write_driver_tests
