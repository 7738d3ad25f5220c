// Tests of the OPFData problem reader: the solution's residuals, initial point and refusals.
#include "prob/formats/opfdata/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::prob {
namespace {

// Two buses, a generator at bus 1 feeding a load at bus 2 over one line whose stated from-end
// active flow is `pf` per unit; `ref` is the type of bus 1.
std::string two_bus(double pf, int ref = 3) {
  // Sender and receiver indices count from 0, so the single line runs from bus 1 (index 0) to bus
  // 2 (index 1). The solution balances at both buses when pf is 1: bus 1 generates 1.0 and sends
  // 1.0, bus 2 receives 1.0 and consumes 1.0.
  return R"({"grid": {"nodes": {"bus": [[100, )" + std::to_string(ref) +
         R"(, 0.9, 1.1], [100, 1, 0.9, 1.1]],
    "generator": [[100, 0.5, 0, 2, 0.1, -1, 1, 1.03, 0, 10, 0]], "load": [[1.0, 0.2]], "shunt": []},
  "edges": {"ac_line": {"senders": [0], "receivers": [1], "features": [[-1, 1, 0, 0, 0.01, 0.1, 1, 1, 1]]},
    "transformer": {"senders": [], "receivers": [], "features": []},
    "generator_link": {"senders": [0], "receivers": [0]}, "load_link": {"senders": [0], "receivers": [1]},
    "shunt_link": {"senders": [], "receivers": []}},
  "context": [[[100]]]},
 "solution": {"nodes": {"bus": [[0, 1.0], [-0.1, 0.98]], "generator": [[1.0, 0.2]]},
   "edges": {"ac_line": {"senders": [0], "receivers": [1], "features": [[-1.0, -0.2, )" +
         std::to_string(pf) + R"(, 0.2]]},
     "transformer": {"senders": [], "receivers": [], "features": []}}},
 "metadata": {"objective": 10}})";
}

TEST(OpfdataProblemReader, BalancedSolutionHasZeroResidualsAndTheInitialPoint) {
  auto read = read_opfdata_solution(two_bus(1.0));
  ASSERT_TRUE(read.ok()) << read.error().text();
  const AcOpfSolution& solution = read.value().solution;
  EXPECT_EQ(solution.termination, Termination::not_reported);
  EXPECT_EQ(solution.residuals.max_active_power_mismatch, std::optional<double>(0.0));
  EXPECT_EQ(solution.residuals.max_reactive_power_mismatch, std::optional<double>(0.0));
  EXPECT_EQ(solution.objective, 10.0);
  // Injections come out scaled by the base of 100 in the context: 1.0 per unit generated at bus 1
  // gives 100, and the load of 1.0 at bus 2 gives -100.
  EXPECT_EQ(solution.bus_active_injection, (Column{100.0, -100.0}));
  ASSERT_TRUE(solution.instance->initial_point.has_value());
  EXPECT_EQ(read.value().findings.size(), 2u);
}

TEST(OpfdataProblemReader, AFlowStatedTooHighShowsInTheActiveResidual) {
  auto read = read_opfdata_solution(two_bus(1.01));
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_NEAR(*read.value().solution.residuals.max_active_power_mismatch, 1.0, 1e-9);
  EXPECT_EQ(read.value().solution.residuals.max_reactive_power_mismatch, std::optional<double>(0.0));
}

TEST(OpfdataProblemReader, RefusesWhatTheInstanceCannotHold) {
  // Type 2 at bus 1 replaces the default 3, and bus 2 has type 1, so no bus is left as the
  // reference.
  auto no_reference = read_opfdata_solution(two_bus(1.0, 2));
  ASSERT_FALSE(no_reference.ok());
  EXPECT_EQ(no_reference.error().text(), "BUILD.INSTANCE.NO_REFERENCE_BUS: the network states no reference (slack) bus");
  auto malformed = read_opfdata_solution("{}");
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().text(),
            "PARSE.SOURCE.MALFORMED: DeepMind OPFData JSON read error: invalid OPFData schema: missing field `grid` at line 1 column 2");
}

}  // namespace
}  // namespace kelvane::prob
