// What stands at the buses of kind ISOLATED (out of service) in an XIIDM write.
#include "tx/format/xiidm/isolated_buses.h"

#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "tx/format/xiidm/emission_index.h"
#include "tx/network/identity_hash.h"
#include "tx/network/star_expansion.h"

namespace kelvane::tx {
namespace {

using EndKey = std::tuple<std::string, std::string, std::uint8_t>;

class EndsToOpen {
 public:
  explicit EndsToOpen(const BalancedNetworkTables& network) {
    for (const Bus& bus : network.buses.get()) {
      if (bus.kind == BusKind::isolated) isolated_.insert(bus.id);
    }
  }

  std::size_t bus_count() const { return isolated_.size(); }
  bool empty() const { return ends_.empty(); }
  bool contains(const Terminal& terminal) const {
    return ends_.contains({terminal.equipment.component_type(), terminal.equipment.local_id(), terminal.terminal});
  }

  void collect(const BalancedNetworkTables& network) {
    injections(network.loads, "load");
    injections(network.generators, "generator");
    injections(network.storage, "storage");
    injections(network.shunts, "shunt");
    injections(network.static_var_compensators, "static_var_compensator");
    for (const Branch& branch : network.branches) {
      if (branch.in_service && branch.uid && (at_isolated(branch.from) || at_isolated(branch.to))) {
        add("branch", *branch.uid, 1);
        add("branch", *branch.uid, 2);
      }
    }
    for (const Transformer3W& transformer : network.transformers_3w) {
      if (!transformer.in_service || !transformer.uid) continue;
      std::array<bool, 3> dead{};
      std::size_t count = 0;
      std::size_t last = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        dead[k] = at_isolated(transformer.windings[k].bus);
        if (dead[k]) {
          ++count;
          last = k;
        }
      }
      if (count == 0) continue;
      // One winding open leaves the other two carrying power; a second open one leaves none.
      const std::optional<std::size_t> open = open_winding(transformer);
      const bool one = count == 1 && (!open || *open == last);
      for (std::uint8_t k = 0; k < 3; ++k) {
        if (!one || dead[k]) add("transformer_3w", *transformer.uid, static_cast<std::uint8_t>(k + 1));
      }
    }
    for (const Hvdc& link : network.hvdc) {
      if (!link.in_service || !(at_isolated(link.from) || at_isolated(link.to))) continue;
      for (const std::optional<HvdcConverter>* station : {&link.converter1, &link.converter2}) {
        if (*station) add(std::string((*station)->component.component_type()), (*station)->component.local_id(), 1);
      }
    }
  }

 private:
  bool at_isolated(std::uint64_t bus) const { return isolated_.contains(bus); }

  template <class Records>
  void injections(const Records& records, std::string_view type) {
    for (const auto& record : records) {
      if (record.in_service && record.uid && at_isolated(record.bus)) add(std::string(type), *record.uid, 1);
    }
  }

  void add(std::string type, std::string uid, std::uint8_t side) { ends_.emplace(std::move(type), std::move(uid), side); }

  BusSet isolated_;
  std::set<EndKey> ends_;
};

}  // namespace

XiidmIsolatedBusEnds open_ends_at_isolated_buses(const BalancedNetworkTables& network,
                                                 const DetailedConnectivity& hierarchy) {
  XiidmIsolatedBusEnds result;
  EndsToOpen ends{network};
  result.buses = ends.bus_count();
  if (result.buses == 0) return result;
  ends.collect(network);
  if (ends.empty()) return result;

  std::set<std::pair<std::string, std::string>> opened;
  std::set<std::pair<std::string, std::string>> at_nodes;
  std::vector<std::size_t> to_open;
  for (std::size_t at = 0; at < hierarchy.terminals.size(); ++at) {
    const Terminal& terminal = hierarchy.terminals[at];
    if (!ends.contains(terminal)) continue;
    std::pair<std::string, std::string> element{terminal.equipment.component_type(), terminal.equipment.local_id()};
    if (terminal.node) {
      // A node-breaker terminal connects through the level's switches, which the writer does not open.
      if (at_nodes.insert(element).second && result.first_at_node.empty()) result.first_at_node = element.second;
      continue;
    }
    if (!terminal.connected) continue;
    to_open.push_back(at);
    opened.insert(std::move(element));
  }
  result.opened = opened.size();
  result.at_nodes = at_nodes.size();
  if (to_open.empty()) return result;
  result.hierarchy = hierarchy;
  for (std::size_t at : to_open) result.hierarchy->terminals[at].connected = false;
  return result;
}

}  // namespace kelvane::tx
