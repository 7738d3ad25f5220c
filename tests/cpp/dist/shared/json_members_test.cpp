// Member readers and name routines of the distribution JSON formats.
#include "dist/shared/json_members.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "dist/shared/unicode_lower.h"

namespace kelvane::dist {
namespace {

// Checks the readers that turn JSON members into model numbers, and the helpers for numeric names,
// extras, details and lower-casing, by comparing their results on small literals. JSON inputs go
// through one parse helper that unwraps the result at once, so those literals have to be valid
// JSON. Tests that read through root() keep the tree in a named local meanwhile. NaN stands for a
// value that cannot be read as a number, while an empty optional stands for a missing member or an
// unusable name.
core::json::ValueTree parse(std::string_view text) { return core::json::parse_value_tree(text).value(); }

TEST(JsonMembers, BoundValues) {
  // A null takes its meaning from the member name: `pg_ub` and `vmax` read as plus infinity,
  // `qg_lb` and `vmin` as minus infinity. Plain `pg` is no bound, and neither is a bare `ub`
  // without the underscore, so both give NaN. Quoted "5" is not converted, even for a bound.
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::string_view member;
    std::string_view json;
    double expected;  // NaN: expect NaN
  } cases[] = {
      {"pg_ub", "null", inf},  {"qg_lb", "null", -inf}, {"vmax", "null", inf},       {"vmin", "null", -inf},
      {"pg", "null", NAN},     {"ub", "null", NAN},     {"pg_ub", "\"5\"", NAN},     {"rs", "2", 2.0},
      {"x", "true", NAN},      {"x", "[1]", NAN},       {"rs", "18446744073709551615", 1.8446744073709552e19},
      {"rs", "-3", -3.0},
  };
  for (const auto& c : cases) {
    const core::json::ValueTree tree = parse(c.json);
    const double value = pmd_bound_value(c.member, tree.root());
    // NaN compares unequal to itself, so EXPECT_EQ would fail on these cases even when the reader
    // is right.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(value)) << c.member << " " << c.json;
    } else {
      EXPECT_EQ(value, c.expected) << c.member << " " << c.json;
    }
  }
}

TEST(JsonMembers, NumericNames) {
  // A sign and leading zeros are accepted, but the whole name must be digits after that.
  // 9223372036854775808 is one above the largest int64 and gives no value, while the same digits
  // with a minus are exactly the smallest int64.
  const std::map<std::string, std::optional<std::int64_t>> cases = {
      {"1", 1}, {"+7", 7}, {"-3", -3}, {"007", 7}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"1a", std::nullopt}, {" 1", std::nullopt}, {"1.0", std::nullopt}, {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(numeric_name_value(name), expected) << name;
  const std::vector<std::string> names = {"1", "2", "N", "12"};
  EXPECT_EQ(fold_max_numeric_name(0, names), 12);
  // The position is both input and output. The search starts at "N", skips it, takes "12" at index
  // 3 and leaves 4, one past the match, so a repeated call continues instead of finding the same
  // name again.
  std::size_t position = 2;
  EXPECT_EQ(next_numeric_name(names, position), 12);
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(next_numeric_name(names, position), std::nullopt);
}

TEST(JsonMembers, ScaledArrays) {
  const core::json::ValueTree object = parse(R"({"pg": [1.5, 2, "x"], "vm_lb": [0.25, 0.25, 0.5], "vm_ub": [null, null]})");
  const std::optional<std::vector<double>> pg = read_scaled_array_member(object.root(), "pg");
  ASSERT_TRUE(pg);
  EXPECT_EQ((*pg)[0], 1500.0);
  EXPECT_EQ((*pg)[1], 2000.0);
  EXPECT_TRUE(std::isnan((*pg)[2]));
  EXPECT_FALSE(read_scaled_array_member(object.root(), "qg"));
  EXPECT_TRUE(read_scaled_array_member_or_empty(object.root(), "pd_nom").empty());

  // These are positions in the JSON array, not terminal names.
  const std::vector<std::size_t> first_two = {0, 1}, spread = {0, 2}, beyond = {3}, none = {};
  // Values are scaled by 1000, and equal ones collapse to a single number: 0.25 and 0.25 give 250.
  // Positions 0 and 2 hold 0.25 and 0.5, so the next check gets a list.
  EXPECT_EQ(std::get<double>(*read_scaled_terminal_member(object.root(), "vm_lb", first_two)), 250.0);
  EXPECT_EQ(std::get<std::vector<double>>(*read_scaled_terminal_member(object.root(), "vm_lb", spread)),
            (std::vector<double>{250.0, 500.0}));
  EXPECT_FALSE(read_scaled_terminal_member(object.root(), "vm_lb", beyond));
  // Choosing no positions still gives a result, an empty list, unlike a position past the end,
  // which gives none.
  EXPECT_TRUE(std::get<std::vector<double>>(*read_scaled_terminal_member(object.root(), "vm_lb", none)).empty());
  EXPECT_EQ(std::get<double>(*read_scaled_terminal_member(object.root(), "vm_ub", first_two)),
            std::numeric_limits<double>::infinity());
}

TEST(JsonMembers, ExtrasAgreement) {
  constexpr std::string_view names[] = {"%noloadloss", "%imag", "g_no_load", "b_no_load"};
  const core::json::ValueTree empty = parse("{}"), half = parse(R"({"%imag": 0.5})"),
                              half_again = parse(R"({"%imag": 0.5})"), one = parse(R"({"%imag": 1})"),
                              one_float = parse(R"({"%imag": 1.0})");
  EXPECT_TRUE(extras_agree_on<core::json::Value>(names, empty.root(), empty.root()));
  EXPECT_FALSE(extras_agree_on<core::json::Value>(names, half.root(), empty.root()));
  EXPECT_TRUE(extras_agree_on<core::json::Value>(names, half.root(), half_again.root()));
  // The integer 1 and the float 1.0 count as different, so agreement is stricter than numeric
  // equality.
  EXPECT_FALSE(extras_agree_on<core::json::Value>(names, one.root(), one_float.root()));
}

TEST(JsonMembers, DetailsMemberAndTerminalPairs) {
  std::map<std::string, core::json::ValueTree> details;
  details.emplace("b", parse("[1, 2]"));
  details.emplace("a", parse("\"x\""));
  core::json::TextWriter writer(core::json::Layout::compact);
  writer.begin_object();
  // The call writes the "details" key as well as its value, so an object must already be open. The
  // map sorts its keys, which puts "a" ahead of "b" although "b" was added first.
  serialize_details_member_value(writer, details);
  writer.end_object();
  EXPECT_EQ(writer.text(), R"({"details":{"a":"x","b":[1,2]}})");
  EXPECT_EQ(terminal_pair_names(1, 2), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(terminal_pair_names(0, 255), (std::vector<std::string>{"0", "255"}));
}

TEST(UnicodeLower, FullMappingsAndFinalSigma) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Feeder_A", "feeder_a"}, {"ÄRGER", "ärger"}, {"ΟΔΟΣ", "οδος"}, {"ΣΑ", "σα"},
      {"İx", "i\xcc\x87x"},     {"ΑΣ.", "ας."},     {"\xff", "\xff"}, {"", ""}};
  for (const auto& [text, lowered] : cases) EXPECT_EQ(unicode_lower(text), lowered) << text;
}

}  // namespace
}  // namespace kelvane::dist
