// Detailed connectivity of a balanced network: the node-breaker and bus-breaker records that the
// bus-branch tables cannot hold, kept as a plain container of 28 lists.
//
// The records are carriers. They hold what a source states and refer to one another by value (a
// component identity, a calculated bus number, or an equipment identity with a terminal number);
// nothing here resolves those references or checks values. The network's reference check does.
// Members stand in stored order (the order of both text writers and of the positional form), but
// where a record says it places a small member elsewhere to spare padding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/validation/optional_text.h"
#include "tx/network/boxed_container.h"
#include "tx/network/omitted_fields.h"
#include "tx/network/reactive_limits.h"
#include "tx/network/records.h"

namespace kelvane::tx {

// ---------------------------------------------------------------------------------------------
// Component descriptions.

// One value of one component that the source left unstated (the value held is a default).
struct OmittedField {
  ComponentId component;
  // The default is a real kind, not a marker for "none", so whoever builds a record has to set it
  // for any other field.
  OmittedFieldKind field = OmittedFieldKind::active_power;
  friend bool operator==(const OmittedField&, const OmittedField&) = default;
};

// An alias without a type and one with an empty type are different values, both to a reader of the
// optional and in comparison.
struct ComponentAlias {
  std::string value{};
  std::optional<std::string> alias_type{};
  friend bool operator==(const ComponentAlias&, const ComponentAlias&) = default;
};

// As with an alias, an absent authority is not the same as an empty one, so code that copies
// records should keep the optional rather than flatten it to text.
struct ExternalIdentifier {
  std::string value{};
  std::optional<std::string> authority{};
  friend bool operator==(const ExternalIdentifier&, const ExternalIdentifier&) = default;
};

// Every component of a read network has one, but few of them carry aliases, external identifiers
// or properties: those are held apart, a pointer's size each while empty. The equipment container
// too: only the CGMES road states one, and held inline it would make every record of every other
// source forty bytes larger.
struct ComponentMetadata {
  // Ties the description to its component by value. Renaming a component therefore means changing
  // this identity along with the ones in the other lists, as with_transformer_identities does for
  // transformers.
  ComponentId component;
  core::OptionalText name{};
  BoxedOptional<ComponentId> equipment_container{};
  BoxedContainer<std::vector<ComponentAlias>> aliases{};
  BoxedContainer<std::vector<ExternalIdentifier>> external_identifiers{};
  BoxedContainer<PropertyMap> properties{};
  bool fictitious = false;
  friend bool operator==(const ComponentMetadata&, const ComponentMetadata&) = default;
};

// ---------------------------------------------------------------------------------------------
// Substations, voltage levels and topology buses.

struct Subnetwork {
  ComponentId component;
  // Not optional, so a subnetwork has to be given a parent identity even when it sits directly
  // below the top.
  ComponentId parent;
  CaseMetadata case_metadata{};
  // Identities only: the records of these components stay in the lists of DetailedConnectivity, so
  // removing one there leaves its entry here to be removed as well.
  std::vector<ComponentId> components{};
  friend bool operator==(const Subnetwork&, const Subnetwork&) = default;
};

struct Substation {
  ComponentId component;
  std::optional<std::string> country{};
  // `operator` is a reserved word in C++, so the member cannot bear its stored name.
  std::optional<std::string> operator_name{};  // stored as `operator`
  std::vector<std::string> geographical_tags{};
  friend bool operator==(const Substation&, const Substation&) = default;
};

// The enumerator's value is the index of its token in the array below, so node_breaker, value 1,
// reads as the second token. Reordering or inserting on one side alone would give values the wrong
// text. The same pairing holds for the other enumerations of this header that have a token array.
enum class TopologyKind : std::uint8_t { bus_breaker, node_breaker };
inline constexpr std::array<std::string_view, 2> k_topology_kind_tokens = {"bus_breaker", "node_breaker"};

struct VoltageLevel {
  ComponentId component;
  // A level may stand without a substation; test for presence before following the reference.
  OptionalComponentId substation{};
  // A plain number has no unset state, so a 0 here looks the same whether it was stated or left at
  // the default. The two limits below can be absent.
  double nominal_kv = 0;
  std::optional<double> low_voltage_limit_kv{};
  std::optional<double> high_voltage_limit_kv{};
  TopologyKind topology_kind = TopologyKind::node_breaker;
  std::vector<std::uint64_t> buses{};  // calculated bus numbers (ids of the network's buses)
  // Comparison goes member by member. Bus lists {1, 2} and {2, 1} make two levels unequal, and a
  // level with a NaN voltage is unequal even to its own copy. Both effects carry over to the other
  // records with lists or doubles, and to the container that holds them.
  friend bool operator==(const VoltageLevel&, const VoltageLevel&) = default;
};

struct BusBreakerBus {
  ComponentId component;
  ComponentId voltage_level;
  // Absent means that no calculated bus is named. Bus number 0 is a value like any other for this
  // type, so presence must be tested with has_value(), not by comparing with 0.
  std::optional<std::uint64_t> calculated_bus{};
  std::optional<double> voltage_kv{};
  std::optional<double> angle_degrees{};
  friend bool operator==(const BusBreakerBus&, const BusBreakerBus&) = default;
};

// A calculated bus of a node-breaker level, identified by its bus number.
struct CalculatedBus {
  ComponentId voltage_level;
  std::uint64_t calculated_bus = 0;
  // The same grouping is also held from the node side, in ConnectivityNode::calculated_bus. They
  // are separate values that the types do not keep in step: moving node N from bus 5 to bus 7
  // means editing both node lists and the node's own number.
  std::vector<ComponentId> nodes{};
  std::optional<double> voltage_kv{};
  std::optional<double> angle_degrees{};
  friend bool operator==(const CalculatedBus&, const CalculatedBus&) = default;
};

struct ConnectivityNode {
  ComponentId component;
  ComponentId voltage_level;
  // The records of this header refer to a node by its component identity, not by this number, so
  // renumbering leaves those references intact. It is signed and may be absent.
  std::optional<std::int32_t> node_number{};
  std::optional<std::uint64_t> calculated_bus{};
  friend bool operator==(const ConnectivityNode&, const ConnectivityNode&) = default;
};

// The voltage level is stated here although the node's own record states one too. Moving a section
// to a node of another level has to change both members, or the two records disagree.
struct BusbarSection {
  ComponentId component;
  ComponentId voltage_level;
  ComponentId node;
  friend bool operator==(const BusbarSection&, const BusbarSection&) = default;
};

// Carries its identity and nothing else, which is enough for a reference by value to find it; two
// junctions are equal exactly when their identities are.
struct Junction {
  ComponentId component;
  friend bool operator==(const Junction&, const Junction&) = default;
};

// ---------------------------------------------------------------------------------------------
// Terminals, topology switches and internal connections.

// A large case holds one per equipment side, so the record is kept small: its own identity, which
// only some sources state, is held apart, and `connected` stands beside `terminal` (in the padding
// after it), before the voltage level it follows in stored order.
struct Terminal {
  BoxedOptional<ComponentId> component{};
  // Together with the terminal number this names one side of the equipment. A line L1 with two
  // ends has two records with the same equipment identity, numbered 1 and 2.
  ComponentId equipment;
  std::uint8_t terminal = 1;
  // A plain flag that starts as connected, so a reader that meets a disconnected terminal must
  // clear it. DcTerminal::connected can be left unstated instead.
  bool connected = true;
  ComponentId voltage_level;
  // These three attachments are optional independently of one another. The type accepts a terminal
  // with none of them or with a bus and a node together, so code must test the one it needs
  // instead of inferring it from the others.
  OptionalComponentId bus{};
  OptionalComponentId connectable_bus{};
  OptionalComponentId node{};
  // An absent flow is unknown, a flow of 0 is a value. Replacing absence with 0 while copying
  // would lose that difference and make the copy unequal.
  std::optional<double> active_power_mw{};
  std::optional<double> reactive_power_mvar{};
  friend bool operator==(const Terminal&, const Terminal&) = default;
};

// A wider set than bus and node endpoints need, and distinct from DcSwitchKind: the two
// enumerations share names such as breaker but not values, breaker being 0 here and 1 there.
enum class TopologySwitchKind : std::uint8_t { breaker, disconnector, load_break_switch };
inline constexpr std::array<std::string_view, 3> k_topology_switch_kind_tokens = {"breaker", "disconnector",
                                                                                  "load_break_switch"};

enum class TopologyEndpointKind : std::uint8_t { bus, node };
inline constexpr std::array<std::string_view, 2> k_topology_endpoint_kind_tokens = {"bus", "node"};

// One end of a topology switch: a bus-breaker bus or a connectivity node.
struct TopologyEndpoint {
  // Tells which list the identity points into: bus_breaker_buses for `bus`, connectivity_nodes for
  // `node`. The default is `node`, so an endpoint on a bus must set the kind as well as the
  // identity.
  TopologyEndpointKind kind = TopologyEndpointKind::node;
  ComponentId component;
  friend bool operator==(const TopologyEndpoint&, const TopologyEndpoint&) = default;
};

struct TopologySwitch {
  ComponentId component;
  // One level covers the whole switch, and the reference check holds both endpoints against their
  // voltage levels.
  ComponentId voltage_level;
  TopologySwitchKind kind = TopologySwitchKind::breaker;
  // Each endpoint carries its own kind, so a consumer has to look at both and cannot take the
  // second kind from the first.
  TopologyEndpoint endpoint1;
  TopologyEndpoint endpoint2;
  // Starts as closed. `retained` is a separate flag, so either may change without touching the
  // other.
  bool open = false;
  bool retained = false;
  friend bool operator==(const TopologySwitch&, const TopologySwitch&) = default;
};

// Has no identity of its own, so it cannot be named by a reference and is found only through its
// level and nodes. The ends are ordered for comparison: A to B and B to A are unequal records,
// though both join the same two nodes.
struct InternalConnection {
  ComponentId voltage_level;
  ComponentId node1;
  ComponentId node2;
  friend bool operator==(const InternalConnection&, const InternalConnection&) = default;
};

// ---------------------------------------------------------------------------------------------
// Operational limits and tap changers.

struct TemporaryLimit {
  std::string name{};
  // Carries no unit of its own. What it measures follows from the member of OperationalLimitGroup
  // that holds the set: current, active power or apparent power.
  double value = 0;
  // Whole seconds, so a limit allowed for 20 minutes is held as 1200. The type is unsigned, and a
  // negative duration assigned to it would wrap to a huge one.
  std::uint64_t acceptable_duration_seconds = 0;
  bool fictitious = false;
  friend bool operator==(const TemporaryLimit&, const TemporaryLimit&) = default;
};

struct LimitSet {
  // Independent of the temporary limits: a set may list those and still have no permanent value,
  // so test this before reading it.
  std::optional<double> permanent_limit{};
  std::optional<std::string> permanent_limit_name{};
  std::vector<TemporaryLimit> temporary_limits{};
  friend bool operator==(const LimitSet&, const LimitSet&) = default;
};

struct OperationalLimitGroup {
  ComponentId equipment;
  // Starts at 0, whereas Terminal::terminal starts at 1. To name the same side of the equipment
  // both have to be set to the same number.
  std::uint8_t terminal = 0;
  // Plain text rather than a component identity. Renaming the equipment changes the member above
  // and leaves this text alone.
  std::string id{};
  // Rarely stated: held apart, a pointer's size while empty.
  BoxedContainer<PropertyMap> properties{};
  // Held on each group, so the selected one is found by going through the groups of the same
  // equipment and terminal. Changing the selection means clearing one record and setting another.
  bool selected = false;
  // Most groups hold one kind of limits: each kind is held apart, a pointer's size when absent.
  BoxedOptional<LimitSet> current_limits{};
  BoxedOptional<LimitSet> active_power_limits{};
  BoxedOptional<LimitSet> apparent_power_limits{};
  friend bool operator==(const OperationalLimitGroup&, const OperationalLimitGroup&) = default;
};

enum class TapChangerKind : std::uint8_t { ratio, phase };
inline constexpr std::array<std::string_view, 2> k_tap_changer_kind_tokens = {"ratio", "phase"};

// Says which quantity a tap changer regulates, and so how its regulation value and deadband are to
// be read.
enum class TapRegulationMode : std::uint8_t { voltage, reactive_power, active_power, current };
inline constexpr std::array<std::string_view, 4> k_tap_regulation_mode_tokens = {"voltage", "reactive_power",
                                                                                 "active_power", "current"};

// The defaults describe a step with no effect: ratio 1, angle 0 and no deviation from the
// transformer's own impedance or admittance. Deviations are percentages, so five per cent is held
// as 5, not 0.05.
struct TapChangerStep {
  std::int32_t position = 0;
  double rho = 1;
  double alpha_degrees = 0;
  double resistance_deviation_percent = 0;
  double reactance_deviation_percent = 0;
  double conductance_deviation_percent = 0;
  double susceptance_deviation_percent = 0;
  friend bool operator==(const TapChangerStep&, const TapChangerStep&) = default;
};

struct TapChanger {
  OptionalComponentId component{};
  // An identity of type "transformer_3w" is left alone here by with_transformer_identities,
  // although the same type on a terminal may be renamed.
  ComponentId transformer;
  // Transformer, winding and kind together must be unique for the reference check. Winding 1 may
  // thus carry one ratio and one phase changer, but a second ratio changer on it breaks the rule.
  std::uint8_t winding = 1;
  TapChangerKind kind = TapChangerKind::ratio;
  std::optional<std::int32_t> tap_position{};
  // Kept apart from tap_position, so a solved position can be recorded without overwriting the
  // other one.
  std::optional<std::int32_t> solved_tap_position{};
  // Signed, so a range may lie on both sides of 0: a low position of -8 with 17 consecutive steps
  // ends at -8 + 16 = 8. Steps also state their own position, which has to agree with this start.
  std::int32_t low_tap_position = 0;
  std::optional<std::int32_t> neutral_tap_position{};
  std::optional<std::int32_t> normal_tap_position{};
  std::optional<double> voltage_step_increment_percent{};
  bool load_tap_changing_capabilities = false;
  // Separate from the mode and target below: regulation can be off while they stay recorded, so
  // their presence does not mean that the changer is regulating.
  bool regulating = false;
  std::optional<TapRegulationMode> regulation_mode{};
  // Meaningful only together with the mode, since the member names no unit. Switching the mode
  // from voltage to active power calls for a new value and deadband too.
  std::optional<double> regulation_value{};
  std::optional<double> target_deadband{};
  // Names a terminal by reference, and the reference check wants it declared. Removing or
  // renumbering that terminal has to update this member.
  std::optional<TerminalReference> regulation_terminal{};
  std::vector<TapChangerStep> steps{};
  friend bool operator==(const TapChanger&, const TapChanger&) = default;
};

// ---------------------------------------------------------------------------------------------
// Reactive limits, boundary lines and tie lines.

struct EquipmentReactiveLimits {
  // Limits live in a list of their own keyed by equipment, so equipment without any costs no
  // record. Boundary-line generation and voltage source converters hold theirs inside their own
  // records instead, and a search for all reactive limits must visit those as well.
  ComponentId equipment;
  ReactiveLimits limits{};
  friend bool operator==(const EquipmentReactiveLimits&, const EquipmentReactiveLimits&) = default;
};

struct BoundaryLineGeneration {
  // The flag does not guarantee a target: target_voltage_kv may still be absent when it is set.
  bool voltage_regulation_on = false;
  std::optional<double> minimum_active_power_mw{};
  std::optional<double> maximum_active_power_mw{};
  std::optional<double> target_active_power_mw{};
  std::optional<double> target_reactive_power_mvar{};
  std::optional<double> target_voltage_kv{};
  std::optional<ReactiveLimits> reactive_limits{};
  friend bool operator==(const BoundaryLineGeneration&, const BoundaryLineGeneration&) = default;
};

struct BoundaryLine {
  ComponentId component;
  ComponentId voltage_level;
  double active_power_setpoint_mw = 0;
  double reactive_power_setpoint_mvar = 0;
  // Physical units, not per unit. On a 400 kV and 100 MVA base the base impedance is 400 * 400 /
  // 100 = 1600 ohm, so 16 ohm corresponds to 0.01 per unit.
  double resistance_ohm = 0;
  double reactance_ohm = 0;
  double conductance_siemens = 0;
  double susceptance_siemens = 0;
  std::optional<std::string> pairing_key{};
  // A present value whose members are all empty still differs from an absent one, so presence
  // alone tells whether generation is recorded.
  std::optional<BoundaryLineGeneration> generation{};
  OptionalComponentId calculation_load{};
  OptionalComponentId calculation_generator{};
  friend bool operator==(const BoundaryLine&, const BoundaryLine&) = default;
};

// States no impedance itself; the two boundary-line records it names hold theirs. The halves are
// ordered, so swapping them yields an unequal record.
struct TieLine {
  ComponentId component;
  ComponentId boundary_line1;
  ComponentId boundary_line2;
  OptionalComponentId calculation_branch{};
  friend bool operator==(const TieLine&, const TieLine&) = default;
};

// ---------------------------------------------------------------------------------------------
// DC converter units and DC topology.

enum class DcConverterUnitOperationMode : std::uint8_t { bipolar, monopolar_ground_return, monopolar_metallic_return };
inline constexpr std::array<std::string_view, 3> k_dc_converter_unit_operation_mode_tokens = {
    "bipolar", "monopolar_ground_return", "monopolar_metallic_return"};

enum class DcPolarity : std::uint8_t { positive, middle, negative };
inline constexpr std::array<std::string_view, 3> k_dc_polarity_tokens = {"positive", "middle", "negative"};

// The first enumerator cannot be called `switch`, a reserved word in C++, while its token can.
// Text must therefore come from the token array, not from the enumerator's name.
enum class DcSwitchKind : std::uint8_t { switch_device, breaker, disconnector };
inline constexpr std::array<std::string_view, 3> k_dc_switch_kind_tokens = {"switch", "breaker", "disconnector"};

// The terminal of DC equipment or of a converter station; every member optional.
struct DcTerminal {
  OptionalComponentId component{};
  std::optional<std::uint32_t> sequence_number{};
  OptionalComponentId dc_node{};
  OptionalComponentId dc_topological_node{};
  std::optional<DcPolarity> polarity{};
  // Three states: unstated, connected, disconnected. Testing the optional itself asks only whether
  // a value is there and is true for a stated false, so the value has to be read separately.
  std::optional<bool> connected{};
  std::optional<double> active_power_mw{};
  std::optional<double> current_a{};
  friend bool operator==(const DcTerminal&, const DcTerminal&) = default;
};

struct DcConverterUnit {
  ComponentId component;
  OptionalComponentId substation{};
  // Not optional, so a unit whose mode was never set reads as bipolar.
  DcConverterUnitOperationMode operation_mode = DcConverterUnitOperationMode::bipolar;
  friend bool operator==(const DcConverterUnit&, const DcConverterUnit&) = default;
};

struct DcTopologicalNode {
  ComponentId component;
  OptionalComponentId dc_converter_unit{};
  friend bool operator==(const DcTopologicalNode&, const DcTopologicalNode&) = default;
};

struct DcNode {
  ComponentId component;
  std::optional<double> nominal_voltage_kv{};
  // The unit and the topological node are separate optional references, and DcTopologicalNode
  // names a unit as well. A node moved to another unit may need both records changed.
  OptionalComponentId dc_converter_unit{};
  OptionalComponentId dc_topological_node{};
  std::optional<double> voltage_kv{};
  friend bool operator==(const DcNode&, const DcNode&) = default;
};

struct DcGround {
  ComponentId component;
  OptionalComponentId equipment_container{};
  // DC terminals are held inside their equipment, unlike AC ones, which stand in a list and point
  // back to it. Copying or removing the equipment takes its terminals along, and a search for a DC
  // terminal has to go through the equipment and converter lists.
  DcTerminal dc_terminal{};
  std::optional<double> rated_dc_voltage_kv{};
  std::optional<double> resistance_ohm{};
  std::optional<double> inductance_h{};
  friend bool operator==(const DcGround&, const DcGround&) = default;
};

struct DcBusbar {
  ComponentId component;
  OptionalComponentId equipment_container{};
  DcTerminal dc_terminal{};
  std::optional<double> rated_dc_voltage_kv{};
  friend bool operator==(const DcBusbar&, const DcBusbar&) = default;
};

struct DcLine {
  ComponentId component;
  OptionalComponentId equipment_container{};
  // Two ends held as two members, so the position gives the end; the optional sequence number
  // inside a terminal is stored separately and is not tied to it.
  DcTerminal dc_terminal1{};
  DcTerminal dc_terminal2{};
  std::optional<double> rated_dc_voltage_kv{};
  std::optional<double> resistance_ohm{};
  std::optional<double> inductance_h{};
  std::optional<double> capacitance_f{};
  std::optional<double> length_km{};
  friend bool operator==(const DcLine&, const DcLine&) = default;
};

struct DcSeriesDevice {
  ComponentId component;
  OptionalComponentId equipment_container{};
  DcTerminal dc_terminal1{};
  DcTerminal dc_terminal2{};
  std::optional<double> rated_dc_voltage_kv{};
  std::optional<double> resistance_ohm{};
  std::optional<double> inductance_h{};
  friend bool operator==(const DcSeriesDevice&, const DcSeriesDevice&) = default;
};

struct DcSwitch {
  ComponentId component;
  OptionalComponentId equipment_container{};
  DcTerminal dc_terminal1{};
  DcTerminal dc_terminal2{};
  DcSwitchKind kind = DcSwitchKind::switch_device;
  std::optional<double> rated_dc_voltage_kv{};
  // May be unstated, unlike TopologySwitch::open, which starts as closed. As with any optional
  // bool, testing the optional asks for presence, not for an open switch.
  std::optional<bool> open{};
  std::optional<double> resistance_ohm{};
  friend bool operator==(const DcSwitch&, const DcSwitch&) = default;
};

// ---------------------------------------------------------------------------------------------
// Converter stations.

enum class ConverterControlMode : std::uint8_t {
  // Seven enumerators numbered 0 to 6, in step with the tokens below: the droop curve mode is 3
  // and takes the fourth token. A new mode needs its token at the same position and a larger array
  // extent.
  active_power_at_pcc,
  dc_voltage,
  dc_current,
  active_power_at_pcc_and_dc_voltage_droop_curve,
  active_power_at_pcc_and_dc_voltage_droop,
  active_power_at_pcc_and_dc_voltage_droop_with_compensation,
  active_power_at_pcc_and_dc_voltage_droop_pilot,
};
inline constexpr std::array<std::string_view, 7> k_converter_control_mode_tokens = {
    "active_power_at_pcc",
    "dc_voltage",
    "dc_current",
    "active_power_at_pcc_and_dc_voltage_droop_curve",
    "active_power_at_pcc_and_dc_voltage_droop",
    "active_power_at_pcc_and_dc_voltage_droop_with_compensation",
    "active_power_at_pcc_and_dc_voltage_droop_pilot"};

enum class ConverterReactiveModel : std::uint8_t { fixed_power_factor, calculated_power_factor };
inline constexpr std::array<std::string_view, 2> k_converter_reactive_model_tokens = {"fixed_power_factor",
                                                                                      "calculated_power_factor"};

enum class ConverterOperatingMode : std::uint8_t { rectifier, inverter };
inline constexpr std::array<std::string_view, 2> k_converter_operating_mode_tokens = {"rectifier", "inverter"};

struct DroopCurveSegment {
  // The type does not enforce that the minimum lies below the maximum.
  double minimum_voltage_kv = 0;
  double maximum_voltage_kv = 0;
  double k = 0;
  friend bool operator==(const DroopCurveSegment&, const DroopCurveSegment&) = default;
};

struct DroopCurve {
  // A lookup by voltage has to go through the segments one by one, since a binary search relies on
  // an order that is not given here. The same segments in another order make an unequal curve.
  std::vector<DroopCurveSegment> segments{};  // as given, not sorted
  friend bool operator==(const DroopCurve&, const DroopCurve&) = default;
};

struct VoltageSourceConverter {
  ComponentId component;
  OptionalComponentId dc_converter_unit{};
  DcTerminal dc_terminal1{};
  DcTerminal dc_terminal2{};
  std::optional<double> base_apparent_power_mva{};
  std::optional<double> minimum_active_power_mw{};
  std::optional<double> maximum_active_power_mw{};
  std::optional<double> minimum_dc_voltage_kv{};
  std::optional<double> maximum_dc_voltage_kv{};
  std::optional<double> rated_dc_voltage_kv{};
  std::optional<double> valve_u0_kv{};
  std::optional<std::uint32_t> number_of_valves{};
  std::optional<double> idle_loss_mw{};
  // Mind the units when combining losses. At 1000 A, 0.001 MW per ampere gives 1 MW directly,
  // while 1 ohm gives 1 * 1000 * 1000 W, which must be divided by 1000000 to reach 1 MW.
  std::optional<double> switching_loss_mw_per_ampere{};
  std::optional<double> resistive_loss_ohm{};
  std::optional<ConverterControlMode> control_mode{};
  std::optional<double> active_power_at_pcc_mw{};
  std::optional<double> reactive_power_at_pcc_mvar{};
  // Targets for power and voltage can both be present whatever the control mode says, so read the
  // mode first to learn which one applies.
  std::optional<double> target_active_power_mw{};
  std::optional<double> target_dc_voltage_kv{};
  std::optional<TerminalReference> pcc_terminal{};
  std::optional<DroopCurve> droop_curve{};
  // A single droop value, independent of the curve above; either, both or neither may be present.
  std::optional<double> droop{};
  std::optional<double> droop_compensation{};
  std::optional<double> q_share{};
  std::optional<double> maximum_modulation_index{};
  std::optional<double> maximum_valve_current_a{};
  // Another optional bool: a stated false and an unstated value must be told apart before the
  // setpoints below are used.
  std::optional<bool> voltage_regulator_on{};
  std::optional<double> voltage_setpoint_kv{};
  std::optional<double> reactive_power_setpoint_mvar{};
  std::optional<ReactiveLimits> reactive_limits{};
  std::optional<double> pole_loss_active_power_mw{};
  std::optional<double> dc_current_a{};
  std::optional<double> ac_voltage_kv{};
  // Distinct from the target, rated, minimum and maximum DC voltages above, which can all be
  // present at the same time.
  std::optional<double> dc_voltage_kv{};
  std::optional<double> delta_degrees{};
  std::optional<double> uf_kv{};
  std::optional<double> uv_kv{};
  friend bool operator==(const VoltageSourceConverter&, const VoltageSourceConverter&) = default;
};

// From the component down to droop_curve the members repeat those of VoltageSourceConverter in
// name, type and order, without a common base. A change to a shared member has to be made in both
// records.
struct LineCommutatedConverter {
  ComponentId component;
  OptionalComponentId dc_converter_unit{};
  DcTerminal dc_terminal1{};
  DcTerminal dc_terminal2{};
  std::optional<double> base_apparent_power_mva{};
  std::optional<double> minimum_active_power_mw{};
  std::optional<double> maximum_active_power_mw{};
  std::optional<double> minimum_dc_voltage_kv{};
  std::optional<double> maximum_dc_voltage_kv{};
  std::optional<double> rated_dc_voltage_kv{};
  std::optional<double> valve_u0_kv{};
  std::optional<std::uint32_t> number_of_valves{};
  std::optional<double> idle_loss_mw{};
  std::optional<double> switching_loss_mw_per_ampere{};
  std::optional<double> resistive_loss_ohm{};
  std::optional<ConverterControlMode> control_mode{};
  std::optional<double> active_power_at_pcc_mw{};
  std::optional<double> reactive_power_at_pcc_mvar{};
  std::optional<double> target_active_power_mw{};
  std::optional<double> target_dc_voltage_kv{};
  std::optional<TerminalReference> pcc_terminal{};
  std::optional<DroopCurve> droop_curve{};
  // Says whether the power factor is fixed or calculated, while power_factor itself may be present
  // or absent in either case.
  std::optional<ConverterReactiveModel> reactive_model{};
  std::optional<double> power_factor{};
  std::optional<ConverterOperatingMode> operating_mode{};
  std::optional<double> rated_dc_current_a{};
  // Alpha is the firing angle and gamma the extinction angle, both in degrees; convert to radians
  // before calling the standard trigonometric functions. Limits, targets and the plain angles at
  // the end are separate members.
  std::optional<double> minimum_alpha_degrees{};
  std::optional<double> maximum_alpha_degrees{};
  std::optional<double> minimum_gamma_degrees{};
  std::optional<double> maximum_gamma_degrees{};
  std::optional<double> target_alpha_degrees{};
  std::optional<double> target_gamma_degrees{};
  std::optional<double> target_dc_current_a{};
  std::optional<double> pole_loss_active_power_mw{};
  std::optional<double> dc_current_a{};
  std::optional<double> ac_voltage_kv{};
  std::optional<double> dc_voltage_kv{};
  std::optional<double> alpha_degrees{};
  std::optional<double> gamma_degrees{};
  friend bool operator==(const LineCommutatedConverter&, const LineCommutatedConverter&) = default;
};

// ---------------------------------------------------------------------------------------------
// The container.

// Names of the 28 lists in stored order (the index is also the position in the positional form).
inline constexpr std::array<std::string_view, 28> k_detailed_connectivity_members = {
    "omitted_fields",   "component_metadata", "subnetworks",         "substations",
    "voltage_levels",   "bus_breaker_buses",  "calculated_buses",    "connectivity_nodes",
    "busbar_sections",  "junctions",          "terminals",           "switches",
    "internal_connections", "operational_limit_groups", "tap_changers", "equipment_reactive_limits",
    "boundary_lines",   "tie_lines",          "dc_converter_units",  "dc_topological_nodes",
    "dc_nodes",         "dc_grounds",         "dc_busbars",          "dc_lines",
    "dc_series_devices", "dc_switches",       "voltage_source_converters", "line_commutated_converters"};

// A new list needs the same position here, in k_detailed_connectivity_members and in
// detailed_connectivity_sizes, and the extent 28 raised in each array type. Nothing ties the three
// together at compile time, so a swapped pair would attach counts to the wrong names.
struct DetailedConnectivity {
  std::vector<OmittedField> omitted_fields{};
  std::vector<ComponentMetadata> component_metadata{};
  std::vector<Subnetwork> subnetworks{};
  std::vector<Substation> substations{};
  std::vector<VoltageLevel> voltage_levels{};
  std::vector<BusBreakerBus> bus_breaker_buses{};
  std::vector<CalculatedBus> calculated_buses{};
  std::vector<ConnectivityNode> connectivity_nodes{};
  std::vector<BusbarSection> busbar_sections{};
  std::vector<Junction> junctions{};
  std::vector<Terminal> terminals{};
  std::vector<TopologySwitch> switches{};
  std::vector<InternalConnection> internal_connections{};
  std::vector<OperationalLimitGroup> operational_limit_groups{};
  std::vector<TapChanger> tap_changers{};
  std::vector<EquipmentReactiveLimits> equipment_reactive_limits{};
  std::vector<BoundaryLine> boundary_lines{};
  std::vector<TieLine> tie_lines{};
  std::vector<DcConverterUnit> dc_converter_units{};
  std::vector<DcTopologicalNode> dc_topological_nodes{};
  std::vector<DcNode> dc_nodes{};
  std::vector<DcGround> dc_grounds{};
  std::vector<DcBusbar> dc_busbars{};
  std::vector<DcLine> dc_lines{};
  std::vector<DcSeriesDevice> dc_series_devices{};
  std::vector<DcSwitch> dc_switches{};
  std::vector<VoltageSourceConverter> voltage_source_converters{};
  std::vector<LineCommutatedConverter> line_commutated_converters{};
  // Compares all lists including their order, so two networks with the same records in a different
  // sequence are unequal.
  friend bool operator==(const DetailedConnectivity&, const DetailedConnectivity&) = default;
};

// The number of records of each list, by stored position.
std::array<std::size_t, 28> detailed_connectivity_sizes(const DetailedConnectivity& connectivity) noexcept;
// The number of records of every list together.
std::size_t detailed_connectivity_record_total(const DetailedConnectivity& connectivity) noexcept;

// Some readers name a transformer's terminals, limits and metadata under the type "transformer"
// (PSS/E substation data) or, for a three-winding one, "branch" (CGMES), where the writers find a
// two-winding transformer as a branch and a three-winding one under `three_winding_type`. A copy with those identities renamed, or none when
// nothing is to rename.
std::optional<DetailedConnectivity> with_transformer_identities(const std::vector<Branch>& branches,
                                                                const std::vector<Transformer3W>& transformers_3w,
                                                                const DetailedConnectivity& detail,
                                                                std::string_view three_winding_type);

}  // namespace kelvane::tx
