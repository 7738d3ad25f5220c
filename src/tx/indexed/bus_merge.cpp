// Merging the buses that closed switches join.
#include "tx/indexed/bus_merge.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/validation/folded_items.h"
#include "core/validation/text.h"
#include "tx/indexed/union_find.h"
#include "tx/network/bus_references.h"

namespace kelvane::tx {
namespace {

int bus_kind_strength(BusKind kind) {
  switch (kind) {
    case BusKind::ref: return 3;
    case BusKind::pv: return 2;
    case BusKind::pq: return 1;
    case BusKind::isolated: break;
  }
  return 0;
}

using BusMoves = std::unordered_map<std::uint64_t, std::uint64_t>;

void move_bus(const BusMoves& into, std::uint64_t& bus) {
  const auto found = into.find(bus);
  if (found != into.end()) bus = found->second;
}

// Every bus reference of the element lists, moved as `into` states.
void move_records(BalancedNetwork& network, const BusMoves& into) {
  for_each_bus_reference(network, BusReferenceScope{}, [&](std::uint64_t& bus) { move_bus(into, bus); });
}

// The node-breaker details' calculated buses, moved as `into` states: a level lists each bus once,
// and the calculated buses merged into one are one record holding all their nodes.
void move_detail(BalancedNetwork& network, const BusMoves& into) {
  DetailedConnectivity* detail = detailed_connectivity_mut(network);
  if (detail == nullptr) return;
  for_each_detail_bus_reference(*detail, [&](std::uint64_t& bus) { move_bus(into, bus); });
  for (VoltageLevel& level : detail->voltage_levels) {
    std::unordered_set<std::uint64_t> seen;
    std::vector<std::uint64_t> buses;
    for (std::uint64_t bus : level.buses) {
      if (seen.insert(bus).second) buses.push_back(bus);
    }
    level.buses = std::move(buses);
  }
  std::unordered_map<std::uint64_t, std::size_t> first;
  std::vector<CalculatedBus> kept;
  kept.reserve(detail->calculated_buses.size());
  for (CalculatedBus& bus : detail->calculated_buses) {
    const auto [at, inserted] = first.try_emplace(bus.calculated_bus, kept.size());
    if (inserted) {
      kept.push_back(std::move(bus));
    } else {
      auto& nodes = kept[at->second].nodes;
      nodes.insert(nodes.end(), bus.nodes.begin(), bus.nodes.end());
    }
  }
  detail->calculated_buses = std::move(kept);
}

constexpr std::uint32_t k_no_level = 0xffffffffU;

// The voltage level of each bus position that the node-breaker details place in one (its index
// among the levels met), `k_no_level` for the others.
std::vector<std::uint32_t> bus_levels(const BalancedNetwork& network,
                                      const std::unordered_map<std::uint64_t, std::uint32_t>& positions) {
  std::vector<std::uint32_t> levels(network->buses.size(), k_no_level);
  if (!network->detailed_connectivity) return levels;
  const DetailedConnectivity& detail = network->detailed_connectivity->get();
  std::map<ComponentId, std::uint32_t> numbers;
  const auto place = [&](const ComponentId& level, const std::optional<std::uint64_t>& bus) {
    if (!bus) return;
    const auto at = positions.find(*bus);
    if (at == positions.end() || levels[at->second] != k_no_level) return;
    levels[at->second] = numbers.try_emplace(level, static_cast<std::uint32_t>(numbers.size())).first->second;
  };
  for (const VoltageLevel& level : detail.voltage_levels) {
    for (std::uint64_t bus : level.buses) place(level.component, bus);
  }
  for (const ConnectivityNode& node : detail.connectivity_nodes) place(node.voltage_level, node.calculated_bus);
  for (const BusBreakerBus& bus : detail.bus_breaker_buses) place(bus.voltage_level, bus.calculated_bus);
  return levels;
}

// The merge of `merge_switched_buses`, with the moves it made. With `levels_apart`, a closed switch
// whose groups the node-breaker details place in two voltage levels joins nothing.
std::vector<BusMerge> merge_buses(BalancedNetwork& network, BusMoves& into, bool levels_apart) {
  const auto& buses = network->buses;
  std::unordered_map<std::uint64_t, std::uint32_t> positions;
  positions.reserve(buses.size());
  for (std::uint32_t position = 0; position < buses.size(); ++position) {
    positions.insert_or_assign(buses[position].id, position);
  }
  std::vector<std::uint32_t> levels =
      levels_apart ? bus_levels(network, positions) : std::vector<std::uint32_t>(buses.size(), k_no_level);
  UnionFind groups(static_cast<std::uint32_t>(buses.size()));
  bool joined = false;
  for (const Switch& item : network->switches) {
    if (!item.closed) continue;
    const auto from = positions.find(item.from);
    const auto to = positions.find(item.to);
    if (from == positions.end() || to == positions.end()) continue;
    const std::uint32_t a = groups.find(from->second);
    const std::uint32_t b = groups.find(to->second);
    if (a == b) continue;
    if (levels[a] != k_no_level && levels[b] != k_no_level && levels[a] != levels[b]) continue;
    const std::uint32_t level = levels[a] != k_no_level ? levels[a] : levels[b];
    groups.unite(a, b);
    levels[groups.find(a)] = level;
    joined = true;
  }
  std::vector<BusMerge> merged;
  if (!joined) return merged;
  // Each group's first bus, and the strongest kind of the group.
  std::vector<std::uint32_t> first(buses.size(), static_cast<std::uint32_t>(buses.size()));
  std::vector<BusKind> kind(buses.size(), BusKind::isolated);
  for (std::uint32_t position = 0; position < buses.size(); ++position) {
    const std::uint32_t root = groups.find(position);
    if (first[root] == buses.size()) {
      first[root] = position;
      kind[root] = buses[position].kind;
    } else if (bus_kind_strength(buses[position].kind) > bus_kind_strength(kind[root])) {
      kind[root] = buses[position].kind;
    }
  }
  std::vector<Bus> kept;
  kept.reserve(buses.size());
  for (std::uint32_t position = 0; position < buses.size(); ++position) {
    const std::uint32_t root = groups.find(position);
    if (first[root] == position) {
      kept.push_back(buses[position]);
      kept.back().kind = kind[root];
    } else {
      const std::uint64_t target = buses[first[root]].id;
      merged.push_back(BusMerge{buses[position].id, target});
      into.insert_or_assign(buses[position].id, target);
    }
  }
  if (merged.empty()) return merged;
  buses_mut(network) = std::move(kept);
  move_records(network, into);
  return merged;
}

}  // namespace

std::vector<BusMerge> merge_switched_buses(BalancedNetwork& network) {
  BusMoves into;
  return merge_buses(network, into, false);
}

BusBranchView bus_branch_view(const BalancedNetwork& network, BusBranchLevels levels) {
  BusBranchView view;
  if (network->switches.empty()) return view;
  std::unordered_set<std::uint64_t> known;
  known.reserve(network->buses.size());
  for (const Bus& bus : network->buses) known.insert(bus.id);
  const auto joins = [&](const Switch& item) {
    return item.closed && known.contains(item.from) && known.contains(item.to);
  };
  const auto loops = [&](const Switch& item) { return item.from == item.to && known.contains(item.from); };
  const auto& switches = network->switches;
  if (std::none_of(switches.begin(), switches.end(), joins) &&
      std::none_of(switches.begin(), switches.end(), loops)) {
    return view;
  }
  BalancedNetwork merged = network;
  BusMoves into;
  view.merges = merge_buses(merged, into, levels == BusBranchLevels::kept_apart);
  // The closed switches inside one merged bus are the merge itself, and a switch the source states
  // from a bus to itself joins nothing; what is left (ends moved) is for the writer. The merge
  // keeps the switches in their order.
  std::vector<Switch> left;
  for (std::size_t i = 0; i < merged->switches.size(); ++i) {
    const Switch& item = merged->switches[i];
    if (loops(switches[i])) {
      view.looped.push_back(switches[i].from);
    } else if (!(item.closed && item.from == item.to && known.contains(item.from))) {
      left.push_back(item);
    }
  }
  switches_mut(merged) = std::move(left);
  if (!into.empty()) move_detail(merged, into);
  view.merged = std::move(merged);
  return view;
}

std::optional<std::string> bus_merge_message(const BusBranchView& view, std::string_view target) {
  if (view.merges.empty() && view.looped.empty()) return std::nullopt;
  std::string text;
  if (!view.merges.empty()) {
    core::FoldedItems samples;
    for (const BusMerge& merge : view.merges) samples.add(core::str_cat(merge.bus, " into ", merge.into));
    text = core::str_cat(view.merges.size(),
                         " bus(es) joined to others by closed switches written as one bus, under the number of the "
                         "first bus of each group, with every element moved to it (",
                         target, "): ", samples.samples());
  }
  if (!view.looped.empty()) {
    core::FoldedItems samples;
    for (const std::uint64_t bus : view.looped) samples.add(core::str_cat(bus, "-", bus));
    text += core::str_cat(text.empty() ? "" : "; ", view.looped.size(),
                          " switch(es) from a bus to itself left out, as they join nothing: ", samples.samples());
  }
  return text;
}

}  // namespace kelvane::tx
