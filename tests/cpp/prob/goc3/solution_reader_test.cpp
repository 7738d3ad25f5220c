/*
 * Checks how a GOC3 solution is turned from per-component records into tables indexed by interval,
 * then by component. The series tests use small hand-made inputs to cover start-up and shut-down
 * derivation, uid matching and the refusals. The last test reads a problem fixture first, because
 * each solution is read against a shared instance built from it. Refusals are checked through the
 * first diagnostic's code and message.
 */
#include "prob/goc3/solution_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "goc3_fixtures.h"
#include "prob/goc3/problem_reader.h"

namespace kelvane::prob {
namespace {

using testing::read_fragment;

std::string message_of(const core::Error& error) { return error.diagnostics().at(0).message; }

TEST(Goc3SolutionSeries, StartUpAndShutDown) {
  std::vector<ScucDevice> devices;
  for (const bool initial : {true, false}) {
    ScucDevice device{.id = core::new_component_id("generator", initial ? "a" : "b").value()};
    device.initial_on_status = initial;
    devices.push_back(std::move(device));
  }
  // Rows are intervals and columns are devices. Row 0 is compared with each device's initial
  // status: `a` was on and stays on, so it has no start-up, while `b` was off and starts in row 0.
  const ScucStatusSeries on{{true, true}, {false, true}, {true, false}};
  const Goc3DerivedStatus derived = derive_startup_shutdown_status(on, devices);
  EXPECT_EQ(derived.startup, (ScucStatusSeries{{false, true}, {false, false}, {true, false}}));
  EXPECT_EQ(derived.shutdown, (ScucStatusSeries{{false, false}, {true, false}, {false, true}}));
}

auto vm_of = [](const BusOutput& r) -> const std::vector<double>& { return r.vm; };

TEST(Goc3SolutionSeries, MatchesRecordsByUid) {
  const std::vector<std::string_view> uids{"a", "b"};
  // The records come in reverse order, yet column 0 must be `a` and column 1 `b`, as in `uids`.
  // Row 0 therefore holds 1 and 3.
  const std::vector<BusOutput> reversed{{"b", {3, 4}, {}}, {"a", {1, 2}, {}}};
  auto rows = read_goc3_output_series<double>("bus", "vm", reversed, uids, 2, vm_of);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows.value(), (ScucFloatSeries{{1, 3}, {2, 4}}));
  // With no components, the table still has one empty row for each of the 3 intervals.
  auto none = read_goc3_output_series<double>("bus", "vm", std::vector<BusOutput>{}, {}, 3, vm_of);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), (ScucFloatSeries{{}, {}, {}}));

  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<BusOutput> records;
    std::string message;
  };
  // Some cases break several rules and so fix which one is reported. The first has a duplicate
  // uid, a series of the wrong length and no `b`, and the duplicate wins. In the last two, the
  // indices are interval, then uid position.
  const Case cases[] = {
      {{{"a", {1}, {}}, {"a", {1, 2, 3}, {}}}, "bus contains duplicate uid `a`"},
      {{{"a", {1, 2}, {}}, {"z", {1, 2}, {}}}, "bus names unknown uid `z`"},
      {{{"a", {1, 2}, {}}}, "bus omits required uid `b`"},
      {{{"a", {1, 2}, {}}, {"b", {1, 2, 3}, {}}}, "bus uid `b` field `vm` carries 3 values; the instance states 2 intervals"},
      {{{"a", {1, 2}, {}}, {"b", {1, -inf}, {}}}, "bus field `vm` value [1][1] is not finite: -inf"},
      {{{"a", {1, NAN}, {}}, {"b", {1, 2}, {}}}, "bus field `vm` value [1][0] is not finite: NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto refused = read_goc3_output_series<double>("bus", "vm", c.records, uids, 2, vm_of);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().diagnostics().at(0).code(), "READ.GOC3.INVALID_DOCUMENT");
    EXPECT_EQ(message_of(refused.error()), c.message);
  }
}

TEST(Goc3SolutionReader, FixturePairAndDocumentFaults) {
  auto problem = read_goc3_problem("problem.json", read_fragment("case/problem.json"));
  ASSERT_TRUE(problem.ok());
  auto instance = std::make_shared<const AcScucInstance>(std::move(problem).value().instance);
  const std::string text = read_fragment("case/solution.json");
  // A UTF-8 byte order mark ahead of the JSON must be accepted.
  auto solution = read_goc3_solution("solution.json", "\xEF\xBB\xBF" + text, instance);
  ASSERT_TRUE(solution.ok()) << message_of(solution.error());
  EXPECT_EQ(solution.value().termination, Termination::not_reported);
  EXPECT_FALSE(solution.value().objective.has_value());
  EXPECT_EQ(solution.value().network_outputs.bus_vm.size(), 2u);
  EXPECT_EQ(solution.value().network_outputs.shunt_step, (ScucStepSeries{{1}, {2}}));

  auto extra = read_goc3_solution("solution.json", R"({"x": 1, "time_series_output": {}})", instance);
  ASSERT_FALSE(extra.ok());
  EXPECT_EQ(extra.error().diagnostics().at(0).code(), "PARSE.GOC3.MALFORMED");
  // `rfind` at position 0 tests only the start of the message, leaving its ending free.
  EXPECT_EQ(message_of(extra.error()).rfind("solution.json: unknown field `x`, expected `time_series_output`", 0), 0u)
      << message_of(extra.error());
  // An array is measured as a struct given by position, so an empty one fails on its length.
  auto empty = read_goc3_solution("s", "[]", instance);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(message_of(empty.error()).rfind("s: invalid length 0, expected struct SolutionDocument with 1 element", 0), 0u)
      << message_of(empty.error());
}

}  // namespace
}  // namespace kelvane::prob
