// The injection, shunt and switch builders together on a CGMES 2.4.15 bus-branch set spread over
// its EQ, SSH, TP and SV documents: a conform load with a load response characteristic, a
// synchronous machine with a capability curve and a voltage control, a linear and a non-linear
// shunt, a static var compensator, an equivalent injection and a breaker between two buses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/consumers.h"
#include "tx/format/cgmes/read/machines.h"
#include "tx/format/cgmes/read/shunts_svc.h"
#include "tx/format/cgmes/read/switches.h"
#include "tx/format/cgmes/support/injection_fixture.h"

namespace kelvane::tx::cgmes_test {
namespace {

// `<cim:{class_name} rdf:about='#_{id}'>{properties}</cim:{class_name}>`: a later profile's
// description of an object the EQ document defines.
std::string about(std::string_view class_name, std::string_view id, std::string_view properties) {
  // The id is given without its underscore, and "#_" is added here so that it matches the
  // rdf:ID='_...' of the EQ document. A mistyped id would describe a different object instead of
  // completing the intended one.
  return core::str_cat("<cim:", class_name, " rdf:about='#_", id, "'>", properties, "</cim:", class_name, ">");
}

// A reference to an object written with the usual leading underscore.
std::string cgmes_ref(std::string_view property, std::string_view id) { return reference(property, core::str_cat("_", id)); }

// A 2.4.15 enumeration value.
std::string enumeration(std::string_view property, std::string_view value) {
  // The value must include its enumeration type, as in "UnitSymbol.W", since it is appended
  // directly after the "#" of the schema address.
  return core::str_cat("<cim:", property, " rdf:resource='http://iec.ch/TC57/2013/CIM-schema-cim16#", value, "'/>");
}

// Writes the terminal without a node, because in this set the TP document adds the node through an
// rdf:about description. Each terminal made here therefore needs a matching on_node entry below.
std::string eq_terminal(std::string_view id, std::string_view equipment, int sequence) {
  return core::str_cat("<cim:Terminal rdf:ID='_", id, "'>", cgmes_ref("Terminal.ConductingEquipment", equipment),
                       literal("ACDCTerminal.sequenceNumber", std::to_string(sequence)), "</cim:Terminal>");
}

// Nominal voltages of the two base voltages in the EQ text, repeated as numbers for the expected
// values. Change them together with the "380" and "110" literals there.
constexpr double k_high_kv = 380;
constexpr double k_low_kv = 110;

// Returns one text per profile, in the order EQ, SSH, TP, SV. The same object is spread over
// several of them: the breaker, for instance, gets its rating from EQ, its position from SSH and
// its nodes from TP, so the builders can only succeed on the merged set.
std::vector<std::string> profile_set() {
  // Curve points are written in the order 500, 0, 250 and the non-linear shunt points as 2, 1, so
  // a reader that kept document order would fail the checks below. The machine also has fixed
  // limits of -200 and 300, which differ from what the curve gives at its operating point.
  const std::string eq = core::str_cat(
      "<cim:BaseVoltage rdf:ID='_bv380'>", literal("BaseVoltage.nominalVoltage", "380"), "</cim:BaseVoltage>",
      "<cim:BaseVoltage rdf:ID='_bv110'>", literal("BaseVoltage.nominalVoltage", "110"), "</cim:BaseVoltage>",
      // The load and its characteristic: 60 % constant power and 40 % constant impedance for p,
      // constant current for q.
      "<cim:ConformLoad rdf:ID='_load'>", literal("IdentifiedObject.name", "LOAD"),
      cgmes_ref("EnergyConsumer.LoadResponse", "lrc"), "</cim:ConformLoad>", eq_terminal("load_t", "load", 1),
      "<cim:LoadResponseCharacteristic rdf:ID='_lrc'>", literal("LoadResponseCharacteristic.exponentModel", "false"),
      literal("LoadResponseCharacteristic.pConstantPower", "0.6"),
      literal("LoadResponseCharacteristic.pConstantCurrent", "0"),
      literal("LoadResponseCharacteristic.pConstantImpedance", "0.4"),
      literal("LoadResponseCharacteristic.qConstantPower", "0"),
      literal("LoadResponseCharacteristic.qConstantCurrent", "1"),
      literal("LoadResponseCharacteristic.qConstantImpedance", "0"), "</cim:LoadResponseCharacteristic>",
      // The machine, its unit, curve and voltage control of its own terminal.
      "<cim:SynchronousMachine rdf:ID='_gen'>", literal("IdentifiedObject.name", "GEN"),
      cgmes_ref("RotatingMachine.GeneratingUnit", "gu"), cgmes_ref("SynchronousMachine.InitialReactiveCapabilityCurve", "rcc"),
      cgmes_ref("RegulatingCondEq.RegulatingControl", "rc"), literal("RotatingMachine.ratedS", "600"),
      literal("SynchronousMachine.maxQ", "300"), literal("SynchronousMachine.minQ", "-200"),
      "</cim:SynchronousMachine>", eq_terminal("gen_t", "gen", 1),
      "<cim:ThermalGeneratingUnit rdf:ID='_gu'>", literal("GeneratingUnit.minOperatingP", "50"),
      literal("GeneratingUnit.maxOperatingP", "500"), "</cim:ThermalGeneratingUnit>",
      "<cim:ReactiveCapabilityCurve rdf:ID='_rcc'>", enumeration("Curve.curveStyle", "CurveStyle.straightLineYValues"),
      enumeration("Curve.xUnit", "UnitSymbol.W"), enumeration("Curve.y1Unit", "UnitSymbol.VAr"),
      enumeration("Curve.y2Unit", "UnitSymbol.VAr"), "</cim:ReactiveCapabilityCurve>",
      "<cim:CurveData rdf:ID='_cd3'>", cgmes_ref("CurveData.Curve", "rcc"), literal("CurveData.xvalue", "500"),
      literal("CurveData.y1value", "-150"), literal("CurveData.y2value", "200"), "</cim:CurveData>",
      "<cim:CurveData rdf:ID='_cd1'>", cgmes_ref("CurveData.Curve", "rcc"), literal("CurveData.xvalue", "0"),
      literal("CurveData.y1value", "-250"), literal("CurveData.y2value", "320"), "</cim:CurveData>",
      "<cim:CurveData rdf:ID='_cd2'>", cgmes_ref("CurveData.Curve", "rcc"), literal("CurveData.xvalue", "250"),
      literal("CurveData.y1value", "-220"), literal("CurveData.y2value", "300"), "</cim:CurveData>",
      "<cim:RegulatingControl rdf:ID='_rc'>", enumeration("RegulatingControl.mode", "RegulatingControlModeKind.voltage"),
      cgmes_ref("RegulatingControl.Terminal", "gen_t"), "</cim:RegulatingControl>",
      // The shunts on the 110 kV bus.
      "<cim:LinearShuntCompensator rdf:ID='_lsc'>", literal("LinearShuntCompensator.bPerSection", "0.0001"),
      literal("LinearShuntCompensator.gPerSection", "0.000001"), literal("ShuntCompensator.maximumSections", "4"),
      literal("ShuntCompensator.normalSections", "1"), "</cim:LinearShuntCompensator>", eq_terminal("lsc_t", "lsc", 1),
      "<cim:NonlinearShuntCompensator rdf:ID='_nsc'>", literal("ShuntCompensator.maximumSections", "2"),
      "</cim:NonlinearShuntCompensator>", eq_terminal("nsc_t", "nsc", 1),
      "<cim:NonlinearShuntCompensatorPoint rdf:ID='_nsp2'>",
      cgmes_ref("NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", "nsc"),
      literal("NonlinearShuntCompensatorPoint.sectionNumber", "2"), literal("NonlinearShuntCompensatorPoint.b", "0.0003"),
      "</cim:NonlinearShuntCompensatorPoint>", "<cim:NonlinearShuntCompensatorPoint rdf:ID='_nsp1'>",
      cgmes_ref("NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", "nsc"),
      literal("NonlinearShuntCompensatorPoint.sectionNumber", "1"), literal("NonlinearShuntCompensatorPoint.b", "0.0002"),
      literal("NonlinearShuntCompensatorPoint.g", "0.00001"), "</cim:NonlinearShuntCompensatorPoint>",
      // The compensator, the injection and the breaker.
      "<cim:StaticVarCompensator rdf:ID='_svc'>", literal("StaticVarCompensator.inductiveRating", "-500"),
      literal("StaticVarCompensator.capacitiveRating", "250"), literal("StaticVarCompensator.voltageSetPoint", "112"),
      enumeration("StaticVarCompensator.sVCControlMode", "SVCControlMode.voltage"), "</cim:StaticVarCompensator>",
      eq_terminal("svc_t", "svc", 1),
      "<cim:EquivalentInjection rdf:ID='_ei'>", literal("IdentifiedObject.name", "BOUNDARY"), "</cim:EquivalentInjection>",
      eq_terminal("ei_t", "ei", 1),
      "<cim:Breaker rdf:ID='_br'>", literal("Switch.normalOpen", "false"), literal("Switch.ratedCurrent", "2000"),
      "</cim:Breaker>", eq_terminal("br_t1", "br", 1), eq_terminal("br_t2", "br", 2));
  // Operating values. The machine's p and q are negative because CGMES counts flow into the
  // equipment as positive, so -400 means 400 MW generated. Sections is 3 here against a
  // normalSections of 1 in EQ, which shows which of the two is used. The non-linear shunt gets no
  // section count in this document.
  const std::string ssh = core::str_cat(
      about("ConformLoad", "load", core::str_cat(literal("EnergyConsumer.p", "120"), literal("EnergyConsumer.q", "30"))),
      about("SynchronousMachine", "gen",
            core::str_cat(literal("RotatingMachine.p", "-400"), literal("RotatingMachine.q", "-80"),
                          literal("RegulatingCondEq.controlEnabled", "true"))),
      about("RegulatingControl", "rc",
            core::str_cat(literal("RegulatingControl.enabled", "true"), literal("RegulatingControl.targetValue", "399"),
                          enumeration("RegulatingControl.targetValueUnitMultiplier", "UnitMultiplier.k"))),
      about("LinearShuntCompensator", "lsc", literal("ShuntCompensator.sections", "3")),
      about("StaticVarCompensator", "svc", literal("RegulatingCondEq.controlEnabled", "true")),
      about("EquivalentInjection", "ei",
            core::str_cat(literal("EquivalentInjection.p", "-75"), literal("EquivalentInjection.q", "12.5"),
                          literal("EquivalentInjection.regulationStatus", "false"))),
      about("Breaker", "br", literal("Switch.open", "false")));
  // Adds the node to a terminal that the EQ document already defines, so both ids must exist there
  // or in the node list below.
  auto on_node = [](std::string_view terminal_id, std::string_view node) {
    return about("Terminal", terminal_id, cgmes_ref("Terminal.TopologicalNode", node));
  };
  // The nodes become buses 1, 2 and 3 in this order. The breaker joins n1 and n2, which share a
  // base voltage, while both shunts and the compensator sit on the 110 kV node n3.
  const std::string tp = core::str_cat(
      "<cim:TopologicalNode rdf:ID='_n1'>", cgmes_ref("TopologicalNode.BaseVoltage", "bv380"), "</cim:TopologicalNode>",
      "<cim:TopologicalNode rdf:ID='_n2'>", cgmes_ref("TopologicalNode.BaseVoltage", "bv380"), "</cim:TopologicalNode>",
      "<cim:TopologicalNode rdf:ID='_n3'>", cgmes_ref("TopologicalNode.BaseVoltage", "bv110"), "</cim:TopologicalNode>",
      on_node("load_t", "n2"), on_node("gen_t", "n1"), on_node("lsc_t", "n3"), on_node("nsc_t", "n3"),
      on_node("svc_t", "n3"), on_node("ei_t", "n2"), on_node("br_t1", "n1"), on_node("br_t2", "n2"));
  // The only source for two results: the section count of the non-linear shunt, which has neither
  // sections nor normalSections elsewhere, and the flow of the compensator, read through its
  // terminal svc_t.
  const std::string sv = core::str_cat(
      "<cim:SvShuntCompensatorSections rdf:ID='_svs'>", cgmes_ref("SvShuntCompensatorSections.ShuntCompensator", "nsc"),
      literal("SvShuntCompensatorSections.sections", "1"), "</cim:SvShuntCompensatorSections>",
      "<cim:SvPowerFlow rdf:ID='_svf'>", cgmes_ref("SvPowerFlow.Terminal", "svc_t"), literal("SvPowerFlow.p", "0"),
      literal("SvPowerFlow.q", "-35.5"), "</cim:SvPowerFlow>");
  return {rdf_document(eq, true), rdf_document(ssh, true), rdf_document(tp, true), rdf_document(sv, true)};
}

TEST(CgmesInjections, BusBranchSetOfRelease2415) {
  auto fixture = assembly_fixture(profile_set());
  // The bus numbers expected from here on rest on this count, so the test stops if the topology
  // was not read as three buses.
  ASSERT_EQ(fixture->buses.size(), 3u);
  // All builders share this one context, and their messages gather in the fixture, where the last
  // check compares them as a whole.
  const CgmesReaderContext context = fixture->context();

  const CaseResult<std::vector<Load>> loads = map_energy_consumers(context);
  ASSERT_TRUE(loads.ok()) << failure_text(loads);
  ASSERT_EQ(loads.value().size(), 1u);
  const Load& load = loads.value()[0];
  EXPECT_EQ(load.bus, 2u);
  EXPECT_EQ(load.p, 120);
  EXPECT_EQ(load.q, 30);
  ASSERT_TRUE(load.voltage_model.has_value());
  // get_if gives a null pointer when the variant holds another load model, so the assertion below
  // must come before the first dereference.
  const auto* zip = std::get_if<ZipLoadModel>(&*load.voltage_model);
  ASSERT_NE(zip, nullptr);
  // The shares are turned into power: 0.6 of 120 MW is 72 constant power and 0.4 is 48 constant
  // impedance. For q the full 30 Mvar falls to constant current.
  EXPECT_DOUBLE_EQ(zip->p_constant_power, 0.6 * 120);
  EXPECT_DOUBLE_EQ(zip->p_constant_impedance, 0.4 * 120);
  EXPECT_EQ(zip->p_constant_current, 0);
  EXPECT_EQ(zip->q_constant_current, 30);

  const CaseResult<MachineMapping> machines = map_generating_machines(context);
  ASSERT_TRUE(machines.ok()) << failure_text(machines);
  ASSERT_EQ(machines.value().generators.size(), 1u);
  const Generator& generator = machines.value().generators[0];
  EXPECT_EQ(generator.bus, 1u);
  EXPECT_EQ(generator.energy_source, EnergySource::thermal);
  // The sign turns round from the SSH values: -400 and -80 become 400 and 80.
  EXPECT_EQ(generator.pg, 400);
  EXPECT_EQ(generator.qg, 80);
  EXPECT_EQ(generator.pmin, 50);
  EXPECT_EQ(generator.pmax, 500);
  // Between the points at 250 and 500 MW.
  const double share = (400.0 - 250.0) / (500.0 - 250.0);
  // The limits come from the curve at 400 MW, not from minQ and maxQ. The share is 150 / 250 =
  // 0.6, so qmin is -220 + 0.6 * 70 = -178 and qmax is 300 - 0.6 * 100 = 240.
  EXPECT_DOUBLE_EQ(generator.qmin, -220 + share * (-150 - -220));
  EXPECT_DOUBLE_EQ(generator.qmax, 300 + share * (200 - 300));
  EXPECT_EQ(generator.mbase, 600);
  EXPECT_TRUE(generator.voltage_regulation_on);
  // The target of 399 has the multiplier k, so it is in kV, and the set point is per unit of the
  // 380 kV base: 399 / 380 = 1.05.
  EXPECT_DOUBLE_EQ(generator.vg, 399 / k_high_kv);
  // The control names gen_t, the machine's own terminal, so the reference points back to the
  // generator itself at terminal 1 and no separate regulated bus is set.
  EXPECT_EQ(generator.regulating_terminal, (TerminalReference{cgmes_component_id("generator", "gen").value(), 1}));
  EXPECT_EQ(generator.regulated_bus, std::nullopt);
  ASSERT_EQ(machines.value().reactive_limits.size(), 1u);
  const auto& curve = std::get<ReactiveCapabilityCurve>(machines.value().reactive_limits[0].limits);
  ASSERT_EQ(curve.points.size(), 3u);
  // The first point is the one at 0 MW although the document lists the one at 500 MW first: points
  // are ordered by xvalue.
  EXPECT_EQ(curve.points[0], (ReactiveCapabilityCurvePoint{0, -250, 320, {}}));
  // No object in the set names a reference bus; the expected one is the bus of its only machine.
  EXPECT_EQ(machines.value().reference_bus, 1u);

  const CaseResult<std::vector<Shunt>> shunts = map_shunt_compensators(context);
  ASSERT_TRUE(shunts.ok()) << failure_text(shunts);
  ASSERT_EQ(shunts.value().size(), 2u);
  // Siemens times kV squared gives Mvar (or MW) at nominal voltage; for the 110 kV bus the factor
  // is 12100.
  const double kv_squared = k_low_kv * k_low_kv;
  const Shunt& linear = shunts.value()[0];
  EXPECT_EQ(linear.uid, "lsc");
  EXPECT_EQ(linear.bus, 3u);
  // Three sections in service: 3 * 0.0001 * 12100 = 3.63 Mvar. With normalSections it would be
  // 1.21.
  EXPECT_DOUBLE_EQ(linear.b, 3 * 0.0001 * kv_squared);
  EXPECT_DOUBLE_EQ(linear.g, 3 * 0.000001 * kv_squared);
  EXPECT_EQ(linear.section_count, 3u);
  ASSERT_TRUE(linear.control.has_value());
  // The shunt has no regulating control in this set, so its sections are expected to stay fixed.
  // The block still offers all 4 steps of maximumSections, not just the 3 in service.
  EXPECT_EQ(linear.control->mode, SwitchedShuntMode::locked);
  ASSERT_EQ(linear.control->blocks.size(), 1u);
  EXPECT_EQ(linear.control->blocks[0].steps, 4u);
  const Shunt& nonlinear = shunts.value()[1];
  EXPECT_EQ(nonlinear.uid, "nsc");
  // With one section in service the values are those of the point with sectionNumber 1: 0.0002 *
  // 12100 = 2.42 for b and 0.00001 * 12100 = 0.121 for g.
  EXPECT_DOUBLE_EQ(nonlinear.b, 0.0002 * kv_squared);
  EXPECT_DOUBLE_EQ(nonlinear.g, 0.00001 * kv_squared);
  EXPECT_EQ(nonlinear.section_count, 1u);
  ASSERT_TRUE(nonlinear.control.has_value());
  // One block for each point, ordered by sectionNumber although point 2 is written first. The size
  // is asserted because index 1 is read next.
  ASSERT_EQ(nonlinear.control->blocks.size(), 2u);
  // The second block holds the b of its own point, 3.63, neither added to the 2.42 of the first
  // nor reduced by it.
  EXPECT_DOUBLE_EQ(nonlinear.control->blocks[1].b, 0.0003 * kv_squared);

  const CaseResult<std::vector<StaticVarCompensator>> compensators = map_static_var_compensators(context);
  ASSERT_TRUE(compensators.ok()) << failure_text(compensators);
  ASSERT_EQ(compensators.value().size(), 1u);
  const StaticVarCompensator& svc = compensators.value()[0];
  EXPECT_EQ(svc.bus, 3u);
  // The ratings are reactances in ohms, so the limits are their reciprocals: 1 / -500 = -0.002 S
  // and 1 / 250 = 0.004 S. Unlike the shunts, these stay in siemens and are not scaled by the
  // voltage.
  EXPECT_DOUBLE_EQ(svc.b_min_siemens, 1 / -500.0);
  EXPECT_DOUBLE_EQ(svc.b_max_siemens, 1 / 250.0);
  EXPECT_EQ(svc.voltage_setpoint_kv, 112);
  EXPECT_EQ(svc.regulation_mode, SvcRegulationMode::voltage);
  EXPECT_TRUE(svc.regulating);
  // Taken from the SvPowerFlow on svc_t with its sign unchanged, in contrast to the machine.
  EXPECT_EQ(svc.p, 0);
  EXPECT_EQ(svc.q, -35.5);

  const CaseResult<std::vector<Switch>> switches = map_switches(context);
  ASSERT_TRUE(switches.ok()) << failure_text(switches);
  ASSERT_EQ(switches.value().size(), 1u);
  EXPECT_EQ(switches.value()[0].from, 1u);
  EXPECT_EQ(switches.value()[0].to, 2u);
  // Closed is the inverse of Switch.open, which SSH gives as false.
  EXPECT_TRUE(switches.value()[0].closed);
  EXPECT_EQ(switches.value()[0].current_rating, 2000);

  // Copies, since the builder below extends the lists it is handed and the results above are
  // const. Starting from the filled lists also shows that existing entries are kept.
  std::vector<Load> all_loads = loads.value();
  std::vector<Generator> generators = machines.value().generators;
  ASSERT_TRUE(map_equivalent_injections(context, all_loads, generators).ok());
  // Regulation is off for this injection, so it is appended as a load, behind the conform load,
  // and the generator list keeps its size. Its p stays -75, because a load counts consumption as
  // positive just as CGMES does, and a negative value is an infeed.
  ASSERT_EQ(all_loads.size(), 2u);
  EXPECT_EQ(all_loads[1].uid, "ei");
  EXPECT_EQ(all_loads[1].bus, 2u);
  EXPECT_EQ(all_loads[1].p, -75);
  EXPECT_EQ(all_loads[1].q, 12.5);
  EXPECT_EQ(generators.size(), 1u);

  // Must come after the last builder call. Comparing the complete list means that none of the
  // other builders may have reported anything for this set.
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{
                "1 EquivalentInjection(s) at boundary nodes mapped to loads/generators (p/q at the tie point)"}));
}

}  // namespace
}  // namespace kelvane::tx::cgmes_test
