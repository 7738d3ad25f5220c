// Voltage levels that switches join, and switches between areas, as one XIIDM document can hold
// them: an IIDM switch joins two buses or nodes of its own voltage level, and an IIDM voltage level
// lies in one area of a type.
#pragma once

#include <cstddef>
#include <string>

#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// What `join_levels_across_switches` did: the levels joined into others, the groups they formed,
// the first joined level with the level it went into, and the switches left out (their ends in
// levels of another topology kind or nominal voltage) with the first of them.
struct LevelJoins {
  std::size_t joined = 0;
  std::size_t groups = 0;
  std::string first_joined;
  std::string first_kept;
  std::size_t dropped = 0;
  std::string first_dropped;
};

// Whether a topology switch of `detail` has an end in a voltage level other than its own.
bool has_switches_across_levels(const DetailedConnectivity& detail);

// Joins every group of voltage levels that such switches join into its first level in collection
// order: the buses, nodes, busbar sections, terminals, switches, internal connections and boundary
// lines of the others move into it, their node numbers kept where the first level does not hold
// them already, and the others are left out (with their subnetwork memberships). Levels of another
// topology kind or nominal voltage than the first are not joined; a switch between them is left out.
LevelJoins join_levels_across_switches(DetailedConnectivity& detail);

// Whether an open balanced switch joins buses of two areas of one type.
bool has_switches_between_areas(const BalancedNetworkTables& network);

// Writes each open switch between buses of two areas of one type as a line of zero impedance out
// of service, under the switch's uid, so that the buses it joins may lie in levels of their own
// areas; the count and the first uid. A closed one stays a switch: its buses are one bus, in one
// level and one area.
std::pair<std::size_t, std::string> switches_between_areas_as_lines(BalancedNetwork& network);

}  // namespace kelvane::tx
