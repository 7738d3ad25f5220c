// The network builder of the IIDM reader, shared by the files that assemble each element
// family: assembly.cpp (terminals, the checks before the build and the pipeline),
// assembly_injections.cpp (loads, generators, batteries, shunts, static VAR compensators),
// assembly_branches.cpp (lines, transformers, ratings from operational limits, three-winding
// transformers), assembly_tie_lines.cpp (boundary lines and tie lines), assembly_hvdc.cpp (HVDC
// links), assembly_switches_areas.cpp (switches, areas, the reference bus) and assembly_detail.cpp
// (the detailed connectivity, with the AC/DC converters of the detailed DC model).
#pragma once

#include "tx/format/xiidm/assembly.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <set>
#include <span>

#include "core/json/float_text.h"
#include "core/json/reader.h"
#include "core/validation/short_text.h"
#include "core/validation/text.h"
#include "tx/format/xiidm/findings.h"
#include "tx/format/xiidm/id_lists.h"
#include "tx/format/xiidm/topology.h"
#include "tx/network/reference_check.h"
#include "tx/network/uids.h"

namespace kelvane::tx::xiidm_assembly {


using Map = AttributeMap;
constexpr double k_epsilon = 2.220446049250313e-16;

inline std::string quoted(std::string_view text) { return core::str_cat("`", text, "`"); }

// The texts `gather_attributes` finds, put straight into `out` (a list kept from record to record),
// without a list of their own copied into it.
template <std::size_t N>
void gather_attributes_into(std::array<std::optional<std::string_view>, N>& out, const AttributeMap& map,
                            const AttributeNames<N>& names) {
  out.fill(std::nullopt);
  map.fill_slots([&](std::string_view name) -> std::optional<std::string_view>* {
    const std::uint8_t k = names.place_of(name);
    return k != AttributeNames<N>::k_none ? &out[k] : nullptr;
  });
}

inline CaseResult<ComponentId> component_id(std::string_view type, std::string_view id) {
  core::Result<ComponentId> made = core::new_component_id(type, std::string(id));
  if (!made.ok()) return xiidm_error(core::display_error(made.error()));
  return std::move(made).value();
}

// The same identity moved straight into `target` (an identity or an optional one), without a
// result of its own on the way; a refusal leaves `target` as it was.
template <class Target>
CaseResult<void> assign_id(Target& target, std::string_view type, std::string_view id) {
  core::Result<ComponentId> made = core::new_component_id(type, std::string(id));
  if (!made.ok()) [[unlikely]] return xiidm_error(core::display_error(made.error()));
  target = std::move(made).value();
  return {};
}

// A number from its text found already, converted in line when the plain conversion takes it (true,
// with `value` set); false for a text it refuses, or an absent one where the number is required,
// which the attribute readers then read again for their value or refusal.
[[gnu::always_inline]] inline bool required_plain(std::optional<std::string_view> text, double& value) noexcept {
  std::optional<double> read;
  if (!text || !plain_number(text, read)) return false;
  value = *read;
  return true;
}
[[gnu::always_inline]] inline bool plain_or(std::optional<std::string_view> text, double fallback, double& value) noexcept {
  std::optional<double> read;
  if (!plain_number(text, read)) return false;
  value = read.value_or(fallback);
  return true;
}

// The refusal `new_component_id` gives a local id that is not bounded (out of line: only a refusal
// reaches it).
[[gnu::cold, gnu::noinline]] inline CaseError unbounded_id_error(const core::ComponentType& type, std::string_view id) {
  return xiidm_error(core::display_error(core::new_component_id(type, id).error()));
}

// An identity that every record builder below overwrites before the record leaves it (the
// records hold identities, which have no empty value).
inline const ComponentId& unset_id() {
  // Never destroyed: a read may still be running while the process exits.
  static const ComponentId& id = *new ComponentId(core::new_component_id("unset", "unset").value());
  return id;
}

// Steady-state values an equipment-mode document may leave out, per kind, with the mark of each.
struct SteadyStateAttribute {
  std::string_view name;
  std::optional<OmittedFieldKind> mark;
};
constexpr SteadyStateAttribute k_load_steady_state[] = {{"p0", OmittedFieldKind::active_power},
                                                        {"q0", OmittedFieldKind::reactive_power}};
constexpr SteadyStateAttribute k_generator_steady_state[] = {{"targetP", OmittedFieldKind::active_power},
                                                             {"targetQ", OmittedFieldKind::reactive_power},
                                                             {"targetV", OmittedFieldKind::voltage_setpoint}};
constexpr SteadyStateAttribute k_battery_steady_state[] = {{"targetP", OmittedFieldKind::active_power},
                                                           {"targetQ", OmittedFieldKind::reactive_power}};
constexpr SteadyStateAttribute k_shunt_steady_state[] = {{"sectionCount", std::nullopt}};

inline std::span<const SteadyStateAttribute> steady_state_attributes(XiidmEquipmentKind kind) {
  switch (kind) {
    case XiidmEquipmentKind::load:
    case XiidmEquipmentKind::dangling_line: return k_load_steady_state;
    case XiidmEquipmentKind::generator: return k_generator_steady_state;
    case XiidmEquipmentKind::battery: return k_battery_steady_state;
    case XiidmEquipmentKind::shunt: return k_shunt_steady_state;
    default: return {};
  }
}

// More omissions of one (component type, attribute) than this give one summary notice instead of one
// notice per element.
constexpr std::uint64_t k_omission_notice_limit = 8;
constexpr std::size_t k_omission_samples = 5;

struct OmissionCount {
  std::uint64_t count = 0;
  std::vector<std::string> samples;
};
// (component type, attribute name) in byte order.
using OmissionTally = std::map<std::pair<std::string_view, std::string_view>, OmissionCount>;

inline std::string joined_samples(const std::vector<std::string>& samples) {
  std::string out;
  for (const std::string& id : samples) out += core::str_cat(out.empty() ? "" : ", ", xiidm_assembly::quoted(id));
  return out;
}

// The (voltage level, bus or node) keys of a topology map, found with one hash probe instead of a
// walk down the ordered map. The slots point at the map's entries, which never move; the index goes
// with the map. Each entry also has its place in the map's order (its ordinal). The slots are made
// on the first look-up by key: a read whose keys are all found from their levels' runs needs none.
template <class Map>
class LevelKeyIndex {
 public:
  using Entry = typename Map::value_type;
  static constexpr std::size_t k_absent = static_cast<std::size_t>(-1);

  explicit LevelKeyIndex(const Map& map) : map_(&map) {}

  std::size_t size() const noexcept { return map_->size(); }
  // The entry at a place in the map's order.
  const Entry& at(std::size_t ordinal) const noexcept { return (*map_)[ordinal]; }

  template <class Second>
  const Entry* find(std::string_view level, const Second& second) const {
    const Slot* slot = find_slot(level, second);
    return slot == nullptr ? nullptr : slot->entry;
  }
  // The entry of a key with its ordinal, or (null, `k_absent`).
  template <class Second>
  std::pair<const Entry*, std::size_t> locate(std::string_view level, const Second& second) const {
    const Slot* slot = find_slot(level, second);
    return slot == nullptr ? std::pair<const Entry*, std::size_t>{nullptr, k_absent}
                           : std::pair<const Entry*, std::size_t>{slot->entry, slot->ordinal};
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    const Entry* entry = nullptr;
    std::size_t ordinal = 0;
  };
  // Out of line: the look-ups' paths stay as short as with slots made ahead.
  [[gnu::noinline]] void make_slots() const {
    std::size_t capacity = 16;
    while (capacity < map_->size() * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    std::size_t ordinal = 0;
    for (const Entry& entry : *map_) {
      const std::uint64_t hash = key_hash(entry.first.first, entry.first.second);
      std::size_t index = hash & (slots_.size() - 1);
      while (slots_[index].entry != nullptr) index = (index + 1) & (slots_.size() - 1);
      slots_[index] = Slot{hash, &entry, ordinal++};
    }
  }
  template <class Second>
  const Slot* find_slot(std::string_view level, const Second& second) const {
    if (slots_.empty()) [[unlikely]] make_slots();
    const std::uint64_t hash = key_hash(level, second);
    for (std::size_t index = hash & (slots_.size() - 1); slots_[index].entry != nullptr;
         index = (index + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[index];
      if (slot.hash == hash && slot.entry->first.second == second &&
          core::same_short_text(slot.entry->first.first, level)) {
        return &slot;
      }
    }
    return nullptr;
  }
  static std::uint64_t key_hash(std::string_view level, std::string_view bus) noexcept {
    return mix_bits(fast_text_hash(level) + mix_bits(fast_text_hash(bus)));
  }
  static std::uint64_t key_hash(std::string_view level, std::int32_t node) noexcept {
    return mix_bits(fast_text_hash(level) + static_cast<std::uint32_t>(node));
  }
  const Map* map_;
  mutable std::vector<Slot> slots_{};
};
using ConfiguredBusIndex = LevelKeyIndex<decltype(XiidmTopology::bus_of_configured_bus)>;
using NodeIndex = LevelKeyIndex<decltype(XiidmTopology::bus_of_node)>;

// The node index over the topology's nodes, built on the first look-up that asks for it: most
// look-ups find their node from its level's entry, and a read may need none.
class LazyNodeIndex {
 public:
  // The index serves the nodes of `map` from here on (built when first asked).
  void serve(const decltype(XiidmTopology::bus_of_node)& map) noexcept { map_ = &map; }
  void reset() noexcept {
    map_ = nullptr;
    built_.reset();
  }
  explicit operator bool() const noexcept { return map_ != nullptr; }
  const NodeIndex& operator*() const {
    if (!built_) [[unlikely]] build();
    return *built_;
  }
  const NodeIndex* operator->() const { return &**this; }

 private:
  // Out of line: the callers' paths stay as short as with an index built ahead.
  [[gnu::noinline]] void build() const { built_ = std::make_unique<NodeIndex>(*map_); }
  const decltype(XiidmTopology::bus_of_node)* map_ = nullptr;
  mutable std::unique_ptr<NodeIndex> built_{};
};

struct Resolved {
  std::uint64_t bus = 0;
  bool connected = true;
  Terminal terminal{std::nullopt, unset_id(), 1, true, unset_id()};
  static constexpr std::size_t k_not_made = static_cast<std::size_t>(-1);
  // The list the side's terminal is appended to, when not made in `terminal`: a fresh record made
  // with the side's identities, once they are known.
  std::vector<Terminal>* make_in = nullptr;
  // The place of that record in the list (`k_not_made` until it is made), which stays whatever the
  // list's room.
  std::size_t made_at = k_not_made;
  // The level of the side, when it was found by its equipment record (none for a converter's side).
  const LevelEntry* level = nullptr;
  // The side's terminal, wherever it is made.
  Terminal& made() noexcept { return made_at != k_not_made ? (*make_in)[made_at] : terminal; }
  const Terminal& made() const noexcept { return made_at != k_not_made ? (*make_in)[made_at] : terminal; }
  // Back to a fresh record's values, but for the equipment and voltage level, which every
  // resolution sets before anything reads them.
  void reset() noexcept {
    reset_side();
    terminal.component = std::nullopt;
    terminal.terminal = 1;
    terminal.bus = std::nullopt;
    terminal.connectable_bus = std::nullopt;
    terminal.node = std::nullopt;
    terminal.connected = true;
    terminal.active_power_mw = std::nullopt;
    terminal.reactive_power_mvar = std::nullopt;
  }
  // The same but for `terminal`, which a side made elsewhere leaves unread.
  void reset_side() noexcept {
    bus = 0;
    make_in = nullptr;
    made_at = k_not_made;
    level = nullptr;
    connected = true;
  }
};

struct Builder {
  // Every member below takes its own initial value (the lists and maps start empty): the builder,
  // some kilobytes, is not cleared as a whole first.
  Builder(const XiidmReadState& document, std::vector<ComponentMetadata>& records, FindingCollector& collector)
      : doc(document), metadata(records), findings(collector) {}
  const XiidmReadState& doc;
  std::vector<ComponentMetadata>& metadata;
  FindingCollector& findings;
  LevelIndex levels;
  XiidmTopology topology;
  std::vector<Terminal> terminals;
  OmissionTally tally;
  std::vector<Load> loads;
  std::vector<Generator> generators;
  std::vector<Storage> storage;
  std::vector<Shunt> shunts;
  std::vector<StaticVarCompensator> svcs;
  std::vector<Branch> branches;
  std::vector<Transformer3W> transformers;
  std::vector<Switch> switches;
  std::vector<Hvdc> hvdc;
  std::vector<Area> areas;
  std::vector<BoundaryLine> boundary_lines;
  std::vector<TieLine> tie_lines;
  FastTextMap<std::pair<std::uint64_t, bool>> boundary_buses;
  FastTextMap<std::tuple<std::uint64_t, bool, const XiidmEquipment*>> stations;
  XiidmReadState* owner = nullptr;  // the document `doc` reads, released after the detail step
  const std::vector<Bus>* calculated_buses = nullptr;  // the network's buses, numbered from 1, once calculated
  // Hash indexes over the topology's maps, once the buses are calculated.
  std::optional<ConfiguredBusIndex> configured_bus_index{};
  LazyNodeIndex node_index{};
  // The detail's connectivity node record of each node by its ordinal, made with the node's and its
  // level's identities once the buses are calculated: every record that names the node copies its
  // identity from there. Where an identity is refused the record holds a placeholder, and the
  // ordinal is listed in `unsettled_nodes` (in order), and in `refused_nodes` for the node's own
  // identity: each record naming that node then asks again and meets the refusal where it always did.
  std::vector<ConnectivityNode> node_records{};
  std::vector<std::size_t> unsettled_nodes{}, refused_nodes{};
  // The level of each configured bus and of each node, by ordinal (null for a level not declared).
  std::vector<const LevelEntry*> configured_bus_levels{}, node_levels{};
  // The level the last single side was found in (null before the first, or when it was not found).
  LevelIndex::Entry* last_side_level = nullptr;
  // The entry of a side's level (null for a level not declared), which becomes `last_side_level`.
  // The records of one level mostly follow each other, and the levels' records mostly follow the
  // levels' order (as does a chain of lines, each from the level the one before ends in): the level
  // found last, then the one given after it, are compared before the index is searched.
  [[gnu::always_inline]] LevelIndex::Entry* side_level(std::string_view level) noexcept {
    return level_after(last_side_level, level);
  }
  // The same for any run of records, `last` being the level the one before found.
  [[gnu::always_inline]] LevelIndex::Entry* level_after(LevelIndex::Entry*& last, std::string_view level) noexcept {
    if (last != nullptr) [[likely]] {
      if (core::same_short_text(last->first, level)) return last;
      if (LevelIndex::Entry* next = levels.next(last); next != nullptr && core::same_short_text(next->first, level)) {
        return last = next;
      }
    }
    return last = levels.find(level);
  }
  // The ordinal of a configured bus of a level among the topology's keys, or `k_absent`: looked for
  // in the level's run when `entry` (the level's, or null) holds a short one, else by its hash.
  [[gnu::always_inline]] std::size_t configured_bus_ordinal(std::string_view level, std::string_view bus,
                                                            const LevelEntry* entry) const {
    // Up to this many configured buses of a level are looked through in turn rather than hashed.
    constexpr std::size_t k_level_bus_scan = 8;
    if (entry == nullptr || entry->bus_count > k_level_bus_scan) return configured_bus_index->locate(level, bus).second;
    // Every configured bus of the level is in its run.
    for (std::size_t at = entry->first_bus; at < entry->first_bus + entry->bus_count; ++at) {
      if (core::same_short_text(configured_bus_index->at(at).first.second, bus)) return at;
    }
    return ConfiguredBusIndex::k_absent;
  }
  // The identity of each configured bus by its ordinal: copied from the walk's record ahead of the
  // terminals where it has one, otherwise made when a terminal first names the bus.
  std::vector<OptionalComponentId> configured_bus_identities{};
  // Whether the metadata records still stand in the order the walk registered them, which the
  // document's identifier index gives: until they are sorted, the identities the walk made serve
  // the records made here.
  bool metadata_in_walk_order = false;
  // The identity the walk made for `id` when it registered it under `type`, or null (the records
  // sorted already, or the id registered under another type). Records are mostly asked for in the
  // order the walk registered them: the few records from `cursor` are looked at before the index,
  // and `cursor` then moves past the one found.
  const ComponentId* walked_identity(std::string_view type, std::string_view id, std::size_t& cursor) const noexcept;
  // Where the next voltage level's identity is looked for first.
  std::size_t level_cursor = 0;
  // The identity the walk made for an equipment record, or null once the records are sorted.
  const ComponentId* walked_equipment_identity(const XiidmEquipment& equipment) const noexcept;
  // A copy of the identity the walk made for each substation, by its place in the document (none
  // where the walk made none), taken while the metadata records stand in walk order: the detail's
  // substation records take them instead of making each again.
  std::vector<OptionalComponentId> substation_identities{};
  // The same for each switch (in a larger document), for the detail's switch records.
  std::vector<OptionalComponentId> switch_identities{};
  // The identity the first side of `equipment` made, when that side's terminal stands at `first_side`
  // of the terminals (the records' sides come first there, each record's in turn), else null.
  const ComponentId* first_side_identity(const XiidmEquipment& equipment, std::size_t first_side) const noexcept;
  // What the detail reads of each equipment record's attributes, noted while its element is built so
  // that the attributes can go back then: the marks of the values the record left out (bit i for the
  // i-th steady-state attribute of its kind, `k_rated_apparent_power_omitted` for a generator's
  // ratedS), and whether each limit group, in record order, is selected.
  static constexpr std::uint8_t k_rated_apparent_power_omitted = 0x80;
  std::vector<std::uint8_t> omission_marks{};
  std::vector<std::uint8_t> limit_group_selected{};
  std::size_t limit_group_count = 0;  // the limit groups of every equipment record, counted before the build
  // The first refused selection of limit groups, with the place of its group: the detail meets it there.
  std::optional<std::pair<std::size_t, CaseError>> limit_selection_error{};
  std::size_t next_limit_group = 0;  // the place of the next group the detail reads
  // Which limit groups of a branch record its ratings selected (bit per group, in record order, 1
  // when selected), read on both its sides: noted for the record's detail, which then reads no
  // selection again. `selection_noted_for` is that record, else null.
  const XiidmEquipment* selection_noted_for = nullptr;
  std::vector<std::uint8_t> noted_selection{};
  // The stated voltage and angle of each configured bus, by the bus's ordinal (none where no record
  // states the bus): taken before the equipment is built, so that the bus records can go back then.
  using StatedBusValues = std::vector<std::optional<std::pair<std::optional<double>, std::optional<double>>>>;
  StatedBusValues stated_bus_values{};

  double nominal(std::string_view level) const;
  // The nominal voltage of a resolved side's level.
  double nominal(const Resolved& side) const {
    return side.level != nullptr ? side.level->level->nominal_v : nominal(side.made().voltage_level.local_id());
  }
  CaseResult<std::uint64_t> find_point(std::string_view level, std::optional<std::string_view> bus,
                                       std::optional<std::int32_t> node);
  // The calculated bus of a configured bus of a level and the bus's identity (made once per bus);
  // `entry`, when given, is the level's, whose run of buses is looked through when it is short.
  CaseResult<std::pair<std::uint64_t, const ComponentId*>> find_configured_bus(std::string_view level,
                                                                               std::string_view bus,
                                                                               const LevelEntry* entry = nullptr);
  // Notes each level's run of configured buses and of nodes in the topology's maps.
  void note_level_runs();
  // The numbers of a level's calculated buses, from its runs in both maps, in order without repeats,
  // into `numbers` (empty when given).
  [[gnu::always_inline]] inline void level_bus_numbers(const LevelEntry& level, std::vector<std::uint64_t>& numbers) const;
  // The calculated bus and identities of one side of an equipment record.
  CaseResult<void> resolve_side(const XiidmEquipment& equipment, int side, Resolved& out,
                                const ComponentId* equipment_id = nullptr);
  // Whether a side states a connection ("bus", "connectableBus" or "node" with the side digit, the bare
  // names for side 1).
  static CaseResult<bool> side_stated(const Map& map, int side);
  // `equipment_id` and `level_id`, when given, are the identities of `type`/`id` and of `level`.
  // Fills `out`, a fresh record.
  CaseResult<void> resolve_connection(std::string_view type, std::string_view id, std::string_view level,
                                      const Map& map, int side, Resolved& out, const ComponentId* equipment_id = nullptr,
                                      const ComponentId* level_id = nullptr);
  // Five attribute names of one side ("bus", "connectableBus", "node", "p", "q", suffixed or plain)
  // beside the texts a record has under them, found already.
  struct SideTexts {
    const std::string_view* names;
    const std::optional<std::string_view>* texts;
  };
  // The same from the texts found already: `suffixed` under the side's own names, `plain` under the
  // bare names side 1 falls back to.
  CaseResult<void> resolve_gathered(std::string_view type, std::string_view id, std::string_view level,
                                    const Map& map, int side, SideTexts suffixed, SideTexts plain, Resolved& out,
                                    const ComponentId* equipment_id, const ComponentId* level_id);
  // One side of a record with two or three sides, from the texts of all its sides, found in one pass.
  template <std::size_t N>
  CaseResult<void> resolve_side_of(const XiidmEquipment& equipment, int side,
                                   const std::array<std::optional<std::string_view>, N>& texts, Resolved& out,
                                   const ComponentId* equipment_id);
  // The AC terminals of a converter of the detailed DC model: side 1, and side 2 when stated.
  CaseResult<std::vector<Resolved>> resolve_converter_ac_terminals(const XiidmConverter& converter, bool vsc);
  static std::string_view converter_type(bool vsc);
  CaseResult<std::vector<Resolved>> resolve_terminals(const XiidmEquipment& equipment);
  // The same into `out`, which is cleared first and keeps its room; with `made_in`, the sides'
  // terminals are made as fresh records appended there, one per side in turn (its room taken
  // already), instead of in `out`.
  CaseResult<void> resolve_terminals_into(const XiidmEquipment& equipment, std::vector<Resolved>& out,
                                          std::vector<Terminal>* made_in = nullptr);
  CaseResult<TerminalReference> resolve_reference(const XiidmTerminalRef& reference);
  // The calculated bus a terminal reference lands on, if any.
  CaseResult<std::optional<std::uint64_t>> reference_bus(const XiidmTerminalRef& reference);
  // A required steady-state number; an equipment-mode document may leave it out, and it reads as 0.
  CaseResult<double> steady_state(const XiidmEquipment& equipment, std::string_view name);
  void note_equipment_default(std::string_view type, std::string_view id, std::string_view name);
  void tally_equipment_mode_omissions();
  void report_equipment_mode_defaults();
  CaseResult<std::optional<std::uint32_t>> read_section_count(const XiidmEquipment& shunt);
  // Marks of the values each element left out, in document order, in every document.
  CaseResult<std::vector<OmittedField>> collect_omitted_fields() const;
  // Notes what the detail will read of a record's attributes (its omission marks and which of its
  // limit groups are selected). `texts`, for a load or generator, are its texts found with its side.
  void note_detail_attributes(const XiidmEquipment& equipment,
                              const std::array<std::optional<std::string_view>, 20>* texts = nullptr);
  CaseResult<std::optional<ReactiveRange>> reactive_range(const XiidmEquipment& equipment, std::string_view label,
                                                          double p);
  static ReactiveLimits stored_reactive_limits(const XiidmReactiveLimits& limits);
  static std::optional<ActivePowerControl> active_power_control(const XiidmEquipment& equipment);
  CaseResult<void> build_load(const XiidmEquipment& equipment, const Resolved& terminal);
  CaseResult<void> build_generator(const XiidmEquipment& equipment, const Resolved& terminal);
  CaseResult<void> build_battery(const XiidmEquipment& equipment, const Resolved& terminal);
  CaseResult<void> build_shunt(const XiidmEquipment& equipment, const Resolved& terminal);
  CaseResult<void> build_svc(const XiidmEquipment& equipment, const Resolved& terminal);
  static CaseResult<std::optional<BranchSolution>> terminal_flows(const Map& map);
  // The same from the texts of "p1", "q1", "p2", "q2", found already.
  static CaseResult<std::optional<BranchSolution>> terminal_flows(const Map& map,
                                                                  std::span<const std::optional<std::string_view>, 4> texts);
  // The flows of a branch in turn: "p1", "q1", "p2", "q2".
  using FlowValues = std::array<std::optional<double>, 4>;
  // The same from the values the branch's sides read already from those texts (side 1 falls back to
  // the plain names, which are not the branch's: none unless every text is stated).
  static std::optional<BranchSolution> read_terminal_flows(std::span<const std::optional<std::string_view>, 4> texts,
                                                           const FlowValues& values) noexcept;
  // The flows the two sides of a branch read, in turn.
  static FlowValues side_flows(const Resolved& side1, const Resolved& side2) noexcept;
  static CaseResult<Branch> line_branch(const Map& map, std::uint64_t from, std::uint64_t to, double v1, double v2);
  // The texts of a line's numbers, found already: "r", "x", "g1", "b1", "g2", "b2" in turn from
  // `numbers`, and its flows "p1", "q1", "p2", "q2".
  struct LineTexts {
    const std::optional<std::string_view>* numbers;
    std::array<std::optional<std::string_view>, 4> flows;
    // The values its sides read from the flows' texts, or null (read here).
    const FlowValues* read_flows = nullptr;
  };
  static CaseResult<Branch> line_branch(const Map& map, const LineTexts& texts, std::uint64_t from, std::uint64_t to,
                                        double v1, double v2);
  // The same into `branch`, a fresh record.
  static CaseResult<void> line_branch_into(Branch& branch, const Map& map, const LineTexts& texts, std::uint64_t from,
                                           std::uint64_t to, double v1, double v2);
  // The step a tap changer is on, or none (with the caller's finding).
  static const XiidmTapStep* chosen_step(const XiidmTapChanger& changer, bool phase);
  // `read_flows`: the values its sides read from the flows' texts, or null (read here).
  CaseResult<Branch> transformer_branch(const XiidmEquipment& equipment, std::uint64_t from, std::uint64_t to, double v1,
                                        double v2, const FlowValues* read_flows = nullptr);

  // --- ratings from operational limits ---
  // The least permanent limit of the selected groups of one side, and of their temporary limits
  // the two longest acceptable durations with the least value given for each (all the ratings read).
  struct Summary {
    struct Step {
      std::int32_t duration = 0;
      double value = 0;
    };
    double minimum_permanent = 0;
    std::array<Step, 2> longest{};  // longest first
    std::size_t count = 0;
    void add_temporary(std::int32_t duration, double value);
  };
  // The group ids a record selects on one side: views into its attribute text, or into `owned` when
  // the list quotes its items.
  struct SelectedIds {
    std::vector<std::string_view> ids;
    std::vector<std::string> owned;
    bool contains(std::string_view id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
  };
  // Fills `out` (cleared first, its room kept); the views last as long as the record's attributes.
  // `found`, when given, holds the texts of the side's list and single names (in that order) found
  // already in the record's attributes, which are then not looked up again.
  CaseResult<void> selected_ids_into(const XiidmEquipment& equipment, int side, SelectedIds& out,
                                     const std::optional<std::string_view>* found = nullptr) const;
  CaseResult<std::vector<std::string>> selected_ids(const XiidmEquipment& equipment, int side) const;
  // The selected groups of one side into `out`, cleared first (`found` as above).
  CaseResult<void> selected_groups_into(const XiidmEquipment& equipment, int side,
                                        std::vector<const XiidmLimitGroup*>& out,
                                        const std::optional<std::string_view>* found = nullptr);
  // Room the selection steps reuse from record to record.
  SelectedIds selection_scratch{};
  std::vector<const XiidmLimitGroup*> selected_scratch{};
  // The texts of the line whose sides were resolved last, by the line's names (sides, then numbers).
  std::array<std::optional<std::string_view>, 33> line_texts{};
  static CaseResult<std::optional<Summary>> summarize(std::string_view id, const std::vector<const XiidmLimitGroup*>& groups,
                                                      XiidmLimitKind kind);
  static std::array<double, 3> ratings_of(std::span<const Summary> summaries);
  // `found`, when given, holds the texts of the selection names of sides 1 and 2 (list, single,
  // list, single) found already in the record's attributes.
  CaseResult<void> rate_branch(const XiidmEquipment& equipment, Branch& branch,
                               const std::optional<std::string_view>* found = nullptr);
  CaseResult<void> build_three_winding(const XiidmEquipment& equipment, const std::vector<Resolved>& legs);

  // --- boundary lines and tie lines ---
  // The boundary point of an unpaired boundary line: a bus (uid "{id}/boundary", named by the
  // pairing key) of the line's nominal voltage beyond its series impedance, its voltage the one
  // the terminal's flow gives across the line when the flow and the bus voltage are stated (the
  // shunt sits at the network end), else the network bus's.
  static CaseResult<Bus> boundary_bus(const XiidmEquipment& equipment, const Bus& network_bus, std::uint64_t number,
                                      double nominal_kv);
  CaseResult<void> build_tie_and_boundary_lines(std::vector<Bus>& buses);

  // --- HVDC ---
  CaseResult<void> build_hvdc(const XiidmHvdcLine& line);

  // --- switches, areas, reference bus ---
  CaseResult<void> build_switches();
  static std::optional<std::uint64_t> area_number_of(std::string_view id);
  CaseResult<void> build_areas(std::vector<Bus>& buses);
  CaseResult<void> select_reference_bus(std::vector<Bus>& buses);
  // Each island with in-service generation and no reference gets the bus of its largest generator
  // (or, with no generation anywhere, the first bus), marked as the reader's choice.
  void select_island_references(BalancedNetwork& network);

  // --- the detail, switches and HVDC links: steps that reuse what was found already ---
  // A converter station with the texts of its attributes the link reads, found once for the link
  // (in the order of `k_station_names` in assembly_hvdc.cpp).
  CaseResult<HvdcConverter> hvdc_converter(const XiidmEquipment& station,
                                           std::span<const std::optional<std::string_view>, 7> texts);
  // The calculated bus of a switch end, with the ordinal of its node (`NodeIndex::k_absent` for a bus
  // end, or a node the level lacks).
  CaseResult<std::uint64_t> switch_end(const XiidmSwitch& sw, const XiidmSwitchEnd& end, const LevelEntry* level,
                                       std::size_t& ordinal);
  // The node ordinals of each switch's ends, by the switch's place, noted while the switches are
  // built for the detail's switch records.
  std::vector<std::array<std::size_t, 2>> switch_node_ordinals{};
  // The identity made already for a node of a level (its entry found already, or null), else null.
  const ComponentId* made_node_identity(std::string_view level, std::int32_t node, const LevelEntry* entry) const noexcept {
    if (!node_index) return nullptr;
    return made_node_identity_at(node_ordinal(level, node, entry));
  }
  const ComponentId* made_node_identity_at(std::size_t ordinal) const noexcept {
    if (ordinal == NodeIndex::k_absent) return nullptr;
    if (!refused_nodes.empty() && std::binary_search(refused_nodes.begin(), refused_nodes.end(), ordinal))
        [[unlikely]] {
      return nullptr;
    }
    return &node_records[ordinal].component;
  }
  // The detail of a tap changer into `out`, a fresh record (holding its transformer's identity
  // already when `identity_made`).
  CaseResult<void> fill_tap_changer(TapChanger& out, const XiidmEquipment& equipment, const XiidmTapChanger& changer,
                                    std::uint8_t winding, bool phase, bool identity_made = false);

  // --- detailed connectivity ---
  // Refuses a limit set the detail cannot hold.
  static CaseResult<void> check_limit_set(const LimitSet& limits);
  // The detail into `detail`, a fresh record (made where it stays, not moved out of a result).
  CaseResult<void> detailed_connectivity(DetailedConnectivity& detail);
  // The detail's switch records, from the document's switches (its levels and nodes made already).
  CaseResult<void> detail_switches(DetailedConnectivity& detail);
  // The detail's parts made from the equipment records (omitted values, metadata, subnetworks, limit
  // groups, tap changers, reactive limits), giving the records back once they are read.
  CaseResult<void> equipment_detail(DetailedConnectivity& detail);
  // The operational limit groups of one equipment record, into `detail`; `known` is the record's
  // identity when its terminals made it already.
  CaseResult<void> add_limit_groups(const XiidmEquipment& equipment, const ComponentId* known,
                                    DetailedConnectivity& detail);
  // The identity of a voltage level into `target` (which keeps its room), from the index when it
  // holds it.
  CaseResult<void> assign_level_identity(ComponentId& target, std::string_view level) const;
  // The entry of a level, or null.
  const LevelEntry* level_entry(std::string_view level) const noexcept {
    const auto found = levels.find(level);
    return found == levels.end() ? nullptr : &found->second;
  }
  // The level a run of records named last, with its entry: records of one level mostly stand
  // together, so the entry is looked up again only when the level changes.
  struct LastLevel {
    std::string_view id;
    const LevelEntry* entry = nullptr;
    bool known = false;
  };
  // The entry of a level, or null, from `last` when it names the same level (the id must outlive it).
  // In line: records of one level mostly follow each other, and most calls end at the comparison.
  [[gnu::always_inline]] const LevelEntry* level_entry(std::string_view level, LastLevel& last) const noexcept {
    if (!last.known || !core::same_short_text(level, last.id)) [[unlikely]] {
      last = LastLevel{level, level_entry(level), true};
    }
    return last.entry;
  }
  // The same for a level whose entry was found already (or null).
  CaseResult<void> assign_level_identity(ComponentId& target, std::string_view level, const LevelEntry* entry) const {
    if (entry != nullptr && entry->component) {
      target = *entry->component;
      return {};
    }
    return assign_level_identity(target, level);
  }
  // The ordinal of a node of a level among the topology's nodes, or `NodeIndex::k_absent`: read from
  // the run of the level's entry (none for a level without an entry, which has no nodes). The level's
  // nodes stand together in the topology's keys, in the order of their numbers, which mostly run on
  // from the first without gaps: a node is looked for at its offset from the first in line, searched
  // for in the run otherwise.
  [[gnu::always_inline]] std::size_t node_ordinal(std::string_view, std::int32_t node,
                                                  const LevelEntry* entry) const noexcept {
    // Every level of the document has its entry, and the topology holds nodes of those levels only:
    // a level without one has none.
    if (entry == nullptr || entry->node_count == 0) [[unlikely]] return NodeIndex::k_absent;
    const std::size_t first = entry->first_node;
    const std::int64_t offset = std::int64_t{node} - topology.bus_of_node[first].first.second;
    if (offset >= 0 && offset < static_cast<std::int64_t>(entry->node_count) &&
        topology.bus_of_node[first + static_cast<std::size_t>(offset)].first.second == node) [[likely]] {
      return first + static_cast<std::size_t>(offset);
    }
    return searched_node_ordinal(node, *entry);
  }
  // The same searched for in the level's run.
  std::size_t searched_node_ordinal(std::int32_t node, const LevelEntry& entry) const noexcept;
  // The identity of a node of a level, copied from the one made for it when the level has the node
  // (at `ordinal`, found already, or looked for here).
  template <class Target>
  CaseResult<void> assign_node_identity_at(Target& target, std::string_view level, std::int32_t node,
                                           std::size_t ordinal) const {
    if (const ComponentId* made = made_node_identity_at(ordinal)) {
      target = *made;
      return {};
    }
    return assign_id(target, "connectivity_node", core::str_cat(level, "/", std::to_string(node)));
  }
  template <class Target>
  CaseResult<void> assign_node_identity(Target& target, std::string_view level, std::int32_t node,
                                        const LevelEntry* entry = nullptr) const {
    return assign_node_identity_at(target, level, node,
                                   node_index ? node_ordinal(level, node, entry) : NodeIndex::k_absent);
  }

  // --- AC/DC converters of the detailed DC model ---
  static CaseResult<DcTerminal> read_converter_dc_terminal(const Map& map, int side);
  static CaseResult<ConverterControlMode> read_converter_control_mode(const XiidmConverter& converter);
  static CaseResult<void> check_ac_dc_converter(const XiidmConverter& converter);
  // The members both converter records share, in reading order.
  struct ConverterCommon {
    ComponentId component = unset_id();
    DcTerminal dc_terminal1, dc_terminal2;
    double idle_loss = 0, switching_loss = 0, resistive_loss = 0;
    ConverterControlMode control_mode = ConverterControlMode::active_power_at_pcc;
    std::optional<double> target_p, target_vdc;
    TerminalReference pcc{unset_id(), 1};
    std::optional<DroopCurve> droop_curve;
  };
  CaseResult<ConverterCommon> read_converter_common(const XiidmConverter& converter, bool vsc);
  template <class Record>
  static void fill_converter(Record& record, ConverterCommon common);
  CaseResult<VoltageSourceConverter> read_voltage_source_converter(const XiidmConverter& converter);
  CaseResult<LineCommutatedConverter> read_line_commutated_converter(const XiidmConverter& converter);

  // --- checks before the build ---
  CaseResult<void> check_dc_references();
  CaseResult<void> report_unrepresented_fields();
  void report_calculation_notices();
  // Whether any step resolves a terminal reference (a regulating, slack or PCC terminal), the only
  // reader of the document's identifier index once the walk is done.
  bool reads_terminal_references() const;
  // Nothing reads the document or the lookups once the detail is built: their memory goes back
  // before the network is assembled and checked.
  void release_document();
  CaseResult<BalancedNetwork> run();

  // --- injections read from texts found in one pass over their attributes ---
  // The names a load or generator reads: those of its side (as `resolve_connection` gathers them for
  // side 1), then a load's numbers, then a generator's.
  static constexpr std::size_t k_injection_load_offset = 10;
  static constexpr std::size_t k_injection_generator_offset = 12;
  static constexpr AttributeNames<20> k_injection_attribute_names{std::array<std::string_view, 20>{
      "bus1", "connectableBus1", "node1", "p1", "q1", "bus", "connectableBus", "node", "p", "q", "p0", "q0",
      "energySource", "targetP", "targetQ", "minP", "maxP", "voltageRegulatorOn", "targetV", "ratedS"}};
  using InjectionTexts = std::array<std::optional<std::string_view>, 20>;
  // The texts of the load or generator whose side was resolved last into the network's terminals.
  InjectionTexts injection_texts{};
  // The side of a load or generator from its texts found already.
  CaseResult<void> resolve_injection_side(const XiidmEquipment& equipment, const InjectionTexts& texts, Resolved& out,
                                          const ComponentId* equipment_id);
  CaseResult<void> build_load_from(const XiidmEquipment& equipment, const Resolved& terminal, const InjectionTexts& texts);
  CaseResult<void> build_generator_from(const XiidmEquipment& equipment, const Resolved& terminal,
                                        const InjectionTexts& texts);
  // A steady-state number from its text found already; an absent or refused text is read again by
  // `steady_state`, which gives its default or refusal.
  CaseResult<double> steady_state_from(const XiidmEquipment& equipment, std::string_view name,
                                       std::optional<std::string_view> text);
  // The curve a record's capability curve is evaluated as: its points' numbers, in a list that keeps
  // its room from one record to the next (the evaluation reads nothing else).
  ReactiveLimits evaluated_curve{ReactiveCapabilityCurve{}};
  // As `reactive_range` with the label "{kind} '{id}'", spelled only for a refusal.
  CaseResult<std::optional<ReactiveRange>> reactive_range_of(const XiidmEquipment& equipment, std::string_view kind,
                                                             double p);
};

inline void Builder::level_bus_numbers(const LevelEntry& level, std::vector<std::uint64_t>& numbers) const {
  if (level.bus_count + level.node_count == 0) return;
  numbers.reserve(level.bus_count + level.node_count);
  for (std::size_t at = level.first_bus; at < level.first_bus + level.bus_count; ++at) {
    numbers.push_back(configured_bus_index->at(at).second);
  }
  for (std::size_t at = level.first_node; at < level.first_node + level.node_count; ++at) {
    numbers.push_back(topology.bus_of_node[at].second);
  }
  if (!std::is_sorted(numbers.begin(), numbers.end())) std::sort(numbers.begin(), numbers.end());
  if (const auto end = std::unique(numbers.begin(), numbers.end()); end != numbers.end()) {
    numbers.erase(end, numbers.end());
    numbers.shrink_to_fit();
  }
}

}  // namespace kelvane::tx::xiidm_assembly
