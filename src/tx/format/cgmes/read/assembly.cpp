// The network assembly of the CGMES reader.
#include "tx/format/cgmes/read/assembly.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/error.h"
#include "core/validation/text.h"
#include "tx/format/cgmes/read/branches.h"
#include "tx/format/cgmes/read/buses.h"
#include "tx/format/cgmes/read/calculated_buses.h"
#include "tx/format/cgmes/read/cgmes_try.h"
#include "tx/format/cgmes/read/consumers.h"
#include "tx/format/cgmes/read/detail.h"
#include "tx/format/cgmes/read/machines.h"
#include "tx/format/cgmes/read/profile_set.h"
#include "tx/format/cgmes/read/shunts_svc.h"
#include "tx/format/cgmes/read/switches.h"
#include "tx/indexed/bus_graph.h"
#include "tx/indexed/index_core.h"
#include "tx/indexed/island_references.h"
#include "tx/network/bus_renumbering.h"
#include "tx/network/reference_check.h"

namespace kelvane::tx {
namespace {

// The classes whose objects belong to an element and whose mRIDs the network does not keep, in
// the order they are reported.
constexpr std::array<std::string_view, 12> k_subordinate_classes{
    "TapChangerControl",         "RatioTapChangerTable", "RatioTapChangerTablePoint", "PhaseTapChangerTable",
    "PhaseTapChangerTablePoint", "ReactiveCapabilityCurve", "VsCapabilityCurve",      "CurveData",
    "OperationalLimitType",      "CurrentLimit",         "ActivePowerLimit",          "ApparentPowerLimit"};

constexpr double k_default_base_frequency = 50.0;

// The first BaseFrequency's frequency, else 50 Hz with a note.
CaseResult<double> base_frequency(const CgmesObjectStore& store, CgmesFindings& findings) {
  const std::span<const std::size_t> frequencies = objects_of_class(store, "BaseFrequency");
  if (!frequencies.empty()) {
    KEL_ASSIGN_OR_RETURN(const std::optional<double> stated,
                         read_number(store, store.objects()[frequencies.front()].identity, "BaseFrequency.frequency"));
    if (stated) return *stated;
  }
  findings.add(k_read_cgmes_value_defaulted, "no BaseFrequency record; assuming 50 Hz");
  return k_default_base_frequency;
}

std::string network_name_of(const std::optional<std::string>& network_name, const std::optional<std::string>& case_name) {
  if (network_name && !network_name->empty()) return *network_name;
  if (case_name) return *case_name;
  return "cgmes case";
}

// A component identity as views of its type and local id (the record's own texts, which outlive
// the key), for hashed look-ups.
struct IdentityKey {
  std::string_view type;
  std::string_view local_id;
  friend bool operator==(const IdentityKey&, const IdentityKey&) = default;
};
struct IdentityKeyHash {
  std::size_t operator()(const IdentityKey& key) const noexcept {
    return static_cast<std::size_t>(fast_text_hash(key.local_id)) ^ (key.type.size() << 8);
  }
};
IdentityKey identity_key(const ComponentId& component) noexcept {
  return IdentityKey{component.component_type(), component.local_id()};
}

// The container that holds each bus in the detailed connectivity: the container its calculated-bus
// entry was placed in, else that of its bus-breaker bus (views of the records' own identities).
std::map<std::uint64_t, const ComponentId*> bus_containers(const DetailedConnectivity& detail) {
  std::map<std::uint64_t, const ComponentId*> owners;
  for (const CalculatedBus& bus : detail.calculated_buses) owners.try_emplace(bus.calculated_bus, &bus.voltage_level);
  for (const BusBreakerBus& bus : detail.bus_breaker_buses) {
    if (bus.calculated_bus) owners.try_emplace(*bus.calculated_bus, &bus.voltage_level);
  }
  return owners;
}

// Lists every bus only under the container it was placed in: a node of another container joined to
// it (through a closed switch, or a TopologicalNode whose own container differs from its nodes')
// keeps its record without naming the bus.
void place_buses_in_one_container(DetailedConnectivity& detail) {
  // The containers' records are not changed below: only bus lists and bus numbers are.
  const std::map<std::uint64_t, const ComponentId*> owners = bus_containers(detail);
  const auto placed_elsewhere = [&](std::uint64_t bus, const ComponentId& container) {
    const auto owner = owners.find(bus);
    return owner != owners.end() && *owner->second != container;
  };
  for (VoltageLevel& level : detail.voltage_levels) {
    std::erase_if(level.buses, [&](std::uint64_t bus) { return placed_elsewhere(bus, level.component); });
  }
  // The levels of each container, in level order: one look-up per bus instead of a pass over all levels.
  std::unordered_map<IdentityKey, std::vector<std::size_t>, IdentityKeyHash> levels_of;
  levels_of.reserve(detail.voltage_levels.size());
  for (std::size_t i = 0; i < detail.voltage_levels.size(); ++i) {
    levels_of[identity_key(detail.voltage_levels[i].component)].push_back(i);
  }
  for (const auto& [bus, container] : owners) {
    const auto found = levels_of.find(identity_key(*container));
    if (found == levels_of.end()) continue;
    for (const std::size_t index : found->second) {
      VoltageLevel& level = detail.voltage_levels[index];
      if (std::find(level.buses.begin(), level.buses.end(), bus) == level.buses.end()) level.buses.push_back(bus);
    }
  }
  for (ConnectivityNode& node : detail.connectivity_nodes) {
    if (node.calculated_bus && placed_elsewhere(*node.calculated_bus, node.voltage_level)) node.calculated_bus.reset();
  }
  for (BusBreakerBus& bus : detail.bus_breaker_buses) {
    if (bus.calculated_bus && placed_elsewhere(*bus.calculated_bus, bus.voltage_level)) bus.calculated_bus.reset();
  }
}

// Places in the voltage level of their bus the ConnectivityNodes that a TopologicalNode joins to it
// from other voltage levels (a TopologicalNode whose nodes lie in two levels that a closed switch
// couples, or in a bay that its source put under a level of another substation), with the
// terminals, busbar sections and switches at those nodes: the bus stays in the level its
// TopologicalNode names and the equipment of the other levels is joined to it there. One finding
// counts the nodes so placed from the same substation, one those from another (whose transformers
// may then join two substations, as the peers join them); the equipment keeps its own container in
// its metadata. Nodes in containers that are no voltage level stay where they are.
void place_nodes_in_the_level_of_their_bus(DetailedConnectivity& detail, CgmesFindings& findings) {
  std::unordered_map<IdentityKey, const OptionalComponentId*, IdentityKeyHash> substations;
  substations.reserve(detail.voltage_levels.size());
  for (const VoltageLevel& level : detail.voltage_levels) {
    substations.try_emplace(identity_key(level.component), &level.substation);
  }
  // 0: both levels in one stated substation; 1: levels of two substations (or an unstated one);
  // nothing when either is no voltage level.
  const auto placement = [&](const ComponentId& a, const ComponentId& b) -> std::optional<std::size_t> {
    const auto first = substations.find(identity_key(a));
    const auto second = substations.find(identity_key(b));
    if (first == substations.end() || second == substations.end()) return std::nullopt;
    const bool one = *first->second && *second->second && **first->second == **second->second;
    return one ? 0 : 1;
  };
  std::unordered_map<std::uint64_t, const BusBreakerBus*> buses;
  buses.reserve(detail.bus_breaker_buses.size());
  for (const BusBreakerBus& bus : detail.bus_breaker_buses) {
    if (bus.calculated_bus) buses.try_emplace(*bus.calculated_bus, &bus);
  }
  std::unordered_map<std::uint64_t, std::size_t> calculated;
  for (std::size_t i = 0; i < detail.calculated_buses.size(); ++i) {
    calculated.try_emplace(detail.calculated_buses[i].calculated_bus, i);
  }
  // The level of every node once placed, and the nodes that moved.
  std::unordered_map<IdentityKey, const ComponentId*, IdentityKeyHash> levels;
  std::unordered_set<IdentityKey, IdentityKeyHash> moved;
  levels.reserve(detail.connectivity_nodes.size());
  std::array<std::size_t, 2> count{};
  std::array<std::string, 2> first;
  for (ConnectivityNode& node : detail.connectivity_nodes) {
    if (node.calculated_bus) {
      const auto bus = buses.find(*node.calculated_bus);
      const std::optional<std::size_t> kind =
          bus == buses.end() || bus->second->voltage_level == node.voltage_level
              ? std::nullopt
              : placement(node.voltage_level, bus->second->voltage_level);
      if (kind) {
        if (count[*kind]++ == 0) {
          first[*kind] = core::str_cat("`", node.component.local_id(), "` of `", node.voltage_level.local_id(), "` on `",
                                bus->second->component.local_id(), "` of `", bus->second->voltage_level.local_id(),
                                "`");
        }
        node.voltage_level = bus->second->voltage_level;
        moved.insert(identity_key(node.component));
        if (const auto entry = calculated.find(*node.calculated_bus); entry != calculated.end()) {
          std::vector<ComponentId>& members = detail.calculated_buses[entry->second].nodes;
          if (std::find(members.begin(), members.end(), node.component) == members.end()) {
            members.push_back(node.component);
          }
        }
      }
    }
    levels.try_emplace(identity_key(node.component), &node.voltage_level);
  }
  if (count[0] == 0 && count[1] == 0) return;
  for (Terminal& terminal : detail.terminals) {
    if (terminal.node && moved.contains(identity_key(*terminal.node))) {
      terminal.voltage_level = *levels.at(identity_key(*terminal.node));
    }
  }
  for (BusbarSection& section : detail.busbar_sections) {
    if (moved.contains(identity_key(section.node))) section.voltage_level = *levels.at(identity_key(section.node));
  }
  for (TopologySwitch& element : detail.switches) {
    const TopologyEndpoint& one = element.endpoint1;
    const TopologyEndpoint& two = element.endpoint2;
    if (one.kind != TopologyEndpointKind::node || two.kind != TopologyEndpointKind::node) continue;
    if (!moved.contains(identity_key(one.component)) && !moved.contains(identity_key(two.component))) continue;
    const auto a = levels.find(identity_key(one.component));
    const auto b = levels.find(identity_key(two.component));
    if (a != levels.end() && b != levels.end() && *a->second == *b->second) element.voltage_level = *a->second;
  }
  if (count[0] > 0) {
    findings.add(k_read_cgmes_value_approximated,
                 core::str_cat(count[0], " ConnectivityNode(s) lie on the bus of a TopologicalNode placed in another "
                                         "voltage level of their substation (first ",
                               first[0], "); they and the terminals and switches at them are placed in the bus's "
                                         "level, where their equipment is joined to it"));
  }
  if (count[1] > 0) {
    findings.add(k_read_cgmes_value_approximated,
                 core::str_cat(count[1], " ConnectivityNode(s) lie on the bus of a TopologicalNode placed in a voltage "
                                         "level of another substation (first ",
                               first[1], "); they and the terminals and switches at them are placed in the bus's "
                                         "level, where their equipment is joined to it and keeps its own container "
                                         "in its metadata"));
  }
}

// Leaves out the Junctions that have no terminal record (their terminals lie on no voltage level).
void drop_junctions_without_terminals(DetailedConnectivity& detail, CgmesFindings& findings) {
  if (detail.junctions.empty()) return;
  std::set<ComponentId> equipment;
  for (const Terminal& terminal : detail.terminals) equipment.insert(terminal.equipment);
  std::size_t dropped = 0;
  std::string first;
  std::erase_if(detail.junctions, [&](const Junction& junction) {
    if (equipment.contains(junction.component)) return false;
    if (dropped++ == 0) first = junction.component.local_id();
    return true;
  });
  if (dropped > 0) {
    findings.add(*findings.record_unmapped_code,
                 core::str_cat(dropped, " Junction record(s) have no terminal in the detailed connectivity (first `",
                               first, "`) and were left out of it"));
  }
}

// Regulating references to terminals that have no terminal record, left out with one note per kind.
class TerminalReferenceFilter {
 public:
  TerminalReferenceFilter(const DetailedConnectivity& detail, CgmesFindings& findings) : findings_(findings) {
    declared_.reserve(detail.terminals.size());
    for (const Terminal& terminal : detail.terminals) declared_.insert(key_of(terminal.equipment, terminal.terminal));
  }

  void filter(std::optional<TerminalReference>& reference, std::size_t kind) {
    if (!reference || declared_.contains(key_of(reference->equipment, reference->terminal))) return;
    Count& count = counts_[kind];
    if (count.dropped++ == 0) {
      count.first = core::str_cat(reference->equipment.local_id(), "` terminal ", unsigned{reference->terminal});
    }
    reference.reset();
  }

  void report() {
    static constexpr std::array<std::string_view, 4> k_kinds{"generator", "transformer", "shunt", "converter"};
    for (std::size_t kind = 0; kind < k_kinds.size(); ++kind) {
      const Count& count = counts_[kind];
      if (count.dropped == 0) continue;
      findings_.add(*findings_.record_unmapped_code,
                    core::str_cat(count.dropped, " ", k_kinds[kind],
                                  " regulating reference(s) name a terminal without a terminal record (first `",
                                  count.first, "`) and were left out; the element regulates without a remote "
                                               "terminal"));
    }
  }

  static constexpr std::size_t generator = 0;
  static constexpr std::size_t transformer = 1;
  static constexpr std::size_t shunt = 2;
  static constexpr std::size_t converter = 3;

 private:
  struct Count {
    std::size_t dropped = 0;
    std::string first;
  };
  // A declared terminal: its equipment's type and local id (views of the detail's own texts, which
  // outlive the filter) and its number.
  struct Key {
    std::string_view type;
    std::string_view local_id;
    std::uint8_t terminal = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      return static_cast<std::size_t>(fast_text_hash(key.local_id)) ^ (key.type.size() << 8) ^ key.terminal;
    }
  };
  static Key key_of(const ComponentId& equipment, std::uint8_t terminal) noexcept {
    return Key{equipment.component_type(), equipment.local_id(), terminal};
  }
  std::unordered_set<Key, KeyHash> declared_;
  std::array<Count, 4> counts_{};
  CgmesFindings& findings_;
};

}  // namespace

void set_reference_and_pv_buses(const CgmesReaderContext& context, std::optional<std::uint64_t> candidate,
                                std::span<const Generator> generators, std::vector<Bus>& buses) {
  std::optional<std::uint64_t> reference;
  for (const std::size_t position : objects_of_class(context.store, "TopologicalIsland")) {
    const std::optional<std::string_view> node = read_reference(
        context.store, context.store.objects()[position].identity, "TopologicalIsland.AngleRefTopologicalNode");
    if (!node) continue;
    if (const std::optional<std::uint64_t> bus = node_bus(context, *node)) {
      reference = bus;
      break;
    }
  }
  if (!reference) reference = candidate;
  if (reference && *reference >= 1 && *reference <= buses.size()) {
    buses[*reference - 1].kind = BusKind::ref;
  } else {
    context.findings.add(*context.findings.record_unmapped_code,
                         "no angle reference in the set (no TopologicalIsland, reference priority, or external "
                         "injection); matrix consumers will report the missing slack");
  }
  // A bus holds its voltage where an in-service machine or injection there regulates it; one
  // without an enabled voltage control injects its stated Q. One regulating a remote bus marks its
  // own bus, the remote one being its `regulated_bus`.
  for (const Generator& generator : generators) {
    if (!generator.in_service || !generator.voltage_regulation_on) continue;
    if (generator.bus >= 1 && generator.bus <= buses.size() && buses[generator.bus - 1].kind == BusKind::pq) {
      buses[generator.bus - 1].kind = BusKind::pv;
    }
  }
}

void report_subordinate_objects(const CgmesObjectStore& store, CgmesFindings& findings) {
  if (store.own_authority_seen() && !store.other_authority_seen()) return;
  for (const std::string_view class_name : k_subordinate_classes) {
    const std::span<const std::size_t> positions = objects_of_class(store, class_name);
    const std::size_t count = positions.size();
    if (count == 0) continue;
    std::string shown;
    for (std::size_t i = 0; i < count && i < 5; ++i) {
      shown += core::str_cat(i == 0 ? "" : "`, `", store.objects()[positions[i]].identity);
    }
    const std::string more = count > 5 ? core::str_cat(" and ", count - 5, " more") : std::string();
    findings.add(*findings.record_unmapped_code,
                 core::str_cat(count, " ", class_name, count == 1 ? " identity" : " identities", " [`", shown, "`]",
                               more, count == 1 ? " is" : " are",
                               " the mRID of an object subordinate to an element, and the balanced calculation view "
                               "identifies elements and not their subordinate objects; the electrical values and "
                               "relationships are retained, and fresh CGMES assigns deterministic subordinate mRIDs"));
  }
}

namespace {

// Names, in one finding, the buses that no in-service branch reaches once closed switches have
// joined their buses (a unit whose connection is open in the case, a node with nothing at it): no
// branch flow depends on them. Networks the calculations cannot view get no finding here; their
// calculations say why.
void report_unreached_buses(const BalancedNetwork& network, CgmesFindings& findings) {
  const IndexCore index = build_index_core(network);
  CaseResult<IndexedView> view = calculation_view(network, index);
  if (!view.ok()) return;
  const CaseResult<std::vector<std::uint64_t>> positions = unreached_buses(view.value());
  if (!positions.ok() || positions.value().empty()) return;
  constexpr std::size_t k_named = 10;
  std::string named;
  for (std::size_t i = 0; i < positions.value().size() && i < k_named; ++i) {
    const Bus& bus = view.value().tables().buses[positions.value()[i]];
    const std::string label = bus.name ? *bus.name : bus.uid ? *bus.uid : std::to_string(bus.id);
    named += core::str_cat(i == 0 ? "`" : ", `", label, "` (bus ", bus.id, ")");
  }
  const std::size_t count = positions.value().size();
  if (count > k_named) named += core::str_cat(" and ", count - k_named, " more");
  findings.add(k_read_cgmes_value_approximated,
               core::str_cat(count, " bus(es) have no in-service branch: ", named,
                             "; no branch flow depends on them, so the DC sensitivities hold them at angle zero "
                             "without a reference bus of their own, their PTDF columns empty"));
}

// The assembly; `taken` is the store when the caller handed it over, so that it can be released
// once read.
CaseResult<BalancedNetwork> assemble_cgmes_from_store(const CgmesObjectStore& store, CgmesObjectStore* taken,
                                             CgmesRelease release, bool calculated,
                                             const std::optional<std::string>& network_name,
                                             const std::optional<std::string>& case_date,
                                             const std::optional<std::string>& case_name, CgmesFindings& findings) {
  KEL_ASSIGN_OR_RETURN(const TerminalIndex terminals, build_terminal_index(store, calculated));
  KEL_ASSIGN_OR_RETURN(const std::vector<std::int8_t> sv_status, read_sv_statuses(store));

  std::vector<Bus> buses;
  CgmesBusMaps maps;
  std::vector<CalculatedBusEntry> calculated_buses;
  if (calculated) {
    KEL_ASSIGN_OR_RETURN(CalculatedTopology topology, calculate_buses(store, terminals, sv_status, findings));
    buses = std::move(topology.buses);
    maps = std::move(topology.maps);
    calculated_buses = std::move(topology.calculated_buses);
  } else {
    KEL_ASSIGN_OR_RETURN(TopologicalBuses topological, buses_from_topological_nodes(store, findings));
    KEL_CGMES_TRY(add_boundary_node_buses(store, terminals, topological));
    buses = std::move(topological.buses);
    maps = std::move(topological.maps);
  }
  if (buses.empty()) {
    return cgmes_read_error("the set defines no TopologicalNode and no ConnectivityNode records, so it has no buses");
  }

  if (CaseResult<void> applied = apply_sv_voltages(store, calculated, buses, maps, findings); !applied.ok()) {
    return std::move(applied).error();
  }
  if (CaseResult<void> reported = report_sv_voltage_authorities(store, findings); !reported.ok()) {
    return std::move(reported).error();
  }
  KEL_ASSIGN_OR_RETURN(const SvPowerFlows flows, read_sv_power_flows(store, findings));

  const CgmesReaderContext context{store, buses, terminals, sv_status, flows.by_terminal, flows.values, maps,
                                   calculated, calculated_buses, findings};

  KEL_ASSIGN_OR_RETURN(std::vector<Load> loads, map_energy_consumers(context));
  KEL_ASSIGN_OR_RETURN(MachineMapping machines, map_generating_machines(context));
  KEL_ASSIGN_OR_RETURN(std::vector<Shunt> shunts, map_shunt_compensators(context));
  KEL_ASSIGN_OR_RETURN(std::vector<StaticVarCompensator> svcs, map_static_var_compensators(context));
  KEL_ASSIGN_OR_RETURN(BranchMapping branches, map_line_segments(context, release));
  KEL_ASSIGN_OR_RETURN(std::vector<Switch> switches, map_switches(context));
  if (CaseResult<void> injections = map_equivalent_injections(context, loads, machines.generators);
      !injections.ok()) {
    return std::move(injections).error();
  }

  set_reference_and_pv_buses(context, machines.reference_bus, machines.generators, buses);
  report_subordinate_objects(store, findings);
  KEL_ASSIGN_OR_RETURN(DetailedConnectivity detail,
                       build_detailed_connectivity(context, release, std::move(machines.reactive_limits)));
  KEL_ASSIGN_OR_RETURN(const double frequency, base_frequency(store, findings));
  if (CaseResult<void> checked = check_equipment_base_voltages(context); !checked.ok()) {
    return std::move(checked).error();
  }
  if (CaseResult<void> shared = report_shared_base_voltages(store, findings); !shared.ok()) {
    return std::move(shared).error();
  }

  place_nodes_in_the_level_of_their_bus(detail, findings);
  place_buses_in_one_container(detail);
  drop_junctions_without_terminals(detail, findings);
  TerminalReferenceFilter references(detail, findings);
  for (Generator& generator : machines.generators) {
    references.filter(generator.regulating_terminal, TerminalReferenceFilter::generator);
  }
  for (Branch& branch : branches.branches) {
    if (branch.control) references.filter(branch.control->regulating_terminal, TerminalReferenceFilter::transformer);
  }
  for (Transformer3W& transformer : branches.transformers_3w) {
    for (Winding& winding : transformer.windings) {
      if (winding.control) {
        references.filter(winding.control->regulating_terminal, TerminalReferenceFilter::transformer);
      }
    }
  }
  for (TapChanger& changer : detail.tap_changers) {
    references.filter(changer.regulation_terminal, TerminalReferenceFilter::transformer);
  }
  for (Shunt& shunt : shunts) {
    if (shunt.control) references.filter(shunt.control->regulating_terminal, TerminalReferenceFilter::shunt);
  }
  for (VoltageSourceConverter& converter : detail.voltage_source_converters) {
    references.filter(converter.pcc_terminal, TerminalReferenceFilter::converter);
  }
  for (LineCommutatedConverter& converter : detail.line_commutated_converters) {
    references.filter(converter.pcc_terminal, TerminalReferenceFilter::converter);
  }
  references.report();

  open_branch_ends(branches.open_ends, buses, branches.branches, findings);
  BalancedNetwork network = new_balanced_network(network_name_of(network_name, case_name));
  BalancedNetworkTables& body = network.body_mut();
  body.base_frequency = frequency;
  body.case_metadata.case_date = case_date;
  body.source_format = SourceFormat::cgmes;
  buses_mut(network) = std::move(buses);
  loads_mut(network) = std::move(loads);
  shunts_mut(network) = std::move(shunts);
  static_var_compensators_mut(network) = std::move(svcs);
  branches_mut(network) = std::move(branches.branches);
  transformers_3w_mut(network) = std::move(branches.transformers_3w);
  switches_mut(network) = std::move(switches);
  generators_mut(network) = std::move(machines.generators);
  reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detail));
  // TopologicalNodes our writer named after bus numbers give their buses those numbers back.
  restore_written_bus_numbers(network);
  // The unmapped fields are the store's last read; their notes follow the network's reference check,
  // and none is given when it fails.
  CgmesFindings unmapped;
  unmapped.record_unmapped_code = findings.record_unmapped_code;
  report_unmapped_fields(store, unmapped);
  if (taken != nullptr) release_cgmes_store(*taken);
  // The identity index of the elements is built where every read network gets its missing uids.
  if (CaseResult<void> references = check_network_references(network, "CGMES"); !references.ok()) {
    return std::move(references).error();
  }
  // An island the set gives no angle reference (one joined to the rest only by DC links) takes the
  // bus of its largest generator.
  for (const IslandReference& island : assign_island_references(network)) {
    findings.add(k_read_cgmes_value_defaulted,
                 core::str_cat("no angle reference in the set there: ", island_reference_note(network.tables(), island)));
  }
  for (CgmesFinding& finding : unmapped.entries) findings.entries.push_back(std::move(finding));
  report_unreached_buses(network, findings);
  return network;
}

}  // namespace

CaseResult<BalancedNetwork> assemble_cgmes_network(const CgmesObjectStore& store, CgmesRelease release, bool calculated,
                                                   const std::optional<std::string>& network_name,
                                                   const std::optional<std::string>& case_date,
                                                   const std::optional<std::string>& case_name,
                                                   CgmesFindings& findings) {
  return assemble_cgmes_from_store(store, nullptr, release, calculated, network_name, case_date, case_name, findings);
}

CaseResult<BalancedNetwork> assemble_cgmes_network(CgmesObjectStore&& store, CgmesRelease release, bool calculated,
                                                   const std::optional<std::string>& network_name,
                                                   const std::optional<std::string>& case_date,
                                                   const std::optional<std::string>& case_name,
                                                   CgmesFindings& findings) {
  return assemble_cgmes_from_store(store, &store, release, calculated, network_name, case_date, case_name, findings);
}

}  // namespace kelvane::tx
