// GridFM datasets read from folders of Parquet tables made by our own writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parquet/thrift.h"
#include "core/parquet/write.h"
#include "facade/gridfm/scenarios.h"
#include "facade/gridfm/tables.h"
#include "facade/lib/scenario_set_value.h"
#include "support/test_support.h"

namespace kelvane::facade {
namespace {

using kelvane::testing::first_code;
using kelvane::testing::first_message;
using kelvane::testing::TempDir;
namespace pq = core::parquet;

TEST(GridfmDiscovery, PrefixOrRefusal) {
  struct Case {
    std::vector<std::string> listing;
    std::string prefix;  // empty with a message: refused
    std::string message;
  };
  const std::string none =
      "no gridfm dataset found: no bus_data.parquet at the root, under raw/, or under a single <case>/raw/";
  // The root wins over raw/, and raw/ over a <case>/raw/. A table may also be a folder of
  // partitions, so a path below raw/bus_data.parquet/ counts as the table. Case directories are
  // counted once each: a holds a file and a partition, b a file, and the refusal says 2. Deeper
  // nesting, other folder names and file names that merely contain bus_data.parquet find nothing.
  const std::vector<Case> cases{
      {{"raw/bus_data.parquet", "bus_data.parquet"}, "", ""},
      {{"b/raw/bus_data.parquet", "raw/bus_data.parquet"}, "raw/", ""},
      {{"case14/raw/bus_data.parquet", "case14/raw/gen_data.parquet"}, "case14/raw/", ""},
      {{"raw/bus_data.parquet/scenario_partition=0/x.parquet"}, "raw/", ""},
      {{"a/raw/bus_data.parquet", "b/raw/bus_data.parquet", "a/raw/bus_data.parquet/p=1/y.parquet"}, "",
       "2 <case>/raw/ dataset directories found; open one of them directly"},
      {{"x/y/raw/bus_data.parquet"}, "", none},
      {{"data/bus_data.parquet"}, "", none},
      {{"raw/bus_data.parquet.bak", "mybus_data.parquet"}, "", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing.front());
    auto found = find_gridfm_dataset(c.listing);
    // The message decides, not the prefix, because an empty prefix is also the valid answer for a
    // dataset at the root.
    if (c.message.empty()) {
      ASSERT_TRUE(found.ok());
      EXPECT_EQ(found.value(), c.prefix);
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(tx::display_case_error(found.error()), "gridfm read error: " + c.message);
    }
  }
}

TEST(GridfmScenarioRows, OnePassGroupsRowsInFileOrder) {
  const std::vector<std::int64_t> column{7, 3, 3, 7, 5};
  const std::vector<std::int64_t> ids = gridfm_scenario_ids(column);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 5, 7}));
  // Groups follow the requested ids, 3 then 7, and list row indexes in file order. Row 4 belongs
  // to scenario 5, which is not requested, so it appears in no group.
  const auto rows = gridfm_scenario_rows(column, std::vector<std::int64_t>{3, 7});
  EXPECT_EQ(rows, (std::vector<std::vector<std::size_t>>{{1, 2}, {0, 3}}));
}

// --- Datasets written by our writer ---

using Ints = std::vector<std::int64_t>;
using Doubles = std::vector<double>;

// Columns of one table as name and values, in the order they are handed to the writer: integers
// first, then doubles. All columns of a table need the same length.
struct TableColumns {
  std::vector<std::pair<std::string, Ints>> ints;
  std::vector<std::pair<std::string, Doubles>> doubles;
};

// The row count comes from the integer columns, so a table with rows needs at least one of them.
// The output columns hold spans into the vectors of `table`, which must stay alive and unchanged
// until the write returns.
std::string parquet(const TableColumns& table) {
  std::vector<pq::OutputColumn> columns;
  std::size_t rows = 0;
  for (const auto& [name, values] : table.ints) {
    columns.push_back({name, std::span<const std::int64_t>{values}});
    rows = values.size();
  }
  for (const auto& [name, values] : table.doubles) columns.push_back({name, std::span<const double>{values}});
  return pq::write_parquet_table(columns, rows).value();
}

// Rows come in threes, one for each of buses 0, 1 and 2, so a scenario id must be repeated three
// times in a row to give a whole network. Six rows give bus 0 1 2 0 1 2 and REF 1 0 0 1 0 0, which
// makes bus 0 the reference each time. An empty list gives columns without rows.
TableColumns bus_table(const Ints& scenario) {
  const std::size_t n = scenario.size();
  TableColumns t;
  Ints bus(n), ref(n, 0);
  for (std::size_t i = 0; i < n; ++i) bus[i] = static_cast<std::int64_t>(i % 3);
  for (std::size_t i = 0; i < n; i += 3) ref[i] = 1;
  t.ints = {{"scenario", scenario}, {"bus", bus}, {"PV", Ints(n, 0)}, {"REF", ref}};
  t.doubles = {{"Vm", Doubles(n, 1.01)}, {"Va", Doubles(n, 0.0)},      {"vn_kv", Doubles(n, 132.0)},
               {"min_vm_pu", Doubles(n, 0.9)}, {"max_vm_pu", Doubles(n, 1.1)}, {"Pd", Doubles(n, 10.0)},
               {"Qd", Doubles(n, 0.0)},   {"GS", Doubles(n, 0.0)},    {"BS", Doubles(n, 0.0)}};
  return t;
}

// Puts one generator at bus 0 for each entry, with the double columns at 1.0. That differs from
// the bus table's Vm of 1.01, so a test can tell which table a value came from.
TableColumns gen_table(const Ints& scenario) {
  const std::size_t n = scenario.size();
  TableColumns t;
  t.ints = {{"scenario", scenario}, {"bus", Ints(n, 0)}, {"in_service", Ints(n, 1)}};
  for (const char* name : {"p_mw", "q_mvar", "min_p_mw", "max_p_mw", "min_q_mvar", "max_q_mvar", "cp0_eur",
                           "cp1_eur_per_mw", "cp2_eur_per_mw2"}) {
    t.doubles.emplace_back(name, Doubles(n, 1.0));
  }
  return t;
}

// Even rows run from bus 0 to 1 and odd rows from 1 to 2, so two rows per scenario chain the three
// buses. This holds only if each scenario starts on an even row.
TableColumns branch_table(const Ints& scenario) {
  const std::size_t n = scenario.size();
  TableColumns t;
  Ints from(n), to(n);
  for (std::size_t i = 0; i < n; ++i) {
    from[i] = static_cast<std::int64_t>(i % 2);
    to[i] = from[i] + 1;
  }
  t.ints = {{"scenario", scenario}, {"from_bus", from}, {"to_bus", to}, {"br_status", Ints(n, 1)}};
  for (const char* name : {"r", "x", "b", "tap", "shift", "ang_min", "ang_max", "rate_a", "pf", "qf", "pt", "qt"}) {
    // The view makes == compare text; on the bare pointer it would compare addresses.
    const std::string_view column{name};
    t.doubles.emplace_back(name, Doubles(n, column == "tap" ? 1.0 : column == "shift" ? 0.0 : 0.1));
  }
  return t;
}

// Takes the first id of each group of three: {4, 4, 4, -2, -2, -2} gives generators {4, -2} and
// branches {4, 4, -2, -2}. The prefix is joined straight to the file names, so it must be empty or
// end in a slash.
void write_dataset(const TempDir& dir, const std::string& prefix, const Ints& bus_scenarios) {
  Ints gens, branches;
  for (std::size_t i = 0; i < bus_scenarios.size(); i += 3) {
    gens.push_back(bus_scenarios[i]);
    branches.insert(branches.end(), {bus_scenarios[i], bus_scenarios[i]});
  }
  dir.write(prefix + "bus_data.parquet", parquet(bus_table(bus_scenarios)));
  dir.write(prefix + "gen_data.parquet", parquet(gen_table(gens)));
  dir.write(prefix + "branch_data.parquet", parquet(branch_table(branches)));
}

// A folder that cannot be opened and a dataset that cannot be read both come back as the error of
// this one result.
core::Result<GeneralModule> read_folder(const TempDir& dir) {
  KEL_ASSIGN_OR_RETURN(core::Source source, core::new_directory_source(dir.path().string()));
  return read_gridfm_dataset(source);
}

TEST(GridfmDataset, ScenariosOfOurOwnTablesRead) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  // Scenario 4 is stored first, yet the set is expected in ascending numeric order, -2 before 4.
  write_dataset(dir, "raw/", {4, 4, 4, -2, -2, -2});
  // No table has a column for the name or the base power, so tiny and 50 can come only from this
  // file.
  dir.write("raw/gridfm_meta.json", R"({"case_name": "tiny", "base_mva": 50})");
  auto module = read_folder(dir);
  ASSERT_OK(module);
  const auto* set = module.value().value().get_if<ScenarioSetValue<ModuleValue>>();
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->size(), 2u);
  EXPECT_EQ((*set->scenarios.entries)[0].id.text(), "-2");
  EXPECT_EQ((*set->scenarios.entries)[1].id.text(), "4");
  const auto* network = (*set->scenarios.entries)[0].value.get_if<tx::BalancedNetwork>();
  ASSERT_NE(network, nullptr);
  EXPECT_EQ((*network)->name, "tiny");
  EXPECT_EQ((*network)->base_mva, 50.0);
  EXPECT_EQ((*network)->buses.size(), 3u);
  EXPECT_EQ((*network)->branches[0].tap, 0.0);  // 1.0 with no shift reads as a line
  // No generator column holds 1.01; the value is the Vm of the generator's bus.
  EXPECT_EQ((*network)->generators[0].vg, 1.01);
  EXPECT_TRUE(module.value().records().diagnostics().empty());
}

// A file whose footer alone is hostile: one INT64 leaf under the root (or under a group named
// like the leaf), `rows` rows in one row group.
std::string footer_only(std::int64_t rows, bool nested) {
  pq::CompactWriter w;
  w.begin_struct();
  w.i32_field(1, 2);
  // The list length must equal the number of structs that follow: root and leaf make 2, the extra
  // group makes 3.
  w.list_field(2, pq::thrift_type::struct_, nested ? 3 : 2);
  w.begin_struct();
  w.binary_field(4, "schema");
  w.i32_field(5, 1);
  w.end_struct();
  // The group takes the name scenario and the leaf becomes element, so the expected refusal names
  // the group, not the leaf.
  if (nested) {
    w.begin_struct();
    w.i32_field(3, 0);
    w.binary_field(4, "scenario");
    w.i32_field(5, 1);
    w.end_struct();
  }
  w.begin_struct();
  w.i32_field(1, 2);
  w.i32_field(3, 0);
  w.binary_field(4, nested ? "element" : "scenario");
  w.end_struct();
  w.i64_field(3, rows);
  w.list_field(4, pq::thrift_type::struct_, 1);
  w.begin_struct();
  w.list_field(1, pq::thrift_type::struct_, 1);
  w.begin_struct();
  w.i64_field(2, 4);
  w.begin_struct_field(3);
  w.i32_field(1, 2);
  w.i32_field(4, 0);
  w.i64_field(5, rows);
  w.i64_field(7, 0);
  w.i64_field(9, 4);
  w.end_struct();
  w.end_struct();
  w.i64_field(3, rows);
  w.end_struct();
  w.end_struct();
  // A Parquet file ends with the footer length as four little-endian bytes and then the marker.
  // Copying the integer's bytes gives that order on a little-endian host, and the explicit count
  // of 4 keeps its zero bytes in the string.
  const auto length = static_cast<std::uint32_t>(w.bytes().size());
  return "PAR1" + w.bytes() + std::string{reinterpret_cast<const char*>(&length), 4} + "PAR1";
}

TEST(GridfmDataset, RefusalsAreMalformedSourceErrors) {
  struct Case {
    const char* name;
    std::string bus_bytes;
    std::string message;
  };
  // The first two cases state rows that the file does not hold, and the reader must refuse them
  // from the footer alone: 2^40 is the 1099511627776 in the message. The empty table is well
  // formed but has zero rows, whereas zero bytes is no Parquet file at all, since two 4-byte
  // markers and a 4-byte length already need 12.
  const std::vector<Case> cases{
      {"2^40 rows", footer_only(std::int64_t{1} << 40, false),
       "gridfm read error: decoding bus_data.parquet: 1099511627776 rows exceed the decoding budget of 67108864 "
       "bytes"},
      // A few hundred bytes stating two million rows (as a dictionary of one value and one run-length
      // run would): refused by the file's own budget before a column is sized.
      {"2,000,000 rows in a small file", footer_only(2'000'000, false),
       "gridfm read error: decoding bus_data.parquet: 2000000 rows exceed the decoding budget of 67108864 bytes"},
      {"nested column", footer_only(1, true),
       "gridfm read error: decoding bus_data.parquet: column `scenario` is nested, which this reader does not decode"},
      {"empty", parquet(bus_table({})), "gridfm read error: bus_data.parquet holds no rows"},
      {"zero bytes", "", "gridfm read error: decoding bus_data.parquet: a Parquet file needs at least 12 bytes, found 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A complete dataset goes in first and then just the bus table is overwritten, so the other
    // tables cannot be the cause of the error.
    write_dataset(dir, "", {0, 0, 0});
    dir.write("bus_data.parquet", c.bus_bytes);
    auto module = read_folder(dir);
    ASSERT_FALSE(module.ok());
    EXPECT_EQ(first_code(module.error()), "PARSE.SOURCE.MALFORMED");
    EXPECT_EQ(first_message(module.error()), c.message);
  }
}

TEST(GridfmDataset, MissingTablesAndCrowdedFoldersFail) {
  TempDir dir;
  write_dataset(dir, "", {0, 0, 0});
  std::filesystem::remove(dir.path() / "branch_data.parquet");
  auto missing = read_folder(dir);
  ASSERT_FALSE(missing.ok());
  // A result of 0 means the message starts with this text; what follows the colon is left open.
  EXPECT_EQ(first_message(missing.error()).rfind("gridfm read error: acquiring branch_data.parquet: ", 0), 0u);

  // The listing allowance holds: solver logs and partitions beyond 4,096 files end the read.
  TempDir crowded;
  write_dataset(crowded, "", {0, 0, 0});
  // With the three tables this makes 4,103 files, just past the allowance.
  for (int i = 0; i < 4'100; ++i) crowded.write("logs/" + std::to_string(i) + ".txt", "");
  auto listing = read_folder(crowded);
  ASSERT_FALSE(listing.ok());
  EXPECT_NE(first_message(listing.error()).find("entries"), std::string::npos);
}

TEST(GridfmDataset, MoreScenariosThanTheModuleDocumentHoldsAreRefusedAtRead) {
  TempDir dir;
  // One more than the 65,536 limit. Each row gets its own id, so each bus row is a scenario by
  // itself; the other two tables have no rows, and the refusal expected is still the one about the
  // count.
  Ints scenarios(65'537);
  for (std::size_t i = 0; i < scenarios.size(); ++i) scenarios[i] = static_cast<std::int64_t>(i);
  dir.write("bus_data.parquet", parquet(bus_table(scenarios)));
  dir.write("gen_data.parquet", parquet(gen_table({})));
  dir.write("branch_data.parquet", parquet(branch_table({})));
  auto module = read_folder(dir);
  ASSERT_FALSE(module.ok());
  EXPECT_EQ(first_code(module.error()), "EMIT.MODULE.RECORD_CAP");
  EXPECT_EQ(first_message(module.error()),
            "a stored record would carry 65537 collection entries; Kelvane IR reads at most 65536");
}

}  // namespace
}  // namespace kelvane::facade
