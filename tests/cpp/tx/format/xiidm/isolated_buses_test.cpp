// The ends an XIIDM write disconnects at buses of kind ISOLATED.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/reader.h"
#include "tx/format/xiidm/hierarchy.h"
#include "tx/format/xiidm/isolated_buses.h"
#include "tx/network/star_expansion.h"

namespace kelvane::tx::xiidm_isolated_tests {
namespace {

using End = std::tuple<std::string, std::string, int>;

// Gives all three windings 110 kV, the base voltage of the buses in the network below, and touches
// no status or extras, so a winding is open only if the caller marks it so afterwards.
Transformer3W three_winding(std::string uid, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  Transformer3W transformer;
  transformer.uid = std::move(uid);
  transformer.windings[0].bus = a;
  transformer.windings[1].bus = b;
  transformer.windings[2].bus = c;
  for (Winding& winding : transformer.windings) winding.nominal_kv = 110;
  return transformer;
}

// Buses 1 and 3 live, 2 and 4 isolated.
BalancedNetwork network_with_isolated_buses() {
  // Holds one device for each situation an isolated bus can cause, and the tests below count on
  // the exact set: adding a device at bus 2 or 4 changes their expected totals.
  BalancedNetwork network = new_balanced_network("isolated");
  for (std::uint64_t id : {1u, 2u, 3u, 4u}) {
    Bus bus;
    bus.id = id;
    bus.base_kv = 110;
    // Even ids are the isolated ones, so a device is affected exactly when it names bus 2 or 4.
    bus.kind = id % 2 == 0 ? BusKind::isolated : BusKind::pq;
    buses_mut(network).push_back(bus);
  }
  const auto load = [&](std::string uid, std::uint64_t bus, bool in_service) {
    Load record;
    record.uid = std::move(uid);
    record.bus = bus;
    record.in_service = in_service;
    loads_mut(network).push_back(record);
  };
  load("live", 1, true);
  load("at-isolated", 2, true);
  // Sits at isolated bus 2 but is out of service beforehand, so it shows up among the disconnected
  // ends without adding to the count of opened ones.
  load("already-out", 2, false);
  Generator generator;
  generator.uid = "G";
  generator.bus = 4;
  generators_mut(network).push_back(generator);
  // Branches stay at their default service state, so an end found disconnected later comes from
  // the bus it names.
  const auto branch = [&](std::string uid, std::uint64_t from, std::uint64_t to) {
    Branch record;
    record.uid = std::move(uid);
    record.from = from;
    record.to = to;
    branches_mut(network).push_back(record);
  };
  branch("to-isolated", 1, 2);
  branch("live", 1, 3);
  auto& transformers = transformers_3w_mut(network);
  // Windings 1 and 2 stay at live buses 1 and 3, so the transformer can still carry power and only
  // winding 3 is expected to open.
  transformers.push_back(three_winding("one-winding", 1, 3, 2));
  // Only winding 1 is at a live bus. One winding alone carries nothing, so all three ends are
  // expected open.
  transformers.push_back(three_winding("two-windings", 1, 2, 4));
  // Winding 3 already open (PSS/E status 3), winding 1 at an isolated bus: none would carry power.
  transformers.push_back(three_winding("open-and-isolated", 2, 1, 3));
  // Builds a one-member JSON object whose key is the shared constant and whose value is winding
  // number 3.
  auto open = core::json::parse_value_tree(std::string("{\"") + std::string(k_open_winding_extra) + "\":3}",
                                           core::json::ObjectOrder::sorted);
  // back() must still be the transformer pushed last, so another push_back between the two steps
  // would mark the wrong one.
  transformers.back().extras = core::Extras(std::move(open).value());
  return network;
}

// Collects (type, id, end number) triples into a set, so the comparison does not depend on the
// order of the terminals in the hierarchy.
std::set<End> disconnected(const DetailedConnectivity& hierarchy) {
  std::set<End> ends;
  for (const Terminal& terminal : hierarchy.terminals) {
    if (!terminal.connected) {
      ends.emplace(terminal.equipment.component_type(), terminal.equipment.local_id(), terminal.terminal);
    }
  }
  return ends;
}

TEST(XiidmIsolatedBuses, EndsAtIsolatedBusesAreWrittenDisconnected) {
  const BalancedNetwork network = network_with_isolated_buses();
  FindingCollector notes;
  auto derived = derive_bus_breaker_hierarchy(network, notes);
  ASSERT_TRUE(derived.ok());
  const XiidmIsolatedBusEnds ends = open_ends_at_isolated_buses(network.tables(), derived.value());
  EXPECT_EQ(ends.buses, 2u);
  // Six matches the devices newly opened, not their ends: at-isolated, G, to-isolated and the
  // three transformers. The expected set below is larger, with twelve ends, because it lists each
  // end and also already-out.
  EXPECT_EQ(ends.opened, 6u);
  EXPECT_EQ(ends.at_nodes, 0u);
  // Must stop the test on failure, since the optional is dereferenced below.
  ASSERT_TRUE(ends.hierarchy.has_value());
  // The branch to-isolated is listed with both ends although end 1 is at live bus 1: a branch open
  // at one side is expected open at the other too.
  const std::set<End> expected{{"load", "at-isolated", 1},
                               {"load", "already-out", 1},
                               {"generator", "G", 1},
                               {"branch", "to-isolated", 1},
                               {"branch", "to-isolated", 2},
                               {"transformer_3w", "one-winding", 3},
                               {"transformer_3w", "two-windings", 1},
                               {"transformer_3w", "two-windings", 2},
                               {"transformer_3w", "two-windings", 3},
                               {"transformer_3w", "open-and-isolated", 1},
                               {"transformer_3w", "open-and-isolated", 2},
                               {"transformer_3w", "open-and-isolated", 3}};
  EXPECT_EQ(disconnected(*ends.hierarchy), expected);
}

TEST(XiidmIsolatedBuses, NodeBreakerEndsStayAndAreCounted) {
  const BalancedNetwork network = network_with_isolated_buses();
  FindingCollector notes;
  auto derived = derive_bus_breaker_hierarchy(network, notes);
  ASSERT_TRUE(derived.ok());
  // Takes the hierarchy out of the result so its terminals can be edited; derived must not be read
  // after this.
  DetailedConnectivity hierarchy = std::move(derived).value();
  for (Terminal& terminal : hierarchy.terminals) {
    // This also gives a node to the branch between live buses 1 and 3, which must not be counted
    // because neither of its ends is at an isolated bus.
    if (terminal.equipment.component_type() == "generator" || terminal.equipment.component_type() == "branch") {
      terminal.node = std::move(core::new_component_id("connectivity_node", "vl/1")).value();
    }
  }
  const XiidmIsolatedBusEnds ends = open_ends_at_isolated_buses(network.tables(), hierarchy);
  // Of the six devices opened in the test above, G and to-isolated now have nodes, which leaves
  // one load and three transformers.
  EXPECT_EQ(ends.opened, 4u);
  EXPECT_EQ(ends.at_nodes, 2u);
  // Generator G is expected to be reported ahead of the branch.
  EXPECT_EQ(ends.first_at_node, "G");
}

TEST(XiidmIsolatedBuses, NothingChangesWithoutIsolatedBuses) {
  BalancedNetwork network = network_with_isolated_buses();
  // Turns each bus live while the devices stay as they were, including the load that is out of
  // service.
  for (Bus& bus : buses_mut(network)) bus.kind = BusKind::pq;
  FindingCollector notes;
  auto derived = derive_bus_breaker_hierarchy(network, notes);
  ASSERT_TRUE(derived.ok());
  const XiidmIsolatedBusEnds ends = open_ends_at_isolated_buses(network.tables(), derived.value());
  EXPECT_EQ(ends.buses, 0u);
  // An empty optional means no changed hierarchy was made, so a caller has to go on using the one
  // it passed in.
  EXPECT_FALSE(ends.hierarchy.has_value());
}

}  // namespace
}  // namespace kelvane::tx::xiidm_isolated_tests
