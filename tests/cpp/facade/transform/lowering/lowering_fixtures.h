// Small multiconductor networks the lowering tests build on.
#pragma once

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "dist/model/records.h"

namespace kelvane::facade::lowering::fixtures {

// Builds small network records whose defaults agree with each other, so a test can start from the
// two-bus feeder and spoil just the field it is about. Buses, lines, switches, sources and
// windings share the terminal names "1", "2" and "3", and they refer to buses and linecodes by
// name. Nothing here looks a name up, so a test may also point a record at a bus or linecode that
// does not exist.
inline dist::DistBus bus(std::string id, dist::StringList terminals = {"1", "2", "3"}, dist::StringList grounded = {}) {
  dist::DistBus out;
  out.id = std::move(id);
  out.terminals = std::move(terminals);
  out.grounded = std::move(grounded);
  return out;
}

inline dist::FloatMatrix diagonal(std::size_t n, double value) {
  dist::FloatMatrix out(n, dist::FloatList(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) out[i][i] = value;
  return out;
}

inline dist::DistLineCode linecode(std::string name, std::size_t n = 3, double r = 0.0003, double x = 0.0006) {
  dist::DistLineCode out;
  out.name = std::move(name);
  out.n_conductors = n;
  out.r_series = diagonal(n, r);
  out.x_series = diagonal(n, x);
  // The shunt matrices are n by n zeros rather than empty, so the linecode has square matrices of
  // its stated size throughout.
  out.g_from = out.b_from = out.g_to = out.b_to = diagonal(n, 0.0);
  return out;
}

inline dist::DistLine line(std::string name, std::string from, std::string to, std::string code = "lc",
                           double length = 100.0, dist::StringList map = {"1", "2", "3"}) {
  dist::DistLine out;
  out.name = std::move(name);
  out.bus_from = std::move(from);
  out.bus_to = std::move(to);
  // Copied here and moved on the next line; in the other order this end would get a moved-from
  // map.
  out.terminal_map_from = map;
  out.terminal_map_to = std::move(map);
  out.linecode = std::move(code);
  out.length = length;
  return out;
}

// Closed unless the caller passes open = true, whatever the name says.
inline dist::DistSwitch closed_switch(std::string name, std::string from, std::string to, bool open = false) {
  dist::DistSwitch out;
  out.name = std::move(name);
  out.bus_from = std::move(from);
  out.bus_to = std::move(to);
  out.terminal_map_from = out.terminal_map_to = {"1", "2", "3"};
  out.open = open;
  return out;
}

inline dist::VoltageSource source(std::string name, std::string at, double magnitude = 7200.0) {
  dist::VoltageSource out;
  out.name = std::move(name);
  out.bus = std::move(at);
  out.terminal_map = {"1", "2", "3"};
  out.v_magnitude = {magnitude, magnitude, magnitude};
  // 0, -120 and +120 degrees in radians: a pure positive sequence set.
  out.v_angle = {0.0, -2.0 * std::numbers::pi / 3.0, 2.0 * std::numbers::pi / 3.0};
  return out;
}

inline dist::DistWinding winding(std::string at, dist::WindingConnection conn, double v_ref, double s_rating) {
  dist::DistWinding out;
  out.bus = std::move(at);
  out.terminal_map = {"1", "2", "3"};
  out.conn = conn;
  out.v_ref = v_ref;
  out.s_rating = s_rating;
  out.r_pct = 1.0;
  out.tap = 1.0;
  return out;
}

inline dist::DistTransformer transformer(std::string name, dist::DistWinding first, dist::DistWinding second) {
  dist::DistTransformer out;
  out.name = std::move(name);
  out.windings = {std::move(first), std::move(second)};
  // Two windings form one pair, hence a single reactance.
  out.xsc_pct = {6.0};
  out.phases = 3;
  return out;
}

// A source bus and one more bus joined by one line on linecode "lc".
inline dist::MulticonductorNetworkTables two_bus_feeder() {
  dist::MulticonductorNetworkTables network;
  network.buses = {bus("src"), bus("b1")};
  network.linecodes = {linecode("lc")};
  network.lines = {line("l1", "src", "b1")};
  network.sources = {source("vs", "src")};
  return network;
}

}  // namespace kelvane::facade::lowering::fixtures
