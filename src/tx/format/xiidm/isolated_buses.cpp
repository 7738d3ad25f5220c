// What stands at the buses of kind ISOLATED (out of service) in an XIIDM write.
#include "tx/format/xiidm/isolated_buses.h"

#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "tx/network/isolated_bus_ends.h"

namespace kelvane::tx {
namespace {

using EndKey = std::tuple<std::string, std::string, std::uint8_t>;

// The set of equipment ends to disconnect, keyed by component type, uid and terminal number.
// `collect` fills it and must run before `empty` or `contains` tell anything.
class EndsToOpen {
 public:
  explicit EndsToOpen(const BalancedNetworkTables& network) : rule_(network) {}

  std::size_t bus_count() const { return rule_.bus_count(); }
  bool empty() const { return ends_.empty(); }
  // Matches only when the terminal's component type is spelled exactly as the type strings
  // `collect` passes to `add`.
  bool contains(const Terminal& terminal) const {
    return ends_.contains({terminal.equipment.component_type(), std::string(terminal.equipment.local_id()), terminal.terminal});
  }

  void collect(const BalancedNetworkTables& network) {
    injections(network.loads, "load");
    injections(network.generators, "generator");
    injections(network.storage, "storage");
    injections(network.shunts, "shunt");
    injections(network.static_var_compensators, "static_var_compensator");
    for (const Branch& branch : network.branches) {
      // The rule decides for the branch as a whole, so both ends are added together.
      if (branch.uid && rule_.opens(branch)) {
        add("branch", *branch.uid, 1);
        add("branch", *branch.uid, 2);
      }
    }
    for (const Transformer3W& transformer : network.transformers_3w) {
      if (!transformer.uid) continue;
      const std::array<bool, 3> open = rule_.open_windings(transformer);
      for (std::uint8_t k = 0; k < 3; ++k) {
        // Windings are judged one by one. The array counts from 0 and terminals from 1, so
        // `open[2]` adds terminal 3.
        if (open[k]) add("transformer_3w", *transformer.uid, static_cast<std::uint8_t>(k + 1));
      }
    }
    for (const Hvdc& link : network.hvdc) {
      if (!rule_.opens(link)) continue;
      for (const std::optional<HvdcConverter>* station : {&link.converter1, &link.converter2}) {
        // A converter station is a component of its own with a single terminal, so the key takes
        // the station's identity and side 1, not the link's.
        if (*station) add(std::string((*station)->component.component_type()), std::string((*station)->component.local_id()), 1);
      }
    }
  }

 private:
  template <class Records>
  void injections(const Records& records, std::string_view type) {
    for (const auto& record : records) {
      // A record without a uid is passed over, since no key could be formed for its terminal.
      if (record.uid && rule_.opens(record.in_service, record.bus)) add(std::string(type), *record.uid, 1);
    }
  }

  void add(std::string type, std::string uid, std::uint8_t side) { ends_.emplace(std::move(type), std::move(uid), side); }

  IsolatedBusEnds rule_;
  std::set<EndKey> ends_;
};

}  // namespace

XiidmIsolatedBusEnds open_ends_at_isolated_buses(const BalancedNetworkTables& network,
                                                 const DetailedConnectivity& hierarchy) {
  XiidmIsolatedBusEnds result;
  EndsToOpen ends{network};
  result.buses = ends.bus_count();
  // `buses` is already set here, so the caller gets the count even when nothing is opened.
  if (result.buses == 0) return result;
  ends.collect(network);
  if (ends.empty()) return result;

  // Both sets hold elements, not terminals: a branch opened at both ends counts once. A branch
  // with one end at a bus and the other at a node counts in both sets.
  std::set<std::pair<std::string, std::string>> opened;
  std::set<std::pair<std::string, std::string>> at_nodes;
  std::vector<std::size_t> to_open;
  for (std::size_t at = 0; at < hierarchy.terminals.size(); ++at) {
    const Terminal& terminal = hierarchy.terminals[at];
    if (!ends.contains(terminal)) continue;
    std::pair<std::string, std::string> element{terminal.equipment.component_type(), terminal.equipment.local_id()};
    // Tested before `connected`, so an end at a node is counted even if it is already
    // disconnected.
    if (terminal.node) {
      // A node-breaker terminal connects through the level's switches, which the writer does not open.
      if (at_nodes.insert(element).second && result.first_at_node.empty()) result.first_at_node = element.second;
      continue;
    }
    // An end that is already disconnected needs no change and does not count as opened.
    if (!terminal.connected) continue;
    to_open.push_back(at);
    opened.insert(std::move(element));
  }
  result.opened = opened.size();
  result.at_nodes = at_nodes.size();
  if (to_open.empty()) return result;
  // The hierarchy is copied only once a change is certain. The indexes in `to_open` hold for the
  // copy too, as its terminals stand in the same order.
  result.hierarchy = hierarchy;
  for (std::size_t at : to_open) result.hierarchy->terminals[at].connected = false;
  return result;
}

}  // namespace kelvane::tx
