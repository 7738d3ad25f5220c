// Update batches applied to the instances of a multiconductor network: the updates go to the
// instance's network, the instance is rebuilt on the edited network, and the batch reports what
// changed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/error.h"
#include "dist/model/network.h"
#include "prob/instance/multiconductor.h"
#include "prob/update/update.h"

namespace kelvane::prob {

// What a batch on a multiconductor network needs from the update layer: the two appliers (each
// applies one update to the network, written copy-on-write, and records its changes in the
// report, or fails with its own error) and the network's connectivity signature (equal signatures
// mean the network is connected alike). All three are required; a missing one is a caller's fault.
struct MulticonductorUpdateAppliers {
  std::function<core::Result<void>(dist::MulticonductorNetwork&, const NetworkUpdate&, UpdateReport&)> network_update;
  std::function<core::Result<void>(dist::MulticonductorNetwork&, const OperatingPointUpdate&, UpdateReport&)>
      operating_point;
  std::function<std::vector<std::uint64_t>(const dist::MulticonductorNetwork&)> connectivity_signature;
};

// Applies the batch in order to a private handle of the instance's network, compares the
// connectivity signatures before and after, and rebuilds the instance on the edited network
// (`rebuild_mc_ac_pf_instance` / `rebuild_mc_ac_opf_instance`). An empty batch returns an empty
// report and touches nothing. The first failing update, or a failed rebuild, is returned and the
// instance stays exactly as it was; otherwise it is replaced by the rebuilt one.
core::Result<UpdateReport> apply_updates_to_mc_ac_pf_instance(McAcPfInstance& instance,
                                                              std::span<const CalculationUpdate> batch,
                                                              const MulticonductorUpdateAppliers& appliers);
core::Result<UpdateReport> apply_updates_to_mc_ac_opf_instance(McAcOpfInstance& instance,
                                                               std::span<const CalculationUpdate> batch,
                                                               const MulticonductorUpdateAppliers& appliers);

}  // namespace kelvane::prob
