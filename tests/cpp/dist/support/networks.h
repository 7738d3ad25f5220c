// Small multiconductor networks for the distribution transform tests, built record by record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "dist/model/network.h"

namespace kelvane::dist::testing {

// Builds small networks in memory for transform tests, from matrix helpers up through single
// records to a complete two-bus network. Records refer to each other by text, such as a line
// naming its buses and line code, and nothing here checks those names, so the caller must make
// them match. The last helpers wrap tables as a network and convert between JSON text and values.
inline FloatMatrix zeros(std::size_t n) { return FloatMatrix(n, FloatList(n, 0.0)); }
inline FloatMatrix diagonal(std::size_t n, double value) {
  FloatMatrix matrix = zeros(n);
  for (std::size_t i = 0; i < n; ++i) matrix[i][i] = value;
  return matrix;
}
// Every entry `off`, the diagonal `self`.
inline FloatMatrix uniform(std::size_t n, double self, double off) {
  FloatMatrix matrix(n, FloatList(n, off));
  for (std::size_t i = 0; i < n; ++i) matrix[i][i] = self;
  return matrix;
}

inline DistBus bus(std::string id, StringList terminals = {"1", "2", "3"}, StringList grounded = {}) {
  DistBus out;
  out.id = std::move(id);
  out.terminals = std::move(terminals);
  out.grounded = std::move(grounded);
  return out;
}
// A four-wire bus whose neutral "4" is grounded.
inline DistBus four_wire_bus(std::string id) { return bus(std::move(id), {"1", "2", "3", "4"}, {"4"}); }

inline DistLineCode linecode(std::string name, std::size_t n) {
  DistLineCode out;
  out.name = std::move(name);
  out.n_conductors = n;
  // Each matrix is n by n and symmetric, with the coupling between conductors smaller than the
  // diagonal. The shunt parts are all zero.
  out.r_series = uniform(n, 0.2, 0.05);
  out.x_series = uniform(n, 0.4, 0.15);
  out.g_from = out.b_from = out.g_to = out.b_to = zeros(n);
  return out;
}

inline DistLine line(std::string name, std::string from, std::string to, StringList map, std::string code) {
  DistLine out;
  out.name = std::move(name);
  out.bus_from = std::move(from);
  out.bus_to = std::move(to);
  // Both ends get the same labels. The copy must come before the move, which would otherwise leave
  // nothing to copy.
  out.terminal_map_from = map;
  out.terminal_map_to = std::move(map);
  out.linecode = std::move(code);
  out.length = 1.0;
  return out;
}

inline DistSwitch switch_between(std::string name, std::string from, std::string to, StringList from_map,
                                 StringList to_map, bool open = false) {
  DistSwitch out;
  out.name = std::move(name);
  out.bus_from = std::move(from);
  out.bus_to = std::move(to);
  out.terminal_map_from = std::move(from_map);
  out.terminal_map_to = std::move(to_map);
  out.open = open;
  return out;
}

inline DistShunt shunt(std::string name, std::string at, StringList map, FloatMatrix g, FloatMatrix b) {
  // The members are filled by position, so this line depends on the order in which DistShunt
  // declares them.
  return DistShunt{std::move(name), std::move(at), std::move(map), std::move(g), std::move(b), {}};
}

inline DistLoad load(std::string name, std::string at, StringList map) {
  DistLoad out;
  out.name = std::move(name);
  out.bus = std::move(at);
  // Power is given per label, so three labels make 3000 in total. The sizes have to be read before
  // the map is moved away below.
  out.p_nom = FloatList(map.size(), 1000.0);
  out.q_nom = FloatList(map.size(), 300.0);
  out.terminal_map = std::move(map);
  out.voltage_model = ConstantPowerModel{{230.0}};
  return out;
}

inline VoltageSource source(std::string name, std::string at, StringList map) {
  VoltageSource out;
  out.name = std::move(name);
  out.bus = std::move(at);
  out.v_magnitude = FloatList(map.size(), 230.0);
  // All angles are zero, so a three-terminal source is in phase, not 120 degrees apart; a test
  // that needs a rotating set must fill in the angles itself.
  out.v_angle = FloatList(map.size(), 0.0);
  out.terminal_map = std::move(map);
  return out;
}

// Two four-wire buses joined by a four-conductor line of linecode "lc4", neutral "4" at position
// 3 and grounded on both buses; a source on the first bus.
inline MulticonductorNetworkTables four_wire_pair() {
  MulticonductorNetworkTables tables;
  tables.buses = {four_wire_bus("a"), four_wire_bus("b")};
  tables.linecodes = {linecode("lc4", 4)};
  tables.lines = {line("l1", "a", "b", {"1", "2", "3", "4"}, "lc4")};
  // The source covers just the three phases; the neutral is tied down by the grounding on the
  // buses.
  tables.sources = {source("vs", "a", {"1", "2", "3"})};
  return tables;
}

inline MulticonductorNetwork share(MulticonductorNetworkTables tables) {
  return MulticonductorNetwork(std::move(tables));
}

inline std::string compact(core::json::Value value) {
  return core::json::to_json_text(value, core::json::Layout::compact);
}

// Extras holding the object written as JSON text.
inline core::Extras extras_of(std::string_view object_text) {
  // The text must be valid JSON, as the result is unwrapped without a check. Keys are sorted, so
  // their order in the text does not matter.
  return core::Extras(core::json::parse_value_tree(object_text, core::json::ObjectOrder::sorted).value());
}

}  // namespace kelvane::dist::testing
