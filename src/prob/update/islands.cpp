// Island labels of balanced and multiconductor networks and of operating points over them.
#include "prob/update/islands.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/validation/text.h"

namespace kelvane::prob {
namespace {

// Halving points each visited entry at its grandparent, which shortens later walks, so even a
// lookup writes to the list. With parents 0, 0, 1, 2, a walk from 3 sets parent 3 to 1, steps to 1
// and then to 0, which it returns. The walk ends because a parent never lies above its own
// position.
std::size_t root_of(std::vector<std::size_t>& parent, std::size_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// The positions of the bus numbers: sorted (number, position) pairs, the later of two equal
// numbers kept.
class BalancedBusPositions {
 public:
  explicit BalancedBusPositions(const tx::BalancedNetworkTables& network) {
    const auto& buses = network.buses;
    pairs_.reserve(buses.size());
    for (std::size_t i = 0; i < buses.size(); ++i) pairs_.emplace_back(buses[i].id, i);
    // The sort must be stable: equal numbers then stay in position order, and the lookup takes the
    // last of them. Buses numbered 7, 3, 7 become (3, 1), (7, 0), (7, 2).
    std::stable_sort(pairs_.begin(), pairs_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::optional<std::size_t> find(std::uint64_t bus) const {
    auto it = std::upper_bound(pairs_.begin(), pairs_.end(), bus,
                               [](std::uint64_t value, const auto& pair) { return value < pair.first; });
    // The pair before the upper bound is the last one not above the number sought. With numbers 3,
    // 7, 7, a search for 7 gives the second 7, a search for 5 lands on 3 and finds nothing, and a
    // search for 1 has no pair before it.
    if (it == pairs_.begin() || std::prev(it)->first != bus) return std::nullopt;
    return std::prev(it)->second;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::size_t>> pairs_;
};

// A stated value of the point: 0.0 is off, anything else on; none when the point states nothing.
std::optional<bool> stated_state(const QuantityColumn* column, std::size_t row, std::string_view identity) {
  // A missing column is the same as a missing value, so callers fall back to the network's own
  // flag in both cases.
  if (column == nullptr) return std::nullopt;
  const std::optional<double> value = quantity_value_of(*column, row, identity);
  if (!value) return std::nullopt;
  return !(*value == 0.0);
}

std::string generated_identity(std::string_view list, std::size_t position) {
  return core::str_cat(list, ":", position);
}

// Both public balanced functions end here. Without a table both columns are null, the row is never
// read and the network's flags decide alone.
IslandLabels balanced_labels(const tx::BalancedNetwork& network, const QuantityTable* table, std::size_t row) {
  const tx::BalancedNetworkTables& body = network.tables();
  const BalancedBusPositions positions(body);
  IslandEdges edges;
  const auto join = [&](std::uint64_t a, std::uint64_t b) {
    const auto first = positions.find(a);
    const auto second = positions.find(b);
    if (first && second) edges.emplace_back(*first, *second);
  };
  const QuantityColumn* branch_states = table ? table->column("branch_in_service") : nullptr;
  const QuantityColumn* switch_states = table ? table->column("switch_closed") : nullptr;
  const auto state_of = [&](const QuantityColumn* column, const std::optional<std::string>& uid, std::string_view list,
                            std::size_t position, bool own) {
    // Returning early also avoids building a generated identity for each element when no column
    // could hold it.
    if (column == nullptr) return own;
    // A uid replaces the generated identity rather than adding to it: a value stored under
    // "branches:4" is not looked up for a branch 4 that has a uid.
    const std::optional<bool> stated =
        uid ? stated_state(column, row, *uid) : stated_state(column, row, generated_identity(list, position));
    return stated.value_or(own);
  };
  for (std::size_t i = 0; i < body.branches.size(); ++i) {
    const tx::Branch& branch = body.branches[i];
    if (state_of(branch_states, branch.uid, "branches", i, branch.in_service)) join(branch.from, branch.to);
  }
  for (std::size_t i = 0; i < body.switches.size(); ++i) {
    const tx::Switch& element = body.switches[i];
    if (state_of(switch_states, element.uid, "switches", i, element.closed)) join(element.from, element.to);
  }
  // The table is not asked about three-winding transformers, so a point gives them the same state
  // as its network.
  for (const tx::Transformer3W& transformer : body.transformers_3w) {
    if (!transformer.in_service) continue;
    join(transformer.windings[0].bus, transformer.windings[1].bus);
    join(transformer.windings[0].bus, transformer.windings[2].bus);
    // Two joins would be enough when all three buses are known. The third matters when the first
    // winding names no bus, since the other two windings must still be joined.
    join(transformer.windings[1].bus, transformer.windings[2].bus);
  }
  return label_islands(body.buses.size(), std::move(edges));
}

IslandLabels multiconductor_labels(const dist::MulticonductorNetwork& network, const QuantityTable* table,
                                   std::size_t row) {
  const dist::MulticonductorNetworkTables& body = network.tables();
  std::map<std::string, std::size_t, std::less<>> positions;
  // Assigning through the index lets a later bus take over an equal id. The earlier bus keeps its
  // position and its label but no element can reach it by name, so it stays an island of its own.
  for (std::size_t i = 0; i < body.buses.size(); ++i) positions[core::ascii_lower(body.buses[i].id)] = i;
  const auto find = [&positions](std::string_view bus) -> std::optional<std::size_t> {
    const auto it = positions.find(core::ascii_lower(bus));
    if (it == positions.end()) return std::nullopt;
    return it->second;
  };
  IslandEdges edges;
  const auto join = [&](std::string_view a, std::string_view b) {
    const auto first = find(a);
    const auto second = find(b);
    if (first && second) edges.emplace_back(*first, *second);
  };
  for (const dist::DistLine& line : body.lines) join(line.bus_from, line.bus_to);
  const QuantityColumn* switch_states = table ? table->column("switch_closed") : nullptr;
  for (const dist::DistSwitch& element : body.switches) {
    // The column states closed while the network stores open, hence the negation of the fallback.
    if (stated_state(switch_states, row, element.name).value_or(!element.open)) join(element.bus_from, element.bus_to);
  }
  for (const dist::DistTransformer& transformer : body.transformers) {
    // Starting b after a visits each pair once: three windings give 0-1, 0-2 and 1-2, and a single
    // winding gives none.
    for (std::size_t a = 0; a < transformer.windings.size(); ++a) {
      for (std::size_t b = a + 1; b < transformer.windings.size(); ++b) {
        join(transformer.windings[a].bus, transformer.windings[b].bus);
      }
    }
  }
  return label_islands(body.buses.size(), std::move(edges));
}

}  // namespace

// Five buses with edges 3-4 and 1-3 end with labels 0, 1, 2, 1, 1: the first edge puts 4 under 3,
// the second puts 3 under 1, and buses 0 and 2 keep their own positions.
IslandLabels label_islands(std::size_t count, IslandEdges edges) {
  std::vector<std::size_t> parent(count);
  for (std::size_t i = 0; i < count; ++i) parent[i] = i;
  for (const auto& [a, b] : edges) {
    if (a >= count || b >= count) throw std::out_of_range("island edge endpoint past the bus count");
    const std::size_t root_a = root_of(parent, a);
    const std::size_t root_b = root_of(parent, b);
    // Equal roots fall through both tests, so a repeated edge or one from a bus to itself changes
    // nothing.
    if (root_a < root_b) {
      parent[root_b] = root_a;
    } else if (root_b < root_a) {
      parent[root_a] = root_b;
    }
  }
  edges.clear();
  IslandLabels labels(count);
  // A parent entry may still point partway up its tree, so the root has to be looked up for each
  // bus rather than copied from the list.
  for (std::size_t i = 0; i < count; ++i) labels[i] = root_of(parent, i);
  return labels;
}

IslandLabels balanced_island_labels(const tx::BalancedNetwork& network) { return balanced_labels(network, nullptr, 0); }

IslandLabels balanced_point_island_labels(const tx::BalancedNetwork& network, const QuantityTable* table,
                                          std::size_t row) {
  return balanced_labels(network, table, row);
}

IslandLabels multiconductor_island_labels(const dist::MulticonductorNetwork& network) {
  return multiconductor_labels(network, nullptr, 0);
}

IslandLabels multiconductor_point_island_labels(const dist::MulticonductorNetwork& network,
                                                const QuantityTable* table, std::size_t row) {
  return multiconductor_labels(network, table, row);
}

}  // namespace kelvane::prob
