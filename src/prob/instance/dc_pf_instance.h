// The DC power-flow instance of a balanced network, in the form the DC operator methods need: the
// network with its identities completed, checked for a reference bus.
#pragma once

#include <span>

#include "core/error.h"
#include "core/validation/registry.h"
#include "tx/network/balanced_network.h"

namespace kelvane::prob {

inline constexpr core::DiagnosticInfo k_build_instance_no_reference_bus{
    "BUILD.INSTANCE.NO_REFERENCE_BUS", core::Severity::Error, core::ErrorCategory::Data,
    "the network states no reference (slack) bus", core::CodeStatus::active()};

struct DcPfInstance {
  // Shares every list with the network it was built from, except those identity completion wrote.
  tx::BalancedNetwork network;
};

// Completes the network's identities (`assign_missing_uids`, writing private copies of the lists it
// changes only; the caller's network is never changed), then refuses a network without a REF bus
// with BUILD.INSTANCE.NO_REFERENCE_BUS "the network states no reference (slack) bus".
core::Result<DcPfInstance> build_dc_pf_instance(tx::BalancedNetwork network);

// The registry area "prob.instance".
std::span<const core::DiagnosticArea> instance_diagnostic_areas() noexcept;

}  // namespace kelvane::prob
