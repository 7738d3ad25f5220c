// Tests of the buses a write cuts off from every source.
#include "dist/shared/cut_off.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::dist {
namespace {

DistBus cut_off_bus(std::string id) {
  DistBus bus;
  bus.id = std::move(id);
  bus.terminals = {"1", "2", "3"};
  return bus;
}

UntypedObject kept(std::string class_name, std::string name, std::vector<std::pair<std::string, std::string>> props) {
  UntypedObject object;
  object.class_name = std::move(class_name);
  object.name = std::move(name);
  for (auto& [key, value] : props) object.props.push_back(UntypedProperty{std::move(key), std::move(value)});
  return object;
}

// s -[reactor]- A -line- b -[kept transformer]- c -[typed transformer at 0]- d; e islanded by an
// open switch in the source already.
MulticonductorNetworkTables feeder() {
  MulticonductorNetworkTables network;
  for (const char* id : {"s", "A", "b", "c", "d", "e"}) network.buses.push_back(cut_off_bus(id));
  VoltageSource source;
  source.name = "source";
  source.bus = "S";
  network.sources.push_back(source);
  DistLine line;
  line.name = "l";
  line.bus_from = "a";
  line.bus_to = "B";
  network.lines.push_back(line);
  DistSwitch open;
  open.name = "open";
  open.bus_from = "d";
  open.bus_to = "e";
  open.open = true;
  network.switches.push_back(open);
  DistTransformer unit;
  unit.name = "u";
  unit.windings.resize(2);
  unit.windings[0].bus = "c";
  unit.windings[1].bus = "d";
  network.transformers.push_back(unit);
  for (const char* bus : {"a", "b", "b", "d", "e"}) {
    DistLoad load;
    load.name = std::string("ld_") + bus;
    load.bus = bus;
    network.loads.push_back(load);
  }
  network.untyped = {kept("reactor", "sub", {{"bus1", "s.1.2.3"}, {"Bus2", "\"A\""}}),
                     kept("reactor", "off", {{"bus1", "s"}, {"bus2", "c"}, {"enabled", "False"}}),
                     kept("reactor", "shunt", {{"bus1", "b"}}),
                     kept("transformer", "kept", {{"buses", "[b.1.2.3 c]"}})};
  return network;
}

TEST(CutOffTest, EachLeftOutElementCountsTheIslandBehindIt) {
  const std::vector<CutOff> cuts = buses_cut_off(feeder());
  std::vector<std::string> messages;
  for (const CutOff& cut : cuts) messages.push_back(cut_off_message(cut));
  // The disabled reactor and the shunt reactor cut nothing off; the bus behind the open switch
  // had no source before.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "reactor sub: left out, it takes every source from the 2 buses behind it (A first), which "
                          "hold 3 loads",
                          "transformer kept: left out, it takes every source from the 2 buses behind it (c first), "
                          "which hold 1 load"}));
}

TEST(CutOffTest, TransformersLeftOutAndNothingLeftOut) {
  MulticonductorNetworkTables network = feeder();
  network.untyped.erase(network.untyped.begin());  // a line in the reactor's place
  network.lines.push_back(network.lines.front());
  network.lines.back().bus_from = "s";
  network.lines.back().bus_to = "a";
  const std::size_t unit[] = {0};
  const std::vector<CutOff> cuts = buses_cut_off(network, unit);
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_EQ(cut_off_message(cuts[0]),
            "transformer kept: left out, it takes every source from the 1 bus behind it (c first), which hold 0 loads");
  EXPECT_EQ(cut_off_message(cuts[1]),
            "transformer u: left out, it takes every source from the 1 bus behind it (d first), which hold 1 load");
  network.untyped.clear();
  EXPECT_TRUE(buses_cut_off(network).empty());
}

TEST(CutOffTest, WindingByWindingBusesJoinAsAList) {
  MulticonductorNetworkTables network = feeder();
  // The kept transformer restated winding by winding: `bus=` before any `wdg=` is the first
  // winding's; a winding number that is no small count leaves the active winding as it was.
  network.untyped.back() = kept("autotrans", "kept", {{"bus", "b.1.2.3"}, {"wdg", "2"}, {"conn", "wye"},
                                                      {"wdg", "x"}, {"Bus", "\"C\""}, {"wdg", "999"}});
  std::vector<std::string> messages;
  for (const CutOff& cut : buses_cut_off(network)) messages.push_back(cut_off_message(cut));
  EXPECT_EQ(messages.back(),
            "autotrans kept: left out, it takes every source from the 2 buses behind it (c first), which hold 1 load");
  // A later `buses` list restates every winding.
  network.untyped.back().props.push_back(UntypedProperty{std::string("buses"), std::string("[b b]")});
  EXPECT_EQ(buses_cut_off(network).size(), 1u);
}

}  // namespace
}  // namespace kelvane::dist
