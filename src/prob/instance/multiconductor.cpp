// The readiness gate, the voltage-source anchor and the multiconductor instance builders.
#include "prob/instance/multiconductor.h"

#include <utility>

#include "core/validation/text.h"
#include "dist/convert/readiness.h"
#include "prob/prob_error.h"

namespace kelvane::prob {
namespace {

// Builds power-flow and OPF instances from a multiconductor network, and rebuilds them when the
// network has been edited. Every build passes the same gate before reading device data: conversion
// readiness, then at least one voltage source. The power flow copies demands, setpoints and
// control targets out of the tables, while the OPF takes a fixed objective and the network handle.
// A rebuild carries an existing initial point across by rebasing it onto the edited network, and
// the first failure ends the build.
core::Result<void> require_calculation_network(const dist::MulticonductorNetwork& network) {
  KEL_TRY(dist::require_conversion_readiness(*network));
  if (network->sources.empty()) {
    return prob_error(k_build_instance_shape_mismatch,
                      "the multiconductor network states no voltage source to anchor the calculation");
  }
  return {};
}

// The value of the first property keyed exactly `key` (properties given by position skipped).
const std::string* property_value(const dist::UntypedObject& object, std::string_view key) {
  for (const dist::UntypedProperty& property : object.props) {
    // The result points into `object.props`, so it is usable only while that list is alive and
    // unchanged.
    if (property.name && *property.name == key) return &property.value;
  }
  return nullptr;
}

// An object without the property it needs is skipped, not recorded with an empty target. Targets
// are taken as written, without a lookup in the network, and two controls naming the same element
// both stay, in object order.
std::vector<StaticControl> static_controls_of(const std::vector<dist::UntypedObject>& objects) {
  std::vector<StaticControl> controls;
  for (const dist::UntypedObject& object : objects) {
    if (core::ascii_case_equal(object.class_name, "regcontrol")) {
      if (const std::string* target = property_value(object, "transformer")) {
        controls.push_back(StaticControl{StaticControlKind::regulator, *target});
      }
    } else if (core::ascii_case_equal(object.class_name, "capcontrol")) {
      if (const std::string* target = property_value(object, "capacitor")) {
        controls.push_back(StaticControl{StaticControlKind::capacitor, *target});
      }
    }
  }
  return controls;
}

template <class Instance>
core::Result<void> rebase_multiconductor_initial_point(Instance& instance, const dist::MulticonductorNetwork& network) {
  // Having no initial point counts as success, and the instance is left as it is.
  if (!instance.initial_point) return {};
  KEL_ASSIGN_OR_RETURN(instance.initial_point,
                       rebase_multiconductor_operating_point(std::move(*instance.initial_point), network));
  return {};
}

}  // namespace

core::Result<McAcPfInstance> build_mc_ac_pf_instance(dist::MulticonductorNetwork network) {
  KEL_TRY(require_calculation_network(network));
  const dist::MulticonductorNetworkTables& tables = *network;
  McAcPfInstance instance;
  instance.load_demands.reserve(tables.loads.size());
  for (const dist::DistLoad& load : tables.loads) {
    instance.load_demands.push_back(McLoadDemand{load.name, load.terminal_map, load.p_nom, load.q_nom, load.voltage_model});
  }
  instance.source_setpoints.reserve(tables.sources.size());
  for (const dist::VoltageSource& source : tables.sources) {
    instance.source_setpoints.push_back(
        McSourceSetpoint{source.name, source.terminal_map, source.v_magnitude, source.v_angle});
  }
  instance.static_controls = static_controls_of(tables.untyped);
  // Has to follow the last read through `tables`, which refers to data reached through this
  // handle.
  instance.network = std::move(network);
  return instance;
}

core::Result<McAcOpfInstance> build_mc_ac_opf_instance(dist::MulticonductorNetwork network) {
  KEL_TRY(require_calculation_network(network));
  McAcOpfInstance instance;
  instance.objective.terms = {ObjectiveTerm::active_power_dispatch_cost};
  instance.network = std::move(network);
  return instance;
}

core::Result<McAcPfInstance> rebuild_mc_ac_pf_instance(McAcPfInstance old, dist::MulticonductorNetwork network) {
  KEL_ASSIGN_OR_RETURN(McAcPfInstance rebuilt, build_mc_ac_pf_instance(std::move(network)));
  if (old.initial_point) {
    // `network` was moved into the builder above, so the point is rebased against the handle now
    // held by `rebuilt`.
    KEL_ASSIGN_OR_RETURN(rebuilt.initial_point,
                         rebase_multiconductor_operating_point(std::move(*old.initial_point), rebuilt.network));
  }
  return rebuilt;
}

core::Result<McAcOpfInstance> rebuild_mc_ac_opf_instance(McAcOpfInstance old, dist::MulticonductorNetwork network) {
  KEL_TRY(require_calculation_network(network));
  // Has to run before the move below, while `network` still holds the edited tables.
  KEL_TRY(rebase_multiconductor_initial_point(old, network));
  old.network = std::move(network);
  return old;
}

}  // namespace kelvane::prob
