// Bus load allocation: one bus's aggregate active demand spread over its in-service loads and
// applied as one batch of load active-power updates.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/validation/text.h"
#include "facade/transform/updates/updates.h"
#include "prob/prob_error.h"
#include "prob/update/codes.h"
#include "prob/update/values.h"

namespace kelvane::facade {
namespace {

// Turns one total for a bus into a share per load and hands the shares to apply_update_batch,
// which does the actual change and the recording. The checks run in a fixed order: allocation
// word, value kind, total, bus, loads, identities. Up to that last call the module is just read,
// so an early return leaves it as it was. Request mistakes come back as UpdateRefusal, data
// problems as coded errors.
constexpr std::string_view k_proportional = "proportional_to_current_active_power";
constexpr std::string_view k_equal = "equal";

// Call this on a failed result alone; it lets a Result of double leave a function that returns
// UpdateOutcome.
core::Error error_of(core::Result<double> result) { return std::move(result).error(); }

}  // namespace

UpdateOutcome allocate_bus_active_demand(GeneralModule& module, std::uint64_t bus_id, prob::ActivePower total,
                                         std::string_view allocation) {
  const bool proportional = allocation == k_proportional;
  if (!proportional && allocation != k_equal) {
    return UpdateRefusal{UpdateRefusal::Kind::value_error,
                         "allocation must be 'equal' or 'proportional_to_current_active_power'", std::nullopt};
  }
  const ModuleValueKind kind = module.value().kind();
  // This is narrower than what a calculation batch accepts: multiconductor instances are refused
  // here, because the code below reads balanced network tables.
  if (kind != ModuleValueKind::dc_pf_instance && kind != ModuleValueKind::ac_pf_instance &&
      kind != ModuleValueKind::dc_opf_instance && kind != ModuleValueKind::ac_opf_instance) {
    return UpdateRefusal{UpdateRefusal::Kind::type_error,
                         core::str_cat("a bus load allocation requires a balanced power flow or optimal power flow "
                                       "instance; received ",
                                       type_name(module.value())),
                         std::nullopt};
  }
  const tx::BalancedNetworkTables& network = balanced_calculation_network(module.value())->tables();

  auto scaled = prob::scale_physical_value(total.value, prob::unit_factor(prob::UnitScale::balanced, total.unit),
                                           "active power");
  if (!scaled.ok()) return error_of(std::move(scaled));
  auto demand = prob::require_nonnegative(*scaled, "bus active demand");
  if (!demand.ok()) return error_of(std::move(demand));
  // The target is in the scaled unit, and the shares cut from it are labelled megawatts below.
  const double target = *demand;

  bool bus_found = false;
  for (const tx::Bus& bus : network.buses) {
    if (bus.id == bus_id) {
      bus_found = true;
      break;
    }
  }
  if (!bus_found) {
    return prob::prob_error(prob::k_validate_update_component_unknown,
                            core::str_cat("the calculation contains no bus `", bus_id, "`"));
  }
  // The pointers refer to the module's own tables, so the module must not change until the updates
  // are built.
  std::vector<const tx::Load*> selected;
  for (const tx::Load& load : network.loads) {
    if (load.in_service && load.bus == bus_id) selected.push_back(&load);
  }
  // Past this check there is at least one load, so n - 1 below cannot wrap and the equal
  // denominator is at least 1.
  if (selected.empty()) {
    return prob::prob_error(prob::k_validate_update_allocation_failed,
                            core::str_cat("bus `", bus_id, "` has no in service load to receive active demand"));
  }
  // The updates address a load by its uid, so one load without it stops the whole allocation
  // before a share is computed.
  for (const tx::Load* load : selected) {
    if (!load->uid) {
      return prob::prob_error(prob::k_validate_update_stable_id_required,
                              core::str_cat("an in service load at bus `", bus_id, "` has no persistent identity"));
    }
  }

  const std::size_t n = selected.size();
  std::vector<double> weights(n, 1.0);
  double denominator = -0.0;
  if (proportional) {
    denominator = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      auto current = prob::require_nonnegative(selected[k]->p, "current load active demand");
      if (!current.ok()) return error_of(std::move(current));
      weights[k] = *current;
      denominator += *current;
    }
    // If all current demands are 0 there is no proportion to follow, and the division below would
    // be 0/0.
    auto positive = prob::require_positive(denominator, "current aggregate active demand");
    if (!positive.ok()) return error_of(std::move(positive));
  } else {
    for (std::size_t k = 0; k < n; ++k) denominator += 1.0;
  }

  std::vector<prob::CalculationUpdate> updates;
  updates.reserve(n);
  double assigned = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    double share = 0.0;
    if (k + 1 < n) {
      share = (weights[k] / denominator) * target;
      assigned += share;
    } else {
      // The last load takes the remainder, so rounding in the earlier shares does not change the
      // sum. With loads of 30 and 10 and a target of 80, the first gets 30/40 * 80 = 60 and the
      // last 80 - 60 = 20. The max keeps the share from going negative when rounding lifts the
      // assigned sum above the target.
      share = std::max(target - assigned, 0.0);
    }
    auto component = core::new_component_id("load", *selected[k]->uid);
    if (!component.ok()) return std::move(component).error();
    updates.push_back(prob::CalculationUpdate{prob::OperatingPointUpdate{prob::OperatingPointUpdate::LoadActivePower{
        std::move(component).value(), std::nullopt, prob::ActivePower{share, prob::ActivePowerUnit::megawatts}}}});
  }
  return apply_update_batch(module, UpdateBatch{std::move(updates)});
}

}  // namespace kelvane::facade
