// The GridFM dataset export: a balanced network, or a batch of snapshots sharing one element set,
// written as the Parquet tables "bus_data.parquet", "gen_data.parquet", "branch_data.parquet",
// optionally "y_bus_data.parquet", and the metadata file "gridfm_meta.json", all in memory, with
// warnings for what the tables cannot carry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/output/artifacts.h"
#include "core/validation/diagnostic.h"
#include "matrix/io/gridfm_blocks.h"
#include "matrix/matrix/matrix_error.h"
#include "tx/format/mod/gen_cost_policy.h"
#include "tx/indexed/index_core.h"
#include "tx/network/balanced_network.h"

namespace kelvane::matrix {

inline constexpr core::DiagnosticInfo k_emit_gridfm_field_dropped{
    "EMIT.GRIDFM.FIELD_DROPPED", core::Severity::Warning, std::nullopt,
    "a source field has no GridFM table column", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_gridfm_value_collapsed{
    "EMIT.GRIDFM.VALUE_COLLAPSED", core::Severity::Warning, std::nullopt,
    "several source records were folded into one GridFM row", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_gridfm_value_substituted{
    "EMIT.GRIDFM.VALUE_SUBSTITUTED", core::Severity::Warning, std::nullopt,
    "a source value was replaced by GridFM's indexed or fixed representation", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_emit_gridfm_value_defaulted{
    "EMIT.GRIDFM.VALUE_DEFAULTED", core::Severity::Warning, std::nullopt,
    "a required GridFM value was derived because the source did not state it", core::CodeStatus::active()};

struct GridfmSnapshot {
  tx::BalancedNetwork network;
  std::int64_t scenario = 0;
};

// `preserve`, `require` or `fill` with its five values.
using CostPolicy = tx::GenCostMode;

struct GridfmExportOptions {
  CostPolicy cost_policy = tx::PreserveGenCosts{};
  std::vector<tx::GenCostPatchRow> cost_patches;
  bool include_ybus = true;
  bool ybus_use_taps = true;
  bool ybus_use_shifts = true;
};

struct GridfmExport {
  std::vector<core::Artifact> artifacts;
  std::vector<core::Diagnostic> findings;
  std::uint64_t dropped_zero_impedance = 0;
  std::uint64_t degenerate_cost_gens = 0;
  std::uint64_t missing_cost_gens = 0;
  std::uint64_t unsupported_cost_gens = 0;
  std::uint64_t synthesized_gen_costs = 0;
  std::uint64_t patched_gen_costs = 0;
};

// One checked snapshot: its star-expanded network with the index, its id and its REF bus position.
struct GridfmPreparedSnapshot {
  tx::IndexedView indexed;
  std::int64_t scenario_id = 0;
  std::uint64_t reference_bus = 0;
};

struct GridfmTables {
  RecordBatch bus;
  RecordBatch gen;
  RecordBatch branch;
  std::optional<RecordBatch> y_bus;
};

// The entry: the cost policy and patches applied to copies of the networks (only when the policy
// is not `preserve` or there are patches), then the driver.
MatrixResult<GridfmExport> write_gridfm_dataset(const std::vector<GridfmSnapshot>& snapshots,
                                                const GridfmExportOptions& options);
// The driver: checks, preparation, tables, Parquet files, counts, findings, metadata, artifacts.
MatrixResult<GridfmExport> write_gridfm_batch(const std::vector<GridfmSnapshot>& snapshots,
                                              const GridfmExportOptions& options,
                                              std::uint64_t synthesized_gen_costs, std::uint64_t patched_gen_costs);

// The checks of the snapshot at `index` against the first one; `seen` maps scenario ids to
// positions across the batch.
MatrixResult<void> check_gridfm_snapshot(const GridfmSnapshot& snapshot, std::size_t index,
                                         const tx::BalancedNetwork& first,
                                         std::map<std::int64_t, std::size_t>& seen);

// (cp0, cp1, cp2) of a polynomial cost of one to three coefficients; zeros otherwise.
struct QuadraticCost {
  double cp0 = 0;
  double cp1 = 0;
  double cp2 = 0;
};
QuadraticCost quadratic_cost_coefficients(const std::optional<tx::GenCost>& cost);
bool is_representable_cost(const tx::GenCost& cost) noexcept;

// "scenario" and "load_scenario_idx" (the same ids) in front of the columns.
std::vector<std::pair<std::string, ColumnArray>> prepend_scenario_columns(
    std::vector<std::pair<std::string, ColumnArray>> columns, const std::vector<std::int64_t>& scenarios);

MatrixResult<GridfmTables> build_gridfm_tables(const std::vector<GridfmPreparedSnapshot>& snapshots,
                                               const GridfmExportOptions& options);
MatrixResult<RecordBatch> build_gridfm_branch_table(const std::vector<GridfmPreparedSnapshot>& snapshots,
                                                    bool ybus_use_taps, bool ybus_use_shifts);

// The warnings of what the tables drop, fold, replace or derive, in their fixed order.
std::vector<core::Diagnostic> collect_gridfm_fidelity_findings(const std::vector<GridfmPreparedSnapshot>& snapshots,
                                                               bool ybus_use_taps, bool ybus_use_shifts,
                                                               std::uint64_t missing_cost_gens,
                                                               std::uint64_t unsupported_cost_gens);

// One Parquet file of a table: Snappy pages, the Arrow schema stored under "ARROW:schema".
MatrixResult<std::string> encode_parquet_table(const RecordBatch& table);

struct GridfmMeta {
  std::string case_name;
  double base_mva = 100.0;
  std::int64_t scenario = 0;
  std::uint64_t n_scenarios = 0;
  std::uint64_t n_buses = 0;
  std::uint64_t n_branches = 0;
  std::uint64_t n_branches_in_service = 0;
  std::uint64_t n_gens = 0;
  std::uint64_t reference_bus = 0;
  std::uint64_t dropped_zero_impedance = 0;
  std::uint64_t missing_cost_gens = 0;
  std::uint64_t unsupported_cost_gens = 0;
  CostPolicy cost_policy = tx::PreserveGenCosts{};
  std::uint64_t synthesized_gen_costs = 0;
  std::uint64_t patched_gen_costs = 0;
  std::vector<std::string> files;
};
std::string encode_gridfm_meta(const GridfmMeta& meta);

// The named buffers as output artifacts, in order; a name that is no portable relative path fails
// with `Commit`.
MatrixResult<std::vector<core::Artifact>> package_artifacts(std::vector<std::pair<std::string, std::string>> files);

// The registry area "matrix.gridfm" (the four warnings).
std::span<const core::DiagnosticArea> gridfm_export_diagnostic_areas() noexcept;

}  // namespace kelvane::matrix
