/*
 * Fixes the exact text of written geo layers and the layer that a balanced network gives. The
 * first tests build a GeoLayer by hand and compare the JSON, in whole or by fragment, so
 * indentation, member order and number format all count. The later ones start from
 * located_network, whose layer is checked field by field. The two writers that take a network
 * directly are then held to the text that the layer route produces, so a change to one route must
 * be made in the others too.
 */
#include "tx/geo/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/version.h"
#include "tx/geo/reader.h"

namespace kelvane::tx {
namespace {

GeoFeature bus_at(double x, double y) {
  return GeoFeature{GeoTarget::bus, ElementKey{}, GeoGeometry{GeoPoint{x, y}}, {}, {}, {}};
}

// The document's "kelvane_geo" object, as written.
std::string space_object(const GeoLayer& layer) {
  // The object is cut out by its layout: its closing brace stands two spaces in and has a comma,
  // because "type" follows. A nested canvas closes four spaces in, so it cannot end the search
  // early. The 5 added is the length of the end mark: a line break, two spaces, a brace and a
  // comma.
  const std::string text = write_geo_layer_json(layer);
  const std::size_t start = text.find("\"kelvane_geo\": ");
  const std::size_t end = text.find("\n  },", start);
  return text.substr(start, end + 5 - start);
}

TEST(GeoLayerWriter, OnePointInTheUnknownSpace) {
  GeoLayer layer;
  layer.features.push_back(bus_at(1.5, -2.0));
  // Members stand in alphabetical order at each level, and no line break follows the last brace.
  // The version is spliced in from the constant, so a new release does not break the comparison.
  const std::string expected = R"({
  "features": [
    {
      "geometry": {
        "coordinates": [
          1.5,
          -2.0
        ],
        "type": "Point"
      },
      "properties": {
        "target": "bus"
      },
      "type": "Feature"
    }
  ],
  "kelvane_geo": {
    "kelvane_version": ")" + std::string(core::k_release_version) + R"(",
    "space": "unknown"
  },
  "type": "FeatureCollection"
})";
  EXPECT_EQ(write_geo_layer_json(layer), expected);
}

TEST(GeoLayerWriter, Numbers) {
  struct Case {
    double value;
    std::string text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Whole values keep a ".0" and negative zero its sign. The switch to an exponent lies between
  // 1e15 and 1e16 at the large end, and between 0.00001 and 0.0000012 at the small end. JSON has
  // no NaN or infinity, so both become null.
  const Case cases[] = {{2, "2.0"},          {-0.0, "-0.0"},       {1e16, "1e16"},      {1e15, "1000000000000000.0"},
                        {0.0000012, "1.2e-6"}, {0.00001, "0.00001"}, {-1.5e-300, "-1.5e-300"},
                        {nan, "null"},        {-inf, "null"},       {0.1, "0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GeoLayer layer;
    layer.features.push_back(bus_at(c.value, 0));
    // The ten spaces before the number and the y value after it pin the match to the whole x
    // coordinate; the bare text "2.0" could also match the end of a longer number.
    EXPECT_NE(write_geo_layer_json(layer).find("          " + c.text + ",\n          0.0\n"), std::string::npos)
        << write_geo_layer_json(layer);
  }
}

TEST(GeoLayerWriter, SpaceObjects) {
  struct Case {
    CoordinateSpace space;
    std::optional<CoordinateSource> kind;
    std::string members;  // between "kelvane_geo": { and the version
    std::string after;    // between the version and "space"
  };
  const std::string v = R"("kelvane_version": ")" + std::string(core::k_release_version) + "\",\n";
  // The kind of space decides what is written: a geographic space gives its crs and drops a
  // canvas, a diagram does the reverse. A canvas with nothing set is still written, as {}, whereas
  // an absent one leaves no member. An infinite width becomes null, like a coordinate.
  const Case cases[] = {
      {{CoordinateSpaceKind::geographic, {}, {}}, {}, "", ""},
      {{CoordinateSpaceKind::geographic, "EPSG:4326", Canvas{}}, CoordinateSource::manual,
       "    \"crs\": \"EPSG:4326\",\n", "    \"kind\": \"manual\",\n"},
      {{CoordinateSpaceKind::diagram, "ignored", Canvas{}}, {}, "    \"canvas\": {},\n", ""},
      {{CoordinateSpaceKind::diagram, {}, {}}, {}, "", ""},
      {{CoordinateSpaceKind::diagram, {}, Canvas{std::numeric_limits<double>::infinity(), 600, "px"}}, {},
       "    \"canvas\": {\n      \"height\": 600.0,\n      \"units\": \"px\",\n      \"width\": null\n    },\n", ""},
  };
  for (const Case& c : cases) {
    GeoLayer layer;
    layer.space = c.space;
    layer.kind = c.kind;
    // Alphabetical order puts crs and canvas before the version, and kind between the version and
    // space, hence the two separate fragments in a case.
    const std::string expected = "\"kelvane_geo\": {\n" + c.members + "    " + v + c.after + "    \"space\": \"" +
                                 std::string(coordinate_space_text(c.space)) + "\"\n  },";
    EXPECT_EQ(space_object(layer), expected);
  }
}

TEST(GeoLayerWriter, PropertiesAndLineStrings) {
  GeoLayer layer;
  // The name holds a quote and a line break to exercise escaping, and the key holds the number 7,
  // which must not show up in the text.
  layer.features.push_back(GeoFeature{GeoTarget::branch, ElementKey{"u", "i", "a \"b\"\nc", 7},
                                      GeoGeometry{std::vector<GeoPoint>{}}, "1", "2", CoordinateSource::source});
  layer.features.push_back(
      GeoFeature{GeoTarget::substation, ElementKey{}, GeoGeometry{std::vector<GeoPoint>{{1, 2}}}, {}, {}, {}});
  const std::string text = write_geo_layer_json(layer);
  EXPECT_NE(text.find(R"("coordinates": [],
        "type": "LineString")"),
            std::string::npos);
  // In a raw string the backslashes are literal, so this looks for the escaped forms, not for a
  // real quote and line break.
  EXPECT_NE(text.find(R"("properties": {
        "from": "1",
        "id": "i",
        "kind": "source",
        "name": "a \"b\"\nc",
        "target": "branch",
        "to": "2",
        "uid": "u"
      },)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("coordinates": [
          [
            1.0,
            2.0
          ]
        ],)"),
            std::string::npos);
  EXPECT_EQ(text.find("index"), std::string::npos);
  // The reader takes no line string of fewer than two points: the document reads back to nothing.
  EXPECT_FALSE(read_geo_layer(text, std::nullopt).ok());
}

// Three buses and two branches, of which bus 4 and the first branch have no place. They come first
// so that a feature's index differs from its element's table position, and a mix-up of the two
// would show.
BalancedNetwork located_network() {
  BalancedNetworkTables body;
  for (std::uint64_t id : {4, 9, 11}) {
    Bus bus;
    bus.id = id;
    body.buses.push_back(bus);
  }
  // Taken after the last bus is added, since adding to a vector may move its elements.
  std::vector<Bus>& buses = body.buses.edit();
  buses[1].name = "Nine";
  buses[1].location = Location{1, 2, CoordinateSource::manual};
  buses[2].uid = "B11";
  buses[2].location = Location{3, 4, std::nullopt};
  Branch line;
  line.from = 9;
  line.to = 4;
  line.route = std::vector<Location>{{1, 2, CoordinateSource::manual}, {5, 6, std::nullopt}};
  Branch unrouted;
  unrouted.from = 4;
  unrouted.to = 11;
  body.branches.push_back(unrouted);
  body.branches.push_back(line);
  body.geo = GeoMeta{CoordinateSpace{CoordinateSpaceKind::projected, "EPSG:3857", {}}, CoordinateSource::derived};
  return BalancedNetwork{std::move(body)};
}

TEST(BalancedGeoLayer, KeysOfLocatedElements) {
  const GeoLayer layer = balanced_geo_layer(located_network());
  EXPECT_EQ(layer.space, (CoordinateSpace{CoordinateSpaceKind::projected, "EPSG:3857", {}}));
  EXPECT_EQ(layer.kind, CoordinateSource::derived);
  ASSERT_EQ(layer.features.size(), 3u);
  // Bus 9 has no uid, so the key gets one made of the table name and position, "buses:1"; bus 11
  // keeps its own. A bus feature carries the source of its location.
  EXPECT_EQ(layer.features[0], (GeoFeature{GeoTarget::bus, ElementKey{"buses:1", "9", "Nine", {}},
                                           GeoGeometry{GeoPoint{1, 2}}, {}, {}, CoordinateSource::manual}));
  EXPECT_EQ(layer.features[1].key, (ElementKey{"B11", "11", {}, {}}));
  // The route's points disagree on their source, manual and none, and the feature then carries
  // none. Its ends are the bus numbers as text.
  EXPECT_EQ(layer.features[2], (GeoFeature{GeoTarget::branch, ElementKey{"branches:1", {}, {}, {}},
                                           GeoGeometry{std::vector<GeoPoint>{{1, 2}, {5, 6}}}, "9", "4", {}}));
  const GeoLayer empty = balanced_geo_layer(BalancedNetwork{});
  EXPECT_TRUE(empty.features.empty());
  EXPECT_EQ(empty.space.kind, CoordinateSpaceKind::unknown);
  EXPECT_NE(write_geo_layer_json(empty).find("\"features\": [],"), std::string::npos);
}

// Also run on an empty network, where the feature list takes its one-line form.
TEST(BalancedGeoLayer, WrittenWithoutTheLayerAsTheLayerIs) {
  for (const BalancedNetwork& network : {located_network(), BalancedNetwork{}}) {
    EXPECT_EQ(write_balanced_geo_layer_json(network), write_geo_layer_json(balanced_geo_layer(network)));
  }
}

// Pieces of every size join into the whole document; each but the last ends after a feature, and
// a sink that refuses a piece ends the writing there.
TEST(BalancedGeoLayer, WrittenInPiecesAsAWhole) {
  for (const BalancedNetwork& network : {located_network(), BalancedNetwork{}}) {
    const std::string whole = write_geo_layer_json(balanced_geo_layer(network));
    // At 1 byte a piece is full after any feature; above the whole size the limit is never
    // reached, so the document must arrive in one piece.
    for (std::size_t piece_bytes : {std::size_t{1}, std::size_t{100}, std::size_t{400}, whole.size() + 1}) {
      SCOPED_TRACE(piece_bytes);
      std::vector<std::string> pieces;
      EXPECT_TRUE(write_balanced_geo_layer_json_pieces(network, piece_bytes, [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
      }));
      std::string joined;
      for (const std::string& piece : pieces) joined += piece;
      EXPECT_EQ(joined, whole);
      // Written as i + 1 < size so that an empty list does not wrap below zero.
      for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        EXPECT_GE(pieces[i].size(), piece_bytes);
        // The limit is a minimum, as a feature is not split. A piece stops right at the closing
        // brace, so the comma before the next feature opens the following piece.
        EXPECT_EQ(pieces[i].back(), '}');
      }
    }
  }
  std::size_t handed = 0;
  // The network has three features, so a limit of 1 byte would give several pieces if the refusal
  // were ignored.
  EXPECT_FALSE(write_balanced_geo_layer_json_pieces(located_network(), 1, [&](std::string_view) {
    ++handed;
    return false;
  }));
  EXPECT_EQ(handed, 1u);
}

}  // namespace
}  // namespace kelvane::tx
