/*
 * Feeds small PowerModels documents, inline or from fixture files, to the reader and checks what
 * comes out: success or an error text, the tables, and the list of finding lines. Two outcomes are
 * kept apart throughout: a refused document gives an error, while a tolerated oddity, such as a
 * member of another JSON type, reads as a default and may leave a finding. Where a test compares
 * the findings as a whole list, the wording, the order and the absence of further lines are all
 * part of the check. The tests share no state, so each one builds its own document and can run
 * alone.
 */
#include "tx/format/powermodels/reader.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tx/format/powermodels/powermodels_test_support.h"
#include "support/non_finite.h"

namespace kelvane::tx::powermodels_reader_tests {
namespace {

using powermodels_test::document;
using powermodels_test::fixture;
using powermodels_test::read;

using kelvane::testing::k_inf;
// One message covers a base that is absent, of another JSON type, zero (also -0.0) or negative, so
// the seven Base rows of the refusal table share this text.
constexpr std::string_view k_base_message =
    "PowerModels JSON read error: missing, nonpositive, or non-finite numeric `baseMVA`";

// All opening brackets come first and then as many closing ones, so nested(2) is `[[]]`. A depth
// of 0 gives empty text, which is no JSON value and cannot stand as a member's value.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// ---- Refusals ----

struct PowermodelsRefusal {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique in the table and made of characters GoogleTest accepts in a name, without spaces or
  // punctuation.
  std::string name;
  std::string text;
  // Looked up with find, so it may be a whole message, such as k_base_message, or just the bus
  // number the message has to mention.
  std::string expected;  // a part of the display text
};

// Adds nothing to the GoogleTest base; it binds the parameter type and gives the table below a
// suite name.
class RefusedDocument : public ::testing::TestWithParam<PowermodelsRefusal> {};

// Syntax errors and errors about the values carry the same prefix, so it is checked here for each
// row and a row need not repeat it in `expected`.
TEST_P(RefusedDocument, FailsWithTheReadersMessage) {
  const auto result = read(GetParam().text);
  // The checks below look at the error, so a document that reads after all must end the test here.
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(std::string(result.error()).starts_with("PowerModels JSON read error: ")) << result.error();
  EXPECT_NE(std::string(result.error()).find(GetParam().expected), std::string::npos) << result.error();
}

// Rules worth knowing before changing a row: a table row must be an object, and even null is
// refused. A known member given twice is refused although its first value was null. Content that
// is not kept must still be valid JSON, so `[01]` fails in a bus table that would read as empty.
// The array form fails at a thirteenth element. 200 levels inside a kept bus member exceed the
// recursion limit. 9223372036854775808 is 2^63, one above the largest signed 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedDocument,
    ::testing::Values(
        PowermodelsRefusal{"Empty", "", "EOF while parsing a value"}, PowermodelsRefusal{"Blank", " \n\t", "EOF while parsing a value"},
        PowermodelsRefusal{"TopString", R"("x")", "invalid type: string \"x\", expected struct Document at line 1 column 3"},
        PowermodelsRefusal{"TopNumber", "5", "expected struct Document"},
        PowermodelsRefusal{"TopBrace", "}", "expected value"},
        PowermodelsRefusal{"BaseString", R"({"baseMVA": "100"})", std::string{k_base_message}},
        PowermodelsRefusal{"BaseNull", R"({"baseMVA": null})", std::string{k_base_message}},
        PowermodelsRefusal{"BaseTrue", R"({"baseMVA": true})", std::string{k_base_message}},
        PowermodelsRefusal{"BaseZero", R"({"baseMVA": 0})", std::string{k_base_message}},
        PowermodelsRefusal{"BaseNegativeZero", R"({"baseMVA": -0.0})", std::string{k_base_message}},
        PowermodelsRefusal{"BaseNegative", R"({"baseMVA": -5})", std::string{k_base_message}},
        PowermodelsRefusal{"BaseMissing", R"({"bus": {}})", std::string{k_base_message}},
        PowermodelsRefusal{"RepeatedTopMember", R"({"bus": 5, "baseMVA": 100, "bus": {}})", "duplicate field `bus` at line 1"},
        PowermodelsRefusal{"Trailing", R"({"baseMVA": 100} x)", "trailing characters"},
        PowermodelsRefusal{"LongArray", R"([100, false, false, "x", {}, {}, {}, {}, {}, {}, {}, {}, 1])", "trailing characters"},
        PowermodelsRefusal{"BusRowNumber", document(R"("bus": {"1": 5})"), "invalid type: integer `5`, expected struct BusRow"},
        PowermodelsRefusal{"BusRowArray", document(R"("bus": {"1": []})"), "expected struct BusRow"},
        PowermodelsRefusal{"LoadRowNull", document(R"("load": {"1": null})"), "expected struct LoadRow"},
        PowermodelsRefusal{"ShuntRowText", document(R"("shunt": {"1": "x"})"), "expected struct ShuntRow"},
        PowermodelsRefusal{"StorageRowTrue", document(R"("storage": {"1": true})"), "expected struct StorageRow"},
        PowermodelsRefusal{"BranchRowNull", document(R"("branch": {"1": null})"), "invalid type: null, expected struct BranchRow"},
        PowermodelsRefusal{"SwitchRowSeven", document(R"("switch": {"1": 7})"), "expected struct SwitchRow"},
        PowermodelsRefusal{"GenRowNull", document(R"("gen": {"1": null})"), "expected struct GenRow"},
        PowermodelsRefusal{"DclineRowArray", document(R"("dcline": {"1": []})"), "expected struct DclineRow"},
        PowermodelsRefusal{"RepeatedAfterNull", document(R"("bus": {"1": {"bus_i": 1, "vm": null, "vm": 1.0}})"),
                "duplicate field `vm`"},
        PowermodelsRefusal{"RepeatedBranchMember", document(R"("branch": {"1": {"br_r": null, "br_r": 0.1}})"),
                "duplicate field `br_r`"},
        PowermodelsRefusal{"RepeatedSourceId", document(R"("load": {"1": {"source_id": 1, "source_id": []}})"),
                "duplicate field `source_id`"},
        PowermodelsRefusal{"RepeatedCostMember", document(R"("gen": {"1": {"ncost": 2, "model": 2, "ncost": 3}})"),
                "duplicate field `ncost`"},
        PowermodelsRefusal{"RepeatedGenMember", document(R"("gen": {"1": {"pg": null, "pg": 1}})"), "duplicate field `pg`"},
        PowermodelsRefusal{"DeepExtras", document(R"("bus": {"1": {"bus_i": 1, "deep": )" + nested(200) + "}})"),
                "recursion limit exceeded"},
        PowermodelsRefusal{"BrokenSkippedMember", document(R"("areas": [1, 2)"), "expected `,` or `]`"},
        PowermodelsRefusal{"BadNumberInSkippedTable", document(R"("bus": [01])"), "invalid number"},
        PowermodelsRefusal{"NoBusNumber", document(R"("bus": {"1": {"vm": 1.0}})"),
                "PowerModels JSON read error: bus record missing integer `bus_i`"},
        PowermodelsRefusal{"NegativeIndexOnly", document(R"("bus": {"1": {"index": -1}})"), "bus record missing integer `bus_i`"},
        PowermodelsRefusal{"BusAboveSignedRange", document(R"("bus": {"1": {"bus_i": 9223372036854775808}})"),
                "9223372036854775808"},
        PowermodelsRefusal{"UnknownLoadBus", document(R"("bus": {"1": {"bus_i": 1}}, "load": {"1": {"load_bus": 9}})"), "9"},
        PowermodelsRefusal{"SameBusTwice", document(R"("bus": {"1": {"bus_i": 4}, "1": {"bus_i": 4}})"), "4"}),
    [](const auto& info) { return info.param.name; });

// The multinetwork finding is recorded before load bus 9 turns out to be unknown. The failed
// result must still carry it, so findings have to live outside the tables, which a failure does
// not deliver.
TEST(PowerModelsReader, FindingsBeforeAFailureStay) {
  const auto result = read(R"({"baseMVA": 100, "multinetwork": true, "bus": {"1": {"bus_i": 1}},
                               "load": {"1": {"load_bus": 9}}})");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.findings, (std::vector<std::string>{
      "READ.POWERMODELS.RECORD_DROPPED multinetwork=true: only the top-level "
                                           "single snapshot was read"}));
}

// The column is that of the last character of the offending value. In the second line two spaces,
// `"bus": ` and `{"1": ` fill columns 1 to 15, so the 5 stands in column 16. The line break in the
// text shows that the column count starts again on each line.
TEST(PowerModelsReader, JsonFailuresCarryLineAndColumn) {
  const auto result = read("{\"baseMVA\": 100,\n  \"bus\": {\"1\": 5}}");
  EXPECT_EQ(result.error(),
            "PowerModels JSON read error: invalid type: integer `5`, expected struct BusRow at line 2 column 16");
}

// `source_id` and `areas` are skipped and not built as values, so 5000 levels pass here, while 200
// levels in a kept member are refused in the DeepExtras case. Sending skipped values through the
// code that builds extras would break this test.
TEST(PowerModelsReader, SkippedValuesNestWithoutLimit) {
  const auto result = read(document(R"("bus": {"1": {"bus_i": 1, "bus_type": 3, "source_id": )" + nested(5000) +
                                    R"(}}, "areas": )" + nested(5000)));
  ASSERT_TRUE(result.ok()) << result.error();
}

// ---- The document ----

TEST(PowerModelsReader, ABaseOnlyDocumentIsNamedAfterTheFallback) {
  // The name is chosen in three steps: the document's own `name`, then the name the caller passes,
  // then "case". The reads below take one step each.
  const auto named = read(R"({"baseMVA": 100})", "stem");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named.tables().name, "stem");
  EXPECT_TRUE(named.tables().buses.empty());
  EXPECT_EQ(read(R"({"baseMVA": 100.0})").tables().name, "case");
  EXPECT_EQ(read(R"({"baseMVA": 100, "name": "given"})", "stem").tables().name, "given");
  // 1e-310 is below the smallest normal double but still greater than zero, so it is a valid base
  // and must not be rounded to zero.
  EXPECT_EQ(read(R"({"baseMVA": 1e-310})").tables().base_mva, 1e-310);
}

// Elements are taken by position: the first is the base and the fourth the name. The array may
// stop early; what lies past its end reads as absent and leaves no finding.
TEST(PowerModelsReader, TheArrayFormReadsAsTheObjectForm) {
  const auto array = read(R"([100, false, false, "x"])");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array.tables().name, "x");
  EXPECT_EQ(array.tables().base_mva, 100.0);
  EXPECT_TRUE(array.findings.empty());

  // The fixture also fills positions after the name, so buses, loads and branches are checked in
  // the array form too.
  const auto file = read(fixture("case_array.json"));
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file.tables().name, "array_form");
  ASSERT_EQ(file.tables().buses.size(), 2u);
  EXPECT_EQ(file.tables().buses[0].kind, BusKind::ref);
  ASSERT_EQ(file.tables().loads.size(), 1u);
  EXPECT_EQ(file.tables().loads[0].p, 10.0);
  ASSERT_EQ(file.tables().branches.size(), 1u);
  EXPECT_EQ(file.tables().branches[0].x, 0.1);
}

TEST(PowerModelsReader, PerUnitScalesPowersAndAngles) {
  const auto result = read(R"({"baseMVA": 100, "per_unit": true,
      "bus": {"1": {"bus_i": 1, "va": 0.5}},
      "load": {"1": {"load_bus": 1, "pd": 0.5}},
      "branch": {"1": {"f_bus": 1, "t_bus": 1, "br_r": 0.01}},
      "storage": {"1": {"storage_bus": 1, "ps": 0.2}},
      "gen": {"1": {"gen_bus": 1, "ramp_10": 0.3, "pc1": 0.3}}})");
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& t = result.tables();
  EXPECT_EQ(t.loads[0].p, 50.0);
  EXPECT_EQ(t.buses[0].va, 28.64788975654116);
  EXPECT_EQ(t.branches[0].r, 0.01);
  // `ps` of a storage row is taken as it stands, also in a per-unit document.
  EXPECT_EQ(t.storage[0].ps, 0.2);
  // `ramp_10` is scaled, 0.3 * 100 = 30, but `pc1` in the same group is not. Treating the group
  // alike would break one of these two lines.
  EXPECT_EQ(t.generators[0].caps.ramp_10, 30.0);
  EXPECT_EQ(t.generators[0].caps.pc1, 0.3);
}

// The number 1, the string "true" and null all leave the load at 0.5; scaling would have made it
// 50. The raw string keeps its inner quotes, so the second flag reaches the reader as a JSON
// string and not as the bare word.
TEST(PowerModelsReader, PerUnitIsTrueOnlyForTrue) {
  for (const char* flag : {"1", R"("true")", "null"}) {
    const auto result = read(std::string{R"({"baseMVA": 100, "per_unit": )"} + flag +
                             R"(, "bus": {"1": {"bus_i": 1}}, "load": {"1": {"load_bus": 1, "pd": 0.5}}})");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.tables().loads[0].p, 0.5) << flag;
  }
}

// A top-level member of another type does not refuse the document, unlike `baseMVA`. All such
// members share one finding, and each reads as absent, so the name falls back to "case".
TEST(PowerModelsReader, TopLevelMembersOfAnotherTypeAreReported) {
  const auto result = read(R"({"baseMVA": 100, "per_unit": 1, "multinetwork": "no", "name": 5, "bus": {}})");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.tables().name, "case");
  EXPECT_EQ(result.findings, (std::vector<std::string>{
                                 "READ.POWERMODELS.FIELD_DROPPED top-level member(s) of a JSON type they do not take "
                                 "read as absent: `per_unit`, `multinetwork`, `name`"}));
  // Null counts as absent and not as another type, so it leaves no finding.
  EXPECT_TRUE(read(R"({"baseMVA": 100, "per_unit": null, "name": null})").findings.empty());
}

// The words NaN, Infinity and -Infinity are not JSON, but the reader takes them as numbers
// wherever a value may stand. The rules of each member still apply afterwards: `area` wants an
// integer, so NaN there is reported and reads as the default, while a cost or a voltage limit
// keeps the value.
TEST(PowerModelsReader, BareNonFiniteWordsOfPythonWritersAreNumbers) {
  const auto result = read(R"({"baseMVA": 100, "pm_time_limit": Infinity, "bus": {"1": {"bus_i": 1, "vm": NaN,
      "vmax": Infinity, "vmin": -Infinity, "area": NaN, "limit": -Infinity}},
      "gen": {"1": {"gen_bus": 1, "model": 2, "cost": [1, Infinity], "ncost": 2, "apf": NaN, "gen_status": NaN}}})");
  ASSERT_TRUE(result.ok()) << result.error();
  const Bus& bus = result.tables().buses[0];
  EXPECT_TRUE(std::isnan(bus.vm));
  EXPECT_EQ(bus.vmax, k_inf);
  EXPECT_EQ(bus.vmin, -k_inf);
  // JSON has no number for this value, so the extras keep the word as a string.
  EXPECT_EQ(bus.extras.find("limit")->as_string(), "-Infinity");
  const Generator& generator = result.tables().generators[0];
  EXPECT_EQ(generator.cost->coeffs, (std::vector<double>{1, k_inf}));
  EXPECT_TRUE(generator.caps.apf && std::isnan(*generator.caps.apf));
  // NaN is not equal to zero, and a status takes a generator out of service by being zero, so this
  // one stays in service.
  EXPECT_TRUE(generator.in_service);
  EXPECT_EQ(result.findings, (std::vector<std::string>{
                                 "READ.POWERMODELS.FIELD_DROPPED top-level member(s) outside the single snapshot "
                                 "dropped: `pm_time_limit`",
                                 "READ.POWERMODELS.FIELD_DROPPED 1 `bus` row(s) give `area` a value of a JSON type it "
                                 "does not take, so it reads as its default: `1`"}));
  // The word is readable here too, but the base must be finite.
  EXPECT_FALSE(read(R"({"baseMVA": Infinity})").ok());
  // `Inf` is not one of the accepted words, so it is a syntax error even in a member that would be
  // dropped.
  EXPECT_FALSE(read(R"({"baseMVA": 100, "x": Inf})").ok());
}

// The top-level bus is read although the document says it is a multinetwork. `nw` accounts for the
// second finding, as a member outside the snapshot.
TEST(PowerModelsReader, MultinetworkTrueLeavesOneWarningAndReadsTheTopLevel) {
  const auto result = read(document(R"("multinetwork": true, "bus": {"1": {"bus_i": 1}}, "nw": {"1": {}})"));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.tables().buses.size(), 1u);
  ASSERT_EQ(result.findings.size(), 2u);
  EXPECT_EQ(result.findings[0],
            "READ.POWERMODELS.RECORD_DROPPED multinetwork=true: only the top-level single snapshot was read");
  // The number 1 is not the boolean the member takes and may leave a finding about its type, so
  // the loop searches for the multinetwork text and does not require an empty list.
  for (const char* flag : {"false", "1"}) {
    const auto quiet = read(document(std::string{R"("multinetwork": )"} + flag));
    for (const std::string& line : quiet.findings) {
      EXPECT_EQ(line.find("multinetwork=true"), std::string::npos) << line;
    }
  }
}

// The keys `a` to `d` play no part in the order. Index -1 comes first and 2 last; the rows without
// an index sort between them, as 0 would, and keep their document order, 20 before 40. An unstable
// sort could swap those two.
TEST(PowerModelsReader, RowsAreOrderedStablyByIndex) {
  const auto result = read(document(R"("bus": {"a": {"bus_i": 10, "index": 2}, "b": {"bus_i": 20},
                                              "c": {"bus_i": 30, "index": -1}, "d": {"bus_i": 40}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::uint64_t> ids;
  for (const Bus& bus : result.tables().buses) ids.push_back(bus.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{30, 20, 40, 10}));
}

// Row 1 has no `bus_i`, so its index 7 serves as the bus number. Types 2, 3 and 4 give pv, ref and
// isolated; a missing type and the unknown values 0, 5 and -2 give pq. The indexes rise from 7 to
// 13, which keeps the rows in the order of `kinds`.
TEST(PowerModelsReader, BusNumbersAndKinds) {
  const auto result = read(document(R"("bus": {
      "1": {"index": 7, "bus_type": 3}, "2": {"bus_i": 1, "index": 8, "bus_type": 0},
      "3": {"bus_i": 2, "index": 9, "bus_type": 5}, "4": {"bus_i": 3, "index": 10, "bus_type": -2},
      "5": {"bus_i": 4, "index": 11, "bus_type": 2}, "6": {"bus_i": 5, "index": 12, "bus_type": 4},
      "7": {"bus_i": 6, "index": 13}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& buses = result.tables().buses;
  EXPECT_EQ(buses[0].id, 7u);
  const std::vector<BusKind> kinds = {BusKind::ref, BusKind::pq, BusKind::pq,      BusKind::pq,
                                      BusKind::pv,  BusKind::isolated, BusKind::pq};
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(buses[i].kind, kinds[i]) << i;
  // Defaults differ by member: a missing voltage reads as 1.0, a missing upper limit as 0.0.
  EXPECT_EQ(buses[6].vm, 1.0);
  EXPECT_EQ(buses[6].vmax, 0.0);
}

// ---- Value classes ----

struct Member {
  std::string name;
  std::string row;  // members of a bus row beside bus_i 1
  // 1.0 is also the default, so a case whose `vm` is not taken expects 1.0.
  double vm;
  std::uint64_t area;
  // Stays empty if the row gives no text; a number is not turned into a name.
  std::optional<std::string> bus_name;
};

class BusMemberValues : public ::testing::TestWithParam<Member> {};

// Each case checks all three members, so a row that sets one also shows that the other two keep
// their defaults.
TEST_P(BusMemberValues, ReadByTheirClass) {
  const auto result = read(document(R"("bus": {"1": {"bus_i": 1, )" + GetParam().row + "}}"));
  ASSERT_TRUE(result.ok()) << result.error();
  const Bus& bus = result.tables().buses[0];
  EXPECT_EQ(bus.vm, GetParam().vm);
  EXPECT_EQ(bus.area, GetParam().area);
  EXPECT_EQ(bus.name, GetParam().bus_name);
}

INSTANTIATE_TEST_SUITE_P(Cases, BusMemberValues,
                         ::testing::Values(Member{"IntegerVm", R"("vm": 1)", 1.0, 0, std::nullopt},
                                           Member{"StringVm", R"("vm": "0.9")", 1.0, 0, std::nullopt},
                                           Member{"EscapedVm", R"("v\u006d": 0.95)", 0.95, 0, std::nullopt},
                                           Member{"CapitalVm", R"("Vm": 0.95)", 1.0, 0, std::nullopt},
                                           Member{"AreaSeven", R"("area": 7)", 1.0, 7, std::nullopt},
                                           Member{"AreaFloat", R"("area": 7.0)", 1.0, 0, std::nullopt},
                                           Member{"AreaExponent", R"("area": 7e0)", 1.0, 0, std::nullopt},
                                           Member{"AreaNegative", R"("area": -7)", 1.0, 0, std::nullopt},
                                           Member{"NameText", R"("name": "n")", 1.0, 0, "n"},
                                           Member{"NameNumber", R"("name": 5)", 1.0, 0, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

struct Flag {
  std::string name;
  // JSON text that is pasted into the document unchanged, so a string value must bring its own
  // quotes.
  std::string value;
  bool in_service;
};

class StatusFlags : public ::testing::TestWithParam<Flag> {};

// One value goes into `status` of a load and `br_status` of a branch, which holds both tables to
// the same rule.
TEST_P(StatusFlags, FollowTheStatusRule) {
  const auto result = read(document(R"("bus": {"1": {"bus_i": 1}}, "load": {"1": {"load_bus": 1, "status": )" +
                                    GetParam().value + R"(}}, "branch": {"1": {"f_bus": 1, "t_bus": 1, "br_status": )" +
                                    GetParam().value + "}}"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.tables().loads[0].in_service, GetParam().in_service);
  EXPECT_EQ(result.tables().branches[0].in_service, GetParam().in_service);
}

// Out of service are false and numbers equal to zero, including 0.0 and -0.0. Other values leave
// the element in service: nonzero numbers, even negative or fractional ones, the string "0", empty
// containers and null.
INSTANTIATE_TEST_SUITE_P(Cases, StatusFlags,
                         ::testing::Values(Flag{"Zero", "0", false}, Flag{"ZeroFloat", "0.0", false},
                                           Flag{"NegativeZero", "-0.0", false}, Flag{"Two", "2", true},
                                           Flag{"MinusOne", "-1", true}, Flag{"Half", "0.5", true},
                                           Flag{"StringZero", R"("0")", true}, Flag{"EmptyArray", "[]", true},
                                           Flag{"EmptyObject", "{}", true}, Flag{"False", "false", false},
                                           Flag{"Null", "null", true}),
                         [](const auto& info) { return info.param.name; });

// A repeated unknown member is allowed and its last value stays, whereas a repeated known member
// refuses the document. `source_id` is recognised and left out of the extras.
TEST(PowerModelsReader, ExtrasKeepUnknownMembersByName) {
  const auto result = read(document(R"("bus": {"1": {"bus_i": 1, "zeta": 1, "alpha": [1, {"b": 2, "a": -1}],
                                                      "zeta": "later", "source_id": ["bus", 1]}},
                                       "load": {"1": {"load_bus": 1, "name": "l", "vm": 1.5}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& extras = result.tables().buses[0].extras;
  ASSERT_EQ(extras.size(), 2u);
  // Members are ordered by name and not by position: `alpha` comes first although `zeta` was
  // written before it. The same holds inside nested objects, where `a` comes before `b` below.
  EXPECT_EQ(extras.object().member_name(0), "alpha");
  EXPECT_EQ(extras.find("zeta")->as_string(), "later");
  EXPECT_FALSE(extras.find("source_id").has_value());
  EXPECT_EQ(extras.find("alpha")->element(1).member_name(0), "a");
  // `name` and `vm` are known members of a bus but not of a load, so here both end up in the
  // extras.
  EXPECT_EQ(result.tables().loads[0].extras.size(), 2u);
}

// Row keys need not be unique. Both rows named `x` are kept, in document order; a reader that
// gathered rows in a map by key would lose one. Two bus rows with one bus number are still
// refused, because the number has to be unique.
TEST(PowerModelsReader, RepeatedKeysGiveTwoRows) {
  const auto result = read(document(R"("bus": {"1": {"bus_i": 1}}, "load": {"x": {"load_bus": 1, "pd": 1},
                                                                             "x": {"load_bus": 1, "pd": 2}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result.tables().loads.size(), 2u);
  EXPECT_EQ(result.tables().loads[1].p, 2.0);
}

// ---- Branches and switches ----

TEST(PowerModelsReader, TheTapRule) {
  // A tap counts only beside `transformer: true`. Row 2 keeps 1.05, and row 3, a transformer
  // without a tap, gets 1.0. The other rows read as lines, which the tables mark with tap 0.0.
  // Rows 4 and 5 lose nothing worth reporting, since 1.0 and 0.0 are not off-nominal. Row 6 is
  // discarded like row 1, because the number 1 is not true.
  const auto result = read(document(R"("bus": {"1": {"bus_i": 1}}, "branch": {
      "1": {"f_bus": 1, "t_bus": 1, "tap": 1.05},
      "2": {"f_bus": 1, "t_bus": 1, "tap": 1.05, "transformer": true},
      "3": {"f_bus": 1, "t_bus": 1, "transformer": true},
      "4": {"f_bus": 1, "t_bus": 1, "tap": 1.0},
      "5": {"f_bus": 1, "t_bus": 1, "tap": 0.0},
      "6": {"f_bus": 1, "t_bus": 1, "tap": 1.1, "transformer": 1}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<double> taps;
  for (const Branch& branch : result.tables().branches) taps.push_back(branch.tap);
  EXPECT_EQ(taps, (std::vector<double>{0.0, 1.05, 1.0, 0.0, 0.0, 0.0}));
  // Searched for in the list, so other findings may stand beside it.
  EXPECT_NE(std::find(result.findings.begin(), result.findings.end(), std::string{
        "READ.POWERMODELS.FIELD_DROPPED 2 branch(es) carry an off-nominal `tap` without "
                                  "`transformer: true`, so the tap is discarded and the branch reads as a line: `1` "
                                  "(1 -> 1) tap 1.05, `6` (1 -> 1) tap 1.1"}), result.findings.end());
}

// The rows are written from k5 down to k1 with matching indexes, so `k1` to `k3` in the finding
// prove that it follows the order by index and not the text. Three branches are named and the
// remaining 5 - 3 = 2 are counted.
TEST(PowerModelsReader, FiveDiscardedTapsAreListedThreeAndTheRestCounted) {
  std::string rows;
  for (int i = 5; i >= 1; --i) {
    if (!rows.empty()) rows += ", ";
    // For i = 1 this appends `"k1": {"f_bus": 1, "t_bus": 2, "index": 1, "tap": 0.91}`; the digit
    // after `0.9` gives each branch its own tap.
    rows += "\"k" + std::to_string(i) + "\": {\"f_bus\": 1, \"t_bus\": 2, \"index\": " + std::to_string(i) +
            ", \"tap\": 0.9" + std::to_string(i) + "}";
  }
  const auto result = read(document(R"("bus": {"1": {"bus_i": 1}, "2": {"bus_i": 2}}, "branch": {)" + rows + "}"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.findings, (std::vector<std::string>{
      "READ.POWERMODELS.FIELD_DROPPED 5 branch(es) carry an off-nominal `tap` without "
                          "`transformer: true`, so the tap is discarded and the branch reads as a line: `k1` (1 -> 2) "
                          "tap 0.91, `k2` (1 -> 2) tap 0.92, `k3` (1 -> 2) tap 0.93 and 2 more"}));
}

TEST(PowerModelsReader, BranchOptionalGroups) {
  // One member is enough to create its group: `pf` alone gives a solution and `c_rating_b` alone
  // gives current ratings, with the other values at 0.0. The second branch has neither member, so
  // both groups stay empty and differ from groups of zeros.
  const auto result = read(document(R"("bus": {"1": {"bus_i": 1}}, "branch": {
      "1": {"f_bus": 1, "t_bus": 1, "pf": 0.5, "c_rating_b": 3, "b_fr": 0.1, "b_to": 0.2},
      "2": {"f_bus": 1, "t_bus": 1}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  const Branch& first = result.tables().branches[0];
  ASSERT_TRUE(first.solution);
  EXPECT_EQ(first.solution->pf, 0.5);
  EXPECT_EQ(first.solution->qt, 0.0);
  ASSERT_TRUE(first.current_ratings);
  EXPECT_EQ(first.current_ratings->c_rating_b, 3.0);
  EXPECT_EQ(first.current_ratings->c_rating_a, 0.0);
  // The two end values are added, 0.1 + 0.2, and the sum in doubles is not exactly 0.3.
  EXPECT_DOUBLE_EQ(first.b, 0.30000000000000004);
  const Branch& second = result.tables().branches[1];
  EXPECT_FALSE(second.solution);
  EXPECT_FALSE(second.current_ratings);
  // Unlike the two groups above, charging is present even though this row names none of its
  // members.
  ASSERT_TRUE(second.charging);
  EXPECT_EQ(second.angmin, 0.0);
  EXPECT_EQ(second.angmax, 0.0);
}

TEST(PowerModelsReader, SwitchPositions) {
  // `state` decides if it is given, so switch 2 is closed despite its false `status`. Without it
  // `status` decides (switch 1 is open), and with neither the switch is closed. The number 0 opens
  // a switch just as false does.
  const auto result = read(document(R"("bus": {"1": {"bus_i": 1}}, "switch": {
      "1": {"f_bus": 1, "t_bus": 1, "status": false},
      "2": {"f_bus": 1, "t_bus": 1, "state": true, "status": false},
      "3": {"f_bus": 1, "t_bus": 1},
      "4": {"f_bus": 1, "t_bus": 1, "state": 0, "thermal_rating": 2, "current_rating": 3}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& switches = result.tables().switches;
  EXPECT_FALSE(switches[0].closed);
  EXPECT_TRUE(switches[1].closed);
  EXPECT_TRUE(switches[2].closed);
  EXPECT_FALSE(switches[3].closed);
  EXPECT_EQ(switches[3].thermal_rating, 2.0);
  EXPECT_EQ(switches[3].current_rating, 3.0);
  EXPECT_FALSE(switches[2].thermal_rating);
}

// ---- Generators and DC lines ----

TEST(PowerModelsReader, GeneratorDefaultsAndCosts) {
  // Row 1 has a cost list but no `model`, so it gets no cost at all. Row 3 does have a `model`,
  // but of another type, and reads as model 2. The base of 50 shows that a missing machine base is
  // taken from the document.
  const auto result = read(R"({"baseMVA": 50, "bus": {"1": {"bus_i": 1}}, "gen": {
      "1": {"gen_bus": 1, "cost": [1, 2]},
      "2": {"gen_bus": 1, "model": 2, "ncost": 2, "cost": [1, 2, 3], "startup": 10},
      "3": {"gen_bus": 1, "model": "x", "cost": [1, "a"]},
      "4": {"gen_bus": 1, "model": 1, "ncost": 9223372036854775808, "cost": [0, 0, 10, 5, 20]}}})");
  ASSERT_TRUE(result.ok()) << result.error();
  const auto& generators = result.tables().generators;
  EXPECT_EQ(generators[0].pmax, k_inf);
  EXPECT_EQ(generators[0].pmin, -k_inf);
  EXPECT_EQ(generators[0].mbase, 50.0);
  EXPECT_EQ(generators[0].vg, 1.0);
  EXPECT_FALSE(generators[0].cost);
  ASSERT_TRUE(generators[1].cost);
  // `ncost` is 2, so the third value of the list is left out.
  EXPECT_EQ(generators[1].cost->coeffs, (std::vector<double>{1, 2}));
  EXPECT_EQ(generators[1].cost->ncost, 2u);
  EXPECT_EQ(generators[1].cost->startup, 10.0);
  ASSERT_TRUE(generators[2].cost);
  EXPECT_EQ(generators[2].cost->model, 2);
  // A value that is no number becomes NaN in its own place. Dropping it would shift the later
  // coefficients to other powers.
  EXPECT_TRUE(std::isnan(generators[2].cost->coeffs[1]));
  ASSERT_TRUE(generators[3].cost);
  // Five values are two whole points and one value without a partner, which is dropped.
  EXPECT_EQ(generators[3].cost->coeffs, (std::vector<double>{0, 0, 10, 5}));
  // For model 1 the count is in points, two values each, so four values give 2. The stated count
  // of 2^63 exceeds what the list holds and must not be used as a size.
  EXPECT_EQ(generators[3].cost->ncost, 2u);
}

// Coefficients of model 2 start at the highest power and are divided by the base to that power:
// 100 / 100^2 = 0.01, 4000 / 100 = 40, and the constant 100 stays. In model 1 the power of each
// point is multiplied, 1 * 100 = 100, and its cost of 4000 stays.
TEST(PowerModelsReader, PerUnitCostsAreScaledBack) {
  const auto result = read(R"({"baseMVA": 100, "per_unit": true, "bus": {"1": {"bus_i": 1}}, "gen": {
      "1": {"gen_bus": 1, "model": 2, "ncost": 3, "cost": [100, 4000, 100]},
      "2": {"gen_bus": 1, "model": 1, "ncost": 2, "cost": [0, 0, 1, 4000]}}})");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.tables().generators[0].cost->coeffs, (std::vector<double>{0.01, 40, 100}));
  EXPECT_EQ(result.tables().generators[1].cost->coeffs, (std::vector<double>{0, 0, 100, 4000}));
}

// `pt` changes its sign on reading: 10 becomes -10, and -1000 in per unit with base 100. Both
// settings run over the same rows, which separates scaled members from unscaled ones.
TEST(PowerModelsReader, DcLineSignsAndLimits) {
  for (const char* per_unit : {"false", "true"}) {
    const auto result = read(std::string{R"({"baseMVA": 100, "per_unit": )"} + per_unit +
                             R"(, "bus": {"1": {"bus_i": 1}}, "dcline": {
        "1": {"f_bus": 1, "t_bus": 1, "pt": 10, "mp_pmax": 50, "pmaxf": 0.4},
        "2": {"f_bus": 1, "t_bus": 1}}})");
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& links = result.tables().hvdc;
    // `mp_pmax` wins over `pmaxf` and is not scaled, so the limit is 50 in both passes.
    EXPECT_EQ(links[0].pmax, 50.0);
    EXPECT_EQ(links[0].pt, std::string{per_unit} == "true" ? -1000.0 : -10.0);
    // The change of sign also reaches the default: a missing value ends as -0.0. It compares equal
    // to 0.0, so only the sign bit shows the difference.
    EXPECT_TRUE(std::signbit(links[1].pt));
    EXPECT_TRUE(std::signbit(links[1].qf));
    EXPECT_EQ(links[1].qminf, -k_inf);
    EXPECT_EQ(links[1].qmaxt, k_inf);
    EXPECT_EQ(links[1].vf, 1.0);
  }
}

// ---- Findings of what is not carried ----

TEST(PowerModelsReader, AnUnknownTopLevelMemberAndAStringDemandReadWithTheirFindings) {
  // `source_type` is missing from the expected list because it is dropped without a finding, while
  // `areas` and `gencost` are named. The demand "5" is not parsed, so it reads as 0.0, and the
  // finding names the row by its key, 7.
  const auto result = read(document(R"("areas": {}, "source_type": "matpower", "gencost": [],
                                       "bus": {"1": {"bus_i": 1}}, "load": {"7": {"load_bus": 1, "pd": "5"}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.tables().loads[0].p, 0.0);
  EXPECT_EQ(result.findings, (std::vector<std::string>{
      "READ.POWERMODELS.FIELD_DROPPED top-level member(s) outside the single snapshot dropped: "
                          "`areas`, `gencost`",
                          "READ.POWERMODELS.FIELD_DROPPED 1 `load` row(s) give `pd` a value of a JSON type it does not "
                          "take, so it reads as its default: `7`"}));
}

// There is one finding for each pair of table and member. `pd` is refused in rows a to d, of which
// three are named and one is counted; null in row e is absent and not refused. Row a appears under
// `pd` and under `qd`. For `ncost`, 3.0 is refused because it is not written as an integer.
TEST(PowerModelsReader, RefusedMembersAreCountedPerMember) {
  const auto result = read(document(R"("bus": {"1": {"bus_i": 1}}, "load": {
      "a": {"load_bus": 1, "pd": "1", "qd": true}, "b": {"load_bus": 1, "pd": []}, "c": {"load_bus": 1, "pd": {}},
      "d": {"load_bus": 1, "pd": false}, "e": {"load_bus": 1, "pd": null}},
      "gen": {"1": {"gen_bus": 1, "ncost": 3.0, "model": 2}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.findings, (std::vector<std::string>{
      "READ.POWERMODELS.FIELD_DROPPED 4 `load` row(s) give `pd` a value of a JSON type it does "
                          "not take, so it reads as its default: `a`, `b`, `c` and 1 more",
                          "READ.POWERMODELS.FIELD_DROPPED 1 `load` row(s) give `qd` a value of a JSON type it does "
                          "not take, so it reads as its default: `a`",
                          "READ.POWERMODELS.FIELD_DROPPED 1 `gen` row(s) give `ncost` a value of a JSON type it does "
                          "not take, so it reads as its default: `1`"}));
}

// A whole table of another type reads as empty with a finding, whereas a single row of another
// type refuses the document. Null and an empty object leave no finding. The findings follow the
// reader's own order of tables: `shunt` comes before `gen` although the document has them the
// other way round.
TEST(PowerModelsReader, TablesNotGivenAsObjectsAreReported) {
  const auto result = read(document(R"("bus": [{"bus_i": 1}, {"bus_i": 2}], "load": 5, "gen": "x", "shunt": true,
                                       "branch": null, "dcline": {})"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result.tables().buses.empty());
  EXPECT_EQ(result.findings, (std::vector<std::string>{
      "READ.POWERMODELS.FIELD_DROPPED `bus` is given as an array of 2 element(s), not as an object "
                          "of keyed records, so it reads as an empty table",
                          "READ.POWERMODELS.FIELD_DROPPED `load` is given as a number, not as an object of keyed "
                          "records, so it reads as an empty table",
                          "READ.POWERMODELS.FIELD_DROPPED `shunt` is given as a boolean, not as an object of keyed "
                          "records, so it reads as an empty table",
                          "READ.POWERMODELS.FIELD_DROPPED `gen` is given as a string, not as an object of keyed "
                          "records, so it reads as an empty table"}));
}

// The number counts rows and the names are listed once each: `fuel` stands in two generator rows
// and `zone` in one, which gives 2 rows. `ramp_10`, `source_id` and `apf` are not reported. For DC
// lines `pminf` is reported in row 1, where `mp_pmin` stands beside it, but not in row 2, where it
// stands alone.
TEST(PowerModelsReader, GeneratorAndDcLineMembersNotCarriedAreReported) {
  const auto result = read(document(R"("bus": {"1": {"bus_i": 1}}, "gen": {
      "1": {"gen_bus": 1, "ramp_10": 1, "source_id": ["gen", 1], "fuel": "coal", "zone": 2},
      "2": {"gen_bus": 1, "fuel": "gas"}, "3": {"gen_bus": 1, "apf": 0.1}},
      "dcline": {"1": {"f_bus": 1, "t_bus": 1, "pmin": 0, "pmint": 1, "mp_pmin": 0, "pminf": 0},
                 "2": {"f_bus": 1, "t_bus": 1, "pminf": 0}})"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.findings, (std::vector<std::string>{
      "READ.POWERMODELS.FIELD_DROPPED 2 `gen` row(s) carry member(s) a generator record does not "
                          "hold, dropped: `fuel`, `zone`",
                          "READ.POWERMODELS.FIELD_DROPPED 1 `dcline` row(s) state member(s) the HVDC record does not "
                          "use, dropped: `pmin`, `pminf`, `pmint`"}));
}

// Here `a` is the per-unit case and `b` the one in megawatts. Scaling rounds, so most pairs can
// differ in their last digits and are compared with a tolerance.
TEST(PowerModelsReader, TheFixturesInPerUnitAndInMegawattsReadAlike) {
  const auto pu = read(fixture("case_per_unit.json"));
  const auto mw = read(fixture("case_mw.json"));
  ASSERT_TRUE(pu.ok()) << pu.error();
  ASSERT_TRUE(mw.ok()) << mw.error();
  // The tolerance is relative to the second value, so it shrinks to nothing if that is 0. The
  // equality test comes first because it also accepts two equal infinities, whose difference would
  // be NaN.
  const auto near = [](double a, double b) { return a == b || std::fabs(a - b) <= 1e-12 * std::fabs(b); };
  const auto& a = pu.tables();
  const auto& b = mw.tables();
  ASSERT_EQ(a.buses.size(), 3u);
  for (std::size_t i = 0; i < a.buses.size(); ++i) EXPECT_TRUE(near(a.buses[i].va, b.buses[i].va)) << i;
  EXPECT_TRUE(near(a.loads[0].p, b.loads[0].p));
  EXPECT_TRUE(near(a.branches[1].shift, b.branches[1].shift));
  EXPECT_EQ(a.branches[0].tap, 0.0);
  EXPECT_EQ(a.branches[1].tap, 1.05);
  EXPECT_FALSE(a.switches[0].closed);
  EXPECT_FALSE(a.switches[1].closed);
  for (std::size_t g = 0; g < 2; ++g) {
    // Stops the test if the lengths differ, since the loop below uses one index for both lists.
    ASSERT_EQ(a.generators[g].cost->coeffs.size(), b.generators[g].cost->coeffs.size());
    for (std::size_t i = 0; i < a.generators[g].cost->coeffs.size(); ++i) {
      EXPECT_TRUE(near(a.generators[g].cost->coeffs[i], b.generators[g].cost->coeffs[i])) << g << " " << i;
    }
  }
  EXPECT_EQ(a.hvdc[0].pmax, 50.0);
  EXPECT_TRUE(near(a.storage[0].energy, b.storage[0].energy));
  // Shows that a member unknown to the reader survives from a fixture file as well as from inline
  // text.
  EXPECT_EQ(a.buses[2].extras.find("owner")->as_string(), "utility");
}

}  // namespace
}  // namespace kelvane::tx::powermodels_reader_tests
