// The applier of typed updates on balanced operating points.
#include "prob/update/balanced_point.h"

#include <string>
#include <type_traits>
#include <variant>

#include "core/validation/text.h"
#include "prob/update/values.h"

namespace kelvane::prob {
namespace {

using Op = OperatingPointUpdate;

// The identity of an element in a balanced point: its uid, or "{list}:{position}".
std::string point_identity(const std::optional<std::string>& uid, std::string_view list, std::size_t position) {
  // An element with the uid "L1" gives "L1", while one without a uid at position 3 of "loads"
  // gives "loads:3". The position counts from zero.
  return uid ? *uid : core::str_cat(list, ":", position);
}

// Builds two parallel vectors in list order: index i of `identities` and index i of `values` both
// belong to element i. `value` is a callable that takes an element and returns its number, so one
// function serves every quantity.
template <class Element, class Value>
DefaultEntries entries_of(const tx::SharedList<Element>& elements, std::string_view list, Value value) {
  DefaultEntries entries;
  entries.identities.reserve(elements.size());
  entries.values.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    entries.identities.push_back(point_identity(elements[i].uid, list, i));
    entries.values.push_back(value(elements[i]));
  }
  return entries;
}

// What one update writes: the quantity, the element, the value, the field.
struct PointWrite {
  // A view and not a string: it refers to a literal or to the key of a field, so making a
  // `PointWrite` copies no text.
  std::string_view quantity;
  BalancedList list;
  // Points into the update being applied and owns nothing, so a `PointWrite` must not outlive its
  // update.
  const ComponentId* component;
  // The number in the form the column stores it: a power already scaled, a service or switch state
  // as 1.0 or 0.0.
  double value;
  UpdateField field;
};

// The default column of the quantity on the network.
DefaultEntries default_entries(const tx::BalancedNetworkTables& network, std::string_view quantity) {
  // Columns hold doubles only, so states are turned into 1.0 and 0.0 here, the same coding that
  // `prepare` uses for the value it writes. The two must agree, or an unchanged state would look
  // changed.
  const auto flag = [](bool on) { return on ? 1.0 : 0.0; };
  if (quantity == "load_active_power") return entries_of(network.loads, "loads", [](const tx::Load& e) { return e.p; });
  if (quantity == "load_reactive_power") return entries_of(network.loads, "loads", [](const tx::Load& e) { return e.q; });
  if (quantity == "generator_active_power") {
    return entries_of(network.generators, "generators", [](const tx::Generator& e) { return e.pg; });
  }
  if (quantity == "generator_reactive_power") {
    return entries_of(network.generators, "generators", [](const tx::Generator& e) { return e.qg; });
  }
  if (quantity == "generator_voltage_setpoint") {
    return entries_of(network.generators, "generators", [](const tx::Generator& e) { return e.vg; });
  }
  if (quantity == "generator_in_service") {
    return entries_of(network.generators, "generators", [&](const tx::Generator& e) { return flag(e.in_service); });
  }
  if (quantity == "branch_in_service") {
    return entries_of(network.branches, "branches", [&](const tx::Branch& e) { return flag(e.in_service); });
  }
  if (quantity == "branch_tap_ratio") {
    // An unset tap enters the column as 1.0, as in the network applier. Lines are in this column
    // too, so a line with a tap of 0.0 also reads 1.0.
    return entries_of(network.branches, "branches", [](const tx::Branch& e) { return e.tap == 0.0 ? 1.0 : e.tap; });
  }
  if (quantity == "branch_phase_shift") {
    return entries_of(network.branches, "branches", [](const tx::Branch& e) { return e.shift; });
  }
  // This last return takes every name not matched above, so a new quantity needs its own test
  // before it; otherwise it would be given the switch states.
  return entries_of(network.switches, "switches", [&](const tx::Switch& e) { return flag(e.closed); });
}

// Resolution first, then the value: the order of this target.
core::Result<PointWrite> prepare(const tx::BalancedNetworkTables& network, const Op::Value& update,
                                 BalancedResolver& resolver) {
  // A power: the terminal refusal, the element, then the value scaled to MW or Mvar. The field's
  // key is also its quantity's name.
  const auto power = [&](const std::optional<std::string>& terminal, const auto& quantity, const ComponentId& component,
                         BalancedList list, UpdateField field) -> core::Result<PointWrite> {
    // The four power kinds differ only in two yes-or-no facts, both derived here from the
    // arguments. A generator reactive power gives `active` false and `load` false, which selects
    // "generator reactive power" and "reactive power" below.
    const bool active = field == UpdateField::load_active_power || field == UpdateField::generator_active_power;
    const bool load = list == BalancedList::loads;
    KEL_TRY(refuse_balanced_terminal(terminal, load ? (active ? "load active power" : "load reactive power")
                                                    : (active ? "generator active power" : "generator reactive power")));
    // The position found is dropped. The call only proves that the element exists and is unique in
    // the network, as the column is later searched by uid.
    KEL_TRY(resolver.resolve(network, list, component));
    KEL_ASSIGN_OR_RETURN(double value, scale_physical_value(quantity.value, unit_factor(UnitScale::balanced, quantity.unit),
                                                            active ? "active power" : "reactive power"));
    // `component` is a reference to the id inside the update, so its address stays good after this
    // lambda returns.
    return PointWrite{update_field_key(field), list, &component, value, field};
  };
  return std::visit(
      [&](const auto& kind) -> core::Result<PointWrite> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Op::LoadActivePower>) {
          return power(kind.terminal, kind.p, kind.load, BalancedList::loads, UpdateField::load_active_power);
        } else if constexpr (std::is_same_v<Kind, Op::LoadReactivePower>) {
          return power(kind.terminal, kind.q, kind.load, BalancedList::loads, UpdateField::load_reactive_power);
        } else if constexpr (std::is_same_v<Kind, Op::GeneratorActivePower>) {
          return power(kind.terminal, kind.p, kind.generator, BalancedList::generators,
                       UpdateField::generator_active_power);
        } else if constexpr (std::is_same_v<Kind, Op::GeneratorReactivePower>) {
          return power(kind.terminal, kind.q, kind.generator, BalancedList::generators,
                       UpdateField::generator_reactive_power);
        } else if constexpr (std::is_same_v<Kind, Op::GeneratorVoltageMagnitude>) {
          KEL_TRY(resolver.resolve(network, BalancedList::generators, kind.generator));
          KEL_ASSIGN_OR_RETURN(double value, require_positive(kind.vm_pu, "generator voltage magnitude"));
          // The quantity's name is written out because it speaks of a setpoint where the field
          // speaks of a magnitude. It must match the name tested in `default_entries`.
          return PointWrite{"generator_voltage_setpoint", BalancedList::generators, &kind.generator, value,
                            UpdateField::generator_voltage_magnitude};
        } else if constexpr (std::is_same_v<Kind, Op::GeneratorInService>) {
          KEL_TRY(resolver.resolve(network, BalancedList::generators, kind.generator));
          return PointWrite{"generator_in_service", BalancedList::generators, &kind.generator,
                            kind.in_service ? 1.0 : 0.0, UpdateField::generator_in_service};
        } else if constexpr (std::is_same_v<Kind, Op::BranchInService>) {
          KEL_TRY(resolver.resolve(network, BalancedList::branches, kind.branch));
          return PointWrite{"branch_in_service", BalancedList::branches, &kind.branch, kind.in_service ? 1.0 : 0.0,
                            UpdateField::branch_in_service};
        } else if constexpr (std::is_same_v<Kind, Op::TransformerTapRatio>) {
          // The id is resolved among the transformers but the value goes to a branch quantity,
          // whose column has an entry for every branch.
          KEL_TRY(resolver.resolve(network, BalancedList::transformers, kind.transformer));
          KEL_ASSIGN_OR_RETURN(double value, require_positive(kind.tap_ratio, "transformer tap ratio"));
          return PointWrite{"branch_tap_ratio", BalancedList::transformers, &kind.transformer, value,
                            UpdateField::transformer_tap_ratio};
        } else if constexpr (std::is_same_v<Kind, Op::TransformerPhaseShift>) {
          // The resolver need not forget its transformers after this write, as it must in the
          // network applier: a point's shift goes to the quantity table, so the network that
          // decides what is a transformer is unchanged.
          KEL_TRY(resolver.resolve(network, BalancedList::transformers, kind.transformer));
          KEL_ASSIGN_OR_RETURN(double value, require_finite(kind.shift_degrees, "transformer phase shift"));
          return PointWrite{"branch_phase_shift", BalancedList::transformers, &kind.transformer, value,
                            UpdateField::transformer_phase_shift};
        } else {
          // Stops the build when a new kind is added to the variant, which would otherwise be
          // handled as a switch.
          static_assert(std::is_same_v<Kind, Op::SwitchClosed>);
          KEL_TRY(resolver.resolve(network, BalancedList::switches, kind.switch_element));
          return PointWrite{"switch_closed", BalancedList::switches, &kind.switch_element, kind.closed ? 1.0 : 0.0,
                            UpdateField::switch_closed};
        }
      },
      update);
}

}  // namespace

core::Result<void> apply_operating_point_to_balanced_point(BalancedOperatingPoint& point,
                                                           const OperatingPointUpdate& update,
                                                           BalancedPointBatchState& state) {
  // This reference is used until the defaults are built. That is sound because the steps below
  // write to the point's table and not to its network.
  const tx::BalancedNetworkTables& network = point.network.tables();
  KEL_ASSIGN_OR_RETURN(PointWrite write, prepare(network, update.value, state.resolver));
  // The builder is passed as a callable and reads the network only if it is called. The defaults
  // come before the column because a quantity the point lacks is created from them.
  KEL_ASSIGN_OR_RETURN(const DefaultColumn* defaults,
                       state.defaults.get(write.quantity, [&] { return default_entries(network, write.quantity); }));
  KEL_ASSIGN_OR_RETURN(QuantityColumn * column, writable_column(point.table, write.quantity, *defaults));
  // Only the entry at `point.row` for this uid is addressed. `changed` compares it with the value
  // held there, not with the network's own value.
  KEL_ASSIGN_OR_RETURN(bool changed,
                       write_point_value(*column, write.quantity, point.row, write.component->local_id(), write.value));
  // Only these two fields can join or part buses. The hint is combined with `changed` below, so
  // writing the state already held does not ask for an island comparison.
  const bool connectivity = write.field == UpdateField::branch_in_service || write.field == UpdateField::switch_closed;
  return state.ledger.record(*write.component, write.field, std::nullopt, changed, connectivity && changed);
}

}  // namespace kelvane::prob
