// The XIIDM writer's DC detail: the network-level DC elements and the AC/DC converters written and
// read back, the checks that refuse what XIIDM 1.17 cannot carry, and the notes of the
// connectivity preservation check.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tx/format/xiidm/emit_checks.h"
#include "tx/format/xiidm/jiidm_writer.h"
#include "tx/format/xiidm/preservation_check.h"
#include "tx/format/xiidm/writer.h"
#include "xiidm_test_support.h"

namespace kelvane::tx::xiidm_dc_writer_tests {
namespace {

using xiidm_test::Read;

// Builds the id that other records refer to; it appears in findings as type and local id joined by
// a slash, as in dc_node/DN1. The result is unwrapped on the spot, so both parts must form a valid
// id.
ComponentId id_of(std::string type, std::string local) {
  return std::move(core::new_component_id(std::move(type), std::move(local))).value();
}

// Reads the fixture anew on each call, so a test may change its network without touching what
// another test sees. A failed read is reported with the reader's error before the network is taken
// out.
BalancedNetwork dc_fixture() {
  Read read = xiidm_test::read_xml(xiidm_test::fixture("dc_detail.xiidm"));
  EXPECT_TRUE(read.ok()) << read.error();
  return std::move(read.network).value();
}

// Gives a reference into the tables, not a copy, so the network or read result behind them must
// outlive its use. The tables must hold a detailed connectivity.
const DetailedConnectivity& dc_writer_detail_of(const BalancedNetworkTables& tables) { return tables.detailed_connectivity->get(); }

// Returns the offset of the first match. A missing text fails the test but does not stop it: npos
// comes back, which is larger than any real offset, so order checks that follow may fail as well.
// Several callers ignore the result and use the call purely as a presence check.
std::size_t position_of(const std::string& text, std::string_view line) {
  const std::size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos) << "missing: " << line;
  return at;
}

// Compares table by table so that a failure names the table that differs. Terminals, reactive
// limits and metadata are included because part of what a converter or DC node states, such as its
// AC side or its name, is kept there and not in its own record.
void expect_same_dc_detail(const DetailedConnectivity& a, const DetailedConnectivity& b) {
  EXPECT_EQ(a.dc_nodes, b.dc_nodes);
  EXPECT_EQ(a.dc_switches, b.dc_switches);
  EXPECT_EQ(a.dc_grounds, b.dc_grounds);
  EXPECT_EQ(a.dc_lines, b.dc_lines);
  EXPECT_EQ(a.voltage_source_converters, b.voltage_source_converters);
  EXPECT_EQ(a.line_commutated_converters, b.line_commutated_converters);
  EXPECT_EQ(a.terminals, b.terminals);
  EXPECT_EQ(a.equipment_reactive_limits, b.equipment_reactive_limits);
  EXPECT_EQ(a.component_metadata, b.component_metadata);
}

// Checks the exact text first and the round trip after it. The text pins element order, attribute
// order and escaping, which a round trip alone could not show; the round trip shows that nothing
// in the compared tables is lost, in XML or in JSON.
TEST(XiidmDcDetail, WrittenInOrderAndReadBackEqual) {
  const BalancedNetwork network = dc_fixture();
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok()) << display_case_error(xml.error());
  const std::string& text = xml.value().text;
  // The match includes the indentation and the line break, so an added attribute or a child
  // element would make it fail.
  const std::size_t node = position_of(text, "  <iidm:dcNode id=\"DN1\" nominalV=\"400\" v=\"401.5\"/>\n");
  position_of(text,
              "  <iidm:dcNode id=\"DN2\" name=\"DC node 2\" nominalV=\"400\">\n"
              "      <iidm:property name=\"owner\" value=\"TSO &amp; co\"/>\n  </iidm:dcNode>\n");
  // The local id is DN&3. It is escaped here and wherever another element refers to it, and the
  // zero voltage is written out because zero is a stated value, not an absent one.
  position_of(text, "  <iidm:dcNode id=\"DN&amp;3\" nominalV=\"0.5\" v=\"0\"/>\n");
  const std::size_t sw = position_of(
      text, "  <iidm:dcSwitch id=\"DS1\" dcNode1=\"DN1\" dcNode2=\"DN&amp;3\" kind=\"DISCONNECTOR\" open=\"false\" r=\"0\"/>\n");
  const std::size_t ground =
      position_of(text, "  <iidm:dcGround id=\"DG1\" dcNode=\"DN&amp;3\" r=\"0.5\" connected=\"true\"/>\n");
  // Per-side quantities are written for the side that states them: the current of side 2 appears
  // with no dcI1 beside it.
  const std::size_t line = position_of(text,
                                       "  <iidm:dcLine id=\"DL1\" name=\"pole 1\" dcNode1=\"DN1\" dcNode2=\"DN2\" r=\"1.25\" "
                                       "connected1=\"true\" connected2=\"false\" dcI2=\"12.5\"/>\n");
  const std::size_t substation = position_of(text, "  <iidm:substation id=\"S\">");
  // The network-level DC elements go by kind, nodes, switches, grounds, then lines, and all stand
  // before the first substation. Nodes come first, so the elements that name them follow their
  // definition.
  EXPECT_TRUE(node < sw && sw < ground && ground < line && line < substation);
  // Matches the converter as one block, which fixes the order of its children: alias, PCC
  // terminal, droop curve, reactive limits. The two droop segments meet at 400, the upper bound of
  // the first being the lower bound of the second.
  const std::size_t vsc = position_of(
      text,
      "      <iidm:voltageSourceConverter id=\"C1\" dcNode1=\"DN1\" dcConnected1=\"true\" dcNode2=\"DN&amp;3\" "
      "dcConnected2=\"true\" idleLoss=\"1\" switchingLoss=\"0.5\" resistiveLoss=\"0.1\" controlMode=\"P_PCC_DROOP\" "
      "targetP=\"9\" bus1=\"B\" connectableBus1=\"B\" p1=\"10\" q1=\"-2\" dcP1=\"9.5\" dcI2=\"0.25\" "
      "voltageRegulatorOn=\"true\" voltageSetpoint=\"400\">\n"
      "      <iidm:alias type=\"code\">converter one</iidm:alias>\n"
      "        <iidm:pccTerminal id=\"C1\" number=\"ONE\"/>\n"
      "        <iidm:droopCurve>\n"
      "          <iidm:segment minV=\"380\" maxV=\"400\" k=\"2\"/>\n"
      "          <iidm:segment minV=\"400\" maxV=\"420\" k=\"3.5\"/>\n"
      "        </iidm:droopCurve>\n"
      "        <iidm:minMaxReactiveLimits minQ=\"-10\" maxQ=\"10\"/>\n"
      "      </iidm:voltageSourceConverter>\n");
  // Under V_DC control the target written is targetVdc, with no targetP. This converter has two AC
  // terminals, both on bus B, and its PCC terminal is its own second one, hence number TWO.
  const std::size_t lcc = position_of(
      text,
      "      <iidm:lineCommutatedConverter id=\"C2\" dcNode1=\"DN2\" dcConnected1=\"true\" dcNode2=\"DN&amp;3\" "
      "dcConnected2=\"false\" idleLoss=\"0\" switchingLoss=\"0\" resistiveLoss=\"0.2\" controlMode=\"V_DC\" "
      "targetVdc=\"400\" bus1=\"B\" connectableBus1=\"B\" bus2=\"B\" connectableBus2=\"B\" "
      "reactiveModel=\"CALCULATED_POWER_FACTOR\" powerFactor=\"0.9\">\n"
      "        <iidm:pccTerminal id=\"C2\" number=\"TWO\"/>\n"
      "      </iidm:lineCommutatedConverter>\n");
  EXPECT_LT(vsc, lcc);
  // Other findings are allowed here; what must not occur is a dropped record, since the fixture
  // states every value the format requires.
  for (const std::string& finding : case_reads::finding_lines(xml.value().diagnostics)) {
    EXPECT_EQ(finding.find("RECORD_DROPPED"), std::string::npos) << finding;
  }

  // The back result owns the tables compared below, so it has to stay in scope for the comparison.
  Read back = xiidm_test::read_xml(text);
  ASSERT_TRUE(back.ok()) << back.error();
  expect_same_dc_detail(dc_writer_detail_of(network.tables()), dc_writer_detail_of(back.tables()));
  // The JSON writer starts from the same network, not from the XML text, so a loss in one format
  // cannot hide a loss in the other.
  auto json = emit_jiidm(network);
  ASSERT_TRUE(json.ok()) << display_case_error(json.error());
  Read from_json = xiidm_test::read_json(json.value().text);
  ASSERT_TRUE(from_json.ok()) << from_json.error();
  expect_same_dc_detail(dc_writer_detail_of(network.tables()), dc_writer_detail_of(from_json.tables()));
}

TEST(XiidmDcDetail, SubnetworkMembersAreWrittenOnlyInTheirSubnetwork) {
  BalancedNetwork network = dc_fixture();
  DetailedConnectivity& detail = *detailed_connectivity_mut(network);
  // Moves one line and one of its two end nodes into the subnetwork. DL1 runs from DN1 to DN2, so
  // the line then crosses the subnetwork's boundary.
  detail.subnetworks.push_back(Subnetwork{id_of("subnetwork", "sub"), id_of("balanced_network", "dc"), {},
                                          {id_of("dc_line", "DL1"), id_of("dc_node", "DN2")}});
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok()) << display_case_error(xml.error());
  const std::string& text = xml.value().text;
  // The two leading spaces pick out the closing tag of the nested network; the root's own closing
  // tag is not indented. Offsets below this one lie in the subnetwork, larger ones in the root.
  const std::size_t sub_end = position_of(text, "  </iidm:network>\n");
  EXPECT_LT(position_of(text, "<iidm:dcLine id=\"DL1\""), sub_end);
  EXPECT_LT(position_of(text, "<iidm:dcNode id=\"DN2\""), sub_end);
  EXPECT_GT(position_of(text, "<iidm:dcNode id=\"DN1\""), sub_end);
  // Searches again from one character past the first match, so any hit would be a second copy of
  // the line.
  EXPECT_EQ(text.find("<iidm:dcLine id=\"DL1\"", position_of(text, "<iidm:dcLine id=\"DL1\"") + 1), std::string::npos);
  // DL1 names DN1, which is written later and outside the subnetwork, so a successful read shows
  // that such a forward reference across the boundary resolves.
  Read back = xiidm_test::read_xml(text);
  ASSERT_TRUE(back.ok()) << back.error();
}

// One change to a fresh fixture and the text it must lead to. The start of the message also
// selects the expected outcome: a DC busbar message means both writers refuse, any other means
// they succeed and report the message inside a finding.
struct RefusalCase {
  std::string name;
  std::function<void(DetailedConnectivity&)> change;
  std::string message;
};

// A value XIIDM requires of the DC detail is missing: the detail is left out, the first missing value
// named in one finding. A record XIIDM cannot hold without changing connectivity refuses the write.
TEST(XiidmDcDetail, IncompleteDetailIsLeftOutAndUnwritableRecordsRefuse) {
  // Returns a reference into the detail passed in, so the cases below change that network's
  // converter C1 and not a copy.
  const auto vsc = [](DetailedConnectivity& d) -> VoltageSourceConverter& { return d.voltage_source_converters[0]; };
  // Several cases break two values at once. Only the first in checking order may be named, so
  // these cases pin the order of the checks as well as their wording.
  const std::vector<RefusalCase> cases = {
      {"node without nominal voltage, before a bad ground",
       [](DetailedConnectivity& d) {
         // Both a node and a ground are incomplete here; nodes are checked before grounds, so DN1
         // is the one named.
         d.dc_nodes[0].nominal_voltage_kv.reset();
         d.dc_grounds[0].resistance_ohm.reset();
       },
       "cannot emit `dc_node/DN1`: XIIDM requires `nominalV`"},
      {"ground without resistance", [](DetailedConnectivity& d) { d.dc_grounds[0].resistance_ohm.reset(); },
       "cannot emit `dc_ground/DG1`: XIIDM requires `r`"},
      {"line terminal 2 without connected comes before r",
       [](DetailedConnectivity& d) {
         // The connected state of a line's terminals is checked before its resistance, so the
         // message speaks of connected and not of r.
         d.dc_lines[0].dc_terminal2.connected.reset();
         d.dc_lines[0].resistance_ohm.reset();
       },
       "cannot emit `dc_line/DL1`: XIIDM requires `connected`"},
      {"switch kind comes before open",
       [](DetailedConnectivity& d) {
         // A kind other than breaker or disconnector has no written form, and that is found before
         // the missing open state.
         d.dc_switches[0].kind = DcSwitchKind::switch_device;
         d.dc_switches[0].open.reset();
       },
       "cannot emit `dc_switch/DS1`: XIIDM supports only breaker and disconnector DC switch kinds"},
      {"switch without open state", [](DetailedConnectivity& d) { d.dc_switches[1].open.reset(); },
       "cannot emit `dc_switch/DS2`: XIIDM requires `open`"},
      {"DC current control",
       [&](DetailedConnectivity& d) { vsc(d).control_mode = ConverterControlMode::dc_current; },
       "cannot emit `voltage_source_converter/C1`: XIIDM has no DC current converter control mode"},
      {"scalar droop",
       [&](DetailedConnectivity& d) {
         // This mode also speaks of droop, but the writer keeps it apart from P_PCC_DROOP, the
         // mode the fixture's converter is written with, and does not map one to the other.
         vsc(d).control_mode = ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_pilot;
       },
       "cannot emit `voltage_source_converter/C1`: CGMES scalar droop control is not XIIDM P_PCC_DROOP"},
      {"switching loss before control mode",
       [&](DetailedConnectivity& d) {
         // Losses are checked before the control mode, so of the two missing values the switching
         // loss is reported.
         vsc(d).switching_loss_mw_per_ampere.reset();
         vsc(d).control_mode.reset();
       },
       "cannot emit `voltage_source_converter/C1`: XIIDM requires `switchingLoss`"},
      {"active power control without its target",
       [&](DetailedConnectivity& d) {
         // Which target is required depends on the control mode, so the case sets the mode as well
         // as clearing the target.
         vsc(d).control_mode = ConverterControlMode::active_power_at_pcc;
         vsc(d).target_active_power_mw.reset();
       },
       "cannot emit `voltage_source_converter/C1`: XIIDM requires `targetP`"},
      {"line-commutated without reactive model",
       [](DetailedConnectivity& d) { d.line_commutated_converters[0].reactive_model.reset(); },
       "cannot emit `line_commutated_converter/C2`: XIIDM requires `reactiveModel`"},
      {"DC busbars before junctions, all listed",
       [](DetailedConnectivity& d) {
         // Two busbars are added because the refusal must list every one, not stop at the first as
         // the missing-value messages do.
         for (const char* name : {"X1", "X2"}) {
           d.dc_busbars.push_back(DcBusbar{id_of("dc_busbar", name), std::nullopt,
                                           DcTerminal{.dc_node = id_of("dc_node", "DN1"), .connected = true}});
           d.component_metadata.push_back(ComponentMetadata{.component = id_of("dc_busbar", name)});
         }
       },
       "cannot emit DC busbar records as XIIDM 1.17 without changing connectivity: dc_busbar/X1, dc_busbar/X2"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the untouched fixture, so one case's gap cannot be the first one found
    // in the next.
    BalancedNetwork network = dc_fixture();
    c.change(*detailed_connectivity_mut(network));
    auto xml = emit_xiidm(network);
    auto json = emit_jiidm(network);
    if (c.message.starts_with("cannot emit DC busbar")) {
      ASSERT_FALSE(xml.ok());
      EXPECT_EQ(display_case_error(xml.error()), "XIIDM XML emission failed: " + c.message);
      ASSERT_FALSE(json.ok());
      // A refused write yields an error and no text or diagnostics, so the checks below do not
      // apply.
      continue;
    }
    ASSERT_TRUE(xml.ok()) << display_case_error(xml.error());
    ASSERT_TRUE(json.ok()) << display_case_error(json.error());
    // One missing value takes out the whole DC detail, complete records included: with only a
    // switch's open state missing, nodes, lines and converters all disappear from the text.
    EXPECT_EQ(xml.value().text.find("<iidm:dcNode"), std::string::npos);
    EXPECT_EQ(xml.value().text.find("<iidm:dcLine"), std::string::npos);
    // The bare word matches the element names of both converter kinds, voltage-source and
    // line-commutated.
    EXPECT_EQ(xml.value().text.find("Converter"), std::string::npos);
    const std::vector<std::string> lines = case_reads::finding_lines(xml.value().diagnostics);
    // The closing parenthesis directly after the message ensures that no second missing value is
    // listed behind the first.
    const std::string reason = "DC detail record(s) not written (" + c.message + ")";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.starts_with("EMIT.XIIDM.RECORD_DROPPED ") && line.find(reason) != std::string::npos;
                            }),
              1);
    // What is left without the DC detail must still be a document the reader accepts, so no
    // remaining element may depend on a DC record that was left out.
    EXPECT_TRUE(xiidm_test::read_xml(xml.value().text).ok());
  }
}

// What CGMES may leave out of a converter and XIIDM requires: a converter without a PCC terminal
// couples at its own AC terminal, one without reactive limits has unbounded ones; a DC series
// device is a dcLine of its resistance, or a closed dcSwitch where it states none. Each is named
// by a finding, and the DC network is written whole.
TEST(XiidmDcDetail, ConverterGapsAndSeriesDevicesAreWrittenInXiidmTerms) {
  BalancedNetwork network = dc_fixture();
  DetailedConnectivity& d = *detailed_connectivity_mut(network);
  // Opens one gap in each converter, so the two defaults can be told apart by the converter each
  // finding names.
  d.voltage_source_converters[0].reactive_limits.reset();
  d.line_commutated_converters[0].pcc_terminal.reset();
  const DcTerminal at_dn1{.dc_node = id_of("dc_node", "DN1"), .connected = true};
  const DcTerminal at_dn2{.dc_node = id_of("dc_node", "DN2"), .connected = true};
  // R1 states a resistance of 0.75 and so becomes a dcLine with that r. The last value, 0.1, has
  // no place in the expected element.
  d.dc_series_devices.push_back(DcSeriesDevice{id_of("dc_series_device", "R1"), std::nullopt, at_dn1, at_dn2,
                                               std::nullopt, 0.75, 0.1});
  // R2 runs the opposite way, from DN2 to DN1, and states no resistance. It becomes a closed
  // switch with r 0, and the expected text shows that the direction of its ends is kept.
  d.dc_series_devices.push_back(DcSeriesDevice{id_of("dc_series_device", "R2"), std::nullopt, at_dn2, at_dn1,
                                               std::nullopt, std::nullopt, 0.2});
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok()) << display_case_error(xml.error());
  const std::string& text = xml.value().text;
  position_of(text, "  <iidm:dcLine id=\"R1\" dcNode1=\"DN1\" dcNode2=\"DN2\" r=\"0.75\" connected1=\"true\" "
                    "connected2=\"true\"/>\n");
  position_of(text, "  <iidm:dcSwitch id=\"R2\" dcNode1=\"DN2\" dcNode2=\"DN1\" kind=\"BREAKER\" open=\"false\" "
                    "r=\"0\"/>\n");
  // With no stated PCC terminal the converter refers to its own terminal ONE; where the fixture
  // states one, the same converter is written with TWO.
  position_of(text, "        <iidm:pccTerminal id=\"C2\" number=\"ONE\"/>\n");
  const std::vector<std::string> lines = case_reads::finding_lines(xml.value().diagnostics);
  // Counts findings by their opening words and a record they name. An empty name is found in every
  // line, so the last check below counts all dropped records, whatever they concern.
  const auto has = [&](std::string_view start, std::string_view named) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with(start) && line.find(named) != std::string::npos;
    });
  };
  EXPECT_EQ(has("EMIT.XIIDM.VALUE_SUBSTITUTED 1 DC series device(s) written between the same DC nodes as dcLine",
                "`dc_series_device/R1`"), 1);
  EXPECT_EQ(has("EMIT.XIIDM.VALUE_SUBSTITUTED 1 DC series device(s) written between the same DC nodes as closed "
                "dcSwitch", "`dc_series_device/R2`"), 1);
  EXPECT_EQ(has("EMIT.XIIDM.VALUE_DEFAULTED 1 AC/DC converter(s) state no point of common coupling",
                "`line_commutated_converter/C2`"), 1);
  EXPECT_EQ(has("EMIT.XIIDM.VALUE_DEFAULTED 1 voltage-source converter(s) state no reactive limits",
                "`voltage_source_converter/C1`"), 1);
  EXPECT_EQ(has("EMIT.XIIDM.RECORD_DROPPED", ""), 0);
  Read back = xiidm_test::read_xml(text);
  ASSERT_TRUE(back.ok()) << back.error();
  const DetailedConnectivity& read = dc_writer_detail_of(back.tables());
  // The devices come back as an ordinary line and an ordinary switch, so each table is one longer
  // than before the write. The series device kind itself does not survive the trip.
  EXPECT_EQ(read.dc_lines.size(), d.dc_lines.size() + 1);
  EXPECT_EQ(read.dc_switches.size(), d.dc_switches.size() + 1);
  // Unbounded limits are written as the largest finite double on either side, not as infinities,
  // and that value must come back exactly.
  constexpr double most = std::numeric_limits<double>::max();
  const ReactiveLimits unbounded = MinMaxReactiveLimits{-most, most, {}};
  EXPECT_EQ(read.voltage_source_converters[0].reactive_limits, unbounded);
}

// A step curve (constant-y-value style) has no XIIDM form: it is written with its points, as
// pypowsybl holds such a CGMES curve, and one finding counts the step curves of every owner.
TEST(XiidmDcDetail, StepCurvesAreWrittenWithTheirPointsAndCounted) {
  // A detail without any curve must raise no finding at all, not one with a count of zero.
  DetailedConnectivity detail;
  FindingCollector none;
  note_reactive_curve_styles(detail, none);
  EXPECT_TRUE(none.findings.empty());

  BalancedNetwork network = dc_fixture();
  DetailedConnectivity& d = *detailed_connectivity_mut(network);
  // Each point gives active power, then the lower and the upper reactive limit, as the expected
  // point elements further down show.
  d.voltage_source_converters[0].reactive_limits = ReactiveCapabilityCurve{
      CurveStyle::constant_y_value, {}, {{-50, -30, 30, {}}, {50, -20, 25, {}}}};
  BoundaryLine line{id_of("boundary_line", "BL"), id_of("voltage_level", "V")};
  line.generation = BoundaryLineGeneration{};
  // The curve has no points and still counts, because the note goes by the curve's style alone.
  line.generation->reactive_limits = ReactiveCapabilityCurve{CurveStyle::constant_y_value, {}, {}};
  d.boundary_lines.push_back(line);
  // The straight-line curve is the counterexample: three curves are now held by three kinds of
  // owner, and only the two step curves may be counted.
  d.equipment_reactive_limits.push_back(
      EquipmentReactiveLimits{id_of("generator", "G"), ReactiveCapabilityCurve{CurveStyle::straight_line_y_values, {}, {}}});
  FindingCollector notes;
  note_reactive_curve_styles(d, notes);
  const std::vector<std::string> counted = case_reads::finding_lines(notes.findings);
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_TRUE(counted[0].starts_with("EMIT.XIIDM.VALUE_COLLAPSED 2 reactive capability curve(s) hold each limit "
                                     "constant"))
      << counted[0];
  // The converter's curve was set before the boundary line was added, yet the boundary line is
  // named first: the note goes through the owners in its own order, not in the order of these
  // changes.
  EXPECT_NE(counted[0].find("(first `boundary_line/BL`)"), std::string::npos) << counted[0];

  // Leaves the converter as the only owner of a step curve, so the count in the writer's own
  // finding falls from 2 to 1 and C1 becomes the one it names.
  d.boundary_lines.clear();
  d.equipment_reactive_limits.pop_back();
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok()) << display_case_error(xml.error());
  // The element is the plain reactive capability curve and has no attribute for the style, so the
  // step form is told only by the finding.
  position_of(xml.value().text,
              "        <iidm:reactiveCapabilityCurve>\n"
              "          <iidm:point p=\"-50\" minQ=\"-30\" maxQ=\"30\"/>\n"
              "          <iidm:point p=\"50\" minQ=\"-20\" maxQ=\"25\"/>\n");
  const std::vector<std::string> lines = case_reads::finding_lines(xml.value().diagnostics);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("1 reactive capability curve(s) hold each limit constant") != std::string::npos &&
                                   l.find("`voltage_source_converter/C1`") != std::string::npos;
                          }),
            1);
  Read back = xiidm_test::read_xml(xml.value().text);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_TRUE(emit_jiidm(network).ok());
}

TEST(XiidmDcDetail, ConverterActivePowerLimitsAreNoted) {
  BalancedNetwork network = dc_fixture();
  DetailedConnectivity& detail = *detailed_connectivity_mut(network);
  // C1 gets both limits and C2 only the upper one. The first must give one finding that joins the
  // two names, with the plural verb, and the second a finding in the singular.
  detail.voltage_source_converters[0].minimum_active_power_mw = -100;
  detail.voltage_source_converters[0].maximum_active_power_mw = 100;
  detail.line_commutated_converters[0].maximum_active_power_mw = 50;
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok()) << display_case_error(xml.error());
  const std::vector<std::string> lines = case_reads::finding_lines(xml.value().diagnostics);
  for (const std::string expected :
       {"EMIT.XIIDM.FIELD_DROPPED converter `C1` minimum active power and maximum active power limits have no XIIDM "
        "1.17 field",
        "EMIT.XIIDM.FIELD_DROPPED converter `C2` maximum active power limit has no XIIDM 1.17 field"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
}

TEST(XiidmDcDetail, ConverterWithoutAcTerminalIsCountedAsDropped) {
  BalancedNetwork network = dc_fixture();
  DetailedConnectivity& detail = *detailed_connectivity_mut(network);
  // Removes the AC terminals of C2 by equipment, so both sides go at once and the converter keeps
  // only its DC ends.
  std::erase_if(detail.terminals, [](const Terminal& t) { return t.equipment.local_id() == "C2"; });
  // The converter's former PCC terminal was its own terminal 2, which has just been removed.
  // Pointing it at C1 leaves the absent AC terminal as the only gap under test.
  detail.line_commutated_converters[0].pcc_terminal = TerminalReference{id_of("voltage_source_converter", "C1"), 1};
  auto xml = emit_xiidm(network);
  ASSERT_TRUE(xml.ok()) << display_case_error(xml.error());
  EXPECT_EQ(xml.value().text.find("lineCommutatedConverter"), std::string::npos);
  const std::vector<std::string> lines = case_reads::finding_lines(xml.value().diagnostics);
  // The whole line is compared, so the count and the reason are fixed together. The finding speaks
  // of a converter without an AC terminal, not of a missing required value as in the cases above.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "EMIT.XIIDM.RECORD_DROPPED 1 DC converter without an AC terminal record(s) not written: XIIDM "
                      "1.17 XML output has no element for them"),
            lines.end());
}

// ---- the connectivity preservation check ----

std::vector<std::string> check_lines(const DetailedConnectivity& detail) {
  // For details the check must accept: it returns the notes as lines in the order they were
  // raised, which lets the tests compare complete lists.
  FindingCollector notes;
  EXPECT_TRUE(check_xiidm_connectivity(detail, notes).ok());
  return case_reads::finding_lines(notes.findings);
}

// The terminal has no identity of its own and no node or bus. Its number stays at the default,
// which the expected notes print as terminal 1.
Terminal xiidm_terminal_at(std::string equipment, std::string level) {
  Terminal terminal{.equipment = id_of("load", std::move(equipment)), .voltage_level = id_of("voltage_level", std::move(level))};
  return terminal;
}

TEST(XiidmConnectivityCheck, AcNotesInOrder) {
  EXPECT_TRUE(check_lines(DetailedConnectivity{}).empty());
  DetailedConnectivity d;
  // Disconnected node terminals, in a level with or without switches, are written disconnected and
  // raise nothing.
  const TopologyEndpoint end{TopologyEndpointKind::node, id_of("connectivity_node", "n")};
  // Puts a switch into V1 and leaves V2 without any, so the terminals below cover both kinds of
  // level. Both ends lie on the same node, as the switch is needed only for being there.
  d.switches.push_back(TopologySwitch{id_of("switch", "SW"), id_of("voltage_level", "V1"), TopologySwitchKind::breaker, end,
                                      end, true, false});
  // A and B are disconnected at a node, C is disconnected at nothing, and D is connected at a
  // node. None has an identity of its own, so none of the four may show up in the expected lines.
  for (const auto& [equipment, level, node, connected] :
       {std::tuple{"A", "V1", true, false}, {"B", "V2", true, false}, {"C", "V2", false, false}, {"D", "V2", true, true}}) {
    Terminal t = xiidm_terminal_at(equipment, level);
    if (node) t.node = id_of("connectivity_node", "n");
    t.connected = connected;
    d.terminals.push_back(t);
  }
  // Step 2: nine terminal identities, the first with metadata, the second with an empty record.
  for (int i = 1; i <= 9; ++i) {
    // Nine terminals are one more than a list shows: the note counts 9, names T1 to T8 and ends in
    // dots.
    Terminal t = xiidm_terminal_at("L" + std::to_string(i), "V1");
    t.component = id_of("terminal", "T" + std::to_string(i));
    d.terminals.push_back(t);
  }
  d.component_metadata.push_back(ComponentMetadata{.component = id_of("terminal", "T1"), .fictitious = true});
  // A metadata record that states nothing beyond its component does not count as attached
  // metadata, so the note says 1 of the 9 terminals has some, not 2.
  d.component_metadata.push_back(ComponentMetadata{.component = id_of("terminal", "T2")});
  // Step 3: exact, named, other identity, unnumbered.
  d.connectivity_nodes = {
      ConnectivityNode{id_of("connectivity_node", "V1/4"), id_of("voltage_level", "V1"), 4},
      ConnectivityNode{id_of("connectivity_node", "V1/5"), id_of("voltage_level", "V1"), 5},
      ConnectivityNode{id_of("connectivity_node", "N6"), id_of("voltage_level", "V1"), 6},
      ConnectivityNode{id_of("connectivity_node", "N7"), id_of("voltage_level", "V1"), std::nullopt},
  };
  // This one record feeds three notes: its content marks the node as having metadata, its external
  // identifier raises the alias note, and its container raises the nesting note. The node's id
  // equals level and number, V1/5, so without the record it would go unmentioned like V1/4.
  d.component_metadata.push_back(
      ComponentMetadata{.component = id_of("connectivity_node", "V1/5"), .name = "five",
                        .equipment_container = id_of("voltage_level", "V1"),
                        .external_identifiers = {ExternalIdentifier{"urn:5", std::nullopt}}});
  // Step 4: one tap changer with labels, one without.
  TapChanger labelled{.transformer = id_of("branch", "T"), .tap_position = 5, .low_tap_position = 1};
  // Neutral equals the low position, 1, and normal equals the assigned position, 5, so the format
  // loses nothing and no note follows. The other tap changer leaves both unset and is noted for
  // both.
  TapChanger clean{.transformer = id_of("branch", "U"), .tap_position = 5, .low_tap_position = 1,
                   .neutral_tap_position = 1, .normal_tap_position = 5};
  d.tap_changers = {labelled, clean};

  const std::vector<std::string> lines = check_lines(d);
  const std::string items =
      "`terminal/T1` on `load/L1` terminal 1, `terminal/T2` on `load/L2` terminal 1, `terminal/T3` on `load/L3` terminal "
      "1, `terminal/T4` on `load/L4` terminal 1, `terminal/T5` on `load/L5` terminal 1, `terminal/T6` on `load/L6` "
      "terminal 1, `terminal/T7` on `load/L7` terminal 1, `terminal/T8` on `load/L8` terminal 1, ...";
  // Compares the complete list, so order counts and an extra note fails. For the nodes, V1/4 is
  // exact and left out; V1/5, N6 and N7 make the 3, and N7, which has no number, is the one under
  // an allocated number.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "EMIT.XIIDM.FIELD_DROPPED 9 terminal identit(ies) have no XIIDM 1.17 representation, 1 of them "
                       "with attached metadata: " + items,
                       "EMIT.XIIDM.FIELD_DROPPED 3 connectivity node identit(ies) are emitted as XIIDM local node "
                       "numbers alone, 1 of them under an allocated number and 1 with attached metadata: "
                       "`connectivity_node/V1/5`, `connectivity_node/N6`, `connectivity_node/N7`",
                       "EMIT.XIIDM.FIELD_DROPPED `branch/T` has no XIIDM 1.17 representation for: neutral tap position "
                       "distinct from low tap position, normal tap position distinct from assigned tap position",
                       "EMIT.XIIDM.VALUE_COLLAPSED 1 component(s) state external identifiers, emitted as XIIDM aliases: "
                       "XIIDM has no attribute that tells an alias from an external identifier: "
                       "`connectivity_node/V1/5`",
                       "EMIT.XIIDM.FIELD_DROPPED 1 component(s) state an explicit equipment container, expressed "
                       "through XIIDM nesting where the hierarchy allows it: XIIDM has no container attribute to state "
                       "the relationship itself: `connectivity_node/V1/5` in `voltage_level/V1`",
                   }));
}

TEST(XiidmConnectivityCheck, DcNotes) {
  DetailedConnectivity d;
  // All units share a single note, unlike the lines, switches and converters below, which get one
  // note per record.
  for (const char* unit : {"U1", "U2", "U3"}) d.dc_converter_units.push_back(DcConverterUnit{id_of("dc_converter_unit", unit)});
  DcLine plain{id_of("dc_line", "plain")};
  plain.resistance_ohm = 1;
  plain.dc_terminal1 = DcTerminal{.dc_node = id_of("dc_node", "N"), .connected = true};
  // The copy differs from the plain line only by its id, length and inductance. The plain line
  // raises nothing, so the resistance and the connected terminal they share are not what is noted.
  DcLine long_line = plain;
  long_line.component = id_of("dc_line", "long");
  long_line.length_km = 10;
  long_line.inductance_h = 0.1;
  d.dc_lines = {plain, long_line};
  DcSwitch dc_switch{id_of("dc_switch", "S")};
  // The polarity is set before the sequence number but is named after it in the note: the wording
  // follows a fixed order, not the order in which values were given.
  dc_switch.dc_terminal2.polarity = DcPolarity::negative;
  dc_switch.dc_terminal2.sequence_number = 2;
  d.dc_switches.push_back(dc_switch);
  VoltageSourceConverter solved{id_of("voltage_source_converter", "V")};
  solved.uv_kv = 1;
  solved.dc_current_a = 2;
  // Zero valves is still a stated number, so it is noted like any other value.
  solved.number_of_valves = 0;
  d.voltage_source_converters.push_back(solved);
  LineCommutatedConverter lcc{id_of("line_commutated_converter", "L")};
  lcc.operating_mode = ConverterOperatingMode::inverter;
  d.line_commutated_converters.push_back(lcc);
  // A converter with nothing but its id raises no note, so missing values are not mistaken for
  // dropped ones.
  d.line_commutated_converters.push_back(LineCommutatedConverter{id_of("line_commutated_converter", "M")});
  EXPECT_EQ(check_lines(d),
            (std::vector<std::string>{
                "EMIT.XIIDM.FIELD_DROPPED XIIDM 1.17 has no DC converter unit record; omitted dc_converter_unit/U1, "
                "dc_converter_unit/U2, dc_converter_unit/U3",
                "EMIT.XIIDM.FIELD_DROPPED `dc_line/long` has no XIIDM 1.17 representation for: inductance, length",
                "EMIT.XIIDM.FIELD_DROPPED `dc_switch/S` second DC terminal has no XIIDM 1.17 representation for: "
                "terminal sequence number, terminal polarity",
                "EMIT.XIIDM.FIELD_DROPPED `voltage_source_converter/V` has no XIIDM 1.17 representation for: number "
                "of valves, solved DC current, solved valve voltage",
                "EMIT.XIIDM.FIELD_DROPPED `line_commutated_converter/L` has no XIIDM 1.17 representation for: "
                "operating mode",
            }));
}

TEST(XiidmConnectivityCheck, RefusesTheFirstKindWithoutXiidmRecord) {
  DetailedConnectivity d;
  // A junction whose terminals lie on one bus is left out with a note; one that joins two buses is
  // refused.
  d.junctions.push_back(Junction{id_of("junction", "J")});
  // The bus is given twice because a terminal has two bus fields; both name the same bus, so the
  // terminal lies on that one alone.
  const auto junction_terminal = [](std::uint8_t number, std::string_view bus) {
    return Terminal{{}, id_of("junction", "J"), number, true, id_of("voltage_level", "V"),
                    id_of("bus", std::string(bus)), id_of("bus", std::string(bus))};
  };
  // A terminal at no bus and no node (a boundary set's junction whose terminal nothing connects)
  // joins nothing, alone or beside a terminal on a bus.
  Terminal unconnected{{}, id_of("junction", "J"), 3, false, id_of("voltage_level", "V")};
  for (const bool with_bus : {false, true}) {
    SCOPED_TRACE(with_bus);
    // The terminals are set anew in each round, so the second round has the unconnected terminal
    // beside one on B1 and not two unconnected ones.
    d.terminals.clear();
    d.terminals.push_back(unconnected);
    if (with_bus) d.terminals.push_back(junction_terminal(1, "B1"));
    FindingCollector notes;
    ASSERT_TRUE(check_xiidm_connectivity(d, notes).ok());
    ASSERT_EQ(notes.findings.size(), 1u);
    EXPECT_EQ(notes.findings.front().message,
              "1 junction(s) whose terminals lie on one bus or on none have no XIIDM 1.17 record and were left out; "
              "the bus keeps its connections: `junction/J`");
  }
  d.terminals.clear();
  d.terminals.push_back(junction_terminal(1, "B1"));
  {
    FindingCollector notes;
    ASSERT_TRUE(check_xiidm_connectivity(d, notes).ok());
    ASSERT_EQ(notes.findings.size(), 1u);
    EXPECT_NE(notes.findings.front().message.find("1 junction(s) whose terminals lie on one bus"), std::string::npos);
  }
  // With terminals on B1 and B2 the junction connects two buses, and leaving it out would separate
  // them, so the same junction that was only noted before now refuses the check.
  d.terminals.push_back(junction_terminal(2, "B2"));
  // Taken alone, a converter unit would raise a DC note. It is added here so that the empty list
  // of notes below shows the refusal ends the check before those notes.
  d.dc_converter_units.push_back(DcConverterUnit{id_of("dc_converter_unit", "U")});
  FindingCollector notes;
  auto checked = check_xiidm_connectivity(d, notes);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(display_case_error(checked.error()),
            "XIIDM XML emission failed: cannot emit junction records as XIIDM 1.17 without changing connectivity: "
            "junction/J");
  EXPECT_TRUE(notes.findings.empty());  // the DC notes come after the refusal
  // The junction is still in place, yet the refusal now names the series device: that kind is
  // checked before junctions, and only the first refused kind is reported.
  d.dc_series_devices.push_back(DcSeriesDevice{id_of("dc_series_device", "Z")});
  checked = check_xiidm_connectivity(d, notes);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(display_case_error(checked.error()),
            "XIIDM XML emission failed: cannot emit DC series device records as XIIDM 1.17 without changing "
            "connectivity: dc_series_device/Z");
}

// Tests the limit on both sides: eight items are listed in full without dots, and a ninth is
// replaced by dots instead of being shown. An empty list gives an empty text.
TEST(XiidmConnectivityCheck, CappedLists) {
  std::vector<std::string> items;
  EXPECT_EQ(join_capped_list(items), "");
  for (int i = 1; i <= 8; ++i) items.push_back(std::to_string(i));
  EXPECT_EQ(join_capped_list(items), "1, 2, 3, 4, 5, 6, 7, 8");
  items.push_back("9");
  EXPECT_EQ(join_capped_list(items), "1, 2, 3, 4, 5, 6, 7, 8, ...");
}

}  // namespace
}  // namespace kelvane::tx::xiidm_dc_writer_tests
