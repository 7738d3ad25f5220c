// What a write disconnects at the buses of kind ISOLATED (out of service), for formats whose buses
// carry no status.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tx/network/balanced_network.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {

// A bus with no status of its own is energised by whatever is connected at it. So that an isolated
// bus stays dead, as the source's power flow leaves it out, a writer disconnects: an injection
// (load, generator, storage, shunt, static var compensator) in service at one; both ends of a
// branch in service with an end at one, and both stations of an HVDC link in service with an end at
// one; the winding of a three-winding transformer at one, or all three when more than that winding
// would be open. Elements out of service are the writer's own business.
class IsolatedBusEnds {
 public:
  IsolatedBusEnds() = default;
  explicit IsolatedBusEnds(const BalancedNetworkTables& network);
  explicit IsolatedBusEnds(const SharedList<Bus>& buses);

  std::size_t bus_count() const { return buses_.size(); }
  bool holds(std::uint64_t bus) const { return buses_.contains(bus); }

  // An injection, by its status and bus.
  bool opens(bool in_service, std::uint64_t bus) const { return in_service && holds(bus); }
  bool opens(const Branch& branch) const { return branch.in_service && (holds(branch.from) || holds(branch.to)); }
  bool opens(const Hvdc& link) const { return link.in_service && (holds(link.from) || holds(link.to)); }
  // The windings written open: none for a transformer out of service or at no isolated bus.
  std::array<bool, 3> open_windings(const Transformer3W& transformer) const;

 private:
  BusSet buses_;
};

// The one finding of a writer whose buses carry no status: "{buses} isolated bus(es) written without
// status: {why}", then "; the {opened} element(s) in service at them were written disconnected
// there, so that no bus out of service is energised" when it disconnected any.
std::string isolated_buses_note(std::size_t buses, std::string_view why, std::size_t opened);

}  // namespace kelvane::tx
