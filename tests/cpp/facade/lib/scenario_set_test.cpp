// Scenario ids and probabilities.
#include "facade/lib/scenario_set.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelvane::facade {
namespace {

using Entry = ScenarioEntry<int>;

// new_scenario_id returns a result whose value is taken unchecked, so pass only text that is a
// valid ID.
ScenarioId sid(std::string text) { return std::move(new_scenario_id(std::move(text))).value(); }

// The index supplies both ID and value, so {0.5, 0.4} becomes s0 with value 0 and s1 with value 1.
// IDs never repeat, which keeps the duplicate check out of the probability tests.
std::vector<Entry> entries(std::vector<std::optional<double>> probabilities) {
  std::vector<Entry> list;
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    list.push_back(Entry{probabilities[i], sid("s" + std::to_string(i)), static_cast<int>(i)});
  }
  return list;
}

// Probabilities are all or nothing: an empty set, and one where no scenario has a probability,
// pass without a sum of one.
TEST(ScenarioProbabilities, ValidSets) {
  ASSERT_OK_AND_ASSIGN(ScenarioSet<int> empty, check_scenario_probabilities(std::vector<Entry>{}));
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.find("s0"), nullptr);

  ASSERT_OK_AND_ASSIGN(ScenarioSet<int> unweighted, check_scenario_probabilities(entries({std::nullopt, std::nullopt})));
  EXPECT_EQ(unweighted.size(), 2u);

  // Negative zero passes as nonnegative, and the ten tenths pass although 0.1 has no exact binary
  // form.
  const std::vector<std::vector<std::optional<double>>> passing{
      std::vector<std::optional<double>>(10, 0.1), {1.0, 0.0}, {1.0}, {1.0, -0.0}, {0.25, 0.25, 0.5}};
  for (const auto& probabilities : passing) EXPECT_OK(check_scenario_probabilities(entries(probabilities)));

  ASSERT_OK_AND_ASSIGN(ScenarioSet<int> set, check_scenario_probabilities(entries({0.5, 0.5})));
  ASSERT_NE(set.find("s1"), nullptr);
  EXPECT_EQ(set.find("s1")->value, 1);
}

// If IDs were compared without regard to case, Peak and peak would be refused as duplicates before
// any lookup.
TEST(ScenarioProbabilities, IdsAreCaseSensitive) {
  std::vector<Entry> list{Entry{std::nullopt, sid("Peak"), 0}, Entry{std::nullopt, sid("peak"), 1}};
  ASSERT_OK_AND_ASSIGN(ScenarioSet<int> set, check_scenario_probabilities(std::move(list)));
  EXPECT_EQ(set.find("peak")->value, 1);
  EXPECT_EQ(set.find("PEAK"), nullptr);
}

TEST(ScenarioProbabilities, Refusals) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<std::optional<double>> probabilities;
    const char* code;
    const char* message;
  };
  // Some rows look valid by one rule and fail by another. {0.5, none, 0.5} sums to one over what
  // is present and is still refused. Adding -1e-20 to 1.0 leaves 1.0 in a double, so only the
  // check on single values can catch it, and the message writes the number without an exponent. An
  // excess of 1e-11 is already outside the tolerance.
  const Case cases[] = {
      {{0.5, 0.4}, "VALIDATE.SCENARIO.PROBABILITY_SUM", "scenario probabilities must sum to one; found 0.9"},
      {{0.5, 0.5, 0.5}, "VALIDATE.SCENARIO.PROBABILITY_SUM", "scenario probabilities must sum to one; found 1.5"},
      {{1.0, 1e-11}, "VALIDATE.SCENARIO.PROBABILITY_SUM", "scenario probabilities must sum to one; found 1.00000000001"},
      {{0.5, std::nullopt, 0.5}, "VALIDATE.SCENARIO.MISSING_PROBABILITY", "scenario `s1` has no probability"},
      {{inf, 0.0}, "VALIDATE.SCENARIO.INVALID_PROBABILITY",
       "scenario `s0` probability must be finite and nonnegative; found inf"},
      {{0.5, nan, 0.5}, "VALIDATE.SCENARIO.INVALID_PROBABILITY",
       "scenario `s1` probability must be finite and nonnegative; found NaN"},
      {{1.0, -1e-20}, "VALIDATE.SCENARIO.INVALID_PROBABILITY",
       "scenario `s1` probability must be finite and nonnegative; found -0.00000000000000000001"},
      // A missing probability is reported before an invalid one.
      {{-1.0, std::nullopt}, "VALIDATE.SCENARIO.MISSING_PROBABILITY", "scenario `s1` has no probability"},
  };
  for (const Case& c : cases) {
    auto result = check_scenario_probabilities(entries(c.probabilities));
    ASSERT_ERROR(c.code, c.message, result);
    EXPECT_EQ(result.error().category(), core::ErrorCategory::Data);
  }
  // Within the tolerance either side of one.
  EXPECT_OK(check_scenario_probabilities(entries({1.0, 5e-13})));
  EXPECT_OK(check_scenario_probabilities(entries({1.0 - 5e-13})));
}

// Scenario a lacks a probability while b has one, so the set also breaks the missing-probability
// rule; the repeated ID is what gets reported.
TEST(ScenarioProbabilities, DuplicateIdComesFirst) {
  std::vector<Entry> list{Entry{std::nullopt, sid("a"), 0}, Entry{0.3, sid("b"), 1}, Entry{std::nullopt, sid("a"), 2}};
  ASSERT_ERROR("VALIDATE.SCENARIO.DUPLICATE_ID", "duplicate scenario ID `a`", check_scenario_probabilities(std::move(list)));
}

TEST(ScenarioProbabilities, CompensatedSumOfTenths) {
  // The compensated sum of 0.1 ten times lands on one within the tolerance; check it against a
  // long-double sum of the same values.
  long double reference = 0.0L;
  // Each step adds the double nearest to 0.1, widened, not a long-double 0.1, so the reference
  // sums the same numbers that the check receives.
  for (int i = 0; i < 10; ++i) reference += static_cast<long double>(0.1);
  EXPECT_LT(std::fabs(static_cast<double>(reference) - 1.0), k_scenario_probability_tolerance);
  EXPECT_OK(check_scenario_probabilities(entries(std::vector<std::optional<double>>(10, 0.1))));
}

}  // namespace
}  // namespace kelvane::facade
