// Record, enumeration and bounded readers, each run over JSON text and over the held value of the
// same text: same acceptance, same messages (text adds the position).
#include "core/json/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_test_support.h"
#include "core/json/stored_float.h"
#include "core/json/writer.h"

namespace kelvane::core::json {
namespace {

using testing::failure_text;

// Checks that reading a JSON record gives the same outcome from text as from an already parsed
// value. read_load is the shared walk: a template over the source, driven by a member table whose
// positions are the case numbers of its switch, so reordering the table means renumbering the
// cases. read_text and record_read_held run it over the two kinds of source and flatten success or
// failure into one string for the case tables to compare. Text failures carry a position and held
// ones do not. both does the same for smaller readers passed in as generic callables.
constexpr MemberRule k_load_members[] = {
    member_required("bus"),     member_required("p"),   member_required("q"),     member_defaulted("voltage_model"),
    member_required("in_service"), member_defaulted("uid"), member_required("extras"),
};
// Without a third argument, members the table does not name are skipped: the row with `zz` and
// `ID` below still reads as a complete load.
constexpr RecordShape k_load{"Load", k_load_members};
constexpr RecordShape k_strict_load{"Load", k_load_members, UnknownMembers::refuse};

constexpr std::string_view k_models[] = {"constant_power", "zip", "exponential"};

// A record summary: "bus p q model in_service uid extras".
template <class Source>
Result<std::string> read_load(Source& source, const RecordShape& shape) {
  // open() has to succeed before the first next(). After that, each index next() hands out obliges
  // the switch to consume exactly one value from source before asking again.
  RecordReader<Source> record(source, shape);
  KEL_TRY(record.open());
  // The "-" of model and uid survives both an absent member and an explicit null, so the summary
  // shows the two alike. The other strings start empty because their members are required.
  std::string bus, p, q, model = "-", in_service, uid = "-", extras;
  while (true) {
    // Missing, repeated and refused unknown members come out of the record reader as errors, so
    // the switch needs no bookkeeping of what it has seen.
    KEL_ASSIGN_OR_RETURN(size_t member, record.next());
    if (member == record.k_end) break;
    switch (member) {
      case 0: {
        KEL_ASSIGN_OR_RETURN(uint64_t value, source.read_u64(k_expect_usize));
        bus = std::to_string(value);
        break;
      }
      // p and q share the stored float rule, which takes the string "NaN" as well as numbers but
      // refuses null with its own message.
      case 1:
      case 2: {
        KEL_ASSIGN_OR_RETURN(double value, read_stored_float(source));
        (member == 1 ? p : q) = std::to_string(value);
        break;
      }
      case 3: {
        KEL_ASSIGN_OR_RETURN(bool absent, source.try_null());
        // This break leaves the switch and not the loop, so reading goes on with the next member
        // and the default stays in place.
        if (absent) break;
        // The result is a position in k_models, so "zip" gives 1 and the name is looked up again
        // for the summary.
        KEL_ASSIGN_OR_RETURN(size_t index, read_variant(source, k_models));
        model = k_models[index];
        break;
      }
      case 4: {
        KEL_ASSIGN_OR_RETURN(bool value, source.read_bool());
        in_service = value ? "true" : "false";
        break;
      }
      case 5: {
        KEL_ASSIGN_OR_RETURN(bool absent, source.try_null());
        if (absent) break;
        KEL_ASSIGN_OR_RETURN(std::string_view value, source.read_string());
        uid = value;
        break;
      }
      case 6: {
        // A free value may be of another kind than an object, so the object requirement is checked
        // separately once the value is read. Its keys come back sorted with the later duplicate
        // kept: {"b":1,"a":2,"b":3} prints as {"a":2,"b":3}.
        KEL_ASSIGN_OR_RETURN(ValueTree value, read_free_value(source));
        if (!value.root().is_object()) return source.locate(invalid_type(Unexpected::sequence(), k_expect_map));
        extras = to_json_text(value.root(), Layout::compact);
        break;
      }
    }
  }
  // std::to_string prints doubles with six decimals, which is why the expected texts hold 2.000000
  // for an input of 2.
  return bus + " " + p + " " + q + " " + model + " " + in_service + " " + uid + " " + extras;
}

// Reading the record ends at its last byte, so finish() is still needed to refuse text that
// follows it. An error from either step is returned with its position.
std::string read_text(std::string_view text, const RecordShape& shape = k_load) {
  Reader reader(text);
  auto load = read_load(reader, shape);
  if (!load.ok()) return load.error().text();
  if (auto end = reader.finish(); !end.ok()) return end.error().text();
  return *load;
}

// Text that does not parse gives "unparsed", which keeps a syntax failure apart from a refusal by
// the record reader. The tree stays in scope until the outcome is built, because the reader works
// from its root. There is no finish step, as a held value has nothing after it.
std::string record_read_held(std::string_view text, const RecordShape& shape = k_load) {
  auto tree = parse_value_tree(text);
  if (!tree.ok()) return "unparsed";
  HeldReader reader(tree->root());
  auto load = read_load(reader, shape);
  return load.ok() ? *load : load.error().text();
}

// Columns count from 1, so on a single line the size of the text is the column of its last byte.
// The helper fits only inputs without a line break.
std::string at_end(std::string_view text) { return " at line 1 column " + std::to_string(text.size()); }

TEST(JsonRecord, ObjectAndPositionalForms) {
  // Shared outcome of the rows that give bus 1, p 2 and q 3 and leave voltage_model and uid absent
  // or null.
  const std::string complete = "1 2.000000 3.000000 - true - {}";
  // In the positional form a short array is refused with the index of the first required member it
  // lacks, not with its own length. [1, 2.0, 3.0] has three elements, but index 3 is defaulted and
  // index 4 is required, so the message says 4. With five elements index 5 is defaulted and index
  // 6 gives "invalid length 6". A repeated key is refused at its colon, before its value: column
  // 15 in {"bus":1,"bus":2}, or 17 with two spaces before the colon. An earlier null still counts
  // as the first occurrence.
  const struct {
    std::string text;
    std::string message;   // outcome, without position
    std::string position;  // the text form's suffix ("end": just past the closing brace)
    std::string text_outcome = {};  // when the text form refuses differently
  } cases[] = {
      {"{\"bus\":1,\"p\":2,\"q\":3,\"in_service\":true,\"extras\":{}}", complete, ""},
      {"{\"extras\":{},\"in_service\":true,\"q\":3,\"p\":2,\"bus\":1}", complete, ""},
      {"[1,2,3,null,true,null,{}]", complete, ""},
      {"[1,2,3,\"zip\",true,\"u\",{\"b\":1,\"a\":2,\"b\":3}]", "1 2.000000 3.000000 zip true u {\"a\":2,\"b\":3}", ""},
      {"{\"zz\":[1,{\"a\":[]}],\"bus\":1,\"p\":2,\"q\":3,\"in_service\":true,\"extras\":{},\"ID\":{\"x\":1}}", complete, ""},
      {"{\"b\\u0075s\":1,\"p\":2,\"q\":3,\"in_service\":true,\"extras\":{}}", complete, ""},
      {"{\"bus\":1,\"p\":\"NaN\",\"q\":3,\"voltage_model\":{\"exponential\":null},\"in_service\":false,\"uid\":null,\"extras\":{}}",
       "1 nan 3.000000 exponential false - {}", ""},
      {"[1, 2.0, 3.0]", "invalid length 4, expected struct Load with 7 elements", " at line 1 column 13"},
      {"[1, 2.0, 3.0, null, true]", "invalid length 6, expected struct Load with 7 elements", " at line 1 column 25"},
      {"[]", "invalid length 0, expected struct Load with 7 elements", " at line 1 column 2"},
      {"[1,2,3,null,true,null,{},5]", "invalid length 8, expected 7 elements in sequence", "",
       "trailing characters at line 1 column 26"},
      {"{\"bus\":1,\"bus\":2}", "duplicate field `bus`", " at line 1 column 15"},
      {"{\"bus\":1,\"bus\"  :2}", "duplicate field `bus`", " at line 1 column 17"},
      {"{\"uid\":null,\"uid\":\"x\"}", "duplicate field `uid`", " at line 1 column 18"},
      {"{\"bus\":1,\"p\":2,\"q\":3,\"in_service\":true}", "missing field `extras`", "end"},
      {"{}", "missing field `bus`", " at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct Load", " at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct Load", " at line 1 column 3"},
      {"null", "invalid type: null, expected struct Load", " at line 1 column 4"},
      {"{\"bus\":-1}", "invalid value: integer `-1`, expected usize", " at line 1 column 9"},
      {"{\"bus\":1.5}", "invalid type: floating point `1.5`, expected usize", " at line 1 column 10"},
      {"{\"p\":null}", std::string(k_float_null_message), " at line 1 column 9"},
      {"{\"voltage_model\":\"Zip\"}", "unknown variant `Zip`, expected one of `constant_power`, `zip`, `exponential`",
       " at line 1 column 22"},
  };
  for (const auto& c : cases) {
    const std::string position = c.position == "end" ? at_end(c.text) : c.position;
    // A non-empty text_outcome replaces message and position together. The array with an eighth
    // element needs it: the text form stops at the unexpected element, while the held form knows
    // the full length and reports 8.
    EXPECT_EQ(read_text(c.text), c.text_outcome.empty() ? c.message + position : c.text_outcome) << c.text;
    EXPECT_EQ(record_read_held(c.text), c.message) << c.text;
  }
}

// Text form only, since malformed text has no held value to compare. Several inputs also lack
// required members, and the syntax error is the one reported.
TEST(JsonRecord, SyntaxInsideRecords) {
  EXPECT_EQ(read_text("[1,2,3,null,true,null,{},]"), "trailing comma at line 1 column 26");
  EXPECT_EQ(read_text("{\"bus\" 1}"), "expected `:` at line 1 column 8");
  EXPECT_EQ(read_text("{\"bus\":1,}"), "trailing comma at line 1 column 10");
  // The value of a skipped member must still be well formed: the bracket closing the wrong
  // container at column 10 is refused although `zz` is unknown.
  EXPECT_EQ(read_text("{\"zz\":[1,}"), "expected value at line 1 column 10");
  EXPECT_EQ(read_text("{\"bus\":1"), "EOF while parsing an object at line 1 column 8");
}

TEST(JsonRecord, UnknownMembersRefused) {
  const std::string text = "{\"bus\":1,\"zz\":2}";
  const std::string message =
      "unknown field `zz`, expected one of `bus`, `p`, `q`, `voltage_model`, `in_service`, `uid`, `extras`";
  // Column 14 is the colon after "zz", so the refusal comes before the member's value is read. The
  // message lists required and defaulted names alike, in table order.
  EXPECT_EQ(read_text(text, k_strict_load), message + " at line 1 column 14");
  EXPECT_EQ(record_read_held(text, k_strict_load), message);
}

TEST(JsonRecord, Variants) {
  // Lists of three and of two names are both needed because the refusal is worded differently:
  // "expected one of" a list, or "`ratio` or `phase`" for a pair.
  const std::string_view relations[] = {"exact", "defaulted", "inferred"};
  const std::string_view kinds[] = {"ratio", "phase"};
  const struct {
    const char* text;
    bool two;
    // On success this is the index of the name as decimal text, so "2" stands for `inferred`. On
    // failure it is the refusal without its position.
    const char* message;
    const char* position;
  } cases[] = {
      {"\"inferred\"", false, "2", ""},
      {"{\"defaulted\": null}", false, "1", ""},
      {"{ \"phase\" :null }", true, "1", ""},
      {"\"Exact\"", false, "unknown variant `Exact`, expected one of `exact`, `defaulted`, `inferred`", " at line 1 column 7"},
      {"\"Ratio\"", true, "unknown variant `Ratio`, expected `ratio` or `phase`", " at line 1 column 7"},
      {"\"\"", true, "unknown variant ``, expected `ratio` or `phase`", " at line 1 column 2"},
      {"{\"nope\": null}", true, "unknown variant `nope`, expected `ratio` or `phase`", " at line 1 column 8"},
      {"{\"exact\": 1}", false, "invalid type: integer `1`, expected unit", " at line 1 column 11"},
      {"{\"exact\": [null]}", false, "invalid type: sequence, expected unit", " at line 1 column 11"},
      {"{\"exact\": null, \"x\": null}", false, "expected value", " at line 1 column 15"},
      {"{}", false, "expected value", " at line 1 column 2"},
      {"5", false, "invalid type: integer `5`, expected variant identifier", " at line 1 column 1"},
      {"true", false, "invalid type: boolean `true`, expected variant identifier", " at line 1 column 4"},
      {"[\"exact\"]", false, "invalid type: sequence, expected variant identifier", " at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // The two arrays have different lengths and so different types. Both branches are converted to
    // a span to give the conditional one common type.
    const std::span<const std::string_view> names = c.two ? std::span<const std::string_view>(kinds)
                                                           : std::span<const std::string_view>(relations);
    Reader reader(c.text);
    // A variant is either a bare string or an object with exactly one member whose value is null.
    // In {"exact": null, "x": null} the refusal falls on the comma at column 15, where the object
    // should have closed.
    auto index = read_variant(reader, names);
    const std::string text_outcome = index.ok() ? std::to_string(*index) : index.error().text();
    EXPECT_EQ(text_outcome, std::string(c.message) + c.position) << c.text;
    auto tree = parse_value_tree(c.text);
    // Each row has to be valid JSON, even those the variant reader refuses, because the held half
    // needs a parsed value.
    ASSERT_OK(tree);
    HeldReader held(tree->root());
    auto held_index = read_variant(held, names);
    EXPECT_EQ(held_index.ok() ? std::to_string(*held_index) : held_index.error().text(), c.message) << c.text;
  }
  // A number as key is not JSON, so this case has no held counterpart and stays outside the table.
  Reader broken("{5: null}");
  EXPECT_EQ(failure_text(read_variant(broken, relations)), "key must be a string at line 1 column 2");
}

// Runs `read` over the text and over its held value; gives both outcomes joined by " | ".
template <class Read>
std::string both(std::string_view text, Read read) {
  // read is called with two different reader types, so callers pass lambdas taking auto&. finish()
  // is not called here; only the value itself is judged.
  Reader reader(text);
  std::string out = read(reader);
  auto tree = parse_value_tree(text);
  if (!tree.ok()) return out + " | unparsed";
  HeldReader held(tree->root());
  return out + " | " + read(held);
}

TEST(JsonRecord, BoundedStringsAndRetainedText) {
  auto bounded = [](auto& source) {
    // The limit of 4 is inclusive and counts decoded bytes, neither characters nor source text.
    // Three escaped é are three characters but 6 bytes in UTF-8, so they are refused, at the
    // closing quote in column 20.
    auto text = read_bounded_string(source, "record target", 4);
    return text.ok() ? std::string(*text) : text.error().text();
  };
  EXPECT_EQ(both("\"abcd\"", bounded), "abcd | abcd");
  EXPECT_EQ(both("\"abcde\"", bounded),
            "a stored record target exceeds 4 bytes at line 1 column 7 | a stored record target exceeds 4 bytes");
  EXPECT_EQ(both("\"\\u00e9\\u00e9\\u00e9\"", bounded),
            "a stored record target exceeds 4 bytes at line 1 column 20 | a stored record target exceeds 4 bytes");
  EXPECT_EQ(both("5", bounded),
            "invalid type: integer `5`, expected a record target of at most 4 bytes at line 1 column 1 | "
            "invalid type: integer `5`, expected a record target of at most 4 bytes");

  auto retained = [](auto& source) {
    // Unlike the bounded string, an overlong text is cut and not refused, and the cut never splits
    // a character.
    auto text = read_retained_text(source, 65536);
    return text.ok() ? std::to_string(text->size()) : text.error().text();
  };
  std::string two_byte = "\"";
  // 35000 two-byte characters make 70000 bytes. 65536 is even, so the cut falls exactly on the
  // limit.
  for (int i = 0; i < 35000; ++i) two_byte += "\xc3\xa9";
  two_byte += "\"";
  EXPECT_EQ(both(two_byte, retained), "65536 | 65536");
  std::string three_byte = "\"";
  // 30000 three-byte characters make 90000 bytes. 65536 is 3 * 21845 + 1, so the last whole
  // character ends at 65535 and one byte of the limit stays unused.
  for (int i = 0; i < 30000; ++i) three_byte += "\xe2\x82\xac";
  three_byte += "\"";
  EXPECT_EQ(both(three_byte, retained), "65535 | 65535");
  EXPECT_EQ(both("\"" + std::string(65536, 'x') + "\"", retained), "65536 | 65536");
  EXPECT_EQ(both("[]", retained),
            "invalid type: sequence, expected a string retained up to 65536 bytes at line 1 column 1 | "
            "invalid type: sequence, expected a string retained up to 65536 bytes");
}

TEST(JsonRecord, BoundedLists) {
  auto spans = [](auto& source) {
    std::vector<uint64_t> out;
    // The values go into out and the returned status tells only success or failure, so the size is
    // read from out after the status is checked.
    auto status = read_bounded_list(source, "source spans", 2, out, [](auto& s) { return s.read_u64(); });
    return status.ok() ? std::to_string(out.size()) : status.error().text();
  };
  EXPECT_EQ(both("[]", spans), "0 | 0");
  EXPECT_EQ(both("[1, 2]", spans), "2 | 2");
  EXPECT_EQ(both("[1, 2, 3]", spans),
            "a stored record carries more than 2 source spans at line 1 column 8 | "
            "a stored record carries more than 2 source spans");
  // The element over the bound is read before the bound refuses it, so its own error wins: -3 is
  // reported as a bad u64, not as a third span.
  EXPECT_EQ(both("[1, 2, -3]", spans),
            "invalid value: integer `-3`, expected u64 at line 1 column 9 | invalid value: integer `-3`, expected u64");
  // Null is refused and does not count as an empty list.
  EXPECT_EQ(both("null", spans),
            "invalid type: null, expected a sequence of at most 2 source spans at line 1 column 4 | "
            "invalid type: null, expected a sequence of at most 2 source spans");
}

// Held lists reserve room for the elements they hold, up to 1 MiB worth of elements: a list read
// from text reserves nothing ahead, and a long held list grows past the cap as it reads.
TEST(JsonRecord, HeldListsReserveAtMostOneMebibyte) {
  // A large element keeps the cap small: 1048576 / 4096 gives 256, which a short test list can
  // exceed.
  struct Wide {
    char bytes[4096];
  };
  constexpr size_t k_cap = (size_t{1} << 20) / sizeof(Wide);  // 256 elements
  // Covers an empty list, one below the cap, one exactly at it, and one of 300 elements that must
  // grow past it.
  for (size_t count : {size_t{0}, size_t{3}, k_cap, k_cap + 44}) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
    text += "]";
    Result<ValueTree> held = parse_value_tree(text);
    ASSERT_TRUE(held.ok());
    HeldReader source(held->root());
    std::vector<Wide> out;
    size_t reserved = 0;
    ASSERT_TRUE(read_list(source, out, [&](HeldReader& s) -> Result<Wide> {
                  // The first call comes before any element is stored, so the capacity seen then
                  // is what was reserved ahead. The zero test keeps later growth from overwriting
                  // it.
                  if (reserved == 0) reserved = out.capacity();
                  KEL_TRY(s.read_u64());
                  return Wide{};
                }).ok());
    EXPECT_EQ(out.size(), count);
    // For an empty list the callback never runs and reserved stays 0, so there is nothing to
    // compare.
    if (count > 0) {
      EXPECT_EQ(reserved, std::min(count, k_cap)) << count;
    }
    std::vector<Wide> bounded;
    // Without this reset the figure from read_list would be kept and the bounded reader's own
    // reservation would go unmeasured. A second reader is needed too, as the first has already
    // been read through.
    reserved = 0;
    HeldReader again(held->root());
    // The bound lies far above every count, so a reservation equal to the count shows that it
    // follows the held elements and not the bound.
    ASSERT_TRUE(read_bounded_list(again, "wide records", 1u << 30, bounded,
                                  [&](HeldReader& s) -> Result<Wide> {
                                    if (reserved == 0) reserved = bounded.capacity();
                                    KEL_TRY(s.read_u64());
                                    return Wide{};
                                  })
                    .ok());
    if (count > 0) {
      EXPECT_EQ(reserved, std::min(count, k_cap)) << count;
    }
  }
}

TEST(JsonRecord, BoundedKeyMaps) {
  auto details = [](auto& source) {
    // The label "detail keys" is worked into each refusal text, which explains wordings such as
    // "an invalid detail keys key".
    auto map = read_bounded_key_map(source, "detail keys", 2);
    if (!map.ok()) return map.error().text();
    std::string text = "{";
    for (const auto& [key, value] : *map) {
      // Text holds just the opening brace before the first entry, so a size above 1 means a comma
      // is due.
      if (text.size() > 1) text += ',';
      text += "\"" + key + "\":" + to_json_text(value.root(), Layout::compact);
    }
    return text + "}";
  };
  EXPECT_EQ(both("{\"b\":1,\"a\":{\"y\":2,\"x\":[1]}}", details),
            "{\"a\":{\"x\":[1],\"y\":2},\"b\":1} | {\"a\":{\"x\":[1],\"y\":2},\"b\":1}");
  // Below the bound a repeated key keeps the later value; a full map refuses even a repeated key.
  EXPECT_EQ(both("{\"a\":1,\"a\":2,\"b\":3}", details), "{\"a\":2,\"b\":3} | {\"a\":2,\"b\":3}");
  // The map is full after `a` and `b`, and the refusal lands on the closing quote of the third `a`
  // in column 22, before its value is read.
  EXPECT_EQ(both("{\"a\":1,\"a\":2,\"b\":3,\"a\":4}", details),
            "a stored record carries more than 2 detail keys at line 1 column 22 | "
            "a stored record carries more than 2 detail keys");
  EXPECT_EQ(both("{\"a\":1,\"b\":2,\"c\":3}", details),
            "a stored record carries more than 2 detail keys at line 1 column 16 | "
            "a stored record carries more than 2 detail keys");
  // An empty key is refused, and so is one holding a NUL character, even when it is written as an
  // escape.
  EXPECT_EQ(both("{\"\":1}", details),
            "a stored record carries an invalid detail keys key at line 1 column 3 | "
            "a stored record carries an invalid detail keys key");
  EXPECT_EQ(both("{\"a\\u0000\":1}", details),
            "a stored record carries an invalid detail keys key at line 1 column 10 | "
            "a stored record carries an invalid detail keys key");
  // One byte over the key limit of 65536. With the brace and the opening quote in front, the
  // closing quote sits at column 65540.
  const std::string long_key = "{\"" + std::string(65537, 'k') + "\":1}";
  EXPECT_EQ(both(long_key, details),
            "a stored detail keys exceeds 65536 bytes at line 1 column 65540 | a stored detail keys exceeds 65536 bytes");
  EXPECT_EQ(both("[]", details),
            "invalid type: sequence, expected an object of at most 2 detail keys at line 1 column 1 | "
            "invalid type: sequence, expected an object of at most 2 detail keys");
}

TEST(JsonRecord, FreeValuesKeepKindsAndSortKeys) {
  auto free_value = [](auto& source) {
    auto value = read_free_value(source);
    return value.ok() ? to_json_text(value->root(), Layout::compact) : value.error().text();
  };
  // 2.0 stays a floating point number, -1 an integer and "NaN" a string. Upper case sorts before
  // lower case, and the later `b` wins.
  EXPECT_EQ(both("{\"b\":2,\"a\":[2.0,-1,\"NaN\"],\"B\":null,\"b\":1}", free_value),
            "{\"B\":null,\"a\":[2.0,-1,\"NaN\"],\"b\":1} | {\"B\":null,\"a\":[2.0,-1,\"NaN\"],\"b\":1}");
  // The number is kept as a value and not as its source text, so the trailing zero is gone when it
  // is written back.
  EXPECT_EQ(both("1.50", free_value), "1.5 | 1.5");
}

}  // namespace
}  // namespace kelvane::core::json
