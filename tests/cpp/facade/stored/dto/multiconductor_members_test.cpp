// The stored multiconductor network's members read from JSON text.
#include "facade/stored/dto/multiconductor_members.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelvane::facade {
namespace {

namespace json = core::json;

// Holds the fourteen members an object must carry, without the surrounding braces, so a test can
// put "{" in front and append more members that start with a comma. The six members that may be
// absent (name, geo, ibrs, control_profiles, capacitors, source_format) are not in it, so a case
// can add one without meeting the duplicate check. The bus has nothing but an id, which is enough
// here because the element lists are kept as value trees and not read into typed records.
#define REQUIRED_MEMBERS                                                                                  \
  R"("base_frequency":50,"buses":[{"id":"b1"}],"linecodes":[],"lines":[],"switches":[],"transformers":[],)" \
  R"("loads":[],"generators":[],"shunts":[],"sources":[],"untyped":[],"commands":[["new","line.l1"]],)"    \
  R"("options":[],"extras":{})"

// The record read from text, or "error: {message}"; "ok" on success.
std::string read_status(std::string_view text) {
  json::Reader reader(text);
  json::Result<HeldMulticonductorNetworkTables> tables = read_multiconductor_network_text(reader);
  // message() is the wording without a position, so the expected strings below do not depend on
  // where in the input the error was met.
  if (!tables.ok()) return "error: " + tables.error().message();
  return "ok";
}

// base_mva is not a member of the record; the read still succeeds, which pins that unknown members
// are skipped and not refused.
TEST(MulticonductorMembers, RequiredMembersDefaultsAndAbsentValues) {
  json::Reader reader("{" REQUIRED_MEMBERS R"(,"base_mva":100})");
  json::Result<HeldMulticonductorNetworkTables> tables = read_multiconductor_network_text(reader);
  ASSERT_TRUE(tables.ok()) << tables.error().text();
  EXPECT_EQ(tables->base_frequency, 50.0);
  EXPECT_FALSE(tables->name.has_value());
  EXPECT_FALSE(tables->geo.has_value());
  EXPECT_FALSE(tables->source_format.has_value());
  // An absent ibrs list becomes an empty array, not a null value, so its size can be asked without
  // looking at the kind first.
  EXPECT_EQ(tables->ibrs.root().kind(), json::ValueKind::array);
  EXPECT_EQ(tables->ibrs.root().size(), 0u);
  EXPECT_EQ(tables->capacitors.root().size(), 0u);
  ASSERT_EQ(tables->buses.root().size(), 1u);
  EXPECT_EQ(tables->buses.root().element(0).find("id")->as_string(), "b1");
  ASSERT_EQ(tables->commands.size(), 1u);
  EXPECT_EQ(tables->commands[0].first, "new");
  EXPECT_EQ(tables->commands[0].second, "line.l1");
}

TEST(MulticonductorMembers, NamedValues) {
  // The source_format here uses the object form of an enumeration: one member whose name is the
  // variant and whose value is null.
  json::Reader reader("{" REQUIRED_MEMBERS R"(,"name":"feeder","geo":{"space":"unknown"},"source_format":{"pmd-json":null}})");
  json::Result<HeldMulticonductorNetworkTables> tables = read_multiconductor_network_text(reader);
  ASSERT_TRUE(tables.ok()) << tables.error().text();
  EXPECT_EQ(tables->name, "feeder");
  ASSERT_TRUE(tables->geo.has_value());
  EXPECT_EQ(tables->source_format, DistFormat::pmd_json);
}

TEST(MulticonductorMembers, Refusals) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // Missing members are reported in table order: the input without buses also lacks extras, yet
  // buses is named. Errors inside a value come first, as {"commands":[["new"]]} reports the short
  // pair and not the absent base_frequency. ibrs may be absent but not null, while name, geo and
  // source_format accept null. In the array form the twenty values stand by position.
  const Case cases[] = {
      {"{}", "error: missing field `base_frequency`"},
      {"{" REQUIRED_MEMBERS R"(,"name":null,"geo":null,"source_format":null})", "ok"},
      {"{" REQUIRED_MEMBERS R"(,"ibrs":null})", "error: invalid type: null, expected a sequence"},
      {"{" REQUIRED_MEMBERS R"(,"lines":[])", "error: duplicate field `lines`"},
      {R"({"base_frequency":50,"linecodes":[],"lines":[],"switches":[],"transformers":[],"loads":[],"generators":[],"shunts":[],"sources":[],"untyped":[],"commands":[],"options":[]})",
       "error: missing field `buses`"},
      {R"({"base_frequency":50,"buses":[],"linecodes":[],"lines":[],"switches":[],"transformers":[],"loads":[],"generators":[],"shunts":[],"sources":[],"untyped":[],"commands":[],"options":[]})",
       "error: missing field `extras`"},
      {"{" REQUIRED_MEMBERS R"(,"source_format":"DSS"})", "error: unknown variant `DSS`, expected one of `dss`, `bmopf-json`, `pmd-json`"},
      {R"({"commands":[["new"]]})", "error: invalid length 1, expected a tuple of size 2"},
      {R"({"commands":[["a","b","c"]]})", "error: trailing characters"},
      {R"({"options":[["a",1]]})", "error: invalid type: integer `1`, expected a string"},
      {R"({"base_frequency":null})",
       "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
      {R"({"extras":null})", "error: invalid type: null, expected a map"},
      {R"({"buses":{}})", "error: invalid type: map, expected a sequence"},
      {"[]", "error: invalid length 0, expected struct MulticonductorNetworkTables with 20 elements"},
      {R"(["f",50,null,[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],null,{}])", "ok"},
      {"7", "error: invalid type: integer `7`, expected struct MulticonductorNetworkTables"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_status(c.input), c.expected) << c.input;
  }
}

TEST(MulticonductorMembers, CoordinateSourceFromAValueTree) {
  // The second argument is the value that came with the variant name; nullopt stands for a bare
  // string.
  json::Result<tx::CoordinateSource> manual = read_coordinate_source_value("manual", std::nullopt);
  ASSERT_TRUE(manual.ok());
  EXPECT_EQ(*manual, tx::CoordinateSource::manual);

  json::Result<json::ValueTree> null_tree = json::parse_value_tree("null");
  ASSERT_TRUE(null_tree.ok());
  // A null payload counts as no payload, so the object form {"derived":null} and the plain string
  // give the same result.
  EXPECT_EQ(*read_coordinate_source_value("derived", null_tree->root()), tx::CoordinateSource::derived);

  json::Result<json::ValueTree> one = json::parse_value_tree("1");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(read_coordinate_source_value("source", one->root()).error().message(),
            "invalid type: integer `1`, expected unit variant");
  // Variant names are matched with case, so "Manual" is unknown although "manual" is listed.
  EXPECT_EQ(read_coordinate_source_value("Manual", std::nullopt).error().message(),
            "unknown variant `Manual`, expected one of `source`, `synthetic`, `manual`, `derived`");
}

}  // namespace
}  // namespace kelvane::facade
