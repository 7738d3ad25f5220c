// A reference bus for every island that holds generation and none.
#include "tx/indexed/island_references.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/validation/text.h"
#include "tx/indexed/union_find.h"
#include "tx/network/identity_hash.h"
#include "tx/network/star_expansion.h"

namespace kelvane::tx {
namespace {

constexpr std::uint32_t k_not_live = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::vector<IslandReference> assign_island_references(BalancedNetwork& network) {
  const BalancedNetworkTables& tables = network.tables();
  const SharedList<Bus>& buses = tables.buses;
  if (buses.empty() || buses.size() >= k_not_live) return {};
  const auto count = static_cast<std::uint32_t>(buses.size());
  BusMap<std::uint32_t> position_of;
  position_of.reserve(buses.size());
  {
    std::uint32_t position = 0;
    for (const Bus& bus : buses) position_of.emplace(bus.id, position++);
  }
  std::vector<bool> isolated(count, false);
  {
    std::uint32_t position = 0;
    for (const Bus& bus : buses) isolated[position++] = bus.kind == BusKind::isolated;
  }
  // The position of a live bus, or none.
  const auto live = [&](std::uint64_t bus) {
    const auto found = position_of.find(bus);
    return found == position_of.end() || isolated[found->second] ? k_not_live : found->second;
  };
  UnionFind islands(count);
  const auto join = [&](std::uint64_t a, std::uint64_t b) {
    const std::uint32_t from = live(a);
    const std::uint32_t to = live(b);
    if (from != k_not_live && to != k_not_live) islands.unite(from, to);
  };
  for (const Branch& branch : tables.branches) {
    if (branch.in_service) join(branch.from, branch.to);
  }
  for (const Switch& item : tables.switches) {
    if (item.closed) join(item.from, item.to);
  }
  for (const Transformer3W& transformer : tables.transformers_3w) {
    if (!transformer.in_service) continue;
    const std::optional<std::size_t> open = open_winding(transformer);
    std::optional<std::uint64_t> first;
    for (std::size_t k = 0; k < 3; ++k) {
      if (open == k) continue;
      if (first) join(*first, transformer.windings[k].bus);
      else first = transformer.windings[k].bus;
    }
  }
  std::vector<std::uint32_t> size(count, 0);
  std::vector<std::uint64_t> first_bus(count, std::numeric_limits<std::uint64_t>::max());
  std::vector<bool> referenced(count, false);
  {
    std::uint32_t position = 0;
    for (const Bus& bus : buses) {
      const std::uint32_t root = islands.find(position++);
      ++size[root];
      if (bus.id < first_bus[root]) first_bus[root] = bus.id;
      if (bus.kind == BusKind::ref) referenced[root] = true;
    }
  }
  // Per island root: the generator chosen so far.
  std::vector<std::size_t> chosen(count, std::numeric_limits<std::size_t>::max());
  std::vector<std::size_t> order;
  std::size_t index = 0;
  const SharedList<Generator>& generators = tables.generators;
  // A generator that holds its bus's voltage goes before one that does not (an injection at its
  // set point, such as a boundary line's generation), then the larger maximum active power.
  std::vector<std::pair<bool, double>> largest(count, {false, 0.0});
  for (const Generator& generator : generators) {
    const std::size_t at = index++;
    if (!generator.in_service) continue;
    const std::uint32_t position = live(generator.bus);
    if (position == k_not_live) continue;
    const std::uint32_t root = islands.find(position);
    if (referenced[root]) continue;
    const std::pair<bool, double> rank{generator.voltage_regulation_on, generator.pmax};
    if (chosen[root] == std::numeric_limits<std::size_t>::max()) {
      order.push_back(root);
    } else if (!(rank > largest[root])) {
      continue;
    }
    chosen[root] = at;
    largest[root] = rank;
  }
  std::vector<IslandReference> references;
  references.reserve(order.size());
  for (const std::uint32_t root : order) {
    const std::size_t generator = chosen[root];
    const std::uint32_t position = live(generators[generator].bus);
    references.push_back(IslandReference{first_bus[root], size[root], generators[generator].bus, position, generator});
  }
  std::sort(references.begin(), references.end(),
            [](const IslandReference& a, const IslandReference& b) { return a.generator < b.generator; });
  for (const IslandReference& island : references) bus_at_mut(network, island.bus_position).kind = BusKind::ref;
  return references;
}

std::string island_reference_note(const BalancedNetworkTables& network, const IslandReference& island) {
  const Bus& bus = network.buses[island.bus_position];
  const Generator& generator = network.generators[island.generator];
  return core::str_cat("the island of bus ", island.first_bus, " (", island.bus_count,
                       " bus(es)) has no reference bus; bus ", island.bus,
                       bus.uid ? core::str_cat(" (`", *bus.uid, "`)") : std::string(), ", at generator `",
                       generator.uid.value_or(core::str_cat("generators:", island.generator + 1)),
                       "` with the largest maximum active power there, is its calculation reference");
}

}  // namespace kelvane::tx
