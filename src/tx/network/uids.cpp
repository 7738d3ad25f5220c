#include "tx/network/uids.h"

#include <charconv>
#include <utility>
#include <vector>

namespace kelvane::tx {
namespace {

void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::string at_bus(std::uint64_t bus) {
  std::string base = "bus-";
  append_number(base, bus);
  return base;
}

std::string joined(std::initializer_list<std::uint64_t> buses) {
  std::string base;
  for (std::uint64_t bus : buses) {
    if (!base.empty()) base += '-';
    append_number(base, bus);
  }
  return base;
}

std::string base_of(const Bus& bus) { return joined({bus.id}); }
std::string base_of(const Load& load) { return at_bus(load.bus); }
std::string base_of(const Shunt& shunt) { return at_bus(shunt.bus); }
std::string base_of(const StaticVarCompensator& svc) { return at_bus(svc.bus); }
std::string base_of(const Branch& branch) { return joined({branch.from, branch.to}); }
std::string base_of(const Switch& element) { return joined({element.from, element.to}); }
std::string base_of(const Generator& generator) { return at_bus(generator.bus); }
std::string base_of(const Storage& storage) { return at_bus(storage.bus); }
std::string base_of(const Hvdc& hvdc) { return joined({hvdc.from, hvdc.to}); }
std::string base_of(const Transformer3W& transformer) {
  return joined({transformer.windings[0].bus, transformer.windings[1].bus, transformer.windings[2].bus});
}

template <class T>
void collect_list(const SharedList<T>& list, TextSet& ids) {
  for (const T& element : list) {
    if (element.uid) ids.insert(*element.uid);
  }
}

class UidAssigner {
 public:
  explicit UidAssigner(BalancedNetwork& network)
      : network_(network), taken_(collect_network_identifiers(network)) {}

  // Fills the missing uids of one list, taken for writing through `list_mut` only when needed.
  template <class T, class ListMut>
  void fill(const SharedList<T> BalancedNetworkTables::*member, ListMut list_mut) {
    const SharedList<T>& list = network_.tables().*member;
    bool missing = false;
    for (const T& element : list) {
      if (!element.uid) {
        missing = true;
        break;
      }
    }
    if (!missing) return;
    std::vector<std::string> generated;
    for (T& element : list_mut(network_)) {
      if (element.uid) continue;
      std::string uid = next_free(base_of(element));
      generated.push_back(uid);
      element.uid = std::move(uid);
    }
    UidSet& recorded = generated_uids_mut(network_.body_mut());
    for (std::string& uid : generated) recorded.insert(std::move(uid));
  }

 private:
  std::string next_free(const std::string& base) {
    auto [entry, inserted] = counters_.try_emplace(base, std::uint64_t{1});
    for (;;) {
      const std::uint64_t counter = entry->second++;
      std::string candidate = base;
      if (counter != 1) {
        candidate += '-';
        append_number(candidate, counter);
      }
      if (taken_.insert(candidate).second) return candidate;
    }
  }

  BalancedNetwork& network_;
  TextSet taken_;
  TextMap<std::uint64_t> counters_;
};

}  // namespace

TextSet collect_network_identifiers(const BalancedNetwork& network) {
  const BalancedNetworkTables& body = network.tables();
  TextSet ids;
  collect_list(body.buses, ids);
  collect_list(body.loads, ids);
  collect_list(body.shunts, ids);
  collect_list(body.static_var_compensators, ids);
  collect_list(body.branches, ids);
  collect_list(body.switches, ids);
  collect_list(body.generators, ids);
  collect_list(body.storage, ids);
  collect_list(body.hvdc, ids);
  collect_list(body.transformers_3w, ids);
  return ids;
}

void assign_missing_uids(BalancedNetwork& network) {
  UidAssigner assigner(network);
  assigner.fill(&BalancedNetworkTables::buses, buses_mut);
  assigner.fill(&BalancedNetworkTables::loads, loads_mut);
  assigner.fill(&BalancedNetworkTables::shunts, shunts_mut);
  assigner.fill(&BalancedNetworkTables::static_var_compensators, static_var_compensators_mut);
  assigner.fill(&BalancedNetworkTables::branches, branches_mut);
  assigner.fill(&BalancedNetworkTables::switches, switches_mut);
  assigner.fill(&BalancedNetworkTables::generators, generators_mut);
  assigner.fill(&BalancedNetworkTables::storage, storage_mut);
  assigner.fill(&BalancedNetworkTables::hvdc, hvdc_mut);
  assigner.fill(&BalancedNetworkTables::transformers_3w, transformers_3w_mut);
}

}  // namespace kelvane::tx
