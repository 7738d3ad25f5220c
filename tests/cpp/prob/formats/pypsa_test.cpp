/*
 * Checks how a PyPSA CSV folder becomes either a series of networks or a series of operating
 * points, and how the operating point builder validates its input. The reader returns a variant,
 * so each reading test first asks for the alternative it expects and then checks values snapshot
 * by snapshot. Small fixture folders and temporary folders cover the choice between the two and
 * the failure text. The last test reads a public folder and compares the networks with a
 * deliberately simple second parse of the same files, so the expected numbers don't depend on the
 * reader under test.
 */
#include "prob/formats/pypsa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelvane::prob {
namespace {

std::string fixture_folder(std::string_view name) {
  return std::string{KELVANE_TEST_DATA_DIR} + "/pypsa/" + std::string{name};
}

core::Source directory_source(const std::string& path) {
  auto source = core::source_from_path(path);
  EXPECT_TRUE(source.ok());
  return std::move(source).value();
}

// The column of the quantity in the series' shared table.
const QuantityColumn& quantity(const BalancedOperatingPointSeries& series, std::string_view name) {
  // The function returns a reference, so a missing column needs an object that outlives the call.
  // ADD_FAILURE marks the test as failed without leaving the function, and the caller then
  // compares against this empty column. Otherwise the reference points into the series' own table
  // and is valid only as long as the series is.
  static const QuantityColumn none;
  const QuantityColumn* column = series.values->front().table->column(name);
  if (column == nullptr) ADD_FAILURE() << "no quantity " << name;
  return column != nullptr ? *column : none;
}

TEST(PypsaOperatingPoints, InputSeriesReadAsNetworkTimeSeries) {
  tx::FindingCollector findings;
  auto read = read_pypsa_operating_points(directory_source(fixture_folder("series")), findings);
  ASSERT_TRUE(read.ok()) << core::display_error(read.error());
  // get_if gives null when the variant holds the other alternative, so the next assertion checks
  // which kind of series was read before anything is dereferenced.
  const auto* series = std::get_if<tx::NetworkTimeSeries>(&read.value());
  ASSERT_NE(series, nullptr);
  EXPECT_EQ(series->networks.size(), 3u);
  EXPECT_EQ(series->networks[1]->loads[0].p, 12.0);
}

TEST(PypsaOperatingPoints, ResultSeriesOnlyReadAsOperatingPoints) {
  tx::FindingCollector findings;
  auto read = read_pypsa_operating_points(directory_source(fixture_folder("results")), findings);
  ASSERT_TRUE(read.ok()) << core::display_error(read.error());
  const auto* series = std::get_if<BalancedOperatingPointSeries>(&read.value());
  ASSERT_NE(series, nullptr);
  // Only the element names of the fixture have no canonical field.
  ASSERT_EQ(findings.findings.size(), 2u);
  // Both findings must carry the same code and name only the `name` column. A further dropped
  // column in either table would change the text between the colon and "dropped" and fail the
  // search.
  for (const core::Diagnostic& finding : findings.findings) {
    EXPECT_EQ(finding.code(), "READ.PYPSA.FIELD_DROPPED");
    EXPECT_NE(finding.message.find(": column(s) `name` dropped"), std::string::npos) << finding.message;
  }
  ASSERT_EQ(series->time_points->size(), 2u);
  EXPECT_EQ((*series->time_points)[0].label, "t1");
  EXPECT_EQ((*series->time_points)[1].label, "t2");
  ASSERT_EQ(series->values->size(), 2u);
  // The points hold no values of their own: each one selects a row of a table they have in common,
  // so the second point is row 1 of the same table as the first.
  EXPECT_EQ((*series->values)[1].row, 1u);
  EXPECT_EQ((*series->values)[1].table, (*series->values)[0].table);
  // The network is the first snapshot's, every element with a uid.
  const tx::BalancedNetworkTables& net = series->values->front().network.tables();
  EXPECT_EQ(net.buses[0].vm, 1.01);
  EXPECT_EQ(net.generators[0].pg, 35.0);
  EXPECT_TRUE(net.generators[0].uid.has_value());
  EXPECT_TRUE(net.loads[1].uid.has_value());

  std::vector<std::string> names;
  for (const auto& [name, column] : series->values->front().table->columns) names.push_back(name);
  // Sorting makes the comparison independent of the order in which the table keeps its columns.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bus_voltage_angle", "bus_voltage_magnitude", "generator_active_power",
                                             "generator_reactive_power", "load_active_power",
                                             "load_reactive_power"}));
  const QuantityColumn& vm = quantity(*series, "bus_voltage_magnitude");
  EXPECT_EQ(vm.layout.identities, (std::vector<std::string>{"1", "2"}));
  // Values lie point by point, with the elements in identity order inside each point. Here t1
  // holds 1.01 and 0.98 and t2 holds 1.0 and 0.97, so bus "2" at t2 is at index 1 * 2 + 1 = 3.
  EXPECT_EQ(vm.values, (std::vector<double>{1.01, 0.98, 1.0, 0.97}));
  EXPECT_EQ(quantity(*series, "bus_voltage_angle").values, (std::vector<double>{0, 0, 0, 0}));
  const QuantityColumn& pg = quantity(*series, "generator_active_power");
  // Generators and loads are identified by the uid found in the network, so a column can be
  // matched to its element without relying on position.
  EXPECT_EQ(pg.layout.identities, (std::vector<std::string>{*net.generators[0].uid}));
  // One generator over two points gives one value per row. The first, 35.0, is also the pg of the
  // network checked above, which stands for the first snapshot.
  EXPECT_EQ(pg.values, (std::vector<double>{35.0, 45.0}));
  EXPECT_EQ(quantity(*series, "generator_reactive_power").values, (std::vector<double>{3.0, 3.0}));
  const QuantityColumn& pl = quantity(*series, "load_active_power");
  EXPECT_EQ(pl.layout.identities, (std::vector<std::string>{*net.loads[0].uid, *net.loads[1].uid}));
  EXPECT_EQ(pl.values, (std::vector<double>{30.0, 5.0, 30.0, 5.0}));
  // Only the second load's reactive power changes between the points, from 2.0 to 2.5, so swapping
  // elements with points would show here.
  EXPECT_EQ(quantity(*series, "load_reactive_power").values, (std::vector<double>{4.0, 2.0, 4.0, 2.5}));
}

TEST(PypsaOperatingPoints, AnInputSeriesTurnsResultsIntoNetworks) {
  kelvane::testing::TempDir dir;
  // The fixture is copied so that a file can be added without changing the folder that the other
  // test reads.
  std::filesystem::copy(fixture_folder("results"), dir.path() / "case");
  // An input series for one load is enough to switch the whole result to networks. The first
  // column holds the snapshot labels and the others are headed by element names.
  dir.write("case/loads-p_set.csv", ",l1\nt1,31\nt2,32\n");
  tx::FindingCollector findings;
  auto read = read_pypsa_operating_points(directory_source(dir / "case"), findings);
  ASSERT_TRUE(read.ok()) << core::display_error(read.error());
  const auto* series = std::get_if<tx::NetworkTimeSeries>(&read.value());
  ASSERT_NE(series, nullptr);
  // The value is the added input for t2. The same load reads as 30.0 at both points when the
  // folder has results only, so the input series takes precedence over it.
  EXPECT_EQ(series->networks[1]->loads[0].p, 32.0);
  // The generator still gets its result for t2, so switching to networks doesn't discard the
  // result series of other elements.
  EXPECT_EQ(series->networks[1]->generators[0].pg, 45.0);
}

TEST(PypsaOperatingPoints, ReadFailuresKeepCodeAndDisplayText) {
  kelvane::testing::TempDir dir;
  dir.write("buses.csv", "name,v_nom\na,10\n");
  // A per-snapshot file makes this a time series folder, which then can't be read without the list
  // of snapshots.
  dir.write("loads-p.csv", ",a\n0,1\n");
  tx::FindingCollector findings;
  auto read = read_pypsa_operating_points(directory_source(dir.path().string()), findings);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(core::display_error(read.error()),
            "PARSE.SOURCE.MALFORMED: PyPSA CSV read error: a time series folder needs `snapshots.csv`");
  EXPECT_EQ(read.error().category(), core::ErrorCategory::Parse);
}

TEST(PypsaOperatingPoints, SeriesBuilderChecks) {
  // Makes n time points labelled "t0", "t1" and so on, with no second value set.
  const auto points = [](std::size_t n) {
    std::vector<tx::TimePoint> result;
    for (std::size_t i = 0; i < n; ++i) result.push_back(tx::TimePoint{"t" + std::to_string(i), std::nullopt});
    return result;
  };
  // Two loads "a" and "b", no switch.
  tx::BalancedNetwork network = tx::new_balanced_network("loads");
  tx::loads_mut(network).resize(2);
  // The uids serve as the identities of the load columns, and two loads fix the expected width of
  // any load quantity at 2.
  tx::loads_mut(network)[0].uid = "a";
  tx::loads_mut(network)[1].uid = "b";
  struct Case {
    std::size_t time_points;
    std::vector<QuantityInput> quantities;
    std::string error;  // empty: success
  };
  // The number of values must be points times elements, so two points by two loads need 4, and
  // both 2 and 3 are refused. No quantity at all is accepted as long as there is a time point. The
  // network has no switch, so an empty switch_closed has the right size (1 * 0 = 0) and the
  // duplicate name is the only reason for that refusal.
  const Case cases[] = {
      {0, {}, "BUILD.OPERATING_POINT.SHAPE_MISMATCH: an operating point series needs at least one time point"},
      {1, {}, ""},
      {2, {{"load_active_power", {1.0, 2.0}}},
       "BUILD.OPERATING_POINT.SHAPE_MISMATCH: load_active_power: 2 values supplied; 2 points by 2 elements needs 4"},
      {2, {{"load_active_power", {1.0, 2.0, 3.0}}},
       "BUILD.OPERATING_POINT.SHAPE_MISMATCH: load_active_power: 3 values supplied; 2 points by 2 elements needs 4"},
      {1, {{"switch_closed", {}}, {"switch_closed", {}}},
       "BUILD.OPERATING_POINT.SHAPE_MISMATCH: switch_closed was supplied twice"},
      {2, {{"load_active_power", {1.0, 2.0, 3.0, 4.0}}}, ""},
  };
  for (const Case& c : cases) {
    auto built = build_balanced_operating_point_series(
        BalancedOperatingPointSeriesBuilder{points(c.time_points), c.quantities, network});
    if (c.error.empty()) {
      ASSERT_TRUE(built.ok()) << core::display_error(built.error());
      // One column per supplied quantity, which also means none for the case without quantities.
      // Reading front() relies on success implying at least one time point.
      EXPECT_EQ(built.value().values->front().table->columns.size(), c.quantities.size());
    } else {
      ASSERT_FALSE(built.ok()) << c.error;
      EXPECT_EQ(core::display_error(built.error()), c.error);
    }
  }
}

// --- The public ac-dc-meshed folder, checked against a plain parse of its files ---

struct PlainTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  // Finds a column by its header. After a missing name the test is already marked as failed, and
  // index 0 only lets the caller carry on.
  std::size_t column(std::string_view name) const {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return i;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  // Gives the position of an element in its file. The tests use it as the index into the network's
  // tables too, because the reader is expected to keep file order.
  std::size_t row_named(std::string_view name) const {
    const std::size_t at = column("name");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i][at] == name) return i;
    }
    ADD_FAILURE() << "no row " << name;
    return 0;
  }
};

// The folder's files hold no quotes: split lines at "\n" and fields at ",".
PlainTable plain_table(const std::filesystem::path& file) {
  std::ifstream in{file};
  PlainTable table;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    // getline yields no field after a final delimiter, so "a,b," would lose its empty last cell.
    // With the extra comma it becomes "a,b,," and splits into "a", "b" and an empty field, while
    // "a,b" still gives two. Rows ending in blank cells thus stay as wide as the header.
    std::stringstream parts{line + ","};
    std::string field;
    while (std::getline(parts, field, ',')) fields.push_back(field);
    // The first line that isn't blank is the header; each later one is a row.
    if (header) table.header = fields;
    else table.rows.push_back(fields);
    header = false;
  }
  return table;
}

// strtod gives 0 when the text holds no number, so a blank cell counts as 0.
double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

TEST(PypsaOperatingPoints, SharedAcDcMeshedFolderReadsAsNetworkTimeSeries) {
  const std::filesystem::path folder = kelvane::testing::public_data_dir() / "pypsa" / "ac-dc-meshed";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;

  tx::FindingCollector findings;
  auto read = read_pypsa_operating_points(directory_source(folder.string()), findings);
  ASSERT_TRUE(read.ok()) << core::display_error(read.error());
  const auto* series = std::get_if<tx::NetworkTimeSeries>(&read.value());
  ASSERT_NE(series, nullptr);
  EXPECT_EQ(tx::k_network_time_series_type, "kelvane.TimeSeries<kelvane.BalancedNetwork>");

  const PlainTable snapshots = plain_table(folder / "snapshots.csv");
  const PlainTable buses = plain_table(folder / "buses.csv");
  const PlainTable loads = plain_table(folder / "loads.csv");
  const PlainTable generators = plain_table(folder / "generators.csv");
  const PlainTable lines = plain_table(folder / "lines.csv");
  const PlainTable links = plain_table(folder / "links.csv");
  const PlainTable load_p = plain_table(folder / "loads-p_set.csv");
  const PlainTable p_max_pu = plain_table(folder / "generators-p_max_pu.csv");

  // These sizes are asserted, not just expected, because the loops below index the series by the
  // row number of snapshots.csv.
  ASSERT_EQ(series->time_points.size(), snapshots.rows.size());
  ASSERT_EQ(series->networks.size(), snapshots.rows.size());
  for (std::size_t n = 0; n < snapshots.rows.size(); ++n) {
    EXPECT_EQ(series->time_points[n].label, snapshots.rows[n][snapshots.column("snapshot")]);
  }

  const tx::BalancedNetworkTables& first = series->networks.front().tables();
  EXPECT_EQ(first.name, "AC-DC-Meshed");
  EXPECT_EQ(first.base_mva, 1.0);
  EXPECT_EQ(first.buses.size(), buses.rows.size());
  EXPECT_EQ(first.loads.size(), loads.rows.size());
  EXPECT_EQ(first.generators.size(), generators.rows.size());
  EXPECT_EQ(first.branches.size(), lines.rows.size());
  EXPECT_EQ(first.hvdc.size(), links.rows.size());
  for (std::size_t i = 0; i < buses.rows.size(); ++i) {
    EXPECT_EQ(first.buses[i].name, buses.rows[i][buses.column("name")]);
    EXPECT_EQ(first.buses[i].base_kv, number(buses.rows[i][buses.column("v_nom")]));
  }
  // Line reactances in ohms on the from bus's voltage, with base MVA 1.
  for (std::size_t i = 0; i < lines.rows.size(); ++i) {
    // Per-unit impedance is ohms times base MVA over kV squared, and a base of 1 leaves only the
    // square. At 380 kV, for example, 14.44 ohms become 14.44 / 144400 = 0.0001.
    const double kv = number(buses.rows[buses.row_named(lines.rows[i][lines.column("bus0")])][buses.column("v_nom")]);
    EXPECT_DOUBLE_EQ(first.branches[i].x, number(lines.rows[i][lines.column("x")]) / (kv * kv));
    EXPECT_DOUBLE_EQ(first.branches[i].r, number(lines.rows[i][lines.column("r")]) / (kv * kv));
  }
  // Link limits: p_nom times p_min_pu and p_max_pu.
  for (std::size_t i = 0; i < links.rows.size(); ++i) {
    const double p_nom = number(links.rows[i][links.column("p_nom")]);
    EXPECT_DOUBLE_EQ(first.hvdc[i].pmin, p_nom * number(links.rows[i][links.column("p_min_pu")]));
    EXPECT_DOUBLE_EQ(first.hvdc[i].pmax, p_nom * number(links.rows[i][links.column("p_max_pu")]));
  }

  for (std::size_t n = 0; n < snapshots.rows.size(); ++n) {
    const tx::BalancedNetworkTables& net = series->networks[n].tables();
    // Column 0 holds the snapshot labels, so elements start at 1. Row n is taken for snapshot n by
    // position, without comparing labels.
    for (std::size_t c = 1; c < load_p.header.size(); ++c) {
      const std::size_t load = loads.row_named(load_p.header[c]);
      EXPECT_EQ(net.loads[load].p, number(load_p.rows[n][c])) << load_p.header[c] << " snapshot " << n;
    }
    for (std::size_t g = 0; g < generators.rows.size(); ++g) {
      const double p_nom = number(generators.rows[g][generators.column("p_nom")]);
      // A generator without a column in generators-p_max_pu.csv keeps its full p_nom as the limit.
      // With a column, p_nom 80 and a factor of 0.5 in this snapshot would give 40.
      double factor = 1.0;
      for (std::size_t c = 1; c < p_max_pu.header.size(); ++c) {
        if (p_max_pu.header[c] == generators.rows[g][generators.column("name")]) factor = number(p_max_pu.rows[n][c]);
      }
      EXPECT_DOUBLE_EQ(net.generators[g].pmax, factor * p_nom) << g << " snapshot " << n;
    }
  }

  // Code and message are joined so that a single vector comparison checks the content, the count
  // and the order of the findings; an additional finding fails the test as well.
  std::vector<std::string> lines_found;
  for (const core::Diagnostic& finding : findings.findings) {
    lines_found.push_back(std::string{finding.code()} + " " + finding.message);
  }
  // Every column without a canonical field is named once per table, with the rows that state it.
  const auto dropped = [](std::string_view file, std::string_view columns, std::size_t rows) {
    return "READ.PYPSA.FIELD_DROPPED " + std::string{file} + ": column(s) " + std::string{columns} +
           " dropped: no canonical field holds them (" + std::to_string(rows) + " of " + std::to_string(rows) +
           " row(s) state a value)";
  };
  // Findings follow the tables: network, buses, loads, generators, lines and links, then the
  // tables that are ignored, and snapshots last. The buses entry doesn't list `name` because buses
  // keep their name in the network, as checked above.
  EXPECT_EQ(lines_found,
            (std::vector<std::string>{
                dropped("network.csv", "`_multi_invest`, `now`, `pypsa_version`", 1),
                dropped("buses.csv", "`carrier`, `control`, `country`", buses.rows.size()),
                dropped("loads.csv", "`name`, `carrier`", loads.rows.size()),
                dropped("generators.csv",
                        "`name`, `p_nom_extendable`, `p_nom_min`, `carrier`, `capital_cost`, `efficiency`",
                        generators.rows.size()),
                dropped("lines.csv", "`name`, `s_nom_extendable`, `capital_cost`, `carrier`", lines.rows.size()),
                "READ.PYPSA.VALUE_APPROXIMATED links.csv: 4 links read as HVDC lines; PyPSA links carry no reactive "
                "or voltage data (q limits 0, voltage setpoints 1.0)",
                dropped("links.csv", "`name`, `carrier`, `p_nom_extendable`, `capital_cost`", links.rows.size()),
                "READ.PYPSA.TABLE_UNSUPPORTED `carriers.csv` ignored: only the static element tables are read (time "
                "series and other tables are not modeled)",
                "READ.PYPSA.TABLE_UNSUPPORTED `global_constraints.csv` ignored: only the static element tables are "
                "read (time series and other tables are not modeled)",
                "READ.PYPSA.TABLE_UNSUPPORTED `investment_periods.csv` ignored: only the static element tables are "
                "read (time series and other tables are not modeled)",
                dropped("snapshots.csv", "`objective`, `stores`, `generators`", snapshots.rows.size())}));
}

}  // namespace
}  // namespace kelvane::prob
