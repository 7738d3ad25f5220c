// The appliers of typed updates on multiconductor networks and points.
#include "prob/update/multiconductor.h"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "core/validation/text.h"
#include "prob/prob_error.h"
#include "prob/update/codes.h"
#include "prob/update/values.h"

namespace kelvane::prob {
namespace {

using Op = OperatingPointUpdate;
// Every unit factor in these appliers is taken on this one scale, so network and point receive the
// same number for the same update.
constexpr UnitScale k_scale = UnitScale::multiconductor;

// The phrase a refused field is named by, or none for the fields a multiconductor target carries.
std::optional<std::string_view> refused_phrase(const Op::Value& update) {
  // The cases are positions in the Value variant, so they depend on the order of its alternatives.
  // An alternative that passes this switch must have a branch in the visits of both appliers
  // below.
  switch (update.index()) {
    case 4:
      return "a generator voltage setpoint";
    case 5:
      return "generator service status";
    case 6:
      return "branch service status";
    case 7:
      return "one transformer tap ratio without a winding number";
    case 8:
      return "a transformer phase shift";
    default:
      return std::nullopt;
  }
}

core::Error refused(std::string_view target, std::string_view phrase) {
  return prob_error(k_validate_update_field_unsupported, core::str_cat(target, " does not define ", phrase));
}

core::Result<void> require_type(const ComponentId& component, std::string_view type) {
  // The comparison is exact, so "Load" does not pass for "load".
  if (component.component_type() == type) return {};
  return prob_error(k_validate_update_component_type,
                    core::str_cat(component.to_string(), " has component type `", component.component_type(),
                                  "`; this field requires `", type, "`"));
}

// The one element named `local_id`.
template <class Element>
core::Result<std::size_t> find_named(const std::vector<Element>& elements, const ComponentId& component) {
  // The scan goes on after a match, because only the rest of the list can show whether the name is
  // unique. Names are compared exactly, unlike the bus ids of the island labels, which ignore
  // ASCII case.
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].name != component.local_id()) continue;
    if (found) {
      return prob_error(k_validate_update_component_ambiguous,
                        core::str_cat("the target contains more than one component `", component.to_string(), "`"));
    }
    found = i;
  }
  if (!found) {
    return prob_error(k_validate_update_component_unknown,
                      core::str_cat("the target contains no component `", component.to_string(), "`"));
  }
  return *found;
}

// The pointer leads into the update's own optional, so it is valid only while the update lives.
// Only an absent terminal fails here; an empty text passes on to the terminal lookup.
core::Result<const std::string*> require_terminal(const std::optional<std::string>& terminal, std::string_view phrase) {
  if (!terminal) {
    return prob_error(k_validate_update_terminal_unknown,
                      core::str_cat("a conductor resolved ", phrase, " update must name a terminal"));
  }
  return &*terminal;
}

// One power update, resolved: the element's list, its position, the terminal's position, whether
// active, the scaled value.
struct PowerTarget {
  // Elements are held by position and not by reference, since the tables may be copied between
  // resolving and writing. The component and terminal pointers borrow from the update and must not
  // outlive it.
  bool load = true;
  bool active = true;
  std::size_t element = 0;
  std::size_t terminal_position = 0;
  // The number of values the element holds for this quantity, taken from p_nom or q_nom and not
  // from its terminal map.
  std::size_t count = 0;
  double value = 0.0;
  const ComponentId* component = nullptr;
  const std::string* terminal = nullptr;
  UpdateField field = UpdateField::load_active_power;
};

template <class Kind>
constexpr bool is_power = std::is_same_v<Kind, Op::LoadActivePower> || std::is_same_v<Kind, Op::LoadReactivePower> ||
                          std::is_same_v<Kind, Op::GeneratorActivePower> ||
                          std::is_same_v<Kind, Op::GeneratorReactivePower>;

// Only reads the network, so a failure here leaves nothing to undo. The order of the steps decides
// which error is reported when several apply: missing terminal, value, component type, element,
// then terminal position. An update with neither a terminal nor a known element is refused for the
// terminal.
template <class Kind>
core::Result<PowerTarget> resolve_power(const dist::MulticonductorNetworkTables& network, const Kind& kind) {
  PowerTarget target;
  target.load = std::is_same_v<Kind, Op::LoadActivePower> || std::is_same_v<Kind, Op::LoadReactivePower>;
  target.active = std::is_same_v<Kind, Op::LoadActivePower> || std::is_same_v<Kind, Op::GeneratorActivePower>;
  const std::string_view phrase = target.load ? (target.active ? "load active power" : "load reactive power")
                                              : (target.active ? "generator active power" : "generator reactive power");
  const std::string_view label = target.active ? "active power" : "reactive power";
  KEL_ASSIGN_OR_RETURN(target.terminal, require_terminal(kind.terminal, phrase));
  double raw = 0.0;
  double factor = 1.0;
  // The choice is made at compile time because the branch not taken reads a member that the kind
  // need not have.
  if constexpr (std::is_same_v<Kind, Op::LoadActivePower> || std::is_same_v<Kind, Op::GeneratorActivePower>) {
    raw = kind.p.value;
    factor = unit_factor(k_scale, kind.p.unit);
  } else {
    raw = kind.q.value;
    factor = unit_factor(k_scale, kind.q.unit);
  }
  KEL_ASSIGN_OR_RETURN(target.value, scale_physical_value(raw, factor, label));
  const ComponentId* component = nullptr;
  if constexpr (std::is_same_v<Kind, Op::LoadActivePower> || std::is_same_v<Kind, Op::LoadReactivePower>) {
    component = &kind.load;
  } else {
    component = &kind.generator;
  }
  target.component = component;
  KEL_TRY(require_type(*component, target.load ? "load" : "generator"));
  // One generic body serves loads and generators, which share the member names it reads.
  const auto locate = [&](const auto& elements) -> core::Result<void> {
    KEL_ASSIGN_OR_RETURN(target.element, find_named(elements, *component));
    const auto& element = elements[target.element];
    target.count = target.active ? element.p_nom.size() : element.q_nom.size();
    KEL_ASSIGN_OR_RETURN(target.terminal_position,
                         resolve_value_terminal(element.terminal_map, target.count, *target.terminal, *component, label));
    return {};
  };
  // The list follows the kind of update, so a load and a generator of the same name do not make
  // each other ambiguous.
  if (target.load) {
    KEL_TRY(locate(network.loads));
  } else {
    KEL_TRY(locate(network.generators));
  }
  target.field = target.load ? (target.active ? UpdateField::load_active_power : UpdateField::load_reactive_power)
                             : (target.active ? UpdateField::generator_active_power
                                              : UpdateField::generator_reactive_power);
  return target;
}

// The key doubles as the column name of the point's table and must match the texts compared when
// default entries are built.
std::string_view power_quantity(UpdateField field) {
  return k_update_field_keys[static_cast<std::size_t>(field)];
}

// The default column of a multiconductor point quantity on the network.
DefaultEntries multiconductor_default_entries(const dist::MulticonductorNetworkTables& network, std::string_view quantity) {
  DefaultEntries entries;
  // Switches have one entry each under their bare name, with 1.0 for closed, the reverse of the
  // stored open flag.
  if (quantity == "switch_closed") {
    for (const dist::DistSwitch& element : network.switches) {
      entries.identities.push_back(element.name);
      entries.values.push_back(element.open ? 0.0 : 1.0);
    }
    return entries;
  }
  const bool active = quantity == "load_active_power" || quantity == "generator_active_power";
  const auto add = [&](const auto& elements) {
    for (const auto& element : elements) {
      const std::vector<double>& values = active ? element.p_nom : element.q_nom;
      for (std::size_t j = 0; j < element.terminal_map.size(); ++j) {
        // The identity must have the same form as the one the point applier writes to, name,
        // slash, terminal, or the write would miss its entry.
        entries.identities.push_back(core::str_cat(element.name, "/", element.terminal_map[j]));
        // Each terminal gets an entry even when the element has fewer values: an element L1 with
        // terminals 1 and 2 and the single value 5 gives L1/1 = 5 and L1/2 = 0.
        entries.values.push_back(j < values.size() ? values[j] : 0.0);
      }
    }
  };
  // Any other quantity that reaches this point is read from the generators, so callers may pass
  // only the four power names and "switch_closed".
  if (quantity == "load_active_power" || quantity == "load_reactive_power") {
    add(network.loads);
  } else {
    add(network.generators);
  }
  return entries;
}

}  // namespace

core::Result<void> apply_operating_point_to_multiconductor(dist::MulticonductorNetwork& network,
                                                           const OperatingPointUpdate& update,
                                                           UpdateChangeLedger& ledger) {
  if (const auto phrase = refused_phrase(update.value)) return refused("MulticonductorNetwork", *phrase);
  return std::visit(
      [&](const auto& kind) -> core::Result<void> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (is_power<Kind>) {
          // Resolving comes before the request for writable tables, so an update refused here does
          // not cause a copy. The positions it found stay right in a copy, which keeps the lists
          // in order.
          KEL_ASSIGN_OR_RETURN(PowerTarget target, resolve_power(network.tables(), kind));
          dist::MulticonductorNetworkTables& owned = dist::network_make_mut(network);
          std::vector<double>& values =
              target.load ? (target.active ? owned.loads[target.element].p_nom : owned.loads[target.element].q_nom)
                          : (target.active ? owned.generators[target.element].p_nom
                                           : owned.generators[target.element].q_nom);
          KEL_ASSIGN_OR_RETURN(bool changed, replace_terminal_value(values, target.count, target.terminal_position,
                                                                    target.value, *target.component,
                                                                    target.active ? "active power" : "reactive power"));
          // The value is already written when the ledger refuses a duplicate. The network is
          // therefore not restored here, and the caller has to discard it on any error. The same
          // holds for the switch and the line rating below.
          return ledger.record(*target.component, target.field, *target.terminal, changed, false);
        } else if constexpr (std::is_same_v<Kind, Op::SwitchClosed>) {
          KEL_TRY(require_type(kind.switch_element, "switch"));
          KEL_ASSIGN_OR_RETURN(std::size_t at, find_named(network->switches, kind.switch_element));
          // Must be read before the write below. The flags have opposite senses, so equality means
          // a change: an open switch told to close compares true with true, a closed one told to
          // close compares false with true.
          const bool changed = network->switches[at].open == kind.closed;
          dist::network_make_mut(network).switches[at].open = !kind.closed;
          // Passed twice because a switch can affect connectivity only when its state really
          // flips.
          return ledger.record(kind.switch_element, UpdateField::switch_closed, std::nullopt, changed, changed);
        } else {
          return {};  // refused above
        }
      },
      update.value);
}

core::Result<void> apply_network_update_to_multiconductor(dist::MulticonductorNetwork& network,
                                                          const NetworkUpdate& update, UpdateChangeLedger& ledger) {
  KEL_TRY(require_type(update.branch, "line"));
  KEL_ASSIGN_OR_RETURN(const std::string* terminal, require_terminal(update.terminal, "line thermal rating"));
  KEL_ASSIGN_OR_RETURN(double scaled, scale_physical_value(update.rating.value,
                                                           unit_factor(k_scale, update.rating.unit),
                                                           "apparent power rating"));
  // The sign is tested on the scaled value, the one that is stored.
  KEL_ASSIGN_OR_RETURN(double value, require_nonnegative(scaled, "apparent power rating"));
  KEL_ASSIGN_OR_RETURN(std::size_t at, find_named(network->lines, update.branch));
  const dist::DistLine& line = network->lines[at];
  // Ratings follow the terminals of the line's from side, so a terminal named only on the other
  // side is not looked for.
  KEL_ASSIGN_OR_RETURN(std::size_t position, find_terminal_index(line.terminal_map_from, line.terminal_map_from.size(),
                                                                 *terminal, update.branch));
  // The position found in the terminal map also indexes the ratings, so the two must have equal
  // length. Testing this before the tables are made writable refuses the line untouched.
  if (line.s_max && line.s_max->size() != line.terminal_map_from.size()) {
    return prob_error(k_build_operating_point_shape_mismatch,
                      core::str_cat(update.branch.to_string(),
                                    " has a thermal rating count that differs from its terminal count"));
  }
  // From here on only this reference may be used, as the earlier one belongs to the tables read
  // before they were made writable.
  dist::DistLine& owned = dist::network_make_mut(network).lines[at];
  // Terminals not named by the update stay unlimited: rating terminal 2 of terminals 1, 2, 3 at
  // 100 gives infinity, 100, infinity.
  if (!owned.s_max) owned.s_max = std::vector<double>(owned.terminal_map_from.size(), std::numeric_limits<double>::infinity());
  double& slot = (*owned.s_max)[position];
  const bool changed = bits_differ(slot, value);
  slot = value;
  return ledger.record(update.branch, UpdateField::branch_thermal_rating, *terminal, changed, false);
}

// The network serves only to check the update and supply defaults; the value goes into the point's
// table at its own row.
core::Result<void> apply_operating_point_to_multiconductor_point(MulticonductorOperatingPoint& point,
                                                                 const OperatingPointUpdate& update,
                                                                 MulticonductorPointBatchState& state) {
  if (const auto phrase = refused_phrase(update.value)) {
    return refused("OperatingPoint<MulticonductorNetwork>", *phrase);
  }
  const dist::MulticonductorNetworkTables& network = point.network.tables();
  std::string_view quantity;
  std::string identity;
  const ComponentId* component = nullptr;
  std::optional<std::string> terminal;
  double value = 0.0;
  // The switch branch relies on this starting value, since only the power branch assigns the
  // field.
  UpdateField field = UpdateField::switch_closed;
  // The visit only collects what to write, so a refused component, terminal or value leaves the
  // table untouched.
  KEL_TRY(std::visit(
      [&](const auto& kind) -> core::Result<void> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (is_power<Kind>) {
          KEL_ASSIGN_OR_RETURN(PowerTarget target, resolve_power(network, kind));
          field = target.field;
          quantity = power_quantity(field);
          component = target.component;
          // Copied rather than borrowed, because it is moved into the ledger at the end. For a
          // switch it stays empty.
          terminal = *target.terminal;
          identity = core::str_cat(component->local_id(), "/", *target.terminal);
          value = target.value;
        } else if constexpr (std::is_same_v<Kind, Op::SwitchClosed>) {
          KEL_TRY(require_type(kind.switch_element, "switch"));
          // The position is not needed; the call is made for its errors, so that a switch must
          // exist exactly once in the network.
          KEL_TRY(find_named(network.switches, kind.switch_element));
          quantity = "switch_closed";
          component = &kind.switch_element;
          identity = component->local_id();
          // Matches the reading of the island labels, where 0.0 is open and other values are
          // closed.
          value = kind.closed ? 1.0 : 0.0;
        }
        return {};
      },
      update.value));
  KEL_ASSIGN_OR_RETURN(const DefaultColumn* defaults,
                       state.defaults.get(quantity, [&] { return multiconductor_default_entries(network, quantity); }, true));
  KEL_ASSIGN_OR_RETURN(QuantityColumn * column, writable_column(point.table, quantity, *defaults));
  KEL_ASSIGN_OR_RETURN(bool changed, write_point_value(*column, quantity, point.row, identity, value));
  // A switch set to the state it already has is recorded as an assignment but not as a change of
  // connectivity.
  const bool connectivity = field == UpdateField::switch_closed && changed;
  return state.ledger.record(*component, field, std::move(terminal), changed, connectivity);
}

}  // namespace kelvane::prob
