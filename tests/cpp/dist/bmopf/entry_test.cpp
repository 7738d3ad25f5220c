// The BMOPF document entry: refusals, schema identification, role lists, bus checks and geometry.
#include "dist/bmopf/read/entry.h"

#include <gtest/gtest.h>

#include "dist/bmopf/schema.h"
#include "read_support.h"

namespace kelvane::dist::bmopf_entry_tests {
namespace {

using test::read_bmopf;
using test::refusal;

// Small JSON texts go through `read_bmopf`, and the tests compare the resulting network tables
// with the findings that came with them. Texts that cannot be read at all go through `refusal`,
// which gives the error text instead. The tests show that a readable document still yields a
// network when parts of it are wrong, with each problem reported as a finding. Expected messages
// are mostly compared as whole ordered lists, so an extra, missing or reordered finding under the
// same code fails a test.
TEST(BmopfEntry, RefusesOnlyTextThatIsNotAJsonObject) {
  EXPECT_EQ(refusal("[]"), "malformed BMOPF JSON: top level is not an object");
  EXPECT_EQ(refusal("42"), "malformed BMOPF JSON: top level is not an object");
  EXPECT_EQ(refusal(R"("bus")"), "malformed BMOPF JSON: top level is not an object");
  const std::string unterminated = refusal("{\n  \"bus\": {");
  EXPECT_TRUE(unterminated.starts_with("malformed BMOPF JSON: ")) << unterminated;
  EXPECT_NE(unterminated.find(" at line 2 column"), std::string::npos) << unterminated;
  // The brackets balance, so the text is well-formed JSON and its nesting, 128 arrays inside one
  // object, is the reason it must be refused.
  std::string deep(128, '[');
  EXPECT_NE(refusal("{\"a\":" + deep + std::string(128, ']') + "}"), "accepted");
}

// Every table is optional: `{}` reads without error, leaves name and geometry unset, and falls
// back to 60 Hz. The missing schema is the sole finding.
TEST(BmopfEntry, EmptyDocumentIsAnEmptyNetworkAtSixtyHertz) {
  const test::BmopfRead read = read_bmopf("{}");
  EXPECT_EQ(read.codes(), (std::vector<std::string>{"READ.BMOPF.SCHEMA_ABSENT"}));
  EXPECT_EQ(read.findings[0].message,
            "the document states no `meta.$schema`, so the BMOPF schema version it was written against is unknown; "
            "both 0.1.0 and 0.2.0 are accepted");
  EXPECT_EQ(read->base_frequency, 60.0);
  EXPECT_EQ(read->source_format, DistFormat::bmopf_json);
  EXPECT_TRUE(read->buses.empty() && read->lines.empty() && read->transformers.empty());
  EXPECT_FALSE(read->name.has_value());
  EXPECT_FALSE(read->geo.has_value());
}

TEST(BmopfSchema, EachIdentifierClassifiesAsItsOwnVersion) {
  for (const BmopfSchemaVersion& version : k_bmopf_schema_versions) {
    EXPECT_EQ(bmopf_schema_table(version.identifier), version.version);
    // A new identifier in the version table may have at most 143 characters.
    EXPECT_LE(version.identifier.size(), 143u);
  }
  // A version counts when it stands between two slashes, so `x/0.2.0` without the closing slash
  // names none. When both versions appear, 0.1.0 wins even if it comes second. The two bare file
  // names carry no version and still classify as 0.1.0.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"x/0.1.0/y", "0.1.0"},
      {"x/0.2.0/y", "0.2.0"},
      {"x/0.2.0/0.1.0/y", "0.1.0"},
      {"my-bmopf-report.json", "0.1.0"},
      {"a/draft_bmopf_schema.json", "0.1.0"},
      {"urn:example:none", std::nullopt},
      {"", std::nullopt},
      {"x/0.2.0", std::nullopt},
  };
  for (const auto& [identifier, version] : cases) EXPECT_EQ(bmopf_schema_table(identifier), version) << identifier;
}

TEST(BmopfSchema, FindingsOfTheStatedSchema) {
  // Index 1 must stay the 0.2.0 entry, because the expected messages below spell out that version.
  const std::string v2(k_bmopf_schema_versions[1].identifier);
  struct Case {
    std::string meta;
    std::vector<std::string> codes;
    std::string message;
  };
  // `schema_version` is checked against the version of `$schema` and is quoted in the message as
  // JSON, so the string keeps its quotes and the number 0.2 has none. It cannot replace `$schema`:
  // alone it still gives SCHEMA_ABSENT. A `$schema` that is not a string also counts as absent,
  // whereas an empty string counts as stated but unknown.
  const Case cases[] = {
      {R"({"$schema": ")" + v2 + R"(", "schema_version": "0.1.0"})", {"READ.BMOPF.SCHEMA_MISMATCH"},
       R"(meta.schema_version "0.1.0" disagrees with the 0.2.0 schema URI)"},
      {R"({"$schema": ")" + v2 + R"(", "schema_version": 0.2})", {"READ.BMOPF.SCHEMA_MISMATCH"},
       "meta.schema_version 0.2 disagrees with the 0.2.0 schema URI"},
      {R"({"$schema": ")" + v2 + R"(", "schema_version": "0.2.0"})", {}, ""},
      {R"({"$schema": "my-bmopf-report.json"})", {}, ""},
      {R"({"schema_version": "0.2.0"})", {"READ.BMOPF.SCHEMA_ABSENT"}, ""},
      {R"({"$schema": 42})", {"READ.BMOPF.SCHEMA_ABSENT"}, ""},
      {R"({"$schema": "", "schema_version": "0.1.0"})", {"READ.BMOPF.SCHEMA_UNKNOWN"},
       "`meta.$schema` is ``, which names no known BMOPF schema version; both 0.1.0 and 0.2.0 are accepted"},
      {R"({"$schema": "urn:example:none"})", {"READ.BMOPF.SCHEMA_UNKNOWN"},
       "`meta.$schema` is `urn:example:none`, which names no known BMOPF schema version; both 0.1.0 and 0.2.0 are "
       "accepted"},
  };
  for (const Case& c : cases) {
    const test::BmopfRead read = read_bmopf(R"({"meta": )" + c.meta + "}");
    EXPECT_EQ(read.codes(), c.codes) << c.meta;
    // An empty message means the text is not compared, which also keeps `findings[0]` from being
    // read in cases that expect no findings.
    if (!c.message.empty()) {
      EXPECT_EQ(read.findings[0].message, c.message);
    }
  }
  // A mismatch has severity Error yet does not stop the read: the bus is still loaded.
  const test::BmopfRead mismatch = read_bmopf(R"({"meta": {"$schema": ")" + v2 +
                                              R"(", "schema_version": "0.1.0"}, "bus": {"b": {"terminal_names": ["1"]}}})");
  EXPECT_EQ(mismatch.findings[0].severity, core::Severity::Error);
  EXPECT_EQ(mismatch->buses.size(), 1u);
}

// One finding is made per repeated entry, under the list where the repeat occurs. `n` is already
// taken by phase, so neutral gets one; the first `g` is new and the other two repeat it, so earth
// gets two.
TEST(BmopfEntry, RoleListsMustBeDisjoint) {
  const test::BmopfRead read = read_bmopf(
      R"({"meta": {"$schema": "x/0.1.0/"}, "terminal_conventions": {"phase": ["1", "n"], "neutral": ["n"],
          "earth": ["g", "g", "g"]}})");
  EXPECT_EQ(read.messages("READ.BMOPF.SEMANTIC_INVALID"),
            (std::vector<std::string>{"terminal_conventions.neutral: role lists must be unique and disjoint",
                                      "terminal_conventions.earth: role lists must be unique and disjoint",
                                      "terminal_conventions.earth: role lists must be unique and disjoint"}));
  // The conflicting lists are kept in the extras with their duplicates, so reporting them loses
  // nothing.
  EXPECT_EQ(test::extra_text(read->extras, "bmopf_terminal_conventions"),
            R"({"earth":["g","g","g"],"neutral":["n"],"phase":["1","n"]})");
}

// The expected voltage lengths leave out the neutral: bus d has four terminals including `n`, so
// three `v_min` values pass, and the four of bus e fail. Bus f has no terminals and expects length
// 0. Bus g lists the absent terminal 3 twice and gets two findings, but its two crossed voltage
// pairs share one. Bus h has no second minimum to compare with 0.5, so just the short `v_min` is
// reported.
TEST(BmopfEntry, BusTerminalsAndBounds) {
  const test::BmopfRead read = read_bmopf(R"({"meta": {"$schema": "x/0.1.0/"}, "bus": {
      "a": {},
      "b": {"terminal_names": [1, 2]},
      "c": {"terminal_names": ["a", "g"]},
      "d": {"terminal_names": ["1", "2", "3", "n"], "v_min": [1, 1, 1], "vpp_min": [1, 1, 1], "vpp_max": [2, 2]},
      "e": {"terminal_names": ["1", "2", "3", "n"], "v_min": [1, 1, 1, 1]},
      "f": {"v_min": [1.0]},
      "g": {"terminal_names": ["1", "2"], "v_min": [1.2, 1.3], "v_max": [1.1, 1.1],
            "perfectly_grounded_terminals": ["3", "3"]},
      "h": {"terminal_names": ["1", "2"], "v_min": [0.9], "v_max": [1.1, 0.5]}
  }})");
  const std::string names = "terminal_names must be nonempty, unique and exclude implicit ground g";
  EXPECT_EQ(read.messages("READ.BMOPF.SEMANTIC_INVALID"),
            (std::vector<std::string>{
                "bus.a: " + names,
                "bus.b: " + names,
                "bus.c: " + names,
                "bus.d.vpp_max: expected array length [3], found 2",
                "bus.e.v_min: expected array length [3], found 4",
                "bus.f: " + names,
                "bus.f.v_min: expected array length [0], found 1",
                "bus.g: a perfectly grounded terminal is absent from terminal_names",
                "bus.g: a perfectly grounded terminal is absent from terminal_names",
                "bus.g: a minimum voltage exceeds its maximum",
                "bus.h.v_min: expected array length [2], found 1",
            }));
}

// Positions come from the GeoJSON features and from the `geo` member of an element. A geometry
// that cannot be used leaves its element without coordinates and is reported, while the others are
// still placed.
TEST(BmopfGeometry, FeaturesAndGeoMembersPlaceBusesAndLines) {
  const test::BmopfRead read = read_bmopf(R"({"meta": {"$schema": "x/0.1.0/"},
    "bus": {"b1": {"terminal_names": ["1"]}, "b2": {"terminal_names": ["1"], "geo": {"type": "Point", "coordinates": [200, 10]}},
            "b3": {"terminal_names": ["1"], "geo": {"type": "Point", "coordinates": [3, 4]}}},
    "line": {"L1": {"linecode": "x", "length": 1, "geo": {"type": "LineString", "coordinates": [[1, 2]]}}},
    "extras": {"geojson": {"type": "FeatureCollection", "features": [
      {"type": "Feature", "properties": {"kind": "bus", "id": "b1"}, "geometry": {"type": "Point", "coordinates": [1, 2]}},
      {"type": "Feature", "properties": {"kind": "bus", "id": "b3"}, "geometry": {"type": "Point", "coordinates": [5, 6]}},
      {"type": "Feature", "properties": {"kind": "bus", "id": "nope"}, "geometry": {"type": "Point", "coordinates": [1, 2]}},
      {"type": "Feature", "properties": {"kind": "load", "id": "b1"}, "geometry": {"type": "Point", "coordinates": [1, 2]}},
      {"type": "Feature", "properties": {"kind": "bus"}, "geometry": {"type": "Point", "coordinates": [1, 2]}}
    ]}}})");
  ASSERT_EQ(read->buses.size(), 3u);
  EXPECT_EQ(read->buses[0].location, (DistLocation{1, 2, CoordinateSource::source}));
  // The point of b2 has longitude 200, outside the range of -180 to 180, so it is not assigned.
  EXPECT_FALSE(read->buses[1].location.has_value());
  EXPECT_EQ(read->buses[2].location, (DistLocation{3, 4, CoordinateSource::source}));  // its own geo wins
  EXPECT_FALSE(read->lines[0].route.has_value());
  ASSERT_TRUE(read->geo.has_value());
  // No reference system is stated here, so coordinates are taken as geographic in EPSG:4326.
  EXPECT_EQ(read->geo->space.kind, core::CoordinateSpaceKind::geographic);
  EXPECT_EQ(read->geo->space.crs, "EPSG:4326");
  const std::string tail = ": geometry is invalid or names no matching element; retained without assigning coordinates";
  std::vector<std::string> geometry;
  // Filtering on the common ending keeps other findings under the same code out of the comparison.
  for (const std::string& message : read.messages("READ.BMOPF.RETAINED_SOURCE_ONLY")) {
    if (message.ends_with(tail)) geometry.push_back(message);
  }
  // Feature problems come first in feature order, then those of the elements' own `geo`, buses
  // before lines. L1 is refused because a line needs more than its one point.
  EXPECT_EQ(geometry, (std::vector<std::string>{"bus nope" + tail, "load b1" + tail, "feature (missing kind or id)" + tail,
                                                "bus b2" + tail, "line L1" + tail}));
}

// The number 4326 is not accepted as a reference system. The point itself is fine, but without a
// known system it gets no location, and the network gets no geometry metadata.
TEST(BmopfGeometry, UnusableReferenceSystemAssignsNothing) {
  const test::BmopfRead read = read_bmopf(R"({"meta": {"$schema": "x/0.1.0/", "crs": 4326},
    "bus": {"b1": {"terminal_names": ["1"], "geo": {"type": "Point", "coordinates": [1, 2]}}}})");
  EXPECT_FALSE(read->buses[0].location.has_value());
  EXPECT_FALSE(read->geo.has_value());
  const std::vector<std::string> messages = read.messages("READ.BMOPF.RETAINED_SOURCE_ONLY");
  EXPECT_EQ(messages.back(),
            "invalid geometry coordinate reference system; geometry retained without assigning coordinates");
  // A lone Feature is not a FeatureCollection, so the member as a whole is reported once.
  const test::BmopfRead invalid = read_bmopf(R"({"extras": {"geojson": {"type": "Feature"}}})");
  EXPECT_EQ(invalid.messages("READ.BMOPF.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{"invalid GeoJSON feature collection; retained without assigning its coordinates"}));
}

}  // namespace
}  // namespace kelvane::dist::bmopf_entry_tests
