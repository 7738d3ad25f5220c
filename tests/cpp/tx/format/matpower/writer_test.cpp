// The MATPOWER writer: the canonical text, number forms, names, and the findings of what it drops.
#include "tx/format/matpower/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/json/writer.h"
#include "tx/format/matpower/matpower_test_support.h"
#include "tx/format/matpower/reader.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx::matpower_writer_tests {
namespace {

using fixtures::bus;

// The findings as "CODE: message" lines.
std::vector<std::string> finding_lines(const CaseText& written) {
  // The tests compare the whole vector, so the order and number of findings are fixed along with
  // their wording.
  return core::diagnostic_lines(written.diagnostics);
}

// Parses written text and prints it in full if the reader refuses it. The failure does not end the
// calling test; the caller gets an empty network, which then fails its own comparisons.
BalancedNetwork read_back(const CaseText& written) {
  auto network = read_matpower(written.text, std::nullopt, nullptr);
  EXPECT_TRUE(network.ok()) << (network.ok() ? "" : display_case_error(network.error())) << "\n" << written.text;
  return network.ok() ? std::move(network).value() : BalancedNetwork{};
}

// Leaves the other fields at their defaults, so that an area built here raises no finding about
// dropped attributes.
Area area(std::uint64_t number, std::optional<std::uint64_t> slack_bus = std::nullopt) {
  Area record;
  record.number = number;
  record.slack_bus = slack_bus;
  return record;
}

// Builds an object whose members all have the value 1, because the findings list field names and
// not values. Keys go in as given, which lets a test pass them unsorted and check that the finding
// sorts them.
Extras matpower_extras_of(std::initializer_list<std::string_view> keys) {
  core::json::TreeBuilder builder;
  builder.begin_object();
  for (std::string_view key : keys) {
    builder.key(key);
    builder.u64_value(1);
  }
  builder.end_object();
  return Extras(builder.finish());
}

// MATPOWER's case loader needs a `gen` table, so an empty one is written too.
TEST(MatpowerWriter, EmptyNetworkIsNineLinesWithoutFindings) {
  // The empty name turns into the function name `c` without a finding. Bus, branch and gen tables
  // appear even with no rows, whereas names, areas and costs have no block at all.
  const CaseText written = write_matpower(new_balanced_network(""));
  EXPECT_EQ(written.text,
            "function mpc = c\n"
            "mpc.version = '2';\n"
            "mpc.baseMVA = 100;\n"
            "mpc.bus = [\n"
            "];\n"
            "mpc.branch = [\n"
            "];\n"
            "mpc.gen = [\n"
            "];\n");
  EXPECT_TRUE(written.diagnostics.empty());
  EXPECT_TRUE(written.canonical);
}

// Compares the complete text and the complete list of findings for one network that mixes carried,
// merged and dropped data. The records are chosen so that the individual sums and substitutions
// can be followed in the expected rows.
TEST(MatpowerWriter, WritesTheCanonicalText) {
  BalancedNetwork network = new_balanced_network("golden");
  {
    std::vector<Bus>& buses = buses_mut(network);
    buses.push_back(bus(1, BusKind::ref));
    buses.back().vm = 1.06;
    buses.back().base_kv = 345;
    // The apostrophe is doubled in the text, as a quoted string requires, and must come back
    // single when read.
    buses.back().name = "North's";
    buses.push_back(bus(2));
    buses.back().va = -2.5;
    buses.back().base_kv = 345;
    buses.back().vmax = 1.05;
    buses.back().vmin = 0.95;
    // The tab is written as a space and reported. The third bus has no name, yet still gets an
    // empty string, so that row n of `mpc.bus_name` stays with row n of `mpc.bus`.
    buses.back().name = "a\tb";
    buses.push_back(bus(3, BusKind::isolated));
    buses.back().base_kv = 345;
    buses.back().zone = 7;
  }
  // Bus 2 sums its live loads: 10 + 5 = 15 and 2 + 1 = 3. Its idle load of 7 and 1 is left out and
  // reported. The idle load at bus 3 is kept, because an isolated bus already means that its
  // demand is out of service.
  loads_mut(network) = {fixtures::load(2, 10, 2), fixtures::load(2, 5, 1), fixtures::load(2, 7, 1, false),
                        fixtures::load(3, 4, 0.5, false)};
  shunts_mut(network) = {fixtures::shunt(1, 0, 19)};
  {
    std::vector<Branch>& branches = branches_mut(network);
    branches.push_back(fixtures::branch(1, 2));
    branches.back().b = 0.02;
    branches.back().rate_a = 250;
    branches.push_back(fixtures::branch(2, 3, false));
    // The row has one charging column, so the two ends are added: 0.25 + 0.5 = 0.75. Because the
    // halves differ, the split is lost and a finding says so.
    branches.back().charging = BranchCharging{0, 0.25, 0, 0.5};
    branches.back().tap = 0.98;
    branches.back().shift = 1.5;
  }
  areas_mut(network) = {area(1, 1)};
  {
    std::vector<Generator>& generators = generators_mut(network);
    Generator g = fixtures::generator(1, 200);
    g.pg = 100;
    g.qmax = 50;
    g.qmin = -50;
    g.vg = 1.06;
    // Only this one value of columns 11 to 21 is stated, which makes the generator a partial case:
    // column 11 holds 10 and the rest become zeros. The second generator states none of them and
    // is counted under a different finding.
    g.caps.pc1 = 10;
    g.cost = GenCost{2, 0, 0, 3, {0.1, 20, 5}};
    generators.push_back(g);
    Generator h = fixtures::generator(2, 50);
    h.pg = 20.5;
    h.qmax = 10;
    h.qmin = -10;
    // Two coefficients against three in the first row. The matrix must be rectangular, so this row
    // ends in one extra zero while its stated count stays 2.
    h.cost = GenCost{2, 0, 0, 2, {30, 0}};
    generators.push_back(h);
  }
  const CaseText written = write_matpower(network);
  EXPECT_EQ(written.text,
            "function mpc = golden\n"
            "mpc.version = '2';\n"
            "mpc.baseMVA = 100;\n"
            "mpc.bus = [\n"
            "\t1\t3\t0\t0\t0\t19\t1\t1.06\t0\t345\t1\t1.1\t0.9;\n"
            "\t2\t1\t15\t3\t0\t0\t1\t1\t-2.5\t345\t1\t1.05\t0.95;\n"
            "\t3\t4\t4\t0.5\t0\t0\t1\t1\t0\t345\t7\t1.1\t0.9;\n"
            "];\n"
            "mpc.bus_name = {\n"
            "\t'North''s';\n"
            "\t'a b';\n"
            "\t'';\n"
            "};\n"
            "mpc.branch = [\n"
            "\t1\t2\t0.01\t0.1\t0.02\t250\t0\t0\t0\t0\t1\t-360\t360;\n"
            "\t2\t3\t0.01\t0.1\t0.75\t0\t0\t0\t0.98\t1.5\t0\t-360\t360;\n"
            "];\n"
            "mpc.areas = [\n"
            "\t1\t1;\n"
            "];\n"
            "mpc.gen = [\n"
            "\t1\t100\t0\t50\t-50\t1.06\t100\t1\t200\t0\t10\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0;\n"
            "\t2\t20.5\t0\t10\t-10\t1\t100\t1\t50\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0;\n"
            "];\n"
            "mpc.gencost = [\n"
            "\t2\t0\t0\t3\t0.1\t20\t5;\n"
            "\t2\t0\t0\t2\t30\t0\t0;\n"
            "];\n");
  // The findings do not follow the order of the blocks in the text: branch charging and generators
  // come before loads, and bus names come last. Code that reorders the checks in the writer will
  // fail here.
  EXPECT_EQ(finding_lines(written),
            (std::vector<std::string>{
                "EMIT.MATPOWER.VALUE_COLLAPSED: 1 branch terminal admittance record(s) collapsed to total "
                "susceptance: MATPOWER cannot carry conductance or asymmetric terminal charging",
                "EMIT.MATPOWER.VALUE_DEFAULTED: 1 generator(s) with no capability or ramp data written with zeros "
                "in columns 11-21: MATPOWER's gen matrix is rectangular, and a zero there reads back as a stated "
                "limit rather than as absent",
                "EMIT.MATPOWER.RECORD_DROPPED: 1 out of service load(s) dropped, 7.0000 MW and 1.0000 MVAr: a "
                "MATPOWER bus row states one demand with no status, so an idle load would read back as live",
                "EMIT.MATPOWER.VALUE_COLLAPSED: load identity on 1 bus(es) collapsed: a MATPOWER bus row carries "
                "only one aggregate PD/QD pair",
                "EMIT.MATPOWER.VALUE_DEFAULTED: 1 generator(s) with partial capability or ramp data written with "
                "zeros in the unstated columns of 11-21, which read back as stated",
                "EMIT.MATPOWER.VALUE_SUBSTITUTED: 1 bus name(s) held line breaks or control characters, written as "
                "spaces",
            }));
  for (const core::Diagnostic& finding : written.diagnostics) {
    // Writer findings point at no place in a source text, and a loss is a warning, not an error:
    // the text is still produced.
    EXPECT_TRUE(finding.spans.empty());
    EXPECT_EQ(finding.severity, core::Severity::Warning);
  }
  // The text reads back: the isolated bus keeps its (idle) load.
  const BalancedNetwork back = read_back(written);
  // Four loads went in and two come back: the merged one at bus 2 and the one at bus 3, in bus row
  // order.
  ASSERT_EQ(back->loads->size(), 2u);
  EXPECT_EQ(back->loads.get()[1].bus, 3u);
  EXPECT_EQ(back->loads.get()[1].p, 4.0);
  EXPECT_FALSE(back->loads.get()[1].in_service);
  EXPECT_EQ(back->buses.get()[0].name, "North's");
}

// Numbers are written without exponents, and identifiers keep their digits as integers. The search
// looks for whole lines or rows, so a stray character next to a number would also fail the test.
TEST(MatpowerWriter, NumberForms) {
  BalancedNetwork network = new_balanced_network("numbers");
  // Large enough that common number formatting would switch to an exponent; the expected text
  // spells out its 22 digits.
  network.body_mut().base_mva = 1e21;
  std::vector<Bus>& buses = buses_mut(network);
  // The largest 64-bit value. Converted to a double it would round up to 18446744073709551616, so
  // the expected digits show that the number is not passed through a double.
  buses.push_back(bus(18446744073709551615u));
  buses.back().vm = std::numeric_limits<double>::quiet_NaN();
  buses.back().va = -std::numeric_limits<double>::infinity();
  buses.back().base_kv = std::numeric_limits<double>::infinity();
  buses.back().vmax = 1e-7;
  // Negative zero keeps its sign in the text. The row ends with vmax and then vmin, hence
  // `0.0000001` before `-0`.
  buses.back().vmin = -0.0;
  const CaseText written = write_matpower(network);
  EXPECT_NE(written.text.find("mpc.baseMVA = 1000000000000000000000;\n"), std::string::npos) << written.text;
  EXPECT_NE(written.text.find("\t18446744073709551615\t1\t0\t0\t0\t0\t1\tNaN\t-Inf\tInf\t1\t0.0000001\t-0;\n"),
            std::string::npos)
      << written.text;
  // None of these values raises a finding, not even the bus number, which lies beyond the range
  // that `check_matpower_writable` accepts. That check is a separate call; `write_matpower` does
  // not refuse the network itself.
  EXPECT_TRUE(written.diagnostics.empty());
}

TEST(MatpowerWriter, FunctionNames) {
  // Characters outside the identifier set become underscores, one for each character and not for
  // each byte: the two-byte letters around `n` give `_n_`. A result that does not start with a
  // letter then gets `c` in front, so `14 bus` becomes `14_bus` and finally `c14_bus`.
  const std::pair<std::string, std::string> cases[] = {
      {"case9", "case9"}, {"14 bus", "c14_bus"}, {"", "c"}, {"\xC3\xBCn\xC3\xAF", "c_n_"}, {"_x", "c_x"}, {"a-b\nc", "a_b_c"}};
  for (const auto& [name, function] : cases) EXPECT_EQ(matpower_function_name(name), function) << name;
  // A name that changes is reported; the empty name is not.
  const CaseText renamed = write_matpower(new_balanced_network("14 bus"));
  // The finding quotes both names, since the original can't be recovered from the function name.
  EXPECT_EQ(finding_lines(renamed),
            (std::vector<std::string>{"EMIT.MATPOWER.VALUE_SUBSTITUTED: network name `14 bus` written as function "
                                      "name `c14_bus`: a MATPOWER case is named by a function identifier"}));
}

// Covers the DC line, DC line cost and storage blocks in one text, then reads them back to show
// which fields survive.
TEST(MatpowerWriter, DcLinesCostsAndStorage) {
  BalancedNetwork network = new_balanced_network("dc");
  buses_mut(network) = {bus(1, BusKind::ref), bus(2)};
  Hvdc first;
  first.from = 1;
  first.to = 2;
  first.pf = 10;
  // Costs are all or nothing in the text, but a DC line without a cost does not suppress the block
  // as a generator would. The second link gets a row of zeros with count 2, padded to the width of
  // this three-coefficient cost.
  first.cost = GenCost{2, 0, 0, 3, {1, 2, 3}};
  Hvdc second;
  second.from = 2;
  second.to = 1;
  // The idle link still gets a row, with status 0. The finding about power flow counts links in
  // service only, so it reports 1 line and 10 MW.
  second.in_service = false;
  hvdc_mut(network) = {first, second};
  Storage unit;
  unit.bus = 2;
  unit.energy_rating = 100;
  // Storage rows have no column for a current rating, so this field is lost and must appear in the
  // findings.
  unit.current_rating = 5;
  storage_mut(network) = {unit};
  const CaseText written = write_matpower(network);
  EXPECT_NE(written.text.find("mpc.dcline = [\n"
                              "\t1\t2\t1\t10\t0\t0\t0\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0;\n"
                              "\t2\t1\t0\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0;\n"
                              "];\n"
                              "mpc.dclinecost = [\n"
                              "\t2\t0\t0\t3\t1\t2\t3;\n"
                              "\t2\t0\t0\t2\t0\t0\t0;\n"
                              "];\n"
                              "mpc.storage = [\n"
                              "\t2\t0\t0\t0\t100\t0\t0\t1\t1\t0\t0\t0\t0\t0\t0\t0\t1;\n"
                              "];\n"),
            std::string::npos)
      << written.text;
  EXPECT_EQ(finding_lines(written),
            (std::vector<std::string>{"EMIT.MATPOWER.FIELD_DROPPED: 1 storage current rating(s) dropped: MATPOWER "
                                      "storage rows carry an MVA rating only",
                                      "EMIT.MATPOWER.FIELD_DROPPED: 1 DC line(s) written to `mpc.dcline`, which "
                                      "MATPOWER's runpf and pandapower's from_mpc leave out of their power flows, 10 "
                                      "MW of transfer in all: DC lines from bus 1 to bus 2 (10 MW)"}));
  const BalancedNetwork back = read_back(written);
  // Equality here also shows that the padding of the cost rows does not leak into the links that
  // are read back.
  EXPECT_EQ(back->hvdc.get()[0], first);
  EXPECT_EQ(back->hvdc.get()[1], second);  // the written 2 0 0 2 0 0 0 row reads back as no cost
  // Removes from the expected unit the one field that was reported as dropped; the rest must match
  // exactly.
  unit.current_rating.reset();
  EXPECT_EQ(back->storage.get()[0], unit);

  // Without any cost, no dclinecost block.
  hvdc_mut(network)[0].cost.reset();
  EXPECT_EQ(write_matpower(network).text.find("dclinecost"), std::string::npos);
}

// One finding scenario: a change to a two-bus network and the findings it must raise.
struct FindingCase {
  std::string label;
  // A plain function pointer, so the lambdas in the table can't capture anything and work only on
  // the network they are given.
  void (*change)(BalancedNetwork&);
  // Expected in exactly this order; an empty list means that the change must go unreported.
  std::vector<std::string> findings;
};

// A base network that raises no finding of its own: its name is already a valid function name, and
// it has no loads, shunts or generators. A finding in a scenario therefore comes from that
// scenario's change.
BalancedNetwork two_buses() {
  BalancedNetwork network = new_balanced_network("f");
  buses_mut(network) = {bus(1, BusKind::ref), bus(2)};
  branches_mut(network) = {fixtures::branch(1, 2)};
  return network;
}

// Table of single changes with the findings they must raise. The loop at the end gives each entry
// a new two-bus network, so the scenarios do not affect one another.
TEST(MatpowerWriter, FindingsOfWhatTheTextCannotCarry) {
  const FindingCase cases[] = {
      {"switches",
       [](BalancedNetwork& n) { switches_mut(n) = {Switch{}, Switch{}}; },
       {"EMIT.MATPOWER.RECORD_DROPPED: 2 switch(es) dropped: MATPOWER has no switch table"}},
      {"three-winding transformers",
       [](BalancedNetwork& n) { transformers_3w_mut(n) = {fixtures::transformer(1, 2, 1)}; },
       {"EMIT.MATPOWER.RECORD_DROPPED: 1 3-winding transformer(s) dropped: the canonical MATPOWER writer emits no "
        "3-winding record (star-expand them into branches before writing to keep them)"}},
      {"emergency band",
       [](BalancedNetwork& n) { buses_mut(n)[1].evlo = 0.85; },
       {"EMIT.MATPOWER.FIELD_DROPPED: emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one "
        "voltage band"}},
      {"symmetric charging is carried",
       [](BalancedNetwork& n) { branches_mut(n)[0].charging = BranchCharging{0, 0.1, 0, 0.1}; },
       {}},
      {"current ratings",
       [](BalancedNetwork& n) { branches_mut(n)[0].current_ratings = BranchCurrentRatings{1, 2, 3}; },
       {"EMIT.MATPOWER.FIELD_DROPPED: 1 branch current rating record(s) dropped: MATPOWER branch rows carry MVA "
        "ratings only"}},
      {"idle shunt",
       [](BalancedNetwork& n) { shunts_mut(n) = {fixtures::shunt(2, 1, 2, false)}; },
       {"EMIT.MATPOWER.RECORD_DROPPED: 1 out of service shunt(s) dropped: a MATPOWER bus row states one shunt with "
        "no status"}},
      {"switched shunt control",
       [](BalancedNetwork& n) {
         shunts_mut(n) = {fixtures::shunt(2, 0, 2)};
         // A section count alone is enough to make this a switched shunt record. Its current value
         // of 2 still reaches the bus row, which is why the finding is a collapsed value and not a
         // dropped record.
         shunts_mut(n)[0].section_count = 3;
       },
       {"EMIT.MATPOWER.VALUE_COLLAPSED: 1 switched shunt control record(s) dropped: a MATPOWER bus row carries only "
        "the current aggregate GS/BS values"}},
      {"shunt identity",
       [](BalancedNetwork& n) { shunts_mut(n) = {fixtures::shunt(2, 0, 2), fixtures::shunt(2, 0, 3)}; },
       {"EMIT.MATPOWER.VALUE_COLLAPSED: shunt identity on 1 bus(es) collapsed: a MATPOWER bus row carries only one "
        "aggregate GS/BS pair"}},
      {"both shunt losses",
       [](BalancedNetwork& n) {
         // Two losses on the same bus are joined into one finding. Compare the two scenarios
         // above, where each loss on its own has separate wording.
         shunts_mut(n) = {fixtures::shunt(2, 0, 2), fixtures::shunt(2, 0, 3)};
         shunts_mut(n)[1].control = SwitchedShuntControl{};
       },
       {"EMIT.MATPOWER.VALUE_COLLAPSED: 1 switched shunt control record(s) dropped and shunt identity on 1 bus(es) "
        "collapsed: a MATPOWER bus row carries only one aggregate GS/BS pair"}},
      {"rating sets",
       [](BalancedNetwork& n) { branches_mut(n)[0].rating_sets = {{"winter", 120.5}, {"summer", 100}}; },
       {"EMIT.MATPOWER.RATING_SET_DROPPED: branch 1 (1 to 2) rating set winter=120.5 MVA dropped: MATPOWER .m has "
        "no field for branch rating sets beyond rate_a, rate_b, and rate_c",
        "EMIT.MATPOWER.RATING_SET_DROPPED: branch 1 (1 to 2) rating set summer=100 MVA dropped: MATPOWER .m has no "
        "field for branch rating sets beyond rate_a, rate_b, and rate_c"}},
      {"solutions",
       [](BalancedNetwork& n) { branches_mut(n)[0].solution = BranchSolution{}; },
       {"EMIT.MATPOWER.FIELD_DROPPED: 1 branch solution value set(s) dropped: MATPOWER branch rows do not carry "
        "solved flow columns"}},
      {"voltage dependent loads",
       [](BalancedNetwork& n) {
         ZipLoadModel constant;
         constant.p_constant_power = 5;
         ZipLoadModel nominal;
         nominal.v_nom = 1.0;
         // Four loads have a voltage model but the finding counts two, so having a model is not in
         // itself a loss. Because the four share bus 2, their merging into one demand is reported
         // as well.
         loads_mut(n) = {fixtures::load(2, 5), fixtures::load(2, 5), fixtures::load(2, 5), fixtures::load(2, 1)};
         loads_mut(n)[0].voltage_model = constant;
         loads_mut(n)[1].voltage_model = nominal;
         loads_mut(n)[2].voltage_model = ExponentialLoadModel{};
         loads_mut(n)[3].voltage_model = ConstantPowerLoadModel{};
       },
       {"EMIT.MATPOWER.FIELD_DROPPED: 2 voltage dependent load model(s) dropped: MATPOWER carries only static "
        "Pd/Qd",
        "EMIT.MATPOWER.VALUE_COLLAPSED: load identity on 1 bus(es) collapsed: a MATPOWER bus row carries only one "
        "aggregate PD/QD pair"}},
      {"partial cost table",
       [](BalancedNetwork& n) {
         generators_mut(n) = {fixtures::generator(1), fixtures::generator(2)};
         // One generator with a cost and one without. A row of zeros for the second would read as
         // a stated cost, so the block is left out and the existing cost is reported as lost.
         generators_mut(n)[0].cost = GenCost{2, 0, 0, 2, {1, 0}};
       },
       {"EMIT.MATPOWER.FIELD_DROPPED: gen cost dropped: 1 of 2 generators carry cost data, but MATPOWER's "
        "`mpc.gencost` block is all-or-nothing"}},
      {"extras",
       [](BalancedNetwork& n) {
         // The three elements hold nine keys, with `alpha` present twice, which makes eight
         // distinct names. The finding sorts them, prints the first six and counts `theta` and
         // `zeta` as the 2 more.
         buses_mut(n)[0].extras = matpower_extras_of({"zeta", "alpha", "beta"});
         branches_mut(n)[0].extras = matpower_extras_of({"gamma", "alpha"});
         loads_mut(n) = {fixtures::load(2, 1)};
         loads_mut(n)[0].extras = matpower_extras_of({"delta", "epsilon", "eta", "theta"});
       },
       {"EMIT.MATPOWER.EXTRAS_DROPPED: 3 element(s) state field(s) `alpha`, `beta`, `delta`, `epsilon`, `eta`, "
        "`gamma` and 2 more that no canonical MATPOWER .m record holds; dropped"}},
      {"area attributes",
       [](BalancedNetwork& n) {
         // The first area has just a number and a reference bus, which the text can hold, so it is
         // not counted. The other two exceed that with one field each, giving 2 of 3.
         areas_mut(n) = {area(1, 1), area(2), area(3)};
         areas_mut(n)[1].name = "West";
         areas_mut(n)[2].tolerance = 5;
       },
       {"EMIT.MATPOWER.FIELD_DROPPED: 2 of 3 area record(s) carry a name, source identity, classification, or "
        "interchange data: `mpc.areas` holds only the area number and reference bus"}},
      {"static var compensators",
       [](BalancedNetwork& n) { static_var_compensators_mut(n) = {StaticVarCompensator{}}; },
       {"EMIT.MATPOWER.RECORD_DROPPED: 1 static var compensator(s) dropped: MATPOWER has no static var "
        "compensator table"}},
      {"elements at undeclared buses",
       [](BalancedNetwork& n) {
         // Bus 9 is not in the network, so there is no row that could take these values. Loads and
         // shunts share one finding with separate counts.
         loads_mut(n) = {fixtures::load(9, 1)};
         shunts_mut(n) = {fixtures::shunt(9, 0, 1)};
       },
       {"EMIT.MATPOWER.RECORD_DROPPED: 1 load(s) and 1 shunt(s) at undeclared buses dropped: a MATPOWER bus row "
        "carries the demand and shunt of its own bus only"}},
      {"branch names and controls",
       [](BalancedNetwork& n) {
         branches_mut(n)[0].name = "line";
         branches_mut(n)[0].control = TransformerControl{};
       },
       {"EMIT.MATPOWER.FIELD_DROPPED: 1 branch name(s) dropped: MATPOWER branch rows carry no name",
        "EMIT.MATPOWER.FIELD_DROPPED: 1 transformer control record(s) dropped: MATPOWER branch rows carry a fixed "
        "tap and shift only"}},
      {"generator settings",
       [](BalancedNetwork& n) {
         generators_mut(n) = {fixtures::generator(1), fixtures::generator(2), fixtures::generator(2)};
         generators_mut(n)[0].regulated_bus = 1;  // its own bus: nothing lost
         // This generator regulates a remote bus and the third has regulation switched off. Both
         // count as voltage control settings, which gives 2, while the first regulates its own bus
         // and is not counted.
         generators_mut(n)[1].regulated_bus = 1;
         generators_mut(n)[1].energy_source = EnergySource::wind;
         generators_mut(n)[2].voltage_regulation_on = false;
         generators_mut(n)[2].active_power_control = ActivePowerControl{};
       },
       {"EMIT.MATPOWER.FIELD_DROPPED: 2 generator voltage control setting(s) dropped (regulation off, remote "
        "regulated bus or terminal): a MATPOWER generator regulates its own bus",
        "EMIT.MATPOWER.FIELD_DROPPED: 1 generator energy source(s) dropped: MATPOWER gen rows carry no fuel type",
        "EMIT.MATPOWER.FIELD_DROPPED: 1 active power control record(s) of generators and storage dropped: MATPOWER "
        "carries no droop or participation control"}},
      {"converter detail",
       [](BalancedNetwork& n) {
         // The link transfers nothing but is in service by default, so it is still named, with 0
         // MW. The resistance adds a second, separate finding.
         hvdc_mut(n) = {Hvdc{}};
         hvdc_mut(n)[0].from = 1;
         hvdc_mut(n)[0].to = 2;
         hvdc_mut(n)[0].resistance_ohm = 2;
       },
       {"EMIT.MATPOWER.FIELD_DROPPED: 1 DC line(s) written to `mpc.dcline`, which MATPOWER's runpf and "
        "pandapower's from_mpc leave out of their power flows, 0 MW of transfer in all: DC lines from bus 1 to bus 2 "
        "(0 MW)",
        "EMIT.MATPOWER.FIELD_DROPPED: 1 DC line converter record(s) dropped: MATPOWER dcline rows carry no "
        "converter, resistance or nominal voltage data"}},
      // Nor does it build `mpc.dcline`: the links in service are named, their set points summed.
      {"dc lines",
       [](BalancedNetwork& n) {
         // Links alternate in direction and carry 10 to 18 MW, 126 MW in all. Link 2 is taken out
         // of service, which leaves 8 links and 126 - 12 = 114 MW. The finding names the first six
         // and counts the last two.
         std::vector<Hvdc> links(9);
         for (std::size_t i = 0; i < links.size(); ++i) {
           links[i].from = 1 + i % 2;
           links[i].to = 2 - i % 2;
           links[i].pf = 10.0 + static_cast<double>(i);
         }
         links[2].in_service = false;
         hvdc_mut(n) = links;
       },
       {"EMIT.MATPOWER.FIELD_DROPPED: 8 DC line(s) written to `mpc.dcline`, which MATPOWER's runpf and "
        "pandapower's from_mpc leave out of their power flows, 114 MW of transfer in all: DC lines from bus 1 to bus "
        "2 (10 MW), bus 2 to bus 1 (11 MW), bus 2 to bus 1 (13 MW), bus 1 to bus 2 (14 MW), bus 2 to bus 1 (15 MW), "
        "bus 1 to bus 2 (16 MW) and 2 more"}},
      // MATPOWER's power flow does not read `mpc.storage`: set points of units in service are named.
      {"storage set points",
       [](BalancedNetwork& n) {
         std::vector<Storage> units(9);
         for (std::size_t i = 0; i < units.size(); ++i) {
           units[i].bus = 1 + i % 2;
           // Units 0 to 7 have a set point and unit 8 has none, so it is not counted. With unit 2
           // out of service, seven remain: 7 × 1.5 = 10.5 MW, plus -0.25 MVAr from unit 1 alone.
           // Six are named and one is counted as more.
           units[i].ps = i < 8 ? 1.5 : 0.0;
           units[i].qs = i == 1 ? -0.25 : 0.0;
         }
         units[2].in_service = false;
         storage_mut(n) = units;
       },
       {"EMIT.MATPOWER.FIELD_DROPPED: 7 storage set point(s) written to `mpc.storage`, which MATPOWER's runpf and "
        "pandapower's from_mpc do not read: their power flows leave out 10.5 MW and -0.25 MVAr of storage power (load "
        "sign): storage at bus 1 (1.5 MW, 0 MVAr), bus 2 (1.5 MW, -0.25 MVAr), bus 2 (1.5 MW, 0 MVAr), bus 1 (1.5 MW, "
        "0 MVAr), bus 2 (1.5 MW, 0 MVAr), bus 1 (1.5 MW, 0 MVAr) and 1 more"}},
      {"live elements at an isolated bus",
       [](BalancedNetwork& n) {
         buses_mut(n)[1].kind = BusKind::isolated;
         // At an isolated bus the live and the idle load both go into the bus row, so their
         // identity collapses and nothing is dropped. Just the live load changes meaning when
         // read, because type 4 makes it idle. The shunt is already out of service and is not
         // counted.
         loads_mut(n) = {fixtures::load(2, 1), fixtures::load(2, 3, 0, false)};
         shunts_mut(n) = {fixtures::shunt(2, 0, 1, false)};
       },
       {"EMIT.MATPOWER.VALUE_COLLAPSED: load identity on 1 bus(es) collapsed: a MATPOWER bus row carries only one "
        "aggregate PD/QD pair",
        "EMIT.MATPOWER.VALUE_SUBSTITUTED: 1 in-service load(s) and shunt(s) at isolated (type 4) buses written in "
        "their bus rows: MATPOWER reads every demand and shunt of an isolated bus as out of service"}},
  };
  for (const FindingCase& c : cases) {
    SCOPED_TRACE(c.label);
    BalancedNetwork network = two_buses();
    c.change(network);
    // A copy taken after the change, so that the comparison below can show that writing leaves the
    // network as it was.
    const BalancedNetwork before = network;
    const CaseText written = write_matpower(network);
    EXPECT_EQ(finding_lines(written), c.findings);
    EXPECT_TRUE(network == before);
    // The result is not used: the call checks that the text still parses whatever was dropped from
    // it.
    read_back(written);
  }
}

// The scenario table covers the finding; this covers the text. Here it is the first generator that
// lacks a cost, so the rule does not depend on which one is missing.
TEST(MatpowerWriter, PartialCostTableWritesNoCostBlock) {
  BalancedNetwork network = two_buses();
  generators_mut(network) = {fixtures::generator(1), fixtures::generator(2)};
  generators_mut(network)[1].cost = GenCost{2, 0, 0, 2, {1, 0}};
  EXPECT_EQ(write_matpower(network).text.find("gencost"), std::string::npos);
}

// The counterpart to the findings: a network built so that the text can hold every part of it. It
// keeps to one load and one shunt at most per bus, and those at the isolated bus are out of
// service. Adding a second load to a bus would break the equality at the end.
TEST(MatpowerWriter, CarriedNetworksReadBackEqual) {
  BalancedNetwork network = new_balanced_network("round");
  network.body_mut().base_mva = 250;
  // Set on the expected side because a network read from this text is one of MATPOWER origin.
  network.body_mut().source_format = SourceFormat::matpower;
  {
    std::vector<Bus>& buses = buses_mut(network);
    // The jump from 3 to 40 shows that bus numbers are kept as stated and not replaced by row
    // positions.
    buses = {bus(1, BusKind::ref), bus(2, BusKind::pv), bus(3), bus(40, BusKind::isolated)};
    buses[1].vm = 1.0123456789;
    buses[2].va = -17.25;
    buses[2].area = 3;
    // One named bus is enough to write the name block. The other three get empty strings, which
    // must read back as unnamed buses.
    buses[3].name = "far away";
  }
  // The load at bus 3 has no active power, only -5 reactive. It must still come back as a load,
  // which a test on active power alone would miss.
  loads_mut(network) = {fixtures::load(2, 21.7, 12.7), fixtures::load(3, 0, -5), fixtures::load(40, 1, 1, false)};
  shunts_mut(network) = {fixtures::shunt(3, 0.1, 19), fixtures::shunt(40, 0, 2, false)};
  {
    std::vector<Branch>& branches = branches_mut(network);
    branches = {fixtures::branch(1, 2), fixtures::branch(2, 3, false), fixtures::branch(3, 40)};
    branches[0].b = 0.0528;
    branches[1].tap = 0.978;
    branches[1].shift = -3;
    branches[2].angmin = -30;
    // A very small rating has to survive being written as a plain decimal; rounding to a fixed
    // number of places would turn it into 0.
    branches[2].rate_b = 1e-9;
  }
  {
    Generator g = fixtures::generator(1, 332.4);
    // Eleven values for the eleven columns 11 to 21. With none missing, neither the partial nor
    // the absent capability finding applies.
    g.caps = GeneratorCaps{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Model 1 stores pairs, so a count of 2 means four values. The other cost has three values and
    // is padded to four; the equality below shows that the reader removes that padding again.
    g.cost = GenCost{1, 10, 20, 2, {0, 0, 100, 2000}};
    Generator h = fixtures::generator(2, 140, false);
    // Stated zeros are not the same as absent data. Both give zeros in the text, but stated ones
    // read back as they were and so need no finding.
    h.caps = GeneratorCaps{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    h.cost = GenCost{2, 0, 0, 3, {0.01, 40, 0}};
    generators_mut(network) = {g, h};
  }
  // The second area has no reference bus, and that absence must also survive the text.
  areas_mut(network) = {area(1, 1), area(2)};
  const CaseText written = write_matpower(network);
  EXPECT_TRUE(written.diagnostics.empty()) << core::diagnostic_lines(written.diagnostics).front();
  EXPECT_TRUE(read_back(written) == network);
}

// Some networks would produce text that reads back as something else. `check_matpower_writable`
// refuses them up front with an error naming the record, where `write_matpower` would give
// findings or nothing. The table sets accepted values beside refused neighbours to fix the exact
// limits.
TEST(MatpowerWriter, WhatWouldNotReadBackIsRefusedBeforeWriting) {
  // Up to 2^53 a double holds every integer. From there to 2^54 it holds only even ones, so 2^53 +
  // 2 is accepted while 2^53 + 1 would come back as a neighbouring number.
  constexpr std::uint64_t k_exact = std::uint64_t{1} << 53;
  // Just below 2^63 neighbouring doubles are 1024 apart, which makes 2^63 - 1024 the largest
  // identifier accepted. 2^63 itself is an exact double but lies outside the range stated in the
  // message.
  constexpr std::uint64_t k_limit = std::uint64_t{1} << 63;
  const std::string tail = " does not read back as itself; renumber it";
  const std::string reads = " cannot be written: MATPOWER reads identifiers as real numbers below 2^63, and ";
  const struct {
    const char* label;
    void (*edit)(BalancedNetwork&);
    std::string message;  // empty: accepted
  } cases[] = {
      {"largest exact bus", [](BalancedNetwork& n) { buses_mut(n)[1].id = k_exact; }, ""},
      {"even bus above 2^53", [](BalancedNetwork& n) { buses_mut(n)[1].id = k_exact + 2; }, ""},
      {"largest bus below 2^63", [](BalancedNetwork& n) { buses_mut(n)[1].id = k_limit - 1024; }, ""},
      {"odd bus above 2^53", [](BalancedNetwork& n) { buses_mut(n)[1].id = k_exact + 1; },
       "bus 9007199254740993" + reads + "9007199254740993" + tail},
      {"bus 2^63", [](BalancedNetwork& n) { buses_mut(n)[1].id = k_limit; },
       "bus 9223372036854775808" + reads + "9223372036854775808" + tail},
      {"bus area", [](BalancedNetwork& n) { buses_mut(n)[0].area = k_exact + 1; },
       "the area of bus 1" + reads + "9007199254740993" + tail},
      {"bus zone", [](BalancedNetwork& n) { buses_mut(n)[0].zone = ~std::uint64_t{0}; },
       "the zone of bus 1" + reads + "18446744073709551615" + tail},
      {"area number", [](BalancedNetwork& n) { areas_mut(n) = {area(k_limit + 1)}; },
       "area 9223372036854775809" + reads + "9223372036854775809" + tail},
      {"area reference bus", [](BalancedNetwork& n) { areas_mut(n) = {area(1, k_exact + 3)}; },
       "the reference bus of area 1" + reads + "9007199254740995" + tail},
      {"costs of both models",
       [](BalancedNetwork& n) {
         generators_mut(n) = {fixtures::generator(1), fixtures::generator(2)};
         // The models may be mixed in one table. Model 1 with count 2 needs 2 × 2 = 4 values, and
         // model 2 with count 0 needs none; the second row is then filled with zeros to the width
         // of the first.
         generators_mut(n)[0].cost = GenCost{1, 0, 0, 2, {0, 0, 100, 2000}};
         generators_mut(n)[1].cost = GenCost{2, 0, 0, 0, {}};
       },
       ""},
      {"generator cost",
       [](BalancedNetwork& n) {
         generators_mut(n) = {fixtures::generator(1), fixtures::generator(2)};
         // Model 2 needs as many coefficients as its count, and 3 are given for 5. The message
         // numbers generators from 0, so this second one is `generator 1`.
         generators_mut(n)[1].cost = GenCost{2, 0, 0, 5, {1, 2, 3}};
       },
       "generator 1 (bus 2) cost cannot be written: it lists 3 coefficient(s) but states ncost 5 for model 2, and a "
       "row of that length does not read back"},
      {"DC line cost",
       [](BalancedNetwork& n) {
         Hvdc link;
         link.from = 2;
         link.to = 1;
         // Model 1 needs two values per point, so a count of 2 calls for four. Two values would
         // satisfy model 2, which shows that the check depends on the model.
         link.cost = GenCost{1, 0, 0, 2, {1, 2}};
         hvdc_mut(n) = {link};
       },
       "DC line 0 (2 to 1) cost cannot be written: it lists 2 coefficient(s) but states ncost 2 for model 1, and a "
       "row of that length does not read back"},
  };
  for (const auto& c : cases) {
    BalancedNetwork network = fixtures::network_of({1, 2});
    c.edit(network);
    const CaseResult<void> checked = check_matpower_writable(network);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.ok()) << c.label;
      // What is accepted reads back as itself.
      EXPECT_TRUE(read_back(write_matpower(network))->buses.get() == network->buses.get()) << c.label;
      continue;
    }
    // Stops the test if the check accepts the network, since the lines below need an error to
    // inspect.
    ASSERT_FALSE(checked.ok()) << c.label;
    EXPECT_EQ(checked.error().kind(), CaseErrorKind::Emit) << c.label;
    // The table holds the message without its prefix, which is common to errors of the emit kind.
    EXPECT_EQ(display_case_error(checked.error()), "MATPOWER .m emission failed: " + c.message) << c.label;
  }
}

// Text that looks like syntax inside a name, and values that are not finite, must pass through the
// reader without changing and without a read finding. The fields are compared one by one because
// NaN is not equal to itself, so comparing whole networks would fail.
TEST(MatpowerWriter, NamesAndNonFiniteValuesReadBackWithoutReadFindings) {
  BalancedNetwork network = fixtures::network_of({1, 2, 3, 4, 5});
  // The names contain quotes, a comment sign, brackets, separators, a continuation mark and what
  // looks like an assignment. Inside a quoted string the reader must take them literally. The zero
  // byte in the third is appended as a character, because a string built from a literal would end
  // there.
  const std::vector<std::string> names{"it's \"quoted\" '' twice", "50% {braces} [brackets]; semi, comma",
                                       std::string{"line\nbreak\ttab"} + '\0' + "nul\xC2\x85" "next", "...", "mpc.bus = [1];"};
  for (std::size_t i = 0; i < names.size(); ++i) buses_mut(network)[i].name = names[i];
  buses_mut(network)[0].vm = std::numeric_limits<double>::quiet_NaN();
  buses_mut(network)[1].va = std::numeric_limits<double>::infinity();
  buses_mut(network)[2].vmax = -std::numeric_limits<double>::infinity();
  // Costs of different lengths: the shorter row is padded with zeros, which the reader does not report.
  generators_mut(network) = {fixtures::generator(1), fixtures::generator(2)};
  generators_mut(network)[0].cost = GenCost{2, 0, 0, 3, {0.01, 40, 0}};
  // A count of 1 for model 1 means one pair, here ending in NaN. The row is one value shorter than
  // its neighbour and gets a zero after the NaN.
  generators_mut(network)[1].cost = GenCost{1, 0, 0, 1, {5, std::numeric_limits<double>::quiet_NaN()}};
  const CaseText written = write_matpower(network);

  // Passing a collector instead of a slot gives the test access to what the reader reports.
  FindingCollector context;
  auto back = read_matpower(written.text, std::nullopt, context);
  ASSERT_TRUE(back.ok()) << display_case_error(back.error()) << "\n" << written.text;
  EXPECT_TRUE(context.findings.empty()) << core::diagnostic_lines(context.findings).front();
  const std::vector<Bus>& buses = back.value()->buses.get();
  EXPECT_EQ(buses[0].name, names[0]);
  EXPECT_EQ(buses[1].name, names[1]);
  // Newline, tab, zero byte and the two-byte control character U+0085 each become a single space,
  // so the last one is replaced as a character and not byte by byte.
  EXPECT_EQ(buses[2].name, "line break tab nul next");  // control characters became spaces
  EXPECT_EQ(buses[3].name, names[3]);
  EXPECT_EQ(buses[4].name, names[4]);
  EXPECT_TRUE(std::isnan(buses[0].vm));
  EXPECT_EQ(buses[1].va, std::numeric_limits<double>::infinity());
  EXPECT_EQ(buses[2].vmax, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(back.value()->generators.get()[0].cost, generators_mut(network)[0].cost);
  const GenCost& second = *back.value()->generators.get()[1].cost;
  EXPECT_EQ(second.ncost, 1u);
  // The row held three values after its count; the reader keeps 2 × 1 = 2 and removes the padding
  // zero. This is asserted before the index below is used.
  ASSERT_EQ(second.coeffs.size(), 2u);
  EXPECT_TRUE(std::isnan(second.coeffs[1]));
  // The replaced control characters are the only loss. NaN, infinities and padded cost rows are
  // carried by the text and are not reported.
  EXPECT_EQ(finding_lines(written),
            std::vector<std::string>{"EMIT.MATPOWER.VALUE_SUBSTITUTED: 1 bus name(s) held line breaks or control "
                                     "characters, written as spaces"});
}

}  // namespace
}  // namespace kelvane::tx::matpower_writer_tests
