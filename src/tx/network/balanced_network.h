// `BalancedNetwork`: the in-memory balanced transmission network, a cheap handle on a shared body.
//
// Copying a handle shares the body; reading never copies. Whoever writes first gets a private
// copy of exactly what it writes: the write accessors make the body private (a shallow copy that
// shares every list again) and then the one list they hand out (copied element by element only
// while another holder shares it). A value one holder sees never changes because another writes.
//
//   BalancedNetwork network = new_balanced_network("case");
//   buses_mut(network).push_back(bus);          // fills the network's own bus list
//   BalancedNetwork copy = network;             // shares body and lists
//   loads_mut(copy).clear();                    // copies the body and the load list only
//   generator_at_mut(copy, 7).pg = 10.0;        // copies the generators around the seventh only
//
// Write accessors of lists whose values a node-breaker source may have left unstated first drop
// the omitted-field marks that could describe a value the writer may change.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "tx/network/detailed_connectivity.h"
#include "tx/network/omitted_fields.h"
#include "tx/network/records.h"

namespace kelvane::tx {

class BalancedNetwork {
 public:
  // A handle on a fresh body with the defaults of a new network and an empty name.
  BalancedNetwork();
  // A handle on this body (taken over).
  explicit BalancedNetwork(BalancedNetworkTables body);

  // Read access; never copies.
  const BalancedNetworkTables& tables() const noexcept { return *body_; }
  const BalancedNetworkTables& operator*() const noexcept { return *body_; }
  const BalancedNetworkTables* operator->() const noexcept { return body_.get(); }

  // The body for writing, made private first (a shallow copy when another handle shares it). Its
  // lists are still shared: write them through the list accessors below, or through their own
  // `edit()` when the omitted-field marks must stay (the typed updates do that after
  // `forget_omitted_field`).
  BalancedNetworkTables& body_mut();

  // Whether both handles share one body.
  bool shares_body_with(const BalancedNetwork& other) const noexcept { return body_ == other.body_; }

 private:
  std::shared_ptr<BalancedNetworkTables> body_;
};

// A network with the given name, `base_mva` 100, `base_frequency` 60, `source_format`
// "in-memory", no geographic metadata, detailed connectivity or solver settings, all case metadata
// absent and eleven empty lists. The empty lists and uid set are held in one block, which the write
// accessors fill in place while no copy of the network shares it.
BalancedNetwork new_balanced_network(std::string name);
// The same with the given base MVA.
BalancedNetwork new_balanced_network_with_base(std::string_view name, double base_mva);

// Write accessors. These four drop marks first: generators (active_power, reactive_power,
// voltage_setpoint, rated_apparent_power), loads (active_power, reactive_power), shunts
// (shunt_conductance_per_section), storage (active_power, reactive_power).
std::vector<Generator>& generators_mut(BalancedNetwork& network);
std::vector<Load>& loads_mut(BalancedNetwork& network);
std::vector<Shunt>& shunts_mut(BalancedNetwork& network);
std::vector<Storage>& storage_mut(BalancedNetwork& network);
// These touch no mark.
std::vector<Bus>& buses_mut(BalancedNetwork& network);
std::vector<StaticVarCompensator>& static_var_compensators_mut(BalancedNetwork& network);
std::vector<Branch>& branches_mut(BalancedNetwork& network);
std::vector<Switch>& switches_mut(BalancedNetwork& network);
std::vector<Hvdc>& hvdc_mut(BalancedNetwork& network);
std::vector<Transformer3W>& transformers_3w_mut(BalancedNetwork& network);
std::vector<Area>& areas_mut(BalancedNetwork& network);
// One element for writing (`index` below the list's size), with the marks of its list accessor
// dropped first; the list's other elements stay shared with the networks that shared them.
Generator& generator_at_mut(BalancedNetwork& network, std::size_t index);
Load& load_at_mut(BalancedNetwork& network, std::size_t index);
Bus& bus_at_mut(BalancedNetwork& network, std::size_t index);

// Drops every mark of this component type (byte for byte) whose kind is one of `kinds`. The body
// is always made private; the detailed connectivity is rewritten only when a mark really goes.
void forget_omitted_fields(BalancedNetwork& network, std::string_view component_type,
                           std::initializer_list<OmittedFieldKind> kinds);
// Drops the marks equal to (component type, local id, kind).
void forget_omitted_field(BalancedNetwork& network, const ComponentId& component, OmittedFieldKind kind);

// The `generated_uids` set of a body already made private, made private itself.
UidSet& generated_uids_mut(BalancedNetworkTables& body);

// The detailed-connectivity slot for writing, after the marks of the present container are cleared
// (the container is copied only when it has at least one mark). Readers that build detailed
// connectivity store their new container here.
std::optional<SharedValue<DetailedConnectivity>>& reset_detailed_connectivity(BalancedNetwork& network);
// The network's own container for writing (copied first while another network shares it), or null
// when the network has none. The omitted-field marks are left as they are.
DetailedConnectivity* detailed_connectivity_mut(BalancedNetwork& network);

// Whether two networks hold equal values: every member equal, element records by their member
// equality (floats numerically: a NaN never equals itself, -0.0 equals +0.0).
bool operator==(const BalancedNetwork& a, const BalancedNetwork& b);

// Type names of the element lists, as component identities use them.
inline constexpr std::string_view k_bus_type = "bus";
inline constexpr std::string_view k_load_type = "load";
inline constexpr std::string_view k_shunt_type = "shunt";
inline constexpr std::string_view k_static_var_compensator_type = "static_var_compensator";
inline constexpr std::string_view k_branch_type = "branch";
inline constexpr std::string_view k_switch_type = "switch";
inline constexpr std::string_view k_generator_type = "generator";
inline constexpr std::string_view k_storage_type = "storage";
inline constexpr std::string_view k_hvdc_type = "hvdc";
inline constexpr std::string_view k_transformer_3w_type = "transformer_3w";
inline constexpr std::string_view k_area_type = "area";

}  // namespace kelvane::tx
