// The writer side tables: terminal numbers, bus tables and propagated bus voltages.
#include "dist/convert/writer_tables.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/json/reader.h"

namespace kelvane::dist {
namespace {

MulticonductorNetworkTables with_terminals(StringList names) {
  MulticonductorNetworkTables network;
  DistBus bus;
  bus.id = "b";
  bus.terminals = std::move(names);
  network.buses.push_back(bus);
  return network;
}

TEST(WriterTables, TerminalNumbers) {
  using Numbers = std::map<std::string, std::int64_t>;
  // Numeric names keep their numbers and get no entry; the others take the lowest free number in
  // byte order. So x fills the gap at 2 and y gets 4, and N comes before n whatever the listing
  // order. In the fifth case 2, 7 and -1 are taken, so "-" gets 1 and "1.5" gets 3. Twenty nines
  // do not fit an integer, so that text counts as a name, as does the empty one.
  const std::pair<StringList, Numbers> cases[] = {
      {{"1", "2", "3", "N"}, {{"N", 4}}},
      {{"a", "b", "c", "n"}, {{"a", 1}, {"b", 2}, {"c", 3}, {"n", 4}}},
      {{"1", "3", "x", "y"}, {{"x", 2}, {"y", 4}}},
      {{"n", "N"}, {{"N", 1}, {"n", 2}}},
      {{"+2", "2", "007", "-1", "-", "1.5"}, {{"-", 1}, {"1.5", 3}}},
      {{"1", "2"}, {}},
      {{"99999999999999999999", ""}, {{"", 1}, {"99999999999999999999", 2}}},
  };
  for (const auto& [names, expected] : cases) EXPECT_EQ(terminal_number_map(with_terminals(names)), expected);
}

TEST(WriterTables, BusTablesKeepTheLaterOfTwoEqualKeys) {
  MulticonductorNetworkTables network;
  DistBus first;
  first.id = "Bus";
  first.terminals = {"1"};
  first.grounded = {"1"};
  DistBus second;
  second.id = "bUS";
  second.terminals = {"2"};
  network.buses = {first, second};
  EXPECT_EQ(terminals_by_bus(network), (std::map<std::string, StringList>{{"bus", {"2"}}}));
  // The later bus replaces the earlier one whole, even with an empty list: the grounded terminal
  // of the first bus must not show up beside the terminals of the second.
  EXPECT_EQ(grounded_by_bus(network), (std::map<std::string, StringList>{{"bus", {}}}));
}

// Three terminals make this a three-phase source, which is why a basekv in the extras is divided
// by the square root of three.
VoltageSource three_phase_source(std::string bus, FloatList magnitudes, const char* extras = "{}") {
  VoltageSource source;
  source.bus = std::move(bus);
  source.terminal_map = {"1", "2", "3"};
  source.v_magnitude = std::move(magnitudes);
  source.extras = Extras(core::json::parse_value_tree(extras, core::json::ObjectOrder::sorted).value());
  return source;
}

DistBus plain_bus(std::string id, StringList grounded = {}) {
  DistBus bus;
  bus.id = std::move(id);
  bus.grounded = std::move(grounded);
  return bus;
}

TEST(WriterTables, SeedVoltages) {
  struct Case {
    const char* what;
    VoltageSource source;
    std::optional<double> expected;
  };
  // A basekv of 12.47 is a line-to-line value in kV, so the bus gets 12470 / sqrt(3), about 7199.6
  // V. Magnitudes are already per phase and in volts, and pu scales them: 7200 * 1.05 = 7560. With
  // neither, the bus gets no entry.
  const Case cases[] = {
      {"basekv", three_phase_source("s", {}, R"({"basekv":12.47})"), 12470.0 / std::sqrt(3.0)},
      {"magnitudes", three_phase_source("s", {7200.0, 7200.0, 7200.0}), 7200.0},
      {"per unit", three_phase_source("s", {7200.0, 7200.0, 7200.0}, R"({"pu":1.05})"), 7560.0},
      {"nothing", three_phase_source("s", {}), std::nullopt},
  };
  for (const Case& c : cases) {
    MulticonductorNetworkTables network;
    network.buses = {plain_bus("s")};
    network.sources = {c.source};
    const std::map<std::string, double> voltages = bus_voltage_map(network);
    // An unknown voltage means no key in the map, not a zero, so callers must look a bus up before
    // they read it.
    if (!c.expected) {
      EXPECT_TRUE(voltages.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(voltages.count("s"), 1u) << c.what;
    // The tolerance grows with the expected value, as the volts here run to thousands.
    EXPECT_NEAR(voltages.at("s"), *c.expected, 1e-9 * *c.expected) << c.what;
  }
}

TEST(WriterTables, PropagationThroughLinesAndTransformers) {
  MulticonductorNetworkTables network;
  // A chain of lines listed in reverse order fills one bus per pass.
  for (const char* id : {"S", "b1", "b2", "b3", "b4", "t", "g"}) network.buses.push_back(plain_bus(id));
  // The last bus is g. Grounding its terminal 1 affects how the voltage of the winding connected
  // there is read further down.
  network.buses.back().grounded = {"1"};
  // The source names the bus s while the bus is S; the voltages are keyed by the folded name.
  network.sources = {three_phase_source("s", {7200.0, 7200.0, 7200.0})};
  // Just the last line touches the source, so a single pass in list order would reach b1 and stop.
  // Passes must repeat until nothing new is filled in.
  for (auto [from, to] : {std::pair{"b3", "b4"}, {"b2", "b3"}, {"b1", "b2"}, {"s", "b1"}}) {
    DistLine line;
    line.bus_from = from;
    line.bus_to = to;
    network.lines.push_back(line);
  }
  // This transformer can act only after the chain has reached b4, and the next one only after this
  // one has filled t, so the two also test the order of filling.
  DistTransformer three_phase;
  three_phase.phases = 3;
  three_phase.windings.resize(2);
  three_phase.windings[0].bus = "b4";
  three_phase.windings[0].v_ref = 12470.0;
  three_phase.windings[1].bus = "T";
  three_phase.windings[1].v_ref = 480.0;
  DistTransformer single_phase;
  single_phase.phases = 1;
  single_phase.windings.resize(2);
  single_phase.windings[0].bus = "t";
  single_phase.windings[0].v_ref = 480.0;
  single_phase.windings[1].bus = "g";
  // The winding's single terminal is the one that bus g grounds. Its 240 V is used whole in the
  // expected value, while the 480 V of the winding at t is divided by the square root of three.
  single_phase.windings[1].terminal_map = {"1"};
  single_phase.windings[1].v_ref = 240.0;
  network.transformers = {three_phase, single_phase};

  const std::map<std::string, double> voltages = bus_voltage_map(network);
  ASSERT_EQ(voltages.size(), 7u);
  // Lines pass the voltage on unchanged, so after four of them the value is still exactly 7200.
  EXPECT_EQ(voltages.at("b4"), 7200.0);
  // A transformer scales by the ratio of its per-phase references: 7200 * 277.13 / 7199.56 is
  // about 277.15. The result is not the nominal 277.13, because the source is slightly above the
  // winding's reference.
  const double t = (480.0 / std::sqrt(3.0)) * 7200.0 / (12470.0 / std::sqrt(3.0));
  EXPECT_NEAR(voltages.at("t"), t, 1e-9);
  EXPECT_NEAR(voltages.at("g"), 240.0 * t / (480.0 / std::sqrt(3.0)), 1e-9);
}

}  // namespace
}  // namespace kelvane::dist
