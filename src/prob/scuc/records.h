// The records of an AC security-constrained unit commitment: the scheduling inputs (devices and
// their per-interval data, switched shunts, branch switching costs, transformer controls, reserve
// zones, contingencies, violation costs) and the per-interval output series of a solution.
//
// One record set serves every holder: the instance builder checks these records, the stored
// document describes them member by member, and the Python views copy them. Members are listed in
// their stored order. Nothing here checks a value; `build_ac_scuc_instance` and
// `build_ac_scuc_solution` test what the problem needs.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "core/validation/identifiers.h"

namespace kelvane::prob {

enum class ScucDeviceKind : std::uint8_t { producer, consumer };

struct ScucStartupCostAdjustment {
  double cost = 0;
  double maximum_down_time = 0;
};

struct ScucStartupLimit {
  double start_time = 0;
  double end_time = 0;
  std::uint64_t maximum_startups = 0;
};

struct ScucEnergyRequirement {
  double start_time = 0;
  double end_time = 0;
  double energy = 0;
};

struct ScucRampLimits {
  double up = 0;
  double down = 0;
  double startup = 0;
  double shutdown = 0;
};

struct ScucReserveLimits {
  double regulation_up = 0;
  double regulation_down = 0;
  double synchronized = 0;
  double nonsynchronized = 0;
  double ramping_up_online = 0;
  double ramping_down_online = 0;
  double ramping_up_offline = 0;
  double ramping_down_offline = 0;
};

struct ScucInitialCommitment {
  double accumulated_up_time = 0;
  double accumulated_down_time = 0;
};

// How reactive power is tied to active power: not at all, by one line, or between two lines.
using ScucReactiveNone = std::monostate;
struct ScucReactiveLinear {
  double reactive_power_at_zero_active_power = 0;
  double slope = 0;
};
struct ScucReactiveBounded {
  double reactive_power_at_zero_active_power_min = 0;
  double reactive_power_at_zero_active_power_max = 0;
  double slope_min = 0;
  double slope_max = 0;
};
using ScucReactiveCapability = std::variant<ScucReactiveNone, ScucReactiveLinear, ScucReactiveBounded>;

struct ScucEnergyCostBlock {
  double marginal_cost = 0;
  double block_size = 0;
};

struct ScucReserveCosts {
  double regulation_up = 0;
  double regulation_down = 0;
  double synchronized = 0;
  double nonsynchronized = 0;
  double ramping_up_online = 0;
  double ramping_down_online = 0;
  double ramping_up_offline = 0;
  double ramping_down_offline = 0;
  double reactive_up = 0;
  double reactive_down = 0;
};

// A device's bounds and offers in one interval; by default it may be on or off.
struct ScucDevicePeriod {
  bool on_status_min = false;
  bool on_status_max = true;
  double active_power_min = 0;
  double active_power_max = 0;
  double reactive_power_min = 0;
  double reactive_power_max = 0;
  std::vector<ScucEnergyCostBlock> energy_cost_blocks{};
  ScucReserveCosts reserve_costs{};
};

// A dispatchable producer ("generator/{uid}") or consumer ("load/{uid}"), one period per interval.
struct ScucDevice {
  core::ComponentId id;
  ScucDeviceKind kind = ScucDeviceKind::producer;
  double on_cost = 0;
  double startup_cost = 0;
  std::vector<ScucStartupCostAdjustment> startup_cost_adjustments{};
  double shutdown_cost = 0;
  std::vector<ScucStartupLimit> startup_limits{};
  std::vector<ScucEnergyRequirement> energy_upper_bounds{};
  std::vector<ScucEnergyRequirement> energy_lower_bounds{};
  double minimum_up_time = 0;
  double minimum_down_time = 0;
  ScucRampLimits ramp_limits{};
  ScucReserveLimits reserve_limits{};
  bool initial_on_status = false;
  ScucInitialCommitment initial_commitment{};
  ScucReactiveCapability reactive_capability{};
  std::vector<ScucDevicePeriod> periods{};
};

struct ScucShunt {
  core::ComponentId id;
  double conductance_per_step = 0;
  double susceptance_per_step = 0;
  std::int64_t step_min = 0;
  std::int64_t step_max = 0;
  std::int64_t initial_step = 0;
};

struct ScucBranchSwitchingCost {
  core::ComponentId id;
  double connection_cost = 0;
  double disconnection_cost = 0;
};

struct ScucTransformerControl {
  core::ComponentId id;
  double tap_ratio_min = 0;
  double tap_ratio_max = 0;
  double phase_shift_min = 0;
  double phase_shift_max = 0;
};

struct ScucActiveReserveZone {
  core::ComponentId id;
  std::vector<core::ComponentId> buses{};
  double regulation_up_requirement_fraction = 0;
  double regulation_down_requirement_fraction = 0;
  double synchronized_requirement_fraction = 0;
  double nonsynchronized_requirement_fraction = 0;
  std::vector<double> ramping_up_requirement{};    // one value per interval
  std::vector<double> ramping_down_requirement{};  // one value per interval
  double regulation_up_violation_cost = 0;
  double regulation_down_violation_cost = 0;
  double synchronized_violation_cost = 0;
  double nonsynchronized_violation_cost = 0;
  double ramping_up_violation_cost = 0;
  double ramping_down_violation_cost = 0;
};

struct ScucReactiveReserveZone {
  core::ComponentId id;
  std::vector<core::ComponentId> buses{};
  std::vector<double> reactive_up_requirement{};    // one value per interval
  std::vector<double> reactive_down_requirement{};  // one value per interval
  double reactive_up_violation_cost = 0;
  double reactive_down_violation_cost = 0;
};

struct ScucContingency {
  core::ComponentId id;
  std::vector<core::ComponentId> components{};
};

struct ScucViolationCosts {
  double active_power_balance = 0;
  double reactive_power_balance = 0;
  double branch_thermal_limit = 0;
  double energy_requirement = 0;
};

struct ScucInputs {
  std::vector<double> interval_durations{};
  std::vector<ScucDevice> devices{};
  std::vector<ScucShunt> shunts{};
  std::vector<ScucBranchSwitchingCost> branch_switching_costs{};
  std::vector<ScucTransformerControl> transformer_controls{};
  std::vector<ScucActiveReserveZone> active_reserve_zones{};
  std::vector<ScucReactiveReserveZone> reactive_reserve_zones{};
  std::vector<ScucContingency> contingencies{};
  ScucViolationCosts violation_costs{};
};

// Output series: one row per interval, one value per component. A series without rows is a
// quantity that was not reported.
using ScucFloatSeries = std::vector<std::vector<double>>;
using ScucStatusSeries = std::vector<std::vector<bool>>;
using ScucStepSeries = std::vector<std::vector<std::int64_t>>;

struct ScucNetworkOutputs {
  ScucFloatSeries bus_vm{};
  ScucFloatSeries bus_va{};
  ScucStepSeries shunt_step{};
  ScucStatusSeries ac_line_on_status{};
  ScucFloatSeries transformer_tm{};
  ScucFloatSeries transformer_ta{};
  ScucStatusSeries transformer_on_status{};
  ScucFloatSeries dc_line_pdc_fr{};
  ScucFloatSeries dc_line_qdc_fr{};
  ScucFloatSeries dc_line_qdc_to{};
};

struct ScucDeviceOutputs {
  ScucStatusSeries on_status{};
  ScucStatusSeries startup_status{};
  ScucStatusSeries shutdown_status{};
  ScucFloatSeries p_on{};
  ScucFloatSeries q{};
  ScucFloatSeries p_reg_res_up{};
  ScucFloatSeries p_reg_res_down{};
  ScucFloatSeries p_syn_res{};
  ScucFloatSeries p_nsyn_res{};
  ScucFloatSeries p_ramp_res_up_online{};
  ScucFloatSeries p_ramp_res_up_offline{};
  ScucFloatSeries p_ramp_res_down_online{};
  ScucFloatSeries p_ramp_res_down_offline{};
  ScucFloatSeries q_res_up{};
  ScucFloatSeries q_res_down{};
};

}  // namespace kelvane::prob
