// Reactive limits in both forms, with their limits before or after their kind.
#include "facade/stored/dto/reactive_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace kelvane::facade {
namespace {

namespace json = core::json;

// The limits read from text and written back compact, or "error: {message}".
std::string rewrite_text(std::string_view text) {
  // Despite its name, the call below reads both kinds: table rows of kind `min_max` and of kind
  // `capability_curve` go through it.
  json::Reader reader(text);
  json::Result<tx::ReactiveLimits> limits = read_reactive_capability_curve_text(reader);
  // The prefix lets one string carry either outcome, so a single expected column can hold written
  // limits or a reader's message.
  if (!limits.ok()) return "error: " + limits.error().message();
  // Writing the limits back in one fixed form makes different spellings comparable: `10`, `10.0`
  // and an array position for the same field all come out as `10.0` under the field's name.
  json::TextWriter writer(json::Layout::compact);
  write_reactive_limits(writer, *limits);
  return writer.take();
}

// The same round trip as rewrite_text, except that the input is first parsed into a value tree and
// the limits are read from its root. Both must return equal strings for a row unless it is marked
// text_only.
std::string rewrite_held(std::string_view text) {
  // Repeated member names must get through this parse: a repeated `kind` has to end as a duplicate
  // field error, while a repeated name inside `properties` is accepted and its last value kept.
  json::Result<json::ValueTree> tree = json::parse_value_tree(text);
  // Malformed JSON would stop here, before the limits reader runs. The table's inputs are all
  // well-formed, so their errors concern the shape or the values of the limits.
  if (!tree.ok()) return "error: " + tree.error().message();
  json::Result<tx::ReactiveLimits> limits = read_reactive_capability_curve_buffered(tree->root());
  if (!limits.ok()) return "error: " + limits.error().message();
  json::TextWriter writer(json::Layout::compact);
  write_reactive_limits(writer, *limits);
  return writer.take();
}

// One input and the exact string expected from the rewrite functions, compared in full, so member
// order, number format and message wording all count.
struct ReactiveLimitsCase {
  std::string_view input;
  std::string_view expected;
  bool text_only = false;  // the held reader refuses over-long arrays with its own message
};

// Shared by three rows that must end alike: kind first, limits first, and a row with the unknown
// members `note` and `x`, which are dropped. Integers come out as floats, and absent `properties`
// is written as an empty object.
constexpr std::string_view k_min_max_10 =
    R"({"kind":"min_max","limits":{"minimum_reactive_power_mvar":-10.0,"maximum_reactive_power_mvar":10.0,"properties":{}}})";

// A record may be an object or an array in field order. `properties` may be left out of either, so
// the point [10,-5,5] is complete. The length in a message can be the position where a required
// element was missed: ["constant_y_value"] has one element but reports 2, because `properties` at
// position 1 is optional and `points` at position 2 is not. A minimum above its maximum is
// accepted, as in the point with 1 and -1.
constexpr ReactiveLimitsCase k_reactive_limits_cases[] = {
    {R"({"kind":"capability_curve","limits":{"curve_style":"straight_line_y_values","points":[]}})",
     R"({"kind":"capability_curve","limits":{"curve_style":"straight_line_y_values","properties":{},"points":[]}})"},
    {R"({"kind":"min_max","limits":{"minimum_reactive_power_mvar":"-Infinity","maximum_reactive_power_mvar":50}})",
     R"({"kind":"min_max","limits":{"minimum_reactive_power_mvar":"-Infinity","maximum_reactive_power_mvar":50.0,"properties":{}}})"},
    // Limits held before their kind are stored floats as well.
    {R"({"limits":{"minimum_reactive_power_mvar":"-Infinity","maximum_reactive_power_mvar":50},"kind":"min_max"})",
     R"({"kind":"min_max","limits":{"minimum_reactive_power_mvar":"-Infinity","maximum_reactive_power_mvar":50.0,"properties":{}}})"},
    {R"({"limits":{"minimum_reactive_power_mvar":-10,"maximum_reactive_power_mvar":10},"kind":"min_max"})", k_min_max_10},
    {R"({"kind":"min_max","limits":{"minimum_reactive_power_mvar":-10,"maximum_reactive_power_mvar":10}})", k_min_max_10},
    {R"({"kind":"min_max"})", "error: missing field `limits`"},
    {R"({"limits":{}})", "error: missing field `kind`"},
    {R"({"kind":"minmax","limits":{}})", "error: unknown variant `minmax`, expected `min_max` or `capability_curve`"},
    {R"({"kind":"min_max","kind":"min_max"})", "error: duplicate field `kind`"},
    {R"({"limits":{},"limits":{}})", "error: duplicate field `limits`"},
    {R"({"kind":"min_max","note":[1,2],"limits":{"minimum_reactive_power_mvar":-10,"maximum_reactive_power_mvar":10,"x":1}})",
     k_min_max_10},
    {R"(["min_max",{"minimum_reactive_power_mvar":0,"maximum_reactive_power_mvar":1}])",
     R"({"kind":"min_max","limits":{"minimum_reactive_power_mvar":0.0,"maximum_reactive_power_mvar":1.0,"properties":{}}})"},
    {R"(["min_max"])", "error: invalid length 1, expected adjacently tagged enum ReactiveLimits"},
    {"[]", "error: invalid length 0, expected adjacently tagged enum ReactiveLimits"},
    {R"(["min_max",[0,1],3])", "error: trailing characters", true},
    {"5", "error: invalid type: integer `5`, expected adjacently tagged enum ReactiveLimits"},
    {R"({"kind":"capability_curve","limits":{"properties":{}}})", "error: missing field `curve_style`"},
    {R"({"kind":"capability_curve","limits":{"curve_style":"constant_y_value"}})", "error: missing field `points`"},
    {R"({"kind":"capability_curve","limits":{"curve_style":"linear","points":[]}})",
     "error: unknown variant `linear`, expected `constant_y_value` or `straight_line_y_values`"},
    {R"({"kind":"capability_curve","limits":{"curve_style":{"constant_y_value":null},"points":[[10,-5,5],{"active_power_mw":0,"minimum_reactive_power_mvar":1,"maximum_reactive_power_mvar":-1,"note":1}]}})",
     R"({"kind":"capability_curve","limits":{"curve_style":"constant_y_value","properties":{},"points":[{"active_power_mw":10.0,"minimum_reactive_power_mvar":-5.0,"maximum_reactive_power_mvar":5.0,"properties":{}},{"active_power_mw":0.0,"minimum_reactive_power_mvar":1.0,"maximum_reactive_power_mvar":-1.0,"properties":{}}]}})"},
    {R"({"kind":"capability_curve","limits":{"curve_style":"constant_y_value","points":[[10,-5]]}})",
     "error: invalid length 2, expected struct ReactiveCapabilityCurvePoint with 4 elements"},
    {R"({"kind":"capability_curve","limits":{"curve_style":"constant_y_value","points":[{"active_power_mw":1}]}})",
     "error: missing field `minimum_reactive_power_mvar`"},
    {R"({"kind":"capability_curve","limits":{"curve_style":"constant_y_value","points":{}}})",
     "error: invalid type: map, expected a sequence"},
    {R"({"kind":"capability_curve","limits":{"curve_style":"constant_y_value","points":[5]}})",
     "error: invalid type: integer `5`, expected struct ReactiveCapabilityCurvePoint"},
    {R"({"kind":"capability_curve","limits":["constant_y_value"]})",
     "error: invalid length 2, expected struct ReactiveCapabilityCurve with 3 elements"},
    {R"({"kind":"capability_curve","limits":[]})", "error: invalid length 0, expected struct ReactiveCapabilityCurve with 3 elements"},
    {R"({"kind":"min_max","limits":[1]})", "error: invalid length 1, expected struct MinMaxReactiveLimits with 3 elements"},
    {R"({"kind":"min_max","limits":"x"})", "error: invalid type: string \"x\", expected struct MinMaxReactiveLimits"},
    {R"({"kind":"min_max","limits":[1,2,{"b":"2","a":"1","b":"3"}]})",
     R"({"kind":"min_max","limits":{"minimum_reactive_power_mvar":1.0,"maximum_reactive_power_mvar":2.0,"properties":{"a":"1","b":"3"}}})"},
    {R"({"kind":"min_max","limits":[1,2,{"a":1}]})", "error: invalid type: integer `1`, expected a string"},
    {R"({"kind":"min_max","limits":[1,2,[]]})", "error: invalid type: sequence, expected a map"},
    {R"({"kind":"min_max","limits":{"minimum_reactive_power_mvar":null}})",
     "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
};

// Runs the whole table through both readers, which keeps their results and their error wording in
// step.
TEST(ReactiveLimits, TextAndHeldForms) {
  for (const ReactiveLimitsCase& c : k_reactive_limits_cases) {
    // The label names the form and the input, since a failing row cannot otherwise be told from
    // its neighbours.
    EXPECT_EQ(rewrite_text(c.input), c.expected) << "text: " << c.input;
    // For the one marked row, a third element after kind and limits, the text form reports
    // trailing characters.
    if (!c.text_only) {
      EXPECT_EQ(rewrite_held(c.input), c.expected) << "held: " << c.input;
    }
  }
}

// Limits held before their kind hold stored floats, as limits read after it do.
TEST(ReactiveLimits, HeldLimitsReadStoredFloats) {
  {
    json::Result<json::ValueTree> tree =
        json::parse_value_tree(R"({"minimum_reactive_power_mvar":"-Infinity","maximum_reactive_power_mvar":"NaN"})");
    ASSERT_TRUE(tree.ok());
    // The first argument picks the kind by number, here 0 for min_max, and the tree holds only the
    // limits, without the object that wraps them with their kind.
    json::Result<tx::ReactiveLimits> limits = read_adjacent_reactive_limits_buffered(0, tree->root());
    ASSERT_TRUE(limits.ok()) << limits.error().message();
    // std::get throws if the variant holds the other alternative, so this line also checks that 0
    // selected the min-max limits.
    const auto& min_max = std::get<tx::MinMaxReactiveLimits>(*limits);
    EXPECT_EQ(min_max.minimum_reactive_power_mvar, -std::numeric_limits<double>::infinity());
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(min_max.maximum_reactive_power_mvar));
  }
  // These messages come straight from the reader, so they carry no `error: ` prefix. An over-long
  // array reports its full length: [1,2,{},4] gives 4 against the 3 elements allowed.
  const struct {
    std::string_view limits;
    std::string_view message;
  } cases[] = {
      {R"({"minimum_reactive_power_mvar":null,"maximum_reactive_power_mvar":1})",
       "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\""},
      {R"({"minimum_reactive_power_mvar":"inf","maximum_reactive_power_mvar":1})",
       "invalid value: string \"inf\", expected a number or one of \"Infinity\", \"-Infinity\", \"NaN\""},
      {R"({"minimum_reactive_power_mvar":true,"maximum_reactive_power_mvar":1})", "invalid type: boolean `true`, expected f64"},
      {R"([1,2,{},4])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"maximum_reactive_power_mvar":1})", "missing field `minimum_reactive_power_mvar`"},
  };
  for (const auto& c : cases) {
    json::Result<json::ValueTree> tree = json::parse_value_tree(c.limits);
    ASSERT_TRUE(tree.ok());
    json::Result<tx::ReactiveLimits> limits = read_adjacent_reactive_limits_buffered(0, tree->root());
    // Asserted before error() is read, because a result that succeeded has no error to compare.
    ASSERT_FALSE(limits.ok()) << c.limits;
    EXPECT_EQ(limits.error().message(), c.message) << c.limits;
  }
  // A variant name may also be written as a map with that name as its single key and null as the
  // value, as the table's {"constant_y_value":null} shows. Two keys leave the choice ambiguous and
  // are refused.
  json::Result<json::ValueTree> tree = json::parse_value_tree(R"({"curve_style":{"a":null,"b":null},"points":[]})");
  ASSERT_TRUE(tree.ok());
  // Number 1 selects the capability curve, the second kind.
  EXPECT_EQ(read_adjacent_reactive_limits_buffered(1, tree->root()).error().message(),
            "invalid value: map, expected map with a single key");
  // A value that is neither a string nor a map cannot name a curve style, and the message says
  // which two forms can.
  tree = json::parse_value_tree(R"({"curve_style":5,"points":[]})");
  EXPECT_EQ(read_adjacent_reactive_limits_buffered(1, tree->root()).error().message(),
            "invalid type: integer `5`, expected string or map");
}

// Reads the list of points on its own, without the curve around it. Elements stand in the order
// active power, minimum, maximum, properties.
TEST(ReactiveLimits, HeldPoints) {
  json::Result<json::ValueTree> tree = json::parse_value_tree(R"([[1,2,3],[4,5,6,{"k":"v"}]])");
  ASSERT_TRUE(tree.ok());
  json::Result<std::vector<tx::ReactiveCapabilityCurvePoint>> points = read_capability_curve_points_buffered(tree->root());
  ASSERT_TRUE(points.ok());
  // Must hold before the second point is indexed below.
  ASSERT_EQ(points->size(), 2u);
  // The third position is the maximum, so [4,5,6,...] gives 6.0.
  EXPECT_EQ((*points)[1].maximum_reactive_power_mvar, 6.0);
  EXPECT_EQ((*points)[1].properties.at("k"), "v");

  // Four elements is the longest point allowed; the fifth makes the reader report the whole
  // length, 5.
  tree = json::parse_value_tree(R"([[1,2,3,{},5]])");
  EXPECT_EQ(read_capability_curve_points_buffered(tree->root()).error().message(),
            "invalid length 5, expected 4 elements in sequence");
  // A bare string is not a list of points, so the type is refused before any point is read.
  tree = json::parse_value_tree(R"("x")");
  EXPECT_EQ(read_capability_curve_points_buffered(tree->root()).error().message(),
            "invalid type: string \"x\", expected a sequence");
}

}  // namespace
}  // namespace kelvane::facade
