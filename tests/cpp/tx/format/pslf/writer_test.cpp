// The PSLF .epc writer: document layout, record shapes, identifiers, substitutions and findings.
#include "tx/format/pslf/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "core/validation/text.h"

#include "tx/format/pslf/pslf_test_support.h"
#include "tx/format/pslf/scanner.h"

namespace kelvane::tx::pslf_writer_tests {
namespace {

using pslf_testing::extras_of;
using pslf_testing::lines_of;
using pslf_testing::messages;
using pslf_testing::section_lines;

// The edit runs after the defaults are set, so a test can override them, as the one with a base of
// zero does. The tables are then moved into the network.
BalancedNetwork make(const std::function<void(BalancedNetworkTables&)>& edit) {
  BalancedNetworkTables tables;
  tables.name = "net";
  tables.base_mva = 100.0;
  edit(tables);
  return BalancedNetwork(std::move(tables));
}

// Fields not set here keep the defaults of Bus, and these show up in the expected rows, such as
// the limits 1.1 and 0.9 at the end. Changing those defaults changes the expected text.
Bus pslf_bus(std::uint64_t id, double base_kv = 138.0, BusKind kind = BusKind::pq) {
  Bus out;
  out.id = id;
  out.base_kv = base_kv;
  out.kind = kind;
  return out;
}

Generator generator_at(std::uint64_t bus_id, double vg) {
  Generator out;
  out.bus = bus_id;
  out.vg = vg;
  return out;
}

// Only the reactance is given a value; it is the 0.1 that appears in the expected branch and
// transformer rows.
Branch pslf_line(std::uint64_t from, std::uint64_t to) {
  Branch out;
  out.from = from;
  out.to = to;
  out.x = 0.1;
  return out;
}

// The bus section is written with its header and a count of 0 even when there are no buses, while
// the other record sections are left out.
TEST(Writer, NetworkWithoutBuses) {
  const CaseText written = write_pslf_epc(make([](BalancedNetworkTables&) {}));
  EXPECT_EQ(written.text,
            "title\nnet\n!\ncomments\nkelvane export\n!\nsolution parameters\nsbase 100\n!\n"
            "bus data [0] ty vsched volt angle ar zone vmax vmin\nend\n");
  EXPECT_TRUE(written.diagnostics.empty());
}

TEST(Writer, BusTypesAndSetpoints) {
  const CaseText written = write_pslf_epc(make([](BalancedNetworkTables& t) {
    t.buses = SharedList<Bus>({pslf_bus(1, 138.0, BusKind::ref), pslf_bus(2, 0.0, BusKind::isolated), pslf_bus(3, 0.0, BusKind::pv)});
    t.generators = SharedList<Generator>(
        {generator_at(1, 1.02), generator_at(2, 1.02), generator_at(3, 1.02), generator_at(3, 1.05)});
  }));
  EXPECT_EQ(section_lines(written.text, "bus data"),
            (std::vector<std::string>{"1 \"\" 138 : 0 1.02 1 0 1 1 1.1 0.9", "2 \"\" 0 : 4 1.02 1 0 1 1 1.1 0.9",
                                      "3 \"\" 0 : 2 1.02 1 0 1 1 1.1 0.9"}));
  const auto generators = section_lines(written.text, "generator data");
  ASSERT_EQ(generators.size(), 4u);
  EXPECT_EQ(generators[0], "1 \"\" 138 \"1\" \"gen\" : 1 1 \"\" 138 1 1 1 1 0 0 0 0 0 0 100");
  // After the colon and the status, the row repeats the unit's own bus as number, name and base
  // voltage, here 3, "" and 0.
  EXPECT_EQ(generators[2], "3 \"\" 0 \"1\" \"gen\" : 1 3 \"\" 0 1 1 1 1 0 0 0 0 0 0 100");
  // The second unit at bus 3 has no identifier of its own and gets the next free number at that
  // bus.
  EXPECT_EQ(generators[3], "3 \"\" 0 \"2\" \"gen\" : 1 3 \"\" 0 1 1 1 1 0 0 0 0 0 0 100");
  EXPECT_EQ(messages(written.diagnostics, "EMIT.PSLF.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{
                "PSLF generator at bus 3: voltage setpoint 1.05 p.u. could not be written because the bus schedules "
                "a different setpoint (that of its first unit)"}));
}

TEST(Writer, QuotedNamesAndIdentifiers) {
  const CaseText written = write_pslf_epc(make([](BalancedNetworkTables& t) {
    Bus named = pslf_bus(1);
    named.name = "A \"B\"";
    t.buses = SharedList<Bus>({named});
    Load a;
    a.bus = 1;
    // The value carries its own quotes because it is meant as a string; the line test below passes
    // a bare 2 and a bare true for values of other kinds.
    a.extras = extras_of({{"id", "\"A\""}});
    Load none;
    none.bus = 1;
    Load one;
    one.bus = 1;
    one.extras = extras_of({{"id", "\"1\""}});
    Load blank;
    blank.bus = 1;
    blank.extras = extras_of({{"id", "\"  \""}});
    t.loads = SharedList<Load>({a, none, one});
    (void)blank;
  }));
  // Identifiers are settled in row order. The first load keeps A, the second has none and takes 1,
  // and the third asks for 1, finds it used at this bus and gets 2.
  const auto loads = section_lines(written.text, "load data");
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[0], "1 \"A  B \" 138 \"A\" \"load\" : 1 0 0 0 0 0 0 1 1");
  EXPECT_TRUE(loads[1].starts_with("1 \"A  B \" 138 \"1\" "));
  EXPECT_TRUE(loads[2].starts_with("1 \"A  B \" 138 \"2\" "));
  // Each double quote in the bus name becomes one blank, so the name keeps its length. The count
  // is of fields, not quotes: the name is written once in the bus row and once in each of the
  // three load rows, which makes 4.
  EXPECT_EQ(messages(written.diagnostics, "EMIT.PSLF.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{
                "1 identifier(s) or circuit(s) were already used by an earlier record of the same key and were "
                "replaced by the first free number (load at bus 1 asked for 1, got 2)",
                "4 quoted field(s) contained a double quote that would corrupt an EPC record; replaced with spaces"}));
}

// Circuits are numbered for each ordered pair of buses: the two lines from 1 to 2 get "1" and "2",
// and the first line from 2 to 1 starts again at "1". A string section has its blank replaced by
// an underscore, a number is written as it is, and a boolean or missing section falls back to 1.
TEST(Writer, LineCircuitsAndSections) {
  const CaseText written = write_pslf_epc(make([](BalancedNetworkTables& t) {
    t.buses = SharedList<Bus>({pslf_bus(1), pslf_bus(2)});
    Branch sectioned = pslf_line(1, 2);
    sectioned.extras = extras_of({{"pslf_section_id", "\"a b\""}});
    Branch numbered = pslf_line(2, 1);
    numbered.extras = extras_of({{"pslf_section_id", "2"}});
    Branch flagged = pslf_line(2, 1);
    // The value holds an escaped line break, which would cut the record in two if written as it
    // stands. It becomes x_y, and this is the one circuit counted in the finding below.
    flagged.extras = extras_of({{"pslf_section_id", "true"}, {"pslf_circuit", "\"x\\ny\""}});
    t.branches = SharedList<Branch>({sectioned, pslf_line(1, 2), numbered, flagged});
  }));
  const auto lines = section_lines(written.text, "branch data");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("1 \"\" 138 2 \"\" 138 \"1\" a_b \"line\" : 1 0 0.1 0 0 0 0")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("1 \"\" 138 2 \"\" 138 \"2\" 1 \"line\"")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("2 \"\" 138 1 \"\" 138 \"1\" 2 \"line\"")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("2 \"\" 138 1 \"\" 138 \"x_y\" 1 \"line\"")) << lines[3];
  EXPECT_EQ(messages(written.diagnostics, "EMIT.PSLF.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{"1 line circuit(s) held a double quote, colon, blank, tab, slash or line break "
                                      "that would corrupt an EPC record; replaced with underscores"}));
}

// A nonzero shift is enough to send a branch to the transformer section, and so is the tap that is
// not a number. Each transformer takes two physical lines joined by a trailing slash, so two of
// them give four lines.
TEST(Writer, TransformersShuntsAndDcLinks) {
  const CaseText written = write_pslf_epc(make([](BalancedNetworkTables& t) {
    t.buses = SharedList<Bus>({pslf_bus(1), pslf_bus(2), pslf_bus(3)});
    Branch shifted = pslf_line(1, 2);
    shifted.shift = 30.0;
    Branch nan_tap = pslf_line(2, 3);
    nan_tap.tap = std::numeric_limits<double>::quiet_NaN();
    t.branches = SharedList<Branch>({shifted, nan_tap});
    Shunt shunt;
    shunt.bus = 1;
    shunt.g = 50.0;
    t.shunts = SharedList<Shunt>({shunt});
    Hvdc first;
    first.from = 1;
    first.to = 2;
    first.pf = 10;
    first.pmax = 100;
    first.pmin = -100;
    Hvdc second = first;
    // The second link shares its far bus with the first, so bus 2 must get two converters with
    // different numbers.
    second.from = 3;
    t.hvdc = SharedList<Hvdc>({first, second});
  }));
  const auto transformers = section_lines(written.text, "transformer data");
  ASSERT_EQ(transformers.size(), 4u);
  EXPECT_EQ(transformers[0], "1 \"\" 138 2 \"\" 138 \"1\" 1 \"xfmr\" : 1 0 0 0 0 0 0 0 0 0 0 0 0 0 100 0 0.1 0 0 0 0 /");
  EXPECT_EQ(transformers[1], "138 138 0 30 0 0 0 0 0 0 0 0 0 0 0 0 1 1 1 0");
  EXPECT_TRUE(transformers[3].ends_with(" 0")) << transformers[3];
  // The conductance is written per unit on the system base: 50 / 100 = 0.5.
  EXPECT_EQ(section_lines(written.text, "shunt data"), (std::vector<std::string>{"1 \"\" 138 \"1\" : 1 1 1 0.5 0"}));
  // Converters are numbered through the whole section, two for each link: the first link has 1 and
  // 2, the second 3 and 4. The power of 10 stands on the converter at the from bus, and the other
  // one gets 0.
  EXPECT_EQ(section_lines(written.text, "dc converter data"),
            (std::vector<std::string>{"1 \"\" 138 1 : 1 /", "0 0 10 0", "2 \"\" 138 2 : 1 /", "0 0 0 0",
                                      "3 \"\" 138 3 : 1 /", "0 0 10 0", "2 \"\" 138 4 : 1 /", "0 0 0 0"}));
  // The ends of a DC line are converter numbers, not bus numbers: the second link runs from
  // converter 3 to converter 4, though there is no bus 4.
  EXPECT_EQ(section_lines(written.text, "dc line data"),
            (std::vector<std::string>{"1 \"dc\" 0 2 : 1 0 0 0 0 0 100", "3 \"dc\" 0 4 : 1 0 0 0 0 0 100"}));
  EXPECT_EQ(messages(written.diagnostics, "EMIT.PSLF.NOT_A_NUMBER"),
            (std::vector<std::string>{"non-finite values written as ±1e10 sentinels (PSLF has no Inf/NaN)"}));
}

// Dividing the conductance of 50 by a base of 0 would give infinity, and the expected row holds 0
// instead. The infinite voltage limit is written as the finite sentinel 1e10, spelled out without
// an exponent.
TEST(Writer, ShuntWithBaseZeroAndInfinity) {
  const CaseText written = write_pslf_epc(make([](BalancedNetworkTables& t) {
    t.base_mva = 0.0;
    Bus hot = pslf_bus(1);
    hot.vmax = std::numeric_limits<double>::infinity();
    t.buses = SharedList<Bus>({hot});
    Shunt shunt;
    shunt.bus = 1;
    shunt.g = 50.0;
    t.shunts = SharedList<Shunt>({shunt});
  }));
  EXPECT_EQ(section_lines(written.text, "bus data"), (std::vector<std::string>{"1 \"\" 138 : 1 1 1 0 1 1 10000000000 0.9"}));
  EXPECT_EQ(section_lines(written.text, "shunt data"), (std::vector<std::string>{"1 \"\" 138 \"1\" : 1 1 1 0 0"}));
}

// The powers text holds six numbers in three pairs of active and reactive power: constant power,
// constant current and constant impedance.
struct LoadCase {
  const char* name;
  std::function<void(Load&)> edit;
  const char* powers;
  std::vector<std::string> codes;
};

class LoadPowers : public ::testing::TestWithParam<LoadCase> {};

// The edit runs after p = 5 and q = 2 are set, so each case starts from the same load and differs
// only in what its edit changes.
TEST_P(LoadPowers, ComponentsOrTypedPowers) {
  const LoadCase& c = GetParam();
  const CaseText written = write_pslf_epc(make([&](BalancedNetworkTables& t) {
    t.buses = SharedList<Bus>({pslf_bus(1)});
    Load load;
    load.bus = 1;
    load.p = 5;
    load.q = 2;
    c.edit(load);
    t.loads = SharedList<Load>({load});
  }));
  const auto lines = section_lines(written.text, "load data");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], core::str_cat("1 \"\" 138 \"1\" \"load\" : 1 ", c.powers, " 1 1"));
  EXPECT_EQ(pslf_testing::codes(written.diagnostics), c.codes);
}

// The reactive part is fixed at 2 to match the load in the test, so only the three active parts
// decide whether the model agrees with the load's own powers.
ZipLoadModel pslf_zip(double mw, double mw_i, double mw_z) {
  ZipLoadModel model;
  model.p_constant_power = mw;
  model.q_constant_power = 2;
  model.p_constant_current = mw_i;
  model.p_constant_impedance = mw_z;
  model.v_nom = 138.0;
  return model;
}

// Components are written only when they add up to the load's own power. In zip_matching 3 + 1 + 1
// = 5, so the split goes out; in zip_stale 4 + 1 + 1 = 6 differs from 5, so the plain 5 and 2 are
// written with a substitution finding. A stale pslf_mw of 4 is treated the same way. An
// exponential model also falls back to the plain powers, but its finding reports a dropped field.
INSTANTIATE_TEST_SUITE_P(
    Writer, LoadPowers,
    ::testing::Values(
        LoadCase{"plain", [](Load&) {}, "5 2 0 0 0 0", {}},
        LoadCase{"zip_matching", [](Load& l) { l.voltage_model = LoadVoltageModel{pslf_zip(3, 1, 1)}; }, "3 2 1 0 1 0",
                 {"EMIT.PSLF.FIELD_DROPPED"}},
        LoadCase{"zip_stale", [](Load& l) { l.voltage_model = LoadVoltageModel{pslf_zip(4, 1, 1)}; }, "5 2 0 0 0 0",
                 {"EMIT.PSLF.VALUE_SUBSTITUTED"}},
        LoadCase{"extras_matching", [](Load& l) { l.extras = extras_of({{"pslf_mw", "5"}}); }, "5 2 0 0 0 0", {}},
        LoadCase{"extras_stale", [](Load& l) { l.extras = extras_of({{"pslf_mw", "4"}}); }, "5 2 0 0 0 0",
                 {"EMIT.PSLF.VALUE_SUBSTITUTED"}},
        LoadCase{"exponential", [](Load& l) { l.voltage_model = LoadVoltageModel{ExponentialLoadModel{}}; },
                 "5 2 0 0 0 0", {"EMIT.PSLF.FIELD_DROPPED"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The buses are interleaved as 7, 9, 7, so numbering by row or by neighbouring rows would fail:
// the third row is the second unit at bus 7 and must get "2".
TEST(Writer, TwoGeneratorsAtOneBusGetTheirOwnIdentifiersAndBus) {
  const CaseText written = write_pslf_epc(make([](BalancedNetworkTables& t) {
    t.buses = SharedList<Bus>({pslf_bus(7), pslf_bus(9)});
    t.generators = SharedList<Generator>({generator_at(7, 1.0), generator_at(9, 1.0), generator_at(7, 1.0)});
  }));
  const auto lines = section_lines(written.text, "generator data");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("7 \"\" 138 \"1\" \"gen\" : 1 7 \"\" 138 "));
  EXPECT_TRUE(lines[1].starts_with("9 \"\" 138 \"1\" \"gen\" : 1 9 \"\" 138 "));
  EXPECT_TRUE(lines[2].starts_with("7 \"\" 138 \"2\" \"gen\" : 1 7 \"\" 138 "));
}

TEST(Writer, RetainedGeneratorIdentifiersSurviveTheWriterAndARead) {
  const pslf_testing::Read read = pslf_testing::read_epc(pslf_testing::pslf_fixture("generator_ids.epc"));
  ASSERT_TRUE(read.network) << read.error_text();
  const CaseText written = write_pslf_epc(*read.network);
  // Reduces each row to its identifier, its bus and the bus repeated after the colon. Token 5 is
  // the colon and token 6 the status, so the repeated bus is token 7; the size check guards that
  // index.
  const auto identifiers = [](std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& pslf_line : section_lines(text, "generator data")) {
      const std::vector<std::string> tokens = tokenize_epc_text(pslf_line);
      EXPECT_GT(tokens.size(), 6u) << pslf_line;
      if (tokens.size() > 6) out.push_back(tokens[3] + "@" + tokens[0] + " no " + tokens[7]);
    }
    return out;
  };
  // The repeated "1" at bus 3 cannot be kept: it gets the first free number, with a note.
  const std::vector<std::string> expected{"A@1 no 1", "1@1 no 1", "3@1 no 1", "2@2 no 2",
                                          "1@2 no 2", "1@3 no 3", "2@3 no 3"};
  EXPECT_EQ(identifiers(written.text), expected);
  EXPECT_EQ(messages(written.diagnostics, "EMIT.PSLF.VALUE_SUBSTITUTED"),
            (std::vector<std::string>{"1 identifier(s) or circuit(s) were already used by an earlier record of the "
                                      "same key and were replaced by the first free number (generator at bus 3 "
                                      "asked for 1, got 2)"}));

  // A second round must change nothing. The replaced identifier 2 is now unique at bus 3, so the
  // second write keeps it, raises no substitution and gives the same text.
  const pslf_testing::Read back = pslf_testing::read_epc(written.text);
  ASSERT_TRUE(back.network) << back.error_text();
  const CaseText again = write_pslf_epc(*back.network);
  EXPECT_EQ(identifiers(again.text), expected);
  EXPECT_EQ(again.text, written.text);
  EXPECT_TRUE(messages(again.diagnostics, "EMIT.PSLF.VALUE_SUBSTITUTED").empty());
}

// A transformer on a base of its own: read on the system base, written back on its own base.
TEST(Writer, TransformerImpedancesGoBackOnTheirOwnBase) {
  // The bases lie on both sides of the fixture's own 100, and 100 / 30 has no exact binary form,
  // which is why the checks below allow for rounding.
  for (const char* tbase : {"50.0", "30.0", "250.0"}) {
    std::string source = pslf_testing::pslf_fixture("pslf_style.epc");
    const std::string stated = "   100.0 0.000500 0.050000";
    // The search text must match the fixture to the blank: if it were not found, replace would
    // throw std::out_of_range for the position npos.
    source.replace(source.find(stated), stated.size(), core::str_cat("   ", tbase, " 0.000500 0.050000"));
    const pslf_testing::Read read = pslf_testing::read_epc(source);
    ASSERT_TRUE(read.network) << read.error_text();
    const CaseText written = write_pslf_epc(*read.network);
    const auto records = section_lines(written.text, "transformer data");
    ASSERT_EQ(records.size(), 2u);
    const std::vector<std::string> tokens = tokenize_epc_text(records[0]);
    const auto colon = std::find(tokens.begin(), tokens.end(), ":");
    // The highest index read is colon[17], so at least 18 tokens must be left, counting the colon
    // itself.
    ASSERT_GE(tokens.end() - colon, 18);
    EXPECT_DOUBLE_EQ(std::stod(colon[15]), std::stod(tbase)) << records[0];
    EXPECT_DOUBLE_EQ(std::stod(colon[16]), 0.0005) << records[0];
    EXPECT_DOUBLE_EQ(std::stod(colon[17]), 0.05) << records[0];
    const pslf_testing::Read back = pslf_testing::read_epc(written.text);
    ASSERT_TRUE(back.network) << back.error_text();
    // Comparing with the first read shows that the change of base cancels out over a write and a
    // read.
    EXPECT_DOUBLE_EQ(back.tables().branches[1].x, read.tables().branches[1].x) << tbase;
    EXPECT_DOUBLE_EQ(back.tables().branches[1].r, read.tables().branches[1].r) << tbase;
  }
}

// A three-winding record's impedances on its own base of 50 MVA: on the system base in the network,
// on 50 MVA again in the write; its shift stands in anglp (second-line field 3).
TEST(Writer, ThreeWindingImpedancesGoBackOnTheirOwnBase) {
  const std::string source =
      "bus data [3]\n1 \"\" 138 : 0\n2 \"\" 69 : 1\n3 \"\" 13.8 : 1\n"
      "transformer data [1]\n1 \"\" 138 2 \"\" 69 \"1\" 1 \"t\" : 1 0 0 0 0 0 0 0 0 3 0 0 0 0 50 0.002 0.1 "
      "0.003 0.12 0.004 0.14 /\n 0 0 0 -5 0 0 50 60 70 0 1 0 0 0 0 0 1.02 1 1 1\nend\n";
  const pslf_testing::Read read = pslf_testing::read_epc(source);
  ASSERT_TRUE(read.network) << read.error_text();
  ASSERT_EQ(read.tables().transformers_3w.size(), 1u);
  const Transformer3W& transformer = read.tables().transformers_3w[0];
  // Going from 50 to 100 MVA doubles each value: 0.1, 0.12 and 0.14 become 0.2, 0.24 and 0.28. The
  // network orders the pairs differently from the record, so the record's third reactance is z[1]
  // and its second is z[2].
  EXPECT_EQ(std::tuple(transformer.z[0].x, transformer.z[1].x, transformer.z[2].x), std::tuple(0.2, 0.28, 0.24));
  EXPECT_EQ(std::tuple(transformer.windings[0].tap, transformer.windings[0].shift), std::tuple(1.02, -5.0));
  const auto records = section_lines(write_pslf_epc(*read.network).text, "transformer data");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].ends_with(": 1 0 0 0 0 0 0 0 0 3 0 0 0 0 50 0.002 0.1 0.003 0.12 0.004 0.14 /")) << records[0];
  // Counting fields from 0, the shift of -5 returns to field 3 and the tap of 1.02 to field 16,
  // where the written line ends.
  EXPECT_EQ(records[1], "0 0 0 -5 0 0 50 60 70 0 0 0 0 0 0 0 1.02");
}

}  // namespace
}  // namespace kelvane::tx::pslf_writer_tests
