// Placing a layer on a balanced network: bus features become bus locations, branch features
// branch routes, and when anything matched the layer's space becomes the network's. The network is
// copied (body, bus list, branch list) before its first change while others share it, so every
// other holder keeps the unplaced network; a placement that matches nothing copies nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tx/geo/layer.h"
#include "tx/geo/position_index.h"
#include "tx/network/balanced_network.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// The buses of a network by number (the last of equal numbers), element key (the last of equal
// keys) and ASCII-folded name (the first of equal names), as 0-based positions.
struct BusLookup {
  FlatPositionMap<std::uint64_t, SeededBusHash> numbers;
  FlatTextPositionMap keys;
  FlatTextPositionMap names;
};

// Seeded hash of a pair of bus numbers.
struct SeededBusPairHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& pair) const noexcept {
    return static_cast<std::size_t>(mix_bits(mix_bits(pair.first ^ fast_hash_seed()) + pair.second));
  }
};

// The branches of a network by element key (the last of equal keys) and by unordered pair of end
// bus numbers, the smaller first (the first branch between two buses).
struct BranchLookup {
  FlatTextPositionMap keys;
  FlatPositionMap<std::pair<std::uint64_t, std::uint64_t>, SeededBusPairHash> pairs;
};

// Which of the bus tables a placement looks into (the others stay empty).
struct BusTablesWanted {
  bool numbers = true;
  bool keys = true;
  bool names = true;
};

BusLookup build_bus_lookup(const BalancedNetworkTables& network, BusTablesWanted wanted = {});
BranchLookup build_branch_lookup(const BalancedNetworkTables& network);

// The bus a feature names: by uid (element key), then id (a bus number when it is an unsigned
// decimal number, else a folded name), then name (folded).
std::optional<std::size_t> find_balanced_bus(const BusLookup& lookup, const GeoFeature& feature);
// The branch a feature names: by uid, id or name (each an element key), then by 1-based index,
// then by the unordered pair of its `from` and `to` bus numbers.
std::optional<std::size_t> find_balanced_branch(const BranchLookup& lookup, std::size_t branch_count,
                                                const GeoFeature& feature);

// Replaces the route of the branch at `position` with the points, all of the given kind.
void set_branch_route(BalancedNetwork& network, std::size_t position, const std::vector<GeoPoint>& points,
                      std::optional<CoordinateSource> kind);

// Places the layer on the network the reference points at; never fails.
GeoMatchReport apply_geo_layer_balanced(BalancedNetwork& network, const GeoLayer& layer);

}  // namespace kelvane::tx
