// Member and tag lookups of every stored record: a member or tag name to its index in its table.
//
// Each lookup exists in a text form and a byte form (`_bytes`, for names that need not be UTF-8)
// over one table. Names match exactly: byte for byte, case-sensitive, no trimming, no folding of
// hyphen and underscore, no aliases. A member lookup gives the field's index or "ignore" (an
// unknown name, whose value the reader skips); a tag lookup gives the variant's index or fails
// with "unknown variant `x`, expected {names}" (in the byte form, invalid UTF-8 in `x` shown as
// U+FFFD). Lookups are pure and allocate nothing except on the error path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/json/error.h"
#include "core/json/value.h"

namespace kelvane::facade {

// Outcome of a member lookup: a field index, or "ignore", which carries the table's size as index.
struct FieldMatch {
  std::uint8_t index = 0;
  bool ignored = false;
  friend bool operator==(const FieldMatch&, const FieldMatch&) = default;
};

// The generic lookups behind every named one.
FieldMatch match_field(std::span<const std::string_view> names, std::string_view name) noexcept;
core::json::Result<std::uint8_t> match_tag(std::span<const std::string_view> names, std::string_view name);
FieldMatch match_field_bytes(std::span<const std::string_view> names, std::span<const std::byte> name) noexcept;
core::json::Result<std::uint8_t> match_tag_bytes(std::span<const std::string_view> names,
                                                 std::span<const std::byte> name);

// Keys of held content given as unsigned integers: a member key below `count` is that field, any
// larger one "ignore"; a tag below `count` is that variant, any larger one fails with
// "invalid value: integer `i`, expected variant index 0 <= i < {count}".
FieldMatch field_from_index(std::uint64_t index, std::size_t count) noexcept;
core::json::Result<std::uint8_t> variant_from_index(std::uint64_t index, std::size_t count);
// Keys of any other kind: "invalid type: {found}, expected field identifier" (member keys) and
// "... expected variant identifier" (tags).
core::json::Error invalid_field_key(const core::json::Unexpected& found);
core::json::Error invalid_variant_key(const core::json::Unexpected& found);

// BalancedNetworkTables
FieldMatch match_balanced_network_field(std::string_view name) noexcept;
FieldMatch match_balanced_network_field_bytes(std::span<const std::byte> name) noexcept;
// Bus
FieldMatch match_bus_field(std::string_view name) noexcept;
FieldMatch match_bus_field_bytes(std::span<const std::byte> name) noexcept;
// Bus kind
core::json::Result<std::uint8_t> match_bus_kind_variant(std::string_view name);
core::json::Result<std::uint8_t> match_bus_kind_variant_bytes(std::span<const std::byte> name);
// Load
FieldMatch match_load_field(std::string_view name) noexcept;
FieldMatch match_load_field_bytes(std::span<const std::byte> name) noexcept;
// LoadVoltageModel (a load's voltage_model; tag member kind)
core::json::Result<std::uint8_t> match_load_voltage_model_tag(std::string_view name);
core::json::Result<std::uint8_t> match_load_voltage_model_tag_bytes(std::span<const std::byte> name);
// Shunt
FieldMatch match_shunt_field(std::string_view name) noexcept;
FieldMatch match_shunt_field_bytes(std::span<const std::byte> name) noexcept;
// SwitchedShuntControl
FieldMatch match_switched_shunt_control_field(std::string_view name) noexcept;
FieldMatch match_switched_shunt_control_field_bytes(std::span<const std::byte> name) noexcept;
// SwitchedShuntMode (SwitchedShuntControl mode)
core::json::Result<std::uint8_t> match_switched_shunt_mode_variant(std::string_view name);
core::json::Result<std::uint8_t> match_switched_shunt_mode_variant_bytes(std::span<const std::byte> name);
// StaticVarCompensator
FieldMatch match_static_var_compensator_field(std::string_view name) noexcept;
FieldMatch match_static_var_compensator_field_bytes(std::span<const std::byte> name) noexcept;
// SvcRegulationMode (StaticVarCompensator regulation_mode)
core::json::Result<std::uint8_t> match_svc_regulation_mode_variant(std::string_view name);
core::json::Result<std::uint8_t> match_svc_regulation_mode_variant_bytes(std::span<const std::byte> name);
// Branch
FieldMatch match_branch_field(std::string_view name) noexcept;
FieldMatch match_branch_field_bytes(std::span<const std::byte> name) noexcept;
// Switch
FieldMatch match_switch_field(std::string_view name) noexcept;
FieldMatch match_switch_field_bytes(std::span<const std::byte> name) noexcept;
// TransformerControl
FieldMatch match_transformer_control_field(std::string_view name) noexcept;
FieldMatch match_transformer_control_field_bytes(std::span<const std::byte> name) noexcept;
// TransformerControlMode (TransformerControl mode)
core::json::Result<std::uint8_t> match_transformer_control_mode_variant(std::string_view name);
core::json::Result<std::uint8_t> match_transformer_control_mode_variant_bytes(std::span<const std::byte> name);
// Winding
FieldMatch match_winding_field(std::string_view name) noexcept;
FieldMatch match_winding_field_bytes(std::span<const std::byte> name) noexcept;
// Transformer3W
FieldMatch match_transformer3w_field(std::string_view name) noexcept;
FieldMatch match_transformer3w_field_bytes(std::span<const std::byte> name) noexcept;
// Generator
FieldMatch match_generator_field(std::string_view name) noexcept;
FieldMatch match_generator_field_bytes(std::span<const std::byte> name) noexcept;
// EnergySource (Generator energy_source)
core::json::Result<std::uint8_t> match_energy_source_variant(std::string_view name);
core::json::Result<std::uint8_t> match_energy_source_variant_bytes(std::span<const std::byte> name);
// GenCost
FieldMatch match_gen_cost_field(std::string_view name) noexcept;
FieldMatch match_gen_cost_field_bytes(std::span<const std::byte> name) noexcept;
// ActivePowerControl
FieldMatch match_active_power_control_field(std::string_view name) noexcept;
FieldMatch match_active_power_control_field_bytes(std::span<const std::byte> name) noexcept;
// Storage
FieldMatch match_storage_field(std::string_view name) noexcept;
FieldMatch match_storage_field_bytes(std::span<const std::byte> name) noexcept;
// Hvdc
FieldMatch match_hvdc_field(std::string_view name) noexcept;
FieldMatch match_hvdc_field_bytes(std::span<const std::byte> name) noexcept;
// HvdcConvertersMode (Hvdc converters_mode)
core::json::Result<std::uint8_t> match_converters_mode_variant(std::string_view name);
core::json::Result<std::uint8_t> match_converters_mode_variant_bytes(std::span<const std::byte> name);
// HvdcConverter
FieldMatch match_hvdc_converter_field(std::string_view name) noexcept;
FieldMatch match_hvdc_converter_field_bytes(std::span<const std::byte> name) noexcept;
// HvdcConverterKind (HvdcConverter kind)
core::json::Result<std::uint8_t> match_hvdc_converter_kind_variant(std::string_view name);
core::json::Result<std::uint8_t> match_hvdc_converter_kind_variant_bytes(std::span<const std::byte> name);
// Area
FieldMatch match_area_field(std::string_view name) noexcept;
FieldMatch match_area_field_bytes(std::span<const std::byte> name) noexcept;
// SolverParams
FieldMatch match_solver_params_field(std::string_view name) noexcept;
FieldMatch match_solver_params_field_bytes(std::span<const std::byte> name) noexcept;
// CaseMetadata (the network's case_metadata)
FieldMatch match_case_metadata_field(std::string_view name) noexcept;
FieldMatch match_case_metadata_field_bytes(std::span<const std::byte> name) noexcept;
// BalancedNetworkTables source_format
core::json::Result<std::uint8_t> match_source_format_variant(std::string_view name);
core::json::Result<std::uint8_t> match_source_format_variant_bytes(std::span<const std::byte> name);
// TapChanger kind
core::json::Result<std::uint8_t> match_tap_changer_kind_variant(std::string_view name);
core::json::Result<std::uint8_t> match_tap_changer_kind_variant_bytes(std::span<const std::byte> name);
// ContingencySet
FieldMatch match_contingency_set_field(std::string_view name) noexcept;
FieldMatch match_contingency_set_field_bytes(std::span<const std::byte> name) noexcept;
// ContingencyAction (tag member kind)
core::json::Result<std::uint8_t> match_contingency_action_tag(std::string_view name);
core::json::Result<std::uint8_t> match_contingency_action_tag_bytes(std::span<const std::byte> name);
// Change op
core::json::Result<std::uint8_t> match_change_op_variant(std::string_view name);
core::json::Result<std::uint8_t> match_change_op_variant_bytes(std::span<const std::byte> name);
// Change unit
core::json::Result<std::uint8_t> match_change_unit_variant(std::string_view name);
core::json::Result<std::uint8_t> match_change_unit_variant_bytes(std::span<const std::byte> name);
// AutomaticSpec
FieldMatch match_automatic_spec_field(std::string_view name) noexcept;
FieldMatch match_automatic_spec_field_bytes(std::span<const std::byte> name) noexcept;
// AutomaticSpec order
core::json::Result<std::uint8_t> match_automatic_order_variant(std::string_view name);
core::json::Result<std::uint8_t> match_automatic_order_variant_bytes(std::span<const std::byte> name);
// AutomaticSpec target
core::json::Result<std::uint8_t> match_automatic_target_variant(std::string_view name);
core::json::Result<std::uint8_t> match_automatic_target_variant_bytes(std::span<const std::byte> name);
// MonitorStatement (tag member kind)
core::json::Result<std::uint8_t> match_monitor_statement_tag(std::string_view name);
core::json::Result<std::uint8_t> match_monitor_statement_tag_bytes(std::span<const std::byte> name);
// Location kind (the coordinate source)
core::json::Result<std::uint8_t> match_coordinate_source_tag(std::string_view name);
core::json::Result<std::uint8_t> match_coordinate_source_tag_bytes(std::span<const std::byte> name);
// CoordinateSpace (tag member space)
core::json::Result<std::uint8_t> match_coordinate_space_tag(std::string_view name);
core::json::Result<std::uint8_t> match_coordinate_space_tag_bytes(std::span<const std::byte> name);
// Termination (tag member kind)
core::json::Result<std::uint8_t> match_termination_variant(std::string_view name);
core::json::Result<std::uint8_t> match_termination_variant_bytes(std::span<const std::byte> name);
// Residuals
FieldMatch match_residuals_field(std::string_view name) noexcept;
FieldMatch match_residuals_field_bytes(std::span<const std::byte> name) noexcept;
// ComponentId
FieldMatch match_component_id_field(std::string_view name) noexcept;
FieldMatch match_component_id_field_bytes(std::span<const std::byte> name) noexcept;
// DistBus
FieldMatch match_dist_bus_field(std::string_view name) noexcept;
FieldMatch match_dist_bus_field_bytes(std::span<const std::byte> name) noexcept;
// DistLineCode
FieldMatch match_dist_line_code_field(std::string_view name) noexcept;
FieldMatch match_dist_line_code_field_bytes(std::span<const std::byte> name) noexcept;
// DistLine
FieldMatch match_dist_line_field(std::string_view name) noexcept;
FieldMatch match_dist_line_field_bytes(std::span<const std::byte> name) noexcept;
// DistSwitch
FieldMatch match_dist_switch_field(std::string_view name) noexcept;
FieldMatch match_dist_switch_field_bytes(std::span<const std::byte> name) noexcept;
// DistCapacitor
FieldMatch match_dist_capacitor_field(std::string_view name) noexcept;
FieldMatch match_dist_capacitor_field_bytes(std::span<const std::byte> name) noexcept;
// DistShunt
FieldMatch match_dist_shunt_field(std::string_view name) noexcept;
FieldMatch match_dist_shunt_field_bytes(std::span<const std::byte> name) noexcept;
// DistTransformer
FieldMatch match_dist_transformer_field(std::string_view name) noexcept;
FieldMatch match_dist_transformer_field_bytes(std::span<const std::byte> name) noexcept;
// DistWinding
FieldMatch match_dist_winding_field(std::string_view name) noexcept;
FieldMatch match_dist_winding_field_bytes(std::span<const std::byte> name) noexcept;
// DistWinding conn
core::json::Result<std::uint8_t> match_winding_connection_variant(std::string_view name);
core::json::Result<std::uint8_t> match_winding_connection_variant_bytes(std::span<const std::byte> name);
// VoltageSource
FieldMatch match_voltage_source_field(std::string_view name) noexcept;
FieldMatch match_voltage_source_field_bytes(std::span<const std::byte> name) noexcept;
// DistLoad
FieldMatch match_dist_load_field(std::string_view name) noexcept;
FieldMatch match_dist_load_field_bytes(std::span<const std::byte> name) noexcept;
// DistLoad, DistGenerator and DistCapacitor configuration
core::json::Result<std::uint8_t> match_dist_configuration_variant(std::string_view name);
core::json::Result<std::uint8_t> match_dist_configuration_variant_bytes(std::span<const std::byte> name);
// DistLoadVoltageModel (a multiconductor load's voltage_model; tag member model)
core::json::Result<std::uint8_t> match_dist_load_model_variant(std::string_view name);
core::json::Result<std::uint8_t> match_dist_load_model_variant_bytes(std::span<const std::byte> name);
// DistGenerator
FieldMatch match_dist_generator_field(std::string_view name) noexcept;
FieldMatch match_dist_generator_field_bytes(std::span<const std::byte> name) noexcept;
// DistIbr
FieldMatch match_dist_ibr_field(std::string_view name) noexcept;
FieldMatch match_dist_ibr_field_bytes(std::span<const std::byte> name) noexcept;
// DistIbr topology
core::json::Result<std::uint8_t> match_ibr_topology_variant(std::string_view name);
core::json::Result<std::uint8_t> match_ibr_topology_variant_bytes(std::span<const std::byte> name);
// DistIbr prime_mover
core::json::Result<std::uint8_t> match_ibr_type_variant(std::string_view name);
core::json::Result<std::uint8_t> match_ibr_type_variant_bytes(std::span<const std::byte> name);
// DistIbr voltage_aggregation
core::json::Result<std::uint8_t> match_voltage_aggregation_variant(std::string_view name);
core::json::Result<std::uint8_t> match_voltage_aggregation_variant_bytes(std::span<const std::byte> name);
// DistControlProfile
FieldMatch match_dist_control_profile_field(std::string_view name) noexcept;
FieldMatch match_dist_control_profile_field_bytes(std::span<const std::byte> name) noexcept;
// VoltVarControl
FieldMatch match_volt_var_control_field(std::string_view name) noexcept;
FieldMatch match_volt_var_control_field_bytes(std::span<const std::byte> name) noexcept;
// VoltWattControl
FieldMatch match_volt_watt_control_field(std::string_view name) noexcept;
FieldMatch match_volt_watt_control_field_bytes(std::span<const std::byte> name) noexcept;
// VoltVarControl and VoltWattControl voltage_reference
core::json::Result<std::uint8_t> match_voltage_reference_variant(std::string_view name);
core::json::Result<std::uint8_t> match_voltage_reference_variant_bytes(std::span<const std::byte> name);
// VoltVarControl q_unit
core::json::Result<std::uint8_t> match_q_unit_variant(std::string_view name);
core::json::Result<std::uint8_t> match_q_unit_variant_bytes(std::span<const std::byte> name);
// VoltVarControl q_ref
core::json::Result<std::uint8_t> match_q_ref_variant(std::string_view name);
core::json::Result<std::uint8_t> match_q_ref_variant_bytes(std::span<const std::byte> name);
// VoltWattControl p_unit
core::json::Result<std::uint8_t> match_p_unit_variant(std::string_view name);
core::json::Result<std::uint8_t> match_p_unit_variant_bytes(std::span<const std::byte> name);
// VoltWattControl p_ref
core::json::Result<std::uint8_t> match_p_ref_variant(std::string_view name);
core::json::Result<std::uint8_t> match_p_ref_variant_bytes(std::span<const std::byte> name);
// MulticonductorNetworkTables source_format
core::json::Result<std::uint8_t> match_dist_source_format_variant(std::string_view name);
core::json::Result<std::uint8_t> match_dist_source_format_variant_bytes(std::span<const std::byte> name);
// DetailedConnectivity
FieldMatch match_detailed_connectivity_field(std::string_view name) noexcept;
FieldMatch match_detailed_connectivity_field_bytes(std::span<const std::byte> name) noexcept;
// OmittedField field
core::json::Result<std::uint8_t> match_omitted_field_variant(std::string_view name);
core::json::Result<std::uint8_t> match_omitted_field_variant_bytes(std::span<const std::byte> name);
// ComponentMetadata
FieldMatch match_component_metadata_field(std::string_view name) noexcept;
FieldMatch match_component_metadata_field_bytes(std::span<const std::byte> name) noexcept;
// Subnetwork
FieldMatch match_subnetwork_field(std::string_view name) noexcept;
FieldMatch match_subnetwork_field_bytes(std::span<const std::byte> name) noexcept;
// Substation
FieldMatch match_substation_field(std::string_view name) noexcept;
FieldMatch match_substation_field_bytes(std::span<const std::byte> name) noexcept;
// VoltageLevel
FieldMatch match_voltage_level_field(std::string_view name) noexcept;
FieldMatch match_voltage_level_field_bytes(std::span<const std::byte> name) noexcept;
// VoltageLevel topology_kind
core::json::Result<std::uint8_t> match_voltage_level_topology_kind_variant(std::string_view name);
core::json::Result<std::uint8_t> match_voltage_level_topology_kind_variant_bytes(std::span<const std::byte> name);
// BusBreakerBus
FieldMatch match_bus_breaker_bus_field(std::string_view name) noexcept;
FieldMatch match_bus_breaker_bus_field_bytes(std::span<const std::byte> name) noexcept;
// CalculatedBus
FieldMatch match_calculated_bus_field(std::string_view name) noexcept;
FieldMatch match_calculated_bus_field_bytes(std::span<const std::byte> name) noexcept;
// ConnectivityNode
FieldMatch match_connectivity_node_field(std::string_view name) noexcept;
FieldMatch match_connectivity_node_field_bytes(std::span<const std::byte> name) noexcept;
// BusbarSection
FieldMatch match_busbar_section_field(std::string_view name) noexcept;
FieldMatch match_busbar_section_field_bytes(std::span<const std::byte> name) noexcept;
// Terminal
FieldMatch match_terminal_field(std::string_view name) noexcept;
FieldMatch match_terminal_field_bytes(std::span<const std::byte> name) noexcept;
// TopologySwitch
FieldMatch match_topology_switch_field(std::string_view name) noexcept;
FieldMatch match_topology_switch_field_bytes(std::span<const std::byte> name) noexcept;
// TopologySwitch kind
core::json::Result<std::uint8_t> match_topology_switch_kind_variant(std::string_view name);
core::json::Result<std::uint8_t> match_topology_switch_kind_variant_bytes(std::span<const std::byte> name);
// TopologyEndpoint (the value of endpoint1 and endpoint2; tag member kind, content member component)
core::json::Result<std::uint8_t> match_topology_endpoint_tag(std::string_view name);
core::json::Result<std::uint8_t> match_topology_endpoint_tag_bytes(std::span<const std::byte> name);
// InternalConnection
FieldMatch match_internal_connection_field(std::string_view name) noexcept;
FieldMatch match_internal_connection_field_bytes(std::span<const std::byte> name) noexcept;
// OperationalLimitGroup
FieldMatch match_operational_limit_group_field(std::string_view name) noexcept;
FieldMatch match_operational_limit_group_field_bytes(std::span<const std::byte> name) noexcept;
// LoadingLimits (the value of current_limits, active_power_limits and apparent_power_limits)
FieldMatch match_loading_limits_field(std::string_view name) noexcept;
FieldMatch match_loading_limits_field_bytes(std::span<const std::byte> name) noexcept;
// TemporaryLimit
FieldMatch match_temporary_limit_field(std::string_view name) noexcept;
FieldMatch match_temporary_limit_field_bytes(std::span<const std::byte> name) noexcept;
// TapChanger
FieldMatch match_tap_changer_field(std::string_view name) noexcept;
FieldMatch match_tap_changer_field_bytes(std::span<const std::byte> name) noexcept;
// TapChanger regulation_mode
core::json::Result<std::uint8_t> match_tap_regulation_mode_variant(std::string_view name);
core::json::Result<std::uint8_t> match_tap_regulation_mode_variant_bytes(std::span<const std::byte> name);
// TapChangerStep
FieldMatch match_tap_changer_step_field(std::string_view name) noexcept;
FieldMatch match_tap_changer_step_field_bytes(std::span<const std::byte> name) noexcept;
// BoundaryLine
FieldMatch match_boundary_line_field(std::string_view name) noexcept;
FieldMatch match_boundary_line_field_bytes(std::span<const std::byte> name) noexcept;
// BoundaryLineGeneration
FieldMatch match_boundary_line_generation_field(std::string_view name) noexcept;
FieldMatch match_boundary_line_generation_field_bytes(std::span<const std::byte> name) noexcept;
// TieLine
FieldMatch match_tie_line_field(std::string_view name) noexcept;
FieldMatch match_tie_line_field_bytes(std::span<const std::byte> name) noexcept;
// DcConverterUnit
FieldMatch match_dc_converter_unit_field(std::string_view name) noexcept;
FieldMatch match_dc_converter_unit_field_bytes(std::span<const std::byte> name) noexcept;
// DcConverterUnit operation_mode
core::json::Result<std::uint8_t> match_dc_converter_operation_mode_variant(std::string_view name);
core::json::Result<std::uint8_t> match_dc_converter_operation_mode_variant_bytes(std::span<const std::byte> name);
// DcTopologicalNode
FieldMatch match_dc_topological_node_field(std::string_view name) noexcept;
FieldMatch match_dc_topological_node_field_bytes(std::span<const std::byte> name) noexcept;
// DcNode
FieldMatch match_dc_node_field(std::string_view name) noexcept;
FieldMatch match_dc_node_field_bytes(std::span<const std::byte> name) noexcept;
// DcTerminal
FieldMatch match_dc_terminal_field(std::string_view name) noexcept;
FieldMatch match_dc_terminal_field_bytes(std::span<const std::byte> name) noexcept;
// DcTerminal polarity
core::json::Result<std::uint8_t> match_dc_polarity_variant(std::string_view name);
core::json::Result<std::uint8_t> match_dc_polarity_variant_bytes(std::span<const std::byte> name);
// DcGround
FieldMatch match_dc_ground_field(std::string_view name) noexcept;
FieldMatch match_dc_ground_field_bytes(std::span<const std::byte> name) noexcept;
// DcBusbar
FieldMatch match_dc_busbar_field(std::string_view name) noexcept;
FieldMatch match_dc_busbar_field_bytes(std::span<const std::byte> name) noexcept;
// DcLine
FieldMatch match_dc_line_field(std::string_view name) noexcept;
FieldMatch match_dc_line_field_bytes(std::span<const std::byte> name) noexcept;
// DcSeriesDevice
FieldMatch match_dc_series_device_field(std::string_view name) noexcept;
FieldMatch match_dc_series_device_field_bytes(std::span<const std::byte> name) noexcept;
// DcSwitch
FieldMatch match_dc_switch_field(std::string_view name) noexcept;
FieldMatch match_dc_switch_field_bytes(std::span<const std::byte> name) noexcept;
// DcSwitch kind
core::json::Result<std::uint8_t> match_dc_switch_kind_variant(std::string_view name);
core::json::Result<std::uint8_t> match_dc_switch_kind_variant_bytes(std::span<const std::byte> name);
// VoltageSourceConverter
FieldMatch match_voltage_source_converter_field(std::string_view name) noexcept;
FieldMatch match_voltage_source_converter_field_bytes(std::span<const std::byte> name) noexcept;
// VoltageSourceConverter control_mode and LineCommutatedConverter control_mode
core::json::Result<std::uint8_t> match_vsc_control_mode_variant(std::string_view name);
core::json::Result<std::uint8_t> match_vsc_control_mode_variant_bytes(std::span<const std::byte> name);
// DroopCurveSegment
FieldMatch match_droop_curve_segment_field(std::string_view name) noexcept;
FieldMatch match_droop_curve_segment_field_bytes(std::span<const std::byte> name) noexcept;
// LineCommutatedConverter
FieldMatch match_line_commutated_converter_field(std::string_view name) noexcept;
FieldMatch match_line_commutated_converter_field_bytes(std::span<const std::byte> name) noexcept;
// LineCommutatedConverter reactive_model
core::json::Result<std::uint8_t> match_converter_reactive_model_variant(std::string_view name);
core::json::Result<std::uint8_t> match_converter_reactive_model_variant_bytes(std::span<const std::byte> name);
// LineCommutatedConverter operating_mode
core::json::Result<std::uint8_t> match_converter_operating_mode_variant(std::string_view name);
core::json::Result<std::uint8_t> match_converter_operating_mode_variant_bytes(std::span<const std::byte> name);
// ReactiveLimits (tag member kind, content member limits)
core::json::Result<std::uint8_t> match_reactive_limits_variant(std::string_view name);
core::json::Result<std::uint8_t> match_reactive_limits_variant_bytes(std::span<const std::byte> name);
// MinMaxReactiveLimits
FieldMatch match_min_max_reactive_limits_field(std::string_view name) noexcept;
FieldMatch match_min_max_reactive_limits_field_bytes(std::span<const std::byte> name) noexcept;
// ReactiveCapabilityCurve
FieldMatch match_reactive_capability_curve_field(std::string_view name) noexcept;
FieldMatch match_reactive_capability_curve_field_bytes(std::span<const std::byte> name) noexcept;
// ReactiveCapabilityCurve curve_style
core::json::Result<std::uint8_t> match_curve_style_variant(std::string_view name);
core::json::Result<std::uint8_t> match_curve_style_variant_bytes(std::span<const std::byte> name);
// ReactiveCapabilityCurvePoint
FieldMatch match_reactive_capability_curve_point_field(std::string_view name) noexcept;
FieldMatch match_reactive_capability_curve_point_field_bytes(std::span<const std::byte> name) noexcept;

// ---- Struct variants of neighbouring records and tags read from held values ----

// LoadVoltageModel::Zip (9 members, the Zip table's order)
FieldMatch match_zip_load_model_field(std::string_view name) noexcept;
FieldMatch match_zip_load_model_field_bytes(std::span<const std::byte> name) noexcept;
// MonitorStatement::BranchesInSubsystem: subsystem, low_voltage_3w
FieldMatch match_branches_in_subsystem_field(std::string_view name) noexcept;
// ScucReactiveCapability::Bounded: reactive_power_at_zero_active_power_min, _max, slope_min, slope_max
FieldMatch match_bounded_reactive_capability_field(std::string_view name) noexcept;

// The variant a held tag names. Internally tagged unions (JoinName "anonymous", "named";
// ObjectiveTerm "network_generator_cost", "active_power_dispatch_cost"; ScucReactiveCapability
// "none", "linear", "bounded"; Termination "converged" ... "not_reported") take a string, or a non-negative integer as the position itself
// ("invalid value: integer `i`, expected variant index 0 <= i < n" when too large). The
// adjacently tagged `select` of ConstraintSelection ("all", "none", "only") takes a string or a
// one-member object whose value is null or {}, never a position (a bigger object: "invalid value:
// map, expected map with a single key"; another member value: "invalid type: ..., expected unit").
// An unknown string fails with "unknown variant"; any other value with "invalid type: ...,
// expected variant identifier".
core::json::Result<std::uint8_t> match_join_name_tag_buffered(core::json::Value tag);
core::json::Result<std::uint8_t> match_objective_term_tag_buffered(core::json::Value tag);
core::json::Result<std::uint8_t> match_scuc_reactive_capability_tag_buffered(core::json::Value tag);
core::json::Result<std::uint8_t> match_termination_tag_buffered(core::json::Value tag);
core::json::Result<std::uint8_t> match_constraint_selection_tag_buffered(core::json::Value tag);

}  // namespace kelvane::facade
