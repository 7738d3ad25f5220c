// A write-time generator cost policy: before a case is written, the generators' costs of a copy of
// the network may be replaced from a patch table, required to be present, or completed with one
// default polynomial.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "core/validation/diagnostic.h"
#include "tx/collect/case_error.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_transform_gen_cost_policy_applied{
    "TRANSFORM.GEN_COST.POLICY_APPLIED", core::Severity::Remark, std::nullopt,
    "a write time generator cost policy patched or synthesized costs", core::CodeStatus::active()};

// One row of a patch table: the generator at `gen_index` (0-based), expected at `bus`, gets `cost`.
struct GenCostPatchRow {
  std::uint64_t gen_index = 0;
  std::uint64_t bus = 0;
  GenCost cost;
};

// Costs stay as they are.
struct PreserveGenCosts {};
// Every in-service generator must carry a cost.
struct RequireGenCosts {};
// Every generator without a cost gets model 2, ncost 3, coeffs [c2, c1, c0], startup, shutdown.
struct FillGenCosts {
  double c2 = 0;
  double c1 = 0;
  double c0 = 0;
  double startup = 0;
  double shutdown = 0;
};
using GenCostMode = std::variant<PreserveGenCosts, RequireGenCosts, FillGenCosts>;

struct GenCostPolicy {
  GenCostMode mode = PreserveGenCosts{};
  std::vector<GenCostPatchRow> rows;

  // In force unless the mode is preserve and there is no row.
  bool in_force() const noexcept { return !std::holds_alternative<PreserveGenCosts>(mode) || !rows.empty(); }
};

struct GenCostPatchCounts {
  std::uint64_t rows_applied = 0;
  std::uint64_t costs_synthesized = 0;
};

// Applies the rows in order (numbered from 1), then the mode, changing generators only through
// `generators_mut` (a shared network is copied first). A row fails with `InvalidGenCostPatch`
// {row, reason}: "duplicate gen_index {i}", "gen_index {i} out of range for {n} generator(s)",
// "bus mismatch for gen_index {i}: table has {b}, network has {g}", "`startup` is not finite: {v}"
// (then `shutdown`), "cost coefficient {k} is not finite: {v}"; otherwise the generator's cost
// becomes the row's. Then `require` fails with `MissingGenCost` for the first in-service generator
// without a cost, and `fill` checks c2, c1, c0, startup, shutdown (`NonFiniteGenCost` {field,
// value}) before giving every generator without a cost the default.
CaseResult<GenCostPatchCounts> apply_gen_cost_patch(BalancedNetwork& network, const std::vector<GenCostPatchRow>& rows,
                                                    const GenCostMode& mode);

// `apply_gen_cost_patch` on a new reference to the network (the caller's network is unchanged in
// every outcome), with the notes TRANSFORM.GEN_COST.POLICY_APPLIED "generator cost patch applied
// to {n} generator(s)" and "generator cost synthesized for {n} generator(s): model 2, ncost 3,
// coeffs [{c2}, {c1}, {c0}], startup {s}, shutdown {d}", each only when its count is not zero.
CaseResult<std::pair<BalancedNetwork, std::vector<core::Diagnostic>>> apply_gen_cost_policy(
    const BalancedNetwork& network, const GenCostPolicy& policy);

}  // namespace kelvane::tx
