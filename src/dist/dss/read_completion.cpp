// Completion of the typed OpenDSS read: objects kept untyped, the line-code check, buses with ground
// terminals, and coordinates.
#include "dist/dss/read_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <unordered_map>

#include "core/validation/envelope_checks.h"
#include "core/validation/fast_text_hash.h"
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

// The element classes of OpenDSS beyond the typed ones (those of its current releases and of the
// engine forks in use): an object of any other class is not an element OpenDSS would make.
constexpr std::array<std::string_view, 44> k_other_opendss_classes{
    "autotrans",   "capcontrol",   "cndata",       "dynamicexp",  "energymeter",  "espvlcontrol", "expcontrol",
    "fault",       "fmonitor",     "fuse",         "gendispatcher", "generic5",   "gicline",      "gicsource",
    "gictransformer", "growthshape", "indmach012", "invcontrol2", "isource",      "linegeometry", "linespacing",
    "loadshape",   "monitor",      "priceshape",   "pvsystem2",   "recloser",     "relay",        "sensor",
    "spectrum",    "storage",      "storage2",     "storagecontroller", "storagecontroller2", "tcc_curve",
    "tsdata",      "tshape",       "upfc",         "upfccontrol", "vccs",         "vsconverter",  "windgen",
    "wiredata",    "xfmrcode",     "circuit"};

// The OpenDSS classes whose objects only serve the objects that name them (a transformer its
// code, a line its geometry, a load its spectrum, a fuse its curve): what they hold is reported
// with those objects.
constexpr std::array<std::string_view, 8> k_library_classes{
    "xfmrcode", "linegeometry", "linespacing", "wiredata", "cndata", "tsdata", "spectrum", "tcc_curve"};

bool is_opendss_class(std::string_view class_name) {
  return std::any_of(k_other_opendss_classes.begin(), k_other_opendss_classes.end(),
                     [&](std::string_view known) { return dss_equal_folded(known, class_name); });
}

}  // namespace

void keep_other_classes_untyped(const RawScript& script, DssReadContext& context,
                                MulticonductorNetworkTables& network) {
  std::map<std::string, std::uint64_t, std::less<>> outside_profile;
  // The other OpenDSS classes kept untyped (controls, elements): their count and first object.
  std::map<std::string, std::pair<std::uint64_t, std::string_view>, std::less<>> not_modelled;
  const auto among = [](const auto& classes, std::string_view class_name) {
    return std::find(classes.begin(), classes.end(), class_name) != classes.end();
  };
  for (const RawObject& object : script.objects) {
    if (typed_class_index(object.class_name) < k_typed_classes.size()) continue;
    if (!is_opendss_class(object.class_name)) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_object_untyped,
          str_cat("`", object.class_name, ".", object.name, "`: OpenDSS has no class `", object.class_name,
                  "`; kept untyped, and the element is not in the network")));
    } else if (among(k_outside_profile_classes, object.class_name)) {
      ++outside_profile[std::string{object.class_name}];
    } else if (!among(k_library_classes, object.class_name)) {
      auto& [count, first] = not_modelled.try_emplace(std::string{object.class_name}, 0, object.name).first->second;
      ++count;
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
  for (const auto& [class_name, kept] : not_modelled) {
    add_finding(context, core::new_diagnostic(
        k_read_dss_object_untyped,
        str_cat(kept.first, " `", class_name, "` object(s), the first `", kept.second,
                "`, are kept untyped: the network does not model the class, so what OpenDSS does with them is not "
                "in the network")));
  }
}

namespace {

// The buses that were given a ground terminal, found by name (ASCII case ignored) through one
// open-addressed table of their positions in the network's buses; names are hashed with the
// seeded fast hash (keyed per process).
class GroundedBuses {
 public:
  explicit GroundedBuses(const std::vector<DistBus>& buses) : buses_(&buses) {}

  // Holds the bus at `position`, which has a ground terminal and a name no held bus has.
  void add(std::size_t position, std::string_view key) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    slots_[probe(key)] = static_cast<std::uint32_t>(position + 1);
    ++count_;
  }
  bool empty() const noexcept { return count_ == 0; }
  // The label of the ground terminal of the bus named `bus`, or null.
  const std::string* find(std::string_view bus) const {
    if (count_ == 0) return nullptr;
    DssFoldBuffer buffer;
    const std::uint32_t held = slots_[probe(buffer.fold(bus))];
    if (held == 0) return nullptr;
    return &(*buses_)[held - 1].grounded.front();
  }

 private:
  std::size_t probe(std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(core::fast_text_hash(key)) & mask;; at = (at + 1) & mask) {
      const std::uint32_t held = slots_[at];
      if (held == 0 || dss_equal_folded((*buses_)[held - 1].id, key)) return at;
    }
  }
  void grow() {
    std::vector<std::uint32_t> held(std::max<std::size_t>(64, slots_.size() * 2), 0);
    held.swap(slots_);
    for (const std::uint32_t slot : held) {
      if (slot == 0) continue;
      DssFoldBuffer buffer;
      slots_[probe(buffer.fold((*buses_)[slot - 1].id))] = slot;
    }
  }
  const std::vector<DistBus>* buses_;
  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

// The terminal lists of a bus built from its nodes (0 to 63, as bits): a feeder's buses carry a
// few sets of nodes (three phases, one phase with its neutral, ...), each set's lists held among
// the last ones built.
struct BusTerminals {
  std::uint64_t nodes = 0;
  TerminalList terminals;
  TerminalList grounded;
};

// A rewrite of a connection's map with a ground label: connections of one kind share their map
// and most often their ground label ("1", "0" on every one-phase load to a bus grounded as "4"),
// and are rewritten alike. The one-phase connections of a feeder alternate between its few
// phases: the last few rewrites are held.
struct GroundRewrite {
  TerminalList written;
  std::string label;
  TerminalList rewritten;
};
using GroundRewrites = RecentEntries<GroundRewrite>;

bool is_ground_label(const std::string& label) noexcept { return label.size() == 1 && label.front() == '0'; }

// Rewrites node 0 of the map, which holds it, as the bus's ground terminal; the rewritten map is
// shared like the others.
[[gnu::noinline]] void apply_ground_terminal(TerminalListPool& pool, const GroundedBuses& grounded, std::string_view bus,
                                             TerminalList& terminal_map, GroundRewrites& recent) {
  const std::string* const label = grounded.find(bus);
  if (label == nullptr) return;
  const GroundRewrite* const done = recent.find([&](const GroundRewrite& held) {
    return terminal_map.shares_with(held.written) && held.label == *label;
  });
  if (done != nullptr) {
    terminal_map = done->rewritten;
    return;
  }
  std::vector<std::string>& labels = pool.scratch();
  labels.assign(terminal_map.begin(), terminal_map.end());
  for (std::string& written : labels) {
    if (is_ground_label(written)) written = *label;
  }
  GroundRewrite rewrite{terminal_map, *label, {}};
  terminal_map = pool.share(labels);
  rewrite.rewritten = terminal_map;
  recent.remember(std::move(rewrite));
}

}  // namespace

void complete_network(const RawScript& script, DssReadContext& context, MulticonductorNetworkTables& network,
                      const LineCodeRegister& codes) {
  // Line-code references: a line naming no declared line code may name a line's own.
  DssFoldBuffer buffer;
  for (const std::size_t place : codes.lines_of_other_codes) {
    const DistLine& line = network.lines[place];
    if (!codes.inline_names.contains(buffer.fold(line.linecode))) {
      add_finding(context, core::new_diagnostic(
          k_read_dss_linecode_unknown, str_cat("line ", line.name, " references unknown linecode `", line.linecode, "`")));
    }
  }
  // Coordinates: the last pair given for a bus wins, whatever the case of its letters.
  std::map<std::string, std::pair<double, double>, std::less<>> locations;
  // Every pair given by `LatLongCoords`: the locations are then longitude and latitude.
  bool lat_long = !script.bus_coords.empty();
  for (const RawBusCoord& coordinate : script.bus_coords) {
    locations.insert_or_assign(dss_fold(coordinate.bus), std::pair{coordinate.x, coordinate.y});
    lat_long = lat_long && coordinate.geographic;
  }
  // Buses, with a ground terminal on every bus where node 0 was used. Nothing finds a bus by name
  // in the register again: its table goes before the buses are built, the rest after.
  BusRegister& registered = context.buses;
  registered.release_lookup();
  GroundedBuses grounded{network.buses};
  network.buses.reserve(network.buses.size() + registered.size());
  // The terminals of a bus as numbers, labelled in decimal by the pool (most buses carry one of a
  // few lists, found among the lists handed out last before any label is written).
  std::vector<std::int64_t> terminal_nodes;
  RecentEntries<BusTerminals> recent_terminals;
  for (std::size_t position = 0; position < registered.size(); ++position) {
    const BusNodeSet& nodes = registered.nodes(position);
    // Made in its place in the table (room for every bus was set aside above).
    DistBus& bus = network.buses.emplace_back();
    bus.id = registered.display_name(position);
    // One terminal per node: node 0 is the ground terminal, labelled after the others.
    terminal_nodes.clear();
    std::int64_t highest = 0;
    std::uint64_t node_bits = 0;
    bool bits_hold_all = true;
    nodes.for_each([&](std::int64_t node) {
      if (node >= 0 && node < 64) node_bits |= std::uint64_t{1} << node;
      else bits_hold_all = false;
      if (node == 0) return;
      terminal_nodes.push_back(node);
      highest = std::max(highest, node);
    });
    const BusTerminals* const held =
        bits_hold_all ? recent_terminals.find([node_bits](const BusTerminals& each) { return each.nodes == node_bits; })
                      : nullptr;
    if (held != nullptr) {
      bus.terminals = held->terminals;
      bus.grounded = held->grounded;
    } else {
      const bool has_ground = nodes.contains(0);
      const std::int64_t ground = std::max<std::int64_t>(highest, 3) + 1;
      if (has_ground) terminal_nodes.push_back(ground);
      bus.terminals = context.terminal_lists.share_nodes(terminal_nodes);
      if (has_ground) bus.grounded = context.terminal_lists.share_nodes(std::span<const std::int64_t>(&ground, 1));
      if (bits_hold_all) recent_terminals.remember(BusTerminals{node_bits, bus.terminals, bus.grounded});
    }
    if (const auto found = locations.find(registered.key(position)); found != locations.end()) {
      bus.location = DistLocation{found->second.first, found->second.second, std::nullopt};
    }
  }
  for (std::size_t position = 0; position < registered.size(); ++position) {
    if (registered.nodes(position).contains(0)) {
      grounded.add(network.buses.size() - registered.size() + position, registered.key(position));
    }
  }
  registered.clear();
  // Geography: `LatLongCoords` gives geographic longitude and latitude; `BusCoords` names no
  // reference system.
  if (!locations.empty() && lat_long) {
    network.geo = DistGeoMeta{core::CoordinateSpace{core::CoordinateSpaceKind::geographic, std::nullopt, std::nullopt},
                              CoordinateSource::source};
  } else if (!locations.empty()) {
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
  GroundRewrites recent_rewrites;
  // Most maps hold no node 0 and are passed over here, in line.
  const auto rewrite_ground = [&](std::string_view bus, TerminalList& terminal_map) {
    if (grounded.empty() || std::none_of(terminal_map.begin(), terminal_map.end(), is_ground_label)) return;
    apply_ground_terminal(context.terminal_lists, grounded, bus, terminal_map, recent_rewrites);
  };
  for (auto& line : network.lines) {
    rewrite_ground(line.bus_from, line.terminal_map_from);
    rewrite_ground(line.bus_to, line.terminal_map_to);
  }
  for (auto& line : network.switches) {
    rewrite_ground(line.bus_from, line.terminal_map_from);
    rewrite_ground(line.bus_to, line.terminal_map_to);
  }
  for (auto& load : network.loads) rewrite_ground(load.bus, load.terminal_map);
  for (auto& generator : network.generators) {
    rewrite_ground(generator.bus, generator.terminal_map);
  }
  for (auto& shunt : network.shunts) {
    rewrite_ground(shunt.bus, shunt.terminal_map);
  }
  for (auto& source : network.sources) {
    rewrite_ground(source.bus, source.terminal_map);
  }
  for (auto& transformer : network.transformers) {
    for (auto& winding : transformer.windings) {
      rewrite_ground(winding.bus, winding.terminal_map);
    }
  }
  // Inverter-based resources are connected like loads: their ground is rewritten too.
  for (auto& ibr : network.ibrs) rewrite_ground(ibr.bus, ibr.terminal_map);
}

}  // namespace kelvane::dist::read_internal
