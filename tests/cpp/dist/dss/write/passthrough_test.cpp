// Tests of extras written back as OpenDSS properties and the extras readers and element checks.
#include "dist/dss/write/passthrough.h"

#include <gtest/gtest.h>

#include "dist/dss/write/write_support.h"
#include "dist/support/networks.h"

namespace kelvane::dist::write_passthrough_tests {
namespace {

using testing::extras_of;
using testing::finding_lines;

// Each test runs one writer helper on small hand-built extras, sources, matrices or inverters,
// then compares both the returned value and the findings left in a `DssWriterState`. The state
// collects findings across calls, so a test that makes several calls checks them together at the
// end, in call order. Working copies of extras are consumed by the helper that uses them, and what
// remains in the copy shows what was taken.
TEST(DssPassthrough, ClassPropertiesAreWrittenTheRestReported) {
  struct Case {
    std::string_view class_label;
    std::string extras;
    std::string text;
    std::vector<std::string> findings;
  };
  // Keys with no place in the class are reported, but `pmd_status` and `bmopf_subtype` are skipped
  // without a finding. Property names match without regard to case and each property is written
  // once: `riseFallLimit` is written as spelled, so `risefalllimit` is reported. The last two
  // cases cover a line break, which becomes a blank so the value cannot start a new script line,
  // and a value that no quote pair can hold, which is dropped.
  const std::vector<Case> cases{
      {"load", R"({"vminpu": 0.95, "pmd_status": "DISABLED", "foo": 1})", " vminpu=0.95",
       {"EMIT.DSS.EXTRAS_DROPPED: load l: extra `foo` is not a dss property; dropped from the output"}},
      {"transformer", R"({"%loadloss": "0.5", "kvs": [1, 2]})", " %loadloss=0.5",
       {"EMIT.DSS.EXTRAS_DROPPED: transformer l: extra `kvs` is not a dss property; dropped from the output"}},
      {"linecode", R"({"normamps": 300, "like": "a b", "bmopf_subtype": "x"})", " like=(a b) normamps=300", {}},
      {"invcontrol", R"({"riseFallLimit": 2, "risefalllimit": 3})", " riseFallLimit=2",
       {"EMIT.DSS.EXTRAS_DROPPED: invcontrol l: extra `risefalllimit` is not a dss property; dropped from the output"}},
      {"nosuchclass", R"({"like": "x"})", "",
       {"EMIT.DSS.EXTRAS_DROPPED: nosuchclass l: extra `like` is not a dss property; dropped from the output"}},
      {"load", R"({"class": -0.0, "daily": "a\nRedirect evil.dss"})", " class=0 daily=(a Redirect evil.dss)",
       {"EMIT.DSS.VALUE_SUBSTITUTED: load l: extra `daily` value holds a line break; written with a blank in its "
        "place"}},
      {"load", R"({"daily": "a )]}\"'"})", "",
       {"EMIT.DSS.VALUE_SUBSTITUTED: load l: extra `daily` value `a )]}\"'` contains every dss quote closer and splits "
        "when scanned bare; dropped"}},
  };
  for (const Case& c : cases) {
    // A fresh state per case keeps the findings of one case out of the next comparison.
    DssWriterState state;
    EXPECT_EQ(passthrough_extras(state, c.class_label, "l", copy_extras(extras_of(c.extras))), c.text) << c.extras;
    EXPECT_EQ(finding_lines(state), c.findings) << c.extras;
  }
}

TEST(DssPassthrough, SeriesImpedanceExtras) {
  DssWriterState state;
  // The working copies view the extras they were made from.
  const Extras usable_extras = extras_of(R"({"rs": [[0.1, 0.02], [0.02, 0.1]], "xs": [[0.3]], "z": 1})");
  // Here `rs` is a flat list instead of a list of rows, so it fails as a matrix although its
  // entries are numbers.
  const Extras flat_extras = extras_of(R"({"rs": [0.1, 0.02], "xs": [[0.3]]})");
  const Extras one_extras = extras_of(R"({"xs": [[0.3]]})");
  DssExtrasCopy usable = copy_extras(usable_extras);
  // The diagonal gives the self value and the off-diagonal entry the mutual one: `rs` yields 0.1
  // and 0.02. The 1x1 `xs` has no off-diagonal entry, so its mutual value comes out as 0.
  const std::optional<DssSeriesImpedance> z = take_series_impedance_extras(state, usable, "rs", "xs", "vsource s");
  ASSERT_TRUE(z);
  EXPECT_EQ(std::vector<double>({z->r_self, z->r_mutual, z->x_self, z->x_mutual}),
            std::vector<double>({0.1, 0.02, 0.3, 0.0}));
  // Success removes `rs` and `xs` from the copy, so a later pass over the extras does not meet
  // them again; `z` stays.
  EXPECT_EQ(usable.size(), 1u);

  DssExtrasCopy flat = copy_extras(flat_extras);
  EXPECT_FALSE(take_series_impedance_extras(state, flat, "rs", "xs", "vsource s"));
  // A refused pair is left whole, including the usable `xs`, so both keys can still be handled as
  // ordinary extras.
  EXPECT_EQ(flat.size(), 2u);
  DssExtrasCopy one = copy_extras(one_extras);
  EXPECT_FALSE(take_series_impedance_extras(state, one, "rs", "xs", "vsource s"));
  // With neither key present there is nothing to report, which is why four calls leave just two
  // findings.
  DssExtrasCopy none;
  EXPECT_FALSE(take_series_impedance_extras(state, none, "rs", "xs", "vsource s"));
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{
                "EMIT.DSS.EXTRAS_DROPPED: vsource s: series impedance extras unusable (`rs` is not a numeric matrix, "
                "`xs` is usable); left in extras",
                "EMIT.DSS.EXTRAS_DROPPED: vsource s: series impedance extras unusable (`rs` is missing, `xs` is "
                "usable); left in extras"}));
}

TEST(DssPassthrough, VoltageSourceNumbers) {
  DssWriterState state;
  VoltageSource source = testing::source("s", "a", {"1"});
  source.extras = extras_of(R"({"basekv": "12.47", "pu": 1.02, "angle": true, "x": "inf"})");
  // A number held as text is parsed, so "12.47" counts the same as 12.47.
  EXPECT_EQ(check_vsource_number_extra(state, source, "basekv"), 12.47);
  EXPECT_EQ(check_vsource_number_extra(state, source, "pu"), 1.02);
  EXPECT_EQ(check_vsource_number_extra(state, source, "angle"), std::nullopt);
  // The text "inf" parses as a number, so a value is returned and no finding is made; finiteness
  // is not tested by this helper.
  EXPECT_TRUE(check_vsource_number_extra(state, source, "x"));
  // An absent key also gives no value, but silently, unlike the boolean `angle`, which is present
  // and unusable.
  EXPECT_EQ(check_vsource_number_extra(state, source, "missing"), std::nullopt);
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{"EMIT.DSS.VALUE_DEFAULTED: vsource s: angle extra `true` does not parse as a "
                                      "number; using the derived value"}));
}

TEST(DssPassthrough, UniformBranchMatrices) {
  // In a closed ring of three nodes each node touches two branches, so equal unit branches give 2
  // on the diagonal and -1 between each pair.
  const std::vector<std::pair<std::size_t, std::size_t>> ring{{0, 1}, {1, 2}, {2, 0}};
  EXPECT_TRUE(is_uniform_branch_matrix({{2, -1, -1}, {-1, 2, -1}, {-1, -1, 2}}, ring, 3));
  // One entry at -1.01 is enough to break uniformity.
  EXPECT_FALSE(is_uniform_branch_matrix({{2, -1, -1.01}, {-1, 2, -1}, {-1, -1, 2}}, ring, 3));
  EXPECT_TRUE(is_uniform_branch_matrix({{1, -1}, {-1, 1}}, {{0, 1}}, 2));
  // The matrix that passes with its branch {0, 1} fails with an empty branch list; an all-zero
  // matrix and one with an overlong row fail too.
  EXPECT_FALSE(is_uniform_branch_matrix({{1, -1}, {-1, 1}}, {}, 2));
  EXPECT_FALSE(is_uniform_branch_matrix({{0, 0}, {0, 0}}, {{0, 1}}, 2));
  EXPECT_FALSE(is_uniform_branch_matrix({{1, -1, 0.5}, {-1, 1}}, {{0, 1}}, 2));
}

TEST(DssPassthrough, InverterChecks) {
  DssWriterState state;
  DistIbr ibr;
  ibr.name = "pv";
  ibr.prime_mover = DistPrimeMover::generic;
  ibr.extras = extras_of(R"({"kv": 0.4, "phases": 3})");
  // A generic prime mover with just `kv` and `phases` in the extras has nothing to report.
  report_ibr_unmapped_fields(state, ibr);
  EXPECT_TRUE(state.findings.empty());
  ibr.prime_mover = DistPrimeMover::battery;
  ibr.i_max = FloatList{10};
  ibr.extras = extras_of(R"({"kv": 0.4, "zz": 1})");
  report_ibr_unmapped_fields(state, ibr);
  // Phase-to-ground control passes without a finding and phase-to-phase control is refused with
  // one. An unset reference is accepted but reported as an approximated PN control, hence the
  // order of the last two findings.
  EXPECT_TRUE(check_ibr_voltage_reference(state, "pv", DistVoltageReference::pg_averaged));
  EXPECT_FALSE(check_ibr_voltage_reference(state, "pv", DistVoltageReference::pp_per_phase));
  EXPECT_TRUE(check_ibr_voltage_reference(state, "pv", std::nullopt));
  EXPECT_EQ(finding_lines(state),
            (std::vector<std::string>{
                "EMIT.DSS.FIELD_DROPPED: ibr pv: `zz` has no OpenDSS export mapping; dropped",
                "EMIT.DSS.FIELD_DROPPED: ibr pv: i_max has no OpenDSS PVSystem current limit field; dropped",
                "EMIT.DSS.FIELD_DROPPED: ibr pv: prime_mover Battery has no dedicated OpenDSS export path; emitted with "
                "the generic inverter mapping",
                "EMIT.DSS.RECORD_DROPPED: ibr pv: PP voltage control is not representable by OpenDSS InvControl; skipped",
                "EMIT.DSS.VALUE_SUBSTITUTED: ibr pv: PN voltage control is approximated by OpenDSS phase-to-ground "
                "InvControl"}));
}

}  // namespace
}  // namespace kelvane::dist::write_passthrough_tests
