// Small builders of balanced-network records for the transmission tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tx/network/balanced_network.h"

namespace kelvane::tx::fixtures {

inline Bus bus(std::uint64_t id, BusKind kind = BusKind::pq) {
  Bus record;
  record.id = id;
  record.kind = kind;
  return record;
}

// The impedance is fixed and nonzero. Neither end is checked against a network, so a test can
// point a branch at a bus that does not exist.
inline Branch branch(std::uint64_t from, std::uint64_t to, bool in_service = true) {
  Branch record;
  record.from = from;
  record.to = to;
  record.r = 0.01;
  record.x = 0.1;
  record.in_service = in_service;
  return record;
}

inline Load load(std::uint64_t at, double p = 0.0, double q = 0.0, bool in_service = true) {
  Load record;
  record.bus = at;
  record.p = p;
  record.q = q;
  record.in_service = in_service;
  return record;
}

inline Shunt shunt(std::uint64_t at, double g = 0.0, double b = 0.0, bool in_service = true) {
  Shunt record;
  record.bus = at;
  record.g = g;
  record.b = b;
  record.in_service = in_service;
  return record;
}

// pmax is the value compared when a slack bus is designated, so tests that depend on that choice
// should pass it explicitly.
inline Generator generator(std::uint64_t at, double pmax = 100.0, bool in_service = true) {
  Generator record;
  record.bus = at;
  record.pmax = pmax;
  record.in_service = in_service;
  return record;
}

// The argument order fixes the winding index: bus1 goes to windings[0], bus3 to windings[2].
inline Transformer3W transformer(std::uint64_t bus1, std::uint64_t bus2, std::uint64_t bus3, bool in_service = true) {
  Transformer3W record;
  record.windings[0].bus = bus1;
  record.windings[1].bus = bus2;
  record.windings[2].bus = bus3;
  record.in_service = in_service;
  return record;
}

inline std::optional<std::string> uid(std::string text) { return std::optional<std::string>{std::move(text)}; }

// A network of the given buses (by number) with branches between consecutive pairs of `links`.
inline BalancedNetwork network_of(std::initializer_list<std::uint64_t> bus_ids,
                                  std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> links = {}) {
  BalancedNetwork network = new_balanced_network("test");
  // Each bus gets the default PQ kind, so the network states no reference bus, and it has no
  // generators either.
  for (std::uint64_t id : bus_ids) buses_mut(network).push_back(bus(id));
  // One branch per pair, not a chain: {1, 2}, {3, 4} gives 1-2 and 3-4 with nothing between 2 and
  // 3.
  for (auto [from, to] : links) branches_mut(network).push_back(branch(from, to));
  return network;
}

}  // namespace kelvane::tx::fixtures
