// The detailed connectivity of a CGMES read: containers, voltage levels, nodes, bus-breaker and
// calculated buses, busbar sections, terminals and switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tx/format/cgmes/read/detail.h"
#include "tx/format/cgmes/support/assembly_fixture.h"

namespace kelvane::tx {
namespace {

using cgmes_test::assembly_fixture;

// The kind is part of the id, so a comparison fails on a wrong kind as well as on a wrong object.
// A line is a `branch` here and a consumer a `load`.
ComponentId detail_id(std::string_view kind, std::string_view identity) {
  return core::new_component_id(std::string{kind}, std::string{identity}).value();
}

std::string detail_base_voltage(std::string_view identity, std::string_view kv) {
  return core::str_cat("<cim:BaseVoltage rdf:ID='", identity, "'><cim:BaseVoltage.nominalVoltage>", kv,
                       "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>");
}

// An empty `base` leaves the BaseVoltage reference out altogether instead of writing an empty one;
// such a level is read with a nominal voltage of 0.0. `more` is raw XML placed inside the element,
// such as a substation reference or a voltage limit.
std::string voltage_level(std::string_view identity, std::string_view base, std::string_view more = "") {
  return core::str_cat("<cim:VoltageLevel rdf:ID='", identity, "'>",
                       base.empty() ? std::string{}
                                    : core::str_cat("<cim:VoltageLevel.BaseVoltage rdf:resource='#", base, "'/>"),
                       more, "</cim:VoltageLevel>");
}

// An empty `container` gives a node that belongs nowhere. Such a node gets no connectivity node
// record, and a terminal on it gets no terminal record, as `cn4` and `t_lost` show below. `more`
// carries the link to a TopologicalNode.
std::string connectivity_node(std::string_view identity, std::string_view container, std::string_view more = "") {
  return core::str_cat("<cim:ConnectivityNode rdf:ID='", identity, "'>",
                       container.empty() ? std::string{}
                                         : core::str_cat("<cim:ConnectivityNode.ConnectivityNodeContainer "
                                                         "rdf:resource='#",
                                                         container, "'/>"),
                       more, "</cim:ConnectivityNode>");
}

// A terminal of `equipment`; `connection` is the whole node property (or empty).
std::string terminal(std::string_view identity, std::string_view equipment, std::string_view connection,
                     std::string_view more = "") {
  return core::str_cat("<cim:Terminal rdf:ID='", identity, "'><cim:Terminal.ConductingEquipment rdf:resource='#",
                       equipment, "'/>", connection, more, "</cim:Terminal>");
}

std::string on_node(std::string_view node) {
  return core::str_cat("<cim:Terminal.ConnectivityNode rdf:resource='#", node, "'/>");
}

std::string on_bus(std::string_view node) {
  return core::str_cat("<cim:Terminal.TopologicalNode rdf:resource='#", node, "'/>");
}

std::string detail_sequence(int number) {
  return core::str_cat("<cim:ACDCTerminal.sequenceNumber>", number, "</cim:ACDCTerminal.sequenceNumber>");
}

// Writes the equipment and its two terminals, `br` giving `br_1` and `br_2` with sequence numbers
// 1 and 2. `node1` and `node2` are whole properties from `on_node` or `on_bus`, not identities, so
// an empty string leaves that end unconnected. `more` goes into the equipment element and not into
// the terminals.
std::string two_terminal(std::string_view class_name, std::string_view identity, std::string_view node1,
                         std::string_view node2, std::string_view more = "") {
  return core::str_cat("<cim:", class_name, " rdf:ID='", identity, "'>", more, "</cim:", class_name, ">",
                       terminal(core::str_cat(identity, "_1"), identity, node1, detail_sequence(1)),
                       terminal(core::str_cat(identity, "_2"), identity, node2, detail_sequence(2)));
}

std::string boolean(std::string_view property, bool value) {
  return core::str_cat("<cim:", property, ">", value ? "true" : "false", "</cim:", property, ">");
}

// The 3.0 node-breaker set of the issue, without TopologicalNodes: ConnectivityNodes in two voltage
// levels (one held by a Bay), a busbar section, closed and open breakers.
std::string node_breaker_body() {
  // The gaps in this body matter to the test: `vl3` has no base voltage and no nodes, `cn4` has no
  // container, `ds` states just a normal position and `gd` no position at all. Adding an object
  // also changes the expected lists and, for terminals, the positions they are checked at.
  return core::str_cat(
      detail_base_voltage("bv400", "400"), detail_base_voltage("bv110", "110"),
      "<cim:Substation rdf:ID='sub'/>",
      voltage_level("vl1", "bv400", "<cim:VoltageLevel.Substation rdf:resource='#sub'/>"
                                    "<cim:VoltageLevel.highVoltageLimit>420</cim:VoltageLevel.highVoltageLimit>"),
      voltage_level("vl2", "bv110"), voltage_level("vl3", ""),
      "<cim:Bay rdf:ID='bay2'><cim:Bay.VoltageLevel rdf:resource='#vl2'/></cim:Bay>",
      connectivity_node("cn1", "vl1"), connectivity_node("cn2", "vl1"), connectivity_node("cn3", "bay2"),
      connectivity_node("cn4", ""), connectivity_node("cn5", "vl1"),
      "<cim:BusbarSection rdf:ID='bbs'/>", terminal("t_bbs", "bbs", on_node("cn1")),
      two_terminal("Breaker", "br_closed", on_node("cn1"), on_node("cn2"), boolean("Switch.open", false)),
      two_terminal("Breaker", "br_open", on_node("cn2"), on_node("cn5"),
                   core::str_cat(boolean("Switch.open", true), boolean("Switch.retained", true))),
      two_terminal("Disconnector", "ds", on_node("cn1"), on_node("cn5"), boolean("Switch.normalOpen", true)),
      two_terminal("GroundDisconnector", "gd", on_node("cn2"), on_node("cn5")),
      "<cim:EnergyConsumer rdf:ID='load'/>", terminal("t_load", "load", on_node("cn3")),
      "<cim:SvPowerFlow rdf:ID='f'><cim:SvPowerFlow.Terminal rdf:resource='#t_load'/>"
      "<cim:SvPowerFlow.p>12</cim:SvPowerFlow.p><cim:SvPowerFlow.q>-3</cim:SvPowerFlow.q></cim:SvPowerFlow>",
      // Connected to nothing: placed by its equipment's container, recorded as not connected.
      "<cim:EnergyConsumer rdf:ID='stray'><cim:Equipment.EquipmentContainer rdf:resource='#vl3'/></cim:EnergyConsumer>",
      terminal("t_stray", "stray", ""),
      "<cim:EnergyConsumer rdf:ID='off'><cim:Equipment.EquipmentContainer rdf:resource='#vl3'/></cim:EnergyConsumer>",
      terminal("t_off", "off", "", boolean("ACDCTerminal.connected", false)),
      // A terminal whose node has no container has no container either.
      "<cim:EnergyConsumer rdf:ID='lost'><cim:Equipment.EquipmentContainer rdf:resource='#vl3'/></cim:EnergyConsumer>",
      terminal("t_lost", "lost", on_node("cn4")), "<cim:Junction rdf:ID='j'/>");
}

// Calculated buses as the bus stage would make them: cn1, cn2 on bus 1 (vl1), cn3 on bus 2 (vl2);
// cn4 and cn5 without a bus.
std::unique_ptr<cgmes_test::AssemblyFixture> node_breaker_fixture() {
  auto fixture = assembly_fixture(node_breaker_body());
  EXPECT_TRUE(fixture->calculated);
  const CgmesObjectStore& store = fixture->store;
  // A reference, so the writes below reach the fixture's own map. It is indexed by an object's
  // position in the store and holds bus numbers from 1 up, with 0 for an object on no bus.
  std::vector<std::uint64_t>& buses = fixture->maps.node_bus_numbers;
  // Clears the numbers the fixture came with; without this `cn4` and `cn5` could keep a bus, and
  // the absent bus expected for `cn5` would not hold.
  std::fill(buses.begin(), buses.end(), 0);
  buses[*store.position_of("cn1")] = 1;
  buses[*store.position_of("cn2")] = 1;
  buses[*store.position_of("cn3")] = 2;
  // Buses count from 1 while this list counts from 0: the first entry, 400 kV, belongs to bus 1
  // and the second, 110 kV, to bus 2.
  fixture->maps.bus_nominal_kv = {400.0, 110.0};
  // States the same grouping as `node_bus_numbers`, seen from the bus. Neither is derived from the
  // other here, so a change to one has to be made in both.
  fixture->calculated_buses = {CalculatedBusEntry{"vl1", {"cn1", "cn2"}, 1}, CalculatedBusEntry{"vl2", {"cn3"}, 2}};
  return fixture;
}

TEST(CgmesDetail, NodeBreakerSetInCalculatedMode) {
  auto fixture = node_breaker_fixture();
  CaseResult<DetailedConnectivity> built = build_detailed_connectivity(fixture->context(), CgmesRelease::Cim100, {});
  ASSERT_TRUE(built.ok()) << display_case_error(built.error());
  const DetailedConnectivity& detail = built.value();

  EXPECT_EQ(detail.substations, (std::vector<Substation>{{detail_id("substation", "sub")}}));
  ASSERT_EQ(detail.voltage_levels.size(), 3u);
  // The 400.0 comes through the level's reference to `bv400`, not from the level itself; the
  // substation and the limit come from the XML passed as `more`.
  VoltageLevel vl1{detail_id("voltage_level", "vl1"), detail_id("substation", "sub"), 400.0};
  vl1.high_voltage_limit_kv = 420.0;
  vl1.topology_kind = TopologyKind::node_breaker;
  vl1.buses = {1};
  EXPECT_EQ(detail.voltage_levels[0], vl1);
  // Nodes held by a Bay make its voltage level node-breaker.
  EXPECT_EQ(detail.voltage_levels[1].topology_kind, TopologyKind::node_breaker);
  EXPECT_EQ(detail.voltage_levels[1].buses, std::vector<std::uint64_t>{2});
  EXPECT_EQ(detail.voltage_levels[1].nominal_kv, 110.0);
  // `vl3` contains equipment but no ConnectivityNode. That makes it bus-breaker, and its missing
  // base voltage is read as 0.0 and not as an error.
  EXPECT_EQ(detail.voltage_levels[2].topology_kind, TopologyKind::bus_breaker);
  EXPECT_EQ(detail.voltage_levels[2].nominal_kv, 0.0);
  EXPECT_TRUE(detail.voltage_levels[2].buses.empty());

  const ComponentId level1 = detail_id("voltage_level", "vl1");
  // Four records for five nodes: `cn4` has no container and is left out. `cn5` has a container but
  // bus number 0, which becomes an absent bus in the record and not a bus 0.
  EXPECT_EQ(detail.connectivity_nodes,
            (std::vector<ConnectivityNode>{{detail_id("connectivity_node", "cn1"), level1, std::nullopt, 1},
                                           {detail_id("connectivity_node", "cn2"), level1, std::nullopt, 1},
                                           {detail_id("connectivity_node", "cn3"), detail_id("voltage_level", "vl2"), std::nullopt, 2},
                                           {detail_id("connectivity_node", "cn5"), level1, std::nullopt, std::nullopt}}));
  EXPECT_TRUE(detail.bus_breaker_buses.empty());
  EXPECT_EQ(detail.calculated_buses,
            (std::vector<CalculatedBus>{
                {level1, 1, {detail_id("connectivity_node", "cn1"), detail_id("connectivity_node", "cn2")}},
                {detail_id("voltage_level", "vl2"), 2, {detail_id("connectivity_node", "cn3")}}}));
  // `bbs` states no EquipmentContainer. Its level comes by way of its terminal: `t_bbs` is on
  // `cn1`, and `cn1` lies in `vl1`.
  EXPECT_EQ(detail.busbar_sections,
            (std::vector<BusbarSection>{{detail_id("busbar_section", "bbs"), level1, detail_id("connectivity_node", "cn1")}}));
  EXPECT_EQ(detail.junctions, (std::vector<Junction>{{detail_id("junction", "j")}}));

  const auto node = [](std::string_view identity) {
    return TopologyEndpoint{TopologyEndpointKind::node, detail_id("connectivity_node", identity)};
  };
  // The last two flags are open and retained. `br_closed` and `br_open` state `Switch.open`; `ds`
  // states just `Switch.normalOpen` as true, which is taken as its position, so it is open; `gd`
  // states neither and counts as closed. A GroundDisconnector is recorded with the disconnector
  // kind.
  EXPECT_EQ(detail.switches,
            (std::vector<TopologySwitch>{
                {detail_id("switch", "br_closed"), level1, TopologySwitchKind::breaker, node("cn1"), node("cn2"), false, false},
                {detail_id("switch", "br_open"), level1, TopologySwitchKind::breaker, node("cn2"), node("cn5"), true, true},
                {detail_id("switch", "ds"), level1, TopologySwitchKind::disconnector, node("cn1"), node("cn5"), true, false},
                {detail_id("switch", "gd"), level1, TopologySwitchKind::disconnector, node("cn2"), node("cn5"), false,
                 false}}));

  // Terminals sort by equipment kind and identity, then terminal number; t_lost has no container.
  std::vector<std::string> order;
  for (const Terminal& record : detail.terminals) order.emplace_back(record.component->local_id());
  // The equipment kinds sort as busbar_section, load, switch. Within the loads the order is
  // `load`, `off`, `stray`, which fixes the positions 1, 2 and 3 used below. `t_lost` is missing
  // even though its equipment lies in `vl3`, because its node's missing container decides.
  EXPECT_EQ(order, (std::vector<std::string>{"t_bbs", "t_load", "t_off", "t_stray", "br_closed_1", "br_closed_2",
                                             "br_open_1", "br_open_2", "ds_1", "ds_2", "gd_1", "gd_2"}));
  const Terminal& load = detail.terminals[1];
  // Terminal number 1 comes from its place, as `t_load` states none. The two empty fields are the
  // bus-breaker buses, which need TopologicalNodes, and 12.0 and -3.0 are the p and q of the
  // SvPowerFlow that names this terminal.
  EXPECT_EQ(load, (Terminal{detail_id("terminal", "t_load"), detail_id("load", "load"), 1, true, detail_id("voltage_level", "vl2"),
                            std::nullopt, std::nullopt, detail_id("connectivity_node", "cn3"), 12.0, -3.0}));
  EXPECT_FALSE(detail.terminals[2].connected);
  // `t_stray` says nothing about being connected, yet it is recorded as not connected, since it
  // names no node. Its level falls back to the container of its equipment.
  EXPECT_EQ(detail.terminals[3], (Terminal{detail_id("terminal", "t_stray"), detail_id("load", "stray"), 1, false,
                                          detail_id("voltage_level", "vl3"), std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(detail.terminals[5].terminal, 2);

  // Only the terminal that was connected counts as unplaced.
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{"1 connected terminal(s) (sample `t_stray`) reference neither a ConnectivityNode "
                                      "nor a TopologicalNode, so nothing places them on a bus; their records state no "
                                      "connection"}));
  EXPECT_EQ(fixture->findings.entries[0].code, &k_read_cgmes_record_unmapped);

  // One metadata record per object, sorted by component.
  EXPECT_EQ(detail.component_metadata.size(), fixture->store.objects().size());
  EXPECT_TRUE(std::is_sorted(detail.component_metadata.begin(), detail.component_metadata.end(),
                             [](const ComponentMetadata& a, const ComponentMetadata& b) { return a.component < b.component; }));
}

TEST(CgmesDetail, SwitchTerminalWithoutTopologyFails) {
  // The empty last argument leaves `br_2` without any node while `br_1` sits on `cn`. For a load
  // the same gap is just a finding, but a switch record needs an endpoint on both sides, so the
  // whole build fails.
  auto fixture = assembly_fixture(core::str_cat(
      voltage_level("vl", ""), connectivity_node("cn", "vl"),
      two_terminal("Breaker", "br", on_node("cn"), "")));
  CaseResult<DetailedConnectivity> built = build_detailed_connectivity(fixture->context(), CgmesRelease::Cim100, {});
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(display_case_error(built.error()), "CGMES read error: switch `br` terminal has no topology connection");
}

TEST(CgmesDetail, TerminalsFollowTerminalNumbersAndSwitchKindsTheirClass) {
  // The terminals of `line` stand in the document as 2 then 1, so reading order and sequence
  // number disagree. The fuse and the jumper likewise stand before the load-break switch, so
  // records in document order would fail the checks.
  auto fixture = assembly_fixture(core::str_cat(
      voltage_level("vl", ""), connectivity_node("a", "vl"), connectivity_node("b", "vl"),
      "<cim:ACLineSegment rdf:ID='line'/>", terminal("second", "line", on_node("b"), detail_sequence(2)),
      terminal("first", "line", on_node("a"), detail_sequence(1)),
      two_terminal("Fuse", "fuse", on_node("a"), on_node("b")),
      two_terminal("Jumper", "jumper", on_node("a"), on_node("b")),
      two_terminal("LoadBreakSwitch", "lbs", on_node("a"), on_node("b"))));
  CaseResult<DetailedConnectivity> built = build_detailed_connectivity(fixture->context(), CgmesRelease::Cim100, {});
  ASSERT_TRUE(built.ok()) << display_case_error(built.error());
  const DetailedConnectivity& detail = built.value();
  ASSERT_GE(detail.terminals.size(), 2u);
  EXPECT_EQ(detail.terminals[0].component, detail_id("terminal", "first"));
  EXPECT_EQ(detail.terminals[0].terminal, 1);
  EXPECT_EQ(detail.terminals[1].component, detail_id("terminal", "second"));
  EXPECT_EQ(detail.terminals[1].terminal, 2);
  std::vector<TopologySwitchKind> kinds;
  for (const TopologySwitch& record : detail.switches) kinds.push_back(record.kind);
  // Classes are visited in a fixed order: load-break switches before fuses and jumpers.
  EXPECT_EQ(kinds, (std::vector<TopologySwitchKind>{TopologySwitchKind::load_break_switch, TopologySwitchKind::breaker,
                                                    TopologySwitchKind::breaker}));
  // Fuse and jumper both become breakers, so the list of kinds can't tell them apart; the id at
  // position 1 shows that the fuse comes first.
  EXPECT_EQ(detail.switches[1].component, detail_id("switch", "fuse"));
}

// Terminals that state no sequence number are numbered by their place among their equipment's
// terminals, so a line's two ends never share a number.
TEST(CgmesDetail, UnnumberedTerminalsTakeTheirPlace) {
  auto fixture = assembly_fixture(core::str_cat(
      voltage_level("vl", ""), connectivity_node("a", "vl"), connectivity_node("b", "vl"),
      "<cim:ACLineSegment rdf:ID='line'/><cim:EnergyConsumer rdf:ID='load'/>",
      terminal("end1", "line", on_node("a")), terminal("end2", "line", on_node("b")),
      terminal("only", "load", on_node("b"))));
  CaseResult<DetailedConnectivity> built = build_detailed_connectivity(fixture->context(), CgmesRelease::Cim100, {});
  ASSERT_TRUE(built.ok()) << display_case_error(built.error());
  std::vector<std::pair<std::string, int>> numbers;
  for (const Terminal& record : built.value().terminals) {
    numbers.emplace_back(record.component ? record.component->local_id() : std::string(), record.terminal);
  }
  std::sort(numbers.begin(), numbers.end());
  // `end1` and `end2` share a line and get 1 and 2; `only` starts again at 1 because the count is
  // kept per equipment.
  EXPECT_EQ(numbers, (std::vector<std::pair<std::string, int>>{{"end1", 1}, {"end2", 2}, {"only", 1}}));
}

// ---- Topological-node mode ----

std::string detail_topological_node(std::string_view identity, std::string_view container) {
  return core::str_cat("<cim:TopologicalNode rdf:ID='", identity, "'>",
                       container.empty() ? std::string{}
                                         : core::str_cat("<cim:TopologicalNode.ConnectivityNodeContainer "
                                                         "rdf:resource='#",
                                                         container, "'/>"),
                       "</cim:TopologicalNode>");
}

std::string in_topological_node(std::string_view node) {
  return core::str_cat("<cim:ConnectivityNode.TopologicalNode rdf:resource='#", node, "'/>");
}

TEST(CgmesDetail, TopologicalNodesFollowTheirConnectivityNodes) {
  auto fixture = assembly_fixture(
      core::str_cat(
          "<cim:Substation rdf:ID='be'><entsoe:Substation.Country "
          "rdf:resource='http://iec.ch/TC57/2013/CIM-schema-cim16#CountryCode.BE'/></cim:Substation>"
          "<cim:Substation rdf:ID='lit'><entsoe:Substation.Country>BE</entsoe:Substation.Country></cim:Substation>",
          voltage_level("vl1", ""), voltage_level("vl2", ""),
          // tn1 says vl1 but its nodes lie in vl2; tn2 has no nodes; tn3 has one node in each level.
          detail_topological_node("tn1", "vl1"), detail_topological_node("tn2", "vl2"), detail_topological_node("tn3", "vl1"),
          connectivity_node("cn1", "vl2", in_topological_node("tn1")),
          connectivity_node("cn2", "vl2", in_topological_node("tn1")),
          connectivity_node("cn3", "vl2", in_topological_node("tn3")),
          connectivity_node("cn4", "vl1", in_topological_node("tn3")),
          "<cim:ACLineSegment rdf:ID='line'/>",
          terminal("lt", "line", core::str_cat(on_bus("tn2"), on_node("cn1")),
                   "<cim:Terminal.sequenceNumber>3</cim:Terminal.sequenceNumber>")),
      true);
  ASSERT_FALSE(fixture->calculated);
  CaseResult<DetailedConnectivity> built = build_detailed_connectivity(fixture->context(), CgmesRelease::Cim16, {});
  ASSERT_TRUE(built.ok()) << display_case_error(built.error());
  const DetailedConnectivity& detail = built.value();

  ASSERT_EQ(detail.substations.size(), 2u);
  EXPECT_EQ(detail.substations[0].country, "BE");
  // The country is taken from a reference to a CountryCode value. The literal text `BE` in `lit`
  // gives no country, and no error either.
  EXPECT_EQ(detail.substations[1].country, std::nullopt);

  const ComponentId level1 = detail_id("voltage_level", "vl1");
  const ComponentId level2 = detail_id("voltage_level", "vl2");
  // Buses 1, 2, 3 are tn1, tn2, tn3; the voltage levels list the buses of the nodes they own.
  EXPECT_EQ(detail.voltage_levels[0].buses, (std::vector<std::uint64_t>{1, 3}));
  // These lists go by the container each TopologicalNode states: `tn1` says `vl1`, so bus 1 is
  // listed there, although the bus-breaker record below puts `tn1` in `vl2`. The two places
  // therefore need not agree.
  EXPECT_EQ(detail.voltage_levels[1].buses, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(detail.voltage_levels[0].topology_kind, TopologyKind::node_breaker);

  // The level follows the ConnectivityNodes when they agree: both nodes of `tn1` lie in `vl2`,
  // which overrules `vl1`. `tn3` has one node in each level, so its own `vl1` stands, and `tn2`
  // with no nodes keeps its own `vl2`.
  EXPECT_EQ(detail.bus_breaker_buses,
            (std::vector<BusBreakerBus>{{detail_id("bus", "tn1"), level2, 1}, {detail_id("bus", "tn2"), level2, 2},
                                        {detail_id("bus", "tn3"), level1, 3}}));
  // A calculated bus lists just the member nodes that lie in its level: `cn3` belongs to `tn3` but
  // lies in `vl2`, so bus 3 in `vl1` holds `cn4` alone. `tn2` has no nodes and gets no record.
  EXPECT_EQ(detail.calculated_buses,
            (std::vector<CalculatedBus>{
                {level2, 1, {detail_id("connectivity_node", "cn1"), detail_id("connectivity_node", "cn2")}},
                {level1, 3, {detail_id("connectivity_node", "cn4")}}}));
  EXPECT_EQ(detail.connectivity_nodes.size(), 4u);
  EXPECT_EQ(detail.connectivity_nodes[3].calculated_bus, 3u);

  ASSERT_EQ(detail.terminals.size(), 1u);
  // `lt` names both `tn2` and `cn1`, although `cn1` belongs to `tn1`. Both references are kept:
  // the bus fields name `tn2` and the node field `cn1`, and neither corrects the other. The number
  // 3 is taken as stated, although the line has one terminal.
  EXPECT_EQ(detail.terminals[0],
            (Terminal{detail_id("terminal", "lt"), detail_id("branch", "line"), 3, true, level2, detail_id("bus", "tn2"),
                      detail_id("bus", "tn2"), detail_id("connectivity_node", "cn1")}));

  // `tn3` gives no message even though one of its nodes lies in `vl2`; with its nodes split over
  // two levels there is no single container to follow.
  EXPECT_EQ(fixture->messages(),
            (std::vector<std::string>{"TopologicalNode `tn1` is contained by `vl1` while its ConnectivityNodes are "
                                      "contained by `vl2`; the topology records follow the ConnectivityNodes"}));
  EXPECT_EQ(fixture->findings.entries[0].code, &k_read_cgmes_value_approximated);
}

TEST(CgmesDetail, BusbarSectionsOnTopologicalNodes) {
  struct Case {
    std::string body;
    // False clears the bus number of every object before the build, leaving the TopologicalNode in
    // the document but on no bus.
    bool node_has_bus;
    bool placed;
    std::string finding;  // the busbar step's finding, if any
  };
  const std::string levels = core::str_cat(voltage_level("vl", ""), voltage_level("other", ""),
                                           "<cim:Substation rdf:ID='sub'/>",
                                           "<cim:Bay rdf:ID='bay'><cim:Bay.VoltageLevel rdf:resource='#vl'/></cim:Bay>");
  const auto section = [](std::string_view connection) {
    return core::str_cat("<cim:BusbarSection rdf:ID='bbs'><cim:IdentifiedObject.name>BBS</cim:IdentifiedObject.name>"
                         "<cim:Equipment.EquipmentContainer rdf:resource='#vl'/></cim:BusbarSection>",
                         terminal("tb", "bbs", connection));
  };
  const Case cases[] = {
      {core::str_cat(levels, detail_topological_node("tn", "vl"), section(on_bus("tn"))), true, true, ""},
      // The node's container through a Bay is its voltage level.
      {core::str_cat(levels, detail_topological_node("tn", "bay"), section(on_bus("tn"))), true, true, ""},
      {core::str_cat(levels, detail_topological_node("tn", "vl"), section("")), true, false,
       "BusbarSection BBS has neither a ConnectivityNode nor a TopologicalNode and was skipped"},
      {core::str_cat(levels, detail_topological_node("tn", "vl"), section(on_bus("tn"))), false, false,
       "BusbarSection BBS TopologicalNode tn has no calculated bus and was skipped"},
      // The node's own container is a substation, not a voltage level.
      {core::str_cat(levels, detail_topological_node("tn", "sub"), section(on_bus("tn"))), true, false,
       "BusbarSection BBS has inconsistent topology and equipment containers and was skipped"},
      // The node says `other` while its ConnectivityNode lies in `vl`.
      {core::str_cat(levels, detail_topological_node("tn", "other"), connectivity_node("cn", "vl", in_topological_node("tn")),
                     section(on_bus("tn"))),
       true, false, "BusbarSection BBS has inconsistent topology and equipment containers and was skipped"},
      // A node without a container places nothing: the section is skipped without a word.
      {core::str_cat(levels, detail_topological_node("tn", ""), section(on_bus("tn"))), true, false, ""},
  };
  for (const Case& test : cases) {
    auto fixture = assembly_fixture(test.body);
    // `assign` keeps the length, which has to match the store's positions, and sets each number to
    // 0, the mark for no bus.
    if (!test.node_has_bus) fixture->maps.node_bus_numbers.assign(fixture->maps.node_bus_numbers.size(), 0);
    CaseResult<DetailedConnectivity> built = build_detailed_connectivity(fixture->context(), CgmesRelease::Cim100, {});
    ASSERT_TRUE(built.ok()) << display_case_error(built.error());
    const DetailedConnectivity& detail = built.value();
    const auto busbar_finding = std::find_if(
        fixture->findings.entries.begin(), fixture->findings.entries.end(),
        [](const CgmesFinding& finding) { return finding.message.starts_with("BusbarSection"); });
    if (test.finding.empty()) {
      EXPECT_EQ(busbar_finding, fixture->findings.entries.end()) << test.body;
    } else {
      ASSERT_NE(busbar_finding, fixture->findings.entries.end()) << test.body;
      EXPECT_EQ(busbar_finding->message, test.finding);
      EXPECT_EQ(busbar_finding->code, &k_read_cgmes_record_unmapped);
    }
    if (!test.placed) {
      EXPECT_TRUE(detail.busbar_sections.empty()) << test.body;
      continue;
    }
    // With no ConnectivityNode in the document, the section needs one made for it. Its identity is
    // `terminal-` followed by the terminal's id, so `tb` gives `terminal-tb`.
    const ComponentId synthetic = detail_id("connectivity_node", "terminal-tb");
    EXPECT_EQ(detail.busbar_sections,
              (std::vector<BusbarSection>{{detail_id("busbar_section", "bbs"), detail_id("voltage_level", "vl"), synthetic}}));
    EXPECT_EQ(detail.connectivity_nodes,
              (std::vector<ConnectivityNode>{{synthetic, detail_id("voltage_level", "vl"), std::nullopt, 1}}));
    ASSERT_EQ(detail.terminals.size(), 1u);
    // The terminal has to point at the made node too, or the section and its terminal would lie on
    // different nodes; its bus fields still name the TopologicalNode.
    EXPECT_EQ(detail.terminals[0].node, synthetic);
    EXPECT_EQ(detail.terminals[0].bus, detail_id("bus", "tn"));
    EXPECT_EQ(detail.terminals[0].connectable_bus, detail_id("bus", "tn"));
  }
}

TEST(CgmesDetail, TerminalContainerDoesNotFallBackFromANodeWithoutOne) {
  auto fixture = assembly_fixture(core::str_cat(
      voltage_level("vl", ""), connectivity_node("cn", ""),
      "<cim:EnergyConsumer rdf:ID='e'><cim:Equipment.EquipmentContainer rdf:resource='#vl'/></cim:EnergyConsumer>",
      terminal("t1", "e", on_node("cn")), terminal("t2", "e", "")));
  // `t1` has a node, and that node's missing container is the answer; the `vl` of its equipment is
  // not tried. `t2` has no node, so there the equipment's container is used.
  EXPECT_EQ(terminal_container(fixture->store, "t1"), std::nullopt);
  EXPECT_EQ(terminal_container(fixture->store, "t2"), "vl");
}

}  // namespace
}  // namespace kelvane::tx
