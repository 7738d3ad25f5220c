/*
 * Runs a problem fragment, edited copies of it and a few inline documents through the problem
 * decoder or the uid uniqueness check, and compares the outcome or the refusal text. The unedited
 * fragment is shown to decode, so a refusal of a copy comes from its edit. Edits match the
 * fragment's literal text, spaces and newlines included, so reformatting the fragment or moving
 * its records breaks them. Where an edit violates two rules at once, the expected message also
 * fixes which check answers first.
 */
#include "prob/goc3/problem_decoder.h"
#include "prob/goc3/section_checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "goc3_fixtures.h"

namespace kelvane::prob {
namespace {

using testing::failure_text;
using testing::read_fragment;
using testing::tree_of;

// The fixture problem with the first occurrence of `from` replaced by `to`.
std::string edited(std::string_view from, std::string_view to) {
  std::string text = read_fragment("case/problem.json");
  const std::size_t at = text.find(from);
  // A pattern that is not found is recorded as a failure but does not stop the test; the text then
  // goes on unedited, so the case usually fails a second time on its message.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A document that unexpectedly decodes gives "<no failure>", so the comparison in the calling test
// fails with readable text. The result is a string of its own and outlives the local tree.
std::string decode_failure(const std::string& text) {
  const auto tree = tree_of(text);
  return failure_text(decode_goc3_problem(tree.root()));
}

TEST(Goc3ProblemDecoder, FixtureDecodes) {
  const auto tree = tree_of(read_fragment("case/problem.json"));
  auto inputs = decode_goc3_problem(tree.root());
  // The assertion must come before value() is taken, since a failed result holds an error in its
  // place.
  ASSERT_TRUE(inputs.ok()) << failure_text(inputs);
  const ScucInputs& value = inputs.value();
  EXPECT_EQ(value.interval_durations, (std::vector<double>{1.0, 0.5}));
  ASSERT_EQ(value.branch_switching_costs.size(), 2u);  // AC lines first, then transformers
  EXPECT_EQ(value.branch_switching_costs[0].id.component_type(), "branch");
  EXPECT_EQ(value.branch_switching_costs[1].id.component_type(), "transformer");
  EXPECT_EQ(value.violation_costs.energy_requirement, 10000.0);
  EXPECT_EQ(value.devices.size(), 2u);
  EXPECT_EQ(value.devices[0].periods.size(), 2u);
}

TEST(Goc3ProblemDecoder, RootRefusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Several cases fix an order of checks. Turning `reliability` into an array and adding `x`
  // reports `x`, so unknown root fields come before the type of the known ones. Renaming
  // `e_vio_cost` to `e_vio` reports the unknown name, not the missing cost. The limits are strict:
  // equal timestamps `b`, `b` and a base of 0 are both refused.
  const Case cases[] = {
      {edited("{\n \"network\"", "{\"metadata\": 1, \"network\""), "`root` contains unknown field `metadata`"},
      {edited("\"reliability\": {", "\"reliability\": [1], \"x\": {"), "`root` contains unknown field `x`"},
      {R"({"network": {}, "time_series_input": {}, "reliability": []})", "missing required object `reliability`"},
      {R"({"time_series_input": {}, "reliability": {}})",
       "GO Challenge 3 JSON read error: missing object `network`"},
      {edited("\"season\": \"Winter\"", "\"timestamp_start\": \"b\", \"timestamp_stop\": \"b\""),
       "`network.general` requires timestamp_start < timestamp_stop; found `b`, `b`"},
      {edited("\"season\": \"Winter\"", "\"timestamp_start\": 1, \"timestamp_stop\": \"b\""),
       "required `network.general.timestamp_start` has the wrong JSON type or value"},
      {edited("\"base_norm_mva\": 100.0", "\"base_norm_mva\": -1"),
       "`network.general.base_norm_mva` must be greater than zero"},
      {edited("\"base_norm_mva\": 100.0", "\"base_norm_mva\": 0"),
       "`network.general.base_norm_mva` must be greater than zero"},
      {edited("\"e_vio_cost\": 10000.0", "\"e_vio\": 1"), "`network.violation_cost` contains unknown field `e_vio`"},
      {edited(",\n   \"e_vio_cost\": 10000.0", ""), "missing required `network.violation_cost.e_vio_cost`"},
      {edited("\"time_periods\": 2", "\"time_periods\": -3"), "`time_series_input.general.time_periods` is negative"},
      {edited("\"time_periods\": 2", "\"time_periods\": 0"),
       "`time_series_input.general.time_periods` must be greater than zero"},
      {edited("\"time_periods\": 2", "\"time_periods\": 2.5"),
       "required `time_series_input.general.time_periods` has the wrong JSON type or value"},
      {edited("\"time_periods\": 2", "\"time_periods\": 3"),
       "`time_series_input.general.interval_duration` has 2 periods; expected 3"},
      {edited("\"contingency\"", "\"contingencies\""), "`reliability` contains unknown field `contingencies`"},
      {edited("\"general\": {\n   \"season\"", "\"development\": 1, \"general\": {\n   \"season\""),
       "required `network.development` has the wrong JSON type or value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(decode_failure(c.text), c.message);
  }
}

TEST(Goc3ProblemDecoder, DeclaredPeriodsNeverSizeAnything) {
  // The declared count is a trillion while the fragment holds two durations. Reserving memory or
  // looping by the declared count before comparing it with the real length would exhaust memory or
  // overrun the time limit below.
  const std::string text = edited("\"time_periods\": 2", "\"time_periods\": 1000000000000");
  // The clock starts after the fragment has been read and edited, so the 200 ms cover parsing and
  // decoding but not that file access.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(decode_failure(text), "`time_series_input.general.interval_duration` has 2 periods; expected 1000000000000");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(Goc3ProblemDecoder, BusAndShuntRecords) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The replaced text selects the record: `"vm": 1.01` belongs to bus_1, and 1.2 lies above its
  // upper bound of 1.1. The `zz`, `aa` case also drops the required `type`, yet the unknown field
  // is reported, and `aa` is named first although `zz` precedes it in the text. A step bound of
  // 1.0 is refused for its spelling, since steps must be written as integers.
  const Case cases[] = {
      {edited("\"vm\": 1.01", "\"vm\": 1.2"),
       "`network.bus[bus_1]` requires vm_lb <= initial_status.vm <= vm_ub; found 0.9, 1.2, 1.1"},
      {edited("\"vm_lb\": 0.9", "\"vm_lb\": 0"), "`network.bus[bus_0].vm_lb` must be greater than zero"},
      {edited("\"vm\": 1.0,", "\"vm_pu\": 1, \"vm\": 1.0,"),
       "`network.bus[bus_0].initial_status` contains unknown field `vm_pu`"},
      {edited("\"type\": \"Slack\"", "\"type\": 1"), "required `network.bus[bus_0].type` has the wrong JSON type or value"},
      {edited("\"type\": \"Slack\"", "\"zz\": 1, \"aa\": 2"), "`network.bus[bus_0]` contains unknown field `aa`"},
      // An empty uid passes the record checks; the build phase refuses it.
      {edited("\"uid\": \"bus_0\"", "\"uid\": \"\""), "bus item missing `uid`"},
      {edited("\"step_ub\": 2", "\"step_ub\": 1.0"),
       "required `network.shunt[sh_1].step_ub` has the wrong JSON type or value"},
      {edited("\"step_lb\": 0", "\"step_lb\": -1"),
       "`network.shunt[sh_1]` requires 0 <= step_lb <= initial_status.step <= step_ub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(decode_failure(c.text), c.message);
  }
}

TEST(Goc3ProblemDecoder, UidsAreOneNamespace) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Each edit makes two records of different sections share a uid. The message names the earlier
  // place first; network records are shown by uid, contingencies by position.
  const Case cases[] = {
      {edited("\"uid\": \"sh_1\"", "\"uid\": \"bus_2\""),
       "component uid `bus_2` is repeated at `network.bus[bus_2]` and `network.shunt[bus_2]`"},
      {edited("\"uid\": \"gen_1\"", "\"uid\": \"bus_2\""),
       "component uid `bus_2` is repeated at `network.bus[bus_2]` and `network.simple_dispatchable_device[bus_2]`"},
      {edited("\"uid\": \"ctg_1\"", "\"uid\": \"line_1\""),
       "component uid `line_1` is repeated at `network.ac_line[line_1]` and `reliability.contingency[0]`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto tree = tree_of(c.text);
    // The uniqueness check is called directly, so no other check of the decoder can answer before
    // it.
    EXPECT_EQ(failure_text(require_unique_goc3_uids(tree.root())), c.message);
  }
  // The repeat need not be adjacent: `c1` stands at positions 0 and 2 with `c2` between. The empty
  // `network` object shows that this check tolerates absent sections.
  const auto twice = tree_of(
      R"({"network": {}, "reliability": {"contingency": [{"uid": "c1"}, {"uid": "c2"}, {"uid": "c1"}]}})");
  EXPECT_EQ(failure_text(require_unique_goc3_uids(twice.root())),
            "component uid `c1` is repeated at `reliability.contingency[0]` and `reliability.contingency[2]`");
  // Two empty uids count as a repeat, and because an empty uid cannot name a record the places are
  // given by position.
  const auto empty = tree_of(R"({"network": {"bus": [{"uid": ""}, {"uid": ""}]}, "reliability": {"contingency": []}})");
  EXPECT_EQ(failure_text(require_unique_goc3_uids(empty.root())),
            "component uid `` is repeated at `network.bus[0]` and `network.bus[1]`");
  // Uids are compared with case, so `L1` and `l1` are different components.
  const auto cased = tree_of(
      R"({"network": {"bus": [{"uid": "L1"}, {"uid": "l1"}]}, "reliability": {"contingency": []}})");
  EXPECT_TRUE(require_unique_goc3_uids(cased.root()).ok());
}

TEST(Goc3ProblemDecoder, RefusalsOnlyTheBuildPhaseFinds) {
  // A uid repeated in a time series section counts once in the uid sets; the index refuses it.
  const auto repeated = tree_of(edited("\"uid\": \"prz_1\",\n    \"RAMPING_RESERVE_UP\"",
                                       "\"uid\": \"prz_1\", \"RAMPING_RESERVE_UP\": [0, 0], \"RAMPING_RESERVE_DOWN\": "
                                       "[0, 0]}, {\"uid\": \"prz_1\",\n    \"RAMPING_RESERVE_UP\""));
  EXPECT_EQ(failure_text(decode_goc3_problem(repeated.root())),
            "duplicate active_zonal_reserve time series uid `prz_1`");
  // Each required section is present but empty and the one declared period has its duration, so
  // the document gets past the section checks and the empty bus list is what stops it.
  const auto no_buses = tree_of(R"({"network": {"general": {"base_norm_mva": 100}, "violation_cost": {
      "p_bus_vio_cost": 1, "q_bus_vio_cost": 1, "s_vio_cost": 1, "e_vio_cost": 1}, "bus": [], "shunt": [],
      "simple_dispatchable_device": [], "ac_line": [], "two_winding_transformer": [], "dc_line": [],
      "active_zonal_reserve": [], "reactive_zonal_reserve": []},
    "time_series_input": {"general": {"time_periods": 1, "interval_duration": [1]}, "simple_dispatchable_device": [],
      "active_zonal_reserve": [], "reactive_zonal_reserve": []},
    "reliability": {"contingency": []}})");
  EXPECT_EQ(failure_text(decode_goc3_problem(no_buses.root())), "missing non-empty `network.bus`");
}

TEST(Goc3ProblemDecoder, EmptyContingencyListIsAccepted) {
  std::string text = read_fragment("case/problem.json");
  const std::size_t at = text.find("\"contingency\": [");
  // The end is found by layout: a closing bracket followed by a newline, one space and a brace.
  // `end` points at the bracket, so the length needs the extra 1 to replace it too.
  const std::size_t end = text.find("]\n }", at);
  text.replace(at, end + 1 - at, "\"contingency\": []");
  const auto empty = tree_of(text);
  auto inputs = decode_goc3_problem(empty.root());
  ASSERT_TRUE(inputs.ok()) << failure_text(inputs);
  EXPECT_TRUE(inputs.value().contingencies.empty());
}

TEST(Goc3ProblemDecoder, NetworkAndSeriesUidSetsAgree) {
  // Including `on_status_lb` in the pattern selects the time series record of `load_1` and leaves
  // the network record alone. One rename therefore gives both a missing uid and an extra one.
  EXPECT_EQ(decode_failure(edited("\"uid\": \"load_1\",\n    \"on_status_lb\"", "\"uid\": \"load_2\",\n    \"on_status_lb\"")),
            "`network.simple_dispatchable_device` and `time_series_input.simple_dispatchable_device` uid sets "
            "differ; missing time series [\"load_1\"], extra time series [\"load_2\"]");
}

}  // namespace
}  // namespace kelvane::prob
