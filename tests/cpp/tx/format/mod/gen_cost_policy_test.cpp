/*
 * Tests how a policy of preserve, require or fill, together with optional patch rows, is applied
 * to the generator costs of a network. A successful call returns a patched network and a list of
 * notes, while the network passed in stays as it was. Rows are checked and applied first, and the
 * policy then deals with the generators that still lack a cost. The tests share one network with
 * three generators, the last of them out of service.
 */
#include "tx/format/mod/gen_cost_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

// Bus 1 has generator 0 and bus 2 has generators 1 and 2. None has a cost, and the bus numbers in
// patch rows must agree with this layout.
BalancedNetwork three_generators() {
  BalancedNetwork network = fixtures::network_of({1, 2});
  generators_mut(network).push_back(fixtures::generator(1));
  generators_mut(network).push_back(fixtures::generator(2));
  generators_mut(network).push_back(fixtures::generator(2, 100.0, false));
  return network;
}

// The number of coefficients is taken from the vector, so the count and the list agree in each row
// built here.
GenCostPatchRow row(std::uint64_t gen_index, std::uint64_t bus, std::vector<double> coeffs = {1, 2, 3}) {
  return GenCostPatchRow{gen_index, bus, GenCost{2, 0, 0, coeffs.size(), coeffs}};
}

std::string reason_of(const CaseResult<std::pair<BalancedNetwork, std::vector<core::Diagnostic>>>& result) {
  return display_case_error(result.error());
}

TEST(GenCostPolicy, InForceUnlessPreserveWithoutRows) {
  GenCostPolicy policy;
  EXPECT_FALSE(policy.in_force());
  policy.rows.push_back(row(0, 1));
  EXPECT_TRUE(policy.in_force());
  // Requiring costs is in force even with no rows, because the check can still refuse the network.
  EXPECT_TRUE((GenCostPolicy{RequireGenCosts{}, {}}.in_force()));
}

TEST(GenCostPolicy, RowRefusalsInOrder) {
  const BalancedNetwork network = three_generators();
  const double nan = std::nan("");
  struct Case {
    std::vector<GenCostPatchRow> rows;
    const char* text;
  };
  // The coefficient is NaN as well, yet the message names `startup`, which shows that it is
  // checked before the coefficients.
  GenCostPatchRow startup = row(0, 1, {nan});
  startup.cost.startup = nan;
  GenCostPatchRow shutdown = row(0, 1);
  shutdown.cost.shutdown = std::numeric_limits<double>::infinity();
  // Messages count rows from 1 but generators and coefficients from 0. In the first case the
  // second row has a wrong bus too, and the duplicate index is reported first.
  const Case cases[] = {
      {{row(0, 1), row(0, 9)}, "invalid generator cost patch row 2: duplicate gen_index 0"},
      {{row(3, 1)}, "invalid generator cost patch row 1: gen_index 3 out of range for 3 generator(s)"},
      {{row(1, 1)}, "invalid generator cost patch row 1: bus mismatch for gen_index 1: table has 1, network has 2"},
      {{startup}, "invalid generator cost patch row 1: `startup` is not finite: NaN"},
      {{shutdown}, "invalid generator cost patch row 1: `shutdown` is not finite: inf"},
      {{row(0, 1, {1, nan})}, "invalid generator cost patch row 1: cost coefficient 1 is not finite: NaN"},
  };
  for (const Case& c : cases) {
    const auto result = apply_gen_cost_policy(network, GenCostPolicy{PreserveGenCosts{}, c.rows});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(reason_of(result), c.text);
    EXPECT_EQ(case_error_entry(result.error().kind()).code, "VALIDATE.GEN_COST.PATCH_INVALID");
  }
  EXPECT_FALSE(network->generators[0].cost.has_value());  // the caller's network never changes
}

TEST(GenCostPolicy, RequireAndFill) {
  const BalancedNetwork network = three_generators();
  const auto missing = apply_gen_cost_policy(network, GenCostPolicy{RequireGenCosts{}, {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(reason_of(missing), "generator 0 has no cost data");

  // Rows that give both in-service generators a cost satisfy `require`; the out-of-service one is skipped.
  const auto required = apply_gen_cost_policy(network, GenCostPolicy{RequireGenCosts{}, {row(0, 1), row(1, 2)}});
  ASSERT_TRUE(required.ok());
  ASSERT_EQ(required.value().second.size(), 1u);
  EXPECT_EQ(required.value().second[0].message, "generator cost patch applied to 2 generator(s)");
  EXPECT_EQ(required.value().second[0].code(), "TRANSFORM.GEN_COST.POLICY_APPLIED");
  EXPECT_EQ(required.value().second[0].severity, core::Severity::Remark);

  const auto infinite = apply_gen_cost_policy(
      network, GenCostPolicy{FillGenCosts{0, std::numeric_limits<double>::infinity(), 0, 0, 0}, {}});
  ASSERT_FALSE(infinite.ok());
  EXPECT_EQ(reason_of(infinite), "default generator cost field `c1` is not finite: inf");

  // Generator 0 gets its cost from the row, and the fill values go to generators 1 and 2. Unlike
  // `require`, filling includes the one out of service.
  const auto filled = apply_gen_cost_policy(network, GenCostPolicy{FillGenCosts{0.5, 10, 0, 1.5, 2}, {row(0, 1)}});
  ASSERT_TRUE(filled.ok());
  const BalancedNetwork& patched = filled.value().first;
  EXPECT_EQ(patched->generators[0].cost->coeffs, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(patched->generators[2].cost, (GenCost{2, 1.5, 2, 3, {0.5, 10, 0}}));
  // The note about patched rows comes first and the one about synthesized costs second.
  ASSERT_EQ(filled.value().second.size(), 2u);
  EXPECT_EQ(filled.value().second[1].message,
            "generator cost synthesized for 2 generator(s): model 2, ncost 3, coeffs [0.5, 10, 0], startup 1.5, "
            "shutdown 2");
  EXPECT_FALSE(network->generators[2].cost.has_value());

  // Nothing to synthesize gives no note.
  const auto nothing = apply_gen_cost_policy(patched, GenCostPolicy{FillGenCosts{}, {}});
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing.value().second.empty());
}

}  // namespace
}  // namespace kelvane::tx
