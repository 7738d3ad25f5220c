// The batch glue between typed updates and multiconductor instances.
#include "prob/update/multiconductor_updates.h"

#include <utility>

#include "prob/update/batch.h"

namespace kelvane::prob {
namespace {

// Both public entry points funnel into one template that hands the batch, the appliers and the
// connectivity signature to `apply_update_batch`. They differ only in the instance type and in the
// callable that turns an old instance and an edited network into a new one. `appliers` is passed
// whole for the per-update functions, and its signature member is passed again as an argument of
// its own.
template <class Instance, class Rebuild>
core::Result<UpdateReport> apply_updates(Instance& instance, std::span<const CalculationUpdate> batch,
                                         const MulticonductorUpdateAppliers& appliers, Rebuild rebuild) {
  return apply_update_batch(instance, batch, appliers, appliers.connectivity_signature, std::move(rebuild));
}

}  // namespace

core::Result<UpdateReport> apply_updates_to_mc_ac_pf_instance(McAcPfInstance& instance,
                                                              std::span<const CalculationUpdate> batch,
                                                              const MulticonductorUpdateAppliers& appliers) {
  // Both arguments arrive by value and are moved on, so the rebuild can take over their contents
  // without another copy.
  return apply_updates(instance, batch, appliers, [](McAcPfInstance old, dist::MulticonductorNetwork network) {
    return rebuild_mc_ac_pf_instance(std::move(old), std::move(network));
  });
}

core::Result<UpdateReport> apply_updates_to_mc_ac_opf_instance(McAcOpfInstance& instance,
                                                               std::span<const CalculationUpdate> batch,
                                                               const MulticonductorUpdateAppliers& appliers) {
  return apply_updates(instance, batch, appliers, [](McAcOpfInstance old, dist::MulticonductorNetwork network) {
    return rebuild_mc_ac_opf_instance(std::move(old), std::move(network));
  });
}

}  // namespace kelvane::prob
