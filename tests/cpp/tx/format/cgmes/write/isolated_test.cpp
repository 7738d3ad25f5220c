// What a CGMES set states at buses of kind ISOLATED: what is in service there is written
// disconnected, and so is the charging a branch carries to its other end.
#include <gtest/gtest.h>

#include <string>

#include "tx/format/cgmes/write/written.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::write_isolated_tests {
namespace {

using cgmes_written::count;
using cgmes_written::emit;
using cgmes_written::Written;

constexpr std::string_view k_open = "<cim:ACDCTerminal.connected>false";

// Bus 1 (110 kV) feeds bus 3 (110 kV) and, through a branch charged at its to end, bus 2 (20 kV),
// which holds a load, a generator out of service and a shunt; a second branch runs from bus 2 to
// bus 3 charged at bus 3. Only the charging at a to end between base voltages is written apart,
// as a shunt compensator at that end.
BalancedNetwork feeder(BusKind kind_of_2) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3});
  auto& buses = buses_mut(network);
  buses[0].kind = BusKind::ref;
  buses[0].base_kv = 110;
  buses[1].kind = kind_of_2;
  buses[1].base_kv = 20;
  buses[2].base_kv = 110;
  network.body_mut().case_metadata.case_date = "2024-03-01T12:00:00Z";
  auto& branches = branches_mut(network);
  branches.push_back(fixtures::branch(1, 3));
  for (auto [from, to] : {std::pair<std::uint64_t, std::uint64_t>{1, 2}, {2, 3}}) {
    Branch charged = fixtures::branch(from, to);
    charged.charging = BranchCharging{0.0, 0.01, 0.0, 0.02};
    charged.b = 0.03;
    branches.push_back(charged);
  }
  loads_mut(network).push_back(fixtures::load(2, 5, 1));
  loads_mut(network).push_back(fixtures::load(3, 5, 1));
  generators_mut(network).push_back(fixtures::generator(1));
  generators_mut(network).push_back(fixtures::generator(2, 100, false));
  shunts_mut(network).push_back(fixtures::shunt(2, 0, 0.1));
  return network;
}

TEST(CgmesWriteIsolated, WhatStandsAtAnIsolatedBusIsWrittenDisconnected) {
  const Written live = emit(feeder(BusKind::pq));
  // The generator out of service alone.
  EXPECT_EQ(count(live.ssh(), k_open), 1u);
  EXPECT_FALSE(live.has_finding("isolated bus"));

  const Written isolated = emit(feeder(BusKind::isolated));
  // Both ends of the two branches at bus 2 and their two charging shunts (one at bus 2, one at bus
  // 3), the load and the shunt at bus 2, and the generator out of service.
  EXPECT_EQ(count(isolated.ssh(), k_open), 4u + 2u + 2u + 1u);
  EXPECT_TRUE(isolated.has_finding(
      "1 isolated bus(es) written without status: a CGMES TopologicalNode carries none, they read back as buses in "
      "service; the 4 element(s) in service at them were written disconnected there, so that no bus out of service "
      "is energised"));
  // An end written disconnected at its ConnectivityNode has no TopologicalNode.
  EXPECT_EQ(count(isolated.tp(), "<cim:Terminal.TopologicalNode"),
            count(isolated.ssh(), "<cim:ACDCTerminal.connected>true"));
  // Their status stays as the network states it.
  EXPECT_EQ(count(isolated.ssh(), "<cim:Equipment.inService>false"), count(live.ssh(), "<cim:Equipment.inService>false"));
  EXPECT_EQ(count(isolated.sv(), "<cim:SvStatus.inService>false"), count(live.sv(), "<cim:SvStatus.inService>false"));
}

}  // namespace
}  // namespace kelvane::tx::write_isolated_tests
