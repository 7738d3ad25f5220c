/*
 * Drives the expansion of automatic contingency specifications from text to cases. The helpers
 * read the contingency and subsystem texts, index a network built in memory and pass all three to
 * expand_contingencies, which returns the expanded set and its findings. Bus selection is tested
 * first on its own, because the selected buses decide which elements are candidates. The later
 * tests check case names, actions, order, findings and the limit on generated cases. A
 * specification with an unknown subsystem or too many cases stays in the set as an automatic
 * entry.
 */
#include "tx/contingency/expand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/writer.h"
#include "tx/contingency/mod.h"
#include "tx/contingency/sub.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::tx {
namespace {

using ExpandAction = ContingencyAction;

// A text that does not read fails the test without stopping it and yields an empty set, because
// value() is taken only from a successful read. Failures after that one may just follow from the
// empty set.
ContingencySet contingencies(const std::string& text) {
  auto read = read_contingencies(text);
  EXPECT_TRUE(read.ok());
  return read.ok() ? std::move(read).value().set : ContingencySet{};
}

// Reports a failed read and returns an empty set, in the same way as contingencies().
SubsystemSet subsystems(const std::string& text) {
  auto read = read_subsystems(text);
  EXPECT_TRUE(read.ok());
  return read.ok() ? std::move(read).value().set : SubsystemSet{};
}

// Zone 1 and 0 kV are the defaults, so tests that depend on areas alone can leave both out.
Bus bus_in(BusId id, std::uint64_t area, std::uint64_t zone = 1, double base_kv = 0.0) {
  Bus record = fixtures::bus(id);
  record.area = area;
  record.zone = zone;
  record.base_kv = base_kv;
  return record;
}

// The callback must write exactly one value, the one that belongs to the key before it. It is a
// plain function pointer, so the lambdas passed in cannot capture; this lets each test choose the
// JSON type of the owner, such as unsigned, signed or floating point.
Extras owner_extras(void (*write)(core::json::Writer&)) {
  core::json::TreeBuilder builder;
  builder.begin_object();
  builder.key("psse_owner");
  write(builder);
  builder.end_object();
  return Extras{builder.finish()};
}

// Keeps set order and repeated names, so comparing the result also checks the order and number of
// cases.
std::vector<std::string> case_names(const ContingencySet& set) {
  std::vector<std::string> names;
  for (const ContingencyCase& contingency : set.cases) names.push_back(contingency.name);
  return names;
}

// Indexes the network anew on each call, so a test may change the network between two calls.
ContingencyExpansion expand(const BalancedNetwork& network, const std::string& con, const std::string& sub) {
  return expand_contingencies(contingencies(con), index_contingency_elements(network), subsystems(sub));
}

// Selectors of different kinds narrow each other, selectors of one kind add up, and each JOIN
// group adds its own buses. AREA 1 AREA 2 takes both areas, while AREA 1 KVRANGE 100 200 leaves
// bus 1 only: bus 2 has 230 kV and bus 8 has NaN.
TEST(SubsystemBusSelection, SelectorsAndGroups) {
  BalancedNetwork network = new_balanced_network("sel");
  Bus owned = bus_in(4, 2, 5, 150);
  owned.extras = owner_extras([](core::json::Writer& w) { w.u64_value(3); });
  Bus negative_owner = bus_in(6, 3, 5, 100);
  negative_owner.extras = owner_extras([](core::json::Writer& w) { w.i64_value(-3); });
  Bus float_owner = bus_in(7, 3, 6, 100);
  float_owner.extras = owner_extras([](core::json::Writer& w) { w.float_value(2.5); });
  Bus nan_kv = bus_in(8, 1, 1, std::numeric_limits<double>::quiet_NaN());
  // The buses are deliberately out of order, with 12 before 6, while the expected lists ascend.
  // Number 1 appears twice, in areas 1 and 9, and must be listed once even where both records
  // match, as in KVRANGE 0 1000000.
  buses_mut(network) = {bus_in(1, 1, 1, 100), bus_in(2, 1, 2, 230), bus_in(3, 2, 5, 100), owned,
                        bus_in(12, 4, 5, 20),  negative_owner, float_owner, nan_kv, bus_in(1, 9, 9, 0)};
  struct Case {
    std::string sub;
    std::vector<BusId> buses;
  };
  // A reversed range such as AREAS 2 1 matches nothing and still narrows the rest, so adding ZONE
  // 5 selects no bus either. OWNER 1 takes the buses without an owner and those whose owner is -3
  // or 2.5, leaving out only bus 4, which states 3. In the JOIN row, zone 5 holds 3, 4, 6 and 12,
  // and the range 10 to 20 keeps 12, which joins 1, 2 and 8 of area 1.
  const Case cases[] = {
      {"SUBSYSTEM S AREA 1 AREA 2 END", {1, 2, 3, 4, 8}},
      {"SUBSYSTEM S AREA 1 KVRANGE 100 200 END", {1}},
      {"SUBSYSTEM S AREA 1\n JOIN ZONE 5 BUSES 10 20\n END\nEND", {1, 2, 8, 12}},
      {"SUBSYSTEM S AREAS 2 1 END", {}},
      {"SUBSYSTEM S AREAS 2 1 ZONE 5 END", {}},
      {"SUBSYSTEM S OWNER 1 END", {1, 2, 3, 6, 7, 8, 12}},
      {"SUBSYSTEM S OWNERS 2 3 END", {4}},
      {"SUBSYSTEM S KVRANGE 0 1000000 END", {1, 2, 3, 4, 6, 7, 12}},
      {"SUBSYSTEM S BUS 1 END", {1}},
      {"SUBSYSTEM S AREA 1 BUS 1 END", {1}},
      {"SUBSYSTEM S\n JOIN\n END\nEND", {}},
      {"SUBSYSTEM S END", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub);
    const SubsystemSet set = subsystems(c.sub);
    // Has to stop the test on a mismatch, since the next line takes the first subsystem.
    ASSERT_EQ(set.subsystems.size(), 1u);
    EXPECT_EQ(select_subsystem_buses(set.subsystems[0], network), c.buses);
  }
  EXPECT_TRUE(select_subsystem_buses(subsystems("SUBSYSTEM S AREA 1 END").subsystems[0], new_balanced_network("n")).empty());
}

// Buses 1, 2, 3 in area 1 and 9 in area 2; lines 1-2 (in service), 2-3 (out), 3-9.
BalancedNetwork expand_small_network() {
  // The voltages matter to the test of three-winding transformers, which falls back on a bus's
  // base kV where a winding states none.
  BalancedNetwork network = new_balanced_network("small");
  buses_mut(network) = {bus_in(1, 1, 1, 230), bus_in(2, 1, 1, 115), bus_in(3, 1, 1, 115), bus_in(9, 2, 1, 13.8)};
  branches_mut(network) = {fixtures::branch(1, 2), fixtures::branch(2, 3, false), fixtures::branch(3, 9)};
  return network;
}

// Shared by most tests below: on the small network A1 holds buses 1, 2 and 3, B holds 1 and 2, and
// NONE has no selector and so holds no bus.
constexpr const char* k_area_one = "SUBSYSTEM 'A1' AREA 1 END\nSUBSYSTEM 'B' BUS 1 BUS 2 END\nSUBSYSTEM 'NONE' END\n";

// Follows one branch through to the written text: the case name is made of the end buses and the
// circuit, and the circuit 1 comes from the index, as none is stated here.
TEST(ContingencyExpansion, OneBranchAreaWritesItsCase) {
  BalancedNetwork network = new_balanced_network("one");
  buses_mut(network) = {bus_in(1, 1), bus_in(2, 1)};
  branches_mut(network) = {fixtures::branch(1, 2)};
  const auto expansion = expand(network, "SINGLE BRANCH IN SUBSYSTEM 'A1'\n", k_area_one);
  EXPECT_TRUE(expansion.findings.empty());
  EXPECT_EQ(write_contingencies(expansion.set),
            "CONTINGENCY 'L_1_2_1'\nOPEN LINE FROM BUS      1 TO BUS      2 CIRCUIT 1\nEND\nEND\n");
}

// A branch candidate has both ends in the subsystem, a tie exactly one, and both must be in
// service. In A1 that leaves 1-2 as the only branch, since 2-3 is out, and 3-9 as the only tie,
// since bus 9 is in area 2.
TEST(ContingencyExpansion, BranchTieAndSkipCandidates) {
  const BalancedNetwork network = expand_small_network();
  struct Case {
    std::string con;
    std::vector<std::string> names;
  };
  // Subsystem names match whatever their case. A skip rule ignores the order of the ends and
  // blanks around the circuit, and means circuit 1 when it states none, so 9 TO 3 removes the tie
  // and 9 TO 3 CKT 2 does not. Equal case names are neither merged nor renamed.
  const Case cases[] = {
      {"SINGLE BRANCH IN SUBSYSTEM 'A1'", {"L_1_2_1"}},
      {"SINGLE TIE FROM SUBSYSTEM 'a1'", {"L_3_9_1"}},
      {"SINGLE BRANCH IN SUBSYSTEM A1\nSKIP\n2 TO 1 CIRCUIT ' 1'\nEND", {}},
      {"SINGLE TIE FROM SUBSYSTEM A1\nSKIP\n9 TO 3\nEND", {}},
      {"SINGLE TIE FROM SUBSYSTEM A1\nSKIP\n9 TO 3 CKT 2\nEND", {"L_3_9_1"}},
      {"SINGLE BRANCH IN SUBSYSTEM A1\nSINGLE BRANCH IN SUBSYSTEM B", {"L_1_2_1", "L_1_2_1"}},
      {"CONTINGENCY 'L_1_2_1'\nEND\nSINGLE BRANCH IN SUBSYSTEM B", {"L_1_2_1", "L_1_2_1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.con);
    const auto expansion = expand(network, c.con, k_area_one);
    EXPECT_EQ(case_names(expansion.set), c.names);
    // Once every specification has been expanded, the skips have done their work and leave the set
    // along with the automatic entries.
    EXPECT_TRUE(expansion.set.automatic.empty());
    EXPECT_TRUE(expansion.set.skips.empty());
  }
  // Names alone cannot show which of the two equal cases came first; the actions can, as the
  // explicit case has none.
  const auto explicit_first = expand(network, "CONTINGENCY 'L_1_2_1'\nEND\nSINGLE BRANCH IN SUBSYSTEM B", k_area_one);
  EXPECT_TRUE(explicit_first.set.cases[0].actions.empty());
  EXPECT_EQ(explicit_first.set.cases[1].actions, (std::vector<ExpandAction>{ExpandAction::OpenBranch{1, 2, "1"}}));
}

TEST(ContingencyExpansion, UnitsPairsAndFindings) {
  BalancedNetwork network = expand_small_network();
  // The generator at bus 7 is outside A1 and the one at bus 3 is out of service, so three
  // candidates remain. The two at bus 1 state no identifier and are told apart as 1 and 2.
  generators_mut(network) = {fixtures::generator(7), fixtures::generator(1), fixtures::generator(1),
                             fixtures::generator(2), fixtures::generator(3, 100.0, false)};
  buses_mut(network).push_back(bus_in(7, 3));
  const auto singles = expand(network, "SINGLE UNIT IN SUBSYSTEM A1", k_area_one);
  EXPECT_EQ(case_names(singles.set), (std::vector<std::string>{"G_1_1", "G_1_2", "G_2_1"}));
  EXPECT_EQ(singles.set.cases[1].actions, (std::vector<ExpandAction>{ExpandAction::RemoveMachine{1, "2"}}));

  // Three candidates give 3 * 2 / 2 = 3 pairs; two units at the same bus may form a pair, and no
  // unit pairs with itself.
  const auto pairs = expand(network, "DOUBLE UNIT IN SUBSYSTEM A1", k_area_one);
  EXPECT_EQ(case_names(pairs.set), (std::vector<std::string>{"G_1_1+G_1_2", "G_1_1+G_2_1", "G_1_2+G_2_1"}));
  EXPECT_EQ(pairs.set.cases[0].actions,
            (std::vector<ExpandAction>{ExpandAction::RemoveMachine{1, "1"}, ExpandAction::RemoveMachine{1, "2"}}));

  // The skip rule takes away 1-2, the only branch of A1, before candidates are counted, so the
  // first note says 0 and not 1. Each specification gets its own note, in the order of the text.
  const auto findings = expand(network,
                               "DOUBLE BRANCH IN SUBSYSTEM A1\nSINGLE UNIT IN SUBSYSTEM NONE\nDOUBLE TIE FROM "
                               "SUBSYSTEM South\nSKIP\n1 TO 2\nEND\n",
                               k_area_one);
  EXPECT_TRUE(findings.set.cases.empty());
  EXPECT_EQ(core::diagnostic_lines(findings.findings),
            (std::vector<std::string>{
                "BUILD.CON.SPECIFICATION_EMPTY: DOUBLE BRANCH: subsystem 'A1' holds 0 in service elements this "
                "specification names, and its order needs 2",
                "BUILD.CON.SPECIFICATION_EMPTY: SINGLE UNIT: subsystem 'NONE' holds 0 in service elements this "
                "specification names, and its order needs 1",
                "BUILD.CON.SUBSYSTEM_UNKNOWN: DOUBLE TIE: the subsystem set states no subsystem 'South'"}));
  // The unknown subsystem keeps its automatic entry, and so the skips; written back, both stay.
  EXPECT_EQ(findings.set.automatic,
            (std::vector<AutomaticSpec>{{ContingencyOrder::double_, ContingencyTarget::tie, "South", false}}));
  // The rule stated no circuit, and reading it filled in 1.
  EXPECT_EQ(findings.set.skips, (std::vector<SkipRule>{{1, 2, "1"}}));
  EXPECT_EQ(write_contingencies(findings.set),
            "DOUBLE TIE FROM SUBSYSTEM 'South'\nSKIP\n     1 TO      2 CIRCUIT 1\nEND\nEND\n");

  // Without the skip the same branch counts, which gives a count of 1 and the singular wording of
  // the note.
  const auto one = expand(network, "DOUBLE BRANCH IN SUBSYSTEM B", k_area_one);
  EXPECT_EQ(core::diagnostic_lines(one.findings),
            (std::vector<std::string>{"BUILD.CON.SPECIFICATION_EMPTY: DOUBLE BRANCH: subsystem 'B' holds 1 in service "
                                      "element this specification names, and its order needs 2"}));
}

// Candidates keep the order of the network's branches, here 1-2, 2-3, 1-3. The first is paired
// with each later one before the second gets its turn, so the order of cases is fixed by the
// network and not by names.
TEST(ContingencyExpansion, PairsFollowCandidateOrder) {
  BalancedNetwork network = new_balanced_network("abc");
  buses_mut(network) = {bus_in(1, 1), bus_in(2, 1), bus_in(3, 1)};
  branches_mut(network) = {fixtures::branch(1, 2), fixtures::branch(2, 3), fixtures::branch(1, 3)};
  const auto expansion = expand(network, "DOUBLE LINE IN SUBSYSTEM A1", k_area_one);
  EXPECT_EQ(case_names(expansion.set),
            (std::vector<std::string>{"L_1_2_1+L_2_3_1", "L_1_2_1+L_1_3_1", "L_2_3_1+L_1_3_1"}));
}

// With 3WLOWVOLTAGE a three-winding transformer in service is a candidate when the bus of its
// lowest-voltage winding lies in the subsystem; its other buses do not matter. That turns
// by_rating away, because its bus 9 is outside A1, and takes by_bus, decided by bus 2.
TEST(ContingencyExpansion, LowVoltageWindingsOfThreeWindingTransformers) {
  BalancedNetwork network = expand_small_network();
  Transformer3W by_rating = fixtures::transformer(1, 9, 3);
  by_rating.windings[0].nominal_kv = 230;
  by_rating.windings[1].nominal_kv = 115;
  by_rating.windings[2].nominal_kv = 115;  // a tie keeps the lower winding number: bus 9
  Transformer3W by_bus = fixtures::transformer(2, 9, 1);
  // A voltage stated on the winding goes before the base kV of its bus. If the 13.8 kV of bus 9
  // counted instead, that winding would be the lowest and the transformer would drop out.
  by_bus.windings[1].nominal_kv = 200;
  by_bus.windings[2].nominal_kv = 230;  // winding 1 states 0 kV: bus 2's 115 kV is the lowest
  Transformer3W out = fixtures::transformer(2, 3, 1, false);
  transformers_3w_mut(network) = {by_rating, by_bus, out};
  const auto expansion = expand(network, "SINGLE BRANCH IN SUBSYSTEM A1 3WLOWVOLTAGE", k_area_one);
  EXPECT_EQ(case_names(expansion.set), (std::vector<std::string>{"L_1_2_1", "T_2_9_1_1"}));
  EXPECT_EQ(expansion.set.cases[1].actions, (std::vector<ExpandAction>{ExpandAction::OpenThreeWinding{{2, 9, 1}, "1"}}));
  // Units and ties never take three-winding transformers.
  EXPECT_EQ(case_names(expand(network, "SINGLE TIE FROM SUBSYSTEM A1 3WLOWVOLTAGE", k_area_one).set),
            (std::vector<std::string>{"L_3_9_1"}));
}

// The number of cases is worked out before any is built, so a refused specification costs little
// time and no memory for its cases. 1449 units give 1449 * 1448 / 2 = 1049076 pairs, and 1449 is
// the smallest count whose pairs pass the limit of 1048576.
TEST(ContingencyExpansion, CallsAreBoundedInGeneratedCases) {
  BalancedNetwork network = new_balanced_network("many");
  buses_mut(network) = {bus_in(1, 1)};
  auto& generators = generators_mut(network);
  for (int i = 0; i < 1449; ++i) generators.push_back(fixtures::generator(1));
  const auto started = std::chrono::steady_clock::now();
  const auto too_large = expand(network, "DOUBLE UNIT IN SUBSYSTEM A1\nSKIP\n1 TO 2\nEND", k_area_one);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(too_large.set.cases.empty());
  EXPECT_EQ(core::diagnostic_lines(too_large.findings),
            (std::vector<std::string>{"BUILD.CON.SPECIFICATION_TOO_LARGE: DOUBLE UNIT: subsystem 'A1' holds 1449 in "
                                      "service elements this specification names; its 1049076 cases would pass the "
                                      "limit of 1048576 generated cases, so it was kept unexpanded"}));
  // A refused entry stays for later use, and the skips stay with it because they would still apply
  // to it.
  EXPECT_EQ(too_large.set.automatic.size(), 1u);
  EXPECT_EQ(too_large.set.skips.size(), 1u);

  // The limit is over the whole call: 1448 units at bus 1 pair into 1047628 cases, under the limit
  // alone, but not after the 1449 single cases of the automatic entry before.
  buses_mut(network).push_back(bus_in(2, 1));
  // Moving the last unit to bus 2 keeps all 1449 in A1 but leaves 1448 in ONE: 1448 * 1447 / 2 =
  // 1047628, and with the 1449 single cases 1049077, one pair too many by 501.
  generators.back().bus = 2;
  const auto total = expand(network, "SINGLE UNIT IN SUBSYSTEM A1\nDOUBLE UNIT IN SUBSYSTEM ONE",
                            "SUBSYSTEM A1 AREA 1 END\nSUBSYSTEM ONE BUS 1 END\n");
  EXPECT_EQ(total.set.cases.size(), 1449u);
  EXPECT_EQ(core::diagnostic_lines(total.findings),
            (std::vector<std::string>{"BUILD.CON.SPECIFICATION_TOO_LARGE: DOUBLE UNIT: subsystem 'ONE' holds 1448 in "
                                      "service elements this specification names; its 1047628 cases would pass the "
                                      "limit of 1048576 generated cases, so it was kept unexpanded"}));
}

// Repeating a specification costs no further pass over the network: each subsystem is selected
// and scanned once per call, and the entries refused past the limit are refused without one.
// 4,000 entries over a 5,000-bus chain took seconds when every entry selected and scanned anew.
TEST(ContingencyExpansion, RepeatedSpecificationsDoNotRescanTheNetwork) {
  // A chain of 5,000 buses has 4,999 lines, and so 4999 * 4998 / 2 = 12492501 pairs, far past the
  // limit. Every DOUBLE entry is therefore refused, however many cases came before it.
  constexpr std::uint64_t k_buses = 5000;
  constexpr std::size_t k_pairs = 2000;
  BalancedNetwork network = new_balanced_network("chain");
  auto& buses = buses_mut(network);
  auto& branches = branches_mut(network);
  for (std::uint64_t i = 1; i <= k_buses; ++i) buses.push_back(bus_in(i, 1));
  for (std::uint64_t i = 1; i < k_buses; ++i) branches.push_back(fixtures::branch(i, i + 1));
  std::string con;
  for (std::size_t i = 0; i < k_pairs; ++i) {
    // Alternating the two entries means that remembering just the last subsystem would not avoid
    // the repeated scans.
    con += "SINGLE BRANCH IN SUBSYSTEM 'PAIR'\nDOUBLE BRANCH IN SUBSYSTEM 'ALL'\n";
  }
  // Reading and indexing are done before the clock starts, so the time limit covers the expansion
  // alone.
  const ContingencySet set = contingencies(con);
  const SubsystemSet sub = subsystems("SUBSYSTEM 'ALL' AREA 1 END\nSUBSYSTEM 'PAIR' BUSES 1 2 END\n");
  const ContingencyElementIndex index = index_contingency_elements(network);

  const auto started = std::chrono::steady_clock::now();
  const ContingencyExpansion expansion = expand_contingencies(set, index, sub);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

  // Every SINGLE entry gives its one case; every DOUBLE one is refused, each with its own note.
  EXPECT_EQ(case_names(expansion.set), std::vector<std::string>(k_pairs, "L_1_2_1"));
  // Notes for equal entries are not merged: 2,000 refusals give 2,000 notes.
  ASSERT_EQ(expansion.findings.size(), k_pairs);
  const std::string note = "BUILD.CON.SPECIFICATION_TOO_LARGE: DOUBLE BRANCH: subsystem 'ALL' holds 4999 in service "
                           "elements this specification names; its 12492501 cases would pass the limit of 1048576 "
                           "generated cases, so it was kept unexpanded";
  // Stops at the first wrong line instead of reporting up to 2,000 of them.
  for (const std::string& line : core::diagnostic_lines(expansion.findings)) ASSERT_EQ(line, note);
  EXPECT_EQ(expansion.set.automatic,
            std::vector<AutomaticSpec>(k_pairs, AutomaticSpec{ContingencyOrder::double_, ContingencyTarget::branch,
                                                              "ALL", false}));

  // A repeated subsystem with another target or 3WLOWVOLTAGE is a selection of its own.
  const auto mixed = expand(network,
                            "SINGLE TIE FROM SUBSYSTEM 'ALL'\nSINGLE BRANCH IN SUBSYSTEM 'PAIR'\n"
                            "SINGLE BRANCH IN SUBSYSTEM 'PAIR' 3WLOWVOLTAGE\nSINGLE UNIT IN SUBSYSTEM 'PAIR'",
                            "SUBSYSTEM 'ALL' AREA 1 END\nSUBSYSTEM 'PAIR' BUSES 1 2 END\n");
  EXPECT_EQ(case_names(mixed.set), (std::vector<std::string>{"L_1_2_1", "L_1_2_1"}));
  EXPECT_EQ(core::diagnostic_lines(mixed.findings),
            (std::vector<std::string>{"BUILD.CON.SPECIFICATION_EMPTY: SINGLE TIE: subsystem 'ALL' holds 0 in service "
                                      "elements this specification names, and its order needs 1",
                                      "BUILD.CON.SPECIFICATION_EMPTY: SINGLE UNIT: subsystem 'PAIR' holds 0 in service "
                                      "elements this specification names, and its order needs 1"}));
}

}  // namespace
}  // namespace kelvane::tx
