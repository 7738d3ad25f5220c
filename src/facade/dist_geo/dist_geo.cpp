// Geographic layers of multiconductor networks.
#include "facade/dist_geo/dist_geo.h"

#include <cmath>

#include "core/validation/text.h"

namespace kelvane::facade {
namespace {

// The space with non-finite canvas extents dropped.
core::CoordinateSpace finite_space(const core::CoordinateSpace& space) {
  core::CoordinateSpace out = space;
  if (out.canvas) {
    // Each extent is judged alone, so a canvas with an infinite width keeps its finite height, and
    // the canvas itself stays even when both are dropped.
    if (out.canvas->width && !std::isfinite(*out.canvas->width)) out.canvas->width.reset();
    if (out.canvas->height && !std::isfinite(*out.canvas->height)) out.canvas->height.reset();
  }
  return out;
}

// Layer export and the lookup tables both build their keys here, which lets a layer made from a
// network find the same elements again by uid.
std::string position_key(std::string_view list, std::size_t position) {
  return tx::element_key_text(std::nullopt, list, position);
}

// Element keys first (a later equal key replacing), then folded texts where the key is free.
template <class Element, class Text>
FoldedKeyTable build_key_table(const std::vector<Element>& elements, std::string_view list, Text text) {
  FoldedKeyTable table;
  table.reserve(elements.size() * 2);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // Assigning here lets a position key win over an id that happens to look like one: if bus 0
    // has the id `buses:1`, that entry is replaced when i reaches 1. Folded texts never replace
    // anything, so of two ids `A` and `a` the earlier element keeps the key.
    table.insert_or_assign(position_key(list, i), i);
    table.try_emplace(core::ascii_lower(text(elements[i])), i);
  }
  return table;
}

std::optional<std::size_t> find_by_texts(const FoldedKeyTable& table, const tx::GeoFeature& feature) {
  const tx::ElementKey& key = feature.key;
  // A uid that is not found is no failure; the search goes on with the id and then the name.
  if (key.uid && !table.empty()) {
    const auto found = table.find(*key.uid);
    if (found != table.end()) return found->second;
  }
  if (auto found = lookup_folded_key(table, key.id)) return found;
  return lookup_folded_key(table, key.name);
}

}  // namespace

std::size_t EndpointPairHash::operator()(const EndpointPair& pair) const noexcept {
  // The factor 3 makes the hash depend on which text comes first; a plain sum would give (a, b)
  // and (b, a) the same value.
  return static_cast<std::size_t>(tx::mix_bits(tx::fast_text_hash(pair.first) + tx::fast_text_hash(pair.second) * 3));
}

tx::GeoLayer multiconductor_geo_layer(const dist::MulticonductorNetwork& network) {
  const dist::MulticonductorNetworkTables& tables = network.tables();
  tx::GeoLayer layer;
  for (std::size_t i = 0; i < tables.buses.size(); ++i) {
    const dist::DistBus& bus = tables.buses[i];
    // Skipped buses still use up their index: with only buses 0 and 2 located, the keys are
    // `buses:0` and `buses:2`, matching table positions rather than feature positions.
    if (!bus.location) continue;
    layer.features.push_back(tx::GeoFeature{tx::GeoTarget::bus,
                                            tx::ElementKey{position_key("buses", i), bus.id, bus.id, std::nullopt},
                                            tx::GeoGeometry{tx::GeoPoint{bus.location->x, bus.location->y}},
                                            std::nullopt, std::nullopt, bus.location->kind});
  }
  for (std::size_t i = 0; i < tables.lines.size(); ++i) {
    const dist::DistLine& line = tables.lines[i];
    if (!line.route) continue;
    std::vector<tx::GeoPoint> points;
    points.reserve(line.route->size());
    for (const dist::DistLocation& at : *line.route) points.push_back(tx::GeoPoint{at.x, at.y});
    // The end buses travel with the feature so that it can still be matched by endpoint pair where
    // its key and name are unknown.
    layer.features.push_back(tx::GeoFeature{tx::GeoTarget::branch,
                                            tx::ElementKey{position_key("lines", i), line.name, line.name, std::nullopt},
                                            tx::GeoGeometry{std::move(points)}, line.bus_from, line.bus_to,
                                            std::nullopt});
  }
  if (tables.geo) {
    layer.space = finite_space(tables.geo->space);
    layer.kind = tables.geo->kind;
  }
  return layer;
}

std::optional<std::size_t> lookup_folded_key(const FoldedKeyTable& table, const std::optional<std::string>& text) {
  if (!text || table.empty()) return std::nullopt;
  // Only the query is folded here, so the table must already hold lower-case keys, as
  // `build_key_table` stores them.
  const auto found = table.find(core::ascii_lower(*text));
  if (found == table.end()) return std::nullopt;
  return found->second;
}

EndpointPair make_endpoint_pair_key(std::string_view a, std::string_view b) {
  std::string first = core::ascii_lower(a);
  std::string second = core::ascii_lower(b);
  // Ordering after folding makes direction and case irrelevant: (`N2`, `n1`) and (`n1`, `N2`) both
  // become (`n1`, `n2`).
  if (second < first) std::swap(first, second);
  return {std::move(first), std::move(second)};
}

std::optional<std::size_t> find_feature_bus(const FoldedKeyTable& buses, const tx::GeoFeature& feature) {
  return find_by_texts(buses, feature);
}

std::optional<std::size_t> find_feature_line(const FoldedKeyTable& lines, const EndpointPairTable& pairs,
                                             std::size_t line_count, const tx::GeoFeature& feature) {
  if (auto found = find_by_texts(lines, feature)) return found;
  const std::optional<std::uint64_t> index = feature.key.index;
  // Index 1 means position 0. The lower bound is tested before the subtraction because 0 - 1 would
  // wrap to a huge unsigned value; an index of 0 or above `line_count` falls through to the
  // endpoint pair.
  if (index && *index >= 1 && *index <= line_count) return static_cast<std::size_t>(*index - 1);
  if (feature.from && feature.to && !pairs.empty()) {
    const auto found = pairs.find(make_endpoint_pair_key(*feature.from, *feature.to));
    if (found != pairs.end()) return found->second;
  }
  return std::nullopt;
}

void set_line_route(dist::MulticonductorNetwork& network, std::size_t position,
                    const std::vector<tx::GeoPoint>& points, std::optional<tx::CoordinateSource> kind) {
  std::vector<dist::DistLocation> route;
  route.reserve(points.size());
  for (const tx::GeoPoint& point : points) route.push_back(dist::DistLocation{point[0], point[1], kind});
  // The position is not checked, so it must be below the number of lines. An empty point list
  // still sets a route, and the line then counts as routed.
  dist::network_make_mut(network).lines[position].route = std::move(route);
}

tx::GeoMatchReport apply_geo_layer_multiconductor(dist::MulticonductorNetwork& network, const tx::GeoLayer& layer) {
  // This reference is read only until the lookup tables are built, since `network_make_mut` may
  // give the handle its own copy of the tables. The lookups stay valid throughout, because placing
  // features changes locations, routes and geo metadata but no id, name, end bus or position.
  const dist::MulticonductorNetworkTables& tables = network.tables();
  const FoldedKeyTable buses =
      build_key_table(tables.buses, "buses", [](const dist::DistBus& bus) -> const std::string& { return bus.id; });
  const FoldedKeyTable lines =
      build_key_table(tables.lines, "lines", [](const dist::DistLine& line) -> const std::string& { return line.name; });
  EndpointPairTable pairs;
  pairs.reserve(tables.lines.size());
  for (std::size_t i = 0; i < tables.lines.size(); ++i) {
    // Parallel lines share one pair, and the first in table order keeps it; the others can be
    // reached only by key, name or index.
    pairs.try_emplace(make_endpoint_pair_key(tables.lines[i].bus_from, tables.lines[i].bus_to), i);
  }
  const std::size_t line_count = tables.lines.size();

  tx::GeoMatchReport report;
  std::uint64_t substations = 0;
  for (const tx::GeoFeature& feature : layer.features) {
    const auto* point = std::get_if<tx::GeoPoint>(&feature.geometry);
    switch (feature.target) {
      case tx::GeoTarget::substation:
        ++substations;
        break;
      case tx::GeoTarget::bus: {
        // Target and geometry must agree: a bus feature without a point counts as unmatched before
        // any lookup, as does a branch feature that holds a point.
        const std::optional<std::size_t> position = point != nullptr ? find_feature_bus(buses, feature) : std::nullopt;
        if (!position) {
          ++report.unmatched_features;
          break;
        }
        dist::network_make_mut(network).buses[*position].location =
            dist::DistLocation{(*point)[0], (*point)[1], feature.kind};
        // This counts features, not distinct buses: two features naming one bus add 2, and the
        // later location stays.
        ++report.matched_buses;
        break;
      }
      case tx::GeoTarget::branch: {
        const std::optional<std::size_t> position =
            point == nullptr ? find_feature_line(lines, pairs, line_count, feature) : std::nullopt;
        if (!position) {
          ++report.unmatched_features;
          break;
        }
        // A position is found only when the geometry is not a point, so the `std::get` for the
        // point list relies on the test above.
        set_line_route(network, *position, std::get<std::vector<tx::GeoPoint>>(feature.geometry), feature.kind);
        ++report.matched_branches;
        break;
      }
    }
  }
  if (substations > 0) {
    // Substations are tallied apart and added once, so that a single note can give their total.
    report.unmatched_features += substations;
    report.notes.push_back(
        core::str_cat(substations, " substation feature(s) not applied: the multiconductor model has no substation join"));
  }
  // The tables are fetched afresh to see the changes, and the whole network is counted, not just
  // the layer's targets: with 5 buses, 2 located before and 1 more placed now, the result is 2.
  for (const dist::DistBus& bus : network.tables().buses) report.unlocated_buses += bus.location ? 0 : 1;
  for (const dist::DistLine& line : network.tables().lines) report.unlocated_branches += line.route ? 0 : 1;
  // The layer's space and kind replace the network's only when something was placed; a layer that
  // matches nothing leaves the existing metadata as it was.
  if (report.matched_buses + report.matched_branches > 0) {
    dist::network_make_mut(network).geo = dist::DistGeoMeta{finite_space(layer.space), layer.kind};
  }
  return report;
}

}  // namespace kelvane::facade
