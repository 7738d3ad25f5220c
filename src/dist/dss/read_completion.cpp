// Completion of the typed OpenDSS read: objects kept untyped, the line-code check, buses with ground
// terminals, and coordinates.
#include "dist/dss/read_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "dist/dss/untyped.h"

namespace kelvane::dist::read_internal {

using core::str_cat;

void keep_untyped(DssReadContext& context, MulticonductorNetworkTables& network, const RawObject& object,
                  std::string message) {
  add_finding(context, core::new_diagnostic(k_read_dss_object_untyped, std::move(message)));
  network.untyped.push_back(untyped_object_from_raw(object));
}

namespace {

constexpr std::array<std::string_view, 9> k_outside_profile_classes{
    "loadshape", "tshape", "priceshape", "growthshape", "monitor", "energymeter", "sensor", "relay", "recloser"};

}  // namespace

void keep_other_classes_untyped(const RawScript& script, DssReadContext& context,
                                MulticonductorNetworkTables& network) {
  std::map<std::string, std::uint64_t, std::less<>> outside_profile;
  for (const RawObject& object : script.objects) {
    if (std::find(k_typed_classes.begin(), k_typed_classes.end(), object.class_name) != k_typed_classes.end()) {
      continue;
    }
    if (std::find(k_outside_profile_classes.begin(), k_outside_profile_classes.end(), object.class_name) !=
        k_outside_profile_classes.end()) {
      ++outside_profile[object.class_name];
    }
    network.untyped.push_back(untyped_object_from_raw(object));
  }
  for (const auto& [class_name, count] : outside_profile) {
    add_finding(context, core::new_diagnostic(
        k_read_dss_retained_source_only,
        str_cat(count, " `", class_name,
                "` object(s) are outside the static circuit profile (schedules, calculation instructions, and output "
                "requests are not interpreted); retained for exact same format writing")));
  }
}

namespace {

// Folded bus name to the label of its ground terminal.
using GroundTerminals = std::unordered_map<std::string, std::string, core::SeededHash, std::equal_to<>>;

void apply_ground_terminal(const GroundTerminals& ground_terminals,
                           std::string_view bus, StringList& terminal_map) {
  if (ground_terminals.empty() || std::find(terminal_map.begin(), terminal_map.end(), "0") == terminal_map.end()) return;
  DssFoldBuffer buffer;
  const auto found = ground_terminals.find(buffer.fold(bus));
  if (found == ground_terminals.end()) return;
  for (std::string& label : terminal_map) {
    if (label == "0") label = found->second;
  }
}

}  // namespace

void complete_network(const RawScript& script, DssReadContext& context, MulticonductorNetworkTables& network) {
  // Line-code references.
  std::set<std::string, std::less<>> declared;
  for (const auto& code : network.linecodes) declared.insert(dss_fold(code.name));
  DssFoldBuffer buffer;
  for (const auto& line : network.lines) {
    if (!declared.contains(buffer.fold(line.linecode))) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_linecode_unknown, str_cat("line ", line.name, " references unknown linecode `", line.linecode, "`")));
    }
  }
  // Coordinates: the last pair given for a bus wins, whatever the case of its letters.
  std::map<std::string, std::pair<double, double>, std::less<>> locations;
  for (const RawBusCoord& coordinate : script.bus_coords) {
    locations.insert_or_assign(dss_fold(coordinate.bus), std::pair{coordinate.x, coordinate.y});
  }
  // Buses, with a ground terminal on every bus where node 0 was used.
  GroundTerminals ground_terminals;
  network.buses.reserve(network.buses.size() + context.buses.order.size());
  for (std::size_t position = 0; position < context.buses.order.size(); ++position) {
    const std::string& key = context.buses.order[position];
    const BusRegister::Entry& entry = *context.buses.entries[position];
    DistBus bus;
    bus.id = entry.display_name;
    bus.terminals.reserve(entry.nodes.size() + 1);
    std::int64_t highest = 0;
    entry.nodes.for_each([&](std::int64_t node) {
      if (node == 0) return;
      bus.terminals.push_back(std::to_string(node));
      highest = std::max(highest, node);
    });
    if (entry.nodes.contains(0)) {
      const std::int64_t ground = std::max<std::int64_t>(highest, 3) + 1;
      std::string label = std::to_string(ground);
      bus.terminals.push_back(label);
      bus.grounded.push_back(label);
      ground_terminals.emplace(key, std::move(label));
    }
    if (const auto found = locations.find(key); found != locations.end()) {
      bus.location = DistLocation{found->second.first, found->second.second, std::nullopt};
    }
    network.buses.push_back(std::move(bus));
  }
  // Geography: coordinates name no reference system.
  if (!locations.empty()) {
    network.geo = DistGeoMeta{core::CoordinateSpace{}, CoordinateSource::source};
    bool fits = true;
    for (const auto& [key, pair] : locations) {
      if (!(std::abs(pair.first) <= 180.0 && std::abs(pair.second) <= 90.0)) {
        fits = false;
        break;
      }
    }
    if (fits) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_coordinate_space_unknown,
          "OpenDSS buscoords fit longitude/latitude ranges; coordinate space remains unknown because Buscoords does "
          "not declare a CRS"));
    }
  }
  // Node 0 of every connection becomes its bus's ground terminal.
  for (auto& line : network.lines) {
    apply_ground_terminal(ground_terminals, line.bus_from, line.terminal_map_from);
    apply_ground_terminal(ground_terminals, line.bus_to, line.terminal_map_to);
  }
  for (auto& line : network.switches) {
    apply_ground_terminal(ground_terminals, line.bus_from, line.terminal_map_from);
    apply_ground_terminal(ground_terminals, line.bus_to, line.terminal_map_to);
  }
  for (auto& load : network.loads) apply_ground_terminal(ground_terminals, load.bus, load.terminal_map);
  for (auto& generator : network.generators) {
    apply_ground_terminal(ground_terminals, generator.bus, generator.terminal_map);
  }
  for (auto& shunt : network.shunts) apply_ground_terminal(ground_terminals, shunt.bus, shunt.terminal_map);
  for (auto& source : network.sources) apply_ground_terminal(ground_terminals, source.bus, source.terminal_map);
  for (auto& transformer : network.transformers) {
    for (auto& winding : transformer.windings) {
      apply_ground_terminal(ground_terminals, winding.bus, winding.terminal_map);
    }
  }
  // Inverter-based resources are connected like loads: their ground is rewritten too.
  for (auto& ibr : network.ibrs) apply_ground_terminal(ground_terminals, ibr.bus, ibr.terminal_map);
}

}  // namespace kelvane::dist::read_internal
