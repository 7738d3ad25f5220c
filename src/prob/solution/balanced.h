// Solutions of balanced power-flow and OPF instances: the solved value columns with the checks
// that tie them to the instance network's element tables, and lookup of values by identity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "prob/instance/balanced.h"

namespace kelvane::prob {

inline constexpr core::DiagnosticInfo k_build_solution_shape_mismatch{
    "BUILD.SOLUTION.SHAPE_MISMATCH", core::Severity::Error, core::ErrorCategory::Data,
    "a solution column disagrees with the instance's element tables", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_solution_multiplier_invalid{
    "BUILD.SOLUTION.MULTIPLIER_INVALID", core::Severity::Error, core::ErrorCategory::Data,
    "a constraint multiplier is negative or non-finite", core::CodeStatus::active()};

// How the solver ended.
enum class Termination : std::uint8_t { converged, iteration_limit, infeasible, unbounded, failed, not_reported };
inline constexpr std::array<std::string_view, 6> k_termination_names{"converged", "iteration_limit", "infeasible",
                                                                     "unbounded", "failed",          "not_reported"};

struct Residuals {
  std::optional<double> max_active_power_mismatch;
  std::optional<double> max_reactive_power_mismatch;
  friend bool operator==(const Residuals&, const Residuals&) = default;
};

// Which row of its table holds an element: buses by number, branches and generators by uid or
// "branches:{position}" / "generators:{position}".
struct SolutionIdentityIndex {
  std::map<std::uint64_t, std::size_t> buses;
  std::map<std::string, std::size_t, std::less<>> branches;
  std::map<std::string, std::size_t, std::less<>> generators;
};

// Powers at the three terminals of a three-winding transformer, in terminal order.
struct ThreeWindingTransformerTerminalActivePower {
  std::array<double, 3> p_mw{};
  friend bool operator==(const ThreeWindingTransformerTerminalActivePower&,
                         const ThreeWindingTransformerTerminalActivePower&) = default;
};
struct ThreeWindingTransformerTerminalPower {
  std::array<double, 3> p_mw{};
  std::array<double, 3> q_mvar{};
  friend bool operator==(const ThreeWindingTransformerTerminalPower&, const ThreeWindingTransformerTerminalPower&) = default;
};

// Generator dispatch of a power-flow solution: one active value per generator; the reactive list
// is empty (not reported) or one value per generator.
struct GeneratorDispatch {
  std::vector<double> active;
  std::vector<double> reactive;
};

using Column = std::vector<double>;

struct DcPfSolution {
  std::shared_ptr<const DcPfInstance> instance;
  Termination termination = Termination::not_reported;
  Residuals residuals;
  std::optional<std::string> producer;
  SolutionIdentityIndex identity_index;
  Column bus_voltage_angle;
  Column bus_active_injection;
  Column branch_from_active_flow;
  Column branch_to_active_flow;
  std::vector<ThreeWindingTransformerTerminalActivePower> three_winding_transformer_terminal_active_powers;
  std::optional<GeneratorDispatch> generator_dispatch;
};

struct AcPfSolution {
  std::shared_ptr<const AcPfInstance> instance;
  Termination termination = Termination::not_reported;
  Residuals residuals;
  std::optional<std::string> producer;
  SolutionIdentityIndex identity_index;
  Column bus_voltage_magnitude;
  Column bus_voltage_angle;
  Column bus_active_injection;
  Column bus_reactive_injection;
  Column branch_from_active_flow;
  Column branch_from_reactive_flow;
  Column branch_to_active_flow;
  Column branch_to_reactive_flow;
  std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers;
  std::optional<GeneratorDispatch> generator_dispatch;
};

struct DcOpfSolution {
  std::shared_ptr<const DcOpfInstance> instance;
  Termination termination = Termination::not_reported;
  Residuals residuals;
  std::optional<std::string> producer;
  SolutionIdentityIndex identity_index;
  Column bus_voltage_angle;
  Column bus_active_injection;
  Column branch_from_active_flow;
  Column branch_to_active_flow;
  Column generator_active_power;
  std::vector<ThreeWindingTransformerTerminalActivePower> three_winding_transformer_terminal_active_powers;
  double objective = 0;
  std::optional<Column> bus_active_power_marginal;
  std::optional<Column> branch_from_limit_multiplier;
  std::optional<Column> branch_to_limit_multiplier;
};

struct AcOpfSolution {
  std::shared_ptr<const AcOpfInstance> instance;
  Termination termination = Termination::not_reported;
  Residuals residuals;
  std::optional<std::string> producer;
  SolutionIdentityIndex identity_index;
  Column bus_voltage_magnitude;
  Column bus_voltage_angle;
  Column bus_active_injection;
  Column bus_reactive_injection;
  Column branch_from_active_flow;
  Column branch_from_reactive_flow;
  Column branch_to_active_flow;
  Column branch_to_reactive_flow;
  Column generator_active_power;
  Column generator_reactive_power;
  std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers;
  double objective = 0;
  std::optional<Column> bus_active_power_marginal;
  std::optional<Column> bus_reactive_power_marginal;
  std::optional<Column> branch_from_limit_multiplier;
  std::optional<Column> branch_to_limit_multiplier;
};

// Values of the second-order-cone relaxation of AC OPF.
struct SocwrOpfValues {
  Column bus_voltage_magnitude_squared;
  Column branch_voltage_product_real;
  Column branch_voltage_product_imaginary;
  Column generator_active_power;
  Column generator_reactive_power;
  Column branch_from_active_power;
  Column branch_from_reactive_power;
  Column branch_to_active_power;
  Column branch_to_reactive_power;
  std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers;
};

struct SocwrOpfDuals {
  std::optional<Column> bus_active_power_marginal;
  std::optional<Column> bus_reactive_power_marginal;
  std::optional<Column> branch_from_thermal_limit_multiplier;
  std::optional<Column> branch_to_thermal_limit_multiplier;
};

struct SocwrOpfSolution {
  std::shared_ptr<const AcOpfInstance> instance;
  Termination termination = Termination::not_reported;
  Residuals residuals;
  std::optional<std::string> producer;
  SolutionIdentityIndex identity_index;
  SocwrOpfValues values;
  SocwrOpfDuals duals;
  double objective_lower_bound = 0;
};

// Builders. Column lengths are checked against the instance network's tables in member order:
// BUILD.SOLUTION.SHAPE_MISMATCH "{label} carries {n} values; the instance's table has {m} rows"
// (SOCWR: "{label} carries {n} values; expected {m}"). Then the identity index is built: a
// repeated identity fails with BUILD.OPERATING_POINT.IDENTITY_UNKNOWN "{bus|branch|generator}:
// duplicate element identity `{identity}`" (SOCWR: "duplicate {kind} identity `{identity}`").
// Residuals, producer and every optional member start absent.
core::Result<DcPfSolution> build_dc_pf_solution(
    std::shared_ptr<const DcPfInstance> instance, Termination termination, Column bus_voltage_angle,
    Column bus_active_injection, Column branch_from_active_flow, Column branch_to_active_flow,
    std::vector<ThreeWindingTransformerTerminalActivePower> three_winding_transformer_terminal_active_powers);
core::Result<AcPfSolution> build_ac_pf_solution(
    std::shared_ptr<const AcPfInstance> instance, Termination termination, Column bus_voltage_magnitude,
    Column bus_voltage_angle, Column bus_active_injection, Column bus_reactive_injection,
    Column branch_from_active_flow, Column branch_from_reactive_flow, Column branch_to_active_flow,
    Column branch_to_reactive_flow,
    std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers);
core::Result<DcOpfSolution> build_dc_opf_solution(
    std::shared_ptr<const DcOpfInstance> instance, Termination termination, Column bus_voltage_angle,
    Column bus_active_injection, Column branch_from_active_flow, Column branch_to_active_flow,
    Column generator_active_power, double objective,
    std::vector<ThreeWindingTransformerTerminalActivePower> three_winding_transformer_terminal_active_powers);
core::Result<AcOpfSolution> build_ac_opf_solution(
    std::shared_ptr<const AcOpfInstance> instance, Termination termination, Column bus_voltage_magnitude,
    Column bus_voltage_angle, Column bus_active_injection, Column bus_reactive_injection,
    Column branch_from_active_flow, Column branch_from_reactive_flow, Column branch_to_active_flow,
    Column branch_to_reactive_flow, Column generator_active_power, Column generator_reactive_power, double objective,
    std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers);
core::Result<SocwrOpfSolution> build_socwr_opf_solution(std::shared_ptr<const AcOpfInstance> instance,
                                                        Termination termination, SocwrOpfValues values,
                                                        double objective_lower_bound);

// Completing operations: each returns the solution with the member set (replacing a present one)
// or the first problem; on failure nothing is kept.
// Active list one per generator ("generator dispatch"), reactive list empty or one per generator
// ("generator reactive dispatch").
core::Result<DcPfSolution> with_generator_dispatch(DcPfSolution solution, GeneratorDispatch dispatch);
core::Result<AcPfSolution> with_generator_dispatch(AcPfSolution solution, GeneratorDispatch dispatch);
// One value per bus; values not examined.
core::Result<DcOpfSolution> with_bus_active_power_marginal(DcOpfSolution solution, Column marginal);
core::Result<AcOpfSolution> with_bus_active_power_marginal(AcOpfSolution solution, Column marginal);
core::Result<AcOpfSolution> with_bus_reactive_power_marginal(AcOpfSolution solution, Column marginal);
// Both lengths first, then every entry of the from column, then of the to column, finite and not
// below zero: BUILD.SOLUTION.MULTIPLIER_INVALID "{label} row {i} is {value}; multipliers must be
// finite and nonnegative".
core::Result<DcOpfSolution> with_branch_limit_multipliers(DcOpfSolution solution, Column from, Column to);
core::Result<AcOpfSolution> with_branch_limit_multipliers(AcOpfSolution solution, Column from, Column to);
// Each present member in order: its length, and for the multipliers right after it its entries
// ("{label} value {i} is {value}; multipliers must be finite and nonnegative").
core::Result<SocwrOpfSolution> with_socwr_duals(SocwrOpfSolution solution, SocwrOpfDuals duals);

// The entry of a branch column of the solution for the branch of that identity, or none when the
// solution's index holds no such branch. A column shorter than the branch table is a caller's
// fault (throws std::out_of_range).
std::optional<double> solution_value_by_identity(const SolutionIdentityIndex& index, const Column& branch_column,
                                                 std::string_view branch_identity);
template <class Solution>
std::optional<double> solution_value_by_identity(const Solution& solution, const Column& branch_column,
                                                 std::string_view branch_identity) {
  return solution_value_by_identity(solution.identity_index, branch_column, branch_identity);
}

// The identity of every branch (generator) of the network, in table order.
std::vector<std::string> branch_identity_labels(const tx::BalancedNetwork& network);
std::vector<std::string> generator_identity_labels(const tx::BalancedNetwork& network);
template <class Solution>
std::vector<std::string> branch_identity_labels(const Solution& solution) {
  return branch_identity_labels(solution.instance->network);
}
template <class Solution>
std::vector<std::string> generator_identity_labels(const Solution& solution) {
  return generator_identity_labels(solution.instance->network);
}

}  // namespace kelvane::prob
