// Normalisation: a computation-ready copy of a balanced network.
//
// The copy is per unit on the case's own `base_mva`, in radians, without ISOLATED buses, out of
// service elements and elements hanging on a bus that does not survive, with bus kinds reduced to
// PQ, PV and REF and at least one REF bus, no areas and no solver settings; its `source_format` is
// "normalized". Bus numbers are kept and elements keep their relative order. The input is never
// changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/validation/diagnostic.h"
#include "tx/collect/case_error.h"
#include "tx/network/balanced_network.h"

namespace kelvane::tx {

inline constexpr core::DiagnosticInfo k_canonicalize_normalize_bounds_clamped{
    "CANONICALIZE.NORMALIZE.BOUNDS_CLAMPED", core::Severity::Remark, std::nullopt,
    "a branch angle difference bound was clamped into the modeled range", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_canonicalize_normalize_reference_designated{
    "CANONICALIZE.NORMALIZE.REFERENCE_DESIGNATED", core::Severity::Warning, std::nullopt,
    "the case states no surviving reference bus, so normalization designated a slack", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_canonicalize_normalize_gen_cost_absent{
    "CANONICALIZE.NORMALIZE.GEN_COST_ABSENT", core::Severity::Warning, std::nullopt,
    "the solver-ready copy has in-service generators and no cost data, so any cost objective built from it is "
    "zero",
    core::CodeStatus::active()};

// The default pad is exactly 1.0472 radians (not pi/3).
inline constexpr double k_default_angle_bound_pad = 1.0472;

struct NormalizeOptions {
  // Pull branch angle-difference bounds into (-pi/2, pi/2), using the pad where a bound is missing
  // or out of range.
  bool clamp_angle_bounds = false;
  double angle_bound_pad = k_default_angle_bound_pad;
};

// For each element table, the input position of each kept element (always filled).
struct ElementOrigins {
  std::vector<std::optional<std::uint64_t>> buses;
  std::vector<std::optional<std::uint64_t>> loads;
  std::vector<std::optional<std::uint64_t>> shunts;
  std::vector<std::optional<std::uint64_t>> static_var_compensators;
  std::vector<std::optional<std::uint64_t>> branches;
  std::vector<std::optional<std::uint64_t>> switches;
  std::vector<std::optional<std::uint64_t>> generators;
  std::vector<std::optional<std::uint64_t>> storage;
  std::vector<std::optional<std::uint64_t>> hvdc;
  std::vector<std::optional<std::uint64_t>> transformers_3w;
};

struct NormalizedCase {
  // In the order raised: clamped bounds (branch order), the designated slack, absent costs. None
  // carries a span.
  std::vector<core::Diagnostic> findings;
  // "{code}: {message}" per finding.
  std::vector<std::string> summary;
  BalancedNetwork network;
  ElementOrigins origins;
};

// Fails with `InvalidNormalizeOption` (clamping on and a pad that is not finite, positive and
// below pi/2), then `InvalidBaseMva` (a base that is not finite and positive), then
// `NoReferenceBus` (no REF bus survives and no in-service generator is kept).
CaseResult<NormalizedCase> to_normalized_with_options(const BalancedNetwork& network, const NormalizeOptions& options);

// The same with the default options, returning the network alone.
CaseResult<BalancedNetwork> to_normalized(const BalancedNetwork& network);

}  // namespace kelvane::tx
