/*
 * Feeds PyPSA CSV folders to the reader and compares the resulting network tables, error texts and
 * findings with exact expectations. The fixture folder covers a full read, and the other cases
 * write small folders as text into a temporary directory that lives for one read. Findings come
 * back through a collector the caller passes in, so they can be checked beside a successful result
 * or after a failure. Expected numbers are worked out again here from the physical formulas, per
 * unit on the system base, instead of being copied from reader output. Finding lists are compared
 * whole, so their order and wording are part of what is checked.
 */
#include "tx/format/pypsa/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/validation/text.h"
#include "tx/format/pypsa/findings.h"
#include "tx/format/pypsa/pypsa_test_support.h"
#include "support/non_finite.h"

namespace kelvane::tx {
namespace {

using pypsa_test::directory_source;
using pypsa_test::fixture_folder;

using kelvane::testing::k_inf;

// Both the collector and the directory belong to the caller. The findings thus outlast a failed
// read, and a test can still compare the network's name with the directory's own name afterwards.
CaseResult<BalancedNetwork> read_files(const std::map<std::string, std::string>& files, FindingCollector& findings,
                                       kelvane::testing::TempDir& dir) {
  // The files go in before the source is made, so the reader meets a finished folder.
  pypsa_test::write_files(dir, files);
  return read_pypsa_csv(directory_source(dir.path().string()), findings);
}

// A transformer's series impedance and the admittance at each end, per unit on the system base.
struct PiEnds {
  // An impedance, while the member below is an admittance; rebasing therefore scales the two in
  // opposite directions.
  std::complex<double> series;
  // One value serves both terminals because the T is symmetric, with equal halves on each side of
  // the shunt.
  std::complex<double> end;
};

// The T of two series halves around a shunt, as seen from its two terminals: the nodal admittance
// of the three nodes with the middle one eliminated.
PiEnds t_seen_from_terminals(std::complex<double> series, std::complex<double> shunt) {
  // Half the impedance has twice the admittance, hence 2 / series. The series value must not be
  // zero. Traced with plain numbers, series 2 and shunt 2 give half = 1, middle = 4, y11 = 0.75
  // and y12 = -0.25, so the result is a series impedance of 4 with 0.5 at each end.
  const std::complex<double> half = 2.0 / series;
  // Self-admittance of the middle node: the sum of everything connected to it.
  const std::complex<double> middle = half + half + shunt;
  // Eliminating the middle node subtracts the product of its two couplings divided by its
  // self-admittance. With no shunt the middle is 2 × half, so y11 is half / 2 and y12 its
  // negative, which gives back the plain series impedance and nothing at the ends.
  const std::complex<double> y11 = half - half * half / middle;
  const std::complex<double> y12 = -half * half / middle;
  // The off-diagonal entry is minus the series admittance of the pi, so its negated inverse is the
  // impedance. What remains of the diagonal after adding the off-diagonal is the admittance from
  // the terminal to ground.
  return {-1.0 / y12, y11 + y12};
}

// The reference eliminates the middle node by subtraction, which loses a few digits of the small
// end admittances: they are compared to 1e-10 of their size.
void expect_pi_ends(const Branch& branch, const PiEnds& expected, const std::string& label) {
  // Tolerances scale with the magnitude of the complex value, not with each part. A resistance
  // much smaller than its reactance is thus not held to an error bound of its own tiny size.
  const double series = 1e-12 * std::abs(expected.series);
  const double end = 1e-10 * std::abs(expected.end);
  EXPECT_NEAR(branch.r, expected.series.real(), series) << label;
  EXPECT_NEAR(branch.x, expected.series.imag(), series) << label;
  // The assertion guards the dereferences below. On failure it returns from this helper alone, and
  // the calling test goes on.
  ASSERT_TRUE(branch.charging.has_value()) << label;
  EXPECT_NEAR(branch.charging->g_fr, expected.end.real(), end) << label;
  EXPECT_NEAR(branch.charging->b_fr, expected.end.imag(), end) << label;
  EXPECT_NEAR(branch.charging->g_to, expected.end.real(), end) << label;
  EXPECT_NEAR(branch.charging->b_to, expected.end.imag(), end) << label;
  // The branch's own b is the total charging of both ends, so the expected value and its tolerance
  // are both doubled.
  EXPECT_NEAR(branch.b, 2.0 * expected.end.imag(), 2.0 * end) << label;
}

// Walks through one folder that holds all the supported element tables and some unsupported ones.
// Table sizes are asserted before rows are indexed, so a missing row ends the test instead of
// reading past the end.
TEST(PypsaReader, ReadsEveryTableOfTheFixtureFolder) {
  FindingCollector findings;
  auto read = read_pypsa_csv(directory_source(fixture_folder("grid")), findings);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  const BalancedNetworkTables& net = read.value().tables();

  EXPECT_EQ(net.name, "Test grid");
  EXPECT_EQ(net.base_mva, 100.0);
  EXPECT_EQ(net.base_frequency, 60.0);
  EXPECT_EQ(net.source_format, SourceFormat::pypsa_csv);
  ASSERT_TRUE(net.geo.has_value());
  EXPECT_EQ(net.geo->space.kind, CoordinateSpaceKind::geographic);
  EXPECT_FALSE(net.geo->space.crs.has_value());

  // Buses: names are not all numeric, so they are numbered in row order and keep their names.
  ASSERT_EQ(net.buses.size(), 3u);
  const Bus& north = net.buses[0];
  EXPECT_EQ(north.id, 1u);
  EXPECT_EQ(north.name, "North");
  EXPECT_EQ(north.kind, BusKind::ref);
  EXPECT_EQ(north.base_kv, 100.0);
  EXPECT_EQ(north.vm, 1.02);
  EXPECT_EQ(north.vmax, 1.05);
  EXPECT_EQ(north.vmin, 0.95);
  EXPECT_EQ(north.location, (Location{10.5, 50.25, std::nullopt}));
  EXPECT_EQ(north.area, 1u);
  EXPECT_FALSE(north.uid.has_value());
  const Bus& south = net.buses[1];
  EXPECT_EQ(south.id, 2u);
  EXPECT_EQ(south.kind, BusKind::pq);  // control "PQ" changes nothing
  EXPECT_EQ(south.vm, 1.0);
  // Empty cells take PyPSA's defaults: no voltage limits.
  EXPECT_EQ(south.vmax, k_inf);
  EXPECT_EQ(south.vmin, 0.0);
  EXPECT_FALSE(south.location.has_value());
  EXPECT_EQ(net.buses[2].kind, BusKind::pv);
  EXPECT_FALSE(net.buses[2].location.has_value());  // only x stated

  ASSERT_EQ(net.loads.size(), 2u);
  EXPECT_EQ(net.loads[0].bus, 2u);
  EXPECT_EQ(net.loads[0].p, 50.0);
  EXPECT_EQ(net.loads[0].q, 10.0);
  EXPECT_TRUE(net.loads[0].in_service);
  // A load that is out of service stays in the table with its flag cleared; it is not left out.
  EXPECT_FALSE(net.loads[1].in_service);
  EXPECT_FALSE(net.loads[1].voltage_model.has_value());

  // Shunt siemens at 100 kV on 100 MVA: g × V² MW and b × V² MVAr.
  ASSERT_EQ(net.shunts.size(), 1u);
  // With 100 kV the factor is 10000, so 0.0001 S becomes 1 MW and 0.002 S becomes 20 MVAr.
  EXPECT_DOUBLE_EQ(net.shunts[0].g, 0.0001 * 100.0 * 100.0);
  EXPECT_DOUBLE_EQ(net.shunts[0].b, 0.002 * 100.0 * 100.0);
  EXPECT_FALSE(net.shunts[0].control.has_value());

  ASSERT_EQ(net.generators.size(), 3u);
  const Generator& g1 = net.generators[0];
  EXPECT_EQ(g1.pg, 80.0);
  EXPECT_EQ(g1.qg, 5.0);
  // Power limits are fractions of the nominal power: 0.9 and 0.1 of 200 MW give 180 and 20 MW.
  EXPECT_DOUBLE_EQ(g1.pmax, 0.9 * 200.0);
  EXPECT_DOUBLE_EQ(g1.pmin, 0.1 * 200.0);
  EXPECT_EQ(g1.qmax, k_inf);
  EXPECT_EQ(g1.qmin, -k_inf);
  EXPECT_EQ(g1.vg, 1.02);  // a slack generator's set point is its bus's v_mag_pu_set, not its own column
  EXPECT_EQ(g1.mbase, 100.0);
  EXPECT_TRUE(g1.in_service);
  EXPECT_EQ(g1.energy_source, EnergySource::other);
  // Coefficients run from the highest order down, and their count follows the order. The quadratic
  // cost here needs three (0.01, 20, 0), the linear one of the next generator two (15, 0), and a
  // generator that states no cost gets no cost object at all.
  EXPECT_EQ(g1.cost, (GenCost{2, 0.0, 0.0, 3, {0.01, 20.0, 0.0}}));
  const Generator& g2 = net.generators[1];
  EXPECT_EQ(g2.pmax, 0.0);  // no p_nom: PyPSA's default 0
  EXPECT_EQ(g2.pmin, 0.0);
  EXPECT_FALSE(g2.in_service);
  EXPECT_EQ(g2.cost, (GenCost{2, 0.0, 0.0, 2, {15.0, 0.0}}));
  EXPECT_FALSE(net.generators[2].cost.has_value());
  EXPECT_EQ(net.generators[2].pmax, 10.0);

  // Branches: lines first, then transformers.
  ASSERT_EQ(net.branches.size(), 2u);
  const Branch& line = net.branches[0];
  // The base impedance is V² / S = 100 ohm. Ohms are divided by it and siemens multiplied, so r is
  // 0.01, x is 0.1 and b is 0.02, half of which sits at each end.
  const double z = 100.0 * 100.0 / 100.0;
  EXPECT_EQ(line.from, 1u);
  EXPECT_EQ(line.to, 2u);
  EXPECT_DOUBLE_EQ(line.r, 1.0 / z);
  EXPECT_DOUBLE_EQ(line.x, 10.0 / z);
  EXPECT_DOUBLE_EQ(line.b, 0.0002 * z);
  ASSERT_TRUE(line.charging.has_value());
  EXPECT_DOUBLE_EQ(line.charging->g_fr, 0.00001 * z / 2);
  EXPECT_DOUBLE_EQ(line.charging->b_to, 0.0002 * z / 2);
  EXPECT_EQ(line.rate_a, 150.0);
  // Lines keep a tap of 0, whereas a transformer that states no ratio reads as 1.0, as the
  // small-rating test checks.
  EXPECT_EQ(line.tap, 0.0);
  EXPECT_EQ(line.angmin, -30.0);
  EXPECT_EQ(line.angmax, 30.0);
  // No model column: PyPSA's default t model, read as its exact pi equivalent.
  const Branch& transformer = net.branches[1];
  // The cells are per unit on the transformer's own 200 MVA. On the 100 MVA system base the
  // impedance halves to 0.005 + 0.04i, and the shunt admittance doubles to 0.001 + 0.002i. Both
  // must be rebased before the T is converted.
  expect_pi_ends(transformer,
                 t_seen_from_terminals(std::complex<double>{0.01, 0.08} * 100.0 / 200.0,
                                       std::complex<double>{0.0005, 0.001} * 200.0 / 100.0),
                 "T1");
  EXPECT_EQ(transformer.rate_a, 200.0);
  EXPECT_EQ(transformer.tap, 1.05);
  EXPECT_EQ(transformer.shift, -2.0);
  // Transformers get the wide default limits; a stated angle column is reported as dropped, as a
  // later test shows.
  EXPECT_EQ(transformer.angmin, -360.0);

  ASSERT_EQ(net.storage.size(), 1u);
  const Storage& unit = net.storage[0];
  EXPECT_EQ(unit.bus, 3u);
  // An energy rating of 100 beside a power of 25 amounts to four hours at full power.
  EXPECT_EQ(unit.energy_rating, 100.0);
  EXPECT_EQ(unit.charge_rating, 25.0);
  EXPECT_EQ(unit.thermal_rating, 25.0);
  EXPECT_EQ(unit.energy, 30.0);
  EXPECT_EQ(unit.charge_efficiency, 0.95);
  EXPECT_EQ(unit.discharge_efficiency, 0.9);
  EXPECT_EQ(unit.qmax, k_inf);

  ASSERT_EQ(net.hvdc.size(), 1u);
  const Hvdc& link = net.hvdc[0];
  EXPECT_EQ(link.pf, 100.0);
  // The loss factor is one minus the efficiency, so 100 MW sent loses 2 MW and 98 MW arrive. The
  // comparison allows for rounding because 1.0 - 0.98 is not exact in binary.
  EXPECT_DOUBLE_EQ(link.loss1, 1.0 - 0.98);
  EXPECT_DOUBLE_EQ(link.pt, 100.0 - (1.0 - 0.98) * 100.0);
  EXPECT_EQ(link.pmin, -400.0);
  EXPECT_EQ(link.pmax, 400.0);
  EXPECT_EQ(link.vf, 1.0);
  EXPECT_EQ(link.qmaxf, 0.0);

  // Element names other than the writer's own counters have no canonical field.
  const auto names_dropped = [](std::string_view file, int rows) {
    // Both counts come from the same number because each fixture row of these tables states a
    // name.
    return core::str_cat("READ.PYPSA.FIELD_DROPPED ", file, ": column(s) `name` dropped: no canonical field holds them (",
                         rows, " of ", rows, " row(s) state a value)");
  };
  // Findings follow the order in which tables are handled, and the files left over come last in
  // byte order, which puts `Extra.CSV` before the lower-case names. That file also shows that an
  // upper-case extension still counts as CSV. Within generators.csv the set point finding precedes
  // the one for dropped columns, so reordering the reader's checks breaks this list.
  EXPECT_EQ(pypsa_test::finding_lines(findings.findings),
            (std::vector<std::string>{
                names_dropped("loads.csv", 2), names_dropped("shunt_impedances.csv", 1),
                "READ.PYPSA.FIELD_DROPPED generators.csv: 1 PV/slack generator v_mag_pu_set value(s) dropped: such a "
                "generator takes its bus's v_mag_pu_set, as PyPSA does",
                names_dropped("generators.csv", 3), names_dropped("lines.csv", 1),
                names_dropped("transformers.csv", 1), names_dropped("storage_units.csv", 1),
                "READ.PYPSA.VALUE_APPROXIMATED links.csv: 1 links read as HVDC lines; PyPSA links carry no reactive "
                "or voltage data (q limits 0, voltage setpoints 1.0)",
                names_dropped("links.csv", 1),
                "READ.PYPSA.TABLE_UNSUPPORTED stores.csv ignored (1 rows): PyPSA stores are not mapped",
                "READ.PYPSA.TABLE_UNSUPPORTED `Extra.CSV` ignored: only the static element tables are read (time "
                "series and other tables are not modeled)",
                "READ.PYPSA.TABLE_UNSUPPORTED `carriers.csv` ignored: only the static element tables are read (time "
                "series and other tables are not modeled)",
                "READ.PYPSA.TABLE_UNSUPPORTED `lines-s_max_pu.csv` ignored: only the static element tables are read "
                "(time series and other tables are not modeled)"}));
  for (const core::Diagnostic& finding : findings.findings) {
    EXPECT_EQ(finding.severity, core::Severity::Warning);
    EXPECT_TRUE(finding.spans.empty());
  }
}

// Reads the same opened folder twice, first with an empty set and then with one series file named
// in it. The second list must equal the first minus that file's finding, which shows that the set
// silences nothing else.
TEST(PypsaReader, SeriesFilesPassedInAreNotReportedAsIgnored) {
  auto folder = PypsaFolder::open(directory_source(fixture_folder("grid")));
  ASSERT_TRUE(folder.ok());
  FindingCollector all;
  ASSERT_TRUE(read_pypsa_csv(folder.value(), all, TextSet{}).ok());
  FindingCollector findings;
  TextSet series{"lines-s_max_pu.csv"};
  auto read = read_pypsa_csv(folder.value(), findings, series);
  ASSERT_TRUE(read.ok());
  std::vector<std::string> expected = pypsa_test::finding_lines(all.findings);
  // Makes sure the line about to be popped is the one for the series file. A position of 0 means
  // that the finding starts with this text.
  ASSERT_EQ(expected.back().find("READ.PYPSA.TABLE_UNSUPPORTED `lines-s_max_pu.csv` ignored"), 0u);
  expected.pop_back();
  EXPECT_EQ(pypsa_test::finding_lines(findings.findings), expected);
}

// Names become ids only if all of them parse as positive integers of 64 bits with distinct values.
// A single name that breaks this, such as `0`, `-1`, ` 1` or a second spelling of the same number,
// makes the whole table fall back to ids 1, 2, ... in row order, with the texts kept as names.
TEST(PypsaReader, BusNumberingSchemes) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::uint64_t> ids;
    // True for the fallback numbering, where the name would otherwise be lost; a numeric name is
    // already held by the id.
    bool named;
  };
  const Case cases[] = {
      {{"1", "2", "3"}, {1, 2, 3}, false},
      {{"3", "+7", "12"}, {3, 7, 12}, false},
      {{"18446744073709551615", "2"}, {18446744073709551615ULL, 2}, false},
      {{"1", "01"}, {1, 2}, true},  // equal values
      {{"0", "2"}, {1, 2}, true},
      {{"-1", "2"}, {1, 2}, true},
      {{"bus_a", "2"}, {1, 2}, true},
      {{"18446744073709551616", "2"}, {1, 2}, true},  // overflow
      {{" 1", "2"}, {1, 2}, true},
  };
  for (const Case& c : cases) {
    kelvane::testing::TempDir dir;
    std::string buses = "name,v_nom\n";
    for (const std::string& name : c.names) buses += name + ",10\n";
    // The load refers to the last bus by its exact text, so each numbering scheme is also tested
    // through a reference from another table.
    std::string loads = "name,bus\nl," + c.names.back() + "\n";
    FindingCollector findings;
    auto read = read_files({{"buses.csv", buses}, {"loads.csv", loads}}, findings, dir);
    // The largest unsigned 64-bit value still parses as an id, but the read then refuses it
    // because ids must fit a signed integer. One more than that value does not parse at all, so
    // that case falls back to row numbers and succeeds.
    if (c.ids.front() > 9223372036854775807ULL) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(display_case_error(read.error()),
                "PyPSA CSV read error: bus id 18446744073709551615 is outside the int64 id space");
      continue;
    }
    ASSERT_TRUE(read.ok()) << c.names.front() << ": " << display_case_error(read.error());
    const auto& buses_read = read.value()->buses;
    ASSERT_EQ(buses_read.size(), c.ids.size());
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ(buses_read[i].id, c.ids[i]) << c.names[i];
      EXPECT_EQ(buses_read[i].name.has_value(), c.named) << c.names[i];
      if (c.named) {
        EXPECT_EQ(*buses_read[i].name, c.names[i]);
      }
    }
    EXPECT_EQ(read.value()->loads[0].bus, c.ids.back());
  }
}

// The first bus id is 2^63, the smallest value outside the signed range. No other table is
// present, so the refusal does not depend on an element that refers to the bus.
TEST(PypsaReader, NumericNameAboveTheSignedRangeIsRefusedByTheReferenceCheck) {
  kelvane::testing::TempDir dir;
  FindingCollector findings;
  auto read = read_files({{"buses.csv", "name,v_nom\n9223372036854775808,10\n1,10\n"}}, findings, dir);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(display_case_error(read.error()),
            "PyPSA CSV read error: bus id 9223372036854775808 is outside the int64 id space");
}

// `07` has the same value as bus `7`, yet references are looked up by text and not by number, so
// the read fails.
TEST(PypsaReader, NumericReferencesMatchTheTextAsWritten) {
  kelvane::testing::TempDir dir;
  FindingCollector findings;
  auto read = read_files({{"buses.csv", "name,v_nom\n7,10\n8,10\n"}, {"loads.csv", "name,bus\nl,07\n"}}, findings, dir);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(display_case_error(read.error()),
            "PyPSA CSV read error: loads.csv row 1: column `bus` references unknown bus `07`");
}

// PyPSA's export leaves out a column whose every cell holds PyPSA's default; PyPSA reads it back
// as that default, and so does the reader.
TEST(PypsaReader, AbsentColumnsTakePypsasDefaults) {
  kelvane::testing::TempDir dir;
  FindingCollector findings;
  auto read = read_files({{"buses.csv", "name\na\nb\n"},
                          {"lines.csv", "name,bus0,bus1,x\nl,a,b,0.5\n"},
                          {"generators.csv", "name,bus,p_set\ng,a,5\n"},
                          {"storage_units.csv", "name,bus,p_nom\ns,b,10\n"}},
                         findings, dir);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  const BalancedNetworkTables& net = read.value().tables();
  for (const Bus& bus : net.buses) {
    // Without v_nom a bus is at 1 kV, which, with the default 1 MVA base, is what makes the line's
    // ohms equal its per-unit value.
    EXPECT_EQ(bus.base_kv, 1.0);
    EXPECT_EQ(bus.vmax, k_inf);
    EXPECT_EQ(bus.vmin, 0.0);
  }
  EXPECT_DOUBLE_EQ(net.branches[0].x, 0.5);  // 1 kV on 1 MVA: 1 ohm per unit
  EXPECT_EQ(net.generators[0].pg, 5.0);
  // The nominal power defaults to 0 and so does the limit, although the set point is 5. The reader
  // keeps both values and does not widen the limit to fit.
  EXPECT_EQ(net.generators[0].pmax, 0.0);
  EXPECT_EQ(net.storage[0].energy_rating, 10.0);  // max_hours 1
}

// Covers a folder without network.csv, control words in mixed case, tables that hold a header and
// no rows, and a file that is not CSV, which raises no finding.
TEST(PypsaReader, DefaultsAndFallbacks) {
  kelvane::testing::TempDir dir;
  FindingCollector findings;
  // No network.csv: the folder's name and base MVA 1; a line of 10 ohm on a 100 kV bus.
  auto read = read_files({{"buses.csv", "name,v_nom\na,100\nb,100\n"},
                          {"lines.csv", "name,bus0,bus1,x\nl,a,b,10\n"},
                          {"generators.csv", "name,bus,control,p_set\ng,a,SLACK,-50\nh,b,slack,\n"},
                          {"stores.csv", "name,bus\n"},
                          {"links.csv", "name,bus0,bus1\n"},
                          {"notes.txt", "x"}},
                         findings, dir);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  const BalancedNetworkTables& net = read.value().tables();
  EXPECT_EQ(net.name, dir.path().filename().string());
  EXPECT_EQ(net.base_mva, 1.0);
  // Neither bus states coordinates, so there is no geographic data at all, not an empty record.
  EXPECT_FALSE(net.geo.has_value());
  // 100 kV on 1 MVA is a base of 10000 ohm, so 10 ohm becomes 0.001.
  EXPECT_DOUBLE_EQ(net.branches[0].x, 10.0 / (100.0 * 100.0 / 1.0));
  EXPECT_EQ(net.branches[0].angmin, -360.0);
  EXPECT_EQ(net.branches[0].angmax, 360.0);
  EXPECT_EQ(net.branches[0].rate_a, 0.0);
  // "slack" on generators of two buses makes both reference buses.
  EXPECT_EQ(net.buses[0].kind, BusKind::ref);
  EXPECT_EQ(net.buses[1].kind, BusKind::ref);
  EXPECT_EQ(net.generators[0].pmax, 0.0);
  EXPECT_EQ(net.generators[0].mbase, 1.0);
  EXPECT_EQ(net.generators[1].pmax, 0.0);
  // Empty stores and links raise nothing; the element names have no canonical field.
  EXPECT_EQ(pypsa_test::finding_lines(findings.findings),
            (std::vector<std::string>{"READ.PYPSA.FIELD_DROPPED generators.csv: column(s) `name` dropped: no canonical "
                                      "field holds them (2 of 2 row(s) state a value)",
                                      "READ.PYPSA.FIELD_DROPPED lines.csv: column(s) `name` dropped: no canonical field "
                                      "holds them (1 of 1 row(s) state a value)"}));
}

// An empty name and a base power that is no number are treated like absent ones: the folder's name
// and 1 MVA step in, and the read does not fail.
TEST(PypsaReader, NetworkNameAndCoordinateSpace) {
  kelvane::testing::TempDir dir;
  FindingCollector findings;
  auto read = read_files({{"network.csv", "name,kelvane_base_mva\n,abc\n"},
                          {"buses.csv", "name,v_nom,x,y\na,10,500,20\nb,10,1,2\n"}},
                         findings, dir);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value()->name, dir.path().filename().string());
  EXPECT_EQ(read.value()->base_mva, 1.0);
  ASSERT_TRUE(read.value()->geo.has_value());
  // An x of 500 cannot be a longitude, so the coordinates are kept but the space is not called
  // geographic. One such bus is enough, although the other one would fit.
  EXPECT_EQ(read.value()->geo->space.kind, CoordinateSpaceKind::unknown);
}

// Each folder must stop the read with exactly this message. Rows are counted from 1 over data
// rows, and blank lines or lines of spaces do not count: in the second and third cases the
// nameless bus is reported as row 2 despite the empty lines before it.
TEST(PypsaReader, Failures) {
  struct Case {
    std::map<std::string, std::string> files;
    // Holds the text after the common prefix, which the loop adds.
    std::string_view message;
  };
  const std::string buses = "name,v_nom\na,10\nb,10\n";
  // Some failures are less obvious. An infinite v_nom is refused just like text, and a missing
  // s_nom defaults to 0, so it fails the same check as a negative one. A transformer without a
  // name is shown with empty quotes. The stores table is parsed even though stores are not mapped,
  // so a broken quote in it still fails the read.
  const Case cases[] = {
      {{{"network.csv", "name\nx\n"}}, "missing required `buses.csv`"},
      {{{"buses.csv", "name,v_nom\na,10\n\n,10\n"}}, "buses.csv row 2: missing bus name"},
      {{{"buses.csv", "name,v_nom\na,10\n\n   \n,10\n"}}, "buses.csv row 2: missing bus name"},
      {{{"buses.csv", "name,v_nom\na,10\nb,10\na,10\n"}}, "buses.csv: duplicate bus name `a`"},
      {{{"buses.csv", "name,v_nom\na,10\nb,x\n"}}, "buses.csv row 2: `v_nom` is not a finite number (`x`)"},
      {{{"buses.csv", "name,v_nom\na,inf\n"}}, "buses.csv row 1: `v_nom` is not a finite number (`inf`)"},
      {{{"buses.csv", "name\n"}}, "case has no buses or DC equipment"},
      {{{"buses.csv", buses}, {"loads.csv", "name,bus\nl,a\nm,\n"}}, "loads.csv row 2: missing bus reference `bus`"},
      {{{"buses.csv", buses}, {"lines.csv", "name,bus0,bus1\nl,a,c\n"}},
       "lines.csv row 1: column `bus1` references unknown bus `c`"},
      {{{"buses.csv", buses}, {"links.csv", "name,bus0\nl,a\n"}}, "links.csv row 1: missing bus reference `bus1`"},
      {{{"buses.csv", buses}, {"transformers.csv", "name,bus0,bus1,s_nom\nt1,a,b,nan\n"}},
       "transformers.csv row 1 (`t1`): s_nom must be positive to rebase impedances (got NaN)"},
      {{{"buses.csv", buses}, {"transformers.csv", "name,bus0,bus1,s_nom\nt1,a,b,1\n,a,b,-5\n"}},
       "transformers.csv row 2 (``): s_nom must be positive to rebase impedances (got -5)"},
      {{{"buses.csv", buses}, {"transformers.csv", "name,bus0,bus1\nt1,a,b\n"}},
       "transformers.csv row 1 (`t1`): s_nom must be positive to rebase impedances (got 0)"},
      {{{"buses.csv", buses}, {"stores.csv", "name\n\"x\n"}}, "stores.csv: unterminated quoted field (unbalanced `\"`)"},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps the files of one case out of the next.
    kelvane::testing::TempDir dir;
    FindingCollector findings;
    auto read = read_files(c.files, findings, dir);
    ASSERT_FALSE(read.ok()) << c.message;
    EXPECT_EQ(read.error().kind(), CaseErrorKind::FormatRead);
    EXPECT_EQ(display_case_error(read.error()), "PyPSA CSV read error: " + std::string{c.message});
  }
}

// The rating must be positive but has no lower bound near this value. On the 1 MVA base, 0.1 per
// unit at 0.001 MVA becomes 100.
TEST(PypsaReader, SmallTransformerRatingIsAccepted) {
  kelvane::testing::TempDir dir;
  FindingCollector findings;
  auto read = read_files({{"buses.csv", "name,v_nom\na,10\nb,10\n"},
                          {"transformers.csv", "name,bus0,bus1,s_nom,x\nt,a,b,0.001,0.1\n"}},
                         findings, dir);
  ASSERT_TRUE(read.ok());
  EXPECT_DOUBLE_EQ(read.value()->branches[0].x, 0.1 * 1.0 / 0.001);
  EXPECT_EQ(read.value()->branches[0].tap, 1.0);
}

TEST(PypsaReader, TheRatingIsTheFlowLimitOptimizeHolds) {
  // PyPSA limits a branch's flow to s_nom times s_max_pu; an infinite limit is none (rating 0). A
  // transformer's impedance stays on s_nom.
  struct Case {
    const char* table;
    // Pasted as the last two cells of the row. A trailing comma leaves s_max_pu empty, which
    // counts as 1, so `40,` gives a rating of 40.
    const char* cells;  // s_nom,s_max_pu
    double rating;
  };
  // An infinite s_nom appears for a line only, since a line's impedance is in ohms and does not
  // use the rating. The transformer cases keep a finite s_nom and reach an infinite limit through
  // s_max_pu.
  const Case cases[] = {
      {"lines.csv", "40,", 40.0},   {"lines.csv", "40,0.5", 20.0},      {"lines.csv", "inf,", 0.0},
      {"lines.csv", "40,inf", 0.0}, {"transformers.csv", "40,0.5", 20.0}, {"transformers.csv", "40,inf", 0.0},
  };
  for (const Case& c : cases) {
    kelvane::testing::TempDir dir;
    FindingCollector findings;
    auto read = read_files({{"network.csv", "name,kelvane_base_mva\nn,100\n"},
                            {"buses.csv", "name,v_nom\na,10\nb,10\n"},
                            {c.table, core::str_cat("name,bus0,bus1,x,s_nom,s_max_pu\nt,a,b,0.1,", c.cells, "\n")}},
                           findings, dir);
    ASSERT_TRUE(read.ok()) << display_case_error(read.error());
    const Branch& branch = read.value()->branches[0];
    EXPECT_EQ(branch.rate_a, c.rating) << c.table << " " << c.cells;
    // For the line, 10 kV on 100 MVA is a base of 1 ohm, so x stays 0.1. The transformer gives 0.1
    // × 100 / 40 = 0.25; using the reduced limit of 20 would wrongly give 0.5. The table name is
    // wrapped in a string_view because comparing two char pointers would compare addresses.
    EXPECT_DOUBLE_EQ(branch.x, std::string_view(c.table) == "lines.csv" ? 0.1 / 1.0 : 0.1 * 100.0 / 40.0)
        << c.table << " " << c.cells;
  }
}

// Links are handled before stores, so their two findings are already in the collector when the
// open quote in stores.csv fails the read. Failing must not clear them.
TEST(PypsaReader, FindingsRecordedBeforeAFailureStay) {
  kelvane::testing::TempDir dir;
  FindingCollector findings;
  auto read = read_files({{"buses.csv", "name,v_nom\na,10\nb,10\n"},
                          {"links.csv", "name,bus0,bus1\nk,a,b\n"},
                          {"stores.csv", "\"open"}},
                         findings, dir);
  ASSERT_FALSE(read.ok());
  ASSERT_EQ(findings.findings.size(), 2u);
  EXPECT_EQ(findings.findings[0].code(), "READ.PYPSA.VALUE_APPROXIMATED");
  EXPECT_EQ(findings.findings[1].code(), "READ.PYPSA.FIELD_DROPPED");
}

// Each table gives at most one finding for its unused columns, naming them in header order and
// counting the rows that state at least one of them. In the first case gen_2 leaves all four cells
// empty, hence 2 of 3 rows.
TEST(PypsaReader, ColumnsWithoutACanonicalFieldAreReportedOncePerTable) {
  struct Case {
    std::map<std::string, std::string> files;
    std::vector<std::string> findings;
  };
  const std::string buses = "name,v_nom\na,10\nb,10\n";
  const std::string dropped = "READ.PYPSA.FIELD_DROPPED ";
  // Names such as `load_12` or `line_3` are taken as the writer's counters even when the number
  // differs from the row, so they are not reported. For the repeated v_nom the last column is the
  // one read: the `x` in the earlier column would otherwise be refused as a number. Columns
  // without a usable name are identified by their position, counted from 1.
  const Case cases[] = {
      // Columns of several kinds, in header order, with the rows that state one of them.
      {{{"buses.csv", buses},
        {"generators.csv",
         "name,bus,p_nom,carrier,capital_cost,efficiency,p_nom_extendable\ngen_1,a,10,gas,5,0.4,True\ngen_2,b,10,,,,\n"
         "gen_3,b,10,,,,False\n"}},
       {dropped + "generators.csv: column(s) `carrier`, `capital_cost`, `efficiency`, `p_nom_extendable` dropped: no "
                  "canonical field holds them (2 of 3 row(s) state a value)"}},
      {{{"buses.csv", buses},
        {"storage_units.csv",
         "name,bus,p_nom,cyclic_state_of_charge,standing_loss\nstorage_1,a,10,true,0.01\n"}},
       {dropped + "storage_units.csv: column(s) `cyclic_state_of_charge`, `standing_loss` dropped: no canonical field "
                  "holds them (1 of 1 row(s) state a value)"}},
      // Empty cells carry nothing; the writer's own element names carry nothing either.
      {{{"buses.csv", "name,v_nom,carrier,unit\na,10,,\nb,10,,\n"},
        {"loads.csv", "name,bus,p_set\nload_1,a,1\nload_12,b,2\n"},
        {"lines.csv", "name,bus0,bus1,x\nline_3,a,b,1\n"}},
       {}},
      // A name that only looks like a counter, and links, whose names the writer never writes.
      {{{"buses.csv", buses}, {"loads.csv", "name,bus\nload_,a\nload_1x,b\n"}, {"links.csv", "name,bus0,bus1\nlink_1,a,b\n"}},
       {dropped + "loads.csv: column(s) `name` dropped: no canonical field holds them (2 of 2 row(s) state a value)",
        "READ.PYPSA.VALUE_APPROXIMATED links.csv: 1 links read as HVDC lines; PyPSA links carry no reactive or voltage "
        "data (q limits 0, voltage setpoints 1.0)",
        dropped + "links.csv: column(s) `name` dropped: no canonical field holds them (1 of 1 row(s) state a value)"}},
      // An unnamed column, a column whose name a later one repeats, and fields past the header.
      {{{"buses.csv", "name,v_nom,,v_nom\na,x,1,10\nb,10,,10,extra\n"}},
       {dropped + "buses.csv: column(s) column 2 (`v_nom` repeated), column 3 (unnamed), fields past the header "
                  "dropped: no canonical field holds them (2 of 2 row(s) state a value)"}},
      // Transformers keep no angle limits.
      {{{"buses.csv", buses},
        {"transformers.csv", "name,bus0,bus1,s_nom,v_ang_min\ntransformer_1,a,b,10,-30\n"}},
       {dropped + "transformers.csv: column(s) `v_ang_min` dropped: no canonical field holds them (1 of 1 row(s) state "
                  "a value)"}},
      // network.csv: the assumed reference system says nothing more; another one, and later rows, are dropped.
      {{{"buses.csv", buses}, {"network.csv", "name,srid,pypsa_version\nn,4326,\n"}}, {}},
      {{{"buses.csv", buses}, {"network.csv", "name,srid,pypsa_version\nn,3857,0.26\nm,,\n"}},
       {dropped + "network.csv: column(s) `srid`, `pypsa_version` dropped: no canonical field holds them (1 of 1 "
                  "row(s) state a value)",
        dropped + "network.csv: 1 row(s) after the first dropped: a folder states one network"}},
      // A folder of one snapshot read as one network: only PyPSA's default label "now" carries nothing.
      {{{"buses.csv", buses}, {"snapshots.csv", ",snapshot\n0,now\n"}}, {}},
      {{{"buses.csv", buses}, {"snapshots.csv", ",snapshot,objective\n0,2015-01-01,1\n"}},
       {dropped + "snapshots.csv: 1 snapshot label(s) dropped (the first `2015-01-01`): a folder read as one network "
                  "has no time axis",
        dropped + "snapshots.csv: column(s) `objective` dropped: no canonical field holds them (1 of 1 row(s) state a "
                  "value)"}},
  };
  for (const Case& c : cases) {
    kelvane::testing::TempDir dir;
    FindingCollector findings;
    auto read = read_files(c.files, findings, dir);
    ASSERT_TRUE(read.ok()) << display_case_error(read.error());
    // Labels a failure with the last file name in map order. As buses.csv sorts first, that is a
    // table under test whenever the case has a second file.
    EXPECT_EQ(pypsa_test::finding_lines(findings.findings), c.findings) << c.files.rbegin()->first;
    for (const core::Diagnostic& finding : findings.findings) EXPECT_EQ(finding.severity, core::Severity::Warning);
  }
}

// The extras object of the JSON text, as a read keeps it.
Extras pypsa_extras_of(std::string_view json) {
  // The tree is built with sorted keys, so the order in which the JSON text lists them does not
  // affect the comparison.
  auto tree = core::json::parse_value_tree(json, core::json::ObjectOrder::sorted);
  // An ASSERT macro cannot be used here because it returns without a value, and this function has
  // to return one.
  EXPECT_TRUE(tree.ok());
  return Extras{std::move(tree).value()};
}

// Nine rows cover typed lines, untyped lines and typed lines that give no impedance. The last kind
// is dropped with a warning and the read goes on, unlike the bad cells and references that make it
// fail.
TEST(PypsaReader, LinesOfAStandardTypeTakeTheTypesImpedance) {
  kelvane::testing::TempDir dir;
  FindingCollector findings;
  auto read = read_files(
      {{"network.csv", "name,kelvane_base_mva\nn,100\n"},
       {"buses.csv", "name,v_nom\na,380\nb,380\n"},
       {"lines.csv",
        "name,bus0,bus1,type,length,num_parallel,r,x,b,s_nom\n"
        "line_1,a,b,Al/St 240/40 4-bundle 380.0,12.5,2,,,,1000\n"    // typed, no impedance
        "line_2,a,b,Al/St 240/40 4-bundle 380.0,3,,0,0,0.001,\n"     // typed, num_parallel defaulted to 1
        "line_3,a,b,Al/St 240/40 2-bundle 220.0,7,1,0.5,4,,\n"       // typed, another impedance stated
        "line_4,a,b,,2.5,n/a,1,10,,\n"                               // no type: only the extras
        "line_5,a,b,,,,1,10,,\n"
        "line_6,a,b,No Such Type,5,1,1,10,,\n"                       // refused: unknown type
        "line_7,a,b,NAYY 4x50 SE,,1,1,10,,\n"                        // refused: no length
        "line_8,a,b,NAYY 4x50 SE,1,0,1,10,,\n"                       // refused: no circuit
        "line_9,a,b,Unknown Too,1,1,1,10,,\n"}},
      findings, dir);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  const auto& lines = read.value()->branches;
  ASSERT_EQ(lines.size(), 5u);
  // 1444 ohm, from the voltage of the buses. The third line uses a 220 kV type on 380 kV buses and
  // is still rebased with 380.
  const double z = 380.0 * 380.0 / 100.0;
  // The published figures of the two types (ohm/km, nF/km at 50 Hz), scaled as PyPSA scales them.
  struct Expected {
    double r_km, x_km, c_km, length, parallel;
  };
  // The length and circuit count repeat the cells of the first three rows. For line_1 the
  // resistance is 0.03 × 12.5 / 2 = 0.1875 ohm before it is divided by the base. The third row
  // must not show its stated 1, 0.5 and 4.
  const Expected expected[] = {{0.03, 0.246, 13.8, 12.5, 2.0}, {0.03, 0.246, 13.8, 3.0, 1.0}, {0.06, 0.301, 12.5, 7.0, 1.0}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Expected& e = expected[i];
    EXPECT_DOUBLE_EQ(lines[i].r, e.r_km * e.length / e.parallel / z) << i;
    EXPECT_DOUBLE_EQ(lines[i].x, e.x_km * e.length / e.parallel / z) << i;
    // Capacitance turns into susceptance by 2πf, with 1e-9 for nanofarads. Parallel circuits add
    // their charging, so the count multiplies here but divides r and x above.
    EXPECT_DOUBLE_EQ(lines[i].b, 2.0 * std::numbers::pi * 50.0 * e.c_km * 1e-9 * e.length * e.parallel * z) << i;
  }
  EXPECT_EQ(lines[0].rate_a, 1000.0);
  EXPECT_EQ(lines[0].extras,
            pypsa_extras_of(R"({"pypsa_length":12.5,"pypsa_num_parallel":2.0,"pypsa_type":"Al/St 240/40 4-bundle 380.0"})"));
  // num_parallel was used as 1 for the impedance, but the empty cell is not recorded, so the
  // extras tell a stated 1 (next line) from a defaulted one.
  EXPECT_EQ(lines[1].extras, pypsa_extras_of(R"({"pypsa_length":3.0,"pypsa_type":"Al/St 240/40 4-bundle 380.0"})"));
  EXPECT_EQ(lines[2].extras,
            pypsa_extras_of(R"({"pypsa_length":7.0,"pypsa_num_parallel":1.0,"pypsa_type":"Al/St 240/40 2-bundle 220.0"})"));
  // A cell that is no number is kept as its text; a line without a type keeps its stated impedance.
  EXPECT_EQ(lines[3].extras, pypsa_extras_of(R"({"pypsa_length":2.5,"pypsa_num_parallel":"n/a"})"));
  EXPECT_DOUBLE_EQ(lines[3].x, 10.0 / z);
  EXPECT_TRUE(lines[4].extras.empty());
  // Dropped lines are grouped by reason: line_6 and line_9 have unknown types, line_7 and line_8
  // lack a length or a circuit. The last count covers kept lines only, namely line_2 and line_3,
  // although the dropped rows state an impedance too.
  EXPECT_EQ(pypsa_test::finding_lines(findings.findings),
            (std::vector<std::string>{
                "READ.PYPSA.RECORD_DROPPED lines.csv: 2 line(s) dropped (the first `line_6`): their standard type is "
                "not one PyPSA publishes, so they have no impedance",
                "READ.PYPSA.RECORD_DROPPED lines.csv: 2 line(s) dropped (the first `line_7`): a standard type needs a "
                "positive length and num_parallel to give an impedance",
                "READ.PYPSA.FIELD_DROPPED lines.csv: 2 line(s) state r, x or b beside a standard type; the type's "
                "values were read, as PyPSA does"}));
  EXPECT_EQ(findings.findings[0].severity, core::Severity::Warning);
}

// The first two rows share one type but differ in circuit count, tap position and model. The third
// has an unknown type and is dropped, so the untyped transformer_4 ends up at index 2.
TEST(PypsaReader, TransformersOfAStandardTypeTakeTheTypesValues) {
  kelvane::testing::TempDir dir;
  FindingCollector findings;
  auto read = read_files(
      {{"network.csv", "name,kelvane_base_mva\nn,100\n"},
       {"buses.csv", "name,v_nom\nhv,110\nlv,20\n"},
       {"transformers.csv",
        "name,bus0,bus1,type,num_parallel,tap_position,s_nom,x,model\n"
        "transformer_1,hv,lv,40 MVA 110/20 kV,,,,,pi\n"
        "transformer_2,hv,lv,40 MVA 110/20 kV,2,3,40,0.5,\n"
        "transformer_3,hv,lv,40 MVA 110/30 kV,,,,,\n"
        "transformer_4,hv,lv,,,,25,0.1,\n"}},
      findings, dir);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  const auto& branches = read.value()->branches;
  ASSERT_EQ(branches.size(), 3u);
  // The published figures of the type: 40 MVA, vsc 11.2 %, vscr 0.302 %, pfe 31 kW, i0 0.08 %,
  // phase shift 150 degrees, tap step 1.5 % around position 0.
  const double s_nom = 40.0;
  for (std::size_t i = 0; i < 2; ++i) {
    const double parallel = i == 0 ? 1.0 : 2.0;
    const double position = i == 0 ? 0.0 : 3.0;
    const double r = 0.00302;
    // The short-circuit voltage is the magnitude of the impedance, so the reactance is what
    // remains once the resistive part is taken out: √(0.112² − 0.00302²).
    const double x = std::sqrt(0.112 * 0.112 - r * r);
    // Iron losses in kW over the rating in kW: 31 / 40000 = 0.000775 per unit.
    const double g = 31.0 / (1000.0 * s_nom);
    // The no-load current is the magnitude of the shunt admittance, and the loss part is removed
    // from it the same way, leaving about 0.000198. The sign is negative because the magnetising
    // branch is inductive.
    const double b = -std::sqrt(0.0008 * 0.0008 - g * g);
    // The first states the pi model (half the shunt at each end), the second PyPSA's default t model.
    const std::complex<double> series = std::complex<double>{r, x} / parallel * 100.0 / s_nom;
    // Two units in parallel halve the series impedance and double the shunt, and rebasing to 100
    // MVA also moves the two in opposite directions.
    const std::complex<double> shunt = std::complex<double>{g, b} * parallel * s_nom / 100.0;
    expect_pi_ends(branches[i], i == 0 ? PiEnds{series, shunt / 2.0} : t_seen_from_terminals(series, shunt),
                   std::to_string(i));
    // The rating is the type's 40 MVA for both rows; two parallel units do not double it.
    EXPECT_EQ(branches[i].rate_a, s_nom);
    EXPECT_EQ(branches[i].shift, 150.0);
    // An empty tap position is the neutral one with ratio 1. Position 3 gives 1 + 3 × 0.015 =
    // 1.045.
    EXPECT_DOUBLE_EQ(branches[i].tap, 1.0 + position * 0.015) << i;
  }
  // Without a shunt the default T model leaves the series value unchanged, so 0.1 on 25 MVA is
  // simply rebased to 0.4.
  EXPECT_DOUBLE_EQ(branches[2].x, 0.1 * 100.0 / 25.0);
  EXPECT_EQ(pypsa_test::finding_lines(findings.findings),
            (std::vector<std::string>{
                "READ.PYPSA.RECORD_DROPPED transformers.csv: 1 transformer(s) dropped (the first `transformer_3`): their standard "
                "type is not one PyPSA publishes, so they have no impedance",
                "READ.PYPSA.FIELD_DROPPED transformers.csv: 1 transformer(s) state r, x, g, b or s_nom beside a "
                "standard type; the type's values were read, as PyPSA does"}));
}

TEST(PypsaReader, RegulatingGeneratorsTakeTheirBusSetPoint) {
  struct Case {
    const char* name;
    const char* generators;
    // In generator order, while the kinds below are in bus order; the two lists can differ in
    // length, as in the last case.
    std::vector<double> vg;
    std::vector<BusKind> kinds;
    std::vector<std::string> findings;
  };
  // Only a value that differs from the bus's is reported. The slack generator's 1.02 equals its
  // bus and loses nothing, so the count is 1, for the PV generator's 1.1. In the last case
  // lower-case `pv` works as well, both generators on bus b get 1.03, and the folder reads without
  // a reference bus.
  const Case cases[] = {
      {"pv_and_slack", "name,bus,control\ngen_1,a,Slack\ngen_2,b,PV\ngen_3,c,PQ\n", {1.02, 1.03, 1.0},
       {BusKind::ref, BusKind::pv, BusKind::pq}, {}},
      // A generator column PyPSA does not have: a PQ generator keeps it, a regulating one takes its bus's.
      {"stated_on_generators", "name,bus,control,v_mag_pu_set\ngen_1,a,Slack,1.02\ngen_2,b,PV,1.1\ngen_3,c,PQ,0.97\n",
       {1.02, 1.03, 0.97}, {BusKind::ref, BusKind::pv, BusKind::pq},
       {"READ.PYPSA.FIELD_DROPPED generators.csv: 1 PV/slack generator v_mag_pu_set value(s) dropped: such a "
        "generator takes its bus's v_mag_pu_set, as PyPSA does"}},
      {"two_on_one_bus", "name,bus,control\ngen_1,b,PV\ngen_2,b,pv\n", {1.03, 1.03}, {BusKind::pq, BusKind::pv, BusKind::pq},
       {}},
  };
  for (const Case& c : cases) {
    kelvane::testing::TempDir dir;
    FindingCollector findings;
    auto read = read_files({{"buses.csv", "name,v_nom,v_mag_pu_set\na,110,1.02\nb,110,1.03\nc,110,0.99\n"},
                            {"generators.csv", c.generators}},
                           findings, dir);
    ASSERT_TRUE(read.ok()) << display_case_error(read.error());
    std::vector<double> vg;
    for (const Generator& g : read.value()->generators) vg.push_back(g.vg);
    // Whole lists are compared exactly, since set points are taken over without arithmetic and no
    // rounding is expected.
    EXPECT_EQ(vg, c.vg) << c.name;
    std::vector<BusKind> kinds;
    for (const Bus& bus : read.value()->buses) kinds.push_back(bus.kind);
    EXPECT_EQ(kinds, c.kinds) << c.name;
    EXPECT_EQ(pypsa_test::finding_lines(findings.findings), c.findings) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::tx
