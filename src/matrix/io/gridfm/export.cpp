// The GridFM export driver, the snapshot checks, the metadata file and the Parquet encoding.
#include "matrix/io/gridfm/export.h"

#include <cmath>
#include <utility>

#include "core/json/float_text.h"
#include "core/json/writer.h"
#include "core/parquet/write.h"
#include "core/validation/text.h"
#include "core/version.h"
#include "tx/indexed/bus_graph.h"
#include "tx/indexed/bus_merge.h"
#include "tx/network/star_expansion.h"

namespace kelvane::matrix {
namespace {

// Turns a batch of network snapshots into in-memory artifacts: three or four Parquet tables and a
// JSON metadata file. `write_gridfm_dataset` applies cost patches to copies where needed and hands
// over to `write_gridfm_batch`, which checks each snapshot against the first, merges switched
// buses, indexes the result, builds and encodes the tables, and gathers counts and findings. The
// checks share a map of scenario ids already used, so they run in batch order. A failure at any
// step returns an error for the whole batch, with no partial export.
constexpr std::array<const core::DiagnosticInfo*, 4> k_export_entries{
    &k_emit_gridfm_field_dropped, &k_emit_gridfm_value_collapsed, &k_emit_gridfm_value_substituted,
    &k_emit_gridfm_value_defaulted};
constexpr std::array<core::DiagnosticArea, 1> k_export_areas{core::DiagnosticArea{"matrix.gridfm", k_export_entries}};

// Its square is 2^-1022, the smallest normal double.
constexpr double k_zero_impedance = 1.4916681462400413e-154;  // 2^-511

// `hypot` avoids the underflow of squaring tiny values: r = 0, x = 1e-160 is compared as 1e-160
// and counts as zero, while x = 1e-150 does not. The comparison is strict, so the threshold itself
// is not zero impedance.
bool is_gridfm_zero_impedance(const tx::Branch& branch) { return std::hypot(branch.r, branch.x) < k_zero_impedance; }

MatrixError non_finite(std::int64_t scenario, std::string_view element, std::size_t row, std::string_view field,
                       double value) {
  return MatrixError::NonFiniteGridfmValue{scenario, element, row, field, value};
}

// The first field of the snapshot whose value is not finite (or NaN where infinities pass).
std::optional<MatrixError> first_non_finite(const tx::BalancedNetworkTables& n, std::int64_t s) {
  const auto finite = [](double v) { return std::isfinite(v); };
  const auto not_nan = [](double v) { return !std::isnan(v); };
  for (std::size_t i = 0; i < n.buses.size(); ++i) {
    const tx::Bus& bus = n.buses[i];
    if (!finite(bus.vm)) return non_finite(s, "bus", i, "vm", bus.vm);
    if (!finite(bus.va)) return non_finite(s, "bus", i, "va", bus.va);
    if (!finite(bus.base_kv)) return non_finite(s, "bus", i, "base_kv", bus.base_kv);
    if (!not_nan(bus.vmax)) return non_finite(s, "bus", i, "vmax", bus.vmax);
    if (!not_nan(bus.vmin)) return non_finite(s, "bus", i, "vmin", bus.vmin);
  }
  for (std::size_t i = 0; i < n.loads.size(); ++i) {
    const tx::Load& load = n.loads[i];
    if (!finite(load.p)) return non_finite(s, "load", i, "p", load.p);
    if (!finite(load.q)) return non_finite(s, "load", i, "q", load.q);
  }
  for (std::size_t i = 0; i < n.shunts.size(); ++i) {
    const tx::Shunt& shunt = n.shunts[i];
    if (!finite(shunt.g)) return non_finite(s, "shunt", i, "g", shunt.g);
    if (!finite(shunt.b)) return non_finite(s, "shunt", i, "b", shunt.b);
  }
  for (std::size_t i = 0; i < n.branches.size(); ++i) {
    const tx::Branch& br = n.branches[i];
    if (!finite(br.r)) return non_finite(s, "branch", i, "r", br.r);
    if (!finite(br.x)) return non_finite(s, "branch", i, "x", br.x);
    // Total charging: the two ends when they are stated separately, else `b` split in halves and
    // summed again. Ends of 0.03 and 0.01 give 0.04, as does b = 0.04. Two huge finite ends can
    // overflow to infinity, and that is reported under "b" as well. When the ends are stated,
    // `br.b` itself is not examined.
    const double charging = br.charging ? br.charging->b_fr + br.charging->b_to : br.b * 0.5 + br.b * 0.5;
    if (!finite(charging)) return non_finite(s, "branch", i, "b", charging);
    if (!finite(br.tap)) return non_finite(s, "branch", i, "tap", br.tap);
    if (!finite(br.shift)) return non_finite(s, "branch", i, "shift", br.shift);
    if (!not_nan(br.angmin)) return non_finite(s, "branch", i, "angmin", br.angmin);
    if (!not_nan(br.angmax)) return non_finite(s, "branch", i, "angmax", br.angmax);
    if (!not_nan(br.rate_a)) return non_finite(s, "branch", i, "rate_a", br.rate_a);
    // A branch without a solution is accepted; a solution that is present must be finite in its
    // four flows.
    if (br.solution) {
      if (!finite(br.solution->pf)) return non_finite(s, "branch", i, "pf", br.solution->pf);
      if (!finite(br.solution->qf)) return non_finite(s, "branch", i, "qf", br.solution->qf);
      if (!finite(br.solution->pt)) return non_finite(s, "branch", i, "pt", br.solution->pt);
      if (!finite(br.solution->qt)) return non_finite(s, "branch", i, "qt", br.solution->qt);
    }
  }
  for (std::size_t i = 0; i < n.generators.size(); ++i) {
    const tx::Generator& gen = n.generators[i];
    if (!finite(gen.pg)) return non_finite(s, "generator", i, "pg", gen.pg);
    if (!finite(gen.qg)) return non_finite(s, "generator", i, "qg", gen.qg);
    if (!not_nan(gen.pmax)) return non_finite(s, "generator", i, "pmax", gen.pmax);
    if (!not_nan(gen.pmin)) return non_finite(s, "generator", i, "pmin", gen.pmin);
    if (!not_nan(gen.qmax)) return non_finite(s, "generator", i, "qmax", gen.qmax);
    if (!not_nan(gen.qmin)) return non_finite(s, "generator", i, "qmin", gen.qmin);
    // The coefficients are checked after conversion, so a missing or unrepresentable cost is not
    // refused here for what it contains; it shows up later in the cost counts. The row reported as
    // "gencost" is the generator's row.
    const QuadraticCost cost = quadratic_cost_coefficients(gen.cost);
    if (!finite(cost.cp0)) return non_finite(s, "gencost", i, "cp0", cost.cp0);
    if (!finite(cost.cp1)) return non_finite(s, "gencost", i, "cp1", cost.cp1);
    if (!finite(cost.cp2)) return non_finite(s, "gencost", i, "cp2", cost.cp2);
  }
  return std::nullopt;
}

MatrixError shape(std::size_t index, SnapshotShapeReason reason) {
  return MatrixError::ScenarioShapeMismatch{index, std::move(reason)};
}

ElementCounts counts_of(const tx::BalancedNetworkTables& n) {
  return ElementCounts{n.buses.size(), n.branches.size(), n.generators.size()};
}

void write_float(std::string& out, double value) {
  // JSON has no literal for infinity or NaN, so such a value is written as null to keep the text
  // parseable.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  core::json::append_float(out, value, core::json::FloatStyle::stored);
}

}  // namespace

// The size test guards the indexing in `quadratic_cost_coefficients`: ncost 3 with two
// coefficients is refused, while surplus coefficients are tolerated and ignored. An ncost of 4 is
// refused even when its leading coefficient is zero.
bool is_representable_cost(const tx::GenCost& cost) noexcept {
  return cost.model == 2 && cost.ncost >= 1 && cost.ncost <= 3 && cost.coeffs.size() >= cost.ncost;
}

QuadraticCost quadratic_cost_coefficients(const std::optional<tx::GenCost>& cost) {
  if (!cost || !is_representable_cost(*cost)) return {};
  const std::vector<double>& c = cost->coeffs;
  // Coefficients are read highest power first and returned constant first: {0.02, 15, 100} with
  // ncost 3 gives cp0 = 100, cp1 = 15, cp2 = 0.02, and {15, 100} with ncost 2 gives 100, 15, 0.
  // The default case can only be 3, since the test above has limited ncost to 1 through 3.
  switch (cost->ncost) {
    case 1: return {c[0], 0, 0};
    case 2: return {c[1], c[0], 0};
    default: return {c[2], c[1], c[0]};
  }
}

// Validates the snapshot's own values first, then its agreement with `first`. `seen` maps a
// scenario id to the batch index that used it and must be the same map for the whole batch.
// Snapshot 0 is compared with itself and so passes the agreement half. What must agree is identity
// and order, not electrical values: r, x, loads or `in_service` may differ between scenarios.
MatrixResult<void> check_gridfm_snapshot(const GridfmSnapshot& snapshot, std::size_t index,
                                         const tx::BalancedNetwork& first,
                                         std::map<std::int64_t, std::size_t>& seen) {
  const tx::BalancedNetworkTables& n = snapshot.network.tables();
  const std::int64_t s = snapshot.scenario;
  if (n.source_format == tx::SourceFormat::normalized) return MatrixError{MatrixError::NormalizedGridfmSnapshot{s}};
  // The negated comparison also catches NaN, for which `> 0.0` is false; the second test catches
  // infinity.
  if (!(n.base_mva > 0.0) || !std::isfinite(n.base_mva)) {
    return tx::CaseError{tx::CaseError::InvalidBaseMva{n.base_mva}};
  }
  if (auto error = first_non_finite(n, s)) return std::move(*error);
  // With scenario 7 at index 0 and again at index 2, the error is raised for index 2 and names id
  // 7 and index 0.
  if (auto used = seen.find(s); used != seen.end()) return shape(index, DuplicateScenarioIdShape{s, used->second});
  seen.emplace(s, index);
  const tx::BalancedNetworkTables& f = first.tables();
  const ElementCounts expected = counts_of(f);
  const ElementCounts got = counts_of(n);
  // Equal counts have to be settled before the loops below, which index both networks with one `i`
  // and would otherwise read past the end of the shorter table.
  if (expected.buses != got.buses || expected.branches != got.branches || expected.gens != got.gens) {
    return shape(index, CountsShape{expected, got});
  }
  for (std::size_t i = 0; i < n.buses.size(); ++i) {
    if (n.buses[i].id != f.buses[i].id) return shape(index, BusOrderShape{});
  }
  for (std::size_t i = 0; i < n.branches.size(); ++i) {
    const tx::Branch& a = n.branches[i];
    const tx::Branch& b = f.branches[i];
    // The uid is compared besides the ends because parallel branches share both bus ids, and a
    // swap of two such rows would go unnoticed without it.
    if (a.from != b.from || a.to != b.to || a.uid != b.uid) return shape(index, BranchOrderShape{});
  }
  for (std::size_t i = 0; i < n.generators.size(); ++i) {
    const tx::Generator& a = n.generators[i];
    const tx::Generator& b = f.generators[i];
    if (a.bus != b.bus || a.uid != b.uid) return shape(index, GeneratorOrderShape{});
  }
  // An exact comparison, with no tolerance. The metadata holds a single `base_mva` for the whole
  // batch, taken from the first snapshot.
  if (n.base_mva != f.base_mva) return shape(index, BaseMvaShape{});
  return {};
}

MatrixResult<std::string> encode_parquet_table(const RecordBatch& table) {
  std::vector<core::parquet::OutputColumn> columns;
  columns.reserve(table.columns.size());
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    // Column i takes its name from `schema[i]`, so the schema must have an entry for each column,
    // in the same order.
    const ColumnArray& column = table.columns[i];
    if (const auto* ints = std::get_if<std::vector<std::int64_t>>(&column)) {
      // The span views the vector inside `table`, which stays alive until the write below is done.
      columns.push_back({table.schema[i].name, std::span<const std::int64_t>{*ints}});
    } else if (const auto* doubles = std::get_if<std::vector<double>>(&column)) {
      columns.push_back({table.schema[i].name, std::span<const double>{*doubles}});
    } else {
      // A further alternative in `ColumnArray` would end here as an error until it gets its own
      // branch above.
      return MatrixError{MatrixError::Parquet{
          core::str_cat("column `", table.schema[i].name, "` is neither Int64 nor Float64")}};
    }
  }
  auto written = core::parquet::write_parquet_table(columns, table.row_count);
  if (!written.ok()) return MatrixError{MatrixError::Parquet{std::move(written).reason()}};
  return std::move(written).value();
}

std::string encode_gridfm_meta(const GridfmMeta& meta) {
  // The layout is written by hand: each entry adds its own comma and newline, so a new entry must
  // go before `kelvane_version`, the one entry that ends without a comma.
  std::string out = "{\n";
  const auto key = [&](std::string_view name) {
    out += "  ";
    core::json::append_json_string(out, name);
    out += ": ";
  };
  const auto count = [&](std::string_view name, std::uint64_t value) {
    key(name);
    out += core::str_cat(value, ",\n");
  };
  key("case_name");
  core::json::append_json_string(out, meta.case_name);
  out += ",\n";
  key("base_mva");
  write_float(out, meta.base_mva);
  out += ",\n";
  key("scenario");
  out += core::str_cat(meta.scenario, ",\n");
  count("n_scenarios", meta.n_scenarios);
  key("schema");
  out += "\"gridfm-datakit\",\n";
  count("n_buses", meta.n_buses);
  count("n_branches", meta.n_branches);
  count("n_branches_in_service", meta.n_branches_in_service);
  count("n_gens", meta.n_gens);
  count("reference_bus", meta.reference_bus);
  count("dropped_zero_impedance", meta.dropped_zero_impedance);
  // Two generators without a cost and one with an unsupported cost give 3 here and again in
  // `zeroed_cost_gens`, while the two parts are listed separately between them.
  count("degenerate_cost_gens", meta.missing_cost_gens + meta.unsupported_cost_gens);
  count("missing_cost_gens", meta.missing_cost_gens);
  count("unsupported_cost_gens", meta.unsupported_cost_gens);
  count("zeroed_cost_gens", meta.missing_cost_gens + meta.unsupported_cost_gens);
  key("cost_policy");
  // Fill mode also records the values it fills with; the other two policies have no parameters and
  // write just their mode.
  if (const auto* fill = std::get_if<tx::FillGenCosts>(&meta.cost_policy)) {
    out += "{\n    \"mode\": \"fill\"";
    const std::pair<std::string_view, double> values[] = {
        {"c2", fill->c2}, {"c1", fill->c1}, {"c0", fill->c0}, {"startup", fill->startup}, {"shutdown", fill->shutdown}};
    for (const auto& [name, value] : values) {
      out += ",\n    ";
      core::json::append_json_string(out, name);
      out += ": ";
      write_float(out, value);
    }
    out += "\n  },\n";
  } else {
    out += std::holds_alternative<tx::RequireGenCosts>(meta.cost_policy) ? "{\n    \"mode\": \"require\"\n  },\n"
                                                                          : "{\n    \"mode\": \"preserve\"\n  },\n";
  }
  count("synthesized_gen_costs", meta.synthesized_gen_costs);
  count("patched_gen_costs", meta.patched_gen_costs);
  key("files");
  // An empty list is written as [] on one line, since the loop below opens the bracket on a line
  // of its own.
  if (meta.files.empty()) {
    out += "[],\n";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < meta.files.size(); ++i) {
      out += "    ";
      core::json::append_json_string(out, meta.files[i]);
      out += i + 1 < meta.files.size() ? ",\n" : "\n";
    }
    out += "  ],\n";
  }
  key("kelvane_version");
  core::json::append_json_string(out, core::k_release_version);
  out += "\n}";
  return out;
}

// Consumes its input: names and bytes are moved into the artifacts. The first name that
// `new_artifact_path` refuses ends the call with a Commit error, and the artifacts already built
// are discarded.
MatrixResult<std::vector<core::Artifact>> package_artifacts(std::vector<std::pair<std::string, std::string>> files) {
  std::vector<core::Artifact> artifacts;
  artifacts.reserve(files.size());
  for (auto& [name, bytes] : files) {
    auto path = core::new_artifact_path(std::move(name));
    if (!path.ok()) return MatrixError{MatrixError::Commit{std::move(path).error()}};
    artifacts.push_back(core::Artifact{std::move(path).value(), std::move(bytes)});
  }
  return artifacts;
}

MatrixResult<GridfmExport> write_gridfm_dataset(const std::vector<GridfmSnapshot>& snapshots,
                                                const GridfmExportOptions& options) {
  // With nothing to patch or fill, the snapshots go through uncopied and both cost counts are 0.
  if (std::holds_alternative<tx::PreserveGenCosts>(options.cost_policy) && options.cost_patches.empty()) {
    return write_gridfm_batch(snapshots, options, 0, 0);
  }
  std::vector<GridfmSnapshot> patched;
  patched.reserve(snapshots.size());
  std::uint64_t synthesized = 0;
  std::uint64_t applied = 0;
  for (const GridfmSnapshot& snapshot : snapshots) {
    // The snapshots are const, so the patch is applied to a copy of the network.
    tx::BalancedNetwork network = snapshot.network;
    auto counts = tx::apply_gen_cost_patch(network, options.cost_patches, options.cost_policy);
    if (!counts.ok()) return std::move(counts).error();
    // Totals run over the whole batch: two patched rows in each of three snapshots count as 6.
    applied += counts.value().rows_applied;
    synthesized += counts.value().costs_synthesized;
    patched.push_back(GridfmSnapshot{std::move(network), snapshot.scenario});
  }
  return write_gridfm_batch(patched, options, synthesized, applied);
}

MatrixResult<GridfmExport> write_gridfm_batch(const std::vector<GridfmSnapshot>& snapshots,
                                              const GridfmExportOptions& options,
                                              std::uint64_t synthesized_gen_costs, std::uint64_t patched_gen_costs) {
  // Comes first because the code below calls `front()` on the snapshots and on `prepared`.
  if (snapshots.empty()) return MatrixError{MatrixError::EmptyScenarioBatch{}};
  std::vector<GridfmPreparedSnapshot> prepared;
  prepared.reserve(snapshots.size());
  std::optional<std::string> merge_text;
  // GridFM has no three-winding record either: the tables hold the star expansion the indexed view builds.
  std::size_t stars = 0;
  std::size_t stars_left_out = 0;
  std::size_t stars_joined = 0;
  {
    std::map<std::int64_t, std::size_t> seen;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
      const GridfmSnapshot& snapshot = snapshots[i];
      // The check sees the network as given, before switched buses are merged and stars expanded,
      // and compares it with the first one in that same form.
      auto checked = check_gridfm_snapshot(snapshot, i, snapshots.front().network, seen);
      if (!checked.ok()) return std::move(checked).error();
      // GridFM has no switch: the buses closed switches join are one bus of the tables.
      const tx::BusBranchView bus_branch = tx::bus_branch_view(snapshot.network);
      // One message serves the batch: the first snapshot that yields a text sets it, and later
      // ones are not asked.
      if (!merge_text) merge_text = tx::bus_merge_message(bus_branch, "GridFM has no switch table");
      for (const tx::Transformer3W& transformer : snapshot.network->transformers_3w) {
        // The conditional picks which counter to increment. Counts add up over snapshots, so one
        // in-service transformer in three snapshots gives 3. One with a zero leg is counted in
        // `stars` and in `stars_joined`.
        ++(transformer.in_service ? stars : stars_left_out);
        if (transformer.in_service && tx::zero_leg_winding(transformer)) ++stars_joined;
      }
      auto view = tx::indexed_view(bus_branch.network_of(snapshot.network));
      if (!view.ok()) return std::move(view).error();
      // Read from the view before the view is moved into `prepared` below. A failure here ends the
      // export.
      auto reference = tx::single_reference_bus(view.value());
      if (!reference.ok()) return std::move(reference).error();
      prepared.push_back(GridfmPreparedSnapshot{std::move(view).value(), snapshot.scenario, reference.value()});
    }
  }
  auto tables = build_gridfm_tables(prepared, options);
  if (!tables.ok()) return std::move(tables).error();
  std::vector<std::pair<std::string, std::string>> files;
  // The pointers refer into `tables`, which must stay alive through the loop. The Y-bus table is
  // optional: its null pointer is skipped there, which leaves three files instead of four.
  const std::pair<const RecordBatch*, std::string_view> encoded[] = {
      {&tables.value().bus, "bus_data.parquet"},
      {&tables.value().gen, "gen_data.parquet"},
      {&tables.value().branch, "branch_data.parquet"},
      {tables.value().y_bus ? &*tables.value().y_bus : nullptr, "y_bus_data.parquet"}};
  for (const auto& [table, name] : encoded) {
    if (table == nullptr) continue;
    auto bytes = encode_parquet_table(*table);
    if (!bytes.ok()) return std::move(bytes).error();
    files.emplace_back(std::string{name}, std::move(bytes).value());
  }
  GridfmExport result;
  // Counts are taken from the indexed tables, after merging and star expansion, and summed over
  // the snapshots. The zero-impedance count does not look at `in_service`.
  for (const GridfmPreparedSnapshot& snapshot : prepared) {
    const tx::BalancedNetworkTables& n = snapshot.indexed.tables();
    for (const tx::Branch& branch : n.branches) {
      if (is_gridfm_zero_impedance(branch)) ++result.dropped_zero_impedance;
    }
    for (const tx::Generator& gen : n.generators) {
      // A generator falls into at most one of the two counters, so their sum never counts it
      // twice.
      if (!gen.cost) {
        ++result.missing_cost_gens;
      } else if (!is_representable_cost(*gen.cost)) {
        ++result.unsupported_cost_gens;
      }
    }
  }
  // Needs the cost counts, so it has to follow the loop above.
  result.findings = collect_gridfm_fidelity_findings(prepared, options.ybus_use_taps, options.ybus_use_shifts,
                                                     result.missing_cost_gens, result.unsupported_cost_gens);
  constexpr std::string_view k_no_three_winding = "GridFM has no three-winding transformer table";
  if (auto left_out = tx::star_left_out_message(stars_left_out, k_no_three_winding)) {
    // Each of the three inserts goes to the front, so the reader sees them in reverse: the bus
    // merge first, then the stars written, then the stars left out, then the findings collected
    // above.
    result.findings.insert(result.findings.begin(), core::new_diagnostic(k_emit_gridfm_field_dropped, std::move(*left_out)));
  }
  if (auto written = tx::star_written_message(stars, k_no_three_winding, stars_joined)) {
    result.findings.insert(result.findings.begin(),
                           core::new_diagnostic(k_emit_gridfm_value_substituted, std::move(*written)));
  }
  if (merge_text) {
    result.findings.insert(result.findings.begin(),
                           core::new_diagnostic(k_emit_gridfm_value_collapsed, std::move(*merge_text)));
  }
  const GridfmPreparedSnapshot& first = prepared.front();
  const tx::BalancedNetworkTables& n = first.indexed.tables();
  // Names and element counts describe the first snapshot, while the dropped and cost counts cover
  // the batch. Three snapshots of 4 generators without costs give `n_gens` 4 and
  // `missing_cost_gens` 12.
  GridfmMeta meta;
  meta.case_name = n.name;
  meta.base_mva = n.base_mva;
  meta.scenario = first.scenario_id;
  meta.n_scenarios = snapshots.size();
  meta.n_buses = n.buses.size();
  meta.n_branches = n.branches.size();
  for (const tx::Branch& branch : n.branches) meta.n_branches_in_service += branch.in_service ? 1 : 0;
  meta.n_gens = n.generators.size();
  meta.reference_bus = first.reference_bus;
  meta.dropped_zero_impedance = result.dropped_zero_impedance;
  meta.missing_cost_gens = result.missing_cost_gens;
  meta.unsupported_cost_gens = result.unsupported_cost_gens;
  meta.cost_policy = options.cost_policy;
  meta.synthesized_gen_costs = synthesized_gen_costs;
  meta.patched_gen_costs = patched_gen_costs;
  // Filled before the metadata file joins `files`, so the list names the Parquet tables and not
  // the file that holds it.
  for (const auto& file : files) meta.files.push_back(file.first);
  files.emplace_back("gridfm_meta.json", encode_gridfm_meta(meta));
  // `files` is moved from here and must not be read afterwards.
  auto artifacts = package_artifacts(std::move(files));
  if (!artifacts.ok()) return std::move(artifacts).error();
  result.artifacts = std::move(artifacts).value();
  result.degenerate_cost_gens = result.missing_cost_gens + result.unsupported_cost_gens;
  result.synthesized_gen_costs = synthesized_gen_costs;
  result.patched_gen_costs = patched_gen_costs;
  return result;
}

std::span<const core::DiagnosticArea> gridfm_export_diagnostic_areas() noexcept { return k_export_areas; }

}  // namespace kelvane::matrix
