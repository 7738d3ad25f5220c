// Switches, areas and the reference bus of the IIDM reader.
#include "tx/format/xiidm/assembly_builder.h"

#include <algorithm>

#include "tx/network/reference_mark.h"
#include "tx/indexed/island_references.h"

namespace kelvane::tx::xiidm_assembly {

CaseResult<std::uint64_t> Builder::switch_end(const XiidmSwitch& sw, const XiidmSwitchEnd& end, const LevelEntry* level,
                                              std::size_t& ordinal) {
  ordinal = NodeIndex::k_absent;
  if (const auto* bus = std::get_if<std::string>(&end)) return find_point(sw.voltage_level, std::string_view(*bus), std::nullopt);
  const std::int32_t node = std::get<std::int32_t>(end);
  ordinal = node_ordinal(sw.voltage_level, node, level);
  if (ordinal != NodeIndex::k_absent) return topology.bus_of_node[ordinal].second;
  return find_point(sw.voltage_level, std::nullopt, node);
}

CaseResult<void> Builder::build_switches() {
  LastLevel last_level;
  switch_node_ordinals.clear();
  switch_node_ordinals.reserve(doc.switches.size());
  for (const XiidmSwitch& sw : doc.switches) {
    // The level's nodes are found from its entry.
    const LevelEntry* level = nullptr;
    if (std::holds_alternative<std::int32_t>(sw.end1) || std::holds_alternative<std::int32_t>(sw.end2)) {
      level = level_entry(sw.voltage_level, last_level);
    }
    std::array<std::size_t, 2>& ordinals = switch_node_ordinals.emplace_back();
    // An end at a node of its level finds its bus at once; any other end is looked up, where a
    // refusal meets it.
    const auto end_bus = [&](const XiidmSwitchEnd& end, std::size_t& ordinal) -> CaseResult<std::uint64_t> {
      if (const auto* node = std::get_if<std::int32_t>(&end); node != nullptr && level != nullptr) {
        ordinal = node_ordinal(sw.voltage_level, *node, level);
        if (ordinal != NodeIndex::k_absent) return topology.bus_of_node[ordinal].second;
      }
      return switch_end(sw, end, level, ordinal);
    };
    KEL_ASSIGN_OR_RETURN(const std::uint64_t from, end_bus(sw.end1, ordinals[0]));
    KEL_ASSIGN_OR_RETURN(const std::uint64_t to, end_bus(sw.end2, ordinals[1]));
    if (from == to) continue;
    // Made where it stays.
    Switch& out = switches.emplace_back();
    out.from = from;
    out.to = to;
    out.closed = !sw.open;
    out.uid.emplace(sw.id);
  }
  return {};
}

std::optional<std::uint64_t> Builder::area_number_of(std::string_view id) {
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

CaseResult<void> Builder::build_areas(std::vector<Bus>& buses) {
  std::set<std::uint64_t> taken;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::pair<std::uint64_t, std::string>> owner;
  std::vector<std::uint64_t> numbers;  // one level's buses at a time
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
      const auto entry = levels.find(level);
      if (entry == levels.end()) {
        return xiidm_error(core::str_cat("area ", quoted(area.id), " references missing voltage level ", quoted(level)));
      }
      numbers.clear();
      level_bus_numbers(entry->second, numbers);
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

CaseResult<void> Builder::select_reference_bus(std::vector<Bus>& buses) {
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
  // A bus holds its voltage where an in-service generator there regulates: one that does not (its
  // `voltageRegulatorOn` false, a boundary line's generation at its target) injects its target Q,
  // and one out of service holds nothing. One regulating a remote bus marks its own bus, the
  // remote one being its `regulated_bus`.
  for (const Generator& generator : generators) {
    if (generator.bus < 1 || generator.bus > buses.size()) continue;
    if (!generator.in_service || !generator.voltage_regulation_on) continue;
    Bus& bus = buses[generator.bus - 1];
    if (bus.kind != BusKind::ref) bus.kind = BusKind::pv;
  }
  // Islands without a slack terminal get their references once the network is built.
  return {};
}

void Builder::select_island_references(BalancedNetwork& network) {
  // The calculation view's own references: a write states no slack terminal the document did not.
  for (const IslandReference& island : assign_island_references(network)) {
    record_finding(findings, k_read_xiidm_value_defaulted,
                   island_reference_note(network.tables(), island, "XIIDM declares no mapped slack terminal there: "));
  }
  const SharedList<Bus>& buses = network->buses;
  if (buses.empty() || std::any_of(buses.begin(), buses.end(), [](const Bus& bus) { return bus.kind == BusKind::ref; })) {
    return;
  }
  // No generator in service anywhere: the first bus.
  Bus& first = bus_at_mut(network, 0);
  first.kind = BusKind::ref;
  mark_defaulted_reference(first);
  record_finding(findings, k_read_xiidm_value_defaulted,
                 core::str_cat("XIIDM declares no mapped slack terminal; bus ", first.id, " is the calculation reference"));
}

}  // namespace kelvane::tx::xiidm_assembly
