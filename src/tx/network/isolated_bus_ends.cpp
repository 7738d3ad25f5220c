// What a write disconnects at the buses of kind ISOLATED.
#include "tx/network/isolated_bus_ends.h"

#include <optional>

#include "core/validation/text.h"
#include "tx/network/star_expansion.h"

namespace kelvane::tx {

IsolatedBusEnds::IsolatedBusEnds(const BalancedNetworkTables& network) : IsolatedBusEnds(network.buses) {}

// The ids go into a set, so an id listed twice counts once in bus_count(), and holds() is false
// throughout when no bus is isolated.
IsolatedBusEnds::IsolatedBusEnds(const SharedList<Bus>& buses) {
  for (const Bus& bus : buses) {
    if (bus.kind == BusKind::isolated) buses_.insert(bus.id);
  }
}

std::array<bool, 3> IsolatedBusEnds::open_windings(const Transformer3W& transformer) const {
  std::array<bool, 3> dead{};
  if (!transformer.in_service || buses_.empty()) return dead;
  std::size_t count = 0;
  // Read only when count is 1, where it is the sole winding at an isolated bus.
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
  // The single winding opens alone if none was open or it was itself the open one. With winding 0
  // at an isolated bus and winding 2 already open, only winding 1 would be left, so all three
  // open.
  if (count == 1 && (!open || *open == last)) return dead;
  return {true, true, true};
}

std::string isolated_buses_note(std::size_t buses, std::string_view why, std::size_t opened) {
  std::string message = core::str_cat(buses, " isolated bus(es) written without status: ", why);
  if (opened > 0) {
    message += core::str_cat("; the ", opened, " element(s) in service at them were written disconnected there, so "
                                               "that no bus out of service is energised");
  }
  return message;
}

}  // namespace kelvane::tx
