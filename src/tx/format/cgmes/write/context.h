// The state one run of the CGMES writer shares between its sections, and the sections themselves.
// Internal to the writer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tx/collect/case_error.h"
#include "tx/collect/findings.h"
#include "tx/format/cgmes/write/document.h"
#include "tx/format/cgmes/write/identity.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/network/balanced_network.h"
#include "tx/network/isolated_bus_ends.h"

namespace kelvane::tx::cgmes_write {

inline constexpr std::string_view k_format = "CGMES";

// The `Emit` error of the writer.
CaseError emit_error(std::string message);

inline const core::DiagnosticInfo& entry(EmitSlot slot) { return emit_entry(EmitFamily::cgmes, slot); }

// What the node sections settle for one bus, by its position in the bus list.
struct BusIdentity {
  std::string topological_node;
  std::string connectivity_node;
  std::string voltage_level;
};

// One fixed rating column of a branch or winding.
struct RatingDescriptor {
  std::string_view name;
  std::string_view kind;
  std::uint64_t duration = 0;
  bool infinite = false;
};

// One TopologicalNode derived from a calculated bus of the detailed connectivity.
struct CalculatedNode {
  const ComponentId* container = nullptr;
  std::uint64_t bus = 0;
};

// Which nodes of the detailed connectivity the run keeps and which it generates, decided once
// before any object is written.
struct TopologyProjection {
  bool detailed_mode = false;
  bool mixed_topology = false;
  std::vector<ComponentId> line_containers;
  std::vector<const ConnectivityNode*> retained_connectivity_nodes;
  std::vector<const BusBreakerBus*> retained_bus_breaker_buses;
  std::set<ComponentId> promoted_buses;
  std::vector<CalculatedNode> calculated_nodes;
  std::vector<std::uint64_t> absent_buses;
  std::vector<std::uint64_t> generated_node_buses;
  std::vector<std::pair<ComponentId, double>> generated_voltage_levels;
  // Connectivity nodes joined by internal connections to a node listed before them, by that first
  // node: CGMES has no internal connection, so each joined group is written as its first node.
  std::map<ComponentId, ComponentId> joined_nodes;
  // The written ConnectivityNode of each bus the kept nodes stand on (a busbar section's node
  // first): equipment that no detailed terminal places attaches there, on its bus.
  std::unordered_map<std::uint64_t, ComponentId> bus_nodes;
};

// First-match indexes of the detailed connectivity (lookups only).
struct DetailedIndex {
  std::map<ComponentId, const VoltageLevel*> voltage_levels;
  std::map<ComponentId, const ConnectivityNode*> connectivity_nodes;
  std::map<ComponentId, std::uint64_t> calculated_bus_members;
  std::map<ComponentId, const BusBreakerBus*> bus_breaker_buses;
  // Bus number to the first bus-breaker bus that names it as its calculated bus.
  std::unordered_map<std::uint64_t, const BusBreakerBus*> bus_breaker_of_bus;
  // Bus number to the first voltage level that lists it.
  std::unordered_map<std::uint64_t, const VoltageLevel*> level_of_bus;
  std::map<std::tuple<std::string_view, std::string_view, unsigned>, const Terminal*> terminals;
  // Equipment to its first reactive limits record, and whether it has another.
  std::map<ComponentId, std::pair<const EquipmentReactiveLimits*, bool>> reactive_limits;
};

struct CgmesWriteContext {
  CgmesWriteContext(const BalancedNetwork& prepared, IdentityMetadata metadata, NoteList notes)
      : network(prepared),
        detailed(prepared->detailed_connectivity ? &prepared->detailed_connectivity->get() : nullptr),
        isolated(*prepared),
        findings(std::move(notes)),
        identity_metadata(std::move(metadata)),
        eq(identity_metadata, ledger),
        tp(identity_metadata, ledger),
        ssh(identity_metadata, ledger),
        sv(identity_metadata, ledger),
        limit_types(identity_metadata, ledger),
        limits(identity_metadata, ledger) {}
  CgmesWriteContext(const CgmesWriteContext&) = delete;
  CgmesWriteContext& operator=(const CgmesWriteContext&) = delete;

  const BalancedNetwork& network;
  const DetailedConnectivity* detailed;
  // The buses of kind ISOLATED: a TopologicalNode carries no status, so what is in service at them is
  // written disconnected there; `opened_at_isolated` counts the elements so written.
  IsolatedBusEnds isolated;
  std::size_t opened_at_isolated = 0;
  NoteList findings;
  IdentityMetadata identity_metadata;
  ValueLedger ledger;
  CimDocument eq;
  CimDocument tp;
  CimDocument ssh;
  CimDocument sv;
  CimDocument limit_types;
  CimDocument limits;

  // Bus number to the position of the first bus with it (lookups only).
  std::unordered_map<std::uint64_t, std::size_t> bus_positions;
  std::vector<BusIdentity> bus_identities;
  // Nominal kV (by bit pattern) to BaseVoltage mRID, in first-seen order.
  std::vector<std::pair<std::uint64_t, std::string>> base_voltages;
  std::unordered_map<std::uint64_t, std::size_t> base_voltage_positions;
  std::vector<const RatingDescriptor*> rating_types;
  // The limit types of the detailed limit groups, in first-use order: (mRID, kind, duration,
  // infinite).
  std::vector<std::tuple<std::string, std::string_view, std::uint64_t, bool>> source_limit_types;
  // The RegulatingControl mRIDs written so far (lookups only): equipment sharing a source control
  // write it once.
  std::unordered_set<std::string> regulating_controls;
  TopologyProjection projection;
  DetailedIndex index;
  // Component metadata by (component type, local id) and by CGMES identifier, first record first,
  // and the omitted-field marks: filled once per run by `index_component_records`.
  ComponentRecordIndex metadata_by_component;
  std::unordered_map<std::string_view, const ComponentMetadata*> metadata_by_cgmes_identifier;
  std::set<std::tuple<std::string_view, std::string_view, OmittedFieldKind>> omitted_marks;
  // Branches with a tap changer (local ids), equipment with operational limit groups and their
  // terminals, and the retained PowerTransformerEnd records by the identity of their transformer.
  std::unordered_set<std::string_view> tap_changer_branches;
  std::set<std::pair<std::string_view, std::string_view>> limit_group_equipment;
  std::set<std::tuple<std::string_view, std::string_view, unsigned>> limit_group_terminals;
  std::unordered_map<std::string_view, std::vector<const ComponentMetadata*>> transformer_ends_by_owner;
  // Branches (local ids) whose retained phase tap changer states its step angles against the sense
  // of the branch's phase shift: their table angles are written negated, so that the set states the
  // shift the network holds. Filled by the branch writer, read by the tap changer writer after it.
  std::unordered_set<std::string> reversed_phase_angles;
  // Three-winding transformer windings ("{local id}:{winding}") whose retained ratio tap changer
  // states its step ratios as the inverse of the winding's ratio (star side over winding side):
  // their table ratios are written inverted, so that the set states the ratio the network holds.
  std::unordered_set<std::string> inverted_ratios;
  // The uids of the network's equipment lists by component type, each set filled on its first
  // lookup (lookups only).
  mutable std::unordered_map<std::string_view, std::unordered_set<std::string_view>> list_uids;

  const Bus* find_bus(std::uint64_t number) const;
  // Whether an element the rule names is written disconnected at an isolated bus; counts it.
  bool opens_at_isolated(bool opens) {
    if (opens) ++opened_at_isolated;
    return opens;
  }
  const BusIdentity* bus_identity(std::uint64_t number) const;
  // Registers a kV value and writes its BaseVoltage the first time.
  void register_base_voltage(double kv);
  const std::string& base_voltage_mrid(double kv) const;
};

// The base kV of the first bus with the number, when it is a positive finite number; "bus {} does
// not exist" or "bus {} has nonpositive or nonfinite base_kv {}" otherwise.
CaseResult<double> lookup_bus_base_kv(const CgmesWriteContext& context, std::uint64_t bus);

// The text form of a 64-bit float in identities and messages.
std::string decimal(double value);

// Fills the context's lookups of component metadata and omitted-field marks (the topology
// projection calls it first).
void index_component_records(CgmesWriteContext& context);

// The first component metadata record of a component, when the network has detailed connectivity.
const ComponentMetadata* find_metadata(const CgmesWriteContext& context, std::string_view type,
                                       std::string_view local_id);

// The first metadata record with a "cgmes" external identifier of that value, or none.
const ComponentMetadata* find_cgmes_identified_component(const CgmesWriteContext& context, std::string_view value);

// The mRID of the equipment a terminal reference names, when this run emits it.
std::optional<std::string> equipment_mrid(const CgmesWriteContext& context, const ComponentId& equipment);
// The mRID of the terminal a reference names, or none.
std::optional<std::string> resolve_regulating_terminal(const CgmesWriteContext& context,
                                                       const TerminalReference& reference);

// One Terminal of an equipment in EQ, TP (when connected), SSH, with the retained flows of its
// detailed terminal record in SV; returns its mRID. The record is the one handed in, else the first
// of the equipment (type, local id) with that end number; without one the terminal attaches to the
// nodes of `bus` and is connected as `connected` says.
std::string write_cgmes_terminal(CgmesWriteContext& context, std::string_view equipment_mrid, std::string_view type,
                                 std::string_view local_id, unsigned number, std::uint64_t bus, bool connected,
                                 const Terminal* handed = nullptr);
// One Terminal as `write_cgmes_terminal` writes it, disconnected whatever its detailed record (the
// one handed in, else the end's first) states: an open winding, an end at an isolated bus.
std::string write_open_terminal(CgmesWriteContext& context, std::string_view equipment_mrid, std::string_view type,
                                std::string_view local_id, unsigned number, std::uint64_t bus,
                                const Terminal* handed = nullptr);
// The one Terminal of an injection: written disconnected (as `write_open_terminal` writes it) when
// `open`, or when the element stands in service at an isolated bus, which is counted; otherwise as
// `write_cgmes_terminal` writes it, connected while in service.
std::string write_injection_terminal(CgmesWriteContext& context, std::string_view equipment_mrid, std::string_view type,
                                     std::string_view local_id, std::uint64_t bus, bool in_service,
                                     const Terminal* placed = nullptr, bool open = false);
// Whether a terminal with a detailed record references a ConnectivityNode (always in a node-breaker
// voltage level or a mixed topology).
bool writes_connectivity_node(const CgmesWriteContext& context, const Terminal& record);
// The TopologicalNode of a terminal: its bus-breaker bus, else its node's calculated bus, else `bus`.
std::string terminal_topological_node(const CgmesWriteContext& context, const Terminal* record, std::uint64_t bus);
// A detailed terminal that is not connected and maps to no bus: EQ and SSH only.
std::string write_busless_terminal(CgmesWriteContext& context, std::string_view equipment_mrid,
                                   const Terminal& terminal);
// The mRID the terminal of an equipment end gets (its detailed record's own identity, when it has one).
std::string equipment_terminal_mrid(const CgmesWriteContext& context, std::string_view type,
                                    std::string_view local_id, std::string_view equipment_mrid, unsigned number);

// The topology: first-match indexes and the projection of the detailed connectivity; fails when a
// container that is no VoltageLevel has no voltage base to keep.
CaseResult<void> project_topology(CgmesWriteContext& context);
// Whether the detailed connectivity marks the branch as a power transformer.
bool is_marked_power_transformer(const CgmesWriteContext& context, std::string_view local_id);
// The first detailed terminal of an equipment end, or none.
const Terminal* find_detailed_terminal(const CgmesWriteContext& context, std::string_view type,
                                       std::string_view local_id, unsigned number);
const VoltageLevel* find_voltage_level(const CgmesWriteContext& context, const ComponentId& component);
std::optional<std::uint64_t> connectivity_node_calculated_bus(const CgmesWriteContext& context,
                                                              const ComponentId& node);
std::optional<std::uint64_t> terminal_calculated_bus(const CgmesWriteContext& context, const Terminal& terminal);
std::string cgmes_topological_node_mrid(const CgmesWriteContext& context, std::uint64_t bus);
// The TopologicalNode mRID of a bus by its own identity: its uid verbatim when a UUID, else computed
// over the uid, else over the bus number.
std::string bus_topological_node_mrid(const Bus& bus);
std::string cgmes_connectivity_node_mrid(const CgmesWriteContext& context, const Terminal* terminal,
                                         std::uint64_t bus);
// The ConnectivityNode a detailed node is written as: the first node of its internally joined group.
const ComponentId& written_connectivity_node(const CgmesWriteContext& context, const ComponentId& node);
// A BusbarSection with its Terminal on a ConnectivityNode the writer makes for a whole bus: the
// peer's bus view forms a bus of a node-breaker node only where a busbar section, or a branch and
// another equipment, meet, so a bus holding one equipment end would read as no bus.
void write_bus_busbar_section(CgmesWriteContext& context, std::string_view node, std::string_view topological_node,
                              std::string_view container, double kv, std::string_view name);
std::string cgmes_node_container_mrid(const CgmesWriteContext& context, const ComponentId& container);
std::string cgmes_equipment_container_mrid(const CgmesWriteContext& context, const Terminal* terminal,
                                           std::uint64_t bus);
// The container an equipment's retained metadata names, reported when it is a source container of
// an untyped class (the fallback then stands in for it).
std::optional<std::string> resolve_equipment_container(CgmesWriteContext& context, std::string_view type,
                                                       std::string_view local_id,
                                                       std::optional<std::string> fallback);
// The EquipmentContainer of balanced equipment at a bus whose end 1 is (type, local id).
std::string equipment_container(CgmesWriteContext& context, std::string_view type, std::string_view local_id,
                                std::uint64_t bus);
// The retained "SvStatus.inService" of a component.
std::optional<bool> retained_sv_in_service(const CgmesWriteContext& context, const ComponentId& component);
// The display name of a detailed component: its first metadata record's name, else its local id.
std::string display_name(const CgmesWriteContext& context, const ComponentId& component);
// An SvVoltage when both values are stated (a missing one, or an observation of another authority,
// is reported instead).
void write_sv_voltage(CgmesWriteContext& context, const std::string& node, std::optional<double> v,
                      std::optional<double> angle, bool authority_mismatch);
// The detailed-mode containers, nodes, busbar sections and junctions, and the switches of the
// detailed connectivity.
CaseResult<void> write_detailed_containers(CgmesWriteContext& context);
CaseResult<void> write_node_equipment(CgmesWriteContext& context);
CaseResult<void> write_detailed_switches(CgmesWriteContext& context);

void write_sv_status(CgmesWriteContext& context, std::string_view equipment_mrid, bool in_service);
// SvPowerFlow of a terminal when both values are stated and finite: one stated alone is reported
// (FIELD_DROPPED), a non-finite one is left out and noted.
void write_sv_power_flow(CgmesWriteContext& context, std::string_view terminal_mrid, std::optional<double> p,
                         std::optional<double> q);

// The sections, in the order the driver runs them.
void write_content_findings(CgmesWriteContext& context);
CaseResult<void> write_containers_and_nodes(CgmesWriteContext& context);
void write_loads(CgmesWriteContext& context);
CaseResult<void> write_generators(CgmesWriteContext& context);
CaseResult<void> write_storage_shunts_and_compensators(CgmesWriteContext& context);
// One shunt compensator with its terminal, controls and state; `fallback_name` names it when no
// metadata does, and `placed`, when given, is the detailed terminal it stands at. It is written
// disconnected when `open` (the charging of a branch written disconnected) or when it stands in
// service at an isolated bus.
CaseResult<void> write_shunt_compensator(CgmesWriteContext& context, const Shunt& shunt, const std::string& label,
                                         const std::string& mrid, std::string fallback_name,
                                         const Terminal* placed = nullptr, bool open = false);
void write_balanced_switches(CgmesWriteContext& context);
CaseResult<void> write_branches(CgmesWriteContext& context);
void write_limit_types(CgmesWriteContext& context);
// The retained tap changer of a transformer winding (first match), its effective step, the mRID of
// a transformer end (a retained end's identity when the source names exactly one), and the
// retained tap changers as written.
const TapChanger* find_retained_tap_changer(const CgmesWriteContext& context, std::string_view local_id,
                                            unsigned winding, TapChangerKind kind,
                                            std::string_view transformer_type = k_branch_type);
const TapChangerStep* effective_step(const TapChanger& changer);
CaseResult<std::string> transformer_end_mrid(const CgmesWriteContext& context, std::string_view local_id,
                                             std::string_view transformer, unsigned end);
CaseResult<void> write_retained_tap_changers(CgmesWriteContext& context);
// The operational limit groups of the detailed connectivity.
void write_detailed_limit_groups(CgmesWriteContext& context);
// Whether the detailed connectivity holds a limit group of the equipment (at that terminal, when
// one is given).
bool has_detailed_limit_group(const CgmesWriteContext& context, std::string_view type, std::string_view local_id,
                              std::optional<unsigned> terminal);
void write_island(CgmesWriteContext& context);

// The one reactive limits record of an equipment, none, or the failure for a second record.
CaseResult<const EquipmentReactiveLimits*> find_equipment_reactive_limits(const CgmesWriteContext& context,
                                                                          const ComponentId& equipment);

// The class, identity kinds and default name of one family of capability curves.
struct CapabilityCurveKinds {
  std::string_view class_name;
  std::string_view curve_kind;
  std::string_view point_kind;
  std::string_view default_name;
};
inline constexpr CapabilityCurveKinds k_generator_curve{"ReactiveCapabilityCurve", "reactive_capability_curve",
                                                        "reactive_capability_point",
                                                        "generator reactive capability curve"};
inline constexpr CapabilityCurveKinds k_converter_curve{"VsCapabilityCurve", "vsc_capability_curve",
                                                        "vsc_capability_point", "VSC capability curve"};

// A capability curve and its points in EQ, named by the equipment's metadata when it states a name;
// none for a curve without points.
std::optional<std::string> write_capability_curve(CgmesWriteContext& context, const CapabilityCurveKinds& kinds,
                                                  const ComponentId& component, std::string_view equipment_mrid,
                                                  const ComponentMetadata* metadata,
                                                  const ReactiveCapabilityCurve& curve);

// The DC grid of the detailed connectivity: converter units, DC topology, DC equipment with its
// terminals, then the voltage-source and line-commutated converters.
CaseResult<void> write_dc_network(CgmesWriteContext& context);

// The active power control checks shared by generators and storage.
CaseResult<void> validate_active_power_control(std::string_view label, const ActivePowerControl& control,
                                               double pmin, double pmax);

}  // namespace kelvane::tx::cgmes_write
