/*
 * Feeds small Egret JSON documents to the reader and checks the network tables, the findings and
 * the exact failure text. Three ways in are covered: a document as text, the same document parsed
 * beforehand into a value tree, and a time-keyed document that yields one network per time key.
 * read() and read_parsed() return the same type, so later tests can demand that both agree on
 * networks, errors and findings. document() and keyed() wrap element kinds in a complete document;
 * columns in expected messages count from the start of that whole text, so changing what
 * document() puts in front shifts them.
 */
#include "tx/format/egret/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "tx/format/egret/egret_test_support.h"

namespace kelvane::tx::egret_reader_tests {
namespace {

using egret_test::document;
using egret_test::fixture;
using egret_test::finding_lines;
using egret_test::read;
using egret_test::Read;

// The sort key of a name without a usable run of trailing digits. Being the largest 64-bit value,
// it places such names after the numbered ones.
constexpr std::int64_t k_no_key = std::numeric_limits<std::int64_t>::max();

// The text must be valid JSON, since the parse result is unwrapped unchecked. In calls such as
// json(text).root() the tree is a temporary that lives until the end of the full expression, so
// the root must not be kept longer.
core::json::ValueTree json(std::string_view text) { return core::json::parse_value_tree(text).value(); }

// ---- The snapshot fixture ----

TEST(EgretReader, SnapshotFixtureReadsEveryKindInNaturalOrder) {
  // The name passed in loses to the document's own model name, hence "five_bus" below.
  const auto result = read(fixture("snapshot.json"), "ignored");
  ASSERT_TRUE(result.ok()) << result.error();
  const BalancedNetworkTables& t = result.tables();
  EXPECT_EQ(t.name, "five_bus");
  EXPECT_EQ(t.base_mva, 100.0);
  EXPECT_EQ(t.source_format, SourceFormat::egret_json);

  // Rows come out by number, 1, 2, 10, where a plain comparison of the names would put "10" before
  // "2".
  ASSERT_EQ(t.buses.size(), 3u);
  EXPECT_EQ(t.buses[0].id, 1u);
  EXPECT_EQ(t.buses[0].kind, BusKind::ref);
  EXPECT_EQ(t.buses[0].zone, 1u);  // "+1"
  EXPECT_EQ(t.buses[1].id, 2u);
  EXPECT_EQ(t.buses[1].kind, BusKind::pv);
  const Bus& ten = t.buses[2];
  EXPECT_EQ(ten.id, 10u);
  EXPECT_EQ(ten.kind, BusKind::pq);
  EXPECT_EQ(ten.vm, 0.98);
  EXPECT_EQ(ten.va, -3.5);
  EXPECT_EQ(ten.vmax, 1.06);
  EXPECT_EQ(ten.vmin, 0.94);
  EXPECT_EQ(ten.area, 2u);
  EXPECT_EQ(ten.zone, 3u);
  EXPECT_EQ(ten.name, "bus_ten");
  // A member `id` does not name the bus: the bus number stays 10, and the member is kept in extras
  // with its value "x".
  ASSERT_EQ(ten.extras.size(), 1u);
  EXPECT_EQ(ten.extras.find("id")->as_string(), "x");

  ASSERT_EQ(t.loads.size(), 2u);  // g07 (key 7) before bus_b (no trailing digits)
  EXPECT_EQ(t.loads[0].bus, 2u);
  EXPECT_EQ(t.loads[0].p, 20.0);
  EXPECT_EQ(t.loads[1].bus, 10u);
  EXPECT_EQ(t.loads[1].q, 10.0);
  EXPECT_EQ(t.loads[1].extras.find("owner")->as_string(), "utility");

  ASSERT_EQ(t.shunts.size(), 1u);
  EXPECT_EQ(t.shunts[0].b, 19.0);
  EXPECT_TRUE(t.shunts[0].extras.empty());  // shunt_type is read and discarded

  // Lines and transformers share this table. A tap of 0.0 marks the line here, while the
  // transformer carries its ratio.
  ASSERT_EQ(t.branches.size(), 3u);
  EXPECT_FALSE(t.branches[0].in_service);
  EXPECT_EQ(t.branches[0].tap, 0.0);
  EXPECT_EQ(t.branches[0].angmin, -360.0);
  EXPECT_EQ(t.branches[0].angmax, 360.0);
  EXPECT_EQ(t.branches[1].rate_a, 150.0);
  EXPECT_EQ(t.branches[1].rate_b, 0.0);
  EXPECT_EQ(t.branches[1].extras.find("length_km")->as_number().as_double(), 12.5);
  const Branch& transformer = t.branches[2];
  EXPECT_EQ(transformer.from, 2u);
  EXPECT_EQ(transformer.to, 10u);
  EXPECT_EQ(transformer.tap, 0.98);
  EXPECT_EQ(transformer.shift, 2.0);
  EXPECT_EQ(transformer.b, 0.02);
  EXPECT_EQ(transformer.rate_c, 250.0);
  EXPECT_EQ(transformer.angmin, -30.0);

  ASSERT_EQ(t.generators.size(), 2u);  // g9 before g10
  const Generator& g9 = t.generators[0];
  EXPECT_EQ(g9.bus, 1u);
  EXPECT_EQ(g9.qmax, 0.0);
  EXPECT_EQ(g9.mbase, 100.0);
  ASSERT_TRUE(g9.cost.has_value());
  // Model 2 is a polynomial with the highest power first: 0.01 p² + 20 p + 100. Here ncost counts
  // the coefficients.
  EXPECT_EQ(g9.cost->model, 2);
  EXPECT_EQ(g9.cost->ncost, 3u);
  EXPECT_EQ(g9.cost->coeffs, (std::vector<double>{0.01, 20.0, 100.0}));
  EXPECT_EQ(g9.cost->startup, 500.0);
  const Generator& g10 = t.generators[1];
  EXPECT_EQ(g10.qmin, -40.0);
  ASSERT_TRUE(g10.cost.has_value());
  // Model 1 is piecewise linear, and ncost counts points, not numbers. The three points (10, 200),
  // (50, 1000) and (80, 1900) are laid flat, so coeffs holds two values for each point.
  EXPECT_EQ(g10.cost->model, 1);
  EXPECT_EQ(g10.cost->ncost, 3u);
  EXPECT_EQ(g10.cost->coeffs, (std::vector<double>{10.0, 200.0, 50.0, 1000.0, 80.0, 1900.0}));

  ASSERT_EQ(t.hvdc.size(), 1u);
  EXPECT_EQ(t.hvdc[0].pt, -9.5);
  EXPECT_EQ(t.hvdc[0].loss1, 0.01);
  EXPECT_EQ(t.hvdc[0].vf, 1.01);
  EXPECT_EQ(t.hvdc[0].qmaxt, 0.0);
  EXPECT_EQ(t.hvdc[0].extras.find("note")->as_string(), "hvdc");

  // The full list is compared, so an additional finding fails the test too. Drops are gathered by
  // name with a count, one line for element kinds, one for `system` members and one for generator
  // members, rather than one line per occurrence.
  EXPECT_EQ(result.findings,
            (std::vector<std::string>{
                "READ.EGRET.FIELD_DROPPED element kind(s) not read, with their element counts: `area` (2), `storage` (1)",
                "READ.EGRET.FIELD_DROPPED `system` member(s) not read: `time_period_length_minutes` (1)",
                "READ.EGRET.FIELD_DROPPED generator member(s) not read, with their generator counts: `fuel` (1), "
                "`generator_type` (1)"}));
}

// ---- Refusals ----

struct Refusal {
  // Becomes the GoogleTest parameter name, so it may hold only letters, digits and underscores and
  // must be unique in the list.
  std::string name;
  std::string text;
  std::string message;  // the whole display text
};

// Several cases pin the order of the checks by holding two errors and expecting the first.
// `from_bus` is refused before `reactance`, the tap ratio before the phase shift, and a malformed
// `p_cost` before the missing `bus`. Rows are converted in natural order, so l9 is reported
// although l10 stands first in the text.
class EgretRefusedDocument : public ::testing::TestWithParam<Refusal> {};

TEST_P(EgretRefusedDocument, FailsWithItsMessage) {
  const auto result = read(GetParam().text);
  ASSERT_FALSE(result.ok());
  // The whole text is compared, so the shared prefix and the place, where there is one, are fixed
  // as well.
  EXPECT_EQ(result.error(), "egret JSON read error: " + GetParam().message);
}

// Gives the row cases two known buses, 1 and 2, so that a good reference resolves and the error
// under test is the one reported. It is 25 characters long, which counts in the expected columns.
const std::string k_bus = R"("bus": {"1": {}, "2": {}})";

// Errors in the JSON structure carry a line and column; errors in converting values, such as a
// missing `bus`, do not. document() puts 42 characters before the kinds, so in BusRowArray the `[`
// is the 14th character after them and is reported at column 56. A repeated field is reported at
// the colon after its second name, as in BaseTwice, where that name ends at column 38 and the
// message says 39.
INSTANTIATE_TEST_SUITE_P(
    Cases, EgretRefusedDocument,
    ::testing::Values(
        Refusal{"Syntax", R"({"system": )", "EOF while parsing a value at line 1 column 11"},
        Refusal{"Trailing", R"({} x)", "trailing characters at line 1 column 4"},
        Refusal{"TopNumber", "5", "invalid type: integer `5`, expected struct Document at line 1 column 1"},
        Refusal{"TopNull", "null", "invalid type: null, expected struct Document at line 1 column 4"},
        Refusal{"TopLongArray", R"([null, null, null, null])",
                "invalid length 4, expected struct Document with 3 elements at line 1 column 24"},
        Refusal{"NoSystem", R"({"elements": {}})", "missing `system` object"},
        Refusal{"NullSystem", R"({"system": null, "elements": {}})", "missing `system` object"},
        Refusal{"SystemString", R"({"system": "x"})",
                "invalid type: string \"x\", expected struct SystemSection at line 1 column 14"},
        Refusal{"BaseString", R"({"system": {"baseMVA": "100"}, "elements": {}})", "missing numeric system.baseMVA"},
        Refusal{"BaseNull", R"({"system": {"baseMVA": null}, "elements": {}})", "missing numeric system.baseMVA"},
        Refusal{"NoElements", R"({"system": {"baseMVA": 100}})", "missing `elements` object"},
        Refusal{"ElementsNumber", R"({"system": {"baseMVA": 100}, "elements": 3})",
                "invalid type: integer `3`, expected struct Elements at line 1 column 42"},
        Refusal{"BaseTwice", R"({"system": {"baseMVA": null, "baseMVA": 100}, "elements": {}})",
                "duplicate field `baseMVA` at line 1 column 39"},
        Refusal{"SystemTwice", R"({"system": {"baseMVA": 100}, "system": {"baseMVA": 100}, "elements": {}})",
                "duplicate field `system` at line 1 column 38"},
        Refusal{"BusKindTwice", document(R"("bus": null, "bus": {})"), "duplicate field `bus` at line 1 column 61"},
        Refusal{"TimeKeys", R"({"system": {"baseMVA": 100, "time_keys": ["a"]}, "elements": {}})",
                "egret unit commitment cases (system.time_keys) are not supported here; `parse_egret_time_series` "
                "reads the scalar network profile sequence"},
        Refusal{"BusRowArray", document(R"("bus": {"1": []})"),
                "invalid type: sequence, expected struct BusRow at line 1 column 56"},
        Refusal{"LoadRowNumber", document(R"("load": {"a": 5})"),
                "invalid type: integer `5`, expected struct LoadRow at line 1 column 57"},
        Refusal{"GenRowString", document(R"("generator": {"a": "x"})"),
                "invalid type: string \"x\", expected struct GenRow at line 1 column 64"},
        Refusal{"VmTwice", document(R"("bus": {"1": {"vm": null, "vm": 1.0}})"),
                "duplicate field `vm` at line 1 column 73"},
        Refusal{"PLoadTwice", document(k_bus + R"(, "load": {"a": {"bus": 1, "p_load": 1, "p_load": 2}})"),
                "duplicate field `p_load` at line 1 column 116"},
        // Buses named other than by numbers are numbered in document order; a name given twice
        // and a reference naming no bus are refused.
        Refusal{"BusNameTwice", document(R"("bus": {"10": {}, "1a": {}, "10": {}})"), "duplicate bus name 10"},
        Refusal{"NamedBusReference", document(R"("bus": {"1a": {}}, "load": {"a": {"bus": 1}})"),
                "`bus` names no bus of the document: 1"},
        Refusal{"VmString", document(R"("bus": {"1": {"vm": "1.02"}})"), "`vm` is not a number: \"1.02\""},
        Refusal{"AreaNegative", document(R"("bus": {"1": {"area": -1}})"), "`area` is not a non-negative integer: -1"},
        Refusal{"ZoneFraction", document(R"("bus": {"1": {"zone": 1.5}})"), "`zone` is not a non-negative integer: 1.5"},
        Refusal{"LoadNoBus", document(k_bus + R"(, "load": {"a": {"p_load": 1}})"), "element missing `bus`"},
        Refusal{"LoadBusFraction", document(k_bus + R"(, "load": {"a": {"bus": 3.5}})"),
                "`bus` is not a numeric bus id: 3.5"},
        Refusal{"InServiceOne", document(k_bus + R"(, "load": {"a": {"bus": 1, "in_service": 1}})"),
                "`in_service` is not a boolean: 1"},
        Refusal{"ShuntBusTrue", document(k_bus + R"(, "shunt": {"a": {"bus": true}})"),
                "`bus` is not a numeric bus id: true"},
        Refusal{"BranchEmpty", document(k_bus + R"(, "branch": {"a": {}})"), "element missing `from_bus`"},
        Refusal{"BranchNoTo", document(k_bus + R"(, "branch": {"a": {"from_bus": 1}})"), "element missing `to_bus`"},
        Refusal{"BranchFromBeforeReactance",
                document(k_bus + R"(, "branch": {"a": {"from_bus": "4a", "to_bus": 2, "reactance": "x"}})"),
                "`from_bus` is not a numeric bus id: \"4a\""},
        Refusal{"TransformerTapString",
                document(k_bus + R"(, "branch": {"a": {"from_bus": 1, "to_bus": 2, "branch_type": "transformer",
                                                     "transformer_tap_ratio": "x", "transformer_phase_shift": "y"}})"),
                "`transformer_tap_ratio` is not a number: \"x\""},
        Refusal{"RatingObject",
                document(k_bus + R"(, "branch": {"a": {"from_bus": 1, "to_bus": 2, "rating_emergency": {"b": [1, 2.0]}}})"),
                "`rating_emergency` is not a number: {\"b\":[1,2.0]}"},
        Refusal{"FirstRowInNaturalOrder",
                document(k_bus + R"(, "load": {"l10": {"bus": "x"}, "l9": {"bus": "y"}})"),
                "`bus` is not a numeric bus id: \"y\""},
        Refusal{"CostBeforeBus", document(k_bus + R"(, "generator": {"g": {"p_cost": 5}})"),
                "`p_cost` is present but has an unrecognized or malformed cost_curve"},
        Refusal{"StartupString", document(k_bus + R"(, "generator": {"g": {"bus": 1, "startup_cost": "5"}})"),
                "`startup_cost` is not a number: \"5\""},
        Refusal{"CostCapitalP",
                document(k_bus + R"(, "generator": {"g": {"bus": 1, "p_cost": {"cost_curve_type": "Polynomial",
                                                                              "values": {"0": 1}}}})"),
                "`p_cost` is present but has an unrecognized or malformed cost_curve"},
        Refusal{"PolynomialDegree65",
                document(k_bus + R"(, "generator": {"g": {"bus": 1, "p_cost": {"cost_curve_type": "polynomial",
                                                                              "values": {"65": 1}}}})"),
                "`p_cost` is present but has an unrecognized or malformed cost_curve"},
        Refusal{"PiecewiseShortPoint",
                document(k_bus + R"(, "generator": {"g": {"bus": 1, "p_cost": {"cost_curve_type": "piecewise",
                                                                              "values": [[0, 0], [1]]}}})"),
                "`p_cost` is present but has an unrecognized or malformed cost_curve"},
        Refusal{"DuplicateBus", document(R"("bus": {"+7": {}, "07": {}})"), "duplicate bus id 7"},
        Refusal{"UnknownBus", document(k_bus + R"(, "load": {"a": {"bus": 3}})"), "load references unknown bus 3"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// ---- Accepted values ----

TEST(EgretReader, ValueClassesAndDefaults) {
  // Bus 7 is referred to in several spellings: " 7 ", "7e0", 7.0 and 7 all resolve to the bus
  // named "+7". Each row also carries one odd or absent value whose outcome is checked below.
  const auto result = read(document(
      R"("bus": {"+7": {"matpower_bustype": "REF", "area": "12", "zone": 12.0, "name": 5},
                 "3": {"matpower_bustype": "isolated"}},
         "load": {"a": {"bus": " 7 ", "in_service": null}},
         "shunt": {"a": {"bus": "7e0"}},
         "branch": {"a": {"from_bus": 7.0, "to_bus": "+3", "transformer_tap_ratio": "x",
                          "transformer_phase_shift": 10},
                    "b": {"from_bus": 7, "to_bus": 3, "branch_type": "transformer"}},
         "generator": {"g": {"bus": 7, "startup_cost": 9,
                             "p_cost": {"cost_curve_type": "polynomial", "values": {"3": 5, "x": 1, "-1": 2}}},
                       "h": {"bus": 3, "p_cost": {"cost_curve_type": "piecewise", "values": []}},
                       "i": {"bus": 3, "startup_cost": 9},
                       "j": [3, 1.5]})"));
  ASSERT_TRUE(result.ok()) << result.error();
  const BalancedNetworkTables& t = result.tables();
  // Neither the document nor the call gives a name, so the default is used.
  EXPECT_EQ(t.name, "case");
  // Bus 3 comes first although "+7" precedes it in the document; the tables follow natural order.
  EXPECT_EQ(t.buses[0].id, 3u);
  EXPECT_EQ(t.buses[0].kind, BusKind::isolated);
  EXPECT_EQ(t.buses[0].area, 0u);
  EXPECT_EQ(t.buses[1].id, 7u);
  EXPECT_EQ(t.buses[1].kind, BusKind::pq);  // "REF" in capitals
  // A whole number is accepted as a string, "12", and as a decimal, 12.0.
  EXPECT_EQ(t.buses[1].area, 12u);
  EXPECT_EQ(t.buses[1].zone, 12u);
  // The name was the number 5. Unlike `vm`, a name of the wrong type is passed over rather than
  // refused.
  EXPECT_FALSE(t.buses[1].name.has_value());
  // A null `in_service` reads like an absent one, which means in service; the number 1 is refused
  // in the cases above.
  EXPECT_TRUE(t.loads[0].in_service);
  EXPECT_EQ(t.loads[0].bus, 7u);
  EXPECT_EQ(t.shunts[0].bus, 7u);
  EXPECT_EQ(t.branches[0].tap, 0.0);  // a line: the string tap ratio is not looked at
  // The phase shift is taken for a line too, unlike its tap ratio.
  EXPECT_EQ(t.branches[0].shift, 10.0);
  EXPECT_EQ(t.branches[1].tap, 1.0);  // a transformer without a ratio
  ASSERT_EQ(t.generators.size(), 4u);
  // The single term of degree 3 needs four coefficients, with zeros for the powers not given. The
  // keys "x" and "-1" are no degrees and are passed over, so they neither fail the read nor add a
  // term.
  EXPECT_EQ(t.generators[0].cost->coeffs, (std::vector<double>{5.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(t.generators[0].cost->ncost, 4u);
  EXPECT_EQ(t.generators[0].cost->startup, 9.0);
  // An empty list of points still gives a cost record, with zero points, which differs from having
  // no cost at all.
  EXPECT_EQ(t.generators[1].cost->ncost, 0u);
  EXPECT_TRUE(t.generators[1].cost->coeffs.empty());
  // A start-up cost alone creates no cost record; it is stored in one when `p_cost` supplies it,
  // as for the first generator.
  EXPECT_FALSE(t.generators[2].cost.has_value());
  // The row [3, 1.5] fills the fields in order: bus 3, then output 1.5.
  EXPECT_EQ(t.generators[3].pg, 1.5);  // a generator row by position
}

TEST(EgretReader, RepeatedUnknownMemberKeepsTheLaterWithOneFinding) {
  const auto result = read(document(R"("bus": {"1": {"tag": 1, "tag": 2}, "2": {"tag": 3, "tag": 4}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  // Of the values 1 and 2 the later one stays.
  EXPECT_EQ(result.tables().buses[0].extras.find("tag")->as_number().u64, 2u);
  // The count is of repeats over the table: one in bus 1 and one in bus 2 give 2, reported in a
  // single finding.
  EXPECT_EQ(result.findings, (std::vector<std::string>{"READ.EGRET.FIELD_DROPPED bus `tag` given more than once in "
                                                       "one element (2 time(s)): the later value is kept"}));
}

// An element name is not a unique key for loads: both rows named "a" survive, in document order.
// Buses differ, since a repeated bus is refused.
TEST(EgretReader, RepeatedElementNameKeepsBothRows) {
  const auto result = read(document(R"("bus": {"1": {}}, "load": {"a": {"bus": 1, "p_load": 1}, "a": {"bus": 1, "p_load": 2}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result.tables().loads.size(), 2u);
  EXPECT_EQ(result.tables().loads[0].p, 1.0);
  EXPECT_EQ(result.tables().loads[1].p, 2.0);
}

// An empty `elements` object is enough; its presence is required, as the NoElements case shows,
// but no bus is.
TEST(EgretReader, EmptyElementsGiveAnEmptyNetwork) {
  const auto result = read(document(""));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result.tables().buses.empty());
  EXPECT_TRUE(result.findings.empty());
}

TEST(EgretReader, ModelNameOnlyWhenAString) {
  // A model name that is not a string is ignored without failing the read, and the caller's name
  // takes its place.
  EXPECT_EQ(read(R"({"model_name": 5, "system": {"baseMVA": 100}, "elements": {"bus": {"1": {}}}})", "given")
                .tables()
                .name,
            "given");
  // A document may also be an array, read by position: name, system, elements. The inner arrays
  // work the same way, so [100] is the base and the first entry of the last array holds the buses.
  EXPECT_EQ(read(R"(["m", [100], [{"1": {}}]])").tables().name, "m");
}

// ---- Keys and identities ----

struct IdCase {
  // JSON text, so a string case needs its own quotes: 7 is a number and "7" in quotes is a string.
  std::string json;
  // No value means the input is refused as a bus id.
  std::optional<std::uint64_t> id;
};

class EgretBusId : public ::testing::TestWithParam<IdCase> {};

TEST_P(EgretBusId, ReadsWholeNumbersOnly) {
  EXPECT_EQ(egret_bus_id(json(GetParam().json).root()), GetParam().id) << GetParam().json;
}

// The id is stored unsigned, but the upper limit is the signed 64-bit maximum: 9223372036854775807
// passes, and one more is refused as a number and as a string. Surrounding space is trimmed,
// including the no-break space U+00A0 and the ideographic space U+3000, but a string of spaces
// alone is no id. "-0" is 0, and "7e400" is refused because it exceeds the range of a double.
INSTANTIATE_TEST_SUITE_P(
    Cases, EgretBusId,
    ::testing::Values(IdCase{"7", 7}, IdCase{"7.0", 7}, IdCase{R"("7")", 7}, IdCase{R"("+7")", 7},
                      IdCase{R"("7.0")", 7}, IdCase{R"("7e0")", 7}, IdCase{R"(" 7 ")", 7}, IdCase{"\"\u00a07\u3000\"", 7}, IdCase{R"("-0")", 0},
                      IdCase{R"("07")", 7}, IdCase{"9223372036854775807", 9223372036854775807u},
                      IdCase{"9223372036854775808", std::nullopt}, IdCase{R"("9223372036854775808")", std::nullopt},
                      IdCase{R"("99999999999999999999999")", std::nullopt}, IdCase{R"("7e400")", std::nullopt},
                      IdCase{"7.5", std::nullopt}, IdCase{"-1", std::nullopt}, IdCase{R"("-1")", std::nullopt},
                      IdCase{R"("7a")", std::nullopt}, IdCase{R"("0x7")", std::nullopt},
                      IdCase{R"("inf")", std::nullopt}, IdCase{R"("nan")", std::nullopt}, IdCase{R"("")", std::nullopt},
                      IdCase{R"("  ")", std::nullopt}, IdCase{R"("+")", std::nullopt}, IdCase{R"("-")", std::nullopt},
                      IdCase{"true", std::nullopt}, IdCase{"null", std::nullopt}, IdCase{"[7]", std::nullopt}));

TEST(EgretNaturalOrder, KeysOfTrailingDigitRuns) {
  EXPECT_EQ(natural_name_key(""), k_no_key);
  EXPECT_EQ(natural_name_key("g"), k_no_key);
  EXPECT_EQ(natural_name_key("g10"), 10);
  EXPECT_EQ(natural_name_key("x09"), 9);
  // The minus sign is not a digit, so it ends the run and the key is 5, not -5.
  EXPECT_EQ(natural_name_key("-5"), 5);
  // The largest value coincides with k_no_key, so this name sorts as if it had no number; one less
  // is the largest distinct key.
  EXPECT_EQ(natural_name_key("9223372036854775807"), k_no_key);
  EXPECT_EQ(natural_name_key("9223372036854775806"), 9223372036854775806);
  // A run too long for 64 bits gives k_no_key instead of wrapping round.
  EXPECT_EQ(natural_name_key("a99999999999999999999999999"), k_no_key);
  // Overflow depends on the value, not on the length: a hundred thousand leading zeros still leave
  // 12.
  EXPECT_EQ(natural_name_key(std::string(100000, '0') + "12"), 12);
  // The digits must end the name, so the leading 1 does not count.
  EXPECT_EQ(natural_name_key("1a"), k_no_key);
}

TEST(EgretNaturalOrder, ConvertsInNaturalOrder) {
  // Each generator sits on a different bus, so the bus numbers reveal the row order.
  const auto result = read(document(R"("bus": {"10": {}, "9": {}, "4": {}, "1": {}},
      "generator": {"g10": {"bus": 10}, "g9": {"bus": 9}, "g": {"bus": 1}, "x09": {"bus": 4}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::uint64_t> order;
  for (const Generator& g : result.tables().generators) order.push_back(g.bus);
  // The keys are 9, 9, 10 and none, so g goes last although its name is the shortest.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{9, 4, 10, 1}));  // g9, x09, g10, g
  // Both names have key 7, so the names themselves decide, and "0" sorts before "7".
  EXPECT_TRUE(natural_name_less("007", "7"));
  // The keys 9 and 10 decide here; comparing the names as text would give the opposite answer.
  EXPECT_TRUE(natural_name_less("bus9", "bus10"));
}

// ---- Time-keyed documents ----

TEST(EgretTimeSeries, LoadsAndDispatchFollowTheSeries) {
  // The fixture must be recognised as time-keyed first, because the plain reader refuses such
  // documents.
  ASSERT_TRUE(egret_document_has_time_keys(fixture("time_keyed.json")));
  FindingCollector context;
  auto read_series = read_egret_time_series(fixture("time_keyed.json"), "tk", context);
  ASSERT_TRUE(read_series.ok()) << display_case_error(read_series.error());
  const EgretTimeSeries& series = read_series.value();
  ASSERT_EQ(series.networks.size(), 3u);
  ASSERT_EQ(series.time_points.size(), 3u);
  // One value per time key, used for both the load and the generator, which follow the same
  // numbers in the fixture.
  const std::vector<double> expected = {50.0, 60.0, 70.5};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(series.networks[i]->loads[0].p, expected[i]);
    // A value not given as a series is repeated unchanged in each network.
    EXPECT_EQ(series.networks[i]->loads[0].q, 10.0);
    EXPECT_EQ(series.networks[i]->generators[0].pg, expected[i]);
    // The case name applies to each network, with no suffix for the time point.
    EXPECT_EQ(series.networks[i]->name, "tk");
  }
}

// Separate from Refusal because these texts go to the time series reader, whose messages carry no
// line or column.
struct SeriesRefusal {
  std::string name;
  std::string text;
  std::string message;
};

class EgretRefusedSeries : public ::testing::TestWithParam<SeriesRefusal> {};

TEST_P(EgretRefusedSeries, FailsWithItsMessage) {
  FindingCollector context;
  // No case name is passed, since the read must fail before one could matter.
  auto result = read_egret_time_series(GetParam().text, std::nullopt, context);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display_case_error(result.error()), "egret JSON read error: " + GetParam().message);
}

// Both arguments are raw JSON. Bus 1 is built in, so rows can refer to it, and a comma follows it,
// so kinds must not be empty or the text is not valid JSON.
std::string keyed(std::string_view keys, std::string_view kinds) {
  return std::string{R"({"system": {"baseMVA": 100, "time_keys": )"} + std::string{keys} +
         R"(}, "elements": {"bus": {"1": {}}, )" + std::string{kinds} + "}}";
}

// Points are counted from 0. In NullLater both values are null, yet the message names point 1: a
// null in the first position is let through and a later one is refused. ShortSeries shows that a
// series must have as many values as there are time keys. OutsideProfile is complete and still
// refused, because `pf` of a DC branch is not among the quantities that may vary. EmptyKey passes
// on the message of the time point label check unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, EgretRefusedSeries,
    ::testing::Values(
        SeriesRefusal{"TopArray", "[]", "top level is not a JSON object"},
        SeriesRefusal{"KeysEmpty", keyed("[]", R"("load": {})"), "`system.time_keys` is empty"},
        SeriesRefusal{"KeysNotArray", keyed(R"("a")", R"("load": {})"), "`system.time_keys` is not an array: \"a\""},
        SeriesRefusal{"ShortSeries",
                      keyed(R"(["a", "b"])", R"("load": {"d": {"bus": 1, "p_load": {"data_type": "time_series", "values": [1]}}})"),
                      "load d: time series `p_load` states 1 values for 2 time keys"},
        SeriesRefusal{"NoValues",
                      keyed(R"(["a"])", R"("load": {"d": {"bus": 1, "p_load": {"data_type": "time_series"}}})"),
                      "load d: time series `p_load` has no `values` list"},
        SeriesRefusal{"NullLater",
                      keyed(R"(["a", "b"])", R"("generator": {"g": {"bus": 1, "pg": {"data_type": "time_series", "values": [null, null]}}})"),
                      "generator g: time series `pg` value at point 1 is not a number: null"},
        SeriesRefusal{"OutsideProfile",
                      keyed(R"(["a", "b"])",
                            R"("dc_branch": {"l": {"from_bus": 1, "to_bus": 1, "pf": {"data_type": "time_series", "values": [1, 2]}}})"),
                      "dc_branch l: time varying `pf` is outside the supported scalar network profile"},
        SeriesRefusal{"RepeatedPLoad",
                      keyed(R"(["a"])", R"("load": {"d": {"bus": 1, "p_load": 1, "p_load": 2}})"),
                      "duplicate field `p_load`"},
        SeriesRefusal{"EmptyKey", keyed(R"([""])", R"("load": {})"),
                      "VALIDATE.TIME_POINT.INVALID_LABEL: a time point label must be nonempty and bounded"}),
    [](const ::testing::TestParamInfo<SeriesRefusal>& info) { return info.param.name; });

TEST(EgretTimeSeries, SeriesOfKindsNotReadVaryNothingAndTheirKindIsReported) {
  // Reserve requirements of an area and a storage unit's energy over the keys, and a start-up curve.
  const std::string text = keyed(
      R"(["a", "b"])",
      R"("area": {"north": {"spinning_reserve_requirement": {"data_type": "time_series", "values": [5, 6]}}},
         "storage": {"s": {"bus": 1, "e": {"data_type": "time_series", "values": [1, 2]}}},
         "load": {"d": {"bus": 1, "p_load": {"data_type": "time_series", "values": [10, 20]}}},
         "generator": {"g": {"bus": 1, "pg": 10, "startup_cost": [[2, 50.0], [6, 90.0]],
                             "p_cost": {"data_type": "cost_curve", "cost_curve_type": "polynomial", "values": {"1": 4}}}})");
  FindingCollector context;
  auto read_series = read_egret_time_series(text, std::nullopt, context);
  ASSERT_TRUE(read_series.ok()) << display_case_error(read_series.error());
  ASSERT_EQ(read_series.value().networks.size(), 2u);
  // The second network takes the second value of the series, 20.
  EXPECT_EQ(read_series.value().networks[1]->loads[0].p, 20.0);
  // The start-up curve is not reduced to one of its costs; it reads as 0, and a finding reports
  // that.
  EXPECT_EQ(read_series.value().networks[1]->generators[0].cost->startup, 0.0);
  // Two networks are produced, yet each count is 1: findings describe the document and are not
  // repeated for each time point. The series in the unread kinds cause no refusal; their kinds are
  // just listed as dropped.
  EXPECT_EQ(finding_lines(context.findings),
            (std::vector<std::string>{
                "READ.EGRET.FIELD_DROPPED element kind(s) not read, with their element counts: `area` (1), "
                "`storage` (1)",
                "READ.EGRET.FIELD_DROPPED 1 generator start-up cost curve(s) of [time, cost] pairs not read: the "
                "generator record holds one start-up cost, so `startup_cost` reads as 0"}));
}

TEST(EgretTimeSeries, SniffNeedsAWholeDocumentWithNonNullKeys) {
  // An empty list still counts as having time keys, so such a document goes to the series reader,
  // which then refuses it as empty.
  EXPECT_TRUE(egret_document_has_time_keys(R"({"system": {"time_keys": []}})"));
  // A null counts as absent, so this document is left to the plain reader.
  EXPECT_FALSE(egret_document_has_time_keys(R"({"system": {"time_keys": null}})"));
  EXPECT_FALSE(egret_document_has_time_keys(R"({"system": {"time_keys": [1]})"));  // the text ends early
  EXPECT_FALSE(egret_document_has_time_keys(R"({"system": {"baseMVA": 1}})"));
  // An array is valid JSON but has no member `system`, so the answer is no rather than an error.
  EXPECT_FALSE(egret_document_has_time_keys("[1]"));
}


// The counterpart of read() for a text parsed beforehand. The text must be valid JSON, because
// json() unwraps the parse result; malformed texts can go only to read().
Read read_parsed(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
  const core::json::ValueTree tree = json(text);
  return case_reads::read_with(
      [&tree](std::string_view source, std::optional<std::string_view> case_name, FindingCollector& context) {
        // The source text goes along with its tree so that a refusal can still state a line and
        // column. The two must belong together, or the place would be wrong.
        return read_egret_case_document(source, tree, case_name, context);
      },
      text, name);
}

// ---- Refusals of records placed in the text ----

TEST(EgretReader, RefusalsOfRecordsArePlacedInTheText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"system\": {\"baseMVA\": 100},\n \"elements\": {\n  \"generator\": {\"g\": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, "
       "13, 14]}}}",
       "invalid length 14, expected struct GenRow with 13 elements at line 3 column 68"},
      {R"([null, {"baseMVA": 100}, [{"1": {}}, {"a": 7}]])",
       "invalid type: integer `7`, expected struct LoadRow at line 1 column 44"},
      {"{\"system\": {\"base\\u004dVA\": 1,\n  \"baseMVA\"  : 2}, \"elements\": {}}",
       "duplicate field `baseMVA` at line 2 column 14"},
      {R"({"system": [100, null, 3], "elements": {}})",
       "invalid length 3, expected struct SystemSection with 2 elements at line 1 column 25"},
      {"{\"elements\": {\"bus\": {\"1\": {\"x\": [\"{\"]},\n\"2\": {\"name\": 1, \"name\": 2}}}}",
       "duplicate field `name` at line 2 column 24"},
  };
  for (const auto& [text, message] : cases) {
    // Both ways in must give the same message, place included, even though the second starts from
    // a tree.
    EXPECT_EQ(read(text).error(), "egret JSON read error: " + message) << text;
    EXPECT_EQ(read_parsed(text).error(), "egret JSON read error: " + message) << text;
  }
  // A time-keyed document is read from its parsed value: its refusals carry no place.
  FindingCollector context;
  auto series = read_egret_time_series(
      R"({"system": {"baseMVA": 1, "time_keys": ["a"]}, "elements": {"bus": {"1": []}}})", std::nullopt, context);
  ASSERT_FALSE(series.ok());
  // This is the message of the BusRowArray case without its line and column.
  EXPECT_EQ(display_case_error(series.error()), "egret JSON read error: invalid type: sequence, expected struct BusRow");
}

// ---- Texts parsed beforehand ----


TEST(EgretParsedText, ReadsAsTheText) {
  // Mixes texts that read, with and without findings, and texts refused at different stages. All
  // are valid JSON, as read_parsed() requires.
  const std::vector<std::string> texts = {
      fixture("snapshot.json"),
      document(R"("bus": {"1": {"x": 1, "x": 2}, "1": {}}, "load": {"l": {"bus": 1, "p_load": 3}})"),
      document(R"("bus": {"1": {"vm": null, "vm": 1.0}})"),
      document(R"("bus": {"1": []})"),
      document(R"("load": {"a": {"bus": 1, "in_service": 1}})"),
      R"({"system": {"baseMVA": 100, "time_keys": ["a"]}, "elements": {}})",
      R"([null, {"baseMVA": 100}, {"bus": {"1": {}}}])",
      R"([null, null, null, null])",
      "null",
  };
  for (const std::string& text : texts) {
    const Read expected = read(text, "case");
    const Read parsed = read_parsed(text, "case");
    // Stops here on a disagreement, because the comparison of networks below unwraps both results
    // after testing only one.
    ASSERT_EQ(parsed.ok(), expected.ok()) << text;
    EXPECT_EQ(parsed.error(), expected.error()) << text;
    // Checked for refused texts too, so findings gathered before a failure must agree as well.
    EXPECT_EQ(parsed.findings, expected.findings) << text;
    if (expected.ok()) {
      EXPECT_TRUE(parsed.network.value() == expected.network.value()) << text;
    }
  }
}

TEST(EgretParsedText, TimeKeysLookAgreesWithTheTextLook) {
  // Includes repeated members, `system` given twice and `time_keys` given twice, where a tree and
  // a scan of the text could settle on different ones.
  const std::vector<std::string> texts = {
      R"({"system": {"time_keys": []}})",
      R"({"system": {"time_keys": null}})",
      R"({"system": {"baseMVA": 1}})",
      R"({"system": 1, "system": {"time_keys": ["a"]}})",
      R"({"elements": {"system": {"time_keys": [1]}}})",
      R"({"system": {"time_keys": null, "time_keys": 2}})",
      "[1]",
      fixture("time_keyed.json"),
      fixture("snapshot.json"),
  };
  for (const std::string& text : texts) {
    // Asserts only that the two looks agree; which answer is right for the plain cases is fixed in
    // SniffNeedsAWholeDocumentWithNonNullKeys.
    EXPECT_EQ(egret_document_value_has_time_keys(json(text).root()), egret_document_has_time_keys(text)) << text;
  }
}

TEST(EgretParsedText, TimeSeriesReadsAsTheText) {
  const std::string text = fixture("time_keyed.json");
  FindingCollector from_text;
  auto expected = read_egret_time_series(text, "tk", from_text);
  // Each read gets its own collector, since a shared one would mix the findings that are compared
  // at the end.
  FindingCollector from_tree;
  // This form takes the tree alone, without the source text.
  auto parsed = read_egret_time_series(json(text), "tk", from_tree);
  ASSERT_TRUE(expected.ok() && parsed.ok());
  // Equal sizes are required before the loop, which indexes both lists by the length of one.
  ASSERT_EQ(parsed.value().networks.size(), expected.value().networks.size());
  for (std::size_t i = 0; i < expected.value().networks.size(); ++i) {
    EXPECT_TRUE(parsed.value().networks[i] == expected.value().networks[i]);
  }
  EXPECT_EQ(finding_lines(from_tree.findings), finding_lines(from_text.findings));
}

}  // namespace
}  // namespace kelvane::tx::egret_reader_tests
