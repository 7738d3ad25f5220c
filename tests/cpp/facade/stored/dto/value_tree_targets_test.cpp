// Value trees of stored values as the module check resolves targets in them: nested records and
// small shared records take the text form's members, omissions and value kinds, ordered by name;
// every member of the first record of each element list resolves as a target, one past a list's
// end does not.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "facade/stored/document/stored_module_checks.h"
#include "facade/stored/dto/stored_value.h"

namespace kelvane::facade {
namespace {

namespace json = core::json;

std::string value_tree_targets_read_fixture(const char* name) {
  std::ifstream file(std::string(KELVANE_TEST_DATA_DIR) + "/stored/" + name, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// The value tree of the typed value `text`, or nothing when the text does not read.
std::optional<json::ValueTree> value_tree_targets_tree_of(std::string_view text, std::string& failure) {
  json::Reader reader(text);
  json::Result<stored::StoredValue> value = stored::read_stored_value_text(reader);
  if (!value.ok()) {
    failure = value.error().text();
    return std::nullopt;
  }
  return stored::write_stored_value_value(*value);
}

// An RFC 6901 token of a member name.
std::string escape(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

constexpr std::string_view k_network_head =
    R"({"type":"kelvane.BalancedNetwork","data":{"name":"n","base_mva":100,"loads":[],"shunts":[],)"
    R"("generators":[],"storage":[],"hvdc":[],"source_format":"matpower",)";

struct TreeCase {
  std::string_view body;     // the network's remaining members, closing the network and the value
  std::string_view pointer;  // below /data
  std::string_view expected; // the subtree as compact text; empty: the pointer does not resolve
};

// Rows: the nested records and the value kinds of the tree, as the check sees them.
constexpr TreeCase k_tree_cases[] = {
    // Members by byte order of their names; an absent optional member written as null stays null,
    // one left out stays out.
    {R"("buses":[],"branches":[{"from":1,"to":2,"r":0,"x":0.1,"b":0,"rate_a":0,"rate_b":0,"rate_c":0,"tap":1,)"
     R"("shift":0,"in_service":true,"angmin":-360,"angmax":360,"control":{"mode":"voltage","enabled":true,)"
     R"("controlled_bus":null,"controlled_bus_on_winding_side":false,"tap_min":0.9,"tap_max":1.1,"band_min":0.98,)"
     R"("band_max":1.02,"ntp":33,"mva_base":100},"extras":{}}]}})",
     "/branches/0/control",
     R"({"band_max":1.02,"band_min":0.98,"controlled_bus":null,"controlled_bus_on_winding_side":false,"enabled":true,)"
     R"("mode":"voltage","mva_base":100.0,"ntp":33,"tap_max":1.1,"tap_min":0.9})"},
    {R"("buses":[],"branches":[]}})", "/solver", "null"},
    {R"("buses":[],"branches":[],"solver":{"newton_tolerance":"NaN"}}})", "/solver",
     R"({"adjust_area_interchange":null,"adjust_dc_taps":null,"adjust_phase_shift":null,"adjust_switched_shunt":null,)"
     R"("adjust_taps":null,"max_iterations":null,"newton_tolerance":"NaN","zero_impedance_threshold":null})"},
    {R"("buses":[],"branches":[]}})", "/case_metadata", "{}"},
    {R"("buses":[],"branches":[],"case_metadata":{"forecast_distance":-1}}})", "/case_metadata/forecast_distance",
     "-1"},
    {R"("buses":[],"branches":[],"case_metadata":{"forecast_distance":0}}})", "/case_metadata/forecast_distance",
     "0"},
    {R"("buses":[],"branches":[],"geo":{"space":"diagram"}}})", "/geo", R"({"space":"diagram"})"},
    {R"("buses":[],"branches":[],"geo":{"space":"diagram","canvas":{}}}})", "/geo", R"({"canvas":{},"space":"diagram"})"},
    {R"("buses":[],"branches":[],"geo":{"space":"diagram"}}})", "/geo/canvas", ""},
    // Stored floats: non-finite values as their strings in members, lists and nested lists; -0.0
    // stays a float; an integral float stays a float; the largest u64 stays exact. An absent name
    // is null, an absent uid left out.
    {R"("buses":[{"id":18446744073709551615,"kind":"PQ","vm":"Infinity","va":-0.0,"base_kv":230,"vmax":1.1,)"
     R"("vmin":0.9,"area":1,"zone":1,"extras":{"v":[1,-2,2.0,"NaN"],"w":{}}}],"branches":[]}})",
     "/buses/0",
     R"({"area":1,"base_kv":230.0,"evhi":null,"evlo":null,"extras":{"v":[1,-2,2.0,"NaN"],"w":{}},"id":18446744073709551615,)"
     R"("kind":"PQ","name":null,"va":-0.0,"vm":"Infinity","vmax":1.1,"vmin":0.9,"zone":1})"},
    {R"("buses":[],"branches":[],"generated_uids":["a~b","c/d"]}})", "/generated_uids/1", R"("c/d")"},
    // Pointer steps: digits only, no sign, no leading zero, below the length; "-" never resolves.
    {R"("buses":[{"id":1,"kind":"PQ","vm":1,"va":0,"base_kv":1,"vmax":1,"vmin":1,"area":1,"zone":1,)"
     R"("extras":{"a/b":1,"m~n":2}}],"branches":[]}})",
     "/buses/0/extras/a~1b", "1"},
    {R"("buses":[{"id":1,"kind":"PQ","vm":1,"va":0,"base_kv":1,"vmax":1,"vmin":1,"area":1,"zone":1,)"
     R"("extras":{"a/b":1,"m~n":2}}],"branches":[]}})",
     "/buses/0/extras/m~0n", "2"},
    {R"("buses":[{"id":1,"kind":"PQ","vm":1,"va":0,"base_kv":1,"vmax":1,"vmin":1,"area":1,"zone":1,)"
     R"("extras":{"a/b":1}}],"branches":[]}})",
     "/buses/0/extras/a/b", ""},
    {R"("buses":[],"branches":[]}})", "/buses/0", ""},
    {R"("buses":[],"branches":[]}})", "/buses/-", ""},
    {R"("buses":[{"id":1,"kind":"PQ","vm":1,"va":0,"base_kv":1,"vmax":1,"vmin":1,"area":1,"zone":1,"extras":{}}],)"
     R"("branches":[]}})",
     "/buses/00", ""},
    {R"("buses":[{"id":1,"kind":"PQ","vm":1,"va":0,"base_kv":1,"vmax":1,"vmin":1,"area":1,"zone":1,"extras":{}}],)"
     R"("branches":[]}})",
     "/buses/+0", ""},
    {R"("buses":[],"branches":[]}})", "", "\"data\" is the body"},
};

TEST(ValueTreeForms, NestedRecordsAndValueKinds) {
  for (const TreeCase& row : k_tree_cases) {
    const std::string text = std::string(k_network_head) + std::string(row.body);
    SCOPED_TRACE(text + " at " + std::string(row.pointer));
    std::string failure;
    const std::optional<json::ValueTree> tree = value_tree_targets_tree_of(text, failure);
    ASSERT_TRUE(tree.has_value()) << failure;
    if (row.pointer.empty()) {
      // The empty target names the body itself.
      EXPECT_EQ(check_stored_pointer(std::string(), &*tree), std::nullopt);
      continue;
    }
    const std::optional<json::Value> found = tree->root().at_pointer("/data" + std::string(row.pointer));
    const std::optional<std::string> checked = check_stored_pointer(std::string(row.pointer), &*tree);
    if (row.expected.empty()) {
      EXPECT_FALSE(found.has_value());
      EXPECT_EQ(checked, "`" + std::string(row.pointer) + "` does not identify a field in value.data");
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(json::to_json_text(*found, json::Layout::compact), row.expected);
      EXPECT_EQ(checked, std::nullopt);
    }
  }
}

// Number kinds in the tree: a negative signed member is an i64 node, zero and positive ones u64,
// floats f64 even when integral.
TEST(ValueTreeForms, NumberKinds) {
  std::string failure;
  const std::optional<json::ValueTree> tree =
      value_tree_targets_tree_of(std::string(k_network_head) +
                  R"("buses":[],"branches":[],"case_metadata":{"forecast_distance":-3}}})",
              failure);
  ASSERT_TRUE(tree.has_value()) << failure;
  const json::Value data = *tree->root().find("data");
  EXPECT_EQ(data.at_pointer("/case_metadata/forecast_distance")->as_number().kind, json::NumberKind::i64);
  EXPECT_EQ(data.at_pointer("/case_metadata/forecast_distance")->as_number().i64, -3);
  EXPECT_EQ(data.at_pointer("/base_mva")->as_number().kind, json::NumberKind::f64);
  EXPECT_EQ(data.at_pointer("/base_mva")->as_number().f64, 100.0);
}

// The fixture that holds every element kind of the balanced network: one target per member of the
// first record of each list (members of its extras included) resolves; one past the end does not.
TEST(ValueTreeForms, FirstRecordOfEveryElementListResolves) {
  const std::string network = value_tree_targets_read_fixture("balanced_network.json");
  ASSERT_FALSE(network.empty());
  std::string failure;
  const std::optional<json::ValueTree> tree =
      value_tree_targets_tree_of(R"({"type":"kelvane.BalancedNetwork","data":)" + network + "}", failure);
  ASSERT_TRUE(tree.has_value()) << failure;
  // The text as written, in its own member order, is the independent list of what must resolve.
  json::Result<json::ValueTree> text = json::parse_value_tree(network, json::ObjectOrder::document);
  ASSERT_TRUE(text.ok());

  std::size_t lists = 0;
  std::size_t targets = 0;
  const json::Value root = text->root();
  for (std::size_t i = 0; i < root.size(); ++i) {
    const json::Value list = root.member_value(i);
    if (!list.is_array() || list.size() == 0 || !list.element(0).is_object()) continue;
    ++lists;
    const std::string base = "/" + escape(root.member_name(i)) + "/0";
    const json::Value record = list.element(0);
    for (std::size_t m = 0; m < record.size(); ++m) {
      const std::string target = base + "/" + escape(record.member_name(m));
      EXPECT_EQ(check_stored_pointer(target, &*tree), std::nullopt) << target;
      ++targets;
      if (record.member_name(m) == "extras") {
        const json::Value extras = record.member_value(m);
        for (std::size_t e = 0; e < extras.size(); ++e) {
          const std::string inner = target + "/" + escape(extras.member_name(e));
          EXPECT_EQ(check_stored_pointer(inner, &*tree), std::nullopt) << inner;
        }
      }
    }
    const std::string past = "/" + escape(root.member_name(i)) + "/" + std::to_string(list.size());
    EXPECT_EQ(check_stored_pointer(past, &*tree), "`" + past + "` does not identify a field in value.data");
  }
  // buses, loads, shunts, static var compensators, branches, switches, generators, storage, HVDC
  // links, three-winding transformers, areas.
  EXPECT_EQ(lists, 11u);
  EXPECT_GT(targets, 140u);
}

// Every list at any depth of both network fixtures (element lists, the lists of detailed
// connectivity, routes, windings, shunt blocks, multiconductor terminals ...): its last element
// resolves, the index one past it does not, and every member of a first element that is a record
// resolves.
TEST(ValueTreeForms, EveryListOfBothNetworkFixturesResolvesToItsEnd) {
  const struct {
    const char* fixture;
    std::string_view tag;
  } k_fixtures[] = {{"balanced_network.json", "kelvane.BalancedNetwork"},
                    {"multiconductor_network.json", "kelvane.MulticonductorNetwork"}};
  for (const auto& fixture : k_fixtures) {
    SCOPED_TRACE(fixture.fixture);
    const std::string network = value_tree_targets_read_fixture(fixture.fixture);
    ASSERT_FALSE(network.empty());
    std::string failure;
    const std::optional<json::ValueTree> tree =
        value_tree_targets_tree_of(R"({"type":")" + std::string(fixture.tag) + R"(","data":)" + network + "}", failure);
    ASSERT_TRUE(tree.has_value()) << failure;
    json::Result<json::ValueTree> text = json::parse_value_tree(network, json::ObjectOrder::document);
    ASSERT_TRUE(text.ok());

    std::size_t lists = 0;
    std::vector<std::pair<std::string, json::Value>> stack = {{"", text->root()}};
    while (!stack.empty()) {
      auto [pointer, value] = std::move(stack.back());
      stack.pop_back();
      if (value.is_object()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
          stack.emplace_back(pointer + "/" + escape(value.member_name(i)), value.member_value(i));
        }
        continue;
      }
      if (!value.is_array() || value.size() == 0) continue;
      ++lists;
      const std::string last = pointer + "/" + std::to_string(value.size() - 1);
      const std::string past = pointer + "/" + std::to_string(value.size());
      EXPECT_EQ(check_stored_pointer(last, &*tree), std::nullopt) << last;
      EXPECT_EQ(check_stored_pointer(past, &*tree), "`" + past + "` does not identify a field in value.data");
      const json::Value first = value.element(0);
      for (std::size_t m = 0; first.is_object() && m < first.size(); ++m) {
        const std::string target = pointer + "/0/" + escape(first.member_name(m));
        EXPECT_EQ(check_stored_pointer(target, &*tree), std::nullopt) << target;
      }
      for (std::size_t i = 0; i < value.size(); ++i) {
        stack.emplace_back(pointer + "/" + std::to_string(i), value.element(i));
      }
    }
    EXPECT_GE(lists, 15u);
  }
}

// ---- One writer for the bodies of operating points, series, instances and solutions ----

#define EMPTY_NETWORK                                                                                             \
  R"({"name":"n","base_mva":100.0,"base_frequency":60.0,"case_metadata":{},"buses":[],"loads":[],"shunts":[],)" \
  R"("static_var_compensators":[],"branches":[],"switches":[],"generators":[],"storage":[],"hvdc":[],)"          \
  R"("transformers_3w":[],"areas":[],"solver":null,"source_format":"matpower"})"

struct BodyCase {
  std::string_view input;
  std::string_view expected;  // empty: the input itself
};

// Each row read as a typed value and written compactly; the value tree holds what the text holds.
constexpr BodyCase k_body_cases[] = {
    // An operating-point series with no entries and no network: only its two lists.
    {R"({"type":"kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>","data":{"time_points":[],"values":[]}})",
     ""},
    // Quantities by name, whatever the order they were read in; a NaN value is its string.
    {R"({"type":"kelvane.OperatingPoint<kelvane.BalancedNetwork>","data":{"network":)" EMPTY_NETWORK
     R"(,"quantities":{"bus_voltage_magnitude":{"identities":["1"],"values":["NaN"]},)"
     R"("bus_voltage_angle":{"identities":["1"],"values":[-0.0]}}}})",
     R"({"type":"kelvane.OperatingPoint<kelvane.BalancedNetwork>","data":{"network":)" EMPTY_NETWORK
     R"(,"quantities":{"bus_voltage_angle":{"identities":["1"],"values":[-0.0]},)"
     R"("bus_voltage_magnitude":{"identities":["1"],"values":["NaN"]}}}})"},
    // A time point of one and a half seconds, one without duration.
    {R"({"type":"kelvane.TimeSeries<kelvane.BalancedNetwork>","data":{"time_points":[{"label":"t0","duration":)"
     R"({"secs":1,"nanos":500000000}},{"label":"t1"}],"values":[)" EMPTY_NETWORK "," EMPTY_NETWORK "]}}",
     ""},
    // A DC power-flow solution without producer and dispatch: eight members; its instance without
    // initial point: two.
    {R"({"type":"kelvane.DcPfSolution","data":{"instance":{"network":)" EMPTY_NETWORK
     R"(,"approximation":"series_susceptance"},"termination":{"kind":"iteration_limit"},)"
     R"("residuals":{"max_active_power_mismatch":null,"max_reactive_power_mismatch":null},)"
     R"("bus_voltage_angle":[],"bus_active_injection":[],"branch_from_active_flow":[],"branch_to_active_flow":[],)"
     R"("three_winding_transformer_terminal_active_powers":[{"p_mw":[1.0,"-Infinity",0.0]}]}})",
     ""},
    // An AC OPF solution with only the bus active-power marginals ends with them.
    {R"({"type":"kelvane.AcOpfSolution","data":{"instance":{"network":)" EMPTY_NETWORK
     R"(,"objective":{"terms":[{"term":"network_generator_cost"}]},"constraints":{"generator_capability":{"select":"all"},)"
     R"("voltage_bounds":{"select":"none"},"thermal_limits":{"select":"only","identities":[]},)"
     R"("angle_bounds":{"select":"only","identities":["g1","g2"]}}},"termination":{"kind":"converged"},)"
     R"("residuals":{"max_active_power_mismatch":0.5,"max_reactive_power_mismatch":null},"producer":"p",)"
     R"("bus_voltage_magnitude":[],"bus_voltage_angle":[],"bus_active_injection":[],"bus_reactive_injection":[],)"
     R"("branch_from_active_flow":[],"branch_from_reactive_flow":[],"branch_to_active_flow":[],)"
     R"("branch_to_reactive_flow":[],"generator_active_power":[],"generator_reactive_power":[],)"
     R"("three_winding_transformer_terminal_powers":[],"objective":12.5,"bus_active_power_marginal":[1.0]}})",
     ""},
    // SCUC inputs with nothing in them: all nine members; a shunt's negative steps stay integers.
    {R"({"type":"kelvane.AcScucInstance","data":{"network":)" EMPTY_NETWORK
     R"(,"inputs":{"interval_durations":[1.0],"devices":[],"shunts":[{"id":{"component_type":"shunt","local_id":"s"},)"
     R"("conductance_per_step":0.0,"susceptance_per_step":1.0,"step_min":-2,"step_max":2,"initial_step":0}],)"
     R"("branch_switching_costs":[],"transformer_controls":[],"active_reserve_zones":[],"reactive_reserve_zones":[],)"
     R"("contingencies":[],"violation_costs":{"active_power_balance":1.0,"reactive_power_balance":1.0,)"
     R"("branch_thermal_limit":"Infinity","energy_requirement":0.0}}}})",
     ""},
};

TEST(ValueTreeForms, BodiesThroughOneWriter) {
  for (const BodyCase& row : k_body_cases) {
    SCOPED_TRACE(std::string(row.input));
    json::Reader reader(row.input);
    json::Result<stored::StoredValue> value = stored::read_stored_value_text(reader);
    ASSERT_TRUE(value.ok()) << value.error().text();
    json::TextWriter writer(json::Layout::compact);
    stored::write_stored_value(writer, *value);
    const std::string_view expected = row.expected.empty() ? row.input : row.expected;
    EXPECT_EQ(writer.text(), expected);
    json::Result<json::ValueTree> sorted = json::parse_value_tree(expected, json::ObjectOrder::sorted);
    ASSERT_TRUE(sorted.ok());
    EXPECT_TRUE(stored::write_stored_value_value(*value) == *sorted);
  }
}

}  // namespace
}  // namespace kelvane::facade

#undef EMPTY_NETWORK
