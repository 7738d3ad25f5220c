// Synchronous machines and external network injections of a CGMES set as generators: signs,
// units, limits, participation, capability curves and the reference-bus candidate.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tx/format/cgmes/read/capability_curves.h"
#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/machines.h"
#include "tx/format/cgmes/support/injection_fixture.h"

namespace kelvane::tx::cgmes_test {
namespace {

// The record every machine starts from: no regulation, no rating.
Generator expected_generator(std::uint64_t bus, double pg, double qg, std::string uid) {
  // Fields left out here keep the defaults of Generator. The tests compare complete records, so a
  // limit, energy source or participation entry that the mapping fills in without input makes them
  // fail.
  Generator generator;
  generator.bus = bus;
  generator.pg = pg;
  generator.qg = qg;
  generator.mbase = 0;
  generator.voltage_regulation_on = false;
  generator.uid = std::move(uid);
  return generator;
}

// A SynchronousMachine with a terminal on `node` (none when empty).
std::string machine(std::string_view id, std::string_view node, std::string_view properties) {
  // The terminal gets the id `t_` plus the machine's id, so that controls can name it, and it has
  // no sequence number. With an empty node the Terminal object is left out altogether, which gives
  // equipment without a bus.
  return core::str_cat(object("SynchronousMachine", id, properties),
                       node.empty() ? std::string() : terminal(core::str_cat("t_", id), id, node));
}

std::string injection(std::string_view id, std::string_view node, std::string_view properties) {
  return core::str_cat(object("ExternalNetworkInjection", id, properties),
                       node.empty() ? std::string() : terminal(core::str_cat("t_", id), id, node));
}

// The values follow the load sign convention of CGMES, where power flowing into the machine is
// positive. A machine that should come out with pg 100 and qg 20 is therefore given p -100 and q
// -20.
std::string machine_power(std::string_view p, std::string_view q) {
  return core::str_cat(literal("RotatingMachine.p", p), literal("RotatingMachine.q", q));
}

// One CurveData entry: x is the active power, y1 the lower and y2 the upper reactive limit. The
// numbers are expected back unscaled as MW and Mvar, so an x of 50 becomes an active_power_mw of
// 50.
struct CurvePoint {
  double x;
  double y1;
  double y2;
};

// A ReactiveCapabilityCurve `id` with its CurveData points (in the order given).
std::string capability_curve(std::string_view id, std::string_view properties, const std::vector<CurvePoint>& points) {
  std::string text = object("ReactiveCapabilityCurve", id, properties);
  std::size_t number = 0;
  for (const CurvePoint& point : points) {
    // A point refers to its curve through CurveData.Curve; the curve object itself lists no
    // points. The counter is raised before use, so curve `rcc` gets the points `rcc_p1`, `rcc_p2`
    // and so on.
    text += object("CurveData", core::str_cat(id, "_p", ++number),
                   core::str_cat(reference("CurveData.Curve", id), literal("CurveData.xvalue", cgmes_number_text(point.x)),
                                 literal("CurveData.y1value", cgmes_number_text(point.y1)),
                                 literal("CurveData.y2value", cgmes_number_text(point.y2))));
  }
  return text;
}

constexpr std::string_view k_curve_header =
    "<cim:Curve.curveStyle rdf:resource='#CurveStyle.straightLineYValues'/>"
    "<cim:Curve.xUnit rdf:resource='#UnitSymbol.W'/><cim:Curve.y1Unit rdf:resource='#UnitSymbol.VAr'/>"
    "<cim:Curve.y2Unit rdf:resource='#UnitSymbol.VAr'/>";

TEST(CgmesMachines, MachinesAndInjectionsBecomeGenerators) {
  // The generating units stand after the machines that refer to them, so the lookup must not
  // depend on the order of objects. The blanks around 0.25 in normalPF must be tolerated, and the
  // dangling reference to `missing` must not fail the read.
  const std::string body = core::str_cat(
      machine("g1", "n1",
              core::str_cat(machine_power("-100", "-20"), literal("SynchronousMachine.maxQ", "60"),
                            literal("SynchronousMachine.minQ", "-60"), literal("RotatingMachine.ratedS", "200"),
                            reference("RotatingMachine.GeneratingUnit", "u1"))),
      object("WindGeneratingUnit", "u1",
             core::str_cat(literal("GeneratingUnit.minOperatingP", "10"),
                           literal("GeneratingUnit.maxOperatingP", "150"))),
      machine("g2", "n2",
              core::str_cat(machine_power("-5", "0"), reference("RotatingMachine.GeneratingUnit", "u2"),
                            literal("Equipment.inService", "false"))),
      object("GeneratingUnit", "u2", literal("GeneratingUnit.normalPF", " 0.25 ")),
      machine("g3", "n3", reference("RotatingMachine.GeneratingUnit", "missing")),
      machine("g4", "", literal("IdentifiedObject.name", "G4")),
      injection("x1", "", machine_power("1", "1")),
      injection("x2", "n3",
                core::str_cat(literal("ExternalNetworkInjection.p", "30"), literal("ExternalNetworkInjection.q", "-5"),
                              literal("ExternalNetworkInjection.maxP", "100"),
                              literal("ExternalNetworkInjection.minP", "-90"),
                              literal("ExternalNetworkInjection.maxQ", "50"),
                              literal("ExternalNetworkInjection.minQ", "-40"))));
  auto fixture = three_bus_fixture(body);
  const CaseResult<MachineMapping> mapping = map_generating_machines(fixture->context());
  ASSERT_TRUE(mapping.ok()) << failure_text(mapping);

  // Output is negated on the way in: p -100 and q -20 become pg 100 and qg 20. The reactive limits
  // keep their signs. The active limits 10 and 150 come from unit u1, whose class also decides the
  // energy source, and ratedS 200 becomes mbase.
  Generator g1 = expected_generator(1, 100, 20, "g1");
  g1.energy_source = EnergySource::wind;
  g1.pmin = 10;
  g1.pmax = 150;
  g1.qmin = -60;
  g1.qmax = 60;
  g1.mbase = 200;
  Generator g2 = expected_generator(2, 5, 0, "g2");
  g2.in_service = false;
  // A normalPF on the unit is what creates the participation entry; g1, whose unit states none, is
  // expected without one.
  ActivePowerControl participation;
  participation.participate = true;
  participation.participation_factor = 0.25;
  g2.active_power_control = participation;
  const Generator g3 = expected_generator(3, 0, 0, "g3");
  // p 30 and q -5 turn into pg -30 and qg 5, while the limits keep sign and role: maxP 100 stays
  // pmax 100 and minP -90 stays pmin -90.
  Generator x2 = expected_generator(3, -30, 5, "x2");
  x2.pmax = 100;
  x2.pmin = -90;
  x2.qmax = 50;
  x2.qmin = -40;
  EXPECT_EQ(mapping.value().generators, (std::vector<Generator>{g1, g2, g3, x2}));
  // maxQ and minQ go into the generator record itself; an entry here needs a machine that refers
  // to a capability curve.
  EXPECT_TRUE(mapping.value().reactive_limits.empty());
  // No priority: the injection's bus before the largest rating's.
  EXPECT_EQ(mapping.value().reference_bus, 3u);
  // The list is compared in order. x1 has no terminal either and is dropped like g4, but it leaves
  // no message.
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{
                "RotatingMachine `g3` has neither SSH p/q assignments nor a complete SvPowerFlow terminal result; p "
                "and q were defaulted to zero",
                "SynchronousMachine G4: no terminal on a topological node; skipped",
                "ExternalNetworkInjection `x2` is represented as a balanced generator; fresh CGMES output emits a "
                "SynchronousMachine because the generator table does not retain the external-network voltage "
                "characteristic fields"}));
}

// An injection takes the same route through RegulatingCondEq.RegulatingControl as a machine. It
// does not state controlEnabled, and that does not keep it from regulating as long as the control
// itself is enabled.
TEST(CgmesMachines, InjectionsRegulateLikeMachines) {
  auto fixture = three_bus_fixture(core::str_cat(
      injection("x", "n3", reference("RegulatingCondEq.RegulatingControl", "rc")),
      object("RegulatingControl", "rc",
             core::str_cat(reference("RegulatingControl.mode", "RegulatingControlModeKind.voltage"),
                           literal("RegulatingControl.enabled", "true"), literal("RegulatingControl.targetValue", "115.5"),
                           reference("RegulatingControl.Terminal", "t_x")))));
  const CaseResult<MachineMapping> mapping = map_generating_machines(fixture->context());
  ASSERT_TRUE(mapping.ok()) << failure_text(mapping);
  const Generator& generator = mapping.value().generators.at(0);
  EXPECT_TRUE(generator.voltage_regulation_on);
  // Without a unit multiplier 115.5 is read as kV; bus 3 has a base of 110 kV, which gives 1.05
  // per unit.
  EXPECT_DOUBLE_EQ(generator.vg, 115.5 / 110);
  EXPECT_EQ(generator.regulating_terminal, (TerminalReference{cgmes_component_id("generator", "x").value(), 1}));
  EXPECT_EQ(generator.regulated_bus, std::nullopt);
}

// The candidate is searched in tiers: the machine with the smallest positive referencePriority,
// then an injection's bus, then the machine with the largest ratedS. With neither machines nor
// injections there is no candidate. On a tie the machine that comes first in the document wins.
TEST(CgmesMachines, ReferenceBusCandidate) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::uint64_t> bus;
  };
  auto priority = [](std::string_view value) { return literal("SynchronousMachine.referencePriority", value); };
  auto rating = [](std::string_view value) { return literal("RotatingMachine.ratedS", value); };
  // The buses are chosen so that a wrong tier or tie rule shows in the number. Priorities 2 on bus
  // 1 and 1 on bus 2 give bus 2; ratings 100, 300 and 300 on buses 1, 2 and 3 also give bus 2,
  // since a later equal rating does not replace the earlier one. Priority 0 counts as not set,
  // while a fraction such as 0.5 is valid.
  const Case cases[] = {
      {"smallest positive priority", core::str_cat(machine("a", "n1", priority("2")), machine("b", "n2", priority("1"))),
       2},
      {"first of equal priorities", core::str_cat(machine("a", "n3", priority("1")), machine("b", "n2", priority("1"))),
       3},
      {"priority before injection",
       core::str_cat(injection("x", "n1", ""), machine("a", "n2", priority("0.5"))), 2},
      {"zero and absent priorities yield to the injection",
       core::str_cat(machine("a", "n1", priority("0")), machine("b", "n2", ""), injection("x", "n3", "")), 3},
      {"largest rating, first on a tie",
       core::str_cat(machine("a", "n1", rating("100")), machine("b", "n2", rating("300")),
                     machine("c", "n3", rating("300"))),
       2},
      {"a machine without rating counts zero", machine("a", "n2", ""), 2},
      {"nothing", "", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto fixture = three_bus_fixture(test.body);
    const CaseResult<MachineMapping> mapping = map_generating_machines(fixture->context());
    ASSERT_TRUE(mapping.ok()) << failure_text(mapping);
    EXPECT_EQ(mapping.value().reference_bus, test.bus);
  }
}

TEST(CgmesMachines, InvalidParticipationFactorsFail) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // `-0` parses to negative zero, which is not less than zero and compares equal to 0, so it
  // passes. A factor of zero still creates the active power control.
  const Case cases[] = {{"-1", false}, {"-0", true}, {"0", true}, {"1e-3", true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    auto fixture = three_bus_fixture(core::str_cat(
        machine("g", "n1", reference("RotatingMachine.GeneratingUnit", "u")),
        object("ThermalGeneratingUnit", "u",
               core::str_cat(literal("IdentifiedObject.name", "U1"), literal("GeneratingUnit.normalPF", test.text)))));
    const CaseResult<MachineMapping> mapping = map_generating_machines(fixture->context());
    if (test.accepted) {
      ASSERT_TRUE(mapping.ok()) << failure_text(mapping);
      EXPECT_EQ(mapping.value().generators.at(0).energy_source, EnergySource::thermal);
      EXPECT_EQ(mapping.value().generators.at(0).active_power_control->participation_factor, std::stod(test.text));
    } else {
      EXPECT_EQ(failure_text(mapping),
                core::str_cat("CGMES read error: GeneratingUnit U1 has invalid normalPF `", test.text,
                              "`; expected a finite nonnegative distributed slack participation factor"));
    }
  }
}

// The reactive limits of a curve at p, by linear interpolation between the bracketing points
// (sorted by x), clamped to the end points, the mean of both when the maximum falls below the minimum.
std::pair<double, double> interpolated_limits(std::vector<CurvePoint> points, double p) {
  // The vector is a copy, so sorting leaves the caller's points in the order in which they go into
  // the CGMES text. It must hold at least one point, because front() and back() are used right
  // after.
  std::sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
  // These two returns also bound the search below: past them p lies strictly between the first and
  // the last x, so the loop stops inside the vector. For points at 0 and 100, p -10 gives -50 and
  // 50, and p 150 gives -30 and 30.
  if (p <= points.front().x) return {points.front().y1, points.front().y2};
  if (p >= points.back().x) return {points.back().y1, points.back().y2};
  std::size_t upper = 1;
  while (points[upper].x < p) ++upper;
  // Here a.x < p <= b.x holds, so the divisor b.x - a.x is positive even if two points share an x.
  const CurvePoint& a = points[upper - 1];
  const CurvePoint& b = points[upper];
  // For p 25 between 0 and 100 the share is 0.25, so low is -50 + 0.25 * 20 = -45 and high is 50 -
  // 0.25 * 20 = 45.
  const double share = (p - a.x) / (b.x - a.x);
  const double low = a.y1 + share * (b.y1 - a.y1);
  const double high = a.y2 + share * (b.y2 - a.y2);
  // On the crossing curve at p 50, low is -10 + 0.5 * 40 = 10 and high is 10 - 0.5 * 40 = -10, so
  // both limits become 0.
  if (high < low) return {(low + high) / 2, (low + high) / 2};
  return {low, high};
}

// The curve overrides the machine's own maxQ of 999, inside and outside the range of its points.
// The mapping also keeps the curve itself in reactive_limits, under the generator's component id
// and sorted by active power.
TEST(CgmesMachines, CapabilityCurvesSetTheLimitsAtTheOutput) {
  const std::vector<CurvePoint> points = {{100, -30, 30}, {0, -50, 50}};
  const std::vector<CurvePoint> crossing = {{0, -10, 10}, {100, 30, -30}};
  struct Case {
    double pg;
    std::vector<CurvePoint> points;
  };
  const Case cases[] = {{50, points}, {150, points}, {-10, points}, {25, points}, {50, crossing}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.pg);
    auto fixture = three_bus_fixture(core::str_cat(
        machine("g", "n1",
                core::str_cat(machine_power(cgmes_number_text(-test.pg), "0"),
                              literal("SynchronousMachine.maxQ", "999"),
                              reference("SynchronousMachine.InitialReactiveCapabilityCurve", "rcc"))),
        capability_curve("rcc", k_curve_header, test.points)));
    const CaseResult<MachineMapping> mapping = map_generating_machines(fixture->context());
    ASSERT_TRUE(mapping.ok()) << failure_text(mapping);
    const Generator& generator = mapping.value().generators.at(0);
    const auto [low, high] = interpolated_limits(test.points, test.pg);
    EXPECT_DOUBLE_EQ(generator.qmin, low);
    EXPECT_DOUBLE_EQ(generator.qmax, high);
    ASSERT_EQ(mapping.value().reactive_limits.size(), 1u);
    const EquipmentReactiveLimits& limits = mapping.value().reactive_limits.front();
    EXPECT_EQ(limits.equipment, cgmes_component_id("generator", "g").value());
    const auto* curve = std::get_if<ReactiveCapabilityCurve>(&limits.limits);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->points.size(), test.points.size());
    EXPECT_LT(curve->points.front().active_power_mw, curve->points.back().active_power_mw);
  }
}

TEST(CgmesMachines, UnusableCurves) {
  // A declined curve keeps the machine's own limits; a curve with one point fails the read.
  auto declined = three_bus_fixture(core::str_cat(
      machine("g", "n1",
              core::str_cat(machine_power("-10", "0"), literal("SynchronousMachine.maxQ", "40"),
                            literal("SynchronousMachine.minQ", "-20"),
                            reference("SynchronousMachine.InitialReactiveCapabilityCurve", "rcc"))),
      capability_curve("rcc", "", {{0, -1, 1}, {100, -2, 2}})));
  const CaseResult<MachineMapping> kept = map_generating_machines(declined->context());
  ASSERT_TRUE(kept.ok());
  // At pg 10 the curve would have given -1.1 and 1.1, so -20 and 40 show that it was not applied.
  EXPECT_EQ(kept.value().generators.at(0).qmin, -20);
  EXPECT_EQ(kept.value().generators.at(0).qmax, 40);
  EXPECT_TRUE(kept.value().reactive_limits.empty());
  EXPECT_EQ(declined->messages(),
            (std::vector<std::string>{"ReactiveCapabilityCurve rcc: required Curve.curveStyle is absent and reactive "
                                      "limits were not assigned"}));

  // `partial` refers to the same curve but lacks its y2value, so it does not count as a point.
  // Were it counted, the curve would have two points and the expected error would not arise.
  auto single = three_bus_fixture(core::str_cat(
      machine("g", "n1",
              core::str_cat(literal("IdentifiedObject.name", "G1"), machine_power("-10", "0"),
                            reference("SynchronousMachine.InitialReactiveCapabilityCurve", "rcc"))),
      capability_curve("rcc", k_curve_header, {{0, -1, 1}}),
      object("CurveData", "partial",
             core::str_cat(reference("CurveData.Curve", "rcc"), literal("CurveData.xvalue", "5"),
                           literal("CurveData.y1value", "-1")))));
  // Too few points is an error of the read and not a finding. The minimum of two belongs to the
  // machine mapping: read_capability_curve itself returns a curve with one point, as
  // OnePointIsStillACurve shows.
  EXPECT_EQ(failure_text(map_generating_machines(single->context())),
            "CGMES read error: SynchronousMachine G1 reactiveCapabilityCurve has fewer than two points");
}

TEST(CgmesCapabilityCurves, PointsComeInAscendingActivePower) {
  auto fixture = three_bus_fixture(core::str_cat(
      capability_curve("c", core::str_cat("<cim:Curve.curveStyle rdf:resource='#CurveStyle.constantYValue'/>",
                                          "<cim:Curve.xUnit rdf:resource='#UnitSymbol.W'/>",
                                          "<cim:Curve.y1Unit rdf:resource='#UnitSymbol.VAr'/>",
                                          "<cim:Curve.y2Unit rdf:resource='#UnitSymbol.VAr'/>"),
                       {{100, -30, 30}, {0, -50, 50}, {50, -40, 45}}),
      object("CurveData", "no_y2",
             core::str_cat(reference("CurveData.Curve", "c"), literal("CurveData.xvalue", "75"),
                           literal("CurveData.y1value", "-1")))));
  CgmesFindings& findings = fixture->findings;
  // The result has two layers: ok() is false on a read error, while an ok result without a value
  // means that the curve was declined. The point without y2value is dropped with neither an error
  // nor a finding.
  const auto curve = read_capability_curve(fixture->store, "c", "ReactiveCapabilityCurve", findings);
  ASSERT_TRUE(curve.ok());
  ASSERT_TRUE(curve.value().has_value());
  EXPECT_EQ(curve.value()->curve_style, CurveStyle::constant_y_value);
  std::vector<double> powers;
  for (const ReactiveCapabilityCurvePoint& point : curve.value()->points) powers.push_back(point.active_power_mw);
  EXPECT_EQ(powers, (std::vector<double>{0, 50, 100}));
  EXPECT_EQ(curve.value()->points[1], (ReactiveCapabilityCurvePoint{50, -40, 45, {}}));
  EXPECT_TRUE(findings.entries.empty());
}

// The checks run in a fixed order, style, xUnit, y1Unit, y2Unit, and the first that fails ends
// them with a single finding. A case may therefore lack later units as well: with xUnit MW the two
// missing y units are not mentioned.
TEST(CgmesCapabilityCurves, CurvesOutsideTheModelAreDeclined) {
  const std::string style = "<cim:Curve.curveStyle rdf:resource='#CurveStyle.straightLineYValues'/>";
  auto unit = [](std::string_view property, std::string_view symbol) {
    return reference(property, core::str_cat("UnitSymbol.", symbol));
  };
  struct Case {
    std::string properties;
    std::string message;
  };
  // The style has to be an enumeration reference; the same word as a literal counts as absent. An
  // unknown style is reported by its last part, `formula`, an unsupported unit with its prefix,
  // `UnitSymbol.MW`.
  const Case cases[] = {
      {core::str_cat(unit("Curve.xUnit", "W"), literal("Curve.curveStyle", "straightLineYValues")),
       "VsCapabilityCurve vc: required Curve.curveStyle is absent and reactive limits were not assigned"},
      {reference("Curve.curveStyle", "CurveStyle.formula"),
       "VsCapabilityCurve vc: Curve.curveStyle `formula` is unknown and reactive limits were not assigned"},
      {core::str_cat(style, unit("Curve.xUnit", "MW")),
       "VsCapabilityCurve vc: Curve.xUnit `UnitSymbol.MW` is unsupported; expected `UnitSymbol.W`, so reactive limits "
       "were not assigned"},
      {core::str_cat(style, unit("Curve.xUnit", "W")),
       "VsCapabilityCurve vc: Curve.y1Unit is absent; expected `UnitSymbol.VAr`, so reactive limits were not assigned"},
      {core::str_cat(style, unit("Curve.xUnit", "W"), unit("Curve.y1Unit", "VAr"), unit("Curve.y2Unit", "W")),
       "VsCapabilityCurve vc: Curve.y2Unit `UnitSymbol.W` is unsupported; expected `UnitSymbol.VAr`, so reactive "
       "limits were not assigned"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    auto fixture = three_bus_fixture(object("VsCapabilityCurve", "vc", test.properties));
    const auto curve = read_capability_curve(fixture->store, "vc", "VsCapabilityCurve", fixture->findings);
    ASSERT_TRUE(curve.ok());
    EXPECT_FALSE(curve.value().has_value());
    EXPECT_EQ(fixture->messages(), (std::vector<std::string>{test.message}));
    ASSERT_EQ(fixture->findings.entries.size(), 1u);
    // The code is compared by address, so the entry must point to this very constant.
    EXPECT_EQ(fixture->findings.entries[0].code, &k_read_cgmes_record_unmapped);
  }
  // Without a style the units are never looked at.
  auto fixture = three_bus_fixture(object("VsCapabilityCurve", "vc", unit("Curve.xUnit", "W")));
  ASSERT_TRUE(read_capability_curve(fixture->store, "vc", "VsCapabilityCurve", fixture->findings).ok());
  EXPECT_FALSE(consumed(fixture->store, "vc", "Curve.xUnit"));
}

TEST(CgmesCapabilityCurves, OnePointIsStillACurve) {
  auto fixture = three_bus_fixture(capability_curve("c", k_curve_header, {{10, -1, 1}}));
  const auto curve = read_capability_curve(fixture->store, "c", "ReactiveCapabilityCurve", fixture->findings);
  ASSERT_TRUE(curve.ok());
  ASSERT_TRUE(curve.value().has_value());
  EXPECT_EQ(curve.value()->points, (std::vector<ReactiveCapabilityCurvePoint>{{10, -1, 1, {}}}));
}

}  // namespace
}  // namespace kelvane::tx::cgmes_test
