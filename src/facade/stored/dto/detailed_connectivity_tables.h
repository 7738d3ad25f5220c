// Member tables of the detailed connectivity records (tx/network/detailed_connectivity.h).
//
// Included by the stored-record sources that read or write the records; the public entry points
// are in detailed_connectivity.h beside this file. Every record is one table that drives the
// indented, compact and tree writers and both readers (JSON text and held values). The container
// itself is a table of 28 list members, so its object and positional forms follow the same rules.
#pragma once

#include <string_view>
#include <tuple>

#include "facade/stored/dto/balanced_tables.h"
#include "facade/stored/dto/member_table.h"
#include "facade/stored/dto/reactive_limits.h"
#include "facade/stored/dto/reactive_limits_tables.h"
#include "tx/network/detailed_connectivity.h"

namespace kelvane::facade {

// ---------------------------------------------------------------------------------------------
// Codecs of the family's enumerations and of the tagged reactive limits.

template <>
struct DefaultCodec<tx::OmittedFieldKind> : TagCodec<tx::OmittedFieldKind, tx::k_omitted_field_kind_tokens> {};
// Members of this type, such as `topology_kind` of a voltage level, need no codec in their table
// entry. The language requires the specialization to be declared before any use that would
// instantiate DefaultCodec for the type, so these codecs have to stay above the record tables.
template <>
struct DefaultCodec<tx::TopologyKind> : TagCodec<tx::TopologyKind, tx::k_topology_kind_tokens> {};
// The member's type picks the token list, not its JSON key: `kind` occurs in the tables of
// topology switches, tap changers and DC switches, and each enumeration brings its own tokens.
template <>
struct DefaultCodec<tx::TopologySwitchKind> : TagCodec<tx::TopologySwitchKind, tx::k_topology_switch_kind_tokens> {};
// Uses the adjacent variant because this token is the tag of an adjacently tagged object, the
// `kind` beside `component` in TopologyEndpoint, whereas the other enumerations here are ordinary
// member values.
template <>
struct DefaultCodec<tx::TopologyEndpointKind>
    : AdjacentTagCodec<tx::TopologyEndpointKind, tx::k_topology_endpoint_kind_tokens> {};
template <>
struct DefaultCodec<tx::TapChangerKind> : TagCodec<tx::TapChangerKind, tx::k_tap_changer_kind_tokens> {};
template <>
struct DefaultCodec<tx::TapRegulationMode> : TagCodec<tx::TapRegulationMode, tx::k_tap_regulation_mode_tokens> {};
template <>
struct DefaultCodec<tx::DcConverterUnitOperationMode>
    : TagCodec<tx::DcConverterUnitOperationMode, tx::k_dc_converter_unit_operation_mode_tokens> {};
template <>
struct DefaultCodec<tx::DcPolarity> : TagCodec<tx::DcPolarity, tx::k_dc_polarity_tokens> {};
template <>
struct DefaultCodec<tx::DcSwitchKind> : TagCodec<tx::DcSwitchKind, tx::k_dc_switch_kind_tokens> {};
// Serves `control_mode` in both converter tables, so a change to its tokens alters the stored form
// of voltage source and line commutated converters together.
template <>
struct DefaultCodec<tx::ConverterControlMode>
    : TagCodec<tx::ConverterControlMode, tx::k_converter_control_mode_tokens> {};
// Needed by the line commutated converter's `reactive_model`; the voltage source table has no such
// member.
template <>
struct DefaultCodec<tx::ConverterReactiveModel>
    : TagCodec<tx::ConverterReactiveModel, tx::k_converter_reactive_model_tokens> {};
template <>
struct DefaultCodec<tx::ConverterOperatingMode>
    : TagCodec<tx::ConverterOperatingMode, tx::k_converter_operating_mode_tokens> {};

// `ReactiveLimits` in its adjacently tagged form {"kind", "limits"} (reactive_limits.h).
struct ReactiveLimitsCodec {
  // Passes the reader itself on, so the limits are consumed in place from the text and the
  // enclosing record continues with its next member right after them.
  static json::Result<tx::ReactiveLimits> read(json::Reader& reader) {
    return read_reactive_capability_curve_text(reader);
  }
  // The held counterpart takes the value out of the reader and passes it on whole. The reader type
  // selects the overload, which lets one member table serve both text and held input.
  static json::Result<tx::ReactiveLimits> read(json::HeldReader& held) {
    return read_reactive_capability_curve_buffered(held.take());
  }
  // Takes the Writer base class, so one function covers text and tree output, and limits nested in
  // a record go to the same writer as the record around them.
  static void write(json::Writer& writer, const tx::ReactiveLimits& limits) { write_reactive_limits(writer, limits); }
};
// Makes the tagged form the default for the type, so entries such as `limits` and
// `reactive_limits` further down get it without naming a codec.
template <>
struct DefaultCodec<tx::ReactiveLimits> : ReactiveLimitsCodec {};

// ---------------------------------------------------------------------------------------------
// Records, in the order of the container's lists.

template <>
struct RecordTable<tx::OmittedField> {
  using R = tx::OmittedField;
  // The type name that read errors quote, as in "expected struct DetailedConnectivity" for the
  // container. Changing it changes error text, not the stored keys.
  static constexpr std::string_view name = "OmittedField";
  // The order of entries is part of the format: it is the order of writing to text and also the
  // index of each member in the positional form, here 0 for `component` and 1 for `field`.
  // Inserting an entry in the middle would shift the positions of all later ones.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::field>("field", Presence::required),
  };
  // Starting value that a read fills in. The id needs some value before its member has been seen;
  // since `component` is required, a successful read has replaced the placeholder, and it does not
  // reach the caller.
  static R blank() { return R{.component = placeholder_component_id()}; }
};

// There is no blank() here because neither member is given a placeholder id; the record can start
// from its ordinary default value.
template <>
struct RecordTable<tx::ComponentAlias> {
  using R = tx::ComponentAlias;
  static constexpr std::string_view name = "ComponentAlias";
  // With no alias type set, only `value` is written. An omitted optional member is left out
  // altogether rather than written as null.
  static constexpr auto members = MemberList{
      member<&R::value>("value", Presence::required),
      member<&R::alias_type>("alias_type", Presence::optional_omitted),
  };
};

template <>
struct RecordTable<tx::ExternalIdentifier> {
  using R = tx::ExternalIdentifier;
  static constexpr std::string_view name = "ExternalIdentifier";
  // Same shape as an alias, but the optional key is `authority` instead of `alias_type`. Unknown
  // members are skipped on reading, so an alias object placed in this list would be accepted and
  // lose its type.
  static constexpr auto members = MemberList{
      member<&R::value>("value", Presence::required),
      member<&R::authority>("authority", Presence::optional_omitted),
  };
};

template <>
struct RecordTable<tx::ComponentMetadata> {
  using R = tx::ComponentMetadata;
  static constexpr std::string_view name = "ComponentMetadata";
  // The two optional members vanish when unset, while the four defaulted ones are still written. A
  // record holding nothing but its id therefore stores five members: `component`, `aliases`,
  // `external_identifiers`, `properties` and `fictitious`. On reading, just `component` is needed.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::name>("name", Presence::optional_omitted),
      member<&R::equipment_container>("equipment_container", Presence::optional_omitted),
      member<&R::aliases>("aliases", Presence::defaulted),
      member<&R::external_identifiers>("external_identifiers", Presence::defaulted),
      member<&R::properties>("properties", Presence::defaulted),
      member<&R::fictitious>("fictitious", Presence::defaulted),
  };
  // `equipment_container` gets no placeholder: it is optional and starts out absent, and a
  // placeholder there would survive a read in which the key is missing.
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::Subnetwork> {
  using R = tx::Subnetwork;
  static constexpr std::string_view name = "Subnetwork";
  // `parent` is required, so a subnetwork without one cannot be read. `components` may be missing
  // and is then empty. Whether the parent or the listed components exist is not looked at here.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::parent>("parent", Presence::required),
      member<&R::case_metadata>("case_metadata", Presence::required),
      member<&R::components>("components", Presence::defaulted),
  };
  // Both ids are required and both need a placeholder. C++ demands that designated initializers
  // follow the declaration order of the struct, so reordering its fields means reordering these as
  // well.
  static R blank() { return R{.component = placeholder_component_id(), .parent = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::Substation> {
  using R = tx::Substation;
  static constexpr std::string_view name = "Substation";
  // The field is called `operator_name` because `operator` is a reserved word in C++; the stored
  // key remains "operator". The string, not the field name, fixes the format, so renaming a field
  // leaves existing data readable.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::country>("country", Presence::optional_omitted),
      member<&R::operator_name>("operator", Presence::optional_omitted),
      member<&R::geographical_tags>("geographical_tags", Presence::defaulted),
  };
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::VoltageLevel> {
  using R = tx::VoltageLevel;
  static constexpr std::string_view name = "VoltageLevel";
  // The nominal voltage has to be present, but each limit is optional on its own: a level with
  // just a high limit stores `high_voltage_limit_kv` and no low one. The reader does not compare
  // the limits with each other or with the nominal value.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::substation>("substation", Presence::optional_omitted),
      member<&R::nominal_kv>("nominal_kv", Presence::required),
      member<&R::low_voltage_limit_kv>("low_voltage_limit_kv", Presence::optional_omitted),
      member<&R::high_voltage_limit_kv>("high_voltage_limit_kv", Presence::optional_omitted),
      member<&R::topology_kind>("topology_kind", Presence::required),
      member<&R::buses>("buses", Presence::defaulted),
  };
  // `substation` stays absent until its key is read, so a level outside any substation is told
  // apart from one that names it.
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::BusBreakerBus> {
  using R = tx::BusBreakerBus;
  static constexpr std::string_view name = "BusBreakerBus";
  // `calculated_bus`, `voltage_kv` and `angle_degrees` are independent of each other: a bus with a
  // voltage and no angle writes the voltage alone. An absent value thus stays distinct from a
  // stored 0.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::voltage_level>("voltage_level", Presence::required),
      member<&R::calculated_bus>("calculated_bus", Presence::optional_omitted),
      member<&R::voltage_kv>("voltage_kv", Presence::optional_omitted),
      member<&R::angle_degrees>("angle_degrees", Presence::optional_omitted),
  };
  static R blank() { return R{.component = placeholder_component_id(), .voltage_level = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::CalculatedBus> {
  using R = tx::CalculatedBus;
  static constexpr std::string_view name = "CalculatedBus";
  // This record has no `component` entry; it carries its voltage level and `calculated_bus`
  // instead, and that second key is required here while buses and connectivity nodes may leave it
  // out. `nodes` is required too, so an empty list must appear as `[]`, unlike the defaulted
  // lists, which may be missing.
  static constexpr auto members = MemberList{
      member<&R::voltage_level>("voltage_level", Presence::required),
      member<&R::calculated_bus>("calculated_bus", Presence::required),
      member<&R::nodes>("nodes", Presence::required),
      member<&R::voltage_kv>("voltage_kv", Presence::optional_omitted),
      member<&R::angle_degrees>("angle_degrees", Presence::optional_omitted),
  };
  // Only the voltage level is given a placeholder; the remaining members start from the struct's
  // own defaults.
  static R blank() { return R{.voltage_level = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::ConnectivityNode> {
  using R = tx::ConnectivityNode;
  static constexpr std::string_view name = "ConnectivityNode";
  // `node_number` may be absent, in which case the node is known by its `component` id alone. A
  // number of 0 is a value like any other and is not the same as a missing one.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::voltage_level>("voltage_level", Presence::required),
      member<&R::node_number>("node_number", Presence::optional_omitted),
      member<&R::calculated_bus>("calculated_bus", Presence::optional_omitted),
  };
  static R blank() { return R{.component = placeholder_component_id(), .voltage_level = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::BusbarSection> {
  using R = tx::BusbarSection;
  static constexpr std::string_view name = "BusbarSection";
  // The section repeats the voltage level although it also names a node. That the two agree is not
  // verified while reading, since references are left to the network's reference check.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::voltage_level>("voltage_level", Presence::required),
      member<&R::node>("node", Presence::required),
  };
  // All three members are required ids, so each gets a placeholder and each is overwritten by a
  // successful read.
  static R blank() {
    return R{.component = placeholder_component_id(),
             .voltage_level = placeholder_component_id(),
             .node = placeholder_component_id()};
  }
};

template <>
struct RecordTable<tx::Junction> {
  using R = tx::Junction;
  static constexpr std::string_view name = "Junction";
  // A single member still makes an object: a junction is stored as {"component": ...}, not as a
  // bare id, which leaves room for further members without a change of shape.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
  };
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::Terminal> {
  using R = tx::Terminal;
  static constexpr std::string_view name = "Terminal";
  // `equipment` and `terminal` are required while the terminal's own `component` id is optional,
  // yet that id keeps index 0 in the positional form. `bus`, `connectable_bus` and `node` may be
  // present in whatever combination; the table does not insist on one of them. `connected` has no
  // fallback, so input that leaves it out fails instead of being taken as open or closed.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::optional_omitted),
      member<&R::equipment>("equipment", Presence::required),
      member<&R::terminal>("terminal", Presence::required),
      member<&R::voltage_level>("voltage_level", Presence::required),
      member<&R::bus>("bus", Presence::optional_omitted),
      member<&R::connectable_bus>("connectable_bus", Presence::optional_omitted),
      member<&R::node>("node", Presence::optional_omitted),
      member<&R::connected>("connected", Presence::required),
      member<&R::active_power_mw>("active_power_mw", Presence::optional_omitted),
      member<&R::reactive_power_mvar>("reactive_power_mvar", Presence::optional_omitted),
  };
  // The optional `component` is deliberately not filled: a placeholder there would turn a terminal
  // without an id into one with a false id.
  static R blank() { return R{.equipment = placeholder_component_id(), .voltage_level = placeholder_component_id()}; }
};

// Adjacently tagged: `kind` names the endpoint kind, `component` beside it; the component reads
// the same whichever of the two comes first.
template <>
struct RecordTable<tx::TopologyEndpoint> {
  using R = tx::TopologyEndpoint;
  static constexpr std::string_view name = "TopologyEndpoint";
  // Replaces the usual "struct" wording in errors for this record, so a wrong JSON kind is
  // reported as a tagged enum and not as "struct TopologyEndpoint".
  static constexpr std::string_view expectation = "adjacently tagged enum TopologyEndpoint";
  // The tag is written first in text output, giving {"kind": ..., "component": ...}. Both parts
  // are required: an endpoint is never stored as a bare id.
  static constexpr auto members = MemberList{
      member<&R::kind>("kind", Presence::required),
      member<&R::component>("component", Presence::required),
  };
  // `kind` keeps its initial value until the tag is read; being required, it cannot be left at
  // that value by a successful read.
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::TopologySwitch> {
  using R = tx::TopologySwitch;
  static constexpr std::string_view name = "TopologySwitch";
  // `open` must be stored but `retained` may be missing, so older or shorter input without
  // `retained` still reads and takes the default. Writing always includes both, which means
  // reading such input and writing it again adds the `retained` key.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::voltage_level>("voltage_level", Presence::required),
      member<&R::kind>("kind", Presence::required),
      member<&R::endpoint1>("endpoint1", Presence::required),
      member<&R::endpoint2>("endpoint2", Presence::required),
      member<&R::open>("open", Presence::required),
      member<&R::retained>("retained", Presence::defaulted),
  };
  static R blank() {
    // Takes the endpoint's own blank so that its placeholder is defined in one place. The endpoint
    // table must stay above this one, because its specialization has to be declared before this
    // use. One value is enough for both ends, as each gets its own copy.
    const tx::TopologyEndpoint endpoint = RecordTable<tx::TopologyEndpoint>::blank();
    return R{.component = placeholder_component_id(),
             .voltage_level = placeholder_component_id(),
             .endpoint1 = endpoint,
             .endpoint2 = endpoint};
  }
};

template <>
struct RecordTable<tx::InternalConnection> {
  using R = tx::InternalConnection;
  static constexpr std::string_view name = "InternalConnection";
  // The connection has no id of its own, only its voltage level and the two nodes it joins.
  // Nothing here orders the nodes or rejects the same node on both ends.
  static constexpr auto members = MemberList{
      member<&R::voltage_level>("voltage_level", Presence::required),
      member<&R::node1>("node1", Presence::required),
      member<&R::node2>("node2", Presence::required),
  };
  // Each member is a required id, so no part of this starting value outlives a successful read.
  static R blank() {
    return R{.voltage_level = placeholder_component_id(),
             .node1 = placeholder_component_id(),
             .node2 = placeholder_component_id()};
  }
};

template <>
struct RecordTable<tx::TemporaryLimit> {
  using R = tx::TemporaryLimit;
  static constexpr std::string_view name = "TemporaryLimit";
  // The duration names U64Codec explicitly instead of leaving the choice to the member's type, as
  // the other entries do. Dropping that argument would hand the value to the type's default codec
  // and could change the stored form. `fictitious` may be missing on reading but is still written.
  static constexpr auto members = MemberList{
      member<&R::name>("name", Presence::required),
      member<&R::value>("value", Presence::required),
      member<&R::acceptable_duration_seconds, U64Codec>("acceptable_duration_seconds", Presence::required),
      member<&R::fictitious>("fictitious", Presence::defaulted),
  };
};

template <>
struct RecordTable<tx::LimitSet> {
  using R = tx::LimitSet;
  // The stored name differs from the C++ type: errors speak of LoadingLimits, not LimitSet.
  // Aligning the two would change the error text callers see.
  static constexpr std::string_view name = "LoadingLimits";
  // Nothing is required, so `{}` reads as a set without limits. Written back it becomes
  // {"temporary_limits": []}, because the two permanent members are omitted when unset and the
  // list is defaulted.
  static constexpr auto members = MemberList{
      member<&R::permanent_limit>("permanent_limit", Presence::optional_omitted),
      member<&R::permanent_limit_name>("permanent_limit_name", Presence::optional_omitted),
      member<&R::temporary_limits>("temporary_limits", Presence::defaulted),
  };
};

template <>
struct RecordTable<tx::OperationalLimitGroup> {
  using R = tx::OperationalLimitGroup;
  static constexpr std::string_view name = "OperationalLimitGroup";
  // Each of the three limit kinds is optional separately, and an absent set differs from an empty
  // one. With no current limits the key `current_limits` is missing; with a set that holds nothing
  // the group stores "current_limits": {"temporary_limits": []}. Code that replaces one by the
  // other changes the output.
  static constexpr auto members = MemberList{
      member<&R::equipment>("equipment", Presence::required),
      member<&R::terminal>("terminal", Presence::required),
      member<&R::id>("id", Presence::required),
      member<&R::properties>("properties", Presence::defaulted),
      member<&R::selected>("selected", Presence::defaulted),
      member<&R::current_limits>("current_limits", Presence::optional_omitted),
      member<&R::active_power_limits>("active_power_limits", Presence::optional_omitted),
      member<&R::apparent_power_limits>("apparent_power_limits", Presence::optional_omitted),
  };
  // Only `equipment` takes a placeholder id. `terminal` and `id` are required as well but start
  // from their own defaults.
  static R blank() { return R{.equipment = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::TapChangerStep> {
  using R = tx::TapChangerStep;
  static constexpr std::string_view name = "TapChangerStep";
  // All seven members are required, so a step that changes nothing in, say, resistance still has
  // to store its deviation of 0. `position` is stored in every step; neither the order of the
  // steps nor gaps between positions are checked while reading.
  static constexpr auto members = MemberList{
      member<&R::position>("position", Presence::required),
      member<&R::rho>("rho", Presence::required),
      member<&R::alpha_degrees>("alpha_degrees", Presence::required),
      member<&R::resistance_deviation_percent>("resistance_deviation_percent", Presence::required),
      member<&R::reactance_deviation_percent>("reactance_deviation_percent", Presence::required),
      member<&R::conductance_deviation_percent>("conductance_deviation_percent", Presence::required),
      member<&R::susceptance_deviation_percent>("susceptance_deviation_percent", Presence::required),
  };
};

template <>
struct RecordTable<tx::TapChanger> {
  using R = tx::TapChanger;
  static constexpr std::string_view name = "TapChanger";
  // `low_tap_position` and `steps` are required, while the present, solved, neutral and normal
  // positions may be unknown. `regulating` must be stored, but the mode, value, deadband and
  // terminal that go with it are optional, so a record that regulates without a target still
  // reads. Whether the tap position falls within the steps is likewise not tested here.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::optional_omitted),
      member<&R::transformer>("transformer", Presence::required),
      member<&R::winding>("winding", Presence::required),
      member<&R::kind>("kind", Presence::required),
      member<&R::tap_position>("tap_position", Presence::optional_omitted),
      member<&R::solved_tap_position>("solved_tap_position", Presence::optional_omitted),
      member<&R::low_tap_position>("low_tap_position", Presence::required),
      member<&R::neutral_tap_position>("neutral_tap_position", Presence::optional_omitted),
      member<&R::normal_tap_position>("normal_tap_position", Presence::optional_omitted),
      member<&R::voltage_step_increment_percent>("voltage_step_increment_percent", Presence::optional_omitted),
      member<&R::load_tap_changing_capabilities>("load_tap_changing_capabilities", Presence::required),
      member<&R::regulating>("regulating", Presence::required),
      member<&R::regulation_mode>("regulation_mode", Presence::optional_omitted),
      member<&R::regulation_value>("regulation_value", Presence::optional_omitted),
      member<&R::target_deadband>("target_deadband", Presence::optional_omitted),
      member<&R::regulation_terminal>("regulation_terminal", Presence::optional_omitted),
      member<&R::steps>("steps", Presence::required),
  };
  // Of the two ids that open the table only `transformer` is required, so it alone gets a
  // placeholder; `component` stays absent unless the input names it.
  static R blank() { return R{.transformer = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::EquipmentReactiveLimits> {
  using R = tx::EquipmentReactiveLimits;
  static constexpr std::string_view name = "EquipmentReactiveLimits";
  // The key "limits" appears at two levels: this member holds the tagged object, whose payload has
  // the same name, giving {"equipment": ..., "limits": {"kind": ..., "limits": ...}}. Flattening
  // the two would break the tagged form.
  static constexpr auto members = MemberList{
      member<&R::equipment>("equipment", Presence::required),
      member<&R::limits>("limits", Presence::required),
  };
  // `limits` starts from the default of its type and, being required, is replaced by the value the
  // tagged codec returns.
  static R blank() { return R{.equipment = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::BoundaryLineGeneration> {
  using R = tx::BoundaryLineGeneration;
  static constexpr std::string_view name = "BoundaryLineGeneration";
  // Only the regulation flag is required. {"voltage_regulation_on": false} is a complete record
  // and writes back unchanged, since all the other members are omitted when unset. There is no id
  // here, hence no blank().
  static constexpr auto members = MemberList{
      member<&R::voltage_regulation_on>("voltage_regulation_on", Presence::required),
      member<&R::minimum_active_power_mw>("minimum_active_power_mw", Presence::optional_omitted),
      member<&R::maximum_active_power_mw>("maximum_active_power_mw", Presence::optional_omitted),
      member<&R::target_active_power_mw>("target_active_power_mw", Presence::optional_omitted),
      member<&R::target_reactive_power_mvar>("target_reactive_power_mvar", Presence::optional_omitted),
      member<&R::target_voltage_kv>("target_voltage_kv", Presence::optional_omitted),
      member<&R::reactive_limits>("reactive_limits", Presence::optional_omitted),
  };
};

template <>
struct RecordTable<tx::BoundaryLine> {
  using R = tx::BoundaryLine;
  static constexpr std::string_view name = "BoundaryLine";
  // The two setpoints and the four line parameters are required, so a line without shunt
  // susceptance stores 0 and does not drop the key. The generation part and the links to a
  // calculation load and generator are omitted when unset; an absent `generation` is not the same
  // as one whose regulation is off.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::voltage_level>("voltage_level", Presence::required),
      member<&R::active_power_setpoint_mw>("active_power_setpoint_mw", Presence::required),
      member<&R::reactive_power_setpoint_mvar>("reactive_power_setpoint_mvar", Presence::required),
      member<&R::resistance_ohm>("resistance_ohm", Presence::required),
      member<&R::reactance_ohm>("reactance_ohm", Presence::required),
      member<&R::conductance_siemens>("conductance_siemens", Presence::required),
      member<&R::susceptance_siemens>("susceptance_siemens", Presence::required),
      member<&R::pairing_key>("pairing_key", Presence::optional_omitted),
      member<&R::generation>("generation", Presence::optional_omitted),
      member<&R::calculation_load>("calculation_load", Presence::optional_omitted),
      member<&R::calculation_generator>("calculation_generator", Presence::optional_omitted),
  };
  // Only the two required ids are filled; the optional calculation links must begin absent.
  static R blank() { return R{.component = placeholder_component_id(), .voltage_level = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::TieLine> {
  using R = tx::TieLine;
  static constexpr std::string_view name = "TieLine";
  // The halves are referred to by id, not embedded: the boundary lines themselves live in the
  // container's `boundary_lines` list. A tie line naming an unknown or repeated half still reads,
  // because references are resolved elsewhere. `calculation_branch` is written only when set.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::boundary_line1>("boundary_line1", Presence::required),
      member<&R::boundary_line2>("boundary_line2", Presence::required),
      member<&R::calculation_branch>("calculation_branch", Presence::optional_omitted),
  };
  // The optional `calculation_branch` is left out on purpose, so that a tie line without one does
  // not come back holding a placeholder.
  static R blank() {
    return R{.component = placeholder_component_id(),
             .boundary_line1 = placeholder_component_id(),
             .boundary_line2 = placeholder_component_id()};
  }
};

template <>
struct RecordTable<tx::DcTerminal> {
  using R = tx::DcTerminal;
  static constexpr std::string_view name = "DcTerminal";
  // Every member is optional, so `{}` is a valid terminal and an unset one is written as `{}`. The
  // container has no list of DC terminals; they are stored inside the equipment they belong to.
  // This is the opposite of Terminal, which has its own list and must name its equipment. For
  // `connected`, absence is a third state beside true and false.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::optional_omitted),
      member<&R::sequence_number>("sequence_number", Presence::optional_omitted),
      member<&R::dc_node>("dc_node", Presence::optional_omitted),
      member<&R::dc_topological_node>("dc_topological_node", Presence::optional_omitted),
      member<&R::polarity>("polarity", Presence::optional_omitted),
      member<&R::connected>("connected", Presence::optional_omitted),
      member<&R::active_power_mw>("active_power_mw", Presence::optional_omitted),
      member<&R::current_a>("current_a", Presence::optional_omitted),
  };
};

template <>
struct RecordTable<tx::DcConverterUnit> {
  using R = tx::DcConverterUnit;
  static constexpr std::string_view name = "DcConverterUnit";
  // `operation_mode` has no fallback, so a unit that lacks it fails to read, while a missing
  // `substation` is simply kept as absent.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::substation>("substation", Presence::optional_omitted),
      member<&R::operation_mode>("operation_mode", Presence::required),
  };
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::DcTopologicalNode> {
  using R = tx::DcTopologicalNode;
  static constexpr std::string_view name = "DcTopologicalNode";
  // The link runs from the node to its converter unit; the unit's table has no list of nodes, so
  // the two cannot disagree in stored data.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::dc_converter_unit>("dc_converter_unit", Presence::optional_omitted),
  };
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::DcNode> {
  using R = tx::DcNode;
  static constexpr std::string_view name = "DcNode";
  // `nominal_voltage_kv` and `voltage_kv` are separate members and either may be missing. One
  // never stands in for the other: a node with a nominal value alone writes no `voltage_kv`.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::nominal_voltage_kv>("nominal_voltage_kv", Presence::optional_omitted),
      member<&R::dc_converter_unit>("dc_converter_unit", Presence::optional_omitted),
      member<&R::dc_topological_node>("dc_topological_node", Presence::optional_omitted),
      member<&R::voltage_kv>("voltage_kv", Presence::optional_omitted),
  };
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::DcGround> {
  using R = tx::DcGround;
  static constexpr std::string_view name = "DcGround";
  // `dc_terminal` is required, but since nothing inside a DC terminal is, "dc_terminal": {}
  // satisfies it. Leaving the key out does not.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::equipment_container>("equipment_container", Presence::optional_omitted),
      member<&R::dc_terminal>("dc_terminal", Presence::required),
      member<&R::rated_dc_voltage_kv>("rated_dc_voltage_kv", Presence::optional_omitted),
      member<&R::resistance_ohm>("resistance_ohm", Presence::optional_omitted),
      member<&R::inductance_h>("inductance_h", Presence::optional_omitted),
  };
  // The embedded terminal needs no placeholder, because its own id is optional and begins absent.
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::DcBusbar> {
  using R = tx::DcBusbar;
  static constexpr std::string_view name = "DcBusbar";
  // The four entries match the first four of a DC ground in name and order, so the two agree in
  // those positions of the array form. Resistance and inductance have no key here and would be
  // skipped as unknown members.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::equipment_container>("equipment_container", Presence::optional_omitted),
      member<&R::dc_terminal>("dc_terminal", Presence::required),
      member<&R::rated_dc_voltage_kv>("rated_dc_voltage_kv", Presence::optional_omitted),
  };
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::DcLine> {
  using R = tx::DcLine;
  static constexpr std::string_view name = "DcLine";
  // Two terminals are required here where a ground or busbar has one, and the number in the key
  // tells the ends apart: exchanging them on reading would turn the line around. The electrical
  // values are optional, so an unknown resistance is left out and a known zero is stored as 0.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::equipment_container>("equipment_container", Presence::optional_omitted),
      member<&R::dc_terminal1>("dc_terminal1", Presence::required),
      member<&R::dc_terminal2>("dc_terminal2", Presence::required),
      member<&R::rated_dc_voltage_kv>("rated_dc_voltage_kv", Presence::optional_omitted),
      member<&R::resistance_ohm>("resistance_ohm", Presence::optional_omitted),
      member<&R::inductance_h>("inductance_h", Presence::optional_omitted),
      member<&R::capacitance_f>("capacitance_f", Presence::optional_omitted),
      member<&R::length_km>("length_km", Presence::optional_omitted),
  };
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::DcSeriesDevice> {
  using R = tx::DcSeriesDevice;
  static constexpr std::string_view name = "DcSeriesDevice";
  // These are the first seven entries of a DC line in the same order; capacitance and length are
  // absent. Keeping the common part aligned gives a value the same index in both positional forms,
  // for example 5 for `resistance_ohm`.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::equipment_container>("equipment_container", Presence::optional_omitted),
      member<&R::dc_terminal1>("dc_terminal1", Presence::required),
      member<&R::dc_terminal2>("dc_terminal2", Presence::required),
      member<&R::rated_dc_voltage_kv>("rated_dc_voltage_kv", Presence::optional_omitted),
      member<&R::resistance_ohm>("resistance_ohm", Presence::optional_omitted),
      member<&R::inductance_h>("inductance_h", Presence::optional_omitted),
  };
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::DcSwitch> {
  using R = tx::DcSwitch;
  static constexpr std::string_view name = "DcSwitch";
  // `open` is optional, while a topology switch must store it, so callers have to handle a DC
  // switch whose state is unknown. `kind` sits at index 4, where lines and series devices have the
  // rated voltage; positional data of the three types is therefore not interchangeable.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::equipment_container>("equipment_container", Presence::optional_omitted),
      member<&R::dc_terminal1>("dc_terminal1", Presence::required),
      member<&R::dc_terminal2>("dc_terminal2", Presence::required),
      member<&R::kind>("kind", Presence::required),
      member<&R::rated_dc_voltage_kv>("rated_dc_voltage_kv", Presence::optional_omitted),
      member<&R::open>("open", Presence::optional_omitted),
      member<&R::resistance_ohm>("resistance_ohm", Presence::optional_omitted),
  };
  // `kind` is required but has no placeholder; it starts from the struct's default until its token
  // is read.
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::DroopCurveSegment> {
  using R = tx::DroopCurveSegment;
  static constexpr std::string_view name = "DroopCurveSegment";
  // A segment has no open end: both voltages must be stored. The reader accepts them as they come,
  // without comparing minimum and maximum or looking for gaps and overlaps between neighbouring
  // segments.
  static constexpr auto members = MemberList{
      member<&R::minimum_voltage_kv>("minimum_voltage_kv", Presence::required),
      member<&R::maximum_voltage_kv>("maximum_voltage_kv", Presence::required),
      member<&R::k>("k", Presence::required),
  };
};

template <>
struct RecordTable<tx::DroopCurve> {
  using R = tx::DroopCurve;
  static constexpr std::string_view name = "DroopCurve";
  // The curve is an object around its list, {"segments": [...]}, not a bare array of segments. The
  // list is required: `[]` reads as a curve without segments, while `{}` fails.
  static constexpr auto members = MemberList{
      member<&R::segments>("segments", Presence::required),
  };
};

template <>
struct RecordTable<tx::VoltageSourceConverter> {
  using R = tx::VoltageSourceConverter;
  static constexpr std::string_view name = "VoltageSourceConverter";
  // Only `component` and the two DC terminals are required; the other 35 members are left out when
  // unset, so a sparse converter stays short in the file. The first 22 entries, up to
  // `droop_curve`, are the same in name and order as those of the line commutated table. A member
  // added to that common part should go into both tables at the same place to keep their indexes
  // aligned.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::dc_converter_unit>("dc_converter_unit", Presence::optional_omitted),
      member<&R::dc_terminal1>("dc_terminal1", Presence::required),
      member<&R::dc_terminal2>("dc_terminal2", Presence::required),
      member<&R::base_apparent_power_mva>("base_apparent_power_mva", Presence::optional_omitted),
      member<&R::minimum_active_power_mw>("minimum_active_power_mw", Presence::optional_omitted),
      member<&R::maximum_active_power_mw>("maximum_active_power_mw", Presence::optional_omitted),
      member<&R::minimum_dc_voltage_kv>("minimum_dc_voltage_kv", Presence::optional_omitted),
      member<&R::maximum_dc_voltage_kv>("maximum_dc_voltage_kv", Presence::optional_omitted),
      member<&R::rated_dc_voltage_kv>("rated_dc_voltage_kv", Presence::optional_omitted),
      member<&R::valve_u0_kv>("valve_u0_kv", Presence::optional_omitted),
      member<&R::number_of_valves>("number_of_valves", Presence::optional_omitted),
      member<&R::idle_loss_mw>("idle_loss_mw", Presence::optional_omitted),
      member<&R::switching_loss_mw_per_ampere>("switching_loss_mw_per_ampere", Presence::optional_omitted),
      member<&R::resistive_loss_ohm>("resistive_loss_ohm", Presence::optional_omitted),
      member<&R::control_mode>("control_mode", Presence::optional_omitted),
      member<&R::active_power_at_pcc_mw>("active_power_at_pcc_mw", Presence::optional_omitted),
      member<&R::reactive_power_at_pcc_mvar>("reactive_power_at_pcc_mvar", Presence::optional_omitted),
      member<&R::target_active_power_mw>("target_active_power_mw", Presence::optional_omitted),
      member<&R::target_dc_voltage_kv>("target_dc_voltage_kv", Presence::optional_omitted),
      member<&R::pcc_terminal>("pcc_terminal", Presence::optional_omitted),
      member<&R::droop_curve>("droop_curve", Presence::optional_omitted),
      member<&R::droop>("droop", Presence::optional_omitted),
      member<&R::droop_compensation>("droop_compensation", Presence::optional_omitted),
      member<&R::q_share>("q_share", Presence::optional_omitted),
      member<&R::maximum_modulation_index>("maximum_modulation_index", Presence::optional_omitted),
      member<&R::maximum_valve_current_a>("maximum_valve_current_a", Presence::optional_omitted),
      member<&R::voltage_regulator_on>("voltage_regulator_on", Presence::optional_omitted),
      member<&R::voltage_setpoint_kv>("voltage_setpoint_kv", Presence::optional_omitted),
      member<&R::reactive_power_setpoint_mvar>("reactive_power_setpoint_mvar", Presence::optional_omitted),
      member<&R::reactive_limits>("reactive_limits", Presence::optional_omitted),
      member<&R::pole_loss_active_power_mw>("pole_loss_active_power_mw", Presence::optional_omitted),
      member<&R::dc_current_a>("dc_current_a", Presence::optional_omitted),
      member<&R::ac_voltage_kv>("ac_voltage_kv", Presence::optional_omitted),
      member<&R::dc_voltage_kv>("dc_voltage_kv", Presence::optional_omitted),
      member<&R::delta_degrees>("delta_degrees", Presence::optional_omitted),
      member<&R::uf_kv>("uf_kv", Presence::optional_omitted),
      member<&R::uv_kv>("uv_kv", Presence::optional_omitted),
  };
  // The DC terminals are embedded objects and start out empty; the converter's own id is the one
  // value that needs a placeholder.
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::LineCommutatedConverter> {
  using R = tx::LineCommutatedConverter;
  static constexpr std::string_view name = "LineCommutatedConverter";
  // The tables part at index 22: here it holds `reactive_model`, where a voltage source converter
  // has `droop`. The same array therefore means different things in the two lists, and only the
  // list it stands in tells which converter it describes. Of the 39 entries three are required:
  // the id and both DC terminals. Minimum, maximum and target angles are independent optionals and
  // are not compared on reading.
  static constexpr auto members = MemberList{
      member<&R::component>("component", Presence::required),
      member<&R::dc_converter_unit>("dc_converter_unit", Presence::optional_omitted),
      member<&R::dc_terminal1>("dc_terminal1", Presence::required),
      member<&R::dc_terminal2>("dc_terminal2", Presence::required),
      member<&R::base_apparent_power_mva>("base_apparent_power_mva", Presence::optional_omitted),
      member<&R::minimum_active_power_mw>("minimum_active_power_mw", Presence::optional_omitted),
      member<&R::maximum_active_power_mw>("maximum_active_power_mw", Presence::optional_omitted),
      member<&R::minimum_dc_voltage_kv>("minimum_dc_voltage_kv", Presence::optional_omitted),
      member<&R::maximum_dc_voltage_kv>("maximum_dc_voltage_kv", Presence::optional_omitted),
      member<&R::rated_dc_voltage_kv>("rated_dc_voltage_kv", Presence::optional_omitted),
      member<&R::valve_u0_kv>("valve_u0_kv", Presence::optional_omitted),
      member<&R::number_of_valves>("number_of_valves", Presence::optional_omitted),
      member<&R::idle_loss_mw>("idle_loss_mw", Presence::optional_omitted),
      member<&R::switching_loss_mw_per_ampere>("switching_loss_mw_per_ampere", Presence::optional_omitted),
      member<&R::resistive_loss_ohm>("resistive_loss_ohm", Presence::optional_omitted),
      member<&R::control_mode>("control_mode", Presence::optional_omitted),
      member<&R::active_power_at_pcc_mw>("active_power_at_pcc_mw", Presence::optional_omitted),
      member<&R::reactive_power_at_pcc_mvar>("reactive_power_at_pcc_mvar", Presence::optional_omitted),
      member<&R::target_active_power_mw>("target_active_power_mw", Presence::optional_omitted),
      member<&R::target_dc_voltage_kv>("target_dc_voltage_kv", Presence::optional_omitted),
      member<&R::pcc_terminal>("pcc_terminal", Presence::optional_omitted),
      member<&R::droop_curve>("droop_curve", Presence::optional_omitted),
      member<&R::reactive_model>("reactive_model", Presence::optional_omitted),
      member<&R::power_factor>("power_factor", Presence::optional_omitted),
      member<&R::operating_mode>("operating_mode", Presence::optional_omitted),
      member<&R::rated_dc_current_a>("rated_dc_current_a", Presence::optional_omitted),
      member<&R::minimum_alpha_degrees>("minimum_alpha_degrees", Presence::optional_omitted),
      member<&R::maximum_alpha_degrees>("maximum_alpha_degrees", Presence::optional_omitted),
      member<&R::minimum_gamma_degrees>("minimum_gamma_degrees", Presence::optional_omitted),
      member<&R::maximum_gamma_degrees>("maximum_gamma_degrees", Presence::optional_omitted),
      member<&R::target_alpha_degrees>("target_alpha_degrees", Presence::optional_omitted),
      member<&R::target_gamma_degrees>("target_gamma_degrees", Presence::optional_omitted),
      member<&R::target_dc_current_a>("target_dc_current_a", Presence::optional_omitted),
      member<&R::pole_loss_active_power_mw>("pole_loss_active_power_mw", Presence::optional_omitted),
      member<&R::dc_current_a>("dc_current_a", Presence::optional_omitted),
      member<&R::ac_voltage_kv>("ac_voltage_kv", Presence::optional_omitted),
      member<&R::dc_voltage_kv>("dc_voltage_kv", Presence::optional_omitted),
      member<&R::alpha_degrees>("alpha_degrees", Presence::optional_omitted),
      member<&R::gamma_degrees>("gamma_degrees", Presence::optional_omitted),
  };
  // The optional unit id is not filled here, so a converter without a unit is written back without
  // that key.
  static R blank() { return R{.component = placeholder_component_id()}; }
};

template <>
struct RecordTable<tx::DetailedConnectivity> {
  using R = tx::DetailedConnectivity;
  // Appears in the container's own errors, including the one that reports surplus positional
  // elements, so the text callers see depends on this string.
  static constexpr std::string_view name = "DetailedConnectivity";
  // Every list is defaulted, so `{}` and `[]` both read as an empty container, while writing still
  // emits all 28 keys. In the positional form the index decides: an array of three lists fills
  // `omitted_fields`, `component_metadata` and `subnetworks` and leaves the other 25 empty. A new
  // list belongs at the end, since one inserted earlier would make existing arrays load into the
  // wrong members. No blank() is needed, as the container holds no id itself.
  static constexpr auto members = MemberList{
      member<&R::omitted_fields>("omitted_fields", Presence::defaulted),
      member<&R::component_metadata>("component_metadata", Presence::defaulted),
      member<&R::subnetworks>("subnetworks", Presence::defaulted),
      member<&R::substations>("substations", Presence::defaulted),
      member<&R::voltage_levels>("voltage_levels", Presence::defaulted),
      member<&R::bus_breaker_buses>("bus_breaker_buses", Presence::defaulted),
      member<&R::calculated_buses>("calculated_buses", Presence::defaulted),
      member<&R::connectivity_nodes>("connectivity_nodes", Presence::defaulted),
      member<&R::busbar_sections>("busbar_sections", Presence::defaulted),
      member<&R::junctions>("junctions", Presence::defaulted),
      member<&R::terminals>("terminals", Presence::defaulted),
      member<&R::switches>("switches", Presence::defaulted),
      member<&R::internal_connections>("internal_connections", Presence::defaulted),
      member<&R::operational_limit_groups>("operational_limit_groups", Presence::defaulted),
      member<&R::tap_changers>("tap_changers", Presence::defaulted),
      member<&R::equipment_reactive_limits>("equipment_reactive_limits", Presence::defaulted),
      member<&R::boundary_lines>("boundary_lines", Presence::defaulted),
      member<&R::tie_lines>("tie_lines", Presence::defaulted),
      member<&R::dc_converter_units>("dc_converter_units", Presence::defaulted),
      member<&R::dc_topological_nodes>("dc_topological_nodes", Presence::defaulted),
      member<&R::dc_nodes>("dc_nodes", Presence::defaulted),
      member<&R::dc_grounds>("dc_grounds", Presence::defaulted),
      member<&R::dc_busbars>("dc_busbars", Presence::defaulted),
      member<&R::dc_lines>("dc_lines", Presence::defaulted),
      member<&R::dc_series_devices>("dc_series_devices", Presence::defaulted),
      member<&R::dc_switches>("dc_switches", Presence::defaulted),
      member<&R::voltage_source_converters>("voltage_source_converters", Presence::defaulted),
      member<&R::line_commutated_converters>("line_commutated_converters", Presence::defaulted),
  };
};

}  // namespace kelvane::facade
