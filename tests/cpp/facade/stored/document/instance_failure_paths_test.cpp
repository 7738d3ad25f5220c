// Instance documents that fail after their network has been read: a later member of the body
// refused by its reader, the rebuilt instance refused by its builder, or the envelope refused after
// the value; also the operating-point collections that carry a network. Each is read with `type`
// before `data` (streamed) and after it (held); nothing read before the failure may outlive it, which
// the sanitizer build checks when the test ends.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "facade/stored/document/module_document.h"
#include "support/stored_texts.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

#define HEAD R"("schema":"kel-ir","version":2,"producer":{"name":"kelvane","version":"0.11.4"})"

// A one-bus balanced network with its reference bus and no generator.
constexpr std::string_view k_instance_failure_paths_balanced =
    R"({"name":"c","base_mva":100,"buses":[{"id":1,"kind":"REF","vm":1.0,"va":0.0,"base_kv":230.0,)"
    R"("vmax":1.1,"vmin":0.9,"area":1,"zone":1,"uid":"b1","extras":{}}],"loads":[],"shunts":[],"branches":[],)"
    R"("generators":[],"storage":[],"hvdc":[],"source_format":"matpower"})";
// A one-bus multiconductor network without a voltage source.
constexpr std::string_view k_multiconductor = testing::k_one_bus_multiconductor_network;
constexpr std::string_view k_selections =
    R"({"terminal_voltage_bounds":{"select":"all"},"conductor_limits":{"select":"none"},)"
    R"("generator_capability":{"select":"all"}})";
constexpr std::string_view k_instance_failure_paths_options = testing::k_default_multiconductor_options;
// The four balanced selections, all "all".
constexpr std::string_view k_balanced_selections =
    R"({"generator_capability":{"select":"all"},"voltage_bounds":{"select":"all"},"thermal_limits":{"select":"all"},)"
    R"("angle_bounds":{"select":"all"}})";
// AC SCUC inputs read whole, over a horizon of one interval of no length.
constexpr std::string_view k_scuc_inputs =
    R"({"interval_durations":[0.0],"devices":[],"shunts":[],"branch_switching_costs":[],"transformer_controls":[],)"
    R"("active_reserve_zones":[],"reactive_reserve_zones":[],"contingencies":[],"violation_costs":)"
    R"({"active_power_balance":1,"reactive_power_balance":1,"branch_thermal_limit":1,"energy_requirement":1}})";

std::string radial_network() {
  std::ifstream in(std::string(KELVANE_TEST_DATA_DIR) + "/lindist/radial.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `{N}` stands for the balanced network, `{M}` for the multiconductor one, `{R}` for the radial
// feeder, `{S}` for the multiconductor selections, `{B}` for the balanced ones, `{O}` for the
// default options, `{I}` for the AC SCUC inputs.
std::string instance_failure_paths_expand(std::string_view body) {
  static const std::string radial = radial_network();
  const std::pair<std::string_view, std::string_view> marks[] = {
      {"{N}", k_instance_failure_paths_balanced}, {"{M}", k_multiconductor}, {"{R}", radial},          {"{S}", k_selections},
      {"{B}", k_balanced_selections}, {"{O}", k_instance_failure_paths_options}, {"{I}", k_scuc_inputs}};
  std::string out(body);
  for (const auto& [mark, text] : marks) {
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + text.size())) {
      out.replace(at, mark.size(), text);
    }
  }
  return out;
}

struct FailureCase {
  std::string_view tag;
  std::string_view body;
  std::string_view message;       // the beginning of the READ.MODULE.INVALID message
  std::string_view held_message = {};  // the same when `data` comes first; empty: as above
  std::string_view after = {};  // envelope members written after the value
};

TEST(InstanceDocumentFailurePaths, NothingOutlivesAFailureAfterTheNetwork) {
  const FailureCase cases[] = {
      // A later member refused by its reader.
      {"DcPfInstance", R"({"network":{N},"approximation":5})", "invalid type: integer `5`, expected a string"},
      {"AcPfInstance", R"({"network":{N},"specifications":[{"kind":"pq","p":1.0}]})", "missing field `q`"},
      {"DcOpfInstance",
       R"({"network":{N},"approximation":"reactance_only","objective":{},"constraints":{"generator_capability":)"
       R"({"select":"every"}}})",
       "unknown variant `every`, expected one of `all`, `none`, `only`"},
      {"AcOpfInstance", R"({"network":{N},"objective":{"terms":[{"term":"cost"}]}})",
       "unknown variant `cost`, expected `network_generator_cost` or `active_power_dispatch_cost`"},
      {"McAcPfInstance", R"({"network":{M},"initial_point":{"quantities":5}})", "invalid type: integer `5`"},
      {"McAcOpfInstance", R"({"network":{M},"objective":{},"constraints":null})",
       "invalid type: null, expected struct MulticonductorActiveConstraints"},
      {"LinDist3FlowOpfInstance",
       R"({"base":{"network":{M},"objective":{},"constraints":{S}},"options":{"unsupported":"Lower"}})",
       "unknown variant `Lower`, expected one of `reject`, `lower`, `approximate`, `permissive`"},
      {"LinDist3FlowOpfInstance", R"({"base":{"network":{M},"objective":{},"constraints":{S}}})",
       "missing field `options`"},
      {"LinDist3FlowPfInstance",
       R"({"formulation":{"base":{"network":{R},"objective":{},"constraints":{S}},"options":{O},"extra":1}})",
       "unknown field `extra`, expected `base` or `options`"},
      {"LinDist3FlowPfInstance",
       R"([[{"network":{R},"objective":{},"constraints":{S},"initial_point":null},{O}],null])",
       "trailing characters", "invalid length 2, expected 1 element in sequence"},
      {"AcScucInstance", R"({"network":{N},"inputs":5})", "invalid type: integer `5`, expected struct ScucInputs"},
      // A second network is refused before it is read; the first one is given up.
      {"AcPfInstance", R"({"network":{N},"specifications":[],"network":{N}})", "duplicate field `network`"},
      // The positional forms: the network first, then a member missing or refused.
      {"DcPfInstance", R"([{N},"reactance_only"])", "invalid length 2, expected struct DcPfInstance with 3 elements"},
      {"AcOpfInstance", R"([{N},{},{B},{"quantities":{}},1])", "trailing characters",
       "invalid length 5, expected 4 elements in sequence"},
      {"McAcOpfInstance", R"([{M},{},{S},{"quantities":[]}])",
       "invalid type: sequence, expected at most 64 operating point quantities"},
      // The initial point refused by its reader after the other members.
      {"DcOpfInstance",
       R"({"network":{N},"approximation":"reactance_only","objective":{},"constraints":{B},)"
       R"("initial_point":{"quantities":{"bus_voltage_angle":{"identities":["1"],"values":[null]}}}})",
       "invalid type: null, expected a JSON number or \"Infinity\", \"-Infinity\", or \"NaN\""},
      {"AcScucInstance", R"({"network":{N},"inputs":{"interval_durations":[1.0],"devices":null}})",
       "invalid type: null, expected a sequence"},
      // The network read, then the instance refused when it is built again.
      {"DcPfInstance", R"({"network":{N},"approximation":"Series_Susceptance"})",
       "unknown branch susceptance formula `Series_Susceptance`"},
      {"AcPfInstance", R"({"network":{N},"specifications":[]})",
       "BUILD.INSTANCE.SHAPE_MISMATCH: AC power flow specifications carry 0 rows; the network has 1 buses"},
      {"AcPfInstance",
       R"({"network":{N},"specifications":[{"kind":"reference","vm":1.0,"va":0.0}],"initial_point":)"
       R"({"quantities":{"bus_voltage":{"identities":[],"values":[]}}}})",
       "`bus_voltage` is not a balanced operating point quantity"},
      {"AcScucInstance", R"({"network":{N},"inputs":{I}})", "BUILD.INSTANCE.SHAPE_MISMATCH: the AC SCUC horizon"},
      {"McAcOpfInstance", R"({"network":{M},"objective":{},"constraints":{S}})",
       "BUILD.INSTANCE.SHAPE_MISMATCH: the multiconductor network states no voltage source"},
      {"AcOpfInstance", R"({"network":{N},"objective":{},"constraints":{"generator_capability":{"select":"all"},)"
                        R"("voltage_bounds":{"select":"all"},"thermal_limits":{"select":"all"},)"
                        R"("angle_bounds":{"select":"all"}}})",
       "BUILD.INSTANCE.NO_GENERATORS: "},
      {"McAcPfInstance", R"({"network":{M}})",
       "BUILD.INSTANCE.SHAPE_MISMATCH: the multiconductor network states no voltage source to anchor the calculation"},
      {"LinDist3FlowOpfInstance", R"({"base":{"network":{M},"objective":{},"constraints":{S}},"options":{O}})",
       "BUILD.INSTANCE.SHAPE_MISMATCH: the multiconductor network states no voltage source"},
      {"LinDist3FlowOpfInstance",
       R"({"base":{"network":{R},"objective":{},"constraints":{S}},"options":{"reference_policy":"explicit",)"
       R"("unsupported":"reject","require_neutral_provenance":false}})",
       "BUILD.LINDIST3FLOW.REFERENCE_INVALID: the explicit reference policy requires a voltage initial point"},
      {"LinDist3FlowPfInstance",
       R"({"formulation":{"base":{"network":{R},"objective":{"terms":[{"term":"active_power_dispatch_cost"}]},)"
       R"("constraints":{S}},"options":{O}}})",
       "BUILD.LINDIST3FLOW.FIXED_DISPATCH_REQUIRED: a fixed-dispatch formulation must have no objective"},
      {"LinDist3FlowPfInstance",
       R"({"formulation":{"base":{"network":{R},"objective":{},"constraints":{S},"initial_point":{"quantities":)"
       R"({"terminal_voltage_angle":{"identities":["nowhere/1"],"values":[0.0]}}}},"options":{O}}})",
       "quantity `terminal_voltage_angle` states 1 identities; the network resolves 12"},
      // Operating-point collections: the network read, then an entry refused.
      {"TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>",
       R"({"network":{N},"time_points":[{"label":"t"}],"values":[{"quantities":5}]})", "invalid type: integer `5`"},
      {"ScenarioSet<kelvane.OperatingPoint<kelvane.BalancedNetwork>>",
       R"({"network":{N},"scenarios":[{"id":"s","quantities":{}},{"id":"s","quantities":{},"id":"t"}]})",
       "duplicate field `id`"},
      // The whole value read and built, then the envelope fails after it.
      {"DcPfInstance", R"({"network":{N},"approximation":"reactance_only"})", "invalid type: integer `5`", {},
       R"("diagnostics":5)"},
      {"LinDist3FlowOpfInstance", R"({"base":{"network":{R},"objective":{},"constraints":{S}},"options":{O}})",
       "unknown field `values`", {}, R"("values":[])"},
  };
  for (const FailureCase& c : cases) {
    const std::string body = instance_failure_paths_expand(c.body);
    const std::string tag = "\"kelvane." + std::string(c.tag) + "\"";
    const std::string after = c.after.empty() ? "}" : "," + std::string(c.after) + "}";
    const std::string documents[] = {
        "{" HEAD R"(,"value":{"type":)" + tag + R"(,"data":)" + body + "}" + after,
        "{" HEAD R"(,"value":{"data":)" + body + R"(,"type":)" + tag + "}" + after,
    };
    for (const std::string& document : documents) {
      const bool type_first = &document == &documents[0];
      SCOPED_TRACE(std::string(c.tag) + (type_first ? " type first" : " data first"));
      const std::string_view message = type_first || c.held_message.empty() ? c.message : c.held_message;
      core::Result<GeneralModule> read = read_module_document(document);
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(kelvane::testing::first_code(read.error()), "READ.MODULE.INVALID");
      EXPECT_EQ(kelvane::testing::first_message(read.error()).substr(0, message.size()), message)
          << kelvane::testing::first_message(read.error());
    }
  }
}

}  // namespace
}  // namespace kelvane::facade

#undef HEAD
