#include "tx/network/detail_check.h"

#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

using core::str_cat;

// Identities are hashed and compared by value; the sets point into the container, which outlives
// the check. Nothing iterates them, so their order never shows. The hash is not declared noexcept so
// that the tables keep each entry's hash beside it: the identities lie all over memory, and a
// stored hash spares reaching them again when a table grows or a bucket holds another entry.
std::size_t identity_hash(const ComponentId& id) noexcept {
  return static_cast<std::size_t>(mix_bits(fast_text_hash(id.component_type()) + fast_text_hash(id.local_id())));
}
struct IdHash {
  std::size_t operator()(const ComponentId* id) const { return identity_hash(*id); }
};
struct IdEqual {
  bool operator()(const ComponentId* a, const ComponentId* b) const noexcept { return *a == *b; }
};
using IdSet = std::unordered_set<const ComponentId*, IdHash, IdEqual>;
template <class Value>
using IdMap = std::unordered_map<const ComponentId*, Value, IdHash, IdEqual>;

struct TerminalKey {
  const ComponentId* equipment;
  std::uint8_t terminal;
  friend bool operator==(const TerminalKey& a, const TerminalKey& b) {
    return a.terminal == b.terminal && *a.equipment == *b.equipment;
  }
};
struct TerminalKeyHash {
  std::size_t operator()(const TerminalKey& key) const { return identity_hash(*key.equipment) + key.terminal; }
};

std::string shown(const ComponentId& id) { return id.to_string(); }

struct NodeEntry {
  const ComponentId* container;
  std::optional<std::uint64_t> calculated_bus;
};

class DetailChecker {
 public:
  DetailChecker(const BalancedNetworkTables& body, const FlatBusSet& buses)
      : body_(body), detail_(body.detailed_connectivity->get()), buses_(buses) {}

  std::optional<std::string> run() {
    if (auto message = check_references()) return message;
    if (auto message = check_consistency()) return message;
    return check_dc();
  }

 private:
  // ---- Calculated buses, equipment containers and junctions ----

  std::optional<std::string> check_references() {
    IdSet nodes;
    for (const ConnectivityNode& node : detail_.connectivity_nodes) nodes.insert(&node.component);
    for (const CalculatedBus& bus : detail_.calculated_buses) {
      if (!buses_.contains(bus.calculated_bus)) {
        return str_cat("calculated bus references unknown bus ", bus.calculated_bus);
      }
      for (const ComponentId& node : bus.nodes) {
        if (!nodes.contains(&node)) {
          return str_cat("calculated bus references unknown connectivity node `", node.local_id(), "`");
        }
      }
      if (bus.nodes.empty()) return std::string("calculated bus has no connectivity nodes");
    }

    IdSet containers;
    for (const ComponentMetadata& record : detail_.component_metadata) containers.insert(&record.component);
    for (const Substation& record : detail_.substations) containers.insert(&record.component);
    for (const VoltageLevel& record : detail_.voltage_levels) containers.insert(&record.component);
    for (const DcConverterUnit& record : detail_.dc_converter_units) containers.insert(&record.component);
    for (const ComponentMetadata& record : detail_.component_metadata) {
      if (record.equipment_container && !containers.contains(&*record.equipment_container)) {
        return str_cat("component `", shown(record.component), "` references unknown equipment container `",
                       shown(*record.equipment_container), "`");
      }
    }

    IdSet equipment_with_terminals;
    for (const Terminal& terminal : detail_.terminals) equipment_with_terminals.insert(&terminal.equipment);
    IdSet junctions;
    for (const Junction& junction : detail_.junctions) {
      const std::string& local = junction.component.local_id();
      if (!junctions.insert(&junction.component).second) return str_cat("duplicate Junction `", local, "`");
      if (!containers.contains(&junction.component)) return str_cat("Junction `", local, "` has no component metadata");
      if (!equipment_with_terminals.contains(&junction.component)) {
        return str_cat("Junction `", local, "` has no terminal");
      }
    }
    return std::nullopt;
  }

  // ---- AC detail ----

  bool acceptable_container(const ComponentId& id) const { return levels_.contains(&id) || metadata_.contains(&id); }

  // The container a record names as the owner of a calculated bus: taken when free, refused when
  // another container holds the bus.
  std::optional<std::string> claim_bus(std::uint64_t bus, const ComponentId& container) {
    if (!levels_.contains(&container)) return std::nullopt;
    const auto [owner, inserted] = bus_owners_.try_emplace(bus, &container);
    if (!inserted && *owner->second != container) {
      return str_cat("calculated bus ", bus, " belongs to both connectivity containers `", shown(*owner->second),
                     "` and `", shown(container), "`");
    }
    return std::nullopt;
  }

  template <class Record>
  std::optional<std::string> check_topology_bus(const Record& record, std::string_view duplicate_label,
                                                std::string_view kind_name, std::string_view unknown_bus_label,
                                                IdSet& seen) {
    if (!seen.insert(&record.component).second) {
      return str_cat("duplicate ", duplicate_label, " `", shown(record.component), "`");
    }
    if (!acceptable_container(record.voltage_level)) {
      return str_cat(kind_name, " `", shown(record.component), "`",
                     record.calculated_bus ? "" : " has no calculated bus and",
                     " references unknown voltage level or connectivity container `", shown(record.voltage_level),
                     "`");
    }
    if (record.calculated_bus) {
      if (!buses_.contains(*record.calculated_bus)) {
        return str_cat(unknown_bus_label, " `", shown(record.component), "` references unknown calculated bus ",
                       *record.calculated_bus);
      }
      if (auto message = claim_bus(*record.calculated_bus, record.voltage_level)) return message;
    }
    return std::nullopt;
  }

  std::optional<std::string> check_consistency() {
    metadata_.reserve(detail_.component_metadata.size());
    levels_.reserve(detail_.voltage_levels.size());
    bus_owners_.reserve(body_.buses.size());
    bus_breaker_buses_.reserve(detail_.bus_breaker_buses.size());
    nodes_.reserve(detail_.connectivity_nodes.size());
    terminals_.reserve(detail_.terminals.size());
    for (const ComponentMetadata& record : detail_.component_metadata) {
      if (!metadata_.insert(&record.component).second) {
        return str_cat("duplicate component metadata `", shown(record.component), "`");
      }
    }
    for (const Substation& record : detail_.substations) {
      if (!substations_.insert(&record.component).second) {
        return str_cat("duplicate substation `", shown(record.component), "`");
      }
    }
    for (const VoltageLevel& level : detail_.voltage_levels) {
      if (!levels_.try_emplace(&level.component, level.topology_kind).second) {
        return str_cat("duplicate voltage level `", shown(level.component), "`");
      }
      if (level.substation && !substations_.contains(&*level.substation)) {
        return str_cat("voltage level `", shown(level.component), "` references unknown substation `",
                       shown(*level.substation), "`");
      }
      BusSet own;
      for (std::uint64_t bus : level.buses) {
        if (!buses_.contains(bus)) {
          return str_cat("voltage level `", shown(level.component), "` references unknown calculated bus ", bus);
        }
        if (!own.insert(bus).second) {
          return str_cat("voltage level `", shown(level.component), "` repeats calculated bus ", bus);
        }
        const auto [owner, inserted] = bus_owners_.try_emplace(bus, &level.component);
        if (!inserted) {
          return str_cat("calculated bus ", bus, " belongs to both voltage levels `", shown(*owner->second), "` and `",
                         shown(level.component), "`");
        }
      }
    }

    IdSet seen;
    for (const BusBreakerBus& bus : detail_.bus_breaker_buses) {
      if (auto message = check_topology_bus(bus, "bus breaker bus", "TopologicalNode", "bus breaker bus", seen)) {
        return message;
      }
      bus_breaker_buses_.emplace(&bus.component, &bus.voltage_level);
    }
    seen.clear();
    for (const ConnectivityNode& node : detail_.connectivity_nodes) {
      if (auto message = check_topology_bus(node, "connectivity node", "ConnectivityNode", "connectivity node", seen)) {
        return message;
      }
      nodes_.emplace(&node.component, NodeEntry{&node.voltage_level, node.calculated_bus});
    }

    BusSet calculated;
    IdMap<std::uint64_t> claims;
    for (const CalculatedBus& bus : detail_.calculated_buses) {
      if (!calculated.insert(bus.calculated_bus).second) {
        return str_cat("duplicate calculated bus ", bus.calculated_bus, " in detailed connectivity");
      }
      if (!acceptable_container(bus.voltage_level)) {
        return str_cat("calculated bus ", bus.calculated_bus,
                       " references unknown voltage level or connectivity container `", shown(bus.voltage_level), "`");
      }
      if (auto message = claim_bus(bus.calculated_bus, bus.voltage_level)) return message;
      for (const ComponentId& node : bus.nodes) {
        const NodeEntry& entry = nodes_.at(&node);  // every listed node exists (checked above)
        if (*entry.container != bus.voltage_level) {
          return str_cat("calculated bus ", bus.calculated_bus, " in `", shown(bus.voltage_level),
                         "` contains connectivity node `", shown(node), "` from `", shown(*entry.container), "`");
        }
        if (entry.calculated_bus && *entry.calculated_bus != bus.calculated_bus) {
          return str_cat("connectivity node `", shown(node), "` names calculated bus ", *entry.calculated_bus,
                         ", but calculated bus ", bus.calculated_bus, " also claims that node");
        }
        const auto [claim, inserted] = claims.try_emplace(&node, bus.calculated_bus);
        if (!inserted) {
          return str_cat("connectivity node `", shown(node), "` is listed by calculated buses ", claim->second, " and ",
                         bus.calculated_bus);
        }
      }
    }

    seen.clear();
    for (const BusbarSection& section : detail_.busbar_sections) {
      const std::string name = shown(section.component);
      if (!seen.insert(&section.component).second) return str_cat("duplicate busbar section `", name, "`");
      if (!acceptable_container(section.voltage_level)) {
        return str_cat("busbar section `", name, "` references unknown voltage level or connectivity container `",
                       shown(section.voltage_level), "`");
      }
      const auto node = nodes_.find(&section.node);
      if (node == nodes_.end()) {
        return str_cat("busbar section `", name, "` references unknown connectivity node `", shown(section.node), "`");
      }
      if (levels_.contains(&section.voltage_level) && levels_.contains(node->second.container) &&
          *node->second.container != section.voltage_level) {
        return str_cat("busbar section `", name, "` in `", shown(section.voltage_level),
                       "` references connectivity node `", shown(section.node), "` from `",
                       shown(*node->second.container), "`");
      }
    }

    if (auto message = check_terminals()) return message;
    if (auto message = check_switches()) return message;
    return check_connections_and_tap_changers();
  }

  std::optional<std::string> check_terminals() {
    IdSet identities;
    for (const Terminal& terminal : detail_.terminals) {
      const std::string equipment = shown(terminal.equipment);
      const unsigned number = terminal.terminal;
      if (number == 0) return str_cat("equipment `", equipment, "` has terminal 0");
      if (!terminals_.insert(TerminalKey{&terminal.equipment, terminal.terminal}).second) {
        return str_cat("equipment `", equipment, "` repeats terminal ", number);
      }
      if (terminal.component && !identities.insert(&*terminal.component).second) {
        return str_cat("duplicate terminal identity `", shown(*terminal.component), "`");
      }
      if (!acceptable_container(terminal.voltage_level)) {
        return str_cat("equipment `", equipment, "` terminal ", number,
                       " references unknown voltage level or connectivity container `", shown(terminal.voltage_level),
                       "`");
      }
      for (const std::optional<ComponentId>* bus : {&terminal.bus, &terminal.connectable_bus}) {
        if (!*bus) continue;
        const auto found = bus_breaker_buses_.find(&**bus);
        if (found == bus_breaker_buses_.end()) {
          return str_cat("equipment `", equipment, "` terminal ", number, " references unknown bus breaker bus `",
                         shown(**bus), "`");
        }
        if (*found->second != terminal.voltage_level) {
          return str_cat("equipment `", equipment, "` terminal ", number, " in `", shown(terminal.voltage_level),
                         "` references bus `", shown(**bus), "` from `", shown(*found->second), "`");
        }
      }
      if (terminal.node) {
        const auto found = nodes_.find(&*terminal.node);
        if (found == nodes_.end()) {
          return str_cat("equipment `", equipment, "` terminal ", number, " references unknown connectivity node `",
                         shown(*terminal.node), "`");
        }
        if (*found->second.container != terminal.voltage_level) {
          return str_cat("equipment `", equipment, "` terminal ", number, " in `", shown(terminal.voltage_level),
                         "` references connectivity node `", shown(*terminal.node), "` from `",
                         shown(*found->second.container), "`");
        }
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> check_switches() {
    IdSet seen;
    for (const TopologySwitch& element : detail_.switches) {
      const std::string name = shown(element.component);
      if (!seen.insert(&element.component).second) return str_cat("duplicate topology switch `", name, "`");
      if (!acceptable_container(element.voltage_level)) {
        return str_cat("topology switch `", name, "` references unknown voltage level or connectivity container `",
                       shown(element.voltage_level), "`");
      }
      const auto level = levels_.find(&element.voltage_level);
      for (const TopologyEndpoint* endpoint : {&element.endpoint1, &element.endpoint2}) {
        if (endpoint->kind == TopologyEndpointKind::node) {
          if (!nodes_.contains(&endpoint->component)) {
            return str_cat("topology switch `", name, "` references unknown connectivity node `",
                           shown(endpoint->component), "`");
          }
          if (level != levels_.end() && level->second == TopologyKind::bus_breaker) {
            return str_cat("topology switch `", name, "` uses a node endpoint in bus breaker voltage level `",
                           shown(element.voltage_level), "`");
          }
        } else {
          if (!bus_breaker_buses_.contains(&endpoint->component)) {
            return str_cat("topology switch `", name, "` references unknown bus breaker bus `",
                           shown(endpoint->component), "`");
          }
          if (level != levels_.end() && level->second == TopologyKind::node_breaker) {
            return str_cat("topology switch `", name, "` uses a bus endpoint in node breaker voltage level `",
                           shown(element.voltage_level), "`");
          }
        }
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> check_connections_and_tap_changers() {
    for (const InternalConnection& connection : detail_.internal_connections) {
      if (!levels_.contains(&connection.voltage_level)) {
        return str_cat("internal connection references unknown voltage level `", shown(connection.voltage_level), "`");
      }
      for (const ComponentId* node : {&connection.node1, &connection.node2}) {
        const auto found = nodes_.find(node);
        if (found == nodes_.end()) {
          return str_cat("internal connection references unknown connectivity node `", shown(*node), "`");
        }
        if (*found->second.container != connection.voltage_level) {
          return str_cat("internal connection in `", shown(connection.voltage_level),
                         "` references connectivity node `", shown(*node), "` from `",
                         shown(*found->second.container), "`");
        }
      }
    }

    std::set<std::tuple<ComponentId, std::uint8_t, TapChangerKind>> windings;
    IdSet identities;
    for (const TapChanger& changer : detail_.tap_changers) {
      const std::string transformer = shown(changer.transformer);
      const unsigned winding = changer.winding;
      if (winding == 0) return str_cat("transformer `", transformer, "` has a tap changer on winding 0");
      if (!windings.emplace(changer.transformer, changer.winding, changer.kind).second) {
        return str_cat("transformer `", transformer, "` repeats its ",
                       changer.kind == TapChangerKind::ratio ? "Ratio" : "Phase", " tap changer on winding ", winding);
      }
      if (changer.component && !identities.insert(&*changer.component).second) {
        return str_cat("duplicate tap changer identity `", shown(*changer.component), "`");
      }
      std::set<std::int32_t> positions;
      for (const TapChangerStep& step : changer.steps) {
        if (!positions.insert(step.position).second) {
          return str_cat("transformer `", transformer, "` winding ", winding, " repeats tap position ", step.position);
        }
      }
      if (changer.regulation_terminal && !declared(*changer.regulation_terminal)) {
        return str_cat("transformer `", transformer, "` winding ", winding, " regulates unknown equipment terminal `",
                       shown(changer.regulation_terminal->equipment), "` terminal ",
                       static_cast<unsigned>(changer.regulation_terminal->terminal));
      }
    }
    return std::nullopt;
  }

  bool declared(const TerminalReference& reference) const {
    return terminals_.contains(TerminalKey{&reference.equipment, reference.terminal});
  }

  // ---- DC side ----

  std::optional<std::string> check_dc_terminal(const DcTerminal& terminal, std::string_view kind,
                                               const ComponentId& owner) {
    if (terminal.component && !dc_terminals_.insert(&*terminal.component).second) {
      return str_cat("duplicate DCTerminal `", terminal.component->local_id(), "`");
    }
    if (!terminal.dc_node && !terminal.dc_topological_node) {
      return str_cat("DCTerminal on ", kind, " `", owner.local_id(),
                     "` references neither a DCNode nor a DCTopologicalNode");
    }
    if (terminal.dc_node && !dc_nodes_.contains(&*terminal.dc_node)) {
      return str_cat("DCTerminal on ", kind, " `", owner.local_id(), "` references unknown DCNode `",
                     terminal.dc_node->local_id(), "`");
    }
    if (terminal.dc_topological_node && !dc_topological_nodes_.contains(&*terminal.dc_topological_node)) {
      return str_cat("DCTerminal on ", kind, " `", owner.local_id(), "` references unknown DCTopologicalNode `",
                     terminal.dc_topological_node->local_id(), "`");
    }
    return std::nullopt;
  }

  std::optional<std::string> check_unit(std::string_view kind, const ComponentId& owner,
                                        const std::optional<ComponentId>& unit) const {
    if (unit && !dc_units_.contains(&*unit)) {
      return str_cat(kind, " `", owner.local_id(), "` references unknown DCConverterUnit `", unit->local_id(), "`");
    }
    return std::nullopt;
  }

  template <class Record, class... Terminals>
  std::optional<std::string> check_dc_equipment(const std::vector<Record>& records, std::string_view kind,
                                                Terminals... terminals) {
    for (const Record& record : records) {
      if (record.equipment_container && !dc_containers_.contains(&*record.equipment_container)) {
        return str_cat(kind, " `", record.component.local_id(), "` references unknown equipment container `",
                       record.equipment_container->local_id(), "`");
      }
      for (const DcTerminal Record::*terminal : {terminals...}) {
        if (auto message = check_dc_terminal(record.*terminal, kind, record.component)) return message;
      }
    }
    return std::nullopt;
  }

  template <class Station>
  std::optional<std::string> check_stations(const std::vector<Station>& stations, std::string_view kind) {
    for (const Station& station : stations) {
      if (auto message = check_unit(kind, station.component, station.dc_converter_unit)) return message;
      if (auto message = check_dc_terminal(station.dc_terminal1, kind, station.component)) return message;
      if (auto message = check_dc_terminal(station.dc_terminal2, kind, station.component)) return message;
    }
    return std::nullopt;
  }

  std::optional<std::string> check_regulating(const std::optional<TerminalReference>& reference,
                                              const std::string& label) const {
    if (reference && !declared(*reference)) {
      return str_cat(label, " references undeclared regulating Terminal `", reference->equipment.local_id(),
                     "` number ", static_cast<unsigned>(reference->terminal));
    }
    return std::nullopt;
  }

  template <class Station>
  std::optional<std::string> check_pcc(const std::vector<Station>& stations, std::string_view kind) const {
    for (const Station& station : stations) {
      if (station.pcc_terminal && !declared(*station.pcc_terminal)) {
        return str_cat(kind, " `", station.component.local_id(), "` references undeclared PCC Terminal `",
                       station.pcc_terminal->equipment.local_id(), "` number ",
                       static_cast<unsigned>(station.pcc_terminal->terminal));
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> check_dc() {
    for (const DcConverterUnit& unit : detail_.dc_converter_units) {
      if (!dc_units_.insert(&unit.component).second) {
        return str_cat("duplicate DCConverterUnit `", unit.component.local_id(), "`");
      }
      if (unit.substation && !substations_.contains(&*unit.substation)) {
        return str_cat("DCConverterUnit `", unit.component.local_id(), "` references unknown Substation `",
                       unit.substation->local_id(), "`");
      }
    }
    dc_containers_ = metadata_;
    dc_containers_.insert(dc_units_.begin(), dc_units_.end());
    for (const DcNode& node : detail_.dc_nodes) {
      if (!dc_nodes_.insert(&node.component).second) {
        return str_cat("duplicate DCNode `", node.component.local_id(), "`");
      }
    }
    for (const DcTopologicalNode& node : detail_.dc_topological_nodes) {
      if (!dc_topological_nodes_.insert(&node.component).second) {
        return str_cat("duplicate DCTopologicalNode `", node.component.local_id(), "`");
      }
    }
    for (const DcTopologicalNode& node : detail_.dc_topological_nodes) {
      if (auto message = check_unit("DCTopologicalNode", node.component, node.dc_converter_unit)) return message;
    }
    for (const DcNode& node : detail_.dc_nodes) {
      if (auto message = check_unit("DCNode", node.component, node.dc_converter_unit)) return message;
      if (node.dc_topological_node && !dc_topological_nodes_.contains(&*node.dc_topological_node)) {
        return str_cat("DCNode `", node.component.local_id(), "` references unknown DCTopologicalNode `",
                       node.dc_topological_node->local_id(), "`");
      }
    }
    if (auto m = check_dc_equipment(detail_.dc_grounds, "DCGround", &DcGround::dc_terminal)) return m;
    if (auto m = check_dc_equipment(detail_.dc_busbars, "DCBusbar", &DcBusbar::dc_terminal)) return m;
    if (auto m = check_dc_equipment(detail_.dc_lines, "DCLineSegment", &DcLine::dc_terminal1, &DcLine::dc_terminal2)) {
      return m;
    }
    if (auto m = check_dc_equipment(detail_.dc_series_devices, "DCSeriesDevice", &DcSeriesDevice::dc_terminal1,
                                    &DcSeriesDevice::dc_terminal2)) {
      return m;
    }
    if (auto m = check_dc_equipment(detail_.dc_switches, "DCSwitch", &DcSwitch::dc_terminal1,
                                    &DcSwitch::dc_terminal2)) {
      return m;
    }
    if (auto m = check_stations(detail_.voltage_source_converters, "VsConverter")) return m;
    if (auto m = check_stations(detail_.line_commutated_converters, "CsConverter")) return m;

    std::size_t position = 0;
    for (const Generator& generator : body_.generators) {
      if (auto m = check_regulating(generator.regulating_terminal, str_cat("generator ", position))) return m;
      ++position;
    }
    position = 0;
    for (const Branch& branch : body_.branches) {
      if (branch.control) {
        if (auto m = check_regulating(branch.control->regulating_terminal, str_cat("transformer branch ", position))) {
          return m;
        }
      }
      ++position;
    }
    position = 0;
    for (const Shunt& shunt : body_.shunts) {
      if (shunt.control) {
        if (auto m = check_regulating(shunt.control->regulating_terminal, str_cat("switched shunt ", position))) {
          return m;
        }
      }
      ++position;
    }
    position = 0;
    for (const Transformer3W& transformer : body_.transformers_3w) {
      for (std::size_t winding = 0; winding < transformer.windings.size(); ++winding) {
        const auto& control = transformer.windings[winding].control;
        if (!control) continue;
        if (auto m = check_regulating(control->regulating_terminal,
                                      str_cat("three winding transformer ", position, " winding ", winding))) {
          return m;
        }
      }
      ++position;
    }
    if (auto m = check_pcc(detail_.voltage_source_converters, "VoltageSourceConverter")) return m;
    return check_pcc(detail_.line_commutated_converters, "LineCommutatedConverter");
  }

  const BalancedNetworkTables& body_;
  const DetailedConnectivity& detail_;
  const FlatBusSet& buses_;
  IdSet metadata_;
  IdSet substations_;
  IdMap<TopologyKind> levels_;
  BusMap<const ComponentId*> bus_owners_;
  IdMap<const ComponentId*> bus_breaker_buses_;
  IdMap<NodeEntry> nodes_;
  std::unordered_set<TerminalKey, TerminalKeyHash> terminals_;
  IdSet dc_units_;
  IdSet dc_containers_;
  IdSet dc_nodes_;
  IdSet dc_topological_nodes_;
  IdSet dc_terminals_;
};

}  // namespace

std::optional<std::string> find_detailed_connectivity_violation(const BalancedNetworkTables& body,
                                                                const FlatBusSet& buses) {
  if (!body.detailed_connectivity) return std::nullopt;
  return DetailChecker(body, buses).run();
}

}  // namespace kelvane::tx
