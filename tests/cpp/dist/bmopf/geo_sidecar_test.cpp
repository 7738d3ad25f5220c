// The GeoJSON member of BMOPF documents, both ways, and the enumeration readers beside it.
#include "dist/bmopf/geo_sidecar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/writer.h"
#include "dist/bmopf/variants.h"
#include "read_support.h"

namespace kelvane::dist::bmopf_geo_sidecar_tests {
namespace {

using test::tree;

std::string written(const MulticonductorNetworkTables& network) {
  const std::optional<core::json::ValueTree> member = write_bmopf_geo_sidecar(network);
  return member ? core::json::to_json_text(member->root(), core::json::Layout::compact) : "<none>";
}

DistBus located(std::string id, double x, double y) {
  DistBus bus;
  bus.id = std::move(id);
  bus.location = DistLocation{x, y, CoordinateSource::manual};
  return bus;
}

// Buses come before lines, and each kind is sorted by id as text, so `b10` precedes `b2`. Note
// that `a b` precedes `a`, which a plain string comparison would reverse. The bus with a NaN
// coordinate and the line L0 with a single point are left out, as neither gives a usable geometry.
// With no geometry metadata on the network, the space is written as unknown.
TEST(BmopfGeoSidecarWrite, FeaturesInKindAndIdOrder) {
  MulticonductorNetworkTables network;
  network.buses = {located("b2", 1, 2), located("b10", 3, 4), located("a", 0, 0), located("a b", 5, 6),
                   located("nan", std::nan(""), 0)};
  DistLine line;
  line.name = "L1";
  line.bus_from = "a";
  line.bus_to = "b2";
  line.route = std::vector<DistLocation>{{0, 0, std::nullopt}, {1, 2, std::nullopt}};
  DistLine short_line = line;
  short_line.name = "L0";
  short_line.route = std::vector<DistLocation>{{0, 0, std::nullopt}};
  network.lines = {line, short_line};
  EXPECT_EQ(written(network),
            R"({"features":[)"
            R"({"geometry":{"coordinates":[5.0,6.0],"type":"Point"},"properties":{"id":"a b","kind":"bus"},"type":"Feature"},)"
            R"({"geometry":{"coordinates":[0.0,0.0],"type":"Point"},"properties":{"id":"a","kind":"bus"},"type":"Feature"},)"
            R"({"geometry":{"coordinates":[3.0,4.0],"type":"Point"},"properties":{"id":"b10","kind":"bus"},"type":"Feature"},)"
            R"({"geometry":{"coordinates":[1.0,2.0],"type":"Point"},"properties":{"id":"b2","kind":"bus"},"type":"Feature"},)"
            R"({"geometry":{"coordinates":[[0.0,0.0],[1.0,2.0]],"type":"LineString"},)"
            R"("properties":{"bus_from":"a","bus_to":"b2","id":"L1","kind":"line"},"type":"Feature"}],)"
            R"("kelvane_geo":{"space":"unknown"},"type":"FeatureCollection"})");
}

TEST(BmopfGeoSidecarWrite, MetadataAndStatedReferenceSystem) {
  MulticonductorNetworkTables network;
  // One located bus is needed for the writer to produce a member at all, and `meta_of`
  // dereferences the result without checking it.
  network.buses = {located("b", 1, 2)};
  const auto meta_of = [&](DistGeoMeta geo) {
    network.geo = std::move(geo);
    const std::optional<core::json::ValueTree> member = write_bmopf_geo_sidecar(network);
    const core::json::Value root = member->root();
    std::string out = core::json::to_json_text(*root.find("kelvane_geo"), core::json::Layout::compact);
    if (const auto crs = root.find("crs")) out += " crs=" + std::string(crs->as_string());
    return out;
  };
  DistGeoMeta geographic;
  geographic.space.kind = core::CoordinateSpaceKind::geographic;
  EXPECT_EQ(meta_of(geographic), R"({"space":"geographic"})");
  // The reference system keeps its lower-case spelling and is written twice, inside `kelvane_geo`
  // and as the top-level `crs`. Without one, both are omitted.
  geographic.space.crs = "epsg:4326";
  geographic.kind = CoordinateSource::source;
  EXPECT_EQ(meta_of(geographic), R"({"crs":"epsg:4326","kind":"source","space":"geographic"} crs=epsg:4326)");
  DistGeoMeta projected;
  projected.space.kind = core::CoordinateSpaceKind::projected;
  EXPECT_EQ(meta_of(projected), R"({"space":"projected"})");
  DistGeoMeta diagram;
  diagram.space.kind = core::CoordinateSpaceKind::diagram;
  // The canvas height is unset and must be left out of the output, not written as null.
  diagram.space.canvas = core::Canvas{800.0, std::nullopt, "px"};
  EXPECT_EQ(meta_of(diagram), R"({"canvas":{"units":"px","width":800.0},"space":"diagram"})");
  // Metadata alone does not justify a member: `network.geo` is still set here, but nothing is left
  // to place.
  network.buses.clear();
  EXPECT_EQ(written(network), "<none>");
}

std::string read_text(std::string_view meta, std::string_view geojson) {
  const core::json::ValueTree m = tree(meta);
  const core::json::ValueTree g = tree(geojson);
  std::variant<DistGeoMeta, std::string> read = read_bmopf_geo_sidecar(m.root(), g.root());
  if (const std::string* error = std::get_if<std::string>(&read)) return "error: " + *error;
  const DistGeoMeta& geo = std::get<DistGeoMeta>(read);
  // The enumerator's number indexes the token table, so the order of the enumeration and of its
  // tokens must agree.
  std::string out(core::k_coordinate_space_tokens[static_cast<std::size_t>(geo.space.kind)]);
  if (geo.space.crs) out += " " + *geo.space.crs;
  // The width is cut to a whole number and the height is not shown, so these cases do not check
  // the height.
  if (geo.space.canvas && geo.space.canvas->width) out += " w" + std::to_string(static_cast<int>(*geo.space.canvas->width));
  if (geo.kind) out += " " + std::string(core::k_coordinate_source_tokens[static_cast<std::size_t>(*geo.kind)]);
  return out;
}

// A `kelvane_geo` object takes precedence over any `crs`; next comes `meta.crs`, then the `crs` of
// the GeoJSON, and last the default of geographic EPSG:4326. The kind `source` is added when
// `kelvane_geo` is absent; with that object, the kind is the stated one or none.
TEST(BmopfGeoSidecarRead, MetadataObjectThenReferenceSystem) {
  // Known names give a geographic space and other text a projected one, so the leading space in `
  // EPSG:4326` is enough to make it projected. Inside `kelvane_geo`, a space may be a name or an
  // index from 0 to 3, where 2 is diagram, and a canvas may be an object or a list, where `[640,
  // 480]` gives width 640. A bad kind is reported ahead of a bad space, and a second `width` is an
  // error even when null.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"null", "null"}, "geographic EPSG:4326 source"},
      {{R"({"crs": "urn:ogc:def:crs:OGC:1.3:CRS84"})", "null"}, "geographic urn:ogc:def:crs:OGC:1.3:CRS84 source"},
      {{R"({"crs": "urn:ogc:def:crs:EPSG::4326"})", "null"}, "projected urn:ogc:def:crs:EPSG::4326 source"},
      {{R"({"crs": " EPSG:4326"})", "null"}, "projected  EPSG:4326 source"},
      {{R"({"crs": {"type": "name", "properties": {"name": "EPSG:3857"}}})", "null"}, "projected EPSG:3857 source"},
      {{R"({"crs": "EPSG:3857"})", R"({"crs": "WGS84"})"}, "projected EPSG:3857 source"},
      {{"null", R"({"crs": "wgs84"})"}, "geographic wgs84 source"},
      {{R"({"crs": 4326})", "null"}, "error: invalid geometry coordinate reference system"},
      {{R"({"crs": "  "})", "null"}, "error: invalid geometry coordinate reference system"},
      {{R"({"crs": "EPSG:4326"})", R"({"kelvane_geo": {"space": "projected", "crs": "EPSG:3857"}})"},
       "projected EPSG:3857"},
      {{"null", R"({"kelvane_geo": {"space": 2, "canvas": [640, 480]}})"}, "diagram w640"},
      {{"null", R"({"kelvane_geo": {"space": "unknown", "kind": {"derived": null}}})"}, "unknown derived"},
      {{"null", R"({"kelvane_geo": {}})"}, "error: invalid kelvane_geo metadata: missing field `space`"},
      {{"null", R"({"kelvane_geo": null})"},
       "error: invalid kelvane_geo metadata: invalid type: null, expected struct DistGeoMeta"},
      {{"null", R"({"kelvane_geo": {"space": "Geographic"}})"},
       "error: invalid kelvane_geo metadata: unknown variant `Geographic`, expected one of `geographic`, "
       "`projected`, `diagram`, `unknown`"},
      {{"null", R"({"kelvane_geo": {"space": 4}})"},
       "error: invalid kelvane_geo metadata: invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {{"null", R"({"kelvane_geo": {"space": "nope", "kind": "guess"}})"},
       "error: invalid kelvane_geo metadata: unknown variant `guess`, expected one of `source`, `synthetic`, "
       "`manual`, `derived`"},
      {{"null", R"({"kelvane_geo": {"space": "diagram", "canvas": {"width": 1, "width": null}}})"},
       "error: invalid kelvane_geo metadata: duplicate field `width`"},
      {{"null", R"({"kelvane_geo": {"space": "diagram", "canvas": [1, 2, "px", 4]}})"},
       "error: invalid kelvane_geo metadata: invalid length 4, expected 3 elements in sequence"},
      {{"null", R"({"kelvane_geo": {"space": "diagram", "canvas": "big"}})"},
       "error: invalid kelvane_geo metadata: invalid type: string \"big\", expected struct DistCanvas"},
  };
  for (const auto& [inputs, expected] : cases) EXPECT_EQ(read_text(inputs.first, inputs.second), expected) << inputs.second;
}

TEST(BmopfGeoSidecar, WrittenMemberReadsBackItsSpace) {
  MulticonductorNetworkTables network;
  network.buses = {located("b", 1, 2)};
  network.geo = DistGeoMeta{core::CoordinateSpace{core::CoordinateSpaceKind::projected, "EPSG:3857", std::nullopt},
                            CoordinateSource::manual};
  const core::json::ValueTree member = *write_bmopf_geo_sidecar(network);
  // The first argument is a null value in place of `meta`, so the space can come from the written
  // member alone.
  std::variant<DistGeoMeta, std::string> read = read_bmopf_geo_sidecar(core::json::Value{}, member.root());
  ASSERT_TRUE(std::holds_alternative<DistGeoMeta>(read));
  EXPECT_EQ(std::get<DistGeoMeta>(read), *network.geo);
}

// A reader gives the index of a name within its enumeration, so reordering the names changes these
// numbers.
TEST(BmopfVariants, NamesAndPayloads) {
  EXPECT_EQ(*read_prime_mover_value("PV", std::nullopt), 0u);
  EXPECT_EQ(*read_prime_mover_value("DSTATCOM", std::nullopt), 4u);
  EXPECT_EQ(*read_voltage_reference_value("PP_AVERAGED", std::nullopt), 2u);
  EXPECT_EQ(*read_q_unit_value("VAR", std::nullopt), 1u);
  EXPECT_EQ(*read_p_ref_value("S_MAX", std::nullopt), 2u);
  EXPECT_EQ(*read_q_ref_value("VAR_AVAILABLE", std::nullopt), 1u);
  // A name may carry a payload, as in `{"THREE_LEG": null}`. Null counts as no payload, while 1 is
  // refused.
  const core::json::ValueTree null_value = tree("null");
  const core::json::ValueTree one = tree("1");
  EXPECT_EQ(*read_ibr_topology_value("THREE_LEG", null_value.root()), 1u);
  EXPECT_EQ(read_ibr_topology_value("THREE_LEG", one.root()).error().message(), "invalid type: integer `1`, expected unit");
  // The name is checked before the payload, so the unknown `TWO_LEG` is reported and the equally
  // unusable 1 is not.
  EXPECT_EQ(read_ibr_topology_value("TWO_LEG", one.root()).error().message(),
            "unknown variant `TWO_LEG`, expected one of `SINGLE_PHASE`, `THREE_LEG`, `FOUR_LEG`");
  // Two choices are worded as `A` or `B`; longer lists use `expected one of`.
  EXPECT_EQ(read_p_unit_value("VAR", std::nullopt).error().message(),
            "unknown variant `VAR`, expected `VA_FRACTION` or `W`");
  // Names are case sensitive, and an empty name matches nothing.
  EXPECT_FALSE(read_prime_mover_value("dstatcom", std::nullopt).ok());
  EXPECT_FALSE(read_voltage_aggregation_value("", std::nullopt).ok());
  EXPECT_FALSE(read_dist_coordinate_source_value("Source", std::nullopt).ok());
}

}  // namespace
}  // namespace kelvane::dist::bmopf_geo_sidecar_tests
