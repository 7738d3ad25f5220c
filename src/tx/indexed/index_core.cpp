#include "tx/indexed/index_core.h"

#include <unordered_map>

#include "tx/indexed/union_find.h"
#include "tx/network/star_expansion.h"

namespace kelvane::tx {
namespace {

// Whether some closed switch joins two different buses the index knows.
bool closed_switch_joins_buses(const BalancedNetwork& network, const IndexCore& index) {
  for (const Switch& item : network->switches) {
    if (!item.closed || item.from == item.to) continue;
    if (index.position_of(item.from) && index.position_of(item.to)) return true;
  }
  return false;
}

int bus_kind_strength(BusKind kind) {
  switch (kind) {
    case BusKind::ref: return 3;
    case BusKind::pv: return 2;
    case BusKind::pq: return 1;
    case BusKind::isolated: break;
  }
  return 0;
}

// Merges the buses closed switches join, as `calculation_view` states; the merged buses in bus order.
std::vector<BusMerge> merge_switched_buses(BalancedNetwork& network) {
  const auto& buses = network->buses;
  std::unordered_map<std::uint64_t, std::uint32_t> positions;
  positions.reserve(buses.size());
  for (std::uint32_t position = 0; position < buses.size(); ++position) {
    positions.insert_or_assign(buses[position].id, position);
  }
  UnionFind groups(static_cast<std::uint32_t>(buses.size()));
  for (const Switch& item : network->switches) {
    if (!item.closed) continue;
    const auto from = positions.find(item.from);
    const auto to = positions.find(item.to);
    if (from != positions.end() && to != positions.end()) groups.unite(from->second, to->second);
  }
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
  std::unordered_map<std::uint64_t, std::uint64_t> into;
  std::vector<BusMerge> merged;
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
  const auto moved = [&](std::uint64_t& bus) {
    const auto found = into.find(bus);
    if (found != into.end()) bus = found->second;
  };
  buses_mut(network) = std::move(kept);
  for (Load& load : loads_mut(network)) moved(load.bus);
  for (Shunt& shunt : shunts_mut(network)) moved(shunt.bus);
  for (StaticVarCompensator& svc : static_var_compensators_mut(network)) moved(svc.bus);
  for (Generator& generator : generators_mut(network)) {
    moved(generator.bus);
    if (generator.regulated_bus) moved(*generator.regulated_bus);
  }
  for (Storage& unit : storage_mut(network)) moved(unit.bus);
  for (Branch& branch : branches_mut(network)) {
    moved(branch.from);
    moved(branch.to);
  }
  for (Hvdc& link : hvdc_mut(network)) {
    moved(link.from);
    moved(link.to);
  }
  for (Switch& item : switches_mut(network)) {
    moved(item.from);
    moved(item.to);
  }
  return merged;
}

}  // namespace

std::optional<std::uint64_t> IndexCore::position_of(std::uint64_t bus) const {
  const auto found = bus_positions.find(bus);
  if (found == bus_positions.end()) return std::nullopt;
  return found->second;
}

IndexCore build_index_core(const BalancedNetwork& network) {
  const BalancedNetworkTables& body = network.tables();
  const std::size_t count = body.buses.size();
  IndexCore index;
  index.bus_positions.reserve(count);
  std::uint64_t position = 0;
  for (const Bus& bus : body.buses) index.bus_positions.insert_or_assign(bus.id, position++);

  index.load_p.assign(count, 0.0);
  index.load_q.assign(count, 0.0);
  for (const Load& load : body.loads) {
    if (!load.in_service) continue;
    const auto at = index.position_of(load.bus);
    if (!at) continue;
    index.load_p[*at] += load.p;
    index.load_q[*at] += load.q;
  }

  index.shunt_g.assign(count, 0.0);
  index.shunt_b.assign(count, 0.0);
  for (const Shunt& shunt : body.shunts) {
    if (!shunt.in_service) continue;
    const auto at = index.position_of(shunt.bus);
    if (!at) continue;
    index.shunt_g[*at] += shunt.g;
    index.shunt_b[*at] += shunt.b;
  }
  return index;
}

IndexedView IndexedView::borrowed(const BalancedNetwork& network, const IndexCore& index) {
  IndexedView view;
  view.network_ = &network;
  view.index_ = &index;
  return view;
}

IndexedView IndexedView::owned(BalancedNetwork network, IndexCore index, std::vector<BusMerge> merged,
                               std::vector<BusSplit> split) {
  IndexedView view;
  view.owned_network_ = std::move(network);
  view.owned_index_ = std::move(index);
  view.merged_buses_ = std::move(merged);
  view.split_buses_ = std::move(split);
  return view;
}

CaseResult<IndexedView> indexed_view(const BalancedNetwork& network) {
  auto expanded = expand_three_winding_stars(network);
  if (!expanded.ok()) return std::move(expanded).error();
  BalancedNetwork target = expanded.value() ? std::move(*expanded.value()) : network;
  IndexCore index = build_index_core(target);
  return IndexedView::owned(std::move(target), std::move(index));
}

CaseResult<IndexedView> indexed_view_of_cached(const BalancedNetwork& network, const IndexCore& index) {
  if (network->transformers_3w.empty()) return IndexedView::borrowed(network, index);
  return indexed_view(network);
}

CaseResult<IndexedView> calculation_view(const BalancedNetwork& network, const IndexCore& index) {
  auto planned = plan_bus_splits(network);
  if (!planned.ok()) return std::move(planned).error();
  BusSplitPlan& plan = planned.value();
  if (plan.empty() && !closed_switch_joins_buses(network, index)) return indexed_view_of_cached(network, index);
  std::optional<BalancedNetwork> parted;
  if (!plan.empty()) {
    parted = network;
    apply_bus_splits(*parted, plan);
  }
  const BalancedNetwork& source = parted ? *parted : network;
  auto expanded = expand_three_winding_stars(source);
  if (!expanded.ok()) return std::move(expanded).error();
  BalancedNetwork target = expanded.value() ? std::move(*expanded.value()) : std::move(parted).value_or(network);
  std::vector<BusMerge> merged = merge_switched_buses(target);
  IndexCore merged_index = build_index_core(target);
  return IndexedView::owned(std::move(target), std::move(merged_index), std::move(merged), std::move(plan.splits));
}

}  // namespace kelvane::tx
