// A reference bus for every island that holds generation and none, for the readers whose source
// can leave an island without one (an IIDM document without a slack terminal, areas joined only by
// DC links), so that a write to a format with one reference per island solves there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/network/balanced_network.h"

namespace kelvane::tx {

// One island given a reference: its lowest bus number and bus count, the bus made the reference
// (number and position in the bus list) and the generator (position in the generator list) whose bus it is.
struct IslandReference {
  std::uint64_t first_bus = 0;
  std::size_t bus_count = 0;
  std::uint64_t bus = 0;
  std::size_t bus_position = 0;
  std::size_t generator = 0;
};

// Islands are the buses joined by in-service branches, in-service three-winding transformers (less
// a winding stated open) and closed switches; HVDC links join none, and buses of kind ISOLATED
// take part in none. Each island that holds an in-service generator and no bus of kind REF gets the
// bus of its in-service generator with the largest maximum active power (among those that regulate
// voltage, when any does; the first in generator order on a tie) as its reference, marked as the
// reader's own choice (`mark_defaulted_reference`). Returns the islands given one, in order of
// their references' generators. An element naming no bus of the network is passed over.
std::vector<IslandReference> assign_island_references(BalancedNetwork& network);

// The finding text naming the island and its reference: "the island of bus {first} ({n} bus(es))
// has no reference bus; bus {bus} (`{uid}`), at generator `{uid}` with the largest maximum active
// power there, is its calculation reference", after `prefix`.
std::string island_reference_note(const BalancedNetworkTables& network, const IslandReference& island,
                                  std::string_view prefix = {});

}  // namespace kelvane::tx
