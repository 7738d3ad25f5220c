/*
 * Checks which output series may be attached to an AC SCUC instance. Each series is a list of time
 * rows, with one row per interval and one value per component, and the expected width comes from
 * the instance's lists or its network. Most tests use a small hand-made instance, fill the series
 * to full shape, spoil one and compare the message; the last repeats this on a parsed network. The
 * instance is passed as a shared pointer to const, so solutions can refer to it without copying.
 */
#include "prob/scuc/solution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

#include "prob/scuc/scuc_inputs.h"
#include "support/test_support.h"
#include "tx/format/matpower/reader.h"
#include "tx/network/uids.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::prob {
namespace {

using testing::component;

// Each row is its own vector, so a test can lengthen or shorten one alone. The value type is
// deduced from the last argument: 1.0 gives doubles and true gives bools, while integer series
// must name std::int64_t, as a plain 7 would give int.
template <class Value>
std::vector<std::vector<Value>> rows(std::size_t count, std::size_t width, Value value) {
  return std::vector<std::vector<Value>>(count, std::vector<Value>(width, value));
}

// 3 buses, 4 intervals, 2 devices, 1 shunt; switching costs: 2 AC lines, 1 transformer, 1 HVDC link.
std::shared_ptr<const AcScucInstance> small_instance() {
  namespace fx = tx::fixtures;
  // Assembled field by field without build_ac_scuc_instance, so the ids are not matched against
  // the network. That leaves the lists free to have sizes unlike the network's.
  AcScucInstance instance;
  instance.network = fx::network_of({1, 2, 3}, {{1, 2}, {2, 3}, {3, 1}});
  instance.inputs.interval_durations.assign(4, 0.25);
  for (const char* uid : {"G1", "G2"}) {
    ScucDevice device{.id = component("generator", uid)};
    device.periods.assign(4, testing::period(1.0));
    instance.inputs.devices.push_back(std::move(device));
  }
  instance.inputs.shunts.push_back(ScucShunt{.id = component("shunt", "S1")});
  // The types are interleaved on purpose of order: filtering must yield L1 then L2 for AC lines
  // and T1 alone for transformers, with D1 in neither. The network has three branches but only two
  // AC line entries, so a width taken from the wrong source shows.
  for (auto [type, uid] : {std::pair{"branch", "L1"}, {"hvdc", "D1"}, {"transformer", "T1"}, {"branch", "L2"}}) {
    instance.inputs.branch_switching_costs.push_back(ScucBranchSwitchingCost{.id = component(type, uid)});
  }
  return std::make_shared<const AcScucInstance>(std::move(instance));
}

// Every series of the small instance at its full shape.
void fill(ScucNetworkOutputs& n, ScucDeviceOutputs& d) {
  // The DC line series are left empty, because the network made above has no DC lines.
  n.bus_vm = n.bus_va = rows(4, 3, 1.0);
  // Tests later change one value to -7 to show that steps are not range-checked.
  n.shunt_step = rows<std::int64_t>(4, 1, 7);
  n.ac_line_on_status = rows(4, 2, true);
  n.transformer_tm = n.transformer_ta = rows(4, 1, 1.0);
  n.transformer_on_status = rows(4, 1, false);
  d.on_status = d.startup_status = d.shutdown_status = rows(4, 2, true);
  for (ScucFloatSeries* series : {&d.p_on, &d.q, &d.p_reg_res_up, &d.p_reg_res_down, &d.p_syn_res, &d.p_nsyn_res,
                                  &d.p_ramp_res_up_online, &d.p_ramp_res_up_offline, &d.p_ramp_res_down_online,
                                  &d.p_ramp_res_down_offline, &d.q_res_up, &d.q_res_down}) {
    *series = rows(4, 2, 0.5);
  }
}

TEST(AcScucSolution, AcceptsEmptyAndFullSeries) {
  const auto instance = small_instance();
  // An empty series counts as not supplied and passes without any row check, so a solution may
  // carry no outputs at all.
  ASSERT_OK_AND_ASSIGN(AcScucSolution empty, build_ac_scuc_solution(instance, Termination::converged, {}, {}, {}));
  EXPECT_EQ(empty.termination, Termination::converged);
  EXPECT_FALSE(empty.objective.has_value() || empty.producer.has_value());
  EXPECT_EQ(empty.residuals, Residuals{});

  ScucNetworkOutputs network;
  ScucDeviceOutputs devices;
  fill(network, devices);
  // The outputs are passed as lvalues, so the originals remain for the comparisons below.
  ASSERT_OK_AND_ASSIGN(AcScucSolution full,
                       build_ac_scuc_solution(instance, Termination::iteration_limit, network, devices, 12.5));
  EXPECT_EQ(full.instance, instance);
  EXPECT_EQ(full.objective, 12.5);
  EXPECT_EQ(full.network_outputs.shunt_step, network.shunt_step);
  EXPECT_EQ(full.device_outputs.q, devices.q);
}

TEST(AcScucSolution, ShapeAndFinitenessFailures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(ScucNetworkOutputs&, ScucDeviceOutputs&)> edit;
    const char* message;  // nullptr: accepted
  };
  // Messages index the time row first: q[1][0] is interval 1, device 0. Four DC rows of width 0
  // are accepted because they match a count of zero components, whereas one value per row is
  // refused. Widening the AC line rows to the network's three branches fails, as two switching
  // entries are of type "branch".
  const std::vector<Case> cases = {
      {"too few rows", [](auto& n, auto&) { n.bus_vm.pop_back(); },
       "bus vm carries 3 time rows; the instance states 4 intervals"},
      {"short row", [](auto& n, auto&) { n.bus_vm[2].pop_back(); },
       "bus vm time row 2 carries 2 values; the instance states 3 components"},
      {"NaN in device q", [nan](auto&, auto& d) { d.q[1][0] = nan; }, "device q[1][0] is not finite: NaN"},
      {"infinity", [inf](auto& n, auto&) { n.transformer_ta[3][0] = -inf; }, "transformer ta[3][0] is not finite: -inf"},
      {"finiteness after its own shape", [inf](auto& n, auto&) {
         // The infinity sits in row 0 and the extra value in row 3, yet the width is reported: the
         // whole shape of a series is checked before its values.
         n.bus_va[0][0] = inf;
         n.bus_va[3].push_back(1.0);
       },
       "bus va time row 3 carries 4 values; the instance states 3 components"},
      {"earlier series first", [nan](auto& n, auto& d) {
         // Device p_on loses a row and bus va gets a NaN. The NaN is reported, so each series is
         // checked in full before the next and bus va comes before p_on.
         d.p_on.pop_back();
         n.bus_va[1][2] = nan;
       },
       "bus va[1][2] is not finite: NaN"},
      {"integer series are not range-checked", [](auto& n, auto&) { n.shunt_step[0][0] = -7; }, nullptr},
      {"AC lines follow the switching entries", [](auto& n, auto&) { n.ac_line_on_status = rows(4, 3, true); },
       "ac line on status time row 0 carries 3 values; the instance states 2 components"},
      {"HVDC entries are neither", [](auto& n, auto&) { n.transformer_on_status = rows(4, 2, true); },
       "transformer on status time row 0 carries 2 values; the instance states 1 components"},
      {"DC lines follow the network", [](auto& n, auto&) { n.dc_line_qdc_to = rows(4, 1, 0.0); },
       "dc line qdc_to time row 0 carries 1 values; the instance states 0 components"},
      {"DC series with empty rows", [](auto& n, auto&) { n.dc_line_pdc_fr = rows(4, 0, 0.0); }, nullptr},
      {"status rows", [](auto&, auto& d) { d.shutdown_status.push_back({true, false}); },
       "device shutdown status carries 5 time rows; the instance states 4 intervals"},
      {"last series", [](auto&, auto& d) { d.q_res_down[0].push_back(0.0); },
       "device q_res_down time row 0 carries 3 values; the instance states 2 components"},
  };
  const auto instance = small_instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScucNetworkOutputs network;
    ScucDeviceOutputs devices;
    // Starting from full series leaves the edit as the only departure from a valid solution; the
    // shared instance is const and needs no renewal.
    fill(network, devices);
    c.edit(network, devices);
    auto built = build_ac_scuc_solution(instance, Termination::converged, std::move(network), std::move(devices), {});
    if (c.message == nullptr) {
      EXPECT_TRUE(built.ok()) << (built.ok() ? "" : ::kelvane::testing::describe_error(built.error()));
      continue;
    }
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(::kelvane::testing::first_code(built.error()), "BUILD.SOLUTION.SHAPE_MISMATCH");
    EXPECT_EQ(::kelvane::testing::first_message(built.error()), c.message);
  }
}

TEST(AcScucSolution, OutputUidsFollowTheInputLists) {
  const auto instance = small_instance();
  // The order is that of the input lists, which lets a consumer of the outputs pair column i with
  // uid i.
  EXPECT_EQ(scuc_device_uids(*instance), (std::vector<std::string_view>{"G1", "G2"}));
  EXPECT_EQ(scuc_shunt_uids(*instance), (std::vector<std::string_view>{"S1"}));
  EXPECT_EQ(scuc_ac_line_uids(*instance), (std::vector<std::string_view>{"L1", "L2"}));
  EXPECT_EQ(scuc_transformer_uids(*instance), (std::vector<std::string_view>{"T1"}));

  // An encoding failure reuses the code of a shape mismatch, so only the message prefix tells them
  // apart.
  const core::Error error = goc3_output_encode_error("depth exceeded");
  EXPECT_EQ(::kelvane::testing::first_code(error), "BUILD.SOLUTION.SHAPE_MISMATCH");
  EXPECT_EQ(::kelvane::testing::first_message(error), "cannot encode GOC3 output JSON: depth exceeded");
}

// The shared case with the inputs made for it: every series at full shape over 24 intervals.
TEST(AcScucSolution, FitsAnInstanceBuiltOnTheSharedCase) {
  const auto path = ::kelvane::testing::public_data_dir() / "matpower" / "pglib_opf_case14_ieee.m";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << path;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto read = tx::read_matpower(bytes.str(), std::nullopt, nullptr);
  // Must come before the value is taken, which is valid only after a successful read.
  ASSERT_TRUE(read.ok());
  tx::BalancedNetwork network = std::move(read).value();
  tx::assign_missing_uids(network);
  ASSERT_OK_AND_ASSIGN(AcScucInstance built, build_ac_scuc_instance(network, testing::inputs_over(network, 24)));
  const auto instance = std::make_shared<const AcScucInstance>(std::move(built));
  const std::size_t buses = network->buses.size();
  // Every branch counts as an AC line here, since the inputs give all switching costs the type
  // "branch"; transformer rows would have width 0.
  const std::size_t lines = network->branches.size();
  const std::size_t devices = network->generators.size();

  // Only some series are filled and the rest stay empty, which shows that presence is decided per
  // series.
  ScucNetworkOutputs outputs;
  outputs.bus_vm = rows(24, buses, 1.0);
  outputs.ac_line_on_status = rows(24, lines, true);
  outputs.shunt_step = rows<std::int64_t>(24, network->shunts.size(), 1);
  ScucDeviceOutputs device_outputs;
  device_outputs.p_on = rows(24, devices, 0.5);
  ASSERT_OK(build_ac_scuc_solution(instance, Termination::converged, outputs, device_outputs, 3.0));

  // Shortens only the last of the 24 rows, so the check must reach the end. The solution built
  // above took its arguments as lvalues, so the same outputs can be used again.
  device_outputs.p_on[23].pop_back();
  auto refused = build_ac_scuc_solution(instance, Termination::converged, outputs, device_outputs, 3.0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(::kelvane::testing::first_message(refused.error()),
            "device p_on time row 23 carries " + std::to_string(devices - 1) + " values; the instance states " +
                std::to_string(devices) + " components");
}

}  // namespace
}  // namespace kelvane::prob
