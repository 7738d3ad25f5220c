// The multiconductor AC OPF base a LinDist3Flow instance is built on: the network, the objective,
// the constraint families and an optional initial point, with the default builder.
#pragma once

#include <optional>

#include "core/error.h"
#include "dist/model/network.h"
#include "prob/instance/options.h"
#include "prob/operating/mod.h"

namespace kelvane::prob {

// The constraint families of a multiconductor OPF.
struct MulticonductorActiveConstraints {
  ConstraintSelection terminal_voltage_bounds;
  ConstraintSelection conductor_limits;
  ConstraintSelection generator_capability;
  friend bool operator==(const MulticonductorActiveConstraints&, const MulticonductorActiveConstraints&) = default;
};

using MulticonductorOperatingPoint = OperatingPoint<dist::MulticonductorNetwork>;

// Holds its network by shared handle; never copies it.
struct McAcOpfInstance {
  Objective objective;
  MulticonductorActiveConstraints constraints;
  dist::MulticonductorNetwork network;
  std::optional<MulticonductorOperatingPoint> initial_point;
};

// The readiness gate (its first blocking issue, unchanged), then the voltage-source anchor:
// BUILD.INSTANCE.SHAPE_MISMATCH "the multiconductor network states no voltage source to anchor
// the calculation". Objective [active_power_dispatch_cost], every family `all`, no initial point.
core::Result<McAcOpfInstance> build_mc_ac_opf_instance(dist::MulticonductorNetwork network);

}  // namespace kelvane::prob
