#include "tx/network/detail_check.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

using core::str_cat;

// Identities are hashed and compared by value; the tables point into the container, which outlives
// the check. Nothing iterates them, so their order never shows.
std::uint64_t identity_hash(const ComponentId& id) noexcept {
  return mix_bits(fast_text_hash(id.component_type()) + fast_text_hash(id.local_id()));
}

struct Present {};

// Identities, or (identity, terminal number) pairs, to values in one open-addressed array. Each slot
// keeps the hash beside the pointer, so that a probe reaches an identity's texts only when the hashes
// agree and growing never hashes again.
template <class Value>
class IdTable {
 public:
  struct Entry {
    const ComponentId* id = nullptr;
    std::uint64_t hash = 0;
    std::uint8_t terminal = 0;
    Value value{};
  };

  // Room for `count` keys without growing.
  void reserve(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  // The entry of the key and whether it was added (false: the key was present, its value kept).
  std::pair<Entry*, bool> try_emplace(const ComponentId& id, Value value, std::uint8_t terminal = 0) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    const std::uint64_t hash = key_hash(id, terminal);
    std::size_t index = hash & (slots_.size() - 1);
    for (; slots_[index].id != nullptr; index = (index + 1) & (slots_.size() - 1)) {
      if (same(slots_[index], hash, id, terminal)) return {&slots_[index], false};
    }
    slots_[index] = Entry{&id, hash, terminal, std::move(value)};
    ++size_;
    return {&slots_[index], true};
  }
  bool insert(const ComponentId& id, std::uint8_t terminal = 0) { return try_emplace(id, Value{}, terminal).second; }

  const Entry* find(const ComponentId& id, std::uint8_t terminal = 0) const noexcept {
    if (size_ == 0) return nullptr;
    const std::uint64_t hash = key_hash(id, terminal);
    for (std::size_t index = hash & (slots_.size() - 1); slots_[index].id != nullptr;
         index = (index + 1) & (slots_.size() - 1)) {
      if (same(slots_[index], hash, id, terminal)) return &slots_[index];
    }
    return nullptr;
  }
  bool contains(const ComponentId& id, std::uint8_t terminal = 0) const noexcept {
    return find(id, terminal) != nullptr;
  }

 private:
  static std::uint64_t key_hash(const ComponentId& id, std::uint8_t terminal) noexcept {
    const std::uint64_t hash = identity_hash(id);
    return terminal == 0 ? hash : mix_bits(hash + terminal);
  }
  static bool same(const Entry& entry, std::uint64_t hash, const ComponentId& id, std::uint8_t terminal) noexcept {
    return entry.hash == hash && entry.terminal == terminal && *entry.id == id;
  }
  void rehash(std::size_t capacity) {
    std::vector<Entry> old(capacity);
    old.swap(slots_);
    for (Entry& entry : old) {
      if (entry.id == nullptr) continue;
      std::size_t index = entry.hash & (slots_.size() - 1);
      while (slots_[index].id != nullptr) index = (index + 1) & (slots_.size() - 1);
      slots_[index] = std::move(entry);
    }
  }

  std::vector<Entry> slots_;
  std::size_t size_ = 0;
};
using IdSet = IdTable<Present>;
template <class Value>
using IdMap = IdTable<Value>;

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
    if (!detail_.calculated_buses.empty()) {
      nodes.reserve(detail_.connectivity_nodes.size());
      for (const ConnectivityNode& node : detail_.connectivity_nodes) nodes.insert(node.component);
    }
    for (const CalculatedBus& bus : detail_.calculated_buses) {
      if (!buses_.contains(bus.calculated_bus)) {
        return str_cat("calculated bus references unknown bus ", bus.calculated_bus);
      }
      for (const ComponentId& node : bus.nodes) {
        if (!nodes.contains(node)) {
          return str_cat("calculated bus references unknown connectivity node `", node.local_id(), "`");
        }
      }
      if (bus.nodes.empty()) return std::string("calculated bus has no connectivity nodes");
    }

    // The containers are gathered only when a record names one or a junction needs its metadata.
    const bool names_container =
        !detail_.junctions.empty() || std::any_of(detail_.component_metadata.begin(), detail_.component_metadata.end(),
                                                  [](const ComponentMetadata& record) {
                                                    return record.equipment_container.has_value();
                                                  });
    if (!names_container) return std::nullopt;
    IdSet containers;
    containers.reserve(detail_.component_metadata.size() + detail_.substations.size() + detail_.voltage_levels.size() +
                       detail_.dc_converter_units.size());
    for (const ComponentMetadata& record : detail_.component_metadata) containers.insert(record.component);
    for (const Substation& record : detail_.substations) containers.insert(record.component);
    for (const VoltageLevel& record : detail_.voltage_levels) containers.insert(record.component);
    for (const DcConverterUnit& record : detail_.dc_converter_units) containers.insert(record.component);
    for (const ComponentMetadata& record : detail_.component_metadata) {
      if (record.equipment_container && !containers.contains(*record.equipment_container)) {
        return str_cat("component `", shown(record.component), "` references unknown equipment container `",
                       shown(*record.equipment_container), "`");
      }
    }

    if (detail_.junctions.empty()) return std::nullopt;
    IdSet equipment_with_terminals;
    equipment_with_terminals.reserve(detail_.terminals.size());
    for (const Terminal& terminal : detail_.terminals) equipment_with_terminals.insert(terminal.equipment);
    IdSet junctions;
    for (const Junction& junction : detail_.junctions) {
      const std::string& local = junction.component.local_id();
      if (!junctions.insert(junction.component)) return str_cat("duplicate Junction `", local, "`");
      if (!containers.contains(junction.component)) return str_cat("Junction `", local, "` has no component metadata");
      if (!equipment_with_terminals.contains(junction.component)) {
        return str_cat("Junction `", local, "` has no terminal");
      }
    }
    return std::nullopt;
  }

  // ---- AC detail ----

  bool acceptable_container(const ComponentId& id) const { return levels_.contains(id) || metadata_.contains(id); }

  // The container a record names as the owner of a calculated bus: taken when free, refused when
  // another container holds the bus.
  std::optional<std::string> claim_bus(std::uint64_t bus, const ComponentId& container) {
    if (!levels_.contains(container)) return std::nullopt;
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
    if (!seen.insert(record.component)) {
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
    substations_.reserve(detail_.substations.size());
    levels_.reserve(detail_.voltage_levels.size());
    bus_owners_.reserve(body_.buses.size());
    bus_breaker_buses_.reserve(detail_.bus_breaker_buses.size());
    nodes_.reserve(detail_.connectivity_nodes.size());
    terminals_.reserve(detail_.terminals.size());
    for (const ComponentMetadata& record : detail_.component_metadata) {
      if (!metadata_.insert(record.component)) {
        return str_cat("duplicate component metadata `", shown(record.component), "`");
      }
    }
    for (const Substation& record : detail_.substations) {
      if (!substations_.insert(record.component)) {
        return str_cat("duplicate substation `", shown(record.component), "`");
      }
    }
    for (const VoltageLevel& level : detail_.voltage_levels) {
      if (!levels_.try_emplace(level.component, level.topology_kind).second) {
        return str_cat("duplicate voltage level `", shown(level.component), "`");
      }
      if (level.substation && !substations_.contains(*level.substation)) {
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
    seen.reserve(detail_.bus_breaker_buses.size());
    for (const BusBreakerBus& bus : detail_.bus_breaker_buses) {
      if (auto message = check_topology_bus(bus, "bus breaker bus", "TopologicalNode", "bus breaker bus", seen)) {
        return message;
      }
      bus_breaker_buses_.try_emplace(bus.component, &bus.voltage_level);
    }
    seen = IdSet{};
    seen.reserve(detail_.connectivity_nodes.size());
    for (const ConnectivityNode& node : detail_.connectivity_nodes) {
      if (auto message = check_topology_bus(node, "connectivity node", "ConnectivityNode", "connectivity node", seen)) {
        return message;
      }
      nodes_.try_emplace(node.component, NodeEntry{&node.voltage_level, node.calculated_bus});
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
        const NodeEntry& entry = nodes_.find(node)->value;  // every listed node exists (checked above)
        if (*entry.container != bus.voltage_level) {
          return str_cat("calculated bus ", bus.calculated_bus, " in `", shown(bus.voltage_level),
                         "` contains connectivity node `", shown(node), "` from `", shown(*entry.container), "`");
        }
        if (entry.calculated_bus && *entry.calculated_bus != bus.calculated_bus) {
          return str_cat("connectivity node `", shown(node), "` names calculated bus ", *entry.calculated_bus,
                         ", but calculated bus ", bus.calculated_bus, " also claims that node");
        }
        const auto [claim, inserted] = claims.try_emplace(node, bus.calculated_bus);
        if (!inserted) {
          return str_cat("connectivity node `", shown(node), "` is listed by calculated buses ", claim->value, " and ",
                         bus.calculated_bus);
        }
      }
    }

    seen = IdSet{};
    seen.reserve(detail_.busbar_sections.size());
    for (const BusbarSection& section : detail_.busbar_sections) {
      // Spelled out only for a message.
      const auto name = [&] { return shown(section.component); };
      if (!seen.insert(section.component)) return str_cat("duplicate busbar section `", name(), "`");
      if (!acceptable_container(section.voltage_level)) {
        return str_cat("busbar section `", name(), "` references unknown voltage level or connectivity container `",
                       shown(section.voltage_level), "`");
      }
      const auto* node = nodes_.find(section.node);
      if (node == nullptr) {
        return str_cat("busbar section `", name(), "` references unknown connectivity node `", shown(section.node),
                       "`");
      }
      if (levels_.contains(section.voltage_level) && levels_.contains(*node->value.container) &&
          *node->value.container != section.voltage_level) {
        return str_cat("busbar section `", name(), "` in `", shown(section.voltage_level),
                       "` references connectivity node `", shown(section.node), "` from `",
                       shown(*node->value.container), "`");
      }
    }

    if (auto message = check_terminals()) return message;
    if (auto message = check_switches()) return message;
    return check_connections_and_tap_changers();
  }

  std::optional<std::string> check_terminals() {
    IdSet identities;
    for (const Terminal& terminal : detail_.terminals) {
      // Spelled out only for a message.
      const auto equipment = [&] { return shown(terminal.equipment); };
      const unsigned number = terminal.terminal;
      if (number == 0) return str_cat("equipment `", equipment(), "` has terminal 0");
      if (!terminals_.insert(terminal.equipment, terminal.terminal)) {
        return str_cat("equipment `", equipment(), "` repeats terminal ", number);
      }
      if (terminal.component && !identities.insert(*terminal.component)) {
        return str_cat("duplicate terminal identity `", shown(*terminal.component), "`");
      }
      if (!acceptable_container(terminal.voltage_level)) {
        return str_cat("equipment `", equipment(), "` terminal ", number,
                       " references unknown voltage level or connectivity container `", shown(terminal.voltage_level),
                       "`");
      }
      for (const std::optional<ComponentId>* bus : {&terminal.bus, &terminal.connectable_bus}) {
        if (!*bus) continue;
        // A connectable bus that is the bus itself was checked with it.
        if (bus == &terminal.connectable_bus && terminal.bus == terminal.connectable_bus) continue;
        const auto* found = bus_breaker_buses_.find(**bus);
        if (found == nullptr) {
          return str_cat("equipment `", equipment(), "` terminal ", number, " references unknown bus breaker bus `",
                         shown(**bus), "`");
        }
        if (*found->value != terminal.voltage_level) {
          return str_cat("equipment `", equipment(), "` terminal ", number, " in `", shown(terminal.voltage_level),
                         "` references bus `", shown(**bus), "` from `", shown(*found->value), "`");
        }
      }
      if (terminal.node) {
        const auto* found = nodes_.find(*terminal.node);
        if (found == nullptr) {
          return str_cat("equipment `", equipment(), "` terminal ", number, " references unknown connectivity node `",
                         shown(*terminal.node), "`");
        }
        if (*found->value.container != terminal.voltage_level) {
          return str_cat("equipment `", equipment(), "` terminal ", number, " in `", shown(terminal.voltage_level),
                         "` references connectivity node `", shown(*terminal.node), "` from `",
                         shown(*found->value.container), "`");
        }
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> check_switches() {
    IdSet seen;
    for (const TopologySwitch& element : detail_.switches) {
      // Spelled out only for a message.
      const auto name = [&] { return shown(element.component); };
      if (!seen.insert(element.component)) return str_cat("duplicate topology switch `", name(), "`");
      if (!acceptable_container(element.voltage_level)) {
        return str_cat("topology switch `", name(), "` references unknown voltage level or connectivity container `",
                       shown(element.voltage_level), "`");
      }
      const auto* level = levels_.find(element.voltage_level);
      for (const TopologyEndpoint* endpoint : {&element.endpoint1, &element.endpoint2}) {
        if (endpoint->kind == TopologyEndpointKind::node) {
          if (!nodes_.contains(endpoint->component)) {
            return str_cat("topology switch `", name(), "` references unknown connectivity node `",
                           shown(endpoint->component), "`");
          }
          if (level != nullptr && level->value == TopologyKind::bus_breaker) {
            return str_cat("topology switch `", name(), "` uses a node endpoint in bus breaker voltage level `",
                           shown(element.voltage_level), "`");
          }
        } else {
          if (!bus_breaker_buses_.contains(endpoint->component)) {
            return str_cat("topology switch `", name(), "` references unknown bus breaker bus `",
                           shown(endpoint->component), "`");
          }
          if (level != nullptr && level->value == TopologyKind::node_breaker) {
            return str_cat("topology switch `", name(), "` uses a bus endpoint in node breaker voltage level `",
                           shown(element.voltage_level), "`");
          }
        }
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> check_connections_and_tap_changers() {
    for (const InternalConnection& connection : detail_.internal_connections) {
      if (!levels_.contains(connection.voltage_level)) {
        return str_cat("internal connection references unknown voltage level `", shown(connection.voltage_level), "`");
      }
      for (const ComponentId* node : {&connection.node1, &connection.node2}) {
        const auto* found = nodes_.find(*node);
        if (found == nullptr) {
          return str_cat("internal connection references unknown connectivity node `", shown(*node), "`");
        }
        if (*found->value.container != connection.voltage_level) {
          return str_cat("internal connection in `", shown(connection.voltage_level),
                         "` references connectivity node `", shown(*node), "` from `",
                         shown(*found->value.container), "`");
        }
      }
    }

    std::set<std::tuple<ComponentId, std::uint8_t, TapChangerKind>> windings;
    IdSet identities;
    for (const TapChanger& changer : detail_.tap_changers) {
      // Spelled out only for a message.
      const auto transformer = [&] { return shown(changer.transformer); };
      const unsigned winding = changer.winding;
      if (winding == 0) return str_cat("transformer `", transformer(), "` has a tap changer on winding 0");
      if (!windings.emplace(changer.transformer, changer.winding, changer.kind).second) {
        return str_cat("transformer `", transformer(), "` repeats its ",
                       changer.kind == TapChangerKind::ratio ? "Ratio" : "Phase", " tap changer on winding ", winding);
      }
      if (changer.component && !identities.insert(*changer.component)) {
        return str_cat("duplicate tap changer identity `", shown(*changer.component), "`");
      }
      std::set<std::int32_t> positions;
      for (const TapChangerStep& step : changer.steps) {
        if (!positions.insert(step.position).second) {
          return str_cat("transformer `", transformer(), "` winding ", winding, " repeats tap position ",
                         step.position);
        }
      }
      if (changer.regulation_terminal && !declared(*changer.regulation_terminal)) {
        return str_cat("transformer `", transformer(), "` winding ", winding, " regulates unknown equipment terminal `",
                       shown(changer.regulation_terminal->equipment), "` terminal ",
                       static_cast<unsigned>(changer.regulation_terminal->terminal));
      }
    }
    return std::nullopt;
  }

  bool declared(const TerminalReference& reference) const {
    return terminals_.contains(reference.equipment, reference.terminal);
  }

  // ---- DC side ----

  std::optional<std::string> check_dc_terminal(const DcTerminal& terminal, std::string_view kind,
                                               const ComponentId& owner) {
    if (terminal.component && !dc_terminals_.insert(*terminal.component)) {
      return str_cat("duplicate DCTerminal `", terminal.component->local_id(), "`");
    }
    if (!terminal.dc_node && !terminal.dc_topological_node) {
      return str_cat("DCTerminal on ", kind, " `", owner.local_id(),
                     "` references neither a DCNode nor a DCTopologicalNode");
    }
    if (terminal.dc_node && !dc_nodes_.contains(*terminal.dc_node)) {
      return str_cat("DCTerminal on ", kind, " `", owner.local_id(), "` references unknown DCNode `",
                     terminal.dc_node->local_id(), "`");
    }
    if (terminal.dc_topological_node && !dc_topological_nodes_.contains(*terminal.dc_topological_node)) {
      return str_cat("DCTerminal on ", kind, " `", owner.local_id(), "` references unknown DCTopologicalNode `",
                     terminal.dc_topological_node->local_id(), "`");
    }
    return std::nullopt;
  }

  std::optional<std::string> check_unit(std::string_view kind, const ComponentId& owner,
                                        const std::optional<ComponentId>& unit) const {
    if (unit && !dc_units_.contains(*unit)) {
      return str_cat(kind, " `", owner.local_id(), "` references unknown DCConverterUnit `", unit->local_id(), "`");
    }
    return std::nullopt;
  }

  template <class Record, class... Terminals>
  std::optional<std::string> check_dc_equipment(const std::vector<Record>& records, std::string_view kind,
                                                Terminals... terminals) {
    for (const Record& record : records) {
      if (record.equipment_container && !metadata_.contains(*record.equipment_container) &&
          !dc_units_.contains(*record.equipment_container)) {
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
      if (!dc_units_.insert(unit.component)) {
        return str_cat("duplicate DCConverterUnit `", unit.component.local_id(), "`");
      }
      if (unit.substation && !substations_.contains(*unit.substation)) {
        return str_cat("DCConverterUnit `", unit.component.local_id(), "` references unknown Substation `",
                       unit.substation->local_id(), "`");
      }
    }
    for (const DcNode& node : detail_.dc_nodes) {
      if (!dc_nodes_.insert(node.component)) {
        return str_cat("duplicate DCNode `", node.component.local_id(), "`");
      }
    }
    for (const DcTopologicalNode& node : detail_.dc_topological_nodes) {
      if (!dc_topological_nodes_.insert(node.component)) {
        return str_cat("duplicate DCTopologicalNode `", node.component.local_id(), "`");
      }
    }
    for (const DcTopologicalNode& node : detail_.dc_topological_nodes) {
      if (auto message = check_unit("DCTopologicalNode", node.component, node.dc_converter_unit)) return message;
    }
    for (const DcNode& node : detail_.dc_nodes) {
      if (auto message = check_unit("DCNode", node.component, node.dc_converter_unit)) return message;
      if (node.dc_topological_node && !dc_topological_nodes_.contains(*node.dc_topological_node)) {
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
  IdSet terminals_;  // (equipment, terminal number)
  IdSet dc_units_;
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
