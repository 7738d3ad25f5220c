/*
 * Checks the solution side of LinDist3Flow: the mapping from record identities to positions in the
 * value lists, the line limit checks computed from those values, and the two solution builders.
 * The topology inside an instance fixes the order of nodes and line conductors, and every value
 * list must have the length of its axis. Limit checks combine line powers with squared voltages
 * and with limits taken from the line or its line code. Tests break one link at a time by editing
 * the tables before the instance is built, or the finished instance and its values afterwards.
 */
#include "prob/lindist/solution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "prob/lindist/feeder.h"
#include "support/test_support.h"

namespace kelvane::prob {
namespace {

using kelvane::testing::first_code;
using kelvane::testing::first_message;

// EXPECT is used because the fatal ASSERT macros need a function returning void.
LinDist3FlowOpfInstance instance_of(dist::MulticonductorNetworkTables tables) {
  auto built = build_lindist3flow_instance(testing::base_of(std::move(tables)), {});
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : kelvane::testing::describe_error(built.error()));
  return std::move(built).value();
}

// Values of the radial feeder (9 nodes, 6 line-conductor rows, one source of 3 terminals, one
// generator of 3 channels): squared voltages 1, powers P 3 and Q 4 on every row.
LinDist3FlowOpfValues feeder_values() {
  // The numbers suit hand calculation and are not a solved flow: P 3 and Q 4 give an apparent
  // power of 5, and at squared voltage 1 the current is 5 as well.
  LinDist3FlowOpfValues values;
  values.terminal_voltage_magnitude_squared.assign(9, 1.0);
  values.line_active_power.assign(6, 3.0);
  values.line_reactive_power.assign(6, 4.0);
  values.generator_active_power.assign(3, 0.0);
  values.generator_reactive_power.assign(3, 0.0);
  values.source_active_power.assign(3, 0.0);
  values.source_reactive_power.assign(3, 0.0);
  return values;
}

dist::MulticonductorNetworkTables feeder() {
  dist::MulticonductorNetworkTables t = testing::radial_feeder();
  t.generators = {testing::generator("g", "b1")};
  return t;
}

TEST(LinDist3FlowValues, LengthsMatchTheAxes) {
  const LinDist3FlowOpfInstance instance = instance_of(feeder());
  struct Case {
    std::function<void(LinDist3FlowOpfValues&)> edit;
    const char* message;
  };
  // One row per list, with entries removed or added, so that lists which are too long are refused
  // as well as those too short.
  const Case cases[] = {
      {[](auto& v) { v.terminal_voltage_magnitude_squared.pop_back(); },
       "terminal squared voltage carries 8 values; expected 9"},
      {[](auto& v) { v.line_active_power.clear(); }, "line active power carries 0 values; expected 6"},
      {[](auto& v) { v.line_reactive_power.push_back(1); }, "line reactive power carries 7 values; expected 6"},
      {[](auto& v) { v.generator_active_power.pop_back(); }, "generator active power carries 2 values; expected 3"},
      {[](auto& v) { v.generator_reactive_power.push_back(0); }, "generator reactive power carries 4 values; expected 3"},
      {[](auto& v) { v.source_active_power.clear(); }, "source active power carries 0 values; expected 3"},
      {[](auto& v) { v.source_reactive_power.push_back(0); }, "source reactive power carries 4 values; expected 3"},
  };
  for (const Case& c : cases) {
    LinDist3FlowOpfValues values = feeder_values();
    c.edit(values);
    auto checked = check_lindist3flow_values(instance, values);
    ASSERT_FALSE(checked.ok()) << c.message;
    EXPECT_EQ(first_code(checked.error()), "BUILD.SOLUTION.SHAPE_MISMATCH");
    EXPECT_EQ(first_message(checked.error()), c.message);
  }
  auto axes = check_lindist3flow_values(instance, feeder_values());
  ASSERT_OK(axes);
  // Bus s takes positions 0 to 2 and b1 takes 3 to 5, which puts b1/2 at 4.
  EXPECT_EQ(axes->terminals.at({"b1", "2"}), 4u);
  // Conductor positions count from zero within a line: l1 fills rows 0 to 2, so position 1 of l2
  // is row 4.
  EXPECT_EQ(axes->line_conductors.at({"l2", 1}), 4u);
  EXPECT_EQ(axes->generators.at("g"), (std::pair<std::size_t, std::size_t>{0, 3}));
  EXPECT_EQ(axes->voltage_sources.at("src"), (std::pair<std::size_t, std::size_t>{0, 3}));
}

TEST(LinDist3FlowValues, DuplicateIdentities) {
  LinDist3FlowOpfInstance cased = instance_of(feeder());
  // Nodes 3 and 6 now differ only in the case of the bus name. They must collide, and the message
  // gives the spelling of the second one.
  cased.assessment.topology->nodes[3] = ConductorNode{"Bus1", "1"};
  cased.assessment.topology->nodes[6] = ConductorNode{"bus1", "1"};
  LinDist3FlowOpfInstance lines = instance_of(feeder());
  // Row 5 is the third conductor of l2. Giving it position 1 makes it repeat row 4.
  lines.assessment.topology->conductors[5].conductor_position = 1;
  dist::MulticonductorNetworkTables two = feeder();
  // The two generators sit on different buses, but the name alone is the identity. The instance
  // itself still builds, and the duplicate is caught when the axes are made.
  two.generators.push_back(testing::generator("g", "b2"));
  const LinDist3FlowOpfInstance generators = instance_of(std::move(two));
  struct Case {
    const LinDist3FlowOpfInstance* instance;
    const char* message;
  };
  for (const Case& c : {Case{&cased, "duplicate terminal identity `bus1/1`"},
                        Case{&lines, "duplicate line conductor identity `l2`"},
                        Case{&generators, "duplicate generator identity `g`"}}) {
    auto axes = build_lindist3flow_axes(*c.instance);
    ASSERT_FALSE(axes.ok()) << c.message;
    EXPECT_EQ(first_code(axes.error()), "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN");
    EXPECT_EQ(first_message(axes.error()), c.message);
  }
}

TEST(LinDist3FlowLimitChecks, ApparentPowerAgainstTheLineLimit) {
  dist::MulticonductorNetworkTables t = feeder();
  // Line l1 carries 5 on each conductor against limits of 4, 5 and 6, while l2 has no limit and
  // adds no check.
  t.lines[0].s_max = dist::FloatList{4, 5, 6};
  auto checks = compute_lindist3flow_limit_checks(instance_of(std::move(t)), feeder_values());
  ASSERT_OK(checks);
  ASSERT_EQ(checks->size(), 3u);
  const LinDist3FlowLimitCheck& first = (*checks)[0];
  EXPECT_EQ(first.line, "l1");
  EXPECT_EQ(first.conductor, 0u);
  EXPECT_EQ(first.kind, LinDist3FlowLimitKind::line_apparent_power);
  EXPECT_EQ(first.value, std::hypot(3.0, 4.0));
  EXPECT_EQ(first.limit, 4.0);
  // 5 / 4 = 1.25. The second conductor comes out at exactly 1.0 and does not count as overloaded,
  // so the comparison is strict.
  EXPECT_EQ(first.loading_ratio, 1.25);
  EXPECT_TRUE(first.overloaded);
  // An exceeded limit is reported here without having been enforced as a constraint.
  EXPECT_FALSE(first.constraint_enforced);
  EXPECT_EQ((*checks)[1].loading_ratio, 1.0);
  EXPECT_FALSE((*checks)[1].overloaded);
}

TEST(LinDist3FlowLimitChecks, CurrentsFromTheLineCodeAtBothEnds) {
  dist::MulticonductorNetworkTables t = feeder();
  // Stored as LC1 and named by the line as lc1, so the lookup has to ignore case. The limits go on
  // this code alone, which leaves l1 without any.
  t.linecodes.push_back(testing::linecode("LC1"));
  t.linecodes.back().i_max = dist::FloatList{10, 10, 10};
  // From and to are swapped against the direction of supply. The from-side current must use the
  // voltage at b2, as the line is written, and not that of the end nearer the source.
  t.lines[1] = testing::line("l2", "b2", "b1", {"1", "2", "3"}, "lc1");  // written towards the source
  const LinDist3FlowOpfInstance instance = instance_of(std::move(t));
  LinDist3FlowOpfValues values = feeder_values();
  values.terminal_voltage_magnitude_squared = {1, 1, 1, 1, 1, 1, 4, 4, 4};  // b2 at squared voltage 4
  auto checks = compute_lindist3flow_limit_checks(instance, values);
  ASSERT_OK(checks);
  ASSERT_EQ(checks->size(), 6u);  // l1 has no limits; l2 two current checks per conductor
  EXPECT_EQ((*checks)[0].line, "l2");
  EXPECT_EQ((*checks)[0].kind, LinDist3FlowLimitKind::line_current_from);
  // 5 / 2 = 2.5 at b2, while the to side at b1 has voltage 1 and gives 5. Against the limit of 10
  // that is a loading of 0.5.
  EXPECT_EQ((*checks)[0].value, 2.5);  // from side is b2: S / sqrt(4)
  EXPECT_EQ((*checks)[1].kind, LinDist3FlowLimitKind::line_current_to);
  EXPECT_EQ((*checks)[1].value, 5.0);
  EXPECT_EQ((*checks)[1].loading_ratio, 0.5);
  // Checks run conductor by conductor, from side before to side, so the last of the six belongs to
  // conductor 2.
  EXPECT_EQ((*checks)[5].conductor, 2u);
}

TEST(LinDist3FlowLimitChecks, Refusals) {
  struct Case {
    const char* name;
    // Runs on the tables before the instance is built. The second edit changes the finished
    // topology or the values, which allows states the builder itself would not produce.
    std::function<void(dist::MulticonductorNetworkTables&)> network;
    std::function<void(LinDist3FlowOpfInstance&, LinDist3FlowOpfValues&)> edit;
    const char* message;
  };
  auto none = [](auto&, auto&) {};
  // Rows 3 to 5 of the topology are the conductors of l2 and node 8 is b2/3. The voltage and
  // endpoint cases set a current limit first, because without one the line needs no endpoint
  // voltage. A wrong list length gives one general message here, not the detailed one from
  // check_lindist3flow_values. Position 3 is refused because a list of three limits ends at
  // position 2.
  const Case cases[] = {
      {"axes", [](auto&) {}, [](auto&, auto& v) { v.line_active_power.pop_back(); },
       "fixed-dispatch values do not match the topology node/conductor axes"},
      {"missing_line_row", [](auto&) {},
       [](auto& i, auto&) { i.assessment.topology->conductors[5].source_line_row = 7; },
       "topology names missing line row 7"},
      {"missing_linecode", [](auto& t) { t.lines[0].linecode = "nope"; }, none,
       "line `l1` names missing linecode `nope`"},
      {"short_limit_list", [](auto& t) { t.lines[0].i_max = dist::FloatList{1, 2}; }, none,
       "line `l1` current limit has 2 entries, expected 3"},
      {"zero_limit", [](auto& t) { t.linecodes[0].s_max = dist::FloatList{1, 0, 1}; }, none,
       "line `l1` apparent-power limit entry 1 must be finite and positive"},
      {"non_finite_power", [](auto&) {}, [](auto&, auto& v) { v.line_reactive_power[1] = NAN; },
       "line `l1` conductor 1 has non-finite power"},
      {"zero_squared_voltage", [](auto& t) { t.lines[1].i_max = dist::FloatList{1, 1, 1}; },
       [](auto&, auto& v) { v.terminal_voltage_magnitude_squared[8] = 0; },
       "line `l2` endpoint `b2/3` has nonpositive or non-finite squared voltage"},
      {"endpoint_off_the_axis", [](auto& t) { t.lines[1].i_max = dist::FloatList{1, 1, 1}; },
       [](auto& i, auto&) { i.assessment.topology->conductors[3].child.terminal = "9"; },
       "line `l2` endpoint `b2/9` is absent from the node axis"},
      {"conductor_past_the_limit_list", [](auto& t) { t.lines[1].s_max = dist::FloatList{1, 1, 1}; },
       [](auto& i, auto&) { i.assessment.topology->conductors[4].conductor_position = 3; },
       "line `l2` conductor 3 has no limit entry"},
  };
  for (const Case& c : cases) {
    dist::MulticonductorNetworkTables t = feeder();
    c.network(t);
    LinDist3FlowOpfInstance instance = instance_of(std::move(t));
    LinDist3FlowOpfValues values = feeder_values();
    c.edit(instance, values);
    auto checks = compute_lindist3flow_limit_checks(instance, values);
    ASSERT_FALSE(checks.ok()) << c.name;
    // Whatever the cause, callers see the same limit-check code, so the message is what separates
    // the cases.
    EXPECT_EQ(first_code(checks.error()), "BUILD.SOLUTION.LIMIT_CHECK_INVALID") << c.name;
    EXPECT_EQ(first_message(checks.error()), c.message) << c.name;
  }
}

TEST(LinDist3FlowSolutions, LimitChecksOnlyForAConvergedPowerFlow) {
  dist::MulticonductorNetworkTables t = feeder();
  // The limit of 4 lies below the apparent power of 5, so a check would have something to report
  // in both runs below.
  t.lines[0].s_max = dist::FloatList{4, 4, 4};
  auto pf = build_lindist3flow_pf_instance(testing::base_of(std::move(t)), {});
  ASSERT_OK(pf);
  auto instance = std::make_shared<const LinDist3FlowPfInstance>(std::move(pf).value());
  // The values are accepted and kept after an iteration stop, but no limit checks are derived from
  // them because they are not a converged flow.
  auto stopped = build_lindist3flow_pf_solution(instance, Termination::iteration_limit, feeder_values());
  ASSERT_OK(stopped);
  EXPECT_TRUE(stopped->limit_checks.empty());
  EXPECT_FALSE(stopped->residuals);
  EXPECT_FALSE(stopped->producer);
  auto converged = build_lindist3flow_pf_solution(instance, Termination::converged, feeder_values());
  ASSERT_OK(converged);
  EXPECT_EQ(converged->limit_checks.size(), 3u);

  // The optimal power flow solution reuses the formulation held by the power flow instance, so
  // both cover the same network and axes.
  auto opf_instance = std::make_shared<const LinDist3FlowOpfInstance>(instance->formulation);
  auto opf = build_lindist3flow_opf_solution(opf_instance, Termination::converged, feeder_values(), 12.5);
  ASSERT_OK(opf);
  // The objective is stored as the caller gave it. The feeder values contain nothing that would
  // add up to 12.5.
  EXPECT_EQ(opf->objective, 12.5);
  LinDist3FlowOpfValues short_values = feeder_values();
  // Zero entries against an expected three: a converged termination does not excuse lists of the
  // wrong length.
  short_values.source_reactive_power.clear();
  EXPECT_FALSE(build_lindist3flow_opf_solution(opf_instance, Termination::converged, short_values, 0).ok());
}

}  // namespace
}  // namespace kelvane::prob
