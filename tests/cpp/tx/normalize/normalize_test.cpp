/*
 * These tests run small in-memory networks through to_normalized and to_normalized_with_options,
 * then check the surviving records, their origins, the findings and the error kinds. Several start
 * from designated_slack_case, change a few fields through the *_mut accessors, and read the
 * outcome through normalized, which unwraps the result. Tests that expect a refusal call the
 * library functions directly, because unwrapping needs a successful result.
 */
#include "tx/normalize/normalize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "tx/support/network_fixtures.h"

namespace kelvane::tx::normalize_tests {
namespace {

using fixtures::bus;
using fixtures::generator;

// A small case: bus 1 REF without generator, PV buses 2 and 3 with 100 MW and 250 MW generators.
BalancedNetwork designated_slack_case() {
  BalancedNetwork network = new_balanced_network("slack");
  buses_mut(network) = {bus(1, BusKind::ref), bus(2, BusKind::pv), bus(3, BusKind::pv)};
  branches_mut(network) = {fixtures::branch(1, 2), fixtures::branch(2, 3)};
  generators_mut(network) = {generator(2, 100.0), generator(3, 250.0)};
  return network;
}

// Use this only for networks that should normalize. EXPECT_TRUE records a failure but does not
// stop the test, so value() is still reached after an error. With the default options no angle
// clamping takes place.
NormalizedCase normalized(const BalancedNetwork& network, NormalizeOptions options = {}) {
  auto result = to_normalized_with_options(network, options);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : display_case_error(result.error()));
  return std::move(result).value();
}

TEST(Normalize, DesignatesTheLargestGeneratorsBusAndKeepsNumbers) {
  const BalancedNetwork input = designated_slack_case();
  const NormalizedCase result = normalized(input);
  const BalancedNetwork& network = result.network;
  ASSERT_EQ(network->buses.size(), 3u);
  EXPECT_EQ(network->buses[0].id, 1u);
  // Bus 1 loses its REF kind because it hosts no generator. Bus 3 takes the role because 250 MW
  // beats 100 MW, and bus 2 stays PV.
  EXPECT_EQ(network->buses[0].kind, BusKind::pq);
  EXPECT_EQ(network->buses[1].kind, BusKind::pv);
  EXPECT_EQ(network->buses[2].id, 3u);
  EXPECT_EQ(network->buses[2].kind, BusKind::ref);
  EXPECT_EQ(network->source_format, SourceFormat::normalized);
  // The order matters to the index checks below: the slack designation comes first, then the
  // absent costs.
  ASSERT_EQ(result.findings.size(), 2u);
  EXPECT_EQ(result.findings[0].code(), "CANONICALIZE.NORMALIZE.REFERENCE_DESIGNATED");
  EXPECT_EQ(result.findings[0].message,
            "the case states no reference bus that survives normalization; bus 3 hosts the largest pmax in-service "
            "generator and was designated the slack");
  EXPECT_EQ(result.findings[0].severity, core::Severity::Warning);
  EXPECT_TRUE(result.findings[0].spans.empty());
  EXPECT_EQ(result.findings[1].message,
            "the case has 2 in-service generator(s) and no cost data; any cost objective built from it is "
            "identically zero");
  // A summary line is the finding's code, a colon and its message, at the same index as the
  // finding.
  EXPECT_EQ(result.summary[1],
            "CANONICALIZE.NORMALIZE.GEN_COST_ABSENT: the case has 2 in-service generator(s) and no cost data; any "
            "cost objective built from it is identically zero");
  // The input is unchanged; the plain form has the slack set and no findings.
  EXPECT_EQ(input->buses[0].kind, BusKind::ref);
  auto plain = to_normalized(input);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value()->buses[2].kind, BusKind::ref);
}

TEST(Normalize, SlackChoiceAndKinds) {
  // Equal largest pmax: the later generator's bus. A NaN pmax ranks lowest.
  BalancedNetwork tie = designated_slack_case();
  // The generator on bus 2 is listed after the one on bus 3 with the same 250 MW, so bus 2 at
  // index 1 must win. The NaN entry comes last, so a comparison that let NaN win would pick bus 1
  // instead.
  generators_mut(tie) = {generator(3, 250.0), generator(2, 250.0), generator(1, std::numeric_limits<double>::quiet_NaN())};
  buses_mut(tie)[0].kind = BusKind::pq;
  EXPECT_EQ(normalized(tie).network->buses[1].kind, BusKind::ref);

  // Two REF buses that host generators both stay REF, no designation.
  BalancedNetwork two = designated_slack_case();
  buses_mut(two)[1].kind = BusKind::ref;
  buses_mut(two)[2].kind = BusKind::ref;
  const NormalizedCase both = normalized(two);
  EXPECT_EQ(both.network->buses[1].kind, BusKind::ref);
  EXPECT_EQ(both.network->buses[2].kind, BusKind::ref);
  EXPECT_EQ(both.findings.size(), 1u);  // only the absent costs

  // One generator with a cost suppresses the cost finding.
  BalancedNetwork costed = two;
  // A default GenCost is enough: the finding depends on whether any cost is present, not on its
  // contents. The second generator still has none.
  generators_mut(costed)[0].cost = GenCost{};
  EXPECT_TRUE(normalized(costed).findings.empty());
}

TEST(Normalize, NoReferenceBus) {
  // True only for this one error kind, so a network refused for another reason fails the check as
  // well.
  const auto refused = [](const BalancedNetwork& network) {
    auto result = to_normalized(network);
    return !result.ok() && result.error().kind() == CaseErrorKind::NoReferenceBus;
  };
  EXPECT_TRUE(refused(new_balanced_network("empty")));
  BalancedNetwork isolated = new_balanced_network("isolated");
  // The generator is in service, but its bus is isolated and does not survive, which leaves no
  // candidate for the slack.
  buses_mut(isolated) = {bus(1, BusKind::isolated)};
  generators_mut(isolated) = {generator(1)};
  EXPECT_TRUE(refused(isolated));
  BalancedNetwork all_out = designated_slack_case();
  // With every generator out of service, the REF kind stated on bus 1 does not save the case.
  for (Generator& g : generators_mut(all_out)) g.in_service = false;
  buses_mut(all_out)[0].kind = BusKind::ref;
  EXPECT_TRUE(refused(all_out));
}

TEST(Normalize, DropsWhatDoesNotSurviveSilently) {
  BalancedNetwork network = new_balanced_network("drops");
  // The isolated bus 5 sits at position 2, so the survivors come from input positions 0, 1 and 3.
  // The origins checked below hold these positions, not bus numbers.
  buses_mut(network) = {bus(1, BusKind::ref), bus(2), bus(5, BusKind::isolated), bus(3)};
  Load on_isolated = fixtures::load(5, 10.0);
  loads_mut(network) = {fixtures::load(2, 30.0, 10.0), on_isolated, fixtures::load(3, 1.0, 1.0, false)};
  // Branch 1 is out of service and branch 2 names bus 77, which does not exist. Branches 0 and 3
  // remain, hence origins {0, 3}.
  branches_mut(network) = {fixtures::branch(1, 2), fixtures::branch(2, 3, false), fixtures::branch(2, 77),
                           fixtures::branch(3, 1)};
  Switch open;
  open.from = 1;
  open.to = 3;
  // Being open is no reason to drop a switch; it is kept with its state. Only the one that ends at
  // isolated bus 5 goes, and it is listed first so that the survivor's origin is 1 rather than 0.
  open.closed = false;
  Switch to_isolated = open;
  to_isolated.to = 5;
  switches_mut(network) = {to_isolated, open};
  Generator g = generator(1, 300.0);
  // The generator itself survives on bus 1, but its reference to the dropped bus 5 must be
  // cleared.
  g.regulated_bus = 5;
  generators_mut(network) = {g};
  Area area;
  areas_mut(network) = {area};
  network.body_mut().solver = SolverParams{};
  // A base other than 100 shows that the case's own base is used: 30 MW / 50 MVA = 0.6.
  network.body_mut().base_mva = 50.0;

  const NormalizedCase result = normalized(network);
  const BalancedNetwork& out = result.network;
  EXPECT_EQ(out->buses.size(), 3u);
  ASSERT_EQ(out->loads.size(), 1u);
  EXPECT_EQ(out->loads[0].p, 30.0 / 50.0);
  ASSERT_EQ(out->branches.size(), 2u);
  EXPECT_EQ(out->branches[1].from, 3u);
  ASSERT_EQ(out->switches.size(), 1u);
  EXPECT_FALSE(out->switches[0].closed);
  EXPECT_FALSE(out->generators[0].regulated_bus.has_value());
  EXPECT_TRUE(out->areas.empty());
  EXPECT_FALSE(out->solver.has_value());
  EXPECT_EQ(out->base_mva, 50.0);
  EXPECT_EQ(result.origins.buses, (std::vector<std::optional<std::uint64_t>>{0, 1, 3}));
  EXPECT_EQ(result.origins.loads, (std::vector<std::optional<std::uint64_t>>{0}));
  EXPECT_EQ(result.origins.branches, (std::vector<std::optional<std::uint64_t>>{0, 3}));
  EXPECT_EQ(result.origins.switches, (std::vector<std::optional<std::uint64_t>>{1}));
  EXPECT_EQ(result.findings.size(), 1u);  // the absent costs only
  // The generated uids are shared with the input rather than copied.
  EXPECT_TRUE(out->generated_uids.shares_with(network->generated_uids));
  // Angles are converted, the input keeps degrees.
  buses_mut(network)[1].va = -30.0;
  EXPECT_DOUBLE_EQ(normalized(network).network->buses[1].va, -std::numbers::pi / 6);
  EXPECT_EQ(network->buses[1].va, -30.0);
}

TEST(Normalize, ClampsAngleBounds) {
  struct Case {
    double angmin;
    double angmax;
    double expected_min;
    double expected_max;
    const char* message;
  };
  const double pad = 1.0472;
  const Case cases[] = {
      {-360.0, 360.0, -pad, pad,
       "branch 0 angle difference bounds clamped: angmin -6.283185307179586 -> -1.0472, angmax 6.283185307179586 "
       "-> 1.0472"},
      {0.0, 0.0, -pad, pad, "branch 0 angle difference bounds clamped: angmin 0 -> -1.0472, angmax 0 -> 1.0472"},
      {-30.0, 30.0, -std::numbers::pi / 6, std::numbers::pi / 6, nullptr},
      {-10.0, -20.0, -pad, pad, nullptr},
  };
  // Bounds are given in degrees, while the pad and the numbers in the messages are in radians:
  // -360 appears as -6.283185307179586.
  for (const Case& c : cases) {
    BalancedNetwork network = designated_slack_case();
    branches_mut(network)[0].angmin = c.angmin;
    branches_mut(network)[0].angmax = c.angmax;
    const NormalizedCase result = normalized(network, NormalizeOptions{true, pad});
    EXPECT_DOUBLE_EQ(result.network->branches[0].angmin, c.expected_min);
    EXPECT_DOUBLE_EQ(result.network->branches[0].angmax, c.expected_max);
    // Branch 1 keeps -360/360 in the fixture and is clamped too: the first finding is branch 0's.
    if (c.message) {
      // Clamp findings come ahead of the slack designation that this case also raises, so index 0
      // is a clamp.
      EXPECT_EQ(result.findings[0].message, c.message);
      EXPECT_EQ(result.findings[0].code(), "CANONICALIZE.NORMALIZE.BOUNDS_CLAMPED");
      EXPECT_EQ(result.findings[0].severity, core::Severity::Remark);
    } else if (c.angmin == -10.0) {
      // Each bound lies within the pad, but -10 to -20 is an empty range, so both are replaced.
      EXPECT_TRUE(result.findings[0].message.starts_with("branch 0 angle difference bounds clamped: angmin "));
    } else {
      EXPECT_TRUE(result.findings[0].message.starts_with("branch 1 "));
    }
  }
  // Without clamping the bounds only change units.
  const NormalizedCase plain = normalized(designated_slack_case());
  EXPECT_DOUBLE_EQ(plain.network->branches[0].angmax, 2 * std::numbers::pi);
}

TEST(Normalize, OptionAndBaseChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The pad must lie strictly between 0 and pi/2; the fourth value is pi/2 as a double and is
  // already refused.
  for (double pad : {0.0, -1.0, nan, 1.5707963267948966, inf}) {
    BalancedNetwork network = designated_slack_case();
    network.body_mut().base_mva = 0.0;  // the pad error wins
    auto result = to_normalized_with_options(network, NormalizeOptions{true, pad});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), CaseErrorKind::InvalidNormalizeOption);
    // The pad is checked only when clamping is on, so the same bad values pass here.
    EXPECT_TRUE(to_normalized_with_options(designated_slack_case(), NormalizeOptions{false, pad}).ok());
  }
  // The smallest positive double is accepted: there is no lower limit other than being above zero.
  EXPECT_TRUE(to_normalized_with_options(designated_slack_case(),
                                         NormalizeOptions{true, std::numeric_limits<double>::denorm_min()})
                  .ok());
  // The base divides the power values, so it must be finite and positive.
  for (double base : {0.0, -100.0, nan, inf}) {
    BalancedNetwork network = designated_slack_case();
    network.body_mut().base_mva = base;
    auto result = to_normalized(network);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), CaseErrorKind::InvalidBaseMva);
  }
}

}  // namespace
}  // namespace kelvane::tx::normalize_tests
