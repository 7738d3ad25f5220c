/*
 * Counts the records of the detailed connectivity and rewrites transformer identities in a copy of
 * it. The per-list counts feed the overall total. The rename first collects the uids of
 * two-winding and three-winding transformers from the bus-branch tables, then looks up the local
 * id of an identity in those sets and swaps its component type while keeping the local id. The
 * input is left unchanged: the caller gets a new value or none.
 */
#include "tx/network/detailed_connectivity.h"

#include "tx/network/identity_hash.h"

namespace kelvane::tx {

std::array<std::size_t, 28> detailed_connectivity_sizes(const DetailedConnectivity& c) noexcept {
  // The order must match k_detailed_connectivity_members, which shares these indices: terminals is
  // entry 10 in both. Too few entries would still compile and leave zeros at the end.
  return {c.omitted_fields.size(),
          c.component_metadata.size(),
          c.subnetworks.size(),
          c.substations.size(),
          c.voltage_levels.size(),
          c.bus_breaker_buses.size(),
          c.calculated_buses.size(),
          c.connectivity_nodes.size(),
          c.busbar_sections.size(),
          c.junctions.size(),
          c.terminals.size(),
          c.switches.size(),
          c.internal_connections.size(),
          c.operational_limit_groups.size(),
          c.tap_changers.size(),
          c.equipment_reactive_limits.size(),
          c.boundary_lines.size(),
          c.tie_lines.size(),
          c.dc_converter_units.size(),
          c.dc_topological_nodes.size(),
          c.dc_nodes.size(),
          c.dc_grounds.size(),
          c.dc_busbars.size(),
          c.dc_lines.size(),
          c.dc_series_devices.size(),
          c.dc_switches.size(),
          c.voltage_source_converters.size(),
          c.line_commutated_converters.size()};
}

std::size_t detailed_connectivity_record_total(const DetailedConnectivity& connectivity) noexcept {
  std::size_t total = 0;
  for (const std::size_t size : detailed_connectivity_sizes(connectivity)) total += size;
  return total;
}

std::optional<DetailedConnectivity> with_transformer_identities(const std::vector<Branch>& branches,
                                                                const std::vector<Transformer3W>& transformers_3w,
                                                                const DetailedConnectivity& detail,
                                                                std::string_view three_winding_type) {
  TextSet two_winding, three_winding;
  for (const Branch& branch : branches) {
    // A branch counts as a transformer when its tap or shift is nonzero: tap 1.0 with shift 0
    // does, tap 0 with shift 0 does not.
    if (branch.uid && (branch.tap != 0.0 || branch.shift != 0.0)) two_winding.insert(*branch.uid);
  }
  for (const Transformer3W& transformer : transformers_3w) {
    if (transformer.uid) three_winding.insert(*transformer.uid);
  }
  // The IIDM readers name a three-winding transformer's terminals and metadata "transformer_3w" too;
  // its tap changers keep that name, under which the writers look them up.
  const auto renamed = [&](const ComponentId& id, bool tap_changer = false) -> std::optional<ComponentId> {
    const bool branch_named = id.component_type() == "branch";
    const bool three_winding_named = !tap_changer && id.component_type() == "transformer_3w";
    if (!branch_named && !three_winding_named && id.component_type() != "transformer") return std::nullopt;
    const std::string_view local = id.local_id();
    // Three-winding uids win over two-winding ones. A "transformer" whose local id T1 is the uid
    // of a tapped branch becomes "branch"; an id in neither set stays as it is.
    const std::string_view type = three_winding.contains(local)                  ? three_winding_type
                                  : three_winding_named                          ? ""
                                  : !branch_named && two_winding.contains(local) ? "branch"
                                                                                 : "";
    if (type.empty() || type == id.component_type()) return std::nullopt;
    auto made = core::new_component_id(type, std::string(local));
    // A new identity that cannot be built leaves the old one in place.
    if (!made.ok()) return std::nullopt;
    return std::move(made).value();
  };
  bool any = false;
  // After the first match the short circuit skips further lookups. The lists are copied only once
  // a match is known.
  for (const Terminal& terminal : detail.terminals) any = any || renamed(terminal.equipment).has_value();
  for (const ComponentMetadata& metadata : detail.component_metadata) any = any || renamed(metadata.component).has_value();
  if (!any) return std::nullopt;
  DetailedConnectivity copy = detail;
  const auto rename = [&](ComponentId& id) {
    if (auto other = renamed(id)) id = std::move(*other);
  };
  for (Terminal& terminal : copy.terminals) rename(terminal.equipment);
  for (ComponentMetadata& metadata : copy.component_metadata) rename(metadata.component);
  for (OperationalLimitGroup& group : copy.operational_limit_groups) rename(group.equipment);
  for (TapChanger& changer : copy.tap_changers) {
    // The flag keeps a changer's "transformer_3w" name, while "branch" and "transformer" are still
    // looked up.
    if (auto other = renamed(changer.transformer, true)) changer.transformer = std::move(*other);
  }
  for (EquipmentReactiveLimits& limits : copy.equipment_reactive_limits) rename(limits.equipment);
  return copy;
}

}  // namespace kelvane::tx
