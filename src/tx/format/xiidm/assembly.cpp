// Network assembly of the IIDM reader.
#include "tx/format/xiidm/assembly.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <set>
#include <span>

#include "core/json/float_text.h"
#include "core/json/reader.h"
#include "core/validation/text.h"
#include "tx/format/xiidm/findings.h"
#include "tx/format/xiidm/id_lists.h"
#include "tx/format/xiidm/topology.h"
#include "tx/network/reference_check.h"
#include "tx/network/uids.h"

namespace kelvane::tx {
namespace {

using Map = AttributeMap;
constexpr double k_epsilon = 2.220446049250313e-16;
constexpr std::int32_t k_unstated_duration = std::numeric_limits<std::int32_t>::max();

std::string quoted(std::string_view text) { return core::str_cat("`", text, "`"); }

CaseResult<ComponentId> component_id(std::string_view type, std::string_view id) {
  core::Result<ComponentId> made = core::new_component_id(std::string(type), std::string(id));
  if (!made.ok()) return xiidm_error(core::display_error(made.error()));
  return std::move(made).value();
}

using LevelIndex = FastTextMap<const XiidmVoltageLevel*>;

// An identity that every record builder below overwrites before the record leaves it (the
// records hold identities, which have no empty value).
const ComponentId& unset_id() {
  static const ComponentId id = core::new_component_id("unset", "unset").value();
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

std::span<const SteadyStateAttribute> steady_state_attributes(XiidmEquipmentKind kind) {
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

std::string joined_samples(const std::vector<std::string>& samples) {
  std::string out;
  for (const std::string& id : samples) out += core::str_cat(out.empty() ? "" : ", ", quoted(id));
  return out;
}

// The first eight bytes of a text as a big-endian number (zero-padded): comparing two of them orders
// the texts as their first eight bytes do.
std::uint64_t leading_bytes(std::string_view text) noexcept {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    out = (out << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  }
  return out;
}

// Orders metadata records by identity in place: component type, then local id, byte-wise. The keys
// are gathered first so that the sort compares numbers (the type's rank among the few types, the
// local id's leading bytes) and reaches the texts only on a tie; the records then move along the
// cycles of the order, with no second list.
void sort_by_identity(std::vector<ComponentMetadata>& records) {
  std::vector<std::string_view> types;
  for (const ComponentMetadata& record : records) {
    const std::string_view type = record.component.component_type();
    if ((types.empty() || types.back() != type) && std::find(types.begin(), types.end(), type) == types.end()) {
      types.push_back(type);
    }
  }
  std::sort(types.begin(), types.end());
  struct Key {
    std::uint32_t rank;
    std::uint32_t index;
    std::uint64_t lead;
    std::string_view local;
  };
  std::vector<Key> keys;
  keys.reserve(records.size());
  std::string_view last_type;
  std::uint32_t last_rank = 0;
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    const std::string_view type = records[i].component.component_type();
    if (i == 0 || type != last_type) {
      last_type = type;
      last_rank = static_cast<std::uint32_t>(std::lower_bound(types.begin(), types.end(), type) - types.begin());
    }
    const std::string_view local = records[i].component.local_id();
    keys.push_back(Key{last_rank, i, leading_bytes(local), local});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.lead != b.lead) return a.lead < b.lead;
    return a.local < b.local;
  });
  // Place i takes the record at source[i]; a place is marked done by pointing at itself.
  std::vector<std::uint32_t> source(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) source[i] = keys[i].index;
  keys = {};
  for (std::uint32_t start = 0; start < source.size(); ++start) {
    if (source[start] == start) continue;
    ComponentMetadata held = std::move(records[start]);
    std::uint32_t at = start;
    while (source[at] != start) {
      const std::uint32_t from = source[at];
      records[at] = std::move(records[from]);
      source[at] = at;
      at = from;
    }
    records[at] = std::move(held);
    source[at] = at;
  }
}

// The (voltage level, bus or node) keys of a topology map, found with one hash probe instead of a
// walk down the ordered map. The slots point at the map's entries, which never move; the index goes
// with the map.
template <class Map>
class LevelKeyIndex {
 public:
  using Entry = typename Map::value_type;

  explicit LevelKeyIndex(const Map& map) {
    std::size_t capacity = 16;
    while (capacity < map.size() * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    for (const Entry& entry : map) {
      const std::uint64_t hash = key_hash(entry.first.first, entry.first.second);
      std::size_t index = hash & (slots_.size() - 1);
      while (slots_[index].entry != nullptr) index = (index + 1) & (slots_.size() - 1);
      slots_[index] = Slot{hash, &entry};
    }
  }

  template <class Second>
  const Entry* find(std::string_view level, const Second& second) const noexcept {
    const std::uint64_t hash = key_hash(level, second);
    for (std::size_t index = hash & (slots_.size() - 1); slots_[index].entry != nullptr;
         index = (index + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[index];
      if (slot.hash == hash && slot.entry->first.second == second && slot.entry->first.first == level) return slot.entry;
    }
    return nullptr;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    const Entry* entry = nullptr;
  };
  static std::uint64_t key_hash(std::string_view level, std::string_view bus) noexcept {
    return mix_bits(fast_text_hash(level) + mix_bits(fast_text_hash(bus)));
  }
  static std::uint64_t key_hash(std::string_view level, std::int32_t node) noexcept {
    return mix_bits(fast_text_hash(level) + static_cast<std::uint32_t>(node));
  }
  std::vector<Slot> slots_;
};
using ConfiguredBusIndex = LevelKeyIndex<decltype(XiidmTopology::bus_of_configured_bus)>;
using NodeIndex = LevelKeyIndex<decltype(XiidmTopology::bus_of_node)>;

struct Resolved {
  std::uint64_t bus = 0;
  bool connected = true;
  Terminal terminal{std::nullopt, unset_id(), 1, unset_id()};
};

struct Builder {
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
  std::optional<NodeIndex> node_index{};

  double nominal(std::string_view level) const { return levels.find(level)->second->nominal_v; }

  CaseResult<std::uint64_t> find_point(std::string_view level, std::optional<std::string_view> bus,
                                       std::optional<std::int32_t> node) {
    if (bus) {
      const auto* found = configured_bus_index->find(level, *bus);
      if (found == nullptr) {
        return xiidm_error(core::str_cat("voltage level ", quoted(level), " references missing bus ", quoted(*bus)));
      }
      return found->second;
    }
    const auto* found = node_index->find(level, *node);
    if (found == nullptr) {
      return xiidm_error(core::str_cat("voltage level ", quoted(level), " references missing node ",
                                       quoted(std::to_string(*node))));
    }
    return found->second;
  }

  // The calculated bus and identities of one side of an equipment record.
  CaseResult<Resolved> resolve_side(const XiidmEquipment& equipment, int side) {
    KEL_ASSIGN_OR_RETURN(const std::string level, equipment_side_voltage_level(equipment, side));
    if (!levels.contains(level)) {
      return xiidm_error(core::str_cat("equipment ", quoted(equipment.id), " terminal ", std::to_string(side),
                                       " references missing voltage level ", quoted(level)));
    }
    return resolve_connection(xiidm_component_type(equipment.kind), equipment.id, level, equipment.attributes, side);
  }

  // Whether a side states a connection ("bus", "connectableBus" or "node" with the side digit, the bare
  // names for side 1).
  static CaseResult<bool> side_stated(const Map& map, int side) {
    const std::string digit = std::to_string(side);
    for (std::string_view name : {"bus", "connectableBus", "node"}) {
      const std::string suffixed = core::str_cat(name, digit);
      const std::string_view key = map.contains(suffixed) || side != 1 ? std::string_view(suffixed) : name;
      if (!map.contains(key)) continue;
      if (name == "node") XIIDM_TRY(optional_int_attribute(map, key));
      return true;
    }
    return false;
  }

  CaseResult<Resolved> resolve_connection(std::string_view type, std::string_view id, const std::string& level,
                                          const Map& map, int side) {
    const std::string digit = std::to_string(side);
    const auto sided = [&](std::string_view name) -> std::optional<std::string_view> {
      if (const std::optional<std::string_view> value = map.find(core::str_cat(name, digit))) return value;
      return side == 1 ? map.find(name) : std::nullopt;
    };
    const std::optional<std::string_view> bus = sided("bus");
    const std::optional<std::string_view> connectable = sided("connectableBus");
    const bool node_suffixed = map.contains(core::str_cat("node", digit));
    KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> node,
                         optional_int_attribute(map, side == 1 && !node_suffixed ? "node" : core::str_cat("node", digit)));
    Resolved out;
    KEL_ASSIGN_OR_RETURN(out.terminal.equipment, component_id(type, id));
    out.terminal.terminal = static_cast<std::uint8_t>(side);
    KEL_ASSIGN_OR_RETURN(out.terminal.voltage_level, component_id("voltage_level", level));
    if (bus) {
      KEL_ASSIGN_OR_RETURN(out.bus, find_point(level, bus, std::nullopt));
      KEL_ASSIGN_OR_RETURN(out.terminal.bus, component_id("bus", *bus));
      if (connectable) {
        KEL_ASSIGN_OR_RETURN(out.terminal.connectable_bus, component_id("bus", *connectable));
      }
    } else if (node) {
      KEL_ASSIGN_OR_RETURN(out.bus, find_point(level, std::nullopt, node));
      KEL_ASSIGN_OR_RETURN(out.terminal.node, component_id("connectivity_node", core::str_cat(level, "/", std::to_string(*node))));
    } else if (connectable) {
      KEL_ASSIGN_OR_RETURN(out.bus, find_point(level, connectable, std::nullopt));
      KEL_ASSIGN_OR_RETURN(out.terminal.connectable_bus, component_id("bus", *connectable));
      out.connected = false;
    } else {
      return xiidm_error(core::str_cat("terminal ", digit, " has no bus, connectableBus, or node"));
    }
    out.terminal.connected = out.connected;
    KEL_ASSIGN_OR_RETURN(out.terminal.active_power_mw, suffixed_number_attribute(map, "p", side));
    KEL_ASSIGN_OR_RETURN(out.terminal.reactive_power_mvar, suffixed_number_attribute(map, "q", side));
    return out;
  }

  // The AC terminals of a converter of the detailed DC model: side 1, and side 2 when stated.
  CaseResult<std::vector<Resolved>> resolve_converter_ac_terminals(const XiidmConverter& converter, bool vsc) {
    if (!levels.contains(converter.voltage_level)) {
      return xiidm_error(core::str_cat("AC/DC converter ", quoted(converter.id), " references missing voltage level ",
                                       quoted(converter.voltage_level)));
    }
    std::vector<Resolved> out;
    for (int side = 1; side <= 2; ++side) {
      KEL_ASSIGN_OR_RETURN(const bool stated, side_stated(converter.attributes, side));
      if (!stated) {
        if (side == 1) return xiidm_error(core::str_cat("AC/DC converter ", quoted(converter.id), " has no AC terminal 1"));
        break;
      }
      KEL_ASSIGN_OR_RETURN(Resolved resolved,
                           resolve_connection(converter_type(vsc), converter.id, converter.voltage_level,
                                              converter.attributes, side));
      out.push_back(std::move(resolved));
    }
    return out;
  }

  static std::string_view converter_type(bool vsc) {
    return vsc ? "voltage_source_converter" : "line_commutated_converter";
  }

  CaseResult<std::vector<Resolved>> resolve_terminals(const XiidmEquipment& equipment) {
    std::vector<Resolved> out;
    out.reserve(static_cast<std::size_t>(xiidm_side_count(equipment.kind)));
    for (int side = 1; side <= xiidm_side_count(equipment.kind); ++side) {
      KEL_ASSIGN_OR_RETURN(Resolved resolved, resolve_side(equipment, side));
      out.push_back(std::move(resolved));
    }
    return out;
  }

  CaseResult<TerminalReference> resolve_reference(const XiidmTerminalRef& reference) {
    if (const XiidmEquipment* found = doc.find_equipment(reference.id)) {
      const XiidmEquipment& equipment = *found;
      const int count = xiidm_side_count(equipment.kind);
      if (reference.terminal < 1 || reference.terminal > count) {
        return xiidm_error(core::str_cat("terminal reference ", quoted(reference.id), " names terminal ",
                                         std::to_string(reference.terminal), " but the equipment has ",
                                         std::to_string(count), " terminal(s)"));
      }
      KEL_ASSIGN_OR_RETURN(ComponentId id, component_id(xiidm_component_type(equipment.kind), reference.id));
      return TerminalReference{std::move(id), reference.terminal};
    }
    for (const bool vsc : {true, false}) {
      for (const XiidmConverter& converter : vsc ? doc.vsc_converters : doc.lcc_converters) {
        if (converter.id != reference.id) continue;
        KEL_ASSIGN_OR_RETURN(const bool two, side_stated(converter.attributes, 2));
        const int count = two ? 2 : 1;
        if (reference.terminal < 1 || reference.terminal > count) {
          return xiidm_error(core::str_cat("terminal reference ", quoted(reference.id), " names terminal ",
                                           std::to_string(reference.terminal), " but the converter has ",
                                           std::to_string(count), " terminal(s)"));
        }
        KEL_ASSIGN_OR_RETURN(ComponentId id, component_id(converter_type(vsc), reference.id));
        return TerminalReference{std::move(id), reference.terminal};
      }
    }
    if (reference.terminal == 1) {
      for (const XiidmBusbarSection& section : doc.busbar_sections) {
        if (section.id != reference.id) continue;
        KEL_ASSIGN_OR_RETURN(ComponentId id, component_id("busbar_section", reference.id));
        return TerminalReference{std::move(id), 1};
      }
    }
    return xiidm_error(core::str_cat("terminal reference names unsupported or missing equipment ", quoted(reference.id)));
  }

  // The calculated bus a terminal reference lands on, if any.
  CaseResult<std::optional<std::uint64_t>> reference_bus(const XiidmTerminalRef& reference) {
    KEL_ASSIGN_OR_RETURN(const TerminalReference resolved, resolve_reference(reference));
    if (resolved.equipment.component_type() == "busbar_section") {
      for (const XiidmBusbarSection& section : doc.busbar_sections) {
        if (section.id != reference.id) continue;
        const auto found = topology.bus_of_node.find(std::pair<std::string_view, std::int32_t>{section.voltage_level, section.node});
        if (found == topology.bus_of_node.end()) return std::optional<std::uint64_t>{};
        return std::optional<std::uint64_t>{found->second};
      }
      return std::optional<std::uint64_t>{};
    }
    const std::string_view type = resolved.equipment.component_type();
    if (type == converter_type(true) || type == converter_type(false)) {
      const bool vsc = type == converter_type(true);
      for (const XiidmConverter& converter : vsc ? doc.vsc_converters : doc.lcc_converters) {
        if (converter.id != reference.id) continue;
        KEL_ASSIGN_OR_RETURN(const std::vector<Resolved> sides, resolve_converter_ac_terminals(converter, vsc));
        if (resolved.terminal > sides.size()) return std::optional<std::uint64_t>{};
        return std::optional<std::uint64_t>{sides[resolved.terminal - 1].bus};
      }
      return std::optional<std::uint64_t>{};
    }
    const XiidmEquipment& equipment = *doc.find_equipment(reference.id);
    KEL_ASSIGN_OR_RETURN(const std::vector<Resolved> resolved_terminals, resolve_terminals(equipment));
    if (resolved.terminal > resolved_terminals.size()) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{resolved_terminals[resolved.terminal - 1].bus};
  }

  // A required steady-state number; an equipment-mode document may leave it out, and it reads as 0.
  CaseResult<double> steady_state(const XiidmEquipment& equipment, std::string_view name) {
    KEL_ASSIGN_OR_RETURN(const std::optional<double> value, optional_number_attribute(equipment.attributes, name));
    if (value) return *value;
    const std::string_view type = xiidm_component_type(equipment.kind);
    if (!doc.equipment_mode()) {
      return xiidm_error(core::str_cat(type, " ", quoted(equipment.id), " is missing required numeric attribute ", quoted(name)));
    }
    note_equipment_default(type, equipment.id, name);
    return 0.0;
  }

  void note_equipment_default(std::string_view type, std::string_view id, std::string_view name) {
    const auto found = tally.find({type, name});
    if (found != tally.end() && found->second.count > k_omission_notice_limit) return;
    record_finding(findings, k_read_xiidm_value_defaulted,
                   core::str_cat("XIIDM equipment-mode ", quoted(type), " ", quoted(id), " has no ", quoted(name),
                                 "; the balanced calculation view uses 0"));
  }

  void tally_equipment_mode_omissions() {
    if (!doc.equipment_mode()) return;
    for (const XiidmEquipment& equipment : doc.equipment) {
      for (const SteadyStateAttribute& attribute : steady_state_attributes(equipment.kind)) {
        if (equipment.attributes.contains(attribute.name)) continue;
        OmissionCount& entry = tally[{xiidm_component_type(equipment.kind), attribute.name}];
        ++entry.count;
        if (entry.samples.size() < k_omission_samples) entry.samples.push_back(equipment.id);
      }
    }
  }

  void report_equipment_mode_defaults() {
    for (const auto& [key, entry] : tally) {
      if (entry.count <= k_omission_notice_limit) continue;
      record_finding(findings, k_read_xiidm_value_defaulted,
                     core::str_cat(std::to_string(entry.count), " XIIDM equipment-mode ", key.first, " records have no ",
                                   quoted(key.second), "; the balanced calculation view uses 0 (sample IDs: ",
                                   joined_samples(entry.samples), ")"));
    }
  }

  CaseResult<std::optional<std::uint32_t>> read_section_count(const XiidmEquipment& shunt) {
    if (shunt.attributes.contains("sectionCount")) {
      KEL_ASSIGN_OR_RETURN(const std::uint32_t count, required_count_attribute(shunt.attributes, "sectionCount"));
      return std::optional<std::uint32_t>{count};
    }
    if (!doc.equipment_mode()) {
      return xiidm_error(core::str_cat("shunt ", quoted(shunt.id), " is missing required numeric attribute `sectionCount`"));
    }
    const auto found = tally.find({"shunt", "sectionCount"});
    if (found == tally.end() || found->second.count <= k_omission_notice_limit) {
      record_finding(findings, k_read_xiidm_value_defaulted,
                     core::str_cat("XIIDM equipment-mode shunt ", quoted(shunt.id),
                                   " has no `sectionCount`; the balanced calculation view uses 0"));
    }
    return std::optional<std::uint32_t>{};
  }

  // Marks of the values each element left out, in document order, in every document.
  CaseResult<std::vector<OmittedField>> collect_omitted_fields() const {
    std::vector<OmittedField> out;
    for (const XiidmEquipment& equipment : doc.equipment) {
      KEL_ASSIGN_OR_RETURN(const ComponentId identity, component_id(xiidm_component_type(equipment.kind), equipment.id));
      for (const SteadyStateAttribute& attribute : steady_state_attributes(equipment.kind)) {
        if (attribute.mark && !equipment.attributes.contains(attribute.name)) out.push_back({identity, *attribute.mark});
      }
      if (equipment.kind == XiidmEquipmentKind::generator && !equipment.attributes.contains("ratedS")) {
        out.push_back({identity, OmittedFieldKind::rated_apparent_power});
      }
      if (equipment.kind == XiidmEquipmentKind::shunt && equipment.children().g_omitted) {
        out.push_back({identity, OmittedFieldKind::shunt_conductance_per_section});
      }
    }
    return out;
  }

  CaseResult<std::optional<ReactiveRange>> reactive_range(const XiidmEquipment& equipment, std::string_view label,
                                                          double p) {
    if (!equipment.children().reactive_limits) return std::optional<ReactiveRange>{};
    const auto evaluated = evaluate_reactive_limits(label, stored_reactive_limits(*equipment.children().reactive_limits), p);
    if (const auto* message = std::get_if<std::string>(&evaluated)) return xiidm_error(*message);
    return std::optional<ReactiveRange>{std::get<ReactiveRange>(evaluated)};
  }

  static ReactiveLimits stored_reactive_limits(const XiidmReactiveLimits& limits) {
    if (!limits.curve) return MinMaxReactiveLimits{limits.min_q, limits.max_q, limits.properties};
    ReactiveCapabilityCurve curve;
    curve.properties = limits.properties;
    for (const XiidmCurvePoint& point : limits.points) {
      curve.points.push_back({point.p, point.min_q, point.max_q, point.properties});
    }
    return curve;
  }

  static std::optional<ActivePowerControl> active_power_control(const XiidmEquipment& equipment) {
    if (!equipment.children().active_power_control) return std::nullopt;
    const XiidmActivePowerControl& apc = *equipment.children().active_power_control;
    return ActivePowerControl{apc.participate, apc.droop, apc.participation_factor, apc.min_target_p, apc.max_target_p};
  }

  CaseResult<void> build_load(const XiidmEquipment& equipment, const Resolved& terminal) {
    Load load;
    KEL_ASSIGN_OR_RETURN(const double p0, steady_state(equipment, "p0"));
    KEL_ASSIGN_OR_RETURN(const double q0, steady_state(equipment, "q0"));
    load.p = p0;
    load.q = q0;
    if (equipment.children().load_model) {
      if (const auto* zip = std::get_if<XiidmZipModel>(&*equipment.children().load_model)) {
        const auto any_above = [](std::initializer_list<double> values) {
          return std::any_of(values.begin(), values.end(), [](double v) { return std::fabs(v) > k_epsilon; });
        };
        if (std::fabs(p0) <= k_epsilon && any_above({zip->c0p, zip->c1p, zip->c2p})) {
          record_finding(findings, k_read_xiidm_field_unmapped,
                         core::str_cat("XIIDM load ", quoted(equipment.id),
                                       " has zero p0 with nonzero active power ZIP coefficients; the balanced load "
                                       "stores zero active power components and fresh XIIDM output uses zero active "
                                       "coefficients"));
        }
        if (std::fabs(q0) <= k_epsilon && any_above({zip->c0q, zip->c1q, zip->c2q})) {
          record_finding(findings, k_read_xiidm_field_unmapped,
                         core::str_cat("XIIDM load ", quoted(equipment.id),
                                       " has zero q0 with nonzero reactive power ZIP coefficients; the balanced load "
                                       "stores zero reactive power components and fresh XIIDM output uses zero "
                                       "reactive coefficients"));
        }
      }
      load.voltage_model = xiidm_load_model(p0, q0, *equipment.children().load_model);
    }
    load.bus = terminal.bus;
    load.in_service = terminal.connected;
    load.uid = equipment.id;
    loads.push_back(std::move(load));
    return {};
  }

  CaseResult<void> build_generator(const XiidmEquipment& equipment, const Resolved& terminal) {
    Generator generator;
    const Map& map = equipment.attributes;
    KEL_ASSIGN_OR_RETURN(const std::string source, required_text_attribute(map, "energySource"));
    static constexpr std::pair<std::string_view, EnergySource> k_sources[] = {
        {"HYDRO", EnergySource::hydro}, {"NUCLEAR", EnergySource::nuclear}, {"WIND", EnergySource::wind},
        {"THERMAL", EnergySource::thermal}, {"SOLAR", EnergySource::solar}, {"OTHER", EnergySource::other}};
    const auto* source_entry = std::find_if(std::begin(k_sources), std::end(k_sources),
                                            [&](const auto& entry) { return entry.first == source; });
    if (source_entry == std::end(k_sources)) {
      return xiidm_error(core::str_cat("unknown XIIDM generator energySource ", quoted(source)));
    }
    generator.energy_source = source_entry->second;
    KEL_ASSIGN_OR_RETURN(generator.pg, steady_state(equipment, "targetP"));
    KEL_ASSIGN_OR_RETURN(generator.qg, number_attribute_or(map, "targetQ", 0));
    KEL_ASSIGN_OR_RETURN(generator.pmin, required_number_attribute(map, "minP"));
    KEL_ASSIGN_OR_RETURN(generator.pmax, required_number_attribute(map, "maxP"));
    KEL_ASSIGN_OR_RETURN(const std::optional<ReactiveRange> range,
                         reactive_range(equipment, core::str_cat("generator ", quoted(equipment.id)), generator.pg));
    if (range) {
      generator.qmin = range->minimum;
      generator.qmax = range->maximum;
    } else {
      generator.qmin = generator.qmax = generator.qg;
      record_finding(findings, k_read_xiidm_value_defaulted,
                     core::str_cat("generator ", quoted(equipment.id), " has no reactive limits; both default to targetQ"));
    }
    KEL_ASSIGN_OR_RETURN(generator.voltage_regulation_on, required_bool_attribute(map, "voltageRegulatorOn"));
    double base = nominal(terminal.terminal.voltage_level.local_id());
    if (equipment.children().regulating_terminal) {
      KEL_ASSIGN_OR_RETURN(generator.regulating_terminal, resolve_reference(*equipment.children().regulating_terminal));
      KEL_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> regulated, reference_bus(*equipment.children().regulating_terminal));
      if (regulated) {
        if (*regulated != terminal.bus) generator.regulated_bus = regulated;
        if (*regulated >= 1 && *regulated <= calculated_buses->size()) base = (*calculated_buses)[*regulated - 1].base_kv;
      }
    }
    KEL_ASSIGN_OR_RETURN(const std::optional<double> target_v, optional_number_attribute(map, "targetV"));
    generator.vg = target_v ? *target_v / base : 1.0;
    KEL_ASSIGN_OR_RETURN(generator.mbase, number_attribute_or(map, "ratedS", 100.0));
    generator.bus = terminal.bus;
    generator.in_service = terminal.connected;
    generator.active_power_control = active_power_control(equipment);
    generator.uid = equipment.id;
    generators.push_back(std::move(generator));
    return {};
  }

  CaseResult<void> build_battery(const XiidmEquipment& equipment, const Resolved& terminal) {
    Storage unit;
    const Map& map = equipment.attributes;
    KEL_ASSIGN_OR_RETURN(unit.ps, steady_state(equipment, "targetP"));
    KEL_ASSIGN_OR_RETURN(unit.qs, steady_state(equipment, "targetQ"));
    KEL_ASSIGN_OR_RETURN(const double min_p, required_number_attribute(map, "minP"));
    KEL_ASSIGN_OR_RETURN(const double max_p, required_number_attribute(map, "maxP"));
    unit.charge_rating = std::max(0.0, -min_p);
    unit.discharge_rating = max_p > 0.0 ? max_p : 0.0;
    KEL_ASSIGN_OR_RETURN(const std::optional<ReactiveRange> range,
                         reactive_range(equipment, core::str_cat("battery ", quoted(equipment.id)), unit.ps));
    if (range) {
      unit.qmin = range->minimum;
      unit.qmax = range->maximum;
    }
    unit.bus = terminal.bus;
    unit.in_service = terminal.connected;
    unit.active_power_control = active_power_control(equipment);
    unit.uid = equipment.id;
    storage.push_back(std::move(unit));
    return {};
  }

  CaseResult<void> build_shunt(const XiidmEquipment& equipment, const Resolved& terminal) {
    const Map& map = equipment.attributes;
    const double v = nominal(terminal.terminal.voltage_level.local_id());
    const double v2 = v * v;
    KEL_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> count, read_section_count(equipment));
    const std::uint32_t s = count.value_or(0);
    double g_total = 0, b_total = 0;
    std::vector<ShuntBlock> blocks;
    if (const auto* linear = std::get_if<XiidmLinearSections>(&equipment.children().section_model)) {
      if (linear->maximum_section_count < s) {
        return xiidm_error(core::str_cat("shunt ", quoted(equipment.id), " sectionCount exceeds maximumSectionCount"));
      }
      g_total = linear->g_per_section * s;
      b_total = linear->b_per_section * s;
      blocks.push_back(ShuntBlock{linear->maximum_section_count, linear->g_per_section * v2, linear->b_per_section * v2});
    } else {
      const auto* nonlinear = std::get_if<XiidmNonLinearSections>(&equipment.children().section_model);
      if (nonlinear == nullptr || nonlinear->sections.empty()) {
        return xiidm_error(core::str_cat("shunt ", quoted(equipment.id), " has no shunt model"));
      }
      if (nonlinear->sections.size() < s) {
        return xiidm_error(core::str_cat("shunt ", quoted(equipment.id), " sectionCount exceeds its nonlinear section count"));
      }
      for (std::size_t i = 0; i < nonlinear->sections.size(); ++i) {
        if (i < s) g_total += nonlinear->sections[i].g, b_total += nonlinear->sections[i].b;
        blocks.push_back(ShuntBlock{1, nonlinear->sections[i].g * v2, nonlinear->sections[i].b * v2});
      }
    }
    Shunt shunt;
    shunt.g = g_total * v2;
    shunt.b = b_total * v2;
    shunt.section_count = count;
    KEL_ASSIGN_OR_RETURN(const bool regulating, required_bool_attribute(map, "voltageRegulatorOn"));
    std::uint64_t steps = 0;
    for (const ShuntBlock& block : blocks) steps += block.steps;
    if (steps >= 2 || s == 0 || regulating) {
      SwitchedShuntControl control;
      KEL_ASSIGN_OR_RETURN(const std::optional<double> target_v, optional_number_attribute(map, "targetV"));
      const double center = target_v ? *target_v / v : 1.0;
      KEL_ASSIGN_OR_RETURN(const double deadband_kv, number_attribute_or(map, "targetDeadband", 0));
      const double deadband = deadband_kv / v;
      if (equipment.children().regulating_terminal) {
        KEL_ASSIGN_OR_RETURN(control.control_bus, reference_bus(*equipment.children().regulating_terminal));
        KEL_ASSIGN_OR_RETURN(control.regulating_terminal, resolve_reference(*equipment.children().regulating_terminal));
      }
      control.vhigh = center + deadband / 2;
      control.vlow = center - deadband / 2;
      control.rmpct = 100.0;
      control.blocks = std::move(blocks);
      control.mode = regulating ? SwitchedShuntMode::discrete : SwitchedShuntMode::locked;
      shunt.control = std::move(control);
    }
    shunt.bus = terminal.bus;
    shunt.in_service = terminal.connected;
    shunt.uid = equipment.id;
    shunts.push_back(std::move(shunt));
    return {};
  }

  CaseResult<void> build_svc(const XiidmEquipment& equipment, const Resolved& terminal) {
    const Map& map = equipment.attributes;
    StaticVarCompensator svc;
    const std::optional<std::string> mode = optional_text_attribute(map, "regulationMode");
    bool off = false;
    if (!mode) {
      record_finding(findings, k_read_xiidm_value_defaulted,
                     core::str_cat("static VAR compensator ", quoted(equipment.id),
                                   " has no regulationMode; it defaults to VOLTAGE with regulation disabled"));
      svc.regulation_mode = SvcRegulationMode::voltage;
    } else if (*mode == "VOLTAGE") {
      svc.regulation_mode = SvcRegulationMode::voltage;
    } else if (*mode == "REACTIVE_POWER") {
      svc.regulation_mode = SvcRegulationMode::reactive_power;
    } else if (*mode == "OFF" && doc.minor() < 14) {
      svc.regulation_mode = SvcRegulationMode::voltage;
      off = true;
    } else {
      return xiidm_error(core::str_cat("static VAR compensator ", quoted(equipment.id), " has unknown regulationMode ",
                                       quoted(*mode)));
    }
    KEL_ASSIGN_OR_RETURN(svc.b_min_siemens, required_number_attribute(map, "bMin"));
    KEL_ASSIGN_OR_RETURN(svc.b_max_siemens, required_number_attribute(map, "bMax"));
    KEL_ASSIGN_OR_RETURN(svc.voltage_setpoint_kv, number_attribute_or(map, "voltageSetpoint", 0));
    KEL_ASSIGN_OR_RETURN(svc.reactive_power_setpoint_mvar, number_attribute_or(map, "reactivePowerSetpoint", 0));
    if (doc.minor() < 14) {
      svc.regulating = mode.has_value() && !off;
    } else {
      KEL_ASSIGN_OR_RETURN(const std::optional<bool> regulating, optional_bool_attribute(map, "regulating"));
      svc.regulating = regulating.value_or(false);
    }
    if (equipment.children().regulating_terminal) {
      KEL_ASSIGN_OR_RETURN(svc.regulating_terminal, resolve_reference(*equipment.children().regulating_terminal));
    }
    KEL_ASSIGN_OR_RETURN(svc.p, number_attribute_or(map, "p", 0));
    KEL_ASSIGN_OR_RETURN(svc.q, number_attribute_or(map, "q", 0));
    svc.bus = terminal.bus;
    svc.in_service = terminal.connected;
    svc.uid = equipment.id;
    svcs.push_back(std::move(svc));
    return {};
  }

  static CaseResult<std::optional<BranchSolution>> terminal_flows(const Map& map) {
    std::array<std::optional<double>, 4> flows;
    std::size_t i = 0;
    for (std::string_view name : {"p1", "q1", "p2", "q2"}) {
      KEL_ASSIGN_OR_RETURN(flows[i++], optional_number_attribute(map, name));
    }
    if (!flows[0] || !flows[1] || !flows[2] || !flows[3]) return std::optional<BranchSolution>{};
    return std::optional<BranchSolution>{BranchSolution{*flows[0], *flows[1], *flows[2], *flows[3]}};
  }

  static CaseResult<Branch> line_branch(const Map& map, std::uint64_t from, std::uint64_t to, double v1, double v2) {
    Branch branch;
    branch.from = from;
    branch.to = to;
    KEL_ASSIGN_OR_RETURN(const double r, required_number_attribute(map, "r"));
    KEL_ASSIGN_OR_RETURN(const double x, required_number_attribute(map, "x"));
    const double scale = 100.0 / (v1 * v2);
    branch.r = r * scale;
    branch.x = x * scale;
    const double m = r * r + x * x;
    const double gs = m == 0 ? 0 : r / m;
    const double bs = m == 0 ? 0 : -x / m;
    KEL_ASSIGN_OR_RETURN(const double g1, number_attribute_or(map, "g1", 0));
    KEL_ASSIGN_OR_RETURN(const double b1, number_attribute_or(map, "b1", 0));
    KEL_ASSIGN_OR_RETURN(const double g2, number_attribute_or(map, "g2", 0));
    KEL_ASSIGN_OR_RETURN(const double b2, number_attribute_or(map, "b2", 0));
    BranchCharging charging;
    charging.g_fr = ((v1 - v2) * v1 * gs + g1 * v1 * v1) / 100;
    charging.b_fr = ((v1 - v2) * v1 * bs + b1 * v1 * v1) / 100;
    charging.g_to = ((v2 - v1) * v2 * gs + g2 * v2 * v2) / 100;
    charging.b_to = ((v2 - v1) * v2 * bs + b2 * v2 * v2) / 100;
    branch.b = charging.b_fr + charging.b_to;
    branch.charging = charging;
    KEL_ASSIGN_OR_RETURN(const std::optional<BranchSolution> solution, terminal_flows(map));
    if (solution) branch.solution = *solution;
    return branch;
  }

  // The step a tap changer is on, or none (with the caller's finding).
  static const XiidmTapStep* chosen_step(const XiidmTapChanger& changer, bool phase) {
    if (changer.tap_position) {
      const std::int64_t index = std::int64_t{*changer.tap_position} - changer.low_tap_position;
      if (index < 0 || index > std::numeric_limits<std::int32_t>::max() ||
          static_cast<std::uint64_t>(index) >= changer.steps.size()) {
        return nullptr;
      }
      return &changer.steps[static_cast<std::size_t>(index)];
    }
    for (const XiidmTapStep& step : changer.steps) {
      if (step.rho == 1.0 && (!phase || step.alpha == 0.0)) return &step;
    }
    return changer.steps.empty() ? nullptr : &changer.steps.front();
  }

  CaseResult<Branch> transformer_branch(const XiidmEquipment& equipment, std::uint64_t from, std::uint64_t to, double v1,
                                        double v2) {
    const Map& map = equipment.attributes;
    KEL_ASSIGN_OR_RETURN(const double rated1, required_number_attribute(map, "ratedU1"));
    KEL_ASSIGN_OR_RETURN(const double rated2, required_number_attribute(map, "ratedU2"));
    if (std::fabs(rated2 - v2) > k_epsilon) {
      record_finding(findings, k_read_xiidm_field_unmapped,
                     core::str_cat("XIIDM two winding transformer ", quoted(equipment.id), " has ratedU1=",
                                   message_number(rated1), " kV and ratedU2=", message_number(rated2),
                                   " kV while terminal 2 has nominal voltage ", message_number(v2),
                                   " kV; fresh XIIDM output preserves the ratio but normalizes ratedU2 to the terminal "
                                   "voltage level"));
    }
    KEL_ASSIGN_OR_RETURN(double r, required_number_attribute(map, "r"));
    KEL_ASSIGN_OR_RETURN(double x, required_number_attribute(map, "x"));
    KEL_ASSIGN_OR_RETURN(double g, number_attribute_or(map, "g", 0));
    KEL_ASSIGN_OR_RETURN(double b, number_attribute_or(map, "b", 0));
    double rho = (rated2 / v2) / (rated1 / v1);
    double alpha = 0;
    for (bool phase : {false, true}) {
      const XiidmTapChanger* changer = equipment.tap_changer(phase ? 1 : 0);
      if (changer == nullptr) continue;
      const XiidmTapStep* step = chosen_step(*changer, phase);
      if (step == nullptr) {
        record_finding(findings, k_read_xiidm_field_unmapped,
                       core::str_cat("transformer ", quoted(equipment.id), " ", phase ? "phase" : "ratio",
                                     " tap position is outside its step table"));
        continue;
      }
      rho *= step->rho;
      r *= 1 + step->r / 100;
      x *= 1 + step->x / 100;
      g *= 1 + step->g / 100;
      b *= 1 + step->b / 100;
      if (phase) alpha = step->alpha;
    }
    if (rho == 0) return xiidm_error(core::str_cat("transformer ", quoted(equipment.id), " has zero effective voltage ratio"));
    const double zb = v2 * v2 / 100;
    Branch branch;
    branch.from = from;
    branch.to = to;
    branch.r = r / zb;
    branch.x = x / zb;
    branch.b = b * zb;
    branch.charging = BranchCharging{g * zb, b * zb, 0, 0};
    branch.tap = 1 / rho;
    branch.shift = -alpha;
    KEL_ASSIGN_OR_RETURN(const std::optional<BranchSolution> solution, terminal_flows(map));
    if (solution) branch.solution = *solution;
    return branch;
  }

  // --- ratings from operational limits ---

  struct Summary {
    double minimum_permanent = 0;
    std::map<std::int32_t, double> temporary;  // duration to value
  };

  CaseResult<std::vector<std::string>> selected_ids(const XiidmEquipment& equipment, int side) const {
    const bool plain = equipment.kind == XiidmEquipmentKind::dangling_line && side == 1;
    const std::string digit = plain ? std::string() : std::to_string(side);
    const Map& map = equipment.attributes;
    if (const std::optional<std::string_view> list = map.find(core::str_cat("selectedOperationalLimitsGroupIds", digit))) {
      return parse_quoted_id_list(*list);
    }
    if (const std::optional<std::string_view> single = map.find(core::str_cat("selectedOperationalLimitsGroupId", digit))) {
      return std::vector<std::string>{std::string(*single)};
    }
    std::vector<std::string> ids;
    for (const XiidmLimitGroup& group : equipment.limit_groups) {
      if (group.implicit && group.side == side) ids.push_back(group.id);
    }
    return ids;
  }

  CaseResult<std::vector<const XiidmLimitGroup*>> selected_groups(const XiidmEquipment& equipment, int side) const {
    KEL_ASSIGN_OR_RETURN(const std::vector<std::string> ids, selected_ids(equipment, side));
    for (const std::string& id : ids) {
      const bool present = std::any_of(equipment.limit_groups.begin(), equipment.limit_groups.end(),
                                       [&](const XiidmLimitGroup& g) { return g.side == side && g.id == id; });
      if (!present) {
        return xiidm_error(core::str_cat("equipment ", quoted(equipment.id), " selects missing operational limits group ",
                                         quoted(id), " on side ", std::to_string(side)));
      }
    }
    std::vector<const XiidmLimitGroup*> out;
    for (const XiidmLimitGroup& group : equipment.limit_groups) {
      if (group.side == side && std::find(ids.begin(), ids.end(), group.id) != ids.end()) out.push_back(&group);
    }
    return out;
  }

  static CaseResult<std::optional<Summary>> summarize(std::string_view id, const std::vector<const XiidmLimitGroup*>& groups,
                                                      XiidmLimitKind kind) {
    Summary summary;
    std::optional<double> minimum;
    for (const XiidmLimitGroup* group : groups) {
      const auto& limits = group->limits[static_cast<std::size_t>(kind)];
      if (!limits) continue;
      if (limits->permanent_limit) {
        if (*limits->permanent_limit < 0) {
          return xiidm_error(core::str_cat("equipment ", quoted(id), " has a negative permanent loading limit"));
        }
        minimum = minimum ? std::min(*minimum, *limits->permanent_limit) : *limits->permanent_limit;
      }
      for (const XiidmTemporaryLimit& limit : limits->temporary_limits) {
        const std::int32_t duration = limit.acceptable_duration.value_or(k_unstated_duration);
        if (duration < 0) {
          return xiidm_error(core::str_cat("equipment ", quoted(id), " temporary limit ", quoted(limit.name),
                                           " has a negative acceptableDuration"));
        }
        if (!limit.value) continue;
        if (*limit.value < 0) {
          return xiidm_error(core::str_cat("equipment ", quoted(id), " temporary limit ", quoted(limit.name),
                                           " has a negative value"));
        }
        const auto [it, inserted] = summary.temporary.emplace(duration, *limit.value);
        if (!inserted) it->second = std::min(it->second, *limit.value);
      }
    }
    summary.minimum_permanent = minimum.value_or(0);
    if (summary.minimum_permanent > 0 || !summary.temporary.empty()) return std::optional<Summary>{summary};
    return std::optional<Summary>{};
  }

  static std::array<double, 3> ratings_of(const std::vector<Summary>& summaries) {
    double a = 0;
    std::map<std::int32_t, double, std::greater<>> merged;
    for (const Summary& summary : summaries) {
      if (summary.minimum_permanent > 0 && (a == 0 || summary.minimum_permanent < a)) a = summary.minimum_permanent;
      for (const auto& [duration, value] : summary.temporary) {
        const auto [it, inserted] = merged.emplace(duration, value);
        if (!inserted) it->second = std::min(it->second, value);
      }
    }
    auto it = merged.begin();
    const double b = it != merged.end() ? it->second : 0;
    if (it != merged.end()) ++it;
    const double c = it != merged.end() ? it->second : 0;
    return {a, b, c};
  }

  CaseResult<void> rate_branch(const XiidmEquipment& equipment, Branch& branch) {
    std::vector<Summary> apparent, current;
    std::map<std::string, double> rating_sets;
    for (int side = 1; side <= 2; ++side) {
      KEL_ASSIGN_OR_RETURN(const std::vector<const XiidmLimitGroup*> selected, selected_groups(equipment, side));
      KEL_ASSIGN_OR_RETURN(const std::optional<Summary> a, summarize(equipment.id, selected, XiidmLimitKind::apparent_power));
      if (a) apparent.push_back(*a);
      KEL_ASSIGN_OR_RETURN(const std::optional<Summary> c, summarize(equipment.id, selected, XiidmLimitKind::current));
      if (c) current.push_back(*c);
      const bool active = std::any_of(selected.begin(), selected.end(), [](const XiidmLimitGroup* g) {
        return g->limits[static_cast<std::size_t>(XiidmLimitKind::active_power)] != nullptr;
      });
      if (active) {
        record_finding(findings, k_read_xiidm_field_unmapped,
                       core::str_cat("branch ", quoted(equipment.id), " side ", std::to_string(side),
                                     " active power limits have no source neutral branch field"));
      }
      for (const XiidmLimitGroup& group : equipment.limit_groups) {
        if (group.side != side) continue;
        if (std::find(selected.begin(), selected.end(), &group) != selected.end()) continue;
        const auto& limits = group.limits[static_cast<std::size_t>(XiidmLimitKind::apparent_power)];
        if (!limits) continue;
        const auto put = [&](std::string name, double value) {
          const auto [it, inserted] = rating_sets.emplace(std::move(name), value);
          if (!inserted) it->second = std::min(it->second, value);
        };
        if (limits->permanent_limit) put(limits->permanent_limit_name.value_or(group.id), *limits->permanent_limit);
        for (const XiidmTemporaryLimit& limit : limits->temporary_limits) {
          if (!limit.value) continue;
          put(core::str_cat(group.id, " ", limit.name, " (",
                            std::to_string(limit.acceptable_duration.value_or(k_unstated_duration)), " s)"),
              *limit.value);
        }
      }
    }
    const auto [a, b, c] = ratings_of(apparent);
    branch.rate_a = a;
    branch.rate_b = b;
    branch.rate_c = c;
    if (!current.empty()) {
      const auto [ca, cb, cc] = ratings_of(current);
      branch.current_ratings = BranchCurrentRatings{ca, cb, cc};
    }
    for (auto& [name, value] : rating_sets) branch.rating_sets.push_back(BranchRatingSet{name, value});
    return {};
  }

  CaseResult<void> build_three_winding(const XiidmEquipment& equipment, const std::vector<Resolved>& legs) {
    const Map& map = equipment.attributes;
    KEL_ASSIGN_OR_RETURN(const double rated0, required_number_attribute(map, "ratedU0"));
    if (rated0 <= 0) {
      return xiidm_error(core::str_cat("three winding transformer ", quoted(equipment.id), " has nonpositive ratedU0"));
    }
    const double zb = rated0 * rated0 / 100;
    Transformer3W transformer;
    std::array<double, 3> r{}, x{}, g{}, b{};
    std::array<double, 3> rated{};
    for (int leg = 0; leg < 3; ++leg) {
      const std::string digit = std::to_string(leg + 1);
      const auto n = static_cast<std::size_t>(leg);
      KEL_ASSIGN_OR_RETURN(r[n], required_number_attribute(map, core::str_cat("r", digit)));
      KEL_ASSIGN_OR_RETURN(x[n], required_number_attribute(map, core::str_cat("x", digit)));
      KEL_ASSIGN_OR_RETURN(g[n], number_attribute_or(map, core::str_cat("g", digit), 0));
      KEL_ASSIGN_OR_RETURN(b[n], number_attribute_or(map, core::str_cat("b", digit), 0));
      KEL_ASSIGN_OR_RETURN(rated[n], required_number_attribute(map, core::str_cat("ratedU", digit)));
      double ratio = 1.0, angle = 0.0;
      for (bool phase : {false, true}) {
        const XiidmTapChanger* changer = equipment.tap_changer(2 * n + (phase ? 1 : 0));
        if (changer == nullptr) continue;
        const XiidmTapStep* step = chosen_step(*changer, phase);
        if (step == nullptr) {
          record_finding(findings, k_read_xiidm_field_unmapped,
                         core::str_cat("three winding transformer ", quoted(equipment.id), " winding ", digit,
                                       " tap position is outside its step table"));
          continue;
        }
        r[n] *= 1 + step->r / 100;
        x[n] *= 1 + step->x / 100;
        g[n] *= 1 + step->g / 100;
        b[n] *= 1 + step->b / 100;
        ratio *= step->rho;
        if (phase) angle = step->alpha;
      }
      Winding& winding = transformer.windings[n];
      winding.bus = legs[n].bus;
      winding.tap = ratio * (rated[n] / nominal(legs[n].terminal.voltage_level.local_id()));
      winding.shift = -angle;
      winding.nominal_kv = rated[n];
      KEL_ASSIGN_OR_RETURN(const std::vector<const XiidmLimitGroup*> selected, selected_groups(equipment, leg + 1));
      KEL_ASSIGN_OR_RETURN(const std::optional<Summary> apparent,
                           summarize(equipment.id, selected, XiidmLimitKind::apparent_power));
      if (apparent) {
        const auto [ra, rb, rc] = ratings_of({*apparent});
        winding.rate_a = ra;
        winding.rate_b = rb;
        winding.rate_c = rc;
      }
      const bool unmapped = std::any_of(selected.begin(), selected.end(), [](const XiidmLimitGroup* group) {
        return group->limits[static_cast<std::size_t>(XiidmLimitKind::current)] != nullptr ||
               group->limits[static_cast<std::size_t>(XiidmLimitKind::active_power)] != nullptr;
      });
      if (unmapped) {
        record_finding(findings, k_read_xiidm_field_unmapped,
                       core::str_cat("three winding transformer ", quoted(equipment.id), " winding ", digit,
                                     " current or active power limits have no Transformer3W field"));
      }
    }
    const auto connected = static_cast<int>(std::count_if(legs.begin(), legs.end(), [](const Resolved& l) { return l.connected; }));
    if (connected != 0 && connected != 3) {
      record_finding(findings, k_read_xiidm_field_unmapped,
                     core::str_cat("three winding transformer ", quoted(equipment.id), " has ", std::to_string(connected),
                                   " connected terminals; its calculation record is out of service while detailed "
                                   "terminals retain each connection"));
    }
    transformer.in_service = connected == 3;
    if (std::fabs(rated0 - rated[0]) > k_epsilon) {
      auto tree = core::json::parse_value_tree(
          core::str_cat("{\"xiidm_rated_u0\":", core::json::float_text(rated0, core::json::FloatStyle::stored), "}"),
          core::json::ObjectOrder::sorted);
      if (tree.ok()) transformer.extras = core::Extras(std::move(tree).value());
    }
    if (g[1] != 0 || g[2] != 0 || b[1] != 0 || b[2] != 0) {
      record_finding(findings, k_read_xiidm_field_unmapped,
                     core::str_cat("three winding transformer ", quoted(equipment.id),
                                   " leg shunt admittances were combined at the star point"));
    }
    transformer.z[0] = Impedance{(r[0] + r[1]) / zb, (x[0] + x[1]) / zb, 100.0};
    transformer.z[1] = Impedance{(r[1] + r[2]) / zb, (x[1] + x[2]) / zb, 100.0};
    transformer.z[2] = Impedance{(r[0] + r[2]) / zb, (x[0] + x[2]) / zb, 100.0};
    transformer.mag_g = (g[0] + g[1] + g[2]) * zb;
    transformer.mag_b = (b[0] + b[1] + b[2]) * zb;
    transformer.name = optional_text_attribute(map, "name");
    transformer.uid = equipment.id;
    transformers.push_back(std::move(transformer));
    return {};
  }

  // --- boundary lines and tie lines ---

  // The boundary point of an unpaired boundary line: a bus (uid "{id}/boundary", named by the
  // pairing key) of the line's nominal voltage beyond its series impedance, its voltage the one
  // the terminal's flow gives across the line when the flow and the bus voltage are stated (the
  // shunt sits at the network end), else the network bus's.
  static CaseResult<Bus> boundary_bus(const XiidmEquipment& equipment, const Bus& network_bus, std::uint64_t number,
                                      double nominal_kv) {
    const Map& map = equipment.attributes;
    Bus bus;
    bus.id = number;
    bus.base_kv = nominal_kv;
    bus.vm = network_bus.vm;
    bus.va = network_bus.va;
    bus.vmax = network_bus.vmax;
    bus.vmin = network_bus.vmin;
    bus.area = network_bus.area;
    bus.zone = network_bus.zone;
    bus.name = optional_text_attribute(map, "pairingKey");
    bus.uid = core::str_cat(equipment.id, "/boundary");
    KEL_ASSIGN_OR_RETURN(const std::optional<double> p, optional_number_attribute(map, "p"));
    KEL_ASSIGN_OR_RETURN(const std::optional<double> q, optional_number_attribute(map, "q"));
    if (p && q && network_bus.vm > 0) {
      KEL_ASSIGN_OR_RETURN(const double r, required_number_attribute(map, "r"));
      KEL_ASSIGN_OR_RETURN(const double x, required_number_attribute(map, "x"));
      KEL_ASSIGN_OR_RETURN(const double g, number_attribute_or(map, "g", 0));
      KEL_ASSIGN_OR_RETURN(const double b, number_attribute_or(map, "b", 0));
      using Complex = std::complex<double>;
      const double zb = nominal_kv * nominal_kv / 100.0;
      const Complex v1 = std::polar(network_bus.vm, network_bus.va * std::numbers::pi / 180.0);
      const Complex current = std::conj(Complex(*p, *q) / 100.0 / v1);
      const Complex v2 = v1 - Complex(r, x) / zb * (current - Complex(g, b) * zb * v1);
      if (std::isfinite(v2.real()) && std::isfinite(v2.imag())) {
        bus.vm = std::abs(v2);
        bus.va = std::arg(v2) * 180.0 / std::numbers::pi;
      }
    }
    return bus;
  }

  CaseResult<void> build_tie_and_boundary_lines(std::vector<Bus>& buses) {
    FastTextMap<const XiidmEquipment*> halves;
    for (const XiidmEquipment& equipment : doc.equipment) {
      if (equipment.kind == XiidmEquipmentKind::dangling_line) halves.insert_or_assign(equipment.id, &equipment);
    }
    FastTextSet paired;
    for (const XiidmTieLine& tie : doc.tie_lines) {
      if (tie.half1 == tie.half2) {
        return xiidm_error(core::str_cat("tie line ", quoted(tie.id), " references the same boundary line twice"));
      }
      for (const std::string* half : {&tie.half1, &tie.half2}) {
        if (!halves.contains(*half)) {
          return xiidm_error(core::str_cat("tie line ", quoted(tie.id), " references missing boundary line ", quoted(*half)));
        }
        if (!paired.insert(*half).second) {
          return xiidm_error(core::str_cat("boundary line ", quoted(*half), " belongs to more than one tie line"));
        }
      }
    }
    std::uint64_t unpaired = 0;
    std::uint64_t next_bus = 1;
    BusMap<std::size_t> bus_position;
    if (halves.size() > paired.size()) {
      bus_position.reserve(buses.size());
      for (std::size_t i = 0; i < buses.size(); ++i) {
        bus_position.insert_or_assign(buses[i].id, i);
        next_bus = std::max(next_bus, buses[i].id + 1);
      }
    }
    for (const XiidmEquipment& equipment : doc.equipment) {
      if (equipment.kind != XiidmEquipmentKind::dangling_line) continue;
      const Map& map = equipment.attributes;
      if (!equipment.voltage_level) return xiidm_error("boundary line has no voltage level");
      if (!levels.contains(*equipment.voltage_level)) {
        return xiidm_error(core::str_cat("boundary line ", quoted(equipment.id), " references missing voltage level ",
                                         quoted(*equipment.voltage_level)));
      }
      const auto terminal = boundary_buses.find(equipment.id);
      if (terminal == boundary_buses.end()) return xiidm_error("boundary line has no calculated terminal bus");
      const auto [bus, connected] = terminal->second;
      BoundaryLine record{unset_id(), unset_id()};
      KEL_ASSIGN_OR_RETURN(record.active_power_setpoint_mw, steady_state(equipment, "p0"));
      KEL_ASSIGN_OR_RETURN(record.reactive_power_setpoint_mvar,
                           steady_state(equipment, "q0"));
      static constexpr std::string_view k_generation_attributes[] = {
          "generationVoltageRegulationOn", "generationMinP", "generationMaxP",
          "generationTargetP", "generationTargetQ", "generationTargetV"};
      const bool has_generation =
          equipment.children().reactive_limits.has_value() ||
          std::any_of(std::begin(k_generation_attributes), std::end(k_generation_attributes),
                      [&](std::string_view name) { return map.contains(name); });
      if (has_generation) {
        BoundaryLineGeneration generation;
        KEL_ASSIGN_OR_RETURN(const std::optional<bool> on, optional_bool_attribute(map, "generationVoltageRegulationOn"));
        generation.voltage_regulation_on = on.value_or(false);
        KEL_ASSIGN_OR_RETURN(generation.minimum_active_power_mw, optional_number_attribute(map, "generationMinP"));
        KEL_ASSIGN_OR_RETURN(generation.maximum_active_power_mw, optional_number_attribute(map, "generationMaxP"));
        KEL_ASSIGN_OR_RETURN(generation.target_active_power_mw, optional_number_attribute(map, "generationTargetP"));
        KEL_ASSIGN_OR_RETURN(generation.target_reactive_power_mvar, optional_number_attribute(map, "generationTargetQ"));
        KEL_ASSIGN_OR_RETURN(generation.target_voltage_kv, optional_number_attribute(map, "generationTargetV"));
        if (equipment.children().reactive_limits) generation.reactive_limits = stored_reactive_limits(*equipment.children().reactive_limits);
        record.generation = std::move(generation);
      }
      if (!paired.contains(equipment.id)) {
        ++unpaired;
        const double kv = nominal(*equipment.voltage_level);
        const std::uint64_t boundary = next_bus++;
        KEL_ASSIGN_OR_RETURN(Bus boundary_record, boundary_bus(equipment, buses[bus_position.at(bus)], boundary, kv));
        buses.push_back(std::move(boundary_record));
        Map line;
        for (std::string_view name : {"r", "x"}) {
          if (const std::optional<std::string_view> value = map.find(name)) line.set(name, *value);
        }
        if (const std::optional<std::string_view> g = map.find("g")) line.set("g1", *g);
        if (const std::optional<std::string_view> b = map.find("b")) line.set("b1", *b);
        KEL_ASSIGN_OR_RETURN(Branch branch, line_branch(line, bus, boundary, kv, kv));
        KEL_ASSIGN_OR_RETURN(const std::optional<double> p, optional_number_attribute(map, "p"));
        KEL_ASSIGN_OR_RETURN(const std::optional<double> q, optional_number_attribute(map, "q"));
        if (p && q) {
          branch.solution = BranchSolution{*p, *q, -record.active_power_setpoint_mw, -record.reactive_power_setpoint_mvar};
        }
        // Its own uid: the load and generation at the boundary keep the line's id.
        branch.uid = core::str_cat(equipment.id, "/line");
        branch.in_service = connected;
        XIIDM_TRY(rate_branch(equipment, branch));
        branches.push_back(std::move(branch));
        KEL_ASSIGN_OR_RETURN(record.calculation_load, component_id("load", equipment.id));
        Load load;
        load.bus = boundary;
        load.p = record.active_power_setpoint_mw;
        load.q = record.reactive_power_setpoint_mvar;
        load.in_service = connected;
        load.uid = equipment.id;
        loads.push_back(std::move(load));
        if (record.generation) {
          KEL_ASSIGN_OR_RETURN(record.calculation_generator, component_id("generator", equipment.id));
          const BoundaryLineGeneration& generation = *record.generation;
          Generator generator;
          generator.bus = boundary;
          generator.energy_source = EnergySource::other;
          generator.pg = generation.target_active_power_mw.value_or(0);
          generator.qg = generation.target_reactive_power_mvar.value_or(0);
          generator.pmin = generation.minimum_active_power_mw.value_or(generator.pg);
          generator.pmax = generation.maximum_active_power_mw.value_or(generator.pg);
          KEL_ASSIGN_OR_RETURN(
              const std::optional<ReactiveRange> range,
              reactive_range(equipment, core::str_cat("boundary line ", quoted(equipment.id), " generation"), generator.pg));
          generator.qmin = range ? range->minimum : generator.qg;
          generator.qmax = range ? range->maximum : generator.qg;
          generator.vg = generation.target_voltage_kv ? *generation.target_voltage_kv / nominal(*equipment.voltage_level) : 1.0;
          generator.mbase = 100;
          generator.in_service = connected;
          generator.voltage_regulation_on = true;
          generator.uid = equipment.id;
          generators.push_back(std::move(generator));
        }
      }
      KEL_ASSIGN_OR_RETURN(record.component, component_id("boundary_line", equipment.id));
      KEL_ASSIGN_OR_RETURN(record.voltage_level, component_id("voltage_level", *equipment.voltage_level));
      KEL_ASSIGN_OR_RETURN(record.resistance_ohm, required_number_attribute(map, "r"));
      KEL_ASSIGN_OR_RETURN(record.reactance_ohm, required_number_attribute(map, "x"));
      KEL_ASSIGN_OR_RETURN(record.conductance_siemens, number_attribute_or(map, "g", 0));
      KEL_ASSIGN_OR_RETURN(record.susceptance_siemens, number_attribute_or(map, "b", 0));
      record.pairing_key = optional_text_attribute(map, "pairingKey");
      boundary_lines.push_back(std::move(record));
    }
    if (unpaired > 0) {
      record_finding(findings, k_read_xiidm_calculation_view,
                     core::str_cat(std::to_string(unpaired),
                                   " unpaired boundary lines are each, in the balanced calculation view, a branch of "
                                   "their impedance and shunt to a boundary bus of their own that draws their p0/q0 "
                                   "and holds their optional generation"));
    }
    std::uint64_t assigned = 0;
    for (const XiidmTieLine& tie : doc.tie_lines) {
      const XiidmEquipment& first = *halves.find(tie.half1)->second;
      const XiidmEquipment& second = *halves.find(tie.half2)->second;
      const auto record_of = [&](const XiidmEquipment& half) -> const BoundaryLine& {
        return *std::find_if(boundary_lines.begin(), boundary_lines.end(),
                             [&](const BoundaryLine& b) { return b.component.local_id() == half.id; });
      };
      const BoundaryLine& one = record_of(first);
      const BoundaryLine& two = record_of(second);
      Map map;
      map.set("r", format_number_or_zero(one.resistance_ohm + two.resistance_ohm));
      map.set("x", format_number_or_zero(one.reactance_ohm + two.reactance_ohm));
      map.set("g1", format_number_or_zero(one.conductance_siemens));
      map.set("b1", format_number_or_zero(one.susceptance_siemens));
      map.set("g2", format_number_or_zero(two.conductance_siemens));
      map.set("b2", format_number_or_zero(two.susceptance_siemens));
      for (auto [half, side] : {std::pair{&first, "1"}, std::pair{&second, "2"}}) {
        if (const std::optional<std::string_view> p = half->attributes.find("p")) map.set(core::str_cat("p", side), *p);
        if (const std::optional<std::string_view> q = half->attributes.find("q")) map.set(core::str_cat("q", side), *q);
      }
      const auto [bus1, connected1] = boundary_buses.find(first.id)->second;
      const auto [bus2, connected2] = boundary_buses.find(second.id)->second;
      KEL_ASSIGN_OR_RETURN(Branch branch, line_branch(map, bus1, bus2, nominal(*first.voltage_level),
                                                      nominal(*second.voltage_level)));
      branch.uid = tie.id;
      branch.in_service = connected1 && connected2;
      // The synthetic element of the two halves: side 1 the first half's groups, side 2 the second's.
      XiidmEquipment synthetic;
      synthetic.kind = XiidmEquipmentKind::line;
      synthetic.id = tie.id;
      for (auto [half, side] : {std::pair{&first, 1}, std::pair{&second, 2}}) {
        for (const XiidmLimitGroup& group : half->limit_groups) {
          XiidmLimitGroup copy;
          copy.id = group.id;
          copy.side = side;
          copy.implicit = group.implicit;
          for (std::size_t kind = 0; kind < group.limits.size(); ++kind) {
            if (group.limits[kind]) copy.limits[kind] = std::make_unique<XiidmLoadingLimits>(*group.limits[kind]);
          }
          copy.properties = group.properties;
          synthetic.limit_groups.push_back(std::move(copy));
        }
        KEL_ASSIGN_OR_RETURN(const std::vector<std::string> ids, selected_ids(*half, 1));
        if (!ids.empty()) {
          std::string joined;
          for (const std::string& id : ids) {
            std::string item = id;
            if (item.find_first_of(",\"\r\n") != std::string::npos) {
              std::string escaped = "\"";
              for (char c : item) escaped += c == '"' ? std::string("\"\"") : std::string(1, c);
              item = escaped + "\"";
            }
            joined += (joined.empty() ? "" : ",") + item;
          }
          synthetic.attributes.set(core::str_cat("selectedOperationalLimitsGroupIds", std::to_string(side)), joined);
        }
      }
      XIIDM_TRY(rate_branch(synthetic, branch));
      branches.push_back(std::move(branch));
      if (one.active_power_setpoint_mw != 0 || one.reactive_power_setpoint_mvar != 0 || one.generation ||
          two.active_power_setpoint_mw != 0 || two.reactive_power_setpoint_mvar != 0 || two.generation) {
        ++assigned;
      }
      TieLine record{unset_id(), unset_id(), unset_id()};
      KEL_ASSIGN_OR_RETURN(record.component, component_id("tie_line", tie.id));
      record.boundary_line1 = one.component;
      record.boundary_line2 = two.component;
      KEL_ASSIGN_OR_RETURN(record.calculation_branch, component_id("branch", tie.id));
      tie_lines.push_back(std::move(record));
    }
    if (assigned > 0) {
      record_finding(findings, k_read_xiidm_calculation_view,
                     core::str_cat(std::to_string(assigned),
                                   " tie lines have boundary p0/q0 or generation assignments; the balanced calculation "
                                   "branch omits those assignments while detailed connectivity retains them"));
    }
    return {};
  }

  // --- HVDC ---

  CaseResult<HvdcConverter> hvdc_converter(const XiidmEquipment& station) {
    HvdcConverter converter{unset_id(), HvdcConverterKind::vsc, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt};
    KEL_ASSIGN_OR_RETURN(converter.component, component_id("hvdc_converter", station.id));
    const Map& map = station.attributes;
    KEL_ASSIGN_OR_RETURN(converter.loss_factor_percent, required_number_attribute(map, "lossFactor"));
    if (station.kind == XiidmEquipmentKind::vsc_station) {
      converter.kind = HvdcConverterKind::vsc;
      KEL_ASSIGN_OR_RETURN(converter.voltage_regulator_on, required_bool_attribute(map, "voltageRegulatorOn"));
    } else {
      converter.kind = HvdcConverterKind::lcc;
      KEL_ASSIGN_OR_RETURN(converter.power_factor, required_number_attribute(map, "powerFactor"));
    }
    KEL_ASSIGN_OR_RETURN(converter.voltage_setpoint_kv, optional_number_attribute(map, "voltageSetpoint"));
    KEL_ASSIGN_OR_RETURN(converter.reactive_power_setpoint_mvar, optional_number_attribute(map, "reactivePowerSetpoint"));
    if (station.children().regulating_terminal) {
      KEL_ASSIGN_OR_RETURN(converter.regulating_terminal, resolve_reference(*station.children().regulating_terminal));
    }
    return converter;
  }

  CaseResult<void> build_hvdc(const XiidmHvdcLine& line) {
    const Map& map = line.attributes;
    KEL_ASSIGN_OR_RETURN(const std::string name1, required_text_attribute(map, "converterStation1"));
    KEL_ASSIGN_OR_RETURN(const std::string name2, required_text_attribute(map, "converterStation2"));
    const auto find_station = [&](const std::string& name) -> CaseResult<std::tuple<std::uint64_t, bool, const XiidmEquipment*>> {
      const auto found = stations.find(name);
      if (found == stations.end()) {
        return xiidm_error(core::str_cat("HVDC line ", quoted(line.id), " references missing converter station ", quoted(name)));
      }
      return found->second;
    };
    KEL_ASSIGN_OR_RETURN(const auto station1, find_station(name1));
    KEL_ASSIGN_OR_RETURN(const auto station2, find_station(name2));
    KEL_ASSIGN_OR_RETURN(const std::string mode, required_text_attribute(map, "convertersMode"));
    Hvdc link;
    bool one_rectifies = true;
    if (mode == "SIDE_1_RECTIFIER_SIDE_2_INVERTER") {
      link.converters_mode = HvdcConvertersMode::side1_rectifier_side2_inverter;
    } else if (mode == "SIDE_1_INVERTER_SIDE_2_RECTIFIER") {
      link.converters_mode = HvdcConvertersMode::side1_inverter_side2_rectifier;
      one_rectifies = false;
    } else {
      return xiidm_error(core::str_cat("HVDC line ", quoted(line.id), " has unknown convertersMode ", quoted(mode)));
    }
    const auto& rectifier = one_rectifies ? station1 : station2;
    const auto& inverter = one_rectifies ? station2 : station1;
    KEL_ASSIGN_OR_RETURN(const std::optional<double> setpoint, optional_number_attribute(map, "activePowerSetpoint"));
    double p = 0;
    if (setpoint) {
      p = *setpoint;
    } else if (doc.equipment_mode()) {
      record_finding(findings, k_read_xiidm_value_defaulted,
                     core::str_cat("XIIDM equipment-mode HVDC line ", quoted(line.id),
                                   " has no `activePowerSetpoint`; the balanced calculation view uses 0"));
    } else {
      return xiidm_error(core::str_cat("HVDC line ", quoted(line.id), " is missing required numeric attribute `activePowerSetpoint`"));
    }
    KEL_ASSIGN_OR_RETURN(const double max_p, required_number_attribute(map, "maxP"));
    KEL_ASSIGN_OR_RETURN(const double nominal_v, required_number_attribute(map, "nominalV"));
    KEL_ASSIGN_OR_RETURN(const double r, required_number_attribute(map, "r"));
    if (p < 0 || max_p < 0 || nominal_v <= 0 || r < 0) {
      return xiidm_error(core::str_cat("HVDC line ", quoted(line.id),
                                       " has a negative power/resistance or nonpositive nominal voltage"));
    }
    const XiidmEquipment& rectifier_station = *std::get<2>(rectifier);
    const XiidmEquipment& inverter_station = *std::get<2>(inverter);
    KEL_ASSIGN_OR_RETURN(const double loss_rectifier, required_number_attribute(rectifier_station.attributes, "lossFactor"));
    KEL_ASSIGN_OR_RETURN(const double loss_inverter, required_number_attribute(inverter_station.attributes, "lossFactor"));
    if (r != 0 && std::fabs(max_p - p) > k_epsilon) {
      record_finding(findings, k_read_xiidm_field_unmapped,
                     core::str_cat("HVDC line ", quoted(line.id),
                                   " resistance is retained for XIIDM emission; its typed affine loss matches I²R loss at "
                                   "the active power setpoint only"));
    }
    const auto reactive = [&](const XiidmEquipment& station) -> CaseResult<std::array<double, 3>> {
      KEL_ASSIGN_OR_RETURN(const std::optional<double> q_stated, optional_number_attribute(station.attributes, "q"));
      KEL_ASSIGN_OR_RETURN(const std::optional<double> q_setpoint,
                           optional_number_attribute(station.attributes, "reactivePowerSetpoint"));
      const double q = q_stated ? *q_stated : q_setpoint.value_or(0);
      if (!station.children().reactive_limits) return std::array<double, 3>{q, q, q};
      KEL_ASSIGN_OR_RETURN(const double station_p, number_attribute_or(station.attributes, "p", 0));
      KEL_ASSIGN_OR_RETURN(const std::optional<ReactiveRange> range,
                           reactive_range(station, core::str_cat("converter station ", quoted(station.id)), station_p));
      return std::array<double, 3>{q, range->minimum, range->maximum};
    };
    KEL_ASSIGN_OR_RETURN(const auto q_rectifier, reactive(rectifier_station));
    KEL_ASSIGN_OR_RETURN(const auto q_inverter, reactive(inverter_station));
    const auto voltage = [&](const XiidmEquipment& station) -> CaseResult<double> {
      KEL_ASSIGN_OR_RETURN(const std::optional<double> v, optional_number_attribute(station.attributes, "voltageSetpoint"));
      return v ? *v / nominal(*station.voltage_level) : 1.0;
    };
    KEL_ASSIGN_OR_RETURN(link.vf, voltage(rectifier_station));
    KEL_ASSIGN_OR_RETURN(link.vt, voltage(inverter_station));
    KEL_ASSIGN_OR_RETURN(link.converter1, hvdc_converter(*std::get<2>(station1)));
    KEL_ASSIGN_OR_RETURN(link.converter2, hvdc_converter(*std::get<2>(station2)));
    link.from = std::get<0>(rectifier);
    link.to = std::get<0>(inverter);
    link.in_service = std::get<1>(station1) && std::get<1>(station2);
    link.loss0 = r * (p / nominal_v) * (p / nominal_v);
    link.loss1 = (loss_rectifier + loss_inverter) / 100;
    link.pf = p;
    link.pt = p - link.loss0 - p * link.loss1;
    link.qf = q_rectifier[0];
    link.qminf = q_rectifier[1];
    link.qmaxf = q_rectifier[2];
    link.qt = q_inverter[0];
    link.qmint = q_inverter[1];
    link.qmaxt = q_inverter[2];
    link.pmin = 0;
    link.pmax = max_p;
    link.resistance_ohm = r;
    link.nominal_voltage_kv = nominal_v;
    link.uid = line.id;
    hvdc.push_back(std::move(link));
    return {};
  }

  // --- switches, areas, reference bus ---

  CaseResult<std::uint64_t> switch_end(const XiidmSwitch& sw, const XiidmSwitchEnd& end) {
    if (const auto* bus = std::get_if<std::string>(&end)) return find_point(sw.voltage_level, std::string_view(*bus), std::nullopt);
    return find_point(sw.voltage_level, std::nullopt, std::get<std::int32_t>(end));
  }

  CaseResult<void> build_switches() {
    for (const XiidmSwitch& sw : doc.switches) {
      KEL_ASSIGN_OR_RETURN(const std::uint64_t from, switch_end(sw, sw.end1));
      KEL_ASSIGN_OR_RETURN(const std::uint64_t to, switch_end(sw, sw.end2));
      if (from == to) continue;
      Switch out;
      out.from = from;
      out.to = to;
      out.closed = !sw.open;
      out.uid = sw.id;
      switches.push_back(std::move(out));
    }
    return {};
  }

  static std::optional<std::uint64_t> area_number_of(std::string_view id) {
    std::string_view digits = id;
    if (!digits.empty() && digits.front() == 'A') {
      digits.remove_prefix(1);
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    if (value == 0) return std::nullopt;
    return value;
  }

  CaseResult<void> build_areas(std::vector<Bus>& buses) {
    std::set<std::uint64_t> taken;
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::pair<std::uint64_t, std::string>> owner;
    for (const XiidmArea& area : doc.areas) {
      std::optional<std::uint64_t> number = area_number_of(area.id);
      if (!number || taken.contains(*number)) {
        std::uint64_t candidate = next;
        while (taken.contains(candidate)) ++candidate;
        number = candidate;
      }
      taken.insert(*number);
      if (*number != std::numeric_limits<std::uint64_t>::max()) next = std::max(next, *number + 1);
      for (const std::string& level : area.voltage_levels) {
        if (!levels.contains(level)) {
          return xiidm_error(core::str_cat("area ", quoted(area.id), " references missing voltage level ", quoted(level)));
        }
        std::set<std::uint64_t> numbers;
        for (const auto& [key, bus] : topology.bus_of_configured_bus) {
          if (key.first == level) numbers.insert(bus);
        }
        for (const auto& [key, bus] : topology.bus_of_node) {
          if (key.first == level) numbers.insert(bus);
        }
        for (std::uint64_t bus : numbers) {
          const auto found = owner.find(bus);
          bool take = found == owner.end() || found->second.first == *number;
          if (!take) {
            record_finding(findings, k_read_xiidm_field_unmapped,
                           core::str_cat("bus ", std::to_string(bus), " belongs to both XIIDM ", quoted(found->second.second),
                                         " and ", quoted(area.area_type), " areas; the balanced bus table keeps one area number"));
            take = area.area_type == "ControlArea" && found->second.second != "ControlArea";
          }
          if (!take) continue;
          owner[bus] = {*number, area.area_type};
          buses[bus - 1].area = *number;
        }
      }
      Area record;
      record.number = *number;
      record.net_interchange = area.interchange_target.value_or(0.0);
      record.name = area.name;
      record.uid = area.id;
      record.area_type = area.area_type;
      areas.push_back(std::move(record));
    }
    return {};
  }

  CaseResult<void> select_reference_bus(std::vector<Bus>& buses) {
    std::optional<std::uint64_t> chosen;
    for (const XiidmSlackTerminal& slack : doc.slack_terminals) {
      KEL_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> bus, reference_bus(slack.terminal));
      if (!bus) {
        record_finding(findings, k_read_xiidm_field_unmapped,
                       core::str_cat("slackTerminal on voltage level ", quoted(slack.target), " names terminal ",
                                     quoted(slack.terminal.id), ", which is not a mapped equipment terminal"));
        continue;
      }
      if (!chosen) {
        buses[*bus - 1].kind = BusKind::ref;
        chosen = bus;
      } else if (*bus != *chosen) {
        record_finding(findings, k_read_xiidm_value_defaulted,
                       core::str_cat("slackTerminal on voltage level ", quoted(slack.target), " names a second reference bus ",
                                     std::to_string(*bus), "; the balanced calculation view states one reference bus and "
                                     "keeps bus ", std::to_string(*chosen)));
      }
    }
    for (const Generator& generator : generators) {
      if (generator.bus < 1 || generator.bus > buses.size()) continue;
      Bus& bus = buses[generator.bus - 1];
      if (bus.kind != BusKind::ref) bus.kind = BusKind::pv;
    }
    if (!buses.empty() && !chosen) {
      std::uint64_t reference = buses.front().id;
      for (const Generator& generator : generators) {
        if (generator.in_service) {
          reference = generator.bus;
          break;
        }
      }
      buses[reference - 1].kind = BusKind::ref;
      record_finding(findings, k_read_xiidm_value_defaulted,
                     core::str_cat("XIIDM declares no mapped slack terminal; bus ", std::to_string(reference),
                                   " is the calculation reference"));
    }
    return {};
  }

  // --- detailed connectivity ---

  static LimitSet stored_limits_unchecked(const XiidmLoadingLimits& limits) {
    LimitSet out;
    out.permanent_limit = limits.permanent_limit;
    out.permanent_limit_name = limits.permanent_limit_name;
    return out;
  }

  static CaseResult<LimitSet> convert_limit_set(const XiidmLoadingLimits& limits) {
    LimitSet out = stored_limits_unchecked(limits);
    for (const XiidmTemporaryLimit& limit : limits.temporary_limits) {
      const std::int32_t duration = limit.acceptable_duration.value_or(k_unstated_duration);
      if (duration < 0) {
        return xiidm_error(core::str_cat("temporary limit ", quoted(limit.name), " has a negative acceptableDuration"));
      }
      const double value = limit.value.value_or(std::numeric_limits<double>::max());
      if (value < 0) return xiidm_error(core::str_cat("temporary limit ", quoted(limit.name), " has a negative value"));
      out.temporary_limits.push_back(TemporaryLimit{limit.name, value, static_cast<std::uint64_t>(duration), limit.fictitious});
    }
    return out;
  }

  CaseResult<TapChanger> tap_changer_detail(const XiidmEquipment& equipment, const XiidmTapChanger& changer,
                                            std::uint8_t winding, bool phase) {
    if (changer.steps.empty()) {
      return xiidm_error(core::str_cat("transformer ", quoted(equipment.id), " tap changer has no step"));
    }
    TapChanger out{std::nullopt, unset_id()};
    for (std::size_t i = 0; i < changer.steps.size(); ++i) {
      if (i > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return xiidm_error("tap changer has too many steps");
      }
      const std::int64_t position = std::int64_t{changer.low_tap_position} + static_cast<std::int64_t>(i);
      if (position > std::numeric_limits<std::int32_t>::max()) {
        return xiidm_error("tap changer step position overflows i32");
      }
      const XiidmTapStep& step = changer.steps[i];
      out.steps.push_back(TapChangerStep{static_cast<std::int32_t>(position), step.rho, step.alpha, step.r, step.x,
                                         step.g, step.b});
    }
    KEL_ASSIGN_OR_RETURN(out.transformer, component_id(xiidm_component_type(equipment.kind), equipment.id));
    out.winding = winding;
    out.kind = phase ? TapChangerKind::phase : TapChangerKind::ratio;
    out.tap_position = changer.tap_position;
    out.solved_tap_position = changer.solved_tap_position;
    out.low_tap_position = changer.low_tap_position;
    out.neutral_tap_position = changer.low_tap_position;
    out.normal_tap_position = changer.tap_position;
    out.load_tap_changing_capabilities = changer.load_tap_changing_capabilities;
    out.regulating = changer.regulating;
    out.regulation_mode = changer.regulation_mode;
    out.regulation_value = changer.regulation_value;
    out.target_deadband = changer.target_deadband;
    if (changer.regulating_terminal) {
      KEL_ASSIGN_OR_RETURN(out.regulation_terminal, resolve_reference(*changer.regulating_terminal));
    }
    return out;
  }

  CaseResult<DetailedConnectivity> detailed_connectivity() {
    DetailedConnectivity detail;
    // The lists with one record per document element get their room once: the detail is built while
    // the document is still held, and grown lists would leave unused room at the read's peak.
    detail.substations.reserve(doc.substations.size());
    detail.voltage_levels.reserve(doc.voltage_levels.size());
    detail.connectivity_nodes.reserve(topology.bus_of_node.size());
    detail.bus_breaker_buses.reserve(topology.bus_of_configured_bus.size());
    detail.busbar_sections.reserve(doc.busbar_sections.size());
    detail.switches.reserve(doc.switches.size());
    detail.internal_connections.reserve(doc.internal_connections.size());
    std::size_t limit_groups = 0;
    for (const XiidmEquipment& equipment : doc.equipment) limit_groups += equipment.limit_groups.size();
    detail.operational_limit_groups.reserve(limit_groups);
    for (const XiidmSubstation& substation : doc.substations) {
      Substation record{unset_id()};
      KEL_ASSIGN_OR_RETURN(record.component, component_id("substation", substation.id));
      record.country = substation.country;
      record.operator_name = substation.tso;
      record.geographical_tags = substation.geographical_tags;
      detail.substations.push_back(std::move(record));
    }
    {
      // The lookups below last only as long as the records they serve: the read peaks later.
      FastTextMap<std::set<std::uint64_t>> level_buses;
      for (const auto& [key, bus] : topology.bus_of_configured_bus) level_buses[key.first].insert(bus);
      for (const auto& [key, bus] : topology.bus_of_node) level_buses[key.first].insert(bus);
      for (const XiidmVoltageLevel& level : doc.voltage_levels) {
        VoltageLevel record{unset_id()};
        KEL_ASSIGN_OR_RETURN(record.component, component_id("voltage_level", level.id));
        if (level.substation) {
          KEL_ASSIGN_OR_RETURN(record.substation, component_id("substation", *level.substation));
        }
        record.nominal_kv = level.nominal_v;
        record.low_voltage_limit_kv = level.low_voltage_limit;
        record.high_voltage_limit_kv = level.high_voltage_limit;
        record.topology_kind = level.topology_kind;
        if (const auto found = level_buses.find(level.id); found != level_buses.end()) {
          record.buses.assign(found->second.begin(), found->second.end());
        }
        detail.voltage_levels.push_back(std::move(record));
      }
    }
    for (const auto& [key, bus] : topology.bus_of_node) {
      ConnectivityNode node{unset_id(), unset_id()};
      KEL_ASSIGN_OR_RETURN(node.component,
                           component_id("connectivity_node", core::str_cat(key.first, "/", std::to_string(key.second))));
      KEL_ASSIGN_OR_RETURN(node.voltage_level, component_id("voltage_level", key.first));
      node.node_number = key.second;
      node.calculated_bus = bus;
      detail.connectivity_nodes.push_back(std::move(node));
    }
    {
      std::map<std::pair<std::string, std::string>, const XiidmBus*> stated;
      for (const XiidmBus& bus : doc.buses) {
        if (bus.id) stated[{bus.voltage_level, *bus.id}] = &bus;
      }
      for (const auto& [key, number] : topology.bus_of_configured_bus) {
        BusBreakerBus record{unset_id(), unset_id()};
        KEL_ASSIGN_OR_RETURN(record.component, component_id("bus", key.second));
        KEL_ASSIGN_OR_RETURN(record.voltage_level, component_id("voltage_level", key.first));
        record.calculated_bus = number;
        if (const auto found = stated.find(key); found != stated.end()) {
          record.voltage_kv = found->second->v;
          record.angle_degrees = found->second->angle;
        }
        detail.bus_breaker_buses.push_back(std::move(record));
      }
    }
    std::stable_sort(detail.bus_breaker_buses.begin(), detail.bus_breaker_buses.end(),
                     [](const BusBreakerBus& a, const BusBreakerBus& b) { return a.component < b.component; });
    for (const XiidmBus& bus : doc.buses) {
      if (bus.id) continue;
      CalculatedBus record{unset_id()};
      KEL_ASSIGN_OR_RETURN(record.voltage_level, component_id("voltage_level", bus.voltage_level));
      const auto found = topology.bus_of_node.find(std::pair<std::string_view, std::int32_t>{bus.voltage_level, bus.nodes.front()});
      if (found == topology.bus_of_node.end()) {
        return xiidm_error(core::str_cat("voltage level ", quoted(bus.voltage_level), " references missing node ",
                                         quoted(std::to_string(bus.nodes.front()))));
      }
      record.calculated_bus = found->second;
      for (std::int32_t node : bus.nodes) {
        KEL_ASSIGN_OR_RETURN(ComponentId id, component_id("connectivity_node", core::str_cat(bus.voltage_level, "/", std::to_string(node))));
        record.nodes.push_back(std::move(id));
      }
      record.voltage_kv = bus.v;
      record.angle_degrees = bus.angle;
      detail.calculated_buses.push_back(std::move(record));
    }
    for (const XiidmBusbarSection& section : doc.busbar_sections) {
      BusbarSection record{unset_id(), unset_id(), unset_id()};
      KEL_ASSIGN_OR_RETURN(record.component, component_id("busbar_section", section.id));
      KEL_ASSIGN_OR_RETURN(record.voltage_level, component_id("voltage_level", section.voltage_level));
      KEL_ASSIGN_OR_RETURN(record.node, component_id("connectivity_node",
                                                     core::str_cat(section.voltage_level, "/", std::to_string(section.node))));
      Terminal terminal{std::nullopt, unset_id(), 1, unset_id()};
      terminal.equipment = record.component;
      terminal.terminal = 1;
      terminal.voltage_level = record.voltage_level;
      terminal.node = record.node;
      terminals.push_back(std::move(terminal));
      detail.busbar_sections.push_back(std::move(record));
    }
    for (const XiidmSwitch& sw : doc.switches) {
      TopologySwitch record{unset_id(), unset_id(), TopologySwitchKind::breaker,
                            TopologyEndpoint{TopologyEndpointKind::node, unset_id()},
                            TopologyEndpoint{TopologyEndpointKind::node, unset_id()}};
      KEL_ASSIGN_OR_RETURN(record.component, component_id("switch", sw.id));
      KEL_ASSIGN_OR_RETURN(record.voltage_level, component_id("voltage_level", sw.voltage_level));
      record.kind = sw.kind;
      for (auto [end, endpoint] : {std::pair{&sw.end1, &record.endpoint1}, std::pair{&sw.end2, &record.endpoint2}}) {
        if (const auto* bus = std::get_if<std::string>(end)) {
          endpoint->kind = TopologyEndpointKind::bus;
          KEL_ASSIGN_OR_RETURN(endpoint->component, component_id("bus", *bus));
        } else {
          endpoint->kind = TopologyEndpointKind::node;
          KEL_ASSIGN_OR_RETURN(endpoint->component,
                               component_id("connectivity_node", core::str_cat(sw.voltage_level, "/",
                                                                               std::to_string(std::get<std::int32_t>(*end)))));
        }
      }
      record.open = sw.open;
      record.retained = sw.retained;
      detail.switches.push_back(std::move(record));
    }
    for (const XiidmInternalConnection& connection : doc.internal_connections) {
      InternalConnection record{unset_id(), unset_id(), unset_id()};
      KEL_ASSIGN_OR_RETURN(record.voltage_level, component_id("voltage_level", connection.voltage_level));
      KEL_ASSIGN_OR_RETURN(record.node1, component_id("connectivity_node", core::str_cat(connection.voltage_level, "/",
                                                                                         std::to_string(connection.node1))));
      KEL_ASSIGN_OR_RETURN(record.node2, component_id("connectivity_node", core::str_cat(connection.voltage_level, "/",
                                                                                         std::to_string(connection.node2))));
      detail.internal_connections.push_back(std::move(record));
    }
    KEL_ASSIGN_OR_RETURN(detail.omitted_fields, collect_omitted_fields());
    detail.component_metadata = std::move(metadata);  // sorted by identity when the build began
    for (const XiidmSubnetwork& subnetwork : doc.subnetworks) {
      detail.subnetworks.push_back(Subnetwork{subnetwork.component, subnetwork.parent, subnetwork.case_metadata, subnetwork.members});
    }
    for (const XiidmEquipment& equipment : doc.equipment) {
      KEL_ASSIGN_OR_RETURN(ComponentId identity, component_id(xiidm_component_type(equipment.kind), equipment.id));
      for (const XiidmLimitGroup& group : equipment.limit_groups) {
        OperationalLimitGroup record{unset_id()};
        record.equipment = identity;
        record.terminal = static_cast<std::uint8_t>(group.side);
        record.id = group.id;
        KEL_ASSIGN_OR_RETURN(const std::vector<std::string> ids, selected_ids(equipment, group.side));
        record.selected = std::find(ids.begin(), ids.end(), group.id) != ids.end();
        record.properties = group.properties;
        const auto convert = [&](XiidmLimitKind kind, std::optional<LimitSet>& slot) -> CaseResult<void> {
          const auto& limits = group.limits[static_cast<std::size_t>(kind)];
          if (!limits) return {};
          KEL_ASSIGN_OR_RETURN(slot, convert_limit_set(*limits));
          return {};
        };
        XIIDM_TRY(convert(XiidmLimitKind::current, record.current_limits));
        XIIDM_TRY(convert(XiidmLimitKind::active_power, record.active_power_limits));
        XIIDM_TRY(convert(XiidmLimitKind::apparent_power, record.apparent_power_limits));
        detail.operational_limit_groups.push_back(std::move(record));
      }
    }
    for (const XiidmEquipment& equipment : doc.equipment) {
      const bool three = equipment.kind == XiidmEquipmentKind::three_winding_transformer;
      if (!three && equipment.kind != XiidmEquipmentKind::two_winding_transformer) continue;
      for (int leg = 0; leg < (three ? 3 : 1); ++leg) {
        for (bool phase : {false, true}) {
          const XiidmTapChanger* changer = equipment.tap_changer(static_cast<std::size_t>(2 * leg + (phase ? 1 : 0)));
          if (changer == nullptr) continue;
          KEL_ASSIGN_OR_RETURN(TapChanger record,
                               tap_changer_detail(equipment, *changer, static_cast<std::uint8_t>(leg + 1), phase));
          detail.tap_changers.push_back(std::move(record));
        }
      }
    }
    for (const XiidmEquipment& equipment : doc.equipment) {
      if (!equipment.children().reactive_limits) continue;
      KEL_ASSIGN_OR_RETURN(ComponentId identity, component_id(xiidm_component_type(equipment.kind), equipment.id));
      detail.equipment_reactive_limits.push_back(
          EquipmentReactiveLimits{std::move(identity), stored_reactive_limits(*equipment.children().reactive_limits)});
    }
    detail.terminals = std::move(terminals);
    detail.boundary_lines = std::move(boundary_lines);
    detail.tie_lines = std::move(tie_lines);
    detail.dc_nodes = doc.dc_nodes;
    detail.dc_grounds = doc.dc_grounds;
    detail.dc_lines = doc.dc_lines;
    detail.dc_switches = doc.dc_switches;
    for (const XiidmConverter& converter : doc.vsc_converters) {
      KEL_ASSIGN_OR_RETURN(VoltageSourceConverter record, read_voltage_source_converter(converter));
      detail.voltage_source_converters.push_back(std::move(record));
    }
    for (const XiidmConverter& converter : doc.lcc_converters) {
      KEL_ASSIGN_OR_RETURN(LineCommutatedConverter record, read_line_commutated_converter(converter));
      detail.line_commutated_converters.push_back(std::move(record));
    }
    return detail;
  }

  // --- AC/DC converters of the detailed DC model ---

  static CaseResult<DcTerminal> read_converter_dc_terminal(const Map& map, int side) {
    const std::string digit = std::to_string(side);
    DcTerminal terminal;
    KEL_ASSIGN_OR_RETURN(const std::string node, required_text_attribute(map, core::str_cat("dcNode", digit)));
    KEL_ASSIGN_OR_RETURN(terminal.dc_node, component_id("dc_node", node));
    KEL_ASSIGN_OR_RETURN(terminal.connected, required_bool_attribute(map, core::str_cat("dcConnected", digit)));
    KEL_ASSIGN_OR_RETURN(terminal.active_power_mw, optional_number_attribute(map, core::str_cat("dcP", digit)));
    KEL_ASSIGN_OR_RETURN(terminal.current_a, optional_number_attribute(map, core::str_cat("dcI", digit)));
    return terminal;
  }

  static CaseResult<ConverterControlMode> read_converter_control_mode(const XiidmConverter& converter) {
    const Map& map = converter.attributes;
    KEL_ASSIGN_OR_RETURN(const std::string mode, required_text_attribute(map, "controlMode"));
    if (mode == "P_PCC") {
      if (!map.contains("targetP")) {
        return xiidm_error(core::str_cat("AC/DC converter ", quoted(converter.id), " uses P_PCC control without targetP"));
      }
      return ConverterControlMode::active_power_at_pcc;
    }
    if (mode == "V_DC") {
      if (!map.contains("targetVdc")) {
        return xiidm_error(core::str_cat("AC/DC converter ", quoted(converter.id), " uses V_DC control without targetVdc"));
      }
      return ConverterControlMode::dc_voltage;
    }
    if (mode == "P_PCC_DROOP") return ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_curve;
    return xiidm_error(core::str_cat("AC/DC converter ", quoted(converter.id), " has unknown controlMode ", quoted(mode)));
  }

  static CaseResult<void> check_ac_dc_converter(const XiidmConverter& converter) {
    const Map& map = converter.attributes;
    std::optional<std::string_view> negative;
    for (std::string_view name : {"idleLoss", "switchingLoss", "resistiveLoss"}) {
      KEL_ASSIGN_OR_RETURN(const double value, required_number_attribute(map, name));
      if (value < 0 && !negative) negative = name;
    }
    if (negative) return xiidm_error(core::str_cat("AC/DC converter ", quoted(converter.id), " has negative ", *negative));
    XIIDM_TRY(read_converter_control_mode(converter));
    if (!converter.pcc_terminal) return xiidm_error(core::str_cat("AC/DC converter ", quoted(converter.id), " has no pccTerminal"));
    if (converter.droop_curve) {
      if (converter.droop_curve->empty()) {
        return xiidm_error(core::str_cat("AC/DC converter ", quoted(converter.id), " has an empty droopCurve"));
      }
      for (const DroopCurveSegment& segment : *converter.droop_curve) {
        if (segment.minimum_voltage_kv > segment.maximum_voltage_kv) {
          return xiidm_error(core::str_cat("AC/DC converter ", quoted(converter.id),
                                           " has a droop segment with minV greater than maxV"));
        }
      }
    }
    return {};
  }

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

  CaseResult<ConverterCommon> read_converter_common(const XiidmConverter& converter, bool vsc) {
    const Map& map = converter.attributes;
    ConverterCommon out;
    KEL_ASSIGN_OR_RETURN(out.component, component_id(converter_type(vsc), converter.id));
    KEL_ASSIGN_OR_RETURN(out.dc_terminal1, read_converter_dc_terminal(map, 1));
    KEL_ASSIGN_OR_RETURN(out.dc_terminal2, read_converter_dc_terminal(map, 2));
    KEL_ASSIGN_OR_RETURN(out.idle_loss, required_number_attribute(map, "idleLoss"));
    KEL_ASSIGN_OR_RETURN(out.switching_loss, required_number_attribute(map, "switchingLoss"));
    KEL_ASSIGN_OR_RETURN(out.resistive_loss, required_number_attribute(map, "resistiveLoss"));
    KEL_ASSIGN_OR_RETURN(out.control_mode, read_converter_control_mode(converter));
    KEL_ASSIGN_OR_RETURN(out.target_p, optional_number_attribute(map, "targetP"));
    KEL_ASSIGN_OR_RETURN(out.target_vdc, optional_number_attribute(map, "targetVdc"));
    KEL_ASSIGN_OR_RETURN(out.pcc, resolve_reference(*converter.pcc_terminal));
    if (converter.droop_curve) out.droop_curve = DroopCurve{*converter.droop_curve};
    return out;
  }

  template <class Record>
  static void fill_converter(Record& record, ConverterCommon common) {
    record.component = std::move(common.component);
    record.dc_terminal1 = std::move(common.dc_terminal1);
    record.dc_terminal2 = std::move(common.dc_terminal2);
    record.idle_loss_mw = common.idle_loss;
    record.switching_loss_mw_per_ampere = common.switching_loss;
    record.resistive_loss_ohm = common.resistive_loss;
    record.control_mode = common.control_mode;
    record.target_active_power_mw = common.target_p;
    record.target_dc_voltage_kv = common.target_vdc;
    record.pcc_terminal = std::move(common.pcc);
    record.droop_curve = std::move(common.droop_curve);
  }

  CaseResult<VoltageSourceConverter> read_voltage_source_converter(const XiidmConverter& converter) {
    XIIDM_TRY(check_ac_dc_converter(converter));
    const std::string label = core::str_cat("voltageSourceConverter ", quoted(converter.id));
    if (!converter.reactive_limits) return xiidm_error(core::str_cat(label, " has no reactive limits"));
    const XiidmReactiveLimits& limits = *converter.reactive_limits;
    if (!limits.curve && limits.max_q < limits.min_q) return xiidm_error(core::str_cat(label, " has minQ greater than maxQ"));
    if (limits.curve && limits.points.size() < 2) {
      return xiidm_error(core::str_cat(label, " reactiveCapabilityCurve has fewer than two points"));
    }
    if (limits.curve && std::any_of(limits.points.begin(), limits.points.end(),
                                    [](const XiidmCurvePoint& point) { return point.min_q > point.max_q; })) {
      return xiidm_error(core::str_cat(label, " reactiveCapabilityCurve has minQ greater than maxQ"));
    }
    const Map& map = converter.attributes;
    KEL_ASSIGN_OR_RETURN(const std::optional<bool> regulator, optional_bool_attribute(map, "voltageRegulatorOn"));
    if (!regulator) return xiidm_error("missing required `voltageRegulatorOn` attribute");
    KEL_ASSIGN_OR_RETURN(const std::optional<double> voltage, optional_number_attribute(map, "voltageSetpoint"));
    KEL_ASSIGN_OR_RETURN(const std::optional<double> reactive, optional_number_attribute(map, "reactivePowerSetpoint"));
    if (*regulator && !voltage) return xiidm_error(core::str_cat(label, " regulates voltage without voltageSetpoint"));
    if (!*regulator && !reactive) {
      return xiidm_error(core::str_cat(label, " regulates reactive power without reactivePowerSetpoint"));
    }
    KEL_ASSIGN_OR_RETURN(ConverterCommon common, read_converter_common(converter, true));
    VoltageSourceConverter record{unset_id()};
    fill_converter(record, std::move(common));
    record.voltage_regulator_on = *regulator;
    record.voltage_setpoint_kv = voltage;
    record.reactive_power_setpoint_mvar = reactive;
    record.reactive_limits = stored_reactive_limits(limits);
    return record;
  }

  CaseResult<LineCommutatedConverter> read_line_commutated_converter(const XiidmConverter& converter) {
    XIIDM_TRY(check_ac_dc_converter(converter));
    const Map& map = converter.attributes;
    KEL_ASSIGN_OR_RETURN(const std::string model, required_text_attribute(map, "reactiveModel"));
    ConverterReactiveModel reactive_model = ConverterReactiveModel::fixed_power_factor;
    if (model == "CALCULATED_POWER_FACTOR") {
      reactive_model = ConverterReactiveModel::calculated_power_factor;
    } else if (model != "FIXED_POWER_FACTOR") {
      return xiidm_error(core::str_cat("lineCommutatedConverter ", quoted(converter.id), " has unknown reactiveModel ",
                                       quoted(model)));
    }
    KEL_ASSIGN_OR_RETURN(const std::optional<double> power_factor, optional_number_attribute(map, "powerFactor"));
    if (!power_factor) return xiidm_error("missing required numeric attribute `powerFactor`");
    if (*power_factor < 0 || *power_factor > 1) {
      return xiidm_error(core::str_cat("lineCommutatedConverter ", quoted(converter.id), " has powerFactor outside [0, 1]"));
    }
    KEL_ASSIGN_OR_RETURN(ConverterCommon common, read_converter_common(converter, false));
    LineCommutatedConverter record{unset_id()};
    fill_converter(record, std::move(common));
    record.reactive_model = reactive_model;
    record.power_factor = power_factor;
    return record;
  }

  // --- checks before the build ---

  CaseResult<void> check_dc_references() {
    FastTextSet nodes;
    for (const DcNode& node : doc.dc_nodes) nodes.insert(node.component.local_id());
    const auto check = [&](const ComponentId& owner, const DcTerminal& terminal) -> CaseResult<void> {
      if (!terminal.dc_node) {
        return xiidm_error(core::str_cat("DC equipment ", quoted(owner.local_id()), " has no physical DC node"));
      }
      if (!nodes.contains(terminal.dc_node->local_id())) {
        return xiidm_error(core::str_cat("DC equipment ", quoted(owner.local_id()), " references missing DC node ",
                                         quoted(terminal.dc_node->local_id())));
      }
      return {};
    };
    for (const DcGround& ground : doc.dc_grounds) XIIDM_TRY(check(ground.component, ground.dc_terminal));
    for (const DcLine& line : doc.dc_lines) {
      XIIDM_TRY(check(line.component, line.dc_terminal1));
      XIIDM_TRY(check(line.component, line.dc_terminal2));
    }
    for (const DcSwitch& sw : doc.dc_switches) {
      XIIDM_TRY(check(sw.component, sw.dc_terminal1));
      XIIDM_TRY(check(sw.component, sw.dc_terminal2));
    }
    for (const bool vsc : {true, false}) {
      for (const XiidmConverter& converter : vsc ? doc.vsc_converters : doc.lcc_converters) {
        KEL_ASSIGN_OR_RETURN(const ComponentId identity, component_id(converter_type(vsc), converter.id));
        for (int side = 1; side <= 2; ++side) {
          KEL_ASSIGN_OR_RETURN(const DcTerminal terminal, read_converter_dc_terminal(converter.attributes, side));
          XIIDM_TRY(check(identity, terminal));
        }
      }
    }
    return {};
  }

  CaseResult<void> report_unrepresented_fields() {
    for (const XiidmEquipment& equipment : doc.equipment) {
      const Map& map = equipment.attributes;
      const auto note = [&](std::string_view subject, std::string_view attribute, std::string_view value,
                            std::string_view tail) {
        record_finding(findings, k_read_xiidm_field_unmapped,
                       core::str_cat("XIIDM ", subject, " ", quoted(equipment.id), " has `", attribute, "=", value, "`; ", tail));
      };
      switch (equipment.kind) {
        case XiidmEquipmentKind::load:
          if (const auto type = optional_text_attribute(map, "loadType"); type && *type != "UNDEFINED") {
            note("load", "loadType", *type,
                 "the balanced load table does not represent the XIIDM load type and fresh XIIDM output uses `UNDEFINED`");
          }
          break;
        case XiidmEquipmentKind::generator: {
          KEL_ASSIGN_OR_RETURN(const std::optional<bool> condenser, optional_bool_attribute(map, "isCondenser"));
          if (condenser.value_or(false)) {
            note("generator", "isCondenser", "true",
                 "the balanced generator table does not represent synchronous condenser mode and fresh XIIDM output omits it");
          }
          KEL_ASSIGN_OR_RETURN(const std::optional<double> local, optional_number_attribute(map, "equivalentLocalTargetV"));
          if (local) {
            note("generator", "equivalentLocalTargetV", message_number(*local),
                 "the balanced generator table does not represent the equivalent local voltage target and fresh XIIDM "
                 "output omits it");
          }
          break;
        }
        case XiidmEquipmentKind::shunt: {
          KEL_ASSIGN_OR_RETURN(const std::optional<std::int32_t> solved, optional_int_attribute(map, "solvedSectionCount"));
          if (solved) {
            note("shunt", "solvedSectionCount", std::to_string(*solved),
                 "the balanced shunt table does not distinguish solved and assigned section counts and fresh XIIDM output "
                 "omits the solved count");
          }
          break;
        }
        case XiidmEquipmentKind::two_winding_transformer: {
          KEL_ASSIGN_OR_RETURN(const std::optional<double> rated, optional_number_attribute(map, "ratedS"));
          if (rated) {
            note("two winding transformer", "ratedS", message_number(*rated),
                 "the balanced branch table does not represent transformer nameplate apparent power and fresh XIIDM "
                 "output omits it");
          }
          break;
        }
        case XiidmEquipmentKind::three_winding_transformer:
          for (std::string_view name : {"ratedS1", "ratedS2", "ratedS3"}) {
            KEL_ASSIGN_OR_RETURN(const std::optional<double> rated, optional_number_attribute(map, name));
            if (rated) {
              note("three winding transformer", name, message_number(*rated),
                   "the balanced three winding transformer table does not represent winding nameplate apparent power "
                   "and fresh XIIDM output omits it");
            }
          }
          break;
        default: break;
      }
    }
    return {};
  }

  void report_calculation_notices() {
    std::uint64_t inverted = 0;
    std::vector<std::string> unpositioned;
    for (const XiidmEquipment& equipment : doc.equipment) {
      if (equipment.children().reactive_limits && equipment.children().reactive_limits->curve &&
          std::any_of(equipment.children().reactive_limits->points.begin(), equipment.children().reactive_limits->points.end(),
                      [](const XiidmCurvePoint& point) { return point.min_q > point.max_q; })) {
        ++inverted;
      }
      if (equipment.kind != XiidmEquipmentKind::two_winding_transformer &&
          equipment.kind != XiidmEquipmentKind::three_winding_transformer) {
        continue;
      }
      for (std::size_t slot = 0; slot < 6; ++slot) {
        const XiidmTapChanger* changer = equipment.tap_changer(slot);
        if (changer != nullptr && !changer->tap_position) unpositioned.push_back(equipment.id);
      }
    }
    if (inverted > 0) {
      record_finding(findings, k_read_xiidm_calculation_view,
                     core::str_cat(std::to_string(inverted),
                                   " reactive capability curves contain minQ greater than maxQ; exact curve points are "
                                   "retained, and an evaluated inverted range collapses to its midpoint in the balanced "
                                   "calculation view"));
    }
    if (!unpositioned.empty()) {
      std::string samples;
      for (std::size_t i = 0; i < unpositioned.size() && i < 5; ++i) samples += (i == 0 ? "" : ", ") + unpositioned[i];
      record_finding(findings, k_read_xiidm_value_defaulted,
                     core::str_cat(std::to_string(unpositioned.size()),
                                   " XIIDM tap changers have no assigned tap position; the balanced calculation view uses "
                                   "the neutral step when present and the low step otherwise (sample transformer IDs: ",
                                   samples, ")"));
    }
  }

  // Nothing reads the document or the lookups once the detail is built: their memory goes back
  // before the network is assembled and checked.
  void release_document() {
    if (owner != nullptr) XiidmReadState spent = std::move(*owner);
    configured_bus_index.reset();
    node_index.reset();
    topology = XiidmTopology{};
    levels = LevelIndex{};
    boundary_buses = {};
    stations = {};
  }

  CaseResult<BalancedNetwork> run() {
    if (doc.voltage_levels.empty() && doc.dc_nodes.empty() && doc.dc_grounds.empty() && doc.dc_lines.empty() &&
        doc.dc_switches.empty()) {
      return xiidm_error("network has no voltage levels");
    }
    // The build reads no metadata record by its place; sorted now, the sort's keys come and go before the
    // network's lists are made.
    sort_by_identity(metadata);
    XIIDM_TRY(check_dc_references());
    XIIDM_TRY(report_unrepresented_fields());
    FastTextSet substations;
    for (const XiidmSubstation& substation : doc.substations) substations.insert(substation.id);
    for (const XiidmVoltageLevel& level : doc.voltage_levels) {
      if (level.substation && !substations.contains(*level.substation)) {
        return xiidm_error(core::str_cat("voltage level ", quoted(level.id), " references missing substation ",
                                         quoted(*level.substation)));
      }
      if (!(level.nominal_v > 0.0)) {
        return xiidm_error(core::str_cat("voltage level ", quoted(level.id), " has nonpositive nominalV"));
      }
      levels.insert_or_assign(level.id, &level);
    }
    XIIDM_TRY(calculate_xiidm_buses(doc, topology, findings));
    configured_bus_index.emplace(topology.bus_of_configured_bus);
    node_index.emplace(topology.bus_of_node);
    std::vector<Bus> buses = std::move(topology.buses);
    // The buses go into the network as they are: without the room their list grew by.
    buses.shrink_to_fit();
    calculated_buses = &buses;
    std::size_t terminal_count = doc.busbar_sections.size();
    std::array<std::size_t, static_cast<std::size_t>(XiidmEquipmentKind::lcc_station) + 1> kind_counts{};
    for (const XiidmEquipment& equipment : doc.equipment) {
      terminal_count += static_cast<std::size_t>(xiidm_side_count(equipment.kind));
      ++kind_counts[static_cast<std::size_t>(equipment.kind)];
    }
    terminals.reserve(terminal_count);
    const auto count_of = [&](XiidmEquipmentKind kind) { return kind_counts[static_cast<std::size_t>(kind)]; };
    loads.reserve(count_of(XiidmEquipmentKind::load));
    generators.reserve(count_of(XiidmEquipmentKind::generator));
    storage.reserve(count_of(XiidmEquipmentKind::battery));
    shunts.reserve(count_of(XiidmEquipmentKind::shunt));
    svcs.reserve(count_of(XiidmEquipmentKind::static_var_compensator));
    branches.reserve(count_of(XiidmEquipmentKind::line) + count_of(XiidmEquipmentKind::two_winding_transformer) +
                     doc.tie_lines.size());
    XIIDM_TRY(build_areas(buses));
    tally_equipment_mode_omissions();
    report_equipment_mode_defaults();
    report_calculation_notices();
    for (const XiidmEquipment& equipment : doc.equipment) {
      KEL_ASSIGN_OR_RETURN(std::vector<Resolved> resolved, resolve_terminals(equipment));
      switch (equipment.kind) {
        case XiidmEquipmentKind::load: XIIDM_TRY(build_load(equipment, resolved[0])); break;
        case XiidmEquipmentKind::generator: XIIDM_TRY(build_generator(equipment, resolved[0])); break;
        case XiidmEquipmentKind::battery: XIIDM_TRY(build_battery(equipment, resolved[0])); break;
        case XiidmEquipmentKind::shunt: XIIDM_TRY(build_shunt(equipment, resolved[0])); break;
        case XiidmEquipmentKind::static_var_compensator: XIIDM_TRY(build_svc(equipment, resolved[0])); break;
        case XiidmEquipmentKind::dangling_line:
          boundary_buses.insert_or_assign(equipment.id, std::pair{resolved[0].bus, resolved[0].connected});
          break;
        case XiidmEquipmentKind::line:
        case XiidmEquipmentKind::two_winding_transformer: {
          const double v1 = nominal(resolved[0].terminal.voltage_level.local_id());
          const double v2 = nominal(resolved[1].terminal.voltage_level.local_id());
          Branch branch;
          if (equipment.kind == XiidmEquipmentKind::line) {
            KEL_ASSIGN_OR_RETURN(branch, line_branch(equipment.attributes, resolved[0].bus, resolved[1].bus, v1, v2));
          } else {
            KEL_ASSIGN_OR_RETURN(branch, transformer_branch(equipment, resolved[0].bus, resolved[1].bus, v1, v2));
          }
          branch.uid = equipment.id;
          branch.in_service = resolved[0].connected && resolved[1].connected;
          XIIDM_TRY(rate_branch(equipment, branch));
          branches.push_back(std::move(branch));
          break;
        }
        case XiidmEquipmentKind::three_winding_transformer: XIIDM_TRY(build_three_winding(equipment, resolved)); break;
        case XiidmEquipmentKind::vsc_station:
        case XiidmEquipmentKind::lcc_station:
          stations.insert_or_assign(equipment.id, std::tuple{resolved[0].bus, resolved[0].connected, &equipment});
          break;
      }
      // The records above read the terminals; the detail takes them once the records are built.
      for (Resolved& terminal : resolved) terminals.push_back(std::move(terminal.terminal));
    }
    XIIDM_TRY(build_tie_and_boundary_lines(buses));
    for (const bool vsc : {true, false}) {
      for (const XiidmConverter& converter : vsc ? doc.vsc_converters : doc.lcc_converters) {
        KEL_ASSIGN_OR_RETURN(const std::vector<Resolved> sides, resolve_converter_ac_terminals(converter, vsc));
        for (const Resolved& side : sides) terminals.push_back(side.terminal);
      }
    }
    for (const XiidmHvdcLine& line : doc.hvdc_lines) XIIDM_TRY(build_hvdc(line));
    XIIDM_TRY(build_switches());
    XIIDM_TRY(select_reference_bus(buses));
    KEL_ASSIGN_OR_RETURN(DetailedConnectivity detail, detailed_connectivity());
    BalancedNetwork network = new_balanced_network(doc.network_id.value_or("network"));
    BalancedNetworkTables& body = network.body_mut();
    body.case_metadata = doc.case_metadata;
    body.source_format = doc.json_input ? SourceFormat::jiidm : SourceFormat::xiidm;
    release_document();

    buses_mut(network) = std::move(buses);
    loads_mut(network) = std::move(loads);
    shunts_mut(network) = std::move(shunts);
    static_var_compensators_mut(network) = std::move(svcs);
    branches_mut(network) = std::move(branches);
    transformers_3w_mut(network) = std::move(transformers);
    switches_mut(network) = std::move(switches);
    generators_mut(network) = std::move(generators);
    storage_mut(network) = std::move(storage);
    hvdc_mut(network) = std::move(hvdc);
    areas_mut(network) = std::move(areas);
    reset_detailed_connectivity(network) = SharedValue<DetailedConnectivity>(std::move(detail));
    assign_missing_uids(network);
    XIIDM_TRY(check_network_references(network, k_xiidm_label));
    return network;
  }
};

}  // namespace

CaseResult<BalancedNetwork> build_xiidm_network(XiidmReadState& document, FindingCollector& findings) {
  Builder builder{document, document.component_metadata, findings, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                  {}, {}, {}, {}, {}, {}, {}, {}};
  builder.owner = &document;
  return builder.run();
}

}  // namespace kelvane::tx
