// The GridFM export: snapshot checks, tables, findings, metadata and artifacts.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "core/parquet/read.h"
#include "matrix/io/gridfm/export.h"
#include "tx/indexed/bus_graph.h"
#include "tx/support/network_fixtures.h"

namespace kelvane::matrix {
namespace {

namespace fx = tx::fixtures;

// Three buses in a line, the first the reference, one generator with a quadratic cost.
tx::BalancedNetwork three_bus() {
  // This network is meant to export without any finding, as FindingsCountWhatTheTablesLose checks
  // first. Tests change one thing in it, so whatever is then reported comes from that change.
  tx::BalancedNetwork network = fx::network_of({1, 2, 3}, {{1, 2}, {2, 3}});
  tx::buses_mut(network)[0].kind = tx::BusKind::ref;
  for (tx::Bus& bus : tx::buses_mut(network)) {
    bus.area = 0;
    bus.zone = 0;
  }
  tx::Generator gen = fx::generator(1);
  // The three coefficients run from the highest power down: 0.01 p² + 20 p + 100.
  gen.cost = tx::GenCost{2, 0, 0, 3, {0.01, 20, 100}};
  tx::generators_mut(network).push_back(gen);
  // A stated solution on both branches keeps the export from evaluating flows itself, which would
  // be reported as a finding.
  for (tx::Branch& branch : tx::branches_mut(network)) branch.solution = tx::BranchSolution{1, 2, -1, -2};
  return network;
}

// Gives "ok" for a success, so that passing and failing cases can share one table and one
// comparison.
std::string message_of(const MatrixResult<GridfmExport>& result) {
  return result.ok() ? std::string{"ok"} : matrix_error_message(result.error());
}

std::string code_of(const MatrixResult<GridfmExport>& result) {
  return result.ok() ? std::string{"ok"} : std::string{matrix_error_entry(result.error()).code};
}

// The fill policy could supply costs for generators, but with no snapshot there is nothing to
// fill, and the empty batch is refused all the same.
TEST(GridfmExport, EmptyBatchFailsWhateverThePolicy) {
  GridfmExportOptions options;
  options.cost_policy = tx::FillGenCosts{0.01, 40, 0, 0, 0};
  auto result = write_gridfm_dataset({}, options);
  EXPECT_EQ(code_of(result), "BUILD.GRIDFM.EMPTY_BATCH");
  EXPECT_EQ(message_of(result), "gridfm scenario batch is empty; provide at least one snapshot");
}

TEST(GridfmExport, SnapshotChecksNameTheFirstOffendingField) {
  struct Case {
    const char* name;
    void (*edit)(tx::BalancedNetwork&);
    const char* code;
    const char* message;
  };
  // An infinite vmax passes as an open limit, while an infinite vm is refused. In the charging
  // case both susceptances are finite, but their sum, 1e308 + 1e308, overflows, so the value that
  // would be written as `b` is what gets checked.
  const std::vector<Case> cases{
      {"vmax inf passes", [](tx::BalancedNetwork& n) { tx::buses_mut(n)[0].vmax = std::numeric_limits<double>::infinity(); },
       "ok", "ok"},
      {"vm inf", [](tx::BalancedNetwork& n) { tx::buses_mut(n)[0].vm = std::numeric_limits<double>::infinity(); },
       "BUILD.GRIDFM.NOT_A_NUMBER", "gridfm snapshot scenario 0 has non-finite bus row 0 field `vm`: inf"},
      {"load q NaN out of service",
       [](tx::BalancedNetwork& n) {
         // Three good loads come first, so the bad one is row 3. It is reported even though it is
         // out of service.
         for (int i = 0; i < 3; ++i) tx::loads_mut(n).push_back(fx::load(2, 1.0));
         tx::loads_mut(n).push_back(fx::load(2, 1.0, std::numeric_limits<double>::quiet_NaN(), false));
       },
       "BUILD.GRIDFM.NOT_A_NUMBER", "gridfm snapshot scenario 0 has non-finite load row 3 field `q`: NaN"},
      {"charging overflows",
       [](tx::BalancedNetwork& n) { tx::branches_mut(n)[1].charging = tx::BranchCharging{0, 1e308, 0, 1e308}; },
       "BUILD.GRIDFM.NOT_A_NUMBER", "gridfm snapshot scenario 0 has non-finite branch row 1 field `b`: inf"},
      {"solution pt NaN",
       [](tx::BalancedNetwork& n) { tx::branches_mut(n)[0].solution->pt = std::numeric_limits<double>::quiet_NaN(); },
       "BUILD.GRIDFM.NOT_A_NUMBER", "gridfm snapshot scenario 0 has non-finite branch row 0 field `pt`: NaN"},
      {"cost cp2 NaN",
       [](tx::BalancedNetwork& n) {
         // The first of three coefficients is the quadratic one, so the message names it `cp2` and
         // counts it under gencost, not under the generator table.
         tx::generators_mut(n)[0].cost->coeffs[0] = std::numeric_limits<double>::quiet_NaN();
       },
       "BUILD.GRIDFM.NOT_A_NUMBER", "gridfm snapshot scenario 0 has non-finite gencost row 0 field `cp2`: NaN"},
      {"ncost 4 projects to zeros",
       [](tx::BalancedNetwork& n) {
         // A cost with four coefficients does not fit the quadratic columns and is written as
         // zeros. The NaN therefore never reaches the table and is no reason to refuse.
         tx::generators_mut(n)[0].cost = tx::GenCost{2, 0, 0, 4, {std::numeric_limits<double>::quiet_NaN(), 1, 0, 0}};
       },
       "ok", "ok"},
      {"normalized before NaN",
       [](tx::BalancedNetwork& n) {
         // Two faults are set at once to fix the order: the normalized form is reported before the
         // values are looked at.
         n.body_mut().source_format = tx::SourceFormat::normalized;
         tx::buses_mut(n)[0].vm = std::numeric_limits<double>::quiet_NaN();
       },
       "BUILD.GRIDFM.NORMALIZED_SNAPSHOT",
       "gridfm snapshot scenario 0 is normalized; gridfm export expects raw MW and degree fields"},
      {"bad base", [](tx::BalancedNetwork& n) { n.body_mut().base_mva = 0; },
       "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA", "base MVA must be a positive, finite number, got 0"},
      {"two reference buses", [](tx::BalancedNetwork& n) { tx::buses_mut(n)[2].kind = tx::BusKind::ref; },
       "BUILD.INDEX.REFERENCE_BUS_COUNT", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tx::BalancedNetwork network = three_bus();
    c.edit(network);
    auto result = write_gridfm_dataset({GridfmSnapshot{network, 0}}, GridfmExportOptions{});
    EXPECT_EQ(code_of(result), c.code);
    // A case without a message has just its code compared.
    if (c.message != nullptr) {
      EXPECT_EQ(message_of(result), c.message);
    }
  }
}

TEST(GridfmExport, BatchesShareOneElementSet) {
  const std::string tail =
      "; a batch requires unique scenario ids, one system base, and fixed bus/branch/gen row identities";
  tx::BalancedNetwork base = three_bus();
  tx::BalancedNetwork fewer = three_bus();
  // The line from 2 to 3 is left without its end bus, yet the expected error speaks of the counts:
  // batch alignment is settled before the dangling line could matter.
  tx::buses_mut(fewer).pop_back();
  tx::BalancedNetwork other_base = three_bus();
  // The bases must be equal exactly; even a difference of 1e-7 MVA separates two snapshots.
  other_base.body_mut().base_mva = 100.0000001;
  tx::BalancedNetwork other_load = three_bus();
  // Loads are not among the fixed elements, so a batch may vary them from scenario to scenario.
  tx::loads_mut(other_load).push_back(fx::load(3, 7.0));
  struct Case {
    std::vector<GridfmSnapshot> batch;
    std::string message;
  };
  // Messages count snapshots by position from 0, while scenario ids come from the caller: the
  // second entry is snapshot 1 even when its id is 5.
  const std::vector<Case> cases{
      {{{base, 5}, {base, 5}},
       "gridfm snapshot 1 doesn't align with the scenario batch: scenario id 5 is already used by snapshot 0" + tail},
      {{{base, 1}, {fewer, 2}},
       "gridfm snapshot 1 doesn't align with the scenario batch: got (2 buses, 2 branches, 1 gens) vs the first "
       "snapshot's (3 buses, 2 branches, 1 gens)" + tail},
      {{{base, 1}, {other_base, 2}},
       "gridfm snapshot 1 doesn't align with the scenario batch: base_mva differs from the first snapshot" + tail},
      {{{base, 1}, {other_load, 2}}, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(message_of(write_gridfm_dataset(c.batch, GridfmExportOptions{})), c.message);
  }
}

// Returns an empty string when no artifact has the name, which then fails the comparison or the
// decoding in the test.
std::string artifact_text(const GridfmExport& exported, std::string_view name) {
  for (const core::Artifact& artifact : exported.artifacts) {
    if (artifact.name.text() == name) return artifact.data;
  }
  return {};
}

TEST(GridfmExport, ArtifactsAndMetadataFollowTheBatch) {
  tx::BalancedNetwork network = three_bus();
  // The quotes and the line break must come out escaped in the metadata.
  network.body_mut().name = "say \"hi\"\nthere";
  // Without a cost the fill policy has to supply one. One generator in three snapshots makes the 3
  // synthesized costs expected below.
  tx::generators_mut(network)[0].cost.reset();
  GridfmExportOptions options;
  options.cost_policy = tx::FillGenCosts{0.01, 40, 0, 0, 0};
  // With this off there is no Y-bus table, neither among the artifacts nor in the metadata's file
  // list.
  options.include_ybus = false;
  // The ids are deliberately out of order: the metadata states 7, the id of the first snapshot,
  // not the smallest one.
  auto result = write_gridfm_dataset({{network, 7}, {network, 3}, {network, 9}}, options);
  ASSERT_TRUE(result.ok()) << message_of(result);
  std::vector<std::string> names;
  for (const core::Artifact& artifact : result.value().artifacts) names.emplace_back(artifact.name.text());
  EXPECT_EQ(names, (std::vector<std::string>{"bus_data.parquet", "gen_data.parquet", "branch_data.parquet",
                                             "gridfm_meta.json"}));
  EXPECT_EQ(result.value().synthesized_gen_costs, 3u);
  // The element counts describe one snapshot, so n_gens is 1, while synthesized_gen_costs is a
  // total over the batch. The filled generator is not counted as missing a cost.
  EXPECT_EQ(artifact_text(result.value(), "gridfm_meta.json"),
            "{\n"
            "  \"case_name\": \"say \\\"hi\\\"\\nthere\",\n"
            "  \"base_mva\": 100.0,\n"
            "  \"scenario\": 7,\n"
            "  \"n_scenarios\": 3,\n"
            "  \"schema\": \"gridfm-datakit\",\n"
            "  \"n_buses\": 3,\n"
            "  \"n_branches\": 2,\n"
            "  \"n_branches_in_service\": 2,\n"
            "  \"n_gens\": 1,\n"
            "  \"reference_bus\": 0,\n"
            "  \"dropped_zero_impedance\": 0,\n"
            "  \"degenerate_cost_gens\": 0,\n"
            "  \"missing_cost_gens\": 0,\n"
            "  \"unsupported_cost_gens\": 0,\n"
            "  \"zeroed_cost_gens\": 0,\n"
            "  \"cost_policy\": {\n"
            "    \"mode\": \"fill\",\n"
            "    \"c2\": 0.01,\n"
            "    \"c1\": 40.0,\n"
            "    \"c0\": 0.0,\n"
            "    \"startup\": 0.0,\n"
            "    \"shutdown\": 0.0\n"
            "  },\n"
            "  \"synthesized_gen_costs\": 3,\n"
            "  \"patched_gen_costs\": 0,\n"
            "  \"files\": [\n"
            "    \"bus_data.parquet\",\n"
            "    \"gen_data.parquet\",\n"
            "    \"branch_data.parquet\"\n"
            "  ],\n"
            "  \"kelvane_version\": \"0.11.4\"\n"
            "}");
  // The caller's network is unchanged by the fill.
  EXPECT_FALSE(network->generators[0].cost.has_value());
}

// Exports the same network several times under the ids 0, 1 and so on, because a repeated id would
// be refused. If the export fails, its error message is the single entry, so the cause appears in
// the failed comparison.
std::vector<std::string> finding_messages(const tx::BalancedNetwork& network, int copies = 1) {
  std::vector<GridfmSnapshot> batch;
  for (int i = 0; i < copies; ++i) batch.push_back({network, i});
  auto result = write_gridfm_dataset(batch, GridfmExportOptions{});
  std::vector<std::string> messages;
  if (!result.ok()) return {message_of(result)};
  for (const core::Diagnostic& finding : result.value().findings) {
    messages.push_back(std::string{finding.code()} + " " + finding.message);
  }
  return messages;
}

TEST(GridfmExport, FindingsCountWhatTheTablesLose) {
  EXPECT_EQ(finding_messages(three_bus()), std::vector<std::string>{});
  tx::BalancedNetwork unsolved = three_bus();
  for (tx::Branch& branch : tx::branches_mut(unsolved)) branch.solution.reset();
  // The count runs over the batch: 2 branches in 2 snapshots make 4 rows.
  EXPECT_EQ(finding_messages(unsolved, 2),
            std::vector<std::string>{"EMIT.GRIDFM.VALUE_DEFAULTED 4 branch row(s) have no stated solution, so GridFM "
                                     "pf, qf, pt, and qt are evaluated from the stored voltages"});
  tx::BalancedNetwork loads = three_bus();
  // Bus 2 has two loads in service, which counts as one collapsed bus row and not as two records.
  // The load at bus 3 is out of service and is counted as dropped.
  tx::loads_mut(loads) = {fx::load(2, 10.0), fx::load(2, 5.0), fx::load(3, 7.0, 0.0, false)};
  loads.body_mut().base_frequency = 50.0;
  EXPECT_EQ(finding_messages(loads),
            (std::vector<std::string>{
                "EMIT.GRIDFM.VALUE_COLLAPSED 1 bus row(s) combine several in-service load records into the Pd and Qd "
                "nodal totals",
                "EMIT.GRIDFM.FIELD_DROPPED 1 load record(s) are out of service or zero-valued and therefore have no "
                "distinct GridFM row",
                "EMIT.GRIDFM.FIELD_DROPPED 1 snapshot(s) use a nondefault base frequency while GridFM has no "
                "base-frequency field"}));
  tx::BalancedNetwork renumbered = three_bus();
  // Ids 1 and 2 are not reported, although GridFM counts from zero; the 30 in the third row breaks
  // the plain 1, 2, 3 sequence and is.
  tx::buses_mut(renumbered)[2].id = 30;
  // The line has to follow the new number, or it would name a bus the network no longer has.
  tx::branches_mut(renumbered)[1].to = 30;
  // A switch with default values is enough, since the finding just counts records.
  tx::switches_mut(renumbered).push_back(tx::Switch{});
  EXPECT_EQ(finding_messages(renumbered),
            (std::vector<std::string>{
                "EMIT.GRIDFM.VALUE_SUBSTITUTED 1 bus row(s) use source ids that GridFM replaces with dense zero-based "
                "bus indices",
                "EMIT.GRIDFM.FIELD_DROPPED 1 switch record(s) have no GridFM table"}));
}

// The values of one column of a record batch.
template <class T>
const std::vector<T>& column(const RecordBatch& batch, std::string_view name) {
  // T must be the exact element type of the column; std::get throws for a different one.
  for (std::size_t i = 0; i < batch.schema.size(); ++i) {
    if (batch.schema[i].name == name) return std::get<std::vector<T>>(batch.columns[i]);
  }
  // The empty vector is static because the function returns a reference, which must stay valid
  // after the call.
  static const std::vector<T> none;
  ADD_FAILURE() << "no column " << name;
  return none;
}

std::vector<GridfmPreparedSnapshot> prepared(const tx::BalancedNetwork& network) {
  std::vector<GridfmPreparedSnapshot> out;
  auto view = tx::indexed_view(network);
  // The reference bus is looked up before the view is moved into the snapshot, as the view may not
  // be used after that.
  const std::uint64_t reference = tx::single_reference_bus(view.value()).value();
  out.push_back(GridfmPreparedSnapshot{std::move(view).value(), 0, reference});
  return out;
}

TEST(GridfmBranchTable, AdmittancesFollowTheTapAndShiftOptions) {
  tx::BalancedNetwork network = three_bus();
  tx::Branch& t = tx::branches_mut(network)[0];
  t.tap = 1.05;
  t.shift = 10.0;
  // Without line charging Yff is the series admittance over the squared tap, with no shunt part to
  // add.
  t.b = 0.0;
  // With 0.01 + 0.1j this is about 0.990 - 9.901j.
  const std::complex<double> ys = 1.0 / std::complex<double>(0.01, 0.1);
  const double theta = 10.0 * M_PI / 180.0;
  // The flag is passed for both options, so tap and shift are applied together or left out
  // together.
  for (bool used : {true, false}) {
    SCOPED_TRACE(used);
    auto batch = build_gridfm_branch_table(prepared(network), used, used);
    ASSERT_TRUE(batch.ok());
    const std::complex<double> yft{column<double>(batch.value(), "Yft_r")[0], column<double>(batch.value(), "Yft_i")[0]};
    const std::complex<double> ytf{column<double>(batch.value(), "Ytf_r")[0], column<double>(batch.value(), "Ytf_i")[0]};
    const std::complex<double> yff{column<double>(batch.value(), "Yff_r")[0], column<double>(batch.value(), "Yff_i")[0]};
    // The tap divides both off-diagonal entries once, while the shift turns them in opposite
    // directions: +10 degrees for from-to and -10 degrees for to-from. With the options off, both
    // are plainly -ys.
    const std::complex<double> want_ft = used ? -ys * std::polar(1.0, theta) / 1.05 : -ys;
    const std::complex<double> want_tf = used ? -ys * std::polar(1.0, -theta) / 1.05 : -ys;
    // The from side carries the tap squared and no angle, because the shift cancels in a diagonal
    // entry.
    const std::complex<double> want_ff = used ? ys / (1.05 * 1.05) : ys;
    EXPECT_LT(std::abs(yft - want_ft), 1e-12);
    EXPECT_LT(std::abs(ytf - want_tf), 1e-12);
    EXPECT_LT(std::abs(yff - want_ff), 1e-12);
    // The tap and shift columns show the stated values even when the admittances ignore them. In
    // the second row a stated tap of 0 is written as 1, meaning no transformation.
    EXPECT_EQ(column<double>(batch.value(), "tap")[0], 1.05);
    EXPECT_EQ(column<double>(batch.value(), "shift")[0], 10.0);
    EXPECT_EQ(column<double>(batch.value(), "tap")[1], 1.0);  // a stated 0
  }
}

TEST(GridfmBranchTable, FlowsAreEvaluatedWithoutAStatedSolution) {
  tx::BalancedNetwork network = three_bus();
  // Setting bus 2 one degree behind bus 1 drives power from 1 to 2, so pf must be positive and pt
  // negative.
  tx::buses_mut(network)[1].va = -1.0;
  tx::Branch& line = tx::branches_mut(network)[0];
  line.solution.reset();
  line.b = 0.02;
  tx::branches_mut(network)[1].solution.reset();
  // The second line is out of service and has no solution, so it must not get evaluated flows.
  tx::branches_mut(network)[1].in_service = false;
  auto batch = build_gridfm_branch_table(prepared(network), true, true);
  ASSERT_TRUE(batch.ok());
  const auto& pf = column<double>(batch.value(), "pf");
  const auto& pt = column<double>(batch.value(), "pt");
  const std::complex<double> vf{1.0, 0.0};
  const std::complex<double> vt = std::polar(1.0, -M_PI / 180.0);
  const std::complex<double> current = (vf - vt) / std::complex<double>(0.01, 0.1);
  // The active power lost is r times the squared current, here about 0.0302 * 0.01 per unit, and
  // times the base of 100 about 0.0302 MW. Charging adds reactive power alone, so b = 0.02 does
  // not enter the sum of pf and pt.
  const double loss = std::norm(current) * 0.01 * 100.0;
  EXPECT_GT(pf[0], 0.0);
  EXPECT_LT(pt[0], 0.0);
  EXPECT_NEAR(pf[0] + pt[0], loss, 1e-9);
  EXPECT_EQ(column<double>(batch.value(), "b")[0], 0.02);
  EXPECT_EQ(pf[1], 0.0);  // out of service, no solution: zero flows, admittances kept
  EXPECT_NE(column<double>(batch.value(), "Yff_r")[1], 0.0);
  EXPECT_EQ(column<std::int64_t>(batch.value(), "br_status")[1], 0);
}

TEST(GridfmExport, WrittenTablesDecodeWithTheReader) {
  tx::BalancedNetwork network = three_bus();
  // The shunt states 2 MW at bus 2; the table holds per-unit values, so 2 / 100 = 0.02 is expected
  // in the second row.
  tx::shunts_mut(network).push_back(fx::shunt(2, 2.0, 10.0));
  auto result = write_gridfm_dataset({{network, 4}}, GridfmExportOptions{});
  ASSERT_TRUE(result.ok());
  const std::string bus = artifact_text(result.value(), "bus_data.parquet");
  // Decoding the artifact's bytes with the separate Parquet reader checks the encoded file itself,
  // not just the batch it was made from.
  auto metadata = core::parquet::read_file_metadata(bus);
  ASSERT_TRUE(metadata.ok());
  std::vector<double> gs;
  std::vector<std::int64_t> scenario;
  ASSERT_TRUE(core::parquet::read_double_column(bus, metadata.value(), *metadata.value().find_field("GS"), gs).ok());
  ASSERT_TRUE(core::parquet::read_int64_column(bus, metadata.value(), *metadata.value().find_field("load_scenario_idx"),
                                               scenario)
                  .ok());
  EXPECT_EQ(gs, (std::vector<double>{0.0, 0.02, 0.0}));
  // The scenario column repeats the caller's id, 4, once for each bus row; it is not the
  // snapshot's position in the batch, which is 0.
  EXPECT_EQ(scenario, (std::vector<std::int64_t>{4, 4, 4}));
}

}  // namespace
}  // namespace kelvane::matrix
