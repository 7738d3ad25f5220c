// The DC network of a CGMES read: converter units, DC nodes, grounds, lines, switches, converters,
// and the rated DC voltage that 2.4.15 equipment takes from its converters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/format/cgmes/read/dc.h"
#include "tx/format/cgmes/support/assembly_fixture.h"

namespace kelvane::tx {
namespace {

using cgmes_test::assembly_fixture;

// The id combines a record kind with the rdf:ID, so an equality check against it covers both: the
// same identity under another kind is a different component. `value()` relies on the pair being
// valid.
ComponentId dc_id(std::string_view kind, std::string_view identity) {
  return core::new_component_id(std::string{kind}, std::string{identity}).value();
}

// A DC terminal of `equipment` (a DCTerminal, or an ACDCConverterDCTerminal when `polarity` is
// given) on a DC node, with the extra properties `more`.
std::string dc_terminal(std::string_view identity, std::string_view equipment, std::string_view node,
                        std::string_view more, std::string_view polarity = "") {
  // The polarity decides the element class, and the class name is reused as the prefix of the
  // equipment property, so the two must change together. The node reference stays under
  // `DCBaseTerminal` for both classes and is dropped when `node` is empty, which gives a terminal
  // that belongs to equipment but to no node.
  const std::string_view element = polarity.empty() ? "DCTerminal" : "ACDCConverterDCTerminal";
  return core::str_cat("<cim:", element, " rdf:ID='", identity, "'><cim:", element,
                       ".DCConductingEquipment rdf:resource='#", equipment, "'/>",
                       node.empty() ? std::string{} : core::str_cat("<cim:DCBaseTerminal.DCNode rdf:resource='#", node, "'/>"),
                       polarity.empty() ? std::string{}
                                        : core::str_cat("<cim:ACDCConverterDCTerminal.polarity rdf:resource='"
                                                        "http://iec.ch/TC57/CIM100#DCPolarityKind.",
                                                        polarity, "'/>"),
                       more, "</cim:", element, ">");
}

std::string sequence(int number) {
  return core::str_cat("<cim:ACDCTerminal.sequenceNumber>", number, "</cim:ACDCTerminal.sequenceNumber>");
}

std::string connected(bool value) {
  return core::str_cat("<cim:ACDCTerminal.connected>", value ? "true" : "false", "</cim:ACDCTerminal.connected>");
}

std::string contained(std::string_view container) {
  return core::str_cat("<cim:Equipment.EquipmentContainer rdf:resource='#", container, "'/>");
}

// The value is passed as text and written unchanged, so callers control the exact spelling: `12.0`
// for a count of valves, `true` for a switch state, or `0` for a rejected voltage.
std::string number(std::string_view property, std::string_view value) {
  return core::str_cat("<cim:", property, ">", value, "</cim:", property, ">");
}

// The unit always refers to a substation `sub`, whether or not the body declares one. The
// line-commutated case leaves it undeclared and the mapping still succeeds.
std::string unit(std::string_view identity, std::string_view mode) {
  return core::str_cat("<cim:DCConverterUnit rdf:ID='", identity,
                       "'><cim:DCConverterUnit.operationMode rdf:resource='http://iec.ch/TC57/CIM100#"
                       "DCConverterOperatingModeKind.",
                       mode, "'/><cim:DCConverterUnit.Substation rdf:resource='#sub'/></cim:DCConverterUnit>");
}

// The converter station of the issue: a unit with two voltage-source converters (PCC terminals and
// a capability curve), DC nodes, a DC line segment, a ground, switches and a current-source converter.
std::string station_body() {
  // Several objects are deliberately out of order or incomplete, and the expectations depend on
  // it. `seg2` loads before `seg1`, and curve point `cd2` (300 MW) before `cd1` (-300 MW). `pcc2`
  // has no sequence number and `dn2` no topological node. `bar` has no DC terminal, while `short`
  // and `cs1` have one each. Adding a terminal to any of these three changes both the record
  // counts and the list of findings.
  return core::str_cat(
      "<cim:Substation rdf:ID='sub'/>", unit("u1", "monopolarGroundReturn"),
      "<cim:DCNode rdf:ID='dn1'><cim:DCNode.DCEquipmentContainer rdf:resource='#u1'/>"
      "<cim:DCNode.DCTopologicalNode rdf:resource='#dtn1'/></cim:DCNode>"
      "<cim:DCNode rdf:ID='dn2'><cim:DCNode.DCEquipmentContainer rdf:resource='#u1'/></cim:DCNode>"
      "<cim:DCLine rdf:ID='dcl'/>"
      "<cim:DCTopologicalNode rdf:ID='dtn1'><cim:DCTopologicalNode.DCEquipmentContainer rdf:resource='#dcl'/>"
      "</cim:DCTopologicalNode>"
      "<cim:ACLineSegment rdf:ID='ac'/>"
      "<cim:Terminal rdf:ID='pcc1'><cim:Terminal.ConductingEquipment rdf:resource='#ac'/>",
      sequence(2),
      "</cim:Terminal>"
      "<cim:Terminal rdf:ID='pcc2'><cim:Terminal.ConductingEquipment rdf:resource='#ac'/></cim:Terminal>"
      "<cim:VsCapabilityCurve rdf:ID='curve'>"
      "<cim:Curve.curveStyle rdf:resource='http://iec.ch/TC57/CIM100#CurveStyle.straightLineYValues'/>"
      "<cim:Curve.xUnit rdf:resource='http://iec.ch/TC57/CIM100#UnitSymbol.W'/>"
      "<cim:Curve.y1Unit rdf:resource='http://iec.ch/TC57/CIM100#UnitSymbol.VAr'/>"
      "<cim:Curve.y2Unit rdf:resource='http://iec.ch/TC57/CIM100#UnitSymbol.VAr'/></cim:VsCapabilityCurve>"
      "<cim:CurveData rdf:ID='cd2'><cim:CurveData.Curve rdf:resource='#curve'/><cim:CurveData.xvalue>300</cim:CurveData.xvalue>"
      "<cim:CurveData.y1value>-80</cim:CurveData.y1value><cim:CurveData.y2value>90</cim:CurveData.y2value></cim:CurveData>"
      "<cim:CurveData rdf:ID='cd1'><cim:CurveData.Curve rdf:resource='#curve'/><cim:CurveData.xvalue>-300</cim:CurveData.xvalue>"
      "<cim:CurveData.y1value>-100</cim:CurveData.y1value><cim:CurveData.y2value>110</cim:CurveData.y2value></cim:CurveData>"
      "<cim:VsConverter rdf:ID='vs1'>",
      contained("u1"), number("ACDCConverter.p", "-250"), number("ACDCConverter.q", "40"),
      number("ACDCConverter.numberOfValves", "12.0"), number("ACDCConverter.ratedUdc", "320"),
      number("VsConverter.targetUpcc", "400"), number("VsConverter.targetQpcc", "-15"),
      "<cim:ACDCConverter.PccTerminal rdf:resource='#pcc1'/>"
      "<cim:VsConverter.CapabilityCurve rdf:resource='#curve'/>"
      "<cim:VsConverter.pPccControl rdf:resource='http://iec.ch/TC57/CIM100#VsPpccControlKind.pPccAndUdcDroopPilot'/>"
      "<cim:VsConverter.qPccControl rdf:resource='http://iec.ch/TC57/CIM100#VsQpccControlKind.powerFactorPcc'/>"
      "</cim:VsConverter>"
      "<cim:VsConverter rdf:ID='vs2'>",
      contained("u1"),
      "<cim:ACDCConverter.PccTerminal rdf:resource='#pcc2'/>"
      "<cim:VsConverter.qPccControl rdf:resource='http://iec.ch/TC57/CIM100#VsQpccControlKind.voltagePcc'/>"
      "</cim:VsConverter>"
      "<cim:CsConverter rdf:ID='cs1'>",
      contained("u1"),
      "<cim:CsConverter.pPccControl rdf:resource='http://iec.ch/TC57/CIM100#CsPpccControlKind.pPcc'/>"
      "<cim:CsConverter.operatingMode rdf:resource='http://iec.ch/TC57/CIM100#CsOperatingModeKind.inverter'/>"
      "</cim:CsConverter>",
      dc_terminal("vs1a", "vs1", "dn1", sequence(1), "positive"), dc_terminal("vs1b", "vs1", "dn2", sequence(2), "negative"),
      dc_terminal("vs2a", "vs2", "dn1", sequence(1), "positive"), dc_terminal("vs2b", "vs2", "dn2", sequence(2), "middle"),
      dc_terminal("cs1a", "cs1", "dn1", sequence(1), "positive"),
      "<cim:DCLineSegment rdf:ID='seg'>", contained("dcl"), number("DCLineSegment.resistance", "1.5"),
      number("DCLineSegment.length", "120"), "</cim:DCLineSegment>",
      dc_terminal("seg2", "seg", "dn2", sequence(2)), dc_terminal("seg1", "seg", "dn1", sequence(1)),
      "<cim:DCGround rdf:ID='gnd'>", contained("u1"), number("DCGround.r", "0.25"), "</cim:DCGround>",
      dc_terminal("gnd1", "gnd", "dn2", ""),
      "<cim:DCBusbar rdf:ID='bar'/>",
      "<cim:DCSeriesDevice rdf:ID='reactor'>", number("DCSeriesDevice.ratedUdc", "320"), "</cim:DCSeriesDevice>",
      dc_terminal("r1", "reactor", "dn1", sequence(1)), dc_terminal("r2", "reactor", "dn2", sequence(2)),
      "<cim:DCSwitch rdf:ID='mixed'/>", dc_terminal("m1", "mixed", "dn1", connected(true)),
      dc_terminal("m2", "mixed", "dn2", connected(false)),
      "<cim:DCSwitch rdf:ID='closed'/>", dc_terminal("c1", "closed", "dn1", connected(true)),
      dc_terminal("c2", "closed", "dn2", connected(true)),
      "<cim:DCSwitch rdf:ID='unknown'/>", dc_terminal("k1", "unknown", "dn1", ""), dc_terminal("k2", "unknown", "dn2", ""),
      "<cim:DCDisconnector rdf:ID='stated'>", number("Switch.open", "true"), "</cim:DCDisconnector>",
      dc_terminal("s1", "stated", "dn1", connected(true)), dc_terminal("s2", "stated", "dn2", connected(true)),
      "<cim:DCBreaker rdf:ID='short'><cim:IdentifiedObject.name>Short</cim:IdentifiedObject.name></cim:DCBreaker>",
      dc_terminal("b1", "short", "dn1", ""),
      // A terminal whose equipment is written as a literal belongs to nothing.
      "<cim:DCTerminal rdf:ID='loose'><cim:DCTerminal.DCConductingEquipment>short</cim:DCTerminal.DCConductingEquipment>"
      "</cim:DCTerminal>");
}

TEST(CgmesDcNetwork, StationRecordsFollowTheProfile) {
  auto fixture = assembly_fixture(station_body());
  // The mapping returns the records and appends whatever it could not map to `findings`, so a
  // successful result does not mean that every object was mapped. Both sides are checked below.
  CaseResult<DcNetworkRecords> mapped = map_dc_network(fixture->store, fixture->findings, CgmesRelease::Cim100);
  ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
  const DcNetworkRecords& dc = mapped.value();

  ASSERT_EQ(dc.dc_converter_units.size(), 1u);
  // Whole records are compared, so the substation link and the operation mode are covered along
  // with the id. The mode comes from the part of the reference after
  // `DCConverterOperatingModeKind.`.
  EXPECT_EQ(dc.dc_converter_units[0],
            (DcConverterUnit{dc_id("dc_converter_unit", "u1"), dc_id("substation", "sub"),
                             DcConverterUnitOperationMode::monopolar_ground_return}));
  // A DC topological node contained by a DC line still names its container as a converter unit.
  EXPECT_EQ(dc.dc_topological_nodes,
            (std::vector<DcTopologicalNode>{{dc_id("dc_topological_node", "dtn1"), dc_id("dc_converter_unit", "dcl")}}));
  ASSERT_EQ(dc.dc_nodes.size(), 2u);
  EXPECT_EQ(dc.dc_nodes[0].dc_converter_unit, dc_id("dc_converter_unit", "u1"));
  EXPECT_EQ(dc.dc_nodes[0].dc_topological_node, dc_id("dc_topological_node", "dtn1"));
  // `dn2` states no topological node, and the field stays empty instead of borrowing the one of
  // `dn1`, although both lie in the same unit.
  EXPECT_EQ(dc.dc_nodes[1].dc_topological_node, std::nullopt);

  // Terminals follow sequence numbers, whatever their load order.
  ASSERT_EQ(dc.dc_lines.size(), 1u);
  const DcLine& line = dc.dc_lines[0];
  EXPECT_EQ(line.dc_terminal1.component, dc_id("dc_terminal", "seg1"));
  EXPECT_EQ(line.dc_terminal1.sequence_number, 1u);
  EXPECT_EQ(line.dc_terminal2.component, dc_id("dc_terminal", "seg2"));
  EXPECT_EQ(line.dc_terminal2.dc_node, dc_id("dc_node", "dn2"));
  // The same `dcl` appears under the kind `dc_line_container` here but under `dc_converter_unit`
  // as the container of the topological node above. For equipment the kind follows the class of
  // the container.
  EXPECT_EQ(line.equipment_container, dc_id("dc_line_container", "dcl"));
  EXPECT_EQ(line.resistance_ohm, 1.5);
  EXPECT_EQ(line.length_km, 120.0);
  // A property that is not written stays absent and is not turned into zero, which would read as a
  // real inductance.
  EXPECT_EQ(line.inductance_h, std::nullopt);
  // A 3.0 segment without a rated voltage keeps it absent.
  EXPECT_EQ(line.rated_dc_voltage_kv, std::nullopt);

  ASSERT_EQ(dc.dc_grounds.size(), 1u);
  EXPECT_EQ(dc.dc_grounds[0].resistance_ohm, 0.25);
  EXPECT_EQ(dc.dc_grounds[0].equipment_container, dc_id("dc_converter_unit", "u1"));
  EXPECT_EQ(dc.dc_grounds[0].rated_dc_voltage_kv, std::nullopt);
  // `bar` is a busbar without a DC terminal, so it is left out with a finding and the list is
  // empty.
  EXPECT_TRUE(dc.dc_busbars.empty());
  ASSERT_EQ(dc.dc_series_devices.size(), 1u);
  EXPECT_EQ(dc.dc_series_devices[0].rated_dc_voltage_kv, 320.0);

  // The body holds five switching devices but only four are mapped: the breaker `Short` has a
  // single DC terminal and is skipped.
  ASSERT_EQ(dc.dc_switches.size(), 4u);
  EXPECT_EQ(dc.dc_switches[0].open, true);          // connected true and false
  EXPECT_EQ(dc.dc_switches[1].open, false);         // both connected
  // The state has three values. Terminals that say nothing about being connected leave it unknown,
  // which must stay distinct from closed.
  EXPECT_EQ(dc.dc_switches[2].open, std::nullopt);  // nothing stated
  EXPECT_EQ(dc.dc_switches[3].open, true);          // Switch.open wins over the terminals
  // The kind follows the CGMES class, here `DCDisconnector`, and not the state or the terminals.
  EXPECT_EQ(dc.dc_switches[3].kind, DcSwitchKind::disconnector);

  ASSERT_EQ(dc.voltage_source_converters.size(), 2u);
  const VoltageSourceConverter& vs1 = dc.voltage_source_converters[0];
  EXPECT_EQ(vs1.component, dc_id("voltage_source_converter", "vs1"));
  EXPECT_EQ(vs1.dc_converter_unit, dc_id("dc_converter_unit", "u1"));
  EXPECT_EQ(vs1.dc_terminal1.polarity, DcPolarity::positive);
  EXPECT_EQ(vs1.dc_terminal2.polarity, DcPolarity::negative);
  // The sign is carried over as written: -250 in the profile is -250 MW in the record, with no
  // change of direction.
  EXPECT_EQ(vs1.active_power_at_pcc_mw, -250.0);
  EXPECT_EQ(vs1.reactive_power_at_pcc_mvar, 40.0);
  // The profile writes the count as `12.0`; a whole number in decimal notation is accepted and
  // becomes the integer 12.
  EXPECT_EQ(vs1.number_of_valves, 12u);
  EXPECT_EQ(vs1.rated_dc_voltage_kv, 320.0);
  EXPECT_EQ(vs1.control_mode, ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_pilot);
  // `pcc1` is terminal 2 of the AC line segment `ac`, so the reference consists of the branch and
  // the number 2, not of the id of the terminal.
  EXPECT_EQ(vs1.pcc_terminal, (TerminalReference{dc_id("branch", "ac"), 2}));
  // `powerFactorPcc` maps to neither on nor off, so the regulator flag stays empty and a finding
  // says so. For `vs2` below, `voltagePcc` gives true.
  EXPECT_EQ(vs1.voltage_regulator_on, std::nullopt);
  // Both setpoints are kept as stated. Neither depends on the regulator flag being known: 400 kV
  // and -15 MVAr are present although the flag is empty.
  EXPECT_EQ(vs1.voltage_setpoint_kv, 400.0);
  EXPECT_EQ(vs1.reactive_power_setpoint_mvar, -15.0);
  EXPECT_EQ(vs1.droop_curve, std::nullopt);
  // The capability curve's points in ascending active power.
  ASSERT_TRUE(vs1.reactive_limits.has_value());
  // `get_if` gives a null pointer when the limits hold another alternative, so the pointer is
  // asserted before use, just as the optional is asserted before it is dereferenced.
  const auto* curve = std::get_if<ReactiveCapabilityCurve>(&*vs1.reactive_limits);
  ASSERT_NE(curve, nullptr);
  ASSERT_EQ(curve->points.size(), 2u);
  EXPECT_EQ(curve->points[0].active_power_mw, -300.0);
  // After sorting, the second point is `cd2` at 300 MW, and its y2 value of 90 is the maximum. Had
  // load order been kept, `cd1` would be second and this would be 110.
  EXPECT_EQ(curve->points[1].maximum_reactive_power_mvar, 90.0);
  const VoltageSourceConverter& vs2 = dc.voltage_source_converters[1];
  EXPECT_EQ(vs2.dc_terminal2.polarity, DcPolarity::middle);
  EXPECT_EQ(vs2.voltage_regulator_on, true);
  // A PCC terminal without a sequence number names no terminal.
  EXPECT_EQ(vs2.pcc_terminal, std::nullopt);
  // `vs2` states no pPccControl at all. That leaves the mode empty without a finding; only a
  // stated value that cannot be mapped is reported.
  EXPECT_EQ(vs2.control_mode, std::nullopt);
  // The current-source converter has one DC terminal only.
  EXPECT_TRUE(dc.line_commutated_converters.empty());

  // The full list is compared, so the order counts too: other DC equipment first, then the
  // voltage-source converters, then the current-source ones, and the nodes last. The nodes share
  // one summary finding. Their 320 kV comes from the last source the text names, because `seg`
  // states no rating, while `reactor` and `vs1` both state 320 and touch both nodes.
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{"DCBusbar bar: missing DC terminal; skipped",
                                      "DCBreaker Short: fewer than two DC terminals; skipped",
                                      "VsConverter vs1: VsConverter.qPccControl `powerFactorPcc` is unknown and was "
                                      "not assigned",
                                      "CsConverter cs1: fewer than two DC terminals; skipped",
                                      "2 DCNode(s) have no nominal voltage, which CGMES does not state; each took the "
                                      "rated DC voltage of the DC line segments at it, else of those at the nodes its "
                                      "DC series devices and switches join it to, else of the other DC equipment and "
                                      "converters at it: `dn1` 320 kV, `dn2` 320 kV"}));
  // The segment states no rated voltage: the nodes take that of the converters at them.
  for (const DcNode& node : dc.dc_nodes) EXPECT_EQ(node.nominal_voltage_kv, 320.0) << node.component.local_id();
  ASSERT_EQ(fixture->findings.entries.size(), 5u);
  // The first four findings share one code, although three concern skipped records and one an
  // unassigned property of a converter that was kept. The derived node voltages have a code of
  // their own. Codes are compared by address, so they must be the shared constants and not copies.
  for (std::size_t at = 0; at < 4; ++at) EXPECT_EQ(fixture->findings.entries[at].code, &k_read_cgmes_record_unmapped);
  EXPECT_EQ(fixture->findings.entries[4].code, &k_read_cgmes_value_approximated);
}

// Both converters have two DC terminals, which is enough for them to be mapped even though the
// terminals name no node. With no DCNode in the body there is also no finding about nominal
// voltages.
TEST(CgmesDcNetwork, LineCommutatedConverterModes) {
  auto fixture = assembly_fixture(core::str_cat(
      unit("u1", "bipolar"),
      "<cim:CsConverter rdf:ID='cs1'>", contained("u1"), number("CsConverter.targetAlpha", "15"),
      number("ACDCConverter.idc", "1200"),
      "<cim:CsConverter.pPccControl rdf:resource='http://iec.ch/TC57/CIM100#CsPpccControlKind.pPcc'/>"
      "<cim:CsConverter.operatingMode rdf:resource='http://iec.ch/TC57/CIM100#CsOperatingModeKind.inverter'/>"
      "</cim:CsConverter>"
      "<cim:CsConverter rdf:ID='cs2'>"
      "<cim:CsConverter.pPccControl rdf:resource='http://iec.ch/TC57/CIM100#CsPpccControlKind.dcCurrent'/>"
      "<cim:CsConverter.operatingMode rdf:resource='http://iec.ch/TC57/CIM100#CsOperatingModeKind.both'/>"
      "</cim:CsConverter>",
      dc_terminal("a1", "cs1", "", sequence(1), "positive"), dc_terminal("a2", "cs1", "", sequence(2), "negative"),
      dc_terminal("b1", "cs2", "", sequence(1), "positive"), dc_terminal("b2", "cs2", "", sequence(2), "negative")));
  CaseResult<DcNetworkRecords> mapped = map_dc_network(fixture->store, fixture->findings, CgmesRelease::Cim100);
  ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
  const std::vector<LineCommutatedConverter>& converters = mapped.value().line_commutated_converters;
  ASSERT_EQ(converters.size(), 2u);
  // pPcc belongs to the voltage-source table only.
  EXPECT_EQ(converters[0].control_mode, std::nullopt);
  // The unassigned control mode does not affect the other fields: `inverter` is still mapped for
  // the same converter.
  EXPECT_EQ(converters[0].operating_mode, ConverterOperatingMode::inverter);
  EXPECT_EQ(converters[0].target_alpha_degrees, 15.0);
  EXPECT_EQ(converters[0].dc_current_a, 1200.0);
  EXPECT_EQ(converters[0].reactive_model, std::nullopt);
  EXPECT_EQ(converters[1].control_mode, ConverterControlMode::dc_current);
  EXPECT_EQ(converters[1].operating_mode, std::nullopt);
  // `cs2` names no equipment container, so its unit stays empty; a converter outside any unit is
  // still a valid record.
  EXPECT_EQ(converters[1].dc_converter_unit, std::nullopt);
  // Each unknown enumeration value costs only its own field and yields one finding, and the
  // converter itself is kept. An unknown operation mode of a unit or an unknown terminal polarity,
  // by contrast, fails the whole mapping.
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{"CsConverter cs1: CsConverter.pPccControl `pPcc` is unknown and was not assigned",
                                      "CsConverter cs2: CsConverter.operatingMode `both` is unknown and was not "
                                      "assigned"}));
}

// The terminals load as zz, last, aa and are indexed as last, aa, zz. A sequence number puts a
// terminal ahead of all unnumbered ones, even a number as high as 255, and the rest are sorted by
// id, so their load order has no influence.
TEST(CgmesDcNetwork, TerminalsWithoutSequenceNumbersFollowByIdentity) {
  auto fixture = assembly_fixture(core::str_cat(
      "<cim:DCLineSegment rdf:ID='seg'/>", dc_terminal("zz", "seg", "", ""), dc_terminal("last", "seg", "", sequence(255)),
      dc_terminal("aa", "seg", "", "")));
  CaseResult<DcTerminalIndex> index = build_dc_terminal_index(fixture->store);
  ASSERT_TRUE(index.ok());
  // Positions count from zero and do not equal sequence numbers: the terminal numbered 255 is at
  // position 0.
  EXPECT_EQ(index.value().terminal_at("seg", 0), "last");
  EXPECT_EQ(index.value().terminal_at("seg", 1), "aa");
  EXPECT_EQ(index.value().terminal_at("seg", 2), "zz");
  // A position past the end gives nullopt, and equipment that has no terminals counts as 0, so
  // neither lookup needs a check beforehand.
  EXPECT_EQ(index.value().terminal_at("seg", 3), std::nullopt);
  EXPECT_EQ(index.value().count("other"), 0u);
}

TEST(CgmesDcNetwork, MalformedUnitsAndTerminalsFail) {
  struct Case {
    std::string body;
    std::string message;
  };
  // The first two cases share a message because the mode must be a reference: `bipolar` written as
  // literal text counts as no mode. The third has a proper reference whose last part is unknown,
  // so that part is quoted. In the fourth the polarity is rejected although it stands on the
  // terminal of a ground, which has no use for one.
  const Case cases[] = {
      {"<cim:DCConverterUnit rdf:ID='u'/>", "CGMES read error: DCConverterUnit `u` has no DCConverterUnit.operationMode"},
      {"<cim:DCConverterUnit rdf:ID='u'><cim:DCConverterUnit.operationMode>bipolar</cim:DCConverterUnit.operationMode>"
       "</cim:DCConverterUnit>",
       "CGMES read error: DCConverterUnit `u` has no DCConverterUnit.operationMode"},
      {unit("u", "tripolar"), "CGMES read error: DCConverterUnit `u` has unknown operation mode `tripolar`"},
      {core::str_cat("<cim:DCGround rdf:ID='g'/>", dc_terminal("t", "g", "", "", "sideways")),
       "CGMES read error: ACDCConverterDCTerminal `t` has unknown polarity `sideways`"},
  };
  for (const Case& test : cases) {
    // Assembling the fixture accepts these bodies; the error appears only in the mapping that
    // follows.
    auto fixture = assembly_fixture(test.body);
    CaseResult<DcNetworkRecords> mapped = map_dc_network(fixture->store, fixture->findings, CgmesRelease::Cim100);
    ASSERT_FALSE(mapped.ok()) << test.body;
    EXPECT_EQ(display_case_error(mapped.error()), test.message);
  }
}

// ---- Rated DC voltage of 2.4.15 equipment ----

std::string vs_converter(std::string_view identity, std::string_view unit_id, std::string_view rated,
                         std::string_view class_name = "VsConverter") {
  // An empty `rated` omits the property, which is not the same as writing `0`: the former is
  // ignored when a voltage is derived, the latter makes the derivation fail. These converters get
  // no DC terminals, so they are skipped as records, yet their rating still counts for their unit.
  return core::str_cat("<cim:", class_name, " rdf:ID='", identity, "'>", contained(unit_id),
                       rated.empty() ? std::string{} : number("ACDCConverter.ratedUdc", rated), "</cim:", class_name,
                       ">");
}

// The mode is written in the CIM16 namespace, unlike in `unit`, and no substation is named.
std::string cim16_unit(std::string_view identity) {
  return core::str_cat("<cim:DCConverterUnit rdf:ID='", identity,
                       "'><cim:DCConverterUnit.operationMode rdf:resource='http://iec.ch/TC57/2013/CIM-schema-cim16#"
                       "DCConverterOperatingModeKind.bipolar'/></cim:DCConverterUnit>");
}

// The ground is always `g` and needs its terminal `gt`, since equipment without a DC terminal is
// skipped. The terminal has no node, so the container is the only route to a converter voltage.
std::string ground_in(std::string_view container) {
  return core::str_cat("<cim:DCGround rdf:ID='g'>", contained(container), "</cim:DCGround>",
                       dc_terminal("gt", "g", "", ""));
}

// A 2.4.15 set whose one ground or line segment states no rated voltage: the derived voltage with
// its finding, or the failure. A ground whose voltage cannot be derived is kept without one, with
// the failure's text as its finding (no AC quantity depends on it).
struct DerivationCase {
  std::string body;
  std::optional<double> kv;  // none: a line segment fails the read with `message`
  // For a failed line segment this is the displayed error, including the `CGMES read error: `
  // prefix. For all other cases it is the bare text of the first finding.
  std::string message;
};

// There are three outcomes: a line segment without `kv` must fail and ends the check early, while
// a derived voltage and a ground without one both go through the success path. The assertions
// return from this helper only, so the calling loop goes on to its next case.
void expect_derivation(const DerivationCase& test, bool line) {
  auto fixture = assembly_fixture(test.body, true);
  CaseResult<DcNetworkRecords> mapped = map_dc_network(fixture->store, fixture->findings, CgmesRelease::Cim16);
  // The type of equipment matters as much as the missing voltage. A ground without `kv` has to
  // pass on to the checks below, where its empty voltage equals the empty `test.kv`.
  if (!test.kv && line) {
    ASSERT_FALSE(mapped.ok()) << test.body;
    EXPECT_EQ(display_case_error(mapped.error()), test.message);
    // The failed result holds no records, so the code below must not be reached.
    return;
  }
  ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
  const DcNetworkRecords& dc = mapped.value();
  ASSERT_EQ(line ? dc.dc_lines.size() : dc.dc_grounds.size(), 1u);
  // Only the selected branch of the conditional is evaluated, so the list that is empty in this
  // case is never indexed. The size assertion covers the other one.
  EXPECT_EQ(line ? dc.dc_lines[0].rated_dc_voltage_kv : dc.dc_grounds[0].rated_dc_voltage_kv, test.kv);
  // The derivation is the first finding; the converters' own (no DC terminals here) follow.
  ASSERT_FALSE(fixture->findings.entries.empty());
  EXPECT_EQ(fixture->findings.entries[0].message, test.message);
  // The code is the same whether a voltage was derived or a ground was kept without one; only the
  // message tells the two apart.
  EXPECT_EQ(fixture->findings.entries[0].code, &k_read_cgmes_value_approximated);
}

TEST(CgmesDcRatedVoltage, GroundsTakeTheUnitsConverterVoltage) {
  const std::string unit_u = cim16_unit("u");
  // Ratings are gathered over all converters of the unit, of both classes. 320 and 320 give 320,
  // and 320 with an unstated one still gives 320. Adding a CsConverter at 500 makes them conflict,
  // and no stated rating leaves nothing to derive from. A stated `0` rules out a result even
  // beside a good 320, so it is not simply ignored. In the last case the container is a DC line,
  // which has no converters to ask.
  const DerivationCase cases[] = {
      {core::str_cat(unit_u, vs_converter("c1", "u", "320"), vs_converter("c2", "u", "320"), ground_in("u")), 320.0,
       "CGMES 2.4.15 DCGround `g` has no DCConductingEquipment.ratedUdc; derived 320 kV from the unique positive "
       "ACDCConverter.ratedUdc in DCConverterUnit `u`"},
      {core::str_cat(unit_u, vs_converter("c1", "u", "320"), vs_converter("c2", "u", ""), ground_in("u")), 320.0,
       "CGMES 2.4.15 DCGround `g` has no DCConductingEquipment.ratedUdc; derived 320 kV from the unique positive "
       "ACDCConverter.ratedUdc in DCConverterUnit `u`"},
      {core::str_cat(unit_u, vs_converter("c1", "u", "320"), vs_converter("c2", "u", "320"),
                     vs_converter("c3", "u", "500", "CsConverter"), ground_in("u")),
       std::nullopt,
       "CGMES 2.4.15 DCGround `g` has no DCConductingEquipment.ratedUdc and DCConverterUnit `u` has "
       "conflicting ACDCConverter.ratedUdc values: 320, 500; the DCGround is kept without a rated DC voltage"},
      {core::str_cat(unit_u, vs_converter("c1", "u", ""), ground_in("u")), std::nullopt,
       "CGMES 2.4.15 DCGround `g` has no DCConductingEquipment.ratedUdc and DCConverterUnit `u` has "
       "no explicit positive ACDCConverter.ratedUdc; the DCGround is kept without a rated DC voltage"},
      {core::str_cat(unit_u, vs_converter("c1", "u", "0"), vs_converter("c2", "u", "320"), ground_in("u")),
       std::nullopt,
       "CGMES 2.4.15 DCGround `g` has no DCConductingEquipment.ratedUdc; converter `c1` in "
       "DCConverterUnit `u` has nonpositive or nonfinite ACDCConverter.ratedUdc `0`; the DCGround is kept without a "
       "rated DC voltage"},
      {core::str_cat("<cim:DCLine rdf:ID='l'/>", ground_in("l")), std::nullopt,
       "CGMES 2.4.15 DCGround `g` has no DCConductingEquipment.ratedUdc and is not contained by a "
       "DCConverterUnit; the DCGround is kept without a rated DC voltage"},
  };
  for (const DerivationCase& test : cases) expect_derivation(test, false);
}

std::string segment_between(std::string_view node1, std::string_view node2, std::string_view more = "") {
  // The segment states no rated voltage, which is what triggers the derivation. `more` goes to the
  // first terminal only, and an empty node name leaves that end without a node.
  return core::str_cat("<cim:DCLineSegment rdf:ID='s'/>", dc_terminal("s1", "s", node1, core::str_cat(sequence(1), more)),
                       dc_terminal("s2", "s", node2, sequence(2)));
}

std::string node_in(std::string_view node, std::string_view unit_id) {
  return core::str_cat("<cim:DCNode rdf:ID='", node, "'><cim:DCNode.DCEquipmentContainer rdf:resource='#", unit_id,
                       "'/></cim:DCNode>");
}

TEST(CgmesDcRatedVoltage, LineSegmentsTakeTheVoltageBothEndsAgreeOn) {
  // Unit `w` is left without a converter here so that each case can give it a rating of its own
  // through `cw`. `u` is fixed at 320 kV and holds the nodes `nu` and `nu2`; `nw` lies in `w`.
  const std::string units = core::str_cat(cim16_unit("u"), cim16_unit("w"), vs_converter("cu", "u", "320"),
                                          node_in("nu", "u"), node_in("nu2", "u"), node_in("nw", "w"));
  // Each end is traced from terminal to node to unit to rating, and the two ratings must match.
  // `nu` and `nu2` both lead to `u`, and 320 in `u` against 320 in `w` also works, so the units
  // may differ. 320 against 500 fails. The last three cases break the chain earlier: a node
  // outside any unit, an end without a node, and a third terminal `s3`, which leaves no clear pair
  // of ends.
  const DerivationCase cases[] = {
      {core::str_cat(units, vs_converter("cw", "w", "320"), segment_between("nu", "nu2")), 320.0,
       "CGMES 2.4.15 DCLineSegment `s` has no DCConductingEquipment.ratedUdc; derived 320 kV because terminal `s1` "
       "node `nu` belongs to DCConverterUnit `u` and terminal `s2` node `nu2` belongs to DCConverterUnit `u`, and both "
       "units have the same unique positive ACDCConverter.ratedUdc"},
      // A terminal on both a DC node and a DC topological node is resolved through the DC node.
      {core::str_cat(units, vs_converter("cw", "w", "320"), "<cim:DCTopologicalNode rdf:ID='tn'/>",
                     segment_between("nu", "nw", "<cim:DCBaseTerminal.DCTopologicalNode rdf:resource='#tn'/>")),
       320.0,
       "CGMES 2.4.15 DCLineSegment `s` has no DCConductingEquipment.ratedUdc; derived 320 kV because terminal `s1` "
       "node `nu` belongs to DCConverterUnit `u` and terminal `s2` node `nw` belongs to DCConverterUnit `w`, and both "
       "units have the same unique positive ACDCConverter.ratedUdc"},
      {core::str_cat(units, vs_converter("cw", "w", "500"), segment_between("nu", "nw")), std::nullopt,
       "CGMES read error: CGMES 2.4.15 DCLineSegment `s` has no DCConductingEquipment.ratedUdc; endpoint "
       "DCConverterUnit `u` has ACDCConverter.ratedUdc 320 kV but endpoint DCConverterUnit `w` has 500 kV"},
      {core::str_cat(units, "<cim:DCNode rdf:ID='free'/>", segment_between("nu", "free")), std::nullopt,
       "CGMES read error: CGMES 2.4.15 DCLineSegment `s` has no DCConductingEquipment.ratedUdc; endpoint node `free` is "
       "not contained by a DCConverterUnit"},
      {core::str_cat(units, segment_between("nu", "")), std::nullopt,
       "CGMES read error: CGMES 2.4.15 DCLineSegment `s` has no DCConductingEquipment.ratedUdc; terminal `s2` has "
       "neither DCBaseTerminal.DCNode nor DCBaseTerminal.DCTopologicalNode"},
      {core::str_cat(units, segment_between("nu", "nu2"), dc_terminal("s3", "s", "nu", sequence(3))), std::nullopt,
       "CGMES read error: CGMES 2.4.15 DCLineSegment `s` has no DCConductingEquipment.ratedUdc and does not have "
       "exactly two DC terminals"},
  };
  for (const DerivationCase& test : cases) expect_derivation(test, true);
}

// The stated 400 kV wins over the 320 kV of the converter. The terminals of the segment name no
// node, so an attempted derivation would fail the read; success shows that none was made. The
// busbar lies in `u` with its 320 kV converter and still gets no voltage.
TEST(CgmesDcRatedVoltage, StatedVoltagesAndBusbarsAreNeverDerived) {
  auto fixture = assembly_fixture(
      core::str_cat(cim16_unit("u"), vs_converter("c", "u", "320"),
                    "<cim:DCLineSegment rdf:ID='s'>", number("DCConductingEquipment.ratedUdc", "400"),
                    "</cim:DCLineSegment>", dc_terminal("s1", "s", "", sequence(1)),
                    dc_terminal("s2", "s", "", sequence(2)), "<cim:DCBusbar rdf:ID='b'>", contained("u"),
                    "</cim:DCBusbar>", dc_terminal("b1", "b", "", "")),
      true);
  CaseResult<DcNetworkRecords> mapped = map_dc_network(fixture->store, fixture->findings, CgmesRelease::Cim16);
  ASSERT_TRUE(mapped.ok()) << display_case_error(mapped.error());
  // `at` throws on an empty list, so a missing record fails the test instead of being read out of
  // bounds.
  EXPECT_EQ(mapped.value().dc_lines.at(0).rated_dc_voltage_kv, 400.0);
  EXPECT_EQ(mapped.value().dc_busbars.at(0).rated_dc_voltage_kv, std::nullopt);
  // The one message concerns the converter, which has no DC terminals. Neither the stated voltage
  // nor the missing one of the busbar produces a finding.
  EXPECT_EQ(fixture->messages(), std::vector<std::string>{"VsConverter c: fewer than two DC terminals; skipped"});
}

}  // namespace
}  // namespace kelvane::tx
