/*
 * Builds small networks in memory, writes them as egret JSON and checks the text, the parsed
 * members and the diagnostics. A lambda edits a one-bus starting network, and the edited network
 * passes through a helper that writes it, parses the text and keeps tree, findings and text
 * together. Findings are compared as whole ordered lists, so an extra, missing or moved diagnostic
 * fails a test just as a wrong value does. Some tests also send the text back through the egret
 * reader to see what survives, and one goes through the format dispatcher to check which base
 * values are refused.
 */
#include "tx/format/egret/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "tx/format/egret/egret_test_support.h"
#include "tx/format/mod/write_dispatch.h"
#include "support/non_finite.h"

namespace kelvane::tx::egret_writer_tests {
namespace {

using egret_test::finding_lines;
using egret_test::fixture;

using kelvane::testing::k_nan;
using kelvane::testing::k_inf;

// Sets just the id and the kind and leaves the rest at its defaults. The kind is pq unless stated,
// so a test has a reference bus only where it asks for one.
Bus egret_make_bus(std::uint64_t id, BusKind kind = BusKind::pq) {
  Bus bus;
  bus.id = id;
  bus.kind = kind;
  return bus;
}

// The edit runs after the defaults are filled in, so a lambda can replace any of them, the bus
// list and the base included. The tables are moved into the network once the edit returns, so a
// lambda must not keep a reference to them.
template <class Edit>
BalancedNetwork egret_network_with(Edit edit) {
  BalancedNetworkTables body;
  body.name = "net";
  body.base_mva = 100.0;
  // A single reference bus keeps the REFERENCE_MISSING finding out of tests about other things. A
  // lambda that assigns a new bus list loses this bus and has to supply its own reference.
  body.buses = SharedList<Bus>{egret_make_bus(1, BusKind::ref)};
  edit(body);
  return BalancedNetwork{std::move(body)};
}

// The member order matters, because egret_write fills this aggregate by position: tree, findings,
// text.
struct EgretWritten {
  core::json::ValueTree document;
  std::vector<std::string> findings;
  std::string text;

  // A missing pointer fails the test with its path but does not stop it; the default value
  // returned lets the later checks run. To test that a member is absent, use has, since at would
  // report the absence as a failure.
  core::json::Value at(std::string_view pointer) const {
    const auto value = document.root().at_pointer(pointer);
    EXPECT_TRUE(value.has_value()) << pointer;
    return value.value_or(core::json::Value{});
  }
  bool has(std::string_view pointer) const { return document.root().at_pointer(pointer).has_value(); }
  double number(std::string_view pointer) const { return at(pointer).as_number().as_double(); }
};

// Text that does not parse is reported in full and replaced by an empty tree, so the findings and
// the text can still be compared. The text is moved out last, after the parse and the diagnostics
// have used the result.
EgretWritten egret_write(const BalancedNetwork& network) {
  CaseText text = write_egret_json(network);
  auto tree = core::json::parse_value_tree(text.text);
  EXPECT_TRUE(tree.ok()) << text.text;
  return EgretWritten{tree.ok() ? std::move(tree).value() : core::json::ValueTree{}, finding_lines(text.diagnostics),
                 std::move(text.text)};
}

TEST(EgretWriter, AnEmptyNetworkWritesEveryMap) {
  // Built without egret_network_with, because that helper would add bus 1.
  BalancedNetworkTables body;
  body.base_mva = 100.0;
  const EgretWritten written = egret_write(BalancedNetwork{std::move(body)});
  // Comparing the whole text pins the layout as well as the content: sorted keys, two-space
  // indents, an empty map for each element kind, a decimal point in 100.0 and no newline at the
  // end.
  EXPECT_EQ(written.text,
            "{\n  \"elements\": {\n    \"branch\": {},\n    \"bus\": {},\n    \"dc_branch\": {},\n    \"generator\": "
            "{},\n    \"load\": {},\n    \"shunt\": {}\n  },\n  \"system\": {\n    \"baseMVA\": 100.0\n  }\n}");
  EXPECT_EQ(written.findings, (std::vector<std::string>{"EMIT.EGRET.REFERENCE_MISSING no single reference bus "
                                                        "(BusType::Ref); system.reference_bus omitted"}));
}

// One network packs in many cases. Branches and generators are named by position counted from one,
// so branches[0] is read at /elements/branch/1 and generator h, the second, at
// /elements/generator/2.
TEST(EgretWriter, MembersAndNames) {
  const EgretWritten written = egret_write(egret_network_with([](BalancedNetworkTables& body) {
    Bus two = egret_make_bus(2);
    two.area = 2;
    two.zone = 11;
    // A name that is present but empty is written as an empty string, while bus 1, with no name
    // set, gets no name member at all.
    two.name = "";
    two.va = -4.0;
    body.buses = SharedList<Bus>{egret_make_bus(1, BusKind::ref), two};
    // Twelve are needed to reach names of two digits, which show whether members are ordered as
    // text or as numbers.
    std::vector<Branch> branches(12);
    for (Branch& b : branches) {
      b.from = 1;
      b.to = 2;
    }
    branches[0].b = 0.04;
    branches[0].rate_a = k_nan;
    branches[1].shift = 2.5;
    // A tap of exactly 1.0 is enough to make the branch a transformer. Branch 1, whose tap and
    // shift are left alone, is written as a line without a tap ratio, and branch 2, with just a
    // shift, gets a ratio of 1.0.
    branches[2].tap = 1.0;
    // The four values are conductance and susceptance at the from end, then the same at the to
    // end. Here the two susceptances differ, so one evenly split value cannot express them.
    branches[3].charging = BranchCharging{0.0, 0.01, 0.0, 0.03};
    body.branches = SharedList<Branch>(std::move(branches));
    Generator g;
    g.bus = 2;
    g.pmax = k_inf;
    // Model 2 lists polynomial coefficients from the highest power down, and egret keys them by
    // exponent. So 0.01 is found at values/2 and 100.0 at values/0. The zero startup cost is left
    // out, while the shutdown cost of 50.0 is written.
    g.cost = GenCost{2, 0.0, 50.0, 3, {0.01, 20.0, 100.0}};
    Generator h;
    h.bus = 1;
    // Model 1 lists points as x, y pairs: (0, 0), then (50, NaN), then a 7.0 with no partner. Two
    // points are written, and the NaN becomes null in its place so that the pair keeps its shape.
    h.cost = GenCost{1, 0.0, 0.0, 2, {0.0, 0.0, 50.0, k_nan, 7.0}};
    body.generators = SharedList<Generator>{g, h};
    Shunt shunt;
    shunt.bus = 2;
    // An out-of-service shunt is still written and takes the name shunt_1, which is why the shunts
    // made from branch charging start at shunt_2.
    shunt.in_service = false;
    body.shunts = SharedList<Shunt>{shunt};
  }));
  EXPECT_EQ(written.at("/system/reference_bus").as_string(), "1");
  EXPECT_EQ(written.number("/system/reference_bus_angle"), 0.0);
  EXPECT_EQ(written.at("/elements/bus/2/area").as_string(), "2");
  EXPECT_EQ(written.at("/elements/bus/2/zone").as_string(), "11");
  EXPECT_EQ(written.at("/elements/bus/2/name").as_string(), "");
  EXPECT_FALSE(written.has("/elements/bus/1/name"));
  EXPECT_EQ(written.at("/elements/bus/1/matpower_bustype").as_string(), "ref");
  const core::json::Value branch = written.at("/elements/branch");
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < branch.size(); ++i) names.push_back(branch.member_name(i));
  // Text order puts 10, 11 and 12 between 1 and 2, so code that walks these members must not take
  // their position for the branch number.
  EXPECT_EQ(names, (std::vector<std::string_view>{"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(written.at("/elements/branch/1/branch_type").as_string(), "line");
  EXPECT_FALSE(written.has("/elements/branch/1/transformer_tap_ratio"));
  EXPECT_EQ(written.number("/elements/branch/1/charging_susceptance"), 0.04);
  EXPECT_TRUE(written.at("/elements/branch/1/rating_long_term").is_null());
  // Egret's models read `rating_long_term` by name: a branch without a rating states it as null.
  EXPECT_TRUE(written.at("/elements/branch/2/rating_long_term").is_null());
  EXPECT_FALSE(written.has("/elements/branch/2/rating_short_term"));
  EXPECT_EQ(written.number("/elements/branch/2/transformer_tap_ratio"), 1.0);
  EXPECT_EQ(written.number("/elements/branch/2/transformer_phase_shift"), 2.5);
  EXPECT_EQ(written.at("/elements/branch/3/branch_type").as_string(), "transformer");
  // Uneven charging: written as fixed shunts at the ends (0.01 and 0.03 pu on 100 MVA), none on the branch.
  EXPECT_EQ(written.number("/elements/branch/4/charging_susceptance"), 0.0);
  EXPECT_EQ(written.at("/elements/shunt/shunt_2/bus").as_string(), "1");
  EXPECT_EQ(written.number("/elements/shunt/shunt_2/bs"), 1.0);
  EXPECT_EQ(written.at("/elements/shunt/shunt_3/bus").as_string(), "2");
  EXPECT_EQ(written.number("/elements/shunt/shunt_3/bs"), 3.0);
  EXPECT_EQ(written.number("/elements/shunt/shunt_3/gs"), 0.0);
  EXPECT_EQ(written.at("/elements/generator/1/bus").as_string(), "2");
  EXPECT_EQ(written.number("/elements/generator/1/p_max"), std::numeric_limits<double>::max());
  EXPECT_EQ(written.number("/elements/generator/1/p_cost/values/2"), 0.01);
  EXPECT_EQ(written.number("/elements/generator/1/p_cost/values/0"), 100.0);
  EXPECT_EQ(written.number("/elements/generator/1/shutdown_cost"), 50.0);
  EXPECT_FALSE(written.has("/elements/generator/1/startup_cost"));
  EXPECT_EQ(written.at("/elements/generator/2/p_cost/values").size(), 2u);  // the odd coefficient is left out
  EXPECT_TRUE(written.at("/elements/generator/2/p_cost/values/1/1").is_null());
  EXPECT_EQ(written.at("/elements/shunt/shunt_1/shunt_type").as_string(), "fixed");
  // The rating finding comes from the NaN on branch 1. A merely unrated branch also gets a null,
  // but that is not reported: the test with several reference buses writes such a branch and
  // expects no rating finding.
  EXPECT_EQ(written.findings,
            (std::vector<std::string>{
                "EMIT.EGRET.VALUE_SUBSTITUTED 1 branch(es) with conductance or uneven terminal charging written "
                "without charging susceptance, their terminal admittances written as fixed shunts at their end "
                "buses: an egret branch carries one susceptance, split evenly (Y_bus exact)",
                "EMIT.EGRET.NOT_A_NUMBER non-finite numeric values written as JSON null in field(s): "
                "rating_long_term",
                "EMIT.EGRET.NOT_A_NUMBER 1 infinite `p_max` value(s) written as the largest finite double with their "
                "sign: egret JSON has no infinity, and Egret's models need a number there"}));
}

// Unbounded values read back as what Egret makes of them: the largest finite double with its sign
// where its models need a number, no rating where a branch is unrated.
TEST(EgretWriter, UnboundedValuesReadBackAsWritten) {
  constexpr double k_max = std::numeric_limits<double>::max();
  const BalancedNetwork network = egret_network_with([](BalancedNetworkTables& body) {
    body.buses = SharedList<Bus>{egret_make_bus(1, BusKind::ref), egret_make_bus(2)};
    std::vector<Generator> generators(2);
    // Both generators get infinite reactive limits but just the second an infinite pmax, so the
    // findings must count 2 for q_max and q_min and 1 for p_max.
    for (Generator& g : generators) {
      g.bus = 1;
      g.qmax = k_inf;
      g.qmin = -k_inf;
    }
    generators[1].pmax = k_inf;
    // The points are (0, 0) and (infinity, 50), so the replaced number is the x of the second
    // point, at values/1/0, and the finite 50 after it stays.
    generators[1].cost = GenCost{1, 0.0, 0.0, 2, {0.0, 0.0, k_inf, 50.0}};
    body.generators = SharedList<Generator>(std::move(generators));
    Branch unrated;
    unrated.from = 1;
    unrated.to = 2;
    // An infinite rating of either sign becomes null, which reads back as no rating, while an
    // infinite angle limit becomes a finite number. The third rating is not set, so
    // rating_emergency is absent instead of null.
    unrated.rate_a = k_inf;
    unrated.rate_b = -k_inf;
    unrated.angmin = -k_inf;
    body.branches = SharedList<Branch>{unrated};
  });
  const EgretWritten written = egret_write(network);
  EXPECT_EQ(written.number("/elements/generator/1/q_max"), k_max);
  EXPECT_EQ(written.number("/elements/generator/2/q_min"), -k_max);
  EXPECT_EQ(written.number("/elements/generator/2/p_cost/values/1/0"), k_max);
  EXPECT_TRUE(written.at("/elements/branch/1/rating_long_term").is_null());
  EXPECT_TRUE(written.at("/elements/branch/1/rating_short_term").is_null());
  EXPECT_FALSE(written.has("/elements/branch/1/rating_emergency"));
  // The nulls share one finding that lists their fields. The replaced infinities get one finding
  // per field, in alphabetical order, each with its own count.
  EXPECT_EQ(written.findings,
            (std::vector<std::string>{
                "EMIT.EGRET.NOT_A_NUMBER non-finite numeric values written as JSON null in field(s): "
                "rating_long_term, rating_short_term",
                "EMIT.EGRET.NOT_A_NUMBER 1 infinite `angle_diff_min` value(s) written as the largest finite double "
                "with their sign: egret JSON has no infinity, and Egret's models need a number there",
                "EMIT.EGRET.NOT_A_NUMBER 1 infinite `p_cost` value(s) written as the largest finite double with "
                "their sign: egret JSON has no infinity, and Egret's models need a number there",
                "EMIT.EGRET.NOT_A_NUMBER 1 infinite `p_max` value(s) written as the largest finite double with "
                "their sign: egret JSON has no infinity, and Egret's models need a number there",
                "EMIT.EGRET.NOT_A_NUMBER 2 infinite `q_max` value(s) written as the largest finite double with "
                "their sign: egret JSON has no infinity, and Egret's models need a number there",
                "EMIT.EGRET.NOT_A_NUMBER 2 infinite `q_min` value(s) written as the largest finite double with "
                "their sign: egret JSON has no infinity, and Egret's models need a number there"}));

  // The second half reads the written text back. The sizes are asserted before indexing, so a
  // short list stops the test instead of being read past its end.
  const auto back = egret_test::read(written.text);
  ASSERT_TRUE(back.ok()) << back.error();
  const BalancedNetworkTables& tables = back.tables();
  ASSERT_EQ(tables.generators.size(), 2u);
  for (const Generator& g : tables.generators) {
    EXPECT_EQ(g.qmax, k_max);
    EXPECT_EQ(g.qmin, -k_max);
  }
  EXPECT_EQ(tables.generators[1].pmax, k_max);
  ASSERT_TRUE(tables.generators[1].cost.has_value());
  EXPECT_EQ(tables.generators[1].cost->coeffs, (std::vector<double>{0.0, 0.0, k_max, 50.0}));
  ASSERT_EQ(tables.branches.size(), 1u);
  EXPECT_EQ(tables.branches[0].rate_a, 0.0);  // no rating, as Egret reads the null
  EXPECT_EQ(tables.branches[0].rate_b, 0.0);
  // The reader keeps the finite substitute as it stands, so an infinite limit does not come back
  // as infinity after a round trip.
  EXPECT_EQ(tables.branches[0].angmin, -k_max);
}

TEST(EgretWriter, OfSeveralReferenceBusesTheLargestIslandsIsWritten) {
  // Buses 1 and 3 are reference buses; a branch joins 2 to 3, or 1 to 3.
  struct Case {
    const char* name;
    std::uint64_t from;
    bool in_service;
    const char* written;
    const char* finding;
  };
  // The island sizes follow in-service branches. With 2 to 3 closed, bus 3 sits in an island of
  // two and beats bus 1, alone in its own. With that branch open there are three islands of one
  // bus, yet the message says 2, because it counts just the islands that hold a reference bus; the
  // tie goes to the first. With 1 to 3 closed both share one island, and again the first is
  // written.
  const Case cases[] = {
      {"the island of two buses", 2, true, "3", "2 reference buses (BusType::Ref) in 2 island(s), and system.reference_bus "
                                            "names one: bus 3 of the largest island (2 bus(es)) written"},
      {"islands of one bus each: the first", 2, false, "1", "2 reference buses (BusType::Ref) in 2 island(s), and "
                                                         "system.reference_bus names one: bus 1 of the largest island "
                                                         "(1 bus(es)) written"},
      {"both in one island", 1, true, "1", "2 reference buses (BusType::Ref) in 1 island(s), and system.reference_bus "
                                        "names one: bus 1 of the largest island (2 bus(es)) written"},
  };
  for (const Case& c : cases) {
    const EgretWritten written = egret_write(egret_network_with([&c](BalancedNetworkTables& body) {
      body.buses = SharedList<Bus>{egret_make_bus(1, BusKind::ref), egret_make_bus(2), egret_make_bus(3, BusKind::ref)};
      Branch branch;
      branch.from = c.from;
      branch.to = 3;
      branch.x = 0.1;
      branch.in_service = c.in_service;
      body.branches = SharedList<Branch>{branch};
    }));
    EXPECT_EQ(written.at("/system/reference_bus").as_string(), c.written) << c.name;
    // The table holds the part of the message that varies; the fixed start and end are added here.
    EXPECT_EQ(written.findings, (std::vector<std::string>{core::str_cat(
                                    "EMIT.EGRET.REFERENCE_MISSING ", c.finding,
                                    "; Egret's models fix no voltage angle at the others")}))
        << c.name;
  }
}

// Each record here holds something egret JSON has no place for. The write still succeeds, and each
// loss must show up as a finding.
TEST(EgretWriter, ReportsWhatTheDocumentCannotCarry) {
  const EgretWritten written = egret_write(egret_network_with([](BalancedNetworkTables& body) {
    Bus one = egret_make_bus(1);
    // The keys are given as b, a, and the finding is expected to name them as a, b.
    one.extras = core::Extras(core::json::parse_value_tree(R"({"b": 1, "a": 2})", core::json::ObjectOrder::sorted).value());
    body.buses = SharedList<Bus>{one, egret_make_bus(2, BusKind::ref), egret_make_bus(3, BusKind::ref)};
    Generator g;
    g.bus = 1;
    // Model 3 is neither of the two models written elsewhere in these tests. The whole cost goes
    // with it, so the startup cost of 5.0 is missing from the output too.
    g.cost = GenCost{3, 5.0, 0.0, 1, {1.0}};
    g.caps.apf = 1.0;
    body.generators = SharedList<Generator>{g};
    Hvdc link;
    link.from = 1;
    link.to = 2;
    // A default cost is enough: it is the presence of a cost on the link that is reported, not its
    // numbers.
    link.cost = GenCost{};
    body.hvdc = SharedList<Hvdc>{link};
    // Two compensators against one switch show that the message counts the dropped records.
    body.static_var_compensators = SharedList<StaticVarCompensator>{StaticVarCompensator{}, StaticVarCompensator{}};
    body.switches = SharedList<Switch>{Switch{}};
  }));
  EXPECT_FALSE(written.has("/elements/generator/1/p_cost"));
  EXPECT_FALSE(written.has("/elements/generator/1/startup_cost"));
  // Of two reference buses in islands of one bus each, the first is written.
  EXPECT_EQ(written.at("/system/reference_bus").as_string(), "2");
  EXPECT_EQ(written.findings,
            (std::vector<std::string>{
                "EMIT.EGRET.FIELD_DROPPED generator at bus 1 has a cost model egret's writer can't express; cost dropped",
                "EMIT.EGRET.FIELD_DROPPED generator capability/ramp columns dropped for 1 generator(s): an egret "
                "generator dictionary states no reactive capability curve point and no MATPOWER ramp column",
                "EMIT.EGRET.FIELD_DROPPED dcline 1 -> 2 cost curve dropped: egret dc_branch records carry no cost",
                "EMIT.EGRET.RECORD_DROPPED 2 static var compensator(s) dropped: egret JSON has no static var "
                "compensator element",
                "EMIT.EGRET.RECORD_DROPPED 1 switch(es) dropped: egret JSON has no switch element",
                "EMIT.EGRET.EXTRAS_DROPPED 1 bus record(s) carry extras the egret JSON writer does not replay, "
                "dropped: `a`, `b`",
                "EMIT.EGRET.REFERENCE_MISSING 2 reference buses (BusType::Ref) in 2 island(s), and "
                "system.reference_bus names one: bus 2 of the largest island (1 bus(es)) written; Egret's models fix "
                "no voltage angle at the others"}));
}

TEST(EgretWriter, DispatcherRefusesABaseThatDoesNotReadBack) {
  // The list needs both NaN and infinity: NaN compares false with everything, so a test for base
  // <= 0 would let it pass, and infinity would pass a test for base > 0.
  for (const double base : {0.0, -1.0, k_nan, k_inf}) {
    const BalancedNetwork network = egret_network_with([&](BalancedNetworkTables& body) { body.base_mva = base; });
    const CaseResult<CaseText> written = write_case(network, {CaseFormat::egret_json});
    // Stops the test on success, because the next line reads the error, which exists only on
    // failure.
    ASSERT_FALSE(written.ok()) << base;
    EXPECT_EQ(case_error_entry(written.error().kind()).code, "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA") << base;
  }
}

// Reads a fixture, writes it, reads that text and compares the two networks. The written text is
// not compared with the fixture itself, since the writer does not replay extras.
TEST(EgretWriter, RoundTripKeepsEveryCarriedFieldAndIsStable) {
  const auto first = egret_test::read(fixture("snapshot.json"));
  ASSERT_TRUE(first.ok()) << first.error();
  const CaseText text = write_egret_json(first.network.value());
  const auto second = egret_test::read(text.text);
  ASSERT_TRUE(second.ok()) << second.error();
  const BalancedNetworkTables& a = first.tables();
  const BalancedNetworkTables& b = second.tables();
  ASSERT_EQ(a.buses.size(), b.buses.size());
  for (std::size_t i = 0; i < a.buses.size(); ++i) {
    Bus expected = a.buses[i];
    // The writer drops extras, so they are cleared on the expected side; the rest of the record
    // must match in full.
    expected.extras = core::Extras{};
    EXPECT_EQ(b.buses[i], expected) << i;
  }
  ASSERT_EQ(a.loads.size(), b.loads.size());
  // For loads just the bus and the active power are compared, so a change in another load member
  // would pass here.
  for (std::size_t i = 0; i < a.loads.size(); ++i) {
    EXPECT_EQ(b.loads[i].bus, a.loads[i].bus);
    EXPECT_EQ(b.loads[i].p, a.loads[i].p);
  }
  ASSERT_EQ(a.branches.size(), b.branches.size());
  for (std::size_t i = 0; i < a.branches.size(); ++i) {
    Branch expected = a.branches[i];
    expected.extras = core::Extras{};
    EXPECT_EQ(b.branches[i], expected) << i;
  }
  ASSERT_EQ(a.generators.size(), b.generators.size());
  for (std::size_t i = 0; i < a.generators.size(); ++i) EXPECT_EQ(b.generators[i], a.generators[i]) << i;
  ASSERT_EQ(a.hvdc.size(), b.hvdc.size());
  // Only the first dc line is compared, so the fixture must hold at least one.
  Hvdc link = a.hvdc[0];
  link.extras = core::Extras{};
  EXPECT_EQ(b.hvdc[0], link);
  // Writing what was read back must give the same bytes, so once a network has passed through the
  // writer, a further pass changes nothing.
  EXPECT_EQ(write_egret_json(second.network.value()).text, text.text);
}

}  // namespace
}  // namespace kelvane::tx::egret_writer_tests
