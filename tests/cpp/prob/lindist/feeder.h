// Small multiconductor networks for the LinDist3Flow tests, built record by record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dist/model/network.h"
#include "prob/instance/multiconductor.h"

namespace kelvane::prob::testing {

// Builds small three-phase distribution networks in memory, giving each record fixed electrical
// values so that tests can predict results by hand. Records refer to one another by string alone:
// a line names its buses and its line code, and nothing here checks that those names exist. A test
// takes the plain tables, edits the fields it cares about, and then wraps them in a network or in
// a base instance. Edits have to come before that wrapping step.
inline dist::FloatMatrix zeros(std::size_t n) { return dist::FloatMatrix(n, dist::FloatList(n, 0.0)); }
inline dist::FloatMatrix diagonal(std::size_t n, double value) {
  dist::FloatMatrix matrix = zeros(n);
  for (std::size_t i = 0; i < n; ++i) matrix[i][i] = value;
  return matrix;
}

inline dist::DistBus bus(std::string id, dist::StringList terminals = {"1", "2", "3"}) {
  dist::DistBus out;
  out.id = std::move(id);
  out.terminals = std::move(terminals);
  return out;
}

inline dist::DistLineCode linecode(std::string name, std::size_t n = 3) {
  dist::DistLineCode out;
  out.name = std::move(name);
  out.n_conductors = n;
  out.r_series = diagonal(n, 0.1);
  out.x_series = diagonal(n, 0.2);
  out.g_from = zeros(n);
  out.b_from = zeros(n);
  out.g_to = zeros(n);
  out.b_to = zeros(n);
  return out;
}

inline dist::DistLine line(std::string name, std::string from, std::string to, dist::StringList map = {"1", "2", "3"},
                           std::string code = "lc") {
  dist::DistLine out;
  out.name = std::move(name);
  out.bus_from = std::move(from);
  out.bus_to = std::move(to);
  // The map is copied here and moved on the next line. Reversing the two would fill the second
  // side from a moved-from list.
  out.terminal_map_from = map;
  out.terminal_map_to = std::move(map);
  out.linecode = std::move(code);
  out.length = 1.0;
  return out;
}

inline dist::VoltageSource source(std::string name, std::string at, dist::StringList map = {"1", "2", "3"}) {
  dist::VoltageSource out;
  out.name = std::move(name);
  out.bus = std::move(at);
  // Both value lists take their length from the map, so they must be filled before the map is
  // moved away below.
  out.v_magnitude = dist::FloatList(map.size(), 1.02);
  out.v_angle = {0.0, -120.0, 120.0};
  // Cuts or pads the three angles to the map: one terminal keeps {0}, four terminals give {0,
  // -120, 120, 0}.
  out.v_angle.resize(map.size(), 0.0);
  out.terminal_map = std::move(map);
  return out;
}

inline dist::DistLoad load(std::string name, std::string at, dist::StringList map = {"1", "2", "3"}) {
  dist::DistLoad out;
  out.name = std::move(name);
  out.bus = std::move(at);
  out.p_nom = dist::FloatList(map.size(), 1000.0);
  out.q_nom = dist::FloatList(map.size(), 300.0);
  out.terminal_map = std::move(map);
  out.voltage_model = dist::ConstantPowerModel{};
  return out;
}

inline dist::DistGenerator generator(std::string name, std::string at, dist::StringList map = {"1", "2", "3"}) {
  dist::DistGenerator out;
  out.name = std::move(name);
  out.bus = std::move(at);
  out.p_nom = dist::FloatList(map.size(), 500.0);
  out.q_nom = dist::FloatList(map.size(), 0.0);
  out.terminal_map = std::move(map);
  return out;
}

// Source bus s, then s - b1 - b2 (three phases, line code lc), one load at b2.
inline dist::MulticonductorNetworkTables radial_feeder() {
  dist::MulticonductorNetworkTables tables;
  // Bus order fixes the node order that tests index by: s/1 is node 0, b1/1 is node 3, b2/3 is
  // node 8.
  tables.buses = {bus("s"), bus("b1"), bus("b2")};
  tables.linecodes = {linecode("lc")};
  tables.lines = {line("l1", "s", "b1"), line("l2", "b1", "b2")};
  tables.sources = {source("src", "s")};
  tables.loads = {load("ld", "b2")};
  return tables;
}

inline dist::MulticonductorNetwork share(dist::MulticonductorNetworkTables tables) {
  return dist::MulticonductorNetwork(std::move(tables));
}

// A feasibility base (no objective terms) over the network, every family `all`.
inline McAcOpfInstance base_of(dist::MulticonductorNetworkTables tables) {
  McAcOpfInstance base;
  base.network = share(std::move(tables));
  return base;
}

}  // namespace kelvane::prob::testing
