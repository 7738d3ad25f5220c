/*
 * Checks that NonFiniteTally hands values back while counting the NaN and infinite ones, then
 * folds the counts into one warning per table. Values go in through stored, scaled and converted
 * under a table and field name, and findings turns the counts into messages and details.
 */
#include "tx/network/non_finite_tally.h"
#include "support/non_finite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kelvane::tx {
namespace {

using kelvane::testing::k_inf;
using kelvane::testing::k_nan;

// Gives the value as JSON text, so expected strings carry their quotes; a missing key yields a
// marker that fails the comparison instead of dereferencing end().
std::string detail(const core::Diagnostic& finding, const std::string& key) {
  const auto found = finding.details.find(key);
  return found == finding.details.end() ? std::string("<absent>") : found->second.json_text();
}

TEST(NonFiniteTally, FoldsOneWarningPerTableNamingItsFields) {
  NonFiniteTally tally;
  EXPECT_EQ(tally.stored("bus_data", "Vm", 1.0), 1.0);
  EXPECT_TRUE(tally.empty());
  EXPECT_TRUE(std::isnan(tally.stored("bus_data", "Vm", k_nan)));
  tally.stored("bus_data", "Pd", k_inf);
  tally.stored("bus_data", "Vm", -k_inf);
  // A finite value that a conversion takes past the double range, then one that was never finite.
  EXPECT_EQ(tally.scaled("gen", "pmax", 5.0, 1e308), k_inf);
  // Only the first pmax counts: 5.0 * 1e308 overflows, while this input was infinite before
  // scaling.
  EXPECT_EQ(tally.scaled("gen", "pmax", k_inf, 100.0), k_inf);
  EXPECT_EQ(tally.scaled("gen", "pmin", 1e-300, 1e-300), 0.0);  // underflow stays finite
  tally.converted("gen", "cost", -k_inf);
  tally.converted("gen", "cost", 3.0);

  const std::vector<core::Diagnostic> findings = tally.findings();
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].identity.code(), "VALIDATE.BALANCED.VALUE_DOMAIN");
  EXPECT_EQ(findings[0].severity, core::Severity::Warning);
  // Vm counts NaN and -inf but not 1.0, Pd counts one infinity: 2 + 1 = 3.
  EXPECT_EQ(findings[0].message, "bus_data: 3 stored value(s) are not finite: `Vm` (2), `Pd` (1)");
  EXPECT_EQ(detail(findings[0], "table"), "\"bus_data\"");
  EXPECT_EQ(detail(findings[0], "fields"), "[\"Vm\",\"Pd\"]");
  EXPECT_EQ(detail(findings[0], "count"), "3");
  // The finite results, pmin's 0.0 and cost's 3.0, add nothing, so the total is 1 + 1 = 2.
  EXPECT_EQ(findings[1].message,
            "gen: 2 stored value(s) are not finite: `pmax` (1 after unit conversion), `cost` (1 after unit conversion)");
  EXPECT_EQ(detail(findings[1], "fields"), "[\"pmax\",\"cost\"]");
}

TEST(NonFiniteTally, NothingCountedGivesNoFinding) {
  NonFiniteTally tally;
  tally.scaled("branch", "rate_a", 2.0, 100.0);
  // Scaling did not make this value infinite, so it is not counted; the line before gives a finite
  // 200.
  tally.scaled("branch", "rate_a", -k_inf, 100.0);
  EXPECT_TRUE(tally.empty());
  EXPECT_TRUE(tally.findings().empty());
}

}  // namespace
}  // namespace kelvane::tx
