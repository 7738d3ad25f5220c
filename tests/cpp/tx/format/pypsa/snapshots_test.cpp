/*
 * These tests cover reading a PyPSA CSV folder as a list of networks, one for each row of
 * `snapshots.csv`. They work inwards: how a file name splits and maps to a field, when a folder
 * counts as a time series, then the full read with its values, findings and errors. Most write a
 * few small CSV files into a temporary folder and read them through the same kind of directory
 * source as the fixture folders. A read lays the series over the static tables, so the values are
 * checked in the finished networks. Problems that do not stop a read arrive through the
 * `FindingCollector`, the others as the returned error.
 */
#include "tx/format/pypsa/snapshots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/output/artifacts.h"
#include "core/validation/text.h"
#include "tx/format/pypsa/pypsa_test_support.h"
#include "tx/format/pypsa/writer.h"

namespace kelvane::tx::pypsa_snapshots_tests {
namespace {

using pypsa_test::directory_source;
using pypsa_test::finding_lines;
using pypsa_test::fixture_folder;

// The bus names `a` and `b` are what the `bus` column of `k_loads` refers to, so the two tables
// have to change together.
const std::string k_buses = "name,v_nom\na,10\nb,10\n";
// The set points 1 and 2 differ from the series values used below, so a load that kept its static
// value would show up in the comparison.
const std::string k_loads = "name,bus,p_set\nl1,a,1\nl2,b,2\n";

// Splitting and recognising are separate steps. The split judges only the shape of the name, so
// `-.csv` passes, while a path with a folder, an upper-case extension or a name without a hyphen
// does not. Recognition then looks up the two parts: `lines` with `s_max_pu` splits but maps to no
// field. `input` tells set values from results, so `p_set` and `p` share `load_p` and differ only
// in that flag.
TEST(PypsaSeriesNames, SplitAndRecognise) {
  struct Case {
    std::string_view name;
    bool split;
    std::optional<PypsaSeriesField> field;
    bool input;
  };
  const Case cases[] = {
      {"loads-p_set.csv", true, PypsaSeriesField::load_p, true},
      {"loads-p.csv", true, PypsaSeriesField::load_p, false},
      {"loads-q_set.csv", true, PypsaSeriesField::load_q, true},
      {"loads-q.csv", true, PypsaSeriesField::load_q, false},
      {"generators-p_set.csv", true, PypsaSeriesField::generator_p, true},
      {"generators-p.csv", true, PypsaSeriesField::generator_p, false},
      {"generators-q_set.csv", true, PypsaSeriesField::generator_q, true},
      {"generators-q.csv", true, PypsaSeriesField::generator_q, false},
      {"generators-p_max_pu.csv", true, PypsaSeriesField::generator_pmax, true},
      {"generators-p_min_pu.csv", true, PypsaSeriesField::generator_pmin, true},
      {"generators-v_mag_pu_set.csv", true, PypsaSeriesField::generator_vg, true},
      {"buses-v_mag_pu.csv", true, PypsaSeriesField::bus_vm, false},
      {"buses-v_ang.csv", true, PypsaSeriesField::bus_va, false},
      {"lines-s_max_pu.csv", true, std::nullopt, false},
      {"loads-p-set.csv", true, std::nullopt, false},  // split at the first hyphen: attribute "p-set"
      {"-.csv", true, std::nullopt, false},
      {"loads-p_set.CSV", false, std::nullopt, false},
      {"sub/loads-p_set.csv", false, std::nullopt, false},
      {"loads.csv", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto split = split_pypsa_series_name(c.name);
    EXPECT_EQ(split.has_value(), c.split) << c.name;
    // Without a split there is nothing to look up, and dereferencing the empty optional would be
    // undefined.
    if (!split) continue;
    const auto kind = pypsa_series_kind(*split);
    EXPECT_EQ(kind.has_value(), c.field.has_value()) << c.name;
    // Both optionals must hold a value before either is read; a mismatch was already recorded by
    // the check above, so the loop can go on.
    if (kind && c.field) {
      EXPECT_EQ(kind->field, *c.field) << c.name;
      EXPECT_EQ(kind->input, c.input) << c.name;
    }
  }
}

TEST(PypsaSeriesFolder, Check) {
  struct Case {
    std::map<std::string, std::string> files;
    bool series;
  };
  // One snapshot row does not make a series, but two do. A recognised series file is also enough
  // by itself, even one for results that has a header without rows and no `snapshots.csv` beside
  // it. `lines-s_max_pu.csv` maps to no field and therefore does not count.
  const Case cases[] = {
      {{{"buses.csv", k_buses}}, false},
      {{{"buses.csv", k_buses}, {"snapshots.csv", "snapshot\nnow\n"}}, false},
      {{{"buses.csv", k_buses}, {"snapshots.csv", "snapshot\nt1\nt2\n"}}, true},
      {{{"buses.csv", k_buses}, {"loads-q.csv", ",l1\n"}}, true},
      {{{"buses.csv", k_buses}, {"lines-s_max_pu.csv", ",x\n"}}, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder, because a file left over from an earlier case would change
    // the answer.
    kelvane::testing::TempDir dir;
    pypsa_test::write_files(dir, c.files);
    auto series = is_pypsa_series_folder(directory_source(dir.path().string()));
    ASSERT_TRUE(series.ok());
    EXPECT_EQ(series.value(), c.series);
  }
  auto grid = is_pypsa_series_folder(directory_source(fixture_folder("grid")));
  ASSERT_TRUE(grid.ok());
  EXPECT_FALSE(grid.value());
  auto fixture = is_pypsa_series_folder(directory_source(fixture_folder("series")));
  ASSERT_TRUE(fixture.ok());
  EXPECT_TRUE(fixture.value());

  // The rows of `snapshots.csv` decide the answer, so a file that cannot be parsed must give an
  // error; a plain false would pass the folder off as a static one.
  kelvane::testing::TempDir broken;
  pypsa_test::write_files(broken, {{"buses.csv", k_buses}, {"snapshots.csv", "snapshot\n\"t1\n"}});
  auto failed = is_pypsa_series_folder(directory_source(broken.path().string()));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(display_case_error(failed.error()),
            "PyPSA CSV read error: snapshots.csv: unterminated quoted field (unbalanced `\"`)");
}

TEST(PypsaSnapshots, AppliesSeriesPerSnapshot) {
  FindingCollector findings;
  auto read = read_pypsa_snapshots(directory_source(fixture_folder("series")), findings);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  const PypsaSnapshots& snapshots = read.value();
  EXPECT_TRUE(snapshots.has_input_series);
  EXPECT_TRUE(snapshots.has_any_series);
  const NetworkTimeSeries& series = snapshots.series;
  ASSERT_EQ(series.time_points.size(), 3u);
  ASSERT_EQ(series.networks.size(), 3u);
  EXPECT_EQ(series.time_points[0], (TimePoint{"2020-01-01 00:00", std::nullopt}));
  EXPECT_EQ(series.time_points[2].label, "2020-01-01 02:00");

  // Each array holds one value per snapshot, in the row order of the series files.
  const double load_p[] = {11.0, 12.0, 13.0};
  const double p_max_pu[] = {0.5, 0.75, 1.0};
  const double v_ang[] = {0.5, 0.25, -0.5};
  for (std::size_t n = 0; n < 3; ++n) {
    const BalancedNetworkTables& net = series.networks[n].tables();
    EXPECT_EQ(net.loads[0].p, load_p[n]);
    // `p_max_pu` is a fraction of the rating, so the limit is the product with 200: 0.5 gives 100,
    // 0.75 gives 150 and 1.0 gives 200.
    EXPECT_EQ(net.generators[0].pmax, p_max_pu[n] * 200.0);
    EXPECT_EQ(net.generators[1].pmax, 50.0);  // no series for g2
    EXPECT_EQ(net.buses[0].va, 0.0);
    // The file states radians and the network holds degrees. The comparison is exact, so the
    // reader has to end up with the same rounded double as this product, for example 0.5 *
    // 57.29577951308232 = 28.64788975654116.
    EXPECT_EQ(net.buses[1].va, v_ang[n] * 57.29577951308232);
    EXPECT_EQ(net.buses[0].kind, BusKind::ref);
    // Lists no series touches stay shared with the static network.
    EXPECT_TRUE(net.branches.shares_with(series.networks[0]->branches));
  }
  EXPECT_DOUBLE_EQ(series.networks[0]->buses[1].va, 28.64788975654116);
  // The row count appears twice in the text because in these fixture tables each row states a
  // value in the dropped column.
  const auto dropped = [](std::string_view file, std::string_view column, int rows) {
    return core::str_cat("READ.PYPSA.FIELD_DROPPED ", file, ": column(s) `", column,
                         "` dropped: no canonical field holds them (", rows, " of ", rows, " row(s) state a value)");
  };
  // The order is part of the check: findings from the static tables come first, then those from
  // the snapshots and series. `lines-s_max_pu.csv` is listed twice because both stages report it,
  // each with its own wording.
  EXPECT_EQ(finding_lines(findings.findings),
            (std::vector<std::string>{
                dropped("loads.csv", "name", 1), dropped("generators.csv", "name", 2), dropped("lines.csv", "name", 1),
                "READ.PYPSA.TABLE_UNSUPPORTED `lines-s_max_pu.csv` ignored: only the static element tables are read "
                "(time series and other tables are not modeled)",
                dropped("snapshots.csv", "weight", 3),
                "READ.PYPSA.TABLE_UNSUPPORTED `lines-s_max_pu.csv` is outside the snapshot-local series profile; "
                "retained for exact same format writing"}));
}

// With no `snapshot` column, the labels come from `name`, which is why only `weight` is reported
// as dropped. Nothing differs between the two snapshots, so both networks must share one body
// instead of holding a copy each.
TEST(PypsaSnapshots, SnapshotsWithoutSeriesRepeatTheStaticNetwork) {
  kelvane::testing::TempDir dir;
  pypsa_test::write_files(dir, {{"buses.csv", k_buses}, {"snapshots.csv", "name,weight\nt1,1\nt2,1\n"}});
  FindingCollector findings;
  auto read = read_pypsa_snapshots(directory_source(dir.path().string()), findings);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read.value().has_input_series);
  EXPECT_FALSE(read.value().has_any_series);
  const NetworkTimeSeries& series = read.value().series;
  ASSERT_EQ(series.networks.size(), 2u);
  EXPECT_EQ(series.time_points[1].label, "t2");
  EXPECT_TRUE(series.networks[0].shares_body_with(series.networks[1]));
  EXPECT_EQ(finding_lines(findings.findings),
            (std::vector<std::string>{"READ.PYPSA.FIELD_DROPPED snapshots.csv: column(s) `weight` dropped: no canonical "
                                      "field holds them (2 of 2 row(s) state a value)"}));
}

TEST(PypsaSnapshots, LaterSeriesOfTheSameFieldWin) {
  kelvane::testing::TempDir dir;
  // `loads-p.csv` first sets l2 to 5 and l1 to 6. `loads-p_set.csv` then sets l1 to 7, skips the
  // unnamed 9 and sets l1 again to 8. The result is 8 for l1 and 5 for l2.
  pypsa_test::write_files(dir, {{"buses.csv", k_buses},
                                {"loads.csv", k_loads},
                                {"snapshots.csv", "snapshot\nt\n"},
                                {"loads-p.csv", ",l2,l1\nt,5,6\n"},
                                {"loads-p_set.csv", ",l1,,l1\nt,7,9,8\n"}});
  FindingCollector findings;
  auto read = read_pypsa_snapshots(directory_source(dir.path().string()), findings);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  const BalancedNetworkTables& net = read.value().series.networks[0].tables();
  // Listing order: loads-p.csv, then loads-p_set.csv (columns in order; the empty column is skipped).
  EXPECT_EQ(net.loads[0].p, 8.0);
  // The later file has no column for l2, so the value from the earlier file stays; the static 2
  // does not come back.
  EXPECT_EQ(net.loads[1].p, 5.0);
  EXPECT_EQ(finding_lines(findings.findings),
            (std::vector<std::string>{"READ.PYPSA.FIELD_DROPPED loads.csv: column(s) `name` dropped: no canonical "
                                      "field holds them (2 of 2 row(s) state a value)",
                                      "READ.PYPSA.FIELD_DROPPED `loads-p_set.csv`: 1 unnamed column(s) dropped: a "
                                      "series column is keyed by the name of its element"}));
}

TEST(PypsaSnapshots, AnEmptyCellIsAMissingValue) {
  // PyPSA writes a NaN result (a power flow that did not converge) as an empty cell, and a row may
  // end before a column.
  kelvane::testing::TempDir dir;
  // At t1 the cell of l1 is empty, and at t2 the row ends before l2. Both must become NaN. Falling
  // back to the static set points 1 and 2 would make a missing result look like a real one.
  pypsa_test::write_files(dir, {{"buses.csv", k_buses},
                                {"loads.csv", k_loads},
                                {"snapshots.csv", "snapshot\nt1\nt2\n"},
                                {"loads-p.csv", ",l1,l2\nt1,,4\nt2,5\n"}});
  FindingCollector findings;
  auto read = read_pypsa_snapshots(directory_source(dir.path().string()), findings);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  const NetworkTimeSeries& series = read.value().series;
  // NaN compares unequal to itself, so an equality check could not be used here.
  EXPECT_TRUE(std::isnan(series.networks[0]->loads[0].p));
  EXPECT_EQ(series.networks[0]->loads[1].p, 4.0);
  EXPECT_EQ(series.networks[1]->loads[0].p, 5.0);
  EXPECT_TRUE(std::isnan(series.networks[1]->loads[1].p));
}

// This ties the writer to the reader: a network written as a folder must read back as exactly one
// snapshot with the label `now`. The bus table alone is enough for the round trip.
TEST(PypsaSnapshots, WriterSnapshotReadsAsOneSnapshotNow) {
  BalancedNetworkTables body;
  Bus bus;
  bus.id = 1;
  bus.kind = BusKind::ref;
  bus.base_kv = 10.0;
  body.buses = SharedList<Bus>{bus};
  const PypsaCsvOutput output = write_pypsa_csv(BalancedNetwork{std::move(body)});
  kelvane::testing::TempDir dir;
  auto emitted = core::write_artifacts(core::OutputTarget::path(dir / "out"), core::OutputLayout::Directory,
                                       core::OutputFidelity::Canonical, pypsa_csv_artifacts(output.files), {});
  ASSERT_TRUE(emitted.ok());
  FindingCollector findings;
  auto read = read_pypsa_snapshots(directory_source(dir / "out"), findings);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  ASSERT_EQ(read.value().series.time_points.size(), 1u);
  EXPECT_EQ(read.value().series.time_points[0].label, "now");
}

TEST(PypsaSnapshots, Failures) {
  struct Case {
    std::map<std::string, std::string> files;
    std::string message;
  };
  const std::map<std::string, std::string> base{{"buses.csv", k_buses}, {"loads.csv", k_loads}};
  // `insert` leaves keys that are already present alone, so a case can replace a base table by
  // naming it. The map is taken by value because it is filled and returned.
  const auto with = [&](std::map<std::string, std::string> more) {
    more.insert(base.begin(), base.end());
    return more;
  };
  // Rows are counted from 1 without the header. A header without rows differs from a file of blank
  // lines, which has no columns at all. A column name is looked up in its own table, so `l1` fails
  // for buses although a load has that name. The label with a NUL byte needs the explicit length
  // 13, as the string would otherwise end after `t`. The last case skips `with` because
  // `buses.csv` has to be absent.
  const Case cases[] = {
      {with({{"loads-p.csv", ",l1\n0,1\n"}}), "a time series folder needs `snapshots.csv`"},
      {with({{"snapshots.csv", "\n \n"}}), "`snapshots.csv` has no columns"},
      {with({{"snapshots.csv", ",snapshot\n0,t1\n1,\n"}}), "snapshots.csv row 2: empty snapshot label"},
      {with({{"snapshots.csv", "x,snapshot\nt1\n"}}), "snapshots.csv row 1: empty snapshot label"},
      {with({{"snapshots.csv", "snapshot\n"}}), "`snapshots.csv` states no snapshots"},
      {with({{"snapshots.csv", "snapshot\nt1\nt2\n"}, {"loads-p.csv", ",l1\n0,1\n1,2\n2,3\n"}}),
       "`loads-p.csv` states 3 rows for 2 snapshots"},
      {with({{"snapshots.csv", "snapshot\nt1\n"}, {"loads-p.csv", ",l1,l9\n0,1,2\n"}}),
       "`loads-p.csv` column `l9` names no element of its table"},
      {with({{"snapshots.csv", "snapshot\nt1\n"}, {"buses-v_ang.csv", ",l1\n0,1\n"}}),
       "`buses-v_ang.csv` column `l1` names no element of its table"},
      {with({{"snapshots.csv", "snapshot\nt1\nt2\n"}, {"generators-p.csv", ",\n0,\n1,\n"}, {"loads-q.csv", ",l2\n0,1\n1,x\n"}}),
       "`loads-q.csv` column `l2` row 2: not a number"},
      {with({{"snapshots.csv", std::string{"snapshot\nt\0x\n", 13}}}),
       "VALIDATE.TIME_POINT.INVALID_LABEL: a time point label must be nonempty and bounded"},
      {{{"snapshots.csv", "snapshot\nt1\nt2\n"}}, "missing required `buses.csv`"},
  };
  for (const Case& c : cases) {
    kelvane::testing::TempDir dir;
    pypsa_test::write_files(dir, c.files);
    FindingCollector findings;
    auto read = read_pypsa_snapshots(directory_source(dir.path().string()), findings);
    ASSERT_FALSE(read.ok()) << c.message;
    // Errors raised by the validation of labels must also come out as read errors with the PyPSA
    // prefix, not under a kind of their own.
    EXPECT_EQ(read.error().kind(), CaseErrorKind::FormatRead);
    EXPECT_EQ(display_case_error(read.error()), "PyPSA CSV read error: " + c.message);
  }
}

// A series needs as many networks as time points. One time point with no network is refused when
// the series is built, so code that walks both lists by one index can rely on equal lengths.
TEST(PypsaSnapshots, TimeSeriesShape) {
  auto series = new_time_series<BalancedNetwork>({TimePoint{"a", std::nullopt}}, {});
  ASSERT_FALSE(series.ok());
  EXPECT_EQ(core::display_error(series.error()),
            "VALIDATE.TIME_SERIES.SHAPE: time series has 0 values for 1 time points");
}

}  // namespace
}  // namespace kelvane::tx::pypsa_snapshots_tests
