/*
 * Checks how a dispatchable device record and its time series record become one typed device,
 * first by uid through JSON and at the end from a series struct filled by hand. The JSON tests
 * start from a valid pair of member lists, change them with `with`, turn them into text with
 * object_text and index the parsed trees into a decode context before projecting. Values are
 * chosen to differ by member and period, so a mix-up shows as a wrong number. The failure table
 * also fixes which problem is reported first when there are several.
 */
#include "prob/goc3/projection.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "prob/goc3/goc3_fixtures.h"

namespace kelvane::prob {
namespace {

using testing::failure_text;
using testing::tree_of;

using Members = std::vector<std::pair<std::string, std::string>>;

// A producer with every member the projection reads, the reactive capability linear.
Members base_device() {
  // Values are raw JSON text, which is why strings carry their own quotes. The limits from
  // `in_service_time_lb` to `p_ramp_res_down_offline_ub` run from 4 to 17 without a repeat, so two
  // swapped members cannot pass unnoticed. The bounded capability members are present although the
  // linear flag is set, so a test can switch forms by changing the two flags.
  return {{"uid", "\"G\""},
          {"device_type", "\"producer\""},
          {"initial_status", R"({"on_status": 1, "accu_up_time": 4, "accu_down_time": 0})"},
          {"on_cost", "1"},
          {"startup_cost", "2"},
          {"startup_states", "[[0.5, 3]]"},
          {"shutdown_cost", "3"},
          {"startups_ub", "[[0, 2, 1]]"},
          {"energy_req_ub", "[[0, 2, 9]]"},
          {"energy_req_lb", "[]"},
          {"in_service_time_lb", "4"},
          {"down_time_lb", "5"},
          {"p_ramp_up_ub", "6"},
          {"p_ramp_down_ub", "7"},
          {"p_startup_ramp_ub", "8"},
          {"p_shutdown_ramp_ub", "9"},
          {"p_reg_res_up_ub", "10"},
          {"p_reg_res_down_ub", "11"},
          {"p_syn_res_ub", "12"},
          {"p_nsyn_res_ub", "13"},
          {"p_ramp_res_up_online_ub", "14"},
          {"p_ramp_res_down_online_ub", "15"},
          {"p_ramp_res_up_offline_ub", "16"},
          {"p_ramp_res_down_offline_ub", "17"},
          {"q_linear_cap", "1"},
          {"q_bound_cap", "0"},
          {"q_0", "0.5"},
          {"beta", "-0.25"},
          {"q_0_lb", "-1"},
          {"q_0_ub", "1"},
          {"beta_lb", "-2"},
          {"beta_ub", "2"}};
}

Members base_series() {
  // Each series has two entries, matching the default period count of `project`. The second cost
  // period is an empty list, which is valid and means no blocks.
  Members series = {{"uid", "\"G\""},      {"on_status_lb", "[0, 1]"}, {"on_status_ub", "[1, 1]"},
                    {"p_lb", "[0, 0.5]"},  {"p_ub", "[1, 2]"},         {"q_lb", "[-1, -2]"},
                    {"q_ub", "[1, 2]"},    {"cost", "[[[10, 1], [20, 2]], []]"}};
  // The position in this list determines the expected costs in MapsEveryMember, so a name that is
  // moved or inserted changes those numbers.
  const char* reserve[] = {"p_reg_res_up_cost",         "p_reg_res_down_cost",        "p_syn_res_cost",
                           "p_nsyn_res_cost",           "p_ramp_res_up_online_cost",  "p_ramp_res_down_online_cost",
                           "p_ramp_res_up_offline_cost", "p_ramp_res_down_offline_cost", "q_res_up_cost",
                           "q_res_down_cost"};
  // Series i holds i in the first period and i + 100 in the second. A cost of 107 can thus only be
  // `p_ramp_res_down_offline_cost`, at position 7, in the second period.
  for (int i = 0; i < 10; ++i) {
    series.emplace_back(reserve[i], "[" + std::to_string(i) + ", " + std::to_string(i + 100) + "]");
  }
  return series;
}

// Replaces (or with an empty text removes) a member; adds it when absent.
Members with(Members members, const std::string& name, const std::string& text) {
  // The list is a copy, so the caller's base stays intact and calls can be nested to make several
  // changes.
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->first != name) continue;
    if (text.empty()) {
      // Erasing invalidates the iterator; the return below leaves the loop before it is used
      // again.
      members.erase(it);
    } else {
      it->second = text;
    }
    return members;
  }
  // Removing a member that is not there falls through to here and leaves the list as it was.
  if (!text.empty()) members.emplace_back(name, text);
  return members;
}

std::string object_text(const Members& members) {
  std::string out = "{";
  // The text is inserted without quoting or checking, so a case can supply any JSON type or number
  // spelling, such as `1.0` in place of `1`. A size above 1 means something follows the opening
  // brace, so a comma is needed.
  for (const auto& [name, text] : members) out += (out.size() > 1 ? ", \"" : "\"") + name + "\": " + text;
  return out + "}";
}

// Keeps the two trees together with the context whose indexes are built from them. Members are
// destroyed in reverse order, so the context goes before the trees.
struct Projected {
  core::json::ValueTree devices;
  core::json::ValueTree series;
  Goc3DecodeContext context;
};

// Wraps each record in a one-element array, because the indexes are built from sections, and
// projects uid `G`. The result is read after `held` is gone, so a projected device must not refer
// back to the trees.
Goc3Result<ScucDevice> project(const Members& device, const Members& series, std::size_t periods = 2) {
  Projected held{tree_of("[" + object_text(device) + "]"), tree_of("[" + object_text(series) + "]"), {}};
  held.context.simple_dispatchable_device = testing::index_of("simple_dispatchable_device", held.devices.root());
  held.context.simple_dispatchable_device_series =
      testing::index_of("simple_dispatchable_device time series", held.series.root());
  held.context.time_periods = periods;
  return project_goc3_device(held.context, "G");
}

TEST(Goc3DeviceProjection, MapsEveryMember) {
  auto projected = project(base_device(), base_series());
  ASSERT_TRUE(projected.ok()) << failure_text(projected);
  const ScucDevice& d = projected.value();
  EXPECT_EQ(d.id.to_string(), "generator/G");
  EXPECT_EQ(d.kind, ScucDeviceKind::producer);
  EXPECT_EQ(d.on_cost, 1.0);
  EXPECT_EQ(d.startup_cost, 2.0);
  ASSERT_EQ(d.startup_cost_adjustments.size(), 1u);
  // The state [0.5, 3] is read as cost first, then the longest down time it applies to.
  EXPECT_EQ(d.startup_cost_adjustments[0].cost, 0.5);
  EXPECT_EQ(d.startup_cost_adjustments[0].maximum_down_time, 3.0);
  EXPECT_EQ(d.shutdown_cost, 3.0);
  ASSERT_EQ(d.startup_limits.size(), 1u);
  // In [0, 2, 1] the third field is the count; the first two bound the interval.
  EXPECT_EQ(d.startup_limits[0].maximum_startups, 1u);
  ASSERT_EQ(d.energy_upper_bounds.size(), 1u);
  EXPECT_EQ(d.energy_upper_bounds[0].energy, 9.0);
  EXPECT_TRUE(d.energy_lower_bounds.empty());
  EXPECT_EQ(d.minimum_up_time, 4.0);
  EXPECT_EQ(d.minimum_down_time, 5.0);
  EXPECT_EQ(d.ramp_limits.up, 6.0);
  EXPECT_EQ(d.ramp_limits.shutdown, 9.0);
  EXPECT_EQ(d.reserve_limits.regulation_up, 10.0);
  EXPECT_EQ(d.reserve_limits.ramping_down_online, 15.0);
  EXPECT_EQ(d.reserve_limits.ramping_up_offline, 16.0);
  EXPECT_EQ(d.reserve_limits.ramping_down_offline, 17.0);
  EXPECT_TRUE(d.initial_on_status);
  EXPECT_EQ(d.initial_commitment.accumulated_up_time, 4.0);
  ASSERT_TRUE(std::holds_alternative<ScucReactiveLinear>(d.reactive_capability));
  EXPECT_EQ(std::get<ScucReactiveLinear>(d.reactive_capability).slope, -0.25);
  ASSERT_EQ(d.periods.size(), 2u);
  // Flags come from `on_status_lb` [0, 1], so the two periods must differ.
  EXPECT_FALSE(d.periods[0].on_status_min);
  EXPECT_TRUE(d.periods[1].on_status_min);
  EXPECT_EQ(d.periods[1].active_power_min, 0.5);
  EXPECT_EQ(d.periods[1].reactive_power_min, -2.0);
  ASSERT_EQ(d.periods[0].energy_cost_blocks.size(), 2u);
  // The second block is [20, 2]: marginal cost first, block size second.
  EXPECT_EQ(d.periods[0].energy_cost_blocks[1].marginal_cost, 20.0);
  EXPECT_EQ(d.periods[0].energy_cost_blocks[1].block_size, 2.0);
  EXPECT_TRUE(d.periods[1].energy_cost_blocks.empty());
  const ScucReserveCosts& costs = d.periods[1].reserve_costs;
  // The second period is checked because its costs are offset by 100: position 0 gives 100 and
  // position 9 gives 109.
  EXPECT_EQ(costs.regulation_up, 100.0);
  EXPECT_EQ(costs.ramping_up_online, 104.0);
  EXPECT_EQ(costs.ramping_down_online, 105.0);
  EXPECT_EQ(costs.ramping_up_offline, 106.0);
  EXPECT_EQ(costs.ramping_down_offline, 107.0);
  EXPECT_EQ(costs.reactive_down, 109.0);
}

TEST(Goc3DeviceProjection, KindAndReactiveCapabilityForms) {
  struct KindCase {
    const char* device_type;  // "" : absent
    ScucDeviceKind kind;
    const char* id;
  };
  // The type is not validated here: absent, a number or `Consumer` with a capital all fall back to
  // producer. Of these cases only the exact text `consumer` gives a consumer, and the kind also
  // decides whether the id starts with `generator` or `load`.
  const KindCase kinds[] = {{"\"producer\"", ScucDeviceKind::producer, "generator/G"},
                            {"", ScucDeviceKind::producer, "generator/G"},
                            {"1", ScucDeviceKind::producer, "generator/G"},
                            {"\"Consumer\"", ScucDeviceKind::producer, "generator/G"},
                            {"\"consumer\"", ScucDeviceKind::consumer, "load/G"}};
  for (const KindCase& c : kinds) {
    SCOPED_TRACE(c.device_type);
    auto projected = project(with(base_device(), "device_type", c.device_type), base_series());
    ASSERT_TRUE(projected.ok()) << failure_text(projected);
    EXPECT_EQ(projected.value().kind, c.kind);
    EXPECT_EQ(projected.value().id.to_string(), c.id);
  }

  // Both flags must change, because leaving the linear flag at 1 would select two forms, which is
  // refused.
  auto bounded = project(with(with(base_device(), "q_linear_cap", "0"), "q_bound_cap", "1"), base_series());
  ASSERT_TRUE(bounded.ok()) << failure_text(bounded);
  const auto& form = std::get<ScucReactiveBounded>(bounded.value().reactive_capability);
  EXPECT_EQ(form.reactive_power_at_zero_active_power_min, -1.0);
  EXPECT_EQ(form.reactive_power_at_zero_active_power_max, 1.0);
  EXPECT_EQ(form.slope_min, -2.0);
  EXPECT_EQ(form.slope_max, 2.0);

  // Neither form: q_0 and beta are not read.
  auto none = project(with(with(with(base_device(), "q_linear_cap", "0"), "q_0", ""), "beta", ""), base_series());
  ASSERT_TRUE(none.ok()) << failure_text(none);
  EXPECT_TRUE(std::holds_alternative<ScucReactiveNone>(none.value().reactive_capability));
}

TEST(Goc3DeviceProjection, FirstFailureInReadingOrder) {
  struct Case {
    const char* name;
    Members device;
    Members series;
    const char* message;
  };
  const Members d = base_device();
  const Members s = base_series();
  // Cases with two faults fix the reading order: `initial_status` is reported before `on_cost`,
  // and `on_cost` before `shutdown_cost`. The flags must be the integers 0 or 1, so 2, 1.0, true
  // and an absent flag share one message. Renaming the series record to `H` leaves the device
  // without a series, which reads as an unknown uid. Series lengths are compared with the two
  // declared periods, so both one and three entries are refused.
  const std::vector<Case> cases = {
      {"two capability forms", with(d, "q_bound_cap", "1"), s,
       "simple_dispatchable_device `G` selects two reactive capability forms"},
      {"linear flag 2", with(d, "q_linear_cap", "2"), s, "simple_dispatchable_device `G` `q_linear_cap` is not 0 or 1"},
      {"linear flag 1.0", with(d, "q_linear_cap", "1.0"), s, "simple_dispatchable_device `G` `q_linear_cap` is not 0 or 1"},
      {"linear flag true", with(d, "q_linear_cap", "true"), s,
       "simple_dispatchable_device `G` `q_linear_cap` is not 0 or 1"},
      {"bound flag absent", with(d, "q_bound_cap", ""), s, "simple_dispatchable_device `G` `q_bound_cap` is not 0 or 1"},
      {"bounded member absent", with(with(with(d, "q_linear_cap", "0"), "q_bound_cap", "1"), "beta_lb", ""), s,
       "missing numeric field `beta_lb`"},
      {"no initial status", with(with(d, "initial_status", ""), "on_cost", ""), s,
       "missing object field `initial_status`"},
      {"initial status a number", with(d, "initial_status", "1"), s, "missing object field `initial_status`"},
      {"on and shutdown costs absent", with(with(d, "on_cost", ""), "shutdown_cost", ""), s,
       "missing numeric field `on_cost`"},
      {"startup states absent", with(d, "startup_states", ""), s,
       "simple_dispatchable_device `G` missing `startup_states`"},
      {"startup state of three", with(d, "startup_states", "[[1, 2, 3]]"), s,
       "simple_dispatchable_device `G` `startup_states` entry does not have two fields"},
      {"startups absent", with(d, "startups_ub", ""), s, "simple_dispatchable_device `G` missing `startups_ub`"},
      {"startups not an array", with(d, "startups_ub", "{}"), s,
       "simple_dispatchable_device `G` `startups_ub` is not an array"},
      {"startup count negative", with(d, "startups_ub", "[[0, 1, -1]]"), s,
       "simple_dispatchable_device `G` `startups_ub[0]` must hold two finite numbers and a nonnegative integer"},
      {"energy entry of two", with(d, "energy_req_lb", "[[0, 1]]"), s,
       "simple_dispatchable_device `G` `energy_req_lb` entry does not have three fields"},
      {"ramp limit a string", with(d, "p_startup_ramp_ub", "\"8\""), s, "missing numeric field `p_startup_ramp_ub`"},
      {"on status 2", with(d, "initial_status", R"({"on_status": 2, "accu_up_time": 0, "accu_down_time": 0})"), s,
       "missing binary integer field `on_status`"},
      {"accumulated time absent", with(d, "initial_status", R"({"on_status": 0, "accu_up_time": 0})"), s,
       "missing numeric field `accu_down_time`"},
      {"series absent", d, with(s, "uid", "\"H\""), "unknown uid `G`"},
      {"series member absent", d, with(s, "q_ub", ""), "simple_dispatchable_device time series `G` missing `q_ub`"},
      {"series too short", d, with(s, "p_ub", "[1]"),
       "simple_dispatchable_device time series `G` `p_ub` has 1 periods; expected 2"},
      {"reserve cost too long", d, with(s, "q_res_down_cost", "[1, 2, 3]"),
       "simple_dispatchable_device time series `G` `q_res_down_cost` has 3 periods; expected 2"},
      {"on status bound not binary", d, with(s, "on_status_ub", "[1, 1.0]"),
       "simple_dispatchable_device time series `G` `on_status_ub`[1] is not the binary integer 0 or 1"},
      {"cost periods not an array", d, with(s, "cost", "5"), "expected an array of cost periods"},
      {"cost periods short", d, with(s, "cost", "[[]]"),
       "simple_dispatchable_device time series `G` `cost` has 1 periods; expected 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_text(project(c.device, c.series)), c.message);
  }
}

TEST(Goc3DeviceProjection, UnknownDeviceAndOverlongUid) {
  // With empty indexes the lookup of the uid is the first thing to fail.
  Goc3DecodeContext context;
  EXPECT_EQ(failure_text(project_goc3_device(context, "nobody")), "unknown uid `nobody`");

  // Both records carry the same 70000-character uid, so the lookups succeed and the refusal comes
  // from forming the component id.
  const std::string uid(70000, 'g');
  const Members device = with(base_device(), "uid", "\"" + uid + "\"");
  const Members series = with(base_series(), "uid", "\"" + uid + "\"");
  // The context is built here because `project` is fixed to uid `G`. The trees are named locals so
  // that they live as long as the context indexed from them.
  const auto devices = tree_of("[" + object_text(device) + "]");
  const auto series_tree = tree_of("[" + object_text(series) + "]");
  context.simple_dispatchable_device = testing::index_of("simple_dispatchable_device", devices.root());
  context.simple_dispatchable_device_series = testing::index_of("simple_dispatchable_device time series", series_tree.root());
  // Must equal the two entries of each base series, or the length check could answer in place of
  // the id check.
  context.time_periods = 2;
  EXPECT_EQ(failure_text(project_goc3_device(context, uid)),
            "VALIDATE.COMPONENT.INVALID_ID: a component type and local identity must both be nonempty and bounded");
}

TEST(Goc3Devices, ProjectsEveryDeviceOfTheProblemInOrder) {
  const auto document = tree_of(testing::read_fragment("problem_sections.json"));
  const Goc3DecodeContext context = testing::context_of(document);
  auto devices = read_goc3_devices(context);
  ASSERT_TRUE(devices.ok()) << failure_text(devices);
  ASSERT_EQ(devices.value().size(), 3u);
  // P1, C1, P2 is not sorted order, so a reader that sorted devices by uid would fail here.
  EXPECT_EQ(devices.value()[0].id.to_string(), "generator/P1");
  EXPECT_EQ(devices.value()[1].id.to_string(), "load/C1");
  EXPECT_EQ(devices.value()[2].id.to_string(), "generator/P2");
  EXPECT_EQ(devices.value()[0].startup_limits.size(), 2u);
  EXPECT_EQ(devices.value()[1].energy_lower_bounds[0].energy, 1.5);
  EXPECT_TRUE(std::holds_alternative<ScucReactiveBounded>(devices.value()[1].reactive_capability));
  EXPECT_TRUE(std::holds_alternative<ScucReactiveNone>(devices.value()[2].reactive_capability));
  // The two periods differ by 0.5, so reading the same entry for both would be noticed.
  EXPECT_EQ(devices.value()[0].periods[0].reserve_costs.reactive_down, 10.0);
  EXPECT_EQ(devices.value()[0].periods[1].reserve_costs.reactive_down, 10.5);
}

}  // namespace
}  // namespace kelvane::prob

namespace kelvane::prob {
namespace {

TEST(Goc3DevicePeriodProjection, EachPeriodTakesItsEntryOfEverySeries) {
  // The series is filled by hand with three periods, so the step from series to periods is tested
  // without JSON or a context. The values of the middle period differ from at least one neighbour:
  // an upper power limit of 1.1 or 1.3 in place of 1.2 would reveal a shift by one.
  Goc3DeviceSeries series;
  series.on_status_lb = {false, true, false};
  series.on_status_ub = {true, true, false};
  series.p_lb = {0.1, 0.2, 0.3};
  series.p_ub = {1.1, 1.2, 1.3};
  series.q_lb = {-1, -2, -3};
  series.q_ub = {1, 2, 3};
  series.cost = {{{10, 0.5}}, {}, {{20, 1}, {30, 2}}};
  for (std::size_t k = 0; k < series.reserve_costs.size(); ++k) {
    // Series k holds k, 10 + k and 20 + k, so in the middle period `ramping_down_online`, at
    // position 5, must be 15 and `reactive_down`, at position 9, must be 19.
    series.reserve_costs[k] = {static_cast<double>(k), 10.0 + static_cast<double>(k), 20.0 + static_cast<double>(k)};
  }
  const std::vector<ScucDevicePeriod> periods = project_goc3_device_periods(series, 0, 3);
  ASSERT_EQ(periods.size(), 3u);
  const ScucDevicePeriod& second = periods[1];
  EXPECT_TRUE(second.on_status_min);
  EXPECT_TRUE(second.on_status_max);
  EXPECT_EQ(second.active_power_min, 0.2);
  EXPECT_EQ(second.active_power_max, 1.2);
  EXPECT_EQ(second.reactive_power_min, -2.0);
  EXPECT_EQ(second.reactive_power_max, 2.0);
  EXPECT_TRUE(second.energy_cost_blocks.empty());
  EXPECT_EQ(second.reserve_costs.regulation_up, 10.0);
  EXPECT_EQ(second.reserve_costs.ramping_down_online, 15.0);
  EXPECT_EQ(second.reserve_costs.reactive_down, 19.0);
  ASSERT_EQ(periods[2].energy_cost_blocks.size(), 2u);
  EXPECT_EQ(periods[2].energy_cost_blocks[1].marginal_cost, 30.0);
  EXPECT_EQ(periods[2].energy_cost_blocks[1].block_size, 2.0);
  // The bounds are half-open: 2 to 2 covers nothing, and 1 to 3 starts with the middle period,
  // whose upper limit is 1.2. Entries are taken by their absolute period number, not counted from
  // the start of the range.
  EXPECT_TRUE(project_goc3_device_periods(series, 2, 2).empty());
  EXPECT_EQ(project_goc3_device_periods(series, 1, 3).front().active_power_max, 1.2);
}

}  // namespace
}  // namespace kelvane::prob
