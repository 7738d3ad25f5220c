/*
 * Checks the helpers that move single case members between JSON and the network's records: writing
 * a kind and number pair, matching cost field names, reading an optional text, and building a
 * generator cost. The cost cases run as a parameterised suite, each with its own name, and the
 * rest are plain tests.
 */
#include "tx/format/mod/json_case_members.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/json/writer.h"

namespace kelvane::tx {
namespace {

TEST(JsonKindNumberPair, WritesTheKindAndTheNumber) {
  EXPECT_EQ(core::json::to_json_text(json_kind_number_pair("branch", 0).root(), core::json::Layout::compact),
            R"(["branch",0])");
  // The largest unsigned 64-bit number must come out digit for digit; passing through a double
  // would round it.
  EXPECT_EQ(core::json::to_json_text(json_kind_number_pair("bus", 18446744073709551615u).root(),
                                     core::json::Layout::compact),
            R"(["bus",18446744073709551615])");
}

TEST(PowerModelsCostField, MatchesWholeNamesExactly) {
  const std::vector<std::pair<std::string, PowerModelsCostMember>> cases = {
      {"model", PowerModelsCostMember::model},     {"ncost", PowerModelsCostMember::ncost},
      {"startup", PowerModelsCostMember::startup}, {"shutdown", PowerModelsCostMember::shutdown},
      {"cost", PowerModelsCostMember::cost},       {"Model", PowerModelsCostMember::ignored},
      {"nCost", PowerModelsCostMember::ignored},   {"costs", PowerModelsCostMember::ignored},
      {"", PowerModelsCostMember::ignored}};
  for (const auto& [name, member] : cases) {
    EXPECT_EQ(match_powermodels_cost_field(name), member) << name;
    // The same name is matched again as raw bytes with an explicit length, so that the two
    // matchers cannot come to differ.
    const auto* bytes = reinterpret_cast<const std::byte*>(name.data());
    EXPECT_EQ(match_powermodels_cost_field_bytes({bytes, name.size()}), member) << name;
  }
}

TEST(ReadTextOrAbsent, TakesStringsAndReadsPastEverythingElse) {
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {R"("a\nb" 1)", "a\nb"}, {"null 1", std::nullopt}, {"[[1, {\"a\": []}]] 1", std::nullopt},
           {"5.5 1", std::nullopt}}) {
    core::json::Reader reader(text);
    auto value = read_text_or_absent(reader);
    ASSERT_TRUE(value.ok()) << text;
    EXPECT_EQ(value.value(), expected) << text;
    // The `1` after each value proves that the value was read to its end, even for nested arrays
    // and objects.
    EXPECT_EQ(reader.read_u64().value(), 1u) << text;
  }
  // A value of another kind gives no text, but a broken one is still an error.
  core::json::Reader broken("[1,");
  EXPECT_FALSE(read_text_or_absent(broken).ok());
}

// GoogleTest uses `name` in the test's name, so it must be unique and made of letters, digits and
// underscores.
struct CostCase {
  std::string name;
  PowerModelsCostMembers members;
  bool per_unit;
  std::optional<GenCost> expected;
};

class BuildPowerModelsCost : public ::testing::TestWithParam<CostCase> {};

TEST_P(BuildPowerModelsCost, TakesTheStatedTerms) {
  EXPECT_EQ(build_powermodels_cost(GetParam().members, 100.0, GetParam().per_unit), GetParam().expected);
}

PowerModelsCostMembers members(std::optional<std::uint8_t> model, std::optional<std::uint64_t> ncost,
                               std::vector<double> cost) {
  PowerModelsCostMembers out;
  out.model = model;
  out.ncost = ncost;
  out.cost = std::move(cost);
  return out;
}

// With a base of 100, per-unit polynomial terms are divided by the base to the power of their
// place: 100, 4000, 100 become 100/10000 = 0.01, 4000/100 = 40 and 100. For piecewise points only
// the power is scaled, so (1, 4000) becomes (100, 4000). The count is limited by the list: `ncost`
// 9 with two polynomial terms gives 2, and three piecewise values give one whole point. Model 7 is
// left unscaled, and without `ncost` its count is the list's length, 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildPowerModelsCost,
    ::testing::Values(
        CostCase{"NoModel", members(std::nullopt, 2, {1, 2}), false, std::nullopt},
        CostCase{"Polynomial", members(2, 2, {1, 2, 3}), false, GenCost{2, 0, 0, 2, {1, 2}}},
        CostCase{"PolynomialPerUnit", members(2, 3, {100, 4000, 100}), true, GenCost{2, 0, 0, 3, {0.01, 40, 100}}},
        CostCase{"PiecewisePerUnit", members(1, 2, {0, 0, 1, 4000}), true, GenCost{1, 0, 0, 2, {0, 0, 100, 4000}}},
        CostCase{"NcostAboveTheList", members(2, 9, {1, 2}), false, GenCost{2, 0, 0, 2, {1, 2}}},
        // The fifth value has no partner: only whole points are taken.
        CostCase{"NcostBeyondSignedRange", members(1, std::uint64_t{1} << 63, {0, 0, 1, 1, 2}), false,
                 GenCost{1, 0, 0, 2, {0, 0, 1, 1}}},
        CostCase{"PiecewiseOddList", members(1, 3, {0.01, 40, 100}), false, GenCost{1, 0, 0, 1, {0.01, 40}}},
        CostCase{"NcostHugeButBelow", members(1, (std::uint64_t{1} << 63) - 1, {0, 0, 1, 1}), false,
                 GenCost{1, 0, 0, 2, {0, 0, 1, 1}}},
        CostCase{"NoNcost", members(7, std::nullopt, {1, 2, 3}), true, GenCost{7, 0, 0, 3, {1, 2, 3}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kelvane::tx
