// Stored records over a real multiconductor network: the LinDist3Flow instance bodies and their
// options, the multiconductor bodies beside them and the operating-point series. Each case is read
// from text and from a held value, written back compactly, or refused with that road's message;
// whole typed values read with `type` first and with `data` first agree.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/held_reader.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "facade/stored/dto/instance_records.h"
#include "facade/stored/dto/record_roads.h"
#include "facade/stored/dto/stored_value.h"
#include "support/stored_texts.h"

namespace kelvane::facade::stored {
namespace {

namespace json = core::json;

using OpfBody = LinDist3FlowOpfInstance<dist::MulticonductorNetwork>;
using PfBody = LinDist3FlowPfInstance<dist::MulticonductorNetwork>;
using McOpfBody = McAcOpfInstance<dist::MulticonductorNetwork>;
using McPfBody = McAcPfInstance<dist::MulticonductorNetwork>;

// `%` in a case stands for a one-bus multiconductor network, `@` for an empty balanced one,
// `<base>` for a base over `%`, `<options>` for the default options.
constexpr std::string_view k_mc_network = testing::k_one_bus_multiconductor_network;
// This text must match what the writer gives for the same base, byte for byte and member for
// member, because fold searches for it whole in written output. It leaves out `initial_point`,
// which the writer drops when it is null.
constexpr std::string_view k_multiconductor_instance_records_base =
    R"({"network":%,"objective":{},"constraints":{"terminal_voltage_bounds":{"select":"all"},)"
    R"("conductor_limits":{"select":"none"},"generator_capability":{"select":"all"}}})";
// Serves in both directions: expand puts it into inputs and fold looks for it in written text, so
// it has to be in the writer's compact form and member order. The second BuildOptions case pins
// its content: policy `auto`, unsupported `reject`, neutral provenance false.
constexpr std::string_view k_options = testing::k_default_multiconductor_options;

// The network as the writer gives it back, so that written outcomes can be folded to `%` again.
const std::string& written_mc_network() {
  // The lambda runs once, on the first call, and later calls return the same string. The network
  // goes through its codec on its own here, so the text stands exactly as it appears inside a
  // written body, even where it differs from the input constant in order or spacing.
  static const std::string text = [] {
    json::Reader reader(k_mc_network);
    json::Result<dist::MulticonductorNetwork> network = NetworkCodec<dist::MulticonductorNetwork>::read(reader);
    EXPECT_TRUE(network.ok());
    json::TextWriter writer(json::Layout::compact);
    NetworkCodec<dist::MulticonductorNetwork>::write(writer, *network);
    return writer.take();
  }();
  return text;
}

// Replaces from left to right in a single pass. `from` must not be empty: find matches an empty
// string at each position, so the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // expanded again. Replacing `a` by `aa` in `aba` gives `aabaa` and stops.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Order matters: `<base>` itself contains a `%`, so it has to be put in before the `%` pass. Run
// the other way round, a bare `%` would be left inside the base and the document would not parse.
// The shared roads::expand comes last, for the shorthand this file does not handle.
std::string expand(std::string_view input) {
  std::string text = replace_all(std::string(input), "<base>", k_multiconductor_instance_records_base);
  text = replace_all(std::move(text), "<options>", k_options);
  return roads::expand(replace_all(std::move(text), "%", k_mc_network));
}

// Undoes expand in the opposite order. The network has to shrink to `%` first, since the base
// pattern is spelled with `%` and would not match text that still holds a full network. Options
// that differ from the default in a value or in member order stay spelled out.
std::string fold(std::string text) {
  text = roads::collapse(replace_all(std::move(text), written_mc_network(), "%"));
  return replace_all(replace_all(std::move(text), k_multiconductor_instance_records_base, "<base>"), k_options, "<options>");
}

// Turns one read into one string, either the folded written text or `error: ` and the message, so
// that a table can compare success and refusal in the same way. Source is the text reader or the
// held reader; the codec called is the same for both.
template <class T, class Source>
std::string multiconductor_instance_records_outcome(Source& source) {
  json::Result<T> value = DefaultCodec<T>::read(source);
  // Uses message() and leaves the position out. Only the text road has a position here, so
  // including it would keep the two roads from sharing one expected string.
  if (!value.ok()) return "error: " + value.error().message();
  // A text may go on after the value, so the text road must also check that nothing follows it. A
  // held tree has been parsed as a whole document by then. Because the branch is discarded at
  // compile time for other sources, the held reader needs no finish().
  if constexpr (std::is_same_v<Source, json::Reader>) {
    json::Status finished = source.finish();
    if (!finished.ok()) return "error: " + finished.error().message();
  }
  json::TextWriter writer(json::Layout::compact);
  DefaultCodec<T>::write(writer, *value);
  return fold(writer.take());
}

// The text road: the codec pulls straight from the text, so a member can be refused before the
// rest of the document has been looked at.
template <class T>
std::string through_text(std::string_view input) {
  const std::string text = expand(input);
  json::Reader reader(text);
  return multiconductor_instance_records_outcome<T>(reader);
}

// The held road: the whole text is parsed into a tree before the codec sees anything. A syntax
// error therefore wins over an error about fields, however late in the text it stands.
template <class T>
std::string through_held(std::string_view input) {
  const std::string text = expand(input);
  // The tree has to keep members as the document gives them, repeated ones included. The tables
  // expect `duplicate field` on this road too, which could not be reported if the second member
  // had replaced the first.
  json::Result<json::ValueTree> tree = json::parse_value_tree(text, json::ObjectOrder::document);
  if (!tree.ok()) return "error: " + tree.error().message();
  json::HeldReader held(tree->root());
  return multiconductor_instance_records_outcome<T>(held);
}

// An empty column means "same as the one before". With `{input, "", ""}` the document must come
// back unchanged on both roads; with `{input, "error: x", ""}` both roads must give that error; a
// third entry is needed only where the held road differs.
template <class T>
void multiconductor_instance_records_run_table(std::initializer_list<roads::Case> cases) {
  for (const roads::Case& c : cases) {
    const std::string text_expected = c.text.empty() ? c.input : c.text;
    // Falls back to the resolved text expectation and not to the raw column, so a row with two
    // empty columns still expects the input on the held road.
    const std::string held_expected = c.held.empty() ? text_expected : c.held;
    EXPECT_EQ(through_text<T>(c.input), text_expected) << "text road: " << c.input;
    EXPECT_EQ(through_held<T>(c.input), held_expected) << "held road: " << c.input;
  }
}

// Pins which refusal wins. An unknown or repeated key is refused when it is met, so
// `{"x":1,"options":<options>}` names `x` and not the absent `base`. Absent fields are looked for
// at the end in declared order, so `{}` names `base`. The array form takes no defaults: a base
// given as an array needs its fourth element, and a null there is dropped again on writing, which
// lets the result fold to `<base>`.
TEST(LinDist3FlowRecords, OpfInstance) {
  multiconductor_instance_records_run_table<OpfBody>({
      {R"({"base":<base>,"options":<options>})", "", ""},
      {R"({"options":<options>,"base":<base>})", R"({"base":<base>,"options":<options>})", ""},
      {R"([<base>,<options>])", R"({"base":<base>,"options":<options>})", ""},
      {R"({"base":<base>,"options":<options>,"formulation":1})", "error: unknown field `formulation`, expected `base` or `options`",
       ""},
      {R"({"Base":<base>})", "error: unknown field `Base`, expected `base` or `options`", ""},
      {R"({"options":<options>})", "error: missing field `base`", ""},
      {R"({"base":<base>})", "error: missing field `options`", ""},
      {R"({})", "error: missing field `base`", ""},
      {R"({"x":1,"options":<options>})", "error: unknown field `x`, expected `base` or `options`", ""},
      {R"({"base":<base>,"base":<base>,"options":<options>})", "error: duplicate field `base`", ""},
      {R"([<base>])", "error: invalid length 1, expected struct LinDist3FlowOpfInstance with 2 elements", ""},
      {R"([])", "error: invalid length 0, expected struct LinDist3FlowOpfInstance with 2 elements", ""},
      {R"([<base>,<options>,1])", "error: trailing characters", "error: invalid length 3, expected 2 elements in sequence"},
      {R"(null)", "error: invalid type: null, expected struct LinDist3FlowOpfInstance", ""},
      {R"({"base":<base>)", "error: EOF while parsing an object", ""},
      {R"([<base>)", "error: EOF while parsing a list", ""},
      {R"({"base" <base>})", "error: expected `:`", ""},
      {R"({"base":<base>,})", "error: trailing comma", ""},
      {R"({"base":null,"options":<options>})", "error: invalid type: null, expected struct McAcOpfInstance", ""},
      {R"({"base":<base>,"options":null})", "error: invalid type: null, expected struct LinDist3FlowBuildOptions", ""},
      // The base reads exactly as a multiconductor OPF body of its own.
      {R"({"base":{"network":%,"objective":{}},"options":<options>})", "error: missing field `constraints`", ""},
      {R"({"base":{"network":%,"initial_point":null},"options":<options>})", "error: missing field `objective`", ""},
      {R"({"base":{"network":%,"specifications":[]},"options":<options>})",
       "error: unknown field `specifications`, expected one of `network`, `objective`, `constraints`, "
       "`initial_point`",
       ""},
      {R"({"base":[%,{},{"terminal_voltage_bounds":{"select":"all"},"conductor_limits":{"select":"none"},)"
       R"("generator_capability":{"select":"all"}}],)"
       R"("options":<options>})",
       "error: invalid length 3, expected struct McAcOpfInstance with 4 elements", ""},
      {R"({"base":[%,{},{"terminal_voltage_bounds":{"select":"all"},"conductor_limits":{"select":"none"},)"
       R"("generator_capability":{"select":"all"}},null],"options":<options>})",
       R"({"base":<base>,"options":<options>})", ""},
  });
}

// This body wraps a single field, so its array form is an array of one holding the OPF pair:
// `[[<base>,<options>]]`. An element too many is worded by road: the text road stops at the
// surplus and says `trailing characters`, while the held road knows the count and says `invalid
// length 2`. Errors from the inner body come through unchanged.
TEST(LinDist3FlowRecords, PfInstance) {
  multiconductor_instance_records_run_table<PfBody>({
      {R"({"formulation":{"base":<base>,"options":<options>}})", "", ""},
      {R"([[<base>,<options>]])", R"({"formulation":{"base":<base>,"options":<options>}})", ""},
      {R"([])", "error: invalid length 0, expected struct LinDist3FlowPfInstance with 1 element", ""},
      {R"([{"base":<base>,"options":<options>},1])", "error: trailing characters",
       "error: invalid length 2, expected 1 element in sequence"},
      {R"({})", "error: missing field `formulation`", ""},
      {R"({"formulation":{"base":<base>}})", "error: missing field `options`", ""},
      {R"({"formulation":{"base":<base>,"options":<options>},"formulation":7})", "error: duplicate field `formulation`", ""},
      // The repeated member is refused before its value is read: the text road never sees the
      // broken value; the held road cannot even hold the document.
      {R"({"formulation":{"base":<base>,"options":<options>},"formulation":nope})", "error: duplicate field `formulation`",
       "error: expected ident"},
      {R"({"base":<base>,"options":<options>})", "error: unknown field `base`, expected `formulation`", ""},
      {R"("formulation")", "error: invalid type: string \"formulation\", expected struct LinDist3FlowPfInstance", ""},
  });
}

// The three fields are required even though default options exist, and the first absent one in
// declared order is named. An enum may be a string or a map of one variant to null, so
// `{"auto":null}` reads as `auto` and is written as the string. Variant names are case sensitive.
// For a value of the wrong kind, such as 0, the two roads word the expectation differently.
TEST(LinDist3FlowRecords, BuildOptions) {
  multiconductor_instance_records_run_table<prob::LinDist3FlowBuildOptions>({
      {R"({"reference_policy":"source_propagated","unsupported":"permissive","require_neutral_provenance":true})", "",
       ""},
      {R"({"require_neutral_provenance":false,"unsupported":"reject","reference_policy":"auto"})", "<options>", ""},
      {R"(["explicit","approximate",false])",
       R"({"reference_policy":"explicit","unsupported":"approximate","require_neutral_provenance":false})", ""},
      {R"({"reference_policy":{"auto":null},"unsupported":{"lower":null},"require_neutral_provenance":false})",
       R"({"reference_policy":"auto","unsupported":"lower","require_neutral_provenance":false})", ""},
      {R"({"reference_policy":"auto","unsupported":"Lower","require_neutral_provenance":false})",
       "error: unknown variant `Lower`, expected one of `reject`, `lower`, `approximate`, `permissive`", ""},
      {R"({"reference_policy":"AUTO","unsupported":"lower","require_neutral_provenance":false})",
       "error: unknown variant `AUTO`, expected one of `auto`, `explicit`, `source_propagated`", ""},
      {R"({"reference_policy":"auto","unsupported":"lower","require_neutral_provenance":1})",
       "error: invalid type: integer `1`, expected a boolean", ""},
      {R"({"reference_policy":"auto","unsupported":"lower","require_neutral_provenance":null})",
       "error: invalid type: null, expected a boolean", ""},
      {R"({"reference_policy":"auto","unsupported":"lower"})", "error: missing field `require_neutral_provenance`",
       ""},
      {R"({"require_neutral_provenance":true})", "error: missing field `reference_policy`", ""},
      {R"({"reference_policy":"auto","require_neutral_provenance":true})", "error: missing field `unsupported`", ""},
      {R"({"reference_policy":"auto","reference_policy":"auto"})", "error: duplicate field `reference_policy`", ""},
      {R"({"policy":"auto"})",
       "error: unknown field `policy`, expected one of `reference_policy`, `unsupported`, "
       "`require_neutral_provenance`",
       ""},
      {R"(["auto","reject"])", "error: invalid length 2, expected struct LinDist3FlowBuildOptions with 3 elements",
       ""},
      {R"({"reference_policy":0,"unsupported":"lower","require_neutral_provenance":true})",
       "error: invalid type: integer `0`, expected variant identifier",
       "error: invalid type: integer `0`, expected string or map"},
      {R"({"reference_policy":"auto","unsupported":null,"require_neutral_provenance":true})",
       "error: invalid type: null, expected variant identifier", "error: invalid type: null, expected string or map"},
  });
}

// Shows the difference between the object and the array form: `{"network":%}` may leave out
// `initial_point`, but `[%]` is refused because the array form needs both elements.
TEST(LinDist3FlowRecords, NeighbouringBodies) {
  multiconductor_instance_records_run_table<McPfBody>({
      {R"({"network":%})", "", ""},
      {R"({"network":%,"objective":{}})", "error: unknown field `objective`, expected `network` or `initial_point`",
       ""},
      {R"({"initial_point":null})", "error: missing field `network`", ""},
      {R"({"network":null})", "error: invalid type: null, expected struct MulticonductorNetworkTables", ""},
      {R"([%])", "error: invalid length 1, expected struct McAcPfInstance with 2 elements", ""},
  });
  // This body takes a balanced network, hence `@` in its inputs and BalancedNetworkTables in the
  // null message. The rows cover refusals only.
  multiconductor_instance_records_run_table<AcScucInstance>({
      {R"({})", "error: missing field `network`", ""},
      {R"({"network":null})", "error: invalid type: null, expected struct BalancedNetworkTables", ""},
      {R"([@])", "error: invalid length 1, expected struct AcScucInstance with 2 elements", ""},
      {R"({"network":@,"x":1})", "error: unknown field `x`, expected `network` or `inputs`", ""},
  });
}

// The series reads the same documents over either network kind, the network's content aside.
TEST(MulticonductorRecords, OperatingPointSeries) {
  // The network is optional here, and a null one is dropped on writing. It still counts as given,
  // so a second null `network` is a duplicate. The reader does not compare lengths: one time point
  // with two values round-trips. The array form needs its three elements, with null in the
  // network's place when there is none.
  multiconductor_instance_records_run_table<StoredOperatingPointTimeSeries<dist::MulticonductorNetwork>>({
      {R"({"time_points":[],"values":[]})", "", ""},
      {R"({"values":[],"network":null,"time_points":[]})", R"({"time_points":[],"values":[]})", ""},
      {R"({"network":%,"time_points":[{"label":"t"}],"values":[{"quantities":{}},{"quantities":{}}]})", "", ""},
      {R"({})", "error: missing field `time_points`", ""},
      {R"({"time_points":[]})", "error: missing field `values`", ""},
      {R"({"time_points":[],"values":[],"values":[]})", "error: duplicate field `values`", ""},
      {R"({"network":null,"time_points":[],"values":[],"network":null})", "error: duplicate field `network`", ""},
      {R"({"time_points":[],"values":[],"points":[]})",
       "error: unknown field `points`, expected one of `network`, `time_points`, `values`", ""},
      {R"([null,[]])", "error: invalid length 2, expected struct StoredOperatingPointTimeSeries with 3 elements", ""},
      {R"([%,[],[]])", R"({"network":%,"time_points":[],"values":[]})", ""},
      // A balanced network's members: the multiconductor reader skips those it does not know.
      {R"({"network":@,"time_points":[],"values":[]})",
       "error: unknown variant `matpower`, expected one of `dss`, `bmopf-json`, `pmd-json`", ""},
      {R"({"time_points":[],"values":[{"quantities":{},"network":null}]})",
       "error: unknown field `network`, expected `quantities`", ""},
      {R"({"time_points":[],"values":null})",
       "error: invalid type: null, expected a sequence of at most 65536 collection entries", ""},
  });
}

// A multiconductor operating point: the network is required and never null.
TEST(MulticonductorRecords, OperatingPointBody) {
  // Builds a point with one quantity more than the limit of 64: the loop runs from 0 to 64 and so
  // gives 65 distinct names, `q0` to `q64`. Distinct names keep a repeated key from being the
  // reason for refusal, and each value is as small as the array form allows.
  std::string many = R"({"network":%,"quantities":{)";
  for (int i = 0; i < 65; ++i) many += (i > 0 ? "," : "") + ("\"q" + std::to_string(i) + R"(":[[],[]])");
  many += "}}";
  // Unlike in the series, a null network is an error of its own, apart from an absent one. A
  // repeated `quantities` is refused before the absent network is noticed. The `NaN` row shows
  // that a value spelled as a string survives the round trip while the members move into the
  // writer's order.
  multiconductor_instance_records_run_table<StoredOperatingPoint<dist::MulticonductorNetwork>>({
      {R"({"network":%,"quantities":{}})", "", ""},
      {R"({"quantities":{"switch_closed":{"values":["NaN"],"identities":["sw"]}},"network":%})",
       R"({"network":%,"quantities":{"switch_closed":{"identities":["sw"],"values":["NaN"]}}})", ""},
      {R"([%,{}])", R"({"network":%,"quantities":{}})", ""},
      {R"({})", "error: missing field `network`", ""},
      {R"({"quantities":{}})", "error: missing field `network`", ""},
      {R"({"network":%})", "error: missing field `quantities`", ""},
      {R"({"network":null,"quantities":{}})",
       "error: invalid type: null, expected struct MulticonductorNetworkTables", ""},
      {R"({"network":%,"quantities":null})",
       "error: invalid type: null, expected at most 64 operating point quantities", ""},
      {R"({"network":%,"quantities":{},"time_points":[]})",
       "error: unknown field `time_points`, expected `network` or `quantities`", ""},
      {R"({"quantities":{},"quantities":{}})", "error: duplicate field `quantities`", ""},
      {R"([])", "error: invalid length 0, expected struct StoredOperatingPoint with 2 elements", ""},
      {R"([%])", "error: invalid length 1, expected struct StoredOperatingPoint with 2 elements", ""},
      {R"("x")", "error: invalid type: string \"x\", expected struct StoredOperatingPoint", ""},
      {many, "error: a stored operating point carries more than 64 quantities", ""},
  });
}

// Scenario sets of multiconductor points and of their series read as their balanced twins do.
TEST(MulticonductorRecords, OperatingPointScenarioBodies) {
  // One optional network is shared by the set, and a scenario carries only its id, probability and
  // quantities. Entries may mix forms: `["b",null,{}]` reads as id `b` without a probability and
  // is written as an object that leaves the probability out.
  multiconductor_instance_records_run_table<StoredOperatingPointScenarioSet<dist::MulticonductorNetwork>>({
      {R"({"scenarios":[]})", "", ""},
      {R"({"network":null,"scenarios":[]})", R"({"scenarios":[]})", ""},
      {R"({"network":%,"scenarios":[{"id":"a","probability":0.5,"quantities":{}},["b",null,{}]]})",
       R"({"network":%,"scenarios":[{"id":"a","probability":0.5,"quantities":{}},{"id":"b","quantities":{}}]})", ""},
      {R"({})", "error: missing field `scenarios`", ""},
      {R"([null])", "error: invalid length 1, expected struct StoredOperatingPointScenarioSet with 2 elements", ""},
      {R"({"scenarios":[],"weights":[]})", "error: unknown field `weights`, expected `network` or `scenarios`", ""},
      {R"({"network":@,"scenarios":[]})",
       "error: unknown variant `matpower`, expected one of `dss`, `bmopf-json`, `pmd-json`", ""},
      {R"({"scenarios":[{"id":"a","value":{}}]})",
       "error: unknown field `value`, expected one of `id`, `probability`, `quantities`", ""},
      {R"({"scenarios":{}})", "error: invalid type: map, expected a sequence of at most 65536 collection entries", ""},
  });
  // A set of series has no network of its own, so its array form has one element and the network
  // sits inside each series value. That inner network may be null, and it is then dropped on
  // writing as in a series read alone.
  multiconductor_instance_records_run_table<StoredScenarioSet<StoredOperatingPointTimeSeries<dist::MulticonductorNetwork>>>({
      {R"({"scenarios":[{"id":"a","value":{"network":%,"time_points":[{"label":"t"}],"values":[{"quantities":{}}]}}]})",
       "", ""},
      {R"({"scenarios":[["a",null,[null,[],[]]]]})", R"({"scenarios":[{"id":"a","value":{"time_points":[],"values":[]}}]})",
       ""},
      {R"({"scenarios":[{"id":"a","value":{"time_points":[]}}]})", "error: missing field `values`", ""},
      {R"({"scenarios":[{"id":"a","value":{"network":null,"quantities":{}}}]})",
       "error: unknown field `quantities`, expected one of `network`, `time_points`, `values`", ""},
      {R"([])", "error: invalid length 0, expected struct StoredScenarioSet with 1 element", ""},
  });
}

// The four typed values of multiconductor points read with `type` first (streamed) and with
// `data` first (held) agree, and write back to the same text.
TEST(MulticonductorRecords, BothOrdersOfThePointValuesAgree) {
  // Written in the writer's member order, as are the bodies below, because the last check of the
  // loop expects each body back exactly as given.
  const std::string quantities = R"({"switch_closed":{"identities":[],"values":[]}})";
  const std::string series = R"({"network":%,"time_points":[{"label":"t","duration":{"secs":1,"nanos":2}}],)"
                             R"("values":[{"quantities":)" + quantities + "}]}";
  // The bodies keep the `%` shorthand: expand is applied when a document is built, and fold brings
  // the written text back to it. A probability of 1.0 must keep its decimal part to match.
  const struct {
    std::string_view tag;
    std::string body;
  } cases[] = {
      {"kelvane.OperatingPoint<kelvane.MulticonductorNetwork>", R"({"network":%,"quantities":)" + quantities + "}"},
      {"kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>", series},
      {"kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>",
       R"({"network":%,"scenarios":[{"id":"a","quantities":)" + quantities + "}]}"},
      {"kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>>",
       R"({"scenarios":[{"id":"a","probability":1.0,"value":)" + series + "}]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    std::vector<std::string> written;
    // The same body in three envelopes: tag first, data first, and the array form with the tag in
    // front. With data first the reader meets the body before it knows which type to read it as.
    for (const std::string& document :
         {R"({"type":")" + std::string(c.tag) + R"(","data":)" + expand(c.body) + "}",
          R"({"data":)" + expand(c.body) + R"(,"type":")" + std::string(c.tag) + R"("})",
          R"([")" + std::string(c.tag) + R"(",)" + expand(c.body) + "]"}) {
      json::Reader reader(document);
      json::Result<StoredValue> value = read_stored_value_text(reader);
      // A failed assertion leaves the whole test, which protects the dereference below and the
      // fixed indexes into `written` after the loop.
      ASSERT_TRUE(value.ok()) << value.error().text();
      EXPECT_EQ(stored_value_tag(value->kind), c.tag);
      json::TextWriter writer(json::Layout::compact);
      write_stored_value(writer, *value);
      written.push_back(writer.take());
    }
    // Agreement between the envelopes is checked on the raw text, before folding could hide a
    // difference. The fold below then ties that common text to the expected one.
    EXPECT_EQ(written[0], written[1]);
    EXPECT_EQ(written[0], written[2]);
    EXPECT_EQ(fold(written[0]), R"({"type":")" + std::string(c.tag) + R"(","data":)" + c.body + "}");
  }
  // A body error is reported at its place in the text on both roads.
  for (std::string_view document :
       {R"({"type":"kelvane.OperatingPoint<kelvane.MulticonductorNetwork>","data":{"network":null,"quantities":{}}})",
        R"({"data":{"network":null,"quantities":{}},"type":"kelvane.OperatingPoint<kelvane.MulticonductorNetwork>"})"}) {
    json::Reader reader(document);
    json::Result<StoredValue> value = read_stored_value_text(reader);
    ASSERT_FALSE(value.ok());
    // Compares only the start of the message, so whatever may follow it is left open.
    EXPECT_TRUE(value.error().message().starts_with(
        "invalid type: null, expected struct MulticonductorNetworkTables"))
        << value.error().message();
    // Holds for the data-first document too, although its body is read only once the tag is known.
    // A HeldReader over a plain value tree gives no position, as the next test shows.
    EXPECT_TRUE(value.error().has_position());
  }
}

// The bad variant is reported although `reference_policy` is absent as well, since a value is read
// when it is met and absent fields are looked for only at the end of the object.
TEST(LinDist3FlowRecords, TextFailuresCarryTheirPosition) {
  const std::string text = expand(R"({"formulation":{"base":<base>,"options":{"unsupported":"Lower"}}})");
  json::Reader reader(text);
  json::Result<PfBody> read = DefaultCodec<PfBody>::read(reader);
  ASSERT_FALSE(read.ok());
  ASSERT_TRUE(read.error().has_position());
  // The seven characters are the word and its two quotes. find counts from 0 and columns count
  // from 1, so the sum is the column of the closing quote: with the opening quote at offset 10,
  // the closing one is at offset 16, which is column 17. This needs `"Lower"` to occur nowhere
  // earlier in the expanded text.
  const std::size_t value_end = text.find("\"Lower\"") + 7;
  // Relies on the expanded network having no line break before the bad value; with one, both the
  // line and the column would change.
  EXPECT_EQ(read.error().position().line, 1u);
  EXPECT_EQ(read.error().position().column, value_end);

  json::Result<json::ValueTree> tree = json::parse_value_tree(text, json::ObjectOrder::document);
  // The document is well formed and only its meaning is wrong, so the tree must parse and the
  // refusal has to come from the codec.
  ASSERT_TRUE(tree.ok());
  json::HeldReader held(tree->root());
  json::Result<PfBody> held_read = DefaultCodec<PfBody>::read(held);
  ASSERT_FALSE(held_read.ok());
  // The held reader works on values and not on the text, so the same failure has no place to
  // report.
  EXPECT_FALSE(held_read.error().has_position());
}

// A typed value read with `type` first (streamed) and with `data` first (held until the tag is
// known) gives the same value, written back to the same text.
TEST(LinDist3FlowRecords, BothOrdersOfTheTypedValueAgree) {
  // The options in another order than the writer's, the base written in the array form.
  const std::string opf = R"({"options":{"require_neutral_provenance":true,"unsupported":"lower",)"
                          R"("reference_policy":"explicit"},"base":[%,{},{"terminal_voltage_bounds":{"select":"all"},)"
                          R"("conductor_limits":{"select":"none"},"generator_capability":{"select":"all"}},null]})";
  // The array-form base folds to `<base>` because its null `initial_point` is dropped. The options
  // stay spelled out, in the writer's order, because their values are not the default ones.
  const std::string written_opf =
      R"({"base":<base>,"options":{"reference_policy":"explicit","unsupported":"lower","require_neutral_provenance":true}})";
  // Input and expected output are kept apart here, since the body is deliberately not in the
  // written form. The PF case wraps the same OPF body and so repeats the check one level deeper.
  const struct {
    std::string_view tag;
    std::string body;
    std::string written;
  } cases[] = {
      {"kelvane.LinDist3FlowOpfInstance", opf, written_opf},
      {"kelvane.LinDist3FlowPfInstance", R"({"formulation":)" + opf + "}", R"({"formulation":)" + written_opf + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    std::vector<std::string> written;
    for (const std::string& document :
         {R"({"type":")" + std::string(c.tag) + R"(","data":)" + expand(c.body) + "}",
          R"({"data":)" + expand(c.body) + R"(,"type":")" + std::string(c.tag) + R"("})"}) {
      json::Reader reader(document);
      json::Result<StoredValue> value = read_stored_value_text(reader);
      ASSERT_TRUE(value.ok()) << value.error().text();
      // Checks the kind separately from the text, so a value read as another type is caught at
      // once for the envelope in hand.
      EXPECT_EQ(stored_value_tag(value->kind), c.tag);
      json::TextWriter writer(json::Layout::compact);
      write_stored_value(writer, *value);
      written.push_back(writer.take());
    }
    // Both entries exist by now, because a failed read would have left the test in the loop above.
    EXPECT_EQ(written[0], written[1]);
    EXPECT_EQ(fold(written[0]), R"({"type":")" + std::string(c.tag) + R"(","data":)" + c.written + "}");
  }
}

}  // namespace
}  // namespace kelvane::facade::stored
