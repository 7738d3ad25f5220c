/*
 * Checks solutions on multiconductor networks, where columns run over bus terminals, source phases
 * and generator phases instead of whole elements. A shared set of tables gives axes of 8, 4 and 3
 * rows, all different, so a column measured against the wrong axis fails. The power flow and
 * optimal power flow builders get the same columns and must refuse them with the same words. Later
 * tests attach optional terminal columns to a built solution and look up rows and values by bus
 * and terminal name. Length checks come before the terminal index is built, so a test of duplicate
 * terminals needs columns that fit.
 */
#include "prob/solution/multiconductor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "prob/support/multiconductor_fixtures.h"
#include "support/test_support.h"

namespace kelvane::prob {
namespace {

namespace mx = mc_fixtures;

// Buses of 3, 4 and 1 terminals (8 terminal rows); a three-phase source and a source of one phase
// (4 source phases); generators of 2 and 1 phases (3 generator phases).
dist::MulticonductorNetworkTables axes_tables() {
  dist::MulticonductorNetworkTables tables;
  // Terminal rows follow bus order and then terminal order: a takes rows 0 to 2, b rows 3 to 6 and
  // c row 7. The lookups further down depend on this order.
  tables.buses = {mx::bus("a", {"1", "2", "3"}), mx::bus("b", {"1", "2", "3", "4"}), mx::bus("c", {"1"})};
  tables.sources = {mx::source("vs", "b", {"1", "2", "3"}), mx::source("vs2", "c", {"1"})};
  tables.generators = {mx::generator("g1", "a", {"1", "2"}), mx::generator("g2", "c", {"1"})};
  return tables;
}

// Goes through the real instance builder, so the tables must be acceptable to it; a sourceless
// network cannot be made this way. EXPECT is used because gtest's ASSERT macros return without a
// value and do not compile in a function that returns one.
std::shared_ptr<const McAcPfInstance> pf_instance(dist::MulticonductorNetworkTables tables) {
  auto built = build_mc_ac_pf_instance(dist::MulticonductorNetwork(std::move(tables)));
  EXPECT_TRUE(built.ok());
  return std::make_shared<const McAcPfInstance>(std::move(built).value());
}

std::shared_ptr<const McAcOpfInstance> opf_instance(dist::MulticonductorNetworkTables tables) {
  auto built = build_mc_ac_opf_instance(dist::MulticonductorNetwork(std::move(tables)));
  EXPECT_TRUE(built.ok());
  return std::make_shared<const McAcOpfInstance>(std::move(built).value());
}

// Counts up from first, one entry per row, so solution_multiconductor_filled(3, 2.0) is 2, 3, 4.
Column solution_multiconductor_filled(std::size_t n, double first = 0.0) {
  Column out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(first + static_cast<double>(i));
  return out;
}

TEST(MulticonductorSolution, ColumnLengthsAgainstTheAxes) {
  struct Case {
    std::string name;
    std::size_t vm, va, source, dispatch;
    std::string message;  // empty: both kinds build
  };
  // The columns are checked in the order of the arguments. The last case has wrong angles, sources
  // and dispatch together, and the angles are the ones named. In the other failing cases the
  // dispatch length is right, so the power flow, which has no dispatch, and the optimal power flow
  // must fail alike.
  const Case cases[] = {
      {"every length right", 8, 8, 4, 3, ""},
      {"magnitudes short", 7, 8, 4, 3, "terminal voltage magnitudes carries 7 values; the instance resolves 8 terminals"},
      {"angles long", 8, 9, 4, 3, "terminal voltage angles carries 9 values; the instance resolves 8 terminals"},
      {"source phases", 8, 8, 3, 3, "source active injections carries 3 values; the instance resolves 4 terminals"},
      {"first mismatch named", 8, 7, 0, 0, "terminal voltage angles carries 7 values; the instance resolves 8 terminals"},
  };
  const auto pf = pf_instance(axes_tables());
  const auto opf = opf_instance(axes_tables());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pf_solution = build_mc_ac_pf_solution(pf, Termination::converged, solution_multiconductor_filled(c.vm), solution_multiconductor_filled(c.va), solution_multiconductor_filled(c.source));
    auto opf_solution = build_mc_ac_opf_solution(opf, Termination::converged, solution_multiconductor_filled(c.vm), solution_multiconductor_filled(c.va),
                                                 solution_multiconductor_filled(c.source), solution_multiconductor_filled(c.dispatch), 12.5);
    if (c.message.empty()) {
      ASSERT_TRUE(pf_solution.ok());
      ASSERT_TRUE(opf_solution.ok());
      // Compares pointers: the solution refers to the very instance it was built from.
      EXPECT_EQ(pf_solution->instance, pf);
      EXPECT_EQ(pf_solution->termination, Termination::converged);
      EXPECT_EQ(pf_solution->terminal_voltage_angle, solution_multiconductor_filled(8));
      // Producer, residuals and the extra terminal columns are absent until something sets them;
      // the builder does not fill them with zeros.
      EXPECT_FALSE(pf_solution->producer.has_value());
      EXPECT_FALSE(pf_solution->residuals.max_active_power_mismatch.has_value());
      EXPECT_FALSE(pf_solution->terminal_current_magnitude.has_value());
      EXPECT_FALSE(opf_solution->terminal_active_power.has_value());
      EXPECT_EQ(opf_solution->objective, 12.5);
      EXPECT_EQ(opf_solution->generator_active_power, solution_multiconductor_filled(3));
      continue;
    }
    // One loop holds both kinds of solution to the same code and the same message.
    for (const core::Error& error : {pf_solution.error(), opf_solution.error()}) {
      EXPECT_EQ(kelvane::testing::first_code(error), "BUILD.SOLUTION.SHAPE_MISMATCH");
      EXPECT_EQ(kelvane::testing::first_message(error), c.message);
    }
  }
  // The dispatch is checked last, against the generator phases.
  auto short_dispatch =
      build_mc_ac_opf_solution(opf, Termination::failed, solution_multiconductor_filled(8), solution_multiconductor_filled(8), solution_multiconductor_filled(4), solution_multiconductor_filled(2), 0.0);
  // Two values are given for the three generator phases of g1 and g2, with the earlier columns
  // right. The message speaks of terminals here too, although the count is that of generator
  // phases.
  ASSERT_FALSE(short_dispatch.ok());
  EXPECT_EQ(kelvane::testing::first_message(short_dispatch.error()),
            "per phase generator dispatch carries 2 values; the instance resolves 3 terminals");
}

TEST(MulticonductorSolution, NoSourceMeansNoSourcePhases) {
  // Built directly: the builders refuse a sourceless network, a stored instance may still hold one.
  auto instance = std::make_shared<McAcPfInstance>();
  // Removing the sources leaves the 8 terminal rows as they were, so the voltage columns keep
  // their length and the source axis alone drops to 0.
  dist::MulticonductorNetworkTables tables = axes_tables();
  tables.sources.clear();
  instance->network = dist::MulticonductorNetwork(tables);
  // An empty source column matches an axis of 0 rows. A single value is already too many, as the
  // next call shows.
  EXPECT_TRUE(build_mc_ac_pf_solution(instance, Termination::converged, solution_multiconductor_filled(8), solution_multiconductor_filled(8), {}).ok());
  auto refused = build_mc_ac_pf_solution(instance, Termination::converged, solution_multiconductor_filled(8), solution_multiconductor_filled(8), {1.0});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(kelvane::testing::first_message(refused.error()),
            "source active injections carries 1 values; the instance resolves 0 terminals");
}

TEST(MulticonductorSolution, CompletingColumns) {
  ASSERT_OK_AND_ASSIGN(McAcPfSolution pf, build_mc_ac_pf_solution(pf_instance(axes_tables()), Termination::converged,
                                                                  solution_multiconductor_filled(8), solution_multiconductor_filled(8), solution_multiconductor_filled(4)));
  ASSERT_OK_AND_ASSIGN(pf, with_terminal_current_magnitude(std::move(pf), solution_multiconductor_filled(8, 1.0)));
  // Attaching the same column a second time replaces the first. The starts 1.0 and 2.0 differ so
  // that the comparison below shows which one was kept.
  ASSERT_OK_AND_ASSIGN(pf, with_terminal_current_magnitude(std::move(pf), solution_multiconductor_filled(8, 2.0)));
  EXPECT_EQ(pf.terminal_current_magnitude, solution_multiconductor_filled(8, 2.0));
  ASSERT_OK_AND_ASSIGN(McAcOpfSolution opf, build_mc_ac_opf_solution(opf_instance(axes_tables()), Termination::converged,
                                                                     solution_multiconductor_filled(8), solution_multiconductor_filled(8), solution_multiconductor_filled(4), solution_multiconductor_filled(3), 1.0));
  ASSERT_OK_AND_ASSIGN(opf, with_terminal_active_power(std::move(opf), solution_multiconductor_filled(8)));
  EXPECT_EQ(opf.terminal_active_power, solution_multiconductor_filled(8));
  // The label doubles as the start of the expected message, so it must match the builder's wording
  // exactly.
  struct Case {
    std::string label;
    core::Result<McAcPfSolution> result;
  };
  // Four values would fit the source phases, but these columns are measured against the 8
  // terminals. The solution is passed without a move because both entries use it.
  Case cases[] = {
      {"terminal current magnitudes", with_terminal_current_magnitude(pf, solution_multiconductor_filled(4))},
      {"terminal active powers", with_terminal_active_power(pf, solution_multiconductor_filled(4))},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.ok());
    EXPECT_EQ(kelvane::testing::first_code(c.result.error()), "BUILD.SOLUTION.SHAPE_MISMATCH");
    EXPECT_EQ(kelvane::testing::first_message(c.result.error()), c.label + " carries 4 values; the instance resolves 8 terminals");
  }
  // The optimal power flow solution goes through the same length check, here with one value too
  // many.
  auto opf_refused = with_terminal_current_magnitude(opf, solution_multiconductor_filled(9));
  ASSERT_FALSE(opf_refused.ok());
  EXPECT_EQ(kelvane::testing::first_message(opf_refused.error()),
            "terminal current magnitudes carries 9 values; the instance resolves 8 terminals");
}

TEST(MulticonductorSolution, TerminalIndexAndLookups) {
  ASSERT_OK_AND_ASSIGN(TerminalIdentityIndex index, index_terminal_identities(dist::MulticonductorNetwork(axes_tables())));
  // Terminals named "1" on three buses are distinct rows.
  struct Lookup {
    std::string bus, terminal;
    std::optional<std::size_t> row;
  };
  // The row is the number of terminals on earlier buses plus the position on the bus: b/4 is 3 + 3
  // = 6. An unknown terminal on a known bus and an unknown bus both give no row.
  const Lookup lookups[] = {{"a", "1", 0}, {"a", "3", 2}, {"b", "1", 3}, {"b", "4", 6}, {"c", "1", 7},
                            {"c", "2", std::nullopt}, {"d", "1", std::nullopt}};
  for (const Lookup& l : lookups) EXPECT_EQ(lookup_terminal_row(index, l.bus, l.terminal), l.row) << l.bus << l.terminal;

  dist::MulticonductorNetworkTables repeated = axes_tables();
  // Bus b now has three terminals, two of them named "1", so the network has 3 + 3 + 1 = 7
  // terminal rows. The same name on different buses is fine; within one bus it is refused.
  repeated.buses[1].terminals = {"1", "2", "1"};
  auto refused = index_terminal_identities(dist::MulticonductorNetwork(repeated));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(kelvane::testing::first_code(refused.error()), "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN");
  EXPECT_EQ(kelvane::testing::first_message(refused.error()), "bus `b`: duplicate terminal identity `1`");
  // The solution builders build the index after the lengths.
  auto solution = build_mc_ac_pf_solution(pf_instance(repeated), Termination::converged, solution_multiconductor_filled(7), solution_multiconductor_filled(7), solution_multiconductor_filled(4));
  // The 7-value columns fit the shortened bus, so the length checks pass and the duplicate is what
  // gets reported. The instance builder accepted the same network.
  ASSERT_FALSE(solution.ok());
  EXPECT_EQ(kelvane::testing::first_message(solution.error()), "bus `b`: duplicate terminal identity `1`");

  // Values of a point table by terminal.
  const dist::MulticonductorNetwork network(axes_tables());
  ASSERT_OK_AND_ASSIGN(IdentityLayout layout,
                       build_multiconductor_identity_layout(network, "terminal_voltage_magnitude"));
  // The values are stored row after row: 2 rows of 8 terminals make 16 values, numbered from 100
  // to 115.
  ASSERT_OK_AND_ASSIGN(QuantityColumn column,
                       build_dense_column("terminal_voltage_magnitude", layout, 2, solution_multiconductor_filled(16, 100.0)));
  QuantityTable table;
  table.rows = 2;
  table.columns.emplace("terminal_voltage_magnitude", column);
  // Row 1 starts at offset 8 and b/2 is terminal row 4, so the offset is 12 and the value 112. In
  // row 0, c/1 is terminal row 7 and gives 107.
  EXPECT_EQ(terminal_quantity_value(table, 1, "terminal_voltage_magnitude", "b", "2"), 112.0);
  EXPECT_EQ(terminal_quantity_value(table, 0, "terminal_voltage_magnitude", "c", "1"), 107.0);
  EXPECT_EQ(terminal_quantity_value(table, 0, "terminal_voltage_magnitude", "c", "2"), std::nullopt);
  // A quantity without a column gives no value, and so does a table with no columns at all;
  // neither counts as an error.
  EXPECT_EQ(terminal_quantity_value(table, 0, "terminal_voltage_angle", "a", "1"), std::nullopt);
  EXPECT_EQ(terminal_quantity_value(QuantityTable{}, 0, "terminal_voltage_magnitude", "a", "1"), std::nullopt);
}

}  // namespace
}  // namespace kelvane::prob
