// Name tables of the stored records' lookups. The balanced and detailed connectivity records' tables
// are their member tables.
#include "facade/stored/dto/lookup.h"

#include <string>

#include "core/json/record.h"
#include "core/validation/text.h"
#include "facade/stored/dto/balanced_tables.h"
#include "facade/stored/dto/detailed_connectivity_tables.h"
#include "facade/stored/dto/held_values.h"
#include "facade/stored/dto/reactive_limits_tables.h"
#include "tx/network/reactive_limits.h"
#include "tx/network/records.h"

namespace kelvane::facade {

namespace {

// Turns the member names and variant tags of stored JSON records into small numbers, the position
// of the name in that record's table. A member lookup never fails, because an unlisted name comes
// back as the table's size with a flag set, while a tag lookup returns an error for a name it
// doesn't know. Two macros stamp out a text and a raw-bytes function per table, all resting on the
// few generic matchers defined first. The functions at the end take tags from already held JSON
// values, where a position may stand in for the name. No state is kept, so calls can come in any
// order, but the order of names in a table is part of the result.
std::string_view byte_view(std::span<const std::byte> name) noexcept {
  return std::string_view(reinterpret_cast<const char*>(name.data()), name.size());
}

}  // namespace

// Member matching can't fail: a name missing from the table is reported through the flag, and the
// caller decides what to do with it. With the two residuals names, "max_reactive_power_mismatch"
// gives {1, false} and "foo" gives {2, true}. The index is narrowed to eight bits, so a table may
// hold at most 255 names for both its positions and its size to survive the cast.
FieldMatch match_field(std::span<const std::string_view> names, std::string_view name) noexcept {
  const std::optional<std::size_t> index = core::json::find_name(names, name);
  // The table's size is one past the last valid position, so the number of an unknown member can't
  // collide with that of a listed one even if the flag is not looked at.
  if (!index) return FieldMatch{static_cast<std::uint8_t>(names.size()), true};
  return FieldMatch{static_cast<std::uint8_t>(*index), false};
}

// Unlike a member, a tag decides which variant is to be read, so an unlisted one ends in an error
// that carries the name and the accepted names. For {"mw", "percent"}, "percent" gives 1 and "kw"
// gives the error. As there, the table must stay small enough for a position to fit in eight bits.
core::json::Result<std::uint8_t> match_tag(std::span<const std::string_view> names, std::string_view name) {
  const std::optional<std::size_t> index = core::json::find_name(names, name);
  if (!index) return core::json::unknown_variant(name, names);
  return static_cast<std::uint8_t>(*index);
}

// Looks at the bytes in place as characters, without a copy or a UTF-8 check. None is needed,
// since the name itself is never put into the result: bytes that match no entry simply count as an
// unknown member.
FieldMatch match_field_bytes(std::span<const std::string_view> names, std::span<const std::byte> name) noexcept {
  return match_field(names, byte_view(name));
}

// Repeats the body of match_tag instead of calling it because the two differ in the failure case:
// here the name may not be valid UTF-8 and has to be converted before it goes into an error
// message.
core::json::Result<std::uint8_t> match_tag_bytes(std::span<const std::string_view> names,
                                                 std::span<const std::byte> name) {
  // The search uses the raw bytes, before any conversion, so replacement characters can't
  // influence which entry matches.
  const std::optional<std::size_t> index = core::json::find_name(names, byte_view(name));
  if (!index) return core::json::unknown_variant(core::utf8_lossy(byte_view(name)), names);
  return static_cast<std::uint8_t>(*index);
}

// Takes a member given by position instead of by name and follows the same convention as
// match_field: a position past the end becomes {count, true}. The full 64-bit value is compared
// before it is narrowed. With a count of 3, index 256 gives {3, true}; narrowed first, it would
// turn into 0 and pass for the first member.
FieldMatch field_from_index(std::uint64_t index, std::size_t count) noexcept {
  if (index < count) return FieldMatch{static_cast<std::uint8_t>(index), false};
  return FieldMatch{static_cast<std::uint8_t>(count), true};
}

// The positional counterpart of match_tag. With a count of 3, index 2 gives 2, while index 3 gives
// an invalid-value error that shows the number found and the range of variants allowed. An index
// equal to the count is already out of range. The range test comes before the cast, so a large
// number can't wrap round to a valid variant.
core::json::Result<std::uint8_t> variant_from_index(std::uint64_t index, std::size_t count) {
  if (index < count) return static_cast<std::uint8_t>(index);
  return core::json::invalid_value(core::json::Unexpected::unsigned_integer(index),
                                   core::json::Expected::variant_index(count));
}

// Builds the error for a member key that is neither a name nor a position, such as a value of
// another JSON type. It differs from the variant version below just in what the message says was
// expected.
core::json::Error invalid_field_key(const core::json::Unexpected& found) {
  return core::json::invalid_type(found, core::json::k_expect_field_identifier);
}

// Its expected text is the one match_internal_held_tag also uses for a tag of the wrong type, so
// both routes report that mistake in the same words.
core::json::Error invalid_variant_key(const core::json::Unexpected& found) {
  return core::json::invalid_type(found, core::json::k_expect_variant_identifier);
}

// Defines two functions per table: one with the given name for text, and one with the suffix
// _bytes for raw bytes. Both pass the same table on, so the two forms can't drift apart. They are
// noexcept, as match_field is. The macro ends with a complete function body, so its uses take no
// semicolon.
#define KEL_MEMBER_LOOKUP(function, table)                                         \
  FieldMatch function(std::string_view name) noexcept { return match_field(table, name); } \
  FieldMatch function##_bytes(std::span<const std::byte> name) noexcept {         \
    return match_field_bytes(table, name);                                        \
  }
// The tag version of the pair. Its functions return a Result and are not noexcept, because the
// failure path builds an error value. Using this macro for a member table would turn unknown
// members into errors; using the other one for tags would let an unknown variant through as a
// number.
#define KEL_TAG_LOOKUP(function, table)                                                        \
  core::json::Result<std::uint8_t> function(std::string_view name) { return match_tag(table, name); } \
  core::json::Result<std::uint8_t> function##_bytes(std::span<const std::byte> name) {         \
    return match_tag_bytes(table, name);                                                       \
  }

// Where a table comes from RecordLayout or from a token list in tx, nothing is spelled out here:
// adding, removing or reordering a name there changes the numbers these functions return. Code
// that switches on the numbers has to follow the same order.
KEL_MEMBER_LOOKUP(match_balanced_network_field, RecordLayout<tx::BalancedNetworkTables>::names)
KEL_MEMBER_LOOKUP(match_bus_field, RecordLayout<tx::Bus>::names)
KEL_TAG_LOOKUP(match_bus_kind_variant, tx::k_bus_kind_tokens)
KEL_MEMBER_LOOKUP(match_load_field, RecordLayout<tx::Load>::names)
KEL_TAG_LOOKUP(match_load_voltage_model_tag, tx::k_load_voltage_model_tokens)
KEL_MEMBER_LOOKUP(match_shunt_field, RecordLayout<tx::Shunt>::names)
KEL_MEMBER_LOOKUP(match_switched_shunt_control_field, RecordLayout<tx::SwitchedShuntControl>::names)
KEL_TAG_LOOKUP(match_switched_shunt_mode_variant, tx::k_switched_shunt_mode_tokens)
KEL_MEMBER_LOOKUP(match_static_var_compensator_field, RecordLayout<tx::StaticVarCompensator>::names)
KEL_TAG_LOOKUP(match_svc_regulation_mode_variant, tx::k_svc_regulation_mode_tokens)
KEL_MEMBER_LOOKUP(match_branch_field, RecordLayout<tx::Branch>::names)
KEL_MEMBER_LOOKUP(match_switch_field, RecordLayout<tx::Switch>::names)
KEL_MEMBER_LOOKUP(match_transformer_control_field, RecordLayout<tx::TransformerControl>::names)
KEL_TAG_LOOKUP(match_transformer_control_mode_variant, tx::k_transformer_control_mode_tokens)
KEL_MEMBER_LOOKUP(match_winding_field, RecordLayout<tx::Winding>::names)
KEL_MEMBER_LOOKUP(match_transformer3w_field, RecordLayout<tx::Transformer3W>::names)
KEL_MEMBER_LOOKUP(match_generator_field, RecordLayout<tx::Generator>::names)
KEL_TAG_LOOKUP(match_energy_source_variant, tx::k_energy_source_tokens)
KEL_MEMBER_LOOKUP(match_gen_cost_field, RecordLayout<tx::GenCost>::names)
KEL_MEMBER_LOOKUP(match_active_power_control_field, RecordLayout<tx::ActivePowerControl>::names)
KEL_MEMBER_LOOKUP(match_storage_field, RecordLayout<tx::Storage>::names)
KEL_MEMBER_LOOKUP(match_hvdc_field, RecordLayout<tx::Hvdc>::names)
KEL_TAG_LOOKUP(match_converters_mode_variant, tx::k_hvdc_converters_mode_tokens)
KEL_MEMBER_LOOKUP(match_hvdc_converter_field, RecordLayout<tx::HvdcConverter>::names)
KEL_TAG_LOOKUP(match_hvdc_converter_kind_variant, tx::k_hvdc_converter_kind_tokens)
KEL_MEMBER_LOOKUP(match_area_field, RecordLayout<tx::Area>::names)
KEL_MEMBER_LOOKUP(match_solver_params_field, RecordLayout<tx::SolverParams>::names)
KEL_MEMBER_LOOKUP(match_case_metadata_field, RecordLayout<tx::CaseMetadata>::names)
KEL_TAG_LOOKUP(match_source_format_variant, tx::k_source_format_tokens)
KEL_TAG_LOOKUP(match_tap_changer_kind_variant, tx::k_tap_changer_kind_tokens)
constexpr std::string_view k_contingency_set_field_names[] = {"header", "cases", "automatic", "skips", "retained"};
// Where the names are written out beside the lookup, the literal order is the numbering: "header"
// is 0, "retained" is 4, and an unknown member comes back as 5. Inserting a name in the middle
// shifts the ones after it.
KEL_MEMBER_LOOKUP(match_contingency_set_field, k_contingency_set_field_names)
constexpr std::string_view k_contingency_action_tag_names[] = {"open_branch", "open_three_winding", "remove_machine", "add_machine", "remove_shunt", "remove_switched_shunt", "remove_load", "disconnect_bus", "change_load", "change_generation", "unrecognized"};
// "unrecognized" is an ordinary tag at position 10, not a fallback. An action whose tag is missing
// from the list gives an error and is not mapped to it.
KEL_TAG_LOOKUP(match_contingency_action_tag, k_contingency_action_tag_names)
constexpr std::string_view k_change_op_variant_names[] = {"increase", "decrease", "set"};
KEL_TAG_LOOKUP(match_change_op_variant, k_change_op_variant_names)
constexpr std::string_view k_change_unit_variant_names[] = {"mw", "percent"};
KEL_TAG_LOOKUP(match_change_unit_variant, k_change_unit_variant_names)
constexpr std::string_view k_automatic_spec_field_names[] = {"order", "target", "subsystem", "low_voltage_3w"};
// The four members match the ones the writer emits for `automatic`. "low_voltage_3w" is 3 here but
// 1 in the branches_in_subsystem table further down, so a number has meaning only together with
// its own table.
KEL_MEMBER_LOOKUP(match_automatic_spec_field, k_automatic_spec_field_names)
constexpr std::string_view k_automatic_order_variant_names[] = {"single", "double"};
KEL_TAG_LOOKUP(match_automatic_order_variant, k_automatic_order_variant_names)
constexpr std::string_view k_automatic_target_variant_names[] = {"branch", "unit", "tie"};
KEL_TAG_LOOKUP(match_automatic_target_variant, k_automatic_target_variant_names)
constexpr std::string_view k_monitor_statement_tag_names[] = {"branches_in_subsystem", "ties_from_subsystem", "branches", "interface", "voltage_range", "voltage_deviation"};
// "branches_in_subsystem" is 0 and "branches" is 2; they are separate statements even though one
// name begins with the other.
KEL_TAG_LOOKUP(match_monitor_statement_tag, k_monitor_statement_tag_names)
KEL_TAG_LOOKUP(match_coordinate_source_tag, tx::k_coordinate_source_tokens)
KEL_TAG_LOOKUP(match_coordinate_space_tag, tx::k_coordinate_space_tokens)
constexpr std::string_view k_termination_variant_names[] = {"converged", "iteration_limit", "infeasible", "unbounded", "failed", "not_reported"};
// The same six names in the same order stand in k_termination_tags, which serves the held-value
// lookup. The two lists must change together, or one termination name would get two different
// numbers depending on how it was read.
KEL_TAG_LOOKUP(match_termination_variant, k_termination_variant_names)
constexpr std::string_view k_residuals_field_names[] = {"max_active_power_mismatch", "max_reactive_power_mismatch"};
KEL_MEMBER_LOOKUP(match_residuals_field, k_residuals_field_names)
KEL_MEMBER_LOOKUP(match_component_id_field, k_component_id_field_names)
constexpr std::string_view k_dist_bus_field_names[] = {"id", "terminals", "grounded", "v_min", "v_max", "v_min_phase", "v_max_phase", "vpn_min", "vpn_max", "vpp_min", "vpp_max", "vpos_min", "vpos_max", "vneg_max", "vzero_max", "vn_max", "location", "extras"};
// The bounds don't all come in pairs: vneg, vzero and vn have a maximum but no minimum, so
// positions can't be worked out by pairing. "extras" is a listed member at 17, which differs from
// an unknown member, reported as 18 with the flag set.
KEL_MEMBER_LOOKUP(match_dist_bus_field, k_dist_bus_field_names)
constexpr std::string_view k_dist_line_code_field_names[] = {"name", "n_conductors", "r_series", "x_series", "g_from", "b_from", "g_to", "b_to", "i_max", "s_max", "source", "extras"};
// The tables of the line code, line and switch share names but not numbers: "extras" is 11 here,
// 10 for a line and 7 for a switch.
KEL_MEMBER_LOOKUP(match_dist_line_code_field, k_dist_line_code_field_names)
constexpr std::string_view k_dist_line_field_names[] = {"name", "bus_from", "bus_to", "terminal_map_from", "terminal_map_to", "linecode", "length", "route", "i_max", "s_max", "extras"};
KEL_MEMBER_LOOKUP(match_dist_line_field, k_dist_line_field_names)
constexpr std::string_view k_dist_switch_field_names[] = {"name", "bus_from", "bus_to", "terminal_map_from", "terminal_map_to", "open", "i_max", "extras"};
KEL_MEMBER_LOOKUP(match_dist_switch_field, k_dist_switch_field_names)
constexpr std::string_view k_dist_capacitor_field_names[] = {"name", "bus", "terminal_map", "configuration", "q_rated", "v_nom", "extras"};
KEL_MEMBER_LOOKUP(match_dist_capacitor_field, k_dist_capacitor_field_names)
constexpr std::string_view k_dist_shunt_field_names[] = {"name", "bus", "terminal_map", "g", "b", "extras"};
KEL_MEMBER_LOOKUP(match_dist_shunt_field, k_dist_shunt_field_names)
constexpr std::string_view k_dist_transformer_field_names[] = {"name", "windings", "xsc_pct", "phases", "extras", "lead_lag"};
// "lead_lag" stands after "extras", which closes the other member tables that have it. That makes
// "extras" 4 and "lead_lag" 5, so code that takes the last position to be "extras" would be wrong
// for this record.
KEL_MEMBER_LOOKUP(match_dist_transformer_field, k_dist_transformer_field_names)
constexpr std::string_view k_dist_winding_field_names[] = {"bus", "terminal_map", "conn", "v_ref", "s_rating", "r_pct", "tap", "r_neutral", "x_neutral"};
// A winding has neither "name" nor "extras" in its table; either of them in the input is reported
// as unknown, with the number 9.
KEL_MEMBER_LOOKUP(match_dist_winding_field, k_dist_winding_field_names)
constexpr std::string_view k_winding_connection_variant_names[] = {"wye", "delta"};
KEL_TAG_LOOKUP(match_winding_connection_variant, k_winding_connection_variant_names)
constexpr std::string_view k_voltage_source_field_names[] = {"name", "bus", "terminal_map", "v_magnitude", "v_angle", "energy_cost_rate", "extras"};
KEL_MEMBER_LOOKUP(match_voltage_source_field, k_voltage_source_field_names)
constexpr std::string_view k_dist_load_field_names[] = {"name", "bus", "terminal_map", "configuration", "p_nom", "q_nom", "voltage_model", "extras"};
KEL_MEMBER_LOOKUP(match_dist_load_field, k_dist_load_field_names)
constexpr std::string_view k_dist_configuration_variant_names[] = {"wye", "delta", "single_phase"};
// The first two entries agree with the winding connections, but the third does not exist there:
// "single_phase" is 2 for this lookup and an error for match_winding_connection_variant.
KEL_TAG_LOOKUP(match_dist_configuration_variant, k_dist_configuration_variant_names)
constexpr std::string_view k_dist_load_model_variant_names[] = {"constant_power", "constant_current", "constant_impedance", "zip", "exponential"};
KEL_TAG_LOOKUP(match_dist_load_model_variant, k_dist_load_model_variant_names)
constexpr std::string_view k_dist_generator_field_names[] = {"name", "bus", "terminal_map", "configuration", "p_nom", "q_nom", "p_min", "p_max", "q_min", "q_max", "cost", "s_max", "i_max", "extras"};
KEL_MEMBER_LOOKUP(match_dist_generator_field, k_dist_generator_field_names)
constexpr std::string_view k_dist_ibr_field_names[] = {"name", "bus", "terminal_map", "topology", "prime_mover", "s_max", "i_max", "p_avail", "p_min", "p_max", "q_min", "q_max", "control_profile", "voltage_aggregation", "extras"};
// Resembles the generator table without sharing its numbering: "p_min" is 6 for a generator and 8
// here, since "topology", "prime_mover" and "p_avail" come in between and "configuration" is
// absent.
KEL_MEMBER_LOOKUP(match_dist_ibr_field, k_dist_ibr_field_names)
constexpr std::string_view k_ibr_topology_variant_names[] = {"SINGLE_PHASE", "THREE_LEG", "FOUR_LEG"};
// The inverter-side tokens are stored in upper case, unlike the lower-case configurations above.
// "SINGLE_PHASE" is 0 here, while "single_phase" is 2 in the configuration table, so the numbers
// must not be carried from one to the other.
KEL_TAG_LOOKUP(match_ibr_topology_variant, k_ibr_topology_variant_names)
constexpr std::string_view k_ibr_type_variant_names[] = {"PV", "BATTERY", "GENERIC", "STATCOM", "DSTATCOM"};
KEL_TAG_LOOKUP(match_ibr_type_variant, k_ibr_type_variant_names)
constexpr std::string_view k_voltage_aggregation_variant_names[] = {"PER_PHASE", "AVERAGE"};
KEL_TAG_LOOKUP(match_voltage_aggregation_variant, k_voltage_aggregation_variant_names)
constexpr std::string_view k_dist_control_profile_field_names[] = {"name", "power_factor", "volt_var", "volt_watt", "extras"};
KEL_MEMBER_LOOKUP(match_dist_control_profile_field, k_dist_control_profile_field_names)
constexpr std::string_view k_volt_var_control_field_names[] = {"voltage_reference", "breakpoints", "q_limits", "q_unit", "q_ref", "p_min_for_q", "p_min_for_q_max"};
// The first two positions agree with the volt-watt table that follows, and positions 2 to 4 hold
// its limits, unit and reference under q names instead of p names. Two further members bring the
// count to seven, so an unknown name gives 7 here and 5 there.
KEL_MEMBER_LOOKUP(match_volt_var_control_field, k_volt_var_control_field_names)
constexpr std::string_view k_volt_watt_control_field_names[] = {"voltage_reference", "breakpoints", "p_limits", "p_unit", "p_ref"};
KEL_MEMBER_LOOKUP(match_volt_watt_control_field, k_volt_watt_control_field_names)
constexpr std::string_view k_voltage_reference_variant_names[] = {"PN_PER_PHASE", "PP_PER_PHASE", "PP_AVERAGED", "PG_AVERAGED", "PN_AVERAGED", "PG_PER_PHASE"};
// The tokens are not grouped by kind: PP_PER_PHASE is 1, PG_AVERAGED is 3 and PG_PER_PHASE is 5.
// Sorting the list would renumber them.
KEL_TAG_LOOKUP(match_voltage_reference_variant, k_voltage_reference_variant_names)
constexpr std::string_view k_q_unit_variant_names[] = {"VA_FRACTION", "VAR"};
// "VA_FRACTION" is 0 for both the reactive and the active unit, but the second token differs:
// "VAR" is refused by the active lookup and "W" by this one.
KEL_TAG_LOOKUP(match_q_unit_variant, k_q_unit_variant_names)
constexpr std::string_view k_q_ref_variant_names[] = {"VAR_MAX", "VAR_AVAILABLE"};
KEL_TAG_LOOKUP(match_q_ref_variant, k_q_ref_variant_names)
constexpr std::string_view k_p_unit_variant_names[] = {"VA_FRACTION", "W"};
KEL_TAG_LOOKUP(match_p_unit_variant, k_p_unit_variant_names)
constexpr std::string_view k_p_ref_variant_names[] = {"P_AVAILABLE", "P_MAX", "S_MAX"};
KEL_TAG_LOOKUP(match_p_ref_variant, k_p_ref_variant_names)
constexpr std::string_view k_dist_source_format_variant_names[] = {"dss", "bmopf-json", "pmd-json"};
// The tokens contain hyphens where other lists use underscores, and they are part of the stored
// form, so they can't be tidied without changing which input is accepted.
KEL_TAG_LOOKUP(match_dist_source_format_variant, k_dist_source_format_variant_names)
KEL_MEMBER_LOOKUP(match_detailed_connectivity_field, RecordLayout<tx::DetailedConnectivity>::names)
KEL_TAG_LOOKUP(match_omitted_field_variant, tx::k_omitted_field_kind_tokens)
KEL_MEMBER_LOOKUP(match_component_metadata_field, RecordLayout<tx::ComponentMetadata>::names)
KEL_MEMBER_LOOKUP(match_subnetwork_field, RecordLayout<tx::Subnetwork>::names)
KEL_MEMBER_LOOKUP(match_substation_field, RecordLayout<tx::Substation>::names)
KEL_MEMBER_LOOKUP(match_voltage_level_field, RecordLayout<tx::VoltageLevel>::names)
KEL_TAG_LOOKUP(match_voltage_level_topology_kind_variant, tx::k_topology_kind_tokens)
KEL_MEMBER_LOOKUP(match_bus_breaker_bus_field, RecordLayout<tx::BusBreakerBus>::names)
KEL_MEMBER_LOOKUP(match_calculated_bus_field, RecordLayout<tx::CalculatedBus>::names)
KEL_MEMBER_LOOKUP(match_connectivity_node_field, RecordLayout<tx::ConnectivityNode>::names)
KEL_MEMBER_LOOKUP(match_busbar_section_field, RecordLayout<tx::BusbarSection>::names)
KEL_MEMBER_LOOKUP(match_terminal_field, RecordLayout<tx::Terminal>::names)
KEL_MEMBER_LOOKUP(match_topology_switch_field, RecordLayout<tx::TopologySwitch>::names)
KEL_TAG_LOOKUP(match_topology_switch_kind_variant, tx::k_topology_switch_kind_tokens)
KEL_TAG_LOOKUP(match_topology_endpoint_tag, tx::k_topology_endpoint_kind_tokens)
KEL_MEMBER_LOOKUP(match_internal_connection_field, RecordLayout<tx::InternalConnection>::names)
KEL_MEMBER_LOOKUP(match_operational_limit_group_field, RecordLayout<tx::OperationalLimitGroup>::names)
KEL_MEMBER_LOOKUP(match_loading_limits_field, RecordLayout<tx::LimitSet>::names)
KEL_MEMBER_LOOKUP(match_temporary_limit_field, RecordLayout<tx::TemporaryLimit>::names)
KEL_MEMBER_LOOKUP(match_tap_changer_field, RecordLayout<tx::TapChanger>::names)
KEL_TAG_LOOKUP(match_tap_regulation_mode_variant, tx::k_tap_regulation_mode_tokens)
KEL_MEMBER_LOOKUP(match_tap_changer_step_field, RecordLayout<tx::TapChangerStep>::names)
KEL_MEMBER_LOOKUP(match_boundary_line_field, RecordLayout<tx::BoundaryLine>::names)
KEL_MEMBER_LOOKUP(match_boundary_line_generation_field, RecordLayout<tx::BoundaryLineGeneration>::names)
KEL_MEMBER_LOOKUP(match_tie_line_field, RecordLayout<tx::TieLine>::names)
KEL_MEMBER_LOOKUP(match_dc_converter_unit_field, RecordLayout<tx::DcConverterUnit>::names)
KEL_TAG_LOOKUP(match_dc_converter_operation_mode_variant, tx::k_dc_converter_unit_operation_mode_tokens)
KEL_MEMBER_LOOKUP(match_dc_topological_node_field, RecordLayout<tx::DcTopologicalNode>::names)
KEL_MEMBER_LOOKUP(match_dc_node_field, RecordLayout<tx::DcNode>::names)
KEL_MEMBER_LOOKUP(match_dc_terminal_field, RecordLayout<tx::DcTerminal>::names)
KEL_TAG_LOOKUP(match_dc_polarity_variant, tx::k_dc_polarity_tokens)
KEL_MEMBER_LOOKUP(match_dc_ground_field, RecordLayout<tx::DcGround>::names)
KEL_MEMBER_LOOKUP(match_dc_busbar_field, RecordLayout<tx::DcBusbar>::names)
KEL_MEMBER_LOOKUP(match_dc_line_field, RecordLayout<tx::DcLine>::names)
KEL_MEMBER_LOOKUP(match_dc_series_device_field, RecordLayout<tx::DcSeriesDevice>::names)
KEL_MEMBER_LOOKUP(match_dc_switch_field, RecordLayout<tx::DcSwitch>::names)
KEL_TAG_LOOKUP(match_dc_switch_kind_variant, tx::k_dc_switch_kind_tokens)
KEL_MEMBER_LOOKUP(match_voltage_source_converter_field, RecordLayout<tx::VoltageSourceConverter>::names)
KEL_TAG_LOOKUP(match_vsc_control_mode_variant, tx::k_converter_control_mode_tokens)
KEL_MEMBER_LOOKUP(match_droop_curve_segment_field, RecordLayout<tx::DroopCurveSegment>::names)
KEL_MEMBER_LOOKUP(match_line_commutated_converter_field, RecordLayout<tx::LineCommutatedConverter>::names)
KEL_TAG_LOOKUP(match_converter_reactive_model_variant, tx::k_converter_reactive_model_tokens)
KEL_TAG_LOOKUP(match_converter_operating_mode_variant, tx::k_converter_operating_mode_tokens)
KEL_TAG_LOOKUP(match_reactive_limits_variant, k_reactive_limits_tokens)
KEL_MEMBER_LOOKUP(match_min_max_reactive_limits_field, RecordLayout<tx::MinMaxReactiveLimits>::names)
KEL_MEMBER_LOOKUP(match_reactive_capability_curve_field, RecordLayout<tx::ReactiveCapabilityCurve>::names)
KEL_TAG_LOOKUP(match_curve_style_variant, k_curve_style_tokens)
KEL_MEMBER_LOOKUP(match_reactive_capability_curve_point_field, RecordLayout<tx::ReactiveCapabilityCurvePoint>::names)

#undef KEL_MEMBER_LOOKUP
#undef KEL_TAG_LOOKUP

// ---------------------------------------------------------------------------------------------
// Struct variants of neighbouring records and tags read from held values.

constexpr std::string_view k_branches_in_subsystem_field_names[] = {"subsystem", "low_voltage_3w"};
// The four names run minimum then maximum, first for the zero-power values and then for the
// slopes, so "slope_min" is 2 and an unknown name gives 4.
constexpr std::string_view k_bounded_reactive_capability_field_names[] = {
    "reactive_power_at_zero_active_power_min", "reactive_power_at_zero_active_power_max", "slope_min", "slope_max"};
// Written by hand after the macros have been undefined, yet it follows the same pattern as the
// generated pairs. The text form and the bytes form must keep using the same table.
FieldMatch match_zip_load_model_field(std::string_view name) noexcept {
  return match_field(RecordLayout<tx::ZipLoadModel>::names, name);
}

FieldMatch match_zip_load_model_field_bytes(std::span<const std::byte> name) noexcept {
  return match_field_bytes(RecordLayout<tx::ZipLoadModel>::names, name);
}

// Has a text form alone in this group, with no _bytes partner, as does the bounded capability
// lookup after it. An unknown name gives {2, true}.
FieldMatch match_branches_in_subsystem_field(std::string_view name) noexcept {
  return match_field(k_branches_in_subsystem_field_names, name);
}

FieldMatch match_bounded_reactive_capability_field(std::string_view name) noexcept {
  return match_field(k_bounded_reactive_capability_field_names, name);
}

namespace {

// The order here fixes more than the returned number: a held tag may itself be a position, so
// stored input with 1 means "named". Reordering would change the meaning of such input, not just
// the numbering inside the program. The same holds for the objective, capability and termination
// lists below.
constexpr std::string_view k_join_name_tags[] = {"anonymous", "named"};
constexpr std::string_view k_objective_term_tags[] = {"network_generator_cost", "active_power_dispatch_cost"};
constexpr std::string_view k_scuc_reactive_capability_tags[] = {"none", "linear", "bounded"};
// "none" is 1 in this list but 0 in the reactive capability list above it, so the two results
// can't be compared with each other.
constexpr std::string_view k_constraint_selection_tags[] = {"all", "none", "only"};
constexpr std::string_view k_termination_tags[] = {"converged", "iteration_limit", "infeasible",
                                                   "unbounded", "failed",          "not_reported"};

// The tag of an internally tagged union: its name or its position.
core::json::Result<std::uint8_t> match_internal_held_tag(std::span<const std::string_view> tags,
                                                         core::json::Value tag) {
  // The type is tested before the value is taken out, and a string goes to the name lookup alone.
  // A string of digits such as "1" is therefore looked up as a name and not read as a position.
  if (tag.is_string()) return match_tag(tags, tag.as_string());
  // Accepts a number as a position when it is held as an unsigned integer; other kinds of number
  // fall through to the type error. With the two join tags, 1 gives "named", and 2 gives an
  // invalid-value error from variant_from_index.
  if (tag.is_number() && tag.as_number().kind == core::json::NumberKind::u64) {
    return variant_from_index(tag.as_number().u64, tags.size());
  }
  // Reached by values such as true, null, arrays and objects. The error names the type that was
  // found, which sets it apart from the unknown-name and out-of-range errors above.
  return invalid_type_of(tag, core::json::k_expect_variant_identifier);
}

}  // namespace

// Accepts "named" or the number 1 with the same result, 1. The wrapper keeps the table private to
// this namespace block, so callers see just the number.
core::json::Result<std::uint8_t> match_join_name_tag_buffered(core::json::Value tag) {
  return match_internal_held_tag(k_join_name_tags, tag);
}

core::json::Result<std::uint8_t> match_objective_term_tag_buffered(core::json::Value tag) {
  return match_internal_held_tag(k_objective_term_tags, tag);
}

// Gives a termination name the same number as match_termination_variant, but takes a held JSON
// value, and so also accepts a position: "infeasible" and 2 both give 2.
core::json::Result<std::uint8_t> match_termination_tag_buffered(core::json::Value tag) {
  return match_internal_held_tag(k_termination_tags, tag);
}

// "bounded" gives 2, the variant whose members match_bounded_reactive_capability_field looks up.
core::json::Result<std::uint8_t> match_scuc_reactive_capability_tag_buffered(core::json::Value tag) {
  return match_internal_held_tag(k_scuc_reactive_capability_tags, tag);
}

// An adjacent tag, by the rule every adjacently tagged record reads its held tag with.
core::json::Result<std::uint8_t> match_constraint_selection_tag_buffered(core::json::Value tag) {
  // The value is already in memory, so a HeldReader is wrapped round it to let read_adjacent_tag
  // take it through a reader. This lookup doesn't go through match_internal_held_tag, so a change
  // to the rules there leaves constraint selections untouched.
  core::json::HeldReader reader(tag);
  // An error from the read leaves the function at this point, so the cast below runs just for a
  // successful match. The list has three tags, and their positions fit easily in eight bits.
  KEL_ASSIGN_OR_RETURN(std::size_t index, read_adjacent_tag(reader, k_constraint_selection_tags));
  return static_cast<std::uint8_t>(index);
}

}  // namespace kelvane::facade
