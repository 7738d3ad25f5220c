// The pieces the DC network and the DC converters share: object names, required values, the DC
// converter unit and DC topological node references, containers and DC terminals. Internal to the
// writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tx/format/cgmes/read/cgmes_try.h"
#include "tx/format/cgmes/write/context.h"

namespace kelvane::tx::cgmes_write {

// The name of the first metadata record of the component when it states one, else its local id.
std::string dc_object_name(const DetailedConnectivity& detailed, const ComponentId& component);

// The value when stated, else "{component} has no value for required CGMES property {property}".
CaseResult<double> require_cgmes_value(const std::optional<double>& value, const ComponentId& owner,
                                       std::string_view property);

// The mRID of the DC converter unit a record names, or the failure for a missing or unknown one.
CaseResult<std::string> resolve_dc_converter_unit(const DetailedConnectivity& detailed,
                                                  const OptionalComponentId& unit, const ComponentId& referrer);
// The same for a DC topological node.
CaseResult<std::string> resolve_dc_topological_node(const DetailedConnectivity& detailed,
                                                    const OptionalComponentId& node,
                                                    const ComponentId& referrer);

// One DC terminal in EQ, TP and SSH. `slot` is the end number the caller gives (1 or 2, used in a
// message only); the converter form writes the polarity, which it requires.
CaseResult<void> write_cgmes_dc_terminal(CgmesWriteContext& context, std::string_view owner_mrid, unsigned slot,
                                         const DcTerminal& terminal, bool converter);

// "Equipment.EquipmentContainer" of DC equipment. A container this run does not write (any container
// but a DC converter unit or a DC line while the AC topology is projected onto the buses) is left
// out with a finding; a required one that is not stated fails.
CaseResult<void> write_dc_equipment_container(CgmesWriteContext& context, std::string_view class_name,
                                              const OptionalComponentId& container,
                                              const ComponentId& referrer, bool required);

// Whether a terminal states a value a CGMES DC terminal has no field for.
inline bool has_dc_terminal_quantities(const DcTerminal& terminal) {
  return terminal.active_power_mw.has_value() || terminal.current_a.has_value();
}

CaseResult<void> write_vs_converter(CgmesWriteContext& context, const VoltageSourceConverter& converter);
CaseResult<void> write_cs_converter(CgmesWriteContext& context, const LineCommutatedConverter& converter);

}  // namespace kelvane::tx::cgmes_write
