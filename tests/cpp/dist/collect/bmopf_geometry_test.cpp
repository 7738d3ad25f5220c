// BMOPF GeoJSON features and tolerant optional enumerations.
#include "dist/collect/bmopf_geometry.h"

#include <gtest/gtest.h>

#include "core/json/reader.h"

namespace kelvane::dist {
namespace {

// Feeds small JSON literals to apply_bmopf_geometry and read_optional_bmopf_enum and checks what
// they store, return and report. The geometry tests build a Fixture, pass its context to the call,
// then read back the network, the applied flag and the findings. The enum test needs no network:
// it gathers findings from several calls in one vector and checks them by position, so the order
// of those calls matters. Literals are parsed through tree, which takes value() unchecked and so
// needs valid JSON.
core::json::ValueTree tree(std::string_view text) { return core::json::parse_value_tree(text).value(); }

// The context holds pointers to this object's own network and findings. A copied or moved Fixture
// would still point at the old object, so build one in place for each use.
struct Fixture {
  MulticonductorNetwork network;
  std::vector<core::Diagnostic> findings;
  GeometryContext context;

  Fixture() {
    MulticonductorNetworkTables tables;
    tables.lines.resize(1);
    tables.buses.resize(1);
    network = MulticonductorNetwork(std::move(tables));
    // Both names map to row 0, the single row that resize(1) creates, so an index entry added here
    // needs a matching row.
    context.line_index = {{"l1", 0}};
    context.bus_index = {{"b1", 0}};
    context.network = &network;
    context.findings = &findings;
  }
};

TEST(BmopfGeometry, LinesAndPoints) {
  Fixture f;
  // This second handle shares the tables during the call; without it the check on before would
  // show nothing.
  MulticonductorNetwork before = f.network;
  EXPECT_TRUE(apply_bmopf_geometry(f.context, "line", "l1",
                                   tree(R"({"type":"LineString","coordinates":[[1,2],[3.5,-4]]})").root()));
  ASSERT_TRUE(f.network->lines[0].route.has_value());
  EXPECT_EQ(f.network->lines[0].route->at(1), (DistLocation{3.5, -4.0, CoordinateSource::source}));
  EXPECT_FALSE(before->lines[0].route.has_value());  // a shared network is copied first
  // An x of 181 is accepted while geographic_bounds keeps its default; the next test sets the flag
  // and the same point is rejected.
  EXPECT_TRUE(apply_bmopf_geometry(f.context, "bus", "b1", tree(R"({"type":"Point","coordinates":[181,0]})").root()));
  EXPECT_TRUE(f.context.applied);
  EXPECT_TRUE(f.findings.empty());
}

TEST(BmopfGeometry, RejectedFeaturesAreRetainedWithAFinding) {
  // Rows hold element kind, element name and geometry. They cover a line with one point, a
  // position with three numbers, an unknown name, a line shape on a bus, an x beyond 180 and a
  // value that is not an object.
  const char* rejected[][3] = {
      {"line", "l1", R"({"type":"LineString","coordinates":[[1,2]]})"},
      {"line", "l1", R"({"type":"LineString","coordinates":[[1,2,3],[4,5]]})"},
      {"line", "nope", R"({"type":"LineString","coordinates":[[1,2],[3,4]]})"},
      {"bus", "b1", R"({"type":"LineString","coordinates":[[1,2],[3,4]]})"},
      {"bus", "b1", R"({"type":"Point","coordinates":[181,0]})"},
      {"bus", "b1", R"([1,2])"},
  };
  for (const auto& c : rejected) {
    // A new fixture for each row keeps the count at exactly one finding and stops one row's state
    // reaching the next.
    Fixture f;
    f.context.geographic_bounds = true;
    EXPECT_FALSE(apply_bmopf_geometry(f.context, c[0], c[1], tree(c[2]).root())) << c[2];
    ASSERT_EQ(f.findings.size(), 1u);
    EXPECT_EQ(f.findings[0].message, std::string(c[0]) + " " + c[1] +
                                         ": geometry is invalid or names no matching element; retained without "
                                         "assigning coordinates");
    EXPECT_FALSE(f.context.applied);
  }
}

TEST(BmopfEnum, TolerantOptionalMember) {
  constexpr std::string_view names[] = {"PN_PER_PHASE", "PP_PER_PHASE"};
  std::vector<core::Diagnostic> findings;
  const SpanContext span;
  // An absent member gives nullopt silently, while an explicit null gives nullopt plus a finding,
  // so only the findings tell the two apart.
  EXPECT_EQ(read_optional_bmopf_enum("voltage_reference", std::nullopt, names, span, findings), std::nullopt);
  // The result is a position in names: PP_PER_PHASE is the second entry and gives 1.
  EXPECT_EQ(read_optional_bmopf_enum("voltage_reference", tree(R"("PP_PER_PHASE")").root(), names, span, findings), 1u);
  // A map with one key also names a variant, provided its value is null; the same key with the
  // value 1 is reported further down.
  EXPECT_EQ(read_optional_bmopf_enum("voltage_reference", tree(R"({"PN_PER_PHASE":null})").root(), names, span,
                                     findings),
            0u);
  EXPECT_TRUE(findings.empty());
  // Each input adds one finding, in this order, which is what ties findings[0] to null and
  // findings[4] to the map holding 1.
  for (const char* text : {"null", R"("pn")", R"({})", "[1]", R"({"PN_PER_PHASE":1})"}) {
    EXPECT_EQ(read_optional_bmopf_enum("voltage_reference", tree(text).root(), names, span, findings), std::nullopt);
  }
  ASSERT_EQ(findings.size(), 5u);
  EXPECT_EQ(findings[0].message, "voltage_reference: invalid type: null, expected string or map; field ignored");
  EXPECT_EQ(findings[1].message,
            "voltage_reference: unknown variant `pn`, expected `PN_PER_PHASE` or `PP_PER_PHASE`; field ignored");
  EXPECT_EQ(findings[2].message, "voltage_reference: invalid value: map, expected map with a single key; field ignored");
  EXPECT_EQ(findings[3].message, "voltage_reference: invalid type: sequence, expected string or map; field ignored");
  EXPECT_EQ(findings[4].message, "voltage_reference: invalid type: integer `1`, expected unit; field ignored");
}

}  // namespace
}  // namespace kelvane::dist
