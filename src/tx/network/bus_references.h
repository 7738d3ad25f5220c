// The one walk over every bus-number field of a balanced network. Every operation that moves,
// renumbers or reads bus references goes through it, so that a bus field added to a record is
// added here once and no operation misses it.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "tx/network/balanced_network.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

// Which fields a walk visits besides the element references (loads, shunts and their control
// buses, compensators, branches and their controlled buses, switches, generators and their
// regulated buses, storage, DC links, three-winding windings and their controlled buses, area
// slack buses), which every walk visits.
struct BusReferenceScope {
  bool bus_numbers = false;  // the `id` of every bus
  bool detail = false;       // the node-breaker details' calculated bus numbers
};

namespace bus_reference_detail {

template <class Number, class Visit>
void visit_optional(std::optional<Number>& bus, Visit& visit) {
  if (bus) visit(*bus);
}
template <class Number, class Visit>
void visit_optional(const std::optional<Number>& bus, Visit& visit) {
  if (bus) visit(*bus);
}

// The fields of one record kind, for a mutable or a const record alike.
template <class Record, class Visit>
void visit_record(Record& record, Visit& visit) {
  using Plain = std::remove_const_t<Record>;
  if constexpr (std::is_same_v<Plain, Bus>) {
    visit(record.id);
  } else if constexpr (std::is_same_v<Plain, Load> || std::is_same_v<Plain, StaticVarCompensator> ||
                       std::is_same_v<Plain, Storage>) {
    visit(record.bus);
  } else if constexpr (std::is_same_v<Plain, Shunt>) {
    visit(record.bus);
    if (record.control) visit_optional(record.control->control_bus, visit);
  } else if constexpr (std::is_same_v<Plain, Branch>) {
    visit(record.from);
    visit(record.to);
    if (record.control) visit_optional(record.control->controlled_bus, visit);
  } else if constexpr (std::is_same_v<Plain, Switch> || std::is_same_v<Plain, Hvdc>) {
    visit(record.from);
    visit(record.to);
  } else if constexpr (std::is_same_v<Plain, Generator>) {
    visit(record.bus);
    visit_optional(record.regulated_bus, visit);
  } else if constexpr (std::is_same_v<Plain, Transformer3W>) {
    for (auto& winding : record.windings) {
      visit(winding.bus);
      if (winding.control) visit_optional(winding.control->controlled_bus, visit);
    }
  } else if constexpr (std::is_same_v<Plain, Area>) {
    visit_optional(record.slack_bus, visit);
  } else {
    static_assert(sizeof(Record) == 0, "a record kind without its bus fields");
  }
}

template <class Detail, class Visit>
void visit_detail(Detail& detail, Visit&& visit) {
  for (auto& level : detail.voltage_levels) {
    for (auto& bus : level.buses) visit(bus);
  }
  for (auto& bus : detail.bus_breaker_buses) visit_optional(bus.calculated_bus, visit);
  for (auto& bus : detail.calculated_buses) visit(bus.calculated_bus);
  for (auto& node : detail.connectivity_nodes) visit_optional(node.calculated_bus, visit);
}

// Takes a list for writing only when it holds a record, so that an empty list stays shared.
template <class Records, class Visit>
void visit_list(std::vector<Records>& (*list_mut)(BalancedNetwork&), BalancedNetwork& network, bool empty,
                Visit& visit) {
  if (empty) return;
  for (Records& record : list_mut(network)) visit_record(record, visit);
}

}  // namespace bus_reference_detail

// Calls `visit` on every calculated bus number of the node-breaker details (voltage levels'
// buses, bus-breaker buses, calculated buses, connectivity nodes), mutable or const.
template <class Visit>
void for_each_detail_bus_reference(DetailedConnectivity& detail, Visit&& visit) {
  bus_reference_detail::visit_detail(detail, visit);
}
template <class Visit>
void for_each_detail_bus_reference(const DetailedConnectivity& detail, Visit&& visit) {
  bus_reference_detail::visit_detail(detail, visit);
}

// Calls `visit(std::uint64_t&)` on every bus-number field in `scope`, table by table in the order
// of the network's lists; an optional field is visited when it holds a number. A list is taken for
// writing (through its write accessor) only when it is not empty, and the details only when the
// scope asks for them and the network has them.
template <class Visit>
void for_each_bus_reference(BalancedNetwork& network, BusReferenceScope scope, Visit&& visit) {
  namespace d = bus_reference_detail;
  const BalancedNetworkTables& t = network.tables();
  if (scope.bus_numbers) d::visit_list(&buses_mut, network, t.buses.empty(), visit);
  d::visit_list(&loads_mut, network, t.loads.empty(), visit);
  d::visit_list(&shunts_mut, network, t.shunts.empty(), visit);
  d::visit_list(&static_var_compensators_mut, network, t.static_var_compensators.empty(), visit);
  d::visit_list(&branches_mut, network, t.branches.empty(), visit);
  d::visit_list(&switches_mut, network, t.switches.empty(), visit);
  d::visit_list(&generators_mut, network, t.generators.empty(), visit);
  d::visit_list(&storage_mut, network, t.storage.empty(), visit);
  d::visit_list(&hvdc_mut, network, t.hvdc.empty(), visit);
  d::visit_list(&transformers_3w_mut, network, t.transformers_3w.empty(), visit);
  d::visit_list(&areas_mut, network, t.areas.empty(), visit);
  if (!scope.detail || !t.detailed_connectivity) return;
  if (DetailedConnectivity* detail = detailed_connectivity_mut(network)) d::visit_detail(*detail, visit);
}

// Calls `visit(std::uint64_t)` on every bus-number field in `scope`, in the order of the walk above.
template <class Visit>
void for_each_bus_reference(const BalancedNetworkTables& t, BusReferenceScope scope, Visit&& visit) {
  namespace d = bus_reference_detail;
  auto read = [&visit](const std::uint64_t& bus) { visit(bus); };
  const auto each = [&read](const auto& list) {
    for (const auto& record : list) d::visit_record(record, read);
  };
  if (scope.bus_numbers) each(t.buses);
  each(t.loads);
  each(t.shunts);
  each(t.static_var_compensators);
  each(t.branches);
  each(t.switches);
  each(t.generators);
  each(t.storage);
  each(t.hvdc);
  each(t.transformers_3w);
  each(t.areas);
  if (scope.detail && t.detailed_connectivity) d::visit_detail(t.detailed_connectivity->get(), read);
}

}  // namespace kelvane::tx
