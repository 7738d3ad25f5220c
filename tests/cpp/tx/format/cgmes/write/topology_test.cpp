// Node-breaker detail written by the CGMES writer: the source's substations, voltage levels and
// nodes in place of generated ones, busbar sections, switches, limit groups, and the refusals of
// topology it cannot place.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tx/format/cgmes/write/context.h"
#include "tx/format/cgmes/write/identity.h"
#include "tx/format/cgmes/write/written.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::write_topology_tests {
namespace {

using cgmes_written::count;
using cgmes_written::emit;
using cgmes_written::emit_failure;
using cgmes_written::has;
using cgmes_written::id;
using cgmes_written::mrid;
using cgmes_written::Written;

// Gives the complete reference element, closing included, so that a target whose identity merely
// begins with the expected one does not match.
std::string ref(std::string_view property, const std::string& target) {
  return "<cim:" + std::string{property} + " rdf:resource=\"#_" + target + "\"/>";
}

// The body of the object with that rdf:ID in a document, or empty.
std::string object(const std::string& document, const std::string& identity) {
  // Matches the definition of an object and not the references to it, which use rdf:resource or
  // rdf:about. The returned text starts at the attribute, so the class name is not in it; a check
  // on the class has to search the document.
  const std::size_t at = document.find("rdf:ID=\"_" + identity + "\"");
  if (at == std::string::npos) return {};
  // The closing tag of an object is indented by two spaces and its properties by four, so the
  // first such tag after the start belongs to this object.
  return document.substr(at, document.find("\n  </cim:", at) - at);
}

// Builds a terminal that is connected and stands on a connectivity node. Ends count from 1. Tests
// that need a bus instead of a node reset the node afterwards.
Terminal cgmes_write_terminal(std::string_view type, std::string_view equipment, std::uint8_t end, std::string_view level,
                  std::string_view node) {
  Terminal record{std::nullopt, id(type, equipment), end, true, id("voltage_level", level)};
  record.node = id("connectivity_node", node);
  return record;
}

// Buses 1 and 2 (110 kV) joined by line L1, a load LD at bus 2. Substation S1 holds node-breaker
// levels VL1 (bus 1: nodes N1 on busbar BB1, N2 behind breaker SW1) and VL2 (bus 2: node N3; N4 is
// used by nothing). L1 carries a limit group on its end 1.
BalancedNetwork node_breaker(const std::function<void(BalancedNetwork&, DetailedConnectivity&)>& change = {}) {
  BalancedNetwork network = fixtures::network_of({1, 2}, {{1, 2}});
  for (Bus& item : buses_mut(network)) item.base_kv = 110.0;
  buses_mut(network)[0].kind = BusKind::ref;
  branches_mut(network)[0].uid = "L1";
  // A rating beside the limit group below: the group has to replace it, so no limit of 100 may
  // turn up in the output.
  branches_mut(network)[0].rate_a = 100.0;
  Load load = fixtures::load(2, 5.0, 1.0);
  load.uid = "LD";
  loads_mut(network).push_back(load);
  network.body_mut().case_metadata.case_date = "2024-03-01T12:00:00Z";

  DetailedConnectivity detailed;
  detailed.substations.push_back(Substation{id("substation", "S1")});
  for (const auto& [level, bus] : {std::pair{"VL1", 1}, std::pair{"VL2", 2}}) {
    VoltageLevel record{id("voltage_level", level), id("substation", "S1"), 110.0};
    record.buses = {static_cast<std::uint64_t>(bus)};
    detailed.voltage_levels.push_back(record);
  }
  // N1 and N2 share calculated bus 1 because the closed breaker SW1 joins them. The changes made
  // by the tests address these lists by position: nodes 0 to 3 are N1 to N4, terminals 0 to 2 are
  // L1 end 1, L1 end 2 and LD, and voltage level 1 is VL2. Add new records at the end.
  detailed.connectivity_nodes.push_back(ConnectivityNode{id("connectivity_node", "N1"), id("voltage_level", "VL1"), {}, 1});
  detailed.connectivity_nodes.push_back(ConnectivityNode{id("connectivity_node", "N2"), id("voltage_level", "VL1"), {}, 1});
  detailed.connectivity_nodes.push_back(ConnectivityNode{id("connectivity_node", "N3"), id("voltage_level", "VL2"), {}, 2});
  // N4 has no calculated bus and no terminal, which makes it the node that the writer drops with a
  // finding.
  detailed.connectivity_nodes.push_back(ConnectivityNode{id("connectivity_node", "N4"), id("voltage_level", "VL2")});
  detailed.busbar_sections.push_back(
      BusbarSection{id("busbar_section", "BB1"), id("voltage_level", "VL1"), id("connectivity_node", "N1")});
  // The two flags are open and retained: the breaker is closed and is marked as retained, as the
  // EQ and SSH checks below expect.
  detailed.switches.push_back(TopologySwitch{id("switch", "SW1"), id("voltage_level", "VL1"), TopologySwitchKind::breaker,
                                             TopologyEndpoint{TopologyEndpointKind::node, id("connectivity_node", "N1")},
                                             TopologyEndpoint{TopologyEndpointKind::node, id("connectivity_node", "N2")},
                                             false, true});
  detailed.terminals.push_back(cgmes_write_terminal("branch", "L1", 1, "VL1", "N2"));
  detailed.terminals.push_back(cgmes_write_terminal("branch", "L1", 2, "VL2", "N3"));
  detailed.terminals.push_back(cgmes_write_terminal("load", "LD", 1, "VL2", "N3"));
  // VL1 alone has a name in the metadata. VL2 and S1 have none, and S1 is expected to be written
  // under its local id.
  ComponentMetadata named{id("voltage_level", "VL1")};
  named.name = "Level one";
  detailed.component_metadata.push_back(named);
  OperationalLimitGroup group{id("branch", "L1"), 1, "G1"};
  // A permanent limit of 500 and a temporary one of 600 allowed for 60 seconds, so two limits are
  // expected from this one set.
  group.current_limits = LimitSet{500.0, std::nullopt, {TemporaryLimit{"T60", 600.0, 60, false}}};
  detailed.operational_limit_groups.push_back(group);
  // The change runs last, after the detail is complete and before it is wrapped, so it can alter
  // or remove anything built above.
  if (change) change(network, detailed);
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detailed));
  return network;
}

TEST(CgmesDetailedTopology, SourceContainersNodesAndEquipmentAreWritten) {
  const Written written = emit(node_breaker());
  ASSERT_FALSE(written.artifacts.empty());
  const std::string& eq = written.eq();
  const std::string vl1 = mrid("voltage_level", "VL1");
  const std::string vl2 = mrid("voltage_level", "VL2");
  // Containers: the source substation and levels, named by metadata or local id; no generated ones.
  EXPECT_TRUE(has(object(eq, mrid("substation", "S1")), "<cim:IdentifiedObject.name>S1<"));
  EXPECT_TRUE(has(object(eq, vl1), "<cim:IdentifiedObject.name>Level one<"));
  EXPECT_TRUE(has(object(eq, vl1), ref("VoltageLevel.Substation", mrid("substation", "S1"))));
  // The counts prove that nothing was generated beside the source containers: one substation S1
  // and the two levels VL1 and VL2.
  EXPECT_EQ(count(eq, "<cim:Substation rdf:ID"), 1u);
  EXPECT_EQ(count(eq, "<cim:VoltageLevel rdf:ID"), 2u);
  // Nodes: N1 to N3 kept in their levels and tied to the buses' TopologicalNodes; N4 dropped.
  for (const auto& [node, level] : {std::pair{"N1", vl1}, std::pair{"N2", vl1}, std::pair{"N3", vl2}}) {
    EXPECT_TRUE(has(object(eq, mrid("connectivity_node", node)), ref("ConnectivityNode.ConnectivityNodeContainer", level)));
  }
  EXPECT_TRUE(object(eq, mrid("connectivity_node", "N4")).empty());
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.RECORD_DROPPED source CGMES ConnectivityNode `connectivity_node/N4` in "
                                  "ConnectivityNodeContainer `voltage_level/VL2` is not connected"));
  // The TopologicalNode takes its identity from the number of the balanced bus, since a
  // node-breaker level has no bus record of its own to lend one.
  const std::string tn1 = cgmes_object_uuid("bus", "1");
  // N2 lies behind the breaker and still belongs to the TopologicalNode of bus 1, because its
  // calculated bus is 1.
  EXPECT_TRUE(has(written.tp(), "<cim:ConnectivityNode rdf:about=\"#_" + mrid("connectivity_node", "N2") + "\">\n    " +
                                    ref("ConnectivityNode.TopologicalNode", tn1)));
  EXPECT_TRUE(has(object(written.tp(), tn1), ref("TopologicalNode.ConnectivityNodeContainer", vl1)));
  EXPECT_EQ(count(written.tp(), "<cim:TopologicalNode rdf:ID"), 2u);
  EXPECT_EQ(count(eq, "<cim:ConnectivityNode rdf:ID"), 3u);  // no generated node: every end is attached

  // Equipment in the levels of its terminals, on the source nodes.
  const std::string line = "L1";  // a branch keeps its uid as its identity
  // The line runs from VL1 to VL2 and is placed in the level of its end 1.
  EXPECT_TRUE(has(object(eq, line), ref("Equipment.EquipmentContainer", vl1)));
  EXPECT_TRUE(has(object(eq, cgmes_object_uuid("load", "LD")), ref("Equipment.EquipmentContainer", vl2)));
  // A terminal is identified by the hash of its equipment's identity, a colon and the end number,
  // here L1:1. The later tests build their terminal identities in the same way.
  EXPECT_TRUE(has(object(eq, cgmes_object_uuid("terminal", line + ":1")),
                  ref("Terminal.ConnectivityNode", mrid("connectivity_node", "N2"))));
  // The busbar section and the switch with their terminals on N1 and N2.
  const std::string busbar = mrid("busbar_section", "BB1");
  EXPECT_TRUE(has(object(eq, busbar), ref("Equipment.EquipmentContainer", vl1)));
  // The BaseVoltage is keyed by the voltage as text, 110 without decimals. Equipment at the same
  // voltage thereby shares one object.
  EXPECT_TRUE(has(object(eq, busbar), ref("ConductingEquipment.BaseVoltage", cgmes_object_uuid("basevoltage", "110"))));
  const std::string breaker = mrid("switch", "SW1");
  EXPECT_TRUE(has(object(eq, breaker), "<cim:Switch.normalOpen>false</cim:Switch.normalOpen>\n    "
                                       "<cim:Switch.retained>true</cim:Switch.retained>"));
  EXPECT_TRUE(has(object(eq, cgmes_object_uuid("terminal", breaker + ":2")),
                  ref("Terminal.ConnectivityNode", mrid("connectivity_node", "N2"))));
  // The normal state of the switch is in the EQ document, and its present state goes to SSH; both
  // are checked because they come from the same source flag.
  EXPECT_TRUE(has(written.ssh(), "<cim:Breaker rdf:about=\"#_" + breaker + "\">\n    <cim:Switch.open>false<"));
  // The limit group replaces the line's rating: one set, a permanent and a temporary limit.
  const std::string set = cgmes_object_uuid("source_limit_set", "G1");
  EXPECT_TRUE(has(object(eq, set), ref("OperationalLimitSet.Terminal", cgmes_object_uuid("terminal", line + ":1"))));
  EXPECT_TRUE(has(eq, "<cim:IdentifiedObject.name>PATL</cim:IdentifiedObject.name>\n    " +
                          ref("OperationalLimit.OperationalLimitSet", set)));
  EXPECT_TRUE(has(eq, "<cim:CurrentLimit.normalValue>600<"));
  // Exactly two limits, the permanent and the temporary one. A third would mean that the rating of
  // 100 was written beside the group it should give way to.
  EXPECT_EQ(count(eq, "<cim:CurrentLimit rdf:ID"), 2u);
  EXPECT_TRUE(has(eq, "<cim:OperationalLimitType.acceptableDuration>60<"));
  EXPECT_FALSE(written.has_finding("projected onto the balanced buses"));
}

TEST(CgmesDetailedTopology, BusesAndEndsTheSourceDoesNotCoverGetGeneratedNodes) {
  const Written written = emit(node_breaker([](BalancedNetwork& network, DetailedConnectivity& detailed) {
    // Bus 3 is listed by no voltage level and by no node, so the writer has to generate a level, a
    // node and a place for the load.
    buses_mut(network).push_back(fixtures::bus(3));
    buses_mut(network)[2].base_kv = 20.0;
    loads_mut(network).push_back(fixtures::load(3));
    // VL2 loses its substation, but CGMES needs a container for each level. The level is expected
    // in the generated substation, with one finding for it.
    detailed.voltage_levels[1].substation.reset();
  }));
  ASSERT_FALSE(written.artifacts.empty());
  const std::string kelvane = cgmes_object_uuid("substation", "kelvane");
  EXPECT_TRUE(has(object(written.eq(), kelvane), "<cim:IdentifiedObject.name>Kelvane<"));
  EXPECT_TRUE(has(object(written.eq(), mrid("voltage_level", "VL2")), ref("VoltageLevel.Substation", kelvane)));
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.VALUE_DEFAULTED voltage levels without a declared substation were placed "
                                  "in the Kelvane substation"));
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.VALUE_DEFAULTED balanced bus 3 is absent from detailed connectivity"));
  // The generated level is keyed by the bus number 3 and its base voltage by the 20 kV of that
  // bus. The two keys must not be confused.
  const std::string level3 = cgmes_object_uuid("voltagelevel", "3");
  EXPECT_TRUE(has(object(written.eq(), level3), ref("VoltageLevel.BaseVoltage", cgmes_object_uuid("basevoltage", "20"))));
  const std::string node3 = cgmes_object_uuid("connectivity_node", "bus:3");
  EXPECT_TRUE(has(object(written.eq(), node3), "Generated connectivity node for bus 3"));
  EXPECT_TRUE(has(object(written.tp(), cgmes_object_uuid("bus", "3")), ref("TopologicalNode.ConnectivityNodeContainer", level3)));
  // The load at bus 3 has no detailed terminal: it sits on the generated node, in the bus's level.
  EXPECT_TRUE(has(object(written.eq(), cgmes_object_uuid("load", "3-1")), ref("Equipment.EquipmentContainer", level3)));
}

// Each case compares the complete message, so it pins which check fires first as well as its
// wording. A change that removes more than the one needed fact could trip an earlier check and
// fail here.
TEST(CgmesDetailedTopology, TopologyThatCannotBePlacedFailsTheWrite) {
  const std::pair<std::function<void(BalancedNetwork&, DetailedConnectivity&)>, std::string> cases[] = {
      {[](BalancedNetwork&, DetailedConnectivity& detailed) {
         // Busbar BB1 stands on N1, and N1 no longer has a bus. A connected terminal without a bus
         // cannot be given a TopologicalNode, so the write stops.
         detailed.connectivity_nodes[0].calculated_bus.reset();
         detailed.terminals.push_back(cgmes_write_terminal("busbar_section", "BB1", 1, "VL1", "N1"));
       },
       "CGMES emission failed: BusbarSection `busbar_section/BB1` terminal 1 is connected but its ConnectivityNode "
       "`connectivity_node/N1` has no calculated bus"},
      {[](BalancedNetwork&, DetailedConnectivity& detailed) {
         detailed.connectivity_nodes[0].calculated_bus.reset();
         // Without the busbar section the check on BB1 cannot answer first, and the failure comes
         // from the terminal of the switch on the same node.
         detailed.busbar_sections.clear();
         detailed.terminals.push_back(cgmes_write_terminal("switch", "SW1", 1, "VL1", "N1"));
       },
       "CGMES emission failed: switch `switch/SW1` terminal 1 is connected but its endpoint has no calculated bus"},
      {[](BalancedNetwork&, DetailedConnectivity& detailed) {
         // The bay has a metadata record but no voltage of its own. Its voltage must come from a
         // bus among its nodes, and its one node N4 has none.
         detailed.component_metadata.push_back(ComponentMetadata{id("bay", "B1")});
         detailed.connectivity_nodes[3].voltage_level = id("bay", "B1");
         Terminal second = cgmes_write_terminal("load", "LD", 2, "VL2", "N4");
         second.voltage_level = id("bay", "B1");
         detailed.terminals.push_back(second);
       },
       "CGMES emission failed: source ConnectivityNodeContainer `bay/B1` for ConnectivityNode `connectivity_node/N4` "
       "has no calculated bus from which to preserve its required voltage base"},
      {[](BalancedNetwork& network, DetailedConnectivity& detailed) {
         // N2 at 110 kV and N3 at 220 kV now share the bay. N2 comes first and fixes the voltage
         // at 110, so N3 is the node named in the message.
         buses_mut(network)[1].base_kv = 220.0;
         detailed.component_metadata.push_back(ComponentMetadata{id("bay", "B1")});
         detailed.connectivity_nodes[1].voltage_level = id("bay", "B1");
         detailed.connectivity_nodes[2].voltage_level = id("bay", "B1");
         for (Terminal& record : detailed.terminals) record.voltage_level = id("bay", "B1");
         detailed.switches.clear();
       },
       "CGMES emission failed: source ConnectivityNodeContainer `bay/B1` gives ConnectivityNode "
       "`connectivity_node/N3` voltage base 220 kV, inconsistent with its other retained topology at 110 kV"},
  };
  for (const auto& [change, message] : cases) EXPECT_EQ(emit_failure(node_breaker(change)), message);
}

TEST(CgmesDetailedTopology, MixedTopologyPromotesBusBreakerLevels) {
  const Written written = emit(node_breaker([](BalancedNetwork&, DetailedConnectivity& detailed) {
    // VL1 stays node-breaker while VL2 becomes bus-breaker, which is the mixture that makes the
    // writer promote a level.
    detailed.voltage_levels[1].topology_kind = TopologyKind::bus_breaker;
    // Removes N3 and N4, the nodes of VL2, because that level now describes its connections
    // through bus B2.
    detailed.connectivity_nodes.erase(detailed.connectivity_nodes.begin() + 2, detailed.connectivity_nodes.end());
    detailed.bus_breaker_buses.push_back(BusBreakerBus{id("bus", "B2"), id("voltage_level", "VL2"), 2, 111.0, -1.5});
    // The terminals in VL2 lose the node that no longer exists and name B2 instead; the end of the
    // line in VL1 keeps N2.
    for (Terminal& record : detailed.terminals) {
      if (record.voltage_level.local_id() != "VL2") continue;
      record.node.reset();
      record.bus = id("bus", "B2");
    }
  }));
  ASSERT_FALSE(written.artifacts.empty());
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.VALUE_SUBSTITUTED source detailed connectivity contains both node breaker "
                                  "and bus breaker VoltageLevels; fresh CGMES emission promotes 1 bus breaker"));
  // The bus-breaker bus is bus 2's TopologicalNode and gets a ConnectivityNode of its own.
  const std::string node = mrid("bus", "B2");
  // The promoted node is hashed from the full id bus/B2, while the TopologicalNode keeps the
  // identity of the source bus. The two objects need different identities although both come from
  // B2.
  const std::string promoted = cgmes_object_uuid("connectivity_node", "bus/B2");
  EXPECT_TRUE(has(object(written.tp(), node), ref("TopologicalNode.ConnectivityNodeContainer", mrid("voltage_level", "VL2"))));
  EXPECT_TRUE(has(written.tp(), "<cim:ConnectivityNode rdf:about=\"#_" + promoted + "\">\n    " +
                                    ref("ConnectivityNode.TopologicalNode", node)));
  EXPECT_TRUE(has(object(written.eq(), cgmes_object_uuid("terminal", cgmes_object_uuid("load", "LD") + ":1")),
                  ref("Terminal.ConnectivityNode", promoted)));
  // The retained voltage of 111 is written for B2, which shows that the state of the source bus
  // survives the promotion.
  EXPECT_TRUE(has(written.sv(), ref("SvVoltage.TopologicalNode", node) + "\n    <cim:SvVoltage.v>111<"));
}

TEST(CgmesDetailedTopology, JunctionsAndRetainedGeneratingUnits) {
  const Written written = emit(node_breaker([](BalancedNetwork& network, DetailedConnectivity& detailed) {
    detailed.junctions.push_back(Junction{id("junction", "J1")});
    detailed.component_metadata.push_back(ComponentMetadata{id("junction", "J1")});
    // The junction has no equipment in the balanced network. Its terminal on N1 is what ties it to
    // the topology, and the metadata record above names no container for it.
    detailed.terminals.push_back(cgmes_write_terminal("junction", "J1", 1, "VL1", "N1"));
    Generator generator = fixtures::generator(1);
    generator.uid = "G1";
    generators_mut(network).push_back(generator);
    ComponentMetadata machine{id("generator", "G1")};
    // The machine points at its unit by U-1, which is the external identifier of the unit record
    // below and not its local id U. The unit is found through that identifier but written under
    // the identity of the record.
    machine.properties = {{"RotatingMachine.GeneratingUnit", "U-1"}};
    detailed.component_metadata.push_back(machine);
    ComponentMetadata unit{id("cgmes_object", "U")};
    unit.name = "Unit one";
    unit.equipment_container = id("substation", "S1");
    unit.external_identifiers = {ExternalIdentifier{"U-1", "CGMES"}};
    // One property that the output has a place for and one that it lacks: nominalP is written,
    // initialP is dropped with a finding that quotes its value.
    unit.properties = {{"GeneratingUnit.initialP", "5"}, {"GeneratingUnit.nominalP", "100"}};
    detailed.component_metadata.push_back(unit);
  }));
  ASSERT_FALSE(written.artifacts.empty());
  const std::string junction = object(written.eq(), mrid("junction", "J1"));
  EXPECT_FALSE(junction.empty());
  EXPECT_FALSE(has(junction, "EquipmentContainer"));  // its metadata names none
  EXPECT_TRUE(has(written.eq(), ref("Terminal.ConductingEquipment", mrid("junction", "J1")) +
                                    "\n    <cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>\n    " +
                                    ref("Terminal.ConnectivityNode", mrid("connectivity_node", "N1"))));
  const std::string unit = object(written.eq(), mrid("cgmes_object", "U"));
  EXPECT_TRUE(has(unit, "<cim:IdentifiedObject.name>Unit one<"));
  EXPECT_TRUE(has(unit, ref("Equipment.EquipmentContainer", mrid("substation", "S1"))));
  EXPECT_TRUE(has(unit, "<cim:GeneratingUnit.nominalP>100<"));
  EXPECT_FALSE(has(unit, "initialP"));
  EXPECT_TRUE(written.has_finding("EMIT.CGMES.FIELD_DROPPED GeneratingUnit `" + mrid("cgmes_object", "U") +
                                  "` source initialP `5` has no CGMES 3.0 property"));
  // The machine refers to the retained unit, so the link survives although U-1 itself is no usable
  // identity.
  EXPECT_TRUE(has(object(written.eq(), cgmes_object_uuid("generator", "G1")),
                  ref("RotatingMachine.GeneratingUnit", mrid("cgmes_object", "U"))));
}

// The findings of the topology projection alone.
std::vector<std::string> projection_findings(const BalancedNetwork& network) {
  // Runs the projection without the rest of the writer, so findings of later steps cannot mix in.
  // The positions of the buses must be filled in before the call, as the test does here, because
  // the projection is handed the context and not the steps that prepare it.
  cgmes_write::CgmesWriteContext context(network, {}, NoteList(cgmes_write::entry(EmitSlot::record_dropped)));
  for (std::size_t i = 0; i < network->buses.size(); ++i) context.bus_positions.emplace(network->buses[i].id, i);
  EXPECT_TRUE(cgmes_write::project_topology(context).ok());
  std::vector<std::string> messages;
  for (const auto& [message, code] : context.findings.notes) messages.push_back(message);
  return messages;
}

TEST(CgmesDetailedTopology, TransformerSharingItsBusOnlyWithSeriesDcIslandConverters) {
  // Builds the same network with or without a load on the shared bus. That load is the one
  // difference between the two results compared at the end.
  const auto network = [](bool other_equipment) {
    return node_breaker([other_equipment](BalancedNetwork& balanced, DetailedConnectivity& detailed) {
      // An off-nominal tap makes L1 a transformer, the kind of equipment that the finding is
      // about.
      branches_mut(balanced)[0].tap = 1.05;
      detailed.voltage_levels[1].topology_kind = TopologyKind::bus_breaker;
      detailed.connectivity_nodes.erase(detailed.connectivity_nodes.begin() + 2, detailed.connectivity_nodes.end());
      detailed.bus_breaker_buses.push_back(BusBreakerBus{id("bus", "B2"), id("voltage_level", "VL2"), 2});
      // Keeps the terminal of L1 at end 1 and drops the others. They stood on nodes that were just
      // erased, and the load would be other equipment at B2.
      detailed.terminals.erase(detailed.terminals.begin() + 1, detailed.terminals.end());
      Terminal end2{std::nullopt, id("branch", "L1"), 2, true, id("voltage_level", "VL2")};
      end2.bus = id("bus", "B2");
      detailed.terminals.push_back(end2);
      // C1 is listed twice and after C2, whereas the message names each converter once and in
      // sorted order.
      for (const std::string_view converter : {"C2", "C1", "C1"}) {
        Terminal ac{std::nullopt, id("voltage_source_converter", converter), 1, true, id("voltage_level", "VL2")};
        // The converters name B2 as connectable bus alone, without setting a bus, and still count
        // as sharing it.
        ac.connectable_bus = id("bus", "B2");
        detailed.terminals.push_back(ac);
      }
      if (other_equipment) {
        Terminal load{std::nullopt, id("load", "LD"), 1, true, id("voltage_level", "VL2")};
        load.bus = id("bus", "B2");
        detailed.terminals.push_back(load);
      }
      const auto at = [](std::string_view node) {
        DcTerminal cgmes_write_terminal;
        cgmes_write_terminal.dc_node = id("dc_node", node);
        return cgmes_write_terminal;
      };
      // R1 joins D1 to D2 and L9 joins D2 to D3, with C1 at D1 and C2 at D3. Both converters thus
      // lie in one DC island that contains the series device, which is the condition for the
      // finding.
      DcSeriesDevice series{id("dc_series_device", "R1")};
      series.dc_terminal1 = at("D1");
      series.dc_terminal2 = at("D2");
      detailed.dc_series_devices.push_back(series);
      DcLine line{id("dc_line", "L9")};
      line.dc_terminal1 = at("D2");
      line.dc_terminal2 = at("D3");
      detailed.dc_lines.push_back(line);
      for (const auto& [name, node] : {std::pair{"C1", "D1"}, std::pair{"C2", "D3"}}) {
        VoltageSourceConverter converter{id("voltage_source_converter", name)};
        converter.dc_terminal1 = at(node);
        detailed.voltage_source_converters.push_back(converter);
      }
    });
  };
  const std::vector<std::string> findings = projection_findings(network(false));
  // The converter finding is the second of two; it is the one compared in full.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[1],
            "mixed topology projection preserves transformer `branch/L1` terminal 2 as connected at configured bus "
            "`bus/B2`, but its projected ConnectivityNode is shared only with converter(s) [voltage_source_converter/C1, "
            "voltage_source_converter/C2] in a DC island containing DCSeriesDevice; PowSybl 7.3.0 reports that source "
            "island as unsupported BACK_TO_BACK, drops the converter(s), and reloads this transformer terminal as "
            "disconnected; Kelvane retains the source connection");
  // With the load at B2 the transformer no longer shares its bus with converters alone, so the
  // converter finding disappears and one finding remains.
  EXPECT_EQ(projection_findings(network(true)).size(), 1u);  // a load shares the bus too
}

// A regulating ratio changer with the steps 0, 1 and 2 at ratios 0.9, 1.0 and 1.1 and a target of
// 110. The position is optional, so that a changer without one can be built as well.
TapChanger ratio_changer(std::string_view branch, std::uint8_t winding, std::optional<std::int32_t> position) {
  TapChanger changer{std::nullopt, id("branch", branch), winding, TapChangerKind::ratio};
  changer.tap_position = position;
  changer.low_tap_position = 0;
  changer.regulating = true;
  changer.regulation_value = 110.0;
  for (std::int32_t step = 0; step < 3; ++step) {
    changer.steps.push_back(TapChangerStep{step, 0.9 + 0.1 * step});
  }
  return changer;
}

TEST(CgmesDetailedTopology, RetainedTapChangersAndTransformerEnds) {
  const Written written = emit(node_breaker([](BalancedNetwork&, DetailedConnectivity& detailed) {
    // L1 has no tap set by this test; the tap changer is what turns the line into a
    // PowerTransformer. Its position 0 selects the ratio 0.9.
    detailed.tap_changers.push_back(ratio_changer("L1", 1, 0));  // effective rho 0.9
    // A retained transformer end is a generic object: its class, the transformer it belongs to and
    // its end number are all read from properties. It covers end 2, so end 1 gets a generated
    // identity.
    ComponentMetadata end{id("cgmes_object", "E2")};
    end.properties = {{"cgmes_class", "PowerTransformerEnd"},
                      {"PowerTransformerEnd.PowerTransformer", "L1"},
                      {"TransformerEnd.endNumber", "2"}};
    detailed.component_metadata.push_back(end);
  }));
  ASSERT_FALSE(written.artifacts.empty());
  const std::string& eq = written.eq();
  const std::string transformer = "L1";
  EXPECT_TRUE(has(eq, "<cim:PowerTransformer rdf:ID=\"_" + transformer));  // marked by its tap changer
  const std::string end1 = cgmes_object_uuid("xfend", transformer + ":1");
  // The ratio of the present step is divided out of the rated voltage: 110 / 0.9 is about 122.22,
  // and 122.22 x 0.9 gives the 110 kV of the bus again. Leaving it in would apply the tap twice.
  const double rated = 110.0 * 1.0 / 0.9;
  const std::string end = object(eq, end1);
  // The 7 is the length of `ratedU>`, so the number is read right after the tag. The comparison
  // allows a few units in the last place, which means the writer must print the value with nearly
  // all its digits.
  EXPECT_DOUBLE_EQ(std::stod(end.substr(end.find("ratedU>") + 7)), rated);
  EXPECT_FALSE(object(eq, mrid("cgmes_object", "E2")).empty());  // the retained end keeps its identity
  const std::string changer = cgmes_object_uuid("source_tap_changer", "branch/L1:1:ratio");
  // Low step 0 and three steps give a highest step of 2. The table further down has one point for
  // each step.
  EXPECT_TRUE(has(object(eq, changer), "<cim:TapChanger.highStep>2<"));
  EXPECT_TRUE(has(object(eq, changer), ref("RatioTapChanger.TransformerEnd", end1)));
  EXPECT_EQ(count(eq, "<cim:RatioTapChangerTablePoint rdf:ID"), 3u);
  // The control is keyed by the identity of its tap changer, which is itself a hash of branch,
  // winding and kind. Changing the key of the changer therefore changes both identities.
  const std::string control = cgmes_object_uuid("source_tap_control", changer);
  EXPECT_TRUE(has(object(eq, control), ref("RegulatingControl.Terminal", cgmes_object_uuid("terminal", transformer + ":1"))));
  EXPECT_TRUE(has(written.ssh(), "<cim:RegulatingControl.targetValue>110</cim:RegulatingControl.targetValue>"));
  EXPECT_TRUE(has(written.ssh(), "<cim:TapChanger.step>0</cim:TapChanger.step>"));

  // Refusals: a tap changer without steps is reported; two retained ends for one winding fail.
  const Written dropped = emit(node_breaker([](BalancedNetwork&, DetailedConnectivity& detailed) {
    TapChanger empty = ratio_changer("L1", 2, std::nullopt);
    // A changer without steps has no ratio to write. It is dropped with a finding and the write
    // goes on, unlike the duplicate ends below, which stop it.
    empty.steps.clear();
    detailed.tap_changers.push_back(empty);
  }));
  EXPECT_TRUE(dropped.has_finding("EMIT.CGMES.RECORD_DROPPED tap changer on `branch/L1` winding 2 was not emitted: "
                                  "transformer `branch/L1` winding 2 has a tap changer with no steps"));
  EXPECT_EQ(emit_failure(node_breaker([](BalancedNetwork&, DetailedConnectivity& detailed) {
              detailed.tap_changers.push_back(ratio_changer("L1", 1, 0));
              // Both records claim end 1 of L1. The writer cannot tell which identity to keep, so
              // it refuses the network.
              for (const std::string_view name : {"E1", "E2"}) {
                ComponentMetadata end{id("cgmes_object", name)};
                end.properties = {{"cgmes_class", "PowerTransformerEnd"},
                                  {"PowerTransformerEnd.PowerTransformer", "L1"},
                                  {"TransformerEnd.endNumber", "1"}};
                detailed.component_metadata.push_back(end);
              }
            })),
            "CGMES emission failed: PowerTransformer `" + transformer +
                "` has more than one retained PowerTransformerEnd identity for winding 1");
}

// The BusbarSection, with its Terminal, that the writer puts on a node it makes for a whole bus.
void expect_busbar_on(const Written& written, const std::string& node, const std::string& topological_node,
                      const std::string& name) {
  // The identity of the busbar section is derived from that of its node, and its terminal from the
  // section. From the node alone the helper can follow the whole chain through the three
  // documents: section and node in EQ, TopologicalNode in TP and the connected state in SSH.
  const std::string busbar = cgmes_object_uuid("busbar_section", node);
  const std::string terminal = cgmes_object_uuid("terminal", busbar + ":1");
  EXPECT_TRUE(has(object(written.eq(), busbar), "<cim:IdentifiedObject.name>" + name + "<")) << name;
  EXPECT_TRUE(has(object(written.eq(), terminal), ref("Terminal.ConductingEquipment", busbar) + "\n    "
                                                  "<cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>\n    " +
                                                  ref("Terminal.ConnectivityNode", node)))
      << name;
  EXPECT_TRUE(has(written.tp(), "<cim:Terminal rdf:about=\"#_" + terminal + "\">\n    " +
                                    ref("Terminal.TopologicalNode", topological_node)))
      << name;
  EXPECT_TRUE(has(written.ssh(), "<cim:Terminal rdf:about=\"#_" + terminal + "\">\n    "
                                 "<cim:ACDCTerminal.connected>true<"))
      << name;
}

// A node holding one equipment end forms no bus in the peer's bus view unless a busbar section
// stands there: every node the writer makes for a bus carries one, and the source's own nodes
// are left as they are.
TEST(CgmesDetailedTopology, NodesMadeForBusesCarryABusbarSection) {
  // A network without detailed connectivity, where each bus gets a generated node and with it a
  // busbar section called BBS and the bus number.
  BalancedNetwork plain = fixtures::network_of({1, 2}, {{1, 2}});
  for (Bus& item : buses_mut(plain)) item.base_kv = 110.0;
  const Written bus_mode = emit(plain);
  for (const std::string number : {"1", "2"}) {
    expect_busbar_on(bus_mode, cgmes_object_uuid("connectivity_node", "bus:" + number), cgmes_object_uuid("bus", number),
                     "BBS" + number);
  }
  // One section for each of the two buses and no more.
  EXPECT_EQ(count(bus_mode.eq(), "<cim:BusbarSection rdf:ID="), 2u);

  const Written generated = emit(node_breaker([](BalancedNetwork& network, DetailedConnectivity&) {
    // The source describes buses 1 and 2 and not bus 3, so the latter is the one that gets a
    // generated node and section.
    buses_mut(network).push_back(fixtures::bus(3));
    loads_mut(network).push_back(fixtures::load(3));
  }));
  expect_busbar_on(generated, cgmes_object_uuid("connectivity_node", "bus:3"), cgmes_object_uuid("bus", "3"),
                   "Generated busbar section for bus 3");
  EXPECT_EQ(count(generated.eq(), "<cim:BusbarSection rdf:ID="), 2u);  // BB1 and the one of bus 3

  const Written promoted = emit(node_breaker([](BalancedNetwork&, DetailedConnectivity& detailed) {
    detailed.voltage_levels[1].topology_kind = TopologyKind::bus_breaker;
    detailed.connectivity_nodes.erase(detailed.connectivity_nodes.begin() + 2, detailed.connectivity_nodes.end());
    detailed.bus_breaker_buses.push_back(BusBreakerBus{id("bus", "B2"), id("voltage_level", "VL2"), 2});
    // Terminals in VL2 move from their erased nodes to B2, so that the promoted node is the place
    // where the line and the load meet.
    for (Terminal& record : detailed.terminals) {
      if (record.voltage_level.local_id() != "VL2") continue;
      record.node.reset();
      record.bus = id("bus", "B2");
    }
  }));
  // A promoted bus is keyed by bus/B2 and not by its number, its TopologicalNode has the identity
  // of the source bus, and the section takes over the local id B2 as its name.
  expect_busbar_on(promoted, cgmes_object_uuid("connectivity_node", "bus/B2"), mrid("bus", "B2"), "B2");
  // BB1 from the source and the section made for B2. The nodes N1 and N2 of VL1 get none.
  EXPECT_EQ(count(promoted.eq(), "<cim:BusbarSection rdf:ID="), 2u);
}

// Equipment that no detailed terminal places stands on a kept node of its bus (a busbar section's
// first), not on a node of its own that nothing joins to the bus; nodes joined by internal
// connections are written as the first of them.
TEST(CgmesDetailedTopology, EquipmentAndJoinedNodesStayOnTheirBus) {
  const std::string n1 = mrid("connectivity_node", "N1");
  const std::string n3 = mrid("connectivity_node", "N3");
  // The terminal field holds the kind of equipment whose terminal is checked, the node field the
  // identity that terminal must refer to. The finding may be a part of the message.
  struct Case {
    std::string name;
    std::function<void(BalancedNetwork&, DetailedConnectivity&)> change;
    std::string terminal;  // the load's or the shunt's terminal
    std::string node;      // the node it must name
    std::string finding;
  };
  const Case cases[] = {
      {"shunt without a terminal at the bus of busbar BB1",
       [](BalancedNetwork& network, DetailedConnectivity&) {
         // Bus 1 has the nodes N1 and N2. N1 is expected because the busbar section stands there,
         // not because of anything the shunt says.
         Shunt shunt = fixtures::shunt(1, 0.0, 0.1);
         shunt.uid = "SH";
         shunts_mut(network).push_back(shunt);
       },
       "shunt", n1,
       "EMIT.CGMES.VALUE_DEFAULTED at least one balanced equipment terminal at bus 1 is absent from detailed "
       "connectivity; fresh CGMES attached it to ConnectivityNode `connectivity_node/N1` of that bus"},
      {"shunt without a terminal at a bus with no busbar section",
       [](BalancedNetwork& network, DetailedConnectivity&) {
         // Bus 2 has no busbar section. N3 is chosen, as N4 has no calculated bus and does not
         // belong to bus 2.
         Shunt shunt = fixtures::shunt(2, 0.0, 0.1);
         shunt.uid = "SH";
         shunts_mut(network).push_back(shunt);
       },
       "shunt", n3, "attached it to ConnectivityNode `connectivity_node/N3` of that bus"},
      {"load on a node joined to N3",
       [](BalancedNetwork&, DetailedConnectivity& detailed) {
         // N5 is added after N3, yet the connection names N5 first. The result is N3, so the first
         // node is decided by the order of the node list and not by the order within the
         // connection.
         detailed.connectivity_nodes.push_back(
             ConnectivityNode{id("connectivity_node", "N5"), id("voltage_level", "VL2"), {}, 2});
         detailed.internal_connections.push_back(
             InternalConnection{id("voltage_level", "VL2"), id("connectivity_node", "N5"), id("connectivity_node", "N3")});
         detailed.terminals[2].node = id("connectivity_node", "N5");
       },
       "load", n3,
       "EMIT.CGMES.VALUE_COLLAPSED 1 internal connection(s) have no distinct CGMES equipment record; the nodes each "
       "joins were written as one ConnectivityNode"},
      {"load on N4, joined only through N6 to N3: the group is kept as N3",
       [](BalancedNetwork&, DetailedConnectivity& detailed) {
         // N4 gets a bus so that the load may stand on it. It reaches N3 through N6, which has no
         // bus of its own: joining has to follow chains of connections. N3 comes before N4 and N6
         // in the list and stands for all three.
         detailed.connectivity_nodes[3].calculated_bus = 2;
         detailed.connectivity_nodes.push_back(ConnectivityNode{id("connectivity_node", "N6"), id("voltage_level", "VL2")});
         for (const char* node : {"N4", "N3"}) {
           detailed.internal_connections.push_back(
               InternalConnection{id("voltage_level", "VL2"), id("connectivity_node", "N6"), id("connectivity_node", node)});
         }
         detailed.terminals[2].node = id("connectivity_node", "N4");
       },
       "load", n3, "2 internal connection(s)"},
  };
  for (const Case& item : cases) {
    const Written written = emit(node_breaker(item.change));
    ASSERT_FALSE(written.artifacts.empty()) << item.name;
    const std::string equipment = item.terminal == "shunt" ? cgmes_object_uuid("shunt", "SH") : cgmes_object_uuid("load", "LD");
    EXPECT_TRUE(has(object(written.eq(), cgmes_object_uuid("terminal", equipment + ":1")), ref("Terminal.ConnectivityNode", item.node)))
        << item.name;
    EXPECT_TRUE(written.has_finding(item.finding)) << item.name;
    // No generated node may appear: equipment on such a node would be cut off from the bus, since
    // nothing joins the two.
    EXPECT_FALSE(has(written.eq(), "Generated connectivity node")) << item.name;
    // In the joined cases these nodes are absorbed by N3. In the shunt cases N4 is dropped as
    // unconnected, and N5 and N6 do not exist.
    for (const char* joined : {"N4", "N5", "N6"}) {
      EXPECT_TRUE(object(written.eq(), mrid("connectivity_node", joined)).empty()) << item.name << " " << joined;
    }
    // Each kept node is written once, and a bus's nodes all reach its TopologicalNode.
    EXPECT_EQ(count(written.eq(), "<cim:ConnectivityNode rdf:ID"), 3u) << item.name;
    // The kept node must still lead to the TopologicalNode of bus 2, or the equipment moved onto
    // it would lose its bus.
    EXPECT_TRUE(has(written.tp(), "<cim:ConnectivityNode rdf:about=\"#_" + n3 + "\">\n    " +
                                      ref("ConnectivityNode.TopologicalNode", cgmes_object_uuid("bus", "2"))))
        << item.name;
  }
}

// The IIDM reader names a three-winding transformer's terminals after its own type: they place its
// windings on their nodes all the same.
TEST(CgmesDetailedTopology, ThreeWindingTransformerTerminalsNamedAfterTheirOwnType) {
  const Written written = emit(node_breaker([](BalancedNetwork& network, DetailedConnectivity& detailed) {
    buses_mut(network).push_back(fixtures::bus(3));
    buses_mut(network)[2].base_kv = 110.0;
    // VL2 now holds buses 2 and 3, both at 110 kV, so windings 2 and 3 lie in one level but on
    // different nodes.
    detailed.voltage_levels[1].buses = {2, 3};
    detailed.connectivity_nodes.push_back(ConnectivityNode{id("connectivity_node", "N5"), id("voltage_level", "VL2"), {}, 3});
    Transformer3W transformer = fixtures::transformer(1, 2, 3);
    transformer.uid = "T3";
    for (auto& z : transformer.z) z.x = 0.1;
    transformers_3w_mut(network).push_back(transformer);
    const std::pair<const char*, const char*> ends[] = {{"VL1", "N1"}, {"VL2", "N3"}, {"VL2", "N5"}};
    // Windings count from 1 and the array from 0, hence k - 1. Winding 1 goes to N1, 2 to N3 and 3
    // to N5.
    for (std::uint8_t k = 1; k <= 3; ++k) {
      detailed.terminals.push_back(cgmes_write_terminal("transformer_3w", "T3", k, ends[k - 1].first, ends[k - 1].second));
    }
  }));
  ASSERT_FALSE(written.artifacts.empty());
  const std::string transformer = cgmes_object_uuid("transformer_3w", "T3");
  // Each winding is checked on its own node, so windings swapped among the ends would be noticed
  // too.
  for (const auto& [end, node] : {std::pair{"1", "N1"}, std::pair{"2", "N3"}, std::pair{"3", "N5"}}) {
    EXPECT_TRUE(has(object(written.eq(), cgmes_object_uuid("terminal", transformer + ":" + end)),
                    ref("Terminal.ConnectivityNode", mrid("connectivity_node", node))))
        << end;
  }
  EXPECT_FALSE(has(written.eq(), "Generated connectivity node"));
  // Together with the check for generated nodes this shows that the terminals themselves placed
  // the windings. Had their type not been recognised, the fallback would have attached them to a
  // node of the bus and reported it.
  EXPECT_FALSE(written.has_finding("absent from detailed connectivity"));
}

}  // namespace
}  // namespace kelvane::tx::write_topology_tests
