#include "tx/network/balanced_network.h"

#include "tx/network/detailed_connectivity.h"

#include <algorithm>
#include <utility>

namespace kelvane::tx {
namespace {

// The empty uid set and lists of a fresh body, in one block: a fresh network takes one allocation
// for them instead of one each. The body's write accessors fill them where they are while only the
// body's own holders hold the block; once a copy of the body shares it, a write copies the list
// first, as for any shared list.
struct FreshLists {
  UidSet generated_uids;
  std::vector<Bus> buses;
  std::vector<Load> loads;
  std::vector<Shunt> shunts;
  std::vector<StaticVarCompensator> static_var_compensators;
  std::vector<Branch> branches;
  std::vector<Switch> switches;
  std::vector<Generator> generators;
  std::vector<Storage> storage;
  std::vector<Hvdc> hvdc;
  std::vector<Transformer3W> transformers_3w;
  std::vector<Area> areas;
};

template <class T>
SharedList<T> fresh_list(const std::shared_ptr<FreshLists>& block, std::vector<T> FreshLists::*member) {
  return SharedList<T>::adopting(std::shared_ptr<std::vector<T>>(block, &(*block.*member)));
}

// A body whose eleven lists and uid set each hold their own value, shared with no other body.
BalancedNetworkTables fresh_body(std::string name, double base_mva) {
  BalancedNetworkTables body;
  body.name = std::move(name);
  body.base_mva = base_mva;
  body.base_frequency = 60.0;
  body.source_format = SourceFormat::in_memory;
  const auto block = std::make_shared<FreshLists>();
  body.generated_uids = SharedValue<UidSet>::adopting(std::shared_ptr<UidSet>(block, &block->generated_uids));
  body.buses = fresh_list(block, &FreshLists::buses);
  body.loads = fresh_list(block, &FreshLists::loads);
  body.shunts = fresh_list(block, &FreshLists::shunts);
  body.static_var_compensators = fresh_list(block, &FreshLists::static_var_compensators);
  body.branches = fresh_list(block, &FreshLists::branches);
  body.switches = fresh_list(block, &FreshLists::switches);
  body.generators = fresh_list(block, &FreshLists::generators);
  body.storage = fresh_list(block, &FreshLists::storage);
  body.hvdc = fresh_list(block, &FreshLists::hvdc);
  body.transformers_3w = fresh_list(block, &FreshLists::transformers_3w);
  body.areas = fresh_list(block, &FreshLists::areas);
  return body;
}

// Drops the marks the predicate selects. The body is made private; the list is scanned first and
// the container copied and filtered only when a mark really goes (the others keep their order).
template <class Predicate>
void forget_marks(BalancedNetwork& network, const Predicate& matches) {
  BalancedNetworkTables& body = network.body_mut();
  if (!body.detailed_connectivity) return;
  const std::vector<OmittedField>& marks = (*body.detailed_connectivity)->omitted_fields;
  if (std::none_of(marks.begin(), marks.end(), matches)) return;
  std::erase_if(body.detailed_connectivity->edit().omitted_fields, matches);
}

// Element by element, also where both share storage: a NaN equals nothing.
template <class T>
bool same_elements(const SharedList<T>& a, const SharedList<T>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// How many of the body's holders (its uid set and eleven lists) keep their value under the owner of
// `holder`'s, itself included. While they are all the holders that owner has, the lists and uid set
// of the body's fresh block are written where they are: the body has no copy that could see them.
template <class Holder>
long holders_in_body(const BalancedNetworkTables& body, const Holder& holder) {
  return holder.stored_with(body.generated_uids) + holder.stored_with(body.buses) + holder.stored_with(body.loads) +
         holder.stored_with(body.shunts) + holder.stored_with(body.static_var_compensators) +
         holder.stored_with(body.branches) + holder.stored_with(body.switches) + holder.stored_with(body.generators) +
         holder.stored_with(body.storage) + holder.stored_with(body.hvdc) + holder.stored_with(body.transformers_3w) +
         holder.stored_with(body.areas);
}

template <class T>
std::vector<T>& list_mut(BalancedNetwork& network, SharedList<T> BalancedNetworkTables::*member) {
  BalancedNetworkTables& body = network.body_mut();
  SharedList<T>& list = body.*member;
  return list.edit_among(holders_in_body(body, list));
}

template <class T>
T& element_mut(BalancedNetwork& network, SharedList<T> BalancedNetworkTables::*member, std::size_t index) {
  BalancedNetworkTables& body = network.body_mut();
  SharedList<T>& list = body.*member;
  return list.edit_at_among(index, holders_in_body(body, list));
}

void forget_generator_marks(BalancedNetwork& network) {
  forget_omitted_fields(network, k_generator_type,
                        {OmittedFieldKind::active_power, OmittedFieldKind::reactive_power,
                         OmittedFieldKind::voltage_setpoint, OmittedFieldKind::rated_apparent_power});
}

void forget_load_marks(BalancedNetwork& network) {
  forget_omitted_fields(network, k_load_type, {OmittedFieldKind::active_power, OmittedFieldKind::reactive_power});
}

}  // namespace

BalancedNetwork::BalancedNetwork() : body_(std::make_shared<BalancedNetworkTables>(fresh_body({}, 100.0))) {}

BalancedNetwork::BalancedNetwork(BalancedNetworkTables body)
    : body_(std::make_shared<BalancedNetworkTables>(std::move(body))) {}

BalancedNetworkTables& BalancedNetwork::body_mut() {
  // The copy is shallow: the lists, the uid set and the detailed connectivity are shared again.
  if (body_.use_count() > 1) body_ = std::make_shared<BalancedNetworkTables>(*body_);
  return *body_;
}

BalancedNetwork new_balanced_network(std::string name) {
  return BalancedNetwork(fresh_body(std::move(name), 100.0));
}

BalancedNetwork new_balanced_network_with_base(std::string_view name, double base_mva) {
  return BalancedNetwork(fresh_body(std::string{name}, base_mva));
}

std::vector<Generator>& generators_mut(BalancedNetwork& network) {
  forget_generator_marks(network);
  return list_mut(network, &BalancedNetworkTables::generators);
}

std::vector<Load>& loads_mut(BalancedNetwork& network) {
  forget_load_marks(network);
  return list_mut(network, &BalancedNetworkTables::loads);
}

Generator& generator_at_mut(BalancedNetwork& network, std::size_t index) {
  forget_generator_marks(network);
  return element_mut(network, &BalancedNetworkTables::generators, index);
}

Load& load_at_mut(BalancedNetwork& network, std::size_t index) {
  forget_load_marks(network);
  return element_mut(network, &BalancedNetworkTables::loads, index);
}

Bus& bus_at_mut(BalancedNetwork& network, std::size_t index) {
  return element_mut(network, &BalancedNetworkTables::buses, index);
}

std::vector<Shunt>& shunts_mut(BalancedNetwork& network) {
  forget_omitted_fields(network, k_shunt_type, {OmittedFieldKind::shunt_conductance_per_section});
  return list_mut(network, &BalancedNetworkTables::shunts);
}

std::vector<Storage>& storage_mut(BalancedNetwork& network) {
  forget_omitted_fields(network, k_storage_type, {OmittedFieldKind::active_power, OmittedFieldKind::reactive_power});
  return list_mut(network, &BalancedNetworkTables::storage);
}

std::vector<Bus>& buses_mut(BalancedNetwork& network) { return list_mut(network, &BalancedNetworkTables::buses); }

std::vector<StaticVarCompensator>& static_var_compensators_mut(BalancedNetwork& network) {
  return list_mut(network, &BalancedNetworkTables::static_var_compensators);
}

std::vector<Branch>& branches_mut(BalancedNetwork& network) {
  return list_mut(network, &BalancedNetworkTables::branches);
}

std::vector<Switch>& switches_mut(BalancedNetwork& network) {
  return list_mut(network, &BalancedNetworkTables::switches);
}

std::vector<Hvdc>& hvdc_mut(BalancedNetwork& network) { return list_mut(network, &BalancedNetworkTables::hvdc); }

std::vector<Transformer3W>& transformers_3w_mut(BalancedNetwork& network) {
  return list_mut(network, &BalancedNetworkTables::transformers_3w);
}

std::vector<Area>& areas_mut(BalancedNetwork& network) { return list_mut(network, &BalancedNetworkTables::areas); }

void forget_omitted_fields(BalancedNetwork& network, std::string_view component_type,
                           std::initializer_list<OmittedFieldKind> kinds) {
  forget_marks(network, [&](const OmittedField& mark) {
    return mark.component.component_type() == component_type &&
           std::find(kinds.begin(), kinds.end(), mark.field) != kinds.end();
  });
}

void forget_omitted_field(BalancedNetwork& network, const ComponentId& component, OmittedFieldKind kind) {
  forget_marks(network, [&](const OmittedField& mark) { return mark.field == kind && mark.component == component; });
}

UidSet& generated_uids_mut(BalancedNetworkTables& body) {
  return body.generated_uids.edit_among(holders_in_body(body, body.generated_uids));
}

std::optional<SharedValue<DetailedConnectivity>>& reset_detailed_connectivity(BalancedNetwork& network) {
  forget_marks(network, [](const OmittedField&) { return true; });
  return network.body_mut().detailed_connectivity;
}

DetailedConnectivity* detailed_connectivity_mut(BalancedNetwork& network) {
  BalancedNetworkTables& body = network.body_mut();
  if (!body.detailed_connectivity) return nullptr;
  return &body.detailed_connectivity->edit();
}

bool operator==(const BalancedNetwork& a, const BalancedNetwork& b) {
  const BalancedNetworkTables& x = a.tables();
  const BalancedNetworkTables& y = b.tables();
  return x.name == y.name && x.base_mva == y.base_mva && x.base_frequency == y.base_frequency && x.geo == y.geo &&
         x.case_metadata == y.case_metadata && x.detailed_connectivity == y.detailed_connectivity &&
         x.generated_uids.get() == y.generated_uids.get() && same_elements(x.buses, y.buses) &&
         same_elements(x.loads, y.loads) && same_elements(x.shunts, y.shunts) &&
         same_elements(x.static_var_compensators, y.static_var_compensators) &&
         same_elements(x.branches, y.branches) && same_elements(x.switches, y.switches) &&
         same_elements(x.generators, y.generators) && same_elements(x.storage, y.storage) &&
         same_elements(x.hvdc, y.hvdc) && same_elements(x.transformers_3w, y.transformers_3w) &&
         same_elements(x.areas, y.areas) && x.solver == y.solver && x.source_format == y.source_format;
}

}  // namespace kelvane::tx
