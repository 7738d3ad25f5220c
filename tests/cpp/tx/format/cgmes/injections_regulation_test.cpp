// Regulating controls of a CGMES set: regulating terminals, targets in kV, machine voltage
// regulation and switched-shunt control.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tx/format/cgmes/read/component_kinds.h"
#include "tx/format/cgmes/read/regulating_controls.h"
#include "tx/format/cgmes/support/injection_fixture.h"

namespace kelvane::tx::cgmes_test {
namespace {

// The component id is built from kind and CGMES id together, so a wrong kind makes the comparison
// fail even when the equipment is the right one. The side is the terminal's sequence number.
TerminalReference side_of(std::string_view kind, std::string_view equipment, std::uint8_t side) {
  return TerminalReference{cgmes_component_id(kind, equipment).value(), side};
}

// The mode is an enumeration and is written as a resource reference. The case `literal mode` below
// writes the same word as text, and it is not recognised as voltage control.
std::string voltage_mode() { return reference("RegulatingControl.mode", "RegulatingControlModeKind.voltage"); }
std::string multiplier(std::string_view name) {
  return reference("RegulatingControl.targetValueUnitMultiplier", core::str_cat("UnitMultiplier.", name));
}

// Machine `g` on bus 1 (100 kV) regulated by control `rc`; the load `ld` has its second terminal
// on bus 3 (110 kV) and the machine's own terminal is `tg`.
std::string regulated_machine(std::string_view control, std::string_view machine_properties = "") {
  return core::str_cat(
      object("SynchronousMachine", "g",
             core::str_cat(literal("IdentifiedObject.name", "G"), reference("RegulatingCondEq.RegulatingControl", "rc"),
                           machine_properties)),
      terminal("tg", "g", "n1"), object("EnergyConsumer", "ld"),
      terminal("tld", "ld", "n3", literal("ACDCTerminal.sequenceNumber", "2")),
      object("RegulatingControl", "rc", control));
}

TEST(CgmesRegulation, MachineVoltageControl) {
  struct Case {
    std::string name;
    std::string control;
    std::string machine;
    // True if the mode is voltage, the control states enabled as true and the machine does not
    // state controlEnabled as false. A missing enabled flag thus counts as off and a missing
    // controlEnabled as on. A disabled voltage control still hands over its target and terminal.
    bool regulating;
    double vg;
    std::optional<TerminalReference> terminal;
    // Set when the control's terminal lies on another bus than the machine; the cases with the
    // machine's own terminal expect no value.
    std::optional<std::uint64_t> regulated_bus;
    std::vector<std::string> messages;
  };
  const std::string enabled = literal("RegulatingControl.enabled", "true");
  const std::string own = reference("RegulatingControl.Terminal", "tg");
  const std::string remote = reference("RegulatingControl.Terminal", "tld");
  auto target = [](std::string_view value) { return literal("RegulatingControl.targetValue", value); };
  const TerminalReference own_side = side_of("generator", "g", 1);
  const TerminalReference remote_side = side_of("load", "ld", 2);
  // On the machine's 100 kV bus a target of 110 kV gives 1.1, and so does 110000 V after the
  // factor 0.001. With the unsupported multiplier `c` the number is taken as kV and gives 1100.
  // The remote case divides by the 110 kV of bus 3, so 115.5 gives 1.05 and not 1.155. A missing
  // or zero target leaves vg at 1.0, and so does a missing terminal. In reactive power mode even
  // the terminal is not taken over.
  const Case cases[] = {
      {"kV target on the own bus", core::str_cat(voltage_mode(), enabled, target("110"), multiplier("k"), own), "",
       true, 110.0 / 100.0, own_side, std::nullopt, {}},
      {"V target", core::str_cat(voltage_mode(), enabled, target("110000"), multiplier("none"), own), "", true,
       110000 * 0.001 / 100, own_side, std::nullopt, {}},
      {"unsupported multiplier", core::str_cat(voltage_mode(), enabled, target("110000"), multiplier("c"), own), "",
       true, 110000.0 / 100.0, own_side, std::nullopt,
       {"RegulatingControl rc has unsupported targetValueUnitMultiplier `c`; targetValue is interpreted as kV"}},
      {"remote bus", core::str_cat(voltage_mode(), enabled, target("115.5"), remote), "", true, 115.5 / 110.0,
       remote_side, 3, {}},
      {"reactive power mode",
       core::str_cat(reference("RegulatingControl.mode", "RegulatingControlModeKind.reactivePower"), enabled,
                     target("20"), own),
       "", false, 1.0, std::nullopt, std::nullopt,
       {"SynchronousMachine G uses RegulatingControl.mode `reactivePower`; the exact control is retained for CGMES "
        "emission but Generator voltage regulation fields do not model it"}},
      {"literal mode", core::str_cat(literal("RegulatingControl.mode", "voltage"), enabled, target("110"), own), "",
       false, 1.0, std::nullopt, std::nullopt, {}},
      {"control disabled", core::str_cat(voltage_mode(), literal("RegulatingControl.enabled", "false"), target("105"), own),
       "", false, 105.0 / 100.0, own_side, std::nullopt, {}},
      {"enabled not stated", core::str_cat(voltage_mode(), target("105"), own), "", false, 105.0 / 100.0, own_side,
       std::nullopt, {}},
      {"machine control disabled", core::str_cat(voltage_mode(), enabled, target("105"), own),
       literal("RegulatingCondEq.controlEnabled", "false"), false, 105.0 / 100.0, own_side, std::nullopt, {}},
      {"no target", core::str_cat(voltage_mode(), enabled, multiplier("c"), own), "", true, 1.0, own_side,
       std::nullopt, {}},
      {"zero target", core::str_cat(voltage_mode(), enabled, target("0"), own), "", true, 1.0, own_side, std::nullopt,
       {}},
      {"no terminal", core::str_cat(voltage_mode(), enabled, target("110")), "", true, 1.0, std::nullopt, std::nullopt,
       {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto fixture = three_bus_fixture(regulated_machine(test.control, test.machine));
    // The generator is changed in place and needs its bus beforehand: the cases on the own
    // terminal expect no regulated bus, which holds for bus 1, where `tg` sits.
    Generator generator;
    generator.bus = 1;
    ASSERT_TRUE(apply_machine_regulating_control(fixture->context(), "g", generator).ok());
    EXPECT_EQ(generator.voltage_regulation_on, test.regulating);
    EXPECT_DOUBLE_EQ(generator.vg, test.vg);
    EXPECT_EQ(generator.regulating_terminal, test.terminal);
    EXPECT_EQ(generator.regulated_bus, test.regulated_bus);
    EXPECT_EQ(fixture->messages(), test.messages);
  }
}

TEST(CgmesRegulation, MachineWithoutControlDoesNotRegulate) {
  auto fixture = three_bus_fixture(core::str_cat(object("SynchronousMachine", "g"), terminal("tg", "g", "n1")));
  Generator generator;
  generator.bus = 1;
  ASSERT_TRUE(apply_machine_regulating_control(fixture->context(), "g", generator).ok());
  EXPECT_FALSE(generator.voltage_regulation_on);
  EXPECT_EQ(generator.vg, 1.0);
}

// The side comes from ACDCTerminal.sequenceNumber or Terminal.sequenceNumber and is 1 if neither
// is given; it may exceed 2, as the breaker's 3 shows. A terminal without equipment gives an ok
// result with no value. Equipment that is not in the set still gives a reference, under the kind
// `cgmes_object`.
TEST(CgmesRegulation, TerminalReferences) {
  struct Case {
    std::string terminal;
    std::optional<TerminalReference> reference;
  };
  const std::string body = core::str_cat(
      object("ACLineSegment", "line"), object("Breaker", "br"),
      terminal("t_plain", "line", "n1"), terminal("t_acdc", "line", "n2", literal("ACDCTerminal.sequenceNumber", "2")),
      terminal("t_cim16", "br", "n2", literal("Terminal.sequenceNumber", "3")),
      object("Terminal", "t_loose", reference("Terminal.TopologicalNode", "n1")), terminal("t_unknown", "nowhere", ""));
  const Case cases[] = {
      {"t_plain", side_of("branch", "line", 1)},
      {"t_acdc", side_of("branch", "line", 2)},
      {"t_cim16", side_of("switch", "br", 3)},
      {"t_loose", std::nullopt},
      {"t_unknown", side_of("cgmes_object", "nowhere", 1)},
  };
  auto fixture = three_bus_fixture(body);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.terminal);
    const CaseResult<std::optional<TerminalReference>> found = terminal_reference(fixture->store, test.terminal);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), test.reference);
  }
}

TEST(CgmesRegulation, UnitMultipliers) {
  struct Case {
    std::string control;
    double factor;
    std::size_t findings;
  };
  // The factor converts to kV, so it is the multiplier divided by 1000: G is 1e9 / 1e3 = 1e6, none
  // is 1e-3 and m is 1e-6. Letter case matters: `K` is unknown, yields a finding and counts as kV.
  // A missing multiplier, or one written as a literal, also gives factor 1 but no finding.
  const Case cases[] = {
      {multiplier("G"), 1e6, 0},         {multiplier("M"), 1e3, 0},
      {multiplier("k"), 1, 0},           {multiplier("m"), 1e-6, 0},
      {multiplier("none"), 1e-3, 0},     {multiplier("K"), 1, 1},
      {"", 1, 0},                        {literal("RegulatingControl.targetValueUnitMultiplier", "M"), 1, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.control);
    auto fixture = three_bus_fixture(
        object("RegulatingControl", "rc", core::str_cat(test.control, literal("RegulatingControl.targetValue", "2"))));
    EXPECT_EQ(unit_multiplier_kv_factor(fixture->store, "rc", fixture->findings), test.factor);
    // Counted before target_value_kv runs, because that call gets the same findings and reads the
    // multiplier once more.
    EXPECT_EQ(fixture->findings.entries.size(), test.findings);
    const CaseResult<std::optional<double>> target = target_value_kv(fixture->store, "rc", fixture->findings);
    ASSERT_TRUE(target.ok());
    EXPECT_EQ(target.value(), 2 * test.factor);
  }
  auto fixture = three_bus_fixture(object("RegulatingControl", "rc", multiplier("c")));
  const CaseResult<std::optional<double>> target = target_value_kv(fixture->store, "rc", fixture->findings);
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target.value(), std::nullopt);
  // Without a target the multiplier is not read.
  EXPECT_TRUE(fixture->findings.entries.empty());
  EXPECT_FALSE(consumed(fixture->store, "rc", "RegulatingControl.targetValueUnitMultiplier"));
}

TEST(CgmesRegulation, SwitchedShuntControl) {
  // The blocks are handed to the function and must come back unchanged, so their numbers play no
  // part in the voltage band.
  const std::vector<ShuntBlock> blocks = {{3, 0.5, 6.05}};
  struct Case {
    std::string name;
    std::string shunt;    // properties of the shunt `sh`
    std::string control;  // properties of its control `rc`; no control when empty
    // With true, a control record is returned even for a shunt that has no RegulatingControl; with
    // false such a shunt gives no value.
    bool always;
    std::optional<SwitchedShuntControl> result;
  };
  auto control = [&](SwitchedShuntMode mode, double vhigh, double vlow, std::optional<std::uint64_t> bus,
                     std::optional<TerminalReference> terminal) {
    SwitchedShuntControl value;
    value.mode = mode;
    value.vhigh = vhigh;
    value.vlow = vlow;
    value.control_bus = bus;
    value.regulating_terminal = terminal;
    value.rmpct = 100.0;
    value.blocks = blocks;
    return std::optional<SwitchedShuntControl>{value};
  };
  const std::string has_control = reference("RegulatingCondEq.RegulatingControl", "rc");
  const std::string shunt_enabled = literal("RegulatingCondEq.controlEnabled", "true");
  const std::string band = core::str_cat(literal("RegulatingControl.targetValue", "100"),
                                         literal("RegulatingControl.targetDeadband", "4"),
                                         reference("RegulatingControl.Terminal", "tsh"));
  const TerminalReference own = side_of("shunt", "sh", 1);
  // The band is target plus and minus half the deadband, divided by the base of the regulated bus:
  // (100 + 2) / 100 = 1.02 and (100 - 2) / 100 = 0.98. The multiplier applies to the deadband too,
  // so 1100 V is 1.1 kV and the remote band is 116.05 / 110 to 114.95 / 110. Without a terminal
  // there is no base and 1.05 stays as it is. The mode is discrete if the shunt states
  // controlEnabled and the control does not state enabled as false. Unlike a machine, a shunt
  // records its own bus as control_bus.
  const Case cases[] = {
      {"band, control enabled not stated", has_control, band, false,
       control(SwitchedShuntMode::locked, (100 + 4 / 2.0) / 100, (100 - 4 / 2.0) / 100, 1, own)},
      {"band, both enabled", core::str_cat(has_control, shunt_enabled),
       core::str_cat(band, literal("RegulatingControl.enabled", "true")), false,
       control(SwitchedShuntMode::discrete, 1.02, 0.98, 1, own)},
      {"control enabled stands for enabled", core::str_cat(has_control, shunt_enabled), band, false,
       control(SwitchedShuntMode::discrete, 1.02, 0.98, 1, own)},
      {"control disabled", core::str_cat(has_control, shunt_enabled),
       core::str_cat(band, literal("RegulatingControl.enabled", "false")), false,
       control(SwitchedShuntMode::locked, 1.02, 0.98, 1, own)},
      {"volt target on a remote 110 kV bus", core::str_cat(has_control, shunt_enabled),
       core::str_cat(literal("RegulatingControl.targetValue", "115500"), multiplier("none"),
                     literal("RegulatingControl.targetDeadband", "1100"), reference("RegulatingControl.Terminal", "tld")),
       false,
       control(SwitchedShuntMode::discrete, (115.5 + 0.55) / 110, (115.5 - 0.55) / 110, 3, side_of("load", "ld", 1))},
      {"no terminal", has_control, literal("RegulatingControl.targetValue", "1.05"), false,
       control(SwitchedShuntMode::locked, 1.05, 1.05, std::nullopt, std::nullopt)},
      {"no control", shunt_enabled, "", false, std::nullopt},
      {"no control, asked for", shunt_enabled, "", true,
       control(SwitchedShuntMode::discrete, 0, 0, std::nullopt, std::nullopt)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto fixture = three_bus_fixture(core::str_cat(
        object("LinearShuntCompensator", "sh", test.shunt), terminal("tsh", "sh", "n1"), object("EnergyConsumer", "ld"),
        terminal("tld", "ld", "n3"), test.control.empty() ? std::string() : object("RegulatingControl", "rc", test.control)));
    const CaseResult<std::optional<SwitchedShuntControl>> result =
        switched_shunt_control(fixture->context(), "sh", blocks, test.always);
    ASSERT_TRUE(result.ok()) << failure_text(result);
    // Presence is asserted first, so that the skip below applies to cases where both sides are
    // empty and the dereference after it is valid.
    ASSERT_EQ(result.value().has_value(), test.result.has_value());
    if (!test.result) continue;
    const SwitchedShuntControl& got = *result.value();
    EXPECT_EQ(got.mode, test.result->mode);
    EXPECT_DOUBLE_EQ(got.vhigh, test.result->vhigh);
    EXPECT_DOUBLE_EQ(got.vlow, test.result->vlow);
    EXPECT_EQ(got.control_bus, test.result->control_bus);
    EXPECT_EQ(got.regulating_terminal, test.result->regulating_terminal);
    EXPECT_EQ(got.rmpct, 100.0);
    EXPECT_EQ(got.blocks, blocks);
  }
}

}  // namespace
}  // namespace kelvane::tx::cgmes_test
