// Bus island labels: entry i holds the smallest bus position of bus i's island. A batch changed
// connectivity exactly when the labels before and after it differ (length or any entry).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "dist/model/network.h"
#include "prob/operating/mod.h"
#include "tx/network/balanced_network.h"

namespace kelvane::prob {

using IslandLabels = std::vector<std::size_t>;
using IslandEdges = std::vector<std::pair<std::size_t, std::size_t>>;

// Union-find over `count` positions (union by smaller root, path halving): the root of every
// island is its smallest position, so the labels do not depend on the order of the edges. An
// endpoint at or past `count` is a caller's fault (throws std::out_of_range).
IslandLabels label_islands(std::size_t count, IslandEdges edges);

// Balanced networks: buses by number (of two buses with one number the later one), joined by
// in-service branches, closed switches and in-service three-winding transformers (each pair of
// windings). Endpoints naming no bus join nothing.
IslandLabels balanced_island_labels(const tx::BalancedNetwork& network);

// The same over a balanced point: a branch's "branch_in_service" and a switch's "switch_closed"
// value at the row (identity the uid, or "branches:{i}" / "switches:{i}") decide where the point
// states one (0.0 open, anything else, NaN included, closed); the network's flags elsewhere.
IslandLabels balanced_point_island_labels(const tx::BalancedNetwork& network, const QuantityTable* table,
                                          std::size_t row);

// Multiconductor networks: bus ids lower-cased in ASCII (of two equal ids the later bus), joined
// by every line, every switch that is not open and every pair of a transformer's windings.
IslandLabels multiconductor_island_labels(const dist::MulticonductorNetwork& network);

// The same over a multiconductor point: a switch's "switch_closed" value (identity its name)
// decides where the point states one.
IslandLabels multiconductor_point_island_labels(const dist::MulticonductorNetwork& network,
                                                const QuantityTable* table, std::size_t row);

}  // namespace kelvane::prob
