// Bus specifications, the reference-bus and generator rules, and the balanced instance builders.
#include "prob/instance/balanced.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "core/json/float_text.h"
#include "core/validation/text.h"
#include "prob/prob_error.h"
#include "tx/network/uids.h"

namespace kelvane::prob {
namespace {

core::Result<void> require_reference_bus(const tx::BalancedNetwork& network) {
  const auto& buses = network->buses;
  if (std::none_of(buses.begin(), buses.end(), [](const tx::Bus& bus) { return bus.kind == tx::BusKind::ref; })) {
    return prob_error(k_build_instance_no_reference_bus, "the network states no reference (slack) bus");
  }
  return {};
}

// Identity completion and the reference-bus rule, the common first steps.
core::Result<void> prepare_network(tx::BalancedNetwork& network) {
  tx::assign_missing_uids(network);
  return require_reference_bus(network);
}

const BusPowerTotals* totals_of(const std::map<std::uint64_t, BusPowerTotals>& totals, std::uint64_t bus) {
  const auto found = totals.find(bus);
  return found == totals.end() ? nullptr : &found->second;
}

std::string message_number(double value) { return core::json::float_text(value, core::json::FloatStyle::plain); }

ActiveConstraints all_constraints() { return ActiveConstraints{}; }

template <class Instance>
core::Result<void> rebase_initial_point(Instance& instance, const tx::BalancedNetwork& network) {
  if (!instance.initial_point) return {};
  KEL_ASSIGN_OR_RETURN(instance.initial_point, rebase_balanced_operating_point(std::move(*instance.initial_point), network));
  return {};
}

template <class Instance>
core::Result<Instance> rebuild_opf(Instance old, tx::BalancedNetwork network) {
  KEL_TRY(prepare_network(network));
  KEL_TRY(require_dispatchable_generator(network));
  KEL_TRY(rebase_initial_point(old, network));
  old.network = std::move(network);
  return old;
}

}  // namespace

std::map<std::uint64_t, BusPowerTotals> bus_power_totals(const tx::BalancedNetwork& network) {
  std::map<std::uint64_t, BusPowerTotals> totals;
  for (const tx::Generator& generator : network->generators) {
    if (!generator.in_service) continue;
    BusPowerTotals& entry = totals[generator.bus];
    entry.generation_p += generator.pg;
    entry.generation_q += generator.qg;
    if (!entry.voltage_setpoint) {
      entry.voltage_setpoint = generator.vg;
    } else if (std::bit_cast<std::uint64_t>(*entry.voltage_setpoint) != std::bit_cast<std::uint64_t>(generator.vg) &&
               !entry.conflicting_setpoint) {
      entry.conflicting_setpoint = generator.vg;
    }
  }
  for (const tx::Load& load : network->loads) {
    if (!load.in_service) continue;
    BusPowerTotals& entry = totals[load.bus];
    entry.demand_p += load.p;
    entry.demand_q += load.q;
  }
  return totals;
}

tx::BusSet retained_bus_numbers(const std::vector<tx::Bus>& buses) {
  tx::BusSet retained;
  retained.reserve(buses.size());
  for (const tx::Bus& bus : buses) {
    if (bus.kind != tx::BusKind::isolated) retained.insert(bus.id);
  }
  return retained;
}

core::Result<void> require_dispatchable_generator(const tx::BalancedNetwork& network) {
  const tx::BusSet retained = retained_bus_numbers(network->buses.get());
  for (const tx::Generator& generator : network->generators) {
    if (generator.in_service && retained.contains(generator.bus)) return {};
  }
  return prob_error(k_build_instance_no_generators, "the network has no in service generator for the problem to dispatch");
}

Objective default_generator_objective(const tx::BalancedNetwork& network) {
  const tx::BusSet retained = retained_bus_numbers(network->buses.get());
  for (const tx::Generator& generator : network->generators) {
    if (generator.in_service && retained.contains(generator.bus) && generator.cost.has_value()) {
      return Objective{{ObjectiveTerm::network_generator_cost}};
    }
  }
  return Objective{};
}

core::Result<DcPfInstance> build_dc_pf_instance(tx::BalancedNetwork network) {
  KEL_TRY(prepare_network(network));
  const auto totals = bus_power_totals(network);
  std::vector<DcBusSpecification> specifications;
  specifications.reserve(network->buses.size());
  for (const tx::Bus& bus : network->buses) {
    switch (bus.kind) {
      case tx::BusKind::ref: specifications.emplace_back(DcReference{bus.va}); break;
      case tx::BusKind::isolated: specifications.emplace_back(DcIsolated{}); break;
      case tx::BusKind::pq:
      case tx::BusKind::pv: {
        const BusPowerTotals* entry = totals_of(totals, bus.id);
        specifications.emplace_back(DcInjection{entry ? entry->generation_p - entry->demand_p : 0.0});
        break;
      }
    }
  }
  return DcPfInstance{std::move(specifications), std::move(network), std::nullopt, DcApproximation::series_susceptance};
}

core::Result<AcPfInstance> build_ac_pf_instance(tx::BalancedNetwork network) {
  KEL_TRY(prepare_network(network));
  const auto totals = bus_power_totals(network);
  std::vector<AcBusSpecification> specifications;
  specifications.reserve(network->buses.size());
  for (const tx::Bus& bus : network->buses) {
    const BusPowerTotals* entry = totals_of(totals, bus.id);
    const double p = entry ? entry->generation_p - entry->demand_p : 0.0;
    if (bus.kind == tx::BusKind::pv || bus.kind == tx::BusKind::ref) {
      if (entry && entry->conflicting_setpoint) {
        return prob_error(k_build_instance_voltage_control_conflict,
                          core::str_cat("bus ", bus.id, " has in service generators stating voltage setpoints ",
                                        message_number(*entry->voltage_setpoint), " and ",
                                        message_number(*entry->conflicting_setpoint),
                                        "; resolve the conflict explicitly before constructing the power flow instance"));
      }
    }
    const double vm = entry && entry->voltage_setpoint ? *entry->voltage_setpoint : bus.vm;
    switch (bus.kind) {
      case tx::BusKind::pq:
        specifications.emplace_back(PqSpecification{p, entry ? entry->generation_q - entry->demand_q : 0.0});
        break;
      case tx::BusKind::pv: specifications.emplace_back(PvSpecification{p, vm}); break;
      case tx::BusKind::ref: specifications.emplace_back(ReferenceSpecification{vm, bus.va}); break;
      case tx::BusKind::isolated: specifications.emplace_back(IsolatedSpecification{}); break;
    }
  }
  return check_ac_pf_specifications(std::move(network), std::move(specifications));
}

core::Result<AcPfInstance> check_ac_pf_specifications(tx::BalancedNetwork network,
                                                      std::vector<AcBusSpecification> specifications) {
  tx::assign_missing_uids(network);
  const std::size_t buses = network->buses.size();
  if (specifications.size() != buses) {
    return prob_error(k_build_instance_shape_mismatch,
                      core::str_cat("AC power flow specifications carry ", specifications.size(),
                                    " rows; the network has ", buses, " buses"));
  }
  const bool has_reference = std::any_of(specifications.begin(), specifications.end(), [](const AcBusSpecification& s) {
    return std::holds_alternative<ReferenceSpecification>(s);
  });
  if (!has_reference) {
    return prob_error(k_build_instance_no_reference_bus, "the AC power flow specifications state no reference (slack) bus");
  }
  return AcPfInstance{std::move(specifications), std::move(network), std::nullopt};
}

core::Result<DcOpfInstance> build_dc_opf_instance(tx::BalancedNetwork network) {
  KEL_TRY(prepare_network(network));
  KEL_TRY(require_dispatchable_generator(network));
  Objective objective = default_generator_objective(network);
  return DcOpfInstance{std::move(objective), all_constraints(), std::move(network), std::nullopt,
                       DcApproximation::series_susceptance};
}

core::Result<AcOpfInstance> build_ac_opf_instance(tx::BalancedNetwork network) {
  KEL_TRY(prepare_network(network));
  KEL_TRY(require_dispatchable_generator(network));
  Objective objective = default_generator_objective(network);
  return AcOpfInstance{std::move(objective), all_constraints(), std::move(network), std::nullopt};
}

core::Result<DcPfInstance> rebuild_dc_pf_instance(DcPfInstance old, tx::BalancedNetwork network) {
  KEL_ASSIGN_OR_RETURN(DcPfInstance rebuilt, build_dc_pf_instance(std::move(network)));
  rebuilt.approximation = old.approximation;
  if (old.initial_point) {
    KEL_ASSIGN_OR_RETURN(rebuilt.initial_point,
                         rebase_balanced_operating_point(std::move(*old.initial_point), rebuilt.network));
  }
  return rebuilt;
}

core::Result<AcPfInstance> rebuild_ac_pf_instance(AcPfInstance old, tx::BalancedNetwork network) {
  KEL_ASSIGN_OR_RETURN(AcPfInstance rebuilt, build_ac_pf_instance(std::move(network)));
  if (old.initial_point) {
    KEL_ASSIGN_OR_RETURN(rebuilt.initial_point,
                         rebase_balanced_operating_point(std::move(*old.initial_point), rebuilt.network));
  }
  return rebuilt;
}

core::Result<DcOpfInstance> rebuild_dc_opf_instance(DcOpfInstance old, tx::BalancedNetwork network) {
  return rebuild_opf(std::move(old), std::move(network));
}

core::Result<AcOpfInstance> rebuild_ac_opf_instance(AcOpfInstance old, tx::BalancedNetwork network) {
  return rebuild_opf(std::move(old), std::move(network));
}

AcOpfInstance set_ac_opf_initial_point(AcOpfInstance instance, BalancedOperatingPoint point) {
  instance.initial_point = std::move(point);
  return instance;
}

}  // namespace kelvane::prob
