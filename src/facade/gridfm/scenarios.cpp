// GridFM scenario networks and the dataset read.
#include "facade/gridfm/scenarios.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "core/source/acquisition.h"
#include "core/validation/text.h"
#include "facade/collect/findings.h"
#include "facade/collect/read_result.h"
#include "facade/lib/module.h"
#include "facade/lib/scenario_set.h"
#include "facade/lib/value_builders.h"
#include "facade/stored/convert/collection_convert.h"
#include "facade/stored/dto/collection_records.h"
#include "tx/network/non_finite_tally.h"
#include "tx/network/reference_check.h"
#include "tx/network/uids.h"

namespace kelvane::facade {
namespace {

// Turns the decoded bus, generator and branch columns of a GridFM dataset into one balanced
// network per scenario and gathers them in a scenario set. The read finds the dataset folder and
// its metadata, then takes the three tables one after another under a single decoding budget, bus
// table first because its scenario ids decide which networks exist. Row numbers are grouped by
// scenario id once per table, and each network is built from its three row lists. Lists equal to
// the first network's are then shared with it. The first failure ends the whole read.
std::string id_list(std::span<const std::int64_t> ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) text += ", ";
    text += core::str_cat(ids[i]);
  }
  return text + "]";
}

// The builder calls this before a row's index reaches bus_id, whose cast to unsigned would hide
// the sign.
tx::CaseError negative_index(std::int64_t index) {
  return gridfm_read_error(core::str_cat("negative dense bus index ", index));
}

// `total` counts the rows of the whole table. A table with no rows at all is accepted and gives
// networks without those elements; this error is for a table that has rows, but none for this
// scenario.
tx::CaseError partial_table(std::int64_t scenario, std::string_view table, std::size_t total) {
  return gridfm_read_error(core::str_cat("scenario ", scenario, " has no ", table, " rows, but the table holds ", total,
                                         " row(s) for other scenarios — a partial or corrupt dataset"));
}

// Dense indices start at 0 and network ids at 1, so index 0 becomes id 1 and index 13 becomes id
// 14. The index must not be negative: -1 would wrap around to id 0. The addition is unsigned, so
// even the largest 64-bit signed index does not overflow.
std::uint64_t bus_id(std::int64_t index) { return static_cast<std::uint64_t>(index) + 1; }

// Shares every list of `network` that equals the first scenario's.
void share_equal_lists(tx::BalancedNetwork& network, const tx::BalancedNetwork& first) {
  const tx::BalancedNetworkTables& a = network.tables();
  const tx::BalancedNetworkTables& b = first.tables();
  // All six comparisons finish before mutable access is asked for, so `a` is not read once the
  // body may change.
  const bool buses = a.buses.get() == b.buses.get();
  const bool loads = a.loads.get() == b.loads.get();
  const bool shunts = a.shunts.get() == b.shunts.get();
  const bool generators = a.generators.get() == b.generators.get();
  const bool branches = a.branches.get() == b.branches.get();
  const bool uids = a.generated_uids.get() == b.generated_uids.get();
  // With nothing to share, the network is left without a call to body_mut.
  if (!(buses || loads || shunts || generators || branches || uids)) return;
  tx::BalancedNetworkTables& body = network.body_mut();
  if (buses) body.buses = b.buses;
  if (loads) body.loads = b.loads;
  if (shunts) body.shunts = b.shunts;
  if (generators) body.generators = b.generators;
  if (branches) body.branches = b.branches;
  if (uids) body.generated_uids = b.generated_uids;
}

// The values the scenario networks store that are not finite, per table and column. GS and BS
// are stored times the base MVA, so a product that overflows is counted too.
std::vector<core::Diagnostic> non_finite_findings(const GridfmBusColumns& bus, const GridfmGenColumns& gen,
                                                  const GridfmBranchColumns& branch,
                                                  const std::vector<std::vector<std::size_t>>& bus_rows,
                                                  const std::vector<std::vector<std::size_t>>& gen_rows,
                                                  const std::vector<std::vector<std::size_t>>& branch_rows,
                                                  double base_mva) {
  using Column = std::pair<std::string_view, const std::vector<double>*>;
  // One tally serves all three tables, so the findings come out together at the end.
  tx::NonFiniteTally tally;
  // Rows are reached through the per-scenario row lists, not by running down the columns. A
  // generator or branch row whose scenario id is not in the bus table is in no list, so it is not
  // counted, just as it is not stored in any network.
  const auto scan = [&](std::string_view table, const std::vector<std::vector<std::size_t>>& rows,
                        std::initializer_list<Column> columns, std::initializer_list<Column> scaled) {
    for (const std::vector<std::size_t>& scenario : rows) {
      for (const std::size_t row : scenario) {
        for (const auto& [name, values] : columns) tally.stored(table, name, (*values)[row]);
        // These columns are tested twice, as read and after scaling. A GS of 1e307 is finite, but
        // at a base of 100 the product is 1e309, beyond the range of a double, which the first
        // test alone would miss.
        for (const auto& [name, values] : scaled) {
          tally.stored(table, name, (*values)[row]);
          tally.scaled(table, name, (*values)[row], base_mva);
        }
      }
    }
  };
  // The names are the dataset's column names, as the findings should show them, and differ from
  // some field names (`cp0_eur` is read into `cp0`). A floating-point column newly stored by
  // build_gridfm_network has to be added here as well, or its non-finite values go unreported.
  scan("bus_data", bus_rows,
       {{"Vm", &bus.vm}, {"Va", &bus.va}, {"vn_kv", &bus.vn_kv}, {"min_vm_pu", &bus.min_vm_pu},
        {"max_vm_pu", &bus.max_vm_pu}, {"Pd", &bus.pd}, {"Qd", &bus.qd}},
       {{"GS", &bus.gs}, {"BS", &bus.bs}});
  scan("gen_data", gen_rows,
       {{"p_mw", &gen.p_mw}, {"q_mvar", &gen.q_mvar}, {"min_p_mw", &gen.min_p_mw}, {"max_p_mw", &gen.max_p_mw},
        {"min_q_mvar", &gen.min_q_mvar}, {"max_q_mvar", &gen.max_q_mvar}, {"cp0_eur", &gen.cp0},
        {"cp1_eur_per_mw", &gen.cp1}, {"cp2_eur_per_mw2", &gen.cp2}},
       {});
  scan("branch_data", branch_rows,
       {{"r", &branch.r}, {"x", &branch.x}, {"b", &branch.b}, {"tap", &branch.tap}, {"shift", &branch.shift},
        {"ang_min", &branch.ang_min}, {"ang_max", &branch.ang_max}, {"rate_a", &branch.rate_a}, {"pf", &branch.pf},
        {"qf", &branch.qf}, {"pt", &branch.pt}, {"qt", &branch.qt}},
       {});
  return tally.findings();
}

// The scenario with the most rows (the lowest id among equals) and its row count.
std::pair<std::int64_t, std::uint64_t> largest_scenario(std::span<const std::int64_t> scenario) {
  // Sorting a copy brings equal ids together, so each scenario becomes one run whose length is its
  // row count. The caller's column keeps its row order.
  std::vector<std::int64_t> sorted(scenario.begin(), scenario.end());
  std::sort(sorted.begin(), sorted.end());
  // This pair is also the result for an empty column. Otherwise the first run replaces it, since a
  // run has at least one row.
  std::pair<std::int64_t, std::uint64_t> largest{0, 0};
  for (std::size_t start = 0; start < sorted.size();) {
    std::size_t end = start;
    while (end < sorted.size() && sorted[end] == sorted[start]) ++end;
    // The strict comparison keeps the earlier run on a tie, which is the lower id. Ids 2, 1, 2, 1,
    // 3 sort to 1, 1, 2, 2, 3 and give {1, 2}: scenario 1 with two rows.
    if (end - start > largest.second) largest = {sorted[start], end - start};
    // `end` has moved at least one step past `start`, because an element equals itself, so the
    // loop advances on each turn.
    start = end;
  }
  return largest;
}

}  // namespace

// The struct's own 64 MiB acts as the floor, and a higher primary limit replaces it. At the floor
// the bound is 67108864 / 256 = 262144 buses.
GridfmBusCeiling gridfm_bus_ceiling(std::uint64_t primary_limit) {
  GridfmBusCeiling ceiling;
  ceiling.document_bytes = std::max(ceiling.document_bytes, primary_limit);
  ceiling.buses = ceiling.document_bytes / k_gridfm_stored_bus_bytes;
  return ceiling;
}

std::vector<std::int64_t> gridfm_scenario_ids(std::span<const std::int64_t> scenario) {
  std::vector<std::int64_t> ids(scenario.begin(), scenario.end());
  std::sort(ids.begin(), ids.end());
  // unique drops adjacent repeats only, which is why the sort comes first: 3, 1, 3 becomes 1, 3, 3
  // and then 1, 3.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<std::vector<std::size_t>> gridfm_scenario_rows(std::span<const std::int64_t> scenario,
                                                           std::span<const std::int64_t> ids) {
  std::vector<std::vector<std::size_t>> rows(ids.size());
  // `last` is the position in `ids` of the list being filled. The value ids.size() stands for no
  // list, both before the first row and after an id that is not listed.
  std::size_t last = ids.size();
  std::int64_t last_id = 0;
  for (std::size_t row = 0; row < scenario.size(); ++row) {
    const std::int64_t id = scenario[row];
    // A run of rows with the same listed id skips the search, so a table grouped by scenario costs
    // about one search per group. With ids {1, 3} and rows 3, 3, 2, 1, list 1 gets rows 0 and 1,
    // row 2 is dropped and list 0 gets row 3.
    if (last == ids.size() || id != last_id) {
      // The binary search relies on `ids` being ascending. It may land on a larger neighbour, so
      // equality is checked before the position is used.
      const auto found = std::lower_bound(ids.begin(), ids.end(), id);
      last = found != ids.end() && *found == id ? static_cast<std::size_t>(found - ids.begin()) : ids.size();
      last_id = id;
    }
    if (last != ids.size()) rows[last].push_back(row);
  }
  return rows;
}

// Buses come first because they also yield the voltage table from which the generators take their
// set points; loads and shunts are split off the same bus rows. Each row number must be valid in
// every column of its table, since the columns are indexed without a range check. References
// between the lists are checked once, when all of them are in the network.
tx::CaseResult<tx::BalancedNetwork> build_gridfm_network(const GridfmBusColumns& bus, const GridfmGenColumns& gen,
                                                         const GridfmBranchColumns& branch,
                                                         const GridfmScenarioRows& rows, std::int64_t scenario,
                                                         double base_mva, const std::string& case_name) {
  // A scenario exists through its bus rows, so an id without any is unknown and the error lists
  // the ids that can be asked for.
  if (rows.bus.empty()) {
    return gridfm_read_error(core::str_cat("scenario ", scenario, " not present; available: ",
                                           id_list(gridfm_scenario_ids(bus.scenario))));
  }
  std::vector<tx::Bus> buses;
  std::vector<tx::Load> loads;
  std::vector<tx::Shunt> shunts;
  buses.reserve(rows.bus.size());
  // Bus index to Vm; the later row of an index wins.
  std::vector<std::pair<std::int64_t, double>> voltages;
  voltages.reserve(rows.bus.size());
  for (std::size_t row : rows.bus) {
    const std::int64_t index = bus.bus[row];
    if (index < 0) return negative_index(index);
    voltages.emplace_back(index, bus.vm[row]);
    tx::Bus record;
    record.id = bus_id(index);
    // REF takes precedence: a row with both flags set becomes a reference bus, and one with
    // neither becomes PQ. Any nonzero value counts as set.
    record.kind = bus.ref[row] != 0 ? tx::BusKind::ref : (bus.pv[row] != 0 ? tx::BusKind::pv : tx::BusKind::pq);
    record.vm = bus.vm[row];
    record.va = bus.va[row];
    record.base_kv = bus.vn_kv[row];
    record.vmax = bus.max_vm_pu[row];
    record.vmin = bus.min_vm_pu[row];
    record.area = 0;
    record.zone = 0;
    buses.push_back(std::move(record));
    // A load is made unless both values are exactly zero. NaN compares unequal to zero, so a NaN
    // demand still gives a load and is not lost silently.
    if (!(bus.pd[row] == 0.0 && bus.qd[row] == 0.0)) {
      tx::Load load;
      load.bus = bus_id(index);
      load.p = bus.pd[row];
      load.q = bus.qd[row];
      loads.push_back(std::move(load));
    }
    if (!(bus.gs[row] == 0.0 && bus.bs[row] == 0.0)) {
      tx::Shunt shunt;
      shunt.bus = bus_id(index);
      // GS and BS are multiplied by the base to get the stored shunt values: 0.05 at a base of 100
      // is stored as 5.
      shunt.g = bus.gs[row] * base_mva;
      shunt.b = bus.bs[row] * base_mva;
      shunts.push_back(std::move(shunt));
    }
  }
  // The sort has to be stable. Rows with the same index must keep their row order for the lookup
  // below to find the later one.
  std::stable_sort(voltages.begin(), voltages.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto voltage_of = [&](std::int64_t index) {
    // This finds the first entry beyond `index`, so the entry before it is the last one with that
    // index. Among (2, 1.0), (2, 1.02), (5, 0.99), looking up 2 stops at the entry for 5 and steps
    // back to 1.02.
    auto found = std::upper_bound(voltages.begin(), voltages.end(), index,
                                  [](std::int64_t value, const auto& entry) { return value < entry.first; });
    // An index with no bus row gets 1.0 and raises no error at this point. The begin test must
    // come first, as there is no entry before the beginning.
    if (found == voltages.begin() || std::prev(found)->first != index) return 1.0;
    return std::prev(found)->second;
  };

  if (rows.gen.empty() && !gen.scenario.empty()) return partial_table(scenario, "gen_data", gen.scenario.size());
  std::vector<tx::Generator> generators;
  generators.reserve(rows.gen.size());
  for (std::size_t row : rows.gen) {
    const std::int64_t index = gen.bus[row];
    if (index < 0) return negative_index(index);
    tx::Generator record;
    record.bus = bus_id(index);
    record.energy_source = tx::EnergySource::other;
    record.pg = gen.p_mw[row];
    record.qg = gen.q_mvar[row];
    record.pmax = gen.max_p_mw[row];
    record.pmin = gen.min_p_mw[row];
    record.qmax = gen.max_q_mvar[row];
    record.qmin = gen.min_q_mvar[row];
    // The generator table has no voltage set point, so the Vm of the generator's bus in this
    // scenario is used.
    record.vg = voltage_of(index);
    record.mbase = base_mva;
    record.in_service = gen.in_service[row] != 0;
    record.voltage_regulation_on = true;
    // The three coefficients run from the highest power down, and the 3 is their count. With cp2 =
    // 0.01, cp1 = 20 and cp0 = 100, an output of 50 MW costs 25 + 1000 + 100 = 1125.
    record.cost = tx::GenCost{2, 0.0, 0.0, 3, {gen.cp2[row], gen.cp1[row], gen.cp0[row]}};
    generators.push_back(std::move(record));
  }

  if (rows.branch.empty() && !branch.scenario.empty()) {
    return partial_table(scenario, "branch_data", branch.scenario.size());
  }
  std::vector<tx::Branch> branches;
  branches.reserve(rows.branch.size());
  for (std::size_t row : rows.branch) {
    if (branch.from_bus[row] < 0) return negative_index(branch.from_bus[row]);
    if (branch.to_bus[row] < 0) return negative_index(branch.to_bus[row]);
    tx::Branch record;
    record.from = bus_id(branch.from_bus[row]);
    record.to = bus_id(branch.to_bus[row]);
    record.r = branch.r[row];
    record.x = branch.x[row];
    record.b = branch.b[row];
    record.rate_a = branch.rate_a[row];
    record.rate_b = 0.0;
    record.rate_c = 0.0;
    // A ratio of 1 without a phase shift is stored as 0, the usual power-flow notation for a plain
    // line. A ratio of 1 with a shift of 30 stays 1, and 0.98 stays 0.98.
    record.tap = branch.tap[row] == 1.0 && branch.shift[row] == 0.0 ? 0.0 : branch.tap[row];
    record.shift = branch.shift[row];
    record.in_service = branch.br_status[row] != 0;
    record.angmin = branch.ang_min[row];
    record.angmax = branch.ang_max[row];
    record.solution = tx::BranchSolution{branch.pf[row], branch.qf[row], branch.pt[row], branch.qt[row]};
    branches.push_back(std::move(record));
  }

  tx::BalancedNetwork network = tx::new_balanced_network_with_base(case_name, base_mva);
  tx::buses_mut(network) = std::move(buses);
  tx::loads_mut(network) = std::move(loads);
  tx::shunts_mut(network) = std::move(shunts);
  tx::generators_mut(network) = std::move(generators);
  tx::branches_mut(network) = std::move(branches);
  network.body_mut().source_format = tx::SourceFormat::gridfm;
  // This has to follow the filling of all lists, because the other elements name buses by id.
  if (auto checked = tx::check_network_references(network, "network"); !checked.ok()) return std::move(checked).error();
  return network;
}

core::Result<GeneralModule> read_gridfm_dataset(const core::Source& source) {
  // Adds the source to a case error. Results that already carry the facade's error type are
  // returned without it.
  const auto fail = [&](tx::CaseError error) { return transmission_read_error(source, std::move(error)); };
  KEL_ASSIGN_OR_RETURN(std::vector<std::string> listing, core::list_source_directory(source));
  tx::CaseResult<std::string> found = find_gridfm_dataset(listing);
  if (!found.ok()) return fail(std::move(found).error());
  const std::string prefix = std::move(found).value();
  const GridfmMetadata meta = read_gridfm_metadata(source, prefix);
  RouteFindings reader_findings;
  for (const std::string& repeated : meta.repeated) push_gridfm_dropped_finding(reader_findings, repeated);
  if (meta.warning) push_gridfm_default_finding(reader_findings, *meta.warning);

  // The three tables draw on this one budget. What a table has used stays charged after its
  // buffers are released.
  GridfmDecodeBudget budget = gridfm_decode_budget(core::primary_byte_limit(source));
  auto bus_table = acquire_gridfm_tables(source, listing, prefix, "bus_data.parquet", k_gridfm_bus_columns, budget);
  if (!bus_table.ok()) return fail(std::move(bus_table).error());
  // Without bus rows there would be no scenario ids and so no networks. The generator and branch
  // tables may be empty.
  if (bus_table.value().rows == 0) return fail(gridfm_read_error(core::str_cat(prefix, "bus_data.parquet holds no rows")));
  {
    // A scenario set the module document cannot hold is refused before the other columns are read.
    auto scenario = gridfm_int_column(bus_table.value(), "scenario");
    if (!scenario.ok()) return fail(std::move(scenario).error());
    const std::size_t count = gridfm_scenario_ids(scenario.value()).size();
    if (count > stored::k_max_collection_entries) return collection_record_cap_error(count);
    const GridfmBusCeiling ceiling = gridfm_bus_ceiling(core::primary_byte_limit(source));
    // Testing the largest scenario is enough, since no other has more rows.
    const auto [largest, rows] = largest_scenario(scenario.value());
    if (rows > ceiling.buses) {
      return fail(gridfm_read_error(core::str_cat(
          prefix, "bus_data.parquet: scenario ", largest, " states ", rows, " bus rows, more than the ", ceiling.buses,
          " buses per network that a module document of ", ceiling.document_bytes, " bytes can hold")));
    }
  }
  auto bus = read_gridfm_bus_table(bus_table.value());
  if (!bus.ok()) return fail(std::move(bus).error());
  // Lets go of the table's file buffers and footers before the next table is acquired. The columns
  // in `bus` are vectors of their own and do not depend on them.
  bus_table = GridfmTable{};
  auto gen_table = acquire_gridfm_tables(source, listing, prefix, "gen_data.parquet", k_gridfm_gen_columns, budget);
  if (!gen_table.ok()) return fail(std::move(gen_table).error());
  auto gen = read_gridfm_gen_table(gen_table.value());
  if (!gen.ok()) return fail(std::move(gen).error());
  gen_table = GridfmTable{};
  auto branch_table =
      acquire_gridfm_tables(source, listing, prefix, "branch_data.parquet", k_gridfm_branch_columns, budget);
  if (!branch_table.ok()) return fail(std::move(branch_table).error());
  auto branch = read_gridfm_branch_table(branch_table.value());
  if (!branch.ok()) return fail(std::move(branch).error());
  branch_table = GridfmTable{};

  // The ids come from the bus table alone, and the other two tables are grouped against them.
  // Position i therefore means the same scenario in `ids` and in all three groupings.
  const std::vector<std::int64_t> ids = gridfm_scenario_ids(bus.value().scenario);
  const auto bus_rows = gridfm_scenario_rows(bus.value().scenario, ids);
  const auto gen_rows = gridfm_scenario_rows(gen.value().scenario, ids);
  const auto branch_rows = gridfm_scenario_rows(branch.value().scenario, ids);
  std::vector<ScenarioEntry<tx::BalancedNetwork>> entries;
  entries.reserve(ids.size());
  std::vector<core::Diagnostic> findings;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    tx::CaseResult<tx::BalancedNetwork> built =
        build_gridfm_network(bus.value(), gen.value(), branch.value(),
                             GridfmScenarioRows{bus_rows[i], gen_rows[i], branch_rows[i]}, ids[i], meta.base_mva,
                             meta.case_name);
    if (!built.ok()) return fail(std::move(built).error());
    tx::BalancedNetwork network = std::move(built).value();
    // Uids first, so that lists equal to the first scenario's stay shared with it.
    tx::assign_missing_uids(network);
    // The comparison is with the first scenario alone. A list that matches the second scenario but
    // not the first keeps its own storage.
    if (!entries.empty()) share_equal_lists(network, entries.front().value);
    KEL_ASSIGN_OR_RETURN(ScenarioId id, new_scenario_id(core::str_cat(ids[i])));
    entries.push_back(ScenarioEntry<tx::BalancedNetwork>{std::nullopt, std::move(id), std::move(network)});
    // Each build hands the reader's findings back.
    for (const core::Diagnostic& finding : reader_findings.findings) findings.push_back(finding);
  }
  // These findings cover all scenarios together, so they are added once after the loop, behind the
  // ones repeated per build.
  for (core::Diagnostic& finding : non_finite_findings(bus.value(), gen.value(), branch.value(), bus_rows, gen_rows,
                                                      branch_rows, meta.base_mva)) {
    findings.push_back(std::move(finding));
  }
  KEL_ASSIGN_OR_RETURN(ScenarioSet<tx::BalancedNetwork> set, check_scenario_probabilities(std::move(entries)));
  return assemble_read_module(ModuleValue{new_balanced_network_scenario_set(std::move(set))}, source,
                              std::move(findings));
}

}  // namespace kelvane::facade
