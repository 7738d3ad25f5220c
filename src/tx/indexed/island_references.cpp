// A reference bus for every island that holds generation and none.
#include "tx/indexed/island_references.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/validation/text.h"
#include "tx/indexed/union_find.h"
#include "tx/network/reference_mark.h"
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
  // Bus numbers mostly run 1, 2, ... in the order of the list: a bus's position is then its number
  // less one, found without a map of the numbers.
  bool numbered_in_order = true;
  {
    std::uint64_t expected = 1;
    for (const Bus& bus : buses) {
      if (bus.id != expected++) {
        numbered_in_order = false;
        break;
      }
    }
  }
  BusMap<std::uint32_t> position_of;
  if (!numbered_in_order) {
    position_of.reserve(buses.size());
    std::uint32_t position = 0;
    for (const Bus& bus : buses) position_of.emplace(bus.id, position++);
  }
  // What is known of each position: of its bus whether it is isolated, and of the island it roots
  // (once the islands are joined) its size, first bus, whether it holds a reference and the
  // generator chosen so far with its rank.
  struct Place {
    std::uint64_t first_bus = std::numeric_limits<std::uint64_t>::max();
    std::size_t chosen = std::numeric_limits<std::size_t>::max();
    std::pair<bool, double> largest{false, 0.0};
    std::uint32_t size = 0;
    bool isolated = false;
    bool referenced = false;
  };
  std::vector<Place> places(count);
  {
    std::uint32_t position = 0;
    for (const Bus& bus : buses) places[position++].isolated = bus.kind == BusKind::isolated;
  }
  // The position of a live bus, or none.
  const auto live = [&](std::uint64_t bus) {
    std::uint32_t position = k_not_live;
    if (numbered_in_order) {
      if (bus >= 1 && bus <= count) position = static_cast<std::uint32_t>(bus - 1);
    } else if (const auto found = position_of.find(bus); found != position_of.end()) {
      position = found->second;
    }
    return position == k_not_live || places[position].isolated ? k_not_live : position;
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
  {
    std::uint32_t position = 0;
    for (const Bus& bus : buses) {
      Place& root = places[islands.find(position++)];
      ++root.size;
      if (bus.id < root.first_bus) root.first_bus = bus.id;
      if (bus.kind == BusKind::ref) root.referenced = true;
    }
  }
  std::vector<std::uint32_t> order;
  std::size_t index = 0;
  const SharedList<Generator>& generators = tables.generators;
  // A generator that holds its bus's voltage goes before one that does not (an injection at its
  // set point, such as a boundary line's generation), then the larger maximum active power.
  for (const Generator& generator : generators) {
    const std::size_t at = index++;
    if (!generator.in_service) continue;
    const std::uint32_t position = live(generator.bus);
    if (position == k_not_live) continue;
    const std::uint32_t root = islands.find(position);
    Place& island = places[root];
    if (island.referenced) continue;
    const std::pair<bool, double> rank{generator.voltage_regulation_on, generator.pmax};
    if (island.chosen == std::numeric_limits<std::size_t>::max()) {
      order.push_back(root);
    } else if (!(rank > island.largest)) {
      continue;
    }
    island.chosen = at;
    island.largest = rank;
  }
  std::vector<IslandReference> references;
  references.reserve(order.size());
  for (const std::uint32_t root : order) {
    const Place& island = places[root];
    const std::size_t generator = island.chosen;
    const std::uint32_t position = live(generators[generator].bus);
    references.push_back(IslandReference{island.first_bus, island.size, generators[generator].bus, position, generator});
  }
  std::sort(references.begin(), references.end(),
            [](const IslandReference& a, const IslandReference& b) { return a.generator < b.generator; });
  for (const IslandReference& island : references) {
    Bus& bus = bus_at_mut(network, island.bus_position);
    bus.kind = BusKind::ref;
    mark_defaulted_reference(bus);
  }
  return references;
}

std::string island_reference_note(const BalancedNetworkTables& network, const IslandReference& island,
                                  std::string_view prefix) {
  const Bus& bus = network.buses[island.bus_position];
  const Generator& generator = network.generators[island.generator];
  const std::string_view bus_uid = bus.uid ? std::string_view(*bus.uid) : std::string_view();
  // Spelled in one piece, the generator named by its uid or else by its place.
  const auto note = [&](const auto&... generator_name) {
    return core::str_cat(prefix, "the island of bus ", island.first_bus, " (", island.bus_count,
                         " bus(es)) has no reference bus; bus ", island.bus, bus.uid ? " (`" : "", bus_uid,
                         bus.uid ? "`)" : "", ", at generator `", generator_name...,
                         "` with the largest maximum active power there, is its calculation reference");
  };
  return generator.uid ? note(*generator.uid) : note("generators:", island.generator + 1);
}

}  // namespace kelvane::tx
