/*
 * Converts a network's detailed connectivity into plain records for the PSS/E side and back again,
 * and answers two lookups on that data. Going out, identities become pairs of type and local id
 * text through the view_of overloads, which cannot fail. Coming back, IdentityBuilder checks each
 * pair, and the first rejected one fails the whole build. Storing runs that build first and only
 * then replaces the network's connectivity. The lookups are linear scans that return an empty
 * optional when nothing matches.
 */
#include "tx/format/psse/connectivity.h"

#include <utility>

#include "core/error.h"

namespace kelvane::tx {
namespace {

// Copies the local id into a string of its own.
PsseComponent view_of(const ComponentId& id) { return PsseComponent{id.component_type(), std::string(id.local_id())}; }

// Absence stays absence: an empty reference becomes nullopt and not a component with blank text,
// so the builder can turn it back into an empty reference.
std::optional<PsseComponent> view_of(const OptionalComponentId& id) {
  if (!id) return std::nullopt;
  return view_of(*id);
}

std::optional<PsseComponent> view_of(const BoxedOptional<ComponentId>& id) {
  if (!id) return std::nullopt;
  return view_of(*id);
}

// The endpoint kind shrinks to one flag: true for a node, false for anything else, which the
// builder turns back into a bus.
PsseEndpoint view_of(const TopologyEndpoint& endpoint) {
  return PsseEndpoint{endpoint.kind == TopologyEndpointKind::node, view_of(endpoint.component)};
}

// Identities built by the PSS/E side are checked once, when they become records.
class IdentityBuilder {
 public:
  // Always returns an identity, so records can be built in one expression without a check per
  // field. On a rejected pair that identity is a placeholder, so the caller must look at failure()
  // before using anything built with it.
  ComponentId operator()(const PsseComponent& component) {
    auto id = core::new_component_id(component.type, component.local_id);
    if (!id.ok()) {
      // Only the first error is kept; later ones are dropped.
      if (!failure_) failure_ = std::move(id).error();
      return placeholder();
    }
    return std::move(id).value();
  }
  // A missing component is valid here and records no failure; a present but rejected one yields
  // the placeholder, not nullopt.
  OptionalComponentId operator()(const std::optional<PsseComponent>& component) {
    if (!component) return std::nullopt;
    return (*this)(*component);
  }
  TopologyEndpoint operator()(const PsseEndpoint& endpoint) {
    return TopologyEndpoint{endpoint.is_node ? TopologyEndpointKind::node : TopologyEndpointKind::bus,
                            (*this)(endpoint.component)};
  }
  // Returned by mutable reference so that the build can move the error out.
  std::optional<core::Error>& failure() { return failure_; }

 private:
  static const ComponentId& placeholder() {
    // Never destroyed: a read may still be running while the process exits.
    static const ComponentId& id = *new ComponentId(core::new_component_id("unset", "unset").value());
    return id;
  }
  std::optional<core::Error> failure_;
};

}  // namespace

// Joins type and local id with a slash: type "load" and local id "12" give "load/12", and the
// reserve covers its 4 + 2 + 1 characters.
std::string psse_component_text(const PsseComponent& component) {
  std::string text;
  text.reserve(component.type.size() + component.local_id.size() + 1);
  text += component.type;
  text += '/';
  text += component.local_id;
  return text;
}

// Each list keeps the order and length of its source. The records are filled by position, so
// reordering the fields of a record type means reordering the values here and in
// build_psse_connectivity.
PsseConnectivity parse_psse_connectivity(const DetailedConnectivity& connectivity) {
  PsseConnectivity out;
  // Counts are taken from the source as it stands now. The build back does not read them.
  out.counts = detailed_connectivity_sizes(connectivity);
  out.component_metadata.reserve(connectivity.component_metadata.size());
  for (const ComponentMetadata& record : connectivity.component_metadata) {
    out.component_metadata.push_back(PsseMetadataRecord{view_of(record.component), record.name.owned(),
                                                        view_of(record.equipment_container), record.aliases,
                                                        record.external_identifiers, record.properties,
                                                        record.fictitious});
  }
  out.substations.reserve(connectivity.substations.size());
  for (const Substation& record : connectivity.substations) {
    out.substations.push_back(PsseSubstationRecord{view_of(record.component), record.country, record.operator_name,
                                                   record.geographical_tags});
  }
  out.voltage_levels.reserve(connectivity.voltage_levels.size());
  for (const VoltageLevel& record : connectivity.voltage_levels) {
    // The topology kind is reduced to whether it is node_breaker; any other kind comes back from
    // the build as bus_breaker.
    out.voltage_levels.push_back(PsseVoltageLevelRecord{
        view_of(record.component), view_of(record.substation), record.nominal_kv, record.low_voltage_limit_kv,
        record.high_voltage_limit_kv, record.topology_kind == TopologyKind::node_breaker, record.buses});
  }
  out.connectivity_nodes.reserve(connectivity.connectivity_nodes.size());
  for (const ConnectivityNode& record : connectivity.connectivity_nodes) {
    out.connectivity_nodes.push_back(PsseNodeRecord{view_of(record.component), view_of(record.voltage_level),
                                                    record.node_number, record.calculated_bus});
  }
  out.busbar_sections.reserve(connectivity.busbar_sections.size());
  for (const BusbarSection& record : connectivity.busbar_sections) {
    out.busbar_sections.push_back(
        PsseBusbarRecord{view_of(record.component), view_of(record.voltage_level), view_of(record.node)});
  }
  out.terminals.reserve(connectivity.terminals.size());
  for (const Terminal& record : connectivity.terminals) {
    out.terminals.push_back(PsseTerminalRecord{view_of(record.component), view_of(record.equipment),
                                               record.terminal, view_of(record.voltage_level),
                                               view_of(record.bus), view_of(record.connectable_bus),
                                               view_of(record.node), record.connected, record.active_power_mw,
                                               record.reactive_power_mvar});
  }
  out.switches.reserve(connectivity.switches.size());
  for (const TopologySwitch& record : connectivity.switches) {
    // The cast carries the bare number across, and the build casts it back the same way, so both
    // switch kind enums must give the same value to the same kind.
    out.switches.push_back(PsseSwitchRecord{view_of(record.component), view_of(record.voltage_level),
                                            static_cast<PsseSwitchKind>(record.kind), view_of(record.endpoint1),
                                            view_of(record.endpoint2), record.open, record.retained});
  }
  return out;
}

core::Result<DetailedConnectivity> build_psse_connectivity(const PsseConnectivity& connectivity) {
  // One builder serves every loop below, so its failure covers the whole build. Braced
  // initialisers run left to right, which makes the reported error the first bad identity in
  // record order: with a bad substation and a bad switch, the substation's is returned.
  IdentityBuilder id;
  DetailedConnectivity out;
  out.component_metadata.reserve(connectivity.component_metadata.size());
  for (const PsseMetadataRecord& record : connectivity.component_metadata) {
    ComponentMetadata& metadata = out.component_metadata.emplace_back(
        ComponentMetadata{id(record.component), record.name, std::nullopt, record.aliases,
                          record.external_identifiers, record.properties, record.fictitious});
    // The container starts out empty and is filled only when the record names one. The reference
    // stays valid because nothing is appended to the list before the next pass.
    if (OptionalComponentId container = id(record.equipment_container); container.has_value()) {
      metadata.equipment_container = std::move(*container);
    }
  }
  out.substations.reserve(connectivity.substations.size());
  for (const PsseSubstationRecord& record : connectivity.substations) {
    out.substations.push_back(
        Substation{id(record.component), record.country, record.operator_name, record.geographical_tags});
  }
  out.voltage_levels.reserve(connectivity.voltage_levels.size());
  for (const PsseVoltageLevelRecord& record : connectivity.voltage_levels) {
    out.voltage_levels.push_back(VoltageLevel{
        id(record.component), id(record.substation), record.nominal_kv, record.low_voltage_limit_kv,
        record.high_voltage_limit_kv, record.node_breaker ? TopologyKind::node_breaker : TopologyKind::bus_breaker,
        record.buses});
  }
  out.connectivity_nodes.reserve(connectivity.connectivity_nodes.size());
  for (const PsseNodeRecord& record : connectivity.connectivity_nodes) {
    out.connectivity_nodes.push_back(
        ConnectivityNode{id(record.component), id(record.voltage_level), record.node_number, record.calculated_bus});
  }
  out.busbar_sections.reserve(connectivity.busbar_sections.size());
  for (const PsseBusbarRecord& record : connectivity.busbar_sections) {
    out.busbar_sections.push_back(BusbarSection{id(record.component), id(record.voltage_level), id(record.node)});
  }
  out.terminals.reserve(connectivity.terminals.size());
  for (const PsseTerminalRecord& record : connectivity.terminals) {
    // Converted ahead of the other identities, so a bad terminal identity is reported before a bad
    // equipment one.
    OptionalComponentId component = id(record.component);
    // The two terminal types order their fields differently: here `connected` follows the terminal
    // number, while in the PSS/E record it comes after the node.
    Terminal& terminal = out.terminals.emplace_back(
        Terminal{std::nullopt, id(record.equipment), record.terminal, record.connected, id(record.voltage_level),
                 id(record.bus), id(record.connectable_bus), id(record.node), record.active_power_mw,
                 record.reactive_power_mvar});
    if (component.has_value()) terminal.component = std::move(*component);
  }
  out.switches.reserve(connectivity.switches.size());
  for (const PsseSwitchRecord& record : connectivity.switches) {
    out.switches.push_back(TopologySwitch{id(record.component), id(record.voltage_level),
                                          static_cast<TopologySwitchKind>(record.kind), id(record.endpoint1),
                                          id(record.endpoint2), record.open, record.retained});
  }
  // Must come after all the loops and before the result is handed out, since a failed build holds
  // placeholder identities. The partial result is discarded.
  if (id.failure()) return std::move(*id.failure());
  return out;
}

core::Result<void> store_psse_connectivity(BalancedNetwork& network, const PsseConnectivity& connectivity) {
  // A failed build returns from here, leaving the network's present connectivity untouched.
  KEL_ASSIGN_OR_RETURN(DetailedConnectivity built, build_psse_connectivity(connectivity));
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(built));
  return {};
}

// Looks up a property retained in the component metadata. Returns nullopt without a local id,
// connectivity, matching component or such a property.
std::optional<std::string> find_retained_extra(const BalancedNetwork& network, std::string_view component_type,
                                               const std::optional<std::string>& local_id,
                                               std::string_view property) {
  if (!local_id || !network->detailed_connectivity) return std::nullopt;
  for (const ComponentMetadata& record : (*network->detailed_connectivity)->component_metadata) {
    if (record.component.component_type() != component_type || record.component.local_id() != *local_id) continue;
    const auto found = record.properties.find(property);
    // The first record with this type and local id decides; a later duplicate is not searched even
    // if it holds the property.
    if (found == record.properties.end()) return std::nullopt;
    return found->second;
  }
  return std::nullopt;
}

// Works in two steps: finds the connectivity node for the bus and node number, then picks one
// terminal attached to it to stand for the node.
std::optional<TerminalReference> find_psse_substation_node(const PsseConnectivity& connectivity, std::uint64_t bus,
                                                           std::int32_t node) {
  const PsseNodeRecord* match = nullptr;
  for (const PsseNodeRecord& candidate : connectivity.connectivity_nodes) {
    // Both values must match, because the number alone may not single out a node: node 3 of bus
    // 101 is not node 3 of bus 205.
    if (candidate.calculated_bus == bus && candidate.node_number == node) {
      match = &candidate;
      break;
    }
  }
  if (match == nullptr) return std::nullopt;
  const PsseTerminalRecord* chosen = nullptr;
  for (const PsseTerminalRecord& terminal : connectivity.terminals) {
    if (!terminal.node || *terminal.node != match->component) continue;
    // A busbar section wins wherever it stands in the list, and otherwise the first attached
    // terminal is used. With a load, a busbar section and a generator on the node, the load is
    // held first, then the busbar section replaces it and ends the search.
    if (terminal.equipment.type == "busbar_section") {
      chosen = &terminal;
      break;
    }
    if (chosen == nullptr) chosen = &terminal;
  }
  if (chosen == nullptr) return std::nullopt;
  auto equipment = core::new_component_id(chosen->equipment.type, chosen->equipment.local_id);
  // An equipment identity that is rejected gives the same empty result as no match, so the caller
  // cannot tell the two apart.
  if (!equipment.ok()) return std::nullopt;
  return TerminalReference{std::move(equipment).value(), chosen->terminal};
}

}  // namespace kelvane::tx
