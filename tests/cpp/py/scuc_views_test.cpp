// The AC SCUC view classes over records built in memory.
#include "py/scuc_classes.h"

#include <gtest/gtest.h>

#include "python_fixture.h"

namespace kelvane::py {
namespace {

using testing::run_python;

core::ComponentId id(std::string type, std::string local) { return core::new_component_id(type, local).value(); }

scuc::Device device(std::string name, scuc::ReactiveCapability capability) {
  scuc::DevicePeriod period;
  // Only the lower status bound is set; the upper one keeps its default, which the Python checks
  // expect to be True.
  period.on_status_min = true;
  period.energy_cost_blocks = {{10.0, 5.0}, {20.0, 2.5}};
  period.reserve_costs.reactive_down = 0.25;
  // The fields are filled by position, so this list must follow the order in which Device declares
  // them. Neighbouring numbers have the same type, and a swapped pair would still compile and show
  // only in the Python checks. The startup limit reads start 0.0, end 24.0, at most 3 startups.
  return scuc::Device{id("simple_dispatchable_device", std::move(name)),
                      scuc::DeviceKind::consumer,
                      1.5,
                      0.0,
                      {},
                      0.0,
                      {{0.0, 24.0, 3}},
                      {{0.0, 12.0, 100.0}},
                      {},
                      0.0,
                      0.0,
                      {},
                      {},
                      false,
                      {},
                      capability,
                      {period, period}};
}

scuc::Inputs inputs() {
  scuc::Inputs inputs;
  // Two intervals, matching the two equal periods that each device is given.
  inputs.interval_durations = {1.0, 0.5};
  // The three devices cover the three forms of reactive capability: none, linear and bounded.
  // Their order matters, as the Python side unpacks them by position.
  inputs.devices.push_back(device("d1", std::monostate{}));
  inputs.devices.push_back(device("d2", scuc::LinearReactiveCapability{0.5, -0.25}));
  // The order is the lower and upper bound of the reactive power at zero active power, then those
  // of the slope, so -1.0 is the first minimum and 0.5 the slope maximum.
  inputs.devices.push_back(device("d3", scuc::BoundedReactiveCapability{-1.0, 1.0, -0.5, 0.5}));
  // The steps are the minimum -2, the maximum 3 and the initial -1. Negative numbers show that
  // they stay signed on the way to Python.
  inputs.shunts.push_back({id("shunt", "sh1"), 0.0, 0.1, -2, 3, -1});
  inputs.active_reserve_zones.push_back(scuc::ActiveReserveZone{
      id("zone", "z1"), {id("bus", "1"), id("bus", "2")}, 0.0, 0.0, 0.0, 0.0, {}, {}, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  inputs.contingencies.push_back({id("contingency", "c1"), {id("ac_line", "l1")}});
  inputs.violation_costs.energy_requirement = 1e6;
  return inputs;
}

TEST(ScucViews, InputsAndNestedRecords) {
  ObjectRef object = new_scuc_inputs_object(inputs());
  // Reading `devices` twice gives different objects, because the views are built on each access;
  // Python code should compare fields or ids, not identity. Attributes that belong to another
  // capability kind exist and read None instead of raising. The last check raises its
  // AssertionError in the else branch, where the except clause cannot swallow it.
  EXPECT_EQ(run_python(R"(
assert type(i) is native.ScucInputs
assert i.interval_durations == (1.0, 0.5)
devices = i.devices
assert type(devices) is tuple and len(devices) == 3 and devices[0] is not i.devices[0]
d = devices[0]
assert d.id == native.ComponentId('simple_dispatchable_device', 'd1') and d.kind == 'consumer'
assert d.on_cost == 1.5 and d.startup_cost_adjustments == () and d.energy_lower_bounds == ()
(limit,) = d.startup_limits
assert (limit.start_time, limit.end_time, limit.maximum_startups) == (0.0, 24.0, 3) and type(limit.maximum_startups) is int
assert d.energy_upper_bounds[0].energy == 100.0
assert type(d.ramp_limits) is native.ScucRampLimits and d.ramp_limits.up == 0.0
assert d.initial_on_status is False and d.initial_commitment.accumulated_up_time == 0.0
period = d.periods[1]
assert period.on_status_min is True and period.on_status_max is True
assert [(b.marginal_cost, b.block_size) for b in period.energy_cost_blocks] == [(10.0, 5.0), (20.0, 2.5)]
assert period.reserve_costs.reactive_down == 0.25
none, linear, bounded = (x.reactive_capability for x in devices)
assert none.kind == 'none' and all(getattr(none, f) is None for f in
    ('reactive_power_at_zero_active_power', 'reactive_power_at_zero_active_power_min',
     'reactive_power_at_zero_active_power_max', 'slope', 'slope_min', 'slope_max'))
assert linear.kind == 'linear' and linear.reactive_power_at_zero_active_power == 0.5 and linear.slope == -0.25
assert linear.slope_min is None and linear.reactive_power_at_zero_active_power_max is None
assert bounded.kind == 'bounded' and bounded.slope_max == 0.5 and bounded.reactive_power_at_zero_active_power_min == -1.0
assert bounded.slope is None
(shunt,) = i.shunts
assert (shunt.step_min, shunt.step_max, shunt.initial_step) == (-2, 3, -1)
(zone,) = i.active_reserve_zones
assert zone.buses == (native.ComponentId('bus', '1'), native.ComponentId('bus', '2'))
assert zone.ramping_up_requirement == ()
assert i.contingencies[0].components == (native.ComponentId('ac_line', 'l1'),)
assert i.branch_switching_costs == () and i.transformer_controls == () and i.reactive_reserve_zones == ()
assert i.violation_costs.energy_requirement == 1e6
try:
    i.devices = ()
except AttributeError:
    pass
else:
    raise AssertionError('assignable')
)",
                       {{"i", object.get()}}),
            "");
}

TEST(ScucViews, OutputTablesAndResiduals) {
  scuc::NetworkOutputs network;
  // Three rows of five, so a table turned on its side would fail both the row count and the row
  // length.
  network.bus_vm.assign(3, std::vector<double>(5, 1.0));
  // Tables that are not filled, such as bus_va, must come out as empty tuples and not as None.
  network.shunt_step = {{-1, 2}};
  network.ac_line_on_status = {{true, false}};
  scuc::DeviceOutputs devices;
  // Two devices with one period each, the opposite layout to the single-row tables above.
  devices.on_status = {{true}, {false}};
  devices.q_res_down = {{0.5}, {0.25}};
  ObjectRef network_object = new_scuc_network_outputs_object(network);
  ObjectRef device_object = new_scuc_device_outputs_object(devices);
  // A residual without a value becomes None, so it cannot be mistaken for a mismatch of 0.0.
  ObjectRef residuals = new_residuals_object({0.125, std::nullopt});
  // The text of repr goes on with an object address that changes from run to run, so only its
  // start is compared.
  EXPECT_EQ(run_python(R"(
assert len(n.bus_vm) == 3 and all(row == (1.0,) * 5 for row in n.bus_vm)
assert n.shunt_step == ((-1, 2),) and n.ac_line_on_status == ((True, False),)
assert n.bus_va == () and n.dc_line_qdc_to == ()
assert d.on_status == ((True,), (False,)) and d.q_res_down == ((0.5,), (0.25,))
assert r.max_active_power_mismatch == 0.125 and r.max_reactive_power_mismatch is None
assert repr(r).startswith('<kelvane._kelvane.Residuals object at ')
)",
                       {{"n", network_object.get()}, {"d", device_object.get()}, {"r", residuals.get()}}),
            "");
}

}  // namespace
}  // namespace kelvane::py
