/*
 * Pins down two behaviours: which network values scan_value_domain reports, with their exact
 * diagnostics, and which reactive power range evaluate_reactive_limits gives at an active power.
 * The second returns either a range or an error text, so the tests compare whole outcomes where
 * values are exact and unwrap the range where rounding needs a tolerance. Expected curve values
 * are worked out by hand or from a formula sampled at the curve's points.
 */
#include "tx/network/value_domain.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "tx/network/reactive_limits.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::value_domain_tests {
namespace {

using fixtures::bus;

TEST(ScanValueDomain, ReportsEachOffendingValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  BalancedNetwork network = new_balanced_network("values");
  Bus zero = bus(7);
  zero.vm = 0.0;
  Bus edge = bus(8);
  // This bus sits exactly on the upper magnitude limit and the lower angle limit and must yield no
  // finding, so both limits are inclusive. A magnitude of exactly 0, on the bus before it, is
  // reported.
  edge.vm = 2.0;
  edge.va = -2000.0;
  Bus above = bus(9);
  above.vm = 2.0000001;
  above.va = nan;
  buses_mut(network) = {zero, edge, above};
  Generator g = fixtures::generator(7);
  g.mbase = 0.0;
  g.vg = -1.0;
  generators_mut(network).push_back(g);

  const std::vector<core::Diagnostic> findings = scan_value_domain(network);
  // Must stop the test on a mismatch: the loop below indexes two five-entry arrays by finding
  // number, and a sixth finding would read past their ends.
  ASSERT_EQ(findings.size(), 5u);
  const char* messages[] = {
      "bus 7: `vm` is 0 (voltage magnitude outside [0, 2] p.u.); the repair sets 1",
      "bus 9: `vm` is 2.0000001 (voltage magnitude outside [0, 2] p.u.); the repair sets 1",
      "bus 9: `va` is NaN (voltage angle outside ±2000°); the repair sets 0",
      "generator at bus 7: `mbase` is 0 (non-positive generator MVA base); the repair sets 100",
      "generator at bus 7: `vg` is -1 (non-positive voltage setpoint); the repair sets 1",
  };
  // Targets use the zero-based position in the list, not the bus number: bus 9 is the third bus,
  // hence /buses/2. Findings follow list order, buses before generators.
  const char* targets[] = {"/buses/0/vm", "/buses/2/vm", "/buses/2/va", "/generators/0/mbase", "/generators/0/vg"};
  for (std::size_t i = 0; i < findings.size(); ++i) {
    EXPECT_EQ(findings[i].message, messages[i]);
    EXPECT_EQ(findings[i].target, std::optional<std::string>{targets[i]});
    EXPECT_EQ(findings[i].code(), "VALIDATE.BALANCED.VALUE_DOMAIN");
    EXPECT_EQ(findings[i].severity, core::Severity::Warning);
  }
  const core::DiagnosticDetails& details = findings[0].details;
  EXPECT_EQ(details.at("element").json_text(), "\"bus 7\"");
  EXPECT_EQ(details.at("field").json_text(), "\"vm\"");
  // Details carry numbers as JSON floating-point text, "0.0", where the message prints a plain 0.
  EXPECT_EQ(details.at("value").json_text(), "0.0");
  EXPECT_EQ(details.at("repaired_value").json_text(), "1.0");
  EXPECT_EQ(details.at("reason").json_text(), "\"voltage magnitude outside [0, 2] p.u.\"");
  // JSON has no NaN, so the offending angle appears as null here and only the message names it.
  EXPECT_EQ(findings[2].details.at("value").json_text(), "null");
  EXPECT_EQ(findings[3].details.at("repaired_value").json_text(), "100.0");
}

// Relies on the fixtures' default bus and generator values lying inside the domain.
TEST(ScanValueDomain, CleanNetworkHasNoFinding) {
  BalancedNetwork network = fixtures::network_of({1, 2});
  generators_mut(network).push_back(fixtures::generator(1));
  EXPECT_TRUE(scan_value_domain(network).empty());
}

// Each triple is active power, minimum, maximum. Points keep the order given, so a test can store
// them unsorted.
ReactiveCapabilityCurve curve(std::initializer_list<std::array<double, 3>> points) {
  ReactiveCapabilityCurve c;
  for (const auto& p : points) c.points.push_back(ReactiveCapabilityCurvePoint{p[0], p[1], p[2], {}});
  return c;
}

using ValueDomainOutcome = std::variant<ReactiveRange, std::string>;
// Wraps the range in the outcome type, so an unexpected error text fails the comparison instead of
// throwing as std::get would.
ValueDomainOutcome value_domain_range(double minimum, double maximum) { return ReactiveRange{minimum, maximum}; }

TEST(EvaluateReactiveLimits, FixedAndCurve) {
  const ReactiveLimits fixed = MinMaxReactiveLimits{10.0, -10.0, {}};
  EXPECT_EQ(evaluate_reactive_limits("G1", fixed, 0.0), ValueDomainOutcome{"G1 has minQ greater than maxQ"});
  // Fixed limits do not depend on active power, so even 1e9 returns them unchanged.
  EXPECT_EQ(evaluate_reactive_limits("G1", ReactiveLimits{MinMaxReactiveLimits{-5.0, 5.0, {}}}, 1e9), value_domain_range(-5.0, 5.0));

  const ReactiveLimits two = curve({{100.0, -30.0, 30.0}, {0.0, -50.0, 50.0}});  // stored out of order
  // Halfway between 0 and 100 the minimum is (-50 - 30) / 2 = -40 and the maximum (50 + 30) / 2 =
  // 40. The next two queries lie outside the curve and get the nearest end point's values, with no
  // extrapolation.
  EXPECT_EQ(evaluate_reactive_limits("G", two, 50.0), value_domain_range(-40.0, 40.0));
  EXPECT_EQ(evaluate_reactive_limits("G", two, 150.0), value_domain_range(-30.0, 30.0));
  EXPECT_EQ(evaluate_reactive_limits("G", two, -10.0), value_domain_range(-50.0, 50.0));
  EXPECT_EQ(evaluate_reactive_limits("G", two, 100.0), value_domain_range(-30.0, 30.0));

  // Interpolation between the right neighbours of a three-point curve, checked against the line
  // through them: at 75 MW, a quarter of the way from 50 MW to 150 MW.
  const ReactiveLimits three = curve({{0.0, -50.0, 50.0}, {50.0, -44.0, 44.0}, {150.0, -20.0, 28.0}});
  const ReactiveRange mid = std::get<ReactiveRange>(evaluate_reactive_limits("G", three, 75.0));
  EXPECT_DOUBLE_EQ(mid.minimum, -44.0 + 0.25 * 24.0);
  EXPECT_DOUBLE_EQ(mid.maximum, 44.0 - 0.25 * 16.0);

  // A crossing curve gives the mean for both ends.
  const ReactiveLimits crossing = curve({{0.0, 0.0, 10.0}, {10.0, 20.0, 0.0}});
  // At 9 of 10 the minimum line has risen to 18 and the maximum line has fallen to 1, so both ends
  // become 9.5.
  const ReactiveRange crossed = std::get<ReactiveRange>(evaluate_reactive_limits("G", crossing, 9.0));
  EXPECT_DOUBLE_EQ(crossed.minimum, (18.0 + 1.0) / 2);
  EXPECT_EQ(crossed.minimum, crossed.maximum);

  EXPECT_EQ(evaluate_reactive_limits("G", curve({{1.0, 0.0, 1.0}}), 0.0),
            ValueDomainOutcome{"G reactiveCapabilityCurve has fewer than two points"});
  EXPECT_EQ(evaluate_reactive_limits("G", two, std::numeric_limits<double>::infinity()),
            ValueDomainOutcome{"G reactiveCapabilityCurve cannot be evaluated at a nonfinite active power"});
  // The two points at 20 are stored apart, with 30 between them, so comparing only neighbours in
  // storage order would miss them.
  EXPECT_EQ(evaluate_reactive_limits("G", curve({{20.0, 0.0, 1.0}, {30.0, 0.0, 1.0}, {20.0, 0.0, 2.0}}), 25.0),
            ValueDomainOutcome{"G reactiveCapabilityCurve has duplicate active power points"});
}

// Curves of every length around the point where the sort changes its storage: points stored in a
// scrambled order on a parabola for the maximum (so that a wrong pair of neighbours shows) and a
// line for the minimum; the result is the chord between the grid points on either side.
TEST(EvaluateReactiveLimits, CurvesOfEveryLengthFindTheirNeighbours) {
  for (std::size_t count = 2; count <= 40; ++count) {
    std::vector<std::array<double, 3>> points;
    for (std::size_t i = 0; i < count; ++i) {
      // For count 5 the stored order of k is 3, 0, 2, 4, 1.
      const std::size_t k = (i * 7 + 3) % count;  // a permutation whenever 7 and count share no factor
      points.push_back({10.0 * static_cast<double>(k), -2.0 * static_cast<double>(k), 100.0 * static_cast<double>(k * k)});
    }
    // With a multiple of 7 the formula above repeats values (for count 7, k is always 3), which
    // would make duplicate points. These lengths are stored in descending order instead.
    if (count % 7 == 0) {
      for (std::size_t i = 0; i < count; ++i) {
        points[i] = {10.0 * static_cast<double>(count - 1 - i), -2.0 * static_cast<double>(count - 1 - i),
                     100.0 * static_cast<double>((count - 1 - i) * (count - 1 - i))};
      }
    }
    ReactiveCapabilityCurve stored;
    for (const auto& [p, qmin, qmax] : points) stored.points.push_back({p, qmin, qmax, {}});
    const ReactiveLimits limits = stored;
    for (std::size_t k = 0; k + 1 < count; ++k) {
      // Grid points are 10 apart, so each query lies 0.3 of the way into its interval. For k = 2,
      // p is 23 and the chord from 400 to 900 gives 550, while the parabola itself would give 529.
      const double p = 10.0 * static_cast<double>(k) + 3.0;
      const double lower = 100.0 * static_cast<double>(k * k);
      const double upper = 100.0 * static_cast<double>((k + 1) * (k + 1));
      const ReactiveRange range = std::get<ReactiveRange>(evaluate_reactive_limits("G", limits, p));
      EXPECT_NEAR(range.minimum, -0.2 * p, 1e-9) << count << " points at " << p;
      EXPECT_NEAR(range.maximum, lower + 0.3 * (upper - lower), 1e-9) << count << " points at " << p;
    }
    const double top = 10.0 * static_cast<double>(count - 1);
    // One past the last grid point the range stays at that point's values; for count 2, a query at
    // 11 gives -2 and 100.
    EXPECT_EQ(evaluate_reactive_limits("G", limits, top + 1.0),
              value_domain_range(-0.2 * top, 100.0 * static_cast<double>((count - 1) * (count - 1))));
    // The first grid point's minimum is -2.0 * 0, which is negative zero.
    EXPECT_EQ(evaluate_reactive_limits("G", limits, -1.0), value_domain_range(-0.0, 0.0));
    // One point moved onto another's active power is a duplicate, wherever the two are stored.
    ReactiveCapabilityCurve twice = stored;
    // Count starts at 2, so front and back are distinct points. The query stays at 1.0 wherever
    // the duplicated pair lies, so the error must not depend on which interval is evaluated.
    twice.points.front().active_power_mw = twice.points.back().active_power_mw;
    EXPECT_EQ(evaluate_reactive_limits("G", ReactiveLimits{twice}, 1.0),
              ValueDomainOutcome{"G reactiveCapabilityCurve has duplicate active power points"})
        << count << " points";
  }
}

}  // namespace
}  // namespace kelvane::tx::value_domain_tests
