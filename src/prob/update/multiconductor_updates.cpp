// The batch glue between typed updates and multiconductor instances.
#include "prob/update/multiconductor_updates.h"

#include <utility>
#include <variant>

namespace kelvane::prob {
namespace {

template <class Instance, class Rebuild>
core::Result<UpdateReport> apply_updates(Instance& instance, std::span<const CalculationUpdate> batch,
                                         const MulticonductorUpdateAppliers& appliers, Rebuild rebuild) {
  if (batch.empty()) return UpdateReport{};
  dist::MulticonductorNetwork network = instance.network;
  Instance copy = instance;
  const std::vector<std::uint64_t> before = appliers.connectivity_signature(network);
  UpdateReport report;
  for (const CalculationUpdate& update : batch) {
    if (const auto* network_update = std::get_if<NetworkUpdate>(&update.update)) {
      KEL_TRY(appliers.network_update(network, *network_update, report));
    } else {
      KEL_TRY(appliers.operating_point(network, std::get<OperatingPointUpdate>(update.update), report));
    }
  }
  report.connectivity_changed = appliers.connectivity_signature(network) != before;
  KEL_ASSIGN_OR_RETURN(Instance rebuilt, rebuild(std::move(copy), std::move(network)));
  instance = std::move(rebuilt);
  return report;
}

}  // namespace

core::Result<UpdateReport> apply_updates_to_mc_ac_pf_instance(McAcPfInstance& instance,
                                                              std::span<const CalculationUpdate> batch,
                                                              const MulticonductorUpdateAppliers& appliers) {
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
