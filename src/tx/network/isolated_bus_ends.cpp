// What a write disconnects at the buses of kind ISOLATED.
#include "tx/network/isolated_bus_ends.h"

#include <optional>

#include "tx/network/star_expansion.h"

namespace kelvane::tx {

IsolatedBusEnds::IsolatedBusEnds(const BalancedNetworkTables& network) {
  for (const Bus& bus : network.buses.get()) {
    if (bus.kind == BusKind::isolated) buses_.insert(bus.id);
  }
}

std::array<bool, 3> IsolatedBusEnds::open_windings(const Transformer3W& transformer) const {
  std::array<bool, 3> dead{};
  if (!transformer.in_service || buses_.empty()) return dead;
  std::size_t count = 0;
  std::size_t last = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    dead[k] = holds(transformer.windings[k].bus);
    if (dead[k]) {
      ++count;
      last = k;
    }
  }
  if (count == 0) return dead;
  // One winding open leaves the other two carrying power; a second open one leaves none.
  const std::optional<std::size_t> open = open_winding(transformer);
  if (count == 1 && (!open || *open == last)) return dead;
  return {true, true, true};
}

}  // namespace kelvane::tx
