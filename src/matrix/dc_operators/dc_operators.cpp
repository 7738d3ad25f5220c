// The DC operator set and its products.
#include "matrix/dc_operators/dc_operators.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/validation/text.h"
#include "matrix/matrix/ybus.h"
#include "tx/indexed/index_core.h"

namespace kelvane::matrix {
namespace {

// Turns a network into parallel per-branch vectors plus an incidence matrix, then derives
// matrices, shift injections, flows and bus injections from that set. `build_dc_operators` must
// run first: it filters the branch table, converts shifts to radians and ends with an error at the
// first branch it cannot represent. The products take the finished set by const reference and
// share its active-branch index k, which is a column of `incidence` and an entry of
// `susceptances`, `phase_shifts`, `from` and `to`. Susceptances are negative for a positive
// reactance, and the signs in the flow and Laplacian formulas rest on that.
constexpr double k_dc_degrees_to_radians = 0.017453292519943295;

constexpr std::array<const core::DiagnosticInfo*, 3> k_dc_operator_entries{
    &k_build_instance_shape_mismatch, &k_build_operator_zero_impedance, &k_build_operator_not_a_number};
constexpr std::array<core::DiagnosticArea, 1> k_dc_operator_areas{core::DiagnosticArea{"matrix.dc_operators", k_dc_operator_entries}};

// b of a branch under the formula (negative for a positive reactance); NaN when the reactance
// formulas meet a non-finite reactance.
double operator_susceptance(BranchSusceptanceFormula formula, const tx::Branch& branch, double tap) noexcept {
  switch (formula) {
    case BranchSusceptanceFormula::series_susceptance:
      // Negated so that this formula shares the sign of the two reactance formulas.
      return -series_susceptance(branch.r, branch.x);
    case BranchSusceptanceFormula::tap_adjusted_reactance: {
      const double reactance = tap * branch.x;
      // An infinite reactance would give -0.0, which is finite and would pass the caller's check,
      // so it becomes NaN here. A zero reactance divides to an infinity, which that check also
      // refuses. With tap 0.5 and x 0.1 the result is -1 / 0.05 = -20.
      return std::isfinite(reactance) ? -1.0 / reactance : std::numeric_limits<double>::quiet_NaN();
    }
    case BranchSusceptanceFormula::reactance_only:
      return std::isfinite(branch.x) ? -1.0 / branch.x : std::numeric_limits<double>::quiet_NaN();
  }
  // Reached when `formula` holds a value outside the enumerators above; the NaN makes the caller
  // refuse the branch.
  return std::numeric_limits<double>::quiet_NaN();
}

core::Error angle_length_error(std::size_t given, std::uint64_t buses) {
  return core::new_error(k_build_instance_shape_mismatch, core::str_cat("voltage_angles has length ", given,
                                                                        "; expected ", buses, " for the bus axis"));
}

}  // namespace

core::Result<DcOperators> build_dc_operators(const tx::BalancedNetwork& network, BranchSusceptanceFormula formula,
                                             bool skip_zero_impedance) {
  const tx::IndexCore network_index = tx::build_index_core(network);
  auto viewed = tx::calculation_view(network, network_index);
  if (!viewed.ok()) return tx::case_error_to_error(std::move(viewed).error());
  // From here on, tables and index both come from the view, not from `network`, because positions
  // must match the axis that includes expanded star buses.
  const tx::IndexedView& view = viewed.value();
  const tx::BalancedNetworkTables& tables = view.tables();
  const tx::IndexCore& index = view.index();
  const bool normalized = tables.source_format == tx::SourceFormat::normalized;

  DcOperators operators;
  operators.formula = formula;
  operators.skip_zero_impedance = skip_zero_impedance;
  operators.bus_ids.reserve(tables.buses.size());
  for (const tx::Bus& bus : tables.buses) operators.bus_ids.push_back(bus.id);

  std::uint64_t position = 0;
  for (const tx::Branch& branch : tables.branches) {
    // Counted before any skip, so it stays a table row. With row 1 out of service, rows 0 and 2
    // become k = 0 and k = 1, and `branch_rows` holds {0, 2}.
    const std::uint64_t row = position++;
    // Tested before the bus lookup, so an inactive branch that names an undeclared bus does not
    // fail the build. A branch from a bus to itself would put +1 and -1 on one incidence position.
    if (!branch.in_service || branch.from == branch.to) continue;
    std::string label = branch_label(branch, row);
    const auto from = index.position_of(branch.from);
    const auto to = index.position_of(branch.to);
    if (!from || !to) {
      return core::new_error(k_build_instance_shape_mismatch,
                             core::str_cat("branch `", label, "` names bus ", branch.from, " or ", branch.to,
                                           " the network does not declare"));
    }
    // Stays 1 under the other two formulas, so a degenerate tap is an error just where the tap is
    // a divisor.
    double tap = 1.0;
    if (formula == BranchSusceptanceFormula::tap_adjusted_reactance) {
      tap = effective_tap(branch.tap);
      if (is_degenerate_tap(tap)) {
        return core::new_error(k_build_operator_not_a_number,
                               core::str_cat("branch `", label, "` states a tap the selected formula cannot divide by"));
      }
    }
    if (is_zero_impedance(formula, branch.r, branch.x)) {
      if (skip_zero_impedance) {
        // The row is recorded so a caller can tell which branches have no column in the operators.
        operators.skipped_branch_rows.push_back(row);
        continue;
      }
      return core::new_error(k_build_operator_zero_impedance,
                             core::str_cat("zero impedance branch `", label,
                                           "` has no finite DC operator row; resolve it explicitly with "
                                           "merge_zero_impedance_buses or build with skip_zero_impedance"));
    }
    const double susceptance = operator_susceptance(formula, branch, tap);
    // Applies even with `skip_zero_impedance` set: that flag covers branches `is_zero_impedance`
    // accepts, not an infinite or NaN result.
    if (!std::isfinite(susceptance)) {
      return core::new_error(k_build_operator_zero_impedance,
                             core::str_cat("branch `", label,
                                           "` has no finite DC susceptance under the selected formula; resolve it "
                                           "explicitly with merge_zero_impedance_buses"));
    }
    double shift = 0.0;
    if (formula != BranchSusceptanceFormula::reactance_only) {
      // A normalized network's shift is taken as it stands, otherwise it is scaled from degrees:
      // 30 becomes about 0.5236. Under `reactance_only` the value is never read, so a non-finite
      // shift passes there.
      shift = normalized ? branch.shift : branch.shift * k_dc_degrees_to_radians;
      if (!std::isfinite(shift)) {
        return core::new_error(k_build_operator_not_a_number,
                               core::str_cat("branch `", label, "` states a non-finite phase shift"));
      }
    }
    // These six pushes come after the last check and stay together; a `continue` between them
    // would leave the vectors with different lengths and break the shared index k.
    operators.branch_ids.push_back(std::move(label));
    operators.branch_rows.push_back(row);
    operators.susceptances.push_back(susceptance);
    operators.phase_shifts.push_back(shift);
    operators.from.push_back(*from);
    operators.to.push_back(*to);
  }

  const std::uint64_t buses = operators.bus_count();
  const std::uint64_t branches = operators.branch_count();
  // Two entries per active branch, hence 2 * branches.
  CooAccumulator incidence(buses, branches, 2 * branches);
  for (std::uint64_t k = 0; k < branches; ++k) {
    incidence.add(operators.from[k], k, 1.0);
    incidence.add(operators.to[k], k, -1.0);
  }
  operators.incidence = std::move(incidence).into_csr();
  return operators;
}

CsrMatrix calc_incidence_matrix(const DcOperators& operators) { return transpose(operators.incidence); }

CsrMatrix calc_branch_flow_matrix(const DcOperators& operators) {
  // Row k of A is scaled by b of branch k: for one branch from bus 0 to bus 1 with b = -10, [1,
  // -1] becomes [-10, 10].
  return scale_rows(calc_incidence_matrix(operators), operators.susceptances);
}

CsrMatrix calc_bus_susceptance_matrix(const DcOperators& operators) {
  // For that same branch the product is [[-10, 10], [10, -10]], with a negative diagonal;
  // `calc_weighted_laplacian` flips it to the positive one.
  return multiply(operators.incidence, calc_branch_flow_matrix(operators));
}

CsrMatrix calc_weighted_laplacian(const DcOperators& operators) {
  return negated(calc_bus_susceptance_matrix(operators));
}

std::vector<double> calc_branch_phase_shift_injection(const DcOperators& operators) {
  std::vector<double> injections(operators.branch_count());
  for (std::uint64_t k = 0; k < injections.size(); ++k) {
    injections[k] = operators.susceptances[k] * operators.phase_shifts[k];
  }
  return injections;
}

std::vector<double> calc_bus_phase_shift_injection(const DcOperators& operators) {
  std::vector<double> injections(operators.bus_count(), 0.0);
  for (std::uint64_t k = 0; k < operators.branch_count(); ++k) {
    const double shift_injection = operators.susceptances[k] * operators.phase_shifts[k];
    // A branch without a shift leaves both buses untouched. With b = -10 and a shift of 0.1 the
    // from bus gets -1 and the to bus +1.
    if (shift_injection == 0.0) continue;
    injections[operators.from[k]] += shift_injection;
    injections[operators.to[k]] -= shift_injection;
  }
  return injections;
}

core::Result<std::vector<double>> calc_branch_flow_dc(const DcOperators& operators,
                                                      std::span<const double> voltage_angles) {
  // Checked before the loop because `from` and `to` index straight into the angles without a
  // bounds check.
  if (voltage_angles.size() != operators.bus_count()) {
    return angle_length_error(voltage_angles.size(), operators.bus_count());
  }
  std::vector<double> flows(operators.branch_count());
  for (std::uint64_t k = 0; k < flows.size(); ++k) {
    const double b = operators.susceptances[k];
    const double difference = voltage_angles[operators.from[k]] - voltage_angles[operators.to[k]];
    // Angles must be in radians, like the shifts. With b = -10, angles 0.1 and 0 and no shift, the
    // flow is -(0.1 * -10) = 1, positive from `from` to `to`; a shift of 0.1 adds -1 and brings it
    // to 0.
    flows[k] = b * operators.phase_shifts[k] - difference * b;
  }
  return flows;
}

core::Result<std::vector<double>> calc_bus_injection_dc(const DcOperators& operators,
                                                        std::span<const double> voltage_angles) {
  // The length check lives in the flow calculation, and its error is passed on unchanged.
  auto flows = calc_branch_flow_dc(operators, voltage_angles);
  if (!flows.ok()) return std::move(flows).error();
  std::vector<double> injections(operators.bus_count(), 0.0);
  for (std::uint64_t k = 0; k < operators.branch_count(); ++k) {
    // Flow leaves the from bus and enters the to bus, so a branch's two contributions cancel over
    // the network.
    injections[operators.from[k]] += flows.value()[k];
    injections[operators.to[k]] -= flows.value()[k];
  }
  return injections;
}

// The span views an array of static storage, so it stays valid for the whole run.
std::span<const core::DiagnosticArea> dc_operator_diagnostic_areas() noexcept { return k_dc_operator_areas; }

}  // namespace kelvane::matrix
