// Identity completion and the reference-bus rule of the DC power-flow instance.
#include "prob/instance/dc_pf_instance.h"

#include <algorithm>
#include <array>
#include <utility>

#include "tx/network/uids.h"

namespace kelvane::prob {
namespace {

// Turns a balanced network into a DC power-flow instance by filling in missing identities and then
// looking for a reference bus, failing with a diagnostic if there is none. That diagnostic is also
// published through constant tables with static storage, so the returned span stays valid.
constexpr std::array<const core::DiagnosticInfo*, 1> k_entries{&k_build_instance_no_reference_bus};
constexpr std::array<core::DiagnosticArea, 1> k_areas{core::DiagnosticArea{"prob.instance", k_entries}};

}  // namespace

core::Result<DcPfInstance> build_dc_pf_instance(tx::BalancedNetwork network) {
  tx::assign_missing_uids(network);
  const auto& buses = network->buses;
  // An empty bus list gives false, so a network without buses is refused too.
  const bool has_reference =
      std::any_of(buses.begin(), buses.end(), [](const tx::Bus& bus) { return bus.kind == tx::BusKind::ref; });
  if (!has_reference) {
    return core::new_error(k_build_instance_no_reference_bus, "the network states no reference (slack) bus");
  }
  return DcPfInstance{std::move(network)};
}

std::span<const core::DiagnosticArea> instance_diagnostic_areas() noexcept { return k_areas; }

}  // namespace kelvane::prob
