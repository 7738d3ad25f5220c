// The part of a network's detailed connectivity the PSS/E reader builds and its writer reads.
//
// The network holds its detailed connectivity as the JSON value of its stored form (an object of
// 28 lists, or the positional array of them). This is a typed view of the lists the PSS/E side
// uses: component metadata, substations, voltage levels, connectivity nodes, busbar sections,
// terminals and topology switches, with the record counts of the other lists. Parsing is lenient:
// a record or member of the wrong JSON kind is skipped, so a damaged value never fails a write.
// Building writes the stored member order of every record, so the value round-trips through the
// network's stored text unchanged.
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

#include "core/json/value.h"
#include "tx/network/balanced_network.h"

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
  // The alias and external identifier lists as held (an array, or null when empty).
  core::json::ValueTree aliases;
  core::json::ValueTree external_identifiers;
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

// Positions of the 28 lists of the stored container, in stored order.
inline constexpr std::array<std::string_view, 28> k_connectivity_members = {
    "omitted_fields",      "component_metadata",        "subnetworks",
    "substations",         "voltage_levels",            "bus_breaker_buses",
    "calculated_buses",    "connectivity_nodes",        "busbar_sections",
    "junctions",           "terminals",                 "switches",
    "internal_connections", "operational_limit_groups", "tap_changers",
    "equipment_reactive_limits", "boundary_lines",      "tie_lines",
    "dc_converter_units",  "dc_topological_nodes",      "dc_nodes",
    "dc_grounds",          "dc_busbars",                "dc_lines",
    "dc_series_devices",   "dc_switches",               "voltage_source_converters",
    "line_commutated_converters"};

struct PsseConnectivity {
  std::vector<PsseMetadataRecord> component_metadata;
  std::vector<PsseSubstationRecord> substations;
  std::vector<PsseVoltageLevelRecord> voltage_levels;
  std::vector<PsseNodeRecord> connectivity_nodes;
  std::vector<PsseBusbarRecord> busbar_sections;
  std::vector<PsseTerminalRecord> terminals;
  std::vector<PsseSwitchRecord> switches;
  // The number of records of every list, by position in `k_connectivity_members` (the typed
  // lists above included, counting records that were skipped as malformed).
  std::array<std::size_t, 28> counts{};
};

// The typed view of a held detailed connectivity value (an object or the positional array).
PsseConnectivity parse_psse_connectivity(core::json::Value value);

// The stored value of a container holding these records; every other list is empty.
core::json::ValueTree build_psse_connectivity(const PsseConnectivity& connectivity);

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
