// Stored records of collections over both roads: component identities, bounded float lists,
// quantity collections, time points, scenario lists and network lists, with their bounds.
#include "facade/stored/dto/collection_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace kelvane::facade::stored {
namespace {

// The value read from `text` by `read(source)` (a Result<T>) and written back as compact text by
// `write(writer, value)`, or "error: {message}" without the position; `text | held`.
template <class Read, class Write>
std::string collection_records_both(std::string_view text, Read read, Write write) {
  // The body is generic because the two sources have different types, a Reader over text and a
  // HeldReader over a parsed tree. Running the same lambda on both means a difference in the
  // output comes from the source and not from the way the test drives it.
  auto run = [&](auto& source) -> std::string {
    auto value = read(source);
    if (!value.ok()) return "error: " + value.error().message();
    json::TextWriter writer(json::Layout::compact);
    write(writer, *value);
    return writer.take();
  };
  json::Reader reader(text);
  std::string out = run(reader);
  // The tree is parsed from the same text independently of the first read. Text that is not valid
  // JSON gives "unparsed" on the held side, so it cannot pass through agreed, which wants both
  // halves equal.
  json::Result<json::ValueTree> tree = json::parse_value_tree(text);
  if (!tree.ok()) return out + " | unparsed";
  // The held reader starts at the root of the tree, so the tree has to stay in scope until the
  // second run is finished.
  json::HeldReader held(tree->root());
  return out + " | " + run(held);
}

// The same where both roads must agree: the one result.
template <class Read, class Write>
std::string agreed(std::string_view text, Read read, Write write) {
  // The split is made at the first " | ", so a result that contains this separator itself would be
  // cut in the wrong place. For "[] | []" the bar is at 2, the first half is "[]" and the second
  // starts at 2 + 3 = 5.
  const std::string out = collection_records_both(text, read, write);
  const std::size_t bar = out.find(" | ");
  const std::string first = out.substr(0, bar);
  // This check is not fatal: a disagreement is reported together with the input, and the text
  // road's result still goes back to the caller for its own comparison.
  EXPECT_EQ(out.substr(bar + 3), first) << text;
  return first;
}

template <class R>
auto record_reader() {
  return [](auto& source) { return read_strict_record<R>(source); };
}
// R has to be named by the caller, since it cannot be deduced from an empty argument list. The
// lambda takes the base json::Writer, so the TextWriter of the helper can be passed to it.
template <class R>
auto record_writer() {
  return [](json::Writer& writer, const R& value) { write_record(writer, value); };
}
auto float_writer() {
  return [](json::Writer& writer, const std::vector<double>& values) { writer.float_list(values.data(), values.size()); };
}

// Builds a JSON array with the element pasted in as raw JSON, so a string element must bring its
// own quotes. A count of 3 with "0" gives "[0,0,0]", and a count of 0 gives "[]".
std::string repeated(std::string_view element, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += element;
  }
  return out + "]";
}

TEST(StoredComponentId, ReadLooselyAndWrittenAsAnObject) {
  auto read = [](auto& source) { return read_component_id(source); };
  auto write = record_writer<StoredComponentId>();
  EXPECT_EQ(agreed(R"({"local_id":"1","component_type":"bus"})", read, write),
            R"({"component_type":"bus","local_id":"1"})");
  // An unknown field is skipped here together with its nested value, and empty strings are
  // accepted. This is the loose reading; the records further down refuse unknown fields.
  EXPECT_EQ(agreed(R"({"component_type":"","local_id":"","note":{"x":[1]}})", read, write),
            R"({"component_type":"","local_id":""})");
  // The array form is positional, component_type first and local_id second, and is written back in
  // the object form.
  EXPECT_EQ(agreed(R"(["bus","7"])", read, write), R"({"component_type":"bus","local_id":"7"})");
  // With both fields absent the error names component_type, whichever order the fields could have
  // come in. The missing-field check follows the order of the record.
  EXPECT_EQ(agreed("{}", read, write), "error: missing field `component_type`");
  EXPECT_EQ(agreed(R"({"component_type":"bus"})", read, write), "error: missing field `local_id`");
  EXPECT_EQ(agreed(R"({"local_id":"a","local_id":"b"})", read, write), "error: duplicate field `local_id`");
  EXPECT_EQ(agreed(R"(["bus"])", read, write), "error: invalid length 1, expected struct ComponentId with 2 elements");
  EXPECT_EQ(agreed("3", read, write), "error: invalid type: integer `3`, expected struct ComponentId");
  // The roads differ here, so agreed cannot be used. The text road has its two elements and finds
  // more text where the array should close, while the held road can report the full length of 3.
  EXPECT_EQ(collection_records_both(R"(["bus","7","x"])", read, write),
            "error: trailing characters | error: invalid length 3, expected 2 elements in sequence");
}

TEST(StoredFloatLists, BoundedElementByElement) {
  // A bound of 3 lets short literals reach the limit, and it shows up in the expected messages as
  // "at most 3" and "more than 3".
  auto read3 = [](auto& source) { return read_bounded_f64_list(source, "operating point values", 3); };
  auto write = float_writer();
  // Non-finite numbers travel as strings: "NaN" is read into a double and written back as the same
  // string. Whole numbers come back with a fraction, so 1 becomes 1.0.
  EXPECT_EQ(agreed(R"([1, "NaN", -2.5])", read3, write), R"([1.0,"NaN",-2.5])");
  EXPECT_EQ(agreed("[]", read3, write), "[]");
  EXPECT_EQ(agreed("[1,2,3,4]", read3, write), "error: a stored record carries more than 3 operating point values");
  // The element beyond the bound is read first: its own fault wins.
  EXPECT_EQ(agreed("[1,2,3,\"x\"]", read3, write), "error: invalid stored float `x`");
  // Null is not an alternative spelling of NaN inside a list; it is refused as a wrong type.
  EXPECT_EQ(agreed("[1,null]", read3, write),
            R"(error: invalid type: null, expected a JSON number or "Infinity", "-Infinity", or "NaN")");
  EXPECT_EQ(agreed("null", read3, write),
            "error: invalid type: null, expected a sequence of at most 3 operating point values");
  EXPECT_EQ(agreed("{}", read3, write),
            "error: invalid type: map, expected a sequence of at most 3 operating point values");
}

TEST(StoredFloatLists, TheOperatingPointValueBound) {
  auto read = [](auto& source) { return OperatingPointValuesCodec::read(source); };
  // Writing the size alone keeps the compared result down to a few digits even when the list holds
  // millions of values.
  auto count = [](json::Writer& writer, const std::vector<double>& values) { writer.u64_value(values.size()); };
  // Exactly the bound is accepted and one more is refused. The number is spelled out in the
  // expectations as well, so a change of k_max_operating_point_values fails here until 4194304 is
  // changed with it.
  EXPECT_EQ(agreed(repeated("0", k_max_operating_point_values), read, count), "4194304");
  EXPECT_EQ(agreed(repeated("0", k_max_operating_point_values + 1), read, count),
            "error: a stored record carries more than 4194304 operating point values");
}

TEST(StoredFloatLists, OptionalValueLists) {
  auto read = [](auto& source) { return read_optional_operating_point_values(source); };
  auto write = [](json::Writer& writer, const std::optional<std::vector<double>>& values) {
    // An empty optional is written as null, which keeps it apart from a present but empty list,
    // written as [].
    if (!values) return writer.null_value();
    writer.float_list(values->data(), values->size());
  };
  EXPECT_EQ(agreed("null", read, write), "null");
  EXPECT_EQ(agreed("[2]", read, write), "[2.0]");
  // A value that is neither null nor a list gets the message of the plain list reader, with no
  // mention that null would also have been accepted.
  EXPECT_EQ(agreed("true", read, write),
            "error: invalid type: boolean `true`, expected a sequence of at most 4194304 operating point values");
}

TEST(StoredQuantities, CollectionsInNameOrder) {
  auto read = [](auto& source) { return read_stored_quantities(source); };
  auto write = [](json::Writer& writer, const QuantityCollection& value) { QuantitiesCodec::write(writer, value); };
  EXPECT_EQ(agreed("{}", read, write), "{}");
  // Names come out in byte order, not input order: a, B, bus is written as B, a, bus, because
  // uppercase letters sort before lowercase ones. The quantity bus has two identities and no
  // values, so the reader does not require the two lists to match in length.
  EXPECT_EQ(agreed(R"({"a":{"values":[],"identities":[]},"B":[["1"],[1]],"bus":{"identities":["1","2"],"values":[]}})",
                   read, write),
            R"({"B":{"identities":["1"],"values":[1.0]},"a":{"identities":[],"values":[]},)"
            R"("bus":{"identities":["1","2"],"values":[]}})");
  // A repeated name is refused even though both entries are identical; neither the first nor the
  // last one wins.
  EXPECT_EQ(agreed(R"({"a":{"identities":[],"values":[]},"a":{"identities":[],"values":[]}})", read, write),
            "error: duplicate operating point quantity `a`");
  EXPECT_EQ(agreed(R"({"a":{"identities":[],"values":[],"unit":"pu"}})", read, write),
            "error: unknown field `unit`, expected `identities` or `values`");
  EXPECT_EQ(agreed(R"({"a":{"identities":[]}})", read, write), "error: missing field `values`");
  EXPECT_EQ(agreed(R"({"a":[[]]})", read, write), "error: invalid length 1, expected struct StoredQuantity with 2 elements");
  EXPECT_EQ(agreed(R"({"a":3})", read, write), "error: invalid type: integer `3`, expected struct StoredQuantity");
  EXPECT_EQ(agreed(R"({"a":{"identities":[1],"values":[]}})", read, write),
            "error: invalid type: integer `1`, expected a record identifier of at most 65536 bytes");
  EXPECT_EQ(agreed("[]", read, write), "error: invalid type: sequence, expected at most 64 operating point quantities");
  // One byte over the limit of 65536. The name of a quantity and an identity inside it have the
  // same limit but different messages, so both are tried.
  const std::string long_name = "{\"" + std::string(65'537, 'q') + "\":{\"identities\":[],\"values\":[]}}";
  EXPECT_EQ(agreed(long_name, read, write), "error: a stored operating point quantity name exceeds 65536 bytes");
  const std::string long_identity = "{\"a\":{\"identities\":[\"" + std::string(65'537, 'i') + "\"],\"values\":[]}}";
  EXPECT_EQ(agreed(long_identity, read, write), "error: a stored record identifier exceeds 65536 bytes");
}

TEST(StoredQuantities, SixtyFourAtMost) {
  auto read = [](auto& source) { return read_stored_quantities(source); };
  auto count = [](json::Writer& writer, const QuantityCollection& value) { writer.u64_value(value.size()); };
  // Each generated entry ends with a comma. The case of 64 cuts off the last comma before closing
  // the object, while the later cases keep it and append a 65th entry.
  std::string text = "{";
  for (int i = 0; i < 64; ++i) text += "\"q" + std::to_string(i) + "\":{\"identities\":[],\"values\":[]},";
  EXPECT_EQ(agreed(text.substr(0, text.size() - 1) + "}", read, count), "64");
  // A 65th name fails before its value is looked at; so does a repeat of a held name.
  EXPECT_EQ(agreed(text + "\"extra\":null}", read, count),
            "error: a stored operating point carries more than 64 quantities");
  // The count is checked before the search for duplicates. The same repeated q0 in a smaller
  // collection would be reported as a duplicate quantity.
  EXPECT_EQ(agreed(text + "\"q0\":{\"identities\":[],\"values\":[]}}", read, count),
            "error: a stored operating point carries more than 64 quantities");
}

TEST(StoredTimePoints, ListsOfTimePoints) {
  auto read = [](auto& source) { return read_time_point_list(source, "collection entries", 2); };
  auto write = [](json::Writer& writer, const std::vector<tx::TimePoint>& points) {
    TimePointListCodec::write(writer, points);
  };
  EXPECT_EQ(agreed("[]", read, write), "[]");
  // A null duration and an absent one mean the same, and the writer leaves the field out in both
  // cases. An empty label is a valid label.
  EXPECT_EQ(agreed(R"([{"label":"t0"},{"duration":null,"label":""}])", read, write), R"([{"label":"t0"},{"label":""}])");
  // The nanos are kept as they were given, although 1500000000 is more than a full second: nothing
  // is carried into secs, so the value comes back as secs 1 and nanos 1500000000.
  EXPECT_EQ(agreed(R"([["t0",null],["t1",[1,1500000000]]])", read, write),
            R"([{"label":"t0"},{"label":"t1","duration":{"secs":1,"nanos":1500000000}}])");
  // The array form has to hold both positions. A duration that may be left out of an object must
  // be given as null here, as in ["t0",null].
  EXPECT_EQ(agreed(R"([["t0"]])", read, write), "error: invalid length 1, expected struct TimePoint with 2 elements");
  EXPECT_EQ(agreed(R"([{"label":"a"},{"label":"b"},{"label":"c"}])", read, write),
            "error: a stored record carries more than 2 collection entries");
  // Field names are matched with their case, so Label is an unknown field and not a spelling of
  // label.
  EXPECT_EQ(agreed(R"([{"Label":"a"}])", read, write), "error: unknown field `Label`, expected `label` or `duration`");
  EXPECT_EQ(agreed(R"([{"duration":{"secs":1,"nanos":0}}])", read, write), "error: missing field `label`");
  EXPECT_EQ(agreed(R"([{"label":"a","duration":{}}])", read, write), "error: missing field `secs`");
  EXPECT_EQ(agreed(R"([{"label":"a","duration":{"secs":1,"nanos":0,"x":1}}])", read, write),
            "error: unknown field `x`, expected `secs` or `nanos`");
  EXPECT_EQ(agreed(R"([{"label":"a","duration":[1]}])", read, write),
            "error: invalid length 1, expected struct Duration with 2 elements");
  // A fraction is the wrong type, while a negative or too large integer is the right type with a
  // wrong value; the two kinds of message are kept apart.
  EXPECT_EQ(agreed(R"([{"label":"a","duration":{"secs":1.5,"nanos":0}}])", read, write),
            "error: invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(agreed(R"([{"label":"a","duration":{"secs":-1,"nanos":0}}])", read, write),
            "error: invalid value: integer `-1`, expected u64");
  // 4294967296 is 2^32, one more than the largest u32, so it is refused instead of wrapping round
  // to 0.
  EXPECT_EQ(agreed(R"([{"label":"a","duration":{"secs":0,"nanos":4294967296}}])", read, write),
            "error: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(agreed(R"([{"label":5}])", read, write),
            "error: invalid type: integer `5`, expected a record identifier of at most 65536 bytes");
  EXPECT_EQ(agreed("{}", read, write), "error: invalid type: map, expected a sequence of at most 2 collection entries");
  const std::string at_bound = "[{\"label\":\"" + std::string(65'536, 'l') + "\"}]";
  // The input is already in the compact form that the writer produces, so equal sizes show that
  // the label of exactly 65536 bytes came through whole.
  EXPECT_EQ(agreed(at_bound, read, write).size(), at_bound.size());
  EXPECT_EQ(agreed("[{\"label\":\"" + std::string(65'537, 'l') + "\"}]", read, write),
            "error: a stored record identifier exceeds 65536 bytes");
}

TEST(StoredTimePoints, TheCollectionBound) {
  // The codec takes no bound from the caller; it applies k_max_collection_entries itself, which
  // the two cases below meet and exceed by one.
  auto read = [](auto& source) { return TimePointListCodec::read(source); };
  auto count = [](json::Writer& writer, const std::vector<tx::TimePoint>& points) { writer.u64_value(points.size()); };
  EXPECT_EQ(agreed(repeated(R"({"label":"t"})", k_max_collection_entries), read, count), "65536");
  EXPECT_EQ(agreed(repeated(R"({"label":"t"})", k_max_collection_entries + 1), read, count),
            "error: a stored record carries more than 65536 collection entries");
}

TEST(StoredOperatingPointScenarios, ListsWithTheirBound) {
  auto read = [](auto& source) { return read_operating_point_scenarios(source, "collection entries", 2); };
  auto write = [](json::Writer& writer, const std::vector<StoredOperatingPointScenario>& scenarios) {
    OperatingPointScenarioListCodec::write(writer, scenarios);
  };
  // All three entries are well formed, in mixed field order and in both forms, so the bound of 2
  // is the one thing that refuses the list.
  EXPECT_EQ(agreed(R"([{"quantities":{},"probability":null,"id":"a"},["b","NaN",{}],{"id":"","probability":2,"quantities":{}}])",
                   read, write),
            "error: a stored record carries more than 2 collection entries");
  // The null probability is dropped on writing, but NaN is a present value and is kept. Fields
  // come back in the order id, probability, quantities, which is also the order of the positions
  // in the array form.
  EXPECT_EQ(agreed(R"([{"quantities":{},"probability":null,"id":"a"},["b","NaN",{}]])", read, write),
            R"([{"id":"a","quantities":{}},{"id":"b","probability":"NaN","quantities":{}}])");
  EXPECT_EQ(agreed(R"([{"id":"a","quantities":{},"weight":1}])", read, write),
            "error: unknown field `weight`, expected one of `id`, `probability`, `quantities`");
  EXPECT_EQ(agreed(R"([["a",0.5]])", read, write),
            "error: invalid length 2, expected struct StoredOperatingPointScenario with 3 elements");
  // The words for non-finite floats are matched with their case: "NaN" is accepted and "nan" is
  // not.
  EXPECT_EQ(agreed(R"([{"id":"a","probability":"nan","quantities":{}}])", read, write), "error: invalid stored float `nan`");
  // Both probability and quantities are absent, yet the error names quantities, because a missing
  // probability is allowed.
  EXPECT_EQ(agreed(R"([{"id":"a"}])", read, write), "error: missing field `quantities`");
}

TEST(StoredOperatingPointAssignments, ListsOfQuantities) {
  auto read = [](auto& source) { return read_bounded_record_list(source, "collection entries", 1); };
  auto write = [](json::Writer& writer, const std::vector<StoredOperatingPointAssignment>& values) {
    AssignmentListCodec::write(writer, values);
  };
  // The outer array is the list, the inner one is an assignment in array form with its single
  // position, and {} is an empty set of quantities.
  EXPECT_EQ(agreed(R"([[{}]])", read, write), R"([{"quantities":{}}])");
  EXPECT_EQ(agreed(R"([{"quantities":{}},{"quantities":{}}])", read, write),
            "error: a stored record carries more than 1 collection entries");
  EXPECT_EQ(agreed(R"([[]])", read, write),
            "error: invalid length 0, expected struct StoredOperatingPointAssignment with 1 element");
  EXPECT_EQ(agreed(R"([{"values":{}}])", read, write), "error: unknown field `values`, expected `quantities`");
}

TEST(StoredOperatingPointAssignments, EntriesRepeatingTheIdentitiesBeforeShareThem) {
  auto read = [](auto& source) { return AssignmentListCodec::read(source); };
  auto write = [](json::Writer& writer, const std::vector<StoredOperatingPointAssignment>& values) {
    AssignmentListCodec::write(writer, values);
  };
  // The second entry repeats `a` (one identity escaped), departs from `b` in its middle; the third
  // gives `a` a prefix of the list before and `b` one identity more, values first.
  const std::string text =
      R"([{"quantities":{"a":{"identities":["1","2","3"],"values":[1,2,3]},"b":[["1","2","3"],[4,5,6]]}},)"
      R"({"quantities":{"a":{"identities":["1","2","3"],"values":[7,8,9]},"b":[["1","9","3"],[0,0,0]]}},)"
      R"({"quantities":{"a":{"values":[1,2],"identities":["1","2"]},"b":[["1","9","3","4"],[]]}}])";
  // Sharing leaves no trace in the text: each entry is written with its identities in full, so a
  // shared list and a separate one with the same content look alike.
  EXPECT_EQ(agreed(text, read, write),
            R"([{"quantities":{"a":{"identities":["1","2","3"],"values":[1.0,2.0,3.0]},)"
            R"("b":{"identities":["1","2","3"],"values":[4.0,5.0,6.0]}}},)"
            R"({"quantities":{"a":{"identities":["1","2","3"],"values":[7.0,8.0,9.0]},)"
            R"("b":{"identities":["1","9","3"],"values":[0.0,0.0,0.0]}}},)"
            R"({"quantities":{"a":{"identities":["1","2"],"values":[1.0,2.0]},)"
            R"("b":{"identities":["1","9","3","4"],"values":[]}}}])");
  // The helper returns text and drops the values, so the list is read once more to look at the
  // storage behind the identities.
  json::Reader reader(text);
  const auto entries = read(reader);
  // This has to be fatal, because the lines below dereference the result and index three entries.
  ASSERT_TRUE(entries.ok());
  // The tie holds references into entries, so shares_with looks at the lists that were read and
  // not at copies of them.
  const auto& [first, second, third] = std::tie((*entries)[0].quantities, (*entries)[1].quantities,
                                                (*entries)[2].quantities);
  // Sharing also works between two quantities of one entry: b repeats the list that a has just
  // given.
  EXPECT_TRUE(first.at("b").identities.shares_with(first.at("a").identities));
  EXPECT_TRUE(second.at("a").identities.shares_with(first.at("a").identities));
  EXPECT_FALSE(second.at("b").identities.shares_with(first.at("b").identities));
  // A prefix is not enough. The list 1, 2 matches the start of 1, 2, 3 but ends early, so it gets
  // storage of its own.
  EXPECT_FALSE(third.at("a").identities.shares_with(second.at("a").identities));

  // A repeated list is read element by element all the same: the refusals are those of any list.
  const std::string entry = R"({"quantities":{"a":{"identities":["1","2"],"values":[]}}},)";
  EXPECT_EQ(agreed("[" + entry + R"({"quantities":{"a":{"identities":["1",2],"values":[]}}}])", read, write),
            "error: invalid type: integer `2`, expected a record identifier of at most 65536 bytes");
  EXPECT_EQ(agreed("[" + entry + R"({"quantities":{"a":{"identities":["1","2","3"],"identities":[]}}}])", read,
                   write),
            "error: duplicate field `identities`");
  EXPECT_EQ(agreed("[" + entry + R"({"quantities":{"a":{"identities":["1","2"]}}}])", read, write),
            "error: missing field `values`");
  // The expectation is the result of reading the same faulty entry alone, so having a list before
  // it must not change the message.
  EXPECT_EQ(agreed("[" + entry + R"({"quantities":{"a":{"identities":["1","2"],"values":[1,"x"]}}}])", read,
                   write),
            agreed(R"([{"quantities":{"a":{"identities":["1","2"],"values":[1,"x"]}}}])", read, write));
  // The first identity matches the list before and the overlong one comes second, which shows that
  // the length limit still holds in the middle of a match.
  const std::string long_identity = "[" + entry + R"({"quantities":{"a":{"identities":["1",")" +
                                    std::string(65'537, 'i') + R"("],"values":[]}}}])";
  EXPECT_EQ(agreed(long_identity, read, write), "error: a stored record identifier exceeds 65536 bytes");
}

TEST(StoredScenarios, EntriesOfNetworkScenarioSets) {
  using Scenario = StoredScenario<tx::BalancedNetwork>;
  auto read = [](auto& source) { return read_scenario_list<tx::BalancedNetwork>(source, "collection entries", 2); };
  // Writes a flat digest of id, probability if present, and network name, so the cases need not
  // spell out a whole network in their expectations.
  auto ids = [](json::Writer& writer, const std::vector<Scenario>& scenarios) {
    writer.begin_array();
    for (const Scenario& scenario : scenarios) {
      writer.string_value(scenario.id);
      if (scenario.probability) writer.float_value(*scenario.probability);
      writer.string_value(scenario.value->name);
    }
    writer.end_array();
  };
  constexpr std::string_view net =
      R"({"name":"n","base_mva":100,"buses":[],"loads":[],"shunts":[],"branches":[],"generators":[],"storage":[],"hvdc":[],"source_format":"matpower"})";
  // The two entries cover both forms: an object with its fields in reverse order and a null
  // probability, and an array in the order id, probability, value.
  const std::string first = "{\"value\":" + std::string(net) + ",\"probability\":null,\"id\":\"a\"}";
  const std::string second = "[\"b\",2," + std::string(net) + "]";
  EXPECT_EQ(agreed("[" + first + "," + second + "]", read, ids), R"(["a","n","b",2.0,"n"])");
  EXPECT_EQ(agreed("[" + first + "," + second + "," + first + "]", read, ids),
            "error: a stored record carries more than 2 collection entries");
  EXPECT_EQ(agreed(R"([{}])", read, ids), "error: missing field `id`");
  // The absent probability is passed over and the missing value is reported, as probability is the
  // one optional field.
  EXPECT_EQ(agreed(R"([{"id":"a"}])", read, ids), "error: missing field `value`");
  EXPECT_EQ(agreed(R"([{"id":"a","source_map":[]}])", read, ids),
            "error: unknown field `source_map`, expected one of `id`, `probability`, `value`");
  EXPECT_EQ(agreed(R"([{"id":"a","id":"b"}])", read, ids), "error: duplicate field `id`");
  // The network sits in the second position, where probability is expected. Its type is refused
  // before the reader gets to notice that the array is one element short.
  EXPECT_EQ(agreed("[[\"a\"," + std::string(net) + "]]", read, ids),
            R"(error: invalid type: map, expected a JSON number or "Infinity", "-Infinity", or "NaN")");
  // Here the second position holds a valid null, so reading goes on and the short length becomes
  // the error.
  EXPECT_EQ(agreed(R"([["a",null]])", read, ids),
            "error: invalid length 2, expected struct StoredScenario with 3 elements");
  EXPECT_EQ(agreed(R"([3])", read, ids), "error: invalid type: integer `3`, expected struct StoredScenario");
  EXPECT_EQ(agreed(R"({})", read, ids), "error: invalid type: map, expected a sequence of at most 2 collection entries");
  // As with component identities, an array that is too long splits the roads: the text road stops
  // at the fourth element, while the held road counts all 4.
  EXPECT_EQ(collection_records_both("[[\"a\",null," + std::string(net) + ",1]]", read, ids),
            "error: trailing characters | error: invalid length 4, expected 3 elements in sequence");
}

TEST(StoredNetworkCollections, SharedNetworksWithTheirBound) {
  auto read = [](auto& source) { return read_network_collection<tx::BalancedNetwork>(source, "collection entries", 1); };
  auto count = [](json::Writer& writer, const std::vector<tx::BalancedNetwork>& values) { writer.u64_value(values.size()); };
  constexpr std::string_view net =
      R"({"name":"n","base_mva":100,"buses":[],"loads":[],"shunts":[],"branches":[],"generators":[],"storage":[],"hvdc":[],"source_format":"matpower"})";
  EXPECT_EQ(agreed("[" + std::string(net) + "]", read, count), "1");
  // The same network given twice counts as two entries; repeats are not merged before the bound is
  // applied.
  EXPECT_EQ(agreed("[" + std::string(net) + "," + std::string(net) + "]", read, count),
            "error: a stored record carries more than 1 collection entries");
  EXPECT_EQ(agreed("[{}]", read, count), "error: missing field `name`");
  EXPECT_EQ(agreed("null", read, count),
            "error: invalid type: null, expected a sequence of at most 1 collection entries");
}

}  // namespace
}  // namespace kelvane::facade::stored
