// The JSON layer's message catalogue: found descriptions, expectations, name lists, bounds, positions.
#include "core/json/error.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json/json_test_support.h"

namespace kelvane::core::json {
namespace {

TEST(JsonMessages, FoundDescriptions) {
  const struct {
    Unexpected found;
    const char* text;
  } cases[] = {
      {Unexpected::null(), "null"},
      {Unexpected::boolean(true), "boolean `true`"},
      {Unexpected::boolean(false), "boolean `false`"},
      {Unexpected::unsigned_integer(5), "integer `5`"},
      {Unexpected::unsigned_integer(std::numeric_limits<uint64_t>::max()), "integer `18446744073709551615`"},
      {Unexpected::signed_integer(std::numeric_limits<int64_t>::min()), "integer `-9223372036854775808`"},
      {Unexpected::floating(5.0), "floating point `5.0`"},
      {Unexpected::floating(1.5), "floating point `1.5`"},
      {Unexpected::floating(-0.0), "floating point `-0.0`"},
      {Unexpected::floating(1e-7), "floating point `0.0000001`"},
      {Unexpected::floating(1e21), "floating point `1000000000000000000000.0`"},
      {Unexpected::string("nan"), "string \"nan\""},
      {Unexpected::string("a\"b\\c\td\x01"), "string \"a\\\"b\\\\c\\td\\u0001\""},
      {Unexpected::sequence(), "sequence"},
      {Unexpected::map(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.found.describe(), c.text);
}

// A held value describes a float in its shortest round-trip form and a string as a C literal.
TEST(JsonMessages, HeldFoundDescriptions) {
  const struct {
    Unexpected found;
    const char* text;
  } cases[] = {
      {Unexpected::floating(1.0).held(), "floating point `1.0`"},
      {Unexpected::floating(0.5).held(), "floating point `0.5`"},
      {Unexpected::floating(1e20).held(), "floating point `1e20`"},
      {Unexpected::floating(1e300).held(), "floating point `1e300`"},
      {Unexpected::floating(1e-7).held(), "floating point `1e-7`"},
      {Unexpected::floating(-0.0).held(), "floating point `-0.0`"},
      {Unexpected::floating(-1e20).held(), "floating point `-1e20`"},
      {Unexpected::floating(1e15).held(), "floating point `1000000000000000.0`"},
      {Unexpected::floating(1e16).held(), "floating point `1e16`"},
      {Unexpected::floating(18446744073709551616.0).held(), "floating point `1.8446744073709552e19`"},
      {Unexpected::floating(0.0001).held(), "floating point `0.0001`"},
      {Unexpected::floating(1.5e-5).held(), "floating point `1.5e-5`"},
      {Unexpected::floating(5e-324).held(), "floating point `5e-324`"},
      {Unexpected::floating(0.1 + 0.2).held(), "floating point `0.30000000000000004`"},
      {Unexpected::string("a\"b\\c\td\n\r").held(), "string \"a\\\"b\\\\c\\td\\n\\r\""},
      {Unexpected::string(std::string_view("x\x01\x00", 3)).held(), "string \"x\\u{1}\\u{0}\""},
      {Unexpected::string("\x7f\xe2\x80\x8b\xc2\x85").held(), "string \"\\u{7f}\\u{200b}\\u{85}\""},
      {Unexpected::string("\x1b\xc2\xa0\xe2\x80\xa8\xef\xbb\xbf\xee\x80\x80").held(),
       "string \"\\u{1b}\\u{a0}\\u{2028}\\u{feff}\\u{e000}\""},
      {Unexpected::string("caf\xc3\xa9 '1'").held(), "string \"caf\xc3\xa9 '1'\""},
      // A combining mark is printable: it stays as it is written.
      {Unexpected::string("e\xcc\x81 \xf0\x9f\x98\x80").held(), "string \"e\xcc\x81 \xf0\x9f\x98\x80\""},
      // Read from text, the same nodes keep the JSON reader's forms.
      {Unexpected::floating(1e20), "floating point `100000000000000000000.0`"},
      {Unexpected::string("x\x01\x7f"), "string \"x\\u0001\x7f\""},
      {Unexpected::unsigned_integer(5).held(), "integer `5`"},
      {Unexpected::map().held(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.found.describe(), c.text);
}

// Pins the exact wording each factory produces. The two rejections differ by cause: 1.5 for a
// usize is the wrong kind and gives an invalid type, while -1 for a usize or 256 for a u8 is an
// integer out of range and gives an invalid value. Expectations that count elements switch to the
// singular at 1, as in `with 1 element`.
TEST(JsonMessages, Catalogue) {
  // The list's length picks the phrase: one name stands alone, two are joined by `or`, and longer
  // lists follow `one of` with commas. The list called three holds four names and covers that last
  // form.
  const std::vector<std::string_view> one{"a"}, two{"ratio", "phase"}, three{"PQ", "PV", "REF", "ISOLATED"};
  const struct {
    Error error;
    const char* text;
  } cases[] = {
      {invalid_type(Unexpected::string("x"), "struct StoredModule"), "invalid type: string \"x\", expected struct StoredModule"},
      {invalid_value(Unexpected::signed_integer(-1), k_expect_usize), "invalid value: integer `-1`, expected usize"},
      {invalid_type(Unexpected::floating(1.5), k_expect_usize), "invalid type: floating point `1.5`, expected usize"},
      {invalid_value(Unexpected::unsigned_integer(256), k_expect_u8), "invalid value: integer `256`, expected u8"},
      {invalid_length(14, Expected::structure_with("Bus", 15)), "invalid length 14, expected struct Bus with 15 elements"},
      {invalid_length(0, Expected::structure_with("StoredOperatingPointAssignment", 1)),
       "invalid length 0, expected struct StoredOperatingPointAssignment with 1 element"},
      {invalid_length(4, Expected::elements_in_sequence(3)), "invalid length 4, expected 3 elements in sequence"},
      {invalid_length(2, Expected::elements_in_sequence(1)), "invalid length 2, expected 1 element in sequence"},
      {missing_field("extras"), "missing field `extras`"},
      {duplicate_field("uid"), "duplicate field `uid`"},
      {unknown_field("zz", one), "unknown field `zz`, expected `a`"},
      {unknown_variant("Ratio", two), "unknown variant `Ratio`, expected `ratio` or `phase`"},
      {unknown_variant("pq", three), "unknown variant `pq`, expected one of `PQ`, `PV`, `REF`, `ISOLATED`"},
      {unknown_variant("", two), "unknown variant ``, expected `ratio` or `phase`"},
      {invalid_value(Unexpected::unsigned_integer(6), Expected::variant_index(6)),
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {invalid_type(Unexpected::boolean(true), Expected::sequence_at_most(256, "source spans")),
       "invalid type: boolean `true`, expected a sequence of at most 256 source spans"},
      {invalid_type(Unexpected::null(), Expected::object_at_most(256, "detail keys")),
       "invalid type: null, expected an object of at most 256 detail keys"},
      {invalid_type(Unexpected::unsigned_integer(5), Expected::bytes_at_most(65536, "record identifier")),
       "invalid type: integer `5`, expected a record identifier of at most 65536 bytes"},
      {invalid_type(Unexpected::map(), Expected::retained_up_to(65536)),
       "invalid type: map, expected a string retained up to 65536 bytes"},
      {count_exceeded(262144, "source map entries"), "a stored record carries more than 262144 source map entries"},
      {bytes_exceeded(8192, "record target"), "a stored record target exceeds 8192 bytes"},
      {invalid_key("detail keys"), "a stored record carries an invalid detail keys key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    // A factory leaves the position unset, so text() ends without a line and column until locate()
    // supplies them.
    EXPECT_FALSE(c.error.has_position());
  }
}

TEST(JsonMessages, SyntaxWording) {
  EXPECT_EQ(syntax_text(Syntax::control_character), "control character (\\u0000-\\u001F) found while parsing a string");
  EXPECT_EQ(syntax_text(Syntax::expected_list_separator), "expected `,` or `]`");
  EXPECT_EQ(syntax_text(Syntax::expected_object_separator), "expected `,` or `}`");
  EXPECT_EQ(syntax_text(Syntax::recursion_limit), "recursion limit exceeded");
}

// The first position wins: after 3:7 is set, the call with 9:9 changes nothing. Code further out
// can therefore call locate() on an error that already has its place without moving it.
TEST(JsonMessages, PositionSuffixAndLocateKeepsTheFirst) {
  Error error = missing_field("x");
  error.locate(Position{3, 7});
  error.locate(Position{9, 9});
  EXPECT_EQ(error.text(), "missing field `x` at line 3 column 7");
  // The copy is taken after locate(), so equal texts show that both message and position were
  // carried over.
  Error copy = error;
  EXPECT_EQ(copy.text(), error.text());
}

TEST(JsonMessages, PositionOfOffset) {
  const std::string_view text = "ab\ncd\n\nx";
  const struct {
    // An exclusive end, that is, how many bytes were consumed. Past the text it is clamped: 99
    // gives the same 4:1 as 8, the text's size.
    size_t end;
    Position position;
  } cases[] = {{0, {1, 0}}, {1, {1, 1}}, {2, {1, 2}}, {3, {2, 0}}, {5, {2, 2}}, {7, {4, 0}}, {8, {4, 1}}, {99, {4, 1}}};
  for (const auto& c : cases) EXPECT_EQ(position_of_offset(text, c.end), c.position) << c.end;
}

}  // namespace
}  // namespace kelvane::core::json
