// The bus-breaker hierarchy derived from buses.
#include "tx/format/xiidm/hierarchy.h"

#include <cmath>
#include <algorithm>
#include <numeric>
#include <map>
#include <set>
#include <tuple>
#include <string>

#include "core/validation/text.h"
#include "tx/format/mod/dc_link_ends.h"
#include "tx/format/mod/emit_vocabulary.h"
#include "tx/format/xiidm/attributes.h"
#include "tx/format/xiidm/emission_index.h"
#include "tx/format/xiidm/node_numbering.h"
#include "tx/network/bus_renumbering.h"
#include "tx/network/identity_hash.h"
#include "tx/network/star_expansion.h"

namespace kelvane::tx {
namespace {

const core::DiagnosticInfo& xiidm_entry(EmitSlot slot) { return emit_entry(EmitFamily::xiidm, slot); }

CaseError hierarchy_emit_error(std::string message) { return CaseError{CaseError::Emit{"XIIDM XML", std::move(message)}}; }

// A generated identity; its parts are fixed nonempty texts.
ComponentId generated_id(std::string type, std::string local) {
  // Calling value() without checking relies on both parts being nonempty, so identities built from
  // user data go through identity() or an explicit ok() check instead.
  return std::move(core::new_component_id(std::move(type), std::move(local))).value();
}

// Where a calculated bus ended up: the identities of its voltage level and of its bus-breaker bus.
// Terminals and switches are written by looking these up.
struct Placement {
  ComponentId voltage_level;
  ComponentId bus;
};

// Builds a whole hierarchy from the balanced tables alone. Buses joined by switches share one
// voltage level, all levels sit in one generated substation, and the equipment terminals are then
// attached to the placed buses. run() moves result_ out, so an instance serves a single run.
class Derivation {
 public:
  Derivation(const BalancedNetworkTables& tables, FindingCollector& notes) : tables_(tables), notes_(notes) {}

  // The steps depend on their order: switches merge buses into groups, form_group fills
  // placements_ for each group, and only then can terminals and switches be added, because both
  // look up their buses there. The first refusal ends the run and no partial hierarchy is
  // returned.
  CaseResult<DetailedConnectivity> run() {
    const ComponentId substation = generated_id("substation", "kelvane-substation");
    result_.substations.push_back(Substation{substation, {}, {}, {}});
    const std::vector<Bus>& buses = tables_.buses.get();
    BusMap<std::size_t> position;
    position.reserve(buses.size());
    for (std::size_t i = 0; i < buses.size(); ++i) position.emplace(buses[i].id, i);
    parent_.resize(buses.size());
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});

    // Open switches merge their buses as well, since sw.closed is not consulted: a switch belongs
    // to one voltage level whatever its position, so both of its ends must be in that level.
    for (const Switch& sw : tables_.switches) {
      const std::size_t a = position.at(sw.from);
      const std::size_t b = position.at(sw.to);
      const double kv_a = buses[a].base_kv;
      const double kv_b = buses[b].base_kv;
      // Two NaN base voltages count as equal, although NaN == NaN is false. A NaN on one side only
      // is a mismatch, so 110 kV against NaN is refused just like 110 kV against 220 kV.
      if (!(kv_a == kv_b) && !(std::isnan(kv_a) && std::isnan(kv_b))) {
        return hierarchy_emit_error(core::str_cat("switch `", sw.uid.value_or(""), "` joins buses ", sw.from, " (",
                                        message_number(kv_a), " kV) and ", sw.to, " (", message_number(kv_b),
                                        " kV); one XIIDM switch cannot join different voltage levels"));
      }
      const std::size_t ra = root(a);
      const std::size_t rb = root(b);
      // The smaller table position becomes the root, so a group's root is its earliest bus. This
      // keeps the order of the levels and their names independent of the order of the switches.
      if (ra != rb) parent_[std::max(ra, rb)] = std::min(ra, rb);
    }

    // Each group is stored at its root's position and the other slots stay empty. With buses 10,
    // 20, 30 and a switch between 20 and 30, slot 0 holds bus 10, slot 1 holds buses 20 and 30,
    // and slot 2 is skipped.
    std::vector<std::vector<std::size_t>> groups(buses.size());
    for (std::size_t i = 0; i < buses.size(); ++i) groups[root(i)].push_back(i);
    placements_.reserve(buses.size());
    for (const std::vector<std::size_t>& group : groups) {
      if (group.empty()) continue;
      if (auto formed = form_group(group, substation); !formed.ok()) return std::move(formed).error();
    }

    push_terminals(tables_.loads, "load");
    push_terminals(tables_.generators, "generator");
    push_terminals(tables_.storage, "storage");
    push_terminals(tables_.shunts, "shunt");
    push_terminals(tables_.static_var_compensators, "static_var_compensator");
    for (const Branch& branch : tables_.branches) {
      auto id = identity("branch", branch.uid);
      // A branch without a usable identity gets no terminal on either side. The identity is copied
      // for side 1 and moved for side 2, so the two calls cannot be swapped without moving the
      // std::move as well.
      if (!id) continue;
      push_terminal(*id, 1, branch.from, branch.in_service);
      push_terminal(std::move(*id), 2, branch.to, branch.in_service);
    }
    push_switches();
    for (const Transformer3W& transformer : tables_.transformers_3w) {
      auto id = identity("transformer_3w", transformer.uid);
      if (!id) continue;
      // When no winding is open the optional is empty and differs from every k, so all three
      // terminals follow in_service. With winding index 1 open, terminal 2 is disconnected while
      // terminals 1 and 3 follow in_service.
      const std::optional<std::size_t> open = open_winding(transformer);
      for (std::uint8_t k = 0; k < 3; ++k) {
        push_terminal(*id, static_cast<std::uint8_t>(k + 1), transformer.windings[k].bus,
                      transformer.in_service && open != k);
      }
    }
    // An absent converters_mode is read as side 1 being the rectifier.
    for (const Hvdc& link : tables_.hvdc) {
      const bool side1_rectifier = link.converters_mode.value_or(HvdcConvertersMode::side1_rectifier_side2_inverter) ==
                                   HvdcConvertersMode::side1_rectifier_side2_inverter;
      const HvdcConverter* converters[2] = {link.converter1 ? &*link.converter1 : nullptr,
                                            link.converter2 ? &*link.converter2 : nullptr};
      for (int side = 0; side < 2; ++side) {
        if (converters[side] == nullptr) continue;
        // The rectifier stands at the from bus. With side 1 as rectifier, converter 1 goes to from
        // and converter 2 to to; in the other mode the comparison flips both.
        const bool at_from = (side == 0) == side1_rectifier;
        // Each converter is equipment of its own with a single terminal, so the terminal number is
        // 1 on both sides of the link.
        push_terminal(converters[side]->component, 1, at_from ? link.from : link.to, link.in_service);
      }
    }
    return std::move(result_);
  }

 private:
  // Finds the representative of position i, then points every entry on the path straight at it, so
  // later lookups are short. With the chain 3 to 2 to 0, root(3) returns 0 and leaves parent_[3]
  // at 0.
  std::size_t root(std::size_t i) {
    std::size_t r = i;
    while (parent_[r] != r) r = parent_[r];
    while (parent_[i] != r) {
      const std::size_t next = parent_[i];
      parent_[i] = r;
      i = next;
    }
    return r;
  }

  // Writes one voltage level and its buses for a group that is never empty. The level takes its
  // name and nominal voltage from the first bus; run() has already refused groups whose base
  // voltages differ.
  CaseResult<void> form_group(const std::vector<std::size_t>& group, const ComponentId& substation) {
    const std::vector<Bus>& buses = tables_.buses.get();
    const Bus& first = buses[group.front()];
    const std::string level_name = core::str_cat("kelvane-vl-", first.id);
    double low = first.vmin * first.base_kv;
    double high = first.vmax * first.base_kv;
    // Narrows the limits to the range all buses accept: the highest lower limit and the lowest
    // upper limit. At 110 kV, 0.9 to 1.1 and 0.95 to 1.05 give 99 to 121 and 104.5 to 115.5, so
    // the level gets 104.5 to 115.5. A NaN limit is passed over as long as another bus states a
    // number.
    for (std::size_t i : group) {
      const double lo = buses[i].vmin * buses[i].base_kv;
      const double hi = buses[i].vmax * buses[i].base_kv;
      if (!std::isnan(lo) && (std::isnan(low) || lo > low)) low = lo;
      if (!std::isnan(hi) && (std::isnan(high) || hi < high)) high = hi;
    }
    std::string numbers;
    for (std::size_t i : group) {
      if (!numbers.empty()) numbers += ", ";
      numbers += std::to_string(buses[i].id);
    }
    // Ranges that do not overlap are refused: 99 to 104.5 kV with 110 to 121 kV gives low 110 and
    // high 104.5. If a limit is NaN for the whole group the comparison is false and the level is
    // still written.
    if (low > high) {
      return hierarchy_emit_error(core::str_cat("switch-connected buses ", numbers,
                                      " have no common voltage limit range for XIIDM voltage level `", level_name, "`"));
    }
    if (group.size() >= 2) {
      bool distinct = false;
      for (std::size_t i : group) {
        const double lo = buses[i].vmin * buses[i].base_kv;
        const double hi = buses[i].vmax * buses[i].base_kv;
        distinct = distinct || !(lo == low) || !(hi == high);
      }
      if (distinct) {
        record_finding(notes_, xiidm_entry(EmitSlot::value_collapsed),
                       core::str_cat("switch-connected buses ", numbers, " have distinct voltage limits; XIIDM voltage level `",
                                     level_name, "` uses their common range [", message_number(low), ", ",
                                     message_number(high), "] kV"));
      }
    }
    VoltageLevel level{.component = generated_id("voltage_level", level_name),
                       .substation = substation,
                       .nominal_kv = first.base_kv,
                       .low_voltage_limit_kv = low,
                       .high_voltage_limit_kv = high,
                       .topology_kind = TopologyKind::bus_breaker,
                       .buses = {}};
    for (std::size_t i : group) level.buses.push_back(buses[i].id);
    for (std::size_t i : group) {
      const Bus& bus = buses[i];
      // Per-unit magnitude becomes kilovolts, so vm 1.02 at 110 kV is stored as 112.2. The angle
      // is taken over unchanged.
      BusBreakerBus record{.component = generated_id("bus", core::str_cat(k_written_bus_name_prefix, bus.id)),
                           .voltage_level = level.component,
                           .calculated_bus = bus.id,
                           .voltage_kv = bus.vm * bus.base_kv,
                           .angle_degrees = bus.va};
      // The placement copies both identities, so it has to be stored before record and level are
      // moved into the result.
      placements_.insert_or_assign(bus.id, Placement{level.component, record.component});
      result_.bus_breaker_buses.push_back(std::move(record));
    }
    result_.voltage_levels.push_back(std::move(level));
    return {};
  }

  // Gives no identity when the record has no uid or when the uid is not accepted as a local id.
  // Callers then skip the record without a note.
  static OptionalComponentId identity(std::string_view type, const std::optional<std::string>& uid) {
    if (!uid) return std::nullopt;
    auto id = core::new_component_id(std::string(type), *uid);
    if (!id.ok()) return std::nullopt;
    return std::move(id).value();
  }

  // Serves the one-terminal tables: any record type with uid, bus and in_service fits, and its
  // terminal number is 1.
  template <class Records>
  void push_terminals(const Records& records, std::string_view type) {
    for (const auto& record : records) {
      if (auto id = identity(type, record.uid)) push_terminal(std::move(*id), 1, record.bus, record.in_service);
    }
  }

  // A bus without a placement yields no terminal. Both bus and connectable_bus are filled even for
  // equipment out of service; the connected flag alone carries that state.
  void push_terminal(ComponentId equipment, std::uint8_t terminal, std::uint64_t bus, bool connected) {
    const auto found = placements_.find(bus);
    if (found == placements_.end()) return;
    Terminal record{.component = std::nullopt,
                    .equipment = std::move(equipment),
                    .terminal = terminal,
                    .connected = connected,
                    .voltage_level = found->second.voltage_level,
                    .bus = found->second.bus,
                    .connectable_bus = found->second.bus,
                    .node = std::nullopt,
                    .active_power_mw = std::nullopt,
                    .reactive_power_mvar = std::nullopt};
    result_.terminals.push_back(std::move(record));
  }

  // Needs placements_ to be complete. Taking the level from the from side is enough, because run()
  // merged both ends of every switch into one group and hence one level.
  void push_switches() {
    if (tables_.switches.empty()) return;
    record_finding(notes_, xiidm_entry(EmitSlot::value_defaulted),
                   core::str_cat(tables_.switches.size(),
                                 " balanced switch record(s) carry no physical switch kind; fresh XIIDM emits them "
                                 "as breakers"));
    for (const Switch& sw : tables_.switches) {
      auto id = identity("switch", sw.uid);
      if (!id) continue;
      const Placement& from = placements_.at(sw.from);
      const Placement& to = placements_.at(sw.to);
      TopologySwitch record{.component = *id,
                            .voltage_level = from.voltage_level,
                            .kind = TopologySwitchKind::breaker,
                            .endpoint1 = TopologyEndpoint{TopologyEndpointKind::bus, from.bus},
                            .endpoint2 = TopologyEndpoint{TopologyEndpointKind::bus, to.bus},
                            .open = !sw.closed,
                            .retained = true};
      result_.switches.push_back(std::move(record));
      // Lists only the quantities this switch really states, so a switch without ratings or flows
      // produces no note.
      std::vector<std::string_view> names;
      if (sw.thermal_rating) names.push_back("thermal rating");
      if (sw.current_rating) names.push_back("current rating");
      if (sw.pf) names.push_back("from-side active power");
      if (sw.qf) names.push_back("from-side reactive power");
      if (sw.pt) names.push_back("to-side active power");
      if (sw.qt) names.push_back("to-side reactive power");
      report_unrepresentable_fields(*id, names, notes_);
    }
  }

  const BalancedNetworkTables& tables_;
  FindingCollector& notes_;
  DetailedConnectivity result_;
  // Union-find links over positions in the bus table. An entry never points to a larger position,
  // and a root points to itself.
  std::vector<std::size_t> parent_;
  // Keyed by calculated bus id and filled by form_group(); it has to cover every bus before the
  // first terminal or switch is added.
  BusMap<Placement> placements_;
};

}  // namespace

// Records one note per element with all the names joined, such as "thermal rating, current
// rating", and nothing when the list is empty.
void report_unrepresentable_fields(const ComponentId& element, const std::vector<std::string_view>& names,
                                   FindingCollector& notes) {
  if (names.empty()) return;
  std::string joined;
  for (std::string_view name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  record_finding(notes, xiidm_entry(EmitSlot::field_dropped),
                 core::str_cat("`", element.to_string(), "` has no XIIDM 1.17 representation for: ", joined));
}

// Returns a changed copy in which each transformer's levels lie in one substation, or nullopt when
// no merge was needed and the caller can keep the hierarchy it has. The input is never modified,
// which keeps the pointers held in the lookup maps valid throughout.
std::optional<DetailedConnectivity> join_substations_for_transformers(const BalancedNetwork& network,
                                                                      const DetailedConnectivity& hierarchy,
                                                                      FindingCollector& notes) {
  TextMap<std::size_t> position;
  for (std::size_t i = 0; i < hierarchy.substations.size(); ++i) {
    position.insert_or_assign(component_key(hierarchy.substations[i].component), i);
  }
  TextMap<const ComponentId*> level_substation;
  // A level that names no substation is left out, so terminals in it take no part in the merging.
  for (const VoltageLevel& level : hierarchy.voltage_levels) {
    if (level.substation) level_substation.insert_or_assign(component_key(level.component), &*level.substation);
  }
  TextMap<const ComponentId*> terminal_substation;
  for (const Terminal& terminal : hierarchy.terminals) {
    const auto found = level_substation.find(component_key(terminal.voltage_level));
    if (found == level_substation.end()) continue;
    // The key is the equipment key, a NUL and one digit for the terminal. The lookup in join
    // builds the same form, so both places must change together.
    std::string key = component_key(terminal.equipment);
    key += '\0';
    key += static_cast<char>('0' + terminal.terminal % 10);
    terminal_substation.insert_or_assign(std::move(key), found->second);
  }
  std::vector<std::size_t> parent(hierarchy.substations.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  const auto root = [&](std::size_t i) {
    std::size_t r = i;
    while (parent[r] != r) r = parent[r];
    while (parent[i] != r) {
      const std::size_t next = parent[i];
      parent[i] = r;
      i = next;
    }
    return r;
  };
  // Counts the transformers that caused a merge. A second transformer between two substations
  // already merged finds equal roots and does not add to it.
  std::size_t crossing = 0;
  // Whether a side of the equipment was found; merges the substations of the sides found.
  const auto join = [&](const ComponentId& equipment, int sides) {
    std::vector<std::size_t> found;
    bool any = false;
    for (int side = 1; side <= sides; ++side) {
      std::string key = component_key(equipment);
      key += '\0';
      key += static_cast<char>('0' + side);
      const auto terminal = terminal_substation.find(key);
      if (terminal == terminal_substation.end()) continue;
      any = true;
      const auto at = position.find(component_key(*terminal->second));
      if (at != position.end()) found.push_back(at->second);
    }
    bool distinct = false;
    // Compares roots rather than positions, so substations merged by an earlier transformer
    // already count as one. An empty list skips the loop, and front() is not reached.
    for (std::size_t i : found) distinct = distinct || root(i) != root(found.front());
    if (distinct) {
      ++crossing;
      for (std::size_t i : found) {
        // The first side's root is looked up again each time because the previous merge may have
        // changed it. For sides at positions 2, 0 and 1, position 2 moves under 0, and position 1
        // is then joined to 0 rather than to 2.
        const std::size_t a = root(found.front());
        const std::size_t b = root(i);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
    return any;
  };
  // Tries the component types in the given order and stops at the first under which a terminal is
  // found, because the hierarchy may file the same uid under a different type.
  const auto examine = [&](const std::optional<std::string>& uid, std::initializer_list<std::string_view> types,
                           int sides) {
    if (!uid) return;
    for (std::string_view type : types) {
      auto id = core::new_component_id(std::string(type), *uid);
      if (!id.ok()) continue;
      if (join(id.value(), sides)) return;
    }
  };
  for (const Branch& branch : network->branches) {
    // A branch with zero tap and zero shift is taken as a line, which may run between substations.
    // A tap of 1.0 is still treated as a transformer.
    if (branch.tap == 0.0 && branch.shift == 0.0) continue;
    examine(branch.uid, {"branch", "transformer"}, 2);
  }
  for (const Transformer3W& transformer : network->transformers_3w) {
    examine(transformer.uid, {"transformer_3w", "branch", "transformer"}, 3);
  }
  if (crossing == 0) return std::nullopt;
  std::vector<std::vector<std::size_t>> groups(hierarchy.substations.size());
  for (std::size_t i = 0; i < hierarchy.substations.size(); ++i) groups[root(i)].push_back(i);
  // Maps each substation of a merged group to the one that is kept: the smallest identity, not the
  // first position. If S3 and S1 are joined, both map to S1, while an untouched S2 has no entry
  // and stays as it is.
  TextMap<ComponentId> representative;
  std::size_t group_count = 0;
  std::size_t members = 0;
  for (const std::vector<std::size_t>& group : groups) {
    if (group.size() < 2) continue;
    ++group_count;
    members += group.size();
    const ComponentId* smallest = &hierarchy.substations[group.front()].component;
    for (std::size_t i : group) {
      if (hierarchy.substations[i].component < *smallest) smallest = &hierarchy.substations[i].component;
    }
    for (std::size_t i : group) representative.insert_or_assign(component_key(hierarchy.substations[i].component), *smallest);
  }
  DetailedConnectivity joined = hierarchy;
  // Drops every merged substation except the kept one. The levels and subnetworks that still refer
  // to a dropped one are redirected below.
  std::erase_if(joined.substations, [&](const Substation& substation) {
    const auto found = representative.find(component_key(substation.component));
    return found != representative.end() && !(found->second == substation.component);
  });
  for (VoltageLevel& level : joined.voltage_levels) {
    if (!level.substation) continue;
    const auto found = representative.find(component_key(*level.substation));
    if (found != representative.end()) level.substation = found->second;
  }
  for (Subnetwork& subnetwork : joined.subnetworks) {
    for (ComponentId& member : subnetwork.components) {
      const auto found = representative.find(component_key(member));
      if (found != representative.end()) member = found->second;
    }
    // Redirecting can leave the same substation twice in a subnetwork: S1 and S3 become S1 and S1.
    // std::unique removes only neighbouring duplicates, so the sort must come first.
    std::sort(subnetwork.components.begin(), subnetwork.components.end());
    subnetwork.components.erase(std::unique(subnetwork.components.begin(), subnetwork.components.end()),
                                subnetwork.components.end());
  }
  record_finding(notes, xiidm_entry(EmitSlot::value_collapsed),
                 core::str_cat(crossing,
                               " transformer(s) connect voltage levels in different substations; IIDM requires one "
                               "containing substation per transformer, so ",
                               members, " source substation records were joined into ", group_count,
                               " output group(s), and each group retains one substation's fields and metadata"));
  return joined;
}

CaseResult<DetailedConnectivity> derive_bus_breaker_hierarchy(const BalancedNetwork& network, FindingCollector& notes) {
  return Derivation{network.tables(), notes}.run();
}

// Gives buses that no voltage level lists a level of their own and attaches their equipment there.
// Returns nullopt when nothing is missing, so the copy is made only when it is needed.
std::optional<DetailedConnectivity> complete_xiidm_hierarchy(const BalancedNetwork& network,
                                                             const DetailedConnectivity& hierarchy,
                                                             FindingCollector& notes) {
  const BalancedNetworkTables& tables = network.tables();
  std::set<std::uint64_t> listed;
  for (const VoltageLevel& level : hierarchy.voltage_levels) listed.insert(level.buses.begin(), level.buses.end());
  // The boundary buses of unpaired boundary lines stay out: the boundary line element carries them.
  const XiidmBoundaryCalculation boundary = find_boundary_calculation(tables, hierarchy);
  std::vector<const Bus*> missing;
  for (const Bus& bus : tables.buses.get()) {
    if (!listed.contains(bus.id) && !boundary.buses.contains(bus.id)) missing.push_back(&bus);
  }
  if (missing.empty()) return std::nullopt;

  DetailedConnectivity completed = hierarchy;
  const ComponentId substation = generated_id("substation", "kelvane-substation");
  // The input may already contain the generated substation, so it is added only when absent; a
  // second one would repeat the identity.
  if (std::none_of(completed.substations.begin(), completed.substations.end(),
                   [&](const Substation& known) { return known.component == substation; })) {
    completed.substations.push_back(Substation{substation, {}, {}, {}});
  }
  BusMap<Placement> placements;
  std::string numbers;
  // Unlike the derivation from buses alone, each missing bus gets a separate level, so its own
  // limits are used as they are: 0.9 to 1.1 at 110 kV gives 99 to 121 kV.
  for (std::size_t i = 0; i < missing.size(); ++i) {
    const Bus& bus = *missing[i];
    VoltageLevel level{.component = generated_id("voltage_level", core::str_cat("kelvane-vl-", bus.id)),
                       .substation = substation,
                       .nominal_kv = bus.base_kv,
                       .low_voltage_limit_kv = bus.vmin * bus.base_kv,
                       .high_voltage_limit_kv = bus.vmax * bus.base_kv,
                       .topology_kind = TopologyKind::bus_breaker,
                       .buses = {bus.id}};
    BusBreakerBus record{.component = generated_id("bus", core::str_cat(k_written_bus_name_prefix, bus.id)),
                         .voltage_level = level.component,
                         .calculated_bus = bus.id,
                         .voltage_kv = bus.vm * bus.base_kv,
                         .angle_degrees = bus.va};
    placements.insert_or_assign(bus.id, Placement{level.component, record.component});
    completed.bus_breaker_buses.push_back(std::move(record));
    completed.voltage_levels.push_back(std::move(level));
    // The note names at most ten buses. With twelve missing it lists ten and ends in an ellipsis,
    // while the count at its start is still twelve.
    if (i < 10) numbers += core::str_cat(i == 0 ? "" : ", ", bus.id);
  }
  if (missing.size() > 10) numbers += ", ...";

  // Finds a stated terminal by type, local id and terminal number; the first one wins if a key
  // repeats. It stores positions, not pointers, because add appends to completed.terminals and may
  // reallocate it.
  std::map<std::tuple<std::string, std::string, std::uint8_t>, std::size_t> stated;
  for (std::size_t at = 0; at < completed.terminals.size(); ++at) {
    const Terminal& terminal = completed.terminals[at];
    stated.emplace(std::tuple{terminal.equipment.component_type(), terminal.equipment.local_id(), terminal.terminal},
                   at);
  }
  std::size_t moved = 0;
  // Acts only on terminals at the newly placed buses. For a branch from a missing bus to a listed
  // one, side 1 is moved or added and side 2 is left alone.
  const auto add = [&](std::string_view type, const std::optional<std::string>& uid, std::uint8_t side,
                       std::uint64_t bus, bool in_service) {
    if (!uid) return;
    const auto found = placements.find(bus);
    if (found == placements.end()) return;
    // A terminal the hierarchy states (a node of a node-breaker level, or a container that is no
    // voltage level) moves with its bus: an element is written in its bus's level, in that level's
    // topology kind.
    if (const auto known = stated.find({std::string(type), *uid, side}); known != stated.end()) {
      Terminal& terminal = completed.terminals[known->second];
      terminal.voltage_level = found->second.voltage_level;
      // The terminal stays connected only if both the hierarchy and the balanced record say so.
      // When it is disconnected its bus is cleared, and connectable_bus still tells where it
      // belongs.
      terminal.connected = terminal.connected && in_service;
      terminal.bus = terminal.connected ? OptionalComponentId(found->second.bus) : std::nullopt;
      terminal.connectable_bus = found->second.bus;
      // The new level is bus-breaker, so a node number from the former level no longer has a
      // meaning.
      terminal.node = std::nullopt;
      ++moved;
      return;
    }
    auto id = core::new_component_id(std::string(type), *uid);
    if (!id.ok()) return;
    completed.terminals.push_back(Terminal{.component = std::nullopt,
                                           .equipment = std::move(id).value(),
                                           .terminal = side,
                                           .connected = in_service,
                                           .voltage_level = found->second.voltage_level,
                                           .bus = found->second.bus,
                                           .connectable_bus = found->second.bus,
                                           .node = std::nullopt,
                                           .active_power_mw = std::nullopt,
                                           .reactive_power_mvar = std::nullopt});
  };
  for (const Load& load : tables.loads) add("load", load.uid, 1, load.bus, load.in_service);
  for (const Generator& generator : tables.generators) add("generator", generator.uid, 1, generator.bus, generator.in_service);
  for (const Storage& unit : tables.storage) add("storage", unit.uid, 1, unit.bus, unit.in_service);
  for (const Shunt& shunt : tables.shunts) add("shunt", shunt.uid, 1, shunt.bus, shunt.in_service);
  for (const StaticVarCompensator& svc : tables.static_var_compensators) {
    add("static_var_compensator", svc.uid, 1, svc.bus, svc.in_service);
  }
  for (const Branch& branch : tables.branches) {
    add("branch", branch.uid, 1, branch.from, branch.in_service);
    add("branch", branch.uid, 2, branch.to, branch.in_service);
  }
  // All three windings are offered, but only those at newly placed buses are changed; an open
  // winding is passed as out of service.
  for (const Transformer3W& transformer : tables.transformers_3w) {
    const std::optional<std::size_t> open = open_winding(transformer);
    for (std::uint8_t k = 0; k < 3; ++k) {
      add("transformer_3w", transformer.uid, static_cast<std::uint8_t>(k + 1), transformer.windings[k].bus,
          transformer.in_service && open != k);
    }
  }
  for (const Hvdc& link : tables.hvdc) {
    for (int side = 1; side <= 2; ++side) {
      const std::optional<HvdcConverter>& station = side == 1 ? link.converter1 : link.converter2;
      if (!station) continue;
      // The type and id come from the converter station itself, not from the link, so they match
      // the terminals recorded under the station's identity.
      add(station->component.component_type(), std::string(station->component.local_id()), 1,
          hvdc_station_at_from(link, side) ? link.from : link.to, link.in_service);
    }
  }
  // One note covers all the buses. The part about moved terminals appears only when a stated
  // terminal was moved; newly added terminals are not counted in it.
  record_finding(notes, xiidm_entry(EmitSlot::value_defaulted),
                 core::str_cat(missing.size(),
                               " bus(es) are in no voltage level of the network's hierarchy; each was written in its "
                               "own bus-breaker voltage level `kelvane-vl-{bus}` of substation `kelvane-substation`: "
                               "bus ",
                               numbers,
                               moved == 0 ? std::string()
                                          : core::str_cat("; ", moved, " terminal(s) stated at those buses were "
                                                          "written at their bus-breaker buses")));
  return completed;
}

}  // namespace kelvane::tx
