// Energy consumers of a CGMES set as loads: demand, class order, skipped consumers and the voltage
// models of load response characteristics.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tx/format/cgmes/read/consumers.h"
#include "tx/format/cgmes/support/injection_fixture.h"

namespace kelvane::tx::cgmes_test {
namespace {

// Builds small CGMES bodies from text helpers, maps their energy consumers to loads and compares
// the result exactly with hand-built loads. Each body goes through three_bus_fixture, whose
// context is handed to map_energy_consumers. The fixture then holds the messages and the store in
// which read properties are marked as consumed, so both are checked only after the mapping has
// run. Expected loads carry no voltage model unless one is given. Equality covers the order of
// loads and messages as well as their values.
Load expected_load(std::uint64_t bus, double p, double q, std::string uid,
                   std::optional<LoadVoltageModel> model = std::nullopt) {
  Load load;
  load.bus = bus;
  load.p = p;
  load.q = q;
  load.voltage_model = std::move(model);
  load.uid = std::move(uid);
  return load;
}

// A ConformLoad `c` on bus 2 with p 10, q 5 and the characteristic `r` with these properties.
std::string load_with_response(std::string_view response) {
  return core::str_cat(object("ConformLoad", "c",
                              core::str_cat(literal("EnergyConsumer.p", "10"), literal("EnergyConsumer.q", "5"),
                                            reference("EnergyConsumer.LoadResponse", "r"))),
                       terminal("tc", "c", "n2"), object("LoadResponseCharacteristic", "r", response));
}

// Writes all six shares, so a zero here is an explicit zero and not an absent property. The row
// for a missing share therefore builds its literals by hand.
std::string shares(double pp, double pi, double pz, double qp, double qi, double qz) {
  auto text = [](double value) { return cgmes_number_text(value); };
  return core::str_cat(literal("LoadResponseCharacteristic.pConstantPower", text(pp)),
                       literal("LoadResponseCharacteristic.pConstantCurrent", text(pi)),
                       literal("LoadResponseCharacteristic.pConstantImpedance", text(pz)),
                       literal("LoadResponseCharacteristic.qConstantPower", text(qp)),
                       literal("LoadResponseCharacteristic.qConstantCurrent", text(qi)),
                       literal("LoadResponseCharacteristic.qConstantImpedance", text(qz)));
}

// The body lists the NonConformLoad first, yet the result runs EnergyConsumer, ConformLoad,
// NonConformLoad. Within EnergyConsumer, e1 precedes e2.
TEST(CgmesConsumers, LoadsKeepTheLoadSignAndFollowTheClassOrder) {
  // A NonConformLoad, a StationSupply without terminals and two EnergyConsumers, listed in that
  // order; one consumer is out of service by SvStatus, one takes its demand from SvPowerFlow.
  const std::string body = core::str_cat(
      object("NonConformLoad", "nc", core::str_cat(literal("EnergyConsumer.p", "-3"), literal("EnergyConsumer.q", "1.5"))),
      terminal("tnc", "nc", "n3"),
      object("StationSupply", "ss", literal("IdentifiedObject.name", "aux supply")),
      object("EnergyConsumer", "e1", core::str_cat(literal("EnergyConsumer.p", "20"), literal("EnergyConsumer.q", "4"))),
      terminal("te1", "e1", "n1"),
      object("SvStatus", "s1",
             core::str_cat(reference("SvStatus.ConductingEquipment", "e1"), literal("SvStatus.inService", "false"))),
      object("EnergyConsumer", "e2"), terminal("te2", "e2", "n2"),
      object("SvPowerFlow", "f2",
             core::str_cat(reference("SvPowerFlow.Terminal", "te2"), literal("SvPowerFlow.p", "7"),
                           literal("SvPowerFlow.q", "-2"))),
      object("ConformLoad", "c", core::str_cat(literal("EnergyConsumer.p", "10"), literal("EnergyConsumer.q", "5"))),
      terminal("tc", "c", "n2"));
  auto fixture = three_bus_fixture(body);
  const CaseResult<std::vector<Load>> loads = map_energy_consumers(fixture->context());
  ASSERT_TRUE(loads.ok()) << failure_text(loads);
  // An SvStatus of false does not drop the consumer: e1 stays in the list with its demand of 20
  // and 4 and is only marked out of service.
  Load out_of_service = expected_load(1, 20, 4, "e1");
  out_of_service.in_service = false;
  // Signs pass through unchanged: the p of -3 on nc and the q of -2 from the power flow result of
  // te2 both stay negative.
  EXPECT_EQ(loads.value(), (std::vector<Load>{out_of_service, expected_load(2, 7, -2, "e2"),
                                              expected_load(2, 10, 5, "c"), expected_load(3, -3, 1.5, "nc")}));
  // The list is exact, so e1 being out of service must add no message. The StationSupply yields a
  // message but no load.
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{
                "EnergyConsumer `e2` has no SSH p or q assignment; Kelvane used its complete SvPowerFlow terminal "
                "result p=7 MW and q=-2 MVAr",
                "StationSupply aux supply: no terminal on a topological node; skipped"}));
}

TEST(CgmesConsumers, ResponseCharacteristicsGiveVoltageModels) {
  const double p = 10;
  const double q = 5;
  // Scales shares to MW and MVAr with the demand of the load: a p share of 0.3 on 10 MW becomes 3
  // MW of constant current. p and q must match the demand written by load_with_response.
  auto zip = [&](double pp, double pi, double pz, double qp, double qi, double qz) {
    ZipLoadModel model;
    model.p_constant_power = pp * p;
    model.p_constant_current = pi * p;
    model.p_constant_impedance = pz * p;
    model.q_constant_power = qp * q;
    model.q_constant_current = qi * q;
    model.q_constant_impedance = qz * q;
    return LoadVoltageModel{model};
  };
  // An empty model means that the load keeps its demand without voltage dependence. An empty
  // message list requires silence, so it is a check too.
  struct Case {
    std::string name;
    std::string response;
    std::optional<LoadVoltageModel> model;
    std::vector<std::string> messages;
  };
  const std::string sum_two = "LoadResponseCharacteristic `r` has {} coefficients that sum to 2; they were normalized to one";
  // Works on a copy so that the template keeps its placeholder for the next label. The placeholder
  // must be present, since replace throws when find returns npos.
  auto sum_two_for = [&](std::string_view label) {
    std::string text = sum_two;
    text.replace(text.find("{}"), 2, label);
    return text;
  };
  // Shares are divided by their sum: 2, 0, 0 becomes 1, 0, 0, and when p and q are both pure
  // constant power the simpler model is expected instead of a ZIP model. With 0.45 and 0.45, each
  // share becomes 0.5, or 5 MW. A zero p sum discards the whole model even though the q shares are
  // usable, and a missing share does so without a message. For exponents, an absent one counts as
  // 0, and with both absent the result is constant power.
  const Case cases[] = {
      {"zip shares", shares(0.5, 0.3, 0.2, 1, 0, 0), zip(0.5, 0.3, 0.2, 1, 0, 0), {}},
      {"shares summing to two", shares(2, 0, 0, 2, 0, 0), LoadVoltageModel{ConstantPowerLoadModel{}},
       {sum_two_for("active power"), sum_two_for("reactive power")}},
      {"shares summing to 0.9", shares(0.45, 0.45, 0, 0, 0.9, 0), zip(0.45 / 0.9, 0.45 / 0.9, 0, 0, 1, 0),
       {core::str_cat("LoadResponseCharacteristic `r` has active power coefficients that sum to ",
                      cgmes_number_text(0.45 + 0.45), "; they were normalized to one"),
        "LoadResponseCharacteristic `r` has reactive power coefficients that sum to 0.9; they were normalized to "
        "one"}},
      {"zero shares", shares(0, 0, 0, 1, 0, 0), std::nullopt,
       {"LoadResponseCharacteristic `r` has active power coefficients that sum to zero and was not applied"}},
      {"a missing share",
       core::str_cat(literal("LoadResponseCharacteristic.pConstantPower", "1"),
                     literal("LoadResponseCharacteristic.pConstantCurrent", "0")),
       std::nullopt,
       {}},
      {"exponential without exponents", literal("LoadResponseCharacteristic.exponentModel", "true"),
       LoadVoltageModel{ConstantPowerLoadModel{}}, {}},
      {"exponential",
       core::str_cat(literal("LoadResponseCharacteristic.exponentModel", "1"),
                     literal("LoadResponseCharacteristic.pVoltageExponent", "1.5")),
       LoadVoltageModel{ExponentialLoadModel{p, q, std::nullopt, 1.5, 0.0}}, {}},
      {"exponent model false reads shares",
       core::str_cat(literal("LoadResponseCharacteristic.exponentModel", "false"), shares(1, 0, 0, 1, 0, 0)),
       LoadVoltageModel{ConstantPowerLoadModel{}}, {}},
  };
  // Every row gets a new fixture, so messages and consumed marks cannot carry over from the row
  // before.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto fixture = three_bus_fixture(load_with_response(test.response));
    const CaseResult<std::vector<Load>> loads = map_energy_consumers(fixture->context());
    // A failure here leaves the whole test, so later rows do not run; the trace names the row that
    // stopped it.
    ASSERT_TRUE(loads.ok()) << failure_text(loads);
    EXPECT_EQ(loads.value(), (std::vector<Load>{expected_load(2, p, q, "c", test.model)}));
    EXPECT_EQ(fixture->messages(), test.messages);
    // The reference counts as consumed in every row, including those where no model results.
    EXPECT_TRUE(consumed(fixture->store, "c", "EnergyConsumer.LoadResponse"));
  }
}

// The p shares are read as a complete triple before their sum is judged. A sum of zero ends the
// reading there, so pConstantImpedance is consumed while qConstantPower is not.
TEST(CgmesConsumers, SharesAfterARefusedTripleStayUnread) {
  auto fixture = three_bus_fixture(load_with_response(shares(0, 0, 0, 1, 0, 0)));
  ASSERT_TRUE(map_energy_consumers(fixture->context()).ok());
  EXPECT_TRUE(consumed(fixture->store, "r", "LoadResponseCharacteristic.pConstantImpedance"));
  EXPECT_FALSE(consumed(fixture->store, "r", "LoadResponseCharacteristic.qConstantPower"));
}

// The text r is given as a literal and not as a reference, so it links to nothing: the load is
// still mapped, without a voltage model.
TEST(CgmesConsumers, LiteralLoadResponseIsNoCharacteristic) {
  auto fixture = three_bus_fixture(core::str_cat(
      object("EnergyConsumer", "e",
             core::str_cat(literal("EnergyConsumer.p", "1"), literal("EnergyConsumer.q", "0"),
                           literal("EnergyConsumer.LoadResponse", "r"))),
      terminal("te", "e", "n1")));
  const CaseResult<std::vector<Load>> loads = map_energy_consumers(fixture->context());
  ASSERT_TRUE(loads.ok());
  EXPECT_EQ(loads.value(), (std::vector<Load>{expected_load(1, 1, 0, "e")}));
  // The property must remain unconsumed, in contrast to the reference form, which is marked even
  // when its characteristic is not applied.
  EXPECT_FALSE(consumed(fixture->store, "e", "EnergyConsumer.LoadResponse"));
}

}  // namespace
}  // namespace kelvane::tx::cgmes_test
