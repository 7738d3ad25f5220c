/*
 * Pins down how one JSON record with loosely spelled field names becomes geo features. A test
 * writes the record as text, json parses it and keeps its tree alive, and geo_record files the
 * members under normalised names for extract_record_features to read. Features and notes gather
 * side by side in a GeoReadState, so a state passed to two calls holds the results of both. The
 * first tests take the small parsers for names, numbers, routes and sources one at a time; the
 * later ones take whole records and the limit on notes.
 */
#include "tx/geo/record_features.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "core/json/reader.h"

namespace kelvane::tx {
namespace {

using core::json::Value;

// A JSON value that lives as long as the test binary.
Value json(std::string_view text) {
  // A deque leaves its elements in place when it grows at the end, so trees parsed for earlier
  // calls stay where they are; a vector would move them on reallocation.
  static std::deque<core::json::ValueTree> trees;
  // The parse result is unwrapped without a check, so the text of a test must be valid JSON.
  return trees.emplace_back(std::move(core::json::parse_value_tree(text, core::json::ObjectOrder::sorted)).value())
      .root();
}

// A record map of a JSON object, its names normalised (a later name replacing an earlier one).
FieldRecord geo_record(std::string_view object) {
  const Value root = json(object);
  FieldRecord out;
  for (std::size_t i = 0; i < root.size(); ++i) out.insert_or_assign(normalize_geo_key(root.member_name(i)), root.member_value(i));
  return out;
}

// Keeps the order of the notes and drops their codes, so one comparison checks count, order and
// wording together.
std::vector<std::string> geo_messages(const GeoReadState& state) {
  std::vector<std::string> out;
  for (const core::Diagnostic& note : state.notes) out.push_back(note.message);
  return out;
}

TEST(GeoRecordKeys, NamesNormaliseToLettersAndDigits) {
  EXPECT_EQ(normalize_geo_key("Bus Number"), "busnumber");
  EXPECT_EQ(normalize_geo_key("bus_number"), "busnumber");
  EXPECT_EQ(normalize_geo_key("BUSNUMBER"), "busnumber");
  EXPECT_EQ(normalize_geo_key("Lat (deg)"), "latdeg");
  // The last two bytes are one accented letter in UTF-8; both go, as do the hyphen and the dot,
  // since only ASCII letters and digits are kept here.
  EXPECT_EQ(normalize_geo_key("Lon-1.\xC3\xA9"), "lon1");
  EXPECT_TRUE(is_geo_header_name("busnumber"));
  EXPECT_TRUE(is_geo_header_name("catsid"));
  // Normalising does not make a name a header: "Lat (deg)" becomes "latdeg", which is not on the
  // list.
  EXPECT_FALSE(is_geo_header_name("latdeg"));
  EXPECT_FALSE(is_geo_header_name("1"));
}

TEST(GeoRecordKeys, CoordinateValues) {
  struct Case {
    std::string json;
    std::optional<double> value;
  };
  // A number may come as text, with blanks and one pair of quotes around it: " '2.5' " gives 2.5.
  // Text that overflows a double, such as "1e999", gives no value rather than infinity, and a
  // comma or an inner blank is refused, not skipped. The largest unsigned 64-bit integer is
  // accepted and rounded to the nearest double.
  const Case cases[] = {
      {"1.5", 1.5},          {"-7", -7.0},          {"18446744073709551615", 18446744073709551615.0},
      {R"(" '2.5' ")", 2.5}, {R"("\"'3'\"")", 3.0}, {R"("1e999")", std::nullopt},
      {R"("1,5")", std::nullopt}, {R"("abc")", std::nullopt}, {R"("")", std::nullopt},
      {"null", std::nullopt}, {"true", std::nullopt}, {"[1]", std::nullopt}, {R"("NaN")", std::nullopt},
      {R"("1 000")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse_coordinate_value(json(c.json)), c.value);
  }
}

// One bad pair empties the whole route, so no shortened line can pass for the real one. A third
// number in a pair is dropped: [1, 1, 9] gives {1, 1}. An empty result stands both for an empty
// list and for a refused one.
TEST(GeoRecordKeys, RoutePointsAreAllOrNothing) {
  EXPECT_EQ(parse_route_points(json("[[0, 0], [1, 1, 9]]")), (std::vector<GeoPoint>{{0, 0}, {1, 1}}));
  EXPECT_TRUE(parse_route_points(json(R"([[0, 0], ["x", 1]])")).empty());
  EXPECT_TRUE(parse_route_points(json("[[0, 0], [1]]")).empty());
  EXPECT_TRUE(parse_route_points(json("[[0, 0], 1]")).empty());
  EXPECT_TRUE(parse_route_points(json("[]")).empty());
}

TEST(GeoRecordKeys, CoordinateSourcesAreExactNames) {
  EXPECT_EQ(read_coordinate_source(json(R"("manual")")), CoordinateSource::manual);
  // A source may also be an object with the name as its sole member and null as the value; another
  // value or a second member makes it unreadable.
  EXPECT_EQ(read_coordinate_source(json(R"({"manual": null})")), CoordinateSource::manual);
  EXPECT_EQ(read_coordinate_source(json(R"("Manual")")), std::nullopt);
  EXPECT_EQ(read_coordinate_source(json(R"(" manual")")), std::nullopt);
  EXPECT_EQ(read_coordinate_source(json(R"({"manual": 1})")), std::nullopt);
  EXPECT_EQ(read_coordinate_source(json(R"({"manual": null, "source": null})")), std::nullopt);
  EXPECT_EQ(read_coordinate_source(json("3")), std::nullopt);
}

TEST(GeoRecordFeatures, PointsOfRecords) {
  struct Case {
    std::string record;
    std::optional<GeoFeature> point;
  };
  // ElementKey is filled in the order uid, id, name, number; a point has neither end names nor a
  // kind in these cases.
  const auto bus = [](std::optional<std::string> id, std::optional<std::string> name, double x, double y) {
    return GeoFeature{GeoTarget::bus, ElementKey{std::nullopt, std::move(id), std::move(name), std::nullopt},
                      GeoGeometry{GeoPoint{x, y}}, std::nullopt, std::nullopt, std::nullopt};
  };
  // An empty "bus" yields no point even with "busnumber" beside it, so the second name is no
  // fallback. A bus number keeps its spelling, 4.0 becoming "4.0", while a name loses its outer
  // blanks. The unreadable "longitude" does no harm where "lng" gives 1, and "kind": "manual" does
  // not reach the feature.
  const Case cases[] = {
      {R"({"Bus": 3, "X": 1.5, "Y": "'2.5'"})", bus("3", std::nullopt, 1.5, 2.5)},
      {R"({"bus": "", "busnumber": 7, "x": 1, "y": 2})", std::nullopt},
      {R"({"bus": 4, "x": 1})", std::nullopt},
      {R"({"bus": 4.0, "lng": 1, "longitude": "x", "latitude": 2, "kind": "manual"})", bus("4.0", std::nullopt, 1, 2)},
      {R"({"Bus_Name": " North ", "lon": 1, "lat": 2})", bus(std::nullopt, "North", 1, 2)},
      {R"({"id": 5, "lon": "1e999", "lat": 2})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    GeoReadState state;
    EXPECT_EQ(extract_record_features(geo_record(c.record), state), c.point.has_value());
    // Has to stop the test on a mismatch, because front() on an empty list is undefined.
    ASSERT_EQ(state.features.size(), c.point ? 1u : 0u);
    if (c.point) {
      EXPECT_EQ(state.features.front(), *c.point);
    }
    // A record that yields no point is passed over silently; contrast the skipped routes below,
    // which leave a note.
    EXPECT_TRUE(state.notes.empty());
  }
}

TEST(GeoRecordFeatures, RoutesOfRecords) {
  struct Case {
    std::string record;
    // No value means that the route is skipped with a note; an empty ElementKey means that it is
    // kept and known by its two ends alone.
    std::optional<ElementKey> key;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<CoordinateSource> kind;
    std::string note;
  };
  const std::string ends = R"("lon1": 0, "lat1": 0, "lon2": 1, "lat2": 1)";
  // A lone "from" names nothing, but "from" with "to" does, and that pair displaces a plain "id"
  // of 5. An "id" under "kind": "Line" or "target": "branch" also gives a number when its text is
  // one: "+0012" stays the id and yields 12. "T-5" yields none, and neither does 5 under "branch".
  // With "kind": "manual" the id is not used, whatever "target" says.
  const Case cases[] = {
      {R"({"path": [[0, 0], [1, 1]], "branch": "L1"})", ElementKey{std::nullopt, "L1", std::nullopt, std::nullopt}, {}, {}, {}, ""},
      {"{" + ends + R"(, "from": 1})", std::nullopt, {}, {}, {},
       "skipped a branch route with no id, uid, name, or endpoint pair"},
      {"{" + ends + R"(, "from": 1, "to": "2"})", ElementKey{}, "1", "2", {}, ""},
      {"{" + ends + R"(, "id": 5, "kind": "Line"})", ElementKey{std::nullopt, "5", std::nullopt, 5}, {}, {}, {}, ""},
      {"{" + ends + R"(, "id": 5, "to": 2, "from": 1})", ElementKey{}, "1", "2", {}, ""},
      {"{" + ends + R"(, "id": "T-5"})", ElementKey{std::nullopt, "T-5", std::nullopt, std::nullopt}, {}, {}, {}, ""},
      {"{" + ends + R"(, "branch": 5, "uid": "u5"})", ElementKey{"u5", "5", std::nullopt, std::nullopt}, {}, {}, {}, ""},
      {"{" + ends + R"(, "id": "+0012", "target": "branch"})", ElementKey{std::nullopt, "+0012", std::nullopt, 12}, {}, {}, {}, ""},
      {"{" + ends + R"(, "id": 5, "kind": "manual", "target": "branch"})", std::nullopt, {}, {}, {},
       "skipped a branch route with no id, uid, name, or endpoint pair"},
      {"{" + ends + R"(, "name": "N", "kind": {"derived": null}})",
       ElementKey{std::nullopt, std::nullopt, "N", std::nullopt}, {}, {}, CoordinateSource::derived, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    GeoReadState state;
    // True even for a skipped route: the result tells that route coordinates were found, not that
    // a feature was added.
    EXPECT_TRUE(extract_record_features(geo_record(c.record), state));
    ASSERT_EQ(state.features.size(), c.key ? 1u : 0u);
    if (c.key) {
      const GeoFeature& route = state.features.front();
      EXPECT_EQ(route.target, GeoTarget::branch);
      EXPECT_EQ(route.key, *c.key);
      EXPECT_EQ(route.from, c.from);
      EXPECT_EQ(route.to, c.to);
      EXPECT_EQ(route.kind, c.kind);
      EXPECT_EQ(route.geometry, (GeoGeometry{std::vector<GeoPoint>{{0, 0}, {1, 1}}}));
      EXPECT_TRUE(state.notes.empty());
    } else {
      EXPECT_EQ(geo_messages(state), std::vector<std::string>{c.note});
    }
  }
}

// A "path" that cannot be read blocks the fallback to lon1, lat1, lon2 and lat2, although those
// four would give a line.
TEST(GeoRecordFeatures, UnusableRouteCoordinatesStopTheEndPoints) {
  GeoReadState state;
  EXPECT_FALSE(extract_record_features(
      geo_record(R"({"path": [[0, 0], ["x", 1]], "branch": "L1", "lon1": 0, "lat1": 0, "lon2": 1, "lat2": 1})"), state));
  EXPECT_TRUE(state.features.empty());
  // A point and a route of one record: the point first.
  EXPECT_TRUE(extract_record_features(
      geo_record(R"({"bus": 1, "x": 5, "y": 6, "branch": "L1", "coordinates": [[0, 0], [1, 1]]})"), state));
  // The first record left nothing in the shared state, so both features come from the second.
  ASSERT_EQ(state.features.size(), 2u);
  EXPECT_EQ(state.features[0].target, GeoTarget::bus);
  EXPECT_EQ(state.features[1].target, GeoTarget::branch);
}

TEST(GeoReaderNotes, BudgetAndRepeats) {
  GeoReadState state;
  for (int i = 0; i < 20; ++i) record_reader_note(state, "same");
  EXPECT_EQ(geo_messages(state), std::vector<std::string>{"same"});
  // "same" already holds one of 16 places, so "note 0" to "note 14" fill the other 15. "note 15"
  // brings the closing note at index 16, and the four after it add nothing.
  for (int i = 0; i < 20; ++i) record_reader_note(state, "note " + std::to_string(i));
  ASSERT_EQ(state.notes.size(), 17u);
  EXPECT_EQ(state.notes[15].message, "note 14");
  EXPECT_EQ(state.notes[15].code(), "READ.GEO.SOURCE_MALFORMED");
  EXPECT_EQ(state.notes[16].message, "further reader notes suppressed");
  EXPECT_EQ(state.notes[16].code(), "READ.GEO.NOTES_TRUNCATED");
}

}  // namespace
}  // namespace kelvane::tx
