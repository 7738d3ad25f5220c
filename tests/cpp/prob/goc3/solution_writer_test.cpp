/*
 * Checks that `emit_goc3_solution` turns interval-by-component tables into one record per uid, and
 * that it refuses inputs whose identities, shapes or values do not fit. A small instance and a
 * fully populated solution serve as the valid baseline. One test decodes the written text and
 * compares it with the tables, while the refusal test edits one aspect of the baseline at a time.
 * The solution holds its instance as shared const data, so edits to the instance must come before
 * the solution is built.
 */
#include "prob/goc3/solution_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "prob/scuc/scuc_inputs.h"
#include "support/test_support.h"
#include "tx/network/balanced_network.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::prob {
namespace {

using testing::component;

// Builds a table of `count` rows with `width` equal values each, for cases where only the shape
// matters.
template <class Value>
std::vector<std::vector<Value>> goc3_rows(std::size_t count, std::size_t width, Value value) {
  return std::vector<std::vector<Value>>(count, std::vector<Value>(width, value));
}

// 2 buses, 2 intervals; generator g1 and load c1; shunt s1; AC line l1, transformer t1; DC line d1.
AcScucInstance pair_instance() {
  namespace fx = tx::fixtures;
  AcScucInstance instance;
  tx::BalancedNetwork network = fx::network_of({1, 2}, {{1, 2}, {1, 2}});
  tx::buses_mut(network)[0].uid = "b1";
  tx::buses_mut(network)[1].uid = "b2";
  tx::branches_mut(network)[0].uid = "l1";
  tx::branches_mut(network)[1].uid = "t1";
  // The tap ratio makes this branch a transformer. The branch before it keeps the fixture's tap
  // and is written as an AC line, although both live in the same network list.
  tx::branches_mut(network)[1].tap = 1.05;
  tx::generators_mut(network).push_back(fx::generator(1));
  tx::generators_mut(network).back().uid = "g1";
  tx::loads_mut(network).push_back(fx::load(2));
  tx::loads_mut(network).back().uid = "c1";
  tx::shunts_mut(network).push_back(fx::shunt(2));
  tx::shunts_mut(network).back().uid = "s1";
  tx::hvdc_mut(network).emplace_back();
  tx::hvdc_mut(network).back().uid = "d1";
  instance.network = std::move(network);
  instance.inputs.interval_durations = {1.0, 0.5};
  instance.inputs.devices.push_back(ScucDevice{.id = component("generator", "g1")});
  instance.inputs.devices.push_back(ScucDevice{.id = component("load", "c1")});
  instance.inputs.shunts.push_back(ScucShunt{.id = component("shunt", "s1")});
  // One cost table serves AC lines and transformers, told apart by the component type. The
  // transformer comes first here although the line comes first in the network, so the order need
  // not match.
  instance.inputs.branch_switching_costs.push_back(ScucBranchSwitchingCost{.id = component("transformer", "t1")});
  instance.inputs.branch_switching_costs.push_back(ScucBranchSwitchingCost{.id = component("branch", "l1")});
  instance.inputs.transformer_controls.push_back(ScucTransformerControl{.id = component("transformer", "t1")});
  return instance;
}

// Every table at its full shape, each value distinct so a misplaced column shows.
AcScucSolution full_solution(AcScucInstance instance) {
  AcScucSolution solution;
  // The instance is moved into a const object, so it can no longer be edited through the solution.
  solution.instance = std::make_shared<const AcScucInstance>(std::move(instance));
  ScucNetworkOutputs& n = solution.network_outputs;
  ScucDeviceOutputs& d = solution.device_outputs;
  n.bus_vm = {{1.0, 1.01}, {0.99, 1.02}};
  n.bus_va = {{0.0, -0.1}, {0.05, 0.25}};
  n.shunt_step = {{1}, {-2}};
  n.ac_line_on_status = {{true}, {false}};
  n.transformer_tm = {{1.05}, {1.1}};
  n.transformer_ta = {{0.0}, {0.01}};
  n.transformer_on_status = {{false}, {true}};
  // 1e308 lies near the top of the double range, so it checks that a huge but finite value is
  // accepted and survives the round trip.
  n.dc_line_pdc_fr = {{10.0}, {1e308}};
  n.dc_line_qdc_fr = {{2.0}, {3.0}};
  n.dc_line_qdc_to = {{-2.0}, {-3.0}};
  d.on_status = {{true, false}, {true, true}};
  double next = 0.0;
  // Each table starts one higher than the one before, and its four entries step by 0.25. The
  // twelfth, `q_res_down`, starts at 11, so device g1 holds 11.0 then 11.5 and device c1 holds
  // 11.25 then 11.75.
  for (ScucFloatSeries* table : {&d.p_on, &d.q, &d.p_reg_res_up, &d.p_reg_res_down, &d.p_syn_res, &d.p_nsyn_res,
                                 &d.p_ramp_res_up_online, &d.p_ramp_res_up_offline, &d.p_ramp_res_down_online,
                                 &d.p_ramp_res_down_offline, &d.q_res_up, &d.q_res_down}) {
    *table = {{next, next + 0.25}, {next + 0.5, next + 0.75}};
    next += 1.0;
  }
  return solution;
}

TEST(Goc3SolutionWriter, WritesEveryColumnUnderItsUid) {
  const AcScucSolution solution = full_solution(pair_instance());
  ASSERT_OK_AND_ASSIGN(const std::string text, emit_goc3_solution(solution));
  ASSERT_EQ(text.back(), '\n');
  // Decoding the text checks the columns through field names and uids, without tying the test to
  // the whole layout.
  const auto decoded = read_solution_document_text(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  const TimeSeriesOutput& out = decoded.value().time_series_output;
  const ScucNetworkOutputs& n = solution.network_outputs;
  const ScucDeviceOutputs& d = solution.device_outputs;
  ASSERT_EQ(out.bus.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    // The table is read down a column: entry `k` of both interval rows becomes the series of bus
    // `k`.
    EXPECT_EQ(out.bus[k].vm, (std::vector<double>{n.bus_vm[0][k], n.bus_vm[1][k]}));
    EXPECT_EQ(out.bus[k].va, (std::vector<double>{n.bus_va[0][k], n.bus_va[1][k]}));
  }
  EXPECT_EQ(out.bus[1].uid, "b2");
  EXPECT_EQ(out.shunt[0].step, (std::vector<std::int64_t>{1, -2}));
  ASSERT_EQ(out.simple_dispatchable_device.size(), 2u);
  EXPECT_EQ(out.simple_dispatchable_device[1].uid, "c1");
  // Status values are written as integers. Device c1 is column 1 of `on_status`, false then true,
  // which gives 0 then 1.
  EXPECT_EQ(out.simple_dispatchable_device[1].on_status, (Goc3StatusList{0, 1}));
  EXPECT_EQ(out.simple_dispatchable_device[1].p_ramp_res_down_online,
            (std::vector<double>{d.p_ramp_res_down_online[0][1], d.p_ramp_res_down_online[1][1]}));
  EXPECT_EQ(out.simple_dispatchable_device[0].q_res_down, (std::vector<double>{11.0, 11.5}));
  ASSERT_EQ(out.ac_line.size(), 1u);
  EXPECT_EQ(out.ac_line[0].uid, "l1");
  // The line's status runs 1, 0 and the transformer's 0, 1, so swapping the two branch tables
  // would show.
  EXPECT_EQ(out.ac_line[0].on_status, (Goc3StatusList{1, 0}));
  EXPECT_EQ(out.two_winding_transformer[0].uid, "t1");
  EXPECT_EQ(out.two_winding_transformer[0].tm, (std::vector<double>{1.05, 1.1}));
  EXPECT_EQ(out.two_winding_transformer[0].on_status, (Goc3StatusList{0, 1}));
  EXPECT_EQ(out.dc_line[0].pdc_fr, (std::vector<double>{10.0, 1e308}));
  // A whole-number double keeps its decimal part and stands on its own indented line.
  EXPECT_NE(text.find("          10.0,\n"), std::string::npos);
  // Written twice, the same bytes.
  ASSERT_OK_AND_ASSIGN(const std::string again, emit_goc3_solution(solution));
  EXPECT_EQ(again, text);
}

TEST(Goc3SolutionWriter, ZeroIntervalsWriteEmptySeries) {
  AcScucInstance instance = pair_instance();
  // With no intervals, the default-constructed tables have the required zero rows. The buses are
  // still written, each with an empty series, so the absence of values is not an error here.
  instance.inputs.interval_durations.clear();
  AcScucSolution solution;
  solution.instance = std::make_shared<const AcScucInstance>(std::move(instance));
  ASSERT_OK_AND_ASSIGN(const std::string text, emit_goc3_solution(solution));
  EXPECT_NE(text.find("\"vm\": [],"), std::string::npos) << text;
}

TEST(Goc3SolutionWriter, RefusesAnyMismatch) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // `edit_instance` changes the inputs or network and `edit_solution` changes the tables. A null
  // `message` marks a case that must succeed.
  struct Case {
    const char* name;
    std::function<void(AcScucInstance&)> edit_instance;
    std::function<void(AcScucSolution&)> edit_solution;
    const char* message;
  };
  const auto none_i = [](AcScucInstance&) {};
  const auto none_s = [](AcScucSolution&) {};
  // Identity is the component type together with the uid. Retyping g1 as a load therefore yields
  // two findings in one message, a missing generator/g1 and an unexpected load/g1. A NaN tap
  // likewise turns l1 into a transformer, so its cost under the branch type no longer matches.
  const std::vector<Case> cases = {
      {"device repeated",
       [](AcScucInstance& i) { i.inputs.devices.push_back(ScucDevice{.id = component("generator", "g1")}); }, none_s,
       "GOC3 output simple_dispatchable_device table repeats component generator/g1"},
      {"device typed by the wrong kind",
       [](AcScucInstance& i) { i.inputs.devices[0] = ScucDevice{.id = component("load", "g1")}; }, none_s,
       "GOC3 output simple_dispatchable_device table is missing generator/g1 and contains unexpected load/g1"},
      {"device missing", [](AcScucInstance& i) { i.inputs.devices.pop_back(); }, none_s,
       "GOC3 output simple_dispatchable_device table is missing load/c1"},
      {"shunt without uid", [](AcScucInstance& i) { tx::shunts_mut(i.network).back().uid.reset(); }, none_s,
       "GOC3 output shunt table requires every shunt to have a uid"},
      {"network repeats a generator",
       [](AcScucInstance& i) { tx::generators_mut(i.network).push_back(tx::generators_mut(i.network).back()); },
       none_s, "the instance network repeats generator/g1"},
      {"NaN tap makes a transformer",
       [](AcScucInstance& i) { tx::branches_mut(i.network)[0].tap = std::numeric_limits<double>::quiet_NaN(); },
       none_s,
       "GOC3 output AC line and transformer switching cost table is missing transformer/l1 and contains "
       "unexpected branch/l1"},
      {"switching cost of another type",
       [](AcScucInstance& i) {
         // Line d1 exists in the network, but the switching cost table covers only AC lines and
         // transformers, so an hvdc entry is unexpected.
         i.inputs.branch_switching_costs.push_back(ScucBranchSwitchingCost{.id = component("hvdc", "d1")});
       },
       none_s, "GOC3 output AC line and transformer switching cost table contains unexpected hvdc/d1"},
      {"transformer control missing", [](AcScucInstance& i) { i.inputs.transformer_controls.clear(); }, none_s,
       "GOC3 output two_winding_transformer control table is missing transformer/t1"},
      {"empty table with intervals", none_i, [](AcScucSolution& s) { s.network_outputs.bus_va.clear(); },
       "bus.va carries 0 time rows; GOC3 output requires 2"},
      {"short step row", none_i, [](AcScucSolution& s) { s.network_outputs.shunt_step[1].clear(); },
       "shunt.step time row 1 carries 0 values; GOC3 output requires 1"},
      {"status row", none_i, [](AcScucSolution& s) { s.device_outputs.on_status[0].push_back(true); },
       "simple_dispatchable_device.on_status time row 0 carries 3 values; GOC3 output requires 2"},
      {"first non-finite in row order", none_i,
       [nan, inf](AcScucSolution& s) {
         // The later row is spoiled first, yet the message must name [0][1]. The search goes
         // through interval 0 before interval 1, whichever column the bad value is in.
         s.device_outputs.q[1][0] = nan;
         s.device_outputs.q[0][1] = -inf;
       },
       "simple_dispatchable_device.q[0][1] is not finite: -inf"},
      {"start-up status is not read", none_i,
       [](AcScucSolution& s) { s.device_outputs.startup_status = goc3_rows(5, 1, true); }, nullptr},
      {"bus without uid",
       [](AcScucInstance& i) { tx::buses_mut(i.network)[0].uid.reset(); }, none_s,
       "the instance contains a bus without a uid"},
      {"dc line without uid", [](AcScucInstance& i) { tx::hvdc_mut(i.network)[0].uid.reset(); }, none_s,
       "the instance contains a dc_line without a uid"},
      {"bus and device share a uid",
       [](AcScucInstance& i) { tx::buses_mut(i.network)[1].uid = "c1"; }, none_s,
       "GOC3 output uid `c1` is repeated in bus and simple_dispatchable_device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh instance for each case keeps one edit from leaking into the next.
    AcScucInstance instance = pair_instance();
    c.edit_instance(instance);
    AcScucSolution solution = full_solution(std::move(instance));
    c.edit_solution(solution);
    const auto written = emit_goc3_solution(solution);
    // The start-up table in this case has 5 rows of 1 value, which does not fit 2 intervals and 2
    // devices. It must still be written without error, because that table takes no part in the
    // output.
    if (c.message == nullptr) {
      EXPECT_OK(written);
      continue;
    }
    // Every refusal carries the same code, so only the message tells the cases apart.
    ASSERT_ERROR("BUILD.SOLUTION.SHAPE_MISMATCH", c.message, written);
  }
}

TEST(Goc3SolutionWriter, RepeatedUidNamesBothSections) {
  // The repeated uid is second in its own section, so the search must look past first entries. The
  // message names the section holding the earlier occurrence first.
  const std::vector<Goc3UidSection> sections = {{"bus", {"a"}}, {"shunt", {"s1"}}, {"dc_line", {"b", "s1"}}};
  EXPECT_EQ(find_repeated_goc3_uid(sections), "GOC3 output uid `s1` is repeated in shunt and dc_line");
  // A repeat inside one section is reported too, with that section named twice.
  EXPECT_EQ(find_repeated_goc3_uid({{"bus", {"x", "x"}}}), "GOC3 output uid `x` is repeated in bus and bus");
  EXPECT_FALSE(find_repeated_goc3_uid({{"bus", {"x"}}, {"shunt", {"y"}}}).has_value());
}

}  // namespace
}  // namespace kelvane::prob
