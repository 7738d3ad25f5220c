// One batch of typed updates applied to an instance: every update runs on a copy of the instance's
// network, in order, and the instance is rebuilt over the edited network only when all of them
// succeeded, so a failing batch leaves the instance as it was.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "prob/update/update.h"

namespace kelvane::prob {

// `appliers` carries `network_update` and `operating_point`; `signature` gives the network's
// connectivity signature, compared before and after the batch; `rebuild(old, network)` makes the
// instance over the edited network.
template <class Instance, class Appliers, class Signature, class Rebuild>
core::Result<UpdateReport> apply_update_batch(Instance& instance, std::span<const CalculationUpdate> batch,
                                              const Appliers& appliers, Signature signature, Rebuild rebuild) {
  if (batch.empty()) return UpdateReport{};
  auto network = instance.network;
  Instance copy = instance;
  const std::vector<std::uint64_t> before = signature(network);
  UpdateReport report;
  for (const CalculationUpdate& update : batch) {
    if (const auto* network_update = std::get_if<NetworkUpdate>(&update.update)) {
      KEL_TRY(appliers.network_update(network, *network_update, report));
    } else {
      KEL_TRY(appliers.operating_point(network, std::get<OperatingPointUpdate>(update.update), report));
    }
  }
  report.connectivity_changed = signature(network) != before;
  KEL_ASSIGN_OR_RETURN(Instance rebuilt, rebuild(std::move(copy), std::move(network)));
  instance = std::move(rebuilt);
  return report;
}

}  // namespace kelvane::prob
