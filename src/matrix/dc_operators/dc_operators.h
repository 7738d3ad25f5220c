// The DC (linearised, lossless) operators of a balanced network over its bus axis and its active
// branch axis: incidence, branch susceptances and phase shifts, and the products built from them
// (flow matrix, bus susceptance matrix, weighted Laplacian, phase-shift injections, DC flows and
// injections).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/validation/registry.h"
#include "matrix/matrix/branch_susceptance.h"
#include "matrix/matrix/triplet.h"
#include "tx/network/balanced_network.h"

namespace kelvane::matrix {

inline constexpr core::DiagnosticInfo k_build_instance_shape_mismatch{
    "BUILD.INSTANCE.SHAPE_MISMATCH", core::Severity::Error, core::ErrorCategory::Data,
    "a calculation input disagrees with the network's element tables", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_operator_zero_impedance{
    "BUILD.OPERATOR.ZERO_IMPEDANCE", core::Severity::Error, core::ErrorCategory::Data,
    "a zero impedance branch has no finite DC operator row", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_operator_not_a_number{
    "BUILD.OPERATOR.NOT_A_NUMBER", core::Severity::Error, core::ErrorCategory::Data,
    "a branch value produced a non-finite operator entry", core::CodeStatus::active()};

// The operator set of one formula. The bus axis is the analysis view's `buses` order (star buses
// of expanded three-winding transformers last); the branch axis holds the active branches (in
// service, two different bus ids, not skipped as zero impedance) in `branches` order.
struct DcOperators {
  BranchSusceptanceFormula formula = BranchSusceptanceFormula::series_susceptance;
  bool skip_zero_impedance = false;
  std::vector<std::uint64_t> bus_ids;
  std::vector<std::string> branch_ids;     // uid, else "branches:{row}"
  std::vector<std::uint64_t> branch_rows;  // row in the view's `branches`
  std::vector<double> susceptances;        // b, negative for a positive reactance
  std::vector<double> phase_shifts;        // radians; 0 under `reactance_only`
  std::vector<std::uint64_t> from;         // bus positions
  std::vector<std::uint64_t> to;
  std::vector<std::uint64_t> skipped_branch_rows;
  CsrMatrix incidence;  // buses x branches: +1 at (from, k), -1 at (to, k)

  std::uint64_t bus_count() const noexcept { return bus_ids.size(); }
  std::uint64_t branch_count() const noexcept { return susceptances.size(); }
};

// Builds the set over the analysis view of `network` (the network of a DC power-flow instance,
// whose builder has already refused a network without a reference bus). The first failing branch,
// in table order, ends the build with one error diagnostic: BUILD.INSTANCE.SHAPE_MISMATCH (an end
// the network does not declare), BUILD.OPERATOR.NOT_A_NUMBER (a tap the tap-adjusted formula cannot
// divide by, or a non-finite phase shift) or BUILD.OPERATOR.ZERO_IMPEDANCE (a zero-impedance branch
// without `skip_zero_impedance`, or no finite susceptance).
core::Result<DcOperators> build_dc_operators(const tx::BalancedNetwork& network, BranchSusceptanceFormula formula,
                                             bool skip_zero_impedance);

// A = the transpose of the incidence, branches x buses.
CsrMatrix calc_incidence_matrix(const DcOperators& operators);
// Bf = diag(b) A, branches x buses.
CsrMatrix calc_branch_flow_matrix(const DcOperators& operators);
// B = A' diag(b) A, buses x buses; every position the product reaches is stored.
CsrMatrix calc_bus_susceptance_matrix(const DcOperators& operators);
// L = -B.
CsrMatrix calc_weighted_laplacian(const DcOperators& operators);
// b .* shift, per active branch.
std::vector<double> calc_branch_phase_shift_injection(const DcOperators& operators);
// A' (b .* shift), per bus.
std::vector<double> calc_bus_phase_shift_injection(const DcOperators& operators);
// -Bf va + b .* shift, per active branch; BUILD.INSTANCE.SHAPE_MISMATCH when `voltage_angles` is not
// one angle per bus.
core::Result<std::vector<double>> calc_branch_flow_dc(const DcOperators& operators,
                                                      std::span<const double> voltage_angles);
// A' f = -B va + p_shift, per bus; the same length check.
core::Result<std::vector<double>> calc_bus_injection_dc(const DcOperators& operators,
                                                        std::span<const double> voltage_angles);

// The registry area "matrix.dc_operators".
std::span<const core::DiagnosticArea> dc_operator_diagnostic_areas() noexcept;

}  // namespace kelvane::matrix
