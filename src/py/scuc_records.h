// The AC SCUC records the view classes copy and expose.
//
// The problem layer owns these records; until it provides them, this header holds their shape
// (every field the views read, in the views' order) so that the view classes exist. Once the
// problem layer's records land, the aliases below point at them instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/validation/identifiers.h"

namespace kelvane::py::scuc {

using core::ComponentId;

struct StartupCostAdjustment {
  double cost = 0.0;
  double maximum_down_time = 0.0;
};

struct StartupLimit {
  double start_time = 0.0;
  double end_time = 0.0;
  std::uint64_t maximum_startups = 0;
};

struct EnergyRequirement {
  double start_time = 0.0;
  double end_time = 0.0;
  double energy = 0.0;
};

struct InitialCommitment {
  double accumulated_up_time = 0.0;
  double accumulated_down_time = 0.0;
};

struct RampLimits {
  double up = 0.0;
  double down = 0.0;
  double startup = 0.0;
  double shutdown = 0.0;
};

struct ReserveLimits {
  double regulation_up = 0.0;
  double regulation_down = 0.0;
  double synchronized = 0.0;
  double nonsynchronized = 0.0;
  double ramping_up_online = 0.0;
  double ramping_down_online = 0.0;
  double ramping_up_offline = 0.0;
  double ramping_down_offline = 0.0;
};

struct LinearReactiveCapability {
  double reactive_power_at_zero_active_power = 0.0;
  double slope = 0.0;
};

struct BoundedReactiveCapability {
  double reactive_power_at_zero_active_power_min = 0.0;
  double reactive_power_at_zero_active_power_max = 0.0;
  double slope_min = 0.0;
  double slope_max = 0.0;
};

// None, linear or bounded.
using ReactiveCapability = std::variant<std::monostate, LinearReactiveCapability, BoundedReactiveCapability>;

struct EnergyCostBlock {
  double marginal_cost = 0.0;
  double block_size = 0.0;
};

struct ReserveCosts {
  double regulation_up = 0.0;
  double regulation_down = 0.0;
  double synchronized = 0.0;
  double nonsynchronized = 0.0;
  double ramping_up_online = 0.0;
  double ramping_down_online = 0.0;
  double ramping_up_offline = 0.0;
  double ramping_down_offline = 0.0;
  double reactive_up = 0.0;
  double reactive_down = 0.0;
};

struct DevicePeriod {
  bool on_status_min = false;
  bool on_status_max = true;
  double active_power_min = 0.0;
  double active_power_max = 0.0;
  double reactive_power_min = 0.0;
  double reactive_power_max = 0.0;
  std::vector<EnergyCostBlock> energy_cost_blocks;
  ReserveCosts reserve_costs;
};

enum class DeviceKind : std::uint8_t { producer, consumer };

struct Device {
  ComponentId id;
  DeviceKind kind = DeviceKind::producer;
  double on_cost = 0.0;
  double startup_cost = 0.0;
  std::vector<StartupCostAdjustment> startup_cost_adjustments;
  double shutdown_cost = 0.0;
  std::vector<StartupLimit> startup_limits;
  std::vector<EnergyRequirement> energy_upper_bounds;
  std::vector<EnergyRequirement> energy_lower_bounds;
  double minimum_up_time = 0.0;
  double minimum_down_time = 0.0;
  RampLimits ramp_limits;
  ReserveLimits reserve_limits;
  bool initial_on_status = false;
  InitialCommitment initial_commitment;
  ReactiveCapability reactive_capability;
  std::vector<DevicePeriod> periods;
};

struct Shunt {
  ComponentId id;
  double conductance_per_step = 0.0;
  double susceptance_per_step = 0.0;
  std::int64_t step_min = 0;
  std::int64_t step_max = 0;
  std::int64_t initial_step = 0;
};

struct TransformerControl {
  ComponentId id;
  double tap_ratio_min = 0.0;
  double tap_ratio_max = 0.0;
  double phase_shift_min = 0.0;
  double phase_shift_max = 0.0;
};

struct BranchSwitchingCost {
  ComponentId id;
  double connection_cost = 0.0;
  double disconnection_cost = 0.0;
};

struct ActiveReserveZone {
  ComponentId id;
  std::vector<ComponentId> buses;
  double regulation_up_requirement_fraction = 0.0;
  double regulation_down_requirement_fraction = 0.0;
  double synchronized_requirement_fraction = 0.0;
  double nonsynchronized_requirement_fraction = 0.0;
  std::vector<double> ramping_up_requirement;
  std::vector<double> ramping_down_requirement;
  double regulation_up_violation_cost = 0.0;
  double regulation_down_violation_cost = 0.0;
  double synchronized_violation_cost = 0.0;
  double nonsynchronized_violation_cost = 0.0;
  double ramping_up_violation_cost = 0.0;
  double ramping_down_violation_cost = 0.0;
};

struct ReactiveReserveZone {
  ComponentId id;
  std::vector<ComponentId> buses;
  std::vector<double> reactive_up_requirement;
  std::vector<double> reactive_down_requirement;
  double reactive_up_violation_cost = 0.0;
  double reactive_down_violation_cost = 0.0;
};

struct Contingency {
  ComponentId id;
  std::vector<ComponentId> components;
};

struct ViolationCosts {
  double active_power_balance = 0.0;
  double reactive_power_balance = 0.0;
  double branch_thermal_limit = 0.0;
  double energy_requirement = 0.0;
};

struct Inputs {
  std::vector<double> interval_durations;
  std::vector<Device> devices;
  std::vector<Shunt> shunts;
  std::vector<BranchSwitchingCost> branch_switching_costs;
  std::vector<TransformerControl> transformer_controls;
  std::vector<ActiveReserveZone> active_reserve_zones;
  std::vector<ReactiveReserveZone> reactive_reserve_zones;
  std::vector<Contingency> contingencies;
  ViolationCosts violation_costs;
};

struct Residuals {
  std::optional<double> max_active_power_mismatch;
  std::optional<double> max_reactive_power_mismatch;
};

// Tables of time rows (one per interval), one value per component.
using FloatTable = std::vector<std::vector<double>>;
using FlagTable = std::vector<std::vector<bool>>;
using StepTable = std::vector<std::vector<std::int64_t>>;

struct NetworkOutputs {
  FloatTable bus_vm;
  FloatTable bus_va;
  StepTable shunt_step;
  FlagTable ac_line_on_status;
  FloatTable transformer_tm;
  FloatTable transformer_ta;
  FlagTable transformer_on_status;
  FloatTable dc_line_pdc_fr;
  FloatTable dc_line_qdc_fr;
  FloatTable dc_line_qdc_to;
};

struct DeviceOutputs {
  FlagTable on_status;
  FlagTable startup_status;
  FlagTable shutdown_status;
  FloatTable p_on;
  FloatTable q;
  FloatTable p_reg_res_up;
  FloatTable p_reg_res_down;
  FloatTable p_syn_res;
  FloatTable p_nsyn_res;
  FloatTable p_ramp_res_up_online;
  FloatTable p_ramp_res_up_offline;
  FloatTable p_ramp_res_down_online;
  FloatTable p_ramp_res_down_offline;
  FloatTable q_res_up;
  FloatTable q_res_down;
};

}  // namespace kelvane::py::scuc
