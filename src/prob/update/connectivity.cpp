// Connected components of the bus graph by union-find, one pass over each element list.
#include "prob/update/connectivity.h"

#include <optional>

#include "tx/indexed/union_find.h"
#include "tx/network/identity_hash.h"

namespace kelvane::prob {

// Computes the signature in three steps: bus numbers are mapped to positions, the ends of each
// conducting element are united, and each position is labelled with the smallest position in its
// set. Equal groupings give equal vectors whatever order the elements were joined in, which makes
// two signatures comparable.
std::vector<std::uint64_t> balanced_connectivity_signature(const tx::BalancedNetwork& network) {
  const auto& buses = network->buses.get();
  const auto count = static_cast<std::uint32_t>(buses.size());
  tx::BusMap<std::uint32_t> positions;
  positions.reserve(buses.size());
  for (std::uint32_t position = 0; position < count; ++position) positions[buses[position].id] = position;
  const auto position_of = [&positions](std::uint64_t bus) -> std::optional<std::uint32_t> {
    const auto found = positions.find(bus);
    if (found == positions.end()) return std::nullopt;
    return found->second;
  };

  tx::UnionFind sets(count);
  const auto join = [&](std::uint64_t a, std::uint64_t b) {
    const auto first = position_of(a);
    const auto second = position_of(b);
    if (first && second) sets.unite(*first, *second);
  };
  for (const tx::Branch& branch : network->branches.get()) {
    if (branch.in_service) join(branch.from, branch.to);
  }
  for (const tx::Switch& element : network->switches.get()) {
    if (element.closed) join(element.from, element.to);
  }
  for (const tx::Transformer3W& transformer : network->transformers_3w.get()) {
    if (!transformer.in_service) continue;
    // Two joins are enough for three windings, as the second and third meet through the first.
    join(transformer.windings[0].bus, transformer.windings[1].bus);
    join(transformer.windings[0].bus, transformer.windings[2].bus);
  }

  // Positions are walked upwards, so the first position met of each root is its smallest.
  constexpr std::uint64_t unset = ~std::uint64_t{0};
  std::vector<std::uint64_t> smallest(count, unset);
  std::vector<std::uint64_t> signature(count);
  for (std::uint32_t position = 0; position < count; ++position) {
    // The root the union-find picks is arbitrary, so it is replaced by a fixed label. With four
    // buses and one branch between positions 1 and 3, the result is 0, 1, 2, 1.
    std::uint64_t& first = smallest[sets.find(position)];
    if (first == unset) first = position;
    signature[position] = first;
  }
  return signature;
}

}  // namespace kelvane::prob
