// AC SCUC inputs made over a balanced network for tests and benchmarks: one producer per generator
// uid, one contingency per branch uid, one shunt per shunt uid, and a reserve zone of each kind over
// every bus.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "prob/scuc/records.h"
#include "tx/network/balanced_network.h"

namespace kelvane::prob::testing {

// Takes the value without checking the result, so callers must pass a type and local id that form
// a valid id.
inline core::ComponentId component(std::string type, std::string local_id) {
  return core::new_component_id(std::move(type), std::move(local_id)).value();
}

// The single cost block uses the same p_max as the power limit, so the two stay in step; fields
// not set here keep their defaults.
inline ScucDevicePeriod period(double p_max) {
  ScucDevicePeriod out;
  out.on_status_max = true;
  out.active_power_max = p_max;
  out.energy_cost_blocks = {{10.0, p_max}};
  return out;
}

// Every element must already have a uid, since each is dereferenced unchecked. Lists follow the
// network's order, so index i in the inputs belongs to element i, which tests use to edit a chosen
// entry.
inline ScucInputs inputs_over(const tx::BalancedNetwork& network, std::size_t intervals) {
  ScucInputs inputs;
  inputs.interval_durations.assign(intervals, 1.0);
  for (const tx::Generator& generator : network->generators) {
    ScucDevice device{.id = component("generator", *generator.uid)};
    device.periods.assign(intervals, period(generator.pmax));
    inputs.devices.push_back(std::move(device));
  }
  for (const tx::Shunt& shunt : network->shunts) {
    inputs.shunts.push_back(ScucShunt{.id = component("shunt", *shunt.uid), .step_max = 1, .initial_step = 1});
  }
  ScucActiveReserveZone active{.id = component("active_reserve_zone", "A1")};
  ScucReactiveReserveZone reactive{.id = component("reactive_reserve_zone", "R1")};
  // Both zones get the same buses in network order; their ids differ in type and local part, so
  // they do not clash.
  for (const tx::Bus& bus : network->buses) {
    active.buses.push_back(component("bus", *bus.uid));
    reactive.buses.push_back(component("bus", *bus.uid));
  }
  // One value per interval, as the instance check demands of all four requirements.
  active.ramping_up_requirement.assign(intervals, 1.0);
  active.ramping_down_requirement.assign(intervals, 1.0);
  reactive.reactive_up_requirement.assign(intervals, 1.0);
  reactive.reactive_down_requirement.assign(intervals, 1.0);
  inputs.active_reserve_zones.push_back(std::move(active));
  inputs.reactive_reserve_zones.push_back(std::move(reactive));
  // Transformers get the type "branch" here as well, which later decides how solution series count
  // them.
  for (const tx::Branch& branch : network->branches) {
    inputs.branch_switching_costs.push_back(ScucBranchSwitchingCost{.id = component("branch", *branch.uid)});
    inputs.contingencies.push_back(
        ScucContingency{.id = component("contingency", "c-" + *branch.uid), .components = {component("branch", *branch.uid)}});
  }
  return inputs;
}

}  // namespace kelvane::prob::testing
