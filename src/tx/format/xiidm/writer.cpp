// The XIIDM writer main.
#include "tx/format/xiidm/writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/validation/text.h"
#include "tx/format/mod/dc_link_ends.h"
#include "tx/format/mod/writer_checks.h"
#include "tx/format/xiidm/attributes.h"
#include "tx/format/xiidm/emit_checks.h"
#include "tx/format/xiidm/emission_index.h"
#include "tx/format/xiidm/emit_content.h"
#include "tx/format/xiidm/emit_text.h"
#include "tx/format/xiidm/hierarchy.h"
#include "tx/format/xiidm/isolated_buses.h"
#include "tx/format/xiidm/namespaces.h"
#include "tx/format/xiidm/node_numbering.h"
#include "tx/format/xiidm/preservation_check.h"
#include "tx/format/xiidm/readback_repairs.h"
#include "tx/network/bus_renumbering.h"
#include "tx/network/isolated_bus_ends.h"
#include "tx/network/reference_check.h"
#include "tx/network/reference_dispatch.h"
#include "tx/network/to_side_admittance.h"
#include "tx/network/uids.h"

namespace kelvane::tx {
namespace {

constexpr std::string_view k_default_case_date = "1970-01-01T00:00:00.000Z";
constexpr std::string_view k_default_source_format = "Kelvane";

const core::DiagnosticInfo& xiidm_writer_entry(EmitSlot slot) { return emit_entry(EmitFamily::xiidm, slot); }

CaseError emit_error(std::string message) {
  return CaseError{CaseError::Emit{k_xiidm_emit_label, std::move(message)}};
}

template <class Records>
bool any_without_uid(const Records& records) {
  for (const auto& record : records) {
    if (!record.uid) return true;
  }
  return false;
}

bool needs_uids(const BalancedNetworkTables& t) {
  return any_without_uid(t.buses) || any_without_uid(t.loads) || any_without_uid(t.shunts) ||
         any_without_uid(t.static_var_compensators) || any_without_uid(t.branches) || any_without_uid(t.switches) ||
         any_without_uid(t.generators) || any_without_uid(t.storage) || any_without_uid(t.hvdc) ||
         any_without_uid(t.transformers_3w);
}

// Whether an omitted-field mark needs the equipment validation level.
bool requires_equipment_level(const OmittedField& mark, const BalancedNetworkTables& network) {
  const std::string& type = mark.component.component_type();
  if (type == "shunt" && mark.field == OmittedFieldKind::shunt_conductance_per_section) return false;
  if (type != "generator") return true;
  if (mark.field == OmittedFieldKind::rated_apparent_power) return false;
  const Generator* generator = nullptr;
  for (const Generator& g : network.generators) {
    if (g.uid && *g.uid == mark.component.local_id()) {
      generator = &g;
      break;
    }
  }
  if (generator == nullptr) return true;
  if (mark.field == OmittedFieldKind::reactive_power) return !generator->voltage_regulation_on;
  if (mark.field == OmittedFieldKind::voltage_setpoint) return generator->voltage_regulation_on;
  return true;
}

// Step positions of a tap changer: consecutive from `low_tap_position`, and the stated positions
// among them.
CaseResult<void> check_tap_changer_steps(const TapChanger& changer) {
  const std::string prefix = core::str_cat("cannot emit transformer `", changer.transformer.local_id(),
                                           "` tap changer on winding ", static_cast<int>(changer.winding), ": ");
  std::vector<std::int32_t> positions;
  for (const TapChangerStep& step : changer.steps) positions.push_back(step.position);
  std::stable_sort(positions.begin(), positions.end());
  for (std::size_t k = 0; k < positions.size(); ++k) {
    if (k >= (std::size_t{1} << 31)) return emit_error(prefix + "too many tap steps");
    const std::int64_t expected = std::int64_t{changer.low_tap_position} + static_cast<std::int64_t>(k);
    if (expected > std::numeric_limits<std::int32_t>::max()) return emit_error(prefix + "tap step position overflows i32");
    if (positions[k] != expected) {
      return emit_error(core::str_cat(prefix, "XIIDM assigns consecutive step positions from lowTapPosition ",
                                      changer.low_tap_position, ", but found position ", positions[k], " where ",
                                      expected, " was required"));
    }
  }
  const auto check = [&](const std::optional<std::int32_t>& position, std::string_view name) -> CaseResult<void> {
    if (!position) return {};
    if (std::find(positions.begin(), positions.end(), *position) != positions.end()) return {};
    return emit_error(core::str_cat(prefix, name, " ", *position, " has no matching step"));
  };
  if (auto result = check(changer.tap_position, "tapPosition"); !result.ok()) return result;
  return check(changer.solved_tap_position, "solvedTapPosition");
}

// The ids made unique and the terminals given nodes of their own, each reported once per kind.
void report_written_identity(const XiidmEmissionIndex& index, FindingCollector& notes) {
  for (const auto& [kind, count] : index.renamed_ids()) {
    record_finding(notes, emit_entry(EmitFamily::xiidm, EmitSlot::value_substituted),
                   core::str_cat(count, " ", kind, " id(s) repeat an id the document already holds; each was "
                                 "written with a suffix \"_\" (then \"_2\", \"_3\" ...) that makes it unique"));
  }
  if (index.unlisted_detached() > 0) {
    record_finding(notes, emit_entry(EmitFamily::xiidm, EmitSlot::value_substituted),
                   core::str_cat(index.unlisted_detached(),
                                 " disconnected node breaker terminal(s) stand at a node that no calculated bus "
                                 "lists; each was written at a node of its own, which reads back as a bus of its "
                                 "own with the terminal disconnected"));
  }
  const std::vector<std::string>& moved = index.moved_equipment();
  if (moved.empty()) return;
  std::string sample;
  for (std::size_t i = 0; i < moved.size() && i < 5; ++i) sample += core::str_cat(i == 0 ? "`" : ", `", moved[i], "`");
  record_finding(notes, emit_entry(EmitFamily::xiidm, EmitSlot::value_substituted),
                 core::str_cat(moved.size(), " terminal(s) share a node with another element, which XIIDM does not "
                               "allow; each was written at a node of its own joined to the shared one by an internal "
                               "connection: ", sample, moved.size() > 5 ? ", ..." : ""));
}

// The checks of the connectivity about to be written: reactive curve styles, then the step
// positions of every tap changer with steps (the DC detail is checked apart, see without_dc_detail).
CaseResult<void> check_hierarchy_records(const DetailedConnectivity& hierarchy, FindingCollector& notes) {
  note_reactive_curve_styles(hierarchy, notes);
  for (const TapChanger& changer : hierarchy.tap_changers) {
    if (changer.steps.empty()) continue;
    if (auto result = check_tap_changer_steps(changer); !result.ok()) return result;
  }
  return {};
}

// The DC detail and junctions of a connectivity that a hierarchy derived from the buses does not carry.
std::size_t dc_record_count(const DetailedConnectivity& c) {
  return c.junctions.size() + c.dc_converter_units.size() + c.dc_topological_nodes.size() + c.dc_nodes.size() +
         c.dc_grounds.size() + c.dc_busbars.size() + c.dc_lines.size() + c.dc_series_devices.size() +
         c.dc_switches.size() + c.voltage_source_converters.size() + c.line_commutated_converters.size();
}

// The DC networks of a connectivity's DC detail: the DC nodes that lines, switches and converters
// join, with every record at them. Each record's group, as an index per collection.
struct DcGroups {
  std::vector<std::size_t> nodes, grounds, lines, switches, vsc, lcc;
  std::size_t count = 0;
};

DcGroups group_dc_detail(const DetailedConnectivity& c) {
  TextMap<std::size_t> node_at;  // DC node key to a union-find slot
  std::vector<std::size_t> parent;
  const auto slot = [&](const ComponentId& node) {
    const auto [found, added] = node_at.try_emplace(component_key(node), parent.size());
    if (added) parent.push_back(parent.size());
    return found->second;
  };
  const auto root = [&](std::size_t at) {
    while (parent[at] != at) at = parent[at] = parent[parent[at]];
    return at;
  };
  const auto join = [&](std::size_t a, std::size_t b) {
    a = root(a);
    b = root(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  };
  // A record's slot: that of its first terminal's node joined with the others', or a slot of its
  // own when no terminal names a node.
  const auto record_slot = [&](std::initializer_list<const DcTerminal*> terminals) {
    std::optional<std::size_t> first;
    for (const DcTerminal* terminal : terminals) {
      if (!terminal->dc_node) continue;
      const std::size_t at = slot(*terminal->dc_node);
      if (first) {
        join(*first, at);
      } else {
        first = at;
      }
    }
    if (first) return *first;
    parent.push_back(parent.size());
    return parent.size() - 1;
  };
  std::vector<std::size_t> nodes, grounds, lines, switches, vsc, lcc;
  for (const DcNode& node : c.dc_nodes) nodes.push_back(slot(node.component));
  for (const DcGround& ground : c.dc_grounds) grounds.push_back(record_slot({&ground.dc_terminal}));
  for (const DcLine& line : c.dc_lines) lines.push_back(record_slot({&line.dc_terminal1, &line.dc_terminal2}));
  for (const DcSwitch& sw : c.dc_switches) switches.push_back(record_slot({&sw.dc_terminal1, &sw.dc_terminal2}));
  for (const auto& converter : c.voltage_source_converters) {
    vsc.push_back(record_slot({&converter.dc_terminal1, &converter.dc_terminal2}));
  }
  for (const auto& converter : c.line_commutated_converters) {
    lcc.push_back(record_slot({&converter.dc_terminal1, &converter.dc_terminal2}));
  }
  // Groups numbered from 0 in the order their first record appears.
  DcGroups groups;
  std::vector<std::size_t> number(parent.size(), static_cast<std::size_t>(-1));
  const auto numbered = [&](std::vector<std::size_t>& slots, std::vector<std::size_t>& out) {
    for (std::size_t at : slots) {
      std::size_t& n = number[root(at)];
      if (n == static_cast<std::size_t>(-1)) n = groups.count++;
      out.push_back(n);
    }
  };
  numbered(nodes, groups.nodes);
  numbered(grounds, groups.grounds);
  numbered(lines, groups.lines);
  numbered(switches, groups.switches);
  numbered(vsc, groups.vsc);
  numbered(lcc, groups.lcc);
  return groups;
}

// XIIDM 1.17 has no DC series device: a copy that holds each as a dcLine of its resistance between
// the same two DC nodes, or, where it states no resistance or zero (a smoothing reactor), as a closed
// dcSwitch, which a DC load flow takes as the zero resistance it is where a line of zero resistance
// leaves it singular. Each keeps its own identity, so its name and metadata stay with it, and the DC
// network stays joined as it is; the inductance, which a DC load flow does not use, is reported (a
// line's with its other fields). None when there is no series device.
std::optional<DetailedConnectivity> with_series_devices_written(const DetailedConnectivity& detail,
                                                                FindingCollector& notes) {
  if (detail.dc_series_devices.empty()) return std::nullopt;
  DetailedConnectivity copy = detail;
  std::vector<std::string> lines;
  std::vector<std::string> switches;
  for (DcSeriesDevice& device : copy.dc_series_devices) {
    std::string named = core::str_cat("`", device.component.to_string(), "`");
    if (device.resistance_ohm.value_or(0.0) == 0.0) {
      switches.push_back(std::move(named));
      copy.dc_switches.push_back(DcSwitch{.component = std::move(device.component),
                                          .equipment_container = std::move(device.equipment_container),
                                          .dc_terminal1 = std::move(device.dc_terminal1),
                                          .dc_terminal2 = std::move(device.dc_terminal2),
                                          .kind = DcSwitchKind::breaker,
                                          .rated_dc_voltage_kv = device.rated_dc_voltage_kv,
                                          .open = false,
                                          .resistance_ohm = 0.0});
      continue;
    }
    lines.push_back(std::move(named));
    copy.dc_lines.push_back(DcLine{.component = std::move(device.component),
                                   .equipment_container = std::move(device.equipment_container),
                                   .dc_terminal1 = std::move(device.dc_terminal1),
                                   .dc_terminal2 = std::move(device.dc_terminal2),
                                   .rated_dc_voltage_kv = device.rated_dc_voltage_kv,
                                   .resistance_ohm = device.resistance_ohm,
                                   .inductance_h = device.inductance_h});
  }
  copy.dc_series_devices.clear();
  const auto report = [&](const std::vector<std::string>& written, std::string_view as) {
    if (written.empty()) return;
    record_finding(notes, xiidm_writer_entry(EmitSlot::value_substituted),
                   core::str_cat(written.size(), " DC series device(s) written between the same DC nodes as ", as,
                                 ": XIIDM 1.17 has no DC series device, and a reader takes them back as such: ",
                                 join_capped_list(written)));
  };
  report(lines, "dcLine records of their resistance");
  report(switches, "closed dcSwitch records, as they state no resistance (a dcSwitch has no field for their "
                   "inductance)");
  return copy;
}

// XIIDM requires a converter's point of common coupling and its reactive limits, which CGMES may
// leave out: a copy in which a converter without a PCC terminal couples at its own AC terminal (as
// CGMES takes an absent ACDCConverter.PccTerminal) and a voltage-source converter without reactive
// limits has none (the largest finite values, as PowSyBl states unbounded limits), each reported
// once. None when every converter states both.
std::optional<DetailedConnectivity> with_converters_completed(const DetailedConnectivity& detail,
                                                              FindingCollector& notes) {
  const auto own_terminal = [&](const ComponentId& converter) {
    return std::any_of(detail.terminals.begin(), detail.terminals.end(), [&](const Terminal& terminal) {
      return terminal.equipment == converter && terminal.terminal == 1;
    });
  };
  std::vector<std::string> coupled;
  std::vector<std::string> unbounded;
  std::optional<DetailedConnectivity> copy;
  const auto complete = [&](auto converters, std::size_t at, const auto& converter) {
    if (!converter.pcc_terminal && own_terminal(converter.component)) {
      if (!copy) copy = detail;
      auto& record = ((*copy).*converters)[at];
      record.pcc_terminal = TerminalReference{record.component, 1};
      coupled.push_back(core::str_cat("`", record.component.to_string(), "`"));
    }
  };
  for (std::size_t at = 0; at < detail.voltage_source_converters.size(); ++at) {
    const VoltageSourceConverter& converter = detail.voltage_source_converters[at];
    complete(&DetailedConnectivity::voltage_source_converters, at, converter);
    if (!converter.reactive_limits) {
      if (!copy) copy = detail;
      constexpr double most = std::numeric_limits<double>::max();
      copy->voltage_source_converters[at].reactive_limits = MinMaxReactiveLimits{-most, most, {}};
      unbounded.push_back(core::str_cat("`", converter.component.to_string(), "`"));
    }
  }
  for (std::size_t at = 0; at < detail.line_commutated_converters.size(); ++at) {
    complete(&DetailedConnectivity::line_commutated_converters, at, detail.line_commutated_converters[at]);
  }
  if (!coupled.empty()) {
    record_finding(notes, xiidm_writer_entry(EmitSlot::value_defaulted),
                   core::str_cat(coupled.size(), " AC/DC converter(s) state no point of common coupling, which XIIDM "
                                                 "requires; each takes its own AC terminal as that point: ",
                                 join_capped_list(coupled)));
  }
  if (!unbounded.empty()) {
    record_finding(notes, xiidm_writer_entry(EmitSlot::value_defaulted),
                   core::str_cat(unbounded.size(), " voltage-source converter(s) state no reactive limits, which XIIDM "
                                                   "requires; each takes unbounded limits (written as the largest "
                                                   "finite values): ",
                                 join_capped_list(unbounded)));
  }
  return copy;
}

// The DC detail of a connectivity that XIIDM cannot state whole (a value it requires is missing, as
// in a CGMES set whose state leaves a converter terminal's status out). Each DC network (the DC
// nodes its lines, switches and converters join, with the grounds at them) is checked apart, and a
// copy leaves out those that cannot be written, each reported with its reason; a complete DC
// network is written. HVDC links the network holds as links are still written as hvdcLines between
// their converter stations. None when the whole detail can be written.
std::optional<DetailedConnectivity> without_dc_detail(const DetailedConnectivity& hierarchy, bool has_links,
                                                      FindingCollector& notes) {
  if (check_dc_detail_emittable(hierarchy).ok()) return std::nullopt;
  const DcGroups groups = group_dc_detail(hierarchy);
  // Each group's own records, checked as a detail of their own.
  std::vector<DetailedConnectivity> parts(groups.count);
  const auto split = [&](const auto& records, const std::vector<std::size_t>& group, auto member) {
    for (std::size_t i = 0; i < records.size(); ++i) (parts[group[i]].*member).push_back(records[i]);
  };
  split(hierarchy.dc_nodes, groups.nodes, &DetailedConnectivity::dc_nodes);
  split(hierarchy.dc_grounds, groups.grounds, &DetailedConnectivity::dc_grounds);
  split(hierarchy.dc_lines, groups.lines, &DetailedConnectivity::dc_lines);
  split(hierarchy.dc_switches, groups.switches, &DetailedConnectivity::dc_switches);
  split(hierarchy.voltage_source_converters, groups.vsc, &DetailedConnectivity::voltage_source_converters);
  split(hierarchy.line_commutated_converters, groups.lcc, &DetailedConnectivity::line_commutated_converters);
  std::vector<bool> dropped(groups.count, false);
  for (std::size_t g = 0; g < groups.count; ++g) {
    CaseResult<void> checked = check_dc_detail_emittable(parts[g]);
    if (checked.ok()) continue;
    dropped[g] = true;
    const DetailedConnectivity& part = parts[g];
    const std::size_t count = part.dc_nodes.size() + part.dc_grounds.size() + part.dc_lines.size() +
                              part.dc_switches.size() + part.voltage_source_converters.size() +
                              part.line_commutated_converters.size();
    std::vector<const ComponentId*> ids;
    for (const auto& record : part.voltage_source_converters) ids.push_back(&record.component);
    for (const auto& record : part.line_commutated_converters) ids.push_back(&record.component);
    for (const auto& record : part.dc_lines) ids.push_back(&record.component);
    for (const auto& record : part.dc_switches) ids.push_back(&record.component);
    for (const auto& record : part.dc_grounds) ids.push_back(&record.component);
    for (const auto& record : part.dc_nodes) ids.push_back(&record.component);
    std::string sample;
    for (std::size_t i = 0; i < ids.size() && i < 5; ++i) sample += core::str_cat(i == 0 ? "`" : ", `", ids[i]->to_string(), "`");
    if (ids.size() > 5) sample += ", ...";
    const CaseError::Emit* refusal = checked.error().get_if<CaseError::Emit>();
    record_finding(notes, xiidm_writer_entry(EmitSlot::record_dropped),
                   core::str_cat(count, " DC detail record(s) not written (",
                                 refusal != nullptr ? std::string_view{refusal->message} : std::string_view{"incomplete"},
                                 "): ", sample,
                                 has_links ? "; the HVDC links are written as hvdcLines between their converter stations"
                                           : "; the network holds no HVDC link beside them, so this DC network is not "
                                             "written"));
  }
  DetailedConnectivity copy = hierarchy;
  const auto keep = [&](auto& records, const std::vector<std::size_t>& group) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (dropped[group[i]]) continue;
      if (kept != i) records[kept] = std::move(records[i]);
      ++kept;
    }
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
  };
  keep(copy.dc_nodes, groups.nodes);
  keep(copy.dc_grounds, groups.grounds);
  keep(copy.dc_lines, groups.lines);
  keep(copy.dc_switches, groups.switches);
  keep(copy.voltage_source_converters, groups.vsc);
  keep(copy.line_commutated_converters, groups.lcc);
  return copy;
}

// A branch's terminals follow the source's own numbering (a CGMES transformer's ends), which need
// not be the branch's from and to: XIIDM side 1 is the from side, at which the ratio and the first
// flows stand. Where terminal 1 lies at the branch's to bus and terminal 2 at its from bus, a copy
// with the two swapped, their limit groups with them; a tap changer of such a branch is held at
// the second winding (at the to side, or one whose steps state the other end's ratio), which the
// writer reports as dropped. The terminals, limit groups and tap changers of a three-winding
// transformer are numbered after the windings at their buses. None when nothing needs it; the
// count of elements renumbered in `swapped`.
std::optional<DetailedConnectivity> with_branch_sides_oriented(const BalancedNetworkTables& network,
                                                               const DetailedConnectivity& detail,
                                                               std::size_t& swapped) {
  swapped = 0;
  TextMap<std::uint64_t> bus_of_node;
  for (const ConnectivityNode& node : detail.connectivity_nodes) {
    if (node.calculated_bus) bus_of_node.insert_or_assign(component_key(node.component), *node.calculated_bus);
  }
  TextMap<std::uint64_t> bus_of_configured;
  for (const BusBreakerBus& bus : detail.bus_breaker_buses) {
    if (bus.calculated_bus) bus_of_configured.insert_or_assign(component_key(bus.component), *bus.calculated_bus);
  }
  const auto bus_of = [&](const Terminal& terminal) -> std::optional<std::uint64_t> {
    if (terminal.node) {
      const auto found = bus_of_node.find(component_key(*terminal.node));
      if (found != bus_of_node.end()) return found->second;
    }
    const OptionalComponentId& configured = terminal.bus ? terminal.bus : terminal.connectable_bus;
    if (configured) {
      const auto found = bus_of_configured.find(component_key(*configured));
      if (found != bus_of_configured.end()) return found->second;
    }
    return std::nullopt;
  };
  TextMap<std::pair<std::uint64_t, std::uint64_t>> ends;
  for (const Branch& branch : network.branches) {
    if (branch.uid && branch.from != branch.to) ends.insert_or_assign(*branch.uid, std::pair{branch.from, branch.to});
  }
  // Per branch uid: the positions of its terminals 1 and 2.
  TextMap<std::pair<std::size_t, std::size_t>> sides;
  constexpr std::size_t k_none = static_cast<std::size_t>(-1);
  for (std::size_t at = 0; at < detail.terminals.size(); ++at) {
    const Terminal& terminal = detail.terminals[at];
    if (terminal.equipment.component_type() != "branch" || terminal.terminal < 1 || terminal.terminal > 2) continue;
    if (!ends.contains(terminal.equipment.local_id())) continue;
    auto [slot, added] = sides.try_emplace(std::string(terminal.equipment.local_id()), k_none, k_none);
    (terminal.terminal == 1 ? slot->second.first : slot->second.second) = at;
  }
  TextSet reversed;
  for (const auto& [uid, positions] : sides) {
    if (positions.first == k_none || positions.second == k_none) continue;
    const auto& [from, to] = ends.at(uid);
    if (bus_of(detail.terminals[positions.first]) == to && bus_of(detail.terminals[positions.second]) == from) {
      reversed.insert(uid);
    }
  }
  // A three-winding transformer's terminals numbered otherwise than its windings: the winding each
  // terminal stands at, when every terminal's bus is the bus of exactly one winding.
  TextMap<std::array<std::uint64_t, 3>> winding_buses;
  for (const Transformer3W& transformer : network.transformers_3w) {
    if (transformer.uid) {
      winding_buses.insert_or_assign(*transformer.uid, std::array{transformer.windings[0].bus,
                                                                  transformer.windings[1].bus,
                                                                  transformer.windings[2].bus});
    }
  }
  TextMap<std::array<std::size_t, 3>> legs;  // per transformer: the position of its terminal k
  for (std::size_t at = 0; at < detail.terminals.size(); ++at) {
    const Terminal& terminal = detail.terminals[at];
    if (terminal.equipment.component_type() != "transformer_3w" || terminal.terminal < 1 || terminal.terminal > 3) continue;
    if (!winding_buses.contains(terminal.equipment.local_id())) continue;
    auto [slot, added] = legs.try_emplace(std::string(terminal.equipment.local_id()), std::array{k_none, k_none, k_none});
    slot->second[terminal.terminal - 1] = at;
  }
  TextMap<std::array<std::uint8_t, 3>> renumbered;  // per transformer: the winding of its terminal k
  for (const auto& [uid, positions] : legs) {
    const std::array<std::uint64_t, 3>& buses = winding_buses.at(uid);
    std::array<std::uint8_t, 3> winding{};
    bool unique = true;
    bool moved = false;
    for (std::size_t k = 0; k < 3 && unique; ++k) {
      if (positions[k] == k_none) {
        unique = false;
        break;
      }
      const std::optional<std::uint64_t> bus = bus_of(detail.terminals[positions[k]]);
      std::size_t matches = 0;
      for (std::size_t w = 0; w < 3; ++w) {
        if (bus && buses[w] == *bus) {
          ++matches;
          winding[k] = static_cast<std::uint8_t>(w + 1);
        }
      }
      unique = matches == 1;
      moved = moved || winding[k] != k + 1;
    }
    if (unique && moved && winding[0] != winding[1] && winding[1] != winding[2] && winding[0] != winding[2]) {
      renumbered.insert_or_assign(uid, winding);
    }
  }
  if (reversed.empty() && renumbered.empty()) return std::nullopt;
  DetailedConnectivity copy = detail;
  const auto flips = [&](const ComponentId& id) {
    return id.component_type() == "branch" && reversed.contains(id.local_id());
  };
  const auto renumbering = [&](const ComponentId& id) -> const std::array<std::uint8_t, 3>* {
    if (id.component_type() != "transformer_3w") return nullptr;
    const auto found = renumbered.find(id.local_id());
    return found == renumbered.end() ? nullptr : &found->second;
  };
  const auto renumber = [&](const ComponentId& id, std::uint8_t& number) {
    if (flips(id) && (number == 1 || number == 2)) {
      number = static_cast<std::uint8_t>(3 - number);
    } else if (const auto* winding = renumbering(id); winding != nullptr && number >= 1 && number <= 3) {
      number = (*winding)[number - 1];
    }
  };
  for (Terminal& terminal : copy.terminals) renumber(terminal.equipment, terminal.terminal);
  for (OperationalLimitGroup& group : copy.operational_limit_groups) renumber(group.equipment, group.terminal);
  for (TapChanger& changer : copy.tap_changers) {
    if (flips(changer.transformer)) {
      changer.winding = 2;
    } else {
      renumber(changer.transformer, changer.winding);
    }
  }
  swapped = reversed.size() + renumbered.size();
  return copy;
}

// Equipment ends at a bus of a stated voltage level whose hierarchy gives them no terminal (PSS/E
// substation data states none for fixed shunts, for instance; a branch added to a network read
// with its hierarchy has none). An XIIDM element connects at a node or bus of its level: each end
// gets a terminal at a node of its own joined by an internal connection to a node of its bus
// (node-breaker), or at a bus-breaker bus of its bus. The converter stations of an HVDC link take
// the terminals the hierarchy states for the link itself (PSS/E names a two-terminal DC line at the
// node of each converter), the station at the link's from bus its terminal there, the other its
// terminal at the to bus; a station without one is placed as the other equipment is. The
// calculation branches of boundary and tie lines are not written as branches and get none. A copy
// with the terminals made or handed over (the count of the elements given terminals in
// `made_count`, of the terminals moved off a bus-breaker bus of a node-breaker level in
// `bus_placed_count`), or none when every end has its terminal.
std::optional<DetailedConnectivity> with_equipment_terminals(const BalancedNetworkTables& network,
                                                             const DetailedConnectivity& detail,
                                                             std::size_t& made_count, std::size_t& bus_placed_count) {
  const auto end_key = [](const ComponentId& id, std::uint8_t terminal) {
    return core::str_cat(component_key(id), "#", static_cast<int>(terminal));
  };
  TextSet placed;
  for (const Terminal& terminal : detail.terminals) placed.insert(end_key(terminal.equipment, terminal.terminal));
  BusMap<const VoltageLevel*> level_of_bus;
  for (const VoltageLevel& level : detail.voltage_levels) {
    for (const std::uint64_t bus : level.buses) level_of_bus.try_emplace(bus, &level);
  }
  BusMap<const ConnectivityNode*> node_of_bus;
  TextMap<std::uint64_t> bus_of_node;
  TextSet node_ids;
  for (const ConnectivityNode& node : detail.connectivity_nodes) {
    node_ids.emplace(node.component.local_id());
    if (node.calculated_bus) {
      node_of_bus.try_emplace(*node.calculated_bus, &node);
      bus_of_node.insert_or_assign(component_key(node.component), *node.calculated_bus);
    }
  }
  BusMap<const BusBreakerBus*> configured_of_bus;
  TextMap<std::uint64_t> bus_of_configured;
  for (const BusBreakerBus& bus : detail.bus_breaker_buses) {
    if (bus.calculated_bus) {
      configured_of_bus.try_emplace(*bus.calculated_bus, &bus);
      bus_of_configured.insert_or_assign(component_key(bus.component), *bus.calculated_bus);
    }
  }
  std::vector<Terminal> made;
  std::vector<ConnectivityNode> nodes;
  std::vector<InternalConnection> joins;
  // A node of its own for an end in a node-breaker level, joined by an internal connection to a
  // node of its bus.
  const auto joined_node = [&](const VoltageLevel& level, const ComponentId& id, std::uint8_t end,
                               std::uint64_t bus) -> std::optional<ComponentId> {
    const auto joined = node_of_bus.find(bus);
    if (joined == node_of_bus.end()) return std::nullopt;
    std::string local = core::str_cat(level.component.local_id(), "/", id.component_type(), ":", id.local_id());
    if (id.component_type() == "branch" || id.component_type() == "transformer_3w") {
      local += core::str_cat(":", static_cast<int>(end));
    }
    while (!node_ids.insert(local).second) local += "_";
    auto node = core::new_component_id("connectivity_node", local);
    if (!node.ok()) return std::nullopt;
    nodes.push_back(ConnectivityNode{.component = node.value(), .voltage_level = level.component,
                                     .node_number = std::nullopt, .calculated_bus = bus});
    joins.push_back(InternalConnection{level.component, node.value(), joined->second->component});
    return std::move(node).value();
  };
  const auto place = [&](const ComponentId& id, std::uint64_t bus, bool in_service, std::uint8_t end = 1) {
    if (placed.contains(end_key(id, end))) return;
    const auto level = level_of_bus.find(bus);
    if (level == level_of_bus.end()) return;
    Terminal terminal{.equipment = id, .terminal = end, .connected = in_service,
                      .voltage_level = level->second->component};
    if (level->second->topology_kind == TopologyKind::node_breaker) {
      std::optional<ComponentId> node = joined_node(*level->second, id, end, bus);
      if (!node) return;
      terminal.node = std::move(*node);
    } else {
      const auto configured = configured_of_bus.find(bus);
      if (configured == configured_of_bus.end()) return;
      if (in_service) terminal.bus = configured->second->component;
      terminal.connectable_bus = configured->second->component;
    }
    placed.insert(end_key(id, end));
    made.push_back(std::move(terminal));
  };
  const auto place_uid = [&](std::string_view type, const std::optional<std::string>& uid, std::uint64_t bus,
                             bool in_service, std::uint8_t end = 1) {
    if (!uid) return;
    auto id = core::new_component_id(type, *uid);
    if (id.ok()) place(id.value(), bus, in_service, end);
  };

  // The terminals the hierarchy states for links, by link uid: their positions.
  TextMap<std::vector<std::size_t>> link_terminals;
  for (std::size_t at = 0; at < detail.terminals.size(); ++at) {
    const Terminal& terminal = detail.terminals[at];
    if (terminal.equipment.component_type() == "hvdc") link_terminals[std::string(terminal.equipment.local_id())].push_back(at);
  }
  const auto terminal_bus = [&](const Terminal& terminal) -> std::optional<std::uint64_t> {
    if (terminal.node) {
      if (const auto found = bus_of_node.find(component_key(*terminal.node)); found != bus_of_node.end()) {
        return found->second;
      }
    }
    const OptionalComponentId& configured = terminal.bus ? terminal.bus : terminal.connectable_bus;
    if (configured) {
      if (const auto found = bus_of_configured.find(component_key(*configured)); found != bus_of_configured.end()) {
        return found->second;
      }
    }
    return std::nullopt;
  };
  std::vector<std::pair<std::size_t, ComponentId>> handed;  // (terminal position, station)
  for (const Hvdc& link : network.hvdc) {
    for (int side = 1; side <= 2; ++side) {
      const std::optional<HvdcConverter>& station = side == 1 ? link.converter1 : link.converter2;
      if (!station || placed.contains(end_key(station->component, 1))) continue;
      const bool at_from = hvdc_station_at_from(link, side);
      const std::uint64_t bus = at_from ? link.from : link.to;
      // The link's terminal at the station's bus; where both ends share a bus, the one numbered
      // after the end (1 at from, 2 at to).
      std::optional<std::size_t> chosen;
      if (link.uid) {
        if (const auto found = link_terminals.find(*link.uid); found != link_terminals.end()) {
          const std::uint8_t number = at_from ? 1 : 2;
          for (std::size_t at : found->second) {
            const Terminal& terminal = detail.terminals[at];
            const std::optional<std::uint64_t> stands = terminal_bus(terminal);
            const bool matches = link.from == link.to || !stands ? terminal.terminal == number : *stands == bus;
            if (matches && (!chosen || terminal.terminal == number)) chosen = at;
          }
        }
      }
      if (chosen) {
        std::erase(link_terminals[*link.uid], *chosen);
        handed.emplace_back(*chosen, station->component);
        placed.insert(end_key(station->component, 1));
      } else {
        place(station->component, bus, link.in_service);
      }
    }
  }
  for (const Load& load : network.loads) place_uid("load", load.uid, load.bus, load.in_service);
  for (const Shunt& shunt : network.shunts) place_uid("shunt", shunt.uid, shunt.bus, shunt.in_service);
  for (const Generator& generator : network.generators) {
    place_uid("generator", generator.uid, generator.bus, generator.in_service);
  }
  for (const Storage& unit : network.storage) place_uid("storage", unit.uid, unit.bus, unit.in_service);
  for (const StaticVarCompensator& svc : network.static_var_compensators) {
    place_uid("static_var_compensator", svc.uid, svc.bus, svc.in_service);
  }
  TextSet calculation;
  for (const TieLine& tie : detail.tie_lines) {
    if (tie.calculation_branch) calculation.emplace(tie.calculation_branch->local_id());
  }
  if (!detail.boundary_lines.empty()) {
    for (const std::string& uid : find_boundary_calculation(network, detail).branch_uids) calculation.insert(uid);
  }
  for (const Branch& branch : network.branches) {
    if (!branch.uid || calculation.contains(*branch.uid)) continue;
    place_uid("branch", branch.uid, branch.from, branch.in_service, 1);
    place_uid("branch", branch.uid, branch.to, branch.in_service, 2);
  }
  for (const Transformer3W& transformer : network.transformers_3w) {
    for (std::uint8_t winding = 1; winding <= 3; ++winding) {
      place_uid("transformer_3w", transformer.uid, transformer.windings[winding - 1].bus, transformer.in_service,
                winding);
    }
  }
  // A terminal of a node-breaker level that names a bus-breaker bus and no node (a CGMES terminal
  // placed by its TopologicalNode alone): XIIDM places it by node there, at a node of its own
  // joined to a node of its bus.
  TextMap<const VoltageLevel*> levels;
  for (const VoltageLevel& level : detail.voltage_levels) levels.try_emplace(component_key(level.component), &level);
  std::vector<std::pair<std::size_t, ComponentId>> bus_placed;  // (terminal position, its node)
  for (std::size_t at = 0; at < detail.terminals.size(); ++at) {
    const Terminal& terminal = detail.terminals[at];
    if (terminal.node || (!terminal.bus && !terminal.connectable_bus)) continue;
    const auto level = levels.find(component_key(terminal.voltage_level));
    if (level == levels.end() || level->second->topology_kind != TopologyKind::node_breaker) continue;
    const std::optional<std::uint64_t> bus = terminal_bus(terminal);
    if (!bus) continue;
    if (std::optional<ComponentId> node = joined_node(*level->second, terminal.equipment, terminal.terminal, *bus)) {
      bus_placed.emplace_back(at, std::move(*node));
    }
  }
  bus_placed_count = bus_placed.size();
  TextSet elements;
  for (const Terminal& terminal : made) elements.insert(component_key(terminal.equipment));
  made_count = elements.size();
  if (made.empty() && handed.empty() && bus_placed.empty()) return std::nullopt;
  DetailedConnectivity completed = detail;
  for (auto& [at, node] : bus_placed) {
    Terminal& terminal = completed.terminals[at];
    terminal.node = std::move(node);
    terminal.bus.reset();
    terminal.connectable_bus.reset();
  }
  for (auto& [at, station] : handed) {
    Terminal& terminal = completed.terminals[at];
    terminal.equipment = std::move(station);
    terminal.terminal = 1;
  }
  for (Terminal& terminal : made) completed.terminals.push_back(std::move(terminal));
  for (ConnectivityNode& node : nodes) completed.connectivity_nodes.push_back(std::move(node));
  for (InternalConnection& join : joins) completed.internal_connections.push_back(std::move(join));
  return completed;
}

std::string network_start_tag(XiidmEmitState& state, std::string_view ns, bool apc, bool slt, std::string_view id,
                              std::string_view date, std::int32_t distance, std::string_view source,
                              std::string_view level) {
  std::string tag = core::str_cat("<iidm:network xmlns:iidm=\"", ns, "\"");
  if (apc) tag += core::str_cat(" xmlns:apc=\"", k_iidm_schema_base, "/schema/iidm/ext/active_power_control/1_2\"");
  if (slt) tag += core::str_cat(" xmlns:slt=\"", k_iidm_schema_base, "/schema/iidm/ext/slack_terminal/1_5\"");
  put_text(tag, "id", id, state);
  put_text(tag, "caseDate", date, state);
  tag += core::str_cat(" forecastDistance=\"", distance, "\"");
  put_text(tag, "sourceFormat", source, state);
  put_text(tag, "minimumValidationLevel", level, state);
  tag += ">\n";
  return tag;
}

bool needs_preparation(const Hvdc& link) {
  return !link.resistance_ohm || !link.nominal_voltage_kv || !link.converters_mode || !link.converter1 ||
         !link.converter2;
}

// A converter station id no identifier of the network uses: "{name}-converter{side}", then with
// "-2", "-3" ... appended.
std::string unique_converter_station_id(std::string_view name, TextSet& taken, int side) {
  const std::string base = core::str_cat(name, "-converter", side);
  std::string candidate = base;
  for (std::uint64_t n = 2; taken.contains(candidate); ++n) candidate = core::str_cat(base, "-", n);
  taken.insert(candidate);
  return candidate;
}

// A number a link's extras hold under `key`, or none.
std::optional<double> extra_number(const Hvdc& link, std::string_view key) {
  const auto value = link.extras.find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->as_number().as_double();
}

struct DcLineNote {
  EmitSlot slot;
  std::string message;
};

// Completes the DC lines XIIDM cannot write as stated; returns the notes of what changed.
std::vector<DcLineNote> prepare_dc_lines(BalancedNetwork& network) {
  std::vector<DcLineNote> notes;
  const SourceFormat format = network->source_format;
  BusMap<double> kv;
  for (const Bus& bus : network->buses) kv.insert_or_assign(bus.id, bus.base_kv);
  const auto bus_kv = [&](std::uint64_t bus) {
    const auto found = kv.find(bus);
    return found == kv.end() || !xiidm_usable_kv(found->second) ? 1.0 : found->second;
  };
  TextSet taken = collect_network_identifiers(network);
  for (Hvdc& link : hvdc_mut(network)) {
    if (!needs_preparation(link)) continue;
    const std::string name = link.uid.value_or("hvdc");
    const bool line_commutated = is_two_terminal_link(link, format);
    // A two-terminal record states its line's resistance and scheduled DC voltage.
    if (line_commutated && !link.resistance_ohm) link.resistance_ohm = extra_number(link, "psse_dc_rdc").value_or(0.0);
    if (line_commutated && !link.nominal_voltage_kv) {
      if (const auto scheduled = extra_number(link, "psse_dc_vschd"); scheduled && *scheduled > 0) {
        link.nominal_voltage_kv = *scheduled;
      }
    }
    const double nominal = link.nominal_voltage_kv ? *link.nominal_voltage_kv : bus_kv(link.from);
    if (!link.resistance_ohm) {
      const double current = link.pf / nominal;
      double resistance = 0;
      if (link.loss0 < 0.0) {
        // A negative constant loss is a gain, which no resistance gives (and readers refuse a
        // negative one).
        notes.push_back({EmitSlot::field_dropped,
                         core::str_cat("DC line `", name, "` states a negative constant loss of ",
                                       message_number(link.loss0),
                                       " MW; an XIIDM DC line states loss as resistance times current squared, and a "
                                       "resistance is not negative, so it was written with resistance 0")});
      } else if (current != 0.0) {
        resistance = link.loss0 / (current * current);
      } else if (link.loss0 != 0.0) {
        notes.push_back({EmitSlot::field_dropped,
                         core::str_cat("DC line `", name, "` states a constant loss of ", message_number(link.loss0),
                                       " MW at a zero power setpoint; an XIIDM DC line states loss as resistance "
                                       "times current squared, which is zero at zero current")});
      }
      link.resistance_ohm = resistance;
    }
    double percent = link.loss1 * 100;
    if (!(percent >= 0 && percent <= 100)) {
      const double clamped = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
      notes.push_back({EmitSlot::field_dropped,
                       core::str_cat("DC line `", name, "` states a proportional loss of ", message_number(link.loss1),
                                     "; an XIIDM converter station `lossFactor` is a percentage between 0 and 100, "
                                     "so it was written as ",
                                     message_number(clamped))});
      percent = clamped;
    }
    const double current = link.pf / nominal;
    const double delivered = line_commutated ? link.pf - link.loss1 * link.pf - *link.resistance_ohm * current * current
                                             : link.pf - link.loss0 - link.loss1 * link.pf;
    if (!(std::fabs(link.pt - delivered) <= 1e-9)) {
      notes.push_back({EmitSlot::field_dropped,
                       core::str_cat("DC line `", name, "` states a delivered power of ", message_number(link.pt),
                                     " MW that its own loss model does not produce; an XIIDM DC line has no field "
                                     "for the receiving end, which PowSybl derives from the converter loss factors "
                                     "and the line resistance")});
    }
    link.nominal_voltage_kv = nominal;
    link.converters_mode = link.pf < 0 ? HvdcConvertersMode::side1_inverter_side2_rectifier
                                       : HvdcConvertersMode::side1_rectifier_side2_inverter;
    const double kv_from = kv.empty() ? 1.0 : (kv.contains(link.from) ? kv.at(link.from) : 1.0);
    const double kv_to = kv.empty() ? 1.0 : (kv.contains(link.to) ? kv.at(link.to) : 1.0);
    // Each station takes the values of the end it stands at (the from end's station is side 1 or 2
    // after the converters mode): its voltage, and for a two-terminal record its own converter's
    // angle.
    const auto station = [&](int side, double loss) -> std::optional<HvdcConverter> {
      const bool at_from = hvdc_station_at_from(link, side);
      const double setpoint = at_from ? link.vf * kv_from : link.vt * kv_to;
      auto id = core::new_component_id("hvdc_converter", unique_converter_station_id(name, taken, side));
      if (!id.ok()) return std::nullopt;
      HvdcConverter converter{.component = std::move(id).value(),
                              .kind = HvdcConverterKind::vsc,
                              .loss_factor_percent = loss,
                              .voltage_regulator_on = true,
                              .voltage_setpoint_kv = setpoint,
                              .reactive_power_setpoint_mvar = std::nullopt,
                              .power_factor = std::nullopt,
                              .regulating_terminal = std::nullopt};
      if (line_commutated) {
        // The from end is the record's rectifier, the to end its inverter.
        converter.kind = HvdcConverterKind::lcc;
        converter.voltage_regulator_on = std::nullopt;
        converter.voltage_setpoint_kv = std::nullopt;
        converter.power_factor =
            two_terminal_power_factor(link, at_from ? "psse_dc_rectifier_tail" : "psse_dc_inverter_tail");
      }
      return converter;
    };
    const bool made1 = !link.converter1;
    const bool made2 = !link.converter2;
    if (made1) link.converter1 = station(1, percent);
    if (made2) link.converter2 = station(2, 0);
    if (line_commutated && (made1 || made2)) {
      const auto factor = [](const std::optional<HvdcConverter>& made) {
        return made && made->power_factor ? message_number(*made->power_factor) : std::string("-");
      };
      notes.push_back({EmitSlot::value_defaulted,
                       core::str_cat("DC line `", name, "` is a line-commutated two-terminal link: its converters "
                                     "were written as lccConverterStations of power factors ",
                                     factor(link.converter1), " and ", factor(link.converter2),
                                     " from their maximum angles, absorbing reactive power; an XIIDM station has "
                                     "no field for the bridges, commutating reactance, transformer ratio and taps "
                                     "or control mode of the record")});
    }
  }
  return notes;
}

CaseResult<void> check_dc_lines(const BalancedNetworkTables& network) {
  for (const Hvdc& link : network.hvdc) {
    const std::string name = link.uid.value_or("<unnamed>");
    const auto missing = [&](std::string_view attribute) {
      return emit_error(core::str_cat("cannot emit HVDC line `", name, "`: XIIDM requires `", attribute, "`"));
    };
    if (!link.resistance_ohm) return missing("r");
    if (!link.nominal_voltage_kv) return missing("nominalV");
    if (!link.converters_mode) return missing("convertersMode");
    for (int side = 1; side <= 2; ++side) {
      const std::optional<HvdcConverter>& station = side == 1 ? link.converter1 : link.converter2;
      if (!station) return missing(core::str_cat("converterStation", side));
      if (station->kind == HvdcConverterKind::lcc && !station->power_factor) {
        return missing(core::str_cat("converterStation", side, ".powerFactor"));
      }
      if (station->kind == HvdcConverterKind::vsc && !station->voltage_regulator_on) {
        return missing(core::str_cat("converterStation", side, ".voltageRegulatorOn"));
      }
    }
  }
  return {};
}

class Writer {
 public:
  explicit Writer(const BalancedNetwork& network) : network_(network) {}

  CaseResult<CaseText> run() {
    // Survey and completion on a working copy.
    const auto unusable = join_ids_for_warning(network_->buses.get());
    const std::size_t infinite = count_infinite_limits(network_);
    bool incomplete_lines = false;
    for (const Hvdc& link : network_->hvdc) incomplete_lines = incomplete_lines || needs_preparation(link);
    std::vector<DcLineNote> line_messages;
    // An IIDM two-winding transformer states its magnetising admittance at side 1 only: the admittance
    // at a transformer's to side is written as a fictitious shunt compensator at its to bus. Branches
    // without a uid are looked at once the copy has given them one.
    const bool to_side = has_transformer_to_side_admittance(network_.tables()) || needs_uids(network_.tables());
    MovedAdmittances moved;
    // A reference generator at zero output below its minimum would be read as stopped.
    const bool stopped_looking = has_stopped_looking_reference_generator(network_.tables());
    HeldReferences held;
    // Values the IIDM readers refuse are mended on the working copy, whatever made it.
    FindingCollector readback_notes;
    if (needs_uids(network_.tables()) || infinite > 0 || unusable || incomplete_lines || to_side ||
        stopped_looking || needs_readback_repairs(network_)) {
      BalancedNetwork copy = network_;
      assign_missing_uids(copy);
      if (to_side) moved = move_to_side_admittances(copy, true);
      if (stopped_looking) held = hold_reference_generators_at_minimum(copy);
      if (unusable) {
        for (Bus& bus : buses_mut(copy)) {
          if (!xiidm_usable_kv(bus.base_kv)) bus.base_kv = 1.0;
        }
      }
      if (infinite > 0) replace_infinite_limits(copy);
      if (incomplete_lines) line_messages = prepare_dc_lines(copy);
      if (auto mended = mend_for_readback(copy, readback_notes); !mended.ok()) return std::move(mended).error();
      working_ = std::move(copy);
    }
    const BalancedNetwork& network = working_ ? *working_ : network_;
    const BalancedNetworkTables& tables = network.tables();
    if (auto checked = check_network_references(network, "network"); !checked.ok()) {
      return emit_error(core::str_cat("network validation failed before XIIDM emission: ",
                                      display_case_error(checked.error())));
    }

    if (std::fabs(tables.base_mva - 100) > 1e-9) {
      note(EmitSlot::value_substituted,
           core::str_cat("system base ", message_number(tables.base_mva),
                         " MVA: XIIDM carries no MVA base, so a reparse lands per-unit values on 100 MVA"));
    }
    if (infinite > 0) {
      note(EmitSlot::value_substituted,
           core::str_cat(infinite,
                         " unbounded reactive limit(s) written as the largest finite double: an XIIDM "
                         "`minMaxReactiveLimits` states minQ and maxQ as numbers and has no spelling for an absent "
                         "bound, which is how PowSybl states one"));
    }
    if (unusable) {
      note(EmitSlot::value_substituted,
           core::str_cat(unusable->first,
                         " bus(es) state no nominal voltage; an XIIDM voltage level requires one, so each was written "
                         "at 1 kV, on which the ohm, siemens, and kV values are computed: bus ",
                         unusable->second));
    }
    for (DcLineNote& line_note : line_messages) note(line_note.slot, std::move(line_note.message));
    if (moved.count > 0) {
      note(EmitSlot::value_substituted,
           core::str_cat(moved.count, " two-winding transformer(s) have an admittance at their to side, which an IIDM "
                                      "two-winding transformer cannot state (its `g` and `b` stand at side 1): each "
                                      "was written as a fictitious shunt compensator at its to bus, in service with "
                                      "the transformer, so the admittance is kept: shunt `",
                         moved.first_uid, "`"));
    }
    if (held.count > 0) {
      note(EmitSlot::value_substituted, reference_generators_note(held));
    }
    record_findings(state_.notes, std::move(readback_notes));
    if (auto complete = check_dc_lines(tables); !complete.ok()) return complete.error();

    const std::string network_name = tables.name.empty() ? std::string(k_xiidm_default_network_id) : tables.name;
    if (tables.name.empty()) {
      note(EmitSlot::value_defaulted,
           core::str_cat("the network states no name; XIIDM requires a network `id`, emitted `", k_xiidm_default_network_id,
                         "`"));
    }
    const CaseMetadata& metadata = tables.case_metadata;
    const std::string case_date = written_case_date(metadata);
    const std::int32_t distance = metadata.forecast_distance.value_or(0);
    if (!metadata.forecast_distance) note(EmitSlot::value_defaulted, "XIIDM requires `forecast_distance`; emitted `0`");
    const std::string source = metadata.source_model_format.value_or(std::string(k_default_source_format));
    if (!metadata.source_model_format) {
      note(EmitSlot::value_defaulted,
           core::str_cat("XIIDM requires `source_model_format`; emitted `", k_default_source_format, "`"));
    }
    std::string level = metadata.minimum_validation_level.value_or(std::string(k_xiidm_steady_state_level));
    if (!metadata.minimum_validation_level) {
      note(EmitSlot::value_defaulted,
           core::str_cat("XIIDM requires `minimum_validation_level`; emitted `", k_xiidm_steady_state_level, "`"));
    }

    const DetailedConnectivity* own = tables.detailed_connectivity ? &tables.detailed_connectivity->get() : nullptr;
    std::optional<DetailedConnectivity> renamed;
    std::optional<DetailedConnectivity> series_written;
    if (own != nullptr && (series_written = with_series_devices_written(*own, state_.notes))) own = &*series_written;
    std::optional<DetailedConnectivity> converters_completed;
    if (own != nullptr && (converters_completed = with_converters_completed(*own, state_.notes))) {
      own = &*converters_completed;
    }
    if (own != nullptr && (renamed = with_transformer_identities(tables.branches.get(), tables.transformers_3w.get(), *own, "transformer_3w"))) own = &*renamed;
    std::size_t swapped = 0;
    if (own != nullptr) {
      if (auto oriented = with_branch_sides_oriented(tables, *own, swapped)) {
        renamed = std::move(oriented);
        own = &*renamed;
        note(EmitSlot::value_substituted,
             core::str_cat(swapped, " branch(es) and transformer(s) number their terminals otherwise than their "
                                    "ends (a first terminal at the to bus, a winding's terminal under another "
                                    "number); each side was written under the number of its end, so that the "
                                    "ratio, impedance and flows of each side stand at its bus"));
      }
    }
    std::size_t terminals_made = 0;
    std::size_t bus_placed = 0;
    if (own != nullptr && !own->voltage_levels.empty()) {
      if (auto completed_terminals = with_equipment_terminals(tables, *own, terminals_made, bus_placed)) {
        renamed = std::move(completed_terminals);
        own = &*renamed;
        if (terminals_made > 0) {
          note(EmitSlot::value_defaulted,
               core::str_cat(terminals_made, " element(s) have no terminal in the network's hierarchy; each was "
                                             "written at a node of its own joined to its bus by an internal "
                                             "connection, or at its bus-breaker bus"));
        }
        if (bus_placed > 0) {
          note(EmitSlot::value_substituted,
               core::str_cat(bus_placed, " terminal(s) of node-breaker voltage levels name a bus and no node, which "
                                         "an IIDM reader refuses; each was written at a node of its own joined to a "
                                         "node of its bus by an internal connection"));
        }
      }
    }
    bool mark_requires = false;
    if (own != nullptr) {
      for (const OmittedField& mark : own->omitted_fields) {
        if (requires_equipment_level(mark, tables)) {
          mark_requires = true;
          break;
        }
      }
    }
    bool equipment = mark_requires || level == k_xiidm_equipment_level;
    if (own != nullptr) {
      for (const Subnetwork& subnetwork : own->subnetworks) {
        equipment = equipment || subnetwork.case_metadata.minimum_validation_level == k_xiidm_equipment_level;
      }
    }
    if (mark_requires && level != k_xiidm_equipment_level) {
      note(EmitSlot::value_defaulted,
           "XIIDM fields recorded as omitted require equipment validation; emitted `minimumValidationLevel=\"EQUIPMENT\"`");
    }
    if (equipment) level = std::string(k_xiidm_equipment_level);
    const std::string ns = iidm_network_namespace(17, equipment);

    bool apc = false;
    for (const Generator& generator : tables.generators) apc = apc || generator.active_power_control.has_value();
    for (const Storage& unit : tables.storage) apc = apc || unit.active_power_control.has_value();
    const OptionalComponentId slack = slack_terminal_component(tables);

    // A record takes some hundreds of bytes of text (a line with its limit groups about a thousand):
    // the text is reserved once rather than grown by copies. Pages the text leaves untouched cost
    // no memory.
    const std::size_t records = tables.buses.size() + tables.loads.size() + tables.shunts.size() +
                                tables.static_var_compensators.size() + 2 * tables.branches.size() +
                                tables.switches.size() + tables.generators.size() + tables.storage.size() +
                                2 * tables.hvdc.size() + 3 * tables.transformers_3w.size();
    state_.out.reserve(4096 + 512 * records);
    state_.out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    state_.out += network_start_tag(state_, ns, apc, slack.has_value(), network_name, case_date, distance, source, level);

    const bool own_hierarchy = own != nullptr && (!own->voltage_levels.empty() || tables.buses.empty());
    DetailedConnectivity derived;
    const DetailedConnectivity* hierarchy = own;
    if (own_hierarchy) {
      if (auto checked = check_xiidm_connectivity(*own, state_.notes); !checked.ok()) return checked.error();
      // Buses the stated hierarchy leaves out get voltage levels of their own, so that no element
      // names a voltage level that is not written and transformers at them find their substation.
      DetailedConnectivity completed;
      if (auto more = complete_xiidm_hierarchy(network, *own, state_.notes)) {
        completed = std::move(*more);
        hierarchy = &completed;
      }
      if (auto joined = join_substations_for_transformers(network, *hierarchy, state_.notes)) {
        derived = std::move(*joined);
        hierarchy = &derived;
      } else if (hierarchy == &completed) {
        derived = std::move(completed);
        hierarchy = &derived;
      }
      report_unwritten_bus_numbers(tables.buses.get());
    } else {
      note(EmitSlot::value_defaulted,
           "the network has no complete substation or voltage level hierarchy; XIIDM hierarchy was derived from buses");
      if (!tables.buses.empty()) {
        note(EmitSlot::field_dropped,
             core::str_cat(tables.buses.size(), " bus number(s) written only in the bus ids `",
                           k_written_bus_name_prefix,
                           "{n}`: XIIDM has no bus number field; Kelvane gives the numbers back on read, other "
                           "readers number buses their own way"));
      }
      auto built = derive_bus_breaker_hierarchy(network, state_.notes);
      if (!built.ok()) return std::move(built).error();
      derived = std::move(built).value();
      if (own != nullptr) {
        derived.omitted_fields = own->omitted_fields;
        derived.component_metadata = own->component_metadata;
        if (const std::size_t dc = dc_record_count(*own); dc > 0) {
          note(EmitSlot::record_dropped,
               core::str_cat(dc, " DC detail record(s) and junction(s) not written: a hierarchy derived from the buses "
                                 "has no place for them"));
        }
      }
      hierarchy = &derived;
    }
    XiidmIsolatedBusEnds isolated = open_ends_at_isolated_buses(tables, *hierarchy);
    if (isolated.hierarchy) hierarchy = &*isolated.hierarchy;
    report_isolated_buses(isolated);
    if (auto checked = check_hierarchy_records(*hierarchy, state_.notes); !checked.ok()) return checked.error();
    std::optional<DetailedConnectivity> without_dc = without_dc_detail(*hierarchy, !tables.hvdc.empty(), state_.notes);
    if (without_dc) hierarchy = &*without_dc;
    auto built_index = XiidmEmissionIndex::build(tables, *hierarchy);
    if (!built_index.ok()) return std::move(built_index).error();
    const XiidmEmissionIndex& index = built_index.value();
    report_written_identity(index, state_.notes);
    report_unwritten_links(index.unwritten_links());
    XiidmContentWriter content{index, state_, {}, {}, {}, {}, !own_hierarchy};

    TextSet members;
    XiidmElementFilter top;
    if (own_hierarchy) {
      auto network_id = core::new_component_id("balanced_network", network_name);
      if (!network_id.ok()) return xiidm_error(display_error(network_id.error()));
      write_aliases_and_properties(index.metadata_of(network_id.value()), 2, state_);
      for (const Subnetwork& subnetwork : hierarchy->subnetworks) {
        if (!(subnetwork.parent == network_id.value())) {
          return emit_error(core::str_cat("subnetwork `", subnetwork.component.local_id(),
                                          "` is not contained directly by `", network_id.value().to_string(), "`"));
        }
        TextSet own_members;
        for (const ComponentId& member : subnetwork.components) {
          if (!members.insert(component_key(member)).second) {
            return emit_error(core::str_cat("component `", member.to_string(), "` belongs to more than one XIIDM subnetwork"));
          }
          own_members.insert(component_key(member));
        }
        write_subnetwork(content, subnetwork, own_members, slack);
        if (state_.refusal) return std::move(*state_.refusal);
      }
      if (!hierarchy->subnetworks.empty()) top = XiidmElementFilter{&members, false};
    }
    content.write_content(top);
    content.write_active_power_control_extensions(top, 2);
    content.write_slack_terminal_extension(slack, top, 2);
    state_.out += "</iidm:network>\n";
    if (state_.refusal) return std::move(*state_.refusal);
    content.append_drop_notes();
    append_value_notes(state_);
    return CaseText{std::move(state_.out), std::move(state_.notes.findings), true};
  }

 private:
  void note(EmitSlot slot, std::string message) { record_finding(state_.notes, xiidm_writer_entry(slot), std::move(message)); }

  std::string written_case_date(const CaseMetadata& metadata) {
    if (!metadata.case_date) {
      note(EmitSlot::value_defaulted, core::str_cat("XIIDM requires `case_date`; emitted `", k_default_case_date, "`"));
      return std::string(k_default_case_date);
    }
    std::optional<std::string> completed = readable_case_date(*metadata.case_date, k_default_case_date);
    if (!completed) return *metadata.case_date;
    note(EmitSlot::value_substituted,
         core::str_cat("case date `", *metadata.case_date, "` is no ISO date-time with an offset, as XIIDM's `caseDate` ",
                       "requires; emitted `", *completed, "`"));
    return std::move(*completed);
  }

  void report_isolated_buses(const XiidmIsolatedBusEnds& isolated) {
    if (isolated.buses == 0) return;
    note(EmitSlot::field_dropped,
         isolated_buses_note(isolated.buses, "an IIDM bus carries none, they read back as PQ buses", isolated.opened));
    if (isolated.at_nodes > 0) {
      note(EmitSlot::field_dropped,
           core::str_cat(isolated.at_nodes, " element(s) in service at isolated buses written connected: their "
                                            "terminal is at a node-breaker node, which connects through the level's "
                                            "switches, first `",
                         isolated.first_at_node, "`"));
    }
  }

  // The links left out whole because a converter station has no place in the hierarchy: an XIIDM
  // hvdcLine names both its stations, and a reader refuses one whose station is not written.
  void report_unwritten_links(const std::vector<std::string>& links) {
    if (links.empty()) return;
    std::string sample;
    for (std::size_t i = 0; i < links.size() && i < 5; ++i) sample += core::str_cat(i == 0 ? "`" : ", `", links[i], "`");
    note(EmitSlot::record_dropped,
         core::str_cat(links.size(), " HVDC line(s) not written, nor their converter stations: a station has no "
                                     "terminal in a voltage level of the network's hierarchy, and an XIIDM hvdcLine "
                                     "requires both of its stations: ",
                       sample, links.size() > 5 ? ", ..." : ""));
  }

  // A re-read numbers the calculated buses 1, 2, 3 ... in document order, and gives a bus whose id
  // carries its number that number: the others lose theirs unless they already stand in list order.
  void report_unwritten_bus_numbers(const std::vector<Bus>& buses) {
    std::size_t lost = 0;
    for (std::size_t at = 0; at < buses.size(); ++at) {
      const Bus& bus = buses[at];
      if (bus.uid && number_in_bus_name(*bus.uid, k_written_bus_name_prefix) == bus.id) continue;
      if (bus.id != at + 1) ++lost;
    }
    if (lost == 0) return;
    note(EmitSlot::field_dropped,
         core::str_cat(lost, " bus number(s) not written: XIIDM has no bus number field, and a re-read numbers the "
                             "calculated buses in document order"));
  }

  void write_subnetwork(XiidmContentWriter& content, const Subnetwork& subnetwork, const TextSet& members,
                        const OptionalComponentId& slack) {
    const ComponentMetadata* metadata = content.index.metadata_of(subnetwork.component);
    const CaseMetadata& meta = subnetwork.case_metadata;
    std::string tag = "  <iidm:network";
    put_text(tag, "id", subnetwork.component.local_id(), state_);
    tag += identifiable_attributes(metadata, state_);
    put_text(tag, "caseDate", written_case_date(meta), state_);
    tag += core::str_cat(" forecastDistance=\"", meta.forecast_distance.value_or(0), "\"");
    put_text(tag, "sourceFormat", meta.source_model_format.value_or(std::string(k_default_source_format)), state_);
    put_text(tag, "minimumValidationLevel",
             meta.minimum_validation_level.value_or(std::string(k_xiidm_steady_state_level)), state_);
    state_.out += tag + ">\n";
    write_aliases_and_properties(metadata, 4, state_);
    const XiidmElementFilter filter{&members, true};
    content.write_content(filter);
    content.write_active_power_control_extensions(filter, 4);
    if (state_.refusal) return;
    content.write_slack_terminal_extension(slack, filter, 4);
    state_.out += "  </iidm:network>\n";
  }

  const BalancedNetwork& network_;
  std::optional<BalancedNetwork> working_;
  XiidmEmitState state_;
};

}  // namespace

CaseResult<CaseText> emit_xiidm(const BalancedNetwork& network) { return Writer{network}.run(); }

}  // namespace kelvane::tx
