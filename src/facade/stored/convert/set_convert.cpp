// Runtime description-language sets and their stored records, both ways.
#include "facade/stored/convert/set_convert.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace kelvane::facade {
namespace {

using Action = tx::ContingencyAction;
using Statement = tx::MonitorStatement;

// Statements are copied in order with their line number and `after_end` flag, so a decoded set can
// tell text found after the end from text before it. The source is const, so the text is copied
// here, while `decode_retained` moves it.
std::vector<stored::RetainedStatement> encode_retained(const std::vector<tx::RetainedStatement>& retained) {
  std::vector<stored::RetainedStatement> out;
  out.reserve(retained.size());
  for (const tx::RetainedStatement& statement : retained) {
    out.push_back(stored::RetainedStatement{statement.line, statement.text, statement.after_end});
  }
  return out;
}

// Serves both the plain branch list and the interface statement. List order is kept, and an empty
// list gives an empty list.
std::vector<stored::BranchRef> encode_branches(const std::vector<tx::BranchRef>& branches) {
  std::vector<stored::BranchRef> out;
  out.reserve(branches.size());
  for (const tx::BranchRef& branch : branches) out.push_back(stored::BranchRef{branch.from, branch.to, branch.circuit});
  return out;
}

// Maps the enumerators by name, so the two enums may number their members differently. The last
// arm catches the rest: an operation that is neither `increase` nor `decrease` becomes `set`, and
// a unit other than `mw` becomes `percent`. A new enumerator needs its own arm here and in
// `decode_change`, since the compiler will not ask for one.
stored::Change encode_change(const tx::Change& change) {
  const stored::ChangeOp op = change.op == tx::ChangeOp::increase   ? stored::ChangeOp::increase
                              : change.op == tx::ChangeOp::decrease ? stored::ChangeOp::decrease
                                                                    : stored::ChangeOp::set;
  const stored::ChangeUnit unit = change.unit == tx::ChangeUnit::mw ? stored::ChangeUnit::mw : stored::ChangeUnit::percent;
  return stored::Change{op, change.amount, unit};
}

// Turns the one alternative held by the action into its stored counterpart; `decode_action` is the
// mirror and must pair the same types. The lambda names its return type because `std::visit` needs
// one result type for all alternatives, while the branches build different records.
stored::ContingencyAction encode_action(const Action& action) {
  return std::visit(
      [](const auto& kind) -> stored::ContingencyAction {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Action::OpenBranch>) {
          return stored::OpenBranchAction{kind.from, kind.to, kind.circuit};
        } else if constexpr (std::is_same_v<Kind, Action::OpenThreeWinding>) {
          // The three buses are copied by position, so their order survives the round trip.
          return stored::OpenThreeWindingAction{{kind.buses[0], kind.buses[1], kind.buses[2]}, kind.circuit};
        } else if constexpr (std::is_same_v<Kind, Action::RemoveMachine>) {
          // The number in the template argument is what tells apart records with the same members:
          // `MachineAction<0>` is a removal and `MachineAction<1>` an addition. Swapping the
          // numbers would still compile and would turn a removal into an addition on the way back.
          return stored::MachineAction<0>{kind.bus, kind.id};
        } else if constexpr (std::is_same_v<Kind, Action::AddMachine>) {
          return stored::MachineAction<1>{kind.bus, kind.id};
        } else if constexpr (std::is_same_v<Kind, Action::RemoveShunt>) {
          // `OptionalIdAction<0>` stands for a shunt and `OptionalIdAction<1>`, further down, for
          // a load. The id is handed over as it is, so an absent id stays absent.
          return stored::OptionalIdAction<0>{kind.bus, kind.id};
        } else if constexpr (std::is_same_v<Kind, Action::RemoveSwitchedShunt>) {
          // The numbering of `BusAction` is separate from the other templates: 0 is the switched
          // shunt removal and 1 the bus disconnection.
          return stored::BusAction<0>{kind.bus};
        } else if constexpr (std::is_same_v<Kind, Action::RemoveLoad>) {
          return stored::OptionalIdAction<1>{kind.bus, kind.id};
        } else if constexpr (std::is_same_v<Kind, Action::DisconnectBus>) {
          return stored::BusAction<1>{kind.bus};
        } else if constexpr (std::is_same_v<Kind, Action::ChangeLoad>) {
          // `ChangeAction<0>` is a load change and `ChangeAction<1>` a generation change; both
          // send the amount and unit through `encode_change`.
          return stored::ChangeAction<0>{kind.bus, encode_change(kind.change)};
        } else if constexpr (std::is_same_v<Kind, Action::ChangeGeneration>) {
          return stored::ChangeAction<1>{kind.bus, encode_change(kind.change)};
        } else {
          // Makes the final branch exact: an alternative added to the runtime action without a
          // branch above stops the build here instead of being stored as unrecognized text.
          static_assert(std::is_same_v<Kind, Action::Unrecognized>);
          return stored::UnrecognizedAction{kind.text};
        }
      },
      action.value());
}

// The runtime enumerator `double_` is stored as `double_outage`. Both mappings end in a catch-all,
// so an order other than `single` is stored as the double one, and a target other than `branch` or
// `unit` as `tie`.
stored::AutomaticSpec encode_automatic(const tx::AutomaticSpec& spec) {
  const stored::ContingencyOrder order =
      spec.order == tx::ContingencyOrder::single ? stored::ContingencyOrder::single : stored::ContingencyOrder::double_outage;
  const stored::ContingencyTarget target = spec.target == tx::ContingencyTarget::branch ? stored::ContingencyTarget::branch
                                           : spec.target == tx::ContingencyTarget::unit ? stored::ContingencyTarget::unit
                                                                                        : stored::ContingencyTarget::tie;
  return stored::AutomaticSpec{order, target, spec.subsystem, spec.low_voltage_3w};
}

// The four number ranges share one record template told apart by its argument: 0 area, 1 zone, 2
// owner, 3 bus. `decode_selector` switches on the position in the stored variant, so these numbers
// and the order of the alternatives there have to agree.
stored::SubsystemSelector encode_selector(const tx::SubsystemSelector& selector) {
  using Kind = tx::SubsystemSelector::Kind;
  switch (selector.kind) {
    case Kind::area:
      return stored::SelectorRange<0>{selector.lo, selector.hi};
    case Kind::zone:
      return stored::SelectorRange<1>{selector.lo, selector.hi};
    case Kind::owner:
      return stored::SelectorRange<2>{selector.lo, selector.hi};
    case Kind::bus:
      return stored::SelectorRange<3>{selector.lo, selector.hi};
    // The voltage band leaves the switch and is built after it, which gives the function a return
    // on every path. Without a default label, a compiler that checks enum switches can report a
    // kind added later.
    case Kind::kv_range:
      break;
  }
  // A band uses the `kv_lo` and `kv_hi` members; `lo` and `hi` belong to the numbered ranges and
  // are not stored for it.
  return stored::KvRangeSelector{selector.kv_lo, selector.kv_hi};
}

stored::SelectorGroup encode_group(const tx::SelectorGroup& group) {
  stored::SelectorGroup out;
  // Three states are kept apart: no join at all, a join without a name, and a join with a name. A
  // group with `join` set but `join->name` empty is stored as `AnonymousJoin`, and a group without
  // `join` leaves `out.join` empty, so the two do not merge on reading.
  if (group.join) {
    if (group.join->name) {
      out.join = stored::NamedJoin{*group.join->name};
    } else {
      out.join = stored::AnonymousJoin{};
    }
  }
  out.selectors.reserve(group.selectors.size());
  for (const tx::SubsystemSelector& selector : group.selectors) out.selectors.push_back(encode_selector(selector));
  out.retained = encode_retained(group.retained);
  return out;
}

// One runtime struct with a kind tag becomes one of several stored types, each carrying just the
// member its kind uses. For kind `area` with number 5 the result is `AreaScope{5}`; whatever
// `subsystem` or `kv` hold at that moment is not stored.
stored::MonitorScope encode_scope(const tx::MonitorScope& scope) {
  using Kind = tx::MonitorScope::Kind;
  switch (scope.kind) {
    case Kind::all_buses:
      return stored::AllBusesScope{};
    case Kind::subsystem:
      return stored::SubsystemScope{scope.subsystem};
    case Kind::bus:
      return stored::BusScope{scope.number};
    case Kind::area:
      return stored::AreaScope{scope.number};
    case Kind::zone:
      return stored::ZoneScope{scope.number};
    case Kind::owner:
      return stored::OwnerScope{scope.number};
    // The single-voltage scope is built after the switch, in the same way as the band in
    // `encode_selector`.
    case Kind::kv:
      break;
  }
  return stored::KvScope{scope.kv};
}

// Chooses the stored type from the alternative held and passes nested parts on: branch lists to
// `encode_branches`, kept text to `encode_retained` and scopes to `encode_scope`.
// `decode_statement` must list the same pairs.
stored::MonitorStatement encode_statement(const Statement& statement) {
  return std::visit(
      [](const auto& kind) -> stored::MonitorStatement {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Statement::BranchesInSubsystem>) {
          return stored::BranchesInSubsystemStatement{kind.subsystem, kind.low_voltage_3w};
        } else if constexpr (std::is_same_v<Kind, Statement::TiesFromSubsystem>) {
          return stored::TiesFromSubsystemStatement{kind.subsystem};
        } else if constexpr (std::is_same_v<Kind, Statement::Branches>) {
          return stored::BranchesStatement{encode_branches(kind.branches), encode_retained(kind.retained)};
        } else if constexpr (std::is_same_v<Kind, Statement::Interface>) {
          // Members are filled by position, so the order name, rating, branches, kept text has to
          // follow the declaration of the record.
          return stored::InterfaceStatement{kind.name, kind.rating_mw, encode_branches(kind.branches),
                                            encode_retained(kind.retained)};
        } else if constexpr (std::is_same_v<Kind, Statement::VoltageRange>) {
          return stored::VoltageRangeStatement{encode_scope(kind.scope), kind.vmin, kind.vmax};
        } else {
          // A new kind of monitor statement fails to compile here until it gets a branch of its
          // own.
          static_assert(std::is_same_v<Kind, Statement::VoltageDeviation>);
          return stored::VoltageDeviationStatement{encode_scope(kind.scope), kind.down, kind.up};
        }
      },
      statement.value());
}

// ---- Stored to runtime ----

std::vector<tx::RetainedStatement> decode_retained(std::vector<stored::RetainedStatement>& retained) {
  // Takes the stored list by mutable reference and moves the text out of it. Afterwards the source
  // still has the same number of statements, but their text must not be read again.
  std::vector<tx::RetainedStatement> out;
  out.reserve(retained.size());
  for (stored::RetainedStatement& statement : retained) {
    out.push_back(tx::RetainedStatement{statement.line, std::move(statement.text), statement.after_end});
  }
  return out;
}

// The bus numbers are copied and the circuit is moved, which leaves the stored references spent.
std::vector<tx::BranchRef> decode_branches(std::vector<stored::BranchRef>& branches) {
  std::vector<tx::BranchRef> out;
  out.reserve(branches.size());
  for (stored::BranchRef& branch : branches) {
    out.push_back(tx::BranchRef{branch.from, branch.to, std::move(branch.circuit)});
  }
  return out;
}

// Inverse of `encode_change`, with the same catch-all arms: `set` for the remaining operation and
// `percent` for the remaining unit. Nothing here owns text, so the stored change can stay const.
tx::Change decode_change(const stored::Change& change) {
  const tx::ChangeOp op = change.op == stored::ChangeOp::increase   ? tx::ChangeOp::increase
                          : change.op == stored::ChangeOp::decrease ? tx::ChangeOp::decrease
                                                                    : tx::ChangeOp::set;
  const tx::ChangeUnit unit = change.unit == stored::ChangeUnit::mw ? tx::ChangeUnit::mw : tx::ChangeUnit::percent;
  return tx::Change{op, change.amount, unit};
}

// Picks the runtime kind from the static type of the stored alternative, including its template
// number: `MachineAction<0>` comes back as `RemoveMachine` and `MachineAction<1>` as `AddMachine`.
// The visitor takes a mutable reference so that ids and text can be moved out, which means an
// action can be decoded once.
Action decode_action(stored::ContingencyAction& action) {
  return std::visit(
      [](auto& kind) -> Action {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, stored::OpenBranchAction>) {
          return Action::OpenBranch{kind.from, kind.to, std::move(kind.circuit)};
        } else if constexpr (std::is_same_v<Kind, stored::OpenThreeWindingAction>) {
          return Action::OpenThreeWinding{{kind.buses[0], kind.buses[1], kind.buses[2]}, std::move(kind.circuit)};
        } else if constexpr (std::is_same_v<Kind, stored::MachineAction<0>>) {
          return Action::RemoveMachine{kind.bus, std::move(kind.id)};
        } else if constexpr (std::is_same_v<Kind, stored::MachineAction<1>>) {
          return Action::AddMachine{kind.bus, std::move(kind.id)};
        } else if constexpr (std::is_same_v<Kind, stored::OptionalIdAction<0>>) {
          return Action::RemoveShunt{kind.bus, std::move(kind.id)};
        } else if constexpr (std::is_same_v<Kind, stored::BusAction<0>>) {
          return Action::RemoveSwitchedShunt{kind.bus};
        } else if constexpr (std::is_same_v<Kind, stored::OptionalIdAction<1>>) {
          return Action::RemoveLoad{kind.bus, std::move(kind.id)};
        } else if constexpr (std::is_same_v<Kind, stored::BusAction<1>>) {
          return Action::DisconnectBus{kind.bus};
        } else if constexpr (std::is_same_v<Kind, stored::ChangeAction<0>>) {
          return Action::ChangeLoad{kind.bus, decode_change(kind.change)};
        } else if constexpr (std::is_same_v<Kind, stored::ChangeAction<1>>) {
          return Action::ChangeGeneration{kind.bus, decode_change(kind.change)};
        } else {
          // Guards the last branch in the same way as in `encode_action`: a stored alternative
          // with no runtime pair is a compile error.
          static_assert(std::is_same_v<Kind, stored::UnrecognizedAction>);
          return Action::Unrecognized{std::move(kind.text)};
        }
      },
      action);
}

// Reverses `encode_automatic`, with `double_outage` coming back as `double_`. The subsystem is
// moved out of the stored spec.
tx::AutomaticSpec decode_automatic(stored::AutomaticSpec& spec) {
  const tx::ContingencyOrder order =
      spec.order == stored::ContingencyOrder::single ? tx::ContingencyOrder::single : tx::ContingencyOrder::double_;
  const tx::ContingencyTarget target = spec.target == stored::ContingencyTarget::branch ? tx::ContingencyTarget::branch
                                       : spec.target == stored::ContingencyTarget::unit ? tx::ContingencyTarget::unit
                                                                                        : tx::ContingencyTarget::tie;
  return tx::AutomaticSpec{order, target, std::move(spec.subsystem), spec.low_voltage_3w};
}

// Works from the position of the alternative in the stored variant, not from its type: 0 area, 1
// zone, 2 owner, 3 bus. A stored `SelectorRange<1>{10, 20}` at position 1 becomes the zone range
// 10 to 20. Reordering the alternatives of the variant would change what is read without any
// message from the compiler.
tx::SubsystemSelector decode_selector(const stored::SubsystemSelector& selector) {
  using Kind = tx::SubsystemSelector::Kind;
  switch (selector.index()) {
    case 0:
      return tx::SubsystemSelector::range(Kind::area, std::get<0>(selector).from, std::get<0>(selector).to);
    case 1:
      return tx::SubsystemSelector::range(Kind::zone, std::get<1>(selector).from, std::get<1>(selector).to);
    case 2:
      return tx::SubsystemSelector::range(Kind::owner, std::get<2>(selector).from, std::get<2>(selector).to);
    case 3:
      return tx::SubsystemSelector::range(Kind::bus, std::get<3>(selector).from, std::get<3>(selector).to);
    default:
      break;
  }
  // After the four ranges the band is the expected alternative. `std::get` by type throws
  // `std::bad_variant_access` if the variant holds something else, so a sixth alternative needs a
  // case above.
  const stored::KvRangeSelector& band = std::get<stored::KvRangeSelector>(selector);
  return tx::SubsystemSelector::kv(band.lo, band.hi);
}

tx::SelectorGroup decode_group(stored::SelectorGroup& group) {
  tx::SelectorGroup out;
  if (group.join) {
    // `&*group.join` is the address of the variant inside the optional, which is the form
    // `std::get_if` takes. It yields null for an anonymous join.
    if (auto* named = std::get_if<stored::NamedJoin>(&*group.join)) {
      out.join = tx::JoinName{std::move(named->name)};
    } else {
      // An engaged join with an empty name keeps the group joined; leaving `out.join` unset would
      // make it equal to a group that had no join.
      out.join = tx::JoinName{};
    }
  }
  out.selectors.reserve(group.selectors.size());
  for (const stored::SubsystemSelector& selector : group.selectors) out.selectors.push_back(decode_selector(selector));
  out.retained = decode_retained(group.retained);
  return out;
}

// Rebuilds the tagged struct: the visitor sets the kind and the one member that goes with it. The
// other members keep the defaults of a fresh `MonitorScope`, so values the encoder left out do not
// come back.
tx::MonitorScope decode_scope(stored::MonitorScope& scope) {
  using Kind = tx::MonitorScope::Kind;
  tx::MonitorScope out;
  std::visit(
      [&out](auto& kind) {
        using Scope = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Scope, stored::AllBusesScope>) {
          out.kind = Kind::all_buses;
        } else if constexpr (std::is_same_v<Scope, stored::SubsystemScope>) {
          out.kind = Kind::subsystem;
          out.subsystem = std::move(kind.name);
        } else if constexpr (std::is_same_v<Scope, stored::BusScope>) {
          out.kind = Kind::bus;
          out.number = kind.bus;
        } else if constexpr (std::is_same_v<Scope, stored::AreaScope>) {
          out.kind = Kind::area;
          out.number = kind.area;
        } else if constexpr (std::is_same_v<Scope, stored::ZoneScope>) {
          out.kind = Kind::zone;
          out.number = kind.zone;
        } else if constexpr (std::is_same_v<Scope, stored::OwnerScope>) {
          out.kind = Kind::owner;
          out.number = kind.owner;
        } else {
          static_assert(std::is_same_v<Scope, stored::KvScope>);
          out.kind = Kind::kv;
          out.kv = kind.kv;
        }
      },
      scope);
  return out;
}

// Nested lists and scopes are decoded in place and give up their text, so the stored statement is
// spent afterwards.
Statement decode_statement(stored::MonitorStatement& statement) {
  return std::visit(
      [](auto& kind) -> Statement {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, stored::BranchesInSubsystemStatement>) {
          return Statement::BranchesInSubsystem{std::move(kind.subsystem), kind.low_voltage_3w};
        } else if constexpr (std::is_same_v<Kind, stored::TiesFromSubsystemStatement>) {
          return Statement::TiesFromSubsystem{std::move(kind.subsystem)};
        } else if constexpr (std::is_same_v<Kind, stored::BranchesStatement>) {
          return Statement::Branches{decode_branches(kind.branches), decode_retained(kind.retained)};
        } else if constexpr (std::is_same_v<Kind, stored::InterfaceStatement>) {
          return Statement::Interface{std::move(kind.name), kind.rating_mw, decode_branches(kind.branches),
                                      decode_retained(kind.retained)};
        } else if constexpr (std::is_same_v<Kind, stored::VoltageRangeStatement>) {
          return Statement::VoltageRange{decode_scope(kind.scope), kind.vmin, kind.vmax};
        } else {
          static_assert(std::is_same_v<Kind, stored::VoltageDeviationStatement>);
          return Statement::VoltageDeviation{decode_scope(kind.scope), kind.down, kind.up};
        }
      },
      statement);
}

}  // namespace

// Cases, automatic specs, skip rules and kept text are encoded as separate lists, each in its own
// order. The order between entries of different lists is not recorded here beyond the line numbers
// of the kept text.
stored::ContingencySet encode_contingency_set(const tx::ContingencySet& set) {
  stored::ContingencySet out;
  out.header = set.header;
  out.cases.reserve(set.cases.size());
  for (const tx::ContingencyCase& contingency : set.cases) {
    // The record is created in the vector first and then filled through this reference, which
    // avoids building a case and moving it in. Nothing else is added to `out.cases` while the
    // reference is in use, so it stays valid.
    stored::ContingencyCase& stored_case = out.cases.emplace_back();
    stored_case.name = contingency.name;
    stored_case.actions.reserve(contingency.actions.size());
    for (const Action& action : contingency.actions) stored_case.actions.push_back(encode_action(action));
  }
  out.automatic.reserve(set.automatic.size());
  for (const tx::AutomaticSpec& spec : set.automatic) out.automatic.push_back(encode_automatic(spec));
  out.skips.reserve(set.skips.size());
  for (const tx::SkipRule& rule : set.skips) out.skips.push_back(stored::SkipRule{rule.from, rule.to, rule.circuit});
  out.retained = encode_retained(set.retained);
  return out;
}

// Kept text occurs at three levels, the group, the subsystem and the set, and each level is
// encoded into the record of the same level, so a statement returns to the block it came from.
stored::SubsystemSet encode_subsystem_set(const tx::SubsystemSet& set) {
  stored::SubsystemSet out;
  out.header = set.header;
  out.subsystems.reserve(set.subsystems.size());
  for (const tx::Subsystem& subsystem : set.subsystems) {
    stored::Subsystem& stored_subsystem = out.subsystems.emplace_back();
    stored_subsystem.name = subsystem.name;
    stored_subsystem.groups.reserve(subsystem.groups.size());
    for (const tx::SelectorGroup& group : subsystem.groups) stored_subsystem.groups.push_back(encode_group(group));
    stored_subsystem.retained = encode_retained(subsystem.retained);
  }
  out.retained = encode_retained(set.retained);
  return out;
}

// Statements keep their order and go one by one through `encode_statement`; text kept at set level
// stays apart from the text inside the branch and interface statements.
stored::MonitoredSet encode_monitored_set(const tx::MonitoredSet& set) {
  stored::MonitoredSet out;
  out.header = set.header;
  out.statements.reserve(set.statements.size());
  for (const Statement& statement : set.statements) out.statements.push_back(encode_statement(statement));
  out.retained = encode_retained(set.retained);
  return out;
}

// Takes the set by value because the helpers move strings out of it. A caller that passes an
// rvalue saves the copy, and one that passes an lvalue keeps its own set intact.
tx::ContingencySet decode_contingency_set(stored::ContingencySet set) {
  tx::ContingencySet out;
  out.header = std::move(set.header);
  out.cases.reserve(set.cases.size());
  for (stored::ContingencyCase& contingency : set.cases) {
    tx::ContingencyCase& runtime_case = out.cases.emplace_back();
    runtime_case.name = std::move(contingency.name);
    runtime_case.actions.reserve(contingency.actions.size());
    for (stored::ContingencyAction& action : contingency.actions) runtime_case.actions.push_back(decode_action(action));
  }
  out.automatic.reserve(set.automatic.size());
  for (stored::AutomaticSpec& spec : set.automatic) out.automatic.push_back(decode_automatic(spec));
  out.skips.reserve(set.skips.size());
  for (stored::SkipRule& rule : set.skips) out.skips.push_back(tx::SkipRule{rule.from, rule.to, std::move(rule.circuit)});
  out.retained = decode_retained(set.retained);
  return out;
}

// Walks set, subsystem and group in the same nesting as the encoder, moving names and text at each
// level out of the by-value argument.
tx::SubsystemSet decode_subsystem_set(stored::SubsystemSet set) {
  tx::SubsystemSet out;
  out.header = std::move(set.header);
  out.subsystems.reserve(set.subsystems.size());
  for (stored::Subsystem& subsystem : set.subsystems) {
    tx::Subsystem& runtime_subsystem = out.subsystems.emplace_back();
    runtime_subsystem.name = std::move(subsystem.name);
    runtime_subsystem.groups.reserve(subsystem.groups.size());
    for (stored::SelectorGroup& group : subsystem.groups) runtime_subsystem.groups.push_back(decode_group(group));
    runtime_subsystem.retained = decode_retained(subsystem.retained);
  }
  out.retained = decode_retained(set.retained);
  return out;
}

// Owns its argument like the other two set decoders, so `decode_statement` is free to empty the
// statements as it goes.
tx::MonitoredSet decode_monitored_set(stored::MonitoredSet set) {
  tx::MonitoredSet out;
  out.header = std::move(set.header);
  out.statements.reserve(set.statements.size());
  for (stored::MonitorStatement& statement : set.statements) out.statements.push_back(decode_statement(statement));
  out.retained = decode_retained(set.retained);
  return out;
}

}  // namespace kelvane::facade
