/*
 * Runs the geo layer reader over fixtures and short inline texts in its input forms: bus
 * coordinate CSV, plain JSON records and GeoJSON. Most tests go through read_ok or read_error,
 * which call the reader and hand back either the layer with its notes or the error text. Unusable
 * rows and features are expected to be skipped with a note, while a text that yields no feature
 * fails as a whole. The last tests write a canonical document back and build a substation layer
 * directly.
 */
#include "tx/geo/reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tx/geo/writer.h"

namespace kelvane::tx {
namespace {

// Binary mode keeps the line ends as stored, which the comparison in CanonicalDocumentReadsBack
// needs. A file that cannot be opened gives an empty string here, so the failure shows up in the
// calling test.
std::string geo_fixture(std::string_view name) {
  std::ifstream in(std::string(KELVANE_TEST_DATA_DIR) + "/geo/" + std::string(name), std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// EXPECT does not stop the test, so a failed read still has to return something: the caller gets
// an empty layer and its own comparisons then run against that.
GeoLayerRead read_ok(std::string_view text, std::optional<std::string_view> hint = std::nullopt) {
  auto read = read_geo_layer(text, hint);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : display_case_error(read.error()));
  return read.ok() ? std::move(read).value() : GeoLayerRead{};
}

// A read that unexpectedly succeeds is reported here and returns an empty text, so the caller's
// comparison with the error message fails as well.
std::string read_error(std::string_view text, std::optional<std::string_view> hint = std::nullopt) {
  auto read = read_geo_layer(text, hint);
  EXPECT_FALSE(read.ok());
  return read.ok() ? "" : display_case_error(read.error());
}

std::vector<std::string> messages(const GeoLayerRead& read) {
  std::vector<std::string> out;
  for (const core::Diagnostic& note : read.notes) out.push_back(note.message);
  return out;
}

// Rows without a header carry the bus text as both id and name, since it may be either a number or
// a name. Headed CSV and JSON records fill only the members they have.
GeoFeature bus_point(std::string bus, double x, double y) {
  return GeoFeature{GeoTarget::bus, ElementKey{std::nullopt, bus, bus, std::nullopt}, GeoGeometry{GeoPoint{x, y}},
                    std::nullopt, std::nullopt, std::nullopt};
}

TEST(GeoSidecarReader, HeaderlessBuscoords) {
  const GeoLayerRead read = read_ok(geo_fixture("buscoords.csv"));
  EXPECT_EQ(read.layer.features,
            (std::vector<GeoFeature>{bus_point("1", -105.10, 39.70), bus_point("2", -105.20, 39.71),
                                     bus_point("3", -105.30, 39.72), bus_point("4", -105.40, 39.73),
                                     bus_point("7", -105.70, 39.76)}));
  EXPECT_EQ(messages(read), (std::vector<std::string>{"skipped a buscoords row with fewer than 3 columns",
                                                      "skipped a buscoords row with unparseable coordinates"}));
  // No coordinate system is named in the result. The points fit longitude and latitude ranges,
  // which is enough for geographic; GeoJsonSpaces shows a latitude of 91 giving unknown instead.
  EXPECT_EQ(read.layer.space, (CoordinateSpace{CoordinateSpaceKind::geographic, std::nullopt, std::nullopt}));
  EXPECT_EQ(read.layer.kind, std::nullopt);
}

TEST(GeoSidecarReader, CsvRows) {
  struct Case {
    std::string text;
    std::vector<GeoFeature> features;
    std::vector<std::string> notes;
  };
  // Rows may be split by spaces or commas, blank lines are passed over without a note, and columns
  // after the third are ignored. In a quoted field a doubled quote stands for one, so the
  // fifth-from-last text keys its bus as a,"b". In the last case the header offers no second
  // coordinate, so no row is usable.
  const Case cases[] = {
      {"1 10.5 20.25", {bus_point("1", 10.5, 20.25)}, {}},
      {"1 10.5 20.25\n1,10.5", {bus_point("1", 10.5, 20.25)}, {"skipped a buscoords row with fewer than 3 columns"}},
      {"1,abc,3\n2,1,1", {bus_point("2", 1, 1)}, {"skipped a buscoords row with unparseable coordinates"}},
      {",10.5,20.25\n2,1,1", {bus_point("2", 1, 1)}, {"skipped 1 buscoords row(s) with an empty bus"}},
      {"1,1,1\r\n2,2,2\r\n", {bus_point("1", 1, 1), bus_point("2", 2, 2)}, {}},
      {"\"a,\"\"b\"\"\",1,2", {bus_point("a,\"b\"", 1, 2)}, {}},
      {"  \n\t\n1,1,1,extra", {bus_point("1", 1, 1)}, {}},
      {"Bus Number,Longitude,Latitude\n8,1,2", {bus_point("8", 1, 2)}, {}},
      {"b,x\n5,1\n6,2,3", {}, {"skipped 2 record(s) with no usable key or coordinates"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_geo_layer(c.text, std::nullopt);
    // An empty feature list stands for a read that must fail; there is then no layer or note list
    // to compare.
    if (c.features.empty()) {
      ASSERT_FALSE(read.ok());
      continue;
    }
    ASSERT_TRUE(read.ok()) << display_case_error(read.error());
    std::vector<GeoFeature> features = read.value().layer.features;
    // A headed CSV keys its points by the column it has (id only).
    if (c.text.starts_with("Bus")) features.front().key.name = features.front().key.id;
    EXPECT_EQ(features, c.features);
    EXPECT_EQ(messages(read.value()), c.notes);
  }
  // Carriage returns alone run the lines together; a row of 1,2,3 is no header.
  EXPECT_EQ(read_ok("1,1,1\r2,2,2").layer.features, (std::vector<GeoFeature>{bus_point("1", 1, 12)}));
  EXPECT_EQ(read_ok("1,2,3\n4,5,6").layer.features.size(), 2u);
}

TEST(GeoSidecarReader, NotesBudgetOverBadRows) {
  // Twenty rows with the same fault must give a single note, as checked at the end of the test.
  std::string same;
  for (int i = 0; i < 20; ++i) same += "1,2\n";
  // Twenty distinct faults: geometries of twenty unsupported types.
  std::string routes = "[";
  for (int i = 0; i < 20; ++i) {
    routes += std::string(i ? "," : "") + R"({"type": "Feature", "geometry": {"type": "Shape)" + std::to_string(i) +
              R"(", "coordinates": []}})";
  }
  // One usable point keeps the read from failing, so its notes can be inspected.
  routes += R"(, {"geometry": {"type": "Point", "coordinates": [1, 2]}, "properties": {"bus": 1}}])";
  const GeoLayerRead many = read_ok(R"({"type": "FeatureCollection", "features": )" + routes + "}");
  // Sixteen distinct notes are kept, Shape0 to Shape15, and the seventeenth says that the rest
  // were dropped.
  ASSERT_EQ(many.notes.size(), 17u);
  EXPECT_EQ(many.notes[0].message, "skipped unsupported GeoJSON geometry `Shape0`");
  EXPECT_EQ(many.notes[16].message, "further reader notes suppressed");
  EXPECT_EQ(many.notes[16].code(), "READ.GEO.NOTES_TRUNCATED");
  const GeoLayerRead repeated = read_ok(same + "1,2,3");
  EXPECT_EQ(messages(repeated), std::vector<std::string>{"skipped a buscoords row with fewer than 3 columns"});
}

TEST(GeoSidecarReader, InputKindFromHintOrSniff) {
  // A .CSV hint reads a brace as CSV; .txt and no hint sniff; a hint without a dot is compared whole.
  EXPECT_EQ(read_ok("{1,2,3", "layer.CSV").layer.features.front().key.id, "{1");
  // Without a deciding extension the leading brace selects JSON, and the parser stops at the 1 in
  // column 2, where a key should start.
  EXPECT_EQ(read_error("{1,2,3", "layer.txt"),
            "geo layer read error: invalid JSON: key must be a string at line 1 column 2");
  EXPECT_EQ(read_ok(R"([{"bus": 1, "x": 1, "y": 2}])", "json").layer.features.size(), 1u);
  // A byte order mark and white space before the bracket must not hide that the text is JSON.
  EXPECT_EQ(read_ok("\xEF\xBB\xBF \n [{\"bus\": 1, \"x\": 1, \"y\": 2}]").layer.features.size(), 1u);
  // The text is ten characters long, so the reported column 10 is where it ends inside the object.
  EXPECT_EQ(read_error(R"([{"bus": 1)", "a.geojson"),
            "geo layer read error: invalid JSON: EOF while parsing an object at line 1 column 10");
}

TEST(GeoSidecarReader, JsonRecordsInNameOrder) {
  const GeoLayerRead read = read_ok(geo_fixture("records.json"));
  const std::vector<GeoFeature>& features = read.layer.features;
  ASSERT_EQ(features.size(), 4u);
  // "buses" sorts before "lines".
  EXPECT_EQ(features[0], (GeoFeature{GeoTarget::bus, ElementKey{std::nullopt, "10", std::nullopt, std::nullopt},
                                     GeoGeometry{GeoPoint{-106.00, 39.79}}, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(features[1], (GeoFeature{GeoTarget::bus, ElementKey{std::nullopt, "11", "Eleven", std::nullopt},
                                     GeoGeometry{GeoPoint{-106.10, 39.80}}, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(features[2].geometry,
            (GeoGeometry{std::vector<GeoPoint>{{-105.10, 39.70}, {-105.15, 39.705}, {-105.20, 39.71}}}));
  // A record with a path carries its two ends as text beside the geometry, in the form that
  // placement later uses to find the branch.
  EXPECT_EQ(features[2].from, "1");
  EXPECT_EQ(features[2].to, "2");
  EXPECT_EQ(features[3].geometry, (GeoGeometry{std::vector<GeoPoint>{{-105.20, 39.71}, {-105.30, 39.72}}}));
  EXPECT_TRUE(read.notes.empty());
  EXPECT_EQ(read.layer.space.kind, CoordinateSpaceKind::geographic);

  // An object without arrays of objects is one record; nested arrays are walked; a container
  // that holds records is not one itself.
  EXPECT_EQ(read_ok(R"({"bus": 1, "x": 500, "y": 2})").layer.space.kind, CoordinateSpaceKind::unknown);
  // The number and the string beside the nested array are no records and do not stop the walk.
  EXPECT_EQ(read_ok(R"([[[{"bus": 1, "x": 1, "y": 2}]], 5, "x"])").layer.features.size(), 1u);
  // The outer object has a bus and coordinates of its own, but its inner array holds a record, so
  // only bus 2 is read.
  const GeoLayerRead nested = read_ok(R"({"bus": 9, "x": 1, "y": 1, "more": [{"bus": 2, "x": 1, "y": 2}]})");
  ASSERT_EQ(nested.layer.features.size(), 1u);
  EXPECT_EQ(nested.layer.features[0].key.id, "2");
  // The second record lacks a y and the third has no key or coordinates; both are counted in one
  // note.
  const GeoLayerRead skipped = read_ok(R"([{"bus": 1, "x": 1, "y": 2}, {"bus": 2, "x": 1}, {"note": "x"}])");
  EXPECT_EQ(messages(skipped), std::vector<std::string>{"skipped 2 record(s) with no usable key or coordinates"});
  // Deep nesting is walked without recursion; the JSON reader bounds it first.
  std::string deep = std::string(126, '[') + R"({"bus": 1, "x": 1, "y": 2})" + std::string(126, ']');
  EXPECT_EQ(read_ok(deep).layer.features.size(), 1u);
}

TEST(GeoSidecarReader, GeoJsonFeatures) {
  const GeoLayerRead read = read_ok(geo_fixture("features.geojson"));
  EXPECT_EQ(read.layer.space,
            (CoordinateSpace{CoordinateSpaceKind::projected, "urn:ogc:def:crs:EPSG::3857", std::nullopt}));
  const std::vector<GeoFeature>& features = read.layer.features;
  ASSERT_EQ(features.size(), 4u);
  EXPECT_EQ(features[0].key, (ElementKey{std::nullopt, "12", std::nullopt, std::nullopt}));
  // The sign is kept as written. Reading does not normalise ids; the lookup in placement accepts
  // forms such as "+7".
  EXPECT_EQ(features[1].key.id, "+13");
  EXPECT_EQ(features[1].kind, CoordinateSource::manual);
  EXPECT_EQ(features[2].target, GeoTarget::substation);
  EXPECT_EQ(features[2].key, (ElementKey{std::nullopt, "S1", "North", std::nullopt}));
  EXPECT_EQ(features[3].target, GeoTarget::branch);
  EXPECT_EQ(features[3].kind, CoordinateSource::derived);
  EXPECT_EQ(std::get<std::vector<GeoPoint>>(features[3].geometry).size(), 3u);
  // A geometry of an unsupported type is named in its note, while features with no usable geometry
  // are only counted. Neither kind takes a place among the four features.
  EXPECT_EQ(messages(read), (std::vector<std::string>{
                                "skipped unsupported GeoJSON geometry `Polygon`",
                                "skipped 1 GeoJSON feature(s) without a geometry object or geometry type"}));
}

TEST(GeoSidecarReader, GeoJsonSpaces) {
  struct Case {
    std::string root;  // members before "features"
    std::string coordinates;
    CoordinateSpace space;
    std::optional<CoordinateSource> kind;
  };
  // A space named in kelvane_geo wins over crs, which is then not even recorded; without one, as
  // in the last case, crs still decides. A crs that names longitude and latitude holds even for a
  // longitude of 500. A crs of an unusable type is ignored and the coordinates decide: [1, 2] is
  // geographic, [1, 91] unknown. A canvas may be an object or an array, where null leaves that
  // size unset, but an array of four entries gives no canvas at all.
  const Case cases[] = {
      {R"("crs": "epsg:4326")", "[500, 2]", {CoordinateSpaceKind::geographic, "epsg:4326", {}}, {}},
      {R"("crs": {"properties": {"name": "urn:ogc:def:crs:OGC:1.3:CRS84"}})", "[1, 2]",
       {CoordinateSpaceKind::geographic, "urn:ogc:def:crs:OGC:1.3:CRS84", {}}, {}},
      {R"("crs": "urn:ogc:def:crs:EPSG::4326")", "[1, 2]",
       {CoordinateSpaceKind::projected, "urn:ogc:def:crs:EPSG::4326", {}}, {}},
      {R"("crs": "")", "[1, 2]", {CoordinateSpaceKind::projected, "", {}}, {}},
      {R"("crs": 5)", "[1, 2]", {CoordinateSpaceKind::geographic, {}, {}}, {}},
      {R"("crs": 5)", "[1, 91]", {CoordinateSpaceKind::unknown, {}, {}}, {}},
      {R"("kelvane_geo": {"space": "unknown"}, "crs": "WGS84")", "[1, 2]", {CoordinateSpaceKind::unknown, {}, {}}, {}},
      {R"("kelvane_geo": {"space": "diagram", "canvas": {"width": 800, "height": 600, "units": "px"}})", "[1, 2]",
       {CoordinateSpaceKind::diagram, {}, Canvas{800, 600, "px"}}, {}},
      {R"("kelvane_geo": {"space": "diagram", "canvas": [800, null]})", "[1, 2]",
       {CoordinateSpaceKind::diagram, {}, Canvas{800, {}, {}}}, {}},
      {R"("kelvane_geo": {"space": "diagram", "canvas": [1, 2, "px", 4]})", "[1, 2]",
       {CoordinateSpaceKind::diagram, {}, {}}, {}},
      {R"("kelvane_geo": {"space": "projected", "crs": "EPSG:3857", "kind": "synthetic"})", "[1, 2]",
       {CoordinateSpaceKind::projected, "EPSG:3857", {}}, CoordinateSource::synthetic},
      {R"("kelvane_geo": {"kind": "manual"}, "crs": "EPSG:4326")", "[1, 2]",
       {CoordinateSpaceKind::geographic, "EPSG:4326", {}}, CoordinateSource::manual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    // The single point is needed because a document without any feature fails to read, whatever
    // its space.
    const GeoLayerRead read =
        read_ok("{" + c.root + R"(, "features": [{"geometry": {"type": "Point", "coordinates": )" + c.coordinates +
                "}}]}");
    EXPECT_EQ(read.layer.space, c.space);
    EXPECT_EQ(read.layer.kind, c.kind);
  }
}

TEST(GeoSidecarReader, GeoJsonFeatureEdgeCases) {
  // The second feature is a valid point, so the read succeeds and the notes about the first can be
  // checked. It has no properties, which also tests the empty key.
  const auto one = [](std::string geometry) {
    return read_geo_layer(R"({"features": [{"geometry": )" + geometry +
                              R"(}, {"geometry": {"type": "Point", "coordinates": [0, 0]}}]})",
                          std::nullopt);
  };
  struct Case {
    std::string geometry;
    std::vector<std::string> notes;
  };
  // Type names are case sensitive, so "point" is unsupported. A long name is cut to 32 characters
  // in the note: the 26 letters and 012345. A type that is not a string and a geometry that is not
  // an object share one counted note.
  const Case cases[] = {
      {R"({"type": "Point", "coordinates": [1]})", {"skipped a Point feature with unusable coordinates"}},
      {R"({"type": "LineString", "coordinates": [[1, 2]]})", {"skipped a LineString feature with fewer than 2 points"}},
      {R"({"type": "LineString"})", {"skipped a LineString feature with fewer than 2 points"}},
      {R"({"type": "point", "coordinates": [1, 2]})", {"skipped unsupported GeoJSON geometry `point`"}},
      {R"({"type": "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"})",
       {"skipped unsupported GeoJSON geometry `ABCDEFGHIJKLMNOPQRSTUVWXYZ012345`"}},
      {R"({"type": 3})", {"skipped 1 GeoJSON feature(s) without a geometry object or geometry type"}},
      {R"([1, 2])", {"skipped 1 GeoJSON feature(s) without a geometry object or geometry type"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geometry);
    auto read = one(c.geometry);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(messages(read.value()), c.notes);
    // The feature without properties is still a bus point with an empty key.
    ASSERT_EQ(read.value().layer.features.size(), 1u);
    EXPECT_EQ(read.value().layer.features[0].key, ElementKey{});
  }
  // Coordinates among the properties do not replace a geometry: once the text is read as GeoJSON,
  // this feature is skipped and nothing remains.
  EXPECT_EQ(read_error(R"({"features": [{"properties": {"bus": 1, "x": 1, "y": 2}}]})"),
            "geo layer read error: no bus coordinates or branch routes found");
  EXPECT_EQ(read_error(R"({"type": "FeatureCollection", "features": []})"),
            "geo layer read error: no bus coordinates or branch routes found");
  EXPECT_EQ(read_error(""), "geo layer read error: no bus coordinates or branch routes found");
  EXPECT_EQ(read_error("\n \n"), "geo layer read error: no bus coordinates or branch routes found");
  // The lone bracket is taken for JSON and breaks off at once. The error must carry the code for
  // malformed input, not merely some message.
  auto failed = read_geo_layer("[", std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(case_error_entry(failed.error().kind()).code, "PARSE.SOURCE.MALFORMED");
}

TEST(GeoSidecarReader, CanonicalDocumentReadsBack) {
  const GeoLayerRead read = read_ok(geo_fixture("canonical.geojson"));
  EXPECT_EQ(read.layer.space, (CoordinateSpace{CoordinateSpaceKind::diagram, {}, Canvas{800, 600, "px"}}));
  EXPECT_EQ(read.layer.kind, CoordinateSource::synthetic);
  ASSERT_EQ(read.layer.features.size(), 2u);
  EXPECT_EQ(read.layer.features[0].kind, CoordinateSource::synthetic);
  // Writing what was read must reproduce the fixture byte for byte; only the final newline is
  // added here, as the writer's text ends without one.
  EXPECT_EQ(write_geo_layer_json(read.layer) + "\n", geo_fixture("canonical.geojson"));
}

TEST(GeoSubstationLayer, DisplayPositions) {
  // Each entry gives a number, a name and a position; the last two arguments become the canvas
  // size, for which no units are set.
  const GeoLayer layer = build_substation_layer({{7, "North", 1.5, 2.5}, {12, "", 3, 4}}, 800, 600);
  EXPECT_EQ(layer.space, (CoordinateSpace{CoordinateSpaceKind::diagram, {}, Canvas{800, 600, {}}}));
  EXPECT_EQ(layer.kind, std::nullopt);
  ASSERT_EQ(layer.features.size(), 2u);
  // The number becomes the text id "7", and no kind is set on the feature, so nothing is claimed
  // about where the position came from.
  EXPECT_EQ(layer.features[0], (GeoFeature{GeoTarget::substation, ElementKey{{}, "7", "North", {}},
                                           GeoGeometry{GeoPoint{1.5, 2.5}}, {}, {}, {}}));
  EXPECT_EQ(layer.features[1].key, (ElementKey{{}, "12", {}, {}}));
}

}  // namespace
}  // namespace kelvane::tx
