// Tests of the Brask JSON reader: header refusals, value forms, mapping and findings.
#include "tx/format/brask/reader.h"

#include <cmath>
#include <numbers>
#include <variant>

#include "brask_test_support.h"

namespace kelvane::tx::brask_reader_tests {
namespace {

using brask_test::document;
using brask_test::fixture;
using brask_test::read;

// A bus needs nothing but its number, so this is the smallest filled network for refusals that
// come from the meta object.
constexpr std::string_view k_brask_one_bus = R"("buses": [{"number": 1}])";

// A document and the message it must be refused with, leaving out the prefix common to all read
// errors.
struct Refusal {
  std::string text;
  std::string message;
};

class BraskRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BraskRefusal, NamesTheMemberAndEndsTheRead) {
  const auto r = read(GetParam().text);
  ASSERT_FALSE(r.ok());
  // The whole message is compared, so a changed word or a different member name fails the test.
  EXPECT_EQ(r.error(), "Brask JSON read error: " + GetParam().message);
}

// These rows also fix the order of the checks. Format comes before schema version, and an absent
// meta is reported even though the network object beside it has no buses. The last text is 24
// characters long and breaks off after the comma, hence column 24.
INSTANTIATE_TEST_SUITE_P(
    Header, BraskRefusal,
    ::testing::Values(
        Refusal{"[1]", "top level is not a JSON object"},
        Refusal{R"({"schema_version": "0.1.0"})", "missing string `format`"},
        Refusal{R"({"format": "brask", "schema_version": "0.1.0"})",
                "unsupported `format` value `brask`; expected `brask-json`"},
        Refusal{R"({"format": "brask-json", "schema_version": "0.2.0"})",
                "unsupported `schema_version` value `0.2.0`; expected `0.1.0`"},
        Refusal{R"({"format": "brask-json", "schema_version": "0.1.0", "network": {}})", "missing object `meta`"},
        Refusal{R"({"format": "brask-json", "schema_version": "0.1.0", "meta": []})", "meta is not a JSON object"},
        Refusal{document(k_brask_one_bus, R"({"producer": "other"})"), "unsupported `meta.producer` value `other`"},
        Refusal{document(k_brask_one_bus, R"({"profile": "full"})"), "unsupported `meta.profile` value `full`"},
        Refusal{R"({"format": "brask-json", "schema_version": "0.1.0", "meta": {}})", "missing object `network`"},
        Refusal{document(""), "missing array `buses`"},
        Refusal{document(R"("buses": {})"), "`buses` must be an array"},
        Refusal{R"({"format": "brask-json",)", "EOF while parsing a value at line 1 column 24"}));

// The message depends on the form of the value: -7 is refused as negative, "-7" as a string that
// is no integer, and -1.0 by the id range. 9223372036854775808 is 2^63, one past the largest
// signed 64-bit integer. Strings are not trimmed, and "1e400" is refused because it overflows a
// double. A generator at bus 1 with no buses listed is refused for its flag, so values are read
// before bus references are checked.
INSTANTIATE_TEST_SUITE_P(
    Values, BraskRefusal,
    ::testing::Values(
        Refusal{document(R"("buses": [{"number": -7}])"), "`number` must be nonnegative"},
        Refusal{document(R"("buses": [{"number": "-7"}])"), "`number` string is not an integer"},
        Refusal{document(R"("buses": [{"number": "7.5"}])"), "`number` string is not an integer"},
        Refusal{document(R"("buses": [{"number": 7.5}])"), "`number` must be an integer"},
        Refusal{document(R"("buses": [{"number": -1.0}])"), "`number` value -1 is outside the id range 0..2^63"},
        Refusal{document(R"("buses": [{"number": 9223372036854775808}])"), "`number` integer is too large"},
        Refusal{document(R"("buses": [{"number": null}])"), "`number` is not an integer"},
        Refusal{document(R"("buses": [{}])"), "missing integer `number`"},
        Refusal{document(R"("buses": [{"number": 1, "base_kv": "NaN"}])"), "`base_kv` string is not a finite f64"},
        Refusal{document(R"("buses": [{"number": 1, "base_kv": "1e400"}])"), "`base_kv` string is not a finite f64"},
        Refusal{document(R"("buses": [{"number": 1, "base_kv": " 1"}])"), "`base_kv` string is not a f64"},
        Refusal{document(R"("buses": [{"number": 1, "base_kv": true}])"), "`base_kv` is not a number"},
        Refusal{document(R"("buses": [{"number": 1, "base_kv": {"x": 1}}])"), "`base_kv` is not a number"},
        Refusal{document(R"("buses": [{"number": 1, "bus_type": "pq"}])"), "unknown bus_type `pq`"},
        Refusal{document(R"("buses": [1])"), "bus record is not a JSON object"},
        Refusal{document(R"("buses": [], "loads": [3])"), "load record is not a JSON object"},
        Refusal{document(R"("buses": [], "generators": [{"bus": 1, "in_service": "no"}])"),
                "`in_service` is not a bool"},
        Refusal{document(R"("buses": [], "hvdc": [])"), "hvdc is not a JSON object"},
        Refusal{document(R"("buses": [], "hvdc": {"links": [{"technology": "HVDC"}]})"),
                "unsupported hvdc technology `HVDC`"},
        Refusal{document(R"("buses": [], "hvdc": {"links": [{"rectifier": {"bus": 1}}]})"),
                "missing object `inverter`"},
        Refusal{document(R"("buses": [{"number": 1}], "loads": [{"bus": 9}])"),
                "load references unknown bus 9"}));

// Cost errors also come before the check for unknown buses, since the bus lists here are empty.
// Coefficients are numbered from 0, so the null in third place is coeffs[2]. A point that is an
// array of the wrong length and a point that is no array get different messages. A bad cost is
// refused even on a generator that carries a storage object.
INSTANTIATE_TEST_SUITE_P(
    Costs, BraskRefusal,
    ::testing::Values(
        Refusal{document(R"("buses": [], "generators": [{"bus": 1, "cost": []}])"),
                "generator cost is not a JSON object"},
        Refusal{document(R"("buses": [], "generators": [{"bus": 1, "cost": {"Linear": {}}}])"),
                "unsupported generator cost curve"},
        Refusal{document(R"("buses": [], "generators": [{"bus": 1, "cost": {"Polynomial": {}}}])"),
                "missing array `coeffs`"},
        Refusal{document(R"("buses": [], "generators": [{"bus": 1, "cost": {"Polynomial": {"coeffs": [1, 2, null]}}}])"),
                "`coeffs[2]` is not a number"},
        Refusal{document(R"("buses": [], "generators": [{"bus": 1, "cost": {"Piecewise": {"points": [[10]]}}}])"),
                "piecewise cost point must have two elements"},
        Refusal{document(R"("buses": [], "generators": [{"bus": 1, "cost": {"Piecewise": {"points": [10]}}}])"),
                "piecewise cost point must be a two element array"},
        Refusal{document(R"("buses": [], "generators": [{"bus": 1, "cost": {"Piecewise": []}}])"),
                "PiecewiseLinear cost is not a JSON object"},
        Refusal{document(R"("buses": [], "generators": [{"bus": 1, "cost": 5, "storage": {}}])"),
                "generator cost is not a JSON object"},
        Refusal{document(R"("buses": [], "generators": [{"bus": 1, "storage": 3}])"),
                "storage params is not a JSON object"}));

// A tagged non-finite value ends the read and names its member. No infinity or default is put in
// its place.
TEST(BraskReader, TaggedFloatNamesTheMember) {
  const auto r = read(fixture("tagged_float.json"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Brask JSON read error: `voltage_max_pu` uses Brask tagged non-finite float values, which kelvane does "
            "not support");
}

TEST(BraskReader, MinimalDocumentIsAnEmptyCaseWithoutFindings) {
  const auto r = read(document(R"("buses": [])"), "given");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.tables().name, "given");
  // The document states neither base, so 100 and 60 are the reader's defaults.
  EXPECT_EQ(r.tables().base_mva, 100.0);
  EXPECT_EQ(r.tables().base_frequency, 60.0);
  EXPECT_EQ(r.tables().source_format, SourceFormat::brask_json);
  EXPECT_TRUE(r.findings.empty());
  // Without a name from the caller or the document, the case is called "case".
  EXPECT_EQ(read(document(R"("buses": [])")).tables().name, "case");
}

TEST(BraskReader, StringFormsReadAsNumbersIntegersAndFlags) {
  const auto r = read(fixture("string_forms.json"));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& t = r.tables();
  EXPECT_EQ(t.base_mva, 100.0);
  ASSERT_EQ(t.buses.size(), 2u);
  EXPECT_EQ(t.buses[0].id, 1u);
  EXPECT_EQ(t.buses[0].kind, BusKind::ref);
  EXPECT_EQ(t.buses[0].vm, 1.02);
  EXPECT_EQ(t.buses[0].area, 2u);
  EXPECT_EQ(t.buses[1].id, 2u);
  // Angles arrive in radians and are stored in degrees: -0.1 becomes about -5.73. The product is
  // rounded, so the comparison allows a few units in the last place.
  EXPECT_DOUBLE_EQ(t.buses[1].va, -0.1 * 180.0 / std::numbers::pi);
  EXPECT_EQ(t.loads[0].p, 50.5);
  EXPECT_EQ(t.loads[0].q, -15.0);
  EXPECT_TRUE(t.loads[0].in_service);
  EXPECT_FALSE(t.branches[0].in_service);
  EXPECT_EQ(t.branches[0].x, 0.1);
  EXPECT_EQ(t.generators[0].pg, 40.0);
  EXPECT_FALSE(t.generators[0].in_service);
  EXPECT_TRUE(t.generators[0].voltage_regulation_on);  // null means true
  // GoogleTest evaluates the streamed part only when the check fails, and then there is at least
  // one finding, so findings[0] is not read from an empty list.
  EXPECT_TRUE(r.findings.empty()) << r.findings[0];
}

TEST(BraskReader, FiveBusCaseMapsEverySection) {
  const auto r = read(fixture("five_bus.json"));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& t = r.tables();
  // Converts the document's radians into the degrees of the tables. 0.5 rad, for example, is about
  // 28.65 degrees.
  const double deg = 180.0 / std::numbers::pi;
  EXPECT_EQ(t.name, "five_bus");
  EXPECT_EQ(t.base_frequency, 50.0);
  ASSERT_EQ(t.buses.size(), 5u);
  EXPECT_EQ(t.buses[0].kind, BusKind::ref);
  EXPECT_EQ(t.buses[0].name, std::optional<std::string>("North"));
  EXPECT_EQ(t.buses[1].area, 2u);
  EXPECT_EQ(t.buses[1].zone, 3u);
  EXPECT_DOUBLE_EQ(t.buses[2].va, -0.1 * deg);
  // The bus shunt comes before the fixed shunts.
  ASSERT_EQ(t.shunts.size(), 2u);
  EXPECT_EQ(t.shunts[0].bus, 3u);
  EXPECT_EQ(t.shunts[0].g, 1.5);
  EXPECT_EQ(t.shunts[0].b, 19.0);
  EXPECT_EQ(t.shunts[1].b, -10.0);
  // Loads: ZIP shares scaled by the demand.
  ASSERT_EQ(t.loads.size(), 3u);
  EXPECT_FALSE(t.loads[0].voltage_model);
  // std::get throws if the load carries another voltage model, which also fails the test.
  const auto& zip = std::get<ZipLoadModel>(*t.loads[1].voltage_model);
  EXPECT_DOUBLE_EQ(zip.p_constant_power, 80.0);
  EXPECT_DOUBLE_EQ(zip.p_constant_current, 20.0);
  EXPECT_EQ(zip.p_constant_impedance, 0.0);
  EXPECT_EQ(zip.q_constant_power, 35.0);
  EXPECT_FALSE(t.loads[2].in_service);
  // Branches: a line's unit tap is 0, charging only with an end shunt, a transformer keeps its tap.
  ASSERT_EQ(t.branches.size(), 4u);
  EXPECT_EQ(t.branches[0].tap, 0.0);
  EXPECT_FALSE(t.branches[0].charging);
  ASSERT_TRUE(t.branches[0].solution);
  EXPECT_EQ(t.branches[0].solution->pt, -80.0);
  ASSERT_TRUE(t.branches[1].charging);
  EXPECT_EQ(t.branches[1].charging->g_fr, 0.001);
  EXPECT_EQ(t.branches[1].charging->b_to, 0.079);
  EXPECT_EQ(t.branches[1].charging->g_to, 0.0);
  ASSERT_TRUE(t.branches[1].current_ratings);
  EXPECT_EQ(t.branches[1].current_ratings->c_rating_a, 600.0);
  EXPECT_DOUBLE_EQ(t.branches[1].angmin, -360.0);
  EXPECT_EQ(t.branches[2].tap, 0.0);
  EXPECT_EQ(t.branches[3].tap, 1.025);
  // The conversion from radians need not land exactly on 3, so a small tolerance is given.
  EXPECT_NEAR(t.branches[3].shift, 3.0, 1e-12);
  EXPECT_DOUBLE_EQ(t.branches[3].angmax, 0.5 * deg);
  // Generators, costs and the storage unit.
  ASSERT_EQ(t.generators.size(), 2u);
  const Generator& g1 = t.generators[0];
  ASSERT_TRUE(g1.cost);
  // Model 2 is the polynomial form, where ncost is the number of coefficients: three here.
  EXPECT_EQ(g1.cost->model, 2);
  EXPECT_EQ(g1.cost->ncost, 3u);
  EXPECT_EQ(g1.cost->coeffs, (std::vector<double>{0.11, 5.0, 150.0}));
  EXPECT_EQ(g1.cost->startup, 1500.0);
  EXPECT_EQ(g1.mbase, 100.0);
  const Generator& g2 = t.generators[1];
  EXPECT_EQ(g2.pg, 163.0);
  EXPECT_EQ(g2.regulated_bus, std::optional<std::uint64_t>(2));
  EXPECT_EQ(g2.caps.apf, std::optional<double>(0.5));
  ASSERT_TRUE(g2.cost);
  EXPECT_EQ(g2.cost->model, 1);
  EXPECT_EQ(g2.cost->ncost, 3u);
  // In the piecewise form ncost counts points, not numbers. Three points fill six slots as pairs:
  // (0, 0), (100, 2500) and (300, 9000).
  EXPECT_EQ(g2.cost->coeffs, (std::vector<double>{0, 0, 100, 2500, 300, 9000}));
  // A generator with a storage object goes into this table and not among the generators, which is
  // why only two are left above.
  ASSERT_EQ(t.storage.size(), 1u);
  const Storage& s = t.storage[0];
  EXPECT_EQ(s.charge_rating, 20.0);
  EXPECT_EQ(s.discharge_rating, 30.0);
  // Charging allows 20 and discharging 30, and the thermal rating matches the larger of the two.
  EXPECT_EQ(s.thermal_rating, 30.0);
  // 0.9 in each direction makes 0.9 x 0.9 = 0.81 over a full cycle of charging and discharging.
  EXPECT_DOUBLE_EQ(s.charge_efficiency, 0.9);
  EXPECT_DOUBLE_EQ(s.discharge_efficiency, 0.9);
  EXPECT_EQ(s.energy_rating, 80.0);
  EXPECT_EQ(s.energy, 40.0);
  // The source objects travel along in the extras, so storage and generator members without a
  // column of their own stay available.
  EXPECT_TRUE(s.extras.find("brask_storage"));
  EXPECT_TRUE(s.extras.find("brask_generator"));
  // The link: set point 50, losses 1 + 1 and 0.01 + 0.01.
  ASSERT_EQ(t.hvdc.size(), 1u);
  const Hvdc& h = t.hvdc[0];
  EXPECT_EQ(h.from, 2u);
  EXPECT_EQ(h.to, 5u);
  // The power range runs between zero and the set point, here 0 to 50. A negative set point turns
  // it around, as the next test shows.
  EXPECT_EQ(h.pmin, 0.0);
  EXPECT_EQ(h.pmax, 50.0);
  // The receiving end gets the set point less the fixed and the proportional losses: 50 - 2 - 50 x
  // 0.02 = 47.
  EXPECT_DOUBLE_EQ(h.pt, 50.0 - 2.0 - 50.0 * 0.02);
  EXPECT_EQ(h.vt, 1.01);
  EXPECT_EQ(h.qminf, -10.0);

  const std::vector<std::string> expected = {
      "READ.BRASK.RETAINED_SOURCE_ONLY Brask dispatch profile data retained only in source text",
      "READ.BRASK.RETAINED_SOURCE_ONLY Brask solution profile data retained only in source text",
      "READ.BRASK.RETAINED_SOURCE_ONLY Brask network sections retained only in source text: facts_devices, topology",
      "READ.BRASK.RETAINED_SOURCE_ONLY 1 Brask load composition, frequency, classification, or ownership fields "
      "retained only in source text",
      "READ.BRASK.RETAINED_SOURCE_ONLY 1 Brask branch control, phase shifter bounds, sequence, thermal, cost, or "
      "circuit metadata retained only in source text",
      "READ.BRASK.RETAINED_SOURCE_ONLY 2 Brask generator commitment, ramping, fuel, market, reserve, emission, "
      "classification, or richer storage fields retained only in source text"};
  // The whole list is compared, so an additional finding or a different order fails the test.
  // Profile data comes first, then the network sections in one line, then one count per kind of
  // record.
  EXPECT_EQ(r.findings, expected);
}

// The first link must be out of service through its Blocked mode alone. Its "in_service" holds
// "bad", which would be refused as no bool if it were read. The second link uses the VSC names,
// where the flag of converter1 decides.
TEST(BraskReader, LinkDefaultsFollowTheSetPointAndBlockedMode) {
  const auto r = read(document(
      R"("buses": [{"number": 1}, {"number": 2}], "hvdc": {"links": [
        {"mode": "Blocked", "rectifier": {"bus": 1, "dc_setpoint": -50, "in_service": "bad"}, "inverter": {"bus": 2}},
        {"technology": "VSC", "converter1": {"bus": 1, "in_service": false}, "converter2": {"bus": 2, "in_service": "bad"}}]})"));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& links = r.tables().hvdc;
  EXPECT_FALSE(links[0].in_service);
  // With a set point of -50 the range is -50 to 0: the lower limit is the smaller of zero and the
  // set point, the upper limit the larger.
  EXPECT_EQ(links[0].pmin, -50.0);
  EXPECT_EQ(links[0].pmax, 0.0);
  EXPECT_EQ(links[0].pf, -50.0);
  EXPECT_FALSE(links[1].in_service);  // the receiving converter is not read
}

TEST(BraskReader, EmptyStorageObjectAndEfficiencyDefaults) {
  const auto r = read(document(R"("buses": [{"number": 1}], "generators": [
      {"bus": 1, "storage": {}}, {"bus": 1, "storage": {"efficiency": -0.5}}, {"bus": 1, "storage": {"efficiency": 0}},
      {"bus": 1, "storage": null, "agc_participation_factor": "0.5"}])"));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& t = r.tables();
  // An empty storage object is enough to turn a generator into a storage unit, while null leaves
  // it a generator. Four records therefore give three storage units and one generator.
  ASSERT_EQ(t.storage.size(), 3u);
  ASSERT_EQ(t.generators.size(), 1u);
  // The participation factor is given as the string "0.5" and is not taken over, although other
  // members do accept numbers written as strings.
  EXPECT_FALSE(t.generators[0].caps.apf);
  EXPECT_EQ(t.storage[0].charge_efficiency, 1.0);
  EXPECT_EQ(t.storage[0].energy_rating, 0.0);
  EXPECT_EQ(t.storage[0].extras.find("brask_storage")->size(), 0u);
  // The record held a bus and a storage object. Only the bus is left here, because the storage
  // object is kept under its own key.
  EXPECT_EQ(t.storage[0].extras.find("brask_generator")->size(), 1u);
  // An absent or negative efficiency falls back to 1, but an explicit 0 is kept as 0.
  EXPECT_EQ(t.storage[1].discharge_efficiency, 1.0);
  EXPECT_EQ(t.storage[2].discharge_efficiency, 0.0);
}

TEST(BraskReader, RetainedOnlyCountsAndThresholds) {
  const auto r = read(document(R"("buses": [{"number": 1}], "topology": {}, "cim": [1],
      "loads": [{"bus": 1, "frac_static": 0.5}, {"bus": 1, "conforming": true}, {"bus": 1, "frac_motor_a": 1e-13}],
      "branches": [{"from_bus": 1, "to_bus": 1, "frac_motor_a": 1e-11, "circuit": "1"}])"));
  ASSERT_TRUE(r.ok()) << r.error();
  // An empty topology holds no data and goes unreported, while cim is named. Of the three loads
  // only the one with frac_static 0.5 counts: a true "conforming" does not, nor does a fraction as
  // small as 1e-13. On a branch frac_motor_a is not a known member, so it is reported by name
  // instead of in a group count.
  const std::vector<std::string> expected = {
      "READ.BRASK.RETAINED_SOURCE_ONLY Brask network sections retained only in source text: cim",
      "READ.BRASK.RETAINED_SOURCE_ONLY 1 Brask load composition, frequency, classification, or ownership fields "
      "retained only in source text",
      "READ.BRASK.RETAINED_SOURCE_ONLY Brask branch member `frac_motor_a` (1 element(s)) retained only in source "
      "text"};
  EXPECT_EQ(r.findings, expected);
}

TEST(BraskReader, RepeatedMembersKeepTheLastValueWithAFinding) {
  const auto r = read(document(R"("buses": [{"number": 1, "base_kv": 10, "base_kv": 20, "base_kv": 30}],
      "loads": [{"bus": 1, "bus": 1}])"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The last of the three values wins, and they share one finding that gives the total number of
  // occurrences, not one finding for each value lost.
  EXPECT_EQ(r.tables().buses[0].base_kv, 30.0);
  // The load repeats the same bus number, and that is reported too: the finding depends on the
  // repetition, not on a difference in value.
  const std::vector<std::string> expected = {
      "READ.BRASK.FIELD_DROPPED `base_kv` is given 3 times; the earlier value(s) were not read",
      "READ.BRASK.FIELD_DROPPED `bus` is given 2 times; the earlier value(s) were not read"};
  EXPECT_EQ(r.findings, expected);
}

TEST(BraskReader, BranchTapChargingAndAliasRules) {
  const auto r = read(document(R"("buses": [{"number": 1}, {"number": 2}], "branches": [
      {"from_bus": 1, "to_bus": 2, "b": 0.2},
      {"from_bus": 1, "to_bus": 2, "b": 0.2, "g_to": 0.01},
      {"from_bus": 1, "to_bus": 2, "b": 0.2, "b_fr": 0.3, "b_shunt_from": null},
      {"from_bus": 1, "to_bus": 2, "tap": 1.05},
      {"from_bus": 1, "to_bus": 2, "branch_type": 5}])"));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& b = r.tables().branches;
  // A total b of 0.2 alone creates no charging record.
  EXPECT_FALSE(b[0].charging);
  // One member for a single end is enough to create the record. The total is then split evenly,
  // 0.2 / 2 = 0.1 at each end, next to the given g_to.
  ASSERT_TRUE(b[1].charging);
  EXPECT_EQ(b[1].charging->b_fr, 0.1);
  EXPECT_EQ(b[1].charging->g_to, 0.01);
  EXPECT_EQ(b[1].charging->b_to, 0.1);
  // A present first name holding null takes the default; the alias is not consulted.
  EXPECT_EQ(b[2].charging->b_fr, 0.1);
  // No branch_type is given, and the tap of 1.05 is still kept.
  EXPECT_EQ(b[3].tap, 1.05);
  // A number as branch_type does not fail the read. The branch ends up with tap 0, as a line does.
  EXPECT_EQ(b[4].tap, 0.0);
}

// A bus object with many undefined members: read in time linear in their number, and reported as
// one finding for the bus kind with the count and the first names.
std::string bus_with_members(std::size_t count) {
  // The number member keeps the record valid, so the u members are the one thing there is to
  // report.
  return document(std::string{R"("buses": [)"} +
                  case_reads::object_of_members(count, "u", "1", R"("number": 1)") + "]");
}

TEST(BraskReader, ManyUndefinedMembersReadInLinearTimeAsOneFinding) {
  const std::string small = bus_with_members(50'000);
  const std::string large = bus_with_members(200'000);
  // Left empty until the timed lambda fills it, so that the result of the large read can be
  // examined after the measurement.
  std::optional<case_reads::Read> read_large;
  const double small_seconds = case_reads::cpu_seconds([&] { EXPECT_TRUE(read(small).ok()); });
  const double large_seconds = case_reads::cpu_seconds([&] { read_large.emplace(read(large)); }, 2);
  ASSERT_TRUE(read_large->ok()) << read_large->error();
  // Generous bounds, so that a loaded machine passes: a second is the mark, two the limit (five
  // times that for code instrumented by AddressSanitizer, which runs several times slower).
#if defined(__SANITIZE_ADDRESS__)
  constexpr double limit = 10.0;
#else
  constexpr double limit = 2.0;
#endif
  EXPECT_LT(large_seconds, limit);
  // Four times the members: quadratic work would take sixteen times as long; eight leaves room for the
  // caches and page faults of the larger read on a loaded machine.
  EXPECT_LT(large_seconds, 8 * small_seconds + 0.1) << small_seconds << " s for a quarter of the members";
  // Puts both times into the test report, so that a slow drift can be seen before a limit is
  // reached.
  RecordProperty("seconds_for_50000_and_200000_members", std::to_string(small_seconds) + " " + std::to_string(large_seconds));
  ASSERT_EQ(read_large->findings.size(), 1u);
  // The names are listed in text order, not in document order, which is why u10 follows u1. Five
  // are shown, and 200000 - 5 = 199995 are summed up.
  EXPECT_EQ(read_large->findings[0],
            "READ.BRASK.RETAINED_SOURCE_ONLY Brask bus members `u0` (1 element(s)), `u1` (1 element(s)), `u10` (1 "
            "element(s)), `u100` (1 element(s)), `u1000` (1 element(s)) and 199995 more (200000 names) retained only "
            "in source text");
  // Past the findings ceiling of a module, still one finding.
  const case_reads::Read many = read(bus_with_members(300'000));
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(many.findings.size(), 1u);
}

TEST(BraskReader, AnUndefinedMemberIsCountedByItsLastOccurrence) {
  // `x` last carries no data (null): not counted; `y` last carries data: counted once.
  const case_reads::Read r = read(document(R"("buses": [{"number": 1, "x": 1, "y": null, "x": null, "y": 2}])"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The finding code is left out of this text, so the match is on part of a finding and not on the
  // whole line.
  EXPECT_TRUE(r.has_finding("Brask bus member `y` (1 element(s)) retained only in source text"));
  EXPECT_FALSE(r.has_finding("`x` (1 element(s))"));
}

}  // namespace
}  // namespace kelvane::tx::brask_reader_tests
