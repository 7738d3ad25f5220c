// A multiconductor operating point written to a case format: its network with the point's
// values, and the warning for what the network cannot hold.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "facade/write/emit.h"
#include "prob/support/multiconductor_fixtures.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

namespace mx = prob::mc_fixtures;

prob::MulticonductorOperatingPoint point_of(const dist::MulticonductorNetwork& network,
                                            prob::MulticonductorOperatingPointSeriesBuilder builder) {
  builder.time_points = {tx::TimePoint{"now", {}}};
  builder.network = network;
  core::Result<prob::MulticonductorOperatingPointSeries> series =
      prob::build_multiconductor_operating_point_series(std::move(builder));
  EXPECT_TRUE(series.ok());
  return series->values->front();
}

TEST(MulticonductorPointNetwork, WritesPowersAndSwitchesIntoACopy) {
  const dist::MulticonductorNetwork network = mx::feeder();
  const prob::MulticonductorOperatingPoint point =
      point_of(network, prob::MulticonductorOperatingPointSeriesBuilder{}
                            .load_active_power({10, 20, 30, 40})
                            .generator_reactive_power({-5, 6})
                            .switch_closed({false}));
  const PointNetwork written = multiconductor_operating_point_network(point, "dss");
  EXPECT_TRUE(written.diagnostics.empty());
  const dist::MulticonductorNetworkTables& tables = *written.network;
  // One running position over every load terminal: ld1 takes three values, ld2 the fourth.
  EXPECT_EQ(tables.loads[0].p_nom, (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(tables.loads[1].p_nom, (std::vector<double>{40}));
  EXPECT_EQ(tables.loads[0].q_nom, mx::feeder_tables().loads[0].q_nom);
  EXPECT_EQ(tables.generators[0].q_nom, (std::vector<double>{-5, 6}));
  EXPECT_EQ(tables.generators[0].p_nom, mx::feeder_tables().generators[0].p_nom);
  EXPECT_TRUE(tables.switches[0].open);
  // The point's own network is untouched.
  EXPECT_FALSE(written.network.shares_record_with(point.network));
  EXPECT_EQ(point.network->loads[0].p_nom, mx::feeder_tables().loads[0].p_nom);
  EXPECT_FALSE(point.network->switches[0].open);
}

TEST(MulticonductorPointNetwork, QuantitiesWithoutAPlaceAreNamedInOneWarning) {
  dist::MulticonductorNetworkTables tables = mx::feeder_tables();
  tables.switches[0].open = true;
  const dist::MulticonductorNetwork network(tables);
  const std::size_t terminals = 8;
  const prob::MulticonductorOperatingPoint point =
      point_of(network, prob::MulticonductorOperatingPointSeriesBuilder{}
                            .capacitor_steps({})
                            .terminal_voltage_angle(std::vector<double>(terminals, 0.1))
                            .switch_closed({true}));
  const PointNetwork written = multiconductor_operating_point_network(point, "bmopf-json@0.2.0");
  ASSERT_EQ(written.diagnostics.size(), 1u);
  EXPECT_EQ(written.diagnostics[0].code(), "EMIT.OPERATING_POINT.DATA_OMITTED");
  EXPECT_EQ(written.diagnostics[0].severity, core::Severity::Warning);
  EXPECT_EQ(written.diagnostics[0].message,
            "bmopf-json@0.2.0 cannot represent these operating point quantities in the source-neutral network model: "
            "terminal voltage angle, capacitor steps; emitted the other quantities");
  EXPECT_FALSE(written.network->switches[0].open);
  EXPECT_FALSE(point.network->switches.empty());
  EXPECT_TRUE(point.network->switches[0].open);

  // A point without quantities gives its network as it is.
  const prob::MulticonductorOperatingPoint bare = point_of(network, {});
  const PointNetwork same = multiconductor_operating_point_network(bare, "dss");
  EXPECT_TRUE(same.network.shares_record_with(network));
  EXPECT_TRUE(same.diagnostics.empty());
}

TEST(MulticonductorPointNetwork, EmitTakesTheNetworkRoad) {
  const dist::MulticonductorNetwork network = mx::feeder();
  const prob::MulticonductorOperatingPoint point =
      point_of(network, prob::MulticonductorOperatingPointSeriesBuilder{}.load_active_power({1, 2, 3, 4}));
  const GeneralModule point_module{ModuleValue(point)};
  const GeneralModule network_module{ModuleValue(network)};
  for (const char* target : {"dss", "bmopf-json", "bmopf-json@0.1.0", "matpower", "nonsense"}) {
    SCOPED_TRACE(target);
    core::Result<core::EmittedOutput> expected = emit_memory(network_module, target);
    core::Result<core::EmittedOutput> emitted = emit_memory(point_module, target);
    ASSERT_EQ(emitted.ok(), expected.ok());
    if (!expected.ok()) {
      EXPECT_EQ(kelvane::testing::first_code(emitted.error()), kelvane::testing::first_code(expected.error()));
      EXPECT_EQ(kelvane::testing::first_message(emitted.error()), kelvane::testing::first_message(expected.error()));
    }
  }
  ASSERT_ERROR("REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE",
               "a kelvane.OperatingPoint<kelvane.BalancedNetwork> module cannot be emitted as bmopf-json@0.1.0; "
               "serialize writes Kelvane IR",
               emit_memory(GeneralModule{ModuleValue(prob::BalancedOperatingPoint{tx::new_balanced_network("b"),
                                                                                  nullptr, 0})},
                           "bmopf-json@0.1.0"));
}

}  // namespace
}  // namespace kelvane::facade
