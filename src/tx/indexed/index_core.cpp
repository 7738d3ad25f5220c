/*
 * Sums loads and shunts per bus position and pairs that index with the network it describes, in a
 * view that either borrows both or owns both. The calculation view parts buses, expands
 * three-winding transformers, merges buses joined by closed switches and then builds the index, in
 * that order. Each step works on the result of the one before, and the index comes last because it
 * holds positions in the final bus list. When neither a split nor a merge is needed, the caller's
 * cached index is used if the network also has no three-winding transformer.
 */
#include "tx/indexed/index_core.h"

#include <unordered_map>

#include "tx/network/star_expansion.h"

namespace kelvane::tx {
namespace {

// Whether some closed switch joins two different buses the index knows.
bool closed_switch_joins_buses(const BalancedNetwork& network, const IndexCore& index) {
  for (const Switch& item : network->switches) {
    if (!item.closed || item.from == item.to) continue;
    // A switch with an end at an unknown bus does not count, so it cannot force a rebuild.
    if (index.position_of(item.from) && index.position_of(item.to)) return true;
  }
  return false;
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
  // The position advances for repeated numbers too, so it matches the place in the bus list.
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

// The two pointers stay null, which makes the accessors read the owned members. Pointing them at
// those members would leave them dangling once the view is moved.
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
  // An empty optional means there was nothing to expand; the view then owns a copy of the network.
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
    // The plan is applied to a copy, so the caller's network and its cached index stay valid.
    parted = network;
    apply_bus_splits(*parted, plan);
  }
  const BalancedNetwork& source = parted ? *parted : network;
  auto expanded = expand_three_winding_stars(source);
  if (!expanded.ok()) return std::move(expanded).error();
  // `source` may refer to `parted`, so it must not be read after this move.
  BalancedNetwork target = expanded.value() ? std::move(*expanded.value()) : std::move(parted).value_or(network);
  std::vector<BusMerge> merged = merge_switched_buses(target);
  IndexCore merged_index = build_index_core(target);
  return IndexedView::owned(std::move(target), std::move(merged_index), std::move(merged), std::move(plan.splits));
}

}  // namespace kelvane::tx
