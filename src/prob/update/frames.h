// Update batches applied as a whole: every frame works on new references to its target's shared
// parts, lets the appliers write through copy-on-write, and swaps the result in only when every
// update succeeded; on failure the target still holds its old parts. Each returns the changes in
// the order made and whether connectivity changed: the bus island labels before and after the
// batch differ (network updates never change connectivity).
#pragma once

#include <span>

#include "core/error.h"
#include "dist/model/network.h"
#include "prob/instance/balanced.h"
#include "prob/instance/multiconductor.h"
#include "prob/operating/balanced.h"
#include "prob/operating/multiconductor.h"
#include "prob/update/update.h"
#include "tx/network/balanced_network.h"

namespace kelvane::prob {

core::Result<UpdateReport> apply_operating_point_updates_to_balanced_network(
    tx::BalancedNetwork& network, std::span<const OperatingPointUpdate> updates);
core::Result<UpdateReport> apply_network_updates_to_balanced_network(tx::BalancedNetwork& network,
                                                                     std::span<const NetworkUpdate> updates);
core::Result<UpdateReport> apply_operating_point_updates_to_multiconductor_network(
    dist::MulticonductorNetwork& network, std::span<const OperatingPointUpdate> updates);
core::Result<UpdateReport> apply_network_updates_to_multiconductor_network(dist::MulticonductorNetwork& network,
                                                                           std::span<const NetworkUpdate> updates);

// The point's row of its quantity table; the network is only read.
core::Result<UpdateReport> apply_operating_point_updates_to_balanced_point(
    BalancedOperatingPoint& point, std::span<const OperatingPointUpdate> updates);
core::Result<UpdateReport> apply_operating_point_updates_to_multiconductor_point(
    MulticonductorOperatingPoint& point, std::span<const OperatingPointUpdate> updates);

// Calculation batches on an instance: both roles edit the instance's network; the instance is then
// rebuilt over the edited network by the builder of its kind, whose failure fails the batch. An
// empty batch returns an empty report and neither copies, checks nor rebuilds the instance.
core::Result<UpdateReport> apply_calculation_updates_to_instance(DcPfInstance& instance,
                                                                 std::span<const CalculationUpdate> updates);
core::Result<UpdateReport> apply_calculation_updates_to_instance(AcPfInstance& instance,
                                                                 std::span<const CalculationUpdate> updates);
core::Result<UpdateReport> apply_calculation_updates_to_instance(DcOpfInstance& instance,
                                                                 std::span<const CalculationUpdate> updates);
core::Result<UpdateReport> apply_calculation_updates_to_instance(AcOpfInstance& instance,
                                                                 std::span<const CalculationUpdate> updates);
core::Result<UpdateReport> apply_calculation_updates_to_instance(McAcPfInstance& instance,
                                                                 std::span<const CalculationUpdate> updates);
core::Result<UpdateReport> apply_calculation_updates_to_instance(McAcOpfInstance& instance,
                                                                 std::span<const CalculationUpdate> updates);

}  // namespace kelvane::prob
