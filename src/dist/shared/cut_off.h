// The buses a write leaves without a source: a document that cannot carry an element joining
// buses (a series reactor kept untyped, a transformer it has no form for) cuts what lies behind it
// off the feeder, and one finding per such element says how much.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "dist/model/records.h"

namespace kelvane::dist {

// What an element left out of a write cuts off: the buses of the islands it borders (buses that a
// source reached through it and that nothing written still reaches, joined by what the write
// keeps), the first of them in network order, and the loads they hold.
struct CutOff {
  std::string element;  // "{class} {name}"
  std::size_t buses = 0;
  std::size_t loads = 0;
  std::string first_bus;
};

// The elements left out of a write that join buses: every kept untyped object that names two
// buses or more (`bus1` and `bus2`, or `buses`) and is not disabled, and the transformers at the
// given positions. Energised buses are those a voltage source reaches through the lines, closed
// switches and transformers written. Each cut-off island is counted once, with the first
// left-out element (untyped objects in order, then the transformers) that borders it; an element
// bordering none is not listed.
std::vector<CutOff> buses_cut_off(const MulticonductorNetworkTables& network,
                                  std::span<const std::size_t> dropped_transformers = {});

// The message of a cut-off: "{element}: left out, it takes every source from the {n} buses behind
// it ({first} first), which hold {m} loads".
std::string cut_off_message(const CutOff& cut);

}  // namespace kelvane::dist
