// The DC grid of a detailed connectivity written by the CGMES writer: converter units, DC topology,
// DC equipment and terminals, the two converter classes, their failures and findings.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tx/format/cgmes/write/identity.h"
#include "tx/format/cgmes/write/written.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::write_dc_tests {
namespace {

using cgmes_written::count;
using cgmes_written::emit;
using cgmes_written::emit_failure;
using cgmes_written::has;
using cgmes_written::id;
using cgmes_written::mrid;
using cgmes_written::Written;

// Derives the topological node from the DC node name: `N1` gives `T1` and any other name gives
// `T2`. That is the same pairing the DC node records get in `dc_network`, so a new node needs both
// places changed. The terminal gets no component id of its own, which is why the tests build its
// expected id from the owning equipment and the sequence number. It starts out connected, and a
// test that wants it otherwise changes it afterwards.
DcTerminal cgmes_write_dc_terminal(std::uint32_t sequence, std::string_view node, std::optional<DcPolarity> polarity = {}) {
  DcTerminal terminal;
  terminal.sequence_number = sequence;
  terminal.dc_node = id("dc_node", node);
  terminal.dc_topological_node = id("dc_topological_node", node == "N1" ? "T1" : "T2");
  terminal.polarity = polarity;
  terminal.connected = true;
  return terminal;
}

// Two buses joined by an AC line; a converter unit with two DC nodes, a DC line in a DC line
// container, a ground, a breaker, a voltage-source converter on bus 2 and a line-commutated
// converter without AC terminal.
BalancedNetwork dc_network(const std::function<void(DetailedConnectivity&)>& change = {}) {
  // This one AC line supplies two of the three AC terminals counted later; the third is that of
  // converter `C1`.
  BalancedNetwork network = fixtures::network_of({1, 2}, {{1, 2}});
  for (Bus& item : buses_mut(network)) item.base_kv = 230.0;
  buses_mut(network)[0].kind = BusKind::ref;
  network.body_mut().case_metadata.case_date = "2024-03-01T12:00:00Z";

  // The detailed records cover bus 2 and the DC grid. Bus 1 and the AC line get none, which leaves
  // the set with a mix of recorded and generated connectivity.
  DetailedConnectivity detailed;
  detailed.substations.push_back(Substation{id("substation", "S1")});
  VoltageLevel level{id("voltage_level", "VL2"), id("substation", "S1"), 230.0};
  level.topology_kind = TopologyKind::bus_breaker;
  level.buses = {2};
  detailed.voltage_levels.push_back(level);
  // The containers exist just as component metadata, with no typed record behind them. `DL1` holds
  // the DC line below, while `DL2` has no equipment until a test moves a line into it.
  for (const std::string_view container : {"DL1", "DL2"}) {
    detailed.component_metadata.push_back(ComponentMetadata{id("dc_line_container", container)});
  }
  detailed.dc_converter_units.push_back(DcConverterUnit{id("dc_converter_unit", "U1"), id("substation", "S1"),
                                                        DcConverterUnitOperationMode::monopolar_ground_return});
  detailed.dc_topological_nodes.push_back(DcTopologicalNode{id("dc_topological_node", "T1"), id("dc_converter_unit", "U1")});
  detailed.dc_topological_nodes.push_back(DcTopologicalNode{id("dc_topological_node", "T2"), id("dc_converter_unit", "U1")});
  // The containment in the converter unit and the topological node are both required: the failure
  // test clears each in turn and expects the emission to end.
  for (const std::string_view node : {"N1", "N2"}) {
    DcNode record{id("dc_node", node)};
    record.dc_converter_unit = id("dc_converter_unit", "U1");
    record.dc_topological_node = id("dc_topological_node", node == "N1" ? "T1" : "T2");
    detailed.dc_nodes.push_back(record);
  }
  // The length is left unset on purpose, as the first test checks that no length property appears.
  // The capacitance must stay, because a line without it ends the emission.
  DcLine line{id("dc_line", "L1")};
  line.equipment_container = id("dc_line_container", "DL1");
  line.dc_terminal1 = cgmes_write_dc_terminal(1, "N1");
  line.dc_terminal2 = cgmes_write_dc_terminal(2, "N2");
  line.rated_dc_voltage_kv = 320.0;
  line.resistance_ohm = 1.5;
  line.inductance_h = 0.01;
  line.capacitance_f = 2e-6;
  detailed.dc_lines.push_back(line);
  // The ground has one terminal, on `N2`, and no container. It is accepted that way, whereas the
  // DC line fails without its container.
  DcGround ground{id("dc_ground", "G1")};
  ground.dc_terminal = cgmes_write_dc_terminal(1, "N2");
  ground.rated_dc_voltage_kv = 0.0;
  ground.resistance_ohm = 0.1;
  detailed.dc_grounds.push_back(ground);
  // The breaker spans the same two nodes as the DC line. Its nonzero resistance is what raises the
  // dropped-field finding; the findings test sets it to 0 and expects that finding to be gone.
  DcSwitch breaker{id("dc_switch", "B1")};
  breaker.kind = DcSwitchKind::breaker;
  breaker.equipment_container = id("dc_converter_unit", "U1");
  breaker.dc_terminal1 = cgmes_write_dc_terminal(1, "N1");
  breaker.dc_terminal2 = cgmes_write_dc_terminal(2, "N2");
  breaker.rated_dc_voltage_kv = 320.0;
  breaker.open = false;
  breaker.resistance_ohm = 0.5;
  detailed.dc_switches.push_back(breaker);

  // The converter is filled in completely, so that its state object is written and a test can
  // remove one value to see the effect. The valve voltage is given just as `uf_kv`; the expected
  // output states that 320 as `VsConverter.uv`.
  VoltageSourceConverter vsc{id("voltage_source_converter", "C1")};
  vsc.dc_converter_unit = id("dc_converter_unit", "U1");
  vsc.dc_terminal1 = cgmes_write_dc_terminal(1, "N1", DcPolarity::positive);
  vsc.dc_terminal2 = cgmes_write_dc_terminal(2, "N2", DcPolarity::negative);
  vsc.rated_dc_voltage_kv = 320.0;
  vsc.active_power_at_pcc_mw = 100.0;
  vsc.reactive_power_at_pcc_mvar = 10.0;
  vsc.control_mode = ConverterControlMode::active_power_at_pcc;
  vsc.target_active_power_mw = 100.0;
  // The regulator flag chooses the reactive control. False gives `reactivePcc` with the setpoint
  // below; true would need a target voltage, which is not set here, and an absent flag leaves no
  // control mode. The last two are rows of the failure test.
  vsc.voltage_regulator_on = false;
  vsc.reactive_power_setpoint_mvar = 10.0;
  vsc.reactive_limits = MinMaxReactiveLimits{-50.0, 60.0, {}};
  // The reference names the converter's own terminal 1, so it must match the component and number
  // of the AC terminal added below.
  vsc.pcc_terminal = TerminalReference{id("voltage_source_converter", "C1"), 1};
  vsc.pole_loss_active_power_mw = 1.0;
  vsc.dc_current_a = 300.0;
  vsc.ac_voltage_kv = 230.0;
  vsc.dc_voltage_kv = 320.0;
  vsc.delta_degrees = 2.5;
  vsc.uf_kv = 320.0;
  detailed.voltage_source_converters.push_back(vsc);
  // The trailing 2 ties `BB2` to calculated bus 2. A bus-breaker bus without that number has no
  // calculated bus, and a converter terminal on it is dropped, as the last test shows with `BB9`.
  detailed.bus_breaker_buses.push_back(BusBreakerBus{id("bus_breaker_bus", "BB2"), id("voltage_level", "VL2"), 2});
  Terminal ac{std::nullopt, id("voltage_source_converter", "C1"), 1, true, id("voltage_level", "VL2")};
  ac.bus = id("bus_breaker_bus", "BB2");
  // The terminal's flow differs from the converter's 100 MW on purpose of telling the sources
  // apart: the tests find 100 in `ACDCConverter.p` and -99 in `SvPowerFlow.p`.
  ac.active_power_mw = -99.0;
  ac.reactive_power_mvar = -10.0;
  detailed.terminals.push_back(ac);

  // Several values are left out here: pole loss, the AC and DC voltages and alpha. The converter's
  // state object is therefore omitted with a finding that lists them, although the DC current and
  // gamma are given. The power factor is set to raise a finding of its own.
  LineCommutatedConverter lcc{id("line_commutated_converter", "C2")};
  lcc.dc_converter_unit = id("dc_converter_unit", "U1");
  // The sequence numbers go on from those of the other converter, 3 and 4 on the same two nodes.
  // Terminal ids are built from the owner as well as the number, so the ground, breaker and line
  // can all reuse 1.
  lcc.dc_terminal1 = cgmes_write_dc_terminal(3, "N1", DcPolarity::positive);
  lcc.dc_terminal2 = cgmes_write_dc_terminal(4, "N2", DcPolarity::middle);
  lcc.rated_dc_voltage_kv = 320.0;
  lcc.active_power_at_pcc_mw = -50.0;
  lcc.reactive_power_at_pcc_mvar = 5.0;
  lcc.control_mode = ConverterControlMode::dc_current;
  lcc.target_dc_current_a = 150.0;
  lcc.operating_mode = ConverterOperatingMode::inverter;
  lcc.power_factor = 0.9;
  lcc.dc_current_a = 150.0;
  lcc.gamma_degrees = 18.0;
  detailed.line_commutated_converters.push_back(lcc);
  // The change runs last, on the finished records, so a test can clear one field, append a record
  // or replace the whole connectivity. A default-constructed function tests as false and is
  // skipped.
  if (change) change(detailed);
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detailed));
  return network;
}

TEST(CgmesDc, GridAndConvertersAreWrittenAndPassTheReadBackCheck) {
  const Written written = emit(dc_network());
  // An assertion that stops the test, since the checks below search the EQ, TP, SSH and SV
  // documents.
  ASSERT_EQ(written.artifacts.size(), 4u);
  const std::string cim = "http://iec.ch/TC57/CIM100#";
  EXPECT_TRUE(has(written.eq(), "<cim:DCConverterUnit rdf:ID=\"_" + mrid("dc_converter_unit", "U1") + "\">"));
  EXPECT_TRUE(has(written.eq(), "<cim:DCConverterUnit.operationMode rdf:resource=\"" + cim +
                                    "DCConverterOperatingModeKind.monopolarGroundReturn\"/>"));
  // The source substation is written with the detailed topology, so the unit names it.
  EXPECT_TRUE(has(written.eq(), "<cim:DCConverterUnit.Substation rdf:resource=\"#_" + mrid("substation", "S1") + "\"/>"));
  EXPECT_EQ(count(written.tp(), "<cim:DCTopologicalNode rdf:ID="), 2u);
  // The DC node is defined in EQ with `rdf:ID` and described again in TP with `rdf:about`, so both
  // documents count two. The topological nodes are defined in TP.
  EXPECT_EQ(count(written.eq(), "<cim:DCNode rdf:ID="), 2u);
  EXPECT_EQ(count(written.tp(), "<cim:DCNode rdf:about="), 2u);
  // The `DCLine` object takes its id from the container `DL1`, not from the line record `L1`,
  // which becomes a `DCLineSegment`.
  EXPECT_EQ(count(written.eq(), "<cim:DCLine rdf:ID=\"_" + mrid("dc_line_container", "DL1")), 1u);
  // The 2e-6 F of the fixture must come out as a plain decimal, not in exponent form.
  EXPECT_TRUE(has(written.eq(), "<cim:DCLineSegment.capacitance>0.000002</cim:DCLineSegment.capacitance>"));
  EXPECT_FALSE(has(written.eq(), "DCLineSegment.length"));
  // The ground has no container; the breaker is in the converter unit and is closed.
  const std::size_t ground = written.eq().find("<cim:DCGround rdf:ID=");
  // The text is cut from the ground's opening tag to its closing tag, because other equipment in
  // the document does name a container. If there were no ground, `substr` would throw on the npos
  // offset and the test would fail.
  EXPECT_EQ(written.eq().substr(ground, written.eq().find("</cim:DCGround>", ground) - ground).find("EquipmentContainer"),
            std::string::npos);
  EXPECT_TRUE(has(written.eq(), "<cim:DCBreaker rdf:ID=\"_" + mrid("dc_switch", "B1")));
  EXPECT_TRUE(has(written.ssh(), "<cim:Switch.open>false</cim:Switch.open>"));
  // DC terminals: plain ones without polarity, converter ones with it; each in EQ, TP and SSH.
  EXPECT_EQ(count(written.eq(), "<cim:DCTerminal rdf:ID="), 5u);
  // Two converters with two terminals each give 4. The 5 plain ones are two of the line, one of
  // the ground and two of the breaker, which makes the 9 counted in TP. The leading `<cim:` keeps
  // the plain pattern from also matching the converter class.
  EXPECT_EQ(count(written.eq(), "<cim:ACDCConverterDCTerminal rdf:ID="), 4u);
  EXPECT_EQ(count(written.eq(), "ACDCConverterDCTerminal.polarity"), 4u);
  EXPECT_EQ(count(written.tp(), "DCBaseTerminal.DCTopologicalNode"), 9u);
  // Nine DC terminals, three AC ones, and those of the busbar sections on the nodes made for bus 1
  // and for BB2.
  EXPECT_EQ(count(written.ssh(), "<cim:ACDCTerminal.connected>true"), 9u + 3u + 2u);
  EXPECT_EQ(count(written.eq(), "<cim:BusbarSection rdf:ID="), 2u);
  // With no component id on the terminal, its id comes from the line's id and the sequence number,
  // here `:2`. The name in the output carries the same number.
  const std::string line_terminal = cgmes_object_uuid("dc_terminal", mrid("dc_line", "L1") + ":2");
  EXPECT_TRUE(has(written.eq(), "<cim:DCTerminal rdf:ID=\"_" + line_terminal +
                                    "\">\n    <cim:IdentifiedObject.name>DC terminal 2</cim:IdentifiedObject.name>"));

  // The voltage-source converter: curve from min/max limits, AC terminal on bus 2, controls, SV.
  const std::string vsc = mrid("voltage_source_converter", "C1");
  const std::string curve = cgmes_object_uuid("vsc_capability_curve", vsc);
  EXPECT_TRUE(has(written.eq(), "<cim:VsCapabilityCurve rdf:ID=\"_" + curve +
                                    "\">\n    <cim:IdentifiedObject.name>VSC capability curve<"));
  EXPECT_TRUE(has(written.eq(), "<cim:Curve.curveStyle rdf:resource=\"" + cim + "CurveStyle.constantYValue\"/>"));
  // Limits of -50 and 60 Mvar do not vary with active power, so the curve style is constant and
  // its point sits at x = 0, with the minimum as `y1value`.
  EXPECT_TRUE(has(written.eq(), "<cim:CurveData.xvalue>0</cim:CurveData.xvalue>\n    <cim:CurveData.y1value>-50<"));
  // Compares text offsets: the curve has to be defined ahead of the converter that refers to it.
  EXPECT_LT(written.eq().find(curve), written.eq().find("<cim:VsConverter rdf:ID"));
  EXPECT_TRUE(has(written.eq(), "<cim:VsConverter.CapabilityCurve rdf:resource=\"#_" + curve + "\"/>"));
  // The AC terminal record has no id either, so its id is built from the converter's id and
  // terminal number 1. The same id has to appear in the PCC reference, the EQ terminal and the TP
  // terminal.
  const std::string ac = cgmes_object_uuid("terminal", vsc + ":1");
  EXPECT_TRUE(has(written.eq(), "<cim:ACDCConverter.PccTerminal rdf:resource=\"#_" + ac + "\"/>"));
  EXPECT_TRUE(has(written.eq(), "<cim:Terminal rdf:ID=\"_" + ac +
                                    "\">\n    <cim:IdentifiedObject.name>AC terminal 1</cim:IdentifiedObject.name>"));
  // Bus 1 and the AC line have no detailed records, so the set writes generated ConnectivityNodes;
  // one connectivity per set: the bus-breaker level is promoted, and the converter's AC terminal
  // names the node made for BB2, whose TopologicalNode stays BB2.
  const std::size_t ac_at = written.eq().find("<cim:Terminal rdf:ID=\"_" + ac);
  EXPECT_NE(written.eq()
                .substr(ac_at, written.eq().find("</cim:Terminal>", ac_at) - ac_at)
                .find("<cim:Terminal.ConnectivityNode rdf:resource=\"#_" +
                      cgmes_object_uuid("connectivity_node", id("bus_breaker_bus", "BB2").to_string()) + "\"/>"),
            std::string::npos);
  // Equal counts mean that the terminals of the AC line and of the busbar sections name a
  // connectivity node too, not just the converter's.
  EXPECT_EQ(count(written.eq(), "<cim:Terminal rdf:ID="), count(written.eq(), "<cim:Terminal.ConnectivityNode "));
  EXPECT_TRUE(has(written.tp(), "<cim:Terminal rdf:about=\"#_" + ac + "\">\n    <cim:Terminal.TopologicalNode rdf:resource=\"#_" +
                                    mrid("bus_breaker_bus", "BB2") + "\"/>"));
  EXPECT_TRUE(has(written.ssh(), "<cim:ACDCConverter.p>100</cim:ACDCConverter.p>\n    <cim:ACDCConverter.q>10<"));
  EXPECT_TRUE(has(written.ssh(), "<cim:VsConverter.pPccControl rdf:resource=\"" + cim + "VsPpccControlKind.pPcc\"/>"));
  EXPECT_TRUE(has(written.ssh(), "<cim:VsConverter.qPccControl rdf:resource=\"" + cim + "VsQpccControlKind.reactivePcc\"/>"));
  EXPECT_TRUE(has(written.sv(), "<cim:VsConverter.uv>320</cim:VsConverter.uv>"));
  EXPECT_TRUE(has(written.sv(), "<cim:SvPowerFlow.p>-99</cim:SvPowerFlow.p>"));

  // The line-commutated converter: dc current control, inverter; no AC terminal, partial SV.
  EXPECT_TRUE(has(written.ssh(), "<cim:CsConverter.pPccControl rdf:resource=\"" + cim + "CsPpccControlKind.dcCurrent\"/>"));
  EXPECT_TRUE(has(written.ssh(), "<cim:CsConverter.operatingMode rdf:resource=\"" + cim + "CsOperatingModeKind.inverter\"/>"));
  EXPECT_TRUE(has(written.ssh(), "<cim:CsConverter.targetIdc>150</cim:CsConverter.targetIdc>"));
  // Gamma is 18 in the fixture, yet it must not appear: one missing required value drops the
  // converter's whole state object rather than writing the part that is known.
  EXPECT_FALSE(has(written.sv(), "CsConverter.gamma"));

  for (const std::string& finding : {
           std::string{"EMIT.CGMES.FIELD_DROPPED DC switch `dc_switch/B1`: resistance 0.5 ohm has no CGMES DC switch field"},
           std::string{"EMIT.CGMES.REFERENCE_MISSING converter `line_commutated_converter/C2` has no AC Terminal record; "
                       "its DC equipment was emitted without an AC connection"},
           std::string{"EMIT.CGMES.FIELD_DROPPED CsConverter `line_commutated_converter/C2`: reactive model and power "
                       "factor have no direct CGMES field"},
           std::string{"EMIT.CGMES.RECORD_DROPPED CsConverter `line_commutated_converter/C2`: converter SV object omitted "
                       "because ACDCConverter.poleLossP, ACDCConverter.uc, ACDCConverter.udc, CsConverter.alpha is "
                       "absent"},
       }) {
    EXPECT_TRUE(written.has_finding(finding)) << finding;
  }
  // The counterpart of the findings above: `C1` has all its state values and the terminals of `L1`
  // carry no power or current, so neither finding may appear.
  EXPECT_FALSE(written.has_finding("VsConverter `voltage_source_converter/C1`: converter SV object omitted"));
  EXPECT_FALSE(written.has_finding("DCLineSegment `dc_line/L1`: CGMES DCTerminal"));
}

TEST(CgmesDc, FindingsOfRetainedDcContent) {
  const Written written = emit(dc_network([](DetailedConnectivity& detailed) {
    // Polarity belongs to converter terminals, so on a line it is reported. These terminals have
    // no id and are named by owner and number, as in `dc_line/L1:1`, while the ground's terminal
    // below is given the id `GT` and is named by that.
    detailed.dc_lines[0].dc_terminal1.polarity = DcPolarity::positive;
    detailed.dc_lines[0].dc_terminal2.polarity = DcPolarity::negative;
    detailed.dc_lines[0].dc_terminal2.current_a = 5.0;
    detailed.dc_grounds[0].dc_terminal.component = id("dc_terminal", "GT");
    detailed.dc_grounds[0].dc_terminal.polarity = DcPolarity::middle;
    // `uf_kv` is still 320 from the fixture, so the two valve voltages disagree. The `uv` value of
    // 321 is written and the other is reported.
    detailed.voltage_source_converters[0].uv_kv = 321.0;
    // An empty curve is enough, as the finding depends on the curve being present and not on its
    // points.
    detailed.voltage_source_converters[0].droop_curve = DroopCurve{};
    detailed.voltage_source_converters[0].dc_terminal1.active_power_mw = 1.0;
    // Two values are cleared to show that one finding lists all absent properties. The list has
    // `idc` before `delta`, whatever the order of the resets here.
    detailed.voltage_source_converters[0].delta_degrees.reset();
    detailed.voltage_source_converters[0].dc_current_a.reset();
    detailed.dc_switches[0].resistance_ohm = 0.0;
  }));
  for (const std::string& finding : {
           std::string{"DCGround `dc_ground/G1` DC terminal `dc_terminal/GT` has polarity `middle`; CGMES defines "
                       "ACDCConverterDCTerminal.polarity only for converter terminals"},
           std::string{"DCLineSegment `dc_line/L1` DC terminal `dc_line/L1:1` has polarity `positive`"},
           std::string{"DCLineSegment `dc_line/L1` DC terminal `dc_line/L1:2` has polarity `negative`"},
           std::string{"EMIT.CGMES.VALUE_SUBSTITUTED VsConverter `voltage_source_converter/C1` has conflicting valve "
                       "voltages uf=320 kV and uv=321 kV; CGMES 3.0 (CIM100) writes VsConverter.uv=321 kV and does not "
                       "emit VsConverter.uf=320 kV"},
           std::string{"EMIT.CGMES.FIELD_DROPPED DCLineSegment `dc_line/L1`: CGMES DCTerminal has no active power or "
                       "current field"},
           std::string{"VsConverter `voltage_source_converter/C1`: Kelvane's segmented droop curve is not the CGMES "
                       "scalar droop and was not emitted"},
           std::string{"VsConverter `voltage_source_converter/C1`: XIIDM DC terminal current and active power have no "
                       "CGMES DCTerminal fields; converter dc_current_a owns ACDCConverter.idc"},
           std::string{"VsConverter `voltage_source_converter/C1`: converter SV object omitted because "
                       "ACDCConverter.idc, VsConverter.delta is absent"},
       }) {
    EXPECT_TRUE(written.has_finding(finding)) << finding;
  }
  // A terminal with its own component id keeps that id instead of one built from the ground and
  // its number.
  EXPECT_TRUE(has(written.eq(), "<cim:DCTerminal rdf:ID=\"_" + mrid("dc_terminal", "GT")));
  EXPECT_FALSE(written.has_finding("DC switch `dc_switch/B1`"));
  // Nothing of DC equipment: no DC objects and no DC findings.
  BalancedNetwork plain = dc_network([](DetailedConnectivity& detailed) { detailed = DetailedConnectivity{}; });
  const Written without = emit(plain);
  EXPECT_FALSE(has(without.eq(), "<cim:DC"));
}

TEST(CgmesDc, TwoDcLinesShareOneContainer) {
  const Written written = emit(dc_network([](DetailedConnectivity& detailed) {
    // The copies keep the container `DL1` and the same terminals. Changing the component is enough
    // to make them distinct, since the terminal ids follow from the line's id.
    DcLine second = detailed.dc_lines[0];
    second.component = id("dc_line", "L2");
    second.length_km = 12.0;
    DcLine third = detailed.dc_lines[0];
    third.component = id("dc_line", "L3");
    third.equipment_container = id("dc_line_container", "DL2");
    detailed.dc_lines.push_back(second);
    detailed.dc_lines.push_back(third);
  }));
  // Three line records in two containers give two `DCLine` objects: `L1` and `L2` share `DL1`, and
  // `L3` is alone in `DL2`.
  EXPECT_EQ(count(written.eq(), "<cim:DCLine rdf:ID="), 2u);
  EXPECT_LT(written.eq().find(mrid("dc_line_container", "DL1")), written.eq().find(mrid("dc_line_container", "DL2")));
  EXPECT_TRUE(has(written.eq(), "<cim:DCLineSegment.length>12</cim:DCLineSegment.length>"));
}

// Each row alters a fresh network so that a single rule is broken, then compares the complete
// failure text. Where a message names a terminal by id, the id is rebuilt from its owner and
// number.
TEST(CgmesDc, FailuresEndTheEmission) {
  using Change = std::function<void(DetailedConnectivity&)>;
  const std::string vsc_terminal = cgmes_object_uuid("dc_terminal", mrid("voltage_source_converter", "C1") + ":1");
  const struct {
    Change change;
    std::string message;
  } cases[] = {
      {[](DetailedConnectivity& d) { d.dc_nodes[0].dc_converter_unit.reset(); }, "dc_node/N1 has no DCConverterUnit containment"},
      {[](DetailedConnectivity& d) { d.dc_topological_nodes[1].dc_converter_unit.reset(); },
       "dc_topological_node/T2 has no DCConverterUnit containment"},
      {[](DetailedConnectivity& d) { d.dc_nodes[1].dc_topological_node.reset(); },
       "dc_node/N2 has no DCTopologicalNode reference"},
      {[](DetailedConnectivity& d) { d.dc_lines[0].dc_terminal1.dc_node.reset(); },
       "DC terminal " + cgmes_object_uuid("dc_terminal", mrid("dc_line", "L1") + ":1") +
           " has no physical DCNode reference"},
      {[](DetailedConnectivity& d) { d.dc_lines[0].capacitance_f.reset(); },
       "dc_line/L1 has no value for required CGMES property DCLineSegment.capacitance"},
      {[](DetailedConnectivity& d) { d.dc_lines[0].equipment_container.reset(); },
       "dc_line/L1 has no required Equipment.EquipmentContainer"},
      {[](DetailedConnectivity& d) { d.dc_lines[0].dc_terminal2.sequence_number.reset(); },
       "DC terminal " + mrid("dc_line", "L1") + ":2 has no sequence number"},
      {[](DetailedConnectivity& d) { d.dc_grounds[0].dc_terminal.connected.reset(); },
       "DC terminal " + cgmes_object_uuid("dc_terminal", mrid("dc_ground", "G1") + ":1") + " has no connected value"},
      {[](DetailedConnectivity& d) { d.voltage_source_converters[0].dc_terminal1.polarity.reset(); },
       "converter DC terminal " + vsc_terminal + " has no required CGMES 3 polarity"},
      {[](DetailedConnectivity& d) { d.voltage_source_converters[0].target_active_power_mw.reset(); },
       "voltage_source_converter/C1 has no value for required CGMES property ACDCConverter.targetPpcc"},
      {[](DetailedConnectivity& d) {
         d.voltage_source_converters[0].control_mode =
             ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_with_compensation;
         // This control mode needs a DC voltage target and a droop as well as the compensation.
         // The first two are supplied so that the compensation is the value found missing.
         d.voltage_source_converters[0].target_dc_voltage_kv = 320.0;
         d.voltage_source_converters[0].droop = 0.1;
       },
       "voltage_source_converter/C1 has no value for required CGMES property VsConverter.droopCompensation"},
      {[](DetailedConnectivity& d) { d.voltage_source_converters[0].control_mode = ConverterControlMode::dc_current; },
       "VsConverter voltage_source_converter/C1 cannot use the CsConverter dcCurrent control"},
      {[](DetailedConnectivity& d) {
         d.voltage_source_converters[0].control_mode = ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_curve;
       },
       "VsConverter voltage_source_converter/C1 uses the XIIDM piecewise droop curve control, which has no CGMES "
       "VsPpccControlKind value"},
      {[](DetailedConnectivity& d) { d.voltage_source_converters[0].voltage_regulator_on.reset(); },
       "VsConverter voltage_source_converter/C1 has no qPcc control mode"},
      {[](DetailedConnectivity& d) { d.voltage_source_converters[0].voltage_regulator_on = true; },
       "voltage_source_converter/C1 has no value for required CGMES property VsConverter.targetUpcc"},
      {[](DetailedConnectivity& d) {
         // The converter already carries limits of -50 to 60 directly. This second record says 61,
         // so the two sources conflict; the check after the loop repeats it with 60 and expects
         // success.
         d.equipment_reactive_limits.push_back(EquipmentReactiveLimits{id("voltage_source_converter", "C1"),
                                                                       MinMaxReactiveLimits{-50.0, 61.0, {}}});
       },
       "VsConverter `voltage_source_converter/C1` has conflicting direct and equipment reactive limits records"},
      {[](DetailedConnectivity& d) { d.line_commutated_converters[0].control_mode.reset(); },
       "CsConverter line_commutated_converter/C2 has no pPcc control mode"},
      {[](DetailedConnectivity& d) {
         d.line_commutated_converters[0].control_mode = ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop;
       },
       "CsConverter line_commutated_converter/C2 has no CGMES droop control kind"},
      {[](DetailedConnectivity& d) { d.line_commutated_converters[0].operating_mode.reset(); },
       "CsConverter line_commutated_converter/C2 has no rectifier/inverter operating mode"},
      {[](DetailedConnectivity& d) { d.line_commutated_converters[0].rated_dc_voltage_kv.reset(); },
       "line_commutated_converter/C2 has no value for required CGMES property ACDCConverter.ratedUdc"},
  };
  for (const auto& row : cases) {
    // The network is built anew for each row, so no change carries over to the next. The message
    // is streamed to tell which row failed, as they all share this line.
    EXPECT_EQ(emit_failure(dc_network(row.change)), "CGMES emission failed: " + row.message) << row.message;
  }
  // The same limits stated twice are accepted.
  const Written twice = emit(dc_network([](DetailedConnectivity& d) {
    d.equipment_reactive_limits.push_back(
        EquipmentReactiveLimits{id("voltage_source_converter", "C1"), MinMaxReactiveLimits{-50.0, 60.0, {}}});
  }));
  // Identical limits from two sources still give a single curve.
  EXPECT_EQ(count(twice.eq(), "<cim:VsCapabilityCurve rdf:ID="), 1u);
}

TEST(CgmesDc, DisconnectedTerminalsAndAMissingCalculatedBus) {
  const Written written = emit(dc_network([](DetailedConnectivity& d) {
    // False is a valid state and is written to SSH; it is an absent value that ends the emission,
    // as a row of the failure test shows.
    d.dc_grounds[0].dc_terminal.connected = false;
    d.terminals[0].connected = false;
    d.bus_breaker_buses.push_back(BusBreakerBus{id("bus_breaker_bus", "BB9"), id("voltage_level", "VL2")});
    // The copy is taken after the first terminal was disconnected, so it is disconnected too. It
    // needs its own number, 2, and sits on `BB9`, which has no calculated bus.
    Terminal second = d.terminals[0];
    second.terminal = 2;
    second.bus = id("bus_breaker_bus", "BB9");
    d.terminals.push_back(second);
  }));
  const std::string ac = cgmes_object_uuid("terminal", mrid("voltage_source_converter", "C1") + ":1");
  EXPECT_TRUE(has(written.eq(), "<cim:Terminal rdf:ID=\"_" + ac));
  // A disconnected AC terminal stays in EQ and SSH but gets no entry in TP.
  EXPECT_FALSE(has(written.tp(), "<cim:Terminal rdf:about=\"#_" + ac));
  EXPECT_TRUE(has(written.ssh(), "<cim:Terminal rdf:about=\"#_" + ac + "\">\n    <cim:ACDCTerminal.connected>false<"));
  // DC terminals differ from AC ones here: the disconnected ground terminal keeps its topological
  // node, so the count stays at 9.
  EXPECT_EQ(count(written.tp(), "DCBaseTerminal.DCTopologicalNode"), 9u);
  // The two are the ground's terminal and AC terminal 1. AC terminal 2 is disconnected as well but
  // is dropped before it can be written, or this would be 3.
  EXPECT_EQ(count(written.ssh(), "<cim:ACDCTerminal.connected>false"), 2u);
  EXPECT_TRUE(written.has_finding(
      "EMIT.CGMES.RECORD_DROPPED converter `voltage_source_converter/C1` terminal 2 has no calculated AC bus and was "
      "not emitted"));
}

}  // namespace
}  // namespace kelvane::tx::write_dc_tests
