// The BMOPF transformer table: two-winding subtypes, regulators, open-delta legs and n-winding
// transformers, with their impedances recomputed here from the stated ohms.
#include "dist/bmopf/read/transformers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "read_support.h"

namespace kelvane::dist::bmopf_transformers_tests {
namespace {

using test::extra_text;
using test::read_bmopf;

// Ratio of the line to line voltage to the phase to neutral voltage in a balanced three-phase
// system, used below to turn one kind of base into the other.
constexpr double k_sqrt3_transformers = 1.7320508075688772;

// The buses are the inside of the bus object and may be empty, the table is a complete JSON value,
// and `more` has to bring its own leading comma.
test::BmopfRead read_transformers(const std::string& buses, const std::string& table,
                                  const std::string& more = "") {
  return read_bmopf(R"({"meta": {"$schema": "x/0.1.0/"}, "bus": {)" + buses + R"(}, "transformer": )" + table + more +
                    "}");
}

// Returns the first transformer of that name. The reference points into the network of `read`, so
// `read` has to outlive it. After a failure the first transformer stands in so that there is
// something to return, which needs a nonempty table.
const DistTransformer& named(const test::BmopfRead& read, std::string_view name) {
  for (const DistTransformer& transformer : read->transformers) {
    if (transformer.name == name) return transformer;
  }
  ADD_FAILURE() << "no transformer " << name;
  return read->transformers.front();
}

// One element is read under two subtypes to show that the lumped ohms belong to the wye side: the
// from side for wye_delta and the to side for delta_wye.
TEST(BmopfTwoWinding, LumpedImpedanceOnTheSideOfTheSubtype) {
  const std::string element =
      R"({"s_rating": 1000000, "v_nom_from": 12470, "v_nom_to": 480, "r_series": 2, "x_series": 10})";
  const test::BmopfRead read =
      read_transformers("", R"({"wye_delta": {"t": )" + element + R"(}, "delta_wye": {"u": )" + element + "}}");
  // The base is 12470² / 1000000 = 155.5009 ohms. The 2 ohms are about 1.286 percent, shared
  // equally as 0.643 per winding, and the 10 ohms are about 6.431 percent for the pair.
  const double z_from = 12470.0 * 12470.0 / 1000000.0;
  const DistTransformer& wd = named(read, "t");
  ASSERT_EQ(wd.windings.size(), 2u);
  EXPECT_DOUBLE_EQ(wd.windings[0].r_pct, 2 / z_from * 100 * 0.5);
  EXPECT_DOUBLE_EQ(wd.windings[1].r_pct, 2 / z_from * 100 * 0.5);
  ASSERT_EQ(wd.xsc_pct.size(), 1u);
  EXPECT_DOUBLE_EQ(wd.xsc_pct[0], 10 / z_from * 100);
  EXPECT_EQ(wd.windings[0].conn, WindingConnection::wye);
  EXPECT_EQ(wd.windings[1].conn, WindingConnection::delta);
  EXPECT_EQ(wd.phases, 3u);
  // On the 480 V side the base is just 0.2304 ohms, so the same 10 ohms come to about 4340
  // percent. The large gap makes a swapped side obvious.
  const double z_to = 480.0 * 480.0 / 1000000.0;
  const DistTransformer& dw = named(read, "u");
  EXPECT_DOUBLE_EQ(dw.xsc_pct[0], 10 / z_to * 100);
  EXPECT_EQ(dw.windings[0].conn, WindingConnection::delta);
  // The subtype is kept as JSON text, so the expected string includes the quotes.
  EXPECT_EQ(extra_text(dw.extras, "bmopf_subtype"), R"("delta_wye")");
}

TEST(BmopfTwoWinding, PerSideImpedancesTapsAndDefaults) {
  // Transformer a states everything per side, b gives lumped values where per-side ones are
  // expected, c has unusable ratings, and d has an unknown subtype.
  const test::BmopfRead read = read_transformers("", R"({
      "single_phase": {
        "a": {"s_rating": 50000, "v_ref_from": 7200, "v_nom_to": 240, "r_series_from": 5, "x_series_from": 20,
              "r_series_to": 0.005, "x_series_to": 0.02, "tap_ratio": [1.025, 1.0], "r_neutral_from": [],
              "x_neutral_to": "x", "tap_min": 0.9, "tap_ratio_min": 0.85, "rating_note": "n"},
        "b": {"s_rating": 50000, "v_nom_from": 7200, "v_nom_to": 240, "r_series": 1, "x_series": 1, "tap": "1.0"},
        "c": {"s_rating": 0, "v_nom_from": "7200", "v_ref_from": 7200, "v_nom_to": 240, "tap_ratio": []}},
      "Wye_Delta": {"d": {}}})");
  const DistTransformer& a = named(read, "a");
  // The bases are 1036.8 ohms on the from side and 1.152 on the to side. The resistances stay with
  // their windings, at about 0.482 and 0.434 percent. The reactances add up after conversion,
  // about 1.929 + 1.736 = 3.665 percent, because each must first be put on its own base.
  const double z_from = 7200.0 * 7200.0 / 50000.0;
  const double z_to = 240.0 * 240.0 / 50000.0;
  EXPECT_DOUBLE_EQ(a.windings[0].r_pct, 5 / z_from * 100);
  EXPECT_DOUBLE_EQ(a.windings[1].r_pct, 0.005 / z_to * 100);
  EXPECT_DOUBLE_EQ(a.xsc_pct[0], 20 / z_from * 100 + 0.02 / z_to * 100);
  // v_nom_from is missing, so v_ref_from gives the voltage.
  EXPECT_EQ(a.windings[0].v_ref, 7200.0);
  EXPECT_EQ(a.windings[0].tap, 1.025);
  EXPECT_EQ(a.windings[1].tap, 1.0);
  // An empty array counts as not stated, while text in the place of a number becomes NaN.
  EXPECT_FALSE(a.windings[0].r_neutral.has_value());
  EXPECT_TRUE(std::isnan(*a.windings[1].x_neutral));
  // Both spellings end under tap_min, and the value of tap_ratio_min wins over the stated 0.9.
  EXPECT_EQ(extra_text(a.extras, "tap_min"), "0.85");
  EXPECT_EQ(extra_text(a.extras, "tap_ratio_min"), "<absent>");
  EXPECT_EQ(extra_text(a.extras, "rating_note"), R"("n")");
  const DistTransformer& b = named(read, "b");
  // This subtype takes per-side values, so the lumped r_series and x_series add nothing and the
  // percentages are 0.
  EXPECT_EQ(b.windings[0].r_pct, 0.0);
  EXPECT_EQ(b.xsc_pct, (FloatList{0}));
  // A tap that is text gives NaN and not the default of 1.
  EXPECT_TRUE(std::isnan(b.windings[0].tap));
  const DistTransformer& c = named(read, "c");
  // v_nom_from is present, though as text, so v_ref_from is not consulted. The empty tap_ratio
  // counts as not stated and gives tap 1.
  EXPECT_TRUE(std::isnan(c.windings[0].v_ref));
  EXPECT_EQ(c.windings[0].s_rating, 0.0);
  EXPECT_EQ(c.windings[0].tap, 1.0);
  // Subtypes are matched with case. The unknown one becomes a single-phase wye pair, and its
  // original spelling is kept in the extras.
  const DistTransformer& d = named(read, "d");
  EXPECT_EQ(d.phases, 1u);
  EXPECT_EQ(d.windings[1].conn, WindingConnection::wye);
  EXPECT_EQ(extra_text(d.extras, "bmopf_subtype"), R"("Wye_Delta")");
  EXPECT_EQ(read.messages("READ.BMOPF.VALUE_UNSUPPORTED"),
            (std::vector<std::string>{"transformer d: subtype `Wye_Delta` is outside the schema; read as a single "
                                      "phase pair"}));
  // Subtypes are visited in byte order, where the capital W sorts before `single_phase`, so d is
  // reported before c.
  EXPECT_EQ(read.messages("READ.BMOPF.VALUE_DEFAULTED"),
            (std::vector<std::string>{
                "transformer d: s_rating or v_nom missing or nonpositive; impedances read as zero",
                "transformer c: s_rating or v_nom missing or nonpositive; impedances read as zero"}));
}

// The secondary becomes two windings that share the neutral. Where the neutral stands in the
// terminal map decides how v_nom_to is read.
TEST(BmopfTwoWinding, CenterTapSplitsAroundTheNeutral) {
  const std::string common = R"("s_rating": 25000, "v_nom_from": 7200, "r_series_to": 0.002, "bus_to": "lv")";
  // The secondary bus of `mid` and `last` states a band around 120 V, against which v_nom_to is
  // compared. On g3 no terminal is called n, but terminal 3 is grounded.
  const test::BmopfRead read = read_transformers(
      R"("lv": {"terminal_names": ["1", "2", "n"], "vpn_min": [114, 114], "vpn_max": [126, 126]},
         "g3": {"terminal_names": ["1", "2", "3"], "perfectly_grounded_terminals": ["3"]})",
      R"({"center_tap": {
          "mid": {)" + common + R"(, "v_nom_to": 240, "terminal_map_to": ["1", "n", "2"]},
          "last": {)" + common + R"(, "v_nom_to": 120, "terminal_map_to": ["1", "2", "n"]},
          "grounded": {"s_rating": 25000, "v_nom_from": 7200, "v_nom_to": 120, "bus_to": "g3",
                       "terminal_map_to": ["1", "2", "3"]},
          "two": {"s_rating": 25000, "v_nom_from": 7200, "v_nom_to": 120, "terminal_map_to": ["1", "2"]}}})");
  // With the neutral in the middle, 240 is taken as the voltage of one leg. The base is 240² /
  // 25000 = 2.304 ohms, so 0.002 ohms are about 0.087 percent in each leg.
  const double r = 0.002 / (240.0 * 240.0 / 25000.0) * 100;
  const DistTransformer& mid = named(read, "mid");
  ASSERT_EQ(mid.windings.size(), 3u);
  // The second leg runs from the neutral to terminal 2, not the other way round, which keeps the
  // two halves in series.
  EXPECT_EQ(mid.windings[1].terminal_map, (StringList{"1", "n"}));
  EXPECT_EQ(mid.windings[2].terminal_map, (StringList{"n", "2"}));
  EXPECT_EQ(mid.windings[1].v_ref, 240.0);
  EXPECT_DOUBLE_EQ(mid.windings[1].r_pct, r);
  EXPECT_EQ(mid.xsc_pct.size(), 3u);
  const DistTransformer& last = named(read, "last");
  // With the neutral last, 120 spans both legs. A leg has 60 V and half the ohms, so 0.001 on a
  // base of 0.144 is about 0.694 percent. That is twice the 0.347 percent that 0.002 ohms give on
  // the 120 V base.
  const double r_half = 0.002 / (120.0 * 120.0 / 25000.0) * 100;
  EXPECT_EQ(last.windings[1].v_ref, 60.0);
  EXPECT_DOUBLE_EQ(last.windings[2].r_pct, 2 * r_half);
  EXPECT_EQ(last.windings[2].terminal_map, (StringList{"n", "2"}));
  const DistTransformer& grounded = named(read, "grounded");
  // The perfectly grounded terminal serves as the neutral, and the legs are split around it.
  EXPECT_EQ(grounded.windings[1].terminal_map, (StringList{"1", "3"}));
  EXPECT_EQ(grounded.windings[2].terminal_map, (StringList{"3", "2"}));
  // Two terminals leave nothing to split, so there are two windings, although xsc_pct still has
  // three entries.
  EXPECT_EQ(named(read, "two").windings.size(), 2u);
  EXPECT_EQ(named(read, "two").xsc_pct.size(), 3u);
  const std::vector<std::string> defaulted = read.messages("READ.BMOPF.VALUE_DEFAULTED");
  // The band of 114 to 126 V has its middle at 120, and 240 is twice that. The count of 1 also
  // guards against a repeat for the second leg.
  EXPECT_EQ(std::count(defaulted.begin(), defaulted.end(),
                       "transformer mid: v_nom_to 240 is about twice the 120 V the secondary bus states phase to "
                       "neutral, the value a full span reading gives; the convention is the per leg voltage"),
            1);
  // At 120 the stated voltage agrees with the band, so `last` must not be warned about.
  for (const std::string& message : defaulted) EXPECT_FALSE(message.starts_with("transformer last:")) << message;
}

// The base is sought in the stated nominal voltage, then in the voltage band of the bus or the
// source on it, and is 1 when none of these exists.
TEST(BmopfRegulators, VoltageBasesFromBandsAndSources) {
  const test::BmopfRead read = read_bmopf(R"({"meta": {"$schema": "x/0.1.0/"},
    "bus": {"pn": {"terminal_names": ["1", "n"], "vpn_min": [7000], "vpn_max": [7400]},
            "pp": {"terminal_names": ["1", "2", "3"], "vpp_min": [12000, 12000, 12000], "vpp_max": [12940, 12940, 12940]},
            "src": {"terminal_names": ["1", "3", "n"]}, "bare": {"terminal_names": ["1", "n"]}},
    "voltage_source": {"v": {"bus": "src", "terminal_map": ["1", "n"], "v_magnitude": [0, 7200]}},
    "transformer": {"single_phase_autotransformer": {
      "auto": {"bus_from": "pn", "bus_to": "bare", "terminal_map_from": ["1", "n"], "terminal_map_to": ["1", "n"],
               "s_rating": 500000, "r_series_from": 1.2, "x_series_to": 3, "tap_ratio": [0.95, 1.05], "v_nom_from": 0},
      "stated": {"bus_from": "pn", "bus_to": "bare", "terminal_map_from": ["1", "n"], "terminal_map_to": ["1", "n"],
                 "s_rating": 500000, "r_series_to": 1.2, "v_nom_from": 7000, "v_nom_to": 7100},
      "pair": {"bus_from": "pp", "bus_to": "src", "terminal_map_from": ["1", "2"], "terminal_map_to": ["1", "3"],
               "s_rating": 500000},
      "none": {}}}})");
  // The band 7000 to 7400 gives its middle, 7200. Bus `bare` states nothing, so the second winding
  // takes the base of the first.
  const DistTransformer& automatic = named(read, "auto");
  EXPECT_EQ(automatic.windings[0].v_ref, 7200.0);
  EXPECT_EQ(automatic.windings[1].v_ref, 7200.0);
  // The base is 103.68 ohms. The 1.2 ohms of the from side are about 1.157 percent, and the 3 ohms
  // stated on the to side alone are about 2.894 percent for the pair.
  const double z = 7200.0 * 7200.0 / 500000.0;
  EXPECT_DOUBLE_EQ(automatic.windings[0].r_pct, 1.2 / z * 100);
  EXPECT_DOUBLE_EQ(automatic.xsc_pct[0], 3 / z * 100);
  // The first entry of tap_ratio is the tap, and it goes on the second winding.
  EXPECT_EQ(automatic.windings[1].tap, 0.95);
  // The stated ohms are kept as well as converted.
  EXPECT_EQ(extra_text(automatic.extras, "r_series_from"), "1.2");
  // A nominal voltage that is no usable base leaves the band or source to give it.
  EXPECT_EQ(extra_text(automatic.extras, "v_nom_from"), "<absent>");
  // Stated nominal voltages are the bases, over the bus band.
  const DistTransformer& stated = named(read, "stated");
  // The 7000 here differs from the 7200 that the band of the same bus would give, so the test can
  // tell which one was used.
  EXPECT_EQ(stated.windings[0].v_ref, 7000.0);
  EXPECT_EQ(stated.windings[1].v_ref, 7100.0);
  EXPECT_DOUBLE_EQ(stated.windings[1].r_pct, 1.2 / (7100.0 * 7100.0 / 500000.0) * 100);
  EXPECT_EQ(extra_text(stated.extras, "v_nom_to"), "<absent>");
  EXPECT_EQ(extra_text(automatic.extras, "bmopf_subtype"), R"("single_phase_autotransformer")");
  const DistTransformer& pair = named(read, "pair");
  // Terminals 1 and 2 are both phases, so the phase to phase band is used, with its middle at
  // 12470. On the other side the source states 7200 after a 0 that is passed over, and √3 makes it
  // a phase to phase base.
  EXPECT_EQ(pair.windings[0].v_ref, 12470.0);
  EXPECT_EQ(pair.windings[1].v_ref, 7200.0 * k_sqrt3_transformers);
  const DistTransformer& none = named(read, "none");
  // A base of 1 keeps the voltage usable as a divisor when nothing is known, and the finding says
  // so.
  EXPECT_EQ(none.windings[0].v_ref, 1.0);
  EXPECT_EQ(none.xsc_pct, (FloatList{0}));
  EXPECT_EQ(read.messages("READ.BMOPF.VALUE_DEFAULTED"),
            (std::vector<std::string>{
                "transformer none: s_rating missing or nonpositive; impedances read as zero",
                "transformer none: neither bus states a voltage band or source; winding voltage bases read as 1"}));
}

// Four letters name two legs, two letters each, with A, B, C as terminals 1, 2, 3. A connection
// that is not recognised gives a single leg.
TEST(BmopfOpenDelta, LegsByConnectionWithUniqueNames) {
  const test::BmopfRead read = read_transformers(
      "", R"({"open_delta_regulator": {
          "R1": {"connection": "CABA", "s_rating": 1, "tap_ratio": [1.0125, 0.99375, 1.1]},
          "R2": {"connection": "ABBC", "tap_ratio": 1.0125},
          "R3": {"connection": "abbc", "terminal_map_from": ["1", "2"], "terminal_map_to": ["1", "2"]},
          "R4": {"tap_ratio": "1"}},
        "single_phase": {"R1:leg2": {}}})");
  // The name R1:leg2 belongs to a stated single-phase transformer, which is read later. Its name
  // is reserved all the same, so the second leg of R1 gets an underscore.
  std::vector<std::string> names;
  for (const DistTransformer& transformer : read->transformers) names.push_back(transformer.name);
  EXPECT_EQ(names, (std::vector<std::string>{"R1", "R1:leg2_", "R2", "R2:leg2", "R3", "R4", "R1:leg2"}));
  // CABA splits into CA and BA, hence terminals 3, 1 for the first leg and 2, 1 for the second.
  // The order of the letters is kept, as it fixes the polarity.
  const DistTransformer& first = named(read, "R1");
  EXPECT_EQ(first.windings[0].terminal_map, (StringList{"3", "1"}));
  EXPECT_EQ(first.windings[1].terminal_map, (StringList{"3", "1"}));
  // The taps are handed out by leg, 1.0125 and then 0.99375. The third entry has no leg.
  EXPECT_EQ(first.windings[1].tap, 1.0125);
  const DistTransformer& second = named(read, "R1:leg2_");
  EXPECT_EQ(second.windings[0].terminal_map, (StringList{"2", "1"}));
  EXPECT_EQ(second.windings[1].tap, 0.99375);
  // A scalar tap applies to both legs.
  EXPECT_EQ(named(read, "R2:leg2").windings[1].tap, 1.0125);
  // The letters are matched with case, so `abbc` is not split and the terminals stated on the
  // element are used.
  EXPECT_EQ(named(read, "R3").windings[0].terminal_map, (StringList{"1", "2"}));
  EXPECT_TRUE(std::isnan(named(read, "R4").windings[1].tap));
  EXPECT_EQ(read.messages("READ.BMOPF.TRANSFORMER_OPEN_DELTA_SPLIT"),
            (std::vector<std::string>{
                "transformer R1: open_delta_regulator (connection CABA) reads as legs `R1` and `R1:leg2_`",
                "transformer R2: open_delta_regulator (connection ABBC) reads as legs `R2` and `R2:leg2`"}));
  // R4 states no connection, so the quoted name in its message is empty.
  EXPECT_EQ(read.messages("READ.BMOPF.VALUE_UNSUPPORTED"),
            (std::vector<std::string>{
                "transformer R3: open delta connection `abbc` is outside the schema; read as one leg on the stated "
                "terminals",
                "transformer R4: open delta connection `` is outside the schema; read as one leg on the stated "
                "terminals"}));
}

TEST(BmopfNWinding, PercentImpedancesOnTheWindingBases) {
  // Winding 1 gives its voltage as v_nom and winding 2 as v_ref. Transformer `bad` mixes a winding
  // that is no object with one whose members have the wrong types.
  const test::BmopfRead read = read_transformers("", R"({"n_winding": {"t": {"s_rating": 1000, "x_sc": {"1_2": 3.0},
      "windings": [
        {"terminal_map": ["1", "2", "3", "4"], "v_nom": 7.2, "r_winding": 0.5, "delta_roll": 1.0, "site": "a"},
        {"terminal_map": ["1", "2", "3", "4"], "v_ref": 0.24, "r_winding": 0.5, "connection": "Dyn",
         "i_max": [10], "delta_roll": -1}]},
      "bad": {"windings": [7, {"configuration": 5, "connection": "DELTA", "terminal_map": ["1", "2", "3"],
                               "tap_ratio": [1]}]}}})");
  const DistTransformer& t = named(read, "t");
  ASSERT_EQ(t.windings.size(), 2u);
  // Four terminals on a wye make three phases, so the base is 3 · 7.2² / 1000 = 0.15552 ohms, and
  // 0.5 ohms are about 321.5 percent. The stated voltage is per phase, while v_ref is stored line
  // to line, so it is multiplied by √3.
  EXPECT_DOUBLE_EQ(t.windings[0].r_pct, (0.5 / (((3 * 7.2) * 7.2) / 1000)) * 100);
  EXPECT_DOUBLE_EQ(t.windings[0].v_ref, 7.2 * k_sqrt3_transformers);
  // The voltage is taken back from the stored line to line value, which may differ from 7.2 in the
  // last bits. The reactance of pair 1_2 is put on the base of its first winding, about 1929
  // percent.
  const double v = (7.2 * k_sqrt3_transformers) / k_sqrt3_transformers;
  const double z = ((3 * v) * v) / 1000;
  EXPECT_DOUBLE_EQ(t.xsc_pct[0], (3.0 / z) * 100);
  EXPECT_EQ(t.phases, 3u);
  EXPECT_EQ(extra_text(t.extras, "bmopf_power_base"), "1000.0");
  // Windings are numbered from 0 in this record but from 1 in bmopf_delta_rolls below. A roll of 1
  // is the default and is left out there.
  EXPECT_EQ(extra_text(t.extras, "bmopf_winding_metadata"), R"({"0":{"site":"a"},"1":{"i_max":[10]}})");
  EXPECT_EQ(extra_text(t.extras, "bmopf_delta_rolls"), R"({"2":-1})");
  EXPECT_EQ(extra_text(t.extras, "bmopf_subtype"), R"("n_winding")");
  // The entry 7 is skipped, which leaves one winding and so no pair to state. Its configuration is
  // present, though not text, and keeps connection from being read, so it is wye and not delta.
  const DistTransformer& bad = named(read, "bad");
  ASSERT_EQ(bad.windings.size(), 1u);
  EXPECT_EQ(bad.windings[0].conn, WindingConnection::wye);
  EXPECT_TRUE(std::isnan(bad.windings[0].tap));
  EXPECT_TRUE(bad.xsc_pct.empty());
  // A missing rating is stored as null, which differs from an absent key.
  EXPECT_EQ(extra_text(bad.extras, "bmopf_power_base"), "null");
  EXPECT_EQ(read.messages("READ.BMOPF.SOURCE_MALFORMED"),
            (std::vector<std::string>{"transformer bad: winding 1 is not an object; skipped"}));
  EXPECT_EQ(read.messages("READ.BMOPF.VALUE_UNSUPPORTED"),
            (std::vector<std::string>{"transformer t: winding 2 connection `DYN` is not WYE or DELTA; read as WYE"}));
  // `site` is reported because it is unknown to the schema. i_max is kept in the same record
  // without a finding.
  EXPECT_EQ(read.messages("READ.BMOPF.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{"transformer t: 1 winding member(s) outside the schema kept in "
                                      "bmopf_winding_metadata: windings[0].site"}));
}

// One winding more than the limit shows that the first 64 are kept and that the message gives the
// stated count, 65.
TEST(BmopfNWinding, AtMostSixtyFourWindings) {
  std::string windings;
  for (int i = 0; i < 65; ++i) windings += std::string(i > 0 ? "," : "") + R"({"v_nom": 1})";
  const test::BmopfRead read = read_transformers("", R"({"n_winding": {"t": {"windings": [)" + windings + "]}}}");
  EXPECT_EQ(read->transformers[0].windings.size(), 64u);
  EXPECT_EQ(read.messages("READ.BMOPF.RECORD_DROPPED"),
            (std::vector<std::string>{
                "transformer t: 65 windings exceed the supported maximum of 64; the rest are ignored"}));
}

TEST(BmopfTransformerMerge, ExtrasFillInAndAddTheirSubtypes) {
  // The extras hold three kinds of entries: more members for stated transformers, new names under
  // a subtype, and T1, which stands where a subtype should be.
  const test::BmopfRead read = read_bmopf(R"({"meta": {"$schema": "x/0.1.0/"},
    "transformer": {"open_delta_regulator": {"R1": {"connection": "ABBC", "a": 1}}, "single_phase": {"S": {}}},
    "extras": {"transformer": {"open_delta_regulator": {"R1": {"a": 2, "b": 3}, "R2": {"connection": "BCAC"}},
                               "single_phase": {"S": {"tap": 1.5}, "S2": {}}, "T1": {"s_rating": 1}}}})");
  std::vector<std::string> names;
  for (const DistTransformer& transformer : read->transformers) names.push_back(transformer.name);
  // R2 is added from the extras and split into legs like a stated regulator, while S2 and T1 bring
  // no transformer.
  EXPECT_EQ(names, (std::vector<std::string>{"R1", "R1:leg2", "R2", "R2:leg2", "S"}));
  // A stated member wins over the one in the extras, so a stays 1. The missing b is filled in, as
  // is the tap of S, which shows that filling in happens before the windings are built.
  EXPECT_EQ(extra_text(named(read, "R1").extras, "a"), "1");
  EXPECT_EQ(extra_text(named(read, "R1").extras, "b"), "3");
  EXPECT_EQ(named(read, "S").windings[0].tap, 1.5);
  EXPECT_EQ(read.messages("READ.BMOPF.FIELD_DROPPED"),
            (std::vector<std::string>{"extras.transformer: 2 entr(ies) reach no transformer the document declares and "
                                      "were dropped: T1, single_phase.S2"}));
  // Without any transformer to fill in, one general message replaces the list of names.
  const test::BmopfRead none = read_bmopf(R"({"extras": {"transformer": {"T1": {"s_rating": 1}}}})");
  EXPECT_TRUE(none->transformers.empty());
  EXPECT_EQ(none.messages("READ.BMOPF.FIELD_DROPPED"),
            (std::vector<std::string>{"`extras.transformer` carries fields for transformers the document does not "
                                      "declare; the fields are dropped"}));
  // A transformer declared under a known subtype in the extras is read even when the document has
  // no transformer table.
  const test::BmopfRead declared_there = read_bmopf(R"({"extras": {"transformer": {"n_winding": {"T1": {}}}}})");
  EXPECT_EQ(declared_there->transformers.size(), 1u);
  EXPECT_TRUE(declared_there.messages("READ.BMOPF.FIELD_DROPPED").empty());
  const test::BmopfRead dropped = read_bmopf(R"({"transformer": {"n_winding": [], "wye_delta": {"T1": 5, "T2": {}}}})");
  EXPECT_EQ(dropped->transformers.size(), 1u);
  // Elements inside a subtype are reported before subtypes that are no objects themselves. T2 is
  // still read beside the dropped T1.
  EXPECT_EQ(dropped.messages("READ.BMOPF.RECORD_DROPPED"),
            (std::vector<std::string>{"transformer.wye_delta: 1 element(s) are not objects and were dropped: T1",
                                      "transformer: 1 element(s) are not objects and were dropped: n_winding"}));
}

}  // namespace
}  // namespace kelvane::dist::bmopf_transformers_tests

namespace kelvane::dist::bmopf_transformers_tests {
namespace {

// The ids are unsorted and b1 stands at positions 0 and 4, so the test shows that the later one
// wins whatever order the index keeps inside.
TEST(BmopfBusIndexTest, LastPositionOfARepeatedId) {
  std::vector<DistBus> buses(5);
  const char* ids[] = {"b1", "a", "c", "a0", "b1"};
  for (std::size_t i = 0; i < buses.size(); ++i) buses[i].id = ids[i];
  const BmopfBusIndex index(buses);
  EXPECT_EQ(index.find("b1"), 4u);
  // The ids a and a0 share a prefix and must still be told apart. Case counts too, so B1 is not
  // found.
  EXPECT_EQ(index.find("a"), 1u);
  EXPECT_EQ(index.find("a0"), 3u);
  EXPECT_EQ(index.find("B1"), std::nullopt);
  EXPECT_TRUE(BmopfBusIndex({}).empty());
}

}  // namespace
}  // namespace kelvane::dist::bmopf_transformers_tests
