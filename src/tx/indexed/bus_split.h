// The buses of a network that open substation switches part: the nodes of one bus that no closed
// switch or internal connection joins any more, told apart from the network's detailed connectivity.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// A bus a part of another bus became, and the bus it was parted from.
struct BusSplit {
  std::uint64_t bus = 0;
  std::uint64_t from = 0;
  friend bool operator==(const BusSplit&, const BusSplit&) = default;
};

// One end of an element that moves to another bus (or, with no bus, leaves the calculation).
struct ElementEnd {
  enum class List : std::uint8_t { loads, shunts, static_var_compensators, generators, storage, branches, hvdc,
                                   transformers_3w };
  List list = List::loads;
  std::uint64_t index = 0;
  std::uint8_t side = 0;  // 0 for an element of one terminal; 0 and 1 for branches and links; 0..2 for windings
};

// What the split changes in a copy of the network.
struct BusSplitPlan {
  std::vector<BusSplit> splits;      // the new buses in bus order, each with the bus it left
  std::vector<Bus> new_buses;        // their records, in the same order
  std::vector<std::pair<ElementEnd, std::uint64_t>> moves;  // element ends and their new bus
  std::vector<ElementEnd> disconnected;                     // elements of parts that carry nothing
  std::vector<std::pair<std::uint64_t, BusKind>> kinds;     // parted buses whose kind changes
  bool empty() const noexcept { return splits.empty() && disconnected.empty(); }
};

// Finds the buses whose nodes open switches part. The vertices are the connectivity nodes and
// bus-breaker buses whose calculated bus is a bus of the table; closed switches and internal
// connections between two vertices of one bus join them. Of each bus with two or more parts, the
// parts that can carry current (a busbar section with another element, or a branch end with another
// element) are buses: the first in node order keeps the bus, each other one becomes a copy of it
// numbered upward from one above the largest bus number. The elements of the other parts leave the
// calculation. The bus's kind goes to the part of its first in-service generator (the kept part when
// none has one); a PV or REF bus's other parts are PV with an in-service generator, PQ without.
// Terminals whose equipment is not an element of the network, or whose element no longer stands at
// the bus, are passed over. An empty plan when no bus is parted; fails only when the bus numbers
// are exhausted.
CaseResult<BusSplitPlan> plan_bus_splits(const BalancedNetwork& network);

// Applies a plan to the network it was made for (or a copy of it).
void apply_bus_splits(BalancedNetwork& network, const BusSplitPlan& plan);

}  // namespace kelvane::tx
