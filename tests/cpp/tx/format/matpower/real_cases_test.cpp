// The public MATPOWER cases: read, stored form, write, read again; values checked against an
// independent parse of the matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "facade/stored/dto/balanced_network.h"
#include "support/plain_matpower.h"
#include "support/test_support.h"
#include "tx/format/matpower/matpower_test_support.h"
#include "tx/format/matpower/reader.h"
#include "tx/format/matpower/writer.h"

namespace kelvane::tx {
namespace {

// Lists the `.m` files directly inside the `matpower` data folder. A missing folder gives an empty
// list rather than an exception, so both tests assert that the list is not empty; without that,
// their loops would pass having checked nothing.
std::vector<std::filesystem::path> matpower_cases() {
  std::vector<std::filesystem::path> cases;
  const auto folder = kelvane::testing::public_data_dir() / "matpower";
  if (!std::filesystem::is_directory(folder)) return cases;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".m") cases.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes the cases run in the same order
  // everywhere.
  std::sort(cases.begin(), cases.end());
  return cases;
}

// Serialises the tables to stored text and builds a new network from that text. A parse failure is
// recorded here but does not stop the caller, which receives an empty network and fails at its own
// comparison.
BalancedNetwork matpower_through_stored_form(const BalancedNetwork& network) {
  const std::string stored = facade::write_balanced_network_pretty(network.tables());
  auto tables = facade::read_balanced_network_tables_text(stored);
  EXPECT_TRUE(tables.ok());
  return tables.ok() ? BalancedNetwork(std::move(tables).value()) : BalancedNetwork{};
}

TEST(MatpowerRealCases, ReadStoreWriteReadKeepsTheNetwork) {
  const auto cases = matpower_cases();
  ASSERT_FALSE(cases.empty()) << "no MATPOWER cases in " << kelvane::testing::public_data_dir() / "matpower";
  for (const auto& path : cases) {
    SCOPED_TRACE(path.filename().string());
    const std::string text = matpower_testing::read_file(path);
    // One slot serves both reads of a case; the second test passes a null pointer instead.
    MatpowerSpanSlot slot;
    auto first = read_matpower(text, std::nullopt, &slot);
    ASSERT_TRUE(first.ok()) << display_case_error(first.error());
    const BalancedNetwork& network = first.value();
    // The name comes from the text, not from the path, which the reader never receives. The case
    // must therefore be named like its file.
    EXPECT_EQ(network->name, path.stem().string());

    const BalancedNetwork stored = matpower_through_stored_form(network);
    // Checked before writing, so that a later mismatch points at the writer or reader and not at
    // the stored form.
    ASSERT_TRUE(stored == network);
    const CaseText written = write_matpower(stored);
    EXPECT_TRUE(written.diagnostics.empty()) << core::diagnostic_lines(written.diagnostics).front();
    auto second = read_matpower(written.text, std::nullopt, &slot);
    ASSERT_TRUE(second.ok()) << display_case_error(second.error());
    // Networks are compared here, not texts, because the public file may be laid out differently
    // from the writer's output.
    EXPECT_TRUE(second.value() == network);
    // Writing is a fixed point from then on.
    EXPECT_EQ(write_matpower(second.value()).text, written.text);
  }
}

TEST(MatpowerRealCases, ValuesAgreeWithAPlainParseOfTheMatrices) {
  const auto cases = matpower_cases();
  ASSERT_FALSE(cases.empty()) << "no MATPOWER cases in " << kelvane::testing::public_data_dir() / "matpower";
  for (const auto& path : cases) {
    SCOPED_TRACE(path.filename().string());
    const std::string text = matpower_testing::read_file(path);
    auto read = read_matpower(text, std::nullopt, nullptr);
    ASSERT_TRUE(read.ok()) << display_case_error(read.error());
    const BalancedNetworkTables& n = read.value().tables();

    const auto bus_rows = kelvane::testing::plain_matpower_matrix(text, "bus");
    ASSERT_EQ(bus_rows.size(), n.buses->size());
    // Cursors into the load and shunt tables. They advance only on bus rows that state a demand or
    // shunt, so the test also requires both tables to follow bus row order.
    std::size_t load = 0;
    std::size_t shunt = 0;
    for (std::size_t i = 0; i < bus_rows.size(); ++i) {
      const auto& row = bus_rows[i];
      const Bus& bus = n.buses.get()[i];
      ASSERT_GE(row.size(), 13u);
      EXPECT_EQ(static_cast<double>(bus.id), row[0]);
      // The enumerators count from zero while the bus types in the text count from one: an
      // isolated bus is kind 3 here and type 4 in the row.
      EXPECT_EQ(static_cast<double>(bus.kind) + 1, row[1]);
      EXPECT_EQ(static_cast<double>(bus.area), row[6]);
      EXPECT_EQ(bus.vm, row[7]);
      EXPECT_EQ(bus.va, row[8]);
      EXPECT_EQ(bus.base_kv, row[9]);
      EXPECT_EQ(static_cast<double>(bus.zone), row[10]);
      EXPECT_EQ(bus.vmax, row[11]);
      EXPECT_EQ(bus.vmin, row[12]);
      // One nonzero value is enough. A row with demand 0 and -5 must give a load with p = 0 and q
      // = -5, while 0 and 0 must give none.
      if (row[2] != 0 || row[3] != 0) {
        ASSERT_LT(load, n.loads->size());
        const Load& l = n.loads.get()[load++];
        EXPECT_EQ(l.bus, bus.id);
        EXPECT_EQ(l.p, row[2]);
        EXPECT_EQ(l.q, row[3]);
        // The row has no load status, so it follows from the bus type: type 4 means out of
        // service.
        EXPECT_EQ(l.in_service, row[1] != 4);
      }
      if (row[4] != 0 || row[5] != 0) {
        ASSERT_LT(shunt, n.shunts->size());
        const Shunt& s = n.shunts.get()[shunt++];
        EXPECT_EQ(s.bus, bus.id);
        EXPECT_EQ(s.g, row[4]);
        EXPECT_EQ(s.b, row[5]);
      }
    }
    // The loop proves that every expected record exists; these totals prove that the tables hold
    // no extra ones.
    EXPECT_EQ(load, n.loads->size());
    EXPECT_EQ(shunt, n.shunts->size());

    const auto branch_rows = kelvane::testing::plain_matpower_matrix(text, "branch");
    ASSERT_EQ(branch_rows.size(), n.branches->size());
    for (std::size_t i = 0; i < branch_rows.size(); ++i) {
      const auto& row = branch_rows[i];
      const Branch& b = n.branches.get()[i];
      // Listed in matrix column order, with the status turned into 1 or 0, so that one loop can
      // compare the row. Equality is exact: both parses must arrive at the same double.
      const double values[] = {static_cast<double>(b.from), static_cast<double>(b.to), b.r, b.x, b.b, b.rate_a,
                               b.rate_b, b.rate_c, b.tap, b.shift, b.in_service ? 1.0 : 0.0, b.angmin, b.angmax};
      ASSERT_GE(row.size(), 13u);
      for (std::size_t c = 0; c < 13; ++c) EXPECT_EQ(values[c], row[c]) << "branch row " << i << " column " << c + 1;
    }

    const auto gen_rows = kelvane::testing::plain_matpower_matrix(text, "gen");
    ASSERT_EQ(gen_rows.size(), n.generators->size());
    const auto cost_rows = kelvane::testing::plain_matpower_matrix(text, "gencost");
    for (std::size_t i = 0; i < gen_rows.size(); ++i) {
      const auto& row = gen_rows[i];
      const Generator& g = n.generators.get()[i];
      const double values[] = {static_cast<double>(g.bus), g.pg,   g.qg, g.qmax, g.qmin, g.vg, g.mbase,
                               g.in_service ? 1.0 : 0.0,  g.pmax, g.pmin};
      ASSERT_GE(row.size(), 10u);
      for (std::size_t c = 0; c < 10; ++c) EXPECT_EQ(values[c], row[c]) << "gen row " << i << " column " << c + 1;
      // The cost matrix is optional. Where it exists, row i belongs to generator i, and its values
      // from the fifth column on must equal the stored coefficients in number as well as in value.
      if (!cost_rows.empty()) {
        ASSERT_TRUE(g.cost);
        const auto& cost = cost_rows[i];
        EXPECT_EQ(g.cost->model, cost[0]);
        EXPECT_EQ(static_cast<double>(g.cost->ncost), cost[3]);
        EXPECT_EQ(g.cost->coeffs, std::vector<double>(cost.begin() + 4, cost.end()));
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::tx
