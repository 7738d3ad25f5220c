// Stored records of solutions over both roads: terminal power lists, fixed-length arrays and
// matrices; and the bodies generic over the network kind, over a stand-in network.
#include "facade/stored/dto/solution_records.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "facade/stored/dto/set_records.h"

namespace kelvane::facade {

// A stand-in network kind: one object with a name, enough to carry the generic bodies.
struct StandInNetwork {
  std::string name;
};

// The specialization has to be declared before the generic bodies below are instantiated over this
// type, and in the namespace of the template it specializes.
template <>
struct RecordTable<StandInNetwork> {
  // With unknown members refused, a body that let one of its own members slip into the network
  // object would fail its round trip instead of passing unnoticed.
  static constexpr json::UnknownMembers unknown = json::UnknownMembers::refuse;
  static constexpr std::string_view name = "StandInNetwork";
  // Being required, the name makes {} an error, which the optional-network test uses to tell a bad
  // network from an absent one.
  static constexpr auto members = MemberList{member<&StandInNetwork::name>("name", Presence::required)};
};

namespace stored {
template <>
struct NetworkCodec<StandInNetwork> : RecordCodec<StandInNetwork> {};
}  // namespace stored

namespace stored {
namespace {

// Runs one document over the text road, then over the held road, and joins the two outcomes with "
// | ". Tests whose roads disagree compare the whole string; the others go through
// solution_records_agreed.
template <class Read, class Write>
std::string both(std::string_view text, Read read, Write write) {
  // A generic lambda, because the two readers are different types and the same steps must be
  // compiled for both.
  auto run = [&](auto& source) -> std::string {
    auto value = read(source);
    // A refusal ends the run here, before the value is dereferenced. The "error: " prefix keeps a
    // message from being mistaken for written output.
    if (!value.ok()) return "error: " + value.error().message();
    json::TextWriter writer(json::Layout::compact);
    write(writer, *value);
    return writer.take();
  };
  // The text road runs first and on its own reader, so its outcome is known even if the value tree
  // below cannot be built.
  json::Reader reader(text);
  std::string out = run(reader);
  json::Result<json::ValueTree> tree = json::parse_value_tree(text);
  // Keeps a failure to build the tree apart from a refusal by the held road, which would begin
  // with "error: ".
  if (!tree.ok()) return out + " | unparsed";
  // The held reader starts from the root of the tree, so the tree stays in scope until its run is
  // over.
  json::HeldReader held(tree->root());
  return out + " | " + run(held);
}

// For documents on which both roads must give the same outcome, whether output or message. It
// returns that outcome once, so the caller states its expected text once.
template <class Read, class Write>
std::string solution_records_agreed(std::string_view text, Read read, Write write) {
  const std::string out = both(text, read, write);
  // The first separator splits the string, so this helper suits outcomes that do not contain " | "
  // themselves. For "[] | []" it is found at 2, the first half is "[]", and the second starts at 2
  // + 3 = 5.
  const std::size_t bar = out.find(" | ");
  const std::string first = out.substr(0, bar);
  // A non-fatal check, since a function that returns a string cannot use the ASSERT form. On
  // disagreement the text road's outcome is still returned and compared by the caller.
  EXPECT_EQ(out.substr(bar + 3), first) << text;
  return first;
}

// Turns a codec type into a callable that accepts either reader, which is the form both() needs.
template <class Codec>
auto codec_reader() {
  return [](auto& source) { return Codec::read(source); };
}
template <class Codec>
auto codec_writer() {
  return [](json::Writer& writer, const auto& value) { Codec::write(writer, value); };
}

// Builds a JSON array of equal elements, with a comma before all but the first. A count of 0 gives
// "[]", and "x" three times gives [x,x,x].
std::string solution_records_repeated(std::string_view element, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += element;
  }
  return out + "]";
}

// The two list readers are called directly with a bound of 2, so that overflow can be shown with
// three short elements. The noun passed along is the phrase that ends the bound message and also
// appears when the input is not a sequence at all.
TEST(TerminalPowers, ListsOfBothRecords) {
  auto powers = [](auto& source) { return read_terminal_power_list(source, k_terminal_powers_noun, 2); };
  auto active = [](auto& source) { return read_terminal_active_power_list(source, k_terminal_active_powers_noun, 2); };
  auto write = codec_writer<TerminalPowerListCodec>();
  auto write_active = codec_writer<TerminalActivePowerListCodec>();
  EXPECT_EQ(solution_records_agreed("[]", powers, write), "[]");
  EXPECT_EQ(solution_records_agreed("[]", active, write_active), "[]");
  // Mixes the two forms in one list: an object with its members in reverse order, then an array.
  // Both are written as objects with p_mw first, and the non-finite values stay strings.
  EXPECT_EQ(solution_records_agreed(R"([{"q_mvar":[1,2,3],"p_mw":["NaN","Infinity","-Infinity"]},[[1,1,1],[0,0,0]]])", powers, write),
            R"([{"p_mw":["NaN","Infinity","-Infinity"],"q_mvar":[1.0,2.0,3.0]},)"
            R"({"p_mw":[1.0,1.0,1.0],"q_mvar":[0.0,0.0,0.0]}])");
  // The three levels of brackets are the list, the record in array form, and its one member p_mw.
  EXPECT_EQ(solution_records_agreed(R"([[[1,2,3]]])", active, write_active), R"([{"p_mw":[1.0,2.0,3.0]}])");
  EXPECT_EQ(solution_records_agreed(R"([{"p_mw":[1,2,3]}])", powers, write), "error: missing field `q_mvar`");
  EXPECT_EQ(solution_records_agreed(R"([{}])", powers, write), "error: missing field `p_mw`");
  // These records refuse an unfamiliar member, unlike the description sets, which skip it.
  EXPECT_EQ(solution_records_agreed(R"([{"p_mw":[1,2,3],"q_mvar":[1,2,3],"id":"t1"}])", powers, write),
            "error: unknown field `id`, expected `p_mw` or `q_mvar`");
  EXPECT_EQ(solution_records_agreed(R"([[[1,2,3]]])", powers, write),
            "error: invalid length 1, expected struct ThreeWindingTransformerTerminalPower with 2 elements");
  EXPECT_EQ(solution_records_agreed(R"([[]])", active, write_active),
            "error: invalid length 0, expected struct ThreeWindingTransformerTerminalActivePower with 1 element");
  EXPECT_EQ(solution_records_agreed(R"([{"p_mw":[1,2]}])", active, write_active), "error: invalid length 2, expected an array of length 3");
  // The fourth number is reported differently by the two roads, so this row calls both() and
  // spells out each half.
  EXPECT_EQ(both(R"([{"p_mw":[1,2,3,4]}])", active, write_active),
            "error: trailing characters | error: invalid length 4, expected 3 elements in sequence");
  EXPECT_EQ(solution_records_agreed(R"([{"p_mw":1}])", active, write_active),
            "error: invalid type: integer `1`, expected an array of length 3");
  EXPECT_EQ(solution_records_agreed(R"([{"p_mw":[1,null,3]}])", active, write_active),
            R"(error: invalid type: null, expected a JSON number or "Infinity", "-Infinity", or "NaN")");
  // Three well-formed elements against a bound of 2: the refusal is about the count, not the
  // content.
  EXPECT_EQ(solution_records_agreed("[[[1,1,1]],[[1,1,1]],[[1,1,1]]]", active, write_active),
            "error: a stored record carries more than 2 three winding transformer terminal active powers");
  EXPECT_EQ(solution_records_agreed("{}", powers, write),
            "error: invalid type: map, expected a sequence of at most 2 three winding transformer terminal powers");
  EXPECT_EQ(solution_records_agreed("null", active, write_active),
            "error: invalid type: null, expected a sequence of at most 2 three winding transformer terminal active "
            "powers");
}

TEST(TerminalPowers, TheListBound) {
  // Here the codec brings its own bound instead of taking one from the test.
  auto read = codec_reader<TerminalActivePowerListCodec>();
  // Writes the number of elements in place of the list, so the comparison is with a short number
  // and not with a document of over a million characters.
  auto count = [](json::Writer& writer, const auto& values) { writer.u64_value(values.size()); };
  // Exactly at the bound the list is accepted, and 65536 elements are counted. The next check adds
  // one more and is refused, which pins the limit on both sides.
  EXPECT_EQ(solution_records_agreed(solution_records_repeated(R"({"p_mw":[0,0,0]})", k_max_terminal_powers), read, count), "65536");
  EXPECT_EQ(solution_records_agreed(solution_records_repeated(R"({"p_mw":[0,0,0]})", k_max_terminal_powers + 1), read, count),
            "error: a stored record carries more than 65536 three winding transformer terminal active powers");
}

// Fixed-length arrays refuse both too few and too many elements. A short one is reported the same
// way on both roads; an extra element is not, so those rows use both().
TEST(FixedArrays, TriplesAndPairs) {
  auto unsigned_triple = codec_reader<UnsignedTripleCodec>();
  auto write_unsigned = codec_writer<UnsignedTripleCodec>();
  // The last element is 2^64 - 1, the largest value an unsigned 64-bit integer holds.
  EXPECT_EQ(solution_records_agreed("[1,2,18446744073709551615]", unsigned_triple, write_unsigned), "[1,2,18446744073709551615]");
  EXPECT_EQ(solution_records_agreed("[1,-1,2]", unsigned_triple, write_unsigned), "error: invalid value: integer `-1`, expected usize");
  EXPECT_EQ(solution_records_agreed("[1,1.0,2]", unsigned_triple, write_unsigned),
            "error: invalid type: floating point `1.0`, expected usize");
  EXPECT_EQ(solution_records_agreed("[1,2]", unsigned_triple, write_unsigned), "error: invalid length 2, expected an array of length 3");
  EXPECT_EQ(solution_records_agreed("{}", unsigned_triple, write_unsigned), "error: invalid type: map, expected an array of length 3");
  EXPECT_EQ(both("[1,2,3,4]", codec_reader<FloatTripleCodec>(), codec_writer<FloatTripleCodec>()),
            "error: trailing characters | error: invalid length 4, expected 3 elements in sequence");

  // Coordinate pairs are stored floats over text; held, numbers and the three non-finite strings
  // (so every written document reads back), other strings and null refused as "f64".
  auto pair = codec_reader<GeoPointCodec>();
  auto write_pair = codec_writer<GeoPointCodec>();
  EXPECT_EQ(solution_records_agreed(R"([1,"NaN"])", pair, write_pair), R"([1.0,"NaN"])");
  // The spelling of the non-finite strings is exact, so lower-case "nan" is refused, with
  // different wording on each road.
  EXPECT_EQ(both(R"([1,"nan"])", pair, write_pair),
            R"(error: invalid value: string "nan", expected a number or one of "Infinity", "-Infinity", "NaN" | )"
            R"(error: invalid type: string "nan", expected f64)");
  EXPECT_EQ(both("[1,null]", pair, write_pair),
            R"(error: a floating point value cannot be null; use a number, "Infinity", "-Infinity", or "NaN" | )"
            "error: invalid type: null, expected f64");
  EXPECT_EQ(solution_records_agreed("[1]", pair, write_pair), "error: invalid length 1, expected an array of length 2");
  EXPECT_EQ(both("[1,2,3]", pair, write_pair),
            "error: trailing characters | error: invalid length 3, expected 2 elements in sequence");
}

// Rows need not share a length: the second check keeps rows of 0, 1 and 2 numbers as they are. An
// empty matrix and an empty row are both valid.
TEST(Matrices, RowsOfAnyLength) {
  auto floats = codec_reader<FloatMatrixCodec>();
  auto write_floats = codec_writer<FloatMatrixCodec>();
  EXPECT_EQ(solution_records_agreed("[]", floats, write_floats), "[]");
  EXPECT_EQ(solution_records_agreed(R"([[],[1],[2,"NaN"]])", floats, write_floats), R"([[],[1.0],[2.0,"NaN"]])");
  EXPECT_EQ(solution_records_agreed("[[null]]", floats, write_floats),
            R"(error: invalid type: null, expected a JSON number or "Infinity", "-Infinity", or "NaN")");
  EXPECT_EQ(solution_records_agreed("[1]", floats, write_floats), "error: invalid type: integer `1`, expected a sequence");
  EXPECT_EQ(solution_records_agreed("{}", floats, write_floats), "error: invalid type: map, expected a sequence");

  auto integers = codec_reader<IntegerMatrixCodec>();
  auto write_integers = codec_writer<IntegerMatrixCodec>();
  // The two ends of the signed 64-bit range, which must pass without loss. The next check goes one
  // above the upper end and is refused.
  EXPECT_EQ(solution_records_agreed("[[-9223372036854775808,9223372036854775807]]", integers, write_integers),
            "[[-9223372036854775808,9223372036854775807]]");
  EXPECT_EQ(solution_records_agreed("[[9223372036854775808]]", integers, write_integers),
            "error: invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(solution_records_agreed("[[1.5]]", integers, write_integers), "error: invalid type: floating point `1.5`, expected i64");

  auto booleans = codec_reader<BoolMatrixCodec>();
  auto write_booleans = codec_writer<BoolMatrixCodec>();
  EXPECT_EQ(solution_records_agreed("[[true,false],[]]", booleans, write_booleans), "[[true,false],[]]");
  // Numbers do not stand in for truth values, not even 0 and 1.
  EXPECT_EQ(solution_records_agreed("[[0]]", booleans, write_booleans), "error: invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(solution_records_agreed("[[1]]", booleans, write_booleans), "error: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(solution_records_agreed("[[null]]", booleans, write_booleans), "error: invalid type: null, expected a boolean");
}

// Covers two ways in which null means absence: an optional network read on both roads, and a check
// of presence that works on text.
TEST(OptionalValues, NetworksAndPresence) {
  auto network = [](auto& source) { return read_optional_network<StandInNetwork>(source); };
  auto write = [](json::Writer& writer, const std::optional<StandInNetwork>& value) {
    // An absent network is written as null, the form that reads back as absent.
    if (!value) return writer.null_value();
    write_record(writer, *value);
  };
  EXPECT_EQ(solution_records_agreed("null", network, write), "null");
  EXPECT_EQ(solution_records_agreed(R"({"name":"m"})", network, write), R"({"name":"m"})");
  EXPECT_EQ(solution_records_agreed("{}", network, write), "error: missing field `name`");

  struct Case {
    std::string_view text;
    std::string_view result;
  };
  // Null alone counts as absent; false, 0, an empty string and an empty array are values and count
  // as present. The value has to be complete, so "[1," is an error although its first character
  // already rules out null. "nul" ends too early, while "nulx" has a wrong letter, and the two get
  // different messages.
  const Case cases[] = {{"null", "absent"}, {" false", "present"}, {"0", "present"},      {"\"\"", "present"},
                        {"[]", "present"},  {"{\"a\":[null]}", "present"}, {"nul", "EOF while parsing a value"},
                        {"nulx", "expected ident"}, {"", "EOF while parsing a value"}, {"[1,", "EOF while parsing a value"}};
  for (const Case& c : cases) {
    json::Reader reader(c.text);
    // The function under test takes a text reader, so this loop does not go through both().
    json::Result<bool> present = read_member_presence_text(reader);
    EXPECT_EQ(present.ok() ? (*present ? "present" : "absent") : present.error().message(), c.result) << c.text;
  }
}

// The generic bodies over a network kind other than the balanced one: each kind's table written,
// read on both roads and written again identically.
template <class Body>
void expect_round_trip(std::string_view compact) {
  // The checks fail inside this helper, so the trace adds the document to the failure message and
  // shows which call was at fault.
  SCOPED_TRACE(compact);
  auto read = [](auto& source) { return read_record<Body>(source); };
  auto write = [](json::Writer& writer, const Body& body) { write_record(writer, body); };
  // The input is also the expected output, so it must already be in written form: compact, members
  // in table order, absent members left out, and floats with a decimal point, as in 1.0.
  EXPECT_EQ(solution_records_agreed(compact, read, write), compact);
}

TEST(GenericBodies, OverAnotherNetworkKind) {
  using N = StandInNetwork;
  constexpr std::string_view quantities = R"({"v":{"identities":["a"],"values":["NaN"]}})";
  // An operating point with no quantities still writes them, as an empty object.
  expect_round_trip<StoredOperatingPoint<N>>(R"({"network":{"name":"m"},"quantities":{}})");
  expect_round_trip<StoredTimeSeries<N>>(R"({"time_points":[{"label":"t0"}],"values":[{"name":"m"}]})");
  // No network is given here and none is written. The next check has one, placed once beside the
  // values, which carry quantities instead of whole networks.
  expect_round_trip<StoredOperatingPointTimeSeries<N>>(R"({"time_points":[],"values":[]})");
  expect_round_trip<StoredOperatingPointTimeSeries<N>>(
      std::string(R"({"network":{"name":"m"},"time_points":[{"label":"t","duration":{"secs":1,"nanos":2}}],)") +
      R"("values":[{"quantities":)" + std::string(quantities) + "}]}");
  expect_round_trip<StoredScenarioSet<N>>(R"({"scenarios":[{"id":"a","probability":0.5,"value":{"name":"m"}}]})");
  expect_round_trip<StoredOperatingPointScenarioSet<N>>(R"({"scenarios":[]})");
  // A scenario's value may itself be a generic body, so the network kind has to reach two levels
  // down.
  expect_round_trip<StoredScenarioSet<StoredTimeSeries<N>>>(
      R"({"scenarios":[{"id":"a","value":{"time_points":[],"values":[]}}]})");
  expect_round_trip<StoredScenarioSet<StoredOperatingPointTimeSeries<N>>>(
      R"({"scenarios":[{"id":"a","value":{"network":{"name":"m"},"time_points":[],"values":[]}}]})");

  // The instance documents are built once and nested into larger ones below, so a change to one of
  // these strings also changes the solutions that contain it.
  const std::string mc_pf = R"({"network":{"name":"m"},"initial_point":{"quantities":{}}})";
  const std::string mc_opf =
      R"({"network":{"name":"m"},"objective":{},"constraints":{"terminal_voltage_bounds":{"select":"all"},)"
      R"("conductor_limits":{"select":"none"},"generator_capability":{"select":"only","identities":["g"]}}})";
  const std::string options = R"({"reference_policy":"source_propagated","unsupported":"permissive",)"
                              R"("require_neutral_provenance":true})";
  // The multiconductor instance becomes the base of the linear one, and this in turn becomes the
  // formulation of the power flow instance on the next line.
  const std::string ld_opf = R"({"base":)" + mc_opf + R"(,"options":)" + options + "}";
  const std::string ld_pf = R"({"formulation":)" + ld_opf + "}";
  expect_round_trip<McAcPfInstance<N>>(mc_pf);
  expect_round_trip<McAcOpfInstance<N>>(mc_opf);
  expect_round_trip<LinDist3FlowOpfInstance<N>>(ld_opf);
  expect_round_trip<LinDist3FlowPfInstance<N>>(ld_pf);

  // A fragment without outer braces, to be placed after the instance in each solution. The null
  // residual is written out and not dropped, so it has to appear here for the round trip to match.
  const std::string head = R"("termination":{"kind":"not_reported"},)"
                           R"("residuals":{"max_active_power_mismatch":null,"max_reactive_power_mismatch":1.0})";
  expect_round_trip<McAcPfSolution<N>>(R"({"instance":)" + mc_pf + "," + head +
                                       R"(,"terminal_voltage_magnitude":[],"terminal_voltage_angle":[],)"
                                       R"("terminal_active_power":[1.0],"source_active_injection":[]})");
  // The objective is a non-finite value, which is stored as a string and must survive that way.
  expect_round_trip<McAcOpfSolution<N>>(R"({"instance":)" + mc_opf + "," + head +
                                        R"(,"producer":"p","terminal_voltage_magnitude":[],"terminal_voltage_angle":[],)"
                                        R"("terminal_current_magnitude":[],"source_active_injection":[],)"
                                        R"("generator_active_power":[],"objective":"-Infinity"})");
  // Shared by the linear power flow and optimal power flow solutions, which keep their results in
  // one values object instead of separate members.
  const std::string values = R"({"terminal_voltage_magnitude_squared":[],"line_active_power":[],)"
                             R"("line_reactive_power":[],"generator_active_power":[],"generator_reactive_power":[],)"
                             R"("source_active_power":[],"source_reactive_power":[]})";
  // One limit check with figures that agree: 1.5 / 1.0 gives the loading ratio 1.5, above 1, so
  // overloaded is true.
  expect_round_trip<LinDist3FlowPfSolution<N>>(
      R"({"instance":)" + ld_pf + "," + head + R"(,"values":)" + values +
      R"(,"limit_checks":[{"line":"l1","conductor":2,"kind":"line_current_to","value":1.5,"limit":1.0,)"
      R"("loading_ratio":1.5,"overloaded":true,"constraint_enforced":false}]})");
  // An empty list of limit checks is still written, unlike the optional members that are left out
  // when absent.
  expect_round_trip<LinDist3FlowPfSolution<N>>(R"({"instance":)" + ld_pf + "," + head + R"(,"values":)" + values +
                                               R"(,"limit_checks":[]})");
  expect_round_trip<LinDist3FlowOpfSolution<N>>(R"({"instance":)" + ld_opf + "," + head + R"(,"values":)" + values +
                                                R"(,"objective":0.0})");
}

// The records of the solution head and of the value records, from the edge lists of their
// descriptions: each row the text, then what the text road and the held road give.
TEST(SolutionRecords, HeadAndValueRecordEdges) {
  struct Case {
    std::string_view text;
    std::string_view text_road;
    std::string_view held_road;  // empty: as the text road
  };
  // Takes a span so that tables of different lengths can share it, and the reader and writer as
  // arguments because each record has its own.
  auto run = [](auto read, auto write, std::span<const Case> cases) {
    for (const Case& c : cases) {
      // Joins the two halves with the same separator that both() uses, so that one comparison
      // covers both roads. An empty held entry is replaced by the text entry first.
      const std::string expected = std::string(c.text_road) + " | " +
                                   std::string(c.held_road.empty() ? c.text_road : c.held_road);
      EXPECT_EQ(both(c.text, read, write), expected) << c.text;
    }
  };
  // Members other than kind are skipped, in whatever order they come. Held integer tags count from
  // 0 in the listed order: 0 is converged, 5 is not_reported, and 6 is out of range.
  const Case terminations[] = {
      {R"({"kind":"converged"})", R"({"kind":"converged"})", ""},
      {R"({"kind":"not_reported","iterations":40,"note":{"a":[1]}})", R"({"kind":"not_reported"})", ""},
      {R"({"iterations":40,"kind":"failed"})", R"({"kind":"failed"})", ""},
      {R"({"kind":"Converged"})",
       "error: unknown variant `Converged`, expected one of `converged`, `iteration_limit`, `infeasible`, `unbounded`, "
       "`failed`, `not_reported`",
       ""},
      {"{}", "error: missing field `kind`", ""},
      {R"({"kind":"failed","kind":"failed"})", "error: duplicate field `kind`", ""},
      {R"(["unbounded"])", R"({"kind":"unbounded"})", ""},
      {"[]", "error: invalid length 0, expected struct Termination with 1 element", ""},
      // Neither an object nor an array: refused as the tagged union it is.
      {R"("converged")", "error: invalid type: string \"converged\", expected internally tagged enum Termination", ""},
      {"null", "error: invalid type: null, expected internally tagged enum Termination", ""},
      {R"({"kind":5})", "error: invalid type: integer `5`, expected variant identifier", R"({"kind":"not_reported"})"},
      {R"({"kind":0})", "error: invalid type: integer `0`, expected variant identifier", R"({"kind":"converged"})"},
      {R"({"kind":6})", "error: invalid type: integer `6`, expected variant identifier",
       "error: invalid value: integer `6`, expected variant index 0 <= i < 6"},
  };
  run(codec_reader<DefaultCodec<Termination>>(), codec_writer<DefaultCodec<Termination>>(), terminations);
  auto residuals_read = [](auto& source) { return read_record<Residuals>(source); };
  auto residuals_write = [](json::Writer& writer, const Residuals& r) { write_record(writer, r); };
  // Both residuals are written even when unset, so an empty object comes back with two nulls.
  constexpr std::string_view none = R"({"max_active_power_mismatch":null,"max_reactive_power_mismatch":null})";
  // An object may leave out either residual, but the array form must give both: [0.5] is refused
  // for its length, while [null,null] is accepted.
  const Case residuals[] = {
      {"{}", none, ""},
      {R"({"max_active_power_mismatch":null,"max_reactive_power_mismatch":"NaN"})",
       R"({"max_active_power_mismatch":null,"max_reactive_power_mismatch":"NaN"})", ""},
      {R"({"max_active_power_mismatch":0.001,"comment":"x"})",
       R"({"max_active_power_mismatch":0.001,"max_reactive_power_mismatch":null})", ""},
      {"[null,null]", none, ""},
      {"[0.5]", "error: invalid length 1, expected struct Residuals with 2 elements", ""},
      {R"({"max_active_power_mismatch":"nan"})",
       R"(error: invalid value: string "nan", expected a number or one of "Infinity", "-Infinity", "NaN")", ""},
  };
  run(residuals_read, residuals_write, residuals);
  auto duals_read = [](auto& source) { return read_record<SocwrOpfDuals>(source); };
  auto duals_write = [](json::Writer& writer, const SocwrOpfDuals& d) { write_record(writer, d); };
  // Here absent members are dropped on writing, and the array form may stop early: [[1]] sets the
  // first member and leaves the other three unset. Four places is the limit, so a fifth is refused
  // even when it is null.
  const Case duals[] = {
      {"{}", "{}", ""},
      {R"({"bus_active_power_marginal":null,"branch_to_thermal_limit_multiplier":[0]})",
       R"({"branch_to_thermal_limit_multiplier":[0.0]})", ""},
      {"[[1],null,null,null]", R"({"bus_active_power_marginal":[1.0]})", ""},
      {"[]", "{}", ""},
      {"[[1]]", R"({"bus_active_power_marginal":[1.0]})", ""},
      {"[null,[2],[3]]", R"({"bus_reactive_power_marginal":[2.0],"branch_from_thermal_limit_multiplier":[3.0]})", ""},
      {"[null,null,null,null,null]", "error: trailing characters", "error: invalid length 5, expected 4 elements in sequence"},
      {R"({"branch_from_limit_multiplier":[]})",
       "error: unknown field `branch_from_limit_multiplier`, expected one of `bus_active_power_marginal`, "
       "`bus_reactive_power_marginal`, `branch_from_thermal_limit_multiplier`, `branch_to_thermal_limit_multiplier`",
       ""},
      {"null", "error: invalid type: null, expected struct SocwrOpfDuals", ""},
  };
  run(duals_read, duals_write, duals);
}

// Pins the kind names and their order as they appear in the refusal. The rest of the record is
// complete, so the unknown kind is what gets it refused.
TEST(GenericBodies, LimitCheckKindsAsDeclared) {
  auto read = [](auto& source) { return read_record<LinDist3FlowLimitCheck>(source); };
  auto write = [](json::Writer& writer, const LinDist3FlowLimitCheck& check) { write_record(writer, check); };
  EXPECT_EQ(solution_records_agreed(R"({"line":"l","conductor":1,"kind":"line_flow","value":0,"limit":0,"loading_ratio":0,)"
                   R"("overloaded":false,"constraint_enforced":false})",
                   read, write),
            "error: unknown variant `line_flow`, expected one of `line_apparent_power`, `line_current_from`, "
            "`line_current_to`");
}

}  // namespace
}  // namespace stored
}  // namespace kelvane::facade
