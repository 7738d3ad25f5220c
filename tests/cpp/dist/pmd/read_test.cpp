// The PowerModelsDistribution ENGINEERING reader: frame, conventions and tables.
#include "dist/pmd/read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "support/non_finite.h"

namespace kelvane::dist {
namespace {

using kelvane::testing::k_inf;

// The outcome of one read. `*` and `->` go through to the network's tables while `.` reaches the
// findings, so `doc->buses` and `doc.messages(...)` speak of the same document.
struct Read {
  MulticonductorNetwork network;
  std::vector<core::Diagnostic> findings;
  // Codes in the order they were reported, repeats included, so a comparison checks both order and
  // number.
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const auto& f : findings) out.emplace_back(f.code());
    return out;
  }
  // The messages of one code, in the order reported. The tests compare the whole list, so an extra
  // or a missing finding fails as well as a changed text.
  std::vector<std::string> messages(std::string_view code) const {
    std::vector<std::string> out;
    for (const auto& f : findings) {
      if (f.code() == code) out.push_back(f.message);
    }
    return out;
  }
  const MulticonductorNetworkTables& operator*() const { return *network; }
  const MulticonductorNetworkTables* operator->() const { return &*network; }
};

// A refused document is recorded as a failure without ending the test, and the caller gets a
// network as default-made. The findings are written straight into the result, so those made before
// a refusal are there too.
Read pmd_read(std::string_view text) {
  Read out;
  auto result = read_pmd_document(text, out.findings);
  if (auto* error = std::get_if<DistError>(&result)) {
    ADD_FAILURE() << display_dist_error(*error);
    return out;
  }
  out.network = std::get<MulticonductorNetwork>(std::move(result));
  return out;
}

// Gives the message of a refusal, or "accepted" when the result holds a network; `get_if` is null
// in that case. Findings are left aside here.
std::string refusal(std::string_view text) {
  std::vector<core::Diagnostic> findings;
  auto result = read_pmd_document(text, findings);
  const DistError* error = std::get_if<DistError>(&result);
  return error ? display_dist_error(*error) : std::string("accepted");
}

// Compact JSON text of one extra. A key that is missing gives "<absent>", which differs from a key
// that holds a JSON null and gives "null".
std::string extra_text(const Extras& extras, std::string_view key) {
  const std::optional<core::json::Value> value = extras.find(key);
  return value ? core::json::to_json_text(*value, core::json::Layout::compact) : std::string("<absent>");
}

TEST(PmdReadFrame, RefusesOnlyThreeCases) {
  EXPECT_TRUE(refusal("").starts_with("malformed PMD JSON: EOF while parsing a value at line 1 column 0"));
  EXPECT_EQ(refusal("[1]"), "malformed PMD JSON: top level is not an object");
  EXPECT_TRUE(refusal(R"({"data_model": "MATHEMATICAL"})")
                  .starts_with("malformed PMD JSON: `data_model` is `MATHEMATICAL`; this reader supports the ENGINEERING"));
  // The spelling of the model name may vary in case. A `data_model` that is no string, or none at
  // all, does not refuse the document.
  for (std::string_view accepted : {R"({"data_model": "engineering"})", R"({"data_model": 3})", "{}"}) {
    EXPECT_EQ(refusal(accepted), "accepted") << accepted;
  }
  // The 200 arrays are nested and also unclosed, so the check asks for a refusal without saying
  // which message it carries.
  std::string deep(200, '[');
  EXPECT_NE(refusal(R"({"x": )" + deep), "accepted");
}

TEST(PmdReadFrame, EmptyDocumentAndTopLevel) {
  // The frequency falls back to 60 Hz without a finding, as nothing in an empty document depends
  // on it. Compare the case with line susceptance further down.
  const Read empty = pmd_read("{}");
  EXPECT_EQ(empty->base_frequency, 60.0);
  EXPECT_EQ(empty->source_format, DistFormat::pmd_json);
  EXPECT_TRUE(empty->extras.empty());
  EXPECT_TRUE(empty.findings.empty());

  const Read top = pmd_read(R"({"name": "F", "files": {"a": 1}, "per_unit": true, "conductor_ids": [1, 2],
                            "settings": {"base_frequency": 50, "power_scale_factor": 1}, "foo": {"a": {"x": 1}},
                            "bar": {}, "baz": 5, "qux": "s", "generator": {"g": {"pg": [1.5]}}})");
  EXPECT_EQ(top->name, "F");
  EXPECT_EQ(top->base_frequency, 50.0);
  // `files` is kept whole here and is also taken as a table of untyped components, so it shows up
  // again below.
  EXPECT_EQ(extra_text(top->extras, "pmd_files"), R"({"a":1})");
  EXPECT_EQ(extra_text(top->extras, "pmd_per_unit"), "true");
  EXPECT_EQ(extra_text(top->extras, "pmd_conductor_ids"), "[1,2]");
  EXPECT_EQ(top->generators.at(0).p_nom, (FloatList{1500.0}));  // per_unit changes nothing
  ASSERT_EQ(top->untyped.size(), 2u);  // files.a and foo.a; bar has no entry
  EXPECT_EQ(top->untyped[1].class_name, "foo");
  EXPECT_EQ(top->untyped[1].props.at(0).value, R"({"x":1})");
  // The messages come in name order, though the document gives `files` and `foo` before `bar`.
  // `bar` is reported even with no entry to keep.
  EXPECT_EQ(top.messages("READ.PMD.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{"ENGINEERING `bar` components are not typed; kept untyped",
                                      "ENGINEERING `files` components are not typed; kept untyped",
                                      "ENGINEERING `foo` components are not typed; kept untyped"}));
  EXPECT_EQ(top.messages("READ.PMD.SOURCE_MALFORMED"),
            (std::vector<std::string>{"settings: power_scale_factor is 1; values were read as kW, kvar and kV",
                                      "settings: per_unit is true; values were read as kW, kvar and kV"}));
  EXPECT_EQ(top.messages("READ.PMD.RECORD_DROPPED"),
            (std::vector<std::string>{"document: top-level members baz, qux are not objects of elements; dropped"}));
}

TEST(PmdReadFrame, SettingsAndDefaultedFrequency) {
  // The susceptance is what makes the frequency matter: without this table, a document that states
  // none draws no finding.
  const std::string linecode = R"("linecode": {"lc": {"b_fr": [[10.0]], "b_to": [[10.0]]}})";
  const Read unstated = pmd_read("{" + linecode + "}");
  EXPECT_EQ(unstated.messages("READ.MULTICONDUCTOR.VALUE_DEFAULTED"),
            (std::vector<std::string>{
                "document states no settings.base_frequency and carries line susceptance; read at 60 Hz"}));
  // The matrix entry is in nano units and is multiplied by 2 pi f: 10 at 60 Hz gives about
  // 3.77e-6, and at 50 Hz below about 3.14e-6. The tolerance leaves room for rounding in the last
  // few bits.
  EXPECT_NEAR(unstated->linecodes[0].b_from[0][0], 10.0 * 60.0 * 2.0 * M_PI * 1e-9, 1e-20);
  const Read fifty = pmd_read(R"({"settings": {"base_frequency": 50}, )" + linecode + "}");
  EXPECT_TRUE(fifty.messages("READ.MULTICONDUCTOR.VALUE_DEFAULTED").empty());
  EXPECT_NEAR(fifty->linecodes[0].b_from[0][0], 10.0 * 50.0 * 2.0 * M_PI * 1e-9, 1e-20);
  // The text "50" is not taken as a number, so 60 Hz holds, and the settings object goes to the
  // extras where the stated value can still be found. Settings that are not an object, as below,
  // are not kept.
  const Read text = pmd_read(R"({"settings": {"base_frequency": "50"}})");
  EXPECT_EQ(text->base_frequency, 60.0);
  EXPECT_EQ(extra_text(text->extras, "pmd_settings"), R"({"base_frequency":"50"})");
  const Read not_object = pmd_read(R"({"settings": "x"})");
  EXPECT_EQ(extra_text(not_object->extras, "pmd_settings"), "<absent>");
}

TEST(PmdReadFrame, NeutralInference) {
  const auto neutrals = [](std::string_view text) { return extra_text(pmd_read(text)->extras, "bmopf_terminal_conventions"); };
  // A load marked `WYE` in capitals with four connections gives its last terminal as the neutral.
  // Lower-case `wye`, or three connections, gives none.
  EXPECT_EQ(neutrals(R"({"load": {"a": {"configuration": "WYE", "connections": [1, 2, 3, 4]}}})"), R"({"neutral":["4"]})");
  EXPECT_EQ(neutrals(R"({"load": {"a": {"configuration": "wye", "connections": [1, 2, 3, 4]}}})"), "<absent>");
  EXPECT_EQ(neutrals(R"({"load": {"a": {"configuration": "WYE", "connections": [1, 2, 3]}}})"), "<absent>");
  // For a source, the magnitude at the last terminal counts too. These two documents differ just
  // there: 0.0 marks terminal 4 as neutral, null does not.
  EXPECT_EQ(neutrals(R"({"voltage_source": {"s": {"configuration": "WYE", "vm": [0.24, 0.24, 0.24, 0.0],
                                                 "connections": [1, 2, 3, 4]}}})"),
            R"({"neutral":["4"]})");
  EXPECT_EQ(neutrals(R"({"voltage_source": {"s": {"configuration": "WYE", "vm": [0.24, 0.24, 0.24, null],
                                                 "connections": [1, 2, 3, 4]}}})"),
            "<absent>");
  // Each winding is looked at with its own configuration, so the wye winding gives "n" although
  // the first winding is a delta.
  EXPECT_EQ(neutrals(R"({"transformer": {"t": {"configuration": ["DELTA", "WYE"], "connections": [[1, 2, 3], [1, 2, 3, "n"]]}}})"),
            R"({"neutral":["n"]})");
}

TEST(PmdReadConventions, TerminalsStatusAndExtras) {
  const Read doc = pmd_read(R"({"bus": {
      "a": {"terminals": [1.0, null, "x", -1, 18446744073709551615], "status": "DISABLED", "Name": 1, "name": 2},
      "b": {"terminals": 5, "status": 0},
      "c": {"status": "enabled"}}})");
  // An entry that gives no label becomes an empty one instead of being left out, so later
  // terminals keep their positions. That holds for 1.0, for null and for 18446744073709551615,
  // which exceeds a signed 64-bit integer; -1 does become a label.
  EXPECT_EQ(doc->buses[0].terminals, (StringList{"", "", "x", "-1", ""}));
  EXPECT_TRUE(doc->buses[1].terminals.empty());
  EXPECT_EQ(extra_text(doc->buses[0].extras, "pmd_status"), R"("DISABLED")");
  // Keys are matched with their case: `Name` is an unknown member and stays, while `name` does
  // not.
  EXPECT_EQ(extra_text(doc->buses[0].extras, "Name"), "1");
  EXPECT_EQ(extra_text(doc->buses[0].extras, "name"), "<absent>");
  // The status of b is the number 0, so it is read as absent and reported below as a wrong kind
  // instead of being kept.
  EXPECT_EQ(extra_text(doc->buses[1].extras, "pmd_status"), "<absent>");
  EXPECT_EQ(extra_text(doc->buses[2].extras, "pmd_status"), R"("enabled")");
  EXPECT_EQ(doc.messages("READ.PMD.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{"bus a: status DISABLED kept in extras; other formats emit the element enabled",
                                      "bus c: status enabled kept in extras; other formats emit the element enabled"}));
  // Members of a kind the table does not read are reported once per table and member.
  EXPECT_EQ(doc.messages("READ.PMD.SOURCE_MALFORMED"),
            (std::vector<std::string>{"bus: `status` is not a string in 1 element (b); read as absent",
                                      "bus: `terminals` is not an array in 1 element (b); read as absent"}));
}

TEST(PmdReadConventions, DroppedShapesAreReported) {
  const Read doc = pmd_read(R"({"line": [1, 2], "load": {"x": 1, "y": [], "z": {"bus": "b", "bus": "c", "pd_nom": [1]}},
                            "switch": {"s": {"length": 1}}})");
  // A table of the wrong shape is dropped whole, while wrong entries cost just themselves: x and y
  // go and z is still read.
  EXPECT_EQ(doc.messages("READ.PMD.RECORD_DROPPED"),
            (std::vector<std::string>{"line: the table is not an object of elements; 1 table dropped",
                                      "load: 2 entries are not an object; dropped (x, y)"}));
  ASSERT_EQ(doc->loads.size(), 1u);
  EXPECT_EQ(doc->loads[0].bus, "c");  // the last of repeated members holds
  // Positions count from 0 within the element, so `bus` as the first member of z is at position 0.
  EXPECT_EQ(doc.messages("READ.PMD.FIELD_DROPPED"),
            (std::vector<std::string>{"load: member `bus` is repeated in 1 object (z; first given 2 times from member "
                                      "position 0); the last value was kept"}));
  const Read lengths = pmd_read(R"({"line": {"a": {"length": "12"}, "b": {"length": "1"}, "c": {"length": null},
                                         "d": {"length": 120}, "e": {"length": "x"}, "f": {"length": [1]}}})");
  EXPECT_TRUE(std::isnan(lengths->lines[0].length));
  EXPECT_TRUE(std::isnan(lengths->lines[2].length));
  EXPECT_EQ(lengths->lines[3].length, 120.0);
  // A null length reads as NaN but is not counted as a wrong kind, so the four are a, b, e and f.
  // The message names three of them and then shortens the list.
  EXPECT_EQ(lengths.messages("READ.PMD.SOURCE_MALFORMED"),
            (std::vector<std::string>{"line: `length` is not a number in 4 elements (a, b, e, ...); read as absent"}));
}

TEST(PmdReadTables, BusBoundsAndGrounding) {
  const Read doc = pmd_read(R"({"bus": {
      "a": {"terminals": [1, 2, 3, 4], "grounded": [4], "rg": [0.0], "xg": [0.0],
            "vm_lb": [0.9, 0.9, 0.9, 0.0], "vm_ub": [1.1, 1.1, 1.1, null]},
      "b": {"terminals": [1, 2, 3, 4], "vm_lb": [0.9, 0.9, 0.9, 0], "vm_ub": [1.1, 1.05, 1.1, null], "rg": [0.5]},
      "c": {"terminals": [1, 2, 3, 4], "vm_ub": [null, null, null, null], "vm_lb": [0.9, 0.9], "lat": 45.1, "lon": -93.2},
      "d": {"vm_lb": [1.0]}}})");
  // The bounds are in kV and stored in volts, 0.9 becoming 900. Three equal phase bounds fold into
  // one value, with 0.0 or null at the fourth terminal left out of it. Grounding with zero
  // impedance leaves nothing in the extras.
  const auto& a = doc->buses[0];
  EXPECT_EQ(a.v_min, 900.0);
  EXPECT_EQ(a.v_max, 1100.0);
  EXPECT_TRUE(a.extras.empty());
  const auto& b = doc->buses[1];
  EXPECT_EQ(b.v_min, 900.0);
  // The lower bounds still fold to 900, but the array is also kept, with its last entry written as
  // `0` just as the document had it.
  EXPECT_EQ(extra_text(b.extras, "pmd_vm_lb"), "[0.9,0.9,0.9,0]");
  // One phase differs, so the upper bounds stay a list of three; the null of the fourth terminal
  // is no part of it.
  EXPECT_EQ(b.v_max_phase, (FloatList{1100.0, 1050.0, 1100.0}));
  EXPECT_EQ(extra_text(b.extras, "pmd_vm_ub"), "<absent>");
  EXPECT_EQ(extra_text(b.extras, "rg"), "[0.5]");
  // The document states `rg` without `xg`. The missing one is stored as null beside it.
  EXPECT_EQ(extra_text(b.extras, "xg"), "null");
  const auto& c = doc->buses[2];
  // An upper bound of null means no limit, so four nulls fold into infinity, which is a set value
  // and not an unset one.
  EXPECT_EQ(c.v_max, k_inf);
  // Two bounds for four terminals cannot be matched up, so neither the single value nor the list
  // is set and the array goes to the extras.
  EXPECT_FALSE(c.v_min);
  EXPECT_FALSE(c.v_min_phase);
  EXPECT_EQ(extra_text(c.extras, "pmd_vm_lb"), "[0.9,0.9]");
  EXPECT_EQ(extra_text(c.extras, "x"), "-93.2");
  EXPECT_EQ(extra_text(c.extras, "y"), "45.1");
  // Bus d has no terminals, so its list is present but empty, unlike bus c, where it is unset.
  EXPECT_EQ(doc->buses[3].v_min_phase, FloatList{});
  EXPECT_EQ(extra_text(doc->buses[3].extras, "pmd_vm_lb"), "[1.0]");
  EXPECT_EQ(doc.messages("READ.PMD.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{"bus b: nonzero grounding impedance is not typed; kept in extras"}));
}

TEST(PmdReadTables, SourcesShuntsSwitchesGenerators) {
  const Read doc = pmd_read(R"({
      "voltage_source": {"s": {"bus": "sourcebus", "connections": [1, 2, 3], "vm": [0.24, null], "va": [0, -120, 120],
                               "rs": [[1]], "xs": [[2]]}},
      "shunt": {"h": {"bs": [[0.01, 0.0], [0.0, 0.01]], "status": "DISABLED"}, "k": {"bs": 5}},
      "switch": {"o": {"f_bus": "b1", "t_bus": "b2", "f_connections": [1, 2, 3], "t_connections": [1, 2, 3],
                       "state": "OPEN", "g_fr": [[0]], "dispatchable": "YES"},
                 "p": {"state": "open", "cm_ub": [400, 400, null], "rs": [[1e-4]]}, "q": {"cm_ub": 400}},
      "generator": {"g": {"bus": "b1", "connections": [1, 2, 3, 4], "configuration": "WYE", "pg": [10, 10, 10],
                          "pg_ub": [null, null, null], "qg_lb": [null], "cost": [1, 2]},
                    "h": {"configuration": "delta", "pg": [1.5, null]}}})");
  const VoltageSource& source = doc->sources[0];
  EXPECT_EQ(source.v_magnitude[0], 240.0);
  // A null magnitude is an unknown value and reads as NaN; in a limit, null reads as infinity
  // instead.
  EXPECT_TRUE(std::isnan(source.v_magnitude[1]));
  // Degrees become radians. The comparison is exact, so the reader has to multiply by this same
  // constant; -120 gives about -2.094.
  EXPECT_EQ(source.v_angle, (FloatList{0.0, -120 * 0.017453292519943295, 120 * 0.017453292519943295}));
  EXPECT_EQ(extra_text(source.extras, "rs"), "[[1]]");
  EXPECT_EQ(doc->shunts[0].b, (FloatMatrix{{0.01, 0.0}, {0.0, 0.01}}));
  EXPECT_TRUE(doc->shunts[0].g.empty());
  EXPECT_TRUE(doc->shunts[1].b.empty());
  EXPECT_TRUE(doc->switches[0].open);
  // The stated dispatchable is kept for a rewrite; nothing else is.
  EXPECT_EQ(extra_text(doc->switches[0].extras, "pmd_dispatchable"), R"("YES")");
  EXPECT_EQ(doc->switches[0].extras.object().size(), 1u);
  // Just as with configurations, the case counts: lower-case `open` does not open the switch.
  EXPECT_FALSE(doc->switches[1].open);
  // The current limits keep their numbers, without the factor of 1000 that voltages and powers
  // get, and null means no limit.
  EXPECT_EQ(doc->switches[1].i_max, (FloatList{400.0, 400.0, k_inf}));
  EXPECT_EQ(extra_text(doc->switches[1].extras, "pmd_rs"), "[[0.0001]]");
  EXPECT_FALSE(doc->switches[2].i_max);
  const DistGenerator& g = doc->generators[0];
  EXPECT_EQ(g.p_nom, (FloatList{10000.0, 10000.0, 10000.0}));
  // A null limit is infinite towards its own side: positive for an upper bound, negative for the
  // lower one checked below. A limit not stated at all stays unset, as `p_min` shows.
  EXPECT_EQ(g.p_max, (FloatList{k_inf, k_inf, k_inf}));
  EXPECT_FALSE(g.p_min);
  EXPECT_EQ(g.q_min, (FloatList{-k_inf}));
  EXPECT_TRUE(g.q_nom.empty());
  EXPECT_EQ(extra_text(g.extras, "cost"), "[1,2]");
  // Lower-case `delta` is not recognized, and the configuration falls back to wye.
  EXPECT_EQ(doc->generators[1].configuration, DistConfiguration::wye);
  // The switch table's tally, the shunt status, the shunt matrix, then eleven undefined references.
  std::vector<std::string> expected = {"READ.PMD.SOURCE_MALFORMED", "READ.PMD.RETAINED_SOURCE_ONLY",
                                       "READ.PMD.SOURCE_MALFORMED"};
  // No bus is defined here, so each reference fails, an unstated one included: one for the source,
  // two for the shunts, two for each of the three switches and two for the generators, 1 + 2 + 6 +
  // 2 = 11.
  expected.insert(expected.end(), 11, "VALIDATE.MULTICONDUCTOR.REFERENCE_UNDEFINED");
  EXPECT_EQ(doc.codes(), expected);
  EXPECT_EQ(doc.messages("READ.PMD.SOURCE_MALFORMED"),
            (std::vector<std::string>{"switch: `cm_ub` is not an array in 1 element (q); read as absent",
                                      "shunt k: `bs` is not an array of columns; dropped"}));
}

TEST(PmdReadTables, LinesAndInlineImpedances) {
  const Read doc = pmd_read(R"({"linecode": {"L1_Z": {"rs": [[1.0]]}},
      "line": {"A": {"rs": [[1, 2], [3, 4]], "cm_ub": [5]}, "a": {"rs": [[1]]}, "l1": {"rs": [[2]], "linecode": ""},
               "n": {"linecode": "lc1", "rs": [[1]], "cm_ub": [400, null, "x"]}, "m": {"linecode": 5}, "e": {}}})");
  std::vector<std::string> names;
  for (const auto& linecode : doc->linecodes) names.push_back(linecode.name);
  // A linecode made from a line is named after the line with `_z`, and names are compared without
  // regard to case. So `a_z` clashes with `A_z`, and `l1_z` with `L1_Z`, and both get a 2. The
  // empty `linecode` of l1 counts as none.
  EXPECT_EQ(names, (std::vector<std::string>{"L1_Z", "A_z", "a_z2", "l1_z2"}));
  // The document lists columns: [1, 2] is the first column, so the rows read 1, 3 and 2, 4.
  EXPECT_EQ(doc->linecodes[1].r_series, (FloatMatrix{{1.0, 3.0}, {2.0, 4.0}}));
  EXPECT_EQ(doc->linecodes[1].i_max, (FloatList{5.0}));
  const DistLine& inline_a = doc->lines[0];
  EXPECT_EQ(inline_a.linecode, "A_z");
  // The limit of an inline line moved to its linecode above, so it is neither on the line nor in
  // its extras.
  EXPECT_FALSE(inline_a.i_max);
  EXPECT_EQ(extra_text(inline_a.extras, "pmd_inline"), "true");
  EXPECT_EQ(extra_text(inline_a.extras, "cm_ub"), "<absent>");
  EXPECT_EQ(doc->lines[1].linecode, "a_z2");
  // Elements are in name order with capitals first: A, a, e, l1, m, n. Hence e is at 2 and n at 5.
  const DistLine& empty = doc->lines[2];
  EXPECT_EQ(empty.linecode, "");
  EXPECT_TRUE(std::isnan(empty.length));
  EXPECT_TRUE(empty.extras.empty());
  const DistLine& named = doc->lines[5];
  // A stated linecode wins over inline matrices, even though no `lc1` is defined here; the matrix
  // is then kept in the extras.
  EXPECT_EQ(named.linecode, "lc1");
  EXPECT_EQ(extra_text(named.extras, "rs"), "[[1]]");
  ASSERT_TRUE(named.i_max);
  EXPECT_EQ((*named.i_max)[1], k_inf);
  // Null is no limit, but the text "x" is no number and gives NaN in its place, so the list keeps
  // its length.
  EXPECT_TRUE(std::isnan((*named.i_max)[2]));
  EXPECT_EQ(doc.messages("READ.PMD.VALUE_INLINED").front(),
            "line A: inline impedance materialized as linecode A_z; the PMD writer re-inlines it");
}

TEST(PmdReadTables, LinecodeMatrices) {
  // Builds 65 columns, one more than the largest matrix the reader takes.
  std::string wide = "[";
  for (int i = 0; i < 65; ++i) wide += (i ? ",[0]" : "[0]");
  wide += "]";
  const Read doc = pmd_read(R"({"settings": {"base_frequency": 60}, "linecode": {
      "a": {"rs": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "xs": [[1, 0], [0, 1]], "b_fr": "x", "b_to": [[1]], "keep": 1},
      "b": {"rs": )" + wide + R"(},
      "c": {"rs": [[1, 2, 3], 4], "cm_ub": [null]}}})");
  const DistLineCode& a = doc->linecodes[0];
  EXPECT_EQ(a.n_conductors, 3u);
  // The largest matrix, `rs`, sets the size of 3. The 2x2 `xs` is filled up with zeros, which
  // leaves a 0 in the last place of the diagonal.
  EXPECT_EQ(a.x_series, (FloatMatrix{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
  EXPECT_EQ(extra_text(a.extras, "pmd_b_fr"), R"("x")");
  EXPECT_EQ(extra_text(a.extras, "keep"), "1");
  // The oversized matrix is dropped whole instead of cut to 64, so no conductors remain.
  EXPECT_EQ(doc->linecodes[1].n_conductors, 0u);
  // Two columns make the matrix 2x2, so the third entry of the first column is cut off. The second
  // column is the number 4, not an array, and stays zero.
  EXPECT_EQ(doc->linecodes[2].r_series, (FloatMatrix{{1, 0}, {2, 0}}));
  EXPECT_EQ(doc->linecodes[2].i_max, (FloatList{k_inf}));
  EXPECT_EQ(doc.messages("READ.PMD.SOURCE_MALFORMED"),
            (std::vector<std::string>{"linecode a: `b_fr` is not an array of columns; dropped",
                                      "linecode c: `rs` column 1 is not an array; kept as zeros"}));
  EXPECT_EQ(doc.messages("READ.PMD.VALUE_DEFAULTED"),
            (std::vector<std::string>{"linecode a: matrix sizes disagree; smaller ones padded with zeros to 3x3"}));
  EXPECT_EQ(doc.messages("READ.PMD.VALUE_CLAMPED"),
            (std::vector<std::string>{"rs: matrix dimension 65 exceeds the supported maximum of 64; dropped"}));
}

TEST(PmdReadTables, Transformers) {
  // Builds 65 buses, one winding more than the reader takes.
  std::string buses = "[";
  for (int i = 0; i < 65; ++i) buses += (i ? ",\"b\"" : "\"b\"");
  buses += "]";
  const Read doc = pmd_read(R"({"transformer": {
      "dy": {"bus": ["h", "l"], "configuration": ["DELTA", "WYE"], "polarity": [1, -1],
             "connections": [[1, 2, 3], [1, 2, 3, 4]], "vm_nom": [12.47, 0.416], "sm_nom": [500, 500], "rw": [0.005, 0.005],
             "xsc": [0.06], "tm_set": [[1.0, 1.0, 1.0], [1.05, 1.0, 1.0]], "noloadloss": 0.002, "cmag": "x", "sm_ub": 500},
      "dy11": {"bus": ["h", "l"], "configuration": ["DELTA", "WYE"], "polarity": [1, 1],
               "connections": [[1, 2, 3], [1, 2, 3, 4]], "sm_ub": -5, "controls": {}},
      "many": {"bus": )" + buses + R"(},
      "three": {"bus": ["a", "b", "c"], "configuration": ["WYE", "WYE", "WYE"], "connections": [[1, 4], [1, 2], [2, 3]],
                "polarity": [1, 1, -1]},
      "z": {}}})");
  const DistTransformer& dy = doc->transformers[0];
  // The polarity -1 on the wye side is expressed by turning its phases: the last one moves to the
  // front and the neutral stays at the end. That is why `pmd_polarity` is absent below, while dy11
  // with [1, 1] keeps its order and its polarity.
  EXPECT_EQ(dy.windings[1].terminal_map, (StringList{"3", "1", "2", "4"}));
  EXPECT_EQ(dy.windings[0].v_ref, 12470.0);
  EXPECT_EQ(dy.windings[1].s_rating, 500000.0);
  // Per-unit values become percent: 0.005 gives 0.5 here, 0.06 gives 6.0 for `xsc`, and 0.002
  // gives 0.2 for the no-load loss.
  EXPECT_EQ(dy.windings[1].r_pct, 0.5);
  EXPECT_EQ(dy.windings[1].tap, 1.05);
  EXPECT_EQ(dy.xsc_pct, (FloatList{6.0}));
  EXPECT_EQ(dy.phases, 3u);
  EXPECT_EQ(extra_text(dy.extras, "%noloadloss"), "0.2");
  // A value that cannot be converted stays under its own name, as here and with the negative
  // `sm_ub` of dy11; the usable 500 of dy moves to `emerghkva`.
  EXPECT_EQ(extra_text(dy.extras, "cmag"), R"("x")");
  EXPECT_EQ(extra_text(dy.extras, "emerghkva"), "500.0");
  EXPECT_EQ(extra_text(dy.extras, "pmd_polarity"), "<absent>");
  // The winding has room for one tap, 1.05 from the first phase, so the arrays are kept whole for
  // the phases that differ.
  EXPECT_EQ(extra_text(dy.extras, "pmd_tm_set"), "[[1.0,1.0,1.0],[1.05,1.0,1.0]]");
  const DistTransformer& dy11 = doc->transformers[1];
  EXPECT_EQ(dy11.windings[1].terminal_map, (StringList{"1", "2", "3", "4"}));
  EXPECT_EQ(extra_text(dy11.extras, "pmd_polarity"), "[1,1]");
  EXPECT_EQ(extra_text(dy11.extras, "sm_ub"), "-5");
  EXPECT_EQ(extra_text(dy11.extras, "controls"), "{}");
  EXPECT_EQ(doc->transformers[2].windings.size(), 64u);
  // The second and third windings meet at conductor 2 and the third has polarity -1; this
  // arrangement leaves nothing over for the extras.
  EXPECT_TRUE(doc->transformers[3].extras.empty());
  const DistTransformer& z = doc->transformers[4];
  EXPECT_TRUE(z.windings.empty());
  // The phase count is at least one, even with no windings.
  EXPECT_EQ(z.phases, 1u);
  EXPECT_EQ(doc.messages("READ.PMD.VALUE_COLLAPSED"),
            (std::vector<std::string>{"transformer dy: per phase taps differ; the winding tap keeps the first phase "
                                      "(full arrays in extras)"}));
  EXPECT_EQ(doc.messages("READ.PMD.RECORD_DROPPED"),
            (std::vector<std::string>{
                "transformer many: winding count 65 exceeds the supported maximum of 64; extra windings dropped"}));
  EXPECT_EQ(doc.messages("READ.PMD.RETAINED_SOURCE_ONLY"),
            (std::vector<std::string>{"transformer dy11: regulator controls are not typed; kept in extras",
                                      "transformer dy11: polarity [1, 1] is not the lag convention; kept in extras "
                                      "(other formats assume lag)"}));
}

// A winding's phases are its phase conductors: a delta between two conductors is one phase.
TEST(PmdReadTables, TransformerPhasesCountPhaseConductors) {
  const Read doc = pmd_read(R"({"transformer": {
      "a_wye_delta": {"bus": ["h", "l"], "configuration": ["WYE", "DELTA"], "connections": [[1, 4], [1, 2]]},
      "b_delta_delta": {"bus": ["h", "l"], "configuration": ["DELTA", "DELTA"], "connections": [[1, 2], [2, 3]]},
      "c_delta_wye": {"bus": ["h", "l"], "configuration": ["DELTA", "WYE"], "connections": [[1, 2], [1, 4]]},
      "d_open": {"bus": ["h", "l"], "configuration": ["DELTA", "WYE"], "connections": [[1, 2, 3], [1, 2, 4]]},
      "e_three": {"bus": ["h", "l"], "configuration": ["DELTA", "WYE"], "connections": [[1, 2, 3], [1, 2, 3, 4]]}}})");
  std::vector<std::uint64_t> phases;
  for (const DistTransformer& transformer : doc->transformers) phases.push_back(transformer.phases);
  // Terminal 4 of a wye is not counted, so [1, 4] is one phase. In d_open the wye has two phase
  // conductors, but the delta across three makes it 3.
  EXPECT_EQ(phases, (std::vector<std::uint64_t>{1, 1, 1, 3, 3}));
}

// A delta between two conductors is two phases where its taps are stated for two (a two-phase
// delta bank, both its phases between the conductors), and one phase otherwise.
TEST(PmdReadTables, TwoPhaseDeltaBanksCountTheirTapPhases) {
  const Read doc = pmd_read(R"({"transformer": {
      "a_two": {"bus": ["h", "l"], "configuration": ["DELTA", "DELTA"], "connections": [[1, 2], [1, 2]],
                "tm_set": [[1.0, 1.0], [1.0, 1.0]]},
      "b_one": {"bus": ["h", "l"], "configuration": ["DELTA", "DELTA"], "connections": [[1, 2], [1, 2]],
                "tm_set": [[1.0], [1.0]]},
      "c_wye_two": {"bus": ["h", "l"], "configuration": ["WYE", "DELTA"], "connections": [[1, 2, 4], [1, 2]],
                    "tm_set": [[1.0, 1.0], [1.0, 1.0]]},
      "d_mixed": {"bus": ["h", "l"], "configuration": ["DELTA", "DELTA"], "connections": [[1, 2], [1, 2]],
                  "tm_set": [[1.0], [1.0, 1.0]]}}})");
  std::vector<std::uint64_t> phases;
  for (const DistTransformer& transformer : doc->transformers) phases.push_back(transformer.phases);
  // In d_mixed the second winding alone states two taps, and that is enough for 2. In b_one single
  // taps leave the delta at one phase.
  EXPECT_EQ(phases, (std::vector<std::uint64_t>{2, 1, 2, 2}));
}

TEST(PmdReadTables, Loads) {
  const Read doc = pmd_read(R"({"load": {
      "a": {"connections": [1, 4], "configuration": "WYE", "vm_nom": 0.24, "model": "ZIPV"},
      "b": {"connections": [1, 2, 3, 4], "configuration": "WYE", "vm_nom": [0.24, 0.24], "model": "CURRENT"},
      "c": {"connections": [1, 2, 3], "configuration": "DELTA", "vm_nom": null, "model": "impedance"},
      "d": {"connections": [1, 2, 3], "configuration": "delta", "pd_nom": [10, null], "qd_nom": 10, "dispatchable": 1},
      "e": {}}})");
  // A wye between one conductor and the neutral is a single-phase load, whatever the document
  // calls it.
  EXPECT_EQ(doc->loads[0].configuration, DistConfiguration::single_phase);
  EXPECT_EQ(std::get<ZipModel>(doc->loads[0].voltage_model.get()).v_nom, (FloatList{240.0}));
  // A single `vm_nom` is kept as `kv` in the document's own unit besides becoming a list of one;
  // an array, as in load b, is not.
  EXPECT_EQ(extra_text(doc->loads[0].extras, "kv"), "0.24");
  EXPECT_EQ(extra_text(doc->loads[0].extras, "model"), "8");
  EXPECT_EQ(doc->loads[1].configuration, DistConfiguration::wye);
  EXPECT_EQ(std::get<ConstantCurrentModel>(doc->loads[1].voltage_model.get()).v_nom, (FloatList{240.0, 240.0}));
  EXPECT_EQ(extra_text(doc->loads[1].extras, "kv"), "<absent>");
  EXPECT_EQ(doc->loads[2].configuration, DistConfiguration::delta);
  // Lower-case `impedance` is not recognized, so the load falls back to constant power.
  EXPECT_TRUE(std::holds_alternative<ConstantPowerModel>(doc->loads[2].voltage_model.get()));
  EXPECT_EQ(extra_text(doc->loads[2].extras, "kv"), "null");
  EXPECT_EQ(doc->loads[3].configuration, DistConfiguration::wye);
  EXPECT_EQ(doc->loads[3].p_nom[0], 10000.0);
  EXPECT_TRUE(std::isnan(doc->loads[3].p_nom[1]));
  // A bare number is no list of phases, so `qd_nom` stays empty instead of being spread over them.
  EXPECT_TRUE(doc->loads[3].q_nom.empty());
  EXPECT_TRUE(doc->loads[3].extras.empty());
  EXPECT_EQ(doc->loads[4].configuration, DistConfiguration::single_phase);
  EXPECT_TRUE(std::get<ConstantPowerModel>(doc->loads[4].voltage_model.get()).v_nom.empty());
}

TEST(PmdReadTables, ZipLoadCoefficients) {
  const Read doc = pmd_read(R"({"load": {
      "a": {"connections": [1, 2, 3, 4], "vm_nom": [7.2, 7.2, 7.2], "model": "ZIPV",
            "zipv": [0.3, 0.3, 0.4, 0.2, 0.3, 0.5, 0.8]},
      "b": {"connections": [1, 4], "vm_nom": 7.2, "model": "ZIPV", "zipv": [0.3, "x", 0.4, 0.2, 0.3, 0.5, 0.8]},
      "c": {"connections": [1, 4], "vm_nom": 7.2, "model": "POWER", "zipv": [0.3, 0.3, 0.4, 0.2, 0.3, 0.5, 0.8]}}})");
  const ZipModel& a = std::get<ZipModel>(doc->loads[0].voltage_model.get());
  // The first three numbers are the active shares in the order impedance, current, power, and the
  // next three the reactive ones. Each is repeated for the three voltages. The seventh, 0.8,
  // enters no coefficient and survives in the extras.
  EXPECT_EQ(a.alpha_z, (FloatList{0.3, 0.3, 0.3}));
  EXPECT_EQ(a.alpha_i, (FloatList{0.3, 0.3, 0.3}));
  EXPECT_EQ(a.alpha_p, (FloatList{0.4, 0.4, 0.4}));
  EXPECT_EQ(a.beta_z, (FloatList{0.2, 0.2, 0.2}));
  EXPECT_EQ(a.beta_i, (FloatList{0.3, 0.3, 0.3}));
  EXPECT_EQ(a.beta_p, (FloatList{0.5, 0.5, 0.5}));
  EXPECT_EQ(extra_text(doc->loads[0].extras, "zipv"), "[0.3,0.3,0.4,0.2,0.3,0.5,0.8]");
  // Values that are not six numbers give no coefficients and stay as the document's own member.
  EXPECT_TRUE(std::get<ZipModel>(doc->loads[1].voltage_model.get()).alpha_z.empty());
  // The two keys tell the cases apart: `zipv` goes with coefficients that were used, `pmd_zipv`
  // with a member that was not.
  EXPECT_EQ(extra_text(doc->loads[1].extras, "zipv"), "<absent>");
  EXPECT_NE(extra_text(doc->loads[1].extras, "pmd_zipv"), "<absent>");
  // The model name decides: usable coefficients do not turn a `POWER` load into a ZIP one.
  EXPECT_TRUE(std::holds_alternative<ConstantPowerModel>(doc->loads[2].voltage_model.get()));
  EXPECT_NE(extra_text(doc->loads[2].extras, "pmd_zipv"), "<absent>");
}

TEST(PmdReadTables, ExponentialLoadExponents) {
  const Read doc = pmd_read(R"({"load": {
      "a": {"connections": [1, 2, 3, 4], "vm_nom": [7.2, 7.2, 7.2], "model": "EXPONENTIAL", "pd_exp": 0.8,
            "qd_exp": 3},
      "b": {"connections": [1, 4], "vm_nom": 7.2, "model": "EXPONENTIAL", "pd_exp": "x"},
      "c": {"connections": [1, 4], "vm_nom": 7.2, "model": "POWER", "pd_exp": 1, "qd_exp": 2}}})");
  const ExponentialModel& a = std::get<ExponentialModel>(doc->loads[0].voltage_model.get());
  EXPECT_EQ(a.v_nom, (FloatList{7200.0, 7200.0, 7200.0}));
  // One exponent for the load is repeated for each of its three voltages.
  EXPECT_EQ(a.gamma_p, (FloatList{0.8, 0.8, 0.8}));
  EXPECT_EQ(a.gamma_q, (FloatList{3.0, 3.0, 3.0}));
  EXPECT_EQ(extra_text(doc->loads[0].extras, "model"), "4");
  // An exponent that was used is not kept a second time in the extras.
  EXPECT_EQ(extra_text(doc->loads[0].extras, "pd_exp"), "<absent>");
  // An exponent that is not a number, or one the model does not use, stays as the document's own member.
  const ExponentialModel& b = std::get<ExponentialModel>(doc->loads[1].voltage_model.get());
  EXPECT_TRUE(b.gamma_p.empty());
  // Load b states no `qd_exp`, and no default is filled in for it.
  EXPECT_TRUE(b.gamma_q.empty());
  EXPECT_EQ(extra_text(doc->loads[1].extras, "pmd_pd_exp"), R"("x")");
  EXPECT_TRUE(std::holds_alternative<ConstantPowerModel>(doc->loads[2].voltage_model.get()));
  EXPECT_EQ(extra_text(doc->loads[2].extras, "pmd_pd_exp"), "1");
  EXPECT_EQ(extra_text(doc->loads[2].extras, "pmd_qd_exp"), "2");
}

}  // namespace
}  // namespace kelvane::dist
