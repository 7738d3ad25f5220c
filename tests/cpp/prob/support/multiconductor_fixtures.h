// Small multiconductor networks for the problem-layer tests: buses with their terminals, loads,
// generators, sources and untyped objects, in the order given.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dist/model/network.h"

namespace kelvane::prob::mc_fixtures {

inline dist::DistBus bus(std::string id, std::vector<std::string> terminals) {
  dist::DistBus out;
  out.id = std::move(id);
  out.terminals = std::move(terminals);
  return out;
}

// The p argument applies to each terminal and not to the load as a whole: three terminals at the
// default give 3000 in total, with 250 reactive on each.
inline dist::DistLoad load(std::string name, std::string at, std::vector<std::string> terminals, double p = 1000.0) {
  dist::DistLoad out;
  out.name = std::move(name);
  out.bus = std::move(at);
  // The per-terminal columns are sized before the terminal list is moved out. Moving it first
  // would leave them with the size of a moved-from vector.
  out.p_nom.assign(terminals.size(), p);
  out.q_nom.assign(terminals.size(), p / 4);
  out.terminal_map = std::move(terminals);
  out.voltage_model = dist::ZipModel{{7200.0}, {0.2}, {0.3}, {0.5}, {0.1}, {0.2}, {0.7}};
  return out;
}

inline dist::DistGenerator generator(std::string name, std::string at, std::vector<std::string> terminals) {
  dist::DistGenerator out;
  out.name = std::move(name);
  out.bus = std::move(at);
  out.p_nom.assign(terminals.size(), 500.0);
  out.q_nom.assign(terminals.size(), 0.0);
  out.terminal_map = std::move(terminals);
  return out;
}

inline dist::VoltageSource source(std::string name, std::string at, std::vector<std::string> terminals) {
  dist::VoltageSource out;
  out.name = std::move(name);
  out.bus = std::move(at);
  out.v_magnitude.assign(terminals.size(), 7200.0);
  // Angles step down by 2π/3 per terminal, so three terminals get 0, -2π/3 and -4π/3. They follow
  // the position in the list and not the terminal's name, and they are not wrapped.
  for (std::size_t i = 0; i < terminals.size(); ++i) out.v_angle.push_back(-2.0943951023931953 * static_cast<double>(i));
  out.terminal_map = std::move(terminals);
  return out;
}

inline dist::UntypedObject untyped(std::string class_name, std::string name,
                                   std::vector<std::pair<std::optional<std::string>, std::string>> props) {
  dist::UntypedObject out{std::move(class_name), std::move(name), {}};
  // Keys are optional, so a property may have a value alone. The list was taken by value, which
  // lets its strings be moved out, and its order is kept.
  for (auto& [key, value] : props) out.props.push_back(dist::UntypedProperty{std::move(key), std::move(value)});
  return out;
}

// Both ends use terminals 1, 2 and 3, so the two buses named should have these.
inline dist::DistSwitch switch_between(std::string name, std::string from, std::string to) {
  dist::DistSwitch out;
  out.name = std::move(name);
  out.bus_from = std::move(from);
  out.bus_to = std::move(to);
  out.terminal_map_from = {"1", "2", "3"};
  out.terminal_map_to = {"1", "2", "3"};
  return out;
}

// Source bus s (1, 2, 3, 4), load bus b (1, 2, 3), a single-phase bus c (1); source vs at s, loads
// ld1 (b: 1, 2, 3) and ld2 (c: 1), generator g1 (b: 1, 2), switch sw1 (s to b).
inline dist::MulticonductorNetworkTables feeder_tables() {
  dist::MulticonductorNetworkTables tables;
  tables.name = "test feeder";
  tables.buses = {bus("s", {"1", "2", "3", "4"}), bus("b", {"1", "2", "3"}), bus("c", {"1"})};
  // ld2 passes 300 for its one terminal, which also makes its reactive part 75; ld1 keeps the
  // default of 1000 and 250.
  tables.loads = {load("ld1", "b", {"1", "2", "3"}), load("ld2", "c", {"1"}, 300.0)};
  tables.generators = {generator("g1", "b", {"1", "2"})};
  tables.sources = {source("vs", "s", {"1", "2", "3"})};
  tables.switches = {switch_between("sw1", "s", "b")};
  return tables;
}

// Builds the network from fresh tables on each call. A test that needs a changed feeder can edit
// feeder_tables() first and wrap the result itself.
inline dist::MulticonductorNetwork feeder() { return dist::MulticonductorNetwork(feeder_tables()); }

}  // namespace kelvane::prob::mc_fixtures
