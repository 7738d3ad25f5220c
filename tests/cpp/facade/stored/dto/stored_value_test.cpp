// Every value kind on small fixtures: written as laid out, read back on both roads (type first over
// text, data first through a held body) and written again identically; the value tree has the
// shape of the written text.
#include "facade/stored/dto/stored_value.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "facade/stored/dto/kind_fixtures.h"

namespace kelvane::facade::stored::stored_value_tests {
namespace {

namespace fs = std::filesystem;

using fixtures::kind_fixtures;
using fixtures::read_file;

// Returns early with the first error, either from the value or from finish(), which runs last so
// that text after the value is refused too. The result outlives the local reader.
json::Result<StoredValue> read_whole(std::string_view text) {
  json::Reader reader(text);
  KEL_ASSIGN_OR_RETURN(StoredValue value, read_stored_value_text(reader));
  KEL_TRY(reader.finish());
  return value;
}

// Uses the indented layout because the fixtures are stored that way, which lets the tests compare
// the output with the whole file text.
std::string write_pretty(const StoredValue& value) {
  json::TextWriter writer(json::Layout::indented);
  write_stored_value(writer, value);
  return writer.take();
}

// Guards the round-trip test below, which covers only the kinds that have a fixture: a kind added
// without one fails here instead of going untested.
TEST(StoredValueKinds, EveryCarriedKindHasAFixture) {
  std::set<std::string> tags;
  for (const fs::path& path : kind_fixtures()) {
    json::Result<json::ValueTree> tree = json::parse_value_tree(read_file(path));
    ASSERT_TRUE(tree.ok()) << path;
    // The tag is taken from the plain JSON tree, not through the typed reader, so this check does
    // not depend on the reader under test. Two fixtures of one kind collapse to one entry in the
    // set.
    tags.emplace(tree->root().find("type")->as_string());
  }
  for (std::size_t i = 0; i < k_stored_value_kind_count; ++i) {
    const auto kind = static_cast<StoredValueKind>(i);
    EXPECT_TRUE(tags.contains(std::string(stored_value_tag(kind)))) << stored_value_tag(kind);
  }
  // The loop shows that each kind has a fixture; equal sizes then show the reverse, that no
  // fixture carries a tag outside the enum.
  EXPECT_EQ(tags.size(), k_stored_value_kind_count);
}

// Each fixture is read in three forms: as stored, data first and as an array. Each result must
// write back to the exact fixture text, so a member lost or reordered on any one road shows up as
// a difference.
TEST(StoredValueKinds, WrittenAsLaidOutAndReadBackOnBothRoads) {
  for (const fs::path& path : kind_fixtures()) {
    SCOPED_TRACE(path.filename().string());
    const std::string text = read_file(path);
    json::Result<StoredValue> value = read_whole(text);
    ASSERT_TRUE(value.ok()) << value.error().text();
    // An exact comparison, so number spelling, member order and indentation all count. A fixture
    // edited by hand has to keep the writer's layout.
    EXPECT_EQ(write_pretty(*value), text);

    // Data before type: the body is held, then read by the same table.
    json::Result<json::ValueTree> tree = json::parse_value_tree(text);
    ASSERT_TRUE(tree.ok());
    // Rebuilt from the parsed tree with the two members swapped, so the reader meets the body
    // before it knows which kind it is and cannot read it directly.
    const std::string data_first = "{\"data\":" + json::to_json_text(tree->root().find("data").value(),
                                                                     json::Layout::compact) +
                                   ",\"type\":" + json::to_json_text(tree->root().find("type").value(),
                                                                     json::Layout::compact) +
                                   "}";
    json::Result<StoredValue> held = read_whole(data_first);
    ASSERT_TRUE(held.ok()) << held.error().text();
    EXPECT_EQ(held->kind, value->kind);
    // The input here was compact, yet the result is compared with the indented fixture: the layout
    // comes from the writer alone and nothing of the input's spacing survives.
    EXPECT_EQ(write_pretty(*held), text);

    // The array form [tag, body].
    const std::string array_form = "[" + json::to_json_text(tree->root().find("type").value(), json::Layout::compact) +
                                   "," + json::to_json_text(tree->root().find("data").value(), json::Layout::compact) +
                                   "]";
    json::Result<StoredValue> positional = read_whole(array_form);
    ASSERT_TRUE(positional.ok()) << positional.error().text();
    EXPECT_EQ(write_pretty(*positional), text);

    // The tree has the text's shape: same members, omissions, nulls and elements.
    json::Result<json::ValueTree> sorted = json::parse_value_tree(text, json::ObjectOrder::sorted);
    ASSERT_TRUE(sorted.ok());
    // Compares the trees themselves, not their text. The fixture is parsed with sorted members to
    // match the order used by the directly built tree.
    EXPECT_TRUE(write_stored_value_value(*value) == *sorted);
  }
}

// The round trip would still pass if a fixture and the writer changed together. These checks spell
// out fragments of the fixtures by hand, so such a change to a layout rule is noticed.
TEST(StoredValueKinds, ExamplesOfTheLayouts) {
  auto fixture = [](std::string_view name) {
    return read_file(fs::path(KELVANE_TEST_DATA_DIR) / "stored" / "kinds" / name);
  };
  // Absent optional members are omitted, residuals are null, "duals" opens and closes empty.
  const std::string socwr = fixture("SocwrOpfSolution.json");
  // The comma and line break in the search text also show that the member is followed by another
  // one.
  EXPECT_NE(socwr.find("\"max_active_power_mismatch\": null,\n"), std::string::npos);
  EXPECT_NE(socwr.find("\"duals\": {},\n"), std::string::npos);
  EXPECT_EQ(socwr.find("\"producer\""), std::string::npos);
  const std::string dc_opf = fixture("DcOpfInstance.json");
  EXPECT_NE(dc_opf.find("\"objective\": {},"), std::string::npos);
  // The eight spaces before "identities" pin its nesting depth, and the empty array shows that
  // this list is written even without entries.
  EXPECT_NE(dc_opf.find("\"select\": \"only\",\n        \"identities\": []"), std::string::npos);
  const std::string ac_pf = fixture("AcPfInstance.json");
  // JSON has no literal for NaN, so non-finite numbers are stored as strings.
  EXPECT_NE(ac_pf.find("\"q\": \"NaN\""), std::string::npos);
  // The closing brace comes right after the kind, so an isolated bus carries no further members.
  EXPECT_NE(ac_pf.find("{\n        \"kind\": \"isolated\"\n      }"), std::string::npos);
}

// The typed value read from `text` and written back compactly.
std::string rewrite_compact(std::string_view text) {
  json::Result<StoredValue> value = read_whole(text);
  // Reports the message without the position, so a failing row shows only the reason.
  if (!value.ok()) return "error: " + value.error().message();
  json::TextWriter writer(json::Layout::compact);
  write_stored_value(writer, *value);
  return writer.take();
}

// Covers small bodies inline, mostly the line between omitted and written-when-empty members.
TEST(StoredValueKinds, SmallerLayouts) {
  struct Case {
    std::string_view input;
    std::string_view expected;  // empty: the input itself
  };
  // What happens to an empty member depends on the type. An empty `features` or `header` array
  // disappears, but the network's empty `buses` or `loads` stay, as does its null `solver`. An
  // empty `canvas` object also stays, so it remains distinct from an absent one.
  const Case cases[] = {
      // The coordinate space's tag may stand anywhere; it is written first.
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"crs":"EPSG:3857","space":"projected"}}})",
       R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"projected","crs":"EPSG:3857"}}})"},
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"diagram"}}})", ""},
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"diagram","canvas":{}}}})", ""},
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"diagram","canvas":{"width":"NaN","units":"px"}},"features":[]}})",
       R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"diagram","canvas":{"width":"NaN","units":"px"}}}})"},
      // Members a variant does not take are skipped.
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"geographic","canvas":{}}}})",
       R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"geographic"}}})"},
      // Empty bodies and members.
      {R"({"type":"kelvane.SubsystemSet","data":{}})", ""},
      {R"({"type":"kelvane.MonitoredSet","data":{"header":[],"statements":[],"retained":[]}})",
       R"({"type":"kelvane.MonitoredSet","data":{}})"},
      {R"({"type":"kelvane.SubsystemSet","data":{"subsystems":[{"name":"A","groups":[{"join":{"kind":"anonymous"}}]}]}})", ""},
      {R"({"type":"kelvane.AcScucInstance","data":{"network":)"
       R"({"name":"n","base_mva":100.0,"base_frequency":60.0,"case_metadata":{},"buses":[],"loads":[],"shunts":[],)"
       R"("static_var_compensators":[],"branches":[],"switches":[],"generators":[],"storage":[],"hvdc":[],)"
       R"("transformers_3w":[],"areas":[],"solver":null,"source_format":"matpower"},)"
       R"("inputs":{"interval_durations":[],"devices":[],"shunts":[],"branch_switching_costs":[],)"
       R"("transformer_controls":[],"active_reserve_zones":[],"reactive_reserve_zones":[],"contingencies":[],)"
       R"("violation_costs":{"active_power_balance":0.0,"reactive_power_balance":0.0,"branch_thermal_limit":0.0,)"
       R"("energy_requirement":0.0}}}})",
       ""},
      {R"({"type":"kelvane.TimeSeries<kelvane.BalancedNetwork>","data":{"time_points":[],"values":[]}})", ""},
      {R"({"type":"kelvane.ScenarioSet<kelvane.BalancedNetwork>","data":{"scenarios":[]}})", ""},
  };
  for (const Case& c : cases) {
    // An empty `expected` marks a text that must come back unchanged. The rows with a separate
    // expectation are those where the writer moves or drops something.
    EXPECT_EQ(rewrite_compact(c.input), c.expected.empty() ? c.input : c.expected) << c.input;
  }
}

// Collections of balanced networks (a series, a scenario set, a scenario set of series): unknown
// members refused, null where a network stands, and the entry bound, the same on both roads.
TEST(StoredValueKinds, NetworkCollectionBodies) {
  // Holds just enough members for a network to be accepted, which keeps the bodies repeated 65,537
  // times below small.
  constexpr std::string_view net =
      R"({"name":"n","base_mva":100,"buses":[],"loads":[],"shunts":[],"branches":[],"generators":[],"storage":[],)"
      R"("hvdc":[],"source_format":"matpower"})";
  const std::string series = "kelvane.TimeSeries<kelvane.BalancedNetwork>";
  const std::string scenarios = "kelvane.ScenarioSet<kelvane.BalancedNetwork>";
  const std::string series_scenarios = "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>";
  // Builds a JSON array of `count` copies: three copies of x give [x,x,x], and a count of zero
  // gives [].
  auto repeated = [](std::string_view element, std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      out += element;
    }
    return out + "]";
  };
  const std::string point = R"({"label":"t"})";
  const std::string series_scenario = R"({"id":"s","value":{"time_points":[],"values":[]}})";
  const std::string network_scenario = "{\"id\":\"s\",\"value\":" + std::string(net) + "}";
  // The bound is inclusive: 65,536 entries are accepted and 65,537 give this message.
  const std::string too_many = "a stored record carries more than 65536 collection entries";

  struct Case {
    std::string tag;
    std::string body;
    std::string expected;  // "ok" or the message
  };
  // A series with 65,536 time points and no values is "ok", so reading does not require the two
  // lists to match in length. Where a scenario holds a series but its tag promises a network, the
  // complaint is the missing `name`, not the unfamiliar `time_points`: network bodies pass over
  // unknown members, while the collections around them refuse them.
  const Case cases[] = {
      {series, R"({"time_points":[{"label":"a"}],"values":[)" + std::string(net) + "]}", "ok"},
      {series, R"({"time_points":[],"values":[],"note":1})", "unknown field `note`, expected `time_points` or `values`"},
      {series, R"({"time_points":[],"values":[null]})", "invalid type: null, expected struct BalancedNetworkTables"},
      {series, R"({"time_points":[{"label":"a","weight":1}],"values":[]})",
       "unknown field `weight`, expected `label` or `duration`"},
      {series, "null", "invalid type: null, expected struct StoredTimeSeries"},
      {series, "{\"time_points\":" + repeated(point, 65'536) + ",\"values\":[]}", "ok"},
      {series, "{\"time_points\":" + repeated(point, 65'537) + ",\"values\":[]}", too_many},
      {series, "{\"time_points\":[],\"values\":" + repeated(net, 65'537) + "}", too_many},
      {scenarios, "{\"scenarios\":[" + network_scenario + "]}", "ok"},
      {scenarios, R"({"scenarios":[],"probabilities":[]})", "unknown field `probabilities`, expected `scenarios`"},
      {scenarios, R"({"scenarios":[{"id":"a","value":null}]})",
       "invalid type: null, expected struct BalancedNetworkTables"},
      {scenarios, R"({"scenarios":[{"id":"a","value":{"time_points":[],"values":[]}}]})", "missing field `name`"},
      {scenarios, "{\"scenarios\":" + repeated(network_scenario, 65'537) + "}", too_many},
      {series_scenarios, "{\"scenarios\":[" + series_scenario + "]}", "ok"},
      {series_scenarios, R"({"scenarios":[{"id":"a","value":{"time_points":[],"values":[null]}}]})",
       "invalid type: null, expected struct BalancedNetworkTables"},
      {series_scenarios, R"({"scenarios":[{"id":"a","value":{"time_points":[],"values":[],"unit":"h"}}]})",
       "unknown field `unit`, expected `time_points` or `values`"},
      {series_scenarios, "{\"scenarios\":" + repeated(series_scenario, 65'536) + "}", "ok"},
      {series_scenarios, "{\"scenarios\":" + repeated(series_scenario, 65'537) + "}", too_many},
  };
  for (const Case& c : cases) {
    // The body is cut to 120 characters because the long ones are huge: 65,537 points of 13
    // characters come to roughly 900 kB.
    SCOPED_TRACE(c.tag + " " + c.body.substr(0, 120));
    // The body is read directly in one order and held first in the other, so running each row both
    // ways shows that the bound and the messages do not depend on the road taken.
    for (const bool data_first : {false, true}) {
      const std::string tag = "\"type\":\"" + c.tag + "\"";
      const std::string body = "\"data\":" + c.body;
      const std::string text = data_first ? "{" + body + "," + tag + "}" : "{" + tag + "," + body + "}";
      json::Result<StoredValue> value = read_whole(text);
      // Success is folded into the word "ok" so one comparison serves both outcomes. It uses
      // message() because positions differ between the two orders.
      EXPECT_EQ(value.ok() ? std::string("ok") : value.error().message(), c.expected) << "data first: " << data_first;
    }
  }
}

// Unlike the tests above, these rows compare text(), which appends the line and column, so they
// pin where an error is reported as well as its wording.
TEST(StoredValueKinds, BodiesAreReadStrictly) {
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  // Columns count from 1. In the second row column 74 is the brace closing `data`, the point where
  // `instance` can no longer appear. When the data comes first the position is less exact: in the
  // third row "done" starts at column 32, but the error is reported at column 70, the final brace,
  // because the held body is decoded only once the type is known. Changing any input text shifts
  // these numbers.
  const Case cases[] = {
      {R"({"type":"kelvane.SubsystemSet","data":{"subsystems":[{"name":"A","name":"B"}]}})",
       "duplicate field `name` at line 1 column 72"},
      {R"({"type":"kelvane.DcPfSolution","data":{"termination":{"kind":"converged"}}})",
       "missing field `instance` at line 1 column 74"},
      {R"({"data":{"termination":{"kind":"done"}},"type":"kelvane.DcPfSolution"})",
       "unknown variant `done`, expected one of `converged`, `iteration_limit`, `infeasible`, `unbounded`, `failed`, "
       "`not_reported` at line 1 column 70"},
      {R"({"type":"kelvane.AcPfInstance","data":{"specifications":[{"kind":"pq","p":1}]}})",
       "missing field `q` at line 1 column 76"},
      {R"({"type":"kelvane.AcPfInstance","data":{"specifications":[{"p":1,"q":2}]}})",
       "missing field `kind` at line 1 column 70"},
      {R"({"type":"kelvane.AcPfInstance","data":{"specifications":[3]}})",
       "invalid type: integer `3`, expected internally tagged enum AcBusSpecification at line 1 column 58"},
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"moon"}}})",
       "unknown variant `moon`, expected one of `geographic`, `projected`, `diagram`, `unknown` at line 1 column 59"},
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"unknown"},"features":[{"target":"bus","key":{},"geometry":{"point":[1]}}]}})",
       "invalid length 1, expected an array of length 2 at line 1 column 123"},
      {R"({"type":"kelvane.GeoLayer","data":{"space":{"space":"unknown"},"features":[{"target":"bus","key":{},"geometry":{"point":[1,null]}}]}})",
       "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\" at line 1 "
       "column 127"},
      {R"({"type":"kelvane.AcScucSolution","data":{"network_outputs":{"shunt_step":[[1.5]]}}})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 78"},
      {R"({"type":"kelvane.AcScucSolution","data":{"network_outputs":{"ac_line_on_status":[[0]]}}})",
       "invalid type: integer `0`, expected a boolean at line 1 column 83"},
      {R"({"type":"kelvane.ContingencySet","data":{"cases":[{"name":"C","actions":[{"kind":"open_three_winding","buses":[1,2],"circuit":"1"}]}]}})",
       "invalid length 2, expected an array of length 3 at line 1 column 130"},
      {R"({"type":"kelvane.ContingencySet","data":{"cases":[{"name":"C","actions":[{"kind":"close_branch"}]}]}})",
       "unknown variant `close_branch`, expected one of `open_branch`, `open_three_winding`, `remove_machine`, "
       "`add_machine`, `remove_shunt`, `remove_switched_shunt`, `remove_load`, `disconnect_bus`, `change_load`, "
       "`change_generation`, `unrecognized` at line 1 column 95"},
      {R"({"type":"kelvane.AcScucSolution","data":{"network_outputs":{"bus_vm":[1]}}})",
       "invalid type: integer `1`, expected a sequence at line 1 column 71"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    json::Result<StoredValue> value = read_whole(c.input);
    // Must stop the test here, since the next line takes the error out of the result and that
    // needs a failed read.
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().text(), c.message);
  }
}

}  // namespace
}  // namespace kelvane::facade::stored::stored_value_tests
