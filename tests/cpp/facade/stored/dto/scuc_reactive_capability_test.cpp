// The linear reactive capability of AC SCUC devices: its member matcher, and the form read over text
// and from a held value with that matcher.
#include "facade/stored/dto/scuc_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace kelvane::facade::stored {
namespace {

std::uint8_t matched(std::string_view name) {
  return match_scuc_reactive_capability_linear_field(name.data(), name.size());
}

TEST(ScucReactiveLinearMatcher, NamesByExactBytes) {
  struct Case {
    std::string_view name;
    std::uint8_t index;
  };
  constexpr Case cases[] = {
      {"reactive_power_at_zero_active_power", 0},
      {"slope", 1},
      {"Slope", 2},
      {"slope ", 2},
      {"slopes", 2},
      {"slopx", 2},
      {"", 2},
      {"reactive_power_at_zero_active_powex", 2},
      {"Reactive_power_at_zero_active_power", 2},
      {"reactive_power_at_zero_active_power_min", 2},
      {"slope_min", 2},
      {"kind", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(matched(c.name), c.index) << '"' << c.name << '"';
}

TEST(ScucReactiveLinearMatcher, ReadsNoBytePastTheLength) {
  // The name is the first five bytes of a longer buffer.
  const std::string buffer = "slope_max";
  EXPECT_EQ(match_scuc_reactive_capability_linear_field(buffer.data(), 5), 1);
  const std::string longer = std::string("reactive_power_at_zero_active_power") + "_max";
  EXPECT_EQ(match_scuc_reactive_capability_linear_field(longer.data(), 35), 0);
}

// The linear form read from `text` over both roads and written back compactly ("error: ..." on a
// failure), as "text | held".
std::string scuc_reactive_capability_both(std::string_view text) {
  auto run = [](auto& source) -> std::string {
    json::Result<ScucReactiveLinear> value = read_record<ScucReactiveLinear>(source);
    if (!value.ok()) return "error: " + value.error().message();
    json::TextWriter writer(json::Layout::compact);
    write_record(writer, *value);
    return writer.take();
  };
  json::Reader reader(text);
  std::string out = run(reader);
  json::Result<json::ValueTree> tree = json::parse_value_tree(text);
  if (!tree.ok()) return out + " | unparsed";
  json::HeldReader held(tree->root());
  return out + " | " + run(held);
}

TEST(ScucReactiveLinearMatcher, TheFormReadsThroughIt) {
  struct Case {
    std::string_view input;
    std::string_view expected;  // on both roads
  };
  const Case cases[] = {
      {R"({"slope":0.5,"reactive_power_at_zero_active_power":2})",
       R"({"reactive_power_at_zero_active_power":2.0,"slope":0.5})"},
      // Members the form does not have are skipped, whatever their value.
      {R"({"Slope":[1,{}],"slope_min":"x","reactive_power_at_zero_active_power":1,"slope":2})",
       R"({"reactive_power_at_zero_active_power":1.0,"slope":2.0})"},
      {R"({"slope":1,"slope":1})", "error: duplicate field `slope`"},
      {R"({"note":1})", "error: missing field `reactive_power_at_zero_active_power`"},
      {R"({"reactive_power_at_zero_active_power":1})", "error: missing field `slope`"},
      {R"({"slope":"NaN","reactive_power_at_zero_active_power":"-Infinity"})",
       R"({"reactive_power_at_zero_active_power":"-Infinity","slope":"NaN"})"},
  };
  for (const Case& c : cases) {
    const std::string expected = std::string(c.expected) + " | " + std::string(c.expected);
    EXPECT_EQ(scuc_reactive_capability_both(c.input), expected) << c.input;
  }
}

}  // namespace
}  // namespace kelvane::facade::stored
