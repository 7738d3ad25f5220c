"""The AC SCUC view classes: read-only attributes in declaration order, no constructor or methods."""

import pytest

import kelvane._kelvane as native

FIELDS = {
    "ScucStartupCostAdjustment": ["cost", "maximum_down_time"],
    "ScucStartupLimit": ["start_time", "end_time", "maximum_startups"],
    "ScucEnergyRequirement": ["start_time", "end_time", "energy"],
    "ScucInitialCommitment": ["accumulated_up_time", "accumulated_down_time"],
    "ScucRampLimits": ["up", "down", "startup", "shutdown"],
    "ScucReserveLimits": ["regulation_up", "regulation_down", "synchronized", "nonsynchronized",
                          "ramping_up_online", "ramping_down_online", "ramping_up_offline", "ramping_down_offline"],
    "ScucReactiveCapability": ["kind", "reactive_power_at_zero_active_power", "reactive_power_at_zero_active_power_min",
                               "reactive_power_at_zero_active_power_max", "slope", "slope_min", "slope_max"],
    "ScucEnergyCostBlock": ["marginal_cost", "block_size"],
    "ScucReserveCosts": ["regulation_up", "regulation_down", "synchronized", "nonsynchronized", "ramping_up_online",
                         "ramping_down_online", "ramping_up_offline", "ramping_down_offline", "reactive_up",
                         "reactive_down"],
    "ScucDevicePeriod": ["on_status_min", "on_status_max", "active_power_min", "active_power_max",
                         "reactive_power_min", "reactive_power_max", "energy_cost_blocks", "reserve_costs"],
    "ScucDevice": ["id", "kind", "on_cost", "startup_cost", "startup_cost_adjustments", "shutdown_cost",
                   "startup_limits", "energy_upper_bounds", "energy_lower_bounds", "minimum_up_time",
                   "minimum_down_time", "ramp_limits", "reserve_limits", "initial_on_status", "initial_commitment",
                   "reactive_capability", "periods"],
    "ScucShunt": ["id", "conductance_per_step", "susceptance_per_step", "step_min", "step_max", "initial_step"],
    "ScucBranchSwitchingCost": ["id", "connection_cost", "disconnection_cost"],
    "ScucTransformerControl": ["id", "tap_ratio_min", "tap_ratio_max", "phase_shift_min", "phase_shift_max"],
    "ScucActiveReserveZone": ["id", "buses", "regulation_up_requirement_fraction",
                              "regulation_down_requirement_fraction", "synchronized_requirement_fraction",
                              "nonsynchronized_requirement_fraction", "ramping_up_requirement",
                              "ramping_down_requirement", "regulation_up_violation_cost",
                              "regulation_down_violation_cost", "synchronized_violation_cost",
                              "nonsynchronized_violation_cost", "ramping_up_violation_cost",
                              "ramping_down_violation_cost"],
    "ScucReactiveReserveZone": ["id", "buses", "reactive_up_requirement", "reactive_down_requirement",
                                "reactive_up_violation_cost", "reactive_down_violation_cost"],
    "ScucContingency": ["id", "components"],
    "ScucViolationCosts": ["active_power_balance", "reactive_power_balance", "branch_thermal_limit",
                           "energy_requirement"],
    "ScucInputs": ["interval_durations", "devices", "shunts", "branch_switching_costs", "transformer_controls",
                   "active_reserve_zones", "reactive_reserve_zones", "contingencies", "violation_costs"],
    "Residuals": ["max_active_power_mismatch", "max_reactive_power_mismatch"],
    "ScucNetworkOutputs": ["bus_vm", "bus_va", "shunt_step", "ac_line_on_status", "transformer_tm",
                           "transformer_ta", "transformer_on_status", "dc_line_pdc_fr", "dc_line_qdc_fr",
                           "dc_line_qdc_to"],
    "ScucDeviceOutputs": ["on_status", "startup_status", "shutdown_status", "p_on", "q", "p_reg_res_up",
                          "p_reg_res_down", "p_syn_res", "p_nsyn_res", "p_ramp_res_up_online",
                          "p_ramp_res_up_offline", "p_ramp_res_down_online", "p_ramp_res_down_offline",
                          "q_res_up", "q_res_down"],
}


def test_there_are_22_view_classes():
    assert len(FIELDS) == 22


@pytest.mark.parametrize("name, fields", FIELDS.items())
def test_view_class_shape(name, fields):
    cls = getattr(native, name)
    members = {key: value for key, value in vars(cls).items() if not key.startswith("__")}
    assert list(members) == fields
    assert all(type(value).__name__ == "getset_descriptor" for value in members.values())
    assert all(value.__doc__ is None for value in members.values())
    assert cls.__doc__ is None
    assert cls.__repr__ is object.__repr__ and cls.__eq__ is object.__eq__
    with pytest.raises(TypeError, match=f"cannot create 'kelvane._kelvane.{name}' instances"):
        cls()
