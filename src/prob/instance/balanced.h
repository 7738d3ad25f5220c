// Power-flow and OPF instances of a balanced network (DC and AC), their builders and the rebuild
// of an instance on an edited network.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "core/error.h"
#include "prob/instance/options.h"
#include "prob/operating/balanced.h"
#include "tx/network/balanced_network.h"
#include "tx/network/identity_hash.h"
#include "tx/network/instance_codes.h"

namespace kelvane::prob {

using tx::k_build_instance_no_generators;

inline constexpr core::DiagnosticInfo k_build_instance_no_reference_bus{
    "BUILD.INSTANCE.NO_REFERENCE_BUS", core::Severity::Error, core::ErrorCategory::Data,
    "the network states no reference (slack) bus", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_instance_shape_mismatch{
    "BUILD.INSTANCE.SHAPE_MISMATCH", core::Severity::Error, core::ErrorCategory::Data,
    "a calculation input disagrees with the network's element tables", core::CodeStatus::active()};
inline constexpr core::DiagnosticInfo k_build_instance_voltage_control_conflict{
    "BUILD.INSTANCE.VOLTAGE_CONTROL_CONFLICT", core::Severity::Error, core::ErrorCategory::Data,
    "in service generators at one bus state conflicting voltage setpoints", core::CodeStatus::active()};

// DC bus specifications.
struct DcInjection {
  double p = 0;
  friend bool operator==(const DcInjection&, const DcInjection&) = default;
};
struct DcReference {
  double va = 0;
  friend bool operator==(const DcReference&, const DcReference&) = default;
};
struct DcIsolated {
  friend bool operator==(const DcIsolated&, const DcIsolated&) = default;
};
using DcBusSpecification = std::variant<DcInjection, DcReference, DcIsolated>;

// AC bus specifications, tagged `pq`, `pv`, `reference`, `isolated` (the variant's order).
struct PqSpecification {
  double p = 0;
  double q = 0;
  friend bool operator==(const PqSpecification&, const PqSpecification&) = default;
};
struct PvSpecification {
  double p = 0;
  double vm = 0;
  friend bool operator==(const PvSpecification&, const PvSpecification&) = default;
};
struct ReferenceSpecification {
  double vm = 0;
  double va = 0;
  friend bool operator==(const ReferenceSpecification&, const ReferenceSpecification&) = default;
};
struct IsolatedSpecification {
  friend bool operator==(const IsolatedSpecification&, const IsolatedSpecification&) = default;
};
using AcBusSpecification = std::variant<PqSpecification, PvSpecification, ReferenceSpecification, IsolatedSpecification>;

// Each instance holds its network by shared handle; none copies it.
struct DcPfInstance {
  std::vector<DcBusSpecification> specifications;  // one per bus, in bus order
  tx::BalancedNetwork network;
  std::optional<BalancedOperatingPoint> initial_point;
  DcApproximation approximation = DcApproximation::series_susceptance;
};

struct AcPfInstance {
  std::vector<AcBusSpecification> specifications;  // one per bus, in bus order
  tx::BalancedNetwork network;
  std::optional<BalancedOperatingPoint> initial_point;
};

struct DcOpfInstance {
  Objective objective;
  ActiveConstraints constraints;
  tx::BalancedNetwork network;
  std::optional<BalancedOperatingPoint> initial_point;
  DcApproximation approximation = DcApproximation::series_susceptance;
};

struct AcOpfInstance {
  Objective objective;
  ActiveConstraints constraints;
  tx::BalancedNetwork network;
  std::optional<BalancedOperatingPoint> initial_point;
};

// Every builder first completes the network's identities (`assign_missing_uids`; a shared network
// is copied before it is written, the caller's handle is never changed), then requires a REF bus:
// BUILD.INSTANCE.NO_REFERENCE_BUS "the network states no reference (slack) bus". Several REF buses
// each give a reference specification.

// DC specifications: REF `reference` {va}, ISOLATED `isolated`, PQ and PV `injection` {p = in-service
// generation − in-service demand at the bus}. Approximation `series_susceptance`, no initial point.
core::Result<DcPfInstance> build_dc_pf_instance(tx::BalancedNetwork network);

// AC specifications: PQ `pq` {p, q}; PV `pv` {p, vm}; REF `reference` {vm, va}; ISOLATED `isolated`.
// vm is the first in-service generator's `vg` at the bus, else the bus's `vm`. Two in-service
// generators of a PV or REF bus with setpoints of different bits fail with
// BUILD.INSTANCE.VOLTAGE_CONTROL_CONFLICT "bus {n} has in service generators stating voltage
// setpoints {first} and {other}; resolve the conflict explicitly before constructing the power flow
// instance" (the first failing bus in bus order).
core::Result<AcPfInstance> build_ac_pf_instance(tx::BalancedNetwork network);

// An AC PF instance of the given specifications after identity completion: one per bus
// (BUILD.INSTANCE.SHAPE_MISMATCH "AC power flow specifications carry {} rows; the network has {}
// buses"), at least one `reference` (BUILD.INSTANCE.NO_REFERENCE_BUS "the AC power flow
// specifications state no reference (slack) bus").
core::Result<AcPfInstance> check_ac_pf_specifications(tx::BalancedNetwork network,
                                                      std::vector<AcBusSpecification> specifications);

// OPF instances: after the reference-bus rule, an in-service generator at a non-isolated bus is
// required (BUILD.INSTANCE.NO_GENERATORS "the network has no in service generator for the problem
// to dispatch"); the objective is [network_generator_cost] when such a generator has a cost
// model, else empty; every constraint family `all`; no initial point.
core::Result<DcOpfInstance> build_dc_opf_instance(tx::BalancedNetwork network);
core::Result<AcOpfInstance> build_ac_opf_instance(tx::BalancedNetwork network);

// Rebuilds on an edited network. PF: built anew (the DC approximation kept); OPF: the reference
// and generator rules checked, objective, constraints and approximation kept. An initial point is
// rebased onto the edited network (`rebase_balanced_operating_point`); its failure is returned.
core::Result<DcPfInstance> rebuild_dc_pf_instance(DcPfInstance old, tx::BalancedNetwork network);
core::Result<AcPfInstance> rebuild_ac_pf_instance(AcPfInstance old, tx::BalancedNetwork network);
core::Result<DcOpfInstance> rebuild_dc_opf_instance(DcOpfInstance old, tx::BalancedNetwork network);
core::Result<AcOpfInstance> rebuild_ac_opf_instance(AcOpfInstance old, tx::BalancedNetwork network);

// The instance with this initial point; the old one is released.
AcOpfInstance set_ac_opf_initial_point(AcOpfInstance instance, BalancedOperatingPoint point);

// ---- Working steps ----

// In-service generation and demand of one bus, and the voltage setpoints its generators state.
struct BusPowerTotals {
  std::optional<double> voltage_setpoint;
  std::optional<double> conflicting_setpoint;
  double generation_p = 0;
  double generation_q = 0;
  double demand_p = 0;
  double demand_q = 0;
};

// Totals per bus number over in-service generators (in list order: the first setpoint kept, the
// first of different bits as the conflict) and in-service loads.
std::map<std::uint64_t, BusPowerTotals> bus_power_totals(const tx::BalancedNetwork& network);
// The numbers of all buses not ISOLATED.
tx::BusSet retained_bus_numbers(const std::vector<tx::Bus>& buses);
core::Result<void> require_dispatchable_generator(const tx::BalancedNetwork& network);
Objective default_generator_objective(const tx::BalancedNetwork& network);

}  // namespace kelvane::prob
