// Power-flow and OPF instances of a multiconductor network, their builders and the rebuild of an
// instance on an edited network.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dist/model/network.h"
#include "prob/instance/balanced.h"
#include "prob/instance/options.h"
#include "prob/operating/multiconductor.h"

namespace kelvane::prob {

// A load as the power flow reads it: copied from the network's load.
struct McLoadDemand {
  std::string name;
  std::vector<std::string> terminal_map;
  std::vector<double> p_nom;
  std::vector<double> q_nom;
  dist::DistLoadVoltageModel voltage_model;
  friend bool operator==(const McLoadDemand&, const McLoadDemand&) = default;
};

// A voltage source's setpoints: copied from the network's source.
struct McSourceSetpoint {
  std::string name;
  std::vector<std::string> terminal_map;
  std::vector<double> v_magnitude;
  std::vector<double> v_angle;
  friend bool operator==(const McSourceSetpoint&, const McSourceSetpoint&) = default;
};

enum class StaticControlKind : std::uint8_t { regulator, capacitor };
inline constexpr std::array<std::string_view, 2> k_static_control_kind_names{"regulator", "capacitor"};

// A retained control object and the element it controls, as the object names it.
struct StaticControl {
  StaticControlKind kind = StaticControlKind::regulator;
  std::string target;
  friend bool operator==(const StaticControl&, const StaticControl&) = default;
};

// The constraint families of a multiconductor OPF.
struct MulticonductorActiveConstraints {
  ConstraintSelection terminal_voltage_bounds;
  ConstraintSelection conductor_limits;
  ConstraintSelection generator_capability;
  friend bool operator==(const MulticonductorActiveConstraints&, const MulticonductorActiveConstraints&) = default;
};

// Both instances hold the network by shared handle; none copies it. Powers in W and var.
struct McAcPfInstance {
  std::vector<McLoadDemand> load_demands;          // one per load, network order
  std::vector<McSourceSetpoint> source_setpoints;  // one per voltage source, network order
  std::vector<StaticControl> static_controls;      // retained control objects naming their element
  dist::MulticonductorNetwork network;
  std::optional<MulticonductorOperatingPoint> initial_point;
};

struct McAcOpfInstance {
  Objective objective;
  MulticonductorActiveConstraints constraints;
  dist::MulticonductorNetwork network;
  std::optional<MulticonductorOperatingPoint> initial_point;
};

// Both builders first pass the readiness gate (`require_conversion_readiness`: its first blocking
// issue comes back unchanged), then require a voltage source: BUILD.INSTANCE.SHAPE_MISMATCH "the
// multiconductor network states no voltage source to anchor the calculation".

// The power flow copies every load and voltage source, in network order, and records the retained
// untyped objects of class RegControl (a `regulator` of the value of the first property keyed
// exactly "transformer") and CapControl (a `capacitor` of the first property keyed exactly
// "capacitor"); classes are compared ASCII-case-folded, keys exactly. No initial point.
core::Result<McAcPfInstance> build_mc_ac_pf_instance(dist::MulticonductorNetwork network);

// The OPF: objective [active_power_dispatch_cost] whatever the costs, every constraint family
// `all`, no initial point.
core::Result<McAcOpfInstance> build_mc_ac_opf_instance(dist::MulticonductorNetwork network);

// Rebuilds on an edited network. PF: built anew; OPF: the gate and the anchor checked, objective
// and constraints kept. An initial point is rebased onto the edited network
// (`rebase_multiconductor_operating_point`); its failure is returned. A failure leaves nothing
// changed but the consumed old instance.
core::Result<McAcPfInstance> rebuild_mc_ac_pf_instance(McAcPfInstance old, dist::MulticonductorNetwork network);
core::Result<McAcOpfInstance> rebuild_mc_ac_opf_instance(McAcOpfInstance old, dist::MulticonductorNetwork network);

}  // namespace kelvane::prob
