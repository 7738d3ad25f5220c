// The stored AC SCUC inputs, record by record: every case is read from text and from a held value
// and written back compactly, or refused with that road's message. Each record gets the rows every
// record shares (object in any order with unknown members, missing, repeated and positional
// members, other JSON kinds) and the rows of its own members.
#include "facade/stored/dto/scuc_records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "facade/stored/dto/instance_records.h"
#include "facade/stored/dto/stored_value.h"
#include "facade/stored/dto/record_roads.h"

namespace kelvane::facade::stored::scuc_inputs_tests {
namespace {

namespace json = core::json;

using roads::Case;
using roads::through_held;
using roads::through_text;
using roads::written;

template <class T>
void run_cases(const std::vector<Case>& cases) {
  roads::run_both_roads<T>(cases);
}

// One member in its written form.
struct Member {
  std::string_view name;
  std::string_view value;
};

std::string object_of(const std::vector<Member>& members) {
  std::string out = "{";
  for (const Member& member : members) {
    if (out.size() > 1) out += ',';
    out.append("\"").append(member.name).append("\":").append(member.value);
  }
  return out + "}";
}

std::string scuc_inputs_array_of(const std::vector<Member>& members) {
  std::string out = "[";
  for (const Member& member : members) {
    if (out.size() > 1) out += ',';
    out.append(member.value);
  }
  return out + "]";
}

// The rows every AC SCUC record shares, over its members in order (as written), then its own rows.
template <class T>
void run_record(std::string_view record, const std::vector<Member>& members, std::vector<Case> own) {
  const std::string name(record);
  const std::size_t count = members.size();
  const std::string canonical = object_of(members);
  const std::string first = "`" + std::string(members.front().name) + "`";
  const std::string last = "`" + std::string(members.back().name) + "`";

  std::vector<Member> reversed(members.rbegin(), members.rend());
  reversed.insert(reversed.begin() + 1, Member{"note", R"({"a":[1,null,"x"]})"});
  reversed.insert(reversed.begin(), Member{"Id", "null"});
  std::vector<Member> without_first(members.begin() + 1, members.end());
  std::vector<Member> without_last(members.begin(), members.end() - 1);
  std::vector<Member> without_both(members.begin() + 1, members.end() - 1);
  std::vector<Member> repeated = members;
  repeated.push_back(members.back());
  std::vector<Member> longer = members;
  longer.push_back(Member{"", "0"});

  std::vector<Case> cases = {
      {canonical, "", ""},
      // Unknown members are skipped whatever they hold; members come in any order.
      {object_of(reversed), canonical, ""},
      {object_of(without_first), "error: missing field " + first, ""},
      {object_of(without_last), "error: missing field " + last, ""},
      {object_of(without_both), "error: missing field " + first, ""},
      {object_of(repeated), "error: duplicate field " + last, ""},
      {scuc_inputs_array_of(members), canonical, ""},
      {scuc_inputs_array_of(without_last),
       "error: invalid length " + std::to_string(count - 1) + ", expected struct " + name + " with " +
           std::to_string(count) + " elements",
       ""},
      {scuc_inputs_array_of(longer), "error: trailing characters",
       "error: invalid length " + std::to_string(count + 1) + ", expected " + std::to_string(count) +
           " elements in sequence"},
      {"5", "error: invalid type: integer `5`, expected struct " + name, ""},
      {"null", "error: invalid type: null, expected struct " + name, ""},
      {R"("x")", "error: invalid type: string \"x\", expected struct " + name, ""},
  };
  for (Case& c : own) cases.push_back(std::move(c));
  run_cases<T>(cases);
}

// `members` with the value of `name` replaced (or the member dropped when `value` is empty).
std::string with(const std::vector<Member>& members, std::string_view name, std::string_view value) {
  std::vector<Member> out;
  for (const Member& member : members) {
    if (member.name != name) {
      out.push_back(member);
    } else if (!value.empty()) {
      out.push_back(Member{name, value});
    }
  }
  return object_of(out);
}

// `members` with the values of `changes` in place of their own.
std::string with_all(const std::vector<Member>& members, std::initializer_list<Member> changes) {
  std::vector<Member> out = members;
  for (Member& member : out) {
    for (const Member& change : changes) {
      if (member.name == change.name) member.value = change.value;
    }
  }
  return object_of(out);
}

constexpr std::string_view k_null_float =
    "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\"";

std::string invalid_float(std::string_view text) {
  return "error: invalid value: string \"" + std::string(text) +
         "\", expected a number or one of \"Infinity\", \"-Infinity\", \"NaN\"";
}

// ---- Written forms of the fixtures ----

constexpr std::string_view k_generator = R"({"component_type":"generator","local_id":"G1"})";
constexpr std::string_view k_bus = R"({"component_type":"bus","local_id":"1"})";

const std::vector<Member> k_reserve_limits = {
    {"regulation_up", "1.0"},     {"regulation_down", "2.0"},    {"synchronized", "3.0"},
    {"nonsynchronized", "4.0"},   {"ramping_up_online", "5.0"},  {"ramping_down_online", "6.0"},
    {"ramping_up_offline", "7.0"}, {"ramping_down_offline", "8.0"}};

std::vector<Member> reserve_costs() {
  std::vector<Member> out = k_reserve_limits;
  out.push_back({"reactive_up", "9.0"});
  out.push_back({"reactive_down", "10.0"});
  return out;
}

const std::vector<Member> k_cost_block = {{"marginal_cost", "12.5"}, {"block_size", "40.0"}};

std::vector<Member> period_members(const std::string& blocks, const std::string& costs) {
  return {{"on_status_min", "false"},     {"on_status_max", "true"},       {"active_power_min", "0.0"},
          {"active_power_max", "10.0"},   {"reactive_power_min", "-5.0"},  {"reactive_power_max", "5.0"},
          {"energy_cost_blocks", blocks}, {"reserve_costs", costs}};
}

TEST(StoredScucInputs, DeviceSubRecords) {
  run_record<ScucStartupCostAdjustment>("ScucStartupCostAdjustment", {{"cost", "1.5"}, {"maximum_down_time", "2.0"}},
                                        {});
  const std::vector<Member> limit = {{"start_time", "0.0"}, {"end_time", "4.0"}, {"maximum_startups", "2"}};
  run_record<ScucStartupLimit>(
      "ScucStartupLimit", limit,
      {
          {with(limit, "maximum_startups", "-1"), "error: invalid value: integer `-1`, expected u64", ""},
          {with(limit, "maximum_startups", "2.5"), "error: invalid type: floating point `2.5`, expected u64", ""},
          {with(limit, "maximum_startups", "3.0"), "error: invalid type: floating point `3.0`, expected u64", ""},
          {with(limit, "maximum_startups", R"("3")"), "error: invalid type: string \"3\", expected u64", ""},
          {with(limit, "maximum_startups", "0"), "", ""},
          {with(limit, "maximum_startups", "18446744073709551615"), "", ""},
      });
  const std::vector<Member> requirement = {{"start_time", "0.0"}, {"end_time", "1.0"}, {"energy", "5.0"}};
  run_record<ScucEnergyRequirement>(
      "ScucEnergyRequirement", requirement,
      {
          {with(requirement, "energy", R"("-Infinity")"), "", ""},
          {with(requirement, "energy", "null"), std::string(k_null_float), ""},
          {with(requirement, "energy", "true"), "error: invalid type: boolean `true`, expected f64", ""},
      });
  const std::vector<Member> ramp = {{"up", "1.0"}, {"down", "2.0"}, {"startup", "3.0"}, {"shutdown", "4.0"}};
  run_record<ScucRampLimits>("ScucRampLimits", ramp,
                             {
                                 // A repeated member is refused even with an equal value.
                                 {R"({"up":1,"up":1,"down":2,"startup":3,"shutdown":4})", "error: duplicate field `up`",
                                  ""},
                             });
  std::vector<Member> limits_with_reactive = k_reserve_limits;
  limits_with_reactive.push_back({"reactive_up", "9.0"});
  run_record<ScucReserveLimits>("ScucReserveLimits", k_reserve_limits,
                                {{object_of(limits_with_reactive), object_of(k_reserve_limits), ""}});
  run_record<ScucInitialCommitment>("ScucInitialCommitment",
                                    {{"accumulated_up_time", "3.0"}, {"accumulated_down_time", "0.0"}}, {});
  run_record<ScucEnergyCostBlock>(
      "ScucEnergyCostBlock", k_cost_block,
      {
          {R"({"marginal_cost":12.5,"block_size":40,"extra":{}})", object_of(k_cost_block), ""},
          {R"([12.5,40])", object_of(k_cost_block), ""},
          {R"([12.5])", "error: invalid length 1, expected struct ScucEnergyCostBlock with 2 elements", ""},
          {with(k_cost_block, "block_size", R"("inf")"), invalid_float("inf"), ""},
      });
  run_record<ScucReserveCosts>("ScucReserveCosts", reserve_costs(),
                               {{with(reserve_costs(), "reactive_down", ""), "error: missing field `reactive_down`", ""}});
  const std::string blocks = "[" + object_of(k_cost_block) + "]";
  const std::string costs = object_of(reserve_costs());
  const std::vector<Member> period = period_members(blocks, costs);
  run_record<ScucDevicePeriod>(
      "ScucDevicePeriod", period,
      {
          {with(period, "on_status_min", "1"), "error: invalid type: integer `1`, expected a boolean", ""},
          {with(period, "on_status_max", "null"), "error: invalid type: null, expected a boolean", ""},
          {with(period, "energy_cost_blocks", "[]"), "", ""},
          {with(period, "energy_cost_blocks", "{}"), "error: invalid type: map, expected a sequence", ""},
          {with(period, "reserve_costs", "null"), "error: invalid type: null, expected struct ScucReserveCosts", ""},
      });
}

TEST(StoredScucInputs, ReactiveCapability) {
  constexpr std::string_view expected_tags = "expected one of `none`, `linear`, `bounded`";
  run_cases<ScucReactiveCapability>({
      {R"({"kind":"none"})", "", ""},
      {R"({"slope":1,"kind":"none","note":[]})", R"({"kind":"none"})", ""},
      {R"({"kind":"linear","reactive_power_at_zero_active_power":1.0,"slope":0.5})", "", ""},
      {R"({"slope":0.5,"kind":"linear","reactive_power_at_zero_active_power":1,"slope_min":"x"})",
       R"({"kind":"linear","reactive_power_at_zero_active_power":1.0,"slope":0.5})", ""},
      {R"({"kind":"bounded","reactive_power_at_zero_active_power_min":-1.0,"reactive_power_at_zero_active_power_max":)"
       R"(1.0,"slope_min":0.0,"slope_max":0.5})",
       "", ""},
      // Written non-finite values read back.
      {R"({"kind":"linear","reactive_power_at_zero_active_power":"-Infinity","slope":"NaN"})", "", ""},
      {R"({"kind":"linear","reactive_power_at_zero_active_power":1,"slope":null})", std::string(k_null_float), ""},
      {R"({"kind":"linear","reactive_power_at_zero_active_power":1})", "error: missing field `slope`", ""},
      {R"({"slope":1})", "error: missing field `kind`", ""},
      {R"({"kind":"none","kind":"none"})", "error: duplicate field `kind`", ""},
      {R"({"kind":"Linear"})", "error: unknown variant `Linear`, " + std::string(expected_tags), ""},
      {R"({"kind":"linear","slope":1,"slope":2,"reactive_power_at_zero_active_power":0})",
       "error: duplicate field `slope`", ""},
      // A position names the variant on the held road only.
      {R"({"kind":1,"reactive_power_at_zero_active_power":1,"slope":2})",
       "error: invalid type: integer `1`, expected variant identifier",
       R"({"kind":"linear","reactive_power_at_zero_active_power":1.0,"slope":2.0})"},
      {R"({"kind":3})", "error: invalid type: integer `3`, expected variant identifier",
       "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"kind":null})", "error: invalid type: null, expected variant identifier", ""},
      {R"(["linear",1,2])", R"({"kind":"linear","reactive_power_at_zero_active_power":1.0,"slope":2.0})", ""},
      {R"(["none"])", R"({"kind":"none"})", ""},
      {R"(["none",1])", "error: invalid length 1, expected 0 elements in sequence", ""},
      {R"(["linear",1])",
       "error: invalid length 1, expected struct variant ScucReactiveCapability::Linear with 2 elements", ""},
      {R"(["bounded",1,2,3])",
       "error: invalid length 3, expected struct variant ScucReactiveCapability::Bounded with 4 elements", ""},
      {R"([])", "error: missing field `kind`", ""},
      {R"(5)", "error: invalid type: integer `5`, expected internally tagged enum ScucReactiveCapability", ""},
      {R"(null)", "error: invalid type: null, expected internally tagged enum ScucReactiveCapability", ""},
  });
}

std::string device_text() {
  const std::string period = object_of(period_members("[" + object_of(k_cost_block) + "]", object_of(reserve_costs())));
  static const std::string text = [&] {
    std::string out = R"({"id":)" + std::string(k_generator) +
                      R"(,"kind":"producer","on_cost":1.0,"startup_cost":2.0,"startup_cost_adjustments":[{"cost":1.0,)"
                      R"("maximum_down_time":2.0}],"shutdown_cost":0.5,"startup_limits":[{"start_time":0.0,"end_time":)"
                      R"(4.0,"maximum_startups":2}],"energy_upper_bounds":[{"start_time":0.0,"end_time":1.0,"energy":)"
                      R"(5.0}],"energy_lower_bounds":[],"minimum_up_time":1.0,"minimum_down_time":2.0,"ramp_limits":)"
                      R"({"up":1.0,"down":2.0,"startup":3.0,"shutdown":4.0},"reserve_limits":)" +
                      object_of(k_reserve_limits) +
                      R"(,"initial_on_status":true,"initial_commitment":{"accumulated_up_time":3.0,)"
                      R"("accumulated_down_time":0.0},"reactive_capability":{"kind":"none"},"periods":[)" +
                      period + "]}";
    return out;
  }();
  return text;
}

// The members of `object` (a flat object written by `object_of` or the writer), one level deep.
std::vector<std::string> split_members(std::string_view object) {
  std::vector<std::string> out;
  int depth = 0;
  bool in_string = false;
  std::size_t start = 1;
  for (std::size_t i = 1; i + 1 < object.size(); ++i) {
    const char c = object[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (c == ',' && depth == 0) {
      out.emplace_back(object.substr(start, i - start));
      start = i + 1;
    }
  }
  out.emplace_back(object.substr(start, object.size() - 1 - start));
  return out;
}

// The device's members as name and written value.
std::vector<Member> device_members() {
  static const std::vector<std::string> parts = split_members(device_text());
  std::vector<Member> out;
  for (const std::string& part : parts) {
    const std::size_t colon = part.find("\":");
    out.push_back(Member{std::string_view(part).substr(1, colon - 1), std::string_view(part).substr(colon + 2)});
  }
  return out;
}

TEST(StoredScucInputs, Device) {
  const std::vector<Member> device = device_members();
  ASSERT_EQ(device.size(), 17u);
  EXPECT_EQ(object_of(device), device_text());
  std::vector<Member> sixteen(device.begin(), device.end() - 1);
  std::vector<Member> no_kind_no_periods(device.begin(), device.end() - 1);
  no_kind_no_periods.erase(no_kind_no_periods.begin() + 1);
  run_record<ScucDevice>(
      "ScucDevice", device,
      {
          {scuc_inputs_array_of(sixteen), "error: invalid length 16, expected struct ScucDevice with 17 elements", ""},
          {object_of(no_kind_no_periods), "error: missing field `kind`", ""},
          {with(device, "initial_commitment", ""), "error: missing field `initial_commitment`", ""},
          {with(device, "kind", R"("Producer")"), "error: unknown variant `Producer`, expected `producer` or `consumer`",
           ""},
          {with(device, "kind", R"({"consumer":null})"), with(device, "kind", R"("consumer")"), ""},
          {with(device, "kind", "0"), "error: invalid type: integer `0`, expected variant identifier",
           "error: invalid type: integer `0`, expected string or map"},
          {with(device, "initial_commitment", "null"),
           "error: invalid type: null, expected struct ScucInitialCommitment", ""},
          {with(device, "on_cost", R"("Infinity")"), "", ""},
          {with(device, "on_cost", R"("-Infinity")"), "", ""},
          {with(device, "on_cost", "null"), std::string(k_null_float), ""},
          {with(device, "initial_on_status", "0"), "error: invalid type: integer `0`, expected a boolean", ""},
          {with(device, "periods", "[]"), "", ""},
          {with(device, "startup_limits", "[]"), "", ""},
          {with(device, "periods", "null"), "error: invalid type: null, expected a sequence", ""},
          {with(device, "id", R"(["generator","G2"])"),
           with(device, "id", R"({"component_type":"generator","local_id":"G2"})"), ""},
      });
}

TEST(StoredScucInputs, NetworkSideRecords) {
  const std::string shunt_id = R"({"component_type":"shunt","local_id":"S1"})";
  const std::vector<Member> shunt = {{"id", shunt_id},         {"conductance_per_step", "0.0"},
                                     {"susceptance_per_step", "0.5"}, {"step_min", "-3"},
                                     {"step_max", "2"},         {"initial_step", "1"}};
  run_record<ScucShunt>("ScucShunt", shunt,
                        {
                            {with(shunt, "step_min", "2.0"), "error: invalid type: floating point `2.0`, expected i64",
                             ""},
                            {with(shunt, "step_min", "1e0"), "error: invalid type: floating point `1.0`, expected i64",
                             ""},
                            {with(shunt, "step_max", "9223372036854775808"),
                             "error: invalid value: integer `9223372036854775808`, expected i64", ""},
                            {object_of(shunt).insert(1, R"("label":"x",)"), object_of(shunt), ""},
                        });
  const std::string branch_id = R"({"component_type":"branch","local_id":"L1"})";
  run_record<ScucBranchSwitchingCost>(
      "ScucBranchSwitchingCost", {{"id", branch_id}, {"connection_cost", "1.0"}, {"disconnection_cost", "2.0"}}, {});
  const std::vector<Member> control = {{"id", branch_id},          {"tap_ratio_min", "0.9"}, {"tap_ratio_max", "1.1"},
                                       {"phase_shift_min", "-0.5"}, {"phase_shift_max", "0.5"}};
  std::vector<Member> control_partial(control.begin() + 1, control.end() - 1);
  run_record<ScucTransformerControl>("ScucTransformerControl", control,
                                     {{object_of(control_partial), "error: missing field `id`", ""}});
  const std::string buses = "[" + std::string(k_bus) + "," + std::string(k_bus) + "]";
  const std::vector<Member> active = {
      {"id", R"({"component_type":"active_reserve_zone","local_id":"A1"})"},
      {"buses", buses},
      {"regulation_up_requirement_fraction", "0.1"},
      {"regulation_down_requirement_fraction", "0.2"},
      {"synchronized_requirement_fraction", "0.3"},
      {"nonsynchronized_requirement_fraction", "0.4"},
      {"ramping_up_requirement", R"([1.0,"Infinity"])"},
      {"ramping_down_requirement", "[2.0]"},
      {"regulation_up_violation_cost", "1.0"},
      {"regulation_down_violation_cost", "2.0"},
      {"synchronized_violation_cost", "3.0"},
      {"nonsynchronized_violation_cost", "4.0"},
      {"ramping_up_violation_cost", "5.0"},
      {"ramping_down_violation_cost", "6.0"}};
  std::string active_twice_buses = object_of(active);
  active_twice_buses.insert(1, R"("buses":[],)");
  run_record<ScucActiveReserveZone>(
      "ScucActiveReserveZone", active,
      {
          {with(active, "ramping_up_requirement", "5"), "error: invalid type: integer `5`, expected a sequence", ""},
          {with_all(active, {{"buses", "[]"}, {"ramping_up_requirement", "[]"}, {"ramping_down_requirement", "[]"}}), "",
           ""},
          {active_twice_buses, "error: duplicate field `buses`", ""},
          {with(active, "ramping_down_requirement", "[null]"), std::string(k_null_float), ""},
          {with(active, "ramping_down_requirement", R"(["inf"])"), invalid_float("inf"), ""},
          {with(active, "buses", R"([{"component_type":"bus"}])"), "error: missing field `local_id`", ""},
      });
  const std::vector<Member> reactive = {{"id", R"({"component_type":"reactive_reserve_zone","local_id":"R1"})"},
                                        {"buses", "[]"},
                                        {"reactive_up_requirement", "[1.0]"},
                                        {"reactive_down_requirement", R"(["NaN"])"},
                                        {"reactive_up_violation_cost", "1.0"},
                                        {"reactive_down_violation_cost", "2.0"}};
  run_record<ScucReactiveReserveZone>("ScucReactiveReserveZone", reactive, {});
  const std::string contingency_id = R"({"component_type":"contingency","local_id":"K1"})";
  run_record<ScucContingency>(
      "ScucContingency", {{"id", contingency_id}, {"components", "[" + branch_id + "," + branch_id + "]"}},
      {
          {"[" + contingency_id + ",[]]", R"({"id":)" + contingency_id + R"(,"components":[]})", ""},
          {"[" + contingency_id + "]", "error: invalid length 1, expected struct ScucContingency with 2 elements", ""},
      });
  const std::vector<Member> costs = {{"active_power_balance", "1.0"},
                                     {"reactive_power_balance", "2.0"},
                                     {"branch_thermal_limit", "3.0"},
                                     {"energy_requirement", "4.0"}};
  run_record<ScucViolationCosts>("ScucViolationCosts", costs,
                                 {
                                     {with(costs, "branch_thermal_limit", R"("Infinity")"), "", ""},
                                     {with(costs, "branch_thermal_limit", R"("NaN")"), "", ""},
                                     {with(costs, "branch_thermal_limit", "null"), std::string(k_null_float), ""},
                                 });
}

std::vector<Member> inputs_members() {
  return {{"interval_durations", "[1.0,0.5]"},
          {"devices", "[]"},
          {"shunts", "[]"},
          {"branch_switching_costs", "[]"},
          {"transformer_controls", "[]"},
          {"active_reserve_zones", "[]"},
          {"reactive_reserve_zones", "[]"},
          {"contingencies", "[]"},
          {"violation_costs",
           R"({"active_power_balance":1.0,"reactive_power_balance":2.0,"branch_thermal_limit":3.0,)"
           R"("energy_requirement":4.0})"}};
}

TEST(StoredScucInputs, Inputs) {
  const std::vector<Member> inputs = inputs_members();
  std::vector<Member> no_devices_no_contingencies = inputs;
  no_devices_no_contingencies.erase(no_devices_no_contingencies.begin() + 7);
  no_devices_no_contingencies.erase(no_devices_no_contingencies.begin() + 1);
  const std::string device = device_text();
  run_record<ScucInputs>(
      "ScucInputs", inputs,
      {
          {"{}", "error: missing field `interval_durations`", ""},
          {object_of(no_devices_no_contingencies), "error: missing field `devices`", ""},
          {with(inputs, "interval_durations", R"([1,0.5,"Infinity"])"),
           with(inputs, "interval_durations", R"([1.0,0.5,"Infinity"])"), ""},
          {with(inputs, "interval_durations", "[null]"), std::string(k_null_float), ""},
          {with(inputs, "interval_durations", R"(["inf"])"), invalid_float("inf"), ""},
          {with(inputs, "devices", "[" + device + "," + device + "]"), "", ""},
          {with(inputs, "devices", "{}"), "error: invalid type: map, expected a sequence", ""},
          {with(inputs, "devices", "[5]"), "error: invalid type: integer `5`, expected struct ScucDevice", ""},
          {with(inputs, "contingencies", "null"), "error: invalid type: null, expected a sequence", ""},
          {with(inputs, "violation_costs", "null"), "error: invalid type: null, expected struct ScucViolationCosts",
           ""},
          {with(inputs, "violation_costs", "[1,2,3,4]"), object_of(inputs), ""},
      });
}

TEST(StoredScucInputs, InstanceBody) {
  const std::string inputs = object_of(inputs_members());
  const std::string body = R"({"network":@,"inputs":)" + inputs + "}";
  run_cases<AcScucInstance>({
      {body, "", ""},
      {R"({"inputs":)" + inputs + R"(,"network":@})", body, ""},
      {"[@," + inputs + "]", body, ""},
      {"{}", "error: missing field `network`", ""},
      {R"({"inputs":)" + inputs + "}", "error: missing field `network`", ""},
      {R"({"network":@})", "error: missing field `inputs`", ""},
      {R"({"network":null,"inputs":)" + inputs + "}", "error: invalid type: null, expected struct BalancedNetworkTables",
       ""},
      // Unlike the records inside it, the body refuses members it does not have, before their value.
      {R"({"network":@,"inputs":)" + inputs + R"(,"note":[]})",
       "error: unknown field `note`, expected `network` or `inputs`", ""},
      {R"({"note":1})", "error: unknown field `note`, expected `network` or `inputs`", ""},
      {R"({"network":@,"network":@})", "error: duplicate field `network`", ""},
      {"[@]", "error: invalid length 1, expected struct AcScucInstance with 2 elements", ""},
      {"[@," + inputs + ",1]", "error: trailing characters", "error: invalid length 3, expected 2 elements in sequence"},
      {R"("x")", "error: invalid type: string \"x\", expected struct AcScucInstance", ""},
  });
}

}  // namespace
}  // namespace kelvane::facade::stored::scuc_inputs_tests
