// The XIIDM emission index.
#include "tx/format/xiidm/emission_index.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/validation/text.h"
#include "tx/format/xiidm/node_numbering.h"

namespace kelvane::tx {
namespace {

// Builds type, a NUL, then the uid, the layout LookupKey writes, straight from a record's uid
// without making a ComponentId. For "branch" and "T1" that is 6 + 1 + 2 = 9 bytes. A record
// without a uid has no key and the callers pass over it.
std::optional<std::string> uid_key(std::string_view type, const std::optional<std::string>& uid) {
  if (!uid) return std::nullopt;
  std::string key{type};
  key += '\0';
  key += *uid;
  return key;
}

// Voltage levels that name no substation are grouped under this key. It is built on the first call
// and the reference stays valid afterwards.
const std::string& default_substation_key() {
  static const std::string key = component_key(std::move(core::new_component_id("substation", "kelvane-substation")).value());
  return key;
}

// The key of a component (of a component's terminal, of a field) for a look-up, made without a
// text of its own where it fits the room kept inline; the same bytes as `component_key`.
class LookupKey {
 public:
  explicit LookupKey(const ComponentId& id) : LookupKey(id, std::nullopt) {}
  // Lays out type, NUL and local id, then for a suffix another NUL and one character. "load" with
  // "L1" takes 4 + 1 + 2 = 7 bytes, and 9 with a terminal digit. The sets and maps are searched by
  // these exact bytes, so a change here must also be made in uid_key and in the key that build
  // appends a side to.
  LookupKey(const ComponentId& id, std::optional<char> suffix) {
    const std::string& type = id.component_type();
    const std::string_view local = id.local_id();
    const std::size_t size = type.size() + 1 + local.size() + (suffix ? 2 : 0);
    char* out = inline_;
    // A key of up to 120 bytes stays in the object; a longer one needs an allocation in heap_.
    if (size > sizeof inline_) {
      heap_.resize(size);
      out = heap_.data();
    }
    std::memcpy(out, type.data(), type.size());
    out[type.size()] = '\0';
    std::memcpy(out + type.size() + 1, local.data(), local.size());
    if (suffix) {
      out[size - 2] = '\0';
      out[size - 1] = *suffix;
    }
    view_ = std::string_view(out, size);
  }
  // view_ points into this object's own buffer, so a copied view would still refer to the source
  // object and dangle once that is gone.
  LookupKey(const LookupKey&) = delete;
  LookupKey& operator=(const LookupKey&) = delete;
  std::string_view view() const noexcept { return view_; }

 private:
  char inline_[120];
  std::string heap_;
  std::string_view view_;
};

// One digit per terminal keeps the suffix at a fixed two bytes. Numbers 0 to 9 map to distinct
// characters.
char terminal_suffix(std::uint8_t terminal) { return static_cast<char>('0' + terminal % 10); }
// The enumerator's value is added to '0' and is not confined to the ten digits; the key needs one
// distinct character per kind, not a readable number.
char field_suffix(OmittedFieldKind kind) { return static_cast<char>('0' + static_cast<int>(kind)); }

// The keys kept in the index, made at their full size at once.
std::string terminal_key(const ComponentId& equipment, std::uint8_t terminal) {
  return std::string(LookupKey(equipment, terminal_suffix(terminal)).view());
}
std::string omitted_key(const ComponentId& id, OmittedFieldKind kind) {
  return std::string(LookupKey(id, field_suffix(kind)).view());
}

// Returns a pointer to the value inside the map, or null when the key is absent. Where the mapped
// type is itself a pointer, callers have to dereference once more.
template <class Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// The same for the key of a component (of a component's terminal), which an empty map is not
// asked for: most writes carry no entry of a kind at all.
template <class Map>
const typename Map::mapped_type* find_component_in(const Map& map, const ComponentId& id) {
  return map.empty() ? nullptr : find_in(map, LookupKey(id).view());
}
template <class Map>
const typename Map::mapped_type* find_terminal_in(const Map& map, const ComponentId& id, std::uint8_t terminal) {
  return map.empty() ? nullptr : find_in(map, LookupKey(id, terminal_suffix(terminal)).view());
}

// The entry of a component in a map being built, made when it is the first.
template <class Map>
typename Map::mapped_type& entry_of(Map& map, const ComponentId& id) {
  // The search runs on the inline key, so an owning string is allocated just for the first record
  // of a component and not for those that follow.
  const LookupKey key(id);
  const auto found = map.find(key.view());
  if (found != map.end()) return found->second;
  return map.try_emplace(std::string(key.view())).first->second;
}

// The empty check comes first so that no key is assembled for a set without entries.
template <class Set>
bool holds(const Set& set, const ComponentId& id) {
  return !set.empty() && set.contains(LookupKey(id).view());
}

}  // namespace

// Finds the branches and buses that exist just to model boundary lines. Take line "B1" whose
// calculation load sits on bus 7, with 7 in no voltage level: if branch "B1/line" has an end on 7,
// its uid and bus 7 are both reported. If any link of that chain is absent, the line contributes
// nothing.
XiidmBoundaryCalculation find_boundary_calculation(const BalancedNetworkTables& network,
                                                   const DetailedConnectivity& hierarchy) {
  XiidmBoundaryCalculation found;
  // Keyed by the load's local id. When two boundary lines name the same load, emplace keeps the
  // first.
  TextMap<const BoundaryLine*> unpaired;
  for (const BoundaryLine& line : hierarchy.boundary_lines) {
    if (line.calculation_load && line.calculation_load->component_type() == "load") {
      unpaired.emplace(line.calculation_load->local_id(), &line);
    }
  }
  // Without such a line there is nothing to match, so the walks over levels, loads and branches
  // are spared.
  if (unpaired.empty()) return found;
  BusSet listed;
  for (const VoltageLevel& level : hierarchy.voltage_levels) listed.insert(level.buses.begin(), level.buses.end());
  TextMap<std::uint64_t> load_bus;
  for (const Load& load : network.loads) {
    if (load.uid && unpaired.contains(*load.uid)) load_bus.emplace(*load.uid, load.bus);
  }
  TextMap<std::uint64_t> boundary_of_line;
  for (const auto& [load, line] : unpaired) {
    const auto bus = load_bus.find(load);
    // A bus that some voltage level lists belongs to the described network and must not be taken
    // for a boundary bus.
    if (bus != load_bus.end() && !listed.contains(bus->second)) {
      boundary_of_line.emplace(core::str_cat(line->component.local_id(), "/line"), bus->second);
    }
  }
  for (const Branch& branch : network.branches) {
    if (!branch.uid) continue;
    const auto boundary = boundary_of_line.find(*branch.uid);
    // A matching uid is not enough: one end, in either direction, must be on the boundary bus.
    if (boundary == boundary_of_line.end() || (branch.to != boundary->second && branch.from != boundary->second)) continue;
    found.branch_uids.insert(*branch.uid);
    found.buses.insert(boundary->second);
  }
  return found;
}

// The index stores pointers to both arguments and to records within them, so they must outlive it
// and their tables must not be resized meanwhile. The order of steps matters: terminals and node
// numbers come first because converter placement and the node moves read them, and the moves
// precede whatever asks for a terminal's node number. Node numbering is the one step whose failure
// is returned to the caller.
CaseResult<XiidmEmissionIndex> XiidmEmissionIndex::build(const BalancedNetworkTables& network,
                                                         const DetailedConnectivity& hierarchy) {
  XiidmEmissionIndex index;
  index.network_ = &network;
  index.hierarchy_ = &hierarchy;
  for (const ComponentMetadata& metadata : hierarchy.component_metadata) {
    // For repeated metadata of one component, emplace keeps the first record.
    index.metadata_.emplace(component_key(metadata.component), &metadata);
  }
  index.terminals_.reserve(hierarchy.terminals.size());
  for (const Terminal& terminal : hierarchy.terminals) {
    index.terminals_.emplace(terminal_key(terminal.equipment, terminal.terminal), &terminal);
    // One stated power, active or reactive, at a single terminal is enough to mark the whole
    // equipment, whichever terminal carries it.
    if (terminal.active_power_mw || terminal.reactive_power_mvar) {
      index.flow_suppressed_.insert(component_key(terminal.equipment));
    }
  }
  auto numbers = assign_node_numbers(hierarchy.connectivity_nodes);
  if (!numbers.ok()) return std::move(numbers).error();
  index.node_numbers_ = std::move(numbers).value();
  XiidmKeyMap<const VoltageLevel*> level_by_id;
  for (const VoltageLevel& level : hierarchy.voltage_levels) level_by_id.emplace(component_key(level.component), &level);
  index.buses_.reserve(network.buses.size());
  // A repeated bus id ends with the last record, unlike the emplace calls around it, which keep
  // the first.
  for (const Bus& bus : network.buses) index.buses_.insert_or_assign(bus.id, &bus);

  BusMap<std::vector<const VoltageLevel*>> levels_of_bus;
  for (const VoltageLevel& level : hierarchy.voltage_levels) {
    index.levels_.insert(component_key(level.component));
    const std::string key = level.substation ? component_key(*level.substation) : default_substation_key();
    index.levels_by_substation_[key].push_back(&level);
    entry_of(index.contents_, level.component);
    // A bus may be listed by several levels. All of them are kept, and equipment on that bus is
    // later placed in every one.
    for (std::uint64_t bus : level.buses) levels_of_bus[bus].push_back(&level);
  }
  for (const OmittedField& mark : hierarchy.omitted_fields) index.omitted_.insert(omitted_key(mark.component, mark.field));
  for (const BusBreakerBus& bus : hierarchy.bus_breaker_buses) {
    // A record may name a level that the hierarchy does not list, and entry_of still makes
    // contents for it. Whether a level exists is therefore answered from levels_, not from
    // contents_.
    entry_of(index.contents_, bus.voltage_level).bus_breaker_buses.push_back(&bus);
  }
  for (const CalculatedBus& bus : hierarchy.calculated_buses) {
    entry_of(index.contents_, bus.voltage_level).calculated_buses.push_back(&bus);
  }
  for (const BusbarSection& section : hierarchy.busbar_sections) {
    entry_of(index.contents_, section.voltage_level).busbar_sections.push_back(&section);
    const auto level = level_by_id.find(LookupKey(section.voltage_level).view());
    // The section joins its level's contents whatever the topology, but counts as written just
    // when the level is known and is node-breaker.
    if (level != level_by_id.end() && level->second->topology_kind == TopologyKind::node_breaker) {
      index.written_sections_.insert(component_key(section.component));
    }
  }
  for (const TopologySwitch& sw : hierarchy.switches) {
    entry_of(index.contents_, sw.voltage_level).switches.push_back(&sw);
  }
  for (const InternalConnection& connection : hierarchy.internal_connections) {
    entry_of(index.contents_, connection.voltage_level).internal_connections.push_back(&connection);
  }
  for (const BoundaryLine& line : hierarchy.boundary_lines) {
    entry_of(index.contents_, line.voltage_level).boundary_lines.push_back(&line);
    if (line.calculation_load) index.boundary_loads_.insert(component_key(*line.calculation_load));
    if (line.calculation_generator) index.boundary_generators_.insert(component_key(*line.calculation_generator));
  }
  for (const TapChanger& changer : hierarchy.tap_changers) {
    // The winding takes the place of the terminal number in the key, so changers of different
    // windings are kept apart, in table order within a winding.
    index.tap_changers_[terminal_key(changer.transformer, changer.winding)].push_back(&changer);
  }
  for (const OperationalLimitGroup& group : hierarchy.operational_limit_groups) {
    entry_of(index.limit_groups_, group.equipment).push_back(&group);
  }
  for (const EquipmentReactiveLimits& limits : hierarchy.equipment_reactive_limits) {
    index.reactive_limits_.emplace(component_key(limits.equipment), &limits.limits);
  }
  for (const VoltageSourceConverter& converter : hierarchy.voltage_source_converters) {
    // The converter's voltage level is read from its terminal 1. Without that terminal the
    // converter is in no level's contents.
    if (const Terminal* terminal = index.terminal_of(converter.component, 1)) {
      entry_of(index.contents_, terminal->voltage_level).voltage_source_converters.push_back(&converter);
    }
  }
  for (const LineCommutatedConverter& converter : hierarchy.line_commutated_converters) {
    if (const Terminal* terminal = index.terminal_of(converter.component, 1)) {
      entry_of(index.contents_, terminal->voltage_level).line_commutated_converters.push_back(&converter);
    }
  }
  XiidmBoundaryCalculation boundary = find_boundary_calculation(network, hierarchy);
  index.boundary_buses_ = std::move(boundary.buses);
  for (const std::string& uid : boundary.branch_uids) {
    auto branch = core::new_component_id("branch", uid);
    // A uid that cannot form a component id is left out of the branch set, while its bus stays in
    // boundary_buses_.
    if (branch.ok()) index.boundary_branches_.insert(component_key(branch.value()));
  }
  for (const TieLine& tie : hierarchy.tie_lines) {
    if (tie.calculation_branch) index.tie_line_branches_.insert(component_key(*tie.calculation_branch));
  }

  index.make_ids_unique();
  index.give_terminals_own_nodes();
  // Must follow the node moves: terminal_node_number then answers with the new number of a moved
  // terminal instead of the node it shared.
  for (const Terminal& terminal : hierarchy.terminals) {
    if (const auto number = index.terminal_node_number(terminal)) {
      index.terminal_nodes_[component_key(terminal.voltage_level)].push_back(*number);
    }
  }
  for (auto& [level, numbers] : index.terminal_nodes_) {
    std::sort(numbers.begin(), numbers.end());
    // std::unique removes equal neighbours only, hence the sort before it. Numbers 4, 2, 4 become
    // 2, 4.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  }

  // The member pointer selects the list that receives the record. A record whose bus is in no
  // level is placed nowhere; one whose bus is in two levels appears in both.
  const auto place = [&](std::uint64_t bus, auto member, const auto* record) {
    const auto found = levels_of_bus.find(bus);
    if (found == levels_of_bus.end()) return;
    for (const VoltageLevel* level : found->second) (entry_of(index.contents_, level->component).*member).push_back(record);
  };
  for (const Load& load : network.loads) place(load.bus, &XiidmLevelContents::loads, &load);
  for (const Generator& generator : network.generators) place(generator.bus, &XiidmLevelContents::generators, &generator);
  for (const Storage& unit : network.storage) place(unit.bus, &XiidmLevelContents::storage, &unit);
  for (const Shunt& shunt : network.shunts) place(shunt.bus, &XiidmLevelContents::shunts, &shunt);
  for (const StaticVarCompensator& svc : network.static_var_compensators) {
    place(svc.bus, &XiidmLevelContents::static_var_compensators, &svc);
  }
  // A station is written in the voltage level of its terminal, which the writer gives every station
  // it can place; a link whose station has none that the document can state is not written.
  const auto stated_terminal = [&](const std::optional<HvdcConverter>& station) -> const Terminal* {
    if (!station) return nullptr;
    const Terminal* terminal = index.terminal_of(station->component, 1);
    if (terminal == nullptr || !index.levels_.contains(LookupKey(terminal->voltage_level).view())) return nullptr;
    // A node counts once it has a number. Otherwise the terminal needs a bus it is connected to,
    // or a connectable bus, which suffices even when disconnected.
    const bool at_node = terminal->node && index.terminal_node_number(*terminal);
    const bool at_bus = (terminal->connected && terminal->bus) || terminal->connectable_bus;
    return at_node || at_bus ? terminal : nullptr;
  };
  for (const Hvdc& link : network.hvdc) {
    // A link with no uid, or one that cannot form an id, is entered neither as written nor as
    // unwritten.
    if (!link.uid || !core::new_component_id("hvdc", *link.uid).ok()) continue;
    const Terminal* terminals[2] = {stated_terminal(link.converter1), stated_terminal(link.converter2)};
    if (terminals[0] == nullptr || terminals[1] == nullptr) {
      index.unwritten_links_.push_back(*link.uid);
      continue;
    }
    index.written_links_.insert(&link);
    // The side is stored with the link, so a link with both stations in one level has two distinct
    // entries there.
    for (int side = 1; side <= 2; ++side) {
      entry_of(index.contents_, terminals[side - 1]->voltage_level).hvdc_sides.emplace_back(&link, side);
    }
  }

  // The substation that holds every terminal of an equipment, or none.
  const auto common_substation = [&](const std::string& key, std::uint8_t sides) -> std::optional<std::string> {
    // Walks sides 1 up to the given count and stops with none at the first missing terminal,
    // unknown level, level without a named substation, or substation that differs from the one
    // before. Windings in S1, S1 and S2 thus give none.
    std::optional<std::string> common;
    for (std::uint8_t side = 1; side <= sides; ++side) {
      // Appends the same NUL and digit as terminal_key, so that key "branch", NUL, "T1" finds the
      // terminals recorded for that branch.
      std::string tkey = key;
      tkey += '\0';
      tkey += static_cast<char>('0' + side);
      const auto terminal = index.terminals_.find(tkey);
      if (terminal == index.terminals_.end()) return std::nullopt;
      const auto level = level_by_id.find(LookupKey(terminal->second->voltage_level).view());
      if (level == level_by_id.end() || !level->second->substation) return std::nullopt;
      std::string substation = component_key(*level->second->substation);
      if (common && *common != substation) return std::nullopt;
      common = std::move(substation);
    }
    return common;
  };
  for (const Branch& branch : network.branches) {
    // Tap and shift both zero mark a branch that is not a transformer here. A tap of 1.0 with no
    // shift still goes on.
    if (branch.tap == 0.0 && branch.shift == 0.0) continue;
    const auto key = uid_key("branch", branch.uid);
    if (!key) continue;
    if (auto substation = common_substation(*key, 2)) {
      index.transformers_[*substation].push_back(&branch);
      // Recorded beside the list so that transformer_placed can answer for a branch without
      // knowing its substation.
      index.placed_transformers_.insert(*key);
    }
  }
  for (const Transformer3W& transformer : network.transformers_3w) {
    const auto key = uid_key("transformer_3w", transformer.uid);
    if (!key) continue;
    if (auto substation = common_substation(*key, 3)) index.transformers_3w_[*substation].push_back(&transformer);
  }
  return index;
}

const ComponentMetadata* XiidmEmissionIndex::metadata_of(const ComponentId& id) const {
  const auto* found = find_component_in(metadata_, id);
  return found ? *found : nullptr;
}

const Terminal* XiidmEmissionIndex::terminal_of(const ComponentId& equipment, std::uint8_t terminal) const {
  const auto* found = find_terminal_in(terminals_, equipment, terminal);
  return found ? *found : nullptr;
}

std::optional<std::int64_t> XiidmEmissionIndex::node_number_of(const ComponentId& node) const {
  const auto* found = find_component_in(node_numbers_, node);
  if (found == nullptr) return std::nullopt;
  return *found;
}

bool XiidmEmissionIndex::is_field_omitted(const ComponentId& id, OmittedFieldKind kind) const {
  return !omitted_.empty() && omitted_.contains(LookupKey(id, field_suffix(kind)).view());
}

const Bus* XiidmEmissionIndex::bus(std::uint64_t number) const {
  const auto found = buses_.find(number);
  return found == buses_.end() ? nullptr : found->second;
}

const std::vector<const VoltageLevel*>* XiidmEmissionIndex::voltage_levels_of(const ComponentId& substation) const {
  return find_component_in(levels_by_substation_, substation);
}

const XiidmLevelContents& XiidmEmissionIndex::contents_of(const ComponentId& level) const {
  // One shared empty object lets callers loop over the result without a null check, for a level
  // that has no entry.
  static const XiidmLevelContents k_empty;
  const auto* found = find_component_in(contents_, level);
  return found ? *found : k_empty;
}

const std::vector<const Branch*>* XiidmEmissionIndex::transformers_of(const ComponentId& substation) const {
  return find_component_in(transformers_, substation);
}

const std::vector<const Transformer3W*>* XiidmEmissionIndex::transformers_3w_of(const ComponentId& substation) const {
  return find_component_in(transformers_3w_, substation);
}

bool XiidmEmissionIndex::transformer_placed(const ComponentId& branch) const {
  return holds(placed_transformers_, branch);
}

bool XiidmEmissionIndex::flow_suppressed(const ComponentId& equipment) const {
  return holds(flow_suppressed_, equipment);
}

bool XiidmEmissionIndex::tie_line_calculation_branch(const ComponentId& branch) const {
  return holds(tie_line_branches_, branch);
}

bool XiidmEmissionIndex::boundary_line_load(const ComponentId& load) const {
  return holds(boundary_loads_, load);
}

// Gives busbar sections, buses and switches a free id where theirs is in use. All other records
// take their ids first and keep them, even when two of those are equal. A switch "A" beside a load
// "A" becomes "A_", then "A_2", "A_3" and so on if those are in use too.
void XiidmEmissionIndex::make_ids_unique() {
  const BalancedNetworkTables& network = *network_;
  const DetailedConnectivity& hierarchy = *hierarchy_;
  // The ids the records hold outlive the set, which only looks at them; the ids made here are kept
  // in `made`. Room for every id is taken first, so the set never rehashes its keys.
  std::unordered_set<std::string_view, XiidmKeyHash, std::equal_to<>> taken;
  // Each record adds at most one id, so this sum is an upper bound. A record kind that starts
  // taking ids below needs its size added here.
  taken.reserve(hierarchy.substations.size() + hierarchy.voltage_levels.size() + network.loads.size() +
                network.generators.size() + network.storage.size() + network.shunts.size() +
                network.static_var_compensators.size() + network.branches.size() + network.transformers_3w.size() +
                network.hvdc.size() + hierarchy.boundary_lines.size() + hierarchy.tie_lines.size() +
                hierarchy.voltage_source_converters.size() + hierarchy.line_commutated_converters.size() +
                hierarchy.busbar_sections.size() + hierarchy.bus_breaker_buses.size() + hierarchy.switches.size());
  // A deque leaves its strings in place as it grows. In a vector, a reallocation could move short
  // strings and leave the views in `taken` dangling.
  std::deque<std::string> made;
  for (const Substation& substation : hierarchy.substations) taken.insert(substation.component.local_id());
  for (const VoltageLevel& level : hierarchy.voltage_levels) taken.insert(level.component.local_id());
  const auto take_uids = [&](const auto& records) {
    for (const auto& record : records) {
      if (record.uid) taken.insert(*record.uid);
    }
  };
  take_uids(network.loads);
  take_uids(network.generators);
  take_uids(network.storage);
  take_uids(network.shunts);
  take_uids(network.static_var_compensators);
  take_uids(network.branches);
  take_uids(network.transformers_3w);
  take_uids(network.hvdc);
  for (const BoundaryLine& line : hierarchy.boundary_lines) taken.insert(line.component.local_id());
  for (const TieLine& tie : hierarchy.tie_lines) taken.insert(tie.component.local_id());
  for (const VoltageSourceConverter& converter : hierarchy.voltage_source_converters) {
    taken.insert(converter.component.local_id());
  }
  for (const LineCommutatedConverter& converter : hierarchy.line_commutated_converters) {
    taken.insert(converter.component.local_id());
  }
  const auto claim = [&](const ComponentId& component, std::string_view kind) {
    const std::string_view local = component.local_id();
    // A successful insert means the id was free; the component keeps it and gets no entry in
    // written_ids_.
    if (taken.insert(local).second) return;
    std::string candidate = std::string(local) + "_";
    for (std::size_t n = 2; taken.contains(candidate); ++n) candidate = core::str_cat(local, "_", n);
    // The set must view the copy in `made`, since the candidate itself is moved away on the next
    // line.
    taken.insert(made.emplace_back(candidate));
    written_ids_.insert_or_assign(component_key(component), std::move(candidate));
    ++renamed_counts_[std::string(kind)];
  };
  // The order sets the priority: of a section, a bus and a switch with one id, the section keeps
  // it and the others are renamed.
  for (const BusbarSection& section : hierarchy.busbar_sections) claim(section.component, "busbar section");
  for (const BusBreakerBus& bus : hierarchy.bus_breaker_buses) claim(bus.component, "bus");
  for (const TopologySwitch& sw : hierarchy.switches) claim(sw.component, "switch");
}

// Leaves at most one equipment terminal on a node and moves the rest to new numbers above the
// level's highest. With numbers up to 5 and connected terminals P and Q both at node 3, P stays, Q
// goes to 6 and the connection (3, 6) is added; a third would go to 7. Needs node_numbers_ to be
// filled.
void XiidmEmissionIndex::give_terminals_own_nodes() {
  const DetailedConnectivity& hierarchy = *hierarchy_;
  XiidmKeyMap<std::int64_t> highest;  // by voltage level
  for (const ConnectivityNode& node : hierarchy.connectivity_nodes) {
    const auto number = node_number_of(node.component);
    if (!number) continue;
    const auto [slot, added] = highest.try_emplace(component_key(node.voltage_level), *number);
    if (!added) slot->second = std::max(slot->second, *number);
  }
  XiidmKeySet held;
  // Sections claim their nodes before any terminal is seen, so a connected terminal there is moved
  // regardless of table order.
  for (const BusbarSection& section : hierarchy.busbar_sections) held.insert(component_key(section.node));
  XiidmKeySet listed, listing_levels;
  for (const CalculatedBus& bus : hierarchy.calculated_buses) {
    listing_levels.insert(component_key(bus.voltage_level));
    for (const ComponentId& node : bus.nodes) listed.insert(component_key(node));
  }
  for (const Terminal& terminal : hierarchy.terminals) {
    if (!terminal.node) continue;
    // A busbar section's own terminal is the section on its node.
    if (terminal.terminal == 1 && terminal.equipment.component_type() == "busbar_section") continue;
    const auto original = node_number_of(*terminal.node);
    if (!original) continue;
    const std::string node_key = component_key(*terminal.node);
    // A disconnected terminal stands at a node of its own that nothing joins, listed with the
    // calculated bus of its node: IIDM forms no bus of a lone terminal, and the reader keeps the
    // node on that bus with the terminal disconnected.
    const bool detached = !terminal.connected;
    // The insert tests and claims the node in one step. A detached terminal must not reach it
    // here, or it would take the node from a connected one that comes later.
    if (!detached && held.insert(node_key).second) continue;
    // A level's calculated buses leave out a node whose terminal forms no bus: alone there, the
    // terminal reads back disconnected at its own node, which an open switch keeps beside its bus.
    if (detached && !listed.contains(node_key) && listing_levels.contains(component_key(terminal.voltage_level)) &&
        held.insert(node_key).second) {
      continue;
    }
    // A level without a numbered node starts at 0 here. Taking the maximum with the terminal's own
    // node number keeps the new number above both, and the reference stores it for the next move.
    std::int64_t& top = highest[component_key(terminal.voltage_level)];
    top = std::max(top, *original) + 1;
    moved_terminals_.insert_or_assign(terminal_key(terminal.equipment, terminal.terminal), top);
    // Both detached and connected terminals are listed under the node they left.
    added_nodes_[node_key].push_back(top);
    if (detached) {
      if (!listed.contains(node_key)) ++unlisted_detached_;
      continue;
    }
    // Connected terminals alone get a connection back to their former node; a detached one has to
    // stay isolated.
    added_connections_[component_key(terminal.voltage_level)].emplace_back(*original, top);
    moved_equipment_.emplace_back(terminal.equipment.local_id());
  }
}

// The view refers either to the text held by the given id or to the index's own string, so it must
// not outlive whichever of them it came from.
std::string_view XiidmEmissionIndex::written_id(const ComponentId& id) const {
  if (written_ids_.empty()) return id.local_id();
  const auto found = written_ids_.find(LookupKey(id).view());
  return found == written_ids_.end() ? std::string_view(id.local_id()) : std::string_view(found->second);
}

std::optional<std::int64_t> XiidmEmissionIndex::terminal_node_number(const Terminal& terminal) const {
  if (!terminal.node) return std::nullopt;
  // A move overrides the node's own number. Until give_terminals_own_nodes has run the map is
  // empty and the node's number is returned.
  if (!moved_terminals_.empty()) {
    const auto found = moved_terminals_.find(LookupKey(terminal.equipment, terminal_suffix(terminal.terminal)).view());
    if (found != moved_terminals_.end()) return found->second;
  }
  return node_number_of(*terminal.node);
}

// Pairs run from the shared node to the new one. Null means that no connected terminal of the
// level was moved.
const std::vector<std::pair<std::int64_t, std::int64_t>>* XiidmEmissionIndex::added_connections(
    const ComponentId& level) const {
  return find_component_in(added_connections_, level);
}

bool XiidmEmissionIndex::busbar_section_written(const ComponentId& section) const {
  return holds(written_sections_, section);
}

const std::vector<std::int64_t>* XiidmEmissionIndex::terminal_node_numbers(const ComponentId& level) const {
  return find_component_in(terminal_nodes_, level);
}

// Includes the nodes of detached terminals, which have no matching pair in added_connections.
const std::vector<std::int64_t>* XiidmEmissionIndex::added_nodes(const ComponentId& node) const {
  return find_component_in(added_nodes_, node);
}

bool XiidmEmissionIndex::boundary_line_branch(const ComponentId& branch) const {
  return holds(boundary_branches_, branch);
}

bool XiidmEmissionIndex::boundary_bus(std::uint64_t bus) const { return boundary_buses_.contains(bus); }

bool XiidmEmissionIndex::voltage_level_written(const ComponentId& level) const {
  return holds(levels_, level);
}

bool XiidmEmissionIndex::boundary_line_generator(const ComponentId& generator) const {
  return holds(boundary_generators_, generator);
}

const std::vector<const OperationalLimitGroup*>* XiidmEmissionIndex::limit_groups_of(const ComponentId& equipment) const {
  return find_component_in(limit_groups_, equipment);
}

// Returns a copy of the list, empty when the winding has no changer; the pointers in it still
// refer to the hierarchy's records.
std::vector<const TapChanger*> XiidmEmissionIndex::tap_changers_of(const ComponentId& transformer,
                                                                   std::uint8_t winding) const {
  const auto* found = find_terminal_in(tap_changers_, transformer, winding);
  return found ? *found : std::vector<const TapChanger*>{};
}

const ReactiveLimits* XiidmEmissionIndex::reactive_limits_of(const ComponentId& equipment) const {
  const auto* found = find_component_in(reactive_limits_, equipment);
  return found ? *found : nullptr;
}

}  // namespace kelvane::tx
