#include "tx/network/detailed_connectivity.h"

namespace kelvane::tx {

std::array<std::size_t, 28> detailed_connectivity_sizes(const DetailedConnectivity& c) noexcept {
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

}  // namespace kelvane::tx
