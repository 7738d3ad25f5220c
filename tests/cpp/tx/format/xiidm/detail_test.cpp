// The XIIDM reader's detail: equipment-mode defaults and omitted values, properties on reactive
// limits, the AC/DC converters of the detailed DC model and subnetwork members.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "tx/format/xiidm/xiidm_test_support.h"

namespace kelvane::tx::xiidm_detail_tests {
namespace {

using xiidm_test::document;
using xiidm_test::read_xml;

// Documents written in this namespace are read in equipment mode: a load without `p0` is accepted
// there and counted as 0 with a finding, whereas the same load under `k_ns17` is refused. Tests
// pass it as the namespace argument, so one body can be read under both rules.
const std::string k_equipment_ns = "http://www.powsybl.org/schema/iidm/equipment/1_17";

// Ids count up from 1, so a call with 8 gives `L1` to `L8`, and the expected messages quote those
// ids. `q0` is stated so that `p0` is the one value left out and each load brings one omission,
// not two. A count of 0 gives an empty body.
std::string loads_without_p0(int count) {
  std::string body;
  for (int i = 1; i <= count; ++i) body += "<iidm:load id=\"L" + std::to_string(i) + "\" q0=\"1\" bus=\"B\"/>";
  return body;
}

// Counts finding lines that contain the text, not occurrences, so a line that holds it twice still
// counts once. The match is a plain substring, which lets a caller stop in the middle of an id to
// catch a whole family of messages.
std::size_t count_findings(const xiidm_test::Read& read, std::string_view text) {
  return static_cast<std::size_t>(std::count_if(read.findings.begin(), read.findings.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

// Nothing here tests that the detail is present, so every caller first asserts `ok()` on the read.
// The result is a reference, and callers keep the `Read` in a named variable for as long as they
// use it.
const DetailedConnectivity& detail_of(const xiidm_test::Read& read) {
  return read.tables().detailed_connectivity->get();
}

// Pins the limit from both sides: with 8 omissions of one kind each record gets its own notice,
// and with 9 the single notices vanish in favour of one summary. A change to that limit must move
// both halves of this test.
TEST(XiidmEquipmentMode, EightOmissionsGiveOneNoticeEachNineOneSummary) {
  const xiidm_test::Read eight = read_xml(document(loads_without_p0(8), "", k_equipment_ns));
  ASSERT_TRUE(eight.ok()) << eight.error();
  // The text ends inside the id, after the opening backquote and `L`, so it matches the notices of
  // `L1` to `L8` alike. Completing the id would bring the count down to 1.
  EXPECT_EQ(count_findings(eight, "READ.XIIDM.VALUE_DEFAULTED XIIDM equipment-mode `load` `L"), 8u);
  EXPECT_TRUE(eight.has_finding("XIIDM equipment-mode `load` `L8` has no `p0`; the balanced calculation view uses 0"));
  // "records have no" is wording of the summary, while a single notice says "has no". Zero matches
  // therefore show that no summary is added beside the eight notices.
  EXPECT_EQ(count_findings(eight, "records have no"), 0u);
  // The omitted value reaches the calculation tables as a plain 0, so the load record itself does
  // not show that `p0` was missing.
  for (const Load& load : eight.tables().loads) EXPECT_EQ(load.p, 0.0);

  const xiidm_test::Read nine = read_xml(document(loads_without_p0(9), "", k_equipment_ns));
  ASSERT_TRUE(nine.ok()) << nine.error();
  // The single notice puts the element name in backquotes and the summary does not. This text can
  // therefore match only the former, and zero matches mean that the summary replaces the notices
  // instead of joining them.
  EXPECT_EQ(count_findings(nine, "XIIDM equipment-mode `load`"), 0u);
  EXPECT_TRUE(nine.has_finding(
      "READ.XIIDM.VALUE_DEFAULTED 9 XIIDM equipment-mode load records have no `p0`; the balanced calculation view uses 0 "
      "(sample IDs: `L1`, `L2`, `L3`, `L4`, `L5`)"));
  // Every omission leaves its mark for a later write.
  const auto& marks = detail_of(nine).omitted_fields;
  // The summary samples five ids out of nine, but the marks are not cut short: nine loads give
  // nine `active_power` marks. The count filters on the kind, so marks of another kind would not
  // disturb it.
  EXPECT_EQ(std::count_if(marks.begin(), marks.end(),
                          [](const OmittedField& mark) { return mark.field == OmittedFieldKind::active_power; }),
            9);
}

// Counterpart of the equipment-mode defaults: here an absent number ends the read with an error
// that names the element, its id and the attribute.
TEST(XiidmEquipmentMode, RequiredValuesOutsideEquipmentMode) {
  struct Case {
    std::string body, ns, message;
  };
  const std::string ns17 = xiidm_test::k_ns17;
  const std::string shunt =
      "<iidm:shuntCompensator id=\"S1\" voltageRegulatorOn=\"false\" bus=\"B\"><iidm:shuntLinearModel bPerSection=\"1\" "
      "maximumSectionCount=\"2\"/></iidm:shuntCompensator>";
  // The second case is the one in equipment mode, and it is still refused: the default covers an
  // attribute that is absent, not one whose text is no number. The last two separate an
  // `energySource` with an unknown word from an empty one, which is reported as missing.
  const Case cases[] = {
      {"<iidm:load id=\"L1\" q0=\"0\" bus=\"B\"/>", ns17, "load `L1` is missing required numeric attribute `p0`"},
      {"<iidm:load id=\"L1\" p0=\"abc\" q0=\"0\" bus=\"B\"/>", k_equipment_ns, "attribute `p0` is not a number: `abc`"},
      {"<iidm:boundaryLine id=\"D1\" r=\"0\" x=\"1\" g=\"0\" b=\"0\" p0=\"1\" bus=\"B\"/>", ns17,
       "boundary_line `D1` is missing required numeric attribute `q0`"},
      {shunt, ns17, "shunt `S1` is missing required numeric attribute `sectionCount`"},
      {"<iidm:generator id=\"G\" energySource=\"hydro\" minP=\"0\" maxP=\"1\" targetP=\"0\" voltageRegulatorOn=\"false\" "
       "bus=\"B\"/>",
       ns17, "unknown XIIDM generator energySource `hydro`"},
      {"<iidm:generator id=\"G\" energySource=\"\" minP=\"0\" maxP=\"1\" targetP=\"0\" voltageRegulatorOn=\"false\" "
       "bus=\"B\"/>",
       ns17, "missing required attribute `energySource`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The whole error is compared, prefix included, so any text added before or after the message
    // fails the case. The converter refusals further down compare only the beginning.
    EXPECT_EQ(read_xml(document(c.body, "", c.ns)).error(), "XIIDM XML read error: " + c.message);
  }
}

TEST(XiidmEquipmentMode, ShuntSectionCountAndMarks) {
  std::string three;
  for (int i = 1; i <= 3; ++i) {
    three += "<iidm:shuntCompensator id=\"S" + std::to_string(i) +
             "\" voltageRegulatorOn=\"false\" bus=\"B\"><iidm:shuntLinearModel bPerSection=\"1\" "
             "maximumSectionCount=\"2\"/></iidm:shuntCompensator>";
  }
  // Three omissions stay below the limit for a summary, so three separate notices are expected.
  // The shunts state all else they need, `voltageRegulatorOn` and a linear model included.
  const xiidm_test::Read read = read_xml(document(three, "", k_equipment_ns));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(count_findings(read, "has no `sectionCount`; the balanced calculation view uses 0"), 3u);
  // The notice says that the calculation uses 0, yet the record keeps an empty `section_count`.
  // Code that reads the table can thus tell an unstated count from a stated 0.
  for (const Shunt& shunt : read.tables().shunts) EXPECT_FALSE(shunt.section_count.has_value());

  // Marks are kept in every document: a generator without targetV and ratedS, a load with an empty p0
  // (present, so unmarked), a linear shunt without gPerSection.
  const std::string body =
      "<iidm:generator id=\"G\" energySource=\"OTHER\" minP=\"0\" maxP=\"1\" targetP=\"0\" voltageRegulatorOn=\"false\" "
      "bus=\"B\"/><iidm:shuntCompensator id=\"SH\" sectionCount=\"1\" voltageRegulatorOn=\"false\" bus=\"B\">"
      "<iidm:shuntLinearModel bPerSection=\"1\" maximumSectionCount=\"2\"/></iidm:shuntCompensator>";
  // Read without the equipment namespace, to show that marks do not depend on the mode. `targetQ`,
  // `targetV`, `ratedS` and `gPerSection` may be absent here without a refusal.
  const xiidm_test::Read regular = read_xml(document(body));
  ASSERT_TRUE(regular.ok()) << regular.error();
  std::vector<std::pair<std::string, OmittedFieldKind>> marks;
  for (const OmittedField& mark : detail_of(regular).omitted_fields) marks.emplace_back(mark.component.local_id(), mark.field);
  // Comparing vectors checks the order too: first the generator's marks for reactive power,
  // voltage and rating, then the shunt's. Values that are stated, such as `targetP` and
  // `sectionCount`, must leave no mark, since one extra entry would fail the comparison.
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, OmittedFieldKind>>{
                       {"G", OmittedFieldKind::reactive_power},
                       {"G", OmittedFieldKind::voltage_setpoint},
                       {"G", OmittedFieldKind::rated_apparent_power},
                       {"SH", OmittedFieldKind::shunt_conductance_per_section}}));
}

// Properties can sit at three depths: on a curve, on one point of it and on plain min/max limits.
// Each place gets its own name and value, so a property that landed on the wrong record would
// show.
TEST(XiidmProperties, ReactiveLimitPropertiesLandOnTheirRecord) {
  const std::string body =
      "<iidm:generator id=\"G\" energySource=\"OTHER\" minP=\"0\" maxP=\"100\" targetP=\"10\" targetQ=\"0\" "
      "voltageRegulatorOn=\"false\" bus=\"B\"><iidm:reactiveCapabilityCurve><iidm:property name=\"c\" value=\"1\"/>"
      "<iidm:point p=\"0\" minQ=\"-1\" maxQ=\"1\"><iidm:property name=\"a\" value=\"x\"/>"
      "<iidm:property name=\"a\" value=\"y\"/></iidm:point><iidm:point p=\"100\" minQ=\"-2\" maxQ=\"2\"/>"
      "</iidm:reactiveCapabilityCurve></iidm:generator>"
      "<iidm:battery id=\"BA\" minP=\"-1\" maxP=\"1\" targetP=\"0\" targetQ=\"0\" bus=\"B\"><iidm:minMaxReactiveLimits "
      "minQ=\"-1\" maxQ=\"1\"><iidm:property name=\"m\" value=\"2\"/></iidm:minMaxReactiveLimits></iidm:battery>";
  const xiidm_test::Read read = read_xml(document(body));
  ASSERT_TRUE(read.ok()) << read.error();
  const auto& limits = detail_of(read).equipment_reactive_limits;
  // The limits follow the document, generator first and battery second, and the indexes below rely
  // on that. The size is asserted before indexing, and `std::get` throws if an entry holds the
  // other kind of limits.
  ASSERT_EQ(limits.size(), 2u);
  const auto& curve = std::get<ReactiveCapabilityCurve>(limits[0].limits);
  EXPECT_EQ(curve.properties, (PropertyMap{{"c", "1"}}));
  // The point states `a` twice, first as `x` and then as `y`. The map keeps one entry per name and
  // the later value wins, so `y` is expected.
  EXPECT_EQ(curve.points[0].properties, (PropertyMap{{"a", "y"}}));
  EXPECT_TRUE(curve.points[1].properties.empty());
  EXPECT_EQ(std::get<MinMaxReactiveLimits>(limits[1].limits).properties, (PropertyMap{{"m", "2"}}));
  // Properties that were stored on their record must not also turn up in a finding with this
  // wording.
  EXPECT_FALSE(read.has_finding("has property"));
}

// The two nodes that the converters in these tests name as `dcNode1` and `dcNode2`. Both have to
// be in the document: with `D1` alone the read is refused for the missing `D2`.
std::string dc_nodes() {
  return "<iidm:dcNode id=\"D1\" nominalV=\"400\"/><iidm:dcNode id=\"D2\" nominalV=\"400\"/>";
}

// A voltage-source converter C1 on bus B with the given extra attributes and children.
std::string vsc(std::string_view attributes, std::string_view children) {
  // The fixed part already states the DC side and the losses, so `attributes` must not repeat any
  // of these names, because XML forbids the same attribute twice in one tag. The second DC side is
  // disconnected on purpose, to differ from the first.
  return "<iidm:voltageSourceConverter id=\"C1\" dcNode1=\"D1\" dcConnected1=\"true\" dcNode2=\"D2\" "
         "dcConnected2=\"false\" idleLoss=\"1\" switchingLoss=\"0.5\" resistiveLoss=\"0.1\" " +
         std::string(attributes) + ">" + std::string(children) + "</iidm:voltageSourceConverter>";
}

// A valid set that the refusal cases edit by searching for exact pieces such as `targetP="10"` or
// `bus1="B"`. Rewording a piece here means rewording it there as well. `p1` and `dcP1` differ, 10
// against 9.5, so mixing up the AC and the DC power would be noticed.
const std::string k_vsc_attributes =
    "controlMode=\"P_PCC\" targetP=\"10\" voltageRegulatorOn=\"true\" voltageSetpoint=\"400\" bus1=\"B\" p1=\"10\" "
    "dcP1=\"9.5\"";
// The terminal reference names the converter itself and gives no side. Together with the limits it
// makes up what the refusal cases take away one at a time; the droop curve may be absent, but not
// empty.
const std::string k_vsc_children =
    "<iidm:pccTerminal id=\"C1\"/><iidm:droopCurve><iidm:segment minV=\"300\" maxV=\"400\" k=\"2\"/></iidm:droopCurve>"
    "<iidm:minMaxReactiveLimits minQ=\"-10\" maxQ=\"10\"><iidm:property name=\"p\" value=\"v\"/>"
    "</iidm:minMaxReactiveLimits>";

TEST(XiidmConverters, VoltageSourceAndLineCommutatedConvertersAreRecorded) {
  // Unlike `C1`, this converter has two AC terminals, given by `bus` and `bus2`, and its
  // `pccTerminal` picks the second with `side="TWO"`. It controls DC voltage, so it states
  // `targetVdc` and no `targetP`.
  const std::string lcc =
      "<iidm:lineCommutatedConverter id=\"C2\" dcNode1=\"D1\" dcConnected1=\"true\" dcNode2=\"D2\" dcConnected2=\"true\" "
      "idleLoss=\"0\" switchingLoss=\"0\" resistiveLoss=\"0\" controlMode=\"V_DC\" targetVdc=\"400\" "
      "reactiveModel=\"CALCULATED_POWER_FACTOR\" powerFactor=\"1\" bus=\"B\" bus2=\"B\"><iidm:pccTerminal id=\"C2\" "
      "side=\"TWO\"/></iidm:lineCommutatedConverter>";
  const xiidm_test::Read read = read_xml(document(vsc(k_vsc_attributes, k_vsc_children) + lcc, dc_nodes()));
  ASSERT_TRUE(read.ok()) << read.error();
  const DetailedConnectivity& detail = detail_of(read);
  ASSERT_EQ(detail.voltage_source_converters.size(), 1u);
  const VoltageSourceConverter& v = detail.voltage_source_converters[0];
  EXPECT_EQ(v.component.component_type(), "voltage_source_converter");
  EXPECT_EQ(v.dc_terminal1.dc_node->local_id(), "D1");
  // Taken from `dcP1`, not from `p1`: the 10 of `p1` belongs to the AC terminal and is checked at
  // the end of the test.
  EXPECT_EQ(v.dc_terminal1.active_power_mw, 9.5);
  EXPECT_EQ(v.dc_terminal2.connected, false);
  EXPECT_EQ(v.control_mode, ConverterControlMode::active_power_at_pcc);
  EXPECT_EQ(v.target_active_power_mw, 10.0);
  // `P_PCC` control needs just the power target. The voltage target that the document leaves out
  // stays empty instead of becoming 0.
  EXPECT_FALSE(v.target_dc_voltage_kv.has_value());
  EXPECT_EQ(v.idle_loss_mw, 1.0);
  EXPECT_EQ(v.pcc_terminal->equipment.local_id(), "C1");
  // The segment's values stand in the order `minV`, `maxV`, `k`, so 300, 400 and 2 are three
  // different numbers that cannot be swapped unnoticed.
  EXPECT_EQ(v.droop_curve, (DroopCurve{{DroopCurveSegment{300, 400, 2}}}));
  EXPECT_EQ(v.voltage_regulator_on, true);
  EXPECT_EQ(v.voltage_setpoint_kv, 400.0);
  EXPECT_FALSE(v.base_apparent_power_mva.has_value());
  ASSERT_TRUE(v.reactive_limits.has_value());
  EXPECT_EQ(std::get<MinMaxReactiveLimits>(*v.reactive_limits).properties, (PropertyMap{{"p", "v"}}));

  ASSERT_EQ(detail.line_commutated_converters.size(), 1u);
  const LineCommutatedConverter& l = detail.line_commutated_converters[0];
  EXPECT_EQ(l.control_mode, ConverterControlMode::dc_voltage);
  EXPECT_EQ(l.reactive_model, ConverterReactiveModel::calculated_power_factor);
  EXPECT_EQ(l.power_factor, 1.0);
  // `side="TWO"` becomes terminal number 2. The reference is accepted because this converter has a
  // second AC terminal; the same side on the one-terminal `C1` is refused in the next test.
  EXPECT_EQ(l.pcc_terminal->terminal, 2);

  // AC terminals follow the equipment terminals: one for C1 (p from p1), two for C2 (bare `bus` is side 1).
  std::vector<std::string> terminals;
  // Each terminal is folded into a text such as `C2/2:B`, so one comparison covers equipment,
  // terminal number, bus and order. `t.bus` is dereferenced unchecked, which relies on all the AC
  // terminals of this document being connected.
  for (const Terminal& t : detail.terminals) {
    terminals.push_back(std::string(t.equipment.local_id()) + "/" + std::to_string(t.terminal) + ":" + std::string(t.bus->local_id()));
  }
  EXPECT_EQ(terminals, (std::vector<std::string>{"C1/1:B", "C2/1:B", "C2/2:B"}));
  // Index 0 is the terminal of `C1`, as the list above has just shown, and its power comes from
  // `p1="10"`.
  EXPECT_EQ(detail.terminals[0].active_power_mw, 10.0);
}

TEST(XiidmConverters, Refusals) {
  struct Case {
    std::string body, message;
  };
  // Edits a copy of the valid attributes, so the cases do not affect each other. `from` must occur
  // in them word for word: otherwise `find` gives `npos` and `replace` throws `std::out_of_range`.
  const auto with = [](std::string from, std::string_view to) {
    std::string attributes = k_vsc_attributes;
    attributes.replace(attributes.find(from), from.size(), to);
    return vsc(attributes, k_vsc_children);
  };
  // Most cases start from the valid converter and spoil one thing. Switching to `V_DC` leaves a
  // `targetP` but no `targetVdc`; turning the regulator off makes `reactivePowerSetpoint`
  // necessary; moving `bus1` to `bus2` leaves terminal 1 without a bus. The last one has two droop
  // curves and neither a `pccTerminal` nor limits, yet the repeated curve is what gets reported.
  const Case cases[] = {
      {with("targetP=\"10\"", "targetP=\"abc\""), "attribute `targetP` is not a number: `abc`"},
      {with("controlMode=\"P_PCC\" targetP=\"10\"", "controlMode=\"P_PCC\""),
       "AC/DC converter `C1` uses P_PCC control without targetP"},
      {with("controlMode=\"P_PCC\"", "controlMode=\"V_DC\""), "AC/DC converter `C1` uses V_DC control without targetVdc"},
      {with("controlMode=\"P_PCC\"", "controlMode=\"X\""), "AC/DC converter `C1` has unknown controlMode `X`"},
      {with("voltageRegulatorOn=\"true\"", "voltageRegulatorOn=\"false\""),
       "voltageSourceConverter `C1` regulates reactive power without reactivePowerSetpoint"},
      {with("bus1=\"B\"", "bus2=\"B\""), "AC/DC converter `C1` has no AC terminal 1"},
      {vsc(k_vsc_attributes, "<iidm:pccTerminal id=\"C1\"/>"), "voltageSourceConverter `C1` has no reactive limits"},
      {vsc(k_vsc_attributes, "<iidm:minMaxReactiveLimits minQ=\"-1\" maxQ=\"1\"/>"), "AC/DC converter `C1` has no pccTerminal"},
      {vsc(k_vsc_attributes, "<iidm:pccTerminal id=\"C1\"/><iidm:reactiveCapabilityCurve><iidm:point p=\"0\" minQ=\"-1\" "
                             "maxQ=\"1\"/></iidm:reactiveCapabilityCurve>"),
       "voltageSourceConverter `C1` reactiveCapabilityCurve has fewer than two points"},
      {vsc(k_vsc_attributes, "<iidm:pccTerminal id=\"C1\" side=\"TWO\"/><iidm:minMaxReactiveLimits minQ=\"-1\" maxQ=\"1\"/>"),
       "terminal reference `C1` names terminal 2 but the converter has 1 terminal(s)"},
      {vsc(k_vsc_attributes, "<iidm:pccTerminal id=\"C1\"/><iidm:droopCurve/><iidm:minMaxReactiveLimits minQ=\"-1\" maxQ=\"1\"/>"),
       "AC/DC converter `C1` has an empty droopCurve"},
      {vsc(k_vsc_attributes, "<iidm:droopCurve/><iidm:droopCurve/>"), "AC/DC converter has more than one droopCurve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string error = read_xml(document(c.body, dc_nodes())).error();
    // `rfind` with position 0 can match only at the very beginning, so this means "starts with".
    // Text after the expected message is allowed, and the full error is printed when a case fails.
    EXPECT_EQ(error.rfind("XIIDM XML read error: " + c.message, 0), 0u) << error;
  }
  // Two losses are made negative at once to pin which one is reported: `idleLoss`, and only that
  // one.
  std::string negative = vsc(k_vsc_attributes, k_vsc_children);
  // 12 is the length of `idleLoss="1"`, and the 19 below is that of `switchingLoss="0.5"`. Both
  // belong to the text written by `vsc` and have to change with it.
  negative.replace(negative.find("idleLoss=\"1\""), 12, "idleLoss=\"-1\"");
  negative.replace(negative.find("switchingLoss=\"0.5\""), 19, "switchingLoss=\"-2\"");
  EXPECT_EQ(read_xml(document(negative, dc_nodes())).error(),
            "XIIDM XML read error: AC/DC converter `C1` has negative idleLoss");
  // The converter itself is valid here, but `D2` is not declared. The refusal speaks of DC
  // equipment and names both the converter and the node it could not find.
  EXPECT_EQ(read_xml(document(vsc(k_vsc_attributes, k_vsc_children), "<iidm:dcNode id=\"D1\" nominalV=\"400\"/>")).error(),
            "XIIDM XML read error: DC equipment `C1` references missing DC node `D2`");
  // A segment outside a converter and reactive limits under a line-commutated converter.
  EXPECT_NE(read_xml(document("<iidm:segment minV=\"1\" maxV=\"2\" k=\"1\"/>")).error().find(
                "element has no AC/DC converter parent"),
            std::string::npos);
}

TEST(XiidmSubnetworks, MembersAreTheComponentsRegisteredInside) {
  const std::string ns = xiidm_test::k_ns17;
  // The inner network closes before `VL2` begins, so `VL2` and `B2` belong to the outer network
  // alone. The two networks also differ in date, distance and source format, which keeps their
  // metadata apart.
  const std::string doc =
      "<iidm:network xmlns:iidm=\"" + ns +
      "\" id=\"n\" caseDate=\"d\" forecastDistance=\"0\" sourceFormat=\"t\" minimumValidationLevel=\"EQUIPMENT\">"
      "<iidm:network id=\"sub\" caseDate=\"d2\" forecastDistance=\"5\" sourceFormat=\"u\" "
      "minimumValidationLevel=\"EQUIPMENT\"><iidm:substation id=\"S\"><iidm:voltageLevel id=\"VL\" nominalV=\"400\" "
      "topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology><iidm:bus id=\"B\"/></iidm:busBreakerTopology>"
      "<iidm:load id=\"L\" p0=\"1\" q0=\"0\" bus=\"B\"/></iidm:voltageLevel></iidm:substation></iidm:network>"
      "<iidm:voltageLevel id=\"VL2\" nominalV=\"20\" topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology>"
      "<iidm:bus id=\"B2\"/></iidm:busBreakerTopology></iidm:voltageLevel></iidm:network>";
  const xiidm_test::Read read = read_xml(doc);
  ASSERT_TRUE(read.ok()) << read.error();
  const auto& subnetworks = detail_of(read).subnetworks;
  ASSERT_EQ(subnetworks.size(), 1u);
  EXPECT_EQ(subnetworks[0].component.local_id(), "sub");
  EXPECT_EQ(subnetworks[0].parent.local_id(), "n");
  // The 5 is stated on the inner network; the outer one states 0, so inherited metadata would fail
  // here.
  EXPECT_EQ(subnetworks[0].case_metadata.forecast_distance, 5);
  std::vector<std::string> members;
  for (const ComponentId& member : subnetworks[0].components) {
    members.push_back(std::string(member.component_type()) + ":" + std::string(member.local_id()));
  }
  // The list holds all that was registered between the inner network's tags, nested components
  // included, in document order. `VL2` and `B2` come after the closing tag and must be absent.
  EXPECT_EQ(members, (std::vector<std::string>{"substation:S", "voltage_level:VL", "bus:B", "load:L"}));
  // Keeps the text before the first substation, which is the two opening network tags, and puts a
  // third network inside the second. The tags are never closed, so the expected refusal has to
  // come as soon as the third network is met.
  const std::string nested = doc.substr(0, doc.find("<iidm:substation")) + "<iidm:network id=\"x\"/>";
  EXPECT_NE(read_xml(nested).error().find("only one level of XIIDM subnetworks is supported"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::tx::xiidm_detail_tests

namespace kelvane::tx::xiidm_detail_tests {
namespace {

// Each voltage level lists the calculated buses of its configured buses and connectivity nodes,
// ascending and once each, whatever order the document states them in; the expectation is
// gathered here from the bus-breaker bus and connectivity node records.
TEST(XiidmVoltageLevelBuses, AreTheLevelsCalculatedBusesInOrderOnce) {
  // The nodes of `VN` are never declared one by one. They exist because a switch, an internal
  // connection or a busbar section names them, here in the order 4, 1, 0, 4, 2.
  const std::string doc =
      "<iidm:network xmlns:iidm=\"" + xiidm_test::k_ns17 +
      "\" id=\"n\" caseDate=\"d\" sourceFormat=\"t\" minimumValidationLevel=\"EQUIPMENT\">"
      // Merged buses (one calculated bus for two configured ones) and a lone bus, stated out of order.
      "<iidm:voltageLevel id=\"VB\" nominalV=\"100\" topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology>"
      "<iidm:bus id=\"Z\"/><iidm:bus id=\"A\"/><iidm:bus id=\"M\"/>"
      "<iidm:switch id=\"SW1\" kind=\"BREAKER\" bus1=\"Z\" bus2=\"M\"/></iidm:busBreakerTopology></iidm:voltageLevel>"
      // A second level whose buses are numbered after the first's.
      "<iidm:voltageLevel id=\"VA\" nominalV=\"100\" topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology>"
      "<iidm:bus id=\"Q\"/><iidm:bus id=\"P\"/></iidm:busBreakerTopology></iidm:voltageLevel>"
      // Node-breaker: nodes joined by an internal connection share a bus; an open switch keeps two apart.
      "<iidm:voltageLevel id=\"VN\" nominalV=\"100\" topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology>"
      "<iidm:switch id=\"SW2\" kind=\"BREAKER\" open=\"true\" node1=\"4\" node2=\"1\"/>"
      "<iidm:internalConnection node1=\"0\" node2=\"4\"/><iidm:busbarSection id=\"BBS\" node=\"2\"/>"
      "</iidm:nodeBreakerTopology></iidm:voltageLevel></iidm:network>";
  const xiidm_test::Read read = read_xml(doc);
  ASSERT_TRUE(read.ok()) << read.error();
  const DetailedConnectivity& detail = detail_of(read);
  // A `std::set` sorts its numbers and drops repeats, which is the very form expected of a level's
  // list. Two configured buses with one calculated bus, like `Z` and `M`, thus leave a single
  // number.
  std::map<std::string, std::set<std::uint64_t>> expected;
  for (const BusBreakerBus& bus : detail.bus_breaker_buses) {
    // A record without a calculated bus ends the test here, before the dereference on the next
    // line.
    ASSERT_TRUE(bus.calculated_bus.has_value()) << bus.component.local_id();
    expected[std::string(bus.voltage_level.local_id())].insert(*bus.calculated_bus);
  }
  for (const ConnectivityNode& node : detail.connectivity_nodes) {
    ASSERT_TRUE(node.calculated_bus.has_value()) << node.component.local_id();
    expected[std::string(node.voltage_level.local_id())].insert(*node.calculated_bus);
  }
  ASSERT_EQ(detail.voltage_levels.size(), 3u);
  // `VB` has 2 because the closed `SW1` merges `Z` and `M` while `A` stays alone. `VA` has 2
  // unconnected buses. `VN` has 3: nodes 0 and 4 together, node 2, and node 1 behind the open
  // `SW2`. These counts are written by hand, as the gathered sets rest on the same read and could
  // share its mistakes.
  const std::map<std::string, std::size_t> sizes = {{"VB", 2}, {"VA", 2}, {"VN", 3}};
  for (const VoltageLevel& level : detail.voltage_levels) {
    const std::set<std::uint64_t>& numbers = expected[std::string(level.component.local_id())];
    // The level's list is compared with the sorted set as a vector, so a wrong order or a repeated
    // number fails as well as a missing one.
    EXPECT_EQ(level.buses, std::vector<std::uint64_t>(numbers.begin(), numbers.end())) << level.component.local_id();
    EXPECT_EQ(level.buses.size(), sizes.at(std::string(level.component.local_id()))) << level.component.local_id();
  }
}


// Each level calculates its buses from its own records only, whichever levels before it state
// records of the same kind: levels without switches, buses or internal connections lie between
// the levels that state them.
TEST(XiidmVoltageLevelBuses, EachLevelReadsItsOwnRecords) {
  const auto bus_breaker = [](std::string_view id, std::string_view body) {
    return "<iidm:voltageLevel id=\"" + std::string(id) + "\" nominalV=\"100\" topologyKind=\"BUS_BREAKER\">" +
           "<iidm:busBreakerTopology>" + std::string(body) + "</iidm:busBreakerTopology></iidm:voltageLevel>";
  };
  // Equipment is passed apart from the topology because it stands beside the `nodeBreakerTopology`
  // element, not inside it. Its `node` attribute still adds a node to the level.
  const auto node_breaker = [](std::string_view id, std::string_view body, std::string_view equipment) {
    return "<iidm:voltageLevel id=\"" + std::string(id) + "\" nominalV=\"100\" topologyKind=\"NODE_BREAKER\">" +
           "<iidm:nodeBreakerTopology>" + std::string(body) + "</iidm:nodeBreakerTopology>" + std::string(equipment) +
           "</iidm:voltageLevel>";
  };
  // The levels alternate so that records of a kind are missing in between: switches appear in
  // `L0`, `L2` and `L3`, and an internal connection in `L4` alone. Node numbers 0 and 1 occur in
  // both `L2` and `L4`, so records taken from the wrong level would join or split the wrong buses.
  const std::string doc =
      "<iidm:network xmlns:iidm=\"" + xiidm_test::k_ns17 +
      "\" id=\"n\" caseDate=\"d\" sourceFormat=\"t\" minimumValidationLevel=\"EQUIPMENT\"><iidm:substation id=\"S\">" +
      bus_breaker("L0", "<iidm:bus id=\"a\"/><iidm:bus id=\"b\"/><iidm:switch id=\"W0\" kind=\"BREAKER\" bus1=\"a\" "
                        "bus2=\"b\"/>") +
      bus_breaker("L1", "<iidm:bus id=\"c\"/>") +
      node_breaker("L2", "<iidm:busbarSection id=\"BB2\" node=\"0\"/><iidm:switch id=\"W2\" kind=\"BREAKER\" "
                         "node1=\"0\" node2=\"1\"/>",
                   "<iidm:load id=\"D2\" p0=\"1\" q0=\"0\" node=\"1\"/>") +
      bus_breaker("L3", "<iidm:bus id=\"d\"/><iidm:bus id=\"e\"/><iidm:switch id=\"W3\" kind=\"BREAKER\" open=\"true\" "
                        "bus1=\"d\" bus2=\"e\"/>") +
      node_breaker("L4", "<iidm:internalConnection node1=\"1\" node2=\"0\"/>",
                   "<iidm:load id=\"D4\" p0=\"1\" q0=\"0\" node=\"2\"/>") +
      bus_breaker("L5", "<iidm:bus id=\"f\"/>") + "</iidm:substation></iidm:network>";
  const xiidm_test::Read read = read_xml(doc);
  ASSERT_TRUE(read.ok()) << read.error();
  // Levels in document order, each level's buses by their smallest member.
  const std::vector<std::string> names = {"a", "c", "BB2", "d", "e", "L4/0", "L4/2", "f"};
  // `a` and `b` merge into `a`. In `L2` the closed switch joins nodes 0 and 1, and the bus is
  // named after the section `BB2`. `L4` has no section, so its buses are named by level and
  // smallest node, `L4/0` and `L4/2`. A bus without a uid enters as an empty text and fails the
  // comparison instead of shifting it.
  std::vector<std::string> read_names;
  for (const Bus& bus : read.tables().buses) read_names.push_back(bus.uid.value_or(""));
  EXPECT_EQ(read_names, names);
  // One entry per level, `L0` to `L5`. The 2 of `L3` comes from its open switch and the 2 of `L4`
  // from node 2, which nothing joins to nodes 0 and 1. They add up to the eight names above.
  const std::vector<std::size_t> counts = {1, 1, 1, 2, 2, 1};
  const DetailedConnectivity& detail = detail_of(read);
  ASSERT_EQ(detail.voltage_levels.size(), counts.size());
  for (std::size_t at = 0; at < counts.size(); ++at) {
    EXPECT_EQ(detail.voltage_levels[at].buses.size(), counts[at]) << at;
  }
}

// A record's attributes go back once its element is built. What later steps read of them must
// still come out as the document states it: sides of records that terminals name, the marks of
// omitted values, which limit groups are selected, and a refused selection after the refusals of
// the elements built before it.
std::string late_network(std::string_view body, std::string_view tail = "", std::string_view ns = xiidm_test::k_ns17) {
  // `tail` follows the levels and lines, where the network's extensions go. The `slt` prefix is
  // declared in every document, whether or not a slack terminal uses it.
  return "<iidm:network xmlns:iidm=\"" + std::string(ns) +
         "\" xmlns:slt=\"http://www.powsybl.org/schema/iidm/ext/slack_terminal/1_5\" id=\"n\" "
         "caseDate=\"2026-01-01T00:00:00Z\" forecastDistance=\"0\" sourceFormat=\"t\" "
         "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\">" +
         std::string(body) + std::string(tail) + "</iidm:network>";
}
std::string late_level(std::string_view substation, std::string_view level, std::string_view kv, std::string_view bus,
                       std::string_view body) {
  // One substation with one level and one bus. `body` comes after the topology, so it takes
  // equipment that connects to `bus`; `kv` is written into `nominalV` as it stands.
  return "<iidm:substation id=\"" + std::string(substation) + "\"><iidm:voltageLevel id=\"" + std::string(level) +
         "\" nominalV=\"" + std::string(kv) + "\" topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology><iidm:bus id=\"" +
         std::string(bus) + "\"/></iidm:busBreakerTopology>" + std::string(body) + "</iidm:voltageLevel></iidm:substation>";
}
// `values` replaces both power attributes at once. Passing `p0="2"` therefore leaves out `q0`, and
// passing an empty text leaves out both.
std::string late_load(std::string_view id, std::string_view bus, std::string_view values = "p0=\"1\" q0=\"1\"") {
  return "<iidm:load id=\"" + std::string(id) + "\" " + std::string(values) + " bus=\"" + std::string(bus) +
         "\" connectableBus=\"" + std::string(bus) + "\"/>";
}
// The line runs from `VL1`/`B1` to `VL2`/`B2`, so the document must contain both levels. Side 1
// has groups `A` and `B` and side 2 has `C`. `selection` follows a closing quote directly and must
// begin with a space when it is not empty.
std::string late_line(std::string_view id, std::string_view selection) {
  return "<iidm:line id=\"" + std::string(id) +
         "\" r=\"1\" x=\"10\" g1=\"0\" b1=\"0\" g2=\"0\" b2=\"0\" voltageLevelId1=\"VL1\" bus1=\"B1\" "
         "connectableBus1=\"B1\" voltageLevelId2=\"VL2\" bus2=\"B2\" connectableBus2=\"B2\"" +
         std::string(selection) +
         "><iidm:operationalLimitsGroup1 id=\"A\"><iidm:currentLimits permanentLimit=\"500\"/>"
         "</iidm:operationalLimitsGroup1><iidm:operationalLimitsGroup1 id=\"B\"><iidm:currentLimits "
         "permanentLimit=\"700\"/></iidm:operationalLimitsGroup1><iidm:operationalLimitsGroup2 id=\"C\">"
         "<iidm:apparentPowerLimits permanentLimit=\"300\"/></iidm:operationalLimitsGroup2></iidm:line>";
}
// Its groups `D1` and `D2` carry no side number in their element name, since a boundary line has
// one terminal. As with the line, a `selection` that is not empty must begin with a space.
std::string late_boundary_line(std::string_view id, std::string_view selection) {
  return "<iidm:boundaryLine id=\"" + std::string(id) +
         "\" p0=\"1\" q0=\"0\" r=\"1\" x=\"5\" g=\"0\" b=\"0\" bus=\"B1\" connectableBus=\"B1\"" + std::string(selection) +
         "><iidm:operationalLimitsGroup id=\"D1\"><iidm:currentLimits permanentLimit=\"400\"/>"
         "</iidm:operationalLimitsGroup><iidm:operationalLimitsGroup id=\"D2\"><iidm:currentLimits "
         "permanentLimit=\"450\"/></iidm:operationalLimitsGroup></iidm:boundaryLine>";
}

TEST(XiidmLateReads, TerminalsNamingEarlierRecordsResolveTheirSides) {
  // The generator regulates at, and the slack terminal names, loads of the 225 kV level read before it.
  const std::string doc = late_network(
      late_level("S2", "VL2", "225", "B2", late_load("L1", "B2") + late_load("L0", "B2")) +
          late_level("S1", "VL1", "400", "B1",
                     "<iidm:generator id=\"G\" energySource=\"THERMAL\" minP=\"0\" maxP=\"100\" "
                     "voltageRegulatorOn=\"true\" targetP=\"10\" targetV=\"230\" targetQ=\"0\" bus=\"B1\" "
                     "connectableBus=\"B1\"><iidm:minMaxReactiveLimits minQ=\"-10\" maxQ=\"10\"/>"
                     "<iidm:regulatingTerminal id=\"L1\"/></iidm:generator>" +
                         late_load("L9", "B1")),
      "<iidm:extension id=\"VL2\"><slt:slackTerminal id=\"L0\"/></iidm:extension>");
  // When `G` names `L1` as its regulating terminal, that load has already been read in the earlier
  // level. The slack terminal at the end names `L0` in the same way, so both lookups reach back to
  // finished records.
  const xiidm_test::Read read = read_xml(doc);
  ASSERT_TRUE(read.ok()) << read.error();
  std::map<std::string, const Bus*> buses;
  // The map holds pointers into the tables of `read`, which must therefore stay alive for the rest
  // of the test. The size check below makes sure that both buses have their own uid before `at` is
  // used.
  for (const Bus& bus : read.tables().buses) buses[bus.uid.value_or("")] = &bus;
  ASSERT_EQ(buses.size(), 2u);
  ASSERT_EQ(read.tables().generators.size(), 1u);
  const Generator& generator = read.tables().generators[0];
  EXPECT_EQ(generator.bus, buses.at("B1")->id);
  // The regulated bus follows the load `L1` to `B2`, although the generator itself stands on `B1`.
  EXPECT_EQ(generator.regulated_bus, buses.at("B2")->id);
  // 230 / 225 is about 1.022. Dividing by the 400 kV of the generator's own level would give
  // 0.575.
  EXPECT_DOUBLE_EQ(generator.vg, 230.0 / 225.0);  // per unit of the regulated bus
  // The slack terminal names the load `L0`, and the reference role goes to the bus where that load
  // is connected.
  EXPECT_EQ(buses.at("B2")->kind, BusKind::ref);
  // No branch joins the levels: the generator's bus is the reference of an island of its own.
  EXPECT_EQ(buses.at("B1")->kind, BusKind::ref);
}

// A generator is placed between two loads, so marks grouped by type instead of by record would
// come out in another order.
TEST(XiidmLateReads, OmittedValuesAreMarkedInRecordOrder) {
  const std::string doc = late_network(
      late_level("S1", "VL1", "400", "B1",
                 late_load("L1", "B1", "p0=\"2\"") +
                     "<iidm:generator id=\"G\" energySource=\"THERMAL\" minP=\"0\" maxP=\"100\" "
                     "voltageRegulatorOn=\"false\" targetP=\"10\" bus=\"B1\" connectableBus=\"B1\">"
                     "<iidm:minMaxReactiveLimits minQ=\"-10\" maxQ=\"10\"/></iidm:generator>" +
                     late_load("L3", "B1", "")),
      "", k_equipment_ns);
  const xiidm_test::Read read = read_xml(doc);
  ASSERT_TRUE(read.ok()) << read.error();
  std::vector<std::string> marks;
  for (const OmittedField& mark : detail_of(read).omitted_fields) {
    // `to_string` gives type and id, as in `load/L1`. The kind is turned into its number, so that
    // a whole list can be compared, and printed on failure, as plain text.
    marks.push_back(mark.component.to_string() + ":" + std::to_string(static_cast<int>(mark.field)));
  }
  const auto mark = [](std::string_view id, OmittedFieldKind kind) {
    return std::string(id) + ":" + std::to_string(static_cast<int>(kind));
  };
  // `L1` states `p0` and so lacks only `q0`; `G` lacks three values; `L3` has neither `p0` nor
  // `q0`. Within a record, active power comes before reactive power, and the generator's voltage
  // and rating come last.
  EXPECT_EQ(marks, (std::vector<std::string>{
                       mark("load/L1", OmittedFieldKind::reactive_power), mark("generator/G", OmittedFieldKind::reactive_power),
                       mark("generator/G", OmittedFieldKind::voltage_setpoint),
                       mark("generator/G", OmittedFieldKind::rated_apparent_power),
                       mark("load/L3", OmittedFieldKind::active_power), mark("load/L3", OmittedFieldKind::reactive_power)}));
}

TEST(XiidmLateReads, EachLeftOutInjectionValueIsMarkedAlone) {
  // A load's and a generator's values, each left out in turn (none in the first case).
  const std::map<std::string, std::string> load{{"p0", "2"}, {"q0", "1"}};
  const std::map<std::string, std::string> generator{
      {"targetP", "10"}, {"targetQ", "0"}, {"targetV", "400"}, {"ratedS", "100"}};
  // Writes the attributes except the one named. No name occurs in both maps, so leaving one out
  // touches either the load or the generator, and an empty name leaves out nothing. Each attribute
  // ends with a space, which the generator text needs before its `bus`.
  const auto spelled = [](const std::map<std::string, std::string>& values, std::string_view left_out) {
    std::string text;
    for (const auto& [name, value] : values) {
      if (name != left_out) text += name + "=\"" + value + "\" ";
    }
    return text;
  };
  struct Case {
    std::string_view left_out;
    std::vector<std::string> marks;
  };
  const auto mark = [](std::string_view id, OmittedFieldKind kind) {
    return std::string(id) + ":" + std::to_string(static_cast<int>(kind));
  };
  // Each left-out value must give exactly its own mark. The first case states everything and
  // expects no marks, which shows that the marks of the others come from the omission and not from
  // the document around it.
  const Case cases[] = {
      {"", {}},
      {"p0", {mark("load/L", OmittedFieldKind::active_power)}},
      {"q0", {mark("load/L", OmittedFieldKind::reactive_power)}},
      {"targetP", {mark("generator/G", OmittedFieldKind::active_power)}},
      {"targetQ", {mark("generator/G", OmittedFieldKind::reactive_power)}},
      {"targetV", {mark("generator/G", OmittedFieldKind::voltage_setpoint)}},
      {"ratedS", {mark("generator/G", OmittedFieldKind::rated_apparent_power)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left_out));
    // The equipment namespace is needed for the cases that lack a required value: a load without
    // `p0` would otherwise end the read before there were any marks to compare.
    const std::string doc = late_network(
        late_level("S1", "VL1", "400", "B1",
                   late_load("L", "B1", spelled(load, c.left_out)) +
                       "<iidm:generator id=\"G\" energySource=\"THERMAL\" minP=\"0\" maxP=\"100\" "
                       "voltageRegulatorOn=\"false\" " +
                       spelled(generator, c.left_out) +
                       "bus=\"B1\" connectableBus=\"B1\"><iidm:minMaxReactiveLimits minQ=\"-10\" maxQ=\"10\"/>"
                       "</iidm:generator>"),
        "", k_equipment_ns);
    const xiidm_test::Read read = read_xml(doc);
    ASSERT_TRUE(read.ok()) << read.error();
    std::vector<std::string> marks;
    for (const OmittedField& omitted : detail_of(read).omitted_fields) {
      marks.push_back(omitted.component.to_string() + ":" + std::to_string(static_cast<int>(omitted.field)));
    }
    EXPECT_EQ(marks, c.marks);
  }
}

TEST(XiidmLateReads, LimitGroupsAreSelectedAsTheirRecordsState) {
  // Covers the ways to select: a single id on a boundary line, one id per side on `X`, a list of
  // two ids for side 1 on `Y`, and no selection at all on `DI`.
  const std::string doc = late_network(
      late_level("S1", "VL1", "400", "B1",
                 late_load("L1", "B1") + late_boundary_line("D", " selectedOperationalLimitsGroupId=\"D2\"") +
                     late_boundary_line("DI", "")) +
      late_level("S2", "VL2", "225", "B2", late_load("L2", "B2")) +
      late_line("X", " selectedOperationalLimitsGroupId1=\"B\" selectedOperationalLimitsGroupId2=\"C\"") +
      late_line("Y", " selectedOperationalLimitsGroupIds1=\"A,B\""));
  const xiidm_test::Read read = read_xml(doc);
  ASSERT_TRUE(read.ok()) << read.error();
  std::vector<std::string> groups;
  // Each group becomes equipment, terminal, group id and choice, as in `X:1:B:selected`, so the
  // comparison also covers the order of the groups.
  for (const OperationalLimitGroup& group : detail_of(read).operational_limit_groups) {
    groups.push_back(std::string(group.equipment.local_id()) + ":" + std::to_string(group.terminal) + ":" + group.id + ":" +
                     (group.selected ? "selected" : "-"));
  }
  // `Y` selects both `A` and `B` through its list and says nothing for side 2, so `C` stays
  // unselected there while `X` selects it. Even a sole group is not selected unless the record
  // names it. Groups of a boundary line count as terminal 1.
  EXPECT_EQ(groups, (std::vector<std::string>{"D:1:D1:-", "D:1:D2:selected", "DI:1:D1:-", "DI:1:D2:-", "X:1:A:-",
                                              "X:1:B:selected", "X:2:C:selected", "Y:1:A:selected", "Y:1:B:selected",
                                              "Y:2:C:-"}));
}

TEST(XiidmLateReads, RefusedSelectionComesAfterTheElementRefusals) {
  // The XML entity stands for a double quote, so the list reads as an opening quote followed by
  // `D1`, with no closing quote.
  const std::string refused = late_boundary_line("D", " selectedOperationalLimitsGroupIds=\"&quot;D1\"");
  const xiidm_test::Read alone = read_xml(late_network(late_level("S1", "VL1", "400", "B1", late_load("L1", "B1") + refused)));
  ASSERT_FALSE(alone.ok());
  EXPECT_NE(alone.error().find("selected operational limits group list contains an unclosed quote"), std::string::npos)
      << alone.error();
  // A load read after it without its p0: its element is refused first.
  const xiidm_test::Read both = read_xml(late_network(late_level("S1", "VL1", "400", "B1", late_load("L1", "B1") + refused) +
                                                      late_level("S2", "VL2", "225", "B2", late_load("L2", "B2", "q0=\"1\""))));
  // The bad selection stands earlier in the document, yet the load `L2` is what gets reported.
  // Selections are therefore taken up only after the elements have been built, and moving that
  // step forward would change which error a reader of the document sees.
  ASSERT_FALSE(both.ok());
  EXPECT_NE(both.error().find("load `L2` is missing required numeric attribute `p0`"), std::string::npos) << both.error();
}

// A temporary limit's texts: the plain forms read in line and every other form read by the
// attribute readers give the same values and refusals.
TEST(XiidmLimits, TemporaryLimitTextsOfEveryForm) {
  // `limit` supplies all the attributes of the temporary limit but its name. Both ends of the line
  // lie on the same bus, which is enough here because only the limits matter.
  const auto line = [](std::string_view limit) {
    return "<iidm:line id=\"LN\" r=\"1\" x=\"1\" voltageLevelId1=\"VL\" bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\">"
           "<iidm:operationalLimitsGroup1 id=\"N\"><iidm:currentLimits permanentLimit=\"100\"><iidm:temporaryLimit "
           "name=\"T\" " + std::string(limit) + "/></iidm:currentLimits></iidm:operationalLimitsGroup1></iidm:line>";
  };
  // The duration recorded when the document states none. It is also the largest one accepted, and
  // a document may state it outright, as the fourth case does, so the record alone does not tell
  // the two apart.
  constexpr std::uint64_t k_unstated = 2147483647;
  // Stands in the record for a limit without a `value`, again as an ordinary number and not as an
  // empty field.
  constexpr double k_no_value = std::numeric_limits<double>::max();
  struct Case {
    std::string attributes;
    std::uint64_t duration;
    double value;
    bool fictitious;
  };
  // The forms that must agree: leading zeros (`0060` is 60), an exponent in the value (`1.5e3` is
  // 1500), and booleans as `1`, `0`, `true` or `false`. A missing `fictitious` means false, and a
  // duration of 0 is kept as 0.
  const std::vector<Case> accepted = {
      {R"(acceptableDuration="60" value="120")", 60, 120, false},
      {R"(acceptableDuration="0060" value="1.5e3" fictitious="1")", 60, 1500, true},
      {R"(acceptableDuration="123456789" fictitious="true")", 123456789, k_no_value, true},
      {R"(acceptableDuration="2147483647" value="7" fictitious="false")", 2147483647, 7, false},
      {R"(acceptableDuration="0" value="7" fictitious="0")", 0, 7, false},
      {R"(value="7")", k_unstated, 7, false},
  };
  for (const Case& c : accepted) {
    const xiidm_test::Read read = read_xml(document("", line(c.attributes)));
    ASSERT_TRUE(read.ok()) << c.attributes << ": " << read.error();
    const DetailedConnectivity& detail = detail_of(read);
    // Each step down to the single limit is asserted, because the next line dereferences or
    // indexes what was just checked.
    ASSERT_EQ(detail.operational_limit_groups.size(), 1u) << c.attributes;
    ASSERT_TRUE(detail.operational_limit_groups[0].current_limits) << c.attributes;
    const std::vector<TemporaryLimit>& limits = detail.operational_limit_groups[0].current_limits->temporary_limits;
    ASSERT_EQ(limits.size(), 1u) << c.attributes;
    EXPECT_EQ(limits[0].name, "T");
    EXPECT_EQ(limits[0].acceptable_duration_seconds, c.duration) << c.attributes;
    EXPECT_EQ(limits[0].value, c.value) << c.attributes;
    EXPECT_EQ(limits[0].fictitious, c.fictitious) << c.attributes;
  }
  // 2147483648 is one more than the largest duration. `6e1` shows that an exponent is allowed in
  // the value but not in the duration, and an empty duration is an error, not an omission. For the
  // bad value, only the attribute's name is checked.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"(acceptableDuration="2147483648")", "attribute `acceptableDuration` is not an integer: `2147483648`"},
      {R"(acceptableDuration="6e1")", "attribute `acceptableDuration` is not an integer: `6e1`"},
      {R"(acceptableDuration="")", "attribute `acceptableDuration` is not an integer: ``"},
      {R"(acceptableDuration="60" value="x")", "`value`"},
      {R"(acceptableDuration="60" value="1" fictitious="yes")", "attribute `fictitious` is not a boolean: `yes`"},
  };
  for (const auto& [attributes, message] : refused) {
    const xiidm_test::Read read = read_xml(document("", line(attributes)));
    ASSERT_FALSE(read.ok()) << attributes;
    EXPECT_NE(read.error().find(message), std::string::npos) << attributes << ": " << read.error();
  }
}

// Each name of loading limits and of limit groups gives its kind of limits and its side, in a group
// and in the group a side's limits make by themselves.
TEST(XiidmLimits, LimitNamesGiveTheirKindAndSide) {
  const auto line = [](std::string_view children) {
    return "<iidm:line id=\"LN\" r=\"1\" x=\"1\" voltageLevelId1=\"VL\" bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\">" +
           std::string(children) + "</iidm:line>";
  };
  // An unscoped enum, so the table can say `current` or `active` without a prefix.
  enum Kind { current, active, apparent };
  struct Case {
    std::string children;
    std::string id;
    int side;
    Kind kind;
  };
  // A name without a number means side 1, for limits as well as for groups. Limits stated directly
  // under the line get a group of their own with the id `DEFAULT`; inside a group, the side comes
  // from the group's name.
  const std::vector<Case> accepted = {
      {R"(<iidm:currentLimits permanentLimit="5"/>)", "DEFAULT", 1, current},
      {R"(<iidm:currentLimits1 permanentLimit="5"/>)", "DEFAULT", 1, current},
      {R"(<iidm:currentLimits2 permanentLimit="5"/>)", "DEFAULT", 2, current},
      {R"(<iidm:activePowerLimits permanentLimit="5"/>)", "DEFAULT", 1, active},
      {R"(<iidm:activePowerLimits2 permanentLimit="5"/>)", "DEFAULT", 2, active},
      {R"(<iidm:apparentPowerLimits1 permanentLimit="5"/>)", "DEFAULT", 1, apparent},
      {R"(<iidm:apparentPowerLimits2 permanentLimit="5"/>)", "DEFAULT", 2, apparent},
      {R"(<iidm:operationalLimitsGroup id="G"><iidm:apparentPowerLimits permanentLimit="5"/></iidm:operationalLimitsGroup>)",
       "G", 1, apparent},
      {R"(<iidm:operationalLimitsGroup1 id="G"><iidm:currentLimits permanentLimit="5"/></iidm:operationalLimitsGroup1>)",
       "G", 1, current},
      {R"(<iidm:operationalLimitsGroup2 id="G"><iidm:activePowerLimits permanentLimit="5"/></iidm:operationalLimitsGroup2>)",
       "G", 2, active},
  };
  for (const Case& c : accepted) {
    const xiidm_test::Read read = read_xml(document("", line(c.children)));
    ASSERT_TRUE(read.ok()) << c.children << ": " << read.error();
    const DetailedConnectivity& detail = detail_of(read);
    ASSERT_EQ(detail.operational_limit_groups.size(), 1u) << c.children;
    const OperationalLimitGroup& group = detail.operational_limit_groups[0];
    EXPECT_EQ(group.id, c.id) << c.children;
    EXPECT_EQ(group.terminal, c.side) << c.children;
    // Each kind is compared with the expected one, so the three checks together demand that this
    // kind is present and the other two are absent.
    EXPECT_EQ(group.current_limits.has_value(), c.kind == current) << c.children;
    EXPECT_EQ(group.active_power_limits.has_value(), c.kind == active) << c.children;
    EXPECT_EQ(group.apparent_power_limits.has_value(), c.kind == apparent) << c.children;
  }
  // A line has sides 1 and 2, so a name ending in 3 is refused. Inside a group even a matching
  // side is refused: `activePowerLimits1` in `operationalLimitsGroup1` fails, since the group
  // alone may give the side.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"(<iidm:currentLimits3 permanentLimit="5"/>)", "loading limits `currentLimits3` name a side `LN` does not have"},
      {R"(<iidm:apparentPowerLimits3 permanentLimit="5"/>)",
       "loading limits `apparentPowerLimits3` name a side `LN` does not have"},
      {R"(<iidm:operationalLimitsGroup1 id="G"><iidm:activePowerLimits1 permanentLimit="5"/></iidm:operationalLimitsGroup1>)",
       "loading limits `activePowerLimits1` inside an operational limits group must not name a side"},
  };
  for (const auto& [children, message] : refused) {
    const xiidm_test::Read read = read_xml(document("", line(children)));
    ASSERT_FALSE(read.ok()) << children;
    EXPECT_NE(read.error().find(message), std::string::npos) << children << ": " << read.error();
  }
  // Outside any equipment, in a voltage level.
  for (const std::string body : {R"(<iidm:operationalLimitsGroup1 id="G"/>)", R"(<iidm:currentLimits1 permanentLimit="5"/>)",
                                 R"(<iidm:activePowerLimits permanentLimit="5"/>)"}) {
    // These elements stand where equipment is expected, with no line or other equipment around
    // them. A group and both forms of loose limits meet the same refusal.
    const xiidm_test::Read read = read_xml(document(body));
    ASSERT_FALSE(read.ok()) << body;
    EXPECT_NE(read.error().find("equipment child has no equipment parent"), std::string::npos) << body << ": " << read.error();
  }
}

TEST(XiidmLateReads, RefusedLimitGroupOfANodeBreakerCase) {
  // The limit groups are made before the topology records: a refusal among them still ends the read.
  const auto doc = [](std::string_view value) {
    // Two levels of different kinds, so that topology records of the node-breaker level have to be
    // made in the same read as the limit group of `D`. Only the value of the temporary limit
    // varies.
    return late_network(
        "<iidm:substation id=\"S\"><iidm:voltageLevel id=\"VN\" nominalV=\"100\" topologyKind=\"NODE_BREAKER\">"
        "<iidm:nodeBreakerTopology><iidm:busbarSection id=\"BBS\" node=\"0\"/></iidm:nodeBreakerTopology>"
        "<iidm:load id=\"LN\" p0=\"1\" q0=\"1\" node=\"0\"/></iidm:voltageLevel>"
        "<iidm:voltageLevel id=\"VL1\" nominalV=\"400\" topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology>"
        "<iidm:bus id=\"B1\"/></iidm:busBreakerTopology><iidm:boundaryLine id=\"D\" p0=\"1\" q0=\"0\" r=\"1\" "
        "x=\"5\" g=\"0\" b=\"0\" bus=\"B1\" connectableBus=\"B1\"><iidm:operationalLimitsGroup id=\"D1\">"
        "<iidm:currentLimits permanentLimit=\"400\"><iidm:temporaryLimit name=\"T\" acceptableDuration=\"60\" value=\"" +
        std::string(value) +
        "\"/></iidm:currentLimits></iidm:operationalLimitsGroup></iidm:boundaryLine></iidm:voltageLevel>"
        "</iidm:substation>");
  };
  // The accepted document shows that everything but the value is in order, so the later refusal
  // can come only from the -5.
  const xiidm_test::Read accepted = read_xml(doc("5"));
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  const DetailedConnectivity& detail = detail_of(accepted);
  ASSERT_EQ(detail.operational_limit_groups.size(), 1u);
  ASSERT_TRUE(detail.operational_limit_groups[0].current_limits);
  EXPECT_EQ(detail.operational_limit_groups[0].current_limits->temporary_limits.size(), 1u);
  // Kinds of limits that the group does not state stay absent; they are not filled with empty
  // ones.
  EXPECT_FALSE(detail.operational_limit_groups[0].active_power_limits);
  // The busbar section and both levels are there as well, so making the limit groups first did not
  // cut the topology records short.
  EXPECT_EQ(detail.busbar_sections.size(), 1u);
  EXPECT_EQ(detail.voltage_levels.size(), 2u);
  const xiidm_test::Read refused = read_xml(doc("-5"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("temporary limit `T` has a negative value"), std::string::npos) << refused.error();
}

// The identities of terminals, buses and levels name their records whether the records are met in
// the order the document states them or not: a level of more buses than lie between two of its
// loads, loads stated against their buses' order, and lines that name buses of two levels.
TEST(XiidmIdentities, TerminalsBusesAndLevelsNameTheirRecordsInAnyOrder) {
  constexpr int k_buses = 12;
  // Starting at 100 keeps the ids the same length, `B100` to `B111`, so their text order is also
  // their number order.
  const auto bus = [](int k) { return "B" + std::to_string(100 + k); };
  std::string buses, loads;
  for (int k = 0; k < k_buses; ++k) buses += "<iidm:bus id=\"" + bus(k) + "\"/>";
  // The loads run from `L11` down to `L0`, against the order in which the buses are stated.
  for (int k = k_buses - 1; k >= 0; --k) loads += late_load("L" + std::to_string(k), bus(k));
  const std::string doc = late_network(
      "<iidm:substation id=\"S1\"><iidm:voltageLevel id=\"VL1\" nominalV=\"400\" topologyKind=\"BUS_BREAKER\">"
      "<iidm:busBreakerTopology>" + buses + "</iidm:busBreakerTopology>" + loads +
          "</iidm:voltageLevel></iidm:substation>" + late_level("S2", "VL2", "225", "C", late_load("LC", "C")) +
          "<iidm:line id=\"LN1\" r=\"1\" x=\"10\" voltageLevelId1=\"VL1\" bus1=\"" + bus(5) + "\" connectableBus1=\"" +
          bus(5) + "\" voltageLevelId2=\"VL2\" bus2=\"C\" connectableBus2=\"C\"/>"
          "<iidm:line id=\"LN0\" r=\"1\" x=\"10\" voltageLevelId1=\"VL2\" connectableBus1=\"C\" voltageLevelId2=\"VL1\" "
          "bus2=\"" + bus(0) + "\" connectableBus2=\"" + bus(0) + "\"/>");
  const xiidm_test::Read read = read_xml(doc);
  ASSERT_TRUE(read.ok()) << read.error();
  const auto id = [](std::string_view type, std::string_view local) {
    return core::new_component_id(type, std::string(local)).value();
  };
  // What one terminal should hold. `bus` is the connectable bus in every case; the terminal's
  // actual bus is expected to equal it only when `connected` is set.
  struct Side {
    std::string type, equipment, level, bus;
    std::uint8_t terminal;
    bool connected;
  };
  // Seventeen terminals in document order: twelve loads, `LC`, and two for each line, side 1
  // before side 2. Lines appear with the type `branch`.
  std::vector<Side> expected;
  for (int k = k_buses - 1; k >= 0; --k) expected.push_back({"load", "L" + std::to_string(k), "VL1", bus(k), 1, true});
  expected.push_back({"load", "LC", "VL2", "C", 1, true});
  expected.push_back({"branch", "LN1", "VL1", bus(5), 1, true});
  expected.push_back({"branch", "LN1", "VL2", "C", 2, true});
  // Side 1 of `LN0` states `connectableBus1` but no `bus1`, and that makes the terminal
  // disconnected.
  expected.push_back({"branch", "LN0", "VL2", "C", 1, false});
  expected.push_back({"branch", "LN0", "VL1", bus(0), 2, true});
  const DetailedConnectivity& detail = detail_of(read);
  ASSERT_EQ(detail.terminals.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Side& side = expected[i];
    const Terminal& terminal = detail.terminals[i];
    SCOPED_TRACE(side.equipment + " " + std::to_string(side.terminal));
    EXPECT_EQ(terminal.equipment, id(side.type, side.equipment));
    EXPECT_EQ(terminal.terminal, side.terminal);
    EXPECT_EQ(terminal.voltage_level, id("voltage_level", side.level));
    EXPECT_EQ(terminal.connected, side.connected);
    // A disconnected terminal has no bus, yet the line after this one still expects its
    // connectable bus, so the place where it could be connected is not lost.
    EXPECT_EQ(terminal.bus, side.connected ? OptionalComponentId(id("bus", side.bus)) : OptionalComponentId());
    EXPECT_EQ(terminal.connectable_bus, OptionalComponentId(id("bus", side.bus)));
  }
  // Pairs of bus and level, thirteen in all. Being sets, they compare which buses belong to which
  // level, not the order of the records or repeats among them.
  std::set<std::pair<std::string, std::string>> stated_buses = {{"C", "VL2"}};
  for (int k = 0; k < k_buses; ++k) stated_buses.insert({bus(k), "VL1"});
  std::set<std::pair<std::string, std::string>> detail_buses;
  for (const BusBreakerBus& record : detail.bus_breaker_buses) {
    EXPECT_EQ(record.component.component_type(), "bus");
    EXPECT_EQ(record.voltage_level.component_type(), "voltage_level");
    detail_buses.insert({std::string(record.component.local_id()), std::string(record.voltage_level.local_id())});
  }
  EXPECT_EQ(detail_buses, stated_buses);
  ASSERT_EQ(detail.voltage_levels.size(), 2u);
  EXPECT_EQ(detail.voltage_levels[0].component, id("voltage_level", "VL1"));
  EXPECT_EQ(detail.voltage_levels[1].component, id("voltage_level", "VL2"));
  // The second level must point to its own substation `S2`, not to the first one read.
  EXPECT_EQ(detail.voltage_levels[1].substation, OptionalComponentId(id("substation", "S2")));
}

// A node-breaker level's nodes, named out of order and more than once, list ascending and once each
// with the calculated bus of their group, whether they are numbered closely, below zero or far
// apart.
TEST(XiidmVoltageLevelBuses, NodesListAscendingOnceWithTheirGroupsBus) {
  // Nodes 3 and 5 joined by a closed switch, 7 and 9 by an internal connection; the open switch
  // between 3 and 9 joins nothing.
  const auto doc = [](const auto& n) {
    // Turns a base node number into the text of the number used in this round. The connections
    // stay the same in each round while the numbers move.
    const auto at = [&](int node) { return std::to_string(n(node)); };
    return "<iidm:network xmlns:iidm=\"" + xiidm_test::k_ns17 +
           "\" id=\"n\" caseDate=\"d\" sourceFormat=\"t\" minimumValidationLevel=\"EQUIPMENT\">"
           "<iidm:voltageLevel id=\"VN\" nominalV=\"100\" topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology>"
           "<iidm:busbarSection id=\"B7\" node=\"" + at(7) + "\"/>"
           "<iidm:switch id=\"W1\" kind=\"BREAKER\" open=\"true\" node1=\"" + at(9) + "\" node2=\"" + at(3) + "\"/>"
           "<iidm:switch id=\"W2\" kind=\"BREAKER\" node1=\"" + at(5) + "\" node2=\"" + at(3) + "\"/>"
           "<iidm:internalConnection node1=\"" + at(9) + "\" node2=\"" + at(7) + "\"/>"
           "<iidm:busbarSection id=\"B5\" node=\"" + at(5) + "\"/>"
           "</iidm:nodeBreakerTopology></iidm:voltageLevel></iidm:network>";
  };
  // The base nodes 3, 5, 7 and 9 as they are, shifted to -17 up to -11, spread from 300000 to
  // 900000, and counted down from the 32-bit maximum to 2147483644 and below. The last one also
  // turns their order round.
  const std::vector<std::function<std::int64_t(int)>> spreads = {
      [](int node) { return node; }, [](int node) { return node - 20; },
      [](int node) { return std::int64_t{node} * 100'000; }, [](int node) { return std::int64_t{2'147'483'647} - node; }};
  for (std::size_t k = 0; k < spreads.size(); ++k) {
    const auto& n = spreads[k];
    const xiidm_test::Read read = read_xml(doc(n));
    ASSERT_TRUE(read.ok()) << k << ": " << read.error();
    const DetailedConnectivity& detail = detail_of(read);
    std::vector<std::int64_t> expected = {n(3), n(5), n(7), n(9)};
    // Needed for the last spread, where node 3 gets the largest number and node 9 the smallest.
    std::sort(expected.begin(), expected.end());
    std::vector<std::int64_t> listed;
    std::map<std::int64_t, std::uint64_t> bus_of;
    for (const ConnectivityNode& node : detail.connectivity_nodes) {
      // Both values are dereferenced just below, so a node that lacks either ends the test and
      // reports the round it belongs to.
      ASSERT_TRUE(node.node_number.has_value() && node.calculated_bus.has_value()) << k;
      listed.push_back(*node.node_number);
      bus_of[*node.node_number] = *node.calculated_bus;
    }
    // Each of the four nodes is named twice in the document, so this also shows that repeats are
    // merged. It guards the lookups below as well, since `operator[]` would quietly give 0 for a
    // node that is not listed.
    EXPECT_EQ(listed, expected) << k;
    EXPECT_EQ(bus_of[n(3)], bus_of[n(5)]) << k;
    EXPECT_EQ(bus_of[n(7)], bus_of[n(9)]) << k;
    // Nodes 3 and 9 are linked only by the open switch, so their two groups must keep different
    // buses.
    EXPECT_NE(bus_of[n(3)], bus_of[n(7)]) << k;
  }
}

}  // namespace
}  // namespace kelvane::tx::xiidm_detail_tests
