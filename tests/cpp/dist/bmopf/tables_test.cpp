// The BMOPF table walk: document members, buses, line codes, lines, loads, equipment, voltage
// sources, extras and untyped tables.
#include "dist/bmopf/read/tables.h"

#include <gtest/gtest.h>

#include <cmath>

#include "read_support.h"

namespace kelvane::dist::bmopf_tables_tests {
namespace {

using test::extra_text;
using test::read_bmopf;

// A document with a recognised schema, so that only the findings of the tables remain.
test::BmopfRead read_tables(const std::string& members) {
  // The comma is added just when there are members, since a trailing comma would not be valid
  // JSON.
  return read_bmopf(R"({"meta": {"$schema": "x/0.1.0/"})" + std::string(members.empty() ? "" : ", ") + members + "}");
}

// The members are tried in the order meta.frequency, base_frequency, frequency, and the first one
// that is present decides, even when its value cannot be used.
TEST(BmopfTables, BaseFrequencyFromTheFirstStatedMember) {
  struct Case {
    const char* members;
    double frequency;
    bool stated;
  };
  // In the second case the text "60" ends the search, so the 50 after it is ignored and the
  // default of 60 applies with a finding. In the third the empty array counts as not stated, and
  // the first entry of [60, 50] is taken. With base_frequency -50 the default applies again,
  // although a usable 50 follows under frequency.
  const Case cases[] = {
      {R"("meta": {"frequency": 50}, "frequency": 60)", 50, true},
      {R"("meta": {"frequency": "60"}, "base_frequency": 50)", 60, false},
      {R"("meta": {"frequency": []}, "base_frequency": [60, 50])", 60, true},
      {R"("base_frequency": 0)", 60, false},
      {R"("base_frequency": -50, "frequency": 50)", 60, false},
      {R"("frequency": ["50"])", 60, false},
      {R"("meta": 5, "frequency": 50)", 50, true},
  };
  for (const Case& c : cases) {
    // The line code carries a nonzero susceptance because the default is reported just when it
    // affects a value; without it the count below would be 0 in the defaulted cases too.
    const test::BmopfRead read = read_bmopf(std::string("{") + c.members +
                                            R"(, "linecode": {"lc": {"B_from_1_1": 0.0001}}})");
    EXPECT_EQ(read->base_frequency, c.frequency) << c.members;
    EXPECT_EQ(read.messages("READ.MULTICONDUCTOR.VALUE_DEFAULTED").size(), c.stated ? 0u : 1u) << c.members;
  }
  // Two line codes with susceptance still make one finding, since the default concerns the
  // document and not a line code.
  const test::BmopfRead read = read_bmopf(R"({"linecode": {"lc": {"B_from_1_1": 0.0001}, "l2": {"B_to_1_1": 1}}})");
  EXPECT_EQ(read.messages("READ.MULTICONDUCTOR.VALUE_DEFAULTED"),
            (std::vector<std::string>{"document states no frequency and carries line susceptance; read at 60 Hz"}));
  // Both zeros, the negative one included, count as no susceptance, so the assumed frequency
  // changes nothing and stays unreported.
  const test::BmopfRead quiet = read_bmopf(R"({"linecode": {"lc": {"B_from_1_1": 0, "B_to_1_1": -0.0}}})");
  EXPECT_TRUE(quiet.messages("READ.MULTICONDUCTOR.VALUE_DEFAULTED").empty());
}

TEST(BmopfTables, NameMetaConventionsAndUntypedTables) {
  // An untyped table turns into one record per element, with the element's JSON as a single
  // unnamed property. A bare number such as d2 is kept in the same way as an object.
  const test::BmopfRead read = read_tables(R"("name": "Feeder", "terminal_conventions": {"neutral": ["n"]},
      "dc_bus": {"d1": {"v": 1}, "d2": 2}, "empty_table": {})");
  EXPECT_EQ(read->name, "Feeder");
  EXPECT_EQ(extra_text(read->extras, "bmopf_meta"), R"({"$schema":"x/0.1.0/"})");
  EXPECT_EQ(extra_text(read->extras, "bmopf_terminal_conventions"), R"({"neutral":["n"]})");
  // The empty table adds no record, so the two here are d1 and d2. It is still named in the
  // finding below.
  ASSERT_EQ(read->untyped.size(), 2u);
  EXPECT_EQ(read->untyped[0].class_name, "dc_bus");
  EXPECT_EQ(read->untyped[0].name, "d1");
  EXPECT_EQ(read->untyped[0].props, (std::vector<UntypedProperty>{{std::nullopt, R"({"v":1})"}}));
  EXPECT_EQ(read->untyped[1].props, (std::vector<UntypedProperty>{{std::nullopt, "2"}}));
  EXPECT_EQ(read.messages("READ.BMOPF.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{"top level members `dc_bus`, `empty_table` (2 names) have no typed Kelvane "
                                      "representation; kept as named JSON data"}));
  // A single table is worded without the list and the count of names.
  EXPECT_EQ(read_tables(R"("dc_bus": {"d1": {"v": 1}})").messages("READ.BMOPF.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{
                "top level `dc_bus` has no typed Kelvane representation; kept as named JSON data"}));
}

// The size guards against a finding per table and against a message that grows with the document.
TEST(BmopfTables, ManyUntypedTablesMakeOneFinding) {
  std::string members;
  for (std::size_t i = 0; i < 300'000; ++i) members += (i > 0 ? ", \"t" : "\"t") + std::to_string(i) + "\": {}";
  const test::BmopfRead read = read_tables(members);
  // Names are listed in text order, so t10 and t100 come before t2. Five are shown, and 300000 - 5
  // = 299995 are counted.
  EXPECT_EQ(read.messages("READ.BMOPF.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{"top level members `t0`, `t1`, `t10`, `t100`, `t1000` and 299995 more (300000 "
                                      "names) have no typed Kelvane representation; kept as named JSON data"}));
}

TEST(BmopfTables, MembersOutsideTheSchemaMakeOneFindingPerTable) {
  // 300,000 members in one element and a few spread over others: one finding per table, the read
  // succeeds and every member stays in its element's extras.
  std::string members = R"("line": {"L1": {"linecode": "c", "length": 1, "zz": 1}, "L2": {"length": 2, "zz": 2,)"
                        R"( "ab": 3}}, "bus": {"b": {)";
  for (std::size_t i = 0; i < 300'000; ++i) members += (i > 0 ? ", \"u" : "\"u") + std::to_string(i) + "\": 1";
  members += R"(}, "c": {"note": "x"}}, "load": {"d": {"bus": "b", "p_nom": [1], "site": 4}})";
  const test::BmopfRead read = read_tables(members);
  ASSERT_EQ(read->buses.size(), 2u);
  EXPECT_EQ(extra_text(read->buses[0].extras, "u299999"), "1");
  EXPECT_EQ(extra_text(read->buses[1].extras, "note"), R"("x")");
  const std::vector<std::string> messages = read.messages("READ.BMOPF.RETAINED_SOURCE_ONLY");
  // Names and members are counted apart. On lines, zz occurs twice and ab once, which gives 2
  // names and 3 members. On buses, u0 to u299999 and note make 300001 names, of which five are
  // shown and 299996 counted. The load table has a single such member, so its message names the
  // element instead.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "bus members `note` (1 element(s)), `u0` (1 element(s)), `u1` (1 element(s)), `u10` (1 "
                          "element(s)), `u100` (1 element(s)) and 299996 more (300001 names, 300001 members in all) "
                          "are outside the schema; kept in extras",
                          "line members `ab` (1 element(s)), `zz` (2 element(s)) (2 names, 3 members in all) are "
                          "outside the schema; kept in extras",
                          "load d: `site` is outside the schema; kept in extras"}));
}

TEST(BmopfTables, NonObjectTablesAndElementsAreReportedNotDropped) {
  // Covers three levels: a table that is no object, elements that are no objects, and plain
  // top-level members that are not read. L5 is the one proper line among them.
  const test::BmopfRead read = read_tables(R"("bus": [], "line": {"L1": 3, "L2": "x", "L3": [], "L4": null,
      "L5": {"linecode": "c", "length": 1}}, "generator": {"g": 5}, "name": 7, "note": "text", "$schema": "s",
      "frequency": 50)");
  EXPECT_TRUE(read->buses.empty());
  EXPECT_EQ(read->lines.size(), 1u);
  EXPECT_TRUE(read->generators.empty());
  EXPECT_FALSE(read->name.has_value());
  // The first three dropped names are listed and the rest become an ellipsis, so L4 shows just in
  // the count of 4. The document's own finding comes after those of the tables.
  EXPECT_EQ(read.messages("READ.BMOPF.RECORD_DROPPED"),
            (std::vector<std::string>{"generator: 1 element(s) are not objects and were dropped: g",
                                      "line: 4 element(s) are not objects and were dropped: L1, L2, L3, ...",
                                      "document: 1 element(s) are not objects and were dropped: bus"}));
  // The numeric frequency is not listed because it is a member the reader uses. A name that is not
  // text, here 7, is listed and leaves the network unnamed.
  EXPECT_EQ(read.messages("READ.BMOPF.FIELD_DROPPED"),
            (std::vector<std::string>{"document: 3 top-level member(s) are not objects and were not read: $schema, "
                                      "name, note"}));
}

TEST(BmopfBuses, TerminalsBoundsLocationAndLegacySequenceBounds) {
  // Bus a has a full location, b lacks its latitude, and c has a longitude that is text. Buses b,
  // c and d carry the older vsym arrays, with and without a newer scalar beside them.
  const test::BmopfRead read = read_tables(R"("bus": {
      "a": {"terminal_names": ["1", "2", "n"], "perfectly_grounded_terminals": ["n"], "longitude": -105.2,
            "latitude": 39.7, "v_min": [0.95, 0.95], "v_max": [1.05, 1.1], "vpn_min": [1, "x"]},
      "b": {"terminal_names": ["1"], "longitude": -105.2, "vsym_max": [0.02, 1.05, 0.03]},
      "c": {"terminal_names": ["1"], "longitude": "w", "latitude": 39.7, "vsym_min": [0, 0.9, 0], "vpos_min": 0.95},
      "d": {"terminal_names": ["1"], "vsym_min": [0.1, 0.9], "vpos_min": "high", "vn_max": [], "foo": 1}})");
  ASSERT_EQ(read->buses.size(), 4u);
  const DistBus& a = read->buses[0];
  EXPECT_EQ(a.terminals, (StringList{"1", "2", "n"}));
  EXPECT_EQ(a.grounded, (StringList{"n"}));
  EXPECT_EQ(a.location, (DistLocation{-105.2, 39.7, std::nullopt}));
  // Equal entries collapse into the scalar bound and leave the per-phase list unset. The entries
  // 1.05 and 1.1 differ, so v_max is kept per phase and its scalar stays unset.
  EXPECT_EQ(a.v_min, 0.95);
  EXPECT_FALSE(a.v_min_phase.has_value());
  EXPECT_EQ(a.v_max_phase, (FloatList{1.05, 1.1}));
  EXPECT_FALSE(a.v_max.has_value());
  ASSERT_TRUE(a.vpn_min && a.vpn_min->size() == 2);
  // An unreadable entry becomes NaN in its own place, so the length and the positions of the
  // others are kept.
  EXPECT_TRUE(std::isnan((*a.vpn_min)[1]));
  // One bus with a complete location is enough to give the network its geographic space. The
  // document names no reference system, so none is assumed.
  ASSERT_TRUE(read->geo.has_value());
  EXPECT_EQ(read->geo->space.kind, core::CoordinateSpaceKind::geographic);
  EXPECT_FALSE(read->geo->space.crs.has_value());
  EXPECT_EQ(read->geo->kind, CoordinateSource::source);

  const DistBus& b = read->buses[1];
  // A location is taken whole or not at all. The half that was stated goes to the extras, so it is
  // not lost.
  EXPECT_FALSE(b.location.has_value());
  EXPECT_EQ(extra_text(b.extras, "longitude"), "-105.2");
  // The older array is read in the order zero, positive, negative, so [0.02, 1.05, 0.03] puts 1.05
  // on the positive sequence.
  EXPECT_EQ(b.vzero_max, 0.02);
  EXPECT_EQ(b.vpos_max, 1.05);
  EXPECT_EQ(b.vneg_max, 0.03);
  const DistBus& c = read->buses[2];
  EXPECT_EQ(extra_text(c.extras, "longitude"), R"("w")");
  EXPECT_EQ(extra_text(c.extras, "latitude"), "39.7");
  // The stated scalar 0.95 wins over the 0.9 in the middle of vsym_min.
  EXPECT_EQ(c.vpos_min, 0.95);
  const DistBus& d = read->buses[3];
  // The scalar wins even when it is unreadable: NaN stands here and the older 0.9 is not used in
  // its place. An empty array, as in vn_max, counts as not stated.
  EXPECT_TRUE(std::isnan(*d.vpos_min));
  EXPECT_FALSE(d.vn_max.has_value());
  EXPECT_EQ(extra_text(d.extras, "foo"), "1");

  const std::string inferred =
      ": legacy vsym_min/vsym_max arrays mapped to the per-sequence scalars assuming zero/positive/negative order";
  EXPECT_EQ(read.messages("READ.BMOPF.VALUE_INFERRED"),
            (std::vector<std::string>{"bus b" + inferred, "bus c" + inferred, "bus d" + inferred}));
  // Bus c also has zero and negative lower bounds, but both are 0, the value the schema fixes, so
  // nothing is lost. The 0.1 of bus d would be lost and is reported.
  EXPECT_EQ(read.messages("READ.BMOPF.FIELD_DROPPED"),
            (std::vector<std::string>{"bus d: legacy vsym_min zero/negative sequence lower bounds have no slot in schema "
                                      "0.1.0 (fixed at 0); dropped"}));
  EXPECT_EQ(read.messages("READ.BMOPF.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{"bus b: longitude/latitude sideload is incomplete or nonfinite; kept in extras",
                                      "bus c: longitude/latitude sideload is incomplete or nonfinite; kept in extras",
                                      "bus d: `foo` is outside the schema; kept in extras"}));
}

TEST(BmopfLinecodes, OneTriangleAndPaddedMatrices) {
  // One triangle is enough, since a stated entry is mirrored. The size is the largest index found
  // in the group of matrices, here 3 from R_series_3_3.
  const test::BmopfRead read = read_tables(R"("base_frequency": 60, "linecode": {
      "lc": {"R_series_1_1": 1, "R_series_2_1": 0.5, "R_series_2_2": 2, "R_series_3_3": 3,
             "X_series_1_1": 4, "X_series_2_2": 5, "i_max": [400, 400, 400], "source": "catalogue", "R_series_4": 1},
      "obj": {"R_series_1_1": 1, "source": {"a": 1}}})");
  ASSERT_EQ(read->linecodes.size(), 2u);
  const DistLineCode& lc = read->linecodes[0];
  EXPECT_EQ(lc.n_conductors, 3u);
  // R_series_2_1 = 0.5 fills both (1,2) and (2,1). Entries not stated are 0.
  EXPECT_EQ(lc.r_series, (FloatMatrix{{1, 0.5, 0}, {0.5, 2, 0}, {0, 0, 3}}));
  // Reactance stops at index 2 and is padded to 3x3, which is what raises the finding about sizes.
  // A matrix with no entries at all, such as b_to, becomes zeros of the common size.
  EXPECT_EQ(lc.x_series, (FloatMatrix{{4, 0, 0}, {0, 5, 0}, {0, 0, 0}}));
  EXPECT_EQ(lc.b_to, (FloatMatrix(3, FloatList(3, 0.0))));
  EXPECT_EQ(lc.i_max, (FloatList{400, 400, 400}));
  EXPECT_EQ(lc.source, "catalogue");
  // A name with one index is no matrix entry and stays in the extras instead of enlarging the
  // matrix to 4.
  EXPECT_EQ(extra_text(lc.extras, "R_series_4"), "1");
  EXPECT_FALSE(read->linecodes[1].source.has_value());
  EXPECT_EQ(extra_text(read->linecodes[1].extras, "source"), "<absent>");
  EXPECT_EQ(read.messages("READ.BMOPF.VALUE_DEFAULTED"),
            (std::vector<std::string>{"linecode lc: matrix sizes disagree; smaller ones padded with zeros to 3x3"}));
}

TEST(BmopfLines, InlineMatricesSynthesizeUniqueLinecodes) {
  // The line names are chosen to collide with each other and with the stated line codes when case
  // is ignored. The other lines show how a stated line code and the different kinds of length are
  // handled.
  const test::BmopfRead read = read_tables(R"("linecode": {"l1": {"R_series_1_1": 1}, "a_": {"R_series_1_1": 1}},
      "line": {
        "L1": {"R_series_1_1": 0.2, "X_series_2_1": 0.1, "length": 0.5, "bus_from": "x"},
        "A": {"R_series_1_1": 1, "length": 1},
        "a": {"R_series_1_1": 1},
        "coded": {"linecode": "l1", "R_series_1_1": 3, "X_series_1_1": 4, "length": 0},
        "empty": {"linecode": ""},
        "listed": {"linecode": "l1", "length": [2], "i_max": 400, "s_max": [400, "x"]}})");
  // The line name is tried first, and underscores are added until no line code has that name,
  // ignoring case. L1 meets l1 and becomes L1_. The line a meets A, then the stated a_, and ends
  // as a__. Stated line codes come first, so they keep their names.
  std::vector<std::string> linecodes;
  for (const DistLineCode& linecode : read->linecodes) linecodes.push_back(linecode.name);
  // Lines in name order: A, L1, a, coded, empty, listed.
  EXPECT_EQ(linecodes, (std::vector<std::string>{"a_", "l1", "A", "L1_", "a__"}));
  ASSERT_EQ(read->lines.size(), 6u);
  const DistLine& l1 = read->lines[1];
  EXPECT_EQ(l1.linecode, "L1_");
  // Inline matrices are absolute values, so the length is set to 1. Keeping 0.5 would halve the
  // impedances once the length is applied.
  EXPECT_EQ(l1.length, 1.0);
  // The largest index is the 2 of X_series_2_1, so the single resistance is padded to 2x2.
  EXPECT_EQ(read->linecodes[3].n_conductors, 2u);
  EXPECT_EQ(read->linecodes[3].r_series, (FloatMatrix{{0.2, 0}, {0, 0}}));
  EXPECT_EQ(read->linecodes[3].x_series, (FloatMatrix{{0, 0.1}, {0.1, 0}}));
  // The matrix entries moved into the synthesized line code and are not repeated as extras.
  EXPECT_TRUE(l1.extras.empty());
  const DistLine& coded = read->lines[3];
  // With a line code stated, the inline entries do not replace it; they are kept as extras. A
  // length of 0 is finite and is accepted as it stands.
  EXPECT_EQ(coded.linecode, "l1");
  EXPECT_EQ(coded.length, 0.0);
  EXPECT_EQ(extra_text(coded.extras, "R_series_1_1"), "3");
  EXPECT_EQ(extra_text(coded.extras, "X_series_1_1"), "4");
  EXPECT_TRUE(std::isnan(read->lines[4].length));
  // A list is not accepted for the scalar length, and a scalar is not accepted for the list i_max.
  // The first gives NaN and the second leaves the limit unset.
  const DistLine& listed = read->lines[5];
  EXPECT_TRUE(std::isnan(listed.length));
  EXPECT_FALSE(listed.i_max.has_value());
  ASSERT_TRUE(listed.s_max && listed.s_max->size() == 2);
  EXPECT_TRUE(std::isnan((*listed.s_max)[1]));
  EXPECT_EQ(read.messages("READ.BMOPF.VALUE_INFERRED"),
            (std::vector<std::string>{"line A: inline impedance matrices read into synthesized linecode `A`",
                                      "line L1: inline impedance matrices read into synthesized linecode `L1_`",
                                      "line a: inline impedance matrices read into synthesized linecode `a__`"}));
  // Lines A and a bring no message about length. The length of A is already 1, and a states none,
  // so there is nothing that the unit length would override.
  EXPECT_EQ(read.messages("READ.BMOPF.VALUE_DEFAULTED"),
            (std::vector<std::string>{
                "line L1: inline matrix sizes disagree; smaller ones padded with zeros to 2x2",
                "line L1: inline impedance matrices are absolute, so the descriptive `length` 0.5 does not scale them; "
                "the model keeps the line at unit length",
                "line empty: `length` missing or non-finite; impedances derived from this line are undefined",
                "line listed: `length` missing or non-finite; impedances derived from this line are undefined"}));
}

// Coefficients decide before the model text. Exponents come before ZIP coefficients, and the text
// is used when neither is present.
TEST(BmopfLoads, VoltageModelByMembersThenModelText) {
  const test::BmopfRead read = read_tables(R"("load": {
      "a": {"model": "constant_impedance", "v_nom": [7200]},
      "b": {"model": "Z"},
      "c": {"model": "ZIP"},
      "d": {"model": "POWER", "alpha_z": [1]},
      "e": {"gamma_q": [2], "alpha_z": [1]},
      "f": {"model": "current", "p_nom": 5, "q_nom": [1, "x"], "configuration": "Delta"},
      "g": {}})");
  ASSERT_EQ(read->loads.size(), 7u);
  // The position in the variant identifies the model: 0 is constant power, 2 constant impedance, 3
  // ZIP and 4 exponential. The text `current` leads to 1. Changing the order of the alternatives
  // would break these numbers.
  const auto model_index = [&](std::size_t i) { return read->loads[i].voltage_model.index(); };
  EXPECT_EQ(model_index(0), 2u);
  EXPECT_EQ(std::get<ConstantImpedanceModel>(read->loads[0].voltage_model.get()).v_nom, (FloatList{7200}));
  // The single letter Z is not accepted as a model text, and ZIP without coefficients has nothing
  // to work with. Both fall back to constant power.
  EXPECT_EQ(model_index(1), 0u);
  EXPECT_EQ(model_index(2), 0u);
  // The alpha_z coefficient overrides the stated text POWER.
  EXPECT_EQ(model_index(3), 3u);
  EXPECT_EQ(std::get<ZipModel>(read->loads[3].voltage_model.get()).alpha_z, (FloatList{1}));
  // With gamma_q and alpha_z both present, the exponential model is chosen. The exponent that was
  // not stated stays an empty list and no default is filled in.
  ASSERT_EQ(model_index(4), 4u);
  EXPECT_TRUE(std::get<ExponentialModel>(read->loads[4].voltage_model.get()).gamma_p.empty());
  EXPECT_EQ(std::get<ExponentialModel>(read->loads[4].voltage_model.get()).gamma_q, (FloatList{2}));
  const DistLoad& f = read->loads[5];
  EXPECT_EQ(model_index(5), 1u);
  // A scalar p_nom is not turned into a list and leaves it empty. In q_nom the unreadable entry
  // holds its place as NaN.
  EXPECT_TRUE(f.p_nom.empty());
  ASSERT_EQ(f.q_nom.size(), 2u);
  EXPECT_TRUE(std::isnan(f.q_nom[1]));
  EXPECT_EQ(f.configuration, DistConfiguration::delta);
  // An empty load still gives a record, with constant power, wye and no voltages.
  const DistLoad& g = read->loads[6];
  EXPECT_EQ(g.bus, "");
  EXPECT_EQ(model_index(6), 0u);
  EXPECT_TRUE(std::get<ConstantPowerModel>(g.voltage_model.get()).v_nom.empty());
  EXPECT_EQ(g.configuration, DistConfiguration::wye);
}

TEST(BmopfEquipment, ShuntsGeneratorsSwitchesCapacitors) {
  // The generators differ in how their bounds and costs are stated, the switches in the type of
  // open_switch, and the shunt gives one matrix of the two.
  const test::BmopfRead read = read_tables(R"(
      "shunt": {"s": {"B_1_1": 0.5, "bus": "b", "Bus": "c"}},
      "generator": {
        "fixed": {"p_min": [1, 1, 1], "p_max": [1, 1, 1], "q_min": [0], "q_max": [1], "energy_cost_rate": 0.05},
        "range": {"p_min": [1, 1, 1], "p_max": [2, 2, 2], "cost": [0.1, 0.2]},
        "both": {"cost": 7, "energy_cost_rate": [0.3], "R_series_1_1": 1},
        "nan": {"p_min": [1, "x"], "p_max": [1, "x"]}},
      "switch": {"open": {"open_switch": true}, "text": {"open_switch": "true"}},
      "capacitor": {"none": {}, "array": {"q_rated": [100], "v_nom": 240}})");
  ASSERT_EQ(read->shunts.size(), 1u);
  // G has no entries and is filled with a zero to match the 1x1 of B, so both matrices have one
  // size.
  EXPECT_EQ(read->shunts[0].g, (FloatMatrix{{0}}));
  EXPECT_EQ(read->shunts[0].b, (FloatMatrix{{0.5}}));
  // Member names are matched with case, so `Bus` is an unknown member and does not compete with
  // `bus`.
  EXPECT_EQ(extra_text(read->shunts[0].extras, "Bus"), R"("c")");
  // Generators in name order: both, fixed, nan, range.
  ASSERT_EQ(read->generators.size(), 4u);
  // energy_cost_rate wins when both are stated. The cost of 7 is not kept, which the FIELD_DROPPED
  // finding below reports.
  EXPECT_EQ(read->generators[0].cost, (FloatList{0.3}));
  EXPECT_EQ(extra_text(read->generators[0].extras, "R_series_1_1"), "1");
  // A nominal power is derived when the lower and upper bounds agree. Here p is 1 to 1 in all
  // three entries, while q runs from 0 to 1 and gives none.
  EXPECT_EQ(read->generators[1].p_nom, (FloatList{1, 1, 1}));
  EXPECT_TRUE(read->generators[1].q_nom.empty());
  // For this field a scalar is accepted and becomes a list of one.
  EXPECT_EQ(read->generators[1].cost, (FloatList{0.05}));
  // The second entry is unreadable in both bounds. NaN does not equal NaN, so the bounds do not
  // count as agreeing.
  EXPECT_TRUE(read->generators[2].p_nom.empty());
  EXPECT_TRUE(read->generators[3].p_nom.empty());
  // With no energy_cost_rate beside it, cost is read as it stands, and there is no finding.
  EXPECT_EQ(read->generators[3].cost, (FloatList{0.1, 0.2}));
  EXPECT_TRUE(read->switches[0].open);
  // The text "true" is not a boolean, so the switch stays closed.
  EXPECT_FALSE(read->switches[1].open);
  // Capacitors: array, none.
  EXPECT_TRUE(std::isnan(read->capacitors[0].q_rated));
  // A scalar is what v_nom expects here, whereas the list given for q_rated is not read as a
  // number.
  EXPECT_EQ(read->capacitors[0].v_nom, 240.0);
  EXPECT_TRUE(std::isnan(read->capacitors[1].q_rated) && std::isnan(read->capacitors[1].v_nom));
  // A missing value is reported. The q_rated of `array` is present, though not a number, so its
  // NaN brings no message here.
  EXPECT_EQ(read.messages("READ.BMOPF.VALUE_DEFAULTED"),
            (std::vector<std::string>{"capacitor none: `q_rated` missing; read as NaN",
                                      "capacitor none: `v_nom` missing; read as NaN",
                                      "shunt s: G is 0x0 but B is 1x1; the smaller padded with zeros to 1x1"}));
  EXPECT_EQ(read.messages("READ.BMOPF.FIELD_DROPPED"),
            (std::vector<std::string>{
                "generator: `cost` beside `energy_cost_rate` is not read in 1 element(s); dropped: both"}));
}

TEST(BmopfExtras, DocumentExtrasAndVoltageSourceFillIn) {
  // The second copy of vs under extras may add members but not replace any. The entry `other` has
  // no source to fill.
  const test::BmopfRead read = read_tables(R"(
      "voltage_source": {
        "vs": {"bus": "b", "terminal_map": ["1", "n"], "v_magnitude": [1.0]},
        "costed": {"cost": [5]},
        "text": {"energy_cost_rate": "x", "cost": [5]}},
      "extras": {"ibr": [], "note": "n", "voltage_source": {"vs": {"v_magnitude": [2.0], "v_angle": [0], "z": 1},
                 "other": {"bus": "b"}}})");
  ASSERT_EQ(read->sources.size(), 3u);
  EXPECT_EQ(read->sources[0].name, "costed");
  // Without an energy_cost_rate, cost takes its place and is used up, so the extras stay empty.
  EXPECT_EQ(read->sources[0].energy_cost_rate, (FloatList{5}));
  EXPECT_TRUE(read->sources[0].extras.empty());
  // A rate that is present but unreadable still blocks the use of cost.
  EXPECT_FALSE(read->sources[1].energy_cost_rate.has_value());
  const VoltageSource& vs = read->sources[2];
  // The source keeps its own magnitude 1.0 against the 2.0 under extras. The angle it lacks is
  // filled in, and the unknown z lands in its extras.
  EXPECT_EQ(vs.v_magnitude, (FloatList{1.0}));
  EXPECT_EQ(vs.v_angle, (FloatList{0}));
  EXPECT_EQ(extra_text(vs.extras, "z"), "1");
  // The document's extras are kept whole even where parts were filled into a source, and they are
  // written with sorted keys. The ibr member stays because an array is no table of elements.
  EXPECT_EQ(extra_text(read->extras, "bmopf_extras"),
            R"({"ibr":[],"note":"n","voltage_source":{"other":{"bus":"b"},"vs":{"v_angle":[0],"v_magnitude":[2.0],"z":1}}})");
  // Here ibr is an object, so its element is read as a typed record. Nothing else remains, and the
  // document keeps no extras.
  const test::BmopfRead only_ibr = read_tables(R"("extras": {"ibr": {"i": {}}})");
  EXPECT_EQ(extra_text(only_ibr->extras, "bmopf_extras"), "<absent>");
  EXPECT_EQ(only_ibr->ibrs.size(), 1u);
}

}  // namespace
}  // namespace kelvane::dist::bmopf_tables_tests
