/*
 * Checks how geo layers are applied to a multiconductor network and derived back from one. Small
 * builders make a fixed network and single features; placed_bus and placed_line apply one feature
 * to a freshly built network and report the index that received coordinates. Expected values are
 * therefore positions in build order, so adding or reordering a bus or line in the fixture shifts
 * the numbers in the tests. The later tests use whole layers and look at the match report, at
 * record sharing between network copies and at the coordinate space.
 */
#include "facade/dist_geo/dist_geo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kelvane::facade {
namespace {

using tx::ElementKey;
using tx::GeoFeature;
using tx::GeoGeometry;
using tx::GeoPoint;
using tx::GeoTarget;

// Buses bus7, Bus7 (ids differing only in case), buses:5 (an id looking like a key), b1, B2, x, y;
// lines L1 b1-B2, l1 (same folded name) B2-b1, L3 x-y.
dist::MulticonductorNetwork network() {
  // Positions matter to the tests: bus7 0, Bus7 1, buses:5 2, b1 3, B2 4, x 5, y 6, and lines L1
  // 0, l1 1, L3 2. No bus gets a location and no line a route, which lets the placed_ helpers spot
  // a change.
  dist::MulticonductorNetworkTables tables;
  for (const char* id : {"bus7", "Bus7", "buses:5", "b1", "B2", "x", "y"}) {
    dist::DistBus bus;
    bus.id = id;
    tables.buses.push_back(bus);
  }
  const char* lines[][3] = {{"L1", "b1", "B2"}, {"l1", "B2", "b1"}, {"L3", "x", "y"}};
  for (const auto& [name, from, to] : lines) {
    dist::DistLine line;
    line.name = name;
    line.bus_from = from;
    line.bus_to = to;
    tables.lines.push_back(line);
  }
  return dist::MulticonductorNetwork{std::move(tables)};
}

GeoFeature bus_feature(ElementKey key) {
  return GeoFeature{GeoTarget::bus, std::move(key), GeoGeometry{GeoPoint{1, 2}}, {}, {}, {}};
}

GeoFeature line_feature(ElementKey key, std::optional<std::string> from = {}, std::optional<std::string> to = {}) {
  return GeoFeature{GeoTarget::branch, std::move(key), GeoGeometry{std::vector<GeoPoint>{{0, 0}, {1, 1}}},
                    std::move(from), std::move(to), tx::CoordinateSource::manual};
}

// Returns the index of the first bus with a location after applying the lone feature. The network
// starts with none, so a hit can come only from that feature; nullopt means no bus took it.
std::optional<std::size_t> placed_bus(const GeoFeature& feature) {
  dist::MulticonductorNetwork placed = network();
  tx::GeoLayer layer;
  layer.features.push_back(feature);
  apply_geo_layer_multiconductor(placed, layer);
  for (std::size_t i = 0; i < placed.tables().buses.size(); ++i) {
    if (placed.tables().buses[i].location) return i;
  }
  return std::nullopt;
}

// Works like placed_bus but looks for a route, so a feature that only located a bus would give
// nullopt.
std::optional<std::size_t> placed_line(const GeoFeature& feature) {
  dist::MulticonductorNetwork placed = network();
  tx::GeoLayer layer;
  layer.features.push_back(feature);
  apply_geo_layer_multiconductor(placed, layer);
  for (std::size_t i = 0; i < placed.tables().lines.size(); ++i) {
    if (placed.tables().lines[i].route) return i;
  }
  return std::nullopt;
}

TEST(MulticonductorGeo, Keys) {
  // Ids are folded to lower case before they are sorted. Sorting first would go wrong here: in
  // byte order B2 comes before b1, and the folded pair would be b2, b1.
  EXPECT_EQ(make_endpoint_pair_key("B2", "b1"), (EndpointPair{"b1", "b2"}));
  EXPECT_EQ(make_endpoint_pair_key("ab", "a"), (EndpointPair{"a", "ab"}));
  EXPECT_EQ(make_endpoint_pair_key("X", "x"), (EndpointPair{"x", "x"}));
  FoldedKeyTable table;
  EXPECT_EQ(lookup_folded_key(table, std::string("a")), std::nullopt);
  table.emplace("\xC3\x89t\xC3\xA9", 4);
  // Only ASCII letters fold: T finds t here, while the bytes \x89 and \xA9 in the next lookup stay
  // distinct.
  EXPECT_EQ(lookup_folded_key(table, std::string("\xC3\x89T\xC3\xA9")), 4u);
  EXPECT_EQ(lookup_folded_key(table, std::string("\xC3\xA9t\xC3\xA9")), std::nullopt);
  EXPECT_EQ(lookup_folded_key(table, std::nullopt), std::nullopt);
}

TEST(MulticonductorGeo, ResolvesBuses) {
  struct Case {
    ElementKey key;
    std::optional<std::size_t> position;
  };
  // A buses:N key is a zero-based position and wins over an id: buses:5 gives bus 5, not bus 2,
  // whose id has that text. The prefix is case-sensitive, so Buses:3 is no position and the second
  // field, B2, decides with 4. Ids match with case folded, and the first of bus7 and Bus7 wins, so
  // BUS7 gives 0. A bare number places no bus.
  const Case cases[] = {
      {{"buses:3", {}, {}, {}}, 3},  {{"Buses:3", "B2", {}, {}}, 4}, {{{}, "BUS7", {}, {}}, 0},
      {{"bus7", {}, {}, {}}, 0},     {{"buses:5", {}, {}, {}}, 5},   {{{}, {}, "Y", {}}, 6},
      {{{}, {}, {}, 1}, std::nullopt}, {{"nope", "nope", "nope", {}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(placed_bus(bus_feature(c.key)), c.position);
}

TEST(MulticonductorGeo, ResolvesLines) {
  struct Case {
    GeoFeature feature;
    std::optional<std::size_t> position;
  };
  // The number in the fourth key field counts lines from one: 2 gives position 1. With three
  // lines, 0 and 4 are out of range and the endpoints decide. B2, b1 fits both L1 and l1, so the
  // first, 0, is taken; Y, X finds L3 with case and direction ignored. One endpoint alone, or a
  // pair no line joins, matches nothing.
  const Case cases[] = {
      {line_feature({"lines:2", {}, {}, {}}), 2},
      {line_feature({{}, "L1", {}, {}}), 0},
      {line_feature({{}, {}, {}, 2}), 1},
      {line_feature({{}, {}, {}, 0}, "B2", "b1"), 0},
      {line_feature({{}, {}, {}, 4}, "Y", "X"), 2},
      {line_feature({}, "x", std::nullopt), std::nullopt},
      {line_feature({}, "b1", "y"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(placed_line(c.feature), c.position);
}

TEST(MulticonductorGeo, PlacementReportAndSpace) {
  dist::MulticonductorNetwork original = network();
  dist::network_make_mut(original).geo =
      dist::DistGeoMeta{core::CoordinateSpace{core::CoordinateSpaceKind::geographic, "EPSG:4326", {}}, {}};
  dist::MulticonductorNetwork placed = original;
  tx::GeoLayer layer;
  layer.kind = tx::CoordinateSource::synthetic;
  layer.space = core::CoordinateSpace{core::CoordinateSpaceKind::diagram, {},
                                      core::Canvas{std::numeric_limits<double>::infinity(), 600, "px"}};
  GeoFeature substation = bus_feature({});
  substation.target = GeoTarget::substation;
  GeoFeature point_line = line_feature({"lines:0", {}, {}, {}});
  point_line.geometry = GeoPoint{1, 1};
  GeoFeature second = bus_feature({{}, "x", {}, {}});
  std::get<GeoPoint>(second.geometry) = GeoPoint{9, 9};
  second.kind = tx::CoordinateSource::source;
  layer.features = {bus_feature({{}, "x", {}, {}}), second, line_feature({{}, "L3", {}, {}}),
                    line_feature({{}, "L3", {}, {}}), point_line, substation, substation};
  const tx::GeoMatchReport report = apply_geo_layer_multiconductor(placed, layer);
  // Matches count features, not elements: both features for x count, giving 2, though one bus of
  // seven is located and 6 are left. L3 likewise gives 2 matched with 2 of 3 lines left. The
  // single point aimed at a line and the two substations make the 3 unmatched.
  EXPECT_EQ(report.matched_buses, 2u);
  EXPECT_EQ(report.matched_branches, 2u);
  EXPECT_EQ(report.unmatched_features, 3u);
  EXPECT_EQ(report.unlocated_buses, 6u);
  EXPECT_EQ(report.unlocated_branches, 2u);
  EXPECT_EQ(report.notes, std::vector<std::string>{
                              "2 substation feature(s) not applied: the multiconductor model has no substation join"});
  // The later feature for the same bus wins, and its own source kind is kept over the layer's
  // synthetic.
  EXPECT_EQ(placed.tables().buses[5].location, (dist::DistLocation{9, 9, tx::CoordinateSource::source}));
  EXPECT_EQ(placed.tables().lines[2].route, (std::vector<dist::DistLocation>{{0, 0, tx::CoordinateSource::manual},
                                                                             {1, 1, tx::CoordinateSource::manual}}));
  // The layer's space and kind replace the old metadata; the infinite canvas width is dropped
  // while the height 600 stays.
  EXPECT_EQ(placed.tables().geo,
            (dist::DistGeoMeta{core::CoordinateSpace{core::CoordinateSpaceKind::diagram, {}, core::Canvas{{}, 600, "px"}},
                               tx::CoordinateSource::synthetic}));
  // The copy was made before placing, so the original must keep both its empty location and its
  // geographic space.
  EXPECT_FALSE(original.tables().buses[5].location);
  EXPECT_EQ(original.tables().geo->space.kind, core::CoordinateSpaceKind::geographic);

  // Substations only: their note, nothing placed, `geo` kept; an empty layer: nothing at all.
  dist::MulticonductorNetwork untouched = original;
  tx::GeoLayer substations;
  substations.features = {substation};
  EXPECT_EQ(apply_geo_layer_multiconductor(untouched, substations).notes.size(), 1u);
  const tx::GeoMatchReport empty = apply_geo_layer_multiconductor(untouched, tx::GeoLayer{});
  EXPECT_EQ(empty, (tx::GeoMatchReport{{}, 0, 0, 0, 7, 3}));
  // Still sharing one record shows that neither call wrote to the network or gave it a record of
  // its own.
  EXPECT_TRUE(untouched.shares_record_with(original));
}

TEST(MulticonductorGeo, DerivedLayer) {
  dist::MulticonductorNetwork located = network();
  dist::MulticonductorNetworkTables& tables = dist::network_make_mut(located);
  tables.buses[4].location = dist::DistLocation{1, 2, tx::CoordinateSource::manual};
  // One point is manual and the other has no kind; the derived line feature is expected to carry
  // none.
  tables.lines[1].route = std::vector<dist::DistLocation>{{1, 2, tx::CoordinateSource::manual}, {3, 4, {}}};
  tables.lines[2].route = std::vector<dist::DistLocation>{};
  tables.geo = dist::DistGeoMeta{
      core::CoordinateSpace{core::CoordinateSpaceKind::diagram, {}, core::Canvas{std::nan(""), 2, {}}}, {}};
  const tx::GeoLayer layer = multiconductor_geo_layer(located);
  ASSERT_EQ(layer.features.size(), 3u);
  EXPECT_EQ(layer.features[0], (GeoFeature{GeoTarget::bus, ElementKey{"buses:4", "B2", "B2", {}},
                                           GeoGeometry{GeoPoint{1, 2}}, {}, {}, tx::CoordinateSource::manual}));
  // Endpoints keep the stored direction, B2 then b1, and are not folded or sorted as in a pair
  // key.
  EXPECT_EQ(layer.features[1], (GeoFeature{GeoTarget::branch, ElementKey{"lines:1", "l1", "l1", {}},
                                           GeoGeometry{std::vector<GeoPoint>{{1, 2}, {3, 4}}}, "B2", "b1", {}}));
  EXPECT_EQ(layer.features[2].geometry, GeoGeometry{std::vector<GeoPoint>{}});
  EXPECT_EQ(layer.space, (core::CoordinateSpace{core::CoordinateSpaceKind::diagram, {}, core::Canvas{{}, 2, {}}}));
  EXPECT_EQ(multiconductor_geo_layer(network()), tx::GeoLayer{});
}

}  // namespace
}  // namespace kelvane::facade
