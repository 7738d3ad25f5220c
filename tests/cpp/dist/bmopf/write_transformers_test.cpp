// The BMOPF writer's transformer tables: subtype decomposition, pair objects, centre taps,
// wye-wye banks, n-winding records, open-delta banks and the schema-version adjustments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dist/bmopf/write_support.h"

namespace kelvane::dist::testing {
namespace {

// Checks which BMOPF transformer subtype each winding arrangement becomes and how percent
// impedances turn into ohms. Tests build records with winding() and transformer(), write them
// through write_transformers() and compare values by JSON pointer, along with the findings that
// tell what was changed or left out. Most expected ohms follow one rule: percent / 100 * v_ref *
// v_ref / s_rating, taken at the side the subtype refers its terms to. Ratings and voltages are
// small round figures, so that results can be worked out by hand.
constexpr double k_sqrt3_written_transformers = 1.7320508075688772;

// r_pct is a percentage on the winding's voltage and rating, not ohms, and a tap of 1.0 is
// nominal.
DistWinding winding(std::string bus, StringList map, WindingConnection conn, double v_ref, double s_rating,
                    double r_pct = 1.0, double tap = 1.0) {
  DistWinding out;
  out.bus = std::move(bus);
  out.terminal_map = std::move(map);
  out.conn = conn;
  out.v_ref = v_ref;
  out.s_rating = s_rating;
  out.r_pct = r_pct;
  out.tap = tap;
  return out;
}

// xsc holds one percentage per winding pair, in the order 1_2, 1_3, 2_3. The default single entry
// therefore suits two windings, while three windings need three entries.
DistTransformer transformer(std::string name, std::uint64_t phases, std::vector<DistWinding> windings,
                            FloatList xsc = {5.0}) {
  DistTransformer out;
  out.name = std::move(name);
  out.phases = phases;
  out.windings = std::move(windings);
  out.xsc_pct = std::move(xsc);
  return out;
}

constexpr WindingConnection wye = WindingConnection::wye;
constexpr WindingConnection delta = WindingConnection::delta;

// The network holds no buses, so a test that depends on how bus names resolve has to build its own
// tables and call write_bmopf itself.
WrittenBmopf write_transformers(std::vector<DistTransformer> transformers, bool v0_2_0 = true) {
  MulticonductorNetworkTables network;
  network.transformers = std::move(transformers);
  return write_bmopf(network, v0_2_0);
}

// Leaves out SOURCE_COUNT, which is not about a particular transformer conversion. An empty result
// then means that the records were converted without any other finding.
std::vector<std::string> transformer_codes(const WrittenBmopf& written) {
  std::vector<std::string> out;
  for (const std::string& code : written.codes()) {
    if (code != "EMIT.BMOPF.SOURCE_COUNT") out.push_back(code);
  }
  return out;
}

TEST(BmopfWriteTransformers, PairObjects) {
  // The second winding has rating 0 and falls back on the first one's 100: 1 / 100 * 1 * 1 / 100
  // gives the 0.0001 expected for r_series_to.
  DistTransformer single = transformer("sp", 1, {winding("a", {"1", "0"}, wye, 10, 100), winding("b", {"1", "0"}, wye, 1, 0)});
  DistTransformer wd = transformer("wd", 3, {winding("a", {"1", "2", "3", "4"}, wye, 10, 100),
                                             winding("b", {"1", "2", "3"}, delta, 1, 100)});
  DistTransformer dw = wd;
  dw.name = "dw";
  dw.windings[0].conn = delta;
  dw.windings[1].conn = wye;
  const WrittenBmopf written = write_transformers({single, wd, dw});
  EXPECT_DOUBLE_EQ(written.number("/transformer/single_phase/sp/r_series_from"), 0.01);
  EXPECT_DOUBLE_EQ(written.number("/transformer/single_phase/sp/r_series_to"), 0.0001);
  // A single-phase pair carries its whole leakage on the `from` side: 5 / 100 * 10 * 10 / 100 =
  // 0.05, with zero on the `to` side.
  EXPECT_DOUBLE_EQ(written.number("/transformer/single_phase/sp/x_series_from"), 0.05);
  EXPECT_EQ(written.at("/transformer/single_phase/sp/x_series_to"), "0.0");
  // A nominal ratio is left out and not written as 1.0.
  EXPECT_EQ(written.at("/transformer/single_phase/sp/tap_ratio"), "<absent>");
  EXPECT_EQ(written.at("/transformer/single_phase/sp/terminal_map_to"), R"(["1","0"])");
  // Both windings' resistances are summed on the wye side. Here that is the 10 V winding with a
  // base of 10 * 10 / 100 = 1 ohm, so 1% + 1% gives 0.02.
  EXPECT_DOUBLE_EQ(written.number("/transformer/wye_delta/wd/r_series"), 0.02);
  EXPECT_DOUBLE_EQ(written.number("/transformer/wye_delta/wd/x_series"), 0.05);
  // With the connections swapped the wye side is the 1 V winding, whose base is 0.01 ohm. The same
  // percentages therefore come out a hundred times smaller.
  EXPECT_DOUBLE_EQ(written.number("/transformer/delta_wye/dw/r_series"), 0.0002);
  EXPECT_DOUBLE_EQ(written.number("/transformer/delta_wye/dw/x_series"), 0.0005);
  EXPECT_EQ(transformer_codes(written), std::vector<std::string>{});

  // A rating that is not positive leaves the terms out, each with a finding.
  wd.windings[0].s_rating = 0;
  single.xsc_pct = {};
  // The tap sits on the `to` winding, so it divides: the ratio becomes 1 / 1.05.
  single.windings[1].tap = 1.05;
  const WrittenBmopf broken = write_transformers({single, wd});
  EXPECT_EQ(broken.at("/transformer/wye_delta/wd/x_series"), "<absent>");
  // Only the secondary's term is left: 1% of 1 * 1 / 100 is 0.0001 ohm, and the squared voltage
  // ratio of 100 refers it to the wye side as 0.01.
  EXPECT_DOUBLE_EQ(broken.number("/transformer/wye_delta/wd/r_series"), 0.01 / 100 * 100);
  EXPECT_DOUBLE_EQ(broken.number("/transformer/single_phase/sp/tap_ratio"), 1 / 1.05);
  EXPECT_EQ(broken.messages("EMIT.BMOPF.TRANSFORMER_MISSING_XSC"),
            std::vector<std::string>{"transformer sp: xsc_pct is empty; emitted x_series_from=0"});
  EXPECT_EQ(broken.messages("EMIT.BMOPF.FIELD_DROPPED"),
            (std::vector<std::string>{
                "transformer wd: the `from` winding rating is not positive, so its resistance has no base to refer "
                "to; the term is dropped from r_series",
                "transformer wd: the `from` winding rating is not positive, so its percent impedance has no base to "
                "refer to; `x_series` is dropped from the output"}));
}

TEST(BmopfWriteTransformers, ShapesWithoutSubtypeAreReported) {
  // The three cases are a delta-delta pair, a wye-wye bank whose maps have three terminals and
  // thus no neutral, and a record without windings.
  const WrittenBmopf written = write_transformers(
      {transformer("dd", 3, {winding("a", {"1", "2", "3"}, delta, 10, 100), winding("b", {"1", "2", "3"}, delta, 1, 100)}),
       transformer("yy3", 3, {winding("a", {"1", "2", "3"}, wye, 10, 100), winding("b", {"1", "2", "3"}, wye, 1, 100)}),
       transformer("none", 1, {})});
  // With every record refused, the table itself is left out and not written as an empty object.
  EXPECT_EQ(written.at("/transformer"), "<absent>");
  EXPECT_EQ(written.messages("EMIT.BMOPF.TRANSFORMER_UNSUPPORTED"),
            (std::vector<std::string>{
                "transformer dd: 3 phase with 2 windings ([Delta, Delta]); not representable in the BMOPF transformer "
                "subtypes, dropped from the output",
                "transformer yy3: three phase wye-wye whose terminal maps do not list each phase plus a neutral; not "
                "representable in the BMOPF transformer subtypes, dropped from the output",
                "transformer none: 1 phase with 0 windings ([]); not representable in the BMOPF transformer subtypes, "
                "dropped from the output"}));
  // Other findings may be in the list, so only those with this code are held to having a target
  // and both detail keys.
  for (const core::Diagnostic& finding : written.findings) {
    if (finding.code() != "EMIT.BMOPF.TRANSFORMER_UNSUPPORTED") continue;
    EXPECT_TRUE(finding.target->starts_with("transformer "));
    EXPECT_TRUE(finding.details.contains("windings") && finding.details.contains("transformer"));
  }
}

TEST(BmopfWriteTransformers, CenterTapRecord) {
  // The halves share terminal 2, which becomes the middle entry of the merged map. Their ratings
  // of 25 and the third winding's tap of 1.01 have no slot of their own in the record, and both
  // losses are reported.
  DistTransformer ct = transformer("ct", 1,
                                   {winding("p", {"1", "0"}, wye, 7.2, 50), winding("s", {"1", "2"}, wye, 0.12, 25),
                                    winding("s", {"2", "3"}, wye, 0.12, 25, 1.0, 1.01)},
                                   {1.0, 5.0, 1.0});
  const WrittenBmopf written = write_transformers({ct});
  EXPECT_EQ(written.at("/transformer/center_tap/ct/terminal_map_to"), R"(["1","2","3"])");
  EXPECT_EQ(written.at("/transformer/center_tap/ct/s_rating"), "50.0");
  // The star split of the pairs 1, 5 and 1 gives the primary (1 + 5 - 1) / 2 = 2.5 and the first
  // half (1 + 1 - 5) / 2 = -1.5. With a negative leg the split is not used: the 1_2 value of 1%
  // goes to the primary and zero to the secondary.
  EXPECT_DOUBLE_EQ(written.number("/transformer/center_tap/ct/x_series_from"), 1.0 / 100 * 7.2 * 7.2 / 50);
  EXPECT_EQ(written.at("/transformer/center_tap/ct/x_series_to"), "0.0");
  // Resistances and reactances alike are in percent of the primary's rating.
  EXPECT_DOUBLE_EQ(written.number("/transformer/center_tap/ct/r_series_to"), 1.0 / 100 * 0.12 * 0.12 / 50);
  EXPECT_EQ(transformer_codes(written),
            (std::vector<std::string>{"EMIT.BMOPF.TRANSFORMER_CENTER_TAP_TAP_COLLAPSED",
                                      "EMIT.BMOPF.TRANSFORMER_CENTER_TAP_RATING_COLLAPSED",
                                      "EMIT.BMOPF.TRANSFORMER_CENTER_TAP_LEAKAGE_UNREPRESENTABLE"}));
  for (const core::Diagnostic& finding : written.findings) {
    if (finding.code() != "EMIT.BMOPF.TRANSFORMER_CENTER_TAP_LEAKAGE_UNREPRESENTABLE") continue;
    // The finding keeps both pairs of numbers, the star split that was given up and the
    // percentages written in its place.
    EXPECT_EQ(finding.details.at("star_percentages").json_text(), "[2.5,-1.5]");
    EXPECT_EQ(finding.details.at("emitted_percentages").json_text(), "[1.0,0.0]");
  }
  // These pairs split without a negative leg: the first half gets (2.4 + 1.6 - 1.6) / 2 = 1.2,
  // which is the percentage checked below for x_series_to.
  ct.xsc_pct = {2.4, 1.6, 1.6};
  ct.windings[1].terminal_map = {"1", "2"};
  ct.windings[2].terminal_map = {"3", "4"};
  const WrittenBmopf split = write_transformers({ct});
  EXPECT_EQ(split.at("/transformer/center_tap/ct/terminal_map_to"), R"(["1","","2"])");
  EXPECT_DOUBLE_EQ(split.number("/transformer/center_tap/ct/x_series_to"), 1.2 / 100 * 0.12 * 0.12 / 50);
}

// Secondary halves on two buses are no centre tap: every winding keeps its own bus.
TEST(BmopfWriteTransformers, HalvesOnTwoBusesKeepAWindingEach) {
  const DistTransformer split =
      transformer("t", 1,
                  {winding("1", {"3", "0"}, wye, 7200, 25000), winding("2", {"1", "0"}, wye, 120, 25000),
                   winding("3", {"0", "2"}, wye, 120, 25000)},
                  {2, 2, 1.5});
  const WrittenBmopf written = write_transformers({split});
  EXPECT_EQ(written.at("/transformer/center_tap"), "<absent>");
  EXPECT_EQ(written.at("/transformer/n_winding/t/windings/0/bus"), R"("1")");
  EXPECT_EQ(written.at("/transformer/n_winding/t/windings/1/bus"), R"("2")");
  EXPECT_EQ(written.at("/transformer/n_winding/t/windings/2/bus"), R"("3")");
  EXPECT_EQ(written.at("/transformer/n_winding/t/windings/2/terminal_map"), R"(["0","2"])");
  // x_sc is referred to the first winding even for pair 2_3, which does not include it: 7200 *
  // 7200 / 25000 = 2073.6 ohm, and 1.5% of that is 31.104.
  const double z0 = 7200.0 * 7200.0 / 25000.0;
  EXPECT_DOUBLE_EQ(written.number("/transformer/n_winding/t/x_sc/2_3"), z0 * 1.5 / 100);
  EXPECT_EQ(transformer_codes(written), std::vector<std::string>{});
  // One bus named in two letter cases is one bus: the standard centre tap.
  MulticonductorNetworkTables network;
  // The buses are listed here so that `S` and `s` can resolve to one entry; the output then uses
  // the spelling of the bus table.
  network.buses = {bus("1"), bus("S")};
  DistTransformer same = split;
  same.windings[1].bus = "S";
  same.windings[2].bus = "s";
  network.transformers = {same};
  const WrittenBmopf centre = write_bmopf(network);
  EXPECT_EQ(centre.at("/transformer/center_tap/t/bus_to"), R"("S")");
  EXPECT_EQ(centre.at("/transformer/n_winding"), "<absent>");
}

TEST(BmopfWriteTransformers, WyeWyeBankBecomesThreeUnits) {
  // Each map lists three phases and then a neutral, which is what lets the bank split. Unit k
  // takes terminal k together with the shared neutral 4.
  DistTransformer bank = transformer("T", 3, {winding("a", {"1", "2", "3", "4"}, wye, 12.47, 300),
                                             winding("b", {"1", "2", "3", "4"}, wye, 0.48, 300)});
  // The bank has one neutral branch, so only the first unit carries its resistance. Repeating it
  // on all three would put three branches in parallel on terminal 4 and cut the effective value to
  // a third.
  bank.windings[0].r_neutral = 0.5;
  // Numeric text is read as a number and shared among the units, so 0.003 becomes 0.001 in each.
  // Text that is no number cannot be divided and is copied unchanged.
  bank.extras = extras_of(R"({"g_no_load": "0.003", "b_no_load": "x"})");
  const WrittenBmopf written = write_transformers({bank});
  for (int k = 1; k <= 3; ++k) {
    const std::string unit = "/transformer/single_phase/T_" + std::to_string(k);
    EXPECT_EQ(written.at(unit + "/terminal_map_from"), "[\"" + std::to_string(k) + "\",\"4\"]");
    EXPECT_EQ(written.at(unit + "/s_rating"), "100.0");
    // v_ref is the line voltage of the bank, while a single-phase unit sits between phase and
    // neutral, hence the division by the square root of three. The rating is split evenly, 300 / 3
    // = 100.
    EXPECT_DOUBLE_EQ(written.number(unit + "/v_nom_from"), 12.47 / k_sqrt3_written_transformers);
    EXPECT_DOUBLE_EQ(written.number(unit + "/v_nom_to"), 0.48 / k_sqrt3_written_transformers);
    EXPECT_DOUBLE_EQ(written.number(unit + "/g_no_load"), 0.001);
    EXPECT_EQ(written.at(unit + "/b_no_load"), R"("x")");
    EXPECT_EQ(written.at(unit + "/r_neutral_from"), k == 1 ? "0.5" : "<absent>");
  }
  EXPECT_EQ(written.messages("EMIT.BMOPF.TRANSFORMER_WYE_WYE_DECOMPOSED"),
            std::vector<std::string>{"transformer T: three phase wye-wye decomposed into 3 single_phase units"});
  // Two records of one name: the later one takes a free key.
  const WrittenBmopf clash = write_transformers(
      {bank, transformer("T_1", 1, {winding("a", {"1", "0"}, wye, 10, 100), winding("b", {"1", "0"}, wye, 1, 100)})});
  EXPECT_EQ(clash.at("/transformer/single_phase/T_1_/bus_to"), R"("b")");
  EXPECT_EQ(clash.messages("EMIT.BMOPF.VALUE_SUBSTITUTED"),
            std::vector<std::string>{"transformer.single_phase T_1: another element has this name; written as `T_1_`"});
}

TEST(BmopfWriteTransformers, NWindingRecord) {
  // The third winding's rating of 0 gives its resistance no finite base. The value is written as
  // 0.0 with a VALUE_DEFAULTED finding, and the winding stays in the record.
  DistTransformer three = transformer("n3", 3,
                                      {winding("a", {"1", "2", "3", "4"}, wye, 12.47, 10, 1.0),
                                       winding("b", {"1", "2", "3"}, delta, 4.16, 10), winding("c", {"1", "2"}, delta, 0.48, 0)},
                                      {8});
  // A negative r_neutral marks an open neutral. It is not an ohmic value and is never written as
  // one.
  three.windings[1].r_neutral = -1;
  // The metadata key counts from zero, so `k` lands in windings/0, whereas the x_sc pair names
  // count from one.
  three.extras = extras_of(R"({"bmopf_delta_rolls": {"2": 1, "3": 1.0}, "bmopf_winding_metadata": {"0": {"k": 1}}})");
  const WrittenBmopf written = write_transformers({three});
  const double v = 12.47 / k_sqrt3_written_transformers;
  // The phase voltage with a third of the rating gives the same base as line voltage with the full
  // rating: 12.47 * 12.47 / 10, about 15.55 ohm.
  const double z0 = v * v * 3 / 10;
  EXPECT_DOUBLE_EQ(written.number("/transformer/n_winding/n3/windings/0/v_nom"), v);
  EXPECT_DOUBLE_EQ(written.number("/transformer/n_winding/n3/windings/0/r_winding"), z0 * 1.0 / 100);
  EXPECT_EQ(written.at("/transformer/n_winding/n3/windings/0/k"), "1");
  EXPECT_EQ(written.at("/transformer/n_winding/n3/windings/1/delta_roll"), "1");
  EXPECT_EQ(written.at("/transformer/n_winding/n3/windings/2/delta_roll"), "-1");
  // Only the two delta windings carry a roll; the wye winding has no such key.
  EXPECT_EQ(written.at("/transformer/n_winding/n3/windings/0/delta_roll"), "<absent>");
  EXPECT_EQ(written.at("/transformer/n_winding/n3/windings/2/r_winding"), "0.0");
  EXPECT_DOUBLE_EQ(written.number("/transformer/n_winding/n3/x_sc/1_2"), z0 * 8 / 100);
  EXPECT_EQ(written.at("/transformer/n_winding/n3/x_sc/2_3"), "0.0");
  EXPECT_EQ(written.messages("EMIT.BMOPF.TRANSFORMER_MISSING_XSC"),
            (std::vector<std::string>{"transformer n3: missing x_sc for winding pair 1_3; emitted 0",
                                      "transformer n3: missing x_sc for winding pair 2_3; emitted 0"}));
  EXPECT_EQ(written.messages("EMIT.BMOPF.FIELD_DROPPED"),
            std::vector<std::string>{"transformer n3 winding 1: open OpenDSS neutral has no internal impedance branch; "
                                     "neutral impedance fields omitted"});
  EXPECT_EQ(written.messages("EMIT.BMOPF.VALUE_DEFAULTED"),
            std::vector<std::string>{"transformer winding r_winding: nonfinite value emitted as 0"});

  // Schema 0.1.0 has no n_winding subtype: the table moves under extras.
  const WrittenBmopf v1 = write_transformers({three}, false);
  EXPECT_EQ(v1.at("/transformer"), "<absent>");
  EXPECT_EQ(v1.at("/extras/transformer/n_winding/n3/s_rating"), "10.0");
  EXPECT_EQ(v1.messages("EMIT.BMOPF.RETAINED_SOURCE_ONLY"),
            std::vector<std::string>{"transformer.n_winding is represented under extras.transformer in schema 0.1.0"});
}

TEST(BmopfWriteTransformers, OpenDeltaLegsMerge) {
  // Builds one leg of an open-delta bank: a single-phase record whose two windings share the
  // terminal pair and whose tap sits on the `to` side. The `bmopf_subtype` extra is what marks it
  // as part of such a bank.
  const auto leg = [](std::string name, std::string from, std::string to, StringList map, double tap) {
    DistTransformer out = transformer(std::move(name), 1,
                                      {winding(std::move(from), map, wye, 7.2, 100), winding(std::move(to), map, wye, 7.2, 100, 1.0, tap)});
    out.extras = extras_of(R"({"bmopf_subtype": "open_delta_regulator", "regulator_type": "B"})");
    return out;
  };
  DistTransformer second = leg("r2", "reg1", "reg2", {"2", "3"}, 1.0125);
  DistTransformer first = leg("r1", "Reg1", "REG2", {"1", "2"}, 1.0);
  // The legs go in with the second one first, and their bus names differ in letter case. The
  // merged record is still named r1, and its lists start with the leg on terminals 1 and 2.
  const WrittenBmopf written = write_transformers({second, first});
  // ABBC joins the pairs 1-2 and 2-3. The shared terminal 2 appears once in the merged map, and
  // tap_ratio holds one entry per leg in the same order.
  EXPECT_EQ(written.at("/transformer/open_delta_regulator/r1/connection"), R"("ABBC")");
  EXPECT_EQ(written.at("/transformer/open_delta_regulator/r1/terminal_map_from"), R"(["1","2","3"])");
  EXPECT_EQ(written.at("/transformer/open_delta_regulator/r1/tap_ratio"), "[1.0,1.0125]");
  EXPECT_EQ(written.at("/transformer/open_delta_regulator/r1/regulator_type"), R"("B")");
  // The nominal voltages travel with the bank, so a reader recovers its winding bases.
  EXPECT_DOUBLE_EQ(written.number("/transformer/open_delta_regulator/r1/v_nom_from"), 7.2);
  EXPECT_DOUBLE_EQ(written.number("/transformer/open_delta_regulator/r1/v_nom_to"), 7.2);
  EXPECT_EQ(written.at("/transformer/open_delta_regulator/r2"), "<absent>");
  EXPECT_EQ(written.messages("EMIT.BMOPF.TRANSFORMER_OPEN_DELTA_MERGED"),
            std::vector<std::string>{
                "transformer r1: legs r1 and r2 emitted as one open_delta_regulator `r1` (connection ABBC)"});
  // Legs that differ in resistance stay apart, each a single-phase autotransformer.
  second.windings[0].r_pct = 2.0;
  const WrittenBmopf apart = write_transformers({second, first});
  // The autotransformer record writes the `to` tap as it is, whereas a plain single_phase record
  // would give its reciprocal, as PairObjects shows for 1.05. Leg r1 is at nominal, so its ratio
  // is left out.
  EXPECT_DOUBLE_EQ(apart.number("/transformer/single_phase_autotransformer/r2/tap_ratio"), 1.0125);
  EXPECT_EQ(apart.at("/transformer/single_phase_autotransformer/r1/tap_ratio"), "<absent>");
  // One substitution is reported for each leg that was written under another subtype.
  EXPECT_EQ(apart.messages("EMIT.BMOPF.VALUE_SUBSTITUTED").size(), 2u);
}

TEST(BmopfWriteTransformers, EncodersAndVersionTables) {
  // With 0.5 V and a rating of 100, the base admittance is 100 / (0.5 * 0.5) = 400. The loss of
  // 0.5% thus gives g = 2.0, and the 2% magnetizing current gives b = -8.0, negative because it is
  // inductive.
  DistTransformer t1 = transformer("T1", 1, {winding("a", {"1", "0"}, wye, 0.5, 100, 1.0, 1.05),
                                             winding("b", {"1", "0"}, wye, 0.5, 100)});
  t1.windings[0].r_neutral = 0.1;
  t1.windings[1].r_neutral = -1;
  // The open neutral set on the line above takes this reactance with it, so neither r_neutral_to
  // nor x_neutral_to is written.
  t1.windings[1].x_neutral = 0.5;
  // `tap_max` is numeric text and comes out as a number, and the null `tap_min` is left out.
  // `pmd_tm_set` holds differing taps per phase, which one ratio cannot express, so that collapse
  // is reported. Only `foo` counts as unknown.
  t1.extras = extras_of(R"({"%noloadloss": 0.5, "%imag": 2, "tap_max": "1.1", "tap_min": null, "foo": 1,)"
                        R"( "pmd_tm_set": [[1.0, 1.0], [1.0, 1.0125]]})");
  const WrittenBmopf v2 = write_transformers({t1});
  const std::string record = "/transformer/single_phase/T1";
  EXPECT_EQ(v2.at(record + "/no_load_shunt"), R"({"b":-8.0,"g":2.0,"winding":2})");
  EXPECT_EQ(v2.at(record + "/tap_ratio"), "1.05");
  EXPECT_EQ(v2.at(record + "/tap_ratio_max"), "1.1");
  EXPECT_EQ(v2.at(record + "/tap_ratio_min"), "<absent>");
  EXPECT_EQ(v2.at(record + "/r_neutral_from"), "0.1");
  EXPECT_EQ(v2.at(record + "/r_neutral_to"), "<absent>");
  EXPECT_EQ(v2.at(record + "/x_neutral_to"), "<absent>");
  EXPECT_EQ(transformer_codes(v2),
            (std::vector<std::string>{"EMIT.BMOPF.TRANSFORMER_PER_PHASE_TAP_COLLAPSED",
                                      "EMIT.BMOPF.TRANSFORMER_NEUTRAL_DROPPED", "EMIT.BMOPF.TRANSFORMER_NEUTRAL_DROPPED",
                                      "EMIT.BMOPF.TRANSFORMER_EXTRA_DROPPED"}));
  EXPECT_EQ(v2.messages("EMIT.BMOPF.TRANSFORMER_EXTRA_DROPPED"),
            std::vector<std::string>{"transformer T1: `foo` has no place in the BMOPF schema; dropped from the output"});

  const WrittenBmopf v1 = write_transformers({t1}, false);
  EXPECT_EQ(v1.at(record + "/tap"), "<absent>");
  // Under extras the taps go by `tap` and `tap_max`, not by the 0.2.0 names tap_ratio and
  // tap_ratio_max. The values are the same in both versions, including the computed shunt.
  EXPECT_EQ(v1.at("/extras/transformer/single_phase/T1"),
            R"({"no_load_shunt":{"b":-8.0,"g":2.0,"winding":2},"r_neutral_from":0.1,"tap":1.05,"tap_max":1.1})");
  EXPECT_EQ(v1.messages("EMIT.BMOPF.RETAINED_SOURCE_ONLY"),
            std::vector<std::string>{"transformer T1: tap, tap_max, r_neutral_from, no_load_shunt have no single_phase "
                                     "slot in BMOPF schema 0.1.0; kept under extras.transformer"});
}

}  // namespace
}  // namespace kelvane::dist::testing
