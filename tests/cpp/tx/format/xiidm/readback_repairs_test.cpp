// The values the XIIDM writer mends before writing: case dates IIDM's readers take, ids made unique
// with the detail that names them, and the caller's network left as it was.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tx/format/xiidm/readback_repairs.h"
#include "tx/format/xiidm/writer.h"
#include "xiidm_test_support.h"

namespace kelvane::tx::xiidm_readback_tests {
namespace {

// Passed as the second argument of `readable_case_date` below, and expected back unchanged for
// each stated date that can be neither kept nor completed.
constexpr std::string_view k_fallback = "1970-01-01T00:00:00.000Z";

// An empty result means the stated text can be written as it is; a value replaces it. The cases
// cover three outcomes: kept, completed or trimmed, and replaced by the fallback.
TEST(XiidmReadbackCaseDate, CalendarDaysTimesAndOffsets) {
  struct Case {
    std::string_view stated;
    std::optional<std::string_view> written;  // none: written as stated
  };
  // The pairs sit on both sides of a limit. 2000 is divisible by 400 and has a 29 February, while
  // 2100 is divisible by 100 only and has none. Nine fraction digits pass and ten do not; an
  // offset of +18:00 passes and +18:01 does not. A date alone gains midnight and `Z`, a time
  // without an offset gains just `Z`, and an unreadable zone in brackets is cut off.
  const std::vector<Case> cases = {
      {"2024-02-29T12:00:00Z", std::nullopt},
      {"2000-02-29T00:00:00.123456789+18:00", std::nullopt},
      {"2026-01-15T10:30+05:30[Asia/Kolkata]", std::nullopt},
      {"1993-08-25", "1993-08-25T00:00:00.000Z"},
      {"2026-01-15T10:30", "2026-01-15T10:30Z"},
      {"2024-01-01T00:00:00Z[not a zone]", "2024-01-01T00:00:00Z"},
      {"2020-02-30T00:00:00Z", k_fallback},
      {"2100-02-29", k_fallback},
      {"2024-04-31T00:00Z", k_fallback},
      {"0000-01-01T00:00:00Z", k_fallback},
      {"2024-01-01T00:00:00.1234567891Z", k_fallback},
      {"2024-01-01T00:00:00+18:01", k_fallback},
      {"2024-01-01T00:00:00+19:00", k_fallback},
      {"2024-01-01T24:00:00Z", k_fallback},
      {"2024-01-01T00:00:60Z", k_fallback},
      {"", k_fallback},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> written = readable_case_date(c.stated, k_fallback);
    if (c.written) {
      ASSERT_TRUE(written.has_value()) << c.stated;
      EXPECT_EQ(*written, *c.written) << c.stated;
    } else {
      EXPECT_FALSE(written.has_value()) << c.stated << " became " << written.value_or("");
    }
  }
}

// Takes the value without checking the result, so pass only a type and local id that are known to
// be valid.
ComponentId id_of(std::string type, std::string local) {
  return std::move(core::new_component_id(std::move(type), std::move(local))).value();
}

// One bus-breaker level with bus B (calculated bus 1), a load and a generator of one uid `X`; the
// generator's terminal and reactive limits are in the detail.
BalancedNetwork clashing_network() {
  BalancedNetwork network = new_balanced_network("case");
  Bus bus;
  bus.id = 1;
  bus.base_kv = 400;
  bus.kind = BusKind::ref;
  bus.uid = "1";
  buses_mut(network).push_back(bus);
  Load load;
  load.bus = 1;
  load.p = 10;
  load.uid = "X";
  loads_mut(network).push_back(load);
  Generator generator;
  generator.bus = 1;
  generator.pmax = 100;
  // Deliberately wider than the -7 to 7 stated in the detail, so that a value read back shows
  // which of the two was written.
  generator.qmin = -50;
  generator.qmax = 50;
  generator.uid = "X";
  generators_mut(network).push_back(generator);
  DetailedConnectivity detail;
  detail.substations.push_back(Substation{.component = id_of("substation", "S")});
  detail.voltage_levels.push_back(VoltageLevel{.component = id_of("voltage_level", "VL"),
                                               .substation = id_of("substation", "S"),
                                               .nominal_kv = 400,
                                               .topology_kind = TopologyKind::bus_breaker,
                                               .buses = {1}});
  detail.bus_breaker_buses.push_back(
      BusBreakerBus{.component = id_of("bus", "B"), .voltage_level = id_of("voltage_level", "VL"), .calculated_bus = 1});
  // The order matters: the tests read terminal 0 as the load's and terminal 1 as the generator's.
  for (const std::string_view type : {"load", "generator"}) {
    detail.terminals.push_back(Terminal{.equipment = id_of(std::string(type), "X"),
                                        .voltage_level = id_of("voltage_level", "VL"),
                                        .bus = id_of("bus", "B"),
                                        .connectable_bus = id_of("bus", "B")});
  }
  detail.equipment_reactive_limits.push_back(
      EquipmentReactiveLimits{.equipment = id_of("generator", "X"), .limits = MinMaxReactiveLimits{-7, 7, {}}});
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detail));
  return network;
}

TEST(XiidmReadbackIds, ARenamedElementTakesTheDetailThatNamesIt) {
  const BalancedNetwork caller = clashing_network();
  ASSERT_TRUE(needs_readback_repairs(caller));
  // The mending changes its argument, so it gets a copy, and `caller` stays available for
  // comparison.
  BalancedNetwork copy = caller;
  FindingCollector notes;
  ASSERT_TRUE(mend_for_readback(copy, notes).ok());
  // Loads and generators share one id space in the document. The load keeps `X`, and the generator
  // gives way and becomes `X_`.
  EXPECT_EQ(copy->loads.get()[0].uid, "X");
  EXPECT_EQ(copy->generators.get()[0].uid, "X_");
  const DetailedConnectivity& detail = copy->detailed_connectivity->get();
  // Both terminals named a local id `X`, so the component type must decide which one follows the
  // rename.
  EXPECT_EQ(detail.terminals[0].equipment, id_of("load", "X"));
  EXPECT_EQ(detail.terminals[1].equipment, id_of("generator", "X_"));
  EXPECT_EQ(detail.equipment_reactive_limits[0].equipment, id_of("generator", "X_"));
  ASSERT_EQ(notes.findings.size(), 1u);
  EXPECT_EQ(notes.findings[0].message,
            "1 generator id(s) repeat an id the document already holds; each was written with a suffix \"_\" (then "
            "\"_2\", \"_3\" ...) that makes it unique");
  // The caller's network is left as it was.
  EXPECT_EQ(caller->generators.get()[0].uid, "X");
  EXPECT_EQ(caller->detailed_connectivity->get().terminals[1].equipment, id_of("generator", "X"));
  // Mended ids must not clash again, so a second check finds nothing left to do.
  EXPECT_FALSE(needs_readback_repairs(copy));

  // The written document reads back with both elements and the generator's own limits.
  auto written = emit_xiidm(caller);
  ASSERT_TRUE(written.ok()) << display_case_error(written.error());
  xiidm_test::Read read = xiidm_test::read_xml(written.value().text);
  ASSERT_TRUE(read.ok()) << read.error();
  const BalancedNetwork& back = read.network.value();
  ASSERT_EQ(back->generators.size(), 1u);
  EXPECT_EQ(back->generators.get()[0].uid, "X_");
  // -7 comes from the detail; -50, the generator's own field, would mean its limits had lost their
  // owner in the rename.
  EXPECT_EQ(back->generators.get()[0].qmin, -7);
  EXPECT_EQ(back->loads.get()[0].uid, "X");
}

// Two loads of one uid have the same type and local id, so the detail cannot tell them apart; it
// stays with the first.
TEST(XiidmReadbackIds, ARepeatedLoadIsRenamedAloneAndTheFirstKeepsItsDetail) {
  BalancedNetwork network = clashing_network();
  generators_mut(network).clear();
  Load again = network->loads.get()[0];
  again.p = 20;
  loads_mut(network).push_back(again);
  FindingCollector notes;
  ASSERT_TRUE(mend_for_readback(network, notes).ok());
  EXPECT_EQ(network->loads.get()[0].uid, "X");
  EXPECT_EQ(network->loads.get()[1].uid, "X_");
  EXPECT_EQ(network->detailed_connectivity->get().terminals[0].equipment, id_of("load", "X"));
}

TEST(XiidmReadbackIds, TwoContainersOfOneIdRefuseTheWrite) {
  BalancedNetwork network = clashing_network();
  detailed_connectivity_mut(network)->substations[0].component = id_of("substation", "VL");
  // The level's reference follows the substation's new id, which leaves the shared `VL` as the
  // only fault.
  detailed_connectivity_mut(network)->voltage_levels[0].substation = id_of("substation", "VL");
  // The check reports a clash here too, although containers are refused and not renamed.
  EXPECT_TRUE(needs_readback_repairs(network));
  auto written = emit_xiidm(network);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(display_case_error(written.error()), "XIIDM XML emission failed: duplicate or empty XIIDM identifier `VL`");
}

TEST(XiidmReadbackIds, AnInvertedBusRangeIsWrittenSwapped) {
  BalancedNetwork network = new_balanced_network("case");
  Bus bus;
  bus.id = 1;
  bus.base_kv = 400;
  bus.kind = BusKind::ref;
  bus.uid = "1";
  bus.vmin = 1.1;
  bus.vmax = 0.9;
  buses_mut(network).push_back(bus);
  auto written = emit_xiidm(network);
  ASSERT_TRUE(written.ok());
  // Limits are per unit of 400 kV: 0.9 gives 360 and 1.1 gives 440. The closing quote after 440 is
  // left out because 1.1 * 400 in doubles lands slightly above 440 and may print more digits.
  EXPECT_NE(written.value().text.find("lowVoltageLimit=\"360\" highVoltageLimit=\"440"), std::string::npos);
  xiidm_test::Read read = xiidm_test::read_xml(written.value().text);
  ASSERT_TRUE(read.ok()) << read.error();
}

}  // namespace
}  // namespace kelvane::tx::xiidm_readback_tests
