// The BMOPF writer: the document frame, meta and provenance, the number guard, buses, branch and
// injection tables, and unique keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "dist/bmopf/write_support.h"
#include "support/non_finite.h"

namespace kelvane::dist::testing {
namespace {

using kelvane::testing::k_nan;
using kelvane::testing::k_inf;

// Even an empty network gets `bus`, `meta` and `voltage_source`; the other tables are left out.
// Members are in byte order, which is why `$schema` leads `meta`. The frequency of 60.0 comes from
// a network whose base frequency was not set here.
TEST(BmopfWriteFrame, EmptyNetworkPerVersion) {
  MulticonductorNetworkTables network;
  const WrittenBmopf v1 = write_bmopf(network, false);
  EXPECT_EQ(v1.at(""), std::string(R"({"bus":{},"meta":{"$schema":")") + std::string(k_bmopf_schema_0_1_0) +
                           R"(","case_study_generator":{"tool":"kelvane","version":"0.11.4"},"frequency":60.0},)"
                           R"("voltage_source":{}})");
  EXPECT_EQ(v1.messages("EMIT.BMOPF.SOURCE_COUNT"),
            std::vector<std::string>{"network has no voltage source; BMOPF requires exactly one"});
  // The missing name is left out rather than written as an empty text.
  const WrittenBmopf v2 = write_bmopf(network, true);
  EXPECT_EQ(v2.at("/name"), "<absent>");
  EXPECT_EQ(v2.at("/meta/schema_version"), R"("0.2.0")");
  EXPECT_EQ(v2.at("/meta/$schema"), "\"" + std::string(k_bmopf_schema_0_2_0) + "\"");
  EXPECT_EQ(v2.at("/meta/provenance/kelvane_bmopf/producer"), R"("kelvane")");
  // The two members are compared with each other, so the retrieval address in the record cannot
  // drift from the schema the document declares.
  EXPECT_EQ(v2.at("/meta/provenance/kelvane_bmopf/schema_retrieval_url"), v2.at("/meta/$schema"));
  EXPECT_EQ(v2.at("/meta/provenance/kelvane_bmopf/schema_status"), R"("proposal")");
  EXPECT_EQ(v2.at("/meta/provenance/kelvane_bmopf/producer_version"), R"("0.11.4")");
  // Text form: two-space indentation, one closing line feed; two writes are identical.
  EXPECT_TRUE(v2.text.starts_with("{\n  \"bus\": {},\n"));
  EXPECT_TRUE(v2.text.ends_with("}\n") && !v2.text.ends_with("\n\n"));
  // Equal text for equal input rules out anything that varies between runs, such as a time stamp,
  // in the output.
  EXPECT_EQ(write_bmopf(network, true).text, v2.text);
}

// The identifiers are what the reader classifies: the 0.1.0 text names "/0.1.0/", the 0.2.0 text
// names "/0.2.0/" and never "/0.1.0/".
TEST(BmopfWriteFrame, SchemaIdentifiersHaveTheirForms) {
  // Upper case digits fail here on purpose of form: the digests are held in lower case.
  const auto hex = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  // The fixed lengths catch a cut or doubled character that the substring checks below would let
  // through. 40 and 64 are the hexadecimal lengths of a Git SHA-1 commit and a SHA-256 digest.
  EXPECT_EQ(k_bmopf_schema_0_1_0.size(), 143u);
  EXPECT_EQ(k_bmopf_schema_0_2_0.size(), 143u);
  EXPECT_EQ(k_bmopf_schema_id_0_2_0.size(), 112u);
  EXPECT_EQ(k_bmopf_schema_upstream_url.size(), 148u);
  EXPECT_EQ(k_bmopf_schema_commit.size(), 40u);
  EXPECT_EQ(k_bmopf_schema_sha256.size(), 64u);
  EXPECT_TRUE(hex(k_bmopf_schema_commit) && hex(k_bmopf_schema_sha256));
  // The upstream address embeds the commit, so the two constants have to be changed together.
  EXPECT_NE(k_bmopf_schema_upstream_url.find(k_bmopf_schema_commit), std::string_view::npos);
  EXPECT_NE(k_bmopf_schema_0_1_0.find("/0.1.0/"), std::string_view::npos);
  EXPECT_EQ(k_bmopf_schema_0_2_0.find("/0.1.0/"), std::string_view::npos);
  EXPECT_NE(k_bmopf_schema_0_2_0.find("/0.2.0/"), std::string_view::npos);
}

TEST(BmopfWriteFrame, MetaCopiesListedMembersAndPlacesProvenance) {
  MulticonductorNetworkTables network;
  network.name.emplace("feeder");
  // `bmopf_meta` in the network's extras supplies members of the written `meta`. Its frequency of
  // 50 loses to the network's own base frequency, hence 60.0 below, and that brings no finding;
  // `foo`, which the schema does not list, does.
  network.extras = extras_of(R"({"bmopf_meta": {"title": "T", "frequency": 50, "foo": 1, "authors": ["a"]}})");
  const WrittenBmopf written = write_bmopf(network);
  EXPECT_EQ(written.at("/name"), R"("feeder")");
  EXPECT_EQ(written.at("/meta/title"), R"("T")");
  EXPECT_EQ(written.at("/meta/authors"), R"(["a"])");
  EXPECT_EQ(written.at("/meta/frequency"), "60.0");
  EXPECT_EQ(written.messages("EMIT.BMOPF.FIELD_DROPPED"),
            std::vector<std::string>{"meta `foo` has no slot in the BMOPF schema; dropped"});

  // An equal record is not repeated; a different one moves ours to the first numbered key.
  const std::string record = written.at("/meta/provenance/kelvane_bmopf");
  // The record just written is fed back as if it had been read from a file. Writing must then be
  // stable: repeated round trips may not pile up numbered copies.
  network.extras = extras_of(R"({"bmopf_meta": {"provenance": {"kelvane_bmopf": )" + record + "}}}");
  const WrittenBmopf again = write_bmopf(network);
  EXPECT_EQ(again.at("/meta/provenance"), R"({"kelvane_bmopf":)" + record + "}");
  network.extras = extras_of(R"({"bmopf_meta": {"provenance": {"kelvane_bmopf": 1}}})");
  EXPECT_EQ(write_bmopf(network).at("/meta/provenance"), R"({"kelvane_bmopf":1,"kelvane_bmopf_1":)" + record + "}");
  // A provenance that is not an object has no place for a keyed record, so the text is copied
  // unchanged and the writer's own record is left out.
  network.extras = extras_of(R"({"bmopf_meta": {"provenance": "by hand"}})");
  const WrittenBmopf text = write_bmopf(network);
  EXPECT_EQ(text.at("/meta/provenance"), R"("by hand")");
  EXPECT_TRUE(text.findings.size() == 1);  // only the source count
  // 0.1.0 writes no record.
  EXPECT_EQ(write_bmopf(network, false).at("/meta/provenance"), R"("by hand")");

  // The extras are cleared so that the frequency is the one thing that differs from a plain empty
  // network.
  network.extras = {};
  // JSON has no spelling for infinity. The frequency is written as 0.0 with a finding, rather than
  // left out as a nonfinite bus bound is.
  network.base_frequency = k_inf;
  const WrittenBmopf infinite = write_bmopf(network);
  EXPECT_EQ(infinite.at("/meta/frequency"), "0.0");
  EXPECT_EQ(infinite.messages("EMIT.BMOPF.VALUE_DEFAULTED"),
            std::vector<std::string>{"meta frequency: nonfinite value emitted as 0"});
}

TEST(BmopfWriteNumbers, MatricesAreFlattenedAndGuarded) {
  MulticonductorNetworkTables network;
  // G is ragged, with rows of 2, 0 and 1 entries. One member is written per stated entry: NaN
  // becomes `G_1_2` = 0.0, the empty second row gives no `G_2_1`, and the third gives `G_3_1`. Its
  // three rows also set the size of the zero matrix that stands in for B.
  network.shunts = {shunt("S1", "b", {"1", "2"}, {{1, k_nan}, {}, {3}}, {})};
  DistLineCode wide;
  wide.name = "wide";
  // 70 lies above the largest matrix index of 64, so this line code shows that a stated matrix and
  // a filled-in one are treated differently at that limit.
  wide.x_series = zeros(70);
  DistLineCode small;
  small.name = "small";
  small.r_series = {{1, 2}, {3, 4}, {5, 6}};
  small.x_series = zeros(3);
  network.linecodes = {wide, small};
  const WrittenBmopf written = write_bmopf(network);
  EXPECT_EQ(written.at("/shunt/S1/G_1_1"), "1.0");
  EXPECT_EQ(written.at("/shunt/S1/G_1_2"), "0.0");
  EXPECT_EQ(written.at("/shunt/S1/G_3_1"), "3.0");
  EXPECT_EQ(written.at("/shunt/S1/G_2_1"), "<absent>");
  // b is empty: a 3 by 3 zero matrix.
  EXPECT_EQ(written.at("/shunt/S1/B_3_3"), "0.0");
  EXPECT_EQ(written.messages("EMIT.BMOPF.VALUE_DEFAULTED"),
            (std::vector<std::string>{"linecode wide: R_series and X_series sizes disagree; the empty one emitted as zeros",
                                      "shunt S1: G and B sizes disagree; the empty one emitted as zeros",
                                      "S1 G: nonfinite value emitted as 0"}));
  // An empty R_series beside a 70 by 70 X_series: stated X written whole, zero R clamped to 64.
  EXPECT_EQ(written.messages("EMIT.BMOPF.VALUE_CLAMPED"),
            std::vector<std::string>{"wide: R_series dimension 70 exceeds the supported maximum of 64; zero matrix clamped"});
  // 64 is the last index written for the filled-in matrix and 65 the first left out, so both sides
  // of the limit are pinned.
  EXPECT_EQ(written.at("/linecode/wide/R_series_64_64"), "0.0");
  EXPECT_EQ(written.at("/linecode/wide/R_series_65_1"), "<absent>");
  EXPECT_EQ(written.at("/linecode/wide/X_series_70_70"), "0.0");
  // A stated 3 by 2 matrix is written as stated.
  EXPECT_EQ(written.at("/linecode/small/R_series_3_2"), "6.0");
  EXPECT_EQ(written.at("/linecode/small/R_series_3_3"), "<absent>");
  // The count is 3 by 2 stated R entries plus 3 by 3 X entries. It also shows that no padding,
  // name or shunt matrix member is written beside them.
  EXPECT_EQ(written.document.root().find("linecode")->find("small")->size(), 6u + 9u);
}

// Extras that cannot be written are collected by key, with the elements that carried them, instead
// of giving a finding for each element.
TEST(BmopfWriteNumbers, ExtrasAreTalliedPerKey) {
  MulticonductorNetworkTables network;
  DistLoad first = load("L1", "b", {"1"});
  first.extras = extras_of(R"({"bmopf_subtype": 1, "conn": "wye", "rating": 5})");
  DistLoad second = load("L2", "b", {"1"});
  second.extras = extras_of(R"({"rating": 5})");
  network.loads = {first, second};
  const WrittenBmopf written = write_bmopf(network);
  // Equality with the whole map shows that `bmopf_subtype` and `conn` are not tallied although
  // both are missing from the output; `rating` is, once for each load.
  EXPECT_EQ(written.dropped_fields, (std::map<std::string, std::vector<std::string>>{{"rating", {"load L1", "load L2"}}}));
  EXPECT_EQ(written.at("/load/L1"), R"({"bus":"b","configuration":"WYE","model":"CONSTANT_POWER",)"
                                    R"("p_nom":[1000.0],"q_nom":[300.0],"terminal_map":["1"],"v_nom":[230.0]})");
}

TEST(BmopfWriteBuses, ConventionsAndBounds) {
  MulticonductorNetworkTables network;
  DistBus a = bus("a", {"1", "2", "3", "n"});
  // A single bound is spread over the phase terminals. Bus a has four terminals of which "n" is
  // neutral, so three values of 0.95 are written.
  a.v_min = 0.95;
  // "4" is grounded on this bus and not on bus c. The conventions cover the whole network, so it
  // is listed once, as neutral, and kept out of the phase list.
  DistBus b = bus("b", {"1", "2", "3", "4"}, {"4"});
  // A stated list is not stretched to the phase count: two entries on a bus with three phase
  // terminals are written as two.
  b.v_max_phase = FloatList{1.05, 1.1};
  // One undefined entry drops the whole list. Removing just that entry would shift the rest to
  // other phases, and a 0 would state a bound that was not given.
  b.vpn_min = FloatList{0.9, k_nan};
  b.vpos_max = 1.1;
  b.vn_max = k_inf;
  DistBus c = bus("c", {"1", "2", "3", "4", "5"});
  c.v_max_phase = FloatList{1.05, k_inf};
  // One bad coordinate is enough to drop the location. The finding keeps both as details, the
  // finite x as 1.5 and the infinite y as null.
  c.location = DistLocation{1.5, k_inf, std::nullopt};
  // With a neutral terminal alone there is no phase to spread the bound over, so `v_min` comes out
  // as an empty array and not as an absent member.
  DistBus d = bus("d", {"n"});
  d.v_min = 0.9;
  network.buses = {a, b, c, d};
  const WrittenBmopf written = write_bmopf(network);
  EXPECT_EQ(written.at("/terminal_conventions"), R"({"neutral":["n","4"],"phase":["1","2","3","5"]})");
  EXPECT_EQ(written.at("/bus/a"), R"({"terminal_names":["1","2","3","n"],"v_min":[0.95,0.95,0.95]})");
  EXPECT_EQ(written.at("/bus/b"), R"({"perfectly_grounded_terminals":["4"],"terminal_names":["1","2","3","4"],)"
                                  R"("v_max":[1.05,1.1],"vpos_max":1.1})");
  EXPECT_EQ(written.at("/bus/c/v_max"), "<absent>");
  EXPECT_EQ(written.at("/bus/d/v_min"), "[]");
  // Unbounded or undefined bounds are left out rather than written as 0.
  EXPECT_EQ(written.messages("EMIT.BMOPF.FIELD_DROPPED"),
            (std::vector<std::string>{
                "bus b vpn_min: nonfinite entries (an unbounded phase) have no BMOPF spelling; field dropped",
                "bus b vn_max: nonfinite entries (an unbounded phase) have no BMOPF spelling; field dropped",
                "bus c v_max: nonfinite entries (an unbounded phase) have no BMOPF spelling; field dropped"}));
  ASSERT_EQ(written.messages("EMIT.BMOPF.BUS_LOCATION_DROPPED"),
            std::vector<std::string>{"bus c: nonfinite location cannot be written to GeoJSON"});
  // The code is checked first because the other findings in this list do not carry the x and y
  // details.
  for (const core::Diagnostic& finding : written.findings) {
    if (finding.code() != "EMIT.BMOPF.BUS_LOCATION_DROPPED") continue;
    EXPECT_EQ(finding.target, "bus c");
    EXPECT_EQ(finding.details.at("x").json_text(), "1.5");
    EXPECT_EQ(finding.details.at("y").json_text(), "null");
  }
  // Stated conventions are copied whatever the buses hold; buses without terminals state none.
  network.extras = extras_of(R"({"bmopf_terminal_conventions": {"phase": ["x"], "earth": ["g"]}})");
  EXPECT_EQ(write_bmopf(network).at("/terminal_conventions"), R"({"earth":["g"],"phase":["x"]})");
  network.extras = {};
  // A bus without terminals is still written, with an empty `terminal_names`, but gives the
  // conventions nothing to state.
  network.buses = {bus("e", {})};
  EXPECT_EQ(write_bmopf(network).at("/terminal_conventions"), "<absent>");
  EXPECT_EQ(write_bmopf(network).at("/bus/e"), R"({"terminal_names":[]})");
}

// No two records get one key: a later element takes its name followed by "_" until free.
TEST(BmopfWriteKeys, RepeatedNamesGetFreeKeys) {
  MulticonductorNetworkTables network;
  // Keys are given in list order. The second `b1` takes `b1_`, so the bus really named `b1_` finds
  // its own name in use and moves on to `b1__`.
  network.buses = {bus("b1"), bus("b1"), bus("b1_")};
  DistIbr first;
  first.name = "PV";
  first.bus = "b1";
  DistIbr second = first;
  // "PV" and "pv" clash although they differ in case, so the second becomes `pv_`. Line codes are
  // keyed with case, as the next test shows with `Lc1` and `LC1`.
  second.name = "pv";
  network.ibrs = {first, second};
  network.loads = {load("L", "b1", {"1"}), load("L", "b1", {"2"})};
  const WrittenBmopf written = write_bmopf(network);
  // The check covers the renamed records' contents as well as their keys, so a record overwritten
  // by its namesake would be noticed.
  EXPECT_EQ(written.at("/bus/b1_/terminal_names"), R"(["1","2","3"])");
  EXPECT_EQ(written.at("/bus/b1__/terminal_names"), R"(["1","2","3"])");
  EXPECT_EQ(written.at("/load/L_/terminal_map"), R"(["2"])");
  EXPECT_EQ(written.at("/ibr/PV/bus"), R"("b1")");
  EXPECT_EQ(written.at("/ibr/pv_/bus"), R"("b1")");
  EXPECT_EQ(written.messages("EMIT.BMOPF.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{"bus b1: another element has this name; written as `b1_`",
                                      "bus b1_: another element has this name; written as `b1__`",
                                      "load L: another element has this name; written as `L_`",
                                      "ibr pv: another element has this name; written as `pv_`"}));
}

// References name the key their table gave the element: an element of exactly that name first,
// else one whose name differs only in ASCII case (OpenDSS names are case-blind).
TEST(BmopfWriteKeys, ReferencesNameTheKeysOfTheirTables) {
  MulticonductorNetworkTables network;
  // The keys become `a`, `b`, `b_` and `b__`: the second `b` takes `b_`, which pushes the bus
  // named `b_` to `b__`.
  network.buses = {bus("a"), bus("b"), bus("b"), bus("b_")};
  // `Lc1` and `LC1` keep their names. The second `x` takes `x_`, and the line code named `x_` is
  // written as `x__`.
  network.linecodes = {linecode("Lc1", 1), linecode("LC1", 1), linecode("x", 1), linecode("x", 1), linecode("x_", 1)};
  // `lC1` matches no name exactly and falls back to the first that differs in case alone, `Lc1`.
  // `x_` must follow its element to `x__`, not stop at the key `x_`, which now belongs to another
  // line code. `none` has no target and is copied as it stands.
  network.lines = {line("upper", "a", "b", {"1"}, "LC1"), line("mixed", "a", "b_", {"1"}, "lC1"),
                   line("exact", "a", "B", {"1"}, "Lc1"), line("renamed", "a", "b", {"1"}, "x_"),
                   line("missing", "a", "b", {"1"}, "none")};
  DistControlProfile profile;
  profile.name = "IC1";
  network.control_profiles = {profile};
  DistIbr pv;
  pv.name = "pv";
  // The bus and profile references of an inverter record go through the same lookup as those of
  // lines: `A` finds `a` and `ic1` finds `IC1`.
  pv.bus = "A";
  pv.control_profile = "ic1";
  network.ibrs = {pv};
  const WrittenBmopf written = write_bmopf(network);
  EXPECT_EQ(written.at("/line/upper/linecode"), R"("LC1")");
  EXPECT_EQ(written.at("/line/mixed/linecode"), R"("Lc1")");
  EXPECT_EQ(written.at("/line/exact/linecode"), R"("Lc1")");
  EXPECT_EQ(written.at("/line/renamed/linecode"), R"("x__")");
  EXPECT_EQ(written.at("/line/missing/linecode"), R"("none")");
  // The line refers to the bus named `b_`, so it has to name that bus's key `b__`; copying the
  // text would connect it to the second `b`.
  EXPECT_EQ(written.at("/line/mixed/bus_to"), R"("b__")");
  EXPECT_EQ(written.at("/line/exact/bus_to"), R"("b")");
  EXPECT_EQ(written.at("/ibr/pv/bus"), R"("a")");
  EXPECT_EQ(written.at("/ibr/pv/control_profile"), R"("IC1")");
}

TEST(BmopfWriteBranches, LineCodesLinesSwitchesCapacitors) {
  MulticonductorNetworkTables network;
  // A line code with neither series matrix still has to state an impedance, so it is written as
  // one conductor with R and X of 0 and a finding.
  DistLineCode empty;
  empty.name = "empty";
  DistLineCode half;
  half.name = "half";
  // X alone is given, as 3 by 3, so R is written as zeros of the same size.
  half.x_series = diagonal(3, 0.4);
  // A stated but empty list is written as `[]`, which keeps it distinct from a limit that was not
  // given at all.
  half.i_max = FloatList{};
  half.source = "lib";
  network.linecodes = {empty, half};
  DistLine line_a = line("l1", "a", "b", {"1"}, "half");
  // The same kind of value has two outcomes on this line: the infinite length is replaced by 0.0,
  // while the rating list holding NaN is left out entirely, since a 0 there would read as a real
  // limit.
  line_a.length = k_inf;
  line_a.i_max = FloatList{100, k_nan};
  line_a.s_max = FloatList{};
  network.lines = {line_a};
  network.switches = {switch_between("sw", "a", "b", {"1"}, {"1"}, true)};
  DistCapacitor capacitor;
  capacitor.name = "c1";
  capacitor.bus = "b";
  capacitor.terminal_map = {"1", "2"};
  capacitor.configuration = DistConfiguration::delta;
  capacitor.q_rated = 100;
  capacitor.v_nom = k_nan;
  network.capacitors = {capacitor};
  const WrittenBmopf written = write_bmopf(network);
  EXPECT_EQ(written.at("/linecode/empty"), R"({"R_series_1_1":0.0,"X_series_1_1":0.0})");
  EXPECT_EQ(written.at("/linecode/half/R_series_3_3"), "0.0");
  EXPECT_EQ(written.at("/linecode/half/i_max"), "[]");
  EXPECT_EQ(written.at("/linecode/half/source"), R"("lib")");
  // Comparing the whole object shows both that `i_max` is gone and that the empty `s_max` has
  // stayed.
  EXPECT_EQ(written.at("/line/l1"), R"({"bus_from":"a","bus_to":"b","length":0.0,"linecode":"half",)"
                                    R"("s_max":[],"terminal_map_from":["1"],"terminal_map_to":["1"]})");
  EXPECT_EQ(written.at("/switch/sw/open_switch"), "true");
  EXPECT_EQ(written.at("/capacitor/c1"), R"({"bus":"b","configuration":"DELTA","q_rated":100.0,)"
                                         R"("terminal_map":["1","2"],"v_nom":0.0})");
  // Findings for guarded numbers name the table and the field, here `line length`, without the
  // element; those for filled-in matrices name the element.
  EXPECT_EQ(written.messages("EMIT.BMOPF.VALUE_DEFAULTED"),
            (std::vector<std::string>{"linecode empty: no series matrix; emitted as 1 conductor zero impedance",
                                      "linecode half: R_series and X_series sizes disagree; the empty one emitted as zeros",
                                      "line length: nonfinite value emitted as 0",
                                      "capacitor v_nom: nonfinite value emitted as 0"}));
  EXPECT_EQ(written.messages("EMIT.BMOPF.FIELD_DROPPED"),
            std::vector<std::string>{
                "line l1 i_max: nonfinite entries (an unbounded phase) have no BMOPF spelling; field dropped"});
}

TEST(BmopfWriteInjections, LoadModelsAndGenerators) {
  MulticonductorNetworkTables network;
  DistLoad power = load("P", "b", {"1"});
  // Both this model and the constant current one below hold an empty voltage list. The constant
  // power load leaves `v_nom` out, while the other writes it as `[]`.
  power.voltage_model = ConstantPowerModel{{}};
  // An undefined setpoint is replaced by 0.0 inside the list, so the number of entries is kept.
  power.p_nom = {k_nan};
  DistLoad current = load("I", "b", {"1"});
  current.voltage_model = ConstantCurrentModel{{}};
  current.configuration = DistConfiguration::delta;
  DistLoad zip = load("Z", "b", {"1"});
  // The lists are given by position: the first is the nominal voltage, whose NaN is written as 0,
  // and the last, 0.4, comes out as `beta_p`.
  zip.voltage_model = ZipModel{{k_nan}, {0.1}, {0.2}, {0.7}, {0.3}, {0.3}, {0.4}};
  network.loads = {power, current, zip};
  const auto generator = [](std::string name, FloatList p_nom) {
    DistGenerator out;
    out.name = std::move(name);
    out.bus = "b";
    out.terminal_map = {"1", "2", "3", "4"};
    out.p_nom = std::move(p_nom);
    return out;
  };
  // Without bounds the setpoint is written as both limits, so 0.5 becomes `p_min` and `p_max` of
  // `[0.5]`. No reactive setpoint is given, so no `q_min` follows.
  DistGenerator fixed = generator("fixed", {0.5});
  fixed.cost = FloatList{5};
  DistGenerator bounded = generator("bounded", {0.5});
  // Explicit bounds displace the setpoint of 0.5, and that loss is reported. The infinite upper
  // entry drops `p_max` alone; `p_min` is still written.
  bounded.p_min = FloatList{0};
  bounded.p_max = FloatList{1, k_inf};
  bounded.cost = FloatList{1, 2};
  // Here bounds displace a setpoint of zeros, and no finding is expected for it, in contrast to
  // the generator `bounded`.
  DistGenerator zero = generator("zero", {0, 0});
  zero.p_min = FloatList{0, 0};
  zero.p_max = FloatList{1, 1};
  // An empty cost list is a statement and is written as `[]`, with a finding because it does not
  // match two phases. A cost that is absent is filled with zeros instead, as for the generator
  // `empty`.
  zero.cost = FloatList{};
  // With no setpoint to count phases by, this DELTA generator gets one zero cost for each of its
  // four terminals.
  DistGenerator empty = generator("empty", {});
  empty.configuration = DistConfiguration::delta;
  network.generators = {fixed, bounded, zero, empty};
  const WrittenBmopf written = write_bmopf(network);
  EXPECT_EQ(written.at("/load/P"), R"({"bus":"b","configuration":"WYE","model":"CONSTANT_POWER","p_nom":[0.0],)"
                                   R"("q_nom":[300.0],"terminal_map":["1"]})");
  EXPECT_EQ(written.at("/load/I/v_nom"), "[]");
  EXPECT_EQ(written.at("/load/I/configuration"), R"("DELTA")");
  EXPECT_EQ(written.at("/load/Z/model"), R"("ZIP")");
  EXPECT_EQ(written.at("/load/Z/beta_p"), "[0.4]");
  EXPECT_EQ(written.at("/generator/fixed/p_min"), "[0.5]");
  EXPECT_EQ(written.at("/generator/fixed/p_max"), "[0.5]");
  EXPECT_EQ(written.at("/generator/fixed/q_min"), "<absent>");
  EXPECT_EQ(written.at("/generator/fixed/energy_cost_rate"), "[5.0]");
  EXPECT_EQ(written.at("/generator/bounded/p_min"), "[0.0]");
  EXPECT_EQ(written.at("/generator/bounded/p_max"), "<absent>");
  EXPECT_EQ(written.at("/generator/bounded/energy_cost_rate"), "[1.0,2.0]");
  EXPECT_EQ(written.at("/generator/bounded/cost"), "<absent>");
  EXPECT_EQ(written.at("/generator/zero/energy_cost_rate"), "[]");
  EXPECT_EQ(written.at("/generator/empty/energy_cost_rate"), "[0.0,0.0,0.0,0.0]");
  EXPECT_EQ(written.at("/generator/empty/configuration"), R"("DELTA")");
  EXPECT_EQ(written.messages("EMIT.BMOPF.VALUE_DEFAULTED"),
            (std::vector<std::string>{"load p_nom: nonfinite value emitted as 0", "load Z v_nom: nonfinite value emitted as 0",
                                      "generator empty: no generation cost in the source; emitted cost 0"}));
  EXPECT_EQ(written.messages("EMIT.BMOPF.FIELD_DROPPED"),
            (std::vector<std::string>{
                "generator bounded: explicit p_min/p_max bounds win over the setpoint, which has no BMOPF field",
                "generator bounded p_max: nonfinite entries (an unbounded phase) have no BMOPF spelling; field dropped"}));
  EXPECT_EQ(written.messages("EMIT.BMOPF.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{"generator bounded: cost states 2 entries for 1 phases; emitted as stated",
                                      "generator zero: cost states 0 entries for 2 phases; emitted as stated",
                                      "generator empty: the BMOPF formulation covers WYE generators; DELTA emitted as written"}));
  // 0.1.0 keeps the generator's `cost`.
  EXPECT_EQ(write_bmopf(network, false).at("/generator/fixed/cost"), "[5.0]");
}

// One case holds an angle in radians for each single-phase source and states whether the writer
// should join them into one.
struct SourceAngles {
  std::vector<double> angles;
  bool merged;
};

class BmopfWriteSourceMerge : public ::testing::TestWithParam<SourceAngles> {};

TEST_P(BmopfWriteSourceMerge, PerPhaseSourcesMergeWhenBalanced) {
  MulticonductorNetworkTables network;
  network.buses = {bus("sourcebus", {"1", "2", "3", "4"})};
  const std::vector<double>& angles = GetParam().angles;
  for (std::size_t k = 0; k < angles.size(); ++k) {
    // Names run backwards, v3 then v2 then v1, so list order and name order differ. The bus is
    // spelled `SourceBus` while the table has `sourcebus`, so the sources must be tied to it
    // without regard to case.
    VoltageSource source = testing::source("v" + std::to_string(3 - k), "SourceBus", {std::to_string(k + 1), "4"});
    // The second entry belongs to terminal "4", which the sources share; its magnitude and angle
    // are 0.
    source.v_magnitude = {7.2, 0};
    source.v_angle = {angles[k], 0};
    source.extras = extras_of(R"({"basekv": 12.47})");
    network.sources.push_back(source);
  }
  const WrittenBmopf written = write_bmopf(network);
  // Sources that stay separate are reported from the second on, which gives one finding fewer than
  // there are sources.
  if (!GetParam().merged) {
    EXPECT_EQ(written.messages("EMIT.BMOPF.SOURCE_COUNT").size(), angles.size() - 1);
    return;
  }
  EXPECT_TRUE(written.messages("EMIT.BMOPF.SOURCE_COUNT").empty());
  // The joined source takes the name that sorts first: v1 for three sources and v2 for two, which
  // is 4 minus their number.
  const std::string name = "v" + std::to_string(4 - angles.size());
  EXPECT_EQ(written.at("/voltage_source/" + name + "/bus"), R"("sourcebus")");
  std::string terminals = "[";
  // Phase terminals follow in order and the shared "4" is listed once at the end. For three
  // sources that gives "1", "2", "3", "4".
  for (std::size_t k = 0; k < angles.size(); ++k) terminals += "\"" + std::to_string(k + 1) + "\",";
  EXPECT_EQ(written.at("/voltage_source/" + name + "/terminal_map"), terminals + "\"4\"]");
  for (std::size_t k = 0; k < angles.size(); ++k) {
    // The comparison is exact, so the angles must survive being written as text and read back
    // without losing a digit.
    EXPECT_EQ(written.number("/voltage_source/" + name + "/v_angle/" + std::to_string(k)), angles[k]);
  }
  // The index equal to the number of sources is the entry after the last phase, which is the
  // shared terminal with magnitude 0.
  EXPECT_EQ(written.number("/voltage_source/" + name + "/v_magnitude/" + std::to_string(angles.size())), 0.0);
  // Every merged member's extras are reported under its own name.
  EXPECT_EQ(written.dropped_fields.at("basekv").size(), angles.size());
}

constexpr double k_third = 2 * std::numbers::pi / 3;
// Three sources merge when a third of a turn apart in either direction, or when all angles are
// equal; quarter turns do not merge. Two sources merge at 0.4 and at a third of a turn, but not at
// a quarter turn. An undefined angle prevents merging.
INSTANTIATE_TEST_SUITE_P(Angles, BmopfWriteSourceMerge,
                         ::testing::Values(SourceAngles{{0, -k_third, k_third}, true},
                                           SourceAngles{{0, k_third, -k_third}, true}, SourceAngles{{0, 0, 0}, true},
                                           SourceAngles{{0, std::numbers::pi / 2, std::numbers::pi}, false},
                                           SourceAngles{{0, 0.4}, true}, SourceAngles{{0, std::numbers::pi / 2}, false},
                                           SourceAngles{{0, k_third}, true}, SourceAngles{{0, k_nan}, false}));

// The cost of a source can come from the typed field or from a `cost` extra. The typed field wins,
// and the extra is used when it stands alone.
TEST(BmopfWriteInjections, SourceCostMembers) {
  MulticonductorNetworkTables network;
  VoltageSource rated = source("rated", "a", {"1", "2", "3"});
  rated.energy_cost_rate = FloatList{1, 2, 3};
  rated.extras = extras_of(R"({"cost": [4, 5, 6]})");
  VoltageSource agreeing = source("agreeing", "b", {"1"});
  agreeing.energy_cost_rate = FloatList{2};
  // A bare 2 agrees with the list `[2]`, so discarding it loses nothing and brings no finding.
  agreeing.extras = extras_of(R"({"cost": 2})");
  VoltageSource costed = source("costed", "c", {"1"});
  // This extra becomes `energy_cost_rate` with its JSON kept as stated, hence `[7]` rather than
  // `[7.0]`. `rs` has no such use and ends up in the tally of dropped fields.
  costed.extras = extras_of(R"({"cost": [7], "rs": 1})");
  network.sources = {rated, agreeing, costed};
  const WrittenBmopf v2 = write_bmopf(network);
  EXPECT_EQ(v2.at("/voltage_source/rated/energy_cost_rate"), "[1.0,2.0,3.0]");
  EXPECT_EQ(v2.at("/voltage_source/costed/energy_cost_rate"), "[7]");
  EXPECT_EQ(v2.at("/voltage_source/costed/cost"), "<absent>");
  // A discarded cost that says something else is reported; an agreeing one is not.
  EXPECT_EQ(v2.messages("EMIT.BMOPF.FIELD_DROPPED"),
            std::vector<std::string>{
                "voltage source rated: `cost` differs from the written `energy_cost_rate`; dropped from the output"});
  EXPECT_EQ(v2.dropped_fields, (std::map<std::string, std::vector<std::string>>{{"rs", {"voltage source costed"}}}));
  // The first source in the list, `rated`, counts as the expected one; the two after it are
  // reported.
  EXPECT_EQ(v2.messages("EMIT.BMOPF.SOURCE_COUNT"),
            (std::vector<std::string>{
                "voltage source agreeing: the BMOPF formulation expects exactly one source; this network has 3",
                "voltage source costed: the BMOPF formulation expects exactly one source; this network has 3"}));
  const WrittenBmopf v1 = write_bmopf(network, false);
  // The 0.1.0 form moves the rates out of the source records to `extras`, keyed by source name.
  // The cost that came as an extra keeps its own member name `cost` there.
  EXPECT_EQ(v1.at("/voltage_source/rated/energy_cost_rate"), "<absent>");
  EXPECT_EQ(v1.at("/extras/voltage_source"), R"({"agreeing":{"energy_cost_rate":[2.0]},"costed":{"cost":[7]},)"
                                             R"("rated":{"energy_cost_rate":[1.0,2.0,3.0]}})");
  // `agreeing` comes first although `rated` leads the list, so these findings follow the names.
  EXPECT_EQ(v1.messages("EMIT.BMOPF.RETAINED_SOURCE_ONLY").front(),
            "voltage source agreeing: energy_cost_rate retained in extras.voltage_source for BMOPF 0.1.0");
  // The slot for the retained rates is already taken by a number, which cannot hold members. The
  // stated value is kept, and the rates are given up with a finding.
  network.extras = extras_of(R"({"bmopf_extras": {"voltage_source": 5}})");
  const WrittenBmopf blocked = write_bmopf(network, false);
  EXPECT_EQ(blocked.at("/extras/voltage_source"), "5");
  EXPECT_EQ(blocked.messages("EMIT.BMOPF.FIELD_DROPPED").back(), "voltage-source extension is not an object");
}

}  // namespace
}  // namespace kelvane::dist::testing
