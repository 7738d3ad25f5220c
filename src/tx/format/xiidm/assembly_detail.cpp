// The detailed connectivity the IIDM reader assembles, with the AC/DC converters of the detailed DC
// model.
#include "tx/format/xiidm/assembly_builder.h"

namespace kelvane::tx::xiidm_assembly {
namespace {

// Gives back the memory of a part of the document the detail has made its records from: destroyed
// and made again empty where it stands, without a move of its members first.
template <class Part>
void release_detail_source(Part& part) {
  static_assert(std::is_nothrow_default_constructible_v<Part>);
  std::destroy_at(&part);
  std::construct_at(&part);
}

// An identity of a checked type from a local id found bounded already, made straight into the
// record member it initialises.
struct BoundedIdentity {
  const core::ComponentType& type;
  std::string_view id;
  operator ComponentId() const { return core::bounded_component_id(type, id); }
};

// The identity made already for a level, or null. A record whose identities are all made already
// is made with copies of them at once, rather than with placeholders each then overwritten.
const ComponentId* made_level_identity(const LevelEntry* entry) noexcept {
  return entry != nullptr && entry->component ? &*entry->component : nullptr;
}

}  // namespace

CaseResult<void> Builder::check_limit_set(const LimitSet& limits) {
  for (const TemporaryLimit& limit : limits.temporary_limits) {
    if (read_duration(limit) < 0) {
      return xiidm_error(core::str_cat("temporary limit ", quoted(limit.name), " has a negative acceptableDuration"));
    }
    if (limit.value < 0) return xiidm_error(core::str_cat("temporary limit ", quoted(limit.name), " has a negative value"));
  }
  return {};
}

CaseResult<void> Builder::fill_tap_changer(TapChanger& out, const XiidmEquipment& equipment, const XiidmTapChanger& changer,
                                           std::uint8_t winding, bool phase, bool identity_made) {
  if (changer.steps.empty()) {
    return xiidm_error(core::str_cat("transformer ", quoted(equipment.id), " tap changer has no step"));
  }
  // Step i takes position low + i. Taken in turn, the steps would first meet step 2^31 (past the
  // count a position holds) or the first whose position passes the largest: checked once, ahead.
  constexpr std::int64_t k_most = std::numeric_limits<std::int32_t>::max();
  const std::int64_t low = changer.low_tap_position;
  const std::int64_t first_past_count = k_most + 1, first_past_position = k_most - low + 1;
  if (changer.steps.size() > static_cast<std::size_t>(std::min(first_past_count, first_past_position))) {
    return xiidm_error(first_past_count <= first_past_position ? "tap changer has too many steps"
                                                               : "tap changer step position overflows i32");
  }
  out.steps.reserve(changer.steps.size());
  std::int64_t position = low;
  for (const XiidmTapStep& step : changer.steps) {
    out.steps.push_back(TapChangerStep{static_cast<std::int32_t>(position++), step.rho, step.alpha, step.r, step.x,
                                       step.g, step.b});
  }
  if (!identity_made) XIIDM_TRY(assign_id(out.transformer, xiidm_component_type(equipment.kind), equipment.id));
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
  return {};
}

CaseResult<void> Builder::assign_level_identity(ComponentId& target, std::string_view level) const {
  if (const auto found = levels.find(level); found != levels.end() && found->second.component) {
    target = *found->second.component;
    return {};
  }
  return assign_id(target, "voltage_level", level);
}

CaseResult<void> Builder::add_limit_groups(const XiidmEquipment& equipment, const ComponentId* known,
                                           DetailedConnectivity& detail) {
  // Only records with limit groups need their identity: the one their terminals made, else made again
  // (the terminals made it already, so it cannot be refused here).
  OptionalComponentId made;
  if (known == nullptr) {
    XIIDM_TRY(assign_id(made, xiidm_component_type(equipment.kind), equipment.id));
    known = &*made;
  }
  for (const XiidmLimitGroup& group : equipment.limit_groups) {
    // Made where it stays (a refusal below gives up the whole detail).
    OperationalLimitGroup& record =
        detail.operational_limit_groups.emplace_back(*known, static_cast<std::uint8_t>(group.side), group.id);
    // Whether the group is selected was noted while the record's element was built.
    const std::size_t place = next_limit_group++;
    if (limit_selection_error && limit_selection_error->first == place) return std::move(limit_selection_error->second);
    record.selected = limit_group_selected[place] != 0;
    record.properties = group.properties;
    // Copied, not taken from the document even when the read owns it: records kept past the document
    // would hold its heap in pieces, and the next read would take fresh pages for what it gave back.
    const auto copy = [&](XiidmLimitKind kind, BoxedOptional<LimitSet>& slot) -> CaseResult<void> {
      const BoxedOptional<LimitSet>& limits = group.limits[static_cast<std::size_t>(kind)];
      if (!limits) return {};
      XIIDM_TRY(check_limit_set(*limits));
      slot = limits;
      for (TemporaryLimit& limit : slot->temporary_limits) {
        if (std::isnan(limit.value)) limit.value = std::numeric_limits<double>::max();
      }
      return {};
    };
    XIIDM_TRY(copy(XiidmLimitKind::current, record.current_limits));
    XIIDM_TRY(copy(XiidmLimitKind::active_power, record.active_power_limits));
    XIIDM_TRY(copy(XiidmLimitKind::apparent_power, record.apparent_power_limits));
  }
  return {};
}

const ComponentId* Builder::first_side_identity(const XiidmEquipment& equipment, std::size_t first_side) const noexcept {
  if (first_side >= terminals.size()) return nullptr;
  const ComponentId& made = terminals[first_side].equipment;
  if (core::same_short_text(made.local_id(), equipment.id) &&
      core::same_short_text(made.component_type(), xiidm_component_type(equipment.kind))) {
    return &made;
  }
  return nullptr;
}

CaseResult<void> Builder::equipment_detail(DetailedConnectivity& detail) {
  KEL_ASSIGN_OR_RETURN(detail.omitted_fields, collect_omitted_fields());
  // The list's room was taken by the document's size; what the network keeps is at most twice what it holds.
  if (metadata.capacity() / 2 > metadata.size()) metadata.shrink_to_fit();
  detail.component_metadata = std::move(metadata);  // sorted by identity once the equipment was built
  for (const XiidmSubnetwork& subnetwork : doc.subnetworks) {
    detail.subnetworks.push_back(Subnetwork{subnetwork.component, subnetwork.parent, subnetwork.case_metadata, subnetwork.members});
  }
  // Their room is taken just before they are made.
  detail.operational_limit_groups.reserve(limit_group_count);
  // The records' terminals come first in the list, each record's sides in turn, so the first side of
  // each record is found by counting.
  std::size_t first_side = 0;
  const auto made_by_first_side = [&](const XiidmEquipment& equipment, std::size_t sides) {
    return sides > 0 ? first_side_identity(equipment, first_side) : nullptr;
  };
  for (std::size_t at = 0; at < doc.equipment.size(); ++at) {
    const XiidmEquipment& equipment = doc.equipment[at];
    const std::size_t sides = static_cast<std::size_t>(xiidm_side_count(equipment.kind));
    if (!equipment.limit_groups.empty()) {
      XIIDM_TRY(add_limit_groups(equipment, made_by_first_side(equipment, sides), detail));
    }
    first_side += sides;
    // Nothing below reads a record's attributes or limit groups.
    if (owner != nullptr) {
      release_detail_source(owner->equipment[at].attributes);
      release_detail_source(owner->equipment[at].limit_groups);
    }
  }
  // The tap changers and reactive limits take their room at once, from the records that state them.
  std::size_t changer_count = 0, reactive_count = 0;
  for (const XiidmEquipment& equipment : doc.equipment) {
    const bool transformer = equipment.kind == XiidmEquipmentKind::two_winding_transformer ||
                             equipment.kind == XiidmEquipmentKind::three_winding_transformer;
    if (transformer && equipment.tap_changers) {
      changer_count += static_cast<std::size_t>(std::count_if(equipment.tap_changers->begin(), equipment.tap_changers->end(),
                                                              [](const auto& slot) { return slot.has_value(); }));
    }
    if (equipment.children_record && equipment.children_record->reactive_limits) ++reactive_count;
  }
  detail.tap_changers.reserve(changer_count);
  detail.equipment_reactive_limits.reserve(reactive_count);
  // The sides of the records before `counted` are counted in `first_side`, only as far as a
  // transformer with tap changers asks.
  first_side = 0;
  std::size_t counted = 0;
  for (std::size_t at = 0; at < doc.equipment.size(); ++at) {
    const XiidmEquipment& equipment = doc.equipment[at];
    const bool three = equipment.kind == XiidmEquipmentKind::three_winding_transformer;
    if (!three && equipment.kind != XiidmEquipmentKind::two_winding_transformer) continue;
    // The identity the transformer's terminals made, else made for each record.
    const ComponentId* known = nullptr;
    if (equipment.tap_changers) {
      for (; counted < at; ++counted) first_side += static_cast<std::size_t>(xiidm_side_count(doc.equipment[counted].kind));
      known = first_side_identity(equipment, first_side);
    }
    // Each record is made where it stays (a refusal gives up the whole detail).
    for (int leg = 0; leg < (three ? 3 : 1); ++leg) {
      for (bool phase : {false, true}) {
        const XiidmTapChanger* changer = equipment.tap_changer(static_cast<std::size_t>(2 * leg + (phase ? 1 : 0)));
        if (changer == nullptr) continue;
        TapChanger& record = detail.tap_changers.emplace_back(std::nullopt, known != nullptr ? *known : unset_id());
        XIIDM_TRY(
            fill_tap_changer(record, equipment, *changer, static_cast<std::uint8_t>(leg + 1), phase, known != nullptr));
      }
    }
    if (owner != nullptr) release_detail_source(owner->equipment[at].tap_changers);
  }
  first_side = 0;
  for (std::size_t at = 0; at < doc.equipment.size(); ++at) {
    const XiidmEquipment& equipment = doc.equipment[at];
    const std::size_t sides = static_cast<std::size_t>(xiidm_side_count(equipment.kind));
    const XiidmReactiveLimits* limits =
        equipment.children_record && equipment.children_record->reactive_limits ? &*equipment.children_record->reactive_limits
                                                                                : nullptr;
    const ComponentId* known = limits != nullptr ? made_by_first_side(equipment, sides) : nullptr;
    first_side += sides;
    if (limits == nullptr) continue;
    // A copy of the identity the record's terminals made, else made here.
    if (known != nullptr) {
      detail.equipment_reactive_limits.push_back(EquipmentReactiveLimits{*known, stored_reactive_limits(*limits)});
    } else {
      KEL_ASSIGN_OR_RETURN(ComponentId identity, component_id(xiidm_component_type(equipment.kind), equipment.id));
      detail.equipment_reactive_limits.push_back(EquipmentReactiveLimits{std::move(identity), stored_reactive_limits(*limits)});
    }
    if (owner != nullptr) release_detail_source(owner->equipment[at].children_record);
  }
  // The converters' terminal references are the last readers of the equipment records and their index.
  if (owner != nullptr && doc.vsc_converters.empty() && doc.lcc_converters.empty()) {
    release_detail_source(owner->equipment);
    release_detail_source(owner->identifiers);
  }
  return {};
}

CaseResult<void> Builder::detail_switches(DetailedConnectivity& detail) {
  LastLevel last_level;
  detail.switches.reserve(doc.switches.size());
  {
    // Never destroyed: a read may still be running while the process exits.
    static const core::ComponentType& switch_type = *new core::ComponentType(core::new_component_type("switch").value());
    // A switch end at a node, made straight into its record from the node's identity.
    struct MadeNodeEnd {
      const ComponentId& node;
      operator TopologyEndpoint() const { return TopologyEndpoint{TopologyEndpointKind::node, node}; }
    };
    // The switches' node ordinals, noted when they were built (in step with the document's list).
    const bool ordinals_noted = switch_node_ordinals.size() == doc.switches.size();
    for (std::size_t at = 0; at < doc.switches.size(); ++at) {
      const XiidmSwitch& sw = doc.switches[at];
      // The walk's identity where it made one (bounded already), else made here.
      OptionalComponentId* walked = at < switch_identities.size() && switch_identities[at] ? &switch_identities[at] : nullptr;
      if (walked == nullptr && !core::is_bounded_identifier(sw.id)) [[unlikely]] {
        return unbounded_id_error(switch_type, sw.id);
      }
      const LevelEntry* level = level_entry(sw.voltage_level, last_level);
      // The identities made already for the level and the nodes go straight into the record; the
      // others are made in turn below, where a refusal meets them.
      const ComponentId* level_id = made_level_identity(level);
      // A noted ordinal is absent for a bus end.
      const auto known_node = [&](const XiidmSwitchEnd& end) -> const ComponentId* {
        const auto* node = std::get_if<std::int32_t>(&end);
        if (node == nullptr || !node_index) return nullptr;
        return made_node_identity_at(node_ordinal(sw.voltage_level, *node, level));
      };
      const ComponentId* node1 = ordinals_noted ? made_node_identity_at(switch_node_ordinals[at][0]) : known_node(sw.end1);
      const ComponentId* node2 = ordinals_noted ? made_node_identity_at(switch_node_ordinals[at][1]) : known_node(sw.end2);
      const MadeNodeEnd end1{node1 != nullptr ? *node1 : unset_id()}, end2{node2 != nullptr ? *node2 : unset_id()};
      const ComponentId& level_identity = level_id != nullptr ? *level_id : unset_id();
      TopologySwitch& record =
          walked != nullptr
              ? detail.switches.emplace_back(std::move(**walked), level_identity, sw.kind, end1, end2)
              : detail.switches.emplace_back(BoundedIdentity{switch_type, sw.id}, level_identity, sw.kind, end1, end2);
      if (level_id == nullptr) XIIDM_TRY(assign_level_identity(record.voltage_level, sw.voltage_level, level));
      if (node1 == nullptr || node2 == nullptr) {
        for (auto [end, endpoint, known] : {std::tuple{&sw.end1, &record.endpoint1, node1},
                                            std::tuple{&sw.end2, &record.endpoint2, node2}}) {
          if (known != nullptr) continue;
          if (const auto* bus = std::get_if<std::string>(end)) {
            endpoint->kind = TopologyEndpointKind::bus;
            XIIDM_TRY(assign_id(endpoint->component, "bus", *bus));
          } else {
            XIIDM_TRY(assign_node_identity(endpoint->component, sw.voltage_level, std::get<std::int32_t>(*end), level));
          }
        }
      }
      record.open = sw.open;
      record.retained = sw.retained;
    }
  }
  release_detail_source(switch_identities);
  return {};
}

CaseResult<void> Builder::detailed_connectivity(DetailedConnectivity& detail) {
  // The parts made from the equipment records come first, so that the records and their index go
  // back before the lists below take their room; a refusal among them is given after those lists,
  // where it always came.
  CaseResult<void> equipment_parts = equipment_detail(detail);
  // The lists with one record per document element get their room once, each just before it is
  // filled (grown lists would leave unused room at the read's peak, and room taken early would add
  // to the parts of the document not yet given back). Each record is made where it stays: a refusal
  // gives up the whole detail.
  detail.substations.reserve(doc.substations.size());
  for (std::size_t place = 0; place < doc.substations.size(); ++place) {
    const XiidmSubstation& substation = doc.substations[place];
    // The walk's identity where it made one, else made here (where a refusal meets it).
    OptionalComponentId* walked = place < substation_identities.size() && substation_identities[place]
                                      ? &substation_identities[place]
                                      : nullptr;
    Substation& record = walked != nullptr ? detail.substations.emplace_back(std::move(**walked))
                                           : detail.substations.emplace_back(unset_id());
    if (walked == nullptr) XIIDM_TRY(assign_id(record.component, "substation", substation.id));
    record.country = substation.country;
    record.operator_name = substation.tso;
    record.geographical_tags = substation.geographical_tags;
  }
  // Each part of the document goes back once the last record made from it is made, so that the
  // detail grows while the document shrinks: the read peaks at the end of this step.
  release_detail_source(substation_identities);
  if (owner != nullptr) release_detail_source(owner->substations);
  detail.voltage_levels.reserve(doc.voltage_levels.size());
  {
    // Levels mostly follow their substations in the document: the substation record a level names is
    // looked for at the one the previous level named and the next, its identity then copied.
    std::size_t substation_at = 0;
    for (std::size_t place = 0; place < doc.voltage_levels.size(); ++place) {
      const XiidmVoltageLevel& level = doc.voltage_levels[place];
      // The index holds the levels in the document's order.
      const auto entry = place < levels.size() && levels.at(place).second.level == &level ? &levels.at(place)
                                                                                          : levels.find(level.id);
      const ComponentId* made = entry != levels.end() && entry->second.component ? &*entry->second.component : nullptr;
      // The substation record the level names, when there is one.
      const ComponentId* named = nullptr;
      if (level.substation) {
        const auto names_it = [&](std::size_t at) {
          return at < detail.substations.size() &&
                 core::same_short_text(detail.substations[at].component.local_id(), *level.substation);
        };
        if (!names_it(substation_at) && names_it(substation_at + 1)) ++substation_at;
        if (names_it(substation_at)) named = &detail.substations[substation_at].component;
      }
      const bool complete = made != nullptr && (named != nullptr || !level.substation);
      VoltageLevel& record = [&]() -> VoltageLevel& {
        if (!complete) return detail.voltage_levels.emplace_back(made != nullptr ? *made : unset_id());
        return named != nullptr ? detail.voltage_levels.emplace_back(*made, *named) : detail.voltage_levels.emplace_back(*made);
      }();
      if (!complete) {
        if (made == nullptr) XIIDM_TRY(assign_id(record.component, "voltage_level", level.id));
        if (named != nullptr) {
          record.substation = *named;
        } else if (level.substation) {
          XIIDM_TRY(assign_id(record.substation, "substation", *level.substation));
        }
      }
      record.nominal_kv = level.nominal_v;
      record.low_voltage_limit_kv = level.low_voltage_limit;
      record.high_voltage_limit_kv = level.high_voltage_limit;
      record.topology_kind = level.topology_kind;
      // The level's buses (level ids are unique: the walk refuses a repeated one).
      if (entry == levels.end()) continue;
      const LevelEntry& runs = entry->second;
      if (runs.bus_count + runs.node_count == 0) continue;
      level_bus_numbers(runs, record.buses);
    }
  }
  // The connectivity node records were made with the buses' calculation; those holding a
  // placeholder take their identities here, where a refusal always met them.
  for (const std::size_t ordinal : unsettled_nodes) {
    const auto& key = topology.bus_of_node[ordinal].first;
    ConnectivityNode& node = node_records[ordinal];
    if (made_node_identity_at(ordinal) == nullptr) {
      XIIDM_TRY(
          assign_id(node.component, "connectivity_node", core::str_cat(key.first, "/", std::to_string(key.second))));
    }
    XIIDM_TRY(assign_level_identity(node.voltage_level, key.first, node_levels[ordinal]));
  }
  {
    // The stated values of each configured bus, by the bus's ordinal.
    const StatedBusValues stated = std::exchange(stated_bus_values, {});
    // The records are made in the order of their identities, byte-wise by bus id (all of one type),
    // the map's order kept among equal ids: sorting the entries is cheaper than sorting the records.
    // Every key names a declared bus of a declared level, so no identity is refused.
    using ConfiguredEntry = decltype(topology.bus_of_configured_bus)::value_type;
    detail.bus_breaker_buses.reserve(topology.bus_of_configured_bus.size());
    // Each entry with its ordinal.
    std::vector<std::pair<const ConfiguredEntry*, std::size_t>> ordered;
    ordered.reserve(topology.bus_of_configured_bus.size());
    for (const ConfiguredEntry& entry : topology.bus_of_configured_bus) ordered.emplace_back(&entry, ordered.size());
    const auto by_bus_id = [](const auto& a, const auto& b) {
      return std::string_view(a.first->first.second) < std::string_view(b.first->first.second);
    };
    // Bus ids often follow their levels' ids, so that the map's order is theirs already: nothing moves.
    if (!std::is_sorted(ordered.begin(), ordered.end(), by_bus_id)) {
      std::stable_sort(ordered.begin(), ordered.end(), by_bus_id);
    }
    for (const auto& [entry, ordinal] : ordered) {
      const auto& [key, number] = *entry;
      // The identity a terminal made already, else a new one. Each entry is met once here and the
      // list goes back below: the identity moves into the record.
      OptionalComponentId& made = configured_bus_identities[ordinal];
      const ComponentId* made_level = made_level_identity(configured_bus_levels[ordinal]);
      const bool known = made && made_level != nullptr;
      BusBreakerBus& record = known ? detail.bus_breaker_buses.emplace_back(std::move(*made), *made_level)
                                    : detail.bus_breaker_buses.emplace_back(unset_id(), unset_id());
      if (!known) {
        if (made) {
          record.component = std::move(*made);
        } else {
          XIIDM_TRY(assign_id(record.component, "bus", key.second));
        }
        XIIDM_TRY(assign_level_identity(record.voltage_level, key.first, configured_bus_levels[ordinal]));
      }
      record.calculated_bus = number;
      if (const auto& found = stated[ordinal]) {
        record.voltage_kv = found->first;
        record.angle_degrees = found->second;
      }
    }
  }
  // Each bus record without an id is a calculated bus of its own, listing its nodes.
  detail.calculated_buses.reserve(
      static_cast<std::size_t>(std::count_if(doc.buses.begin(), doc.buses.end(), [](const XiidmBus& bus) { return !bus.id; })));
  LastLevel last_level;
  for (const XiidmBus& bus : doc.buses) {
    if (bus.id) continue;
    const LevelEntry* level = level_entry(bus.voltage_level, last_level);
    const ComponentId* made_level = made_level_identity(level);
    CalculatedBus record{made_level != nullptr ? *made_level : unset_id()};
    record.nodes.reserve(bus.nodes.size());
    if (made_level == nullptr) XIIDM_TRY(assign_level_identity(record.voltage_level, bus.voltage_level, level));
    // The bus of its first node, from the node's ordinal where the index has it.
    const std::size_t first = node_index ? node_ordinal(bus.voltage_level, bus.nodes.front(), level) : NodeIndex::k_absent;
    const std::uint64_t* found = first != NodeIndex::k_absent ? &topology.bus_of_node[first].second
                                                              : xiidm_bus_of_node(topology, bus.voltage_level, bus.nodes.front());
    if (found == nullptr) {
      return xiidm_error(core::str_cat("voltage level ", quoted(bus.voltage_level), " references missing node ",
                                       quoted(std::to_string(bus.nodes.front()))));
    }
    record.calculated_bus = *found;
    for (std::int32_t node : bus.nodes) {
      // A copy of the node's identity where one was made, else made here.
      const std::size_t ordinal = node_index ? node_ordinal(bus.voltage_level, node, level) : NodeIndex::k_absent;
      if (const ComponentId* made = made_node_identity_at(ordinal)) {
        record.nodes.push_back(*made);
        continue;
      }
      ComponentId& id = record.nodes.emplace_back(unset_id());
      XIIDM_TRY(assign_node_identity_at(id, bus.voltage_level, node, ordinal));
    }
    record.voltage_kv = bus.v;
    record.angle_degrees = bus.angle;
    detail.calculated_buses.push_back(std::move(record));
  }
  // The configured buses are read no further.
  configured_bus_index.reset();
  release_detail_source(configured_bus_identities);
  release_detail_source(configured_bus_levels);
  release_detail_source(topology.bus_of_configured_bus);
  if (owner != nullptr) release_detail_source(owner->buses);
  last_level = {};  // it views a record of the list before
  detail.busbar_sections.reserve(doc.busbar_sections.size());
  {
    // Never destroyed: a read may still be running while the process exits.
    static const core::ComponentType& section_type =
        *new core::ComponentType(core::new_component_type("busbar_section").value());
    for (const XiidmBusbarSection& section : doc.busbar_sections) {
      if (!core::is_bounded_identifier(section.id)) [[unlikely]] return unbounded_id_error(section_type, section.id);
      const BoundedIdentity component{section_type, section.id};
      const LevelEntry* level = level_entry(section.voltage_level, last_level);
      const ComponentId* made_level = made_level_identity(level);
      const ComponentId* node = made_node_identity(section.voltage_level, section.node, level);
      BusbarSection& record = made_level != nullptr && node != nullptr
                                  ? detail.busbar_sections.emplace_back(component, *made_level, *node)
                                  : detail.busbar_sections.emplace_back(component, unset_id(), unset_id());
      if (made_level == nullptr || node == nullptr) {
        XIIDM_TRY(assign_level_identity(record.voltage_level, section.voltage_level, level));
        XIIDM_TRY(assign_node_identity(record.node, section.voltage_level, section.node, level));
      }
      terminals.emplace_back(std::nullopt, record.component, 1, true, record.voltage_level, std::nullopt, std::nullopt,
                             record.node);
    }
  }
  XIIDM_TRY(detail_switches(detail));
  release_detail_source(switch_node_ordinals);
  last_level = {};  // it views a record of the list before
  detail.internal_connections.reserve(doc.internal_connections.size());
  for (const XiidmInternalConnection& connection : doc.internal_connections) {
    const LevelEntry* level = level_entry(connection.voltage_level, last_level);
    const ComponentId* made_level = made_level_identity(level);
    const ComponentId* node1 = made_node_identity(connection.voltage_level, connection.node1, level);
    const ComponentId* node2 = made_node_identity(connection.voltage_level, connection.node2, level);
    if (made_level != nullptr && node1 != nullptr && node2 != nullptr) {
      detail.internal_connections.emplace_back(*made_level, *node1, *node2);
      continue;
    }
    InternalConnection& record = detail.internal_connections.emplace_back(unset_id(), unset_id(), unset_id());
    XIIDM_TRY(assign_level_identity(record.voltage_level, connection.voltage_level, level));
    XIIDM_TRY(assign_node_identity(record.node1, connection.voltage_level, connection.node1, level));
    XIIDM_TRY(assign_node_identity(record.node2, connection.voltage_level, connection.node2, level));
  }
  // Nothing below reads the levels, the buses or the topology.
  configured_bus_index.reset();
  node_index.reset();
  detail.connectivity_nodes = std::move(node_records);
  release_detail_source(node_records);
  release_detail_source(unsettled_nodes);
  release_detail_source(refused_nodes);
  release_detail_source(node_levels);
  release_detail_source(topology);
  last_side_level = nullptr;
  release_detail_source(levels);
  if (owner != nullptr) {
    release_detail_source(owner->voltage_levels);
    release_detail_source(owner->switches);
    release_detail_source(owner->internal_connections);
  }
  // The equipment parts' refusal, if any, where it always came: after the lists above.
  XIIDM_TRY(equipment_parts);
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
  return {};
}

CaseResult<DcTerminal> Builder::read_converter_dc_terminal(const Map& map, int side) {
  const std::string digit = std::to_string(side);
  DcTerminal terminal;
  KEL_ASSIGN_OR_RETURN(const std::string node, required_text_attribute(map, core::str_cat("dcNode", digit)));
  XIIDM_TRY(assign_id(terminal.dc_node, "dc_node", node));
  KEL_ASSIGN_OR_RETURN(terminal.connected, required_bool_attribute(map, core::str_cat("dcConnected", digit)));
  KEL_ASSIGN_OR_RETURN(terminal.active_power_mw, optional_number_attribute(map, core::str_cat("dcP", digit)));
  KEL_ASSIGN_OR_RETURN(terminal.current_a, optional_number_attribute(map, core::str_cat("dcI", digit)));
  return terminal;
}

CaseResult<ConverterControlMode> Builder::read_converter_control_mode(const XiidmConverter& converter) {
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

CaseResult<void> Builder::check_ac_dc_converter(const XiidmConverter& converter) {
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

CaseResult<Builder::ConverterCommon> Builder::read_converter_common(const XiidmConverter& converter, bool vsc) {
  const Map& map = converter.attributes;
  ConverterCommon out;
  XIIDM_TRY(assign_id(out.component, converter_type(vsc), converter.id));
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
void Builder::fill_converter(Record& record, ConverterCommon common) {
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

CaseResult<VoltageSourceConverter> Builder::read_voltage_source_converter(const XiidmConverter& converter) {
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

CaseResult<LineCommutatedConverter> Builder::read_line_commutated_converter(const XiidmConverter& converter) {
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

}  // namespace kelvane::tx::xiidm_assembly
