// Stored floats in list position (the element rule), over JSON text and held values.
#include "core/json/stored_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"

namespace kelvane::core::json {
namespace {

namespace json = core::json;

// Each element of the array text read in turn; the first failure's message, or the values.
json::Result<std::vector<double>> read_text_list(std::string_view text) {
  // next_element() must be called before each value: it moves past the separator and returns false
  // at the closing bracket, which ends the loop. finish() is not called, so text after the list is
  // not examined here.
  json::Reader reader(text);
  std::vector<double> out;
  KEL_TRY(reader.begin_array());
  while (true) {
    KEL_ASSIGN_OR_RETURN(bool more, reader.next_element());
    if (!more) break;
    KEL_ASSIGN_OR_RETURN(double value, visit_stored_float_text(reader));
    out.push_back(value);
  }
  return out;
}

// The whole text is parsed first, so malformed input fails before any element is visited. Elements
// are then taken by index straight from the tree, with no check that the root is an array; callers
// pass array text.
json::Result<std::vector<double>> read_held_list(std::string_view text) {
  KEL_ASSIGN_OR_RETURN(json::ValueTree tree, json::parse_value_tree(text));
  std::vector<double> out;
  for (std::size_t i = 0; i < tree.root().size(); ++i) {
    KEL_ASSIGN_OR_RETURN(double value, visit_stored_float_buffered(tree.root().element(i)));
    out.push_back(value);
  }
  return out;
}

TEST(StoredFloatList, NumbersAndTheThreeNames) {
  // Both functions have the same signature, so they fit one initializer list and run through the
  // same checks.
  for (auto read : {read_text_list, read_held_list}) {
    json::Result<std::vector<double>> values = read(R"([1, -2, 3.5, "NaN", "Infinity", "-Infinity", 18446744073709551615])");
    ASSERT_TRUE(values.ok()) << values.error().text();
    // Asserted, not just expected, because the indexing below relies on seven elements.
    ASSERT_EQ(values->size(), 7u);
    EXPECT_EQ((*values)[0], 1.0);
    EXPECT_EQ((*values)[1], -2.0);
    EXPECT_EQ((*values)[2], 3.5);
    // NaN compares unequal even to itself, so an equality check could not pass.
    EXPECT_TRUE(std::isnan((*values)[3]));
    EXPECT_EQ((*values)[4], HUGE_VAL);
    EXPECT_EQ((*values)[5], -HUGE_VAL);
    // The input is the largest u64. A double has 53 significant bits, so it rounds up to 2 to the
    // power 64.
    EXPECT_EQ((*values)[6], 18446744073709551616.0);
  }
}

TEST(StoredFloatList, Refusals) {
  // The phrase after "expected" in the type refusals below is 50 characters long.
  EXPECT_EQ(k_expect_stored_float_element.size(), 50u);
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  const Case cases[] = {
      {R"(["nan"])", "invalid stored float `nan`"},
      {R"(["inf"])", "invalid stored float `inf`"},
      {R"(["\u004eaN "])", "invalid stored float `NaN `"},
      {"[null]", R"(invalid type: null, expected a JSON number or "Infinity", "-Infinity", or "NaN")"},
      {"[true]", R"(invalid type: boolean `true`, expected a JSON number or "Infinity", "-Infinity", or "NaN")"},
      {"[[1]]", R"(invalid type: sequence, expected a JSON number or "Infinity", "-Infinity", or "NaN")"},
      {R"([{"a":1}])", R"(invalid type: map, expected a JSON number or "Infinity", "-Infinity", or "NaN")"},
  };
  for (const Case& c : cases) {
    for (auto read : {read_text_list, read_held_list}) {
      json::Result<std::vector<double>> values = read(c.input);
      ASSERT_FALSE(values.ok()) << c.input;
      EXPECT_EQ(values.error().message(), c.message) << c.input;
    }
  }
  // 1e400 is beyond the range of a double, and the failure is reported as a number error, not as a
  // type refusal.
  json::Result<std::vector<double>> out_of_range = read_text_list("[1e400]");
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_EQ(out_of_range.error().message(), "number out of range");
  // A cut-off literal is a syntax error, so the message does not name the expected stored float.
  json::Result<std::vector<double>> broken = read_text_list("[nul]");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "expected ident");
}

TEST(StoredFloatList, AnArrayElementCountsOneNestingLevel) {
  // 126 open arrays around the list leave room for the list itself, not for an element array.
  std::string text(126, '[');
  text += "[[1]]";
  text += std::string(126, ']');
  json::Reader reader(text);
  // Opens the 126 outer arrays and the list itself, stopping at the list's first element. That
  // element would be the 128th open array.
  for (int i = 0; i < 127; ++i) {
    ASSERT_TRUE(reader.begin_array().ok());
    ASSERT_TRUE(reader.next_element().ok());
  }
  json::Result<double> element = visit_stored_float_text(reader);
  ASSERT_FALSE(element.ok());
  // The depth limit is reported ahead of the "invalid type: sequence" refusal that [[1]] gets at a
  // shallow depth.
  EXPECT_EQ(element.error().message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace kelvane::core::json
