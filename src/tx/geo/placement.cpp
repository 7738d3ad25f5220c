// Placing a layer on a balanced network.
#include "tx/geo/placement.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/validation/text.h"

namespace kelvane::tx {
namespace {

// The names table holds folded texts, so the query is folded the same way before it is looked up:
// "North" and "NORTH" reach one entry. It does not suit the element key tables, whose texts are
// stored unfolded.
std::optional<std::size_t> find_folded(const FlatTextPositionMap& table, std::string_view text) {
  return table.find(core::ascii_lower(text));
}

// Whether two spaces differ: variants, crs texts, canvas presence or fields (a NaN equal to nothing).
bool spaces_differ(const CoordinateSpace& a, const CoordinateSpace& b) {
  if (a.kind != b.kind) return true;
  switch (a.kind) {
    case CoordinateSpaceKind::geographic:
    case CoordinateSpaceKind::projected:
      return a.crs != b.crs;
    case CoordinateSpaceKind::diagram: {
      if (a.canvas.has_value() != b.canvas.has_value()) return true;
      // Presence is equal by this point, so one test covers both sides and the dereferences below
      // need no further check.
      if (!a.canvas) return false;
      const auto number_differs = [](const std::optional<double>& x, const std::optional<double>& y) {
        if (x.has_value() != y.has_value()) return true;
        return x && !(*x == *y);
      };
      return number_differs(a.canvas->width, b.canvas->width) || number_differs(a.canvas->height, b.canvas->height) ||
             a.canvas->units != b.canvas->units;
    }
    case CoordinateSpaceKind::unknown:
      return false;
  }
  return false;
}

}  // namespace

BusLookup build_bus_lookup(const BalancedNetworkTables& network, BusTablesWanted wanted) {
  BusLookup lookup;
  const std::size_t count = network.buses.size();
  if (wanted.numbers) lookup.numbers.reserve(count);
  // The byte count is only an estimate ("buses:3" takes seven bytes); longer uids make the text
  // buffer grow.
  if (wanted.keys) lookup.keys.reserve(count, count * 8);
  std::string key;
  for (std::size_t i = 0; i < count; ++i) {
    const Bus& bus = network.buses[i];
    if (wanted.numbers) lookup.numbers.insert(bus.id, i, RepeatedKey::keep_last);
    // The key text is written into one reused buffer. That works because the table copies a text
    // when it inserts it, so the next bus may overwrite the buffer.
    if (wanted.keys) lookup.keys.insert(element_key_into(key, bus.uid, "buses", i), i, RepeatedKey::keep_last);
    // Names that differ only in ASCII case share an entry: with "North" at 1 and "NORTH" at 4,
    // position 1 is found.
    if (wanted.names && bus.name) lookup.names.insert(core::ascii_lower(*bus.name), i, RepeatedKey::keep_first);
  }
  return lookup;
}

BranchLookup build_branch_lookup(const BalancedNetworkTables& network) {
  BranchLookup lookup;
  const std::size_t count = network.branches.size();
  lookup.keys.reserve(count, count * 12);
  lookup.pairs.reserve(count);
  std::string key;
  for (std::size_t i = 0; i < count; ++i) {
    const Branch& branch = network.branches[i];
    lookup.keys.insert(element_key_into(key, branch.uid, "branches", i), i, RepeatedKey::keep_last);
    // Ordering the ends makes 7 to 3 and 3 to 7 the same key, (3, 7). Lookups must order their
    // pair the same way. A second parallel branch is not reachable by its ends, only by key or
    // index.
    lookup.pairs.insert(std::minmax(branch.from, branch.to), i, RepeatedKey::keep_first);
  }
  return lookup;
}

std::optional<std::size_t> find_balanced_bus(const BusLookup& lookup, const GeoFeature& feature) {
  const ElementKey& key = feature.key;
  if (key.uid) {
    // A uid that finds nothing is not final: the id and then the name are still tried.
    if (auto found = lookup.keys.find(*key.uid)) return found;
  }
  if (key.id) {
    // A numeric id is looked up only as a number: "0012" finds bus 12, never a bus named "0012".
    // If no bus has that number, only the feature's name is left to try.
    if (const std::optional<std::uint64_t> number = parse_unsigned_decimal(*key.id)) {
      if (auto found = lookup.numbers.find(*number)) return found;
    } else if (auto found = find_folded(lookup.names, *key.id)) {
      return found;
    }
  }
  if (key.name) return find_folded(lookup.names, *key.name);
  return std::nullopt;
}

std::optional<std::size_t> find_balanced_branch(const BranchLookup& lookup, std::size_t branch_count,
                                                const GeoFeature& feature) {
  const ElementKey& key = feature.key;
  // All three texts go to the same key table, so an id or a name of "branches:0" finds a first
  // branch that has no uid.
  for (const std::optional<std::string>* text : {&key.uid, &key.id, &key.name}) {
    if (!*text) continue;
    if (auto found = lookup.keys.find(**text)) return found;
  }
  // The lower bound is tested before the subtraction, since 0 minus 1 would wrap. With 5 branches,
  // index 1 gives position 0, while 0 and 6 fall through to the end buses.
  if (key.index && *key.index >= 1 && *key.index <= branch_count) return static_cast<std::size_t>(*key.index - 1);
  if (feature.from && feature.to) {
    const std::optional<std::uint64_t> from = parse_unsigned_decimal(*feature.from);
    const std::optional<std::uint64_t> to = parse_unsigned_decimal(*feature.to);
    if (from && to) return lookup.pairs.find(std::minmax(*from, *to));
  }
  return std::nullopt;
}

void set_branch_route(BalancedNetwork& network, std::size_t position, const std::vector<GeoPoint>& points,
                      std::optional<CoordinateSource> kind) {
  std::vector<Location> route;
  route.reserve(points.size());
  for (const GeoPoint& point : points) route.push_back(Location{point[0], point[1], kind});
  // The position is not checked here, so it must come from a lookup over this same branch list.
  branches_mut(network)[position].route = std::move(route);
}

GeoMatchReport apply_geo_layer_balanced(BalancedNetwork& network, const GeoLayer& layer) {
  // Each table is built at the first feature that needs it; placing changes no key, number, name
  // or end, so a table built later describes the network as it was on entry.
  std::optional<BusLookup> buses;
  std::optional<BranchLookup> branches;
  // Of the bus tables, only those the layer's bus features can look into.
  BusTablesWanted wanted{false, false, false};
  // This pass mirrors the order of find_balanced_bus: an id of "12" asks for the numbers table,
  // "North" for the names table. The two must change together, because a table not asked for stays
  // empty and its lookups find nothing.
  for (const GeoFeature& feature : layer.features) {
    if (feature.target != GeoTarget::bus) continue;
    wanted.keys = wanted.keys || feature.key.uid.has_value();
    const bool numeric = feature.key.id && parse_unsigned_decimal(*feature.key.id);
    wanted.numbers = wanted.numbers || numeric;
    wanted.names = wanted.names || (feature.key.id && !numeric) || feature.key.name.has_value();
  }
  const std::size_t branch_count = network.tables().branches.size();
  GeoMatchReport report;
  std::uint64_t substations = 0;
  std::vector<Bus>* bus_list = nullptr;  // made private at the first bus placed
  for (const GeoFeature& feature : layer.features) {
    const auto* point = std::get_if<GeoPoint>(&feature.geometry);
    switch (feature.target) {
      case GeoTarget::substation:
        ++substations;
        break;
      case GeoTarget::bus: {
        // Only a point can locate a bus. A bus feature with a line string counts as unmatched
        // without building or searching a table.
        if (point != nullptr && !buses) buses = build_bus_lookup(network.tables(), wanted);
        const std::optional<std::size_t> position = point != nullptr ? find_balanced_bus(*buses, feature) : std::nullopt;
        if (!position) {
          ++report.unmatched_features;
          break;
        }
        // The pointer is kept for later buses, so nothing in this loop may replace or resize the
        // bus list once it is set.
        if (bus_list == nullptr) bus_list = &buses_mut(network);
        (*bus_list)[*position].location = Location{(*point)[0], (*point)[1], feature.kind};
        // This counts features, not distinct buses: two features for one bus add 2, and the later
        // location stays.
        ++report.matched_buses;
        break;
      }
      case GeoTarget::branch: {
        // The reverse of the bus case: a branch takes only a line string, and a point leaves it
        // unmatched.
        if (point == nullptr && !branches) branches = build_branch_lookup(network.tables());
        const std::optional<std::size_t> position =
            point == nullptr ? find_balanced_branch(*branches, branch_count, feature) : std::nullopt;
        if (!position) {
          ++report.unmatched_features;
          break;
        }
        set_branch_route(network, *position, std::get<std::vector<GeoPoint>>(feature.geometry), feature.kind);
        ++report.matched_branches;
        break;
      }
    }
  }
  if (substations > 0) {
    report.unmatched_features += substations;
    report.notes.push_back(
        core::str_cat(substations, " substation feature(s) not applied; join them with apply_substation_points"));
  }
  // The tables are fetched again after placing so that the counts see the changed lists. A bus or
  // branch located before this call and untouched by the layer counts as located.
  const BalancedNetworkTables& placed = network.tables();
  for (const Bus& bus : placed.buses) report.unlocated_buses += bus.location ? 0 : 1;
  for (const Branch& branch : placed.branches) report.unlocated_branches += branch.route ? 0 : 1;
  if (report.matched_buses + report.matched_branches > 0) {
    // The comparison must come before the assignment below, which overwrites the old space. A
    // network without earlier geo data gets no note.
    if (placed.geo && spaces_differ(placed.geo->space, layer.space)) {
      report.notes.push_back(core::str_cat("the network's coordinate space changed from ",
                                           coordinate_space_text(placed.geo->space), " to ",
                                           coordinate_space_text(layer.space)));
    }
    network.body_mut().geo = GeoMeta{layer.space, layer.kind};
  }
  return report;
}

}  // namespace kelvane::tx
