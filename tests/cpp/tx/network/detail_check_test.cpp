/*
 * Tests check_network_references on the detailed connectivity of a network by breaking a valid
 * fixture in one place and comparing the text of the error that comes back. Each call of
 * detail_check_message_of builds a new network and a new valid_detail, passes both to an edit
 * function, stores the edited detail in the network and returns the message or "ok". The tests
 * therefore share no state and can run in any order. The first test goes through the rules in a
 * table, and the later ones stress how identities are looked up: by length, by order, by number of
 * records and by being named in neighbouring records. Many edits reach records by index, so the
 * order in which the fixture adds them is part of what the cases rely on.
 */
#include "tx/network/detail_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tx/network/reference_check.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

// The result is unwrapped without a look at its status, so callers must pass a type and local id
// that new_component_id accepts. The two parts together form the identity: `bus_breaker_bus/B` and
// `voltage_level/B` are different components.
ComponentId id(std::string type, std::string local) {
  return core::new_component_id(std::move(type), std::move(local)).value();
}

// Sets only the DC node and leaves the terminal's own identity alone. The line and the converter
// of the fixture can thus each have terminals on N1 and N2 without a duplicate, until a case gives
// two of them the same identity.
DcTerminal detail_check_dc_terminal(std::string node) {
  DcTerminal terminal;
  terminal.dc_node = id("dc_node", std::move(node));
  return terminal;
}

// A consistent node-breaker substation over buses 1 and 2, with a small DC side.
DetailedConnectivity valid_detail() {
  // The cases edit these records by position, for example terminals[1] or tap_changers[0], so a
  // new record belongs after the existing ones of its kind, and the order of those must stay.
  DetailedConnectivity d;
  // This record does two jobs: junction J needs metadata of its own to pass, and several cases use
  // `junction/J` as a container that is known through metadata alone and is not a voltage level.
  d.component_metadata.push_back(ComponentMetadata{.component = id("junction", "J")});
  d.substations.push_back(Substation{.component = id("substation", "S")});
  // V lists bus 1 and B lists bus 2. A bus may belong to one level only, so the nodes and
  // bus-breaker buses below claim just the bus of the level they sit in.
  d.voltage_levels.push_back(VoltageLevel{.component = id("voltage_level", "V"),
                                          .substation = id("substation", "S"),
                                          .nominal_kv = 138.0,
                                          .topology_kind = TopologyKind::node_breaker,
                                          .buses = {1}});
  // No substation is named here and the fixture still passes, so a voltage level may stand without
  // one.
  d.voltage_levels.push_back(VoltageLevel{.component = id("voltage_level", "B"),
                                          .nominal_kv = 69.0,
                                          .topology_kind = TopologyKind::bus_breaker,
                                          .buses = {2}});
  d.bus_breaker_buses.push_back(BusBreakerBus{.component = id("bus_breaker_bus", "BB"),
                                              .voltage_level = id("voltage_level", "B"),
                                              .calculated_bus = 2});
  for (const char* node : {"1", "2"}) {
    d.connectivity_nodes.push_back(ConnectivityNode{.component = id("connectivity_node", node),
                                                    .voltage_level = id("voltage_level", "V"),
                                                    .calculated_bus = 1});
  }
  // Lists both nodes of bus 1 once each. A node listed a second time is an error even when the
  // same calculated bus repeats it.
  d.calculated_buses.push_back(CalculatedBus{.voltage_level = id("voltage_level", "V"),
                                             .calculated_bus = 1,
                                             .nodes = {id("connectivity_node", "1"), id("connectivity_node", "2")}});
  d.busbar_sections.push_back(BusbarSection{.component = id("busbar_section", "BS"),
                                            .voltage_level = id("voltage_level", "V"),
                                            .node = id("connectivity_node", "1")});
  d.junctions.push_back(Junction{id("junction", "J")});
  // Branch L ends in two different levels: terminal 1 on node 2 of V, terminal 2 on bus BB of B.
  // The tap changer and the converter below refer to these terminals by equipment and number, so
  // both pairs must stay declared.
  d.terminals.push_back(Terminal{.equipment = id("branch", "L"),
                                 .terminal = 1,
                                 .voltage_level = id("voltage_level", "V"),
                                 .node = id("connectivity_node", "2")});
  d.terminals.push_back(Terminal{.equipment = id("branch", "L"),
                                 .terminal = 2,
                                 .voltage_level = id("voltage_level", "B"),
                                 .bus = id("bus_breaker_bus", "BB")});
  // Has to remain the last terminal, because the case of a junction without a terminal removes it
  // with pop_back.
  d.terminals.push_back(Terminal{.equipment = id("junction", "J"),
                                 .terminal = 1,
                                 .voltage_level = id("voltage_level", "V"),
                                 .node = id("connectivity_node", "1")});
  d.switches.push_back(TopologySwitch{.component = id("switch", "W"),
                                      .voltage_level = id("voltage_level", "V"),
                                      .endpoint1 = {TopologyEndpointKind::node, id("connectivity_node", "1")},
                                      .endpoint2 = {TopologyEndpointKind::node, id("connectivity_node", "2")}});
  d.internal_connections.push_back(InternalConnection{id("voltage_level", "V"), id("connectivity_node", "1"),
                                                      id("connectivity_node", "2")});
  // Both tap changers sit on winding 2 of the same transformer and pass because their kinds
  // differ. Turning the second one into a ratio changer is enough to make it a repeat.
  d.tap_changers.push_back(TapChanger{.transformer = id("branch", "T"),
                                      .winding = 2,
                                      .kind = TapChangerKind::ratio,
                                      .regulation_terminal = TerminalReference{id("branch", "L"), 2}});
  d.tap_changers.push_back(TapChanger{.transformer = id("branch", "T"), .winding = 2, .kind = TapChangerKind::phase});
  d.dc_converter_units.push_back(DcConverterUnit{.component = id("dc_converter_unit", "U"),
                                                 .substation = id("substation", "S")});
  d.dc_topological_nodes.push_back(DcTopologicalNode{id("dc_topological_node", "TN"), id("dc_converter_unit", "U")});
  d.dc_nodes.push_back(
      DcNode{.component = id("dc_node", "N1"), .dc_topological_node = id("dc_topological_node", "TN")});
  // Unlike N1, this node names no topological node, which shows that the reference is optional. A
  // later case sets it to an undeclared one.
  d.dc_nodes.push_back(DcNode{.component = id("dc_node", "N2")});
  // Uses the same two DC nodes as the converter below, so a DC node may be named by terminals of
  // several pieces of equipment.
  d.dc_lines.push_back(DcLine{.component = id("dc_line", "DL"),
                              .equipment_container = id("dc_converter_unit", "U"),
                              .dc_terminal1 = detail_check_dc_terminal("N1"),
                              .dc_terminal2 = detail_check_dc_terminal("N2")});
  d.voltage_source_converters.push_back(
      VoltageSourceConverter{.component = id("vsc", "C"),
                             .dc_converter_unit = id("dc_converter_unit", "U"),
                             .dc_terminal1 = detail_check_dc_terminal("N1"),
                             .dc_terminal2 = detail_check_dc_terminal("N2"),
                             .pcc_terminal = TerminalReference{id("branch", "L"), 1}});
  return d;
}

// Buses 4 to 400 in the network, all listed by one more bus-breaker voltage level `M`.
void add_level_of_many_buses(DetailedConnectivity& d, BalancedNetwork& n) {
  // The level gets 397 buses, far more than the one bus of each fixture level. The numbers start
  // at 4 because the test network already holds buses 1 to 3.
  VoltageLevel level{.component = id("voltage_level", "M"),
                     .nominal_kv = 10.0,
                     .topology_kind = TopologyKind::bus_breaker};
  for (std::uint64_t bus = 4; bus <= 400; ++bus) {
    // Each bus goes into the network as well as the level, so that the level names existing buses
    // and the only fault in a case is the one its edit adds.
    buses_mut(n).push_back(fixtures::bus(bus));
    level.buses.push_back(bus);
  }
  d.voltage_levels.push_back(std::move(level));
}

// An edit of a network and the message the check gives for the edited network ("ok" for none).
struct DetailEditCase {
  // Printed when the comparison fails, to tell the cases of a table apart.
  const char* name;
  std::function<void(DetailedConnectivity&, BalancedNetwork&)> edit;
  // Written without the "network read error: " prefix, which the loops over the cases put in front
  // of everything except "ok".
  std::string expected;
};

// Builds both objects anew on each call, so an edit can change or empty anything without affecting
// the next case. Only one error comes back, which is why a case holding two faults also fixes
// which of them is reported first.
std::string detail_check_message_of(const std::function<void(DetailedConnectivity&, BalancedNetwork&)>& edit) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3});
  DetailedConnectivity detail = valid_detail();
  // The edit must run before the detail is moved into the network on the next line; from then on
  // the local object no longer holds the records.
  edit(detail, network);
  network.body_mut().detailed_connectivity = SharedValue<DetailedConnectivity>(std::move(detail));
  const auto result = check_network_references(network, "network");
  if (result.ok()) return "ok";
  return display_case_error(result.error());
}

// Each entry makes one small change to the valid fixture. A few entries break two rules at once
// and so pin the order of the checks, such as terminal 0 in an unknown level, where the number is
// reported and not the level.
TEST(DetailedConnectivityCheck, ReportsTheFirstBrokenRule) {
  using Case = DetailEditCase;
  const Case cases[] = {
      {"valid", [](DetailedConnectivity&, BalancedNetwork&) {}, "ok"},
      {"calculated bus names no network bus",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.calculated_buses[0].calculated_bus = 9; },
       "calculated bus references unknown bus 9"},
      {"level listing a bus far above the others",
       [](DetailedConnectivity& d, BalancedNetwork& n) {
         // The network then holds buses 1, 2, 3 and a million million. The case passes only if a
         // bus is found by its number however wide the gap to the others.
         buses_mut(n).push_back(fixtures::bus(1'000'000'000'000));
         d.voltage_levels[1].buses.push_back(1'000'000'000'000);
       },
       "ok"},
      {"calculated bus next to a bus far above the others",
       [](DetailedConnectivity& d, BalancedNetwork& n) {
         buses_mut(n).push_back(fixtures::bus(1'000'000'000'000));
         // One above the highest bus of the network, so a bound that is off by one would let it
         // through.
         d.calculated_buses[0].calculated_bus = 1'000'000'000'001;
       },
       "calculated bus references unknown bus 1000000000001"},
      {"calculated bus without nodes",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.calculated_buses[0].nodes.clear(); },
       "calculated bus has no connectivity nodes"},
      {"junction without terminal",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.terminals.pop_back(); }, "Junction `J` has no terminal"},
      {"unknown equipment container",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.component_metadata[0].equipment_container = id("bay", "X"); },
       "component `junction/J` references unknown equipment container `bay/X`"},
      {"equipment container declared by a later metadata record, records in order",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Inserting the container at the front gives `bay/X`, `junction/J`, which is ascending
         // order of identity since "bay" sorts before "junction".
         d.component_metadata[0].equipment_container = id("bay", "X");
         d.component_metadata.insert(d.component_metadata.begin(), ComponentMetadata{.component = id("bay", "X")});
       },
       "ok"},
      {"equipment container declared by a later metadata record, records out of order",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Here the container comes after the record that names it. The reference must still
         // resolve, so containers cannot be looked up only among the records already passed.
         d.component_metadata[0].equipment_container = id("bay", "X");
         d.component_metadata.push_back(ComponentMetadata{.component = id("bay", "X")});
       },
       "ok"},
      {"metadata repeated beside itself",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.component_metadata.push_back(d.component_metadata[0]); },
       "duplicate component metadata `junction/J`"},
      {"metadata in order without a repeat",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // The list becomes `junction/J`, `junction/K`, `voltage_level/V`, which is ascending. The
         // last record also shows that metadata for a level declared elsewhere in the detail is
         // not a duplicate of it.
         d.component_metadata.push_back(ComponentMetadata{.component = id("junction", "K")});
         d.component_metadata.push_back(ComponentMetadata{.component = id("voltage_level", "V")});
       },
       "ok"},
      {"metadata out of order repeated apart",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Gives V, J, V. The two equal records are not neighbours, so comparing each record with
         // the one before it would miss the repeat.
         d.component_metadata.insert(d.component_metadata.begin(), ComponentMetadata{.component = id("voltage_level", "V")});
         d.component_metadata.push_back(ComponentMetadata{.component = id("voltage_level", "V")});
       },
       "duplicate component metadata `voltage_level/V`"},
      {"metadata out of order, the later of two repeats first",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // V, J, J, V: the third record is the first to repeat an earlier one.
         d.component_metadata.insert(d.component_metadata.begin(), ComponentMetadata{.component = id("voltage_level", "V")});
         // After the insert, index 1 is J and index 0 is V. Passing push_back an element of the
         // same vector is allowed, even when the vector has to grow. Although V is the first
         // identity in the list, its repeat comes last, so J is the one reported.
         d.component_metadata.push_back(d.component_metadata[1]);
         d.component_metadata.push_back(d.component_metadata[0]);
       },
       "duplicate component metadata `junction/J`"},
      {"metadata of long local ids out of order in their last bytes, repeated apart",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // The ids are eleven bytes long and share their first ten, so a comparison that stops
         // after eight bytes cannot tell them apart. The middle one must not count as a repeat,
         // and the third must.
         for (const char* local : {"ABCDEFGHIJ2", "ABCDEFGHIJ1", "ABCDEFGHIJ2"}) {
           d.component_metadata.push_back(ComponentMetadata{.component = id("junction", local)});
         }
       },
       "duplicate component metadata `junction/ABCDEFGHIJ2`"},
      {"metadata out of order by length alone, repeated apart",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // "A" is a prefix of "AB" and sorts before it. If the comparison ignored length, "AB"
         // then "A" could pass as equal or as in order.
         for (const char* local : {"AB", "A", "AB"}) {
           d.component_metadata.push_back(ComponentMetadata{.component = id("junction", local)});
         }
       },
       "duplicate component metadata `junction/AB`"},
      {"metadata of long local ids in order",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Together with the fixture's "J" these ascend byte by byte while their lengths go 1, 2,
         // 9, 11, 2, 1. Order must follow the text and not the length, and a prefix such as
         // "J01234567" comes before its extension.
         for (const char* local : {"J0", "J01234567", "J0123456789", "J1", "K"}) {
           d.component_metadata.push_back(ComponentMetadata{.component = id("junction", local)});
         }
       },
       "ok"},
      {"metadata repeated after a record naming an unknown container",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // The copy is both a repeat and a record with an unknown container. The message names the
         // container, so that rule wins over the duplicate.
         d.component_metadata.push_back(d.component_metadata[0]);
         d.component_metadata[1].equipment_container = id("bay", "X");
       },
       "component `junction/J` references unknown equipment container `bay/X`"},
      {"two substations with one identity",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.substations.push_back(d.substations[0]); },
       "duplicate substation `substation/S`"},
      {"bus-breaker bus repeated",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.bus_breaker_buses.push_back(d.bus_breaker_buses[0]); },
       "duplicate bus breaker bus `bus_breaker_bus/BB`"},
      {"connectivity node repeated",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.connectivity_nodes.push_back(d.connectivity_nodes[0]); },
       "duplicate connectivity node `connectivity_node/1`"},
      {"connectivity node in a substation without metadata",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // The level field holds a substation. S is declared as a substation, yet without a
         // metadata record it does not count as a connectivity container. The node also has no
         // calculated bus, which gives the longer wording of the message.
         d.connectivity_nodes.push_back(
             ConnectivityNode{.component = id("connectivity_node", "3"), .voltage_level = id("substation", "S")});
       },
       "ConnectivityNode `connectivity_node/3` has no calculated bus and references unknown voltage level or "
       "connectivity container `substation/S`"},
      {"connectivity node in a substation with metadata",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // The same node as in the case before, and this single record makes it valid: metadata is
         // what turns `substation/S` into an accepted container.
         d.component_metadata.push_back(ComponentMetadata{.component = id("substation", "S")});
         d.connectivity_nodes.push_back(
             ConnectivityNode{.component = id("connectivity_node", "3"), .voltage_level = id("substation", "S")});
       },
       "ok"},
      {"terminal and its node in one metadata container, records out of order",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Puts `voltage_level/Z` before `junction/J`, which is out of order, so the container has
         // to be found without relying on sorted records.
         d.component_metadata.insert(d.component_metadata.begin(), ComponentMetadata{.component = id("voltage_level", "Z")});
         d.connectivity_nodes.push_back(
             ConnectivityNode{.component = id("connectivity_node", "3"), .voltage_level = id("junction", "J")});
         // Terminal and node must move to the container together. Moving only the terminal gives
         // the mismatch that the next case expects.
         d.terminals[2].voltage_level = id("junction", "J");
         d.terminals[2].node = id("connectivity_node", "3");
       },
       "ok"},
      {"terminal in a metadata container naming a node of a voltage level",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.terminals[0].voltage_level = id("junction", "J"); },
       "equipment `branch/L` terminal 1 in `junction/J` references connectivity node `connectivity_node/2` from "
       "`voltage_level/V`"},
      {"two voltage levels with one identity",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.voltage_levels[1].component = id("voltage_level", "V"); },
       "duplicate voltage level `voltage_level/V`"},
      {"bus listed by two voltage levels",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.voltage_levels[1].buses.push_back(1); },
       "calculated bus 1 belongs to both voltage levels `voltage_level/V` and `voltage_level/B`"},
      {"bus repeated by one voltage level",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.voltage_levels[0].buses.push_back(1); },
       "voltage level `voltage_level/V` repeats calculated bus 1"},
      {"bus-breaker bus without calculated bus in an unknown container",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Both edits are needed for this message: without the bus reset, the fault would be only
         // the unknown container.
         d.bus_breaker_buses[0].calculated_bus.reset();
         d.bus_breaker_buses[0].voltage_level = id("voltage_level", "X");
       },
       "TopologicalNode `bus_breaker_bus/BB` has no calculated bus and references unknown voltage level or "
       "connectivity container `voltage_level/X`"},
      {"calculated bus owned by another container",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.bus_breaker_buses[0].calculated_bus = 1; },
       "calculated bus 1 belongs to both connectivity containers `voltage_level/V` and `voltage_level/B`"},
      {"level of many buses",
       [](DetailedConnectivity& d, BalancedNetwork& n) { add_level_of_many_buses(d, n); }, "ok"},
      {"bus of a level of many listed again by another level",
       [](DetailedConnectivity& d, BalancedNetwork& n) {
         // Level M claims bus 250 first, so it is the first of the two levels in the message.
         add_level_of_many_buses(d, n);
         VoltageLevel other{.component = id("voltage_level", "N"), .nominal_kv = 20.0};
         // Twenty buses of its own come before the shared one, so the clash is found only if every
         // bus of a longer list is compared and not just the first few.
         for (std::uint64_t bus = 401; bus <= 420; ++bus) {
           buses_mut(n).push_back(fixtures::bus(bus));
           other.buses.push_back(bus);
         }
         other.buses.push_back(250);
         d.voltage_levels.push_back(std::move(other));
       },
       "calculated bus 250 belongs to both voltage levels `voltage_level/M` and `voltage_level/N`"},
      {"bus of a level of many claimed by a bus-breaker bus of another level",
       [](DetailedConnectivity& d, BalancedNetwork& n) {
         add_level_of_many_buses(d, n);
         // Level B does not list bus 333; the clash comes from a bus-breaker bus inside B claiming
         // it. Ownership is thus shared between the lists of the levels and the claims of the
         // buses in them.
         d.bus_breaker_buses.push_back(BusBreakerBus{.component = id("bus_breaker_bus", "BB2"),
                                                     .voltage_level = id("voltage_level", "B"),
                                                     .calculated_bus = 333});
       },
       "calculated bus 333 belongs to both connectivity containers `voltage_level/M` and `voltage_level/B`"},
      {"node listed twice",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // The list becomes 1, 2, 1, so the message names the same calculated bus on both sides.
         d.calculated_buses[0].nodes.push_back(id("connectivity_node", "1"));
       },
       "connectivity node `connectivity_node/1` is listed by calculated buses 1 and 1"},
      {"terminal 0",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Breaks two rules on purpose. The number 0 is reported and the unknown level is not, so
         // the number is judged first.
         d.terminals[0].terminal = 0;
         d.terminals[0].voltage_level = id("voltage_level", "X");
       },
       "equipment `branch/L` has terminal 0"},
      {"terminal in an unknown voltage level",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.terminals[0].voltage_level = id("voltage_level", "X"); },
       "equipment `branch/L` terminal 1 references unknown voltage level or connectivity container "
       "`voltage_level/X`"},
      {"connectable bus from another level",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // The bus is cleared so that only the connectable bus names BB. It must obey the same
         // rule as a plain bus: BB is in B, the terminal now in V.
         d.terminals[1].voltage_level = id("voltage_level", "V");
         d.terminals[1].bus.reset();
         d.terminals[1].connectable_bus = id("bus_breaker_bus", "BB");
       },
       "equipment `branch/L` terminal 2 in `voltage_level/V` references bus `bus_breaker_bus/BB` from "
       "`voltage_level/B`"},
      {"bus from another level",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.terminals[1].voltage_level = id("voltage_level", "V"); },
       "equipment `branch/L` terminal 2 in `voltage_level/V` references bus `bus_breaker_bus/BB` from "
       "`voltage_level/B`"},
      {"known bus in an unknown voltage level",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.terminals[1].voltage_level = id("voltage_level", "X"); },
       "equipment `branch/L` terminal 2 references unknown voltage level or connectivity container "
       "`voltage_level/X`"},
      {"bus-breaker bus with the local id of a voltage level",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // The bus now shares the local id "B" with its voltage level. It passes only if the type
         // takes part in the look-up, and the terminal has to follow the new name.
         d.bus_breaker_buses[0].component = id("bus_breaker_bus", "B");
         d.terminals[1].bus = id("bus_breaker_bus", "B");
       },
       "ok"},
      {"terminal naming a voltage level's local id as its bus",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.terminals[1].bus = id("bus_breaker_bus", "V"); },
       "equipment `branch/L` terminal 2 references unknown bus breaker bus `bus_breaker_bus/V`"},
      {"connectable bus other than the terminal's bus, unknown",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.terminals[1].connectable_bus = id("bus_breaker_bus", "ZZ"); },
       "equipment `branch/L` terminal 2 references unknown bus breaker bus `bus_breaker_bus/ZZ`"},
      {"connectable bus that is the terminal's bus",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.terminals[1].connectable_bus = id("bus_breaker_bus", "BB"); },
       "ok"},
      {"junction whose local id has metadata under another type only",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.component_metadata[0].component = id("bay", "J"); },
       "Junction `J` has no component metadata"},
      {"unknown bus breaker bus",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.terminals[1].bus = id("bus_breaker_bus", "ZZ"); },
       "equipment `branch/L` terminal 2 references unknown bus breaker bus `bus_breaker_bus/ZZ`"},
      {"bus in its level beside a node from another",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.terminals[1].node = id("connectivity_node", "1"); },
       "equipment `branch/L` terminal 2 in `voltage_level/B` references connectivity node `connectivity_node/1` "
       "from `voltage_level/V`"},
      {"terminal repeated right after itself",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Gives L1, L2, L2, J1, with the repeat right beside its original. Inserting a reference
         // to an element of the same vector is allowed for this overload.
         d.terminals.insert(d.terminals.begin() + 2, d.terminals[1]);
       },
       "equipment `branch/L` repeats terminal 2"},
      {"terminal repeated after another equipment's",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.terminals.push_back(d.terminals[0]); },
       "equipment `branch/L` repeats terminal 1"},
      {"terminal number at the top of the noted range repeated",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Number 64 is added twice, so the second copy must be caught at the very end of the
         // range the case names. The cases below start at 65, the first number past it.
         for (int copy = 0; copy < 2; ++copy) {
           d.terminals.push_back(d.terminals[0]);
           d.terminals.back().terminal = 64;
         }
       },
       "equipment `branch/L` repeats terminal 64"},
      {"terminal number past the noted range repeated",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // The 65 in the middle keeps the two 200s apart, so the repeat must be found across
         // another number of the same equipment. All values fit the eight-bit terminal number,
         // whose limit is 255.
         for (const std::uint8_t number : {200, 65, 200}) {
           d.terminals.push_back(d.terminals[0]);
           d.terminals.back().terminal = number;
         }
       },
       "equipment `branch/L` repeats terminal 200"},
      {"terminals 64 and 65 declared and named as PCC terminals",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Declares one number on each side of the limit, then has each named by a different kind
         // of reference. Both must be found, whichever way the number is held.
         for (const std::uint8_t number : {64, 65}) {
           d.terminals.push_back(d.terminals[0]);
           d.terminals.back().terminal = number;
         }
         d.voltage_source_converters[0].pcc_terminal = TerminalReference{id("branch", "L"), 65};
         d.tap_changers[0].regulation_terminal = TerminalReference{id("branch", "L"), 64};
       },
       "ok"},
      {"PCC terminal past the noted range undeclared",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Only 65 is declared and the converter asks for 66. A check that merely noted that some
         // number past 64 exists would wrongly accept it.
         d.terminals.push_back(d.terminals[0]);
         d.terminals.back().terminal = 65;
         d.voltage_source_converters[0].pcc_terminal = TerminalReference{id("branch", "L"), 66};
       },
       "VoltageSourceConverter `C` references undeclared PCC Terminal `L` number 66"},
      {"tap steps out of order repeating a position",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Both 3 and 1 occur twice. Going through the list, the second 1 at index 3 is met before
         // the second 3 at index 4, so position 1 is the one reported.
         for (const std::int32_t position : {3, 1, 2, 1, 3}) d.tap_changers[0].steps.push_back({.position = position});
       },
       "transformer `branch/T` winding 2 repeats tap position 1"},
      {"tap steps repeating a position in turn",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Positions may be negative, and this list does not descend, so the repeat is a pair of
         // neighbours.
         for (const std::int32_t position : {-1, 0, 0}) d.tap_changers[0].steps.push_back({.position = position});
       },
       "transformer `branch/T` winding 2 repeats tap position 0"},
      {"tap steps out of order without a repeat",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Going from 2 down to -3 breaks the order but repeats nothing. Lack of order by itself
         // must not be an error.
         for (const std::int32_t position : {2, -3, 5}) d.tap_changers[0].steps.push_back({.position = position});
       },
       "ok"},
      {"switch endpoint naming no node",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Only the component changes. The endpoint keeps the node kind, so the message speaks of
         // a connectivity node.
         d.switches[0].endpoint2.component = id("connectivity_node", "9");
       },
       "topology switch `switch/W` references unknown connectivity node `connectivity_node/9`"},
      {"bus endpoint in a node-breaker level",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // BB exists, so the reference itself resolves. What is wrong is the kind: V is a
         // node-breaker level and takes node endpoints.
         d.switches[0].endpoint2 = {TopologyEndpointKind::bus, id("bus_breaker_bus", "BB")};
       },
       "topology switch `switch/W` uses a bus endpoint in node breaker voltage level `voltage_level/V`"},
      {"node endpoint passes in a metadata container",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.switches[0].voltage_level = id("junction", "J"); }, "ok"},
      {"internal connection in a metadata container",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.internal_connections[0].voltage_level = id("junction", "J"); },
       "internal connection references unknown voltage level `junction/J`"},
      {"two ratio tap changers on one winding",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.tap_changers[1].kind = TapChangerKind::ratio; },
       "transformer `branch/T` repeats its Ratio tap changer on winding 2"},
      {"tap changer regulating an undeclared terminal",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.tap_changers[0].regulation_terminal->terminal = 3; },
       "transformer `branch/T` winding 2 regulates unknown equipment terminal `branch/L` terminal 3"},
      {"DC line terminal naming no node",
       [](DetailedConnectivity& d, BalancedNetwork&) { d.dc_lines[0].dc_terminal2 = DcTerminal{}; },
       "DCTerminal on DCLineSegment `DL` references neither a DCNode nor a DCTopologicalNode"},
      {"DC node in an unknown topological node",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // N2 has no topological node in the fixture, so this adds a reference and does not
         // replace one.
         d.dc_nodes[1].dc_topological_node = id("dc_topological_node", "X");
       },
       "DCNode `N2` references unknown DCTopologicalNode `X`"},
      {"repeated DC terminal identity",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // One terminal belongs to a line and the other to a converter. The error shows that DC
         // terminal identities must be unique across both kinds of equipment.
         d.dc_lines[0].dc_terminal1.component = id("dc_terminal", "T");
         d.voltage_source_converters[0].dc_terminal2.component = id("dc_terminal", "T");
       },
       "duplicate DCTerminal `T`"},
      {"generator regulating an undeclared terminal",
       [](DetailedConnectivity&, BalancedNetwork& n) {
         // Four generators are added and only the last one regulates, so the message must carry
         // the zero-based position 3 and not merely the first generator.
         for (int i = 0; i < 4; ++i) generators_mut(n).push_back(fixtures::generator(1));
         generators_mut(n)[3].regulating_terminal = TerminalReference{id("generator", "G"), 1};
       },
       "generator 3 references undeclared regulating Terminal `G` number 1"},
      {"converter at an undeclared PCC terminal",
       [](DetailedConnectivity& d, BalancedNetwork&) {
         // Branch L declares terminals 1 and 2 only. The equipment is known, so it is the number
         // that has to fail.
         d.voltage_source_converters[0].pcc_terminal = TerminalReference{id("branch", "L"), 5};
       },
       "VoltageSourceConverter `C` references undeclared PCC Terminal `L` number 5"},
  };
  // EXPECT_EQ does not stop the test, so one failing case still lets the rest of the table run.
  for (const Case& c : cases) {
    const std::string expected = c.expected == "ok" ? "ok" : "network read error: " + c.expected;
    EXPECT_EQ(detail_check_message_of(c.edit), expected) << c.name;
  }
}

// Covers the identity look-up at each length from 1 to 40 bytes in three ways: an id that is
// there, one that is there twice, and one that differs from a declared id in one byte.
TEST(DetailedConnectivityCheck, FindsIdentitiesOfEveryLengthAroundOneWord) {
  // Substations whose local ids are the prefixes of one text, one to forty bytes: ids of up to
  // eight bytes are hashed as one word, up to 32 as their first, last and middle words, longer ones
  // as a text. Each is declared once and named by a voltage level; then each is repeated, and each
  // is named with one byte changed.
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  // Substation and level are added in pairs. The level ids put "V" in front of the prefix, so they
  // have at least two bytes and cannot collide with the fixture's V and B.
  const auto declare_all = [&](DetailedConnectivity& d) {
    for (std::size_t size = 1; size <= text.size(); ++size) {
      const std::string local = text.substr(0, size);
      d.substations.push_back(Substation{.component = id("substation", local)});
      d.voltage_levels.push_back(VoltageLevel{.component = id("voltage_level", "V" + local),
                                              .substation = id("substation", local),
                                              .nominal_kv = 10.0,
                                              .topology_kind = TopologyKind::bus_breaker});
    }
  };
  // Makes sure that the set alone is valid. Without it, a failure below could come from the set
  // and not from the added repeat or the changed byte.
  EXPECT_EQ(detail_check_message_of([&](DetailedConnectivity& d, BalancedNetwork&) { declare_all(d); }), "ok");
  for (std::size_t size = 1; size <= text.size(); ++size) {
    const std::string local = text.substr(0, size);
    EXPECT_EQ(detail_check_message_of([&](DetailedConnectivity& d, BalancedNetwork&) {
                declare_all(d);
                d.substations.push_back(Substation{.component = id("substation", local)});
              }),
              "network read error: duplicate substation `substation/" + local + "`")
        << size;
    // Changes one byte at a time over the whole id, which makes 1 + 2 + ... + 40 = 820 checks. A
    // hash may skip some bytes, but the comparison after it may not, and any byte it ignored would
    // show up here as a false match.
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = local;
      // The text holds no 'z', so the changed id cannot equal one of the declared prefixes.
      changed[at] = 'z';
      EXPECT_EQ(detail_check_message_of([&](DetailedConnectivity& d, BalancedNetwork&) {
                  declare_all(d);
                  // The last level is the one made for the full forty bytes, so the message names
                  // "V" plus the whole text, whatever the length of the changed substation id.
                  d.voltage_levels.back().substation = id("substation", changed);
                }),
                "network read error: voltage level `voltage_level/V" + text + "` references unknown substation "
                "`substation/" + changed + "`")
          << size << " " << at;
    }
  }
}

// Does for switches what the test above does for substations, and adds the opposite risk: two long
// ids that are nearly equal must not be taken for a repeat.
TEST(DetailedConnectivityCheck, FindsRepeatedSwitchesOfEveryLength) {
  // Switches whose local ids are the prefixes of one text, one to forty bytes, each once; then with
  // one of them repeated, and with the whole text repeated beside a copy with one byte changed.
  const std::string text = "S1VL1_BBS_LD1_DISCONNECTOR_AND_BREAKER_1";
  // Stands for "change nothing". It cannot be mistaken for a position, since the positions used
  // run from 0 to 39.
  constexpr std::size_t unchanged = std::string::npos;
  // `repeated` is the length of the prefix to add again, with 0 for none. `changed_at` alters one
  // byte of the full-length switch only, so the shorter ids stay as they are.
  const auto switches_of = [&](std::size_t repeated, std::size_t changed_at) {
    return detail_check_message_of([&](DetailedConnectivity& d, BalancedNetwork&) {
      // Must be a copy taken before the clear below, which destroys the element it comes from. It
      // supplies a valid level and endpoints to each new switch.
      const TopologySwitch model = d.switches[0];
      d.switches.clear();
      for (std::size_t size = 1; size <= text.size(); ++size) {
        std::string local = text.substr(0, size);
        if (size == text.size() && changed_at != unchanged) local[changed_at] = 'z';
        d.switches.emplace_back(model).component = id("switch", local);
      }
      // Uses the unchanged text. When the full-length switch was altered above, this one is
      // therefore its near twin and not a repeat.
      if (repeated > 0) d.switches.emplace_back(model).component = id("switch", text.substr(0, repeated));
    });
  };
  EXPECT_EQ(switches_of(0, unchanged), "ok");
  for (std::size_t size = 1; size <= text.size(); ++size) {
    EXPECT_EQ(switches_of(size, unchanged),
              "network read error: duplicate topology switch `switch/" + text.substr(0, size) + "`")
        << size;
    // Since size runs from 1 to 40, the changed byte runs from 0 to 39. Each position must be
    // enough to keep the two forty-byte ids apart.
    EXPECT_EQ(switches_of(text.size(), size - 1), "ok") << size;
  }
}

// A node-breaker level `V` over bus 1 with nodes `prefix` 0 to 9 (and the fixture's nodes 1 and 2
// beside them), with switches between the node pairs given.
void add_switched_level(DetailedConnectivity& d, const std::vector<std::pair<int, int>>& ends,
                        const std::string& prefix = "N") {
  // With the fixture's switch gone, switch `W` plus a number sits at that same index, so
  // d.switches[5] is W5 in the cases and their messages.
  d.switches.clear();
  // The fixture already has two nodes, so node N0 lands at index 2 of connectivity_nodes and N7 at
  // index 9. The cases that edit nodes by index depend on this shift.
  for (int node = 0; node <= 9; ++node) {
    d.connectivity_nodes.push_back(ConnectivityNode{.component = id("connectivity_node", prefix + std::to_string(node)),
                                                    .voltage_level = id("voltage_level", "V"),
                                                    .calculated_bus = 1});
  }
  int count = 0;
  for (const auto& [from, to] : ends) {
    const auto end = [&](int node) {
      return TopologyEndpoint{TopologyEndpointKind::node, id("connectivity_node", prefix + std::to_string(node))};
    };
    d.switches.push_back(TopologySwitch{.component = id("switch", "W" + std::to_string(count++)),
                                        .voltage_level = id("voltage_level", "V"),
                                        .endpoint1 = end(from),
                                        .endpoint2 = end(to)});
  }
}

// Every case follows one pattern: a run of records naming the same or nearby things, then one
// record that departs from it. An answer carried over from the record before would hide the fault.
TEST(DetailedConnectivityCheck, ChecksRecordsThatNameWhatTheRecordBeforeNamed) {
  // Switch ends that name the nodes the ends of the switch before named (either end, or the node
  // after it), records that name the container of the record before, and runs of nodes claiming
  // one bus: each record keeps the answer a record of its own would get.
  using Case = DetailEditCase;
  // The pairs reuse ends in different ways. W1 starts at the node where W0 ended, W5 ends at the
  // same node as W4, and W2 ends at node 3, the one after the last end of W1.
  const std::vector<std::pair<int, int>> feeders = {{0, 1}, {1, 2}, {0, 3}, {3, 4}, {5, 7}, {6, 7}, {7, 8}, {5, 9}};
  const Case cases[] = {
      {"feeder switches", [&](DetailedConnectivity& d, BalancedNetwork&) { add_switched_level(d, feeders); }, "ok"},
      {"a switch end past the last node",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         add_switched_level(d, feeders);
         // N10 would follow N9, the last node declared, so stepping on to the next node must not
         // run past the end. It also extends the declared id N1 by one byte.
         d.switches[7].endpoint2.component = id("connectivity_node", "N10");
       },
       "topology switch `switch/W7` references unknown connectivity node `connectivity_node/N10`"},
      {"a switch end naming a node a switch named lately, under another type",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         add_switched_level(d, feeders);
         // W0 and W2 both named `connectivity_node/N0`. Only the type differs here, so a match on
         // the local id alone would pass wrongly.
         d.switches[7].endpoint2.component = id("bus_breaker_bus", "N0");
       },
       "topology switch `switch/W7` references unknown connectivity node `bus_breaker_bus/N0`"},
      {"feeder switches between nodes of long ids",
       [&](DetailedConnectivity& d, BalancedNetwork&) { add_switched_level(d, feeders, "VL1_NODE_"); }, "ok"},
      {"a switch end naming a node of a long id another switch named, under another type",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         add_switched_level(d, feeders, "VL1_NODE_");
         // W4 named this node just before as its second end. The id has ten bytes, so this repeats
         // the check of the type for an id longer than eight bytes.
         d.switches[5].endpoint2.component = id("bus_breaker_bus", "VL1_NODE_7");
       },
       "topology switch `switch/W5` references unknown connectivity node `bus_breaker_bus/VL1_NODE_7`"},
      {"a switch end naming the other end's node under another type",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         add_switched_level(d, feeders);
         // The preceding switch W2 ends at `connectivity_node/N3`, the node this end named before
         // the edit. The type has to be compared even against the nearest record.
         d.switches[3].endpoint1.component = id("bus_breaker_bus", "N3");
       },
       "topology switch `switch/W3` references unknown connectivity node `bus_breaker_bus/N3`"},
      {"a switch end naming the node after the other end's as a bus",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         add_switched_level(d, feeders);
         // The identity is that of a real node, but the endpoint kind says bus, so it must be
         // looked up among the buses. That it is unknown is reported before the rule that V takes
         // no bus endpoints.
         d.switches[2].endpoint2 = {TopologyEndpointKind::bus, id("connectivity_node", "N3")};
       },
       "topology switch `switch/W2` references unknown bus breaker bus `connectivity_node/N3`"},
      {"switches naming the level of the switch before, then a level of the same local id under another type",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         add_switched_level(d, feeders);
         // Switches W0 to W4 all named `voltage_level/V`. The new container has the same local id
         // with another type, so the level found for W4 may not be reused.
         d.switches[5].voltage_level = id("substation", "V");
       },
       "topology switch `switch/W5` references unknown voltage level or connectivity container `substation/V`"},
      {"switches naming the level of the switch before, then a bus-breaker level",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         add_switched_level(d, feeders);
         // B exists, so the look-up succeeds, but it is a bus-breaker level. The topology kind
         // must be read again when the level changes from one switch to the next.
         d.switches[6].voltage_level = id("voltage_level", "B");
       },
       "topology switch `switch/W6` uses a node endpoint in bus breaker voltage level `voltage_level/B`"},
      {"nodes naming the level of the node before, then an unknown level",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         add_switched_level(d, feeders);
         // Index 9 is N7, because the two fixture nodes come first. The seven nodes from N0 to N6
         // before it name V and form the run.
         d.connectivity_nodes[9].voltage_level = id("voltage_level", "X");
       },
       "ConnectivityNode `connectivity_node/N7` references unknown voltage level or connectivity container "
       "`voltage_level/X`"},
      {"a run of nodes claiming the bus of their level, then a node of another level claiming it",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         add_switched_level(d, feeders);
         // Index 8 is N6. It still claims bus 1 but now sits in B, so the claim must be tested
         // against the owner although the bus is the same as in the record before.
         d.connectivity_nodes[8].voltage_level = id("voltage_level", "B");
       },
       "calculated bus 1 belongs to both connectivity containers `voltage_level/V` and `voltage_level/B`"},
      {"a run of nodes claiming a bus, broken by another bus, then the first bus from another level",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         add_switched_level(d, feeders);
         // N4 at index 6 moves to B with bus 2, which B lists, so that is no fault. N5 at index 7
         // is then also in B but still claims bus 1, which V owns. The owner must be remembered
         // past the break in the run.
         d.connectivity_nodes[6].voltage_level = id("voltage_level", "B");
         d.connectivity_nodes[6].calculated_bus = 2;
         d.connectivity_nodes[7].voltage_level = id("voltage_level", "B");
       },
       "calculated bus 1 belongs to both connectivity containers `voltage_level/V` and `voltage_level/B`"},
      {"a run of terminals in the level of the terminal before, then one in a level its node is not in",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         add_switched_level(d, feeders);
         // Only LD8 is placed in B, while its node N8 is in V. The eight terminals before it agree
         // with their nodes, and LD9 after it goes back to V.
         for (int node = 0; node <= 9; ++node) {
           d.terminals.push_back(Terminal{.equipment = id("load", "LD" + std::to_string(node)),
                                          .terminal = 1,
                                          .voltage_level = id("voltage_level", node == 8 ? "B" : "V"),
                                          .node = id("connectivity_node", "N" + std::to_string(node))});
         }
       },
       "equipment `load/LD8` terminal 1 in `voltage_level/B` references connectivity node `connectivity_node/N8` "
       "from `voltage_level/V`"},
  };
  for (const Case& c : cases) {
    const std::string expected = c.expected == "ok" ? "ok" : "network read error: " + c.expected;
    EXPECT_EQ(detail_check_message_of(c.edit), expected) << c.name;
  }
}

// The number of identities is the point here: it has to be large enough for collisions to occur,
// so lowering the count would weaken the test without making it fail.
TEST(DetailedConnectivityCheck, FindsShortIdentitiesAmongManyThatShareTheirSlots) {
  // Three thousand nodes of short ids in level `V`, each named by a switch and a terminal: many share
  // a slot of the table that holds short ids by their bytes alone, and are held apart beside it. Some
  // cases name the same ids under another type, or ids not declared; others list metadata out of
  // order, so that the index takes three thousand more identities (a larger table) before the
  // terminals and switches are looked up.
  constexpr int nodes = 3000;
  const auto node_id = [](int node) { return id("connectivity_node", "N" + std::to_string(node)); };
  const auto many = [&](DetailedConnectivity& d) {
    for (int node = 0; node < nodes; ++node) {
      d.connectivity_nodes.push_back(
          ConnectivityNode{.component = node_id(node), .voltage_level = id("voltage_level", "V"), .calculated_bus = 1});
      // Because 7 and 3000 have no common factor, the second ends reach each node exactly once, in
      // a scattered order: switch 428 names N2997 and switch 429 wraps round to N4. The ends are
      // thus not simply the nodes of the neighbouring records.
      d.switches.push_back(TopologySwitch{.component = id("switch", "W" + std::to_string(node)),
                                          .voltage_level = id("voltage_level", "V"),
                                          .endpoint1 = {TopologyEndpointKind::node, node_id(node)},
                                          .endpoint2 = {TopologyEndpointKind::node, node_id((node * 7 + 1) % nodes)}});
      // The factor 13 has no common factor with 3000 either, so the terminals also name each node
      // once, in a different order from the switches: terminal 230 names N2990 and terminal 231
      // wraps to N3.
      d.terminals.push_back(Terminal{.equipment = id("load", "LD" + std::to_string(node)),
                                     .terminal = 1,
                                     .voltage_level = id("voltage_level", "V"),
                                     .node = node_id((node * 13) % nodes)});
    }
  };
  const auto metadata_out_of_order = [&](DetailedConnectivity& d) {
    // Counting down from M2999 to M0 keeps the records out of order, so neighbours alone cannot
    // rule out a repeat.
    for (int node = nodes - 1; node >= 0; --node) {
      d.component_metadata.push_back(ComponentMetadata{.component = id("area", "M" + std::to_string(node))});
    }
    // Names a container from the middle of the long list, so the case passes only if the added
    // identities can be found and not merely stored.
    d.component_metadata.push_back(
        ComponentMetadata{.component = id("load", "X"), .equipment_container = id("area", "M17")});
  };
  using Case = DetailEditCase;
  const Case cases[] = {
      {"every node found", [&](DetailedConnectivity& d, BalancedNetwork&) { many(d); }, "ok"},
      {"every node found, metadata out of order",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         many(d);
         metadata_out_of_order(d);
       },
       "ok"},
      {"a node declared again",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         many(d);
         // The second N1234 differs from the first in having no calculated bus. Identity alone
         // decides that it is a duplicate.
         d.connectivity_nodes.push_back(ConnectivityNode{.component = node_id(1234), .voltage_level = id("voltage_level", "V")});
       },
       "duplicate connectivity node `connectivity_node/N1234`"},
      {"a switch end naming a node not declared",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         many(d);
         // The nodes run from N0 to N2999, so N3000 is the first one not declared.
         d.switches.back().endpoint2.component = node_id(nodes);
       },
       "topology switch `switch/W2999` references unknown connectivity node `connectivity_node/N3000`"},
      {"a terminal naming a node under another type, metadata out of order",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         many(d);
         metadata_out_of_order(d);
         // The local id N2999 exists as a node and the type `area` exists in the metadata, yet not
         // as a pair. Both parts have to match the same record.
         d.terminals.back().node = id("area", "N2999");
       },
       "equipment `load/LD2999` terminal 1 references unknown connectivity node `area/N2999`"},
      {"a container naming a node's id under another type",
       [&](DetailedConnectivity& d, BalancedNetwork&) {
         many(d);
         // No `area` record is added in this case. The only thing called N17 is a connectivity
         // node, which must not serve as the container.
         d.component_metadata.push_back(
             ComponentMetadata{.component = id("load", "X"), .equipment_container = id("area", "N17")});
       },
       "component `load/X` references unknown equipment container `area/N17`"},
  };
  for (const Case& c : cases) {
    const std::string expected = c.expected == "ok" ? "ok" : "network read error: " + c.expected;
    EXPECT_EQ(detail_check_message_of(c.edit), expected) << c.name;
  }
}

TEST(DetailedConnectivityCheck, FindsLongIdentitiesWhetherTheyShareTheirTextOrNot) {
  // Two hundred nodes of level `V` whose local ids are of one length, each named by a switch and a
  // terminal. Ids past 30 bytes are held in blocks that copies of an identity share: the records
  // name the nodes by copies of the declared identities, by identities made anew from the same text,
  // or by texts that differ from a declared one in a single byte (first, middle or last) beside a
  // record naming that one.
  constexpr int nodes = 200;
  // The fixed text has 24 bytes and the number always seven, 31 in all. Longer sizes are filled up
  // with letters at the end, shorter ones keep the last bytes: node 0 at size 9 is "5-1000000".
  // The number survives at every size used, so the 200 ids stay distinct and equally long.
  const auto local_of = [](int node, std::size_t size) {
    std::string local = "0f3c9a1e-77d2-4b1a-9e55-" + std::to_string(1000000 + node);
    while (local.size() < size) local += static_cast<char>('a' + local.size() % 26);
    return local.substr(local.size() - size);
  };
  // Most sizes stand next to a neighbour, such as 16 and 17, 30 and 31 or 47 to 49, so that a
  // length limit in storage or hashing has a test on both sides.
  for (const std::size_t size : {9, 16, 17, 30, 31, 32, 33, 36, 40, 41, 47, 48, 49, 64}) {
    // `copies`: the records name copies of the declared identities, else identities made anew.
    const auto many = [&](DetailedConnectivity& d, bool copies) {
      // Kept apart from the records so that `named` can hand out copies of exactly the identities
      // that the nodes are declared with.
      std::vector<ComponentId> declared;
      for (int node = 0; node < nodes; ++node) declared.push_back(id("connectivity_node", local_of(node, size)));
      const auto named = [&](int node) { return copies ? declared[node] : id("connectivity_node", local_of(node, size)); };
      for (int node = 0; node < nodes; ++node) {
        d.connectivity_nodes.push_back(
            ConnectivityNode{.component = declared[node], .voltage_level = id("voltage_level", "V"), .calculated_bus = 1});
      }
      for (int node = 0; node < nodes; ++node) {
        // The factors 7, 11 and 13 share no factor with 200, so each set of ends names each node
        // once. Node 0's switch, for instance, joins nodes 3 and 5.
        d.switches.push_back(TopologySwitch{.component = id("switch", "W" + local_of(node, size)),
                                            .voltage_level = id("voltage_level", "V"),
                                            .endpoint1 = {TopologyEndpointKind::node, named((node * 7 + 3) % nodes)},
                                            .endpoint2 = {TopologyEndpointKind::node, named((node * 11 + 5) % nodes)}});
        d.terminals.push_back(Terminal{.equipment = id("load", local_of(node, size)),
                                       .terminal = 1,
                                       .voltage_level = id("voltage_level", "V"),
                                       .node = named((node * 13) % nodes)});
      }
    };
    const std::string last = local_of(nodes - 1, size);
    using Case = DetailEditCase;
    std::vector<Case> cases = {
        {"copies", [&](DetailedConnectivity& d, BalancedNetwork&) { many(d, true); }, "ok"},
        {"made anew", [&](DetailedConnectivity& d, BalancedNetwork&) { many(d, false); }, "ok"},
        {"a node declared again by a copy",
         [&](DetailedConnectivity& d, BalancedNetwork&) {
           many(d, true);
           // The detail holds the two fixture nodes plus 200 new ones, so the index is 202 - 200 +
           // 17 = 19, the node made from number 17.
           const ConnectivityNode copy = d.connectivity_nodes[d.connectivity_nodes.size() - nodes + 17];
           d.connectivity_nodes.push_back(copy);
         },
         "duplicate connectivity node `connectivity_node/" + local_of(17, size) + "`"},
        {"a node declared again anew",
         [&](DetailedConnectivity& d, BalancedNetwork&) {
           many(d, true);
           // Equal text built a second time, so the duplicate must be recognised by comparing
           // contents and not by the two sharing storage.
           d.connectivity_nodes.push_back(ConnectivityNode{.component = id("connectivity_node", local_of(17, size)),
                                                           .voltage_level = id("voltage_level", "V")});
         },
         "duplicate connectivity node `connectivity_node/" + local_of(17, size) + "`"},
        {"a terminal naming a node's text under another type",
         [&](DetailedConnectivity& d, BalancedNetwork&) {
           many(d, true);
           d.terminals.back().node = id("busbar_section", local_of(42, size));
         },
         "equipment `load/" + last + "` terminal 1 references unknown connectivity node `busbar_section/" +
             local_of(42, size) + "`"},
    };
    // At size 9 the changed positions are 0, 4 and 8. Together they show that a comparison cannot
    // rely on the beginning or the end of the id alone.
    for (const std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      std::string changed = local_of(42, size);
      // The ids consist of digits, letters and hyphens, so a '#' makes a text that no other node
      // can have.
      changed[at] = changed[at] == '#' ? '%' : '#';
      // `changed` is captured by value because it lives only for one turn of this loop, while the
      // function is called in the loop further down. What is captured by reference lasts for the
      // whole turn of the outer loop.
      cases.push_back({"a switch end one byte off",
                       [&, changed](DetailedConnectivity& d, BalancedNetwork&) {
                         many(d, true);
                         // The other end names the node whose text is changed, which a look-up by
                         // the identities named nearby then meets first.
                         d.switches.back().endpoint1.component = d.connectivity_nodes[d.connectivity_nodes.size() - nodes + 42].component;
                         // The first end is still a declared node, so the fault can only come from
                         // this one, and the message must show the changed text.
                         d.switches.back().endpoint2.component = id("connectivity_node", changed);
                       },
                       "topology switch `switch/W" + last + "` references unknown connectivity node `connectivity_node/" +
                           changed + "`"});
    }
    // Runs inside the loop over sizes because the cases refer to its variables. The size is
    // printed with the name, as the same names recur at every length.
    for (const Case& c : cases) {
      const std::string expected = c.expected == "ok" ? "ok" : "network read error: " + c.expected;
      EXPECT_EQ(detail_check_message_of(c.edit), expected) << c.name << " " << size;
    }
  }
}

TEST(DetailedConnectivityCheck, FindsRepeatedMetadataInOrderOrNot) {
  // Records in order of identity repeat one only as neighbours; any other order goes through the
  // index. Short and long local ids, a prefix before its extension, and bytes above 0x7F.
  struct Case {
    // Appended as `load` records after the fixture's `junction/J`. As "junction" sorts before
    // "load", the whole list is in order exactly when these local ids are.
    std::vector<std::string> locals;
    std::string expected;
  };
  // Byte 0x80 is above 'z' when bytes are compared unsigned, so "z", 0x80, 0x80 is in order and
  // 0x80, "z", 0x80 is not; a signed comparison would turn this round. The ids of eight and nine
  // bytes do the same for a prefix and its extension around the length of one word.
  const Case cases[] = {
      {{"A", "B", "C"}, "ok"},
      {{"A", "AB", "AB"}, "duplicate component metadata `load/AB`"},
      {{"B", "A", "B"}, "duplicate component metadata `load/B`"},
      {{"AB", "A", "AB"}, "duplicate component metadata `load/AB`"},
      {{"ABCDEFGH", "ABCDEFGHI", "ABCDEFGH"}, "duplicate component metadata `load/ABCDEFGH`"},
      {{"ABCDEFGHI", "ABCDEFGH", "ABCDEFGHI"}, "duplicate component metadata `load/ABCDEFGHI`"},
      {{"\x80", "z", "\x80"}, "duplicate component metadata `load/\x80`"},
      {{"z", "\x80", "\x80"}, "duplicate component metadata `load/\x80`"},
  };
  for (const Case& c : cases) {
    const std::string message = detail_check_message_of([&](DetailedConnectivity& d, BalancedNetwork&) {
      for (const std::string& local : c.locals) d.component_metadata.push_back(ComponentMetadata{.component = id("load", local)});
    });
    // Two local ids are printed to identify the failing case, so every case needs at least two
    // entries.
    EXPECT_EQ(message, c.expected == "ok" ? "ok" : "network read error: " + c.expected) << c.locals[0] << c.locals[1];
  }
}

// Uses enough records that a fault can lie far from the start, with a second fault elsewhere in
// some cases, and checks that the same one is reported however far apart they are.
TEST(DetailedConnectivityCheck, FindsTheFirstMetadataFaultAmongManyRecords) {
  // Among tens of thousands of records, the first fault in order is the one reported.
  constexpr int k_many = 30'000;
  // Padding to six digits makes text order equal number order, so 000009 comes before 000010.
  // Numbers below 30,000 have at most five digits, which keeps the pad length positive. The type
  // sorts after `junction`, so the fixture's record does not disturb the order.
  const auto filler = [](int i) {
    std::string local = std::to_string(i);
    return ComponentMetadata{.component = id("zz_filler", std::string(6 - local.size(), '0') + local)};
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<ComponentMetadata>&)> edit;  // of the records past the valid detail's
    std::string expected;
  };
  const Case cases[] = {
      {"in order", [](std::vector<ComponentMetadata>&) {}, "ok"},
      {"a repeat beside itself far in",
       [](std::vector<ComponentMetadata>& records) { records.insert(records.begin() + 20'000, records[20'000]); },
       "duplicate component metadata `zz_filler/020000`"},
      {"the first of two repeats beside themselves",
       [](std::vector<ComponentMetadata>& records) {
         // The later position is filled first, so it does not shift record 100. The equal pairs
         // end up at 100 and 101 and at 25,001 and 25,002, and the earlier pair must be reported.
         records.insert(records.begin() + 25'000, records[25'000]);
         records.insert(records.begin() + 100, records[100]);
       },
       "duplicate component metadata `zz_filler/000100`"},
      {"a repeat apart, out of order",
       [](std::vector<ComponentMetadata>& records) { records.push_back(records[7]); },
       "duplicate component metadata `zz_filler/000007`"},
      {"an unknown container after a repeat",
       [](std::vector<ComponentMetadata>& records) {
         records.insert(records.begin() + 10, records[10]);
         // The insert above moved everything after it by one, so index 29,000 holds number 28,999.
         // Its unknown container is reported although the repeat at index 11 comes much earlier,
         // so the container rule takes precedence over the duplicate.
         records[29'000].equipment_container = id("bay", "X");
       },
       "component `zz_filler/028999` references unknown equipment container `bay/X`"},
  };
  for (const Case& c : cases) {
    const std::string message = detail_check_message_of([&](DetailedConnectivity& d, BalancedNetwork&) {
      std::vector<ComponentMetadata> records;
      // Two more than the starting count, since no edit adds more than two records; the inserts
      // then need no reallocation.
      records.reserve(k_many + 2);
      for (int i = 0; i < k_many; ++i) records.push_back(filler(i));
      c.edit(records);
      // The records go in only after the edit, so the edits can use plain positions without
      // allowing for the fixture's own metadata record in front.
      for (ComponentMetadata& record : records) d.component_metadata.push_back(std::move(record));
    });
    EXPECT_EQ(message, c.expected == "ok" ? "ok" : "network read error: " + c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::tx
