// Stored records of the balanced problem instances and the records nested in them: each case is
// read from text and from a held value, written back, or refused with that road's message.
#include "facade/stored/dto/instance_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "facade/stored/dto/stored_value.h"
#include "facade/stored/dto/record_roads.h"

namespace kelvane::facade::stored::instance_records_tests {
namespace {

namespace json = core::json;

using roads::Case;
using roads::through_held;
using roads::through_text;
using roads::written;

// `T` appears in no parameter and cannot be deduced, so each call names the record type it tests.
template <class T>
void run_table(std::initializer_list<Case> cases) {
  // A row holds the input, the result on the text road and the result on the held road. An empty
  // second string expects the input back, and an empty third one expects the held road to agree
  // with the text road. A filled third string therefore marks a real difference between the two.
  roads::run_both_roads<T>(cases);
}

// The value is spelled 1.0, as the writer spells it, so a record holding this point can be
// expected back unchanged.
constexpr std::string_view k_vm_point = R"({"quantities":{"vm":{"identities":["1"],"values":[1.0]}}})";

// The smallest instance record: two required members and an optional starting point.
// `approximation` is free text here, so "x" and even an empty string are read.
TEST(InstanceRecords, DcPfInstance) {
  // The `@` marks the place of a network in inputs and expected texts alike. An unknown member is
  // refused as soon as it is met, so `{"objective":{}}` reports that member and not the missing
  // network. With one element too many the roads part: the text road finds more text where the
  // array should close, while the held road knows the full length, 4.
  run_table<DcPfInstance>({
      {R"({"network":@,"approximation":"series_susceptance"})", "", ""},
      {R"({"network":@,"approximation":"x","initial_point":null})", R"({"network":@,"approximation":"x"})", ""},
      {R"({"approximation":"","network":@})", R"({"network":@,"approximation":""})", ""},
      {R"({"network":@})", "error: missing field `approximation`", ""},
      {R"({})", "error: missing field `network`", ""},
      {R"({"network":@,"approximation":"x","objective":{}})",
       "error: unknown field `objective`, expected one of `network`, `approximation`, `initial_point`", ""},
      {R"({"objective":{}})",
       "error: unknown field `objective`, expected one of `network`, `approximation`, `initial_point`", ""},
      {R"({"network":@,"approximation":5})", "error: invalid type: integer `5`, expected a string", ""},
      {R"({"network":@,"network":@})", "error: duplicate field `network`", ""},
      {R"([@,"x",null])", R"({"network":@,"approximation":"x"})", ""},
      {R"([@,"x"])", "error: invalid length 2, expected struct DcPfInstance with 3 elements", ""},
      {R"([@,"x",null,1])", "error: trailing characters", "error: invalid length 4, expected 3 elements in sequence"},
      {R"("x")", "error: invalid type: string \"x\", expected struct DcPfInstance", ""},
  });
}

// Bus specifications are required but may be an empty list; null is not a substitute for it.
TEST(InstanceRecords, AcPfInstance) {
  // A string_view cannot be joined with `+` here, so the point is copied into a string first.
  const std::string point(k_vm_point);
  // The members stand in the order in which the writer puts them, so this text is both an input
  // and the expected result of the reordered one.
  const std::string with_point = R"({"network":@,"specifications":[],"initial_point":)" + point + "}";
  // The same members in reverse order, to show that the order of the input does not reach the
  // output.
  const std::string reordered = R"({"initial_point":)" + point + R"(,"specifications":[],"network":@})";
  // Giving `initial_point` twice is refused even when both are null, so the reader tracks that the
  // member was seen and not whether it holds a value. An empty object is not the same as null: it
  // is read as a point and fails for want of `quantities`.
  run_table<AcPfInstance>({
      {with_point, "", ""},
      {reordered, with_point, ""},
      {R"({"network":@,"specifications":[{"kind":"isolated"}],"initial_point":null})",
       R"({"network":@,"specifications":[{"kind":"isolated"}]})", ""},
      {R"({"network":@,"specifications":[],"initial_point":null,"initial_point":null})",
       "error: duplicate field `initial_point`", ""},
      {R"({"Network":@})", "error: unknown field `Network`, expected one of `network`, `specifications`, `initial_point`",
       ""},
      {R"({"network":@,"specifications":null})", "error: invalid type: null, expected a sequence", ""},
      {R"({"network":@,"specifications":[],"initial_point":{}})", "error: missing field `quantities`", ""},
      {R"([@,[]])", "error: invalid length 2, expected struct AcPfInstance with 3 elements", ""},
      {R"([@,[],null])", R"({"network":@,"specifications":[]})", ""},
  });
}

// The two optimal power flow records differ by one member: `approximation` is required for DC and
// unknown for AC. That is why their positional forms need five and four elements.
TEST(InstanceRecords, OpfInstances) {
  // When several members are missing, the first in declaration order is reported: without
  // `approximation` and `constraints`, the message names `approximation`.
  run_table<DcOpfInstance>({
      {R"({"network":@,"approximation":"reactance_only","objective":{},"constraints":{"generator_capability":)"
       R"({"select":"all"},"voltage_bounds":{"select":"none"},"thermal_limits":{"select":"only","identities":["b"]},)"
       R"("angle_bounds":{"select":"all"}}})",
       "", ""},
      {R"({"network":@,"objective":{}})", "error: missing field `approximation`", ""},
      {R"({"network":@,"approximation":"x","objective":{}})", "error: missing field `constraints`", ""},
      {R"([@,"x",{}])", "error: invalid length 3, expected struct DcOpfInstance with 5 elements", ""},
  });
  // The constraints can be given by position, and each selection inside may use its own form. The
  // second row mixes plain objects, the pair `["none",null]` and a tag written as `{"all":null}`,
  // and all come out as plain objects under their names. A fault in a nested record ends the read
  // first: the array with three elements reports the missing `voltage_bounds`, not its own length.
  run_table<AcOpfInstance>({
      {R"({"network":@,"approximation":"x"})",
       "error: unknown field `approximation`, expected one of `network`, `objective`, `constraints`, `initial_point`",
       ""},
      {R"({"network":@,"objective":{"terms":[{"term":"network_generator_cost"}]},"constraints":[)"
       R"({"select":"all"},["none",null],{"select":"all"},{"select":{"all":null}}]})",
       R"({"network":@,"objective":{"terms":[{"term":"network_generator_cost"}]},"constraints":{)"
       R"("generator_capability":{"select":"all"},"voltage_bounds":{"select":"none"},"thermal_limits":{"select":"all"},)"
       R"("angle_bounds":{"select":"all"}}})",
       ""},
      {R"([@,{},{"generator_capability":{"select":"all"}}])", "error: missing field `voltage_bounds`", ""},
      {R"([@,{}])", "error: invalid length 2, expected struct AcOpfInstance with 4 elements", ""},
  });
}

// A specification is a union whose tag `kind` sits among the members of the variant. The tag may
// come last, so members met before it have to be kept until the variant is known. Members that the
// variant does not use are skipped, as `p` is for an isolated bus.
TEST(InstanceRecords, BusSpecifications) {
  using List = std::vector<AcBusSpecification>;
  // In the array form the tag is the first element and is not counted: `["pq",1]` has length 1
  // where 2 are expected, and `["pv"]` has length 0. Integers are written as floating point, 2 as
  // 2.0, and the sign of -0.0 is kept. Non-finite values need their exact words, so "inf" is
  // refused, and so is null. On the held road a number picks the variant by position from 0, so 1
  // means `pv` and 4 is out of range.
  run_table<List>({
      {R"([{"p":1,"q":2,"kind":"pq"}])", R"([{"kind":"pq","p":1.0,"q":2.0}])", ""},
      {R"([{"kind":"reference","vm":1.02,"va":0,"note":"x"}])", R"([{"kind":"reference","vm":1.02,"va":0.0}])", ""},
      {R"([{"kind":"isolated","p":1}])", R"([{"kind":"isolated"}])", ""},
      {R"([["pq",1,2],["pv",0.5,1.1],["reference",1,0],["isolated"]])",
       R"([{"kind":"pq","p":1.0,"q":2.0},{"kind":"pv","p":0.5,"vm":1.1},{"kind":"reference","vm":1.0,"va":0.0},)"
       R"({"kind":"isolated"}])",
       ""},
      // What the writer gives for non-finite values reads back.
      {R"([{"kind":"pq","p":"NaN","q":"-Infinity"},{"kind":"reference","vm":"Infinity","va":-0.0}])", "", ""},
      {R"([{"kind":"PQ"}])", "error: unknown variant `PQ`, expected one of `pq`, `pv`, `reference`, `isolated`", ""},
      {R"([{"kind":"pv","p":1}])", "error: missing field `vm`", ""},
      {R"([{"kind":"pq","p":1,"p":2,"q":0}])", "error: duplicate field `p`", ""},
      {R"([{"kind":"pq","kind":"pq","p":1,"q":0}])", "error: duplicate field `kind`", ""},
      {R"([{"p":1,"q":0}])", "error: missing field `kind`", ""},
      {R"([[]])", "error: missing field `kind`", ""},
      {R"([["pq",1]])", "error: invalid length 1, expected struct variant AcBusSpecification::Pq with 2 elements", ""},
      {R"([["pv"]])", "error: invalid length 0, expected struct variant AcBusSpecification::Pv with 2 elements", ""},
      {R"([["reference",1,0,2]])", "error: invalid length 3, expected 2 elements in sequence", ""},
      {R"([["isolated",1]])", "error: invalid length 1, expected 0 elements in sequence", ""},
      {R"([{"kind":"pq","p":null,"q":0}])",
       "error: a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\"", ""},
      {R"([{"kind":"pq","p":"inf","q":0}])",
       "error: invalid value: string \"inf\", expected a number or one of \"Infinity\", \"-Infinity\", \"NaN\"", ""},
      {R"([5])", "error: invalid type: integer `5`, expected internally tagged enum AcBusSpecification", ""},
      // The tag of an internally tagged union is a word, never a one-member object.
      {R"([{"kind":{"pq":null},"p":1,"q":2}])", "error: invalid type: map, expected variant identifier", ""},
      {R"(null)", "error: invalid type: null, expected a sequence", ""},
      // Positions select a variant on the held road only.
      {R"([{"kind":1,"p":1,"vm":1}])", "error: invalid type: integer `1`, expected variant identifier",
       R"([{"kind":"pv","p":1.0,"vm":1.0}])"},
      {R"([{"kind":4}])", "error: invalid type: integer `4`, expected variant identifier",
       "error: invalid value: integer `4`, expected variant index 0 <= i < 4"},
  });
}

// `terms` defaults to an empty list and an empty list is not written, so `{"terms":[]}`, `[]` and
// `{}` all end as `{}`. Null is still refused.
TEST(InstanceRecords, Objective) {
  // In the positional form the outer array is the objective and the inner one its list of terms,
  // which explains the doubled brackets in `[[{...}]]`. The objective refuses unknown members, but
  // a term skips them. A term needs its tag in an object or array, so the bare word is refused.
  // The held road counts terms from 0: 1 gives `active_power_dispatch_cost`, and 2 is past the
  // end.
  run_table<Objective>({
      {R"({})", "", ""},
      {R"({"terms":[]})", R"({})", ""},
      {R"([])", R"({})", ""},
      {R"([[{"term":"active_power_dispatch_cost"}]])", R"({"terms":[{"term":"active_power_dispatch_cost"}]})", ""},
      {R"({"terms":[{"term":"network_generator_cost","note":1},["active_power_dispatch_cost"]]})",
       R"({"terms":[{"term":"network_generator_cost"},{"term":"active_power_dispatch_cost"}]})", ""},
      {R"({"terms":[{"term":{"network_generator_cost":null}}]})", "error: invalid type: map, expected variant identifier",
       ""},
      {R"({"terms":null})", "error: invalid type: null, expected a sequence", ""},
      {R"({"terms":[],"note":1})", "error: unknown field `note`, expected `terms`", ""},
      {R"({"terms":[],"terms":[]})", "error: duplicate field `terms`", ""},
      {R"({"terms":[{}]})", "error: missing field `term`", ""},
      // A term is an internally tagged union of unit variants.
      {R"({"terms":["network_generator_cost"]})",
       "error: invalid type: string \"network_generator_cost\", expected internally tagged enum ObjectiveTerm", ""},
      {R"({"terms":[[]]})", "error: missing field `term`", ""},
      {R"({"terms":[["active_power_dispatch_cost",1]]})", "error: invalid length 1, expected 0 elements in sequence", ""},
      {R"({"terms":[{"term":"network_generator_cost","term":"x"}]})", "error: duplicate field `term`", ""},
      {R"({"terms":[{"term":"cost"}]})",
       "error: unknown variant `cost`, expected `network_generator_cost` or `active_power_dispatch_cost`", ""},
      // A position names the term on the held road only.
      {R"({"terms":[{"term":1}]})", "error: invalid type: integer `1`, expected variant identifier",
       R"({"terms":[{"term":"active_power_dispatch_cost"}]})"},
      {R"({"terms":[{"term":2}]})", "error: invalid type: integer `2`, expected variant identifier",
       "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
  });
}

// Here tag and content are separate members, `select` and `identities`, read in either order. Only
// the `only` variant has content; for the other two, `identities` must be absent or null, and even
// an empty list is refused.
TEST(InstanceRecords, ConstraintSelection) {
  // For `only` the content must be a list, though it may be empty: a missing `identities` and a
  // null one are refused with different messages. The array form always needs both elements, so
  // "all" takes a null beside it. Unlike the internally tagged unions above, a number never
  // selects a variant here, on either road.
  run_table<ConstraintSelection>({
      {R"({"select":"all"})", "", ""},
      {R"({"select":"all","identities":null})", R"({"select":"all"})", ""},
      {R"({"select":"none","note":[1,{"a":2}]})", R"({"select":"none"})", ""},
      {R"({"identities":["a","b"],"select":"only"})", R"({"select":"only","identities":["a","b"]})", ""},
      {R"({"select":"only","identities":[]})", "", ""},
      {R"({"select":{"only":null},"identities":["x"]})", R"({"select":"only","identities":["x"]})", ""},
      {R"(["only",["x"]])", R"({"select":"only","identities":["x"]})", ""},
      {R"(["all",null])", R"({"select":"all"})", ""},
      {R"({"select":"all","identities":[]})", "error: invalid type: sequence, expected unit variant ConstraintSelection::All",
       ""},
      {R"({"select":"none","identities":["a"]})",
       "error: invalid type: sequence, expected unit variant ConstraintSelection::None", ""},
      {R"({"identities":[],"select":"all"})",
       "error: invalid type: sequence, expected unit variant ConstraintSelection::All", ""},
      {R"({"select":"only","identities":null})", "error: invalid type: null, expected a sequence", ""},
      {R"({"select":"only"})", "error: missing field `identities`", ""},
      {R"({"identities":[]})", "error: missing field `select`", ""},
      {R"({"select":"Only"})", "error: unknown variant `Only`, expected one of `all`, `none`, `only`", ""},
      {R"({"select":"all","select":"all"})", "error: duplicate field `select`", ""},
      {R"({"select":"only","identities":[],"identities":[]})", "error: duplicate field `identities`", ""},
      {R"(["all"])", "error: invalid length 1, expected adjacently tagged enum ConstraintSelection", ""},
      {R"(["all",null,1])", "error: trailing characters", "error: invalid length 3, expected 2 elements in sequence"},
      // The tag as a one-member object: with null on both roads, with {} on the held road only.
      {R"({"select":{"all":{}}})", "error: invalid type: map, expected unit", R"({"select":"all"})"},
      {R"({"select":{"none":1}})", "error: invalid type: integer `1`, expected unit", ""},
      // A tag of another kind: the shared tag rules of both roads.
      {R"({"select":1})", "error: expected value", "error: invalid type: integer `1`, expected string or map"},
      {R"({"select":{"all":null,"none":null}})", "error: expected value",
       "error: invalid value: map, expected map with a single key"},
      {R"(null)", "error: invalid type: null, expected adjacently tagged enum ConstraintSelection", ""},
  });
}

// All four families are required and none has a default, so leaving one out is an error and does
// not mean "all" or "none". Unknown members are skipped here, whereas the instance records around
// this one refuse them.
TEST(InstanceRecords, ActiveConstraints) {
  // Duplicates are caught during the read and missing members after it. That is why the row with
  // `voltage_bounds` twice reports the duplicate, although `generator_capability` is missing as
  // well.
  run_table<ActiveConstraints>({
      {R"({"generator_capability":{"select":"all"},"voltage_bounds":{"select":"all"},"thermal_limits":)"
       R"({"select":"all"},"angle_bounds":{"select":"none"},"note":5})",
       R"({"generator_capability":{"select":"all"},"voltage_bounds":{"select":"all"},"thermal_limits":)"
       R"({"select":"all"},"angle_bounds":{"select":"none"}})",
       ""},
      {R"({"generator_capability":{"select":"all"},"voltage_bounds":{"select":"all"},"thermal_limits":)"
       R"({"select":"all"}})",
       "error: missing field `angle_bounds`", ""},
      {R"({"voltage_bounds":{"select":"all"},"voltage_bounds":{"select":"all"}})", "error: duplicate field `voltage_bounds`",
       ""},
      {R"({})", "error: missing field `generator_capability`", ""},
      {R"([{"select":"all"},{"select":"all"},{"select":"all"}])",
       "error: invalid length 3, expected struct ActiveConstraints with 4 elements", ""},
      {R"(null)", "error: invalid type: null, expected struct ActiveConstraints", ""},
  });
}

// Shares only `generator_capability` with the balanced record, and writes it last instead of
// first. The order matters for the positional form, where the third selection lands in that
// member.
TEST(InstanceRecords, MulticonductorActiveConstraints) {
  // Because unknown members are skipped, a balanced record is not refused for its foreign names
  // but for the first family it lacks, `terminal_voltage_bounds`. A shared member is still read in
  // full, so the bad selection "every" is reported before anything is found missing.
  run_table<MulticonductorActiveConstraints>({
      {R"({"conductor_limits":{"select":"none"},"generator_capability":{"select":"all"},"note":[1],)"
       R"("terminal_voltage_bounds":{"select":"only","identities":["b/1"]}})",
       R"({"terminal_voltage_bounds":{"select":"only","identities":["b/1"]},"conductor_limits":{"select":"none"},)"
       R"("generator_capability":{"select":"all"}})",
       ""},
      // The balanced families: `generator_capability` is read, the other three are skipped.
      {R"({"generator_capability":{"select":"all"},"voltage_bounds":{"select":"all"},"thermal_limits":)"
       R"({"select":"all"},"angle_bounds":{"select":"none"}})",
       "error: missing field `terminal_voltage_bounds`", ""},
      {R"({"generator_capability":{"select":"every"},"voltage_bounds":{"select":"all"}})",
       "error: unknown variant `every`, expected one of `all`, `none`, `only`", ""},
      {R"({"terminal_voltage_bounds":{"select":"all"},"conductor_limits":{"select":"all"}})",
       "error: missing field `generator_capability`", ""},
      {R"({"conductor_limits":{"select":"all"},"conductor_limits":{"select":"all"}})",
       "error: duplicate field `conductor_limits`", ""},
      {R"([{"select":"all"},{"select":"all"}])",
       "error: invalid length 2, expected struct MulticonductorActiveConstraints with 3 elements", ""},
      {R"([{"select":"all"},{"select":"all"},{"select":"none"}])",
       R"({"terminal_voltage_bounds":{"select":"all"},"conductor_limits":{"select":"all"},)"
       R"("generator_capability":{"select":"none"}})",
       ""},
  });
}

// A series holds an optional network, a list of time points and a list of values. Both lists are
// required even when empty, and null does not replace them; a null network counts as absent.
TEST(InstanceRecords, OperatingPointSeriesAndAssignments) {
  // The positional form needs all three slots, with null for a series without a network. Code that
  // uses a series after reading cannot assume equal lengths: one time point with two values is
  // read and written back as it is.
  run_table<StoredOperatingPointTimeSeries<tx::BalancedNetwork>>({
      {R"({"time_points":[],"values":[]})", "", ""},
      {R"({"values":[],"network":null,"time_points":[]})", R"({"time_points":[],"values":[]})", ""},
      {R"({"network":@,"time_points":[{"label":"t"}],"values":[{"quantities":{}},{"quantities":{}}]})", "", ""},
      {R"({})", "error: missing field `time_points`", ""},
      {R"({"time_points":[]})", "error: missing field `values`", ""},
      {R"({"time_points":[],"values":[],"values":[]})", "error: duplicate field `values`", ""},
      {R"({"time_points":[],"values":[],"points":[]})",
       "error: unknown field `points`, expected one of `network`, `time_points`, `values`", ""},
      {R"({"time_points":[{"label":"t","time":1}],"values":[]})",
       "error: unknown field `time`, expected `label` or `duration`", ""},
      {R"([null,[]])", "error: invalid length 2, expected struct StoredOperatingPointTimeSeries with 3 elements", ""},
      {R"([null,[],[]])", R"({"time_points":[],"values":[]})", ""},
      {R"({"network":null,"time_points":[],"values":[],"network":null})", "error: duplicate field `network`", ""},
      // The reader relates no member to another: lengths may differ, a network may stand alone.
      {R"({"time_points":[{"label":"t"}],"values":[]})", "", ""},
      {R"({"network":@,"time_points":[],"values":[]})", "", ""},
      {R"({"time_points":"t","values":[]})",
       "error: invalid type: string \"t\", expected a sequence of at most 65536 collection entries", ""},
      {R"({"time_points":[],"values":null})",
       "error: invalid type: null, expected a sequence of at most 65536 collection entries", ""},
  });
  // Both lists keep their bound inside the series: 65,536 entries read, one more is refused.
  auto entries = [](std::string_view element, std::size_t count) {
    std::string out = "[";
    // The first element gets an empty separator and the others a comma, so a count of 3 gives
    // "[e,e,e]". `append` returns the string itself, which allows the second call on the same
    // line.
    for (std::size_t i = 0; i < count; ++i) out.append(i == 0 ? "" : ",").append(element);
    return out + "]";
  };
  // Built from the constant of the code under test, so the input follows the bound if it changes.
  // The refusal texts below spell out 65536 and would have to be changed by hand.
  const std::string full_points = entries(R"({"label":"t"})", k_max_collection_entries);
  const std::string full_values = entries(R"({"quantities":{}})", k_max_collection_entries);
  // Both lists are full at once, which shows that the bound applies to each list and not to their
  // sum of 131,072 entries.
  const std::string at_bound = R"({"time_points":)" + full_points + R"(,"values":)" + full_values + "}";
  // The comparison sits inside EXPECT_TRUE, so a failure prints only that it was false. EXPECT_EQ
  // would print both strings, each of them over two million bytes.
  EXPECT_TRUE(through_text<StoredOperatingPointTimeSeries<tx::BalancedNetwork>>(at_bound) == at_bound);
  EXPECT_TRUE(through_held<StoredOperatingPointTimeSeries<tx::BalancedNetwork>>(at_bound) == at_bound);
  // In each text one list is a single entry too long and the other is empty, so the refusal can
  // come only from the long one.
  const std::string over_bound[] = {
      R"({"time_points":[],"values":)" + entries(R"({"quantities":{}})", k_max_collection_entries + 1) + "}",
      R"({"time_points":)" + entries(R"({"label":"t"})", k_max_collection_entries + 1) + R"(,"values":[]})",
  };
  for (const std::string& input : over_bound) {
    // The message speaks of collection entries and does not name the member, so the same text is
    // expected for both inputs.
    EXPECT_EQ(through_text<StoredOperatingPointTimeSeries<tx::BalancedNetwork>>(input),
              "error: a stored record carries more than 65536 collection entries");
    EXPECT_EQ(through_held<StoredOperatingPointTimeSeries<tx::BalancedNetwork>>(input),
              "error: a stored record carries more than 65536 collection entries");
  }
  // The assignment has a single member, so its positional form is an array of one: `[{}]` is an
  // assignment with no quantities. Having no quantities is valid, while leaving the member out or
  // giving null is not.
  run_table<StoredOperatingPointAssignment>({
      {R"({"quantities":{}})", "", ""},
      {R"([{}])", R"({"quantities":{}})", ""},
      {R"({})", "error: missing field `quantities`", ""},
      {R"({"quantities":{},"quantities":{}})", "error: duplicate field `quantities`", ""},
      {R"({"quantities":{},"network":@})", "error: unknown field `network`, expected `quantities`", ""},
      {R"({"quantities":null})", "error: invalid type: null, expected at most 64 operating point quantities", ""},
  });
}

// Calls the reader of the optional member directly, on text only, to tell apart its three
// outcomes: a refusal, no point, and a point.
TEST(InstanceRecords, InitialPointText) {
  // The optional member of an instance: null gives none; a misspelt literal is a syntax error.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "none"},
      {std::string_view(k_vm_point), k_vm_point},
      {"nul", "error: EOF while parsing a value"},
      {"nulx", "error: expected ident"},
      {"[]", "error: invalid length 0, expected struct StoredOperatingPointAssignment with 1 element"},
  };
  for (const auto& [input, expected] : cases) {
    json::Reader reader(input);
    // Two layers come back. The result says whether the read succeeded, and the optional inside
    // says whether there was a point; null is a success without one.
    json::Result<std::optional<StoredOperatingPointAssignment>> point = read_initial_point_text(reader);
    std::string got;
    // The error has to be ruled out first, because the value may be looked at only when the read
    // succeeded.
    if (!point.ok()) {
      got = "error: " + point.error().message();
    } else if (!*point) {
      got = "none";
    } else {
      // The first star opens the result and the second the optional, which the branches above have
      // shown to be filled.
      got = written(**point);
    }
    // This loop sets no trace, so the input is attached to the message. Without it, a failure
    // would not say which row it came from.
    EXPECT_EQ(got, expected) << input;
  }
}

}  // namespace
}  // namespace kelvane::facade::stored::instance_records_tests
