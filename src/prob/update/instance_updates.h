// Update batches applied to OPF instances of a balanced network: the updates go to the instance's
// network, the instance is rebuilt on the edited network, and the batch reports what changed.
// Also the single-value setters of the balanced network and identity layouts from a list.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "prob/instance/balanced.h"
#include "prob/operating/mod.h"
#include "prob/update/update.h"
#include "tx/network/balanced_network.h"

namespace kelvane::prob {

// The two update appliers of the balanced kind: each applies one update to the network (written
// copy-on-write) and records its changes in the report, or fails with its own error.
struct BalancedUpdateAppliers {
  std::function<core::Result<void>(tx::BalancedNetwork&, const NetworkUpdate&, UpdateReport&)> network_update;
  std::function<core::Result<void>(tx::BalancedNetwork&, const OperatingPointUpdate&, UpdateReport&)> operating_point;
};

// Applies the batch in order to a private handle of the instance's network, compares the
// connectivity signatures before and after, and rebuilds the instance on the edited network
// (`rebuild_dc_opf_instance` / `rebuild_ac_opf_instance`). An empty batch returns an empty report
// and touches nothing. The first failing update, or a failed rebuild, is returned and the
// instance stays exactly as it was; otherwise it is replaced by the rebuilt one.
core::Result<UpdateReport> apply_updates_to_dc_opf_instance(DcOpfInstance& instance,
                                                            std::span<const CalculationUpdate> batch,
                                                            const BalancedUpdateAppliers& appliers);
core::Result<UpdateReport> apply_updates_to_ac_opf_instance(AcOpfInstance& instance,
                                                            std::span<const CalculationUpdate> batch,
                                                            const BalancedUpdateAppliers& appliers);

// Setters of one value of one element at a position of its list. The omitted-field mark of (the
// component, active_power / reactive_power / voltage_setpoint) is dropped first; other marks stay.
// The network and its list are copied first when shared. A position past the list is a caller's
// fault (throws std::out_of_range) and writes nothing.
void network_set_load_p(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component, double value);
void network_set_load_q(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component, double value);
void network_set_generator_pg(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component,
                              double value);
void network_set_generator_qg(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component,
                              double value);
void network_set_generator_vg(tx::BalancedNetwork& network, std::size_t position, const ComponentId& component,
                              double value);

// The layout of the identities in order, labelled `label` in messages: BUILD.OPERATING_POINT.
// IDENTITY_UNKNOWN "{label}: duplicate element identity `{identity}`" at the first repeat.
core::Result<IdentityLayout> identity_layout_from_list(std::string_view label, std::vector<std::string> identities);

}  // namespace kelvane::prob
