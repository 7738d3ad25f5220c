// Shunt compensators, static var compensators and equivalent injections of a CGMES set.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/shunts_svc.h"
#include "tx/format/cgmes/support/injection_fixture.h"

namespace kelvane::tx::cgmes_test {
namespace {

// Shunts sit on bus 3 (110 kV): siemens times kV squared gives MW and Mvar.
constexpr double k_shunt_kv = 110.0;
// 110 * 110 = 12100, so a section of 0.0005 S counts as 6.05 Mvar.
constexpr double k_kv_squared = k_shunt_kv * k_shunt_kv;

std::string sections(std::string_view value) { return literal("ShuntCompensator.sections", value); }
std::string b_per_section(std::string_view value) { return literal("LinearShuntCompensator.bPerSection", value); }
// The solved section count is a separate object that points to shunt `sh`; it competes with the
// count that sections() puts on the shunt itself.
std::string solved_sections(std::string_view value) {
  return object("SvShuntCompensatorSections", "sv",
                core::str_cat(reference("SvShuntCompensatorSections.ShuntCompensator", "sh"),
                              literal("SvShuntCompensatorSections.sections", value)));
}

// Without blocks the expected shunt has no control at all, which is the form for a fixed shunt.
// With blocks it gets a control whose mode stays at the default and whose rmpct is 100.
Shunt expected_shunt(double g, double b, std::optional<std::uint32_t> count,
                     std::optional<std::vector<ShuntBlock>> blocks = std::nullopt) {
  Shunt shunt;
  shunt.bus = 3;
  shunt.g = g;
  shunt.b = b;
  shunt.section_count = count;
  if (blocks) {
    SwitchedShuntControl control;
    control.rmpct = 100.0;
    control.blocks = *blocks;
    shunt.control = control;
  }
  shunt.uid = "sh";
  return shunt;
}

// Field by field instead of a comparison of whole records, because g and b are products that may
// differ in the last bits; EXPECT_DOUBLE_EQ allows for that. Of the control, mode, rmpct and
// blocks are compared, so the voltage band and the control bus are not covered here.
void expect_shunt(const Shunt& got, const Shunt& expected) {
  EXPECT_EQ(got.bus, expected.bus);
  EXPECT_DOUBLE_EQ(got.g, expected.g);
  EXPECT_DOUBLE_EQ(got.b, expected.b);
  EXPECT_EQ(got.in_service, expected.in_service);
  EXPECT_EQ(got.section_count, expected.section_count);
  EXPECT_EQ(got.uid, expected.uid);
  ASSERT_EQ(got.control.has_value(), expected.control.has_value());
  if (!expected.control) return;
  EXPECT_EQ(got.control->mode, expected.control->mode);
  EXPECT_EQ(got.control->rmpct, expected.control->rmpct);
  // The sizes are asserted before the loop because it indexes both vectors with the same i.
  ASSERT_EQ(got.control->blocks.size(), expected.control->blocks.size());
  for (std::size_t i = 0; i < got.control->blocks.size(); ++i) {
    EXPECT_EQ(got.control->blocks[i].steps, expected.control->blocks[i].steps);
    EXPECT_DOUBLE_EQ(got.control->blocks[i].g, expected.control->blocks[i].g);
    EXPECT_DOUBLE_EQ(got.control->blocks[i].b, expected.control->blocks[i].b);
  }
}

struct ShuntCase {
  std::string name;
  std::string body;  // the shunt `sh` with its terminal on n3, and what goes with it
  Shunt shunt;
  std::vector<std::string> messages;
};

// The body of a case must produce exactly one shunt. A failed assertion in this function ends the
// remaining cases, while one inside expect_shunt returns from that helper and the loop goes on.
void run_shunt_cases(std::span<const ShuntCase> cases) {
  for (const ShuntCase& test : cases) {
    SCOPED_TRACE(test.name);
    auto fixture = three_bus_fixture(test.body);
    const CaseResult<std::vector<Shunt>> shunts = map_shunt_compensators(fixture->context());
    ASSERT_TRUE(shunts.ok()) << failure_text(shunts);
    ASSERT_EQ(shunts.value().size(), 1u);
    expect_shunt(shunts.value()[0], test.shunt);
    EXPECT_EQ(fixture->messages(), test.messages);
  }
}

std::string linear(std::string_view properties, std::string_view more = "") {
  return core::str_cat(object("LinearShuntCompensator", "sh", properties), terminal("tsh", "sh", "n3"), more);
}

TEST(CgmesShunts, LinearShuntSections) {
  const double bs = 0.0005;
  const double block_b = bs * k_kv_squared;
  // The two counts are compared without a tolerance that would hide a difference of 1e-7, and the
  // message prints the state variable's count with its digits.
  const std::string mismatch =
      "`SvShuntCompensatorSections.sections` for `sh` is 2.0000001 while the SSH `ShuntCompensator.sections` "
      "assignment is 2; the shunt keeps the SSH assignment and the state variable count is not retained";
  Shunt out_of_service = expected_shunt(0, 3 * block_b, 3, std::vector<ShuntBlock>{{3, 0, block_b}});
  out_of_service.in_service = false;
  // The count in service and the steps of the block are separate: 3 sections with maximumSections
  // 5 give b 3 * 6.05 = 18.15 and a block of 5 steps. The SSH count wins over the state variable;
  // where it is missing, the state variable or normalSections supplies the count, and with no
  // source at all it is 1 and no control is made. 2.5 rounds to 3 and -1 becomes 0. A count of 0
  // on a shunt that refers to a control still yields a block of one step, so the section that
  // could be switched in is not lost.
  const ShuntCase cases[] = {
      {"three sections", linear(core::str_cat(b_per_section("0.0005"), sections("3"))),
       expected_shunt(0, 3 * block_b, 3, std::vector<ShuntBlock>{{3, 0, block_b}}), {}},
      {"five steps", linear(core::str_cat(b_per_section("0.0005"), sections("3"),
                                          literal("ShuntCompensator.maximumSections", "5"))),
       expected_shunt(0, 3 * block_b, 3, std::vector<ShuntBlock>{{5, 0, block_b}}), {}},
      {"no section in service",
       linear(core::str_cat(b_per_section("0.0005"), sections("0"), reference("RegulatingCondEq.RegulatingControl", "rc")),
              object("RegulatingControl", "rc")),
       expected_shunt(0, 0, 0, std::vector<ShuntBlock>{{1, 0, block_b}}), {}},
      {"no section anywhere", linear(core::str_cat(b_per_section("0.0005"), literal("LinearShuntCompensator.gPerSection", "0.0001"))),
       expected_shunt(0.0001 * k_kv_squared, block_b, 1), {}},
      {"normal sections", linear(core::str_cat(b_per_section("0.0005"), literal("ShuntCompensator.normalSections", "2"))),
       expected_shunt(0, 2 * block_b, 2, std::vector<ShuntBlock>{{2, 0, block_b}}), {}},
      {"state variable sections", linear(b_per_section("0.0005"), solved_sections("2")),
       expected_shunt(0, 2 * block_b, 2, std::vector<ShuntBlock>{{2, 0, block_b}}), {}},
      {"agreeing state variable", linear(core::str_cat(b_per_section("0.0005"), sections("2")), solved_sections("2")),
       expected_shunt(0, 2 * block_b, 2, std::vector<ShuntBlock>{{2, 0, block_b}}), {}},
      {"contradicting state variable",
       linear(core::str_cat(b_per_section("0.0005"), sections("2")), solved_sections("2.0000001")),
       expected_shunt(0, 2 * block_b, 2, std::vector<ShuntBlock>{{2, 0, block_b}}), {mismatch}},
      {"half a section rounds up", linear(core::str_cat(b_per_section("0.0005"), sections("2.5"))),
       expected_shunt(0, 3 * block_b, 3, std::vector<ShuntBlock>{{3, 0, block_b}}), {}},
      {"negative sections", linear(core::str_cat(b_per_section("0.0005"), sections("-1"))),
       expected_shunt(0, 0, 0), {}},
      {"out of service", linear(core::str_cat(b_per_section("0.0005"), sections("3"), literal("Equipment.inService", "false"))),
       out_of_service, {}},
  };
  run_shunt_cases(cases);
}

// The entries of `points` are the property texts made by point(). The object ids p1, p2 and so on
// follow the order of writing and are independent of the section numbers, which lets a case list
// its points out of order.
std::string nonlinear(std::string_view properties, const std::vector<std::string>& points) {
  std::string text =
      core::str_cat(object("NonlinearShuntCompensator", "sh", properties), terminal("tsh", "sh", "n3"));
  std::size_t number = 0;
  for (const std::string& point : points) {
    text += object("NonlinearShuntCompensatorPoint", core::str_cat("p", ++number),
                   core::str_cat(reference("NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", "sh"), point));
  }
  return text;
}

// An empty section leaves out the sectionNumber property and so gives a point that cannot be
// placed in the sequence.
std::string point(std::string_view section, double g, double b) {
  return core::str_cat(section.empty() ? std::string() : literal("NonlinearShuntCompensatorPoint.sectionNumber", section),
                       literal("NonlinearShuntCompensatorPoint.g", cgmes_number_text(g)),
                       literal("NonlinearShuntCompensatorPoint.b", cgmes_number_text(b)));
}

// A point holds the increment of its section, so the admittance in service is the sum over the
// first points in order of section number. With two sections, b is (0.001 + 0.0015) * 12100 =
// 30.25 Mvar. The points also become blocks of one step each, including those not in service.
TEST(CgmesShunts, NonlinearShuntPoints) {
  const double b1 = 0.001, b2 = 0.0015, b3 = 0.0025, g1 = 0.00002;
  auto block = [](double g, double b) { return ShuntBlock{1, g * k_kv_squared, b * k_kv_squared}; };
  const std::vector<ShuntBlock> three = {block(g1, b1), block(0, b2), block(0, b3)};
  // With the numbers 1 and 3 and a count of 2, the first two points present are summed, b1 + b3 =
  // 0.0035 S or 42.35 Mvar, and a message reports the gap. The range in the message runs to
  // maximumSections where that is stated, as in `1 through 4`. A point without a number adds
  // neither a block nor a message. Without any section count a nonlinear shunt has 0 sections in
  // service, where a linear one has 1.
  const ShuntCase cases[] = {
      {"two of three sections", nonlinear(sections("2"), {point("1", g1, b1), point("2", 0, b2), point("3", 0, b3)}),
       expected_shunt(g1 * k_kv_squared, (b1 + b2) * k_kv_squared, 2, three), {}},
      {"points out of order", nonlinear(sections("3"), {point("3", 0, b3), point("1", g1, b1), point("2", 0, b2)}),
       expected_shunt(g1 * k_kv_squared, (b1 + b2 + b3) * k_kv_squared, 3, three), {}},
      {"a gap in the numbers", nonlinear(sections("2"), {point("1", g1, b1), point("3", 0, b3)}),
       expected_shunt(g1 * k_kv_squared, (b1 + b3) * k_kv_squared, 2,
                      std::vector<ShuntBlock>{block(g1, b1), block(0, b3)}),
       {"NonlinearShuntCompensator sh: section point numbers do not cover 1 through 2"}},
      {"no section in service", nonlinear("", {point("1", g1, b1), point("2", 0, b2), point("3", 0, b3)}),
       expected_shunt(0, 0, 0, three), {}},
      {"a point without number", nonlinear(sections("1"), {point("", 0, b3), point("1", g1, b1)}),
       expected_shunt(g1 * k_kv_squared, b1 * k_kv_squared, 1, std::vector<ShuntBlock>{block(g1, b1)}), {}},
      {"more sections than points",
       nonlinear(core::str_cat(sections("1"), literal("ShuntCompensator.maximumSections", "4")),
                 {point("1", g1, b1), point("2", 0, b2)}),
       expected_shunt(g1 * k_kv_squared, b1 * k_kv_squared, 1, std::vector<ShuntBlock>{block(g1, b1), block(0, b2)}),
       {"NonlinearShuntCompensator sh: section point numbers do not cover 1 through 4"}},
  };
  run_shunt_cases(cases);
}

// `nl` stands first in the document but comes out after `lin`, since linear shunts are mapped
// first. `far` has a terminal without a node and is dropped without a message, unlike a static var
// compensator in the same position.
TEST(CgmesShunts, LinearShuntsComeFirstAndShuntsWithoutBusAreLeftOut) {
  auto fixture = three_bus_fixture(core::str_cat(
      object("NonlinearShuntCompensator", "nl"), terminal("tnl", "nl", "n1"),
      object("LinearShuntCompensator", "far"), terminal("tfar", "far", ""),
      object("LinearShuntCompensator", "lin"), terminal("tlin", "lin", "n2")));
  const CaseResult<std::vector<Shunt>> shunts = map_shunt_compensators(fixture->context());
  ASSERT_TRUE(shunts.ok());
  ASSERT_EQ(shunts.value().size(), 2u);
  EXPECT_EQ(shunts.value()[0].uid, "lin");
  EXPECT_EQ(shunts.value()[1].uid, "nl");
  // A nonlinear shunt without points covers nothing up to its zero expected sections.
  EXPECT_TRUE(fixture->messages().empty());
}

// The compensator `svc` on bus 1 with a second terminal `tsvc2` on bus 2.
std::string compensator(std::string_view properties, std::string_view more = "") {
  // The first terminal decides the compensator's bus. The second one gives a case something to
  // regulate at or to read a solved flow from, and its sequence number 2 makes it side 2 in a
  // terminal reference.
  return core::str_cat(object("StaticVarCompensator", "svc", core::str_cat(literal("IdentifiedObject.name", "SVC"), properties)),
                       terminal("tsvc", "svc", "n1"),
                       terminal("tsvc2", "svc", "n2", literal("ACDCTerminal.sequenceNumber", "2")), more);
}

TEST(CgmesStaticVarCompensators, BoundsModesAndSetPoints) {
  // The ratings are reactances, and the susceptance bounds are their reciprocals: 1 / -200 =
  // -0.005 S for the inductive and 1 / 100 = 0.01 S for the capacitive side.
  const std::string ratings = core::str_cat(literal("StaticVarCompensator.inductiveRating", "-200"),
                                            literal("StaticVarCompensator.capacitiveRating", "100"));
  const std::string has_control = reference("RegulatingCondEq.RegulatingControl", "rc");
  const std::string enabled = literal("RegulatingCondEq.controlEnabled", "true");
  auto control = [](std::string_view properties) { return object("RegulatingControl", "rc", properties); };
  const std::string rating_note =
      "StaticVarCompensator SVC: zero or missing inductive/capacitive rating has no finite susceptance; using 0 S for "
      "that bound";
  struct Case {
    std::string name;
    std::string body;
    StaticVarCompensator expected;
    std::vector<std::string> messages;
  };
  // The voltage set point is expected in kV and not per unit, unlike the vg of a generator. p and
  // q are taken over without a change of sign.
  auto svc = [&](double b_min, double b_max, double voltage, double reactive, SvcRegulationMode mode, bool regulating,
                 std::optional<TerminalReference> terminal, double p = 0, double q = 0) {
    StaticVarCompensator value;
    value.bus = 1;
    value.b_min_siemens = b_min;
    value.b_max_siemens = b_max;
    value.voltage_setpoint_kv = voltage;
    value.reactive_power_setpoint_mvar = reactive;
    value.regulation_mode = mode;
    value.regulating = regulating;
    value.regulating_terminal = std::move(terminal);
    value.p = p;
    value.q = q;
    value.uid = "svc";
    return value;
  };
  const auto voltage = SvcRegulationMode::voltage;
  const auto reactive = SvcRegulationMode::reactive_power;
  const TerminalReference second{cgmes_component_id("static_var_compensator", "svc").value(), 2};
  // Regulation needs controlEnabled on the compensator itself, and a control that states enabled
  // as false switches it off; enabled on the control alone is not enough. In reactive power mode
  // the target 20 stays 20 although the multiplier says M, while a voltage target of 110000 with
  // multiplier none becomes 110 kV. The compensator's own voltageSetPoint is used when the control
  // gives no voltage target. Its own q of -12 serves as output and, in reactive power mode, as set
  // point. A solved flow of 30 sets q but leaves the set point at 0.
  const Case cases[] = {
      {"ratings and own set point",
       compensator(core::str_cat(ratings, enabled, literal("StaticVarCompensator.voltageSetPoint", "105"))),
       svc(1 / -200.0, 1 / 100.0, 105, 0, voltage, true, std::nullopt), {}},
      {"missing capacitive rating", compensator(literal("StaticVarCompensator.inductiveRating", "-200")),
       svc(1 / -200.0, 0, 0, 0, voltage, false, std::nullopt), {rating_note}},
      {"reactive power control ignores the multiplier",
       compensator(core::str_cat(ratings, has_control, enabled, literal("StaticVarCompensator.voltageSetPoint", "99")),
                   control(core::str_cat(reference("RegulatingControl.mode", "RegulatingControlModeKind.reactivePower"),
                                         literal("RegulatingControl.targetValue", "20"),
                                         reference("RegulatingControl.targetValueUnitMultiplier", "UnitMultiplier.M")))),
       svc(1 / -200.0, 1 / 100.0, 99, 20, reactive, true, std::nullopt), {}},
      {"voltage control in volts",
       compensator(core::str_cat(ratings, has_control, enabled),
                   control(core::str_cat(reference("RegulatingControl.mode", "RegulatingControlModeKind.voltage"),
                                         literal("RegulatingControl.targetValue", "110000"),
                                         reference("RegulatingControl.targetValueUnitMultiplier", "UnitMultiplier.none"),
                                         literal("RegulatingControl.enabled", "false"),
                                         reference("RegulatingControl.Terminal", "tsvc2")))),
       svc(1 / -200.0, 1 / 100.0, 110000 * 0.001, 0, voltage, false, second), {}},
      {"control enabled only on the control",
       compensator(ratings + has_control,
                   control(core::str_cat(literal("RegulatingControl.enabled", "true"),
                                         literal("RegulatingControl.targetValue", "110")))),
       svc(1 / -200.0, 1 / 100.0, 110, 0, voltage, false, std::nullopt), {}},
      {"no target falls back on the own set point",
       compensator(core::str_cat(ratings, has_control, enabled, literal("StaticVarCompensator.voltageSetPoint", "101")),
                   control("")),
       svc(1 / -200.0, 1 / 100.0, 101, 0, voltage, true, std::nullopt), {}},
      {"own mode, any letter case, with own q",
       compensator(core::str_cat(ratings, reference("StaticVarCompensator.sVCControlMode", "SVCControlMode.REACTIVEPOWER"),
                                 literal("StaticVarCompensator.q", "-12"), literal("StaticVarCompensator.p", "0.5"))),
       svc(1 / -200.0, 1 / 100.0, 0, -12, reactive, false, std::nullopt, 0.5, -12), {}},
      {"flow from the second terminal",
       compensator(ratings, object("SvPowerFlow", "f", core::str_cat(reference("SvPowerFlow.Terminal", "tsvc2"),
                                                                     literal("SvPowerFlow.p", "0.25"),
                                                                     literal("SvPowerFlow.q", "30")))),
       svc(1 / -200.0, 1 / 100.0, 0, 0, voltage, false, std::nullopt, 0.25, 30), {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto fixture = three_bus_fixture(test.body);
    const CaseResult<std::vector<StaticVarCompensator>> compensators = map_static_var_compensators(fixture->context());
    ASSERT_TRUE(compensators.ok()) << failure_text(compensators);
    // Exactly one record is expected, compared as a whole, so the bounds must equal 1 / -200.0 and
    // 1 / 100.0 without rounding differences.
    EXPECT_EQ(compensators.value(), (std::vector<StaticVarCompensator>{test.expected}));
    EXPECT_EQ(fixture->messages(), test.messages);
  }
}

TEST(CgmesStaticVarCompensators, CompensatorWithoutBusIsSkipped) {
  auto fixture = three_bus_fixture(object("StaticVarCompensator", "svc", literal("IdentifiedObject.name", "SVC")));
  const CaseResult<std::vector<StaticVarCompensator>> compensators = map_static_var_compensators(fixture->context());
  ASSERT_TRUE(compensators.ok());
  EXPECT_TRUE(compensators.value().empty());
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{"StaticVarCompensator SVC: no terminal on a topological node; skipped"}));
}

// An injection becomes a generator if regulationStatus is true and regulationCapability is not
// stated as false; otherwise it becomes a load. Loads keep the signs of p and q, whereas
// generators get them negated.
TEST(CgmesEquivalentInjections, InjectionsBecomeLoadsOrRegulatingGenerators) {
  auto power = [](std::string_view p, std::string_view q) {
    return core::str_cat(literal("EquivalentInjection.p", p), literal("EquivalentInjection.q", q));
  };
  // `reg` states no capability and still regulates, which separates a missing capability from the
  // false one of `incapable`. `nowhere` has a terminal without a node and ends up in neither
  // table.
  const std::string body = core::str_cat(
      object("EquivalentInjection", "plain", power("50", "10")), terminal("t1", "plain", "n1"),
      object("EquivalentInjection", "nowhere", power("1", "1")), terminal("t2", "nowhere", ""),
      object("EquivalentInjection", "reg",
             core::str_cat(power("50", "-10"), literal("EquivalentInjection.regulationStatus", "true"),
                           literal("Equipment.inService", "false"))),
      terminal("t3", "reg", "n2"),
      object("EquivalentInjection", "off", core::str_cat(power("-5", "0"), literal("EquivalentInjection.regulationStatus", "false"))),
      terminal("t4", "off", "n3"),
      object("EquivalentInjection", "target",
             core::str_cat(power("-20", "5"), literal("EquivalentInjection.regulationStatus", "true"),
                           literal("EquivalentInjection.regulationCapability", "true"),
                           literal("EquivalentInjection.regulationTarget", "115.5"),
                           literal("EquivalentInjection.minQ", "-30"), literal("EquivalentInjection.maxQ", "40"),
                           literal("EquivalentInjection.minP", "0"), literal("EquivalentInjection.maxP", "100"))),
      terminal("t5", "target", "n3"),
      object("EquivalentInjection", "incapable",
             core::str_cat(power("7", "1"), literal("EquivalentInjection.regulationStatus", "true"),
                           literal("EquivalentInjection.regulationCapability", "false"),
                           literal("EquivalentInjection.regulationTarget", "101"))),
      terminal("t6", "incapable", "n1"));
  auto fixture = three_bus_fixture(body);
  // The function appends to the caller's vectors. A load that is already there must stay in front
  // and unchanged.
  Load existing_load;
  existing_load.uid = "earlier";
  std::vector<Load> loads = {existing_load};
  std::vector<Generator> generators;
  ASSERT_TRUE(map_equivalent_injections(fixture->context(), loads, generators).ok());

  auto load = [](std::uint64_t bus, double p, double q, std::string uid) {
    Load value;
    value.bus = bus;
    value.p = p;
    value.q = q;
    value.uid = std::move(uid);
    return value;
  };
  // `off` keeps p -5 as a negative load, and `incapable` is read as a load in spite of its
  // regulationTarget.
  EXPECT_EQ(loads, (std::vector<Load>{existing_load, load(1, 50, 10, "plain"), load(3, -5, 0, "off"),
                                      load(1, 7, 1, "incapable")}));
  // Without stated limits the reactive range is unbounded; the target is 1.0 pu without one.
  Generator regulating;
  // Derived from p 50 and q -10 on bus 2: pg is -50 and qg is 10. An injection out of service
  // keeps voltage_regulation_on, so the two flags do not affect each other.
  regulating.bus = 2;
  regulating.energy_source = EnergySource::other;
  regulating.pg = -50;
  regulating.qg = 10;
  regulating.vg = 1.0;
  regulating.mbase = 0;
  regulating.in_service = false;
  regulating.voltage_regulation_on = true;
  regulating.uid = "reg";
  regulating.qmin = -std::numeric_limits<double>::infinity();
  regulating.qmax = std::numeric_limits<double>::infinity();
  // Starts as a copy of `regulating`, so what differs has to be set again, including in_service,
  // which was false. The target 115.5 kV on the 110 kV bus gives 1.05. pmin is left alone, as the
  // stated minP is 0.
  Generator targeted = regulating;
  targeted.bus = 3;
  targeted.pg = 20;
  targeted.qg = -5;
  targeted.vg = 115.5 / 110.0;
  targeted.qmin = -30;
  targeted.qmax = 40;
  targeted.pmax = 100;
  targeted.in_service = true;
  targeted.uid = "target";
  EXPECT_EQ(generators, (std::vector<Generator>{regulating, targeted}));
  // Checks that these properties are marked as read, which the record alone cannot show for a minP
  // of 0 or a capability of true.
  for (const std::string_view property : {"regulationTarget", "minQ", "maxQ", "minP", "maxP", "regulationCapability"}) {
    EXPECT_TRUE(consumed(fixture->store, "target", core::str_cat("EquivalentInjection.", property))) << property;
  }
  // The count of 5 covers plain, reg, off, target and incapable, loads and generators together;
  // `nowhere` is not counted. The other message gives the number of such injections and names the
  // first by its id.
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{
                "1 EquivalentInjection(s) state `regulationStatus` true and `regulationCapability` false (first "
                "`incapable`); without the capability they do not regulate and were read as loads of their p and q",
                "5 EquivalentInjection(s) at boundary nodes mapped to loads/generators (p/q at the tie point)"}));
}

// The summary is left out when no injection was mapped, so a set whose injections have no bus does
// not report a count of zero.
TEST(CgmesEquivalentInjections, NoInjectionNoNote) {
  auto fixture = three_bus_fixture(
      core::str_cat(object("EquivalentInjection", "nowhere"), terminal("t", "nowhere", "")));
  std::vector<Load> loads;
  std::vector<Generator> generators;
  ASSERT_TRUE(map_equivalent_injections(fixture->context(), loads, generators).ok());
  EXPECT_TRUE(loads.empty());
  EXPECT_TRUE(fixture->messages().empty());
}

}  // namespace
}  // namespace kelvane::tx::cgmes_test
