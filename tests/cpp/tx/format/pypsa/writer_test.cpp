/*
 * Checks the PyPSA CSV folder that write_pypsa_csv makes from a network: the exact text of its
 * files, and the exact list and order of the findings that tell what the folder could not carry.
 * Most tests fill a small network in memory, write it, and compare files and findings with literal
 * strings. The round-trip tests then store the files in a temporary directory, read them again and
 * compare the new network with the first. Findings of a write sit in its output, while those of a
 * read go to a collector the caller passes in, so the two are checked apart.
 */
#include "tx/format/pypsa/writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <algorithm>
#include <tuple>
#include <vector>

#include "core/json/reader.h"
#include "core/output/artifacts.h"
#include "core/validation/text.h"
#include "tx/format/pypsa/findings.h"
#include "tx/format/pypsa/pypsa_test_support.h"
#include "tx/format/pypsa/reader.h"
#include "tx/format/pypsa/snapshots.h"
#include "tx/network/uids.h"
#include "support/non_finite.h"

namespace kelvane::tx::pypsa_writer_tests {
namespace {

// The findings of a write, then the one every write with generators in service ends with:
// PyPSA's optimize() holds them at the p_set the power flow needs.
std::vector<std::string> with_dispatch(std::vector<std::string> findings, std::size_t generators) {
  // Goes last because the lists are compared element by element, in order. The count is of
  // generators in service, not of all generators: one running and one idle generator give "1
  // generator(s)".
  findings.push_back("EMIT.PYPSA.VALUE_COLLAPSED " + std::to_string(generators) +
                     " generator(s) in service written with the p_set PyPSA's power flow needs: PyPSA's optimize() "
                     "holds a generator with a p_set at that dispatch (clear generators.p_set for a dispatch within "
                     "p_min_pu and p_max_pu)");
  return findings;
}


using pypsa_test::finding_lines;

using kelvane::testing::k_inf;

// Without a name the bus is expected under its id, so bus 2 appears as `2` in the files. The 100
// kV base, with the 100 MVA that pypsa_network_with sets, makes the base impedance 100² / 100 =
// 100 ohm, which the expected ohm and siemens values rest on.
Bus make_bus(std::uint64_t id, std::optional<std::string> name = std::nullopt, BusKind kind = BusKind::pq) {
  Bus bus;
  bus.id = id;
  bus.name = std::move(name);
  bus.kind = kind;
  bus.base_kv = 100.0;
  return bus;
}

// Both reactive limits are infinite so that a plain generator brings no finding about dropped q
// bounds. A test that wants this finding sets a finite limit itself.
Generator make_generator(std::uint64_t bus, double pmax) {
  Generator generator;
  generator.bus = bus;
  generator.pmax = pmax;
  generator.qmax = k_inf;
  generator.qmin = -k_inf;
  return generator;
}

// A network with a reference bus; `edit` fills the rest.
template <class Edit>
BalancedNetwork pypsa_network_with(Edit edit) {
  // The defaults are set before `edit` runs, so a test may replace them, as the one with a quoted
  // name does. The tables are then moved into the network, and nothing may use `body` afterwards.
  BalancedNetworkTables body;
  body.name = "net";
  body.base_mva = 100.0;
  edit(body);
  return BalancedNetwork{std::move(body)};
}

// Looking a file up with [] gives an empty text when the folder lacks it, so a comparison with
// expected text fails instead of crashing. To prove that a file is absent, use count() before any
// [] has added its key.
std::map<std::string, std::string> files_of(const PypsaCsvOutput& output) {
  std::map<std::string, std::string> files;
  for (const PypsaCsvFile& file : output.files) files.emplace(file.name, file.text);
  return files;
}

// Keeps the order of the output, which the sorted map of files_of loses. Tests that compare the
// file list compare this order too.
std::vector<std::string> file_names(const PypsaCsvOutput& output) {
  std::vector<std::string> names;
  for (const PypsaCsvFile& file : output.files) names.push_back(file.name);
  return names;
}

// Writes the output as a directory artifact and reads it back.
CaseResult<BalancedNetwork> pypsa_read_back(const PypsaCsvOutput& output, const kelvane::testing::TempDir& dir,
                                      FindingCollector& findings) {
  // The findings of the write travel with the artifacts, and those of the re-read go into the
  // caller's collector. The check on the write does not stop the helper, so after a failed write
  // the read still runs and the caller sees its result as well.
  auto emitted = core::write_artifacts(core::OutputTarget::path(dir / "out"), core::OutputLayout::Directory,
                                       core::OutputFidelity::Canonical, pypsa_csv_artifacts(output.files),
                                       output.findings);
  EXPECT_TRUE(emitted.ok()) << (emitted.ok() ? "" : core::display_error(emitted.error()));
  return read_pypsa_csv(pypsa_test::directory_source(dir / "out"), findings);
}

// A folder in full, byte for byte. Files for tables without records are not expected: there is no
// transformers.csv, shunt_impedances.csv, storage_units.csv or links.csv here.
TEST(PypsaWriter, WritesTheFolderTexts) {
  const BalancedNetwork network = pypsa_network_with([](BalancedNetworkTables& body) {
    // The comma forces CSV quoting and the inner quotes must be doubled, giving "Grid, ""north"""
    // in network.csv.
    body.name = "Grid, \"north\"";
    Bus located = make_bus(2, std::nullopt, BusKind::pv);
    // One bus with a location is enough to add the x and y columns for all rows, so bus A gets two
    // empty cells at its end.
    located.location = Location{1.5, 2.0, std::nullopt};
    body.buses = SharedList<Bus>{make_bus(1, "A", BusKind::ref), located};
    // An infinite pmax cannot be the nominal power. The row expects p_nom 1 with p_max_pu inf, and
    // p_set keeps the 0.5 unchanged.
    Generator first = make_generator(1, k_inf);
    first.pg = 0.5;
    // The coefficients run from the highest power down: 0.01 goes to marginal_cost_quadratic and
    // 20 to marginal_cost. The constant is 0, so no finding about a lost constant term is due.
    first.cost = GenCost{2, 0.0, 0.0, 3, {0.01, 20.0, 0.0}};
    Generator second = make_generator(2, 200.0);
    // Limits are written per unit of p_nom: 20 / 200 gives p_min_pu 0.1, and pmax itself gives
    // p_max_pu 1.
    second.pmin = 20.0;
    second.pg = 100.0;
    // A large value must come out in plain digits, a 1 with twenty zeros, not with an exponent.
    second.qg = 1e20;
    // Being out of service, this generator is written as PQ and does not count for the dispatch
    // finding. Bus 2 then has nothing to show that it is PV, which is the one other finding
    // expected.
    second.in_service = false;
    body.generators = SharedList<Generator>{first, second};
    Load load;
    load.bus = 2;
    load.p = 0.5;
    // A NaN load value is written as the text NaN, neither left empty nor turned into 0, and
    // brings no finding.
    load.q = std::numeric_limits<double>::quiet_NaN();
    body.loads = SharedList<Load>{load};
    Branch line;
    line.from = 1;
    line.to = 2;
    // Lines are written in ohm: 0.01 and 0.1 per unit times 100 ohm give r 1 and x 10.
    line.r = 0.01;
    line.x = 0.1;
    line.rate_a = 100.0;
    body.branches = SharedList<Branch>{line};
  });
  const PypsaCsvOutput output = write_pypsa_csv(network);
  EXPECT_EQ(file_names(output), (std::vector<std::string>{"network.csv", "snapshots.csv", "buses.csv",
                                                          "generators.csv", "loads.csv", "lines.csv"}));
  auto files = files_of(output);
  EXPECT_EQ(files["network.csv"], "name,srid,kelvane_base_mva\n\"Grid, \"\"north\"\"\",4326,100\n");
  EXPECT_EQ(files["snapshots.csv"], ",snapshot\n0,now\n");
  EXPECT_EQ(files["buses.csv"],
            "name,v_nom,v_mag_pu_set,v_mag_pu_min,v_mag_pu_max,x,y\n"
            "A,100,1,0.9,1.1,,\n"
            "2,100,1,0.9,1.1,1.5,2\n");
  EXPECT_EQ(files["generators.csv"],
            "name,bus,control,p_nom,p_set,q_set,p_min_pu,p_max_pu,marginal_cost,marginal_cost_quadratic,active\n"
            "gen_1,A,Slack,1,0.5,0,0,inf,20,0.01,true\n"
            "gen_2,2,PQ,200,100,100000000000000000000,0.1,1,0,0,false\n");
  EXPECT_EQ(files["loads.csv"], "name,bus,p_set,q_set,active\nload_1,2,0.5,NaN,true\n");
  EXPECT_EQ(files["lines.csv"],
            "name,bus0,bus1,r,x,b,g,s_nom,v_ang_min,v_ang_max,active\nline_1,A,2,1,10,0,0,100,-360,360,true\n");
  EXPECT_EQ(finding_lines(output.findings),
            with_dispatch({"EMIT.PYPSA.FIELD_DROPPED 1 bus record(s) lose fields buses.csv has no column for: PV/REF "
                           "type of a bus without generator in service"},
                          1));
}

// PyPSA holds a PV or slack bus at the bus's v_mag_pu_set: the regulating generator's set point goes
// there, and a re-read gives it back to the generator.
// An empty shunt in service at every bus: a bus that nothing in service reaches is left out of
// the folder.
std::vector<Shunt> reaching_shunts(const std::vector<Bus>& buses) {
  // The admittances stay at their defaults of zero, so these shunts keep the buses in the folder
  // without changing the electrical case. There is one shunt per bus, in the same order.
  std::vector<Shunt> shunts(buses.size());
  for (std::size_t i = 0; i < buses.size(); ++i) shunts[i].bus = buses[i].id;
  return shunts;
}

// Each case is checked twice: in the v_mag_pu_set column as written, and in the set points the
// generators have after a re-read. The second shows which generator gets a value back and which
// falls to the default 1.0.
TEST(PypsaWriter, VoltageSetPointsGoOnTheBus) {
  struct Case {
    const char* name;
    std::vector<BusKind> kinds;                         // of buses 1, 2, 3 (vm 0.98, 0.99, 1.01)
    std::vector<std::tuple<std::uint64_t, double, bool>> generators;  // bus, vg, in service
    std::string set_points;                             // the v_mag_pu_set column of buses.csv
    // One value for each generator in the order of `generators`, those out of service included,
    // since these are written and read back too.
    std::vector<double> read_back;                      // generator vg after a re-read
    std::vector<std::string> findings;
  };
  const std::string substituted = "EMIT.PYPSA.VALUE_SUBSTITUTED ";
  const std::string dropped = "EMIT.PYPSA.FIELD_DROPPED ";
  const std::string replaced_tail =
      " PV/slack bus voltage magnitude(s) written as their generator's set point: PyPSA holds a PV or slack bus at "
      "the bus v_mag_pu_set";
  const std::string dropped_tail =
      " generator voltage set point(s) dropped: PyPSA carries one set point per PV or slack bus (the bus "
      "v_mag_pu_set) and none on a generator";
  // In several_on_one_bus, bus 2 has magnitude 0.99 and generators at 1.1 (out of service), 1.04
  // and 1.02. The 1.04 replaces 0.99, while 1.1 and 1.02 are the two dropped. After the re-read
  // the idle generator has 1.0 and both running ones have 1.04. Bus 1 does not count as
  // substituted, because its generator's 0.98 equals its own magnitude.
  const Case cases[] = {
      {"pv_and_slack",
       {BusKind::ref, BusKind::pv, BusKind::pq},
       {{1, 1.05, true}, {2, 1.03, true}},
       "1.05 1.03 1.01",
       {1.05, 1.03},
       {substituted + "2" + replaced_tail}},
      // The first regulating generator in service decides; the others lose theirs (one out of
      // service is written PQ and reads back without the bus's).
      {"several_on_one_bus",
       {BusKind::ref, BusKind::pv, BusKind::pq},
       {{1, 0.98, true}, {2, 1.1, false}, {2, 1.04, true}, {2, 1.02, true}},
       "0.98 1.04 1.01",
       {0.98, 1.0, 1.04, 1.04},
       {substituted + "1" + replaced_tail, dropped + "2" + dropped_tail}},
      // A generator of a PQ bus has no set point in the folder.
      {"pq_bus",
       {BusKind::ref, BusKind::pq, BusKind::pq},
       {{1, 0.98, true}, {2, 1.02, true}, {3, 1.0, true}},
       "0.98 0.99 1.01",
       {0.98, 1.0, 1.0},
       {dropped + "1" + dropped_tail}},
      // A PV bus without a generator keeps its magnitude.
      {"pv_without_generator",
       {BusKind::ref, BusKind::pv, BusKind::pq},
       {{1, 0.98, true}},
       "0.98 0.99 1.01",
       {0.98},
       {dropped + "1 bus record(s) lose fields buses.csv has no column for: PV/REF type of a bus without "
                  "generator in service"}},
      // An out-of-service generator holds no bus: its bus keeps its magnitude and reads back PQ.
      {"pv_with_a_generator_out_of_service",
       {BusKind::ref, BusKind::pv, BusKind::pq},
       {{1, 0.98, true}, {2, 1.05, false}},
       "0.98 0.99 1.01",
       {0.98, 1.0},
       {dropped + "1 bus record(s) lose fields buses.csv has no column for: PV/REF type of a bus without "
                  "generator in service",
        dropped + "1" + dropped_tail}},
  };
  for (const Case& c : cases) {
    const BalancedNetwork network = pypsa_network_with([&](BalancedNetworkTables& body) {
      std::vector<Bus> buses;
      // The three magnitudes differ, so the written column shows whether a value came from the bus
      // or from a generator. Bus 1's generator is at 0.98 in every case but the first, so there it
      // causes no substitution.
      const double vm[] = {0.98, 0.99, 1.01};
      for (std::size_t i = 0; i < 3; ++i) {
        buses.push_back(make_bus(i + 1, std::nullopt, c.kinds[i]));
        buses.back().vm = vm[i];
      }
      body.buses = SharedList<Bus>{buses};
      std::vector<Generator> generators;
      for (const auto& [bus, vg, in_service] : c.generators) {
        generators.push_back(make_generator(bus, 10.0));
        generators.back().vg = vg;
        generators.back().in_service = in_service;
      }
      body.generators = SharedList<Generator>{generators};
      // Without these shunts a bus such as number 3, which often has no generator, would be left
      // out of the folder, and the column would have fewer than three values.
      body.shunts = SharedList<Shunt>{reaching_shunts(buses)};
    });
    const PypsaCsvOutput output = write_pypsa_csv(network);
    auto files = files_of(output);
    // The third cell of every data row.
    std::string set_points;
    std::istringstream rows(files["buses.csv"]);
    std::string row;
    // Takes the header line away, so that the loop sees data rows only.
    std::getline(rows, row);
    while (std::getline(rows, row)) {
      // Works for cells without quotes, as all cells here are. In `1,100,1.05,0.9,1.1` the second
      // comma is at index 5 and the third at 10, so the cut starts at 6 and takes 10 - 5 - 1 = 4
      // characters: `1.05`.
      const std::size_t second = row.find(',', row.find(',') + 1);
      if (!set_points.empty()) set_points += ' ';
      set_points += row.substr(second + 1, row.find(',', second + 1) - second - 1);
    }
    EXPECT_EQ(set_points, c.set_points) << c.name;
    // The set point belongs to the bus alone, so generators.csv must not even have a column of
    // that name.
    EXPECT_EQ(files["generators.csv"].find("v_mag_pu_set"), std::string::npos) << c.name;
    // The dispatch finding counts running generators only. In several_on_one_bus this gives 3 of
    // the 4.
    const std::size_t in_service = static_cast<std::size_t>(std::count_if(
        c.generators.begin(), c.generators.end(), [](const auto& g) { return std::get<2>(g); }));
    EXPECT_EQ(finding_lines(output.findings), with_dispatch(c.findings, in_service)) << c.name;

    // Made anew for each case, so a re-read never meets files that an earlier case left behind.
    kelvane::testing::TempDir dir;
    FindingCollector findings;
    auto again = pypsa_read_back(output, dir, findings);
    // Has to stop the test, because the next lines take the value of the result.
    ASSERT_TRUE(again.ok()) << display_case_error(again.error());
    std::vector<double> vg;
    for (const Generator& g : again.value()->generators) vg.push_back(g.vg);
    // Compared exactly: the decimal text in the folder must give back the same double.
    EXPECT_EQ(vg, c.read_back) << c.name;
  }
}

// The label of a bus is its key in every file, so it must be unique and must lead a re-read back
// to the same bus. Each case gives the buses, the label expected for each one in order, and the
// findings about changed labels.
TEST(PypsaWriter, BusLabels) {
  struct Case {
    std::vector<Bus> buses;
    std::vector<std::string> labels;
    std::vector<std::string> findings;
  };
  // These findings come from the write although their code starts with READ. Other tests look for
  // the same code in the output of a write to show that no name was changed.
  const std::string remapped = "READ.PYPSA.NAME_REMAPPED buses.csv: bus names ";
  const std::string remapped_tail = " collide with another bus name or id; those buses are keyed by their numeric id instead";
  const std::string suffixed = "bus ids that another bus has as its name are keyed by a suffixed form: ";
  // In the case with five buses, 2 and 6 share the name `a`, so both lose it, and bus 5 has an
  // empty name and becomes `5`. Bus 6 becomes `6`, but bus 2 cannot be `2`, since bus 9 has that
  // name, and becomes `2_1`. When `2_1` is itself a name in use, as in the case after the swapped
  // names, the suffix counts on to `2_2`.
  const Case cases[] = {
      {{make_bus(3, "3")}, {"3"}, {}},
      // A bus never takes a text another bus has as its name: bus 3 cannot be "3".
      {{make_bus(3), make_bus(7, "3")}, {"3_1", "3"}, {"READ.PYPSA.NAME_REMAPPED buses.csv: " + suffixed + "3 as `3_1`"}},
      {{make_bus(1, "X"), make_bus(2, "X"), make_bus(4, "Y")}, {"1", "2", "Y"}, {remapped + "`X`" + remapped_tail}},
      {{make_bus(1, "b"), make_bus(2, "a"), make_bus(5, ""), make_bus(6, "a"), make_bus(9, "2")},
       {"b", "2_1", "5", "6", "2"},
       {remapped + "``, `a`" + remapped_tail + "; " + suffixed + "2 as `2_1`"}},
      // Names that a re-read numbers by position keep their names, decimal or not.
      {{make_bus(1, "2"), make_bus(2, "1"), make_bus(3, "bus_a")}, {"2", "1", "bus_a"}, {}},
      {{make_bus(1, "0"), make_bus(2, "1"), make_bus(3, "2")}, {"0", "1", "2"}, {}},
      {{make_bus(5, "1"), make_bus(6, "01")}, {"1", "01"}, {}},  // equal values: numbered by position
      // All labels numeric: a re-read takes them as bus numbers, so each must be its bus's own number.
      {{make_bus(7, "+7"), make_bus(8, "8")}, {"+7", "8"}, {}},
      {{make_bus(5, "7"), make_bus(9)}, {"5", "9"}, {remapped + "`7`" + remapped_tail}},
      {{make_bus(1, "2"), make_bus(2, "1")},
       {"1_1", "2_1"},
       {remapped + "`1`, `2`" + remapped_tail + "; " + suffixed + "1 as `1_1`, 2 as `2_1`"}},
      {{make_bus(1, "2_1"), make_bus(2, "2"), make_bus(3, "2")},
       {"2_1", "2_2", "3"},
       {remapped + "`2`" + remapped_tail + "; " + suffixed + "2 as `2_2`"}},
      {{make_bus(1, "a\nb"), make_bus(2, "c\r\nd")},
       {"a b", "c  d"},
       {"EMIT.PYPSA.VALUE_SUBSTITUTED 2 text field(s) written with their line breaks replaced by blanks: PyPSA CSV "
        "rows hold single-line texts"}},
  };
  for (const Case& c : cases) {
    const BalancedNetwork network = pypsa_network_with([&](BalancedNetworkTables& body) {
      body.buses = SharedList<Bus>{c.buses};
      // The first bus becomes the reference and gets the generator below, so findings about a
      // missing reference or a lost bus type stay out of the label cases. The change is made in
      // the network's list, as the case itself is const.
      body.buses.edit().front().kind = BusKind::ref;
      body.generators = SharedList<Generator>{make_generator(c.buses.front().id, 10.0)};
      Load load;
      // The load stands at the last bus, to show that loads.csv refers to a bus by its final label
      // and not by its id or its first name.
      load.bus = c.buses.back().id;
      Load missing;
      // No bus has this id. The load is still written, with the bare number 404 as its bus, and no
      // finding is expected for it.
      missing.bus = 404;
      body.loads = SharedList<Load>{load, missing};
      // Holds the buses between the first and the last in the folder, where neither the generator
      // nor the load reaches them.
      body.shunts = SharedList<Shunt>{reaching_shunts(c.buses)};
    });
    const PypsaCsvOutput output = write_pypsa_csv(network);
    auto files = files_of(output);
    // No x and y columns here, because none of these buses has a location.
    std::string buses = "name,v_nom,v_mag_pu_set,v_mag_pu_min,v_mag_pu_max\n";
    for (const std::string& label : c.labels) buses += label + ",100,1,0.9,1.1\n";
    EXPECT_EQ(files["buses.csv"], buses);
    EXPECT_EQ(files["loads.csv"], "name,bus,p_set,q_set,active\nload_1," + c.labels.back() +
                                      ",0,0,true\nload_2,404,0,0,true\n");
    EXPECT_EQ(finding_lines(output.findings), with_dispatch(c.findings, 1));
  }
}

// A branch with a tap goes to transformers.csv, with impedances per unit on its own rating. The
// cases differ in how the shunt admittance is spread over the two ends, which decides whether it
// stays in the row or moves to shunt_impedances.csv.
TEST(PypsaWriter, BranchFilesAndTransformerLayout) {
  struct Case {
    const char* name;
    // The conductance and susceptance at the from end, then the same two at the to end. Without a
    // record the total `b` counts as evenly spread and the conductance as 0.
    std::optional<BranchCharging> charging;
    double b;
    const char* row;
    std::vector<std::string> findings;
    // The shunt impedances the ends' admittances become (siemens: per unit over Z = 100² / 100).
    const char* shunts = nullptr;
  };
  // s = 50 on S = 100: r × s / S, x × s / S, the total shunt's b and g × S / s. PyPSA's pi model puts
  // half of it at each end, so ends that differ go to the end buses as shunts.
  const std::string moved =
      "EMIT.PYPSA.VALUE_SUBSTITUTED 1 branch(es) with uneven terminal admittances written without shunt admittance, "
      "their terminal admittances as shunt impedances at their end buses: a PyPSA line or transformer splits its "
      "shunt evenly between its ends (Y_bus exact)";
  // All rows have r 0.01 × 50 / 100 = 0.005 and x 0.2 × 50 / 100 = 0.1. With equal ends, b is
  // (0.002 + 0.002) × 100 / 50 = 0.008 and g is 0.002 × 2 = 0.004. With unequal ends both cells
  // are 0 and each end gets a shunt: 0.0015 / 100 = 0.000015 at bus 1 and 0.0005 / 100 = 0.000005
  // at bus 2. An end without any admittance gets no shunt row, as all_at_the_from_end shows.
  const Case cases[] = {
      {"equal_ends", BranchCharging{0.001, 0.002, 0.001, 0.002}, 0.004, "transformer_1,1,2,0.005,0.1,0.008,0.004,50,1,0,true,pi\n",
       {}},
      {"no_charging_record", std::nullopt, 0.004, "transformer_1,1,2,0.005,0.1,0.008,0,50,1,0,true,pi\n", {}},
      {"all_at_the_from_end", BranchCharging{0.002, 0.004, 0.0, 0.0}, 0.004,
       "transformer_1,1,2,0.005,0.1,0,0,50,1,0,true,pi\n", {moved}, "branch_from_1,1,0.00002,0.00004,true\n"},
      {"unequal_ends", BranchCharging{0.0015, 0.001, 0.0005, 0.003}, 0.004,
       "transformer_1,1,2,0.005,0.1,0,0,50,1,0,true,pi\n", {moved},
       "branch_from_1,1,0.000015,0.00001,true\nbranch_to_1,2,0.000005,0.00003,true\n"},
  };
  for (const Case& c : cases) {
    const BalancedNetwork network = pypsa_network_with([&c](BalancedNetworkTables& body) {
      body.buses = SharedList<Bus>{make_bus(1, std::nullopt, BusKind::ref), make_bus(2)};
      body.generators = SharedList<Generator>{make_generator(1, 10.0)};
      Branch transformer;
      transformer.from = 1;
      transformer.to = 2;
      transformer.r = 0.01;
      transformer.x = 0.2;
      transformer.b = c.b;
      // A ratio of 1 still marks a transformer. Branches in these tests that leave the tap unset
      // are written to lines.csv.
      transformer.tap = 1.0;
      transformer.rate_a = 50.0;
      transformer.charging = c.charging;
      body.branches = SharedList<Branch>{transformer};
    });
    const PypsaCsvOutput output = write_pypsa_csv(network);
    auto files = files_of(output);
    // The network has a branch, so lines.csv is written even though it holds nothing but the
    // header.
    EXPECT_EQ(files["lines.csv"], "name,bus0,bus1,r,x,b,g,s_nom,v_ang_min,v_ang_max,active\n") << c.name;
    EXPECT_EQ(files["transformers.csv"],
              std::string("name,bus0,bus1,r,x,b,g,s_nom,tap_ratio,phase_shift,active,model\n") + c.row)
        << c.name;
    // A null pointer means that the file must not exist at all, which is stricter than a file with
    // only a header.
    if (c.shunts != nullptr) {
      EXPECT_EQ(files["shunt_impedances.csv"], std::string("name,bus,g,b,active\n") + c.shunts) << c.name;
    } else {
      EXPECT_EQ(files.count("shunt_impedances.csv"), 0u) << c.name;
    }
    EXPECT_EQ(finding_lines(output.findings), with_dispatch(c.findings, 1)) << c.name;
  }
}

// One network that holds, for nearly every kind of loss, just the record that brings its finding.
// The whole list is compared, so a new finding, a changed count or another order shows up here.
// Neither bus is a reference bus, which is itself one of the findings.
TEST(PypsaWriter, ReportsEverythingTheFolderCannotCarry) {
  const BalancedNetwork network = pypsa_network_with([](BalancedNetworkTables& body) {
    // Differs from the 60 Hz that a re-read gives, so the frequency is reported as lost.
    body.base_frequency = 50.0;
    // This format brings the finding that a branch with unit tap loses its line or transformer
    // label.
    body.source_format = SourceFormat::normalized;
    body.case_metadata.case_date = "2020-01-01";
    body.solver = SolverParams{};
    Bus first = make_bus(1);
    first.evhi = 1.2;
    // Angle and area end up in one finding that counts the bus once and lists both fields. The
    // emergency limit above and the uid below are each reported by findings of their own.
    first.va = 5.0;
    first.area = 2;
    first.uid = "B1";
    // Leaves bus 2 out of the folder. The two loads, the two branches and the storage unit
    // standing there match the 5 elements the first finding counts.
    Bus second = make_bus(2, std::nullopt, BusKind::isolated);
    auto extras = core::json::parse_value_tree(R"({"k":1})", core::json::ObjectOrder::sorted);
    // A failure here leaves the lambda only, not the test, which would go on with half-filled
    // tables. The lambda must return void for this macro to compile.
    ASSERT_TRUE(extras.ok());
    second.extras = Extras{std::move(extras).value()};
    body.buses = SharedList<Bus>{first, second};
    Load load;
    load.bus = 2;
    // Counts as voltage dependent and is reported. The load below has a constant power model,
    // which loses nothing, so the finding says 1 and not 2.
    load.voltage_model = LoadVoltageModel{ZipLoadModel{0, 0, 1.0, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt}};
    Load constant;
    constant.bus = 2;
    constant.voltage_model = LoadVoltageModel{ConstantPowerLoadModel{}};
    body.loads = SharedList<Load>{load, constant};
    Shunt shunt;
    shunt.bus = 1;
    shunt.section_count = 2;
    // Has a susceptance of 30, so it would change a power flow if it were written. It must be
    // reported as dropped and be absent from shunt_impedances.csv.
    Shunt idle;
    idle.bus = 1;
    idle.b = 30.0;
    idle.in_service = false;
    body.shunts = SharedList<Shunt>{shunt, idle};
    StaticVarCompensator svc;
    svc.bus = 1;
    body.static_var_compensators = SharedList<StaticVarCompensator>{svc};
    Branch line;
    line.name = "L12";
    line.from = 1;
    line.to = 2;
    line.rate_a = 100.0;
    line.rate_b = 120.0;
    line.current_ratings = BranchCurrentRatings{};
    line.rating_sets = {BranchRatingSet{"RATE4", 250.5}};
    line.solution = BranchSolution{};
    // The ends differ, 0.1 against 0.2, but the line stands at a bus that is left out. Its
    // admittances are reported as collapsed and are not moved to shunts, so shunt_1 stays the only
    // shunt row.
    line.charging = BranchCharging{0.0, 0.1, 0.0, 0.2};
    Branch transformer;
    transformer.from = 1;
    transformer.to = 2;
    // The transformer has no rate_a, which brings the finding about s_nom set to the base MVA, and
    // its angle limit below has no column in transformers.csv.
    transformer.tap = 1.0;
    transformer.angmin = -30.0;
    body.branches = SharedList<Branch>{line, transformer};
    Switch breaker;
    breaker.from = 1;
    breaker.to = 2;
    body.switches = SharedList<Switch>{breaker};
    Generator generator = make_generator(1, 50.0);
    generator.caps.pc1 = 1.0;
    generator.energy_source = EnergySource::thermal;
    // Only cost model 2 fits the marginal cost columns, so a model 1 cost is dropped as a whole
    // and reported.
    generator.cost = GenCost{1, 0.0, 0.0, 2, {0.0, 0.0, 10.0, 100.0}};
    body.generators = SharedList<Generator>{generator};
    Storage unit;
    unit.bus = 2;
    // The two ratings differ on purpose: 50 and 40 would become the one p_nom 50, and this loss is
    // reported even though the unit's row is left out with its bus.
    unit.charge_rating = 50.0;
    unit.discharge_rating = 40.0;
    unit.thermal_rating = 50.0;
    unit.qmin = -k_inf;
    unit.qmax = k_inf;
    unit.in_service = false;
    body.storage = SharedList<Storage>{unit};
    body.hvdc = SharedList<Hvdc>{Hvdc{}};
    Transformer3W star;
    star.windings[0].bus = 1;
    star.windings[1].bus = 2;
    star.windings[2].bus = 2;
    body.transformers_3w = SharedList<Transformer3W>{star};
    body.areas = SharedList<Area>{Area{}};
  });
  const PypsaCsvOutput output = write_pypsa_csv(network);
  // Compared as one ordered list, so an expected finding has to be added at the place where the
  // writer emits it, not at the end.
  EXPECT_EQ(finding_lines(output.findings),
            (std::vector<std::string>{
                // The isolated bus: nothing in service reaches it, so it is left out with what stands there.
                "EMIT.PYPSA.RECORD_DROPPED 1 bus(es) that no element in service reaches left out, with the 5 "
                "element(s) at them (out of service, or at a bus out of service): PyPSA's power flow takes such a bus "
                "as a sub-network without a generator, which it cannot solve: `2`",
                "EMIT.PYPSA.FIELD_DROPPED PyPSA CSV has no complete source-neutral grid exchange context; dropped case "
                "metadata fields `case_date`, 1 source-assigned stable component identity value(s), solver and "
                "solution-control metadata",
                "EMIT.PYPSA.RECORD_DROPPED 1 dcline(s) dropped: out of service, or at a bus the folder leaves out "
                "(links.csv holds the links PyPSA's power flow takes)",
                "EMIT.PYPSA.RECORD_DROPPED 1 3-winding transformer(s) dropped: the PyPSA CSV writer emits no "
                "3-winding transformer",
                "EMIT.PYPSA.RECORD_DROPPED 1 switch(es) dropped: the PyPSA CSV writer emits no switch",
                "EMIT.PYPSA.RECORD_DROPPED 1 static var compensator(s) dropped: the PyPSA CSV writer emits no static "
                "var compensator",
                "EMIT.PYPSA.RECORD_DROPPED 1 shunt(s) out of service (or at a bus out of service) dropped: PyPSA's "
                "power flow takes every shunt impedance, whatever its active flag",
                "EMIT.PYPSA.FIELD_DROPPED emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one "
                "voltage band",
                "EMIT.PYPSA.FIELD_DROPPED generator capability/ramp columns dropped: a PyPSA generators.csv row states "
                "p_nom and no reactive capability curve point",
                "EMIT.PYPSA.FIELD_DROPPED 1 voltage dependent load model(s) dropped: PyPSA loads.csv carries static "
                "p_set/q_set only",
                "EMIT.PYPSA.FIELD_DROPPED 1 transformer angle limit(s) dropped: transformers.csv carries no "
                "v_ang_min/v_ang_max",
                "EMIT.PYPSA.FIELD_DROPPED 1 branch rate_b/rate_c value set(s) dropped: PyPSA carries one s_nom rating",
                "EMIT.PYPSA.FIELD_DROPPED 1 branch current rating record(s) dropped: a PyPSA lines.csv row states "
                "s_nom in MVA and no current rating",
                "EMIT.PYPSA.RATING_SET_DROPPED branch 1 (1 to 2) rating set RATE4=250.5 MVA dropped: PyPSA CSV has no "
                "field for branch rating sets beyond rate_a, rate_b, and rate_c",
                "EMIT.PYPSA.AREAS_DROPPED 1 area record dropped: PyPSA CSV writes neither an area table nor a bus area "
                "number",
                "EMIT.PYPSA.FIELD_DROPPED 1 branch solution value set(s) dropped: a PyPSA component CSV states case "
                "data, and a flow belongs to a result time series over snapshots this profile does not state",
                "EMIT.PYPSA.VALUE_COLLAPSED 1 branch terminal admittance record(s) collapsed: PyPSA CSV supports "
                "symmetric line and transformer shunts only",
                "EMIT.PYPSA.REFERENCE_MISSING no reference (slack) bus in the source network; power flow tools reject "
                "such cases; to_normalized synthesizes a slack at the largest pmax in service generator bus",
                "EMIT.PYPSA.ELEMENT_RELABELED normalized network: 1 branch(es) have unit tap and no phase shift, so "
                "the line/transformer label is not preserved (the power flow is identical)",
                "EMIT.PYPSA.VALUE_COLLAPSED 1 storage units lose fields PyPSA storage_units cannot carry (asymmetric "
                "charge/discharge ratings collapse to p_nom = max; thermal_rating, qmin/qmax, r/x, p_loss/q_loss "
                "dropped)",
                "EMIT.PYPSA.EXTRAS_DROPPED 1 element extras map(s) dropped: the PyPSA CSV writer replays only the "
                "line columns type, length and num_parallel",
                "EMIT.PYPSA.FIELD_DROPPED system base frequency 50 Hz dropped: PyPSA CSV has no frequency field "
                "(reads back as 60 Hz)",
                "EMIT.PYPSA.FIELD_DROPPED 1 bus record(s) lose fields buses.csv has no column for: voltage angle, "
                "area number",
                "EMIT.PYPSA.FIELD_DROPPED 1 generator record(s) lose fields generators.csv has no column for: energy "
                "source",
                "EMIT.PYPSA.FIELD_DROPPED 1 branch record(s) lose fields lines.csv/transformers.csv has no column "
                "for: name",
                "EMIT.PYPSA.FIELD_DROPPED 1 shunt record(s) lose fields shunt_impedances.csv has no column for: "
                "section count",
                "EMIT.PYPSA.VALUE_DEFAULTED 1 transformer rating(s) without a positive rate_a written with s_nom = "
                "base MVA: transformers.csv needs a positive s_nom to rebase impedances; those rated 0 have "
                "s_max_pu infinite (no flow limit)",
                "EMIT.PYPSA.VALUE_DEFAULTED 1 storage unit(s) written with cyclic_state_of_charge false: the network "
                "states no cyclic state of charge",
                "EMIT.PYPSA.FIELD_DROPPED 1 generator costs dropped: PyPSA carries marginal_cost/"
                "marginal_cost_quadratic (model 2) only",
                "EMIT.PYPSA.VALUE_COLLAPSED 1 generator(s) in service written with the p_set PyPSA's power flow "
                "needs: PyPSA's optimize() holds a generator with a p_set at that dispatch (clear generators.p_set "
                "for a dispatch within p_min_pu and p_max_pu)",
            }));
  // No finding of a write is more than a warning, and none points at a place in a source text.
  for (const core::Diagnostic& finding : output.findings) {
    EXPECT_EQ(finding.severity, core::Severity::Warning);
    EXPECT_TRUE(finding.spans.empty());
  }
  // The shunt in service is written, the idle one (which PyPSA's power flow would take) is not; the
  // isolated bus is left out with what stands at it.
  auto files = files_of(output);
  // The network has a storage unit, so its file is made, but the unit stands at the bus left out
  // and only the header remains.
  EXPECT_EQ(files["storage_units.csv"],
            "name,bus,p_nom,max_hours,p_set,q_set,state_of_charge_initial,efficiency_store,efficiency_dispatch,"
            "cyclic_state_of_charge,active\n");
  EXPECT_EQ(files["shunt_impedances.csv"], "name,bus,g,b,active\nshunt_1,1,0,0,true\n");
  EXPECT_EQ(files["loads.csv"], "name,bus,p_set,q_set,active\n");
  // The newline in front ties the search to the start of a row. It also finds the first data row,
  // since the header comes before it.
  EXPECT_EQ(files["buses.csv"].find("\n2,"), std::string::npos);
}

// Each case gives the limits, dispatch and cost of one generator and the cells expected from p_nom
// to marginal_cost_quadratic.
TEST(PypsaWriter, GeneratorLimitsAndCosts) {
  struct Case {
    double pmax;
    double pmin;
    double pg;
    std::optional<GenCost> cost;
    std::string row;  // p_nom .. marginal_cost_quadratic
    std::vector<std::string> findings;
  };
  const auto cost = [](std::vector<double> coeffs) {
    // The size is read before the vector is moved from, because the items of a braced list are
    // evaluated from left to right. As arguments in round brackets they would have no such order.
    return GenCost{2, 0.0, 0.0, coeffs.size(), std::move(coeffs)};
  };
  const std::string no_constant = "EMIT.PYPSA.FIELD_DROPPED 1 generator record(s) lose fields generators.csv has no "
                                  "column for: cost constant term";
  // With a lower limit of -inf, a pmax of 0 and a dispatch of -30, p_nom is 30 and the limits are
  // -inf and 0. A pmin of 25 under a pmax of 100 gives 0.25. Of the five coefficients 1, 0.5,
  // 0.02, 30 and 0 the last three count, so the linear cost is 30 and the quadratic 0.02. A single
  // coefficient is a constant: both cost cells are 0 and the constant is reported.
  const Case cases[] = {
      // An unbounded limit stays unbounded (PyPSA reads an infinite per-unit limit); a NaN one takes
      // PyPSA's default.
      {k_inf, 0.0, 0.5, std::nullopt, "1,0.5,0,0,inf,0,0", {}},
      {0.0, -k_inf, -30.0, std::nullopt, "30,-30,0,-inf,0,0,0", {}},
      {std::nan(""), 0.0, 0.5, std::nullopt, "1,0.5,0,0,1,0,0",
       {"EMIT.PYPSA.VALUE_DEFAULTED 1 NaN generator p limit(s) written as the PyPSA defaults (p_min_pu 0, "
        "p_max_pu 1)"}},
      {100.0, 25.0, 10.0, cost({0.01, 20.0, 0.0}), "100,10,0,0.25,1,20,0.01", {}},
      {100.0, 0.0, 10.0, cost({0.01, 20.0, 5.0}), "100,10,0,0,1,20,0.01", {no_constant}},
      {100.0, 0.0, 10.0, cost({20.0, 0.0}), "100,10,0,0,1,20,0", {}},
      {100.0, 0.0, 10.0, cost({7.0}), "100,10,0,0,1,0,0", {no_constant}},
      {100.0, 0.0, 10.0, cost({}), "100,10,0,0,1,0,0",
       {"EMIT.PYPSA.VALUE_DEFAULTED 1 generator costs had no coefficients and were written as zero"}},
      {100.0, 0.0, 10.0, cost({1.0, 0.5, 0.02, 30.0, 0.0}), "100,10,0,0,1,30,0.02",
       {"EMIT.PYPSA.VALUE_TRUNCATED 1 generator costs truncated to quadratic for PyPSA marginal cost columns"}},
  };
  for (const Case& c : cases) {
    const BalancedNetwork network = pypsa_network_with([&](BalancedNetworkTables& body) {
      body.buses = SharedList<Bus>{make_bus(1, std::nullopt, BusKind::ref)};
      Generator generator = make_generator(1, c.pmax);
      generator.pmin = c.pmin;
      generator.pg = c.pg;
      generator.cost = c.cost;
      body.generators = SharedList<Generator>{generator};
    });
    const PypsaCsvOutput output = write_pypsa_csv(network);
    const std::string text = files_of(output)["generators.csv"];
    // Cuts off the header and compares all that follows, so an extra row would fail as well.
    EXPECT_EQ(text.substr(text.find('\n') + 1), "gen_1,1,Slack," + c.row + ",true\n") << c.row;
    EXPECT_EQ(finding_lines(output.findings), with_dispatch(c.findings, 1)) << c.row;
  }
}

// Three generators at one bus: one has a reactive limit, one a machine base, and one a base of 0.
// The last must not count as a lost base, so each finding says 1, while the dispatch finding says
// 3.
TEST(PypsaWriter, ReactiveLimitsAndMachineBases) {
  const BalancedNetwork network = pypsa_network_with([](BalancedNetworkTables& body) {
    body.buses = SharedList<Bus>{make_bus(1, std::nullopt, BusKind::ref)};
    Generator bounded = make_generator(1, 10.0);
    // One finite limit is enough for the finding, as qmin stays infinite.
    bounded.qmax = 5.0;
    Generator based = make_generator(1, 10.0);
    based.mbase = 50.0;
    Generator zero_base = make_generator(1, 10.0);
    zero_base.mbase = 0.0;
    body.generators = SharedList<Generator>{bounded, based, zero_base};
  });
  EXPECT_EQ(finding_lines(write_pypsa_csv(network).findings),
            with_dispatch(
                {"EMIT.PYPSA.FIELD_DROPPED 1 generator reactive limit(s) dropped: PyPSA generators carry no q bounds",
                 "EMIT.PYPSA.FIELD_DROPPED 1 generator machine base(s) (mbase) dropped: PyPSA carries no per generator "
                 "MVA base"},
                3));
}

// The impedance goes through both conversions: 0.1 per unit times 100 ohm is written as 10, and
// the re-read divides by the same base again.
TEST(PypsaWriter, LineImpedanceReadsBack) {
  const BalancedNetwork network = pypsa_network_with([](BalancedNetworkTables& body) {
    body.buses = SharedList<Bus>{make_bus(1, std::nullopt, BusKind::ref), make_bus(2)};
    Branch line;
    line.from = 1;
    line.to = 2;
    line.x = 0.1;
    body.branches = SharedList<Branch>{line};
  });
  const PypsaCsvOutput output = write_pypsa_csv(network);
  EXPECT_EQ(files_of(output)["lines.csv"],
            "name,bus0,bus1,r,x,b,g,s_nom,v_ang_min,v_ang_max,active\nline_1,1,2,0,10,0,0,inf,-360,360,true\n");
  kelvane::testing::TempDir dir;
  FindingCollector findings;
  auto read = pypsa_read_back(output, dir, findings);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  // Allows for the last few bits of rounding, since the value was multiplied and divided on its
  // way.
  EXPECT_DOUBLE_EQ(read.value()->branches[0].x, 0.1);
  // Unrated (rate_a 0) is written as PyPSA's infinite s_nom and reads back unrated.
  EXPECT_EQ(read.value()->branches[0].rate_a, 0.0);
}

TEST(PypsaWriter, UnratedTransformersKeepTheirImpedanceBaseAndHaveNoLimit) {
  // An unrated transformer keeps s_nom as the base of its per-unit impedance; its limit per unit of
  // s_nom (s_max_pu) is infinite, which PyPSA's optimize() holds to no limit.
  struct Case {
    const char* name;
    std::vector<double> ratings;
    std::string rows;
  };
  // The s_max_pu column appears only when some transformer is unrated, and a rated one then states
  // 1 in it. The unrated one takes the base of 100 MVA as s_nom, so its 0.01 and 0.2 stay as they
  // are, while the one rated 50 has half of each.
  const Case cases[] = {
      {"rated only", {50.0}, "name,bus0,bus1,r,x,b,g,s_nom,tap_ratio,phase_shift,active,model\n"
                             "transformer_1,1,2,0.005,0.1,0,0,50,1,0,true,pi\n"},
      {"unrated beside rated", {0.0, 50.0},
       "name,bus0,bus1,r,x,b,g,s_nom,s_max_pu,tap_ratio,phase_shift,active,model\n"
       "transformer_1,1,2,0.01,0.2,0,0,100,inf,1,0,true,pi\n"
       "transformer_2,1,2,0.005,0.1,0,0,50,1,1,0,true,pi\n"},
  };
  for (const Case& c : cases) {
    const BalancedNetwork network = pypsa_network_with([&c](BalancedNetworkTables& body) {
      body.buses = SharedList<Bus>{make_bus(1, std::nullopt, BusKind::ref), make_bus(2)};
      std::vector<Branch> branches;
      for (const double rating : c.ratings) {
        // The reference is used only until the next turn of the loop, as adding another branch may
        // move the vector's elements.
        Branch& transformer = branches.emplace_back();
        transformer.from = 1;
        transformer.to = 2;
        transformer.r = 0.01;
        transformer.x = 0.2;
        transformer.tap = 1.0;
        transformer.rate_a = rating;
      }
      body.branches = SharedList<Branch>(std::move(branches));
    });
    const PypsaCsvOutput output = write_pypsa_csv(network);
    EXPECT_EQ(files_of(output)["transformers.csv"], c.rows) << c.name;
    kelvane::testing::TempDir dir;
    FindingCollector findings;
    auto read = pypsa_read_back(output, dir, findings);
    ASSERT_TRUE(read.ok()) << display_case_error(read.error());
    std::vector<double> ratings;
    for (const Branch& branch : read.value()->branches) {
      ratings.push_back(branch.rate_a);
      // Both transformers must return to the base of the system: 0.1 × 100 / 50 = 0.2 for the
      // rated one, and 0.2 × 100 / 100 for the unrated one.
      EXPECT_DOUBLE_EQ(branch.x, 0.2) << c.name;
    }
    // An unrated transformer must read back with rating 0, not with the 100 MVA that was written
    // only as its impedance base.
    EXPECT_EQ(ratings, c.ratings) << c.name;
  }
}

// The links of `b` are those of `a`: ends, active power at both ends and limits.
void expect_same_links(const BalancedNetworkTables& a, const BalancedNetworkTables& b) {
  // Guards the indexing below. A mismatch ends this helper only and the calling test goes on,
  // which is why the calls stand at the end of their tests.
  ASSERT_EQ(b.hvdc.size(), a.hvdc.size());
  for (std::size_t i = 0; i < a.hvdc.size(); ++i) {
    const Hvdc& x = a.hvdc[i];
    const Hvdc& y = b.hvdc[i];
    EXPECT_EQ(y.from, x.from) << i;
    EXPECT_EQ(y.to, x.to) << i;
    EXPECT_EQ(y.in_service, x.in_service) << i;
    // Reactive limits and voltage set points are not compared, because links.csv has no columns
    // for them and a re-read fills in fixed values.
    EXPECT_DOUBLE_EQ(y.pf, x.pf) << i;
    EXPECT_DOUBLE_EQ(y.pt, x.pt) << i;
    EXPECT_DOUBLE_EQ(y.pmin, x.pmin) << i;
    EXPECT_DOUBLE_EQ(y.pmax, x.pmax) << i;
  }
}

// Reads the `grid` fixture, writes it, reads the result and compares both networks table by table.
// `a` is the network first read and `b` the one read back.
TEST(PypsaWriter, FixtureFolderReadsBackThroughADirectoryArtifact) {
  FindingCollector findings;
  auto original = read_pypsa_csv(pypsa_test::directory_source(pypsa_test::fixture_folder("grid")), findings);
  ASSERT_TRUE(original.ok());
  const PypsaCsvOutput output = write_pypsa_csv(original.value());
  EXPECT_EQ(file_names(output),
            (std::vector<std::string>{"network.csv", "snapshots.csv", "buses.csv", "generators.csv", "loads.csv",
                                      "lines.csv", "transformers.csv", "shunt_impedances.csv", "storage_units.csv",
                                      "links.csv"}));
  // The link goes back into links.csv: no record is dropped.
  std::vector<std::string> codes;
  // The codes are collected once and searched twice: here for a code that must be absent, and
  // further down for one that must be present.
  for (const core::Diagnostic& finding : output.findings) codes.emplace_back(finding.code());
  EXPECT_EQ(std::find(codes.begin(), codes.end(), "EMIT.PYPSA.RECORD_DROPPED"), codes.end());

  kelvane::testing::TempDir dir;
  // A collector of its own keeps the findings of the second read apart from those of the first, so
  // the list below holds only what the written folder causes.
  FindingCollector again;
  auto read = pypsa_read_back(output, dir, again);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  // The one column written without a source value is reported as the reader drops it again, and the
  // link is read as the source's was.
  EXPECT_EQ(finding_lines(again.findings),
            (std::vector<std::string>{"READ.PYPSA.FIELD_DROPPED storage_units.csv: column(s) `cyclic_state_of_charge` "
                                      "dropped: no canonical field holds them (1 of 1 row(s) state a value)",
                                      "READ.PYPSA.VALUE_APPROXIMATED links.csv: 1 links read as HVDC lines; PyPSA links "
                                      "carry no reactive or voltage data (q limits 0, voltage setpoints 1.0)",
                                      "READ.PYPSA.FIELD_DROPPED links.csv: column(s) `name` dropped: no canonical field "
                                      "holds them (1 of 1 row(s) state a value)"}));
  const BalancedNetworkTables& a = original.value().tables();
  const BalancedNetworkTables& b = read.value().tables();
  EXPECT_EQ(b.name, a.name);
  EXPECT_EQ(b.base_mva, a.base_mva);
  EXPECT_EQ(b.geo, a.geo);
  ASSERT_EQ(b.buses.size(), a.buses.size());
  // East's one generator, G2, is out of service: written PQ, it holds East no longer, and the write
  // says the bus reads back PQ.
  EXPECT_NE(std::find(codes.begin(), codes.end(), "EMIT.PYPSA.FIELD_DROPPED"), codes.end());
  for (std::size_t i = 0; i < a.buses.size(); ++i) {
    // A copy, so the one expected change can be made without touching the source network. All
    // other fields of each bus must be equal.
    Bus expected = a.buses[i];
    if (expected.name == "East") {
      // Checks that the source really had a PV bus here. Without this the change to PQ could hide
      // a fixture that no longer covers the case.
      EXPECT_EQ(expected.kind, BusKind::pv);
      expected.kind = BusKind::pq;
    }
    EXPECT_EQ(b.buses[i], expected) << i;
  }
  ASSERT_EQ(b.loads.size(), a.loads.size());
  for (std::size_t i = 0; i < a.loads.size(); ++i) EXPECT_EQ(b.loads[i], a.loads[i]) << i;
  ASSERT_EQ(b.generators.size(), a.generators.size());
  for (std::size_t i = 0; i < a.generators.size(); ++i) {
    const Generator& x = a.generators[i];
    const Generator& y = b.generators[i];
    EXPECT_EQ(y.bus, x.bus);
    // The limits are rebuilt from p_nom and a per-unit factor and may differ in the last bits.
    // Dispatch and set point are compared exactly, as they are not scaled.
    EXPECT_DOUBLE_EQ(y.pmax, x.pmax);
    EXPECT_DOUBLE_EQ(y.pmin, x.pmin);
    EXPECT_EQ(y.pg, x.pg);
    EXPECT_EQ(y.vg, x.vg);
    EXPECT_EQ(y.in_service, x.in_service);
  }
  EXPECT_EQ(b.generators[0].cost, a.generators[0].cost);
  ASSERT_EQ(b.branches.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Branch& x = a.branches[i];
    const Branch& y = b.branches[i];
    EXPECT_DOUBLE_EQ(y.r, x.r);
    EXPECT_DOUBLE_EQ(y.x, x.x);
    EXPECT_DOUBLE_EQ(y.b, x.b);
    // The charging records are used without a check of their own, so both branches must have one
    // in both networks.
    EXPECT_DOUBLE_EQ(y.charging->g_fr, x.charging->g_fr);
    EXPECT_DOUBLE_EQ(y.charging->b_to, x.charging->b_to);
    EXPECT_EQ(y.rate_a, x.rate_a);
    EXPECT_EQ(y.tap, x.tap);
    EXPECT_EQ(y.shift, x.shift);
    EXPECT_EQ(y.angmin, x.angmin);
  }
  ASSERT_EQ(b.shunts.size(), 1u);
  EXPECT_DOUBLE_EQ(b.shunts[0].g, a.shunts[0].g);
  EXPECT_DOUBLE_EQ(b.shunts[0].b, a.shunts[0].b);
  ASSERT_EQ(b.storage.size(), 1u);
  EXPECT_EQ(b.storage[0], a.storage[0]);
  expect_same_links(a, b);
}

// The name of the bus a reference points at ("" when the network has no such bus).
std::string bus_name(const BalancedNetworkTables& network, std::uint64_t bus) {
  for (const Bus& candidate : network.buses) {
    // A bus without a name gives its id as text, the same label that the writer uses when the id
    // is free.
    if (candidate.id == bus) return candidate.name.value_or(core::str_cat(candidate.id));
  }
  return {};
}

// Every bus, branch end, load and generator of `b` sits on the bus of the same name as in `a`.
void expect_same_bus_names(const BalancedNetworkTables& a, const BalancedNetworkTables& b) {
  // Names are compared and not ids, because a re-read may number the buses anew. Elements are
  // matched by position, so the folder must also keep the order of every table.
  ASSERT_EQ(b.buses.size(), a.buses.size());
  for (std::size_t i = 0; i < a.buses.size(); ++i) EXPECT_EQ(b.buses[i].name, a.buses[i].name) << i;
  ASSERT_EQ(b.branches.size(), a.branches.size());
  for (std::size_t i = 0; i < a.branches.size(); ++i) {
    EXPECT_EQ(bus_name(b, b.branches[i].from), bus_name(a, a.branches[i].from)) << "branch " << i;
    EXPECT_EQ(bus_name(b, b.branches[i].to), bus_name(a, a.branches[i].to)) << "branch " << i;
  }
  ASSERT_EQ(b.loads.size(), a.loads.size());
  for (std::size_t i = 0; i < a.loads.size(); ++i) {
    EXPECT_EQ(bus_name(b, b.loads[i].bus), bus_name(a, a.loads[i].bus)) << "load " << i;
  }
  ASSERT_EQ(b.generators.size(), a.generators.size());
  for (std::size_t i = 0; i < a.generators.size(); ++i) {
    EXPECT_EQ(bus_name(b, b.generators[i].bus), bus_name(a, a.generators[i].bus)) << "generator " << i;
  }
}

TEST(PypsaWriter, PositionallyNumberedNamesReadBackOnTheirOwnBuses) {
  // Names such as "1" and "2" that are not every bus's own number: a re-read numbers by position.
  for (const std::string_view folder : {"labels_positional", "labels_decimal"}) {
    FindingCollector findings;
    auto original = read_pypsa_csv(pypsa_test::directory_source(pypsa_test::fixture_folder(folder)), findings);
    ASSERT_TRUE(original.ok()) << display_case_error(original.error());
    EXPECT_TRUE(findings.findings.empty()) << folder;
    // The test is about names, so a fixture bus without one would make the comparison further down
    // meaningless.
    for (const Bus& bus : original.value()->buses) ASSERT_TRUE(bus.name.has_value()) << folder;

    const PypsaCsvOutput output = write_pypsa_csv(original.value());
    for (const core::Diagnostic& finding : output.findings) {
      EXPECT_NE(finding.code(), "READ.PYPSA.NAME_REMAPPED") << folder << ": " << finding.message;
    }
    kelvane::testing::TempDir dir;
    FindingCollector again;
    auto read = pypsa_read_back(output, dir, again);
    ASSERT_TRUE(read.ok()) << display_case_error(read.error());
    EXPECT_TRUE(again.findings.empty()) << folder;
    // Adds the folder to each failure message from the helper, which does not know which fixture
    // it is comparing.
    SCOPED_TRACE(folder);
    expect_same_bus_names(original.value().tables(), read.value().tables());
  }
}

TEST(PypsaWriter, LineColumnsKeptInExtrasAreWrittenBack) {
  kelvane::testing::TempDir source;
  pypsa_test::write_files(
      source, {{"buses.csv", "name,v_nom\na,380\nb,380\n"},
               {"lines.csv",
                "name,bus0,bus1,type,length,num_parallel,s_nom\n"
                "line_1,a,b,\"Al/St 240/40 4-bundle 380.0\",12.5,2,1000\n"
                "line_2,a,b,,,,500\n"
                "line_3,a,b,,2.5,n/a,500\n"}});
  FindingCollector findings;
  auto original = read_pypsa_csv(pypsa_test::directory_source(source.path().string()), findings);
  ASSERT_TRUE(original.ok()) << display_case_error(original.error());
  const PypsaCsvOutput output = write_pypsa_csv(original.value());
  const std::string lines = files_of(output)["lines.csv"];
  const std::string typed_row = "line_1,a,b,";
  const std::size_t typed_at = lines.find(typed_row);
  // The positions found here are used to cut the text, so the test must stop when the row is
  // missing.
  ASSERT_NE(typed_at, std::string::npos) << lines;
  const std::size_t typed_end = lines.find('\n', typed_at);
  // Removes the typed row and its newline and compares the rest as text. The row itself holds
  // computed values, which are checked as numbers below. The untyped lines write empty cells for
  // what they lack, and `n/a` comes back as it was.
  EXPECT_EQ(lines.substr(0, typed_at) + lines.substr(typed_end + 1),
            "name,bus0,bus1,r,x,b,g,s_nom,v_ang_min,v_ang_max,active,type,length,num_parallel\n"
            "line_2,a,b,0,0,0,0,500,-360,360,true,,,\n"
            "line_3,a,b,0,0,0,0,500,-360,360,true,,2.5,n/a\n");
  // The typed line states the impedance its type gives (ohm and siemens) beside the type itself.
  std::istringstream typed(lines.substr(typed_at + typed_row.size(), typed_end - typed_at - typed_row.size()));
  std::array<double, 3> written{};
  char comma = 0;
  // Reads r, x and b, each with the comma after it, so that the rest of the row starts at the g
  // cell.
  typed >> written[0] >> comma >> written[1] >> comma >> written[2] >> comma;
  std::string rest;
  std::getline(typed, rest);
  EXPECT_EQ(rest, "0,1000,-360,360,true,Al/St 240/40 4-bundle 380.0,12.5,2");
  // The type's values per kilometre are scaled by 12.5 km. Two parallel circuits halve the series
  // impedance and double the shunt: r is 0.03 × 12.5 / 2 = 0.1875 ohm, x is 1.5375 ohm, and b,
  // from 13.8 nF per kilometre at 50 Hz, is about 0.000108 siemens.
  EXPECT_DOUBLE_EQ(written[0], 0.03 * 12.5 / 2.0);
  EXPECT_DOUBLE_EQ(written[1], 0.246 * 12.5 / 2.0);
  EXPECT_DOUBLE_EQ(written[2], 2.0 * std::numbers::pi * 50.0 * 13.8e-9 * 12.5 * 2.0);
  for (const core::Diagnostic& finding : output.findings) EXPECT_NE(finding.code(), "EMIT.PYPSA.EXTRAS_DROPPED");

  kelvane::testing::TempDir dir;
  FindingCollector again;
  auto read = pypsa_read_back(output, dir, again);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  ASSERT_EQ(read.value()->branches.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(read.value()->branches[i].extras, original.value()->branches[i].extras);
  // The written folder must bring the same findings as the source folder did, no more and no
  // fewer.
  EXPECT_EQ(finding_lines(again.findings), finding_lines(findings.findings));
}

// Four branches with extras, of which only the first can be written back in full. The finding
// counts the other three, and a branch counts even if some of its extras were written.
TEST(PypsaWriter, ExtrasOtherThanTheLineColumnsAreReported) {
  const auto extras = [](std::string_view json) {
    auto tree = core::json::parse_value_tree(json, core::json::ObjectOrder::sorted);
    // Does not stop on failure, because the lambda returns a value and the fatal form needs a void
    // function.
    EXPECT_TRUE(tree.ok());
    return Extras{std::move(tree).value()};
  };
  const BalancedNetwork network = pypsa_network_with([&](BalancedNetworkTables& body) {
    body.buses = SharedList<Bus>{make_bus(1, std::nullopt, BusKind::ref), make_bus(2)};
    body.generators = SharedList<Generator>{make_generator(1, 10.0)};
    Branch typed;
    typed.from = 1;
    typed.to = 2;
    // In the raw string, \n is a JSON escape, so the parsed text holds a real line break. It is
    // written as `a b`, which brings the finding about replaced breaks.
    typed.extras = extras(R"({"pypsa_type":"a\nb","pypsa_length":3})");
    Branch other = typed;
    // The length is written back as 1, but the second key belongs to no line column, so this
    // branch counts as one that lost extras.
    other.extras = extras(R"({"pypsa_length":1,"psse_name":"L"})");
    Branch flagged = typed;
    // A boolean is no value for this column: the cell stays empty and the loss is counted.
    flagged.extras = extras(R"({"pypsa_num_parallel":true})");
    // Has the same extras as the first line, but transformers.csv gets none of these columns, so
    // they are lost. Its text with the line break is not written either, which keeps the count of
    // replaced breaks at 1.
    Branch transformer = typed;
    transformer.tap = 1.0;
    transformer.rate_a = 10.0;
    body.branches = SharedList<Branch>{typed, other, flagged, transformer};
  });
  const PypsaCsvOutput output = write_pypsa_csv(network);
  const std::string lines = files_of(output)["lines.csv"];
  EXPECT_EQ(lines.substr(lines.find('\n') + 1),
            "line_1,1,2,0,0,0,0,inf,-360,360,true,a b,3,\n"
            "line_2,1,2,0,0,0,0,inf,-360,360,true,,1,\n"
            "line_3,1,2,0,0,0,0,inf,-360,360,true,,,\n");
  EXPECT_EQ(finding_lines(output.findings),
            with_dispatch(
                {"EMIT.PYPSA.VALUE_SUBSTITUTED 1 text field(s) written with their line breaks replaced by blanks: "
                 "PyPSA CSV rows hold single-line texts",
                 "EMIT.PYPSA.EXTRAS_DROPPED 3 element extras map(s) dropped: the PyPSA CSV writer replays only the "
                 "line columns type, length and num_parallel"},
                1));
}

TEST(PypsaWriter, NominalPowerOfAPypsaSourceIsReportedAsItsActivePowerLimit) {
  // The same network is written with two source formats. Only the one marked as read from PyPSA
  // had a nominal power to lose, so only there is the finding expected.
  for (const SourceFormat format : {SourceFormat::pypsa_csv, SourceFormat::matpower}) {
    const BalancedNetwork network = pypsa_network_with([&](BalancedNetworkTables& body) {
      body.source_format = format;
      body.buses = SharedList<Bus>{make_bus(1, std::nullopt, BusKind::ref)};
      Generator limited = make_generator(1, 180.0);  // p_nom 200 and p_max_pu 0.9 in the source
      limited.mbase = 100.0;
      // With an infinite pmax, p_nom is not taken from pmax, so this generator is not counted and
      // the finding says 1 of the 2.
      Generator unlimited = make_generator(1, k_inf);
      unlimited.mbase = 100.0;
      body.generators = SharedList<Generator>{limited, unlimited};
    });
    const PypsaCsvOutput output = write_pypsa_csv(network);
    std::vector<std::string> expected;
    if (format == SourceFormat::pypsa_csv) {
      expected.push_back(
          "EMIT.PYPSA.VALUE_COLLAPSED 1 generator p_nom value(s) written from pmax with p_max_pu 1: the network keeps "
          "one active power limit, the source's p_nom times p_max_pu (of the one snapshot read), not the nominal "
          "power");
    }
    EXPECT_EQ(finding_lines(output.findings), with_dispatch(expected, 2));
    const std::string text = files_of(output)["generators.csv"];
    // The cells after the control are p_nom 180, p_set 0, q_set 0, p_min_pu 0 and p_max_pu 1. They
    // are the same for both formats; only the finding differs.
    EXPECT_NE(text.find("gen_1,1,Slack,180,0,0,0,1,"), std::string::npos);
  }
}

TEST(PypsaWriter, SharedAcDcMeshedSnapshotReadsBack) {
  const std::filesystem::path folder = kelvane::testing::public_data_dir() / "pypsa" / "ac-dc-meshed";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  FindingCollector findings;
  auto snapshots = read_pypsa_snapshots(pypsa_test::directory_source(folder.string()), findings);
  ASSERT_TRUE(snapshots.ok()) << display_case_error(snapshots.error());
  // A reference into the result of the read, as is `a` further down, so `snapshots` must live
  // until the end of the test.
  const BalancedNetwork& first = snapshots.value().series.networks.front();
  const PypsaCsvOutput output = write_pypsa_csv(first);
  for (const core::Diagnostic& finding : output.findings) {
    EXPECT_NE(finding.code(), "READ.PYPSA.NAME_REMAPPED") << finding.message;
  }
  kelvane::testing::TempDir dir;
  FindingCollector again;
  auto read = pypsa_read_back(output, dir, again);
  ASSERT_TRUE(read.ok()) << display_case_error(read.error());
  // The snapshots carry the uids a read gives its network; the folder read back gets them alike.
  assign_missing_uids(read.value());
  const BalancedNetworkTables& a = first.tables();
  const BalancedNetworkTables& b = read.value().tables();
  expect_same_bus_names(a, b);
  EXPECT_EQ(b.name, a.name);
  EXPECT_EQ(b.base_mva, a.base_mva);
  for (std::size_t i = 0; i < a.buses.size(); ++i) EXPECT_EQ(b.buses[i], a.buses[i]) << i;
  for (std::size_t i = 0; i < a.loads.size(); ++i) EXPECT_EQ(b.loads[i].p, a.loads[i].p) << i;
  for (std::size_t i = 0; i < a.branches.size(); ++i) {
    EXPECT_DOUBLE_EQ(b.branches[i].x, a.branches[i].x) << i;
    EXPECT_DOUBLE_EQ(b.branches[i].r, a.branches[i].r) << i;
    EXPECT_EQ(b.branches[i].rate_a, a.branches[i].rate_a) << i;
  }
  for (std::size_t i = 0; i < a.generators.size(); ++i) {
    EXPECT_DOUBLE_EQ(b.generators[i].pmax, a.generators[i].pmax) << i;
    // A linear cost reads back with a zero quadratic term.
    ASSERT_TRUE(a.generators[i].cost && b.generators[i].cost) << i;
    // Safe to take only after the check that both generators have a cost.
    const std::vector<double>& x = a.generators[i].cost->coeffs;
    const std::vector<double>& y = b.generators[i].cost->coeffs;
    // The source cost has a slope and a constant. The re-read gives three coefficients: with a
    // slope of 20 it would be 0, 20, 0. The constant is expected as 0, since the cost columns hold
    // only the linear and quadratic terms.
    ASSERT_EQ(x.size(), 2u) << i;
    EXPECT_EQ(y, (std::vector<double>{0.0, x[0], 0.0})) << i;
  }
  // The exact number keeps the comparison of links from passing on two empty tables.
  EXPECT_EQ(a.hvdc.size(), 4u);
  expect_same_links(a, b);
}

}  // namespace
}  // namespace kelvane::tx::pypsa_writer_tests
