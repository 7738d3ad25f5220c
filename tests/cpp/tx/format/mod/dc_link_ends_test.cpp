#include "tx/format/mod/dc_link_ends.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/json/reader.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::dc_link_ends_tests {
namespace {

using fixtures::bus;

HvdcConverter converter(HvdcConverterKind kind, std::optional<bool> regulating) {
  return HvdcConverter{.component = core::new_component_id("hvdc_converter", "C").value(),
                       .kind = kind,
                       .loss_factor_percent = 0.0,
                       .voltage_regulator_on = regulating,
                       .voltage_setpoint_kv = std::nullopt,
                       .reactive_power_setpoint_mvar = std::nullopt,
                       .power_factor = std::nullopt,
                       .regulating_terminal = std::nullopt};
}

// A link of 80 MW from bus 1 (PV) to bus 2 (PQ), delivering 79 MW, with the converters `change` gives.
struct Case {
  const char* name;
  void (*change)(Hvdc&);
  bool replaced;
};

TEST(DcLinkEnds, AnEndWhoseConverterHoldsNoVoltageIsWrittenAsWhatItDoes) {
  const Case cases[] = {
      // Its from end at a PV bus holds the voltage; its to end at a PQ bus injects the reactive
      // power the link states there and holds nothing, as a generator at a PQ bus does.
      {"no converter data", [](Hvdc& l) { l.qt = 40.0; }, true},
      {"voltage-source converters holding both ends",
       [](Hvdc& l) {
         l.converter1 = converter(HvdcConverterKind::vsc, true);
         l.converter2 = converter(HvdcConverterKind::vsc, std::nullopt);
       },
       false},
      {"line-commutated converters",
       [](Hvdc& l) {
         l.converter1 = converter(HvdcConverterKind::lcc, std::nullopt);
         l.converter1->power_factor = 0.6;
         l.converter2 = converter(HvdcConverterKind::lcc, std::nullopt);
         l.converter2->power_factor = 0.8;
       },
       true},
      {"a station controlling its reactive power at the to end",
       [](Hvdc& l) {
         l.converter1 = converter(HvdcConverterKind::vsc, true);
         l.converter2 = converter(HvdcConverterKind::vsc, false);
         l.converter2->reactive_power_setpoint_mvar = 40.0;
       },
       true},
      {"the same, the link out of service",
       [](Hvdc& l) {
         l.converter2 = converter(HvdcConverterKind::vsc, false);
         l.in_service = false;
       },
       false},
      {"a PSS/E two-terminal line of the default angles",
       [](Hvdc& l) {
         l.extras = core::Extras(
             core::json::parse_value_tree(R"({"psse_dc_name": "DC1"})", core::json::ObjectOrder::sorted).value());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BalancedNetwork network = new_balanced_network("links");
    buses_mut(network) = {bus(1, BusKind::pv), bus(2)};
    Hvdc link;
    link.from = 1;
    link.to = 2;
    link.pf = 80.0;
    link.pt = 79.0;
    link.vf = 1.01;
    link.vt = 0.99;
    link.qminf = -50.0;
    link.qmaxf = 60.0;
    c.change(link);
    hvdc_mut(network) = {link};
    EXPECT_EQ(has_dc_link_end_without_voltage_control(network.tables()), c.replaced);
    const EndInjectedLinks replaced = write_dc_links_as_end_injections(network);
    EXPECT_EQ(replaced.count, c.replaced ? 1u : 0u);
    EXPECT_EQ(network->hvdc.size(), c.replaced ? 0u : 1u);
    if (!c.replaced) {
      EXPECT_TRUE(network->loads.empty());
      EXPECT_TRUE(network->generators.empty());
      continue;
    }
    EXPECT_EQ(replaced.first, "from bus 1 to bus 2");
    const bool from_held = network->generators.size() == 1;
    ASSERT_EQ(network->loads.size(), from_held ? 1u : 2u);
    const Load& to_end = network->loads[network->loads.size() - 1];
    EXPECT_EQ(to_end.bus, 2u);
    EXPECT_EQ(to_end.p, -79.0);
    if (from_held) {
      // The regulating end gives the link its power, fixed, at the link's voltage and reactive limits.
      const Generator& unit = network->generators[0];
      EXPECT_EQ(unit.bus, 1u);
      EXPECT_EQ(unit.pg, -80.0);
      EXPECT_EQ(unit.pmin, -80.0);
      EXPECT_EQ(unit.pmax, -80.0);
      EXPECT_EQ(unit.vg, 1.01);
      EXPECT_EQ(unit.qmin, -50.0);
      EXPECT_EQ(unit.qmax, 60.0);
      EXPECT_EQ(unit.controllable, std::optional<bool>(false));
      EXPECT_EQ(to_end.q, -40.0);
      continue;
    }
    const Load& from_end = network->loads[0];
    EXPECT_EQ(from_end.bus, 1u);
    EXPECT_EQ(from_end.p, 80.0);
    if (link.converter1) {
      // |P| tan(acos(pf)): 0.8 / 0.6 and 0.6 / 0.8 of the power at each end.
      EXPECT_NEAR(from_end.q, 80.0 * 0.8 / 0.6, 1e-12);
      EXPECT_NEAR(to_end.q, 79.0 * 0.6 / 0.8, 1e-12);
    } else {
      // 15 degrees: cos phi = (cos 15 + 0.5) / 2 at both ends.
      const double factor = (std::cos(15.0 * 3.14159265358979323846 / 180.0) + 0.5) / 2.0;
      const double ratio = std::sqrt(1.0 - factor * factor) / factor;
      EXPECT_NEAR(from_end.q, 80.0 * ratio, 1e-12);
      EXPECT_NEAR(to_end.q, 79.0 * ratio, 1e-12);
    }
  }
}

TEST(DcLinkEnds, AHeldEndAtAPqBusMakesItPv) {
  BalancedNetwork network = new_balanced_network("links");
  buses_mut(network) = {bus(1), bus(2)};
  Hvdc link;
  link.from = 1;
  link.to = 2;
  link.converter1 = converter(HvdcConverterKind::vsc, true);
  link.converter2 = converter(HvdcConverterKind::lcc, std::nullopt);
  hvdc_mut(network) = {link};
  ASSERT_EQ(write_dc_links_as_end_injections(network).count, 1u);
  EXPECT_EQ(network->buses[0].kind, BusKind::pv);
  EXPECT_EQ(network->buses[1].kind, BusKind::pq);
}

TEST(DcLinkEnds, WhatTheEndsDoBeyondTheActivePowerIsAddedForALinkOfActivePowerOnly) {
  // A voltage-source station that holds its bus gets a generator of no active power there, its bus made
  // PV; one that controls its reactive power, a load of it. An end without converter data does what its
  // bus does and gets a load of its stated reactive power at a PQ bus. Links out of service, or naming
  // a bus the network lacks, get nothing; every link stays.
  BalancedNetwork network = new_balanced_network("links");
  buses_mut(network) = {bus(1), bus(2), bus(3), bus(4, BusKind::pv)};
  Hvdc vsc;
  vsc.from = 1;
  vsc.to = 2;
  vsc.pf = 50.0;
  vsc.pt = 49.0;
  vsc.vf = 1.02;
  vsc.qminf = -30.0;
  vsc.qmaxf = 40.0;
  vsc.converter1 = converter(HvdcConverterKind::vsc, true);
  vsc.converter2 = converter(HvdcConverterKind::vsc, false);
  vsc.converter2->reactive_power_setpoint_mvar = 12.0;
  Hvdc off = vsc;
  off.in_service = false;
  Hvdc bare;
  bare.from = 3;
  bare.to = 4;
  bare.pf = 20.0;
  bare.pt = 19.5;
  bare.qf = 5.0;
  bare.qt = 2.0;
  Hvdc stray = bare;
  stray.to = 9;
  hvdc_mut(network) = {vsc, off, bare, stray};
  EXPECT_EQ(add_dc_link_end_controls(network), 2u);
  EXPECT_EQ(network->hvdc.size(), 4u);
  ASSERT_EQ(network->generators.size(), 1u);
  const Generator& held = network->generators[0];
  EXPECT_EQ(held.bus, 1u);
  EXPECT_EQ(held.pg, 0.0);
  EXPECT_EQ(held.pmax, 0.0);
  EXPECT_EQ(held.vg, 1.02);
  EXPECT_EQ(held.qmin, -30.0);
  EXPECT_EQ(held.qmax, 40.0);
  ASSERT_EQ(network->loads.size(), 2u);
  EXPECT_EQ(network->loads[0].bus, 2u);
  EXPECT_EQ(network->loads[0].p, 0.0);
  EXPECT_EQ(network->loads[0].q, -12.0);
  EXPECT_EQ(network->loads[1].bus, 3u);
  EXPECT_EQ(network->loads[1].p, 0.0);
  EXPECT_EQ(network->loads[1].q, -5.0);
  EXPECT_EQ(network->buses[0].kind, BusKind::pv);
  EXPECT_EQ(network->buses[1].kind, BusKind::pq);
  EXPECT_EQ(network->buses[2].kind, BusKind::pq);
}

}  // namespace
}  // namespace kelvane::tx::dc_link_ends_tests
