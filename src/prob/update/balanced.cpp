// The appliers of typed updates on balanced networks.
#include "prob/update/balanced.h"

#include <type_traits>
#include <variant>

#include "prob/update/instance_updates.h"
#include "prob/update/values.h"

namespace kelvane::prob {
namespace {

using Op = OperatingPointUpdate;

// The value of a power field in MW or Mvar, after the terminal refusal.
template <class Quantity>
core::Result<double> balanced_power(const std::optional<std::string>& terminal, const Quantity& quantity,
                                    std::string_view phrase, std::string_view label) {
  // The terminal is refused before the value is scaled, so an update with both a terminal and a
  // bad number reports the terminal. `phrase` names the whole field for that refusal, while
  // `label` names only the kind of power, because loads and generators share it.
  KEL_TRY(refuse_balanced_terminal(terminal, phrase));
  return scale_physical_value(quantity.value, unit_factor(UnitScale::balanced, quantity.unit), label);
}

using Setter = void (*)(tx::BalancedNetwork&, std::size_t, const ComponentId&, double);

// Writes a float member through its setter and registers the assignment.
core::Result<void> write_value(tx::BalancedNetwork& network, BalancedBatchState& state, const ComponentId& component,
                               std::size_t position, double old_value, double value, Setter setter, UpdateField field) {
  // `old_value` was copied out of the list by the caller, so it still holds the earlier number
  // after this write. The setter takes the id as well as the position because it also drops the
  // element's omitted-field mark; assigning the member directly would leave that mark standing.
  setter(network, position, component, value);
  // The last argument says whether connectivity may have changed. It is fixed at false because the
  // fields written through this helper are powers and voltage setpoints, which join no buses.
  return state.ledger.record_at(position, component, field, bits_differ(old_value, value), false);
}

// One overload exists per kind of operating point update, and the visit in
// `apply_operating_point_to_balanced` picks it by static type. A kind added to the variant without
// an overload here does not compile.
core::Result<void> apply(tx::BalancedNetwork& network, const Op::LoadActivePower& update, BalancedBatchState& state) {
  KEL_ASSIGN_OR_RETURN(double value, balanced_power(update.terminal, update.p, "load active power", "active power"));
  // The position is looked up for each update and used at once. Writing members never adds,
  // removes or reorders elements, so it stays valid up to the ledger entry.
  KEL_ASSIGN_OR_RETURN(std::size_t at, state.resolver.resolve(network.tables(), BalancedList::loads, update.load));
  return write_value(network, state, update.load, at, network->loads[at].p, value, &network_set_load_p,
                     UpdateField::load_active_power);
}

core::Result<void> apply(tx::BalancedNetwork& network, const Op::LoadReactivePower& update, BalancedBatchState& state) {
  KEL_ASSIGN_OR_RETURN(double value,
                       balanced_power(update.terminal, update.q, "load reactive power", "reactive power"));
  KEL_ASSIGN_OR_RETURN(std::size_t at, state.resolver.resolve(network.tables(), BalancedList::loads, update.load));
  // The current `q` is read as an argument, before `write_value` runs, so the ledger compares it
  // with the new value and not with itself.
  return write_value(network, state, update.load, at, network->loads[at].q, value, &network_set_load_q,
                     UpdateField::load_reactive_power);
}

core::Result<void> apply(tx::BalancedNetwork& network, const Op::GeneratorActivePower& update,
                         BalancedBatchState& state) {
  KEL_ASSIGN_OR_RETURN(double value,
                       balanced_power(update.terminal, update.p, "generator active power", "active power"));
  KEL_ASSIGN_OR_RETURN(std::size_t at,
                       state.resolver.resolve(network.tables(), BalancedList::generators, update.generator));
  // `pg` is the generator's member for active power. The value is already in MW here, so old and
  // new are compared in the same unit.
  return write_value(network, state, update.generator, at, network->generators[at].pg, value,
                     &network_set_generator_pg, UpdateField::generator_active_power);
}

core::Result<void> apply(tx::BalancedNetwork& network, const Op::GeneratorReactivePower& update,
                         BalancedBatchState& state) {
  KEL_ASSIGN_OR_RETURN(double value,
                       balanced_power(update.terminal, update.q, "generator reactive power", "reactive power"));
  KEL_ASSIGN_OR_RETURN(std::size_t at,
                       state.resolver.resolve(network.tables(), BalancedList::generators, update.generator));
  return write_value(network, state, update.generator, at, network->generators[at].qg, value,
                     &network_set_generator_qg, UpdateField::generator_reactive_power);
}

core::Result<void> apply(tx::BalancedNetwork& network, const Op::GeneratorVoltageMagnitude& update,
                         BalancedBatchState& state) {
  // A setpoint of 0.0 or below is refused before the generator is looked up, so a bad value on an
  // unknown generator reports the value.
  KEL_ASSIGN_OR_RETURN(double value, require_positive(update.vm_pu, "generator voltage magnitude"));
  KEL_ASSIGN_OR_RETURN(std::size_t at,
                       state.resolver.resolve(network.tables(), BalancedList::generators, update.generator));
  return write_value(network, state, update.generator, at, network->generators[at].vg, value,
                     &network_set_generator_vg, UpdateField::generator_voltage_magnitude);
}

core::Result<void> apply(tx::BalancedNetwork& network, const Op::GeneratorInService& update,
                         BalancedBatchState& state) {
  KEL_ASSIGN_OR_RETURN(std::size_t at,
                       state.resolver.resolve(network.tables(), BalancedList::generators, update.generator));
  // The flag has to be read before the edit below overwrites it, or the change test would compare
  // the new flag with itself.
  const bool old_value = network->generators[at].in_service;
  network.body_mut().generators.edit_at(at).in_service = update.in_service;
  // Even a real change passes false for connectivity: a generator sits at one bus and joins no two
  // buses, so islands stay the same whether it runs or not.
  return state.ledger.record_at(at, update.generator, UpdateField::generator_in_service, old_value != update.in_service,
                                false);
}

core::Result<void> apply(tx::BalancedNetwork& network, const Op::BranchInService& update, BalancedBatchState& state) {
  KEL_ASSIGN_OR_RETURN(std::size_t at, state.resolver.resolve(network.tables(), BalancedList::branches, update.branch));
  const bool old_value = network->branches[at].in_service;
  tx::branches_mut(network)[at].in_service = update.in_service;
  // `changed` is passed twice below: once as the change itself and once as the hint that
  // connectivity may differ. Switching on a branch that is already on gives false for both, so
  // that update alone never causes the islands to be compared.
  const bool changed = old_value != update.in_service;
  return state.ledger.record_at(at, update.branch, UpdateField::branch_in_service, changed, changed);
}

core::Result<void> apply(tx::BalancedNetwork& network, const Op::TransformerTapRatio& update,
                         BalancedBatchState& state) {
  KEL_ASSIGN_OR_RETURN(double value, require_positive(update.tap_ratio, "transformer tap ratio"));
  KEL_ASSIGN_OR_RETURN(std::size_t at,
                       state.resolver.resolve(network.tables(), BalancedList::transformers, update.transformer));
  // A position in the transformer list is a position in `branches`, since transformers are
  // branches here and have no table of their own.
  const double stored = network->branches[at].tap;
  // A stored 0.0 stands for the nominal ratio. Writing 1.0 over 0.0 therefore counts as no change,
  // although the member does become 1.0; writing 1.02 over 0.0 compares 1.0 with 1.02 and counts
  // as one.
  const double old_value = stored == 0.0 ? 1.0 : stored;
  tx::branches_mut(network)[at].tap = value;
  return state.ledger.record_at(at, update.transformer, UpdateField::transformer_tap_ratio, bits_differ(old_value, value),
                                false);
}

core::Result<void> apply(tx::BalancedNetwork& network, const Op::TransformerPhaseShift& update,
                         BalancedBatchState& state) {
  // Only finiteness is asked for, because zero and negative shifts are valid angles.
  KEL_ASSIGN_OR_RETURN(double value, require_finite(update.shift_degrees, "transformer phase shift"));
  KEL_ASSIGN_OR_RETURN(std::size_t at,
                       state.resolver.resolve(network.tables(), BalancedList::transformers, update.transformer));
  // This copy must be taken before `branch` is edited. The reference below points at the very
  // member that the ledger compares against.
  const double old_value = network->branches[at].shift;
  tx::Branch& branch = tx::branches_mut(network)[at];
  branch.shift = value;
  // A phase shifter without a tap that loses its shift is a line from now on.
  if (!is_transformer(branch)) state.resolver.forget_transformers();
  // A shift changes the branch's electrical model but not whether it joins its buses, so
  // connectivity is reported as untouched even when the resolver had to forget its transformers.
  return state.ledger.record_at(at, update.transformer, UpdateField::transformer_phase_shift,
                                bits_differ(old_value, value), false);
}

core::Result<void> apply(tx::BalancedNetwork& network, const Op::SwitchClosed& update, BalancedBatchState& state) {
  KEL_ASSIGN_OR_RETURN(std::size_t at,
                       state.resolver.resolve(network.tables(), BalancedList::switches, update.switch_element));
  const bool old_value = network->switches[at].closed;
  tx::switches_mut(network)[at].closed = update.closed;
  // As with branches, the connectivity hint follows the actual change. A closed switch told to
  // close again is still registered, but with both flags false.
  const bool changed = old_value != update.closed;
  return state.ledger.record_at(at, update.switch_element, UpdateField::switch_closed, changed, changed);
}

}  // namespace

core::Result<void> apply_operating_point_to_balanced(tx::BalancedNetwork& network, const OperatingPointUpdate& update,
                                                     BalancedBatchState& state) {
  // The references captured here are used only during the visit. `network` and `state` are the
  // caller's, so what one update writes is seen by the next one in the batch.
  return std::visit([&](const auto& kind) { return apply(network, kind, state); }, update.value);
}

core::Result<void> apply_network_update_to_balanced(tx::BalancedNetwork& network, const NetworkUpdate& update,
                                                    BalancedBatchState& state) {
  KEL_TRY(refuse_balanced_terminal(update.terminal, "branch thermal rating"));
  KEL_ASSIGN_OR_RETURN(double scaled, scale_physical_value(update.rating.value,
                                                           unit_factor(UnitScale::balanced, update.rating.unit),
                                                           "apparent power rating"));
  // The sign is tested on the scaled number, the one that is stored. Zero passes, unlike for the
  // tap ratio and the voltage setpoint, which must be positive.
  KEL_ASSIGN_OR_RETURN(double value, require_nonnegative(scaled, "apparent power rating"));
  KEL_ASSIGN_OR_RETURN(std::size_t at, state.resolver.resolve(network.tables(), BalancedList::branches, update.branch));
  // The old rating is copied out before `branches_mut` opens the list for writing, so the
  // comparison below does not depend on what the write does to the storage.
  const double old_value = network->branches[at].rate_a;
  tx::branches_mut(network)[at].rate_a = value;
  return state.ledger.record_at(at, update.branch, UpdateField::branch_thermal_rating, bits_differ(old_value, value),
                                false);
}

}  // namespace kelvane::prob
