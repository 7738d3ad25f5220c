// Tests of the Brask JSON writer: layout, conversions, the findings of what it cannot write, and
// reading its output back.
#include "tx/format/brask/writer.h"

#include <cmath>
#include <limits>
#include <string>

#include "brask_test_support.h"
#include "core/json/writer.h"
#include "support/non_finite.h"

namespace kelvane::tx {
namespace {

using kelvane::testing::k_nan;

// The smallest network the writer tests share: reference bus 1 at 90 degrees, bus 2 with default
// values, and one line between them. The tests rely on these numbers, since 90 degrees becomes
// pi/2 radians and the line's susceptance of 0.2 is split into 0.1 at either end.
BalancedNetwork two_bus() {
  BalancedNetworkTables t;
  t.name = "two";
  Bus a;
  a.id = 1;
  a.kind = BusKind::ref;
  a.va = 90.0;
  Bus b;
  b.id = 2;
  t.buses = SharedList<Bus>(std::vector<Bus>{a, b});
  Branch line;
  line.from = 1;
  line.to = 2;
  line.b = 0.2;
  line.angmin = -30.0;
  line.angmax = 30.0;
  t.branches = SharedList<Branch>(std::vector<Branch>{line});
  return BalancedNetwork(std::move(t));
}

// Joins code and message into one string per diagnostic, in report order, so one vector comparison
// checks codes, texts and order together.
std::vector<std::string> lines(const CaseText& text) {
  std::vector<std::string> out;
  for (const core::Diagnostic& d : text.diagnostics) out.push_back(std::string{d.code()} + " " + d.message);
  return out;
}

TEST(BraskWriter, WritesOrderedMembersAndReadsBackWithoutFindings) {
  const BalancedNetwork network = two_bus();
  const CaseText text = write_brask_json(network);
  EXPECT_TRUE(text.diagnostics.empty());
  // Searching backwards from position 0 can match at the start of the text only, so this is a
  // prefix test that also fixes the member order and the two-space indent.
  EXPECT_EQ(text.text.rfind("{\n  \"format\": \"brask-json\",\n  \"meta\": {", 0), 0u) << text.text;
  EXPECT_NE(text.text.find("\"voltage_angle_rad\": 1.5707963267948966"), std::string::npos);
  EXPECT_NE(text.text.find("\"b_shunt_from\": 0.1"), std::string::npos);
  EXPECT_NE(text.text.find("\"branch_type\": \"Line\""), std::string::npos);
  const auto back = brask_test::read(text.text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back.findings.empty()) << back.findings[0];
  const Branch& branch = back.tables().branches[0];
  // The line must come back with tap exactly 0.0 and not as a ratio of 1.0.
  EXPECT_EQ(branch.tap, 0.0);
  // The angle limit travels through radians and back, so it is compared with a tolerance; halving
  // 0.2 is exact in binary, so `b_to` below can be compared with ==.
  EXPECT_DOUBLE_EQ(branch.angmax, 30.0);
  ASSERT_TRUE(branch.charging);
  EXPECT_EQ(branch.charging->b_to, 0.1);
  EXPECT_DOUBLE_EQ(back.tables().buses[0].va, 90.0);
}

TEST(BraskWriter, ReportsWhatItCannotWriteOncePerKind) {
  BalancedNetwork network = two_bus();
  BalancedNetworkTables& t = network.body_mut();
  Switch sw;
  sw.from = 1;
  sw.to = 2;
  // Two equal switches must give one finding that carries the count 2.
  t.switches = SharedList<Switch>(std::vector<Switch>{sw, sw});
  t.static_var_compensators = SharedList<StaticVarCompensator>(std::vector<StaticVarCompensator>(1));
  // The bus is copied out first because the shared list is replaced as a whole below; its first
  // bus is read again while the new vector is built, before the assignment.
  Bus with_extras = t.buses[1];
  core::json::TreeBuilder extras;
  extras.begin_object();
  extras.key("note");
  extras.string_value("x");
  extras.end_object();
  with_extras.extras = Extras(extras.finish());
  t.buses = SharedList<Bus>(std::vector<Bus>{t.buses[0], with_extras});
  Generator g;
  g.bus = 1;
  // The polynomial cost has NaN as its middle coefficient, which must cost the generator its whole
  // cost record.
  g.cost = GenCost{2, 0.0, 0.0, 3, {1.0, k_nan, 0.0}};
  Generator odd;
  odd.bus = 2;
  // A piecewise cost consists of pairs, and three numbers cannot be paired.
  odd.cost = GenCost{1, 0.0, 0.0, 2, {0.0, 0.0, 100.0}};
  odd.caps.ramp_agc = 5.0;
  t.generators = SharedList<Generator>(std::vector<Generator>{g, odd});
  Hvdc link;
  link.from = 1;
  link.to = 2;
  link.pf = 100.0;
  link.pt = k_nan;
  t.hvdc = SharedList<Hvdc>(std::vector<Hvdc>{link});
  Branch rated = t.branches[0];
  // Rating sets are not merged into one count: either set gets its own finding with its name and
  // value, printed as 150 and 97.5.
  rated.rating_sets = {{"summer", 150.0}, {"winter", 97.5}};
  rated.name = "L1";
  t.branches = SharedList<Branch>(std::vector<Branch>{rated});

  const CaseText text = write_brask_json(network);
  // The comparison is exact, so the order counts too: findings on single generators, links and
  // branches come first, then the counts per record kind.
  const std::vector<std::string> expected = {
      "EMIT.BRASK.FIELD_DROPPED generator cost has a non-finite coefficient; cost dropped",
      "EMIT.BRASK.FIELD_DROPPED piecewise generator cost has an odd coefficient count; cost dropped",
      "EMIT.BRASK.FIELD_DROPPED generator at bus 2 has MATPOWER capability or ramp columns not represented in Brask "
      "JSON",
      "EMIT.BRASK.FIELD_DROPPED dcline 1 terminal reactive flow, received power, or cost dropped: a Brask link states "
      "the scheduled setpoint and the loss model only",
      "EMIT.BRASK.RATING_SET_DROPPED branch 1 (1 to 2) rating set summer=150 MVA dropped: Brask JSON has no field for "
      "branch rating sets beyond rate_a, rate_b, and rate_c",
      "EMIT.BRASK.RATING_SET_DROPPED branch 1 (1 to 2) rating set winter=97.5 MVA dropped: Brask JSON has no field for "
      "branch rating sets beyond rate_a, rate_b, and rate_c",
      "EMIT.BRASK.RECORD_DROPPED 1 static var compensator(s) dropped: Brask JSON has no record for them",
      "EMIT.BRASK.RECORD_DROPPED 2 switch(es) dropped: Brask JSON has no record for them",
      "EMIT.BRASK.FIELD_DROPPED 1 branch record(s) state `name`, which Brask JSON does not write",
      "EMIT.BRASK.EXTRAS_DROPPED 1 bus record(s) carry extras that Brask JSON does not write"};
  // Nothing non-finite is written: the cost is dropped and a DC line's `pt` has no member.
  EXPECT_EQ(lines(text), expected);
  // Everything written reads back.
  const auto back = brask_test::read(text.text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_FALSE(back.tables().generators[0].cost);
  EXPECT_EQ(back.tables().hvdc[0].pf, 100.0);
}

TEST(BraskWriter, StorageSeedsAndUnitIds) {
  // The fourth and fifth generators carry a `storage` member, and both come back as storage
  // records, although the last one is empty.
  const auto read = brask_test::read(brask_test::document(R"("buses": [{"number": 7}, {"number": 3}], "generators": [
      {"bus": 7}, {"bus": 3}, {"bus": 7},
      {"bus": 7, "pmin": -20, "pmax": 30, "gen_type": "Battery", "storage": {"efficiency": 0.81, "dispatch_mode": "SelfSchedule", "soc_min_mwh": 5}},
      {"bus": 7, "storage": {}}])"));
  ASSERT_TRUE(read.ok()) << read.error();
  const CaseText text = write_brask_json(read.network.value());
  // Units are numbered per bus, and storage continues the count of the generators: bus 7 has gen 1
  // and 2, then storage 3 and 4, while bus 3 starts again at 1.
  for (std::string_view id : {"\"gen_7_1\"", "\"gen_3_1\"", "\"gen_7_2\"", "\"storage_7_3\"", "\"storage_7_4\""}) {
    EXPECT_NE(text.text.find(id), std::string::npos) << id;
  }
  EXPECT_NE(text.text.find("\"gen_type\": \"Battery\""), std::string::npos);
  EXPECT_NE(text.text.find("\"dispatch_mode\": \"SelfSchedule\""), std::string::npos);
  EXPECT_EQ(text.text.find("\"soc_min_mwh\": 5"), std::string::npos);
  // `pmin` is the negated charge rating: -20 reads back as 20.0, and the unit without limits gives
  // -0.0.
  EXPECT_NE(text.text.find("\"pmin\": -0.0"), std::string::npos);
  const auto back = brask_test::read(text.text);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back.tables().storage.size(), 2u);
  EXPECT_EQ(back.tables().storage[0].charge_rating, 20.0);
  // The efficiency of 0.81 covers the round trip, so charging gets its square root, 0.9.
  EXPECT_DOUBLE_EQ(back.tables().storage[0].charge_efficiency, 0.9);
}

}  // namespace
}  // namespace kelvane::tx
