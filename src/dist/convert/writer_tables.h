// Tables the distribution writers need and the network does not hold in their form: numbers for
// non-numeric terminal names, per-bus terminal lists and the phase voltage of every bus the
// voltage sources reach. Built fresh for each write from a network that is only read.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "dist/model/records.h"

namespace kelvane::dist {

// Terminal name to its number (1 or more), for the names that are not integers themselves
// ("+2", "007" and "-1" are; "", "-", "1.5", "n" are not). Numbers are given in ascending byte
// order of the names, skipping every number a numeric name already uses.
std::map<std::string, std::int64_t> terminal_number_map(const MulticonductorNetworkTables& network);

// Per ASCII-lower-cased bus id, a copy of the bus's grounded terminals (the later of two buses
// with one key wins), and the same with its terminals.
std::map<std::string, StringList> grounded_by_bus(const MulticonductorNetworkTables& network);
std::map<std::string, StringList> terminals_by_bus(const MulticonductorNetworkTables& network);
// Both tables, from one pass over the buses.
std::pair<std::map<std::string, StringList>, std::map<std::string, StringList>> grounded_and_terminals_by_bus(
    const MulticonductorNetworkTables& network);

// Whether a winding of a transformer with fewer than two phases uses a terminal listed as
// grounded at its bus.
bool winding_touches_grounded_terminal(std::uint64_t phases, const DistWinding& winding,
                                       const std::map<std::string, StringList>& grounded);

// The phase voltage (volts) per ASCII-lower-cased bus id: seeded at the voltage sources' buses and
// spread through lines, switches (open or closed) and transformers (by winding voltage ratio), at
// most one pass per bus. A stored voltage never changes; buses no seed reaches are left out.
std::map<std::string, double> bus_voltage_map(const MulticonductorNetworkTables& network);
// The same, given the network's grounded_by_bus table.
std::map<std::string, double> bus_voltage_map(const MulticonductorNetworkTables& network,
                                              const std::map<std::string, StringList>& grounded);

}  // namespace kelvane::dist
