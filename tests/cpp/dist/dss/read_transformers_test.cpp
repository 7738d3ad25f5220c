// Tests of the typed OpenDSS reader: transformers, their windings and reactances, and regulator
// controls with the bank marks.
#include "dist/dss/read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json/reader.h"
#include "core/source/source.h"
#include "core/validation/envelope_checks.h"
#include "core/validation/text.h"
#include "dist/dss/diagnostics.h"
#include "read_support.h"

namespace kelvane::dist {
namespace {
using test::dss_read_json;
using test::extras_of;
using test::k_pi;
using test::messages;
using test::read;
}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// The size check does not stop the test, so with no transformer at all it is at(0) that ends it,
// by throwing. The reference returned points into the result's tables, and the caller must keep
// that result in a named variable for as long as it uses the transformer.
const DistTransformer& only_transformer(const DssReadResult& result) {
  EXPECT_EQ(result.network.tables().transformers.size(), 1u);
  return result.network.tables().transformers.at(0);
}
// The transformer lives in the result: a result that ends with the statement is refused.
const DistTransformer& only_transformer(const DssReadResult&& result) = delete;

// A bare name gets two windings, each on a bus named after the transformer. The record holds volts
// and volt-amperes where the script writes thousands of them: the default 12.47 kV reads as
// 12470.0. A three-phase wye winding has four terminals, the phases and then "4".
TEST(DssReadTransformersTest, DefaultTransformer) {
  const DssReadResult result = read("New Transformer.T1");
  const DistTransformer& transformer = only_transformer(result);
  ASSERT_EQ(transformer.windings.size(), 2u);
  EXPECT_EQ(transformer.windings[0].bus, "T1_1");
  EXPECT_EQ(transformer.windings[1].bus, "T1_2");
  for (const DistWinding& winding : transformer.windings) {
    EXPECT_EQ(winding.v_ref, 12470.0);
    EXPECT_EQ(winding.s_rating, 1e6);
    EXPECT_EQ(winding.r_pct, 0.2);
    EXPECT_EQ(winding.tap, 1.0);
    EXPECT_EQ(winding.conn, WindingConnection::wye);
    EXPECT_EQ(winding.terminal_map, (StringList{"1", "2", "3", "4"}));
  }
  EXPECT_EQ(transformer.phases, 3u);
  // One reactance per pair of windings, so n windings give n(n-1)/2 values: 1 for two windings, 3
  // for three.
  EXPECT_EQ(transformer.xsc_pct, FloatList{7.0});
  EXPECT_EQ(result.network.tables().defaulted_properties.at("transformer.T1"),
            (std::vector<std::string>{"xhl", "kv", "kva"}));
}

// A code sets the losses and limits it has no value for too: what an earlier code set goes.
TEST(DssReadTransformersTest, ACodeTakenLaterSetsTheValuesItStatesNone) {
  // The order within each line decides the outcome. The `%imag=2` before `xfmrcode=lossy` gives
  // way to the code, and taking `plain` then drops what `lossy` set as well as the `emerghkva=900`
  // written just before it. Only `thermal=3`, written after the last code, survives as extra text.
  const DssReadResult result = read(
      "New XfmrCode.lossy phases=1 windings=2 %noloadloss=4 %imag=9 maxtap=1.2 normhkva=600\n"
      "New XfmrCode.plain phases=1 windings=2 xhl=6\n"
      "New Transformer.T %imag=2 xfmrcode=lossy\n"
      "Edit Transformer.T emerghkva=900 xfmrcode=plain thermal=3");
  const core::json::Value extras = only_transformer(result).extras.object();
  for (std::string_view key : {"%noloadloss", "%imag", "maxtap", "normhkva", "emerghkva"}) {
    EXPECT_FALSE(extras.find(key).has_value()) << key;
  }
  EXPECT_EQ(extras.find("xfmrcode")->as_string(), "plain");
  EXPECT_EQ(extras.find("thermal")->as_string(), "3");
}

// With three windings the values stand in the order 1-2, 1-3, 2-3, that is xhl, xht, xlt.
TEST(DssReadTransformersTest, Reactances) {
  struct Case {
    std::string_view script;
    FloatList xsc;
  };
  // Stating `xhl` on a line makes the other pairs take 35 and 30, while a transformer that states
  // no reactance has 30 and 30. When `xhl` and `xscarray` share a line, `xhl` wins whichever comes
  // first; an array on a continuation line is taken after it and replaces all three. The digits of
  // an `x` property name a pair in either order, so `x21` is `x12`, and a pair beyond the winding
  // count, such as `x14` of three windings, changes nothing.
  const std::vector<Case> cases{
      {"New Transformer.T windings=3", {7, 30, 30}},
      {"New Transformer.T windings=3 xhl=8", {8, 35, 30}},
      {"New Transformer.T windings=3\n~ xht=20 xlt=25", {7, 20, 25}},
      {"New Transformer.T windings=3 xscarray=(1 2 3)", {1, 2, 3}},
      {"New Transformer.T windings=3 xscarray=(1 2 3) xhl=5", {5, 35, 30}},
      {"New Transformer.T windings=3 xhl=5 xscarray=(1 2 3)", {5, 35, 30}},
      {"New Transformer.T windings=3 xhl=5\n~ xscarray=(1 2 3)", {1, 2, 3}},
      {"New Transformer.T xscarray=(1 2 3)", {7}},
      {"New Transformer.T x21=9", {9}},
      {"New Transformer.T windings=3 x14=9", {7, 30, 30}},
      {"New Transformer.T windings=3 x32=4", {7, 30, 4}},
      // OpenDSS reads a zero XHL, XHT or XLT as a hundred times its default; zeros of X13, X23 and
      // xscarray as zeros.
      {"New Transformer.T xhl=0", {700}},
      {"New Transformer.T windings=3 x12=0 xht=0", {700, 3500, 30}},
      {"New Transformer.T windings=3 x13=0 x23=0", {7, 0, 0}},
      {"New Transformer.T windings=3 xscarray=(0 0 0)", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    EXPECT_EQ(only_transformer(result).xsc_pct, c.xsc) << c.script;
  }
  EXPECT_EQ(messages(read("New Transformer.T windings=3 x12=0 xlt=0")),
            (std::vector<std::string>{"READ.DSS.VALUE_DEFAULTED: transformer T: a zero reactance is read as OpenDSS "
                                      "reads it, a hundred times its default (`xhl` as 700 %, `xlt` as 3000 %)"}));
  // Two windings have 2*1/2 = 1 pair, so an array of three is refused whole and none of its values
  // is used. The default then applies, which is why `xhl` is still listed as defaulted below.
  // `x11` names no pair of different windings and is kept as text.
  const DssReadResult wrong = read("New Transformer.T xscarray=(1 2 3) x11=9");
  EXPECT_EQ(messages(wrong).back(), "READ.DSS.VALUE_DEFAULTED: transformer T: xscarray has 3 values; expected 1 for 2 "
                                    "windings; retained reactances apply");
  EXPECT_EQ(only_transformer(wrong).extras.find("x11")->as_string(), "9");
  EXPECT_EQ(wrong.network.tables().defaulted_properties.at("transformer.T").front(), "xhl");
  // One entry that does not evaluate spoils its whole list: the good `1` is not applied either.
  // The raw text goes to extras without its parentheses, and there is one finding per list.
  const DssReadResult bad = read("New Transformer.T xscarray=(1 x) kvs=(1 y)");
  EXPECT_EQ(messages(bad), (std::vector<std::string>{
                               "READ.DSS.VALUE_DEFAULTED: transformer T: `xscarray` value `1 x` does not evaluate; "
                               "the retained reactances kept",
                               "READ.DSS.VALUE_DEFAULTED: transformer T: `kvs` value `1 y` does not evaluate; the "
                               "windings' values kept"}));
  EXPECT_EQ(only_transformer(bad).extras, extras_of(R"({"kvs": "1 y", "xscarray": "1 x"})"));
}

// A winding's bus read again (by "bus" or "buses") replaces the name and the nodes it held; a
// winding that names none is on the bus OpenDSS names after it, "<name>_<k>".
TEST(DssReadTransformersTest, WindingBusesReadAgainReplaceWhatTheyHeld) {
  struct Case {
    std::string_view script;
    std::vector<std::string> buses;
    std::vector<StringList> maps;
  };
  // Written nodes overlay the default map "1 2 3 4" from its start and leave the rest: `m.2` gives
  // "2 2 3 4", and `d.2.1.3` gives "2 1 3 4". Each reading starts from that default and not from
  // the earlier map, so `a.3.2.1` followed by a plain `b` is back at "1 2 3 4".
  const std::vector<Case> cases{
      {"New Transformer.T wdg=1 bus=a.3.2.1 bus=b", {"b", "T_2"}, {{"1", "2", "3", "4"}, {"1", "2", "3", "4"}}},
      {"New Transformer.T buses=[a.3.2.1 c]\n~ buses=[b d.2.1.3]", {"b", "d"}, {{"1", "2", "3", "4"}, {"2", "1", "3", "4"}}},
      // A list leaves the last winding the one a later `bus` sets.
      {"New Transformer.T buses=[a.3.2.1 c.1.3.2] bus=e", {"a", "e"}, {{"3", "2", "1", "4"}, {"1", "2", "3", "4"}}},
      {"New Transformer.T windings=3 wdg=2 bus=m.2", {"T_1", "m", "T_3"},
       {{"1", "2", "3", "4"}, {"2", "2", "3", "4"}, {"1", "2", "3", "4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const DssReadResult result = read(c.script);
    const DistTransformer& transformer = only_transformer(result);
    // The sizes must agree before the loop indexes windings by the expected buses, hence an
    // assertion that stops the test.
    ASSERT_EQ(transformer.windings.size(), c.buses.size());
    for (std::size_t k = 0; k < c.buses.size(); ++k) {
      EXPECT_EQ(transformer.windings[k].bus, c.buses[k]);
      EXPECT_EQ(transformer.windings[k].terminal_map, c.maps[k]);
    }
  }
}

// Transformers read one after another (the replay's working storage handed on from one to the
// next) read as each does alone: windings and their buses, reactances, extras and findings, whatever
// the transformer before held (more windings, buses, a reset of its windings, unusable values).
TEST(DssReadTransformersTest, ATransformerReadsAsItDoesAlone) {
  // An empty entry, first in each of these lists, leaves that property out, so that a transformer
  // which states nothing can follow one that states much.
  const std::vector<std::string> shapes{"",           "windings=3",     "windings=1", "phases=1",
                                        "windings=2", "windings=4 wdg=4", "phases=2 windings=3"};
  // `@` stands for a prefix of the transformer's own and is filled in below. The last entry holds
  // a node that is no number and then restates the winding count on a continuation line.
  const std::vector<std::string> buses{"",
                                       "buses=[@a @b]",
                                       "buses=[@a.1.2.3 @b.3.2.1.0]",
                                       "wdg=1 bus=@a wdg=2 bus=@b.1",
                                       "wdg=2 bus=@b.2.1",
                                       "buses=[@a @b @c]",
                                       "buses=[@a.x @b]\n~ windings=2"};
  const std::vector<std::string> ratings{"",
                                         "kvs=[12.47 4.16] kvas=[500 500]",
                                         "wdg=1 kv=115 kva=5000 %r=0.5 conn=delta\n~ wdg=2 kv=4.16 kva=5000",
                                         "kvs=[12 x] taps=[1 1.05] %rs=[1 1]",
                                         "wdg=1 rneut=2 xneut=bad tap=1.1",
                                         "%loadloss=0.4 %noloadloss=0.1 kva=oops"};
  const std::vector<std::string> reactances{"", "xhl=8", "x12=3 x13=4 x23=5", "xscarray=[1 2 3]", "xhl=2\n~ xht=9",
                                            "xscarray=[4]", "%imag=0.2"};
  std::vector<std::string> transformers;
  // The seed is fixed, so a failure comes back on the next run.
  std::uint64_t state = 4242;
  std::array<std::size_t, 4> last{};
  // A linear congruential step that wraps modulo 2^64, which unsigned arithmetic defines. The high
  // bits are used because the low bits of such a generator repeat after short periods. A slot
  // takes a new choice in about one step of three and otherwise repeats its last one, so
  // neighbouring transformers often share some properties and differ in others.
  const auto pick = [&](std::size_t slot, const std::vector<std::string>& choices) -> const std::string& {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    if ((state >> 33) % 3 == 0) last[slot] = (state >> 40) % choices.size();
    return choices[last[slot]];
  };
  for (std::size_t i = 0; i < 300; ++i) {
    // Each on buses of its own, so that no other transformer changes their terminals.
    std::string written = core::str_cat("New Transformer.t", i, " ", pick(0, shapes), " ", pick(1, buses), " ",
                                        pick(2, ratings), " ", pick(3, reactances), "\n");
    // Turns `buses=[@a @b]` of transformer 12 into `buses=[t12_a t12_b]`. The search can go on
    // from the same position because the text put in holds no `@`.
    for (std::size_t at = written.find('@'); at != std::string::npos; at = written.find('@', at)) {
      written.replace(at, 1, core::str_cat("t", i, "_"));
    }
    transformers.push_back(std::move(written));
  }
  // Each text ends in a newline, so they can be joined as they are, and a `~` line continues its
  // own transformer.
  std::string script;
  for (const std::string& transformer : transformers) script += transformer;
  const DssReadResult together = read(script);
  const std::vector<DistTransformer>& read_together = together.network.tables().transformers;
  ASSERT_EQ(read_together.size(), transformers.size());
  // Gathers the findings of the single reads in script order, which is the order the joint read is
  // expected to report them in. The magnetising finding is set apart because its text differs
  // between the two: it carries a count and a list of names.
  std::vector<std::string> alone_findings;
  constexpr std::string_view k_head = "READ.DSS.RETAINED_SOURCE_ONLY: ";
  constexpr std::string_view k_tail =
      " transformer(s) state a magnetising branch (%noloadloss, %imag) the transformer record has no place for; "
      "the network leaves it out and the texts are kept in extras: ";
  // The start of that finding when a single transformer is read: its count is then 1, and the name
  // follows.
  const std::string magnetising_alone = core::str_cat(k_head, 1, k_tail);
  std::string magnetised;
  for (std::size_t i = 0; i < transformers.size(); ++i) {
    const DssReadResult alone = read(transformers[i]);
    EXPECT_EQ(read_together[i], only_transformer(alone)) << transformers[i];
    const std::string key = core::str_cat("transformer.t", i);
    const auto& defaulted_together = together.network.tables().defaulted_properties;
    const auto& defaulted_alone = alone.network.tables().defaulted_properties;
    EXPECT_EQ(defaulted_together.contains(key), defaulted_alone.contains(key)) << transformers[i];
    // The check above only records a mismatch and goes on, so both maps are tested again here
    // before at(), which would throw for a missing key.
    if (defaulted_alone.contains(key) && defaulted_together.contains(key)) {
      EXPECT_EQ(defaulted_together.at(key), defaulted_alone.at(key)) << transformers[i];
    }
    for (std::string& finding : messages(alone)) {
      // The magnetising branch is reported once per read, naming every transformer that states one.
      if (finding.starts_with(magnetising_alone)) {
        // The name is the last word of the finding. The names are joined by ", " in script order,
        // as the joint finding lists them.
        magnetised += core::str_cat(magnetised.empty() ? "" : ", ", finding.substr(finding.rfind(' ') + 1));
      } else {
        alone_findings.push_back(std::move(finding));
      }
    }
  }
  // With no such transformer the count below would still come out as 1, and a finding would be
  // expected that no read reports.
  ASSERT_FALSE(magnetised.empty());
  // The count is the number of commas plus one: three names have two commas between them. The
  // joint finding is expected after all the others, so it is added last.
  alone_findings.push_back(
      core::str_cat(k_head, std::count(magnetised.begin(), magnetised.end(), ',') + 1, k_tail, magnetised));
  EXPECT_EQ(messages(together), alone_findings);
}

// A winding count or a code stated again keeps the winding OpenDSS addresses: the values after it
// go to that winding, or, where the new count has no such winding, to none until one is selected
// (reported once). The buses of the windings OpenDSS's count had stay; a list grows no count there.
TEST(DssReadTransformersTest, CountStatedAgainKeepsTheWindingAddressed) {
  // The list leaves winding 2 addressed, and `windings=2` does not move that back to winding 1, so
  // 4.16 kV lands on the second winding as 4160 V.
  const DssReadResult two_read = read("New Transformer.T buses=[a b] windings=2 kv=4.16");
  const DistTransformer& kept = only_transformer(two_read);
  EXPECT_EQ(kept.windings[0].v_ref, 12470.0);
  EXPECT_EQ(kept.windings[1].v_ref, 4160.0);
  // The count is still 2 when the list is read, so winding 2 stays the addressed one and takes
  // `kv=4`. The third winding comes only with `windings=3` and gets its default bus name, not the
  // `c` of the list.
  const DssReadResult three_read = read("New Transformer.T buses=[a b c] windings=3 kv=4");
  const DistTransformer& three = only_transformer(three_read);
  EXPECT_EQ(three.windings[1].v_ref, 4000.0);
  EXPECT_EQ(three.windings[2].bus, "T_3");
  // The list addresses winding 3, which `windings=2` then removes. Both `kv=1` and `kva=30` go
  // nowhere, but only the first is reported. `wdg=1` selects a winding again, so `kv=5` is
  // applied, and winding 2 keeps its defaults.
  const DssReadResult past = read("New Transformer.T windings=3 buses=[a b c] windings=2 kv=1 kva=30\n~ wdg=1 kv=5");
  const DistTransformer& fewer = only_transformer(past);
  EXPECT_EQ(fewer.windings[0].v_ref, 5000.0);
  EXPECT_EQ(fewer.windings[1].v_ref, 12470.0);
  EXPECT_EQ(fewer.windings[1].s_rating, 1e6);
  EXPECT_EQ(messages(past), (std::vector<std::string>{
                                "READ.DSS.VALUE_DEFAULTED: transformer T: `kv` value `1` addresses winding 3 of 2 (a "
                                "winding count or code after its selection left fewer); OpenDSS sets no winding by it, "
                                "and it is left out until a winding is selected"}));
}

TEST(DssReadTransformersTest, WindingsAndLists) {
  // Stating the count resets the windings' values even when the number is the same: the 0.48 kV
  // set before it is gone.
  const DssReadResult reset = read("New Transformer.T wdg=2 kv=0.48 windings=2");
  EXPECT_EQ(only_transformer(reset).windings[1].v_ref, 12470.0);

  // With no count stated, the list of three buses is what makes three windings. Shorter lists fill
  // from the first winding and leave the others at their defaults, as the third winding's voltage
  // shows. `LL` reads as delta, and a three-phase delta winding has no fourth terminal.
  const DssReadResult grown = read("New Transformer.T buses=[a, b.1.2.3, c] conns=[wye LL] kvs=(115 12.47)");
  const DistTransformer& three = only_transformer(grown);
  ASSERT_EQ(three.windings.size(), 3u);
  EXPECT_EQ(three.windings[2].bus, "c");
  EXPECT_EQ(three.windings[1].conn, WindingConnection::delta);
  EXPECT_EQ(three.windings[1].terminal_map, (StringList{"1", "2", "3"}));
  EXPECT_EQ(three.windings[0].v_ref, 115000.0);
  EXPECT_EQ(three.windings[2].v_ref, 12470.0);
  EXPECT_EQ(three.xsc_pct, (FloatList{7, 30, 30}));

  // Two transformers are read here, so they are indexed directly. `Delta` and `d` both read as
  // delta, and an empty value reads as wye. A single-phase delta winding maps two terminals, "1"
  // and "4".
  const DssReadResult conns = read("New Transformer.T conn=Delta\n~ wdg=2 conn=\nNew Transformer.U phases=1 conn=d");
  EXPECT_EQ(conns.network.tables().transformers[0].windings[0].conn, WindingConnection::delta);
  EXPECT_EQ(conns.network.tables().transformers[0].windings[1].conn, WindingConnection::wye);
  EXPECT_EQ(conns.network.tables().transformers[1].windings[0].terminal_map, (StringList{"1", "4"}));

  // The load loss is shared between the two windings: 1 % gives 0.5 % of resistance each. A value
  // that does not evaluate affects its own property alone, so `xneut=2` is still applied after the
  // unusable `rneut`.
  const DssReadResult losses = read("New Transformer.T %loadloss=1 normamps=100 kv=high rneut=x xneut=2");
  const DistTransformer& lossy = only_transformer(losses);
  EXPECT_EQ(lossy.windings[0].r_pct, 0.5);
  EXPECT_EQ(lossy.windings[1].r_pct, 0.5);
  EXPECT_EQ(lossy.extras, extras_of(R"({"%loadloss": "1", "kv": "high", "normamps": "100", "rneut": "x"})"));
  EXPECT_EQ(messages(losses), (std::vector<std::string>{
                                  "READ.DSS.VALUE_DEFAULTED: transformer T: `kv` value `high` does not evaluate; "
                                  "12.47 kept",
                                  "READ.DSS.VALUE_DEFAULTED: transformer T: `rneut` value `x` does not evaluate; no "
                                  "neutral resistance kept"}));
  EXPECT_EQ(lossy.windings[0].v_ref, 12470.0);
  // Unset, not zero: the bad text leaves the neutral resistance without a value.
  EXPECT_FALSE(lossy.windings[0].r_neutral);
  EXPECT_EQ(lossy.windings[0].x_neutral, 2.0);
  // `kv` was written but could not be used, so it still counts as defaulted, and here it comes
  // after the properties that were never stated.
  EXPECT_EQ(losses.network.tables().defaulted_properties.at("transformer.T"),
            (std::vector<std::string>{"xhl", "kva", "kv"}));

  // Selecting a winding beyond the count adds windings up to it, held at 64. The pairs follow from
  // the clamped count: 64*63/2 = 2016 reactances.
  const DssReadResult wide = read("New Transformer.T wdg=70");
  const DistTransformer& many = only_transformer(wide);
  EXPECT_EQ(many.windings.size(), 64u);
  EXPECT_EQ(many.xsc_pct.size(), 2016u);
  EXPECT_EQ(messages(wide), (std::vector<std::string>{
                                "READ.DSS.VALUE_CLAMPED: count property 70 exceeds the supported maximum of 64; clamped"}));
  // One value more than the maximum. The space after the last value adds no entry, so the finding
  // says 65. This clamp comes from the length of a list, and its finding names the transformer,
  // unlike the one above.
  std::string values;
  for (int i = 0; i < 65; ++i) values += "1 ";
  const DssReadResult listed = read("New Transformer.T kvs=(" + values + ")");
  EXPECT_EQ(messages(listed), (std::vector<std::string>{
                                  "READ.DSS.VALUE_CLAMPED: transformer T: winding count 65 exceeds the supported maximum "
                                  "of 64; clamped"}));
}

}  // namespace
}  // namespace kelvane::dist

namespace kelvane::dist {
namespace {

// No value means that the transformer carries no mark, which the cases below expect as
// std::nullopt.
std::optional<std::string> subtype(const DistTransformer& transformer) {
  const auto value = transformer.extras.find("bmopf_subtype");
  if (!value) return std::nullopt;
  return std::string{value->as_string()};
}

using core::str_cat;

// Writes a single-phase transformer of equal voltages and a control that names it. `more` ends the
// transformer's line, so it can add properties to the transformer but not to the control. The
// closing newline lets several be joined with `+`; each needs a name of its own within a script.
std::string regulator(std::string_view name, std::string_view bus1, std::string_view bus2, std::string_view more = "") {
  return str_cat("New Transformer.", name, " phases=1 windings=2 buses=[", bus1, " ", bus2,
                 "] kvs=[7.2 7.2] kvas=[1666 1666] xhl=1 ", more, "\nNew RegControl.C", name, " transformer=", name,
                 "\n");
}

// Each control gets a finding whether or not its transformer exists, and a control that names none
// is reported with an empty name. Both are also kept as untyped objects.
TEST(DssReadRegulatorsTest, ControlsAreReportedAndKept) {
  const DssReadResult result = read("New RegControl.R1 transformer=Nowhere vreg=120\nNew RegControl.R2 vreg=120\n");
  EXPECT_EQ(messages(result), (std::vector<std::string>{
                                  "READ.DSS.VALUE_UNSUPPORTED: regcontrol R1: voltage regulation is ignored; "
                                  "transformer `Nowhere` keeps its written taps",
                                  "READ.DSS.VALUE_UNSUPPORTED: regcontrol R2: voltage regulation is ignored; "
                                  "transformer `` keeps its written taps"}));
  ASSERT_EQ(result.network.tables().untyped.size(), 2u);
  EXPECT_EQ(result.network.tables().untyped[0].class_name, "regcontrol");
}

TEST(DssReadRegulatorsTest, SubtypeMarks) {
  struct Case {
    std::string script;
    std::vector<std::optional<std::string>> subtypes;
  };
  const std::optional<std::string> auto_tx = "single_phase_autotransformer";
  const std::optional<std::string> open_delta = "open_delta_regulator";
  // A name matches in any letter case but not with its class in front, and a second control on the
  // same transformer changes nothing. Reversed nodes (1.2 to 2.1), or a bus joined to itself, give
  // no mark. Two units between the same buses are an open delta when their nodes chain, 1.2 with
  // 2.3; 1.2 with 3.2 does not, and a third unit ends the pairing. Units may differ in taps, but a
  // differing `%imag` or `%rs` leaves both as single autotransformers.
  const std::vector<Case> cases{
      {regulator("T1", "650.1", "RG60.1"), {auto_tx}},
      {"New Transformer.T1 phases=1 buses=[650.1 RG60.1] kvs=[7.2 7.2] kvas=[1666 1666]\n"
       "New RegControl.C transformer=TRANSFORMER.T1",
       {std::nullopt}},
      {"New Transformer.Ab phases=1 buses=[650.1 RG60.1] kvs=[7.2 7.2] kvas=[1666 1666]\n"
       "New RegControl.C transformer=aB\nNew RegControl.D transformer=AB",
       {auto_tx}},
      {regulator("T1", "650.1.2", "RG60.2.1"), {std::nullopt}},
      {regulator("T1", "bus.1", "BUS.1"), {std::nullopt}},
      {regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.2.3", "b.2.3"), {open_delta, open_delta}},
      {regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.3.2", "b.3.2"), {auto_tx, auto_tx}},
      {regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.2.3", "b.2.3") + regulator("T3", "a.1.3", "b.1.3"),
       {auto_tx, auto_tx, auto_tx}},
      {regulator("T1", "a.1.2", "b.1.2", "taps=[1 1.0125]") + regulator("T2", "a.2.3", "b.2.3"),
       {open_delta, open_delta}},
      {regulator("T1", "a.1.2", "b.1.2", "%imag=1") + regulator("T2", "a.2.3", "b.2.3"), {auto_tx, auto_tx}},
      {regulator("T1", "a.1.2", "b.1.2", "%rs=[1 1]") + regulator("T2", "a.2.3", "b.2.3"), {auto_tx, auto_tx}},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const auto& transformers = result.network.tables().transformers;
    ASSERT_EQ(transformers.size(), c.subtypes.size()) << c.script;
    for (std::size_t i = 0; i < transformers.size(); ++i) {
      EXPECT_EQ(subtype(transformers[i]), c.subtypes[i]) << c.script << " transformer " << i;
    }
  }
}

// Transformers marked after other reads on the same thread are marked as on a thread of their
// own: a mark made in one read serves a later one only for the same extras and the same mark.
TEST(DssReadRegulatorsTest, MarksAfterOtherReadsAreAsOnAThreadOfTheirOwn) {
  // The order matters: the same transformer names come back with another mark or with other
  // extras, and the fifth and seventh scripts repeat the first and third after such changes.
  const std::vector<std::string> scripts{
      regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.2.3", "b.2.3"),
      regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.3.2", "b.3.2"),
      regulator("T1", "650.1", "RG60.1"),
      regulator("T1", "a.1.2", "b.1.2", "%imag=1") + regulator("T2", "a.2.3", "b.2.3"),
      regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.2.3", "b.2.3"),
      regulator("T1", "650.1", "RG60.1", "%imag=1"),
      regulator("T1", "650.1", "RG60.1"),
  };
  for (const std::string& script : scripts) {
    const DssReadResult here = read(script);
    std::optional<DssReadResult> apart;
    // The new thread has made no read before this one. It is joined within the same statement, so
    // `apart` is filled before the comparison and is never touched by two threads at once.
    std::thread{[&] { apart.emplace(read(script)); }}.join();
    EXPECT_EQ(here.network.tables().transformers, apart->network.tables().transformers) << script;
  }
}

// The mark joins each transformer's own extras, whichever of them are alike and whichever mark
// each takes.
TEST(DssReadRegulatorsTest, MarksJoinEachTransformersOwnExtras) {
  struct Case {
    std::string script;
    std::vector<std::string> extras;
  };
  // Both texts leave the JSON object open, so that a case can close it at once or add a further
  // key first.
  const std::string auto_tx = R"({"bmopf_subtype": "single_phase_autotransformer")";
  const std::string open_delta = R"({"bmopf_subtype": "open_delta_regulator")";
  // In the first case T1 and T3 have equal extras, T2 has none and T4 has another value, all under
  // one mark. In the second, both marks occur, and the open delta mark joins empty extras for T1
  // and T2 and `normamps` for T4 and T5.
  const std::vector<Case> cases{
      {regulator("T1", "a.1", "b.1", "normamps=10") + regulator("T2", "a.2", "b.2") +
           regulator("T3", "a.3", "b.3", "normamps=10") + regulator("T4", "a.3", "b.3", "normamps=20"),
       {auto_tx + R"(, "normamps": "10"})", auto_tx + "}", auto_tx + R"(, "normamps": "10"})",
        auto_tx + R"(, "normamps": "20"})"}},
      {regulator("T1", "a.1.2", "b.1.2") + regulator("T2", "a.2.3", "b.2.3") + regulator("T3", "c.1.2", "d.1.2") +
           regulator("T4", "e.1.2", "f.1.2", "normamps=10") + regulator("T5", "e.2.3", "f.2.3", "normamps=10"),
       {open_delta + "}", open_delta + "}", auto_tx + "}", open_delta + R"(, "normamps": "10"})",
        open_delta + R"(, "normamps": "10"})"}},
  };
  for (const auto& c : cases) {
    const DssReadResult result = read(c.script);
    const auto& transformers = result.network.tables().transformers;
    ASSERT_EQ(transformers.size(), c.extras.size()) << c.script;
    for (std::size_t i = 0; i < transformers.size(); ++i) {
      // The whole object is compared, so a key carried over from another transformer fails the
      // test as much as a missing mark does.
      EXPECT_EQ(transformers[i].extras, extras_of(c.extras[i])) << c.script << " transformer " << i;
    }
  }
}

}  // namespace
}  // namespace kelvane::dist
