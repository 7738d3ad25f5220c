/*
 * Checks how features of a geo layer find their bus or branch in a balanced network, and what
 * applying a whole layer changes. The first two tests query a lookup built from the tables and
 * expect table positions, not bus numbers. The later ones apply layers to a network and compare
 * the report, the placed tables and, where one is kept, the unplaced original. They share one
 * small network whose repeated number, names differing only in case and opposite branches make the
 * tie-breaking visible.
 */
#include "tx/geo/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tx/geo/writer.h"

namespace kelvane::tx {
namespace {

// Buses 1, 2, 2 (a repeated number), 7 "Alpha", 8 "ALPHA", 9 with uid "B9"; branches 1-2 (uid
// "L12"), 2-1, 7-8, 8-9.
BalancedNetwork geo_network() {
  BalancedNetworkTables body;
  const std::uint64_t ids[] = {1, 2, 2, 7, 8, 9};
  for (std::uint64_t id : ids) {
    Bus bus;
    bus.id = id;
    body.buses.push_back(bus);
  }
  // Positions 3, 4 and 5 hold the buses numbered 7, 8 and 9; the tests below expect these
  // positions, so the order of ids matters.
  std::vector<Bus>& buses = body.buses.edit();
  buses[3].name = "Alpha";
  buses[4].name = "ALPHA";
  buses[5].uid = "B9";
  const std::pair<std::uint64_t, std::uint64_t> ends[] = {{1, 2}, {2, 1}, {7, 8}, {8, 9}};
  for (auto [from, to] : ends) {
    Branch branch;
    branch.from = from;
    branch.to = to;
    body.branches.push_back(branch);
  }
  body.branches.edit()[0].uid = "L12";
  return BalancedNetwork{std::move(body)};
}

GeoFeature bus_feature(ElementKey key) {
  return GeoFeature{GeoTarget::bus, std::move(key), GeoGeometry{GeoPoint{1, 2}}, {}, {}, {}};
}

// With no ends given, the key alone has to decide the match. The two fixed points come back as the
// route expected in PlacesOnACopy.
GeoFeature branch_feature(ElementKey key, std::optional<std::string> from = {}, std::optional<std::string> to = {}) {
  return GeoFeature{GeoTarget::branch, std::move(key), GeoGeometry{std::vector<GeoPoint>{{0, 0}, {1, 1}}},
                    std::move(from), std::move(to), {}};
}

TEST(GeoBalancedPlacement, FindsBuses) {
  // The network is a temporary that ends with this statement, so the lookup must not refer into
  // its tables.
  const BusLookup lookup = build_bus_lookup(geo_network().tables());
  struct Case {
    ElementKey key;
    std::optional<std::size_t> position;
  };
  // The uid is tried first, then the id, then the name: "nope" with id "9" still gives 5.
  // "buses:5" finds nothing because that bus has its own uid, while "buses:0" names a bus without
  // one. Of the two buses numbered 2 the last wins (2), but of two names equal without case the
  // first wins (3). An id that is no bus number may match a name. The fourth key member finds no
  // bus, and 18446744073709551616 is one too large for 64 bits.
  const Case cases[] = {
      {{"buses:0", {}, {}, {}}, 0},        {{"B9", {}, {}, {}}, 5},        {{"buses:5", {}, {}, {}}, std::nullopt},
      {{{}, "+7", {}, {}}, 3},             {{{}, "007", {}, {}}, 3},        {{{}, "2", {}, {}}, 2},
      {{{}, "alpha", {}, {}}, 3},          {{{}, "ALPHA", {}, {}}, 3},      {{{}, "7a", {}, {}}, std::nullopt},
      {{{}, "99", "alpha", {}}, 3},        {{{}, "-7", "x", {}}, std::nullopt},
      {{"nope", "9", {}, {}}, 5},          {{{}, {}, {}, 1}, std::nullopt}, {{{}, "", "Alpha", {}}, 3},
      {{{}, "18446744073709551616", {}, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.uid.value_or("-") + " " + c.key.id.value_or("-") + " " + c.key.name.value_or("-"));
    EXPECT_EQ(find_balanced_bus(lookup, bus_feature(c.key)), c.position);
  }
}

TEST(GeoBalancedPlacement, FindsBranches) {
  const BranchLookup lookup = build_branch_lookup(geo_network().tables());
  struct Case {
    GeoFeature feature;
    std::optional<std::size_t> position;
  };
  // The fourth key member counts from one, so 2 gives position 1; 0 is passed over and the ends 9
  // and 8 decide. Ends match in either direction and the first branch wins: 2 to 1 gives 0,
  // although position 1 is written exactly that way. A bare "3" as id is not taken as a position,
  // and a single end, or one that is no number, matches nothing.
  const Case cases[] = {
      {branch_feature({"L12", {}, {}, {}}), 0},
      {branch_feature({{}, "branches:3", {}, {}}), 3},
      {branch_feature({{}, {}, "branches:2", {}}), 2},
      {branch_feature({{}, "3", {}, {}}), std::nullopt},
      {branch_feature({{}, {}, {}, 2}), 1},
      {branch_feature({{}, {}, {}, 0}, "9", "8"), 3},
      {branch_feature({{}, {}, {}, 5}), std::nullopt},
      {branch_feature({}, "2", "1"), 0},
      {branch_feature({}, "+2", "01"), 0},
      {branch_feature({}, "2", std::nullopt), std::nullopt},
      {branch_feature({}, "2", "+"), std::nullopt},
      {branch_feature({}, "1", "9"), std::nullopt},
  };
  // The 4 is the number of branches in geo_network.
  for (const Case& c : cases) EXPECT_EQ(find_balanced_branch(lookup, 4, c.feature), c.position);
}

TEST(GeoBalancedPlacement, PlacesOnACopy) {
  const BalancedNetwork original = geo_network();
  BalancedNetwork placed = original;
  GeoLayer layer;
  layer.space = CoordinateSpace{CoordinateSpaceKind::projected, "EPSG:3857", {}};
  layer.kind = CoordinateSource::manual;
  GeoFeature first = bus_feature({{}, "1", {}, {}});
  first.kind = CoordinateSource::source;
  GeoFeature later = bus_feature({{}, "1", {}, {}});
  std::get<GeoPoint>(later.geometry) = GeoPoint{5, 6};
  GeoFeature route = branch_feature({}, "8", "7");
  route.kind = CoordinateSource::derived;
  // Bus 1 exists, but a path cannot locate a bus, so this feature counts as unmatched.
  GeoFeature wrong_geometry = branch_feature({{}, "1", {}, {}});
  wrong_geometry.target = GeoTarget::bus;
  GeoFeature substation = bus_feature({{}, "S", {}, {}});
  substation.target = GeoTarget::substation;
  layer.features = {first, later, route, wrong_geometry, substation, substation, bus_feature({{}, "404", {}, {}})};

  const GeoMatchReport report = apply_geo_layer_balanced(placed, layer);
  // Matches count features, not buses: both features for bus 1 count here, yet five of the six
  // buses remain unlocated below.
  EXPECT_EQ(report.matched_buses, 2u);
  EXPECT_EQ(report.matched_branches, 1u);
  // These are the path aimed at a bus, the substation listed twice and the unknown bus 404.
  EXPECT_EQ(report.unmatched_features, 4u);
  EXPECT_EQ(report.unlocated_buses, 5u);
  EXPECT_EQ(report.unlocated_branches, 3u);
  EXPECT_EQ(report.notes,
            std::vector<std::string>{"2 substation feature(s) not applied; join them with apply_substation_points"});
  // The later feature's location stays; its kind is its own.
  EXPECT_EQ(placed.tables().buses[0].location, (Location{5, 6, std::nullopt}));
  // The feature names the ends as 8 to 7 and the branch runs 7 to 8, yet the points keep the
  // feature's order.
  EXPECT_EQ(placed.tables().branches[2].route,
            (std::vector<Location>{{0, 0, CoordinateSource::derived}, {1, 1, CoordinateSource::derived}}));
  EXPECT_EQ(placed.tables().geo, (GeoMeta{layer.space, CoordinateSource::manual}));
  // The original keeps nothing of it.
  EXPECT_FALSE(original.tables().buses[0].location);
  EXPECT_FALSE(original.tables().branches[2].route);
  EXPECT_FALSE(original.tables().geo);
}

TEST(GeoBalancedPlacement, SpaceChangeNotes) {
  struct Case {
    std::optional<CoordinateSpace> network;
    CoordinateSpace layer;
    bool matches;
    std::string note;
  };
  const CoordinateSpace geographic{CoordinateSpaceKind::geographic, {}, {}};
  const CoordinateSpace projected{CoordinateSpaceKind::projected, "EPSG:3857", {}};
  const CoordinateSpace unknown{};
  // NaN never equals itself, so this space differs even from its own copy and the layer counts as
  // a change.
  const CoordinateSpace canvas_a{CoordinateSpaceKind::diagram, {}, Canvas{800, std::nan(""), {}}};
  const Case cases[] = {
      {geographic, projected, true, "the network's coordinate space changed from geographic to projected"},
      {geographic, projected, false, ""},
      {std::nullopt, projected, true, ""},
      {unknown, unknown, true, ""},
      {geographic, CoordinateSpace{CoordinateSpaceKind::geographic, "WGS84", {}}, true,
       "the network's coordinate space changed from geographic to geographic"},
      {canvas_a, canvas_a, true, "the network's coordinate space changed from diagram to diagram"},
      {CoordinateSpace{CoordinateSpaceKind::diagram, {}, Canvas{1, 2, "px"}},
       CoordinateSpace{CoordinateSpaceKind::diagram, {}, Canvas{1, 2, "px"}}, true, ""},
  };
  for (const Case& c : cases) {
    BalancedNetwork placed = geo_network();
    if (c.network) placed.body_mut().geo = GeoMeta{*c.network, {}};
    GeoLayer layer;
    layer.space = c.layer;
    layer.features.push_back(bus_feature({{}, c.matches ? "1" : "404", {}, {}}));
    const GeoMatchReport report = apply_geo_layer_balanced(placed, layer);
    EXPECT_EQ(report.notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    // Only the kind is compared on a match, since the NaN canvas would make a comparison of whole
    // spaces fail. The one case without a match has a network space, so dereferencing it below is
    // valid.
    if (c.matches) {
      EXPECT_EQ(placed.tables().geo->space.kind, c.layer.kind);
    } else {
      EXPECT_EQ(placed.tables().geo->space, *c.network);
    }
  }
}

TEST(GeoBalancedPlacement, NothingMatchedCopiesNothing) {
  const BalancedNetwork original = geo_network();
  BalancedNetwork placed = original;
  GeoLayer layer;
  GeoFeature substation = bus_feature({});
  substation.target = GeoTarget::substation;
  layer.features = {substation, substation, substation};
  const GeoMatchReport report = apply_geo_layer_balanced(placed, layer);
  EXPECT_EQ(report.unmatched_features, 3u);
  EXPECT_EQ(report.notes,
            std::vector<std::string>{"3 substation feature(s) not applied; join them with apply_substation_points"});
  // Writing to the placed network would have separated the two bodies, so sharing shows that
  // nothing was written.
  EXPECT_TRUE(placed.shares_body_with(original));
}

TEST(GeoBalancedPlacement, DerivedLayerPlacesBackByUid) {
  BalancedNetwork source = geo_network();
  std::vector<Bus>& buses = buses_mut(source);
  for (std::size_t i = 0; i < buses.size(); ++i) buses[i].location = Location{double(i), -double(i), {}};
  // Branch 1 runs 2 to 1, and a search by ends would find branch 0 instead. Likewise bus number 2
  // would only reach position 2, never 1. The round trip therefore succeeds only if the derived
  // layer identifies elements more exactly than by number or ends.
  branches_mut(source)[1].route = std::vector<Location>{{0, 0, {}}, {3, 3, {}}};
  source.body_mut().geo = GeoMeta{CoordinateSpace{CoordinateSpaceKind::geographic, {}, {}}, {}};
  const GeoLayer layer = balanced_geo_layer(source);

  BalancedNetwork placed = geo_network();
  const GeoMatchReport report = apply_geo_layer_balanced(placed, layer);
  EXPECT_EQ(report.matched_buses, 6u);
  EXPECT_EQ(report.matched_branches, 1u);
  EXPECT_EQ(report.unmatched_features, 0u);
  EXPECT_TRUE(report.notes.empty());
  EXPECT_EQ(balanced_geo_layer(placed), layer);
}

}  // namespace
}  // namespace kelvane::tx
