// Network assembly of the IIDM reader: terminals, the checks before the build, and the pipeline.
#include "tx/format/xiidm/assembly_builder.h"

#include "tx/network/bus_renumbering.h"
#include "tx/network/component_order.h"
#include "tx/network/dc_left_out.h"

#include <array>
#include <charconv>
#include <cmath>
#include <complex>
#include <numbers>
#include <tuple>

namespace kelvane::tx::xiidm_assembly {
namespace {

// The admittance (per unit) a branch puts at its live end while its other end is open: that end's
// element of the branch's admittance matrix less what the open end feeds back through the series
// impedance. None for a branch without series impedance.
std::optional<std::complex<double>> open_end_admittance(const Branch& branch, bool live_from) {
  if (branch.r == 0 && branch.x == 0) return std::nullopt;
  const std::complex<double> series = 1.0 / std::complex<double>(branch.r, branch.x);
  const std::complex<double> shunt_from =
      branch.charging ? std::complex<double>(branch.charging->g_fr, branch.charging->b_fr)
                      : std::complex<double>(0, branch.b / 2);
  const std::complex<double> shunt_to = branch.charging ? std::complex<double>(branch.charging->g_to, branch.charging->b_to)
                                                        : std::complex<double>(0, branch.b / 2);
  const std::complex<double> tap =
      std::polar(branch.tap == 0 ? 1.0 : branch.tap, branch.shift * std::numbers::pi / 180);
  const std::complex<double> y_ff = (series + shunt_from) / std::norm(tap);
  const std::complex<double> y_ft = -series / std::conj(tap);
  const std::complex<double> y_tf = -series / tap;
  const std::complex<double> y_tt = series + shunt_to;
  return live_from ? y_ff - y_ft * y_tf / y_tt : y_tt - y_tf * y_ft / y_ff;
}

}  // namespace

// Up to this many metadata records from a cursor are looked at before the identifier index.
constexpr std::size_t k_walk_order_scan = 8;

const ComponentId* Builder::walked_identity(std::string_view type, std::string_view id,
                                            std::size_t& cursor) const noexcept {
  if (!metadata_in_walk_order) return nullptr;
  const auto typed = [&](const ComponentId& made) { return core::same_short_text(made.component_type(), type); };
  const std::size_t end = std::min(metadata.size(), cursor + k_walk_order_scan);
  for (std::size_t at = cursor; at < end; ++at) {
    const ComponentId& made = metadata[at].component;
    if (!core::same_short_text(made.local_id(), id)) continue;
    // Ids are unique across types: no other record holds this one.
    if (!typed(made)) return nullptr;
    cursor = at + 1;
    return &made;
  }
  const XiidmIdentifierIndex::Entry* entry = doc.identifiers.find(id);
  if (entry == nullptr || entry->metadata >= metadata.size()) return nullptr;
  const ComponentId& made = metadata[entry->metadata].component;
  if (!core::same_short_text(made.local_id(), id) || !typed(made)) return nullptr;
  cursor = entry->metadata + 1;
  return &made;
}

const ComponentId* Builder::walked_equipment_identity(const XiidmEquipment& equipment) const noexcept {
  // The walk registered the record's identity, of its id and type, where the record names it.
  if (!metadata_in_walk_order || equipment.metadata >= metadata.size()) return nullptr;
  return &metadata[equipment.metadata].component;
}

double Builder::nominal(std::string_view level) const { return levels.find(level)->second.level->nominal_v; }

CaseResult<std::uint64_t> Builder::find_point(std::string_view level, std::optional<std::string_view> bus,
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

std::size_t Builder::searched_node_ordinal(std::int32_t node, const LevelEntry& entry) const noexcept {
  const auto number_at = [&](std::size_t ordinal) { return topology.bus_of_node[ordinal].first.second; };
  std::size_t low = entry.first_node, high = entry.first_node + entry.node_count;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (number_at(middle) < node) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < entry.first_node + entry.node_count && number_at(low) == node ? low : NodeIndex::k_absent;
}

// The refusal of a bus its level does not have (out of line: only a refusal reaches it).
[[gnu::cold, gnu::noinline]] static CaseError missing_configured_bus(std::string_view level, std::string_view bus) {
  return xiidm_error(core::str_cat("voltage level ", quoted(level), " references missing bus ", quoted(bus)));
}

// In line in the sides' resolution, its only reader: most look-ups end in the level's short run.
[[gnu::always_inline]] inline CaseResult<std::pair<std::uint64_t, const ComponentId*>> Builder::find_configured_bus(
    std::string_view level, std::string_view bus, const LevelEntry* level_entry) {
  const std::size_t ordinal = configured_bus_ordinal(level, bus, level_entry);
  const ConfiguredBusIndex::Entry* entry =
      ordinal != ConfiguredBusIndex::k_absent ? &configured_bus_index->at(ordinal) : nullptr;
  if (entry == nullptr) [[unlikely]] return missing_configured_bus(level, bus);
  // The identities the walk made are taken when the stated values are; any other is made here.
  OptionalComponentId& known = configured_bus_identities[ordinal];
  if (!known) [[unlikely]] XIIDM_TRY(assign_id(known, "bus", bus));
  return std::pair<std::uint64_t, const ComponentId*>{entry->second, &*known};
}

void Builder::note_level_runs() {
  // A run of keys of one level names that level's entry, found once for the run.
  const auto note = [&](const auto& index, auto first_of, auto count_of, std::vector<const LevelEntry*>& level_of) {
    level_of.assign(index.size(), nullptr);
    for (std::size_t at = 0; at < index.size();) {
      const std::string_view level = index.at(at).first.first;
      std::size_t end = at + 1;
      while (end < index.size() && core::same_short_text(index.at(end).first.first, level)) ++end;
      if (const auto found = levels.find(level); found != levels.end()) {
        found->second.*first_of = at;
        found->second.*count_of = end - at;
        std::fill(level_of.begin() + static_cast<std::ptrdiff_t>(at), level_of.begin() + static_cast<std::ptrdiff_t>(end),
                  &found->second);
      }
      at = end;
    }
  };
  note(*configured_bus_index, &LevelEntry::first_bus, &LevelEntry::bus_count, configured_bus_levels);
  note(topology.bus_of_node, &LevelEntry::first_node, &LevelEntry::node_count, node_levels);
}

CaseResult<void> Builder::resolve_side(const XiidmEquipment& equipment, int side, Resolved& out,
                                      const ComponentId* equipment_id) {
  KEL_ASSIGN_OR_RETURN(const std::string_view level, equipment_side_voltage_level(equipment, side));
  const auto found = side_level(level);
  if (found == levels.end()) {
    return xiidm_error(core::str_cat("equipment ", quoted(equipment.id), " terminal ", std::to_string(side),
                                     " references missing voltage level ", quoted(level)));
  }
  out.level = &found->second;
  return resolve_connection(xiidm_component_type(equipment.kind), equipment.id, level, equipment.attributes, side, out,
                            equipment_id, found->second.component ? &*found->second.component : nullptr);
}

CaseResult<bool> Builder::side_stated(const Map& map, int side) {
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

// The attribute names of one side (the side digit appended), then the plain names side 1 falls back
// to, in the order `gather_attributes` is given them.
enum SideAttribute : std::size_t { bus_name, connectable_name, node_name, p_name, q_name, plain_offset };
constexpr AttributeNames<10> k_side_attribute_names[] = {
    AttributeNames<10>({"bus1", "connectableBus1", "node1", "p1", "q1", "bus", "connectableBus", "node", "p", "q"}),
    AttributeNames<10>({"bus2", "connectableBus2", "node2", "p2", "q2", "bus", "connectableBus", "node", "p", "q"}),
    AttributeNames<10>({"bus3", "connectableBus3", "node3", "p3", "q3", "bus", "connectableBus", "node", "p", "q"}),
};

// The names of every side of a record with two or three sides, for one pass over its attributes:
// those of side n from 5(n - 1), then the plain names side 1 falls back to, then each side's voltage
// level.
constexpr std::size_t k_sides_plain_offset = 15;
constexpr std::size_t k_sides_level_offset = 20;
constexpr AttributeNames<23> k_all_sides_attribute_names(std::array<std::string_view, 23>{
    "bus1", "connectableBus1", "node1", "p1", "q1", "bus2", "connectableBus2", "node2", "p2", "q2", "bus3",
    "connectableBus3", "node3", "p3", "q3", "bus", "connectableBus", "node", "p", "q", "voltageLevelId1",
    "voltageLevelId2", "voltageLevelId3"});

// The same followed by the numbers of a line (its flows are among the sides' names) and the names
// selecting its limit groups on sides 1 and 2 (list, single), so that a line's attributes are read in
// one pass for its sides, its element and its ratings.
constexpr std::size_t k_line_numbers_offset = 23;
constexpr std::size_t k_line_selection_offset = 29;
constexpr AttributeNames<33> k_line_attribute_names(std::array<std::string_view, 33>{
    "bus1", "connectableBus1", "node1", "p1", "q1", "bus2", "connectableBus2", "node2", "p2", "q2", "bus3",
    "connectableBus3", "node3", "p3", "q3", "bus", "connectableBus", "node", "p", "q", "voltageLevelId1",
    "voltageLevelId2", "voltageLevelId3", "r", "x", "g1", "b1", "g2", "b2", "selectedOperationalLimitsGroupIds1",
    "selectedOperationalLimitsGroupId1", "selectedOperationalLimitsGroupIds2", "selectedOperationalLimitsGroupId2"});

CaseResult<void> Builder::resolve_connection(std::string_view type, std::string_view id, std::string_view level,
                                             const Map& map, int side, Resolved& out, const ComponentId* equipment_id,
                                             const ComponentId* level_id) {
  const auto resolve_named = [&](const AttributeNames<10>& names) {
    const std::array<std::optional<std::string_view>, 10> texts = gather_attributes(map, names);
    return resolve_gathered(type, id, level, map, side, SideTexts{names.names().data(), texts.data()},
                            SideTexts{names.names().data() + plain_offset, texts.data() + plain_offset}, out,
                            equipment_id, level_id);
  };
  if (side < 1 || side > 3) [[unlikely]] {
    // Sides past the third never occur; their names are spelled out as they come.
    const std::string digit = std::to_string(side);
    const std::array<std::string, 5> spelled = {core::str_cat("bus", digit), core::str_cat("connectableBus", digit),
                                                core::str_cat("node", digit), core::str_cat("p", digit),
                                                core::str_cat("q", digit)};
    return resolve_named(AttributeNames<10>(std::array<std::string_view, 10>{
        spelled[0], spelled[1], spelled[2], spelled[3], spelled[4], "bus", "connectableBus", "node", "p", "q"}));
  }
  return resolve_named(k_side_attribute_names[side - 1]);
}

template <std::size_t N>
CaseResult<void> Builder::resolve_side_of(const XiidmEquipment& equipment, int side,
                                          const std::array<std::optional<std::string_view>, N>& texts, Resolved& out,
                                          const ComponentId* equipment_id) {
  const std::size_t level_at = k_sides_level_offset + static_cast<std::size_t>(side) - 1;
  const std::optional<std::string_view> level = texts[level_at];
  if (!level || level->empty()) {
    return xiidm_error(core::str_cat("missing required attribute `", k_all_sides_attribute_names[level_at], "`"));
  }
  const auto found = side_level(*level);
  if (found == levels.end()) {
    return xiidm_error(core::str_cat("equipment ", quoted(equipment.id), " terminal ", std::to_string(side),
                                     " references missing voltage level ", quoted(*level)));
  }
  out.level = &found->second;
  const std::size_t first = 5 * (static_cast<std::size_t>(side) - 1);
  const std::string_view* names = k_all_sides_attribute_names.names().data();
  return resolve_gathered(xiidm_component_type(equipment.kind), equipment.id, *level, equipment.attributes, side,
                          SideTexts{names + first, texts.data() + first},
                          SideTexts{names + k_sides_plain_offset, texts.data() + k_sides_plain_offset}, out,
                          equipment_id, found->second.component ? &*found->second.component : nullptr);
}

CaseResult<void> Builder::resolve_gathered(std::string_view type, std::string_view id, std::string_view level,
                                           const Map& map, int side, SideTexts suffixed, SideTexts plain,
                                           Resolved& out, const ComponentId* equipment_id,
                                           const ComponentId* level_id) {
  // The suffixed name of a side, or for side 1 the plain one when the suffixed is absent.
  const auto sided = [&](SideAttribute attribute) -> SideTexts {
    return side == 1 && !suffixed.texts[attribute] ? SideTexts{plain.names + attribute, plain.texts + attribute}
                                                   : SideTexts{suffixed.names + attribute, suffixed.texts + attribute};
  };
  const std::optional<std::string_view> bus = *sided(bus_name).texts;
  const std::optional<std::string_view> connectable = *sided(connectable_name).texts;
  std::optional<std::int32_t> node;
  if (const SideTexts at = sided(node_name); *at.texts) {
    // The text found already gives the number; one that is no integer is refused by the reader
    // that looks it up.
    node = parse_int32(**at.texts);
    if (!node) {
      KEL_ASSIGN_OR_RETURN(node, optional_int_attribute(map, *at.names));
    }
  }
  if (out.make_in != nullptr && equipment_id != nullptr && level_id != nullptr) [[likely]] {
    // A fresh record in the list, made with copies of the side's identities, both made already.
    out.made_at = out.make_in->size();
    out.make_in->emplace_back(std::nullopt, *equipment_id, static_cast<std::uint8_t>(side), true, *level_id);
  } else if (out.make_in != nullptr) {
    // A fresh record in the list, made with the side's identities: those made here move into it.
    OptionalComponentId own_equipment, own_level;
    if (equipment_id == nullptr) {
      XIIDM_TRY(assign_id(own_equipment, type, id));
    }
    if (level_id == nullptr) {
      XIIDM_TRY(assign_id(own_level, "voltage_level", level));
    }
    out.made_at = out.make_in->size();
    // Each identity copied when given, moved when made here.
    const auto make = [&](auto&& equipment, auto&& level_identity) {
      out.make_in->emplace_back(std::nullopt, std::forward<decltype(equipment)>(equipment),
                                static_cast<std::uint8_t>(side), true,
                                std::forward<decltype(level_identity)>(level_identity));
    };
    // One of them at least is made here (both given are copied above).
    if (equipment_id != nullptr) {
      make(*equipment_id, std::move(*own_level));
    } else if (level_id != nullptr) {
      make(std::move(*own_equipment), *level_id);
    } else {
      make(std::move(*own_equipment), std::move(*own_level));
    }
  } else {
    Terminal& made = out.made();
    if (equipment_id != nullptr) {
      made.equipment = *equipment_id;
    } else {
      XIIDM_TRY(assign_id(made.equipment, type, id));
    }
    made.terminal = static_cast<std::uint8_t>(side);
    if (level_id != nullptr) {
      made.voltage_level = *level_id;
    } else {
      XIIDM_TRY(assign_id(made.voltage_level, "voltage_level", level));
    }
  }
  Terminal& made = out.made();
  if (bus) {
    KEL_ASSIGN_OR_RETURN(const auto found, find_configured_bus(level, *bus, out.level));
    out.bus = found.first;
    made.bus = *found.second;
    if (connectable && core::same_short_text(*connectable, *bus)) {
      made.connectable_bus = made.bus;
    } else if (connectable) {
      XIIDM_TRY(assign_id(made.connectable_bus, "bus", *connectable));
    }
  } else if (node) {
    const std::size_t ordinal = node_ordinal(level, *node, out.level);
    if (ordinal == NodeIndex::k_absent) {
      // The refusal of a node the level does not have.
      KEL_ASSIGN_OR_RETURN(out.bus, find_point(level, std::nullopt, node));
    } else {
      out.bus = topology.bus_of_node[ordinal].second;
    }
    XIIDM_TRY(assign_node_identity_at(made.node, level, *node, ordinal));
    if (!topology.detached_nodes.empty() &&
        xiidm_node_detached(topology, level, *node)) {
      out.connected = false;
    }
  } else if (connectable) {
    KEL_ASSIGN_OR_RETURN(const auto found, find_configured_bus(level, *connectable, out.level));
    out.bus = found.first;
    made.connectable_bus = *found.second;
    out.connected = false;
  } else {
    return xiidm_error(core::str_cat("terminal ", std::to_string(side), " has no bus, connectableBus, or node"));
  }
  made.connected = out.connected;
  // A side's flow under its suffixed name; side 1 falls back to the plain name.
  const SideTexts p_at = sided(p_name), q_at = sided(q_name);
  // Read in line where the plain conversion takes the text.
  if (!plain_number(*p_at.texts, made.active_power_mw)) {
    KEL_ASSIGN_OR_RETURN(made.active_power_mw, number_from(map, *p_at.names, *p_at.texts));
  }
  if (!plain_number(*q_at.texts, made.reactive_power_mvar)) {
    KEL_ASSIGN_OR_RETURN(made.reactive_power_mvar, number_from(map, *q_at.names, *q_at.texts));
  }
  return {};
}

CaseResult<std::vector<Resolved>> Builder::resolve_converter_ac_terminals(const XiidmConverter& converter, bool vsc) {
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
    XIIDM_TRY(resolve_connection(converter_type(vsc), converter.id, converter.voltage_level, converter.attributes,
                                 side, out.emplace_back()));
  }
  return out;
}

std::string_view Builder::converter_type(bool vsc) {
  return vsc ? "voltage_source_converter" : "line_commutated_converter";
}

CaseResult<std::vector<Resolved>> Builder::resolve_terminals(const XiidmEquipment& equipment) {
  std::vector<Resolved> out;
  XIIDM_TRY(resolve_terminals_into(equipment, out));
  return out;
}

CaseResult<void> Builder::resolve_terminals_into(const XiidmEquipment& equipment, std::vector<Resolved>& out,
                                                 std::vector<Terminal>* made_in) {
  const int count = xiidm_side_count(equipment.kind);
  // The sides already in the list are made fresh again in place: their identities keep their room.
  if (out.size() > static_cast<std::size_t>(count)) out.resize(static_cast<std::size_t>(count));
  for (Resolved& resolved : out) {
    if (made_in != nullptr) {
      resolved.reset_side();
    } else {
      resolved.reset();
    }
  }
  out.reserve(static_cast<std::size_t>(count));
  // The first side takes the equipment's identity (the walk's, or one made here); the others copy it.
  // Filled where it stays: a side's terminal is not moved on its way into the list.
  const auto slot = [&](int side) -> Resolved& {
    Resolved& resolved =
        static_cast<std::size_t>(side) <= out.size() ? out[static_cast<std::size_t>(side) - 1] : out.emplace_back();
    resolved.make_in = made_in;
    return resolved;
  };
  // The identity the walk made for the record serves its first side.
  const ComponentId* walked = walked_equipment_identity(equipment);
  const auto equipment_of = [&](int side) { return side == 1 ? walked : &out.front().made().equipment; };
  if (equipment.kind == XiidmEquipmentKind::line) {
    // A line's sides and numbers read their names in one pass over its attributes; the line's element
    // reads the texts found here.
    gather_attributes_into(line_texts, equipment.attributes, k_line_attribute_names);
    for (int side = 1; side <= count; ++side) {
      Resolved& resolved = slot(side);
      XIIDM_TRY(resolve_side_of(equipment, side, line_texts, resolved, equipment_of(side)));
    }
    return {};
  }
  if (count == 2 || count == 3) {
    // The sides of a record with several read their names in one pass over its attributes.
    const auto texts = gather_attributes(equipment.attributes, k_all_sides_attribute_names);
    for (int side = 1; side <= count; ++side) {
      Resolved& resolved = slot(side);
      XIIDM_TRY(resolve_side_of(equipment, side, texts, resolved, equipment_of(side)));
    }
    return {};
  }
  if (made_in != nullptr && (equipment.kind == XiidmEquipmentKind::load || equipment.kind == XiidmEquipmentKind::generator)) {
    // A load's or generator's side and numbers read their names in one pass over its attributes; its
    // element reads the texts found here.
    gather_attributes_into(injection_texts, equipment.attributes, k_injection_attribute_names);
    XIIDM_TRY(resolve_injection_side(equipment, injection_texts, slot(1), walked));
    return {};
  }
  for (int side = 1; side <= count; ++side) {
    Resolved& resolved = slot(side);
    XIIDM_TRY(resolve_side(equipment, side, resolved, equipment_of(side)));
  }
  return {};
}

CaseResult<void> Builder::resolve_injection_side(const XiidmEquipment& equipment, const InjectionTexts& texts,
                                                 Resolved& out, const ComponentId* equipment_id) {
  KEL_ASSIGN_OR_RETURN(const std::string_view level, equipment_side_voltage_level(equipment, 1));
  const auto found = side_level(level);
  if (found == levels.end()) {
    return xiidm_error(core::str_cat("equipment ", quoted(equipment.id), " terminal 1 references missing voltage level ",
                                     quoted(level)));
  }
  out.level = &found->second;
  const std::string_view* names = k_injection_attribute_names.names().data();
  return resolve_gathered(xiidm_component_type(equipment.kind), equipment.id, level, equipment.attributes, 1,
                          SideTexts{names, texts.data()}, SideTexts{names + plain_offset, texts.data() + plain_offset},
                          out, equipment_id, found->second.component ? &*found->second.component : nullptr);
}

CaseResult<TerminalReference> Builder::resolve_reference(const XiidmTerminalRef& reference) {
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

CaseResult<std::optional<std::uint64_t>> Builder::reference_bus(const XiidmTerminalRef& reference) {
  KEL_ASSIGN_OR_RETURN(const TerminalReference resolved, resolve_reference(reference));
  if (resolved.equipment.component_type() == "busbar_section") {
    for (const XiidmBusbarSection& section : doc.busbar_sections) {
      if (section.id != reference.id) continue;
      const std::uint64_t* found = xiidm_bus_of_node(topology, section.voltage_level, section.node);
      if (found == nullptr) return std::optional<std::uint64_t>{};
      return std::optional<std::uint64_t>{*found};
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

CaseResult<double> Builder::steady_state(const XiidmEquipment& equipment, std::string_view name) {
  KEL_ASSIGN_OR_RETURN(const std::optional<double> value, optional_number_attribute(equipment.attributes, name));
  if (value) return *value;
  const std::string_view type = xiidm_component_type(equipment.kind);
  if (!doc.equipment_mode()) {
    return xiidm_error(core::str_cat(type, " ", quoted(equipment.id), " is missing required numeric attribute ", quoted(name)));
  }
  note_equipment_default(type, equipment.id, name);
  return 0.0;
}

void Builder::note_equipment_default(std::string_view type, std::string_view id, std::string_view name) {
  const auto found = tally.find({type, name});
  if (found != tally.end() && found->second.count > k_omission_notice_limit) return;
  record_finding(findings, k_read_xiidm_value_defaulted,
                 core::str_cat("XIIDM equipment-mode ", quoted(type), " ", quoted(id), " has no ", quoted(name),
                               "; the balanced calculation view uses 0"));
}

void Builder::tally_equipment_mode_omissions() {
  if (!doc.equipment_mode()) return;
  for (const XiidmEquipment& equipment : doc.equipment) {
    for (const SteadyStateAttribute& attribute : steady_state_attributes(equipment.kind)) {
      if (equipment.attributes.contains(attribute.name)) continue;
      OmissionCount& entry = tally[{xiidm_component_type(equipment.kind), attribute.name}];
      ++entry.count;
      if (entry.samples.size() < k_omission_samples) entry.samples.emplace_back(equipment.id);
    }
  }
}

void Builder::report_equipment_mode_defaults() {
  for (const auto& [key, entry] : tally) {
    if (entry.count <= k_omission_notice_limit) continue;
    record_finding(findings, k_read_xiidm_value_defaulted,
                   core::str_cat(std::to_string(entry.count), " XIIDM equipment-mode ", key.first, " records have no ",
                                 quoted(key.second), "; the balanced calculation view uses 0 (sample IDs: ",
                                 joined_samples(entry.samples), ")"));
  }
}

CaseResult<std::optional<std::uint32_t>> Builder::read_section_count(const XiidmEquipment& shunt) {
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

namespace {

// The places among a load's or generator's texts found with its side of its steady-state names (in
// the order of `steady_state_attributes`) and of a generator's ratedS.
constexpr std::size_t k_load_steady_places[] = {Builder::k_injection_load_offset, Builder::k_injection_load_offset + 1};
constexpr std::size_t k_generator_steady_places[] = {Builder::k_injection_generator_offset + 1,
                                                     Builder::k_injection_generator_offset + 2,
                                                     Builder::k_injection_generator_offset + 6};
constexpr std::size_t k_rated_apparent_power_place = Builder::k_injection_generator_offset + 7;
constexpr bool steady_places_match(std::span<const SteadyStateAttribute> attributes, std::span<const std::size_t> places) {
  if (attributes.size() != places.size()) return false;
  for (std::size_t at = 0; at < places.size(); ++at) {
    if (Builder::k_injection_attribute_names[places[at]] != attributes[at].name) return false;
  }
  return true;
}
static_assert(steady_places_match(k_load_steady_state, k_load_steady_places));
static_assert(steady_places_match(k_generator_steady_state, k_generator_steady_places));
static_assert(Builder::k_injection_attribute_names[k_rated_apparent_power_place] == "ratedS");

}  // namespace

void Builder::note_detail_attributes(const XiidmEquipment& equipment, const InjectionTexts* texts) {
  // A load's or generator's texts found with its side tell which names it states, without a look-up.
  const std::size_t* places = nullptr;
  if (texts != nullptr && equipment.kind == XiidmEquipmentKind::load) places = k_load_steady_places;
  if (texts != nullptr && equipment.kind == XiidmEquipmentKind::generator) places = k_generator_steady_places;
  const auto stated = [&](std::string_view name, const std::size_t* place) {
    return place != nullptr ? (*texts)[*place].has_value() : equipment.attributes.contains(name);
  };
  std::uint8_t marks = 0;
  unsigned bit = 0;
  for (const SteadyStateAttribute& attribute : steady_state_attributes(equipment.kind)) {
    if (attribute.mark && !stated(attribute.name, places != nullptr ? places + bit : nullptr)) {
      marks |= static_cast<std::uint8_t>(1u << bit);
    }
    ++bit;
  }
  if (equipment.kind == XiidmEquipmentKind::generator &&
      !stated("ratedS", places != nullptr ? &k_rated_apparent_power_place : nullptr)) {
    marks |= k_rated_apparent_power_omitted;
  }
  omission_marks.push_back(marks);
  // A branch's ratings read the selection of both its sides already.
  const bool noted = selection_noted_for == &equipment;
  selection_noted_for = nullptr;
  for (std::size_t place = 0; place < equipment.limit_groups.size(); ++place) {
    const XiidmLimitGroup& group = equipment.limit_groups[place];
    bool selected = false;
    // The detail stops at the first refusal, so nothing past it is read.
    if (!limit_selection_error && noted && (group.side == 1 || group.side == 2)) {
      selected = noted_selection[place] != 0;
    } else if (!limit_selection_error) {
      CaseResult<void> read = selected_ids_into(equipment, group.side, selection_scratch);
      if (read.ok()) {
        selected = selection_scratch.contains(group.id);
      } else {
        limit_selection_error.emplace(limit_group_selected.size(), std::move(read).error());
      }
    }
    limit_group_selected.push_back(selected ? 1 : 0);
  }
}

CaseResult<std::vector<OmittedField>> Builder::collect_omitted_fields() const {
  std::vector<OmittedField> out;
  std::size_t first_side = 0;  // where the record's first side stands in the terminals
  for (std::size_t at = 0; at < doc.equipment.size(); ++at) {
    const XiidmEquipment& equipment = doc.equipment[at];
    const std::uint8_t marks = omission_marks[at];
    const std::size_t sides = static_cast<std::size_t>(xiidm_side_count(equipment.kind));
    const std::size_t first = std::exchange(first_side, first_side + sides);
    if (marks == 0 && !(equipment.kind == XiidmEquipmentKind::shunt && equipment.children().g_omitted)) continue;
    // The identity is that of the record's terminals, or made again only for a record that left
    // something out (the terminals made every one of them already, so making it cannot fail here).
    const ComponentId* known = sides > 0 ? first_side_identity(equipment, first) : nullptr;
    OptionalComponentId identity;
    const auto mark = [&](OmittedFieldKind kind) -> CaseResult<void> {
      if (known == nullptr) {
        if (!identity) XIIDM_TRY(assign_id(identity, xiidm_component_type(equipment.kind), equipment.id));
        known = &*identity;
      }
      out.push_back({*known, kind});
      return {};
    };
    unsigned bit = 0;
    for (const SteadyStateAttribute& attribute : steady_state_attributes(equipment.kind)) {
      if (attribute.mark && ((marks >> bit) & 1u) != 0) XIIDM_TRY(mark(*attribute.mark));
      ++bit;
    }
    if (equipment.kind == XiidmEquipmentKind::generator && (marks & k_rated_apparent_power_omitted) != 0) {
      XIIDM_TRY(mark(OmittedFieldKind::rated_apparent_power));
    }
    if (equipment.kind == XiidmEquipmentKind::shunt && equipment.children().g_omitted) {
      XIIDM_TRY(mark(OmittedFieldKind::shunt_conductance_per_section));
    }
  }
  return out;
}

CaseResult<std::optional<ReactiveRange>> Builder::reactive_range(const XiidmEquipment& equipment, std::string_view label,
                                                                 double p) {
  if (!equipment.children().reactive_limits) return std::optional<ReactiveRange>{};
  const auto evaluated = evaluate_reactive_limits(label, stored_reactive_limits(*equipment.children().reactive_limits), p);
  if (const auto* message = std::get_if<std::string>(&evaluated)) return xiidm_error(*message);
  return std::optional<ReactiveRange>{std::get<ReactiveRange>(evaluated)};
}

ReactiveLimits Builder::stored_reactive_limits(const XiidmReactiveLimits& limits) {
  if (!limits.curve) return MinMaxReactiveLimits{limits.min_q, limits.max_q, limits.properties};
  ReactiveCapabilityCurve curve;
  curve.properties = limits.properties;
  curve.points.reserve(limits.points.size());
  for (const XiidmCurvePoint& point : limits.points) {
    curve.points.push_back({point.p, point.min_q, point.max_q, point.properties});
  }
  return curve;
}

std::optional<ActivePowerControl> Builder::active_power_control(const XiidmEquipment& equipment) {
  if (!equipment.children().active_power_control) return std::nullopt;
  const XiidmActivePowerControl& apc = *equipment.children().active_power_control;
  return ActivePowerControl{apc.participate, apc.droop, apc.participation_factor, apc.min_target_p, apc.max_target_p};
}

CaseResult<void> Builder::check_dc_references() {
  FastTextSet nodes;
  for (const DcNode& node : doc.dc_nodes) nodes.emplace(node.component.local_id());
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

CaseResult<void> Builder::report_unrepresented_fields() {
  for (const XiidmEquipment& equipment : doc.equipment) {
    const Map& map = equipment.attributes;
    const auto note = [&](std::string_view subject, std::string_view attribute, std::string_view value,
                          std::string_view tail) {
      record_finding(findings, k_read_xiidm_field_unmapped,
                     core::str_cat("XIIDM ", subject, " ", quoted(equipment.id), " has `", attribute, "=", value, "`; ", tail));
    };
    switch (equipment.kind) {
      case XiidmEquipmentKind::load:
        if (const std::optional<std::string_view> type = map.find("loadType"); type && *type != "UNDEFINED") {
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

void Builder::report_calculation_notices() {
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
      if (changer != nullptr && !changer->tap_position) unpositioned.emplace_back(equipment.id);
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

bool Builder::reads_terminal_references() const {
  if (!doc.slack_terminals.empty() || !doc.vsc_converters.empty() || !doc.lcc_converters.empty()) return true;
  for (const XiidmEquipment& equipment : doc.equipment) {
    if (equipment.children().regulating_terminal) return true;
    if (!equipment.tap_changers) continue;
    for (const std::optional<XiidmTapChanger>& changer : *equipment.tap_changers) {
      if (changer && changer->regulating_terminal) return true;
    }
  }
  return false;
}

void Builder::release_document() {
  // The document is destroyed and made again empty where it stands: a move of its members into a
  // local first would only copy them to destroy them there.
  static_assert(std::is_nothrow_default_constructible_v<XiidmReadState>);
  if (owner != nullptr) {
    std::destroy_at(owner);
    std::construct_at(owner);
  }
  configured_bus_index.reset();
  configured_bus_identities = {};
  node_index.reset();
  node_records = {};
  unsettled_nodes = {};
  refused_nodes = {};
  configured_bus_levels = {};
  node_levels = {};
  topology = XiidmTopology{};
  last_side_level = nullptr;
  levels = LevelIndex{};
  boundary_buses = {};
  stations = {};
}

CaseResult<BalancedNetwork> Builder::run() {
  // A document without voltage levels (PowSybl's empty network) reads as a network without buses.
  // Until the equipment is built, the identities the walk made serve the records made here; the
  // metadata records are sorted after that.
  metadata_in_walk_order = true;
  XIIDM_TRY(check_dc_references());
  XIIDM_TRY(report_unrepresented_fields());
  // A substation the walk registered is one of the document's substations (and the other way
  // round): its record tells whether a level's substation exists.
  // The walk's identity of a substation, level or bus: the record at the place the element keeps,
  // else (a record made after the walk) found as any other.
  const auto walked_of = [&](std::uint32_t place, std::string_view type, std::string_view id,
                             std::size_t& cursor) -> const ComponentId* {
    if (place < metadata.size()) return &metadata[place].component;
    return walked_identity(type, id, cursor);
  };
  // The switches' identities, copied at once in turn with the document's switches.
  switch_identities.reserve(doc.switches.size());
  for (const XiidmSwitch& element : doc.switches) {
    switch_identities.push_back(element.metadata < metadata.size() ? OptionalComponentId(metadata[element.metadata].component)
                                                                   : OptionalComponentId());
  }
  std::size_t substation_cursor = 0;
  substation_identities.reserve(doc.substations.size());
  for (const XiidmSubstation& substation : doc.substations) {
    const ComponentId* walked = walked_of(substation.metadata, "substation", substation.id, substation_cursor);
    substation_identities.push_back(walked != nullptr ? OptionalComponentId(*walked) : OptionalComponentId());
  }
  // Levels mostly follow their substations: the one the previous level named, or the next, is
  // looked at first.
  std::size_t named_substation = 0;
  substation_cursor = 0;
  const auto known_substation = [&](std::string_view id) {
    for (const std::size_t at : {named_substation, named_substation + 1}) {
      if (at < substation_identities.size() && substation_identities[at] &&
          core::same_short_text(substation_identities[at]->local_id(), id)) {
        named_substation = at;
        return true;
      }
    }
    return walked_identity("substation", id, substation_cursor) != nullptr;
  };
  levels.reserve(doc.voltage_levels.size());
  for (const XiidmVoltageLevel& level : doc.voltage_levels) {
    if (level.substation && !known_substation(*level.substation)) {
      return xiidm_error(core::str_cat("voltage level ", quoted(level.id), " references missing substation ",
                                       quoted(*level.substation)));
    }
    if (!(level.nominal_v > 0.0)) {
      return xiidm_error(core::str_cat("voltage level ", quoted(level.id), " has nonpositive nominalV"));
    }
    OptionalComponentId component;
    if (const ComponentId* walked = walked_of(level.metadata, "voltage_level", level.id, level_cursor)) {
      component = *walked;
    } else if (core::Result<ComponentId> identity = core::new_component_id("voltage_level", std::string(level.id)); identity.ok()) {
      component = std::move(identity).value();
    }
    levels.insert(level.id, LevelEntry{&level, std::move(component)});
  }
  // Past the levels' check, the identifier index serves only the terminal references: without any,
  // it goes back before the build takes its room (the walk's identities are then found from the
  // cursors alone).
  if (owner != nullptr && !reads_terminal_references()) XiidmIdentifierIndex spent = std::exchange(owner->identifiers, {});
  XIIDM_TRY(calculate_xiidm_buses(doc, levels, topology, findings));
  configured_bus_index.emplace(topology.bus_of_configured_bus);
  configured_bus_identities.resize(topology.bus_of_configured_bus.size());
  node_index.serve(topology.bus_of_node);
  note_level_runs();
  node_records.reserve(topology.bus_of_node.size());
  {
    // Never destroyed: a read may still be running while the process exits.
    static const core::ComponentType& node_type =
        *new core::ComponentType(core::new_component_type("connectivity_node").value());
    // "{level}/{node}", spelled in one buffer for every node; the nodes of a level stand together,
    // and their level's part is spelled once for them, checked once for a NUL byte (the separator and
    // the digits hold none), so that a node's text is bounded when it is short enough. The buffer is
    // on the stack unless a level's part is too long for it.
    constexpr std::size_t k_number_bytes = 11;  // "-2147483648"
    char short_text[128];
    std::string long_text;
    char* text = short_text;
    std::size_t capacity = sizeof short_text;
    std::size_t level_part = 0;  // the level's part with its separator
    bool level_clean = false;    // whether the level's part holds no NUL byte
    std::string_view spelled_level;
    bool level_spelled = false;
    for (const auto& [key, bus] : topology.bus_of_node) {
      if (!level_spelled || !core::same_short_text(spelled_level, key.first)) {
        spelled_level = key.first;
        level_spelled = true;
        level_part = key.first.size() + 1;
        level_clean = std::memchr(key.first.data(), '\0', key.first.size()) == nullptr;
        if (level_part + k_number_bytes <= sizeof short_text) {
          text = short_text;
          capacity = sizeof short_text;
        } else {
          long_text.resize(level_part + k_number_bytes);
          text = long_text.data();
          capacity = long_text.size();
        }
        std::memcpy(text, key.first.data(), key.first.size());
        text[key.first.size()] = '/';
      }
      const char* end = std::to_chars(text + level_part, text + capacity, key.second).ptr;
      const std::string_view spelled(text, static_cast<std::size_t>(end - text));
      // Made in its place in the list with its level's identity, its own checked as `new_component_id`
      // checks it (a placeholder where either is refused).
      const std::size_t ordinal = node_records.size();
      const LevelEntry* level = node_levels[ordinal];
      const ComponentId* made_level = level != nullptr && level->component ? &*level->component : nullptr;
      const ComponentId& level_identity = made_level != nullptr ? *made_level : unset_id();
      if (level_clean && spelled.size() <= core::k_max_identifier_bytes) [[likely]] {
        node_records.emplace_back(core::bounded_component_id(node_type, spelled), level_identity, key.second, bus);
      } else {
        node_records.emplace_back(unset_id(), level_identity, key.second, bus);
        refused_nodes.push_back(ordinal);
      }
      if (made_level == nullptr || (!refused_nodes.empty() && refused_nodes.back() == ordinal)) [[unlikely]] {
        unsettled_nodes.push_back(ordinal);
      }
    }
  }
  {
    // The stated values of the configured buses by ordinal (for the detail), and the identities the
    // walk made for them, in the order it made them.
    StatedBusValues stated(topology.bus_of_configured_bus.size());
    bool every_bus_configured = true;
    std::size_t bus_cursor = 0;
    LevelIndex::Entry* bus_level = nullptr;
    for (const XiidmBus& bus : doc.buses) {
      if (!bus.id) {
        every_bus_configured = false;
        continue;
      }
      // The buses of a level follow each other, and the levels' buses the levels' order.
      const LevelIndex::Entry* level = level_after(bus_level, bus.voltage_level);
      const std::size_t ordinal =
          configured_bus_ordinal(bus.voltage_level, *bus.id, level != nullptr ? &level->second : nullptr);
      if (ordinal == ConfiguredBusIndex::k_absent) continue;
      stated[ordinal].emplace(bus.v, bus.angle);
      if (configured_bus_identities[ordinal]) continue;
      if (const ComponentId* walked = walked_of(bus.metadata, "bus", *bus.id, bus_cursor)) {
        configured_bus_identities[ordinal] = *walked;
      }
    }
    stated_bus_values = std::move(stated);
    // The detail reads no more of a configured bus's record than its stated values.
    if (owner != nullptr && every_bus_configured) std::vector<XiidmBus> spent = std::move(owner->buses);
  }
  std::vector<Bus> buses = std::move(topology.buses);
  // The buses go into the network as they are: without the room their list grew by.
  buses.shrink_to_fit();
  calculated_buses = &buses;
  std::size_t terminal_count = doc.busbar_sections.size();
  std::array<std::size_t, k_xiidm_equipment_kind_count> kind_counts{};
  for (const XiidmEquipment& equipment : doc.equipment) {
    terminal_count += static_cast<std::size_t>(xiidm_side_count(equipment.kind));
    ++kind_counts[static_cast<std::size_t>(equipment.kind)];
    limit_group_count += equipment.limit_groups.size();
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
  // The attributes of a record go back once its element is built, except where a later step reads
  // them: boundary lines and HVDC stations (built by their own steps) and the records a regulating or
  // slack terminal names (their sides are resolved again).
  FastTextSet named_by_terminals;
  for (const XiidmEquipment& equipment : doc.equipment) {
    if (const auto& terminal = equipment.children().regulating_terminal) named_by_terminals.emplace(terminal->id);
  }
  for (const XiidmSlackTerminal& slack : doc.slack_terminals) named_by_terminals.emplace(slack.terminal.id);
  const auto attributes_read_later = [&](const XiidmEquipment& equipment) {
    return equipment.kind == XiidmEquipmentKind::dangling_line || equipment.kind == XiidmEquipmentKind::vsc_station ||
           equipment.kind == XiidmEquipmentKind::lcc_station ||
           (!named_by_terminals.empty() && named_by_terminals.contains(equipment.id));
  };
  omission_marks.reserve(doc.equipment.size());
  limit_group_selected.reserve(limit_group_count);
  // One list of sides serves every record in turn; the sides' terminals are made where they stay, in
  // the network's list (fresh records, one per side, appended as each side is resolved, within the
  // room taken above).
  std::vector<Resolved> resolved;
  // Lines and two-winding transformers connected at one end only, and the first of them.
  std::size_t one_end_count = 0;
  std::optional<std::pair<std::size_t, bool>> first_one_end;  // branch position, live end is side 1
  for (std::size_t at = 0; at < doc.equipment.size(); ++at) {
    const XiidmEquipment& equipment = doc.equipment[at];
    XIIDM_TRY(resolve_terminals_into(equipment, resolved, &terminals));
    switch (equipment.kind) {
      // Their texts were found with their sides'.
      case XiidmEquipmentKind::load: XIIDM_TRY(build_load_from(equipment, resolved[0], injection_texts)); break;
      case XiidmEquipmentKind::generator:
        XIIDM_TRY(build_generator_from(equipment, resolved[0], injection_texts));
        break;
      case XiidmEquipmentKind::battery: XIIDM_TRY(build_battery(equipment, resolved[0])); break;
      case XiidmEquipmentKind::shunt: XIIDM_TRY(build_shunt(equipment, resolved[0])); break;
      case XiidmEquipmentKind::static_var_compensator: XIIDM_TRY(build_svc(equipment, resolved[0])); break;
      case XiidmEquipmentKind::dangling_line:
        boundary_buses.insert_or_assign(std::string(equipment.id), std::pair{resolved[0].bus, resolved[0].connected});
        break;
      case XiidmEquipmentKind::line:
      case XiidmEquipmentKind::two_winding_transformer: {
        const double v1 = nominal(resolved[0]);
        const double v2 = nominal(resolved[1]);
        // Made where it stays (a refusal below gives up the whole read).
        Branch& branch = branches.emplace_back();
        // The flows its sides read already, from the texts the branch reads them from.
        const FlowValues read_flows = side_flows(resolved[0], resolved[1]);
        if (equipment.kind == XiidmEquipmentKind::line) {
          // The texts its sides found already.
          const LineTexts texts{line_texts.data() + k_line_numbers_offset,
                                {line_texts[3], line_texts[4], line_texts[8], line_texts[9]}, &read_flows};
          XIIDM_TRY(line_branch_into(branch, equipment.attributes, texts, resolved[0].bus, resolved[1].bus, v1, v2));
        } else {
          KEL_ASSIGN_OR_RETURN(branch,
                               transformer_branch(equipment, resolved[0].bus, resolved[1].bus, v1, v2, &read_flows));
        }
        branch.uid = equipment.id;
        branch.in_service = resolved[0].connected && resolved[1].connected;
        if (resolved[0].connected != resolved[1].connected) {
          if (one_end_count++ == 0) first_one_end = std::pair{branches.size() - 1, resolved[0].connected};
        }
        // A line's selection texts were found with its sides'.
        XIIDM_TRY(rate_branch(equipment, branch,
                              equipment.kind == XiidmEquipmentKind::line ? line_texts.data() + k_line_selection_offset
                                                                         : nullptr));
        break;
      }
      case XiidmEquipmentKind::three_winding_transformer: XIIDM_TRY(build_three_winding(equipment, resolved)); break;
      case XiidmEquipmentKind::vsc_station:
      case XiidmEquipmentKind::lcc_station:
        stations.insert_or_assign(std::string(equipment.id), std::tuple{resolved[0].bus, resolved[0].connected, &equipment});
        break;
    }
    // A load's or generator's texts were found with its side.
    const bool injection = equipment.kind == XiidmEquipmentKind::load || equipment.kind == XiidmEquipmentKind::generator;
    note_detail_attributes(equipment, injection ? &injection_texts : nullptr);
    if (owner != nullptr && !attributes_read_later(equipment)) Map spent = std::move(owner->equipment[at].attributes);
  }
  if (first_one_end) {
    // The balanced branch has one status: a branch connected at one end is out of service there,
    // and what its live end carries (the charging of a line, the magnetising admittance of a
    // transformer, seen through the series impedance) is not in the calculation view.
    const Branch& first = branches[first_one_end->first];
    const bool live_from = first_one_end->second;
    std::string carried = "no series impedance";
    if (const std::optional<std::complex<double>> y = open_end_admittance(first, live_from)) {
      carried = core::str_cat("g=", message_number(y->real()), " b=", message_number(y->imag()), " pu at bus ",
                              live_from ? first.from : first.to);
    }
    record_finding(findings, k_read_xiidm_calculation_view,
                   core::str_cat(one_end_count, " line(s) or two-winding transformer(s) connected at one end only are "
                                 "out of service in the balanced calculation view (first `", first.uid.value_or(""),
                                 "`, connected at side ", live_from ? 1 : 2, "); the admittance the live end carries "
                                 "with the far end open (for that branch ", carried,
                                 ") is not in the balanced network; the detailed connectivity keeps each terminal as "
                                 "stated"));
  }
  // The build reads no metadata record by its place from here; sorted now, the sort's keys come and
  // go before the detail is made.
  metadata_in_walk_order = false;
  sort_component_metadata(metadata);
  XIIDM_TRY(build_tie_and_boundary_lines(buses));
  for (const bool vsc : {true, false}) {
    for (const XiidmConverter& converter : vsc ? doc.vsc_converters : doc.lcc_converters) {
      KEL_ASSIGN_OR_RETURN(const std::vector<Resolved> sides, resolve_converter_ac_terminals(converter, vsc));
      for (const Resolved& side : sides) terminals.push_back(side.terminal);
    }
  }
  hvdc.reserve(doc.hvdc_lines.size());
  for (const XiidmHvdcLine& line : doc.hvdc_lines) XIIDM_TRY(build_hvdc(line));
  XIIDM_TRY(build_switches());
  XIIDM_TRY(select_reference_bus(buses));
  DetailedConnectivity detail;
  XIIDM_TRY(detailed_connectivity(detail));
  if (const std::optional<std::string> left_out = dc_detail_left_out(detail)) {
    record_finding(findings, k_read_xiidm_calculation_view, *left_out);
  }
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
  // Buses our writer named after their numbers take those numbers back.
  restore_written_bus_numbers(network);
  assign_missing_uids(network);
  XIIDM_TRY(check_network_references(network, k_xiidm_label));
  select_island_references(network);
  return network;
}

}  // namespace kelvane::tx::xiidm_assembly

namespace kelvane::tx {

using xiidm_assembly::Builder;

CaseResult<BalancedNetwork> build_xiidm_network(XiidmReadState& document, FindingCollector& findings) {
  Builder builder(document, document.component_metadata, findings);
  builder.owner = &document;
  return builder.run();
}

}  // namespace kelvane::tx
