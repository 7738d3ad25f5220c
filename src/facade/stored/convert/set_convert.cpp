// Runtime description-language sets as their stored records.
#include "facade/stored/convert/set_convert.h"

#include <type_traits>
#include <variant>

namespace kelvane::facade {
namespace {

using Action = tx::ContingencyAction;
using Statement = tx::MonitorStatement;

std::vector<stored::RetainedStatement> encode_retained(const std::vector<tx::RetainedStatement>& retained) {
  std::vector<stored::RetainedStatement> out;
  out.reserve(retained.size());
  for (const tx::RetainedStatement& statement : retained) {
    out.push_back(stored::RetainedStatement{statement.line, statement.text, statement.after_end});
  }
  return out;
}

std::vector<stored::BranchRef> encode_branches(const std::vector<tx::BranchRef>& branches) {
  std::vector<stored::BranchRef> out;
  out.reserve(branches.size());
  for (const tx::BranchRef& branch : branches) out.push_back(stored::BranchRef{branch.from, branch.to, branch.circuit});
  return out;
}

stored::Change encode_change(const tx::Change& change) {
  const stored::ChangeOp op = change.op == tx::ChangeOp::increase   ? stored::ChangeOp::increase
                              : change.op == tx::ChangeOp::decrease ? stored::ChangeOp::decrease
                                                                    : stored::ChangeOp::set;
  const stored::ChangeUnit unit = change.unit == tx::ChangeUnit::mw ? stored::ChangeUnit::mw : stored::ChangeUnit::percent;
  return stored::Change{op, change.amount, unit};
}

stored::ContingencyAction encode_action(const Action& action) {
  return std::visit(
      [](const auto& kind) -> stored::ContingencyAction {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Action::OpenBranch>) {
          return stored::OpenBranchAction{kind.from, kind.to, kind.circuit};
        } else if constexpr (std::is_same_v<Kind, Action::OpenThreeWinding>) {
          return stored::OpenThreeWindingAction{{kind.buses[0], kind.buses[1], kind.buses[2]}, kind.circuit};
        } else if constexpr (std::is_same_v<Kind, Action::RemoveMachine>) {
          return stored::MachineAction<0>{kind.bus, kind.id};
        } else if constexpr (std::is_same_v<Kind, Action::AddMachine>) {
          return stored::MachineAction<1>{kind.bus, kind.id};
        } else if constexpr (std::is_same_v<Kind, Action::RemoveShunt>) {
          return stored::OptionalIdAction<0>{kind.bus, kind.id};
        } else if constexpr (std::is_same_v<Kind, Action::RemoveSwitchedShunt>) {
          return stored::BusAction<0>{kind.bus};
        } else if constexpr (std::is_same_v<Kind, Action::RemoveLoad>) {
          return stored::OptionalIdAction<1>{kind.bus, kind.id};
        } else if constexpr (std::is_same_v<Kind, Action::DisconnectBus>) {
          return stored::BusAction<1>{kind.bus};
        } else if constexpr (std::is_same_v<Kind, Action::ChangeLoad>) {
          return stored::ChangeAction<0>{kind.bus, encode_change(kind.change)};
        } else if constexpr (std::is_same_v<Kind, Action::ChangeGeneration>) {
          return stored::ChangeAction<1>{kind.bus, encode_change(kind.change)};
        } else {
          static_assert(std::is_same_v<Kind, Action::Unrecognized>);
          return stored::UnrecognizedAction{kind.text};
        }
      },
      action.value());
}

stored::AutomaticSpec encode_automatic(const tx::AutomaticSpec& spec) {
  const stored::ContingencyOrder order =
      spec.order == tx::ContingencyOrder::single ? stored::ContingencyOrder::single : stored::ContingencyOrder::double_outage;
  const stored::ContingencyTarget target = spec.target == tx::ContingencyTarget::branch ? stored::ContingencyTarget::branch
                                           : spec.target == tx::ContingencyTarget::unit ? stored::ContingencyTarget::unit
                                                                                        : stored::ContingencyTarget::tie;
  return stored::AutomaticSpec{order, target, spec.subsystem, spec.low_voltage_3w};
}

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
    case Kind::kv_range:
      break;
  }
  return stored::KvRangeSelector{selector.kv_lo, selector.kv_hi};
}

stored::SelectorGroup encode_group(const tx::SelectorGroup& group) {
  stored::SelectorGroup out;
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
    case Kind::kv:
      break;
  }
  return stored::KvScope{scope.kv};
}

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
          return stored::InterfaceStatement{kind.name, kind.rating_mw, encode_branches(kind.branches),
                                            encode_retained(kind.retained)};
        } else if constexpr (std::is_same_v<Kind, Statement::VoltageRange>) {
          return stored::VoltageRangeStatement{encode_scope(kind.scope), kind.vmin, kind.vmax};
        } else {
          static_assert(std::is_same_v<Kind, Statement::VoltageDeviation>);
          return stored::VoltageDeviationStatement{encode_scope(kind.scope), kind.down, kind.up};
        }
      },
      statement.value());
}

}  // namespace

stored::ContingencySet encode_contingency_set(const tx::ContingencySet& set) {
  stored::ContingencySet out;
  out.header = set.header;
  out.cases.reserve(set.cases.size());
  for (const tx::ContingencyCase& contingency : set.cases) {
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

stored::MonitoredSet encode_monitored_set(const tx::MonitoredSet& set) {
  stored::MonitoredSet out;
  out.header = set.header;
  out.statements.reserve(set.statements.size());
  for (const Statement& statement : set.statements) out.statements.push_back(encode_statement(statement));
  out.retained = encode_retained(set.retained);
  return out;
}

}  // namespace kelvane::facade
