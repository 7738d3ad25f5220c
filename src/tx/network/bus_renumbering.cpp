// Bus numbers carried in written bus names, given back to the buses on read.
#include "tx/network/bus_renumbering.h"

#include <limits>
#include <set>
#include <vector>

#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace {

// Old number to new number; numbers that keep their value are absent.
class BusRenumbering {
 public:
  explicit BusRenumbering(BusMap<std::uint64_t> moved) : moved_(std::move(moved)) {}

  void apply(std::uint64_t& bus) const {
    if (const auto found = moved_.find(bus); found != moved_.end()) bus = found->second;
  }
  void apply(std::optional<std::uint64_t>& bus) const {
    if (bus) apply(*bus);
  }
  template <class Control>
  void apply_control(Control& control) const {
    if (control) apply(control->controlled_bus);
  }

 private:
  BusMap<std::uint64_t> moved_;
};

void renumber_records(BalancedNetwork& network, const BusRenumbering& to) {
  for (Bus& bus : buses_mut(network)) to.apply(bus.id);
  for (Load& load : loads_mut(network)) to.apply(load.bus);
  for (Shunt& shunt : shunts_mut(network)) {
    to.apply(shunt.bus);
    if (shunt.control) to.apply(shunt.control->control_bus);
  }
  for (StaticVarCompensator& svc : static_var_compensators_mut(network)) to.apply(svc.bus);
  for (Branch& branch : branches_mut(network)) {
    to.apply(branch.from);
    to.apply(branch.to);
    to.apply_control(branch.control);
  }
  for (Switch& element : switches_mut(network)) {
    to.apply(element.from);
    to.apply(element.to);
  }
  for (Generator& generator : generators_mut(network)) {
    to.apply(generator.bus);
    to.apply(generator.regulated_bus);
  }
  for (Storage& unit : storage_mut(network)) to.apply(unit.bus);
  for (Hvdc& link : hvdc_mut(network)) {
    to.apply(link.from);
    to.apply(link.to);
  }
  for (Transformer3W& transformer : transformers_3w_mut(network)) {
    for (Winding& winding : transformer.windings) {
      to.apply(winding.bus);
      to.apply_control(winding.control);
    }
  }
  for (Area& area : areas_mut(network)) to.apply(area.slack_bus);
  DetailedConnectivity* detail = detailed_connectivity_mut(network);
  if (detail == nullptr) return;
  for (VoltageLevel& level : detail->voltage_levels) {
    for (std::uint64_t& bus : level.buses) to.apply(bus);
  }
  for (BusBreakerBus& bus : detail->bus_breaker_buses) to.apply(bus.calculated_bus);
  for (CalculatedBus& bus : detail->calculated_buses) to.apply(bus.calculated_bus);
  for (ConnectivityNode& node : detail->connectivity_nodes) to.apply(node.calculated_bus);
}

}  // namespace

std::optional<std::uint64_t> number_in_bus_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 19 || digits.front() == '0') return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return number;
}

std::size_t restore_written_bus_numbers(BalancedNetwork& network) {
  const auto& buses = network->buses;
  std::vector<std::optional<std::uint64_t>> claimed(buses.size());
  std::set<std::uint64_t> taken;
  for (std::size_t at = 0; at < buses.size(); ++at) {
    std::optional<std::uint64_t> number;
    if (buses[at].uid) number = number_in_bus_name(*buses[at].uid, k_written_bus_name_prefix);
    if (!number && buses[at].name) number = number_in_bus_name(*buses[at].name, k_written_bus_name_prefix);
    if (number && taken.insert(*number).second) claimed[at] = number;
  }
  if (taken.empty()) return 0;
  BusMap<std::uint64_t> moved;
  std::uint64_t next = 1;
  for (std::size_t at = 0; at < buses.size(); ++at) {
    std::uint64_t number = 0;
    if (claimed[at]) {
      number = *claimed[at];
    } else {
      while (taken.contains(next)) ++next;
      number = next;
      taken.insert(number);
    }
    if (number != buses[at].id) moved.insert_or_assign(buses[at].id, number);
  }
  const std::size_t changed = moved.size();
  if (changed > 0) renumber_records(network, BusRenumbering(std::move(moved)));
  return changed;
}

}  // namespace kelvane::tx
