// The graph view of a multiconductor network and its JSON text.
#include "dist/graph/network_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/reader.h"

namespace kelvane::dist {
namespace {

// The tests build small networks, turn them into a graph of bus nodes and element edges, and check
// the graph or its JSON text. Lines, switches and transformer windings become edges, while
// sources, loads and inverters attach to the terminals of their bus. Bus names resolve without
// regard to case, and a name that no bus record holds gets a node when an element refers to it.
// This helper fills just the fields that the graph tests need and leaves the others at their
// defaults.
DistBus graph_bus(std::string id, StringList terminals, StringList grounded = {}) {
  DistBus out;
  out.id = std::move(id);
  out.terminals = std::move(terminals);
  out.grounded = std::move(grounded);
  return out;
}

TEST(NetworkGraph, WorkedExample) {
  MulticonductorNetworkTables network;
  DistBus source_bus = graph_bus("SourceBus", {"1", "2", "3"});
  source_bus.location = DistLocation{-1.5, 2.25, std::nullopt};
  network.buses.push_back(source_bus);
  network.buses.push_back(graph_bus("b2", {"1", "2", "3", "4"}, {"4"}));
  DistLine line;
  line.name = "L1";
  // Both ends are spelled differently from the bus records; the edge in the JSON carries the
  // spelling of the bus, `SourceBus` and `b2`.
  line.bus_from = "sourcebus";
  line.bus_to = "B2";
  line.terminal_map_from = {"1", "2", "3"};
  line.terminal_map_to = {"1", "2", "3"};
  network.lines.push_back(line);
  DistLoad load;
  load.name = "ld1";
  load.bus = "b2";
  load.terminal_map = {"1"};
  // Power is given in watts and summed in kW, so 750 appears as 0.75 in `load_kw`.
  load.p_nom = {750.0};
  network.loads.push_back(load);
  VoltageSource source;
  source.name = "src";
  source.bus = "SourceBus";
  source.terminal_map = {"1", "2", "3"};
  network.sources.push_back(source);

  // The comparison fixes key order and number form as well as content. A bus without a location
  // omits `xy`, whereas a terminal with nothing attached still appears, with an empty list.
  EXPECT_EQ(network_graph_json(build_network_graph(network)),
            R"({"buses":[{"id":"SourceBus","terminals":["1","2","3"],"grounded":[],"xy":[-1.5,2.25],"load_kw":0.0,)"
            R"("gen_kw":0.0,"has_source":true,"terminal_attachments":{"1":[{"kind":"source","id":"src"}],)"
            R"("2":[{"kind":"source","id":"src"}],"3":[{"kind":"source","id":"src"}]}},)"
            R"({"id":"b2","terminals":["1","2","3","4"],"grounded":["4"],"load_kw":0.75,"gen_kw":0.0,)"
            R"("has_source":false,"terminal_attachments":{"1":[{"kind":"load","id":"ld1"}],"2":[],"3":[],"4":[]}}],)"
            R"("edges":[{"kind":"line","id":"L1","from":"SourceBus","to":"b2","conductors":[["1","1"],["2","2"],)"
            R"(["3","3"]],"closed":true,"n_phases":3}]})");
}

TEST(NetworkGraph, EmptyNetwork) {
  EXPECT_EQ(network_graph_json(build_network_graph(MulticonductorNetworkTables{})), R"({"buses":[],"edges":[]})");
}

TEST(NetworkGraph, NodesOnDemandCaseAndCoordinatesFromExtras) {
  MulticonductorNetworkTables network;
  network.buses.push_back(graph_bus("a", {}));
  // Names that differ just in case keep separate nodes, so these two occupy positions 0 and 1.
  network.buses.push_back(graph_bus("A", {}));
  core::json::Result<core::json::ValueTree> extras =
      core::json::parse_value_tree(R"({"lat":45,"lon":-93,"x":"1"})", core::json::ObjectOrder::sorted);
  ASSERT_TRUE(extras.ok());
  network.buses[0].extras = Extras(std::move(extras).value());
  // A location with a NaN coordinate is not used, so the position falls back to `lon` and `lat` in
  // the extras; the lone `x` has no partner and plays no part.
  network.buses[0].location = DistLocation{NAN, 1.0, std::nullopt};
  DistSwitch open_switch;
  open_switch.name = "sw";
  open_switch.bus_from = "a";
  open_switch.bus_to = "elsewhere";
  open_switch.terminal_map_from = {"1", "2", "3"};
  // The maps differ in length, and pairing stops at the shorter one, which gives 3 conductors and
  // 3 phases.
  open_switch.terminal_map_to = {"1", "2", "3", "4"};
  open_switch.open = true;
  network.switches.push_back(open_switch);
  DistTransformer transformer;
  transformer.name = "t";
  transformer.phases = 3;
  // Three windings give an edge for each pair: a to b, a to c and b to c. With the switch that
  // makes 4 edges, and the last one runs from b to c.
  for (const char* name : {"a", "b", "c"}) {
    DistWinding winding;
    winding.bus = name;
    winding.terminal_map = {"1"};
    transformer.windings.push_back(winding);
  }
  network.transformers.push_back(transformer);
  DistIbr ibr;
  ibr.name = "pv";
  ibr.bus = "c";
  ibr.p_avail = 500.0;
  // The available power of 500 W takes precedence over this limit, so the bus shows 0.5 kW of
  // generation and not 9.
  ibr.p_max = FloatList{9000.0};
  network.ibrs.push_back(ibr);
  DistLoad load;
  load.name = "nan";
  load.bus = "b";
  load.p_nom = {NAN};
  network.loads.push_back(load);

  const NetworkGraph graph = build_network_graph(network);
  // The two recorded buses come first, then nodes in the order they are first referred to:
  // `elsewhere` from the switch, then `b` and `c` from the transformer.
  ASSERT_EQ(graph.buses.size(), 5u);
  ASSERT_TRUE(graph.buses[0].xy.has_value());
  // The pair is x then y, so longitude comes before latitude.
  EXPECT_EQ(*graph.buses[0].xy, std::pair(-93.0, 45.0));
  EXPECT_EQ(graph.buses[2].id, "elsewhere");
  EXPECT_EQ(graph.edges[0].from, "A");  // the later of two equal names wins
  EXPECT_FALSE(graph.edges[0].closed);
  EXPECT_EQ(graph.edges[0].n_phases, 3u);
  EXPECT_EQ(graph.edges[0].conductors.size(), 3u);
  ASSERT_EQ(graph.edges.size(), 4u);
  EXPECT_EQ(graph.edges[3].from, "b");
  EXPECT_EQ(graph.edges[3].to, "c");
  // The phase count comes from the transformer record, since each winding here maps a single
  // terminal.
  EXPECT_EQ(graph.edges[3].n_phases, 3u);
  EXPECT_EQ(graph.buses[4].gen_kw, 0.5);
  EXPECT_EQ(graph.buses[4].terminal_attachments.begin()->first, "");  // empty map: the empty name
  // The NaN load passes into the sum unchanged, and the JSON writes it as null because JSON has no
  // spelling for NaN.
  EXPECT_TRUE(std::isnan(graph.buses[3].load_kw));
  EXPECT_NE(network_graph_json(graph).find(R"("id":"b","terminals":[],"grounded":[],"load_kw":null)"),
            std::string::npos);
}

}  // namespace
}  // namespace kelvane::dist
