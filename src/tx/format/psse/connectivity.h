// The part of a network's detailed connectivity the PSS/E reader builds and its writer reads.
//
// A view of the lists of the network's detailed connectivity that the PSS/E side works with:
// component metadata, substations, voltage levels, connectivity nodes, busbar sections, terminals
// and topology switches, with identities as plain texts (so the PSS/E code can order and compare
// them while it builds), and the record counts of every list.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tx/network/balanced_network.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

// A component identity held as two texts (ordered by type, then local id, byte-wise).
struct PsseComponent {
  std::string type;
  std::string local_id;
  friend auto operator<=>(const PsseComponent&, const PsseComponent&) = default;
  friend bool operator==(const PsseComponent&, const PsseComponent&) = default;
};

// "{type}/{local id}", as messages print an identity.
std::string psse_component_text(const PsseComponent& component);

using PsseProperties = std::map<std::string, std::string, std::less<>>;

struct PsseMetadataRecord {
  PsseComponent component;
  std::optional<std::string> name;
  std::optional<PsseComponent> equipment_container;
  std::vector<ComponentAlias> aliases;
  std::vector<ExternalIdentifier> external_identifiers;
  PsseProperties properties;
  bool fictitious = false;
};

struct PsseSubstationRecord {
  PsseComponent component;
  std::optional<std::string> country;
  std::optional<std::string> operator_name;
  std::vector<std::string> geographical_tags;
};

struct PsseVoltageLevelRecord {
  PsseComponent component;
  std::optional<PsseComponent> substation;
  double nominal_kv = 0;
  std::optional<double> low_voltage_limit_kv;
  std::optional<double> high_voltage_limit_kv;
  bool node_breaker = true;
  std::vector<std::uint64_t> buses;
};

struct PsseNodeRecord {
  PsseComponent component;
  PsseComponent voltage_level;
  std::optional<std::int32_t> node_number;
  std::optional<std::uint64_t> calculated_bus;
};

struct PsseBusbarRecord {
  PsseComponent component;
  PsseComponent voltage_level;
  PsseComponent node;
};

struct PsseTerminalRecord {
  std::optional<PsseComponent> component;
  PsseComponent equipment;
  std::uint8_t terminal = 1;
  PsseComponent voltage_level;
  std::optional<PsseComponent> bus;
  std::optional<PsseComponent> connectable_bus;
  std::optional<PsseComponent> node;
  bool connected = true;
  std::optional<double> active_power_mw;
  std::optional<double> reactive_power_mvar;
};

struct PsseEndpoint {
  bool is_node = true;  // "node"; otherwise "bus"
  PsseComponent component;
};

enum class PsseSwitchKind : std::uint8_t { breaker, disconnector, load_break_switch };

struct PsseSwitchRecord {
  PsseComponent component;
  PsseComponent voltage_level;
  PsseSwitchKind kind = PsseSwitchKind::breaker;
  PsseEndpoint endpoint1;
  PsseEndpoint endpoint2;
  bool open = false;
  bool retained = false;
};

struct PsseConnectivity {
  std::vector<PsseMetadataRecord> component_metadata;
  std::vector<PsseSubstationRecord> substations;
  std::vector<PsseVoltageLevelRecord> voltage_levels;
  std::vector<PsseNodeRecord> connectivity_nodes;
  std::vector<PsseBusbarRecord> busbar_sections;
  std::vector<PsseTerminalRecord> terminals;
  std::vector<PsseSwitchRecord> switches;
  // The number of records of every list, by position in `k_detailed_connectivity_members`.
  std::array<std::size_t, 28> counts{};
};

// The view of a container.
PsseConnectivity parse_psse_connectivity(const DetailedConnectivity& connectivity);

// A container holding these records; every other list is empty. Fails with the identity's own
// error when a component text cannot be an identity (empty, too long or holding a NUL).
core::Result<DetailedConnectivity> build_psse_connectivity(const PsseConnectivity& connectivity);
// Stores the container built from these records as the network's detailed connectivity, replacing
// any it held; on failure the network is left as it was.
core::Result<void> store_psse_connectivity(BalancedNetwork& network, const PsseConnectivity& connectivity);

// The properties value under `property` of the first metadata entry of this component, or
// nothing (also when the network has no detailed connectivity or the local id is absent).
std::optional<std::string> find_retained_extra(const BalancedNetwork& network, std::string_view component_type,
                                               const std::optional<std::string>& local_id,
                                               std::string_view property);

// The terminal of the first connectivity node whose calculated bus and node number equal the
// given ones: the first attached terminal whose equipment is a busbar section, else the first
// attached terminal; nothing when no node matches or the node has none.
std::optional<TerminalReference> find_psse_substation_node(const PsseConnectivity& connectivity, std::uint64_t bus,
                                                           std::int32_t node);

}  // namespace kelvane::tx
