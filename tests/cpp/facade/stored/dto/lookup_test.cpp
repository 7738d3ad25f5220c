// Every member and tag lookup of the stored records, walked against its name table.
#include "facade/stored/dto/lookup.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"

namespace kelvane::facade {
namespace {

using MemberText = FieldMatch (*)(std::string_view) noexcept;
using MemberBytes = FieldMatch (*)(std::span<const std::byte>) noexcept;
using TagText = core::json::Result<std::uint8_t> (*)(std::string_view);
using TagBytes = core::json::Result<std::uint8_t> (*)(std::span<const std::byte>);

// One row describes one lookup through two pairs of function pointers, of which it sets exactly
// one: the member pair, whose lookups answer with a FieldMatch, or the tag pair, whose lookups
// answer with a Result. The unused pair is nullptr. The rows are filled by position, so changing
// the order of these fields means changing each row of the table too.
struct LookupCase {
  // Only printed in failure messages, where it tells which row failed. The tests never look a
  // function up by it.
  const char* lookup;
  // Doubles as the switch between the two kinds of row: the loops test this pointer alone, and
  // non-null means a member lookup.
  MemberText member_text;
  // Called without a check of its own once member_text is set, so a member row has to fill both
  // pointers.
  MemberBytes member_bytes;
  // Called without a null check whenever member_text is null, so a row with neither pair filled
  // would crash the walk instead of failing an expectation.
  TagText tag_text;
  // Must give the same index as tag_text for a known name and the same message for an unknown one.
  // The tests compare both forms against one expected value.
  TagBytes tag_bytes;
  // The position of a name is the index its lookup must return, so the order here is part of what
  // is tested. The size is used as well: it is the index expected for an ignored member, and it
  // selects the wording of the expected list. The views point at string literals, which live for
  // the whole run.
  std::vector<std::string_view> names;  // in index order
};

// Views the characters as bytes without copying, so the span is valid only as long as the storage
// behind text. The callers pass named strings or table literals that outlive the call. The length
// travels with the span, so an empty name becomes a span of size zero and no terminator is needed.
std::span<const std::byte> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(const std::vector<std::string_view>& names) {
  // The view is copied into a std::string first because a string literal and a string_view cannot
  // be joined with +.
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  // The three shapes depend on the number of names alone. A single name stands by itself, without
  // "one of".
  if (names.size() == 1) return quoted(names[0]);
  // Two names are joined by "or" and take no comma: ratio and phase become "`ratio` or `phase`".
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  // Reached with three names or more, as no table in this document is empty. The names "vsc" and
  // "lcc" would have returned above, while "increase", "decrease" and "set" become "one of
  // `increase`, `decrease`, `set`".
  std::string out = "one of ";
  // The separator goes in front of each name except the one at index 0, so the list has no
  // trailing comma to remove.
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + quoted(names[i]);
  return out;
}

// The table that drives the two walking tests. It is built on the first call and handed out by
// const reference, so the tests share one copy and none of them can change it for another.
const std::vector<LookupCase>& all_lookups() {
  // The compiler checks the signatures here: a function name converts to its pointer type only if
  // the parameters and the result match. For member lookups noexcept is part of that type too, so
  // a member lookup without it does not compile as a row. A nullptr fills the slots of the pair
  // that does not apply.
  static const std::vector<LookupCase> cases = {
    {"match_balanced_network_field", match_balanced_network_field, match_balanced_network_field_bytes, nullptr, nullptr, {"name", "base_mva", "base_frequency", "geo", "case_metadata", "detailed_connectivity", "generated_uids", "buses", "loads", "shunts", "static_var_compensators", "branches", "switches", "generators", "storage", "hvdc", "transformers_3w", "areas", "solver", "source_format"}},
    {"match_bus_field", match_bus_field, match_bus_field_bytes, nullptr, nullptr, {"id", "kind", "vm", "va", "base_kv", "vmax", "vmin", "evhi", "evlo", "area", "zone", "name", "uid", "location", "extras"}},
    {"match_bus_kind_variant", nullptr, nullptr, match_bus_kind_variant, match_bus_kind_variant_bytes, {"PQ", "PV", "REF", "ISOLATED"}},
    {"match_load_field", match_load_field, match_load_field_bytes, nullptr, nullptr, {"bus", "p", "q", "voltage_model", "in_service", "uid", "extras"}},
    {"match_load_voltage_model_tag", nullptr, nullptr, match_load_voltage_model_tag, match_load_voltage_model_tag_bytes, {"constant_power", "zip", "exponential"}},
    {"match_shunt_field", match_shunt_field, match_shunt_field_bytes, nullptr, nullptr, {"bus", "g", "b", "in_service", "section_count", "control", "uid", "extras"}},
    {"match_switched_shunt_control_field", match_switched_shunt_control_field, match_switched_shunt_control_field_bytes, nullptr, nullptr, {"mode", "vhigh", "vlow", "control_bus", "regulating_terminal", "rmpct", "blocks"}},
    {"match_switched_shunt_mode_variant", nullptr, nullptr, match_switched_shunt_mode_variant, match_switched_shunt_mode_variant_bytes, {"locked", "continuous", "discrete"}},
    {"match_static_var_compensator_field", match_static_var_compensator_field, match_static_var_compensator_field_bytes, nullptr, nullptr, {"bus", "b_min_siemens", "b_max_siemens", "voltage_setpoint_kv", "reactive_power_setpoint_mvar", "regulation_mode", "regulating", "regulating_terminal", "p", "q", "in_service", "uid", "extras"}},
    {"match_svc_regulation_mode_variant", nullptr, nullptr, match_svc_regulation_mode_variant, match_svc_regulation_mode_variant_bytes, {"voltage", "reactive_power"}},
    {"match_branch_field", match_branch_field, match_branch_field_bytes, nullptr, nullptr, {"name", "from", "to", "r", "x", "b", "charging", "rate_a", "rate_b", "rate_c", "rating_sets", "current_ratings", "tap", "shift", "in_service", "angmin", "angmax", "control", "solution", "uid", "route", "extras"}},
    {"match_switch_field", match_switch_field, match_switch_field_bytes, nullptr, nullptr, {"from", "to", "closed", "thermal_rating", "current_rating", "pf", "qf", "pt", "qt", "uid", "extras"}},
    {"match_transformer_control_field", match_transformer_control_field, match_transformer_control_field_bytes, nullptr, nullptr, {"mode", "enabled", "controlled_bus", "controlled_bus_on_winding_side", "regulating_terminal", "tap_min", "tap_max", "band_min", "band_max", "ntp", "mva_base", "winding_connection_angle"}},
    {"match_transformer_control_mode_variant", nullptr, nullptr, match_transformer_control_mode_variant, match_transformer_control_mode_variant_bytes, {"fixed", "voltage", "reactive_flow", "active_flow", "dc_line_quantity", "asymmetric_active_flow"}},
    {"match_winding_field", match_winding_field, match_winding_field_bytes, nullptr, nullptr, {"bus", "tap", "shift", "nominal_kv", "rate_a", "rate_b", "rate_c", "control"}},
    {"match_transformer3w_field", match_transformer3w_field, match_transformer3w_field_bytes, nullptr, nullptr, {"windings", "z", "star_vm", "star_va", "mag_g", "mag_b", "in_service", "name", "uid", "extras"}},
    {"match_generator_field", match_generator_field, match_generator_field_bytes, nullptr, nullptr, {"bus", "energy_source", "pg", "qg", "pmax", "pmin", "qmax", "qmin", "vg", "mbase", "in_service", "cost", "caps", "voltage_regulation_on", "regulating_terminal", "regulated_bus", "active_power_control", "uid", "controllable"}},
    {"match_energy_source_variant", nullptr, nullptr, match_energy_source_variant, match_energy_source_variant_bytes, {"hydro", "nuclear", "wind", "thermal", "solar", "other"}},
    {"match_gen_cost_field", match_gen_cost_field, match_gen_cost_field_bytes, nullptr, nullptr, {"model", "startup", "shutdown", "ncost", "coeffs"}},
    {"match_active_power_control_field", match_active_power_control_field, match_active_power_control_field_bytes, nullptr, nullptr, {"participate", "droop_percent", "participation_factor", "minimum_target_active_power_mw", "maximum_target_active_power_mw"}},
    {"match_storage_field", match_storage_field, match_storage_field_bytes, nullptr, nullptr, {"bus", "ps", "qs", "energy", "energy_rating", "charge_rating", "discharge_rating", "charge_efficiency", "discharge_efficiency", "thermal_rating", "current_rating", "qmin", "qmax", "r", "x", "p_loss", "q_loss", "in_service", "active_power_control", "uid", "extras"}},
    {"match_hvdc_field", match_hvdc_field, match_hvdc_field_bytes, nullptr, nullptr, {"from", "to", "in_service", "pf", "pt", "qf", "qt", "vf", "vt", "pmin", "pmax", "qminf", "qmaxf", "qmint", "qmaxt", "loss0", "loss1", "resistance_ohm", "nominal_voltage_kv", "converters_mode", "converter1", "converter2", "cost", "uid", "extras"}},
    {"match_converters_mode_variant", nullptr, nullptr, match_converters_mode_variant, match_converters_mode_variant_bytes, {"side1_rectifier_side2_inverter", "side1_inverter_side2_rectifier"}},
    {"match_hvdc_converter_field", match_hvdc_converter_field, match_hvdc_converter_field_bytes, nullptr, nullptr, {"component", "kind", "loss_factor_percent", "voltage_regulator_on", "voltage_setpoint_kv", "reactive_power_setpoint_mvar", "power_factor", "regulating_terminal"}},
    {"match_hvdc_converter_kind_variant", nullptr, nullptr, match_hvdc_converter_kind_variant, match_hvdc_converter_kind_variant_bytes, {"vsc", "lcc"}},
    {"match_area_field", match_area_field, match_area_field_bytes, nullptr, nullptr, {"number", "slack_bus", "net_interchange", "tolerance", "name", "uid", "area_type"}},
    {"match_solver_params_field", match_solver_params_field, match_solver_params_field_bytes, nullptr, nullptr, {"newton_tolerance", "max_iterations", "zero_impedance_threshold", "adjust_taps", "adjust_area_interchange", "adjust_phase_shift", "adjust_dc_taps", "adjust_switched_shunt"}},
    {"match_case_metadata_field", match_case_metadata_field, match_case_metadata_field_bytes, nullptr, nullptr, {"case_date", "forecast_distance", "source_model_format", "minimum_validation_level"}},
    {"match_source_format_variant", nullptr, nullptr, match_source_format_variant, match_source_format_variant_bytes, {"matpower", "powermodels-json", "egret-json", "psse", "psse-rawx", "powerworld", "pandapower-json", "pslf", "powerworld-pwb", "in-memory", "normalized", "gridfm", "pypsa-csv", "goc3-json", "brask-json", "opfdata-json", "xiidm", "jiidm", "cgmes", "ucte", "ieee-cdf"}},
    {"match_tap_changer_kind_variant", nullptr, nullptr, match_tap_changer_kind_variant, match_tap_changer_kind_variant_bytes, {"ratio", "phase"}},
    {"match_contingency_set_field", match_contingency_set_field, match_contingency_set_field_bytes, nullptr, nullptr, {"header", "cases", "automatic", "skips", "retained"}},
    {"match_contingency_action_tag", nullptr, nullptr, match_contingency_action_tag, match_contingency_action_tag_bytes, {"open_branch", "open_three_winding", "remove_machine", "add_machine", "remove_shunt", "remove_switched_shunt", "remove_load", "disconnect_bus", "change_load", "change_generation", "unrecognized"}},
    {"match_change_op_variant", nullptr, nullptr, match_change_op_variant, match_change_op_variant_bytes, {"increase", "decrease", "set"}},
    {"match_change_unit_variant", nullptr, nullptr, match_change_unit_variant, match_change_unit_variant_bytes, {"mw", "percent"}},
    {"match_automatic_spec_field", match_automatic_spec_field, match_automatic_spec_field_bytes, nullptr, nullptr, {"order", "target", "subsystem", "low_voltage_3w"}},
    {"match_automatic_order_variant", nullptr, nullptr, match_automatic_order_variant, match_automatic_order_variant_bytes, {"single", "double"}},
    {"match_automatic_target_variant", nullptr, nullptr, match_automatic_target_variant, match_automatic_target_variant_bytes, {"branch", "unit", "tie"}},
    {"match_monitor_statement_tag", nullptr, nullptr, match_monitor_statement_tag, match_monitor_statement_tag_bytes, {"branches_in_subsystem", "ties_from_subsystem", "branches", "interface", "voltage_range", "voltage_deviation"}},
    {"match_coordinate_source_tag", nullptr, nullptr, match_coordinate_source_tag, match_coordinate_source_tag_bytes, {"source", "synthetic", "manual", "derived"}},
    {"match_coordinate_space_tag", nullptr, nullptr, match_coordinate_space_tag, match_coordinate_space_tag_bytes, {"geographic", "projected", "diagram", "unknown"}},
    {"match_termination_variant", nullptr, nullptr, match_termination_variant, match_termination_variant_bytes, {"converged", "iteration_limit", "infeasible", "unbounded", "failed", "not_reported"}},
    {"match_residuals_field", match_residuals_field, match_residuals_field_bytes, nullptr, nullptr, {"max_active_power_mismatch", "max_reactive_power_mismatch"}},
    {"match_component_id_field", match_component_id_field, match_component_id_field_bytes, nullptr, nullptr, {"component_type", "local_id"}},
    {"match_dist_bus_field", match_dist_bus_field, match_dist_bus_field_bytes, nullptr, nullptr, {"id", "terminals", "grounded", "v_min", "v_max", "v_min_phase", "v_max_phase", "vpn_min", "vpn_max", "vpp_min", "vpp_max", "vpos_min", "vpos_max", "vneg_max", "vzero_max", "vn_max", "location", "extras"}},
    {"match_dist_line_code_field", match_dist_line_code_field, match_dist_line_code_field_bytes, nullptr, nullptr, {"name", "n_conductors", "r_series", "x_series", "g_from", "b_from", "g_to", "b_to", "i_max", "s_max", "source", "extras"}},
    {"match_dist_line_field", match_dist_line_field, match_dist_line_field_bytes, nullptr, nullptr, {"name", "bus_from", "bus_to", "terminal_map_from", "terminal_map_to", "linecode", "length", "route", "i_max", "s_max", "extras"}},
    {"match_dist_switch_field", match_dist_switch_field, match_dist_switch_field_bytes, nullptr, nullptr, {"name", "bus_from", "bus_to", "terminal_map_from", "terminal_map_to", "open", "i_max", "extras"}},
    {"match_dist_capacitor_field", match_dist_capacitor_field, match_dist_capacitor_field_bytes, nullptr, nullptr, {"name", "bus", "terminal_map", "configuration", "q_rated", "v_nom", "extras"}},
    {"match_dist_shunt_field", match_dist_shunt_field, match_dist_shunt_field_bytes, nullptr, nullptr, {"name", "bus", "terminal_map", "g", "b", "extras"}},
    {"match_dist_transformer_field", match_dist_transformer_field, match_dist_transformer_field_bytes, nullptr, nullptr, {"name", "windings", "xsc_pct", "phases", "extras", "lead_lag"}},
    {"match_dist_winding_field", match_dist_winding_field, match_dist_winding_field_bytes, nullptr, nullptr, {"bus", "terminal_map", "conn", "v_ref", "s_rating", "r_pct", "tap", "r_neutral", "x_neutral"}},
    {"match_winding_connection_variant", nullptr, nullptr, match_winding_connection_variant, match_winding_connection_variant_bytes, {"wye", "delta"}},
    {"match_voltage_source_field", match_voltage_source_field, match_voltage_source_field_bytes, nullptr, nullptr, {"name", "bus", "terminal_map", "v_magnitude", "v_angle", "energy_cost_rate", "extras"}},
    {"match_dist_load_field", match_dist_load_field, match_dist_load_field_bytes, nullptr, nullptr, {"name", "bus", "terminal_map", "configuration", "p_nom", "q_nom", "voltage_model", "extras"}},
    {"match_dist_configuration_variant", nullptr, nullptr, match_dist_configuration_variant, match_dist_configuration_variant_bytes, {"wye", "delta", "single_phase"}},
    {"match_dist_load_model_variant", nullptr, nullptr, match_dist_load_model_variant, match_dist_load_model_variant_bytes, {"constant_power", "constant_current", "constant_impedance", "zip", "exponential"}},
    {"match_dist_generator_field", match_dist_generator_field, match_dist_generator_field_bytes, nullptr, nullptr, {"name", "bus", "terminal_map", "configuration", "p_nom", "q_nom", "p_min", "p_max", "q_min", "q_max", "cost", "s_max", "i_max", "extras"}},
    {"match_dist_ibr_field", match_dist_ibr_field, match_dist_ibr_field_bytes, nullptr, nullptr, {"name", "bus", "terminal_map", "topology", "prime_mover", "s_max", "i_max", "p_avail", "p_min", "p_max", "q_min", "q_max", "control_profile", "voltage_aggregation", "extras"}},
    {"match_ibr_topology_variant", nullptr, nullptr, match_ibr_topology_variant, match_ibr_topology_variant_bytes, {"SINGLE_PHASE", "THREE_LEG", "FOUR_LEG"}},
    {"match_ibr_type_variant", nullptr, nullptr, match_ibr_type_variant, match_ibr_type_variant_bytes, {"PV", "BATTERY", "GENERIC", "STATCOM", "DSTATCOM"}},
    {"match_voltage_aggregation_variant", nullptr, nullptr, match_voltage_aggregation_variant, match_voltage_aggregation_variant_bytes, {"PER_PHASE", "AVERAGE"}},
    {"match_dist_control_profile_field", match_dist_control_profile_field, match_dist_control_profile_field_bytes, nullptr, nullptr, {"name", "power_factor", "volt_var", "volt_watt", "extras"}},
    {"match_volt_var_control_field", match_volt_var_control_field, match_volt_var_control_field_bytes, nullptr, nullptr, {"voltage_reference", "breakpoints", "q_limits", "q_unit", "q_ref", "p_min_for_q", "p_min_for_q_max"}},
    {"match_volt_watt_control_field", match_volt_watt_control_field, match_volt_watt_control_field_bytes, nullptr, nullptr, {"voltage_reference", "breakpoints", "p_limits", "p_unit", "p_ref"}},
    {"match_voltage_reference_variant", nullptr, nullptr, match_voltage_reference_variant, match_voltage_reference_variant_bytes, {"PN_PER_PHASE", "PP_PER_PHASE", "PP_AVERAGED", "PG_AVERAGED", "PN_AVERAGED", "PG_PER_PHASE"}},
    {"match_q_unit_variant", nullptr, nullptr, match_q_unit_variant, match_q_unit_variant_bytes, {"VA_FRACTION", "VAR"}},
    {"match_q_ref_variant", nullptr, nullptr, match_q_ref_variant, match_q_ref_variant_bytes, {"VAR_MAX", "VAR_AVAILABLE"}},
    {"match_p_unit_variant", nullptr, nullptr, match_p_unit_variant, match_p_unit_variant_bytes, {"VA_FRACTION", "W"}},
    {"match_p_ref_variant", nullptr, nullptr, match_p_ref_variant, match_p_ref_variant_bytes, {"P_AVAILABLE", "P_MAX", "S_MAX"}},
    {"match_dist_source_format_variant", nullptr, nullptr, match_dist_source_format_variant, match_dist_source_format_variant_bytes, {"dss", "bmopf-json", "pmd-json"}},
    {"match_detailed_connectivity_field", match_detailed_connectivity_field, match_detailed_connectivity_field_bytes, nullptr, nullptr, {"omitted_fields", "component_metadata", "subnetworks", "substations", "voltage_levels", "bus_breaker_buses", "calculated_buses", "connectivity_nodes", "busbar_sections", "junctions", "terminals", "switches", "internal_connections", "operational_limit_groups", "tap_changers", "equipment_reactive_limits", "boundary_lines", "tie_lines", "dc_converter_units", "dc_topological_nodes", "dc_nodes", "dc_grounds", "dc_busbars", "dc_lines", "dc_series_devices", "dc_switches", "voltage_source_converters", "line_commutated_converters"}},
    {"match_omitted_field_variant", nullptr, nullptr, match_omitted_field_variant, match_omitted_field_variant_bytes, {"active_power", "reactive_power", "voltage_setpoint", "rated_apparent_power", "shunt_conductance_per_section"}},
    {"match_component_metadata_field", match_component_metadata_field, match_component_metadata_field_bytes, nullptr, nullptr, {"component", "name", "equipment_container", "aliases", "external_identifiers", "properties", "fictitious"}},
    {"match_subnetwork_field", match_subnetwork_field, match_subnetwork_field_bytes, nullptr, nullptr, {"component", "parent", "case_metadata", "components"}},
    {"match_substation_field", match_substation_field, match_substation_field_bytes, nullptr, nullptr, {"component", "country", "operator", "geographical_tags"}},
    {"match_voltage_level_field", match_voltage_level_field, match_voltage_level_field_bytes, nullptr, nullptr, {"component", "substation", "nominal_kv", "low_voltage_limit_kv", "high_voltage_limit_kv", "topology_kind", "buses"}},
    {"match_voltage_level_topology_kind_variant", nullptr, nullptr, match_voltage_level_topology_kind_variant, match_voltage_level_topology_kind_variant_bytes, {"bus_breaker", "node_breaker"}},
    {"match_bus_breaker_bus_field", match_bus_breaker_bus_field, match_bus_breaker_bus_field_bytes, nullptr, nullptr, {"component", "voltage_level", "calculated_bus", "voltage_kv", "angle_degrees"}},
    {"match_calculated_bus_field", match_calculated_bus_field, match_calculated_bus_field_bytes, nullptr, nullptr, {"voltage_level", "calculated_bus", "nodes", "voltage_kv", "angle_degrees"}},
    {"match_connectivity_node_field", match_connectivity_node_field, match_connectivity_node_field_bytes, nullptr, nullptr, {"component", "voltage_level", "node_number", "calculated_bus"}},
    {"match_busbar_section_field", match_busbar_section_field, match_busbar_section_field_bytes, nullptr, nullptr, {"component", "voltage_level", "node"}},
    {"match_terminal_field", match_terminal_field, match_terminal_field_bytes, nullptr, nullptr, {"component", "equipment", "terminal", "voltage_level", "bus", "connectable_bus", "node", "connected", "active_power_mw", "reactive_power_mvar"}},
    {"match_topology_switch_field", match_topology_switch_field, match_topology_switch_field_bytes, nullptr, nullptr, {"component", "voltage_level", "kind", "endpoint1", "endpoint2", "open", "retained"}},
    {"match_topology_switch_kind_variant", nullptr, nullptr, match_topology_switch_kind_variant, match_topology_switch_kind_variant_bytes, {"breaker", "disconnector", "load_break_switch"}},
    {"match_topology_endpoint_tag", nullptr, nullptr, match_topology_endpoint_tag, match_topology_endpoint_tag_bytes, {"bus", "node"}},
    {"match_internal_connection_field", match_internal_connection_field, match_internal_connection_field_bytes, nullptr, nullptr, {"voltage_level", "node1", "node2"}},
    {"match_operational_limit_group_field", match_operational_limit_group_field, match_operational_limit_group_field_bytes, nullptr, nullptr, {"equipment", "terminal", "id", "properties", "selected", "current_limits", "active_power_limits", "apparent_power_limits"}},
    {"match_loading_limits_field", match_loading_limits_field, match_loading_limits_field_bytes, nullptr, nullptr, {"permanent_limit", "permanent_limit_name", "temporary_limits"}},
    {"match_temporary_limit_field", match_temporary_limit_field, match_temporary_limit_field_bytes, nullptr, nullptr, {"name", "value", "acceptable_duration_seconds", "fictitious"}},
    {"match_tap_changer_field", match_tap_changer_field, match_tap_changer_field_bytes, nullptr, nullptr, {"component", "transformer", "winding", "kind", "tap_position", "solved_tap_position", "low_tap_position", "neutral_tap_position", "normal_tap_position", "voltage_step_increment_percent", "load_tap_changing_capabilities", "regulating", "regulation_mode", "regulation_value", "target_deadband", "regulation_terminal", "steps"}},
    {"match_tap_regulation_mode_variant", nullptr, nullptr, match_tap_regulation_mode_variant, match_tap_regulation_mode_variant_bytes, {"voltage", "reactive_power", "active_power", "current"}},
    {"match_tap_changer_step_field", match_tap_changer_step_field, match_tap_changer_step_field_bytes, nullptr, nullptr, {"position", "rho", "alpha_degrees", "resistance_deviation_percent", "reactance_deviation_percent", "conductance_deviation_percent", "susceptance_deviation_percent"}},
    {"match_boundary_line_field", match_boundary_line_field, match_boundary_line_field_bytes, nullptr, nullptr, {"component", "voltage_level", "active_power_setpoint_mw", "reactive_power_setpoint_mvar", "resistance_ohm", "reactance_ohm", "conductance_siemens", "susceptance_siemens", "pairing_key", "generation", "calculation_load", "calculation_generator"}},
    {"match_boundary_line_generation_field", match_boundary_line_generation_field, match_boundary_line_generation_field_bytes, nullptr, nullptr, {"voltage_regulation_on", "minimum_active_power_mw", "maximum_active_power_mw", "target_active_power_mw", "target_reactive_power_mvar", "target_voltage_kv", "reactive_limits"}},
    {"match_tie_line_field", match_tie_line_field, match_tie_line_field_bytes, nullptr, nullptr, {"component", "boundary_line1", "boundary_line2", "calculation_branch"}},
    {"match_dc_converter_unit_field", match_dc_converter_unit_field, match_dc_converter_unit_field_bytes, nullptr, nullptr, {"component", "substation", "operation_mode"}},
    {"match_dc_converter_operation_mode_variant", nullptr, nullptr, match_dc_converter_operation_mode_variant, match_dc_converter_operation_mode_variant_bytes, {"bipolar", "monopolar_ground_return", "monopolar_metallic_return"}},
    {"match_dc_topological_node_field", match_dc_topological_node_field, match_dc_topological_node_field_bytes, nullptr, nullptr, {"component", "dc_converter_unit"}},
    {"match_dc_node_field", match_dc_node_field, match_dc_node_field_bytes, nullptr, nullptr, {"component", "nominal_voltage_kv", "dc_converter_unit", "dc_topological_node", "voltage_kv"}},
    {"match_dc_terminal_field", match_dc_terminal_field, match_dc_terminal_field_bytes, nullptr, nullptr, {"component", "sequence_number", "dc_node", "dc_topological_node", "polarity", "connected", "active_power_mw", "current_a"}},
    {"match_dc_polarity_variant", nullptr, nullptr, match_dc_polarity_variant, match_dc_polarity_variant_bytes, {"positive", "middle", "negative"}},
    {"match_dc_ground_field", match_dc_ground_field, match_dc_ground_field_bytes, nullptr, nullptr, {"component", "equipment_container", "dc_terminal", "rated_dc_voltage_kv", "resistance_ohm", "inductance_h"}},
    {"match_dc_busbar_field", match_dc_busbar_field, match_dc_busbar_field_bytes, nullptr, nullptr, {"component", "equipment_container", "dc_terminal", "rated_dc_voltage_kv"}},
    {"match_dc_line_field", match_dc_line_field, match_dc_line_field_bytes, nullptr, nullptr, {"component", "equipment_container", "dc_terminal1", "dc_terminal2", "rated_dc_voltage_kv", "resistance_ohm", "inductance_h", "capacitance_f", "length_km"}},
    {"match_dc_series_device_field", match_dc_series_device_field, match_dc_series_device_field_bytes, nullptr, nullptr, {"component", "equipment_container", "dc_terminal1", "dc_terminal2", "rated_dc_voltage_kv", "resistance_ohm", "inductance_h"}},
    {"match_dc_switch_field", match_dc_switch_field, match_dc_switch_field_bytes, nullptr, nullptr, {"component", "equipment_container", "dc_terminal1", "dc_terminal2", "kind", "rated_dc_voltage_kv", "open", "resistance_ohm"}},
    {"match_dc_switch_kind_variant", nullptr, nullptr, match_dc_switch_kind_variant, match_dc_switch_kind_variant_bytes, {"switch", "breaker", "disconnector"}},
    {"match_voltage_source_converter_field", match_voltage_source_converter_field, match_voltage_source_converter_field_bytes, nullptr, nullptr, {"component", "dc_converter_unit", "dc_terminal1", "dc_terminal2", "base_apparent_power_mva", "minimum_active_power_mw", "maximum_active_power_mw", "minimum_dc_voltage_kv", "maximum_dc_voltage_kv", "rated_dc_voltage_kv", "valve_u0_kv", "number_of_valves", "idle_loss_mw", "switching_loss_mw_per_ampere", "resistive_loss_ohm", "control_mode", "active_power_at_pcc_mw", "reactive_power_at_pcc_mvar", "target_active_power_mw", "target_dc_voltage_kv", "pcc_terminal", "droop_curve", "droop", "droop_compensation", "q_share", "maximum_modulation_index", "maximum_valve_current_a", "voltage_regulator_on", "voltage_setpoint_kv", "reactive_power_setpoint_mvar", "reactive_limits", "pole_loss_active_power_mw", "dc_current_a", "ac_voltage_kv", "dc_voltage_kv", "delta_degrees", "uf_kv", "uv_kv"}},
    {"match_vsc_control_mode_variant", nullptr, nullptr, match_vsc_control_mode_variant, match_vsc_control_mode_variant_bytes, {"active_power_at_pcc", "dc_voltage", "dc_current", "active_power_at_pcc_and_dc_voltage_droop_curve", "active_power_at_pcc_and_dc_voltage_droop", "active_power_at_pcc_and_dc_voltage_droop_with_compensation", "active_power_at_pcc_and_dc_voltage_droop_pilot"}},
    {"match_droop_curve_segment_field", match_droop_curve_segment_field, match_droop_curve_segment_field_bytes, nullptr, nullptr, {"minimum_voltage_kv", "maximum_voltage_kv", "k"}},
    {"match_line_commutated_converter_field", match_line_commutated_converter_field, match_line_commutated_converter_field_bytes, nullptr, nullptr, {"component", "dc_converter_unit", "dc_terminal1", "dc_terminal2", "base_apparent_power_mva", "minimum_active_power_mw", "maximum_active_power_mw", "minimum_dc_voltage_kv", "maximum_dc_voltage_kv", "rated_dc_voltage_kv", "valve_u0_kv", "number_of_valves", "idle_loss_mw", "switching_loss_mw_per_ampere", "resistive_loss_ohm", "control_mode", "active_power_at_pcc_mw", "reactive_power_at_pcc_mvar", "target_active_power_mw", "target_dc_voltage_kv", "pcc_terminal", "droop_curve", "reactive_model", "power_factor", "operating_mode", "rated_dc_current_a", "minimum_alpha_degrees", "maximum_alpha_degrees", "minimum_gamma_degrees", "maximum_gamma_degrees", "target_alpha_degrees", "target_gamma_degrees", "target_dc_current_a", "pole_loss_active_power_mw", "dc_current_a", "ac_voltage_kv", "dc_voltage_kv", "alpha_degrees", "gamma_degrees"}},
    {"match_converter_reactive_model_variant", nullptr, nullptr, match_converter_reactive_model_variant, match_converter_reactive_model_variant_bytes, {"fixed_power_factor", "calculated_power_factor"}},
    {"match_converter_operating_mode_variant", nullptr, nullptr, match_converter_operating_mode_variant, match_converter_operating_mode_variant_bytes, {"rectifier", "inverter"}},
    {"match_reactive_limits_variant", nullptr, nullptr, match_reactive_limits_variant, match_reactive_limits_variant_bytes, {"min_max", "capability_curve"}},
    {"match_min_max_reactive_limits_field", match_min_max_reactive_limits_field, match_min_max_reactive_limits_field_bytes, nullptr, nullptr, {"minimum_reactive_power_mvar", "maximum_reactive_power_mvar", "properties"}},
    {"match_reactive_capability_curve_field", match_reactive_capability_curve_field, match_reactive_capability_curve_field_bytes, nullptr, nullptr, {"curve_style", "properties", "points"}},
    {"match_curve_style_variant", nullptr, nullptr, match_curve_style_variant, match_curve_style_variant_bytes, {"constant_y_value", "straight_line_y_values"}},
    {"match_reactive_capability_curve_point_field", match_reactive_capability_curve_point_field, match_reactive_capability_curve_point_field_bytes, nullptr, nullptr, {"active_power_mw", "minimum_reactive_power_mvar", "maximum_reactive_power_mvar", "properties"}},
  };
  // The vector is a function-local static, so the reference stays valid after the return.
  // Returning by value would copy each row and its name list on each call.
  return cases;
}

// Compares the number of rows only, so adding or removing a row means changing this number with
// it. The unsigned literal matches the type of size() and avoids a comparison of signed with
// unsigned.
TEST(Lookups, TheTablesHoldEveryLookup) { EXPECT_EQ(all_lookups().size(), 118u); }

// Walks each name of each table through the text form and the byte form of its lookup. For
// match_bus_field the name "vm" is third in the list, so both forms must return index 2 and not
// ignored. Moving a name in either the table or the lookup makes this fail.
TEST(Lookups, EveryNameMapsToItsIndexInBothForms) {
  // Bound by reference, as a copy would duplicate the row's vector of names.
  for (const LookupCase& c : all_lookups()) {
    // The counter is at once the position in the table and the expected result.
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const std::string_view name = c.names[i];
      // Exactly one pair is set in each row, so this single test is enough to choose which
      // functions may be called.
      if (c.member_text) {
        // The cast is needed because braces refuse to narrow a size_t to a uint8_t. It loses
        // nothing here: the longest table has 39 names, so the highest index is 38. The
        // parentheses around the FieldMatch keep the preprocessor from taking the comma inside the
        // braces as a separator of macro arguments.
        EXPECT_EQ(c.member_text(name), (FieldMatch{static_cast<std::uint8_t>(i), false})) << c.lookup << " " << name;
        // The same name goes in as raw bytes and must give the identical pair, so the two forms
        // cannot drift apart in their order.
        EXPECT_EQ(c.member_bytes(bytes_of(name)), (FieldMatch{static_cast<std::uint8_t>(i), false})) << c.lookup;
      } else {
        // A tag lookup can fail, so it returns a Result that has to be checked before its value is
        // read.
        auto text = c.tag_text(name);
        // ASSERT leaves the test function at once, which keeps the dereference below from running
        // on an error. It also means that the remaining names and rows are not walked after such a
        // failure.
        ASSERT_TRUE(text.ok()) << c.lookup << " " << name;
        // The uint8_t result is widened for the comparison, so the index i is compared in full and
        // not cut down to eight bits.
        EXPECT_EQ(*text, i) << c.lookup << " " << name;
        // The span refers to the literal behind name, which stays in place during the call.
        auto bytes = c.tag_bytes(bytes_of(name));
        // A separate guard, because success of the text form says nothing about the byte form.
        ASSERT_TRUE(bytes.ok()) << c.lookup << " " << name;
        // Checked against i and not against the text result, so a wrong answer shared by both
        // forms still fails.
        EXPECT_EQ(*bytes, i) << c.lookup << " " << name;
      }
    }
  }
}

// The two kinds of lookup treat an unknown name differently. A member lookup reports a match
// flagged as ignored and raises no error, while a tag lookup returns an error that quotes the name
// and lists the accepted ones. Four near or unrelated names are tried on each row, in both forms.
TEST(Lookups, UnknownNamesAreIgnoredAsMembersAndRefusedAsTags) {
  for (const LookupCase& c : all_lookups()) {
    // An ignored member carries the index one past the last name. The 15 names of match_bus_field
    // take 0 to 14, so the expected value there is 15 with the flag set. A lookup that gains a
    // name shifts this value by one.
    const auto ignored = FieldMatch{static_cast<std::uint8_t>(c.names.size()), true};
    // An empty name, a name with a trailing blank and the first name in another letter case.
    std::string upper(c.names[0]);
    // Swaps the case of ASCII letters, which lie 32 apart, and leaves underscores, hyphens and
    // digits as they are. Swapping works both ways: "name" becomes "NAME" and "PQ" becomes "pq".
    // Plain upper-casing would leave "PQ" unchanged, and a known name would then be tested as an
    // unknown one.
    for (char& ch : upper) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
    // Fails a lookup that trims blanks or that compares only the leading characters of its input.
    const std::string trailing = std::string(c.names[0]) + " ";
    // The braced elements must share one type for the list to be deduced, hence the explicit
    // std::string around the empty and the invented name. The list lives until the loop ends, so
    // the views and spans taken from unknown stay valid in the body.
    for (const std::string& unknown : {std::string(), trailing, upper, std::string("no_such_name")}) {
      if (c.member_text) {
        // The quotes in the failure text make the empty name and the trailing blank visible.
        EXPECT_EQ(c.member_text(unknown), ignored) << c.lookup << " '" << unknown << "'";
        // The zero-length span of the empty name takes this path too and must be ignored just like
        // its text form.
        EXPECT_EQ(c.member_bytes(bytes_of(unknown)), ignored) << c.lookup;
      } else {
        // Built once per name and compared with both forms. For match_winding_connection_variant
        // the swapped name gives "unknown variant `WYE`, expected `wye` or `delta`", and the empty
        // name gives a pair of backticks with nothing between them.
        const std::string message = "unknown variant `" + unknown + "`, expected " + expected_list(c.names);
        // unknown is a std::string and converts to the string_view parameter with its full length,
        // so the trailing blank reaches the lookup.
        auto text = c.tag_text(unknown);
        // Guards the call to error() below, which is only meaningful on a failed Result.
        ASSERT_FALSE(text.ok()) << c.lookup << " '" << unknown << "'";
        // The whole message is compared, so the wording, the quoting and the order of the accepted
        // names are all fixed by this line.
        EXPECT_EQ(text.error().message(), message);
        // The names tried here are plain ASCII, so decoding the bytes changes nothing and the
        // message must equal the one of the text form.
        auto bytes = c.tag_bytes(bytes_of(unknown));
        // A wrongly accepted name ends the test here, before an error is read that does not exist.
        ASSERT_FALSE(bytes.ok()) << c.lookup;
        // Same message object as above, which ties the byte form to the text form letter for
        // letter.
        EXPECT_EQ(bytes.error().message(), message);
      }
    }
  }
}

// The source formats are spelled with hyphens, while most other tables use underscores. A lookup
// that treated the two characters as equal would accept both spellings; this test requires that
// only the hyphen matches.
TEST(Lookups, HyphenAndUnderscoreAreNotFolded) {
  // Shows that the name itself is valid, so the refusal below can come only from the changed
  // character.
  EXPECT_TRUE(match_source_format_variant("psse-rawx").ok());
  auto refused = match_source_format_variant("psse_rawx");
  ASSERT_FALSE(refused.ok());
  // The 38 characters are 16 for "unknown variant ", 11 for the name with its backticks and 11 for
  // ", expected ". Cutting there leaves out the list of 21 formats, so a format added later does
  // not touch this test. A different name here needs a new length.
  EXPECT_EQ(refused.error().message().substr(0, 38), "unknown variant `psse_rawx`, expected ");
}

// Raw bytes need not be valid UTF-8, yet the error message quotes them. The byte form therefore
// has to turn broken sequences into replacement characters before it builds the text.
TEST(Lookups, TheByteFormShowsInvalidUtf8AsReplacementCharacters) {
  // Six bytes with two kinds of damage: FF, which can occur nowhere in UTF-8, and E2 82 at the
  // end, the start of a three-byte sequence whose last byte is absent. The hex escape for FF ends
  // before the p because p is not a hex digit.
  const std::string name = "zi\xFFp\xE2\x82";
  // The intact letters z, i and p resemble the accepted name "zip". The broken bytes must not be
  // dropped before the comparison, or this input would match index 1.
  auto refused = match_load_voltage_model_tag_bytes(bytes_of(name));
  ASSERT_FALSE(refused.ok());
  // EF BF BD is the replacement character U+FFFD in UTF-8. The lone FF becomes one of them, and
  // the cut-off pair E2 82 becomes one as well, not one for each byte. The valid letters between
  // them are kept in place.
  EXPECT_EQ(refused.error().message(),
            "unknown variant `zi\xEF\xBF\xBDp\xEF\xBF\xBD`, expected one of `constant_power`, `zip`, `exponential`");
  // A member lookup has no message to build, so the broken name is simply ignored, with the 15
  // names of the bus table as the index.
  EXPECT_EQ(match_bus_field_bytes(bytes_of(name)), (FieldMatch{15, true}));
}

// Spot checks on names that are hard to tell apart by length or by a common beginning, together
// with the two shapes of the expected list.
TEST(Lookups, ConverterControlModesOfAnyLength) {
  // This name has 58 characters, and its first 40 are the complete name of the variant at index 4.
  // A lookup that stopped at the shorter match would return 4 here.
  auto mode = match_vsc_control_mode_variant("active_power_at_pcc_and_dc_voltage_droop_with_compensation");
  ASSERT_TRUE(mode.ok());
  // Counting from 0, the name is sixth in the table, after the plain droop variant and before the
  // pilot one.
  EXPECT_EQ(*mode, 5);
  // Second of two names, so the index is 1.
  EXPECT_EQ(*match_converter_operating_mode_variant("inverter"), 1);
  // Both names of this table end in "power_factor", so the lookup has to tell them apart by their
  // beginning.
  EXPECT_EQ(*match_converter_reactive_model_variant("calculated_power_factor"), 1);
  // The input is echoed with its capital letter, while the expected list shows the names as the
  // table spells them. With two names the list uses "or".
  EXPECT_EQ(match_tap_changer_kind_variant("Ratio").error().message(),
            "unknown variant `Ratio`, expected `ratio` or `phase`");
  // Four names give the "one of" shape, in table order.
  EXPECT_EQ(match_coordinate_space_tag("crs").error().message(),
            "unknown variant `crs`, expected one of `geographic`, `projected`, `diagram`, `unknown`");
}

// Keys may also arrive as numbers or as other value types. The first argument of the index
// functions is the number received and the second is how many names exist, so the valid range runs
// from 0 to count minus 1. Out of range, a member is ignored and a variant is refused, as with
// unknown names.
TEST(Lookups, IntegerKeysOfHeldContent) {
  // An index within the range is passed through unchanged.
  EXPECT_EQ(field_from_index(2, 22), (FieldMatch{2, false}));
  // 22 is the first number outside 0 to 21 and already equals the index used for ignored members.
  // The flag is what sets this apart from a real match.
  EXPECT_EQ(field_from_index(22, 22), (FieldMatch{22, true}));
  // Large numbers are brought down to the count. Merely cutting 1000 to eight bits would give 232,
  // so the range has to be checked before the value is narrowed.
  EXPECT_EQ(field_from_index(1000, 22), (FieldMatch{22, true}));
  // 5 is the last valid index of six variants, the upper edge of the accepted range.
  auto variant = variant_from_index(5, 6);
  ASSERT_TRUE(variant.ok());
  EXPECT_EQ(*variant, 5);
  // One past the edge. A variant has no ignored result, so this has to be an error.
  auto refused = variant_from_index(6, 6);
  ASSERT_FALSE(refused.ok());
  // The message repeats the number received and gives the range with the count as its open upper
  // end.
  EXPECT_EQ(refused.error().message(), "invalid value: integer `6`, expected variant index 0 <= i < 6");
  // A key of an unusable type gets an error that names the type, the value and what was expected.
  // A negative integer falls under this wording and not under the range message above.
  EXPECT_EQ(invalid_field_key(core::json::Unexpected::signed_integer(-1)).message(),
            "invalid type: integer `-1`, expected field identifier");
  // Same form as for fields, except that the last words say "variant identifier".
  EXPECT_EQ(invalid_variant_key(core::json::Unexpected::boolean(true)).message(),
            "invalid type: boolean `true`, expected variant identifier");
}

}  // namespace
}  // namespace kelvane::facade

namespace kelvane::facade {
namespace {

// Reduces a whole run to one string: the index in decimal if the matcher accepts the value, or its
// error message if not. The test table can then hold both kinds of outcome in one column and
// compare them with a single check.
std::string tag_outcome(core::json::Result<std::uint8_t> (*matcher)(core::json::Value), std::string_view text) {
  // Kept in a named local so that the tree is still alive while the matcher works on its root.
  core::json::Result<core::json::ValueTree> tree = core::json::parse_value_tree(text);
  // No case expects this word, so a typing error in the JSON of a case shows up as a mismatch and
  // is not mistaken for a refusal by the matcher.
  if (!tree.ok()) return "syntax";
  // The matcher sees the parsed value and not the text, so it can decide by the JSON type: string,
  // number, boolean or map.
  core::json::Result<std::uint8_t> tag = matcher(tree->root());
  if (!tag.ok()) return tag.error().message();
  // to_string promotes the uint8_t to int and yields digits, such as "2". Streaming the value
  // directly would print it as a character.
  return std::to_string(*tag);
}

// Spot checks for member lookups that are not rows of the table above. They follow the same rules:
// exact spelling, index by position, and the ignored flag for the rest.
TEST(VariantLookups, StructVariantMembers) {
  // The first member, index 0, must not be confused with a miss. Only the flag tells whether a
  // name was found.
  EXPECT_EQ(match_zip_load_model_field("p_constant_power"), (FieldMatch{0, false}));
  EXPECT_EQ(match_zip_load_model_field("scaling"), (FieldMatch{8, false}));
  // Covers the byte form of the same lookup, which must number the members in the same way.
  EXPECT_EQ(match_zip_load_model_field_bytes(bytes_of("v_nom")), (FieldMatch{6, false}));
  // One name differs only in the case of its first letter and the other lacks the last letter, so
  // both fail an exact comparison by a single character.
  for (std::string_view near : {"P_constant_power", "p_constant_powe"}) {
    // Only the flag is checked, so this line does not depend on how many members the lookup has.
    EXPECT_TRUE(match_zip_load_model_field(near).ignored) << near;
  }
  // An index belongs to one lookup only: the same name is at index 3 in match_automatic_spec_field
  // and at index 1 here.
  EXPECT_EQ(match_branches_in_subsystem_field("low_voltage_3w"), (FieldMatch{1, false}));
  // The trailing blank makes the name unknown, although the spelling before it is the one matched
  // just above.
  EXPECT_TRUE(match_branches_in_subsystem_field("low_voltage_3w ").ignored);
  EXPECT_EQ(match_bounded_reactive_capability_field("slope_max"), (FieldMatch{3, false}));
}

// Runs tag matchers on values that are already parsed. The constraint selection matcher takes a
// string or a map with a single key and refuses an integer. The reactive capability matcher takes
// a string or an index, and the objective term matcher refuses a map.
TEST(VariantLookups, HeldTags) {
  // One input with its expected outcome, in the form that tag_outcome returns.
  struct Case {
    // Takes a parsed value, unlike the text and byte pointers of LookupCase, so these matchers
    // cannot be listed in that table.
    core::json::Result<std::uint8_t> (*matcher)(core::json::Value);
    // Holds JSON text and not the bare name. A string tag therefore includes its quotes, which is
    // why the cases use raw string literals.
    std::string_view tag;
    // Either a decimal index or a complete error message, compared literally.
    std::string expected;
  };
  // The pairs show where the limits lie. With three variants, 2 gives the same result as "bounded"
  // while 3 is out of range. For the constraint selection, a map with one known key gives the
  // index of that key, so "only" yields 2. Two keys are refused for their number, an unknown key
  // for its name, and a filled map under "all" for its content.
  const Case cases[] = {
      {&match_scuc_reactive_capability_tag_buffered, R"("bounded")", "2"},
      {&match_scuc_reactive_capability_tag_buffered, "2", "2"},
      {&match_scuc_reactive_capability_tag_buffered, "3",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {&match_join_name_tag_buffered, R"("Named")", "unknown variant `Named`, expected `anonymous` or `named`"},
      {&match_join_name_tag_buffered, "1.5", "invalid type: floating point `1.5`, expected variant identifier"},
      {&match_objective_term_tag_buffered, "true", "invalid type: boolean `true`, expected variant identifier"},
      {&match_objective_term_tag_buffered, R"("active_power_dispatch_cost")", "1"},
      {&match_objective_term_tag_buffered, R"({"network_generator_cost":null})",
       "invalid type: map, expected variant identifier"},
      {&match_constraint_selection_tag_buffered, R"({"only":null})", "2"},
      {&match_constraint_selection_tag_buffered, R"("none")", "1"},
      {&match_constraint_selection_tag_buffered, "1", "invalid type: integer `1`, expected variant identifier"},
      // Like every adjacent tag on a held value: the one member's value may also be {}.
      {&match_constraint_selection_tag_buffered, R"({"all":{}})", "0"},
      {&match_constraint_selection_tag_buffered, R"({"all":{"x":null}})", "invalid type: map, expected unit"},
      {&match_constraint_selection_tag_buffered, R"({"all":null,"none":null})",
       "invalid value: map, expected map with a single key"},
      {&match_constraint_selection_tag_buffered, R"({"some":null})",
       "unknown variant `some`, expected one of `all`, `none`, `only`"},
  };
  // EXPECT carries on after a mismatch, so one run reports each failing case. The JSON input is
  // printed to identify it, as the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(tag_outcome(c.matcher, c.tag), c.expected) << c.tag;
}

}  // namespace
}  // namespace kelvane::facade
