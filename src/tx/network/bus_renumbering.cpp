// Bus numbers carried in written bus names, given back to the buses on read.
#include "tx/network/bus_renumbering.h"

#include <limits>
#include <set>
#include <vector>

#include "tx/network/bus_references.h"
#include "tx/network/identity_hash.h"

namespace kelvane::tx {
namespace {

// Every bus number and bus reference of the records and of the node-breaker details, moved from
// its old number to its new one; numbers absent from `moved` keep their value.
void renumber_records(BalancedNetwork& network, const BusMap<std::uint64_t>& moved) {
  for_each_bus_reference(network, BusReferenceScope{.bus_numbers = true, .detail = true}, [&](std::uint64_t& bus) {
    if (const auto found = moved.find(bus); found != moved.end()) bus = found->second;
  });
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
  if (changed > 0) renumber_records(network, moved);
  return changed;
}

}  // namespace kelvane::tx
