// The detailed connectivity records against their published member tables: each record's table
// (names, order, required members), case tables generated from the published forms and run on
// both reading roads (JSON text, and a held value tree), and a document holding every collection
// that reads the same in object and positional form and writes back byte for byte.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "facade/stored/dto/balanced_tables.h"
#include "facade/stored/dto/detailed_connectivity.h"
#include "facade/stored/dto/detailed_connectivity_tables.h"
#include "facade/stored/dto/reactive_limits_tables.h"
#include "facade/stored/dto/record_roads.h"

namespace kelvane::facade {
namespace {

namespace json = core::json;

// ---------------------------------------------------------------------------------------------
// The published member tables, transcribed: forms, rules and enumeration spellings.

enum class Form {
  // Written as an object with component_type and local_id, or as a two-value array in positional
  // form; both stand for the same identity.
  identity,
  text,
  float_number,
  boolean,
  u8,
  u32,
  i32,
  // Takes the same range as u64 and gets the same sample value. The two are kept apart because the
  // readers' messages name the expected type, "usize" here and "u64" for the next one.
  count,  // unsigned 64-bit, named "usize"
  u64,    // unsigned 64-bit, named "u64"
  enumeration,
  // The sample value is a list holding the same generated record twice, so this form pulls in the
  // table of another record.
  records,     // list of the record named in `detail`
  identities,  // list of identities
  texts,       // list of texts
  counts,      // list of counts
  record,      // the record named in `detail`
  map,         // text to text
  // A tagged value: an object with the members kind and limits, or in positional form a two-value
  // array of the tag and the content.
  reactive_limits,
  // Tagged like reactive_limits, but the object names its content "component" and that content is
  // an identity.
  endpoint,
};

// Decides what the tests expect when a member is absent or null. Required: absence and null are
// both refused. Optional: both read, and the member is left out of the output. Defaulted: null is
// refused just as for a required member, yet a positional form may stop before it.
enum class Rule { required, optional, defaulted };

// One row of a published table. The form selects the sample value in value_text() and the bad
// values in refusals(); the rule selects which of those outcomes count as errors.
struct ConnectivityMember {
  std::string_view name;
  Form form;
  Rule rule;
  // Filled for the forms enumeration, record and records, and empty for the rest. It is a key of
  // enumerations() for the first and a name known to published() for the other two, so a
  // misspelling shows up as an exception from at() or as a test failure.
  std::string_view detail = {};  // record or enumeration name
};

// The order of members matters: it is the order of the values in positional form, the order in
// which members are written, and the order compared with the layout's names.
struct Record {
  std::string_view name;
  std::vector<ConnectivityMember> members;
};

using F = Form;
using U = Rule;

// The order of the spellings is part of the expected results. The last one is the sample value,
// the first is used in the refused object forms, and the whole list is printed in sequence in the
// unknown variant message.
const std::map<std::string_view, std::vector<std::string_view>>& enumerations() {
  static const std::map<std::string_view, std::vector<std::string_view>> table = {
      {"OmittedFieldKind",
       {"active_power", "reactive_power", "voltage_setpoint", "rated_apparent_power", "shunt_conductance_per_section"}},
      {"TopologyKind", {"bus_breaker", "node_breaker"}},
      {"TopologySwitchKind", {"breaker", "disconnector", "load_break_switch"}},
      {"TapChangerKind", {"ratio", "phase"}},
      {"TapRegulationMode", {"voltage", "reactive_power", "active_power", "current"}},
      {"DcConverterOperationMode", {"bipolar", "monopolar_ground_return", "monopolar_metallic_return"}},
      {"DcPolarity", {"positive", "middle", "negative"}},
      {"DcSwitchKind", {"switch", "breaker", "disconnector"}},
      {"ConverterControlMode",
       {"active_power_at_pcc", "dc_voltage", "dc_current", "active_power_at_pcc_and_dc_voltage_droop_curve",
        "active_power_at_pcc_and_dc_voltage_droop", "active_power_at_pcc_and_dc_voltage_droop_with_compensation",
        "active_power_at_pcc_and_dc_voltage_droop_pilot"}},
      {"ConverterReactiveModel", {"fixed_power_factor", "calculated_power_factor"}},
      {"ConverterOperatingMode", {"rectifier", "inverter"}},
      {"CurveStyle", {"constant_y_value", "straight_line_y_values"}},
  };
  return table;
}

// The members the two converter stations share, then what each adds, in station order.
std::vector<ConnectivityMember> station(std::vector<ConnectivityMember> middle, std::vector<ConnectivityMember> solved_tail) {
  // The 22 members both stations begin with. Adding or moving one here shifts the positions in
  // both station tables, and with them the expected lengths in the positional cases.
  std::vector<ConnectivityMember> out = {
      {"component", F::identity, U::required},
      {"dc_converter_unit", F::identity, U::optional},
      {"dc_terminal1", F::record, U::required, "DcTerminal"},
      {"dc_terminal2", F::record, U::required, "DcTerminal"},
      {"base_apparent_power_mva", F::float_number, U::optional},
      {"minimum_active_power_mw", F::float_number, U::optional},
      {"maximum_active_power_mw", F::float_number, U::optional},
      {"minimum_dc_voltage_kv", F::float_number, U::optional},
      {"maximum_dc_voltage_kv", F::float_number, U::optional},
      {"rated_dc_voltage_kv", F::float_number, U::optional},
      {"valve_u0_kv", F::float_number, U::optional},
      {"number_of_valves", F::u32, U::optional},
      {"idle_loss_mw", F::float_number, U::optional},
      {"switching_loss_mw_per_ampere", F::float_number, U::optional},
      {"resistive_loss_ohm", F::float_number, U::optional},
      {"control_mode", F::enumeration, U::optional, "ConverterControlMode"},
      {"active_power_at_pcc_mw", F::float_number, U::optional},
      {"reactive_power_at_pcc_mvar", F::float_number, U::optional},
      {"target_active_power_mw", F::float_number, U::optional},
      {"target_dc_voltage_kv", F::float_number, U::optional},
      {"pcc_terminal", F::record, U::optional, "TerminalReference"},
      {"droop_curve", F::record, U::optional, "DroopCurve"},
  };
  // The station's own members sit between the shared start and the shared solved values, so they
  // cannot simply be added at the end. For VoltageSourceConverter this gives 22 + 9 + 4 + 3 = 38
  // members, for LineCommutatedConverter 22 + 11 + 4 + 2 = 39.
  out.insert(out.end(), middle.begin(), middle.end());
  // Four more shared members, which come after the station's own settings and before its own
  // solved values.
  for (std::string_view name : {"pole_loss_active_power_mw", "dc_current_a", "ac_voltage_kv", "dc_voltage_kv"}) {
    out.push_back({name, F::float_number, U::optional});
  }
  out.insert(out.end(), solved_tail.begin(), solved_tail.end());
  return out;
}

// Shortens the long runs of optional numbers in the tables. The names are kept as views, so
// callers must pass text that outlives the tables; the string literals used here do.
std::vector<ConnectivityMember> optional_floats(std::initializer_list<std::string_view> names) {
  std::vector<ConnectivityMember> out;
  for (std::string_view name : names) out.push_back({name, F::float_number, U::optional});
  return out;
}

// Appends tail to its own copy of head, so the order of the arguments is the order of the members.
// Calls can be nested to put a single member of another form between two runs of numbers.
std::vector<ConnectivityMember> joined(std::vector<ConnectivityMember> head, const std::vector<ConnectivityMember>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Built once, on the first call, and not changed afterwards. That is what lets published() hand
// out references to its elements and lets the tests keep them while generating cases.
const std::vector<Record>& published_records() {
  static const std::vector<Record> records = [] {
    // Rows that recur in many tables with the same form and rule. A record whose component is
    // optional, such as Terminal, TapChanger or DcTerminal, spells out its own row instead of
    // using this one.
    const ConnectivityMember component{"component", F::identity, U::required};
    const ConnectivityMember container{"equipment_container", F::identity, U::optional};
    std::vector<Record> out = {
        {"OmittedField", {component, {"field", F::enumeration, U::required, "OmittedFieldKind"}}},
        {"ComponentMetadata",
         {component,
          {"name", F::text, U::optional},
          container,
          {"aliases", F::records, U::defaulted, "ComponentAlias"},
          {"external_identifiers", F::records, U::defaulted, "ExternalIdentifier"},
          {"properties", F::map, U::defaulted},
          {"fictitious", F::boolean, U::defaulted}}},
        {"ComponentAlias", {{"value", F::text, U::required}, {"alias_type", F::text, U::optional}}},
        {"ExternalIdentifier", {{"value", F::text, U::required}, {"authority", F::text, U::optional}}},
        {"Subnetwork",
         {component,
          {"parent", F::identity, U::required},
          {"case_metadata", F::record, U::required, "CaseMetadata"},
          {"components", F::identities, U::defaulted}}},
        {"CaseMetadata",
         {{"case_date", F::text, U::optional},
          {"forecast_distance", F::i32, U::optional},
          {"source_model_format", F::text, U::optional},
          {"minimum_validation_level", F::text, U::optional}}},
        {"Substation",
         {component,
          {"country", F::text, U::optional},
          {"operator", F::text, U::optional},
          {"geographical_tags", F::texts, U::defaulted}}},
        {"VoltageLevel",
         {component,
          {"substation", F::identity, U::optional},
          {"nominal_kv", F::float_number, U::required},
          {"low_voltage_limit_kv", F::float_number, U::optional},
          {"high_voltage_limit_kv", F::float_number, U::optional},
          {"topology_kind", F::enumeration, U::required, "TopologyKind"},
          {"buses", F::counts, U::defaulted}}},
        {"BusBreakerBus",
         {component,
          {"voltage_level", F::identity, U::required},
          {"calculated_bus", F::count, U::optional},
          {"voltage_kv", F::float_number, U::optional},
          {"angle_degrees", F::float_number, U::optional}}},
        {"CalculatedBus",
         {{"voltage_level", F::identity, U::required},
          {"calculated_bus", F::count, U::required},
          {"nodes", F::identities, U::required},
          {"voltage_kv", F::float_number, U::optional},
          {"angle_degrees", F::float_number, U::optional}}},
        {"ConnectivityNode",
         {component,
          {"voltage_level", F::identity, U::required},
          {"node_number", F::i32, U::optional},
          {"calculated_bus", F::count, U::optional}}},
        {"BusbarSection",
         {component, {"voltage_level", F::identity, U::required}, {"node", F::identity, U::required}}},
        {"Junction", {component}},
        {"Terminal",
         {{"component", F::identity, U::optional},
          {"equipment", F::identity, U::required},
          {"terminal", F::u8, U::required},
          {"voltage_level", F::identity, U::required},
          {"bus", F::identity, U::optional},
          {"connectable_bus", F::identity, U::optional},
          {"node", F::identity, U::optional},
          {"connected", F::boolean, U::required},
          {"active_power_mw", F::float_number, U::optional},
          {"reactive_power_mvar", F::float_number, U::optional}}},
        {"TopologySwitch",
         {component,
          {"voltage_level", F::identity, U::required},
          {"kind", F::enumeration, U::required, "TopologySwitchKind"},
          {"endpoint1", F::endpoint, U::required},
          {"endpoint2", F::endpoint, U::required},
          {"open", F::boolean, U::required},
          {"retained", F::boolean, U::defaulted}}},
        {"InternalConnection",
         {{"voltage_level", F::identity, U::required},
          {"node1", F::identity, U::required},
          {"node2", F::identity, U::required}}},
        {"OperationalLimitGroup",
         {{"equipment", F::identity, U::required},
          {"terminal", F::u8, U::required},
          {"id", F::text, U::required},
          {"properties", F::map, U::defaulted},
          {"selected", F::boolean, U::defaulted},
          {"current_limits", F::record, U::optional, "LoadingLimits"},
          {"active_power_limits", F::record, U::optional, "LoadingLimits"},
          {"apparent_power_limits", F::record, U::optional, "LoadingLimits"}}},
        {"LoadingLimits",
         {{"permanent_limit", F::float_number, U::optional},
          {"permanent_limit_name", F::text, U::optional},
          {"temporary_limits", F::records, U::defaulted, "TemporaryLimit"}}},
        {"TemporaryLimit",
         {{"name", F::text, U::required},
          {"value", F::float_number, U::required},
          {"acceptable_duration_seconds", F::u64, U::required},
          {"fictitious", F::boolean, U::defaulted}}},
        {"TapChanger",
         {{"component", F::identity, U::optional},
          {"transformer", F::identity, U::required},
          {"winding", F::u8, U::required},
          {"kind", F::enumeration, U::required, "TapChangerKind"},
          {"tap_position", F::i32, U::optional},
          {"solved_tap_position", F::i32, U::optional},
          {"low_tap_position", F::i32, U::required},
          {"neutral_tap_position", F::i32, U::optional},
          {"normal_tap_position", F::i32, U::optional},
          {"voltage_step_increment_percent", F::float_number, U::optional},
          {"load_tap_changing_capabilities", F::boolean, U::required},
          {"regulating", F::boolean, U::required},
          {"regulation_mode", F::enumeration, U::optional, "TapRegulationMode"},
          {"regulation_value", F::float_number, U::optional},
          {"target_deadband", F::float_number, U::optional},
          {"regulation_terminal", F::record, U::optional, "TerminalReference"},
          {"steps", F::records, U::required, "TapChangerStep"}}},
        {"TapChangerStep",
         {{"position", F::i32, U::required},
          {"rho", F::float_number, U::required},
          {"alpha_degrees", F::float_number, U::required},
          {"resistance_deviation_percent", F::float_number, U::required},
          {"reactance_deviation_percent", F::float_number, U::required},
          {"conductance_deviation_percent", F::float_number, U::required},
          {"susceptance_deviation_percent", F::float_number, U::required}}},
        {"TerminalReference", {{"equipment", F::identity, U::required}, {"terminal", F::u8, U::required}}},
        {"EquipmentReactiveLimits",
         {{"equipment", F::identity, U::required}, {"limits", F::reactive_limits, U::required}}},
        {"MinMaxReactiveLimits",
         {{"minimum_reactive_power_mvar", F::float_number, U::required},
          {"maximum_reactive_power_mvar", F::float_number, U::required},
          {"properties", F::map, U::defaulted}}},
        {"ReactiveCapabilityCurve",
         {{"curve_style", F::enumeration, U::required, "CurveStyle"},
          {"properties", F::map, U::defaulted},
          {"points", F::records, U::required, "ReactiveCapabilityCurvePoint"}}},
        {"ReactiveCapabilityCurvePoint",
         {{"active_power_mw", F::float_number, U::required},
          {"minimum_reactive_power_mvar", F::float_number, U::required},
          {"maximum_reactive_power_mvar", F::float_number, U::required},
          {"properties", F::map, U::defaulted}}},
        {"BoundaryLine",
         joined({component, {"voltage_level", F::identity, U::required},
                 {"active_power_setpoint_mw", F::float_number, U::required},
                 {"reactive_power_setpoint_mvar", F::float_number, U::required},
                 {"resistance_ohm", F::float_number, U::required}, {"reactance_ohm", F::float_number, U::required},
                 {"conductance_siemens", F::float_number, U::required},
                 {"susceptance_siemens", F::float_number, U::required}, {"pairing_key", F::text, U::optional},
                 {"generation", F::record, U::optional, "BoundaryLineGeneration"}},
                {{"calculation_load", F::identity, U::optional}, {"calculation_generator", F::identity, U::optional}})},
        {"BoundaryLineGeneration",
         joined(joined({{"voltage_regulation_on", F::boolean, U::required}},
                       optional_floats({"minimum_active_power_mw", "maximum_active_power_mw", "target_active_power_mw",
                                        "target_reactive_power_mvar", "target_voltage_kv"})),
                {{"reactive_limits", F::reactive_limits, U::optional}})},
        {"TieLine",
         {component,
          {"boundary_line1", F::identity, U::required},
          {"boundary_line2", F::identity, U::required},
          {"calculation_branch", F::identity, U::optional}}},
        {"DcConverterUnit",
         {component,
          {"substation", F::identity, U::optional},
          {"operation_mode", F::enumeration, U::required, "DcConverterOperationMode"}}},
        {"DcTopologicalNode", {component, {"dc_converter_unit", F::identity, U::optional}}},
        {"DcNode",
         {component,
          {"nominal_voltage_kv", F::float_number, U::optional},
          {"dc_converter_unit", F::identity, U::optional},
          {"dc_topological_node", F::identity, U::optional},
          {"voltage_kv", F::float_number, U::optional}}},
        {"DcTerminal",
         {{"component", F::identity, U::optional},
          {"sequence_number", F::u32, U::optional},
          {"dc_node", F::identity, U::optional},
          {"dc_topological_node", F::identity, U::optional},
          {"polarity", F::enumeration, U::optional, "DcPolarity"},
          {"connected", F::boolean, U::optional},
          {"active_power_mw", F::float_number, U::optional},
          {"current_a", F::float_number, U::optional}}},
        {"DcGround",
         joined({component, container, {"dc_terminal", F::record, U::required, "DcTerminal"}},
                optional_floats({"rated_dc_voltage_kv", "resistance_ohm", "inductance_h"}))},
        {"DcBusbar",
         {component, container, {"dc_terminal", F::record, U::required, "DcTerminal"},
          {"rated_dc_voltage_kv", F::float_number, U::optional}}},
        {"DcLine",
         joined({component, container, {"dc_terminal1", F::record, U::required, "DcTerminal"},
                 {"dc_terminal2", F::record, U::required, "DcTerminal"}},
                optional_floats({"rated_dc_voltage_kv", "resistance_ohm", "inductance_h", "capacitance_f",
                                 "length_km"}))},
        {"DcSeriesDevice",
         joined({component, container, {"dc_terminal1", F::record, U::required, "DcTerminal"},
                 {"dc_terminal2", F::record, U::required, "DcTerminal"}},
                optional_floats({"rated_dc_voltage_kv", "resistance_ohm", "inductance_h"}))},
        {"DcSwitch",
         {component,
          container,
          {"dc_terminal1", F::record, U::required, "DcTerminal"},
          {"dc_terminal2", F::record, U::required, "DcTerminal"},
          {"kind", F::enumeration, U::required, "DcSwitchKind"},
          {"rated_dc_voltage_kv", F::float_number, U::optional},
          {"open", F::boolean, U::optional},
          {"resistance_ohm", F::float_number, U::optional}}},
        {"DroopCurve", {{"segments", F::records, U::required, "DroopCurveSegment"}}},
        {"DroopCurveSegment",
         {{"minimum_voltage_kv", F::float_number, U::required},
          {"maximum_voltage_kv", F::float_number, U::required},
          {"k", F::float_number, U::required}}},
        {"VoltageSourceConverter",
         station(joined(optional_floats({"droop", "droop_compensation", "q_share", "maximum_modulation_index",
                                         "maximum_valve_current_a"}),
                        joined({{"voltage_regulator_on", F::boolean, U::optional}},
                               joined(optional_floats({"voltage_setpoint_kv", "reactive_power_setpoint_mvar"}),
                                      {{"reactive_limits", F::reactive_limits, U::optional}}))),
                 optional_floats({"delta_degrees", "uf_kv", "uv_kv"}))},
        {"LineCommutatedConverter",
         station(joined({{"reactive_model", F::enumeration, U::optional, "ConverterReactiveModel"},
                         {"power_factor", F::float_number, U::optional},
                         {"operating_mode", F::enumeration, U::optional, "ConverterOperatingMode"}},
                        optional_floats({"rated_dc_current_a", "minimum_alpha_degrees", "maximum_alpha_degrees",
                                         "minimum_gamma_degrees", "maximum_gamma_degrees", "target_alpha_degrees",
                                         "target_gamma_degrees", "target_dc_current_a"})),
                 optional_floats({"alpha_degrees", "gamma_degrees"}))},
        {"ShuntBlock",
         {{"steps", F::u32, U::required}, {"g", F::float_number, U::required}, {"b", F::float_number, U::required}}},
        {"BranchRatingSet", {{"name", F::text, U::required}, {"rate_mva", F::float_number, U::required}}},
    };
    return out;
  }();
  return records;
}

// An unknown name is reported as a test failure, not as a crash: the caller gets a record without
// members and carries on, so record_text() would yield {} or []. The empty record is static
// because a reference to it is returned.
const Record& published(std::string_view name) {
  for (const Record& record : published_records()) {
    if (record.name == name) return record;
  }
  ADD_FAILURE() << "no published table for " << name;
  static const Record none{};
  return none;
}

// The collections of the container, in member order, with their element records.
constexpr std::pair<std::string_view, std::string_view> k_collections[] = {
    {"omitted_fields", "OmittedField"},
    {"component_metadata", "ComponentMetadata"},
    {"subnetworks", "Subnetwork"},
    {"substations", "Substation"},
    {"voltage_levels", "VoltageLevel"},
    {"bus_breaker_buses", "BusBreakerBus"},
    {"calculated_buses", "CalculatedBus"},
    {"connectivity_nodes", "ConnectivityNode"},
    {"busbar_sections", "BusbarSection"},
    {"junctions", "Junction"},
    {"terminals", "Terminal"},
    {"switches", "TopologySwitch"},
    {"internal_connections", "InternalConnection"},
    {"operational_limit_groups", "OperationalLimitGroup"},
    {"tap_changers", "TapChanger"},
    {"equipment_reactive_limits", "EquipmentReactiveLimits"},
    {"boundary_lines", "BoundaryLine"},
    {"tie_lines", "TieLine"},
    {"dc_converter_units", "DcConverterUnit"},
    {"dc_topological_nodes", "DcTopologicalNode"},
    {"dc_nodes", "DcNode"},
    {"dc_grounds", "DcGround"},
    {"dc_busbars", "DcBusbar"},
    {"dc_lines", "DcLine"},
    {"dc_series_devices", "DcSeriesDevice"},
    {"dc_switches", "DcSwitch"},
    {"voltage_source_converters", "VoltageSourceConverter"},
    {"line_commutated_converters", "LineCommutatedConverter"},
};

// ---------------------------------------------------------------------------------------------
// Each record type by both roads, with the shape its table gives it.

struct ConnectivityRoad {
  // Plain function pointers hide the record type, which lets records of different C++ types share
  // one table and one test loop.
  std::string (*text)(std::string_view);  // written back compactly, or "error: {message}"
  // Same contract as text, but the input goes through a held value tree first. The two are kept
  // apart because some bad inputs give a different message on each road.
  std::string (*held)(std::string_view);
  // A view of the layout's own array, in positional order. It owns nothing, so the array has to
  // outlive the table in roads().
  std::span<const std::string_view> names;
  // Runs parallel to names: entry i gives the rule for names[i].
  std::span<const json::MemberRule> rules;
};

// Ties a record type to its two round trip functions and to its layout. A type can be listed in
// roads() only if RecordLayout is defined for it with names and rules.
template <class R>
ConnectivityRoad road() {
  return ConnectivityRoad{&stored::roads::through_text<R>, &stored::roads::through_held<R>, std::span<const std::string_view>(RecordLayout<R>::names),
              std::span<const json::MemberRule>(RecordLayout<R>::rules)};
}

// The keys are the published names, not the C++ ones, and these can differ: "LoadingLimits" is
// read by tx::LimitSet. A record added to published_records() needs an entry here as well, or the
// size check in the first test fails.
const std::map<std::string_view, ConnectivityRoad>& roads() {
  static const std::map<std::string_view, ConnectivityRoad> table = {
      {"OmittedField", road<tx::OmittedField>()},
      {"ComponentMetadata", road<tx::ComponentMetadata>()},
      {"ComponentAlias", road<tx::ComponentAlias>()},
      {"ExternalIdentifier", road<tx::ExternalIdentifier>()},
      {"Subnetwork", road<tx::Subnetwork>()},
      {"CaseMetadata", road<tx::CaseMetadata>()},
      {"Substation", road<tx::Substation>()},
      {"VoltageLevel", road<tx::VoltageLevel>()},
      {"BusBreakerBus", road<tx::BusBreakerBus>()},
      {"CalculatedBus", road<tx::CalculatedBus>()},
      {"ConnectivityNode", road<tx::ConnectivityNode>()},
      {"BusbarSection", road<tx::BusbarSection>()},
      {"Junction", road<tx::Junction>()},
      {"Terminal", road<tx::Terminal>()},
      {"TopologySwitch", road<tx::TopologySwitch>()},
      {"InternalConnection", road<tx::InternalConnection>()},
      {"OperationalLimitGroup", road<tx::OperationalLimitGroup>()},
      {"LoadingLimits", road<tx::LimitSet>()},
      {"TemporaryLimit", road<tx::TemporaryLimit>()},
      {"TapChanger", road<tx::TapChanger>()},
      {"TapChangerStep", road<tx::TapChangerStep>()},
      {"TerminalReference", road<tx::TerminalReference>()},
      {"EquipmentReactiveLimits", road<tx::EquipmentReactiveLimits>()},
      {"MinMaxReactiveLimits", road<tx::MinMaxReactiveLimits>()},
      {"ReactiveCapabilityCurve", road<tx::ReactiveCapabilityCurve>()},
      {"ReactiveCapabilityCurvePoint", road<tx::ReactiveCapabilityCurvePoint>()},
      {"BoundaryLine", road<tx::BoundaryLine>()},
      {"BoundaryLineGeneration", road<tx::BoundaryLineGeneration>()},
      {"TieLine", road<tx::TieLine>()},
      {"DcConverterUnit", road<tx::DcConverterUnit>()},
      {"DcTopologicalNode", road<tx::DcTopologicalNode>()},
      {"DcNode", road<tx::DcNode>()},
      {"DcTerminal", road<tx::DcTerminal>()},
      {"DcGround", road<tx::DcGround>()},
      {"DcBusbar", road<tx::DcBusbar>()},
      {"DcLine", road<tx::DcLine>()},
      {"DcSeriesDevice", road<tx::DcSeriesDevice>()},
      {"DcSwitch", road<tx::DcSwitch>()},
      {"DroopCurve", road<tx::DroopCurve>()},
      {"DroopCurveSegment", road<tx::DroopCurveSegment>()},
      {"VoltageSourceConverter", road<tx::VoltageSourceConverter>()},
      {"LineCommutatedConverter", road<tx::LineCommutatedConverter>()},
      {"ShuntBlock", road<tx::ShuntBlock>()},
      {"BranchRatingSet", road<tx::BranchRatingSet>()},
  };
  return table;
}

// Compares the compiled layouts with the transcribed tables, without reading any JSON. The
// generated cases below rely on the same tables, so a mismatch in order or rule shows here by name
// before it shows there as differing text.
TEST(DetailedConnectivityMembers, TablesMatchThePublishedTables) {
  // Equal sizes, together with the lookup of each published name below, also expose an entry in
  // roads() that has no published table.
  ASSERT_EQ(roads().size(), published_records().size());
  for (const Record& record : published_records()) {
    const auto found = roads().find(record.name);
    ASSERT_NE(found, roads().end()) << record.name;
    const ConnectivityRoad& road = found->second;
    // Fatal on purpose of the loop below, which indexes the layout by the table's positions and
    // must not run past a shorter array.
    ASSERT_EQ(road.names.size(), record.members.size()) << record.name;
    for (std::size_t i = 0; i < record.members.size(); ++i) {
      const ConnectivityMember& member = record.members[i];
      EXPECT_EQ(road.names[i], member.name) << record.name << " position " << i;
      // The flag has two states and the rule has three: optional and defaulted both expect false
      // here. What separates them is null, which the generated cases try on each member.
      EXPECT_EQ(road.rules[i].required_in_object, member.rule == Rule::required) << record.name << "." << member.name;
      // Both flags are compared with the same rule, since a required member has to be present in
      // either form.
      EXPECT_EQ(road.rules[i].required_in_array, member.rule == Rule::required) << record.name << "." << member.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Values generated from the published forms, in the writer's own layout.

constexpr std::string_view k_identity = R"({"component_type":"bus","local_id":"b1"})";
// The same identity as k_identity in positional form. Reading it must give the object form back,
// because the writer produces objects whichever form was read.
constexpr std::string_view k_identity_array = R"(["bus","b1"])";

// Declared ahead because the two generators call each other: a record asks for its members'
// values, and a member that holds a record asks for that record's text. The recursion ends because
// no table leads back to itself; one that did would recurse without end.
std::string record_text(std::string_view name, bool positional);

// Two equal elements are enough to bring in the separator, and they show that repeated elements
// are kept and not merged.
std::string twice(const std::string& element) { return "[" + element + "," + element + "]"; }

// The result doubles as input and as expected output, so with positional false it must match the
// compact writer byte for byte: no spaces, and numbers spelled as the writer spells them. The
// numbers sit at the edge of their range where the form has one.
std::string value_text(const ConnectivityMember& member, bool positional) {
  switch (member.form) {
    case Form::identity: return std::string(positional ? k_identity_array : k_identity);
    // The JSON text is "t\"1", that is t, a quotation mark and 1. An escape that is lost in
    // reading or not restored in writing changes the output.
    case Form::text: return "\"t\\\"1\"";
    // Negative and with a fraction, yet exact in binary, so the shortest spelling of the number
    // read back is the same text.
    case Form::float_number: return "-1.5";
    case Form::boolean: return "true";
    // The largest value that fits. refusals() tries 256, the next one up, and the two together pin
    // the upper edge.
    case Form::u8: return "255";
    case Form::u32: return "4294967295";
    // The smallest value that fits; refusals() covers the other end with 2147483648, one more than
    // the largest.
    case Form::i32: return "-2147483648";
    // The largest unsigned 64-bit number. It fits neither a signed 64-bit integer nor, exactly, a
    // double, so a reader that passed through either would change the digits.
    case Form::count: return "18446744073709551615";
    case Form::u64: return "18446744073709551615";
    // Takes the last spelling, for example "phase" for TapChangerKind. A value of the enumeration
    // that is listed in the wrong place or not known to the reader does not come back as the same
    // text.
    case Form::enumeration: return "\"" + std::string(enumerations().at(member.detail).back()) + "\"";
    case Form::records: return twice(record_text(member.detail, positional));
    case Form::identities: return twice(std::string(positional ? k_identity_array : k_identity));
    // The empty text is an element like any other and must survive the round trip.
    case Form::texts: return R"(["a",""])";
    case Form::counts: return "[3,3]";
    case Form::record: return record_text(member.detail, positional);
    // The keys are in ascending order, with the empty key first, so the expected text is the same
    // whether the entries are kept in input order or sorted by key.
    case Form::map: return R"({"":"x","a":"1"})";
    // Uses the curve variant, whose points bring in a further level of records.
    // MinMaxReactiveLimits is not reached from here and is exercised through its own entry in
    // roads().
    case Form::reactive_limits: {
      const std::string content = record_text("ReactiveCapabilityCurve", positional);
      return positional ? R"(["capability_curve",)" + content + "]"
                        : R"({"kind":"capability_curve","limits":)" + content + "}";
    }
    // The node variant is the one generated. In positional form the identity inside turns into an
    // array too, giving ["node",["bus","b1"]].
    case Form::endpoint:
      return positional ? "[\"node\"," + std::string(k_identity_array) + "]"
                        : R"({"kind":"node","component":)" + std::string(k_identity) + "}";
  }
  // Each enumerator returns above; this line serves a value outside the enumeration. The empty
  // text it gives would make the generated JSON malformed.
  return {};
}

// Every member given; positional: every record an array (identities and tagged values too).
std::string record_text(std::string_view name, bool positional) {
  // For TerminalReference the object form is
  // {"equipment":{"component_type":"bus","local_id":"b1"},"terminal":255} and the positional form
  // is [["bus","b1"],255]. The positional flag is passed down, so nested records change form
  // together with the outer one.
  const Record& record = published(name);
  std::string out(positional ? "[" : "{");
  for (std::size_t i = 0; i < record.members.size(); ++i) {
    if (i > 0) out += ",";
    if (!positional) out += "\"" + std::string(record.members[i].name) + "\":";
    out += value_text(record.members[i], positional);
  }
  out += positional ? "]" : "}";
  return out;
}

// The record in object form with the member at `index` replaced (`value` empty: left out), or
// given twice (first `first`, then its usual value).
std::string with_member(const Record& record, std::size_t index, std::string_view value) {
  // An empty value means the member is left out, which is safe as a signal because no JSON value
  // is empty text. Taking steps out of ShuntBlock gives {"g":-1.5,"b":-1.5}; replacing it with
  // null gives {"steps":null,"g":-1.5,"b":-1.5}.
  std::string out("{");
  // A flag, not a test on i: when the member at position 0 is left out, the one at position 1
  // comes first and must have no comma before it.
  bool first = true;
  for (std::size_t i = 0; i < record.members.size(); ++i) {
    if (i == index && value.empty()) continue;
    if (!first) out += ",";
    first = false;
    out += "\"" + std::string(record.members[i].name) + "\":";
    out += i == index ? std::string(value) : value_text(record.members[i], false);
  }
  return out + "}";
}

// The second copy goes at the end of the object, not next to the first, so the reader has to
// remember the name across the members in between. first_value must not be empty, or the member
// would appear once.
std::string repeated_member(const Record& record, std::size_t index, std::string_view first_value) {
  std::string out = with_member(record, index, first_value);
  // Drops the closing brace, which with_member() puts last in any case, so that one more member
  // can follow.
  out.pop_back();
  return out + ",\"" + std::string(record.members[index].name) + "\":" + value_text(record.members[index], false) +
         "}";
}

// The record in array form holding its first `count` values (with one more: `count` = size + 1).
std::string positional_prefix(const Record& record, std::size_t count) {
  // The outer array holds nested values in object form, which also shows that the two forms can be
  // mixed in one document. A count of 0 gives [].
  std::string out("[");
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    // Past the end of the table the filler is null. The value itself does not matter there, since
    // the refusal concerns the number of values.
    out += i < record.members.size() ? value_text(record.members[i], false) : "null";
  }
  return out + "]";
}

// Numbers refuse null with a message of their own, not with the usual invalid type text, so
// refusals() cannot build it through invalid_type().
constexpr std::string_view k_float_null =
    "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\"";

// The wording depends on the size: "struct Junction with 1 element", but "struct TerminalReference
// with 2 elements".
std::string with_count(const Record& record) {
  return "struct " + std::string(record.name) + " with " + std::to_string(record.members.size()) +
         (record.members.size() == 1 ? " element" : " elements");
}

// Three wordings by length: a single name stands alone, two are joined by "or", and three or more
// follow "one of" with commas. TopologyKind therefore reads bus_breaker or node_breaker, and
// TapRegulationMode reads one of voltage, reactive_power, active_power, current, with each name in
// backquotes.
std::string spellings(const std::vector<std::string_view>& names) {
  std::string out = names.size() > 2 ? "one of " : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

// One value for a member and what each road makes of it ("" reads).
struct Probe {
  // Raw JSON, put into the object as it stands, so a text value carries its own quotation marks.
  std::string value;
  // The complete result expected from the text road, including the "error: " prefix, since it is
  // compared as a whole.
  std::string text;
  // The result expected from the held road. It differs from text for some enumeration values and
  // equals it for the other forms.
  std::string held;
};

// The found part names the kind of JSON value, with its content where there is one, and the
// expected part names the target type. For 5 in a text member: "error: invalid type: integer `5`,
// expected a string".
std::string invalid_type(std::string_view found, std::string_view expected) {
  return "error: invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

// The values of a member's form that are refused, null among them, each with both roads' message.
std::vector<Probe> refusals(const ConnectivityMember& member) {
  // For values on which both roads agree. Cases built with Probe directly are the ones where the
  // roads report different messages.
  const auto same = [](std::string value, std::string message) { return Probe{value, message, message}; };
  switch (member.form) {
    case Form::identity:
      return {same("true", invalid_type("boolean `true`", "struct ComponentId")),
              same("null", invalid_type("null", "struct ComponentId"))};
    case Form::text:
      return {same("5", invalid_type("integer `5`", "a string")), same("null", invalid_type("null", "a string"))};
    // The spelling of the special values is exact: "nan" in lower case is refused as a bad value,
    // while a boolean is refused as a bad type.
    case Form::float_number:
      return {same("true", invalid_type("boolean `true`", "f64")),
              same("\"nan\"",
                   "error: invalid value: string \"nan\", expected a number or one of \"Infinity\", \"-Infinity\", "
                   "\"NaN\""),
              same("null", "error: " + std::string(k_float_null))};
    case Form::boolean:
      return {same("1", invalid_type("integer `1`", "a boolean")), same("null", invalid_type("null", "a boolean"))};
    // Two kinds of refusal: 256 is an integer out of range and gives an invalid value, whereas 1.0
    // is a floating point token and gives an invalid type, even though its value would fit.
    case Form::u8:
      return {same("256", "error: invalid value: integer `256`, expected u8"),
              same("1.0", invalid_type("floating point `1.0`", "u8")), same("null", invalid_type("null", "u8"))};
    case Form::u32:
      return {same("4294967296", "error: invalid value: integer `4294967296`, expected u32"),
              same("null", invalid_type("null", "u32"))};
    case Form::i32:
      return {same("2147483648", "error: invalid value: integer `2147483648`, expected i32"),
              same("1.0", invalid_type("floating point `1.0`", "i32")), same("null", invalid_type("null", "i32"))};
    // A negative integer is an invalid value, and a number in quotation marks is not converted but
    // refused as a string.
    case Form::count:
      return {same("-1", "error: invalid value: integer `-1`, expected usize"),
              same("\"7\"", invalid_type("string \"7\"", "usize")), same("null", invalid_type("null", "usize"))};
    case Form::u64:
      return {same("-1", "error: invalid value: integer `-1`, expected u64"),
              same("60.0", invalid_type("floating point `60.0`", "u64")), same("null", invalid_type("null", "u64"))};
    // The roads part here. For a number, null, an empty object or an object with two keys, the
    // text road says just "expected value", while the held road describes what it found. An
    // unknown name, and a known name carrying 1 instead of nothing, give the same message on both.
    case Form::enumeration: {
      const std::vector<std::string_view>& names = enumerations().at(member.detail);
      return {same("\"Zz\"", "error: unknown variant `Zz`, expected " + spellings(names)),
              Probe{"5", "error: expected value", invalid_type("integer `5`", "string or map")},
              Probe{"{}", "error: expected value", "error: invalid value: map, expected map with a single key"},
              Probe{"{\"" + std::string(names[0]) + "\":null,\"" + std::string(names[0]) + "\":null}",
                    "error: expected value", "error: invalid value: map, expected map with a single key"},
              same("{\"" + std::string(names[0]) + "\":1}", invalid_type("integer `1`", "unit")),
              Probe{"null", "error: expected value", invalid_type("null", "string or map")}};
    }
    // The four list forms share these cases, because the wrong outer kind is refused whatever the
    // elements are.
    case Form::records:
    case Form::identities:
    case Form::texts:
    case Form::counts:
      return {same("{}", invalid_type("map", "a sequence")), same("null", invalid_type("null", "a sequence"))};
    // The message names the nested record, taken from detail, and not the record that holds it.
    case Form::record: {
      const std::string expected = "struct " + std::string(member.detail);
      return {same("5", invalid_type("integer `5`", expected)), same("null", invalid_type("null", expected))};
    }
    // The second case has the right outer kind and fails on the entry: the map holds text, so the
    // number 1 is refused and not turned into "1".
    case Form::map:
      return {same("[]", invalid_type("sequence", "a map")),
              same(R"({"a":1})", invalid_type("integer `1`", "a string")), same("null", invalid_type("null", "a map"))};
    // The message names the tagged type as a whole, since a bare number is refused before any tag
    // is looked at.
    case Form::reactive_limits:
      return {same("5", invalid_type("integer `5`", "adjacently tagged enum ReactiveLimits")),
              same("null", invalid_type("null", "adjacently tagged enum ReactiveLimits"))};
    case Form::endpoint:
      return {same("5", invalid_type("integer `5`", "adjacently tagged enum TopologyEndpoint")),
              same("null", invalid_type("null", "adjacently tagged enum TopologyEndpoint"))};
  }
  return {};
}

// The record read back from `input`, compactly: the generated object form of the full record with
// the member at `index` taken out (as a reader leaves an absent optional member).
std::string without_member(const Record& record, std::size_t index) { return with_member(record, index, {}); }

// For each record it starts from one full valid object and changes one thing at a time, so a
// failure points to a single member and a single rule. Each input runs on both roads, and the
// results are compared as whole texts.
TEST(DetailedConnectivityMembers, GeneratedCasesOnBothRoads) {
  // Counted inside expect and checked at the end, so that tables or loops that shrink by mistake
  // cannot let the test pass on a handful of cases.
  std::size_t cases = 0;
  for (const Record& record : published_records()) {
    // at() throws for a record without an entry, which GoogleTest reports as a failure of this
    // test.
    const ConnectivityRoad& road = roads().at(record.name);
    // Serves as input and as expected output: the record with each member given, in object form,
    // exactly as the compact writer spells it.
    const std::string full = record_text(record.name, false);
    // Takes one expected text per road. The checks are not fatal, so a wrong message does not hide
    // the cases after it; the failure output carries the record, the case and the input.
    const auto expect = [&](const std::string& input, const std::string& text, const std::string& held,
                            std::string_view what) {
      ++cases;
      EXPECT_EQ(road.text(input), text) << record.name << ": " << what << " (text): " << input;
      EXPECT_EQ(road.held(input), held) << record.name << ": " << what << " (held): " << input;
    };

    expect(full, full, full, "every member");
    // Both roads read the array and still write the object form, so the expected text is full and
    // not the input.
    expect(record_text(record.name, true), full, full, "every member by position");
    const std::string struct_name = "struct " + std::string(record.name);
    // A value that is no record at all: the message names the record's own type, without the
    // element count that appears in the length errors.
    expect("5", invalid_type("integer `5`", struct_name), invalid_type("integer `5`", struct_name), "a number");
    expect("null", invalid_type("null", struct_name), invalid_type("null", struct_name), "null");

    for (std::size_t i = 0; i < record.members.size(); ++i) {
      const ConnectivityMember& member = record.members[i];
      const std::string name(member.name);
      // Each list from refusals() contains a null, so the null behaviour of each member is tested
      // whatever its form.
      for (const Probe& probe : refusals(member)) {
        // For an optional member null is not an error but another way of saying absent. The
        // exception covers this rule alone: a defaulted member such as aliases accepts absence but
        // goes to the other branch and must refuse null.
        if (probe.value == "null" && member.rule == Rule::optional) {
          // Expected with the member gone, not with a null in its place: the writer leaves out an
          // optional member that has no value.
          const std::string none = without_member(record, i);
          expect(with_member(record, i, "null"), none, none, name + " null");
        } else {
          expect(with_member(record, i, probe.value), probe.text, probe.held, name + " " + probe.value);
        }
      }
      const std::string missing = "error: missing field `" + name + "`";
      // Defaulted members match neither branch. The table records that they have a default but not
      // what is written for it, so no expected text can be derived here.
      if (member.rule == Rule::required) {
        expect(without_member(record, i), missing, missing, name + " absent");
      } else if (member.rule == Rule::optional) {
        // Input and output are the same text: absence must be accepted and must not turn into a
        // null on the way out.
        expect(without_member(record, i), without_member(record, i), without_member(record, i), name + " absent");
      }
      const std::string duplicate = "error: duplicate field `" + name + "`";
      // Both copies hold a valid and equal value, so the repetition alone is the reason for the
      // refusal.
      expect(repeated_member(record, i, value_text(member, false)), duplicate, duplicate, name + " twice");
      // After a null the optional member is still empty, so a reader that detected repetition by
      // looking for a value would accept the second copy. This case requires it to track the name
      // itself.
      if (member.rule == Rule::optional) {
        expect(repeated_member(record, i, "null"), duplicate, duplicate, name + " twice, first null");
      }
    }

    // Positional forms cut short: refused at the first required member the values do not reach.
    for (std::size_t count = 0; count < record.members.size(); ++count) {
      // Starts at the first position the input does not fill and moves past members that may be
      // absent. For Terminal cut at 4, the bus, connectable_bus and node at positions 4 to 6 are
      // optional, so the search stops at connected and the message says length 7, not 4.
      std::size_t first_required = count;
      while (first_required < record.members.size() && record.members[first_required].rule != Rule::required) {
        ++first_required;
      }
      // With no required member left the short array is not refused for its length, so there is no
      // message to expect. For Terminal this holds from a count of 8 on.
      if (first_required == record.members.size()) continue;
      // The number in the message is the position of the required member that was not reached,
      // while the element count is the size of the whole record.
      const std::string refused =
          "error: invalid length " + std::to_string(first_required) + ", expected " + with_count(record);
      expect(positional_prefix(record, count), refused, refused, "cut at " + std::to_string(count));
    }
    // The roads notice the surplus differently. The text road has read its last member and finds
    // more input where the array should close; the held road reports the array's length. For
    // Junction, with one member, over is 2 and the held message is "invalid length 2, expected 1
    // element in sequence".
    const std::size_t over = record.members.size() + 1;
    expect(positional_prefix(record, over), "error: trailing characters",
           "error: invalid length " + std::to_string(over) + ", expected " + std::to_string(over - 1) +
               (over == 2 ? " element in sequence" : " elements in sequence"),
           "one value too many");
    // The unknown member stands first and holds nested arrays and objects, so skipping it must
    // consume the whole value and leave the reader at the next member. Cutting one character from
    // full removes its opening brace, and the comma is valid because no record is empty.
    expect(R"({"Unknown":[{"x":[1,{"y":null}]}],)" + full.substr(1), full, full, "unknown member");
  }
  // A lower bound and not an exact number, so members can be added to the tables without touching
  // it.
  EXPECT_GT(cases, 1800u);
}

// ---------------------------------------------------------------------------------------------
// A document holding every collection, two records each with every member given.

std::string every_collection(bool positional) {
  // Follows the order of k_collections, which must equal the member order of the container: in
  // positional form the place alone says which collection a list belongs to, and in object form
  // the order has to match the written text.
  std::string out(positional ? "[" : "{");
  bool first = true;
  for (const auto& [member, record] : k_collections) {
    if (!first) out += ",";
    first = false;
    if (!positional) out += "\"" + std::string(member) + "\":";
    // The flag reaches down through the records to the identities, so the positional document
    // contains no objects except the text maps, which have no array form here.
    out += twice(record_text(record, positional));
  }
  return out + (positional ? "]" : "}");
}

// Returns either the rewritten document or the error as one string, so a test can compare success
// and failure with the same kind of check.
std::string container_by_text(std::string_view input) {
  json::Result<tx::DetailedConnectivity> read = read_detailed_connectivity_text(input);
  if (!read.ok()) return "error: " + read.error().message();
  return write_detailed_connectivity_compact(*read);
}

// The held counterpart of container_by_text(): it parses into a tree first and then reads the
// container from the root. The tree stays alive until the result is written.
std::string container_by_held(std::string_view input) {
  json::Result<json::ValueTree> tree = json::parse_value_tree(input, json::ObjectOrder::document);
  // A prefix of its own keeps a document that does not parse apart from one that parses but is
  // refused by the reader. The tests expect "error: ", so a malformed input cannot pass for a
  // refusal.
  if (!tree.ok()) return "syntax: " + tree.error().message();
  json::Result<tx::DetailedConnectivity> read = read_detailed_connectivity_buffered(tree->root());
  if (!read.ok()) return "error: " + read.error().message();
  return write_detailed_connectivity_compact(*read);
}

// The record tests take one record at a time; this one checks the container around them, with its
// 28 collections in one document.
TEST(DetailedConnectivityMembers, EveryCollectionReadsTheSameByEveryRoadAndWritesBack) {
  const std::string objects = every_collection(false);
  const std::string arrays = every_collection(true);
  // The four checks share one expected text. Comparing each with the object form shows that the
  // roads agree with each other and that the form of the input leaves no trace in the output.
  EXPECT_EQ(container_by_text(objects), objects);
  EXPECT_EQ(container_by_held(objects), objects);
  EXPECT_EQ(container_by_text(arrays), objects);
  EXPECT_EQ(container_by_held(arrays), objects);

  // The indented text reads back to itself.
  json::Result<tx::DetailedConnectivity> read = read_detailed_connectivity_text(objects);
  // Must be fatal, because the value is used directly below and there is none after a failed read.
  ASSERT_TRUE(read.ok());
  json::TextWriter writer(json::Layout::indented);
  DefaultCodec<tx::DetailedConnectivity>::write(writer, *read);
  const std::string indented = writer.take();
  // Reading the indented text goes through the spaces and line breaks that the compact documents
  // above do not contain.
  json::Result<tx::DetailedConnectivity> again = read_detailed_connectivity_text(indented);
  ASSERT_TRUE(again.ok());
  json::TextWriter rewriter(json::Layout::indented);
  DefaultCodec<tx::DetailedConnectivity>::write(rewriter, *again);
  // Compares the second writing with the first, not with a fixed layout, so this holds whatever
  // the indentation is, as long as nothing is lost or reordered between the two.
  EXPECT_EQ(rewriter.take(), indented);

  // A 29th value, and the container's own shape.
  const std::string over = arrays.substr(0, arrays.size() - 1) + ",[]]";
  // Here the input is the positional document with its last bracket replaced by an extra empty
  // list. The surplus value is well formed, so the number of values is the only thing wrong, and
  // the text road stops at the comma after the 28th list.
  EXPECT_EQ(container_by_text(over), "error: trailing characters");
  // The 28 is the number of collections, so it changes, together with the 29, when a collection is
  // added to the container.
  EXPECT_EQ(container_by_held(over), "error: invalid length 29, expected 28 elements in sequence");
  // Collections are lists and not optional members: null is refused with the same message that a
  // list inside a record gives, and is not read as an empty collection.
  EXPECT_EQ(container_by_text(R"({"substations":null})"), "error: invalid type: null, expected a sequence");
  EXPECT_EQ(container_by_held(R"({"substations":null})"), "error: invalid type: null, expected a sequence");
}

}  // namespace
}  // namespace kelvane::facade
