// The typed value reader and value tree, and the lenient header read of module documents.
#include "facade/stored/dto/stored_module.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace kelvane::facade::stored {
namespace {

namespace json = core::json;

// A macro rather than a constant, because the tests paste it between raw literals and only
// adjacent literals join at compile time. It leaves out members such as `evhi`, `solver` and
// `areas`, which the writer adds back as defaults or nulls.
#define NETWORK                                                                                       \
  R"({"name":"c","base_mva":100,"buses":[{"id":1,"kind":"REF","vm":1.0,"va":0.0,"base_kv":230.0,)"  \
  R"("vmax":1.1,"vmin":0.9,"area":1,"zone":1,"uid":"b1","extras":{}}],"loads":[],"shunts":[],)"     \
  R"("branches":[],"generators":[],"storage":[],"hvdc":[],"source_format":"matpower"})"

// The value read and written back compact, or "error: {message}" (without position).
std::string rewrite_value(std::string_view text) {
  json::Reader reader(text);
  // Reads one value and may leave text behind it, so finish() has to follow. Either step can fail
  // and both report with the same prefix, so an expected message does not say which of them
  // refused the input.
  json::Result<StoredValue> value = read_stored_value_text(reader);
  if (!value.ok()) return "error: " + value.error().message();
  json::Status finished = reader.finish();
  if (!finished.ok()) return "error: " + finished.error().message();
  json::TextWriter writer(json::Layout::compact);
  write_stored_value(writer, *value);
  return writer.take();
}

// Type first, data first, the array pair and a tag spelled as a one-member object must all rewrite
// to the same text. The remaining rows pin the message each malformed form gives.
TEST(StoredValue, FormsOfTheTypedValue) {
  const std::string canonical = rewrite_value(R"({"type":"kelvane.BalancedNetwork","data":)" NETWORK "}");
  // rfind with position 0 can match only at the start, so this is a prefix check. It is an ASSERT
  // because later rows compare against `canonical`: were it an error message, equivalent forms
  // failing the same way would pass.
  ASSERT_EQ(canonical.rfind("{\"type\":\"kelvane.BalancedNetwork\",\"data\":{\"name\":\"c\"", 0), 0u) << canonical;
  struct Case {
    std::string input;
    std::string expected;
  };
  // An array needs both elements, so `["kelvane.BalancedNetwork"]` fails with length 1 and `[]`
  // with length 0. A repeated `type` is reported even though `data` is absent too, so the
  // duplicate wins over the missing member. A null body is not taken as an empty one.
  const Case cases[] = {
      {R"({"data":)" NETWORK R"(,"type":"kelvane.BalancedNetwork"})", canonical},
      {R"(["kelvane.BalancedNetwork",)" NETWORK "]", canonical},
      {R"({"type":{"kelvane.BalancedNetwork":null},"data":)" NETWORK "}", canonical},
      {R"(["kelvane.BalancedNetwork",)" NETWORK ",1]", "error: trailing characters"},
      {R"(["kelvane.BalancedNetwork"])", "error: invalid length 1, expected adjacently tagged enum StoredValue"},
      {"[]", "error: invalid length 0, expected adjacently tagged enum StoredValue"},
      {R"({"data":{},"data":{},"type":"kelvane.GeoLayer"})", "error: duplicate field `data`"},
      {R"({"type":"kelvane.GeoLayer","type":"kelvane.GeoLayer"})", "error: duplicate field `type`"},
      {R"({"data":{}})", "error: missing field `type`"},
      {R"({"type":"kelvane.BalancedNetwork","data":null})", "error: invalid type: null, expected struct BalancedNetworkTables"},
      {R"({"data":{"name":"c"},"type":"kelvane.BalancedNetwork"})", "error: missing field `base_mva`"},
      {R"({"type":"kelvane.McAcPfSolution","data":{"subsystems":[1,{"a":[]}]}})",
       "error: unknown field `subsystems`, expected one of `instance`, `termination`, `residuals`, `producer`, "
       "`terminal_voltage_magnitude`, `terminal_voltage_angle`, `terminal_current_magnitude`, "
       "`terminal_active_power`, `source_active_injection`"},
      {R"({"type":"kelvane.McAcOpfSolution","data":{"terminal_voltage_angle":[1,}})", "error: expected value"},
      {R"({"type":7,"data":{}})", "error: invalid type: integer `7`, expected variant identifier"},
      {"true", "error: invalid type: boolean `true`, expected adjacently tagged enum StoredValue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(rewrite_value(c.input), c.expected);
  }
  // Type first: an unknown tag fails before the body is read; data first: a broken body fails
  // before the tag is examined.
  EXPECT_TRUE(rewrite_value(R"({"type":"kelvane.Bogus","data":{"x":[1,}})")
                  .starts_with("error: unknown variant `kelvane.Bogus`, expected one of `kelvane.BalancedNetwork`, "));
  EXPECT_EQ(rewrite_value(R"({"data":{"x":[1,},"type":"kelvane.Bogus"})"), "error: expected value");
}

// Tags are part of the stored format, so the count, the prefix and the lookup are pinned here.
// Adding a kind means updating the 39.
TEST(StoredValue, TagsAreTheFixedLiterals) {
  EXPECT_EQ(k_stored_value_tags.size(), 39u);
  for (std::size_t i = 0; i < k_stored_value_tags.size(); ++i) {
    const std::string_view tag = k_stored_value_tags[i];
    EXPECT_TRUE(tag.starts_with("kelvane.")) << tag;
    EXPECT_EQ(tag.find(' '), std::string_view::npos) << tag;
    // The table index doubles as the enum value: tag i must resolve to kind i. Inserting a tag in
    // the table without the enumerator at the same place shifts the later pairs and fails here.
    EXPECT_EQ(find_stored_value_kind(tag), static_cast<StoredValueKind>(i)) << tag;
  }
  EXPECT_EQ(stored_value_tag(StoredValueKind::ac_scuc_solution), "kelvane.AcScucSolution");
  EXPECT_EQ(k_stored_value_tags[19].size(), 94u);  // the longest tag
  // Lookup is case-sensitive and gives an empty result, not an error, for a tag it does not know.
  EXPECT_FALSE(find_stored_value_kind("kelvane.balancednetwork").has_value());
}

TEST(StoredValue, TheValueTreeHasTheShapeOfTheText) {
  json::Reader reader(R"({"type":"kelvane.BalancedNetwork","data":)" NETWORK "}");
  json::Result<StoredValue> value = read_stored_value_text(reader);
  ASSERT_TRUE(value.ok());
  const json::ValueTree tree = write_stored_value_value(*value);
  const json::Value root = tree.root();
  EXPECT_EQ(root.find("type")->as_string(), "kelvane.BalancedNetwork");
  // Members the text writes, a null one included, resolve; omitted ones, "-", indexes past the end
  // and leading zeros do not.
  for (const char* pointer : {"/data", "/data/buses/0", "/data/buses/0/evhi", "/data/solver", "/data/areas"}) {
    EXPECT_TRUE(root.at_pointer(pointer).has_value()) << pointer;
  }
  // `/data/` asks for a member whose name is empty, not for `data` itself. With a single bus,
  // index 1 is already past the end.
  for (const char* pointer : {"/data/", "/data/buses/1", "/data/buses/-", "/data/buses/00", "/data/geo"}) {
    EXPECT_FALSE(root.at_pointer(pointer).has_value()) << pointer;
  }
  // The same tree as the text form parsed back.
  json::TextWriter writer(json::Layout::compact);
  write_stored_value(writer, *value);
  // The comparison below is on text and so depends on member order; parsing with sorted members
  // puts this side in the order the directly built tree has.
  json::Result<json::ValueTree> parsed = json::parse_value_tree(writer.text(), json::ObjectOrder::sorted);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(json::to_json_text(parsed->root(), json::Layout::compact), json::to_json_text(root, json::Layout::compact));
}

// Joins schema, version and producer with " | ", using "-" for a member that is absent or null, so
// one string comparison covers all three. No finish() is needed, since the header read takes the
// whole text and itself refuses trailing characters.
std::string header_summary(std::string_view text) {
  json::Result<StoredHeader> header = read_stored_header_text(text);
  if (!header.ok()) return "error: " + header.error().message();
  // The schema is printed bare, while version and producer keep their JSON spelling. That is how
  // the number 2 and the string "2" stay distinguishable in the version column.
  std::string out = header->schema ? *header->schema : "-";
  out += " | " + (header->version ? header->version->text() : std::string("-"));
  out += " | " + (header->producer ? json::to_json_text(header->producer->root(), json::Layout::compact) : std::string("-"));
  return out;
}

// Lenient about content, not about syntax: unknown members are skipped and a version may be any
// JSON value, but a non-string schema, a repeated member or broken JSON inside a skipped member
// still fails.
TEST(StoredHeader, TheLenientRead) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // In the array form the positions are schema, version, producer. `["kel-ir",3,"me",4,5]` fills
  // all three and drops 4 and 5, while `["kel-ir"]` leaves the last two absent. Numbers are
  // normalised, so 2.5e0 comes out as 2.5, and object members inside a version come out sorted.
  const Case cases[] = {
      {R"({"schema":"kel-ir","version":2,"producer":{"name":"k"}})", R"(kel-ir | 2 | {"name":"k"})"},
      {R"({"value":{"type":[[[]]]},"schema":"x","other":1})", "x | - | -"},
      {R"({"schema":null,"version":null,"producer":null})", "- | - | -"},
      {R"({"version":-1})", "- | -1 | -"},
      {R"({"version":2.5e0})", "- | 2.5 | -"},
      {R"({"version":"2"})", R"(- | "2" | -)"},
      {R"({"version":[1,{"b":2,"a":1}]})", R"(- | [1,{"a":1,"b":2}] | -)"},
      {R"(["kel-ir",3,"me",4,5])", R"(kel-ir | 3 | "me")"},
      {R"(["kel-ir"])", "kel-ir | - | -"},
      {R"({"schema":"a","schema":"b"})", "error: duplicate field `schema`"},
      {R"({"version":1,"version":1})", "error: duplicate field `version`"},
      {R"({"schema":2})", "error: invalid type: integer `2`, expected a string"},
      {R"({"other":[1,}})", "error: expected value"},
      {R"({} x)", "error: trailing characters"},
      {"", "error: EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(header_summary(c.input), c.expected);
  }
}

}  // namespace
}  // namespace kelvane::facade::stored

#undef NETWORK
