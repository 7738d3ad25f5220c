// The MATPOWER reader: records built from every section, failures with their byte ranges.
#include "tx/format/matpower/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tx/format/matpower/matpower_test_support.h"

namespace kelvane::tx::matpower_reader_tests {
namespace {

using matpower_testing::k_byte_order_mark;
using matpower_testing::matpower_fixture;
using matpower_testing::slice;

// Every test that expects success goes through here. A success must also leave the span slot
// unset, since a filled slot marks the place of a failure. The checks are EXPECT because a gtest
// ASSERT needs a function that returns void. After a failure the caller gets an empty network, so
// callers must check a table's size before they index it.
BalancedNetwork matpower_read_ok(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
  MatpowerSpanSlot slot;
  auto network = read_matpower(text, name, &slot);
  EXPECT_TRUE(network.ok()) << (network.ok() ? "" : display_case_error(network.error()));
  EXPECT_FALSE(slot.has_value());
  return network.ok() ? std::move(network).value() : BalancedNetwork{};
}

// A case with the given bus rows (and other statements), a base of 100 and one branch 1-2.
std::string case_with(std::string_view bus_rows, std::string_view more = {}) {
  return std::string{"mpc.baseMVA = 100;\nmpc.bus = [\n"} + std::string{bus_rows} +
         "];\nmpc.branch = [\n1 2 0.01 0.1 0 0 0 0 0 0 1 -360 360;\n];\n" + std::string{more};
}

// Each row has exactly 13 columns, the fewest a bus row may have. Bus 1 is the reference (type 3)
// and bus 2 is PQ (type 1). Demand and shunt columns are zero, so the pair adds no loads to what a
// test counts.
constexpr std::string_view k_two_buses =
    "1 3 0 0 0 0 1 1 0 135 1 1.1 0.9;\n"
    "2 1 0 0 0 0 1 1 0 135 1 1.1 0.9;\n";

// Row values are compared with exact equality, so a unit conversion or a rescaling by the base in
// the reader would show up here as a failure.
TEST(MatpowerReader, ReadsEverySectionOfTheFixture) {
  const std::string text = matpower_fixture("case_sections.m");
  const BalancedNetwork network = matpower_read_ok(text);
  // A reference into `network`, which therefore has to stay a named variable for as long as the
  // tables are read.
  const BalancedNetworkTables& n = network.tables();
  // No name was passed and the reader is given text rather than a path, so this name can only come
  // from the text itself.
  EXPECT_EQ(n.name, "case_sections");
  EXPECT_EQ(n.base_mva, 100.0);
  EXPECT_EQ(n.base_frequency, 60.0);
  EXPECT_EQ(n.source_format, SourceFormat::matpower);

  // An ASSERT, because the lines below index the table and a short one would be read out of
  // bounds.
  ASSERT_EQ(n.buses->size(), 5u);
  const std::vector<Bus>& buses = n.buses.get();
  EXPECT_EQ(buses[0].kind, BusKind::ref);
  EXPECT_EQ(buses[0].vm, 1.06);
  EXPECT_EQ(buses[0].base_kv, 135.0);
  // A single-quoted MATLAB string writes an inner quote twice; the expected name holds it once.
  EXPECT_EQ(buses[0].name, "North's");
  EXPECT_EQ(buses[1].kind, BusKind::pv);
  // Angles stay in degrees, the unit of the MATPOWER table. The same goes for the branch shift and
  // angle limits below.
  EXPECT_EQ(buses[1].va, -4.98);
  EXPECT_EQ(buses[1].name, "South");
  EXPECT_EQ(buses[2].area, 2u);
  EXPECT_EQ(buses[2].zone, 2u);
  EXPECT_EQ(buses[2].vmax, 1.05);
  EXPECT_EQ(buses[2].vmin, 0.95);
  EXPECT_EQ(buses[3].kind, BusKind::isolated);
  EXPECT_EQ(buses[3].name, std::nullopt);  // an empty name names nothing
  EXPECT_EQ(buses[4].id, 5u);              // values followed by commas
  EXPECT_EQ(buses[4].vmin, 0.9);
  EXPECT_EQ(buses[4].name, "Far");

  // There are fewer loads than buses because a bus row makes a load only when PD or QD differs
  // from zero. A load's index is therefore not its bus's index, and the checks go by the `bus`
  // field.
  ASSERT_EQ(n.loads->size(), 4u);
  const std::vector<Load>& loads = n.loads.get();
  EXPECT_EQ(loads[0].bus, 2u);
  EXPECT_EQ(loads[0].p, 21.7);
  EXPECT_EQ(loads[0].q, 12.7);
  EXPECT_TRUE(loads[0].in_service);
  EXPECT_EQ(loads[1].bus, 3u);  // PD 0 and QD 5 make a load
  EXPECT_EQ(loads[1].p, 0.0);
  EXPECT_EQ(loads[1].q, 5.0);
  EXPECT_EQ(loads[2].bus, 4u);  // on the isolated bus: out of service
  EXPECT_FALSE(loads[2].in_service);
  EXPECT_EQ(loads[3].p, 10.0);
  EXPECT_FALSE(loads[0].voltage_model.has_value());

  ASSERT_EQ(n.shunts->size(), 2u);
  EXPECT_EQ(n.shunts.get()[0].bus, 3u);
  EXPECT_EQ(n.shunts.get()[0].b, 19.0);
  EXPECT_TRUE(n.shunts.get()[0].in_service);
  EXPECT_EQ(n.shunts.get()[1].g, 0.5);
  EXPECT_FALSE(n.shunts.get()[1].in_service);

  ASSERT_EQ(n.generators->size(), 3u);
  const std::vector<Generator>& generators = n.generators.get();
  EXPECT_EQ(generators[0].pg, 232.4);
  EXPECT_EQ(generators[0].qg, -16.9);
  EXPECT_EQ(generators[0].pmax, 332.4);
  // A stated 0 must arrive as 0.0 and not as an unset value. Unset is kept for columns the row
  // does not have, as in the next generator.
  EXPECT_EQ(generators[0].caps.pc1, 0.0);  // 21 columns: every capability value stated
  EXPECT_EQ(generators[0].caps.apf, 0.0);
  EXPECT_EQ(generators[1].caps, GeneratorCaps{});  // 10 columns: none
  EXPECT_EQ(generators[1].qmin, -40.0);
  EXPECT_EQ(generators[2].bus, 3u);  // the row continued over two lines
  EXPECT_EQ(generators[2].qmax, 40.0);
  EXPECT_FALSE(generators[2].in_service);
  EXPECT_EQ(generators[2].pmax, 100.0);
  // The `gen` columns carry neither an energy source nor a uid, so every generator gets the same
  // defaults whatever its row holds.
  for (const Generator& g : generators) {
    EXPECT_EQ(g.energy_source, EnergySource::other);
    EXPECT_TRUE(g.voltage_regulation_on);
    EXPECT_FALSE(g.uid.has_value());
  }
  // The cost is optional, so it is asserted before it is dereferenced.
  ASSERT_TRUE(generators[0].cost);
  // The order is model, startup, shutdown, NCOST and then the values. Model 2 is a polynomial with
  // NCOST coefficients, highest power first, so 3 goes with three values.
  EXPECT_EQ(*generators[0].cost, (GenCost{2, 0, 0, 3, {0.043, 20, 0}}));
  // Model 1 is piecewise linear and holds NCOST points of two values each, so 2 goes with four
  // values: (0, 0) and (100, 2000).
  EXPECT_EQ(*generators[2].cost, (GenCost{1, 0, 0, 2, {0, 0, 100, 2000}}));

  ASSERT_EQ(n.branches->size(), 4u);
  const std::vector<Branch>& branches = n.branches.get();
  EXPECT_EQ(branches[0].b, 0.0528);
  EXPECT_EQ(branches[0].rate_c, 120.0);
  // MATPOWER takes a tap of 0 as a nominal ratio of 1. The network keeps the 0 and does not
  // replace it, so code that uses the tap has to apply that convention.
  EXPECT_EQ(branches[0].tap, 0.0);
  EXPECT_TRUE(branches[0].in_service);
  EXPECT_EQ(branches[1].tap, 0.978);
  EXPECT_EQ(branches[1].shift, -2.5);
  EXPECT_EQ(branches[1].angmin, -30.0);
  EXPECT_FALSE(branches[1].in_service);
  EXPECT_FALSE(branches[2].in_service);  // status 2
  EXPECT_EQ(branches[3].r, 1.5e-3);

  ASSERT_EQ(n.storage->size(), 1u);
  const Storage& unit = n.storage.get()[0];
  EXPECT_EQ(unit.energy_rating, 100.0);
  EXPECT_EQ(unit.charge_efficiency, 0.95);
  EXPECT_EQ(unit.qmin, -50.0);
  EXPECT_EQ(unit.r, 0.1);
  EXPECT_TRUE(unit.in_service);

  ASSERT_EQ(n.areas->size(), 2u);
  EXPECT_EQ(n.areas.get()[0].slack_bus, 1u);
  // The area is kept but has no slack bus. A reference bus of 0 gives this result.
  EXPECT_EQ(n.areas.get()[1].slack_bus, std::nullopt);

  ASSERT_EQ(n.hvdc->size(), 2u);
  const Hvdc& link = n.hvdc.get()[0];
  EXPECT_EQ(link.pt, 8.9);
  EXPECT_EQ(link.qt, -10.0);
  EXPECT_EQ(link.vf, 1.01);
  EXPECT_EQ(link.loss1, 0.01);
  // A `dclinecost` row has the same shape as a generator's: model 2 with NCOST 2 gives a linear
  // cost of 40 per unit of power and a constant 0.
  EXPECT_EQ(link.cost, (GenCost{2, 0, 0, 2, {40, 0}}));
  EXPECT_EQ(n.hvdc.get()[1].cost, std::nullopt);  // an all-zero cost row states no cost

  EXPECT_TRUE(n.switches->empty());
  EXPECT_TRUE(n.transformers_3w->empty());
  EXPECT_TRUE(n.generated_uids->empty());
}

// The name is chosen in three steps: the caller's argument, then the name in the text, then the
// fixed word "case" when neither is given.
TEST(MatpowerReader, CaseNameComesFromTheCallerFirst) {
  const std::string text = matpower_fixture("case_sections.m");
  EXPECT_EQ(matpower_read_ok(text, "given").tables().name, "given");
  // The built text has only assignments and no name of its own, so this reaches the last fallback.
  EXPECT_EQ(matpower_read_ok(case_with(k_two_buses)).tables().name, "case");
}

// Every error fixture: the code, the message and the text the failure's range covers.
struct ErrorCase {
  std::string file;
  std::string code;
  std::string message;
  // Unset means that the failure has no place in the text, such as a missing field, and the slot
  // must then stay empty. Otherwise the covered text must match byte for byte, tabs included.
  std::optional<std::string> range_text;
};

// The codes are checked as well as the messages because they separate the kinds of failure:
// PARSE.MATPOWER for text that cannot be read, VALIDATE for cost tables whose row counts do not
// fit, and PARSE.SOURCE for a reference to an unknown bus.
TEST(MatpowerReader, ErrorFixturesFailWithTheirRanges) {
  // The bus matrix is never closed, so no end of the statement can be found at its own rows. The
  // reported range runs on from the opening line through the `mpc.version` line after it.
  const std::string unbalanced_statement =
      "mpc.bus = [\n"
      "\t1\t3\t0\t0\t0\t0\t1\t1\t0\t135\t1\t1.1\t0.9;\n"
      "\t2\t1\t10\t5\t0\t0\t1\t1\t0\t135\t1\t1.1\t0.9;\n"
      "mpc.version = '2';";
  // How much a range covers depends on the failure. A short row or a bad id gives the row without
  // its semicolon, an unparsable matrix number gives the row with it, and a count mismatch or a
  // bad baseMVA gives the whole statement. Rows count from 0 and lines from 1. The short cost row
  // shows the width rule: model 1 with NCOST 3 needs 4 + 2 * 3 = 10 columns and has 9. Three
  // generators allow 3 or 6 cost rows, so 4 is refused.
  const ErrorCase cases[] = {
      {"error_missing_branch.m", "PARSE.MATPOWER.MALFORMED", "missing required MATPOWER field `branch`", std::nullopt},
      {"error_short_row.m", "PARSE.MATPOWER.MALFORMED",
       "malformed MATPOWER `bus` row 1 (line 6): expected at least 13 columns, got 12", "2\t1\t10\t5\t0\t0\t1\t1\t0\t135\t1\t1.1"},
      {"error_bad_float.m", "PARSE.MATPOWER.MALFORMED", "could not parse `branch` row 0 (line 9) value `1d3` as f64",
       "1\t2\t0.01\t0.1\t0\t1d3\t0\t0\t0\t0\t1\t-360\t360;"},
      {"error_bad_id.m", "PARSE.MATPOWER.MALFORMED",
       "malformed MATPOWER `bus` row 1 (line 6): `BUS_I` value -1 is outside the id range 0..2^63",
       "-1\t1\t10\t5\t0\t0\t1\t1\t0\t135\t1\t1.1\t0.9"},
      {"error_unbalanced.m", "PARSE.MATPOWER.MALFORMED", "unbalanced brackets in MATPOWER `bus` matrix",
       unbalanced_statement},
      {"error_gencost_count.m", "VALIDATE.GEN_COST.COUNT_MISMATCH",
       "`gen` has 3 rows but `gencost` has 4; expected 3 (active only) or 6 (active + reactive)",
       "mpc.gencost = [\n\t2\t0\t0\t2\t10\t0;\n\t2\t0\t0\t2\t10\t0;\n\t2\t0\t0\t2\t10\t0;\n\t2\t0\t0\t2\t10\t0;\n];"},
      {"error_dclinecost_count.m", "VALIDATE.DC_LINE_COST.COUNT_MISMATCH",
       "`dcline` has 2 rows but `dclinecost` has 1; expected one cost row per dcline",
       "mpc.dclinecost = [\n\t2\t0\t0\t2\t40\t0;\n];"},
      {"error_short_cost_row.m", "PARSE.MATPOWER.MALFORMED",
       "malformed MATPOWER `gencost` row 0 (line 15): expected at least 10 columns, got 9", "1\t0\t0\t3\t0\t0\t50\t500\t100"},
      {"error_unknown_bus.m", "PARSE.SOURCE.MALFORMED", "MATPOWER read error: generator references unknown bus 9",
       std::nullopt},
      {"error_bad_base_mva.m", "PARSE.MATPOWER.MALFORMED", "could not parse `baseMVA` row 0 (line 3) value `abc` as f64",
       "mpc.baseMVA = abc;"},
  };
  for (const ErrorCase& c : cases) {
    // Adds the fixture's name to each failure message, since all the cases share the same check
    // lines.
    SCOPED_TRACE(c.file);
    const std::string plain = matpower_fixture(c.file);
    // `read_file` returns an empty string for a file it cannot open. Without this check a missing
    // fixture would show up as a puzzling parse failure.
    ASSERT_FALSE(plain.empty());
    // The same failure with and without a byte order mark; the range slices the same text.
    for (const std::string& text : {plain, std::string{k_byte_order_mark} + plain}) {
      // A new slot for each read, so that a range left by the previous text cannot satisfy the
      // checks.
      MatpowerSpanSlot slot;
      auto network = read_matpower(text, std::nullopt, &slot);
      ASSERT_FALSE(network.ok());
      const core::Error error = case_error_to_error(network.error());
      EXPECT_EQ(error.diagnostics().front().code(), c.code);
      EXPECT_EQ(error.diagnostics().front().message, c.message);
      if (c.range_text) {
        ASSERT_TRUE(slot.has_value());
        // The range is applied to the text as it was passed in, mark included. Offsets counted
        // after skipping the mark would be three bytes too low and would slice the wrong text.
        EXPECT_EQ(slice(text, *slot), *c.range_text);
      } else {
        EXPECT_FALSE(slot.has_value());
      }
      // Without a slot the read fails the same way.
      auto untracked = read_matpower(text, std::nullopt, nullptr);
      ASSERT_FALSE(untracked.ok());
      // The slot only reports where a failure is. It must not change whether the read fails or
      // what the error says.
      EXPECT_EQ(display_case_error(untracked.error()), display_case_error(network.error()));
    }
  }
}

TEST(MatpowerReader, RowRulesOfTheSections) {
  // Bus types: 0, 5 and -1 read as PQ, 2.9 as PV; BUS_I 1.9 is bus 1.
  {
    // Codes and ids are truncated, not rounded: 1.9 gives bus 1, where rounding would give a
    // second bus 2, and type 2.9 gives PV, where rounding would give the reference type 3. The
    // last row's type 1e12 is far outside the known codes and must fall back to PQ like the
    // others.
    const BalancedNetwork n = matpower_read_ok(case_with(
        "1.9 3 0 0 0 0 1 1 0 135 1 1.1 0.9;\n2 2.9 0 0 0 0 1 1 0 135 1 1.1 0.9;\n"
        "3 0 0 0 0 0 1 1 0 135 1 1.1 0.9;\n4 5 0 0 0 0 1 1 0 135 1 1.1 0.9;\n5 -1 0 0 0 0 1 1 0 135 1 1.1 0.9;\n"
        "6 1e12 NaN 0 0 0 1 1 0 135 1 1.1 0.9;\n"));
    const std::vector<Bus>& buses = n->buses.get();
    EXPECT_EQ(buses[0].id, 1u);
    EXPECT_EQ(buses[1].kind, BusKind::pv);
    // Indexes 2 to 5 are the rows with types 0, 5, -1 and 1e12.
    for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(buses[i].kind, BusKind::pq) << i;
    // NaN compares unequal to 0, so the last row's demand makes a load, the only one in this case.
    ASSERT_EQ(n->loads->size(), 1u);  // a NaN demand differs from zero
    // NaN is unequal even to itself, so EXPECT_EQ could not be used here.
    EXPECT_TRUE(std::isnan(n->loads.get()[0].p));
  }
  // Identifier failures name their column; PRICE_REF_BUS is converted before AREA_I. Rows count from
  // 0 within their matrix, and the line of the text holding the row follows.
  const std::pair<std::string, std::string> failures[] = {
      {case_with("1 3 0 0 0 0 1 1 0 135 NaN 1.1 0.9;\n"),
       "malformed MATPOWER `bus` row 0 (line 3): `ZONE` value NaN is outside the id range 0..2^63"},
      {case_with("1 3 0 0 0 0 -2 1 0 135 -1 1.1 0.9;\n"),
       "malformed MATPOWER `bus` row 0 (line 3): `BUS_AREA` value -2 is outside the id range 0..2^63"},
      {case_with(k_two_buses, "mpc.gen = [\n9.3e18 0 0 0 0 1 100 1 10 0;\n];\n"),
       "malformed MATPOWER `gen` row 0 (line 10): `GEN_BUS` value 9300000000000000000 is outside the id range 0..2^63"},
      {case_with(k_two_buses, "mpc.gen = [\n1 0 0 0 0 1 100 1 10;\n];\n"),
       "malformed MATPOWER `gen` row 0 (line 10): expected at least 10 columns, got 9"},
      {case_with(k_two_buses, "mpc.gen = [\n1 0 0 0 0 1 100 1 10 0;\n];\nmpc.gencost = [\n2 0 0;\n];\n"),
       "malformed MATPOWER `gencost` row 0 (line 13): expected at least 4 columns, got 3"},
      {case_with(k_two_buses, "mpc.gen = [\n1 0 0 0 0 1 100 1 10 0;\n];\nmpc.gencost = [\n2 0 0 3 1 2;\n];\n"),
       "malformed MATPOWER `gencost` row 0 (line 13): expected at least 7 columns, got 6"},
      {case_with(k_two_buses, "mpc.dcline = [\n1 2 1 0 0 0 0 1 1 0 0 0 0 0 0 0;\n];\n"),
       "malformed MATPOWER `dcline` row 0 (line 10): expected at least 17 columns, got 16"},
      {case_with(k_two_buses, "mpc.storage = [\n1 0 0 0 0 0 0 1 1 0 0 0 0 0 0 0;\n];\n"),
       "malformed MATPOWER `storage` row 0 (line 10): expected at least 17 columns, got 16"},
      {case_with(k_two_buses, "mpc.switch = [\n1 2 0 0 1 100;\n];\n"),
       "malformed MATPOWER `switch` row 0 (line 10): expected at least 7 columns, got 6"},
      {case_with(k_two_buses, "mpc.switch = [\n1 2 0 0 1 100 1;\n1 -2 0 0 1 100 1;\n];\n"),
       "malformed MATPOWER `switch` row 1 (line 11): `T_BUS` value -2 is outside the id range 0..2^63"},
      {case_with(k_two_buses, "mpc.switch = [\n1 3 0 0 1 100 1;\n];\n"),
       "MATPOWER read error: switch 0 references unknown bus 3"},
      {case_with(k_two_buses, "mpc.dclinecost = [\n2 0 0 2 1 0;\n];\n"),
       "`dcline` has 0 rows but `dclinecost` has 1; expected one cost row per dcline"},
      {case_with("1 3 0 0 0 0 1 1 0 135 1 1.1 0.9;\n2 1 0 0 0 0 1 1 0 135 1 1.1 0.9;\n1 1 0 0 0 0 1 1 0 135 1 1.1 0.9;\n"),
       "MATPOWER read error: duplicate bus id 1"},
      {"mpc.bus = [1 3 0 0 0 0 1 1 0 135 1 1.1 0.9];\nmpc.branch = [];", "missing required MATPOWER field `baseMVA`"},
      {"mpc.baseMVA = 100;\nmpc.branch = [];", "missing required MATPOWER field `bus`"},
  };
  // A cost row is checked twice: it needs 4 columns before NCOST can be read, then 4 plus the
  // values NCOST asks for, so `2 0 0 3 1 2` needs 7 and has 6. The id 9.3e18 is just above 2^63,
  // about 9.22e18. A `dclinecost` without a `dcline` table is an error, whereas a `gencost`
  // without `gen` is not.
  for (const auto& [text, message] : failures) {
    auto network = read_matpower(text, std::nullopt, nullptr);
    ASSERT_FALSE(network.ok()) << text;
    EXPECT_EQ(display_case_error(network.error()), message) << text;
  }
}

// The old area table is not used by MATPOWER's power flow: a row too short to name a reference bus,
// or naming one that is not a bus, is left out and the network is read.
TEST(MatpowerReader, AreaRowsWithoutAReferenceBusAreLeftOut) {
  // The number is the count of areas kept. In the last case bus 2 exists and reference 0 is kept
  // as an area without a slack bus, but 9 is no bus, so 2 of 3 rows stay. The -3 in the first case
  // only drops its row, whereas a negative id in the bus table fails the whole read.
  const std::pair<std::string, std::size_t> cases[] = {
      {case_with(k_two_buses, "mpc.areas = [\n1 1;\n-1 -3;\n];\n"), 1},
      {case_with(k_two_buses, "mpc.areas = [\n1;\n];\n"), 0},
      {case_with(k_two_buses, "mpc.areas = [\n1 2;\n2 9;\n3 0;\n];\n"), 2},
  };
  for (const auto& [text, kept] : cases) {
    auto network = read_matpower(text, std::nullopt, nullptr);
    ASSERT_TRUE(network.ok()) << text;
    EXPECT_EQ(network.value()->areas->size(), kept) << text;
  }
}

TEST(MatpowerReader, StatusesCapsCostsAreasAndNames) {
  // The three generator rows have 10, 16 and 23 columns, to cover no capability values, some of
  // them, and more than are read. Bus id 7 sits in the third row, so an id and a row position
  // cannot be mistaken for each other.
  const std::string text = case_with(
      "1 3 0 0 0 0 1 1 0 135 1 1.1 0.9;\n2 1 0 0 0 0 1 1 0 135 1 1.1 0.9;\n7 1 0 0 0 0 1 1 0 135 1 1.1 0.9;\n",
      "mpc.branch_extra = 1;\n"
      "mpc.gen = [\n"
      "1 10 0 10 -10 1 100 2 50 0;\n"
      "1 10 0 10 -10 1 100 0.5 50 0 1 2 3 4 5 6;\n"
      "2 10 0 10 -10 1 100 1 50 0 1 2 3 4 5 6 7 8 9 10 11 12 13;\n"
      "];\n"
      "mpc.gencost = [\n2 0 0 3 1 2 3;\n1 5 6 2 0 0 10 100 99;\n2 0 0 1 7;\n];\n"
      "mpc.areas = [\n1 0;\n2 7;\n];\n"
      "mpc.bus_name = {'a'; 'b'};\n");
  const BalancedNetwork n = matpower_read_ok(text);
  const std::vector<Generator>& g = n->generators.get();
  ASSERT_EQ(g.size(), 3u);
  // Only the third generator, with status 1, is in service. Statuses 2 and 0.5 are not, so a test
  // for non-zero or positive values would be wrong here.
  EXPECT_FALSE(g[0].in_service);  // status 2
  EXPECT_FALSE(g[1].in_service);  // status 0.5
  EXPECT_TRUE(g[2].in_service);
  // 16 values: pc1 to qc2max set, the ramps and apf unset.
  EXPECT_EQ(g[1].caps.pc1, 1.0);
  // Capability values start at column 11. The sixth of them is column 16, the last one in this
  // row.
  EXPECT_EQ(g[1].caps.qc2max, 6.0);
  EXPECT_EQ(g[1].caps.ramp_agc, std::nullopt);
  EXPECT_EQ(g[1].caps.apf, std::nullopt);
  // Values past column 21 are ignored.
  EXPECT_EQ(g[2].caps.apf, 11.0);
  // Cost rows go with generators by position: the first row belongs to the first generator, and so
  // on.
  EXPECT_EQ(g[0].cost, (GenCost{2, 0, 0, 3, {1, 2, 3}}));
  EXPECT_EQ(g[1].cost, (GenCost{1, 5, 6, 2, {0, 0, 10, 100}}));  // values past 4 + 2 * 2 ignored
  EXPECT_EQ(g[2].cost, (GenCost{2, 0, 0, 1, {7}}));
  EXPECT_EQ(n->areas.get()[0].slack_bus, std::nullopt);
  // The slack bus is held as the id the row names, not as an index into the bus table.
  EXPECT_EQ(n->areas.get()[1].slack_bus, 7u);
  // Two names for three buses: none is named.
  for (const Bus& bus : n->buses.get()) EXPECT_EQ(bus.name, std::nullopt);
}

TEST(MatpowerReader, CostTablesWithoutGeneratorsAndTwoBlocks) {
  // No `gen`: `gencost` is not read at all, whatever it holds.
  const BalancedNetwork n = matpower_read_ok(case_with(k_two_buses, "mpc.gencost = [\n this is not read\n];\n"));
  // The text inside that matrix would not parse as numbers, so the success of the read shows that
  // the matrix was skipped.
  EXPECT_TRUE(n->generators->empty());
  // Model codes saturate into 0..255; NCOST is truncated.
  const BalancedNetwork m = matpower_read_ok(case_with(
      k_two_buses, "mpc.gen = [\n1 0 0 0 0 1 100 1 1 0;\n2 0 0 0 0 1 100 1 1 0;\n];\n"
                   "mpc.gencost = [\n300 0 0 1.9 4;\n-1 0 0 -2;\n2 0 0 0;\n2 0 0 0;\n];\n"));
  // Four cost rows for two generators form two blocks: the first two rows are active power costs,
  // the last two reactive. From the first row, 300 is clamped to 255 and NCOST 1.9 becomes 1, so
  // one coefficient is read.
  EXPECT_EQ(m->generators.get()[0].cost, (GenCost{255, 0, 0, 1, {4}}));
  // Model -1 is clamped to 0 and NCOST -2 ends as 0, so four columns are enough and no
  // coefficients follow. The generator still has a cost, with an empty list, and not an unset one.
  EXPECT_EQ(m->generators.get()[1].cost, (GenCost{0, 0, 0, 0, {}}));
}

}  // namespace
}  // namespace kelvane::tx::matpower_reader_tests

namespace kelvane::tx::matpower_reader_tests {
namespace {

// The context overload reports a failure's place through the cursor's current span, where the
// other overload fills a slot.
TEST(MatpowerReader, FindingsContextReceivesTheFailureRange) {
  const std::string text = matpower_testing::matpower_fixture("error_short_row.m");
  FindingCollector context;
  // The cursor starts with an unrelated span, so the checks below can tell that the reader
  // replaced it and did not merely leave one there.
  context.source_cursor = SourceCursor{"/input", 0, std::pair<std::uint64_t, std::uint64_t>{1, 2}};
  auto network = read_matpower(text, std::nullopt, context);
  ASSERT_FALSE(network.ok());
  ASSERT_TRUE(context.source_cursor->current_span);
  const auto [start, end] = *context.source_cursor->current_span;
  EXPECT_EQ(text.substr(start, end - start), "2\t1\t10\t5\t0\t0\t1\t1\t0\t135\t1\t1.1");
  // A failure is carried by the returned error alone and is not repeated as a finding.
  EXPECT_TRUE(context.findings.empty());
  // A successful read leaves no span; without a cursor nothing is recorded.
  ASSERT_TRUE(read_matpower(matpower_testing::matpower_fixture("case_sections.m"), std::nullopt, context).ok());
  // The same context still held the span of the failed read above, so this shows that a success
  // clears it.
  EXPECT_FALSE(context.source_cursor->current_span);
  FindingCollector plain;
  EXPECT_FALSE(read_matpower(text, std::nullopt, plain).ok());
  // The reader fills in a cursor that the caller supplies and does not create one.
  EXPECT_FALSE(plain.source_cursor);
}

}  // namespace
}  // namespace kelvane::tx::matpower_reader_tests

namespace kelvane::tx::matpower_reader_tests {
namespace {

// The messages of the findings of a successful read: READ.MATPOWER.FIELD_DROPPED warnings, and
// READ.MATPOWER.STATEMENT_UNAPPLIED errors, whose messages are marked with a leading "error: ".
std::vector<std::string> dropped_field_messages(std::string_view text, FindingCollector& context) {
  // The findings stay in the caller's context, so a test can look at their spans after comparing
  // the messages.
  auto network = read_matpower(text, std::nullopt, context);
  EXPECT_TRUE(network.ok()) << (network.ok() ? "" : display_case_error(network.error()));
  std::vector<std::string> messages;
  for (const core::Diagnostic& finding : context.findings) {
    // The code decides which severity is expected: dropped data is a warning, while a statement
    // that would have changed the network's values is an error. Neither makes the read fail.
    const bool unapplied = finding.code() == "READ.MATPOWER.STATEMENT_UNAPPLIED";
    if (!unapplied) {
      EXPECT_EQ(finding.code(), "READ.MATPOWER.FIELD_DROPPED");
    }
    EXPECT_EQ(finding.severity, unapplied ? core::Severity::Error : core::Severity::Warning);
    // The prefix is added here and is not part of the finding's message. It lets a plain list of
    // strings show the severity too.
    messages.push_back(unapplied ? "error: " + finding.message : finding.message);
  }
  return messages;
}

// For tests that need only the messages. The context has no cursor, so its findings have no spans.
std::vector<std::string> dropped_field_messages(std::string_view text) {
  FindingCollector context;
  return dropped_field_messages(text, context);
}

TEST(MatpowerReaderFindings, EveryKindOfDroppedDataIsReportedOnceWithItsStatement) {
  const std::string text = matpower_fixture("case_dropped_fields.m");
  FindingCollector context;
  // The path in the cursor is what the findings name as their source. The span starts unset and
  // must still be unset after the read.
  context.source_cursor = SourceCursor{"/input", 0, std::nullopt};
  const std::vector<std::string> messages = dropped_field_messages(text, context);
  const std::vector<std::string> expected{
      "2 `bus` row(s) hold values past column 13 (up to column 17), which this reader does not map; they were "
      "dropped",
      "2 `branch` row(s) hold values past column 13 (up to column 17), which this reader does not map; they were "
      "dropped",
      "2 `gen` row(s) hold values past column 21 (up to column 25), which this reader does not map; they were dropped",
      "1 `gencost` row(s) hold values other than 0 past their NCOST cost columns; they were dropped",
      "2 reactive power cost row(s) of `gencost` dropped: a generator carries one cost, that of its active power",
      "`bus_name` holds 2 name(s) for 3 bus(es), so no bus name was read",
      "3 MATPOWER field assignment(s) not read: `gentype`, `genfuel`, `reserves.zones`; this reader reads whole "
      "assignments of baseMVA, bus, branch, gen, gencost, storage, areas, dcline, dclinecost, bus_name and switch "
      "only",
      "1 later assignment(s) of `bus` ignored: the first assignment of a field is the one read",
      "error: line 51: `mpc.bus(3, 3)` changes column(s) 3 of the `bus` table after it is stated; this reader does not run "
      "statements, so the network holds the table's stated values, unconverted",
  };
  // Comparing whole vectors fixes the order as well as the content: first the losses within tables
  // and names, then fields not read, then repeated assignments, and last the statements that were
  // not applied. A new kind of finding has to be placed in this order.
  EXPECT_EQ(messages, expected);

  // Each finding spans the statement or line it concerns; the cursor is left empty.
  const std::vector<std::string_view> spanned_starts{"mpc.bus = [",       "mpc.branch = [",     "mpc.gen = [",
                                                     "mpc.gencost = [",   "mpc.gencost = [",    "mpc.bus_name = {",
                                                     "mpc.gentype = {",   "mpc.bus = [\n\t1\t3", "mpc.bus(3, 3)"};
  // The size is asserted first because the loop indexes both lists together. The gencost statement
  // is listed twice because two findings concern it.
  ASSERT_EQ(context.findings.size(), spanned_starts.size());
  for (std::size_t i = 0; i < spanned_starts.size(); ++i) {
    ASSERT_EQ(context.findings[i].spans.size(), 1u) << i;
    const core::SourceSpan& span = context.findings[i].spans[0];
    EXPECT_EQ(span.source().text(), "/input");
    // Only the start of the spanned text is compared. The failure message shows up to 40 bytes
    // from the span's start, enough to identify the statement.
    EXPECT_TRUE(text.substr(span.byte_start(), span.byte_end() - span.byte_start()).starts_with(spanned_starts[i]))
        << i << ": " << text.substr(span.byte_start(), 40);
  }
  EXPECT_FALSE(context.source_cursor->current_span);
}

struct DroppedCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores, as gtest requires.
  std::string_view label;
  // An owning string, because several cases build it by concatenation and a view of that temporary
  // would dangle.
  std::string more;  // statements after the two-bus case
  // In the order of the report. An empty list means that the read must report nothing.
  std::vector<std::string> messages;
};

class MatpowerReaderDropped : public ::testing::TestWithParam<DroppedCase> {};

TEST_P(MatpowerReaderDropped, Reports) {
  EXPECT_EQ(dropped_field_messages(case_with(k_two_buses, GetParam().more)), GetParam().messages);
}

const std::string k_two_generators = "mpc.gen = [\n1 0 0 0 0 1 100 1 1 0;\n2 0 0 0 0 1 100 1 1 0;\n];\n";

// Extra cost values count only when they differ from 0: `1 0 0 1 5 6 NaN` uses 4 + 2 = 6 columns
// and is reported, while the same row ending in 0 is not. In the many-fields case, f1 to f7 and
// `if.map` make 8 distinct names from 9 assignments, so six are listed and 2 more are counted.
// Both empty `branch` assignments there are later ones, because `case_with` has already stated the
// table.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatpowerReaderDropped,
    ::testing::Values(
        // Nothing is reported for data that is carried whole, `version` included, nor for the zeros
        // that pad a shorter curve in a rectangular cost table (as the writer pads them).
        DroppedCase{"carried", "mpc.version = '2';\n" + k_two_generators +
                                   "mpc.gencost = [\n2 0 0 3 1 2 3;\n2 0 0 2 1 2 0;\n];\n"
                                   "mpc.bus_name = {'a'; 'b'};\n",
                    {}},
        DroppedCase{"gencost_without_gen", "mpc.gencost = [\n2 0 0 2 1 0;\n];\n",
                    {"`gencost` not read: the case has no `gen` table whose generators it would cost"}},
        // NaN counts as a value; a piecewise linear row reads two values per point.
        DroppedCase{"cost_extra_values", k_two_generators + "mpc.gencost = [\n1 0 0 1 5 6 NaN;\n1 0 0 1 5 6 0;\n];\n",
                    {"1 `gencost` row(s) hold values other than 0 past their NCOST cost columns; they were "
                     "dropped"}},
        DroppedCase{"dcline_cost_extra_values",
                    "mpc.dcline = [\n1 2 1 10 8.9 0.99 -10 1.01 1 1 100 -100 100 -100 100 0 0.01 7;\n];\n"
                    "mpc.dclinecost = [\n2 0 0 2 40 0 3;\n];\n",
                    {"1 `dcline` row(s) hold values past column 17 (up to column 18), which this reader does not "
                     "map; they were dropped",
                     "1 `dclinecost` row(s) hold values other than 0 past their NCOST cost columns; they were "
                     "dropped"}},
        DroppedCase{"switch_columns", "mpc.switch = [\n1 2 0 0 1 100 1 7;\n2 1 0 0 0 100 1;\n];\n",
                    {"1 `switch` row(s) hold values past column 7 (up to column 8), which this reader does not map; "
                     "they were dropped"}},
        DroppedCase{"storage_and_areas_columns",
                    "mpc.storage = [\n1 0 0 20 100 50 50 0.95 0.9 100 -50 70 0.1 0 0 0 1 4;\n];\n"
                    "mpc.areas = [\n1 1 9;\n2 0;\n];\n",
                    {"1 `storage` row(s) hold values past column 17 (up to column 18), which this reader does not "
                     "map; they were dropped",
                     "1 `areas` row(s) hold values past column 2 (up to column 3), which this reader does not map; "
                     "they were dropped"}},
        // Statements that change table values after the tables, as MATPOWER's distribution cases
        // convert their units: an error each, naming the columns; a member assignment is not one.
        DroppedCase{"table_values_changed_in_code",
                    k_two_generators + "Sbase = mpc.baseMVA * 1e6;\nmpc.branch(:, [BR_R BR_X]) = mpc.branch(:, [BR_R BR_X]) / 4;\n"
                    "mpc.bus(:, [PD, QD]) = mpc.bus(:, [PD, QD]) / 1e3;  % kW\nmpc.gen(2) = 5;\n"
                    "mpc.branch(1, :) = [];\nmpc.bus.names = 1;\n",
                    {"1 MATPOWER field assignment(s) not read: `bus.names`; this reader reads whole assignments of "
                     "baseMVA, bus, branch, gen, gencost, storage, areas, dcline, dclinecost, bus_name and switch only",
                     "error: line 14: `mpc.branch(:, [BR_R BR_X])` changes column(s) BR_R, BR_X of the `branch` table after "
                     "it is stated; this reader does not run statements, so the network holds the table's stated "
                     "values, unconverted",
                     "error: line 15: `mpc.bus(:, [PD, QD])` changes column(s) PD, QD of the `bus` table after it is stated; "
                     "this reader does not run statements, so the network holds the table's stated values, "
                     "unconverted",
                     "error: line 16: `mpc.gen(2)` changes the values at index `2` of the `gen` table after it is stated; this "
                     "reader does not run statements, so the network holds the table's stated values, unconverted",
                     "error: line 17: `mpc.branch(1, :)` changes every column of the `branch` table after it is stated; this "
                     "reader does not run statements, so the network holds the table's stated values, "
                     "unconverted"}},
        DroppedCase{"bus_names_too_many", "mpc.bus_name = {'a'; 'b'; 'c'};\n",
                    {"`bus_name` holds 3 name(s) for 2 bus(es), so no bus name was read"}},
        // Seven distinct fields: six listed, in order of appearance, a repeated one counted once.
        DroppedCase{"many_fields",
                    "mpc.f1 = 1;\nmpc.f2 = 2;\nmpc.f3 = 3;\nmpc.f1 = 4;\nmpc.f4 = 5;\nmpc.f5 = 6;\nmpc.f6 = 7;\n"
                    "mpc.f7 = 8;\nmpc.if.map = [1 1];\nmpc.branch = [];\nmpc.branch = [];\n",
                    {"8 MATPOWER field assignment(s) not read: `f1`, `f2`, `f3`, `f4`, `f5`, `f6` and 2 more; this "
                     "reader reads whole assignments of baseMVA, bus, branch, gen, gencost, storage, areas, dcline, "
                     "dclinecost, bus_name and switch only",
                     "2 later assignment(s) of `branch` ignored: the first assignment of a field is the one read"}}),
    [](const ::testing::TestParamInfo<DroppedCase>& info) { return std::string{info.param.label}; });

TEST(MatpowerReaderFindings, FailedReadsAndTheSlotFormRecordNone) {
  const std::string text = matpower_fixture("case_dropped_fields.m");
  FindingCollector context;
  // The added `dcline` row has 2 of the 17 columns it needs, which makes the read fail. The text
  // before it holds plenty of dropped data, and the second `gen` would be one more finding.
  EXPECT_FALSE(read_matpower(text + "mpc.gen = [\n];\n" + "mpc.dcline = [1 2];\n", std::nullopt, context).ok());
  // Findings reach the context only when the read succeeds, so a caller does not see warnings
  // about a network it never got.
  EXPECT_TRUE(context.findings.empty());
  // Without a cursor the findings carry no span.
  ASSERT_TRUE(read_matpower(text, std::nullopt, context).ok());
  // The same nine findings as in the test that has a cursor, so the lack of one takes away the
  // spans and no findings.
  ASSERT_EQ(context.findings.size(), 9u);
  for (const core::Diagnostic& finding : context.findings) EXPECT_TRUE(finding.spans.empty());
}

}  // namespace
}  // namespace kelvane::tx::matpower_reader_tests
